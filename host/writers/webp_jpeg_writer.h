// WebP and JPEG files from the same rasters PNG and BMP are made of, at any
// depth the writers take (the pixels are those of that depth, stored as
// 8-bit RGB, or RGBA for a WebP with alpha).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "host/cli/convert.h"
#include "host/filter/loader.h"
#include "raster_writer.h"

namespace naplps {

// WebP and JPEG cannot hold a side longer than these.
inline constexpr int kMaxWebpSide = 16383;
inline constexpr int kMaxJpegSide = 65500;
// JPEG's quality when none is asked: high, since these pictures are flat
// colours with hard edges, which JPEG smears at the usual 75.
inline constexpr int kDefaultJpegQuality = 90;

// WebP: lossless unless a quality (1 to 100) asks for lossy compression;
// with `alpha`, a 32-bit image's fourth byte is its opacity.
bool encodeWebp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha = false,
                std::optional<int> quality = std::nullopt);

// JPEG (baseline, 4:4:4, so that coloured edges keep their colour) at the
// quality asked, kDefaultJpegQuality by default.
bool encodeJpeg(const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
                std::optional<int> quality = std::nullopt);

// The raster formats' one entry: PNG and BMP (raster_writer.h), WebP, JPEG.
// `png` for PNG (its alpha also WebP's); `quality` for JPEG and WebP.
bool encodeRaster(OutputFormat format, const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
                  const PngOptions& png, std::optional<int> quality);

}  // namespace naplps
