#include "interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace naplps {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files open now, and whether an interrupt has come: one lock
// for both, so that no file is made or renamed while the interrupt removes
// them, and none is made after.
struct Temporaries {
    std::mutex mutex;
    std::set<std::string> open;
    bool interrupted = false;
    std::function<void(int)> hook;
};

std::atomic<bool> arrived{false};

Temporaries& temporaries() {
    static Temporaries* t = new Temporaries;  // never destroyed: the waiting thread may use it at exit
    return *t;
}

// An interrupt sent but not yet taken by the waiting thread (the signals are
// blocked everywhere, so they wait as pending), or taken already: after it,
// no file is made or completed, however soon the waiting thread runs.
bool interruptSent() {
    if (arrived.load(std::memory_order_relaxed)) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : kSignals)
        if (sigismember(&pending, s) == 1) return true;
    return false;
}

// The thread that finds an interrupt sent goes no further: the waiting
// thread removes the temporary files and ends the process by the signal.
// (The three signals are blocked here, so nothing wakes this thread.)
[[noreturn]] void holdForTheInterrupt() {
    for (;;) ::pause();
}

[[noreturn]] void waitForInterrupts(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    arrived = true;
    Temporaries& t = temporaries();
    // Held until the end: the hook runs on what its command still holds (a
    // command clears its hook under this lock before it lets go of them).
    std::lock_guard lock(t.mutex);
    t.interrupted = true;
    for (const std::string& name : t.open) ::unlink(name.c_str());
    t.open.clear();
    if (t.hook) t.hook(signal);
    std::fflush(stdout);
    std::fflush(stderr);
    // Ended by the same signal, its default action restored: the status a
    // shell and a parent process look for.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached
}

}  // namespace

void catchInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&set, s);
    }
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread(waitForInterrupts, set).detach();
}

void onInterrupt(std::function<void(int)> hook) {
    Temporaries& t = temporaries();
    std::lock_guard lock(t.mutex);
    t.hook = std::move(hook);
}

int createTemporary(const std::string& target, std::string& temporary) {
    const std::filesystem::path path(target);
    const std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Temporaries& t = temporaries();
    std::unique_lock lock(t.mutex);
    if (t.interrupted || interruptSent()) {
        lock.unlock();
        holdForTheInterrupt();
    }
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    temporary = name.data();
    t.open.insert(temporary);
    return fd;
}

int commitTemporary(const std::string& temporary, const std::string& target) {
    Temporaries& t = temporaries();
    std::unique_lock lock(t.mutex);
    if (t.interrupted || interruptSent()) {  // on its way: the file is not completed
        lock.unlock();
        holdForTheInterrupt();
    }
    if (t.open.erase(temporary) == 0) return EINTR;  // not one made here
    if (std::rename(temporary.c_str(), target.c_str()) == 0) return 0;
    const int saved = errno;
    ::unlink(temporary.c_str());
    return saved;
}

bool interruptArrived() {
    if (interruptSent()) holdForTheInterrupt();
    return false;
}

void discardTemporary(const std::string& temporary) {
    Temporaries& t = temporaries();
    std::lock_guard lock(t.mutex);
    if (t.open.erase(temporary) != 0) ::unlink(temporary.c_str());
}

}  // namespace naplps
