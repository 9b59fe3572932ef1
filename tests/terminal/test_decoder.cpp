// The decoder against crafted streams: each case a construct of NAPLPS and the
// display-list entries it must produce. Streams start in the state the
// reference terminal had after its preamble (PDIs in GL, colour mode 1, map
// and text at their defaults, the screen cleared).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

#include "napterm/describe.h"
#include "terminal_support.h"

namespace {

using napterm::CharSet;
using napterm::ColourMode;
using napterm::FillPattern;
using napterm::OpKind;
using napterm::Picture;
using termtest::opsOf;
using termtest::point;

// The finest step checked is 1/2048, so a single wrong bit stands far above this; the slack is for
// values such as 1/40 that a double cannot hold exactly.
constexpr double kEps = 1e-9;

struct Case {
    const char* name;
    const char* stream;
    // Returns void because the ASSERT macros leave the enclosing function with a bare return; in a
    // check they guard the indexing that follows.
    std::function<void(const Picture&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// `k` counts from the entry's first point. A k past the entry's own count reads a later entry's
// point without complaint, so check the count first where it matters.
void expectPoint(const Picture& pic, const napterm::Op& op, std::uint32_t k, double x, double y) {
    const auto v = point(pic, op, k);
    EXPECT_NEAR(v.x, x, kEps) << "point " << k;
    EXPECT_NEAR(v.y, y, kEps) << "point " << k;
}

// Blank cells are left out, so a test sees them as a gap between the origins of their neighbours.
std::vector<napterm::Op> chars(const Picture& pic) {
    std::vector<napterm::Op> out;
    for (const auto& op : opsOf(pic, OpKind::Char))
        if (op.set != CharSet::Blank) out.push_back(op);
    return out;
}

// An operand byte carries six data bits, three of x then three of y, high bits first and the sign
// leading: 51 is 010 001, or (0.5, 0.25). Three bytes, the starting length, reach 1/256. Many
// streams end in 27 with no operand, a relative point of zero length that shows where the drawing
// point was left.
const Case kCases[] = {
    {"ShortOperandIsZeroFilled", "24 51 27",
     [](const Picture& p) {
         // One byte of three arrives before the next command; the missing low bits read as zero
         // and 51 alone gives (0.5, 0.25).
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.5, 0.25);
     }},
    {"MissingOperandIsTheOrigin", "24 51 26",
     [](const Picture& p) {
         // An absolute point with no operand lands on (0, 0), not on the drawing point that 24 51
         // has just set.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.0, 0.0);
     }},
    {"PointSetThenRelativePoint", "24 51 27 40 40 49",
     [](const Picture& p) {
         // The last byte, 49, is 001 001: one step of 1/256 in each direction, added to the
         // drawing point.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.5 + 1.0 / 256, 0.25 + 1.0 / 256);
     }},
    {"NegativeCoordinate", "26 78 78 78",
     [](const Picture& p) {
         // 78 is 111 000, so x is nine one-bits, which is -1 in two's complement. The display list
         // keeps the point though it lies off the screen.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, -1.0 / 256, 0.0);
     }},
    {"DomainSetsLengthsAndPel", "21 4D 40 40 49 40 26 40 40 40 41",
     [](const Picture& p) {
         // 4D sets operands of four bytes, which add three bits a coordinate: the closing 41 is
         // the lowest bit of y, now 1/2048. The pel comes from the same command, 49 in its third
         // byte giving 1/256 each way.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.0, 1.0 / 2048);
         EXPECT_NEAR(pts[0].style.pel.x, 1.0 / 256, kEps);
         EXPECT_NEAR(pts[0].style.pel.y, 1.0 / 256, kEps);
     }},
    {"SelectColorModes", "3E 60 26 3E 54 48 26 3E 26",
     [](const Picture& p) {
         // The number of operands picks the mode: one is a map address, two add a background, none
         // goes back to direct colour. The address is the top four of the six bits, so 60 is 1000
         // = 8, 54 is 0101 = 5 and 48 is 0010 = 2.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 3u);
         EXPECT_EQ(pts[0].style.mode, ColourMode::Map);
         EXPECT_EQ(pts[0].style.color, 8);
         EXPECT_EQ(pts[1].style.mode, ColourMode::MapWithBackground);
         EXPECT_EQ(pts[1].style.color, 5);
         EXPECT_EQ(pts[1].style.background, 2);
         EXPECT_EQ(pts[2].style.mode, ColourMode::Direct);
     }},
    {"SetColorRepeatsInBitReversedOrder", "3E 40 3C 40 40 40 7F 7F 7F 52 52 52",
     [](const Picture& p) {
         // Counted from the end, so earlier entries do not matter. Further colours go to the
         // addresses of a counter with its four bits reversed: 0000, then 0001 as 1000 = 8, then
         // 0010 as 0100 = 4. The bits of a colour run green, red, blue, so three bytes of 52 (010
         // 010) are full red.
         const auto sets = opsOf(p, OpKind::SetColor);
         ASSERT_GE(sets.size(), 3u);
         const auto& a = sets[sets.size() - 3];
         const auto& b = sets[sets.size() - 2];
         const auto& c = sets[sets.size() - 1];
         EXPECT_EQ(a.index, 0);
         EXPECT_EQ(b.index, 8);
         EXPECT_EQ(b.rgb, (napterm::Rgb6{63, 63, 63}));
         EXPECT_EQ(c.index, 4);
         EXPECT_EQ(c.rgb, (napterm::Rgb6{63, 0, 0}));
     }},
    {"SetColorPrimariesTakeSixBits", "21 40 3E 54 3C 56",
     [](const Picture& p) {
         // One-byte operand: R = 11, G = 01 zero-filled to six bits.
         const auto sets = opsOf(p, OpKind::SetColor);
         // 21 40 cuts the operand to one byte. The two bits are filled with zeros, not scaled up
         // to 63: 11 becomes 110000 = 48 and 01 becomes 010000 = 16.
         ASSERT_FALSE(sets.empty());
         EXPECT_EQ(sets.back().rgb, (napterm::Rgb6{48, 16, 0}));
     }},
    {"ModeZeroAllocatesThenReuses", "3E 3C 52 52 52 26 3C 52 52 52 26",
     [](const Picture& p) {
         // The second request for the same red finds address 1 again and adds no entry. The single
         // SetColor also shows that the starting map is not listed as entries.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 2u);
         EXPECT_EQ(pts[0].style.color, 1);
         EXPECT_EQ(pts[1].style.color, 1);
         EXPECT_EQ(opsOf(p, OpKind::SetColor).size(), 1u);
     }},
    {"ResetClearsToBlack", "3E 64 20 7F 4F 26",
     [](const Picture& p) {
         // The screen clear of the starting state comes first, hence at least two. Address 9 is
         // selected before the RESET, so the 7 below proves that the selection was undone.
         const auto clears = opsOf(p, OpKind::Clear);
         ASSERT_GE(clears.size(), 2u);
         EXPECT_EQ(clears.back().style.color, 0);
         EXPECT_EQ(opsOf(p, OpKind::Point).back().style.color, 7);  // white again
     }},
    {"ResetClearsToTheDrawingColour", "3E 64 20 50 40",
     [](const Picture& p) { EXPECT_EQ(opsOf(p, OpKind::Clear).back().style.color, 9); }},
    {"WaitNeedsItsFixedByte", "3D 5D 4A 3D 5C 4A 45",
     [](const Picture& p) {
         // The WAIT followed by 5D yields nothing; after 5C the two operands add up, 4A for 10
         // tenths and 45 for 5.
         const auto waits = opsOf(p, OpKind::Wait);
         ASSERT_EQ(waits.size(), 1u);
         EXPECT_EQ(waits[0].tenths, 15u);
     }},
    {"IncrementalPointPackingZeroIsNull", "39 40 7F 7F 7F 24",
     [](const Picture& p) { EXPECT_TRUE(opsOf(p, OpKind::Raster).empty()); }},
    {"IncrementalPointRowsInTheField",
     // Pel 1/8, field 1/4 x 1/4 at the origin, 1 bit a pel: 1010 0110.
     "21 48 40 64 40 38 40 40 40 49 40 40 24 39 41 69 58 24",
     [](const Picture& p) {
         // A field of 1/4 holds two pels of 1/8 a row and two rows, so the first four bits, 1010,
         // fill it and the rest are not stored.
         const auto rows = opsOf(p, OpKind::Raster);
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0].count, 2u);
         EXPECT_NEAR(rows[1].origin.y, 1.0 / 8, kEps);
         ASSERT_EQ(p.cells.size(), 4u);
         EXPECT_EQ(p.cells[0], 8);  // 1 bit left-justified into the address
         EXPECT_EQ(p.cells[1], 0);
     }},
    {"CircleFromTheDiameter", "2F 52 40 40 40 60 40 27",
     [](const Picture& p) {
         // Two points mean a circle: the start and the far end of its diameter, here 1/8 to the
         // right of (0.5, 0.5).
         const auto arcs = opsOf(p, OpKind::Arc);
         ASSERT_EQ(arcs.size(), 1u);
         EXPECT_TRUE(arcs[0].filled);
         ASSERT_EQ(arcs[0].count, 2u);
         expectPoint(p, arcs[0], 1, 0.625, 0.5);
         expectPoint(p, opsOf(p, OpKind::Point)[0], 0, 0.5, 0.5);  // the point stays at the start
     }},
    {"SetRectRepeatsInPairs", "32 40 40 40 49 40 40 52 40 40 49 40 40 27",
     [](const Picture& p) {
         // Operands pair up as a corner and a size. After the second pair the drawing point has
         // moved by the width alone, 0.5 + 0.25, and y stays.
         const auto rects = opsOf(p, OpKind::Rect);
         ASSERT_EQ(rects.size(), 2u);
         expectPoint(p, rects[1], 0, 0.5, 0.5);
         expectPoint(p, opsOf(p, OpKind::Point)[0], 0, 0.75, 0.5);
     }},
    {"RectRepeatsAsBars", "24 40 52 40 31 41 60 40 40 64 40 27",
     [](const Picture& p) {
         // Each size starts where the last bar ended along x, on the same base line: 1/16 + 1/8 =
         // 3/16, then 3/16 + 1/8 = 5/16. The heights, 1/4 and 1/8, do not move the point.
         const auto rects = opsOf(p, OpKind::Rect);
         ASSERT_EQ(rects.size(), 2u);
         expectPoint(p, rects[1], 0, 3.0 / 16, 1.0 / 16);
         expectPoint(p, opsOf(p, OpKind::Point)[0], 0, 5.0 / 16, 1.0 / 16);
     }},
    {"SetLineRelativeInPairs", "2B 42 60 40 48 40 40 52 40 40 40 60 40",
     [](const Picture& p) {
         // The first operand of each pair is an absolute start and the second a displacement: 1/8
         // + 1/4 = 0.375, then 0.5 + 1/8 = 0.625.
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 2u);
         expectPoint(p, lines[0], 1, 0.375, 0.5);
         expectPoint(p, lines[1], 0, 0.5, 0.5);
         expectPoint(p, lines[1], 1, 0.625, 0.5);
     }},
    {"UnpairedSetLineOperandGoesToTheOrigin", "2A 42 60 40 48 40 40 41 60 40 24",
     [](const Picture& p) {
         // The third operand opens a second line whose end never comes; the end is filled with
         // zeros, and as an absolute point that is the origin.
         const auto lines = opsOf(p, OpKind::Line);
         ASSERT_EQ(lines.size(), 2u);
         expectPoint(p, lines[1], 1, 0.0, 0.0);
     }},
    {"PolygonClosesAndReturns", "37 49 40 40 50 40 40 79 40 40 27",
     [](const Picture& p) {
         // The vertices are relative, (0.25, 0.25), (0.75, 0.25), (0.5, 0.5), where 79 is 111 001
         // or (-1/4, 1/4). The closing edge adds no fourth point. The 27 also completes the
         // polygon, which stays undrawn without a byte after it.
         const auto polys = opsOf(p, OpKind::Polygon);
         ASSERT_EQ(polys.size(), 1u);
         EXPECT_EQ(polys[0].count, 3u);
         expectPoint(p, polys[0], 2, 0.5, 0.5);
         expectPoint(p, opsOf(p, OpKind::Point)[0], 0, 0.25, 0.25);
     }},
    {"PolygonPendingAtTheEndIsNotDrawn", "37 49 40 40 50 40 40 79 40 40",
     [](const Picture& p) { EXPECT_TRUE(opsOf(p, OpKind::Polygon).empty()); }},
    {"MacroRunsAtTheCallOnly", "1B 40 21 0E 26 52 40 40 1B 45 1B 2F 7A 1D 21",
     [](const Picture& p) {
         // The body between 1B 40 21 and 1B 45 is stored without being run; 1D 21 calls it, which
         // gives the single point.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.5, 0.5);
     }},
    {"DefpMacroRunsWhileDefinedAndAtTheCall", "1B 41 21 0E 26 52 40 40 1B 45 1B 2F 7A 1D 21",
     [](const Picture& p) { EXPECT_EQ(opsOf(p, OpKind::Point).size(), 2u); }},
    {"MacroContinuesAPendingPdi", "1B 40 22 50 40 40 1B 45 1B 2F 7A 26 1D 22 24",
     [](const Picture& p) {
         // The macro holds nothing but operand bytes, and the 26 before the call is still waiting
         // for them, so a call must not end a pending command.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.5, 0.0);
     }},
    {"RepeatDrawsTheLastCharacter", "0F 41 1B 46 44",
     [](const Picture& p) {
         // The count 44 means four more, so five with the original, and the last stands four cells
         // of 1/40 along.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 5u);
         EXPECT_NEAR(cs[4].origin.x, 4.0 / 40, kEps);
     }},
    {"RepeatWithABadCountSwallowsIt", "0F 51 1B 46 33", [](const Picture& p) { EXPECT_EQ(chars(p).size(), 1u); }},
    {"AccentSharesTheFieldOfItsLetter", "0F 19 42 65 66",
     [](const Picture& p) {
         // The accent, reached by the single shift 19, does not advance the cursor; the letter
         // lands on the same origin and the next one a cell further.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 3u);
         EXPECT_EQ(cs[0].set, CharSet::Supplementary);
         EXPECT_NEAR(cs[0].origin.x, cs[1].origin.x, kEps);
         EXPECT_NEAR(cs[2].origin.x, cs[1].origin.x + 1.0 / 40, kEps);
     }},
    {"NsrPositionsTheCursorFromTheTop", "1F 40 40 0F 41",
     [](const Picture& p) {
         // Row 0 has its origin at 95/128; with rows 5/128 high the text area ends at 100/128.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 1u);
         EXPECT_NEAR(cs[0].origin.x, 0, kEps);
         EXPECT_NEAR(cs[0].origin.y, 95.0 / 128, kEps);
     }},
    {"ApsCountsFromTheBottom", "0F 1C 25 2A 41",
     [](const Picture& p) {
         // The bytes carry row 5 and column 10, and rows count upwards here: y is 5 * 5/128 and x
         // is 10/40.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 1u);
         EXPECT_NEAR(cs[0].origin.x, 0.25, kEps);
         EXPECT_NEAR(cs[0].origin.y, 25.0 / 128, kEps);
     }},
    {"FortyFirstCharacterWraps",
     "1F 40 40 0F 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 "
     "58 58 58 58 58 58 58 58",
     [](const Picture& p) {
         // The line holds cells 0 to 39; the next character goes to column 0, one row of 5/128
         // lower.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 41u);
         EXPECT_NEAR(cs[39].origin.x, 39.0 / 40, kEps);
         EXPECT_NEAR(cs[40].origin.x, 0, kEps);
         EXPECT_NEAR(cs[40].origin.y, 95.0 / 128 - 5.0 / 128, kEps);
     }},
    {"CrLfAfterAnAutomaticWrapIsSwallowed",
     "1F 40 40 0F 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 "
     "58 58 58 58 58 58 58 0D 0A 59",
     [](const Picture& p) {
         // The full line has already moved the cursor down, so the CR LF after it must not do so
         // again: the 41st character is one row below, not two.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 41u);
         EXPECT_NEAR(cs[40].origin.y, 95.0 / 128 - 5.0 / 128, kEps);
     }},
    {"ProportionalAdvancesByWidthClass",
     // 12/256 field (30 px): 'i' advances 4/256, 'H' 9/256, SPACE the field.
     "22 70 40 40 49 62 24 40 40 40 0F 69 48 20 41",
     [](const Picture& p) {
         // SPACE leaves no entry in `cs`, so the second gap spans the H and the space together, 9
         // + 12 = 21 units.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 3u);
         EXPECT_NEAR(cs[1].origin.x - cs[0].origin.x, 4.0 / 256, kEps);
         EXPECT_NEAR(cs[2].origin.x - cs[1].origin.x, 9.0 / 256 + 12.0 / 256, kEps);
     }},
    {"ProportionalSpaceStepsByTheTruncatedFieldWidth",
     // A 7.625/256 field: '|' advances 3/256 and SPACE 7/256, not the field's width.
     "21 4D 40 40 40 40 22 70 40 40 41 7A 6E 24 40 40 40 40 0F 7C 20 7C",
     [](const Picture& p) {
         // 3 + 7 = 10 units from bar to bar; stepping by the untruncated field would give 10.625.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 2u);
         EXPECT_NEAR(cs[1].origin.x - cs[0].origin.x, 10.0 / 256, kEps);
     }},
    {"NarrowProportionalFieldStepsByItsWidthInHalfUnits",
     // A 4.75/256 field takes the row of 9/512: 'i' 3/512, 'm' 9/512.
     "21 4D 40 40 40 40 22 70 40 40 40 66 75 24 40 40 40 40 0F 69 6D 48",
     [](const Picture& p) {
         // 4.75/256 is 9.5/512, cut down to the row for 9.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 3u);
         EXPECT_NEAR(cs[1].origin.x - cs[0].origin.x, 3.0 / 512, kEps);
         EXPECT_NEAR(cs[2].origin.x - cs[1].origin.x, 9.0 / 512, kEps);
     }},
    {"ProportionalTextUpAColumnStepsByWidthClass",
     // Path up, rotated 90 degrees, a 6/256 field: C steps 5/256, O and M 6/256.
     "21 4D 40 40 40 40 22 79 40 40 40 76 40 24 40 76 52 40 0F 43 4F 4D 49",
     [](const Picture& p) {
         // The path runs upwards, so the width classes step y while x must not move.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 4u);
         EXPECT_NEAR(cs[1].origin.y - cs[0].origin.y, 5.0 / 256, kEps);
         EXPECT_NEAR(cs[2].origin.y - cs[1].origin.y, 6.0 / 256, kEps);
         EXPECT_NEAR(cs[3].origin.y - cs[2].origin.y, 6.0 / 256, kEps);
         EXPECT_NEAR(cs[3].origin.x, cs[0].origin.x, kEps);
     }},
    {"TinyProportionalFieldsStepByTheirRowInFinerUnits",
     // 2.5/256 wide: row 10 in 1/1024 (l 4, m 10); 1.5/256: row 6 in 1/1024 (l 2, m 6).
     "21 4D 40 40 40 40 22 70 40 40 40 54 60 24 40 40 40 40 0F 6C 6D 48 0E 22 70 40 40 40 4C 60 0F 6C 6D 48",
     [](const Picture& p) {
         // The second TEXT command falls between cs[2] and cs[3], so that gap is not checked; each
         // half is measured within its own field size.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 6u);
         EXPECT_NEAR(cs[1].origin.x - cs[0].origin.x, 4.0 / 1024, kEps);
         EXPECT_NEAR(cs[2].origin.x - cs[1].origin.x, 10.0 / 1024, kEps);
         EXPECT_NEAR(cs[4].origin.x - cs[3].origin.x, 2.0 / 1024, kEps);
         EXPECT_NEAR(cs[5].origin.x - cs[4].origin.x, 6.0 / 1024, kEps);
     }},
    {"FullWidthProportionalGlyphKeepsItsPlaceInTheField",
     // H is drawn with its left stroke at the cursor, O and m where they stand in the field.
     "22 70 40 40 49 62 24 40 40 40 0F 48 4F 6D",
     [](const Picture& p) {
         // H steps 9 of the field's 12 units and is flagged; glyphs as wide as the field are not.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 3u);
         EXPECT_TRUE(cs[0].proportional);
         EXPECT_FALSE(cs[1].proportional);
         EXPECT_FALSE(cs[2].proportional);
     }},
    {"ProportionalLineBreaksBeforeAGlyphWhoseFieldDoesNotFit",
     // 12/256 field, active field 44/256 wide from x = 200/2048: after four H
     // (9/256 each) an 'i' would fit its advance (4/256) but not its field.
     "21 4D 40 40 40 40 22 70 40 40 49 62 40 38 42 5C 4A 44 40 6A 64 40 24 42 5D 4C 44 0F 48 48 48 48 69",
     [](const Picture& p) {
         // Four H take 36 units and the field of the 'i' needs 12 more: 48 is over 44. The line
         // starts at y = 1380/2048 and a row is 80/2048 high, hence 1300.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 5u);
         EXPECT_NEAR(cs[4].origin.x, 200.0 / 2048, kEps);
         EXPECT_NEAR(cs[4].origin.y, 1300.0 / 2048, kEps);
     }},
    {"ProportionalGlyphWhoseFieldFitsExactlyStaysOnTheLine",
     "21 4D 40 40 40 40 22 70 40 40 49 62 40 38 42 5C 4A 44 40 72 44 40 24 42 5D 4C 44 0F 48 48 48 48 69",
     [](const Picture& p) {
         // The same text in an active field 48 units wide: 36 + 12 = 48 just fits, so the limit is
         // inclusive.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 5u);
         EXPECT_NEAR(cs[4].origin.x, (200.0 + 4 * 72) / 2048, kEps);
         EXPECT_NEAR(cs[4].origin.y, 1380.0 / 2048, kEps);
     }},
    {"RepeatAfterAShiftedMacroCallLeavesThePdiSetInGl",
     // A macro called through SS3, then A REPEAT 3 B C, SI D: B and C are PDI bytes.
     "1B 2F 7A 1D 24 0F 41 1B 46 43 42 43 0F 44",
     [](const Picture& p) {
         // Four A and one D. PDIs were in GL at the single shift 1D, so REPEAT brings them back
         // and 42 43 draw no characters.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 5u);
         EXPECT_EQ(cs[3].code, 0x41);
         EXPECT_EQ(cs[4].code, 0x44);
     }},
    {"RepeatShiftsInG0", "0F 41 42 0E 1B 46 43 43 44",
     [](const Picture& p) {
         // No single shift came before, so REPEAT puts G0 into GL although 0E had selected the
         // PDIs: A, four B, then C and D as text.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 7u);
         EXPECT_EQ(cs[6].code, 0x44);
     }},
    {"RepeatWithoutAShiftedMacroCallKeepsTheText", "1B 2F 7A 0F 41 1B 46 43 42 43",
     [](const Picture& p) {
         // Designating the macro set is not a shift; without a call through 1D the B and C after
         // REPEAT stay text.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 6u);
         EXPECT_EQ(cs[5].code, 0x43);
     }},
    {"ColumnTextStaysInTheActiveField",
     // Field (1/2, 0) .. (3/4, 1/4); a CR returns to x = 1/2.
     "38 50 40 40 49 40 40 0F 41 42 0D 0A 43",
     [](const Picture& p) {
         // The carriage return goes to the left edge of the active field, not of the screen.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 3u);
         EXPECT_NEAR(cs[2].origin.x, 0.5, kEps);
     }},
    {"UnknownDesignationGivesBlankCells", "0F 41 1B 28 7E 44 45 1B 28 42 46",
     [](const Picture& p) {
         // D and E keep their cells while the set is unknown, and 1B 28 42 restores the letters
         // for F.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 2u);
         EXPECT_EQ(cs[1].code, 0x46);
         EXPECT_NEAR(cs[1].origin.x, 3.0 / 40, kEps);  // two blank cells between
     }},
    {"EscapeSequencesAreNeverPrinted", "0F 41 1B 22 46 1B 31 1B 24 2B 40 1B 25 41 42",
     [](const Picture& p) {
         // The sequences differ in length; a byte read as text would add a character or push B off
         // the second cell.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 2u);
         EXPECT_EQ(cs[1].code, 0x42);
         EXPECT_NEAR(cs[1].origin.x, 1.0 / 40, kEps);
     }},
    {"EightBitPdisInGrWithTextInGl", "0F A6 D2 C0 C0 41 85",
     [](const Picture& p) {
         // With the high bit set, A6 D2 C0 C0 is the command 26 52 40 40, while 41 without it is
         // still the letter A.
         const auto pts = opsOf(p, OpKind::Point);
         ASSERT_EQ(pts.size(), 1u);
         expectPoint(p, pts[0], 0, 0.5, 0.5);
         EXPECT_EQ(chars(p).size(), 1u);
     }},
    {"SevenBitC1EndsADefinition", "1B 44 41 0E 26 1B 45 23 60 33 40 40 40 48 48 40",
     [](const Picture& p) {
         // The point belongs to the definition, not to the picture's own list. The rectangle's
         // mask is 0, the place of that definition in `definitions`.
         ASSERT_EQ(p.definitions.size(), 1u);
         EXPECT_TRUE(p.definitions[0].texture);
         EXPECT_EQ(p.definitions[0].ops.size(), 1u);
         const auto rects = opsOf(p, OpKind::Rect);
         ASSERT_EQ(rects.size(), 1u);
         EXPECT_EQ(rects[0].style.fill, FillPattern::MaskA);
         EXPECT_EQ(rects[0].style.mask, 0);
     }},
    {"ChainedDrcsTakesTheNextCode", "1B 43 21 0E 26 1B 43 26 1B 45 1B 2F 7B 1D 22",
     [](const Picture& p) {
         // The second definition carries no name and follows on from 21 to 22. The character's
         // `drcs` is its place in `definitions`, not its code.
         ASSERT_EQ(p.definitions.size(), 2u);
         EXPECT_EQ(p.definitions[1].name, 0x22);
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 1u);
         EXPECT_EQ(cs[0].set, CharSet::Drcs);
         EXPECT_EQ(cs[0].drcs, 1);
     }},
    {"DrcsBufferTakesTheFieldAspect", "1B 43 21 0E 26 1B 45",
     [](const Picture& p) {
         // The default field is 1/40 by 5/128, and 0.025 / 0.0390625 = 0.64.
         ASSERT_EQ(p.definitions.size(), 1u);
         EXPECT_NEAR(p.definitions[0].size.x, 0.64, 1e-9);
         EXPECT_NEAR(p.definitions[0].size.y, 1.0, 1e-9);
     }},
    {"BlinkGroupsAndStop", "3E 64 3F 58 45 45 3F",
     [](const Picture& p) {
         // The process runs from the selected address, 9, to the one in 58 (0110 = 6). The closing
         // 3F has no operands and stops it; the stop is read from the end, so earlier ones do not
         // matter.
         const auto blinks = opsOf(p, OpKind::Blink);
         ASSERT_EQ(blinks.size(), 1u);
         EXPECT_EQ(blinks[0].index, 9);
         EXPECT_EQ(blinks[0].to, 6);
         EXPECT_EQ(blinks[0].on, 5);
         const auto stops = opsOf(p, OpKind::BlinkStop);
         ASSERT_FALSE(stops.empty());
         EXPECT_EQ(stops.back().index, 9);
     }},
    {"TextRotationAndSize", "22 49 40 40 49 42 0F 41",
     [](const Picture& p) {
         // The size follows the two attribute bytes: 40 49 42 has x bits 000 001 000, which is
         // 1/32.
         const auto cs = chars(p);
         ASSERT_EQ(cs.size(), 1u);
         EXPECT_EQ(cs[0].rotation, 1);
         EXPECT_NEAR(cs[0].field.x, 1.0 / 32, kEps);
     }},
    {"ShiftsEndAPdi", "36 49 40 40 0F 0E 50 40 40",
     [](const Picture& p) {
         // SI ends the polygon with its start point alone. SO brings the PDIs back but does not
         // reopen it, so 50 40 40 adds no vertex.
         EXPECT_EQ(opsOf(p, OpKind::Polygon).size(), 1u);
         EXPECT_EQ(opsOf(p, OpKind::Polygon)[0].count, 1u);
     }},
};

