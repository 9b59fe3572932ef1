// sin, cos, atan2 and hypot as correctly rounded doubles, for the results the
// arcs round to pixels: C libraries differ in the last bit of their double
// functions (glibc's and the browser's musl do, and a point of an arc landing
// on a pixel's half then moves a pixel), but the long double result rounded
// to double is the correctly rounded one on either, and glibc's double
// functions give that result nearly everywhere, so native pixels stay. Where
// the long double result lies too near a double's rounding boundary to
// decide, the platform's double function is taken.
#pragma once

#include <cmath>
#include <limits>

namespace napterm::steady {

// `wide` rounded to double, unless it lies within four of its own ulps (the
// C libraries' long double functions are within one) of
// the half-way point between two doubles (then `fallback`).
inline double settle(long double wide, double fallback) {
    const double d = static_cast<double>(wide);
    if (!std::isfinite(d) || d == 0) return fallback;
    const double up = std::nextafter(d, std::numeric_limits<double>::infinity());
    const double down = std::nextafter(d, -std::numeric_limits<double>::infinity());
    const long double off = wide - d;  // exact: wide and d share their leading bits
    const long double half = (off >= 0 ? static_cast<long double>(up) - d : d - static_cast<long double>(down)) / 2;
    const long double eps = std::fabs(wide) * 4 * std::numeric_limits<long double>::epsilon();
    if (std::fabs(std::fabs(off) - half) <= eps) return fallback;
    return d;
}

inline double sin(double a) { return settle(std::sin(static_cast<long double>(a)), std::sin(a)); }
inline double cos(double a) { return settle(std::cos(static_cast<long double>(a)), std::cos(a)); }
inline double atan2(double y, double x) {
    return settle(std::atan2(static_cast<long double>(y), static_cast<long double>(x)), std::atan2(y, x));
}
inline double hypot(double x, double y) {
    return settle(std::hypot(static_cast<long double>(x), static_cast<long double>(y)), std::hypot(x, y));
}

}  // namespace napterm::steady
