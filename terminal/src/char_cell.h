// A character's cell in pixels, as the raster paints it and the vector output
// outlines it: its underline, its mosaic sextants and its quarter turns (its
// size is cellOf, pel_pattern.h).
#pragma once

#include <cmath>
#include <utility>

#include "font.h"
#include "glyph_pen.h"
#include "napterm/napterm.h"
#include "pixel_math.h"

namespace napterm::px {

// The rows of a character's underline: the pel's height, rounded up.
inline int underlineRows(const Style& st, double sy) { return pelSide(std::fabs(st.pel.y) * sy); }

// The lit sextants of mosaic character `code` in a fw x fh field, each given
// to f(xa, ya, xb, yb) as the pixels [xa, xb) x [ya, yb) from the field's lower
// left; underlined (separated), each loses the pel's width and height on its
// right and top.
template <typename F>
void mosaicCells(int code, bool separated, const Style& st, int fw, int fh, double sx, double sy, F&& f) {
    const int cx = fw / 2;
    const int ry[] = {0, static_cast<int>(std::lround(fh / 3.0)), static_cast<int>(std::lround(2 * fh / 3.0)), fh};
    const int bits[3][2] = {{0x10, 0x40}, {0x04, 0x08}, {0x01, 0x02}};  // bottom row first
    int gapx = 0, gapy = 0;
    if (separated) {
        gapx = roundSize(std::fabs(st.pel.x) * sx, kMaxPel);
        gapy = roundSize(std::fabs(st.pel.y) * sy, kMaxPel);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            if (!(code & bits[r][c])) continue;
            const int xa = c == 0 ? 0 : cx, xb = (c == 0 ? cx : fw) - gapx;
            const int ya = ry[r], yb = ry[r + 1] - gapy;
            if (xb > xa && yb > ya) f(xa, ya, xb, yb);
        }
    }
}

// A character field turned by `rotation` quarter turns counter-clockwise
// about its origin: x' = a x + c y, y' = b x + d y (the vector output's
// frame), and the pixel (x, y) of the field lands on turnedPixel's.
struct Turn {
    int a = 1, b = 0, c = 0, d = 1;
};
inline Turn turnOf(int rotation) {
    switch (rotation) {
        case 1: return {0, 1, -1, 0};
        case 2: return {-1, 0, 0, -1};
        case 3: return {0, -1, 1, 0};
        default: return {1, 0, 0, 1};
    }
}
// The pixel square [x, x+1] x [y, y+1] turned: a coordinate that runs
// backwards has its square's lower edge one pixel further down.
inline std::pair<int, int> turnedPixel(const Turn& t, int ox, int oy, int x, int y) {
    return {ox + t.a * x + t.c * y - (t.a + t.c < 0 ? 1 : 0), oy + t.b * x + t.d * y - (t.b + t.d < 0 ? 1 : 0)};
}

// The pen of a character of the primary or supplementary set, for its field
// on a surface scaled (sx, sy).
inline glyph::Pen glyphPen(const Op& op, double sx, double sy) {
    return glyph::penFor(std::fabs(op.field.x) * sx, std::fabs(op.field.y) * sy);
}

// The strokes of such a character in pixels of its field, placed on the
// field's unrounded size in pixels of a surface scaled (sx, sy), each given
// to f(x0, y0, x1, y1) until f returns false.
template <typename F>
void glyphStrokes(const Op& op, double sx, double sy, F&& f) {
    const font::Glyph g =
        font::glyph(op.set == CharSet::Primary ? font::Repertoire::Primary : font::Repertoire::Supplementary, op.code);
    const double pw = std::fabs(op.field.x) * sx, ph = std::fabs(op.field.y) * sy;
    const double shift = op.proportional ? g.inkLeft : 0;
    for (const font::Segment& s : g.segments) {
        if (!f(glyph::gx(s.x0 - shift, pw), glyph::gy(s.y0, ph), glyph::gx(s.x1 - shift, pw), glyph::gy(s.y1, ph)))
            return;
    }
}

}  // namespace napterm::px
