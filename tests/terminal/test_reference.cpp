// The terminal renderer against what the period terminal drew: every settled
// page of the corpus and the 18 rosetta pages, compared with the reference
// frames by the measure of reference/compare.py (a pixel is unexplained when
// no pixel of its colour, within the tolerance, lies within the displacement
// in the other frame). Skips when ../shared/reference is absent.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "napterm/napterm.h"
#include "reference_support.h"
#include "shared_folder.h"

namespace fs = std::filesystem;

namespace {

using reftest::compareFrames;
using reftest::readPng;
using reftest::Result;
using reftest::Rgb8;

bool readJpeg(const fs::path& path, Rgb8& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr) { std::abort(); };  // the reference JPEGs are known good
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.w = static_cast<int>(cinfo.output_width);
    out.h = static_cast<int>(cinfo.output_height);
    out.px.resize(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out.px.data() + static_cast<std::size_t>(cinfo.output_scanline) * static_cast<std::size_t>(out.w) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rgb8 renderPage(const fs::path& nap, std::uint32_t settle, std::uint32_t buffer) {
    const std::vector<std::uint8_t> bytes = readBytes(nap);
    napterm::RenderOptions opt;
    opt.moment.settleTenths = settle;
    if (bytes.size() > buffer) opt.moment.settleAfterByte = static_cast<std::uint32_t>(bytes.size() - buffer);
    const napterm::Image img = napterm::render(napterm::decode(bytes), opt);
    return {img.width, img.height, img.rgb};
}

// The cells of every character of the stream on a 640 x 480 frame, widened
// by two pixels, as reference/textmask.py leaves them out: what the measure
// then sees is everything but the glyphs, text drawn in another place included.
std::vector<bool> characterCells(const napterm::Picture& pic) {
    constexpr int kW = 640, kH = 480, kMargin = 2;
    const double sy = kH / pic.visibleHeight;
    std::vector<bool> mask(static_cast<std::size_t>(kW) * kH, false);
    for (const napterm::Op& op : pic.ops) {
        if (op.kind != napterm::OpKind::Char) continue;
        double xs[2] = {op.origin.x, op.origin.x + op.field.x}, ys[2] = {op.origin.y, op.origin.y + op.field.y};
        if (op.rotation != 0) {
            const double r = std::max(std::fabs(op.field.x), std::fabs(op.field.y));
            xs[0] = op.origin.x - r, xs[1] = op.origin.x + r, ys[0] = op.origin.y - r, ys[1] = op.origin.y + r;
        }
        const auto clampX = [](double v) { return static_cast<int>(std::clamp(v, 0.0, double{kW})); };
        const auto clampY = [](double v) { return static_cast<int>(std::clamp(v, 0.0, double{kH})); };
        const int x0 = clampX(std::floor(std::min(xs[0], xs[1]) * kW) - kMargin);
        const int x1 = clampX(std::ceil(std::max(xs[0], xs[1]) * kW) + kMargin);
        const int y0 = clampY(std::floor(kH - std::max(ys[0], ys[1]) * sy) - kMargin);
        const int y1 = clampY(std::ceil(kH - std::min(ys[0], ys[1]) * sy) + kMargin);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) mask[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] = true;
    }
    return mask;
}

// compare.py's measure: the share (percent) of the larger unexplained count.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

const fs::path kShared = naptest::sharedFolder();

// The reference capture took a page once its screen had been still for three
// seconds after the last byte was sent; the line was flow-controlled, so the
// last byte went out when the terminal had read all but its receive buffer.
// A pause longer than that, among the last 256 bytes, is where the frame was
// taken (sail: its last pause; crap1: its first).
constexpr std::uint32_t kSettle = 31;
constexpr std::uint32_t kBuffer = 256;

TEST(TerminalReference, CorpusSettledPagesMatchThePeriodTerminal) {
    const fs::path dir = kShared / "reference" / "pp3" / "corpus";
    NAP_NEEDS_SHARED(!fs::exists(dir / "manifest.tsv") || !fs::exists(kShared / "corpus"),
                     "corpus/ with reference/pp3/corpus/manifest.tsv");
    const std::map<std::string, std::string> status = reftest::manifestStatus(dir / "manifest.tsv");
    std::vector<double> shares;
    int agree = 0, layoutAgree = 0, outsideAgree = 0;
    for (const auto& [name, st] : status) {
        if (st != "settled") continue;
        const fs::path nap = kShared / "corpus" / (name + ".nap");
        Rgb8 ref;
        if (!fs::exists(nap) || !readPng(dir / (name + ".png"), ref)) continue;
        const Rgb8 cand = renderPage(nap, kSettle, kBuffer);
        const Result r = compareFrames(ref, cand, 24, 1, 0, -1);
        shares.push_back(r.share());
        agree += r.agree();
        // Three pixels of displacement forgive a glyph's strokes, not a word
        // or a line in another place.
        layoutAgree += compareFrames(ref, cand, 24, 3, 0, -1).agree();
        const std::vector<bool> cells = characterCells(napterm::decode(readBytes(nap)));
        const Result outside = compareFrames(ref, cand, 24, 1, 0, -1, &cells);
        outsideAgree += outside.agree();
        // Outside the character fields no page may be off by more than stray
        // edge pixels of arcs and polygons.
        EXPECT_LE(outside.share(), 0.1) << name;
        // No page may be far off: the worst are pages of small text.
        EXPECT_LE(r.share(), 0.5) << name;
    }
    ASSERT_GE(shares.size(), 80u);
    const double median = quantile(shares, 0.5), p90 = quantile(shares, 0.9);
    std::printf(
        "corpus settled: %zu pages, median %.3f %%, p90 %.3f %%, %d agree, %d at displacement 3, %d outside "
        "character fields\n",
        shares.size(), median, p90, agree, layoutAgree, outsideAgree);
    EXPECT_LE(median, 0.005);
    EXPECT_LE(p90, 0.03);
    EXPECT_GE(agree, 51);
    EXPECT_GE(layoutAgree, 83);
    EXPECT_GE(outsideAgree, 80);
}

TEST(TerminalReference, RosettaPagesMatchTheirScreenshots) {
    const fs::path dir = kShared / "reference" / "rosetta";
    NAP_NEEDS_SHARED(!fs::exists(dir), "reference/rosetta/");
    int pages = 0, agree = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        const fs::path nap = fs::path(entry.path()).replace_extension(".nap");
        Rgb8 ref;
        if (!fs::exists(nap) || !readJpeg(entry.path(), ref)) continue;
        const Result r = compareFrames(ref, renderPage(nap, 0, 0), 64, 1, 1, 6);
        ++pages;
        agree += r.agree();
        // What differs is text: glyph strokes a pixel off.
        EXPECT_LE(r.share(), 0.2) << entry.path().filename();
    }
    ASSERT_EQ(pages, 18);
    std::printf("rosetta: %d of %d agree\n", agree, pages);
    EXPECT_GE(agree, 17);
}

