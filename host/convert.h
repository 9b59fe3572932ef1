// Converting one picture to an image file: what `naplps convert` and
// `naplps batch` share.
#pragma once
#include <optional>
#include <string>

namespace naplps {

class Filter;  // host/loader.h: the loaded filter library and its exports

enum class OutputFormat { Png, Bmp, Svg, Pdf };
enum class Fit { Keep, Contain, Width, Height };

struct ConvertOptions {
    std::string input;   // a .nap path, or "-" for standard input
    std::string output;  // an image path, or "-" for standard output
    std::optional<OutputFormat> format;  // when unset: from the output's extension
    int width = 0;       // 0: the filter's default
    int height = 0;
    Fit fit = Fit::Contain;
    int bitsPerPixel = 24;  // 1, 4, 8, 16, 24 or 32 (raster formats)
    bool antialias = true;
};

struct ConvertResult {
    bool ok = false;
    std::string error;  // one clear line when !ok
};

// Writes nothing at the output path when the conversion fails.
ConvertResult convertFile(const Filter& filter, const ConvertOptions& options);

// The format an output name asks for, by extension (case-insensitive).
std::optional<OutputFormat> formatFromName(const std::string& name);
const char* extensionOf(OutputFormat format);

}  // namespace naplps
