// Tagged allocator and the test hooks of the raster kernel.
//
// Every block is preceded by a 32-byte header (magic, size, tag, line), which
// keeps the 16-byte alignment of the underlying allocator. All accounting is
// per thread: the host converts many files at once on separate threads, and a
// test on one thread must see only its own blocks and its own injected
// failures. The tables below are plain arrays of trivially destructible
// records, so they need no locking.
//
// Small blocks go through the per-thread cache of krn_spare.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <new>

#include "krn_internal.h"
#include "krn_spare.h"

namespace {

// Sign-extended 32-bit values (cheap to store and test on every call); a
// high half of ones is rare in data by chance.
constexpr uint64_t kBlockMagic = 0xffffffffb4b3bdb1ull;  // live block
constexpr uint64_t kFreedMagic = 0xffffffffbbbababdull;  // released block
static_assert(static_cast<int64_t>(kBlockMagic) >= INT32_MIN && static_cast<int64_t>(kFreedMagic) >= INT32_MIN,
              "the magics fit an immediate");
constexpr uint64_t kDefaultLimit = 1ull << 30;

struct alignas(16) BlockHeader {
    uint64_t magic;
    uint64_t size;
    const char* tag;
    int32_t line;
    int32_t reserved;
};
static_assert(sizeof(BlockHeader) == 32, "header keeps 16-byte alignment");

// Tags are keyed by their text: the same literal can live at different
// addresses in different libraries. A small table keyed by the literal's
// address maps it to its tag, so that the usual lookup is one compare.
constexpr int kMaxTags = 32;
constexpr int kTagNameSize = 48;
constexpr int kTagCache = 64;  // a power of two

struct TagStats {
    // What every allocation and free of the tag touches comes first.
    int64_t blocks;
    // For the leak report's line, kept so that a block obtained and freed on
    // top of live ones leaves the report as it was: the first block of the
    // current run of live blocks (null while the tag has none, kLostFirst once
    // it is freed with no later one known), and the last one obtained after
    // it, still live (null once freed). When the first is freed the last takes
    // its place; the report names firstLine.
    const void* first;
    int64_t bytes;  // apart from `blocks`, so that the two stay scalar updates
    const void* last;
    int32_t firstLine;
    int32_t lastLine;
    char name[kTagNameSize];
};

struct TagCacheEntry {
    const char* literal;
    TagStats* stats;
};

using krn::spare::classBytes;
using krn::spare::classOf;
using krn::spare::kClassBase;
using krn::spare::kClasses;
using krn::spare::kClassStep;
using krn::spare::kSmallMax;

constexpr int32_t kReaperNone = 0;   // no spare kept yet on this thread
constexpr int32_t kReaperArmed = 1;  // the thread-exit release is registered
constexpr int32_t kReaperGone = 2;   // the thread is exiting: nothing more is kept
constexpr int32_t kReaperOff = 3;    // keeping turned off for the thread (krnTestKeepSpareBlocks)

// A freed mapping of this thread kept for the next large block (see mapLarge).
struct KeptMap {
    void* base;
    uint64_t length;
};
constexpr int kKeptMaps = 16;
constexpr uint64_t kKeptMax = uint64_t{64} << 20;  // bytes of kept mappings per thread

constexpr int kMaxForced = 16;
constexpr int kForcedNameSize = 40;
struct Forced {
    char name[kForcedNameSize];
    int32_t status;
    int32_t countdown;
};

// The two tags used last, by the literal's address. Until the thread keeps
// its first spare block, neither fast path can succeed whatever they hold; at
// that point any entry still empty is given a key no caller can pass, so that
// a null tag never meets a null record.
struct RecentTag {
    const char* key;
    TagStats* stats;
};

struct ThreadState {
    // What every krnAlloc and krnFree reads comes first, a few cache lines
    // that stay warm between the calls of a figure.
    // Requests numbered up to lastQuiet cannot be refused if they are small:
    // no injected failure is due and the limit is above every size class.
    // The count of requests is kept as what is left until then, so that
    // counting a request and testing it is one step (a sign):
    // calls = lastQuiet - countdown. Both are set again by the hooks and by a
    // request past lastQuiet; zero-initialised, they say no request made, and
    // the first one takes the slow path.
    int64_t countdown;
    int64_t lastQuiet;
    // The peak less the bytes live: an allocation that takes it below zero
    // raises the peak (liveBytes = peakBytes - headroom).
    int64_t headroom;
    int64_t peakBytes;
    RecentTag recentTag[2];
    // The kept small blocks (krn_spare.h), by BlockHeader::reserved: the
    // lists open once the thread-exit release is registered and close when
    // the thread exits or keeping is turned off.
    krn::spare::Lists spares;
    int32_t recentVictim;  // the entry of recentTag that a miss replaces
    int32_t reaper;        // kReaper*: whether the spare lists are released at thread exit
    int64_t failAt;        // call number (1-based, since reset) that fails, 0 none
    int64_t failFrom;      // first call number of an endless failure, 0 none
    uint64_t limit;        // 0: the default
    TagCacheEntry tagCache[kTagCache];
    TagStats tags[kMaxTags];
    int tagCount;
    KrnTraceFn trace;
    void* traceUser;
    Forced forced[kMaxForced];
    int forcedCount;
    int32_t screenDpi;  // stored as dpi - 96 so that zero-initialised means 96
    int32_t keptCount;
    uint64_t keptBytes;
    KeptMap kept[kKeptMaps];
};

thread_local ThreadState t;

// This thread's state, looked up once per entry point: the dynamic
// thread-local lookup is a call, and every field access would repeat it.
inline ThreadState& self() {
    ThreadState* p = &t;
    asm("" : "+r"(p));
    return *p;
}

// Threads with a trace or a forced result armed. While none is, the entry
// points that every kernel call makes skip the (dynamic, so not free)
// thread-local lookup altogether.
// A plain word with atomic access, so that the vector kernel can read it
// through krnTestArmedFlag without a call per object.
int32_t gArmedHooks = 0;

inline bool anyArmed() { return __atomic_load_n(&gArmedHooks, __ATOMIC_RELAXED) != 0; }

void noteArmed(bool before, bool after) {
    if (before == after) return;
    __atomic_fetch_add(&gArmedHooks, after ? 1 : -1, __ATOMIC_RELAXED);
}

void copyName(char* dst, const char* src, size_t size) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Names longer than the slot compare on their stored prefix; tags are short.
bool sameName(const TagStats& s, const char* tag) { return strncmp(s.name, tag, kTagNameSize - 1) == 0; }

// The tag record for a literal not in the address table: by its text.
__attribute__((noinline)) TagStats* findTagByName(ThreadState& ts, const char* tag) {
    TagStats* found = nullptr;
    for (int i = 0; i < ts.tagCount && !found; ++i)
        if (sameName(ts.tags[i], tag)) found = &ts.tags[i];
    if (!found && ts.tagCount < kMaxTags) {
        found = &ts.tags[ts.tagCount++];
        memset(found, 0, sizeof *found);
        copyName(found->name, tag, sizeof found->name);
    }
    if (!found) {
        // Table full: the last slot collects every further tag.
        found = &ts.tags[kMaxTags - 1];
        copyName(found->name, "(other tags)", sizeof found->name);
    }
    return found;
}

inline size_t tagSlot(const char* tag) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(tag);
    return static_cast<size_t>((a ^ (a >> 7) ^ (a >> 13)) & (kTagCache - 1));
}

