// Vector output: SVG and PDF drawn from the display list agree with the
// terminal raster once rendered (rsvg-convert, pdftoppm), within the
// tolerance of antialiasing; the SVG is well-formed and needs no font; the
// PDF is the same bytes every time.
//
// Agreement is measured as the reference comparison does: a pixel that
// differs is unexplained when no pixel of its colour (within kTol per
// channel) lies within kDisp pixels in the other image; the share is the
// larger of the two directions' counts over all pixels.
#include "napterm/vector.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>
#include "shared_folder.h"

namespace {

namespace fs = std::filesystem;
using napterm::Image;
using napterm::Picture;

constexpr int kTol = 64;  // per channel: an antialiased edge pixel is between two colours
constexpr int kDisp = 1;  // pixels: where the edge falls inside its pixel
// Percent of the screen left unexplained.
constexpr double kMaxShare = 2.0;          // antialiased: edges between far colours blend
constexpr double kMaxBlendShare = 0.3;     // antialiased, edge mixes explained
constexpr double kMaxCrispShare = 0.05;    // drawn without antialiasing
constexpr double kMaxInPlaceShare = 0.01;  // the same, every pixel in place (D 0)

bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

class Scratch {
public:
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        dir_ = fs::temp_directory_path() / ("napterm_vec_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }

private:
    fs::path dir_;
};

void writeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    ASSERT_TRUE(out.good()) << path;
}

// A PNG read back as RGB8 (empty when unreadable).
Image readPng(const std::string& path) {
    Image img;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        img.width = cairo_image_surface_get_width(s);
        img.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        img.rgb.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint32_t v = 0;
                std::memcpy(&v, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
                std::uint8_t* o = img.rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                                                    static_cast<std::size_t>(x)) *
                                                       3;
                o[0] = static_cast<std::uint8_t>(v >> 16);
                o[1] = static_cast<std::uint8_t>(v >> 8);
                o[2] = static_cast<std::uint8_t>(v);
            }
    }
    cairo_surface_destroy(s);
    return img;
}

// The unexplained share in percent (see the file comment). With `blends`,
// a colour is also explained by a mix of two colours found within kDisp
// (what an antialiased edge between them shows).
double unexplained(const Image& a, const Image& b, bool blends = false, int disp = kDisp) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 100;
    const int w = a.width, h = a.height;
    auto at = [w](const Image& im, int x, int y) {
        return im.rgb.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    };
    auto near = [](const std::uint8_t* p, const double* q) {
        return std::fabs(p[0] - q[0]) <= kTol && std::fabs(p[1] - q[1]) <= kTol && std::fabs(p[2] - q[2]) <= kTol;
    };
    auto nearPx = [&](const std::uint8_t* p, const std::uint8_t* q) {
        const double d[] = {static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2])};
        return near(p, d);
    };
    // The point of the segment u..v nearest to c.
    auto mix = [&](const std::uint8_t* c, const std::uint8_t* u, const std::uint8_t* v) {
        double uv = 0, uc = 0;
        for (int k = 0; k < 3; ++k) {
            uv += (v[k] - u[k]) * (v[k] - u[k]);
            uc += (c[k] - u[k]) * (v[k] - u[k]);
        }
        const double t = uv > 0 ? std::clamp(uc / uv, 0.0, 1.0) : 0;
        const double m[] = {u[0] + t * (v[0] - u[0]), u[1] + t * (v[1] - u[1]), u[2] + t * (v[2] - u[2])};
        return near(c, m);
    };
    auto found = [&](const std::uint8_t* colour, const Image& other, int x, int y) {
        const std::uint8_t* around[9];
        int n = 0;
        for (int yy = std::max(0, y - disp); yy <= std::min(h - 1, y + disp); ++yy)
            for (int xx = std::max(0, x - disp); xx <= std::min(w - 1, x + disp); ++xx) {
                if (nearPx(colour, at(other, xx, yy))) return true;
                if (n < 9) around[n++] = at(other, xx, yy);
            }
        if (!blends) return false;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (mix(colour, around[i], around[j])) return true;
        return false;
    };
    long inA = 0, inB = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = at(a, x, y);
            const std::uint8_t* q = at(b, x, y);
            if (nearPx(p, q)) continue;
            if (!found(q, a, x, y)) ++inB;
            if (!found(p, b, x, y)) ++inA;
        }
    return 100.0 * static_cast<double>(std::max(inA, inB)) / (static_cast<double>(w) * h);
}

struct Shares {
    // -1: that renderer is not installed. Plain: the reference measure;
    // blends: edge mixes explained too; crisp: the SVG drawn without
    // antialiasing.
    double svg = -1, svgBlends = -1, svgCrisp = -1, svgCrispExact = -1, pdf = -1, pdfBlends = -1;
};

Image rsvg(const std::string& svg, const Scratch& dir, const std::string& leaf) {
    writeFile(dir.path(leaf + ".svg"), svg.data(), svg.size());
    const std::string cmd =
        "rsvg-convert -w 640 -h 480 -o '" + dir.path(leaf + ".png") + "' '" + dir.path(leaf + ".svg") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readPng(dir.path(leaf + ".png"));
}

Image pdftoppm(const std::vector<std::uint8_t>& pdf, const Scratch& dir, const std::string& leaf) {
    writeFile(dir.path(leaf + ".pdf"), pdf.data(), pdf.size());
    const std::string cmd =
        "pdftoppm -r 72 -png -singlefile '" + dir.path(leaf + ".pdf") + "' '" + dir.path(leaf) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readPng(dir.path(leaf + ".png"));
}

