// Hostile requests and streams, each with the outcome it gets: a clear
// status, nothing left live, and the host's records untouched where the
// contract says so. Huge coordinates, widths and object counts must keep the
// decoder and the painter bounded; these tests simply have to finish.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Common/NAPDraw.h"
#include "Common/NAPParser.h"
#include "harness.h"
#include "kernel/napfilter.h"

using naptest::allZero;
using naptest::Bytes;
using naptest::countRows;
using naptest::RowCount;
using naptest::StreamBuilder;

namespace {

struct Outcome {
    int32_t status = 0;
    int64_t objects = -1;
};

class Hostile : public naptest::LeakCheckedTest {
protected:
    // fltInfo over a memory file into a host document, without cache slot.
    Outcome info(const Bytes& stream, int32_t width = 0, int32_t height = 0, int32_t bpp = 0) {
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        KrnFile file = krnOpenMemoryFile(stream.data(), stream.size());
        naptest::InfoRecords rec(u"hostile.nap", file);
        rec.intoDocument(host.data());
        rec.size(width, height, bpp, 1);
        Outcome out;
        out.status = fltInfo(rec.request.data());
        out.objects = vecObjectCount(host.data());
        lastInfo_ = rec.fileInfo;
        vecFree(host.data());
        return out;
    }

    // A raster load by file name into a host bitmap of hostBpp bits per pixel.
    Outcome raster(const Bytes& stream, int32_t width, int32_t height, int32_t hostBpp = 24) {
        naptest::TempFile file(stream);
        naptest::LoadRecords rec(file.wideName());
        krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, 4, 4, 24);
        wrI32(rec.bitmap.data(), BITMAP_BPP, hostBpp);
        const std::vector<unsigned char> before = rec.bitmap;
        rec.raster(countRows, &rows_, width, height);
        rows_ = RowCount{};
        Outcome out;
        out.status = fltLoad(rec.request.data());
        hostBitmapUntouched_ = rec.bitmap == before;
        krnFreeBitmap(rec.bitmap.data());
        return out;
    }

    // A vector-mode load by file name into a host handle whose option word is 5.
    Outcome vector(const Bytes& stream) {
        naptest::TempFile file(stream);
        return vectorByName(file.wideName());
    }
    Outcome vectorByName(const std::u16string& name) {
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        wrU64(host.data(), VECTOR_OPTION_WORD, 5);
        naptest::LoadRecords rec(name);
        rec.vector(host.data());
        Outcome out;
        out.status = fltLoad(rec.request.data());
        out.objects = vecObjectCount(host.data());
        EXPECT_EQ(rdU64(host.data(), VECTOR_OPTION_WORD), 5u) << "host option word changed";
        if (out.objects > 0) {
            VecObjectView v;
            EXPECT_EQ(vecGetObject(host.data(), 0, &v), STATUS_SUCCESS);
            first_ = v;
        }
        vecFree(host.data());
        return out;
    }

    // The same stream through all three paths, each expected to succeed.
    int64_t everyPathSucceeds(const Bytes& stream) {
        Outcome i = info(stream);
        EXPECT_EQ(i.status, STATUS_SUCCESS);
        Outcome r = raster(stream, 24, 16);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(rows_.calls, 16);
        Outcome v = vector(stream);
        EXPECT_EQ(v.status, STATUS_SUCCESS);
        EXPECT_EQ(v.objects, i.objects) << "vector load and query decoded differently";
        return v.objects;
    }

    std::vector<unsigned char> lastInfo_;
    RowCount rows_;
    bool hostBitmapUntouched_ = false;
    VecObjectView first_{};
};

// ---- Requests ----------------------------------------------------------------

