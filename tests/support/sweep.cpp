/*
 * Runs the filter's query and load requests again and again, making a later allocation fail each
 * time, and checks what every run leaves behind. Each sweep first obtains the expected objects or
 * picture from a clean load, then arms allocation 1, 2, 3 and so on until a run finishes without
 * reaching the armed one. A run that succeeds must match the clean result; a run that fails must
 * leave the host's records unchanged or empty. Both must return the live blocks to their baseline.
 * The helpers here copy documents and collect rows so that results can be compared after the
 * originals are freed.
 */
#include "sweep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/NAPCache.h"
#include "kernel/napfilter.h"

namespace naptest {

namespace {

// More runs than any small fixture needs; a sweep that gets here is broken.
constexpr int64_t kMaxRuns = 20000;

// Arms the nth allocation to fail, runs body, and reports whether it was reached.
template <typename F>
bool runFailingAt(int64_t n, F body) {
    // Resetting on both sides keeps an armed failure or an old count from leaking into the setup
    // and checks around the body.
    krnTestReset();
    krnTestFailAllocAt(n);
    body();
    // The count is read before the second reset. If the body asks for 5 allocations, n = 5 is
    // reached and n = 6 is not, which is how a sweep learns that it has covered them all.
    bool reached = krnTestAllocCalls() >= n;
    krnTestReset();
    return reached;
}

// Runs body with no failure armed; returns the allocations it asked for.
template <typename F>
int64_t runClean(F body) {
    krnTestReset();
    body();
    const int64_t calls = krnTestAllocCalls();
    krnTestReset();
    return calls;
}

// Compares representations, not values: a NaN equals an identical NaN, while 0.0 and -0.0 differ.
// Two decodes of one stream must agree to the last bit.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The hook holds this object's address, so the object must stay where it is while registered; the
// destructor clears the hook before ops_ goes away.
KernelTrace::KernelTrace() { krnTestSetTrace(&KernelTrace::record, this); }
KernelTrace::~KernelTrace() { krnTestSetTrace(nullptr, nullptr); }
void KernelTrace::record(const char* op, void* user) { static_cast<KernelTrace*>(user)->ops_.emplace_back(op); }
int KernelTrace::count(const std::string& op) const {
    return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
}
// Position in call order, counted from 0, or -1 when the operation was not recorded. Comparing two
// positions tells which operation came first.
int KernelTrace::first(const std::string& op) const {
    auto it = std::find(ops_.begin(), ops_.end(), op);
    return it == ops_.end() ? -1 : static_cast<int>(it - ops_.begin());
}

// Compares the view's fields and the copied points and text, leaving out the view's two pointers.
// The size check has to precede std::equal, which reads as many values from the other vector as
// this one holds.
bool ObjectCopy::operator==(const ObjectCopy& o) const {
    const VecObjectView& a = view;
    const VecObjectView& b = o.view;
    return a.type == b.type && a.layer == b.layer && a.penStyle == b.penStyle && a.penWidthX == b.penWidthX &&
           a.penWidthY == b.penWidthY && a.penColor == b.penColor && a.hasBrush == b.hasBrush &&
           a.brushStyle == b.brushStyle && a.brushColor == b.brushColor && a.pointCount == b.pointCount &&
           sameBits(a.centerX, b.centerX) && sameBits(a.centerY, b.centerY) && sameBits(a.radius, b.radius) &&
           sameBits(a.startAngle, b.startAngle) && sameBits(a.sweep, b.sweep) && sameBits(a.anchorX, b.anchorX) &&
           sameBits(a.anchorY, b.anchorY) && a.textLength == b.textLength && a.textPath == b.textPath &&
           sameBits(a.textHeight, b.textHeight) && points.size() == o.points.size() &&
           std::equal(points.begin(), points.end(), o.points.begin(), sameBits) && text == o.text;
}

// GoogleTest finds this function by its name and argument type and uses it to show objects in
// failure messages. Colours are printed in hexadecimal; std::hex stays in force, so std::dec must
// follow before the next plain number.
void PrintTo(const ObjectCopy& o, std::ostream* os) {
    const VecObjectView& v = o.view;
    *os << "{type " << v.type << ", layer " << v.layer << ", pen " << v.penStyle << " " << v.penWidthX << "x"
        << v.penWidthY << " #" << std::hex << v.penColor << ", brush " << std::dec << v.hasBrush << "/" << v.brushStyle
        << " #" << std::hex << v.brushColor << std::dec << ", points";
    for (double p : o.points) *os << " " << p;
    *os << ", centre " << v.centerX << " " << v.centerY << " r " << v.radius << " angles " << v.startAngle << " "
        << v.sweep << ", text " << fromU16(reinterpret_cast<const uint16_t*>((o.text + u'\0').c_str())) << " at "
        << v.anchorX << " " << v.anchorY << " path " << v.textPath << " height " << v.textHeight << "}";
}

std::vector<ObjectCopy> objectsOf(const void* doc) {
    std::vector<ObjectCopy> out;
    const int64_t n = vecObjectCount(doc);
    for (int64_t i = 0; i < n; ++i) {
        ObjectCopy c;
        EXPECT_EQ(vecGetObject(doc, i, &c.view), STATUS_SUCCESS) << "object " << i;
        // Two doubles are stored per point, so 3 points copy 6 values.
        if (c.view.points) c.points.assign(c.view.points, c.view.points + 2 * c.view.pointCount);
        if (c.view.text) c.text.assign(reinterpret_cast<const char16_t*>(c.view.text), c.view.textLength);
        // The copies own their points and text from here on. Clearing the borrowed pointers keeps
        // a copy from referring to the document's memory once that document is freed.
        c.view.points = nullptr;
        c.view.text = nullptr;
        out.push_back(std::move(c));
    }
    return out;
}

// Bytes per row, rounded up to a multiple of 4. A 5-pixel row at 24 bits is 120 bits: (120 + 31) /
// 32 = 4 words, or 16 bytes. The product is taken in 64 bits so that a wide picture does not
// overflow.
uint32_t strideOf(int32_t width, int32_t bpp) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32) * 4);
}

