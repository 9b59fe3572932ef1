// Bitmaps traced into display lists: each picture the tests draw comes back,
// painted by the terminal renderer, as the source reduced to the picture's
// own colours; holes stay holes; damaged or outsized files are refused with
// a reason.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstring>
#include <string>
#include <vector>

#include "host/authoring/sources.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

using naplps::authoring::fromBitmap;
using naplps::authoring::TraceOptions;
using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // rows top down
    std::uint8_t* at(int x, int y) { return px.data() + (static_cast<std::size_t>(y) * w + x) * 3; }
    void set(int x, int y, std::array<std::uint8_t, 3> c) { std::memcpy(at(x, y), c.data(), 3); }
};

Rgb blank(int w, int h, std::array<std::uint8_t, 3> c) {
    Rgb img{w, h, {}};
    img.px.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, c);
    return img;
}

// ---- The pictures ----------------------------------------------------------

// Flat colours: a sky, a sun, a house with a window, a ring whose hole shows
// the sky, a field.
Rgb flatDrawing() {
    Rgb img = blank(640, 480, {90, 160, 230});
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (y > 360) img.set(x, y, {40, 150, 60});
            if (std::hypot(x - 520, y - 100) < 60) img.set(x, y, {250, 210, 40});
            if (x > 120 && x < 330 && y > 220 && y <= 360) img.set(x, y, {200, 60, 50});
            if (y > 100 && y <= 220 && std::abs(x - 225) < (y - 100) * 105 / 120) img.set(x, y, {120, 60, 30});
            if (x > 160 && x < 220 && y > 250 && y < 310) img.set(x, y, {250, 240, 200});
            const double r = std::hypot(x - 480, y - 280);
            if (r < 70 && r > 35) img.set(x, y, {140, 40, 160});
        }
    }
    return img;
}

// A photograph's smooth shading: a lit sphere over a graded backdrop.
Rgb gradient() {
    Rgb img = blank(640, 480, {0, 0, 0});
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            std::array<std::uint8_t, 3> c{static_cast<std::uint8_t>(40 + x * 150 / 640),
                                          static_cast<std::uint8_t>(60 + y * 120 / 480), 140};
            const double dx = (x - 300) / 150.0, dy = (y - 240) / 150.0;
            if (dx * dx + dy * dy < 1) {
                const double lit = std::clamp(1.0 - std::hypot(dx + 0.4, dy + 0.4) / 1.6, 0.0, 1.0);
                c = {static_cast<std::uint8_t>(60 + 190 * lit), static_cast<std::uint8_t>(20 + 120 * lit),
                     static_cast<std::uint8_t>(10 + 60 * lit)};
            }
            img.set(x, y, c);
        }
    }
    return img;
}

// Line art: black strokes of a few pixels on white.
Rgb lineArt() {
    Rgb img = blank(640, 480, {255, 255, 255});
    auto disc = [&](double cx, double cy, double r) {
        for (int y = std::max(0, static_cast<int>(cy - r)); y <= std::min(479, static_cast<int>(cy + r)); ++y)
            for (int x = std::max(0, static_cast<int>(cx - r)); x <= std::min(639, static_cast<int>(cx + r)); ++x)
                if (std::hypot(x - cx, y - cy) <= r) img.set(x, y, {0, 0, 0});
    };
    auto stroke = [&](double x0, double y0, double x1, double y1) {
        const int n = static_cast<int>(std::hypot(x1 - x0, y1 - y0));
        for (int i = 0; i <= n; ++i) disc(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, 2);
    };
    stroke(40, 40, 600, 440);
    stroke(40, 440, 600, 40);
    stroke(320, 30, 320, 450);
    for (int k = 0; k < 64; ++k) {
        const double a = k * 2 * M_PI / 64, b = (k + 1) * 2 * M_PI / 64;
        stroke(320 + 150 * std::cos(a), 240 + 150 * std::sin(a), 320 + 150 * std::cos(b), 240 + 150 * std::sin(b));
    }
    return img;
}