TEST_F(Hostile, NullRequestsAreRefused) {
    EXPECT_EQ(fltInfo(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(fltLoad(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(fltFreeData(nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(krnTestAllocCalls(), 0);
}

// Each InfoRequest field the query must read, cleared in turn: the query is
// refused before it obtains anything or writes anywhere. Each case has
// records the filter could wrongly write: the FileInfoRecord (when it is not
// the missing one), the cache slot, and a host document whose option word
// the query would set and which it would decode into.
TEST_F(Hostile, InfoRequestWithoutANeededRecordIsRefusedUntouched) {
    const Bytes stream = StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes();
    for (int field : {INFO_FILE_NAME, INFO_FILE_INFO, INFO_RESOLUTION}) {
        SCOPED_TRACE("field at " + std::to_string(field));
        KrnFile file = krnOpenMemoryFile(stream.data(), stream.size());
        naptest::InfoRecords rec(u"picture.nap", file);
        rec.useCacheSlot();
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        ASSERT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        wrU64(host.data(), VECTOR_OPTION_WORD, 5);
        const std::vector<unsigned char> hostBefore = host;
        rec.intoDocument(host.data());
        const std::vector<unsigned char> resolutionBefore = rec.resolution;
        wrPtr(rec.request.data(), field, nullptr);
        krnTestReset();
        EXPECT_EQ(fltInfo(rec.request.data()), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(krnTestAllocCalls(), 0) << "allocated before refusing";
        if (field != INFO_FILE_INFO) {
            EXPECT_TRUE(allZero(rec.fileInfo)) << "FileInfoRecord written";
        }
        EXPECT_EQ(rec.resolution, resolutionBefore);
        EXPECT_TRUE(allZero(rec.cacheSlot)) << "cache slot written";
        EXPECT_EQ(host, hostBefore) << "host document's handle written (option word or corners)";
        EXPECT_EQ(vecLayerCount(host.data()), 0) << "decoded into the host document";
        EXPECT_EQ(vecObjectCount(host.data()), 0);
        EXPECT_EQ(krnSeekFile(file, 0, KRN_SEEK_CUR), 0) << "the stream was read";
        vecFree(host.data());
    }
}

TEST_F(Hostile, NameWithoutTheExtensionIsRefusedBeforeAnyAllocation) {
    const Bytes stream = StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes();
    for (const char16_t* name : {u"picture", u"picture.nap.bak", u"picture.na", u"old.nap/picture", u"", u"."}) {
        KrnFile file = krnOpenMemoryFile(stream.data(), stream.size());
        naptest::InfoRecords rec(name, file);
        rec.useCacheSlot();
        krnTestReset();
        EXPECT_EQ(fltInfo(rec.request.data()), STATUS_INVALID_FORMAT);
        EXPECT_EQ(krnTestAllocCalls(), 0);
        EXPECT_TRUE(allZero(rec.fileInfo));
        EXPECT_TRUE(allZero(rec.cacheSlot));
    }
}

TEST_F(Hostile, LoadRequestWithoutANeededRecordIsRefused) {
    naptest::TempFile file(StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes());
    struct Case {
        uint32_t mode;
        int field;
    };
    for (Case c : {Case{LOAD_MODE_VECTOR, LOAD_FILE_NAME}, Case{LOAD_MODE_VECTOR, LOAD_VECTOR_HANDLE},
                   Case{LOAD_MODE_RASTER, LOAD_FILE_NAME}, Case{LOAD_MODE_RASTER, LOAD_BITMAP},
                   Case{LOAD_MODE_RASTER, LOAD_CALLBACK}, Case{LOAD_MODE_RASTER, LOAD_RESOLUTION}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", field at " + std::to_string(c.field));
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        ASSERT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        wrU64(host.data(), VECTOR_OPTION_WORD, 5);
        naptest::LoadRecords rec(file.wideName());
        // Every field of both modes set, then the one under test cleared.
        rec.raster(countRows, &rows_, 8, 8);
        rec.fields.vectorHandle = host.data();
        rec.fields.mode = c.mode;
        rec.build();
        wrPtr(rec.request.data(), c.field, nullptr);
        rows_ = RowCount{};
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(rows_.calls, 0);
        EXPECT_EQ(vecObjectCount(host.data()), 0);
        EXPECT_EQ(rdU64(host.data(), VECTOR_OPTION_WORD), 5u);
        vecFree(host.data());
    }
}

TEST_F(Hostile, FileThatCannotBeOpenedIsAFileError) {
    naptest::TempDir dir;
    const std::u16string missing = naptest::u16((dir.path() / "missing.nap").string());
    EXPECT_EQ(vectorByName(missing).status, STATUS_FILE_ERROR);

    naptest::LoadRecords rec(missing);
    krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, 4, 4, 24);
    const std::vector<unsigned char> before = rec.bitmap;
    rec.raster(countRows, &rows_, 8, 8);
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_FILE_ERROR);
    EXPECT_EQ(rows_.calls, 0);
    EXPECT_EQ(rec.bitmap, before);
}

TEST_F(Hostile, ZeroByteFileIsAnEmptyPicture) {
    EXPECT_EQ(everyPathSucceeds({}), 0);
    EXPECT_EQ(rdU32(lastInfo_.data(), FILE_INFO_FORMAT), (uint32_t)FORMAT_NAPLPS);
}

// Sizes no bitmap can have: the load fails with a status before it paints,
// calls no callback and leaves the host's bitmap as it was.
TEST_F(Hostile, ImpossibleBitmapSizesFailCleanly) {
    const Bytes stream = StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes();
    struct Case {
        int32_t width, height, status;
    };
    for (Case c : {Case{0, 0, STATUS_INVALID_PARAMETER}, Case{-1, 5, STATUS_INVALID_PARAMETER},
                   Case{5, -1, STATUS_INVALID_PARAMETER}, Case{100000, 100000, STATUS_NO_MEMORY},
                   Case{INT32_MAX, 1, STATUS_NO_MEMORY}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(raster(stream, c.width, c.height).status, c.status);
        EXPECT_EQ(rows_.calls, 0);
        EXPECT_TRUE(hostBitmapUntouched_);
    }
}

// The query reports what it was asked for, whatever it is; the image size is
// worked in 64 bits so that it does not wrap.
TEST_F(Hostile, QueryReportsOddDepthsAndHugeSizesWithoutWrapping) {
    const Bytes stream = StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes();
    struct Case {
        int32_t width, height, bpp;
    };
    for (Case c : {Case{400, 300, 7}, Case{100000, 100000, 32}, Case{1, 1, 7}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.bpp));
        ASSERT_EQ(info(stream, c.width, c.height, c.bpp).status, STATUS_SUCCESS);
        EXPECT_EQ(rdI32(lastInfo_.data(), FILE_INFO_BPP), c.bpp);
        const uint64_t stride = ((uint64_t)c.bpp * (uint64_t)c.width + 31) / 32 * 4;
        EXPECT_EQ(rdU64(lastInfo_.data(), FILE_INFO_IMAGE_SIZE), stride * (uint64_t)c.height);
    }
}

// A host bitmap of 7 bits per pixel: no depth converts to it, so no row of
// the host's size can be delivered; the load refuses with the conversion's
// status before it touches the host's bitmap.
TEST_F(Hostile, HostBitmapOfSevenBitsIsRefusedUntouched) {
    const Bytes stream = StreamBuilder().cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}}).bytes();
    EXPECT_EQ(raster(stream, 8, 6, 7).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rows_.calls, 0);
    EXPECT_TRUE(hostBitmapUntouched_);
}

// A kernel call of the raster path that fails (painting, or the conversion
// to the host's depth) ends the load with its status: no row, and the host's
// bitmap as it was, rather than a black picture or rows of the wrong depth.
TEST_F(Hostile, AFailedPaintOrConversionDeliversNothing) {
    const Bytes stream = StreamBuilder().setColorWhite().cmd(OP_SET_RECT_FILLED, {{0, 0}, {10, 10}}).bytes();
    struct Case {
        const char* op;
        int32_t hostBpp;
    };
    for (Case c : {Case{"vecPaint", 24}, Case{"vecPaint", 8}, Case{"krnConvertBitmap", 8}, Case{"krnConvertBitmap", 32},
                   Case{"krnConvertBitmap", 16}, Case{"krnConvertBitmap", 1}}) {
        SCOPED_TRACE(std::string(c.op) + " failing at " + std::to_string(c.hostBpp) + " bits");
        krnTestForceResult(c.op, STATUS_NO_MEMORY, 1);
        EXPECT_EQ(raster(stream, 9, 5, c.hostBpp).status, STATUS_NO_MEMORY);
        EXPECT_EQ(rows_.calls, 0);
        EXPECT_TRUE(hostBitmapUntouched_);
        krnTestReset();
        // The same load without the failure delivers every row.
        EXPECT_EQ(raster(stream, 9, 5, c.hostBpp).status, STATUS_SUCCESS);
        EXPECT_EQ(rows_.calls, 5);
    }
}

// The working 24-bit bitmap fits the allocation limit but its 32-bit copy
// does not (a 16384 x 16385 picture against the 1 GiB limit, here scaled to
// 3000 x 300 against 3.2 MB, wider than the painter's tiles so that they stay
// small): the load fails with STATUS_NO_MEMORY and delivers no 24-bit row to
// a host that reads 32-bit ones.
TEST_F(Hostile, DepthCopyBeyondTheAllocationLimitFailsCleanly) {
    const Bytes stream = StreamBuilder().setColorWhite().cmd(OP_SET_RECT_FILLED, {{0, 0}, {10, 10}}).bytes();
    const uint64_t limit = 3200000;
    ASSERT_LT(uint64_t{9000} * 300, limit);
    ASSERT_GT(uint64_t{12000} * 300, limit);
    krnTestSetAllocLimit(limit);
    EXPECT_EQ(raster(stream, 3000, 300, 32).status, STATUS_NO_MEMORY);
    EXPECT_EQ(rows_.calls, 0);
    EXPECT_TRUE(hostBitmapUntouched_);
    EXPECT_EQ(raster(stream, 3000, 300, 24).status, STATUS_SUCCESS) << "the 24-bit load itself fits";
    EXPECT_EQ(rows_.calls, 300);
    krnTestSetAllocLimit(0);
}

// A host document that already holds a layer and an object: a vector load or
// a query into it that fails for want of memory, at any allocation, takes
// back what it added and leaves those as they were; one that succeeds adds
// the picture after them.
TEST_F(Hostile, AFailedDecodeIntoAHostDocumentKeepsWhatItHeld) {
    const Bytes stream = StreamBuilder()
                             .setColorWhite()
                             .cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}})
                             .cmd(OP_SET_RECT_FILLED, {{1, 1}, {4, 4}})
                             .bytes();
    naptest::TempFile file(stream);
    for (bool query : {false, true}) {
        SCOPED_TRACE(query ? "query into the host document" : "vector load");
        int64_t failures = 0;
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
            std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
            ASSERT_EQ(vecInit(host.data()), STATUS_SUCCESS);
            unsigned char layer[LAYER_RECORD_SIZE], ref[VEC_LAYER_REF_SIZE];
            fillDefaultLayerRecord(layer);
            ASSERT_EQ(vecAddLayer(host.data(), layer, ref, 0), STATUS_SUCCESS);
            ASSERT_EQ(vecSetActiveLayer(host.data(), ref), STATUS_SUCCESS);
            std::vector<unsigned char> circle(DESC_CIRCLE_SIZE, 0);
            ASSERT_EQ(vecInitObject(circle.data()), STATUS_SUCCESS);
            descSetHeader(circle.data(), DESC_CIRCLE_SIZE, OBJECT_CIRCLE);
            wrF64(circle.data(), DESC_CIRCLE_RADIUS, 7.0);
            ASSERT_EQ(vecAddObject(host.data(), nullptr, OBJECT_CIRCLE, circle.data(), 0), STATUS_SUCCESS);

            naptest::LoadRecords load(file.wideName());
            load.vector(host.data());
            KrnFile memory = krnOpenMemoryFile(stream.data(), stream.size());
            naptest::InfoRecords info(u"picture.nap", memory);
            info.intoDocument(host.data());
            krnTestReset();
            krnTestFailAllocAt(n);
            const int32_t status = query ? fltInfo(info.request.data()) : fltLoad(load.request.data());
            const bool reached = krnTestAllocCalls() >= n;
            krnTestReset();
            if (status == STATUS_SUCCESS) {
                EXPECT_EQ(vecLayerCount(host.data()), 2);
                EXPECT_EQ(vecObjectCount(host.data()), 3);
            } else {
                ++failures;
                // Opening the file by name needs memory of the kernel's.
                EXPECT_TRUE(status == STATUS_NO_MEMORY || (!query && status == STATUS_FILE_ERROR)) << status;
                EXPECT_EQ(vecLayerCount(host.data()), 1);
                ASSERT_EQ(vecObjectCount(host.data()), 1);
                VecObjectView v;
                ASSERT_EQ(vecGetObject(host.data(), 0, &v), STATUS_SUCCESS);
                EXPECT_EQ(v.type, (uint32_t)OBJECT_CIRCLE);
                EXPECT_EQ(v.radius, 7.0);
            }
            vecFree(host.data());
            if (!reached || HasFailure()) break;
        }
        // At least the decoder state, the cursor, the text record and the
        // stream buffer.
        EXPECT_GE(failures, 4);
    }
}

