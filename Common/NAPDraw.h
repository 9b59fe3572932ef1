// The emitters: one vector object per decoded figure or text run.
#pragma once
#include "NAPParser.h"

#define TAG_DRAW "Common\\NAPDraw"

// Descriptor sizes by object type.
#define DESC_LINE_SIZE 156
#define DESC_RECTANGLE_SIZE 436
#define DESC_POLYLINE_SIZE 112
#define DESC_POLYGON_SIZE 396
#define DESC_CIRCLE_SIZE 416
#define DESC_ARC_SIZE 152
#define DESC_FILLED_ARC_SIZE 432
#define DESC_TEXT_SIZE 532
#define DESC_MAX_SIZE 532

#define PEN_BLOCK_SIZE 68
#define BRUSH_BLOCK_SIZE 280
#define BRUSH_SOLID 0
#define BRUSH_HOLLOW 1
#define TEXT_PEN_STYLE 2

// Current colour packed as red | green << 8 | blue << 16.
uint32_t packColor(const DecoderState* state);

int32_t emitLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DecoderState* state);
int32_t emitRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DecoderState* state);
int32_t emitPolyline(DecoderState* state);
int32_t emitPolygon(DecoderState* state);
int32_t emitCircle(double centerX, double centerY, double radius, DecoderState* state);
int32_t emitArc(DecoderState* state);
int32_t emitFilledArc(DecoderState* state);
int32_t emitText(DecoderState* state, const uint16_t* text);
