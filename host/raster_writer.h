// PNG and BMP files from the rows a raster load delivered.
#pragma once
#include <string>
#include <vector>

#include "loader.h"

namespace naplps {

// PNG: an indexed image with the delivered palette at 1, 4 and 8 bits per
// pixel, 8-bit RGB at 16, 24 and 32 (5-5-5 expanded to 8 bits a channel).
// With `alpha`, a 32-bit image's fourth byte is its opacity and the PNG is RGBA.
// Returns false with `error` set when libpng fails.
bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha = false);

// BMP: the rows as delivered, stored bottom-up, with the palette at 8 bits or less.
bool encodeBmp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error);

}  // namespace naplps