// ---- Streams -------------------------------------------------------------------

TEST_F(Hostile, MegabyteOfTextWithoutAnEndIsDropped) {
    Bytes stream = StreamBuilder().text(0, 8, 12).bytes();
    stream.push_back(0x0F);
    stream.insert(stream.end(), 1 << 20, 'A');
    krnTestReset();
    EXPECT_EQ(info(stream).status, STATUS_SUCCESS);
    EXPECT_EQ(info(stream).objects, 0);
    // The stream, its copy and the collected run: a few times the stream.
    EXPECT_LT(krnTestPeakBytes(), 8 << 20);
    EXPECT_EQ(vector(stream).objects, 0);
}

// A colour-map index of 2^24 - 1 (four-byte single values) is beyond the map's
// limit: the definition is dropped, no map is made, memory stays small, and
// the colour still applies to the figure that follows.
TEST_F(Hostile, ColourMapIndexBeyondTheLimitIsDropped) {
    StreamBuilder s;
    s.domain(3, 4);
    s.raw({OP_SELECT_COLOR}).raw(naptest::singleValue(0xFFFFFF, 4)).setColorWhite();
    s.cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}});
    krnTestReset();
    EXPECT_EQ(everyPathSucceeds(s.bytes()), 1);
    EXPECT_LT(krnTestPeakBytes(), 1 << 20);
    EXPECT_EQ(first_.penColor, 0xFFFFFFu);
}

