#include "terminal_encode.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "host/writers/animation.h"
#include "host/writers/apng_writer.h"
#include "host/writers/gif_writer.h"
#include "host/writers/parallel.h"
#include "host/writers/raster_writer.h"
#include "host/writers/video_writer.h"
#include "host/writers/webp_jpeg_writer.h"
#include "napterm/vector.h"
#include "output.h"

namespace naplps {
napterm::Line lineOf(const ConvertOptions& options) {
    napterm::Line line;
    line.baud = options.baud.value_or(0);
    line.fps = options.fps;
    return line;
}

napterm::Timeline terminalTimeline(const napterm::Picture& picture, const ConvertOptions& options) {
    if (!options.baud) return napterm::timeline(picture);
    return napterm::timeline(picture, lineOf(options));
}

namespace {

uint32_t packed(const napterm::Rgb8& c) { return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]; }

// The colour of each of the frame's 17 addresses, the transparent one showing
// the background.
std::array<uint32_t, 17> addressColours(const napterm::Frame& frame, const Background& background) {
    std::array<uint32_t, 17> colours{};
    for (size_t k = 0; k < colours.size(); ++k) colours[k] = packed(frame.map[k]);
    if (background.kind == Background::Kind::Colour)
        colours[napterm::kTransparent] =
            (uint32_t{background.red} << 16) | (uint32_t{background.green} << 8) | background.blue;
    return colours;
}

int64_t distance2(uint32_t a, uint32_t b) {
    const int64_t dr = static_cast<int64_t>(a >> 16) - static_cast<int64_t>(b >> 16);
    const int64_t dg = static_cast<int64_t>((a >> 8) & 255) - static_cast<int64_t>((b >> 8) & 255);
    const int64_t db = static_cast<int64_t>(a & 255) - static_cast<int64_t>(b & 255);
    return dr * dr + dg * dg + db * db;
}

// A palette of at most `entries` colours for the addresses used, and the entry
// of each address: the picture's own colours when they fit, else the most
// used ones (ties by colour value), each other colour shown as the nearest.
void choosePalette(const std::array<uint32_t, 17>& colours, const std::array<uint64_t, 17>& uses, size_t entries,
                   std::vector<uint32_t>& palette, std::array<uint8_t, 17>& entryOf) {
    std::map<uint32_t, uint64_t> byColour;
    for (size_t k = 0; k < colours.size(); ++k)
        if (uses[k]) byColour[colours[k]] += uses[k];
    std::vector<std::pair<uint32_t, uint64_t>> ranked(byColour.begin(), byColour.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > entries) ranked.resize(entries);
    palette.clear();
    for (const auto& r : ranked) palette.push_back(r.first);
    std::sort(palette.begin(), palette.end());  // the same colours give the same file
    if (palette.empty()) palette.push_back(0);
    for (size_t k = 0; k < colours.size(); ++k) {
        size_t best = 0;
        for (size_t i = 1; i < palette.size(); ++i)
            if (distance2(colours[k], palette[i]) < distance2(colours[k], palette[best])) best = i;
        entryOf[k] = static_cast<uint8_t>(best);
    }
}

cairo_status_t appendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The terminal's raster at its own 640 x 480 on a Cairo image, for the page
// formats: ARGB with the transparent colour see-through when the background
// is transparent.
cairo_surface_t* frameSurface(const napterm::Frame& frame, const Background& background) {
    const bool alpha = background.kind == Background::Kind::Transparent;
    cairo_surface_t* surface =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, kTerminalWidth, kTerminalHeight);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    const std::array<uint32_t, 17> colours = addressColours(frame, background);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kTerminalHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(stride) * static_cast<size_t>(y));
        const uint8_t* src = frame.index.data() + static_cast<size_t>(y) * kTerminalWidth;
        for (int x = 0; x < kTerminalWidth; ++x) {
            const uint8_t a = src[x] % 17;
            row[x] = alpha && a == napterm::kTransparent ? 0u : 0xFF000000u | colours[a];
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// An SVG or PDF page of width x height with the raster drawn over all of it,
// its pixels kept square-edged (no smoothing between them).
bool pageWithRaster(const napterm::Frame& frame, const Background& background, OutputFormat format, double width,
                    double height, std::vector<unsigned char>& bytes, std::string* error) {
    bytes.clear();
    cairo_surface_t* page = format == OutputFormat::Pdf
                                ? cairo_pdf_surface_create_for_stream(appendToBytes, &bytes, width, height)
                                : cairo_svg_surface_create_for_stream(appendToBytes, &bytes, width, height);
    if (format == OutputFormat::Pdf) {
        // Fixed metadata: the same picture always gives the same bytes.
        cairo_pdf_surface_set_metadata(page, CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
        cairo_pdf_surface_set_metadata(page, CAIRO_PDF_METADATA_MOD_DATE, "2000-01-01T00:00:00Z");
        cairo_pdf_surface_set_metadata(page, CAIRO_PDF_METADATA_CREATOR, "naplps");
    } else {
        cairo_svg_surface_set_document_unit(page, CAIRO_SVG_UNIT_PX);
    }
    cairo_surface_t* raster = frameSurface(frame, background);
    cairo_t* cr = cairo_create(page);
    if (background.kind == Background::Kind::Colour && format == OutputFormat::Pdf) {
        cairo_set_source_rgb(cr, background.red / 255.0, background.green / 255.0, background.blue / 255.0);
        cairo_paint(cr);
    }
    cairo_scale(cr, width / kTerminalWidth, height / kTerminalHeight);
    cairo_set_source_surface(cr, raster, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_status_t status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(raster);
    cairo_destroy(cr);
    cairo_surface_destroy(raster);
    cairo_surface_finish(page);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(page);
    cairo_surface_destroy(page);
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot make the ") + formatName(format) + ": " + cairo_status_to_string(status);
        return false;
    }
    if (format == OutputFormat::Svg) {
        // Cairo does not say how the image is scaled; without this, browsers
        // and librsvg blur the terminal's pixels into each other.
        static const std::string tag = "<image ";
        static const std::string sharp =
            "<image image-rendering=\"optimizeSpeed\" style=\"image-rendering:pixelated\" ";
        const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
        if (at != bytes.end()) {
            const auto offset = at - bytes.begin();
            bytes.erase(at, at + static_cast<std::ptrdiff_t>(tag.size()));
            bytes.insert(bytes.begin() + offset, sharp.begin(), sharp.end());
        }
    }
    return true;
}

// "3 frames, 2.5 s, looping" for --verbose.
std::string timelineWords(const napterm::Timeline& t) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(t.totalTenths()) / 10);
    return std::to_string(t.frames.size()) + (t.frames.size() == 1 ? " frame, " : " frames, ") + seconds +
           (t.loops ? ", looping" : "");
}

