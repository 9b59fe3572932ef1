// Pictures to write as NAPLPS, made from other formats: an SVG drawing or a
// bitmap becomes a display list (napterm::Picture) that napterm::encode()
// writes out. Each source sets the colour map it uses with SetColor entries
// before the shapes that use it (16 entries at most, 6 bits a primary, as
// the terminal's map holds them), then draws back to front.
//
// Each source has a `coarser` step: the next simpler set of options (fewer
// colours, rougher curves, small details dropped), or nothing when there is
// nothing left to give up. `naplps encode --max-bytes` walks those steps
// until the stream fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "napterm/napterm.h"

namespace naplps::authoring {

struct Source {
    napterm::Picture picture;
    std::vector<std::string> notes;  // what was merged, approximated or dropped
};

struct SvgOptions {
    int colours = 16;              // at most this many map entries
    double flatness = 1.0 / 1024;  // the largest distance, in unit-screen units, of a flattened curve from the true one
    double minArea = 0;            // shapes smaller than this (unit-screen area) are dropped
};

struct TraceOptions {
    int colours = 16;              // --colours: the palette's size after quantisation
    double cornerThreshold = 1.0;  // --detail: potrace's alphamax (0 sharp corners .. 1.3334 none)
    double curveTolerance = 0.2;   // potrace's opttolerance
    int minPixels = 2;             // potrace's turdsize: regions this small are dropped
    // How far, in screen pixels, a drawn outline may stray from the traced one.
    double outlineTolerance = 0.75;
};

// Throw nothing on bad input: `error` says what was wrong, and the result is
// empty.
std::optional<Source> fromSvg(std::span<const std::uint8_t> document, const SvgOptions& options, std::string& error);
std::optional<Source> fromBitmap(std::span<const std::uint8_t> file, const TraceOptions& options, std::string& error);

std::optional<SvgOptions> coarser(const SvgOptions& options);
std::optional<TraceOptions> coarser(const TraceOptions& options);

}  // namespace naplps::authoring
