// The vector output's scene written as SVG text: colours as classes,
// blinking as CSS keyframes; a mask is a luminance <mask>, exact.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "vector_scene.h"

namespace napterm::vec {
namespace {

// ---------------------------------------------------------------- SVG text
// v with `digits` decimals into buf; the end of the text. Where the standard
// library has no floating-point to_chars (the web build's), printf's "%.*f"
// rounds alike.
char* fixedText(char* buf, std::size_t size, double v, int digits) {
#if defined(__cpp_lib_to_chars)
    return std::to_chars(buf, buf + size, v, std::chars_format::fixed, digits).ptr;
#else
    // snprintf returns the length the full text would have had, so it is cut to the size - 1
    // characters really stored; a negative return (an error) gives an empty text.
    const int n = std::snprintf(buf, size, "%.*f", digits, v);
    return buf + (n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1));
#endif
}

// Appends v with at most three decimals and no trailing zeros: 12.5 goes from "12.500" to "12.5",
// and 3 from "3.000" to "3".
void num(std::string& out, double v) {
    // A value that would round to nothing is made a true zero, or -0.0004 would be written as
    // "-0".
    if (std::fabs(v) < 5e-4) v = 0;
    char buf[64];
    char* end = fixedText(buf, sizeof buf, v, 3);
    // Zeros are stripped only behind a decimal point; without one they would be digits of the
    // number itself.
    if (std::find(buf, end, '.') != end) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    out.append(buf, end);
}

void hexColour(std::string& out, const Rgb8& c) {
    static const char* hex = "0123456789abcdef";
    out += '#';
    for (const std::uint8_t v : c) {
        out += hex[v >> 4];
        out += hex[v & 15];
    }
}

// Whether the entry differs from its first-phase colour anywhere in the cycle. An empty cycle
// stands for a still picture, in which nothing blinks.
bool blinks(const std::vector<moment::Phase>& cycle, std::size_t entry) {
    if (cycle.empty()) return false;
    const auto& first = cycle.front().map[entry];
    return std::any_of(cycle.begin(), cycle.end(), [&](const moment::Phase& p) { return p.map[entry] != first; });
}

// Keyframes b<entry> for each entry that changes colour in the cycle: its
// colour at the start of each phase where it changes, held (step-end) until
// the next, the cycle's length being 100 %.
std::string blinkKeyframes(const std::vector<moment::Phase>& cycle) {
    std::string out;
    std::uint64_t period = 0;
    for (const moment::Phase& p : cycle) period += p.tenths;
    for (std::size_t k = 0; k < kTransparent; ++k) {
        if (!blinks(cycle, k)) continue;
        out += "@keyframes b" + std::to_string(k) + "{";
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            // The first phase is written even when it equals the last, as the animation needs a
            // starting colour; later phases appear only on a change. With a period of 20 tenths, a
            // change at tenth 5 gives "25%".
            if (i > 0 && cycle[i].map[k] == cycle[i - 1].map[k]) continue;
            char pct[32];
            char* e = fixedText(pct, sizeof pct, 100.0 * cycle[i].start / static_cast<double>(period), 4);
            while (e[-1] == '0') --e;
            if (e[-1] == '.') --e;
            out.append(pct, e);
            out += "%{fill:";
            hexColour(out, cycle[i].map[k]);
            out += "}";
        }
        // The last colour is repeated at the end, since CSS would otherwise make up a 100%
        // keyframe from the element's own fill.
        out += "100%{fill:";
        hexColour(out, cycle.back().map[k]);
        out += "}}\n";
    }
    return out;
}

// Turns items into SVG elements, and writes each pattern or mask into defs the first time an item
// refers to it. So defs is complete only after the last call of items(). The scene is held by
// reference and must outlive the writer.
class SvgWriter {
public:
    explicit SvgWriter(const Scene& sc) : sc_(sc) {}

    // Luma: inside masks, address 0 black (off) and any other white (on).
    void items(const std::vector<Item>& list, bool luma, std::string& out) {
        for (const Item& it : list) item(it, luma, out);
    }