napterm::Frame frameOf(const napterm::Timeline& t, size_t index) {
    napterm::Frame f;
    f.index = t.screens.at(t.frames.at(index).screen);
    f.map = t.frames[index].map;
    return f;
}

// The moment --at picks during the transfer --baud gives, exactly (not the
// frame sampled before it); nothing once the picture has arrived, when the
// timeline's end and its blinking follow.
std::optional<napterm::Moment> transferMoment(const napterm::Picture& picture, const ConvertOptions& options) {
    if (!options.baud || !options.atSeconds) return std::nullopt;
    const napterm::Line line = lineOf(options);
    const auto micros = static_cast<uint64_t>(std::llround(*options.atSeconds * 1e6));
    if (micros >= napterm::transferMicros(picture, line)) return std::nullopt;
    return napterm::lineMoment(picture, line, micros);
}

// The frame of the timeline --at or --frame picks.
bool chooseFrame(const napterm::Timeline& t, const ConvertOptions& options, size_t& index, std::string* error,
                 TerminalDetail* detail) {
    if (options.frame) {
        if (*options.frame >= t.frames.size()) {
            if (detail) detail->usage = true;
            *error = "its timeline has " + std::to_string(t.frames.size()) +
                     (t.frames.size() == 1 ? " frame: --frame takes 0"
                                           : " frames: --frame takes 0 to " + std::to_string(t.frames.size() - 1));
            return false;
        }
        index = *options.frame;
    } else {
        index = frameAtTenths(t, static_cast<uint64_t>(std::llround(*options.atSeconds * 10)));
    }
    if (detail) detail->words = "frame " + std::to_string(index) + " of " + timelineWords(t);
    return true;
}

// The still the options ask for: the end of the stream, or a moment of the timeline.
bool chooseStill(const napterm::Picture& picture, const ConvertOptions& options, napterm::Frame& still,
                 std::string* error, TerminalDetail* detail) {
    if (!options.atSeconds && !options.frame) {
        napterm::paint(picture, {}, still);
        return true;
    }
    if (const auto moment = transferMoment(picture, options)) {
        napterm::RenderOptions at;
        at.moment = *moment;
        still = napterm::paint(picture, at);
        if (detail) {
            char words[64];
            std::snprintf(words, sizeof words, "%.2f s into the transfer", *options.atSeconds);
            detail->words = words;
        }
        return true;
    }
    const napterm::Timeline t = terminalTimeline(picture, options);
    size_t index = 0;
    if (!chooseFrame(t, options, index, error, detail)) return false;
    still = frameOf(t, index);
    return true;
}

// The picture drawn from its display list as an SVG or a PDF page of `size`:
// the end of the stream (blinking in an SVG), or the still of the moment
// --at or --frame picks, drawn as the timeline paints that frame.
bool vectorTerminalPage(const napterm::Picture& picture, const ConvertOptions& options, OutputFormat format,
                        PixelSize size, std::vector<unsigned char>& bytes, std::string* error, TerminalDetail* detail,
                        const napterm::TimelineFrame* frame = nullptr) {
    napterm::VectorOptions vector;
    vector.width = static_cast<double>(size.width);
    vector.height = static_cast<double>(size.height);
    const Background& bg = options.background;
    if (bg.kind == Background::Kind::Colour) vector.transparentColour = {bg.red, bg.green, bg.blue};
    if (frame) {
        vector = napterm::vectorFrameOptions(*frame, vector);
    } else if (const auto moment = transferMoment(picture, options)) {
        // A still, as of a timeline frame: no blinking in the document.
        vector.moment = *moment;
        vector.animate = false;
    } else if (options.atSeconds || options.frame) {
        const napterm::Timeline t = terminalTimeline(picture, options);
        size_t index = 0;
        if (!chooseFrame(t, options, index, error, detail)) return false;
        vector = napterm::vectorFrameOptions(t.frames[index], vector);
    }
    try {
        if (format == OutputFormat::Svg) {
            const std::string svg = napterm::toSvg(picture, vector);
            bytes.assign(svg.begin(), svg.end());
        } else {
            const std::vector<std::uint8_t> pdf = napterm::toPdf(picture, vector);
            bytes.assign(pdf.begin(), pdf.end());
        }
    } catch (const std::bad_alloc&) {
        *error = std::string("not enough memory to draw the ") + formatName(format);
        return false;
    } catch (const std::exception& e) {
        *error = std::string("cannot make the ") + formatName(format) + ": " + e.what();
        return false;
    }
    return true;
}

