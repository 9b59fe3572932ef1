// The exact palette of a few frames, for the animated writers: up to 256
// distinct RGB colours and a fast lookup from a colour to its index.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace naplps {

class ColourIndex {
public:
    static constexpr size_t kMaxColours = 256;

    static uint32_t key(const unsigned char* rgb) {
        return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    }

    // Adds the colour unless present; false when that would make more than 256.
    bool add(uint32_t colour) {
        size_t slot = probe(colour);
        if (slots_[slot] == colour + 1) return true;
        if (colours_.size() == kMaxColours) return false;
        slots_[slot] = colour + 1;
        colours_.push_back(colour);
        return true;
    }

    // Adds every pixel of the rows; false when they hold too many colours.
    bool addPixels(const unsigned char* rgb, size_t pixels) {
        uint32_t last = 0xFFFFFFFF;
        for (size_t i = 0; i < pixels; ++i, rgb += 3) {
            const uint32_t c = key(rgb);
            if (c == last) continue;  // videotex pictures are mostly long runs
            if (!add(c)) return false;
            last = c;
        }
        return true;
    }

    // Orders the colours by value, so equal frames give equal files, and
    // numbers them 0..size()-1.
    void finish() {
        std::sort(colours_.begin(), colours_.end());
        for (size_t i = 0; i < colours_.size(); ++i) index_[probe(colours_[i])] = static_cast<uint8_t>(i);
    }

    // The index of a colour that was added (after finish()).
    uint8_t indexOf(uint32_t colour) const { return index_[probe(colour)]; }

    const std::vector<uint32_t>& colours() const { return colours_; }
    size_t size() const { return colours_.size(); }

private:
    static constexpr size_t kSlots = 1024;  // a load of at most a quarter

    size_t probe(uint32_t colour) const {
        size_t slot = (colour * 2654435761u) >> 22;  // the top 10 bits of a Fibonacci hash
        while (slots_[slot] != 0 && slots_[slot] != colour + 1) slot = (slot + 1) & (kSlots - 1);
        return slot;
    }

    std::array<uint32_t, kSlots> slots_{};  // colour + 1, 0 for an empty slot
    std::array<uint8_t, kSlots> index_{};
    std::vector<uint32_t> colours_;
};

}  // namespace naplps
