// Pieces shared by the raster kernel's own source files.
#pragma once
#include <stdint.h>

#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"

// Tag of the kernel's own blocks (file objects, pixel storage, palettes,
// device contexts on bitmaps), so that a leak of any of them is counted.
#define KRN_TAG "platform/raster"

namespace krn {

// The screen resolution of this thread (krnTestSetScreenDpi).
int32_t screenDpi();

// A device context: on a bitmap (bitmap non-null) or the screen.
struct DeviceContext {
    uint32_t magic;
    uint32_t isScreen;
    void* bitmap;
    void* selectedPalette;
};
constexpr uint32_t kDcMagic = 0x43444b52u;  // "RKDC"

// A palette object made from a bitmap's palette.
struct PaletteObject {
    uint32_t magic;
    int32_t count;
    unsigned char entries[256 * 4];
};
constexpr uint32_t kPaletteMagic = 0x4c504b52u;  // "RKPL"

inline bool isDc(const void* p) {
    if (!p) return false;
    uint32_t m;
    memcpy(&m, p, sizeof m);
    return m == kDcMagic;
}

}  // namespace krn
