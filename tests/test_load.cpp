// Loads through fltLoad: the cached paths, both modes, rasterisation and the
// delivery of rows to the host callback. Pixel content is the painter's; here
// what matters is which rows arrive, in what order and with which flags.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/nap.h"  // deliverRows, tested on its own
#include "harness.h"
#include "kernel/napfilter.h"
#include "sweep.h"

using naptest::Bytes;
using naptest::InfoRecords;
using naptest::KernelTrace;
using naptest::LoadRecords;
using naptest::TempFile;

namespace {

// The eight bytes all differ, so a value cut to 32 bits or with its halves swapped fails the
// comparison in LoadFlags.
const uint64_t kFirstArg = 0x1122334455667788ull;

// The row's bytes are copied, not its pointer, because the checks run after the delivery has
// returned, when the buffer may be gone.
struct Call {
    uint64_t first;
    void* bitmap;
    int32_t flags, rowNumber, rowsInBuffer;
    uint64_t user;
    Bytes row;
};

// The host's side of the delivery: records each call, and can stop at one.
struct Delivery {
    std::vector<Call> calls;
    // The callback is told no row length, so this has to be set before the first call and must not
    // exceed what a delivered row holds. Left at 0, rows are recorded as empty.
    uint32_t rowBytes = 0;
    // Zero-based index of the call that answers stopWith instead of STATUS_SUCCESS; -1 matches no
    // call.
    int32_t stopAtCall = -1;
    int32_t stopWith = 0;

    // A static member has no object of its own, so the Delivery to record into travels through the
    // request's user value and is cast back here.
    static int32_t callback(uint64_t first, void* bitmap, void* row, int32_t flags, int32_t rowNumber,
                            int32_t rowsInBuffer, uint64_t user) {
        Delivery* d = reinterpret_cast<Delivery*>(user);
        const unsigned char* p = static_cast<const unsigned char*>(row);
        d->calls.push_back({first, bitmap, flags, rowNumber, rowsInBuffer, user, Bytes(p, p + d->rowBytes)});
        // The call is already recorded at this point, so size minus one is its own index, and a
        // stop at call 1 leaves two entries in calls.
        if (static_cast<int32_t>(d->calls.size()) - 1 == d->stopAtCall) return d->stopWith;
        return STATUS_SUCCESS;
    }
};

// Bytes in one row, padded to whole 32-bit words. Five pixels of 24 bits make 120 bits; 120 + 31 =
// 151, shifted right by 5 gives 4 words, so 16 bytes.
uint32_t strideFor(int32_t bpp, int32_t width) { return ((static_cast<uint32_t>(bpp * width) + 31) >> 5) * 4; }

// A raster request of width x height onto a host bitmap of bpp bits.
void rasterRequest(LoadRecords& rec, Delivery& d, int32_t width, int32_t height, int32_t bpp = 24) {
    RowCallback cb = &Delivery::callback;
    // The request is a plain byte buffer, so the function pointer goes in as raw bytes at its
    // offset.
    std::memcpy(rec.request.data() + LOAD_CALLBACK, &cb, sizeof cb);
    // Only the address is stored, so d has to stay in place and outlive the load.
    wrU64(rec.request.data(), LOAD_USER, reinterpret_cast<uint64_t>(&d));
    wrU64(rec.request.data(), LOAD_FIRST_ARG, kFirstArg);
    wrI32(rec.request.data(), LOAD_WIDTH, width);
    wrI32(rec.request.data(), LOAD_HEIGHT, height);
    // A test that wants another mode must write LOAD_MODE after calling this helper, as
    // LoadNullRecord does.
    wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_RASTER);
    EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, width, height, bpp), STATUS_SUCCESS);
    // Rows are expected in the depth of the host bitmap, after any conversion, so the row size
    // follows bpp and not the depth the picture is painted in.
    d.rowBytes = strideFor(bpp, width);
}

KrnFile openKrn(const TempFile& f) {
    return krnOpenFile(reinterpret_cast<const uint16_t*>(f.wideName().c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ);
}

// Owns one initialised vector handle and releases it on destruction. A copy would hold the same
// handle bytes and free them a second time, so it is passed around by reference or pointer only.
struct HostDocument {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0);
    // ASSERT_EQ returns from the enclosing function and so cannot be used in a constructor; a
    // failed vecInit is therefore reported but does not stop the test.
    HostDocument() { EXPECT_EQ(vecInit(bytes.data()), STATUS_SUCCESS); }
    ~HostDocument() { vecFree(bytes.data()); }
    unsigned char* data() { return bytes.data(); }
};

