// The picture as it changes over time, built from paint(): each drawn stage
// is the picture cut at a pause, and each blink phase is the colour map at a
// blink time. Every frame records its moment (entries drawn, blink time), so
// the vector output can draw the same frame.
#include <algorithm>

#include "moment.h"
#include "napterm/napterm.h"

namespace napterm {
namespace {

using Map = std::array<std::array<std::uint8_t, 3>, 17>;

class Builder {
public:
    explicit Builder(Timeline& t) : t_(t) {}

    // Adds a frame showing `screen` in `map`; a frame like the one before it
    // only lengthens that one (unless a cycle starts with it), keeping its moment.
    void add(const std::vector<std::uint8_t>& screen, const Map& map, std::uint32_t tenths, bool startsCycle,
             std::size_t drawn, std::uint32_t blinkTenths) {
        std::uint32_t index;
        if (!t_.screens.empty() && t_.screens.back() == screen) {
            index = static_cast<std::uint32_t>(t_.screens.size() - 1);
        } else {
            t_.screens.push_back(screen);
            index = static_cast<std::uint32_t>(t_.screens.size() - 1);
        }
        if (!startsCycle && !t_.frames.empty() && t_.frames.back().screen == index && t_.frames.back().map == map) {
            t_.frames.back().tenths += tenths;
            return;
        }
        if (startsCycle) {
            t_.loops = true;
            t_.cycleStart = t_.frames.size();
        }
        t_.frames.push_back({index, map, tenths, drawn, blinkTenths});
    }

private:
    Timeline& t_;
};

}  // namespace

std::uint64_t Timeline::totalTenths() const {
    std::uint64_t sum = 0;
    for (const TimelineFrame& f : frames) sum += f.tenths;
    return sum;
}

RenderOptions frameOptions(const TimelineFrame& frame, RenderOptions base) {
    base.drawn = frame.drawn;
    base.blinkTenths = frame.blinkTenths;
    base.settleTenths = 0;
    base.settleAfterByte = 0;
    return base;
}

Timeline timeline(const Picture& picture, const TimelineLimits& limits) {
    Timeline t;
    Builder builder(t);

    // The stages: the picture as drawn before each pause, for the pause's length.
    std::size_t stages = 0;
    for (std::size_t k = 0; k < picture.ops.size() && stages < limits.maxScreens;) {
        if (picture.ops[k].kind != OpKind::Wait) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        std::uint64_t pause = 0;
        for (; k < picture.ops.size() && picture.ops[k].kind == OpKind::Wait; ++k) pause += picture.ops[k].tenths;
        if (pause == 0) continue;
        TimelineFrame moment;
        moment.drawn = first;
        const Frame f = paint(picture, frameOptions(moment));
        builder.add(f.index, f.map, static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, UINT32_MAX)), false,
                    first, 0);
        ++stages;
    }

    const std::size_t all = picture.ops.size();
    const Frame end = paint(picture);
    const std::vector<moment::Phase> cycle = moment::blinkCycle(picture, all, limits.maxCycleTenths);
    if (cycle.empty()) {
        builder.add(end.index, end.map, 0, false, all, 0);
        // The end shows for good, whatever pause came before it.
        t.frames.back().tenths = 0;
        return t;
    }
    // The end in its first phase (the still's colours), then the rest of the cycle.
    for (std::size_t k = 0; k < cycle.size(); ++k)
        builder.add(end.index, cycle[k].map, cycle[k].tenths, k == 0, all, cycle[k].start);
    return t;
}

}  // namespace napterm
