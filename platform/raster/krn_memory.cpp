// Tagged allocator and the test hooks of the raster kernel.
//
// Every block is preceded by a 32-byte header (magic, size, tag, line), which
// keeps the 16-byte alignment of the underlying allocator. All accounting is
// per thread: the host converts many files at once on separate threads, and a
// test on one thread must see only its own blocks and its own injected
// failures. The tables below are plain arrays of trivially destructible
// records, so they need no thread-exit destructor and no locking.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "krn_internal.h"

namespace {

constexpr uint64_t kBlockMagic = 0x4b4c424e524b4e41ull;  // live block
constexpr uint64_t kFreedMagic = 0x444545524652444eull;  // released block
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
// addresses in different libraries. The pointers last seen for a tag are kept
// so that the usual lookup is a pointer compare.
constexpr int kMaxTags = 32;
constexpr int kTagNameSize = 48;
constexpr int kRecent = 4;

struct TagStats {
    const char* seen[2];
    char name[kTagNameSize];
    int64_t blocks;
    int64_t bytes;
    // A few recently obtained blocks still live, for the leak report's line.
    const void* recent[kRecent];
    int32_t recentLine[kRecent];
    int32_t lastLine;
};

constexpr int kMaxForced = 16;
constexpr int kForcedNameSize = 40;
struct Forced {
    char name[kForcedNameSize];
    int32_t status;
    int32_t countdown;
};

struct ThreadState {
    TagStats tags[kMaxTags];
    int tagCount;
    int64_t calls;
    int64_t failAt;    // call number (1-based, since reset) that fails, 0 none
    int64_t failFrom;  // first call number of an endless failure, 0 none
    uint64_t limit;    // 0: the default
    int64_t liveBytes;
    int64_t peakBytes;
    KrnTraceFn trace;
    void* traceUser;
    Forced forced[kMaxForced];
    int forcedCount;
    int32_t screenDpi;  // stored as dpi - 96 so that zero-initialised means 96
};

thread_local ThreadState t;

void copyName(char* dst, const char* src, size_t size) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Names longer than the slot compare on their stored prefix; tags are short.
bool sameName(const TagStats& s, const char* tag) { return strncmp(s.name, tag, kTagNameSize - 1) == 0; }

TagStats* findTag(const char* tag) {
    if (!tag) tag = "(no tag)";
    for (int i = 0; i < t.tagCount; ++i) {
        TagStats& s = t.tags[i];
        if (s.seen[0] == tag || s.seen[1] == tag) return &s;
    }
    for (int i = 0; i < t.tagCount; ++i) {
        TagStats& s = t.tags[i];
        if (sameName(s, tag)) {
            s.seen[1] = s.seen[0];
            s.seen[0] = tag;
            return &s;
        }
    }
    if (t.tagCount < kMaxTags) {
        TagStats& s = t.tags[t.tagCount++];
        memset(&s, 0, sizeof s);
        s.seen[0] = tag;
        copyName(s.name, tag, sizeof s.name);
        return &s;
    }
    // Table full: the last slot collects every further tag.
    TagStats& s = t.tags[kMaxTags - 1];
    copyName(s.name, "(other tags)", sizeof s.name);
    return &s;
}

void account(TagStats* s, const void* block, int64_t size, int32_t line) {
    s->blocks += 1;
    s->bytes += size;
    s->lastLine = line;
    int slot = 0;
    for (int i = 0; i < kRecent; ++i)
        if (!s->recent[i]) {
            slot = i;
            break;
        } else if (i == kRecent - 1) {
            // All taken: drop the oldest.
            memmove(&s->recent[0], &s->recent[1], sizeof(s->recent[0]) * (kRecent - 1));
            memmove(&s->recentLine[0], &s->recentLine[1], sizeof(s->recentLine[0]) * (kRecent - 1));
            slot = kRecent - 1;
        }
    s->recent[slot] = block;
    s->recentLine[slot] = line;
    t.liveBytes += size;
    if (t.liveBytes > t.peakBytes) t.peakBytes = t.liveBytes;
}

void unaccount(TagStats* s, const void* block, int64_t size) {
    s->blocks -= 1;
    s->bytes -= size;
    for (int i = 0; i < kRecent; ++i)
        if (s->recent[i] == block) s->recent[i] = nullptr;
    t.liveBytes -= size;
}

// Counts the request and tells whether it must fail (injected or over the limit).
bool refuse(uint64_t bytes) {
    int64_t n = ++t.calls;
    if (t.failAt && n == t.failAt) return true;
    if (t.failFrom && n >= t.failFrom) return true;
    uint64_t limit = t.limit ? t.limit : kDefaultLimit;
    return bytes > limit;
}

[[noreturn]] void corrupt(const void* block, const char* what, int32_t line, const char* tag) {
    fprintf(stderr, "raster kernel: %s of %p (line %d, tag %s): not a live block\n", what, block, line,
            tag ? tag : "(no tag)");
    abort();
}

BlockHeader* headerOf(void* block, const char* what, int32_t line, const char* tag) {
    BlockHeader* h = reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
    if (h->magic != kBlockMagic) corrupt(block, what, line, tag);
    return h;
}

}  // namespace

