// The filter's exports: the file-information query, the load in vector or
// raster form, and the release of a document kept for the host.
#include "nap.h"

#include <string.h>

#include "NAPParser.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/records.h"
#include "kernel/vec.h"

namespace {

const uint64_t kDecodeOptionWord = 0x2002;

// True when the text from the last '.' of the name on is ".nap" in any letter case.
bool hasNapExtension(const uint16_t* name) {
    const uint16_t* dot = nullptr;
    for (const uint16_t* p = name; *p; ++p)
        if (*p == '.') dot = p;
    if (!dot) return false;
    static const char kExt[] = ".nap";
    for (size_t i = 0; i < 4; ++i) {
        uint16_t c = dot[i];
        if (c >= 'A' && c <= 'Z') c = (uint16_t)(c - 'A' + 'a');
        if (c != (unsigned char)kExt[i]) return false;
    }
    return dot[4] == 0;
}

DecoderState* newDecoderState() {
    DecoderState* state = (DecoderState*)krnAlloc(1, sizeof(DecoderState), __LINE__, TAG_NAP);
    if (state) krnFill(state, 0, sizeof(DecoderState));
    return state;
}

// The colour map is handed over by the decoder; the interface releases it.
void releaseDecoderState(DecoderState* state) {
    if (state->colorMap) krnFree(state->colorMap, __LINE__, TAG_NAP);
    state->colorMap = nullptr;
    krnFree(state, __LINE__, TAG_NAP);
}

void freeOwnedHandle(void* handle) {
    vecFree(handle);
    krnFree(handle, __LINE__, TAG_NAP);
}

// How far a host's document reached before a decode into it, so that a
// decode that fails partway (for want of memory) takes back what it added:
// a failed request leaves the host's document as it found it.
struct HostDocumentMark {
    void* document;  // null: not a host document, or one the kernel cannot mark
    alignas(8) unsigned char bytes[VEC_MARK_SIZE];
};

HostDocumentMark markHostDocument(void* hostDocument) {
    HostDocumentMark mark;
    mark.document = nullptr;
    if (hostDocument && vecMark(hostDocument, mark.bytes) == STATUS_SUCCESS) mark.document = hostDocument;
    return mark;
}

void rollBackHostDocument(const HostDocumentMark& mark) {
    if (mark.document) vecRollback(mark.document, mark.bytes);
}

}  // namespace

extern "C" {

int32_t fltInfo(void* infoRequest) {
    if (!infoRequest) return STATUS_INVALID_PARAMETER;
    return queryInfo(infoRequest);
}

int32_t fltLoad(void* loadRequest) {
    if (!loadRequest) return STATUS_INVALID_PARAMETER;
    return loadImage(loadRequest);
}

int32_t fltFreeData(void* cachedDocument, int32_t keep) {
    if (keep == 0 && cachedDocument) releaseCachedDocument((CachedDocument*)cachedDocument);
    return STATUS_SUCCESS;
}

}  // extern "C"

void releaseCachedDocument(CachedDocument* cached) {
    if (!cached) return;
    if (cached->owned != 0 && cached->document) {
        freeOwnedHandle(cached->document);
        cached->document = nullptr;
    }
    krnFree(cached, __LINE__, TAG_NAP);
}

void padBounds(void* document) {
    unsigned char* doc = (unsigned char*)document;
    double minX = rdF64(doc, VECTOR_MIN_CORNER), minY = rdF64(doc, VECTOR_MIN_CORNER + 8);
    double maxX = rdF64(doc, VECTOR_MAX_CORNER), maxY = rdF64(doc, VECTOR_MAX_CORNER + 8);
    double dx = (maxX - minX) * 0.005;
    double dy = (maxY - minY) * 0.005;
    wrF64(doc, VECTOR_MIN_CORNER, minX - dx);
    wrF64(doc, VECTOR_MAX_CORNER, maxX + dx);
    wrF64(doc, VECTOR_MIN_CORNER + 8, minY - dy);
    wrF64(doc, VECTOR_MAX_CORNER + 8, maxY + dy);
}

