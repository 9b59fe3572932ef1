// A circle given by its diameter (ARC or SET & ARC with one point after the
// start) as the period terminal put it on the screen: one rule for the raster
// and the vector output, so both draw the same pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "napterm/napterm.h"
#include "pixel_math.h"
#include "steady_math.h"

namespace napterm {

// The radius in rows: each half of the diameter (cut to whole 1/256 steps,
// towards zero) in rows, rounded, and the length of the two truncated
// (rosetta circf: 72 rows where the exact diameter gives 73). 146 crafted
// diameters, 1..16 by 0..16 steps, drew so; the exact length rounded put 64
// of the diagonal ones a row out, and where a circle stood did not matter.
inline long circleRows(Vec a, Vec b, double rowsPerUnit) {
    // The cap (not a number too): any long holds the length of two of them.
    auto rows = [&](double d) {
        const double v = std::fabs(d) / 2 * rowsPerUnit;
        return std::round(v < 1e12 ? v : 1e12);
    };
    return static_cast<long>(std::floor(steady::hypot(rows(b.x - a.x), rows(b.y - a.y)) + 1e-9));
}

// A ring of more rows than this, many screens across, is drawn by the painters
// as their other circles are (stepped and clipped to the screen): a ring's
// points are all made, so its size must stay bounded.
inline constexpr long kMaxRingRows = 4096;

// The ring about pixel (cx, cy): a midpoint circle of `radius` rows, each
// column stretched by the pixel aspect (`aspect` columns per row) and
// truncated; where the stretch skips a column, the point beside the outer one
// fills it. The radius need not be whole (arcs through three points): each
// column of the first octant takes the row nearest the circle, which for a
// whole radius is the midpoint circle's. Traced once round from the top,
// counter-clockwise (y up). `steps`, if given, takes each point's step in the
// midpoint circle counted from the nearer axis, kOctantEnd added to the last
// of an octant: a line texture is laid by it, the same in all eight octants,
// each octant's last point drawn (a dotted circle of 7 rows, pel 3 x 3: eight
// dots, one on each axis and diagonal).
// Marks the step of a ring point that ends its octant (see circleRing).
// (Far above any step of a ring; a long is 32 bits in the browser.)
inline constexpr long kOctantEnd = 1L << 30;

inline void circleRing(int cx, int cy, double radius, double aspect, std::vector<std::pair<int, int>>& out,
                       std::vector<long>* steps = nullptr) {
    if (!(radius >= 0.5)) {
        out.push_back({cx, cy});
        if (steps) steps->push_back(0);
        return;
    }
    std::vector<std::pair<long, long>> oct;  // (x, y) from the top while x <= y
    const double r2 = radius * radius;
    // Room for the octant (its x runs to radius / sqrt 2), without regrowing.
    if (radius < 1e7) oct.reserve(static_cast<std::size_t>(radius * 0.7072) + 2);
    for (long x = 0;; ++x) {
        const double xd = static_cast<double>(x);
        const long y = static_cast<long>(std::floor(std::sqrt(std::max(0.0, r2 - xd * xd)) + 0.5));
        if (x > y) break;
        oct.push_back({x, y});
    }
    // The quadrant from (0, rows) to (rows, 0), stretched, each point with its
    // step from the nearer axis (-1 for a point that fills a skipped column).
    struct QPoint {
        long x, y, step;
    };
    std::vector<QPoint> q;
    q.reserve(4 * oct.size() + 2);  // both octants, and a filled column for each point at most
    auto push = [&](long x, long y, long step) {
        const long sx = static_cast<long>(static_cast<double>(x) * aspect + 1e-9);
        if (!q.empty()) {
            if (q.back().x == sx && q.back().y == y) return;
            if (sx - q.back().x == 2) q.push_back({sx - 1, y, -1});
        }
        q.push_back({sx, y, step});
    };
    auto stepOf = [&](std::size_t k) { return static_cast<long>(k) | (k + 1 == oct.size() ? kOctantEnd : 0); };
    for (std::size_t k = 0; k < oct.size(); ++k) push(oct[k].first, oct[k].second, stepOf(k));
    for (std::size_t k = oct.size(); k-- > 0;) push(oct[k].second, oct[k].first, stepOf(k));
    auto add = [&](long px, long py, long step) {
        const std::pair<int, int> v{cx + static_cast<int>(px), cy + static_cast<int>(py)};
        if (!out.empty() && out.back() == v) return;
        out.push_back(v);
        if (steps) steps->push_back(step);
    };
    const std::size_t first = out.size(), n = q.size();
    out.reserve(first + 4 * n);
    if (steps) steps->reserve(steps->size() + 4 * n);
    for (std::size_t k = 0; k < n; ++k) add(-q[k].x, q[k].y, q[k].step);  // top to left
    for (std::size_t k = n; k-- > 0;) add(-q[k].x, -q[k].y, q[k].step);   // left to bottom
    for (std::size_t k = 0; k < n; ++k) add(q[k].x, -q[k].y, q[k].step);  // bottom to right
    for (std::size_t k = n; k-- > 0;) add(q[k].x, q[k].y, q[k].step);     // right to top
    if (out.size() > first + 1 && out[first] == out.back()) {
        out.pop_back();
        if (steps) steps->pop_back();
    }
}

// A circle on the diameter v0..v1 drawn as an ellipse (in a DRCS or texture
// buffer, or beyond kMaxRingRows), or closed by an end point back on its start
// (`closed`), on a surface scaled (sx, sy): its centre pixel and its radii.
struct SteppedCircle {
    int cx = 0, cy = 0;
    double rx = 0, ry = 0;
};
inline SteppedCircle steppedCircle(Vec v0, Vec v1, bool filled, bool closed, double sx, double sy, bool buffer) {
    const double cx = (v0.x + v1.x) / 2, cy = (v0.y + v1.y) / 2;
    const double r = std::hypot(v1.x - v0.x, v1.y - v0.y) / 2;
    SteppedCircle c;
    // A filled one given by its diameter has its centre rounded up; one closed
    // by an end point is centred as its outline is (weather: the disc and its
    // black ring at 151.2 share row 151).
    const bool up = filled && !closed;
    c.cx = up ? px::ceilPx(cx * sx - 1e-9) : px::pixelX(cx * sx, buffer);
    c.cy = up ? px::ceilPx(cy * sy - 1e-9) : px::pixelY(cy * sy, buffer);
    c.rx = std::floor(r * sx + 1e-9);
    c.ry = std::floor(r * sy + 1e-9);
    if (closed) {
        // Closed by an end point: the radius of the diameter's ends rounded to
        // pixels (efini: its wheels' rings; weather: the sun's disc).
        const double ru = std::hypot((px::pixelX(v1.x * sx, buffer) - px::pixelX(v0.x * sx, buffer)) / sx,
                                     (px::pixelY(v1.y * sy, buffer) - px::pixelY(v0.y * sy, buffer)) / sy) /
                          2;
        c.rx = std::floor(ru * sx + 1e-9);
        c.ry = std::floor(ru * sy + 1e-9);
    }
    c.rx = std::min(c.rx, px::kMaxRadius);
    c.ry = std::min(c.ry, px::kMaxRadius);
    return c;
}

}  // namespace napterm
