// One fuzz input through the filter's exports, the way a host would drive it,
// checked for the whole-or-nothing rule: the request chosen by the header is
// made once cleanly and, when the header names an allocation, once more with
// that allocation failing. The second run must either deliver exactly what
// the clean run delivered (the same rows, palette, objects and
// FileInfoRecord) or fail with nothing of the host's touched (no row, the
// host bitmap's bytes as they were, no object or layer in the host's
// document, the FileInfoRecord and cache slot untouched). Any block left live
// under any tag is a finding too.
//
// Header (the first six bytes; missing bytes read as 0):
//   b0 & 7          depth: reported (queries) or the host bitmap's (loads),
//                   kDepths[b0 & 7]
//   (b0 >> 3) & 7   request, modulo 5: 0 query with a cache slot; 1 query
//                   into a host document; 2 raster load by file name; 3
//                   vector load by file name; 4 query, then a raster load
//                   from the cached document
//   b0 & 0x40       sizing mode 1 (keep the size), else 0 (fit)
//   b0 & 0x80       a large load: width 1 + b1 + ((b2 & 15) << 8) and height
//                   1 + b3 + ((b2 >> 4) << 8), up to 4096 each; otherwise
//                   1 + (b1 & 63) by 1 + (b3 & 63)
//   b4 | b5 << 8    the allocation to fail (1-based, counted over the
//                   request), 0 for none
// Queries and the raster load from the cache read the stream from memory;
// the loads by name write it to a file of this process that is removed after
// the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_one.h"

#include "Common/NAPCache.h"
#include "host/filter/requests.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/napfilter.h"
#include "kernel/records.h"
#include "kernel/vec.h"

namespace {

const char16_t kName[] = u"fuzz.nap";
constexpr size_t kHeader = 6;

// 0 asks for the default (24); 7 is a depth no bitmap has.
const int32_t kDepths[] = {1, 4, 8, 16, 24, 32, 0, 7};

enum class Request { Query, QueryIntoHost, RasterByName, VectorByName, QueryThenRaster };

struct Choices {
    Request request;
    int32_t width, height, bpp;
    uint32_t sizing;
    int64_t failAt;
};

Choices choose(const uint8_t* data, size_t size) {
    uint8_t b[kHeader] = {};
    for (size_t i = 0; i < kHeader && i < size; ++i) b[i] = data[i];
    Choices c{};
    c.bpp = kDepths[b[0] & 7];
    c.request = static_cast<Request>(((b[0] >> 3) & 7) % 5);
    c.sizing = (b[0] & 0x40) ? 1u : 0u;
    if (b[0] & 0x80) {
        c.width = 1 + b[1] + ((b[2] & 15) << 8);
        c.height = 1 + b[3] + ((b[2] >> 4) << 8);
    } else {
        c.width = 1 + (b[1] & 63);
        c.height = 1 + (b[3] & 63);
    }
    c.failAt = b[4] | (b[5] << 8);
    return c;
}

// FNV-1a over everything a request delivered, in order.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void value(T v) {
        add(&v, sizeof v);
    }
};

// What one run of a request delivered to the host, and whether it touched
// anything of the host's (rows, the host bitmap, the host document, the
// FileInfoRecord, the cache slot) while it failed.
struct Outcome {
    int32_t status = 0;
    uint64_t delivered = 0;  // digest of the rows, palette, objects, FileInfoRecord
    int64_t rows = 0;
    bool touched = false;
    int64_t allocations = 0;
};

struct RowSink {
    uint32_t stride;
    Digest* digest;
    int64_t rows;
};

int32_t collectRow(uint64_t, void*, void* row, int32_t, int32_t rowNumber, int32_t, uint64_t user) {
    RowSink* sink = reinterpret_cast<RowSink*>(user);
    if (rowNumber != sink->rows) return STATUS_INVALID_PARAMETER;
    // The host reads its own row length: a shorter buffer shows up under the
    // sanitizers.
    sink->digest->add(row, sink->stride);
    ++sink->rows;
    return STATUS_SUCCESS;
}

uint32_t strideOf(int32_t width, int32_t bpp) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp < 0 ? 0 : bpp) + 31) / 32) *
                                 4);
}

// Every object's fields, points and text, as a host listing them reads them.
void addObjects(Digest& d, const void* doc) {
    d.value(vecLayerCount(doc));
    const int64_t count = vecObjectCount(doc);
    d.value(count);
    for (int64_t i = 0; i < count; ++i) {
        VecObjectView v;
        if (vecGetObject(doc, i, &v) != STATUS_SUCCESS) {
            d.value(-1);
            continue;
        }
        d.value(v.type);
        d.value(v.layer);
        d.value(v.penStyle);
        d.value(v.penWidthX);
        d.value(v.penWidthY);
        d.value(v.penColor);
        d.value(v.hasBrush);
        d.value(v.brushStyle);
        d.value(v.brushColor);
        d.value(v.pointCount);
        if (v.points && v.pointCount > 0) d.add(v.points, 16 * static_cast<size_t>(v.pointCount));
        for (double x : {v.centerX, v.centerY, v.radius, v.startAngle, v.sweep, v.anchorX, v.anchorY, v.textHeight})
            d.value(x);
        d.value(v.textPath);
        d.value(v.textLength);
        if (v.text && v.textLength > 0) d.add(v.text, 2 * static_cast<size_t>(v.textLength));
    }
}

