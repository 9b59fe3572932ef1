// The line: when each display-list entry appears as its bytes come at a
// rate, and the timeline of a picture arriving.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "napterm/vector.h"
#include "terminal_support.h"

namespace {

using napterm::OpKind;

// Whole visible screen: corner (0, 0), size (255/256, 25/32).
#define SCREEN "40 40 40 5B 79 78 "

// The entries the stream drew (not the preamble's) with their moments.
std::vector<std::pair<OpKind, std::uint64_t>> moments(const napterm::Picture& pic, std::uint32_t baud) {
    napterm::Line line;
    line.baud = baud;
    const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
    std::vector<std::pair<OpKind, std::uint64_t>> out;
    for (std::size_t k = 0; k < pic.ops.size(); ++k)
        if (pic.ops[k].arrived > 0) out.emplace_back(pic.ops[k].kind, when.at(k).shown);
    return out;
}

struct Case {
    const char* name;
    const char* stream;
    std::uint32_t baud;
    std::vector<std::pair<OpKind, std::uint64_t>> entries;  // kind, microseconds to its last byte
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A byte is 10 bits: 8333 us at 1200 bit/s, 1042 us at 9600.
const Case kCases[] = {
    // Each rectangle appears with its last operand, not with the byte after it.
    {"TwoRectsAt1200", "3E 64 33 " SCREEN "3E 70 33 " SCREEN, 1200, {{OpKind::Rect, 75000}, {OpKind::Rect, 150000}}},
    {"TwoRectsAt9600", "3E 64 33 " SCREEN "3E 70 33 " SCREEN, 9600, {{OpKind::Rect, 9375}, {OpKind::Rect, 18750}}},
    // WAIT 1 s counts from its own last byte (12): what follows waits for it.
    {"WaitInTheMiddleAt1200",
     "3E 64 33 " SCREEN "3D 5C 4A 3E 70 33 " SCREEN,
     1200,
     {{OpKind::Rect, 75000}, {OpKind::Wait, 100000}, {OpKind::Rect, 1100000}}},
    {"WaitInTheMiddleAt9600",
     "3E 64 33 " SCREEN "3D 5C 4A 3E 70 33 " SCREEN,
     9600,
     {{OpKind::Rect, 9375}, {OpKind::Wait, 12500}, {OpKind::Rect, 1012500}}},
    // WAITs in a row add up: the second is reached when the first is over.
    {"WaitsInARowAddUp",
     "3D 5C 4A 3D 5C 45 3E 70 33 " SCREEN,
     1200,
     {{OpKind::Wait, 25000}, {OpKind::Wait, 1025000}, {OpKind::Rect, 1525000}}},
    // A macro's entries come with the byte that calls it (the 20th), however
    // long its body; its definition draws nothing.
    {"MacroAtItsCall", "1B 40 21 0E 3E 64 33 " SCREEN "1B 45 1B 2F 7A 1D 21 0E", 9600, {{OpKind::Rect, 20833}}},
    {"MacroAtItsCallAt1200", "1B 40 21 0E 3E 64 33 " SCREEN "1B 45 1B 2F 7A 1D 21 0E", 1200, {{OpKind::Rect, 166666}}},
    // Text: each character is on the screen when its byte is.
    {"TextCharacterByCharacter",
     "0F 41 42 43",
     1200,
     {{OpKind::Char, 16666}, {OpKind::Char, 25000}, {OpKind::Char, 33333}}},
    // SET & LINE with two pairs: each line comes with its own pair (bytes 7 and 13).
    {"OneCommandTwoLines",
     "2A 40 40 40 48 40 40 50 44 40 58 40 40",
     1200,
     {{OpKind::Line, 58333}, {OpKind::Line, 108333}}},
};

class LineCase : public ::testing::TestWithParam<Case> {};

TEST_P(LineCase, EntriesAppearWithTheirLastByte) {
    const Case& c = GetParam();
    EXPECT_EQ(moments(termtest::decodeHex(c.stream), c.baud), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Line, LineCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// n letters A..Z over and over, as hex.
std::string characters(std::size_t n) {
    std::string s;
    const char* digits = "0123456789ABCDEF";
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t c = 0x41 + k % 26;
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// While a WAIT holds the drawing the terminal takes in its queue's worth,
// then holds the line to the end of the pause: the rest comes later by the
// time it was held.
TEST(Line, AFullQueueHoldsTheLineToThePausesEnd) {
    const napterm::Picture pic = termtest::decodeHex("3D 5C 4A 0F " + characters(500));
    napterm::Line line;  // 9600 bit/s, a queue of 410
    const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
    const std::vector<napterm::Op> chars = termtest::opsOf(pic, OpKind::Char);
    ASSERT_EQ(chars.size(), 500u);
    const std::size_t first = pic.ops.size() - chars.size();
    const std::uint64_t pauseEnd = 3125 + 1000000;  // the WAIT's 3 bytes, then 1 s
    // Characters 0..408 came into the queue (bytes 5..413): all drawn as it ends.
    EXPECT_EQ(when[first].shown, pauseEnd);
    EXPECT_EQ(when[first + 408].shown, pauseEnd);
    // Then the line again, a byte each 1042 us from the end of the pause.
    EXPECT_EQ(when[first + 409].shown, pauseEnd + 1042);
    EXPECT_EQ(when[first + 499].shown, pauseEnd + 94792);
    EXPECT_EQ(napterm::transferMicros(pic, line), pauseEnd + 94792);

    // A queue longer than the stream: the line is never held.
    line.queue = 1000;
    EXPECT_EQ(napterm::arrivals(pic, line)[first + 499].shown, pauseEnd);
}

// A polyline is drawn a segment at a time as its vertices come; a filled
// polygon only once it is whole.
TEST(Line, APolylineAppearsSegmentBySegment) {
    // LINE ABS from the origin through five points: 15 operand bytes after the
    // opcode, a vertex each 3, the last at byte 16.
    const napterm::Picture pic = termtest::decodeHex("28 40 40 40 48 40 40 50 44 40 58 40 40 60 48 40");
    napterm::Line line;
    line.baud = 1200;
    const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
    ASSERT_EQ(pic.ops.back().kind, OpKind::Line);
    ASSERT_EQ(pic.ops.back().count, 6u);
    EXPECT_EQ(when.back().starts, 50000u);  // the first segment's end vertex at byte 6
    EXPECT_EQ(when.back().shown, 133333u);
    const std::size_t line_entry = pic.ops.size() - 1;
    std::vector<std::uint32_t> seen;
    for (std::uint64_t t = 40000; t <= 140000; t += 20000) {
        const napterm::Moment o = napterm::lineMoment(pic, line, t);
        if (o.drawn == line_entry) seen.push_back(o.partPoints);
        if (o.drawn > line_entry) seen.push_back(6);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 2, 3, 4, 5, 6}));
    // What a piece paints is the polyline so far: its first segment and not its last.
    napterm::RenderOptions partOptions;
    partOptions.moment = napterm::lineMoment(pic, line, 70000);
    const napterm::Frame part = napterm::paint(pic, partOptions);
    const napterm::Frame whole = napterm::paint(pic);
    long partLit = 0, wholeLit = 0;
    for (std::size_t k = 0; k < whole.index.size(); ++k) {
        partLit += part.index[k] != 0;
        wholeLit += whole.index[k] != 0;
        EXPECT_FALSE(part.index[k] != 0 && whole.index[k] == 0) << "pixel " << k;
        if (part.index[k] != 0 && whole.index[k] == 0) break;
    }
    EXPECT_GT(partLit, 0);
    EXPECT_LT(partLit, wholeLit);

    // The vector output draws the same piece: neither nothing nor the whole.
    napterm::VectorOptions at;
    at.animate = false;
    at.moment = partOptions.moment;
    const std::string svgPart = napterm::toSvg(pic, at);
    at.moment.partPoints = 0;
    const std::string svgNone = napterm::toSvg(pic, at);
    at.moment.drawn = pic.ops.size();
    const std::string svgWhole = napterm::toSvg(pic, at);
    EXPECT_NE(svgPart, svgNone);
    EXPECT_NE(svgPart, svgWhole);

    // POLYGON FILLED over the same points: nothing until its last byte.
    const napterm::Picture poly = termtest::decodeHex("37 40 40 40 48 40 40 50 44 40 58 40 40 60 48 40");
    const std::vector<napterm::Arrival> whenPoly = napterm::arrivals(poly, line);
    EXPECT_EQ(whenPoly.back().starts, whenPoly.back().shown);
    EXPECT_EQ(napterm::lineMoment(poly, line, 120000).partPoints, 0u);
}

// The timeline of a picture arriving: a frame each tenth while the bytes
// come, each the moment it shows, then the end for good.
TEST(Line, TextArrivingIsATenthByTenthTimeline) {
    // SI and 30 characters at 300 bit/s: a byte each 33.3 ms, 1.03 s in all.
    const napterm::Picture pic = termtest::decodeHex("0F " + characters(30));
    napterm::Line line;
    line.baud = 300;
    const napterm::Timeline t = napterm::timeline(pic, line);
    ASSERT_EQ(t.frames.size(), 11u);
    EXPECT_EQ(t.totalTenths(), 10u);
    EXPECT_FALSE(t.loops);
    const std::size_t preamble = pic.ops.size() - 30;
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(t.frames[k].tenths, 1u) << "frame " << k;
        // Characters whose byte (2nd on) has come by k tenths.
        const std::size_t bytes = k * 3;  // 100 ms is 3 bytes at 300 bit/s
        EXPECT_EQ(t.frames[k].drawn, preamble + (bytes >= 2 ? bytes - 1 : 0)) << "frame " << k;
        const napterm::Frame painted = napterm::paint(pic, napterm::frameOptions(t.frames[k]));
        EXPECT_EQ(painted.index, t.screens.at(t.frames[k].screen)) << "frame " << k;
    }
    EXPECT_EQ(t.frames.back().drawn, pic.ops.size());
    EXPECT_EQ(t.frames.back().tenths, 0u);
}

// A WAIT in the middle of a transfer: frames that look alike are one, so the
// pause is a single frame of its length; a colour blinking through it blinks.
TEST(Line, APauseInTheTransferIsOneFrameOrItsBlinking) {
    napterm::Line line;
    line.baud = 1200;
    const napterm::Timeline still =
        napterm::timeline(termtest::decodeHex("3E 64 33 " SCREEN "3D 5C 54 3E 70 33 " SCREEN), line);
    // Nothing (0.0), the first rect (0.1 .. 2.1 s: the pause), then the end.
    ASSERT_EQ(still.frames.size(), 3u);
    EXPECT_EQ(still.frames[0].tenths, 1u);
    EXPECT_EQ(still.frames[1].tenths, 20u);
    EXPECT_EQ(still.frames[2].tenths, 0u);

    const napterm::Timeline blinking =
        napterm::timeline(termtest::decodeHex("3E 64 3F 78 45 45 33 " SCREEN "3D 5C 54 3E 70"), line);
    // Nothing until the rect's last byte (0.11 s), then the pause (0.13 ..
    // 2.13 s), sampled each tenth, blinking 5 of the terminal's tenths
    // (0.10985 s) on and 5 off from the moment the BLINK arrived (0.05 s, as
    // the period terminal blinks while a page comes); then the end's cycle.
    std::vector<std::uint32_t> lengths;
    for (const auto& f : blinking.frames) lengths.push_back(f.tenths);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{2, 4, 6, 5, 4, 5, 5}));
    EXPECT_TRUE(blinking.loops);
    EXPECT_EQ(blinking.cycleStart, 5u);
}

