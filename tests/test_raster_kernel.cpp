// The raster kernel stand-in: allocator and its test hooks, files, bitmaps,
// palettes, device contexts and the screen. Depth conversion is in
// test_convert_depth.cpp.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using naptest::LeakCheckedTest;

// Caller tags for blocks the tests request themselves. The counting checks need the two texts to
// differ from each other and from kKernelTag, since live blocks are told apart by tag text.
const char* const kTagA = "test/alpha";
const char* const kTagB = "test/beta";
// The tag under which the tests expect the kernel's own storage to be counted, such as the block
// behind an open file or the pixels of a bitmap.
const char* const kKernelTag = "platform/raster";

using Record = std::vector<unsigned char>;

// A bitmap record is a plain run of BITMAP_HANDLE_SIZE bytes owned by the caller, with its fields
// read at the BITMAP_ offsets. A non-zero fill makes it possible to see which bytes a call has
// left untouched.
Record newRecord(unsigned char fill = 0) { return Record(BITMAP_HANDLE_SIZE, fill); }

// ---- Allocator ---------------------------------------------------------------

class RasterMemory : public LeakCheckedTest {};

TEST_F(RasterMemory, CountsLiveBlocksAndBytesPerTagByText) {
    // The same text at another address is the same tag.
    char sameAsA[32];
    std::strcpy(sameAsA, kTagA);
    // The peak may already be above zero when the test starts, so later checks compare with this
    // value. The requests below come to 4 x 10 + 1 x 7 + 3 x 3 = 56 bytes.
    const int64_t peak0 = krnTestPeakBytes();

    void* a1 = krnAlloc(4, 10, __LINE__, kTagA);
    void* a2 = krnAlloc(1, 7, __LINE__, sameAsA);
    void* b1 = krnAlloc(3, 3, __LINE__, kTagB);
    ASSERT_TRUE(a1 && a2 && b1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a1) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b1) % 16, 0u);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 2);
    // 40 bytes from a1 and 7 from a2, which was requested through the copied text. The count is of
    // bytes asked for, so rounding a block up to keep it aligned must not show here.
    EXPECT_EQ(krnTestLiveBytes(kTagA), 47);
    EXPECT_EQ(krnTestLiveBlocks(kTagB), 1);
    EXPECT_EQ(krnTestLiveBytes(kTagB), 9);
    // A null tag asks for the total over all tags, so blocks that were live before the test are
    // included through baseline_.
    EXPECT_EQ(krnTestLiveBlocks(nullptr), baseline_ + 3);
    EXPECT_EQ(krnTestPeakBytes(), peak0 + 56);
    EXPECT_EQ(krnTestAllocCalls(), 3);

    krnFree(a2, __LINE__, kTagA);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 1);
    EXPECT_EQ(krnTestLiveBytes(kTagA), 40);
    // Freeing under another tag still credits the tag the block was obtained with.
    krnFree(b1, __LINE__, kTagA);
    EXPECT_EQ(krnTestLiveBlocks(kTagB), 0);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 1);
    krnFree(a1, __LINE__, kTagA);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
    EXPECT_EQ(krnTestPeakBytes(), peak0 + 56) << "the peak stays until a reset";
    // Freeing null must change nothing: the three real blocks are already gone, so the total
    // checked next has to be exactly the baseline.
    krnFree(nullptr, __LINE__, kTagA);
    EXPECT_EQ(krnTestLiveBlocks(nullptr), baseline_);
}

// One arming of the failure hooks. `at` refuses the single request with that number and `from`
// refuses that request and those after it, both numbered from 1 at the moment of arming; 0 leaves
// the hook unused. With at 2 and from 5, six requests give "+-++--".
struct InjectionCase {
    const char* name;
    int64_t at;
    int64_t from;
    // A '?' stands at the fourth place when the first request was refused, because there is then
    // no block to reallocate.
    const char* pattern;  // per request: '+' obtained, '-' refused
};

class RasterInjection : public LeakCheckedTest, public ::testing::WithParamInterface<InjectionCase> {};

// Makes six requests after arming, the fourth being a reallocation of the first block, and writes
// each outcome into a string to compare with the pattern. The mix shows that allocations and
// reallocations share one numbering, whatever tag they use.
TEST_P(RasterInjection, RefusesExactlyTheArmedRequests) {
    const InjectionCase& c = GetParam();
    // Requests made before arming do not count towards "from now".
    void* before = krnAlloc(1, 1, __LINE__, kTagA);
    ASSERT_TRUE(before);
    if (c.at) krnTestFailAllocAt(c.at);
    if (c.from) krnTestFailAllocFrom(c.from);
    std::string got;
    std::vector<void*> blocks;
    void* grown = krnAlloc(1, 8, __LINE__, kTagA);  // request 1
    got += grown ? '+' : '-';
    for (int i = 2; i <= 6; ++i) {
        if (i == 4 && grown) {
            void* r = krnRealloc(grown, 64, __LINE__, kTagA);  // reallocations count too
            got += r ? '+' : '-';
            // A refused reallocation leaves the old block live, so the pointer is replaced on
            // success only. That way the krnFree at the end releases the right block in both
            // cases.
            if (r) grown = r;
            continue;
        }
        void* p = krnAlloc(2, 4, __LINE__, kTagB);
        got += p ? '+' : '-';
        if (p) blocks.push_back(p);
    }
    // With the first request refused, the fourth was made as a plain allocation in the loop. It
    // still takes up number 4, but its outcome says nothing about reallocation, so it is masked as
    // in the "first" case's "-++?++".
    if (!grown) got[3] = '?';
    EXPECT_EQ(got, c.pattern);
    // One request before arming plus six after it. Refused requests count as calls too, and arming
    // does not restart this counter.
    EXPECT_EQ(krnTestAllocCalls(), 7);
    // The reset clears the hooks but not the blocks: those obtained earlier are still live and are
    // freed below.
    krnTestReset();
    void* after = krnAlloc(1, 1, __LINE__, kTagA);
    EXPECT_NE(after, nullptr) << "a reset forgets injected failures";
    krnFree(after, __LINE__, kTagA);
    for (void* p : blocks) krnFree(p, __LINE__, kTagB);
    krnFree(grown, __LINE__, kTagA);
    krnFree(before, __LINE__, kTagA);
}

// The last argument turns each case's name into the test's suffix. GoogleTest needs these to be
// unique within the suite and made of plain letters and digits, so keep to that when adding a
// case.
INSTANTIATE_TEST_SUITE_P(Cases, RasterInjection,
                         ::testing::Values(InjectionCase{"first", 1, 0, "-++?++"},
                                           InjectionCase{"third", 3, 0, "++-+++"},
                                           InjectionCase{"realloc", 4, 0, "+++-++"},
                                           InjectionCase{"fromFifth", 0, 5, "++++--"},
                                           InjectionCase{"atAndFrom", 2, 5, "+-++--"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasterMemory, RefusesRequestsBeyondTheLimitAndOverflowingProducts) {
    EXPECT_EQ(krnAlloc(1, (1ull << 30) + 1, __LINE__, kTagA), nullptr) << "default limit 1 GiB";
    krnTestSetAllocLimit(1000);
    // 10 x 100 is exactly the limit, and is obtained; the next request, one byte more, is refused.
    // The limit is therefore inclusive and applies to the product, not to the element size.
    void* ok = krnAlloc(10, 100, __LINE__, kTagA);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(krnAlloc(1, 1001, __LINE__, kTagA), nullptr);
    std::memset(ok, 0x5A, 1000);
    // The result is not stored in ok, because the refused call leaves the old block live and still
    // to be freed by the test.
    EXPECT_EQ(krnRealloc(ok, 1001, __LINE__, kTagA), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(ok)[999], 0x5A) << "a refused reallocation keeps the block";
    krnTestSetAllocLimit(0);
    // count x size wraps to a small number: must not be taken for it.
    EXPECT_EQ(krnAlloc((1ull << 63) + 1, 2, __LINE__, kTagA), nullptr);
    EXPECT_EQ(krnAlloc(1ull << 33, 1ull << 33, __LINE__, kTagA), nullptr);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 1);
    krnFree(ok, __LINE__, kTagA);
}

TEST_F(RasterMemory, ReallocKeepsContentsMovesTheTagAndFailsCleanly) {
    // Reallocating null acts as a plain allocation and counts the block under the tag given.
    unsigned char* p = static_cast<unsigned char*>(krnRealloc(nullptr, 16, __LINE__, kTagA));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(krnTestLiveBytes(kTagA), 16);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i * 7);
    // A successful reallocation recounts the block under the tag passed to it: kTagA drops to no
    // blocks and kTagB takes all 100000 bytes, not just the growth.
    p = static_cast<unsigned char*>(krnRealloc(p, 100000, __LINE__, kTagB));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
    EXPECT_EQ(krnTestLiveBytes(kTagB), 100000);

    krnTestFailAllocAt(1);
    // The refused call passes kTagA while the block is counted under kTagB. Neither the tag, the
    // byte count nor the contents may change, and p stays the valid pointer.
    EXPECT_EQ(krnRealloc(p, 200000, __LINE__, kTagA), nullptr);
    EXPECT_EQ(krnTestLiveBytes(kTagB), 100000) << "accounting unchanged by a refused reallocation";
    for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));

    p = static_cast<unsigned char*>(krnRealloc(p, 0, __LINE__, kTagB));
    ASSERT_NE(p, nullptr) << "size 0 is one byte";
    // The first byte held 0 x 7 = 0 from the start, so shrinking to one byte has to keep that
    // value.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(krnTestLiveBytes(kTagB), 1);
    krnFree(p, __LINE__, kTagB);
    EXPECT_EQ(krnTestLiveBlocks(kTagB), 0);
}