// The key of a recent-tag entry that was never filled: this is no tag.
const char kNoTag[] = "";
// TagStats::first of a run whose first block was freed before any later one.
const char kLostFirstMark = 0;
const void* const kLostFirst = &kLostFirstMark;

// Whether the tag is one of the two used last, and its record. The filter's
// figures alternate between two tags, which this serves without hashing.
inline bool recentTag(const ThreadState& ts, const char* tag, TagStats*& s) {
    if (ts.recentTag[0].key == tag) {
        s = ts.recentTag[0].stats;
        return true;
    }
    if (ts.recentTag[1].key == tag) {
        s = ts.recentTag[1].stats;
        return true;
    }
    return false;
}

// Any tag: the two used last, then the address table, then the names.
__attribute__((noinline)) TagStats* findTag(ThreadState& ts, const char* tag) {
    if (!tag) tag = "(no tag)";
    TagStats* s;
    if (recentTag(ts, tag, s) && s) return s;
    TagCacheEntry& e = ts.tagCache[tagSlot(tag)];
    if (e.literal != tag) {
        e.literal = tag;
        e.stats = findTagByName(ts, tag);
    }
    RecentTag& r = ts.recentTag[ts.recentVictim];
    r.key = tag;
    r.stats = e.stats;
    ts.recentVictim ^= 1;
    return e.stats;
}

