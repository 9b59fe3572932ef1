// The one text layout of the vector kernel: where each character of a text
// object sits. The bounds (vec_objects.cpp), the painter (vec_paint.cpp) and,
// through vecLayoutText, hosts that draw text themselves (the SVG writer) all
// place text with it, so that a picture is framed as it is painted.
#pragma once
#include <math.h>
#include <stdint.h>

#include "kernel/vec.h"

namespace napvec {

// A character's cell in whole cells from the anchor's: columns to the right
// (negative: to the left), rows downward.
struct CellPlace {
    uint32_t codePoint;
    int64_t column, row;
};

// Whether a unit is a control character, which takes no cell.
inline bool isControlUnit(uint32_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0); }

// Calls cell(CellPlace) for each character of the text, in order. CR LF
// starts the next line (the next column for path 4); a lone CR or LF, like
// any other control character, takes no cell. Path 1 runs leftward, path 4
// downward, any other rightward. A surrogate pair is one character; a lone
// surrogate shows U+FFFD. `units` is anything indexable by uint64_t giving
// the text's UTF-16 units.
template <typename Units, typename Fn>
inline void layoutCells(const Units& units, uint64_t length, int32_t path, Fn&& cell) {
    int64_t col = 0, row = 0;
    for (uint64_t i = 0; i < length; ++i) {
        uint32_t cp = units[i];
        if (cp == 0x0D && i + 1 < length && units[i + 1] == 0x0A) {
            ++i;
            if (path == 4) {
                row = 0;
                ++col;
            } else {
                col = 0;
                ++row;
            }
            continue;
        }
        if (isControlUnit(cp)) continue;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        cell(CellPlace{cp, col, row});
        if (path == 4) ++row;
        else if (path == 1) --col;
        else ++col;
    }
}

// The cell's corners in picture units (y up), for a text anchored at the
// top-left of its first cell: cells are VEC_TEXT_CELL_WIDTH of the height
// wide and the height tall. Neighbouring cells share their edges exactly.
inline VecTextCell cellBox(const CellPlace& c, double ax, double ay, double height) {
    const double h = fabs(height);
    const double cw = h * VEC_TEXT_CELL_WIDTH;
    VecTextCell out;
    out.codePoint = c.codePoint;
    out.column = c.column;
    out.row = c.row;
    out.left = ax + static_cast<double>(c.column) * cw;
    out.right = ax + static_cast<double>(c.column + 1) * cw;
    out.top = ay - static_cast<double>(c.row) * h;
    out.bottom = ay - static_cast<double>(c.row + 1) * h;
    return out;
}

}  // namespace napvec
