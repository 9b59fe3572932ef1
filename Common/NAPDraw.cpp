// The emitters: each builds one object descriptor in its own stack storage,
// at the byte offsets the vector kernel reads, and adds it to the document.
#include "NAPDraw.h"

#include <string.h>

namespace {

// Offsets inside the pen and brush blocks.
constexpr size_t PEN_SIZE_AT = 0;
constexpr size_t PEN_STYLE_AT = 4;
constexpr size_t PEN_WIDTH_X_AT = 8;
constexpr size_t PEN_WIDTH_Y_AT = 12;
constexpr size_t PEN_COLOR_AT = 16;
constexpr size_t PEN_RESERVED_AT = 64;

constexpr size_t BRUSH_SIZE_AT = 0;
constexpr size_t BRUSH_UNUSED_AT = 4;
constexpr size_t BRUSH_STYLE_AT = 8;
constexpr size_t BRUSH_COLOR_AT = 12;
constexpr size_t BRUSH_RESERVED_AT = 16;

// Offsets shared by the descriptors.
constexpr size_t DESC_SIZE_AT = 0;
constexpr size_t DESC_TYPE_AT = 4;
constexpr size_t POINT_SLOT_A = 32;
constexpr size_t POINT_SLOT_B = 60;
constexpr size_t POINT_X = 0;
constexpr size_t POINT_Y = 8;
constexpr size_t LIST_POINTS_AT = 32;
constexpr size_t LIST_COUNT_AT = 40;
constexpr size_t LIST_PEN_AT = 44;
constexpr size_t POLYGON_BRUSH_AT = 112;
constexpr size_t POLYGON_CLOSED_AT = 392;

// Zeroes the descriptor and lets the kernel prepare it; the size and type are
// written only after the kernel has seen it.
int32_t startDescriptor(unsigned char* desc, uint32_t size) {
    krnFill(desc, 0, size);
    return vecInitObject(desc);
}

void writeHeader(unsigned char* desc, uint32_t size, uint32_t type) {
    wrU32(desc, DESC_SIZE_AT, size);
    wrU32(desc, DESC_TYPE_AT, type);
}

void writePen(unsigned char* desc, size_t at, uint32_t style, const DecoderState* state) {
    wrU32(desc, at + PEN_SIZE_AT, PEN_BLOCK_SIZE);
    wrU32(desc, at + PEN_STYLE_AT, style);
    wrI32(desc, at + PEN_WIDTH_X_AT, state->penWidthX);
    wrI32(desc, at + PEN_WIDTH_Y_AT, state->penWidthY);
    wrU32(desc, at + PEN_COLOR_AT, packColor(state));
}

void writeBrush(unsigned char* desc, size_t at, bool solid, const DecoderState* state) {
    wrU32(desc, at + BRUSH_SIZE_AT, BRUSH_BLOCK_SIZE);
    wrU32(desc, at + BRUSH_UNUSED_AT, 0);
    wrU32(desc, at + BRUSH_STYLE_AT, solid ? BRUSH_SOLID : BRUSH_HOLLOW);
    if (solid) wrU32(desc, at + BRUSH_COLOR_AT, packColor(state));
    wrU64(desc, at + BRUSH_RESERVED_AT, 0);
}

// Closed figures consume a pending fill: solid and cleared when fillNext is
// exactly 1, hollow and left alone otherwise.
void writeConsumingBrush(unsigned char* desc, size_t at, DecoderState* state) {
    const bool solid = state->fillNext == 1;
    writeBrush(desc, at, solid, state);
    if (solid) state->fillNext = 0;
}

void writePoint(unsigned char* desc, size_t slot, double x, double y) {
    wrF64(desc, slot + POINT_X, x);
    wrF64(desc, slot + POINT_Y, y);
}

int32_t addObject(DecoderState* state, uint32_t type, const unsigned char* desc) {
    return vecAddObject(state->document, nullptr, type, desc, 0);
}

// Line and rectangle share their layout up to the pen block.
int32_t emitTwoCorners(uint32_t type, uint32_t size, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       DecoderState* state) {
    unsigned char desc[DESC_RECTANGLE_SIZE];
    const int32_t started = startDescriptor(desc, size);
    if (started != STATUS_SUCCESS) return started;
    writeHeader(desc, size, type);
    writePoint(desc, POINT_SLOT_A, (double)x1, (double)y1);
    writePoint(desc, POINT_SLOT_B, (double)x2, (double)y2);
    writePen(desc, 88, (uint32_t)state->penStyle, state);
    if (type == OBJECT_RECTANGLE) {
        wrU32(desc, 88 + PEN_RESERVED_AT, 0);
        writeConsumingBrush(desc, 156, state);
    }
    return addObject(state, type, desc);
}

// Polyline and polygon hand the kernel a copy of the decoder's list, with z
// and the trailing word cleared so that no stale bytes cross over.
int32_t emitPointList(uint32_t type, uint32_t size, DecoderState* state) {
    unsigned char desc[DESC_POLYGON_SIZE];
    const int32_t started = startDescriptor(desc, size);
    if (started != STATUS_SUCCESS) return started;
    writeHeader(desc, size, type);
    wrI32(desc, LIST_COUNT_AT, state->pointCount);
    writePen(desc, LIST_PEN_AT, (uint32_t)state->penStyle, state);
    wrU32(desc, LIST_PEN_AT + PEN_RESERVED_AT, 0);
    if (type == OBJECT_POLYGON) writeConsumingBrush(desc, POLYGON_BRUSH_AT, state);

    const int32_t count = state->pointCount;
    VectorPoint* copy =
        (VectorPoint*)krnAlloc(count > 0 ? (uint64_t)count : 0, VECTOR_POINT_SIZE, __LINE__, TAG_DRAW);
    if (copy == nullptr) return STATUS_NO_MEMORY;
    const VectorPoint* source = state->points;  // held: the copy's bytes may alias the state
    for (int32_t i = 0; i < count; ++i) {
        vpSetX(&copy[i], vpX(&source[i]));
        vpSetY(&copy[i], vpY(&source[i]));
        vpSetZ(&copy[i], 0.0);
        wrU32(copy[i].bytes, VECTOR_POINT_SIZE - 4, 0);
    }
    wrPtr(desc, LIST_POINTS_AT, copy);
    if (type == OBJECT_POLYGON) wrU32(desc, POLYGON_CLOSED_AT, 1);

    const int32_t added = addObject(state, type, desc);
    krnFree(copy, __LINE__, TAG_DRAW);
    return added;
}

// Arc objects: centre, pen at 60; the filled form adds a solid brush.
int32_t emitArcObject(uint32_t type, uint32_t size, DecoderState* state) {
    unsigned char desc[DESC_FILLED_ARC_SIZE];
    const int32_t started = startDescriptor(desc, size);
    if (started != STATUS_SUCCESS) return started;
    writeHeader(desc, size, type);
    writePoint(desc, POINT_SLOT_A, state->arcCenterX, state->arcCenterY);
    writePen(desc, 60, (uint32_t)state->penStyle, state);
    if (type == OBJECT_FILLED_ARC) {
        writeBrush(desc, 128, true, state);
        state->fillNext = 0;
        wrF64(desc, 408, state->arcRadius);
        wrF64(desc, 416, state->arcStartAngle);
        wrF64(desc, 424, state->arcSweep);
    } else {
        wrF64(desc, 128, state->arcRadius);
        wrF64(desc, 136, state->arcStartAngle);
        wrF64(desc, 144, state->arcSweep);
    }
    return addObject(state, type, desc);
}

}  // namespace

