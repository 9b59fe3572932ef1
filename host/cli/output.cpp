#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "interrupt.h"

namespace naplps {
namespace fs = std::filesystem;

namespace {

// The process's file-creation mask, read without changing it (umask() would
// race with other threads writing files).
mode_t processUmask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// In pieces of a MiB, so that an interrupt stops a write of hundreds of
// megabytes at the next piece rather than at its end.
bool writeAll(int fd, const unsigned char* data, size_t size) {
    constexpr size_t kPiece = size_t{1} << 20;
    while (size > 0) {
        if (interruptArrived()) {
            errno = EINTR;
            return false;
        }
        const ssize_t n = ::write(fd, data, std::min(size, kPiece));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write " + quotedName(path) + ": " + why;
}

// A descriptor of this very process named through /proc (what /dev/stdout
// and /dev/fd/N lead to): its number, else -1.
int ownDescriptor(const fs::path& canonicalPath) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    const std::string s = canonicalPath.string();
    if (s.rfind(own, 0) != 0) return -1;
    const std::string digits = s.substr(own.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

bool underProc(const fs::path& p) {
    const std::string s = p.string();
    return s == "/proc" || s.rfind("/proc/", 0) == 0;
}

}  // namespace

std::string quotedName(const std::string& path) { return "'" + escapedName(path) + "'"; }

namespace {

// The length of the valid UTF-8 sequence at `i` (a printable ASCII byte
// counts), or 0 for a control byte or a byte that starts no valid sequence.
size_t sequenceAt(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    if (c >= 0x20 && c < 0x7F) return 1;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (len == 0 || i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    const unsigned second = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0)) return 0;  // overlong, surrogate
    if ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) return 0;  // overlong, beyond U+10FFFF
    return len;
}

}  // namespace

bool isValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t len = static_cast<unsigned char>(s[i]) < 0x20 ? 1 : sequenceAt(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string escapedName(const std::string& path) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < path.size();) {
        const size_t len = sequenceAt(path, i);
        if (len > 0) {
            if (path[i] == '\\') out += '\\';
            out.append(path, i, len);
            i += len;
        } else {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

std::string inputName(const std::string& input) {
    return input == "-" ? std::string("standard input") : quotedName(input);
}

bool planOutput(const std::string& output, const std::string& input, bool binary, OutputPlan& plan,
                std::string* error) {
    plan = OutputPlan{};
    plan.given = output;
    if (output == "-") {
        plan.kind = OutputPlan::Kind::Stdout;
        if (binary && ::isatty(STDOUT_FILENO) == 1) {
            *error =
                "will not write binary image data to a terminal: redirect standard output "
                "(> picture.png) or give -o FILE";
            return false;
        }
        return true;
    }
    if (output.empty()) {
        *error = "the output name is empty";
        return false;
    }

    // Follow the symbolic links of the last component by hand, so that the
    // link's target is what gets written and replaced, never the link.
    fs::path p(output);
    struct stat st {};
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        fs::path folder = p.parent_path();
        if (folder.empty()) folder = ".";
        const fs::path realFolder = fs::canonical(folder, ec);
        if (ec) {
            *error = cannotWrite(
                output, "the folder " + quotedName(folder.string()) +
                            (ec == std::errc::no_such_file_or_directory ? " does not exist" : ": " + ec.message()));
            return false;
        }
        if (!fs::is_directory(realFolder)) {
            *error = cannotWrite(output, quotedName(folder.string()) + " is not a folder");
            return false;
        }
        p = realFolder / p.filename();
        if (p.filename().empty() || p.filename() == "." || p.filename() == "..") {
            *error = quotedName(output) + " is a folder: give a file name, such as " +
                     quotedName((fs::path(output) / "picture.png").string());
            return false;
        }
        if (underProc(p)) break;  // /proc's links name descriptors, not paths
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = cannotWrite(output, std::strerror(errno));
                return false;
            }
            break;  // a new file (perhaps the target of a dangling link)
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops >= 40) {
            *error = cannotWrite(output, std::strerror(ELOOP));
            return false;
        }
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) {
            *error = cannotWrite(output, ec.message());
            return false;
        }
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    plan.target = p.string();

