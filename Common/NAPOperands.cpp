// Operand decoding: byte classes, operand runs, multi-value and single-value operands.
#include "NAPOperands.h"

#include <array>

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
    // 64-bit position: the cursor may stand on the last byte of a stream close
    // to the 32-bit limit.
    const int64_t from = (int64_t)cursor->offset + 1;
    if (from < 0) return 0;
    uint64_t pos = (uint64_t)skipOperandBytes(stream, from, cursor->length);
    while (pos < cursor->length && !(kByteClasses[stream[pos]] & ENDS_RUN)) ++pos;
    return (int32_t)(pos - (uint64_t)from);
}

int32_t decodeMultiValue(DecoderState* state, const unsigned char* stream, StreamCursor* cursor) {
    return operands::readMultiValue(state, stream, cursor);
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
