// naplps with --renderer terminal: the sizes it gives, the pixels it writes
// (those of napterm::render for the same bytes, at every depth and format),
// the listings of objects and info, batch, and the same safety as the filter's
// conversions: refusals before work, one-line errors, nothing left behind.
#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "gif_frames.h"
#include "harness.h"
#include "host/cli/convert.h"
#include "host/cli/terminal_encode.h"
#include "host/writers/apng_writer.h"
#include "host/writers/gif_writer.h"
#include "napterm/napterm.h"
#include "output_check.h"
#include "stream_builder.h"

namespace fs = std::filesystem;
using naptest::RgbImage;
using naptest::RunResult;
using naptest::TempDir;

namespace {

// The examples directory comes from a macro set at build time, so the tests read the pictures of
// the source tree itself. Tests that point an output at their input must therefore work on a copy,
// as RefusalsAreOneLineAndLeaveTheDiskAlone does.
fs::path example(const std::string& name) { return fs::path(NAP_SOURCE_DIR) / "examples" / name; }

std::vector<uint8_t> bytesOf(const fs::path& p) {
    // A file that cannot be opened gives an empty vector and no error here; the failure shows up
    // later in whatever the caller compares. Binary mode and the stream buffer iterator keep
    // whitespace and control bytes, which are picture data.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The input text becomes the program's standard input and is empty unless a test pipes a picture
// in. Other run options keep their defaults, so a test that needs its own environment calls
// runNaplps directly.
RunResult naplps(const std::vector<std::string>& args, const std::string& input = {}) {
    naptest::RunOptions options;
    options.input = input;
    return naptest::runNaplps(args, options);
}

// What napterm itself draws for the file at that size.
napterm::Image rendered(const fs::path& file, int width, int height) {
    // The options left unset, such as the background and the moment, keep napterm's defaults.
    // Because the expected pixels come from the library, comparing against them checks the command
    // line's path to the file, not whether the drawing itself is right.
    napterm::RenderOptions options;
    options.width = width;
    options.height = height;
    return napterm::render(napterm::decode(bytesOf(file)), options);
}

// How many pixels differ, each channel compared after `bits` bits of precision.
size_t differing(const RgbImage& got, const napterm::Image& want, int bits = 8) {
    // A size mismatch returns the largest count, which fails both the checks for zero and those
    // for a small share. It also keeps the loop below from indexing past the end of the image that
    // was read.
    if (got.width != want.width || got.height != want.height) return SIZE_MAX;
    // Dropping the low bits lets a shallow format pass: with 5 bits, 255 and 248 both shift down
    // by 3 to 31 and count as equal, while 247 gives 30 and differs.
    const int drop = 8 - bits;
    size_t n = 0;
    for (size_t i = 0; i < want.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if ((got.rgb[i + c] >> drop) != (want.rgb[i + c] >> drop)) {
                // Leaving the channel loop at the first mismatch counts a pixel once, even when
                // two or three of its channels differ.
                ++n;
                break;
            }
    return n;
}

// A 24-bit BMP's pixels as RGB rows top first; false when it is not one.
bool readBmp24(const fs::path& path, RgbImage& image) {
    const std::vector<uint8_t> b = bytesOf(path);
    // BMP header fields are little-endian. The top byte is widened to unsigned before its shift of
    // 24, since a value of 128 or more would not fit in a signed int.
    auto u32 = [&](size_t at) {
        return uint32_t{b[at]} | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
    };
    // The length test has to come first, because the tests after it index up to byte 29 and the
    // code below reads the header fields. The 54 bytes are the 14-byte file header and the 40-byte
    // information header; the field at 28 is the bits per pixel.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (b[28] | b[29] << 8) != 24) return false;
    image.width = static_cast<int>(u32(18));
    image.height = static_cast<int>(u32(22));
    // Each stored row is padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes
    // 12, while a width of 200 needs 600 and takes no padding. The pixel data starts where the
    // header says, not at a fixed place.
    const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) / 4 * 4, offset = u32(10);
    if (b.size() < offset + stride * static_cast<size_t>(image.height)) return false;
    image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
    for (int y = 0; y < image.height; ++y) {
        // The file stores the bottom row first, so image row 0 is read from stored row height - 1.
        const uint8_t* row = b.data() + offset + stride * static_cast<size_t>(image.height - 1 - y);
        for (int x = 0; x < image.width; ++x) {
            unsigned char* px = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            // The file holds blue, green, red and RgbImage holds red, green, blue, so the outer
            // two channels trade places.
            px[0] = row[3 * x + 2];
            px[1] = row[3 * x + 1];
            px[2] = row[3 * x];
        }
    }
    return true;
}

// ---- Sizes ----------------------------------------------------------------------

TEST(TerminalCli, SizeOfEachRequest) {
    using naplps::Fit;
    using naplps::SizeRequest;
    // The fields of SizeRequest are filled by position: width, height, scale, fit. An empty
    // optional stands for an option that was not given, which terminalSize must tell apart from a
    // number.
    struct Case {
        const char* what;
        SizeRequest request;
        int64_t width, height;
    };
    // The screen is 4:3, and a lone width or height sets the other side. With both given and no
    // fit, the picture goes inside the box: 1000 x 300 is limited by its height, giving 300 * 4 /
    // 3 = 400. Fit::Height with 100 gives 133.33, which becomes 133, and a width of 1 still gets a
    // height of 1, not 0.
    const Case cases[] = {
        {"nothing asked", {}, 640, 480},
        {"--width alone", {800, std::nullopt, std::nullopt, std::nullopt}, 800, 600},
        {"--height alone", {std::nullopt, 96, std::nullopt, std::nullopt}, 128, 96},
        {"both, wide box", {1000, 300, std::nullopt, std::nullopt}, 400, 300},
        {"both, tall box", {300, 1000, std::nullopt, std::nullopt}, 300, 225},
        {"keep", {300, 100, std::nullopt, Fit::Keep}, 300, 100},
        {"fit width with both", {300, 100, std::nullopt, Fit::Width}, 300, 225},
        {"fit height with both", {300, 100, std::nullopt, Fit::Height}, 133, 100},
        {"--scale 0.5", {std::nullopt, std::nullopt, 0.5, std::nullopt}, 320, 240},
        {"--scale 2", {std::nullopt, std::nullopt, 2.0, std::nullopt}, 1280, 960},
        {"--width 1", {1, std::nullopt, std::nullopt, std::nullopt}, 1, 1},
        {"beyond the limits, left to refuse", {100000, std::nullopt, std::nullopt, std::nullopt}, 100000, 75000},
    };
    for (const Case& c : cases) {
        // The size function does no refusing: the 100000 case comes back as 100000 x 75000.
        // Turning down sizes that are too large belongs to the command, as the refusal cases
        // further down check.
        const naplps::PixelSize s = naplps::terminalSize(c.request);
        EXPECT_EQ(s.width, c.width) << c.what;
        EXPECT_EQ(s.height, c.height) << c.what;
    }
}

// ---- Pixels -------------------------------------------------------------------

TEST(TerminalCli, ConversionsMatchNaptermRenderAtEverySizeAndDepth) {
    TempDir dir;
    struct Case {
        const char* picture;
        std::vector<std::string> extra;
        int width, height;
        // At 16 bits per pixel the comparison keeps 5 bits of each channel, the cases with 8 must
        // match exactly. An exact match at --bpp 4 also means that colours.nap shows no more than
        // 16 colours at this size.
        int bits;            // precision the depth keeps per channel
        int colourType = 3;  // of the PNG: 3 a palette, 2 RGB
    };
    // A height of 1000 gives a width of 1333.33, cut to 1333. The depths 16, 24 and 32 must come
    // out as RGB without a palette; the other cases, which name no depth or a depth of 4 or 8,
    // must be palette files.
    const Case cases[] = {
        {"testcard.nap", {}, 640, 480, 8},
        {"house.nap", {}, 640, 480, 8},
        {"testcard.nap", {"--width", "320"}, 320, 240, 8},
        {"testcard.nap", {"--height", "1000"}, 1333, 1000, 8},
        {"testcard.nap", {"--width", "300", "--height", "100", "--fit", "keep"}, 300, 100, 8},
        {"testcard.nap", {"--scale", "1.5"}, 960, 720, 8},
        {"testcard.nap", {"--bpp", "8"}, 640, 480, 8},
        {"colours.nap", {"--bpp", "4"}, 640, 480, 8},
        {"testcard.nap", {"--bpp", "16"}, 640, 480, 5, 2},
        {"testcard.nap", {"--bpp", "24"}, 640, 480, 8, 2},
        {"shapes.nap", {"--bpp", "32"}, 640, 480, 8, 2},
        {"house.nap", {"--background", "white"}, 640, 480, 8},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.picture);
        for (const std::string& e : c.extra) what += " " + e;
        SCOPED_TRACE(what);
        // The same output name serves each case in turn, so from the second case on the conversion
        // also has to replace an existing file.
        const fs::path out = dir.path() / "out.png";
        std::vector<std::string> args = {"convert", example(c.picture).string(), "-o", out.string(), "--renderer",
                                         "terminal"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = naplps(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RgbImage got;
        ASSERT_TRUE(naptest::readPng(out, got));
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(differing(got, rendered(example(c.picture), c.width, c.height), c.bits), 0u);
        // Byte 25 of a PNG is the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk
        // name, then width and height at 16 and 20, and the bit depth at 24. A file that is too
        // short makes at() throw instead of reading past the end.
        EXPECT_EQ(naptest::readFile(out).at(25), c.colourType);
    }
}

TEST(TerminalCli, BmpAndStandardOutputCarryTheSamePixels) {
    TempDir dir;
    const fs::path bmp = dir.path() / "t.bmp";
    // A width of 200 gives a height of 150 by the 4:3 shape, which is the size passed to
    // rendered() below. Asking for 24 bits makes the file one that readBmp24 accepts.
    ASSERT_EQ(naplps({"convert", example("testcard.nap").string(), "-o", bmp.string(), "--renderer", "terminal",
                      "--width", "200", "--bpp", "24"})
                  .exitCode,
              0);
    RgbImage got;
    ASSERT_TRUE(readBmp24(bmp, got));
    EXPECT_EQ(differing(got, rendered(example("testcard.nap"), 200, 150)), 0u);

    // Standard input to standard output: the bytes are decoded from memory.
    const std::string in = naptest::readFile(example("shapes.nap"));
    // With a dash as the output there is no file extension to choose the format from, so --format
    // names it. The image must come alone on standard output: a message ahead of it would spoil
    // the signature readPng looks for.
    const RunResult r = naplps({"convert", "-", "-o", "-", "--format", "png", "--renderer", "terminal"}, in);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path piped = dir.path() / "piped.png";
    naptest::writeFile(piped, r.out);
    ASSERT_TRUE(naptest::readPng(piped, got));
    EXPECT_EQ(differing(got, rendered(example("shapes.nap"), 640, 480)), 0u);
}

// Fewer palette entries than colours: the most used colours are kept exactly
// and every other pixel takes the nearest of them.
TEST(TerminalCli, PaletteDepthsKeepTheMostUsedColours) {
    // The frame is built by hand so that the number of pixels in each colour is known, and with it
    // the order in which a short palette has to choose them.
    napterm::Frame frame;
    frame.index.assign(static_cast<size_t>(napterm::Frame::kWidth) * napterm::Frame::kHeight, 0);
    frame.map[0] = {0, 0, 0};
    frame.map[1] = {250, 250, 250};
    frame.map[2] = {200, 0, 0};
    // Address 1 on a third of the screen, address 2 on a tenth: black, white, red.
    for (size_t i = 0; i < frame.index.size(); ++i) frame.index[i] = i % 3 == 0 ? 1 : (i % 10 == 1 ? 2 : 0);
    struct Case {
        int bpp;
        // The palette is expected in order of colour value, not of use or of map address: red sits
        // at address 2 in the map yet becomes entry 1 of the image, ahead of white.
        std::vector<std::array<uint8_t, 3>> palette;  // sorted by value
        int redShowsAs;                               // entry of the red pixels
    };
    // With two entries the two most used colours, black and white, are kept and red must borrow
    // one. Its squared distance to black is 200 * 200 = 40000, and to white 50 * 50 + 2 * 250 *
    // 250 = 127500, so its pixels take entry 0.
    const Case cases[] = {
        {1, {{0, 0, 0}, {250, 250, 250}}, 0},  // red is nearer black than white
        {4, {{0, 0, 0}, {200, 0, 0}, {250, 250, 250}}, 1},
        {8, {{0, 0, 0}, {200, 0, 0}, {250, 250, 250}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        const naplps::RasterImage image = naplps::terminalRaster(frame, 640, 480, c.bpp, naplps::Background{});
        // A palette entry takes four bytes, with blue first and red third, which is why the checks
        // below read offsets 2, 1 and 0. The size shows that unused entries are left out: three
        // colours at 8 bits give 12 bytes, not 1024.
        ASSERT_EQ(image.palette.size(), c.palette.size() * 4);
        for (size_t k = 0; k < c.palette.size(); ++k) {
            EXPECT_EQ(image.palette[4 * k + 2], c.palette[k][0]);
            EXPECT_EQ(image.palette[4 * k + 1], c.palette[k][1]);
            EXPECT_EQ(image.palette[4 * k], c.palette[k][2]);
        }
        // Pixel 1 is red: the second pixel of the first row.
        const int shift = 8 - c.bpp;
        // Below 8 bits the first pixel sits in the high bits of the byte. At 4 bits the first byte
        // is 0x21, white as entry 2 then red as entry 1, and the shifts and mask leave 1. At 1 bit
        // they pick out bit 6, the second pixel. At 8 bits the second pixel has a byte of its own.
        const unsigned first = image.pixels[0];
        const unsigned value = c.bpp == 8 ? image.pixels[1] : (first << c.bpp >> shift) & ((1u << c.bpp) - 1);
        EXPECT_EQ(value, static_cast<unsigned>(c.redShowsAs));
    }
}

TEST(TerminalCli, TransparentColourShowsTheBackground) {
    napterm::Frame frame;
    frame.index.assign(static_cast<size_t>(napterm::Frame::kWidth) * napterm::Frame::kHeight, 3);
    frame.map[3] = {10, 20, 30};
    // A single pixel is made transparent, next to an opaque one, so one short comparison of the
    // row's start shows both that the background appears and that it does not spread.
    frame.index[1] = napterm::kTransparent;
    naplps::Background white;
    white.kind = naplps::Background::Kind::Colour;
    white.red = white.green = white.blue = 255;
    naplps::Background clear;
    clear.kind = naplps::Background::Kind::Transparent;
    const naplps::RasterImage a = naplps::terminalRaster(frame, 640, 480, 24, white);
    // Raster pixels are stored blue, green, red, so the map colour 10, 20, 30 reads back as 30,
    // 20, 10. The second pixel shows the white background in full.
    EXPECT_EQ(std::vector<int>(a.pixels.begin(), a.pixels.begin() + 6), (std::vector<int>{30, 20, 10, 255, 255, 255}));
    // With 32 bits a fourth byte holds the opacity: 255 for the drawn pixel. The transparent one
    // must be zero in its colour bytes as well as in its opacity.
    const naplps::RasterImage b = naplps::terminalRaster(frame, 640, 480, 32, clear);
    EXPECT_EQ(std::vector<int>(b.pixels.begin(), b.pixels.begin() + 8),
              (std::vector<int>{30, 20, 10, 255, 0, 0, 0, 0}));
}

// An SVG drawn back at the terminal's size by librsvg.
bool drawnByRsvg(const fs::path& svg, const fs::path& png, RgbImage& got) {
    // The size is forced to 640 x 480 whatever width the SVG declares, so a page made with --width
    // 320 can still be compared with the full-size render. The PNG is read only after the command
    // succeeded, so a failed run leaves the image untouched.
    return naptest::runCommand("rsvg-convert -w 640 -h 480 " + naptest::shellQuote(svg.string()) + " -o " +
                               naptest::shellQuote(png.string()))
                   .exitCode == 0 &&
           naptest::readPng(png, got);
}

TEST(TerminalCli, SvgAndPdfAreDrawnFromTheDisplayListAtThePageSize) {
    TempDir dir;
    // One full-size render serves both files. The SVG is asked for at 320 wide, but being geometry
    // it is scaled back up to this size before the comparison.
    const napterm::Image want = rendered(example("testcard.nap"), 640, 480);
    const fs::path svg = dir.path() / "t.svg", pdf = dir.path() / "t.pdf";
    ASSERT_EQ(naplps({"convert", example("testcard.nap").string(), "-o", svg.string(), "--renderer", "terminal",
                      "--width", "320"})
                  .exitCode,
              0);
    ASSERT_EQ(
        naplps({"convert", example("testcard.nap").string(), "-o", pdf.string(), "--renderer", "terminal"}).exitCode,
        0);
    const std::string svgText = naptest::readFile(svg);
    const naptest::XmlElement root = naptest::parseXml(svgText);
    // The page takes the requested size, 320 x 240, even though the comparison further down draws
    // it larger.
    EXPECT_EQ(root.attr("width"), "320");
    EXPECT_EQ(root.attr("height"), "240");
    // Geometry, not a picture of the raster, and no font to be found.
    EXPECT_EQ(svgText.find("<image"), std::string::npos);
    EXPECT_EQ(svgText.find("<text"), std::string::npos);
    const std::string text = naptest::readFile(pdf);
    EXPECT_EQ(text.rfind("%PDF-", 0), 0u);
    // The default page is one point per pixel of the 640 x 480 screen. The check looks for this
    // exact text in the file, so a change in how the PDF writer spaces its arrays needs a change
    // here too.
    EXPECT_NE(text.find("/MediaBox [ 0 0 640 480 ]"), std::string::npos);
    EXPECT_EQ(text.find("/Subtype /Image"), std::string::npos);
    // Drawn back at the terminal's size they show its pixels, but for the
    // antialiased edges.
    if (naptest::haveProgram("rsvg-convert")) {
        RgbImage got;
        ASSERT_TRUE(drawnByRsvg(svg, dir.path() / "svg.png", got));
        // The full picture has 307200 pixels, so a twentieth allows fewer than 15360 of them to
        // differ. The comparison is exact per channel, so a softened edge pixel counts even when
        // it is nearly right.
        EXPECT_LT(differing(got, want), want.rgb.size() / 3 / 20);
    }
    if (naptest::haveProgram("pdftocairo")) {
        const fs::path stem = dir.path() / "pdf";
        // At 72 dots per inch one point becomes one pixel, so the page comes out at 640 x 480. The
        // -singlefile option keeps a page number out of the name, which is why the result is read
        // from the stem plus .png.
        ASSERT_EQ(naptest::runCommand("pdftocairo -r 72 -singlefile -png " + naptest::shellQuote(pdf.string()) + " " +
                                      naptest::shellQuote(stem.string()))
                      .exitCode,
                  0);
        RgbImage got;
        ASSERT_TRUE(naptest::readPng(stem.string() + ".png", got));
        EXPECT_LT(differing(got, want), want.rgb.size() / 3 / 20);
    }
    // The same picture gives the same PDF.
    const fs::path again = dir.path() / "again.pdf";
    // Converting once more and comparing whole files means nothing that changes between runs, such
    // as a time or a random identifier, may go into the PDF.
    ASSERT_EQ(
        naplps({"convert", example("testcard.nap").string(), "-o", again.string(), "--renderer", "terminal"}).exitCode,
        0);
    EXPECT_EQ(naptest::readFile(again), text);
}

// ---- Mistakes and safety ------------------------------------------------------

TEST(TerminalCli, RefusalsAreOneLineAndLeaveTheDiskAlone) {
    TempDir dir;
    const fs::path in = dir.path() / "in.nap";
    // The input is a copy in the temporary directory because several cases name it, or a link to
    // it, as the output. A refusal that came too late would overwrite this copy and not the
    // example.
    naptest::writeFile(in, naptest::readFile(example("house.nap")));
    const std::string before = naptest::readFile(in);
    const fs::path link = dir.path() / "link.png", hard = dir.path() / "hard.png";
    // Both links end in .png, so the format follows from the name and the run gets as far as the
    // output check. Neither path equals the input's, so the refusal has to come from recognising
    // the same file behind another name.
    fs::create_symlink(in, link);
    fs::create_hard_link(in, hard);
    const std::string out = (dir.path() / "out.png").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // a part of the one line
    };
    // The sizes in the messages follow from the request: scale 30 gives 640 * 30 by 480 * 30, and
    // width 20000 gives a height of 15000. Mistakes in what was asked for exit with 2, while an
    // input that cannot be opened exits with 1.
    const Case cases[] = {
        {{"convert", in.string(), "-o", out, "--renderer", "bogus"},
         2,
         "--renderer takes terminal or filter, not 'bogus'"},
        {{"batch", dir.path().string(), (dir.path() / "o").string(), "--renderer", "vector"}, 2, "--renderer takes"},
        {{"objects", in.string(), "--renderer", ""}, 2, "--renderer takes"},
        {{"info", in.string(), "--renderer", "Terminal2"}, 2, "--renderer takes"},
        {{"convert", in.string(), "-o", out, "--renderer", "terminal", "--scale", "30"}, 2, "19200 x 14400"},
        {{"convert", in.string(), "-o", out, "--renderer", "terminal", "--width", "20000"}, 2, "20000 x 15000"},
        {{"convert", in.string(), "-o", (dir.path() / "p.pdf").string(), "--renderer", "terminal", "--width", "15000"},
         2,
         "PDF page of 15000 x 11250"},
        {{"convert", in.string(), "-o", in.string(), "--format", "png", "--renderer", "terminal"}, 2, "is the input"},
        {{"convert", in.string(), "-o", link.string(), "--renderer", "terminal"}, 2, "is the input"},
        {{"convert", in.string(), "-o", hard.string(), "--renderer", "terminal"}, 2, "is the input"},
        {{"convert", (dir.path() / "none.nap").string(), "-o", out, "--renderer", "terminal"}, 1, "cannot open"},
        {{"convert", in.string(), "-o", (dir.path() / "no" / "x.png").string(), "--renderer", "terminal"},
         2,
         "does not exist"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        const RunResult r = naplps(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::vector<std::string> lines = naptest::linesOf(r.err);
        // This check stops the test when it fails, since the lines below index the first entry and
        // an empty error output would have none.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("naplps: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir.path() / "p.pdf"));
        // The input is read again after each case, so a change is reported under the arguments
        // that caused it and not at the end of the loop.
        EXPECT_EQ(naptest::readFile(in), before);
    }
    // Only the picture and its two links: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(TerminalCli, ReplacingAnImageKeepsItsModeAndWritesALinksTarget) {
    TempDir dir;
    const fs::path target = dir.path() / "target.png", link = dir.path() / "link.png";
    // The old content is not a PNG, so reading the target as one later proves that it was
    // replaced.
    naptest::writeFile(target, "old");
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, link);
    ASSERT_EQ(
        naplps({"convert", example("house.nap").string(), "-o", link.string(), "--renderer", "terminal"}).exitCode, 0);
    // The link must survive: putting a new file in place under the link's own name would turn it
    // into a regular file and leave the target with its old content.
    EXPECT_TRUE(fs::is_symlink(link));
    RgbImage got;
    ASSERT_TRUE(naptest::readPng(target, got));
    EXPECT_EQ(got.width, 640);
    struct stat st {};
    // The mode is read from the target, not the link. The unusual 0640 makes the check tell
    // something, since a newly made file commonly gets 0644.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---- Batch, objects, info -----------------------------------------------------

TEST(TerminalCli, BatchConvertsAFolder) {
    TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in / "sub");
    fs::copy_file(example("testcard.nap"), in / "testcard.nap");
    fs::copy_file(example("shapes.nap"), in / "sub" / "shapes.nap");
    // With two jobs the two pictures may be converted at the same time, so this run also covers
    // the batch's parallel path. The summary is looked for on standard error.
    const RunResult r = naplps({"batch", in.string(), out.string(), "--renderer", "terminal", "--jobs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("2 converted, 0 failed"), std::string::npos) << r.err;
    for (const char* name : {"testcard", "sub/shapes"}) {
        SCOPED_TRACE(name);
        RgbImage got;
        ASSERT_TRUE(naptest::readPng(out / (std::string(name) + ".png"), got));
        // The output keeps the input's folders, so the name is sub/shapes, but the examples lie
        // side by side. Taking the last part turns sub/shapes into shapes.nap.
        const std::string base = fs::path(name).filename().string() + ".nap";
        EXPECT_EQ(differing(got, rendered(example(base), 640, 480)), 0u);
    }
}

// A JSON document read by python3's parser, and a few of its values printed.
std::string pythonJson(const std::string& json, const std::string& expression) {
    // The text is parsed line by line, one document to a line, which is how the program lists
    // several files. The expression goes inside a print call, so a comma-separated list comes out
    // with spaces between the values and a newline per document.
    TempDir dir;
    const fs::path file = dir.path() / "doc.json";
    naptest::writeFile(file, json);
    const naptest::CommandResult r = naptest::runCommand(
        "python3 -c " +
        naptest::shellQuote("import json,sys\nfor line in open(sys.argv[1]):\n d=json.loads(line)\n print(" +
                            expression + ")") +
        " " + naptest::shellQuote(file.string()));
    // A parser failure is returned as text, so it appears in the caller's comparison message
    // beside the expected values.
    return r.exitCode == 0 ? r.out : "error: " + r.err;
}

TEST(TerminalCli, ObjectsAndInfoReportTheTerminalDecode) {
    if (!naptest::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string a = example("house.nap").string(), b = example("testcard.nap").string();
    // The expected counts come from decoding the same bytes here, so the test follows the examples
    // when they are edited. Two files are used below so that the order of the output lines is
    // checked as well.
    const size_t opsA = napterm::decode(bytesOf(a)).ops.size(), opsB = napterm::decode(bytesOf(b)).ops.size();

    const RunResult objects = naplps({"objects", a, b, "--renderer", "terminal", "--json"});
    ASSERT_EQ(objects.exitCode, 0) << objects.err;
    EXPECT_EQ(
        pythonJson(objects.out, "d['file'], d['renderer'], len(d['ops']), d['ops'][0]['kind']"),
        a + " terminal " + std::to_string(opsA) + " clear\n" + b + " terminal " + std::to_string(opsB) + " clear\n");

    const RunResult text = naplps({"objects", a, "--renderer", "terminal"});
    ASSERT_EQ(text.exitCode, 0);
    // The text form gives one line per operation with no heading, so the line count must equal the
    // decoder's count.
    EXPECT_EQ(naptest::linesOf(text.out).size(), opsA);

    // info: the terminal's count, and under "filter" the record --renderer filter prints.
    const RunResult plain = naplps({"info", a, "--json", "--renderer", "filter"});
    const RunResult info = naplps({"info", a, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // Both sides are printed by Python and compared as text. The dictionary under filter must hold
    // the same keys, in the same order, as the separate filter report once the fields about the
    // file and its bytes are taken out. The depth of 4 is the default one.
    EXPECT_EQ(pythonJson(info.out,
                         "d['renderer'], d['width'], d['height'], d['bits_per_pixel'], d['filter'], "
                         "d['terminal']['operations'], d['terminal']['warnings']"),
              pythonJson(plain.out,
                         "'terminal', 640, 480, 4, {k: v for k, v in d.items() if k not in ('file', 'bytes', "
                         "'bytes_examined', 'bytes_passed_over', 'passed_over_share')}, " +
                             std::to_string(opsA) + ", []"));
}

// ---- Colours of the examples ----------------------------------------------------

using Rgb6 = napterm::Rgb6;

// These are the kinds after which a map entry counts as used. Operations such as SetColor and
// Clear are left out, so setting an entry several times before drawing in it is not reported.
bool draws(napterm::OpKind kind) {
    using K = napterm::OpKind;
    return kind == K::Point || kind == K::Line || kind == K::Polygon || kind == K::Rect || kind == K::Arc ||
           kind == K::Char;
}

// The map entries a picture draws in on the terminal, each with the colour
// it holds at the end; an entry set again after something was drawn in it
// (which recolours that) is named in `redefined`.
std::set<Rgb6> terminalColours(const napterm::Picture& pic, std::string& redefined) {
    // Starting from the picture's initial map means that an entry drawn in without having been set
    // still counts, with the colour it had from the start.
    std::array<Rgb6, 16> map = pic.initialMap;
    std::array<bool, 16> used{};
    for (const napterm::Op& op : pic.ops) {
        if (op.kind == napterm::OpKind::SetColor && op.index < 16) {
            // The entry is named even if the new colour equals the old one: set 3, draw in 3, set
            // 3 again gives " 3". Setting it before the first drawing is not recorded. The test
            // against 16 keeps the index inside the two arrays.
            if (used[op.index]) redefined += " " + std::to_string(op.index);
            map[op.index] = op.rgb;
        } else if (draws(op.kind) && op.style.color < 16) {
            used[op.style.color] = true;
        }
    }
    // The colours are gathered after the whole stream has been read, since a late change of an
    // entry recolours what was already drawn in it. Two entries with the same colour become one in
    // the set.
    std::set<Rgb6> colours;
    for (size_t e = 0; e < 16; ++e)
        if (used[e]) colours.insert(map[e]);
    return colours;
}

// The colours of the filter's objects (pens, and brushes that fill), cut to
// the six bits per primary of a three-byte SET COLOR that the terminal keeps.
std::set<Rgb6> filterColours(const std::string& objectsJson) {
    // The class [^}]* keeps the search inside one pen object, so a pen without a colour cannot
    // pick up one from the object after it. Both patterns expect lower-case hexadecimal digits and
    // the order of keys that the listing writes.
    static const std::regex pen(R"re("pen":\{[^}]*"color":"#([0-9a-f]{6})")re");
    static const std::regex brush(R"re("brush":\{"style":([0-9]+),"color":"#([0-9a-f]{6})")re");
    auto six = [](const std::string& hex) {
        Rgb6 c{};
        for (size_t k = 0; k < 3; ++k) {
            const long v = std::stol(hex.substr(2 * k, 2), nullptr, 16);
            // A byte is scaled to the range 0 to 63 and rounded: 255 gives 63, and 128 gives
            // 31.62, so 32. Without this step the filter's 8-bit colours could not be compared
            // with the 6-bit entries of the terminal's map.
            c[k] = static_cast<uint8_t>(std::lround(static_cast<double>(v) * 63.0 / 255.0));
        }
        return c;
    };
    std::set<Rgb6> colours;
    for (std::sregex_iterator m(objectsJson.begin(), objectsJson.end(), pen), end; m != end; ++m)
        colours.insert(six((*m)[1].str()));
    for (std::sregex_iterator m(objectsJson.begin(), objectsJson.end(), brush), end; m != end; ++m)
        if ((*m)[1].str() != "1") colours.insert(six((*m)[2].str()));  // style 1: hollow
    return colours;
}

// The set is ordered, so equal sets give equal strings, and a failed comparison shows the colours
// themselves.
std::string listed(const std::set<Rgb6>& colours) {
    std::string s;
    for (const Rgb6& c : colours)
        s += " (" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
    return s;
}

// The examples select a map entry for each colour and set it before drawing in
// it, so on the terminal nothing drawn changes colour afterwards; where the
// filter draws the same colours (all but the chart of default colours, whose
// keys mean 64 colours to the filter and 16 entries to the terminal) the
// terminal shows just the filter's colours.
TEST(TerminalCli, ExamplesSetEachEntryBeforeDrawingInIt) {
    struct Case {
        const char* picture;
        bool sameColours;
    };
    for (const Case& c :
         {Case{"house.nap", true}, Case{"crossing.nap", true}, Case{"harbour.nap", true}, Case{"colours.nap", false}}) {
        SCOPED_TRACE(c.picture);
        std::string redefined;
        const std::set<Rgb6> terminal = terminalColours(napterm::decode(bytesOf(example(c.picture))), redefined);
        EXPECT_EQ(redefined, "") << "entries set again after drawing in them";
        // Asking for more than one colour keeps a picture that decoded to nothing from passing,
        // since an empty list of operations redefines no entry either.
        EXPECT_GT(terminal.size(), 1u);
        if (!c.sameColours) continue;
        const RunResult objects = naplps({"objects", example(c.picture).string(), "--json", "--renderer", "filter"});
        ASSERT_EQ(objects.exitCode, 0) << objects.err;
        EXPECT_EQ(listed(terminal), listed(filterColours(objects.out)));
    }
}

// ---- Time: stills of a moment, animations -----------------------------------

// Whole visible screens in three colours with pauses of 1 s and 2 s between
// them, and a screen blinking between two colours, half a second each.
constexpr const char* kStages =
    "3E 64 33 40 40 40 5B 79 78 3D 5C 4A 3E 70 33 40 40 40 5B 79 78 3D 5C 54 3E 78 33 40 40 40 5B 79 78";
constexpr const char* kBlinking = "3E 64 3F 78 45 45 33 40 40 40 5B 79 78";
constexpr std::array<unsigned char, 3> kViolet{190, 0, 255}, kYellow{255, 255, 0}, kGreenCyan{0, 255, 130};

// The hexadecimal text is turned into the bytes of a picture file in the test's temporary
// directory. The name may include a folder, as the gallery test uses, if that folder already
// exists.
fs::path hexFile(const TempDir& dir, const std::string& name, const char* hex) {
    return naptest::writeHexFile(dir.path(), name, hex);
}

// Whether every pixel of the image is that colour.
using naptest::GifFrames;
using naptest::readGif;

// The pointer must reach at least three bytes per pixel, which callers ensure by checking the size
// or asking for a known one; nothing is checked here. Zero pixels count as a match.
bool allOf(const unsigned char* rgb, size_t pixels, const std::array<unsigned char, 3>& colour) {
    for (size_t i = 0; i < pixels; ++i)
        if (std::memcmp(rgb + 3 * i, colour.data(), 3) != 0) return false;
    return true;
}

TEST(TerminalCli, GifAndApngHoldTheTimelineFrameByFrame) {
    TempDir dir;
    struct Case {
        const char* stream;
        std::vector<std::array<unsigned char, 3>> colours;
        // Times are in GIF units of a hundredth of a second, so a pause of 1 s is 100. A looping
        // picture has a real delay on its last frame as well, because the first one follows it.
        std::vector<int> centiseconds;  // the last of a picture that stops is 0
        bool loops;
    };
    const Case cases[] = {
        {kStages, {kViolet, kYellow, kGreenCyan}, {100, 200, 0}, false},
        {kBlinking, {kGreenCyan, kViolet}, {50, 50}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const fs::path in = hexFile(dir, "t.nap", c.stream);
        const fs::path gif = dir.path() / "t.gif", apng = dir.path() / "t.apng";
        for (const fs::path& out : {gif, apng}) {
            const RunResult r =
                naplps({"convert", in.string(), "-o", out.string(), "--renderer", "terminal", "--width", "64"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const GifFrames g = readGif(gif);
        ASSERT_EQ(g.rgb.size(), c.colours.size());
        EXPECT_EQ(g.width, 64);
        EXPECT_EQ(g.height, 48);
        EXPECT_EQ(g.delays, c.centiseconds);
        EXPECT_EQ(g.loops, c.loops);
        for (size_t k = 0; k < c.colours.size(); ++k) EXPECT_TRUE(allOf(g.rgb[k].data(), 64 * 48, c.colours[k])) << k;

        // APNG: split by apngdis into PNG frames with their delays.
        if (!naptest::haveProgram("apngdis")) continue;
        const fs::path split = dir.path() / "split";
        // The folder is emptied between cases because the first splits into three frames and the
        // second into two. A left-over f3.png would fail the last check, which asks that there be
        // no frame beyond the expected ones.
        fs::remove_all(split);
        fs::create_directories(split);
        fs::copy_file(apng, split / "t.apng");
        // The command runs inside the folder, so the file names can be given without a path and
        // the split frames are found there afterwards.
        ASSERT_EQ(naptest::runCommand("cd " + naptest::shellQuote(split.string()) + " && apngdis t.apng f").exitCode,
                  0);
        for (size_t k = 0; k < c.colours.size(); ++k) {
            RgbImage frame;
            ASSERT_TRUE(naptest::readPng(split / ("f" + std::to_string(k + 1) + ".png"), frame)) << k;
            EXPECT_TRUE(allOf(frame.rgb.data(), 64 * 48, c.colours[k])) << k;
            const std::string delay = naptest::readFile(split / ("f" + std::to_string(k + 1) + ".txt"));
            // The hundredths are turned into thousandths to match the text that apngdis writes: 50
            // becomes delay=500/1000, and the last frame of a picture that stops becomes
            // delay=0/1000.
            EXPECT_EQ(delay.substr(0, delay.find('\n')), "delay=" + std::to_string(c.centiseconds[k] * 10) + "/1000")
                << k;
        }
        EXPECT_FALSE(fs::exists(split / ("f" + std::to_string(c.colours.size() + 1) + ".png")));
    }
}

// The terminal's animations go to the writers in palette indices, each
// screen and colour map converted once: the bytes are those the writers make
// of the same frames as RGB, drawn one by one.
TEST(TerminalCli, IndexedAnimationGivesTheBytesOfRgbFrames) {
    const napterm::Picture picture = napterm::decode(naptest::blinkingGridStream());
    const napterm::Timeline t = napterm::timeline(picture);
    // These three checks guard the test's own input. With few frames or a single screen, the reuse
    // of converted screens and colour maps would hardly be exercised, and equal bytes would prove
    // little.
    ASSERT_GT(t.frames.size(), 200u);  // the blink phases of the whole screen
    ASSERT_GT(t.screens.size(), 4u);
    ASSERT_TRUE(t.loops);
    struct Case {
        int width, height;
        naplps::Background background;
    };
    naplps::Background grey;
    grey.kind = naplps::Background::Kind::Colour;
    grey.red = grey.green = grey.blue = 99;
    // The second size is neither 4:3 nor a whole fraction of the screen, and its rows of 291 bytes
    // are not a multiple of four. Together with the grey background it covers scaling and row
    // padding that 160 x 120 leaves out.
    for (const Case& c : {Case{160, 120, {}}, Case{97, 61, grey}}) {
        naplps::Animation rgb;
        rgb.width = c.width, rgb.height = c.height, rgb.loop = t.loops;
        for (const napterm::TimelineFrame& f : t.frames) {
            napterm::Frame frame;
            // A timeline frame does not hold its pixels but the number of a screen, which several
            // frames may share, and a colour map of its own. Both are needed to draw it.
            frame.index = t.screens[f.screen];
            frame.map = f.map;
            const naplps::RasterImage image = naplps::terminalRaster(frame, c.width, c.height, 24, c.background);
            naplps::AnimationFrame out;
            // The timeline counts in tenths of a second and the writers take milliseconds, so half
            // a second goes from 5 to 500.
            out.delayMs = f.tenths * 100;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    // Rows are found by the raster's stride, not by three times the width, since a
                    // row may end in padding. The pixel is blue first, so its bytes are turned
                    // round for the writer.
                    const unsigned char* p = image.pixels.data() + static_cast<size_t>(y) * image.stride + 3 * x;
                    out.rgb.insert(out.rgb.end(), {p[2], p[1], p[0]});
                }
            rgb.frames.push_back(std::move(out));
        }
        naplps::ConvertOptions options;
        options.renderer = naplps::Renderer::Terminal;
        options.background = c.background;
        for (const naplps::OutputFormat format : {naplps::OutputFormat::Gif, naplps::OutputFormat::Apng}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + naplps::formatName(format));
            std::vector<unsigned char> bytes, expected;
            std::string error;
            // The size is passed beside the options, whose own width and height stay unset, so 97
            // x 61 is taken as it is and not fitted to the screen's shape.
            ASSERT_TRUE(naplps::encodeTerminal(picture, options, format, {c.width, c.height}, bytes, &error)) << error;
            ASSERT_TRUE(format == naplps::OutputFormat::Gif ? naplps::encodeGif(rgb, expected, &error)
                                                            : naplps::encodeApng(rgb, expected, &error))
                << error;
            // A floor on the size keeps two nearly empty results from passing as equal.
            EXPECT_GT(bytes.size(), 1000u);
            // The vectors are compared inside a plain truth check so that a failure prints the two
            // sizes instead of thousands of byte values.
            EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes, " << expected.size() << " from RGB";
        }
    }
}

TEST(TerminalCli, AtAndFramePickTheMoment) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blinking = hexFile(dir, "blink.nap", kBlinking);
    struct Case {
        const fs::path* picture;
        std::vector<std::string> moment;
        std::array<unsigned char, 3> colour;
    };
    // The first picture's frames begin at 0, 1 and 3 seconds. A frame owns its starting moment, so
    // 0.94 is still violet and 1 is already yellow. The blinking one repeats after 1 second, so
    // 1.2 falls at 0.2, in its first half.
    const Case cases[] = {
        {&stages, {}, kGreenCyan},  // the end of the stream
        {&stages, {"--frame", "0"}, kViolet},
        {&stages, {"--frame", "1"}, kYellow},
        {&stages, {"--frame", "2"}, kGreenCyan},
        {&stages, {"--at", "0"}, kViolet},
        {&stages, {"--at", "0.94"}, kViolet},
        {&stages, {"--at", "1"}, kYellow},
        {&stages, {"--at", "2.9"}, kYellow},
        {&stages, {"--at", "3"}, kGreenCyan},
        {&stages, {"--at", "500"}, kGreenCyan},  // a picture that stops stays at its end
        {&blinking, {}, kGreenCyan},             // blinking colours in their on phase
        {&blinking, {"--at", "0.5"}, kViolet},
        {&blinking, {"--at", "1.2"}, kGreenCyan},  // the cycle goes round
        {&blinking, {"--frame", "1"}, kViolet},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert",    c.picture->string(), "-o",      (dir.path() / "s.png").string(),
                                         "--renderer", "terminal",          "--width", "64"};
        args.insert(args.end(), c.moment.begin(), c.moment.end());
        // The moment holds either nothing or an option and its value, so the emptiness test has to
        // come before the two entries are read.
        SCOPED_TRACE(c.picture->filename().string() + (c.moment.empty() ? "" : " " + c.moment[0] + " " + c.moment[1]));
        const RunResult r = naplps(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RgbImage got;
        ASSERT_TRUE(naptest::readPng(dir.path() / "s.png", got));
        EXPECT_TRUE(allOf(got.rgb.data(), 64 * 48, c.colour));
    }
    struct Refusal {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::string out = (dir.path() / "r.png").string();
    // These cover a frame number past the end, values that cannot be read, options that exclude
    // each other, and formats that do not go with the renderer or the moment. Three frames are
    // numbered from 0, so 3 is the first number refused.
    const Refusal refusals[] = {
        {{"convert", stages.string(), "-o", out, "--renderer", "terminal", "--frame", "3"},
         2,
         "has 3 frames: --frame takes 0 to 2"},
        {{"convert", stages.string(), "-o", out, "--renderer", "terminal", "--at", "-1"},
         2,
         "--at takes a time in seconds"},
        {{"convert", stages.string(), "-o", out, "--renderer", "terminal", "--frame", "x"},
         2,
         "--frame takes a frame number"},
        {{"convert", stages.string(), "-o", out, "--renderer", "terminal", "--at", "1", "--frame", "1"},
         2,
         "cannot be given together"},
        {{"convert", stages.string(), "-o", out, "--renderer", "filter", "--at", "1"},
         2,
         "leave out --renderer filter"},
        {{"convert", stages.string(), "-o", (dir.path() / "r.gif").string(), "--renderer", "filter"},
         2,
         "GIF holds the terminal renderer's timeline"},
        {{"convert", stages.string(), "-o", (dir.path() / "r.apng").string(), "--renderer", "terminal", "--frame", "1"},
         2,
         "--at and --frame choose a still"},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.message);
        const RunResult r = naplps(f.args);
        EXPECT_EQ(r.exitCode, f.exitCode);
        const std::vector<std::string> lines = naptest::linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(f.message), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir.path() / "r.gif"));
    }
}

// A moment of the timeline as SVG or PDF is drawn from the display list as
// the timeline paints that frame; only a transparent background (shown
// through what the transparent colour erased) keeps the raster. The end of a
// blinking stream blinks in the SVG, a moment of it does not.
TEST(TerminalCli, SvgAndPdfOfAMomentAreDrawnAsVectors) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blinking = hexFile(dir, "blink.nap", kBlinking);
    struct Case {
        const fs::path* picture;
        std::vector<std::string> moment;
        const char* leaf;
        // This is the timeline frame the file must look like, whichever way the moment was asked
        // for. --at 0.5 lies in the first second and means frame 0, while --at 1 is where frame 1
        // begins.
        size_t frame;  // of the timeline
        bool image, keyframes;
    };
    const Case cases[] = {
        {&stages, {"--frame", "1"}, "f1.svg", 1, false, false},
        {&stages, {"--at", "0.5"}, "a05.svg", 0, false, false},
        {&stages, {"--at", "1", "--background", "#102030"}, "a1.pdf", 1, false, false},
        {&stages, {"--frame", "0", "--background", "transparent"}, "t0.pdf", 0, true, false},
        {&stages, {"--frame", "1", "--background", "#102030"}, "bg1.svg", 1, false, false},
        {&stages, {"--frame", "0", "--background", "transparent"}, "t0.svg", 0, true, false},
        {&blinking, {}, "end.svg", 0, false, true},
        {&blinking, {"--frame", "1"}, "b1.svg", 1, false, false},
    };
    for (const Case& c : cases) {
        const fs::path out = dir.path() / c.leaf;
        std::vector<std::string> args = {"convert", c.picture->string(), "-o", out.string(), "--renderer", "terminal"};
        args.insert(args.end(), c.moment.begin(), c.moment.end());
        SCOPED_TRACE(c.leaf);
        const RunResult r = naplps(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string text = naptest::readFile(out);
        const bool svg = out.extension() == ".svg";
        // An embedded raster leaves a different mark in each format: an image element in SVG, an
        // image object in PDF. The comparison works both ways, so a transparent case that stopped
        // using the raster would fail too.
        EXPECT_EQ(text.find(svg ? "<image" : "/Subtype /Image") != std::string::npos, c.image);
        EXPECT_EQ(text.find("@keyframes") != std::string::npos, c.keyframes);
        // Drawn back, the page shows the timeline's frame.
        const napterm::Picture picture = napterm::decode(bytesOf(*c.picture));
        const napterm::Timeline t = napterm::timeline(picture);
        ASSERT_LT(c.frame, t.frames.size());
        // The expected image comes from the timeline's frame alone, without the case's background.
        // That holds because these pictures paint the whole screen in one colour, so no background
        // shows through.
        const napterm::Image want = napterm::render(picture, napterm::frameOptions(t.frames[c.frame]));
        RgbImage got;
        if (svg) {
            if (!naptest::haveProgram("rsvg-convert")) continue;
            ASSERT_TRUE(drawnByRsvg(out, dir.path() / "back.png", got));
        } else {
            if (!naptest::haveProgram("pdftocairo")) continue;
            const fs::path stem = dir.path() / "back";
            ASSERT_EQ(naptest::runCommand("pdftocairo -r 72 -singlefile -png " + naptest::shellQuote(out.string()) +
                                          " " + naptest::shellQuote(stem.string()))
                          .exitCode,
                      0);
            ASSERT_TRUE(naptest::readPng(stem.string() + ".png", got));
        }
        // The limit is a hundredth of the pixels, fewer than 3072 of 307200. It can be tighter
        // than the twentieth allowed for the test card because these screens are plain areas with
        // hardly an edge to soften.
        EXPECT_LT(differing(got, want), want.rgb.size() / 3 / 100);
    }
}

TEST(TerminalCli, InfoReportsTheTimeline) {
    if (!naptest::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blinking = hexFile(dir, "blink.nap", kBlinking);
    const RunResult r = naplps({"info", stages.string(), blinking.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first duration is the two pauses, 1 s and 2 s, since the final screen has no length of
    // its own. The second is one blink cycle of two halves. The printed 3 also shows that the JSON
    // holds a whole number, where the text form below writes 3.0.
    EXPECT_EQ(pythonJson(r.out, "d['duration_seconds'], d['frames'], d['loops']"), "3 3 False\n1 2 True\n");
    const RunResult text = naplps({"info", stages.string()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("\nframes: 3\nduration: 3.0 s\n"), std::string::npos) << text.out;
}

// The width, height and depth `info` reports are those of the PNG `convert`
// writes with the same options; the text form ends with the filter's record,
// under its heading, as --renderer filter prints it.
TEST(TerminalCli, InfoReportsWhatConvertWrites) {
    if (!naptest::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string picture = example("house.nap").string();
    // No request names a renderer, so these runs also check that info and convert agree on the
    // default one.
    const std::vector<std::vector<std::string>> asked = {
        {},
        {"--width", "800"},
        {"--height", "100"},
        {"--scale", "0.5"},
        {"--width", "300", "--height", "300"},
        {"--width", "90", "--height", "40", "--fit", "keep"},
        {"--bpp", "24"},
        {"--bpp", "4", "--width", "64"},
    };
    for (const std::vector<std::string>& options : asked) {
        std::string shown;
        for (const std::string& o : options) shown += o + " ";
        SCOPED_TRACE(shown);
        // The two commands get the same options from one list, so a difference between the results
        // can only come from how the commands treat them.
        std::vector<std::string> info{"info", picture, "--json"}, convert{"convert", picture, "-o"};
        const fs::path png = dir.path() / "out.png";
        convert.push_back(png.string());
        info.insert(info.end(), options.begin(), options.end());
        convert.insert(convert.end(), options.begin(), options.end());
        const RunResult reported = naplps(info);
        ASSERT_EQ(reported.exitCode, 0) << reported.err;
        const RunResult written = naplps(convert);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        // IHDR: width, height, bit depth and colour type (3 indexed, 2 RGB, 6 RGBA).
        const std::string bytes = naptest::readFile(png);
        ASSERT_GE(bytes.size(), 26u);
        // PNG numbers are big-endian. Each character goes through unsigned char first, because a
        // plain char may be signed and a byte of 128 or more would then fill the upper bits with
        // ones.
        auto be32 = [&](size_t at) {
            return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                   static_cast<unsigned char>(bytes[at + 3]);
        };
        const int depth = static_cast<unsigned char>(bytes[24]), type = static_cast<unsigned char>(bytes[25]);
        // The header gives the depth of one sample, so it is multiplied by the samples in a pixel:
        // 8 bits in RGB make 24, and an indexed depth of 4 stays 4.
        const int bits = depth * (type == 2 ? 3 : type == 6 ? 4 : 1);
        EXPECT_EQ(pythonJson(reported.out, "d['width'], d['height'], d['bits_per_pixel']"),
                  std::to_string(be32(16)) + " " + std::to_string(be32(20)) + " " + std::to_string(bits) + "\n");
    }
    const RunResult text = naplps({"info", picture});
    const RunResult filter = naplps({"info", picture, "--renderer", "filter"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    ASSERT_EQ(filter.exitCode, 0) << filter.err;
    std::vector<std::string> record = naptest::linesOf(filter.out);
    // At least three lines are needed so that something is left to compare once the first and last
    // have been removed.
    ASSERT_GE(record.size(), 3u);
    record.erase(record.begin());  // the file's name
    record.pop_back();             // the bytes passed over
    std::string expected = "\nfilter (what an application hosting the plug-in shows):\n";
    for (const std::string& line : record) expected += line + "\n";
    // The length is checked before the subtraction below, which would wrap round to a huge
    // position if the report were shorter than the expected ending.
    ASSERT_GE(text.out.size(), expected.size());
    EXPECT_EQ(text.out.substr(text.out.size() - expected.size()), expected);
    EXPECT_EQ(
        text.out.rfind("file: " + picture + "\nrenderer: terminal\nwidth: 640\nheight: 480\nbits per pixel: 4\n", 0),
        0u)
        << text.out;
}

}  // namespace

namespace {

TEST(TerminalCli, BatchGalleryShowsEveryPictureAndFailure) {
    TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in / "sub");
    fs::copy_file(example("testcard.nap"), in / "testcard.nap");
    fs::copy_file(example("shapes.nap"), in / "sub" / "shapes.nap");
    hexFile(dir, "in/sub/blink.nap", kBlinking);
    // The two names differ only in the case of their extension, so both map to the same output.
    // This relies on a file system that tells upper from lower case. One of them is converted and
    // the other must be reported as a failure.
    fs::copy_file(example("house.nap"), in / "sub" / "shapes.NAP");  // both would write sub/shapes.gif
    const RunResult r =
        naplps({"batch", in.string(), out.string(), "--renderer", "terminal", "--format", "gif", "--gallery"});
    // One failure makes the whole batch exit with 1, yet the other pictures and the page are still
    // written, as the checks below confirm.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string html = naptest::readFile(out / "index.html");
    ASSERT_FALSE(html.empty());
    for (const char* image : {"testcard.gif", "sub/shapes.gif", "sub/blink.gif"}) {
        SCOPED_TRACE(image);
        EXPECT_TRUE(fs::is_regular_file(out / image));
        EXPECT_NE(html.find(std::string("src=\"") + image + "\""), std::string::npos);
    }
    EXPECT_NE(html.find("already written for"), std::string::npos);  // the failure, with its reason
    // The refused picture is counted too: testcard, two named shapes, and blink make 4. The
    // folders are the top one and sub, and the blinking picture is the single animation.
    EXPECT_NE(html.find("4 pictures in 2 folders, 1 animated, 1 failed"), std::string::npos);
    // Without --gallery, no page.
    const RunResult plain = naplps({"batch", in.string(), (dir.path() / "plain").string(), "--renderer", "terminal"});
    EXPECT_FALSE(fs::exists(dir.path() / "plain" / "index.html"));
}

}  // namespace

namespace {

// The terminal renderer needs no plug-in: without one its commands still
// work, and the filter's say in one line that it is missing.
TEST(TerminalCli, TerminalCommandsNeedNoFilterLibrary) {
    TempDir dir;
    naptest::RunOptions missing;
    // The variable points at a path inside the fresh temporary directory, where nothing has been
    // made, so the library is missing even on a machine that has one installed.
    missing.env = {{"NAPLPS_FILTER", (dir.path() / "absent" / "libnapfilter.so").string()}};
    const std::string picture = example("house.nap").string();
    const fs::path out = dir.path() / "out";
    fs::create_directories(dir.path() / "in");
    fs::copy_file(example("house.nap"), dir.path() / "in" / "house.nap");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // The first two commands name no renderer and must succeed, which shows that the default path
    // does not need the library. A plain info does need it, because its report includes the
    // filter's record.
    const Case cases[] = {
        {{"convert", picture, "-o", (dir.path() / "t.png").string()}, 0},
        {{"objects", picture}, 0},
        {{"batch", (dir.path() / "in").string(), out.string(), "--renderer", "terminal"}, 0},
        {{"convert", picture, "-o", (dir.path() / "f.png").string(), "--renderer", "filter"}, 1},
        {{"objects", picture, "--renderer", "filter"}, 1},
        {{"info", picture}, 1},  // the report ends with the filter's record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult r = naptest::runNaplps(c.args, missing);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(naptest::linesOf(r.err).size(), 1u) << r.err;
        }
    }
    // The exit codes alone would not show that anything was written, so the files are checked too,
    // along with the absence of an output from the failed filter conversion.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "t.png"));
    EXPECT_TRUE(fs::is_regular_file(out / "house.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "f.png"));
}

}  // namespace
