// The operand writer: what the decoder's operand reader takes apart, put
// together. Each function appends 6-bit data values (0..63); the stream
// writer sets the bits that make them data bytes of the set in use.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "napterm/napterm.h"

namespace napterm::operands {

inline constexpr int kMaxMulti = 8;  // DOMAIN's longest multi-value operand, bytes

// Bits (sign included) a 2-D coordinate of `bytes` multi-value bytes holds in
// each dimension.
constexpr int pointBits(int bytes) { return 3 * bytes; }

// The fewest bits, sign included, that hold `v` exactly as a two's-complement
// fraction in [-1, 1); 0 when no length up to the longest one does.
inline int bitsFor(double v) {
    if (!(v >= -1.0 && v < 1.0)) return 0;
    for (int b = 1; b <= pointBits(kMaxMulti); ++b) {
        const double s = std::ldexp(v, b - 1);
        if (s == std::floor(s)) return b;
    }
    return 0;
}

// The fewest multi-value bytes that hold the point exactly; 0 when none do.
inline int bytesFor(Vec v) {
    const int bx = bitsFor(v.x), by = bitsFor(v.y);
    if (bx == 0 || by == 0) return 0;
    const int b = bx > by ? bx : by;
    return (b + 2) / 3;
}

// A coordinate or offset of `bytes` bytes: x and y as fractions of
// 2^(3 bytes - 1), three bits of each a byte, most significant first. `v`
// must be one bytesFor() allows at that length.
inline void writePoint(std::vector<std::uint8_t>& out, Vec v, int bytes) {
    const int bits = pointBits(bytes);
    const auto scale = [bits](double c) {
        const double s = std::ldexp(c, bits - 1);
        const auto whole = static_cast<std::int64_t>(s);
        return static_cast<std::uint64_t>(whole) & ((std::uint64_t{1} << bits) - 1);
    };
    const std::uint64_t x = scale(v.x), y = scale(v.y);
    for (int k = bytes - 1; k >= 0; --k) {
        const auto xs = static_cast<std::uint8_t>((x >> (3 * k)) & 7);
        const auto ys = static_cast<std::uint8_t>((y >> (3 * k)) & 7);
        out.push_back(static_cast<std::uint8_t>((xs << 3) | ys));
    }
}

// A colour of three bytes: six bits a primary, two of each a byte, in the
// order G R B (the length the period terminal and the standard read alike).
inline void writeColour(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, 3>& rgb) {
    const unsigned r = rgb[0] & 63u, g = rgb[1] & 63u, b = rgb[2] & 63u;
    for (int k = 2; k >= 0; --k) {
        const unsigned gh = (g >> (2 * k)) & 3u, rh = (r >> (2 * k)) & 3u, bh = (b >> (2 * k)) & 3u;
        out.push_back(static_cast<std::uint8_t>(((gh >> 1) << 5) | ((rh >> 1) << 4) | ((bh >> 1) << 3) |
                                                ((gh & 1u) << 2) | ((rh & 1u) << 1) | (bh & 1u)));
    }
}

// A single value of `bytes` bytes (1..4), most significant first.
inline void writeSingle(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>((v >> (6 * k)) & 63u));
}

// A colour-map address 0..15 as a single value: its top four bits.
inline void writeAddress(std::vector<std::uint8_t>& out, std::uint8_t address, int bytes) {
    writeSingle(out, static_cast<std::uint32_t>(address & 15u) << (6 * bytes - 4), bytes);
}

}  // namespace napterm::operands