// One multi-value operand of three bytes: x and y in 1/256 of the unit screen.
void multiValue(std::string& s, int x, int y) {
    for (int shift = 6; shift >= 0; shift -= 3)
        s += static_cast<char>(0x40 | (((x >> shift) & 7) << 3) | ((y >> shift) & 7));
}

// Text as pixels: lines of the terminal's own font (30 x 29 px cells), white
// on black, as the terminal renderer draws them.
Rgb textPixels() {
    std::string page = "\x22\x40\x40";  // TEXT: the character field
    multiValue(page, 12, 12);
    for (int line = 0; line < 12; ++line) {
        page += '\x24';  // POINT SET: the line's start
        multiValue(page, 6, 182 - 15 * line);
        page += "\x0F" + std::string(line % 2 ? "HELLO NAPLPS 0123 &%@" : "ABDOQ aegbpq 4689 ##") + "\x0E";
    }
    const napterm::Image im = napterm::render(napterm::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(page.data()), page.size())));
    return Rgb{im.width, im.height, im.rgb};
}

// ---- Files -----------------------------------------------------------------

Bytes png(const Rgb& img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.w);
    image.height = static_cast<png_uint_32>(img.h);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, img.px.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, img.px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// `scans` > 0: progressive, the DC of all components in one scan, then
// each component's AC coefficients in `scans` - 1 bands of spectral
// selection (at most 63).
Bytes jpeg(const Rgb& img, int quality = 90, int scans = 0) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = static_cast<JDIMENSION>(img.w);
    info.image_height = static_cast<JDIMENSION>(img.h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans > 0) {
        script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
        const int bands = scans - 1;
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < bands; ++b)
                script.push_back({1, {c, 0, 0, 0}, 1 + 63 * b / bands, 63 * (b + 1) / bands, 0, 0});
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<std::uint8_t*>(img.px.data()) + static_cast<std::size_t>(info.next_scanline) * img.w * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// An image of at most 256 colours as a one-frame GIF.
Bytes gif(const Rgb& img) {
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<GifByteType> idx(static_cast<std::size_t>(img.w) * img.h);
    for (std::size_t i = 0; i < idx.size(); ++i) {
        const std::array<std::uint8_t, 3> c{img.px[i * 3], img.px[i * 3 + 1], img.px[i * 3 + 2]};
        auto at = std::find(colours.begin(), colours.end(), c);
        if (at == colours.end()) {
            colours.push_back(c);
            at = colours.end() - 1;
        }
        idx[i] = static_cast<GifByteType>(at - colours.begin());
    }
    EXPECT_LE(colours.size(), 256u);
    std::vector<GifColorType> table(256);
    for (std::size_t k = 0; k < colours.size(); ++k) table[k] = {colours[k][0], colours[k][1], colours[k][2]};
    Bytes out;
    int e = 0;
    GifFileType* g = EGifOpen(&out, gifWrite, &e);
    ColorMapObject* map = GifMakeMapObject(256, table.data());
    EGifPutScreenDesc(g, img.w, img.h, 8, 0, map);
    EGifPutImageDesc(g, 0, 0, img.w, img.h, false, nullptr);
    for (int y = 0; y < img.h; ++y) EGifPutLine(g, idx.data() + static_cast<std::size_t>(y) * img.w, img.w);
    EGifCloseFile(g, &e);
    GifFreeMapObject(map);
    return out;
}

// ---- Measures --------------------------------------------------------------

std::array<std::uint8_t, 3> eight(std::array<std::uint8_t, 3> six) {
    for (auto& v : six) v = static_cast<std::uint8_t>((v << 2) | (v >> 4));
    return six;
}

