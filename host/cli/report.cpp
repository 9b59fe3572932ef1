/*
 * Turns picture records and decoded documents into report strings, as plain text or as JSON. Small
 * formatters for numbers, strings and colours sit at the bottom; record and object builders join
 * their results, and the outer functions add the file name and the closing newline. Some builders
 * return bare JSON fields without braces, so that a caller can merge several into one object.
 * Objects are fetched from the document one at a time by index, and a failed fetch throws instead
 * of shortening the list. Nothing is printed here: the caller receives the whole string or an
 * exception.
 */
#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/filter/loader.h"
#include "kernel/vec.h"
#include "output.h"

namespace naplps {

// Without a precision, to_chars gives the shortest digits that read back as the same double, so
// 0.1 stays "0.1" and no value is altered. That form needs far fewer than 64 characters. JSON has
// no way to write infinity or NaN, so both become null.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    if (v == 0.0) v = 0.0;  // no "-0"
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Rounds away floating-point noise by comparing two spellings. 0.1 + 0.2 is exactly
// "0.30000000000000004" but "0.3" at 15 digits, so "0.3" is returned. The exact spelling wins when
// it is no longer than the rounded one, which also means 100000 comes out as "1e+05" and not
// "100000".
std::string shortNumber(double v) {
    if (!std::isfinite(v)) return "null";
    if (v == 0.0) v = 0.0;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    const std::string rounded(buf, res.ptr);
    const std::string exact = jsonNumber(v);
    return exact.size() <= rounded.size() ? exact : rounded;
}

// The clamp on decimals is what keeps the buffer large enough: a sign, 309 digits, the point and
// 17 decimals make 328 characters at most. Raising the limit of 17 means checking the buffer size
// again.
std::string fixedNumber(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    char buf[400];  // DBL_MAX has 309 digits before the point
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 17));
    return std::string(buf, res.ptr);
}

std::string jsonString16(const uint16_t* units, size_t count) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < count && units; ++i) {
        const uint16_t u = units[i];
        if (u == '"') {
            out += "\\\"";
        } else if (u == '\\') {
            out += "\\\\";
        } else if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
        }
    }
    out += '"';
    return out;
}

std::string jsonString(const std::string& utf8) {
    const std::u16string wide = toUtf16(utf8);
    return jsonString16(reinterpret_cast<const uint16_t*>(wide.data()), wide.size());
}

