// One fuzz input through the filter's exports, the way a host would drive it: an information query on an open file, a raster load at a small size
// and depth chosen by the input, and a vector-mode decode into a host
// document. Any block left live under any tag is a finding.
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
};

Choices choose(const uint8_t* data, size_t size) {
    static const int32_t depths[] = {1, 4, 8, 16, 24, 32, 8, 24};
    uint8_t b0 = size > 0 ? data[0] : 0, b1 = size > 1 ? data[1] : 0;
    Choices c{};
    c.width = 1 + (b0 & 0x1F);
    c.height = 1 + (b1 & 0x1F);
    c.bpp = depths[(b0 >> 5) & 7];
    c.sizing = (b1 >> 5) & 3;
    c.setOption = (b1 & 0x80) != 0;
    c.option = b0 & 1;
    return c;
}

std::string leakFinding(const char* where) {
    if (krnTestLiveBlocks(nullptr) == 0) return {};
    char report[4096];
    krnTestReport(report, sizeof report);
    return std::string("live blocks after ") + where + ":\n" + report;
}

void infoAndRasterLoad(const uint8_t* stream, size_t length, const Choices& c) {
    std::vector<unsigned char> request(INFO_REQUEST_SIZE), fileInfo(FILE_INFO_SIZE), slot(CACHE_SLOT_SIZE),
        resolution(RESOLUTION_SIZE);
    wrI32(resolution.data(), RESOLUTION_X, 96);
    wrI32(resolution.data(), RESOLUTION_Y, 96);
    KrnFile file = krnOpenMemoryFile(stream, length);
    wrPtr(request.data(), INFO_FILE_NAME, kName);
    wrU64(request.data(), INFO_FILE_HANDLE, file);
    wrPtr(request.data(), INFO_FILE_INFO, fileInfo.data());
    wrPtr(request.data(), INFO_CACHE_SLOT, slot.data());
    wrPtr(request.data(), INFO_RESOLUTION, resolution.data());
    wrI32(request.data(), INFO_WIDTH, c.width);
    wrI32(request.data(), INFO_HEIGHT, c.height);
    wrU32(request.data(), INFO_SIZING_MODE, static_cast<uint32_t>(c.sizing == 1 ? 1 : c.sizing));
    wrI32(request.data(), INFO_BITS_PER_PIXEL, c.bpp);
    wrU32(request.data(), INFO_SET_OPTION, c.setOption ? 1 : 0);
    wrU32(request.data(), INFO_OPTION_VALUE, c.option);
    int32_t status = fltInfo(request.data());
    krnCloseFile(file);
    if (status != STATUS_SUCCESS) return;

    void* cached = rdPtr(slot.data(), CACHE_SLOT_DOCUMENT);
    if (cached) {
        // Keep the raster load small whatever size the picture asks for.
        int32_t width = rdI32(fileInfo.data(), FILE_INFO_WIDTH);
        int32_t height = rdI32(fileInfo.data(), FILE_INFO_HEIGHT);
        if (width < 1 || width > 64) width = c.width;
        if (height < 1 || height > 64) height = c.height;
        std::vector<unsigned char> load(LOAD_REQUEST_SIZE), bitmap(BITMAP_HANDLE_SIZE);
        krnInitBitmap(bitmap.data(), BITMAP_HANDLE_SIZE, width, height, 8);
        uint32_t sum = 0;
        wrPtr(load.data(), LOAD_FILE_NAME, kName);
        wrPtr(load.data(), LOAD_BITMAP, bitmap.data());
        wrPtr(load.data(), LOAD_CALLBACK, reinterpret_cast<void*>(&acceptRow));
        wrU64(load.data(), LOAD_USER, reinterpret_cast<uint64_t>(&sum));
        wrI32(load.data(), LOAD_WIDTH, width);
        wrI32(load.data(), LOAD_HEIGHT, height);
        wrPtr(load.data(), LOAD_CACHE_SLOT, slot.data());
        wrU32(load.data(), LOAD_MODE, LOAD_MODE_RASTER);
        wrPtr(load.data(), LOAD_RESOLUTION, resolution.data());
        fltLoad(load.data());
        krnFreeBitmap(bitmap.data());
        fltFreeData(cached, 0);
    }
}

void vectorLoad(const std::string& path, const Choices& c) {
    std::u16string name(path.begin(), path.end());
    std::vector<unsigned char> load(LOAD_REQUEST_SIZE), doc(VECTOR_HANDLE_SIZE), resolution(RESOLUTION_SIZE);
    if (vecInit(doc.data()) != STATUS_SUCCESS) return;
    wrPtr(load.data(), LOAD_FILE_NAME, name.c_str());
    wrPtr(load.data(), LOAD_VECTOR_HANDLE, doc.data());
    wrU32(load.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    wrPtr(load.data(), LOAD_RESOLUTION, resolution.data());
    wrU32(load.data(), LOAD_SET_OPTION, c.setOption ? 1 : 0);
    wrU32(load.data(), LOAD_OPTION_VALUE, c.option);
    fltLoad(load.data());
    // Read every object back, as a host listing them would.
    int64_t count = vecObjectCount(doc.data());
    VecObjectView view;
    for (int64_t i = 0; i < count; ++i) vecGetObject(doc.data(), i, &view);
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

    static const std::string path = tempPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (length) std::fwrite(stream, 1, length, f);
        std::fclose(f);
        vectorLoad(path, c);
        return leakFinding("vector load");
    }
    return {};
}
