#include "timeline.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>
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
        pause.tenths = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        if (pause.tenths > 0) pauses.push_back(pause);
    }
    return pauses;
}

// The time after which every blink process of ops[0..end) is back where it
// started (their periods' least common multiple), at most `most`; 0 without
// blink processes.
std::uint32_t cycleOf(const std::vector<Op>& ops, std::size_t end, std::uint32_t most) {
    std::uint64_t cycle = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (ops[k].kind != OpKind::Blink) continue;
        const std::uint64_t period = std::uint64_t{ops[k].on} + ops[k].off;
        if (period == 0) continue;
        cycle = cycle == 0 ? period : std::lcm(cycle, period);
        if (cycle >= most) return most;
    }
    return static_cast<std::uint32_t>(cycle);
}

// The moments in [0, duration) at which a blink process of ops[0..end)
// changes phase (each starts "on" at 0), in order, 0 first, at most `most`.
std::vector<std::uint32_t> phaseChanges(const std::vector<Op>& ops, std::size_t end, std::uint32_t duration,
                                        std::size_t most) {
    std::set<std::uint32_t> at{0};
    for (std::size_t k = 0; k < end; ++k) {
        if (ops[k].kind != OpKind::Blink) continue;
        const std::uint64_t period = std::uint64_t{ops[k].on} + ops[k].off;
        if (period == 0) continue;
        // Each process's first `most` changes are enough to know the first
        // `most` of them all.
        std::size_t added = 0;
        for (std::uint64_t t = 0; t < duration && added < most; t += period) {
            at.insert(static_cast<std::uint32_t>(t));
            if (t + ops[k].on < duration) at.insert(static_cast<std::uint32_t>(t + ops[k].on));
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
        all_ = std::move(picture_.ops);
        const std::size_t frameBytes = static_cast<std::size_t>(std::max(1, width)) *
                                       static_cast<std::size_t>(std::max(1, height)) * 3;
        budget_ = std::max<std::size_t>(1, std::min(limits.maxFrames, limits.maxBytes / frameBytes));
    }

    Timeline build() {
        Timeline t;
        // The end of the stream first: it holds the still, which is always
        // there, and its blink cycle.
        const std::uint32_t cycle = cycleOf(all_, all_.size(), limits_.maxCycleTenths);
        t.loop = segment(all_.size(), cycle, budget_);
        if (t.loop.size() == 1) t.loop.front().tenths = 0;

        for (const Pause& pause : pausesOf(all_)) {
            const std::size_t kept = t.intro.size() + t.loop.size();
            if (kept >= budget_ || renders_ >= limits_.maxRenders) break;
            for (TimedImage& frame : segment(pause.end, pause.tenths, budget_ - kept)) append(t.intro, std::move(frame));
        }
        // A last pause that shows the still shows it from then on anyway.
        while (!t.intro.empty() && t.loop.size() == 1 && t.intro.back().image.rgb == t.loop.front().image.rgb)
            t.intro.pop_back();
        return t;
    }

private:
    static void append(std::vector<TimedImage>& frames, TimedImage&& frame) {
        if (!frames.empty() && frames.back().image.rgb == frame.image.rgb) {
            frames.back().tenths = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{frames.back().tenths} + frame.tenths, std::numeric_limits<std::uint32_t>::max()));
            return;
        }
        frames.push_back(std::move(frame));
    }

    // The images of the display list up to `end` over [0, duration), at most
    // `most` of them; a duration of 0 gives the one image at blink time 0.
    std::vector<TimedImage> segment(std::size_t end, std::uint32_t duration, std::size_t most) {
        most = std::min(most, limits_.maxRenders > renders_ ? limits_.maxRenders - renders_ : 1);
        const std::vector<std::uint32_t> moments =
            duration == 0 ? std::vector<std::uint32_t>{0} : phaseChanges(all_, end, duration, most);
        picture_.ops.assign(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<TimedImage> frames;
        for (std::size_t i = 0; i < moments.size(); ++i) {
            napterm::RenderOptions options;
            options.width = width_;
            options.height = height_;
            options.blinkTenths = moments[i];
            ++renders_;
            TimedImage frame{napterm::render(picture_, options), 0};
            frame.tenths = (i + 1 < moments.size() ? moments[i + 1] : duration) - moments[i];
            append(frames, std::move(frame));
        }
        return frames;
    }

    napterm::Picture picture_;  // its ops: the part of all_ being drawn
    std::vector<Op> all_;
    int width_, height_;
    TimelineLimits limits_;
    std::size_t budget_ = 1;
    std::size_t renders_ = 0;
};

}  // namespace

Timeline timeline(napterm::Picture picture, int width, int height, const TimelineLimits& limits) {
    return Builder(std::move(picture), width, height, limits).build();
}

}  // namespace nappixbuf
