#include "timeline.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace nappixbuf {
namespace {

using napterm::Op;
using napterm::OpKind;

// A run of WAITs with nothing between them: the display list up to `end`
// shows for `tenths`.
struct Pause {
    std::size_t end = 0;
    std::uint32_t tenths = 0;
};

std::vector<Pause> pausesOf(const std::vector<Op>& ops) {
    std::vector<Pause> pauses;
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k].kind != OpKind::Wait) {
            ++k;
            continue;
        }
        Pause pause{k, 0};
        std::uint64_t sum = 0;
        for (; k < ops.size() && ops[k].kind == OpKind::Wait; ++k) sum += ops[k].tenths;
        pause.tenths =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        if (pause.tenths > 0) pauses.push_back(pause);
    }
    return pauses;
}

// The on and off intervals of blink processes. Processes with the same ones
// change phase together, so the timeline looks at each pair once, from the
// first process that has it on.
struct BlinkKind {
    std::size_t first = 0;  // index of the first BLINK op with these intervals
    std::uint32_t on = 0, off = 0;
    std::uint32_t period() const { return on + off; }
    bool isOn(std::uint32_t t) const { return t % period() < on; }
};

std::vector<BlinkKind> blinkKindsOf(const std::vector<Op>& ops) {
    std::vector<BlinkKind> kinds;
    std::vector<bool> seen(1u << 16, false);
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        if (op.kind != OpKind::Blink || std::uint32_t{op.on} + op.off == 0) continue;
        const std::size_t key = (std::size_t{op.on} << 8) | op.off;
        if (seen[key]) continue;
        seen[key] = true;
        kinds.push_back({k, op.on, op.off});
    }
    return kinds;
}

// The time after which every kind of blink process is back where it started
// (their periods' least common multiple), at most `most`; 0 without any.
std::uint32_t cycleOf(std::span<const BlinkKind> kinds, std::uint32_t most) {
    std::uint64_t cycle = 0;
    for (const BlinkKind& kind : kinds) {
        cycle = cycle == 0 ? kind.period() : std::lcm(cycle, std::uint64_t{kind.period()});
        if (cycle >= most) return most;
    }
    return static_cast<std::uint32_t>(cycle);
}

// The moments in [0, duration) at which a kind of blink process changes
// phase (each starts "on" at 0), in order, 0 first, at most `most`.
std::vector<std::uint32_t> phaseChanges(std::span<const BlinkKind> kinds, std::uint32_t duration, std::size_t most) {
    std::set<std::uint32_t> at{0};
    for (const BlinkKind& kind : kinds) {
        // Each kind's first `most` changes are enough to know the first
        // `most` of them all.
        std::size_t added = 0;
        for (std::uint64_t t = 0; t < duration && added < most; t += kind.period()) {
            at.insert(static_cast<std::uint32_t>(t));
            if (t + kind.on < duration) at.insert(static_cast<std::uint32_t>(t + kind.on));
            added += 2;
        }
    }
    std::vector<std::uint32_t> moments(at.begin(), at.end());
    if (moments.size() > most) moments.resize(most);
    return moments;
}

class Builder {
public:
    Builder(napterm::Picture picture, int width, int height, const TimelineLimits& limits)
        : picture_(std::move(picture)), width_(width), height_(height), limits_(limits) {
        pauses_ = pausesOf(picture_.ops);
        kinds_ = blinkKindsOf(picture_.ops);
        const std::size_t frameBytes =
            static_cast<std::size_t>(std::max(1, width)) * static_cast<std::size_t>(std::max(1, height)) * 3;
        imageBudget_ = std::max<std::size_t>(1, std::min(limits.maxImages, limits.maxBytes / frameBytes));
    }

