/*
 * Runs the command-line program as a child process and hands back its exit code and output.
 * Standard input comes from a file in a temporary folder and the two outputs go to files there,
 * unless a stream is asked to be a pseudo-terminal. Files are read back once the child has ended,
 * while terminal output has to be drained as it runs. The other helpers prepare arguments for such
 * a run and split its text into lines.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "harness.h"

extern char** environ;

namespace naptest {
namespace fs = std::filesystem;

namespace {

// Bytes are kept as they are; a file that cannot be opened reads as an empty string.
std::string slurpFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The scan steps over leading words that begin with '-' and stops at the first other word, so
// {"-x", "info", "a"} becomes {"-x", "info", "--renderer", "filter", "a"}. An option's value given
// as a separate word also ends the scan.
std::vector<std::string> withFilter(std::vector<std::string> args) {
    for (const std::string& a : args)
        if (a == "--renderer" || a.rfind("--renderer=", 0) == 0) return args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "info" || a == "objects" || a == "convert" || a == "batch") {
            // The insertion may move the strings and leave `a` dangling, so the loop must end
            // here.
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, {"--renderer", "filter"});
            break;
        }
        if (a.empty() || a[0] != '-') break;  // not a command: left as it is
    }
    return args;
}

// A closing newline adds no empty line: "a\n\nb\n" gives "a", "", "b", and empty text gives no
// lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// When the terminal or the child cannot be set up, exitCode stays -1 and err holds the reason.
RunResult runNaplps(const std::vector<std::string>& args, const RunOptions& options) {
    TempDir io;
    const fs::path in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
    {
        // The enclosing block closes the stream, so the input is flushed before the child opens
        // the file.
        std::ofstream f(in, std::ios::binary);
        f.write(options.input.data(), static_cast<std::streamsize>(options.input.size()));
    }
    RunResult r;
    int master = -1;
    std::string slaveName;
    const bool terminal = options.stdoutTerminal || options.stderrTerminal || options.stdinTerminal;
    if (terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || !::ptsname(master)) {
            r.err = "no pseudo-terminal";
            if (master >= 0) ::close(master);
            return r;
        }
        // Copied because ptsname returns a pointer to storage that a later call may overwrite.
        slaveName = ::ptsname(master);
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(options.terminalColumns);
        ws.ws_row = 24;
        ::ioctl(master, TIOCSWINSZ, &ws);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinTerminal) posix_spawn_file_actions_addopen(&actions, 0, slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (options.stdoutTerminal) posix_spawn_file_actions_addopen(&actions, 1, slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
    else posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.stderrTerminal) posix_spawn_file_actions_addopen(&actions, 2, slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
    else posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (master >= 0) posix_spawn_file_actions_addclose(&actions, master);
    // The child performs its actions in the order added, so the redirections are opened before the
    // folder changes.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    std::vector<std::string> argStore{NAP_CLI_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // These pointers lead into argStore, which must not change until the spawn is done; envp
    // relies on envStore likewise.
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // Inherited entries named in options.env are dropped first, so an override never appears
    // twice. With {A: "1", B: ""}, A=0 gives way to A=1 and B disappears.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!options.env.count(key)) envStore.push_back(entry);
    }
    for (const auto& [k, v] : options.env)
        if (!v.empty()) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, NAP_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.err = std::string("spawn failed: ") + std::strerror(spawned);
        if (master >= 0) ::close(master);
        return r;
    }
    std::string fromTerminal;
    if (master >= 0) {
        // Drain the terminal while the program runs, so that it never blocks on a full buffer.
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready > 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    fromTerminal.append(buf, static_cast<size_t>(n));
                    continue;
                }
                break;  // EIO: the program closed its side
            }
            // After 100 ms without output, check for an exit, since a descendant may still hold
            // the terminal open. Setting pid to -1 keeps the wait below from reaping the child
            // twice.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid = -1;
                break;
            }
        }
        ::close(master);
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by signal 9 gives 128 + 9 = 137.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // With both outputs on the terminal, out and err each get the same interleaved text.
    r.out = options.stdoutTerminal ? fromTerminal : slurpFile(out);
    r.err = options.stderrTerminal ? fromTerminal : slurpFile(err);
    return r;
}

}  // namespace naptest