// 100,000 definitions at the highest index the map holds: one map of 65,536
// entries, made once and overwritten in place.
TEST_F(Hostile, RepeatedDefinitionsAtTheTopIndexKeepOneMap) {
    StreamBuilder s;
    s.domain(3, 3);
    for (int i = 0; i < 100000; ++i)
        s.raw({OP_SELECT_COLOR}).raw(naptest::singleValue(65535, 3)).setColor(i & 63, 1, 2);
    s.raw({OP_SELECT_COLOR}).raw(naptest::singleValue(65535, 3)).raw({0x40});  // select it
    s.cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}});
    const Bytes stream = s.bytes();
    krnTestReset();
    EXPECT_EQ(info(stream).status, STATUS_SUCCESS);
    const int64_t mapBytes = 65536 * (int64_t)sizeof(ColorMapEntry);
    EXPECT_LT(krnTestPeakBytes(), (int64_t)stream.size() + mapBytes + (256 << 10));
    EXPECT_EQ(vector(stream).objects, 1);
    // The last definition wins: red digit 99999 & 63 = 31 of 63, green 1,
    // blue 2, scaled.
    const uint32_t r = 31 * 255 / 63, g = 1 * 255 / 63, b = 2 * 255 / 63;
    EXPECT_EQ(first_.penColor, r | g << 8 | b << 16);
}