// Renders both vector forms with the Debian tools and measures them
// against the terminal raster: the end of the stream, or the timeline's
// frame when one is given (drawn at its moment by both).
Shares measure(const Picture& pic, const Scratch& dir, const napterm::TimelineFrame* frame = nullptr) {
    Shares s;
    const napterm::VectorOptions vector = frame ? napterm::vectorFrameOptions(*frame) : napterm::VectorOptions{};
    const Image raster = napterm::render(pic, frame ? napterm::frameOptions(*frame) : napterm::RenderOptions{});
    if (have("rsvg-convert")) {
        const Image smooth = rsvg(napterm::toSvg(pic, vector), dir, "smooth");
        s.svg = unexplained(raster, smooth);
        s.svgBlends = unexplained(raster, smooth, true);
        napterm::VectorOptions crisp = vector;
        crisp.crispEdges = true;
        const Image hard = rsvg(napterm::toSvg(pic, crisp), dir, "crisp");
        s.svgCrisp = unexplained(raster, hard);
        s.svgCrispExact = unexplained(raster, hard, false, 0);
    }
    if (have("pdftoppm")) {
        const std::vector<std::uint8_t> pdf = napterm::toPdf(pic, vector);
        const Image page = pdftoppm(pdf, dir, "page");
        s.pdf = unexplained(raster, page);
        s.pdfBlends = unexplained(raster, page, true);
    }
    return s;
}

// Prints the figures and holds them to the limits: antialiased renderings
// within kMaxBlendShare once edge mixes count as explained (and kMaxShare
// without), the crisp SVG within kMaxCrispShare, and within kMaxInPlaceShare
// with no displacement allowed.
void check(const char* name, const Shares& s) {
    std::printf(
        "[ vector   ] %-18s svg %.3f %% (blends %.3f %%, crisp %.3f %%, in place %.3f %%), pdf %.3f %% (blends %.3f "
        "%%)\n",
        name, s.svg, s.svgBlends, s.svgCrisp, s.svgCrispExact, s.pdf, s.pdfBlends);
    if (s.svg >= 0) {
        EXPECT_LE(s.svg, kMaxShare);
        EXPECT_LE(s.svgBlends, kMaxBlendShare);
        EXPECT_LE(s.svgCrisp, kMaxCrispShare);
        EXPECT_LE(s.svgCrispExact, kMaxInPlaceShare);
    }
    if (s.pdf >= 0) {
        EXPECT_LE(s.pdf, kMaxShare);
        EXPECT_LE(s.pdfBlends, kMaxBlendShare);
    }
}

// ------------------------------------------------------------ crafted streams
// Streams in the 7-bit form with the default operand lengths (3-byte
// coordinates, 1-byte map addresses), PDI invoked into GL.
struct Stream {
    std::vector<std::uint8_t> b{0x0E};
    Stream& raw(std::initializer_list<int> bytes) {
        for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // A coordinate pair in 256ths.
    Stream& at(int x, int y) {
        const unsigned ux = static_cast<unsigned>(x) & 511u, uy = static_cast<unsigned>(y) & 511u;
        for (int k = 2; k >= 0; --k)
            b.push_back(static_cast<std::uint8_t>(0x40 | (((ux >> (3 * k)) & 7u) << 3) | ((uy >> (3 * k)) & 7u)));
        return *this;
    }
    Stream& colour(int entry) { return raw({0x3E, 0x40 + 4 * entry}); }
    Stream& colours(int entry, int background) { return raw({0x3E, 0x40 + 4 * entry, 0x40 + 4 * background}); }
    Stream& pel(int dx, int dy) { return raw({0x21, 0x48}).at(dx, dy); }
    Stream& texture(int byte) { return raw({0x23, byte}); }
    Stream& text(const std::string& s) {
        b.push_back(0x0F);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0x0E);
        return *this;
    }
    // A background over the visible screen, so gaps that leave pixels show.
    Stream& ground(int entry) { return colour(entry).raw({0x33}).at(0, 0).at(255, 200); }
    Picture decode() const { return napterm::decode(b); }
};

