// The arc through a start, an intermediate and an end point, in unit
// coordinates: one rule for the raster and the vector output, so both draw
// the same circle and sweep.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "circle_pixels.h"
#include "napterm/napterm.h"
#include "pixel_math.h"
#include "steady_math.h"

namespace napterm {

struct ArcThrough {
    bool straight = false;  // the three points are in line: draw start to end
    Vec centre;
    double radius = 0;
    double start = 0;  // angle of the start point, radians
    double sweep = 0;  // signed, counter-clockwise positive; a full turn when start and end meet
};

inline ArcThrough arcThrough(Vec a, Vec b, Vec c) {
    ArcThrough arc;
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    if (std::fabs(d) < 1e-12) {
        arc.straight = true;
        return arc;
    }
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    const double ux = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    const double uy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    arc.centre = {ux, uy};
    arc.radius = steady::hypot(a.x - ux, a.y - uy);
    const double t0 = steady::atan2(a.y - uy, a.x - ux);
    const double tm = steady::atan2(b.y - uy, b.x - ux);
    const double t1 = steady::atan2(c.y - uy, c.x - ux);
    auto ccw = [](double from, double to) {
        double s = to - from;
        while (s < 0) s += 2 * M_PI;
        while (s >= 2 * M_PI) s -= 2 * M_PI;
        return s;
    };
    double sweep = ccw(t0, t1);
    if (ccw(t0, tm) > sweep) sweep -= 2 * M_PI;  // the intermediate point lies the other way round
    if (std::fabs(sweep) < 1e-12) sweep = 2 * M_PI;
    arc.start = t0;
    arc.sweep = sweep;
    return arc;
}

// The pixels of an arc as the terminal steps them: one per step (8-connected),
// a pixel dropped where its neighbours already touch.
inline void thinSteps(std::vector<std::pair<int, int>>& path) {
    if (path.size() <= 2) return;
    std::vector<std::pair<int, int>> thin{path.front()};
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        const auto& a = thin.back();
        const auto& c = path[k + 1];
        if (std::abs(a.first - c.first) <= 1 && std::abs(a.second - c.second) <= 1) continue;
        thin.push_back(path[k]);
    }
    thin.push_back(path.back());
    path.swap(thin);
}

// Whether the arc is drawn as its chord on a surface scaled (sx, sy): through
// three points in a line, or of a radius beyond px::kMaxRadius pixels.
inline bool drawnAsChord(const ArcThrough& t, double sx, double sy) {
    return t.straight || !(t.radius * std::max(sx, sy) <= px::kMaxRadius);
}

// An arc through three points on the screen as the period terminal drew it
// (72 crafted arcs of 8 to 28/256 at random centres and sweeps, and arcs of
// 270 degrees from axis points): a stretch of the ring of circle_pixels.h,
// so the same pixels as the circle of that centre and radius.
// - The centre's column is its x rounded; its row is its y truncated to
//   1/8192 of the screen first (centres 0.52 of a row past a row went down,
//   0.56 up).
// - The radius, in rows and not whole, is the length of the two offsets to
//   the point the arc reaches last counter-clockwise (the end point, or the
//   start of a clockwise arc), each in rows rounded; the exact radius put 51
//   of the 72 a pixel or more out.
// - The ring's points from the start point's angle to the end point's, and
//   the pixel of either point where the ring passes through it (the steep
//   arc of the circle tests: its two end pixels lay a hair outside).
struct ArcRing {
    int cx = 0, cy = 0;
    double rows = 0;
    std::pair<int, int> ends[2];  // the pixels of the start and the end point
};

inline ArcRing arcRing(const ArcThrough& t, Vec a, Vec c, double sx, double sy) {
    ArcRing r;
    r.cx = px::pixelX(t.centre.x * sx, false);
    r.cy = px::pixelY(std::floor(px::clampFar(t.centre.y * 8192) + 1e-6) / 8192 * sy, false);
    const Vec e = t.sweep > 0 ? c : a;
    const double dx = std::round(std::fabs(e.x - t.centre.x) * sy), dy = std::round(std::fabs(e.y - t.centre.y) * sy);
    r.rows = steady::hypot(dx, dy);
    r.ends[0] = {px::pixelX(a.x * sx, false), px::pixelY(a.y * sy, false)};
    r.ends[1] = {px::pixelX(c.x * sx, false), px::pixelY(c.y * sy, false)};
    return r;
}

