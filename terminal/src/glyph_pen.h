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

// Where a grid point lands in a field of so many pixels (fractional), as the
// terminal placed its strokes. Columns: x/8 of the width truncated to whole
// pixels, halves rounded down (a 22.5 px field has M's right stem at pixel 16,
// 6/8 of 22; a 7.5 px one t's stem a pixel right of its bar's end, 1/8 of 7).
// Rows: counted down from the field's top, (10 - y)/10 of the height rounded
// (M in a 33.6 px field reaches 27 rows up, not 26).
inline int gx(double g, double fieldPx) {
    return static_cast<int>(std::ceil(g * std::floor(fieldPx + 1e-9) / font::kGridWidth - 0.5 - 1e-9));
}
inline int gy(double g, double fieldPx) {
    return static_cast<int>(std::lround(fieldPx) - std::lround((font::kGridHeight - g) * fieldPx / font::kGridHeight));
}

}  // namespace napterm::glyph
