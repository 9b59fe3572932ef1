// The decoder on constructs Prodigy pages use and the corpus does not: text
// reached through REPEAT while PDIs sit in GL, drawing commands sent with no
// operand at all (7-bit text read as PDIs), colours sent in GR. Each case is
// a crafted stream and what the period terminal drew for it (captured with
// the reference kit). Streams start after the reference preamble: PDIs in GL.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "terminal_support.h"

namespace {

using napterm::CharSet;
using napterm::OpKind;
using napterm::Picture;
using termtest::operator+;
using termtest::opsOf;
using termtest::point;

constexpr double kEps = 1e-9;

struct Case {
    const char* name;
    const char* stream;  // hex, then `text` appended as it stands
    const char* text;
    std::function<void(const Picture&)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The characters drawn, as "set:code" pairs ("P41" primary A, "S30" the
// supplementary degree sign, "M7F" a full mosaic block).
std::string drawn(const Picture& pic) {
    std::string out;
    for (const auto& op : opsOf(pic, OpKind::Char)) {
        if (op.set == CharSet::Blank) continue;
        const char set = op.set == CharSet::Primary ? 'P' : op.set == CharSet::Supplementary ? 'S' : 'M';
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += set;
        out += kHex[op.code >> 4];
        out += kHex[op.code & 15];
        out += ' ';
    }
    return out;
}

void expectPoint(const Picture& pic, const napterm::Op& op, std::uint32_t k, double x, double y) {
    const auto v = point(pic, op, k);
    EXPECT_NEAR(v.x, x, kEps) << "point " << k;
    EXPECT_NEAR(v.y, y, kEps) << "point " << k;
}

// "24 51 44 40" puts the drawing point at (0.5, 0.375); "29 48 44 40" is a
// relative line of (0.25, 0.125) from wherever the point is.
const Case kCases[] = {
    // REPEAT puts back into GL the set that was there at the last single shift,
    // G0 when there was none: the text after it is text, not PDI operands.
    {"RepeatShiftsG0In", "BE F0 86 CE", "ABC", [](const Picture& p) { EXPECT_EQ(drawn(p), "P41 P42 P43 "); }},
    {"RepeatSevenBitShiftsG0In", "1B 46 4E", "ABC", [](const Picture& p) { EXPECT_EQ(drawn(p), "P41 P42 P43 "); }},
    {"RepeatToEolShiftsG0In", "BE F0 87", "ABC", [](const Picture& p) { EXPECT_EQ(drawn(p), "P41 P42 P43 "); }},
    {"RepeatAfterShiftOut", "0F 58 0E 86 C2", "ABC",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "P58 P58 P58 P41 P42 P43 "); }},
    // From a locking shift of G3 or G2 into GL, too: "ABC" is primary after it.
    {"RepeatAfterMosaicsInGl", "1B 6F 7F 86 C2", "ABC",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "M7F M7F M7F P41 P42 P43 "); }},
    {"RepeatAfterSupplementaryInGl", "1B 6E 30 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 S30 S30 P30 P41 P30 "); }},
    // A single shift while PDIs were in GL: they come back (0A0 is a command).
    {"RepeatAfterSingleShiftFromPdis", "19 30 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 S30 S30 "); }},
    {"RepeatOfTextAfterSingleShiftFromPdis", "19 30 0F 58 0E 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 P58 P58 P58 "); }},
    {"SingleShiftCutByAControlStillCounts", "19 0D 86 C2", "0A0", [](const Picture& p) { EXPECT_EQ(drawn(p), ""); }},
    // ... while G0 was in GL: G0 comes back though SO came after it.
    {"RepeatAfterSingleShiftFromText", "0F 19 30 0E 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 S30 S30 P30 P41 P30 "); }},
    // ... while G3 (mosaics) was in GL: mosaics (0 a cell, A blank) come back.
    {"RepeatAfterSingleShiftFromMosaics", "1B 6F 19 30 0F 0E 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 S30 S30 M30 M30 "); }},
    // A macro called by SS3 is a single shift as well; NSR forgets the shift.
    {"RepeatAfterShiftedMacroCall", "1B 2F 7A 1D 24 0F 41 1B 46 43", "BC",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "P41 P41 P41 P41 "); }},
    {"NsrForgetsTheSingleShift", "19 30 1F 0E 86 C2", "0A0",
     [](const Picture& p) { EXPECT_EQ(drawn(p), "S30 S30 S30 P30 P41 P30 "); }},
    // A count of zero, or a bad count byte, shifts nothing.
    {"RepeatZeroKeepsGl", "0F 58 0E 86 C0", "0A0", [](const Picture& p) { EXPECT_EQ(drawn(p), "P58 "); }},
    {"RepeatBadCountKeepsGl", "BE F0 86 A0 BE F0", "ABC", [](const Picture& p) { EXPECT_EQ(drawn(p), ""); }},

    // Wholly missing operands are zero-filled, the set point too.
    {"LineWithoutOperandRunsToTheOrigin", "24 51 44 40 28 0F", "",
     [](const Picture& p) {
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 1u);
         ASSERT_EQ(lines[0].count, 2u);
         expectPoint(p, lines[0], 0, 0.5, 0.375);
         expectPoint(p, lines[0], 1, 0, 0);
     }},
    {"RelativeLineWithoutOperandIsADot", "24 51 44 40 29 0F", "",
     [](const Picture& p) {
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 1u);
         ASSERT_EQ(lines[0].count, 2u);
         expectPoint(p, lines[0], 0, 0.5, 0.375);
         expectPoint(p, lines[0], 1, 0.5, 0.375);
     }},
    {"SetLineWithoutOperandSetsTheOrigin", "24 51 44 40 2B 29 48 44 40 0F", "",
     [](const Picture& p) {
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 2u);
         expectPoint(p, lines[0], 0, 0, 0);  // the dot
         expectPoint(p, lines[0], 1, 0, 0);
         expectPoint(p, lines[1], 0, 0, 0);  // the next line starts there
         expectPoint(p, lines[1], 1, 0.25, 0.125);
     }},
    {"SetRectWithoutOperandSetsTheOrigin", "24 51 44 40 32 29 48 44 40 0F", "",
     [](const Picture& p) {
         const auto rects = opsOf(p, OpKind::Rect);
         ASSERT_EQ(rects.size(), 1u);
         expectPoint(p, rects[0], 0, 0, 0);
         expectPoint(p, rects[0], 1, 0, 0);
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 1u);
         expectPoint(p, lines[0], 0, 0, 0);
     }},
    // At the end of the stream the terminal still waits for the operand.
    {"LineWithoutOperandAtTheEndWaits", "24 51 44 40 28", "",
     [](const Picture& p) { EXPECT_TRUE(opsOf(p, OpKind::Line).empty()); }},
};

class CodeSets : public ::testing::TestWithParam<Case> {};

TEST_P(CodeSets, DrawsWhatTheTerminalDrew) {
    const Case& c = GetParam();
    const Picture pic = napterm::decode(termtest::hex(c.stream) + c.text);
    c.check(pic);
}

INSTANTIATE_TEST_SUITE_P(TerminalCodeSets, CodeSets, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
