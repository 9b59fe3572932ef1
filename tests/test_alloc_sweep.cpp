// Every allocation failed in turn, over representative streams, through both
// exports and both load modes: each run either fails with a status and
// leaves the host's records as they were, or delivers exactly what the clean
// run delivers; nothing crashes, and no block is left live under any tag.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "kernel/napfilter.h"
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

const Mode kModes[] = {
    Mode::InfoSlot, Mode::InfoNoSlot, Mode::InfoHostDocument, Mode::InfoHostDocumentNoSlot, Mode::Raster24,
    Mode::Raster8,  Mode::Vector};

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

// Small pictures whose clean run shows what a failed allocation used to
// change while the request still succeeded: SET COLOR clears the colour
// before it obtains its operand buffer (the rectangle came out black), and a
// short logical pel is decoded through a work buffer (the pen kept its
// former width). Every run of every mode delivers the clean picture or fails.
TEST_F(AllocSweep, AFailedAllocationNeverChangesTheDeliveredPicture) {
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t penColor;
        int32_t penWidthX;
    };
    const Case cases[] = {
        {"SET COLOR, then a filled rectangle",
         naptest::StreamBuilder().setColorWhite().cmd(OP_SET_RECT_FILLED, {{2, 2}, {20, 12}}).bytes(), 0xFFFFFFu, 1},
        {"a short logical pel, then a line",
         naptest::StreamBuilder()
             .setColorWhite()
             .raw({OP_DOMAIN, 0x48, 0x58, 0x30})
             .cmd(OP_SET_LINE_ABS, {{0, 0}, {30, 20}})
             .bytes(),
         0xFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        naptest::TempFile file(c.stream);
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
        ASSERT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
        naptest::LoadRecords rec(file.wideName());
        rec.vector(handle.data());
        ASSERT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        const std::vector<naptest::ObjectCopy> clean = naptest::objectsOf(handle.data());
        vecFree(handle.data());
        ASSERT_EQ(clean.size(), 1u);
        EXPECT_EQ(clean[0].view.penColor, c.penColor);
        if (c.penWidthX) {
            EXPECT_EQ(clean[0].view.penWidthX, c.penWidthX);
        } else {
            EXPECT_GT(clean[0].view.penWidthX, 1) << "the logical pel widens the pen";
        }
        sweepEveryMode(c.stream);
    }
}

// Without a screen device context a logical pel would be worked from a
// resolution of 0 and every later pen would be 0 wide: each request fails
// with STATUS_NO_MEMORY and delivers nothing. A DOMAIN without a logical pel
// needs no resolution and still succeeds.
TEST_F(AllocSweep, NoScreenContextFailsARequestThatNeedsTheResolution) {
    const Bytes withPel = naptest::StreamBuilder().domain(3, 1, 8).cmd(OP_SET_LINE_ABS, {{0, 0}, {30, 20}}).bytes();
    const Bytes withoutPel = naptest::StreamBuilder().domain(3, 1).cmd(OP_SET_LINE_ABS, {{0, 0}, {30, 20}}).bytes();
    naptest::TempFile pel(withPel), noPel(withoutPel);
    auto vectorLoad = [](const naptest::TempFile& f, int64_t& objects) {
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
        naptest::LoadRecords rec(f.wideName());
        rec.vector(handle.data());
        const int32_t status = fltLoad(rec.request.data());
        objects = vecObjectCount(handle.data()) + vecLayerCount(handle.data());
        vecFree(handle.data());
        return status;
    };
    krnTestSetScreenDpi(0);
    int64_t objects = -1;
    EXPECT_EQ(vectorLoad(pel, objects), STATUS_NO_MEMORY);
    EXPECT_EQ(objects, 0) << "layers and objects left in the host's document";
    naptest::Delivered rows;
    {
        naptest::LoadRecords rec(pel.wideName());
        EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, 9, 5, 24), STATUS_SUCCESS);
        const std::vector<unsigned char> before = rec.bitmap;
        naptest::RowSink sink{naptest::strideOf(9, 24), &rows};
        rec.raster(naptest::collectRows, &sink, 9, 5);
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_NO_MEMORY);
        EXPECT_TRUE(rows.rows.empty());
        EXPECT_EQ(rec.bitmap, before);
        krnFreeBitmap(rec.bitmap.data());
    }
    EXPECT_EQ(vectorLoad(noPel, objects), STATUS_SUCCESS);
    EXPECT_EQ(objects, 2) << "the layer and the line";
    krnTestSetScreenDpi(96);
    EXPECT_EQ(vectorLoad(pel, objects), STATUS_SUCCESS);
    EXPECT_EQ(objects, 2);
}

class AllocSweepCorpus : public naptest::LeakCheckedTest {};

TEST_F(AllocSweepCorpus, MidSizedCorpusPicturesEndCleanly) {
    std::vector<fs::path> files = corpusSamples();
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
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
    rec.vector(handle.data());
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
