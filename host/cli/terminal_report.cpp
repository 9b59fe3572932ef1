/*
 * Builds the strings the command line prints about a decoded terminal picture: a one-line summary,
 * an info report and a listing of the display list, the last two as JSON or text. Both info
 * reports take their frames and duration from the same timeline helper, so they agree for the same
 * baud, and the text one embeds the summary. The listing goes through napterm::describe instead;
 * its entries refer to points by index, so the description travels down to each entry writer.
 * Nothing here prints: results are returned as strings.
 */
#include "terminal_report.h"

#include <cstdio>
#include <map>
#include <variant>

#include "napterm/describe.h"

namespace naplps {

std::string terminalSummary(const napterm::Picture& picture) {
    // The map sorts by kind name, so the summary's order does not depend on the order of the
    // operations.
    std::map<std::string, size_t> counts;
    for (const napterm::Op& op : picture.ops) ++counts[napterm::name(op.kind)];
    std::string s = std::to_string(picture.ops.size()) + (picture.ops.size() == 1 ? " operation" : " operations");
    bool first = true;
    // With kinds named char and clear, two of the first and one of the second give "3 operations:
    // 2 char, 1 clear". An empty picture gives "0 operations" with no colon, as the loop does not
    // run.
    for (const auto& [name, n] : counts) {
        s += first ? ": " : ", ";
        first = false;
        s += std::to_string(n) + " " + name;
    }
    if (!picture.warnings.empty())
        s += "; " + std::to_string(picture.warnings.size()) + (picture.warnings.size() == 1 ? " warning" : " warnings");
    return s;
}

namespace {

// The timeline convert writes with the same options: with --baud, the
// picture arriving at that rate (at the default --fps) first.
napterm::Timeline reportedTimeline(const napterm::Picture& picture, std::optional<uint32_t> baud) {
    // Tests whether a rate was given, not its value.
    if (!baud) return napterm::timeline(picture);
    napterm::Line line;
    line.baud = *baud;
    return napterm::timeline(picture, line);
}

double transferSeconds(const napterm::Picture& picture, uint32_t baud) {
    napterm::Line line;
    line.baud = baud;
    // Converted to double before dividing, so fractions survive: 1500000 microseconds give 1.5.
    return static_cast<double>(napterm::transferMicros(picture, line)) / 1e6;
}

}  // namespace

std::string terminalInfoJson(const std::string& file, const napterm::Picture& picture, const TerminalReport& report,
                             const std::string& filterRecord) {
    // One timeline serves the frame count, duration and loop flag below, so the three describe the
    // same playback.
    const napterm::Timeline t = reportedTimeline(picture, report.baud);
    std::string s = "{" + jsonFileFields(file) + ",\"renderer\":\"terminal\"";
    s += ",\"width\":" + std::to_string(report.size.width) + ",\"height\":" + std::to_string(report.size.height);
    s += ",\"bits_per_pixel\":" + std::to_string(report.bitsPerPixel);
    s += ",\"frames\":" + std::to_string(t.frames.size());
    // Tenths of a second to seconds: 125 becomes 12.5.
    s += ",\"duration_seconds\":" + jsonNumber(static_cast<double>(t.totalTenths()) / 10);
    s += ",\"loops\":" + std::string(t.loops ? "true" : "false");
    // Both keys are absent without a baud, so readers of the JSON must treat them as optional.
    if (report.baud)
        s += ",\"baud\":" + std::to_string(*report.baud) +
             ",\"transfer_seconds\":" + jsonNumber(transferSeconds(picture, *report.baud));
    s += "," + passedOverJson(report.share);
    s += ",\"terminal\":{\"operations\":" + std::to_string(picture.ops.size());
    std::map<std::string, size_t> counts;
    for (const napterm::Op& op : picture.ops) ++counts[napterm::name(op.kind)];
    s += ",\"by_kind\":{";
    bool first = true;
    for (const auto& [name, n] : counts) {
        if (!first) s += ',';
        first = false;
        s += jsonString(name) + ":" + std::to_string(n);
    }
    s += "},\"macro_bytes\":" + std::to_string(picture.macroBytes) + ",\"warnings\":[";
    for (size_t i = 0; i < picture.warnings.size(); ++i) s += (i ? "," : "") + jsonString(picture.warnings[i]);
    // The filter's record is spliced in unquoted, so it must already be a complete JSON value.
    return s + "]},\"filter\":" + filterRecord + "}\n";
}

std::string terminalInfoText(const std::string& shownFile, const napterm::Picture& picture,
                             const TerminalReport& report, const std::string& filterRecord) {
    const napterm::Timeline t = reportedTimeline(picture, report.baud);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(t.totalTenths()) / 10);
    std::string s = "file: " + shownFile + "\nrenderer: terminal\n";
    s += "width: " + std::to_string(report.size.width) + "\nheight: " + std::to_string(report.size.height) + "\n";
    s += "bits per pixel: " + std::to_string(report.bitsPerPixel) + "\n";
    s += "frames: " + std::to_string(t.frames.size()) + "\n";
    s += "duration: " + std::string(seconds) + (t.loops ? ", looping" : "") + "\n";
    if (report.baud) {
        char text[96];
        std::snprintf(text, sizeof text, "transfer: %.2f s at %u bit/s\n", transferSeconds(picture, *report.baud),
                      *report.baud);
        s += text;
    }
    s += passedOverText(report.share);
    s += "terminal: " + terminalSummary(picture) + "\n";
    for (const std::string& w : picture.warnings) s += "terminal warning: " + w + "\n";
    // No newline is added after the record; the report ends the way the record does.
    return s + "\nfilter (what an application hosting the plug-in shows):\n" + filterRecord;
}