TEST_F(RasterMemory, ReportNamesTagsWithLiveBlocksAndALine) {
    // The line passed is just a number the allocator stores with the block. Taking it once lets
    // the test give two blocks known, different lines and look for them in the report.
    const int32_t line = __LINE__;
    void* a = krnAlloc(1, 24, line, kTagA);
    void* b = krnAlloc(1, 24, line + 1, kTagA);
    void* c = krnAlloc(1, 5, __LINE__, kTagB);
    krnFree(c, __LINE__, kTagB);
    const std::string report = naptest::liveReport();
    // Two blocks of 24 bytes make the 48. The report names one line for the tag, and the check
    // below accepts the line of either live block.
    EXPECT_NE(report.find(std::string(kTagA) + ": 2 blocks, 48 bytes (line "), std::string::npos) << report;
    const bool namesALiveLine = report.find("(line " + std::to_string(line) + ")") != std::string::npos ||
                                report.find("(line " + std::to_string(line + 1) + ")") != std::string::npos;
    EXPECT_TRUE(namesALiveLine) << report;
    EXPECT_EQ(report.find(kTagB), std::string::npos) << "no line for a tag without live blocks";
    // Truncated to the buffer, but the length needed is returned.
    char small[8];
    // Works like snprintf: at most 7 characters and a terminator go into the 8 bytes, while the
    // return value is the full length, so a caller can size a buffer from it.
    const size_t need = krnTestReport(small, sizeof small);
    EXPECT_EQ(need, report.size());
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    krnFree(a, __LINE__, kTagA);
    krnFree(b, __LINE__, kTagA);
}

// A plain TEST without the leak-checking fixture. EXPECT_DEATH runs the statement in a child
// process and matches the pattern against what it writes to standard error.
TEST(RasterMemoryDeath, FreeingWhatIsNotABlockAborts) {
    alignas(16) unsigned char fake[64] = {};
    // The pointer is aligned to 16 bytes like a real block and has 32 zero bytes of the array in
    // front of it, so alignment alone does not give it away.
    EXPECT_DEATH(krnFree(fake + 32, __LINE__, kTagA), "not a live block");
}

TEST_F(RasterMemory, CountsAndInjectedFailuresArePerThread) {
    void* mine = krnAlloc(1, 10, __LINE__, kTagA);
    ASSERT_NE(mine, nullptr);
    // From here on, each request made by this thread is refused until the reset. The second thread
    // starts with nothing armed.
    krnTestFailAllocFrom(1);
    // Starting at -1, a value no count should have, makes a check fail if the thread never stored
    // its result.
    int64_t seenLive = -1, seenBytes = -1, seenCalls = -1;
    bool threadGotBlocks = false;
    // The thread only records what it sees; the checks run here after the join, once its writes
    // are visible. It also frees its own blocks, so it leaves nothing counted.
    std::thread other([&] {
        void* p = krnAlloc(1, 100, __LINE__, kTagA);
        void* q = krnAlloc(1, 200, __LINE__, kTagA);
        threadGotBlocks = p && q;
        seenLive = krnTestLiveBlocks(kTagA);
        seenBytes = krnTestLiveBytes(kTagA);
        seenCalls = krnTestAllocCalls();
        krnFree(p, __LINE__, kTagA);
        krnFree(q, __LINE__, kTagA);
    });
    other.join();
    EXPECT_TRUE(threadGotBlocks) << "another thread's injected failure applied";
    // Two blocks of 100 and 200 bytes. The 10-byte block this thread holds under the same tag must
    // not be included.
    EXPECT_EQ(seenLive, 2);
    EXPECT_EQ(seenBytes, 300);
    EXPECT_EQ(seenCalls, 2);
    EXPECT_EQ(krnAlloc(1, 1, __LINE__, kTagA), nullptr) << "this thread's injection still armed";
    // Neither the other thread's blocks nor the request just refused may have changed this
    // thread's figures: one block of 10 bytes.
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 1);
    EXPECT_EQ(krnTestLiveBytes(kTagA), 10);
    krnTestReset();
    krnFree(mine, __LINE__, kTagA);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsSpares = false;  // every block stays its own malloc block
#else
// Freed blocks may be kept by the thread and handed out again. Checks that compare addresses
// depend on this, while checks of counts and contents hold in both settings.
constexpr bool kKeepsSpares = true;
#endif

TEST_F(RasterMemory, AFreedSmallBlockServedAgainIsCountedUnderItsNewTag) {
    // Sizes at the edges of the small-block classes and just past them.
    for (uint64_t size : {1u, 16u, 17u, 72u, 256u, 257u, 4096u}) {
        SCOPED_TRACE(size);
        void* first = krnAlloc(1, size, __LINE__, kTagA);
        ASSERT_NE(first, nullptr);
        krnFree(first, __LINE__, kTagA);
        // The reset restarts the peak, so that the peak check below sees just the second block and
        // not the one freed before it.
        krnTestReset();
        const int64_t peak0 = krnTestPeakBytes();
        unsigned char* again = static_cast<unsigned char*>(krnAlloc(1, size, __LINE__, kTagB));
        ASSERT_NE(again, nullptr);
        // Reuse at the same address is required up to 256 bytes only. For 257 and 4096 the loop
        // checks counts, alignment and contents, and makes no claim about the address.
        if (kKeepsSpares && size <= 256) {
            EXPECT_EQ(again, first) << "the freed block is served again";
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 16, 0u);
        std::memset(again, 0xA5, size);
        EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
        EXPECT_EQ(krnTestLiveBlocks(kTagB), 1);
        // A 17-byte request must count as 17 even if the block behind it is larger.
        EXPECT_EQ(krnTestLiveBytes(kTagB), static_cast<int64_t>(size)) << "the bytes asked for, not the class";
        EXPECT_EQ(krnTestPeakBytes(), peak0 + static_cast<int64_t>(size));
        krnFree(again, __LINE__, kTagB);
        EXPECT_EQ(krnTestLiveBlocks(kTagB), 0);
    }
}

TEST_F(RasterMemory, InjectionAndTheLimitApplyWhenAFreedBlockCouldServe) {
    // Three blocks of 3 x 24 = 72 bytes are held at once and then freed, so up to three distinct
    // freed blocks can serve the requests below.
    void* kept[3];
    for (void*& p : kept) {
        p = krnAlloc(3, 24, __LINE__, kTagA);
        ASSERT_NE(p, nullptr);
    }
    for (void* p : kept) krnFree(p, __LINE__, kTagA);
    krnTestReset();
    // The second request has to be refused although a freed block of the right size is at hand, so
    // the hooks must be consulted before any kept block is handed out.
    krnTestFailAllocAt(2);
    std::string got;
    void* again[3];
    for (void*& p : again) {
        p = krnAlloc(3, 24, __LINE__, kTagB);
        got += p ? '+' : '-';
    }
    EXPECT_EQ(got, "+-+");
    EXPECT_EQ(krnTestLiveBlocks(kTagB), 2);
    // One byte below the 72 asked for, so the limit alone refuses the request.
    krnTestSetAllocLimit(71);
    EXPECT_EQ(krnAlloc(3, 24, __LINE__, kTagB), nullptr) << "over the limit though a block of its class is kept";
    // Three requests in the loop and the one over the limit, counted from the reset. The two
    // refusals count as well.
    EXPECT_EQ(krnTestAllocCalls(), 4);
    EXPECT_EQ(krnTestLiveBlocks(kTagB), 2);
    // again[1] is null after the injected refusal, and freeing null does nothing.
    for (void* p : again) krnFree(p, __LINE__, kTagB);
}