struct Case {
    const char* name;
    Stream stream;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> crafted() {
    std::vector<Case> cases;
    {
        // Filled polygons: cross-hatched in mode 1 over blue, vertically hatched
        // in mode 2, solid with a highlight.
        Stream s;
        s.ground(8).pel(2, 2).colour(12).texture(0x58);
        s.raw({0x37}).at(20, 20).at(90, 10).at(-30, 80).at(-50, -20);
        s.colours(5, 2).texture(0x48);
        s.raw({0x37}).at(130, 30).at(100, 0).at(0, 90).at(-60, 40);
        s.colour(7).texture(0x44);
        s.raw({0x37}).at(40, 130).at(60, 0).at(-30, 50);
        cases.push_back({"textured_polygons", s});
    }
    {
        // Lines stamped with a wide pel, a negative pel, dotted and dashed.
        Stream s;
        s.pel(3, 2).colour(7);
        s.raw({0x2A}).at(10, 10).at(200, 150);
        s.colour(10).raw({0x2A}).at(10, 150).at(230, 20);
        s.pel(-2, -3).colour(12).raw({0x2A}).at(20, 180).at(240, 175);
        s.pel(2, 2).colour(14).texture(0x41).raw({0x2A}).at(20, 100).at(240, 100);
        s.colours(11, 4).texture(0x42).raw({0x2A}).at(128, 10).at(130, 190);
        // A dotted polyline of short segments: the dots start afresh at each vertex.
        s.colour(13).pel(2, 2).texture(0x41).raw({0x24}).at(30, 40).raw({0x28}).at(37, 44).at(45, 40).at(52, 46).at(70,
                                                                                                                    30);
        s.texture(0x40).colour(7).pel(4, 4).raw({0x26}).at(60, 60).raw({0x26}).at(70, 64);
        cases.push_back({"pel_lines", s});
    }
    {
        // Text in the default field and in a large one, a proportional line,
        // and reversed text in mode 2.
        Stream s;
        s.colour(7).raw({0x24}).at(8, 170).text("Hello, NAPLPS 1983!");
        s.raw({0x22, 0x40, 0x40}).at(16, 20).raw({0x24}).at(8, 110).text("Big Ag");
        s.raw({0x22, 0x70, 0x40}).at(6, 10).raw({0x24}).at(8, 60).text("proportional ilW");
        s.colours(14, 1)
            .raw({0x22, 0x40, 0x40})
            .at(6, 10)
            .raw({0x24})
            .at(8, 20)
            .raw({0x0F, 0x1B, 0x48})
            .text("rev")
            .raw({0x0F, 0x1B, 0x49, 0x0E});
        s.colour(10).raw({0x24}).at(140, 60).raw({0x0F, 0x1B, 0x48}).text("mode 1").raw({0x0F, 0x1B, 0x49, 0x0E});
        s.colour(12).raw({0x24}).at(140, 20).raw({0x0F, 0x1B, 0x59}).text("under").raw({0x0F, 0x1B, 0x5A, 0x0E});
        cases.push_back({"text_two_sizes", s});
    }
    {
        // Rotated text (90, 180 and 270 degrees, path along the rotation) and a
        // mirrored field.
        Stream s;
        s.colour(7).raw({0x22, 0x49, 0x40}).at(12, 20).raw({0x24}).at(60, 40).text("Up 90");
        s.colour(12).raw({0x22, 0x46, 0x40}).at(12, 20).raw({0x24}).at(200, 150).text("Down 180");
        s.colour(14).raw({0x22, 0x5F, 0x40}).at(12, 20).raw({0x24}).at(230, 180).text("270 deg");
        s.colour(10).raw({0x22, 0x40, 0x40}).at(-12, -20).raw({0x24}).at(150, 60).text("mirror");
        cases.push_back({"text_rotated", s});
    }
    {
        // Mosaics: a row of block characters in the default field and a larger one.
        Stream s;
        s.colour(13).raw({0x24}).at(16, 120);
        s.raw({0x0F});
        for (int c : {0x7F, 0x35, 0x6A, 0x23, 0x2C, 0x70, 0x5F, 0x29}) s.raw({0x1D, c});
        s.raw({0x1B, 0x59});  // separated
        for (int c : {0x7F, 0x35}) s.raw({0x1D, c});
        s.raw({0x1B, 0x5A, 0x0E});
        s.raw({0x22, 0x40, 0x40}).at(20, 30).colour(9).raw({0x24}).at(16, 40).raw({0x0F});
        for (int c : {0x7F, 0x33, 0x3C, 0x61}) s.raw({0x1D, c});
        s.raw({0x0E});
        cases.push_back({"mosaic", s});
    }
    {
        // Circles: filled, outlined with a pel, an arc through three points, a
        // filled disc with a highlight.
        Stream s;
        s.ground(1).colour(12).raw({0x2F}).at(40, 100).at(60, 0);
        s.pel(2, 2).colour(7).raw({0x2E}).at(120, 100).at(90, 0);
        s.colour(14).raw({0x2E}).at(20, 20).at(40, 40).at(40, -40);
        s.colour(10).texture(0x44).raw({0x2F}).at(200, 40).at(40, 0);
        cases.push_back({"circles", s});
    }
    {
        // Rings in a line texture with a pel on a ground: a dotted circle, a
        // dashed arc through three points, a dash-dotted circle: the pattern is
        // laid by the ring's steps.
        Stream s;
        s.ground(1).pel(4, 4).colour(7).texture(0x41).raw({0x2E}).at(60, 100).at(60, 0);
        s.colour(14).texture(0x42).raw({0x2E}).at(150, 60).at(30, 40).at(30, -40);
        s.colour(12).texture(0x43).raw({0x2E}).at(180, 150).at(50, 0);
        cases.push_back({"textured_rings", s});
    }
    {
        // Shapes reaching far off the screen, which the raster steps only near
        // it: a filled circle centred off the right edge, a pel-stamped circle
        // round the lower-left corner, a filled arc whose ends lie off both
        // sides, a dotted polyline running out past the right edge.
        Stream s;
        s.ground(1).colour(12).raw({0x2F}).at(200, 100).at(250, 0);
        s.pel(2, 2).colour(7).raw({0x2E}).at(-100, -100).at(250, 250);
        s.colour(14).raw({0x2F}).at(-200, 50).at(250, 100).at(250, -100);
        s.colour(10).texture(0x41).raw({0x24}).at(-250, 30).raw({0x28}).at(255, 10).at(255, 10).at(255, 10);
        cases.push_back({"off_screen_shapes", s});
    }
    {
        // Pels growing left and down: stamps before their points, fills that
        // stop before their right edges' outline pixels; a highlighted polygon.
        Stream s;
        s.ground(1).pel(-2, -2).colour(7).raw({0x33}).at(40, 40).at(60, 30);
        s.colour(14).raw({0x32}).at(120, 40).at(50, 40);
        s.pel(-1, 1).colour(12).raw({0x2A}).at(20, 120).at(90, 170);
        s.colour(10).texture(0x44).raw({0x37}).at(150, 120).at(60, 20).at(-20, 50);
        cases.push_back({"negative_pels", s});
    }
    return cases;
}

class CraftedVector : public ::testing::TestWithParam<Case> {};

TEST_P(CraftedVector, RendersLikeTheRaster) {
    if (!have("rsvg-convert") && !have("pdftoppm")) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm installed";
    const Picture pic = GetParam().stream.decode();
    ASSERT_FALSE(pic.ops.empty());
    // The comparison means something only where the stream drew: at least
    // 1 % of the screen differs from its most common colour.
    const Image raster = napterm::render(pic);
    std::map<std::uint32_t, long> counts;
    for (std::size_t k = 0; k < raster.rgb.size(); k += 3)
        ++counts[(static_cast<std::uint32_t>(raster.rgb[k]) << 16) | (raster.rgb[k + 1] << 8) | raster.rgb[k + 2]];
    long most = 0;
    for (const auto& [colour, n] : counts) most = std::max(most, n);
    EXPECT_GT(640L * 480 - most, 640L * 480 / 100);
    Scratch dir;
    check(GetParam().name, measure(pic, dir));
}

INSTANTIATE_TEST_SUITE_P(Streams, CraftedVector, ::testing::ValuesIn(crafted()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- corpus pages
// Pages with what the crafted streams lack: mask textures, DRCS, much text,
// hatching and arcs, a scroll.
const char* const kPages[] = {"beer", "seaport", "house", "sail", "email2", "farm", "tako"};

class CorpusVector : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusVector, RendersLikeTheRaster) {
    const fs::path file = naptest::sharedFolder() / "corpus" / (std::string(GetParam()) + ".nap");
    NAP_NEEDS_SHARED(!fs::exists(file), "corpus/" + std::string(GetParam()) + ".nap");
    if (!have("rsvg-convert") && !have("pdftoppm")) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm installed";
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const Picture pic = napterm::decode(bytes);
    Scratch dir;
    check(GetParam(), measure(pic, dir));
}

INSTANTIATE_TEST_SUITE_P(Pages, CorpusVector, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param); });

