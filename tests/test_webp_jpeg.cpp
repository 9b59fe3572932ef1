// WebP and JPEG output through the program, decoded back: lossless WebP holds
// exactly the pixels of the PNG the same options give (alpha included), with
// either renderer; lossy WebP and JPEG stay close to them, and JPEG says it
// smears; the formats are chosen by name and by -f, and what they cannot
// hold is refused before anything is written.
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>

#include "cli_runner.h"
#include "harness.h"
#include "host/cli/convert.h"
#include "output_check.h"

namespace {

namespace fs = std::filesystem;
using naptest::RunResult;
using naptest::TempDir;

// The common form all three decoders produce, so that any two results can be compared byte by
// byte. `pixels` holds width * height * 4 bytes without padding between rows.
struct Rgba {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // R, G, B, A, rows top first
};

bool decodePng(const std::string& bytes, Rgba& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
    // The format must be set between the two read calls: it decides both PNG_IMAGE_SIZE and what
    // the second call writes. Palette and other depths are converted to 8-bit RGBA, so the --bpp
    // cases compare directly.
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
}

bool decodeWebp(const std::string& bytes, Rgba& image) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    uint8_t* rgba = WebPDecodeRGBA(data, bytes.size(), &image.width, &image.height);
    if (!rgba) return false;
    // The decoded buffer belongs to libwebp's allocator, so it is copied and then released with
    // WebPFree.
    image.pixels.assign(rgba, rgba + static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    WebPFree(rgba);
    return true;
}

// `manager` must stay the first member: libjpeg knows only the pointer to it, and jpegFailed casts
// that pointer back to the whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library. The
// jump goes back to the setjmp in decompress(), which must still be running.
[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

// Kept apart from decodeJpeg so that the decoder's state lives in the caller and is still there to
// be destroyed after a jump. No local here has a destructor that the jump would skip.
bool decompress(jpeg_decompress_struct& info, JpegFailure& failure, const std::string& bytes, Rgba& image) {
    // Returns 0 when set and 1 when jpegFailed jumps here, so it has to come before the first
    // libjpeg call.
    if (setjmp(failure.jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Reading the header sets a default colour space and starting the decompression fixes it, so
    // the choice belongs between them. This libjpeg-turbo format fills alpha with 255, which
    // matches an opaque PNG.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    // jpeg_read_scanlines moves output_scanline on by the rows it delivered, so the loop needs no
    // counter and the row pointer is worked out afresh each time.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

bool decodeJpeg(const std::string& bytes, Rgba& image) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    // The error manager must be in place before decompress() creates the decoder, because creation
    // itself can report an error.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    const bool done = decompress(info, failure, bytes, image);
    // Runs after success and failure alike; `info` starts zeroed, so this also holds when creation
    // failed early.
    jpeg_destroy_decompress(&info);
    return done;
}

// The picture composed over black: lossy WebP is free to change the colour
// under full transparency, which nobody sees.
Rgba overBlack(Rgba image) {
    // Each colour is scaled by alpha / 255 with rounding: 200 at alpha 128 gives (25600 + 127) /
    // 255 = 100. At alpha 0 every colour becomes 0, while alpha itself stays and is still
    // compared.
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            image.pixels[i + c] = static_cast<unsigned char>((image.pixels[i + c] * image.pixels[i + 3] + 127) / 255);
    return image;
}

// Mean absolute difference per channel (alpha included), 0 to 255.
double meanDifference(const Rgba& a, const Rgba& b) {
    // Images of different size, or empty ones, get the largest difference, so they fail every
    // upper limit in these tests.
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / static_cast<double>(a.pixels.size());
}

std::string example(const char* name) { return (fs::path(NAP_SOURCE_DIR) / "examples" / name).string(); }

RunResult convert(const std::string& input, const fs::path& output, const std::vector<std::string>& options) {
    std::vector<std::string> args{"convert", input, "-o", output.string()};
    args.insert(args.end(), options.begin(), options.end());
    return naptest::runNaplps(args);
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += w + " ";
    return s;
}

// The whole of standard error expected from a JPEG conversion. Its text comes from the program's
// own constant, so a new wording needs no change here.
const std::string kWarning = std::string("naplps: ") + naplps::kJpegWarning + "\n";

// Each case: the PNG and the WebP and JPEG of the same options, decoded.
TEST(WebpJpeg, SamePixelsAsThePngAtTheSameOptions) {
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--width", "320", "--bpp", "16"},
        {"--bpp", "32", "--background", "transparent"},
        {"--bpp", "4", "--background", "#204080"},
        {"--renderer", "filter"},
        {"--renderer", "filter", "--width", "200", "--bpp", "8"},
        {"--renderer", "filter", "--bpp", "32", "--background", "transparent"},
    };
    for (const char* picture : {"crossing.nap"}) {
        for (const std::vector<std::string>& options : cases) {
            SCOPED_TRACE(std::string(picture) + " " + joined(options));
            const fs::path png = dir.path() / "a.png", webp = dir.path() / "a.webp", jpeg = dir.path() / "a.jpg";
            for (const fs::path& out : {png, webp}) {
                const RunResult r = convert(example(picture), out, options);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
            }
            Rgba expected, lossless, lossy, smeared;
            ASSERT_TRUE(decodePng(naptest::readFile(png), expected));
            ASSERT_TRUE(decodeWebp(naptest::readFile(webp), lossless));
            EXPECT_EQ(lossless.width, expected.width);
            EXPECT_EQ(lossless.height, expected.height);
            // Compared inside EXPECT_TRUE so that a failure prints one mean difference and not two
            // whole pixel arrays.
            EXPECT_TRUE(lossless.pixels == expected.pixels) << "differ by " << meanDifference(lossless, expected);

            std::vector<std::string> lossyOptions = options;
            // Without --quality the WebP is lossless; giving it selects the lossy coding, and the
            // same file is written over.
            lossyOptions.insert(lossyOptions.end(), {"--quality", "80"});
            RunResult r = convert(example(picture), webp, lossyOptions);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            ASSERT_TRUE(decodeWebp(naptest::readFile(webp), lossy));
            // VP8L is the chunk that holds a lossless WebP image, so its absence shows that the
            // quality option took effect.
            EXPECT_EQ(naptest::readFile(webp).find("VP8L"), std::string::npos);  // lossy
            EXPECT_LT(meanDifference(overBlack(lossy), overBlack(expected)), 8);

            if (joined(options).find("transparent") != std::string::npos) continue;  // JPEG refuses it (below)
            r = convert(example(picture), jpeg, options);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, kWarning);
            ASSERT_TRUE(decodeJpeg(naptest::readFile(jpeg), smeared));
            EXPECT_LT(meanDifference(smeared, expected), 8);
            // A difference of exactly 0 would mean that the warning about smearing was not true of
            // this picture.
            EXPECT_GT(meanDifference(smeared, expected), 0);
        }
    }
}

// The name's extension (any case), -f and --format pick the format; to
// standard output -f says which.
TEST(WebpJpeg, ChosenByNameAndByFormat) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* magic;  // at byte 0 (JPEG) or 8 (WebP)
    };
    const std::string in = example("shapes.nap");
    // An explicit format wins over the extension, as the x.png cases show. The JPEG cases pass -q
    // to silence the warning, so that standard error can be expected empty for all of them.
    const Case cases[] = {
        {{"convert", in, "-o", (dir.path() / "x.WEBP").string()}, "WEBP"},
        {{"convert", in, "-o", (dir.path() / "x.jpeg").string(), "-q"}, "\xFF\xD8\xFF"},
        {{"convert", in, "-o", (dir.path() / "x.png").string(), "-f", "webp"}, "WEBP"},
        {{"convert", in, "-o", (dir.path() / "x.png").string(), "--format", "jpg", "-q"}, "\xFF\xD8\xFF"},
        {{"convert", in, "-o", "-", "-f", "webp"}, "WEBP"},
        {{"convert", in, "-o", "-", "-f", "JPEG", "-q"}, "\xFF\xD8\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RunResult r = naptest::runNaplps(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Index 3 is the word after -o, so every case must keep its arguments in that order.
        const std::string bytes = c.args[3] == "-" ? r.out : naptest::readFile(c.args[3]);
        const std::string magic = c.magic;
        // A WebP file begins with "RIFF" and a 4-byte size, which puts its own mark at byte 8.
        EXPECT_EQ(bytes.substr(magic == "WEBP" ? 8 : 0, magic.size()), magic);
        Rgba image;
        EXPECT_TRUE(magic == "WEBP" ? decodeWebp(bytes, image) : decodeJpeg(bytes, image));
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 480);
    }
}