// Row callback for raster loads; `user` carries the address of the RowSink. Rows must arrive as 0,
// 1, 2 and so on: a repeated or skipped number differs from the count stored so far and is refused
// with an error status. The row's bytes are copied, stride of them.
int32_t collectRows(uint64_t, void*, void* row, int32_t, int32_t rowNumber, int32_t, uint64_t user) {
    RowSink* sink = reinterpret_cast<RowSink*>(user);
    if (rowNumber != static_cast<int32_t>(sink->out->rows.size())) return STATUS_INVALID_PARAMETER;
    const unsigned char* bytes = static_cast<const unsigned char*>(row);
    sink->out->rows.emplace_back(bytes, bytes + sink->stride);
    return STATUS_SUCCESS;
}

namespace {

// Entries take 4 bytes each, so 256 colours give 1024 bytes. A bitmap with no palette or a count
// of zero or less gives an empty vector.
std::vector<unsigned char> paletteOf(const unsigned char* bitmap) {
    const int32_t count = rdI32(bitmap, BITMAP_PALETTE_COUNT);
    const unsigned char* entries = static_cast<const unsigned char*>(rdPtr(bitmap, BITMAP_PALETTE));
    if (!entries || count <= 0) return {};
    return std::vector<unsigned char>(entries, entries + 4 * static_cast<size_t>(count));
}

// A raster-load request by file name into rec.bitmap, prepared at hostBpp,
// its rows collected into `out`.
void prepareRaster(LoadRecords& rec, RowSink& sink, Delivered& out, int32_t hostBpp, int32_t width, int32_t height) {
    EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, width, height, hostBpp), STATUS_SUCCESS);
    // The sink must be complete before the load runs, because collectRows reads its stride and
    // target. Sink and `out` must both outlive the fltLoad call that follows.
    sink.stride = strideOf(width, hostBpp);
    sink.out = &out;
    rec.raster(collectRows, &sink, width, height);
}

}  // namespace