// The share of the 640 x 480 screen where the painted frame is within
// `tolerance` on every primary of the source reduced to the picture's map
// (each pixel its nearest entry), the source scaled to the screen.
// `drawn` is what is painted, `pic` by default; the map is always `pic`'s
// (a stream may leave an entry the terminal's default holds unset).
double agreement(const Rgb& source, const napterm::Picture& pic, const napterm::Picture* drawn = nullptr,
                 int tolerance = 24) {
    std::vector<std::array<std::uint8_t, 3>> map;
    for (const napterm::Op& op : pic.ops)
        if (op.kind == napterm::OpKind::SetColor) map.push_back(eight(op.rgb));
    const napterm::Frame f = napterm::paint(drawn ? *drawn : pic);
    std::size_t good = 0;
    for (int y = 0; y < napterm::Frame::kHeight; ++y) {
        for (int x = 0; x < napterm::Frame::kWidth; ++x) {
            const std::uint8_t* s =
                source.px.data() + (static_cast<std::size_t>(y * source.h / 480) * source.w + x * source.w / 640) * 3;
            std::array<std::uint8_t, 3> want{};
            long best = -1;
            for (const auto& c : map) {
                long d = 0;
                for (int k = 0; k < 3; ++k) d += (c[k] - s[k]) * (c[k] - s[k]);
                if (best < 0 || d < best) best = d, want = c;
            }
            const auto& got = f.map[f.index[static_cast<std::size_t>(y) * napterm::Frame::kWidth + x]];
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(got[k] - want[k]) <= tolerance;
            good += ok;
        }
    }
    return static_cast<double>(good) / (napterm::Frame::kWidth * napterm::Frame::kHeight);
}

std::size_t polygons(const napterm::Picture& pic) {
    return static_cast<std::size_t>(std::count_if(
        pic.ops.begin(), pic.ops.end(), [](const napterm::Op& op) { return op.kind == napterm::OpKind::Polygon; }));
}

napterm::Picture traced(const Bytes& file, const TraceOptions& options = {}) {
    std::string error;
    const auto src = fromBitmap(file, options, error);
    EXPECT_TRUE(src) << error;
    EXPECT_TRUE(error.empty()) << error;
    return src ? src->picture : napterm::Picture{};
}

// ---- Tests -----------------------------------------------------------------

struct Case {
    const char* name;
    Rgb (*make)();
    int colours;
    double floor;  // share of pixels within tolerance 24
};

TEST(BitmapSource, EachPictureComesBackAsItsReducedSource) {
    const Case cases[] = {
        {"flat drawing", flatDrawing, 16, 0.99},
        {"gradient", gradient, 16, 0.96},
        {"line art", lineArt, 2, 0.985},
        {"text", textPixels, 4, 0.97},
    };
    for (const Case& c : cases) {
        const Rgb img = c.make();
        TraceOptions o;
        o.colours = c.colours;
        const napterm::Picture pic = traced(png(img), o);
        const double share = agreement(img, pic);
        std::printf("%-14s %5.2f %%  %zu polygons, %zu points\n", c.name, 100 * share, polygons(pic),
                    pic.points.size());
        EXPECT_GE(share, c.floor) << c.name;
        // The stream the encoder writes of it, read again, draws as well.
        const napterm::Encoded stream = napterm::encode(pic);
        const napterm::Picture back = napterm::decode(stream.bytes);
        const double decoded = agreement(img, pic, &back);
        std::printf("%-14s %5.2f %% decoded from %zu bytes\n", c.name, 100 * decoded, stream.bytes.size());
        EXPECT_GE(decoded, c.floor) << c.name;
        EXPECT_EQ(back.bytesPassedOver, 0u) << c.name;
        // The map is set before anything draws, and the first drawing clears.
        std::size_t k = 0;
        while (k < pic.ops.size() && pic.ops[k].kind == napterm::OpKind::SetColor) ++k;
        ASSERT_LT(k, pic.ops.size()) << c.name;
        EXPECT_LE(k, static_cast<std::size_t>(c.colours)) << c.name;
        EXPECT_EQ(pic.ops[k].kind, napterm::OpKind::Clear) << c.name;
        for (const napterm::Op& op : pic.ops) {
            EXPECT_LE(op.count, napterm::Limits{}.maxVertices);
            if (op.kind == napterm::OpKind::Polygon) {
                EXPECT_LT(op.style.color, k) << c.name;
            }
        }
    }
}

