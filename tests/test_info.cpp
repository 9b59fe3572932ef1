// The information query and fltFreeData, through the exports with host records
// laid out at their byte offsets.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Common/nap.h"  // padBounds and the CachedDocument record
#include "harness.h"
#include "kernel/napfilter.h"
#include "sweep.h"

using naptest::Bytes;
using naptest::InfoRecords;
using naptest::KernelTrace;
using naptest::TempFile;

namespace {

// The cast only relabels the 16-bit units for the kernel call. The pointer from c_str() is used
// within this one expression, so the name need not outlive it.
KrnFile openKrn(const TempFile& f) {
    return krnOpenFile(reinterpret_cast<const uint16_t*>(f.wideName().c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ);
}

using naptest::allZero;

// With one corner at the origin, the rectangle spans x 0 to 200 and y 0 to 100. The bounds tests
// rely on these numbers: half a percent of each extent gives margins of 1 and 0.5.
Bytes rectanglePicture() { return naptest::StreamBuilder().cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {200, 100}}).bytes(); }

// A host document of the host's own, initialised and freed by the test.
struct HostDocument {
    // The handle is raw storage of VECTOR_HANDLE_SIZE bytes, zeroed before vecInit sees it. It
    // must not be copied, because each copy's destructor would call vecFree on the same handle
    // contents.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0);
    // EXPECT is used because the fatal ASSERT macros return from the enclosing function, which a
    // constructor does not allow.
    HostDocument() { EXPECT_EQ(vecInit(bytes.data()), STATUS_SUCCESS); }
    ~HostDocument() { vecFree(bytes.data()); }
    unsigned char* data() { return bytes.data(); }
};

class InfoTest : public naptest::LeakCheckedTest {
protected:
    // GoogleTest builds a new fixture for each test, so each one reads its own copy of the
    // picture, which exists until the fixture is destroyed.
    TempFile file{rectanglePicture()};
};

TEST_F(InfoTest, NullRequest) { EXPECT_EQ(fltInfo(nullptr), STATUS_INVALID_PARAMETER); }

struct NullField {
    const char* name;
    size_t offset;
};

class InfoNullRecord : public InfoTest, public ::testing::WithParamInterface<NullField> {};

