// The picture as it changes over time, built from paint(): each drawn stage
// is the picture cut at a pause, and each blink phase is the colour map at a
// blink time. The map of a phase is painted from a picture of the colour
// operations alone, which costs a cleared screen instead of all the drawing.
#include <algorithm>
#include <numeric>

#include "napterm/napterm.h"

namespace napterm {
namespace {

using Map = std::array<std::array<std::uint8_t, 3>, 17>;

bool colourOp(OpKind kind) { return kind == OpKind::SetColor || kind == OpKind::Blink || kind == OpKind::BlinkStop; }

class Builder {
public:
    explicit Builder(Timeline& t) : t_(t) {}

    // Adds a frame showing `screen` in `map`; a frame like the one before it
    // only lengthens that one (unless a cycle starts with it).
    void add(const std::vector<std::uint8_t>& screen, const Map& map, std::uint32_t tenths, bool startsCycle) {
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
        t_.frames.push_back({index, map, tenths});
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

Timeline timeline(const Picture& picture, const TimelineLimits& limits) {
    Timeline t;
    Builder builder(t);

    // The stages: the picture as drawn before each pause, for the pause's length.
    Picture cut = picture;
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
        cut.ops.assign(picture.ops.begin(), picture.ops.begin() + static_cast<std::ptrdiff_t>(first));
        const Frame f = paint(cut);
        builder.add(f.index, f.map, static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, UINT32_MAX)), false);
        ++stages;
    }
    cut = Picture{};

    const Frame end = paint(picture);

    // One cycle of every blink period together (their least common multiple).
    std::uint64_t period = 0;
    for (const Op& op : picture.ops) {
        if (op.kind != OpKind::Blink) continue;
        const std::uint64_t p = static_cast<std::uint64_t>(op.on) + op.off;
        if (p == 0) continue;
        period = period == 0 ? p : std::min<std::uint64_t>(std::lcm(period, p), limits.maxCycleTenths);
    }
    period = std::min<std::uint64_t>(period, limits.maxCycleTenths);

    std::vector<Map> phases;
    if (period > 1) {
        Picture colours;
        colours.initialMap = picture.initialMap;
        colours.visibleHeight = picture.visibleHeight;
        for (const Op& op : picture.ops)
            if (colourOp(op.kind)) colours.ops.push_back(op);
        RenderOptions at;
        for (std::uint64_t tenth = 0; tenth < period; ++tenth) {
            at.blinkTenths = static_cast<std::uint32_t>(tenth);
            phases.push_back(paint(colours, at).map);
        }
    }
    const bool blinks = std::any_of(phases.begin(), phases.end(), [&](const Map& m) { return m != phases.front(); });
    if (!blinks) {
        builder.add(end.index, end.map, 0, false);
        // The end shows for good, whatever pause came before it.
        t.frames.back().tenths = 0;
        return t;
    }
    // The end in its first phase (the still's colours), then the rest of the cycle.
    bool first = true;
    for (std::size_t k = 0; k < phases.size();) {
        std::size_t run = 1;
        while (k + run < phases.size() && phases[k + run] == phases[k]) ++run;
        builder.add(end.index, phases[k], static_cast<std::uint32_t>(run), first);
        first = false;
        k += run;
    }
    return t;
}

}  // namespace napterm