// A long transfer is sampled more sparsely, within the frame bound, and
// still lasts as long as the line takes.
TEST(Line, ALongTransferKeepsWithinTheFrameBound) {
    const napterm::Picture pic = termtest::decodeHex("0F " + characters(3000));
    napterm::Line line;
    line.baud = 300;  // 100 s
    napterm::TimelineLimits limits;
    limits.maxTransferFrames = 50;
    const napterm::Timeline t = napterm::timeline(pic, line, limits);
    EXPECT_LE(t.frames.size(), 51u);
    EXPECT_GE(t.frames.size(), 40u);
    const double seconds = static_cast<double>(napterm::transferMicros(pic, line)) / 1e6;
    EXPECT_NEAR(static_cast<double>(t.totalTenths()) / 10, seconds, 0.1);
}

}  // namespace

namespace {

// Pauses of days: the moments stay defined and the timeline bounded.
TEST(Line, LongPausesStayBounded) {
    std::string stream;
    for (int k = 0; k < 40; ++k) {
        stream += (k % 2 ? "3E 64 33 " : "3E 70 33 ") + std::string(SCREEN) + "3D 5C ";
        for (int n = 0; n < 2000; ++n) stream += "7F ";  // 12600 s
    }
    const napterm::Picture pic = termtest::decodeHex(stream);
    napterm::Line line;
    line.baud = 300;
    const std::uint64_t micros = napterm::transferMicros(pic, line);
    EXPECT_GT(micros, 40ull * 12600 * 1000000);
    const napterm::Timeline t = napterm::timeline(pic, line);
    EXPECT_LE(t.frames.size(), 302u);
    // Sampled more sparsely, the screens still change at their pauses' ends;
    // the last one shows for good.
    EXPECT_GE(t.totalTenths(), 38u * 126000);
    EXPECT_LE(t.totalTenths(), micros / 100000);
}

}  // namespace

