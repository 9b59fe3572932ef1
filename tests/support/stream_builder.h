// Builds NAPLPS byte streams for the tests and the benchmarks: opcodes,
// multi-value and single-value operands, colour operands and text runs,
// encoded the way the decoder reads them. Header-only, so that the
// benchmarks use it without the test support library.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/NAPOpcodes.h"

namespace naptest {

using Bytes = std::vector<unsigned char>;

// Multi-value operand of n bytes (1..8) for (x, y), two's complement in 3n bits.
inline Bytes multiValue(int64_t x, int64_t y, int n = 3);
// Single-value operand of m bytes (1..4).
inline Bytes singleValue(uint32_t v, int m = 1);
// SET COLOR operand of m bytes for 2m-bit components (before scaling).
inline Bytes colorOperand(uint32_t red, uint32_t green, uint32_t blue, int m = 3);

class StreamBuilder {
public:
    StreamBuilder& raw(std::initializer_list<int> bytes);
    StreamBuilder& raw(const Bytes& bytes);
    StreamBuilder& op(int opcode) { return raw({opcode}); }
    // Opcode followed by multi-value operands of the builder's current size.
    StreamBuilder& cmd(int opcode, std::initializer_list<std::pair<int64_t, int64_t>> points);
    // DOMAIN with the header for these sizes, and a logical pel when pelX is given.
    StreamBuilder& domain(int multiBytes, int singleBytes);
    StreamBuilder& domain(int multiBytes, int singleBytes, int64_t pelX, int64_t pelY = 0);
    StreamBuilder& pointSetAbs(int64_t x, int64_t y) { return cmd(OP_POINT_SET_ABS, {{x, y}}); }
    StreamBuilder& setColor(uint32_t red, uint32_t green, uint32_t blue);  // 2m-bit components
    StreamBuilder& setColorWhite();
    // TEXT with path code and character size (width, height).
    StreamBuilder& text(int pathCode, int64_t charWidth, int64_t charHeight);
    // A text run: OP_TEXT_START, the bytes, OP_TEXT_END.
    StreamBuilder& textRun(const std::string& s);
    int multiBytes() const { return multi_; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int multi_ = 3;
    int single_ = 1;
};

// ---- Definitions ----

inline Bytes multiValue(int64_t x, int64_t y, int n) {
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

inline Bytes singleValue(uint32_t v, int m) {
    Bytes out;
    for (int k = 0; k < m; ++k) {
        const int shift = 6 * (m - 1 - k);
        out.push_back(static_cast<unsigned char>(0x40 | ((v >> shift) & 0x3F)));
    }
    return out;
}

inline Bytes colorOperand(uint32_t red, uint32_t green, uint32_t blue, int m) {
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

inline StreamBuilder& StreamBuilder::raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<unsigned char>(b));
    return *this;
}

inline StreamBuilder& StreamBuilder::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

inline StreamBuilder& StreamBuilder::cmd(int opcode, std::initializer_list<std::pair<int64_t, int64_t>> points) {
    op(opcode);
    for (const auto& [x, y] : points) raw(multiValue(x, y, multi_));
    return *this;
}

inline StreamBuilder& StreamBuilder::domain(int multiBytes, int singleBytes) {
    multi_ = multiBytes;
    single_ = singleBytes;
    return raw({OP_DOMAIN, 0x40 | ((multiBytes - 1) << 2) | (singleBytes - 1)});
}

inline StreamBuilder& StreamBuilder::domain(int multiBytes, int singleBytes, int64_t pelX, int64_t pelY) {
    domain(multiBytes, singleBytes);
    return raw(multiValue(pelX, pelY, multi_));
}

inline StreamBuilder& StreamBuilder::setColor(uint32_t red, uint32_t green, uint32_t blue) {
    op(OP_SET_COLOR);
    return raw(colorOperand(red, green, blue, multi_));
}

inline StreamBuilder& StreamBuilder::setColorWhite() {
    op(OP_SET_COLOR);
    for (int k = 0; k < multi_; ++k) raw({0x7F});
    return *this;
}

inline StreamBuilder& StreamBuilder::text(int pathCode, int64_t charWidth, int64_t charHeight) {
    raw({OP_TEXT, 0x40 | ((pathCode & 3) << 2), 0x40});
    return raw(multiValue(charWidth, charHeight, multi_));
}

inline StreamBuilder& StreamBuilder::textRun(const std::string& s) {
    op(OP_TEXT_START);
    for (unsigned char c : s) bytes_.push_back(c);
    return op(OP_TEXT_END);
}

}  // namespace naptest

namespace naptest {

// A long timeline for the animated writers: a grid of filled rectangles over
// the whole visible screen in the 16 colours, drawn in `stages` stages a
// tenth of a second apart, while four entries blink at different rates, so
// that the terminal's timeline samples hundreds of blink phases of the whole
// screen (the longest cycle it samples, 60 s).
inline Bytes blinkingGridStream(int stages = 6) {
    StreamBuilder b;
    auto address = [](int a) { return 0x40 | (a << 2); };
    struct Blink {
        int from, to, on, off;
    };
    for (const Blink& k : {Blink{1, 9, 3, 4}, Blink{2, 10, 5, 2}, Blink{3, 11, 7, 6}, Blink{4, 12, 2, 9}})
        b.raw({OP_SELECT_COLOR, address(k.from), 0x3F, address(k.to), 0x40 | k.on, 0x40 | k.off, 0x40});
    constexpr int kColumns = 16, kRows = 12, kSide = 16;  // of 256 units across, 200 up
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            b.raw({OP_SELECT_COLOR, address((row * 5 + column * 3) % 16)});
            b.cmd(OP_SET_RECT_FILLED, {{column * kSide, row * kSide + 4}, {kSide, kSide}});
        }
        if ((row + 1) % (kRows / stages) == 0 && row + 1 < kRows) b.raw({0x3D, 0x5C, 0x41});  // WAIT a tenth
    }
    return b.bytes();
}

}  // namespace naptest
