// Vector output of the terminal renderer: the display list turned into a
// scene of filled outlines in the terminal's pixel space (x right, y up from
// the bottom of the visible screen, one unit a pixel), then written as SVG
// text or drawn through Cairo's PDF surface.
//
// The scene follows raster.cpp step by step. A pixel (x, y) of the raster is
// the square [x, x+1] x [y, y+1] here, so:
//   - a stamp of the logical pel at pixel p is the rectangle of the pixels it
//     covers, and a pel-stamped segment is the outline of that rectangle
//     swept from one end to the other (the hull of the two end stamps);
//   - a fill's scanlines take the pixels whose index lies inside the pixel
//     polygon, so its outline runs through the pixel centres (x + 0.5);
//   - glyph strokes are the face's segments on the field's pixel grid swept
//     with the glyph pen, clipped to the field;
//   - hatching and mask textures are tiles repeating from pixel (0, 0) of
//     the surface they are drawn on (the screen, or a definition's buffer).
// Arcs, which the raster steps pixel by pixel, are drawn here as the smooth
// curve through the same centre and radii. DRCS characters, mask textures
// and reversed text are groups drawn through a mask, unless the mask is
// plain outlines (then they are those outlines); a scroll cuts what was
// drawn along its region and moves the part inside.
#include "vector_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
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
#include "pel_pattern.h"
#include "pixel_math.h"

namespace napterm::vec {
namespace {

struct Geom {
    int w = 0, h = 0;
    double sx = 0, sy = 0;
};

// Builds the scene of one surface (the screen or a definition's buffer) as
// the raster's Painter paints it.
class Builder {
public:
    Builder(const Picture& pic, Scene& scene, Geom g, int depth) : pic_(pic), sc_(scene), g_(g), depth_(depth) {}

    void run(const std::vector<Op>& ops, std::size_t end, std::vector<Item>& out) {
        out_ = &out;
        for (std::size_t k = 0; k < end && k < ops.size() && sc_.vertices <= sc_.budget; ++k) paintOp(ops[k]);
    }

private:
    // The raster's rounding to pixels.
    int X(double x) const { return px::pixelX(x * g_.sx, depth_ > 0); }
    int Y(double y) const { return px::pixelY(y * g_.sy, depth_ > 0); }

    bool inPoints(const Op& op, std::uint32_t need) const {
        return op.count >= need && static_cast<std::uint64_t>(op.first) + op.count <= pic_.points.size();
    }

    // ------------------------------------------------------------ emission
    void emit(std::vector<Poly> polys, bool evenOdd, Paint paint) {
        std::erase_if(polys, [](const Poly& p) { return p.size() < 3; });
        if (polys.empty()) return;
        // An outline costs its vertices and about two more for itself.
        std::size_t n = 2 * polys.size();
        for (const Poly& p : polys) n += p.size();
        if (!sc_.spend(n)) return;
        if (!evenOdd) {
            for (Poly& p : polys)
                if (area(p) < 0) std::reverse(p.begin(), p.end());
            // Consecutive outlines of one paint are one shape (their union).
            if (!out_->empty()) {
                Item& last = out_->back();
                if (!last.group && !last.evenOdd && last.paint == paint) {
                    for (Poly& p : polys) last.polys.push_back(std::move(p));
                    return;
                }
            }
        }
        Item it;
        it.polys = std::move(polys);
        it.evenOdd = evenOdd;
        it.paint = paint;
        out_->push_back(std::move(it));
    }

    // ------------------------------------------------------------ patterns
    struct Pattern {
        int kind = 0;  // 0 solid, 1 vertical, 2 horizontal, 3 cross, 4 mask
        int sw = 1, sh = 1;
        std::int32_t mask = -1;  // the definition's mask, -1 when there is none
        int mw = 0, mh = 0;
    };

    Pattern pattern(const Style& st) {
        const px::Fill f = px::fillOf(st, g_.sx, g_.sy);
        const std::int32_t mask = f.kind == 4 && f.tile.fits ? definitionMask(st.mask, f.tile.w, f.tile.h) : -1;
        // A tile's size is kept for a mask too large to be one (drawn as none).
        return {f.kind, f.sw, f.sh, mask, f.kind == 4 ? f.tile.w : 0, f.kind == 4 ? f.tile.h : 0};
    }

    // What a shape painted with `pat` shows: a colour, a tile, or nothing.
    std::optional<Paint> paintFor(const Style& st, const Pattern& pat) {
        if (pat.kind == 0) return Paint{-1, st.color};
        const bool opaque = st.mode == ColourMode::MapWithBackground;
        if (pat.kind == 4 && pat.mask < 0) {
            if (opaque) return Paint{-1, st.background};
            return std::nullopt;
        }
        const auto key = std::make_tuple(pat.kind, pat.kind == 4 ? pat.mw : pat.sw, pat.kind == 4 ? pat.mh : pat.sh,
                                         static_cast<int>(pat.mask), static_cast<int>(st.color),
                                         opaque ? static_cast<int>(st.background) : -1);
        const auto it = sc_.patternKeys.find(key);
        if (it != sc_.patternKeys.end()) return Paint{it->second, 0};
        PatternDef d;
        d.fg = st.color;
        d.bg = st.background;
        d.opaque = opaque;
        Item on;
        on.paint = Paint{-1, st.color};
        if (pat.kind == 4) {
            d.w = pat.mw;
            d.h = pat.mh;
            if (onRegion(pat.mask, st.color, d.on)) {
                sc_.patterns.push_back(std::move(d));
                const auto id = static_cast<std::int32_t>(sc_.patterns.size() - 1);
                sc_.patternKeys.emplace(key, id);
                return Paint{id, 0};
            }
            Item inner;
            inner.polys.push_back(rect(0, 0, d.w, d.h));
            inner.paint = on.paint;
            on.group = true;
            on.mask = pat.mask;
            on.content.push_back(std::move(inner));
        } else {
            // Pixel column x is on when (x / sw) is even, row y when (y / sh) is.
            d.w = 2 * pat.sw;
            d.h = 2 * pat.sh;
            if (pat.kind == 1 || pat.kind == 3) on.polys.push_back(rect(0, 0, pat.sw, d.h));
            if (pat.kind == 2 || pat.kind == 3) on.polys.push_back(rect(0, 0, d.w, pat.sh));
        }
        d.on.push_back(std::move(on));
        sc_.patterns.push_back(std::move(d));
        const auto id = static_cast<std::int32_t>(sc_.patterns.size() - 1);
        sc_.patternKeys.emplace(key, id);
        return Paint{id, 0};
    }

