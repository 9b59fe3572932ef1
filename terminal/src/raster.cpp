// The terminal raster: paints a display list as the period terminal did on its
// 640 x 480 sixteen-colour screen. The frame holds map addresses; colours are
// resolved at the end through the map (6-bit VGA registers), so redefining an
// entry recolours what was drawn with it and blink is palette animation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "arc_stepper.h"
#include "arc_through.h"
#include "char_cell.h"
#include "circle_pixels.h"
#include "entry_dispatch.h"
#include "entry_shapes.h"
#include "font.h"
#include "glyph_pen.h"
#include "line_steps.h"
#include "moment.h"
#include "napterm/napterm.h"
#include "pel_pattern.h"
#include "pixel_math.h"
#include "raster.h"

namespace napterm {
namespace {

// Turns a picture's display list into a frame of palette addresses, and a frame into RGB. Painter
// carries out the entries one at a time on a Surface: shapes become pixel paths, which are then
// filled as row spans or stroked with pel stamps, and characters are built as a mask first. Masks
// for textures and DRCS characters come from a nested Painter running the definition's own entries
// on a small Surface. A single work counter, shared by reference with those nested painters, stops
// painting once the budget is passed. paint() does the list in one go, while ProgressivePaint
// keeps its surface, counter and painter between calls so that entries go on in order. Colour
// comes in only in render(), through the frame's map.
constexpr double kVisible = 25.0 / 32;

using raster::Surface;

// A definition reduced to on and off pixels. Its rows run the opposite way from Surface::px, so
// pixel (x, y) is simply on[y * w + x].
struct Mask {
    int w = 0, h = 0;
    std::vector<std::uint8_t> on;  // rows from the bottom up
};

class Painter {
public:
    // `work` counts pixel writes against `budget`, shared with the painters of
    // definition buffers.
    Painter(const Picture& pic, Surface& s, std::uint64_t& work, std::uint64_t budget, int depth = 0)
        : pic_(pic), s_(s), work_(work), budget_(budget), depth_(depth) {}

    void run(const std::vector<Op>& ops, std::size_t end) { run(ops, 0, end); }
    void run(const std::vector<Op>& ops, std::size_t begin, std::size_t end) {
        // The budget is tested before each entry, and the entries test it again inside, so the one
        // that crosses it may be left half painted. Nothing resets the counter, so later runs on
        // the same counter paint nothing.
        for (std::size_t k = begin; k < end && work_ <= budget_; ++k) paintOp(ops[k]);
    }
    // Spending exactly the budget still counts as complete; only going past it is exhaustion.
    bool exhausted() const { return work_ > budget_; }

private:
    int X(double x) const { return px::pixelX(x * s_.sx, depth_ > 0); }
    int Y(double y) const { return px::pixelY(y * s_.sy, depth_ > 0); }

    // Clips but does not charge the budget; character() pays for the whole field before it calls
    // this.
    void put(int x, int y, std::uint8_t c) {
        if (x < 0 || y < 0 || x >= s_.w || y >= s_.h) return;
        s_.row(y)[x] = c;
    }

    // ----------------------------------------------------------- patterns
    // What a fill paints at a pixel: 1 = colour, 0 = gap (background in mode 2,
    // untouched otherwise).
    struct Pattern {
        int kind = 0;  // 0 solid, 1 vertical, 2 horizontal, 3 cross, 4 mask
        int sw = 1, sh = 1;
        const Mask* mask = nullptr;
        // Stripes alternate by whole widths: with sw = 2, columns 0 and 1 are colour, 2 and 3 gap.
        // In a cross a gap is left only where both directions are in a gap. The coordinates are
        // surface ones, so neighbouring shapes share one continuous pattern.
        bool at(int x, int y) const {
            switch (kind) {
                case 1: return ((x / sw) & 1) == 0;
                case 2: return ((y / sh) & 1) == 0;
                case 3: return ((x / sw) & 1) == 0 || ((y / sh) & 1) == 0;
                case 4: {
                    if (!mask || mask->w <= 0 || mask->h <= 0) return false;
                    // The remainder of a negative number is negative in C++, so it is shifted and
                    // reduced again: -1 with a width of 5 becomes column 4.
                    const int mx = ((x % mask->w) + mask->w) % mask->w;
                    const int my = ((y % mask->h) + mask->h) % mask->h;
                    return mask->on[static_cast<std::size_t>(my) * static_cast<std::size_t>(mask->w) +
                                    static_cast<std::size_t>(mx)] != 0;
                }
                default: return true;
            }
        }
    };

    Pattern pattern(const Style& st) {
        const px::Fill f = px::fillOf(st, s_.sx, s_.sy);
        const Mask* mask = f.kind == 4 && f.tile.fits ? definitionMask(st.mask, f.tile.w, f.tile.h) : nullptr;
        return {f.kind, f.sw, f.sh, mask};
    }

    void plot(int x, int y, const Style& st, const Pattern& pat) {
        if (x < 0 || y < 0 || x >= s_.w || y >= s_.h) return;
        if (pat.at(x, y)) {
            s_.row(y)[x] = st.color;
        } else if (st.mode == ColourMode::MapWithBackground) {
            s_.row(y)[x] = st.background;
        }
    }

    // -------------------------------------------------------------- pels
    using Pel = px::Pel;
    Pel pel(const Style& st) const { return px::pelOf(st, s_.sx, s_.sy); }

    // Charges n pixels plus one, so work that paints nothing still uses up the budget and long
    // loops come to an end. The charge stands even when the answer is false, which is how
    // exhausted() learns of it.
    bool spend(long n) {
        work_ += static_cast<std::uint64_t>(std::max(0L, n)) + 1;
        return work_ <= budget_;
    }

    void stamp(int x, int y, const Pel& p, const Style& st, const Pattern& pat) {
        const int x0 = px::stampX0(x, p);
        const int y0 = px::stampY0(y, p);
        const int xa = std::max(x0, 0), xb = std::min(x0 + p.w, s_.w);
        const int ya = std::max(y0, 0), yb = std::min(y0 + p.h, s_.h);
        if (xa >= xb || ya >= yb || !spend(static_cast<long>(xb - xa) * (yb - ya))) return;
        if (pat.kind == 0) {
            for (int yy = ya; yy < yb; ++yy) {
                std::uint8_t* r = s_.row(yy);
                for (int xx = xa; xx < xb; ++xx) r[xx] = st.color;
            }
            return;
        }
        for (int yy = ya; yy < yb; ++yy) span(yy, xa, xb - 1, st, pat);
    }

