// Building the filter's requests: every field a host sets in an InfoRequest
// or a LoadRequest, written at its offset in one call. Header-only, on the
// public host header alone, so that the host loader, the pixbuf loader, the
// fuzz target, the benchmarks and the tests all build requests the same way.
// The records are zero-filled byte arrays of at least the sizes in records.h;
// a field left at its default here is written as zero.
#pragma once
#include <stdint.h>

#include "kernel/napfilter.h"

namespace naplps {

// The fields of an InfoRequest.
struct InfoRequestFields {
    const void* name = nullptr;    // UTF-16, zero-terminated; the filter looks at its extension
    KrnFile file = 0;              // raster kernel file over the stream
    void* fileInfo = nullptr;      // FileInfoRecord, FILE_INFO_SIZE bytes
    void* cacheSlot = nullptr;     // CacheSlot, or null: the document is not kept
    void* resolution = nullptr;    // resolution record
    void* vectorHandle = nullptr;  // a host document to decode into, or null
    int32_t width = 0;             // 0: the filter's default
    int32_t height = 0;
    uint32_t sizingMode = 0;   // 1 keep, 2 fit width, 3 fit height, else fit inside
    int32_t bitsPerPixel = 0;  // 0: the filter's default
    bool setOption = false;    // pass optionValue to vecSetOption
    uint32_t optionValue = 0;
};

inline void fillInfoRequest(void* request, const InfoRequestFields& f) {
    wrPtr(request, INFO_FILE_NAME, f.name);
    wrU64(request, INFO_FILE_HANDLE, f.file);
    wrPtr(request, INFO_FILE_INFO, f.fileInfo);
    wrPtr(request, INFO_CACHE_SLOT, f.cacheSlot);
    wrPtr(request, INFO_RESOLUTION, f.resolution);
    wrPtr(request, INFO_VECTOR_HANDLE, f.vectorHandle);
    wrI32(request, INFO_WIDTH, f.width);
    wrI32(request, INFO_HEIGHT, f.height);
    wrU32(request, INFO_SIZING_MODE, f.sizingMode);
    wrI32(request, INFO_BITS_PER_PIXEL, f.bitsPerPixel);
    wrU32(request, INFO_SET_OPTION, f.setOption ? 1u : 0u);
    wrU32(request, INFO_OPTION_VALUE, f.optionValue);
}

// The fields of a LoadRequest: a raster load delivers rows to the callback
// (from the document in the cache slot when there is one, else from the file
// by name); a vector load decodes the file into the host's document.
struct LoadRequestFields {
    const void* name = nullptr;      // UTF-16, zero-terminated
    void* bitmap = nullptr;          // the host's BitmapHandle (raster)
    RowCallback callback = nullptr;  // raster
    uint64_t user = 0;               // the callback's last argument
    int32_t width = 0;               // raster: the bitmap's size
    int32_t height = 0;
    uint64_t firstArg = 0;         // the callback's first argument
    void* cacheSlot = nullptr;     // a CacheSlot holding fltInfo's document, or null
    void* vectorHandle = nullptr;  // vector: the host's document
    uint32_t mode = LOAD_MODE_RASTER;
    void* resolution = nullptr;  // resolution record
    uint32_t paintFlag = 0;      // 1 asks the painter for the document's paint flag
    bool setOption = false;      // pass optionValue to vecSetOption
    uint32_t optionValue = 0;
};

inline void fillLoadRequest(void* request, const LoadRequestFields& f) {
    wrPtr(request, LOAD_FILE_NAME, f.name);
    wrPtr(request, LOAD_BITMAP, f.bitmap);
    wrPtr(request, LOAD_CALLBACK, reinterpret_cast<const void*>(f.callback));
    wrU64(request, LOAD_USER, f.user);
    wrI32(request, LOAD_WIDTH, f.width);
    wrI32(request, LOAD_HEIGHT, f.height);
    wrU64(request, LOAD_FIRST_ARG, f.firstArg);
    wrPtr(request, LOAD_CACHE_SLOT, f.cacheSlot);
    wrU32(request, LOAD_PAINT_FLAG, f.paintFlag);
    wrPtr(request, LOAD_VECTOR_HANDLE, f.vectorHandle);
    wrU32(request, LOAD_MODE, f.mode);
    wrPtr(request, LOAD_RESOLUTION, f.resolution);
    wrU32(request, LOAD_SET_OPTION, f.setOption ? 1u : 0u);
    wrU32(request, LOAD_OPTION_VALUE, f.optionValue);
}

// A resolution record: horizontal and vertical pixels per inch.
inline void fillResolution(void* record, int32_t x, int32_t y) {
    wrI32(record, RESOLUTION_X, x);
    wrI32(record, RESOLUTION_Y, y);
}

// A pointer as the user word of a row callback.
inline uint64_t userWord(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace naplps