    // ---------------------------------------------------------------- pels
    using Pel = px::Pel;
    Pel pel(const Style& st) const { return px::pelOf(st, g_.sx, g_.sy); }

    // The pixels a stamp at `p` covers.
    static Poly stampRect(Pt p, const Pel& pl) {
        const double x0 = p.x + px::stampX0(0, pl), y0 = p.y + px::stampY0(0, pl);
        return rect(x0, y0, x0 + pl.w, y0 + pl.h);
    }

    static Poly sweep(Pt a, Pt b, const Pel& pl) {
        if (a == b) return stampRect(a, pl);
        Poly pts = stampRect(a, pl);
        const Poly q = stampRect(b, pl);
        pts.insert(pts.end(), q.begin(), q.end());
        return hull(std::move(pts));
    }

    // A path stamped with the pel. `texture` (dots and dashes) needs a path of
    // whole pixels: it is walked step by step as the raster walks it.
    void strokePath(const std::vector<Pt>& path, bool closed, const Style& st, Paint paint, LineTexture texture) {
        if (path.empty()) return;
        const Pel p = pel(st);
        if (path.size() == 1) {
            emit({stampRect(path[0], p)}, false, paint);
            return;
        }
        std::vector<Pt> pts = path;
        if (closed) pts.push_back(path[0]);
        // A zero pel has no length to measure dots and dashes by: solid.
        if (st.pel.x == 0 && st.pel.y == 0) texture = LineTexture::Solid;
        if (texture == LineTexture::Solid) {
            std::vector<Poly> polys;
            std::vector<Pt> line;
            for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
                const Pt a = pts[k], b = pts[k + 1];
                if (sc_.pixelSteps && a.x != b.x && a.y != b.y && a.x == std::floor(a.x) && a.y == std::floor(a.y) &&
                    b.x == std::floor(b.x) && b.y == std::floor(b.y) && std::fabs(b.x - a.x) <= kMaxStepped &&
                    std::fabs(b.y - a.y) <= kMaxStepped) {
                    const int ax = static_cast<int>(a.x), ay = static_cast<int>(a.y), bx = static_cast<int>(b.x),
                              by = static_cast<int>(b.y);
                    if (px::stepsFromStart(ax, ay, bx, by, closed)) {
                        linePixels(ax, ay, bx, by, line);
                    } else {
                        linePixels(bx, by, ax, ay, line);
                    }
                    if (!sc_.spend(line.size())) break;
                    runs(line, p, polys);
                } else {
                    polys.push_back(sweep(a, b, p));
                }
            }
            emit(std::move(polys), false, paint);
            return;
        }
        for (std::size_t k = 0; k + 1 < pts.size(); ++k)
            texturedSegment(static_cast<int>(pts[k].x), static_cast<int>(pts[k].y), static_cast<int>(pts[k + 1].x),
                            static_cast<int>(pts[k + 1].y), p, st, paint, texture, closed);
    }

    // Segments and radii beyond this many pixels are never walked pixel by
    // pixel (a few such steps would cost memory out of all proportion).
    static constexpr int kMaxStepped = 1 << 14;

    // Stamps at a run of pixels, as rectangles over the straight runs.
    static void runs(const std::vector<Pt>& px, const Pel& p, std::vector<Poly>& out) {
        std::size_t start = 0;
        for (std::size_t k = 1; k <= px.size(); ++k) {
            const bool more = k < px.size() && (px[k].y == px[start].y || px[k].x == px[start].x) &&
                              (k == start + 1 || (px[k].y == px[start].y) == (px[k - 1].y == px[start].y));
            if (more) continue;
            out.push_back(sweep(px[start], px[k - 1], p));
            start = k;
        }
    }

    // A ring's pixels in a line texture, stamped as the raster's strokeRing
    // stamps them (px::ringDashOn); stamps alike in a row drawn together.
    void ringStroke(const std::vector<Pt>& px, const std::vector<long>& steps, const Style& st, Paint paint,
                    LineTexture texture) {
        const Pel p = pel(st);
        if (!sc_.spend(px.size())) return;
        int state = -1;
        std::vector<Poly> run;
        auto flush = [&] {
            if (!run.empty()) emit(std::move(run), false, state == 1 ? paint : Paint{-1, st.background});
            run.clear();
        };
        for (std::size_t k = 0; k < px.size(); ++k) {
            int on = px::ringDashOn(texture, steps[k], p, kOctantEnd);
            if (on == 0 && st.mode != ColourMode::MapWithBackground) on = -1;
            if (on < 0) continue;
            if (on != state) {
                flush();
                state = on;
            }
            run.push_back(stampRect(px[k], p));
        }
        flush();
    }