// A small valid stream with one colour, one filled rectangle and one line. A decoded load of it is
// expected to give a document with exactly one layer.
Bytes picture() {
    return naptest::StreamBuilder()
        .setColorWhite()
        .cmd(OP_SET_RECT_FILLED, {{0, 0}, {100, 50}})
        .cmd(OP_SET_LINE_ABS, {{0, 0}, {100, 100}})
        .bytes();
}

class LoadTest : public naptest::LeakCheckedTest {
protected:
    TempFile file{picture()};
};

TEST_F(LoadTest, NullRequest) { EXPECT_EQ(fltLoad(nullptr), STATUS_INVALID_PARAMETER); }

// One request field to null out, by its offset, and the mode in which that must be refused.
struct NullCase {
    const char* name;
    uint32_t mode;
    size_t offset;
    // False where the test makes no demand on the number of allocations before the refusal; the
    // file must still not be opened.
    bool beforeAnyAllocation = true;
};

class LoadNullRecord : public LoadTest, public ::testing::WithParamInterface<NullCase> {};

// The request is first made complete for both modes and then loses a single pointer, so the
// refusal can only come from that field.
TEST_P(LoadNullRecord, RefusedBeforeAnything) {
    const NullCase& c = GetParam();
    LoadRecords rec(file.wideName());
    Delivery d;
    rasterRequest(rec, d, 4, 2);
    HostDocument host;
    wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host.data());
    // Has to come after rasterRequest, which writes the raster mode itself.
    wrU32(rec.request.data(), LOAD_MODE, c.mode);
    wrPtr(rec.request.data(), c.offset, nullptr);
    KernelTrace trace;
    // The setup above has already called into the kernel, so the reset comes last and the
    // allocation count covers fltLoad alone.
    krnTestReset();
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_INVALID_PARAMETER);
    if (c.beforeAnyAllocation) {
        EXPECT_EQ(krnTestAllocCalls(), 0);
    }
    EXPECT_FALSE(trace.has("krnOpenFile"));
    EXPECT_TRUE(d.calls.empty());
    // The host's document must stay empty even when its handle is valid and another field caused
    // the refusal.
    EXPECT_EQ(vecLayerCount(host.data()), 0);
}

// Only VectorHandle passes false for the last member, so it alone skips the allocation check.
INSTANTIATE_TEST_SUITE_P(Records, LoadNullRecord,
                         ::testing::Values(NullCase{"RasterName", LOAD_MODE_RASTER, LOAD_FILE_NAME},
                                           NullCase{"VectorName", LOAD_MODE_VECTOR, LOAD_FILE_NAME},
                                           NullCase{"VectorHandle", LOAD_MODE_VECTOR, LOAD_VECTOR_HANDLE, false},
                                           NullCase{"Resolution", LOAD_MODE_RASTER, LOAD_RESOLUTION},
                                           NullCase{"Callback", LOAD_MODE_RASTER, LOAD_CALLBACK},
                                           NullCase{"Bitmap", LOAD_MODE_RASTER, LOAD_BITMAP}),
                         [](const ::testing::TestParamInfo<NullCase>& i) { return std::string(i.param.name); });

// The counterpart of the Resolution case above: a null resolution record is an error in raster
// mode but is accepted in vector mode. The single layer shows that the file really was decoded
// into the host's document.
TEST_F(LoadTest, VectorModeNeedsNoResolutionRecord) {
    HostDocument host;
    LoadRecords rec(file.wideName());
    wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host.data());
    wrPtr(rec.request.data(), LOAD_RESOLUTION, nullptr);
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(vecLayerCount(host.data()), 1);
}

// Without a cached document an unknown mode is refused before the file is opened. With one, the
// same mode 7 succeeds; see NonRasterModesReturnAtOnce.
TEST_F(LoadTest, InvalidModeWithoutCache) {
    LoadRecords rec(file.wideName());
    wrU32(rec.request.data(), LOAD_MODE, 7);
    KernelTrace trace;
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_INVALID_FORMAT);
    EXPECT_FALSE(trace.has("krnOpenFile"));
}