// The measure itself: a one-pixel shift is explained, a new colour is not.
TEST(TerminalReference, TheMeasureExplainsShiftsButNotNewColours) {
    Rgb8 a{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
    Rgb8 b = a, c = a;
    auto set = [](Rgb8& img, int x, int y, std::uint8_t v) {
        std::uint8_t* p = img.px.data() + (static_cast<std::size_t>(y) * 8 + static_cast<std::size_t>(x)) * 3;
        p[0] = p[1] = p[2] = v;
    };
    set(a, 3, 3, 255);
    set(b, 4, 3, 255);  // shifted by one
    set(c, 3, 3, 128);  // another colour
    EXPECT_TRUE(compareFrames(a, b, 24, 1, 0, -1).agree());
    EXPECT_FALSE(compareFrames(a, b, 24, 0, 0, -1).agree());
    const Result r = compareFrames(a, c, 24, 1, 0, -1);
    EXPECT_EQ(r.unexplainedRef, 1);
    EXPECT_EQ(r.unexplainedCand, 1);
    // A pixel left out is not counted; one beside it still is.
    std::vector<bool> skip(8 * 8, false);
    skip[3 * 8 + 3] = true;
    EXPECT_TRUE(compareFrames(a, c, 24, 1, 0, -1, &skip).agree());
    set(c, 4, 4, 128);
    EXPECT_EQ(compareFrames(a, c, 24, 1, 0, -1, &skip).unexplainedCand, 1);
}

}  // namespace
