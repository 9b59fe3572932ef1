// An SVG drawing as a NAPLPS display list. libxml2 parses the document (no
// network, no DTD loaded, no entity substituted); SVG++ walks it and hands
// over shapes, paths, transforms and paint in user units. Shapes are first
// collected in unit-screen coordinates with their true colours; the colours
// are then merged down to the map's entries, which are set before the
// shapes are drawn, back to front as the document orders them.
// SVG++ passes up to ten named policies to Boost.Parameter.
#define BOOST_PARAMETER_MAX_ARITY 12
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "host/authoring/sources.h"
#include "host/authoring/svg_geometry.h"

// clang-format off
#include <svgpp/policy/xml/libxml2.hpp>
#include <svgpp/svgpp.hpp>
// clang-format on

namespace naplps::authoring {
namespace {

using svg_detail::Matrix;
using svg_detail::Pt;

namespace tag = svgpp::tag;

// What a document may cost. The input's size bounds the parse; these bound
// the walk (it recurses), the shapes kept and the points they are cut into.
constexpr std::size_t kMaxDocumentBytes = 8u << 20;
constexpr int kMaxDepth = 48;
constexpr std::size_t kMaxElements = 50000;
constexpr std::size_t kMaxPoints = 400000;
constexpr std::size_t kMaxChars = 8000;
constexpr std::size_t kMaxVertices = 4096;  // one polygon's (the decoder's limit)
// Drawing this many unit screens away from the screen is no drawing anyone made.
constexpr double kFar = 64;
// A quarter of the screen: wider strokes are drawn this wide.
constexpr double kWidestStroke = 160;

// One shape of the drawing, in unit-screen coordinates (y up).
struct Item {
    enum Kind { Fill, Stroke, Rect, Circle, Arc, Text } kind = Fill;
    std::uint32_t rgb = 0;
    bool filled = false;
    double pel = 0;          // stroke width (unit screen)
    std::vector<Pt> points;  // Fill: outline; Stroke: polyline; Rect: corner, size;
                             // Circle: ends of a diameter; Arc: start, middle, end
    std::string text;        // Text: printable ASCII
    std::vector<Pt> flat;    // Arc: its flattened points, should it have to be cut
    Pt field;                // Text: the character field (width, height)
    double weight = 0;       // the share of the screen it paints, for the colour merge
};

struct Collector {
    std::vector<Item> items;
    std::size_t points = 0, chars = 0;
    bool overflow = false;
    bool haveFrame = false;
    // The root viewport fitted into the 640 x 480 screen as a viewer shows
    // it (pixels, y down), and the screen's pixels to the unit screen: the
    // terminal shows 25/32 of it in the 480 rows, so its pixels are not square.
    Matrix toScreen, toUnit;
    std::array<double, 4> frame{};  // the root viewport (x, y, width, height, user units)
    bool fillsScreen = false;       // ... fits the visible screen exactly (4:3)
    double flatness = 1.0 / 1024;
    double pixelsPerUnit = 640;
    double rowsPerUnit = 480 / (25.0 / 32);
    int servers = 0, translucent = 0, unprintable = 0, turnedText = 0, far = 0;
};

struct PaintValue {
    enum Kind { None, Colour, Current } kind = None;
    std::uint32_t rgb = 0;
};

struct StyleState {
    PaintValue fill{PaintValue::Colour, 0x000000};
    PaintValue stroke{};
    double strokeWidth = 1;
    std::uint32_t color = 0;
    double fontSize = 16;
    int anchor = 0;  // start, middle, end
    double opacity = 1, fillOpacity = 1, strokeOpacity = 1;
    bool hidden = false;   // visibility: a child may show itself again
    bool removed = false;  // display none, a bad transform, an empty viewport: the whole subtree
};

struct ColourFactory {
    typedef std::uint32_t color_type;
    static color_type create(unsigned char r, unsigned char g, unsigned char b) {
        return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    }
};

class BaseContext {
public:
    explicit BaseContext(Collector& out) : out_(&out) {
        length_.set_absolute_units_coefficient(96, tag::length_units::in());
    }

    void on_exit_element() {}
    void transform_matrix(const boost::array<double, 6>& m) {
        const Matrix next = matrix_ * Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
        if (next.finite()) matrix_ = next;
        else style_.removed = true;
    }
    void set_viewport(double x, double y, double w, double h) {
        length_.set_viewport_size(w, h);
        if (!out_->haveFrame && w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
            out_->haveFrame = true;
            // The viewport fitted into the visible unit screen, centred, keeping
            // its aspect; y turned up.
            constexpr double W = 640, H = 480;
            const double s = std::min(W / w, H / h);
            const double ox = (W - w * s) / 2 - x * s, oy = (H - h * s) / 2 - y * s;
            out_->toScreen = Matrix{s, 0, 0, s, ox, oy};
            const double kx = 1 / out_->pixelsPerUnit, ky = 1 / out_->rowsPerUnit;
            out_->toUnit = Matrix{kx, 0, 0, -ky, 0, H * ky} * out_->toScreen;
            out_->fillsScreen = std::fabs(w * s - W) < 1e-6 && std::fabs(h * s - H) < 1e-6;
            out_->frame = {x, y, w, h};
        }
    }
    void set_viewbox_size(double, double) {}
    void disable_rendering() { style_.removed = true; }
    void get_reference_viewport_size(double&, double&) {}
    void setReferenceSize(double w, double h) { length_.set_viewport_size(w, h); }

    typedef svgpp::factory::length::unitless<> length_factory_type;
    const length_factory_type& length_factory() const { return length_; }

