/*
 * Turns coordinates, indices and colours into operand bytes and appends them, with their opcodes,
 * to one growing buffer. Bytes made by the free encoders carry 0x40 plus six data bits, most
 * significant group first. The builder's domain calls set the operand size that later points,
 * colours and character sizes use, so they must come before the commands they govern.
 */
#include "stream_builder.h"

#include <stdexcept>

namespace naptest {

// Masking keeps the low 3n bits, so larger values wrap. With n = 3, (10, -1) has the groups 0, 1,
// 2 and 7, 7, 7, giving 0x47, 0x4F, 0x57.
Bytes multiValue(int64_t x, int64_t y, int n) {
    if (n < 1 || n > 8) throw std::invalid_argument("multi-value size");
    const int bits = 3 * n;
    const uint64_t mask = (bits >= 64) ? ~0ull : ((1ull << bits) - 1);
    const uint64_t ux = static_cast<uint64_t>(x) & mask;
    const uint64_t uy = static_cast<uint64_t>(y) & mask;
    Bytes out;
    for (int k = 0; k < n; ++k) {
        const int shift = 3 * (n - 1 - k);
        const unsigned xb = (ux >> shift) & 7u;
        const unsigned yb = (uy >> shift) & 7u;
        out.push_back(static_cast<unsigned char>(0x40 | (xb << 3) | yb));
    }
    return out;
}

// 70000 in four bytes splits into 0, 17, 5, 48, giving 0x40, 0x51, 0x45, 0x70.
Bytes singleValue(uint32_t v, int m) {
    Bytes out;
    for (int k = 0; k < m; ++k) {
        const int shift = 6 * (m - 1 - k);
        out.push_back(static_cast<unsigned char>(0x40 | ((v >> shift) & 0x3F)));
    }
    return out;
}

// Each byte interleaves two bits of every component as g r b g r b. Red 3, green 1, blue 2 with m
// = 3 gives 0x40, 0x40, 0x5E.
Bytes colorOperand(uint32_t red, uint32_t green, uint32_t blue, int m) {
    Bytes out;
    for (int k = 0; k < m; ++k) {
        const int shift = 2 * (m - 1 - k);
        const unsigned g = (green >> shift) & 3u, r = (red >> shift) & 3u, b = (blue >> shift) & 3u;
        unsigned byte = 0x40;
        byte |= (g & 2u) ? 0x20 : 0;
        byte |= (g & 1u) ? 0x04 : 0;
        byte |= (r & 2u) ? 0x10 : 0;
        byte |= (r & 1u) ? 0x02 : 0;
        byte |= (b & 2u) ? 0x08 : 0;
        byte |= (b & 1u) ? 0x01 : 0;
        out.push_back(static_cast<unsigned char>(byte));
    }
    return out;
}

StreamBuilder& StreamBuilder::raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<unsigned char>(b));
    return *this;
}

StreamBuilder& StreamBuilder::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

StreamBuilder& StreamBuilder::cmd(int opcode, std::initializer_list<std::pair<int64_t, int64_t>> points) {
    op(opcode);
    for (const auto& [x, y] : points) raw(multiValue(x, y, multi_));
    return *this;
}

StreamBuilder& StreamBuilder::domain(int multiBytes, int singleBytes) {
    multi_ = multiBytes;
    single_ = singleBytes;
    return raw({OP_DOMAIN, 0x40 | ((multiBytes - 1) << 2) | (singleBytes - 1)});
}

// The first call updates multi_, so the pel is already encoded at the new size.
StreamBuilder& StreamBuilder::domain(int multiBytes, int singleBytes, int64_t pelX, int64_t pelY) {
    domain(multiBytes, singleBytes);
    return raw(multiValue(pelX, pelY, multi_));
}

StreamBuilder& StreamBuilder::setColor(uint32_t red, uint32_t green, uint32_t blue) {
    op(OP_SET_COLOR);
    return raw(colorOperand(red, green, blue, multi_));
}

// 0x7F sets all six data bits, so every component is at its maximum whatever multi_ is.
StreamBuilder& StreamBuilder::setColorWhite() {
    op(OP_SET_COLOR);
    for (int k = 0; k < multi_; ++k) raw({0x7F});
    return *this;
}

StreamBuilder& StreamBuilder::text(int pathCode, int64_t charWidth, int64_t charHeight) {
    raw({OP_TEXT, 0x40 | ((pathCode & 3) << 2), 0x40});
    return raw(multiValue(charWidth, charHeight, multi_));
}

StreamBuilder& StreamBuilder::textRun(const std::string& s) {
    op(OP_TEXT_START);
    for (unsigned char c : s) bytes_.push_back(c);
    return op(OP_TEXT_END);
}

}  // namespace naptest