// Frees `n` blocks of `size` bytes, so that the next requests of that class
// on this thread can be served by kept blocks.
void keepSpares(int n, uint64_t size) {
    // All n blocks are obtained before the first is freed. Freeing each one straight away could
    // recycle a single block n times and leave only one spare. Callers that check call counts
    // reset them afterwards, since these requests are counted too.
    std::vector<void*> blocks;
    for (int i = 0; i < n; ++i) blocks.push_back(krnAlloc(1, size, __LINE__, kTagA));
    for (void* p : blocks) krnFree(p, __LINE__, kTagA);
}

// As InjectionCase, with a size limit added. Each request is for 40 bytes, so a limit of 39
// refuses them all and a limit of 40 refuses none.
struct RefusalCase {
    const char* name;
    int64_t at;
    int64_t from;
    uint64_t limit;       // 0: the default
    const char* pattern;  // per request of 40 bytes: '+' obtained, '-' refused
};

class RasterRefusalOfKeptBlocks : public LeakCheckedTest, public ::testing::WithParamInterface<RefusalCase> {};

// Repeats the injection checks where freed blocks of the same size are available, so that handing
// out a kept block cannot bypass the hooks, the limit or the counting.
TEST_P(RasterRefusalOfKeptBlocks, RefusesExactlyTheArmedRequestsAndCountsThemAll) {
    const RefusalCase& c = GetParam();
    keepSpares(6, 40);
    krnTestReset();
    // Requests made before arming do not count towards "from now".
    void* before = krnAlloc(1, 40, __LINE__, kTagA);
    ASSERT_NE(before, nullptr);
    if (c.at) krnTestFailAllocAt(c.at);
    if (c.from) krnTestFailAllocFrom(c.from);
    if (c.limit) krnTestSetAllocLimit(c.limit);
    std::string got;
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) {
        // 5 x 8 is the 40 bytes that keepSpares freed. The tags alternate, beginning with kTagB,
        // although the spares were all obtained under kTagA.
        void* p = krnAlloc(5, 8, __LINE__, i % 2 ? kTagA : kTagB);
        got += p ? '+' : '-';
        if (p) blocks.push_back(p);
    }
    EXPECT_EQ(got, c.pattern);
    EXPECT_EQ(krnTestAllocCalls(), 7);
    // The 1 added is `before`, obtained ahead of the arming and still live. Refused requests must
    // not appear as live blocks under either tag.
    EXPECT_EQ(krnTestLiveBlocks(kTagB) + krnTestLiveBlocks(kTagA), static_cast<int64_t>(blocks.size()) + 1);
    // A product that wraps around is refused and still counted.
    EXPECT_EQ(krnAlloc((1ull << 62) + 1, 4, __LINE__, kTagA), nullptr);
    EXPECT_EQ(krnTestAllocCalls(), 8);
    krnTestReset();
    void* after = krnAlloc(5, 8, __LINE__, kTagA);
    EXPECT_NE(after, nullptr) << "a reset forgets injected failures and the limit";
    // The reset also restarts the call counter, so this is call 1 although blocks from before the
    // reset are still live.
    EXPECT_EQ(krnTestAllocCalls(), 1);
    krnFree(after, __LINE__, kTagA);
    for (void* p : blocks) krnFree(p, __LINE__, kTagA);
    krnFree(before, __LINE__, kTagA);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, RasterRefusalOfKeptBlocks,
                         ::testing::Values(RefusalCase{"nothingArmed", 0, 0, 0, "++++++"},
                                           RefusalCase{"third", 3, 0, 0, "++-+++"},
                                           RefusalCase{"fromFifth", 0, 5, 0, "++++--"},
                                           RefusalCase{"fromFirst", 0, 1, 0, "------"},
                                           RefusalCase{"atAndFrom", 2, 4, 0, "+-+---"},
                                           RefusalCase{"limitBelow", 0, 0, 39, "------"},
                                           RefusalCase{"limitAtSize", 0, 0, 40, "++++++"},
                                           RefusalCase{"limitAboveClassesAndAt", 1, 0, 300, "-+++++"}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(RasterMemory, TagsAreCountedRightWhenThreeAlternateAndForNone) {
    keepSpares(8, 24);
    // Three tags in turn (the last two used are remembered), and no tag.
    const char* const tags[] = {kTagA, kTagB, kTagA, kKernelTag, kTagB, nullptr, kTagA, nullptr};
    // Blocks obtained with a null tag are looked up by the text "(no tag)". Passing null to
    // krnTestLiveBlocks would give the total over all tags instead.
    const char* const names[] = {kTagA, kTagB, kKernelTag, "(no tag)"};
    int64_t base[4];
    // Some of these names may already have live blocks, the kernel's own tag among them, so the
    // checks compare differences from these counts.
    for (int k = 0; k < 4; ++k) base[k] = krnTestLiveBlocks(names[k]);
    std::vector<void*> blocks;
    for (const char* tag : tags) {
        blocks.push_back(krnAlloc(3, 8, __LINE__, tag));
        ASSERT_NE(blocks.back(), nullptr);
    }
    // kTagA is used at positions 0, 2 and 6 of tags, kTagB at 1 and 4, kKernelTag at 3 and no tag
    // at 5 and 7. Update these numbers together with the list.
    const int64_t want[4] = {3, 2, 1, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(krnTestLiveBlocks(names[k]) - base[k], want[k]) << names[k];
    }
    // Two untagged blocks of 3 x 8 bytes. This figure is absolute, so it relies on no untagged
    // bytes being live before the test.
    EXPECT_EQ(krnTestLiveBytes("(no tag)"), 48);
    // Freed under other tags: each is credited to the tag it was obtained with.
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Even positions are freed with no tag and odd ones with kTagA, so many blocks are freed
        // under a tag other than their own. After free number i + 1, size - 1 - i of them remain.
        krnFree(blocks[i], __LINE__, i % 2 ? kTagA : nullptr);
        EXPECT_EQ(krnTestLiveBlocks(nullptr), baseline_ + static_cast<int64_t>(blocks.size() - 1 - i));
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(krnTestLiveBlocks(names[k]), base[k]) << names[k];
    }
}

struct ReportLineCase {
    const char* name;
    // Requests and frees, in order: 'a' obtains the next block (numbered from
    // 1, each at its own line), 'f' followed by a digit frees that block.
    const char* steps;
};

class RasterReportLine : public LeakCheckedTest, public ::testing::WithParamInterface<ReportLineCase> {};

