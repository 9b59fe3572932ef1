// The object descriptor handed from the emitters to vecAddObject, and its pen
// and brush blocks: byte offsets, sizes and accessors. A descriptor is a
// packed little-endian byte array, zero-filled, of the size its type gives;
// every field is read and written through the memcpy accessors of bytes.h.
#pragma once
#include "bytes.h"
#include "vec.h"

// Every descriptor begins with its size and its type code; bytes 8 to 31 are
// reserved and never written.
#define DESC_SIZE_FIELD 0 /* u32: the type's descriptor size */
#define DESC_TYPE 4       /* u32: OBJECT_* */
#define DESC_RESERVED 8
#define DESC_RESERVED_END 32

// Point slots: 28 bytes laid out like a VectorPoint; x and y are written.
#define DESC_POINT_A 32
#define DESC_POINT_B 60

// Line and rectangle: two corners, the pen, and the rectangle's brush.
#define DESC_LINE_SIZE 156
#define DESC_RECTANGLE_SIZE 436
#define DESC_CORNERS_PEN 88
#define DESC_RECTANGLE_BRUSH 156

// Polyline and polygon: the address of a list of VectorPoint entries and
// their count, the pen, the polygon's brush and its closing word (always 1).
#define DESC_POLYLINE_SIZE 112
#define DESC_POLYGON_SIZE 396
#define DESC_LIST_POINTS 32 /* ptr */
#define DESC_LIST_COUNT 40  /* i32 */
#define DESC_LIST_PEN 44
#define DESC_POLYGON_BRUSH 112
#define DESC_POLYGON_CLOSED 392 /* u32 */

// Circle: the centre at DESC_POINT_A, the pen, the brush, the radius.
#define DESC_CIRCLE_SIZE 416
#define DESC_CIRCLE_PEN 60
#define DESC_CIRCLE_BRUSH 128
#define DESC_CIRCLE_RADIUS 408 /* f64 */

// Arc and filled arc: the centre at DESC_POINT_A, the pen, then radius,
// start angle and sweep (f64, degrees) as a run of three; the filled arc has
// a brush where the outlined one keeps its values.
#define DESC_ARC_SIZE 152
#define DESC_FILLED_ARC_SIZE 432
#define DESC_ARC_PEN 60
#define DESC_ARC_VALUES 128
#define DESC_FILLED_ARC_BRUSH 128
#define DESC_FILLED_ARC_VALUES 408
#define ARC_VALUE_RADIUS 0
#define ARC_VALUE_START 8
#define ARC_VALUE_SWEEP 16

// Text: the anchor at DESC_POINT_A (the top-left of the first cell), the
// address of a zero-terminated UTF-16 string, the path code, the character
// height, a 0.0 written explicitly, the pen and the brush.
#define DESC_TEXT_SIZE 532
#define DESC_TEXT_STRING 60 /* ptr */
#define DESC_TEXT_PATH 68   /* i32 */
#define DESC_TEXT_HEIGHT 72 /* f64 */
#define DESC_TEXT_ZERO 80   /* f64 */
#define DESC_TEXT_PEN 88
#define DESC_TEXT_BRUSH 156

// The largest descriptor of any type.
#define DESC_MAX_SIZE 532

// Pen block, in every type at the offset its layout gives.
#define PEN_BLOCK_SIZE 68
#define PEN_SIZE_FIELD 0 /* u32: PEN_BLOCK_SIZE */
#define PEN_STYLE 4      /* u32 */
#define PEN_WIDTH_X 8    /* i32 */
#define PEN_WIDTH_Y 12   /* i32 */
#define PEN_COLOR 16     /* u32: red | green << 8 | blue << 16 */
#define PEN_UNWRITTEN 20 /* to PEN_RESERVED: left zero */
#define PEN_RESERVED 64  /* u32: 0 */

// Brush block, in the rectangle, polygon, circle, filled arc and text.
#define BRUSH_BLOCK_SIZE 280
#define BRUSH_SIZE_FIELD 0 /* u32: BRUSH_BLOCK_SIZE */
#define BRUSH_UNUSED 4     /* u32: 0 */
#define BRUSH_STYLE 8      /* u32: BRUSH_SOLID or BRUSH_HOLLOW */
#define BRUSH_COLOR 12     /* u32: written for a solid brush only */
#define BRUSH_RESERVED 16  /* u64: 0 */
#define BRUSH_UNWRITTEN 24 /* to the end of the block: left zero */

#define BRUSH_SOLID 0
#define BRUSH_HOLLOW 1