    // ---- paint and style (inherited: a child's context starts as a copy)
    void set(tag::attribute::fill, tag::value::none) { style_.fill = {}; }
    void set(tag::attribute::fill, tag::value::currentColor) { style_.fill = {PaintValue::Current, 0}; }
    void set(tag::attribute::fill, std::uint32_t c, tag::skip_icc_color = {}) { style_.fill = {PaintValue::Colour, c}; }
    void set(tag::attribute::stroke, tag::value::none) { style_.stroke = {}; }
    void set(tag::attribute::stroke, tag::value::currentColor) { style_.stroke = {PaintValue::Current, 0}; }
    void set(tag::attribute::stroke, std::uint32_t c, tag::skip_icc_color = {}) {
        style_.stroke = {PaintValue::Colour, c};
    }
    // A paint server (gradient, pattern) by reference, with or without a
    // fallback: the fallback, else a mid grey (what a flat rendering of most
    // gradients comes nearest to).
    template <class... Rest>
    void set(tag::attribute::fill, tag::iri_fragment, Rest const&... rest) {
        style_.fill = server(rest...);
    }
    template <class Iri, class... Rest>
    void set(tag::attribute::fill, Iri const&, Rest const&... rest) {
        style_.fill = server(rest...);
    }
    template <class... Rest>
    void set(tag::attribute::stroke, tag::iri_fragment, Rest const&... rest) {
        style_.stroke = server(rest...);
    }
    template <class Iri, class... Rest>
    void set(tag::attribute::stroke, Iri const&, Rest const&... rest) {
        style_.stroke = server(rest...);
    }
    void set(tag::attribute::color, std::uint32_t c, tag::skip_icc_color = {}) { style_.color = c; }
    template <class V>
    void set(tag::attribute::color, V const&) {}
    void set(tag::attribute::stroke_width, double w) { style_.strokeWidth = std::isfinite(w) ? std::max(0.0, w) : 0; }
    template <class V>
    void set(tag::attribute::stroke_width, V const&) {}
    void set(tag::attribute::opacity, double v) { style_.opacity *= clampUnit(v); }
    void set(tag::attribute::fill_opacity, double v) { style_.fillOpacity = clampUnit(v); }
    void set(tag::attribute::stroke_opacity, double v) { style_.strokeOpacity = clampUnit(v); }
    // "inherit" keeps what the parent gave, which a child's context has already.
    void set(tag::attribute::opacity, tag::value::inherit) {}
    void set(tag::attribute::fill_opacity, tag::value::inherit) {}
    void set(tag::attribute::stroke_opacity, tag::value::inherit) {}
    void set(tag::attribute::fill, tag::value::inherit) {}
    void set(tag::attribute::stroke, tag::value::inherit) {}
    void set(tag::attribute::display, tag::value::none) { style_.removed = true; }
    template <class V>
    void set(tag::attribute::display, V const&) {}
    void set(tag::attribute::visibility, tag::value::hidden) { style_.hidden = true; }
    void set(tag::attribute::visibility, tag::value::collapse) { style_.hidden = true; }
    void set(tag::attribute::visibility, tag::value::visible) { style_.hidden = false; }
    template <class V>
    void set(tag::attribute::visibility, V const&) {}
    void set(tag::attribute::font_size, double v) {
        if (std::isfinite(v) && v >= 0) style_.fontSize = v;
    }
    template <class V>
    void set(tag::attribute::font_size, V const&) {}
    void set(tag::attribute::text_anchor, tag::value::start) { style_.anchor = 0; }
    void set(tag::attribute::text_anchor, tag::value::middle) { style_.anchor = 1; }
    void set(tag::attribute::text_anchor, tag::value::end) { style_.anchor = 2; }
    template <class V>
    void set(tag::attribute::text_anchor, V const&) {}

protected:
    static double clampUnit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

    // The colour a paint comes to, a translucent one blended with white; false
    // for none and for what cannot be seen.
    bool resolve(const PaintValue& p, double alpha, std::uint32_t& rgb) const {
        if (p.kind == PaintValue::None || style_.hidden || style_.removed) return false;
        const std::uint32_t c = p.kind == PaintValue::Current ? style_.color : p.rgb;
        const double a = std::clamp(alpha * style_.opacity, 0.0, 1.0);
        if (a <= 0.02) return false;
        if (a < 0.98) {
            ++out_->translucent;
            rgb = svg_detail::blend(c, 0xffffff, a);
        } else {
            rgb = c;
        }
        return true;
    }

    PaintValue server() const {
        ++out_->servers;
        return {PaintValue::Colour, 0x808080};
    }
    template <class Fragment>
    PaintValue server(Fragment const&) const {
        return server();
    }
    template <class Fragment>
    PaintValue server(Fragment const&, tag::value::none) const {
        return {};
    }
    template <class Fragment>
    PaintValue server(Fragment const&, tag::value::currentColor) const {
        return {PaintValue::Current, 0};
    }
    template <class Fragment>
    PaintValue server(Fragment const&, std::uint32_t c, tag::skip_icc_color = {}) const {
        return {PaintValue::Colour, c};
    }
    PaintValue server(tag::value::none) const { return {}; }
    PaintValue server(tag::value::currentColor) const { return {PaintValue::Current, 0}; }
    PaintValue server(std::uint32_t c, tag::skip_icc_color = {}) const { return {PaintValue::Colour, c}; }

    Matrix full() const { return out_->toUnit * matrix_; }
    Matrix onScreen() const { return out_->toScreen * matrix_; }
    // A circle of `radius` screen pixels as the terminal's circle, round on
    // the unit screen, which shows it 1/25 lower than wide: its radius split
    // between the two, when the error that leaves is within the flatness.
    bool roundEnough(double radius) const {
        const double kx = out_->pixelsPerUnit, ky = out_->rowsPerUnit;
        return radius * (kx - ky) / (kx + ky) <= out_->flatness * kx;
    }
    double unitRadius(double radius) const { return 2 * radius / (out_->pixelsPerUnit + out_->rowsPerUnit); }
    Pt map(Pt p) const { return full().apply(p); }
    // Whether a point lies where nobody draws: such a shape is dropped, as the
    // numbers would not fit any coordinate the stream can carry.
    bool far(Pt p) const { return !(std::fabs(p.x) <= kFar && std::fabs(p.y) <= kFar); }

    Collector* out_;
    StyleState style_;
    Matrix matrix_;
    length_factory_type length_;
};

// Paths and the shapes SVG++ turns into paths; circles come whole.
class ShapeContext : public BaseContext {
public:
    explicit ShapeContext(BaseContext const& parent) : BaseContext(parent) {}

