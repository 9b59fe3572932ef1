// The display list as data, for listing what a picture draws without
// painting it, and that data as text (one entry a line) or JSON.
#include "napterm/describe.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace napterm {

// The names go into the text listing unquoted, ahead of fields split by spaces, so a name of two
// words is joined with a hyphen, as in "blink-stop". The switch has no default label, which lets a
// compiler warn when a new kind has no case here.
const char* name(OpKind kind) {
    switch (kind) {
        case OpKind::Clear: return "clear";
        case OpKind::Point: return "point";
        case OpKind::Line: return "line";
        case OpKind::Polygon: return "polygon";
        case OpKind::Rect: return "rect";
        case OpKind::Arc: return "arc";
        case OpKind::Char: return "char";
        case OpKind::SetColor: return "set-color";
        case OpKind::Blink: return "blink";
        case OpKind::BlinkStop: return "blink-stop";
        case OpKind::Wait: return "wait";
        case OpKind::Scroll: return "scroll";
        case OpKind::Raster: return "raster";
    }
    // Reached only by a value that matches no enumerator, such as a number cast to OpKind; the
    // caller still gets a printable string and never null.
    return "?";
}

const char* name(LineTexture texture) {
    switch (texture) {
        case LineTexture::Solid: return "solid";
        case LineTexture::Dotted: return "dotted";
        case LineTexture::Dashed: return "dashed";
        case LineTexture::DotDash: return "dot-dash";
    }
    return "?";
}

const char* name(FillPattern fill) {
    switch (fill) {
        case FillPattern::Solid: return "solid";
        case FillPattern::Vertical: return "vertical";
        case FillPattern::Horizontal: return "horizontal";
        case FillPattern::Cross: return "cross";
        case FillPattern::MaskA: return "mask-a";
        case FillPattern::MaskB: return "mask-b";
        case FillPattern::MaskC: return "mask-c";
        case FillPattern::MaskD: return "mask-d";
    }
    return "?";
}

const char* name(ColourMode mode) {
    switch (mode) {
        case ColourMode::Direct: return "direct";
        case ColourMode::Map: return "map";
        case ColourMode::MapWithBackground: return "map-with-background";
    }
    return "?";
}

// entryOf keeps a view of this result inside the entry, so what is returned has to outlive the
// call; string literals do.
const char* name(CharSet set) {
    switch (set) {
        case CharSet::Primary: return "primary";
        case CharSet::Supplementary: return "supplementary";
        case CharSet::Mosaic: return "mosaic";
        case CharSet::Drcs: return "drcs";
        case CharSet::Blank: return "blank";
    }
    return "?";
}

