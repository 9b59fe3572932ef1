// The outlines of display-list entries in unit coordinates and pixels, as the
// raster paints them and the vector output outlines them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "napterm/napterm.h"
#include "pixel_math.h"

namespace napterm::px {

// A rectangle's corners from its corner `c` and its size `sz`, in order round it.
inline std::array<Vec, 4> rectCorners(Vec c, Vec sz) {
    return {c, {c.x + sz.x, c.y}, {c.x + sz.x, c.y + sz.y}, {c.x, c.y + sz.y}};
}

// Cell k of an INCREMENTAL POINT run, [x0, x1) x [y0, y1) in pixels of a
// surface scaled (sx, sy): at least one pixel a side.
struct RunCell {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
inline RunCell runCell(const Op& op, std::uint32_t k, double sx, double sy, bool buffer) {
    const double px = op.pelRun.x, py = op.pelRun.y;
    const double x = op.origin.x + k * px, y = op.origin.y;
    RunCell c;
    c.x0 = pixelX(std::min(x, x + px) * sx, buffer);
    c.y0 = pixelY(std::min(y, y + py) * sy, buffer);
    c.x1 = std::max(c.x0 + 1, pixelX(std::max(x, x + px) * sx, buffer));
    c.y1 = std::max(c.y0 + 1, pixelY(std::max(y, y + py) * sy, buffer));
    return c;
}

}  // namespace napterm::px