    Timeline build() {
        // The end of the stream first: it holds the still, which is always
        // there, and its blink cycle.
        t_.loop = segment(picture_.ops.size(), 0, std::max<std::size_t>(1, limits_.maxEntries));
        if (t_.loop.size() == 1) t_.loop.front().tenths = 0;

        for (const Pause& pause : pauses_) {
            const std::size_t entries = t_.intro.size() + t_.loop.size();
            if (entries >= limits_.maxEntries) break;
            std::vector<Timeline::Entry> scene = segment(pause.end, pause.tenths, limits_.maxEntries - entries);
            if (scene.empty()) break;
            for (const Timeline::Entry& e : scene) append(t_.intro, e);
        }
        // A last pause that shows the still shows it from then on anyway.
        while (!t_.intro.empty() && t_.loop.size() == 1 && t_.intro.back().image == t_.loop.front().image)
            t_.intro.pop_back();
        return std::move(t_);
    }

private:
    static void append(std::vector<Timeline::Entry>& entries, Timeline::Entry e) {
        if (!entries.empty() && entries.back().image == e.image) {
            entries.back().tenths = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{entries.back().tenths} + e.tenths, std::numeric_limits<std::uint32_t>::max()));
            return;
        }
        entries.push_back(e);
    }

    static std::size_t hashOf(const napterm::Image& image) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size()));
    }

    // The index of this image among the kept ones, kept now if it is new and
    // there is room; npos when there is none.
    std::size_t intern(napterm::Image&& image) {
        const std::size_t hash = hashOf(image);
        for (std::size_t i = 0; i < t_.images.size(); ++i)
            if (hashes_[i] == hash && t_.images[i].rgb == image.rgb) return i;
        if (t_.images.size() >= imageBudget_) return std::string_view::npos;
        t_.images.push_back(std::move(image));
        hashes_.push_back(hash);
        return t_.images.size() - 1;
    }

    // Makes picture_ the display list up to `end`. The cut ops wait in
    // tail_, last first; the pauses come in stream order after the end, so
    // every op moves at most twice.
    void showUpTo(std::size_t end) {
        std::vector<Op>& ops = picture_.ops;
        while (ops.size() > end) {
            tail_.push_back(std::move(ops.back()));
            ops.pop_back();
        }
        while (ops.size() < end && !tail_.empty()) {
            ops.push_back(std::move(tail_.back()));
            tail_.pop_back();
        }
    }

    // Whether another render of `end` ops fits the budgets; the first render,
    // the still, always does.
    bool mayRender(std::size_t end) const {
        return renders_ == 0 || (renders_ < limits_.maxRenders && opsPainted_ + end <= limits_.maxOpsPainted);
    }

    // The display list up to `end` for `duration` tenths (0: its blink cycle
    // once, for the loop), in at most `most` entries; empty when not even its
    // first image could be drawn and kept.
    std::vector<Timeline::Entry> segment(std::size_t end, std::uint32_t duration, std::size_t most) {
        const auto live = std::span<const BlinkKind>(kinds_).first(static_cast<std::size_t>(
            std::partition_point(kinds_.begin(), kinds_.end(), [&](const BlinkKind& k) { return k.first < end; }) -
            kinds_.begin()));
        const std::uint32_t cycle = cycleOf(live, limits_.maxCycleTenths);
        const std::uint32_t span = duration == 0 ? cycle : std::min(cycle, duration);
        const std::vector<std::uint32_t> moments =
            span == 0 ? std::vector<std::uint32_t>{0} : phaseChanges(live, span, most);
        showUpTo(end);

        // One blink cycle (or the one image of a picture that does not blink).
        // The image at a moment depends on it only through which kinds of
        // process are "on", so a moment with the phases of an earlier one
        // reuses its image instead of rendering again.
        std::vector<Timeline::Entry> cycleEntries;
        std::map<std::vector<bool>, std::size_t> byPhases;
        for (std::size_t i = 0; i < moments.size(); ++i) {
            std::vector<bool> phases;
            phases.reserve(live.size());
            for (const BlinkKind& kind : live) phases.push_back(kind.isOn(moments[i]));
            std::size_t image = std::string_view::npos;
            if (auto known = byPhases.find(phases); known != byPhases.end()) {
                image = known->second;
            } else {
                if (!mayRender(end)) break;
                napterm::RenderOptions options;
                options.width = width_;
                options.height = height_;
                options.blinkTenths = moments[i];
                ++renders_;
                opsPainted_ += end;
                image = intern(napterm::render(picture_, options));
                if (image == std::string_view::npos) break;
                byPhases.emplace(std::move(phases), image);
            }
            append(cycleEntries, {image, (i + 1 < moments.size() ? moments[i + 1] : span) - moments[i]});
        }
        if (cycleEntries.empty()) return cycleEntries;
        // What a cut left out, the last image holds.
        std::uint64_t cycleTenths = 0;
        for (const Timeline::Entry& e : cycleEntries) cycleTenths += e.tenths;
        cycleEntries.back().tenths += static_cast<std::uint32_t>(span - std::min<std::uint64_t>(span, cycleTenths));
        if (duration == 0) return cycleEntries;
        if (cycleEntries.size() == 1) return {{cycleEntries.front().image, duration}};

        // The cycle repeated for the length of the pause, the last entry cut
        // to end with it (or holding to its end, once out of entries).
        std::vector<Timeline::Entry> entries;
        std::uint64_t shown = 0;
        for (std::size_t k = 0; shown < duration; ++k) {
            Timeline::Entry e = cycleEntries[k % cycleEntries.size()];
            e.tenths = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.tenths, duration - shown));
            if (entries.size() + 1 >= most) e.tenths = static_cast<std::uint32_t>(duration - shown);
            shown += e.tenths;
            append(entries, e);
        }
        return entries;
    }

    napterm::Picture picture_;  // its ops: the display list up to the moment drawn
    std::vector<Op> tail_;      // the rest, last first
    std::vector<Pause> pauses_;
    std::vector<BlinkKind> kinds_;
    int width_, height_;
    TimelineLimits limits_;
    std::size_t imageBudget_ = 1;
    std::size_t renders_ = 0;
    std::size_t opsPainted_ = 0;
    Timeline t_;
    std::vector<std::size_t> hashes_;
};

}  // namespace

Timeline timeline(napterm::Picture picture, int width, int height, const TimelineLimits& limits) {
    return Builder(std::move(picture), width, height, limits).build();
}

}  // namespace nappixbuf