    const bool exists = ::stat(p.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        *error = cannotWrite(output, std::strerror(errno));
        return false;
    }
    if (exists && input != "-") {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            *error = "will not write " + quotedName(output) + ": it is the input picture " + quotedName(input) +
                     " (choose another output name)";
            return false;
        }
    }
    plan.exists = exists;
    if (!exists) {
        if (underProc(p)) {
            *error = cannotWrite(output, std::strerror(ENOENT));
            return false;
        }
        plan.kind = OutputPlan::Kind::Replace;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = quotedName(output) + " is a folder: give a file name, such as " +
                 quotedName((fs::path(output) / "picture.png").string());
        return false;
    }
    if (S_ISSOCK(st.st_mode)) {
        *error = cannotWrite(output, "it is a socket");
        return false;
    }
    if (S_ISREG(st.st_mode) && !underProc(p)) {
        // The rename could replace a file the user may not write (as mv
        // does); refuse it as opening it for writing would.
        if (::access(p.c_str(), W_OK) != 0) {
            *error = cannotWrite(output, std::strerror(errno));
            return false;
        }
        plan.kind = OutputPlan::Kind::Replace;
        plan.mode = st.st_mode & 07777;
        plan.owner = st.st_uid;
        plan.group = st.st_gid;
        return true;
    }
    plan.kind = OutputPlan::Kind::InPlace;  // devices, FIFOs, descriptors
    return true;
}

bool writePlanned(const OutputPlan& plan, const std::vector<unsigned char>& bytes, std::string* error) {
    switch (plan.kind) {
        case OutputPlan::Kind::Stdout:
            if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
                std::fflush(stdout) != 0) {
                *error = std::string("cannot write to standard output: ") + std::strerror(errno);
                return false;
            }
            return true;
        case OutputPlan::Kind::InPlace: {
            // One of this process's own descriptors is written as it stands (its
            // offset and append mode kept, as a shell's > and >> set them up).
            const int own = ownDescriptor(plan.target);
            if (own >= 0) {
                if (own == STDOUT_FILENO) std::fflush(stdout);
                if (!writeAll(own, bytes.data(), bytes.size())) {
                    *error = cannotWrite(plan.given, std::strerror(errno));
                    return false;
                }
                return true;
            }
            struct stat st {};
            const bool regular = ::stat(plan.target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            const int fd = ::open(plan.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0));
            if (fd < 0) {
                *error = cannotWrite(plan.given, std::strerror(errno));
                return false;
            }
            bool ok = writeAll(fd, bytes.data(), bytes.size());
            int saved = errno;
            if (::close(fd) != 0 && ok) {
                ok = false;
                saved = errno;
            }
            if (!ok) *error = cannotWrite(plan.given, std::strerror(saved));
            return ok;
        }
        case OutputPlan::Kind::Replace: break;
    }
    // A temporary file beside the target, renamed over it once complete, so
    // that the output appears whole or not at all; an interrupt removes it.
    std::string temporary;
    const int fd = createTemporary(plan.target, temporary);
    if (fd < 0) {
        *error = cannotWrite(plan.given, errno == EINTR ? std::string("interrupted") : std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    int saved = errno;
    if (ok && plan.exists && ::geteuid() == 0) (void)!::fchown(fd, plan.owner, plan.group);
    if (ok && ::fchmod(fd, plan.exists ? plan.mode : (0666 & ~processUmask())) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        saved = commitTemporary(temporary, plan.target);
        ok = saved == 0;
    } else {
        discardTemporary(temporary);
    }
    if (!ok) *error = cannotWrite(plan.given, saved == EINTR ? std::string("interrupted") : std::strerror(saved));
    return ok;
}

}  // namespace naplps
