// The filter's vector document in the host: painted over the background a
// user asked for into rows as the raster kernel delivers them, and counted
// by kind for --verbose.
#pragma once
#include <cstdint>
#include <string>

#include "loader.h"

namespace naplps {

// What the picture is painted over (--background).
struct Background {
    enum class Kind { Default, Colour, Transparent };
    Kind kind = Kind::Default;  // black, painted by the filter
    uint8_t red = 0, green = 0, blue = 0;
};

// "32 objects: 2 arc, 13 line, 1 text" (types in name order), for --verbose.
std::string objectSummary(const void* document);

// The picture painted by the host onto a Cairo image over the background the
// user asked for; rows laid out as the raster kernel delivers them.
bool paintWithBackground(void* document, int width, int height, int bpp, bool antialias, const Background& bg,
                         RasterImage& image, std::string* error);

}  // namespace naplps