    // A definition is added once its text is finished, so those it uses itself stand ahead of it.
    std::string defs;

private:
    void item(const Item& it, bool luma, std::string& out) {
        if (!it.group) {
            out += "<path";
            paintAttr(it.paint, luma, out);
            if (it.evenOdd) out += " fill-rule=\"evenodd\"";
            out += " d=\"";
            // All the polygons go into one path as closed subpaths, so that the fill rule works
            // across them and an inner outline can cut a hole.
            for (const Poly& p : it.polys) {
                for (std::size_t k = 0; k < p.size(); ++k) {
                    out += k == 0 ? 'M' : 'L';
                    num(out, p[k].x);
                    out += ' ';
                    num(out, p[k].y);
                }
                out += 'Z';
            }
            out += "\"/>\n";
            return;
        }
        // Counts the <g> elements opened, none to two, so that the same number is closed after the
        // content.
        int close = 0;
        if (!it.transform.identity()) {
            out += "<g transform=\"matrix(";
            const double m[] = {it.transform.a, it.transform.b, it.transform.c,
                                it.transform.d, it.transform.e, it.transform.f};
            for (int k = 0; k < 6; ++k) {
                if (k) out += ' ';
                num(out, m[k]);
            }
            out += ")\">\n";
            ++close;
        }
        // The mask goes on a <g> inside the transformed one, so its coordinates are read in the
        // group's own frame. The item's hole and holeBox are not consulted here.
        if (it.mask >= 0) {
            out += "<g mask=\"url(#" + maskId(it.mask) + ")\">\n";
            ++close;
        }
        items(it.content, luma, out);
        while (close-- > 0) out += "</g>\n";
    }

    static std::string cls(std::uint8_t c, bool luma) {
        // On or off is decided by the address alone, not by the colour the map gives it.
        if (luma) return c == 0 ? "k0" : "k1";
        return "c" + std::to_string(std::min<int>(c, kTransparent));
    }

    void paintAttr(Paint p, bool luma, std::string& out) {
        if (p.pattern < 0) {
            out += " class=\"" + cls(p.color, luma) + "\"";
        } else {
            out += " fill=\"url(#" + patternId(p, luma) + ")\"";
        }
    }

    std::string patternId(const Paint& p, bool luma) {
        // The same pattern needs separate definitions for colour and for luma, and for each tile
        // origin, so all of these are in the key.
        const auto key = std::make_tuple(p.pattern, luma, p.ox, p.oy);
        const auto it = patterns_.find(key);
        if (it != patterns_.end()) return it->second;
        const std::string name = (luma ? "q" : "p") + std::to_string(patterns_.size());
        // Entered before the tile's shapes are written: a pattern met among them then sees a
        // larger size() and gets a different number. Both prefixes share the count, so p0 may be
        // followed by q1.
        patterns_.emplace(key, name);
        const PatternDef& d = sc_.patterns[static_cast<std::size_t>(p.pattern)];
        std::string s = "<pattern id=\"" + name + "\" patternUnits=\"userSpaceOnUse\"";
        if (p.ox != 0 || p.oy != 0) {
            s += " x=\"";
            num(s, p.ox);
            s += "\" y=\"";
            num(s, p.oy);
            s += "\"";
        }
        s += " width=\"" + std::to_string(d.w) + "\" height=\"" + std::to_string(d.h) + "\">\n";
        if (d.opaque)
            s += "<rect class=\"" + cls(d.bg, luma) + "\" width=\"" + std::to_string(d.w) + "\" height=\"" +
                 std::to_string(d.h) + "\"/>\n";
        // Shapes here may append definitions of their own to defs, which is why this one is built
        // in a separate string.
        items(d.on, luma, s);
        s += "</pattern>\n";
        defs += s;
        return name;
    }

