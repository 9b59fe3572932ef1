/*
 * Turns one picture into an image, video, page or set of stills, and reports the outcome as a
 * ConvertResult. A conversion first settles the output plan, the format and the depth and refuses
 * requests that cannot work, so that a bad request costs no reading; then it opens the input and
 * judges its first bytes. From there the work splits: the terminal renderer encodes the decoded
 * stream, while the filter is queried for the picture's size and its objects are painted or
 * written out as SVG or PDF. Both ways fill one byte buffer that a shared last step writes.
 * Exceptions derived from std::exception are turned into failed results at the outermost call.
 */
#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "host/filter/document.h"
#include "host/filter/loader.h"
#include "host/writers/pdf_writer.h"
#include "host/writers/raster_writer.h"
#include "host/writers/svg_writer.h"
#include "host/writers/webp_jpeg_writer.h"
#include "napterm/foreign_format.h"
#include "napterm/napterm.h"
#include "output.h"
#include "terminal_encode.h"
#include "terminal_report.h"

namespace naplps {

namespace {

// Gives the value that InfoOptions::sizingMode carries for each fit. The switch has no default, so
// a compiler that checks enum switches can point out a fit added later; a value outside the enum
// ends as 0, the same as Contain.
uint32_t sizingModeOf(Fit fit) {
    switch (fit) {
        case Fit::Keep: return 1;
        case Fit::Width: return 2;
        case Fit::Height: return 3;
        case Fit::Contain: return 0;
    }
    return 0;
}

// Running out of memory is the size's doing only when its image is large
// (64 MiB of pixels or more): a picture at an ordinary size that still runs
// out needs more for what it draws, and a smaller size would not help.
constexpr uint64_t kLargeImageBytes = uint64_t{64} << 20;
// Counts 4 bytes a pixel: 4096 x 4096 is 67108864 bytes, exactly the limit, and is large; 4096 x
// 4095 is not. The signs are tested first, so that a negative side is not cast to a huge unsigned
// number.
bool largeImage(int64_t width, int64_t height) {
    return width > 0 && height > 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 >= kLargeImageBytes;
}

// Builds the result of a failed conversion. Code 1, the default, is for a picture that cannot be
// read or drawn; callers pass 2 when the request or the output is at fault. The notes gathered so
// far are handed in so that they stay with the error.
ConvertResult failure(std::string text, int code = 1, std::vector<std::string> notes = {}) {
    ConvertResult r;
    r.error = std::move(text);
    r.exitCode = code;
    r.notes = std::move(notes);
    return r;
}

// "40 GB", "768 MB": decimal units, as file managers show them.
std::string humanBytes(double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    int u = 0;
    // The bound on u keeps the index inside the table: beyond TB the number just grows, so 5e15
    // bytes reads "5000 TB".
    while (bytes >= 1000 && u < 4) {
        bytes /= 1000;
        ++u;
    }
    char buf[32];
    // One decimal below 10 and none from there on: 1500 gives "1.5 kB" and 40000000000 gives "40
    // GB". Plain bytes are whole, so they take no decimal.
    if (u == 0 || bytes >= 10) std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
    else std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
    return buf;
}

// `head` is the start of the stream, up to kDoubtScanBytes of it. False (with
// the error set) for a stream that holds no NAPLPS picture to draw: empty, or
// another format's file, unless --input-format nap asks to draw it anyway.
bool checkContent(const std::string& input, const InputOptions& options, const unsigned char* head, size_t headSize,
                  uint64_t size, ReadPicture& read) {
    // Both counts are set before the content is judged, so that a refused picture still reports
    // how large it is and how much of it was looked at.
    read.bytes = size;
    read.examined = headSize;
    const std::string shown = inputName(input);
    const char* what = napterm::foreignFormat(head, headSize);
    // With forceNap set, an empty or foreign stream passes this test and gets a warning further
    // down instead of an error.
    if (!options.forceNap && (size == 0 || what)) {
        read.error = shown +
                     (size == 0 ? std::string(" is empty: there is no NAPLPS picture in it")
                                : " is " + std::string(what) + ", not a NAPLPS picture") +
                     " (--input-format nap draws it anyway)";
        return false;
    }
    // Decodes the head alone. For a longer stream the result serves just for the count of bytes
    // passed over, since a picture cut off at the head must not be drawn.
    napterm::Picture decoded = napterm::decode(std::span<const std::uint8_t>(head, headSize));
    read.passedOver = decoded.bytesPassedOver;
    // Kept when the head was the whole stream, which saves a second decoding later. The move comes
    // after bytesPassedOver was read from it.
    if (headSize == size) read.decoded = std::move(decoded);
    // A stream of which every byte was passed over draws nothing, however short.
    const bool allPassedOver = read.examined > 0 && read.passedOver == read.examined;
    if (size == 0) {
        read.warnings.push_back(shown + " is empty: the image is blank");
    } else if (what) {
        read.warnings.push_back(shown + " looks like " + std::string(what) +
                                ", not a NAPLPS picture: what it draws is noise");
    } else if ((read.passedOver >= kDoubtfulBytes || allPassedOver) && read.passedOverShare() >= kDoubtfulShare) {
        // The count and the share must both be high, so that a few stray bytes in a sound picture
        // raise no warning; a stream passed over entirely needs no minimum count. The share is
        // rounded for display: 0.857 reads as 86%.
        const int percent = static_cast<int>(std::lround(read.passedOverShare() * 100));
        read.warnings.push_back(shown + " does not read as a NAPLPS picture: " + std::to_string(percent) +
                                "% of its bytes were passed over, so what it draws is likely noise");
    }
    return true;
}

}  // namespace

// Works out the box and the fit from what was asked on the command line. A scale wins over width
// and height and gives a square box. A side of 0 in the result means it was not asked for and
// follows from the picture.
SizeAsked resolveSize(const SizeRequest& r) {
    SizeAsked a;
    if (r.scale) {
        // The clamp comes before the conversion to int: a scale far too large ends as a side of
        // 1000000000, which the limit checks can refuse, instead of overflowing, and a tiny one
        // still gives 1 pixel.
        const int side = static_cast<int>(std::lround(std::clamp(*r.scale * kDefaultSide, 1.0, 1e9)));
        a.width = a.height = side;
        a.fit = r.fit.value_or(Fit::Contain);
        return a;
    }
    a.width = r.width.value_or(0);
    a.height = r.height.value_or(0);
    // A fit given outright wins. Otherwise a single side decides it: a width alone gives
    // Fit::Width with height 0, and both sides, or neither, give Contain.
    if (r.fit) a.fit = *r.fit;
    else if (r.width && !r.height) a.fit = Fit::Width;
    else if (r.height && !r.width) a.fit = Fit::Height;
    else a.fit = Fit::Contain;
    return a;
}

// Returns the reason a size whose two sides are known cannot be made, or an empty string when it
// can. Without a format the general image limits hold, and the text counts the image as a raster.
std::string sizeProblem(int64_t width, int64_t height, int bitsPerPixel, std::optional<OutputFormat> format) {
    const std::string asked = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1) return "an image of " + asked + " pixels cannot be made; each side is at least 1";
    // A PDF's sides are points, so it has its own limit and returns before the pixel limits are
    // looked at.
    if (format == OutputFormat::Pdf) {
        if (width > kMaxPdfPoints || height > kMaxPdfPoints)
            return "a PDF page of " + asked + " points is larger than viewers open; the largest is " +
                   std::to_string(kMaxPdfPoints) + " x " + std::to_string(kMaxPdfPoints) +
                   " (ask for less with --width, --height or --scale)";
        return {};
    }
    if (format == OutputFormat::Webp && (width > kMaxWebpSide || height > kMaxWebpSide))
        return "a WebP image is at most " + std::to_string(kMaxWebpSide) + " pixels a side; " + asked +
               " was asked (ask for less with --width, --height or --scale)";
    if (width > kMaxSide || height > kMaxSide) {
        // Depth matters just for the size quoted in the message, not for the refusal. Rasters
        // count as at least 24 bits, even when 8 were asked: 100000 x 100000 at 24 bits is 3 bytes
        // a pixel, shown as "30 GB".
        const bool raster = !format || isRaster(*format);
        const int bits = raster ? std::max(bitsPerPixel, 24) : 32;
        const double bytes = static_cast<double>(width) * static_cast<double>(height) * (bits / 8.0);
        return asked + " is " + humanBytes(bytes) + " at " + std::to_string(bits) + " bits; the largest image is " +
               std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
               " (ask for less with --width, --height or --scale)";
    }
    return {};
}