// Runs the script, reads the line number named in the report and checks that it belongs to a block
// still live. Which live block is named is left open when there are several.
TEST_P(RasterReportLine, NamesALiveBlockAndIgnoresAPairOnTop) {
    const ReportLineCase& c = GetParam();
    keepSpares(4, 24);
    const int32_t base = 1000;  // block i is obtained at line base + i
    std::vector<void*> blocks(1, nullptr);
    for (const char* s = c.steps; *s; ++s) {
        if (*s == 'a') {
            blocks.push_back(krnAlloc(1, 24, base + static_cast<int32_t>(blocks.size()), kTagA));
            ASSERT_NE(blocks.back(), nullptr);
        } else if (*s == 'f') {
            // Steps on to the digit, which the loop's own increment then passes. Only one digit is
            // read, so a script can free blocks 1 to 9.
            const int i = *++s - '0';
            krnFree(blocks[i], __LINE__, kTagA);
            blocks[i] = nullptr;
        }
    }
    const std::string report = naptest::liveReport();
    const size_t at = report.find(std::string(kTagA) + ": ");
    ASSERT_NE(at, std::string::npos) << report;
    const size_t open = report.find("(line ", at);
    ASSERT_NE(open, std::string::npos) << report;
    // "(line " is six characters long and stoul stops at the closing bracket. A line below base
    // would wrap to a huge unsigned value, which the bound on the next line rejects before it is
    // used as an index.
    const size_t named = std::stoul(report.substr(open + 6)) - base;
    ASSERT_LT(named, blocks.size()) << report;
    EXPECT_NE(blocks[named], nullptr) << "the line of a freed block: " << report;
    // A block obtained and freed on top of these, as a failed run would,
    // leaves the report as it was.
    for (int32_t line : {2000, 2001}) {
        void* p = krnAlloc(1, 24, line, kTagA);
        ASSERT_NE(p, nullptr);
        krnFree(p, __LINE__, kTagA);
        EXPECT_EQ(naptest::liveReport(), report);
    }
    for (void* p : blocks)
        if (p) krnFree(p, __LINE__, kTagA);
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterReportLine,
                         ::testing::Values(ReportLineCase{"one", "a"}, ReportLineCase{"two", "aa"},
                                           ReportLineCase{"theFirstFreed", "aaf1"},
                                           ReportLineCase{"theFirstOfThreeFreed", "aaaf1"},
                                           ReportLineCase{"theLastFreed", "aaf2"},
                                           ReportLineCase{"aNewRunAfterNoneWasLive", "af1aa"},
                                           ReportLineCase{"theFirstFreedThenMore", "aaf1aaf2"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResizeCase {
    uint64_t from;
    uint64_t to;
};

// Each case allocates under kTagA, reallocates under kTagB, frees, and then requests the target
// size again. This checks contents, the move of the count between tags, and that the freed block
// is still usable.
TEST_F(RasterMemory, ReallocWithinAndAcrossSizeClassesKeepsContentsAndCounts) {
    // Within a class, out of one into another, from small to large and back,
    // and from large into a class (then freed and served again).
    const ResizeCase cases[] = {{16, 8}, {16, 100}, {100, 300}, {300, 50}, {5000, 20}, {40, 40}, {1, 256}};
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        unsigned char* p = static_cast<unsigned char*>(krnAlloc(1, c.from, __LINE__, kTagA));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 13 + 1);
        p = static_cast<unsigned char*>(krnRealloc(p, c.to, __LINE__, kTagB));
        ASSERT_NE(p, nullptr);
        // Only the shorter of the two sizes can survive: 5000 to 20 keeps 20 bytes, and 1 to 256
        // keeps a single byte.
        const uint64_t kept = c.from < c.to ? c.from : c.to;
        for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 13 + 1)) << i;
        // Writes every byte of the new size, so a block that was recounted but not really enlarged
        // would be overrun here, where a memory checker can catch it.
        std::memset(p, 0x3C, c.to);
        EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
        EXPECT_EQ(krnTestLiveBytes(kTagB), static_cast<int64_t>(c.to));
        krnFree(p, __LINE__, kTagB);
        // Asks for the size just freed, so a kept block may serve it. Filling it in full checks
        // that the resized block was put back with its true capacity.
        void* next = krnAlloc(1, c.to, __LINE__, kTagA);
        ASSERT_NE(next, nullptr);
        std::memset(next, 0x5A, c.to);
        EXPECT_EQ(krnTestLiveBytes(kTagA), static_cast<int64_t>(c.to));
        krnFree(next, __LINE__, kTagA);
        EXPECT_EQ(krnTestLiveBlocks(nullptr), baseline_);
    }
}

TEST(RasterMemoryDeath, FreeingAFreedSmallBlockAgainAborts) {
    // Under AddressSanitizer its own report comes first.
    EXPECT_DEATH(
        {
            void* p = krnAlloc(2, 24, __LINE__, kTagA);
            krnFree(p, __LINE__, kTagA);
            krnFree(p, __LINE__, kTagA);
        },
        "not a live block|use-after-free");
    // Reallocating a freed block has to be caught just as freeing it twice is. The statement runs
    // in a child process, so the counts of the test process are not touched.
    EXPECT_DEATH(
        {
            void* p = krnAlloc(1, 40, __LINE__, kTagA);
            krnFree(p, __LINE__, kTagA);
            krnRealloc(p, 48, __LINE__, kTagA);
        },
        "not a live block|use-after-free");
}

TEST_F(RasterMemory, SmallBlocksFreedOnAnotherThreadStayUsable) {
    // Each thread frees the other's block, then obtains and fills blocks of
    // that class again, so that any block kept by one thread serves it.
    unsigned char* mine = static_cast<unsigned char*>(krnAlloc(1, 72, __LINE__, kTagA));
    ASSERT_NE(mine, nullptr);
    std::memset(mine, 1, 72);
    unsigned char* theirs = nullptr;
    bool ok = false;
    // The block is obtained on a thread that has ended before it is used. It must outlive that
    // thread, whose exit may release freed blocks but not live ones.
    std::thread maker([&] { theirs = static_cast<unsigned char*>(krnAlloc(1, 72, __LINE__, kTagA)); });
    maker.join();
    ASSERT_NE(theirs, nullptr);
    std::memset(theirs, 2, 72);
    // Frees a block obtained on the main thread, then obtains and fills blocks of that size with
    // 3, a hundred times. If the block in theirs were handed out by mistake, its bytes would no
    // longer be 2.
    std::thread other([&] {
        krnFree(mine, __LINE__, kTagA);
        bool filled = true;
        for (int i = 0; i < 100; ++i) {
            unsigned char* p = static_cast<unsigned char*>(krnAlloc(1, 72, __LINE__, kTagB));
            if (!p) {
                filled = false;
                break;
            }
            std::memset(p, 3, 72);
            krnFree(p, __LINE__, kTagB);
        }
        // Kept blocks are left behind here: the thread's exit gives them back.
        ok = filled && krnTestLiveBlocks(kTagB) == 0;
    });
    other.join();
    EXPECT_TRUE(ok);
    for (int i = 0; i < 72; ++i) ASSERT_EQ(theirs[i], 2) << "a block of another thread was served";
    krnFree(theirs, __LINE__, kTagA);
    // Zero on this thread although the block it obtained was freed on another, and the one it
    // freed had been obtained on a third.
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
}

// Whether the page holding p is mapped in this process.
bool pageMapped(const void* p) {
    // mincore wants an address at the start of a page. The mask clears the offset within the page,
    // the low 12 bits for pages of 4096 bytes.
    const uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
    unsigned char resident = 0;
    // Success means the page is mapped, whether or not it is in memory, so the value in resident
    // is not used. It shows only that something is mapped at that address, not that the old block
    // is.
    if (mincore(reinterpret_cast<void*>(page), 1, &resident) == 0) return true;
    // ENOMEM is how mincore reports an unmapped range. Any other error would mean the question was
    // asked wrongly, and is recorded as a test failure.
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

struct LargeReuseCase {
    uint64_t first;   // bytes of the block obtained and freed
    uint64_t second;  // bytes of the next request
    uint64_t grown;   // then reallocated to this
    // False where the next request is larger than the freed block, as with 1 MiB then 2 MiB, and
    // also where it is far smaller, as with 16 MiB then 300 KiB. 3 MiB then 300 KiB is still
    // served.
    bool served;      // whether the freed block's memory serves the second request
};

TEST_F(RasterMemory, AFreedLargeBlockOfThisThreadServesTheNextOneItFits) {
    const uint64_t KiB = 1024, MiB = 1024 * KiB;
    const LargeReuseCase cases[] = {
        {300 * KiB, 300 * KiB, 400 * KiB, true}, {1 * MiB, 600 * KiB, 1 * MiB, true},
        {3 * MiB, 300 * KiB, 3 * MiB, true},     {5 * MiB, 5 * MiB, 6 * MiB, true},
        {1 * MiB, 2 * MiB, 2 * MiB, false},      {16 * MiB, 300 * KiB, 400 * KiB, false},
    };
    // Each on a thread of its own, which keeps nothing from an earlier case.
    for (const LargeReuseCase& c : cases) {
        // Joined at the end of each pass, so the reference to c stays valid. The trace is set
        // inside the thread because GoogleTest keeps traces per thread, and a failed ASSERT only
        // leaves this lambda.
        std::thread([&c] {
            SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
            unsigned char* first = static_cast<unsigned char*>(krnAlloc(1, c.first, __LINE__, kTagA));
            ASSERT_NE(first, nullptr);
            std::memset(first, 0x11, c.first);
            krnFree(first, __LINE__, kTagA);
            unsigned char* next = static_cast<unsigned char*>(krnAlloc(1, c.second, __LINE__, kTagB));
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 16, 0u);
            if (kKeepsSpares) {
                EXPECT_EQ(next == first, c.served);
            }
            EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
            EXPECT_EQ(krnTestLiveBytes(kTagB), static_cast<int64_t>(c.second)) << "the bytes asked for";
            // A new thread's peak starts at zero, and the first block is freed before the second
            // is requested. The peak is therefore the larger of the two and not their sum: 1 MiB
            // for 1 MiB then 600 KiB.
            EXPECT_EQ(krnTestPeakBytes(), static_cast<int64_t>(c.first > c.second ? c.first : c.second));
            std::memset(next, 0x22, c.second);
            unsigned char* grown = static_cast<unsigned char*>(krnRealloc(next, c.grown, __LINE__, kTagB));
            ASSERT_NE(grown, nullptr);
            // Samples the contents instead of reading each byte. A step just under 4096 touches
            // every 4096-byte page, at an offset that shifts from page to page.
            for (uint64_t i = 0; i < c.second; i += 4093) ASSERT_EQ(grown[i], 0x22) << i;
            // Growing in place is required only if the new size still fits the block freed first.
            // That holds for 1 MiB and 3 MiB; the cases growing to 400 KiB and 6 MiB check
            // contents and counts only.
            if (kKeepsSpares && c.served && c.grown <= c.first) {
                EXPECT_EQ(grown, next) << "grown within the mapping it was served from";
            }
            std::memset(grown, 0x33, c.grown);
            EXPECT_EQ(krnTestLiveBytes(kTagB), static_cast<int64_t>(c.grown));
            krnFree(grown, __LINE__, kTagB);
            // Compared with 0 and not baseline_, because this thread started without any blocks.
            EXPECT_EQ(krnTestLiveBlocks(nullptr), 0);
        }).join();
    }
}