    // n (1 to 16) pixels of one colour from r on: a pair of overlapping
    // stores, not a call to memset, for a small pel's row.
    static void shortRun(std::uint8_t* r, int n, std::uint8_t colour) {
        const std::uint64_t eight = 0x0101010101010101ull * colour;
        if (n >= 8) {
            std::memcpy(r, &eight, 8);
            std::memcpy(r + n - 8, &eight, 8);
        } else if (n >= 4) {
            const auto four = static_cast<std::uint32_t>(eight);
            std::memcpy(r, &four, 4);
            std::memcpy(r + n - 4, &four, 4);
        } else if (n >= 2) {
            const auto two = static_cast<std::uint16_t>(eight);
            std::memcpy(r, &two, 2);
            std::memcpy(r + n - 2, &two, 2);
        } else {
            r[0] = colour;
        }
    }

    // stamp() of a pel of at most 16 pixels in one colour, its cost known to
    // be within the budget.
    void solidStamp(int x, int y, const Pel& p, std::uint8_t colour) {
        const int x0 = px::stampX0(x, p);
        const int y0 = px::stampY0(y, p);
        const int xa = std::max(x0, 0), xb = std::min(x0 + p.w, s_.w);
        const int ya = std::max(y0, 0), yb = std::min(y0 + p.h, s_.h);
        if (xa >= xb || ya >= yb) return;
        work_ += static_cast<std::uint64_t>(xb - xa) * static_cast<std::uint64_t>(yb - ya) + 1;
        for (int yy = ya; yy < yb; ++yy) shortRun(s_.row(yy) + xa, xb - xa, colour);
    }

    // A segment in pixels, the pel stamped at each step. `texture` applies the
    // line texture (dots and dashes measured in pels along the major axis);
    // `outline`: an edge of a closed outline (line_steps.h: where it is stepped from).
    void segment(int x0, int y0, int x1, int y1, const Pel& p, const Style& st, const Pattern& pat, LineTexture texture,
                 bool outline) {
        // A zero pel has no length to measure dots and dashes by: solid.
        if (st.pel.x == 0 && st.pel.y == 0) texture = LineTexture::Solid;
        if (texture == LineTexture::Solid && (x0 == x1 || y0 == y1)) {
            // A straight run of stamps is their bounding rectangle.
            const int lx = std::min(x0, x1), hx = std::max(x0, x1), ly = std::min(y0, y1), hy = std::max(y0, y1);
            const int ox = px::stampX0(0, p), oy = px::stampY0(0, p);
            fillRect(lx + ox, ly + oy, hx + ox + p.w - 1, hy + oy + p.h - 1, st, pat);
            return;
        }
        // Stepped from the end where the terminal's ties fall so (line_steps.h);
        // only the steps whose stamp can touch the surface are made.
        const bool fwd = px::stepsFromStart(x0, y0, x1, y1, outline);
        const px::LineSteps steps = fwd ? px::LineSteps(x0, y0, x1, y1) : px::LineSteps(x1, y1, x0, y0);
        long lo = 0, hi = 0;
        steps.within(-p.w, -p.h, s_.w - 1 + p.w, s_.h - 1 + p.h, lo, hi);
        if (lo > hi || !spend(static_cast<long>(px::kStepWork) * (hi - lo + 1))) return;
        const auto stamps = static_cast<std::uint64_t>(hi - lo + 1);
        if (texture == LineTexture::Solid && pat.kind == 0 && p.w * p.h <= 16 &&
            budget_ - work_ >= stamps * static_cast<std::uint64_t>(p.w * p.h + 1)) {
            // A small pel in one colour with the budget for every stamp: each
            // written where it falls, in any order the same pixels and cost.
            const int ox = px::stampX0(0, p), oy = px::stampY0(0, p);
            if (std::min(x0, x1) + ox >= 0 && std::max(x0, x1) + ox + p.w <= s_.w && std::min(y0, y1) + oy >= 0 &&
                std::max(y0, y1) + oy + p.h <= s_.h) {
                // Every stamp whole on the surface: no clipping, the cost at once.
                work_ += stamps * static_cast<std::uint64_t>(p.w * p.h + 1);
                const auto width = static_cast<std::ptrdiff_t>(s_.w);
                steps.forEach(lo, hi, [&](int x, int y) {
                    std::uint8_t* r = s_.row(y + oy) + (x + ox);
                    for (int j = 0; j < p.h; ++j, r -= width) shortRun(r, p.w, st.color);
                });
                return;
            }
            steps.forEach(lo, hi, [&](int x, int y) { solidStamp(x, y, p, st.color); });
            return;
        }
        steps.pixels(lo, hi, line_);
        if (fwd) {
            // Made from the start: in the order from the end, as below.
            std::reverse(line_.begin(), line_.end());
            const long l = steps.n - hi, h = steps.n - lo;
            lo = l;
            hi = h;
        }
        // The order the pattern is laid in: a textured segment from its lower
        // end (from its start when level), whichever way it was drawn.
        const bool fromStart = texture == LineTexture::Solid || y0 <= y1;
        if (fromStart) std::reverse(line_.begin(), line_.end());
        if (texture == LineTexture::Solid && (pat.kind != 0 || p.w * p.h > 1)) {
            solidStamps(p, st, pat);
            return;
        }
        const long n = steps.n, firstStep = fromStart ? n - hi : lo;
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        const int unit = px::dashUnit(dx, dy, p);
        Style gap = st;
        gap.color = st.background;
        // The texture starts afresh at each segment: a polyline of short
        // segments is a dot at every vertex and its pattern within each segment.
        // A textured line is a pel stamp every pel length along the major axis,
        // each on or off by the pattern (dots 1 on 1 off), and its last pixel.
        for (std::size_t j = 0; j < line_.size(); ++j) {
            const int x = line_[j].first, y = line_[j].second;
            const long phase = firstStep + static_cast<long>(j);
            const bool last = phase == n;
            bool on = true;
            if (texture != LineTexture::Solid && phase % unit != 0 && !last) continue;
            if (texture != LineTexture::Solid) on = last || px::dashOn(texture, phase / unit);
            if (on) {
                stamp(x, y, p, st, pat);
            } else if (st.mode == ColourMode::MapWithBackground) {
                stamp(x, y, p, gap, pat);
            }
        }
    }