    void path_move_to(double x, double y, tag::coordinate::absolute) {
        current_ = start_ = {x, y};
        if (!subpaths_.empty()) earlier_ += subpaths_.back().points.size();
        subpaths_.push_back({});
        put(map({x, y}));
    }
    void path_line_to(double x, double y, tag::coordinate::absolute) {
        ensureSubpath();
        current_ = {x, y};
        put(map(current_));
    }
    void path_cubic_bezier_to(double x1, double y1, double x2, double y2, double x, double y,
                              tag::coordinate::absolute) {
        ensureSubpath();
        const Pt p[4] = {map(current_), map({x1, y1}), map({x2, y2}), map({x, y})};
        current_ = {x, y};
        if (anyFar(p, 4)) return;
        svg_detail::flattenCubic(p, out_->flatness, subpaths_.back().points);
        counted();
    }
    void path_quadratic_bezier_to(double x1, double y1, double x, double y, tag::coordinate::absolute) {
        ensureSubpath();
        const Pt p[3] = {map(current_), map({x1, y1}), map({x, y})};
        current_ = {x, y};
        if (anyFar(p, 3)) return;
        svg_detail::flattenQuadratic(p, out_->flatness, subpaths_.back().points);
        counted();
    }
    void path_elliptical_arc_to(double rx, double ry, double rotation, bool large, bool sweep, double x, double y,
                                tag::coordinate::absolute) {
        ensureSubpath();
        svg_detail::ArcSegment arc;
        const bool curved = svg_detail::centreArc(current_, {x, y}, rx, ry, rotation, large, sweep, arc);
        current_ = {x, y};
        if (!curved) {
            put(map(current_));
            return;
        }
        const Matrix m = full();
        double scale = 0;
        const bool round = onScreen().uniform(scale) && roundEnough(arc.rx * scale);
        const double radius = std::max(arc.rx, arc.ry) * std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
        const Pt ends[2] = {map(arc.centre), {m.apply(arc.at(0.5))}};
        if (anyFar(ends, 2) || !(radius <= kFar)) {
            put(map(current_));
            return;
        }
        Subpath& s = subpaths_.back();
        const std::size_t at = s.points.size() - 1;
        svg_detail::flattenArc(
            arc, radius, out_->flatness, [&](Pt p) { return m.apply(p); }, s.points);
        // A circular arc under a transform that keeps circles round is drawn,
        // when stroked, as an ARC through three of its points.
        if (round && std::fabs(arc.rx - arc.ry) <= 1e-9 * arc.rx && std::fabs(arc.sweep) < 2 * M_PI - 1e-3)
            s.arcs.push_back({at, s.points.size() - 1, m.apply(arc.at(0.5))});
        counted();
    }
    void path_close_subpath() {
        if (!subpaths_.empty()) subpaths_.back().closed = true;
        current_ = start_;
    }
    void path_exit() {}

    // A circle, as an ARC where it stays round, else as a path.
    void set_circle(double cx, double cy, double r) {
        if (!(r > 0) || !std::isfinite(r)) return;
        const Matrix m = full();
        double scale = 0;
        if (onScreen().uniform(scale) && roundEnough(r * scale)) {
            const Pt c = m.apply({cx, cy});
            const double ru = unitRadius(r * scale);
            if (far(c) || !(ru <= kFar)) return;
            circle_ = {true, c, ru};
            return;
        }
        path_move_to(cx + r, cy, tag::coordinate::absolute());
        path_elliptical_arc_to(r, r, 0, false, true, cx - r, cy, tag::coordinate::absolute());
        path_elliptical_arc_to(r, r, 0, false, true, cx + r, cy, tag::coordinate::absolute());
        path_close_subpath();
    }

    void on_exit_element() {
        if (circle_.have) {
            emitCircle();
        } else {
            emitPath();
        }
    }

private:
    struct ArcMark {
        std::size_t from, to;  // the arc's first and last point in its subpath
        Pt middle;
    };
    struct Subpath {
        std::vector<Pt> points;
        std::vector<ArcMark> arcs;
        bool closed = false;
    };
    struct Circle {
        bool have = false;
        Pt centre;
        double radius = 0;
    };

    void ensureSubpath() {
        if (subpaths_.empty()) path_move_to(current_.x, current_.y, tag::coordinate::absolute());
    }
    bool anyFar(const Pt* p, int n) {
        for (int k = 0; k < n; ++k)
            if (far(p[k])) {
                ++out_->far;
                put(p[n - 1]);
                return true;
            }
        return false;
    }
    void put(Pt p) {
        if (far(p)) {
            ++out_->far;
            p = {std::clamp(std::isfinite(p.x) ? p.x : 0, -kFar, kFar),
                 std::clamp(std::isfinite(p.y) ? p.y : 0, -kFar, kFar)};
        }
        subpaths_.back().points.push_back(p);
        counted();
    }
    // The points so far against the limit (those of earlier subpaths kept as
    // a sum: a path of a hundred thousand moves costs no more than its points).
    void counted() {
        const std::size_t n = earlier_ + subpaths_.back().points.size();
        if (out_->points + n > kMaxPoints) {
            out_->overflow = true;
            subpaths_.clear();
            subpaths_.push_back({});
            earlier_ = 0;
        }
    }

    // The stroke's width in screen pixels: the width under the transform,
    // the mean of its two axes.
    double strokePel() const {
        const Matrix m = onScreen();
        const double w = style_.strokeWidth * std::sqrt(std::hypot(m.a, m.b) * std::hypot(m.c, m.d));
        return std::isfinite(w) ? std::min(w, kWidestStroke) : kWidestStroke;
    }

    void emitCircle() {
        std::uint32_t rgb = 0;
        const Pt c = circle_.centre;
        const double r = circle_.radius;
        if (resolve(style_.fill, style_.fillOpacity, rgb)) {
            Item it;
            it.kind = Item::Circle;
            it.rgb = rgb;
            it.filled = true;
            it.points = {{c.x - r, c.y}, {c.x + r, c.y}};
            it.weight = M_PI * r * r;
            out_->items.push_back(std::move(it));
        }
        if (resolve(style_.stroke, style_.strokeOpacity, rgb) && style_.strokeWidth > 0) {
            Item it;
            it.kind = Item::Circle;
            it.rgb = rgb;
            it.pel = strokePel();
            it.points = {{c.x - r, c.y}, {c.x + r, c.y}};
            it.weight = 2 * M_PI * r * std::max(it.pel, 1.0) / out_->pixelsPerUnit;
            out_->items.push_back(std::move(it));
        }
        out_->points += 2;
    }

    void emitPath() {
        if (out_->overflow || subpaths_.empty()) return;
        std::uint32_t rgb = 0;
        if (resolve(style_.fill, style_.fillOpacity, rgb)) emitFill(rgb);
        if (resolve(style_.stroke, style_.strokeOpacity, rgb) && style_.strokeWidth > 0) emitStroke(rgb);
        for (const Subpath& s : subpaths_) out_->points += s.points.size();
    }