// A store that starts small and grows a step at a time, as a document's do,
// moves into the room a freed large block left once it outgrows its own
// mapping, with its contents, and then grows there in place.
TEST_F(RasterMemory, AGrowingBlockMovesIntoAKeptMappingWithItsContents) {
    if (!kKeepsSpares) GTEST_SKIP() << "every block is its own malloc block";
    const uint64_t KiB = 1024, MiB = 1024 * KiB;
    // A fresh thread has no kept mappings, so the 16 MiB block freed below is the only one that
    // can take in the growing store.
    std::thread([&] {
        unsigned char* big = static_cast<unsigned char*>(krnAlloc(1, 16 * MiB, __LINE__, kTagA));
        ASSERT_NE(big, nullptr);
        std::memset(big, 0x11, 16 * MiB);
        krnFree(big, __LINE__, kTagA);
        // Too small to be served by the 16 MiB left: mapped on its own.
        unsigned char* store = static_cast<unsigned char*>(krnAlloc(1, 300 * KiB, __LINE__, kTagB));
        ASSERT_NE(store, nullptr);
        ASSERT_NE(store, big);
        // Byte values that vary along the block reveal data copied from or to the wrong offset,
        // which a constant fill would hide.
        for (uint64_t i = 0; i < 300 * KiB; ++i) store[i] = static_cast<unsigned char>(i * 7 + 3);
        unsigned char* moved = static_cast<unsigned char*>(krnRealloc(store, 3 * MiB, __LINE__, kTagB));
        ASSERT_NE(moved, nullptr);
        // The old block could not hold 3 MiB, and the 16 MiB mapping freed earlier can. 300 KiB
        // was too small a request for that mapping, but 3 MiB is enough to use it.
        EXPECT_EQ(moved, big) << "moved into the kept mapping";
        for (uint64_t i = 0; i < 300 * KiB; ++i) ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7 + 3)) << i;
        // store is no longer a valid block at this point. Only its address is examined; its memory
        // is not read.
        EXPECT_TRUE(pageMapped(store)) << "its own mapping kept in turn";
        EXPECT_EQ(krnTestLiveBlocks(kTagB), 1);
        EXPECT_EQ(krnTestLiveBytes(kTagB), static_cast<int64_t>(3 * MiB));
        std::memset(moved, 0x22, 3 * MiB);
        // 12 MiB still fits the 16 MiB mapping, so the address must not change even though the
        // block was last counted as 3 MiB.
        unsigned char* grown = static_cast<unsigned char*>(krnRealloc(moved, 12 * MiB, __LINE__, kTagB));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(grown, moved) << "grown in place";
        for (uint64_t i = 0; i < 3 * MiB; i += 4093) ASSERT_EQ(grown[i], 0x22) << i;
        std::memset(grown, 0x33, 12 * MiB);
        krnFree(grown, __LINE__, kTagB);
        EXPECT_EQ(krnTestLiveBlocks(nullptr), 0);
    }).join();
}

TEST_F(RasterMemory, FreedLargeBlocksKeptAreBoundedAndGivenBackAtThreadExit) {
    if (!kKeepsSpares) GTEST_SKIP() << "every block is its own malloc block";
    // Five blocks of 20 MiB freed in turn: three fit in what a thread keeps,
    // the others go back at once, and the thread's exit gives back the rest.
    std::vector<unsigned char*> blocks;
    std::vector<bool> mappedAfterFree;
    bool obtained = true;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            // Less than 20 MiB by a page, so that each maps exactly 20 MiB.
            unsigned char* p = static_cast<unsigned char*>(krnAlloc(1, (20u << 20) - 4096, __LINE__, kTagA));
            obtained = obtained && p;
            if (!p) return;
            // Touches the first page only, which is the one pageMapped asks about later. The rest
            // of the 20 MiB need not be written.
            std::memset(p, 0x44, 4096);
            blocks.push_back(p);
        }
        for (unsigned char* p : blocks) krnFree(p, __LINE__, kTagA);
        // Asked after all five frees but while the worker is still running, so the answers show
        // what the thread keeps and not what its exit does.
        for (unsigned char* p : blocks) mappedAfterFree.push_back(pageMapped(p));
        obtained = obtained && krnTestLiveBlocks(kTagA) == 0;
    });
    worker.join();
    ASSERT_TRUE(obtained);
    // The blocks are freed in the order obtained. The first three stay mapped, 60 MiB together,
    // and the fourth and fifth are unmapped when freed. Blocks kept earlier are not pushed out by
    // later ones.
    EXPECT_EQ(mappedAfterFree, (std::vector<bool>{true, true, true, false, false}));
    // Only the addresses are used here, since the worker has freed every block.
    for (unsigned char* p : blocks) EXPECT_FALSE(pageMapped(p)) << "kept after the thread's exit";
}

// ---- Files -------------------------------------------------------------------

class RasterFiles : public LeakCheckedTest {};

// Views the string's own storage without copying, so the pointer is valid only while that string
// lives. A temporary is fine as a direct argument, because it lasts until the call's full
// expression ends.
const uint16_t* wide(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

TEST_F(RasterFiles, OpensUtf16NamesIncludingNonAscii) {
    naptest::TempDir dir;
    // Latin-1, CJK and a character outside the basic plane (a surrogate pair).
    const std::vector<std::string> names = {"plain.nap", "caf\xC3\xA9.nap", "\xE7\x94\xBB.nap",
                                            "\xF0\x9F\x8E\xA8 art.nap"};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::filesystem::path path = dir.path() / names[i];
        const std::string content = "content " + std::to_string(i);
        std::ofstream(path, std::ios::binary) << content;
        const std::u16string name = naptest::u16(path.string());
        KrnFile f = krnOpenFile(wide(name), KRN_OPEN_BINARY, KRN_OPEN_READ);
        ASSERT_NE(f, KRN_INVALID_FILE) << names[i];
        char buf[64] = {};
        // The buffer is larger than the content, so the call returns the bytes actually read, 9
        // for "content 0". The zeros left in buf end the string compared on the next line.
        EXPECT_EQ(krnReadFile(f, buf, sizeof buf), content.size()) << names[i];
        EXPECT_EQ(std::string(buf), content);
        EXPECT_EQ(krnCloseFile(f), STATUS_SUCCESS);
    }
    // The surrogate pair must be decoded, not each half on its own.
    std::u16string pair = naptest::u16((dir.path() / names[3]).string());
    // Confirms that the name handed over really contained a pair. U+1F3A8 becomes D83C DFA8 in
    // UTF-16; without this the loop could pass without testing surrogates.
    EXPECT_NE(pair.find(u'\xD83C'), std::u16string::npos);
}

