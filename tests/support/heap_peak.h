// The heap's high-water mark, counted by replacing this program's operator
// new and delete. Include it in exactly one file of a test program: the
// replacements are the program's own (memory the libraries take with malloc
// directly, FFmpeg's frames among them, is not counted).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

namespace heap_peak {

inline std::atomic<std::size_t> gLive{0}, gPeak{0};

inline void counted(void* p) {
    const std::size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

// Out of line, so that the compiler does not pair the free with a new it
// inlined and call it mismatched.
[[gnu::noinline]] inline void released(void* p) {
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// The most the heap grew by while `f` ran.
inline std::size_t peakOf(const std::function<void()>& f) {
    const std::size_t before = gLive.load();
    gPeak.store(before);
    f();
    return gPeak.load() - before;
}

}  // namespace heap_peak

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    heap_peak::counted(p);
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
    if (p) heap_peak::released(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
