// The geometry and colour arithmetic of the SVG source, apart from the
// parser so that it can be tested on its own: affine matrices, curves
// flattened to a distance, SVG's end-point arcs in centre form, and the merge
// of a drawing's colours into the map's entries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace naplps::authoring::svg_detail {

struct Pt {
    double x = 0, y = 0;
    friend bool operator==(const Pt& a, const Pt& b) { return a.x == b.x && a.y == b.y; }
};

// x' = a x + c y + e, y' = b x + d y + f (SVG's order).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Pt apply(Pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    friend Matrix operator*(const Matrix& l, const Matrix& r) {
        return {l.a * r.a + l.c * r.b, l.b * r.a + l.d * r.b,       l.a * r.c + l.c * r.d,
                l.b * r.c + l.d * r.d, l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
    }
    // True when circles stay circles (a rotation and one scale, or a mirror of
    // them); `scale` is that scale.
    bool uniform(double& scale) const {
        const double sx = std::hypot(a, b), sy = std::hypot(c, d);
        scale = sx;
        if (!(sx > 0) || !(sy > 0)) return false;
        return std::fabs(sx - sy) <= 1e-6 * sx && std::fabs(a * c + b * d) <= 1e-6 * sx * sy;
    }
    bool finite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
               std::isfinite(f);
    }
};

// Pieces one curve may be cut into: enough for a curve across the whole
// screen at the finest flatness, and a bound on what any curve costs.
inline constexpr int kMaxPieces = 256;

inline int piecesFor(double bound, double flatness) {
    if (!(bound > 0) || !(flatness > 0)) return 1;
    const double n = std::ceil(std::sqrt(bound / flatness));
    return n >= kMaxPieces ? kMaxPieces : std::max(1, static_cast<int>(n));
}

// Appends the curve's points after its start (which `out` already ends
// with). The pieces follow from the second differences of the control
// points: a cubic cut in n stays within 3/4 |d2| / n^2 of its chords.
inline void flattenCubic(const Pt p[4], double flatness, std::vector<Pt>& out) {
    const double d1 = std::hypot(p[0].x - 2 * p[1].x + p[2].x, p[0].y - 2 * p[1].y + p[2].y);
    const double d2 = std::hypot(p[1].x - 2 * p[2].x + p[3].x, p[1].y - 2 * p[2].y + p[3].y);
    const int n = piecesFor(0.75 * std::max(d1, d2), flatness);
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        out.push_back({w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
                       w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y});
    }
}

inline void flattenQuadratic(const Pt p[3], double flatness, std::vector<Pt>& out) {
    const double d = std::hypot(p[0].x - 2 * p[1].x + p[2].x, p[0].y - 2 * p[1].y + p[2].y);
    const int n = piecesFor(0.25 * d, flatness);
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n, u = 1 - t;
        out.push_back({u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x,
                       u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y});
    }
}

// An elliptical arc in centre form, in user units: centre, radii, the
// x axis's rotation, start angle and sweep (radians, signed).
struct ArcSegment {
    Pt centre;
    double rx = 0, ry = 0, rotation = 0, start = 0, sweep = 0;
    Pt at(double t) const {
        const double a = start + sweep * t, cr = std::cos(rotation), sr = std::sin(rotation);
        const double x = rx * std::cos(a), y = ry * std::sin(a);
        return {centre.x + cr * x - sr * y, centre.y + sr * x + cr * y};
    }
};

// SVG's end-point form (implementation notes of SVG 1.1, F.6.5) in centre
// form; radii too small to join the points are scaled up as SVG says. False
// when the arc is a straight line (a zero radius or coincident ends).
inline bool centreArc(Pt from, Pt to, double rx, double ry, double rotationDegrees, bool large, bool sweep,
                      ArcSegment& arc) {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (!(rx > 0) || !(ry > 0) || (from == to) || !std::isfinite(rx * ry)) return false;
    const double phi = std::fmod(rotationDegrees, 360.0) * M_PI / 180;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (large == sweep) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    arc.centre = {cp * cx1 - sp * cy1 + (from.x + to.x) / 2, sp * cx1 + cp * cy1 + (from.y + to.y) / 2};
    arc.rx = rx;
    arc.ry = ry;
    arc.rotation = phi;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    arc.start = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double d = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    if (!sweep && d > 0) d -= 2 * M_PI;
    if (sweep && d < 0) d += 2 * M_PI;
    arc.sweep = d;
    return std::isfinite(arc.centre.x) && std::isfinite(arc.centre.y) && std::isfinite(arc.sweep);
}

