// napterm vector output: the display list as SVG text or a PDF page, drawn
// as geometry rather than from the raster, so it scales without steps and
// needs no font.
//
// The picture is laid out in the terminal's 640 x 480 pixel space and lines
// up with `paint`: where the raster rounds a coordinate to a pixel the vector
// form uses the same pixel, a stamp of the logical pel covers the same pixel
// squares, a fill's edges pass through the same pixel centres. Shapes stamped
// with the pel are the outlines of the pel swept along each segment; glyphs
// are the face's strokes swept with the glyph pen; textures are tiled
// patterns registered to the screen (hatching to the pel, masks to their
// definitions) as the terminal registers them; arcs are the smooth curve
// through the raster's centre and radii. Everything is clipped to the
// visible screen.
//
// In the SVG every colour is referenced through its map entry (CSS classes
// c0..c16 on the shapes, one rule each in the document's <style>), so the
// colours resolve as the terminal resolves them: through the map as the
// entries drawn leave it. Both forms show one moment: the end of the stream,
// or a frame of the timeline (vectorFrameOptions), blinking entries in their
// phase at its blink time. At the end of the stream a blinking SVG also
// animates: CSS keyframes on the classes of the entries that blink step
// through the timeline's cycle, looping for ever; the shapes stay as they
// are, and a renderer without CSS animations shows the still.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "napterm/napterm.h"

namespace napterm {

struct VectorOptions {
    // Output size: SVG width and height in pixels, PDF page in points. The
    // 640 x 480 screen is stretched to it (as `render` stretches the raster).
    double width = 640;
    double height = 480;
    // The moment shown, as paint() shows it (the end of the stream unless set).
    Moment moment{};
    // SVG only: when the moment is the end of the stream and colours blink,
    // they blink in the document (from moment.blinkTenths on) as in the
    // timeline's cycle. Off: the still alone.
    bool animate = true;
    // The colour the transparent drawing colour shows (8-bit RGB); the
    // terminal shows black.
    Rgb8 transparentColour{0, 0, 0};
    // Drawing stops once the outlines hold this many vertices (each outline
    // counting 2 more, with the pixel steps of strokes and what copies and
    // scrolls make), so no display list costs more than a bounded time and
    // memory (the largest corpus page needs a quarter of it).
    std::uint64_t maxVertices = std::uint64_t{1} << 21;
    // SVG only: ask renderers not to antialias (shape-rendering="crispEdges"),
    // for the terminal's hard pixel edges at its own size; strokes and arcs
    // then follow the raster's pixel steps, so the SVG drawn at 640 x 480 is
    // the raster's frame. PDF viewers choose their own antialiasing.
    bool crispEdges = false;
};

// The picture as an SVG 1.1 document (UTF-8, no <text>, no font, no scripts).
// Throws std::invalid_argument when the size is not a finite number in
// 1 .. 100000.
std::string toSvg(const Picture& picture, const VectorOptions& options = {});

// The picture as a one-page PDF document made with Cairo; the same picture
// and options give the same bytes (fixed creation date, no varying metadata).
// Throws std::invalid_argument on a bad size (as toSvg) and
// std::runtime_error when Cairo fails.
std::vector<std::uint8_t> toPdf(const Picture& picture, const VectorOptions& options = {});

// `base` at the moment of a timeline frame (momentOf), as frameOptions() sets
// it for paint(): the same entries drawn, the same blink time, no animation.
VectorOptions vectorFrameOptions(const TimelineFrame& frame, VectorOptions base = {});

}  // namespace napterm
