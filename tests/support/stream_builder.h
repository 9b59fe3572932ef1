// Builds NAPLPS byte streams for tests: opcodes, multi-value and single-value
// operands, colour operands and text runs, encoded the way the decoder reads them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Common/NAPOpcodes.h"

namespace naptest {

using Bytes = std::vector<unsigned char>;

// Multi-value operand of n bytes (1..8) for (x, y), two's complement in 3n bits.
Bytes multiValue(int64_t x, int64_t y, int n = 3);
// Single-value operand of m bytes (1..4).
Bytes singleValue(uint32_t v, int m = 1);
// SET COLOR operand of m bytes for 2m-bit components (before scaling).
Bytes colorOperand(uint32_t red, uint32_t green, uint32_t blue, int m = 3);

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
    StreamBuilder& setColor(uint32_t red, uint32_t green, uint32_t blue); // 2m-bit components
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

}  // namespace naptest
