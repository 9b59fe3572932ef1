/*
 * Works out image and video sizes in pixels, and the default depth, for the terminal's 4:3 screen.
 * A scale takes precedence over width, height and fit; otherwise the fit mode decides which side
 * is kept and which is derived from the screen's ratio.
 */
#include "terminal_size.h"

#include <algorithm>
#include <cmath>

namespace naplps {

namespace {

// Adding half the divisor rounds to nearest: a width of 101 gives (101 * 480 + 320) / 640 = 76.
int64_t roundedRatio(int64_t value, int64_t times, int64_t over) {
    return std::max<int64_t>(1, (value * times + over / 2) / over);
}

// Sides typed as up to 10^9 stay exact in 64 bits through these products.
PixelSize fitInside(int64_t w, int64_t h) {
    // The 4:3 screen in a w x h box: whichever side binds.
    if (w * kTerminalHeight <= h * kTerminalWidth) return {w, roundedRatio(w, kTerminalHeight, kTerminalWidth)};
    // An 800 x 300 box ends here: the height binds and the result is 400 x 300.
    return {roundedRatio(h, kTerminalWidth, kTerminalHeight), h};
}

}  // namespace

PixelSize terminalSize(const SizeRequest& request) {
    if (request.scale) {
        const double s = *request.scale;
        // Capped before rounding, so a huge scale still fits the integer; a tiny one gives 1.
        return {std::max<int64_t>(1, std::llround(std::min(s * kTerminalWidth, 1e9))),
                std::max<int64_t>(1, std::llround(std::min(s * kTerminalHeight, 1e9)))};
    }
    const SizeAsked a = resolveSize(request);
    const int64_t w = a.width, h = a.height;
    if (w <= 0 && h <= 0) return {kTerminalWidth, kTerminalHeight};
    switch (a.fit) {
        case Fit::Keep: return {w > 0 ? w : kTerminalWidth, h > 0 ? h : kTerminalHeight};
        case Fit::Width:
            if (w > 0) return {w, roundedRatio(w, kTerminalHeight, kTerminalWidth)};
            return {kTerminalWidth, kTerminalHeight};
        case Fit::Height:
            if (h > 0) return {roundedRatio(h, kTerminalWidth, kTerminalHeight), h};
            return {kTerminalWidth, kTerminalHeight};
        case Fit::Contain:
            if (w > 0 && h > 0) return fitInside(w, h);
            if (w > 0) return {w, roundedRatio(w, kTerminalHeight, kTerminalWidth)};
            // Only the height can be positive here, as both sides unset returned earlier.
            return {roundedRatio(h, kTerminalWidth, kTerminalHeight), h};
    }
    return {kTerminalWidth, kTerminalHeight};
}

PixelSize imageSize(Renderer renderer, const SizeRequest& request, const FileInfo* filterInfo) {
    if (renderer == Renderer::Terminal) return terminalSize(request);
    // A null filterInfo gives 0 x 0.
    return filterInfo ? PixelSize{filterInfo->width, filterInfo->height} : PixelSize{};
}

PixelSize videoSize(OutputFormat format, PixelSize asked) {
    if (format != OutputFormat::Mp4) return asked;
    // 641 becomes 642, while 640 stays.
    return {asked.width + asked.width % 2, asked.height + asked.height % 2};
}

int terminalDefaultDepth(const Background& background) {
    return background.kind == Background::Kind::Transparent ? 32 : 8;
}

}  // namespace naplps
