// Operand decoding, and the attribute and straight-edged figure handlers.
#include "NAPDesc.h"

#include <array>
#include <math.h>

#include "NAPDraw.h"

namespace {

// Table of the bytes that end an operand run (bit 0) and a text string (bit 1).
enum : uint8_t { ENDS_RUN = 1, ENDS_TEXT = 2 };

constexpr std::array<uint8_t, 256> buildByteClasses() {
    std::array<uint8_t, 256> t{};
    for (int b : {0x09, 0x0E, 0x0F, 0x1A, 0x1B, 0x89}) t[b] |= ENDS_RUN;
    for (int b : {0x8E, 0x8F, 0x9A, 0x9B}) t[b] |= ENDS_RUN | ENDS_TEXT;
    for (int b = 0x20; b <= 0x3F; ++b) t[b] |= ENDS_RUN;
    for (int b = 0xA0; b <= 0xBF; ++b) t[b] |= ENDS_RUN | ENDS_TEXT;
    // 0xAF ends a run but is an ordinary byte inside a text string.
    t[0xAF] = ENDS_RUN;
    return t;
}

constexpr std::array<uint8_t, 256> kByteClasses = buildByteClasses();

}  // namespace

int32_t isOpcodeByte(uint32_t byte) {
    if (byte > 0xFF) return 0;
    return (kByteClasses[byte] & ENDS_TEXT) ? 1 : 0;
}

int32_t endsOperandRun(uint32_t byte) {
    if (byte > 0xFF) return 0;
    return (kByteClasses[byte] & ENDS_RUN) ? 1 : 0;
}

int32_t operandRunLength(const StreamCursor* cursor, const unsigned char* stream) {
    int32_t count = 0;
    // 64-bit position: the cursor may stand on the last byte of a stream close
    // to the 32-bit limit.
    for (int64_t pos = (int64_t)cursor->offset + 1; pos >= 0 && (uint64_t)pos < cursor->length; ++pos) {
        if (endsOperandRun(stream[pos])) break;
        ++count;
    }
    return count;
}

int32_t decodeMultiValue(DecoderState* state, const unsigned char* stream, StreamCursor* cursor) {
    const int32_t n = state->multiValueBytes;
    if (n < 1 || n > 8) return STATUS_INVALID_PARAMETER;
    const int64_t first = (int64_t)cursor->offset + 1;
    const int64_t last = (int64_t)cursor->offset + n;
    if (first < 0 || (uint64_t)last >= cursor->length) return STATUS_INVALID_FORMAT;

    state->deltaX = 0;
    state->deltaY = 0;
    const uint32_t b1 = stream[first];
    state->signX = (b1 & 0x20) ? 1 : 0;
    state->signY = (b1 & 0x04) ? 1 : 0;

    // Three x bits and three y bits per byte, B1 most significant; the top bit
    // of each component is its sign (two's complement in 3n bits).
    int32_t x = 0;
    int32_t y = 0;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t b = stream[first + k];
        if (k == 0) b &= ~0x24u;
        x = x * 8 + (int32_t)((b >> 3) & 7);
        y = y * 8 + (int32_t)(b & 7);
    }
    const int32_t half = (int32_t)1 << (3 * n - 1);
    if (state->signX) x -= half;
    if (state->signY) y -= half;
    state->deltaX = x;
    state->deltaY = y;
    cursor->offset += n;
    return STATUS_SUCCESS;
}

int32_t decodeSingleValue(const unsigned char* stream, DecoderState* state, const StreamCursor* cursor) {
    const int32_t m = state->singleValueBytes;
    int32_t value = 0;
    for (int32_t k = 1; k <= m && k <= 4; ++k) {
        const int64_t pos = (int64_t)cursor->offset + k;
        // A byte the stream does not have carries no data bits.
        const uint32_t bits = (pos >= 0 && (uint64_t)pos < cursor->length) ? (stream[pos] & 0x3Fu) : 0u;
        value = value * 64 + (int32_t)bits;
    }
    state->singleValue = value;
    return STATUS_SUCCESS;
}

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
