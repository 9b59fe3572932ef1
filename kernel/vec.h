// The vector kernel: documents, layers, objects, bounds, view, fit size, painting.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "napstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

// A VectorHandle is a 1080-byte record; fields at byte offsets:
#define VECTOR_HANDLE_SIZE 1080
#define VECTOR_MAGIC 0          /* u32: kernel's own, set by vecInit */
#define VECTOR_STATE 8          /* ptr: kernel's own document state */
#define VECTOR_VIEWPORT 16      /* 4 x i32: left, top, right, bottom */
#define VECTOR_PAINT_FLAG 576   /* u32 */
#define VECTOR_PALETTE 608      /* u64: palette value for krnSetBitmapPalette (0: none) */
#define VECTOR_MIN_CORNER 620   /* VectorPoint */
#define VECTOR_MAX_CORNER 648   /* VectorPoint */
#define VECTOR_OPTION_WORD 1036 /* u64 */

// Object type codes.
#define OBJECT_LINE 2
#define OBJECT_RECTANGLE 3
#define OBJECT_POLYLINE 4
#define OBJECT_POLYGON 6
#define OBJECT_CIRCLE 8
#define OBJECT_ARC 9
#define OBJECT_FILLED_ARC 12
#define OBJECT_TEXT 14

// Bits of the value given to vecSetOption: rendering choices that vecPaint and
// vecPaintCairo honour. The whole value is kept (vecGetOption returns it); bits
// not defined here have no effect. The option word at VECTOR_OPTION_WORD is a
// separate field of the handle and does not steer painting.
//   VEC_OPTION_NO_ANTIALIAS: shapes and text are drawn without antialiasing, so
//   every painted pixel is exactly a pen or brush colour (or left as it was).
#define VEC_OPTION_NO_ANTIALIAS 0x1u

// Reference to a layer, filled in by vecAddLayer.
#define VEC_LAYER_REF_SIZE 16

int32_t vecInit(void* doc);
int32_t vecEmpty(void* doc);
// Releases the document's contents; safe on a handle whose vecInit failed.
int32_t vecFree(void* doc);
int32_t vecAddLayer(void* doc, const void* layerRecord, void* layerRef, int32_t flags);
int32_t vecSetActiveLayer(void* doc, const void* layerRef);
int32_t vecInitObject(void* descriptor);
// layer null: the active layer. Copies everything the descriptor points to.
int32_t vecAddObject(void* doc, void* layer, uint32_t type, const void* descriptor, uint64_t flags);
// A mark of VEC_MARK_SIZE bytes records how far a document's contents reach
// (its layers, its objects, the active layer and the bounds they make);
// vecRollback drops every layer and object added after it and puts the
// active layer and the bounds back, so that a decode that failed partway
// leaves the document as it found it. A mark is valid until the document is
// emptied or freed, or rolled back to an earlier mark.
#define VEC_MARK_SIZE 96
int32_t vecMark(const void* doc, void* mark);
int32_t vecRollback(void* doc, const void* mark);
int32_t vecResetView(void* doc, int32_t a, int32_t b);
int32_t vecResetTransform(void* doc, int32_t a);
// Writes the bounds of all objects into the corner fields.
int32_t vecUpdateView(void* doc, int32_t a);
int32_t vecSetOption(void* doc, uint32_t value);
// mode 0: fit inside width x height keeping the aspect ratio; 2: keep width;
// 3: keep height. Never below 1 x 1.
int32_t vecFitSize(void* doc, int32_t mode, int32_t* width, int32_t* height);
int32_t vecSetViewOffset(void* doc, const void* offset);
// Paints every object into the device context's bitmap within the viewport.
int32_t vecPaint(void* dc, void* doc, int32_t flags);
// Paints the document onto any Cairo context (a cairo_t*), its bounds mapped
// onto 0..width x 0..height with y up, as vecPaint does onto a bitmap; the
// caller paints the background. Used for PDF output.
int32_t vecPaintCairo(void* cairoContext, void* doc, int32_t width, int32_t height);
// Sets up the text face once for the process (fontconfig and Cairo fill their
// font caches on first use, which must not happen on two threads at once).
// The painter calls it itself; a host that measures text with Cairo on
// several threads calls it first. Safe to call from any thread, any number
// of times.
void vecPrepareFonts(void);

