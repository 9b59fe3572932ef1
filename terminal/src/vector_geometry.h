// Plane geometry of the vector output, in the terminal's pixel space: points,
// affine frames, boxes, and the hulls and clips that outlines are made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace napterm::vec {

struct Pt {
    double x = 0, y = 0;
    bool operator==(const Pt&) const = default;
};
using Poly = std::vector<Pt>;

// x' = a x + c y + e, y' = b x + d y + f (the SVG and Cairo order).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Pt operator()(Pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // This transform applied after `o`.
    Affine after(const Affine& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
};

constexpr double kFar = 1e7;

// An axis-aligned box; empty when it has no area.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    static Box none() { return {kFar, kFar, -kFar, -kFar}; }
    bool empty() const { return !(x0 < x1 && y0 < y1); }
    void add(Pt p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    Box meet(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    Box join(const Box& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    Box moved(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    bool overlaps(const Box& o) const { return !meet(o).empty(); }
    bool contains(const Box& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
};

inline double cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The convex hull, counter-clockwise, of a few points.
inline Poly hull(Poly pts) {
    std::sort(pts.begin(), pts.end(), [](Pt p, Pt q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    Poly h(2 * pts.size());
    std::size_t k = 0;
    for (const Pt& p : pts) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p) <= 0) --k;
        h[k++] = p;
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        const Pt p = pts[i - 1];
        while (k >= t && cross(h[k - 2], h[k - 1], p) <= 0) --k;
        h[k++] = p;
    }
    h.resize(k - 1);
    return h;
}

inline double area(const Poly& p) {
    double s = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const Pt a = p[k], b = p[(k + 1) % p.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s / 2;
}

inline Poly rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// A convex polygon clipped to [0, w] x [0, h].
inline Poly clipBox(Poly p, double w, double h) {
    auto clip = [&](auto inside, auto cut) {
        Poly out;
        for (std::size_t k = 0; k < p.size(); ++k) {
            const Pt a = p[k], b = p[(k + 1) % p.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) out.push_back(a);
            if (ia != ib) out.push_back(cut(a, b));
        }
        p = std::move(out);
    };
    auto atX = [](Pt a, Pt b, double x) { return Pt{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    auto atY = [](Pt a, Pt b, double y) { return Pt{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    clip([](Pt q) { return q.x >= 0; }, [&](Pt a, Pt b) { return atX(a, b, 0); });
    clip([&](Pt q) { return q.x <= w; }, [&](Pt a, Pt b) { return atX(a, b, w); });
    clip([](Pt q) { return q.y >= 0; }, [&](Pt a, Pt b) { return atY(a, b, 0); });
    clip([&](Pt q) { return q.y <= h; }, [&](Pt a, Pt b) { return atY(a, b, h); });
    return p;
}

// A polygon cut to a box; empty when no area is left (a polygon touching
// the box along an edge leaves a flat one).
inline Poly clipTo(const Poly& p, const Box& b) {
    Poly q = p;
    for (Pt& v : q) v = {v.x - b.x0, v.y - b.y0};
    q = clipBox(std::move(q), b.x1 - b.x0, b.y1 - b.y0);
    Box e = Box::none();
    for (Pt& v : q) {
        v = {v.x + b.x0, v.y + b.y0};
        e.add(v);
    }
    if (q.size() < 3 || e.x1 - e.x0 < 1e-9 || e.y1 - e.y0 < 1e-9) q.clear();
    return q;
}

}  // namespace napterm::vec
