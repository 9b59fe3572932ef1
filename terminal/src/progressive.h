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

private:
    struct State;
    const Picture& picture_;
    std::unique_ptr<State> state_;
};

}  // namespace napterm