// Scrolls over groups (reversed text in mode 1 is drawn through a mask):
// the group straddling the region is kept outside it and moved inside.
TEST(VectorScroll, GroupsAcrossTheRegionMoveInsideIt) {
    if (!have("rsvg-convert") && !have("pdftoppm")) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm installed";
    Stream s;
    s.ground(1).colour(14).raw({0x22, 0x40, 0x40}).at(16, 24).raw({0x24}).at(40, 90);
    s.raw({0x0F, 0x1B, 0x48}).text("Scroll").raw({0x0F, 0x1B, 0x49, 0x0E});
    s.colour(12).texture(0x58).pel(2, 2).raw({0x37}).at(30, 30).at(150, 20).at(-40, 120);
    Picture pic = s.decode();
    for (const auto& [dx, dy] : {std::pair{0.0, 12.0 / 256}, std::pair{8.0 / 256, -5.0 / 256}}) {
        napterm::Op scroll;
        scroll.kind = napterm::OpKind::Scroll;
        scroll.style.mode = napterm::ColourMode::MapWithBackground;
        scroll.style.background = 4;
        scroll.first = static_cast<std::uint32_t>(pic.points.size());
        pic.points.push_back({dx, dy});
        scroll.origin = {0.25, 0.3};
        scroll.field = {0.5, 0.25};
        pic.ops.push_back(scroll);
    }
    Scratch dir;
    check("scrolled groups", measure(pic, dir));
    EXPECT_NE(napterm::toSvg(pic).find("<mask"), std::string::npos) << "the reversed text is a masked group";
}

// Chromium's screenshot of an SVG at the terminal's size, after `ms` of
// virtual time when not 0 (empty when it failed). A run of more than a
// minute counts as hung: timeout kills it with its process group.
Image chromiumShot(const std::string& svg, const Scratch& dir, const std::string& leaf, int ms) {
    writeFile(dir.path(leaf + ".svg"), svg.data(), svg.size());
    const std::string cmd =
        "timeout -k 5 60 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
        "--force-device-scale-factor=1 --run-all-compositor-stages-before-draw --user-data-dir='" +
        dir.path("profile-" + leaf) + "' --window-size=640,480" +
        (ms > 0 ? " --virtual-time-budget=" + std::to_string(ms) : std::string()) + " --screenshot='" +
        dir.path(leaf + ".png") + "' 'file://" + dir.path(leaf + ".svg") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << " (exit 124: hung)";
    return readPng(dir.path(leaf + ".png"));
}