// fltInfo leaves a document in the slot; the load uses it without decoding.
class CachedLoadTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        doc_ = std::make_unique<HostDocument>();
        info_ = std::make_unique<InfoRecords>(file.wideName(), openKrn(file));
        // The slot must be in the request before fltInfo runs, since that call is what fills it.
        info_->useCacheSlot();
        wrPtr(info_->request.data(), INFO_VECTOR_HANDLE, doc_->data());
        ASSERT_EQ(fltInfo(info_->request.data()), STATUS_SUCCESS);
        ASSERT_NE(info_->cached(), nullptr);
    }
    void TearDown() override {
        // SetUp can end before info_ exists, hence the test. The cached data goes first, while the
        // slot and the document are still alive, and the base class runs last, after everything
        // held here is released.
        if (info_) fltFreeData(info_->cached(), 0);
        info_.reset();
        doc_.reset();
        LoadTest::TearDown();
    }
    // The request receives the address of the slot, not the cached pointer inside it.
    void useCache(LoadRecords& rec) { wrPtr(rec.request.data(), LOAD_CACHE_SLOT, info_->cacheSlot.data()); }
    unsigned char* doc() { return doc_->data(); }
    std::unique_ptr<HostDocument> doc_;
    std::unique_ptr<InfoRecords> info_;
};

// With a filled slot, a mode other than raster succeeds without a single kernel call, whether or
// not the mode is a known one.
TEST_F(CachedLoadTest, NonRasterModesReturnAtOnce) {
    for (uint32_t mode : {1u, 7u}) {
        SCOPED_TRACE(mode);
        // A path that cannot be opened makes sure that success does not come from reading the
        // file.
        LoadRecords rec(u"/no/such/folder/missing.nap");
        useCache(rec);
        // This is no valid handle, just a fill pattern: a write anywhere in it changes a byte and
        // is caught below.
        std::vector<unsigned char> sentinel(VECTOR_HANDLE_SIZE, 0x5A);
        wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, sentinel.data());
        wrU32(rec.request.data(), LOAD_MODE, mode);
        KernelTrace trace;
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        // The streamed message is evaluated only when the check fails, and then the list has a
        // first entry to show.
        EXPECT_TRUE(trace.ops().empty()) << trace.ops().front();
        EXPECT_TRUE(std::all_of(sentinel.begin(), sentinel.end(), [](unsigned char b) { return b == 0x5A; }));
        EXPECT_NE(info_->cached(), nullptr);
    }
}

// The file name is unusable, so the three rows can only come from the cached document. vecFree
// must not appear, because the load borrows that document.
TEST_F(CachedLoadTest, RasterModePaintsTheCachedDocument) {
    LoadRecords rec(u"/no/such/folder/missing.nap");
    useCache(rec);
    Delivery d;
    rasterRequest(rec, d, 6, 3);
    KernelTrace trace;
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    EXPECT_FALSE(trace.has("krnOpenFile"));
    EXPECT_FALSE(trace.has("vecFree"));
    EXPECT_TRUE(trace.has("vecPaint"));
    EXPECT_EQ(d.calls.size(), 3u);
    // The cached document stays the host's and stays usable.
    EXPECT_EQ(vecLayerCount(doc()), 1);
}

// Raster mode over a cached document still needs the callback and the bitmap.
TEST_F(CachedLoadTest, RasterModeRefusesAnIncompleteRequest) {
    // The resolution record is required here as well, just as in raster mode without a cache.
    for (size_t offset : {LOAD_CALLBACK, LOAD_BITMAP, LOAD_RESOLUTION}) {
        SCOPED_TRACE(offset);
        LoadRecords rec(file.wideName());
        useCache(rec);
        Delivery d;
        rasterRequest(rec, d, 2, 2);
        wrPtr(rec.request.data(), offset, nullptr);
        KernelTrace trace;
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_INVALID_PARAMETER);
        // The demand is stricter than in LoadNullRecord: no traced kernel call at all may come
        // before the refusal.
        EXPECT_TRUE(trace.ops().empty());
        EXPECT_TRUE(d.calls.empty());
    }
}

