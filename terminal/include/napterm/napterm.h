// napterm: a NAPLPS decoder and renderer that draws a picture as a period
// terminal (Personality+III 2.18A, VGA 640 x 480, 16 colours) showed it.
//
//   decode()   bytes -> Picture (a display list in unit-screen coordinates,
//              every attribute resolved, with its time marks)
//   render()   Picture -> RGB8 image at any size (the terminal's 640 x 480
//              raster, scaled nearest-neighbour by default)
//   describe() Picture -> the display list as data, written as text or JSON
//              (napterm/describe.h)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace napterm {

// What any input may cost. Every limit bounds work or memory; a stream that
// reaches one keeps decoding with the construct that hit it dropped, and the
// picture says so in `Picture::warnings`.
struct Limits {
    int maxMacroDepth = 16;               // nested macro calls
    std::size_t macroBytesPerInput = 16;  // macro bytes replayed <= this x input size + 16 KiB
    std::size_t maxOps = 1u << 18;        // display-list entries (screen and definitions)
    std::size_t maxPoints = 1u << 20;     // vertices and raster cells over all entries
    int maxBlinkProcesses = 32;           // simultaneous blink processes
    std::size_t maxDefinitions = 4096;    // DEF DRCS / DEF TEXTURE bodies kept
    int maxRepeatToEol = 1024;            // characters one REPEAT TO EOL may draw
    std::size_t maxVertices = 4096;       // vertices of one polygon or spline
};

// The address painted by the transparent drawing colour; it shows as black.
inline constexpr std::uint8_t kTransparent = 16;

struct Vec {
    double x = 0, y = 0;
};

// A colour map entry as a stream sets it: R, G, B of 6 bits each (0..63).
using Rgb6 = std::array<std::uint8_t, 3>;
// A colour as the screen shows it: R, G, B of 8 bits each.
using Rgb8 = std::array<std::uint8_t, 3>;
// The colour map a stream sets: 16 entries, one for each map address.
using ColourMap = std::array<Rgb6, 16>;
// What each address of a painted frame shows: the 16 map entries widened to
// 8 bits, then the transparent address (kTransparent), black.
using DisplayMap = std::array<Rgb8, 17>;

// The TEXTURE line textures, by their code in the stream.
enum class LineTexture : std::uint8_t { Solid, Dotted, Dashed, DotDash };

// The TEXTURE fill patterns, by their code: hatchings, then the masks a
// DEF TEXTURE defines.
enum class FillPattern : std::uint8_t { Solid, Vertical, Horizontal, Cross, MaskA, MaskB, MaskC, MaskD };
inline constexpr bool isHatching(FillPattern f) { return f >= FillPattern::Vertical && f <= FillPattern::Cross; }
inline constexpr bool isMask(FillPattern f) { return f >= FillPattern::MaskA; }

// Colour modes 0, 1, 2: the drawing colour a colour value, a map address, or
// a map address with a background address that fields, gaps and clears take.
enum class ColourMode : std::uint8_t { Direct, Map, MapWithBackground };

// How a shape is painted: map addresses and the TEXTURE/DOMAIN state that
// applied when it was drawn.
struct Style {
    std::uint8_t color = 7;       // map address 0..15; kTransparent for SET COLOR without data
    std::uint8_t background = 0;  // map address (mode 2)
    ColourMode mode = ColourMode::Map;
    LineTexture line = LineTexture::Solid;
    FillPattern fill = FillPattern::Solid;
    bool highlight = false;
    Vec pel;  // logical pel (signed)
    Vec maskSize{1.0 / 40, 5.0 / 128};
    std::int32_t mask = -1;  // definition index of the mask in use (fill MaskA..MaskD), -1 none
};

