// Operands of the PDI commands, read from their data bytes: single values,
// multi-value coordinates and colours at DOMAIN's lengths, in 2-D or 3-D, and
// bit strings. Pure functions of the bytes (6-bit values; bit 7 of a data byte
// 40..7F is ignored), and a Cursor that walks one command's operands, filling
// a value cut short with zeros and remembering where the first one was.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "napterm/napterm.h"

namespace napterm::operands {

// DOMAIN's operand lengths in bytes and its dimensionality.
struct Domain {
    int multi = 3;   // 1..8
    int single = 1;  // 1..4
    bool threeD = false;
};

// A multi-value coordinate: x and y as two's-complement fractions in [-1, 1);
// `bytes` holds at most d.multi bytes, the missing ones read as zeros. In 3-D
// the z bits are dropped. Inline: every coordinate of a stream comes through it.
inline Vec readPoint(std::span<const std::uint8_t> bytes, const Domain& d) {
    std::int64_t xi = 0, yi = 0;
    const int per = d.threeD ? 2 : 3;
    const int mv = std::clamp(d.multi, 1, 8);
    for (int k = 0; k < mv; ++k) {
        const std::uint8_t b = (static_cast<std::size_t>(k) < bytes.size()
                                    ? static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(k)] & 0x3F)
                                    : std::uint8_t{0});
        if (d.threeD) {
            xi = (xi << 2) | ((b >> 4) & 3);
            yi = (yi << 2) | ((b >> 2) & 3);
        } else {
            xi = (xi << 3) | ((b >> 3) & 7);
            yi = (yi << 3) | (b & 7);
        }
    }
    const int bits = per * mv;
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    if (xi >= half) xi -= 2 * half;
    if (yi >= half) yi -= 2 * half;
    return {static_cast<double>(xi) / static_cast<double>(half), static_cast<double>(yi) / static_cast<double>(half)};
}

// The bits a primary keeps: the terminal's VGA registers held six, so a
// longer colour is cut to them and a shorter one zero-filled.
inline constexpr int kPrimaryBits = 6;

// A multi-value colour: each byte G R B G R B (b6..b1), each primary the
// concatenation of its bits, cut or zero-filled to kPrimaryBits.
Rgb6 readColour(std::span<const std::uint8_t> bytes, const Domain& d);

// A single value, MSB first, of d.single bytes (missing ones zero).
std::uint32_t readSingle(std::span<const std::uint8_t> bytes, const Domain& d);

// The colour-map address of a single value: its top four bits.
std::uint8_t readAddress(std::span<const std::uint8_t> bytes, const Domain& d);

// `n` bits (at most 64) of a bit string, from bit `first` (bit 0 is b6 of the
// first byte); bits past the end read as zeros.
std::uint64_t readBits(std::span<const std::uint8_t> bytes, std::size_t first, int n);

// A colour given as `n` interleaved bits G R B G R B..., MSB first (as the
// pels of INCREMENTAL POINT in colour mode 0): each primary scaled from its
// own bits to 0..63, rounded.
Rgb6 interleavedColour(std::uint64_t v, int n);

// How many operands of `length` bytes `bytes` data bytes make, the last
// possibly short.
constexpr std::size_t count(std::size_t bytes, int length) {
    const auto len = static_cast<std::size_t>(length > 0 ? length : 1);
    return (bytes + len - 1) / len;
}

// ---- The writer: each the inverse of its reader above, appending 6-bit
// values (0..63) that a stream writer makes into data bytes of its set.

// The longest multi-value operand DOMAIN gives, in bytes.
inline constexpr int kMaxMulti = 8;

// The fewest bits, sign included, that hold `v` exactly as a two's-
// complement fraction in [-1, 1); 0 when no length up to kMaxMulti does.
int bitsFor(double v);
// The fewest 2-D multi-value bytes that hold the point exactly; 0 when none do.
int bytesFor(Vec v);

// A 2-D coordinate or offset of d.multi bytes, three bits of x and of y a
// byte, most significant first. `v` must be one bytesFor() allows at that
// length (readPoint gives it back).
void writePoint(std::vector<std::uint8_t>& out, Vec v, const Domain& d);

// A colour of d.multi bytes, two bits of G, R and B a byte: each primary
// widened from (or, under three bytes, cut to) kPrimaryBits as readColour
// reads it back.
void writeColour(std::vector<std::uint8_t>& out, const Rgb6& rgb, const Domain& d);

// A single value of d.single bytes, most significant first.
void writeSingle(std::vector<std::uint8_t>& out, std::uint32_t v, const Domain& d);

// A colour-map address 0..15 as a single value: its top four bits.
void writeAddress(std::vector<std::uint8_t>& out, std::uint8_t address, const Domain& d);

// `n` bits (at most 64) of `v`, most significant first, from bit `first` of
// a bit string (bit 0 is b6 of the first byte); `out` grows to hold them.
void writeBits(std::vector<std::uint8_t>& out, std::size_t first, std::uint64_t v, int n);

// One command's data bytes, read operand by operand. A value cut short, or
// missing altogether, reads as zeros, as the terminal read it: POINT SET
// with no operand is the origin, TEXT without its second byte is TEXT 40.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> data, const Domain& d) : data_(data), domain_(d) {}

    bool more() const { return pos_ < data_.size(); }
    std::size_t pos() const { return pos_; }
    // Where the first operand that ran out of bytes began, or -1.
    std::ptrdiff_t shortItem() const { return short_; }
    const Domain& domain() const { return domain_; }
    // A DOMAIN applies its new lengths at once, to its own pel operand too.
    void setDomain(const Domain& d) { domain_ = d; }
    // Operands of the given length that are left, the last possibly short.
    std::size_t left(int length) const { return count(data_.size() - pos_, length); }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
    // Past everything: a string operand reads the rest itself.
    void skipRest() { pos_ = data_.size(); }

    // One fixed byte; a missing one reads as 0.
    std::uint8_t fixed();
    Vec point() { return readPoint(span(take(domain_.multi)), domain_); }
    Rgb6 colour() { return readColour(span(take(domain_.multi)), domain_); }
    std::uint8_t address() { return readAddress(span(take(domain_.single)), domain_); }

private:
    // Takes up to n bytes of one operand; {present, start}.
    std::array<std::size_t, 2> take(int n);
    std::span<const std::uint8_t> span(std::array<std::size_t, 2> t) const { return data_.subspan(t[1], t[0]); }

    std::span<const std::uint8_t> data_;
    Domain domain_;
    std::size_t pos_ = 0;
    std::ptrdiff_t short_ = -1;
};

}  // namespace napterm::operands
