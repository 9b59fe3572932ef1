// What a moment of the picture shows: which display-list entries are drawn
// and the colours of the map at a blink time. One rule for the raster, the
// vector output and the timeline, so a timeline frame drawn either way is
// the same picture.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "arc_through.h"
#include "napterm/napterm.h"

namespace napterm::moment {

using Map = DisplayMap;

// The entries drawn: the first `drawn` of them, cut earlier at the first
// pause of settleTenths (WAITs in a row add up) after settleAfterByte input
// bytes when settleTenths is not 0.
inline std::size_t entriesDrawn(const Picture& picture, const Moment& at) {
    const std::size_t end = std::min(at.drawn, picture.ops.size());
    if (at.settleTenths == 0) return end;
    std::uint64_t pause = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (picture.ops[k].kind != OpKind::Wait) {
            pause = 0;
            continue;
        }
        if (picture.ops[k].offset < at.settleAfterByte) continue;
        pause += picture.ops[k].tenths;
        if (pause >= at.settleTenths) return k;
    }
    return end;
}

// The vertices of the polyline arriving that show after the first `end`
// entries: none once settling has cut the moment short of `drawn`.
inline std::uint32_t partShown(const Moment& at, std::size_t end) { return end == at.drawn ? at.partPoints : 0; }

struct Blinking {
    std::uint8_t from, to, on, off;
    std::uint64_t start = 0;  // blink time of its first ON
};

