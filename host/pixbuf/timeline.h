// The frames a NAPLPS picture shows over time, as the loader module offers
// them to image viewers: a private helper of host/pixbuf until napterm has a
// timeline of its own.
//
// The frames come from napterm alone: the picture as it stood at each pause
// (WAITs in a row add up) is the display list cut before that pause, and
// blinking colours are napterm's RenderOptions::blinkTenths at each moment a
// blink process changes phase. Blink time starts again at each pause and at
// the end of the stream, as it does for napterm's stills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <napterm/napterm.h>

namespace nappixbuf {

struct Timeline {
    // The distinct images, the still (the end of the stream, blinking colours
    // on) first.
    std::vector<napterm::Image> images;

    struct Entry {
        std::size_t image = 0;     // index in `images`
        std::uint32_t tenths = 0;  // how long it shows, in tenths of a second
    };
    // Played once, in order: the pauses of the stream.
    std::vector<Entry> intro;
    // Then repeated for ever: the blink cycle of the end of the stream. Never
    // empty, and it starts with the still. One entry: it stays, and its
    // `tenths` is 0.
    std::vector<Entry> loop;

    bool isStatic() const { return intro.empty() && loop.size() == 1; }
};

// What a timeline may cost, whatever the stream.
struct TimelineLimits {
    std::size_t maxImages = 64;                        // distinct images kept
    std::size_t maxBytes = std::size_t{256} << 20;     // their pixel bytes
    std::size_t maxRenders = 256;                      // napterm::render calls
    std::size_t maxOpsPainted = std::size_t{1} << 20;  // display-list entries over all those calls
    std::size_t maxEntries = 4096;                     // intro and loop entries together
    std::uint32_t maxCycleTenths = 600;                // a longer blink cycle is cut here
};

// The timeline of `picture` drawn at `width` x `height`. A blink cycle is
// rendered once and repeated through a pause as long as the pause lasts.
// When a limit is reached the blink cycle is cut short, a pause holds its
// last image, and later pauses are left out (the animation then goes on to
// the end of the stream); the still is always there. Throws what
// napterm::render throws (std::bad_alloc).
Timeline timeline(napterm::Picture picture, int width, int height, const TimelineLimits& limits = {});

}  // namespace nappixbuf
