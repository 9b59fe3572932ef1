// The raster kernel's small-block cache (krn_spare.h) against the plain path
// that keeps nothing (krnTestKeepSpareBlocks(0)): one seeded script of
// allocations, reallocations and frees, with failures injected now and then,
// runs once each way and must give the same results, counts, peaks and
// report, every block keeping what was written into it.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char* const kTags[] = {"test\\spare A", "test\\spare B", "test\\spare C"};

struct Slot {
    unsigned char* block = nullptr;
    uint64_t size = 0;
    unsigned char fill = 0;
};

// What one run saw, step by step.
struct Transcript {
    std::vector<int64_t> steps;  // per step: obtained or not, live blocks and bytes of every tag
    int64_t peak = 0;
    std::string report;
    int64_t damaged = 0;  // blocks whose bytes were not as written
};

uint64_t randomSize(std::mt19937_64& rng) {
    switch (rng() % 16) {
        case 0: return 0;                            // counted as one byte
        case 1: return 257 + rng() % 4000;           // past the classes
        case 2: return (256u << 10) + rng() % 4096;  // a mapped block
        default: return 1 + rng() % 256;             // the size classes
    }
}

bool intact(const Slot& s) {
    for (uint64_t i = 0; i < s.size; ++i)
        if (s.block[i] != static_cast<unsigned char>(s.fill + i)) return false;
    return true;
}

void paint(Slot& s, unsigned char fill) {
    s.fill = fill;
    for (uint64_t i = 0; i < s.size; ++i) s.block[i] = static_cast<unsigned char>(fill + i);
}

Transcript runScript(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Transcript out;
    std::vector<Slot> slots(48);
    krnTestReset();
    for (int step = 0; step < 3000; ++step) {
        Slot& s = slots[rng() % slots.size()];
        const char* tag = kTags[rng() % 3];
        if (rng() % 40 == 0) krnTestFailAllocAt(1 + static_cast<int64_t>(rng() % 3));
        int64_t obtained = -1;
        if (!s.block) {
            const uint64_t size = randomSize(rng);
            s.block = static_cast<unsigned char*>(krnAlloc(1, size, step, tag));
            obtained = s.block != nullptr;
            if (s.block) {
                s.size = size;
                paint(s, static_cast<unsigned char>(rng()));
            }
        } else if (rng() % 3 == 0) {
            // A new size: what fits of the old bytes stays.
            const uint64_t size = randomSize(rng);
            void* moved = krnRealloc(s.block, size, step, tag);
            obtained = moved != nullptr;
            if (moved) {
                s.block = static_cast<unsigned char*>(moved);
                s.size = size < s.size ? size : s.size;
                if (!intact(s)) ++out.damaged;
                s.size = size;
                paint(s, static_cast<unsigned char>(rng()));
            }
        } else {
            if (!intact(s)) ++out.damaged;
            krnFree(s.block, step, tag);
            s = Slot{};
        }
        out.steps.push_back(obtained);
        for (const char* t : kTags) {
            out.steps.push_back(krnTestLiveBlocks(t));
            out.steps.push_back(krnTestLiveBytes(t));
        }
    }
    out.peak = krnTestPeakBytes();
    std::string buf(4096, '\0');
    buf.resize(std::min(krnTestReport(buf.data(), buf.size()), buf.size() - 1));
    out.report = buf;
    for (Slot& s : slots) {
        if (!s.block) continue;
        if (!intact(s)) ++out.damaged;
        krnFree(s.block, 0, "test");
    }
    krnTestReset();
    return out;
}

class RasterSpareBlocks : public naptest::LeakCheckedTest {
protected:
    void TearDown() override {
        krnTestKeepSpareBlocks(1);
        naptest::LeakCheckedTest::TearDown();
    }
};

TEST_F(RasterSpareBlocks, TheCacheBehavesAsThePlainPath) {
    for (uint64_t seed : {7u, 8u, 20261224u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        krnTestKeepSpareBlocks(1);
        const Transcript cached = runScript(seed);
        krnTestKeepSpareBlocks(0);
        const Transcript plain = runScript(seed);
        krnTestKeepSpareBlocks(1);
        EXPECT_EQ(cached.damaged, 0);
        EXPECT_EQ(plain.damaged, 0);
        ASSERT_EQ(cached.steps.size(), plain.steps.size());
        for (size_t i = 0; i < cached.steps.size(); ++i)
            ASSERT_EQ(cached.steps[i], plain.steps[i]) << "step " << i / 7 << ", entry " << i % 7;
        EXPECT_EQ(cached.peak, plain.peak);
        EXPECT_EQ(cached.report, plain.report);
    }
}

}  // namespace
