// The raster's whole-run paths paint what the per-pixel rules say: scrolls
// moved row by row against a copy-and-move model, hatched fills against the
// hatching rule at every pixel, thick lines against their stamps one by one,
// and arcs turned step by step against the direct sine and cosine of each
// angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arc_stepper.h"
#include "arc_through.h"
#include "circle_pixels.h"
#include "napterm/napterm.h"
#include "steady_math.h"

namespace {

using napterm::ColourMode;
using napterm::FillPattern;
using napterm::Op;
using napterm::OpKind;
using napterm::Picture;
using napterm::Vec;

constexpr int kW = napterm::Frame::kWidth, kH = napterm::Frame::kHeight;
const double kSy = kH / (25.0 / 32);  // screen pixels per unit, vertically

// Unit coordinates of pixel column x and row y (rows counted from the bottom).
Vec at(int x, int y) { return {x / double{kW}, y / kSy}; }

// The address at column x, row y from the bottom.
uint8_t pixel(const std::vector<uint8_t>& frame, int x, int y) {
    return frame[static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)];
}

// A screen of many colours in no regular arrangement: filled rectangles of
// random sizes and addresses over one another.
Picture busyScreen(uint32_t seed) {
    Picture p;
    std::mt19937 random(seed);
    for (int k = 0; k < 120; ++k) {
        const int x = static_cast<int>(random() % kW), y = static_cast<int>(random() % kH);
        const int w = 1 + static_cast<int>(random() % 90), h = 1 + static_cast<int>(random() % 70);
        Op op;
        op.kind = OpKind::Rect;
        op.filled = true;
        op.style.color = static_cast<uint8_t>(random() % 16);
        op.first = static_cast<uint32_t>(p.points.size());
        op.count = 2;
        p.points.push_back(at(x, y));
        p.points.push_back({w / double{kW}, h / kSy});
        p.ops.push_back(op);
    }
    return p;
}

struct ScrollCase {
    int x0, y0, w, h;  // the field, in pixels
    int dx, dy;        // the move, in pixels
    ColourMode mode;   // with a background: what is uncovered takes it; else 0
};

constexpr ColourMode kMap = ColourMode::Map, kBg = ColourMode::MapWithBackground;

class Scroll : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, MovesAsACopyWould) {
    const ScrollCase c = GetParam();
    Picture picture = busyScreen(static_cast<uint32_t>(c.dx * 1000 + c.dy));
    const std::vector<uint8_t> before = napterm::paint(picture).index;

    Op scroll;
    scroll.kind = OpKind::Scroll;
    scroll.origin = at(c.x0, c.y0);
    scroll.field = {c.w / double{kW}, c.h / kSy};
    scroll.style.mode = c.mode;
    scroll.style.background = 9;
    scroll.first = static_cast<uint32_t>(picture.points.size());
    picture.points.push_back({c.dx / double{kW}, c.dy / kSy});
    picture.ops.push_back(scroll);
    const std::vector<uint8_t> after = napterm::paint(picture).index;

