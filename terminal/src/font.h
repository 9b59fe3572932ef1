// The terminal renderer's stroke face: every glyph of the primary and the
// supplementary set as straight segments on a small grid that spans the
// character field, so one face serves every field size, rotation and mirror.
#pragma once

#include <cstdint>
#include <span>

namespace napterm::font {

// Grid positions: x in eighths of the field width (0..8), y in tenths of the
// field height (0..10), measured from the field's lower-left corner, y up.
// The baseline (bottom of capitals) is at y = 2.
inline constexpr int kGridWidth = 8;
inline constexpr int kGridHeight = 10;
inline constexpr int kBaseline = 2;

// One stroke from (x0, y0) to (x1, y1); a segment whose ends coincide is a dot.
struct Segment {
    std::uint8_t x0, y0, x1, y1;
};

struct Glyph {
    std::span<const Segment> segments;  // empty for a blank glyph
    std::uint8_t inkLeft = 0;           // smallest x of any segment (0 when blank)
    std::uint8_t inkRight = 0;          // largest x of any segment (0 when blank)
};

enum class Repertoire : std::uint8_t { Primary, Supplementary };

// The glyph of code 0x20..0x7F (the low seven bits of a G-set code) in a set.
// SPACE and codes the set leaves undefined give a blank glyph; codes outside
// 0x20..0x7F do too. Supplementary 0x40..0x4F are the nonspacing accents,
// drawn in the same field as the letter that follows.
Glyph glyph(Repertoire set, std::uint8_t code);

}  // namespace napterm::font