// A ring's hole, a window in a wall, a letter's counter: what lies inside a
// region shows its own colour, not the region's.
TEST(BitmapSource, HolesShowWhatIsInThem) {
    const napterm::Picture pic = traced(png(flatDrawing()));
    const napterm::Frame f = napterm::paint(pic);
    auto colourAt = [&](int x, int y) { return f.map[f.index[static_cast<std::size_t>(y) * 640 + x]]; };
    const auto sky = colourAt(20, 20);
    EXPECT_EQ(colourAt(480, 280), sky);                 // the ring's hole
    EXPECT_NE(colourAt(480 + 50, 280), sky);            // the ring
    EXPECT_NE(colourAt(190, 280), colourAt(140, 280));  // the window in the wall
    EXPECT_EQ(colourAt(190, 280), colourAt(185, 275));
}

// The three readers give the same picture of the same pixels; JPEG's
// losses leave it close.
TEST(BitmapSource, PngGifAndJpegReadAlike) {
    const Rgb img = flatDrawing();
    const double fromPng = agreement(img, traced(png(img)));
    const double fromGif = agreement(img, traced(gif(img)));
    const double fromJpeg = agreement(img, traced(jpeg(img, 95)));
    EXPECT_NEAR(fromGif, fromPng, 0.002);
    EXPECT_GE(fromJpeg, fromPng - 0.02);
}

// A bitmap of another shape is fitted into the screen whole, keeping its
// aspect: a wide band of two colours fills the width, centred in height.
TEST(BitmapSource, FitsTheScreenKeepingAspect) {
    Rgb img = blank(320, 60, {250, 250, 250});
    for (int y = 0; y < 60; ++y)
        for (int x = 160; x < 320; ++x) img.set(x, y, {200, 0, 0});
    // Mostly white: the white is the Clear, the red half a polygon spanning
    // x 320..640 and rows 180..300 of the screen (from the top).
    for (int k = 0; k < 20; ++k) img.set(160 + k, 0, {250, 250, 250});
    const napterm::Picture pic = traced(png(img));
    ASSERT_EQ(polygons(pic), 1u);
    const napterm::Frame f = napterm::paint(pic);
    auto isRed = [&](int x, int y) { return f.map[f.index[static_cast<std::size_t>(y) * 640 + x]][1] < 50; };
    EXPECT_TRUE(isRed(400, 240));
    EXPECT_TRUE(isRed(639, 182));
    EXPECT_TRUE(isRed(322, 297));
    EXPECT_FALSE(isRed(400, 176));
    EXPECT_FALSE(isRed(400, 303));
    EXPECT_FALSE(isRed(316, 240));
}

// Notes say what was merged or scaled, and only then.
TEST(BitmapSource, NotesSayWhatWasMergedOrScaled) {
    std::string error;
    const auto flat = fromBitmap(png(flatDrawing()), {}, error);
    ASSERT_TRUE(flat) << error;
    EXPECT_TRUE(flat->notes.empty()) << flat->notes.front();
    const auto shaded = fromBitmap(png(gradient()), {}, error);
    ASSERT_TRUE(shaded) << error;
    ASSERT_EQ(shaded->notes.size(), 1u);
    EXPECT_EQ(shaded->notes[0], "colours reduced to 16");
    const auto large = fromBitmap(png(blank(1300, 500, {9, 9, 9})), {}, error);
    ASSERT_TRUE(large) << error;
    ASSERT_EQ(large->notes.size(), 1u);
    EXPECT_EQ(large->notes[0], "scaled from 1300 x 500 to fit the screen");
}

