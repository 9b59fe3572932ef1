// One fuzz input through the filter's exports, the way a host would drive it:
// an information query on an open memory file with a cache slot, a raster load
// from the cached document at a small size, and a vector decode into a host
// document. Any block left live under any tag is a finding.
//
// Header bits (b0, b1 are the first two bytes):
//   width  1 + (b0 & 31)          height 1 + (b1 & 31)
//   reported depth  kDepths[b0 >> 5]   sizing mode (b1 >> 5) & 3
//   option value b0 & 1, asked for when b1 & 0x80
//   host bitmap at the reported depth when b1 & 1, else at 8 bits when
//   b0 & 4, else at 24 bits (a palette conversion costs more than the decode
//   and the painting together, so not every input pays for one)
//   vector decode: by file name (a temp file, vector-mode fltLoad) when
//   b0 & 2, else fltInfo into a host document followed by a vector-mode load
//   from that cached document.
// The width and height bits double as choice bits; the fuzzer sees every
// combination all the same. A temp file per input costs more than the rest of
// the run, so only the inputs that ask for it write one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_one.h"

#include "Common/nap.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/records.h"
#include "kernel/vec.h"

namespace {

const char16_t kName[] = u"fuzz.nap";

// 0 asks for the default (24); 7 is a depth no bitmap has.
const int32_t kDepths[] = {1, 4, 8, 16, 24, 32, 0, 7};

int32_t acceptRow(uint64_t, void*, void* row, int32_t, int32_t, int32_t, uint64_t user) {
    // Touch the row so that a bad buffer shows up under the sanitizers.
    auto* sum = reinterpret_cast<uint32_t*>(user);
    *sum += static_cast<const unsigned char*>(row)[0];
    return 1;
}

struct Choices {
    int32_t width, height, bpp, sizing;
    uint32_t option;
    bool setOption;
    bool hostAtReportedDepth;
    bool hostAtEightBits;
    bool vectorByName;
};

Choices choose(const uint8_t* data, size_t size) {
    uint8_t b0 = size > 0 ? data[0] : 0, b1 = size > 1 ? data[1] : 0;
    Choices c{};
    c.width = 1 + (b0 & 0x1F);
    c.height = 1 + (b1 & 0x1F);
    c.bpp = kDepths[(b0 >> 5) & 7];
    c.sizing = (b1 >> 5) & 3;
    c.setOption = (b1 & 0x80) != 0;
    c.option = b0 & 1;
    c.hostAtReportedDepth = (b1 & 1) != 0;
    c.hostAtEightBits = (b0 & 4) != 0;
    c.vectorByName = (b0 & 2) != 0;
    return c;
}

std::string leakFinding(const char* where) {
    if (krnTestLiveBlocks(nullptr) == 0) return {};
    char report[4096];
    krnTestReport(report, sizeof report);
    return std::string("live blocks after ") + where + ":\n" + report;
}

struct InfoRecords {
    std::vector<unsigned char> request = std::vector<unsigned char>(INFO_REQUEST_SIZE);
    std::vector<unsigned char> fileInfo = std::vector<unsigned char>(FILE_INFO_SIZE);
    std::vector<unsigned char> slot = std::vector<unsigned char>(CACHE_SLOT_SIZE);
    std::vector<unsigned char> resolution = std::vector<unsigned char>(RESOLUTION_SIZE);
};

// fltInfo over the stream held in memory; the cached document, or null.
void* query(InfoRecords& r, const uint8_t* stream, size_t length, const Choices& c, void* hostDocument) {
    wrI32(r.resolution.data(), RESOLUTION_X, 96);
    wrI32(r.resolution.data(), RESOLUTION_Y, 96);
    KrnFile file = krnOpenMemoryFile(stream, length);
    unsigned char* req = r.request.data();
    wrPtr(req, INFO_FILE_NAME, kName);
    wrU64(req, INFO_FILE_HANDLE, file);
    wrPtr(req, INFO_FILE_INFO, r.fileInfo.data());
    wrPtr(req, INFO_CACHE_SLOT, r.slot.data());
    wrPtr(req, INFO_RESOLUTION, r.resolution.data());
    wrPtr(req, INFO_VECTOR_HANDLE, hostDocument);
    wrI32(req, INFO_WIDTH, c.width);
    wrI32(req, INFO_HEIGHT, c.height);
    wrU32(req, INFO_SIZING_MODE, static_cast<uint32_t>(c.sizing));
    wrI32(req, INFO_BITS_PER_PIXEL, c.bpp);
    wrU32(req, INFO_SET_OPTION, c.setOption ? 1 : 0);
    wrU32(req, INFO_OPTION_VALUE, c.option);
    int32_t status = fltInfo(req);
    krnCloseFile(file);
    return status == STATUS_SUCCESS ? rdPtr(r.slot.data(), CACHE_SLOT_DOCUMENT) : nullptr;
}

void infoAndRasterLoad(const uint8_t* stream, size_t length, const Choices& c) {
    InfoRecords r;
    void* cached = query(r, stream, length, c, nullptr);
    if (!cached) return;

    // Keep the raster load small whatever size the picture asks for.
    int32_t width = rdI32(r.fileInfo.data(), FILE_INFO_WIDTH);
    int32_t height = rdI32(r.fileInfo.data(), FILE_INFO_HEIGHT);
    if (width < 1 || width > 64) width = c.width;
    if (height < 1 || height > 64) height = c.height;
    const int32_t depth = c.hostAtReportedDepth ? rdI32(r.fileInfo.data(), FILE_INFO_BPP)
                          : c.hostAtEightBits   ? 8
                                                : 24;
    std::vector<unsigned char> load(LOAD_REQUEST_SIZE), bitmap(BITMAP_HANDLE_SIZE);
    // A depth the kernel refuses leaves the host record uninitialised; the
    // load must cope with that as well.
    krnInitBitmap(bitmap.data(), BITMAP_HANDLE_SIZE, width, height, depth);
    uint32_t sum = 0;
    wrPtr(load.data(), LOAD_FILE_NAME, kName);
    wrPtr(load.data(), LOAD_BITMAP, bitmap.data());
    wrPtr(load.data(), LOAD_CALLBACK, reinterpret_cast<void*>(&acceptRow));
    wrU64(load.data(), LOAD_USER, reinterpret_cast<uint64_t>(&sum));
    wrI32(load.data(), LOAD_WIDTH, width);
    wrI32(load.data(), LOAD_HEIGHT, height);
    wrPtr(load.data(), LOAD_CACHE_SLOT, r.slot.data());
    wrU32(load.data(), LOAD_MODE, LOAD_MODE_RASTER);
    wrPtr(load.data(), LOAD_RESOLUTION, r.resolution.data());
    wrU32(load.data(), LOAD_PAINT_FLAG, c.option);
    fltLoad(load.data());
    krnFreeBitmap(bitmap.data());
    fltFreeData(cached, 0);
}

// Read every object back, as a host listing them would.
void readBack(const void* doc) {
    int64_t count = vecObjectCount(doc);
    VecObjectView view;
    for (int64_t i = 0; i < count; ++i) vecGetObject(doc, i, &view);
}

void vectorLoadByName(const std::string& path, const Choices& c) {
    std::u16string name(path.begin(), path.end());
    std::vector<unsigned char> load(LOAD_REQUEST_SIZE), doc(VECTOR_HANDLE_SIZE), resolution(RESOLUTION_SIZE);
    if (vecInit(doc.data()) != STATUS_SUCCESS) {
        vecFree(doc.data());
        return;
    }
    wrPtr(load.data(), LOAD_FILE_NAME, name.c_str());
    wrPtr(load.data(), LOAD_VECTOR_HANDLE, doc.data());
    wrU32(load.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    wrPtr(load.data(), LOAD_RESOLUTION, resolution.data());
    wrU32(load.data(), LOAD_SET_OPTION, c.setOption ? 1 : 0);
    wrU32(load.data(), LOAD_OPTION_VALUE, c.option);
    fltLoad(load.data());
    readBack(doc.data());
    vecFree(doc.data());
}

// The host's own document filled by the query, then a vector-mode load that
// finds the cached document and returns at once.
void vectorDecodeIntoHostDocument(const uint8_t* stream, size_t length, const Choices& c) {
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE);
    if (vecInit(doc.data()) != STATUS_SUCCESS) {
        vecFree(doc.data());
        return;
    }
    InfoRecords r;
    void* cached = query(r, stream, length, c, doc.data());
    if (cached) {
        std::vector<unsigned char> load(LOAD_REQUEST_SIZE);
        wrPtr(load.data(), LOAD_FILE_NAME, kName);
        wrPtr(load.data(), LOAD_CACHE_SLOT, r.slot.data());
        wrPtr(load.data(), LOAD_VECTOR_HANDLE, doc.data());
        wrU32(load.data(), LOAD_MODE, LOAD_MODE_VECTOR);
        fltLoad(load.data());
        fltFreeData(cached, 0);
    }
    readBack(doc.data());
    vecFree(doc.data());
}

std::string tempPath() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/fuzz-naplps-%d.nap", static_cast<int>(getpid()));
    return buf;
}

}  // namespace

std::string fuzzOneInput(const uint8_t* data, size_t size) {
    const Choices c = choose(data, size);
    const size_t skip = size < 2 ? size : 2;
    const uint8_t* stream = data + skip;
    const size_t length = size - skip;

    infoAndRasterLoad(stream, length, c);
    if (std::string finding = leakFinding("info and raster load"); !finding.empty()) return finding;

    if (!c.vectorByName) {
        vectorDecodeIntoHostDocument(stream, length, c);
        return leakFinding("vector decode into a host document");
    }
    static const std::string path = tempPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (length) std::fwrite(stream, 1, length, f);
        std::fclose(f);
        vectorLoadByName(path, c);
        return leakFinding("vector load by name");
    }
    return {};
}