enum class OpKind : std::uint8_t {
    Clear,      // display area to `style.color` (all of the target)
    Point,      // one pel stamp at points[first]
    Line,       // polyline points[first..first+count)
    Polygon,    // closed outline or fill (`filled`)
    Rect,       // points[first] corner, points[first+1] size
    Arc,        // points: start, intermediate, end (count 3), or start, mid (circle, count 2);
                // count > 3: a spline drawn as straight segments
    Char,       // one character cell: text fields below
    SetColor,   // map entry `index` := rgb (6 bits per primary)
    Blink,      // a blink process: entry `index` shows entry `to`
    BlinkStop,  // end the processes of entry `index` (`to` = 255: all processes)
    Wait,       // a pause of `tenths`
    Scroll,     // display area scrolled by points[first] (unit), uncovered = style.background
    Raster,     // INCREMENTAL POINT run: `count` pels from points[first] on, colours in `cells`
};

enum class CharSet : std::uint8_t { Primary, Supplementary, Mosaic, Drcs, Blank };

// Lower-case names for listings: "set-color", "blink-stop"; "dot-dash";
// "vertical", "mask-a"; "direct", "map", "map-with-background"; "primary".
// A value outside the enumeration is "?".
const char* name(OpKind kind);
const char* name(LineTexture texture);
const char* name(FillPattern fill);
const char* name(ColourMode mode);
const char* name(CharSet set);

struct Op {
    OpKind kind = OpKind::Point;
    bool filled = false;
    Style style;
    std::uint32_t first = 0, count = 0;  // range in Picture::points (or Picture::cells)
    // SetColor / Blink
    std::uint8_t index = 0, to = 0;
    Rgb6 rgb{};
    std::uint8_t on = 0, off = 0, delay = 0;
    std::uint32_t tenths = 0;
    // Char
    CharSet set = CharSet::Primary;
    std::uint8_t code = 0x20;
    std::uint8_t rotation = 0;  // 0..3 = 0, 90, 180, 270 degrees counter-clockwise
    bool reverse = false, underline = false, proportional = false;
    Vec origin, field;       // cursor (field origin) and signed field size
    std::int32_t drcs = -1;  // definition index of a DRCS glyph
    Vec pelRun;              // Raster: the pel step (dx, dy) and row length below
    std::uint32_t perRow = 0;
    std::uint32_t offset = 0;  // Wait: input bytes read when it came (a macro's: at its call)
    // Where the entry lies on the line: the input bytes read when its first
    // byte came and when its last one did (a macro's entries: both at the
    // byte that called it). 0 for what the preamble drew.
    std::uint32_t begun = 0, arrived = 0;
};

// A DRCS character or texture mask: drawn into its own buffer, which spans the
// unit screen along its longer side with the given aspect (`size` in unit
// coordinates, the longer side 1).
struct Definition {
    bool texture = false;
    std::uint8_t name = 0;  // DRCS code or mask 'A'..'D'
    Vec size{1, 1};
    std::vector<Op> ops;  // ops in buffer coordinates; points in the picture's arrays
};

struct Picture {
    std::vector<Op> ops;  // the screen, in stream order
    std::vector<Vec> points;
    std::vector<std::uint8_t> cells;  // INCREMENTAL POINT colours (map addresses)
    std::vector<Definition> definitions;
    ColourMap initialMap{};        // the map when the stream starts
    std::uint64_t macroBytes = 0;  // bytes replayed from macros
    // Bytes of the stream that changed nothing: operands without a command or
    // left over by one, values cut short, unknown commands and sequences,
    // transmission controls, DELETE. Noise renamed .nap has many.
    std::uint64_t bytesPassedOver = 0;
    double visibleHeight = 25.0 / 32;
    std::vector<std::string> warnings;  // limits reached, damaged constructs
};

// Decodes a stream. The start state is the one the reference terminal had after
// its page preamble (NAPLPS entered, the editor's opening, RESET of everything);
// a stream that repeats that preamble changes nothing.
Picture decode(std::span<const std::uint8_t> stream, const Limits& limits = {});