// Five colours in cells no two alike of which touch, 1 to 4 pixels a side
// from left to right: some 110,000 regions, past what a picture draws. The
// smallest are left out, and the note says so.
TEST(BitmapSource, TooManyRegionsTheSmallestAreDropped) {
    const std::array<std::uint8_t, 3> colours[] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    Rgb img = blank(640, 480, {0, 0, 0});
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int cell = 1 + x / 160;
            img.set(x, y, colours[(x / cell + 3 * (y / cell)) % 5]);
        }
    TraceOptions o;
    o.minPixels = 0;
    std::string error;
    const auto src = fromBitmap(png(img), o, error);
    ASSERT_TRUE(src) << error;
    EXPECT_LE(polygons(src->picture), 1u << 14);
    EXPECT_GT(polygons(src->picture), 1000u);
    EXPECT_TRUE(std::any_of(src->notes.begin(), src->notes.end(), [](const std::string& n) {
        return n.find("pixels or fewer dropped: more than 16384 to draw") != std::string::npos;
    }));
}

TEST(BitmapSource, FewerColoursAndSmallRegionsAsAsked) {
    const Bytes file = png(gradient());
    TraceOptions o;
    o.colours = 4;
    const napterm::Picture four = traced(file, o);
    const std::size_t entries = static_cast<std::size_t>(std::count_if(
        four.ops.begin(), four.ops.end(), [](const napterm::Op& op) { return op.kind == napterm::OpKind::SetColor; }));
    EXPECT_LE(entries, 4u);
    EXPECT_GE(entries, 3u);
    o.colours = 1;
    const napterm::Picture one = traced(file, o);
    EXPECT_EQ(polygons(one), 0u);
}

// Each coarser step gives up something and the walk ends; the pictures get
// cheaper along it.
TEST(BitmapSource, CoarserStepsEndAndCostLess) {
    const Bytes file = png(gradient());
    TraceOptions o;
    std::size_t points = traced(file, o).points.size();
    int steps = 0;
    while (const auto next = naplps::authoring::coarser(o)) {
        EXPECT_LE(next->colours, o.colours);
        EXPECT_LE(next->cornerThreshold, o.cornerThreshold);
        EXPECT_GE(next->minPixels, o.minPixels);
        EXPECT_GE(next->outlineTolerance, o.outlineTolerance);
        EXPECT_TRUE(next->colours < o.colours || next->minPixels > o.minPixels ||
                    next->cornerThreshold < o.cornerThreshold || next->curveTolerance > o.curveTolerance ||
                    next->outlineTolerance > o.outlineTolerance);
        o = *next;
        ASSERT_LT(++steps, 40);
        if (steps <= 4) {
            const std::size_t now = traced(file, o).points.size();
            EXPECT_LT(now, points) << "step " << steps;
            points = now;
        }
    }
    EXPECT_EQ(o.colours, 2);
    EXPECT_FALSE(naplps::authoring::coarser(TraceOptions{.colours = 0}));
}

// PNG's IHDR with the given size and a correct CRC, then an empty IDAT.
Bytes pngHeader(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    for (const std::uint8_t v : {8, 2, 0, 0, 0}) b.push_back(v);
    auto crc = [&](std::size_t from) {
        const uLong c = crc32(0, b.data() + from, static_cast<uInt>(b.size() - from));
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(c >> s));
    };
    crc(12);
    // An empty IDAT, so that the header is read whole before the data fails.
    for (const char v : {'\0', '\0', '\0', '\0', 'I', 'D', 'A', 'T'}) b.push_back(static_cast<std::uint8_t>(v));
    crc(b.size() - 4);
    return b;
}