// ------------------------------------------------------------ moments
// Three stages: textured polygons and a rectangle, a pause of 1 s, pel
// lines and another rectangle, a pause of 2 s, text and a rectangle whose
// entry (12) blinks to entry 14, half a second each.
Picture staged() {
    const std::vector<Case> parts = crafted();
    Stream s;
    auto append = [&](const Stream& part) { s.b.insert(s.b.end(), part.b.begin(), part.b.end()); };
    append(parts[0].stream);
    s.colour(13).raw({0x33}).at(170, 150).at(70, 40);
    s.raw({0x3D, 0x5C, 0x4A});
    append(parts[1].stream);
    s.colour(10).raw({0x33}).at(170, 10).at(70, 60);
    s.raw({0x3D, 0x5C, 0x54});
    append(parts[2].stream);
    s.colour(12).raw({0x3F, 0x78, 0x45, 0x45}).raw({0x33}).at(150, 80).at(90, 60);
    return s.decode();
}

// Each frame of the timeline, drawn as vectors at its moment, is its raster
// frame; neighbouring frames differ by more than the measure forgives, so a
// frame drawn at another moment would fail.
TEST(VectorMoment, EveryTimelineFrameDrawsLikeItsRasterFrame) {
    if (!have("rsvg-convert") && !have("pdftoppm")) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm installed";
    const Picture pic = staged();
    const napterm::Timeline t = napterm::timeline(pic);
    ASSERT_EQ(t.frames.size(), 4u) << "two stages, then the end on and off";
    ASSERT_TRUE(t.loops);
    ASSERT_EQ(t.cycleStart, 2u);
    Scratch dir;
    for (std::size_t k = 0; k < t.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        if (k > 0) {
            const Image before = napterm::render(pic, napterm::frameOptions(t.frames[k - 1]));
            EXPECT_GT(unexplained(before, napterm::render(pic, napterm::frameOptions(t.frames[k]))), kMaxShare);
        }
        check(("frame " + std::to_string(k)).c_str(), measure(pic, dir, &t.frames[k]));
    }
}

// ------------------------------------------------------------ blinking
// The <style> of a document: each class's still fill and animation, and the
// keyframes of each animation (percent, colour).
struct Style {
    std::map<int, std::string> fill, animation;
    std::map<int, std::vector<std::pair<double, std::string>>> keyframes;
};

Style styleOf(const std::string& svg) {
    Style st;
    const std::size_t a = svg.find("<style>"), b = svg.find("</style>");
    if (a == std::string::npos || b == std::string::npos) return st;
    const std::string css = svg.substr(a, b - a);
    static const std::regex rule(R"(\.c(\d+)\{fill:(#[0-9a-f]{6})(?:;animation:([^}]*))?\})");
    for (std::sregex_iterator it(css.begin(), css.end(), rule), end; it != end; ++it) {
        const int entry = std::stoi((*it)[1]);
        st.fill[entry] = (*it)[2];
        if ((*it)[3].matched) st.animation[entry] = (*it)[3];
    }
    static const std::regex frames(R"(@keyframes b(\d+)\{((?:[0-9.]+%\{fill:#[0-9a-f]{6}\})*)\})");
    static const std::regex step(R"(([0-9.]+)%\{fill:(#[0-9a-f]{6})\})");
    for (std::sregex_iterator it(css.begin(), css.end(), frames), end; it != end; ++it) {
        const std::string body = (*it)[2];
        auto& list = st.keyframes[std::stoi((*it)[1])];
        for (std::sregex_iterator s(body.begin(), body.end(), step); s != end; ++s)
            list.emplace_back(std::stod((*s)[1]), (*s)[2]);
    }
    return st;
}

std::string hexOf(const std::array<std::uint8_t, 3>& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
    return buf;
}

struct BlinkCase {
    const char* name;
    Stream stream;
    std::uint32_t blinkTenths;
};

void PrintTo(const BlinkCase& c, std::ostream* os) { *os << c.name; }

std::vector<BlinkCase> blinkCases() {
    std::vector<BlinkCase> cases;
    auto screen = [](Stream& s) { s.raw({0x33}).at(0, 0).at(255, 200); };
    {
        Stream s;
        s.colour(9).raw({0x3F, 0x78, 0x45, 0x45});
        screen(s);
        cases.push_back({"even", s, 0});
        cases.push_back({"even_from_blink_time_3", s, 3});
    }
    {
        Stream s;
        s.colour(9).raw({0x3F, 0x78, 0x42, 0x47});
        screen(s);
        cases.push_back({"uneven", s, 0});
    }
    {
        // Two periods (5 and 10 tenths) after a stage of 1 s.
        Stream s;
        s.colour(3);
        screen(s);
        s.raw({0x3D, 0x5C, 0x4A});
        s.colour(9).raw({0x3F, 0x78, 0x42, 0x43}).raw({0x33}).at(0, 0).at(120, 200);
        s.colour(12).raw({0x3F, 0x60, 0x45, 0x45}).raw({0x33}).at(128, 0).at(120, 200);
        cases.push_back({"two_periods_after_a_stage", s, 0});
    }
    {
        Stream s;
        s.colour(9).raw({0x3F, 0x78, 0x45, 0x45, 0x3F});
        screen(s);
        cases.push_back({"stopped", s, 0});
    }
    {
        Stream s;
        s.colour(9);
        screen(s);
        cases.push_back({"still", s, 0});
    }
    return cases;
}

class VectorBlink : public ::testing::TestWithParam<BlinkCase> {};