// How a width x height image samples the screen, as napterm::render does:
// the screen column of each image column and the screen row of each image row.
struct Sampling {
    std::vector<int> column, row;
    Sampling(int width, int height) : column(static_cast<size_t>(width)), row(static_cast<size_t>(height)) {
        for (int x = 0; x < width; ++x)
            column[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * kTerminalWidth / width);
        for (int y = 0; y < height; ++y)
            row[static_cast<size_t>(y)] = static_cast<int>(static_cast<int64_t>(y) * kTerminalHeight / height);
    }
};

// The addresses (0..16) an image of the screen shows, one bit each.
uint32_t addressesShown(const std::vector<uint8_t>& screen, const Sampling& s) {
    std::array<uint8_t, 256> seen{};
    const bool whole = s.column.size() == static_cast<size_t>(kTerminalWidth);
    for (size_t y = 0; y < s.row.size(); ++y) {
        if (y > 0 && s.row[y] == s.row[y - 1]) continue;
        const uint8_t* src = screen.data() + static_cast<size_t>(s.row[y]) * kTerminalWidth;
        if (whole) {
            for (int x = 0; x < kTerminalWidth; ++x) seen[src[x]] = 1;
        } else {
            for (int x : s.column) seen[src[x]] = 1;
        }
    }
    uint32_t shown = 0;
    for (size_t v = 0; v < seen.size(); ++v)
        if (seen[v]) shown |= uint32_t{1} << (v % 17);
    return shown;
}

// The image of a screen whose addresses show palette entries `entry`.
void indexedPicture(const std::vector<uint8_t>& screen, const std::array<uint8_t, 17>& entry, const Sampling& s,
                    std::vector<unsigned char>& out) {
    std::array<uint8_t, 256> of{};
    for (size_t v = 0; v < of.size(); ++v) of[v] = entry[v % 17];
    const size_t width = s.column.size();
    out.resize(width * s.row.size());
    for (size_t y = 0; y < s.row.size(); ++y) {
        unsigned char* dst = out.data() + y * width;
        // Rows that sample the same screen row are the same: copied.
        if (y > 0 && s.row[y] == s.row[y - 1]) {
            std::memcpy(dst, dst - width, width);
            continue;
        }
        const uint8_t* src = screen.data() + static_cast<size_t>(s.row[y]) * kTerminalWidth;
        if (width == static_cast<size_t>(kTerminalWidth)) {
            for (size_t x = 0; x < width; ++x) dst[x] = of[src[x]];
        } else {
            for (size_t x = 0; x < width; ++x) dst[x] = of[src[s.column[x]]];
        }
    }
}

// The colours the frame's addresses show, each counted once.
size_t distinctColours(const napterm::Frame& frame, const Background& background) {
    std::array<uint32_t, 17> colours = addressColours(frame, background);
    std::sort(colours.begin(), colours.end());
    return static_cast<size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// The largest image a thread keeps for the next picture.
constexpr size_t kKeptImageBytes = size_t{16} << 20;

std::string tooLarge(size_t frames, uint64_t bytes, int width, int height) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.0f MB", static_cast<double>(bytes) / 1e6);
    return "its timeline has " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") + mb + " at " +
           std::to_string(width) + " x " + std::to_string(height) + "; an animation holds at most " +
           std::to_string(kMaxAnimationBytes >> 20) + " MiB (ask for a smaller size)";
}

// The timeline in palette indices, each pair of a screen and the colours its
// addresses show converted once however many frames show it: what the
// writers store, at a third of RGB's size and without its round trip. Made
// as the timeline is walked: each pair becomes a picture when its screen is
// handed over, so that the timeline's screens are not held besides. False
// with `error` empty when its frames show more than 256 colours (nothing
// kept); `t` gets the timeline's frames.
bool indexedTimelineWalked(const napterm::Picture& picture, const ConvertOptions& options, int width, int height,
                           IndexedAnimation& out, napterm::Timeline& t, std::string* error) {
    const Sampling sampling(width, height);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::unordered_map<uint32_t, uint8_t> entryOf;
    std::map<std::array<uint8_t, 17>, size_t> pictureOf;  // of the screen being handed over
    size_t next = 0;
    bool overflow = false;
    std::optional<napterm::Line> line;
    if (options.baud) line = lineOf(options);
    out.frames.clear();
    t = napterm::timeline(
        picture, line ? &*line : nullptr,
        [&](const std::vector<uint8_t>& pixelsOfScreen, const napterm::Timeline& sofar) {
            const uint32_t shown = addressesShown(pixelsOfScreen, sampling);
            pictureOf.clear();
            for (; next < sofar.frames.size(); ++next) {
                const napterm::TimelineFrame& f = sofar.frames[next];
                napterm::Frame colours;
                colours.map = f.map;
                const std::array<uint32_t, 17> colour = addressColours(colours, options.background);
                std::array<uint8_t, 17> entries{};
                for (size_t a = 0; a < colour.size(); ++a) {
                    if (!(shown >> a & 1)) continue;
                    auto [at, added] = entryOf.try_emplace(colour[a], static_cast<uint8_t>(out.palette.size()));
                    if (added) {
                        if (out.palette.size() == 256) return !(overflow = true);
                        out.palette.push_back(colour[a]);
                    }
                    entries[a] = at->second;
                }
                auto [at, added] = pictureOf.try_emplace(entries, out.pictures.size());
                if (added) {
                    if (static_cast<uint64_t>(pixels) * (out.pictures.size() + 1) > kMaxAnimationBytes) {
                        *error = tooLarge(sofar.frames.size(),
                                          static_cast<uint64_t>(pixels) * (out.pictures.size() + 1), width, height);
                        return false;
                    }
                    out.pictures.emplace_back();
                    indexedPicture(pixelsOfScreen, entries, sampling, out.pictures.back());
                }
                out.frames.push_back({at->second, f.tenths * 100});
            }
            return true;
        });
    if (overflow || !error->empty()) {
        out = {};
        return false;
    }
    return true;
}