// A GIF header declaring a logical screen and one image of the given sizes.
Bytes gifHeader(std::uint16_t sw, std::uint16_t sh, std::uint16_t w, std::uint16_t h) {
    Bytes b = {'G',
               'I',
               'F',
               '8',
               '9',
               'a',
               static_cast<std::uint8_t>(sw),
               static_cast<std::uint8_t>(sw >> 8),
               static_cast<std::uint8_t>(sh),
               static_cast<std::uint8_t>(sh >> 8),
               0x80,
               0,
               0,
               0,
               0,
               0,
               255,
               255,
               255,  // a two-entry table
               0x2C,
               0,
               0,
               0,
               0,
               static_cast<std::uint8_t>(w),
               static_cast<std::uint8_t>(w >> 8),
               static_cast<std::uint8_t>(h),
               static_cast<std::uint8_t>(h >> 8),
               0,
               2,
               2,
               0x4C,
               0x01,
               0,
               0x3B};
    return b;
}

// A JPEG whose frame header claims w x h.
Bytes jpegClaiming(std::uint16_t w, std::uint16_t h) {
    Bytes b = jpeg(blank(16, 16, {10, 20, 30}));
    for (std::size_t k = 0; k + 8 < b.size(); ++k) {
        if (b[k] == 0xFF && b[k + 1] == 0xC0) {
            b[k + 5] = static_cast<std::uint8_t>(h >> 8);
            b[k + 6] = static_cast<std::uint8_t>(h);
            b[k + 7] = static_cast<std::uint8_t>(w >> 8);
            b[k + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return b;
}

Bytes withEnd(Bytes b) {
    b.push_back(0x3B);
    return b;
}

TEST(BitmapSource, BadFilesAreRefusedWithAReason) {
    const Rgb img = flatDrawing();
    const Bytes p = png(img), j = jpeg(img), g = gif(img);
    struct Bad {
        const char* name;
        Bytes file;
        const char* says;
    };
    const Bad cases[] = {
        {"empty", {}, "empty"},
        {"not a bitmap", {'%', 'P', 'D', 'F', '-', '1'}, "not a PNG"},
        {"PNG cut short", Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() / 2)), "PNG"},
        {"PNG signature only", Bytes(p.begin(), p.begin() + 8), "PNG"},
        {"PNG of 0 x 10", pngHeader(0, 10), "PNG"},
        {"PNG of 100000 x 100000", pngHeader(100000, 100000), "too large"},
        {"PNG of 30000 x 30000", pngHeader(30000, 30000), "too large"},
        {"JPEG cut short", Bytes(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(j.size() / 2)), "JPEG"},
        {"JPEG of 60000 x 60000", jpegClaiming(60000, 60000), "too large"},
        {"JPEG of 0 x 16", jpegClaiming(0, 16), "JPEG"},
        {"JPEG of 190 scans", jpeg(blank(64, 64, {10, 200, 30}), 90, 64), "scans"},
        {"GIF cut short", Bytes(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(g.size() / 2)), "GIF"},
        {"GIF of 0 x 0", gifHeader(0, 0, 0, 0), "GIF"},
        {"GIF of 65535 x 65535", gifHeader(65535, 65535, 65535, 65535), "too large"},
        {"GIF without image", withEnd(Bytes(g.begin(), g.begin() + 13 + 256 * 3)), "no image"},
    };
    for (const Bad& c : cases) {
        std::string error;
        const auto src = fromBitmap(c.file, {}, error);
        EXPECT_FALSE(src) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

TEST(BitmapSource, OptionsOutOfRangeAreRefused) {
    const Bytes p = png(blank(8, 8, {1, 2, 3}));
    struct Bad {
        TraceOptions options;
        const char* says;
    };
    const double nan = std::nan("");
    const Bad cases[] = {
        {{.colours = 17}, "colours"},           {{.colours = 0}, "colours"},       {{.cornerThreshold = nan}, "corner"},
        {{.cornerThreshold = 2}, "corner"},     {{.curveTolerance = -1}, "curve"}, {{.minPixels = -1}, "smallest"},
        {{.outlineTolerance = nan}, "outline"},
    };
    for (const Bad& c : cases) {
        std::string error;
        EXPECT_FALSE(fromBitmap(p, c.options, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(naplps::authoring::coarser(c.options)) << c.says;
    }
}

}  // namespace