namespace {

// A filled shape shows once the terminal has painted it: how long after its
// last byte, as measured on the period terminal at 9600 bit/s (pages of 20
// to 200 such fills; about 1 ms a fill of error), and what the model gives.
struct PaintCase {
    const char* name;
    const char* stream;  // the shape, then a character: the entry after it
    double measuredMs, withinMs;
};

void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

#define MASK_A "1B 44 41 0C 3E 5C 33 40 40 40 53 40 40 1B 45 23 60 "  // left half on
const PaintCase kPaintCases[] = {
    {"ScreenPolygon", "37 40 40 40 58 78 78 43 40 40 60 40 48 0F 41", 31, 3},
    {"HalfWidthPolygon", "37 40 40 40 50 40 40 43 40 40 70 40 40 0F 41", 20, 3},
    {"CrossHatchedScreenPolygon", "23 58 37 40 40 40 58 78 78 43 40 40 60 40 48 0F 41", 31, 3},
    {"ScreenTriangle", "37 40 40 40 58 78 78 63 40 48 0F 41", 42, 4},
    {"Circle480", "2F 50 40 40 43 40 40 0F 41", 33, 3},
    {"Circle240", "2F 50 40 40 41 44 40 0F 41", 17, 3},
    {"MaskScreenPolygon", MASK_A "37 40 40 40 58 78 78 43 40 40 60 40 48 0F 41", 315, 10},
    {"MaskScreenRect", MASK_A "33 40 40 40 5B 78 78 0F 41", 290, 10},
    {"MaskCircle480", MASK_A "2F 50 40 40 43 40 40 0F 41", 200, 10},
    // As fast as the line: 200 screen rectangles took 1.9 s of 1.88.
    {"SolidScreenRect", "33 40 40 40 5B 78 78 0F 41", 0, 0},
    {"HighlightedScreenRect", "23 44 33 40 40 40 5B 78 78 0F 41", 0, 0},
    {"OutlinedScreenPolygon", "36 40 40 40 58 78 78 43 40 40 60 40 48 0F 41", 0, 0},
    // Off the screen nothing is painted.
    {"PolygonOffTheScreen", "37 66 7B 44 48 60 60 40 46 42 70 58 60 0F 41", 0, 0},
};

class PaintTime : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintTime, AFillShowsOnceTheTerminalHasPaintedIt) {
    const PaintCase& c = GetParam();
    const napterm::Picture pic = termtest::decodeHex(c.stream);
    napterm::Line line;  // 9600 bit/s
    const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
    ASSERT_GE(pic.ops.size(), 2u);
    ASSERT_EQ(pic.ops.back().kind, OpKind::Char);
    const std::size_t k = pic.ops.size() - 2;
    const napterm::Op& shape = pic.ops[k];
    const double lastByte = static_cast<double>(shape.arrived) * 10'000'000 / line.baud;
    EXPECT_NEAR((static_cast<double>(when[k].shown) - lastByte) / 1000, c.measuredMs, c.withinMs + 1);
    // The character after it waits for it.
    const std::uint64_t itsByte = std::uint64_t{pic.ops[k + 1].arrived} * 10'000'000 / line.baud;
    EXPECT_EQ(when[k + 1].shown, std::max(when[k].shown, itsByte));
}