// Paints the document through the kernel at 24 bits and converts afterwards, giving a picture to
// hold against the rows a raster load delivers. The document's view offset and viewport are
// overwritten on the way.
Delivered paintReference(void* doc, int32_t width, int32_t height, int32_t bpp) {
    Delivered out;
    std::vector<unsigned char> work(BITMAP_HANDLE_SIZE, 0);
    EXPECT_EQ(krnInitBitmap(work.data(), BITMAP_HANDLE_SIZE, width, height, 24), STATUS_SUCCESS);
    EXPECT_EQ(krnAllocBitmap(work.data(), 1), STATUS_SUCCESS);
    wrI32(work.data(), BITMAP_PALETTE_COUNT, 256);
    void* dc = krnCreateBitmapDC(work.data());
    EXPECT_NE(dc, nullptr);
    // EXPECT_NE only records the failure and carries on, so the null context needs its own exit.
    if (!dc) return out;
    EXPECT_EQ(krnFillBitmap(work.data(), 0), STATUS_SUCCESS);
    const uint64_t zero = 0;
    vecSetViewOffset(doc, &zero);
    SetRect(static_cast<unsigned char*>(doc) + VECTOR_VIEWPORT, 0, 0, width, height);
    EXPECT_EQ(vecPaint(dc, doc, 1), STATUS_SUCCESS);
    krnDeleteBitmapDC(dc);
    // The conversion is done in place: the same handle is source and destination.
    if (bpp != 24) {
        EXPECT_EQ(krnConvertBitmap(work.data(), work.data(), BITMAP_HANDLE_SIZE, bpp, 2, 0, 0, 0, 0, 0),
                  STATUS_SUCCESS);
    }
    const uint32_t stride = strideOf(width, bpp);
    // The row buffers below are sized by strideOf, so it has to agree with the kernel's own
    // stride.
    EXPECT_EQ(rdU32(work.data(), BITMAP_STRIDE), stride);
    for (int32_t i = 0; i < height; ++i) {
        std::vector<unsigned char> row(stride);
        // Kernel rows are read from the last to the first: with a height of 200, output row 0 is
        // kernel row 199. This is the order in which collectRows receives a load's rows, so the
        // two can be compared directly.
        EXPECT_EQ(krnGetBitmapRow(work.data(), row.data(), height - 1 - i, stride), STATUS_SUCCESS);
        out.rows.push_back(std::move(row));
    }
    if (bpp <= 8) out.palette = paletteOf(work.data());
    krnFreeBitmap(work.data());
    return out;
}

// One raster load with no failure armed here. The palette exists only for depths up to 8 bits and
// is copied out of the host bitmap before that is freed.
Delivered cleanRasterLoad(const Bytes& stream, int32_t width, int32_t height, int32_t bpp) {
    TempFile file(stream);
    LoadRecords rec(file.wideName());
    RowSink sink;
    Delivered out;
    prepareRaster(rec, sink, out, bpp, width, height);
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    if (bpp <= 8) out.palette = paletteOf(rec.bitmap.data());
    krnFreeBitmap(rec.bitmap.data());
    return out;
}

namespace {

// The objects of a clean vector load, and the picture painted from them.
struct CleanVector {
    std::vector<ObjectCopy> objects;
    Delivered painted;
};

// With the default width of 0 nothing is painted and `painted` stays empty. Objects are copied
// before painting and before vecFree, so the result does not depend on the handle.
CleanVector cleanVectorLoad(const Bytes& stream, int32_t width = 0, int32_t height = 0, int32_t bpp = 24) {
    TempFile file(stream);
    std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
    EXPECT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
    LoadRecords rec(file.wideName());
    rec.vector(handle.data());
    krnTestReset();
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    CleanVector out;
    out.objects = objectsOf(handle.data());
    if (width > 0) out.painted = paintReference(handle.data(), width, height, bpp);
    vecFree(handle.data());
    return out;
}

// The host document a failed request must leave as it was: a fresh one.
void expectEmptyDocument(const void* doc) {
    EXPECT_EQ(vecObjectCount(doc), 0) << "objects left in the host's document by a failed request";
    EXPECT_EQ(vecLayerCount(doc), 0) << "layer left in the host's document by a failed request";
}

}  // namespace