    const uint8_t uncovered = c.mode == ColourMode::MapWithBackground ? 9 : 0;
    const int x1 = std::min(kW, c.x0 + c.w), y1 = std::min(kH, c.y0 + c.h);
    const int x0 = std::max(0, c.x0), y0 = std::max(0, c.y0);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint8_t want = pixel(before, x, y);
            if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                const int sx = x - c.dx, sy = y - c.dy;
                want = sx >= x0 && sx < x1 && sy >= y0 && sy < y1 ? pixel(before, sx, sy) : uncovered;
            }
            if (pixel(after, x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(pixel(after, x, y)) << ", not "
                              << int(want);
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, Scroll,
    testing::Values(ScrollCase{0, 0, kW, kH, 0, 24, kBg}, ScrollCase{0, 0, kW, kH, 0, -24, kMap},
                    ScrollCase{100, 50, 300, 200, 17, 0, kBg}, ScrollCase{100, 50, 300, 200, -17, 0, kMap},
                    ScrollCase{33, 70, 401, 333, 9, -13, kBg}, ScrollCase{33, 70, 401, 333, -9, 13, kMap},
                    ScrollCase{200, 100, 50, 40, 60, 0, kBg},   // wider than the field
                    ScrollCase{200, 100, 50, 40, 0, -45, kBg},  // taller than the field
                    ScrollCase{200, 100, 50, 40, -700, 900, kMap}, ScrollCase{0, 0, kW, kH, 0, 0, kBg}));

// A filled rectangle hatched vertically, horizontally or both: inside, each
// pixel is the colour where the hatching rule says so and, elsewhere, the
// background (mode 2) or what was there (mode 1).
TEST(HatchedFill, EveryPixelFollowsTheRule) {
    for (const int fill : {1, 2, 3}) {
        for (const ColourMode mode : {ColourMode::Map, ColourMode::MapWithBackground}) {
            for (const int band : {1, 3, 8}) {
                Picture p;
                Op clear;
                clear.kind = OpKind::Clear;
                clear.style.color = 5;
                p.ops.push_back(clear);
                Op rect;
                rect.kind = OpKind::Rect;
                rect.filled = true;
                rect.style.color = 12;
                rect.style.background = 3;
                rect.style.mode = mode;
                rect.style.fill = static_cast<FillPattern>(fill);
                rect.style.pel = {band / double{kW}, band / kSy};
                rect.first = 0;
                rect.count = 2;
                p.points = {at(37, 41), {301 / double{kW}, 203 / kSy}};
                p.ops.push_back(rect);
                const std::vector<uint8_t> frame = napterm::paint(p).index;
                // Inside the outline's band of pels.
                int wrong = 0;
                for (int y = 41 + band; y < 41 + 203 - band; ++y) {
                    for (int x = 37 + band; x < 37 + 301 - band; ++x) {
                        const bool vertical = (x / band) % 2 == 0, horizontal = (y / band) % 2 == 0;
                        const bool on = fill == 1 ? vertical : fill == 2 ? horizontal : vertical || horizontal;
                        const uint8_t want = on ? 12 : mode == ColourMode::MapWithBackground ? 3 : 5;
                        if (pixel(frame, x, y) != want) ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0) << "fill " << fill << ", mode " << int(mode) << ", bands of " << band;
            }
        }
    }
}

// A hatched shape is its solid shape seen through the hatching: its fill and
// the pel band of its outline (a slanted outline's stamps merged row by row,
// growing down or left) cover the pixels the solid shape covers, in colour
// where the stripes are. Slanted edges, steep and shallow, and pels of one
// pixel and more, growing each way.
TEST(HatchedFill, IsTheSolidShapeThroughTheStripes) {
    const int pels[][2] = {{1, 1}, {1, -1}, {-1, -1}, {2, -1}, {-3, 2}};
    for (const auto& pel : pels) {
        auto shape = [&](FillPattern fill) {
            Picture p;
            Op tri;
            tri.kind = OpKind::Polygon;
            tri.filled = true;
            tri.style.color = 6;
            tri.style.fill = fill;
            tri.style.pel = {pel[0] / double{kW}, pel[1] / kSy};
            tri.first = 0;
            tri.count = 3;
            p.points = {at(100, 80), at(371, 133), at(180, 402)};
            p.ops.push_back(tri);
            return napterm::paint(p).index;
        };
        const std::vector<uint8_t> solid = shape(FillPattern::Solid), hatched = shape(FillPattern::Vertical);
        const int stripe = std::abs(pel[0]);
        int wrong = 0, covered = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool in = pixel(solid, x, y) == 6;
                covered += in;
                const uint8_t want = in && (x / stripe) % 2 == 0 ? 6 : 0;
                if (pixel(hatched, x, y) != want) ++wrong;
            }
        EXPECT_GT(covered, 10000);
        EXPECT_EQ(wrong, 0) << "pel " << pel[0] << " x " << pel[1];
    }
}

// A line drawn with a pel of w x h pixels is that pel stamped at each of its
// pixels, the pixels stepped from its upper end (its right end when level)
// with the minor coordinate rounded half away from zero (a pel growing left
// or down covers the columns or rows before each pixel); the stamps are
// painted as one.
TEST(PelLine, IsTheUnionOfItsStamps) {
    struct Line {
        int x0, y0, x1, y1;
    };
    const Line lines[] = {{100, 100, 137, 121}, {300, 200, 261, 227}, {50, 400, 63, 330}, {500, 50, 489, 90},
                          {200, 300, 240, 301}, {600, 470, 633, 479}, {10, 10, 12, 17},   {320, 240, 330, 245}};
    const int pels[][2] = {{1, 1}, {3, 2}, {2, 5}, {-4, 3}, {3, -3}, {-2, -2}};
    for (const Line& l : lines) {
        for (const auto& pel : pels) {
            Picture p;
            Op op;
            op.kind = OpKind::Line;
            op.style.color = 11;
            op.style.pel = {pel[0] / double{kW}, pel[1] / kSy};
            op.first = 0;
            op.count = 2;
            p.points = {at(l.x0, l.y0), at(l.x1, l.y1)};
            p.ops.push_back(op);
            const std::vector<uint8_t> frame = napterm::paint(p).index;

            std::vector<uint8_t> want(frame.size(), 0);
            const bool fromStart = l.y0 > l.y1 || (l.y0 == l.y1 && l.x0 > l.x1);
            const int ox = fromStart ? l.x0 : l.x1, oy = fromStart ? l.y0 : l.y1;
            const int ex = fromStart ? l.x1 : l.x0, ey = fromStart ? l.y1 : l.y0;
            const int dx = ex - ox, dy = ey - oy, n = std::max(std::abs(dx), std::abs(dy));
            auto rounded = [n](long num) { return num >= 0 ? (2 * num + n) / (2L * n) : -((-2 * num + n) / (2L * n)); };
            const int w = std::abs(pel[0]), h = std::abs(pel[1]);
            for (int i = 0; i <= n; ++i) {
                int x = ox, y = oy;
                if (std::abs(dx) >= std::abs(dy)) {
                    x += dx > 0 ? i : -i;
                    y += static_cast<int>(rounded(static_cast<long>(dy) * i));
                } else {
                    y += dy > 0 ? i : -i;
                    x += static_cast<int>(rounded(static_cast<long>(dx) * i));
                }
                const int left = pel[0] < 0 ? x - w : x, bottom = pel[1] < 0 ? y - h : y;
                for (int yy = bottom; yy < bottom + h; ++yy)
                    for (int xx = left; xx < left + w; ++xx)
                        if (xx >= 0 && yy >= 0 && xx < kW && yy < kH)
                            want[static_cast<size_t>(kH - 1 - yy) * kW + static_cast<size_t>(xx)] = 11;
            }
            EXPECT_EQ(frame, want) << "line (" << l.x0 << ", " << l.y0 << ") - (" << l.x1 << ", " << l.y1 << "), pel "
                                   << pel[0] << " x " << pel[1];
        }
    }
}

// A budget that runs out along a line stops it at a stamp: the stamps from
// the start point on are painted while their writes fit (each its pixels and
// one more, after the line's steps, 16 a step, and one), none after.
TEST(PelLine, ABudgetRunningOutKeepsTheStampsBeforeIt) {
    const int x0 = 100, y0 = 100, x1 = 160, y1 = 131, n = 60;  // all on the screen
    const int pels[][2] = {{1, 1}, {1, -1}, {2, 2}, {4, 3}, {-2, -2}};
    for (const auto& pel : pels) {
        const int w = std::abs(pel[0]), h = std::abs(pel[1]);
        for (const int kept : {0, 1, 25, n, n + 1}) {
            Picture p;
            Op op;
            op.kind = OpKind::Line;
            op.style.color = 9;
            op.style.pel = {pel[0] / double{kW}, pel[1] / kSy};
            op.first = 0;
            op.count = 2;
            p.points = {at(x0, y0), at(x1, y1)};
            p.ops.push_back(op);
            napterm::RenderOptions options;
            const auto steps = static_cast<std::uint64_t>(16 * (n + 1) + 1);
            options.maxPixelWrites = steps + static_cast<std::uint64_t>(kept) * static_cast<std::uint64_t>(w * h + 1);
            const napterm::Frame frame = napterm::paint(p, options);

            std::vector<uint8_t> want(frame.index.size(), 0);
            for (int j = 0; j < kept; ++j) {  // stamp j from the start: step n - j from the end point
                const int i = n - j;
                const int x = x1 - i, y = y1 - static_cast<int>((2L * 31 * i + n) / (2L * n));
                const int left = pel[0] < 0 ? x - w : x, bottom = pel[1] < 0 ? y - h : y;
                for (int yy = bottom; yy < bottom + h; ++yy)
                    for (int xx = left; xx < left + w; ++xx)
                        want[static_cast<size_t>(kH - 1 - yy) * kW + static_cast<size_t>(xx)] = 9;
            }
            EXPECT_EQ(frame.index, want) << "pel " << pel[0] << " x " << pel[1] << ", " << kept << " stamps kept";
            EXPECT_EQ(frame.incomplete, kept <= n) << "pel " << pel[0] << " x " << pel[1] << ", " << kept;
        }
    }
}

// The points of a ring an arc through three points keeps are those whose
// steady angle lies within its sweep, however the angles are first
// estimated: the run from the span's start, or the point nearest it when
// none lies inside, against that rule worked out steadily at every point.
TEST(ArcRing, KeepsThePointsWhoseSteadyAngleIsInTheSweep) {
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.05, 0.95);
    const double sx = kW, sy = kSy;
    int arcs = 0;
    for (int k = 0; k < 400; ++k) {
        // Random arcs, and ones with their ends on the axes of the centre (angles on multiples of a right angle).
        napterm::Vec a{unit(random), unit(random) * 0.78}, b{unit(random), unit(random) * 0.78},
            c{unit(random), unit(random) * 0.78};
        if (k % 4 == 0) {
            const double r = 0.05 + 0.2 * unit(random);
            a = {0.5 + r, 0.39};
            b = {0.5, 0.39 + r};
            c = k % 8 == 0 ? napterm::Vec{0.5 - r, 0.39} : napterm::Vec{0.5, 0.39 - r};
        } else if (k % 4 == 1) {
            // A sliver of a wide circle, shorter than its ring's points are apart.
            const double r = 0.05 + 0.2 * unit(random), at = 6 * unit(random), step = 0.2 / (r * sx);
            auto on = [&](double angle) {
                return napterm::Vec{0.5 + r * std::cos(angle), 0.39 + r * sx / sy * std::sin(angle)};
            };
            a = on(at);
            b = on(at + step);
            c = on(at + 2 * step);
        }
        const napterm::ArcThrough t = napterm::arcThrough(a, b, c);
        if (!(t.radius > 0) || napterm::drawnAsChord(t, sx, sy)) continue;
        const napterm::ArcRing r = napterm::arcRing(t, a, c, sx, sy);
        if (r.rows > 300) continue;
        ++arcs;
        for (const bool filled : {false, true}) {
            std::vector<std::pair<int, int>> got;
            napterm::arcRingPixels(t, r, sx / sy, filled, got);

            std::vector<std::pair<int, int>> ring, want;
            std::vector<long> steps;
            napterm::circleRing(r.cx, r.cy, r.rows, sx / sy, ring, &steps);
            const double span = std::fabs(t.sweep), from = t.sweep > 0 ? t.start : t.start + t.sweep;
            const size_t n = ring.size();
            std::vector<char> in(n);
            size_t nearest = 0;
            double nearestOff = 10;
            for (size_t i = 0; i < n; ++i) {
                double off = std::fmod(
                    napterm::steady::atan2(ring[i].second - r.cy, (ring[i].first - r.cx) / (sx / sy)) - from, 2 * M_PI);
                if (off < 0) off += 2 * M_PI;
                in[i] = off <= span + 1e-9 || off >= 2 * M_PI - 1e-9 || ring[i] == r.ends[0] || ring[i] == r.ends[1];
                if (std::min(off, 2 * M_PI - off) < nearestOff) {
                    nearestOff = std::min(off, 2 * M_PI - off);
                    nearest = i;
                }
            }
            const size_t inside = static_cast<size_t>(std::count(in.begin(), in.end(), 1));
            if (inside == 0) {
                if (n > 0) want.push_back(ring[nearest]);
            } else if (inside == n) {
                want = ring;
            } else {
                size_t first = 0;
                while (!(in[first] && !in[(first + n - 1) % n])) ++first;
                for (size_t i = first; in[i]; i = (i + 1) % n) want.push_back(ring[i]);
            }
            if (t.sweep < 0) std::reverse(want.begin(), want.end());
            if (filled && (want.empty() || want.front() != r.ends[0])) want.insert(want.begin(), r.ends[0]);
            EXPECT_EQ(got, want) << "arc " << k << (filled ? ", filled" : "");
        }
    }
    EXPECT_GT(arcs, 200);
}

