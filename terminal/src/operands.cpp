#include "operands.h"

#include <algorithm>

namespace napterm::operands {
namespace {

std::uint8_t at(std::span<const std::uint8_t> bytes, std::size_t k) {
    return k < bytes.size() ? static_cast<std::uint8_t>(bytes[k] & 0x3F) : 0;
}

}  // namespace

Vec readPoint(std::span<const std::uint8_t> bytes, const Domain& d) {
    std::int64_t xi = 0, yi = 0;
    const int per = d.threeD ? 2 : 3;
    const int mv = std::clamp(d.multi, 1, 8);
    for (int k = 0; k < mv; ++k) {
        const std::uint8_t b = at(bytes, static_cast<std::size_t>(k));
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

Rgb6 readColour(std::span<const std::uint8_t> bytes, const Domain& d) {
    std::uint32_t g = 0, r = 0, b = 0;
    const int mv = std::clamp(d.multi, 1, 8);
    for (int k = 0; k < mv; ++k) {
        const std::uint8_t v = at(bytes, static_cast<std::size_t>(k));
        g = (g << 2) | (((v >> 5) & 1) << 1) | ((v >> 2) & 1);
        r = (r << 2) | (((v >> 4) & 1) << 1) | ((v >> 1) & 1);
        b = (b << 2) | (((v >> 3) & 1) << 1) | (v & 1);
    }
    const int bits = 2 * mv;
    auto six = [bits](std::uint32_t x) {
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
    return static_cast<std::uint8_t>(readSingle(bytes, d) >> (6 * std::clamp(d.single, 1, 4) - 4));
}

std::uint64_t readBits(std::span<const std::uint8_t> bytes, std::size_t first, int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
        const std::size_t bit = first + static_cast<std::size_t>(k);
        const int sh = 5 - static_cast<int>(bit % 6);
        v = (v << 1) | static_cast<std::uint64_t>((at(bytes, bit / 6) >> sh) & 1);
    }
    return v;
}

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
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(63, (x * 63 + full / 2) / full));
    };
    return {six(r, nr), six(g, ng), six(b, nb)};
}

std::array<std::size_t, 2> Cursor::take(int n) {
    const std::size_t start = pos_;
    const std::size_t want = static_cast<std::size_t>(n > 0 ? n : 0);
    const std::size_t present = std::min(want, data_.size() - pos_);
    pos_ += present;
    if (present < want && short_ < 0) short_ = static_cast<std::ptrdiff_t>(start);
    return {present, start};
}

std::uint8_t Cursor::fixed() {
    const auto t = take(1);
    return t[0] ? static_cast<std::uint8_t>(data_[t[1]] & 0x3F) : std::uint8_t{0};
}

}  // namespace napterm::operands