// The moment a picture is shown at: which display-list entries are drawn
// and the blink time of its colours. The raster and the vector output take
// the same one, and show the same picture for it.
struct Moment {
    // Time of the still, in tenths of a second of blink time after the end of
    // the stream; blinking entries show their blink-to colour (the "on" phase)
    // when this is 0, except those whose BLINK had a start delay: each starts
    // that long after the process defined before it, and is that far behind.
    std::uint32_t blinkTenths = 0;
    // When not 0: the picture as it stood when the stream first paused this long
    // (WAITs in a row with nothing drawn between them add up), the moment a
    // capture that waits for a still screen takes; 0 = the end of the stream.
    std::uint32_t settleTenths = 0;
    // Only pauses that come after this many input bytes count for settleTenths:
    // a terminal fed through a flow-controlled line has the whole page once all
    // but its receive buffer has been read.
    std::uint32_t settleAfterByte = 0;
    // Only the first `drawn` display-list entries are drawn and set colours
    // (a moment of the timeline, see TimelineFrame); settleTenths may cut
    // earlier.
    std::size_t drawn = SIZE_MAX;
    // With `drawn` a moment: the first `partPoints` points (2 or more) of
    // entry `drawn`, a polyline still arriving, are drawn too.
    std::uint32_t partPoints = 0;
};

struct RenderOptions {
    int width = 640;
    int height = 480;
    Moment moment{};  // the end of the stream unless set
    // Painting stops once this much work is done: a unit for each pixel
    // written (fills, pel stamps, glyph cells, definition buffers) and for each
    // crossing of a fill's rows, 16 for each step of a line or an arc, on
    // the surface or off it. So no display list can cost more than a bounded
    // time and memory; the largest corpus page needs 1/11 of it.
    std::uint64_t maxPixelWrites = std::uint64_t{1} << 28;
};

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// The terminal's 640 x 480 frame of map addresses, and its colours.
struct Frame {
    static constexpr int kWidth = 640, kHeight = 480;
    std::vector<std::uint8_t> index;  // kWidth * kHeight, rows top down
    DisplayMap map{};                 // the colour of each address
    bool incomplete = false;          // the paint budget ran out
};

Frame paint(const Picture& picture, const RenderOptions& options = {});
// The same into `frame`, whose index buffer is reused (no fresh memory for a
// caller that paints picture after picture).
void paint(const Picture& picture, const RenderOptions& options, Frame& frame);
Image render(const Picture& picture, const RenderOptions& options = {});
// A painted frame in its colours at width x height, each pixel the screen
// pixel under it (nearest-neighbour): what render() gives for its paint().
Image render(const Frame& frame, int width = Frame::kWidth, int height = Frame::kHeight);

// ---- Time: the picture as it changes (timeline.cpp) -----------------------
// A frame at each pause the stream makes (WAITs in a row are one pause),
// showing what was drawn before it for the pause's length; then the picture
// as the stream leaves it; then, while colours blink, one cycle of their
// phases sampled each tenth of a second. Colours blink through a pause as the
// terminal did, their cycle starting again at each pause from the "on" phase,
// as the still of the end does at blink time 0.
struct TimelineLimits {
    std::size_t maxScreens = 64;         // drawn stages kept; later pauses are drawn through
    std::uint32_t maxCycleTenths = 600;  // the longest blink cycle sampled
    // Frames in all (the end's cycle, at most maxCycleTenths, always whole):
    // the pause that reaches it holds its last frame, later ones are drawn through.
    std::size_t maxFrames = 4096;
    // Colour operations gone through to sample the blinking of pauses (a
    // pass a tenth of a cycle); a pause past it shows its "on" phase alone.
    std::uint64_t maxPauseBlinkWork = std::uint64_t{1} << 24;
    // Frames sampled while a picture arrives (timeline with a Line): a
    // longer transfer is sampled more sparsely. Each may be a screen of its own.
    std::size_t maxTransferFrames = 300;
    // The paint budget of the stages together, as RenderOptions::maxPixelWrites
    // is of one paint (a frame is paint() with the same budget): once it runs
    // out, later stages show what was painted by then.
    std::uint64_t maxPixelWrites = RenderOptions{}.maxPixelWrites;
};
struct TimelineFrame {
    std::uint32_t screen = 0;  // index into Timeline::screens
    DisplayMap map{};          // the colour of each address
    std::uint32_t tenths = 0;  // how long it shows; 0 for the last of a picture that stops
    // The moment it shows: the display-list entries drawn and the blink time
    // of its colours (momentOf). The frame is paint(picture, frameOptions(frame)).
    std::size_t drawn = 0;
    std::uint32_t blinkTenths = 0;
    std::uint32_t partPoints = 0;  // of entry `drawn`, a polyline arriving (Moment::partPoints)
};
struct Timeline {
    std::vector<std::vector<std::uint8_t>> screens;  // Frame::kWidth x kHeight addresses each
    std::vector<TimelineFrame> frames;  // no two neighbours alike, but the cycle's first may repeat the one before
    bool loops = false;                 // frames[cycleStart..] repeat for ever (blinking)
    std::size_t cycleStart = 0;
    std::uint64_t totalTenths() const;  // one pass through every frame
};
Timeline timeline(const Picture& picture, const TimelineLimits& limits = {});

