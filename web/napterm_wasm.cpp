// The terminal renderer's interface to JavaScript: plain C functions over a
// handle, so that the page needs nothing but the module's memory views. A
// picture is decoded once; its timeline is made the first time a frame is
// asked for (a still or a describe listing does not need it).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "napterm/describe.h"
#include "napterm/foreign_format.h"
#include "napterm/napterm.h"
#include "napterm/vector.h"

namespace {

// A stream of which at least this share was passed over is doubtful.
constexpr double kDoubtfulShare = 0.2;

struct Document {
    napterm::Picture picture;
    std::optional<napterm::Timeline> timeline;
    std::uint32_t baud = 0;  // the line the picture arrives on; 0: drawn at once
    std::size_t size = 0;
    std::string error, warnings, text;
    std::vector<std::uint8_t> rgba =
        std::vector<std::uint8_t>(std::size_t{napterm::Frame::kWidth} * napterm::Frame::kHeight * 4);

    const napterm::Timeline& frames() {
        if (!timeline) {
            if (baud == 0) {
                timeline = napterm::timeline(picture);
            } else {
                napterm::Line line;
                line.baud = baud;
                timeline = napterm::timeline(picture, line);
            }
        }
        return *timeline;
    }
    const napterm::TimelineFrame* frame(int k) {
        const napterm::Timeline& t = frames();
        if (k < 0 || static_cast<std::size_t>(k) >= t.frames.size()) return nullptr;
        return &t.frames[static_cast<std::size_t>(k)];
    }
};

void addWarning(Document& d, const std::string& line) {
    if (!d.warnings.empty()) d.warnings += '\n';
    d.warnings += line;
}

// A frame's addresses through its colours, opaque.
void toRgba(const std::vector<std::uint8_t>& index, const napterm::DisplayMap& map, std::uint8_t* out) {
    for (const std::uint8_t a : index) {
        const auto& c = map[a < map.size() ? a : napterm::kTransparent];
        out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
        out += 4;
    }
}

}  // namespace

extern "C" {

// Decodes `size` bytes (copied; the caller frees its buffer). Null only when
// memory ran out.
EMSCRIPTEN_KEEPALIVE Document* nap_open(const std::uint8_t* bytes, std::size_t size) {
    auto d = std::unique_ptr<Document>(new (std::nothrow) Document);
    if (!d) return nullptr;
    d->size = size;
    if (const char* what = napterm::foreignFormat(bytes, size)) {
        d->error = std::string("this is ") + what + ", not a NAPLPS picture";
        return d.release();
    }
    try {
        d->picture = napterm::decode(std::span<const std::uint8_t>(bytes, size));
    } catch (const std::exception& e) {
        d->error = std::string("cannot decode: ") + e.what();
        return d.release();
    }
    const std::uint64_t over = d->picture.bytesPassedOver;
    if (size == 0) {
        d->error = "the file is empty: there is no NAPLPS picture in it";
    } else if (over >= size) {
        d->error = "not a NAPLPS picture: all " + std::to_string(size) + " bytes were passed over";
    } else if (static_cast<double>(over) >= kDoubtfulShare * static_cast<double>(size)) {
        addWarning(*d, std::to_string(over * 100 / size) +
                           "% of its bytes were passed over, so what it draws is likely noise");
    }
    for (const std::string& w : d->picture.warnings) addWarning(*d, w);
    return d.release();
}

EMSCRIPTEN_KEEPALIVE void nap_close(Document* d) { delete d; }

// Why the file shows no picture ("" when it does), and what is doubtful about it.
EMSCRIPTEN_KEEPALIVE const char* nap_error(Document* d) { return d->error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* nap_warnings(Document* d) { return d->warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t nap_ops(Document* d) { return d->picture.ops.size(); }
EMSCRIPTEN_KEEPALIVE double nap_passed_over(Document* d) { return static_cast<double>(d->picture.bytesPassedOver); }

// The still at the end of the stream (blink time 0) as 640 x 480 RGBA, in a
// buffer the document keeps until the next paint.
EMSCRIPTEN_KEEPALIVE std::uint8_t* nap_paint_end(Document* d) {
    try {
        const napterm::Frame f = napterm::paint(d->picture);
        toRgba(f.index, f.map, d->rgba.data());
    } catch (const std::exception&) {
        return nullptr;
    }
    return d->rgba.data();
}

// ---- The timeline ----
// The line the picture arrives on, in bit/s (kMinBaud .. kMaxBaud; 0: none,
// the picture drawn at once with its pauses); the timeline is made anew.
// Returns the rate taken.
EMSCRIPTEN_KEEPALIVE std::uint32_t nap_set_baud(Document* d, std::uint32_t baud) {
    if (baud != 0) baud = std::clamp(baud, napterm::kMinBaud, napterm::kMaxBaud);
    if (baud != d->baud) d->timeline.reset();
    d->baud = baud;
    return baud;
}
EMSCRIPTEN_KEEPALIVE int nap_frames(Document* d) {
    try {
        return static_cast<int>(d->frames().frames.size());
    } catch (const std::exception&) {
        return 0;
    }
}
EMSCRIPTEN_KEEPALIVE int nap_loops(Document* d) { return d->frames().loops ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int nap_cycle_start(Document* d) { return static_cast<int>(d->frames().cycleStart); }
// How long frame k shows, in tenths of a second (0 for the last of a picture that stops).
EMSCRIPTEN_KEEPALIVE double nap_frame_tenths(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    return f ? f->tenths : 0;
}
// The moment frame k shows: display-list entries drawn, and blink time.
EMSCRIPTEN_KEEPALIVE double nap_frame_drawn(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    return f ? static_cast<double>(f->drawn) : 0;
}
EMSCRIPTEN_KEEPALIVE double nap_frame_blink(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    return f ? f->blinkTenths : 0;
}

// Frame k as 640 x 480 RGBA (the document's buffer), or null.
EMSCRIPTEN_KEEPALIVE std::uint8_t* nap_paint_frame(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    if (!f) return nullptr;
    toRgba(d->frames().screens[f->screen], f->map, d->rgba.data());
    return d->rgba.data();
}

// Frame k as 640 x 480 map addresses (the timeline's own buffer, valid while
// the document is), and its 17 colours as RGB triples.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* nap_frame_index(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    return f ? d->frames().screens[f->screen].data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* nap_frame_map(Document* d, int k) {
    const napterm::TimelineFrame* f = d->frame(k);
    return f ? f->map[0].data() : nullptr;
}

// ---- Text forms (the document keeps the last one made) ----
EMSCRIPTEN_KEEPALIVE const char* nap_describe(Document* d, int json) {
    try {
        const napterm::Description listing = napterm::describe(d->picture);
        d->text = json != 0 ? napterm::toJson(listing) : napterm::toText(listing);
    } catch (const std::exception& e) {
        d->text.clear();
    }
    return d->text.c_str();
}

// The moment of frame k as an SVG document at 640 x 480 (k < 0: the end of
// the stream, blinking as an animation).
EMSCRIPTEN_KEEPALIVE const char* nap_svg(Document* d, int k) {
    try {
        napterm::VectorOptions options;
        options.crispEdges = true;
        if (k >= 0) {
            const napterm::TimelineFrame* f = d->frame(k);
            if (!f) return "";
            options = napterm::vectorFrameOptions(*f, options);
        }
        d->text = napterm::toSvg(d->picture, options);
    } catch (const std::exception&) {
        d->text.clear();
    }
    return d->text.c_str();
}

}  // extern "C"
