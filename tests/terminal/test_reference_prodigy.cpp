// The terminal renderer against what the period terminal drew for the Prodigy
// pages (../shared/corpus-prodigy, frames in reference/pp3/prodigy): most are
// 8-bit coded, several draw their 7-bit text as PDIs after the preamble's SO.
// Two measures over the settled pages, as reference/README.md defines them:
// outside the character fields (textmask.py: tolerance 24, displacement 1,
// every `char` entry's cell widened by 2 pixels left out) and layout
// (tolerance 24, displacement 3). The floors are the figures reached; a fault
// that moves a page out of agreement fails here. Skips without ../shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "napterm/napterm.h"
#include "reference_support.h"

namespace fs = std::filesystem;

namespace {

using reftest::Mask;
using reftest::readPng;
using reftest::Result;
using reftest::Rgb8;

const fs::path kShared = NAP_SHARED_DIR;
constexpr int kW = 640, kH = 480;

// The cells of the display list's characters, widened by `margin` pixels, as
// textmask.py takes them (a rotated cell: the square of its longer side
// about the cursor).
Mask characterCells(const napterm::Picture& pic, int margin) {
    Mask m(static_cast<std::size_t>(kW) * kH, false);
    const double sx = kW, sy = kH / (25.0 / 32);
    for (const auto& op : pic.ops) {
        if (op.kind != napterm::OpKind::Char) continue;
        double xs[2] = {op.origin.x, op.origin.x + op.field.x}, ys[2] = {op.origin.y, op.origin.y + op.field.y};
        if (op.rotation != 0) {
            const double r = std::max(std::fabs(op.field.x), std::fabs(op.field.y));
            xs[0] = op.origin.x - r;
            xs[1] = op.origin.x + r;
            ys[0] = op.origin.y - r;
            ys[1] = op.origin.y + r;
        }
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min(xs[0], xs[1]) * sx)) - margin);
        const int x1 = std::min(kW, static_cast<int>(std::ceil(std::max(xs[0], xs[1]) * sx)) + margin);
        const int y0 = std::max(0, static_cast<int>(std::floor(kH - std::max(ys[0], ys[1]) * sy)) - margin);
        const int y1 = std::min(kH, static_cast<int>(std::ceil(kH - std::min(ys[0], ys[1]) * sy)) + margin);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) m[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] = true;
    }
    return m;
}

struct Page {
    std::string name;
    double outside = 100, layout = 100;  // shares, percent
};

std::vector<Page> measurePages() {
    const fs::path dir = kShared / "reference" / "pp3" / "prodigy";
    std::vector<Page> out;
    const std::map<std::string, std::string> status = reftest::manifestStatus(dir / "manifest.tsv");
    for (const auto& [name, st] : status) {
        if (st != "settled") continue;
        const fs::path nap = kShared / "corpus-prodigy" / (name + ".nap");
        Rgb8 ref;
        if (!fs::exists(nap) || !readPng(dir / (name + ".png"), ref)) continue;
        std::ifstream in(nap, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const napterm::Picture pic = napterm::decode(bytes);
        const napterm::Image img = napterm::render(pic);
        const Rgb8 cand{img.width, img.height, img.rgb};
        Page p;
        p.name = name;
        p.outside = compareOutside(ref, cand, 24, 1, characterCells(pic, 2)).share();
        p.layout = reftest::compareFrames(ref, cand, 24, 3, 0, -1).share();
        out.push_back(p);
    }
    return out;
}

TEST(TerminalReferenceProdigy, SettledPagesMatchThePeriodTerminal) {
    if (!fs::exists(kShared / "reference" / "pp3" / "prodigy" / "manifest.tsv") ||
        !fs::exists(kShared / "corpus-prodigy"))
        GTEST_SKIP() << "no Prodigy reference frames";
    const std::vector<Page> pages = measurePages();
    ASSERT_GE(pages.size(), 100u);
    int outsideAgree = 0, layoutAgree = 0;
    double worst = 0;
    for (const Page& p : pages) {
        outsideAgree += p.outside == 0;
        layoutAgree += p.layout == 0;
        worst = std::max(worst, p.outside);
        // No page far off outside the character fields (the worst left: a
        // filled spline through points off the screen, dashed arcs with a pel).
        EXPECT_LE(p.outside, 0.15) << p.name;
    }
    std::printf("prodigy settled: %zu pages, outside character fields %d agree (worst %.3f %%), layout %d agree\n",
                pages.size(), outsideAgree, worst, layoutAgree);
    EXPECT_GE(outsideAgree, 98);
    EXPECT_GE(layoutAgree, 102);
}

// The masked measure: a difference inside a left-out cell is not counted, one
// outside is, in both directions.
TEST(TerminalReferenceProdigy, TheMaskLeavesOutOnlyItsCells) {
    Rgb8 a{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
    Rgb8 b = a;
    auto set = [](Rgb8& img, int x, int y, std::uint8_t v) {
        std::uint8_t* p = img.px.data() + (static_cast<std::size_t>(y) * 8 + static_cast<std::size_t>(x)) * 3;
        p[0] = p[1] = p[2] = v;
    };
    set(b, 1, 1, 255);
    set(b, 6, 6, 255);
    Mask m(64, false);
    m[1 * 8 + 1] = true;
    const Result r = reftest::compareOutside(a, b, 24, 1, m);
    EXPECT_EQ(r.unexplainedCand, 1);
    EXPECT_EQ(r.unexplainedRef, 0);  // black is all round the white pixel
    EXPECT_EQ(reftest::compareOutside(a, b, 24, 1, Mask(64, true)).unexplainedCand, 0);
}

}  // namespace
