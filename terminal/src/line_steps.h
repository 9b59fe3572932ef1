// How a segment is stepped into pixels and how a line texture falls on the
// steps, for the raster and the vector output alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pel_pattern.h"

namespace napterm::px {

// The pixels of a segment, one per step of the major axis, the minor
// coordinate rounded from the exact line: step i of the n steps at `at(i)`.
struct LineSteps {
    int x0, y0, dx, dy, n;
    LineSteps(int ax, int ay, int bx, int by)
        : x0(ax), y0(ay), dx(bx - ax), dy(by - ay), n(std::max(std::abs(bx - ax), std::abs(by - ay))) {}
    long div(long num) const { return num >= 0 ? (2 * num + n) / (2L * n) : -((-2 * num + n) / (2L * n)); }
    std::pair<int, int> at(long i) const {
        if (n == 0) return {x0, y0};
        if (std::abs(dx) >= std::abs(dy))
            return {x0 + static_cast<int>(dx > 0 ? i : -i), y0 + static_cast<int>(div(static_cast<long>(dy) * i))};
        return {x0 + static_cast<int>(div(static_cast<long>(dx) * i)), y0 + static_cast<int>(dy > 0 ? i : -i)};
    }
    // The steps lo..hi as pixels. The minor coordinate at step i is m i / n
    // rounded half away from zero, m its whole change, (2 |m| i + n) / 2n
    // with the sign of m: kept as a quotient and remainder that each step
    // adds 2 |m| to, the same pixels as at(i) without a division a step.
    void pixels(long lo, long hi, std::vector<std::pair<int, int>>& out) const {
        out.clear();
        if (hi >= lo) out.reserve(static_cast<std::size_t>(hi - lo + 1));
        forEach(lo, hi, [&](int x, int y) { out.emplace_back(x, y); });
    }
    // The same pixels given to f(x, y) in step order.
    template <typename F>
    void forEach(long lo, long hi, F&& f) const {
        if (n == 0) {
            if (lo <= 0 && 0 <= hi) f(x0, y0);
            return;
        }
        const bool xMajor = std::abs(dx) >= std::abs(dy);
        const long m = xMajor ? dy : dx, a = std::abs(m), twoN = 2L * n;
        long q = (2 * a * lo + n) / twoN, r = (2 * a * lo + n) - twoN * q;
        for (long i = lo; i <= hi; ++i) {
            const int minor = static_cast<int>(m >= 0 ? q : -q);
            if (xMajor) {
                f(x0 + static_cast<int>(dx > 0 ? i : -i), y0 + minor);
            } else {
                f(x0 + minor, y0 + static_cast<int>(dy > 0 ? i : -i));
            }
            r += 2 * a;
            if (r >= twoN) {
                r -= twoN;
                ++q;
            }
        }
    }
    // The steps whose pixel lies in [bx0, bx1] x [by0, by1], lo..hi (none
    // when lo > hi): both coordinates move monotonically along the steps.
    void within(int bx0, int by0, int bx1, int by1, long& lo, long& hi) const {
        lo = 0;
        hi = n;
        // Every step lies between the ends: both inside, so are all of them.
        const auto inside = [&](long x, long y) { return x >= bx0 && x <= bx1 && y >= by0 && y <= by1; };
        if (inside(x0, y0) && inside(static_cast<long>(x0) + dx, static_cast<long>(y0) + dy)) return;
        auto cut = [&](auto coord, int from, int to, int d) {
            // coord(i) is monotonic in i, rising when d > 0.
            auto first = [&](auto pred) {  // the first i in lo..hi+1 where pred turns true
                long a = lo, b = hi + 1;
                while (a < b) {
                    const long m = a + (b - a) / 2;
                    if (pred(m)) {
                        b = m;
                    } else {
                        a = m + 1;
                    }
                }
                return a;
            };
            if (lo > hi) return;
            if (d >= 0) {
                const long l = first([&](long i) { return coord(i) >= from; });
                const long h = first([&](long i) { return coord(i) > to; }) - 1;
                lo = l;
                hi = h;
            } else {
                const long l = first([&](long i) { return coord(i) <= to; });
                const long h = first([&](long i) { return coord(i) < from; }) - 1;
                lo = l;
                hi = h;
            }
        };
        cut([&](long i) { return at(i).first; }, bx0, bx1, dx);
        cut([&](long i) { return at(i).second; }, by0, by1, dy);
    }
};

// Whether a segment is stepped from its start (else from its end), so that
// its ties fall as the terminal's did: a line's segments from their upper
// end (y up; from the right end when level), an edge of a closed outline from
// its end. 24 crafted segments with ties in every direction, alone and in
// polylines, drew so; so do the edges of filled polygons on the corpus.
inline bool stepsFromStart(int x0, int y0, int x1, int y1, bool outline) {
    return !outline && (y0 > y1 || (y0 == y1 && x0 > x1));
}

// The column where a fill's span meets the edge from (ax, ay) to (bx, by) of a
// closed outline at row y (between them): the outline's own pixel on that row
// where it steps a pixel a row (stepped as outline edges are), else the exact
// crossing rounded. A span runs from its left edge's column to the one before
// its right edge's, so the pixels on an outline are the outline's: a pel
// growing left leaves them unfilled on the right and filled on the left, as
// the terminal showed (the rectangle above: 158..319, not 158..320).
inline int edgeColumn(int ax, int ay, int bx, int by, int y) {
    if (std::abs(by - ay) >= std::abs(bx - ax)) {
        const bool fwd = stepsFromStart(ax, ay, bx, by, true);
        const LineSteps steps = fwd ? LineSteps(ax, ay, bx, by) : LineSteps(bx, by, ax, ay);
        return steps.at(std::abs(y - (fwd ? ay : by))).first;
    }
    const double c = ax + static_cast<double>(y - ay) * (bx - ax) / (by - ay);
    return static_cast<int>(std::floor(c + 0.5));
}

// The pixels of a glyph stroke from (x0, y0) to (x1, y1), Bresenham's, each
// given to f(x, y) in order.
template <typename F>
void bresenham(int x0, int y0, int x1, int y1, F&& f) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    for (;;) {
        f(x0, y0);
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The length of one element of a line texture, in steps: the pel's side
// along the major axis, at least one.
inline int dashUnit(int dx, int dy, const Pel& p) { return std::max(1, dx >= dy ? p.w : p.h); }

// Whether element `k` of a line texture is drawn: dotted (one on, one
// off), dashed (three on, three off), others dash-dotted (three on, one
// off, one on, one off). A textured segment's last step is always drawn.
inline bool dashOn(LineTexture texture, long k) {
    const long m = k % 6;
    switch (texture) {
        case LineTexture::Dotted: return (m % 2) == 0;
        case LineTexture::Dashed: return m < 3;
        default: return m < 3 || m == 4;
    }
}

// Whether the point of a ring at midpoint step `step` (-1: a point filling a
// skipped column; with the bit `octantEnd` the last of its octant, always
// drawn) is stamped in a line texture with pel p: 1 drawn, 0 a gap, -1
// neither. Elements are the pel's longer side of steps.
inline int ringDashOn(LineTexture texture, long step, const Pel& p, long octantEnd) {
    if (step < 0) return -1;
    if (step & octantEnd) return 1;
    const long unit = std::max({1, p.w, p.h});
    if (step % unit != 0) return -1;
    return dashOn(texture, step / unit) ? 1 : 0;
}

}  // namespace napterm::px