// How a video plays the timeline: a blinking picture's cycle as often as
// --loops says, else as often as it takes to fill kVideoSeconds (at least
// once); the end of a picture that stops held for the video's default.
VideoPlan videoPlan(const napterm::Timeline& t, std::optional<uint32_t> loops) {
    VideoPlan plan;
    plan.cycleStart = t.cycleStart;
    if (!t.loops) return plan;
    uint64_t before = 0, cycle = 0;
    for (size_t k = 0; k < t.frames.size(); ++k) (k < t.cycleStart ? before : cycle) += t.frames[k].tenths;
    if (loops) {
        plan.cycles = *loops;
    } else {
        const uint64_t wanted = uint64_t{kVideoSeconds} * 10;
        const uint64_t left = wanted > before ? wanted - before : 0;
        plan.cycles = static_cast<uint32_t>(std::clamp<uint64_t>(cycle ? (left + cycle - 1) / cycle : 1, 1, kMaxLoops));
    }
    return plan;
}

// The timeline's words and the video's length, for --verbose and the gallery.
void describeVideo(const napterm::Timeline& t, const VideoPlan& plan, TerminalDetail* detail) {
    if (!detail) return;
    detail->words = timelineWords(t);
    uint64_t before = 0, cycle = 0;
    for (size_t k = 0; k < t.frames.size(); ++k) (k < t.cycleStart ? before : cycle) += t.frames[k].tenths;
    // As the writer plays it: the cycle repeated, or a last frame of no length held.
    const bool held = !t.loops && !t.frames.empty() && t.frames.back().tenths == 0;
    const uint64_t tenths = t.loops ? before + cycle * plan.cycles : before + cycle + (held ? plan.holdMs / 100 : 0);
    detail->durationSeconds = static_cast<double>(tenths) / 10;
    if (t.loops)
        detail->words += ", the cycle played " + std::to_string(plan.cycles) + (plan.cycles == 1 ? " time" : " times");
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "; a video of %.1f s", static_cast<double>(tenths) / 10);
    detail->words += seconds;
}

// Video encoders at work in this process: the cores are shared among them,
// so that a batch converting a page a core does not give every page's
// encoder a thread a core as well.
std::atomic<unsigned> videosAtWork{0};

// Threads for one video's encoder. The encoders' threads work on frames
// apart: a video of a few pictures, each repeated, gains nothing from them
// but their start (a still page: 80 rather than 150 ms and 64 rather than
// 116 MB with a thread a core), while one of many pictures is faster with
// them up to a point, the cores shared with the other encoders. Measured on
// the corpus at 9600 bit/s (median, 90th percentile, slowest page): H.264
// 53, 214, 1834 ms with 1 thread; 40, 156, 1125 with 2; 33, 118, 736 with
// 4; 35, 128, 492 with 8; 48, 145, 1304 with 15. VP9: a median of 66 to
// 71 ms with 1, 70 to 89 with 2, but its slowest pages faster with 2 (2.1
// to 2.3 rather than 2.8 to 3.2 s).
constexpr unsigned kVideoThreads = 4, kVp9Threads = 2;
unsigned sharedVideoThreads(VideoKind kind, size_t pictures, unsigned atWork) {
    if (pictures < 16) return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned cap = kind == VideoKind::Mp4 ? kVideoThreads : kVp9Threads;
    return std::clamp(cores / std::max(atWork, 1u), 1u, cap);
}

// The most a timeline of the stream can last, from the stream alone, in ms:
// its transfer or its pauses, then the end's cycle (at most
// TimelineLimits::maxCycleTenths) as often as asked or as fills
// kVideoSeconds, and the end held.
uint64_t videoBoundMs(const napterm::Picture& picture, const ConvertOptions& options) {
    uint64_t before = 0;
    if (options.baud) {
        before = napterm::transferMicros(picture, lineOf(options)) / 1000;
    } else {
        for (const napterm::Op& op : picture.ops)
            if (op.kind == napterm::OpKind::Wait) before += uint64_t{op.tenths} * 100;
    }
    const uint64_t cycleMs = uint64_t{napterm::TimelineLimits{}.maxCycleTenths} * 100;
    const uint64_t cycles = options.loops ? *options.loops : kVideoSeconds * 1000 / 100 + 1;
    return before + 1000 + cycleMs * cycles + VideoPlan{}.holdMs;
}

// How many pictures the timeline of the stream shows, about: a sample a
// tenth while it arrives, or a stage a pause.
size_t picturesAbout(const napterm::Picture& picture, const ConvertOptions& options) {
    if (options.baud) return napterm::transferMicros(picture, lineOf(options)) / 100'000 + 1;
    size_t pauses = 1;
    for (size_t k = 0; k < picture.ops.size(); ++k)
        pauses += picture.ops[k].kind == napterm::OpKind::Wait &&
                  (k == 0 || picture.ops[k - 1].kind != napterm::OpKind::Wait);
    return pauses;
}

