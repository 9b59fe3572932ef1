// Placeholder definitions: each consumes nothing and reports success until
// the real handler replaces it.
#include "NAPDesc.h"

int32_t decodeSetColor(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSelectColor(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t defaultColor(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
