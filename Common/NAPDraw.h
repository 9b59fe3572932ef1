// The emitters: one vector object per decoded figure or text run.
#pragma once
#include "NAPParser.h"
#include "kernel/descriptor.h"

#define TAG_DRAW "Common\\NAPDraw"

// The pen style of every text object, whatever the decoder's pen style.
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
