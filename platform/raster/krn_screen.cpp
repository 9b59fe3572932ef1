// The screen's device context and the few Windows calls the filter makes.
#include <string.h>

#include "krn_internal.h"

using krn::DeviceContext;

extern "C" {

// The screen DC is obtained under the caller's tag and line, so a missing
// release shows as the caller's leak.
void* krnGetScreenDC(int32_t reserved, int32_t line, const char* tag) {
    (void)reserved;
    krnTrace("krnGetScreenDC");
    // Without a screen resolution there is no DC: the caller gets null before anything has been
    // allocated.
    if (krn::screenDpi() == 0) return nullptr;
    DeviceContext* dc = static_cast<DeviceContext*>(krnAlloc(1, sizeof(DeviceContext), line, tag));
    if (!dc) return nullptr;
    dc->magic = krn::kDcMagic;
    dc->isScreen = 1;
    // With no palette selected, the first SelectPalette returns null and RealizePalette returns 0.
    dc->bitmap = nullptr;
    dc->selectedPalette = nullptr;
    return dc;
}

int32_t krnReleaseScreenDC(int32_t reserved, void* dc, int32_t line, const char* tag) {
    (void)reserved;
    krnTrace("krnReleaseScreenDC");
    if (!krn::isDc(dc)) return STATUS_INVALID_PARAMETER;
    DeviceContext* d = static_cast<DeviceContext*>(dc);
    // A DC that is not the screen's is refused before anything in it changes.
    if (!d->isScreen) return STATUS_INVALID_PARAMETER;
    // The mark is cleared while the block is still owned; after krnFree it may not be written.
    d->magic = 0;
    krnFree(dc, line, tag);
    return STATUS_SUCCESS;
}

int32_t GetDeviceCaps(void* dc, int32_t index) {
    krnTrace("GetDeviceCaps");
    if (!krn::isDc(dc)) return 0;
    if (index != LOGPIXELSX && index != LOGPIXELSY) return 0;
    const DeviceContext* d = static_cast<const DeviceContext*>(dc);
    // Both axes report the same value; a DC that is not the screen's reports 96 whatever the
    // screen has.
    return d->isScreen ? krn::screenDpi() : 96;
}

// Stores the pointer unchecked, null included, and hands back the one it replaces, so passing that
// back restores it. A null result means either a bad DC or no earlier selection.
void* SelectPalette(void* dc, void* palette, int32_t forceBackground) {
    (void)forceBackground;
    krnTrace("SelectPalette");
    if (!krn::isDc(dc)) return nullptr;
    DeviceContext* d = static_cast<DeviceContext*>(dc);
    void* previous = d->selectedPalette;
    d->selectedPalette = palette;
    return previous;
}

uint32_t RealizePalette(void* dc) {
    krnTrace("RealizePalette");
    if (!krn::isDc(dc)) return 0;
    const DeviceContext* d = static_cast<const DeviceContext*>(dc);
    const void* p = d->selectedPalette;
    if (!p) return 0;
    uint32_t magic;
    // The selection is an untyped pointer, so its first four bytes are compared before it is read
    // as a PaletteObject.
    memcpy(&magic, p, sizeof magic);
    if (magic != krn::kPaletteMagic) return 0;
    const krn::PaletteObject* pal = static_cast<const krn::PaletteObject*>(p);
    // A negative count gives 0; cast directly, -1 would become 4294967295.
    return pal->count > 0 ? static_cast<uint32_t>(pal->count) : 0;
}

int32_t SetRect(void* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    krnTrace("SetRect");
    if (!rect) return 0;
    // Four int32 values at byte offsets 0 to 12, stored as given: left may exceed right.
    wrI32(rect, 0, left);
    wrI32(rect, 4, top);
    wrI32(rect, 8, right);
    wrI32(rect, 12, bottom);
    return 1;
}

}  // extern "C"
