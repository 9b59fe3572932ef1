// napterm encoder: a display list back into a NAPLPS stream, the inverse of
// decode(). It writes from the decoder's own table of commands and operand
// layouts, so the two cannot drift apart, and it writes only what the period
// terminal was seen to draw as the standard says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "napterm/napterm.h"

namespace napterm {

struct EncodeOptions {
    // The 8-bit form (C1 and the G-sets invoked into the right half) instead
    // of the 7-bit form every terminal reads.
    bool eightBit = false;
    // Coordinates are kept to this many bits a dimension, sign included (a
    // step of 2^(1 - bits) of the unit screen); 0 = as fine as the picture's
    // own values need, exactly (the binary fractions a decoded stream holds),
    // and 12 bits (1/2048, finer than a pixel) for values no operand holds.
    int coordinateBits = 0;
};

// What a stream holds, for `naplps encode -v`.
struct EncodeStats {
    std::size_t bytes = 0;
    std::size_t commands = 0;  // PDI commands and C0/C1 controls written
    int colours = 0;           // map entries set or used
};

struct Encoded {
    std::vector<std::uint8_t> bytes;
    EncodeStats stats;
    std::vector<std::string> notes;  // what could not be written as asked, and what was done instead
};

// The picture as a stream that decode() turns back into a picture drawing
// the same frames (paint) and the same timeline.
Encoded encode(const Picture& picture, const EncodeOptions& options = {});

// How two pictures draw differently: their 640 x 480 frames (addresses and
// colours) and their timelines (each frame's screen, colours and length,
// and where the blink cycle starts). Empty when they draw alike.
std::string drawnDifference(const Picture& a, const Picture& b);

}  // namespace napterm