TEST_F(RasterFiles, MissingFilesAndDirectoriesGiveTheInvalidHandle) {
    naptest::TempDir dir;
    EXPECT_EQ(krnOpenFile(wide(naptest::u16((dir.path() / "absent.nap").string())), KRN_OPEN_BINARY, KRN_OPEN_READ),
              KRN_INVALID_FILE);
    // A directory exists and has a valid name, yet must be refused as a file would be if it were
    // absent.
    EXPECT_EQ(krnOpenFile(wide(naptest::u16(dir.path().string())), KRN_OPEN_BINARY, KRN_OPEN_READ), KRN_INVALID_FILE);
    EXPECT_EQ(krnOpenFile(nullptr, KRN_OPEN_BINARY, KRN_OPEN_READ), KRN_INVALID_FILE);
    char buf[4];
    // The invalid handle is accepted by the other calls and answered with each one's failure
    // value: -1 from a seek, 0 bytes from a read and an error status from a close.
    EXPECT_EQ(krnSeekFile(KRN_INVALID_FILE, 0, KRN_SEEK_END), -1);
    EXPECT_EQ(krnReadFile(KRN_INVALID_FILE, buf, sizeof buf), 0u);
    EXPECT_EQ(krnCloseFile(KRN_INVALID_FILE), STATUS_FILE_ERROR);
}

TEST_F(RasterFiles, OpeningWithoutMemoryGivesTheInvalidHandle) {
    const char data[] = "x";
    // Opening a memory file needs a block, and that first request is refused. The handle is
    // invalid, so there is nothing to close and the leak check must still pass.
    krnTestFailAllocAt(1);
    EXPECT_EQ(krnOpenMemoryFile(data, 1), KRN_INVALID_FILE);
}

// Seek and read steps run the same on a disk file and a memory file.
class RasterFileKinds : public LeakCheckedTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RasterFileKinds, SeeksAndReadsLikeAFile) {
    const std::string content = "0123456789";
    naptest::Bytes bytes(content.begin(), content.end());
    // Declared outside the branch so that the temporary file lasts until the handle is closed. It
    // stays empty for the memory kind.
    std::unique_ptr<naptest::TempFile> file;
    KrnFile f;
    if (GetParam()) {
        f = krnOpenMemoryFile(content.data(), content.size());
    } else {
        file = std::make_unique<naptest::TempFile>(bytes);
        f = krnOpenFile(wide(file->wideName()), KRN_OPEN_BINARY, KRN_OPEN_READ);
    }
    ASSERT_NE(f, KRN_INVALID_FILE);
    EXPECT_EQ(krnTestLiveBlocks(kKernelTag), 1) << "an open file is a live block";
    struct Step {
        int64_t offset;
        int32_t origin;
        int64_t position;  // expected result of the seek
        uint32_t read;     // bytes asked for
        std::string got;
    };
    // The steps share one position and depend on their order. Reading 4 bytes from 3 leaves it at
    // 7, so -2 from there gives 5. A refused seek leaves it alone: after -1 from the start it is
    // still 10, and the read gets nothing. Origin 9 is not one of the known ones and is refused.
    const Step steps[] = {
        // clang-format off
        {0, KRN_SEEK_END, 10, 0, ""},   {3, KRN_SEEK_SET, 3, 4, "3456"}, {-2, KRN_SEEK_CUR, 5, 2, "56"},
        {-3, KRN_SEEK_END, 7, 50, "789"}, {0, KRN_SEEK_CUR, 10, 5, ""},   {-1, KRN_SEEK_SET, -1, 1, ""},
        {0, 9, -1, 0, ""},
        // clang-format on
    };
    for (const Step& s : steps) {
        EXPECT_EQ(krnSeekFile(f, s.offset, s.origin), s.position) << s.offset << "/" << s.origin;
        // Steps with 0 check the seek alone.
        if (s.read) {
            char buf[64] = {};
            EXPECT_EQ(krnReadFile(f, buf, s.read), s.got.size());
            EXPECT_EQ(std::string(buf), s.got);
        }
    }
    EXPECT_EQ(krnCloseFile(f), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RasterFileKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "memory" : "disk"; });

// ---- Bitmaps -----------------------------------------------------------------

class RasterBitmaps : public LeakCheckedTest {};

TEST_F(RasterBitmaps, InitWritesTheKernelFieldsAndLeavesTheHostsAlone) {
    struct Case {
        int32_t width, bpp;
        uint32_t stride;
    };
    // Rows are padded to a multiple of 4 bytes. 33 pixels of 1 bit need 5 bytes and take 8; 7 of
    // 16 bits need 14 and take 16; 3 of 24 bits need 9 and take 12.
    const Case cases[] = {{1, 1, 4}, {33, 1, 8}, {5, 4, 4}, {9, 4, 8}, {5, 8, 8}, {7, 16, 16}, {3, 24, 12}, {2, 32, 8}};
    for (const Case& c : cases) {
        // Filled with AB, so a 32-bit field that the call does not write still reads ABABABAB. The
        // last three checks in the loop use this for the fields that belong to the host.
        Record bmp = newRecord(0xAB);
        ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, c.width, 6, c.bpp), STATUS_SUCCESS);
        EXPECT_EQ(rdU32(bmp.data(), BITMAP_SIZE), 272u);
        EXPECT_EQ(rdPtr(bmp.data(), BITMAP_PIXELS), nullptr);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_WIDTH), c.width);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_ROWS), 6);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_BPP), c.bpp);
        EXPECT_EQ(rdU32(bmp.data(), BITMAP_STRIDE), c.stride) << c.width << "x" << c.bpp;
        EXPECT_EQ(rdU64(bmp.data(), BITMAP_DATA_SIZE), 6ull * c.stride);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_PALETTE_COUNT), 0);
        EXPECT_EQ(rdPtr(bmp.data(), BITMAP_PALETTE), nullptr);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_ACCESS), 0);
        EXPECT_EQ(rdU32(bmp.data(), BITMAP_HOST_VALUE), 0xABABABABu);
        EXPECT_EQ(rdU32(bmp.data(), BITMAP_XRES), 0xABABABABu);
        EXPECT_EQ(rdU32(bmp.data(), BITMAP_YRES), 0xABABABABu);
    }
    Record small = newRecord(0xCD);
    EXPECT_EQ(krnInitBitmap(small.data(), BITMAP_HANDLE_SIZE - 1, 4, 4, 24), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(small, newRecord(0xCD)) << "a short record is not written";
}

TEST_F(RasterBitmaps, BadSizesAndDepthsAreRecordedAndAllocationRefusesThem) {
    struct Case {
        int32_t width, height, bpp;
        int32_t init, alloc;
    };
    // 100000 x 100000 at 24 bits is 300000 x 100000 = 30000000000 bytes, far over the default
    // limit. The largest sizes at 32 bits need 2^64 - 2^34 + 4 bytes, with a stride beyond 32
    // bits. Initialising accepts both; the refusal comes with the allocation.
    const Case cases[] = {
        {0, 4, 24, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {4, 0, 24, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {-1, 4, 24, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {4, -1, 8, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {4, 4, 7, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {4, 4, 0, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {100000, 100000, 24, STATUS_SUCCESS, STATUS_NO_MEMORY},
        {0x7FFFFFFF, 0x7FFFFFFF, 32, STATUS_SUCCESS, STATUS_NO_MEMORY},
    };
    for (const Case& c : cases) {
        Record bmp = newRecord();
        EXPECT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, c.width, c.height, c.bpp), c.init);
        // The fields are written even when the call reports bad values, so a host that ignores the
        // status still holds a record with them in it. krnAllocBitmap therefore has to check them
        // again.
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_WIDTH), c.width);
        EXPECT_EQ(rdI32(bmp.data(), BITMAP_BPP), c.bpp);
        const Record before = bmp;
        EXPECT_EQ(krnAllocBitmap(bmp.data(), 1), c.alloc) << c.width << "x" << c.height << "x" << c.bpp;
        EXPECT_EQ(bmp, before) << "a refused allocation leaves the record as it was";
    }
    Record never = newRecord();
    EXPECT_EQ(krnAllocBitmap(never.data(), 1), STATUS_INVALID_PARAMETER) << "not initialised";
}

TEST_F(RasterBitmaps, AllocatesZeroFilledCountedStorageAndFreesTwiceSafely) {
    Record bmp = newRecord();
    ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 5, 3, 24), STATUS_SUCCESS);
    ASSERT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
    const unsigned char* pixels = static_cast<const unsigned char*>(rdPtr(bmp.data(), BITMAP_PIXELS));
    ASSERT_NE(pixels, nullptr);
    // 5 pixels of 24 bits need 15 bytes, padded to 16, times 3 rows.
    EXPECT_EQ(krnTestLiveBytes(kKernelTag), 48);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(pixels[i], 0);
    EXPECT_EQ(krnFreeBitmap(bmp.data()), STATUS_SUCCESS);
    // The free clears the pointer in the record, and that is what lets the second free find
    // nothing to release.
    EXPECT_EQ(rdPtr(bmp.data(), BITMAP_PIXELS), nullptr);
    EXPECT_EQ(krnFreeBitmap(bmp.data()), STATUS_SUCCESS);
    EXPECT_EQ(krnTestLiveBlocks(kKernelTag), 0);
}