bool allZero(const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes)
        if (b) return false;
    return true;
}

struct InfoRecords {
    std::vector<unsigned char> request = std::vector<unsigned char>(INFO_REQUEST_SIZE);
    std::vector<unsigned char> fileInfo = std::vector<unsigned char>(FILE_INFO_SIZE);
    std::vector<unsigned char> slot = std::vector<unsigned char>(CACHE_SLOT_SIZE);
    std::vector<unsigned char> resolution = std::vector<unsigned char>(RESOLUTION_SIZE);
};

// fltInfo over the stream held in memory.
int32_t query(InfoRecords& r, const uint8_t* stream, size_t length, const Choices& c, void* hostDocument, bool slot) {
    naplps::fillResolution(r.resolution.data(), 96, 96);
    KrnFile file = krnOpenMemoryFile(stream, length);
    naplps::InfoRequestFields f;
    f.name = kName;
    f.file = file;
    f.fileInfo = r.fileInfo.data();
    f.cacheSlot = slot ? r.slot.data() : nullptr;
    f.resolution = r.resolution.data();
    f.vectorHandle = hostDocument;
    f.width = c.width;
    f.height = c.height;
    f.sizingMode = c.sizing;
    f.bitsPerPixel = c.bpp;
    naplps::fillInfoRequest(r.request.data(), f);
    const int32_t status = fltInfo(r.request.data());
    krnCloseFile(file);
    return status;
}

// A raster load into a host bitmap of the chosen depth; from the cached
// document when slot is given, else by the file name.
void rasterLoad(Outcome& out, Digest& d, const Choices& c, const std::u16string& name, unsigned char* slot,
                int32_t width, int32_t height) {
    std::vector<unsigned char> load(LOAD_REQUEST_SIZE), bitmap(BITMAP_HANDLE_SIZE), resolution(RESOLUTION_SIZE);
    naplps::fillResolution(resolution.data(), 96, 96);
    // A depth the kernel refuses leaves the host record uninitialised; the
    // load must cope with that as well.
    krnInitBitmap(bitmap.data(), BITMAP_HANDLE_SIZE, width, height, c.bpp);
    const std::vector<unsigned char> before = bitmap;
    RowSink sink{strideOf(width, c.bpp), &d, 0};
    naplps::LoadRequestFields f;
    f.name = name.c_str();
    f.bitmap = bitmap.data();
    f.callback = &collectRow;
    f.user = naplps::userWord(&sink);
    f.width = width;
    f.height = height;
    f.cacheSlot = slot;
    f.mode = LOAD_MODE_RASTER;
    f.resolution = resolution.data();
    naplps::fillLoadRequest(load.data(), f);
    out.status = fltLoad(load.data());
    out.rows = sink.rows;
    const int32_t paletteCount = rdI32(bitmap.data(), BITMAP_PALETTE_COUNT);
    const void* palette = rdPtr(bitmap.data(), BITMAP_PALETTE);
    if (palette && paletteCount > 0 && paletteCount <= 256) d.add(palette, 4 * static_cast<size_t>(paletteCount));
    d.value(rdI32(bitmap.data(), BITMAP_XRES));
    if (out.status != STATUS_SUCCESS) out.touched = out.touched || sink.rows != 0 || bitmap != before;
    krnFreeBitmap(bitmap.data());
}

// A file of this process holding the stream, removed with the object.
struct StreamFile {
    std::string path;
    bool ok = false;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    StreamFile(const uint8_t* stream, size_t length) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/tmp/fuzz-naplps-%d.nap", static_cast<int>(getpid()));
        path = buf;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            ok = (length == 0 || std::fwrite(stream, 1, length, f) == length);
            ok = std::fclose(f) == 0 && ok;
        }
    }
    ~StreamFile() { std::remove(path.c_str()); }
    std::u16string wide() const { return std::u16string(path.begin(), path.end()); }
};

