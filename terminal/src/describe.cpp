// The display list as text (one entry a line) or JSON, for listing what a
// picture draws without painting it.
#include <cstdio>
#include <string>

#include "napterm/napterm.h"

namespace napterm {
namespace {

const char* kindName(OpKind k) {
    switch (k) {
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
    return "?";
}

const char* setName(CharSet s) {
    switch (s) {
        case CharSet::Primary: return "primary";
        case CharSet::Supplementary: return "supplementary";
        case CharSet::Mosaic: return "mosaic";
        case CharSet::Drcs: return "drcs";
        case CharSet::Blank: return "blank";
    }
    return "?";
}

void add(std::string& out, const char* fmt, auto... args) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

void entry(std::string& out, const Picture& pic, const Op& op, bool json) {
    const Style& s = op.style;
    if (json) {
        add(out, "{\"kind\":\"%s\"", kindName(op.kind));
    } else {
        add(out, "%s", kindName(op.kind));
    }
    switch (op.kind) {
        case OpKind::SetColor:
            add(out, json ? ",\"index\":%u,\"rgb6\":[%u,%u,%u]" : " index=%u rgb6=%u,%u,%u", op.index, op.rgb[0],
                op.rgb[1], op.rgb[2]);
            break;
        case OpKind::Blink:
            add(out,
                json ? ",\"from\":%u,\"to\":%u,\"on\":%u,\"off\":%u,\"delay\":%u"
                     : " from=%u to=%u on=%u off=%u delay=%u",
                op.index, op.to, op.on, op.off, op.delay);
            break;
        case OpKind::BlinkStop: add(out, json ? ",\"from\":%u,\"to\":%u" : " from=%u to=%u", op.index, op.to); break;
        case OpKind::Wait:
            add(out, json ? ",\"tenths\":%u,\"offset\":%u" : " tenths=%u offset=%u", op.tenths, op.offset);
            break;
        case OpKind::Char:
            add(out,
                json ? ",\"set\":\"%s\",\"code\":%u,\"at\":[%.6f,%.6f],\"field\":[%.6f,%.6f],\"rotation\":%u,\"color\":"
                       "%u"
                     : " set=%s code=0x%02X at=%.6f,%.6f field=%.6f,%.6f rotation=%u color=%u",
                setName(op.set), op.code, op.origin.x, op.origin.y, op.field.x, op.field.y, op.rotation * 90u, s.color);
            break;
        case OpKind::Raster:
            add(out,
                json ? ",\"at\":[%.6f,%.6f],\"pel\":[%.6f,%.6f],\"cells\":%u" : " at=%.6f,%.6f pel=%.6f,%.6f cells=%u",
                op.origin.x, op.origin.y, op.pelRun.x, op.pelRun.y, op.count);
            break;
        default: {
            add(out,
                json ? ",\"filled\":%s,\"color\":%u,\"background\":%u,\"mode\":%u,\"pel\":[%.6f,%.6f],\"line\":%u,"
                       "\"fill\":%u,\"highlight\":%s"
                     : " filled=%s color=%u background=%u mode=%u pel=%.6f,%.6f line=%u fill=%u highlight=%s",
                op.filled ? "true" : "false", s.color, s.background, static_cast<unsigned>(s.mode), s.pel.x, s.pel.y,
                static_cast<unsigned>(s.line), static_cast<unsigned>(s.fill), s.highlight ? "true" : "false");
            if (op.kind == OpKind::Clear) break;
            out += json ? ",\"points\":[" : " points=";
            for (std::uint32_t k = 0; k < op.count && op.first + k < pic.points.size(); ++k) {
                const Vec v = pic.points[op.first + k];
                add(out, json ? "%s[%.6f,%.6f]" : "%s%.6f,%.6f", k ? (json ? "," : " ") : "", v.x, v.y);
            }
            if (json) out += "]";
            break;
        }
    }
    if (json) out += "}";
}

}  // namespace

std::string describe(const Picture& picture, bool json) {
    std::string out;
    if (json) out += "{\"ops\":[";
    bool first = true;
    for (const Op& op : picture.ops) {
        if (json && !first) out += ",";
        first = false;
        entry(out, picture, op, json);
        if (!json) out += "\n";
    }
    if (json) {
        out += "],\"definitions\":[";
        for (std::size_t d = 0; d < picture.definitions.size(); ++d) {
            const Definition& def = picture.definitions[d];
            add(out, "%s{\"texture\":%s,\"name\":%u,\"size\":[%.6f,%.6f],\"ops\":[", d ? "," : "",
                def.texture ? "true" : "false", def.name, def.size.x, def.size.y);
            for (std::size_t k = 0; k < def.ops.size(); ++k) {
                if (k) out += ",";
                entry(out, picture, def.ops[k], true);
            }
            out += "]}";
        }
        out += "],\"warnings\":[";
        for (std::size_t k = 0; k < picture.warnings.size(); ++k)
            add(out, "%s\"%s\"", k ? "," : "", picture.warnings[k].c_str());
        out += "]}\n";
    } else {
        for (std::size_t d = 0; d < picture.definitions.size(); ++d) {
            const Definition& def = picture.definitions[d];
            add(out, "definition %zu %s name=%u size=%.6f,%.6f ops=%zu\n", d, def.texture ? "texture" : "drcs",
                def.name, def.size.x, def.size.y, def.ops.size());
        }
        for (const auto& w : picture.warnings) out += "warning " + w + "\n";
    }
    return out;
}

}  // namespace napterm