// ---- Text layout and pens, as the painter and the bounds apply them ---------
// Text is set in a fixed pitch: each character has a cell VEC_TEXT_CELL_WIDTH
// of the text's height wide and the height tall, the text's anchor at the
// top-left of its first cell.
#define VEC_TEXT_CELL_WIDTH 0.6
// Text is drawn only when its height comes to at least VEC_TEXT_MIN_PIXELS
// and at most VEC_TEXT_MAX_PIXELS device pixels along both axes.
#define VEC_TEXT_MIN_PIXELS 0.5
#define VEC_TEXT_MAX_PIXELS 16384.0

typedef struct VecTextCell {
    uint32_t codePoint;  // the character (a surrogate pair joined, a lone surrogate U+FFFD)
    int64_t column;      // cells right of the anchor's cell (negative: left of it)
    int64_t row;         // lines below the anchor's cell
    double left, right;  // the cell in picture units, y up: left < right ...
    double bottom, top;  // ... and bottom < top, for a finite height other than 0
} VecTextCell;

// Lays out a text the way the painter draws it and the bounds measure it:
// CR LF starts the next line (the next column for path 4), other control
// characters (a lone CR or LF included) take no cell; path 1 runs leftward,
// path 4 downward, any other rightward. Calls fn (when not null) with each
// cell in turn, the cell valid only during the call, and returns how many
// there were, never more than `length`; -1, without a call, when units is
// null with a length above 0 or the length is negative.
typedef void (*VecTextCellFn)(const VecTextCell* cell, void* user);
int64_t vecLayoutText(const uint16_t* units, int64_t length, int32_t path, double anchorX, double anchorY,
                      double height, VecTextCellFn fn, void* user);

// The width in device pixels the painter strokes a pen of penWidthX picture
// units with, pixelsPerUnit device pixels to a picture unit along x, into a
// viewport of viewportWidth x viewportHeight pixels: never below one pixel
// (a width of 0 or less is one pixel) and never above the viewport's
// diagonal, nor 2^19.
double vecPenPixels(int32_t penWidthX, double pixelsPerUnit, double viewportWidth, double viewportHeight);

// ---- Reading a document back (hosts and tests) -----------------------------
typedef struct VecObjectView {
    uint32_t type;      // OBJECT_*
    int32_t layer;      // index of the layer it was added to
    uint32_t penStyle;  // 0 solid, 1 dash, 2 dot, 3 dash-dot
    int32_t penWidthX;
    int32_t penWidthY;
    uint32_t penColor;    // red | green << 8 | blue << 16
    int32_t hasBrush;     // rectangle, polygon, circle, filled arc, text
    uint32_t brushStyle;  // 0 solid, 1 hollow
    uint32_t brushColor;
    int32_t pointCount;               // line and rectangle: 2; polyline and polygon: n; else 0
    const double* points;             // pointCount (x, y) pairs
    double centerX, centerY, radius;  // circle, arc, filled arc
    double startAngle, sweep;         // arc, filled arc (degrees)
    double anchorX, anchorY;          // text
    const uint16_t* text;             // text: textLength UTF-16 units (not terminated)
    int32_t textLength;
    int32_t textPath;
    double textHeight;
} VecObjectView;

int32_t vecLayerCount(const void* doc);
// Copies the layer's name (UTF-16, terminated) into out; returns its length or -1.
int32_t vecGetLayerName(const void* doc, int32_t index, uint16_t* out, int32_t capacity);
int64_t vecObjectCount(const void* doc);
// The view's pointers stay valid until the document is changed or freed. The
// first view after a change may need memory for the points (they are stored
// compactly and widened on demand), so it can fail with STATUS_NO_MEMORY;
// reading views of one document from several threads at once is not safe,
// painting it is.
int32_t vecGetObject(const void* doc, int64_t index, VecObjectView* out);
uint32_t vecGetOption(const void* doc);

// Test hook: called from vecAddObject with the descriptor exactly as received,
// before anything is copied. Null turns it off. Per thread.
typedef void (*VecObjectHookFn)(const void* descriptor, uint32_t type, void* user);
void vecTestSetObjectHook(VecObjectHookFn fn, void* user);
// Test hook: adds an object as vecAddObject does, through the plain reference
// path only (no fast path, no SSE2), for the differential tests.
int32_t vecTestAddObjectReference(void* doc, void* layer, uint32_t type, const void* descriptor);

#ifdef __cplusplus
}
#endif