    // The pixels of a segment as the raster steps them.
    static void linePixels(int x0, int y0, int x1, int y1, std::vector<Pt>& out) {
        const px::LineSteps steps(x0, y0, x1, y1);
        std::vector<std::pair<int, int>> at;
        steps.pixels(0, steps.n, at);
        out.clear();
        out.reserve(at.size());
        for (const auto& [x, y] : at) out.push_back({static_cast<double>(x), static_cast<double>(y)});
    }

    // The raster's stepping of one textured segment, its runs of stamps drawn
    // or gapped (gaps in the background colour in mode 2) as swept outlines.
    // The texture starts afresh at each vertex, as the raster's does.
    void texturedSegment(int x0, int y0, int x1, int y1, const Pel& p, const Style& st, Paint paint,
                         LineTexture texture, bool outline) {
        long phase = 0;
        if (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) > kMaxStepped) {
            // Far longer than the screen is wide: drawn solid, not stepped.
            emit({sweep({static_cast<double>(x0), static_cast<double>(y0)},
                        {static_cast<double>(x1), static_cast<double>(y1)}, p)},
                 false, paint);
            return;
        }
        // Stepped from the end the raster steps it from (line_steps.h), and laid
        // in its order: from the segment's lower end (from its start when level).
        std::vector<Pt> line;
        if (px::stepsFromStart(x0, y0, x1, y1, outline)) {
            linePixels(x0, y0, x1, y1, line);
            std::reverse(line.begin(), line.end());
        } else {
            linePixels(x1, y1, x0, y0, line);
        }
        if (!sc_.spend(line.size())) return;
        if (y0 <= y1) std::reverse(line.begin(), line.end());
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        const int unit = px::dashUnit(dx, dy, p);
        // A stamp every pel length along the major axis (and at the last pixel),
        // each on or off by the pattern; runs of stamps alike are drawn as one.
        int state = -1;  // 1 drawn, 0 gap
        std::vector<Pt> run;
        auto flush = [&] {
            if (run.empty() || (state == 0 && st.mode != ColourMode::MapWithBackground)) return;
            std::vector<Poly> polys;
            if (sc_.pixelSteps) {
                runs(run, p, polys);
            } else {
                polys.push_back(sweep(run.front(), run.back(), p));
            }
            emit(std::move(polys), false, state == 1 ? paint : Paint{-1, st.background});
        };
        for (std::size_t k = 0; k < line.size(); ++k) {
            const bool last = k + 1 == line.size();
            if (phase % unit != 0 && !last) {
                ++phase;
                continue;
            }
            const bool on = last || px::dashOn(texture, phase / unit);
            if (static_cast<int>(on) != state) {
                flush();
                run.clear();
                state = on ? 1 : 0;
            }
            run.push_back(line[k]);
            if (!last) ++phase;
        }
        flush();
    }

    // The raster's fill takes the row of a shape's lowest pixels and leaves its
    // highest row to the outline; a renderer sampling pixel centres takes a
    // top edge through them and leaves a bottom one. The fill's outline sits a
    // hair below the centres so that both agree, which shows where the outline
    // does not cover those rows (a pel growing down).
    static constexpr double kRowBelow = 1.0 / 256;

    // A filled shape: the fill through the pixel centres of `outline`, its edge
    // stamped with the pel in the same paint, then the highlight.
    // `band` false: the edge is stamped with a one-pixel pel (a filled circle
    // given by its diameter).
    void filledShape(const std::vector<Pt>& outline, const std::vector<Pt>& highlightPath, bool highlightClosed,
                     const Style& st, bool band = true) {
        const Pattern pat = pattern(st);
        if (isMask(st.fill) && pat.mask < 0 && st.mode != ColourMode::MapWithBackground) return;
        if (const auto paint = paintFor(st, pat)) {
            Poly centres;
            centres.reserve(outline.size());
            for (const Pt& v : outline) centres.push_back({v.x + 0.5, v.y + 0.5 - kRowBelow});
            emit({std::move(centres)}, true, *paint);
            if (band) {
                strokePath(outline, true, st, *paint, LineTexture::Solid);
            } else {
                Style thin = st;
                thin.pel = {};
                strokePath(outline, true, thin, *paint, LineTexture::Solid);
            }
        }
        if (st.highlight)
            strokePath(highlightPath, highlightClosed, st,
                       Paint{-1, st.mode == ColourMode::MapWithBackground ? st.background : std::uint8_t{0}},
                       LineTexture::Solid);
    }

    std::vector<Pt> pixels(std::span<const Vec> pts) const {
        std::vector<Pt> out;
        out.reserve(pts.size());
        for (const Vec& v : pts) {
            const Pt p{static_cast<double>(X(v.x)), static_cast<double>(Y(v.y))};
            if (out.empty() || !(out.back() == p)) out.push_back(p);
        }
        return out;
    }

    void shape(const std::vector<Pt>& path, bool filled, bool closed, const Style& st) {
        if (filled) {
            if (path.size() < 3) {
                if (const auto paint = paintFor(st, pattern(st)))
                    strokePath(path, true, st, *paint, LineTexture::Solid);
                return;
            }
            filledShape(path, path, closed, st);
        } else {
            strokePath(path, closed, st, Paint{-1, st.color}, st.line);
        }
    }