extern "C" {

void* krnAlloc(uint64_t count, uint64_t elementSize, int32_t line, const char* tag) {
    uint64_t bytes = 0;
    bool overflow = __builtin_mul_overflow(count, elementSize, &bytes);
    if (refuse(bytes) || overflow) return nullptr;
    if (bytes == 0) bytes = 1;
    if (bytes > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* h = static_cast<BlockHeader*>(malloc(bytes + sizeof(BlockHeader)));
    if (!h) return nullptr;
    h->magic = kBlockMagic;
    h->size = bytes;
    h->tag = tag;
    h->line = line;
    h->reserved = 0;
    void* block = h + 1;
    account(findTag(tag), block, static_cast<int64_t>(bytes), line);
    return block;
}

void* krnRealloc(void* block, uint64_t newSize, int32_t line, const char* tag) {
    if (!block) return krnAlloc(1, newSize, line, tag);
    BlockHeader* h = headerOf(block, "realloc", line, tag);
    if (refuse(newSize)) return nullptr;
    if (newSize == 0) newSize = 1;
    if (newSize > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    const uint64_t oldSize = h->size;
    const char* oldTag = h->tag;
    BlockHeader* n = static_cast<BlockHeader*>(realloc(h, newSize + sizeof(BlockHeader)));
    if (!n) return nullptr;  // the old block stays as it was
    unaccount(findTag(oldTag), block, static_cast<int64_t>(oldSize));
    n->size = newSize;
    n->tag = tag;
    n->line = line;
    void* moved = n + 1;
    account(findTag(tag), moved, static_cast<int64_t>(newSize), line);
    return moved;
}

void krnFree(void* block, int32_t line, const char* tag) {
    if (!block) return;
    BlockHeader* h = headerOf(block, "free", line, tag);
    unaccount(findTag(h->tag), block, static_cast<int64_t>(h->size));
    h->magic = kFreedMagic;
    free(h);
}

void krnFill(void* block, int32_t value, uint64_t byteCount) {
    if (block && byteCount) memset(block, value, byteCount);
}

// ---- Test hooks ------------------------------------------------------------

void krnTestReset(void) {
    t.calls = 0;
    t.failAt = 0;
    t.failFrom = 0;
    t.limit = 0;
    t.peakBytes = t.liveBytes;
    t.forcedCount = 0;
}

void krnTestFailAllocAt(int64_t n) { t.failAt = n > 0 ? t.calls + n : 0; }

void krnTestFailAllocFrom(int64_t n) { t.failFrom = n > 0 ? t.calls + n : 0; }

void krnTestSetAllocLimit(uint64_t bytes) { t.limit = bytes; }

int64_t krnTestAllocCalls(void) { return t.calls; }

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
        // The line of a block known to be live, else of the last one obtained.
        int32_t at = s.lastLine;
        for (int k = kRecent - 1; k >= 0; --k)
            if (s.recent[k]) {
                at = s.recentLine[k];
                break;
            }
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
    t.trace = fn;
    t.traceUser = user;
}

void krnTrace(const char* operation) {
    if (t.trace) t.trace(operation, t.traceUser);
}

void krnTestForceResult(const char* operation, int32_t status, int32_t countdown) {
    if (!operation) return;
    if (countdown <= 0) {
        // Cancels what is pending for this operation.
        int w = 0;
        for (int i = 0; i < t.forcedCount; ++i)
            if (strncmp(t.forced[i].name, operation, kForcedNameSize - 1) != 0) t.forced[w++] = t.forced[i];
        t.forcedCount = w;
        return;
    }
    if (t.forcedCount >= kMaxForced) return;
    Forced& f = t.forced[t.forcedCount++];
    copyName(f.name, operation, sizeof f.name);
    f.status = status;
    f.countdown = countdown;
}

int32_t krnTestTakeForced(const char* operation, int32_t* status) {
    if (t.forcedCount == 0 || !operation) return 0;
    int32_t due = 0;
    int32_t value = 0;
    int w = 0;
    for (int i = 0; i < t.forcedCount; ++i) {
        Forced f = t.forced[i];
        if (strncmp(f.name, operation, kForcedNameSize - 1) == 0 && --f.countdown == 0) {
            if (!due) {
                due = 1;
                value = f.status;
                continue;  // spent
            }
            f.countdown = 1;  // two due at once: the later one waits a call
        }
        t.forced[w++] = f;
    }
    t.forcedCount = w;
    if (due && status) *status = value;
    return due;
}

void krnTestSetScreenDpi(int32_t dpi) { t.screenDpi = dpi - 96; }

}  // extern "C"

namespace krn {
int32_t screenDpi() { return t.screenDpi + 96; }
}  // namespace krn
