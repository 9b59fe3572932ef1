// Interrupting naplps: a real signal sent to a real convert or batch while it
// writes an image leaves none of its temporary files behind, ends the program
// by that signal, and a batch says what it finished.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "output_check.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using naptest::TempDir;

// Every file below `root` with its size: what is on disk.
std::map<std::string, uintmax_t> listing(const fs::path& root) {
    std::map<std::string, uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[e.path().lexically_relative(root).generic_string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// A naplps process whose standard error goes to a file, started with the
// three signals at their defaults whatever this process does with them, but
// for `ignored` (as nohup starts a program ignoring SIGHUP).
struct Child {
    pid_t pid = -1;
    fs::path err;
};

Child spawn(const std::vector<std::string>& args, const fs::path& errFile, int ignored = 0) {
    std::vector<std::string> store{NAP_CLI_PATH};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (s != ignored) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    Child child;
    child.err = errFile;
    // An ignored signal stays ignored across exec: ignored here while the child starts.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (ignored) ::sigaction(ignored, &ignore, &before);
    if (posix_spawn(&child.pid, NAP_CLI_PATH, &actions, &attributes, argv.data(), environ) != 0) child.pid = -1;
    if (ignored) ::sigaction(ignored, &before, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return child;
}

// Waits until the `nth` hidden file (a temporary: .NAME.XXXXXX) is made in
// `folder`, then stops the process there; its name, or empty after `limit`.
std::string stopAtTemporary(int watch, pid_t pid, int nth, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int seen = 0;
    alignas(inotify_event) char buffer[8192];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || event->name[0] != '.') continue;
            if (++seen == nth) {
                ::kill(pid, SIGSTOP);
                return event->name;
            }
        }
    }
    return {};
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the case's folder: in/ holds a.nap, b.nap, c.nap; out/ is empty
    int signal;
    int temporary;                     // which temporary file the signal is sent in the writing of (1 the first)
    std::string err;                   // all of standard error
    std::vector<std::string> written;  // the files in out/ afterwards
};

TEST(CliSignals, AnInterruptLeavesNoTemporaryFile) {
    // 3072 x 2304 at 24 bits: 21 MB, written in pieces a signal falls between.
    const std::vector<std::string> big = {"--renderer", "terminal", "--width", "3072", "--bpp", "24"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), big.begin(), big.end());
        return args;
    };
    const std::string summary = "naplps: batch: interrupted: 1 converted, 0 failed, 0 skipped; 2 not done\n";
    const Case cases[] = {
        {"convert, SIGINT", with({"convert", "in/a.nap", "-o", "out/a.bmp"}), SIGINT, 1, "", {}},
        {"convert, SIGTERM", with({"convert", "in/a.nap", "-o", "out/a.bmp"}), SIGTERM, 1, "", {}},
        {"convert, SIGHUP", with({"convert", "in/a.nap", "-o", "out/a.bmp"}), SIGHUP, 1, "", {}},
        {"convert into a folder, SIGINT",
         with({"convert", "in/a.nap", "in/b.nap", "-o", "out/", "-f", "bmp"}),
         SIGINT,
         2,
         "",
         {"a.bmp"}},
        {"batch, SIGINT", with({"batch", "in", "out", "--jobs", "1", "-f", "bmp"}), SIGINT, 2, summary, {"a.bmp"}},
        {"batch, SIGTERM", with({"batch", "in", "out", "--jobs", "1", "-f", "bmp"}), SIGTERM, 2, summary, {"a.bmp"}},
    };
    const std::string picture = naptest::readFile(fs::path(NAP_SOURCE_DIR) / "examples" / "house.nap");
    const uintmax_t bmpSize = 54 + uintmax_t{3072} * 3 * 2304;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a busy machine the program may finish the file before the stop
        // reaches it; that try proves nothing either way, so it is made again.
        for (int attempt = 1;; ++attempt) {
            TempDir dir;
            fs::create_directories(dir.path() / "in");
            fs::create_directories(dir.path() / "out");
            for (const char* name : {"a.nap", "b.nap", "c.nap"}) naptest::writeFile(dir.path() / "in" / name, picture);
            const auto before = listing(dir.path());

            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, (dir.path() / "out").c_str(), IN_CREATE), 0);
            std::vector<std::string> args = c.args;
            for (std::string& a : args)
                if (a.rfind("in", 0) == 0 || a.rfind("out", 0) == 0) a = (dir.path() / a).string();
            const fs::path errFile = dir.path().parent_path() / (dir.path().filename().string() + ".err");
            const Child child = spawn(args, errFile);
            ASSERT_GT(child.pid, 0);
            const std::string temporary = stopAtTemporary(watch, child.pid, c.temporary, std::chrono::seconds(60));
            ::close(watch);
            // Stopped while the temporary file is there: the signal arrives mid-write.
            const bool caught = !temporary.empty() && fs::exists(dir.path() / "out" / temporary);
            if (!caught && attempt < 5) {
                ::kill(child.pid, SIGKILL);
                ::kill(child.pid, SIGCONT);
                int ignored = 0;
                ::waitpid(child.pid, &ignored, 0);
                fs::remove(errFile);
                continue;
            }
            ::kill(child.pid, c.signal);
            ::kill(child.pid, SIGCONT);
            int status = 0;
            ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
            ASSERT_TRUE(caught) << "the temporary file was not caught being written";
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.signal);
            EXPECT_EQ(naptest::readFile(errFile), c.err);
            fs::remove(errFile);

            auto expected = before;
            for (const std::string& name : c.written) expected["out/" + name] = bmpSize;
            EXPECT_EQ(listing(dir.path()), expected);
            break;
        }
    }
}

// A program started ignoring SIGHUP (under nohup) goes on ignoring it: the
// image is written whole.
TEST(CliSignals, AnIgnoredSignalStaysIgnored) {
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    fs::copy_file(fs::path(NAP_SOURCE_DIR) / "examples" / "house.nap", dir.path() / "a.nap");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir.path() / "out").c_str(), IN_CREATE), 0);
    const fs::path errFile = dir.path() / "err";
    const Child child =
        spawn({"convert", (dir.path() / "a.nap").string(), "-o", (dir.path() / "out" / "a.bmp").string(), "--renderer",
               "terminal", "--width", "3072", "--bpp", "24"},
              errFile, SIGHUP);
    ASSERT_GT(child.pid, 0);
    const std::string temporary = stopAtTemporary(watch, child.pid, 1, std::chrono::seconds(60));
    ::close(watch);
    ::kill(child.pid, SIGHUP);
    ::kill(child.pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_FALSE(temporary.empty());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(naptest::readFile(errFile), "");
    EXPECT_EQ(listing(dir.path() / "out"),
              (std::map<std::string, uintmax_t>{{"a.bmp", 54 + uintmax_t{3072} * 3 * 2304}}));
}

}  // namespace
