// Work spread over threads for the animated writers. A frame's compressed data
// depends only on it and the frame before, so frames are compressed apart,
// each into its own buffer, and put together in order: the file is the same
// whatever the number of threads.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace naplps {

// The threads worth starting for `jobs` frames of about `pixels` pixels in all:
// `asked` when not 0, else one a core, but none for less than about a quarter
// of a million pixels each, which would cost more to start than it saves.
inline size_t workerThreads(size_t jobs, uint64_t pixels, unsigned asked) {
    size_t threads = asked;
    if (threads == 0) {
        threads = std::max<size_t>(1, std::thread::hardware_concurrency());
        threads = std::min<uint64_t>(threads, std::max<uint64_t>(1, pixels >> 18));
    }
    return std::clamp<size_t>(threads, 1, std::max<size_t>(jobs, 1));
}

// Calls work(job, worker, why) for every job below `jobs` on up to `threads`
// threads, the calling one among them; `worker` (below `threads`) names the
// thread, so that each may keep its own state. `work` returns false with a
// reason in `why`; the lowest failing job's reason goes to `error`, and jobs
// not started yet are left. Running out of memory is such a failure, and a
// thread that cannot start leaves its share to the others.
template <class Work>
bool runJobs(size_t jobs, size_t threads, Work&& work, std::string* error) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    size_t failedJob = SIZE_MAX;
    std::string reason;
    bool outOfMemory = false;
    auto fail = [&](size_t job, std::string* why) {
        std::lock_guard<std::mutex> guard(lock);
        if (job < failedJob) {
            failedJob = job;
            outOfMemory = why == nullptr;
            if (why) reason.swap(*why);
        }
        failed = true;
    };
    auto loop = [&](size_t worker) {
        for (size_t job = next++; job < jobs && !failed; job = next++) {
            std::string why;
            try {
                if (!work(job, worker, why)) fail(job, &why);
            } catch (const std::bad_alloc&) {
                fail(job, nullptr);
            } catch (const std::exception& e) {
                try {
                    why = e.what();
                    fail(job, &why);
                } catch (...) {
                    fail(job, nullptr);
                }
            }
        }
    };
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(jobs, 1));
    {
        std::vector<std::jthread> pool;
        try {
            pool.reserve(threads - 1);
            for (size_t t = 1; t < threads; ++t) pool.emplace_back(loop, t);
        } catch (const std::exception&) {
            // Fewer threads then: the jobs are shared by those that started.
        }
        loop(0);
    }
    if (!failed) return true;
    if (error) *error = outOfMemory ? "not enough memory to encode the animation" : reason;
    return false;
}

}  // namespace naplps