    // The pel stamped at every pixel of line_, all in one style: each pixel
    // takes the same value however many stamps cover it, so the stamps are
    // painted as their union, one span a row (the pixels of a line step by
    // at most one each way, so a row's stamps overlap or touch). Each stamp
    // is spent as stamp() spends it, in order: once the budget is gone, the
    // stamps after it are left out as they would be.
    void solidStamps(const Pel& p, const Style& st, const Pattern& pat) {
        if (pat.kind == 0 && p.w * p.h <= 16) {
            // A small pel in one colour: each stamp written where it falls
            // costs less than merging them (a pixel written twice is the same).
            for (const auto& [x, y] : line_) stamp(x, y, p, st, pat);
            return;
        }
        if (p.w == 1 && p.h == 1) {
            // Each stamp is one pixel (below its point when the pel grows
            // down), and a row's pixels come one after another, side by
            // side: each row's run is a span as it ends.
            bool open = false;
            int row = 0, left = 0, right = 0;
            for (const auto& [lx, ly] : line_) {
                const int x = px::stampX0(lx, p), y = px::stampY0(ly, p);
                if (x < 0 || y < 0 || x >= s_.w || y >= s_.h || !spend(1)) continue;
                if (open && y == row) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    continue;
                }
                if (open) span(row, left, right, st, pat);
                open = true;
                row = y;
                left = right = x;
            }
            if (open) span(row, left, right, st, pat);
            return;
        }
        int lo = s_.h, hi = -1;
        for (const auto& [x, y] : line_) {
            const int y0 = px::stampY0(y, p);
            lo = std::min(lo, std::max(y0, 0));
            hi = std::max(hi, std::min(y0 + p.h, s_.h) - 1);
        }
        if (lo > hi) return;
        rowLeft_.assign(static_cast<std::size_t>(hi - lo + 1), s_.w);
        rowRight_.assign(static_cast<std::size_t>(hi - lo + 1), -1);
        for (const auto& [x, y] : line_) {
            const int x0 = px::stampX0(x, p);
            const int y0 = px::stampY0(y, p);
            const int xa = std::max(x0, 0), xb = std::min(x0 + p.w, s_.w);
            const int ya = std::max(y0, 0), yb = std::min(y0 + p.h, s_.h);
            if (xa >= xb || ya >= yb || !spend(static_cast<long>(xb - xa) * (yb - ya))) continue;
            for (int yy = ya; yy < yb; ++yy) {
                const auto r = static_cast<std::size_t>(yy - lo);
                rowLeft_[r] = std::min(rowLeft_[r], xa);
                rowRight_[r] = std::max(rowRight_[r], xb - 1);
            }
        }
        for (int yy = lo; yy <= hi; ++yy) {
            const auto r = static_cast<std::size_t>(yy - lo);
            if (rowLeft_[r] <= rowRight_[r]) span(yy, rowLeft_[r], rowRight_[r], st, pat);
        }
    }

    using PixPath = std::vector<std::pair<int, int>>;

    void strokePath(const PixPath& path, bool closed, const Style& st, const Pattern& pat, LineTexture texture) {
        if (path.empty()) return;
        const Pel p = pel(st);
        if (path.size() == 1) {
            stamp(path[0].first, path[0].second, p, st, pat);
            return;
        }
        for (std::size_t k = 0; k + 1 < path.size(); ++k)
            segment(path[k].first, path[k].second, path[k + 1].first, path[k + 1].second, p, st, pat, texture, closed);
        if (closed)
            segment(path.back().first, path.back().second, path[0].first, path[0].second, p, st, pat, texture, true);
    }

    // A ring's pixels (a circle or an arc on the screen) in a line texture,
    // laid by each point's step in the midpoint circle (circle_pixels.h): a
    // pel stamp at every pel side of steps, on or off by the pattern.
    void strokeRing(const PixPath& path, const std::vector<long>& steps, bool closed, const Style& st,
                    LineTexture texture) {
        if (texture == LineTexture::Solid || (st.pel.x == 0 && st.pel.y == 0) || path.size() < 2 ||
            steps.size() != path.size()) {
            strokePath(path, closed, st, Pattern{}, texture);
            return;
        }
        const Pel p = pel(st);
        Style gap = st;
        gap.color = st.background;
        for (std::size_t k = 0; k < path.size(); ++k) {
            const int on = px::ringDashOn(texture, steps[k], p, kOctantEnd);
            if (on > 0) {
                stamp(path[k].first, path[k].second, p, st, Pattern{});
            } else if (on == 0 && st.mode == ColourMode::MapWithBackground) {
                stamp(path[k].first, path[k].second, p, gap, Pattern{});
            }
        }
    }