// The flag is set for a request of exactly 1; 2 leaves it at 0. The three loads share one cached
// document and 1 comes last, so the test does not say whether a later load clears the flag again.
TEST_F(CachedLoadTest, PaintFlagOnlyForOne) {
    for (uint32_t ask : {2u, 0u, 1u}) {
        SCOPED_TRACE(ask);
        LoadRecords rec(file.wideName());
        useCache(rec);
        Delivery d;
        rasterRequest(rec, d, 2, 1);
        wrU32(rec.request.data(), LOAD_PAINT_FLAG, ask);
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        EXPECT_EQ(rdU32(doc(), VECTOR_PAINT_FLAG), ask == 1 ? 1u : 0u);
    }
}

struct FlagCase {
    int32_t rows;
    std::vector<int32_t> flags;
};

class LoadFlags : public LoadTest, public ::testing::WithParamInterface<FlagCase> {};

// Row numbers count up from 0 in order of delivery, and a buffer holds one row per call. The first
// argument, bitmap and user value must come through unchanged.
TEST_P(LoadFlags, OneCallPerRowWithFlags) {
    const FlagCase& c = GetParam();
    LoadRecords rec(file.wideName());
    Delivery d;
    rasterRequest(rec, d, 5, c.rows);
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    ASSERT_EQ(d.calls.size(), c.flags.size());
    for (size_t i = 0; i < d.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.calls[i].flags, c.flags[i]);
        EXPECT_EQ(d.calls[i].rowNumber, static_cast<int32_t>(i));
        EXPECT_EQ(d.calls[i].rowsInBuffer, 1);
        EXPECT_EQ(d.calls[i].first, kFirstArg);
        EXPECT_EQ(d.calls[i].bitmap, rec.bitmap.data());
        EXPECT_EQ(d.calls[i].user, reinterpret_cast<uint64_t>(&d));
    }
    // A successful load also writes the resolution into the host bitmap. LoadKernelFailure relies
    // on this: there the field must still be 0.
    EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_XRES), 96);
    EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_YRES), 96);
}

// The flags are built from bits: 3 is present in every call, 4 is added on the first row and 8 on
// the last. So 7 = 3 + 4, 11 = 3 + 8, and a single row, both first and last, gets 3 + 4 + 8 = 15.
INSTANTIATE_TEST_SUITE_P(Rows, LoadFlags,
                         ::testing::Values(FlagCase{1, {15}}, FlagCase{2, {7, 11}}, FlagCase{4, {7, 3, 3, 11}}));

// A working bitmap whose rows differ, delivered directly: call i carries the
// row of index rows - 1 - i (the top line first, rows being stored bottom-up).
TEST_F(LoadTest, RowsDeliveredTopFirst) {
    const int32_t rows = 3;
    std::vector<unsigned char> work(BITMAP_HANDLE_SIZE, 0);
    ASSERT_EQ(krnInitBitmap(work.data(), BITMAP_HANDLE_SIZE, 2, rows, 24), STATUS_SUCCESS);
    ASSERT_EQ(krnAllocBitmap(work.data(), 1), STATUS_SUCCESS);
    const uint32_t stride = rdU32(work.data(), BITMAP_STRIDE);
    auto* pixels = static_cast<unsigned char*>(rdPtr(work.data(), BITMAP_PIXELS));
    // Rows are filled with 0x10, 0x11 and 0x12 over the full stride, padding included, since the
    // comparison below covers the padding too.
    for (int32_t r = 0; r < rows; ++r) std::memset(pixels + r * stride, 0x10 + r, stride);
    Delivery d;
    // rasterRequest is not used here, so the row size has to be set by hand.
    d.rowBytes = stride;
    unsigned char host[BITMAP_HANDLE_SIZE] = {};
    EXPECT_EQ(deliverRows(kFirstArg, host, work.data(), &Delivery::callback, reinterpret_cast<uint64_t>(&d)),
              STATUS_SUCCESS);
    ASSERT_EQ(d.calls.size(), 3u);
    // Call 0 must carry 0x12, call 1 0x11 and call 2 0x10.
    for (int32_t i = 0; i < rows; ++i) EXPECT_EQ(d.calls[i].row, Bytes(stride, 0x10 + (rows - 1 - i))) << i;
    EXPECT_EQ(rdI32(work.data(), BITMAP_ACCESS), 0) << "access bracket left open";
    krnFreeBitmap(work.data());
}

