// SVG straight from the vector document: one element per object, mapped the
// way the bitmap painter maps the document so that both outputs agree.
#include "svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "host/cli/report.h"
#include "host/filter/loader.h"
#include "kernel/bytes.h"
#include "kernel/vec.h"

namespace naplps {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The painter's face (cairo measures it below), then any fixed-pitch face
// where that one is missing.
constexpr const char* kFace = "DejaVu Sans Mono";
constexpr const char* kFontFamily = "DejaVu Sans Mono, monospace";

// Where the baseline lies below the top of a cell, as a fraction of the
// character height: measured from the face the painter uses, at the same
// device size and in the same way (its metrics are hinted to whole pixels),
// so that SVG text sits where the bitmap's does.
class TextMetrics {
public:
    TextMetrics() = default;
    TextMetrics(const TextMetrics&) = delete;
    TextMetrics& operator=(const TextMetrics&) = delete;
    ~TextMetrics() {
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }

    // fx, fy: the character height in device pixels along x and y.
    double ascentFraction(double fx, double fy) {
        const auto key = std::make_pair(fx, fy);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        double a = 0.8;
        if (!cr_) {
            surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
            cr_ = cairo_create(surface_);
            vecPrepareFonts();  // batch workers measure text at once
            cairo_select_font_face(cr_, kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        }
        cairo_matrix_t fm;
        cairo_matrix_init(&fm, fx, 0, 0, fy, 0, 0);
        cairo_set_font_matrix(cr_, &fm);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        if (cairo_status(cr_) == CAIRO_STATUS_SUCCESS && fe.ascent + fe.descent > 0)
            a = fe.ascent / (fe.ascent + fe.descent);
        cache_.emplace(key, a);
        return a;
    }

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::map<std::pair<double, double>, double> cache_;
};

bool finite(double v) { return std::isfinite(v); }

// Shortest text that reads back as the same double; "-0" is printed as "0".
void appendNumber(std::string& out, double v) {
    if (v == 0.0) v = 0.0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

std::string num(double v) {
    std::string s;
    appendNumber(s, v);
    return s;
}

std::string colour(uint32_t packed) {
    static const char* hex = "0123456789abcdef";
    const unsigned r = packed & 0xFF, g = (packed >> 8) & 0xFF, b = (packed >> 16) & 0xFF;
    std::string s = "#";
    for (unsigned c : {r, g, b}) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// UTF-8 for one code point that XML 1.0 allows; others are dropped.
void appendXmlChar(std::string& out, uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return;  // control characters
    if (cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return;
    switch (cp) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += "&quot;"; return;
        default: break;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Writer {
public:
    // The view in picture units and the pixel size, with y flipped about
    // the middle of the bounds.
    Writer(double flip, double viewWidth, double viewHeight, int width, int height)
        : flip_(flip), width_(width), height_(height) {
        // Device pixels per picture unit along each axis.
        sx_ = width / viewWidth;
        sy_ = height / viewHeight;
    }

    double y(double v) const { return flip_ - v; }

    // stroke, stroke-width and dashes of an object's pen.
    std::string pen(const VecObjectView& o) const {
        // The width the painter strokes it with, in device pixels (at least
        // one, at most the picture's diagonal), back in picture units along
        // x: the pen's own width when the painter keeps it.
        const double pixels = vecPenPixels(o.penWidthX, sx_, width_, height_);
        const double w = o.penWidthX > 0 && pixels == o.penWidthX * sx_ ? o.penWidthX : pixels / sx_;
        std::string s = " stroke=\"" + colour(o.penColor) + "\" stroke-width=\"" + num(w) + "\"";
        std::vector<double> pattern;
        switch (o.penStyle) {
            case 1: pattern = {6, 3}; break;
            case 2: pattern = {1, 2}; break;
            case 3: pattern = {6, 3, 1, 3}; break;
            default: break;
        }
        if (!pattern.empty()) {
            s += " stroke-dasharray=\"";
            for (size_t i = 0; i < pattern.size(); ++i) {
                if (i) s += ' ';
                appendNumber(s, pattern[i] * w);
            }
            s += '"';
        }
        return s;
    }

    std::string fill(const VecObjectView& o) const {
        if (o.hasBrush && o.brushStyle == 0) return " fill=\"" + colour(o.brushColor) + "\"";
        return " fill=\"none\"";
    }

    // The finite points of a polyline or polygon; false when none is left.
    bool points(const VecObjectView& o, std::string& out) const {
        if (o.pointCount <= 0 || !o.points) return false;
        for (int32_t i = 0; i < o.pointCount; ++i) {
            const double x = o.points[2 * i], yy = y(o.points[2 * i + 1]);
            if (!finite(x) || !finite(yy)) continue;
            if (!out.empty()) out += ' ';
            appendNumber(out, x);
            out += ',';
            appendNumber(out, yy);
        }
        return !out.empty();
    }

    // One element for the object, or nothing when it cannot be drawn.
    std::string element(const VecObjectView& o) const {
        switch (o.type) {
            case OBJECT_LINE: {
                if (o.pointCount < 2 || !o.points) return {};
                const double x1 = o.points[0], y1 = y(o.points[1]), x2 = o.points[2], y2 = y(o.points[3]);
                if (!allFinite({x1, y1, x2, y2})) return {};
                return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
                       "\"" + pen(o) + " stroke-linecap=\"butt\"/>\n";
            }
            case OBJECT_RECTANGLE: {
                if (o.pointCount < 2 || !o.points) return {};
                const double x1 = o.points[0], y1 = y(o.points[1]), x2 = o.points[2], y2 = y(o.points[3]);
                if (!allFinite({x1, y1, x2, y2, std::fabs(x2 - x1), std::fabs(y2 - y1)})) return {};
                return "<rect x=\"" + num(std::min(x1, x2)) + "\" y=\"" + num(std::min(y1, y2)) + "\" width=\"" +
                       num(std::fabs(x2 - x1)) + "\" height=\"" + num(std::fabs(y2 - y1)) + "\"" + fill(o) + pen(o) +
                       "/>\n";
            }
            case OBJECT_POLYLINE:
            case OBJECT_POLYGON: {
                std::string pts;
                if (!points(o, pts)) return {};
                if (o.type == OBJECT_POLYLINE)
                    return "<polyline points=\"" + pts + "\" fill=\"none\"" + pen(o) + "/>\n";
                return "<polygon points=\"" + pts + "\" fill-rule=\"evenodd\"" + fill(o) + pen(o) + "/>\n";
            }
            case OBJECT_CIRCLE: {
                const double cx = o.centerX, cy = y(o.centerY), r = std::fabs(o.radius);
                if (!allFinite({cx, cy, r})) return {};
                return "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"" + num(r) + "\"" + fill(o) + pen(o) +
                       "/>\n";
            }
            case OBJECT_ARC:
            case OBJECT_FILLED_ARC: return arc(o);
            case OBJECT_TEXT: return text(o);
            default: return {};
        }
    }

private:
    static bool allFinite(std::initializer_list<double> vs) {
        return std::all_of(vs.begin(), vs.end(), [](double v) { return finite(v); });
    }

    std::string arc(const VecObjectView& o) const {
        const double r = std::fabs(o.radius);
        double sweep = o.sweep;
        // A negative radius puts every point opposite its angle.
        const double start = o.radius < 0 ? o.startAngle + 180.0 : o.startAngle;
        if (!allFinite({o.centerX, y(o.centerY), r, start, sweep})) return {};
        sweep = std::clamp(sweep, -360.0, 360.0);
        const bool filled = o.type == OBJECT_FILLED_ARC;
        auto at = [&](double deg, double& x, double& yy) {
            const double a = deg * kPi / 180.0;
            x = o.centerX + r * std::cos(a);
            yy = y(o.centerY + r * std::sin(a));
        };
        double sx, sy, ex, ey;
        at(start, sx, sy);
        at(start + sweep, ex, ey);
        if (!allFinite({sx, sy, ex, ey})) return {};
        // A positive sweep turns anticlockwise in the y-up picture, which is
        // the negative direction once y is flipped.
        const char* dir = sweep > 0 ? "0" : "1";
        std::string d = "M" + num(sx) + "," + num(sy);
        const std::string radii = " A" + num(r) + "," + num(r) + " 0 ";
        if (std::fabs(sweep) >= 360.0) {
            // A whole turn: two half arcs, since one arc cannot end where it starts.
            double mx, my;
            at(start + sweep / 2, mx, my);
            d += radii + "0," + dir + " " + num(mx) + "," + num(my);
            d += radii + "0," + dir + " " + num(ex) + "," + num(ey);
        } else {
            d += radii + (std::fabs(sweep) > 180.0 ? "1," : "0,") + dir + " " + num(ex) + "," + num(ey);
        }
        if (filled) d += " Z";
        return "<path d=\"" + d + "\"" + (filled ? fill(o) : std::string(" fill=\"none\"")) + pen(o) + "/>\n";
    }

    // Each character in its own <tspan>, at its cell from the kernel's text
    // layout: renderers that take only the first of a list of positions
    // (librsvg) still put every character where the painter does, whatever
    // the text's path and lines.
    std::string text(const VecObjectView& o) const {
        const double h = std::fabs(o.textHeight);
        if (!allFinite({o.anchorX, o.anchorY, h}) || o.textLength <= 0 || !o.text) return {};
        // Text too small or too large for the painter to draw is left out here too.
        const double fx = h * sx_, fy = h * sy_;
        if (!(std::min(fx, fy) >= VEC_TEXT_MIN_PIXELS) || !(std::max(fx, fy) <= VEC_TEXT_MAX_PIXELS)) return {};
        const double baseline = h * metrics_.ascentFraction(fx, fy);
        // Called back from the kernel, which is C: nothing may be thrown
        // through it, so a failure is kept and thrown once it has returned.
        struct Glyphs {
            const Writer* writer;
            double baseline;
            std::string body, glyph;
            std::exception_ptr failure;
        } out{this, baseline, {}, {}, {}};
        const auto add = [](const VecTextCell* c, void* user) {
            Glyphs& g = *static_cast<Glyphs*>(user);
            // A space draws nothing; a character XML cannot hold is left out.
            if (g.failure || c->codePoint == ' ') return;
            try {
                g.glyph.clear();
                appendXmlChar(g.glyph, c->codePoint);
                const double gx = c->left, gy = g.writer->y(c->top) + g.baseline;
                if (g.glyph.empty() || !finite(gx) || !finite(gy)) return;
                g.body += "<tspan x=\"";
                appendNumber(g.body, gx);
                g.body += "\" y=\"";
                appendNumber(g.body, gy);
                g.body += "\">" + g.glyph + "</tspan>";
            } catch (...) {
                g.failure = std::current_exception();
            }
        };
        vecLayoutText(o.text, o.textLength, o.textPath, o.anchorX, o.anchorY, o.textHeight, add, &out);
        if (out.failure) std::rethrow_exception(out.failure);
        const std::string& body = out.body;
        if (body.empty()) return {};
        return std::string("<text font-family=\"") + kFontFamily + "\" font-size=\"" + num(h) + "\" fill=\"" +
               colour(o.penColor) + "\" xml:space=\"preserve\">" + body + "</text>\n";
    }

    double flip_;
    double width_, height_;
    double sx_ = 1.0, sy_ = 1.0;
    mutable TextMetrics metrics_;
};

}  // namespace

std::string renderSvg(const void* vectorHandle, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    double minX = rdF64(vectorHandle, VECTOR_MIN_CORNER), minY = rdF64(vectorHandle, VECTOR_MIN_CORNER + 8);
    double maxX = rdF64(vectorHandle, VECTOR_MAX_CORNER), maxY = rdF64(vectorHandle, VECTOR_MAX_CORNER + 8);
    if (!finite(minX) || !finite(maxX) || !finite(minY) || !finite(maxY) || !finite(maxX - minX) ||
        !finite(maxY - minY)) {
        minX = minY = maxX = maxY = 0.0;
    }
    // The view: the bounds, except that an axis without extent is centred on
    // the bounds at the other axis's scale (one pixel per unit when both are
    // flat), as the painter maps it.
    double ex = maxX - minX, ey = maxY - minY;
    const bool flatX = !(ex > 0), flatY = !(ey > 0);
    if (flatX && flatY) {
        ex = width;
        ey = height;
    } else if (flatX) {
        ex = ey * width / height;
    } else if (flatY) {
        ey = ex * height / width;
    }
    const double vx = flatX ? minX - ex / 2 : minX, vy = flatY ? minY - ey / 2 : minY;
    Writer w(minY + maxY, ex, ey, width, height);
    // The box in the fewest digits that hold it (257.55, not 257.54999999999995).
    const std::string bx = shortNumber(vx), by = shortNumber(vy), bw = shortNumber(ex), bh = shortNumber(ey);
    const std::string box = bx + " " + by + " " + bw + " " + bh;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"" + box + "\" preserveAspectRatio=\"none\">\n";
    out += "<rect x=\"" + bx + "\" y=\"" + by + "\" width=\"" + bw + "\" height=\"" + bh + "\" fill=\"#000000\"/>\n";
    const int64_t count = vecObjectCount(vectorHandle);
    for (int64_t i = 0; i < count; ++i) {
        VecObjectView o{};
        // A view the kernel cannot make fails the SVG rather than leaving the object out.
        if (vecGetObject(vectorHandle, i, &o) != STATUS_SUCCESS)
            throw FilterError("cannot read object " + std::to_string(i) + " of the document (out of memory)");
        out += w.element(o);
    }
    out += "</svg>\n";
    return out;
}

}  // namespace naplps