    void emitFill(std::uint32_t rgb) {
        Item it;
        it.kind = Item::Fill;
        it.rgb = rgb;
        it.filled = true;
        // Several outlines in one polygon: each joined to the next from its
        // start, and at the end back the same way to the first. Each joining
        // edge is crossed twice, so the even-odd fill keeps holes and islands.
        std::vector<Pt> starts;
        std::size_t kept = 0;
        for (const Subpath& s : subpaths_) {
            if (s.points.size() < 3) continue;
            ++kept;
            if (!starts.empty()) it.points.push_back(s.points.front());
            it.points.insert(it.points.end(), s.points.begin() + (starts.empty() ? 0 : 1), s.points.end());
            if (!(s.points.back() == s.points.front())) it.points.push_back(s.points.front());
            starts.push_back(s.points.front());
        }
        for (std::size_t k = starts.size(); k-- > 1;) it.points.push_back(starts[k - 1]);
        while (it.points.size() > 3 && it.points.back() == it.points.front()) it.points.pop_back();
        if (it.points.size() < 3) return;
        svg_detail::limitVertices(it.points, kMaxVertices);
        it.weight = svg_detail::bboxArea(it.points);
        if (kept == 1 && asRect(it)) return;
        out_->items.push_back(std::move(it));
    }

    // A filled axis-aligned rectangle becomes a RECT.
    bool asRect(Item& fill) {
        const auto& p = fill.points;
        if (p.size() != 4) return false;
        const bool a = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
        const bool b = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
        if (!a && !b) return false;
        const double x0 = std::min(p[0].x, p[2].x), x1 = std::max(p[0].x, p[2].x);
        const double y0 = std::min(p[0].y, p[2].y), y1 = std::max(p[0].y, p[2].y);
        fill.kind = Item::Rect;
        fill.points = {{x0, y0}, {x1 - x0, y1 - y0}};
        out_->items.push_back(std::move(fill));
        return true;
    }

    void emitStroke(std::uint32_t rgb) {
        const double pel = strokePel();
        for (const Subpath& s : subpaths_) {
            std::vector<Pt> pts = s.points;
            if (pts.empty()) continue;
            if (s.closed && pts.size() > 1 && !(pts.back() == pts.front())) pts.push_back(pts.front());
            if (pts.size() == 1) pts.push_back(pts.front());
            std::size_t from = 0;
            for (const ArcMark& m : s.arcs) {
                if (m.from < from || m.to >= pts.size() || m.to <= m.from) continue;
                strokeRun(rgb, pel, pts, from, m.from);
                Item a;
                a.kind = Item::Arc;
                a.rgb = rgb;
                a.pel = pel;
                a.points = {pts[m.from], m.middle, pts[m.to]};
                a.flat.assign(pts.begin() + static_cast<std::ptrdiff_t>(m.from),
                              pts.begin() + static_cast<std::ptrdiff_t>(m.to) + 1);
                a.weight = std::max(pel, 1.0) / out_->pixelsPerUnit * 2 *
                           (std::hypot(m.middle.x - pts[m.from].x, m.middle.y - pts[m.from].y) +
                            std::hypot(pts[m.to].x - m.middle.x, pts[m.to].y - m.middle.y));
                out_->items.push_back(std::move(a));
                from = m.to;
            }
            strokeRun(rgb, pel, pts, from, pts.size() - 1);
        }
    }

    void strokeRun(std::uint32_t rgb, double pel, const std::vector<Pt>& pts, std::size_t from, std::size_t to) {
        if (to <= from && !(pts.size() == 2 && from == 0)) return;
        Item it;
        it.kind = Item::Stroke;
        it.rgb = rgb;
        it.pel = pel;
        // A long run as several lines, each within a shape's vertex limit,
        // each starting where the one before ended.
        const std::size_t last = std::max(to, from + 1);
        for (std::size_t start = from; start < last; start += kMaxVertices - 1) {
            const std::size_t end = std::min(last, start + kMaxVertices - 1);
            it.points.assign(pts.begin() + static_cast<std::ptrdiff_t>(start),
                             pts.begin() + static_cast<std::ptrdiff_t>(end) + 1);
            it.weight = std::max(pel, 1.0) / out_->pixelsPerUnit * svg_detail::length(it.points);
            out_->items.push_back(it);
        }
    }

    std::vector<Subpath> subpaths_;
    std::size_t earlier_ = 0;
    Circle circle_;
    Pt current_, start_;
};

// Text and its spans: runs of characters, each placed at its own x and y or
// after what came before it.
class TextContext : public BaseContext {
public:
    explicit TextContext(BaseContext const& parent) : BaseContext(parent), root_(this) {}
    explicit TextContext(TextContext& parent) : BaseContext(parent), root_(parent.root_) {}

    template <class Range>
    void set(tag::attribute::x, Range const& r) {
        if (!boost::empty(r)) root_->cursor_.x = *boost::begin(r), root_->placed_ = true;
    }
    template <class Range>
    void set(tag::attribute::y, Range const& r) {
        if (!boost::empty(r)) root_->cursor_.y = *boost::begin(r), root_->placed_ = true;
    }
    void set(tag::attribute::x, double v) { root_->cursor_.x = v, root_->placed_ = true; }
    void set(tag::attribute::y, double v) { root_->cursor_.y = v, root_->placed_ = true; }
    using BaseContext::set;

    template <class Range>
    void set_text(Range const& r) {
        std::uint32_t rgb = 0;
        if (!resolve(style_.fill, style_.fillOpacity, rgb)) rgb = 0xffffffffu;  // advances, draws nothing
        TextContext& root = *root_;
        for (auto it = boost::begin(r); it != boost::end(r); ++it) {
            unsigned char c = static_cast<unsigned char>(*it);
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            if (c >= 0x80) {
                // One '?' for each character of another alphabet (its UTF-8 lead byte).
                if (c < 0xc0) continue;
                ++out_->unprintable;
                c = '?';
            }
            if (c < 0x20 || c == 0x7f) continue;
            if (c == ' ' && (root.pendingSpace_ || root.glyphs_.empty())) continue;
            root.pendingSpace_ = c == ' ';
            root.glyphs_.push_back({static_cast<char>(c), rgb, style_.fontSize, matrix_, root.cursor_, root.placed_});
            root.placed_ = false;
            root.cursor_.x += advance(style_.fontSize);
        }
    }

    void on_exit_element() {
        if (root_ == this) emit();
    }

private:
    struct Glyph {
        char c;
        std::uint32_t rgb;
        double size;
        Matrix m;
        Pt at;
        bool placed;
    };
    static double advance(double size) { return 0.6 * size; }

    // Each run that starts where it was placed becomes cells of one field
    // size; the field from the font size: capitals are 6/10 of the terminal's
    // field high and a sans serif's about 0.72 of its size, and its
    // characters advance about 0.6 of it.
    void emit() {
        while (!glyphs_.empty() && glyphs_.back().c == ' ') glyphs_.pop_back();
        std::size_t k = 0;
        while (k < glyphs_.size()) {
            std::size_t end = k + 1;
            while (end < glyphs_.size() && !glyphs_[end].placed && glyphs_[end].size == glyphs_[k].size &&
                   glyphs_[end].rgb == glyphs_[k].rgb)
                ++end;
            run(k, end);
            k = end;
        }
    }