class Decoder : public testing::TestWithParam<Case> {};

TEST_P(Decoder, Construct) {
    const Case& c = GetParam();
    const Picture pic = termtest::decodeHex(c.stream);
    // A failed ASSERT leaves the check but not this body, so code added below would still run
    // after a failure.
    c.check(pic);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, Decoder, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TerminalDecoder, PreambleRepeatedChangesNothing) {
    const auto plain = termtest::decodeHex("26 52 40 40");
    // The 0E matters before the RESET: with text in GL, 20 would be a space and not a command.
    const auto again = termtest::decodeHex("1B 25 41 18 1B 22 46 1B 45 1F 40 40 0E 20 7F 7F 26 52 40 40");
    ASSERT_EQ(opsOf(plain, OpKind::Point).size(), 1u);
    ASSERT_EQ(opsOf(again, OpKind::Point).size(), 1u);
    EXPECT_EQ(opsOf(plain, OpKind::Point)[0].style.color, opsOf(again, OpKind::Point)[0].style.color);
    EXPECT_EQ(opsOf(plain, OpKind::Point)[0].style.mode, opsOf(again, OpKind::Point)[0].style.mode);
}

TEST(TerminalDecoder, JsonNamesEveryEntry) {
    const auto pic = termtest::decodeHex("26 52 40 40 3C 7F 7F 7F 0F 41");
    // Both renderings come from this one listing, so the JSON and the text describe the same
    // entries.
    const napterm::Description listing = napterm::describe(pic);
    const std::string json = napterm::toJson(listing);
    // These are plain substring searches, so a blank after the colon in the JSON would fail them.
    EXPECT_NE(json.find("\"kind\":\"point\""), std::string::npos);
    EXPECT_NE(json.find("\"kind\":\"set-color\""), std::string::npos);
    EXPECT_NE(json.find("\"kind\":\"char\""), std::string::npos);
    const std::string text = napterm::toText(listing);
    EXPECT_NE(text.find("point "), std::string::npos);
}

}  // namespace

