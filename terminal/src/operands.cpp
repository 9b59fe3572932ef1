/*
 * Unpacks operand bytes that carry six data bits each into colours, numbers and bit fields, and
 * packs them again. The readers and writers take their lengths from a Domain, clamped alike on
 * both sides, so a value must be read under the lengths it was written with. Values run most
 * significant bits first. A cursor hands out consecutive stretches of the data and remembers where
 * it first ran short.
 */
#include "operands.h"

#include <algorithm>
#include <cmath>

namespace napterm::operands {
namespace {

std::uint8_t at(std::span<const std::uint8_t> bytes, std::size_t k) {
    // Bytes past the end read as zero, so a truncated operand decodes as if padded with zeros. The
    // mask drops the two bits above the data.
    return k < bytes.size() ? static_cast<std::uint8_t>(bytes[k] & 0x3F) : 0;
}

}  // namespace

Rgb6 readColour(std::span<const std::uint8_t> bytes, const Domain& d) {
    std::uint32_t g = 0, r = 0, b = 0;
    const int mv = std::clamp(d.multi, 1, 8);
    for (int k = 0; k < mv; ++k) {
        const std::uint8_t v = at(bytes, static_cast<std::size_t>(k));
        // Each byte holds two bits a primary, laid out G R B G R B from bit 5 down.
        g = (g << 2) | (((v >> 5) & 1) << 1) | ((v >> 2) & 1);
        r = (r << 2) | (((v >> 4) & 1) << 1) | ((v >> 1) & 1);
        b = (b << 2) | (((v >> 3) & 1) << 1) | (v & 1);
    }
    const int bits = 2 * mv;
    auto six = [bits](std::uint32_t x) {
        // Longer values lose their low bits, shorter ones gain zeros: with one byte a primary of 3
        // becomes 48, not 63.
        return static_cast<std::uint8_t>(bits >= kPrimaryBits ? x >> (bits - kPrimaryBits)
                                                              : x << (kPrimaryBits - bits));
    };
    return {six(r), six(g), six(b)};
}

std::uint32_t readSingle(std::span<const std::uint8_t> bytes, const Domain& d) {
    std::uint32_t v = 0;
    for (int k = 0; k < std::clamp(d.single, 1, 4); ++k) v = (v << 6) | at(bytes, static_cast<std::size_t>(k));
    return v;
}

std::uint8_t readAddress(std::span<const std::uint8_t> bytes, const Domain& d) {
    // The address sits in the top four bits: with one byte, 20 (010100) shifts right by 2 to give
    // 5.
    return static_cast<std::uint8_t>(readSingle(bytes, d) >> (6 * std::clamp(d.single, 1, 4) - 4));
}

std::uint64_t readBits(std::span<const std::uint8_t> bytes, std::size_t first, int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
        const std::size_t bit = first + static_cast<std::size_t>(k);
        // Bit 0 is the top data bit (0x20) of the first byte, so a field may start mid-byte and
        // run into the next.
        const int sh = 5 - static_cast<int>(bit % 6);
        v = (v << 1) | static_cast<std::uint64_t>((at(bytes, bit / 6) >> sh) & 1);
    }
    return v;
}

// The n bits are dealt out in turn to G, R and B, so G may get one more than B. With n = 4, binary
// 1000 gives G the bits 10 and R and B a single 0.
Rgb6 interleavedColour(std::uint64_t v, int n) {
    std::uint32_t g = 0, r = 0, b = 0;
    int ng = 0, nr = 0, nb = 0;
    for (int k = 0; k < n; ++k) {
        const auto bit = static_cast<std::uint32_t>((v >> (n - 1 - k)) & 1);
        switch (k % 3) {
            case 0:
                g = (g << 1) | bit;
                ++ng;
                break;
            case 1:
                r = (r << 1) | bit;
                ++nr;
                break;
            default:
                b = (b << 1) | bit;
                ++nb;
                break;
        }
    }
    auto six = [](std::uint32_t x, int bits) {
        if (bits == 0) return std::uint8_t{0};
        const std::uint32_t full = (1u << bits) - 1;
        // Scales with rounding so that all ones reach 63 at any width: 2 of 3 gives (126 + 1) / 3
        // = 42.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(63, (x * 63 + full / 2) / full));
    };
    return {six(r, nr), six(g, ng), six(b, nb)};
}

// Returns how many bytes were present and where they start. A negative n takes nothing.
std::array<std::size_t, 2> Cursor::take(int n) {
    const std::size_t start = pos_;
    const std::size_t want = static_cast<std::size_t>(n > 0 ? n : 0);
    const std::size_t present = std::min(want, data_.size() - pos_);
    pos_ += present;
    // Only the first shortfall is kept; a negative value means none so far.
    if (present < want && short_ < 0) short_ = static_cast<std::ptrdiff_t>(start);
    return {present, start};
}

