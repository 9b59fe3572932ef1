// The filter's exports and the operations behind them.
#pragma once
#include <stdint.h>

#include "NAPCache.h"
#include "kernel/napfilter.h"

#define TAG_NAP "Common\\nap"

int32_t queryInfo(void* infoRequest);
// Does nothing on null. The document inside is freed only when owned is nonzero, so one supplied
// by the host outlives the record.
void releaseCachedDocument(CachedDocument* cached);
void padBounds(void* document);

int32_t loadImage(void* loadRequest);
int32_t rasterise(void* loadRequest, void* document);
int32_t deliverRows(uint64_t first, void* hostBitmap, void* workBitmap, RowCallback callback, uint64_t user);