// The records start out complete and one pointer is then cleared, so the refusal can only come
// from that field. krnTestReset runs after the file is opened, so that the allocation count covers
// fltInfo alone.
TEST_P(InfoNullRecord, RefusedBeforeAnything) {
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    wrPtr(rec.request.data(), GetParam().offset, nullptr);
    krnTestReset();
    EXPECT_EQ(fltInfo(rec.request.data()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(krnTestAllocCalls(), 0);
    EXPECT_TRUE(allZero(rec.fileInfo));
    EXPECT_EQ(rec.cached(), nullptr);
}

// The generator uses the field name as the test suffix, so a failure names the pointer that was
// cleared. GoogleTest needs these suffixes to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Records, InfoNullRecord,
                         ::testing::Values(NullField{"FileName", INFO_FILE_NAME}, NullField{"FileInfo", INFO_FILE_INFO},
                                           NullField{"Resolution", INFO_RESOLUTION}),
                         [](const ::testing::TestParamInfo<NullField>& i) { return std::string(i.param.name); });

struct ExtensionCase {
    const char* name;
    bool accepted;
};

class InfoExtension : public InfoTest, public ::testing::WithParamInterface<ExtensionCase> {};

// The handle refers to the valid picture in every case and only the name in the request changes,
// so the outcome depends on the name alone. A refused name must cost no allocation and leave the
// file info untouched.
TEST_P(InfoExtension, OnlyTheLastDotCounts) {
    InfoRecords rec(naptest::u16(GetParam().name), openKrn(file));
    krnTestReset();
    int32_t status = fltInfo(rec.request.data());
    if (GetParam().accepted) {
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(rdU32(rec.fileInfo.data(), FILE_INFO_FORMAT), (uint32_t)FORMAT_NAPLPS);
    } else {
        EXPECT_EQ(status, STATUS_INVALID_FORMAT);
        EXPECT_EQ(krnTestAllocCalls(), 0);
        EXPECT_TRUE(allZero(rec.fileInfo));
    }
}

// The comparison ignores case and takes everything after the last dot. In "old.nap\picture" that
// is "nap\picture", which does not match, so a dot in a folder name cannot make a file acceptable.
// "napx" and "na" show that neither a longer nor a shorter extension passes.
INSTANTIATE_TEST_SUITE_P(Names, InfoExtension,
                         ::testing::Values(ExtensionCase{"C:\\pics\\picture.NAP", true},
                                           ExtensionCase{"picture.nap", true}, ExtensionCase{"a.b.NaP", true},
                                           ExtensionCase{"picture.nap.bak", false}, ExtensionCase{"picture", false},
                                           ExtensionCase{"old.nap\\picture", false},
                                           ExtensionCase{"old.nap/picture", false},
                                           ExtensionCase{"picture.napx", false}, ExtensionCase{"picture.na", false},
                                           ExtensionCase{"", false}));

// Zero or negative sizes and a zero depth are replaced by 400, 400 and 24. A row is then 400 * 24
// / 8 = 1200 bytes, already a multiple of four, and 400 rows make 480000. Sizing mode 1 keeps the
// fit from changing those sizes.
TEST_F(InfoTest, DefaultsAndConstantFields) {
    InfoRecords rec(file.wideName(), openKrn(file));
    wrI32(rec.request.data(), INFO_WIDTH, 0);
    wrI32(rec.request.data(), INFO_HEIGHT, -5);
    wrI32(rec.request.data(), INFO_BITS_PER_PIXEL, 0);
    wrU32(rec.request.data(), INFO_SIZING_MODE, 1);
    wrI32(rec.resolution.data(), RESOLUTION_X, 300);
    wrI32(rec.resolution.data(), RESOLUTION_Y, 150);
    ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    const unsigned char* fi = rec.fileInfo.data();
    EXPECT_EQ(rdI32(fi, FILE_INFO_WIDTH), 400);
    EXPECT_EQ(rdI32(fi, FILE_INFO_HEIGHT), 400);
    EXPECT_EQ(rdI32(fi, FILE_INFO_BPP), 24);
    EXPECT_EQ(rdU64(fi, FILE_INFO_IMAGE_SIZE), 480000u);
    EXPECT_EQ(rdU32(fi, FILE_INFO_FORMAT), 181u);
    EXPECT_EQ(rdU32(fi, FILE_INFO_ROW_ORDER), 1u);
    EXPECT_EQ(rdU32(fi, FILE_INFO_COLOR_ORDER), 1u);
    EXPECT_EQ(rdU32(fi, FILE_INFO_HAS_VECTOR_BLOCK), 1u);
    EXPECT_EQ(rdU32(fi, FILE_INFO_VECTOR_BLOCK_SIZE), 64u);
    EXPECT_EQ(rdI32(fi, FILE_INFO_VECTOR_LAST), -1);
    EXPECT_EQ(rdI32(fi, FILE_INFO_XRES), 300);
    EXPECT_EQ(rdI32(fi, FILE_INFO_YRES), 150);
    // Nothing outside the listed fields is written.
    std::vector<unsigned char> rest = rec.fileInfo;
    // The known fields are cleared in a copy and the remainder must be zero, which exposes a stray
    // write anywhere else in the record. A field newly written by fltInfo has to be added here or
    // the last check fails.
    for (size_t off : {FILE_INFO_FORMAT, FILE_INFO_WIDTH, FILE_INFO_HEIGHT, FILE_INFO_BPP, FILE_INFO_ROW_ORDER,
                       FILE_INFO_COLOR_ORDER, FILE_INFO_XRES, FILE_INFO_YRES, FILE_INFO_HAS_VECTOR_BLOCK,
                       FILE_INFO_VECTOR_BLOCK_SIZE, FILE_INFO_VECTOR_LAST})
        wrU32(rest.data(), off, 0);
    // The image size is eight bytes wide, so it is cleared apart from the 32-bit fields. The fill
    // after it runs from the start of the minimum corner to the end of the maximum one.
    wrU64(rest.data(), FILE_INFO_IMAGE_SIZE, 0);
    std::fill(rest.begin() + FILE_INFO_MIN_CORNER, rest.begin() + FILE_INFO_MAX_CORNER + VECTOR_POINT_SIZE, 0);
    EXPECT_TRUE(allZero(rest));
}

struct RowCase {
    int32_t bpp, width, height;
    uint64_t imageSize;
};

// Rows are padded to four bytes: 400 pixels at 1 bit take 50 bytes and become 52, and 401 at 8
// bits become 404. The 24-bit case totals 3,600,000,000, more than a signed 32-bit value holds. In
// the last case the bit count wraps to 0xFFFFFFE0, which is 0x1FFFFFFC bytes, and only the
// multiplication by the height is done in 64 bits.
class InfoRowBytes : public InfoTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(InfoRowBytes, ImageSize) {
    const RowCase& c = GetParam();
    InfoRecords rec(file.wideName(), openKrn(file));
    wrI32(rec.request.data(), INFO_WIDTH, c.width);
    wrI32(rec.request.data(), INFO_HEIGHT, c.height);
    wrI32(rec.request.data(), INFO_BITS_PER_PIXEL, c.bpp);
    // Mode 1 skips vecFitSize, so the width and height in the request are the ones that enter the
    // image size.
    wrU32(rec.request.data(), INFO_SIZING_MODE, 1);
    ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(rdU64(rec.fileInfo.data(), FILE_INFO_IMAGE_SIZE), c.imageSize);
    EXPECT_EQ(rdI32(rec.fileInfo.data(), FILE_INFO_BPP), c.bpp);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Depths, InfoRowBytes,
    ::testing::Values(RowCase{1, 400, 400, 52u * 400u}, RowCase{8, 401, 400, 404u * 400u},
                      RowCase{24, 400, 3000000, 1200ull * 3000000ull},           // beyond 32 bits
                      RowCase{32, 0x7FFFFFFF, 400, 0x1FFFFFFCull * 400ull}));    // row bytes wrap in 32 bits
// clang-format on

TEST(PadBounds, WidensByHalfAPercentEachSide) {
    struct Case {
        double minX, minY, maxX, maxY;
        double eMinX, eMinY, eMaxX, eMaxY;
    };
    // The margin is taken per axis from that axis's own extent: 200 gives 1 and 100 gives 0.5. An
    // axis with no extent gets no margin, so a single point stays a point and a flat line widens
    // only along x.
    for (const Case& c : {Case{0, 0, 200, 100, -1, -0.5, 201, 100.5}, Case{5, 7, 5, 7, 5, 7, 5, 7},
                          Case{-100, 50, 100, 50, -101, 50, 101, 50}}) {
        // The nonzero fill makes a write outside x and y visible, even one that stores zero.
        std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0x5A);
        wrF64(doc.data(), VECTOR_MIN_CORNER, c.minX);
        wrF64(doc.data(), VECTOR_MIN_CORNER + 8, c.minY);
        wrF64(doc.data(), VECTOR_MAX_CORNER, c.maxX);
        wrF64(doc.data(), VECTOR_MAX_CORNER + 8, c.maxY);
        std::vector<unsigned char> before = doc;
        padBounds(doc.data());
        EXPECT_DOUBLE_EQ(rdF64(doc.data(), VECTOR_MIN_CORNER), c.eMinX);
        EXPECT_DOUBLE_EQ(rdF64(doc.data(), VECTOR_MIN_CORNER + 8), c.eMinY);
        EXPECT_DOUBLE_EQ(rdF64(doc.data(), VECTOR_MAX_CORNER), c.eMaxX);
        EXPECT_DOUBLE_EQ(rdF64(doc.data(), VECTOR_MAX_CORNER + 8), c.eMaxY);
        // z, the trailing words and everything else stay as they were.
        for (size_t off : {VECTOR_MIN_CORNER, VECTOR_MAX_CORNER}) {
            // The first 16 bytes of a corner are its x and y doubles. Copying the padded values
            // into the old image leaves every other byte to be compared with its original.
            for (size_t i = 0; i < 16; ++i) before[off + i] = doc[off + i];
        }
        EXPECT_EQ(doc, before);
    }
}