// The stepped points are the direct ones, however long the arc and wherever
// its coordinates fall, ties included: quarter circles put points exactly on
// halves (a centre at .5 and cos 0), thirds near them (cos 60 degrees).
TEST(ArcStepper, GivesTheDirectPointAtEveryStep) {
    struct Arc {
        double cx, cy, rx, ry, a0, sweep;
        int steps;
    };
    std::vector<Arc> arcs = {
        {320.5, 240.5, 100, 100, 0, 2 * M_PI, 1256},   // centre on halves: cos and sin 0 give ties
        {320, 240, 3, 3, 0, 2 * M_PI, 36},             // cos 60 degrees: 1.5 for radius 3
        {320, 240, 7, 7, M_PI / 3, -2 * M_PI, 90},     // clockwise
        {10, 10, 0, 0, 0, 2 * M_PI, 8},                // a point
        {-50.25, 700.75, 4000, 3000, 1, 5, 40000},     // long, off screen
        {0, 0, 640 * 1.5, 614.4 * 1.5, -2, 0.001, 8},  // a sliver
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 300; ++k) {
        const double r = std::floor(1 + u(random) * 300);
        arcs.push_back({std::floor(u(random) * 640) + (k % 2 ? 0.5 : 0), std::floor(u(random) * 480), r,
                        k % 3 ? r : r * 0.8 + 0.3, u(random) * 6 - 3, (u(random) - 0.5) * 4 * M_PI,
                        std::max(8, static_cast<int>(std::ceil(r * 4 * M_PI)))});
    }
    int wrong = 0;
    for (const Arc& a : arcs) {
        napterm::ArcStepper stepper(a.a0, a.sweep, a.steps, std::max(a.rx, a.ry));
        for (int k = 0; k <= a.steps; ++k) {
            const double angle = a.a0 + a.sweep * k / a.steps;
            const std::pair<int, int> direct{static_cast<int>(std::lround(a.cx + a.rx * std::cos(angle))),
                                             static_cast<int>(std::lround(a.cy + a.ry * std::sin(angle)))};
            if (stepper.point(k, a.cx, a.cy, a.rx, a.ry) != direct && wrong++ < 5)
                ADD_FAILURE() << "step " << k << " of " << a.steps << " about (" << a.cx << ", " << a.cy << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The long double result rounded to double, and the platform's double where
// that rounding is too close to call: a value a quarter or three quarters of
// an ulp past a double goes to the nearer one, one on the half-way point or
// within a few long double ulps of it is left to the fallback.
TEST(SteadyMath, RoundsTheWideResultUnlessItIsNearAHalf) {
    if (std::numeric_limits<long double>::digits < 60) GTEST_SKIP() << "long double is no wider than double";
    const double d = 1.25, next = std::nextafter(d, 2.0), fallback = -7;
    const long double ulp = static_cast<long double>(next) - d;
    const long double wideUlp = d * std::numeric_limits<long double>::epsilon();
    const struct {
        long double wide;
        double want;
    } cases[] = {
        {d, d},
        {d + ulp / 4, d},
        {d + 3 * ulp / 4, next},
        {d - ulp / 4, d},
        {d + ulp / 2, fallback},
        {d + ulp / 2 - 2 * wideUlp, fallback},
        {d + ulp / 2 + 2 * wideUlp, fallback},
        {d + ulp / 2 - 16 * wideUlp, d},
        {d + ulp / 2 + 16 * wideUlp, next},
        {-(d + 3 * ulp / 4), -next},
        {0.0L, fallback},
        {std::numeric_limits<long double>::infinity(), fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(napterm::steady::settle(c.wide, fallback), c.want) << static_cast<double>((c.wide - d) / ulp);
    // The functions give the correctly rounded results glibc gives where it is exact.
    EXPECT_EQ(napterm::steady::hypot(3, 4), 5);
    EXPECT_EQ(napterm::steady::atan2(1, 1), M_PI / 4);
    EXPECT_EQ(napterm::steady::cos(0), 1);
}

}  // namespace
