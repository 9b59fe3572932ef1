// Bitmap helpers shared by the bitmap and conversion sources of the kernel.
#pragma once
#include <stdint.h>

#include "krn_internal.h"

namespace krn {

constexpr uint32_t kBitmapMagic = 0x4d424b52u;  // "RKBM"

bool validDepth(int32_t bpp);
// Bytes per row, padded to 4, computed in 64 bits.
uint64_t strideFor(int32_t width, int32_t bpp);
// A record that krnInitBitmap has initialised.
bool isBitmap(const void* bmp);
// Palette storage of count entries (at least one), under the kernel's tag.
unsigned char* allocPalette(int32_t count);
// Replaces the bitmap's palette (releasing the old one) by entries, which it takes over.
void setPalette(void* bmp, unsigned char* entries, int32_t count);

}  // namespace krn
