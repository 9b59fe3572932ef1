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

struct TimedImage {
    napterm::Image image;
    std::uint32_t tenths = 0;  // how long it shows, in tenths of a second
};

struct Timeline {
    // Played once, in order: the pauses of the stream.
    std::vector<TimedImage> intro;
    // Then repeated for ever: the blink cycle of the end of the stream. Never
    // empty; its first image is the still (the end of the stream, blinking
    // colours on). One image: it stays, and its `tenths` is 0.
    std::vector<TimedImage> loop;

    bool isStatic() const { return intro.empty() && loop.size() == 1; }
};

// What a timeline may cost, whatever the stream.
struct TimelineLimits {
    std::size_t maxFrames = 64;                       // images kept, intro and loop together
    std::size_t maxBytes = std::size_t{256} << 20;    // pixel bytes kept
    std::size_t maxRenders = 256;                     // napterm::render calls
    std::uint32_t maxCycleTenths = 600;               // a longer blink cycle is cut here
};

// The timeline of `picture` drawn at `width` x `height`. When a limit is
// reached the blink cycle is cut short and later pauses are left out (the
// animation then goes on to the end of the stream); the still is always
// there. Throws what napterm::render throws (std::bad_alloc).
Timeline timeline(napterm::Picture picture, int width, int height, const TimelineLimits& limits = {});

}  // namespace nappixbuf
