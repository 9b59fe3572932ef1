// The screen painted entry by entry for the timeline, through one raster
// painter kept from stage to stage (its definition masks cached, its pixel
// writes counted once).
#include "progressive.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "moment.h"
#include "raster.h"

namespace napterm {

struct ProgressivePaint::State {
    raster::Surface s = raster::screenSurface();
    std::uint64_t work = 0;
    std::size_t next = 0;
    raster::ScreenPainter painter;
    State(const Picture& picture, std::uint64_t budget) : painter(picture, s, work, budget) {}
};

ProgressivePaint::ProgressivePaint(const Picture& picture, std::uint64_t maxPixelWrites)
    : picture_(picture), budget_(maxPixelWrites), state_(std::make_unique<State>(picture, maxPixelWrites)) {}

ProgressivePaint::~ProgressivePaint() = default;

const std::vector<std::uint8_t>& ProgressivePaint::screenAt(std::size_t drawn) {
    const std::size_t end = std::min(drawn, picture_.ops.size());
    if (end > state_->next) {
        state_->painter.run(picture_.ops, state_->next, end);
        state_->next = end;
    }
    return state_->s.px;
}

std::vector<std::uint8_t> ProgressivePaint::screenWithPart(std::size_t drawn, std::uint32_t partPoints) {
    const std::vector<std::uint8_t>& whole = screenAt(drawn);
    Op part;
    if (!moment::partEntry(picture_, std::min(drawn, picture_.ops.size()), partPoints, part)) return whole;
    // The piece is painted on a copy: the next moment paints the whole entry.
    raster::Surface copy = state_->s;
    std::uint64_t work = state_->work;
    raster::ScreenPainter painter(picture_, copy, work, budget_);
    painter.run(std::vector<Op>{part}, 0, 1);
    return std::move(copy.px);
}

}  // namespace napterm