// The loop variable must be unsigned: with a signed char, a byte such as 0xE9 would be negative
// and c >> 4 would index before the table. As written it gives "e9".
std::string hexBytes(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Returns bare fields for the caller to put inside its braces. A name that fails the UTF-8 check
// cannot be carried faithfully by a JSON string, so its raw bytes are added in hex and a reader
// can still find the file.
std::string jsonFileFields(const std::string& name) {
    std::string s = "\"file\":" + jsonString(name);
    if (!isValidUtf8(name)) s += ",\"file_bytes\":\"" + hexBytes(name) + "\"";
    return s;
}

// The lowest byte is written first, so 0x00332211 becomes "#112233". The top byte is ignored.
std::string colourText(uint32_t packed) {
    static const char* hex = "0123456789abcdef";
    std::string s = "#";
    for (unsigned shift : {0u, 8u, 16u}) {
        const unsigned c = (packed >> shift) & 0xFF;
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// ---- Information ----------------------------------------------------------

namespace {

// An empty stream has nothing examined; returning 0 there avoids 0/0, which would be NaN and show
// up in the percentage.
double shareOf(const StreamShare& s) {
    return s.examined ? static_cast<double>(s.passedOver) / static_cast<double>(s.examined) : 0.0;
}

}  // namespace

// The label wording and the line order are the output format itself. The bounds here include z,
// which the JSON record leaves out.
std::string filterRecordText(int32_t status, const FileInfo& i) {
    std::string s;
    auto line = [&](const char* label, const std::string& value) {
        s += label;
        s += ": ";
        s += value;
        s += '\n';
    };
    line("status", statusName(status) + " (" + std::to_string(status) + ")");
    line("format", std::to_string(i.format) + (i.format == FORMAT_NAPLPS ? " (NAPLPS)" : ""));
    line("width", std::to_string(i.width));
    line("height", std::to_string(i.height));
    line("bits per pixel", std::to_string(i.bitsPerPixel));
    line("bytes per row", std::to_string(i.bytesPerRow()));
    line("image size", std::to_string(i.imageSize));
    line("resolution", std::to_string(i.xResolution) + " x " + std::to_string(i.yResolution));
    line("bounds", "(" + shortNumber(i.minX) + ", " + shortNumber(i.minY) + ", " + shortNumber(i.minZ) + ") to (" +
                       shortNumber(i.maxX) + ", " + shortNumber(i.maxY) + ", " + shortNumber(i.maxZ) + ")");
    line("fixed fields", std::to_string(i.rowOrder) + " " + std::to_string(i.colorOrder) + " " +
                             std::to_string(i.hasVectorBlock) + " " + std::to_string(i.vectorBlockSize) + " " +
                             std::to_string(i.vectorLast));
    return s;
}

// The closing phrase appears only when the examination stopped before the end of the stream. With
// 1000 bytes, 200 examined and 25 passed over, the line reads "passed over: 25 of 200 bytes
// (12.5%), of the first 200".
std::string passedOverText(const StreamShare& share) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", shareOf(share) * 100);
    return "passed over: " + std::to_string(share.passedOver) + " of " + std::to_string(share.examined) + " bytes (" +
           percent + ")" + (share.examined < share.bytes ? ", of the first " + std::to_string(share.examined) : "") +
           "\n";
}

// The file name is inserted as received, with no quoting or escaping here, unlike in infoJson.
std::string infoText(const std::string& file, int32_t status, const FileInfo& i, const StreamShare& share) {
    return "file: " + file + "\n" + filterRecordText(status, i) + passedOverText(share);
}

// Returns a complete object, braces included. infoJson strips those braces by position, so the
// first and last characters must remain "{" and "}".
std::string filterRecordJson(int32_t status, const FileInfo& i) {
    std::string s = "\"status\":" + std::to_string(status);
    s += ",\"format\":" + std::to_string(i.format);
    s += ",\"width\":" + std::to_string(i.width);
    s += ",\"height\":" + std::to_string(i.height);
    s += ",\"bits_per_pixel\":" + std::to_string(i.bitsPerPixel);
    s += ",\"bytes_per_row\":" + std::to_string(i.bytesPerRow());
    s += ",\"image_size\":" + std::to_string(i.imageSize);
    s += ",\"x_resolution\":" + std::to_string(i.xResolution);
    s += ",\"y_resolution\":" + std::to_string(i.yResolution);
    s += ",\"bounds\":{\"min\":[" + shortNumber(i.minX) + "," + shortNumber(i.minY) + "],\"max\":[" +
         shortNumber(i.maxX) + "," + shortNumber(i.maxY) + "]}";
    return "{" + s + "}";
}

// Bare fields again, for merging. The share is rounded to four decimals by scaling: one third
// becomes 3333.33, then 3333, then 0.3333.
std::string passedOverJson(const StreamShare& share) {
    return "\"bytes\":" + std::to_string(share.bytes) + ",\"bytes_examined\":" + std::to_string(share.examined) +
           ",\"bytes_passed_over\":" + std::to_string(share.passedOver) +
           ",\"passed_over_share\":" + jsonNumber(std::round(shareOf(share) * 10000) / 10000);
}

// The result is a single line ending in a newline, because line breaks inside the name are
// escaped, so several records can follow one another with one object per line.
std::string infoJson(const std::string& file, int32_t status, const FileInfo& i, const StreamShare& share) {
    std::string record = filterRecordJson(status, i);
    record.pop_back();  // the record's fields, then the stream's, in one object
    return "{" + jsonFileFields(file) + "," + record.substr(1) + "," + passedOverJson(share) + "}\n";
}

// ---- Objects ----------------------------------------------------------------

namespace {

// Coordinates go through jsonNumber and not shortNumber, so they keep their full precision in both
// the JSON and the text listing.
std::string pair(double x, double y) { return "[" + jsonNumber(x) + "," + jsonNumber(y) + "]"; }
std::string textPair(double x, double y) { return "(" + jsonNumber(x) + ", " + jsonNumber(y) + ")"; }

std::string penJson(const VecObjectView& o) {
    return "{\"style\":" + std::to_string(o.penStyle) + ",\"width\":[" + std::to_string(o.penWidthX) + "," +
           std::to_string(o.penWidthY) + "],\"color\":\"" + colourText(o.penColor) + "\"}";
}

// Style 1 is hollow and paints nothing, so its colour is reported as a constant black and whatever
// the view holds in brushColor stays out of the output.
std::string brushJson(const VecObjectView& o) {
    const bool hollow = o.brushStyle == 1;
    return "{\"style\":" + std::to_string(o.brushStyle) + ",\"color\":\"" +
           (hollow ? std::string("#000000") : colourText(o.brushColor)) + "\"}";
}

// Coordinates are interleaved, and pointCount counts points, not numbers: point k has its x at 2k
// and its y at 2k + 1. A null array gives "[]".
std::string pointsJson(const VecObjectView& o) {
    std::string s = "[";
    for (int32_t k = 0; o.points && k < o.pointCount; ++k) {
        if (k) s += ',';
        s += pair(o.points[2 * k], o.points[2 * k + 1]);
    }
    return s + "]";
}

// A null result marks an unknown type, and both objectJson and objectText test for it before their
// own switch. A new type therefore needs a case in all three places; with a name alone it would be
// listed without its geometry.
const char* typeName(uint32_t type) {
    switch (type) {
        case OBJECT_LINE: return "line";
        case OBJECT_RECTANGLE: return "rectangle";
        case OBJECT_POLYLINE: return "polyline";
        case OBJECT_POLYGON: return "polygon";
        case OBJECT_CIRCLE: return "circle";
        case OBJECT_ARC: return "arc";
        case OBJECT_FILLED_ARC: return "filled_arc";
        case OBJECT_TEXT: return "text";
        default: return nullptr;
    }
}

std::string objectJson(const VecObjectView& o) {
    const char* name = typeName(o.type);
    // An unknown object still takes its place in the array, with its numeric code, so the
    // positions of later objects do not shift.
    if (!name) return "{\"type\":\"unknown\",\"code\":" + std::to_string(o.type) + "}";
    std::string s = "{\"type\":\"" + std::string(name) + "\"";
    switch (o.type) {
        case OBJECT_LINE:
        case OBJECT_POLYLINE: s += ",\"points\":" + pointsJson(o) + ",\"pen\":" + penJson(o); break;
        case OBJECT_RECTANGLE:
        case OBJECT_POLYGON:
            s += ",\"points\":" + pointsJson(o) + ",\"pen\":" + penJson(o) + ",\"brush\":" + brushJson(o);
            break;
        case OBJECT_CIRCLE:
            s += ",\"center\":" + pair(o.centerX, o.centerY) + ",\"radius\":" + jsonNumber(o.radius) +
                 ",\"pen\":" + penJson(o) + ",\"brush\":" + brushJson(o);
            break;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC:
            s += ",\"center\":" + pair(o.centerX, o.centerY) + ",\"radius\":" + jsonNumber(o.radius) +
                 ",\"start\":" + jsonNumber(o.startAngle) + ",\"sweep\":" + jsonNumber(o.sweep) +
                 ",\"pen\":" + penJson(o);
            if (o.type == OBJECT_FILLED_ARC) s += ",\"brush\":" + brushJson(o);
            break;
        case OBJECT_TEXT:
            // A negative length is turned into 0 before the cast; as a size_t, -1 would become a
            // huge count and the loop would run past the text.
            s += ",\"anchor\":" + pair(o.anchorX, o.anchorY) +
                 ",\"text\":" + jsonString16(o.text, o.textLength > 0 ? static_cast<size_t>(o.textLength) : 0) +
                 ",\"path\":" + std::to_string(o.textPath) + ",\"height\":" + jsonNumber(o.textHeight) +
                 ",\"pen\":" + penJson(o) + ",\"brush\":" + brushJson(o);
            break;
        default: break;
    }
    return s + "}";
}

std::string penText(const VecObjectView& o) {
    static const char* styles[] = {"solid", "dash", "dot", "dash-dot"};
    // The bound check guards the table: styles 0 to 3 have names, and 5 is printed as "style 5".
    const std::string style = o.penStyle < 4 ? styles[o.penStyle] : "style " + std::to_string(o.penStyle);
    return "pen " + style + " " + std::to_string(o.penWidthX) + "x" + std::to_string(o.penWidthY) + " " +
           colourText(o.penColor);
}

std::string brushText(const VecObjectView& o) {
    if (o.brushStyle == 1) return "brush hollow";
    if (o.brushStyle == 0) return "brush solid " + colourText(o.brushColor);
    return "brush style " + std::to_string(o.brushStyle) + " " + colourText(o.brushColor);
}

std::string pointsText(const VecObjectView& o) {
    std::string s;
    for (int32_t k = 0; o.points && k < o.pointCount; ++k) {
        if (k) s += ' ';
        s += textPair(o.points[2 * k], o.points[2 * k + 1]);
    }
    return s;
}

std::string objectText(const VecObjectView& o) {
    const char* name = typeName(o.type);
    if (!name) return "object of unknown type " + std::to_string(o.type);
    std::string s = name;
    switch (o.type) {
        case OBJECT_LINE: s += " " + pointsText(o) + "; " + penText(o); break;
        case OBJECT_POLYLINE:
            s += " of " + std::to_string(o.pointCount) + " points " + pointsText(o) + "; " + penText(o);
            break;
        case OBJECT_RECTANGLE: s += " " + pointsText(o) + "; " + penText(o) + "; " + brushText(o); break;
        case OBJECT_POLYGON:
            s += " of " + std::to_string(o.pointCount) + " points " + pointsText(o) + "; " + penText(o) + "; " +
                 brushText(o);
            break;
        case OBJECT_CIRCLE:
            s += " centre " + textPair(o.centerX, o.centerY) + " radius " + jsonNumber(o.radius) + "; " + penText(o) +
                 "; " + brushText(o);
            break;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC:
            s += " centre " + textPair(o.centerX, o.centerY) + " radius " + jsonNumber(o.radius) + " start " +
                 jsonNumber(o.startAngle) + " sweep " + jsonNumber(o.sweep) + "; " + penText(o);
            if (o.type == OBJECT_FILLED_ARC) s += "; " + brushText(o);
            break;
        case OBJECT_TEXT:
            // Reuses the JSON escaping so that a line break or control character in the drawn text
            // cannot split the object's line.
            s += " " + jsonString16(o.text, o.textLength > 0 ? static_cast<size_t>(o.textLength) : 0) + " at " +
                 textPair(o.anchorX, o.anchorY) + " path " + std::to_string(o.textPath) + " height " +
                 jsonNumber(o.textHeight) + "; " + penText(o) + "; " + brushText(o);
            break;
        default: break;
    }
    return s;
}

// The names come back already quoted and escaped as JSON strings, so callers must not escape them
// again.
std::vector<std::string> layerNames(const void* document) {
    std::vector<std::string> names;
    const int32_t count = vecLayerCount(document);
    for (int32_t i = 0; i < count; ++i) {
        std::vector<uint16_t> buf(256);
        int32_t n = vecGetLayerName(document, i, buf.data(), static_cast<int32_t>(buf.size()));
        // The returned count is taken as the name's full length, and one that leaves no spare unit
        // in the buffer counts as not fitting. A count of 300 against 256 units grows the buffer
        // to 301 and asks again.
        if (n >= static_cast<int32_t>(buf.size())) {
            buf.resize(static_cast<size_t>(n) + 1);
            n = vecGetLayerName(document, i, buf.data(), static_cast<int32_t>(buf.size()));
        }
        // A failed call, or a name that still does not fit, becomes an empty string. The entry is
        // kept so that the position in the list still equals the layer's index.
        if (n < 0 || n >= static_cast<int32_t>(buf.size())) n = 0;
        names.push_back(jsonString16(buf.data(), static_cast<size_t>(n)));
    }
    return names;
}

// A view the kernel cannot make (it may need memory for the points) fails the
// report rather than leaving the object out.
void readObject(const void* document, int64_t index, VecObjectView* out) {
    if (vecGetObject(document, index, out) != STATUS_SUCCESS)
        throw FilterError("cannot read object " + std::to_string(index) + " of the document (out of memory)");
}

}  // namespace

// Gives one line per object and nothing else; the file name, status and layers appear only in the
// JSON form. An empty document gives an empty string.
std::string objectsText(const std::string& /*file*/, int32_t /*status*/, const void* document) {
    std::string s;
    const int64_t count = vecObjectCount(document);
    for (int64_t i = 0; i < count; ++i) {
        // A fresh zeroed view for each object keeps fields of the previous one from leaking into a
        // type that does not fill them.
        VecObjectView o{};
        readObject(document, i, &o);
        s += objectText(o) + "\n";
    }
    return s;
}

std::string objectsJson(const std::string& file, int32_t status, const void* document) {
    std::string s = "{" + jsonFileFields(file) + ",\"status\":" + std::to_string(status) + ",\"layers\":[";
    const std::vector<std::string> layers = layerNames(document);
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i) s += ',';
        s += layers[i];
    }
    s += "],\"objects\":[";
    const int64_t count = vecObjectCount(document);
    bool first = true;
    for (int64_t i = 0; i < count; ++i) {
        VecObjectView o{};
        readObject(document, i, &o);
        if (!first) s += ',';
        first = false;
        s += objectJson(o);
    }
    return s + "]}\n";
}

}  // namespace naplps
