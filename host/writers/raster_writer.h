// PNG and BMP files from the rows a raster load delivered.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/filter/loader.h"

namespace naplps {

struct PngOptions {
    bool alpha = false;  // a 32-bit image's fourth byte is its opacity: the PNG is RGBA
    // An 8-bit indexed image keeps only the palette entries its pixels use, at
    // the fewest bits that number them (1, 2, 4 or 8): the same pixels.
    bool fewestBits = false;
    // The slowest encoding, for the smallest file (archiving): about a hundred
    // times the time for a quarter less.
    bool smallest = false;
    // An 8-bit indexed image's PLTE holds the delivered palette as it is,
    // not padded to 256 entries (extended only as far as a pixel's index
    // needs): a fixed palette whose indices are kept, as the terminal's 17
    // map addresses in its golden frames.
    bool paletteAsGiven = false;
};

// PNG: an indexed image with the delivered palette at 1, 4 and 8 bits per
// pixel, 8-bit RGB at 16, 24 and 32 (5-5-5 expanded to 8 bits a channel).
// With `alpha`, a 32-bit image's fourth byte is its opacity and the PNG is RGBA.
// Returns false with `error` set when the picture is no usable bitmap or
// memory runs out.
bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha = false);
bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
               const PngOptions& options);

// The PNG encodePng makes of an indexed image at `depth` bits (1, 2, 4 or
// 8) with `palette` (B, G, R, 0 of each entry, black past its end), whose
// rows are laid straight into the encoder's buffer instead of an image first:
// `row(y, samples)` writes row y's (width * depth + 7) / 8 bytes, in order
// from the top, each row staying where it was laid while the next is. Of
// the options only `smallest` applies. False with `error` set as encodePng.
bool encodeIndexedPng(int32_t width, int32_t height, int32_t depth, const std::vector<unsigned char>& palette,
                      int32_t resolution, const std::function<void(int32_t, unsigned char*)>& row,
                      std::vector<unsigned char>& out, std::string* error, const PngOptions& options = {});

// Whether the image is a bitmap every writer can read: a known depth, rows
// that hold its width, pixels for every row. Otherwise false, with `error`
// (when given) saying so.
bool usableRaster(const RasterImage& image, std::string* error);

// BMP: the rows as delivered, stored bottom-up, with the palette at 8 bits or less.
bool encodeBmp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error);

}  // namespace naplps