// Sweeps the file information query in the form `how` selects: decoding into a host document, into
// the cache slot, or neither. The returned `runs` is the last allocation number armed, one more
// than the number reached: a query with 5 allocations ends at 6.
SweepRuns sweepInfoAllocations(const Bytes& stream, InfoSweep how) {
    const std::vector<ObjectCopy> clean = cleanVectorLoad(stream).objects;
    TempFile file(stream);
    auto openRecords = [&] {
        // The file is opened here, before a failure is armed, so the sweep never fails or counts
        // the opening itself. Every run gets records and a handle of its own.
        return InfoRecords(file.wideName(), krnOpenFile(reinterpret_cast<const uint16_t*>(file.wideName().c_str()),
                                                        KRN_OPEN_BINARY, KRN_OPEN_READ));
    };
    // The objects a successful query decoded: the host's document, or the
    // cached one.
    auto decoded = [&](const InfoRecords& rec, const std::vector<unsigned char>& host) {
        if (how.hostDocument) return objectsOf(host.data());
        if (rec.cached()) return objectsOf(static_cast<const CachedDocument*>(rec.cached())->document);
        // With neither destination the object comparison holds trivially, and FileInfoRecord is
        // what the run is judged by.
        return clean;  // released at once: nothing to read
    };

    SweepRuns result;
    std::vector<unsigned char> cleanInfo;
    {
        InfoRecords rec = openRecords();
        if (how.cacheSlot) rec.useCacheSlot();
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        if (how.hostDocument) {
            EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
            rec.intoDocument(host.data());
        }
        int32_t status = 0;
        result.cleanAllocations = runClean([&] { status = fltInfo(rec.request.data()); });
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(decoded(rec, host), clean) << "the query and a vector load decode differently";
        // Kept as the pattern for every later run that succeeds.
        cleanInfo = rec.fileInfo;
        fltFreeData(rec.cached(), 0);
        if (how.hostDocument) vecFree(host.data());
    }

    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        InfoRecords rec = openRecords();
        if (how.cacheSlot) rec.useCacheSlot();
        // Taken after the records are set up but before the host document, so whatever the
        // document allocates must be gone again at the end of the run.
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = liveReport();
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        if (how.hostDocument) {
            EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
            rec.intoDocument(host.data());
        }
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltInfo(rec.request.data()); });
        // Success is allowed even with a failed allocation, provided the result is the same as the
        // clean one. The last run, which never reaches its armed allocation, is checked here too.
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rec.fileInfo, cleanInfo) << "FileInfoRecord differs from the clean run's";
            EXPECT_EQ(decoded(rec, host), clean) << "a query that succeeded holds other objects";
        } else {
            // Only the memory status will do, since the file was already open when the failure was
            // armed.
            EXPECT_EQ(status, STATUS_NO_MEMORY);
            EXPECT_TRUE(allZero(rec.fileInfo)) << "FileInfoRecord written by a failed query";
            EXPECT_EQ(rec.cached(), nullptr);
            if (how.hostDocument) expectEmptyDocument(host.data());
        }
        if (!how.cacheSlot) {
            EXPECT_TRUE(allZero(rec.cacheSlot));
        }
        fltFreeData(rec.cached(), 0);
        if (how.hostDocument) vecFree(host.data());
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        // Comparing the reports as well as the counts notices a run that frees one block and leaks
        // another.
        EXPECT_EQ(liveReport(), baselineReport);
        result.runs = n;
        // Stops at the first run with a failure, so that one defect is not reported thousands of
        // times. HasFailure also sees failures recorded earlier in the same test.
        if (::testing::Test::HasFailure() || !reached) return result;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return result;
}

int64_t sweepInfoAllocations(const Bytes& stream) { return sweepInfoAllocations(stream, InfoSweep{}).runs; }