    // ---------------------------------------------------------------- arcs
    // The raster's pixel path round an ellipse.
    std::vector<Pt> arcPixels(double cx, double cy, double rx, double ry, double a0, double sweep) {
        std::vector<Pt> out;
        const int steps = arcSteps(rx, ry, sweep);
        // The steps are charged as vertices: they cost as much to make.
        if (!sc_.spend(static_cast<std::size_t>(steps) + 1)) return out;
        ArcStepper stepper(a0, sweep, steps, std::max(std::fabs(rx), std::fabs(ry)));
        for (int k = 0; k <= steps; ++k) {
            const auto [x, y] = stepper.point(k, cx, cy, rx, ry);
            const Pt p{static_cast<double>(x), static_cast<double>(y)};
            if (out.empty() || !(out.back() == p)) out.push_back(p);
        }
        return out;
    }

    // The same curve unrounded, in chords within a tenth of a pixel of it.
    static std::vector<Pt> arcCurve(double cx, double cy, double rx, double ry, double a0, double sweep, bool full) {
        const double r = std::max({rx, ry, 0.2});
        const double step = 2 * std::acos(std::max(-1.0, 1 - 0.1 / r));
        const int n = static_cast<int>(std::clamp(std::ceil(std::fabs(sweep) / step), 8.0, 4096.0));
        std::vector<Pt> out;
        for (int k = 0; k < n + (full ? 0 : 1); ++k) {
            const double a = a0 + sweep * k / n;
            out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
        }
        return out;
    }

    void arcShape(double cx, double cy, double rx, double ry, double a0, double sweep, bool full, const Op& op,
                  bool band = true, const std::vector<Pt>* ring = nullptr,
                  const std::vector<long>* ringSteps = nullptr) {
        if (std::max(rx, ry) > kMaxStepped) {
            // Far larger than the screen: the curve only, never its pixels.
            const std::vector<Pt> curve = arcCurve(cx, cy, rx, ry, a0, sweep, full);
            if (op.filled) {
                filledShape(curve, curve, full, op.style, band);
            } else {
                strokePath(curve, full, op.style, Paint{-1, op.style.color}, LineTexture::Solid);
            }
            return;
        }
        std::vector<Pt> px = ring ? *ring : arcPixels(cx, cy, rx, ry, a0, sweep);
        if (full && px.size() > 1 && px.front() == px.back()) px.pop_back();
        if (!op.filled && op.style.line != LineTexture::Solid && ringSteps && ringSteps->size() == px.size() &&
            px.size() > 1 && !(op.style.pel.x == 0 && op.style.pel.y == 0)) {
            ringStroke(px, *ringSteps, op.style, Paint{-1, op.style.color}, op.style.line);
            return;
        }
        // Where the raster's path degenerates, or dots and dashes are counted
        // along it, its pixels are drawn as they are.
        if (px.size() < 3 || (!op.filled && op.style.line != LineTexture::Solid) || sc_.pixelSteps) {
            if (op.filled) {
                filledShape(px, px, full, op.style, band);
            } else {
                strokePath(px, full, op.style, Paint{-1, op.style.color}, op.style.line);
            }
            return;
        }
        const std::vector<Pt> curve = arcCurve(cx, cy, rx, ry, a0, sweep, full);
        if (op.filled) {
            filledShape(curve, curve, full, op.style, band);
        } else {
            strokePath(curve, full, op.style, Paint{-1, op.style.color}, LineTexture::Solid);
        }
    }

    void arc(const Op& op) {
        if (!inPoints(op, 2)) return;
        const Vec* v = pic_.points.data() + op.first;
        // An end point back on the start is a full circle too.
        const bool closed = op.count == 3 && std::fabs(v[2].x - v[0].x) < 1e-12 && std::fabs(v[2].y - v[0].y) < 1e-12;
        const long rows = op.count == 2 && depth_ == 0 ? circleRows(v[0], v[1], g_.sy) : 0;
        if (op.count == 2 && depth_ == 0 && rows <= kMaxRingRows) {
            // Given by its diameter: the raster's ring (circle_pixels.h), the pel band kept.
            const int cx = X((v[0].x + v[1].x) / 2), cy = Y((v[0].y + v[1].y) / 2);
            std::vector<std::pair<int, int>> pixelsRound;
            std::vector<long> steps;
            circleRing(cx, cy, static_cast<double>(rows), g_.sx / g_.sy, pixelsRound, &steps);
            std::vector<Pt> ring;
            ring.reserve(pixelsRound.size());
            for (const auto& [x, y] : pixelsRound) ring.push_back({static_cast<double>(x), static_cast<double>(y)});
            const double ry = static_cast<double>(rows);
            const double rx = std::floor(ry * g_.sx / g_.sy + 1e-9);
            arcShape(cx, cy, rx, ry, 0, 2 * M_PI, true, op, true, &ring, &steps);
            return;
        }
        if (op.count == 2 || closed) {
            const SteppedCircle c = steppedCircle(v[0], v[1], op.filled, closed, g_.sx, g_.sy, depth_ > 0);
            arcShape(c.cx, c.cy, c.rx, c.ry, 0, 2 * M_PI, true, op, closed);
            return;
        }
        if (op.count > 3) {
            shape(pixels({v, op.count}), op.filled, false, op.style);
            return;
        }
        const Vec a = v[0], c = v[2];
        const ArcThrough through = arcThrough(a, v[1], c);
        // Beyond the raster's largest radius its chord, as the raster draws it.
        if (drawnAsChord(through, g_.sx, g_.sy)) {
            const Vec line[] = {a, c};
            shape(pixels(line), op.filled, false, op.style);
            return;
        }
        const double r = through.radius;
        const double cx = X(through.centre.x), cy = Y(through.centre.y);
        if (depth_ == 0) {
            // On the screen: the raster's stretch of the circle's ring (arc_through.h).
            const ArcRing ring = arcRing(through, a, c, g_.sx, g_.sy);
            if (ring.rows <= static_cast<double>(kMaxRingRows)) {
                std::vector<std::pair<int, int>> pixelsRound;
                std::vector<long> steps;
                arcRingPixels(through, ring, g_.sx / g_.sy, op.filled, pixelsRound, &steps);
                std::vector<Pt> px;
                px.reserve(pixelsRound.size());
                for (const auto& [x, y] : pixelsRound) px.push_back({static_cast<double>(x), static_cast<double>(y)});
                const double ry = ring.rows, rx = ring.rows * g_.sx / g_.sy;
                arcShape(ring.cx, ring.cy, rx, ry, through.start, through.sweep, false, op, true, &px, &steps);
                return;
            }
        }
        if (depth_ == 0 && !op.filled && std::max(r * g_.sx, r * g_.sy) <= kMaxStepped) {
            // A ring too large to make: the raster's steps where pixels are drawn as they are.
            std::vector<std::pair<int, int>> steps;
            for (const Pt& p : arcPixels(cx, cy, r * g_.sx, r * g_.sy, through.start, through.sweep))
                steps.push_back({static_cast<int>(p.x), static_cast<int>(p.y)});
            thinSteps(steps);
            std::vector<Pt> px;
            px.reserve(steps.size());
            for (const auto& [x, y] : steps) px.push_back({static_cast<double>(x), static_cast<double>(y)});
            arcShape(cx, cy, r * g_.sx, r * g_.sy, through.start, through.sweep, false, op, true, &px);
            return;
        }
        arcShape(cx, cy, r * g_.sx, r * g_.sy, through.start, through.sweep, false, op);
    }