INSTANTIATE_TEST_SUITE_P(Line, PaintTime, ::testing::ValuesIn(kPaintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// While a slow fill paints, what comes after waits in the queue, and once it
// is full the line is held until the fill is done, as in a pause.
TEST(Line, AFullQueueHoldsTheLineWhileAFillPaints) {
    const napterm::Picture pic = termtest::decodeHex(
        MASK_A "37 40 40 40 58 78 78 43 40 40 60 40 48 37 40 40 40 58 78 78 43 40 40 60 40 48 0F " + characters(500));
    napterm::Line line;  // 9600 bit/s, a queue of 410
    const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
    const std::vector<napterm::Op> chars = termtest::opsOf(pic, OpKind::Char);
    ASSERT_EQ(chars.size(), 500u);
    const std::size_t first = pic.ops.size() - chars.size();
    const std::uint64_t painted = when[first - 1].shown;
    ASSERT_GT(painted, 600'000u);  // two fills of 0.3 s
    // The characters that came meanwhile are drawn as it is done ...
    EXPECT_EQ(when[first].shown, painted);
    EXPECT_EQ(when[first + 408].shown, painted);
    // ... the one past the queue a byte after, and the rest at the line's pace.
    // (To the microsecond: each moment of the line is rounded down.)
    EXPECT_NEAR(static_cast<double>(when[first + 409].shown), static_cast<double>(painted + 1042), 1);
    EXPECT_NEAR(static_cast<double>(when[first + 499].shown), static_cast<double>(painted + 94792), 1);
}

// Only what lies on the screen is painted.
TEST(Line, OnlyTheScreensShareOfAFillIsPainted) {
    // A square from (-1/2, -1/2) of side 1: a 320 x 320 quarter of it on the screen.
    const napterm::Picture half = termtest::decodeHex("37 76 40 40 58 78 78 43 47 47 60 40 48 0F 41");
    const napterm::Picture screen = termtest::decodeHex("37 40 40 40 58 78 78 43 40 40 60 40 48 0F 41");
    napterm::Line line;
    const auto delay = [&](const napterm::Picture& pic) {
        const std::vector<napterm::Arrival> when = napterm::arrivals(pic, line);
        std::size_t k = pic.ops.size();
        while (k-- > 0 && pic.ops[k].kind != OpKind::Polygon) {
        }
        return static_cast<double>(when.at(k).shown) - static_cast<double>(pic.ops[k].arrived) * 10'000'000 / line.baud;
    };
    // 320 rows and 102400 pixels against 480 and 307200: 13 ms against 31.
    EXPECT_NEAR(delay(half) / 1000, 13.3, 1);
    EXPECT_NEAR(delay(screen) / 1000, 31, 1);
}

}  // namespace