// The timeline as an MP4 or WebM, walked once: each screen is handed over as
// the timeline is made, sampled at the video's size and converted for each
// set of colours it shows, so that a page holds one screen and a few
// converted pictures (a blink's phases) at a time however long its timeline.
bool streamVideo(const napterm::Picture& picture, const ConvertOptions& options, OutputFormat format, PixelSize size,
                 std::vector<unsigned char>& bytes, std::string* error, TerminalDetail* detail) {
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    const VideoKind kind = format == OutputFormat::Mp4 ? VideoKind::Mp4 : VideoKind::Webm;
    std::optional<napterm::Line> line;
    if (options.baud) line = lineOf(options);
    const napterm::Line* linePointer = line ? &*line : nullptr;

    // A stream whose video might be too long is walked once without pictures
    // first, so that it is refused before a frame is encoded.
    if (videoBoundMs(picture, options) > kMaxVideoMs) {
        const napterm::Timeline t = napterm::timeline(
            picture, linePointer, [](const std::vector<uint8_t>&, const napterm::Timeline&) { return true; });
        std::vector<uint32_t> delays;
        for (const napterm::TimelineFrame& f : t.frames) delays.push_back(f.tenths * 100);
        uint64_t ms = 0;
        if (!videoLength(delays, t.loops, videoPlan(t, options.loops), ms, error)) return false;
    }

    struct AtWork {
        unsigned count = ++videosAtWork;
        ~AtWork() { --videosAtWork; }
    } atWork;
    VideoStream stream;
    // The timeline counts tenths: 10 frames a second hold every frame exactly.
    if (!stream.open(kind, width, height, 10, bytes, error,
                     sharedVideoThreads(kind, picturesAbout(picture, options), atWork.count)))
        return false;

    const Sampling sampling(width, height);
    std::array<uint8_t, 17> address{};
    for (size_t a = 0; a < address.size(); ++a) address[a] = static_cast<uint8_t>(a);
    std::vector<unsigned char> pixels;  // the screen shown, at the video's size, in addresses
    // The colours converted into each slot for this screen, and the slot shown.
    std::array<std::array<uint32_t, 17>, VideoStream::kSlots> slotColours{};
    size_t slotsUsed = 0, nextSlot = 0, shownSlot = SIZE_MAX;
    std::array<uint32_t, 256> palette{};

    auto showFrame = [&](const napterm::TimelineFrame& f, uint64_t ms) {
        if (stream.elapsedMs() + ms > kMaxVideoMs) {
            *error = "the video would last more than " + std::to_string(kMaxVideoMs / 1000) + " s, the longest made";
            return false;
        }
        if (stream.framesFor(ms) == 0) return stream.show(ms);  // the next frame covers its time
        napterm::Frame map;
        map.map = f.map;
        const std::array<uint32_t, 17> colours = addressColours(map, options.background);
        size_t slot = 0;
        while (slot < slotsUsed && slotColours[slot] != colours) ++slot;
        if (slot < slotsUsed) {
            if (slot != shownSlot && !stream.recall(slot)) return false;
        } else {
            // A new set of colours: into a free slot, else over the oldest.
            slot = slotsUsed < slotColours.size() ? slotsUsed++ : nextSlot++ % slotColours.size();
            for (size_t v = 0; v < palette.size(); ++v) palette[v] = colours[v % 17];
            if (!stream.picture(slot, pixels.data(), palette.data(), palette.size())) return false;
            slotColours[slot] = colours;
        }
        shownSlot = slot;
        return stream.show(ms);
    };

    size_t next = 0;  // the first frame not yet sent
    bool sent = true;
    const napterm::Timeline t = napterm::timeline(
        picture, linePointer, [&](const std::vector<uint8_t>& screen, const napterm::Timeline& sofar) {
            indexedPicture(screen, address, sampling, pixels);
            slotsUsed = nextSlot = 0;
            shownSlot = SIZE_MAX;
            for (; next < sofar.frames.size(); ++next) {
                const napterm::TimelineFrame& f = sofar.frames[next];
                // Only the end of a picture that stops has no length: held below.
                if (f.tenths > 0 && !showFrame(f, uint64_t{f.tenths} * 100)) return sent = false;
            }
            return true;
        });
    if (!sent || t.frames.empty()) {
        if (error->empty()) *error = "cannot encode the video";
        return false;
    }

    const VideoPlan plan = videoPlan(t, options.loops);
    std::vector<uint32_t> delays;
    for (const napterm::TimelineFrame& f : t.frames) delays.push_back(f.tenths * 100);
    uint64_t lengthMs = 0;
    if (!videoLength(delays, t.loops, plan, lengthMs, error)) return false;
    // The end and its cycle show the last screen, still in `pixels`.
    if (!t.loops && t.frames.back().tenths == 0 && !showFrame(t.frames.back(), plan.holdMs)) return false;
    for (uint32_t pass = 1; t.loops && pass < plan.cycles; ++pass)
        for (size_t k = t.cycleStart; k < t.frames.size(); ++k)
            if (!showFrame(t.frames[k], uint64_t{t.frames[k].tenths} * 100)) return false;
    if (!stream.finish()) return false;
    describeVideo(t, plan, detail);
    return true;
}

