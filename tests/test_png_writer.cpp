// The PNG writer: what a decoder reads back is the pixels given, at every
// depth, with the fewest bits and with the smallest encoding alike.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/writers/raster_writer.h"

namespace {

using naplps::PngOptions;
using naplps::RasterImage;

// RGBA as libpng's own reader gives it, and the header's depth and colour type.
struct Decoded {
    int width = 0, height = 0, depth = 0, colourType = 0;
    size_t paletteEntries = 0;
    std::vector<unsigned char> rgba;
};

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Decoded decode(const std::vector<unsigned char>& file) {
    Decoded d;
    if (file.size() < 33) return d;
    d.depth = file[24];
    d.colourType = file[25];
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        if (std::memcmp(&file[at + 4], "PLTE", 4) == 0) d.paletteEntries = length / 3;
        at += 12 + length;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return d;
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return d;
    }
    d.width = static_cast<int>(png.width);
    d.height = static_cast<int>(png.height);
    d.rgba = std::move(pixels);
    return d;
}

// An 8-bit indexed picture of `used` colours taken from a palette of
// `entries`, spread over the palette so that the kept entries must be
// renumbered.
RasterImage indexed(int width, int height, int used, int entries) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 8;
    image.stride = static_cast<uint32_t>((width + 3) / 4 * 4);
    image.pixels.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(height), 0);
    for (int i = 0; i < entries; ++i)  // B, G, R, 0
        image.palette.insert(image.palette.end(),
                             {static_cast<unsigned char>(i * 37), static_cast<unsigned char>(i * 53 + 91),
                              static_cast<unsigned char>(i * 71 + 17), 0});
    // Runs of one index, each used index at least twice over the picture.
    const int run = std::max(1, width * height / (2 * used));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x)] =
                static_cast<unsigned char>(((y * width + x) / run % used) * (entries / used));
    return image;
}

// The colour each pixel of an indexed image names, as RGBA.
std::vector<unsigned char> expected(const RasterImage& image) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const size_t v = image.pixels[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x)];
            rgba.insert(rgba.end(), {image.palette[4 * v + 2], image.palette[4 * v + 1], image.palette[4 * v], 255});
        }
    return rgba;
}

struct DepthCase {
    int used;     // colours the pixels use
    int entries;  // of a palette this long
    int width;    // odd widths end a row inside a byte
    int depth;    // the depth the file must have
};

class FewestBits : public testing::TestWithParam<DepthCase> {};

TEST_P(FewestBits, KeepsEveryPixelAtTheFewestBits) {
    const DepthCase c = GetParam();
    const RasterImage image = indexed(c.width, 7, c.used, c.entries);
    for (const bool smallest : {false, true}) {
        PngOptions options;
        options.fewestBits = true;
        options.smallest = smallest;
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(naplps::encodePng(image, file, &error, options)) << error;
        const Decoded d = decode(file);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.colourType, 3);
        EXPECT_EQ(d.paletteEntries, static_cast<size_t>(c.used)) << "only the entries in use are kept";
        EXPECT_EQ(d.rgba, expected(image)) << c.used << " colours, width " << c.width << ", smallest " << smallest;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FewestBits,
                         testing::Values(DepthCase{1, 256, 13, 1}, DepthCase{2, 17, 9, 1}, DepthCase{3, 17, 11, 2},
                                         DepthCase{4, 16, 640, 2}, DepthCase{5, 17, 5, 4}, DepthCase{16, 17, 641, 4},
                                         DepthCase{16, 256, 3, 4}, DepthCase{17, 17, 15, 8},
                                         DepthCase{200, 200, 33, 8}));

// What --bpp asked is what the file has, with the whole palette the depth holds.
TEST(PngWriter, AskedDepthIsKept) {
    const RasterImage image = indexed(10, 4, 3, 17);
    std::vector<unsigned char> file;
    std::string error;
    ASSERT_TRUE(naplps::encodePng(image, file, &error)) << error;
    const Decoded d = decode(file);
    EXPECT_EQ(d.depth, 8);
    EXPECT_EQ(d.paletteEntries, 256u);
    EXPECT_EQ(d.rgba, expected(image));
}

// The palette kept as delivered: as many entries as given, every index
// untouched, and more entries only when a pixel names one beyond them.
TEST(PngWriter, PaletteAsGivenKeepsItsEntriesAndIndices) {
    struct Case {
        int entries;       // delivered
        int highestIndex;  // a pixel set to this index
        size_t stored;     // PLTE entries the file must have
    };
    for (const Case c : {Case{17, 16, 17}, Case{17, 0, 17}, Case{4, 9, 10}, Case{256, 255, 256}}) {
        RasterImage image = indexed(12, 3, std::min(c.entries, 3), c.entries);
        image.pixels[5] = static_cast<unsigned char>(c.highestIndex);
        PngOptions options;
        options.paletteAsGiven = true;
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(naplps::encodePng(image, file, &error, options)) << error;
        const Decoded d = decode(file);
        EXPECT_EQ(d.depth, 8) << c.entries;
        EXPECT_EQ(d.paletteEntries, c.stored) << c.entries << " entries, index " << c.highestIndex;
        RasterImage padded = image;  // an index beyond the delivered entries shows black
        padded.palette.resize(256 * 4, 0);
        EXPECT_EQ(d.rgba, expected(padded)) << c.entries << " entries, index " << c.highestIndex;
    }
}