// The check made before the picture is read, when one or both sides may still be 0, that is
// unknown. It can refuse a side that is too large by itself; the final size goes through
// sizeProblem again once the filter has told it.
std::string askedSizeProblem(const SizeAsked& asked, int bitsPerPixel, std::optional<OutputFormat> format) {
    const int limit = format == OutputFormat::Pdf ? kMaxPdfPoints : kMaxSide;
    if (asked.width <= limit && asked.height <= limit) return {};
    // With both sides known, the full check writes the message, including the size in bytes. With
    // one side there is no area to count, so the text names the option that went too far.
    if (asked.width > 0 && asked.height > 0) return sizeProblem(asked.width, asked.height, bitsPerPixel, format);
    const std::string what =
        asked.width > 0 ? "--width " + std::to_string(asked.width) : "--height " + std::to_string(asked.height);
    if (format == OutputFormat::Pdf)
        return what + " is beyond the largest PDF page viewers open, " + std::to_string(kMaxPdfPoints) + " x " +
               std::to_string(kMaxPdfPoints) + " points (ask for less)";
    return what + " is beyond the largest image, " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
           " (ask for less)";
}

// Raises the depth to 32 bits for a transparent PNG or WebP when the user gave no depth. A depth
// given with --bpp is left as it is, so that requestProblem can refuse the contradiction instead
// of quietly overriding it.
int outputDepth(const ConvertOptions& options, OutputFormat format) {
    const bool alpha = format == OutputFormat::Png || format == OutputFormat::Webp;
    if (!options.depthGiven && alpha && options.background.kind == Background::Kind::Transparent) return 32;
    return options.bitsPerPixel;
}