// A new peak, out of the way of the fast path; gives back the block just obtained.
__attribute__((noinline)) void* raisePeak(ThreadState& ts, void* block) {
    ts.peakBytes -= ts.headroom;
    ts.headroom = 0;
    return block;
}

// The tag's part of counting a block obtained.
inline void accountTag(TagStats* s, const void* block, int64_t size, int32_t line) {
    s->blocks += 1;
    s->bytes += size;
    if (__builtin_expect(!s->first, 1)) {  // short-lived blocks, the common case
        s->first = block;
        s->firstLine = line;
    } else {
        s->last = block;
        s->lastLine = line;
    }
}

inline void account(ThreadState& ts, TagStats* s, const void* block, int64_t size, int32_t line) {
    accountTag(s, block, size, line);
    ts.headroom -= size;
    if (ts.headroom < 0) raisePeak(ts, nullptr);
}

// Gives the run's first place to its last block, if one is known live.
inline void loseFirst(TagStats* s) {
    if (s->last) {
        s->first = s->last;
        s->firstLine = s->lastLine;
        s->last = nullptr;
    } else {
        s->first = kLostFirst;
    }
}

inline void unaccount(ThreadState& ts, TagStats* s, const void* block, int64_t size) {
    s->bytes -= size;
    ts.headroom += size;
    if (--s->blocks == 0) {
        s->first = nullptr;  // the next block starts a new run
        return;
    }
    if (s->last == block) s->last = nullptr;
    if (__builtin_expect(s->first == block, 0)) loseFirst(s);
}

inline int64_t callsOf(const ThreadState& ts) { return ts.lastQuiet - ts.countdown; }

// Sets lastQuiet from the armed failures and the limit, keeping the count.
void rearm(ThreadState& ts) {
    const int64_t calls = callsOf(ts);
    int64_t quiet = INT64_MAX;  // the first request that could be refused
    if (ts.failAt > calls) quiet = ts.failAt;
    if (ts.failFrom && ts.failFrom < quiet) quiet = ts.failFrom;
    const uint64_t limit = ts.limit ? ts.limit : kDefaultLimit;
    if (limit < kSmallMax) quiet = 0;
    ts.lastQuiet = quiet - 1;
    ts.countdown = quiet - 1 - calls;
}

// Whether the request just counted must fail, injected or over the limit.
bool refuse(ThreadState& ts, uint64_t bytes) {
    if (ts.countdown < 0) rearm(ts);
    const int64_t n = callsOf(ts);
    if (ts.failAt && n == ts.failAt) return true;
    if (ts.failFrom && n >= ts.failFrom) return true;
    const uint64_t limit = ts.limit ? ts.limit : kDefaultLimit;
    return bytes > limit;
}