// Colour at 16, 24 and 32 bits (with and without alpha), fast and smallest.
TEST(PngWriter, ColourPicturesComeBackExactly) {
    for (const int bpp : {16, 24, 32}) {
        for (const bool alpha : {false, true}) {
            if (alpha && bpp != 32) continue;
            RasterImage image;
            image.width = 21;
            image.height = 9;
            image.bitsPerPixel = bpp;
            image.stride = static_cast<uint32_t>((21 * bpp / 8 + 3) / 4 * 4);
            image.pixels.resize(static_cast<size_t>(image.stride) * 9);
            for (size_t i = 0; i < image.pixels.size(); ++i)
                image.pixels[i] = static_cast<unsigned char>((i * 7919) >> 3);
            std::vector<unsigned char> want;
            const int step = bpp / 8;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 21; ++x) {
                    const unsigned char* p = &image.pixels[static_cast<size_t>(y) * image.stride + x * step];
                    if (bpp == 16) {
                        const unsigned v = p[0] | p[1] << 8;
                        auto wide = [](unsigned c) { return static_cast<unsigned char>(c << 3 | c >> 2); };
                        want.insert(want.end(), {wide(v >> 10 & 31), wide(v >> 5 & 31), wide(v & 31), 255});
                    } else {
                        want.insert(want.end(), {p[2], p[1], p[0], alpha ? p[3] : static_cast<unsigned char>(255)});
                    }
                }
            for (const bool smallest : {false, true}) {
                PngOptions options;
                options.alpha = alpha;
                options.smallest = smallest;
                std::vector<unsigned char> file;
                std::string error;
                ASSERT_TRUE(naplps::encodePng(image, file, &error, options)) << error;
                const Decoded d = decode(file);
                EXPECT_EQ(d.colourType, alpha ? 6 : 2);
                EXPECT_EQ(d.rgba, want) << bpp << " bits, alpha " << alpha << ", smallest " << smallest;
            }
        }
    }
}

// The smallest encoding is never larger than the fast one.
TEST(PngWriter, SmallestIsNoLarger) {
    const RasterImage image = indexed(640, 480, 9, 17);
    std::vector<unsigned char> fast, small;
    std::string error;
    PngOptions options;
    options.fewestBits = true;
    ASSERT_TRUE(naplps::encodePng(image, fast, &error, options)) << error;
    options.smallest = true;
    ASSERT_TRUE(naplps::encodePng(image, small, &error, options)) << error;
    EXPECT_LE(small.size(), fast.size());
    EXPECT_EQ(decode(small).rgba, decode(fast).rgba);
}

// Rows laid straight into the encoder make the file the image of those rows
// makes, at each depth, a row ending inside a byte, fast and smallest; the
// palette is padded with black as the image's would be.
TEST(PngWriter, RowsLaidDirectlyMakeTheImagesFile) {
    for (const int depth : {1, 4, 8})  // the depths of an indexed RasterImage
        for (const int width : {640, 13})
            for (const bool smallest : {false, true}) {
                SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(width) + " wide" +
                             (smallest ? ", smallest" : ""));
                const int height = 24;
                RasterImage image;
                image.width = width;
                image.height = height;
                image.bitsPerPixel = depth;
                image.stride = static_cast<uint32_t>((width * depth + 31) / 32 * 4);
                image.xResolution = image.yResolution = 96;
                image.pixels.assign(static_cast<size_t>(image.stride) * height, 0);
                const int entries = std::max(2, (1 << depth) - 1);  // one short: padded
                for (int i = 0; i < entries; ++i)
                    image.palette.insert(image.palette.end(),
                                         {static_cast<unsigned char>(i * 9), static_cast<unsigned char>(i * 5 + 40),
                                          static_cast<unsigned char>(255 - i), 0});
                // Bands of rows alike (Up finds them) and runs across each row.
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const int v = (x / 3 + y / 4) % (1 << depth);
                        const int bit = x * depth;
                        image.pixels[static_cast<size_t>(y) * image.stride + static_cast<size_t>(bit / 8)] |=
                            static_cast<unsigned char>(v << (8 - depth - bit % 8));
                    }
                PngOptions options;
                options.smallest = smallest;
                std::vector<unsigned char> fromImage, fromRows;
                std::string error;
                ASSERT_TRUE(naplps::encodePng(image, fromImage, &error, options)) << error;
                const size_t rowBytes = (static_cast<size_t>(width) * depth + 7) / 8;
                int next = 0;
                ASSERT_TRUE(naplps::encodeIndexedPng(
                    width, height, depth, image.palette, 96,
                    [&](int32_t y, unsigned char* samples) {
                        EXPECT_EQ(y, next++);
                        std::memcpy(samples, image.pixels.data() + static_cast<size_t>(y) * image.stride, rowBytes);
                    },
                    fromRows, &error, options))
                    << error;
                EXPECT_EQ(next, height);
                EXPECT_EQ(fromRows, fromImage);
            }
    std::vector<unsigned char> file{1, 2, 3};
    std::string error;
    EXPECT_FALSE(naplps::encodeIndexedPng(
        8, 8, 3, {}, 96, [](int32_t, unsigned char*) {}, file, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(file.empty());
}

TEST(PngWriter, UnusableBitmapIsRefused) {
    RasterImage image = indexed(8, 8, 2, 2);
    image.pixels.resize(10);
    std::vector<unsigned char> file{1, 2, 3};
    std::string error;
    EXPECT_FALSE(naplps::encodePng(image, file, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
