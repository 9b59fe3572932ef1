// What a host needs to drive libnapfilter.so: its three exports, their
// function types for dlsym, the row callback, and the records a host fills
// (byte offsets in records.h, the BitmapHandle in krn.h, the VectorHandle in
// vec.h; statuses in napstatus.h). What a host can rely on is written down in
// docs/HOST_CONTRACT.md.
#pragma once
#include <stdint.h>

#include "bytes.h"
#include "krn.h"
#include "napstatus.h"
#include "records.h"
#include "vec.h"

#if defined(__GNUC__)
#define NAP_EXPORT __attribute__((visibility("default")))
#else
#define NAP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Fills the FileInfoRecord of an InfoRequest (and, when the request has a
// cache slot, keeps the decoded document there for a load to come).
NAP_EXPORT int32_t fltInfo(void* infoRequest);
// Decodes (or takes from the cache slot) and delivers a LoadRequest's picture:
// rows to the row callback, or objects into the host's vector document.
NAP_EXPORT int32_t fltLoad(void* loadRequest);
// Releases a document fltInfo left in a cache slot when keep is 0.
NAP_EXPORT int32_t fltFreeData(void* cachedDocument, int32_t keep);

typedef int32_t (*FltInfoFn)(void* infoRequest);
typedef int32_t (*FltLoadFn)(void* loadRequest);
typedef int32_t (*FltFreeDataFn)(void* cachedDocument, int32_t keep);

// The row callback at LOAD_CALLBACK: called once a row, top line first, with
// the request's first argument, the host's BitmapHandle, the row's bytes at
// the host bitmap's depth, ROW_FLAG_* bits, the row number, 1 and the
// request's user word. Anything but STATUS_SUCCESS stops the load.
typedef int32_t (*RowCallback)(uint64_t first, void* hostBitmap, void* row, int32_t flags, int32_t rowNumber,
                               int32_t rowsInBuffer, uint64_t user);

#ifdef __cplusplus
}
#endif