    // ----------------------------------------------------------- entries
    void clear(const Op& op) {
        // Covers all that was drawn before.
        out_->clear();
        emit({rect(0, 0, g_.w, g_.h)}, false, Paint{-1, op.style.color});
    }

    void point(const Op& op) {
        if (!inPoints(op, 1)) return;
        const Vec v = pic_.points[op.first];
        strokePath({{static_cast<double>(X(v.x)), static_cast<double>(Y(v.y))}}, false, op.style,
                   Paint{-1, op.style.color}, LineTexture::Solid);
    }

    void line(const Op& op) {
        if (!inPoints(op, 1)) return;
        strokePath(pixels({pic_.points.data() + op.first, op.count}), false, op.style, Paint{-1, op.style.color},
                   op.style.line);
    }

    void polygon(const Op& op) {
        if (!inPoints(op, 1)) return;
        shape(pixels({pic_.points.data() + op.first, op.count}), op.filled, true, op.style);
    }

    void rectangle(const Op& op) {
        if (!inPoints(op, 2)) return;
        const auto corners = px::rectCorners(pic_.points[op.first], pic_.points[op.first + 1]);
        shape(pixels(corners), op.filled, true, op.style);
    }

    // drawEntry chooses which of the above draws an entry.
    friend void drawEntry<>(Builder& d, const Op& op);
    void paintOp(const Op& op) { drawEntry(*this, op); }

    void raster(const Op& op) {
        if (static_cast<std::uint64_t>(op.first) + op.count > pic_.cells.size()) return;
        for (std::uint32_t k = 0; k < op.count; ++k) {
            const auto [x0, y0, x1, y1] = px::runCell(op, k, g_.sx, g_.sy, depth_ > 0);
            emit({rect(x0, y0, x1, y1)}, false, Paint{-1, pic_.cells[op.first + k]});
        }
    }

