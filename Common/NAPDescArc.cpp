// Placeholder definitions: each consumes nothing and reports success until
// the real handler replaces it.
#include "NAPDesc.h"

int32_t decodeArc(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSetArc(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
void circleThroughPoints(double* /*radius*/, ArcPoint* /*centre*/, const ArcPoint* /*a*/, const ArcPoint* /*b*/, const ArcPoint* /*c*/) {  }
double circleFromOrderedPoints(double* /*radius*/, ArcPoint* /*centre*/, const ArcPoint* /*p*/, const ArcPoint* /*q*/, const ArcPoint* /*r*/) { return -1.0; }
int32_t pointQuadrant(const DecoderState* /*state*/, int32_t /*entry*/) { return 1; }
double quadrantAngle(double /*referenceAngle*/, int32_t /*entry*/, const DecoderState* /*state*/) { return -1.0; }
int32_t isAngleBetween(double /*a*/, double /*b*/, double /*c*/) { return 1; }