// Returns the first reason the options cannot be carried out together, or an empty string. The
// options must have their depth settled by outputDepth beforehand: a transparent PNG is refused
// here unless bitsPerPixel is 32, and the message tells the user to leave --bpp out, which works
// because of that step.
std::string requestProblem(const ConvertOptions& options, OutputFormat format) {
    const int bpp = options.bitsPerPixel;
    const bool raster = isRaster(format);
    if (options.depthGiven && !raster)
        return std::string("--bpp sets the depth of PNG, BMP, WebP and JPEG images; ") + formatName(format) +
               " has none (leave --bpp out)";
    if (raster && bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return "--bpp must be 1, 4, 8, 16, 24 or 32, not " + std::to_string(bpp);
    const Background& bg = options.background;
    // The terminal's palette images take the background as one more colour.
    if (raster && bg.kind != Background::Kind::Default && bpp < 16 && options.renderer != Renderer::Terminal)
        return "--background works with --bpp 16, 24 and 32, not " + std::to_string(bpp);
    const bool alpha = format == OutputFormat::Png || format == OutputFormat::Webp;
    if (bg.kind == Background::Kind::Transparent && alpha && bpp != 32)
        return "a transparent background needs 32 bits (an alpha channel): leave --bpp out or give --bpp 32";
    if (bg.kind == Background::Kind::Transparent && format == OutputFormat::Bmp)
        return "a transparent background needs a PNG (an alpha channel); BMP has none";
    if (bg.kind == Background::Kind::Transparent && format == OutputFormat::Jpeg)
        return "a transparent background needs an alpha channel, which JPEG has not (PNG or WebP have)";
    if (options.quality && format != OutputFormat::Jpeg && format != OutputFormat::Webp)
        return std::string("--quality is for JPEG and WebP, not ") + formatName(format);
    if (bg.kind != Background::Kind::Default && format == OutputFormat::Svg && options.renderer != Renderer::Terminal)
        return "--background is not available for the filter's SVG output yet (the terminal renderer's has it)";
    const bool animated = isAnimated(format);
    // Loops are a matter for video alone, so the message tells apart the two other cases: an
    // animation that repeats by itself, and a still.
    if (options.loops && !isVideo(format))
        return std::string("--loops sets how often a video (MP4, WebM) plays a blinking cycle; ") + formatName(format) +
               (animated ? " repeats it for ever" : " is a still");
    if (animated && options.renderer != Renderer::Terminal)
        return std::string(formatName(format)) + " holds the terminal renderer's timeline: leave out --renderer filter";
    if (animated && bg.kind == Background::Kind::Transparent)
        return std::string("a transparent background needs a PNG (an alpha channel); ") + formatName(format) +
               " has none here";
    // Frames need the terminal renderer, which has the timeline, and a still format, since each
    // frame gets a file of its own.
    if (!options.framesPattern.empty()) {
        if (options.renderer != Renderer::Terminal)
            return "--frames writes the terminal renderer's timeline: leave out --renderer filter";
        if (animated)
            return std::string("--frames writes a still of each frame; ") + formatName(format) +
                   " holds them all in one file (use -o)";
    }
    if (animated && (options.atSeconds || options.frame))
        return std::string("--at and --frame choose a still; ") + formatName(format) + " holds the whole timeline";
    if (options.baud && options.renderer != Renderer::Terminal)
        return "--baud draws the picture as the terminal renderer received it: leave out --renderer filter";
    if ((options.atSeconds || options.frame) && options.renderer != Renderer::Terminal)
        return "--at and --frame choose a moment of the terminal renderer's timeline: leave out --renderer filter";
    // A box beyond the limits is refused before any work, whatever the fit.
    // The terminal's size is known whole before decoding: its screen is 4:3.
    if (options.renderer == Renderer::Terminal) {
        // Both sides are known here without the picture, so a video's own limit can be tested now.
        // The general limits follow for every format, with 32 bits assumed where the format is not
        // a raster.
        const PixelSize size = terminalSize(options.size);
        if (isVideo(format) && (size.width > kMaxVideoSide || size.height > kMaxVideoSide))
            return std::to_string(size.width) + " x " + std::to_string(size.height) + " is beyond the largest " +
                   formatName(format) + ", " + std::to_string(kMaxVideoSide) +
                   " pixels a side (a 4096 x 3072 "
                   "video takes about 1 GB to encode; ask for less with --width, --height or --scale)";
        return sizeProblem(size.width, size.height, raster ? bpp : 32, format);
    }
    // The filter may still have to supply a side from the picture, so just the sides asked for can
    // be judged at this point.
    return askedSizeProblem(resolveSize(options.size), raster ? bpp : 32, format);
}

namespace {

// Where the pattern's one conversion is: [start, end) of "%d" or "%0Nd".
struct Conversion {
    // `end` is one past the "d", and a width of 0 means no padding. In "frame%03d.png" the start
    // is 5, the end 9 and the width 3.
    size_t start = 0, end = 0, width = 0;
    bool found = false;
};

// Scans the whole pattern instead of stopping at the first conversion, so that a second one is
// refused. `c` must arrive fresh, because its `found` is what reveals the second; after a false
// return it may be partly filled. `why` may be null when the caller wants no message.
bool findConversion(const std::string& pattern, Conversion& c, std::string* why) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // "%%" stands for a plain percent sign. This step and the loop's own pass over both signs,
        // so "%%d" is the text "%d" and not a conversion.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t k = i + 1;
        while (k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9') ++k;
        const bool padded = k == i + 1 || pattern[i + 1] == '0';  // %d, or %0Nd: zeros, never spaces
        // Refuses a lone "%" at the end, a letter other than "d", a width without a leading zero
        // such as "%3d", and more than three digits. The last rule bounds the padding, with
        // "%099d" the widest form, and keeps the number well within what stoul can parse.
        if (k >= pattern.size() || pattern[k] != 'd' || k - i - 1 > 3 || !padded) {
            if (why)
                *why = "--frames takes a name with one %d for the frame's number (as frame%03d.png), not " +
                       quotedName(pattern) + " (%% for a percent sign)";
            return false;
        }
        if (c.found) {
            if (why) *why = "--frames takes a name with one %d, not " + quotedName(pattern);
            return false;
        }
        c.found = true;
        c.start = i;
        c.end = k + 1;
        // stoul reads in base 10 by default, so the leading zero does not make the width octal:
        // "012" is 12.
        c.width = k > i + 1 ? std::stoul(pattern.substr(i + 1, k - i - 1)) : 0;
        // Continues from the "d", which the loop's own step then passes.
        i = k;
    }
    if (!c.found && why)
        *why = "--frames takes a name with one %d for the frame's number (as frame%03d.png), not " +
               quotedName(pattern) + " (%% for a percent sign)";
    return c.found;
}

// The literal text of part of a pattern, "%%" read as "%".
std::string literal(const std::string& pattern, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) {
        s += pattern[i];
        // Skips the second sign of a pair, looking no further than `to`. In "%%%d" the conversion
        // starts at 2, so the text before it is one pair and comes out as a single "%"; frame 7 is
        // then named "%7".
        if (pattern[i] == '%' && i + 1 < to && pattern[i + 1] == '%') ++i;
    }
    return s;
}

}  // namespace

