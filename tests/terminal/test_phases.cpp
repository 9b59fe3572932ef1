// The frames the period terminal kept showing on pages that never settled
// (reference/pp3/corpus/phases: blink cycles seen after the last byte), each
// looked for in the page's timeline by the measure of reference/compare.py
// (tol 24, disp 1): a phase is found when some timeline frame leaves at most
// 1 % of its pixels unexplained. Skips when ../shared/reference is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "napterm/napterm.h"
#include "reference_support.h"
#include "shared_folder.h"

namespace fs = std::filesystem;

namespace {

reftest::Rgb8 frameImage(const napterm::Timeline& t, std::size_t k) {
    const napterm::TimelineFrame& f = t.frames[k];
    reftest::Rgb8 img{napterm::Frame::kWidth, napterm::Frame::kHeight, {}};
    img.px.reserve(t.screens[f.screen].size() * 3);
    for (const std::uint8_t v : t.screens[f.screen]) img.px.insert(img.px.end(), f.map[v].begin(), f.map[v].end());
    return img;
}

// Pixels of every 7th that differ beyond the tolerance: a cheap ranking of
// the frames before the full measure.
long roughDifference(const reftest::Rgb8& ref, const napterm::Timeline& t, std::size_t k) {
    const napterm::TimelineFrame& f = t.frames[k];
    const std::vector<std::uint8_t>& screen = t.screens[f.screen];
    long n = 0;
    for (std::size_t i = 0; i < screen.size() && i * 3 + 2 < ref.px.size(); i += 7)
        n += !reftest::near(ref.px.data() + i * 3, f.map[screen[i]].data(), 24);
    return n;
}

std::vector<std::string> neverSettled(const fs::path& manifest) {
    std::vector<std::string> pages;
    for (const auto& [name, status] : reftest::manifestStatus(manifest))
        if (status == "never") pages.push_back(name);
    return pages;
}

TEST(TerminalPhases, TheUnsettledPagesShowTheirPhasesInTheTimeline) {
    const fs::path shared = naptest::sharedFolder();
    const fs::path dir = shared / "reference" / "pp3" / "corpus";
    NAP_NEEDS_SHARED(
        !fs::exists(dir / "manifest.tsv") || !fs::is_directory(dir / "phases") || !fs::exists(shared / "corpus"),
        "corpus/ with reference/pp3/corpus/manifest.tsv and phases/");
    int phases = 0, found = 0;
    std::set<std::string> complete;
    for (const std::string& name : neverSettled(dir / "manifest.tsv")) {
        std::vector<reftest::Rgb8> refs;
        for (reftest::Rgb8 ref;
             reftest::readPng(dir / "phases" / (name + "." + std::to_string(refs.size()) + ".png"), ref);)
            refs.push_back(std::move(ref));
        std::ifstream in(shared / "corpus" / (name + ".nap"), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (refs.empty() || bytes.empty()) continue;
        const napterm::Timeline t = napterm::timeline(napterm::decode(bytes));
        std::vector<std::vector<long>> rough(refs.size(), std::vector<long>(t.frames.size()));
        for (std::size_t k = 0; k < t.frames.size(); ++k)
            for (std::size_t r = 0; r < refs.size(); ++r) rough[r][k] = roughDifference(refs[r], t, k);
        int hits = 0;
        for (std::size_t r = 0; r < refs.size(); ++r) {
            std::vector<std::size_t> order(t.frames.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return rough[r][a] < rough[r][b]; });
            double best = 100;
            for (std::size_t i = 0; i < order.size() && i < 8; ++i)
                best = std::min(best, reftest::compareFrames(refs[r], frameImage(t, order[i]), 24, 1, 0, -1).share());
            hits += best <= 1.0;
            if (best > 1.0) std::printf("%s.%zu: best %.3f %%\n", name.c_str(), r, best);
        }
        phases += static_cast<int>(refs.size());
        found += hits;
        if (hits == static_cast<int>(refs.size())) complete.insert(name);
    }
    ASSERT_GT(phases, 0);
    std::printf("phase frames in the timeline: %d of %d, %zu pages complete\n", found, phases, complete.size());
    EXPECT_GE(found, 78);
    // Blink chasers (start delays), a blink chain (building), WAIT stages.
    for (const char* page : {"building", "dragon", "evtrain", "halleys", "idemo24", "im32", "momiji", "naplps03",
                             "naplps04", "naplps09", "ny2001", "ny2001j", "rabit", "train", "wmap1"})
        EXPECT_TRUE(complete.count(page)) << page;
}

}  // namespace