// This follows the widening through the whole query: the decoded rectangle of 0 to 200 by 0 to 100
// must arrive in the file info already padded.
TEST_F(InfoTest, ReportsWidenedBoundsOfThePicture) {
    InfoRecords rec(file.wideName(), openKrn(file));
    wrU32(rec.request.data(), INFO_SIZING_MODE, 1);
    ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    const unsigned char* fi = rec.fileInfo.data();
    EXPECT_DOUBLE_EQ(rdF64(fi, FILE_INFO_MIN_CORNER), -1.0);
    EXPECT_DOUBLE_EQ(rdF64(fi, FILE_INFO_MIN_CORNER + 8), -0.5);
    EXPECT_DOUBLE_EQ(rdF64(fi, FILE_INFO_MAX_CORNER), 201.0);
    EXPECT_DOUBLE_EQ(rdF64(fi, FILE_INFO_MAX_CORNER + 8), 100.5);
}

TEST_F(InfoTest, HostDocumentIsNeverInitialisedOrFreed) {
    HostDocument host;
    // A value other than the expected 0x2002 is planted first, so the later check proves that the
    // query stored its own option word in the host's handle.
    wrU64(host.data(), VECTOR_OPTION_WORD, 5);
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    rec.intoDocument(host.data());
    {
        // The trace starts after HostDocument has called vecInit and ends before its destructor
        // calls vecFree, so it records none of the test's own handling of the document.
        KernelTrace trace;
        ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
        auto* cached = static_cast<CachedDocument*>(rec.cached());
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->document, host.data());
        EXPECT_EQ(cached->owned, 0);
        // With owned at 0, fltFreeData must leave the document alone. The layer count read further
        // down shows that its contents are still there after the release.
        EXPECT_EQ(fltFreeData(cached, 0), STATUS_SUCCESS);
        EXPECT_FALSE(trace.has("vecInit"));
        EXPECT_FALSE(trace.has("vecEmpty"));
        EXPECT_FALSE(trace.has("vecFree"));
        EXPECT_TRUE(trace.has("vecAddLayer"));
    }
    // The handle keeps the option word of the decoding run and what was decoded.
    EXPECT_EQ(rdU64(host.data(), VECTOR_OPTION_WORD), 0x2002u);
    EXPECT_EQ(vecLayerCount(host.data()), 1);
    // The corners reported are the document's own, after widening.
    EXPECT_EQ(0,
              memcmp(rec.fileInfo.data() + FILE_INFO_MIN_CORNER, host.data() + VECTOR_MIN_CORNER, VECTOR_POINT_SIZE));
    EXPECT_EQ(0,
              memcmp(rec.fileInfo.data() + FILE_INFO_MAX_CORNER, host.data() + VECTOR_MAX_CORNER, VECTOR_POINT_SIZE));
}

