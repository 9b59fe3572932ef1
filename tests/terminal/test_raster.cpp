// The terminal raster against crafted streams: pixels probed in the 640 x 480
// frame. A probe names a pixel (x from the left, y from the top) and the
// colour it must have; each case fails when any probe differs.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "terminal_support.h"

namespace {

using Rgb = napterm::Rgb8;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kViolet{190, 0, 255};     // default entry 9 through 6-bit registers
constexpr Rgb kGrey2{73, 73, 73};       // default entry 2
constexpr Rgb kYellow{255, 255, 0};     // default entry 12
constexpr Rgb kGreenCyan{0, 255, 130};  // default entry 14

struct Probe {
    int x, y;
    Rgb rgb;
};

struct Case {
    const char* name;
    const char* stream;
    std::vector<Probe> probes;
    napterm::RenderOptions options{};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Pel 1/256 x 1/256 (3 x 3 pixels), 3-byte operands.
#define PEL "21 48 40 40 49 "
// Whole visible screen: corner (0, 0), size (255/256, 25/32).
#define SCREEN "40 40 40 5B 79 78 "

const Case kCases[] = {
    {"DefaultMapThroughVgaRegisters",
     "3E 64 33 " SCREEN "3E 48 33 40 40 40 49 40 40",
     {{600, 10, kViolet}, {10, 470, kGrey2}}},
    {"SetColorRecoloursWhatWasDrawn", "3E 64 33 " SCREEN "3C 76 76 76", {{320, 240, kYellow}}},
    {"SixBitPrimariesFromAOneByteOperand", "21 40 3E 54 3C 56 33 40 5B", {{320, 240, {195, 65, 0}}}},
    {"FilledRectangleOverhangsByThePel",
     // Corner (1/4, 1/4), size (1/4, 1/8): x 160..320, rows 154..230 from the bottom, plus 2.
     PEL "33 49 40 40 48 44 40",
     {{160, 325, kWhite},
      {159, 325, kBlack},
      {322, 300, kWhite},
      {323, 300, kBlack},
      {200, 247, kWhite},
      {200, 246, kBlack},
      {200, 326, kBlack}}},
    {"OutlinedRectangleIsItsBorder",
     "32 49 40 40 48 44 40",
     {{160, 300, kWhite}, {320, 300, kWhite}, {161, 300, kBlack}, {240, 249, kWhite}, {240, 300, kBlack}}},
    {"NegativePelGrowsLeftAndDown",
     "21 48 7F 7F 7F 26 52 40 40",
     // (1/2, 1/2) -> pixel (320, row 307 from the bottom = 172 from the top);
     // a -1/256 pel (-2.5 x -2.4 px) covers the 2 columns left of its point and
     // the 2 rows below it, truncated, not the point's own column or row (a
     // crafted capture: x 318..319, rows 173..174).
     {{318, 173, kWhite},
      {319, 174, kWhite},
      {317, 173, kBlack},
      {320, 173, kBlack},
      {321, 173, kBlack},
      {320, 172, kBlack},
      {319, 175, kBlack}}},
    {"FilledRectangleWithANegativePelStopsBeforeItsFarCorner",
     // Corner (1/4, 1/4), size (1/4, 1/8), pel -1/256: the terminal filled x 158..319, rows 250..327
     // (its far corner's column 320 and row 249 left out).
     "21 48 7F 7F 7F 33 49 40 40 48 44 40",
     {{158, 327, kWhite},
      {157, 300, kBlack},
      {319, 300, kWhite},
      {320, 300, kBlack},
      {240, 250, kWhite},
      {240, 249, kBlack},
      {240, 328, kBlack}}},
    {"NegativePelOfWholePixelsStampsThemAll",
     // Pel -2/256: -5 px wide, -4.8 px high; the rectangle reached x 155 and row 329.
     "21 48 7F 7F 76 33 49 40 40 48 44 40",
     {{155, 329, kWhite}, {154, 300, kBlack}, {240, 330, kBlack}, {319, 250, kWhite}, {320, 250, kBlack}}},
    {"AFilledArcOfOnlyItsStartFillsTheOutlinesAfterIt",
     // A dot at (1/2, 1/2), then two outlined rectangles, at (1/4, 1/4) and (3/4, 1/4): the
     // terminal drew both filled.
     "2F 52 40 40 32 49 40 40 48 44 40 32 59 40 40 48 44 40 24 40 40 40",
     {{320, 172, kWhite},
      {321, 172, kBlack},
      {240, 300, kWhite},
      {160, 325, kWhite},
      {159, 325, kBlack},
      {560, 300, kWhite},
      {100, 100, kBlack}}},
    {"AFilledShapeEndsTheFilledOutlines",
     // The dot, a filled RECT at the drawing point, then an outlined one at (3/4, 1/4): an outline.
     "2F 52 40 40 31 48 44 40 32 59 40 40 48 44 40 24 40 40 40",
     {{400, 130, kWhite}, {320, 95, kWhite}, {480, 300, kWhite}, {481, 300, kBlack}, {560, 300, kBlack}}},
    {"IncrementalPolyWithoutOperandsFillsATriangleToTheOrigin",
     // At (1/2, 1/2) with a zero pel: the terminal filled x = 320 from row 172 down, the line from
     // the origin to the point on the left (rows above the bottom one).
     "21 48 40 40 40 24 52 40 40 3B 24 40 40 40",
     {{320, 172, kWhite},
      {319, 172, kBlack},
      {321, 300, kBlack},
      {320, 478, kWhite},
      {1, 478, kWhite},
      {250, 300, kWhite},
      {150, 300, kBlack},
      {479, 479, kBlack}}},
    {"AFilledArcOfTwoPointsLeavesOutlinesAlone",
     // A circle on the diameter (1/2, 1/2)..(3/4, 1/2), then an outlined rectangle.
     "2F 52 40 40 48 40 40 32 49 40 40 48 44 40 24 40 40 40",
     {{400, 172, kWhite}, {160, 300, kWhite}, {240, 300, kBlack}}},
    {"PelGrowingDownLeavesItsPointsRow",
     "21 48 47 47 4F 26 49 7C 44 0F 1A",
     // (120/256, 100/256) -> (300, row 239 from the top); pel 1/256 right, -1/256 down.
     {{300, 240, kWhite}, {302, 241, kWhite}, {300, 239, kBlack}, {300, 242, kBlack}, {303, 240, kBlack}}},
    {"VerticalHatchingRegisteredToTheScreen",
     PEL "23 48 33 " SCREEN,
     {{0, 240, kWhite}, {2, 240, kWhite}, {3, 240, kBlack}, {5, 240, kBlack}, {6, 240, kWhite}}},
    {"HorizontalHatchingFromTheBottomLine",
     PEL "23 50 33 " SCREEN,
     {{100, 479, kWhite}, {100, 478, kWhite}, {100, 477, kBlack}, {100, 476, kBlack}, {100, 475, kWhite}}},
    {"HatchGapsTakeTheBackgroundInModeTwo", PEL "3E 5C 70 23 48 33 " SCREEN, {{1, 240, kWhite}, {4, 240, kYellow}}},
    {"MaskTiledFromTheScreenOrigin",
     // Mask A: its lower-left quarter on; mask size 1/16 x 1/16 (40 x 38 pixels).
     "1B 44 41 0E 33 40 40 40 4A 40 40 1B 45 23 60 40 52 40 33 " SCREEN,
     {{5, 475, kWhite}, {30, 475, kBlack}, {45, 475, kWhite}, {5, 450, kBlack}, {45, 435, kWhite}}},
    {"FilledCircleKeepsThePelBand",
     // Diameter (1/2, 1/2)..(5/8, 1/2): centre (360, 307) from the bottom = 172 from
     // the top, radius 38 rows (39 columns), then the 3 x 3 pel: two more right and up.
     PEL "2F 52 40 40 40 60 40 0F",
     {{360, 171, kWhite},
      {321, 171, kWhite},
      {320, 171, kBlack},
      {401, 171, kWhite},
      {402, 171, kBlack},
      {361, 132, kWhite},
      {361, 131, kBlack},
      {361, 210, kWhite},
      {361, 211, kBlack}}},
    {"CircleClosedByItsEndPointIsCentredAsItsOutline",
     // Start (1/2, 1/2), intermediate (1/2, 1/4), end back at the start: centre (320, 230.4 from the
     // bottom) rounds to row 230 (249 from the top), not up to 231; radii 79 x 76 pixels (the ends
     // on rows 307 and 154).
     "2F 52 40 40 47 40 40 41 40 40 0F",
     {{320, 173, kWhite},
      {320, 172, kBlack},
      {320, 325, kWhite},
      {320, 326, kBlack},
      {241, 249, kWhite},
      {240, 249, kBlack},
      {399, 249, kWhite},
      {400, 249, kBlack}}},
    {"CircleClosedByItsEndPointTakesItsRadiusFromPixels",
     // Start (1/2, 129/256), intermediate 19/256 lower, back to the start: the ends fall on rows 310
     // and 264 from the bottom, so the radius is 23 rows (the exact 22.8 would truncate to 22).
     "2E 52 40 41 47 45 45 40 42 43 0F",
     {{320, 169, kWhite}, {320, 168, kBlack}, {320, 215, kWhite}, {320, 216, kBlack}, {320, 192, kBlack}}},
    {"HighlightOutlinesInBlack",
     PEL "3E 64 33 " SCREEN "3E 5C 23 44 33 49 40 40 48 44 40",
     {{160, 325, kBlack}, {240, 300, kWhite}, {158, 325, kViolet}}},
    {"TextInkStaysInItsField", "1F 40 40 0F 41", {{0, 30, kBlack}, {20, 10, kBlack}}},
    {"ModeTwoTextPaintsTheField", "1F 40 40 0E 3E 5C 70 0F 20", {{0, 0, kYellow}, {15, 23, kYellow}, {16, 0, kBlack}}},
    {"ReverseVideoPaintsAroundTheGlyph", "1F 40 40 0F 1B 48 20", {{0, 0, kWhite}, {15, 23, kWhite}, {16, 10, kBlack}}},
    {"UnderlineIsOnePixelWithAZeroPel",
     "1F 40 40 0F 1B 59 20",
     {{0, 23, kWhite}, {15, 23, kWhite}, {0, 22, kBlack}, {16, 23, kBlack}}},
    {"MosaicFullBlockFillsTheField", "1F 40 40 1D 7F", {{0, 0, kWhite}, {15, 23, kWhite}, {16, 0, kBlack}}},
    {"MosaicCellsTileTheField", "1F 40 40 1D 21", {{0, 0, kWhite}, {7, 7, kWhite}, {8, 0, kBlack}, {0, 8, kBlack}}},
    {"DrcsGlyphScaledToTheField",
     // DRCS 21: a filled rectangle over the buffer's left half.
     "1B 43 21 0E 33 40 40 40 4B 57 57 1B 45 1F 40 40 1B 2F 7B 1D 21",
     {{0, 0, kWhite}, {7, 23, kWhite}, {10, 10, kBlack}}},
    {"ScrollMovesTheDisplayUp",
     // A bar in the bottom text row, then scroll on and a line feed there.
     "33 40 40 40 48 41 60 1B 57 1C 20 20 0A",
     {{10, 479 - 24 - 10, kWhite}, {10, 470, kBlack}}},
    {"TransparentColourShowsBlack",
     "3E 64 33 " SCREEN "3E 3C 33 49 40 40 48 44 40",
     {{240, 300, kBlack}, {10, 10, kViolet}}},
    {"BlinkShowsItsOnPhase", "3E 64 3F 78 45 45 33 " SCREEN, {{320, 240, kGreenCyan}}},
    {"BlinkOffPhaseShowsTheOwnColour", "3E 64 3F 78 45 45 33 " SCREEN, {{320, 240, kViolet}}, {640, 480, 7, 0}},
    {"StillAtTheFirstLongPause", "33 " SCREEN "3D 5C 68 3E 64 33 " SCREEN, {{320, 240, kWhite}}, {640, 480, 0, 31}},
    // Line textures, as the period terminal drew these streams (3 x 3 pel): a pel
    // stamp every pel length, on or off by the pattern, and the last pixel.
    // Dotted (25, 455) -> (83, 455): stamps at 25, 31, ..., 79, then the end at 83.
    {"DottedLineIsAStampEveryOtherPel",
     PEL "23 41 24 40 49 52 28 40 61 4A 24 40 40 40",
     {{25, 455, kWhite},
      {27, 455, kWhite},
      {28, 455, kBlack},
      {30, 455, kBlack},
      {31, 455, kWhite},
      {79, 455, kWhite},
      {81, 455, kWhite},
      {82, 455, kBlack},
      {83, 455, kWhite},
      {85, 455, kWhite},
      {86, 455, kBlack},
      {26, 452, kBlack}}},
    // The same drawn leftwards is laid from its start, 83: stamps at 83, 77, ...,
    // 29, and the end at 25.
    {"LevelDottedLineLaidFromItsStart",
     PEL "23 41 24 40 62 4C 28 40 4A 54 24 40 40 40",
     {{25, 431, kWhite},
      {27, 431, kWhite},
      {28, 431, kBlack},
      {29, 431, kWhite},
      {31, 431, kWhite},
      {32, 431, kBlack},
      {34, 431, kBlack},
      {35, 431, kWhite}}},
    // Dashed verticals at x 100 (drawn up) and 113 (drawn down): both laid from
    // the lower end, 9 rows on, 9 off, the top end lit (rows 237..239).
    {"SteepDashedLineLaidFromItsLowerEnd",
     PEL "23 42 24 41 68 41 28 41 6C 44 24 41 6C 6C 28 41 68 69 24 40 40 40",
     {{100, 237, kWhite},
      {100, 239, kWhite},
      {100, 240, kBlack},
      {100, 242, kBlack},
      {100, 243, kWhite},
      {100, 251, kWhite},
      {100, 252, kBlack},
      {100, 260, kBlack},
      {100, 261, kWhite},
      {113, 237, kWhite},
      {113, 239, kWhite},
      {113, 240, kBlack},
      {113, 242, kBlack},
      {113, 243, kWhite},
      {113, 251, kWhite},
      {113, 252, kBlack},
      {113, 260, kBlack},
      {113, 261, kWhite}}},
    // A zero pel gives the texture no length: the dotted line is solid.
    {"DottedLineWithAZeroPelIsSolid",
     "23 41 24 40 49 52 28 40 61 4A 24 40 40 40",
     {{25, 455, kWhite},
      {26, 455, kWhite},
      {28, 455, kWhite},
      {50, 455, kWhite},
      {82, 455, kWhite},
      {84, 455, kBlack},
      {50, 454, kBlack}}},
    // Dotted LINE (160, 325) -> (165, 325) -> (170, 325): the second segment
    // starts its dots afresh at 165 (165..167 lit, 168 dark), where one count
    // along the polyline would leave 165 dark and light 166..168.
    {"DottedLineRestartsAtEachSegment",
     PEL "23 41 24 49 40 40 28 49 40 50 49 40 60 24 40 40 40",
     {{160, 325, kWhite},
      {162, 325, kWhite},
      {163, 325, kBlack},
      {164, 325, kBlack},
      {165, 325, kWhite},
      {167, 325, kWhite},
      {168, 325, kBlack},
      {169, 325, kBlack},
      {170, 325, kWhite},
      {172, 325, kWhite}}},
    // Glyph strokes where the terminal put them: M in a 22.5 x 33.6 px field at
    // (160, 172.8) has its right stem on 176..178 (6/8 of 22 px, halves down)
    // and its top on row 144 (27 rows up, counted from the field's top); a
    // proportional t in a 7.5 px field at x = 320 stands a pixel right of
    // its bar's left end.
    {"GlyphStrokesLandWhereTheTerminalPutThem",
     "21 4D 40 40 40 40 22 40 40 40 49 4E 40 24 4A 40 40 40 0F 4D 0E 22 70 40 40 40 5E 40 24 52 40 40 40 0F 74",
     {{176, 160, kWhite},
      {178, 160, kWhite},
      {179, 160, kBlack},
      {160, 144, kWhite},
      {160, 143, kBlack},
      {321, 166, kWhite},
      {320, 166, kBlack},
      {320, 164, kWhite}}},
    // The r's arm leaves the stem below the x-height and rises straight to its
    // top, as the terminal drew it in a 15 x 30 px field: at the stem's
    // shoulder the arm is inked, on the x-height row beside the stem it is not.
    {"SmallRArmRisesFromTheShoulder",
     "3E 44 3C 7F 7F 7F 22 40 40 40 41 74 21 4C 24 51 44 41 44 0F 72",
     {{322, 227, kWhite}, {324, 229, kWhite}, {324, 227, kBlack}}},
    // Ties of a line's steps fall as if stepped from its upper end, rounded
    // half away from it: crafted segments of 10 x 3 and 5 x 6 pixels (4-byte
    // operands, whole-pixel ends) in each direction, the terminal's pixel at
    // the tie and the one it left (x from the left, y from the top).
    {"LineTieRightUpFallsBelow",
     "21 4D 40 40 40 40 2B 40 5B 71 40 40 40 61 42 0F 1A",
     {{80, 418, kWhite}, {80, 417, kBlack}}},
    {"LineTieRightDownFallsBelow",
     "21 4D 40 40 40 40 2B 48 5B 72 42 47 47 66 46 0F 1A",
     {{240, 418, kWhite}, {240, 417, kBlack}}},
    {"LineTieLeftUpFallsBelow",
     "21 4D 40 40 40 40 2B 50 63 51 40 78 78 61 42 0F 1A",
     {{400, 418, kWhite}, {400, 417, kBlack}}},
    {"LineTieLeftDownFallsBelow",
     "21 4D 40 40 40 40 2B 58 63 52 42 7F 7F 66 46 0F 1A",
     {{560, 418, kWhite}, {560, 417, kBlack}}},
    {"SteepLineTieRightUpFallsLeft",
     "21 4D 40 40 40 40 2B 42 62 44 46 40 40 52 44 0F 1A",
     {{82, 119, kWhite}, {83, 119, kBlack}}},
    {"SteepLineTieRightDownFallsRight",
     "21 4D 40 40 40 40 2B 4A 62 47 42 47 47 55 44 0F 1A",
     {{243, 119, kWhite}, {242, 119, kBlack}}},
    {"SteepLineTieLeftUpFallsRight",
     "21 4D 40 40 40 40 2B 52 62 54 46 78 78 72 44 0F 1A",
     {{403, 119, kWhite}, {402, 119, kBlack}}},
    {"SteepLineTieLeftDownFallsLeft",
     "21 4D 40 40 40 40 2B 5A 62 57 42 7F 7F 75 44 0F 1A",
     {{562, 119, kWhite}, {563, 119, kBlack}}},
    {"ArcPendingAtTheEndIsNotDrawn", PEL "2F 52 40 40 40 60 40", {{360, 171, kBlack}}},
    {"EndOfStreamByDefault", "33 " SCREEN "3D 5C 68 3E 64 33 " SCREEN, {{320, 240, kViolet}}},
};

class Raster : public testing::TestWithParam<Case> {};

TEST_P(Raster, Pixels) {
    const Case& c = GetParam();
    const auto pic = termtest::decodeHex(c.stream);
    const auto frame = napterm::paint(pic, c.options);
    for (const Probe& p : c.probes) {
        const Rgb got = termtest::pixel(frame, p.x, p.y);
        EXPECT_EQ(got, p.rgb) << "pixel (" << p.x << ", " << p.y << ") is " << int(got[0]) << "," << int(got[1]) << ","
                              << int(got[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, Raster, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TerminalRaster, ScalingIsNearestNeighbour) {
    const auto pic = termtest::decodeHex(PEL "3E 64 33 49 40 40 48 40 40 0F 1F 40 40 41 42");
    const auto frame = napterm::paint(pic);
    const auto img = napterm::render(pic, {320, 240});
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 240);
    ASSERT_EQ(img.rgb.size(), 320u * 240u * 3u);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 5) {
            const Rgb want = termtest::pixel(frame, 2 * x, 2 * y);
            const std::size_t at = (static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 3;
            ASSERT_EQ((Rgb{img.rgb[at], img.rgb[at + 1], img.rgb[at + 2]}), want) << x << "," << y;
        }
    }
}

// A frame not of the screen's 640 x 480 addresses (one a caller built) is
// refused rather than read past its end.
TEST(TerminalRaster, AFrameOfAnotherSizeIsRefused) {
    napterm::Frame frame;
    frame.index.assign(640 * 479, 0);
    EXPECT_THROW(napterm::render(frame, 320, 240), std::invalid_argument);
    frame.index.resize(640 * 480, 0);
    EXPECT_EQ(napterm::render(frame, 320, 240).rgb.size(), 320u * 240u * 3u);
}

TEST(TerminalRaster, AnySizeIsFilled) {
    const auto pic = termtest::decodeHex(PEL "3E 64 33 " SCREEN);
    const auto img = napterm::render(pic, {1001, 7});
    ASSERT_EQ(img.rgb.size(), 1001u * 7u * 3u);
    EXPECT_EQ((Rgb{img.rgb[0], img.rgb[1], img.rgb[2]}), kViolet);
    const std::size_t last = img.rgb.size() - 3;
    EXPECT_EQ((Rgb{img.rgb[last], img.rgb[last + 1], img.rgb[last + 2]}), kViolet);
}

TEST(TerminalRaster, GlyphsUseTheStrokeFace) {
    // 'A' and 'V' differ; SPACE draws nothing in mode 1.
    auto ink = [](const char* s) {
        const auto frame = napterm::paint(termtest::decodeHex(s));
        return termtest::count(frame, 7);
    };
    EXPECT_GT(ink("1F 40 40 0F 41"), 20);
    EXPECT_EQ(ink("1F 40 40 0F 20"), 0);
    const auto a = napterm::paint(termtest::decodeHex("1F 40 40 0F 41"));
    const auto v = napterm::paint(termtest::decodeHex("1F 40 40 0F 56"));
    EXPECT_NE(a.index, v.index);
}

}  // namespace
