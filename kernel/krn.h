// The raster kernel: tagged memory, files, bitmaps, palettes, device contexts,
// depth conversion, row access and the screen.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "napstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Memory ---------------------------------------------------------------
// Every block carries the tag and line of the caller that obtained it; live
// blocks and bytes are counted per tag (see krntest.h). Blocks are 16-byte
// aligned. Freeing null does nothing.
void* krnAlloc(uint64_t count, uint64_t elementSize, int32_t line, const char* tag);
void* krnRealloc(void* block, uint64_t newSize, int32_t line, const char* tag);
void krnFree(void* block, int32_t line, const char* tag);
void krnFill(void* block, int32_t value, uint64_t byteCount);

// ---- Files ----------------------------------------------------------------
// A file handle is a 64-bit value; 0 is the invalid handle that every other
// file call rejects (seek returns -1, read returns 0).
typedef uint64_t KrnFile;
#define KRN_INVALID_FILE ((KrnFile)0)
#define KRN_OPEN_BINARY 0x8000u
#define KRN_OPEN_READ 0x100u
#define KRN_SEEK_SET 0
#define KRN_SEEK_CUR 1
#define KRN_SEEK_END 2

// name: zero-terminated UTF-16 string.
KrnFile krnOpenFile(const uint16_t* name, uint32_t flags, uint32_t permission);
// A read-only file over bytes the caller keeps alive until krnCloseFile
// (for hosts that hold a picture in memory: standard input, image viewers).
KrnFile krnOpenMemoryFile(const void* data, uint64_t size);
int32_t krnCloseFile(KrnFile file);
// Returns the new position, or -1 for an invalid handle or a bad position.
int64_t krnSeekFile(KrnFile file, int64_t offset, int32_t origin);
// Returns the number of bytes read (0 at the end or on error).
uint32_t krnReadFile(KrnFile file, void* buffer, uint32_t byteCount);

// ---- Bitmaps --------------------------------------------------------------
// A BitmapHandle is a 272-byte record; fields at byte offsets:
#define BITMAP_HANDLE_SIZE 272
#define BITMAP_SIZE 0           /* u32: 272 once initialised */
#define BITMAP_MAGIC 4          /* u32: kernel's own */
#define BITMAP_PIXELS 8         /* ptr: pixel storage, or null */
#define BITMAP_WIDTH 20         /* i32 */
#define BITMAP_ROWS 24          /* i32: row count */
#define BITMAP_BPP 28           /* i32: bits per pixel 1, 4, 8, 16, 24 or 32 */
#define BITMAP_STRIDE 32        /* u32: bytes per row, padded to 4 */
#define BITMAP_ACCESS 36        /* i32: krnAccessBitmap nesting */
#define BITMAP_DATA_SIZE 40     /* u64: bytes of pixel storage */
#define BITMAP_PALETTE_COUNT 52 /* i32: palette colour count */
#define BITMAP_PALETTE 56       /* ptr: palette entries B, G, R, 0 (4 bytes each), or null */
#define BITMAP_HOST_VALUE 68    /* u32: carried over from the host's bitmap */
#define BITMAP_XRES 100         /* i32 */
#define BITMAP_YRES 104         /* i32 */
// Rows are stored bottom-up: row index 0 is the bottom line of the picture and
// starts the storage; row index i starts at pixels + i * stride.
// Every bitmap operation wants a record krnInitBitmap has initialised and
// returns STATUS_INVALID_PARAMETER (or null) for any other.
// 24-bit pixels are B, G, R; 32-bit pixels B, G, R, 0; 16-bit pixels 5-5-5
// (blue in the low bits), little-endian.

int32_t krnInitBitmap(void* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel);
int32_t krnAllocBitmap(void* bitmap, int32_t flags);
// Releases pixel storage and palette; the descriptor stays initialised.
int32_t krnFreeBitmap(void* bitmap);
// colour: red | green << 8 | blue << 16 (a palette index at 8 bits or less).
int32_t krnFillBitmap(void* bitmap, uint32_t colour);
// paletteValue 0 means "no palette of the document's own": nothing changes.
int32_t krnSetBitmapPalette(void* bitmap, uint64_t paletteValue);
void* krnCreateBitmapPalette(void* bitmap);
int32_t krnDeletePalette(void* palette, int32_t line, const char* tag);
void* krnCreateBitmapDC(void* bitmap);
int32_t krnDeleteBitmapDC(void* dc);
// flags: 2 selects error-diffusion dithering when the target has a palette.
int32_t krnConvertBitmap(void* target, void* source, uint32_t structSize, int32_t bitsPerPixel, int32_t flags,
                         int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t reserved4, int32_t reserved5);
// palette: count entries of B, G, R, 0.
int32_t krnCopyPalette(void* target, const void* palette, int32_t count);
int32_t krnAccessBitmap(void* bitmap);
int32_t krnReleaseBitmap(void* bitmap);
int32_t krnGetBitmapRow(void* bitmap, void* buffer, int32_t rowIndex, uint32_t byteCount);

// The bitmap a device context draws into (null for the screen's), for painters.
void* krnBitmapOfDC(void* dc);

// ---- Screen ---------------------------------------------------------------
void* krnGetScreenDC(int32_t reserved, int32_t line, const char* tag);
int32_t krnReleaseScreenDC(int32_t reserved, void* dc, int32_t line, const char* tag);

// ---- The few Windows calls the filter makes --------------------------------
#define LOGPIXELSX 88
#define LOGPIXELSY 90
int32_t GetDeviceCaps(void* dc, int32_t index);
void* SelectPalette(void* dc, void* palette, int32_t forceBackground);
uint32_t RealizePalette(void* dc);
// rect: four 32-bit values left, top, right, bottom (written at any alignment).
int32_t SetRect(void* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);

#ifdef __cplusplus
}
#endif
