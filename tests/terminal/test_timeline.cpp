// The timeline: the frames a stream's pauses and blinking give, their
// lengths, and their colours as paint() shows them at the same moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "shared_folder.h"
#include "terminal_support.h"

namespace {

using Rgb = napterm::Rgb8;

constexpr Rgb kViolet{190, 0, 255};     // default entry 9
constexpr Rgb kYellow{255, 255, 0};     // default entry 12
constexpr Rgb kGreenCyan{0, 255, 130};  // default entry 14

// Whole visible screen: corner (0, 0), size (255/256, 25/32).
#define SCREEN "40 40 40 5B 79 78 "

Rgb centre(const napterm::Timeline& t, std::size_t frame) {
    const napterm::TimelineFrame& f = t.frames.at(frame);
    const std::uint8_t address = t.screens.at(f.screen).at(240 * napterm::Frame::kWidth + 320);
    return f.map.at(address);
}

struct Case {
    const char* name;
    const char* stream;
    std::vector<std::pair<Rgb, std::uint32_t>> frames;  // the centre's colour and the frame's tenths
    bool loops;
    std::size_t cycleStart;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"StillPictureIsOneFrame", "3E 64 33 " SCREEN, {{kViolet, 0}}, false, 0},
    {"TwoWaitsGiveThreeStages",
     "3E 64 33 " SCREEN "3D 5C 4A 3E 70 33 " SCREEN "3D 5C 54 3E 78 33 " SCREEN,
     {{kViolet, 10}, {kYellow, 20}, {kGreenCyan, 0}},
     false,
     0},
    {"WaitsInARowAreOnePause",
     "3E 64 33 " SCREEN "3D 5C 45 3D 5C 45 3E 70 33 " SCREEN,
     {{kViolet, 10}, {kYellow, 0}},
     false,
     0},
    {"AWaitAtTheEndShowsTheEndForGood", "3E 64 33 " SCREEN "3D 5C 4A", {{kViolet, 0}}, false, 0},
    {"AWaitWithNothingDrawnAfterItMerges", "3E 64 33 " SCREEN "3D 5C 4A 3E 64", {{kViolet, 0}}, false, 0},
    {"BlinkAlternatesOnThenOff", "3E 64 3F 78 45 45 33 " SCREEN, {{kGreenCyan, 5}, {kViolet, 5}}, true, 0},
    {"UnevenBlinkKeepsItsIntervals", "3E 64 3F 78 42 47 33 " SCREEN, {{kGreenCyan, 2}, {kViolet, 7}}, true, 0},
    {"StageThenBlinkingEnd",
     "3E 70 33 " SCREEN "3D 5C 4A 3E 64 3F 78 45 45 33 " SCREEN,
     {{kYellow, 10}, {kGreenCyan, 5}, {kViolet, 5}},
     true,
     1},
    {"StoppedBlinkIsStill", "3E 64 3F 78 45 45 3F 33 " SCREEN, {{kViolet, 0}}, false, 0},
    // The terminal blinks while it waits; each pause starts in the "on" phase.
    {"BlinkingGoesOnThroughAPause",
     "3E 64 3F 78 45 45 33 " SCREEN "3D 5C 54 3E 70",
     {{kGreenCyan, 5}, {kViolet, 5}, {kGreenCyan, 5}, {kViolet, 5}, {kGreenCyan, 5}, {kViolet, 5}},
     true,
     4},
    // The blinking entry is then covered everywhere: the end does not move.
    {"APauseShorterThanTheCycleEndsWithin",
     "3E 64 3F 78 45 45 33 " SCREEN "3D 5C 47 3E 70 33 " SCREEN,
     {{kGreenCyan, 5}, {kViolet, 2}, {kYellow, 0}},
     false,
     0},
    {"ABlinkNothingShowsIsStill", "3E 64 3F 78 45 45 3E 70 33 " SCREEN, {{kYellow, 0}}, false, 0},
    // A pause that blinks only where nothing shows it is one frame.
    {"APauseBlinkingUnseenIsOneFrame",
     "3E 64 3F 78 45 45 3E 70 33 " SCREEN "3D 5C 54 3E 78 33 " SCREEN,
     {{kYellow, 20}, {kGreenCyan, 0}},
     false,
     0},
};

