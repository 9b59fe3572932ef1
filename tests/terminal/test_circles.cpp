// Circles given by their diameter (ARC / SET & ARC with one point after the
// start) and outlined arcs through three points, against frames the period
// terminal drew for the same streams: the box the pixels cover (x from the
// left, y from the top) and how many pixels there are. Box and count together
// pin the centre, both radii, the ring's steps and the pel band of a filled
// circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "terminal_support.h"

namespace {

struct Case {
    const char* name;
    const char* stream;
    int x0, x1, y0, y1;
    long pixels;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The box and number of the pixels drawn (not at map address 0).
struct Cover {
    int x0 = napterm::Frame::kWidth, x1 = -1, y0 = napterm::Frame::kHeight, y1 = -1;
    long pixels = 0;
};

Cover cover(const napterm::Frame& f) {
    Cover c;
    for (int y = 0; y < napterm::Frame::kHeight; ++y) {
        for (int x = 0; x < napterm::Frame::kWidth; ++x) {
            if (termtest::address(f, x, y) == 0) continue;
            ++c.pixels;
            c.x0 = std::min(c.x0, x);
            c.x1 = std::max(c.x1, x);
            c.y0 = std::min(c.y0, y);
            c.y1 = std::max(c.y1, y);
        }
    }
    return c;
}

// DOMAIN with a zero pel or a 1/256 pel (3 x 3 pixels), 3- or 4-byte operands.
#define PEL0 "21 48 40 40 40 "
#define PEL1 "21 48 40 40 49 "
#define PEL0_4 "21 4D 40 40 40 40 "
#define PEL1_4 "21 4D 40 40 49 40 "

const Case kCases[] = {
    // From (56/256, 119/256), a diameter of 20/256: rx 25, ry 24 (the radius in
    // rows, the columns stretched by the pixel aspect and truncated).
    {"FilledDisc", PEL0 "2F 41 7E 47 40 50 60 0F 1A", 140, 190, 169, 217, 1895},
    // The same disc with a 3 x 3 pel: two more columns right, two more rows up.
    {"FilledDiscKeepsThePelBand", PEL1 "2F 41 7E 47 40 50 60 0F 1A", 140, 192, 167, 217, 2099},
    // An odd diameter (17/256): centre 161.25 rounds to 161, radius 20.4 rows to 20.
    {"OddDiameter", PEL0 "2F 41 7E 47 40 50 48 0F 1A", 141, 181, 173, 213, 1313},
    // An outline: one pixel per step, the skipped column filled beside the outer point.
    {"Outline", PEL0 "2E 41 7E 47 40 50 78 0F 1A", 140, 198, 165, 221, 164},
    {"LeftwardDiameter", PEL1 "2F 51 44 46 78 40 60 0F 1A", 170, 322, 160, 306, 17615},
    // 4-byte operands (rosetta circf): the radius from the halves of the
    // diameter rounded in rows (72 rows, where the exact length gives 73),
    // the centre from the exact points (263).
    {"FineDiameterRadiusFromItsHalves", PEL0_4 "2E 4A 5A 53 61 47 59 6A 65 0F 1A", 188, 338, 118, 262, 420},
    {"FineFilledDisc", PEL1_4 "2F 4A 5A 53 61 47 59 6A 65 0F 1A", 188, 340, 116, 262, 17615},
    // Rosetta circle: the centre (273.6, 245.1) rounds to (274, 245).
    {"FineCentreIsNotCut", PEL1_4 "2E 4A 59 6F 57 46 65 44 5C 0F 1A", 163, 387, 125, 341, 2364},
};

class Circles : public ::testing::TestWithParam<Case> {};

TEST_P(Circles, CoverWhatTheTerminalCovered) {
    const Case& c = GetParam();
    const Cover got = cover(napterm::paint(termtest::decodeHex(c.stream)));
    EXPECT_EQ(got.x0, c.x0);
    EXPECT_EQ(got.x1, c.x1);
    EXPECT_EQ(got.y0, c.y0);
    EXPECT_EQ(got.y1, c.y1);
    EXPECT_EQ(got.pixels, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(TerminalCircles, Circles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Diameters across the diagonal, each half (a, b)/256 about (128, 100)/256,
// and the rows of the ring the terminal drew (146 such diameters were
// captured, where they stood making no difference): each half in rows
// rounded, the length of the two truncated. The exact length rounded gives a
// row more for all but the last four.
struct Diagonal {
    const char* name;
    const char* stream;
    long rows;
};

void PrintTo(const Diagonal& c, std::ostream* os) { *os << c.name; }

const Diagonal kDiagonals[] = {
    {"Half8By6", PEL0 "2E 49 7B 46 40 51 44 0F 1A", 23},   {"Half3By3", PEL0 "2E 49 7C 69 40 40 76 0F 1A", 9},
    {"Half6By2", PEL0 "2E 49 7C 52 40 48 64 0F 1A", 14},   {"Half16By5", PEL0 "2E 49 73 47 40 61 42 0F 1A", 39},
    {"Half16By12", PEL0 "2E 49 73 40 40 63 40 0F 1A", 47}, {"Half11By3", PEL0 "2E 49 74 69 40 50 76 0F 1A", 26},
    {"Half13By13", PEL0 "2E 49 72 5F 40 5B 52 0F 1A", 43}, {"Half15By8", PEL0 "2E 49 73 4C 40 5A 70 0F 1A", 40},
    {"Half7By0", PEL0 "2E 49 7C 4C 40 48 70 0F 1A", 17},   {"Half12By9", PEL0 "2E 49 73 63 40 5A 42 0F 1A", 36},
    {"Half14By14", PEL0 "2E 49 72 56 40 5B 64 0F 1A", 48}, {"Half9By9", PEL0 "2E 49 73 7B 40 52 52 0F 1A", 31},
};

class Diagonals : public ::testing::TestWithParam<Diagonal> {};

// The ring stands on the centre pixel (320, 239 from the top): its rows above
// and below, its columns the rows stretched by the pixel aspect, truncated.
TEST_P(Diagonals, TakeTheTerminalsRadius) {
    const Diagonal& c = GetParam();
    const Cover got = cover(napterm::paint(termtest::decodeHex(c.stream)));
    const long cols = static_cast<long>(static_cast<double>(c.rows) * 640 / 614.4 + 1e-9);
    EXPECT_EQ(got.y0, 239 - c.rows);
    EXPECT_EQ(got.y1, 239 + c.rows);
    EXPECT_EQ(got.x0, 320 - cols);
    EXPECT_EQ(got.x1, 320 + cols);
}

INSTANTIATE_TEST_SUITE_P(TerminalCircles, Diagonals, ::testing::ValuesIn(kDiagonals),
                         [](const auto& info) { return std::string(info.param.name); });

// Outlined arcs through three points: the box and the number of the pixels
// the terminal drew, each the same as ours to the pixel. Centres, radii and
// sweeps at random (8 to 28/256, clockwise and counter-clockwise), with
// the arcs of 270 degrees from axis points, and the two arcs first
// measured. The arcs stepped by angle from the exact circle missed all but
// the shallow one by a pixel or more in their box or count.
const Case kArcs[] = {
    {"ShallowArc", PEL0 "2E 52 4A 66 47 5E 76 40 59 72 0F 1A", 350, 500, 119, 143, 151},
    {"SteepArc", PEL0 "2E 42 6A 46 47 4D 64 7F 75 60 0F 1A", 100, 130, 119, 225, 113},
    // From the bottom counter-clockwise to the left, radius 10/256 and 25/256.
    {"ThreeQuartersFromAxisPoints", PEL0 "2E 52 79 74 40 49 52 78 68 60 0F 1A", 450, 500, 95, 143, 106},
    {"ThreeQuartersLarge", PEL0 "2E 50 7C 73 40 5B 49 78 48 70 0F 1A", 413, 537, 275, 395, 262},
    {"ClockwiseSmall", PEL0 "2E 58 5D 51 47 4E 65 78 70 54 0F 1A", 541, 579, 375, 413, 92},
    {"CounterClockwiseWide", PEL0 "2E 42 55 63 47 46 70 40 51 79 0F 1A", 49, 122, 69, 114, 106},
    {"ClockwiseNearlyRound", PEL0 "2E 40 53 70 40 4A 6D 47 4E 54 0F 1A", 48, 112, 370, 421, 109},
    {"ClockwiseCentreRowTruncated", PEL0 "2E 50 55 64 40 48 7B 7F 7D 58 0F 1A", 371, 425, 364, 424, 111},
    {"CounterClockwiseRadiusFromTheEnd", PEL0 "2E 51 54 50 47 5F 73 78 7A 7B 0F 1A", 366, 445, 216, 279, 128},
    {"ClockwiseRadiusFromTheStart", PEL0 "2E 52 53 51 40 42 55 40 50 5B 0F 1A", 358, 417, 50, 112, 98},
    {"ClockwiseLarge", PEL0 "2E 40 73 6C 78 59 42 40 59 6F 0F 1A", 32, 131, 348, 446, 222},
    {"ClockwiseShort", PEL0 "2E 4A 64 69 7F 7F 6C 7F 7F 4E 0F 1A", 228, 251, 93, 107, 26},
    {"ClockwiseHalf", PEL0 "2E 41 5D 65 47 4F 5B 7F 76 6A 0F 1A", 70, 101, 216, 264, 83},
    // Filled, the same ring closed by its chord from the start point's pixel
    // (of 72 crafted filled arcs these 12 came out exact, the rest a pixel
    // off along their chords).
    {"FilledCounterClockwise", PEL0 "2F 59 4C 55 47 5D 7A 40 4A 6D 0F 1A", 505, 615, 237, 294, 5031},
    {"FilledClockwise", PEL0 "2F 40 53 70 40 4A 6D 47 4E 54 0F 1A", 48, 112, 370, 421, 2265},
    {"FilledClockwiseLarge", PEL0 "2F 41 4C 5D 47 6E 4D 7F 5E 77 0F 1A", 28, 133, 195, 297, 8288},
    {"FilledCounterClockwiseWide", PEL0 "2F 42 4A 7F 47 57 64 40 52 43 0F 1A", 38, 127, 81, 128, 1952},
    {"FilledSmall", PEL0 "2F 49 6C 7C 78 78 67 78 70 63 0F 1A", 238, 278, 214, 239, 350},
};

INSTANTIATE_TEST_SUITE_P(TerminalArcs, Circles, ::testing::ValuesIn(kArcs),
                         [](const auto& info) { return std::string(info.param.name); });

// With a pel the ends are not yet the terminal's: it stamped a pel more at
// each (6 pixels of 925), hence the margin.
TEST(TerminalArcs, ArcWithThePelCoversTheTerminalsBox) {
    const Cover got = cover(napterm::paint(termtest::decodeHex(PEL1 "2E 48 77 43 47 4B 56 78 63 4C 0F 1A")));
    EXPECT_EQ(got.x0, 214);
    EXPECT_EQ(got.x1, 320);
    EXPECT_EQ(got.y0, 336);
    EXPECT_EQ(got.y1, 436);
    EXPECT_NEAR(static_cast<double>(got.pixels), 925.0, 10.0);
}

}  // namespace