namespace {

// The fields of one entry: per kind what it draws with; a shape's style and
// its points.
// How many fields an entry of `kind` has: its vector is made that size, for
// a list of a quarter of a million entries is held whole.
std::size_t fieldCount(OpKind kind) {
    // These counts go to reserve() alone, so a wrong one costs a reallocation or some spare room
    // and does not change the output. Keep them in step with the pushes in entryOf: Clear has the
    // eight style fields, and the other shapes add "points" for nine.
    switch (kind) {
        case OpKind::SetColor: return 2;
        case OpKind::Blink: return 5;
        case OpKind::BlinkStop: return 2;
        case OpKind::Wait: return 2;
        case OpKind::Char: return 6;
        case OpKind::Raster: return 3;
        case OpKind::Clear: return 8;
        default: return 9;
    }
}

// Fields are pushed in the order both writers print them, so moving a push changes the output.
// Points are not kept in the entry: they are appended to `points`, which all entries of one
// description share, and the entry holds only where its run starts and how long it is.
DescribedEntry entryOf(const Picture& pic, const Op& op, std::vector<Vec>& points) {
    const Style& s = op.style;
    DescribedEntry e;
    e.kind = op.kind;
    auto& f = e.fields;
    f.reserve(fieldCount(op.kind));
    // The parameter types of these helpers settle which alternative of the field's value is
    // stored, and so how it is printed: a small integer member becomes a uint32_t, and a flag
    // stays a bool and prints as true or false.
    const auto whole = [&](std::string_view key, std::uint32_t v) { f.push_back({key, v}); };
    const auto flag = [&](std::string_view key, bool v) { f.push_back({key, v}); };
    const auto pair = [&](std::string_view key, Vec v) { f.push_back({key, v}); };
    switch (op.kind) {
        case OpKind::SetColor:
            whole("index", op.index);
            f.push_back({"rgb6", op.rgb});
            break;
        case OpKind::Blink:
            // Blink and BlinkStop hold their "from" entry in op.index, the member SetColor uses
            // for the entry it sets.
            whole("from", op.index);
            whole("to", op.to);
            whole("on", op.on);
            whole("off", op.off);
            whole("delay", op.delay);
            break;
        case OpKind::BlinkStop:
            whole("from", op.index);
            whole("to", op.to);
            break;
        case OpKind::Wait:
            whole("tenths", op.tenths);
            whole("offset", op.offset);
            break;
        case OpKind::Char:
            // Made a string_view explicitly, since a bare const char* also converts to bool and
            // older variant rules would choose that.
            f.push_back({"set", std::string_view(name(op.set))});
            // The CharCode wrapper keeps the code apart from plain numbers, so that the text can
            // show it in hex and the JSON in decimal: 0x41 there, 65 here.
            f.push_back({"code", CharCode{op.code}});
            pair("at", op.origin);
            pair("field", op.field);
            // The entry holds quarter turns and the listing gives degrees: 3 becomes 270.
            whole("rotation", op.rotation * 90u);
            whole("color", s.color);
            break;
        case OpKind::Raster:
            pair("at", op.origin);
            pair("pel", op.pelRun);
            // For a raster op.count is the number of cells; for the shapes below it is the number
            // of points.
            whole("cells", op.count);
            break;
        default: {
            flag("filled", op.filled);
            whole("color", s.color);
            whole("background", s.background);
            // Mode, line and fill go out as enumerator numbers, not through name(), so renumbering
            // those enums changes the listing.
            whole("mode", static_cast<std::uint32_t>(s.mode));
            pair("pel", s.pel);
            whole("line", static_cast<std::uint32_t>(s.line));
            whole("fill", static_cast<std::uint32_t>(s.fill));
            flag("highlight", s.highlight);
            if (op.kind == OpKind::Clear) break;
            // The points the entry names that the picture holds.
            const std::size_t first = std::min<std::size_t>(op.first, pic.points.size());
            // `first` is already held to the size, so the subtraction cannot wrap below zero. With
            // 10 points held, an entry naming 5 from 8 gets 2, and one starting at 12 gets an
            // empty run at 10.
            const std::size_t count = std::min<std::size_t>(op.count, pic.points.size() - first);
            // Taken before the insert, while the size of `points` is still the index the first
            // copied point will have. An index stays good when the vector grows and moves; a
            // pointer would not.
            PointRun run{static_cast<std::uint32_t>(points.size()), static_cast<std::uint32_t>(count)};
            points.insert(points.end(), pic.points.begin() + static_cast<std::ptrdiff_t>(first),
                          pic.points.begin() + static_cast<std::ptrdiff_t>(first + count));
            f.push_back({"points", run});
            break;
        }
    }
    return e;
}

// snprintf returns the full length even when it had to cut the text, which is how a short buffer
// is noticed. 127 characters fit beside the closing null; 128 take the longer way. An error or an
// empty result appends nothing.
void add(std::string& out, const char* fmt, auto... args) {
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n <= 0) return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    // A number of hundreds of digits: written whole.
    const std::size_t at = out.size();
    // One byte more than the text, because snprintf also writes its null; the last resize takes
    // that byte off again.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, fmt, args...);
    out.resize(at + static_cast<std::size_t>(n));
}

// A JSON string of a name or a warning: quotes, backslashes and control
// characters escaped.
void jsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            add(out, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    out += '"';
}

// Gathers the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the exact type of the value held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The entry's runs index d.points, so `e` must come from the same description `d`. Point pairs are
// themselves split by spaces, as in "points=0.100000,0.200000 0.300000,0.400000", so a reader
// cannot take each space as the start of a new key.
void textEntry(std::string& out, const Description& d, const DescribedEntry& e) {
    out += name(e.kind);
    for (const Field& field : e.fields) {
        out += ' ';
        out += field.key;
        out += '=';
        std::visit(Overloaded{
                       [&](std::uint32_t v) { add(out, "%u", v); },
                       [&](bool v) { out += v ? "true" : "false"; },
                       [&](std::string_view v) { out += v; },
                       [&](CharCode v) { add(out, "0x%02X", static_cast<unsigned>(v.value)); },
                       [&](Vec v) { add(out, "%.6f,%.6f", v.x, v.y); },
                       [&](const Rgb6& v) { add(out, "%u,%u,%u", v[0], v[1], v[2]); },
                       [&](PointRun run) {
                           for (std::uint32_t k = 0; k < run.count; ++k) {
                               const Vec v = d.points[run.first + k];
                               add(out, "%s%.6f,%.6f", k ? " " : "", v.x, v.y);
                           }
                       },
                   },
                   field.value);
    }
    out += '\n';
}