// The reference is painted from a vector load, so the clean raster load is itself checked against
// a second route to the same picture before any allocation fails.
SweepRuns sweepRasterLoadAllocationsAt(const Bytes& stream, int32_t hostBpp, int32_t width, int32_t height) {
    const Delivered reference = cleanVectorLoad(stream, width, height, hostBpp).painted;
    TempFile file(stream);
    SweepRuns result;
    {
        LoadRecords rec(file.wideName());
        RowSink sink;
        Delivered clean;
        prepareRaster(rec, sink, clean, hostBpp, width, height);
        int32_t status = 0;
        result.cleanAllocations = runClean([&] { status = fltLoad(rec.request.data()); });
        EXPECT_EQ(status, STATUS_SUCCESS);
        if (hostBpp <= 8) clean.palette = paletteOf(rec.bitmap.data());
        EXPECT_EQ(clean, reference) << "the rows are not the picture the document paints";
        krnFreeBitmap(rec.bitmap.data());
    }
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        LoadRecords rec(file.wideName());
        RowSink sink;
        Delivered got;
        prepareRaster(rec, sink, got, hostBpp, width, height);
        // Snapshot of the prepared host bitmap record; a failed load must leave every byte of it
        // as it was.
        const std::vector<unsigned char> before = rec.bitmap;
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = liveReport();
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltLoad(rec.request.data()); });
        if (status == STATUS_SUCCESS) {
            // The palette is not delivered through the row callback, so it is read from the bitmap
            // after the load and before the comparison.
            if (hostBpp <= 8) got.palette = paletteOf(rec.bitmap.data());
            EXPECT_EQ(got, reference) << "a load that succeeded delivered another picture";
            EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_XRES), 96);
            EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_BPP), hostBpp) << "host bitmap's depth changed";
        } else {
            // The kernel may need memory to open the file; then the load sees an
            // unopened file.
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_FILE_ERROR) << "status " << status;
            EXPECT_TRUE(got.rows.empty()) << "rows delivered by a failed load";
            EXPECT_EQ(rec.bitmap, before) << "host bitmap touched by a failed load";
        }
        krnFreeBitmap(rec.bitmap.data());
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        EXPECT_EQ(liveReport(), baselineReport);
        result.runs = n;
        if (::testing::Test::HasFailure() || !reached) return result;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return result;
}

int64_t sweepRasterLoadAllocations(const Bytes& stream, int32_t width, int32_t height) {
    return sweepRasterLoadAllocationsAt(stream, 24, width, height).runs;
}

// Unlike the other sweeps this one starts at 0, so the clean run passes through the same leak and
// option word checks as the failing ones.
SweepRuns sweepVectorLoadAllocationsCounted(const Bytes& stream) {
    const std::vector<ObjectCopy> clean = cleanVectorLoad(stream).objects;
    TempFile file(stream);
    SweepRuns result;
    for (int64_t n = 0; n <= kMaxRuns; ++n) {
        // Run 0 is the clean run.
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = liveReport();
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE + 16, 0);
        unsigned char* host = handle.data();
        EXPECT_EQ(vecInit(host), STATUS_SUCCESS);
        // A marker in the host's option word, checked after the load: neither success nor failure
        // may change it.
        wrU64(host, VECTOR_OPTION_WORD, 5);
        LoadRecords rec(file.wideName());
        rec.vector(host);
        int32_t status = 0;
        // Stays true for run 0, which arms nothing; otherwise the loop would end before the first
        // failing run.
        bool reached = true;
        if (n == 0) {
            result.cleanAllocations = runClean([&] { status = fltLoad(rec.request.data()); });
            EXPECT_EQ(status, STATUS_SUCCESS);
        } else {
            reached = runFailingAt(n, [&] { status = fltLoad(rec.request.data()); });
        }
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(objectsOf(host), clean) << "a load that succeeded holds other objects";
        } else {
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_FILE_ERROR) << "status " << status;
            // A load that fails partway must not leave the objects it had already decoded.
            expectEmptyDocument(host);
        }
        EXPECT_EQ(rdU64(host, VECTOR_OPTION_WORD), 5u);
        vecFree(host);
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        EXPECT_EQ(liveReport(), baselineReport);
        result.runs = n;
        if (::testing::Test::HasFailure() || !reached) return result;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return result;
}

// Returns the last allocation number tried, not the number of allocations in a clean run.
int64_t sweepVectorLoadAllocations(const Bytes& stream) { return sweepVectorLoadAllocationsCounted(stream).runs; }

}  // namespace naptest
