// Placeholder definitions: each consumes nothing and reports success until
// the real handler replaces it.
#include "NAPDesc.h"

int32_t isOpcodeByte(uint32_t /*byte*/) { return 1; }
int32_t operandRunLength(const StreamCursor* /*cursor*/, const unsigned char* /*stream*/) { return 1; }
int32_t decodeMultiValue(DecoderState* /*state*/, const unsigned char* /*stream*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSingleValue(const unsigned char* /*stream*/, DecoderState* /*state*/, const StreamCursor* /*cursor*/) { return 1; }
int32_t endsOperandRun(uint32_t /*byte*/) { return 1; }
int32_t decodeReset(uint32_t /*nextByte*/, DecoderState* /*state*/) { return 1; }
int32_t decodeDomainHeader(uint32_t /*header*/, DecoderState* /*state*/) { return 1; }
int32_t decodeLogicalPel(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeText(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeTexture(uint32_t /*nextByte*/, DecoderState* /*state*/) { return 1; }
int32_t decodeRelativePoints(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeLineAbs(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeLineRel(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSetLineAbs(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSetLineRel(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeRect(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSetRect(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodePoly(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeSetPoly(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
int32_t decodeField(const unsigned char* /*stream*/, DecoderState* /*state*/, StreamCursor* /*cursor*/) { return 1; }
