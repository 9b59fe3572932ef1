// `naplps encode`: a picture written as NAPLPS. A .nap picture is decoded
// and written again from its display list, drawing the same frames from
// (usually) fewer bytes; SVG drawings and PNG, JPEG and GIF bitmaps come
// through the authoring sources. A budget (bytes, or seconds on a line)
// walks the sources' simpler settings until the stream fits.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"

namespace naplps {

struct EncodeArgs {
    std::string input;   // a path, or "-" for standard input
    std::string output;  // a path, or "-" for standard output
    bool eightBit = false;
    std::optional<int> colours;    // --colours: the sources' palette size, 1 to 16
    std::optional<double> detail;  // --detail: the tracer's corner threshold, 0 to 1.3334
    std::optional<uint64_t> maxBytes;
    std::optional<double> seconds;  // with baud: the stream must arrive within this at that rate
    std::optional<uint32_t> baud;
    Verbosity verbosity = Verbosity::Normal;
};

// The most --colours takes: the terminal's map.
inline constexpr int kMaxEncodeColours = 16;
// potrace's alphamax beyond which no corner is kept.
inline constexpr double kMaxDetail = 4.0 / 3;
// The largest input encode reads.
inline constexpr uint64_t kMaxEncodeInput = uint64_t{256} << 20;

struct EncodeResult {
    bool ok = false;
    std::string error;               // one line when !ok, without the "naplps: " prefix
    int exitCode = 1;                // 1 the picture failed, 2 the request or the output cannot be used
    std::vector<std::string> notes;  // what was approximated, kept or measured, one line each
};

// What encode reads, told by the first bytes.
enum class EncodeInput { Naplps, Svg, Png, Jpeg, Gif };
// The kind of `bytes`, or the name of a format encode cannot take in `foreign`.
std::optional<EncodeInput> encodeInputOf(const std::vector<unsigned char>& bytes, std::string& foreign);

// Never throws; writes nothing when it fails.
EncodeResult encodeFile(const EncodeArgs& args);

}  // namespace naplps