// The keyframes read back are the timeline's cycle: each entry that changes
// has a keyframe at the start of each frame where its colour changes and
// none elsewhere, the colour that frame shows, and the cycle's length; the
// still fill is the moment's colour; a picture that does not blink, or a
// moment of its timeline, has no animation.
TEST_P(VectorBlink, KeyframesAreTheTimelineCycle) {
    const BlinkCase& c = GetParam();
    const Picture pic = c.stream.decode();
    const napterm::Timeline t = napterm::timeline(pic);
    napterm::VectorOptions options;
    options.moment.blinkTenths = c.blinkTenths;
    const std::string svg = napterm::toSvg(pic, options);
    const Style st = styleOf(svg);
    napterm::RenderOptions still;
    still.moment.blinkTenths = c.blinkTenths;
    const auto map = napterm::paint(pic, still).map;
    ASSERT_EQ(st.fill.size(), 17u) << svg.substr(0, 1500);
    for (int e = 0; e < 17; ++e) EXPECT_EQ(st.fill.at(e), hexOf(map[static_cast<std::size_t>(e)])) << "entry " << e;

    napterm::VectorOptions off = options;
    off.animate = false;
    EXPECT_EQ(napterm::toSvg(pic, off).find("animation"), std::string::npos);
    EXPECT_EQ(napterm::toSvg(pic, napterm::vectorFrameOptions(t.frames.back())).find("@keyframes"), std::string::npos);
    if (!t.loops) {
        EXPECT_EQ(svg.find("@keyframes"), std::string::npos);
        EXPECT_TRUE(st.animation.empty());
        return;
    }
    const std::vector<napterm::TimelineFrame> cycle(t.frames.begin() + static_cast<std::ptrdiff_t>(t.cycleStart),
                                                    t.frames.end());
    std::uint64_t period = 0;
    for (const auto& f : cycle) period += f.tenths;
    ASSERT_GT(period, 0u);
    for (int e = 0; e < 17; ++e) {
        SCOPED_TRACE("entry " + std::to_string(e));
        const auto at = static_cast<std::size_t>(e);
        const bool changes =
            std::any_of(cycle.begin(), cycle.end(), [&](const auto& f) { return f.map[at] != cycle[0].map[at]; });
        ASSERT_EQ(st.keyframes.count(e), changes ? 1u : 0u);
        ASSERT_EQ(st.animation.count(e), changes ? 1u : 0u);
        if (!changes) continue;
        const std::uint64_t into = c.blinkTenths % period;
        EXPECT_EQ(st.animation.at(e), "b" + std::to_string(e) + " " + std::to_string(period * 100) +
                                          "ms step-end infinite" +
                                          (into ? " -" + std::to_string(into * 100) + "ms" : ""));
        // Expected: a keyframe where each frame changes this entry's colour, and 100 %.
        std::vector<std::pair<double, std::string>> want;
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < cycle.size(); ++k) {
            if (k == 0 || cycle[k].map[at] != cycle[k - 1].map[at])
                want.emplace_back(100.0 * static_cast<double>(start) / static_cast<double>(period),
                                  hexOf(cycle[k].map[at]));
            start += cycle[k].tenths;
        }
        want.emplace_back(100.0, hexOf(cycle.back().map[at]));
        const auto& got = st.keyframes.at(e);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(got[k].first, want[k].first, 1e-3) << "keyframe " << k;
            EXPECT_EQ(got[k].second, want[k].second) << "keyframe " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, VectorBlink, ::testing::ValuesIn(blinkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// In a browser the SVG blinks: screenshots at virtual times in the on and
// the off half of a 1 s on, 1 s off blink show the two colours.
TEST(VectorBlinkBrowser, ChromiumShowsTheOnAndOffPhases) {
    if (!have("chromium") || !have("timeout")) GTEST_SKIP() << "chromium (or timeout) not installed";
    Stream s;
    s.ground(1).colour(9).raw({0x3F, 0x78, 0x4A, 0x4A}).raw({0x33}).at(40, 40).at(160, 120);
    const Picture pic = s.decode();
    const napterm::Timeline t = napterm::timeline(pic);
    ASSERT_EQ(t.frames.size(), 2u);
    const std::string svg = napterm::toSvg(pic);
    Scratch dir;
    auto share = [](const Image& im, const std::array<std::uint8_t, 3>& c) {
        long n = 0;
        for (std::size_t k = 0; k + 2 < im.rgb.size(); k += 3)
            n += im.rgb[k] == c[0] && im.rgb[k + 1] == c[1] && im.rgb[k + 2] == c[2];
        return im.rgb.empty() ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(im.rgb.size() / 3);
    };
    const auto on = t.frames[0].map[9], off = t.frames[1].map[9];
    ASSERT_NE(on, off);
    // The rectangle is 160 x 120 of the 256 x 200 units: about 37 % of the screen.
    for (const auto& [ms, shows, hides] :
         {std::tuple{500, on, off}, std::tuple{1500, off, on}, std::tuple{2500, on, off}}) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        const Image shot = chromiumShot(svg, dir, "blink" + std::to_string(ms), ms);
        ASSERT_EQ(shot.width, 640);
        const double shown = share(shot, shows), hidden = share(shot, hides);
        std::printf("[ vector   ] chromium at %4d ms: %.1f %% this phase's colour, %.1f %% the other's\n", ms, shown,
                    hidden);
        EXPECT_GT(shown, 30.0);
        EXPECT_LT(hidden, 0.5);
    }
}

// ------------------------------------------------------------ the documents
Picture everything() {
    Stream s;
    for (const Case& c : crafted()) s.b.insert(s.b.end(), c.stream.b.begin(), c.stream.b.end());
    return s.decode();
}

TEST(VectorDocument, ChromiumDrawsTheSvgLikeTheRaster) {
    if (!have("chromium") || !have("timeout")) GTEST_SKIP() << "chromium (or timeout) not installed";
    const Picture pic = everything();
    Scratch dir;
    const Image shot = chromiumShot(napterm::toSvg(pic), dir, "all", 0);
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    const Image raster = napterm::render(pic);
    const double plain = unexplained(raster, shot), blends = unexplained(raster, shot, true);
    std::printf("[ vector   ] chromium           svg %.3f %% (blends %.3f %%)\n", plain, blends);
    EXPECT_LE(plain, kMaxShare);
    EXPECT_LE(blends, kMaxBlendShare);
}

TEST(VectorDocument, SvgScalesToTheRequestedSize) {
    // At twice the size the outlines land on the doubled raster's pixels.
    if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
    const Picture pic = everything();
    napterm::VectorOptions o;
    o.width = 1280;
    o.height = 960;
    const std::string svg = napterm::toSvg(pic, o);
    EXPECT_NE(svg.find("width=\"1280\" height=\"960\""), std::string::npos);
    Scratch dir;
    writeFile(dir.path("big.svg"), svg.data(), svg.size());
    const std::string cmd = "rsvg-convert -o '" + dir.path("big.png") + "' '" + dir.path("big.svg") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Image big = readPng(dir.path("big.png"));
    ASSERT_EQ(big.width, 1280);
    ASSERT_EQ(big.height, 960);
    napterm::RenderOptions r;
    r.width = 1280;
    r.height = 960;
    const double blends = unexplained(napterm::render(pic, r), big, true);
    std::printf("[ vector   ] 1280 x 960         svg blends %.3f %%\n", blends);
    EXPECT_LE(blends, kMaxBlendShare);
}

TEST(VectorDocument, PdfIsTheSameBytesEveryTime) {
    const Picture pic = everything();
    const std::vector<std::uint8_t> a = napterm::toPdf(pic), b = napterm::toPdf(pic);
    ASSERT_GT(a.size(), 100u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 5), "%PDF-");
    EXPECT_EQ(a, b);
    // And another picture gives other bytes: the comparison sees the content.
    const std::vector<std::uint8_t> c = napterm::toPdf(crafted()[0].stream.decode());
    EXPECT_NE(a, c);
    const std::string text(a.begin(), a.end());
    EXPECT_NE(text.find("20000101000000"), std::string::npos) << "the fixed creation date";
    // A moment of the timeline too, and it is not the end.
    const Picture moving = staged();
    const napterm::VectorOptions first = napterm::vectorFrameOptions(napterm::timeline(moving).frames.at(0));
    EXPECT_EQ(napterm::toPdf(moving, first), napterm::toPdf(moving, first));
    EXPECT_NE(napterm::toPdf(moving, first), napterm::toPdf(moving));
}