int32_t queryInfo(void* infoRequest) {
    unsigned char* req = (unsigned char*)infoRequest;
    const uint16_t* name = (const uint16_t*)rdPtr(req, INFO_FILE_NAME);
    unsigned char* fileInfo = (unsigned char*)rdPtr(req, INFO_FILE_INFO);
    const unsigned char* resolution = (const unsigned char*)rdPtr(req, INFO_RESOLUTION);
    // The query writes into both records and reads the name; without them there
    // is nothing it can do.
    if (!name || !fileInfo || !resolution) return STATUS_INVALID_PARAMETER;
    if (!hasNapExtension(name)) return STATUS_INVALID_FORMAT;

    DecoderState* state = newDecoderState();
    if (!state) return STATUS_NO_MEMORY;
    CachedDocument* cached = (CachedDocument*)krnAlloc(1, sizeof(CachedDocument), __LINE__, TAG_NAP);
    if (!cached) {
        krnFree(state, __LINE__, TAG_NAP);
        return STATUS_NO_MEMORY;
    }
    krnFill(cached, 0, sizeof(CachedDocument));

    void* document = rdPtr(req, INFO_VECTOR_HANDLE);
    if (document) {
        cached->owned = 0;
    } else {
        cached->owned = 1;
        document = krnAlloc(1, VECTOR_HANDLE_SIZE, __LINE__, TAG_NAP);
        if (!document) {
            releaseCachedDocument(cached);
            krnFree(state, __LINE__, TAG_NAP);
            return STATUS_NO_MEMORY;
        }
        cached->document = document;
        wrU64(document, VECTOR_OPTION_WORD, kDecodeOptionWord);
        int32_t status = vecInit(document);
        if (status != STATUS_SUCCESS) {
            releaseCachedDocument(cached);
            krnFree(state, __LINE__, TAG_NAP);
            return status;
        }
        vecEmpty(document);
    }
    cached->document = document;
    state->document = document;
    wrU64(document, VECTOR_OPTION_WORD, kDecodeOptionWord);
    HostDocumentMark mark = markHostDocument(cached->owned ? nullptr : document);

    int32_t status = decodeStream((KrnFile)rdU64(req, INFO_FILE_HANDLE), state);
    if (status != STATUS_SUCCESS) {
        rollBackHostDocument(mark);
        releaseCachedDocument(cached);
        releaseDecoderState(state);
        return status;
    }

    vecResetView(document, 0, 0);
    vecResetTransform(document, 0);
    int32_t kept = vecUpdateView(document, 0);
    padBounds(document);

    wrU32(fileInfo, FILE_INFO_HAS_VECTOR_BLOCK, 1);
    wrU32(fileInfo, FILE_INFO_VECTOR_BLOCK_SIZE, FILE_INFO_VECTOR_BLOCK_BYTES);
    memcpy(fileInfo + FILE_INFO_MIN_CORNER, (unsigned char*)document + VECTOR_MIN_CORNER, VECTOR_POINT_SIZE);
    memcpy(fileInfo + FILE_INFO_MAX_CORNER, (unsigned char*)document + VECTOR_MAX_CORNER, VECTOR_POINT_SIZE);
    wrI32(fileInfo, FILE_INFO_VECTOR_LAST, FILE_INFO_VECTOR_LAST_VALUE);

    int32_t bpp = rdI32(req, INFO_BITS_PER_PIXEL);
    if (bpp <= 0) bpp = 24;
    if (rdU32(req, INFO_SET_OPTION) == 1) vecSetOption(document, rdU32(req, INFO_OPTION_VALUE));

    int32_t width = rdI32(req, INFO_WIDTH);
    int32_t height = rdI32(req, INFO_HEIGHT);
    if (width <= 0) width = 400;
    if (height <= 0) height = 400;
    uint32_t sizing = rdU32(req, INFO_SIZING_MODE);
    if (sizing != 1) kept = vecFitSize(document, (sizing == 2 || sizing == 3) ? (int32_t)sizing : 0, &width, &height);

    // Bytes per row wrap in unsigned 32-bit as hosts compute them; the image
    // size is worked in 64 bits.
    uint32_t bytesPerRow = (((uint32_t)bpp * (uint32_t)width + 31u) >> 5) * 4u;
    int64_t imageSize = (int64_t)bytesPerRow * (int64_t)height;
    wrU32(fileInfo, FILE_INFO_FORMAT, FORMAT_NAPLPS);
    wrU32(fileInfo, FILE_INFO_ROW_ORDER, FILE_INFO_ROWS_TOP_FIRST);
    wrU32(fileInfo, FILE_INFO_COLOR_ORDER, FILE_INFO_COLORS_BGR);
    wrI32(fileInfo, FILE_INFO_BPP, bpp);
    wrI32(fileInfo, FILE_INFO_WIDTH, width);
    wrI32(fileInfo, FILE_INFO_HEIGHT, height);
    wrU32(fileInfo, FILE_INFO_XRES, rdU32(resolution, RESOLUTION_X));
    wrU32(fileInfo, FILE_INFO_YRES, rdU32(resolution, RESOLUTION_Y));
    wrU64(fileInfo, FILE_INFO_IMAGE_SIZE, (uint64_t)imageSize);

    unsigned char* slot = (unsigned char*)rdPtr(req, INFO_CACHE_SLOT);
    if (kept == STATUS_SUCCESS && slot) {
        wrPtr(slot, CACHE_SLOT_DOCUMENT, cached);
    } else {
        releaseCachedDocument(cached);
    }
    releaseDecoderState(state);
    return STATUS_SUCCESS;
}

