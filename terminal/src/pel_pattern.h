// The logical pel and the fill patterns in pixels of a surface scaled by
// (sx, sy), as the raster paints them and the vector output outlines them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "napterm/napterm.h"
#include "pixel_math.h"

namespace napterm::px {

// The pel's sides, rounded up, and which way it grows from its point.
struct Pel {
    int w = 1, h = 1;
    bool left = false, down = false;  // grows left / down from the point
};
// The first column and row a stamp at pixel (x, y) covers: a pel that grows
// left or down covers the w (h) pixels before its point, not its point
// (captured: a -2.5 x -2.4 px pel at (320, 172) stamped x 318..319, rows
// 173..174; a filled rectangle of corners 160 and 320 with it spanned
// x 158..319, with a -5 px pel 155..319).
inline int stampX0(int x, const Pel& p) { return p.left ? x - p.w : x; }
inline int stampY0(int y, const Pel& p) { return p.down ? y - p.h : y; }

inline Pel pelOf(const Style& st, double sx, double sy) {
    Pel p;
    p.w = st.pel.x < 0 ? pelSideBefore(-st.pel.x * sx) : pelSide(std::fabs(st.pel.x) * sx);
    p.h = st.pel.y < 0 ? pelSideBefore(-st.pel.y * sy) : pelSide(std::fabs(st.pel.y) * sy);
    p.left = st.pel.x < 0;
    p.down = st.pel.y < 0;
    return p;
}

// Hatching (vertical, horizontal, cross: kinds 1, 2, 3): stripes as wide as
// the pel, rounded, at least a pixel; an empty pel hatches nothing (kind 0, solid).
struct Hatch {
    int kind = 0;
    int sw = 1, sh = 1;
};
inline Hatch hatchOf(const Style& st, double sx, double sy) {
    Hatch h;
    if (!isHatching(st.fill) || (st.pel.x == 0 && st.pel.y == 0)) return h;
    h.kind = static_cast<int>(st.fill);
    h.sw = std::max(1, roundSize(std::fabs(st.pel.x) * sx, kMaxPel));
    h.sh = std::max(1, roundSize(std::fabs(st.pel.y) * sy, kMaxPel));
    return h;
}

// A character field, or a mask texture's tile, in pixels:
// at least one a side; larger than a character field may be (4096), it is
// drawn not at all (`fits` false).
struct CellSize {
    int w = 1, h = 1;
    bool fits = true;
};
inline CellSize cellOf(Vec size, double sx, double sy) {
    const int w = roundSize(std::fabs(size.x) * sx, 4097);
    const int h = roundSize(std::fabs(size.y) * sy, 4097);
    return {std::max(1, w), std::max(1, h), w <= 4096 && h <= 4096};
}

// Whether definition `index` is drawn into a w x h buffer by a painter
// `depth` definitions deep: one that exists, in a buffer of some pixels, and
// nested at most four deep (a definition that uses itself ends there).
inline bool definitionDrawn(const Picture& pic, std::int32_t index, int w, int h, int depth) {
    return !(index < 0 || static_cast<std::size_t>(index) >= pic.definitions.size() || w <= 0 || h <= 0 || depth > 3);
}

// The scale of a definition's w-pixel buffer side for its unit side.
inline double definitionScale(int w, double side) { return w / std::max(side, kMinDefinitionSide); }

// A w x h buffer (the raster's surface or the vector builder's geometry) for
// definition `index`, scaled so the definition's unit size spans it.
template <class Buffer>
Buffer definitionBuffer(const Picture& pic, std::int32_t index, int w, int h) {
    const Definition& d = pic.definitions[static_cast<std::size_t>(index)];
    Buffer buf;
    buf.w = w;
    buf.h = h;
    buf.sx = definitionScale(w, d.size.x);
    buf.sy = definitionScale(h, d.size.y);
    return buf;
}

// What a fill paints with: solid (kind 0), hatching (1 to 3, its stripes'
// sides), or a mask texture (4, its tile).
struct Fill {
    int kind = 0;  // 0 solid, 1 vertical, 2 horizontal, 3 cross, 4 mask
    int sw = 1, sh = 1;
    CellSize tile;
};
inline Fill fillOf(const Style& st, double sx, double sy) {
    Fill f;
    if (isHatching(st.fill)) {
        const Hatch h = hatchOf(st, sx, sy);
        f.kind = h.kind;
        f.sw = h.sw;
        f.sh = h.sh;
    } else if (isMask(st.fill)) {
        f.kind = 4;
        f.tile = cellOf(st.maskSize, sx, sy);
    }
    return f;
}

}  // namespace napterm::px
