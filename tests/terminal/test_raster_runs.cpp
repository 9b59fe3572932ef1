// The raster's whole-run paths paint what the per-pixel rules say: scrolls
// moved row by row against a copy-and-move model, hatched fills against the
// hatching rule at every pixel, thick lines against their stamps one by one,
// and arcs turned step by step against the direct sine and cosine of each
// angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arc_stepper.h"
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
