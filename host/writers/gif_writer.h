// Animated GIF from a timeline (giflib).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "animation.h"

namespace naplps {

// The whole timeline as a GIF: each stored frame with its delay in
// centiseconds (rounded on the running total, so the whole duration stays
// right), a NETSCAPE2.0 loop block when the timeline repeats, one global
// palette when all frames together hold at most 256 colours (else a palette a
// frame, reduced by median cut where a frame holds more), and after the first
// frame only the rectangle that changed, over the frame before ("do not
// dispose"), its unchanged pixels transparent where the palette has room.
// A timeline with one picture gives a plain one-image GIF87a.
// Returns false with `error` set for an animation checkAnimation refuses, a
// picture wider or taller than 65535, or when giflib fails; `out` is replaced.
// Frames are compressed on up to `threads` threads (0: as many as the cores
// and the work call for); the bytes are the same whatever the number.
bool encodeGif(const Animation& animation, std::vector<unsigned char>& out, std::string* error, unsigned threads = 0);

// The same from frames in palette indices: the bytes the same frames give as RGB.
bool encodeGif(const IndexedAnimation& animation, std::vector<unsigned char>& out, std::string* error,
               unsigned threads = 0);

// The same, written to `stream` (left open). False as above or when a write fails.
bool writeGif(const Animation& animation, std::FILE* stream, std::string* error, unsigned threads = 0);
bool writeGif(const IndexedAnimation& animation, std::FILE* stream, std::string* error, unsigned threads = 0);

}  // namespace naplps