    // Scanline fill of a closed pixel polygon (even-odd), sampled at pixel rows,
    // each span from its left edge's column to the one before its right edge's
    // (`px::edgeColumn`), half-open as the rows are at the top.
    void fillPath(const PixPath& path, const Style& st, const Pattern& pat) {
        if (path.size() < 3) return;
        int ymin = path[0].second, ymax = ymin;
        for (const auto& v : path) {
            ymin = std::min(ymin, v.second);
            ymax = std::max(ymax, v.second);
        }
        ymin = std::max(ymin, 0);
        ymax = std::min(ymax, s_.h - 1);
        if (ymin > ymax) return;
        if (n4AxisRect(path, st, pat, ymin, ymax)) return;
        // Crossings of every edge with the rows it spans (half-open at its top),
        // bucketed by row: the cost is the edges' heights, not rows x edges.
        const int rows = ymax - ymin + 1;
        rowCount_.assign(static_cast<std::size_t>(rows) + 1, 0);
        const std::size_t n = path.size();
        std::size_t total = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto& a = path[k];
            const auto& b = path[(k + 1) % n];
            if (a.second == b.second) continue;
            const int ya = std::max(std::min(a.second, b.second), ymin),
                      yb = std::min(std::max(a.second, b.second), ymax + 1);
            for (int y = ya; y < yb; ++y) ++rowCount_[static_cast<std::size_t>(y - ymin) + 1];
            if (ya < yb) total += static_cast<std::size_t>(yb - ya);
        }
        if (!spend(static_cast<long>(total))) return;
        for (int r = 0; r < rows; ++r)
            rowCount_[static_cast<std::size_t>(r) + 1] += rowCount_[static_cast<std::size_t>(r)];
        crossings_.resize(total);
        rowFill_.assign(rowCount_.begin(), rowCount_.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            const auto& a = path[k];
            const auto& b = path[(k + 1) % n];
            if (a.second == b.second) continue;
            const int ya = std::max(std::min(a.second, b.second), ymin),
                      yb = std::min(std::max(a.second, b.second), ymax + 1);
            for (int y = ya; y < yb; ++y)
                crossings_[rowFill_[static_cast<std::size_t>(y - ymin)]++] =
                    px::edgeColumn(a.first, a.second, b.first, b.second, y);
        }
        for (int r = 0; r < rows; ++r) {
            double* first = crossings_.data() + rowCount_[static_cast<std::size_t>(r)];
            double* last = crossings_.data() + rowCount_[static_cast<std::size_t>(r) + 1];
            if (last - first < 2) continue;
            if (last - first == 2) {
                if (first[0] > first[1]) std::swap(first[0], first[1]);
            } else {
                std::sort(first, last);
            }
            const int y = ymin + r;
            for (double* c = first; c + 1 < last; c += 2) {
                const int xa = std::max(0, static_cast<int>(c[0]));
                const int xb = std::min(s_.w - 1, static_cast<int>(c[1]) - 1);
                if (xa > xb) continue;
                if (!spend(xb - xa + 1)) return;
                span(y, xa, xb, st, pat);
            }
        }
    }

    // An axis-aligned rectangle (the common filled RECT) fills row by row with
    // the same spans the scanline rule gives: rows ymin..ymax-1, x from the left
    // edge to the column before the right.
    bool n4AxisRect(const PixPath& path, const Style& st, const Pattern& pat, int ymin, int ymax) {
        if (path.size() != 4) return false;
        const auto& a = path[0];
        const auto& b = path[1];
        const auto& c = path[2];
        const auto& d = path[3];
        const bool hv = a.second == b.second && b.first == c.first && c.second == d.second && d.first == a.first;
        const bool vh = a.first == b.first && b.second == c.second && c.first == d.first && d.second == a.second;
        if (!hv && !vh) return false;
        const int xa = std::max(0, std::min(a.first, c.first)), xb = std::min(s_.w - 1, std::max(a.first, c.first) - 1);
        const int top = std::max(a.second, c.second);
        if (xa > xb) return true;
        for (int y = ymin; y <= ymax && y < top; ++y) {
            if (!spend(xb - xa + 1)) return true;
            span(y, xa, xb, st, pat);
        }
        return true;
    }

    // Both corners are inclusive, and the area is charged after clipping in one sum.
    void fillRect(int xa, int ya, int xb, int yb, const Style& st, const Pattern& pat) {
        xa = std::max(xa, 0);
        ya = std::max(ya, 0);
        xb = std::min(xb, s_.w - 1);
        yb = std::min(yb, s_.h - 1);
        if (xa > xb || ya > yb || !spend(static_cast<long>(xb - xa + 1) * (yb - ya + 1))) return;
        for (int y = ya; y <= yb; ++y) span(y, xa, xb, st, pat);
    }

