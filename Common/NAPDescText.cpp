// Placeholder definitions: each consumes nothing and reports success until
// the real handler replaces it.
#include "NAPDesc.h"

int32_t decodeTextString(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