// Large blocks (a whole stream, a picture's pixels, a big document's object
// store) are mapped by the kernel itself, from 2 MiB on aligned to 2 MiB and
// offered huge pages, since faulting fresh memory in 4 KiB at a time costs
// more than filling it, and grown by remapping, so that a store growing a
// step at a time is not copied, except when it moves into a mapping the
// thread kept (see resize). A freed mapping is kept (up to kKeptMax per
// thread, given back at thread exit) for the next large block of the thread
// that it fits: a document decoded after another then finds its stores
// already faulted in, and grows inside them without a call. The mapping's
// length is recorded in front of the block's header. Under AddressSanitizer
// every block stays with malloc, so that its checks cover them all.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kHugePage = uint64_t{2} << 20;
constexpr int32_t kMapped = 1;  // BlockHeader::reserved of a mapped block
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kMapFrom = UINT64_MAX;
#else
constexpr uint64_t kMapFrom = uint64_t{256} << 10;
#endif
constexpr uint64_t kReuseFactor = 16;  // a kept mapping serves a block of at least 1/16 its length

struct alignas(16) MapRecord {
    uint64_t length;
    uint64_t unused;
};
static_assert(sizeof(MapRecord) == 16, "the header stays 16-byte aligned behind the record");

// The length mapped for a block of `total` bytes with its header.
uint64_t mappedLength(uint64_t total) {
    const uint64_t n = total + sizeof(MapRecord);
    if (n < kHugePage) return (n + kPage - 1) & ~(kPage - 1);
    return (n + kHugePage - 1) & ~(kHugePage - 1);
}

MapRecord* recordOf(BlockHeader* h) {
    return reinterpret_cast<MapRecord*>(reinterpret_cast<unsigned char*>(h) - sizeof(MapRecord));
}

BlockHeader* headerIn(void* base) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(base) + sizeof(MapRecord));
}

void adviseHuge(void* p, uint64_t length) {
#ifdef MADV_HUGEPAGE
    if (length >= kHugePage) madvise(p, length, MADV_HUGEPAGE);
#else
    (void)p;
    (void)length;
#endif
}

// A fresh mapping of `length` bytes (from mappedLength).
void* mapFresh(uint64_t length) {
    if (length < kHugePage) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Over-map by one huge page and trim, for the alignment.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (r + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > r) munmap(raw, aligned - r);
    const uintptr_t tail = aligned + length;
    if (r + length + kHugePage > tail) munmap(reinterpret_cast<void*>(tail), r + length + kHugePage - tail);
    void* p = reinterpret_cast<void*>(aligned);
    adviseHuge(p, length);
    return p;
}

inline BlockHeader* headerAt(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

// Gives every kept small block back to malloc; nothing more is kept until
// the lists open again.
void releaseSpares(ThreadState& ts) {
    krn::spare::close(ts.spares, [](void* payload) { free(headerAt(payload)); });
}

// Whether freed blocks and mappings may be kept for reuse on this thread.
inline bool keepsBlocks(const ThreadState& ts) { return ts.reaper == kReaperNone || ts.reaper == kReaperArmed; }

void unmapKept(ThreadState& ts) {
    for (int i = 0; i < ts.keptCount; ++i) munmap(ts.kept[i].base, ts.kept[i].length);
    ts.keptCount = 0;
    ts.keptBytes = 0;
}

// Its destructor gives this thread's kept blocks back to malloc. It is only
// touched once a thread first keeps a block, which registers the destructor
// (and holds the library loaded until the thread ends).
struct SpareReaper {
    int32_t touched = 0;
    ~SpareReaper() {
        ThreadState& ts = self();
        ts.reaper = kReaperGone;  // frees made by later thread-exit code go straight back
        releaseSpares(ts);
        unmapKept(ts);
    }
};

thread_local SpareReaper tReaper;

__attribute__((noinline)) void armReaper(ThreadState& ts) {
    tReaper.touched = 1;
    ts.reaper = kReaperArmed;
    krn::spare::open(ts.spares);  // none is kept before this
    for (RecentTag& r : ts.recentTag)
        if (!r.key) r.key = kNoTag;
}

// A small block of class c: a kept one of this thread if there is one.
inline BlockHeader* obtainSmall(ThreadState& ts, int c) {
    if (void* p = krn::spare::take(ts.spares, static_cast<uint64_t>(c))) return headerAt(p);
    BlockHeader* h = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + classBytes(c)));
    if (h) h->reserved = kClassBase + c;
    return h;
}