// Failure paths over a host handle: none of them may free it.
TEST_F(InfoTest, HostDocumentSurvivesFailures) {
    for (const char* forced : {"vecUpdateView", "vecFitSize", ""}) {
        SCOPED_TRACE(forced);
        HostDocument host;
        // A named operation is forced to fail on a good file. The remaining pass forces nothing
        // and supplies an invalid handle, so it fails on the file itself and is the only one to
        // return an error.
        KrnFile handle = *forced ? openKrn(file) : KRN_INVALID_FILE;
        InfoRecords rec(file.wideName(), handle);
        rec.useCacheSlot();
        rec.intoDocument(host.data());
        // vecFitSize is only reached outside mode 1, so its failure needs mode 0. The update
        // failure needs mode 1, because a later successful fit would replace its status.
        wrU32(rec.request.data(), INFO_SIZING_MODE, std::string(forced) == "vecFitSize" ? 0 : 1);
        // Being declared after the host document, the trace is destroyed before it, and the
        // destructor's vecFree is not recorded.
        KernelTrace trace;
        if (*forced) krnTestForceResult(forced, -77, 1);
        int32_t status = fltInfo(rec.request.data());
        EXPECT_EQ(status, *forced ? STATUS_SUCCESS : STATUS_FILE_ERROR);
        EXPECT_EQ(rec.cached(), nullptr);
        EXPECT_FALSE(trace.has("vecFree"));
        EXPECT_FALSE(trace.has("vecInit"));
        // The reset clears the kernel's test state, so a forced result cannot carry over into the
        // next pass.
        krnTestReset();
    }
}