// ---- The line: the picture as it arrived (timeline.cpp, moment.h) ---------
// A serial line carries a byte in ten bits: start, eight data bits, stop (a
// seven-bit line with parity is ten bits too), so `baud` / 10 bytes a second.
// The terminal draws each entry once its bytes have come, taking the time
// the period terminal took to paint large fills; a WAIT holds the drawing
// for its length from the moment the terminal reaches it, and what arrives
// while it pauses or paints waits in its receive queue until that is full,
// when the terminal holds the line (XOFF) until it is done. The period
// terminal held it about 410 bytes after a WAIT (409 and 416 measured at
// 9600 bit/s) and about 400 behind fills it was still painting.
struct Line {
    std::uint32_t baud = 9600;  // 300 .. 115200 bit/s
    std::uint32_t fps = 10;     // transfer frames a second, 1 .. 10 (the timeline counts tenths)
    std::uint32_t queue = 410;  // bytes taken in during a pause before the line is held
};
inline constexpr std::uint32_t kMinBaud = 300, kMaxBaud = 115200;

// When each display-list entry appears, in microseconds from the first
// byte's start bit: `shown` when all of it is on the screen, `starts` when
// its first piece is (a polyline's first segment: a terminal draws lines and
// text as they come; a filled shape, a colour or a clear only whole).
struct Arrival {
    std::uint64_t starts = 0, shown = 0;
};
std::vector<Arrival> arrivals(const Picture& picture, const Line& line);
// How long the picture takes to arrive and draw: its last entry drawn and,
// when the stream ends with a pause, that pause over.
std::uint64_t transferMicros(const Picture& picture, const Line& line);

// The picture as it arrived at `line`: sampled `fps` times a second while
// its bytes come (WAITs holding it, blinking through them as above), frames
// that look alike merged, then its end and blink cycle as timeline() gives
// them. Frames of the transfer record the moment they show as any other.
Timeline timeline(const Picture& picture, const Line& line, const TimelineLimits& limits = {});
// timeline(picture) (line null) or timeline(picture, *line) that keeps no
// screens but hands each to `sink` once, in order, as soon as no later frame
// can show it: every frame of `sofar` is final then, the last of them
// showing it (after the last screen, sofar is the whole timeline). A sink
// returning false stops the timeline there. The Timeline returned has the
// frames, their `screen` counting the screens handed over, and no screens:
// a writer holds one screen at a time whatever the timeline's length.
using ScreenSink = std::function<bool(const std::vector<std::uint8_t>& screen, const Timeline& sofar)>;
Timeline timeline(const Picture& picture, const Line* line, const ScreenSink& sink, const TimelineLimits& limits = {});

// The moment `micros` after the first byte (no settling).
Moment lineMoment(const Picture& picture, const Line& line, std::uint64_t micros);

// The moment a timeline frame shows: its entries and blink time, no settling.
Moment momentOf(const TimelineFrame& frame);
// `base` at the moment of a timeline frame: paint() with it gives that frame.
RenderOptions frameOptions(const TimelineFrame& frame, RenderOptions base = {});

}  // namespace napterm