// Keeps a freed class block for reuse, or gives it back when its list is full
// or the thread is exiting.
void releaseSmall(ThreadState& ts, BlockHeader* h) {
    if (ts.reaper == kReaperNone) armReaper(ts);
    if (!krn::spare::keep(ts.spares, static_cast<uint32_t>(h->reserved), h + 1)) free(h);
}

// The smallest kept mapping of at least `length` bytes that is not too large
// for it, taken off the list; null if none.
void* takeKept(ThreadState& ts, uint64_t length, uint64_t& have) {
    int best = -1;
    for (int i = 0; i < ts.keptCount; ++i) {
        const uint64_t l = ts.kept[i].length;
        if (l >= length && l / kReuseFactor <= length && (best < 0 || l < ts.kept[best].length)) best = i;
    }
    if (best < 0) return nullptr;
    void* base = ts.kept[best].base;
    have = ts.kept[best].length;
    ts.keptBytes -= have;
    ts.kept[best] = ts.kept[--ts.keptCount];
    return base;
}

// Keeps a freed mapping if there is room, else unmaps it.
void keepOrUnmap(ThreadState& ts, void* base, uint64_t length) {
    if (keepsBlocks(ts) && ts.keptCount < kKeptMaps && length <= kKeptMax - ts.keptBytes) {
        if (ts.reaper == kReaperNone) armReaper(ts);
        ts.kept[ts.keptCount++] = KeptMap{base, length};
        ts.keptBytes += length;
        return;
    }
    munmap(base, length);
}

BlockHeader* mapLarge(ThreadState& ts, uint64_t total) {
    if (total > UINT64_MAX - 4 * kHugePage) return nullptr;
    const uint64_t length = mappedLength(total);
    uint64_t have = length;
    void* base = takeKept(ts, length, have);
    if (!base) base = mapFresh(length);
    if (!base) return nullptr;
    MapRecord* rec = static_cast<MapRecord*>(base);
    rec->length = have;
    return headerIn(base);
}

// Obtains a block of `total` bytes with its header, marking how it was obtained.
BlockHeader* obtain(ThreadState& ts, uint64_t total) {
    if (total < kMapFrom) {
        BlockHeader* h = static_cast<BlockHeader*>(malloc(total));
        if (h) h->reserved = 0;
        return h;
    }
    BlockHeader* h = mapLarge(ts, total);
    if (h) h->reserved = kMapped;
    return h;
}

void release(ThreadState& ts, BlockHeader* h) {
    if (h->reserved == kMapped) {
        MapRecord* rec = recordOf(h);
        keepOrUnmap(ts, rec, rec->length);
    } else {
        free(h);
    }
}

// Resizes a block to `newSize` bytes of payload (which leaves room for the
// header); null, with the block as it was, on failure.
BlockHeader* resize(ThreadState& ts, BlockHeader* h, uint64_t newSize) {
    const uint64_t total = newSize + sizeof(BlockHeader);
    const uint64_t oldTotal = h->size + sizeof(BlockHeader);
    if (h->reserved == kMapped) {
        if (total > UINT64_MAX - 4 * kHugePage) return nullptr;
        MapRecord* rec = recordOf(h);
        const uint64_t have = rec->length, length = mappedLength(total);
        // Growing within the mapping needs nothing; it shrinks only to below half.
        if (length <= have && (newSize >= h->size || 2 * length > have)) return h;
        // Growing past it into a kept mapping costs one copy of what the block
        // holds, where fresh pages would each be faulted in and cleared: a
        // store that grows a step at a time then finds the room a store of
        // the thread's last decode had.
        if (length > have) {
            uint64_t keptLength = 0;
            if (void* kept = takeKept(ts, length, keptLength)) {
                memcpy(headerIn(kept), h, oldTotal);
                static_cast<MapRecord*>(kept)->length = keptLength;
                keepOrUnmap(ts, rec, have);
                return headerIn(kept);
            }
        }
        void* moved = mremap(rec, have, length, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return nullptr;
        if (length > have) adviseHuge(moved, length);
        static_cast<MapRecord*>(moved)->length = length;
        return headerIn(moved);
    }
    // A class block already has room up to the end of its class.
    if (h->reserved >= kClassBase && newSize <= classBytes(h->reserved - kClassBase)) return h;
    if (newSize <= kSmallMax) {
        const int c = classOf(newSize);
        BlockHeader* n = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + classBytes(c)));
        if (n) n->reserved = kClassBase + c;
        return n;
    }
    if (total < kMapFrom) {
        BlockHeader* n = static_cast<BlockHeader*>(realloc(h, total));
        if (n) n->reserved = 0;
        return n;
    }
    BlockHeader* n = obtain(ts, total);
    if (!n) return nullptr;
    memcpy(n, h, oldTotal < total ? oldTotal : total);
    n->reserved = kMapped;
    free(h);
    return n;
}

