// Width classes for proportional text (0 narrowest .. 9 the full field), by
// code 0x20..0x7F, and the advances of small fields, as the terminal used them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace napterm::tables {
// clang-format off

inline constexpr std::uint8_t kPrimaryWidth[96] = {
    9, 0, 4, 6, 9, 9, 9, 0, 1, 1, 9, 9, 3, 5, 0, 9,
    5, 1, 5, 5, 5, 5, 5, 5, 5, 5, 0, 3, 5, 8, 5, 8,
    9, 5, 5, 5, 5, 5, 5, 8, 5, 2, 5, 5, 5, 9, 5, 9,
    5, 6, 5, 5, 9, 5, 9, 9, 9, 9, 9, 4, 9, 4, 2, 9,
    1, 5, 5, 5, 5, 5, 5, 5, 5, 0, 4, 5, 0, 9, 5, 5,
    5, 5, 5, 5, 2, 5, 9, 9, 9, 5, 5, 5, 0, 5, 9, 9};

inline constexpr std::uint8_t kSuppWidth[96] = {
    9, 0, 9, 5, 9, 9, 9, 6, 9, 1, 6, 8, 9, 7, 9, 7,
    4, 9, 4, 4, 7, 6, 9, 0, 9, 1, 6, 8, 9, 9, 9, 8,
    9, 2, 2, 2, 9, 5, 5, 0, 4, 9, 1, 7, 9, 4, 8, 2,
    5, 1, 9, 9, 9, 6, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    6, 9, 6, 5, 9, 9, 9, 5, 9, 9, 9, 5, 5, 9, 6, 9,
    9, 9, 6, 5, 6, 0, 4, 4, 7, 9, 9, 6, 4, 2, 5, 9};

// Fields narrower than 12/256: the advance in 1/256 units for n = 6..11 (the
// field's width in 1/256), by class; scaled to the actual width.
inline constexpr std::uint8_t kSmallWidth[6][10] = {
    {2, 3, 4, 3, 4, 5, 6, 4, 5, 6},
    {3, 4, 5, 4, 5, 6, 7, 5, 6, 7},
    {2, 3, 4, 4, 5, 6, 7, 6, 7, 8},
    {3, 4, 5, 5, 6, 7, 8, 7, 8, 9},
    {4, 5, 6, 6, 7, 8, 9, 8, 9, 10},
    {3, 4, 6, 6, 7, 8, 10, 8, 10, 11}};

// clang-format on

// The advance of a proportional glyph of width class `cls` (0..9) in a field
// `w` long along the path, as the terminal stepped it. Advances are whole
// table entries in 1/256 of the unit screen for the field's width truncated
// to 1/256 (n), as the terminal's frames show: a 19 px field (n = 7) steps by
// row 7, not row 7 scaled up to 7.6/256. Narrower fields halve the unit until
// their truncated width is a row again: 3..5/256 use the row of their width
// in 1/512 (a 4.75/256 field steps as row 9: 1.5, 3.5 and 4.5/256), 1.5..2.9/256
// the row in 1/1024 (a 2.5/256 field steps l and m 4 and 10/1024), and so on
// down. The decoder lays text out with it and the encoder predicts the cursor.
inline double proportionalAdvance(double w, int cls) {
    const int n = static_cast<int>(std::floor(256 * w + 1e-9));
    if (n < 6) {
        for (int unit = 512; unit <= 65536; unit *= 2) {
            const int m = static_cast<int>(std::floor(unit * w + 1e-9));
            if (m >= 6) return kSmallWidth[std::min(m, 11) - 6][cls] / static_cast<double>(unit);
        }
        return w * kSmallWidth[0][cls] / 6.0;
    }
    if (n < 12) return kSmallWidth[n - 6][cls] / 256.0;
    static constexpr int u[] = {6, 5, 4, 4, 3, 2, 1, 2, 1, 0};
    const std::int64_t r = (static_cast<std::int64_t>(n) * 256 * 11) / 13;
    const std::int64_t f = ((((r - 256) | 256) - 256)) / 256;
    const double red = std::floor(u[cls] * static_cast<double>(f) / 6.0 + 0.5);
    return (n - red) / 256.0;
}

}  // namespace napterm::tables
