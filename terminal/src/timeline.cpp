// The picture as it changes over time, built from paint(): each drawn stage
// is the picture cut at a pause, and each blink phase is the colour map at a
// blink time. The map of a phase is painted from a picture of the colour
// operations alone, which costs a cleared screen instead of all the drawing.
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "napterm/napterm.h"

namespace napterm {
namespace {

using Map = std::array<std::array<std::uint8_t, 3>, 17>;

bool colourOp(OpKind kind) { return kind == OpKind::SetColor || kind == OpKind::Blink || kind == OpKind::BlinkStop; }

class Builder {
public:
    explicit Builder(Timeline& t) : t_(t) {}

    // The index of `screen`, kept now unless it is the last one kept.
    std::uint32_t screen(const std::vector<std::uint8_t>& screen) {
        if (t_.screens.empty() || t_.screens.back() != screen) t_.screens.push_back(screen);
        return static_cast<std::uint32_t>(t_.screens.size() - 1);
    }

    // Adds a frame showing screen `index` in `map`; a frame like the one
    // before it only lengthens that one (unless a cycle starts with it).
    void add(std::uint32_t index, const Map& map, std::uint64_t tenths, bool startsCycle) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(tenths, UINT32_MAX));
        if (!startsCycle && !t_.frames.empty() && t_.frames.back().screen == index && t_.frames.back().map == map) {
            t_.frames.back().tenths = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{t_.frames.back().tenths} + length, UINT32_MAX));
            return;
        }
        if (startsCycle) {
            t_.loops = true;
            t_.cycleStart = t_.frames.size();
        }
        t_.frames.push_back({index, map, length});
    }

private:
    Timeline& t_;
};

// A blink cycle as runs of equal colour maps: the map, for how many tenths.
using Cycle = std::vector<std::pair<Map, std::uint32_t>>;

// One cycle of every blink period of `colours` (a picture of colour
// operations only) together, their least common multiple cut at `most`
// tenths, sampled each tenth from blink time 0; empty when nothing blinks.
// Sampling takes a pass over the operations a tenth, paid from `*work`
// when given: empty, and nothing paid, when it does not cover the cycle.
Cycle cycleOf(const Picture& colours, std::uint32_t most, std::uint64_t* work = nullptr) {
    std::uint64_t period = 0;
    for (const Op& op : colours.ops) {
        if (op.kind != OpKind::Blink) continue;
        const std::uint64_t p = static_cast<std::uint64_t>(op.on) + op.off;
        if (p == 0) continue;
        period = period == 0 ? p : std::min<std::uint64_t>(std::lcm(period, p), most);
    }
    period = std::min<std::uint64_t>(period, most);
    if (period < 2) return {};
    if (work) {
        const std::uint64_t cost = period * (colours.ops.size() + 1);
        if (cost > *work) return {};
        *work -= cost;
    }
    Cycle runs;
    RenderOptions at;
    for (std::uint64_t tenth = 0; tenth < period; ++tenth) {
        at.blinkTenths = static_cast<std::uint32_t>(tenth);
        Map map = paint(colours, at).map;
        if (!runs.empty() && runs.back().first == map) ++runs.back().second;
        else runs.emplace_back(std::move(map), 1);
    }
    if (runs.size() < 2) runs.clear();
    return runs;
}

}  // namespace

std::uint64_t Timeline::totalTenths() const {
    std::uint64_t sum = 0;
    for (const TimelineFrame& f : frames) sum += f.tenths;
    return sum;
}

Timeline timeline(const Picture& picture, const TimelineLimits& limits) {
    Timeline t;
    Builder builder(t);

    Picture colours;
    colours.initialMap = picture.initialMap;
    colours.visibleHeight = picture.visibleHeight;
    for (const Op& op : picture.ops)
        if (colourOp(op.kind)) colours.ops.push_back(op);
    const Cycle endCycle = cycleOf(colours, limits.maxCycleTenths);
    // The frames the stages may take, leaving room for the end's.
    const std::size_t stageFrames =
        limits.maxFrames - std::min(limits.maxFrames, std::max<std::size_t>(1, endCycle.size()));

    // The stages: the picture as drawn before each pause, for the pause's
    // length, its colours blinking through it from blink time 0 (the
    // terminal goes on blinking while it waits).
    Picture cut = picture, cutColours = colours;
    std::size_t stages = 0, coloursBefore = 0, blinksBefore = 0;
    Cycle cycle;
    std::size_t cycleColours = SIZE_MAX;  // the colour operations `cycle` was sampled with,
    std::uint64_t cycleTenths = 0;        // and for how long
    std::uint64_t work = limits.maxPauseBlinkWork;
    for (std::size_t k = 0; k < picture.ops.size() && stages < limits.maxScreens && t.frames.size() < stageFrames;) {
        if (picture.ops[k].kind != OpKind::Wait) {
            coloursBefore += colourOp(picture.ops[k].kind);
            blinksBefore += picture.ops[k].kind == OpKind::Blink;
            ++k;
            continue;
        }
        const std::size_t first = k;
        std::uint64_t pause = 0;
        for (; k < picture.ops.size() && picture.ops[k].kind == OpKind::Wait; ++k) pause += picture.ops[k].tenths;
        if (pause == 0) continue;
        cut.ops.assign(picture.ops.begin(), picture.ops.begin() + static_cast<std::ptrdiff_t>(first));
        const Frame f = paint(cut);
        const std::uint32_t screen = builder.screen(f.index);
        ++stages;
        // Pauses with no colour operation between them blink alike: the
        // cycle is sampled again only for new colours or a longer pause.
        const std::uint64_t want = std::min<std::uint64_t>(pause, limits.maxCycleTenths);
        if (cycleColours != coloursBefore || want > cycleTenths) {
            cycle.clear();
            cycleColours = coloursBefore;
            cycleTenths = want;
            if (blinksBefore > 0) {
                cutColours.ops.assign(colours.ops.begin(),
                                      colours.ops.begin() + static_cast<std::ptrdiff_t>(coloursBefore));
                cycle = cycleOf(cutColours, static_cast<std::uint32_t>(want), &work);
            }
        }
        if (cycle.empty()) {
            builder.add(screen, f.map, pause, false);
            continue;
        }
        // The cycle over and over; out of frames, the last one holds to the pause's end.
        for (std::uint64_t shown = 0, run = 0; shown < pause; run = (run + 1) % cycle.size()) {
            std::uint64_t length = std::min<std::uint64_t>(cycle[run].second, pause - shown);
            if (t.frames.size() + 1 >= stageFrames) length = pause - shown;
            builder.add(screen, cycle[run].first, length, false);
            shown += length;
        }
    }
    cut = Picture{};

    const Frame end = paint(picture);
    const std::uint32_t screen = builder.screen(end.index);
    if (endCycle.empty()) {
        builder.add(screen, end.map, 0, false);
        // The end shows for good, whatever pause came before it.
        t.frames.back().tenths = 0;
        return t;
    }
    // The end in its first phase (the still's colours), then the rest of the cycle.
    for (std::size_t k = 0; k < endCycle.size(); ++k)
        builder.add(screen, endCycle[k].first, endCycle[k].second, k == 0);
    return t;
}

}  // namespace napterm
