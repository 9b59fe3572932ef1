// Animated PNG (APNG) from a timeline.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "animation.h"

namespace naplps {

// The whole timeline as an animated PNG: acTL with the number of plays (1 for
// a timeline that plays once, 0 for ever), frame 0 in IDAT (what a viewer
// without animation support shows), then for each later frame an fcTL with
// its delay in milliseconds and the rectangle that changed, and an fdAT with
// only that rectangle ("source" blend, no disposal). Indexed colour at 1, 2,
// 4 or 8 bits when the frames share at most 256 colours, else 8-bit RGB.
// A timeline with one picture gives a plain PNG.
// Returns false with `error` set for an animation checkAnimation refuses or
// when compression fails; `out` is replaced.
bool encodeApng(const Animation& animation, std::vector<unsigned char>& out, std::string* error);

// The same, written to `stream` (left open). False as above or when a write fails.
bool writeApng(const Animation& animation, std::FILE* stream, std::string* error);

}  // namespace naplps