// Appends the arc's points after its start, mapped by `m`, cut so that no
// chord is further than `flatness` (in m's units) from the arc.
template <class Map>
void flattenArc(const ArcSegment& arc, double radius, double flatness, const Map& map, std::vector<Pt>& out) {
    int n = 1;
    if (radius > flatness && flatness > 0) {
        const double step = 2 * std::acos(1 - flatness / radius);
        const double need = std::ceil(std::fabs(arc.sweep) / step);
        n = need >= kMaxPieces ? kMaxPieces : std::max(1, static_cast<int>(need));
    } else {
        n = std::max(1, static_cast<int>(std::ceil(std::fabs(arc.sweep) / (M_PI / 2))));
    }
    for (int k = 1; k <= n; ++k) out.push_back(map(arc.at(static_cast<double>(k) / n)));
}

// Keeps at most `limit` vertices, dropping evenly spread ones.
inline void limitVertices(std::vector<Pt>& pts, std::size_t limit) {
    if (pts.size() <= limit || limit < 2) return;
    std::vector<Pt> kept;
    kept.reserve(limit);
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < limit; ++k) kept.push_back(pts[k * (n - 1) / (limit - 1)]);
    pts = std::move(kept);
}

inline double bboxArea(const std::vector<Pt>& pts) {
    if (pts.empty()) return 0;
    double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (const Pt& p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return (x1 - x0) * (y1 - y0);
}

inline double length(const std::vector<Pt>& pts) {
    double s = 0;
    for (std::size_t k = 1; k < pts.size(); ++k) s += std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
    return s;
}

// ---- clipping to what a stream can reach --------------------------------------
struct Box {
    double x0, y0, x1, y1;
    bool contains(Pt p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// A polygon cut to the box (Sutherland and Hodgman, one side at a time).
// Where the polygon is not convex the result runs back and forth along the
// box's sides; an even-odd fill gives those runs no area.
inline std::vector<Pt> clipPolygon(const std::vector<Pt>& in, const Box& b) {
    std::vector<Pt> pts = in, next;
    auto side = [&](auto inside, auto cross) {
        next.clear();
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const Pt p = pts[k], q = pts[(k + 1) % pts.size()];
            const bool ip = inside(p), iq = inside(q);
            if (ip) next.push_back(p);
            if (ip != iq) next.push_back(cross(p, q));
        }
        pts.swap(next);
    };
    auto atX = [](Pt p, Pt q, double x) { return Pt{x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; };
    auto atY = [](Pt p, Pt q, double y) { return Pt{p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; };
    side([&](Pt p) { return p.x >= b.x0; }, [&](Pt p, Pt q) { return atX(p, q, b.x0); });
    side([&](Pt p) { return p.x <= b.x1; }, [&](Pt p, Pt q) { return atX(p, q, b.x1); });
    side([&](Pt p) { return p.y >= b.y0; }, [&](Pt p, Pt q) { return atY(p, q, b.y0); });
    side([&](Pt p) { return p.y <= b.y1; }, [&](Pt p, Pt q) { return atY(p, q, b.y1); });
    return pts;
}

// A polyline cut to the box: the runs of it inside (Liang and Barsky for
// each segment).
inline std::vector<std::vector<Pt>> clipPolyline(const std::vector<Pt>& pts, const Box& b) {
    std::vector<std::vector<Pt>> out;
    bool open = false;
    auto clipSegment = [&](Pt p, Pt q, Pt& a, Pt& c) {
        double t0 = 0, t1 = 1;
        const double dx = q.x - p.x, dy = q.y - p.y;
        const double pv[4] = {-dx, dx, -dy, dy}, qv[4] = {p.x - b.x0, b.x1 - p.x, p.y - b.y0, b.y1 - p.y};
        for (int i = 0; i < 4; ++i) {
            if (pv[i] == 0) {
                if (qv[i] < 0) return false;
                continue;
            }
            const double t = qv[i] / pv[i];
            if (pv[i] < 0) t0 = std::max(t0, t);
            else t1 = std::min(t1, t);
            if (t0 > t1) return false;
        }
        a = {p.x + t0 * dx, p.y + t0 * dy};
        c = {p.x + t1 * dx, p.y + t1 * dy};
        // The ends that were inside stay exactly as they were.
        if (t0 == 0) a = p;
        if (t1 == 1) c = q;
        return true;
    };
    if (pts.size() == 1) {
        if (b.contains(pts[0])) out.push_back(pts);
        return out;
    }
    for (std::size_t k = 1; k < pts.size(); ++k) {
        Pt a, c;
        if (!clipSegment(pts[k - 1], pts[k], a, c)) {
            open = false;
            continue;
        }
        if (!open || !(out.back().back() == a)) {
            out.push_back({a});
        }
        out.back().push_back(c);
        open = c == pts[k];
    }
    return out;
}

// ---- colour ----------------------------------------------------------------
inline std::uint32_t blend(std::uint32_t c, std::uint32_t under, double alpha) {
    std::uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double v = alpha * ((c >> shift) & 0xff) + (1 - alpha) * ((under >> shift) & 0xff);
        out |= static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
    }
    return out;
}

// 8 bits a primary to the map's 6 and back as the terminal shows them.
inline std::uint8_t sixBits(std::uint32_t v8) { return static_cast<std::uint8_t>((v8 * 63 + 127) / 255); }
inline std::uint32_t eightBits(std::uint8_t v6) { return static_cast<std::uint32_t>((v6 << 2) | (v6 >> 4)); }
inline std::uint32_t shown(std::uint32_t rgb) {
    return (eightBits(sixBits((rgb >> 16) & 0xff)) << 16) | (eightBits(sixBits((rgb >> 8) & 0xff)) << 8) |
           eightBits(sixBits(rgb & 0xff));
}

// Squared distance, with the primaries weighted roughly by how much the eye
// sees of each.
inline double colourDistance(std::uint32_t p, std::uint32_t q) {
    const double dr = double((p >> 16) & 0xff) - double((q >> 16) & 0xff);
    const double dg = double((p >> 8) & 0xff) - double((q >> 8) & 0xff);
    const double db = double(p & 0xff) - double(q & 0xff);
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

struct WeightedColour {
    std::uint32_t rgb = 0;
    double weight = 0;
};

// The colours kept when at most `limit` may stay: the two nearest are merged,
// again and again, the one that paints less taking the other's colour (a flat
// drawing's colours stay exact). `to[k]` is what colour k became, an index
// into the result.
inline std::vector<std::uint32_t> mergeColours(const std::vector<WeightedColour>& colours, std::size_t limit,
                                               std::vector<std::size_t>& to) {
    const std::size_t n = colours.size();
    std::vector<std::size_t> owner(n);
    std::vector<double> weight(n);
    std::vector<bool> alive(n, true);
    for (std::size_t k = 0; k < n; ++k) {
        owner[k] = k;
        weight[k] = colours[k].weight;
    }
    // Each colour's nearest living neighbour: a merge changes no colour, so
    // only those whose nearest was the one merged away look again.
    std::vector<std::size_t> nearest(n, 0);
    std::vector<double> gap(n, INFINITY);
    auto look = [&](std::size_t i) {
        gap[i] = INFINITY;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !alive[j]) continue;
            const double d = colourDistance(colours[i].rgb, colours[j].rgb);
            if (d < gap[i]) gap[i] = d, nearest[i] = j;
        }
    };
    for (std::size_t i = 0; i < n; ++i) look(i);
    std::size_t count = n;
    while (count > limit && count > 1) {
        std::size_t bi = n;
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i] && (bi == n || gap[i] < gap[bi])) bi = i;
        const std::size_t bj = nearest[bi];
        const std::size_t keep = weight[bi] >= weight[bj] ? bi : bj, gone = keep == bi ? bj : bi;
        alive[gone] = false;
        weight[keep] += weight[gone];
        for (std::size_t k = 0; k < n; ++k)
            if (owner[k] == gone) owner[k] = keep;
        --count;
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i] && nearest[i] == gone) look(i);
    }
    std::vector<std::uint32_t> out;
    std::vector<std::size_t> slot(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        if (!alive[k]) continue;
        slot[k] = out.size();
        out.push_back(colours[k].rgb);
    }
    to.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) to[k] = slot[owner[k]];
    return out;
}

}  // namespace naplps::authoring::svg_detail
