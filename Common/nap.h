// The filter's exports and the operations behind them.
#pragma once
#include <stdint.h>

#include "../kernel/napstatus.h"

#define TAG_NAP "Common\\nap"

#if defined(__GNUC__)
#define NAP_EXPORT __attribute__((visibility("default")))
#else
#define NAP_EXPORT
#endif

extern "C" {
NAP_EXPORT int32_t fltInfo(void* infoRequest);
NAP_EXPORT int32_t fltLoad(void* loadRequest);
NAP_EXPORT int32_t fltFreeData(void* cachedDocument, int32_t keep);
}

// The system's own record handed to the host as an opaque pointer.
struct CachedDocument {
    void* document; // VectorHandle
    int32_t owned;
};

int32_t queryInfo(void* infoRequest);
void releaseCachedDocument(CachedDocument* cached);
void padBounds(void* document);

int32_t loadImage(void* loadRequest);
int32_t rasterise(void* loadRequest, void* document);
typedef int32_t (*RowCallback)(uint64_t first, void* hostBitmap, void* row, int32_t flags, int32_t rowNumber,
                               int32_t rowsInBuffer, uint64_t user);
int32_t deliverRows(uint64_t first, void* hostBitmap, void* workBitmap, RowCallback callback, uint64_t user);