TEST_F(RasterBitmaps, FillsEveryPixelAtEachDepth) {
    const uint32_t colour = 0x30C0F8;  // red F8, green C0, blue 30
    struct Case {
        int32_t bpp;
        uint32_t value;
        std::vector<unsigned char> pixel;  // bytes of one pixel, or of one byte for <= 8 bits
    };
    // Above 8 bits the value is a colour with red in its low byte, stored blue first. At 8 bits
    // and below it is the pixel value itself, repeated through the byte: 9 at 4 bits fills both
    // halves as 99, and 1 at 1 bit gives FF.
    const Case cases[] = {
        {32, colour, {0x30, 0xC0, 0xF8, 0x00}},
        {24, colour, {0x30, 0xC0, 0xF8}},
        // 5-5-5: red 31, green 24, blue 6 -> 0x7F06
        {16, colour, {0x06, 0x7F}},
        {8, 0x8D, {0x8D}},
        {4, 0x9, {0x99}},
        {1, 1, {0xFF}},
    };
    for (const Case& c : cases) {
        Record bmp = newRecord();
        // Eight pixels fill whole bytes at every depth tested, so no row ends within a byte.
        const int32_t width = 8, rows = 3;
        ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, width, rows, c.bpp), STATUS_SUCCESS);
        ASSERT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
        ASSERT_EQ(krnFillBitmap(bmp.data(), c.value), STATUS_SUCCESS);
        const unsigned char* pixels = static_cast<const unsigned char*>(rdPtr(bmp.data(), BITMAP_PIXELS));
        const uint32_t stride = rdU32(bmp.data(), BITMAP_STRIDE);
        const size_t unit = c.pixel.size();
        // Only bytes that hold pixels are compared. At 1 bit that is 1 byte of a 4-byte row; what
        // a fill does to the padding is left open.
        const size_t used = static_cast<size_t>(width) * c.bpp / 8;
        for (int32_t y = 0; y < rows; ++y)
            for (size_t i = 0; i < used; ++i)
                ASSERT_EQ(pixels[y * stride + i], c.pixel[i % unit]) << c.bpp << " bpp, row " << y << " byte " << i;
        krnFreeBitmap(bmp.data());
    }
}

TEST_F(RasterBitmaps, RowIndexZeroIsTheStartOfStorageAndRowsAreBounded) {
    Record bmp = newRecord();
    ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 3, 4, 24), STATUS_SUCCESS);  // stride 12
    std::vector<unsigned char> buf(16, 0xEE);
    EXPECT_EQ(krnGetBitmapRow(bmp.data(), buf.data(), 0, 12), STATUS_INVALID_PARAMETER) << "no pixels yet";
    ASSERT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
    unsigned char* pixels = static_cast<unsigned char*>(rdPtr(bmp.data(), BITMAP_PIXELS));
    // Numbering the bytes from 0 to 47 makes each one tell its place: byte i of row r holds r x 12
    // + i.
    for (int i = 0; i < 48; ++i) pixels[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(krnAccessBitmap(bmp.data()), STATUS_SUCCESS);
    EXPECT_EQ(krnAccessBitmap(bmp.data()), STATUS_SUCCESS);
    EXPECT_EQ(rdI32(bmp.data(), BITMAP_ACCESS), 2);
    for (int32_t row = 0; row < 4; ++row) {
        std::fill(buf.begin(), buf.end(), 0xEE);
        // Asks for 16 bytes from a 12-byte row. The copy has to stop at the row's end, so buf[12]
        // keeps its EE and does not get the next row's first byte.
        ASSERT_EQ(krnGetBitmapRow(bmp.data(), buf.data(), row, 16), STATUS_SUCCESS);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], row * 12 + i);
        EXPECT_EQ(buf[12], 0xEE) << "at most one row is copied";
    }
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(krnGetBitmapRow(bmp.data(), buf.data(), 3, 5), STATUS_SUCCESS);
    // Byte 4 of row 3 is 3 x 12 + 4 = 40. A request shorter than the row copies just that many
    // bytes.
    EXPECT_EQ(buf[4], 40);
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(krnGetBitmapRow(bmp.data(), buf.data(), 4, 12), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(krnGetBitmapRow(bmp.data(), buf.data(), -1, 12), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(krnReleaseBitmap(bmp.data()), STATUS_SUCCESS);
    EXPECT_EQ(krnReleaseBitmap(bmp.data()), STATUS_SUCCESS);
    // Accesses are counted, and two were made above. The surplus release is refused and must not
    // take the count below zero.
    EXPECT_EQ(krnReleaseBitmap(bmp.data()), STATUS_INVALID_PARAMETER) << "more releases than accesses";
    EXPECT_EQ(rdI32(bmp.data(), BITMAP_ACCESS), 0);
    krnFreeBitmap(bmp.data());
}

TEST_F(RasterBitmaps, PalettesAreCopiedNotShared) {
    Record bmp = newRecord();
    ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 4, 4, 24), STATUS_SUCCESS);
    ASSERT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
    std::vector<unsigned char> entries(3 * 4);
    // The bytes run from 10 to 21, so each later check can tell which entry and byte it reads.
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<unsigned char>(10 + i);

    // Field 52 says how many entries the value points at; 0 changes nothing.
    wrI32(bmp.data(), BITMAP_PALETTE_COUNT, 3);
    EXPECT_EQ(krnSetBitmapPalette(bmp.data(), 0), STATUS_SUCCESS);
    EXPECT_EQ(rdPtr(bmp.data(), BITMAP_PALETTE), nullptr);
    EXPECT_EQ(rdI32(bmp.data(), BITMAP_PALETTE_COUNT), 3);
    EXPECT_EQ(krnSetBitmapPalette(bmp.data(), reinterpret_cast<uintptr_t>(entries.data())), STATUS_SUCCESS);
    const unsigned char* own = static_cast<const unsigned char*>(rdPtr(bmp.data(), BITMAP_PALETTE));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, entries.data());
    // Changing the caller's array afterwards must not reach the bitmap's copy.
    entries[0] = 0;
    EXPECT_EQ(own[0], 10);
    EXPECT_EQ(own[11], 21);

    void* object = krnCreateBitmapPalette(bmp.data());
    ASSERT_NE(object, nullptr);
    Record other = newRecord();
    ASSERT_EQ(krnInitBitmap(other.data(), BITMAP_HANDLE_SIZE, 4, 4, 8), STATUS_SUCCESS);
    ASSERT_EQ(krnCopyPalette(other.data(), own, 3), STATUS_SUCCESS);
    EXPECT_EQ(rdI32(other.data(), BITMAP_PALETTE_COUNT), 3);
    EXPECT_EQ(std::memcmp(rdPtr(other.data(), BITMAP_PALETTE), own, 12), 0);
    // Its own palette as the source is fine.
    EXPECT_EQ(krnCopyPalette(other.data(), rdPtr(other.data(), BITMAP_PALETTE), 2), STATUS_SUCCESS);
    // Copying from its own palette with a smaller count keeps the first two entries, and byte 7 is
    // still 10 + 7 = 17. The source must be read before the old copy is released.
    EXPECT_EQ(static_cast<const unsigned char*>(rdPtr(other.data(), BITMAP_PALETTE))[7], 17);
    // A count out of range is refused before anything changes, so the two entries from the
    // previous call stay in place.
    for (int32_t bad : {-1, 257}) {
        EXPECT_EQ(krnCopyPalette(other.data(), own, bad), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(rdI32(other.data(), BITMAP_PALETTE_COUNT), 2);
    }
    // A null source with no entries removes the palette and releases its copy.
    EXPECT_EQ(krnCopyPalette(other.data(), nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(rdPtr(other.data(), BITMAP_PALETTE), nullptr);

    void* dc = krnCreateBitmapDC(bmp.data());
    ASSERT_NE(dc, nullptr);
    // SelectPalette returns the palette selected before: null the first time, and the object when
    // null is selected below. RealizePalette returns the number of entries of the current one, or
    // 0 without one.
    EXPECT_EQ(SelectPalette(dc, object, 0), nullptr);
    EXPECT_EQ(RealizePalette(dc), 3u);
    // Takes the palette object out of the context before either is deleted, so the context holds
    // no pointer to a deleted object.
    EXPECT_EQ(SelectPalette(dc, nullptr, 0), object);
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(krnDeleteBitmapDC(dc), STATUS_SUCCESS);
    EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
    // The palette object is released under the caller's tag and line.
    EXPECT_EQ(krnDeletePalette(object, __LINE__, kTagA), STATUS_SUCCESS);
    krnFreeBitmap(other.data());
    krnFreeBitmap(bmp.data());
}

TEST_F(RasterBitmaps, DeviceContextsOnBitmaps) {
    Record bmp = newRecord();
    ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 4, 4, 24), STATUS_SUCCESS);
    // A record that is only initialised has no storage to draw on, so no context is made for it.
    EXPECT_EQ(krnCreateBitmapDC(bmp.data()), nullptr) << "no pixels";
    ASSERT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
    void* dc = krnCreateBitmapDC(bmp.data());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(krnBitmapOfDC(dc), bmp.data());
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(krnDeleteBitmapDC(dc), STATUS_SUCCESS);
    krnTestFailAllocAt(1);
    EXPECT_EQ(krnCreateBitmapDC(bmp.data()), nullptr) << "out of memory";
    // The function returns a pointer, so a forced status shows up as null and the number itself is
    // not visible to the caller. The countdown of 1 means the very next call.
    krnTestForceResult("krnCreateBitmapDC", STATUS_NO_MEMORY, 1);
    EXPECT_EQ(krnCreateBitmapDC(bmp.data()), nullptr) << "forced";
    dc = krnCreateBitmapDC(bmp.data());
    EXPECT_NE(dc, nullptr) << "a forced result is spent after one call";
    krnDeleteBitmapDC(dc);
    krnFreeBitmap(bmp.data());
}

