// The arc through a start, an intermediate and an end point, in unit
// coordinates: one rule for the raster and the vector output, so both draw
// the same circle and sweep.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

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

}  // namespace napterm