bool encodeAnimation(const napterm::Picture& picture, const ConvertOptions& options, OutputFormat format,
                     PixelSize size, std::vector<unsigned char>& bytes, std::string* error, TerminalDetail* detail) {
    error->clear();
    if (isVideo(format)) return streamVideo(picture, options, format, size, bytes, error, detail);
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    {
        napterm::Timeline walked;
        IndexedAnimation indexed;
        if (indexedTimelineWalked(picture, options, width, height, indexed, walked, error)) {
            if (detail) {
                detail->words = timelineWords(walked);
                detail->durationSeconds = static_cast<double>(walked.totalTenths()) / 10;
            }
            indexed.width = width;
            indexed.height = height;
            indexed.loop = walked.loops;
            indexed.loopCount = 0;
            return format == OutputFormat::Gif ? encodeGif(indexed, bytes, error) : encodeApng(indexed, bytes, error);
        }
        if (!error->empty()) return false;
    }
    // More colours than one palette holds: the timeline again, its screens
    // kept, and its frames as RGB.
    const napterm::Timeline t = terminalTimeline(picture, options);
    if (detail) {
        detail->words = timelineWords(t);
        detail->durationSeconds = static_cast<double>(t.totalTenths()) / 10;
    }

    // More colours than one palette holds: the frames go as RGB.
    const uint64_t frameSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    if (frameSize * t.frames.size() > kMaxAnimationBytes) {
        *error = tooLarge(t.frames.size(), frameSize * t.frames.size(), width, height);
        return false;
    }
    Animation animation;
    animation.width = width;
    animation.height = height;
    animation.loop = t.loops;
    animation.loopCount = 0;
    for (size_t k = 0; k < t.frames.size(); ++k) {
        const RasterImage image = terminalRaster(frameOf(t, k), width, height, 24, options.background);
        AnimationFrame frame;
        frame.rgb.resize(static_cast<size_t>(frameSize));
        for (int y = 0; y < height; ++y) {
            const unsigned char* src = image.pixels.data() + static_cast<size_t>(image.stride) * static_cast<size_t>(y);
            unsigned char* dst = frame.rgb.data() + static_cast<size_t>(width) * 3 * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        frame.delayMs = t.frames[k].tenths * 100;
        animation.frames.push_back(std::move(frame));
    }
    return format == OutputFormat::Gif ? encodeGif(animation, bytes, error) : encodeApng(animation, bytes, error);
}

}  // namespace

size_t frameAtTenths(const napterm::Timeline& t, uint64_t tenths) {
    if (t.frames.empty()) return 0;
    const uint64_t total = t.totalTenths();
    if (t.loops && tenths >= total) {
        uint64_t before = 0;  // the time the cycle starts
        for (size_t k = 0; k < t.cycleStart; ++k) before += t.frames[k].tenths;
        const uint64_t cycle = total - before;
        if (cycle > 0) tenths = before + (tenths - before) % cycle;
    }
    uint64_t start = 0;
    for (size_t k = 0; k + 1 < t.frames.size(); ++k) {
        if (tenths < start + t.frames[k].tenths) return k;
        start += t.frames[k].tenths;
    }
    return t.frames.size() - 1;
}

int terminalStillDepth(const napterm::Frame& frame, const ConvertOptions& options, OutputFormat format) {
    const int asked = options.bitsPerPixel;
    // Every colour of the map in a 4-bit palette: the same pixels in half the data.
    if (options.fewestBits && format == OutputFormat::Png && asked == 8 &&
        distinctColours(frame, options.background) <= 16)
        return 4;
    return asked;
}

