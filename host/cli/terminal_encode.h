// The terminal renderer (napterm) in the host's conversions: the terminal's
// frame and timeline as the image writers take them, and each output format
// encoded from them. convert.cpp calls these at the one point where the
// renderer choice matters: where the pixels are made.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "host/filter/loader.h"
#include "napterm/napterm.h"
#include "terminal_size.h"

namespace naplps {

// The depth a still is drawn at: the options' own, except for a PNG whose
// depth was left to the program, 4 bits when the frame's colours fit in 16
// (the PNG writer then stores the entries used at the fewest bits).
int terminalStillDepth(const napterm::Frame& frame, const ConvertOptions& options, OutputFormat format);

// The whole stream of a picture: its bytes when in memory, else its file read.
bool pictureStream(const Picture& picture, std::vector<uint8_t>& out, std::string* error);

// The terminal's frame scaled nearest-neighbour to width x height (as
// napterm::render scales it), at any depth the PNG and BMP writers take: 24
// and 32 bits B, G, R(, A), 16 bits 5-5-5, and 1, 4 or 8 bits with a palette
// of the picture's own colours (exact when they fit, else the most used ones,
// every other colour shown as the nearest of them). Where the picture draws
// in the transparent colour the background shows (black unless `background`
// says otherwise; at 32 bits a transparent background gives alpha 0 there).
RasterImage terminalRaster(const napterm::Frame& frame, int width, int height, int bitsPerPixel,
                           const Background& background);
// The same into `image`, whose pixel buffer is reused.
void terminalRasterInto(const napterm::Frame& frame, int width, int height, int bitsPerPixel,
                        const Background& background, RasterImage& image);

// The frame as a still of a raster format (PNG, BMP, WebP, JPEG) at `size`
// and the depth the options give, as encodeTerminal writes it. A 4-bit PNG,
// as most are, has its rows laid straight into the encoder's buffer (the
// file the image of them would give); other stills are made in `image`.
bool encodeTerminalStill(const napterm::Frame& frame, const ConvertOptions& options, OutputFormat format,
                         PixelSize size, RasterImage& image, std::vector<unsigned char>& bytes, std::string* error);

// An animation may hold at most this much in pictures: one byte a pixel for
// each different one when its frames fit one palette, else three a frame.
inline constexpr uint64_t kMaxAnimationBytes = uint64_t{512} << 20;

// The line --baud and --fps describe, and the timeline the options give:
// the picture as it arrived at that rate, or (without --baud) the one
// whose first frame is the stream up to its first pause.
napterm::Line lineOf(const ConvertOptions& options);
napterm::Timeline terminalTimeline(const napterm::Picture& picture, const ConvertOptions& options);

// The frame of a timeline shown `tenths` after it starts: a picture that
// stops keeps its last frame; a blinking one goes round its cycle for ever.
size_t frameAtTenths(const napterm::Timeline& timeline, uint64_t tenths);

// The picture, decoded already, encoded as `format` at `size`: PNG and BMP at
// the options' depth; SVG and PDF drawn from the display list (the raster
// embedded as an image for --at, --frame or a --background); GIF and
// APNG with the whole timeline, each frame for its time, looping when the
// picture blinks. A still shows the end of the stream, or the moment
// --at or --frame chose. False with `error` set when the moment does not
// exist, the animation would be too large or an encoder fails; `detail`
// receives a few words on the timeline for --verbose.
struct TerminalDetail {
    std::string words;                      // "frame 2 of 3 frames, 3.0 s", "63 frames, 9.3 s"
    std::optional<double> durationSeconds;  // of an animation
    bool usage = false;                     // the error is the request's: a --frame beyond the last
};
bool encodeTerminal(const napterm::Picture& picture, const ConvertOptions& options, OutputFormat format, PixelSize size,
                    std::vector<unsigned char>& bytes, std::string* error, TerminalDetail* detail = nullptr);

// Frame `index` of the picture's timeline as a still of a still format (PNG,
// BMP, SVG, PDF), as --frame with that number gives it.
bool encodeTerminalFrame(const napterm::Picture& picture, const napterm::Timeline& timeline, size_t index,
                         const ConvertOptions& options, OutputFormat format, PixelSize size,
                         std::vector<unsigned char>& bytes, std::string* error);

}  // namespace naplps
