// Converting one picture to an image file: what `naplps convert` and
// `naplps batch` share, and how a picture named on a command line is read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/filter/document.h"
#include "napterm/napterm.h"
#include "renderer.h"

namespace naplps {

class Filter;  // host/filter/loader.h: the loaded filter library and its exports
class Picture;

// Gif and Apng are animated: the terminal renderer's whole timeline; Mp4
// and Webm are videos of it. Png, Bmp, Webp and Jpeg are rasters, made at a
// depth (--bpp).
enum class OutputFormat { Png, Bmp, Svg, Pdf, Gif, Apng, Webp, Jpeg, Mp4, Webm };
inline bool isRaster(OutputFormat f) {
    return f == OutputFormat::Png || f == OutputFormat::Bmp || f == OutputFormat::Webp || f == OutputFormat::Jpeg;
}
enum class Fit { Keep, Contain, Width, Height };
enum class Verbosity { Quiet, Normal, Verbose };

// The size of the picture when nothing is asked: fitted inside this square.
inline constexpr int kDefaultSide = 400;
// The largest image: each side at most this many pixels (a 32-bit image of
// 16384 x 16384 is 1 GiB).
inline constexpr int kMaxSide = 16384;
// PDF viewers refuse pages beyond 200 inches a side.
inline constexpr int kMaxPdfPoints = 14400;

// The size as the user asked for it; each part is optional.
struct SizeRequest {
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> scale;  // a factor of the default size
    std::optional<Fit> fit;
};

// What the filter is asked for: --width alone keeps the width, --height
// alone the height, both fit the box (or as --fit says), --scale F a box of
// F times the default square; 0 leaves a side to the filter.
struct SizeAsked {
    int width = 0;
    int height = 0;
    Fit fit = Fit::Contain;
};
SizeAsked resolveSize(const SizeRequest& request);

// How pictures are read.
struct InputOptions {
    bool forceNap = false;    // --input-format nap: any name and any bytes are read as NAPLPS, without a note
    bool nameChosen = false;  // the name was picked by its extension (batch): no note on it
    bool strict = false;      // doubtful input is an error rather than a warning
};

struct ConvertOptions {
    std::string input;                   // a .nap path, or "-" for standard input
    std::string output;                  // an image path, or "-" for standard output
    std::optional<OutputFormat> format;  // when unset: from the output's extension
    SizeRequest size;
    int bitsPerPixel = 24;    // 1, 4, 8, 16, 24 or 32 (raster formats)
    bool depthGiven = false;  // --bpp was typed: never chosen for the user, refused where no depth exists
    // The depth was left to the program: a PNG of indices is stored at the
    // fewest bits that hold the colours used (what --bpp asks is kept as asked).
    bool fewestBits = false;
    bool smallest = false;  // --smallest: the slowest PNG encoding, for the smallest file
    bool antialias = true;
    Background background;
    InputOptions read;
    Verbosity verbosity = Verbosity::Normal;
    Renderer renderer = kDefaultRenderer;
    // The moment a still shows with the terminal renderer (the end of the
    // stream when neither is set): a time into its timeline, or a frame of it.
    std::optional<double> atSeconds;
    std::optional<uint32_t> frame;  // 0 the first
    // --baud N: the picture as it arrived at N bit/s (the terminal renderer),
    // its transfer sampled --fps times a second; --at is then the moment of the transfer.
    std::optional<uint32_t> baud;
    uint32_t fps = 10;
    // --frames PATTERN: every frame of the timeline, each to the name the
    // pattern gives its number (one %d, as frame%03d.png), instead of output.
    std::string framesPattern;
    // --loops: how many times a video plays a blinking picture's cycle (when
    // unset, as often as fills kVideoSeconds).
    std::optional<uint32_t> loops;
    bool noClobber = false;       // an output that exists is kept, not replaced
    bool reportTimeline = false;  // a still's timeline is measured too (its duration, for a gallery)
    // --quality: JPEG's (kDefaultJpegQuality when unset); for WebP, lossy
    // compression at it instead of lossless.
    std::optional<int> quality;
};

struct ConvertResult {
    bool ok = false;
    std::string error;                      // one line when !ok, without the "naplps: " prefix
    int exitCode = 1;                       // 1 the picture failed, 2 the request or the output cannot be used
    std::vector<std::string> notes;         // warnings and (verbose) reports, one line each
    std::vector<std::string> warnings;      // about the input (noise), whatever the verbosity
    int width = 0, height = 0;              // of the image written
    std::optional<double> durationSeconds;  // of an animation written, or of a still's timeline when it moves
    bool kept = false;                      // --no-clobber: the output existed and was left as it was
};

// What every conversion to JPEG says: these pictures are flat colours with
// hard edges, which JPEG's blocks blur and speckle.
inline constexpr const char* kJpegWarning =
    "warning: JPEG smears the flat colours and hard edges of these pictures; PNG or WebP (lossless) keep them exact";

// Writes nothing at the output path when the conversion fails. Never throws.
// `filter` may be null when the terminal renderer draws: it needs no plug-in.
ConvertResult convertFile(const Filter* filter, const ConvertOptions& options);

// Whether the format is a video (MP4, WebM) / holds the whole timeline (GIF, APNG and the videos).
bool isVideo(OutputFormat format);
bool isAnimated(OutputFormat format);
// A video of a blinking picture plays its cycle as often as fills this, unless --loops says.
inline constexpr uint32_t kVideoSeconds = 10;
// The largest side of a video: the encoders' memory grows with the picture
// (a 4096 x 3072 H.264 video takes about 1 GB, 8192 x 6144 3.5 GB).
inline constexpr int64_t kMaxVideoSide = 4096;
// The most --loops takes.
inline constexpr uint32_t kMaxLoops = 10000;

// The format an output name asks for, by extension (case-insensitive).
std::optional<OutputFormat> formatFromName(const std::string& name);
const char* extensionOf(OutputFormat format);
const char* formatName(OutputFormat format);  // "PNG"

// Why a size cannot be made, in one line, or empty when it can: each side
// from 1 to kMaxSide pixels, PDF pages up to kMaxPdfPoints points.
std::string sizeProblem(int64_t width, int64_t height, int bitsPerPixel, std::optional<OutputFormat> format);
// The same for a request, before the filter has worked out the other side.
std::string askedSizeProblem(const SizeAsked& asked, int bitsPerPixel, std::optional<OutputFormat> format);

// The depth of an image of that format: as --bpp says, else the default, but
// 32 bits for a PNG on a transparent background, the one depth with alpha.
int outputDepth(const ConvertOptions& options, OutputFormat format);

// Why the options cannot give an image of that format (depth, background,
// requested size), in one line, or empty. The depth is taken as it stands:
// settle it with outputDepth first.
std::string requestProblem(const ConvertOptions& options, OutputFormat format);

// The pattern of --frames checked: exactly one %d (with a width, as %03d, or
// a 0 flag), %% for a percent sign; empty when it is usable, else why not.
std::string framesPatternProblem(const std::string& pattern);
// The name the pattern gives frame `index`.
std::string frameName(const std::string& pattern, size_t index);

// ---- Reading pictures named on a command line ----------------------------

// What a picture's bytes look like before decoding: refused when they hold
// no picture (an empty stream, another format's signature), else the
// warnings a user should see (most of the bytes passed over).
struct ReadPicture {
    bool ok = false;
    std::string error;   // one line when !ok
    bool usage = false;  // the error is the command line's (exit status 2), not the picture's
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    uint64_t bytes = 0;       // the stream's length
    uint64_t examined = 0;    // bytes decoded to tell a picture from noise (the first kDoubtScanBytes)
    uint64_t passedOver = 0;  // of those, bytes that changed nothing
    // The terminal renderer's decode of the stream, kept when the check read
    // all of it, so that renderer need not read and decode it again.
    std::optional<napterm::Picture> decoded;
    double passedOverShare() const {
        return examined ? static_cast<double>(passedOver) / static_cast<double>(examined) : 0.0;
    }
};

// A picture has well under a tenth of its bytes passed over (the worst of a
// hundred real pages: 13 %); noise, JPEG or PDF bodies and text renamed .nap
// have 25 to 45 %. At least kDoubtfulBytes must be passed over, so one stray
// byte in a tiny stream is no warning, unless every byte was.
inline constexpr double kDoubtfulShare = 0.2;
inline constexpr uint64_t kDoubtfulBytes = 8;
// Enough of a stream to judge it; decoding noise costs about 0.1 s a MiB.
inline constexpr size_t kDoubtScanBytes = size_t{256} << 10;

// Reads "-" (all of standard input), a file whose name the filter cannot take
// (no .nap extension, not UTF-8) into memory under a name it can, and any
// other file by name. `picture` receives the result.
ReadPicture openInput(const std::string& input, const InputOptions& options, Picture& picture);

// One line for a failed filter call, in words first, the status after:
// "'x.nap': not enough memory for a 20000 x 20000 image (STATUS_NO_MEMORY)".
std::string filterFailure(const std::string& input, int32_t status, const char* stage, int width = 0, int height = 0);

}  // namespace naplps