uint32_t packColor(const DecoderState* state) {
    return ((uint32_t)state->red & 0xFFu) | (((uint32_t)state->green & 0xFFu) << 8) |
           (((uint32_t)state->blue & 0xFFu) << 16);
}

int32_t emitLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DecoderState* state) {
    return emitTwoCorners(OBJECT_LINE, DESC_LINE_SIZE, x1, y1, x2, y2, state);
}

int32_t emitRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DecoderState* state) {
    return emitTwoCorners(OBJECT_RECTANGLE, DESC_RECTANGLE_SIZE, x1, y1, x2, y2, state);
}

int32_t emitPolyline(DecoderState* state) { return emitPointList(OBJECT_POLYLINE, DESC_POLYLINE_SIZE, state); }

int32_t emitPolygon(DecoderState* state) { return emitPointList(OBJECT_POLYGON, DESC_POLYGON_SIZE, state); }

int32_t emitCircle(double centerX, double centerY, double radius, DecoderState* state) {
    unsigned char desc[DESC_CIRCLE_SIZE];
    const int32_t started = startDescriptor(desc, DESC_CIRCLE_SIZE);
    if (started != STATUS_SUCCESS) return started;
    writeHeader(desc, DESC_CIRCLE_SIZE, OBJECT_CIRCLE);
    writePoint(desc, POINT_SLOT_A, centerX, centerY);
    writePen(desc, 60, (uint32_t)state->penStyle, state);
    writeConsumingBrush(desc, 128, state);
    wrF64(desc, 408, radius);
    return addObject(state, OBJECT_CIRCLE, desc);
}

int32_t emitArc(DecoderState* state) { return emitArcObject(OBJECT_ARC, DESC_ARC_SIZE, state); }

int32_t emitFilledArc(DecoderState* state) { return emitArcObject(OBJECT_FILLED_ARC, DESC_FILLED_ARC_SIZE, state); }

int32_t emitText(DecoderState* state, const uint16_t* text) {
    unsigned char desc[DESC_TEXT_SIZE];
    const int32_t started = startDescriptor(desc, DESC_TEXT_SIZE);
    if (started != STATUS_SUCCESS) return started;
    const TextAttributes* attrs = state->text;
    writeHeader(desc, DESC_TEXT_SIZE, OBJECT_TEXT);
    // The anchor is the top-left of the cell: one character height above the
    // current point in the y-up plane.
    writePoint(desc, POINT_SLOT_A, (double)state->currentX, (double)state->currentY + attrs->charHeight);
    wrPtr(desc, 60, text);
    wrI32(desc, 68, attrs->textPath);
    wrF64(desc, 72, attrs->charHeight);
    wrF64(desc, 80, 0.0);
    writePen(desc, 88, TEXT_PEN_STYLE, state);
    writeBrush(desc, 156, true, state);
    return addObject(state, OBJECT_TEXT, desc);
}