    // Pixels xa..xb of row y (inside the surface) with the fill pattern, as
    // plot() paints each: whole runs at a time, a pattern's gaps left alone or
    // in the background colour (mode 2).
    void span(int y, int xa, int xb, const Style& st, const Pattern& pat) {
        std::uint8_t* r = s_.row(y);
        const bool gaps = st.mode == ColourMode::MapWithBackground;
        switch (pat.kind) {
            case 0: std::fill(r + xa, r + xb + 1, st.color); return;
            case 2:
            case 3:
                // Horizontal bands: a row on the pattern is all colour; a cross's
                // other rows are its vertical bands.
                if (((y / pat.sh) & 1) == 0) {
                    std::fill(r + xa, r + xb + 1, st.color);
                    return;
                }
                if (pat.kind == 2) {
                    if (gaps) std::fill(r + xa, r + xb + 1, st.background);
                    return;
                }
                [[fallthrough]];
            case 1: {
                // Vertical bands pat.sw pixels wide, even ones in colour.
                const int period = 2 * pat.sw;
                if (pat.sw >= 16) {
                    int band = xa / pat.sw;
                    for (int x = xa; x <= xb; ++band) {
                        const int end = std::min(xb, (band + 1) * pat.sw - 1);
                        if ((band & 1) == 0) {
                            std::fill(r + x, r + end + 1, st.color);
                        } else if (gaps) {
                            std::fill(r + x, r + end + 1, st.background);
                        }
                        x = end + 1;
                    }
                    return;
                }
                const int n = xb - xa + 1, first = std::min(n, period);
                if (n <= kShortSpan) {
                    // A few pixels (a thin stroke's row): each tested as the phase steps.
                    for (int x = xa, at = xa % period; x <= xb; ++x, at = at + 1 == period ? 0 : at + 1) {
                        if (at < pat.sw) r[x] = st.color;
                        else if (gaps) r[x] = st.background;
                    }
                    return;
                }
                std::uint8_t* f = flagsFor(n);
                for (int i = 0, at = xa % period; i < first; ++i, at = at + 1 == period ? 0 : at + 1)
                    f[i] = at < pat.sw ? 1 : 0;
                repeatFlags(n, first);
                break;
            }
            case 4: {
                if (!pat.mask || pat.mask->w <= 0 || pat.mask->h <= 0) {
                    if (gaps) std::fill(r + xa, r + xb + 1, st.background);
                    return;
                }
                const Mask& m = *pat.mask;
                const int my = ((y % m.h) + m.h) % m.h;
                const std::uint8_t* mr = m.on.data() + static_cast<std::size_t>(my) * static_cast<std::size_t>(m.w);
                // The mask's row from column xa % m.w on (its values are 0 and 1).
                const int n = xb - xa + 1, first = std::min(n, m.w), mx = xa % m.w;
                if (n <= kShortSpan) {
                    for (int x = xa, at = mx; x <= xb; ++x, at = at + 1 == m.w ? 0 : at + 1) {
                        if (mr[at]) r[x] = st.color;
                        else if (gaps) r[x] = st.background;
                    }
                    return;
                }
                std::uint8_t* f = flagsFor(n);
                const int tail = std::min(first, m.w - mx);
                std::memcpy(f, mr + mx, static_cast<std::size_t>(tail));
                std::memcpy(f + tail, mr, static_cast<std::size_t>(first - tail));
                repeatFlags(n, first);
                break;
            }
            default:
                for (int x = xa; x <= xb; ++x) plot(x, y, st, pat);
                return;
        }
        // The span's pixels on the pattern (flags_, 0 or 1 each) take the
        // colour, the others the background or what they were: eight at a
        // time as a select of words (a flag times 0xFF is its byte's mask).
        std::uint8_t* d = r + xa;
        const std::uint8_t* on = flags_.data();
        const std::uint8_t colour = st.color, background = st.background;
        const int n = xb - xa + 1;
        constexpr std::uint64_t kBytes = 0x0101010101010101ull;
        const std::uint64_t colours = kBytes * colour, backgrounds = kBytes * background;
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t flags, under;
            std::memcpy(&flags, on + i, 8);
            std::memcpy(&under, d + i, 8);
            const std::uint64_t mask = flags * 0xFF;
            const std::uint64_t out = (colours & mask) | ((gaps ? backgrounds : under) & ~mask);
            std::memcpy(d + i, &out, 8);
        }
        for (; i < n; ++i) d[i] = on[i] ? colour : gaps ? background : d[i];
    }

    // A span's flags of a pattern that repeats along it: the caller lays its
    // first period (or the whole span when shorter), and repeatFlags copies
    // what is laid after itself, doubling each time.
    std::uint8_t* flagsFor(int n) {
        if (flags_.size() < static_cast<std::size_t>(n)) flags_.resize(static_cast<std::size_t>(n));
        return flags_.data();
    }
    // Spans up to this long are painted pixel by pixel: laying and selecting
    // flags costs more than it saves on them.
    static constexpr int kShortSpan = 16;
    void repeatFlags(int n, int period) {
        for (int have = period; have < n; have *= 2)
            std::memcpy(flags_.data() + have, flags_.data(), static_cast<std::size_t>(std::min(have, n - have)));
    }

    void filledShape(const PixPath& outline, const PixPath& highlightPath, bool highlightClosed, const Style& st,
                     bool band = true) {
        const Pattern pat = pattern(st);
        if (isMask(st.fill) && !pat.mask && st.mode != ColourMode::MapWithBackground)
            return;  // a null mask paints nothing
        fillPath(outline, st, pat);
        if (band) {
            strokePath(outline, true, st, pat, LineTexture::Solid);
        } else {
            Style thin = st;
            thin.pel = {};
            strokePath(outline, true, thin, pat, LineTexture::Solid);
        }
        if (st.highlight) {
            Style h = st;
            h.color = st.mode == ColourMode::MapWithBackground ? st.background : 0;
            strokePath(highlightPath, highlightClosed, h, Pattern{}, LineTexture::Solid);
        }
    }

    PixPath pixels(std::span<const Vec> pts) const {
        PixPath out;
        out.reserve(pts.size());
        for (const Vec& v : pts) {
            const std::pair<int, int> p{X(v.x), Y(v.y)};
            // Neighbouring points that land on one pixel are merged, so no segment has zero
            // length. A small rectangle may come out with fewer than four corners, and the callers
            // allow for that.
            if (out.empty() || out.back() != p) out.push_back(p);
        }
        return out;
    }

    // -------------------------------------------------------------- arcs
    // How far outside the surface a stamp of this style's pel may lie and
    // still touch it, with room to spare for the fill's outline (below).
    int margin(const Style& st) const {
        const Pel p = pel(st);
        return std::max(p.w, p.h) + 16;
    }

    // The pixels of an ellipse of radii (rx, ry) about (cx, cy), in order round
    // it, from angle a0 through `sweep` radians (counter-clockwise if > 0).
    // Every step is charged. Beyond `margin` pixels outside the surface the
    // points are moved onto that box (the ends stay as they are): no stamp
    // there touches the surface, and the fill inside it is the same, so the
    // steps that stay on one side of the box are passed over, not made.
    void arcPixels(double cx, double cy, double rx, double ry, double a0, double sweep, int margin, PixPath& out) {
        const double r = std::max(rx, ry);
        const int steps = arcSteps(rx, ry, sweep);
        const double stepLength = std::fabs(sweep) * r / steps;  // the most a point moves in a step
        const double bx0 = -margin, by0 = -margin, bx1 = s_.w - 1 + margin, by1 = s_.h - 1 + margin;
        // How far v may move without leaving the side of [lo, hi] it is on.
        auto stay = [](double v, double lo, double hi) {
            return v < lo ? lo - v : v > hi ? v - hi : std::min(v - lo, hi - v);
        };
        ArcStepper stepper(a0, sweep, steps, std::max(std::fabs(rx), std::fabs(ry)));
        for (int k = 0; k <= steps;) {
            if (!spend(px::kStepWork)) return;
            std::pair<int, int> p = stepper.point(k, cx, cy, rx, ry);
            const double x = p.first, y = p.second;
            int next = k + 1;
            if (k > 0 && k < steps && (x < bx0 || x > bx1 || y < by0 || y > by1)) {
                p = {static_cast<int>(std::clamp(x, bx0, bx1)), static_cast<int>(std::clamp(y, by0, by1))};
                // The points within this many steps stay in the same region round
                // the box (rounding moves each by half a pixel): on one edge of it
                // when moved, or at one corner.
                const double room = std::min(stay(x, bx0, bx1), stay(y, by0, by1)) - 2;
                if (room > 2 * stepLength)
                    next = static_cast<int>(std::min<double>(steps, k + std::floor(room / stepLength)));
            }
            if (out.empty() || out.back() != p) out.push_back(p);
            k = next;
        }
    }

    void arc(const Op& op) {
        const Vec* v = pic_.points.data() + op.first;
        const Pattern solid;
        // An end point back on the start is a full circle too.
        const bool closed = op.count == 3 && std::fabs(v[2].x - v[0].x) < 1e-12 && std::fabs(v[2].y - v[0].y) < 1e-12;
        const long rows = op.count == 2 && depth_ == 0 ? circleRows(v[0], v[1], s_.sy) : 0;
        if (op.count == 2 && depth_ == 0 && rows <= kMaxRingRows) {
            // Circle on the diameter start..intermediate (circle_pixels.h), its
            // centre rounded as any point; filled, it keeps the pel band. Its
            // points are charged as an arc's steps are (eight octants of them).
            if (!spend(static_cast<long>(px::kStepWork) * 8 * (rows + 1))) return;
            PixPath ring;
            std::vector<long> steps;
            circleRing(X((v[0].x + v[1].x) / 2), Y((v[0].y + v[1].y) / 2), static_cast<double>(rows), s_.sx / s_.sy,
                       ring, &steps);
            if (op.filled) {
                filledShape(ring, ring, true, op.style, true);
            } else {
                strokeRing(ring, steps, true, op.style, op.style.line);
            }
            return;
        }
        if (op.count == 2 || closed) {
            // Circle on the diameter start..intermediate in a DRCS or texture
            // buffer, or closed by an end point: centre rounded, radii truncated.
            const SteppedCircle c = steppedCircle(v[0], v[1], op.filled, closed, s_.sx, s_.sy, depth_ > 0);
            PixPath ring;
            arcPixels(c.cx, c.cy, c.rx, c.ry, 0, 2 * M_PI, margin(op.style), ring);
            if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
            if (op.filled) {
                // A filled circle given by its diameter is the ellipse itself (no pel
                // band); one closed by an explicit end point keeps the band of arcs.
                filledShape(ring, ring, true, op.style, closed);
            } else {
                strokePath(ring, true, op.style, solid, op.style.line);
            }
            return;
        }
        if (op.count > 3) {
            // A spline: straight segments through the points.
            const PixPath path = pixels({v, op.count});
            if (op.filled) {
                filledShape(path, path, false, op.style);
            } else {
                strokePath(path, false, op.style, solid, op.style.line);
            }
            return;
        }
        const Vec a = v[0], c = v[2];
        const ArcThrough through = arcThrough(a, v[1], c);
        if (drawnAsChord(through, s_.sx, s_.sy)) {
            const Vec line[] = {a, c};
            const PixPath path = pixels(line);
            if (op.filled) {
                filledShape(path, path, false, op.style);
            } else {
                strokePath(path, false, op.style, solid, op.style.line);
            }
            return;
        }
        PixPath path;
        if (depth_ == 0) {
            // On the screen: a stretch of the circle's ring (arc_through.h).
            const ArcRing ring = arcRing(through, a, c, s_.sx, s_.sy);
            if (ring.rows <= static_cast<double>(kMaxRingRows)) {
                if (!spend(static_cast<long>(px::kStepWork) * 8 * (static_cast<long>(ring.rows) + 1))) return;
                std::vector<long> steps;
                arcRingPixels(through, ring, s_.sx / s_.sy, op.filled, path, &steps);
                if (op.filled) {
                    filledShape(path, path, false, op.style);
                } else {
                    strokeRing(path, steps, false, op.style, op.style.line);
                }
                return;
            }
        }
        // The centre rounded to a pixel, as for circles.
        const double r = through.radius;
        arcPixels(X(through.centre.x), Y(through.centre.y), r * s_.sx, r * s_.sy, through.start, through.sweep,
                  margin(op.style), path);
        // An outline steps one pixel at a time, as the terminal's (60 crafted
        // arcs, pels 0 and 1/256: pixel counts within a few of the terminal's,
        // where the unthinned path had 7 to 25 % more); a filled arc keeps the
        // path it agreed with.
        if (depth_ == 0 && !op.filled) thinSteps(path);
        if (op.filled) {
            filledShape(path, path, false, op.style);
        } else {
            strokePath(path, false, op.style, solid, op.style.line);
        }
    }

    // A polygon or rectangle: filled, or its outline in the line texture.
    void closedShape(const PixPath& path, const Op& op) {
        if (!op.filled) {
            strokePath(path, true, op.style, Pattern{}, op.style.line);
        } else if (path.size() < 3) {
            // One or two vertices: the pel-swept outline.
            strokePath(path, true, op.style, pattern(op.style), LineTexture::Solid);
        } else {
            filledShape(path, path, true, op.style);
        }
    }

    // ----------------------------------------------------------- entries
    void clear(const Op& op) {
        if (!spend(static_cast<long>(s_.px.size()))) return;
        std::fill(s_.px.begin(), s_.px.end(), op.style.color);
    }

    void point(const Op& op) {
        const Vec v = pic_.points[op.first];
        stamp(X(v.x), Y(v.y), pel(op.style), op.style, Pattern{});
    }

    void line(const Op& op) {
        strokePath(pixels({pic_.points.data() + op.first, op.count}), false, op.style, Pattern{}, op.style.line);
    }

    void polygon(const Op& op) { closedShape(pixels({pic_.points.data() + op.first, op.count}), op); }

    void rectangle(const Op& op) {
        const auto corners = px::rectCorners(pic_.points[op.first], pic_.points[op.first + 1]);
        closedShape(pixels(corners), op);
    }

    // drawEntry chooses which of the above draws an entry.
    friend void drawEntry<>(Painter& d, const Op& op);
    void paintOp(const Op& op) { drawEntry(*this, op); }

    void raster(const Op& op) {
        for (std::uint32_t k = 0; k < op.count; ++k) {
            const auto [x0, y0, x1, y1] = px::runCell(op, k, s_.sx, s_.sy, depth_ > 0);
            const std::uint8_t c = pic_.cells[op.first + k];
            // Charged what it writes: a cell far larger than the surface costs
            // no more than the surface.
            const int xa0 = std::max(0, x0), xa1 = std::min(x1, s_.w), ya0 = std::max(0, y0), ya1 = std::min(y1, s_.h);
            if (!spend(xa0 < xa1 && ya0 < ya1 ? static_cast<long>(xa1 - xa0) * (ya1 - ya0) : 0)) return;
            for (int yy = ya0; yy < ya1; ++yy) {
                std::uint8_t* r = s_.row(yy);
                for (int xx = xa0; xx < xa1; ++xx) r[xx] = c;
            }
        }
    }

    void scroll(const Op& op) {
        const Vec d = pic_.points[op.first];
        const int x0 = std::max(0, X(op.origin.x)), x1 = std::min(s_.w, X(op.origin.x + op.field.x));
        const int y0 = std::max(0, Y(op.origin.y)), y1 = std::min(s_.h, Y(op.origin.y + op.field.y));
        const int dx = X(d.x), dy = Y(d.y);
        if (x0 >= x1 || y0 >= y1 || !spend(2L * static_cast<long>(s_.px.size()))) return;
        const std::uint8_t fillc = op.style.mode == ColourMode::MapWithBackground ? op.style.background : 0;
        // Row y of the field takes row y - dy as it stood before, shifted by dx
        // within the field, and fillc where that falls outside it. Rows move in
        // place, taken in the order that reads each source before it is
        // overwritten; a row's own shift is one overlapping move.
        const long shift = std::clamp<long>(dx, -(x1 - x0), x1 - x0);
        const int ca = x0 + static_cast<int>(std::max(0L, shift)), cb = x1 + static_cast<int>(std::min(0L, shift));
        const bool up = dy > 0;
        for (int k = 0; k < y1 - y0; ++k) {
            const int y = up ? y1 - 1 - k : y0 + k;
            std::uint8_t* r = s_.row(y);
            const long sy = static_cast<long>(y) - dy;
            if (sy < y0 || sy >= y1 || ca >= cb) {
                std::fill(r + x0, r + x1, fillc);
                continue;
            }
            const std::uint8_t* src = s_.row(static_cast<int>(sy));
            std::memmove(r + ca, src + (ca - shift), static_cast<std::size_t>(cb - ca));
            std::fill(r + x0, r + ca, fillc);
            std::fill(r + cb, r + x1, fillc);
        }
    }

    // ---------------------------------------------------------- definitions
    const Mask* definitionMask(std::int32_t index, int w, int h) {
        if (!px::definitionDrawn(pic_, index, w, h, depth_)) return nullptr;
        const auto key = std::make_tuple(index, w, h);
        if (const auto it = cache_.find(key); it != cache_.end()) return &it->second;
        Surface buf = px::definitionBuffer<Surface>(pic_, index, w, h);
        // Charged before the buffer is made: the budget bounds its memory too.
        if (!spend(static_cast<long>(w) * h)) return nullptr;
        buf.px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        Painter inner(pic_, buf, work_, budget_, depth_ + 1);
        const auto& ops = pic_.definitions[static_cast<std::size_t>(index)].ops;
        inner.run(ops, ops.size());
        Mask m;
        m.w = w;
        m.h = h;
        m.on.resize(buf.px.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m.on[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                    buf.row(y)[x] != 0 ? 1 : 0;
        return &cache_.emplace(key, std::move(m)).first->second;
    }

    // --------------------------------------------------------------- text
    void character(const Op& op) {
        const px::CellSize cell = px::cellOf(op.field, s_.sx, s_.sy);
        const int fw = cell.w, fh = cell.h;
        if (!cell.fits || !spend(static_cast<long>(fw) * fh)) return;
        // The glyph as a mask over the field, in the field's own frame.
        glyph_.assign(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh), 0);
        auto on = [&](int x, int y) {
            if (x >= 0 && y >= 0 && x < fw && y < fh)
                glyph_[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) + static_cast<std::size_t>(x)] = 1;
        };
        const bool mirrorX = op.field.x < 0, mirrorY = op.field.y < 0;
        switch (op.set) {
            case CharSet::Primary:
            case CharSet::Supplementary: {
                const glyph::Pen pen = px::glyphPen(op, s_.sx, s_.sy);
                px::glyphStrokes(op, s_.sx, s_.sy, [&](int x0, int y0, int x1, int y1) {
                    bool more = true;
                    px::bresenham(x0, y0, x1, y1, [&](int x, int y) {
                        if (!more || !(more = spend(static_cast<long>(pen.w) * pen.h))) return;
                        for (int j = 0; j < pen.h; ++j)
                            for (int i = 0; i < pen.w; ++i) on(x + i, y + j);
                    });
                    return true;
                });
                break;
            }
            case CharSet::Mosaic:
                px::mosaicCells(op.code, op.underline, op.style, fw, fh, s_.sx, s_.sy,
                                [&](int xa, int ya, int xb, int yb) {
                                    for (int y = ya; y < yb; ++y)
                                        for (int x = xa; x < xb; ++x) on(x, y);
                                });
                break;
            case CharSet::Drcs: {
                const Mask* m = definitionMask(op.drcs, fw, fh);
                if (m) {
                    for (int y = 0; y < fh; ++y)
                        for (int x = 0; x < fw; ++x)
                            if (m->on[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) +
                                      static_cast<std::size_t>(x)])
                                on(x, y);
                }
                break;
            }
            case CharSet::Blank: break;
        }
        if (mirrorX || mirrorY) {
            std::vector<std::uint8_t> m(glyph_.size());
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x)
                    m[static_cast<std::size_t>(mirrorY ? fh - 1 - y : y) * static_cast<std::size_t>(fw) +
                      static_cast<std::size_t>(mirrorX ? fw - 1 - x : x)] =
                        glyph_[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) +
                               static_cast<std::size_t>(x)];
            glyph_.swap(m);
        }
        if (op.underline && op.set != CharSet::Mosaic) {
            const int t = px::underlineRows(op.style, s_.sy);
            for (int y = 0; y < t; ++y)
                for (int x = 0; x < fw; ++x) on(x, y);
        }
        const int ox = X(op.origin.x), oy = Y(op.origin.y);
        const px::Turn turn = px::turnOf(op.rotation);
        const Style& st = op.style;
        if (turn.a == 1 && turn.b == 0 && turn.c == 0 && turn.d == 1) {
            // Upright, the field's rows are the surface's: each clipped once,
            // the ink's and the paper's colour (or none) chosen once.
            const bool withBackground = st.mode == ColourMode::MapWithBackground;
            const int inkColour = op.reverse ? (withBackground ? st.background : -1) : st.color;
            const int paperColour = op.reverse ? st.color : (withBackground ? st.background : -1);
            const int xa = std::max(0, -ox), xb = std::min(fw, s_.w - ox);
            for (int y = std::max(0, -oy); y < fh && y < s_.h - oy; ++y) {
                if (xa >= xb) break;
                std::uint8_t* r = s_.row(oy + y) + (ox + xa);
                const std::uint8_t* g = glyph_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) + xa;
                for (int i = 0; i < xb - xa; ++i) {
                    const int c = g[i] ? inkColour : paperColour;
                    if (c >= 0) r[i] = static_cast<std::uint8_t>(c);
                }
            }
            return;
        }
        for (int y = 0; y < fh; ++y) {
            for (int x = 0; x < fw; ++x) {
                const bool ink =
                    glyph_[static_cast<std::size_t>(y) * static_cast<std::size_t>(fw) + static_cast<std::size_t>(x)] !=
                    0;
                int c = -1;
                if (op.reverse) {
                    c = ink ? (st.mode == ColourMode::MapWithBackground ? st.background : -1) : st.color;
                } else {
                    c = ink ? st.color : (st.mode == ColourMode::MapWithBackground ? st.background : -1);
                }
                if (c < 0) continue;
                const auto [px, py] = px::turnedPixel(turn, ox, oy, x, y);
                put(px, py, static_cast<std::uint8_t>(c));
            }
        }
    }

    const Picture& pic_;
    Surface& s_;
    std::uint64_t& work_;
    std::uint64_t budget_;
    int depth_;
    std::map<std::tuple<std::int32_t, int, int>, Mask> cache_;
    std::vector<std::uint8_t> glyph_;
    std::vector<std::pair<int, int>> line_;
    std::vector<double> crossings_;
    std::vector<std::size_t> rowCount_, rowFill_;
    std::vector<std::uint8_t> flags_;
    std::vector<int> rowLeft_, rowRight_;
};

}  // namespace