TEST_F(InfoTest, OwnDocumentHandedOverAndReleased) {
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    KernelTrace trace;
    // The baseline is taken once the records exist and the file is open, so the difference
    // measured later comes from fltInfo alone.
    const int64_t before = naptest::liveBlocks();
    ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    // This must hold before the next comparison, which would mean nothing if vecInit had never
    // been recorded.
    ASSERT_GE(trace.first("vecInit"), 0);
    EXPECT_GT(trace.first("vecEmpty"), trace.first("vecInit"));
    EXPECT_EQ(trace.count("vecEmpty"), 1);
    auto* cached = static_cast<CachedDocument*>(rec.cached());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->owned, 1);
    ASSERT_NE(cached->document, nullptr);
    EXPECT_EQ(rdU64(cached->document, VECTOR_OPTION_WORD), 0x2002u);
    EXPECT_EQ(vecLayerCount(cached->document), 1);
    // The document and its record outlive fltInfo, and the caller holds them until fltFreeData is
    // called with a zero flag. The count must then return exactly to the baseline.
    const int64_t held = naptest::liveBlocks();
    EXPECT_GT(held, before);

    // A keep flag or a null pointer releases nothing.
    EXPECT_EQ(fltFreeData(cached, 1), STATUS_SUCCESS);
    EXPECT_EQ(fltFreeData(nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(naptest::liveBlocks(), held);
    EXPECT_FALSE(trace.has("vecFree"));

    EXPECT_EQ(fltFreeData(cached, 0), STATUS_SUCCESS);
    EXPECT_EQ(trace.count("vecFree"), 1);
    EXPECT_EQ(naptest::liveBlocks(), before);
}

// With nowhere to hand the document over, fltInfo frees it itself before returning, and the caller
// has nothing to release. The file info is still filled in.
TEST_F(InfoTest, NoCacheSlotReleasesAtOnce) {
    InfoRecords rec(file.wideName(), openKrn(file));
    KernelTrace trace;
    EXPECT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(trace.count("vecFree"), 1);
    EXPECT_EQ(rdU32(rec.fileInfo.data(), FILE_INFO_FORMAT), 181u);
}

struct MeasureFailure {
    const char* op;
    uint32_t sizingMode;
};

class InfoMeasureFailure : public InfoTest, public ::testing::WithParamInterface<MeasureFailure> {};

// A failed measurement is not reported to the caller: the status is success and the file info is
// filled. What changes is ownership, since the cache slot stays null and fltInfo frees its
// document exactly once.
TEST_P(InfoMeasureFailure, FilledButNotHandedOver) {
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    wrU32(rec.request.data(), INFO_SIZING_MODE, GetParam().sizingMode);
    KernelTrace trace;
    krnTestForceResult(GetParam().op, -77, 1);
    EXPECT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(rdU32(rec.fileInfo.data(), FILE_INFO_FORMAT), 181u);
    EXPECT_EQ(rec.cached(), nullptr);
    EXPECT_EQ(trace.count("vecFree"), 1);
}

// vecUpdateView is paired with mode 1 because no fit follows there to overwrite its status. The
// mode is part of the test name since vecFitSize appears twice and names must differ.
INSTANTIATE_TEST_SUITE_P(Ops, InfoMeasureFailure,
                         ::testing::Values(MeasureFailure{"vecUpdateView", 1}, MeasureFailure{"vecFitSize", 0},
                                           MeasureFailure{"vecFitSize", 3}),
                         [](const ::testing::TestParamInfo<MeasureFailure>& i) {
                             return std::string(i.param.op) + std::to_string(i.param.sizingMode);
                         });

// An update that fails before a fit that succeeds does not stop the hand-over:
// the fit's status replaces the kept one.
TEST_F(InfoTest, FitStatusReplacesUpdateStatus) {
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    // Mode 2 makes the fit run after the failed update. In mode 1 the same forced failure would
    // leave the cache slot null.
    wrU32(rec.request.data(), INFO_SIZING_MODE, 2);
    krnTestForceResult("vecUpdateView", -77, 1);
    EXPECT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    EXPECT_NE(rec.cached(), nullptr);
    fltFreeData(rec.cached(), 0);
}

// Unlike a failed update or fit, a failed vecInit ends the query. Its status comes back unchanged,
// and neither the file info nor the cache slot is written.
TEST_F(InfoTest, VecInitFailureReturnsItsStatus) {
    InfoRecords rec(file.wideName(), openKrn(file));
    rec.useCacheSlot();
    krnTestForceResult("vecInit", -77, 1);
    EXPECT_EQ(fltInfo(rec.request.data()), -77);
    EXPECT_TRUE(allZero(rec.fileInfo));
    EXPECT_EQ(rec.cached(), nullptr);
}

// The name is valid, so the request passes the extension check and the error comes from the
// handle.
TEST_F(InfoTest, UnpositionableFileHandle) {
    InfoRecords rec(file.wideName(), KRN_INVALID_FILE);
    rec.useCacheSlot();
    EXPECT_EQ(fltInfo(rec.request.data()), STATUS_FILE_ERROR);
    EXPECT_TRUE(allZero(rec.fileInfo));
    EXPECT_EQ(rec.cached(), nullptr);
}

struct SizingCase {
    uint32_t mode;
    bool fits;
};

class InfoSizing : public InfoTest, public ::testing::WithParamInterface<SizingCase> {};

// Mode 2 keeps the width and mode 3 keeps the height, while the other side follows from the
// picture. Modes 0 and 9 only have to reach the fit, so their resulting size is not checked.
TEST_P(InfoSizing, FitSizeOnlyOutsideModeOne) {
    InfoRecords rec(file.wideName(), openKrn(file));
    wrU32(rec.request.data(), INFO_SIZING_MODE, GetParam().mode);
    wrI32(rec.request.data(), INFO_WIDTH, 300);
    wrI32(rec.request.data(), INFO_HEIGHT, 300);
    KernelTrace trace;
    ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(trace.has("vecFitSize"), GetParam().fits);
    if (!GetParam().fits) {
        EXPECT_EQ(rdI32(rec.fileInfo.data(), FILE_INFO_WIDTH), 300);
        EXPECT_EQ(rdI32(rec.fileInfo.data(), FILE_INFO_HEIGHT), 300);
    } else if (GetParam().mode == 2) {
        EXPECT_EQ(rdI32(rec.fileInfo.data(), FILE_INFO_WIDTH), 300);  // width kept, height derived
    } else if (GetParam().mode == 3) {
        EXPECT_EQ(rdI32(rec.fileInfo.data(), FILE_INFO_HEIGHT), 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, InfoSizing,
                         ::testing::Values(SizingCase{1, false}, SizingCase{0, true}, SizingCase{2, true},
                                           SizingCase{3, true}, SizingCase{9, true}));

// Asking with 2 shows that the field is compared with one and not merely tested for nonzero. A
// host document is used because it can still be read with vecGetOption after the query returns.
TEST_F(InfoTest, SetOptionOnlyForOne) {
    for (uint32_t ask : {1u, 2u, 0u}) {
        SCOPED_TRACE(ask);
        HostDocument host;
        InfoRecords rec(file.wideName(), openKrn(file));
        rec.intoDocument(host.data());
        wrU32(rec.request.data(), INFO_SET_OPTION, ask);
        wrU32(rec.request.data(), INFO_OPTION_VALUE, VEC_OPTION_NO_ANTIALIAS);
        KernelTrace trace;
        ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
        EXPECT_EQ(trace.has("vecSetOption"), ask == 1);
        if (ask == 1) {
            EXPECT_EQ(vecGetOption(host.data()), VEC_OPTION_NO_ANTIALIAS);
        }
    }
}

// The stream mixes a colour, two shapes and text, so the sweep meets more kinds of decoding work
// than the plain rectangle offers. The lower bound keeps it from passing after reaching almost
// nothing.
TEST_F(InfoTest, AllocationFailureSweep) {
    Bytes stream = naptest::StreamBuilder()
                       .setColor(3, 0, 0)
                       .cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {200, 100}})
                       .cmd(OP_POLY_OUTLINED, {{10, 10}, {20, 0}, {0, 20}})
                       .text(0, 10, 12)
                       .textRun("AB")
                       .bytes();
    EXPECT_GT(naptest::sweepInfoAllocations(stream), 4);
}

}  // namespace