// An empty string means that the pattern is usable; otherwise the text says what is wrong with it.
std::string framesPatternProblem(const std::string& pattern) {
    Conversion c;
    std::string why;
    return findConversion(pattern, c, &why) ? std::string() : why;
}

// The width is a minimum, not a limit: with "frame%03d.png" index 7 gives "frame007.png" and index
// 1000 gives "frame1000.png". A pattern that framesPatternProblem refuses comes back unchanged,
// the same for every index.
std::string frameName(const std::string& pattern, size_t index) {
    Conversion c;
    if (!findConversion(pattern, c, nullptr)) return pattern;
    std::string number = std::to_string(index);
    if (number.size() < c.width) number.insert(0, c.width - number.size(), '0');
    return literal(pattern, 0, c.start) + number + literal(pattern, c.end, pattern.size());
}

std::optional<OutputFormat> formatFromName(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.find_last_of('/');
    // A dot before the last slash belongs to a folder: "out.d/picture" has no extension, while
    // "out.d/picture.png" is a PNG.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    // Lowers the ASCII letters by hand, so that the outcome does not depend on the locale: ".PNG"
    // and ".png" are the same.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "png") return OutputFormat::Png;
    if (ext == "bmp") return OutputFormat::Bmp;
    if (ext == "svg") return OutputFormat::Svg;
    if (ext == "pdf") return OutputFormat::Pdf;
    if (ext == "gif") return OutputFormat::Gif;
    if (ext == "apng") return OutputFormat::Apng;
    if (ext == "webp") return OutputFormat::Webp;
    if (ext == "jpg" || ext == "jpeg") return OutputFormat::Jpeg;
    if (ext == "mp4") return OutputFormat::Mp4;
    if (ext == "webm") return OutputFormat::Webm;
    return std::nullopt;
}

// Each extension here is one that formatFromName knows, so a name built with it is read back as
// the same format. Keep the two in step when a format is added; JPEG has two spellings there and
// gets the shorter one here.
const char* extensionOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return ".png";
        case OutputFormat::Bmp: return ".bmp";
        case OutputFormat::Svg: return ".svg";
        case OutputFormat::Pdf: return ".pdf";
        case OutputFormat::Gif: return ".gif";
        case OutputFormat::Apng: return ".apng";
        case OutputFormat::Webp: return ".webp";
        case OutputFormat::Jpeg: return ".jpg";
        case OutputFormat::Mp4: return ".mp4";
        case OutputFormat::Webm: return ".webm";
    }
    return "";
}

const char* formatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return "PNG";
        case OutputFormat::Bmp: return "BMP";
        case OutputFormat::Svg: return "SVG";
        case OutputFormat::Pdf: return "PDF";
        case OutputFormat::Gif: return "GIF";
        case OutputFormat::Apng: return "APNG";
        case OutputFormat::Webp: return "WebP";
        case OutputFormat::Jpeg: return "JPEG";
        case OutputFormat::Mp4: return "MP4";
        case OutputFormat::Webm: return "WebM";
    }
    return "";
}

bool isVideo(OutputFormat format) { return format == OutputFormat::Mp4 || format == OutputFormat::Webm; }

// Tells the formats that hold the whole timeline in one file from the stills. WebP counts as a
// still, so requestProblem lets --at, --frame and --frames go with it.
bool isAnimated(OutputFormat format) {
    return format == OutputFormat::Gif || format == OutputFormat::Apng || isVideo(format);
}

// Puts a filter status into words for the user, with the status name at the end. The width and
// height matter once drawing has begun; callers that fail while reading leave them out.
std::string filterFailure(const std::string& input, int32_t status, const char* stage, int width, int height) {
    const std::string shown = inputName(input);
    const std::string code = " (" + statusName(status) + ")";
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    switch (status) {
        case STATUS_NO_MEMORY:
            // A smaller size is advised just where it would help: 8000 x 8000 takes 256000000
            // bytes and gets the advice, 1000 x 1000 takes 4000000 and does not. Without a size
            // the failure came while reading.
            if (largeImage(width, height))
                return shown + ": not enough memory for a " + size + " image: ask for a smaller size" + code;
            if (width > 0 && height > 0) return shown + ": not enough memory to draw it at " + size + code;
            return shown + ": not enough memory to read it" + code;
        case STATUS_FILE_ERROR: return shown + ": cannot read it" + code;
        case STATUS_INVALID_FORMAT:
            return shown + ": the filter cannot take it (a stream of 2 GiB or more, or a name it refuses)" + code;
        case STATUS_INVALID_PARAMETER:
            // The stage is compared as text, so a caller must pass exactly "drawing" to get the
            // wording that includes the size.
            return shown + ": the filter refused to " + (std::string(stage) == "drawing" ? "draw " + size : "read it") +
                   code;
        default: return shown + ": " + stage + " failed" + code;
    }
}

