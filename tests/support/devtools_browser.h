// Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
// commands on fd 3, replies on fd 4, NUL-separated JSON), for tests that must
// wait on a page's own work (videos that play to their end, a viewer that
// paints) rather than dump it on load.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace naptest {

inline const char* const kChromium = "/usr/bin/chromium";

class DevToolsBrowser {
public:
    // Starts Chromium on `url` with a profile of its own and the flags a
    // closed, headless machine needs, then `extraFlags`.
    bool start(const std::filesystem::path& profile, const std::string& url,
               const std::vector<std::string>& extraFlags = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {kChromium,
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-quic",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + profile.string()};
        args.insert(args.end(), extraFlags.begin(), extraFlags.end());
        if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses to sandbox as root
        args.push_back(url);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, in[0], 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], 4);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int spawned = posix_spawn(&pid_, kChromium, &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (spawned != 0) pid_ = -1;
        return spawned == 0;
    }
    ~DevToolsBrowser() {
        if (pid_ > 0) {
            send(R"({"id":0,"method":"Browser.close"})");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }

    // Sends a command (to the page of `session` when not empty) and returns
    // its reply, the whole JSON text, or "" when none came before `deadline`.
    std::string call(const std::string& method, const std::string& params, const std::string& session,
                     std::chrono::steady_clock::time_point deadline) {
        const int id = ++next_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty()) message += ",\"sessionId\":\"" + session + "\"";
        message += "}";
        if (!send(message)) return "";
        const std::string want = "{\"id\":" + std::to_string(id) + ",";
        for (;;) {
            const std::size_t end = pending_.find('\0');
            if (end != std::string::npos) {
                std::string one = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (one.rfind(want, 0) == 0) return one;
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[65536];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "";
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    bool send(const std::string& message) {
        const std::string framed = message + '\0';
        return to_ >= 0 && write(to_, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, next_ = 0;
    std::string pending_;
};

}  // namespace naptest
