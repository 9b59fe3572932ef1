// Depth conversion of bitmaps (being written).
#include "krn_bitmap_internal.h"

extern "C" int32_t krnConvertBitmap(void* target, void* source, uint32_t structSize, int32_t bitsPerPixel,
                                    int32_t flags, int32_t, int32_t, int32_t, int32_t, int32_t) {
    krnTrace("krnConvertBitmap");
    int32_t forced;
    if (krnTestTakeForced("krnConvertBitmap", &forced)) return forced;
    (void)target;
    (void)source;
    (void)structSize;
    (void)bitsPerPixel;
    (void)flags;
    return STATUS_INVALID_PARAMETER;
}
