// What a moment of the picture shows: which display-list entries are drawn
// and the colours of the map at a blink time. One rule for the raster, the
// vector output and the timeline, so a timeline frame drawn either way is
// the same picture.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "napterm/napterm.h"

namespace napterm::moment {

using Map = std::array<std::array<std::uint8_t, 3>, 17>;

// The entries drawn: the first `drawn` of them, cut earlier at the first
// pause of settleTenths (WAITs in a row add up) after settleAfterByte input
// bytes when settleTenths is not 0.
inline std::size_t entriesDrawn(const Picture& picture, std::size_t drawn, std::uint32_t settleTenths,
                                std::uint32_t settleAfterByte) {
    const std::size_t end = std::min(drawn, picture.ops.size());
    if (settleTenths == 0) return end;
    std::uint64_t pause = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (picture.ops[k].kind != OpKind::Wait) {
            pause = 0;
            continue;
        }
        if (picture.ops[k].offset < settleAfterByte) continue;
        pause += picture.ops[k].tenths;
        if (pause >= settleTenths) return k;
    }
    return end;
}

struct Blinking {
    std::uint8_t from, to, on, off;
    std::uint64_t start = 0;  // blink time of its first ON
};

// The 6-bit map as entries [0, end) leave it, and the blink processes then running.
inline void mapAt(const Picture& picture, std::size_t end, std::array<std::array<std::uint8_t, 3>, 16>& map,
                  std::vector<Blinking>& blinks) {
    map = picture.initialMap;
    blinks.clear();
    for (std::size_t k = 0; k < end && k < picture.ops.size(); ++k) {
        const Op& op = picture.ops[k];
        switch (op.kind) {
            case OpKind::SetColor: map[op.index & 15] = op.rgb; break;
            case OpKind::Blink: {
                std::erase_if(blinks, [&](const Blinking& b) { return b.from == op.index && b.to == op.to; });
                // The start delay counts from the ON of the newest running process,
                // so a run of BLINKs with delays makes a chaser.
                const std::uint64_t start = blinks.empty() ? 0 : blinks.back().start + op.delay;
                blinks.push_back({op.index, op.to, op.on, op.off, start});
                break;
            }
            case OpKind::BlinkStop:
                std::erase_if(blinks, [&](const Blinking& b) {
                    return (op.index == 255 || b.from == op.index) && (op.to == 255 || b.to == op.to);
                });
                break;
            default: break;
        }
    }
}

inline constexpr std::size_t kAllProcesses = SIZE_MAX;

// The colour map entry `e` shows at blink time `t`, the processes running for
// ever before it. A process turning ON copies what its blink-to entry shows
// at that moment, so chains ripple; processes due at the same tenth act
// newest first, and `before` (a process index) leaves out the changes at `t`
// of that process and older ones: they have not acted yet when it reads.
inline std::array<std::uint8_t, 3> blinkColour(const std::vector<Blinking>& blinks,
                                               const std::array<std::array<std::uint8_t, 3>, 16>& map, std::uint8_t e,
                                               std::int64_t t, std::size_t before, int depth) {
    std::int64_t latest = INT64_MIN;
    std::size_t by = kAllProcesses;
    bool on = false;
    for (std::size_t i = 0; i < blinks.size(); ++i) {
        const Blinking& b = blinks[i];
        const std::int64_t period = std::int64_t{b.on} + b.off;
        if ((b.from & 15) != e || period == 0) continue;
        const std::int64_t phase =
            ((t - static_cast<std::int64_t>(b.start % static_cast<std::uint64_t>(period))) % period + period) % period;
        bool isOn = phase < b.on;
        std::int64_t when = t - (isOn ? phase : phase - b.on);
        if (when == t && before != kAllProcesses && i <= before) {
            when -= isOn ? b.off : b.on;  // its change at t comes later: the one before
            isOn = !isOn;
        }
        // At the same moment the oldest acts last.
        if (when > latest || (when == latest && i < by)) {
            latest = when;
            by = i;
            on = isOn;
        }
    }
    if (by == kAllProcesses || !on) return map[e];
    if (depth >= 16) return map[blinks[by].to & 15];
    return blinkColour(blinks, map, blinks[by].to & 15, latest, by, depth + 1);
}

// The colours shown at blink time `blinkTenths` with that map and those
// processes: each blinking entry shows what its blink-to entry shows in the
// "on" part of its period; 6-bit VGA registers widened to 8 bits, the
// transparent address black.
inline Map shown(const std::array<std::array<std::uint8_t, 3>, 16>& map, const std::vector<Blinking>& blinks,
                 std::uint32_t blinkTenths) {
    auto on = map;
    for (std::uint8_t e = 0; e < 16; ++e) on[e] = blinkColour(blinks, map, e, blinkTenths, kAllProcesses, 0);
    Map out{};
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            out[k][c] = static_cast<std::uint8_t>(((on[k][c] & 63) << 2) | ((on[k][c] & 63) >> 4));
    return out;
}

// The colours shown after entries [0, end) at blink time `blinkTenths`.
inline Map colours(const Picture& picture, std::size_t end, std::uint32_t blinkTenths) {
    std::array<std::array<std::uint8_t, 3>, 16> map{};
    std::vector<Blinking> blinks;
    mapAt(picture, end, map, blinks);
    return shown(map, blinks, blinkTenths);
}

// One phase of a blink cycle: the colours from blink time `start` for `tenths`.
struct Phase {
    std::uint32_t start = 0, tenths = 0;
    Map map{};
};

// Every blink period of entries [0, end) together: their least common
// multiple, at most maxCycleTenths; 0 when nothing blinks.
inline std::uint64_t blinkPeriod(const Picture& picture, std::size_t end, std::uint32_t maxCycleTenths) {
    std::uint64_t period = 0;
    for (std::size_t k = 0; k < end && k < picture.ops.size(); ++k) {
        const Op& op = picture.ops[k];
        if (op.kind != OpKind::Blink) continue;
        const std::uint64_t p = static_cast<std::uint64_t>(op.on) + op.off;
        if (p == 0) continue;
        period = period == 0 ? p : std::min<std::uint64_t>(std::lcm(period, p), maxCycleTenths);
    }
    return std::min<std::uint64_t>(period, maxCycleTenths);
}

// The cycle the colours blink through after entries [0, end): every blink
// period together (their least common multiple, at most maxCycleTenths),
// sampled each tenth of a second from blink time 0 and joined into runs of
// one map. Empty when no colour changes.
inline std::vector<Phase> blinkCycle(const Picture& picture, std::size_t end, std::uint32_t maxCycleTenths) {
    const std::uint64_t period = blinkPeriod(picture, end, maxCycleTenths);
    std::array<std::array<std::uint8_t, 3>, 16> map{};
    std::vector<Blinking> blinks;
    mapAt(picture, end, map, blinks);
    std::vector<Phase> phases;
    for (std::uint32_t tenth = 0; period > 1 && tenth < period; ++tenth) {
        const Map m = shown(map, blinks, tenth);
        if (!phases.empty() && phases.back().map == m) {
            ++phases.back().tenths;
        } else {
            phases.push_back({tenth, 1, m});
        }
    }
    if (phases.size() < 2) phases.clear();
    return phases;
}

}  // namespace napterm::moment
