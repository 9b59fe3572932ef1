// The terminal renderer against what the period terminal drew: every settled
// page of the corpus and the 18 rosetta pages, compared with the reference
// frames by the measure of reference/compare.py (a pixel is unexplained when
// no pixel of its colour, within the tolerance, lies within the displacement
// in the other frame). Skips when ../shared/reference is absent.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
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

namespace fs = std::filesystem;

namespace {

struct Rgb8 {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // RGB rows
    const std::uint8_t* at(int x, int y) const {
        return px.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    }
};

bool readPng(const fs::path& path, Rgb8& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.w = static_cast<int>(image.width);
    out.h = static_cast<int>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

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

Rgb8 renderPage(const fs::path& nap, std::uint32_t settle, std::uint32_t buffer) {
    std::ifstream in(nap, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    napterm::RenderOptions opt;
    opt.settleTenths = settle;
    if (bytes.size() > buffer) opt.settleAfterByte = static_cast<std::uint32_t>(bytes.size() - buffer);
    const napterm::Image img = napterm::render(napterm::decode(bytes), opt);
    return {img.width, img.height, img.rgb};
}

// compare.py's measure: the share (percent) of the larger unexplained count.
struct Result {
    long unexplainedRef = 0, unexplainedCand = 0, pixels = 0;
    double share() const {
        return pixels ? 100.0 * static_cast<double>(std::max(unexplainedRef, unexplainedCand)) /
                            static_cast<double>(pixels)
                      : 100;
    }
    bool agree() const { return unexplainedRef == 0 && unexplainedCand == 0; }
};

bool near(const std::uint8_t* a, const std::uint8_t* b, int tol) {
    return std::abs(a[0] - b[0]) <= tol && std::abs(a[1] - b[1]) <= tol && std::abs(a[2] - b[2]) <= tol;
}

Result compareFrames(const Rgb8& ref, const Rgb8& cand, int tol, int disp, int trim, int maxoff) {
    int ox = 0, oy = 0;
    if (maxoff >= 0) {
        long best = -1;
        for (int y = 0; y <= std::min(maxoff, cand.h - ref.h); ++y) {
            for (int x = 0; x <= std::min(maxoff, cand.w - ref.w); ++x) {
                long sum = 0;
                for (int j = 0; j < ref.h; ++j) {
                    const std::uint8_t* r = ref.at(0, j);
                    const std::uint8_t* c = cand.at(x, y + j);
                    for (int i = 0; i < ref.w * 3; ++i) sum += std::abs(r[i] - c[i]);
                }
                if (best < 0 || sum < best) {
                    best = sum;
                    ox = x;
                    oy = y;
                }
            }
        }
    }
    const int x0 = trim, y0 = trim, w = ref.w - 2 * trim, h = ref.h - 2 * trim;
    ox += trim;
    oy += trim;
    auto candAt = [&](int x, int y) -> const std::uint8_t* {  // in reference coordinates, may be outside
        const int cx = ox + x, cy = oy + y;
        if (cx < 0 || cy < 0 || cx >= cand.w || cy >= cand.h) return nullptr;
        return cand.at(cx, cy);
    };
    Result r;
    r.pixels = static_cast<long>(w) * h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* rp = ref.at(x0 + x, y0 + y);
            const std::uint8_t* cp = candAt(x, y);
            if (!cp || near(rp, cp, tol)) continue;
            bool candExplained = false, refExplained = false;
            for (int dy = -disp; dy <= disp; ++dy) {
                for (int dx = -disp; dx <= disp; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (!candExplained && xx >= 0 && yy >= 0 && xx < w && yy < h &&
                        near(cp, ref.at(x0 + xx, y0 + yy), tol))
                        candExplained = true;
                    const std::uint8_t* other = candAt(xx, yy);
                    if (!refExplained && other && near(rp, other, tol)) refExplained = true;
                }
            }
            r.unexplainedCand += !candExplained;
            r.unexplainedRef += !refExplained;
        }
    }
    return r;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

const fs::path kShared = NAP_SHARED_DIR;

// The reference capture took a page once its screen had been still for three
// seconds after the last byte was sent; the line was flow-controlled, so the
// last byte went out when the terminal had read all but its receive buffer.
// A pause longer than that, among the last 256 bytes, is where the frame was
// taken (sail: its last pause; crap1: its first).
constexpr std::uint32_t kSettle = 31;
constexpr std::uint32_t kBuffer = 256;

TEST(TerminalReference, CorpusSettledPagesMatchThePeriodTerminal) {
    const fs::path dir = kShared / "reference" / "pp3" / "corpus";
    if (!fs::exists(dir / "manifest.tsv") || !fs::exists(kShared / "corpus")) GTEST_SKIP() << "no reference frames";
    std::map<std::string, std::string> status;
    std::ifstream manifest(dir / "manifest.tsv");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        if (f.size() > 3) status[f[0]] = f[3];
    }
    std::vector<double> shares;
    int agree = 0;
    for (const auto& [name, st] : status) {
        if (st != "settled") continue;
        const fs::path nap = kShared / "corpus" / (name + ".nap");
        Rgb8 ref;
        if (!fs::exists(nap) || !readPng(dir / (name + ".png"), ref)) continue;
        const Result r = compareFrames(ref, renderPage(nap, kSettle, kBuffer), 24, 1, 0, -1);
        shares.push_back(r.share());
        agree += r.agree();
        // No page may be far off: the worst are pages of proportional text.
        EXPECT_LE(r.share(), 3.6) << name;
    }
    ASSERT_GE(shares.size(), 80u);
    const double median = quantile(shares, 0.5), p90 = quantile(shares, 0.9);
    std::printf("corpus settled: %zu pages, median %.3f %%, p90 %.3f %%, %d agree\n", shares.size(), median, p90,
                agree);
    EXPECT_LE(median, 0.017);
    EXPECT_LE(p90, 0.3);
    EXPECT_GE(agree, 27);
}

TEST(TerminalReference, RosettaPagesMatchTheirScreenshots) {
    const fs::path dir = kShared / "reference" / "rosetta";
    if (!fs::exists(dir)) GTEST_SKIP() << "no rosetta pages";
    int pages = 0, agree = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        const fs::path nap = fs::path(entry.path()).replace_extension(".nap");
        Rgb8 ref;
        if (!fs::exists(nap) || !readJpeg(entry.path(), ref)) continue;
        const Result r = compareFrames(ref, renderPage(nap, 0, 0), 64, 1, 1, 6);
        ++pages;
        agree += r.agree();
        // The two that differ are text pages: glyph strokes a pixel off.
        EXPECT_LE(r.share(), 0.2) << entry.path().filename();
    }
    ASSERT_EQ(pages, 18);
    std::printf("rosetta: %d of %d agree\n", agree, pages);
    EXPECT_GE(agree, 16);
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
}

}  // namespace