struct raster::ScreenPainter::Impl {
    Painter painter;
};

raster::ScreenPainter::ScreenPainter(const Picture& pic, Surface& s, std::uint64_t& work, std::uint64_t budget)
    : impl_(std::make_unique<Impl>(Impl{Painter(pic, s, work, budget)})) {}

raster::ScreenPainter::~ScreenPainter() = default;

void raster::ScreenPainter::run(const std::vector<Op>& ops, std::size_t begin, std::size_t end) {
    impl_->painter.run(ops, begin, end);
}

// `reuse`: a buffer whose memory the screen takes over (a frame painted before).
Surface raster::screenSurface(std::vector<std::uint8_t> reuse) {
    Surface s;
    s.w = Frame::kWidth;
    s.h = Frame::kHeight;
    s.sx = Frame::kWidth;
    s.sy = Frame::kHeight / kVisible;
    s.px = std::move(reuse);
    s.px.assign(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h), 0);
    return s;
}

void paint(const Picture& picture, const RenderOptions& options, Frame& f) {
    Surface s = raster::screenSurface(std::move(f.index));
    const std::size_t end = moment::entriesDrawn(picture, options.moment);
    std::uint64_t work = 0;
    Painter p(picture, s, work, options.maxPixelWrites);
    p.run(picture.ops, end);
    Op part;
    if (moment::partEntry(picture, end, moment::partShown(options.moment, end), part)) p.run(std::vector<Op>{part}, 1);

    f.incomplete = p.exhausted();
    f.index = std::move(s.px);
    // The map as those entries leave it, then blinking entries in their phase.
    f.map = moment::colours(picture, end, options.moment.blinkTenths);
}