bool pictureStream(const Picture& picture, std::vector<uint8_t>& out, std::string* error) {
    if (picture.inMemory()) {
        out.assign(picture.bytes().begin(), picture.bytes().end());
        return true;
    }
    const int fd = ::open(picture.name().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot open " + quotedName(picture.name()) + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = "cannot read " + quotedName(picture.name()) + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

RasterImage terminalRaster(const napterm::Frame& frame, int width, int height, int bitsPerPixel,
                           const Background& background) {
    RasterImage image;
    terminalRasterInto(frame, width, height, bitsPerPixel, background, image);
    return image;
}

namespace {

// A frame as the rows of a width x height image at a depth: the palette and
// each address's stored pixel worked out once, then any row laid on demand.
class FrameRows {
public:
    FrameRows(const napterm::Frame& frame, int width, int height, int bitsPerPixel, const Background& background)
        : frame_(frame),
          width_(width),
          height_(height),
          bitsPerPixel_(bitsPerPixel),
          column_(static_cast<size_t>(width)),
          scratch_(static_cast<size_t>(width)) {
        auto screenRow = [this](int y) { return screenRowOf(y); };
        auto sampled = [this](int sy) { return sampledRow(sy); };
        const std::array<uint32_t, 17> colours = addressColours(frame, background);
        const bool transparent = background.kind == Background::Kind::Transparent;

        // Which screen column each pixel samples, as napterm::render does.
        for (int x = 0; x < width; ++x)
            column_[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * kTerminalWidth / width);

        // Each address's pixel as stored at this depth (a palette entry, or the
        // bytes of the colour), for every byte a frame may hold.
        std::array<std::array<unsigned char, 4>, 17> stored{};
        if (bitsPerPixel <= 8) {
            // When the map's colours all fit, the palette is all of them and no
            // pixel needs counting (an unused entry costs four bytes of file).
            std::array<uint64_t, 17> uses{};
            std::vector<uint32_t> distinct(colours.begin(), colours.end());
            std::sort(distinct.begin(), distinct.end());
            const bool allFit = static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin()) <=
                                (size_t{1} << bitsPerPixel);
            std::array<uint64_t, 256> counted{};
            for (int y = 0; y < height && !allFit;) {
                int repeat = 1;
                while (y + repeat < height && screenRow(y + repeat) == screenRow(y)) ++repeat;
                // Counted by runs: the pictures are long runs of one address, and
                // adding to one counter pixel after pixel waits on each addition.
                const uint8_t* src = sampled(screenRow(y));
                for (int x = 0; x < width;) {
                    int run = 1;
                    while (x + run < width && src[x + run] == src[x]) ++run;
                    counted[src[x]] += static_cast<uint64_t>(run) * static_cast<uint64_t>(repeat);
                    x += run;
                }
                y += repeat;
            }
            for (size_t v = 0; v < counted.size(); ++v) uses[v % 17] += counted[v];
            if (allFit) uses.fill(1);
            std::vector<uint32_t> palette;
            std::array<uint8_t, 17> entryOf{};
            choosePalette(colours, uses, size_t{1} << bitsPerPixel, palette, entryOf);
            palette_.assign(palette.size() * 4, 0);
            for (size_t i = 0; i < palette.size(); ++i) {
                palette_[4 * i] = static_cast<unsigned char>(palette[i] & 255);
                palette_[4 * i + 1] = static_cast<unsigned char>((palette[i] >> 8) & 255);
                palette_[4 * i + 2] = static_cast<unsigned char>(palette[i] >> 16);
            }
            for (size_t a = 0; a < stored.size(); ++a) stored[a][0] = entryOf[a];
        } else {
            for (size_t a = 0; a < stored.size(); ++a) {
                const uint32_t c = colours[a];
                const unsigned r = c >> 16, g = (c >> 8) & 255, b = c & 255;
                if (bitsPerPixel == 16) {
                    const unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    stored[a] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), 0, 0};
                } else {
                    const bool clear = transparent && a == napterm::kTransparent;
                    stored[a] = {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                 static_cast<unsigned char>(r), static_cast<unsigned char>(clear ? 0 : 255)};
                }
            }
        }
        for (size_t v = 0; v < of_.size(); ++v) of_[v] = stored[v % 17];
        for (size_t v = 0; v < entry_.size(); ++v) {
            entry_[v] = of_[v][0];
            twice_[v] = static_cast<uint8_t>(of_[v][0] << 4 | of_[v][0]);
        }
    }

    // B, G, R, 0 of each entry at 8 bits or less; none above.
    const std::vector<unsigned char>& palette() const { return palette_; }

    // Row y's `bytes` at dst; `above` the row before as laid (null for the first).
    void write(int y, unsigned char* dst, const unsigned char* above, size_t bytes) {
        const int width = width_;
        // Rows that sample the same screen row, or a screen row like the one
        // before (a picture's plain stretches), are the same: copied.
        if (above && (screenRowOf(y) == screenRowOf(y - 1) ||
                      std::memcmp(frame_.index.data() + static_cast<size_t>(screenRowOf(y)) * kTerminalWidth,
                                  frame_.index.data() + static_cast<size_t>(screenRowOf(y - 1)) * kTerminalWidth,
                                  kTerminalWidth) == 0)) {
            std::memcpy(dst, above, bytes);
            return;
        }
        const uint8_t* src = sampledRow(screenRowOf(y));
        switch (bitsPerPixel_) {
            case 1:
                std::memset(dst, 0, bytes);
                for (int x = 0; x < width; ++x)
                    dst[x >> 3] = static_cast<unsigned char>(dst[x >> 3] | (of_[src[x]][0] << (7 - (x & 7))));
                break;
            case 4: {
                // Two pixels a byte. Eight pixels of one address, as most of a
                // picture is, are four bytes written at once.
                constexpr uint64_t kBytes = 0x0101010101010101ull;
                int x = 0;
                for (; x + 8 <= width; x += 8) {
                    uint64_t eight;
                    std::memcpy(&eight, src + x, 8);
                    if (eight == kBytes * src[x]) {
                        const uint32_t four = 0x01010101u * twice_[src[x]];
                        std::memcpy(dst + (x >> 1), &four, 4);
                        continue;
                    }
                    for (int i = x; i < x + 8; i += 2)
                        dst[i >> 1] = static_cast<unsigned char>(entry_[src[i]] << 4 | entry_[src[i + 1]]);
                }
                for (; x + 1 < width; x += 2)
                    dst[x >> 1] = static_cast<unsigned char>(entry_[src[x]] << 4 | entry_[src[x + 1]]);
                if (x < width) dst[x >> 1] = static_cast<unsigned char>(entry_[src[x]] << 4);
                break;
            }
            case 8:
                for (int x = 0; x < width; ++x) dst[x] = of_[src[x]][0];
                break;
            case 16:
                for (int x = 0; x < width; ++x) {
                    dst[2 * x] = of_[src[x]][0];
                    dst[2 * x + 1] = of_[src[x]][1];
                }
                break;
            case 24:
                for (int x = 0; x < width; ++x) {
                    dst[3 * x] = of_[src[x]][0];
                    dst[3 * x + 1] = of_[src[x]][1];
                    dst[3 * x + 2] = of_[src[x]][2];
                }
                break;
            default:
                for (int x = 0; x < width; ++x) std::memcpy(dst + 4 * static_cast<size_t>(x), of_[src[x]].data(), 4);
                break;
        }
    }

private:
    int screenRowOf(int y) const { return static_cast<int>(static_cast<int64_t>(y) * kTerminalHeight / height_); }
    // The addresses of screen row `sy` as the image samples them (the row
    // itself at the screen's own width).
    const uint8_t* sampledRow(int sy) {
        const uint8_t* row = frame_.index.data() + static_cast<size_t>(sy) * kTerminalWidth;
        if (width_ == kTerminalWidth) return row;
        for (int x = 0; x < width_; ++x) scratch_[static_cast<size_t>(x)] = row[column_[static_cast<size_t>(x)]];
        return scratch_.data();
    }

    const napterm::Frame& frame_;
    int width_, height_, bitsPerPixel_;
    std::vector<int> column_;
    std::vector<uint8_t> scratch_;
    std::vector<unsigned char> palette_;
    std::array<std::array<unsigned char, 4>, 256> of_{};
    // At 4 bits: the entry of each address, and the byte of two pixels of it.
    std::array<uint8_t, 256> entry_{}, twice_{};
};

}  // namespace

