// The points of an arc at equal steps of angle, without a sine and a cosine
// for each: the unit vector is turned by the step (a rotation, four products),
// and taken afresh from sin and cos every kAnchorSteps steps so that its
// error stays far below a pixel's rounding. Where a coordinate falls so near a
// rounding tie that the turned vector's error could tip it, the point is
// computed as it always was, from sin and cos of its own angle: the pixels are
// those of that direct computation, step for step, with sine and cosine
// correctly rounded (steady_math.h) so that other C libraries give the same.
#pragma once
#include <algorithm>
#include <cmath>
#include <utility>

#include "steady_math.h"

namespace napterm {

// How many equal steps of angle an arc of radii (rx, ry) through `sweep`
// radians is stepped in: about two a pixel of its length, at least 8.
inline int arcSteps(double rx, double ry, double sweep) {
    const double r = std::max(rx, ry);
    return std::max(8, static_cast<int>(std::ceil(std::fabs(sweep) * r * 2)));
}

class ArcStepper {
public:
    ArcStepper(double a0, double sweep, int steps, double radius)
        : a0_(a0), sweep_(sweep), steps_(steps), cosStep_(std::cos(sweep / steps)), sinStep_(std::sin(sweep / steps)) {
        // The turned vector drifts by a few units in the last place a step;
        // kAnchorSteps steps of that, at this radius, in pixels, with room.
        margin_ = 1e-12 * (radius + 1) * kAnchorSteps;
    }

    // The pixel of step k (0..steps), as lround(cx + rx cos a), lround(cy + ry sin a)
    // with a = a0 + sweep k / steps. Steps are asked in order from 0; a step
    // that skips ahead is taken afresh from sin and cos.
    std::pair<int, int> point(int k, double cx, double cy, double rx, double ry) {
        const bool next = k == last_ + 1;
        last_ = k;
        if (k % kAnchorSteps == 0 || !next) {
            const double a = angle(k);
            c_ = std::cos(a);
            s_ = std::sin(a);
        } else {
            const double c = c_ * cosStep_ - s_ * sinStep_;
            s_ = s_ * cosStep_ + c_ * sinStep_;
            c_ = c;
        }
        const double x = cx + rx * c_, y = cy + ry * s_;
        if (nearTie(x) || nearTie(y)) {
            const double a = angle(k);
            return {static_cast<int>(std::lround(cx + rx * steady::cos(a))),
                    static_cast<int>(std::lround(cy + ry * steady::sin(a)))};
        }
        return {static_cast<int>(std::floor(x + 0.5)), static_cast<int>(std::floor(y + 0.5))};
    }

private:
    static constexpr int kAnchorSteps = 16;

    double angle(int k) const { return a0_ + sweep_ * k / steps_; }

    // Away from a half, floor(v + 0.5) is lround(v) (and safe to convert);
    // near one, or for values no int holds, the direct computation decides.
    bool nearTie(double v) const {
        if (!(std::fabs(v) < 1e9)) return true;
        const double f = v - std::floor(v);
        return std::fabs(f - 0.5) <= margin_;
    }

    double a0_, sweep_;
    int steps_;
    double cosStep_, sinStep_;
    double c_ = 1, s_ = 0;
    int last_ = -1;
    double margin_;
};

}  // namespace napterm