namespace {

// What a raster load reads from the request before it paints.
bool rasterRequestComplete(const unsigned char* req) {
    return rdPtr(req, LOAD_BITMAP) && rdPtr(req, LOAD_CALLBACK) && rdPtr(req, LOAD_RESOLUTION);
}

}  // namespace

int32_t loadImage(void* loadRequest) {
    unsigned char* req = (unsigned char*)loadRequest;
    const uint32_t mode = rdU32(req, LOAD_MODE);

    unsigned char* slot = (unsigned char*)rdPtr(req, LOAD_CACHE_SLOT);
    CachedDocument* cached = slot ? (CachedDocument*)rdPtr(slot, CACHE_SLOT_DOCUMENT) : nullptr;
    if (cached) {
        if (mode != LOAD_MODE_RASTER) return STATUS_SUCCESS;
        if (!rasterRequestComplete(req)) return STATUS_INVALID_PARAMETER;
        return rasterise(req, cached->document);
    }

    // Both valid modes open the file by name; raster mode also needs the host
    // bitmap, the callback and the resolution record. Refused before anything
    // is obtained.
    if (mode == LOAD_MODE_RASTER || mode == LOAD_MODE_VECTOR) {
        if (!rdPtr(req, LOAD_FILE_NAME)) return STATUS_INVALID_PARAMETER;
        if (mode == LOAD_MODE_RASTER && !rasterRequestComplete(req)) return STATUS_INVALID_PARAMETER;
    }

    DecoderState* state = newDecoderState();
    if (!state) return STATUS_NO_MEMORY;

    void* document = nullptr;
    uint64_t savedOption = 0;
    HostDocumentMark mark = markHostDocument(nullptr);
    if (mode == LOAD_MODE_RASTER) {
        document = krnAlloc(1, VECTOR_HANDLE_SIZE, __LINE__, TAG_NAP);
        if (!document) {
            krnFree(state, __LINE__, TAG_NAP);
            return STATUS_NO_MEMORY;
        }
        wrU64(document, VECTOR_OPTION_WORD, kDecodeOptionWord);
        int32_t status = vecInit(document);
        if (status != STATUS_SUCCESS) {
            freeOwnedHandle(document);
            krnFree(state, __LINE__, TAG_NAP);
            return status;
        }
    } else if (mode == LOAD_MODE_VECTOR) {
        document = rdPtr(req, LOAD_VECTOR_HANDLE);
        if (!document) {
            krnFree(state, __LINE__, TAG_NAP);
            return STATUS_INVALID_PARAMETER;
        }
        savedOption = rdU64(document, VECTOR_OPTION_WORD);
        wrU64(document, VECTOR_OPTION_WORD, kDecodeOptionWord);
        mark = markHostDocument(document);
    } else {
        krnFree(state, __LINE__, TAG_NAP);
        return STATUS_INVALID_FORMAT;
    }
    state->document = document;

    // A file that cannot be opened yields the kernel's invalid handle; the
    // driver reports it when it cannot position it.
    KrnFile file = krnOpenFile((const uint16_t*)rdPtr(req, LOAD_FILE_NAME), KRN_OPEN_BINARY, KRN_OPEN_READ);
    int32_t status = decodeStream(file, state);
    krnCloseFile(file);
    if (status != STATUS_SUCCESS) {
        rollBackHostDocument(mark);
        if (mode == LOAD_MODE_VECTOR) wrU64(document, VECTOR_OPTION_WORD, savedOption);
        if (mode == LOAD_MODE_RASTER) freeOwnedHandle(document);
        releaseDecoderState(state);
        return status;
    }

    padBounds(document);
    if (rdU32(req, LOAD_SET_OPTION) != 0) vecSetOption(document, rdU32(req, LOAD_OPTION_VALUE));
    vecResetView(document, 0, 0);
    vecResetTransform(document, 0);
    status = vecUpdateView(document, 0);

    if (mode == LOAD_MODE_RASTER) {
        status = rasterise(req, document);
    } else {
        wrU64(document, VECTOR_OPTION_WORD, savedOption);
    }

    if (mode == LOAD_MODE_RASTER) freeOwnedHandle(document);
    releaseDecoderState(state);
    return status;
}

