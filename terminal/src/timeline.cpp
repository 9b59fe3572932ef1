// The picture as it changes over time, built from paint(): each drawn stage
// is the picture cut at a pause, and each blink phase is the colour map at a
// blink time. Every frame records its moment (entries drawn, blink time), so
// the vector output can draw the same frame.
#include <algorithm>
#include <cstdint>

#include "moment.h"
#include "napterm/napterm.h"
#include "progressive.h"

namespace napterm {
namespace {

using Map = DisplayMap;

bool colourOp(OpKind kind) { return kind == OpKind::SetColor || kind == OpKind::Blink || kind == OpKind::BlinkStop; }

class Builder {
public:
    explicit Builder(Timeline& t) : t_(t) {}

    // The index of `screen`, kept now unless it is the last one kept.
    std::uint32_t screen(const std::vector<std::uint8_t>& screen) {
        if (t_.screens.empty() || t_.screens.back() != screen) {
            t_.screens.push_back(screen);
            shows_.fill(false);
            for (const std::uint8_t a : screen)
                if (a < shows_.size()) shows_[a] = true;
        }
        return static_cast<std::uint32_t>(t_.screens.size() - 1);
    }

    // Whether the last screen looks the same in both maps: only the entries
    // its pixels use count, so a colour blinking where nothing shows it
    // changes nothing.
    bool alike(const Map& a, const Map& b) const {
        for (std::size_t k = 0; k < a.size(); ++k)
            if (shows_[k] && a[k] != b[k]) return false;
        return true;
    }

    // Adds a frame showing screen `index` in `map`; a frame that looks like
    // the one before it only lengthens that one (unless a cycle starts with
    // it), keeping its moment.
    void add(std::uint32_t index, const Map& map, std::uint64_t tenths, bool startsCycle, std::size_t drawn,
             std::uint32_t blinkTenths, std::uint32_t partPoints = 0) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(tenths, UINT32_MAX));
        if (!startsCycle && !t_.frames.empty() && t_.frames.back().screen == index &&
            alike(t_.frames.back().map, map)) {
            t_.frames.back().tenths = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{t_.frames.back().tenths} + length, UINT32_MAX));
            return;
        }
        if (startsCycle) {
            t_.loops = true;
            t_.cycleStart = t_.frames.size();
        }
        t_.frames.push_back({index, map, length, drawn, blinkTenths, partPoints});
    }

    // A cycle whose phases all look alike is no cycle: undone, so the end
    // can show for good.
    bool undoStillCycle() {
        if (!t_.loops || t_.frames.size() != t_.cycleStart + 1) return false;
        t_.frames.pop_back();
        t_.loops = false;
        t_.cycleStart = 0;
        return true;
    }

private:
    Timeline& t_;
    std::array<bool, 17> shows_{};  // the map entries the last screen's pixels use
};

// The end of the stream in its first phase (the still's colours), then the
// rest of its blink cycle; without one it shows for good.
void addEnd(Timeline& t, Builder& builder, ProgressivePaint& painted, const Picture& picture,
            const std::vector<moment::Phase>& endCycle) {
    const std::size_t all = picture.ops.size();
    const std::uint32_t screen = builder.screen(painted.screenAt(all));
    for (std::size_t k = 0; k < endCycle.size(); ++k)
        builder.add(screen, endCycle[k].map, endCycle[k].tenths, k == 0, all, endCycle[k].start);
    if (endCycle.empty() || builder.undoStillCycle()) {
        builder.add(screen, moment::colours(picture, all, 0), 0, false, all, 0);
        // The end shows for good, whatever pause came before it.
        t.frames.back().tenths = 0;
    }
}

}  // namespace

std::uint64_t Timeline::totalTenths() const {
    std::uint64_t sum = 0;
    for (const TimelineFrame& f : frames) sum += f.tenths;
    return sum;
}

Moment momentOf(const TimelineFrame& frame) {
    Moment m;
    m.drawn = frame.drawn;
    m.partPoints = frame.partPoints;
    m.blinkTenths = frame.blinkTenths;
    return m;
}

RenderOptions frameOptions(const TimelineFrame& frame, RenderOptions base) {
    base.moment = momentOf(frame);
    return base;
}

