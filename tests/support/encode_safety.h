// A reading of an encoded stream for the constructs the period terminal was
// seen to treat otherwise than the standard (reference/TERMINAL-NOTES.md):
// a command left open at the end, SS2 or SS3 right after a PDI operand,
// REPEAT after a control, SET COLOR at a multi-value length other than 3 or
// with a colour value in mode 0, and a move from the drawing point that
// INCREMENTAL POINT left. It reads the forms the encoder writes (7-bit with
// SO/SI, 8-bit with PDIs in GR) from the decoder's start state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace encodetest {

// Empty when the stream has none of them, else what it has.
inline std::string unsafeConstruct(const std::vector<std::uint8_t>& s, bool eightBit) {
    int gl = 1;  // the preamble leaves G1 (PDI) in GL
    int op = -1;
    std::size_t operands = 0;
    std::uint8_t first = 0;
    int multi = 3;
    bool mode0 = false, afterIncremental = false, lastGraphic = false, lastPdi = false;
    std::string bad;
    auto close = [&]() {
        if (op == 0x3C && operands > 0) {
            if (multi != 3) bad = "SET COLOR at a multi-value length of " + std::to_string(multi);
            else if (operands % 3 != 0) bad = "SET COLOR with a short colour";
            else if (mode0) bad = "a colour value in mode 0";
        }
        if (op == 0x3E) mode0 = operands == 0;
        if (op == 0x21 && operands > 0) multi = ((first >> 2) & 7) + 1;
        if (op == 0x20 && operands > 0) {
            if (first & 1) multi = 3;
            if (((first >> 1) & 3) != 0) mode0 = ((first >> 1) & 3) == 1;
        }
        op = -1;
    };
    auto pdi = [&](std::uint8_t c) {
        if (c < 0x40) {
            close();
            op = c;
            operands = 0;
            static constexpr std::uint8_t fromPoint[] = {0x25, 0x27, 0x28, 0x29, 0x2C, 0x2D,
                                                         0x30, 0x31, 0x34, 0x35, 0x3A, 0x3B};
            static constexpr std::uint8_t setsPoint[] = {0x22, 0x24, 0x26, 0x2A, 0x2B, 0x2E,
                                                         0x2F, 0x32, 0x33, 0x36, 0x37, 0x38};
            for (std::uint8_t f : fromPoint)
                if (c == f && afterIncremental) bad = "a move from where INCREMENTAL POINT left the drawing point";
            for (std::uint8_t f : setsPoint)
                if (c == f) afterIncremental = false;
            if (c == 0x39) afterIncremental = true;
        } else {
            if (operands == 0) first = c & 0x3F;
            ++operands;
        }
        lastPdi = true;
        lastGraphic = false;
    };
    auto c1 = [&](std::uint8_t c, std::size_t& i) {
        close();
        if (c == 0x86) {
            if (!lastGraphic) bad = "REPEAT after a control";
            ++i;  // its count
        }
        if (c == 0x80 || c == 0x81 || c == 0x82 || c == 0x83 || c == 0x84) ++i;  // a definition's name
        lastGraphic = lastPdi = false;
    };
    for (std::size_t i = 0; i < s.size() && bad.empty(); ++i) {
        const std::uint8_t b = s[i];
        if (eightBit && b >= 0xA0) {
            pdi(b & 0x7F);
        } else if (eightBit && b >= 0x80) {
            c1(b, i);
        } else if (b == 0x1B) {
            if (i + 1 < s.size() && s[i + 1] >= 0x40 && s[i + 1] <= 0x5F) {
                ++i;
                c1(static_cast<std::uint8_t>(s[i] + 0x40), i);
            } else {
                close();  // a designation: intermediates, then its final
                while (i + 1 < s.size() && s[i + 1] >= 0x20 && s[i + 1] <= 0x2F) ++i;
                ++i;
                lastGraphic = lastPdi = false;
            }
        } else if (b < 0x20) {
            if (b == 0x19 || b == 0x1D) {
                if (lastPdi) bad = "SS2 or SS3 right after a PDI";
                close();
                ++i;
                lastGraphic = true;
                lastPdi = false;
                afterIncremental = false;
                continue;
            }
            close();
            if (b == 0x0E) gl = 1;
            if (b == 0x0F) gl = 0;
            if (b == 0x1C) i += 2;  // APS and its row and column
            if ((b >= 0x08 && b <= 0x0D) || b == 0x1C) afterIncremental = false;
            lastGraphic = lastPdi = false;
        } else if (gl == 1) {
            pdi(b & 0x7F);
        } else {
            close();
            lastGraphic = true;
            lastPdi = false;
            afterIncremental = false;
        }
    }
    if (bad.empty() && lastPdi) bad = "a command left open at the end";
    if (bad.empty()) close();
    return bad;
}

}  // namespace encodetest