// Opens the input and fills `picture` in one of three ways: from standard input, by name for a
// file the filter can open itself, or from bytes read here. Whichever it is, checkContent judges
// the first bytes and decides `ok`. `usage` marks a mistake on the command line, which
// readForConversion turns into exit code 2.
ReadPicture openInput(const std::string& input, const InputOptions& options, Picture& picture) {
    ReadPicture read;
    if (input == "-") {
        // Without this test the read would sit waiting for someone to type a picture.
        if (::isatty(STDIN_FILENO) == 1) {
            read.error = "will not read a picture from a terminal: give a FILE, or pipe the picture in (< picture.nap)";
            read.usage = true;
            return read;
        }
        PictureResult in = readPicture(input);
        if (!in.ok) {
            read.error = in.error;
            return read;
        }
        picture = std::move(in.picture);
        // The bytes are examined where they now live, in `picture`, since `in` was moved from. The
        // scan is limited to kDoubtScanBytes, but the full size is passed along for the test for
        // emptiness and for the report.
        const auto& b = picture.bytes();
        read.ok = checkContent(input, options, b.data(), std::min(b.size(), kDoubtScanBytes), b.size(), read);
        return read;
    }
    const std::string shown = quotedName(input);
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal device named as input from becoming the controlling terminal.
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.error = "cannot open " + shown + ": " + std::strerror(errno);
        return read;
    }
    // Closes the descriptor on every return below. It is declared after the test for failure, so
    // it does not get a descriptor of -1.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the descriptor rather than the name, so that the type and size belong to the file
    // just opened.
    if (::fstat(fd, &st) != 0) {
        read.error = "cannot open " + shown + ": " + std::strerror(errno);
        return read;
    }
    // Opening a folder for reading succeeds on POSIX systems, so it has to be refused here to get
    // a clear message.
    if (S_ISDIR(st.st_mode)) {
        read.error = "cannot open " + shown + ": it is a folder";
        return read;
    }
    std::vector<unsigned char> head;
    ssize_t got = 0;
    const bool regular = S_ISREG(st.st_mode);
    const bool nap = hasNapExtension(input);
    // All three must hold for the filter to be given the name: a regular file, the .nap extension,
    // and a name in valid UTF-8. Anything else is read into memory below.
    const bool byName = regular && nap && isValidUtf8(input);
    if (regular) {
        // Tested before any buffer is sized from it: 2147483647 bytes still pass and 2147483648 do
        // not. Pipes and devices have no useful size, so the reading loop has a test of its own.
        if (static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 31)) {
            read.error = shown + " is " + humanBytes(static_cast<double>(st.st_size)) +
                         "; the largest picture is just under 2 GiB";
            return read;
        }
        head.resize(std::min(static_cast<size_t>(st.st_size), kDoubtScanBytes));
        // pread leaves the file offset at 0, so the loop below still reads from the first byte.
        // With plain read the picture would lose its head.
        got = head.empty() ? 0 : ::pread(fd, head.data(), head.size(), 0);
        if (got < 0) {
            read.error = "cannot read " + shown + ": " + std::strerror(errno);
            return read;
        }
    }
    if (!nap && !options.forceNap && !options.nameChosen)
        read.notes.push_back(shown +
                             " does not end in .nap: reading it as a NAPLPS picture "
                             "(--input-format nap says so without this note)");
    if (byName) {
        picture = Picture::file(input);
        // Passes the count really read, which can be less than the buffer's size, together with
        // the size of the whole file.
        read.ok = checkContent(input, options, head.data(), static_cast<size_t>(got), static_cast<uint64_t>(st.st_size),
                               read);
        return read;
    }
    // The filter takes only names that end in .nap and that it can spell:
    // other files (and pipes) are read here and handed over from memory.
    std::vector<unsigned char> bytes;
    // Just saves regrowing the buffer; the loop reads until the end of the file whatever size was
    // reported.
    if (regular) bytes.reserve(static_cast<size_t>(st.st_size));
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before it took anything, so it is tried again and not
            // reported as a failure.
            if (errno == EINTR) continue;
            read.error = "cannot read " + shown + ": " + std::strerror(errno);
            return read;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Tested after every block, so that an endless device or pipe is stopped at 2 GiB instead
        // of filling the memory.
        if (bytes.size() >= (size_t{1} << 31)) {
            read.error = shown + " is 2 GiB or more; the largest picture is just under 2 GiB";
            return read;
        }
    }
    // Must come before the bytes are moved into the picture, because checkContent looks at them
    // through `bytes`.
    read.ok = checkContent(input, options, bytes.data(), std::min(bytes.size(), kDoubtScanBytes), bytes.size(), read);
    picture = Picture::memory(std::move(bytes), "picture.nap");
    return read;
}