// The 6-bit map as entries [0, end) leave it, and the blink processes then running.
inline void mapAt(const Picture& picture, std::size_t end, ColourMap& map, std::vector<Blinking>& blinks) {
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
inline Rgb6 blinkColour(const std::vector<Blinking>& blinks, const ColourMap& map, std::uint8_t e, std::int64_t t,
                        std::size_t before, int depth) {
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
inline Map shown(const ColourMap& map, const std::vector<Blinking>& blinks, std::uint32_t blinkTenths) {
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
    ColourMap map{};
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
    ColourMap map{};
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

// ---- The line ---------------------------------------------------------------

// Moments are kept below 10^15 us (31 years), so that no sum of pauses overflows.
inline constexpr std::uint64_t kMaxMicros = 1'000'000'000'000'000u;
inline std::uint64_t pauseEnd(std::uint64_t from, std::uint32_t tenths) {
    return std::min(kMaxMicros, from + std::uint64_t{tenths} * 100'000u);
}

// Microseconds until `bytes` whole bytes have come down the line, ten bits each.
inline std::uint64_t lineMicros(std::uint64_t bytes, std::uint32_t baud) {
    return bytes * 10'000'000u / std::max<std::uint32_t>(baud, 1);
}

// Entries a terminal draws piece by piece as their bytes come: a polyline,
// a segment for each vertex. Filled shapes, arcs, colours wait for the whole.
inline bool drawnAsItComes(const Op& op) { return op.kind == OpKind::Line && op.count > 2; }

// The moment a polyline's vertex `j` (0-based) is complete: its operands
// are evenly sized, so the vertices are spread evenly over its bytes.
inline std::uint64_t vertexBytes(const Op& op, std::uint32_t j) {
    const std::uint64_t span = op.arrived > op.begun ? op.arrived - op.begun : 0;
    return op.begun + span * (std::uint64_t{j} + 1) / std::max<std::uint32_t>(op.count, 1);
}

// ---- Painting time ------------------------------------------------------
// The period terminal fills at a finite speed. Measured on PP3 2.18A in
// DOSBox at 9600 bit/s with pages of 20 to 200 fills of one shape (each a
// new colour), from the first byte to the last fill drawn, less the line's
// share; 0.1 s in 100 fills, so about 1 ms a fill:
//   solid or hatched polygon 640 x 480: 31 ms; 320 x 480: 20; 478 x 480: 25
//   triangles 640 x 480: 42, 320 x 480: 28, 640 x 240: 22; parallelogram with
//   two edges slanted by 160 px over 480 rows: 39 (its upright twin 25)
//   filled circle 480 px across: 33 ms, 240 px: 17
//   mask textured polygon 640 x 480: 315 ms, 320 x 480: 165, 640 x 240: 160;
//   rectangle 640 x 480: 290, 320 x 480: 150; circle 480 px: 200
//   solid, hatched or highlighted rectangles, outlines, lines, text: as fast
//   as the line brings them (200 screen-sized rectangles in 1.9 s of 1.88)
// A polygon or arc fill costs a time per row, per pixel and, for each
// slanted edge, per pixel of the box it spans; a mask costs per pixel.
inline constexpr double kFillRowMicros = 18.75;       // 480 rows of 640 to 320 pixels: 31 - 20 ms
inline constexpr double kFillPixelMicros = 0.0716;    // 153600 pixels more: 11 ms
inline constexpr double kSlantBoxMicros = 0.08;       // a 640 x 480 edge: 42 - 20 ms
inline constexpr double kArcMicros = 10'000;          // a filled arc over the polygon rule: 33 - 22 ms
inline constexpr double kMaskPixelMicros = 1.0;       // 307200 pixels: 307 of the 315 ms
inline constexpr double kMaskRectPixelMicros = 0.94;  // 290 ms a screen

// The terminal's screen, in pixels per unit.
inline constexpr double kPaintScale = 640, kPaintRows = 480;

// The outline a fill covers, in pixels (y down from the top), as a polygon:
// a polygon's vertices, a rectangle's corners, an arc's or circle's points
// taken round it.
inline void fillOutline(const Picture& picture, const Op& op, std::vector<Vec>& out) {
    out.clear();
    const auto at = [&](std::uint32_t j) {
        const Vec v = picture.points[op.first + j];
        return Vec{v.x * kPaintScale, kPaintRows - v.y * kPaintScale};
    };
    if (op.first > picture.points.size() || op.count > picture.points.size() - op.first) return;
    if (op.kind == OpKind::Polygon || (op.kind == OpKind::Arc && op.count > 3)) {
        for (std::uint32_t j = 0; j < op.count; ++j) out.push_back(at(j));
    } else if (op.kind == OpKind::Rect && op.count >= 2) {
        const Vec c = at(0), s = picture.points[op.first + 1];
        const Vec d{s.x * kPaintScale, -s.y * kPaintScale};
        out = {c, {c.x + d.x, c.y}, {c.x + d.x, c.y + d.y}, {c.x, c.y + d.y}};
    } else if (op.kind == OpKind::Arc && (op.count == 2 || op.count == 3)) {
        const Vec a = picture.points[op.first], b = picture.points[op.first + 1];
        ArcThrough arc;
        if (op.count == 2) {  // a circle on the diameter a..b
            arc.centre = {(a.x + b.x) / 2, (a.y + b.y) / 2};
            arc.radius = steady::hypot(b.x - a.x, b.y - a.y) / 2;
            arc.sweep = 2 * M_PI;
        } else {
            arc = arcThrough(a, b, picture.points[op.first + 2]);
            if (arc.straight) return;
        }
        constexpr int kSteps = 32;
        for (int j = 0; j <= kSteps; ++j) {
            const double t = arc.start + arc.sweep * j / kSteps;
            out.push_back({(arc.centre.x + arc.radius * steady::cos(t)) * kPaintScale,
                           kPaintRows - (arc.centre.y + arc.radius * steady::sin(t)) * kPaintScale});
        }
    }
}

// The length of [from, to] within [0, size].
inline double onScreen(double from, double to, double size) {
    return std::max(0.0, std::min(to, size) - std::max(from, 0.0));
}

// How long the terminal takes to paint entry `op`, in microseconds: filled
// polygons, arcs and masked shapes (see above); everything else keeps up
// with the line.
// (`v` is scratch space, kept between calls.)
inline std::uint64_t paintMicros(const Picture& picture, const Op& op, std::vector<Vec>& v) {
    if (!op.filled) return 0;
    const bool mask = isMask(op.style.fill);
    const bool shape = op.kind == OpKind::Polygon || op.kind == OpKind::Arc;
    if (!shape && !(mask && op.kind == OpKind::Rect)) return 0;
    fillOutline(picture, op, v);
    if (v.size() < 3) return 0;
    double area = 0, top = v[0].y, bottom = v[0].y, left = v[0].x, right = v[0].x, slant = 0;
    for (std::size_t j = 0; j < v.size(); ++j) {
        const Vec a = v[j], b = v[(j + 1) % v.size()];
        area += a.x * b.y - b.x * a.y;
        top = std::min(top, a.y);
        bottom = std::max(bottom, a.y);
        left = std::min(left, a.x);
        right = std::max(right, a.x);
        // Only the polygon's own edges, the part of their box on the screen:
        // an arc's are the curve's.
        if (op.kind == OpKind::Polygon && std::fabs(b.x - a.x) >= 1 && std::fabs(b.y - a.y) >= 1)
            slant += onScreen(std::min(a.x, b.x), std::max(a.x, b.x), kPaintScale) *
                     onScreen(std::min(a.y, b.y), std::max(a.y, b.y), kPaintRows);
    }
    // What lies off the screen is not painted: the share of the box on it.
    const double w = right - left, h = bottom - top;
    const double onW = onScreen(left, right, kPaintScale), onH = onScreen(top, bottom, kPaintRows);
    if (!(onW > 0 && onH > 0)) return 0;  // also not a number
    // (A polygon crossing itself counts its pixels once.)
    const double pixels = std::min(std::fabs(area) / 2 * (onW / w) * (onH / h), onW * onH);
    double micros = 0;
    if (shape) micros += onH * kFillRowMicros + (mask ? 0 : pixels * kFillPixelMicros) + slant * kSlantBoxMicros;
    if (op.kind == OpKind::Arc) micros += kArcMicros;
    if (mask) micros += pixels * (op.kind == OpKind::Rect ? kMaskRectPixelMicros : kMaskPixelMicros);
    if (!(micros > 0)) return 0;  // also not a number
    return static_cast<std::uint64_t>(std::min(micros, 1e9));
}
inline std::uint64_t paintMicros(const Picture& picture, const Op& op) {
    std::vector<Vec> v;
    return paintMicros(picture, op, v);
}

// When each entry appears (see napterm::arrivals). The terminal takes the
// entries in turn, each once its bytes have come and the one before is
// painted, and shows it painted (see paintMicros). A WAIT holds what
// follows for its length from the moment the terminal reaches it (WAITs in
// a row add up). The bytes that come while it paints or pauses fill its
// receive queue, and once `queue` of them wait it holds the line (XOFF)
// until that entry is done: the rest of the stream comes that much later.
inline std::vector<Arrival> arrivals(const Picture& picture, std::uint32_t baud, std::uint32_t queue) {
    std::vector<Arrival> out(picture.ops.size());
    std::uint64_t held = 0;  // nothing is drawn before this moment
    // The line's delay: bytes past `from` come `delay` later than the rate alone gives.
    struct Hold {
        std::uint64_t from, delay;
    };
    std::vector<Hold> holds;
    std::size_t applied = 0;
    std::uint64_t delay = 0;
    std::vector<Vec> outline;
    auto comes = [&](std::uint64_t bytes) {
        for (; applied < holds.size() && holds[applied].from < bytes; ++applied)
            delay = std::max(delay, holds[applied].delay);
        return std::min(kMaxMicros, delay + lineMicros(bytes, baud));
    };
    for (std::size_t k = 0; k < picture.ops.size(); ++k) {
        const Op& op = picture.ops[k];
        Arrival& a = out[k];
        const std::uint64_t starts = drawnAsItComes(op) ? std::max(held, comes(vertexBytes(op, 1))) : 0;
        // Entries are drawn in their order, whatever bytes they came from.
        a.shown = std::min(kMaxMicros, std::max(held, comes(op.arrived)) + paintMicros(picture, op, outline));
        a.starts = drawnAsItComes(op) ? std::min(starts, a.shown) : a.shown;
        held = op.kind == OpKind::Wait ? pauseEnd(a.shown, op.tenths) : a.shown;
        // While the terminal paints the entry or pauses, the queue is full
        // once `queue` bytes past it have come; the next one comes a byte's
        // time after it is done.
        const std::uint64_t full = std::uint64_t{op.arrived} + queue;
        const std::uint64_t fullAt = std::max(delay, holds.empty() ? 0 : holds.back().delay) + lineMicros(full, baud);
        if (fullAt < held) holds.push_back({full, held - lineMicros(full, baud)});
    }
    return out;
}

// The end of the transfer: the last entry drawn and the last pause over.
inline std::uint64_t lineEnd(const Picture& picture, const std::vector<Arrival>& when) {
    std::uint64_t end = when.empty() ? 0 : when.back().shown;
    for (std::size_t k = picture.ops.size(); k-- > 0 && picture.ops[k].kind == OpKind::Wait;)
        end = std::max(end, pauseEnd(when[k].shown, picture.ops[k].tenths));
    return end;
}

// A blink tenth of the period terminal is two ticks of the PC's timer
// (65536 / 1193182 s each): 0.10985 s. Five moments of a page blinking while
// it arrived showed the phases this clock gives, four to the tenth, where a
// clock of 0.1 s was a phase ahead within 8 s.
inline constexpr std::uint64_t kBlinkTenthMicros = 109'851;

// What shows `micros` after the first byte: the entries drawn, the vertices
// of a polyline arriving, and the blink time.
inline Moment lineMoment(const Picture& picture, const std::vector<Arrival>& when, std::uint64_t micros) {
    Moment m;
    // Entries appear in order: the first one not shown yet ends the moment.
    const auto first =
        std::partition_point(when.begin(), when.end(), [&](const Arrival& a) { return a.shown <= micros; });
    m.drawn = static_cast<std::size_t>(first - when.begin());
    if (m.drawn < picture.ops.size() && drawnAsItComes(picture.ops[m.drawn]) && when[m.drawn].starts <= micros) {
        const Op& op = picture.ops[m.drawn];
        // Vertex 1 comes at `starts`, the last at `shown`, the others evenly between.
        const std::uint64_t from = when[m.drawn].starts, span = when[m.drawn].shown - from;
        const std::uint64_t gaps = op.count - 2;
        const std::uint64_t done = span == 0 ? gaps : (micros - from) * gaps / span;
        const std::uint64_t n = 2 + std::min(done, gaps);
        if (n < op.count) m.partPoints = static_cast<std::uint32_t>(n);
    }
    // The terminal blinks from the moment a BLINK arrives, through the rest
    // of the transfer and its pauses: blink time counts from the first
    // process started since all were last stopped, in the terminal's tenths
    // (see kBlinkTenthMicros).
    std::uint64_t since = UINT64_MAX;
    for (std::size_t k = 0; k < m.drawn; ++k) {
        const Op& op = picture.ops[k];
        if (op.kind == OpKind::Blink && since == UINT64_MAX) since = when[k].shown;
        if (op.kind == OpKind::BlinkStop && op.index == 255 && op.to == 255) since = UINT64_MAX;
    }
    if (since != UINT64_MAX && micros > since)
        m.blinkTenths =
            static_cast<std::uint32_t>(std::min<std::uint64_t>((micros - since) / kBlinkTenthMicros, UINT32_MAX));
    return m;
}

// The entry `drawn` cut to its first `partPoints` vertices: the piece of a
// polyline on the screen while the rest of it is still coming.
inline bool partEntry(const Picture& picture, std::size_t drawn, std::uint32_t partPoints, Op& out) {
    if (partPoints < 2 || drawn >= picture.ops.size()) return false;
    out = picture.ops[drawn];
    if (!drawnAsItComes(out) || partPoints >= out.count) return false;
    out.count = partPoints;
    return true;
}

}  // namespace napterm::moment
