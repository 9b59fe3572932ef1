/*
 * Turns scheduled frames into 8-bit index pictures and one palette, read as palette[entry[v]] for
 * a pixel v. RGB frames are scanned twice, first to collect colours, then to write indices.
 * Indexed frames are not copied: a scan finds the indices in use, and entry translates them.
 */
#include "stored_frames.h"

#include <algorithm>
#include <numeric>

#include "colour_index.h"

namespace naplps {

bool storeFrames(const Animation& animation, const std::vector<ScheduledFrame>& schedule, StoredFrames& out) {
    out = {};
    const size_t pixels = static_cast<size_t>(animation.width) * static_cast<size_t>(animation.height);
    ColourIndex index;
    for (const auto& s : schedule)
        if (!index.addPixels(animation.frames[s.frame].rgb.data(), pixels)) return false;
    index.finish();
    out.palette = index.colours();
    // The pictures made below already hold palette positions, so each index maps to itself.
    std::iota(out.entry.begin(), out.entry.end(), uint8_t{0});
    out.owned.reserve(schedule.size());
    for (const auto& s : schedule) {
        std::vector<unsigned char> picture(pixels);
        const unsigned char* rgb = animation.frames[s.frame].rgb.data();
        uint32_t lastColour = 0xFFFFFFFF;  // no colour: keys have 24 bits
        uint8_t last = 0;
        for (size_t i = 0; i < pixels; ++i, rgb += 3) {
            const uint32_t colour = ColourIndex::key(rgb);
            if (colour != lastColour) {  // runs of one colour are the rule
                lastColour = colour;
                last = index.indexOf(colour);
            }
            picture[i] = last;
        }
        out.owned.push_back(std::move(picture));
        // Moving a vector hands over its buffer, so this pointer survives growth of owned; in a
        // copy of out it would still point into the original.
        out.pictures.push_back(out.owned.back().data());
    }
    return true;
}

void storeFrames(const IndexedAnimation& animation, const std::vector<ScheduledFrame>& schedule, StoredFrames& out) {
    out = {};
    std::vector<bool> counted(animation.pictures.size(), false);
    std::array<uint8_t, 256> used{};
    for (const auto& s : schedule) {
        const size_t p = animation.frames[s.frame].picture;
        // Borrowed, so the animation must outlive out.
        out.pictures.push_back(animation.pictures[p].data());
        if (counted[p]) continue;
        counted[p] = true;
        for (unsigned char v : animation.pictures[p]) used[v] = 1;
    }
    for (size_t i = 0; i < animation.palette.size(); ++i)
        if (used[i]) out.palette.push_back(animation.palette[i]);
    std::sort(out.palette.begin(), out.palette.end());
    // Sorting moved the colours, so each used index gets its colour's new position: with palette
    // {30, 10, 20} and indices 0 and 2 used, the result is {20, 30}, entry[0] = 1 and entry[2] =
    // 0.
    for (size_t i = 0; i < animation.palette.size(); ++i)
        if (used[i])
            out.entry[i] = static_cast<uint8_t>(
                std::lower_bound(out.palette.begin(), out.palette.end(), animation.palette[i]) - out.palette.begin());
}

}  // namespace naplps