TEST_F(LoadTest, NoRowsNoCallback) {
    for (int32_t rows : {0, -3}) {
        std::vector<unsigned char> work(BITMAP_HANDLE_SIZE, 0);
        ASSERT_EQ(krnInitBitmap(work.data(), BITMAP_HANDLE_SIZE, 2, 1, 24), STATUS_SUCCESS);
        ASSERT_EQ(krnAllocBitmap(work.data(), 1), STATUS_SUCCESS);
        // The bitmap is allocated with one real row and only then is its row count overwritten, so
        // the delivery meets 0 or -3 on an otherwise valid bitmap. It must succeed without calling
        // back.
        wrI32(work.data(), BITMAP_ROWS, rows);
        Delivery d;
        unsigned char host[BITMAP_HANDLE_SIZE] = {};
        EXPECT_EQ(deliverRows(0, host, work.data(), &Delivery::callback, reinterpret_cast<uint64_t>(&d)),
                  STATUS_SUCCESS);
        EXPECT_TRUE(d.calls.empty());
        krnFreeBitmap(work.data());
    }
}

// A callback result other than STATUS_SUCCESS ends the delivery, and fltLoad returns it unchanged,
// whatever its sign. Zero stops as well, so it is not a value that means carry on. With Stop{1,
// 7}, two of the four rows arrive and the load returns 7.
TEST_F(LoadTest, CallbackStopsTheDelivery) {
    struct Stop {
        int32_t atCall, with;
    };
    for (Stop s : {Stop{0, 0}, Stop{1, 7}, Stop{0, -13}}) {
        SCOPED_TRACE(s.atCall);
        LoadRecords rec(file.wideName());
        Delivery d;
        d.stopAtCall = s.atCall;
        d.stopWith = s.with;
        rasterRequest(rec, d, 3, 4);
        EXPECT_EQ(fltLoad(rec.request.data()), s.with);
        EXPECT_EQ(d.calls.size(), static_cast<size_t>(s.atCall + 1));
    }
}

// What a host bitmap of this depth demands of the load: a conversion of the painted bitmap, and a
// palette copied to the host.
struct DepthCase {
    int32_t bpp;
    bool converts, copiesPalette;
};

class LoadDepth : public LoadTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(LoadDepth, ConversionAndPalette) {
    const DepthCase& c = GetParam();
    LoadRecords rec(file.wideName());
    Delivery d;
    rasterRequest(rec, d, 9, 2, c.bpp);
    KernelTrace trace;
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(trace.has("krnConvertBitmap"), c.converts);
    // krnSetBitmapPalette may copy a document palette into the working bitmap;
    // only a copy after the conversion goes to the host.
    const int convert = trace.first("krnConvertBitmap");
    int copies = 0;
    // Counting starts at the conversion, or at the first operation if there was none, when the
    // index is negative and max turns it into 0.
    for (size_t i = std::max(convert, 0); i < trace.ops().size(); ++i) copies += trace.ops()[i] == "krnCopyPalette";
    EXPECT_EQ(copies > 0, c.copiesPalette);
    if (c.copiesPalette) {
        EXPECT_GT(rdI32(rec.bitmap.data(), BITMAP_PALETTE_COUNT), 0);
    }
    EXPECT_EQ(d.calls.size(), 2u);
    // The host releases the palette copied into its bitmap.
    krnFreeBitmap(rec.bitmap.data());
}

// Only 24 bits need no conversion. 8 and 32 bits both do, but just the 8-bit bitmap also receives
// a palette.
INSTANTIATE_TEST_SUITE_P(Depths, LoadDepth,
                         ::testing::Values(DepthCase{24, false, false}, DepthCase{8, true, true},
                                           DepthCase{32, true, false}));

// Unlike the paint flag, which reacts to 1 alone, this field counts as set for 2 as well. The
// option value is filled in both times, so only the switch decides.
TEST_F(LoadTest, SetOptionForAnyNonZero) {
    for (uint32_t ask : {2u, 0u}) {
        SCOPED_TRACE(ask);
        HostDocument host;
        LoadRecords rec(file.wideName());
        wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
        wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host.data());
        wrU32(rec.request.data(), LOAD_SET_OPTION, ask);
        wrU32(rec.request.data(), LOAD_OPTION_VALUE, VEC_OPTION_NO_ANTIALIAS);
        KernelTrace trace;
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        EXPECT_EQ(trace.has("vecSetOption"), ask != 0);
    }
}