// Bytes that change nothing are counted, so noise can be told from a picture;
// what a macro replays is not the stream and is not counted again.
TEST(TerminalDecoder, CountsTheBytesPassedOver) {
    struct Count {
        const char* what;
        const char* stream;
        // An unfinished command at the end of the stream counts whole, 24 51 40 as 3, while
        // leftovers after a complete one count alone. In the polyline 41 42 43 is a second point
        // and 44 45 are the 2.
        std::uint64_t passedOver;
    };
    // clang-format off
    const Count cases[] = {
        {"a whole point",                      "24 51 40 40",                   0},
        {"a point cut short",                  "24 51 40",                      3},
        {"operands a point leaves over",       "24 51 40 40 41 42",             2},
        {"a polyline's last value cut short",  "26 52 40 40 41 42 43 44 45",    2},
        {"transmission controls",              "00 00 10 24 51 40 40",          3},
        {"DELETE among characters",            "0F 41 7F 42",                   1},
        {"an unassigned escape",               "1B 60 24 51 40 40",             2},
        {"leftovers in a macro's body",        "1B 40 21 0E 26 52 40 40 41 42 1B 45 1B 2F 7A 1D 21 1D 21", 0},
        {"the same leftovers in the stream",   "26 52 40 40 41 42",             2},
    };
    // clang-format on
    for (const Count& c : cases) {
        // Names the row in a failure, since the rows share one EXPECT; that it is not an ASSERT
        // lets the remaining rows run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(termtest::decodeHex(c.stream).bytesPassedOver, c.passedOver);
    }
}