void terminalRasterInto(const napterm::Frame& frame, int width, int height, int bitsPerPixel,
                        const Background& background, RasterImage& image) {
    FrameRows rows(frame, width, height, bitsPerPixel, background);
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.stride =
        static_cast<uint32_t>(((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32) * 4);
    image.xResolution = image.yResolution = 96;
    image.rowsDelivered = height;
    image.pixels.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(height), 0);
    image.palette = rows.palette();
    const size_t stride = image.stride;
    for (int y = 0; y < height; ++y) {
        unsigned char* dst = image.pixels.data() + stride * static_cast<size_t>(y);
        rows.write(y, dst, y > 0 ? dst - stride : nullptr, stride);
    }
}

namespace {

PngOptions terminalPngOptions(const ConvertOptions& options) {
    PngOptions png;
    png.alpha = options.background.kind == Background::Kind::Transparent;
    png.fewestBits = options.fewestBits;
    png.smallest = options.smallest;
    return png;
}

}  // namespace

bool encodeTerminalStill(const napterm::Frame& frame, const ConvertOptions& options, OutputFormat format,
                         PixelSize size, RasterImage& image, std::vector<unsigned char>& bytes, std::string* error) {
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    const int depth = terminalStillDepth(frame, options, format);
    if (format == OutputFormat::Png && depth == 4) {
        FrameRows rows(frame, width, height, depth, options.background);
        const size_t rowBytes = (static_cast<size_t>(width) * 4 + 7) / 8;
        const unsigned char* above = nullptr;
        return encodeIndexedPng(
            width, height, depth, rows.palette(), 96,
            [&](int32_t y, unsigned char* samples) {
                rows.write(y, samples, above, rowBytes);
                above = samples;
            },
            bytes, error, terminalPngOptions(options));
    }
    terminalRasterInto(frame, width, height, depth, options.background, image);
    return encodeRaster(format, image, bytes, error, terminalPngOptions(options), options.quality);
}

bool encodeTerminal(const napterm::Picture& picture, const ConvertOptions& options, OutputFormat format, PixelSize size,
                    std::vector<unsigned char>& bytes, std::string* error, TerminalDetail* detail) {
    if (isAnimated(format)) return encodeAnimation(picture, options, format, size, bytes, error, detail);
    const bool vectorPage = format == OutputFormat::Svg || format == OutputFormat::Pdf;
    // Pages are drawn as geometry; only a transparent background, which the
    // transparent colour shows through whatever was drawn under it, is the
    // raster on the page.
    if (vectorPage && options.background.kind != Background::Kind::Transparent)
        return vectorTerminalPage(picture, options, format, size, bytes, error, detail);
    // The frame and the image are the thread's own from one picture to the
    // next: a batch's worker touches no fresh memory for them after its first.
    struct StillBuffers {
        napterm::Frame frame;
        RasterImage image;
    };
    thread_local StillBuffers kept;
    struct Release {  // an image too large to be worth keeping is given back
        RasterImage& image;
        ~Release() {
            if (image.pixels.capacity() > kKeptImageBytes) image = {};
        }
    } release{kept.image};
    napterm::Frame& frame = kept.frame;
    if (!chooseStill(picture, options, frame, error, detail)) return false;
    if (vectorPage)
        return pageWithRaster(frame, options.background, format, static_cast<double>(size.width),
                              static_cast<double>(size.height), bytes, error);
    return encodeTerminalStill(frame, options, format, size, kept.image, bytes, error);
}

bool encodeTerminalFrame(const napterm::Picture& picture, const napterm::Timeline& timeline, size_t index,
                         const ConvertOptions& options, OutputFormat format, PixelSize size,
                         std::vector<unsigned char>& bytes, std::string* error) {
    if (index >= timeline.frames.size()) {
        *error = "its timeline has no frame " + std::to_string(index);
        return false;
    }
    const bool vectorPage = format == OutputFormat::Svg || format == OutputFormat::Pdf;
    const bool transparent = options.background.kind == Background::Kind::Transparent;
    if (vectorPage && !transparent)
        return vectorTerminalPage(picture, options, format, size, bytes, error, nullptr, &timeline.frames[index]);
    const napterm::Frame frame = frameOf(timeline, index);
    if (vectorPage)
        return pageWithRaster(frame, options.background, format, static_cast<double>(size.width),
                              static_cast<double>(size.height), bytes, error);
    RasterImage image;
    return encodeTerminalStill(frame, options, format, size, image, bytes, error);
}

}  // namespace naplps
