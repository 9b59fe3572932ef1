// What the inputs that once cost seconds and gigabytes (tests/crashers/terminal/)
// cost now through every output, with napterm's default limits: the peak of
// heap memory each output holds, counted by this program's operator new. No
// timing here: bench/bench_terminal.cpp times the same inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <vector>

#include "heap_peak.h"
#include "napterm/describe.h"
#include "napterm/napterm.h"
#include "napterm/vector.h"

namespace {

namespace fs = std::filesystem;

using heap_peak::peakOf;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Each output of any recorded input: "well under 100 MB".
constexpr std::size_t kCeiling = 100 * kMiB;

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> recordedStreams() {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    const fs::path dir = fs::path(NAP_SOURCE_DIR) / "tests" / "crashers" / "terminal";
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fuzz target's two header bytes come first.
        bytes.erase(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(2, std::ssize(bytes)));
        out.emplace_back(entry.path().filename().string(), std::move(bytes));
    }
    return out;
}

TEST(TerminalResources, TheCounterSeesWhatIsHeld) {
    // The check itself: a vector of 32 MiB is seen, freed memory is not.
    EXPECT_GE(peakOf([] { std::vector<std::uint8_t> v(32 * kMiB, 1); }), 32 * kMiB);
    EXPECT_LT(peakOf([] {}), kMiB);
}

TEST(TerminalResources, EveryRecordedInputStaysUnderItsCeilingInEveryOutput) {
    const auto streams = recordedStreams();
    ASSERT_FALSE(streams.empty());
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        napterm::Picture pic;
        EXPECT_LT(peakOf([&] { pic = napterm::decode(bytes); }), kCeiling) << "decode";
        EXPECT_LT(peakOf([&] { (void)napterm::paint(pic); }), kCeiling) << "paint";
        EXPECT_LT(peakOf([&] { (void)napterm::render(pic, {128, 96}); }), kCeiling) << "render";
        EXPECT_LT(peakOf([&] { (void)napterm::timeline(pic); }), kCeiling) << "timeline";
        EXPECT_LT(peakOf([&] { (void)napterm::toSvg(pic); }), kCeiling) << "SVG";
        napterm::VectorOptions crisp;
        crisp.crispEdges = true;
        EXPECT_LT(peakOf([&] { (void)napterm::toSvg(pic, crisp); }), kCeiling) << "SVG, crisp edges";
        // Cairo's own memory is not counted here, the scene it draws is.
        EXPECT_LT(peakOf([&] { (void)napterm::toPdf(pic); }), kCeiling) << "PDF";
        EXPECT_LT(peakOf([&] { (void)napterm::toJson(napterm::describe(pic)); }), kCeiling) << "listing";
    }
}

// Circles of 160 pixels replayed by macros from 4 KiB, 6,751 of them: the
// vector output made 358 MB of SVG scene and text from them.
TEST(TerminalResources, CirclesReplayedByMacrosStayUnderTheCeilingAsVectors) {
    std::vector<std::uint8_t> b = {0x1B, 0x40, 0x21, 0x2E, 0x4A, 0x40, 0x40, 0x50, 0x40,
                                   0x40, 0x70, 0x40, 0x40, 0x1B, 0x45, 0x1B, 0x40, 0x22};
    for (int k = 0; k < 16; ++k) b.insert(b.end(), {0x1D, 0x21});
    b.insert(b.end(), {0x1B, 0x45, 0x1B, 0x40, 0x23});
    for (int k = 0; k < 16; ++k) b.insert(b.end(), {0x1D, 0x22});
    b.insert(b.end(), {0x1B, 0x45, 0x1B, 0x2F, 0x7A});
    while (b.size() < 4096) b.insert(b.end(), {0x1D, 0x23});
    const napterm::Picture pic = napterm::decode(b);
    std::size_t arcs = 0;
    for (const napterm::Op& op : pic.ops) arcs += op.kind == napterm::OpKind::Arc;
    ASSERT_GT(arcs, 6000u);
    EXPECT_LT(peakOf([&] { (void)napterm::toSvg(pic); }), kCeiling) << "SVG";
    EXPECT_LT(peakOf([&] { (void)napterm::toPdf(pic); }), kCeiling) << "PDF";
}

}  // namespace