    // The region R = [x0, x1) x [y0, y1) of what is drawn so far moved by
    // d = (dx, dy) within itself, the part uncovered in the fill colour. What
    // lies outside R stays; what lies in S = R and R - d moves by d; the rest
    // of R takes the fill. Outlines are cut along R (a cut keeps the fill's
    // winding inside the cut); groups are kept whole where they lie on one
    // side, else drawn twice under masks.
    void scroll(const Op& op) {
        if (op.first >= pic_.points.size()) return;  // the displacement, with a count of 0
        const Vec d = pic_.points[op.first];
        const Box r{static_cast<double>(std::max(0, X(op.origin.x))), static_cast<double>(std::max(0, Y(op.origin.y))),
                    static_cast<double>(std::min(g_.w, X(op.origin.x + op.field.x))),
                    static_cast<double>(std::min(g_.h, Y(op.origin.y + op.field.y)))};
        const double dx = X(d.x), dy = Y(d.y);
        if (r.empty()) return;
        const std::uint8_t fillc = op.style.mode == ColourMode::MapWithBackground ? op.style.background : 0;
        const Box src = r.meet(r.moved(-dx, -dy));
        const Box dst = src.moved(dx, dy);
        const Box outside[] = {
            {-kFar, -kFar, r.x0, kFar}, {r.x1, -kFar, kFar, kFar}, {r.x0, -kFar, r.x1, r.y0}, {r.x0, r.y1, r.x1, kFar}};
        const Affine shift{1, 0, 0, 1, dx, dy};
        std::vector<Item> next;
        std::int32_t outsideMask = -1, dstMask = -1;
        for (Item& it : *out_) {
            // A cut item may be copied whole (a group on both sides) and a moved
            // tile written again at its new offset: charged as all it holds.
            std::size_t n = weight(it);
            if (it.paint.pattern >= 0)
                for (const Item& t : sc_.patterns[static_cast<std::size_t>(it.paint.pattern)].on) n += weight(t);
            if (!sc_.spend(n)) {  // out of budget: what is left stays as it is
                next.push_back(std::move(it));
                continue;
            }
            const Box b = bounds(it);
            if (b.empty() || !b.overlaps(r) || (it.hole && it.holeBox.contains(r))) {
                next.push_back(std::move(it));
                continue;
            }
            if (!it.group) {
                Item stay, move;
                stay.evenOdd = move.evenOdd = it.evenOdd;
                stay.paint = move.paint = it.paint;
                for (Poly& p : it.polys) {
                    Box pb = Box::none();
                    for (const Pt& q : p) pb.add(q);
                    if (!pb.overlaps(r)) {
                        stay.polys.push_back(std::move(p));
                        continue;
                    }
                    if (!src.empty() && src.contains(pb)) {
                        move.polys.push_back(std::move(p));
                        continue;
                    }
                    for (const Box& o : outside) {
                        Poly q = clipTo(p, o);
                        if (q.size() >= 3) stay.polys.push_back(std::move(q));
                    }
                    if (!src.empty()) {
                        Poly q = clipTo(p, src);
                        if (q.size() >= 3) move.polys.push_back(std::move(q));
                    }
                }
                if (!stay.polys.empty()) next.push_back(std::move(stay));
                if (move.polys.empty()) continue;
                for (Poly& q : move.polys)
                    for (Pt& v : q) v = shift(v);
                // A tile moves with the pixels it painted.
                move.paint.ox += dx;
                move.paint.oy += dy;
                next.push_back(std::move(move));
                continue;
            }
            if (!r.contains(b)) {
                if (outsideMask < 0) {
                    MaskDef m;
                    m.x0 = -kFar;
                    m.y0 = -kFar;
                    m.x1 = kFar;
                    m.y1 = kFar;
                    Item all, hole;
                    all.polys.push_back(rect(m.x0, m.y0, m.x1, m.y1));
                    all.paint = Paint{-1, 1};
                    hole.polys.push_back(rect(r.x0, r.y0, r.x1, r.y1));
                    hole.paint = Paint{-1, 0};
                    m.items = {std::move(all), std::move(hole)};
                    sc_.masks.push_back(std::move(m));
                    outsideMask = static_cast<std::int32_t>(sc_.masks.size() - 1);
                }
                Item g;
                g.group = true;
                g.mask = outsideMask;
                g.hole = true;
                g.holeBox = r;
                g.content.push_back(it);
                next.push_back(std::move(g));
            }
            if (src.empty() || !b.overlaps(src)) continue;
            // A group moves whole: its frame, mask included.
            Item moved = std::move(it);
            moved.transform = shift.after(moved.transform);
            if (src.contains(b)) {
                next.push_back(std::move(moved));
            } else {
                if (dstMask < 0) dstMask = newMask(dst.x0, dst.y0, dst.x1, dst.y1);
                Item g;
                g.group = true;
                g.mask = dstMask;
                g.content.push_back(std::move(moved));
                next.push_back(std::move(g));
            }
        }
        *out_ = std::move(next);
        // The fill: R less where the moved part landed.
        std::vector<Poly> ground;
        if (dst.empty()) {
            ground.push_back(rect(r.x0, r.y0, r.x1, r.y1));
        } else {
            if (dst.y0 > r.y0) ground.push_back(rect(r.x0, r.y0, r.x1, dst.y0));
            if (dst.y1 < r.y1) ground.push_back(rect(r.x0, dst.y1, r.x1, r.y1));
            if (dst.x0 > r.x0) ground.push_back(rect(r.x0, dst.y0, dst.x0, dst.y1));
            if (dst.x1 < r.x1) ground.push_back(rect(dst.x1, dst.y0, r.x1, dst.y1));
        }
        emit(std::move(ground), false, Paint{-1, fillc});
    }

    // What an item holds, as emit charges it (its groups' content included),
    // and one for the item itself.
    static std::size_t weight(const Item& it) {
        std::size_t n = 1;
        for (const Poly& p : it.polys) n += p.size() + 2;
        for (const Item& sub : it.content) n += weight(sub);
        return n;
    }

    // The extent of an item in its surface's frame.
    Box bounds(const Item& it) const {
        Box b = Box::none();
        if (!it.group) {
            for (const Poly& p : it.polys)
                for (const Pt& q : p) b.add(q);
            return b;
        }
        Box c = Box::none();
        for (const Item& sub : it.content) c = c.join(bounds(sub));
        if (it.mask >= 0) {
            const MaskDef& m = sc_.masks[static_cast<std::size_t>(it.mask)];
            c = c.meet(Box{m.x0, m.y0, m.x1, m.y1});
        }
        if (c.empty()) return c;
        for (const Pt& q : {Pt{c.x0, c.y0}, Pt{c.x1, c.y0}, Pt{c.x0, c.y1}, Pt{c.x1, c.y1}}) b.add(it.transform(q));
        return b;
    }

    // A mask on over the rectangle (x0, y0)..(x1, y1) of its frame.
    std::int32_t newMask(double x0, double y0, double x1, double y1) {
        MaskDef m;
        m.x0 = x0;
        m.y0 = y0;
        m.x1 = x1;
        m.y1 = y1;
        Item on;
        on.polys.push_back(rect(x0, y0, x1, y1));
        on.paint = Paint{-1, 1};
        m.items.push_back(std::move(on));
        sc_.masks.push_back(std::move(m));
        return static_cast<std::int32_t>(sc_.masks.size() - 1);
    }

