// The stroke face of the terminal renderer, drawn for this project on the
// 8 x 10 grid of font.h.
//
// Each glyph is written as strokes: points "xy" (one digit each) joined by
// '-' into a polyline, polylines separated by spaces; a lone point is a dot.
// The strings are turned into segment tables at compile time, and the ink
// extents are computed from those tables there too.
//
// Metrics (grid units): the baseline is y = 2, the x-height y = 6, capitals,
// digits and ascenders reach y = 8, descenders y = 0; accents live in
// y = 7..9 above small letters. Ordinary letters span x = 1..5 and the wide
// ones (M, W, T, V ...) x = 0..6; a glyph's width follows the width class
// its code has in proportional text, so its ink fits the advance with about
// a pen's width to spare. Where the terminal's own glyph sits elsewhere by
// more than a pen (t f k m s w A D G I J K O V W Y 2 5 6 7 9 $ % & * , ; : ?
// on its glyph sheet), ours follows it; so does r, whose arm rises straight
// from the stem's shoulder (a pixel apart at 15 x 30, but on many pages).
#include "font.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace napterm::font {
namespace {

constexpr std::size_t kCodes = 0x60;  // 0x20..0x7F

using Design = std::array<std::string_view, kCodes>;

// The primary set, indexed by code - 0x20.
// clang-format off
constexpr Design kPrimaryDesign = {
    "",                                          // 20 SPACE
    "38-34 32",                                  // 21 !
    "28-26 48-46",                               // 22 "
    "22-28 52-58 14-64 16-66",                   // 23 #
    "57-17-06-15-55-64-53-13 38-32",             // 24 $
    "02-68 07-08-18-17-07 52-53-63-62-52",       // 25 %
    "52-26-17-28-38-47-36-04-03-12-32-54",       // 26 &
    "38-36",                                     // 27 '
    "49-38-32-41",                               // 28 (
    "39-48-42-31",                               // 29 )
    "16-52 56-12 04-64",                         // 2A *
    "05-65 32-38",                               // 2B +
    "43-42-31",                                  // 2C ,
    "15-55",                                     // 2D -
    "32",                                        // 2E .
    "02-68",                                     // 2F /
    "13-17-28-48-57-53-42-22-13 23-47",          // 30 0
    "27-38-32",                                  // 31 1
    "17-28-48-57-56-13-12-52",                   // 32 2
    "17-28-48-57-56-45-25 45-54-53-42-22-13",    // 33 3
    "42-48-14-54",                               // 34 4
    "58-18-16-46-55-53-42-22-13",                // 35 5
    "48-28-17-13-22-42-53-54-45-15",             // 36 6
    "18-58-57-24-22",                            // 37 7
    "25-16-17-28-48-57-56-45-25-14-13-22-42-53-54-45",  // 38 8
    "22-42-53-57-48-28-17-16-25-55",             // 39 9
    "33 35",                                     // 3A :
    "45 43-42-31",                               // 3B ;
    "57-15-53",                                  // 3C <
    "14-54 16-56",                               // 3D =
    "17-55-13",                                  // 3E >
    "07-18-48-57-56-34 32",                      // 3F ?
    "44-24-26-46-43-53-64-67-58-18-07-03-12-52", // 40 @
    "12-17-28-48-57-52 15-55",                   // 41 A
    "12-18-48-57-56-45-15 45-54-53-42-12",       // 42 B
    "57-48-28-17-13-22-42-53",                   // 43 C
    "18-48-57-53-42-12 28-22",                   // 44 D
    "58-18-12-52 15-45",                         // 45 E
    "58-18-12 15-45",                            // 46 F
    "57-48-18-07-03-12-42-53-54-34",             // 47 G
    "12-18 52-58 15-55",                         // 48 H
    "38-58 48-42 32-52",                         // 49 I
    "58-53-42-22-13",                            // 4A J
    "12-18 58-15 35-52",                         // 4B K
    "18-12-52",                                  // 4C L
    "02-08-35-68-62",                            // 4D M
    "12-18-52-58",                               // 4E N
    "13-17-28-48-57-53-42-22-13",                // 4F O
    "12-18-48-57-56-45-15",                      // 50 P
    "13-17-28-48-57-53-42-22-13 34-61",          // 51 Q
    "12-18-48-57-56-45-15 35-52",                // 52 R
    "57-48-28-17-16-25-45-54-53-42-22-13",       // 53 S
    "08-68 38-32",                               // 54 T
    "18-13-22-42-53-58",                         // 55 U
    "08-04-13-32-53-64-68",                      // 56 V
    "08-02-62-68 35-32",                         // 57 W
    "08-62 02-68",                               // 58 X
    "08-07-34-67-68 34-32",                      // 59 Y
    "08-68-02-62",                               // 5A Z
    "49-29-21-41",                               // 5B [
    "08-62",                                     // 5C backslash
    "29-49-41-21",                               // 5D ]
    "26-38-46",                                  // 5E ^
    "00-70",                                     // 5F _
    "29-37",                                     // 60 `
    "26-46-55-52 54-24-13-22-42-53",             // 61 a
    "18-12-42-53-55-46-16",                      // 62 b
    "56-26-15-13-22-52",                         // 63 c
    "58-52-22-13-15-26-56",                      // 64 d
    "14-54-55-46-26-15-13-22-52",                // 65 e
    "22-27-38-48-57 15-45",                      // 66 f
    "52-22-13-15-26-56-51-40-10",                // 67 g
    "18-12 16-46-55-52",                         // 68 h
    "32-36 38",                                  // 69 i
    "46-41-30-10 48",                            // 6A j
    "18-12 46-14 34-52",                         // 6B k
    "38-32",                                     // 6C l
    "02-06-26-35-33 35-46-56-65-62",             // 6D m
    "12-16-46-55-52",                            // 6E n
    "13-15-26-46-55-53-42-22-13",                // 6F o
    "10-16-46-55-53-42-12",                      // 70 p
    "50-56-26-15-13-22-52",                      // 71 q
    "12-16 15-46-55",                            // 72 r
    "46-26-15-24-44-53-42-12",                   // 73 s
    "48-42 36-56",                               // 74 t
    "16-13-22-42-53 56-52",                      // 75 u
    "06-32-66",                                  // 76 v
    "06-03-12-22-33-42-52-63-66 35-33",          // 77 w
    "06-62 02-66",                               // 78 x
    "16-13-22-52 56-51-40-10",                   // 79 y
    "16-56-12-52",                               // 7A z
    "49-38-36-25-34-32-41",                      // 7B {
    "30-39",                                     // 7C |
    "29-38-36-45-34-32-21",                      // 7D }
    "06-17-27-46-56-67",                         // 7E ~
    "",                                          // 7F DEL
};

// The supplementary set, indexed by code - 0x20; 0x40..0x4F are the
// nonspacing accents.
constexpr Design kSupplementaryDesign = {
    "",                                          // 20 SPACE
    "36 34-30",                                  // 21 inverted !
    "56-26-15-13-22-52 37-31",                   // 22 cent
    "57-48-38-27-23-12-52 15-45",                // 23 pound
    "57-17-06-15-55-64-53-13 38-32",             // 24 $
    "08-35-68 35-32 14-54 13-53",                // 25 yen
    "22-28 52-58 14-64 16-66",                   // 26 #
    "49-29-18-27-46-55-44 26-15-24-43-52-41-21", // 27 section
    "23-26-56-53-23 12-23 62-53 17-26 67-56",    // 28 currency
    "48-37-36",                                  // 29 left single quote
    "28-17-16 58-47-46",                         // 2A left double quote
    "36-14-32 56-34-52",                         // 2B left guillemet
    "27-05-23 05-65",                            // 2C left arrow
    "32-38 27-38-47",                            // 2D up arrow
    "47-65-43 05-65",                            // 2E right arrow
    "38-32 23-32-43",                            // 2F down arrow
    "26-28-48-46-26",                            // 30 degree
    "16-56 34-38 12-52",                         // 31 plus-minus
    "18-29-39-48-47-15-45",                      // 32 superscript two
    "19-49-27-37-46-35-15",                      // 33 superscript three
    "13-46 16-43",                               // 34 multiply
    "10-16 13-22-42-53 56-52",                   // 35 micro
    "31-38 51-58 58-28-17-16-25-35",             // 36 pilcrow
    "35",                                        // 37 middle dot
    "15-55 37 33",                               // 38 divide
    "48-47-36",                                  // 39 right single quote
    "28-27-16 48-47-36",                         // 3A right double quote
    "12-34-16 32-54-36",                         // 3B right guillemet
    "08-19-15 01-68 64-60 44-42-62",             // 3C one quarter
    "08-19-15 01-68 44-64-62-42-40-60",          // 3D one half
    "09-29-25-05 17-27 01-68 64-60 44-42-62",    // 3E three quarters
    "51-40-20-11-12-34 36",                       // 3F inverted ?
    "09-79",                                     // 40 overbar
    "29-47",                                     // 41 grave
    "49-27",                                     // 42 acute
    "17-39-57",                                  // 43 circumflex
    "07-18-28-47-57-68",                         // 44 tilde
    "18-58",                                     // 45 macron
    "19-27-47-59",                               // 46 breve
    "38",                                        // 47 dot above
    "28 48",                                     // 48 diaeresis
    "11-57",                                     // 49 overlaid slant
    "27-29-49-47-27",                            // 4A ring above
    "32-31-41-40-20",                            // 4B cedilla
    "00-70",                                     // 4C underline
    "27-39 47-59",                               // 4D double acute
    "42-31-30-50",                               // 4E ogonek
    "19-37-59",                                  // 4F caron
    "15-55",                                     // 50 horizontal bar
    "28-39-35",                                  // 51 superscript one
    "02-08-19-59-68-62-51-11-02 23-27-47-45-25 35-43",  // 52 registered
    "02-08-19-59-68-62-51-11-02 47-27-23-43",    // 53 copyright
    "09-29 19-16 36-39-47-59-56",                // 54 trade mark
    "12-32 13-33 32-38-57-55",                   // 55 note
    "05-75",                                     // 56 full horizontal line
    "30-39",                                     // 57 full vertical line
    "00-79",                                     // 58 diagonal LL-UR
    "70-09",                                     // 59 diagonal LR-UL
    // 5A lower-right half: edges, then columns and rows of fill
    "00-79-70-00 10-11 20-23 30-34 40-45 50-56 60-68 "
    "11-71 22-72 23-73 34-74 45-75 56-76 57-77 68-78",
    // 5B lower-left half
    "09-70-00-09 10-18 20-26 30-35 40-44 50-53 60-61 "
    "01-61 02-52 03-53 04-44 05-35 06-26 07-27 08-18",
    "08-19-15 01-68 40-60-64-44-40 42-62",       // 5C one eighth
    "09-29-25-05 17-27 01-68 40-60-64-44-40 42-62",  // 5D three eighths
    "29-09-07-27-25-05 01-68 40-60-64-44-40 42-62",  // 5E five eighths
    "09-29-15 01-68 40-60-64-44-40 42-62",       // 5F seven eighths
    "12-22-23-14-17-28-48-57-54-43-42-52",       // 60 ohm
    "02-38-68 38-32-62 15-55",                   // 61 AE
    "12-18-38-56-54-32-12 05-25",                // 62 D stroke
    "19-39-48-45 47-27-16-25-45 13-43",          // 63 feminine ordinal
    "12-18 52-58 15-55 07-67",                   // 64 H stroke
    "05-75 30-39",                               // 65 cross
    "02-08 68-63-52-32-23",                      // 66 IJ
    "18-12-52 35",                               // 67 L middle dot
    "28-22-62 04-46",                            // 68 L stroke
    "03-07-18-58-67-63-52-12-03 01-69",          // 69 O slash
    "68-18-07-03-12-62 38-32 35-55",             // 6A OE
    "16-18-29-39-48-46-35-25-16 13-43",          // 6B masculine ordinal
    "12-18 17-47-56-55-44-14",                   // 6C Thorn
    "08-68 38-32 15-55",                         // 6D T stroke
    "12-18 17-28-48-57-51-40-30",                // 6E Eng
    "19-18-07 22-26-56-65-62",                   // 6F n apostrophe
    "12-16 56-14 35-52",                         // 70 kra
    "16-26-35-33 34-14-03-12-22-33-42-62 34-64-65-56-46-35",  // 71 ae
    "58-52-22-13-15-26-56 37-67",                // 72 d stroke
    "13-15-26-46-55-53-42-22-13 55-57-38 37-58", // 73 eth
    "18-12 16-46-55-52 07-37",                   // 74 h stroke
    "32-36",                                     // 75 dotless i
    "12-16 18 46-41-30-20 48",                   // 76 ij
    "28-22 45",                                  // 77 l middle dot
    "38-32 24-46",                               // 78 l stroke
    "13-15-26-46-55-53-42-22-13 01-67",          // 79 o slash
    "62-12-03-05-16-56-65-64-34 36-32",          // 7A oe
    "12-17-28-48-57-56-45-35 45-54-53-42-32",    // 7B sharp s
    "10-18 16-36-45-43-32-12",                   // 7C thorn
    "28-23-32 16-36 14-34",                      // 7D t stroke
    "12-16-46-55-51-40-30",                      // 7E eng
    "",                                          // 7F DEL
};
// clang-format on

struct Entry {
    std::uint16_t begin = 0;
    std::uint8_t count = 0;
    std::uint8_t inkLeft = 0;
    std::uint8_t inkRight = 0;
};

template <std::size_t N>
struct Face {
    std::array<Segment, N> segments{};
    std::array<Entry, kCodes> entries{};
};

// Calls the visitor with every segment of a design, in order. A malformed
// design (not two digits per point) stops the compilation.
template <typename Visit>
constexpr void forEachSegment(std::string_view design, Visit&& visit) {
    auto digit = [](char c) -> std::uint8_t {
        if (c < '0' || c > '9') throw "a glyph point must be two digits";
        return static_cast<std::uint8_t>(c - '0');
    };
    std::size_t i = 0;
    while (i < design.size()) {
        if (design[i] == ' ') {
            ++i;
            continue;
        }
        // One polyline: xy[-xy]...
        if (i + 2 > design.size()) throw "a glyph point must be two digits";
        std::uint8_t x = digit(design[i]);
        std::uint8_t y = digit(design[i + 1]);
        i += 2;
        bool lone = true;
        while (i < design.size() && design[i] == '-') {
            if (i + 3 > design.size()) throw "a glyph point must be two digits";
            const std::uint8_t nx = digit(design[i + 1]);
            const std::uint8_t ny = digit(design[i + 2]);
            visit(Segment{x, y, nx, ny});
            x = nx;
            y = ny;
            lone = false;
            i += 3;
        }
        if (i < design.size() && design[i] != ' ') throw "polylines are separated by spaces";
        if (lone) visit(Segment{x, y, x, y});
    }
}

constexpr std::size_t segmentCount(const Design& design) {
    std::size_t n = 0;
    for (std::string_view glyph : design) forEachSegment(glyph, [&n](Segment) { ++n; });
    return n;
}

template <std::size_t N>
constexpr Face<N> buildFace(const Design& design) {
    Face<N> face;
    std::size_t next = 0;
    for (std::size_t code = 0; code < kCodes; ++code) {
        Entry& entry = face.entries[code];
        entry.begin = static_cast<std::uint16_t>(next);
        std::uint8_t left = 0xFF;
        std::uint8_t right = 0;
        forEachSegment(design[code], [&](Segment s) {
            face.segments[next++] = s;
            for (std::uint8_t x : {s.x0, s.x1}) {
                if (x < left) left = x;
                if (x > right) right = x;
            }
        });
        if (next - entry.begin > 0xFF || next > 0xFFFF) throw "a glyph table entry overflows";
        entry.count = static_cast<std::uint8_t>(next - entry.begin);
        if (entry.count != 0) {
            entry.inkLeft = left;
            entry.inkRight = right;
        }
    }
    return face;
}

constexpr auto kPrimary = buildFace<segmentCount(kPrimaryDesign)>(kPrimaryDesign);
constexpr auto kSupplementary = buildFace<segmentCount(kSupplementaryDesign)>(kSupplementaryDesign);

template <std::size_t N>
Glyph lookup(const Face<N>& face, std::uint8_t code) {
    const Entry& entry = face.entries[code - 0x20u];
    return Glyph{std::span<const Segment>(face.segments.data() + entry.begin, entry.count), entry.inkLeft,
                 entry.inkRight};
}

}  // namespace

Glyph glyph(Repertoire set, std::uint8_t code) {
    if (code < 0x20 || code > 0x7F) return Glyph{};
    return set == Repertoire::Primary ? lookup(kPrimary, code) : lookup(kSupplementary, code);
}

}  // namespace napterm::font
