// Operand decoding: the bytes that end an operand run or a text string, the
// length of an operand run, multi-value operands (x and y, 3 bits of each per
// byte) and single-value operands (6 bits per byte). The decoding of one
// multi-value operand is inline here, for the list handlers' loops.
#pragma once
#include <bit>

#include "NAPParser.h"

int32_t isOpcodeByte(uint32_t byte);
// True when the byte ends an operand run.
int32_t endsOperandRun(uint32_t byte);
int32_t operandRunLength(const StreamCursor* cursor, const unsigned char* stream);
int32_t decodeMultiValue(DecoderState* state, const unsigned char* stream, StreamCursor* cursor);
int32_t decodeSingleValue(const unsigned char* stream, DecoderState* state, const StreamCursor* cursor);

namespace operands {

// The 3-bit fields in the low bits of the bytes of w, gathered into 24
// contiguous bits, the field of the lowest byte lowest.
inline uint32_t gatherTriples(uint64_t w) {
    w &= 0x0707070707070707ull;
    w = (w | (w >> 5)) & 0x003F003F003F003Full;
    w = (w | (w >> 10)) & 0x00000FFF00000FFFull;
    return (uint32_t)((w | (w >> 20)) & 0xFFFFFFu);
}

// One multi-value operand: its components, and its first byte, whose 0x20
// and 0x04 bits are the components' signs at every operand size. The signs
// are worked out from it only when the operand is stored.
struct MultiValue {
    int32_t x, y;
    uint32_t lead;
};

// A three-byte operand's components from one table entry per byte: each entry
// holds its byte's share of x in the upper half and of y in the lower, with y
// offset by 256 so that the lower half never borrows from the upper. B1 gives
// bits 6 and 7 and the sign (worth -256), B2 bits 3 to 5, B3 bits 0 to 2.
inline constexpr int64_t kThreeByteYBias = 256;

struct ThreeByteShares {
    int64_t share[3][64];
};

constexpr ThreeByteShares buildThreeByteShares() {
    ThreeByteShares t{};
    for (int b = 0; b < 64; ++b) {
        const int64_t hx = (b >> 3) & 7, hy = b & 7;
        const int64_t x1 = ((hx & 3) << 6) - ((hx & 4) << 6), y1 = ((hy & 3) << 6) - ((hy & 4) << 6);
        t.share[0][b] = x1 * (int64_t{1} << 32) + (y1 + kThreeByteYBias);
        t.share[1][b] = (hx << 3) * (int64_t{1} << 32) + (hy << 3);
        t.share[2][b] = hx * (int64_t{1} << 32) + hy;
    }
    return t;
}

inline constexpr ThreeByteShares kThreeByteShares = buildThreeByteShares();

// Decodes the operand of n bytes that follows `offset` into `out`, touching
// nothing else: the list handlers keep the cursor in a register while they
// write their entries, which may alias anything.
[[gnu::always_inline]] inline int32_t peekMultiValue(const unsigned char* stream, uint64_t length, int32_t n,
                                                     int32_t offset, MultiValue& out) {
    if (n < 1 || n > 8) return STATUS_INVALID_PARAMETER;
    const int64_t first = (int64_t)offset + 1;
    const int64_t last = (int64_t)offset + n;
    if (first < 0 || (uint64_t)last >= length) return STATUS_INVALID_FORMAT;

    // Three x bits and three y bits per byte, B1 most significant: the 3n bits
    // of each component, whose top bit (0x20 and 0x04 of B1) is its sign, in
    // two's complement. With eight bytes in reach they are read at once.
    const unsigned char* p = stream + first;
    out.lead = p[0];
    if (n == 3) {
        // The usual size: three table entries summed.
        const int64_t s = kThreeByteShares.share[0][p[0] & 63u] + kThreeByteShares.share[1][p[1] & 63u] +
                          kThreeByteShares.share[2][p[2] & 63u];
        out.x = (int32_t)(s >> 32);
        out.y = (int32_t)(uint32_t)s - (int32_t)kThreeByteYBias;
        return STATUS_SUCCESS;
    }
    uint32_t rawX = 0, rawY = 0;
    if (std::endian::native == std::endian::little && (uint64_t)first + 8 <= length) {
        uint64_t w;
        memcpy(&w, p, sizeof w);
        w = __builtin_bswap64(w) >> (8 * (8 - n));  // B1 highest, Bn in the low byte
        rawX = gatherTriples(w >> 3);
        rawY = gatherTriples(w);
    } else {
        for (int32_t k = 0; k < n; ++k) {
            rawX = (rawX << 3) | ((p[k] >> 3) & 7u);
            rawY = (rawY << 3) | (p[k] & 7u);
        }
    }
    const int32_t unused = 32 - 3 * n;
    // Sign-extended from 3n bits (conversion and shift are modular and
    // arithmetic in C++20).
    out.x = (int32_t)(rawX << unused) >> unused;
    out.y = (int32_t)(rawY << unused) >> unused;
    return STATUS_SUCCESS;
}

inline void storeMultiValue(DecoderState* state, const MultiValue& v) {
    state->signX = (int32_t)((v.lead >> 5) & 1u);
    state->signY = (int32_t)((v.lead >> 2) & 1u);
    state->deltaX = v.x;
    state->deltaY = v.y;
}

// One operand into the state, the cursor onto its last byte.
[[gnu::always_inline]] inline int32_t readMultiValue(DecoderState* state, const unsigned char* stream,
                                                     StreamCursor* cursor) {
    MultiValue v;
    const int32_t decoded = peekMultiValue(stream, cursor->length, state->multiValueBytes, cursor->offset, v);
    if (decoded != STATUS_SUCCESS) return decoded;
    storeMultiValue(state, v);
    cursor->offset += state->multiValueBytes;
    return STATUS_SUCCESS;
}

}  // namespace operands
