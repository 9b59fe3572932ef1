// The one text layout of the vector kernel: where each character of a text
// object sits. The bounds (vec_objects.cpp), the painter (vec_paint.cpp) and,
// through vecLayoutText, hosts that draw text themselves (the SVG writer) all
// place text with it, so that a picture is framed as it is painted.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/vec.h"

namespace napvec {

// A character's cell in whole cells from the anchor's: columns to the right
// (negative: to the left), rows downward.
struct CellPlace {
    uint32_t codePoint;
    int64_t column, row;
};

// Whether a unit is a control character, which takes no cell.
inline bool isControlUnit(uint32_t u) { return u < 0x20 || u - 0x7Fu < 0x21u; }

inline bool isSurrogateUnit(uint32_t u) { return u - 0xD800u < 0x800u; }

// Where the run of characters that are neither control characters nor
// surrogates starting at `from` ends.
template <typename Units>
inline uint64_t plainRunEnd(const Units& units, uint64_t from, uint64_t length) {
    while (from < length && !isControlUnit(units[from]) && !isSurrogateUnit(units[from])) ++from;
    return from;
}

#if defined(__SSE2__)
// Bytes, sixteen at a time: no byte is a surrogate, and a control byte is
// below 0x20 or, less 0x7F, below 0x21.
inline uint64_t plainRunEnd(const unsigned char* const& units, uint64_t from, uint64_t length) {
    const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x20), shift = _mm_set1_epi8(0x7F);
    for (; from + 16 <= length; from += 16) {
        __m128i v;
        memcpy(&v, units + from, sizeof v);
        const __m128i shifted = _mm_sub_epi8(v, shift);
        const __m128i control =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(_mm_min_epu8(shifted, high), shifted));
        const int mask = _mm_movemask_epi8(control);
        if (mask != 0) return from + static_cast<uint64_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    while (from < length && !isControlUnit(units[from])) ++from;
    return from;
}
#endif

// Calls cell(CellPlace) for each character of the text, in order, and
// returns the callable (taken by value, so that one gathering something
// keeps it in registers). CR LF starts the next line (the next column for
// path 4); a lone CR or LF, like any other control character, takes no
// cell. Path 1 runs leftward, path 4 downward, any other rightward. A
// surrogate pair is one character; a lone surrogate shows U+FFFD. `units` is
// anything indexable by uint64_t giving the text's UTF-16 units.
//
// A callable with cells(first, last) instead takes each run of characters
// that are neither control characters nor surrogates at once, by its first
// and last cell (the cells between step evenly from one to the other), and
// any other character by operator(): what needs only the extent of the
// cells (the bounds) skips the work per character.
template <typename Units, typename Fn>
inline Fn layoutCells(const Units& units, uint64_t length, int32_t path, Fn cell) {
    const int64_t stepCol = path == 4 ? 0 : path == 1 ? -1 : 1, stepRow = path == 4 ? 1 : 0;
    int64_t col = 0, row = 0;
    for (uint64_t i = 0; i < length; ++i) {
        uint32_t cp = units[i];
        if (isControlUnit(cp)) {
            if (cp == 0x0D && i + 1 < length && units[i + 1] == 0x0A) {
                ++i;
                col = path == 4 ? col + 1 : 0;
                row = path == 4 ? 0 : row + 1;
            }
            continue;
        }
        if constexpr (requires { cell.cells(CellPlace{}, CellPlace{}); }) {
            if (!isSurrogateUnit(cp)) {
                const uint64_t end = plainRunEnd(units, i + 1, length);
                const int64_t more = static_cast<int64_t>(end - i - 1);
                cell.cells(CellPlace{cp, col, row},
                           CellPlace{units[end - 1], col + more * stepCol, row + more * stepRow});
                col += (more + 1) * stepCol;
                row += (more + 1) * stepRow;
                i = end - 1;
                continue;
            }
        }
        if (isSurrogateUnit(cp)) {
            if (cp < 0xDC00 && i + 1 < length && units[i + 1] - 0xDC00u < 0x400u) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        }
        cell(CellPlace{cp, col, row});
        col += stepCol;
        row += stepRow;
    }
    return cell;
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