    void run(std::size_t from, std::size_t to) {
        const Glyph& g = glyphs_[from];
        if (g.rgb == 0xffffffffu || out_->chars >= kMaxChars) return;
        double scale = 0;
        if (!g.m.uniform(scale) || std::fabs(g.m.b) > 1e-6 * scale) ++out_->turnedText;
        const Matrix m = out_->toUnit * g.m, px = out_->toScreen * g.m;
        const double em = g.size * std::sqrt(std::hypot(px.a, px.b) * std::hypot(px.c, px.d));
        // On a grid of 1/512 (finer than a pixel across), so that the stream's
        // operands hold the field and the cells' origins exactly.
        auto grid = [](double v) { return std::round(v * 512) / 512; };
        const Pt field{std::max(1.0, std::round(advance(1) * em / out_->pixelsPerUnit * 512)) / 512,
                       std::max(1.0, std::round(1.2 * em / out_->rowsPerUnit * 512)) / 512};
        if (!(em > 0) || !(em < 2000)) return;
        double width = 0;
        for (std::size_t k = from; k < to; ++k) width += advance(1) * glyphs_[k].size;
        Pt at = g.at;
        at.x -= g.m.a != 0 && style_.anchor ? width * style_.anchor / 2 : 0;
        Pt base = m.apply(at);
        if (far(base)) return;
        Item it;
        it.kind = Item::Text;
        it.rgb = g.rgb;
        it.field = field;
        it.points = {{grid(base.x), grid(base.y - 0.2 * field.y)}};
        for (std::size_t k = from; k < to && out_->chars < kMaxChars; ++k, ++out_->chars) it.text += glyphs_[k].c;
        it.weight = field.x * field.y * static_cast<double>(it.text.size()) * 0.15;
        out_->items.push_back(std::move(it));
    }

    TextContext* root_;
    std::vector<Glyph> glyphs_;
    Pt cursor_;
    bool placed_ = true;
    bool pendingSpace_ = false;
};

struct ChildContexts {
    template <class Parent, class Element, class Enable = void>
    struct apply {
        typedef svgpp::factory::context::on_stack<BaseContext> type;
    };
};
template <class Element>
struct ChildContexts::apply<
    BaseContext, Element,
    typename boost::enable_if<boost::mpl::has_key<svgpp::traits::shape_elements, Element>>::type> {
    typedef svgpp::factory::context::on_stack<ShapeContext> type;
};
template <>
struct ChildContexts::apply<BaseContext, tag::element::text, void> {
    typedef svgpp::factory::context::on_stack<TextContext> type;
};
template <class Element>
struct ChildContexts::apply<TextContext, Element, void> {
    typedef svgpp::factory::context::on_stack<TextContext> type;
};

struct ShapesPolicy {
    typedef boost::mpl::set5<tag::element::rect, tag::element::line, tag::element::ellipse, tag::element::polyline,
                             tag::element::polygon>
        convert_to_path;
    typedef boost::mpl::set1<tag::element::circle> collect_attributes;
    static const bool convert_only_rounded_rect_to_path = false;
};

// Whatever the drawing has that this does not draw (unknown elements and
// attributes, values that do not parse) is passed over, as a viewer would.
template <class Context>
struct Lenient {
    typedef Context context_type;
    template <class... A>
    static bool unknown_element(A const&...) {
        return true;
    }
    template <class... A>
    static bool unknown_attribute(A const&...) {
        return true;
    }
    template <class... A>
    static bool unexpected_attribute(A const&...) {
        return true;
    }
    template <class... A>
    static bool required_attribute_not_found(A const&...) {
        return true;
    }
    template <class... A>
    static bool parse_failed(A const&...) {
        return true;
    }
    template <class... A>
    static bool unexpected_element(A const&...) {
        return true;
    }
    template <class... A>
    static bool negative_value(A const&...) {
        return true;
    }
    typedef boost::exception intercepted_exception_type;
    template <class XMLElement>
    static bool add_element_info(intercepted_exception_type&, XMLElement const&) {
        throw;
    }
};

struct ErrorPolicies {
    template <class Context>
    struct apply {
        typedef Lenient<Context> type;
    };
};

struct Attributes : svgpp::policy::attribute_traversal::default_policy {
    // The viewport's attributes first, so that set_viewport comes before the
    // transform and the shapes.
    typedef boost::mpl::if_<
        boost::mpl::has_key<boost::mpl::set1<tag::element::svg>, boost::mpl::_1>,
        boost::mpl::vector<tag::attribute::x, tag::attribute::y, tag::attribute::width, tag::attribute::height,
                           tag::attribute::viewBox, tag::attribute::preserveAspectRatio,
                           svgpp::notify_context<tag::event::after_viewport_attributes>>::type,
        boost::mpl::empty_sequence>
        get_priority_attributes_by_element;
};

typedef boost::mpl::fold<
    svgpp::traits::shape_elements,
    boost::mpl::set<tag::element::svg, tag::element::g, tag::element::a, tag::element::text, tag::element::tspan>::type,
    boost::mpl::insert<boost::mpl::_1, boost::mpl::_2>>::type Elements;

typedef boost::mpl::fold<
    boost::mpl::protect<
        boost::mpl::joint_view<svgpp::traits::shapes_attributes_by_element, svgpp::traits::viewport_attributes>>,
    boost::mpl::set<tag::attribute::transform, tag::attribute::fill, tag::attribute::stroke,
                    tag::attribute::stroke_width, tag::attribute::color, tag::attribute::opacity,
                    tag::attribute::fill_opacity, tag::attribute::stroke_opacity, tag::attribute::display,
                    tag::attribute::visibility, tag::attribute::font_size, tag::attribute::text_anchor,
                    boost::mpl::pair<tag::element::text, tag::attribute::x>,
                    boost::mpl::pair<tag::element::text, tag::attribute::y>,
                    boost::mpl::pair<tag::element::tspan, tag::attribute::x>,
                    boost::mpl::pair<tag::element::tspan, tag::attribute::y>>::type,
    boost::mpl::insert<boost::mpl::_1, boost::mpl::_2>>::type Processed;

// SVG++'s reader of libxml2's text nodes gives a range into a string it has
// already freed, and of the node's following siblings too; this one gives the
// node's own content, which lives as long as the document.
struct XmlElements : svgpp::policy::xml::element_iterator<xmlNode*> {
    static element_text_type get_text(iterator_type node) {
        const char* s = node->content ? reinterpret_cast<const char*>(node->content) : "";
        return boost::as_literal(s);
    }
};

typedef svgpp::document_traversal<
    svgpp::xml_element_policy<XmlElements>, svgpp::processed_elements<Elements>, svgpp::processed_attributes<Processed>,
    svgpp::viewport_policy<svgpp::policy::viewport::as_transform>, svgpp::context_factories<ChildContexts>,
    svgpp::color_factory<svgpp::factory::color::percentage_adapter<ColourFactory>>,
    svgpp::basic_shapes_policy<ShapesPolicy>, svgpp::error_policy<Lenient<BaseContext>>,
    svgpp::length_policy<svgpp::policy::length::forward_to_method<BaseContext>>,
    svgpp::attribute_traversal_policy<Attributes>>
    Traversal;

// ---- the document ----------------------------------------------------------

struct XmlDoc {
    xmlDocPtr doc = nullptr;
    ~XmlDoc() {
        if (doc) xmlFreeDoc(doc);
    }
};

bool isSvgRoot(xmlNodePtr root) {
    if (!root || root->type != XML_ELEMENT_NODE || !root->name) return false;
    if (std::strcmp(reinterpret_cast<const char*>(root->name), "svg") != 0) return false;
    return !root->ns || !root->ns->href ||
           std::strcmp(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg") == 0;
}

// How deep and how many elements, without recursing; false past the limits.
// What the walk passes over that a viewer would draw, for the notes.
struct Unread {
    int references = 0;  // use, image, foreignObject, textPath
    int sheets = 0;      // style
    int clips = 0;       // clipPath, mask
};

bool withinLimits(xmlNodePtr root, std::string& error, Unread& unread) {
    std::size_t elements = 0;
    int depth = 0;
    xmlNodePtr n = root;
    auto is = [](xmlNodePtr e, const char* name) {
        return std::strcmp(reinterpret_cast<const char*>(e->name), name) == 0;
    };
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            if (n->name) {
                if (is(n, "use") || is(n, "image") || is(n, "foreignObject") || is(n, "textPath")) ++unread.references;
                if (is(n, "style")) ++unread.sheets;
                if (is(n, "clipPath") || is(n, "mask")) ++unread.clips;
            }
            if (++elements > kMaxElements) {
                error = "the drawing has more than " + std::to_string(kMaxElements) + " elements";
                return false;
            }
            if (n->children) {
                if (++depth > kMaxDepth) {
                    error = "the drawing nests elements more than " + std::to_string(kMaxDepth) + " deep";
                    return false;
                }
                n = n->children;
                continue;
            }
        }
        while (n && n != root && !n->next) {
            n = n->parent;
            --depth;
        }
        if (!n || n == root) break;
        n = n->next;
    }
    return true;
}

// An entity reference anywhere stops the document: SVG++ would expand it
// again at every use (a few lines of entities can stand for gigabytes), and
// an external one names a file or an address to fetch.
bool hasEntityReferences(xmlNodePtr root) {
    std::vector<xmlNodePtr> stack{root};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        for (; n; n = n->next) {
            if (n->type == XML_ENTITY_REF_NODE) return true;
            if (n->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr a = n->properties; a; a = a->next)
                    for (xmlNodePtr v = a->children; v; v = v->next)
                        if (v->type == XML_ENTITY_REF_NODE) return true;
                if (n->children) stack.push_back(n->children);
            }
        }
    }
    return false;
}

