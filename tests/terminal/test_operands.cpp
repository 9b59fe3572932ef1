// The operand reader alone: data bytes to values, at DOMAIN's lengths, in 2-D
// and 3-D, cut short and long; and the PDI table's shape against the opcodes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "operands.h"
#include "pdi_commands.h"
#include "terminal_support.h"

namespace {

using napterm::Rgb6;
using napterm::operands::Cursor;
using napterm::operands::Domain;
using termtest::hex;

struct PointCase {
    const char* bytes;
    Domain domain;
    double x, y;
};

const PointCase kPoints[] = {
    {"51", {}, 0.5, 0.25},  // cut short: zero-filled
    {"40 40 40", {}, 0, 0},
    {"5B 79 78", {}, 255.0 / 256, 25.0 / 32},  // the largest visible corner
    {"7F 7F 7F", {}, -1.0 / 256, -1.0 / 256},  // all ones: minus one step
    {"60 40 40", {}, -1, 0},                   // the sign bit alone
    {"1B 39 38", {}, 255.0 / 256, 25.0 / 32},  // bit 7 of the data bytes ignored
    {"58", {1, 1, false}, 0.75, 0},
    {"7F", {1, 1, false}, -0.25, -0.25},
    {"5F 7F 7F 7F 7F 7F 7F 7F",
     {8, 1, false},
     (std::ldexp(1.0, 23) - 1) / std::ldexp(1.0, 23),
     -1 / std::ldexp(1.0, 23)},    // 24 bits a coordinate
    {"50", {3, 1, true}, 0.5, 0},  // 3-D: two bits of x, y, z a byte
    {"4F 40 40", {3, 1, true}, 0, -0.5},
    {"43 43 43", {3, 1, true}, 0, 0},  // z dropped
    {"4F 7F 7F 7F 7F 7F 7F 7F",
     {8, 1, true},
     (std::ldexp(1.0, 14) - 1) / std::ldexp(1.0, 15),
     -1 / std::ldexp(1.0, 15)},
};

TEST(Operands, MultiValuePoints) {
    for (const auto& c : kPoints) {
        const auto b = hex(c.bytes);
        const auto v = napterm::operands::readPoint(b, c.domain);
        EXPECT_DOUBLE_EQ(v.x, c.x) << c.bytes;
        EXPECT_DOUBLE_EQ(v.y, c.y) << c.bytes;
    }
}

struct ColourCase {
    const char* bytes;
    int multi;
    Rgb6 rgb;
};

const ColourCase kColours[] = {
    {"49", 3, {0, 0, 48}},  // cut short: B 110000
    {"7F", 3, {48, 48, 48}},
    {"7F 7F 7F", 3, {63, 63, 63}},
    {"60 40 40", 3, {0, 32, 0}},       // G's high bit
    {"51 40 40", 3, {32, 0, 16}},      // R's high bit, B's second
    {"7F", 1, {48, 48, 48}},           // two bits a primary, zero-filled to six
    {"7F 7F 7F 7F", 4, {63, 63, 63}},  // eight bits cut to six
    {"40 40 40 41", 4, {0, 0, 0}},     // ... dropping the lowest
    {"40 40 41 40", 4, {0, 0, 1}},
};

TEST(Operands, MultiValueColours) {
    for (const auto& c : kColours) {
        const auto b = hex(c.bytes);
        EXPECT_EQ(napterm::operands::readColour(b, Domain{c.multi, 1, false}), c.rgb) << c.bytes;
        // 3-D does not change a colour's layout.
        EXPECT_EQ(napterm::operands::readColour(b, Domain{c.multi, 1, true}), c.rgb) << c.bytes;
    }
}

struct SingleCase {
    const char* bytes;
    int single;
    std::uint32_t value;
    std::uint8_t address;
};

const SingleCase kSingles[] = {
    {"5C", 1, 0x1C, 7},
    {"43", 1, 3, 0},  // the low two bits are not part of the address
    {"5F 70", 2, 0x7F0, 7},
    {"70", 2, 0xC00, 12},  // cut short
    {"7F 7F 7F 7F", 4, 0xFFFFFF, 15},
    {"", 1, 0, 0},
};

TEST(Operands, SingleValuesAndAddresses) {
    for (const auto& c : kSingles) {
        const auto b = hex(c.bytes);
        const Domain d{3, c.single, false};
        EXPECT_EQ(napterm::operands::readSingle(b, d), c.value) << c.bytes;
        EXPECT_EQ(napterm::operands::readAddress(b, d), c.address) << c.bytes;
    }
}

TEST(Operands, BitStrings) {
    const auto b = hex("6A 55");  // 101010 010101
    EXPECT_EQ(napterm::operands::readBits(b, 0, 4), 0b1010u);
    EXPECT_EQ(napterm::operands::readBits(b, 4, 4), 0b1001u);   // across a byte
    EXPECT_EQ(napterm::operands::readBits(b, 10, 4), 0b0100u);  // past the end: zeros
    EXPECT_EQ(napterm::operands::readBits(b, 0, 12), 0b101010010101u);
}

TEST(Operands, InterleavedColours) {
    EXPECT_EQ(napterm::operands::interleavedColour(0b111, 3), (Rgb6{63, 63, 63}));
    EXPECT_EQ(napterm::operands::interleavedColour(0b1000, 4), (Rgb6{0, 42, 0}));  // G has two bits: 10
    EXPECT_EQ(napterm::operands::interleavedColour(0b011, 3), (Rgb6{63, 0, 63}));
    EXPECT_EQ(napterm::operands::interleavedColour(0b01, 2), (Rgb6{63, 0, 0}));  // no B bit
}

TEST(Operands, CursorTakesOperandsInTurnAndMarksTheFirstShortOne) {
    const auto data = hex("51 40 40 40 51");
    Cursor r(data, Domain{});
    EXPECT_EQ(r.left(3), 2u);
    const auto a = r.point();
    EXPECT_DOUBLE_EQ(a.x, 0.5);  // 51 40 40: 010 000 000, 001 000 000
    EXPECT_DOUBLE_EQ(a.y, 0.25);
    EXPECT_EQ(r.shortItem(), -1);
    const auto b = r.point();  // 40 51, zero-filled: 000 010 000, 000 001 000
    EXPECT_DOUBLE_EQ(b.x, 16.0 / 256);
    EXPECT_DOUBLE_EQ(b.y, 8.0 / 256);
    EXPECT_EQ(r.shortItem(), 3);
    EXPECT_FALSE(r.more());
    EXPECT_EQ(r.fixed(), 0);  // nothing left: zero, and the first short one stays
    EXPECT_EQ(r.shortItem(), 3);
}

TEST(Operands, CursorTakesNewLengthsAtOnce) {
    const auto data = hex("4D 40 40 49 40");
    Cursor r(data, Domain{});
    EXPECT_EQ(r.fixed(), 0x0D);
    r.setDomain(Domain{4, 2, false});
    const auto pel = r.point();
    EXPECT_DOUBLE_EQ(pel.x, 1.0 / 256);
    EXPECT_DOUBLE_EQ(pel.y, 1.0 / 256);
    EXPECT_EQ(r.shortItem(), -1);
    EXPECT_FALSE(r.more());
}

// The table against the opcodes' own pattern: in 2C..37 the low bit says
// filled, and the upper half of each group of four starts with SET.
TEST(PdiCommands, TableFollowsTheOpcodes) {
    using napterm::pdi::Opcode;
    for (std::uint8_t code = 0x2C; code <= 0x37; ++code) {
        const auto op = napterm::pdi::opcodeOf(code);
        ASSERT_TRUE(op);
        EXPECT_EQ(napterm::pdi::filled(*op), (code & 1) != 0) << int(code);
        EXPECT_EQ(napterm::pdi::setsFirst(*op), (code & 2) != 0) << int(code);
    }
    EXPECT_FALSE(napterm::pdi::opcodeOf(0x40));
    EXPECT_FALSE(napterm::pdi::opcodeOf(0x1F));
    EXPECT_EQ(napterm::pdi::opcodeOf(0xA4), Opcode::PointSetAbs);  // from GR
    EXPECT_EQ(napterm::pdi::name(Opcode::SetRectFilled), "SET & RECT (filled)");
    EXPECT_EQ(napterm::pdi::name(Opcode::Blink), "BLINK");
}

}  // namespace