// One run of the chosen request; failAt 0 runs it cleanly. The failure is
// disarmed once the filter's calls are done, so that reading the result back
// (which may itself allocate) is never what fails.
Outcome runRequest(const Choices& c, const uint8_t* stream, size_t length, const std::u16string& name, int64_t failAt) {
    Outcome out;
    Digest d;
    krnTestReset();
    if (failAt) krnTestFailAllocAt(failAt);
    auto settle = [&] {
        out.allocations = krnTestAllocCalls();
        krnTestFailAllocAt(0);
    };
    switch (c.request) {
        case Request::Query:
        case Request::QueryThenRaster: {
            InfoRecords r;
            out.status = query(r, stream, length, c, nullptr, true);
            void* cached = rdPtr(r.slot.data(), CACHE_SLOT_DOCUMENT);
            if (out.status != STATUS_SUCCESS) out.touched = !allZero(r.fileInfo) || cached != nullptr;
            if (out.status == STATUS_SUCCESS && cached && c.request == Request::QueryThenRaster) {
                // Keep the raster load within the chosen size whatever the query reports.
                int32_t width = rdI32(r.fileInfo.data(), FILE_INFO_WIDTH);
                int32_t height = rdI32(r.fileInfo.data(), FILE_INFO_HEIGHT);
                if (width < 1 || width > c.width) width = c.width;
                if (height < 1 || height > c.height) height = c.height;
                rasterLoad(out, d, c, std::u16string(kName), r.slot.data(), width, height);
            }
            settle();
            d.add(r.fileInfo.data(), r.fileInfo.size());
            if (cached) addObjects(d, static_cast<CachedDocument*>(cached)->document);
            fltFreeData(cached, 0);
            break;
        }
        case Request::QueryIntoHost: {
            std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE);
            if (vecInit(doc.data()) != STATUS_SUCCESS) {
                vecFree(doc.data());
                out.status = STATUS_NO_MEMORY;
                settle();
                break;
            }
            InfoRecords r;
            out.status = query(r, stream, length, c, doc.data(), false);
            settle();
            d.add(r.fileInfo.data(), r.fileInfo.size());
            addObjects(d, doc.data());
            if (out.status != STATUS_SUCCESS)
                out.touched = !allZero(r.fileInfo) || vecObjectCount(doc.data()) != 0 || vecLayerCount(doc.data()) != 0;
            vecFree(doc.data());
            break;
        }
        case Request::RasterByName:
            rasterLoad(out, d, c, name, nullptr, c.width, c.height);
            settle();
            break;
        case Request::VectorByName: {
            std::vector<unsigned char> load(LOAD_REQUEST_SIZE), doc(VECTOR_HANDLE_SIZE);
            if (vecInit(doc.data()) != STATUS_SUCCESS) {
                vecFree(doc.data());
                out.status = STATUS_NO_MEMORY;
                settle();
                break;
            }
            wrU64(doc.data(), VECTOR_OPTION_WORD, 5);
            naplps::LoadRequestFields f;
            f.name = name.c_str();
            f.vectorHandle = doc.data();
            f.mode = LOAD_MODE_VECTOR;
            naplps::fillLoadRequest(load.data(), f);
            out.status = fltLoad(load.data());
            settle();
            addObjects(d, doc.data());
            // The option word is put back on every path.
            if (rdU64(doc.data(), VECTOR_OPTION_WORD) != 5) out.touched = true;
            if (out.status != STATUS_SUCCESS)
                out.touched = out.touched || vecObjectCount(doc.data()) != 0 || vecLayerCount(doc.data()) != 0;
            vecFree(doc.data());
            break;
        }
    }
    krnTestReset();
    out.delivered = d.h;
    return out;
}

std::string leakFinding(const char* where) {
    if (krnTestLiveBlocks(nullptr) == 0) return {};
    char report[4096];
    krnTestReport(report, sizeof report);
    return std::string("live blocks after ") + where + ":\n" + report;
}

}  // namespace

std::string fuzzOneInput(const uint8_t* data, size_t size) {
    const Choices c = choose(data, size);
    const size_t skip = size < kHeader ? size : kHeader;
    const uint8_t* stream = data + skip;
    const size_t length = size - skip;

    const bool byName = c.request == Request::RasterByName || c.request == Request::VectorByName;
    std::optional<StreamFile> file;
    if (byName) {
        file.emplace(stream, length);
        if (!file->ok) return {};
    }
    const std::u16string name = file ? file->wide() : std::u16string(kName);

    std::string finding;
    const Outcome clean = runRequest(c, stream, length, name, 0);
    finding = leakFinding("the clean run");
    if (clean.status != STATUS_SUCCESS && clean.touched && finding.empty())
        finding = "a request that failed (status " + std::to_string(clean.status) + ") touched the host's records";
    if (finding.empty() && c.failAt > 0 && c.failAt <= clean.allocations) {
        const Outcome failed = runRequest(c, stream, length, name, c.failAt);
        finding = leakFinding("the run with an allocation failing");
        if (finding.empty() && failed.status == STATUS_SUCCESS &&
            (clean.status != STATUS_SUCCESS || failed.delivered != clean.delivered || failed.rows != clean.rows))
            finding =
                "allocation " + std::to_string(c.failAt) + " failing: success with another result than the clean run's";
        if (finding.empty() && failed.status != STATUS_SUCCESS && failed.touched)
            finding = "allocation " + std::to_string(c.failAt) + " failing: status " + std::to_string(failed.status) +
                      " with the host's records touched";
    }
    return finding;
}