namespace {

// The row loop of deliverRows, over a row buffer the caller obtained. A row
// the kernel cannot hand over ends the delivery with its status: the host is
// never given a buffer that was not filled.
int32_t deliverRowsThrough(void* row, uint64_t first, void* hostBitmap, void* workBitmap, RowCallback callback,
                           uint64_t user) {
    const uint32_t bytesPerRow = rdU32(workBitmap, BITMAP_STRIDE);
    krnAccessBitmap(workBitmap);
    int32_t status = STATUS_SUCCESS;
    for (int32_t i = 0; status == STATUS_SUCCESS && i < rdI32(workBitmap, BITMAP_ROWS); ++i) {
        const int32_t rows = rdI32(workBitmap, BITMAP_ROWS);
        status = krnGetBitmapRow(workBitmap, row, rows - 1 - i, bytesPerRow);
        if (status != STATUS_SUCCESS) break;
        int32_t flags = ROW_FLAGS_ALWAYS;
        if (i == 0) flags |= ROW_FLAG_FIRST;
        if (i == rows - 1) flags |= ROW_FLAG_LAST;
        int32_t result = callback(first, hostBitmap, row, flags, i, 1, user);
        if (result != STATUS_SUCCESS) status = result;
    }
    krnReleaseBitmap(workBitmap);
    return status;
}

}  // namespace

