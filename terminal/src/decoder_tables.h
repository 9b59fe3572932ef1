// Width classes for proportional text (0 narrowest .. 9 the full field), by
// code 0x20..0x7F, and the advances of small fields, as the terminal used them.
#pragma once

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
}  // namespace napterm::tables
