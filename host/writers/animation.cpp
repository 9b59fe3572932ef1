#include "animation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace naplps {

size_t frameBytes(const Animation& animation) {
    if (animation.width <= 0 || animation.height <= 0) return 0;
    return static_cast<size_t>(animation.width) * static_cast<size_t>(animation.height) * 3;
}

namespace {

// Why an animation of that size and frame count cannot be written, or empty.
std::string shapeProblem(int32_t width, int32_t height, size_t frames) {
    if (width <= 0 || height <= 0) return "the animation has no size";
    // Keeps width * height * 3 well inside size_t and every coordinate inside int32_t.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > (uint64_t{1} << 31))
        return "the animation is too large to encode";
    if (frames == 0) return "the animation has no frames";
    return {};
}

}  // namespace

bool checkAnimation(const Animation& animation, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (std::string why = shapeProblem(animation.width, animation.height, animation.frames.size()); !why.empty())
        return fail(why);
    const size_t bytes = frameBytes(animation);
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        if (animation.frames[i].rgb.size() != bytes)
            return fail("frame " + std::to_string(i) + " holds " + std::to_string(animation.frames[i].rgb.size()) +
                        " bytes, not the " + std::to_string(bytes) + " of a " + std::to_string(animation.width) +
                        " x " + std::to_string(animation.height) + " RGB picture");
    }
    return true;
}

size_t mergeIdenticalFrames(Animation& animation) {
    auto& frames = animation.frames;
    if (frames.size() < 2) return 0;
    size_t kept = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].rgb == frames[kept].rgb) {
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

namespace {

// The schedule of `count` frames, `delayMs(i)` each, `same(a, b)` telling
// whether two of them show the same pixels.
template <class Delay, class Same>
std::vector<ScheduledFrame> schedule(size_t count, bool loop, Delay&& delayMs, Same&& same, uint32_t unitMs,
                                     uint64_t minimumUnits) {
    if (unitMs == 0) unitMs = 1;
    std::vector<ScheduledFrame> out;
    if (count == 0) return out;
    // Rounded half up on the running total.
    auto units = [&](uint64_t ms) { return (ms + unitMs / 2) / unitMs; };

    struct Start {
        size_t frame;
        uint64_t at;  // in units
    };
    std::vector<Start> kept{{0, 0}};
    uint64_t elapsed = delayMs(0);
    for (size_t i = 1; i < count; elapsed += delayMs(i), ++i) {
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
            if (same(i, kept.back().frame)) continue;
        }
        kept.push_back({i, at});
    }
    const uint64_t end = units(elapsed);
    if (loop && kept.size() > 1 && end - kept.back().at < minimumUnits) kept.pop_back();

    out.reserve(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        const uint64_t next = k + 1 < kept.size() ? kept[k + 1].at : end;
        out.push_back({kept[k].frame, next - kept[k].at});
    }
    return out;
}

// Where the n bytes at a and b first differ; n when they do not. Eight
// bytes at a time, the first in memory the lowest of a little-endian word.
size_t firstDifference(const unsigned char* a, const unsigned char* b, size_t n) {
    size_t i = 0;
    for (; std::endian::native == std::endian::little && i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);  // little-endian: the low byte first
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Where the n bytes at a and b last differ; n when they do not.
size_t lastDifference(const unsigned char* a, const unsigned char* b, size_t n) {
    size_t i = n;
    for (; std::endian::native == std::endian::little && i >= 8; i -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y) return i - 1 - static_cast<size_t>(__builtin_clzll(x ^ y) / 8);
    }
    while (i > 0) {
        --i;
        if (a[i] != b[i]) return i;
    }
    return n;
}

}  // namespace

std::vector<ScheduledFrame> scheduleFrames(const Animation& animation, uint32_t unitMs, uint64_t minimumUnits) {
    const auto& frames = animation.frames;
    const size_t bytes = frameBytes(animation);
    auto same = [&](size_t a, size_t b) {
        return frames[a].rgb.size() == bytes && frames[b].rgb.size() == bytes &&
               std::memcmp(frames[a].rgb.data(), frames[b].rgb.data(), bytes) == 0;
    };
    return schedule(
        frames.size(), animation.loop, [&](size_t i) { return uint64_t{frames[i].delayMs}; }, same, unitMs,
        minimumUnits);
}

std::vector<ScheduledFrame> scheduleFrames(const IndexedAnimation& animation, uint32_t unitMs, uint64_t minimumUnits) {
    const auto& frames = animation.frames;
    const auto& pictures = animation.pictures;
    // Distinct palette colours: the same indices are the same pixels.
    auto same = [&](size_t a, size_t b) {
        const size_t pa = frames[a].picture, pb = frames[b].picture;
        return pa == pb || (pa < pictures.size() && pb < pictures.size() && pictures[pa] == pictures[pb]);
    };
    return schedule(
        frames.size(), animation.loop, [&](size_t i) { return uint64_t{frames[i].delayMs}; }, same, unitMs,
        minimumUnits);
}

