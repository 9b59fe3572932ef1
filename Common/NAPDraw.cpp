// The emitters: each builds one object descriptor in its own stack storage,
// at the byte offsets the vector kernel reads, and adds it to the document.
#include "NAPDraw.h"

#include <string.h>

namespace {

// Zeroes the descriptor and lets the kernel prepare it; the size and type are
// written only after the kernel has seen it.
int32_t startDescriptor(unsigned char* desc, uint32_t size) {
    krnFill(desc, 0, size);
    return vecInitObject(desc);
}

void writeHeader(unsigned char* desc, uint32_t size, uint32_t type) { descSetHeader(desc, size, type); }

void writePen(unsigned char* desc, size_t at, uint32_t style, const DecoderState* state) {
    penWrite(desc, at, style, state->penWidthX, state->penWidthY, packColor(state));
}

void writeBrush(unsigned char* desc, size_t at, bool solid, const DecoderState* state) {
    brushWrite(desc, at, solid ? BRUSH_SOLID : BRUSH_HOLLOW);
    if (solid) brushSetColor(desc, at, packColor(state));
}

// Closed figures consume a pending fill: solid and cleared when fillNext is
// exactly 1, hollow and left alone otherwise.
void writeConsumingBrush(unsigned char* desc, size_t at, DecoderState* state) {
    const bool solid = state->fillNext == 1;
    writeBrush(desc, at, solid, state);
    if (solid) state->fillNext = 0;
}

void writePoint(unsigned char* desc, size_t slot, double x, double y) { descSetPoint(desc, slot, x, y); }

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
    writePoint(desc, DESC_POINT_A, (double)x1, (double)y1);
    writePoint(desc, DESC_POINT_B, (double)x2, (double)y2);
    writePen(desc, DESC_CORNERS_PEN, (uint32_t)state->penStyle, state);
    if (type == OBJECT_RECTANGLE) {
        penSetReserved(desc, DESC_CORNERS_PEN, 0);
        writeConsumingBrush(desc, DESC_RECTANGLE_BRUSH, state);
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
    wrI32(desc, DESC_LIST_COUNT, state->pointCount);
    writePen(desc, DESC_LIST_PEN, (uint32_t)state->penStyle, state);
    penSetReserved(desc, DESC_LIST_PEN, 0);
    if (type == OBJECT_POLYGON) writeConsumingBrush(desc, DESC_POLYGON_BRUSH, state);

    const int32_t count = state->pointCount;
    VectorPoint* copy = (VectorPoint*)krnAlloc(count > 0 ? (uint64_t)count : 0, VECTOR_POINT_SIZE, __LINE__, TAG_DRAW);
    if (copy == nullptr) return STATUS_NO_MEMORY;
    const VectorPoint* source = state->points;  // held: the copy's bytes may alias the state
    for (int32_t i = 0; i < count; ++i) {
        vpSetX(&copy[i], vpX(&source[i]));
        vpSetY(&copy[i], vpY(&source[i]));
        vpSetZ(&copy[i], 0.0);
        wrU32(copy[i].bytes, VECTOR_POINT_WORD, 0);
    }
    wrPtr(desc, DESC_LIST_POINTS, copy);
    if (type == OBJECT_POLYGON) wrU32(desc, DESC_POLYGON_CLOSED, 1);

    const int32_t added = addObject(state, type, desc);
    krnFree(copy, __LINE__, TAG_DRAW);
    return added;
}

// Arc objects: centre and pen; the filled form adds a solid brush, and its
// values follow the brush.
int32_t emitArcObject(uint32_t type, uint32_t size, DecoderState* state) {
    unsigned char desc[DESC_FILLED_ARC_SIZE];
    const int32_t started = startDescriptor(desc, size);
    if (started != STATUS_SUCCESS) return started;
    writeHeader(desc, size, type);
    writePoint(desc, DESC_POINT_A, state->arcCenterX, state->arcCenterY);
    writePen(desc, DESC_ARC_PEN, (uint32_t)state->penStyle, state);
    size_t values = DESC_ARC_VALUES;
    if (type == OBJECT_FILLED_ARC) {
        writeBrush(desc, DESC_FILLED_ARC_BRUSH, true, state);
        state->fillNext = 0;
        values = DESC_FILLED_ARC_VALUES;
    }
    wrF64(desc, values + ARC_VALUE_RADIUS, state->arcRadius);
    wrF64(desc, values + ARC_VALUE_START, state->arcStartAngle);
    wrF64(desc, values + ARC_VALUE_SWEEP, state->arcSweep);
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
    writePoint(desc, DESC_POINT_A, centerX, centerY);
    writePen(desc, DESC_CIRCLE_PEN, (uint32_t)state->penStyle, state);
    writeConsumingBrush(desc, DESC_CIRCLE_BRUSH, state);
    wrF64(desc, DESC_CIRCLE_RADIUS, radius);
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
    writePoint(desc, DESC_POINT_A, (double)state->currentX, (double)state->currentY + attrs->charHeight);
    wrPtr(desc, DESC_TEXT_STRING, text);
    wrI32(desc, DESC_TEXT_PATH, attrs->textPath);
    wrF64(desc, DESC_TEXT_HEIGHT, attrs->charHeight);
    wrF64(desc, DESC_TEXT_ZERO, 0.0);
    writePen(desc, DESC_TEXT_PEN, TEXT_PEN_STYLE, state);
    writeBrush(desc, DESC_TEXT_BRUSH, true, state);
    return addObject(state, OBJECT_TEXT, desc);
}