std::string parseError(const char* what) {
    const xmlError* e = xmlGetLastError();
    std::string out = what;
    if (e && e->message) {
        std::string m = e->message;
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        out += ": " + m + " (line " + std::to_string(e->line) + ")";
    }
    return out;
}

// Every point cut to what the stream's operands reach and the screen shows:
// the unit screen from 0 to just under 1 across, and its visible height.
// Shapes that cross the edge are cut along it, so what shows is unchanged.
std::vector<Item> clipped(std::vector<Item> items, double visible, double flatness) {
    const svg_detail::Box box{0, 0, 1 - 1.0 / 2048, visible};
    auto inside = [&](const std::vector<Pt>& pts) {
        return std::all_of(pts.begin(), pts.end(), [&](Pt p) { return box.contains(p); });
    };
    std::vector<Item> out;
    out.reserve(items.size());
    auto keepStroke = [&](Item it, const std::vector<Pt>& pts) {
        it.kind = Item::Stroke;
        it.flat.clear();
        for (std::vector<Pt>& run : svg_detail::clipPolyline(pts, box)) {
            Item part = it;
            part.points = std::move(run);
            out.push_back(std::move(part));
        }
    };
    auto keepFill = [&](Item it, const std::vector<Pt>& pts) {
        it.kind = Item::Fill;
        it.points = svg_detail::clipPolygon(pts, box);
        if (it.points.size() >= 3) out.push_back(std::move(it));
    };
    for (Item& it : items) {
        switch (it.kind) {
            case Item::Fill:
                if (inside(it.points)) out.push_back(std::move(it));
                else keepFill(it, it.points);
                break;
            case Item::Stroke:
                if (inside(it.points)) out.push_back(std::move(it));
                else keepStroke(it, it.points);
                break;
            case Item::Rect: {
                const Pt p = it.points[0], q{p.x + it.points[1].x, p.y + it.points[1].y};
                const Pt a{std::max(p.x, box.x0), std::max(p.y, box.y0)},
                    b{std::min(q.x, box.x1), std::min(q.y, box.y1)};
                if (!(a.x < b.x && a.y < b.y)) break;
                it.points = {a, {b.x - a.x, b.y - a.y}};
                out.push_back(std::move(it));
                break;
            }
            case Item::Arc:
                if (inside(it.points) && inside(it.flat)) out.push_back(std::move(it));
                else keepStroke(it, it.flat);
                break;
            case Item::Circle: {
                const Pt a = it.points[0], b = it.points[1];
                const double r = (b.x - a.x) / 2;
                const Pt c{(a.x + b.x) / 2, a.y};
                if (box.contains({c.x - r, c.y - r}) && box.contains({c.x + r, c.y + r})) {
                    out.push_back(std::move(it));
                    break;
                }
                svg_detail::ArcSegment circle;
                circle.centre = c;
                circle.rx = circle.ry = r;
                circle.sweep = 2 * M_PI;
                std::vector<Pt> ring{circle.at(0)};
                svg_detail::flattenArc(
                    circle, r, flatness, [](Pt p) { return p; }, ring);
                if (it.filled) keepFill(it, ring);
                else keepStroke(it, ring);
                break;
            }
            case Item::Text: {
                // The characters whose cells lie on the screen.
                if (!(it.field.y < visible / 2) || !(it.field.x < 0.5)) break;
                Item kept = it;
                kept.text.clear();
                bool started = false;
                Pt at = it.points[0];
                for (char ch : it.text) {
                    const bool on = box.contains(at) && box.contains({at.x + it.field.x, at.y + it.field.y});
                    if (on && !started) kept.points[0] = at, started = true;
                    if (started && !on) break;
                    if (on) kept.text += ch;
                    at.x += it.field.x;
                }
                if (!kept.text.empty()) out.push_back(std::move(kept));
                break;
            }
        }
    }
    return out;
}

