// What the animated writers store when one palette does for a whole timeline:
// the scheduled frames as pictures of palette indices, and the palette of
// exactly the colours they show, in colour order, so that the same frames
// give the same file whether they came as RGB or as indices.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "animation.h"

namespace naplps {

struct StoredFrames {
    std::vector<uint32_t> palette;                  // sorted, each colour the stored frames show once
    std::array<uint8_t, 256> entry{};               // the palette entry of each index the pictures hold
    std::vector<const unsigned char*> pictures;     // one per scheduled frame, width * height indices
    std::vector<std::vector<unsigned char>> owned;  // the pictures made from RGB frames
};

// From RGB frames (that pass checkAnimation): false, nothing stored, when the
// scheduled ones show more than 256 colours.
bool storeFrames(const Animation& animation, const std::vector<ScheduledFrame>& schedule, StoredFrames& out);

// From indexed frames (that pass checkAnimation): the pictures are the
// animation's own, the palette those of its colours that they show.
void storeFrames(const IndexedAnimation& animation, const std::vector<ScheduledFrame>& schedule, StoredFrames& out);

}  // namespace naplps