// The descriptor size of each type; 0 for a code that is no type.
static inline uint32_t descSizeOf(uint32_t type) {
    switch (type) {
        case OBJECT_LINE: return DESC_LINE_SIZE;
        case OBJECT_RECTANGLE: return DESC_RECTANGLE_SIZE;
        case OBJECT_POLYLINE: return DESC_POLYLINE_SIZE;
        case OBJECT_POLYGON: return DESC_POLYGON_SIZE;
        case OBJECT_CIRCLE: return DESC_CIRCLE_SIZE;
        case OBJECT_ARC: return DESC_ARC_SIZE;
        case OBJECT_FILLED_ARC: return DESC_FILLED_ARC_SIZE;
        case OBJECT_TEXT: return DESC_TEXT_SIZE;
        default: return 0;
    }
}

// Where each type keeps its pen block; 0 for a code that is no type.
static inline size_t descPenAt(uint32_t type) {
    switch (type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE: return DESC_CORNERS_PEN;
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON: return DESC_LIST_PEN;
        case OBJECT_CIRCLE: return DESC_CIRCLE_PEN;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC: return DESC_ARC_PEN;
        case OBJECT_TEXT: return DESC_TEXT_PEN;
        default: return 0;
    }
}

// Where each type keeps its brush block; 0 for the types without one.
static inline size_t descBrushAt(uint32_t type) {
    switch (type) {
        case OBJECT_RECTANGLE: return DESC_RECTANGLE_BRUSH;
        case OBJECT_POLYGON: return DESC_POLYGON_BRUSH;
        case OBJECT_CIRCLE: return DESC_CIRCLE_BRUSH;
        case OBJECT_FILLED_ARC: return DESC_FILLED_ARC_BRUSH;
        case OBJECT_TEXT: return DESC_TEXT_BRUSH;
        default: return 0;
    }
}

// Header.
static inline uint32_t descSize(const void* d) { return rdU32(d, DESC_SIZE_FIELD); }
static inline uint32_t descType(const void* d) { return rdU32(d, DESC_TYPE); }
static inline void descSetHeader(void* d, uint32_t size, uint32_t type) {
    wrU32(d, DESC_SIZE_FIELD, size);
    wrU32(d, DESC_TYPE, type);
}

// A point slot's x and y.
static inline double descPointX(const void* d, size_t slot) { return rdF64(d, slot + VECTOR_POINT_X); }
static inline double descPointY(const void* d, size_t slot) { return rdF64(d, slot + VECTOR_POINT_Y); }
static inline void descSetPoint(void* d, size_t slot, double x, double y) {
    wrF64(d, slot + VECTOR_POINT_X, x);
    wrF64(d, slot + VECTOR_POINT_Y, y);
}

// Pen block fields, the block at byte `pen` of the descriptor.
static inline uint32_t penBlockSize(const void* d, size_t pen) { return rdU32(d, pen + PEN_SIZE_FIELD); }
static inline uint32_t penStyleOf(const void* d, size_t pen) { return rdU32(d, pen + PEN_STYLE); }
static inline int32_t penWidthXOf(const void* d, size_t pen) { return rdI32(d, pen + PEN_WIDTH_X); }
static inline int32_t penWidthYOf(const void* d, size_t pen) { return rdI32(d, pen + PEN_WIDTH_Y); }
static inline uint32_t penColorOf(const void* d, size_t pen) { return rdU32(d, pen + PEN_COLOR); }
static inline uint32_t penReservedOf(const void* d, size_t pen) { return rdU32(d, pen + PEN_RESERVED); }
// Size, style, widths and colour; the reserved word is left as it is.
static inline void penWrite(void* d, size_t pen, uint32_t style, int32_t widthX, int32_t widthY, uint32_t color) {
    wrU32(d, pen + PEN_SIZE_FIELD, PEN_BLOCK_SIZE);
    wrU32(d, pen + PEN_STYLE, style);
    wrI32(d, pen + PEN_WIDTH_X, widthX);
    wrI32(d, pen + PEN_WIDTH_Y, widthY);
    wrU32(d, pen + PEN_COLOR, color);
}
static inline void penSetReserved(void* d, size_t pen, uint32_t v) { wrU32(d, pen + PEN_RESERVED, v); }