void jsonEntry(std::string& out, const Description& d, const DescribedEntry& e) {
    out += "{\"kind\":";
    jsonString(out, name(e.kind));
    // "kind" is already written, so every field can put its comma first without a test for the
    // first one.
    for (const Field& field : e.fields) {
        out += ',';
        jsonString(out, field.key);
        out += ':';
        std::visit(Overloaded{
                       [&](std::uint32_t v) { add(out, "%u", v); },
                       [&](bool v) { out += v ? "true" : "false"; },
                       [&](std::string_view v) { jsonString(out, v); },
                       [&](CharCode v) { add(out, "%u", static_cast<unsigned>(v.value)); },
                       [&](Vec v) { add(out, "[%.6f,%.6f]", v.x, v.y); },
                       [&](const Rgb6& v) { add(out, "[%u,%u,%u]", v[0], v[1], v[2]); },
                       [&](PointRun run) {
                           out += '[';
                           for (std::uint32_t k = 0; k < run.count; ++k) {
                               const Vec v = d.points[run.first + k];
                               add(out, "%s[%.6f,%.6f]", k ? "," : "", v.x, v.y);
                           }
                           out += ']';
                       },
                   },
                   field.value);
    }
    out += '}';
}

}  // namespace

Description describe(const Picture& picture) {
    Description d;
    d.entries.reserve(picture.ops.size());
    for (const Op& op : picture.ops) d.entries.push_back(entryOf(picture, op, d.points));
    for (const Definition& def : picture.definitions) {
        DescribedDefinition dd{def.texture, def.name, def.size, {}};
        dd.entries.reserve(def.ops.size());
        // A definition's entries also name points by their place in picture.points, and their
        // copies follow the main list's in the same d.points, so one vector serves every run.
        for (const Op& op : def.ops) dd.entries.push_back(entryOf(picture, op, d.points));
        d.definitions.push_back(std::move(dd));
    }
    d.warnings = picture.warnings;
    return d;
}

std::string toText(const Description& d) {
    std::string out;
    for (const DescribedEntry& e : d.entries) textEntry(out, d, e);
    for (std::size_t k = 0; k < d.definitions.size(); ++k) {
        const DescribedDefinition& def = d.definitions[k];
        // Only the number of the definition's entries is given here; toJson writes the entries
        // themselves.
        add(out, "definition %zu %s name=%u size=%.6f,%.6f ops=%zu\n", k, def.texture ? "texture" : "drcs",
            static_cast<unsigned>(def.name), def.size.x, def.size.y, def.entries.size());
    }
    for (const std::string& w : d.warnings) out += "warning " + w + "\n";
    return out;
}

std::string toJson(const Description& d) {
    std::string out = "{\"ops\":[";
    for (std::size_t k = 0; k < d.entries.size(); ++k) {
        // JSON allows no comma after the last element, so each one but the first writes the comma
        // before itself.
        if (k) out += ',';
        jsonEntry(out, d, d.entries[k]);
    }
    out += "],\"definitions\":[";
    for (std::size_t k = 0; k < d.definitions.size(); ++k) {
        const DescribedDefinition& def = d.definitions[k];
        add(out, "%s{\"texture\":%s,\"name\":%u,\"size\":[%.6f,%.6f],\"ops\":[", k ? "," : "",
            def.texture ? "true" : "false", static_cast<unsigned>(def.name), def.size.x, def.size.y);
        for (std::size_t j = 0; j < def.entries.size(); ++j) {
            if (j) out += ',';
            jsonEntry(out, d, def.entries[j]);
        }
        out += "]}";
    }
    out += "],\"warnings\":[";
    for (std::size_t k = 0; k < d.warnings.size(); ++k) {
        if (k) out += ',';
        jsonString(out, d.warnings[k]);
    }
    // All three arrays are written even when empty: an empty description gives
    // {"ops":[],"definitions":[],"warnings":[]} and a newline.
    out += "]}\n";
    return out;
}

}  // namespace napterm
