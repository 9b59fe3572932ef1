// Placeholder definitions until the emitters are written.
#include "NAPDraw.h"

uint32_t packColor(const DecoderState* /*state*/) { return 0; }
int32_t emitLine(int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/, int32_t /*y2*/, DecoderState* /*state*/) { return 1; }
int32_t emitRectangle(int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/, int32_t /*y2*/, DecoderState* /*state*/) { return 1; }
int32_t emitPolyline(DecoderState* /*state*/) { return 1; }
int32_t emitPolygon(DecoderState* /*state*/) { return 1; }
int32_t emitCircle(double /*centerX*/, double /*centerY*/, double /*radius*/, DecoderState* /*state*/) { return 1; }
int32_t emitArc(DecoderState* /*state*/) { return 1; }
int32_t emitFilledArc(DecoderState* /*state*/) { return 1; }
int32_t emitText(DecoderState* /*state*/, const uint16_t* /*text*/) { return 1; }