namespace {

// Unit coordinates as the listing gives them: six decimals.
std::string coordinate(double v) { return fixedNumber(v, 6); }

std::string pairJson(napterm::Vec v) { return "[" + coordinate(v.x) + "," + coordinate(v.y) + "]"; }

// Inherits from each lambda and merges their call operators into one overload set, so std::visit
// picks the writer by the alternative's type. With both uint32_t and bool listed, each matches
// exactly and a bool is not written as a number.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the base types from the lambdas, whose types cannot be spelled; C++17
// needs this guide for an aggregate.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One entry of the display list as a JSON object: its kind, then its fields
// in their order, each written as its type says.
void entryJson(std::string& s, const napterm::Description& d, const napterm::DescribedEntry& e) {
    s += "{\"kind\":" + jsonString(napterm::name(e.kind));
    for (const napterm::Field& field : e.fields) {
        // The comma needs no first-item test, since the kind is already in the object.
        s += "," + jsonString(std::string(field.key)) + ":";
        std::visit(Overloaded{
                       [&](uint32_t v) { s += std::to_string(v); },
                       [&](bool v) { s += v ? "true" : "false"; },
                       [&](std::string_view v) { s += jsonString(std::string(v)); },
                       [&](napterm::CharCode v) { s += std::to_string(v.value); },
                       [&](napterm::Vec v) { s += pairJson(v); },
                       [&](const napterm::Rgb6& v) {
                           s += "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) +
                                "]";
                       },
                       [&](napterm::PointRun run) {
                           s += '[';
                           // A run is a range of the description's shared point list: first 4 and
                           // count 3 write points 4, 5 and 6. A count of 0 writes [].
                           for (uint32_t k = 0; k < run.count; ++k) {
                               if (k) s += ',';
                               s += pairJson(d.points[run.first + k]);
                           }
                           s += ']';
                       },
                   },
                   field.value);
    }
    s += '}';
}

// Appends to the caller's string, so nested lists grow in one buffer. The description must be the
// one the entries came from, or their point runs would index the wrong list.
void entriesJson(std::string& s, const napterm::Description& d, const std::vector<napterm::DescribedEntry>& entries) {
    s += '[';
    for (size_t k = 0; k < entries.size(); ++k) {
        if (k) s += ',';
        entryJson(s, d, entries[k]);
    }
    s += ']';
}

}  // namespace

std::string terminalObjects(const std::string& file, const napterm::Picture& picture, bool json) {
    const napterm::Description d = napterm::describe(picture);
    if (!json) return napterm::toText(d);
    std::string s = "{" + jsonFileFields(file) + ",\"renderer\":\"terminal\",\"ops\":";
    entriesJson(s, d, d.entries);
    s += ",\"definitions\":[";
    for (size_t k = 0; k < d.definitions.size(); ++k) {
        const napterm::DescribedDefinition& def = d.definitions[k];
        if (k) s += ',';
        s += "{\"texture\":" + std::string(def.texture ? "true" : "false") + ",\"name\":" + std::to_string(def.name) +
             ",\"size\":" + pairJson(def.size) + ",\"ops\":";
        // A definition's entries use the same point list as the main display list, hence the same
        // description.
        entriesJson(s, d, def.entries);
        s += '}';
    }
    s += "],\"warnings\":[";
    for (size_t k = 0; k < d.warnings.size(); ++k) s += (k ? "," : "") + jsonString(d.warnings[k]);
    return s + "]}\n";
}

}  // namespace naplps
