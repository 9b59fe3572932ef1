// Where the stroke face's grid lands in a character field of so many pixels,
// and the pen its strokes are drawn with: one rule for the raster and the
// vector output, so the two keep drawing the same glyphs.
#pragma once

#include <algorithm>
#include <cmath>

#include "font.h"

namespace napterm::glyph {

// The glyph pen, measured on the terminal's frames: one pixel for small
// fields, two at the default 16 x 24, thickening with the field's width (and
// more slowly with its height).
struct Pen {
    int w = 1, h = 1;
};
inline Pen penFor(double fw, double fh) {
    Pen p;
    p.w = fw < 13 ? 1 : fw < 18 ? 2 : fw < 26 ? 3 : std::max(4, static_cast<int>(std::lround(fw / 8)));
    if (p.w == 1) {
        p.h = 1;
    } else {
        p.h = fh < 38 ? 2 : fh < 60 ? 3 : std::max(3, static_cast<int>(std::lround(fh / 20)));
    }
    return p;
}

// Grid column x at x/8 of the field width, row y at y/10 of its height,
// rounded to the nearest pixel.
inline int gx(double g, int fw) { return static_cast<int>(std::lround(g * fw / font::kGridWidth)); }
inline int gy(double g, int fh) { return static_cast<int>(std::lround(g * fh / font::kGridHeight)); }

}  // namespace napterm::glyph