TEST_F(LoadTest, VectorModeRestoresOptionWord) {
    struct Case {
        const char* name;
        bool missingFile;
        int32_t status;
    };
    for (Case c : {Case{"success", false, STATUS_SUCCESS}, Case{"unreadable", true, STATUS_FILE_ERROR}}) {
        SCOPED_TRACE(c.name);
        HostDocument host;
        // 5 serves as a recognisable value: the load may change the word while it works but must
        // put it back, on failure too.
        wrU64(host.data(), VECTOR_OPTION_WORD, 5);
        LoadRecords rec(c.missingFile ? u"/no/such/folder/missing.nap" : file.wideName());
        wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
        wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host.data());
        // Started after HostDocument is built, so its own vecInit is not recorded and the checks
        // below see only what the load does to the handle.
        KernelTrace trace;
        EXPECT_EQ(fltLoad(rec.request.data()), c.status);
        EXPECT_EQ(rdU64(host.data(), VECTOR_OPTION_WORD), 5u);
        EXPECT_FALSE(trace.has("vecInit"));
        EXPECT_FALSE(trace.has("vecFree"));
        // The close is expected once in both cases, even when the file could not be opened.
        EXPECT_EQ(trace.count("krnCloseFile"), 1);
        EXPECT_EQ(vecLayerCount(host.data()), c.missingFile ? 0 : 1);
    }
}

// In vector mode the document is the result, so a failed view update becomes the result of the
// load. Raster mode, in the next test, carries on and still delivers both rows.
TEST_F(LoadTest, VectorModeReportsUpdateFailure) {
    HostDocument host;
    LoadRecords rec(file.wideName());
    wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host.data());
    krnTestForceResult("vecUpdateView", -77, 1);
    EXPECT_EQ(fltLoad(rec.request.data()), -77);
}

TEST_F(LoadTest, RasterModeIgnoresUpdateFailure) {
    LoadRecords rec(file.wideName());
    Delivery d;
    rasterRequest(rec, d, 2, 2);
    krnTestForceResult("vecUpdateView", -77, 1);
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    EXPECT_EQ(d.calls.size(), 2u);
}

TEST_F(LoadTest, MissingFileInRasterMode) {
    LoadRecords rec(u"/no/such/folder/missing.nap");
    Delivery d;
    rasterRequest(rec, d, 2, 2);
    KernelTrace trace;
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_FILE_ERROR);
    EXPECT_TRUE(d.calls.empty());
    EXPECT_EQ(trace.count("krnCloseFile"), 1);
}

// forced is what the kernel call returns, status what fltLoad must make of it.
struct KernelFailure {
    const char* op;
    int32_t forced;
    int32_t status;
};

class LoadKernelFailure : public LoadTest, public ::testing::WithParamInterface<KernelFailure> {};

TEST_P(LoadKernelFailure, NoRowsAndNothingLeft) {
    const KernelFailure& c = GetParam();
    LoadRecords rec(file.wideName());
    Delivery d;
    rasterRequest(rec, d, 4, 2);
    // Forced only after the request is complete, so it is the load that runs into the failure and
    // not the setup.
    krnTestForceResult(c.op, c.forced, 1);
    EXPECT_EQ(fltLoad(rec.request.data()), c.status);
    EXPECT_TRUE(d.calls.empty());
    EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_XRES), 0) << "host bitmap touched";
}

// The first two codes are passed on as they are. krnCreateBitmapDC gives 0 on failure, which is no
// status, so the load has to turn it into STATUS_NO_MEMORY.
INSTANTIATE_TEST_SUITE_P(Ops, LoadKernelFailure,
                         ::testing::Values(KernelFailure{"vecInit", -77, -77},
                                           KernelFailure{"krnAllocBitmap", -78, -78},
                                           KernelFailure{"krnCreateBitmapDC", 0, STATUS_NO_MEMORY}),
                         [](const ::testing::TestParamInfo<KernelFailure>& i) { return std::string(i.param.op); });

// The lower bound makes a sweep that returns next to nothing fail instead of passing unnoticed.
TEST_F(LoadTest, RasterAllocationFailureSweep) { EXPECT_GT(naptest::sweepRasterLoadAllocations(picture(), 5, 3), 4); }

TEST_F(LoadTest, VectorAllocationFailureSweep) { EXPECT_GT(naptest::sweepVectorLoadAllocations(picture()), 3); }

}  // namespace