namespace {

// Every corpus picture is queried, handed over and released without leaving
// a block behind, and reports a document with a real extent.
TEST_F(InfoTest, CorpusPicturesQueryCleanly) {
    const auto files = naptest::corpusFiles();
    // This has to come before the loop: with no files, the final check would compare 0 > 0 and
    // fail.
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
    int withExtent = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        // The baseline precedes the opening of the file, so both the cached document and the
        // handle must be released before the count is compared again.
        const int64_t before = naptest::liveBlocks();
        std::u16string name = naptest::u16(path.string());
        InfoRecords rec(name,
                        krnOpenFile(reinterpret_cast<const uint16_t*>(name.c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ));
        rec.useCacheSlot();
        ASSERT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
        auto* cached = static_cast<CachedDocument*>(rec.cached());
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(vecLayerCount(cached->document), 1);
        // Only x is compared, as the first double of each corner. A picture drawn as a single
        // vertical line would not count, which is why the final check asks for more than half of
        // the files and not all.
        if (rdF64(rec.fileInfo.data(), FILE_INFO_MAX_CORNER) > rdF64(rec.fileInfo.data(), FILE_INFO_MIN_CORNER))
            ++withExtent;
        fltFreeData(cached, 0);
        krnCloseFile(rec.file);
        // The record outlives the close, so its handle is marked invalid to keep it from referring
        // to a closed file.
        rec.file = KRN_INVALID_FILE;
        EXPECT_EQ(naptest::liveBlocks(), before) << naptest::liveReport();
    }
    EXPECT_GT(withExtent, static_cast<int>(files.size()) / 2);
}

}  // namespace