[[noreturn]] void corrupt(const void* block, const char* what, int32_t line, const char* tag) {
    fprintf(stderr, "raster kernel: %s of %p (line %d, tag %s): not a live block\n", what, block, line,
            tag ? tag : "(no tag)");
    abort();
}

BlockHeader* headerOf(void* block, const char* what, int32_t line, const char* tag) {
    BlockHeader* h = headerAt(block);
    if (h->magic != kBlockMagic) corrupt(block, what, line, tag);
    return h;
}

// The search behind krnTestTakeForced, once some thread has armed a hook.
__attribute__((noinline)) int32_t takeForced(const char* operation, int32_t* status) {
    ThreadState& ts = self();
    if (ts.forcedCount == 0 || !operation) return 0;
    int32_t due = 0;
    int32_t value = 0;
    int w = 0;
    for (int i = 0; i < ts.forcedCount; ++i) {
        Forced f = ts.forced[i];
        if (strncmp(f.name, operation, kForcedNameSize - 1) == 0 && --f.countdown == 0) {
            if (!due) {
                due = 1;
                value = f.status;
                continue;  // spent
            }
            f.countdown = 1;  // two due at once: the later one waits a call
        }
        ts.forced[w++] = f;
    }
    noteArmed(ts.forcedCount > 0, w > 0);
    ts.forcedCount = w;
    if (due && status) *status = value;
    return due;
}

// What krnAlloc does for every request its fast path does not serve; the
// request is already counted.
// Its arguments are krnAlloc's, in the same order, with the state last: a cheap hand-over.
__attribute__((noinline)) void* allocSlow(uint64_t count, uint64_t elementSize, int32_t line, const char* tag,
                                          ThreadState& ts) {
    uint64_t bytes = 0;
    const bool overflow = __builtin_mul_overflow(count, elementSize, &bytes);
    if (refuse(ts, bytes) || overflow) return nullptr;
    if (bytes == 0) bytes = 1;
    BlockHeader* h;
    if (bytes <= kSmallMax) {
        h = obtainSmall(ts, classOf(bytes));
    } else {
        if (bytes > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
        h = obtain(ts, bytes + sizeof(BlockHeader));
    }
    if (!h) return nullptr;
    h->magic = kBlockMagic;
    h->size = bytes;
    h->tag = tag;
    h->line = line;
    void* block = h + 1;
    account(ts, findTag(ts, tag), block, static_cast<int64_t>(bytes), line);
    return block;
}

// Out of line, to keep the report's cost off krnFree's common path.
__attribute__((noinline, cold)) void badFree(void* block, int32_t line, const char* tag) {
    corrupt(block, "free", line, tag);
}

// What krnFree does for a live block its fast path does not take.
__attribute__((noinline)) void freeSlow(void* block, ThreadState& ts) {
    BlockHeader* h = headerAt(block);
    unaccount(ts, findTag(ts, h->tag), block, static_cast<int64_t>(h->size));
    h->magic = kFreedMagic;
    if (h->reserved >= kClassBase) {
        releaseSmall(ts, h);
        return;
    }
    release(ts, h);
}

}  // namespace

