// A picture that changes over time, as the animated writers take it: a run of
// equally sized RGB frames, each shown for a number of milliseconds, played
// once or looped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace naplps {

struct AnimationFrame {
    // width * height * 3 bytes: R, G, B a pixel, rows top first, no padding.
    std::vector<unsigned char> rgb;
    // How long the frame stays on screen before the next one replaces it.
    uint32_t delayMs = 0;
};

struct Animation {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<AnimationFrame> frames;
    // false: the timeline plays once and the last frame stays (a picture drawn
    // in stages). true: it starts over after the last frame (a blinking sign),
    // `loopCount` times in all, or forever when that is 0.
    bool loop = false;
    uint32_t loopCount = 0;
};

// Bytes one frame of the animation holds (0 when the size is not positive).
size_t frameBytes(const Animation& animation);

// Whether the writers can take the animation: at least one frame, a positive
// size, and every frame exactly width * height * 3 bytes. Sets `error` when not.
bool checkAnimation(const Animation& animation, std::string* error);

// Folds every frame that shows the same pixels as the one before it into that
// one, adding its time. Returns how many frames were removed.
size_t mergeIdenticalFrames(Animation& animation);

// The sum of all delays, in milliseconds.
uint64_t totalDurationMs(const Animation& animation);

// One entry of what a writer stores: which frame and how long it shows, in the
// writer's time unit.
struct ScheduledFrame {
    size_t frame = 0;
    uint64_t delay = 0;
};

// The frames a writer stores and their delays in units of `unitMs`
// milliseconds. Delays are rounded on the running total, so the rounding
// errors do not add up: the delays sum to the whole duration rounded once.
// A frame equal to the last stored one is not stored again (its time goes to
// that one). A frame that would show for fewer than `minimumUnits` is left
// out, the frame before it showing longer instead: browsers show such brief
// frames for a tenth of a second, which would slow the whole picture down.
// The last frame of a timeline that plays once always stays, as it is what
// remains on screen. Expects an animation that passes checkAnimation.
std::vector<ScheduledFrame> scheduleFrames(const Animation& animation, uint32_t unitMs, uint64_t minimumUnits);

// The smallest rectangle holding every pixel in which frames `a` and `b`
// (each frameBytes long) differ; empty (w == 0) when they are equal.
struct Region {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
Region changedRegion(const Animation& animation, const unsigned char* a, const unsigned char* b);

// The same kind of timeline in palette indices, as the terminal draws it: one
// palette of at most 256 colours, pictures of one index a pixel, and frames
// that each show one picture, so that frames that look alike share it and no
// frame costs three bytes a pixel.
struct IndexedFrame {
    size_t picture = 0;  // into IndexedAnimation::pictures
    uint32_t delayMs = 0;
};

struct IndexedAnimation {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> palette;                     // 0xRRGGBB, no colour twice
    std::vector<std::vector<unsigned char>> pictures;  // width * height indices, rows top first
    std::vector<IndexedFrame> frames;
    bool loop = false;
    uint32_t loopCount = 0;
};

// Whether the writers can take it: a positive size, at least one frame, a
// palette of 1 to 256 distinct colours, every picture width * height indices
// into it and every frame showing one of them. Sets `error` when not.
bool checkAnimation(const IndexedAnimation& animation, std::string* error);

// scheduleFrames for an indexed animation: the same schedule its RGB frames give.
std::vector<ScheduledFrame> scheduleFrames(const IndexedAnimation& animation, uint32_t unitMs, uint64_t minimumUnits);

// changedRegion for pictures of one byte a pixel.
Region changedRegion(int32_t width, int32_t height, const unsigned char* a, const unsigned char* b);

// The RGB frames an indexed animation shows.
Animation toRgb(const IndexedAnimation& animation);

}  // namespace naplps