TEST_F(RasterBitmaps, SetRectWritesFourValuesAtAnyAlignment) {
    unsigned char raw[20];
    std::memset(raw, 0x77, sizeof raw);
    // The four 32-bit values fill bytes 1 to 16, starting at an odd address. Bytes 0 and 17 are
    // the neighbours that must keep their 77.
    EXPECT_NE(SetRect(raw + 1, -5, 6, 70000, -8), 0);
    EXPECT_EQ(rdI32(raw, 1), -5);
    EXPECT_EQ(rdI32(raw, 5), 6);
    EXPECT_EQ(rdI32(raw, 9), 70000);
    EXPECT_EQ(rdI32(raw, 13), -8);
    EXPECT_EQ(raw[0], 0x77);
    EXPECT_EQ(raw[17], 0x77);
    EXPECT_EQ(SetRect(nullptr, 1, 2, 3, 4), 0);
}

// ---- Screen ------------------------------------------------------------------

class RasterScreen : public LeakCheckedTest {
protected:
    void TearDown() override {
        // The dpi belongs to the thread and outlasts the test, so a value left behind would reach
        // later tests on this thread that expect 96.
        krnTestSetScreenDpi(96);
        LeakCheckedTest::TearDown();
    }
};

TEST_F(RasterScreen, ReportsTheThreadsDpiAndNoneAtZero) {
    for (int32_t dpi : {96, 120, 72}) {
        krnTestSetScreenDpi(dpi);
        void* dc = krnGetScreenDC(0, __LINE__, kTagA);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(krnTestLiveBlocks(kTagA), 1) << "obtained under the caller's tag";
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), dpi);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), dpi);
        // A screen context has no bitmap behind it, unlike one from krnCreateBitmapDC.
        EXPECT_EQ(krnBitmapOfDC(dc), nullptr);
        int32_t otherThread = 0;
        // A new thread sees 96 even while this one is set to 120 or 72. It releases its context
        // itself, so nothing remains counted there.
        std::thread([&] {
            void* d = krnGetScreenDC(0, __LINE__, kTagB);
            otherThread = GetDeviceCaps(d, LOGPIXELSX);
            krnReleaseScreenDC(0, d, __LINE__, kTagB);
        }).join();
        EXPECT_EQ(otherThread, 96) << "the dpi is per thread";
        EXPECT_EQ(krnReleaseScreenDC(0, dc, __LINE__, kTagA), STATUS_SUCCESS);
        EXPECT_EQ(krnTestLiveBlocks(kTagA), 0);
    }
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 0);
    // A dpi of 0 stands for having no screen: no context is made, so none has to be released.
    krnTestSetScreenDpi(0);
    EXPECT_EQ(krnGetScreenDC(0, __LINE__, kTagA), nullptr);
}

// ---- Trace and forced results --------------------------------------------------

class RasterHooks : public LeakCheckedTest {
protected:
    void TearDown() override {
        // The trace may still point at a vector that was local to the test and is gone by now. It
        // is removed before the base class runs, in case a kernel call there is traced.
        krnTestSetTrace(nullptr, nullptr);
        LeakCheckedTest::TearDown();
    }
};

// The user pointer is the one given to krnTestSetTrace, and must be a vector of strings that lives
// as long as the trace is set.
void collect(const char* operation, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(operation); }

TEST_F(RasterHooks, TraceSeesEntryPointsInOrder) {
    std::vector<std::string> seen;
    krnTestSetTrace(collect, &seen);
    Record bmp = newRecord();
    krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 2, 2, 24);
    krnAllocBitmap(bmp.data(), 1);
    const char data[] = "ab";
    KrnFile f = krnOpenMemoryFile(data, 2);
    char buf[2];
    krnReadFile(f, buf, 2);
    krnCloseFile(f);
    krnFreeBitmap(bmp.data());
    krnTrace("custom");
    krnTestSetTrace(nullptr, nullptr);
    krnTrace("after");
    // Each entry point appears once, in call order, and krnTrace called directly uses the same
    // route. Allocator requests made inside these calls are not listed, and neither is "after",
    // sent once the trace was removed.
    const std::vector<std::string> want = {"krnInitBitmap", "krnAllocBitmap", "krnOpenMemoryFile",
                                           "krnReadFile",   "krnCloseFile",   "krnFreeBitmap",
                                           "custom"};
    EXPECT_EQ(seen, want);
}

TEST_F(RasterHooks, ForcedResultsReplaceTheWorkOfTheCountedCall) {
    Record bmp = newRecord();
    krnTestForceResult("krnInitBitmap", -55, 1);
    EXPECT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 2, 2, 24), -55);
    EXPECT_EQ(bmp, newRecord()) << "a forced call does no work";
    ASSERT_EQ(krnInitBitmap(bmp.data(), BITMAP_HANDLE_SIZE, 2, 2, 24), STATUS_SUCCESS);

    // The count of 2 lets one call do its normal work and replaces the result of the second. The
    // third works again, since a forced result is used once.
    krnTestForceResult("krnAllocBitmap", -77, 2);
    EXPECT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);
    krnFreeBitmap(bmp.data());
    // Copied after the free, so the comparison shows that the forced call neither stored a pixel
    // pointer nor changed another field.
    const Record before = bmp;
    EXPECT_EQ(krnAllocBitmap(bmp.data(), 1), -77);
    EXPECT_EQ(bmp, before);
    EXPECT_EQ(krnAllocBitmap(bmp.data(), 1), STATUS_SUCCESS);

    // A pending forced result is forgotten by a reset, and by a countdown of 0.
    krnTestForceResult("krnAllocBitmap", -78, 1);
    krnTestReset();
    int32_t status = 0;
    // krnTestTakeForced returns 1 and stores the status if a forced result is due for that name,
    // and 0 otherwise.
    EXPECT_EQ(krnTestTakeForced("krnAllocBitmap", &status), 0);
    krnTestForceResult("krnConvertBitmap", -79, 1);
    krnTestForceResult("krnConvertBitmap", 0, 0);
    EXPECT_EQ(krnTestTakeForced("krnConvertBitmap", &status), 0);
    // Other names are not affected.
    krnTestForceResult("vecInit", -80, 1);
    // Asking under another name neither returns nor uses up the result waiting for "vecInit",
    // which the next line still collects.
    EXPECT_EQ(krnTestTakeForced("vecPaint", &status), 0);
    EXPECT_EQ(krnTestTakeForced("vecInit", &status), 1);
    EXPECT_EQ(status, -80);
    krnFreeBitmap(bmp.data());
}

}  // namespace