extern "C" {

void* krnAlloc(uint64_t count, uint64_t elementSize, int32_t line, const char* tag) {
    ThreadState& ts = self();
    // Counts the request. A small block of a class with a kept spare, nothing
    // that could refuse it, one of the last two tags: served here, inline.
#if KRN_SPARE_BLOCKS
    uint64_t bytes;
    if (__builtin_expect(__builtin_mul_overflow(count, elementSize, &bytes), 0)) {
        ts.countdown -= 1;
        return nullptr;  // count x size wraps around: refused, whatever is armed
    }
    TagStats* s;
    if (__builtin_expect(--ts.countdown >= 0 && bytes - 1 < kSmallMax, 1) &&
        __builtin_expect(recentTag(ts, tag, s), 1)) {
        void* block = krn::spare::take(ts.spares, (bytes - 1) / kClassStep);
        if (__builtin_expect(block != nullptr, 1)) {
            BlockHeader* h = headerAt(block);
            h->magic = kBlockMagic;
            h->size = bytes;
            h->tag = tag;
            h->line = line;
            accountTag(s, block, static_cast<int64_t>(bytes), line);
            ts.headroom -= static_cast<int64_t>(bytes);
            if (__builtin_expect(ts.headroom < 0, 0)) return raisePeak(ts, block);
            return block;
        }
    }
#else
    ts.countdown -= 1;
#endif
    return allocSlow(count, elementSize, line, tag, ts);
}

void* krnRealloc(void* block, uint64_t newSize, int32_t line, const char* tag) {
    if (!block) return krnAlloc(1, newSize, line, tag);
    BlockHeader* h = headerOf(block, "realloc", line, tag);
    ThreadState& ts = self();
    ts.countdown -= 1;  // counts the request
    if (refuse(ts, newSize)) return nullptr;
    if (newSize == 0) newSize = 1;
    if (newSize > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    const uint64_t oldSize = h->size;
    const char* oldTag = h->tag;
    BlockHeader* n = resize(ts, h, newSize);
    if (!n) return nullptr;  // the old block stays as it was
    unaccount(ts, findTag(ts, oldTag), block, static_cast<int64_t>(oldSize));
    n->size = newSize;
    n->tag = tag;
    n->line = line;
    void* moved = n + 1;
    account(ts, findTag(ts, tag), moved, static_cast<int64_t>(newSize), line);
    return moved;
}

void krnFree(void* block, int32_t line, const char* tag) {
    if (!block) return;
    BlockHeader* h = headerAt(block);
    if (__builtin_expect(h->magic != kBlockMagic, 0)) return badFree(block, line, tag);
    ThreadState& ts = self();
    // A class block of one of the last two tags, with room on its list.
#if KRN_SPARE_BLOCKS
    {
        // The mask keeps the index in the table whatever the header holds;
        // every value that is not a class has no room.
        const uint64_t r = static_cast<uint32_t>(h->reserved) & (kClassBase + kClasses - 1);
        TagStats* s;
        if (__builtin_expect(recentTag(ts, h->tag, s), 1) &&
            __builtin_expect(krn::spare::keep(ts.spares, r, block), 1)) {
            unaccount(ts, s, block, static_cast<int64_t>(h->size));
            h->magic = kFreedMagic;
            return;
        }
    }
#endif
    freeSlow(block, ts);
}

void krnFill(void* block, int32_t value, uint64_t byteCount) {
    if (block && byteCount) memset(block, value, byteCount);
}

// ---- Test hooks ------------------------------------------------------------

void krnTestReset(void) {
    ThreadState& ts = self();
    ts.countdown = ts.lastQuiet;  // no request counted
    ts.failAt = 0;
    ts.failFrom = 0;
    ts.limit = 0;
    rearm(ts);
    ts.peakBytes -= ts.headroom;  // the bytes live now
    ts.headroom = 0;
    noteArmed(ts.forcedCount > 0, false);
    ts.forcedCount = 0;
}

void krnTestFailAllocAt(int64_t n) {
    ThreadState& ts = self();
    ts.failAt = n > 0 ? callsOf(ts) + n : 0;
    rearm(ts);
}

void krnTestFailAllocFrom(int64_t n) {
    ThreadState& ts = self();
    ts.failFrom = n > 0 ? callsOf(ts) + n : 0;
    rearm(ts);
}

void krnTestSetAllocLimit(uint64_t bytes) {
    ThreadState& ts = self();
    ts.limit = bytes;
    rearm(ts);
}

int64_t krnTestAllocCalls(void) { return callsOf(self()); }

int64_t krnTestLiveBlocks(const char* tag) {
    int64_t sum = 0;
    for (int i = 0; i < t.tagCount; ++i)
        if (!tag || sameName(t.tags[i], tag)) sum += t.tags[i].blocks;
    return sum;
}

int64_t krnTestLiveBytes(const char* tag) {
    int64_t sum = 0;
    for (int i = 0; i < t.tagCount; ++i)
        if (!tag || sameName(t.tags[i], tag)) sum += t.tags[i].bytes;
    return sum;
}

int64_t krnTestPeakBytes(void) { return t.peakBytes; }

size_t krnTestReport(char* buf, size_t size) {
    size_t needed = 0;
    char line[160];
    if (buf && size) buf[0] = 0;
    for (int i = 0; i < t.tagCount; ++i) {
        const TagStats& s = t.tags[i];
        if (s.blocks == 0) continue;
        // The line of the first block still known to be live (see TagStats).
        const int32_t at = s.firstLine;
        int n = snprintf(line, sizeof line, "%s: %lld blocks, %lld bytes (line %d)\n", s.name,
                         static_cast<long long>(s.blocks), static_cast<long long>(s.bytes), at);
        if (n < 0) continue;
        size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
        if (buf && needed + 1 < size) {
            size_t room = size - 1 - needed;
            size_t take = len < room ? len : room;
            memcpy(buf + needed, line, take);
            buf[needed + take] = 0;
        }
        needed += len;
    }
    return needed;
}

void krnTestSetTrace(KrnTraceFn fn, void* user) {
    noteArmed(t.trace != nullptr, fn != nullptr);
    t.trace = fn;
    t.traceUser = user;
}

void krnTrace(const char* operation) {
    if (!anyArmed()) return;
    ThreadState& ts = self();
    if (ts.trace) ts.trace(operation, ts.traceUser);
}

void krnTestForceResult(const char* operation, int32_t status, int32_t countdown) {
    if (!operation) return;
    if (countdown <= 0) {
        // Cancels what is pending for this operation.
        int w = 0;
        for (int i = 0; i < t.forcedCount; ++i)
            if (strncmp(t.forced[i].name, operation, kForcedNameSize - 1) != 0) t.forced[w++] = t.forced[i];
        noteArmed(t.forcedCount > 0, w > 0);
        t.forcedCount = w;
        return;
    }
    if (t.forcedCount >= kMaxForced) return;
    noteArmed(t.forcedCount > 0, true);
    Forced& f = t.forced[t.forcedCount++];
    copyName(f.name, operation, sizeof f.name);
    f.status = status;
    f.countdown = countdown;
}

int32_t krnTestTakeForced(const char* operation, int32_t* status) {
    // Every vector object calls this: while nothing is armed it must not even
    // set up the frame of the search below.
    if (__builtin_expect(!anyArmed(), 1)) return 0;
    return takeForced(operation, status);
}

const int32_t* krnTestArmedFlag(void) { return &gArmedHooks; }

void krnTestSetScreenDpi(int32_t dpi) { t.screenDpi = dpi - 96; }

void krnTestKeepSpareBlocks(int32_t keep) {
    ThreadState& ts = self();
    if (ts.reaper == kReaperGone) return;  // the thread is exiting
    if (!keep) {
        releaseSpares(ts);
        unmapKept(ts);
        ts.reaper = kReaperOff;
    } else if (ts.reaper == kReaperOff) {
        ts.reaper = kReaperNone;  // the next free opens the lists again
    }
}

}  // extern "C"

namespace krn {
int32_t screenDpi() { return t.screenDpi + 96; }
}  // namespace krn
