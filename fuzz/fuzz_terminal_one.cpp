// Header bits (b0, b1 the first two bytes):
//   render width 1 + (b0 & 63), height 1 + (b1 & 63): small, so that the
//   decoder and the painter, not the scaling, take the time
//   b0 & 0x40: the listing in JSON, else text
//   b0 & 0x80: the still at the first pause of b1 tenths, else at the end
//   blink time b1 * 3 tenths after the end of the stream
//   b0 & 0x20: the timeline too, with a few stages and a short cycle, and
//   the picture arriving at 300 + b1 * 450 bit/s
//   b0 & 0x10: the SVG too (crisp edges when b1 & 1), with a small vertex budget
// Painting is held to a small budget of pixel writes, so that each input
// stays quick under the sanitizers.
#include "fuzz_terminal_one.h"

#include <span>

#include "napterm/describe.h"
#include "napterm/napterm.h"
#include "napterm/vector.h"

std::string fuzzTerminalInput(const uint8_t* data, size_t size) {
    const uint8_t b0 = size > 0 ? data[0] : 0, b1 = size > 1 ? data[1] : 0;
    const size_t header = size < 2 ? size : 2;
    const std::span<const uint8_t> stream(data + header, size - header);

    const napterm::Picture picture = napterm::decode(stream);
    napterm::RenderOptions options;
    options.maxPixelWrites = std::uint64_t{1} << 22;
    options.moment.blinkTenths = b1 * 3u;
    if (b0 & 0x80) options.moment.settleTenths = b1;

    const napterm::Frame frame = napterm::paint(picture, options);
    if (frame.index.size() != static_cast<size_t>(napterm::Frame::kWidth) * napterm::Frame::kHeight)
        return "paint: a frame of " + std::to_string(frame.index.size()) + " pixels";
    for (const uint8_t address : frame.index)
        if (address > napterm::kTransparent) return "paint: address " + std::to_string(address) + " beyond the map";

    options.width = 1 + (b0 & 63);
    options.height = 1 + (b1 & 63);
    const napterm::Image image = napterm::render(picture, options);
    if (image.width != options.width || image.height != options.height ||
        image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
        return "render: an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " in " +
               std::to_string(image.rgb.size()) + " bytes";

    if (b0 & 0x20) {
        napterm::TimelineLimits limits;
        limits.maxScreens = 4;
        limits.maxCycleTenths = 20;
        limits.maxFrames = 64;
        const napterm::Timeline t = napterm::timeline(picture, limits);
        if (t.frames.empty()) return "timeline: no frame";
        if (t.frames.size() > limits.maxFrames) return "timeline: " + std::to_string(t.frames.size()) + " frames";
        if (t.screens.size() > limits.maxScreens + 1)
            return "timeline: " + std::to_string(t.screens.size()) + " screens";
        for (const napterm::TimelineFrame& f : t.frames)
            if (f.screen >= t.screens.size() || t.screens[f.screen].size() != frame.index.size())
                return "timeline: a frame without its screen";
        if (t.loops ? t.cycleStart >= t.frames.size() : t.frames.back().tenths != 0)
            return "timeline: an end that neither stops nor cycles";

        // The picture arriving at 300 .. 115050 bit/s: as many frames again at most.
        napterm::Line line;
        line.baud = 300 + b1 * 450u;
        limits.maxTransferFrames = 16;
        const napterm::Timeline arriving = napterm::timeline(picture, line, limits);
        if (arriving.frames.empty() || arriving.frames.size() > limits.maxFrames)
            return "line timeline: " + std::to_string(arriving.frames.size()) + " frames";
        for (const napterm::TimelineFrame& f : arriving.frames)
            if (f.screen >= arriving.screens.size() || f.drawn > picture.ops.size())
                return "line timeline: a frame beyond its screens or entries";
    }

    if (b0 & 0x10) {
        napterm::VectorOptions vector;
        vector.maxVertices = std::uint64_t{1} << 16;
        vector.crispEdges = (b1 & 1) != 0;
        const std::string svg = napterm::toSvg(picture, vector);
        if (svg.find("</svg>") == std::string::npos) return "toSvg: a document without its end";
    }

    const bool json = (b0 & 0x40) != 0;
    const napterm::Description described = napterm::describe(picture);
    const std::string listing = json ? napterm::toJson(described) : napterm::toText(described);
    if (json && (listing.empty() || listing.front() != '{')) return "describe: JSON that is not an object";
    return {};
}