// Every kernel result that decides what the host gets is examined: a palette,
// device context, painting or depth conversion that failed ends the load
// with that status before the host's bitmap is touched or a row delivered,
// so that a failure is never delivered as a black or wrongly sized picture.
int32_t rasterise(void* loadRequest, void* document) {
    unsigned char* req = (unsigned char*)loadRequest;
    unsigned char* doc = (unsigned char*)document;
    unsigned char* host = (unsigned char*)rdPtr(req, LOAD_BITMAP);
    const unsigned char* resolution = (const unsigned char*)rdPtr(req, LOAD_RESOLUTION);
    const int32_t width = rdI32(req, LOAD_WIDTH);
    const int32_t height = rdI32(req, LOAD_HEIGHT);

    alignas(16) unsigned char work[BITMAP_HANDLE_SIZE];
    memset(work, 0, sizeof work);
    krnInitBitmap(work, BITMAP_HANDLE_SIZE, width, height, 24);
    wrU32(work, BITMAP_HOST_VALUE, rdU32(host, BITMAP_HOST_VALUE));
    int32_t status = krnAllocBitmap(work, 1);
    if (status != STATUS_SUCCESS) return status;

    wrI32(work, BITMAP_PALETTE_COUNT, 256);
    status = krnSetBitmapPalette(work, rdU64(doc, VECTOR_PALETTE));
    if (status != STATUS_SUCCESS) {
        krnFreeBitmap(work);
        return status;
    }
    void* palette = krnCreateBitmapPalette(work);
    void* dc = krnCreateBitmapDC(work);
    if (!dc || !palette) {
        if (dc) krnDeleteBitmapDC(dc);
        krnDeletePalette(palette, __LINE__, TAG_NAP);
        krnFreeBitmap(work);
        return STATUS_NO_MEMORY;
    }
    status = krnFillBitmap(work, 0);
    if (status == STATUS_SUCCESS) {
        const uint64_t zeroOffset = 0;
        vecSetViewOffset(doc, &zeroOffset);
        SetRect(doc + VECTOR_VIEWPORT, 0, 0, width, height);
        void* replaced = SelectPalette(dc, palette, 0);
        RealizePalette(dc);
        if (rdU32(req, LOAD_PAINT_FLAG) == 1) wrU32(doc, VECTOR_PAINT_FLAG, 1);
        status = vecPaint(dc, doc, 1);
        SelectPalette(dc, replaced, 0);
    }
    krnDeletePalette(palette, __LINE__, TAG_NAP);
    krnDeleteBitmapDC(dc);
    if (status != STATUS_SUCCESS) {
        krnFreeBitmap(work);
        return status;
    }

    // The rows go out at the host's depth or not at all: a host reads each
    // row as its own bitmap's bytes per row.
    const int32_t hostBpp = rdI32(host, BITMAP_BPP);
    if (rdI32(work, BITMAP_BPP) != hostBpp) {
        status = krnConvertBitmap(work, work, BITMAP_HANDLE_SIZE, hostBpp, 2, 0, 0, 0, 0, 0);
        if (status == STATUS_SUCCESS && rdI32(work, BITMAP_BPP) != hostBpp) status = STATUS_INVALID_PARAMETER;
        if (status != STATUS_SUCCESS) {
            krnFreeBitmap(work);
            return status;
        }
    }

    // The row buffer is obtained before anything of the host's is written.
    const uint32_t bytesPerRow = rdU32(work, BITMAP_STRIDE);
    void* row = krnAlloc(bytesPerRow ? bytesPerRow : 1, 1, __LINE__, TAG_NAP);
    if (!row) {
        krnFreeBitmap(work);
        return STATUS_NO_MEMORY;
    }
    if (hostBpp <= 8) {
        status = krnCopyPalette(host, rdPtr(work, BITMAP_PALETTE), rdI32(work, BITMAP_PALETTE_COUNT));
        if (status != STATUS_SUCCESS) {
            krnFree(row, __LINE__, TAG_NAP);
            krnFreeBitmap(work);
            return status;
        }
    }
    wrU32(host, BITMAP_XRES, rdU32(resolution, RESOLUTION_X));
    wrU32(host, BITMAP_YRES, rdU32(resolution, RESOLUTION_Y));

    RowCallback callback;
    memcpy(&callback, req + LOAD_CALLBACK, sizeof callback);
    status = callback ? deliverRowsThrough(row, rdU64(req, LOAD_FIRST_ARG), host, work, callback, rdU64(req, LOAD_USER))
                      : STATUS_INVALID_PARAMETER;
    krnFree(row, __LINE__, TAG_NAP);
    krnFreeBitmap(work);
    return status;
}

int32_t deliverRows(uint64_t first, void* hostBitmap, void* workBitmap, RowCallback callback, uint64_t user) {
    if (!callback) return STATUS_INVALID_PARAMETER;
    const uint32_t bytesPerRow = rdU32(workBitmap, BITMAP_STRIDE);
    void* row = krnAlloc(bytesPerRow ? bytesPerRow : 1, 1, __LINE__, TAG_NAP);
    if (!row) return STATUS_NO_MEMORY;
    const int32_t status = deliverRowsThrough(row, first, hostBitmap, workBitmap, callback, user);
    krnFree(row, __LINE__, TAG_NAP);
    return status;
}
