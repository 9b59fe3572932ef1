// The screen painted entry by entry, for the timeline: each stage is taken
// where the one before left off, not painted again from the first entry.
// Painting the first n entries this way leaves the screen paint() gives for
// `drawn` = n (with no settling): the same calls in the same order, against
// the same pixel budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "napterm/napterm.h"

namespace napterm {

class ProgressivePaint {
public:
    ProgressivePaint(const Picture& picture, std::uint64_t maxPixelWrites);
    ~ProgressivePaint();
    ProgressivePaint(const ProgressivePaint&) = delete;
    ProgressivePaint& operator=(const ProgressivePaint&) = delete;

    // The screen (Frame::kWidth x kHeight addresses) once the first `drawn`
    // entries are painted; `drawn` may not go back.
    const std::vector<std::uint8_t>& screenAt(std::size_t drawn);
    // The same with the first `partPoints` vertices of entry `drawn`, a
    // polyline arriving, painted over it (RenderOptions::partPoints).
    std::vector<std::uint8_t> screenWithPart(std::size_t drawn, std::uint32_t partPoints);

private:
    struct State;
    const Picture& picture_;
    std::uint64_t budget_;
    std::unique_ptr<State> state_;
};

}  // namespace napterm
