// The raster kernel's small-block cache: small blocks are rounded up to a
// size class and, when freed, kept on a short per-thread list of their class
// for the next request of that class on the same thread (the filter obtains
// and frees a tiny point array per figure, and a malloc and a free for each
// were a good part of what the allocator cost). A kept block carries the
// freed magic, so freeing it again is still caught; the lists go back to
// malloc when full and at thread exit.
//
// The plain reference path keeps nothing: every block is its own malloc
// block. KRN_SPARE_BLOCKS is the one place that chooses: 0 under
// AddressSanitizer, so that its checks see each block; krnTestKeepSpareBlocks
// turns keeping off for a thread at run time, for the differential tests.
// Included by krn_memory.cpp only.
#pragma once
#include <stdint.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define KRN_SPARE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRN_SPARE_BLOCKS 0
#endif
#endif
#ifndef KRN_SPARE_BLOCKS
#define KRN_SPARE_BLOCKS 1
#endif

namespace krn::spare {

// Size classes of small blocks: 16-byte steps of payload up to kSmallMax
// (none in the reference path).
constexpr uint64_t kClassStep = 16;
constexpr int kClasses = 16;
constexpr uint64_t kSmallMax = KRN_SPARE_BLOCKS ? kClassStep * kClasses : 0;
constexpr int32_t kSpareMax = 32;   // kept blocks per class and thread
constexpr int32_t kClassBase = 16;  // the block header's mark of a class-c block: kClassBase + c
static_assert(kClassBase == kClasses && (kClasses & (kClasses - 1)) == 0, "class marks fill the top half of a mask");

constexpr int classOf(uint64_t bytes) { return static_cast<int>((bytes - 1) / kClassStep); }
constexpr uint64_t classBytes(int c) { return kClassStep * static_cast<uint64_t>(c + 1); }

// One thread's lists: the payloads of freed small blocks by class, each
// linked to the next, and how many more blocks each list may keep, indexed
// by the header's mark (kClassBase + class). The room is zero until keeping
// starts, again once it stops, and always zero below kClassBase, so that one
// compare on the fast path of krnFree covers these and every block that is
// not of a class. (64-bit, so that it shares the scale of `head` in an address.)
struct Lists {
    void* head[kClasses];
    int64_t room[kClassBase + kClasses];
};

// The link of a kept block, in the first bytes of its payload (a class block
// has at least kClassStep of them).
inline void* next(const void* payload) {
    void* n;
    memcpy(&n, payload, sizeof n);
    return n;
}

inline void setNext(void* payload, void* n) { memcpy(payload, &n, sizeof n); }

// A kept payload of class c taken off its list, or null.
inline void* take(Lists& l, uint64_t c) {
    void* p = l.head[c];
    if (p) {
        l.head[c] = next(p);
        l.room[kClassBase + c] += 1;
    }
    return p;
}

// Puts a payload of the block marked `mark` on its list when the list has
// room; false (the room left as it was) when it has none.
inline bool keep(Lists& l, uint64_t mark, void* payload) {
    if (--l.room[mark] < 0) {
        l.room[mark] = 0;
        return false;
    }
    setNext(payload, l.head[mark - kClassBase]);
    l.head[mark - kClassBase] = payload;
    return true;
}

// Starts keeping: each list may take kSpareMax blocks.
inline void open(Lists& l) {
    for (int c = 0; c < kClasses; ++c) l.room[kClassBase + c] = kSpareMax;
}

// Stops keeping and hands every kept payload to release(payload).
template <typename Release>
void close(Lists& l, Release release) {
    for (int c = 0; c < kClasses; ++c) {
        void* p = l.head[c];
        while (p) {
            void* n = next(p);
            release(p);
            p = n;
        }
        l.head[c] = nullptr;
        l.room[kClassBase + c] = 0;
    }
}

}  // namespace krn::spare