    // The on-region of a mask as plain outlines in `color`, cut to the mask's
    // rectangle, when that is exact: its items are solid outlines, and none
    // in address 0 (off) overlaps an earlier one that is on, so leaving the
    // off ones out changes nothing. Definitions drawn as rasters of cells
    // (most of them) are such. Drawn so, a DRCS character or a mask texture
    // needs no mask, which renderers make costly.
    // Each (mask, colour) is worked out once; every use copies the outlines,
    // charged as the vertices they are.
    bool onRegion(std::int32_t mask, std::uint8_t color, std::vector<Item>& out) {
        const auto key = std::make_pair(mask, color);
        auto it = sc_.onRegions.find(key);
        if (it == sc_.onRegions.end()) it = sc_.onRegions.emplace(key, plainRegion(mask, color)).first;
        if (!it->second) return false;
        std::size_t n = 0;
        for (const Item& c : *it->second) n += weight(c);
        if (!sc_.spend(n)) return true;
        out.insert(out.end(), it->second->begin(), it->second->end());
        return true;
    }

    std::optional<std::vector<Item>> plainRegion(std::int32_t mask, std::uint8_t color) {
        const MaskDef& m = sc_.masks[static_cast<std::size_t>(mask)];
        std::vector<Box> onBoxes;
        std::size_t work = 0, vertices = 0;
        for (const Item& it : m.items) {
            if (it.group || it.paint.pattern >= 0) return std::nullopt;
            for (const Poly& p : it.polys) {
                vertices += p.size();
                Box b = Box::none();
                for (const Pt& q : p) b.add(q);
                if (it.paint.color != 0) {
                    onBoxes.push_back(b);
                    continue;
                }
                work += onBoxes.size();
                if (work > (1u << 22)) return std::nullopt;
                for (const Box& o : onBoxes)
                    if (o.overlaps(b)) return std::nullopt;
            }
        }
        // The overlap tests at an eighth of a vertex each, and the cuts.
        if (!sc_.spend(vertices + (work >> 3))) return std::vector<Item>{};
        std::vector<Item> out;
        const Box region{m.x0, m.y0, m.x1, m.y1};
        for (const Item& it : m.items) {
            if (it.paint.color == 0) continue;
            Item c;
            c.evenOdd = it.evenOdd;
            c.paint = Paint{-1, color};
            for (const Poly& p : it.polys) {
                Box b = Box::none();
                for (const Pt& q : p) b.add(q);
                if (region.contains(b)) {
                    c.polys.push_back(p);
                } else if (Poly q = clipTo(p, region); !q.empty()) {
                    c.polys.push_back(std::move(q));
                }
            }
            if (c.polys.empty()) continue;
            // One outline list per fill rule and colour, as emit keeps them.
            if (!out.empty() && !out.back().evenOdd && !c.evenOdd) {
                for (Poly& p : c.polys) out.back().polys.push_back(std::move(p));
            } else {
                out.push_back(std::move(c));
            }
        }
        return out;
    }

    // ---------------------------------------------------------- definitions
    // The mask of a definition drawn into a w x h buffer, -1 where the raster
    // has none.
    std::int32_t definitionMask(std::int32_t index, int w, int h) {
        if (!px::definitionDrawn(pic_, index, w, h, depth_)) return -1;
        const auto key = std::make_tuple(index, w, h);
        if (const auto it = sc_.definitionMasks.find(key); it != sc_.definitionMasks.end()) return it->second;
        const Geom buf = px::definitionBuffer<Geom>(pic_, index, w, h);
        MaskDef m;
        m.x1 = w;
        m.y1 = h;
        Builder inner(pic_, sc_, buf, depth_ + 1);
        const auto& ops = pic_.definitions[static_cast<std::size_t>(index)].ops;
        inner.run(ops, ops.size(), m.items);
        sc_.masks.push_back(std::move(m));
        const auto id = static_cast<std::int32_t>(sc_.masks.size() - 1);
        sc_.definitionMasks.emplace(key, id);
        return id;
    }

    // ----------------------------------------------------------------- text

    // The ink of a character cell in `color`, in the field's frame (pixels
    // from its lower-left corner, mirrored as the field's signs say).
    std::vector<Item> ink(const Op& op, int fw, int fh, std::uint8_t color) {
        std::vector<Item> items;
        std::vector<Poly> polys;
        const bool mirrorX = op.field.x < 0, mirrorY = op.field.y < 0;
        const Affine mirror{mirrorX ? -1.0 : 1.0,
                            0,
                            0,
                            mirrorY ? -1.0 : 1.0,
                            mirrorX ? static_cast<double>(fw) : 0,
                            mirrorY ? static_cast<double>(fh) : 0};
        switch (op.set) {
            case CharSet::Primary:
            case CharSet::Supplementary: {
                const glyph::Pen pen = px::glyphPen(op, g_.sx, g_.sy);
                const Pel pl{pen.w, pen.h, false, false};
                px::glyphStrokes(op, g_.sx, g_.sy, [&](int x0, int y0, int x1, int y1) {
                    const Pt a{static_cast<double>(x0), static_cast<double>(y0)};
                    const Pt b{static_cast<double>(x1), static_cast<double>(y1)};
                    if (sc_.pixelSteps && a.x != b.x && a.y != b.y) {
                        std::vector<Pt> line;
                        std::vector<Poly> steps;
                        px::bresenham(x0, y0, x1, y1, [&](int x, int y) {
                            line.push_back({static_cast<double>(x), static_cast<double>(y)});
                        });
                        if (!sc_.spend(line.size())) return false;
                        runs(line, pl, steps);
                        for (Poly& q : steps) polys.push_back(clipBox(std::move(q), fw, fh));
                    } else {
                        polys.push_back(clipBox(sweep(a, b, pl), fw, fh));
                    }
                    return true;
                });
                break;
            }
            case CharSet::Mosaic:
                px::mosaicCells(
                    op.code, op.underline, op.style, fw, fh, g_.sx, g_.sy,
                    [&](int xa, int ya, int xb, int yb) { polys.push_back(clipBox(rect(xa, ya, xb, yb), fw, fh)); });
                break;
            case CharSet::Drcs: {
                const std::int32_t m = definitionMask(op.drcs, fw, fh);
                std::vector<Item> plain;
                if (m >= 0 && onRegion(m, color, plain)) {
                    transformItems(plain, mirror);
                    for (Item& it : plain) items.push_back(std::move(it));
                } else if (m >= 0) {
                    Item g;
                    g.group = true;
                    g.mask = m;
                    g.transform = mirror;
                    Item r;
                    r.polys.push_back(rect(0, 0, fw, fh));
                    r.paint = Paint{-1, color};
                    g.content.push_back(std::move(r));
                    items.push_back(std::move(g));
                }
                break;
            }
            case CharSet::Blank: break;
        }
        for (Poly& p : polys)
            for (Pt& q : p) q = mirror(q);
        if (op.underline && op.set != CharSet::Mosaic) {
            const int t = px::underlineRows(op.style, g_.sy);
            polys.push_back(rect(0, 0, fw, std::min(t, fh)));
        }
        std::erase_if(polys, [](const Poly& p) { return p.size() < 3; });
        if (!polys.empty()) {
            for (Poly& p : polys)
                if (area(p) < 0) std::reverse(p.begin(), p.end());
            Item it;
            it.polys = std::move(polys);
            it.paint = Paint{-1, color};
            items.push_back(std::move(it));
        }
        return items;
    }

