// The terminal renderer (napterm) in the host: the size a request gives, the
// terminal's frame as the image writers take it, and what info and objects
// print about the terminal's decode. convert.cpp calls these at the one point
// where the renderer choice matters: where the pixels are made.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "loader.h"
#include "napterm/napterm.h"
#include "report.h"

namespace naplps {

// The terminal draws a 640 x 480 screen; that is the size when none is asked.
inline constexpr int kTerminalWidth = napterm::Frame::kWidth;
inline constexpr int kTerminalHeight = napterm::Frame::kHeight;

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
};

// The image size a request gives with the terminal renderer, under the fit
// rules the filter's sizes follow, the picture's aspect being the screen's
// 4:3: nothing asked gives 640 x 480; --scale F gives F times that; --width
// alone keeps the width, --height alone the height; both fit inside the box
// (--fit contain), or are taken exactly (keep), or one is kept (width,
// height). Never below 1 x 1; sizes beyond the limits are left for
// sizeProblem to refuse.
PixelSize terminalSize(const SizeRequest& request);

// The size of the image a request gives, the one rule info reports and
// convert writes by: the filter's answer to its query (`filterInfo`, which
// the terminal renderer does not need), or the terminal's screen as above.
PixelSize imageSize(Renderer renderer, const SizeRequest& request, const FileInfo* filterInfo);

// The size of a video of a request's size: MP4's sides rounded up to even,
// as H.264 in 4:2:0 codes no odd side; WebM's as they are.
PixelSize videoSize(OutputFormat format, PixelSize asked);

// The depth of PNG and BMP output when --bpp is not given: 8 bits with the
// picture's own palette, which holds every colour a terminal shows (16 and
// the background), so the pixels are those of 24 bits in a third of the
// data; 32 bits for a transparent background, which needs alpha.
int terminalDefaultDepth(const Background& background);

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

// "57 operations: 3 clear, 40 char, ...; 2 warnings" for --verbose.
std::string terminalSummary(const napterm::Picture& picture);

// What info prints with the terminal renderer: first what convert with the
// same options writes (size, depth, the timeline's frames and duration), the
// bytes passed over and the terminal's decode (operations, warnings); then,
// under its own heading or JSON key "filter", the filter's query record
// (filterRecordText or filterRecordJson), what a host of the plug-in is told.
struct TerminalReport {
    PixelSize size;
    int bitsPerPixel = 8;
    StreamShare share;
    std::optional<uint32_t> baud;  // --baud: the timeline of the picture arriving, and its transfer time
};
std::string terminalInfoJson(const std::string& file, const napterm::Picture& picture, const TerminalReport& report,
                             const std::string& filterRecord);
std::string terminalInfoText(const std::string& shownFile, const napterm::Picture& picture,
                             const TerminalReport& report, const std::string& filterRecord);

// objects --renderer terminal: the display list (napterm::describe), in JSON
// one object on one line with the file's name added.
std::string terminalObjects(const std::string& file, const napterm::Picture& picture, bool json);

}  // namespace naplps