// The widest logical pel eight-byte operands hold (2^23 - 1; 2^23 itself
// wraps to -2^23) gives a pen over eleven million units wide; painting it at
// any size stays bounded.
TEST_F(Hostile, HugePenWidthPaintsAndFinishes) {
    StreamBuilder s;
    s.domain(8, 1, (1 << 23) - 1);
    // The arc's ends are off the level of its centre, so it is drawn.
    s.cmd(OP_SET_LINE_ABS, {{0, 0}, {100, 100}})
        .cmd(OP_SET_RECT_OUTLINED, {{5, 5}, {10, 10}})
        .cmd(OP_ARC_OUTLINED, {{10, 20}, {20, -5}});
    EXPECT_EQ(everyPathSucceeds(s.bytes()), 3);
    EXPECT_EQ(first_.penWidthX, (int32_t)std::ceil(96 / 72.0 * ((1 << 23) - 1)));
    EXPECT_EQ(raster(s.bytes(), 400, 300).status, STATUS_SUCCESS);
    EXPECT_EQ(rows_.calls, 300);
}

// Eight-byte operands at their extremes (24 bits a coordinate: -2^23 and
// 2^23 - 1), and relative sums that carry the 32-bit current point past its
// edge, through every figure kind.
TEST_F(Hostile, ExtremeCoordinatesDecodeAndPaint) {
    const int64_t lo = -(1 << 23), hi = (1 << 23) - 1;
    StreamBuilder s;
    s.domain(8, 1);
    s.cmd(OP_SET_LINE_ABS, {{lo, lo}, {hi, hi}}).cmd(OP_SET_RECT_OUTLINED, {{lo, hi}, {hi, lo}});
    s.cmd(OP_SET_ARC_OUTLINED, {{lo, lo}, {hi, 1}, {hi, -1}});  // an arc of enormous radius
    s.cmd(OP_SET_ARC_OUTLINED, {{hi, hi}, {1, 1}, {1, -1}});    // a tiny one far out
    s.pointSetAbs(hi, hi);
    // 300 steps of 2^23 - 1 go past 2^31 in x and y.
    StreamBuilder rel;
    rel.op(OP_LINE_REL);
    Bytes step = naptest::multiValue(hi, hi, 8);
    for (int i = 0; i < 300; ++i) rel.raw(step);
    s.raw(rel.bytes());
    s.op(OP_POINT_REL).raw(step);  // POINT REL from the wrapped point
    s.cmd(OP_RECT_OUTLINED, {{hi, hi}}).cmd(OP_POLY_FILLED, {{hi, 0}, {0, hi}, {lo, lo}});
    s.text(0, hi, hi).textRun("far");
    s.cmd(OP_FIELD, {{hi, hi}, {hi, hi}});
    const int64_t objects = everyPathSucceeds(s.bytes());
    // The line, the rectangle, the enormous arc (the tiny one's ends lie level
    // with its centre, which abandons it), the 301-point polyline, RECT, the
    // polygon from the current point and its three operands, and the text.
    EXPECT_EQ(objects, 7);
    struct Expected {
        uint32_t type;
        int32_t points;
    };
    const std::vector<Expected> expected = {{OBJECT_LINE, 2},       {OBJECT_RECTANGLE, 2}, {OBJECT_ARC, 0},
                                            {OBJECT_POLYLINE, 301}, {OBJECT_RECTANGLE, 2}, {OBJECT_POLYGON, 4},
                                            {OBJECT_TEXT, 0}};
    naptest::TempFile file(s.bytes());
    std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
    ASSERT_EQ(vecInit(host.data()), STATUS_SUCCESS);
    naptest::LoadRecords rec(file.wideName());
    rec.vector(host.data());
    ASSERT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    ASSERT_EQ(vecObjectCount(host.data()), (int64_t)expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        VecObjectView v;
        ASSERT_EQ(vecGetObject(host.data(), (int64_t)i, &v), STATUS_SUCCESS);
        EXPECT_EQ(v.type, expected[i].type) << "object " << i;
        EXPECT_EQ(v.pointCount, expected[i].points) << "object " << i;
        if (v.type == OBJECT_TEXT) {
            EXPECT_EQ(naptest::fromU16(v.text), "far");
        }
    }
    vecFree(host.data());
    EXPECT_EQ(raster(s.bytes(), 300, 200).status, STATUS_SUCCESS);
    EXPECT_EQ(rows_.calls, 200);
}

// Millions of figures of a 1-byte-operand RECT: they decode, and memory grows
// with the objects (the stream and the compact object store), not beyond.
// Sanitizer builds run a million; plain builds ten million.
TEST_F(Hostile, MillionsOfFiguresDecodeInProportionalMemory) {
#if defined(__SANITIZE_ADDRESS__)
    const int64_t figures = 1000000;
#else
    const int64_t figures = 10000000;
#endif
    Bytes stream = StreamBuilder().domain(1, 1).bytes();
    const size_t header = stream.size();
    stream.resize(header + 2 * (size_t)figures);
    for (int64_t i = 0; i < figures; ++i) {
        stream[header + 2 * i] = 0x30;                                    // RECT OUTLINED
        stream[header + 2 * i + 1] = (unsigned char)(0x40 | (i & 0x3F));  // 1-byte size
    }
    krnTestReset();
    const Outcome out = info(stream);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.objects, figures);
    const int64_t perObject = (krnTestPeakBytes() - 2 * (int64_t)stream.size()) / figures;
    EXPECT_LT(perObject, 200) << "bytes per object at peak";
}

}  // namespace