Timeline timeline(const Picture& picture, const TimelineLimits& limits) {
    Timeline t;
    Builder builder(t);

    const std::size_t all = picture.ops.size();
    const std::vector<moment::Phase> endCycle = moment::blinkCycle(picture, all, limits.maxCycleTenths);
    // The frames the stages may take, leaving room for the end's.
    const std::size_t stageFrames =
        limits.maxFrames - std::min(limits.maxFrames, std::max<std::size_t>(1, endCycle.size()));

    // The stages: the picture as drawn before each pause, for the pause's
    // length, its colours blinking through it from blink time 0 (the
    // terminal goes on blinking while it waits).
    std::size_t stages = 0, coloursBefore = 0, blinksBefore = 0;
    std::vector<moment::Phase> cycle;
    std::size_t cycleColours = SIZE_MAX;  // the colour operations `cycle` was sampled with,
    std::uint64_t cycleTenths = 0;        // and for how long
    // Sampling a pause's blinking costs a pass over the colour operations a
    // tenth of its cycle, paid from this budget; past it a pause shows its "on" phase.
    std::uint64_t work = limits.maxPauseBlinkWork;
    ProgressivePaint painted(picture, limits.maxPixelWrites);
    for (std::size_t k = 0; k < all && stages < limits.maxScreens && t.frames.size() < stageFrames;) {
        if (picture.ops[k].kind != OpKind::Wait) {
            coloursBefore += colourOp(picture.ops[k].kind);
            blinksBefore += picture.ops[k].kind == OpKind::Blink;
            ++k;
            continue;
        }
        const std::size_t first = k;
        std::uint64_t pause = 0;
        for (; k < all && picture.ops[k].kind == OpKind::Wait; ++k) pause += picture.ops[k].tenths;
        if (pause == 0) continue;
        // paint(picture, frameOptions(moment)) for the moment `first`.
        const moment::Map map = moment::colours(picture, first, 0);
        const std::uint32_t screen = builder.screen(painted.screenAt(first));
        ++stages;
        // Pauses with no colour operation between them blink alike: the
        // cycle is sampled again only for new colours or a longer pause.
        const std::uint64_t want = std::min<std::uint64_t>(pause, limits.maxCycleTenths);
        if (cycleColours != coloursBefore || want > cycleTenths) {
            cycle.clear();
            cycleColours = coloursBefore;
            cycleTenths = want;
            const std::uint64_t period =
                blinksBefore > 0 ? moment::blinkPeriod(picture, first, static_cast<std::uint32_t>(want)) : 0;
            const std::uint64_t cost = period * (coloursBefore + 1);
            if (period >= 2 && cost <= work) {
                work -= cost;
                cycle = moment::blinkCycle(picture, first, static_cast<std::uint32_t>(want));
            }
        }
        if (cycle.empty()) {
            builder.add(screen, map, pause, false, first, 0);
            continue;
        }
        // The cycle over and over; out of frames, the last one holds to the pause's end.
        std::size_t run = 0;
        for (std::uint64_t shown = 0; shown < pause; run = (run + 1) % cycle.size()) {
            std::uint64_t length = std::min<std::uint64_t>(cycle[run].tenths, pause - shown);
            if (t.frames.size() + 1 >= stageFrames) length = pause - shown;
            builder.add(screen, cycle[run].map, length, false, first, cycle[run].start);
            shown += length;
        }
    }

    addEnd(t, builder, painted, picture, endCycle);
    return t;
}

Timeline timeline(const Picture& picture, const Line& line, const TimelineLimits& limits) {
    Timeline t;
    Builder builder(t);
    const std::size_t all = picture.ops.size();
    const std::vector<moment::Phase> endCycle = moment::blinkCycle(picture, all, limits.maxCycleTenths);
    const std::vector<Arrival> when = moment::arrivals(picture, line.baud, line.queue);
    const std::uint64_t end = moment::lineEnd(picture, when);

    // A frame each 1/fps s while the picture arrives, its length rounded on
    // the running total of tenths; a long transfer is sampled more sparsely,
    // so that it keeps at most maxTransferFrames of them.
    const std::uint32_t fps = std::clamp<std::uint32_t>(line.fps, 1, 10);
    std::uint64_t step = 1'000'000u / fps;
    // The frames the transfer may take, leaving room for the end's.
    const std::size_t room = limits.maxFrames - std::min(limits.maxFrames, std::max<std::size_t>(1, endCycle.size()));
    const std::uint64_t frames = std::max<std::size_t>(1, std::min(limits.maxTransferFrames, room));
    if (end / step >= frames) step = end / frames + 1;
    ProgressivePaint painted(picture, RenderOptions{}.maxPixelWrites);
    // A sample showing the moment the one before did (nothing new came, no
    // colour changed) only lengthens its frame.
    Moment last;  // drawn SIZE_MAX: no sample yet
    std::uint32_t screen = 0;
    moment::Map map{};
    for (std::uint64_t at = 0; at < end; at += step) {
        const Moment m = moment::lineMoment(picture, when, at);
        const std::uint64_t next = std::min(at + step, end);
        const std::uint64_t tenths = (next + 50'000) / 100'000 - (at + 50'000) / 100'000;
        if (tenths == 0) continue;
        if (m.drawn != last.drawn || m.partPoints != last.partPoints) {
            screen = builder.screen(m.partPoints ? painted.screenWithPart(m.drawn, m.partPoints)
                                                 : painted.screenAt(m.drawn));
            map = moment::colours(picture, m.drawn, m.blinkTenths);
        } else if (m.blinkTenths != last.blinkTenths) {
            map = moment::colours(picture, m.drawn, m.blinkTenths);
        }
        last = m;
        builder.add(screen, map, tenths, false, m.drawn, m.blinkTenths, m.partPoints);
    }
    addEnd(t, builder, painted, picture, endCycle);
    return t;
}

Moment lineMoment(const Picture& picture, const Line& line, std::uint64_t micros) {
    return moment::lineMoment(picture, moment::arrivals(picture, line.baud, line.queue), micros);
}

std::vector<Arrival> arrivals(const Picture& picture, const Line& line) {
    return moment::arrivals(picture, line.baud, line.queue);
}

std::uint64_t transferMicros(const Picture& picture, const Line& line) {
    return moment::lineEnd(picture, moment::arrivals(picture, line.baud, line.queue));
}

}  // namespace napterm
