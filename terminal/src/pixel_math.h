// Geometry in pixels for the raster and the vector output: every conversion
// from a coordinate or a size to an integer is clamped first, so a point
// however far (or not a number) converts to a defined value, and the limits
// on what any shape may cost in steps.
#pragma once

#include <algorithm>
#include <cmath>

namespace napterm::px {

// Coordinates beyond this many pixels from the origin are taken at it: far
// outside any surface, yet small enough that steps and their products stay
// well inside int and long.
inline constexpr double kFar = 1 << 25;
// Radii beyond this many pixels: an arc through three points is drawn as its
// chord (within 1/100 of a pixel of the arc across the screen), a circle
// given by its diameter at this radius.
inline constexpr double kMaxRadius = 1 << 24;
// The longest side of a logical pel, in pixels: wider than any surface, so
// capping it changes no pixel of a stamp that can touch one.
inline constexpr int kMaxPel = 1 << 15;
// The shorter side of a DRCS or texture definition as a fraction of the
// longer: a field of zero width or height would otherwise scale its
// definition's coordinates without bound.
inline constexpr double kMinDefinitionSide = 1.0 / 4096;
// What one geometry step (a pixel of a stepped line or arc) is charged in
// pixel writes: an arc's step, with its sine and cosine, costs about what 16
// pixels of a fill do, so the paint budget bounds the time of either.
inline constexpr unsigned kStepWork = 16;

// NaN goes to -kFar.
inline double clampFar(double v) { return v > -kFar ? (v < kFar ? v : kFar) : -kFar; }
inline int roundPx(double v) { return static_cast<int>(std::lround(clampFar(v))); }
inline int floorPx(double v) { return static_cast<int>(std::floor(clampFar(v))); }
inline int ceilPx(double v) { return static_cast<int>(std::ceil(clampFar(v))); }

// A length in whole pixels, rounded, within 0 .. cap.
inline int roundSize(double v, int cap) { return std::clamp(roundPx(v), 0, cap); }
// A coordinate scaled to pixels, to its pixel. On the screen x rounds to the
// nearest and ties in y fall downwards (the terminal counts rows from the
// top); in a DRCS or texture buffer both truncate (a point at 0.89 of a
// 3-pixel mask lands in its last column, as the terminal's masks show).
inline int pixelX(double v, bool buffer) { return buffer ? floorPx(v + 1e-9) : roundPx(v); }
inline int pixelY(double v, bool buffer) { return buffer ? floorPx(v + 1e-9) : ceilPx(v - 0.5 - 1e-9); }

// A pel side: rounded up, at least 1, at most kMaxPel.
inline int pelSide(double v) { return std::clamp(ceilPx(v - 1e-6), 1, kMaxPel); }
// The side of a pel that grows left or down: truncated, at least 1, at most
// kMaxPel (a -2.5 x -2.4 pixel pel stamped 2 x 2 pixels before its point,
// a -5 x -4.8 one 5 x 4; positive ones 3 x 3 and 5 x 5 from it).
inline int pelSideBefore(double v) { return std::clamp(floorPx(v + 1e-6), 1, kMaxPel); }

}  // namespace napterm::px