namespace {

// The picture read and checked for a conversion: false with `result` set
// when it cannot be read or --strict refuses it; its notes and warnings go
// into `notes` and `warnings`.
bool readForConversion(const ConvertOptions& options, Picture& picture, ReadPicture& read,
                       std::vector<std::string>& notes, std::vector<std::string>& warnings, ConvertResult& result) {
    read = openInput(options.input, options.read, picture);
    // Copied before the test for failure, so that the notes accompany an error too.
    if (options.verbosity != Verbosity::Quiet) notes = read.notes;
    if (!read.ok) return (result = failure(read.error, read.usage ? 2 : 1, notes), false);
    for (const std::string& w : read.warnings) {
        // With --strict the first warning becomes the error and ends the conversion.
        if (options.read.strict) return (result = failure(w + " (--strict)", 1, notes), false);
        // Warnings are collected even when quiet, so that the caller still learns of them; just
        // the copy meant for printing is held back.
        warnings.push_back(w);
        if (options.verbosity != Verbosity::Quiet) notes.push_back("warning: " + w);
    }
    return true;
}

// An existing file --no-clobber keeps: the result that says so.
ConvertResult keptResult(const ConvertOptions& options, const std::string& output) {
    // A kept file counts as success, with exit code 0; the `kept` flag is what tells it from a
    // picture that was converted.
    ConvertResult kept;
    kept.ok = true;
    kept.exitCode = 0;
    kept.kept = true;
    if (options.verbosity != Verbosity::Quiet)
        kept.notes.push_back("kept " + quotedName(output) + ": it exists (--no-clobber)");
    return kept;
}

// --frames: every frame of the terminal's timeline, each a still of its own.
ConvertResult convertFrames(const ConvertOptions& given) {
    // Works on a copy because the depth is settled below. As in convertChecked, the format comes
    // first, then the depth that follows from it, then the check of the request, and the input is
    // opened last.
    ConvertOptions options = given;
    std::optional<OutputFormat> format = options.format;
    if (!format) format = formatFromName(options.framesPattern);
    if (!format)
        return failure("cannot tell the image format of " + quotedName(options.framesPattern) +
                           ": name the frames .png, .bmp, .svg or .pdf, or give --format",
                       2);
    options.bitsPerPixel = outputDepth(given, *format);
    if (std::string why = requestProblem(options, *format); !why.empty()) return failure(why, 2);
    ConvertResult result;
    Picture picture;
    ReadPicture read;
    std::vector<std::string> notes, warnings;
    if (!readForConversion(options, picture, read, notes, warnings, result)) return result;
    const std::string shown = inputName(options.input);
    std::string error;
    // `decoded` is already set when the whole stream fitted into the part examined on opening; a
    // longer one is fetched and decoded in full here.
    if (!read.decoded) {
        std::vector<uint8_t> stream;
        if (!pictureStream(picture, stream, &error)) return failure(error, 1, notes);
        read.decoded = napterm::decode(stream);
    }
    const napterm::Timeline timeline = terminalTimeline(*read.decoded, options);
    // Every name planned before any work, so that a bad one costs nothing.
    std::vector<OutputPlan> plans(timeline.frames.size());
    std::vector<std::string> names(timeline.frames.size());
    for (size_t k = 0; k < plans.size(); ++k) {
        // Frames count from 0, so with "frame%03d.png" the first file is "frame000.png".
        names[k] = frameName(options.framesPattern, k);
        if (!planOutput(names[k], options.input, *format != OutputFormat::Svg, plans[k], &error))
            return failure(error, 2, notes);
    }
    const PixelSize size = terminalSize(options.size);
    uint64_t start = 0;
    for (size_t k = 0; k < plans.size(); ++k) {
        const uint64_t tenths = timeline.frames[k].tenths;
        char when[96];
        std::snprintf(when, sizeof when, "frame %zu of %zu: from %.1f s for %.1f s", k, plans.size(),
                      static_cast<double>(start) / 10, static_cast<double>(tenths) / 10);
        // Advanced before the frame can be skipped, so that the times of later frames stay right
        // when one is kept. Durations are in tenths of a second: after a first frame of 5, the
        // second is reported from 0.5 s.
        start += tenths;
        if (options.noClobber && plans[k].exists && plans[k].kind == OutputPlan::Kind::Replace) {
            if (options.verbosity != Verbosity::Quiet)
                notes.push_back("kept " + quotedName(names[k]) + ": it exists (--no-clobber)");
            // Skips just this frame, before the work of encoding it; the others are still made.
            continue;
        }
        std::vector<unsigned char> bytes;
        if (!encodeTerminalFrame(*read.decoded, timeline, k, options, *format, size, bytes, &error))
            return failure(shown + ": " + error, 1, notes);
        // Each frame is written before the next is encoded, so one frame's bytes are held at a
        // time. A failure ends the run, and the frames after it are not made.
        if (!writePlanned(plans[k], bytes, &error)) return failure(error, 2, notes);
        if (options.verbosity == Verbosity::Verbose) {
            std::string line = shown + ": " + when + "; wrote " + std::to_string(size.width) + " x " +
                               std::to_string(size.height) + " " + formatName(*format);
            if (*format == OutputFormat::Png || *format == OutputFormat::Bmp)
                line += " at " + std::to_string(options.bitsPerPixel) + " bits";
            notes.push_back(line + " (" + std::to_string(bytes.size()) + " bytes) to " + quotedName(names[k]));
        }
    }
    result.ok = true;
    result.exitCode = 0;
    result.notes = std::move(notes);
    result.warnings = std::move(warnings);
    result.width = static_cast<int>(size.width);
    result.height = static_cast<int>(size.height);
    result.durationSeconds = static_cast<double>(timeline.totalTenths()) / 10;
    return result;
}

// Does the conversion and lets exceptions pass to convertFile. `loaded` may be null as long as the
// terminal renderer does the work; the filter's part refuses a null with exit code 2.
ConvertResult convertChecked(const Filter* loaded, const ConvertOptions& given) {
    if (!given.framesPattern.empty()) return convertFrames(given);
    ConvertOptions options = given;
    std::optional<OutputFormat> format = options.format;
    // A format given outright wins over the name. "-" is standard output and has no extension to
    // read.
    if (!format && options.output != "-") format = formatFromName(options.output);
    OutputPlan plan;
    std::string error;
    // Planned before the format is final, because the kind of output found here decides whether
    // PNG may be assumed.
    if (!planOutput(options.output, options.input, format != OutputFormat::Svg, plan, &error)) return failure(error, 2);
    // Standard output, devices and pipes have no name to go by: PNG, as
    // other converters do; a file named without a known extension is more
    // likely a slip.
    if (!format && plan.kind != OutputPlan::Kind::Replace) format = OutputFormat::Png;
    if (!format)
        return failure(
            "cannot tell the image format of " + quotedName(options.output) +
                ": name it .png, .bmp, .svg, .pdf, .gif, .apng, .webp, .jpg, .mp4 or .webm, or give --format",
            2);
    options.bitsPerPixel = outputDepth(given, *format);
    if (std::string why = requestProblem(options, *format); !why.empty()) return failure(why, 2);
    // Devices and FIFOs are written whatever --no-clobber says: there is nothing in them to keep.
    if (options.noClobber && plan.exists && plan.kind == OutputPlan::Kind::Replace)
        return keptResult(options, options.output);
    const int bpp = options.bitsPerPixel;
    const bool raster = isRaster(*format);
    const Background& bg = options.background;
    // True when a raster is to have a background other than the default. The host then paints the
    // document itself with paintWithBackground, and loadRaster is not used.
    const bool ownPainting = raster && bg.kind != Background::Kind::Default;
    const SizeAsked asked = resolveSize(options.size);

    Picture picture;
    ReadPicture read;
    std::vector<std::string> notes, warnings;
    if (ConvertResult refused; !readForConversion(options, picture, read, notes, warnings, refused)) return refused;
    if (*format == OutputFormat::Jpeg && options.verbosity != Verbosity::Quiet) notes.push_back(kJpegWarning);
    const std::string shown = inputName(options.input);

    std::vector<unsigned char> bytes;
    std::string verbose;
    int w = 0, h = 0;
    std::optional<double> duration;
    // Writing and reporting, the same whoever made the pixels.
    auto finish = [&]() -> ConvertResult {
        // Works on the surrounding variables by reference: bytes, w, h, verbose and duration must
        // be filled in before the call. It moves the notes and warnings into the result, so it is
        // to be called once, as the last act.
        if (!writePlanned(plan, bytes, &error)) return failure(error, 2, notes);
        if (options.verbosity == Verbosity::Verbose) {
            std::string line = shown + ": " + std::to_string(read.bytes) + " bytes (" +
                               std::to_string(read.passedOver) + " passed over)";
            if (!verbose.empty()) line += "; " + verbose;
            line += "; wrote " + std::to_string(w) + " x " + std::to_string(h) + " " + formatName(*format);
            if (raster) line += " at " + std::to_string(bpp) + " bits";
            line += " (" + std::to_string(bytes.size()) + " bytes) to " +
                    (options.output == "-" ? std::string("standard output") : quotedName(options.output));
            notes.push_back(line);
        }
        ConvertResult done;
        done.ok = true;
        done.exitCode = 0;
        done.notes = std::move(notes);
        done.warnings = std::move(warnings);
        done.width = w;
        done.height = h;
        done.durationSeconds = duration;
        return done;
    };
    if (options.renderer == Renderer::Terminal) {
        // The terminal renderer makes the pixels; the output, planned and
        // checked above, is written by finish() as the filter's is.
        if (!read.decoded) {
            std::vector<uint8_t> stream;
            if (!pictureStream(picture, stream, &error)) return failure(error, 1, notes);
            read.decoded = napterm::decode(stream);
        }
        const napterm::Picture& decoded = *read.decoded;
        // No picture information is passed, since the terminal's size follows from the request
        // alone.
        PixelSize size = imageSize(Renderer::Terminal, options.size, nullptr);
        if (const PixelSize even = videoSize(*format, size); even.width != size.width || even.height != size.height) {
            if (options.verbosity != Verbosity::Quiet)
                notes.push_back(shown + ": H.264 takes even sides: the MP4 is " + std::to_string(even.width) + " x " +
                                std::to_string(even.height));
            // Replaced before w and h are taken from it, so that the encoder and the report both
            // use the adjusted sides.
            size = even;
        }
        w = static_cast<int>(size.width);
        h = static_cast<int>(size.height);
        if (options.verbosity == Verbosity::Verbose) {
            verbose = terminalSummary(decoded);
            for (const std::string& warning : decoded.warnings) notes.push_back(shown + ": terminal: " + warning);
        }
        TerminalDetail detail;
        // detail.usage tells a request that cannot be met, exit code 2, from a picture that
        // failed, exit code 1.
        if (!encodeTerminal(decoded, options, *format, size, bytes, &error, &detail))
            return failure(shown + ": " + error, detail.usage ? 2 : 1, notes);
        if (!detail.words.empty()) verbose += (verbose.empty() ? "" : "; ") + detail.words;
        duration = detail.durationSeconds;
        if (!duration && options.reportTimeline) {
            // A still of a picture that moves: how long it moves, all the same.
            const napterm::Timeline t = terminalTimeline(decoded, options);
            // A timeline of one frame does not move, so its duration stays unset. A length of 25
            // tenths is reported as 2.5 seconds.
            if (t.frames.size() > 1) duration = static_cast<double>(t.totalTenths()) / 10;
        }
        return finish();
    }
    // Tested just here, after the terminal's branch has returned, so that terminal conversions
    // work without the library.
    if (!loaded) return failure("the filter library is not loaded", 2, notes);
    const Filter& filter = *loaded;

    InfoOptions info;
    info.width = asked.width;
    info.height = asked.height;
    info.sizingMode = sizingModeOf(asked.fit);
    // The depth asked for has no meaning in SVG and PDF, so the query uses 24 bits for them.
    info.bitsPerPixel = raster ? bpp : 24;
    // The option is sent just to turn antialiasing off; otherwise the filter's own setting is left
    // alone.
    info.setOption = !options.antialias;
    info.optionValue = options.antialias ? 0u : VEC_OPTION_NO_ANTIALIAS;

    if (raster && !ownPainting) {
        // The query comes first because it tells the picture's size and may leave a decoded
        // document in query.cached. `query` must stay alive until loadRaster returns, which gets a
        // plain pointer to that document.
        InfoResult query = queryInfo(filter, picture, info);
        if (query.status == STATUS_FILE_ERROR && !query.error.empty())
            return failure("cannot open " + shown + ": " + query.error, 1, notes);
        if (query.status != STATUS_SUCCESS)
            return failure(filterFailure(options.input, query.status, "reading"), 1, notes);
        // A file can go on without a kept document, in which case loadRaster is given a null one;
        // a picture held in memory cannot.
        if (!query.cached && picture.inMemory())
            return failure(shown + ": the filter kept no document to draw", 1, notes);
        const PixelSize size = imageSize(Renderer::Filter, options.size, &query.info);
        w = static_cast<int>(size.width);
        h = static_cast<int>(size.height);
        // The second check of the size: a side that was left open is known just now. A width
        // within the limit can still lead to a height beyond it in a tall picture.
        if (std::string why = sizeProblem(w, h, bpp, format); !why.empty()) return failure(why, 2, notes);
        if (options.verbosity == Verbosity::Verbose) {
            VectorDocument document;
            // A second query into a document of its own, made just for the verbose summary. If it
            // fails, the conversion goes on and the summary is left out.
            InfoOptions again = info;
            again.vectorHandle = document.handle();
            again.keepDocument = false;
            if (queryInfo(filter, picture, again).status == STATUS_SUCCESS) verbose = objectSummary(document.handle());
        }
        RasterOptions ro;
        ro.width = w;
        ro.height = h;
        ro.bitsPerPixel = bpp;
        ro.setOption = !options.antialias;
        ro.optionValue = info.optionValue;
        RasterImage image;
        const int32_t status = loadRaster(filter, picture, query.cached.get(), ro, image);
        if (status != STATUS_SUCCESS) return failure(filterFailure(options.input, status, "drawing", w, h), 1, notes);
        PngOptions png;
        png.smallest = options.smallest;
        if (!encodeRaster(*format, image, bytes, &error, png, options.quality))
            return failure(shown + ": " + error, 1, notes);
    } else {
        // The host's own document receives the objects during the query, so
        // that the picture is decoded once, from a file or from memory alike.
        VectorDocument document;
        // The handle must be in place before the query, which fills the document through it. The
        // summary, the painting, the SVG and the PDF below all read from that document, so it has
        // to outlive them.
        info.vectorHandle = document.handle();
        info.keepDocument = false;
        InfoResult query = queryInfo(filter, picture, info);
        if (query.status == STATUS_FILE_ERROR && !query.error.empty())
            return failure("cannot open " + shown + ": " + query.error, 1, notes);
        if (query.status != STATUS_SUCCESS)
            return failure(filterFailure(options.input, query.status, "reading"), 1, notes);
        const PixelSize size = imageSize(Renderer::Filter, options.size, &query.info);
        w = static_cast<int>(size.width);
        h = static_cast<int>(size.height);
        if (std::string why = sizeProblem(w, h, bpp, format); !why.empty()) return failure(why, 2, notes);
        if (options.verbosity == Verbosity::Verbose) verbose = objectSummary(document.handle());
        if (raster) {
            RasterImage image;
            if (!paintWithBackground(document.handle(), w, h, bpp, options.antialias, bg, image, &error))
                return failure(shown + ": " + error, 1, notes);
            PngOptions png;
            // Alpha is asked for just when the background is transparent; a picture painted on a
            // colour covers its whole area.
            png.alpha = bg.kind == Background::Kind::Transparent;
            png.smallest = options.smallest;
            if (!encodeRaster(*format, image, bytes, &error, png, options.quality))
                return failure(shown + ": " + error, 1, notes);
        } else if (*format == OutputFormat::Svg) {
            // Caught here and not left to convertFile, whose handlers have no access to the notes
            // gathered so far and would lose them.
            try {
                const std::string svg = renderSvg(document.handle(), w, h);
                bytes.assign(svg.begin(), svg.end());
            } catch (const FilterError& e) {
                return failure(shown + ": " + e.what(), 1, notes);
            }
        } else {
            PdfBackground pdfBg;
            // Just a transparent background leaves the page unpainted; the default one is painted
            // with the colour that `bg` holds. The components are scaled from 0..255 to 0..1, so
            // 51 becomes 0.2.
            pdfBg.paint = bg.kind != Background::Kind::Transparent;
            pdfBg.red = bg.red / 255.0;
            pdfBg.green = bg.green / 255.0;
            pdfBg.blue = bg.blue / 255.0;
            const std::string pdf = renderPdf(document.handle(), w, h, options.antialias, &error, pdfBg);
            // An empty string is how renderPdf reports failure; its message may be empty too,
            // hence the general one.
            if (pdf.empty()) return failure(shown + ": " + (error.empty() ? "cannot make the PDF" : error), 1, notes);
            bytes.assign(pdf.begin(), pdf.end());
        }
    }
    return finish();
}

}  // namespace

