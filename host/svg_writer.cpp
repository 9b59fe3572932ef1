// SVG straight from the vector document: one element per object, mapped the
// way the bitmap painter maps the document so that both outputs agree.
#include "svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/bytes.h"
#include "kernel/vec.h"

namespace naplps {
namespace {

// Used in arc() to turn degrees into the radians that std::cos and std::sin take.
constexpr double kPi = 3.14159265358979323846;
// Ascent of the fixed-pitch face as a fraction of its size: text is anchored
// at the top-left of its cell, SVG places it on the baseline.
constexpr double kTextAscent = 0.76;

// Guards every coordinate before it reaches the output: to_chars would write "inf" or "nan", which
// SVG does not accept as a number.
bool finite(double v) { return std::isfinite(v); }

// Shortest text that reads back as the same double; "-0" is printed as "0".
void appendNumber(std::string& out, double v) {
    // Negative zero compares equal to zero, so this assignment replaces it and drops its sign.
    if (v == 0.0) v = 0.0;
    char buf[64];
    // to_chars ignores the locale, so the decimal separator is a point on every system. The
    // shortest form of a double is far below 64 characters, so the buffer cannot run out.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

std::string num(double v) {
    std::string s;
    appendNumber(s, v);
    return s;
}

// Red sits in the lowest byte and the top byte is ignored: 0x00804020 gives "#204080".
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
    // A tab, or a CR or LF outside a pair, is dropped here too and leaves no space behind.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return;  // control characters
    // Half a surrogate pair arrives here unchanged from textLines() and is dropped, since UTF-8
    // cannot encode it.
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
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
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

// The text split into lines at each CR LF pair, as escaped UTF-8.
std::vector<std::string> textLines(const uint16_t* text, int32_t length) {
    // Starts with one empty line, so lines.back() is always valid and null or empty text still
    // yields one line. Text that ends in CR LF yields an empty last line.
    std::vector<std::string> lines(1);
    if (!text || length <= 0) return lines;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t u = text[i];
        if (u == 0x0D && i + 1 < length && text[i + 1] == 0x0A) {
            lines.emplace_back();
            ++i;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The low half is consumed as well, so it is not looked at again.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendXmlChar(lines.back(), u);
    }
    return lines;
}

// Holds the two values that depend on the whole picture, the y mirror and the size of a device
// pixel, and turns one object at a time into markup. Its methods are const, so no object affects
// how a later one is written.
class Writer {
public:
    Writer(double minX, double minY, double maxX, double maxY, int width, int height)
        : flip_(minY + maxY) {
        const double ex = maxX - minX, ey = maxY - minY;
        // One device pixel in picture units: the larger of the two scales,
        // so that a thin pen stays visible in both directions.
        px_ = std::max(ex / std::max(width, 1), ey / std::max(height, 1));
        // Written as a negated test so that NaN is caught too. The extent can still be zero for
        // huge coordinates, where adding 1.0 is lost in rounding.
        if (!(px_ > 0.0) || !finite(px_)) px_ = 1.0;
    }

    // Mirrors y inside the picture's own box, so the viewBox keeps its corner and size: with y
    // from 10 to 30 the sum is 40, and 10 maps to 30 and 30 to 10.
    double y(double v) const { return flip_ - v; }

    // stroke, stroke-width and dashes of an object's pen.
    std::string pen(const VecObjectView& o) const {
        // The width is in picture units. A picture of 200 x 100 units at 100 x 100 pixels has a
        // pixel size of 2, so a pen of width 0.5 is drawn 2 wide.
        const double w = std::max(std::fabs(static_cast<double>(o.penWidthX)), px_);
        std::string s = " stroke=\"" + colour(o.penColor) + "\" stroke-width=\"" + num(w) + "\"";
        // Dash and gap lengths are in multiples of the drawn width: style 1 with a width of 2
        // gives "12 6". Other styles leave the pattern empty and the line solid.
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
        // Has to be written out, because SVG fills a shape black when it has no fill attribute.
        return " fill=\"none\"";
    }

    // Checks every point before writing the first, so `out` is untouched when the result is false.
    // One bad point drops the whole object.
    bool points(const VecObjectView& o, std::string& out) const {
        if (o.pointCount <= 0 || !o.points) return false;
        for (int32_t i = 0; i < o.pointCount; ++i) {
            const double x = o.points[2 * i], yy = o.points[2 * i + 1];
            if (!finite(x) || !finite(y(yy))) return false;
        }
        for (int32_t i = 0; i < o.pointCount; ++i) {
            if (i) out += ' ';
            appendNumber(out, o.points[2 * i]);
            out += ',';
            appendNumber(out, y(o.points[2 * i + 1]));
        }
        return true;
    }

    // One element for the object, or nothing when it cannot be drawn.
    std::string element(const VecObjectView& o) const {
        switch (o.type) {
        case OBJECT_LINE: {
            // Two points are four numbers, and all four are read below.
            if (o.pointCount < 2 || !o.points) return {};
            const double x1 = o.points[0], y1 = y(o.points[1]), x2 = o.points[2], y2 = y(o.points[3]);
            if (!allFinite({x1, y1, x2, y2})) return {};
            return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
                   "\"" + pen(o) + " stroke-linecap=\"butt\"/>\n";
        }
        case OBJECT_RECTANGLE: {
            if (o.pointCount < 2 || !o.points) return {};
            const double x1 = o.points[0], y1 = y(o.points[1]), x2 = o.points[2], y2 = y(o.points[3]);
            // The differences are checked as well, since two finite corners can lie so far apart
            // that their distance overflows to infinity.
            if (!allFinite({x1, y1, x2, y2, std::fabs(x2 - x1), std::fabs(y2 - y1)})) return {};
            // The corners may come in any order and the mirror swaps top and bottom, while SVG
            // wants the top-left corner and sizes that are not negative.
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
            // With evenodd, areas that the outline encloses twice stay open; SVG's default rule
            // could fill them.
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
        if (!allFinite({o.centerX, y(o.centerY), r, o.startAngle, sweep})) return {};
        // More than a whole turn is drawn as exactly one, which the branch for 360 degrees below
        // relies on.
        sweep = std::clamp(sweep, -360.0, 360.0);
        const bool filled = o.type == OBJECT_FILLED_ARC;
        // Works out the point in the y-up picture and mirrors it last, so angles keep their
        // anticlockwise sense here.
        auto at = [&](double deg, double& x, double& yy) {
            const double a = deg * kPi / 180.0;
            x = o.centerX + r * std::cos(a);
            yy = y(o.centerY + r * std::sin(a));
        };
        double sx, sy, ex, ey;
        at(o.startAngle, sx, sy);
        at(o.startAngle + sweep, ex, ey);
        if (!allFinite({sx, sy, ex, ey})) return {};
        // A positive sweep turns anticlockwise in the y-up picture, which is
        // the negative direction once y is flipped.
        const char* dir = sweep > 0 ? "0" : "1";
        // With centre (50,50), radius 10, a mirror sum of 100, start 0 and sweep 90, the path runs
        // from (60,50) to about (50,40) as "A10,10 0 0,0".
        std::string d = "M" + num(sx) + "," + num(sy);
        const std::string radii = " A" + num(r) + "," + num(r) + " 0 ";
        if (std::fabs(sweep) >= 360.0) {
            // A whole turn: two half arcs, since one arc cannot end where it starts.
            double mx, my;
            // The midpoint lies half a turn from the start, so each half arc has distinct ends and
            // needs no large-arc flag.
            at(o.startAngle + sweep / 2, mx, my);
            d += radii + "0," + dir + " " + num(mx) + "," + num(my);
            d += radii + "0," + dir + " " + num(ex) + "," + num(ey);
        } else {
            // Two arcs of the same radius and direction flag can join the same ends, so the first
            // flag picks the one longer than half a turn: a sweep of 270 needs 1.
            d += radii + (std::fabs(sweep) > 180.0 ? "1," : "0,") + dir + " " + num(ex) + "," + num(ey);
        }
        // Closes the path straight from the end to the start, so the filled area is bounded by the
        // chord and not by lines to the centre.
        if (filled) d += " Z";
        return "<path d=\"" + d + "\"" + (filled ? fill(o) : std::string(" fill=\"none\"")) + pen(o) + "/>\n";
    }

    std::string text(const VecObjectView& o) const {
        const double size = std::fabs(o.textHeight);
        const double x = o.anchorX, top = y(o.anchorY);
        if (!allFinite({x, top, size, top + size * kTextAscent})) return {};
        const std::vector<std::string> lines = textLines(o.text, o.textLength);
        // The baseline lies 0.76 of the size below the anchor: top 20 and size 10 give 27.6.
        // xml:space keeps runs of spaces, which would otherwise collapse.
        std::string s = "<text x=\"" + num(x) + "\" y=\"" + num(top + size * kTextAscent) +
                        "\" font-family=\"DejaVu Sans Mono\" font-size=\"" + num(size) + "\" fill=\"" +
                        colour(o.hasBrush ? o.brushColor : o.penColor) + "\" xml:space=\"preserve\">";
        if (lines.size() == 1) {
            // Already escaped by textLines(); escaping it again would show the entities as text.
            s += lines[0];
        } else {
            for (size_t i = 0; i < lines.size(); ++i) {
                // Lines are one font size apart. Each has an absolute position, so an empty line
                // still takes up its height.
                const double ly = top + size * kTextAscent + static_cast<double>(i) * size;
                s += "<tspan x=\"" + num(x) + "\" y=\"" + num(ly) + "\">" + lines[i] + "</tspan>";
            }
        }
        s += "</text>\n";
        return s;
    }

    double flip_;
    double px_ = 1.0;
};

}  // namespace

// Settles a usable box first, because the viewBox, the background and the Writer must all share
// it, then writes the objects in index order. SVG paints in document order, so later objects cover
// earlier ones.
std::string renderSvg(const void* vectorHandle, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Each corner is two doubles, x and then y 8 bytes further on.
    double minX = rdF64(vectorHandle, VECTOR_MIN_CORNER), minY = rdF64(vectorHandle, VECTOR_MIN_CORNER + 8);
    double maxX = rdF64(vectorHandle, VECTOR_MAX_CORNER), maxY = rdF64(vectorHandle, VECTOR_MAX_CORNER + 8);
    if (!finite(minX) || !finite(maxX) || !finite(minY) || !finite(maxY) || !finite(maxX - minX) ||
        !finite(maxY - minY)) {
        minX = minY = 0.0;
        maxX = maxY = 1.0;
    }
    // A viewBox needs a positive extent; a document of one point gets a unit box around it.
    if (!(maxX > minX)) {
        // A document whose points all have x = 5 gets a box from 4.5 to 5.5. A reversed extent is
        // treated the same way, around its minimum.
        minX -= 0.5;
        maxX = minX + 1.0;
    }
    if (!(maxY > minY)) {
        minY -= 0.5;
        maxY = minY + 1.0;
    }
    const Writer w(minX, minY, maxX, maxY, width, height);

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Without "none" the viewer would keep the proportions and leave margins; here x and y stretch
    // separately to fill the given width and height.
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"" + num(minX) + " " + num(minY) + " " +
           num(maxX - minX) + " " + num(maxY - minY) + "\" preserveAspectRatio=\"none\">\n";
    // Must come before the objects, or it would cover them.
    out += "<rect x=\"" + num(minX) + "\" y=\"" + num(minY) + "\" width=\"" + num(maxX - minX) + "\" height=\"" +
           num(maxY - minY) + "\" fill=\"#000000\"/>\n";
    const int64_t count = vecObjectCount(vectorHandle);
    for (int64_t i = 0; i < count; ++i) {
        VecObjectView o{};
        // An object that cannot be read is skipped and the rest are still written.
        if (vecGetObject(vectorHandle, i, &o) != STATUS_SUCCESS) continue;
        out += w.element(o);
    }
    out += "</svg>\n";
    return out;
}

}  // namespace naplps