class TimelineCase : public ::testing::TestWithParam<Case> {};

TEST_P(TimelineCase, FramesColoursAndLengths) {
    const Case& c = GetParam();
    const napterm::Timeline t = napterm::timeline(termtest::decodeHex(c.stream));
    ASSERT_EQ(t.frames.size(), c.frames.size());
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
        EXPECT_EQ(centre(t, k), c.frames[k].first) << "frame " << k;
        EXPECT_EQ(t.frames[k].tenths, c.frames[k].second) << "frame " << k;
        total += c.frames[k].second;
    }
    EXPECT_EQ(t.loops, c.loops);
    if (c.loops) {
        EXPECT_EQ(t.cycleStart, c.cycleStart);
    }
    EXPECT_EQ(t.totalTenths(), total);
    // Each frame's moment paints it: the rule another renderer draws it by.
    const napterm::Picture picture = termtest::decodeHex(c.stream);
    for (std::size_t k = 0; k < t.frames.size(); ++k) {
        const napterm::TimelineFrame& f = t.frames[k];
        ASSERT_LT(f.screen, t.screens.size());
        const napterm::Frame painted = napterm::paint(picture, napterm::frameOptions(f));
        EXPECT_EQ(painted.index, t.screens[f.screen]) << "frame " << k;
        EXPECT_EQ(painted.map, f.map) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Timeline, TimelineCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

Rgb at(const napterm::Timeline& t, std::size_t frame, int x) {
    const napterm::TimelineFrame& f = t.frames.at(frame);
    return f.map.at(t.screens.at(f.screen).at(240 * napterm::Frame::kWidth + static_cast<std::size_t>(x)));
}

// Entry 9 (left half) and entry 5 (right half) blink to entry 14, 0.2 s on
// and off, the second starting 0.2 s after the first: they take turns.
TEST(Timeline, AStartDelayCountsFromTheProcessBefore) {
    const napterm::Timeline t =
        napterm::timeline(termtest::decodeHex("3E 64 3F 78 42 42 40 78 42 42 42 "  // 9 -> 14, then 5 -> 14 delayed by 2
                                              "3E 64 33 40 40 40 53 41 40 "        // left half in entry 9
                                              "3E 54 33 50 40 40 4B 79 78"));      // right half in entry 5
    ASSERT_TRUE(t.loops);
    ASSERT_EQ(t.frames.size(), 2u);
    EXPECT_EQ(t.frames[0].tenths, 2u);
    EXPECT_EQ(at(t, 0, 160), kGreenCyan);
    EXPECT_NE(at(t, 0, 480), kGreenCyan);
    EXPECT_EQ(at(t, 1, 160), kViolet);
    EXPECT_EQ(at(t, 1, 480), kGreenCyan);
}

// Entry 9 (left half) blinks to entry 5 (right half), which blinks to entry
// 14. Processes due together act newest first, and one turning ON copies
// what its blink-to entry shows then: the colour pairs the period terminal
// showed for these two pages, every pair it showed and no other.
TEST(Timeline, BlinkChainsShowThePeriodTerminalsPairs) {
    constexpr Rgb kGrey{182, 182, 182};  // default entry 5
    const struct {
        const char* stream;
        std::set<std::pair<Rgb, Rgb>> pairs;
    } cases[] = {
        // 5 -> 14 and then 9 -> 5, both 0.2 s each way: 9 reads 5 before 5 turns ON.
        {"3E 54 3F 78 42 42 40 3E 64 3F 54 42 42 40", {{kGrey, kGreenCyan}, {kViolet, kGrey}}},
        // 5 -> 14 at 0.1 s, 9 -> 5 at 0.4 s: 9 keeps the colour it copied.
        {"3E 54 3F 78 41 41 40 3E 64 3F 54 44 44 40",
         {{kGrey, kGreenCyan}, {kGrey, kGrey}, {kViolet, kGreenCyan}, {kViolet, kGrey}}},
    };
    for (const auto& c : cases) {
        const napterm::Timeline t = napterm::timeline(
            termtest::decodeHex(std::string(c.stream) + " 33 40 40 40 53 41 40 3E 54 33 50 40 40 4B 79 78"));
        std::set<std::pair<Rgb, Rgb>> pairs;
        for (std::size_t k = 0; k < t.frames.size(); ++k) pairs.insert({at(t, k, 160), at(t, k, 480)});
        EXPECT_EQ(pairs, c.pairs) << c.stream;
    }
}

// The last frame of a still is what paint() shows; with more stages than
// kept, the later pauses are drawn through and the end is still the end.
TEST(Timeline, EndIsThePaintedStillAndStagesAreBounded) {
    std::string stream = "3E 64 33 " SCREEN;
    for (int k = 0; k < 6; ++k) stream += std::string(k % 2 ? "3E 64" : "3E 70") + " 33 " SCREEN "3D 5C 45 ";
    stream += "3E 78 33 " SCREEN;
    const napterm::Picture picture = termtest::decodeHex(stream);
    napterm::TimelineLimits limits;
    limits.maxScreens = 3;
    const napterm::Timeline t = napterm::timeline(picture, limits);
    ASSERT_EQ(t.frames.size(), 4u);
    const napterm::Frame still = napterm::paint(picture);
    EXPECT_EQ(t.screens.at(t.frames.back().screen), still.index);
    EXPECT_EQ(t.frames.back().map, still.map);
    EXPECT_EQ(centre(t, 3), kGreenCyan);
}

// Blinking through many long pauses, with new colours at each: the frames
// stay within maxFrames, the pause that reaches it holds its last frame to
// its end, later pauses are drawn through, and the end's cycle is whole.
TEST(Timeline, BlinkingPausesStayWithinTheFrameBound) {
    std::string stream = "3E 64 3F 78 45 45 33 " SCREEN;
    for (int k = 0; k < 40; ++k)  // a minute each (ten intervals of 6.3 s), entry 9 recoloured
        stream += "3D 5C 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 3C " + std::string(k % 2 ? "41" : "42") + " 40 40 ";
    const napterm::Picture picture = termtest::decodeHex(stream);
    for (const std::size_t maxFrames : {std::size_t{20}, std::size_t{64}, napterm::TimelineLimits{}.maxFrames}) {
        SCOPED_TRACE("at most " + std::to_string(maxFrames) + " frames");
        napterm::TimelineLimits limits;
        limits.maxFrames = maxFrames;
        const napterm::Timeline t = napterm::timeline(picture, limits);
        ASSERT_TRUE(t.loops);
        ASSERT_EQ(t.cycleStart + 2, t.frames.size());
        EXPECT_LE(t.frames.size(), maxFrames);
        EXPECT_GE(t.frames.size() + 1, maxFrames) << "the bound cut the pauses short of it";
        EXPECT_EQ(t.frames[t.cycleStart].tenths, 5u);
        EXPECT_EQ(t.frames[t.cycleStart + 1].tenths, 5u);
        // Whole pauses: the one that reached the bound held to its end.
        std::uint64_t pauses = 0;
        for (std::size_t k = 0; k < t.cycleStart; ++k) pauses += t.frames[k].tenths;
        EXPECT_EQ(pauses % 630, 0u) << pauses;
        EXPECT_LT(pauses, 40u * 630);
        EXPECT_GT(t.frames[t.cycleStart - 1].tenths, 5u);
    }
}

// Sampling the blinking of pauses is bounded work (a pass over the colour
// operations a tenth): a pause past the budget shows its "on" phase alone.
TEST(Timeline, PausesPastTheBlinkBudgetShowTheirOnPhase) {
    // Two pauses of a second, entry 9 recoloured between them.
    const napterm::Picture picture =
        termtest::decodeHex("3E 64 3F 78 45 45 33 " SCREEN "3D 5C 4A 3C 41 40 40 3D 5C 4A");
    std::uint64_t coloursBeforeFirst = 0;
    for (const napterm::Op& op : picture.ops) {
        if (op.kind == napterm::OpKind::Wait) break;
        coloursBeforeFirst += op.kind == napterm::OpKind::SetColor || op.kind == napterm::OpKind::Blink ||
                              op.kind == napterm::OpKind::BlinkStop;
    }
    const std::uint64_t first = 10 * (coloursBeforeFirst + 1);  // a 10-tenth cycle
    const struct {
        std::uint64_t budget;
        std::vector<std::uint32_t> tenths;
    } cases[] = {
        {0, {20, 5, 5}},                   // both on, merged
        {first, {5, 5, 10, 5, 5}},         // the first blinks, the second is on
        {UINT64_MAX, {5, 5, 5, 5, 5, 5}},  // both blink
    };
    for (const auto& c : cases) {
        napterm::TimelineLimits limits;
        limits.maxPauseBlinkWork = c.budget;
        const napterm::Timeline t = napterm::timeline(picture, limits);
        std::vector<std::uint32_t> tenths;
        for (const napterm::TimelineFrame& f : t.frames) tenths.push_back(f.tenths);
        EXPECT_EQ(tenths, c.tenths) << "budget " << c.budget;
        EXPECT_EQ(centre(t, 0), kGreenCyan) << "budget " << c.budget;
    }
}

// The colours of each blink phase are those paint() gives at that blink
// time, on every corpus page that blinks.
TEST(Timeline, BlinkPhasesMatchPaintOnTheCorpus) {
    const std::filesystem::path dir = naptest::sharedFolder() / "corpus";
    NAP_NEEDS_SHARED(!std::filesystem::is_directory(dir), "corpus/");
    int blinking = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".nap") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const napterm::Picture picture = napterm::decode(bytes);
        if (termtest::opsOf(picture, napterm::OpKind::Blink).empty()) continue;
        const napterm::Timeline t = napterm::timeline(picture);
        if (!t.loops) continue;
        ++blinking;
        SCOPED_TRACE(entry.path().filename().string());
        std::uint32_t at = 0;
        // The first phases of the cycle: a full paint each keeps the suite slow otherwise.
        for (std::size_t k = t.cycleStart; k < t.frames.size() && k < t.cycleStart + 3; ++k) {
            napterm::RenderOptions options;
            options.moment.blinkTenths = at;
            EXPECT_EQ(t.frames[k].map, napterm::paint(picture, options).map) << "at " << at << " tenths";
            at += t.frames[k].tenths;
        }
    }
    if (blinking == 0) GTEST_SKIP() << "no blinking page in the corpus";
}

// The stages are painted each from where the one before stopped: every
// screen is what paint() draws from scratch for its moment, on every corpus
// page (each distinct screen once: a paint each of hundreds of frames would
// slow the suite down).
TEST(Timeline, StagesArePaintedAsPaintDrawsThemOnTheCorpus) {
    const std::filesystem::path dir = naptest::sharedFolder() / "corpus";
    NAP_NEEDS_SHARED(!std::filesystem::is_directory(dir), "corpus/");
    size_t staged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".nap") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const napterm::Picture picture = napterm::decode(bytes);
        const napterm::Timeline t = napterm::timeline(picture);
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<bool> checked(t.screens.size(), false);
        for (const napterm::TimelineFrame& f : t.frames) {
            ASSERT_LT(f.screen, t.screens.size());
            if (checked[f.screen]) continue;
            checked[f.screen] = true;
            napterm::RenderOptions options;
            options.moment.drawn = f.drawn;
            EXPECT_TRUE(napterm::paint(picture, options).index == t.screens[f.screen]) << "screen " << f.screen;
        }
        staged += t.screens.size() > 1;
    }
    if (staged == 0) GTEST_SKIP() << "no page of stages in the corpus";
}

}  // namespace