    void character(const Op& op) {
        const px::CellSize cell = px::cellOf(op.field, g_.sx, g_.sy);
        const int fw = cell.w, fh = cell.h;
        if (!cell.fits) return;
        const Style& st = op.style;
        const double ox = X(op.origin.x), oy = Y(op.origin.y);
        const px::Turn turn = px::turnOf(op.rotation);
        const Affine place{static_cast<double>(turn.a),
                           static_cast<double>(turn.b),
                           static_cast<double>(turn.c),
                           static_cast<double>(turn.d),
                           ox,
                           oy};
        Item field;
        field.polys.push_back(rect(0, 0, fw, fh));
        std::vector<Item> items;
        if (!op.reverse || st.mode == ColourMode::MapWithBackground) {
            const std::uint8_t inkColor = op.reverse ? st.background : st.color;
            if (st.mode == ColourMode::MapWithBackground) {
                field.paint = Paint{-1, op.reverse ? st.color : st.background};
                items.push_back(field);
            }
            for (Item& it : ink(op, fw, fh, inkColor)) items.push_back(std::move(it));
        } else {
            // Reversed in mode 1: the field in the colour, the ink left as it was.
            MaskDef m;
            m.x1 = fw;
            m.y1 = fh;
            field.paint = Paint{-1, 1};
            m.items.push_back(field);
            for (Item& it : ink(op, fw, fh, 0)) m.items.push_back(std::move(it));
            sc_.masks.push_back(std::move(m));
            Item g;
            g.group = true;
            g.mask = static_cast<std::int32_t>(sc_.masks.size() - 1);
            field.paint = Paint{-1, st.color};
            g.content.push_back(field);
            items.push_back(std::move(g));
        }
        transformItems(items, place);
        for (Item& it : items) {
            if (it.group) {
                out_->push_back(std::move(it));
            } else {
                emit(std::move(it.polys), false, it.paint);
            }
        }
    }

    const Picture& pic_;
    Scene& sc_;
    Geom g_;
    int depth_;
    std::vector<Item>* out_ = nullptr;
};

}  // namespace

Scene buildScene(const Picture& pic, std::size_t end, std::uint32_t partPoints, std::uint64_t maxVertices,
                 bool pixelSteps) {
    Scene sc;
    sc.budget = maxVertices;
    sc.pixelSteps = pixelSteps;
    Geom g;
    g.w = kScreenW;
    g.h = kScreenH;
    g.sx = kScreenW;
    g.sy = kScreenH / kVisible;
    Builder b(pic, sc, g, 0);
    std::vector<Item> items;
    // The frame starts in address 0.
    Item ground;
    ground.polys.push_back(rect(0, 0, kScreenW, kScreenH));
    items.push_back(std::move(ground));
    b.run(pic.ops, end, items);
    Op part;
    if (moment::partEntry(pic, end, partPoints, part)) b.run(std::vector<Op>{part}, 1, items);
    sc.items = std::move(items);
    return sc;
}

void checkSize(const VectorOptions& o) {
    auto ok = [](double v) { return std::isfinite(v) && v >= 1 && v <= 100000; };
    if (!ok(o.width) || !ok(o.height))
        throw std::invalid_argument("vector output size must be a finite number from 1 to 100000");
}

// The entries drawn for the moment shown (as `paint` chooses them).
std::size_t entriesShown(const Picture& picture, const VectorOptions& o) {
    return moment::entriesDrawn(picture, o.moment);
}

// The colours of the moment shown, as `paint` resolves them, the transparent
// address showing the colour asked for.
moment::Map colours(const Picture& picture, std::size_t end, const VectorOptions& o) {
    moment::Map map = moment::colours(picture, end, o.moment.blinkTenths);
    map[kTransparent] = o.transparentColour;
    return map;
}

}  // namespace napterm::vec

namespace napterm {

VectorOptions vectorFrameOptions(const TimelineFrame& frame, VectorOptions base) {
    base.moment = momentOf(frame);
    base.animate = false;
    return base;
}

}  // namespace napterm