// The entry point for one conversion. It turns exceptions into failed results, so that one bad
// picture does not end a caller working through many. std::bad_alloc is caught first because it
// derives from std::exception and deserves better advice than its own text.
ConvertResult convertFile(const Filter* filter, const ConvertOptions& options) {
    try {
        return convertChecked(filter, options);
    } catch (const std::bad_alloc&) {
        // The size reached inside convertChecked is gone once the exception arrives, so it is
        // estimated again from the request.
        const SizeAsked asked = resolveSize(options.size);
        // A side left to the filter follows the other's (the picture's aspect is near square).
        const int w = asked.width > 0 ? asked.width : asked.height, h = asked.height > 0 ? asked.height : asked.width;
        // With just a width of 8000 asked, the height is taken as 8000 too, which is large, and a
        // smaller size is advised. With neither side asked both are 0, so the second message is
        // used.
        if (largeImage(w, h))
            return failure(inputName(options.input) + ": not enough memory to convert it at " + std::to_string(w) +
                           " x " + std::to_string(h) + ": ask for a smaller size");
        return failure(inputName(options.input) +
                       ": not enough memory to convert it (for what it draws, not its size)");
    } catch (const std::exception& e) {
        return failure(inputName(options.input) + ": " + e.what());
    }
}

}  // namespace naplps
