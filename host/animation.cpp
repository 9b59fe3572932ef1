/*
 * Checks a timeline of raw RGB pictures and reduces it to what an encoder has to store.
 * checkAnimation goes first, since the later steps assume its size and pixel checks rather than
 * report errors. scheduleFrames turns delays into whole units and leaves out repeated or too brief
 * pictures, and changedRegion then finds the rectangle in which two pictures differ. A schedule
 * names frames by index, so the frame list must not be edited, for instance by
 * mergeIdenticalFrames, while one is in use.
 */
#include "animation.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace naplps {

size_t frameBytes(const Animation& animation) {
    if (animation.width <= 0 || animation.height <= 0) return 0;
    return static_cast<size_t>(animation.width) * static_cast<size_t>(animation.height) * 3;
}

bool checkAnimation(const Animation& animation, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (animation.width <= 0 || animation.height <= 0) return fail("the animation has no size");
    // Keeps width * height * 3 well inside size_t and every coordinate inside int32_t.
    if (static_cast<uint64_t>(animation.width) * static_cast<uint64_t>(animation.height) > (uint64_t{1} << 31))
        return fail("the animation is too large to encode");
    if (animation.frames.empty()) return fail("the animation has no frames");
    const size_t bytes = frameBytes(animation);
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        if (animation.frames[i].rgb.size() != bytes)
            return fail("frame " + std::to_string(i) + " holds " + std::to_string(animation.frames[i].rgb.size()) +
                        " bytes, not the " + std::to_string(bytes) + " of a " + std::to_string(animation.width) +
                        " x " + std::to_string(animation.height) + " RGB picture");
    }
    return true;
}

// Compacts in place: `kept` is the last frame retained, and later ones move down behind it.
// Pictures A, A, B lasting 40, 30 and 20 ms become A for 70 and B for 20, and the result is 1.
size_t mergeIdenticalFrames(Animation& animation) {
    auto& frames = animation.frames;
    if (frames.size() < 2) return 0;
    size_t kept = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].rgb == frames[kept].rgb) {
            // Added in 64 bits and capped, so a huge sum stays at the 32-bit maximum instead of
            // wrapping to a short delay.
            const uint64_t sum = uint64_t{frames[kept].delayMs} + frames[i].delayMs;
            frames[kept].delayMs = static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
        } else {
            ++kept;
            if (kept != i) frames[kept] = std::move(frames[i]);
        }
    }
    const size_t removed = frames.size() - (kept + 1);
    frames.resize(kept + 1);
    return removed;
}

uint64_t totalDurationMs(const Animation& animation) {
    uint64_t total = 0;
    for (const auto& f : animation.frames) total += f.delayMs;
    return total;
}

std::vector<ScheduledFrame> scheduleFrames(const Animation& animation, uint32_t unitMs, uint64_t minimumUnits) {
    if (unitMs == 0) unitMs = 1;
    const auto& frames = animation.frames;
    std::vector<ScheduledFrame> out;
    if (frames.empty()) return out;
    const size_t bytes = frameBytes(animation);
    auto same = [&](size_t a, size_t b) {
        return frames[a].rgb.size() == bytes && frames[b].rgb.size() == bytes &&
               std::memcmp(frames[a].rgb.data(), frames[b].rgb.data(), bytes) == 0;
    };
    // Rounded half up on the running total.
    auto units = [&](uint64_t ms) { return (ms + unitMs / 2) / unitMs; };

    struct Start {
        size_t frame;
        uint64_t at;  // in units
    };
    std::vector<Start> kept{{0, 0}};
    uint64_t elapsed = frames[0].delayMs;
    // At the top of the body `elapsed` is the moment frame i starts; its own delay is added only
    // afterwards, on `continue` too.
    for (size_t i = 1; i < frames.size(); elapsed += frames[i].delayMs, ++i) {
        const uint64_t at = units(elapsed);
        if (same(i, kept.back().frame)) continue;
        if (at - kept.back().at < minimumUnits) {
            if (kept.size() == 1) {
                // The very first picture would flash by: this one opens the timeline instead.
                kept.back().frame = i;
                continue;
            }
            // The one before the brief frame has shown long enough already
            // (checked when the brief one was added) and now shows longer.
            kept.pop_back();
            // With the brief frame gone, its neighbours may be equal. A for 100 ms, B for 5 and A
            // for 100, at a minimum of 11, become one A of 205.
            if (same(i, kept.back().frame)) continue;
        }
        kept.push_back({i, at});
    }
    const uint64_t end = units(elapsed);
    // Only a loop drops a brief last picture, whose time goes to the one before; a timeline played
    // once still ends on it.
    if (animation.loop && kept.size() > 1 && end - kept.back().at < minimumUnits) kept.pop_back();

    out.reserve(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        const uint64_t next = k + 1 < kept.size() ? kept[k + 1].at : end;
        out.push_back({kept[k].frame, next - kept[k].at});
    }
    return out;
}

Region changedRegion(const Animation& animation, const unsigned char* a, const unsigned char* b) {
    const size_t w = static_cast<size_t>(animation.width), h = static_cast<size_t>(animation.height);
    const size_t stride = w * 3;
    size_t top = 0;
    while (top < h && std::memcmp(a + top * stride, b + top * stride, stride) == 0) ++top;
    if (top == h) return {};
    size_t bottom = h - 1;
    while (bottom > top && std::memcmp(a + bottom * stride, b + bottom * stride, stride) == 0) --bottom;
    // The bounds only widen, and each row is scanned no further than them. Changes at x 5 and 9 in
    // row 3 and x 2 in row 4 give left 2, right 9 and the region {2, 3, 8, 2}.
    size_t left = w, right = 0;
    for (size_t y = top; y <= bottom; ++y) {
        const unsigned char* ra = a + y * stride;
        const unsigned char* rb = b + y * stride;
        size_t x = 0;
        while (x < left && std::memcmp(ra + 3 * x, rb + 3 * x, 3) == 0) ++x;
        left = std::min(left, x);
        if (x == w) continue;  // this row is unchanged
        size_t r = w - 1;
        while (r > right && std::memcmp(ra + 3 * r, rb + 3 * r, 3) == 0) --r;
        right = std::max(right, r);
    }
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left + 1),
            static_cast<int32_t>(bottom - top + 1)};
}

}  // namespace naplps