std::uint8_t Cursor::fixed() {
    const auto t = take(1);
    return t[0] ? static_cast<std::uint8_t>(data_[t[1]] & 0x3F) : std::uint8_t{0};
}

// ---- The writer.

int bitsFor(double v) {
    if (!(v >= -1.0 && v < 1.0)) return 0;
    // Tries growing lengths until scaling leaves no fraction: 0.5 needs 2 bits, -1 and 0 need 1.
    for (int b = 1; b <= 3 * kMaxMulti; ++b) {
        const double s = std::ldexp(v, b - 1);
        if (s == std::floor(s)) return b;
    }
    return 0;
}

int bytesFor(Vec v) {
    const int bx = bitsFor(v.x), by = bitsFor(v.y);
    if (bx == 0 || by == 0) return 0;
    // Both coordinates share the bytes, so the wider one decides, rounded up: 4 bits take 2 bytes.
    return (std::max(bx, by) + 2) / 3;
}

void writePoint(std::vector<std::uint8_t>& out, Vec v, const Domain& d) {
    const int mv = std::clamp(d.multi, 1, kMaxMulti);
    const int bits = 3 * mv;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    // In range, the scaled value is a whole number of at most `bits` bits;
    // the cast of anything else is kept defined by the clamp.
    const auto scale = [&](double c) {
        const double s = std::clamp(std::ldexp(c, bits - 1), -std::ldexp(1.0, bits - 1), std::ldexp(1.0, bits - 1) - 1);
        // NaN passes through the clamp, so it is turned into 0 before the cast.
        const auto whole = static_cast<std::int64_t>(std::isfinite(s) ? s : 0.0);
        // The mask keeps the two's-complement bits: in one byte, x = 0.5 is 010 and y = -0.25 is
        // 111.
        return static_cast<std::uint64_t>(whole) & mask;
    };
    const std::uint64_t x = scale(v.x), y = scale(v.y);
    for (int k = mv - 1; k >= 0; --k) {
        const auto xs = static_cast<std::uint8_t>((x >> (3 * k)) & 7);
        const auto ys = static_cast<std::uint8_t>((y >> (3 * k)) & 7);
        out.push_back(static_cast<std::uint8_t>((xs << 3) | ys));
    }
}

void writeColour(std::vector<std::uint8_t>& out, const Rgb6& rgb, const Domain& d) {
    const int mv = std::clamp(d.multi, 1, kMaxMulti);
    const int bits = 2 * mv;
    const auto widen = [bits](std::uint8_t c) {
        const std::uint32_t v = c & 63u;
        // Mirrors readColour: three bytes or more keep all six bits, fewer keep only the top ones.
        return bits >= kPrimaryBits ? v << (bits - kPrimaryBits) : v >> (kPrimaryBits - bits);
    };
    const std::uint32_t r = widen(rgb[0]), g = widen(rgb[1]), b = widen(rgb[2]);
    for (int k = mv - 1; k >= 0; --k) {
        const unsigned gh = (g >> (2 * k)) & 3u, rh = (r >> (2 * k)) & 3u, bh = (b >> (2 * k)) & 3u;
        out.push_back(static_cast<std::uint8_t>(((gh >> 1) << 5) | ((rh >> 1) << 4) | ((bh >> 1) << 3) |
                                                ((gh & 1u) << 2) | ((rh & 1u) << 1) | (bh & 1u)));
    }
}

void writeSingle(std::vector<std::uint8_t>& out, std::uint32_t v, const Domain& d) {
    const int sv = std::clamp(d.single, 1, 4);
    for (int k = sv - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>((v >> (6 * k)) & 63u));
}

void writeAddress(std::vector<std::uint8_t>& out, std::uint8_t address, const Domain& d) {
    const int sv = std::clamp(d.single, 1, 4);
    writeSingle(out, static_cast<std::uint32_t>(address & 15u) << (6 * sv - 4), d);
}

void writeBits(std::vector<std::uint8_t>& out, std::size_t first, std::uint64_t v, int n) {
    // The limit of 64 keeps the shifts of v below its width.
    n = std::clamp(n, 0, 64);
    const std::size_t end = first + static_cast<std::size_t>(n);
    // Grows the buffer, never shrinks it: 4 bits from bit 4 end at bit 8 and need 2 bytes.
    if (out.size() < (end + 5) / 6) out.resize((end + 5) / 6, 0);
    for (int k = 0; k < n; ++k) {
        const std::size_t bit = first + static_cast<std::size_t>(k);
        const auto mask = static_cast<std::uint8_t>(1u << (5 - bit % 6));
        if ((v >> (n - 1 - k)) & 1) {
            out[bit / 6] = static_cast<std::uint8_t>(out[bit / 6] | mask);
        } else {
            // Zeros are written too, so a field can be overwritten in place while its neighbours
            // in the same byte stay.
            out[bit / 6] = static_cast<std::uint8_t>(out[bit / 6] & ~mask);
        }
    }
}

}  // namespace napterm::operands