TEST(WebpJpeg, WhatTheFormatCannotHoldIsRefused) {
    TempDir dir;
    const std::string in = example("shapes.nap");
    struct Case {
        std::vector<std::string> options;
        const char* output;
        std::string err;
    };
    // The quality cases lie just outside both ends of the range. Width 16384 is one above the
    // limit, and the 4:3 shape makes the height 16384 * 3 / 4 = 12288. Each case has its own
    // output name, so a file found afterwards can only come from that case.
    const Case cases[] = {
        {{"--background", "transparent"},
         "t.jpg",
         "naplps: a transparent background needs an alpha channel, which JPEG has not (PNG or WebP have)\n"},
        {{"--quality", "50"}, "q.png", "naplps: --quality is for JPEG and WebP, not PNG\n"},
        {{"--quality", "0"}, "q.jpg", "naplps: --quality takes a whole number from 1 to 100, not '0'\n"},
        {{"--quality", "101"}, "q.webp", "naplps: --quality takes a whole number from 1 to 100, not '101'\n"},
        {{"--width", "16384"},
         "w.webp",
         "naplps: a WebP image is at most 16383 pixels a side; 16384 x 12288 was asked (ask for less with --width, "
         "--height or --scale)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = convert(in, dir.path() / c.output, c.options);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(dir.path() / c.output));
    }
}

// A folder to JPEG: one .jpg a picture, and the warning said once.
TEST(WebpJpeg, BatchWritesEachAndWarnsOnce) {
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    for (const char* name : {"house.nap", "shapes.nap", "crossing.nap"})
        fs::copy_file(example(name), dir.path() / "in" / name);
    // Two jobs share the work, so the exact match below also covers the warning being said once
    // across them.
    const RunResult r = naptest::runNaplps(
        {"batch", (dir.path() / "in").string(), (dir.path() / "out").string(), "-f", "jpeg", "--jobs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, kWarning + "naplps: batch: 3 converted, 0 failed, 0 skipped\n");
    for (const char* name : {"house.jpg", "shapes.jpg", "crossing.jpg"}) {
        Rgba image;
        EXPECT_TRUE(decodeJpeg(naptest::readFile(dir.path() / "out" / name), image)) << name;
    }
}

}  // namespace
