// The size of the terminal renderer's image in the host: what a request's
// --width, --height, --scale and --fit give for the terminal's 4:3 screen,
// and the depths its stills take when --bpp is not given. info reports and
// convert writes by these same rules.
#pragma once
#include <cstdint>

#include "convert.h"
#include "host/filter/loader.h"
#include "napterm/napterm.h"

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

}  // namespace naplps