TEST(VectorDocument, PdfPageHasTheRequestedSize) {
    napterm::VectorOptions o;
    o.width = 320;
    o.height = 240;
    const std::vector<std::uint8_t> pdf = napterm::toPdf(crafted()[4].stream.decode(), o);
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_NE(text.find("/MediaBox [ 0 0 320 240 ]"), std::string::npos);
}

TEST(VectorDocument, SvgNeedsNoFontAndIsWellFormed) {
    const std::string svg = napterm::toSvg(everything());
    EXPECT_EQ(svg.find("<text"), std::string::npos);
    EXPECT_EQ(svg.find("font"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_NE(svg.find("<pattern"), std::string::npos) << "hatching is drawn as patterns";
    EXPECT_NE(svg.find("viewBox=\"0 0 640 480\""), std::string::npos);
    EXPECT_EQ(svg, napterm::toSvg(everything())) << "the same text every time";
    if (!have("xmllint")) GTEST_SKIP() << "xmllint not installed";
    Scratch dir;
    writeFile(dir.path("all.svg"), svg.data(), svg.size());
    const std::string cmd = "xmllint --noout '" + dir.path("all.svg") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(VectorDocument, ColoursAreReferencedPerMapEntry) {
    // A SET COLOR after the drawing recolours it, as on the terminal: only
    // the entry's rule changes, the shape keeps its class.
    Stream s;
    s.colour(3).raw({0x33}).at(10, 10).at(100, 100);
    const std::string before = napterm::toSvg(s.decode());
    s.raw({0x3E, 0x40 + 4 * 3, 0x3C, 0x7F, 0x7F, 0x7F});  // entry 3 := white
    const std::string after = napterm::toSvg(s.decode());
    EXPECT_NE(after.find(".c3{fill:#ffffff}"), std::string::npos);
    EXPECT_EQ(before.find(".c3{fill:#ffffff}"), std::string::npos);
    EXPECT_NE(after.find("class=\"c3\""), std::string::npos);
}

TEST(VectorDocument, TheTransparentColourShowsTheColourAsked) {
    // A rectangle in the transparent drawing colour over the whole screen.
    Picture pic;
    napterm::Op rect;
    rect.kind = napterm::OpKind::Rect;
    rect.filled = true;
    rect.style.color = napterm::kTransparent;
    rect.first = 0;
    rect.count = 2;
    pic.points = {{0, 0}, {1, 1}};
    pic.ops.push_back(rect);
    napterm::VectorOptions o;
    o.transparentColour = {255, 16, 0};
    EXPECT_EQ(styleOf(napterm::toSvg(pic)).fill[napterm::kTransparent], "#000000") << "black, as on the terminal";
    EXPECT_EQ(styleOf(napterm::toSvg(pic, o)).fill[napterm::kTransparent], "#ff1000");
    if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
    Scratch dir;
    const Image page = pdftoppm(napterm::toPdf(pic, o), dir, "transparent");
    ASSERT_EQ(page.width, 640);
    const std::uint8_t* centre = page.rgb.data() + (240 * 640 + 320) * 3;
    EXPECT_EQ(std::vector<int>(centre, centre + 3), (std::vector<int>{255, 16, 0}));
}

TEST(VectorDocument, BadSizesAreRefused) {
    const Picture pic = crafted()[0].stream.decode();
    for (const double bad : {0.0, -5.0, 1e9, std::nan(""), HUGE_VAL}) {
        napterm::VectorOptions o;
        o.width = bad;
        EXPECT_THROW(napterm::toSvg(pic, o), std::invalid_argument) << bad;
        EXPECT_THROW(napterm::toPdf(pic, o), std::invalid_argument) << bad;
    }
}

TEST(VectorDocument, DamagedDisplayListsDrawWhatTheyCan) {
    // Entries pointing past the point and cell arrays, and definitions that
    // do not exist, are left out rather than read.
    Picture pic = crafted()[1].stream.decode();
    const std::size_t good = napterm::toSvg(pic).size();
    napterm::Op bad;
    bad.kind = napterm::OpKind::Polygon;
    bad.filled = true;
    bad.first = static_cast<std::uint32_t>(pic.points.size()) - 1;
    bad.count = 50;
    pic.ops.push_back(bad);
    bad.kind = napterm::OpKind::Raster;
    bad.first = 7;
    bad.count = 1000;
    pic.ops.push_back(bad);
    bad.kind = napterm::OpKind::Char;
    bad.set = napterm::CharSet::Drcs;
    bad.drcs = 99;
    bad.field = {0.1, 0.1};
    pic.ops.push_back(bad);
    bad.set = napterm::CharSet::Primary;
    bad.field = {1e6, 1e6};
    pic.ops.push_back(bad);
    EXPECT_EQ(napterm::toSvg(pic).size(), good);
    EXPECT_FALSE(napterm::toPdf(pic).empty());
}

TEST(VectorDocument, TheVertexBudgetBoundsTheOutput) {
    // Overlapping shapes cut again and again by scrolls of changing regions:
    // the output stops growing at the budget and stays a whole document.
    Picture pic;
    for (int k = 0; k < 400; ++k) {
        napterm::Op shape;
        shape.kind = napterm::OpKind::Polygon;
        shape.filled = true;
        shape.style.color = static_cast<std::uint8_t>(k % 16);
        shape.first = static_cast<std::uint32_t>(pic.points.size());
        shape.count = 5;
        const double x = (k % 37) / 40.0, y = (k % 23) / 32.0;
        for (const napterm::Vec v :
             {napterm::Vec{x, y}, {x + 0.3, y + 0.05}, {x + 0.2, y + 0.3}, {x - 0.1, y + 0.2}, {x + 0.05, y + 0.1}})
            pic.points.push_back(v);
        pic.ops.push_back(shape);
        napterm::Op scroll;
        scroll.kind = napterm::OpKind::Scroll;
        scroll.first = static_cast<std::uint32_t>(pic.points.size());
        pic.points.push_back({0.01 * (k % 3), -0.01 * (k % 5)});
        scroll.origin = {(k % 7) / 20.0, (k % 11) / 30.0};
        scroll.field = {0.5, 0.4};
        pic.ops.push_back(scroll);
    }
    napterm::VectorOptions small;
    small.maxVertices = 1 << 14;
    const std::string svg = napterm::toSvg(pic, small);
    EXPECT_LT(svg.size(), std::size_t{1} << 21);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    small.maxVertices = 1 << 12;
    EXPECT_LT(napterm::toSvg(pic, small).size(), svg.size()) << "a smaller budget draws less";
    EXPECT_FALSE(napterm::toPdf(pic, small).empty());
}

TEST(VectorDocument, HugeShapesAreNotSteppedPixelByPixel) {
    // A dotted line and a circle thousands of screens across: the output
    // stays under a megabyte (at most 4096 chords, not millions of stamps).
    Picture pic;
    napterm::Op line;
    line.kind = napterm::OpKind::Line;
    line.style.line = napterm::LineTexture::Dotted;
    line.first = 0;
    line.count = 2;
    pic.points = {{-3000, -3000}, {3000, 2000}, {-5000, 0.2}, {5000, 0.2}};
    pic.ops.push_back(line);
    napterm::Op circle;
    circle.kind = napterm::OpKind::Arc;
    circle.first = 2;
    circle.count = 2;
    pic.ops.push_back(circle);
    napterm::VectorOptions crisp;
    crisp.crispEdges = true;
    for (const auto& o : {napterm::VectorOptions{}, crisp}) {
        EXPECT_LT(napterm::toSvg(pic, o).size(), std::size_t{1} << 20);
        EXPECT_LT(napterm::toPdf(pic, o).size(), std::size_t{1} << 20);
    }
}

}  // namespace
