// Bitmaps of the raster kernel: descriptors, pixel storage, palettes, device
// contexts on bitmaps and row access. Depth conversion is in krn_convert.cpp.
//
// Storage is one block of stride x rows bytes, the bottom line of the picture
// first (row index 0), as in a device-independent bitmap.
#include <string.h>

#include "krn_bitmap_internal.h"

using krn::DeviceContext;
using krn::PaletteObject;

namespace krn {

// These are the depths krnFillBitmap has a case for. krnAllocBitmap tests the depth again because
// krnInitBitmap stores even a refused one.
bool validDepth(int32_t bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Rounds the bits of a row up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) >>
// 5 is 3 words, so 12 bytes. The width must be positive, since the cast would turn a negative one
// into a huge number; callers test it first.
uint64_t strideFor(int32_t width, int32_t bpp) {
    return ((static_cast<uint64_t>(bpp) * static_cast<uint64_t>(width) + 31) >> 5) * 4;
}

// Null gives false. The test reads the record's size and magic fields, so a non-null pointer must
// lead to memory that holds at least those. It says nothing about pixels, which may still be null.
bool isBitmap(const void* bmp) {
    return bmp && rdU32(bmp, BITMAP_SIZE) >= BITMAP_HANDLE_SIZE && rdU32(bmp, BITMAP_MAGIC) == kBitmapMagic;
}

// A count of 0 or less still asks for one entry, so null can be taken to mean that the allocation
// failed. The caller fills the entries.
unsigned char* allocPalette(int32_t count) {
    return static_cast<unsigned char*>(krnAlloc(count > 0 ? static_cast<uint64_t>(count) : 1, 4, __LINE__, KRN_TAG));
}

// The old palette is freed before the new pointer is stored, so entries must not be the block the
// bitmap already holds. Null entries leave the bitmap without a palette and force the count to 0.
void setPalette(void* bmp, unsigned char* entries, int32_t count) {
    void* old = rdPtr(bmp, BITMAP_PALETTE);
    if (old) krnFree(old, __LINE__, KRN_TAG);
    wrPtr(bmp, BITMAP_PALETTE, entries);
    wrI32(bmp, BITMAP_PALETTE_COUNT, entries ? count : 0);
}

}  // namespace krn

using namespace krn;