// A filled rectangle over the whole screen, first of all, is the background.
bool coversScreen(const Collector& c, const Item& it) {
    if (!c.fillsScreen || it.kind != Item::Rect) return false;
    const Pt p = it.points[0], s = it.points[1];
    constexpr double e = 1e-6;
    return p.x <= e && p.y <= e && p.x + s.x >= 1 - 1.0 / 1024 && p.y + s.y >= 480 / c.rowsPerUnit - e;
}

// `pel` in unit-screen units.
napterm::Op styled(napterm::OpKind kind, std::uint8_t colour, napterm::Vec pel = {}) {
    napterm::Op op;
    op.kind = kind;
    op.style.color = colour;
    op.style.mode = napterm::ColourMode::Map;
    op.style.pel = pel;
    return op;
}

// Strokes thinner than this many pixels are drawn with the one-pixel pel.
constexpr double kThinStroke = 1.5;

Source finish(Collector c, const SvgOptions& options) {
    Source src;
    napterm::Picture& pic = src.picture;
    {
        // The start state a decoded stream has: its map and visible height.
        const napterm::Picture blank = napterm::decode({});
        pic.initialMap = blank.initialMap;
        pic.visibleHeight = blank.visibleHeight;
    }
    c.items = clipped(std::move(c.items), 480 / c.rowsPerUnit, c.flatness);
    std::uint32_t background = 0xffffff;
    std::size_t first = 0;
    if (!c.items.empty() && coversScreen(c, c.items[0])) {
        background = c.items[0].rgb;
        first = 1;
    }
    // Small shapes dropped (text is kept: it is there to be read).
    std::vector<const Item*> kept;
    int dropped = 0;
    for (std::size_t k = first; k < c.items.size(); ++k) {
        const Item& it = c.items[k];
        if (it.kind != Item::Text && it.weight < options.minArea) {
            ++dropped;
            continue;
        }
        kept.push_back(&it);
    }

    // The colours as the map can hold them, weighted by what they paint; a
    // drawing of very many is first cut to its 256 most used.
    std::map<std::uint32_t, double> weights;
    weights[svg_detail::shown(background)] += 0.75;
    for (const Item* it : kept) weights[svg_detail::shown(it->rgb)] += std::max(it->weight, 1e-9);
    std::vector<svg_detail::WeightedColour> colours;
    for (const auto& [rgb, w] : weights) colours.push_back({rgb, w});
    const std::size_t distinct = colours.size();
    std::map<std::uint32_t, std::uint32_t> firstCut;
    if (colours.size() > 256) {
        std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.weight > b.weight; });
        std::vector<svg_detail::WeightedColour> top(colours.begin(), colours.begin() + 256);
        for (std::size_t k = 256; k < colours.size(); ++k) {
            std::size_t best = 0;
            for (std::size_t j = 1; j < top.size(); ++j)
                if (svg_detail::colourDistance(colours[k].rgb, top[j].rgb) <
                    svg_detail::colourDistance(colours[k].rgb, top[best].rgb))
                    best = j;
            top[best].weight += colours[k].weight;
            firstCut[colours[k].rgb] = top[best].rgb;
        }
        colours = std::move(top);
    }
    const std::size_t limit = static_cast<std::size_t>(std::clamp(options.colours, 1, 16));
    std::vector<std::size_t> to;
    const std::vector<std::uint32_t> palette = svg_detail::mergeColours(colours, limit, to);
    std::map<std::uint32_t, std::uint8_t> entry;
    for (std::size_t k = 0; k < colours.size(); ++k) entry[colours[k].rgb] = static_cast<std::uint8_t>(to[k]);
    auto entryOf = [&](std::uint32_t rgb) {
        std::uint32_t s = svg_detail::shown(rgb);
        if (auto f = firstCut.find(s); f != firstCut.end()) s = f->second;
        return entry[s];
    };

    for (std::size_t k = 0; k < palette.size(); ++k) {
        napterm::Op op;
        op.kind = napterm::OpKind::SetColor;
        op.index = static_cast<std::uint8_t>(k);
        op.rgb = {svg_detail::sixBits((palette[k] >> 16) & 0xff), svg_detail::sixBits((palette[k] >> 8) & 0xff),
                  svg_detail::sixBits(palette[k] & 0xff)};
        pic.ops.push_back(op);
    }
    pic.ops.push_back(styled(napterm::OpKind::Clear, entryOf(background)));

    auto addPoints = [&](napterm::Op& op, const std::vector<Pt>& pts, napterm::Vec shift) {
        op.first = static_cast<std::uint32_t>(pic.points.size());
        op.count = static_cast<std::uint32_t>(pts.size());
        for (const Pt& p : pts) pic.points.push_back({p.x - shift.x, p.y - shift.y});
    };
    for (const Item* it : kept) {
        const std::uint8_t colour = entryOf(it->rgb);
        // A pel is stamped up and right of the point it is at: a wide stroke's
        // points go down and left by half of it, to lie along its middle.
        const napterm::Vec pel =
            it->pel >= kThinStroke ? napterm::Vec{it->pel / c.pixelsPerUnit, it->pel / c.rowsPerUnit} : napterm::Vec{};
        const napterm::Vec half{pel.x / 2, pel.y / 2};
        switch (it->kind) {
            case Item::Fill: {
                napterm::Op op = styled(napterm::OpKind::Polygon, colour);
                op.filled = true;
                addPoints(op, it->points, {});
                pic.ops.push_back(op);
                break;
            }
            case Item::Rect: {
                napterm::Op op = styled(napterm::OpKind::Rect, colour);
                op.filled = true;
                op.first = static_cast<std::uint32_t>(pic.points.size());
                op.count = 2;
                pic.points.push_back({it->points[0].x, it->points[0].y});
                pic.points.push_back({it->points[1].x, it->points[1].y});
                pic.ops.push_back(op);
                break;
            }
            case Item::Stroke: {
                napterm::Op op = styled(napterm::OpKind::Line, colour, pel);
                addPoints(op, it->points, half);
                pic.ops.push_back(op);
                break;
            }
            case Item::Circle:
            case Item::Arc: {
                napterm::Op op = styled(napterm::OpKind::Arc, colour, it->filled ? napterm::Vec{} : pel);
                op.filled = it->filled;
                addPoints(op, it->points, it->filled ? napterm::Vec{} : half);
                pic.ops.push_back(op);
                break;
            }
            case Item::Text: {
                Pt at = it->points[0];
                for (char ch : it->text) {
                    napterm::Op op = styled(napterm::OpKind::Char, colour);
                    op.set = napterm::CharSet::Primary;
                    op.code = static_cast<std::uint8_t>(ch);
                    op.origin = {at.x, at.y};
                    op.field = {it->field.x, it->field.y};
                    pic.ops.push_back(op);
                    at.x += it->field.x;
                }
                break;
            }
        }
    }

    if (distinct > limit)
        src.notes.push_back(std::to_string(distinct) + " colours merged into " + std::to_string(palette.size()) +
                            " map entries (each into its nearest)");
    if (dropped)
        src.notes.push_back(std::to_string(dropped) + " shapes smaller than the smallest area kept were dropped");
    if (c.servers)
        src.notes.push_back(std::to_string(c.servers) +
                            " gradient or pattern paints drawn flat (their fallback colour, else grey)");
    if (c.translucent) src.notes.push_back(std::to_string(c.translucent) + " translucent paints blended with white");
    if (c.unprintable) src.notes.push_back(std::to_string(c.unprintable) + " characters outside ASCII written as '?'");
    if (c.turnedText) src.notes.push_back(std::to_string(c.turnedText) + " rotated or skewed texts written upright");
    if (c.far) src.notes.push_back(std::to_string(c.far) + " points far off the screen were moved to its edge");
    return src;
}

}  // namespace