// Brush block fields, the block at byte `brush` of the descriptor.
static inline uint32_t brushBlockSize(const void* d, size_t brush) { return rdU32(d, brush + BRUSH_SIZE_FIELD); }
static inline uint32_t brushUnusedOf(const void* d, size_t brush) { return rdU32(d, brush + BRUSH_UNUSED); }
static inline uint32_t brushStyleOf(const void* d, size_t brush) { return rdU32(d, brush + BRUSH_STYLE); }
static inline uint32_t brushColorOf(const void* d, size_t brush) { return rdU32(d, brush + BRUSH_COLOR); }
static inline uint64_t brushReservedOf(const void* d, size_t brush) { return rdU64(d, brush + BRUSH_RESERVED); }
// Size, the unused word, style and the reserved word; the colour is written
// apart, since a hollow brush leaves it alone.
static inline void brushWrite(void* d, size_t brush, uint32_t style) {
    wrU32(d, brush + BRUSH_SIZE_FIELD, BRUSH_BLOCK_SIZE);
    wrU32(d, brush + BRUSH_UNUSED, 0);
    wrU32(d, brush + BRUSH_STYLE, style);
    wrU64(d, brush + BRUSH_RESERVED, 0);
}
static inline void brushSetColor(void* d, size_t brush, uint32_t color) { wrU32(d, brush + BRUSH_COLOR, color); }

#ifdef __cplusplus
// The layouts hold together: the slots, blocks and values of each type follow
// one another without overlap and end within the type's size.
static_assert(DESC_POINT_A == DESC_RESERVED_END && DESC_POINT_B == DESC_POINT_A + VECTOR_POINT_SIZE, "point slots");
static_assert(DESC_CORNERS_PEN == DESC_POINT_B + VECTOR_POINT_SIZE &&
                  DESC_LINE_SIZE == DESC_CORNERS_PEN + PEN_BLOCK_SIZE &&
                  DESC_RECTANGLE_BRUSH == DESC_CORNERS_PEN + PEN_BLOCK_SIZE &&
                  DESC_RECTANGLE_SIZE == DESC_RECTANGLE_BRUSH + BRUSH_BLOCK_SIZE,
              "line and rectangle");
static_assert(DESC_LIST_COUNT == DESC_LIST_POINTS + 8 && DESC_LIST_PEN == DESC_LIST_COUNT + 4 &&
                  DESC_POLYLINE_SIZE == DESC_LIST_PEN + PEN_BLOCK_SIZE &&
                  DESC_POLYGON_BRUSH == DESC_LIST_PEN + PEN_BLOCK_SIZE &&
                  DESC_POLYGON_CLOSED == DESC_POLYGON_BRUSH + BRUSH_BLOCK_SIZE &&
                  DESC_POLYGON_SIZE == DESC_POLYGON_CLOSED + 4,
              "polyline and polygon");
static_assert(DESC_CIRCLE_PEN == DESC_POINT_B && DESC_CIRCLE_BRUSH == DESC_CIRCLE_PEN + PEN_BLOCK_SIZE &&
                  DESC_CIRCLE_RADIUS == DESC_CIRCLE_BRUSH + BRUSH_BLOCK_SIZE &&
                  DESC_CIRCLE_SIZE == DESC_CIRCLE_RADIUS + 8,
              "circle");
static_assert(DESC_ARC_PEN == DESC_POINT_B && DESC_ARC_VALUES == DESC_ARC_PEN + PEN_BLOCK_SIZE &&
                  DESC_ARC_SIZE == DESC_ARC_VALUES + ARC_VALUE_SWEEP + 8 &&
                  DESC_FILLED_ARC_BRUSH == DESC_ARC_PEN + PEN_BLOCK_SIZE &&
                  DESC_FILLED_ARC_VALUES == DESC_FILLED_ARC_BRUSH + BRUSH_BLOCK_SIZE &&
                  DESC_FILLED_ARC_SIZE == DESC_FILLED_ARC_VALUES + ARC_VALUE_SWEEP + 8,
              "arc and filled arc");
static_assert(DESC_TEXT_STRING == DESC_POINT_B && DESC_TEXT_PATH == DESC_TEXT_STRING + 8 &&
                  DESC_TEXT_HEIGHT == DESC_TEXT_PATH + 4 && DESC_TEXT_ZERO == DESC_TEXT_HEIGHT + 8 &&
                  DESC_TEXT_PEN == DESC_TEXT_ZERO + 8 && DESC_TEXT_BRUSH == DESC_TEXT_PEN + PEN_BLOCK_SIZE &&
                  DESC_TEXT_BRUSH + BRUSH_BLOCK_SIZE <= DESC_TEXT_SIZE && DESC_MAX_SIZE == DESC_TEXT_SIZE,
              "text");
static_assert(PEN_RESERVED + 4 == PEN_BLOCK_SIZE && BRUSH_UNWRITTEN == BRUSH_RESERVED + 8, "pen and brush blocks");
#endif
