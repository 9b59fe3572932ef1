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
    // 4-byte operands (rosetta circf): the radius from the diameter cut to
    // 1/256 steps (72 rows, not 73), the centre from the exact points (263).
    {"FineDiameterIsCutForTheRadius", PEL0_4 "2E 4A 5A 53 61 47 59 6A 65 0F 1A", 188, 338, 118, 262, 420},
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

// An outlined arc through three points steps one pixel at a time: its box is
// the terminal's and its count within 2 % of it (the path through every
// rounded point had 7 to 27 % more). The exact steps are not yet the
// terminal's, hence the margin.
const Case kArcs[] = {
    {"ShallowArc", PEL0 "2E 52 4A 66 47 5E 76 40 59 72 0F 1A", 350, 500, 119, 143, 151},
    {"SteepArc", PEL0 "2E 42 6A 46 47 4D 64 7F 75 60 0F 1A", 100, 130, 119, 225, 113},
    {"ArcWithThePel", PEL1 "2E 48 77 43 47 4B 56 78 63 4C 0F 1A", 214, 320, 336, 436, 925},
};

class Arcs : public ::testing::TestWithParam<Case> {};

TEST_P(Arcs, StepOnePixelAtATime) {
    const Case& c = GetParam();
    const Cover got = cover(napterm::paint(termtest::decodeHex(c.stream)));
    EXPECT_EQ(got.x0, c.x0);
    EXPECT_EQ(got.x1, c.x1);
    EXPECT_EQ(got.y0, c.y0);
    EXPECT_EQ(got.y1, c.y1);
    EXPECT_NEAR(static_cast<double>(got.pixels), static_cast<double>(c.pixels), 0.02 * static_cast<double>(c.pixels));
}

INSTANTIATE_TEST_SUITE_P(TerminalArcs, Arcs, ::testing::ValuesIn(kArcs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
