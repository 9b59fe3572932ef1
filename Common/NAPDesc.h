// The command handlers; the operands they read are decoded in NAPOperands.
#pragma once
#include "NAPOperands.h"
#include "NAPParser.h"

#define TAG_DESC "Common\\NAPDesc"

// ---- Attributes ----
int32_t decodeReset(uint32_t nextByte, DecoderState* state);
// Bits 2 to 4 plus one give the multi-value size, bits 0 to 1 plus one the single-value size: 0x48
// sets 3 and 1.
int32_t decodeDomainHeader(uint32_t header, DecoderState* state);
// An empty operand only returns the current point to 0, 0. Otherwise the width rounds up: a pel of
// 1 at 96 dpi gives 2.
int32_t decodeLogicalPel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeText(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeTexture(uint32_t nextByte, DecoderState* state);

// ---- Colours ----
int32_t decodeSetColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
// An all-zero map entry counts as unset and falls back to defaultColor, so growing the map zeroes
// the skipped entries.
int32_t decodeSelectColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t defaultColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
// Highest colour-map index a definition may create.
#define COLOR_MAP_MAX_INDEX 65535

// ---- Points, lines, rectangles, polygons, field ----
int32_t decodeRelativePoints(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeLineAbs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeLineRel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeSetLineAbs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeSetLineRel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeRect(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeSetRect(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
// The current point becomes the first vertex and stays where it was afterwards.
int32_t decodePoly(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeSetPoly(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
// Origin y 10, height 50 and character height 8 leave currentY at 52.
int32_t decodeField(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);

// ---- Arcs ----
int32_t decodeArc(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
int32_t decodeSetArc(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
void circleThroughPoints(double* radius, ArcPoint* centre, const ArcPoint* a, const ArcPoint* b, const ArcPoint* c);
// Equal slopes return -1.0 with radius and centre unwritten, so circleThroughPoints presets the
// radius to -1.0.
double circleFromOrderedPoints(double* radius, ArcPoint* centre, const ArcPoint* p, const ArcPoint* q,
                               const ArcPoint* r);
// Needs the arc centre stored first; a point level with or straight above or below it gives 0,
// which makes the arc commands fail.
int32_t pointQuadrant(const DecoderState* state, int32_t entry);
double quadrantAngle(double referenceAngle, int32_t entry, const DecoderState* state);
// A result of 1 makes the sweep negative: angles 10, 200, 90 give -280.
int32_t isAngleBetween(double a, double b, double c);

// ---- Text ----
int32_t decodeTextString(const unsigned char* stream, DecoderState* state, StreamCursor* cursor);
