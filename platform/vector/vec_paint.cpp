// Painting (being written).
#include "kernel/vec.h"

extern "C" {
int32_t vecPaint(void* dc, void* doc, int32_t flags) {
    (void)dc;
    (void)doc;
    (void)flags;
    return STATUS_INVALID_PARAMETER;
}
int32_t vecPaintCairo(void* cr, void* doc, int32_t width, int32_t height) {
    (void)cr;
    (void)doc;
    (void)width;
    (void)height;
    return STATUS_INVALID_PARAMETER;
}
}