std::optional<SvgOptions> coarser(const SvgOptions& options) {
    // Three ways to give up detail, taken in turn: curves flattened twice as
    // far from the true ones (down to 1/128 of the screen, some 5 pixels),
    // shapes smaller than a growing area dropped (up to 1/256 of the screen),
    // and halving the colours (down to two).
    constexpr double kRoughest = 1.0 / 128, kLargestDrop = 1.0 / 256;
    auto level = [](double v, double first, double step) {
        return v < first ? 0.0 : 1 + std::log(v / first) / std::log(step);
    };
    const double flat = std::log2(std::max(options.flatness, 1e-9) * 1024);
    const double drop = level(options.minArea, 1.0 / 65536, 4);
    const double col = std::log2(16.0 / std::clamp(options.colours, 1, 16));
    const bool canFlat = options.flatness < kRoughest * 0.999;
    const bool canDrop = options.minArea < kLargestDrop * 0.999;
    const bool canCol = options.colours > 2;
    SvgOptions next = options;
    if (canFlat && (!canDrop || flat <= drop) && (!canCol || flat <= col)) {
        next.flatness = std::min(kRoughest, options.flatness * 2);
    } else if (canDrop && (!canCol || drop <= col)) {
        next.minArea = options.minArea <= 0 ? 1.0 / 65536 : std::min(kLargestDrop, options.minArea * 4);
    } else if (canCol) {
        next.colours = std::clamp(options.colours, 2, 16) / 2;
        next.colours = std::max(2, next.colours);
    } else {
        return std::nullopt;
    }
    return next;
}

std::optional<Source> fromSvg(std::span<const std::uint8_t> document, const SvgOptions& options, std::string& error) {
    error.clear();
    if (document.empty()) {
        error = "empty input";
        return std::nullopt;
    }
    if (document.size() > kMaxDocumentBytes) {
        error = "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB";
        return std::nullopt;
    }
    if (!(options.flatness > 0) || !std::isfinite(options.flatness) || options.colours < 1 ||
        !std::isfinite(options.minArea)) {
        error = "bad options: flatness must be above 0, colours at least 1";
        return std::nullopt;
    }
    // NONET: nothing is fetched; no DTD is loaded and no entity substituted
    // (the defaults); errors come back here rather than on stderr.
    xmlResetLastError();
    XmlDoc xml;
    xml.doc = xmlReadMemory(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size()), nullptr,
                            nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!xml.doc) {
        error = parseError("not an XML document");
        return std::nullopt;
    }
    xmlNodePtr root = xmlDocGetRootElement(xml.doc);
    if (!isSvgRoot(root)) {
        error = "not an SVG document (its root element is not <svg>)";
        return std::nullopt;
    }
    Unread unread;
    if (!withinLimits(root, error, unread)) return std::nullopt;
    if (hasEntityReferences(root)) {
        error = "the document uses XML entities, which are not read";
        return std::nullopt;
    }

    Collector out;
    out.flatness = std::clamp(options.flatness, 1e-6, 1.0);
    out.rowsPerUnit = 480 / napterm::decode({}).visibleHeight;
    BaseContext context(out);
    // The root's size when it gives none: its viewBox, else the terminal's screen.
    {
        double w = 640, h = 480;
        if (xmlChar* vb = xmlGetProp(root, reinterpret_cast<const xmlChar*>("viewBox"))) {
            double v[4];
            const char* s = reinterpret_cast<const char*>(vb);
            int got = 0;
            while (got < 4 && *s) {
                char* end = nullptr;
                v[got] = std::strtod(s, &end);
                if (end == s) break;
                ++got;
                s = end;
                while (*s == ' ' || *s == ',' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
            }
            if (got == 4 && v[2] > 0 && v[3] > 0 && std::isfinite(v[2]) && std::isfinite(v[3])) w = v[2], h = v[3];
            xmlFree(vb);
        }
        context.setReferenceSize(w, h);
    }
    try {
        Traversal::load_document(root, context);
    } catch (const std::exception& e) {
        error = std::string("the drawing could not be read: ") + e.what();
        return std::nullopt;
    } catch (...) {
        error = "the drawing could not be read";
        return std::nullopt;
    }
    if (out.overflow) {
        error = "the drawing has more than " + std::to_string(kMaxPoints) + " points once its curves are flattened";
        return std::nullopt;
    }
    Source src = finish(std::move(out), options);
    if (unread.references)
        src.notes.push_back(std::to_string(unread.references) +
                            " use, image, foreignObject or textPath elements not drawn (nothing is fetched)");
    if (unread.sheets) src.notes.push_back("style sheets are not read: shapes take only their own attributes' paint");
    if (unread.clips) src.notes.push_back("clip paths and masks are not applied: what they cut is drawn whole");
    return src;
}

}  // namespace naplps::authoring