extern "C" {

// Pixel and palette pointers are overwritten with null, not freed, so a record that already owns
// storage has to go through krnFreeBitmap first. No pixels are allocated here; krnAllocBitmap does
// that from the stored fields.
int32_t krnInitBitmap(void* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel) {
    krnTrace("krnInitBitmap");
    int32_t forced;
    if (krnTestTakeForced("krnInitBitmap", &forced)) return forced;
    if (!bitmap || structSize < BITMAP_HANDLE_SIZE) return STATUS_INVALID_PARAMETER;
    // The fields are written even for a bad size or depth, so that a later
    // krnAllocBitmap sees them and refuses.
    wrU32(bitmap, BITMAP_SIZE, BITMAP_HANDLE_SIZE);
    wrU32(bitmap, BITMAP_MAGIC, kBitmapMagic);
    wrPtr(bitmap, BITMAP_PIXELS, nullptr);
    wrI32(bitmap, BITMAP_WIDTH, width);
    wrI32(bitmap, BITMAP_ROWS, height);
    wrI32(bitmap, BITMAP_BPP, bitsPerPixel);
    const bool ok = validDepth(bitsPerPixel) && width > 0 && height > 0;
    // Stays 0 for a refused size or depth, so strideFor is not run on a negative width and the
    // data size below comes out 0 too.
    const uint64_t stride = ok ? strideFor(width, bitsPerPixel) : 0;
    wrU32(bitmap, BITMAP_STRIDE, static_cast<uint32_t>(stride));
    wrI32(bitmap, BITMAP_ACCESS, 0);
    wrU64(bitmap, BITMAP_DATA_SIZE, stride * static_cast<uint64_t>(ok ? height : 0));
    wrI32(bitmap, BITMAP_PALETTE_COUNT, 0);
    wrPtr(bitmap, BITMAP_PALETTE, nullptr);
    return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Replaces the pixels with a zeroed block sized from the record's own width, rows and depth. The
// palette and access count are left alone.
int32_t krnAllocBitmap(void* bitmap, int32_t flags) {
    (void)flags;
    krnTrace("krnAllocBitmap");
    int32_t forced;
    if (krnTestTakeForced("krnAllocBitmap", &forced)) return forced;
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    const int32_t width = rdI32(bitmap, BITMAP_WIDTH);
    const int32_t rows = rdI32(bitmap, BITMAP_ROWS);
    const int32_t bpp = rdI32(bitmap, BITMAP_BPP);
    if (width <= 0 || rows <= 0 || !validDepth(bpp)) return STATUS_INVALID_PARAMETER;
    const uint64_t stride = strideFor(width, bpp);
    // The record keeps the stride in 32 bits, so a wider row cannot be described.
    if (stride > UINT32_MAX) return STATUS_NO_MEMORY;
    uint64_t bytes;
    if (__builtin_mul_overflow(stride, static_cast<uint64_t>(rows), &bytes)) return STATUS_NO_MEMORY;
    void* pixels = krnAlloc(1, bytes, __LINE__, KRN_TAG);
    if (!pixels) return STATUS_NO_MEMORY;
    memset(pixels, 0, bytes);
    // The old pixels go only once the new block is in hand, so a failed allocation leaves the
    // bitmap as it was.
    void* old = rdPtr(bitmap, BITMAP_PIXELS);
    if (old) krnFree(old, __LINE__, KRN_TAG);
    wrPtr(bitmap, BITMAP_PIXELS, pixels);
    wrU32(bitmap, BITMAP_STRIDE, static_cast<uint32_t>(stride));
    wrU64(bitmap, BITMAP_DATA_SIZE, bytes);
    return STATUS_SUCCESS;
}

// Releases pixels and palette but keeps the magic, size and depth, so the record still passes
// isBitmap and can be given to krnAllocBitmap again. The pointers are nulled, so a second call
// frees nothing. The access count is not consulted.
int32_t krnFreeBitmap(void* bitmap) {
    krnTrace("krnFreeBitmap");
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    void* pixels = rdPtr(bitmap, BITMAP_PIXELS);
    if (pixels) krnFree(pixels, __LINE__, KRN_TAG);
    wrPtr(bitmap, BITMAP_PIXELS, nullptr);
    setPalette(bitmap, nullptr, 0);
    return STATUS_SUCCESS;
}

// Builds row 0 and copies it to the others. Up to 8 bits the colour is a palette index, cut to the
// depth; above that it is red | green << 8 | blue << 16.
int32_t krnFillBitmap(void* bitmap, uint32_t colour) {
    krnTrace("krnFillBitmap");
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    unsigned char* pixels = static_cast<unsigned char*>(rdPtr(bitmap, BITMAP_PIXELS));
    if (!pixels) return STATUS_INVALID_PARAMETER;
    const int32_t width = rdI32(bitmap, BITMAP_WIDTH);
    const int32_t rows = rdI32(bitmap, BITMAP_ROWS);
    const int32_t bpp = rdI32(bitmap, BITMAP_BPP);
    const size_t stride = rdU32(bitmap, BITMAP_STRIDE);
    const unsigned char r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    unsigned char* first = pixels;
    switch (bpp) {
        case 1: memset(first, (colour & 1) ? 0xFF : 0x00, stride); break;
        // Multiplying by 0x11 puts the index in both halves of the byte: 5 becomes 0x55, two
        // pixels of index 5.
        case 4: memset(first, static_cast<int>((colour & 0xF) * 0x11), stride); break;
        case 8: memset(first, static_cast<int>(colour & 0xFF), stride); break;
        case 16: {
            // Keeps the top five bits of each colour, red highest: pure red 255 gives 31 << 10, or
            // 0x7C00.
            const uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            for (int32_t x = 0; x < width; ++x) memcpy(first + 2 * x, &v, 2);
            break;
        }
        case 24:
            for (int32_t x = 0; x < width; ++x) {
                first[3 * x] = b;
                first[3 * x + 1] = g;
                first[3 * x + 2] = r;
            }
            break;
        case 32:
            for (int32_t x = 0; x < width; ++x) {
                first[4 * x] = b;
                first[4 * x + 1] = g;
                first[4 * x + 2] = r;
                first[4 * x + 3] = 0;
            }
            break;
        default: return STATUS_INVALID_PARAMETER;
    }
    // Whole strides are copied, so the padding of row 0 goes along.
    for (int32_t y = 1; y < rows; ++y) memcpy(pixels + static_cast<size_t>(y) * stride, first, stride);
    return STATUS_SUCCESS;
}

int32_t krnSetBitmapPalette(void* bitmap, uint64_t paletteValue) {
    krnTrace("krnSetBitmapPalette");
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    if (paletteValue == 0) return STATUS_SUCCESS;
    // The value is the address of as many B, G, R, 0 entries as field 52 says.
    const int32_t count = rdI32(bitmap, BITMAP_PALETTE_COUNT);
    // The count comes from the bitmap, not the caller, so it must be set before the call and match
    // the entries at the address.
    if (count < 0 || count > 256) return STATUS_INVALID_PARAMETER;
    return krnCopyPalette(bitmap, reinterpret_cast<const void*>(static_cast<uintptr_t>(paletteValue)), count);
}

// Gives the target its own copy, so the caller keeps ownership of the source. A count of 0 drops
// the palette, and then the source may be null.
int32_t krnCopyPalette(void* target, const void* palette, int32_t count) {
    krnTrace("krnCopyPalette");
    if (!isBitmap(target) || count < 0 || count > 256 || (count > 0 && !palette)) return STATUS_INVALID_PARAMETER;
    if (count == 0) {
        setPalette(target, nullptr, 0);
        return STATUS_SUCCESS;
    }
    unsigned char* entries = allocPalette(count);
    if (!entries) return STATUS_NO_MEMORY;
    // The source may be the target's own palette: copy before releasing it.
    memcpy(entries, palette, static_cast<size_t>(count) * 4);
    setPalette(target, entries, count);
    return STATUS_SUCCESS;
}

// Takes a snapshot of the palette that later changes to the bitmap do not reach. The caller
// releases it with krnDeletePalette.
void* krnCreateBitmapPalette(void* bitmap) {
    krnTrace("krnCreateBitmapPalette");
    if (!isBitmap(bitmap)) return nullptr;
    PaletteObject* p = static_cast<PaletteObject*>(krnAlloc(1, sizeof(PaletteObject), __LINE__, KRN_TAG));
    if (!p) return nullptr;
    p->magic = kPaletteMagic;
    const unsigned char* entries = static_cast<const unsigned char*>(rdPtr(bitmap, BITMAP_PALETTE));
    int32_t count = rdI32(bitmap, BITMAP_PALETTE_COUNT);
    // A bitmap without a palette yields an object with no entries, not a failure.
    if (!entries || count < 0) count = 0;
    if (count > 256) count = 256;
    p->count = count;
    memset(p->entries, 0, sizeof p->entries);
    if (count) memcpy(p->entries, entries, static_cast<size_t>(count) * 4);
    return p;
}

int32_t krnDeletePalette(void* palette, int32_t line, const char* tag) {
    krnTrace("krnDeletePalette");
    if (!palette) return STATUS_INVALID_PARAMETER;
    PaletteObject* p = static_cast<PaletteObject*>(palette);
    if (p->magic != kPaletteMagic) return STATUS_INVALID_PARAMETER;
    // Cleared before the release so the block no longer carries the mark of a live palette object.
    p->magic = 0;
    krnFree(p, line, tag);
    return STATUS_SUCCESS;
}

// The context stores only the bitmap's address, so the record must outlive it. Pixels must already
// be allocated. A forced test result of any value makes this return null.
void* krnCreateBitmapDC(void* bitmap) {
    krnTrace("krnCreateBitmapDC");
    int32_t forced;
    if (krnTestTakeForced("krnCreateBitmapDC", &forced)) return nullptr;
    if (!isBitmap(bitmap) || !rdPtr(bitmap, BITMAP_PIXELS)) return nullptr;
    DeviceContext* dc = static_cast<DeviceContext*>(krnAlloc(1, sizeof(DeviceContext), __LINE__, KRN_TAG));
    if (!dc) return nullptr;
    dc->magic = kDcMagic;
    dc->isScreen = 0;
    dc->bitmap = bitmap;
    dc->selectedPalette = nullptr;
    return dc;
}

// Frees the context alone; the bitmap stays with its owner. Screen contexts are refused.
int32_t krnDeleteBitmapDC(void* dc) {
    krnTrace("krnDeleteBitmapDC");
    if (!isDc(dc)) return STATUS_INVALID_PARAMETER;
    DeviceContext* d = static_cast<DeviceContext*>(dc);
    if (d->isScreen) return STATUS_INVALID_PARAMETER;
    d->magic = 0;
    krnFree(dc, __LINE__, KRN_TAG);
    return STATUS_SUCCESS;
}

void* krnBitmapOfDC(void* dc) {
    if (!isDc(dc)) return nullptr;
    const DeviceContext* d = static_cast<const DeviceContext*>(dc);
    return d->isScreen ? nullptr : d->bitmap;
}

// Counts nested accesses; each call needs a matching krnReleaseBitmap, which refuses to go below
// 0.
int32_t krnAccessBitmap(void* bitmap) {
    krnTrace("krnAccessBitmap");
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    wrI32(bitmap, BITMAP_ACCESS, rdI32(bitmap, BITMAP_ACCESS) + 1);
    return STATUS_SUCCESS;
}

int32_t krnReleaseBitmap(void* bitmap) {
    krnTrace("krnReleaseBitmap");
    if (!isBitmap(bitmap)) return STATUS_INVALID_PARAMETER;
    const int32_t n = rdI32(bitmap, BITMAP_ACCESS);
    if (n <= 0) return STATUS_INVALID_PARAMETER;
    wrI32(bitmap, BITMAP_ACCESS, n - 1);
    return STATUS_SUCCESS;
}

// Row 0 is the bottom line, so the top line of the picture is rows - 1.
int32_t krnGetBitmapRow(void* bitmap, void* buffer, int32_t rowIndex, uint32_t byteCount) {
    krnTrace("krnGetBitmapRow");
    if (!isBitmap(bitmap) || !buffer) return STATUS_INVALID_PARAMETER;
    const unsigned char* pixels = static_cast<const unsigned char*>(rdPtr(bitmap, BITMAP_PIXELS));
    const int32_t rows = rdI32(bitmap, BITMAP_ROWS);
    if (!pixels || rowIndex < 0 || rowIndex >= rows) return STATUS_INVALID_PARAMETER;
    const uint32_t stride = rdU32(bitmap, BITMAP_STRIDE);
    // Copies at most one stride and still reports success when more was asked for; the rest of the
    // buffer is left untouched. With a stride of 12, asking for 9 copies 9 and asking for 20
    // copies 12.
    const uint32_t n = byteCount < stride ? byteCount : stride;
    memcpy(buffer, pixels + static_cast<size_t>(rowIndex) * stride, n);
    return STATUS_SUCCESS;
}

}  // extern "C"