    // The index alone is the key, as a mask's content is written in luma wherever it is used.
    std::string maskId(std::int32_t id) {
        const auto it = masks_.find(id);
        if (it != masks_.end()) return it->second;
        const std::string name = "m" + std::to_string(id);
        masks_.emplace(id, name);
        const MaskDef& m = sc_.masks[static_cast<std::size_t>(id)];
        std::string s = "<mask id=\"" + name + "\" maskUnits=\"userSpaceOnUse\" x=\"";
        num(s, m.x0);
        s += "\" y=\"";
        num(s, m.y0);
        s += "\" width=\"";
        // Reversed bounds give an empty rectangle, as SVG does not allow a negative length.
        num(s, std::max(0.0, m.x1 - m.x0));
        s += "\" height=\"";
        num(s, std::max(0.0, m.y1 - m.y0));
        s += "\">\n";
        // Where nothing is painted the mask is off, and a later shape in address 0 paints black
        // over white, turning that part off again.
        items(m.items, true, s);
        s += "</mask>\n";
        defs += s;
        return name;
    }

    const Scene& sc_;
    std::map<std::tuple<std::int32_t, bool, double, double>, std::string> patterns_;
    std::map<std::int32_t, std::string> masks_;
};

}  // namespace
}  // namespace napterm::vec

namespace napterm {

std::string toSvg(const Picture& picture, const VectorOptions& options) {
    using namespace vec;
    checkSize(options);
    const std::size_t end = entriesShown(picture, options);
    const Scene sc =
        buildScene(picture, end, moment::partShown(options.moment, end), options.maxVertices, options.crispEdges);
    const auto map = colours(picture, end, options);
    SvgWriter w(sc);
    std::string body;
    // The body is made before the header because writing it is what fills w.defs, which has to be
    // output ahead of it.
    w.items(sc.items, false, body);

    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
        "width=\"";
    num(out, options.width);
    out += "\" height=\"";
    num(out, options.height);
    // The 640 x 480 scene is stretched to the size asked for, each axis by itself: at 1280 x 480
    // only x doubles.
    out += "\" viewBox=\"0 0 640 480\" preserveAspectRatio=\"none\"";
    if (options.crispEdges) out += " shape-rendering=\"crispEdges\"";
    out += ">\n<style>\n";
    std::vector<moment::Phase> cycle;
    // Only a picture shown to its last entry is animated; otherwise the cycle stays empty and the
    // classes below get plain colours.
    if (options.animate && end == picture.ops.size())
        cycle = moment::blinkCycle(picture, end, TimelineLimits{}.maxCycleTenths);
    out += blinkKeyframes(cycle);
    for (std::size_t k = 0; k < map.size(); ++k) {
        out += ".c" + std::to_string(k) + "{fill:";
        hexColour(out, map[k]);
        if (blinks(cycle, k)) {
            std::uint64_t period = 0;
            for (const moment::Phase& p : cycle) period += p.tenths;
            // Started as far into the cycle as the still's blink time.
            const std::uint64_t into = options.moment.blinkTenths % period;
            // Tenths of a second become milliseconds. The negative delay starts the animation
            // partway: with a period of 20 and a blink time of 27, into is 7, giving "2000ms" and
            // "-700ms".
            out += ";animation:b" + std::to_string(k) + " " + std::to_string(period * 100) + "ms step-end infinite";
            if (into) out += " -" + std::to_string(into * 100) + "ms";
        }
        out += "}\n";
    }
    out +=
        ".k0{fill:#000000}\n.k1{fill:#ffffff}\n</style>\n<defs>\n<clipPath id=\"screen\"><rect width=\"640\" "
        "height=\"480\"/></clipPath>\n";
    out += w.defs;
    // The clip is applied outside the flip, in SVG's own y-down space. The matrix maps y to 480 -
    // y, so the scene's y = 0 lands on the bottom edge.
    out += "</defs>\n<g clip-path=\"url(#screen)\">\n<g transform=\"matrix(1 0 0 -1 0 480)\">\n";
    out += body;
    out += "</g>\n</g>\n</svg>\n";
    return out;
}

}  // namespace napterm
