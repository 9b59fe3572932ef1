// Every allocation failed in turn, over representative streams, through both
// exports and both load modes: each run either fails with a status and
// leaves the host's records as they were, or delivers exactly what the clean
// run delivers; nothing crashes, and no block is left live under any tag.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/nap.h"
#include "harness.h"
#include "rich_streams.h"
#include "sweep.h"

namespace fs = std::filesystem;
using naptest::Bytes;

namespace {

struct Sample {
    std::string name;
    Bytes bytes;
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.name << " (" << s.bytes.size() << " bytes)"; }

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (auto& [name, bytes] : naptest::exampleStreams()) out.push_back({name, bytes});
    out.push_back({"every-command", naptest::everyCommandStream()});
    return out;
}

// A few mid-sized corpus pictures: the largest three up to 3 KB, so that the
// sweeps stay within seconds under the sanitizers.
std::vector<fs::path> corpusSamples() {
    std::vector<fs::path> small = naptest::smallestCorpusFiles(1000);
    small.erase(std::remove_if(small.begin(), small.end(), [](const fs::path& p) { return fs::file_size(p) > 3072; }),
                small.end());
    if (small.size() > 3) small.erase(small.begin(), small.end() - 3);
    return small;
}

enum class Mode { InfoSlot, InfoNoSlot, InfoHostDocument, InfoHostDocumentNoSlot, Raster24, Raster8, Vector };

const char* modeName(Mode m) {
    switch (m) {
    case Mode::InfoSlot: return "info with cache slot";
    case Mode::InfoNoSlot: return "info without cache slot";
    case Mode::InfoHostDocument: return "info into a host document";
    case Mode::InfoHostDocumentNoSlot: return "info into a host document, no slot";
    case Mode::Raster24: return "raster load at 24 bits";
    case Mode::Raster8: return "raster load at 8 bits";
    case Mode::Vector: return "vector load";
    }
    return "?";
}

naptest::SweepRuns sweep(Mode m, const Bytes& stream) {
    switch (m) {
    case Mode::InfoSlot: return naptest::sweepInfoAllocations(stream, {true, false});
    case Mode::InfoNoSlot: return naptest::sweepInfoAllocations(stream, {false, false});
    case Mode::InfoHostDocument: return naptest::sweepInfoAllocations(stream, {true, true});
    case Mode::InfoHostDocumentNoSlot: return naptest::sweepInfoAllocations(stream, {false, true});
    case Mode::Raster24: return naptest::sweepRasterLoadAllocationsAt(stream, 24, 9, 5);
    case Mode::Raster8: return naptest::sweepRasterLoadAllocationsAt(stream, 8, 9, 5);
    case Mode::Vector: return naptest::sweepVectorLoadAllocationsCounted(stream);
    }
    return {};
}

const Mode kModes[] = {Mode::InfoSlot,  Mode::InfoNoSlot, Mode::InfoHostDocument, Mode::InfoHostDocumentNoSlot,
                       Mode::Raster24, Mode::Raster8,    Mode::Vector};

// Each sweep fails every allocation of its clean run in turn and then makes
// one run that no longer reaches its failing allocation. A decode obtains at
// least its state, cursor, text record, stream buffer and the document's
// stores, so a clean run that asked for fewer than five never decoded.
void sweepEveryMode(const Bytes& stream) {
    for (Mode m : kModes) {
        SCOPED_TRACE(modeName(m));
        const naptest::SweepRuns r = sweep(m, stream);
        if (::testing::Test::HasFailure()) return;
        EXPECT_EQ(r.runs, r.cleanAllocations + 1);
        EXPECT_GE(r.cleanAllocations, 5);
    }
}

class AllocSweep : public naptest::LeakCheckedTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(AllocSweep, EveryAllocationFailingInTurnEndsCleanly) { sweepEveryMode(GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(Streams, AllocSweep, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

class AllocSweepCorpus : public naptest::LeakCheckedTest {};

TEST_F(AllocSweepCorpus, MidSizedCorpusPicturesEndCleanly) {
    std::vector<fs::path> files = corpusSamples();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        sweepEveryMode(naptest::readFileBytes(f));
        if (HasFailure()) return;
    }
}

// The every-command stream really does use the colour map and text: a clean
// vector decode yields at least one object of each figure kind.
TEST_F(AllocSweepCorpus, EveryCommandStreamYieldsEachObjectType) {
    naptest::TempFile file(naptest::everyCommandStream());
    std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
    ASSERT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
    naptest::LoadRecords rec(file.wideName());
    wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, handle.data());
    wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    ASSERT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    std::vector<uint32_t> types;
    for (int64_t i = 0; i < vecObjectCount(handle.data()); ++i) {
        VecObjectView v;
        ASSERT_EQ(vecGetObject(handle.data(), i, &v), STATUS_SUCCESS);
        types.push_back(v.type);
    }
    vecFree(handle.data());
    for (uint32_t t : {OBJECT_LINE, OBJECT_RECTANGLE, OBJECT_POLYLINE, OBJECT_POLYGON, OBJECT_CIRCLE, OBJECT_ARC,
                       OBJECT_FILLED_ARC, OBJECT_TEXT})
        EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << "no object of type " << t;
}

}  // namespace