// The pixels of that arc, in order from its start to its end. The outline of
// a filled one starts at the start point's pixel, whether the ring passes
// through it or not: its chord runs from there (72 crafted filled arcs: 2498
// pixels unlike the terminal's, 2567 from the ring's first point, 6845 for
// the exact circle stepped; what is left lies along the chords).
inline void arcRingPixels(const ArcThrough& t, const ArcRing& r, double aspect, bool filled,
                          std::vector<std::pair<int, int>>& out, std::vector<long>* steps = nullptr) {
    std::vector<std::pair<int, int>> ring;
    std::vector<long> ringSteps;
    circleRing(r.cx, r.cy, r.rows, aspect, ring, &ringSteps);
    const double span = std::fabs(t.sweep);
    const double from = t.sweep > 0 ? t.start : t.start + t.sweep;  // where the span starts, counter-clockwise
    const std::size_t n = ring.size();
    std::vector<char> inside(n);
    bool all = true, any = false;
    std::size_t nearest = 0;  // the point nearest the start, should none lie inside
    double nearestOff = 4 * M_PI;
    // How far counter-clockwise of the span's start each point lies, as the
    // rule has it (steady atan2), and whether that is within the span.
    auto offset = [&](std::size_t k) {
        const double y = ring[k].second - r.cy, x = (ring[k].first - r.cx) / aspect;
        double off = std::fmod(steady::atan2(y, x) - from, 2 * M_PI);
        if (off < 0) off += 2 * M_PI;
        return off;
    };
    auto within = [&](std::size_t k, double off) {
        return off <= span + 1e-9 || off >= 2 * M_PI - 1e-9 || ring[k] == r.ends[0] || ring[k] == r.ends[1];
    };
    // Most points are settled without their angle: on which side of the
    // span's first and last directions they lie (cross products), when that
    // is farther than kSure rad from either; the rest are worked out as the
    // rule says. (The sweep's 1e-9 of slack lies within that margin.)
    constexpr double kSure = 1e-6;
    const bool wide = span > M_PI, whole = span > 2 * M_PI - 1e-3;
    const double d0x = std::cos(from), d0y = std::sin(from), d1x = std::cos(from + span), d1y = std::sin(from + span);
    const double across = 1 / aspect;  // near enough for the margin, not for the rule
    for (std::size_t k = 0; k < n; ++k) {
        const double x = (ring[k].first - r.cx) * across, y = ring[k].second - r.cy;
        const double margin = kSure * (std::fabs(x) + std::fabs(y));
        const double c0 = d0x * y - d0y * x, c1 = x * d1y - y * d1x;
        int side = -1;  // 1 inside, 0 outside, -1 unsure
        if (!whole && margin > 0) {
            if (wide ? (c0 > margin || c1 > margin) : (c0 > margin && c1 > margin)) side = 1;
            else if (wide ? (c0 < -margin && c1 < -margin) : (c0 < -margin || c1 < -margin)) side = 0;
        }
        inside[k] = side == 1 || ring[k] == r.ends[0] || ring[k] == r.ends[1] || (side < 0 && within(k, offset(k)));
        all = all && inside[k];
        any = any || inside[k];
    }
    if (!any) {
        for (std::size_t k = 0; k < n; ++k) {
            const double off = offset(k);
            const double away = std::min(off, 2 * M_PI - off);
            if (away < nearestOff) {
                nearestOff = away;
                nearest = k;
            }
        }
    }
    const std::size_t before = out.size();
    std::vector<long> taken;
    taken.reserve(n + 1);
    out.reserve(before + n + 1);
    auto take = [&](std::size_t k) {
        out.push_back(ring[k]);
        taken.push_back(ringSteps[k]);
    };
    if (!any) {
        if (n > 0) take(nearest);
    } else if (all) {
        for (std::size_t k = 0; k < n; ++k) take(k);
    } else {
        // The run of points inside, counter-clockwise from its first.
        std::size_t first = 0;
        while (!(inside[first] && !inside[first == 0 ? n - 1 : first - 1])) first = first + 1 == n ? 0 : first + 1;
        for (std::size_t k = first; inside[k]; k = k + 1 == n ? 0 : k + 1) take(k);
    }
    if (t.sweep < 0) {
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        std::reverse(taken.begin(), taken.end());
    }
    if (filled && (out.size() == before || out[before] != r.ends[0])) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(before), r.ends[0]);
        taken.insert(taken.begin(), -1);
    }
    if (steps) steps->insert(steps->end(), taken.begin(), taken.end());
}
}  // namespace napterm
