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
// only that rectangle (no disposal). Indexed colour at 1, 2, 4 or 8 bits when
// the frames share at most 256 colours, else 8-bit RGB. Where the depth has
// room for one more palette entry, it is transparent (tRNS) and marks the
// unchanged pixels inside a rectangle, which is then blended "over" the
// frame before; other rectangles replace what was there ("source").
// A timeline with one picture gives a plain PNG.
// Returns false with `error` set for an animation checkAnimation refuses or
// when compression fails; `out` is replaced.
// Frames are compressed on up to `threads` threads (0: as many as the cores
// and the work call for); the bytes are the same whatever the number.
bool encodeApng(const Animation& animation, std::vector<unsigned char>& out, std::string* error, unsigned threads = 0);

// The same from frames in palette indices: the bytes the same frames give as RGB.
bool encodeApng(const IndexedAnimation& animation, std::vector<unsigned char>& out, std::string* error,
                unsigned threads = 0);

// The same, written to `stream` (left open). False as above or when a write fails.
bool writeApng(const Animation& animation, std::FILE* stream, std::string* error, unsigned threads = 0);
bool writeApng(const IndexedAnimation& animation, std::FILE* stream, std::string* error, unsigned threads = 0);

}  // namespace naplps