Frame paint(const Picture& picture, const RenderOptions& options) {
    Frame f;
    paint(picture, options, f);
    return f;
}

Image render(const Picture& picture, const RenderOptions& options) {
    return render(paint(picture, options), options.width, options.height);
}

Image render(const Frame& f, int width, int height) {
    // The loops below read the index without checks, so a frame of any other size is refused here.
    if (f.index.size() != static_cast<std::size_t>(Frame::kWidth) * Frame::kHeight)
        throw std::invalid_argument("napterm::render: a frame holds 640 x 480 addresses");
    Image img;
    img.width = std::max(1, width);
    // A width or height of zero or less becomes one pixel, which also keeps the scaling below from
    // dividing by zero.
    img.height = std::max(1, height);
    img.rgb.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3);
    // Has a place for every byte value, so no address needs a check; those beyond the map come out
    // black.
    std::array<std::array<std::uint8_t, 3>, 256> lut{};
    for (std::size_t k = 0; k < f.map.size(); ++k) lut[k] = f.map[k];
    std::uint8_t* out = img.rgb.data();
    // At the screen's own size each address maps to one pixel, with no scaling to work out.
    if (img.width == Frame::kWidth && img.height == Frame::kHeight) {
        for (const std::uint8_t v : f.index) {
            const auto& c = lut[v];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            out += 3;
        }
        return img;
    }
    // Scaling takes the nearest pixel at or before the exact position, without blending. At width
    // 320, column 1 reads source column 2; at 1280, columns 0 and 1 both read 0. The columns are
    // worked out once, as they are the same for each row.
    std::vector<int> xmap(static_cast<std::size_t>(img.width));
    for (int x = 0; x < img.width; ++x)
        xmap[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long>(x) * Frame::kWidth / img.width);
    for (int y = 0; y < img.height; ++y) {
        // Truncation keeps the last row within the source: at height 960, row 959 reads 479.
        const int sy = static_cast<int>(static_cast<long>(y) * Frame::kHeight / img.height);
        const std::uint8_t* row = f.index.data() + static_cast<std::size_t>(sy) * Frame::kWidth;
        for (int x = 0; x < img.width; ++x) {
            const auto& c = lut[row[xmap[static_cast<std::size_t>(x)]]];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
            out += 3;
        }
    }
    return img;
}

}  // namespace napterm
