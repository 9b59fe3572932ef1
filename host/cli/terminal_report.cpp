#include "terminal_report.h"

#include <cstdio>
#include <map>

namespace naplps {

namespace {

const char* kindName(napterm::OpKind kind) {
    using K = napterm::OpKind;
    switch (kind) {
        case K::Clear: return "clear";
        case K::Point: return "point";
        case K::Line: return "line";
        case K::Polygon: return "polygon";
        case K::Rect: return "rect";
        case K::Arc: return "arc";
        case K::Char: return "char";
        case K::SetColor: return "set-color";
        case K::Blink: return "blink";
        case K::BlinkStop: return "blink-stop";
        case K::Wait: return "wait";
        case K::Scroll: return "scroll";
        case K::Raster: return "raster";
    }
    return "other";
}

}  // namespace

std::string terminalSummary(const napterm::Picture& picture) {
    std::map<std::string, size_t> counts;
    for (const napterm::Op& op : picture.ops) ++counts[kindName(op.kind)];
    std::string s = std::to_string(picture.ops.size()) + (picture.ops.size() == 1 ? " operation" : " operations");
    bool first = true;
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
    if (!baud) return napterm::timeline(picture);
    napterm::Line line;
    line.baud = *baud;
    return napterm::timeline(picture, line);
}

double transferSeconds(const napterm::Picture& picture, uint32_t baud) {
    napterm::Line line;
    line.baud = baud;
    return static_cast<double>(napterm::transferMicros(picture, line)) / 1e6;
}

}  // namespace

std::string terminalInfoJson(const std::string& file, const napterm::Picture& picture, const TerminalReport& report,
                             const std::string& filterRecord) {
    const napterm::Timeline t = reportedTimeline(picture, report.baud);
    std::string s = "{" + jsonFileFields(file) + ",\"renderer\":\"terminal\"";
    s += ",\"width\":" + std::to_string(report.size.width) + ",\"height\":" + std::to_string(report.size.height);
    s += ",\"bits_per_pixel\":" + std::to_string(report.bitsPerPixel);
    s += ",\"frames\":" + std::to_string(t.frames.size());
    s += ",\"duration_seconds\":" + jsonNumber(static_cast<double>(t.totalTenths()) / 10);
    s += ",\"loops\":" + std::string(t.loops ? "true" : "false");
    if (report.baud)
        s += ",\"baud\":" + std::to_string(*report.baud) +
             ",\"transfer_seconds\":" + jsonNumber(transferSeconds(picture, *report.baud));
    s += "," + passedOverJson(report.share);
    s += ",\"terminal\":{\"operations\":" + std::to_string(picture.ops.size());
    std::map<std::string, size_t> counts;
    for (const napterm::Op& op : picture.ops) ++counts[kindName(op.kind)];
    s += ",\"by_kind\":{";
    bool first = true;
    for (const auto& [name, n] : counts) {
        if (!first) s += ',';
        first = false;
        s += jsonString(name) + ":" + std::to_string(n);
    }
    s += "},\"macro_bytes\":" + std::to_string(picture.macroBytes) + ",\"warnings\":[";
    for (size_t i = 0; i < picture.warnings.size(); ++i) s += (i ? "," : "") + jsonString(picture.warnings[i]);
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
    return s + "\nfilter (what an application hosting the plug-in shows):\n" + filterRecord;
}

std::string terminalObjects(const std::string& file, const napterm::Picture& picture, bool json) {
    std::string listing = napterm::describe(picture, json);
    if (!json) return listing;
    while (!listing.empty() && (listing.back() == '\n' || listing.back() == ' ')) listing.pop_back();
    if (listing.empty() || listing.front() != '{') return "{" + jsonFileFields(file) + "}\n";
    listing.erase(0, 1);
    const bool empty = !listing.empty() && listing.front() == '}';
    return "{" + jsonFileFields(file) + ",\"renderer\":\"terminal\"" + (empty ? "" : ",") + listing + "\n";
}

}  // namespace naplps