namespace {

// The rectangle, in bytes across and rows down, where two pictures of
// `w` bytes a row differ; x is a byte offset in the row.
Region changedBytes(size_t w, size_t h, const unsigned char* a, const unsigned char* b) {
    size_t top = 0;
    while (top < h && std::memcmp(a + top * w, b + top * w, w) == 0) ++top;
    if (top == h) return {};
    size_t bottom = h - 1;
    while (bottom > top && std::memcmp(a + bottom * w, b + bottom * w, w) == 0) --bottom;
    size_t left = w, right = 0;
    for (size_t y = top; y <= bottom; ++y) {
        const unsigned char* ra = a + y * w;
        const unsigned char* rb = b + y * w;
        // Only what could widen the rectangle is looked at.
        const size_t x = firstDifference(ra, rb, left);
        if (x == left) {
            if (left == w) continue;  // this row is unchanged
        } else {
            left = x;
        }
        const size_t from = right + 1;
        const size_t r = lastDifference(ra + from, rb + from, w - from);
        if (r != w - from) right = from + r;
    }
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left + 1),
            static_cast<int32_t>(bottom - top + 1)};
}

}  // namespace

Region changedRegion(const Animation& animation, const unsigned char* a, const unsigned char* b) {
    // A pixel is three bytes: the bytes that differ lie within the pixels that do.
    Region r = changedBytes(static_cast<size_t>(animation.width) * 3, static_cast<size_t>(animation.height), a, b);
    if (r.w == 0) return r;
    const int32_t right = (r.x + r.w - 1) / 3;
    r.x /= 3;
    r.w = right - r.x + 1;
    return r;
}

Region changedRegion(int32_t width, int32_t height, const unsigned char* a, const unsigned char* b) {
    return changedBytes(static_cast<size_t>(width), static_cast<size_t>(height), a, b);
}

bool checkAnimation(const IndexedAnimation& animation, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (std::string why = shapeProblem(animation.width, animation.height, animation.frames.size()); !why.empty())
        return fail(why);
    const size_t colours = animation.palette.size();
    if (colours == 0 || colours > 256)
        return fail("the palette holds " + std::to_string(colours) + " colours, not 1 to 256");
    std::vector<uint32_t> sorted = animation.palette;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail("the palette holds a colour twice");
    if (sorted.back() > 0xFFFFFF) return fail("a palette colour has more than 24 bits");
    const size_t pixels = static_cast<size_t>(animation.width) * static_cast<size_t>(animation.height);
    for (size_t p = 0; p < animation.pictures.size(); ++p) {
        const auto& picture = animation.pictures[p];
        if (picture.size() != pixels)
            return fail("picture " + std::to_string(p) + " holds " + std::to_string(picture.size()) +
                        " pixels, not the " + std::to_string(pixels) + " of " + std::to_string(animation.width) +
                        " x " + std::to_string(animation.height));
        const unsigned char highest = *std::max_element(picture.begin(), picture.end());
        if (highest >= colours)
            return fail("picture " + std::to_string(p) + " uses entry " + std::to_string(highest) +
                        " of a palette of " + std::to_string(colours));
    }
    for (size_t i = 0; i < animation.frames.size(); ++i)
        if (animation.frames[i].picture >= animation.pictures.size())
            return fail("frame " + std::to_string(i) + " shows picture " + std::to_string(animation.frames[i].picture) +
                        " of " + std::to_string(animation.pictures.size()));
    return true;
}

Animation toRgb(const IndexedAnimation& animation) {
    Animation out;
    out.width = animation.width;
    out.height = animation.height;
    out.loop = animation.loop;
    out.loopCount = animation.loopCount;
    for (const IndexedFrame& f : animation.frames) {
        AnimationFrame frame;
        frame.delayMs = f.delayMs;
        if (f.picture < animation.pictures.size()) {
            const auto& picture = animation.pictures[f.picture];
            frame.rgb.resize(picture.size() * 3);
            for (size_t i = 0; i < picture.size(); ++i) {
                const uint32_t c = picture[i] < animation.palette.size() ? animation.palette[picture[i]] : 0;
                frame.rgb[3 * i] = static_cast<unsigned char>(c >> 16);
                frame.rgb[3 * i + 1] = static_cast<unsigned char>(c >> 8);
                frame.rgb[3 * i + 2] = static_cast<unsigned char>(c);
            }
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

}  // namespace naplps
