// napterm's listing of a display list: each entry with the fields that say
// what it draws, as data (describe), and that data as text or JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "napterm/napterm.h"

namespace napterm {

// A character code: written 0x41 in text, 65 in JSON.
struct CharCode {
    std::uint8_t value = 0;
};
// A run of Description::points: [first, first + count).
struct PointRun {
    std::uint32_t first = 0, count = 0;
};

// One field of a listed entry. What it holds is how it is written: a whole
// number, a flag, a name, a character code, a pair of unit coordinates (six
// decimals), a 6-bit colour, or a run of points.
using FieldValue = std::variant<std::uint32_t, bool, std::string_view, CharCode, Vec, Rgb6, PointRun>;
struct Field {
    std::string_view key;  // "color", "pel", ...: names that live as long as the program
    FieldValue value;
};

struct DescribedEntry {
    OpKind kind = OpKind::Point;
    std::vector<Field> fields;  // in the order they are written
};

struct DescribedDefinition {
    bool texture = false;
    std::uint8_t name = 0;  // DRCS code or mask 'A'..'D'
    Vec size;
    std::vector<DescribedEntry> entries;
};

struct Description {
    std::vector<DescribedEntry> entries;  // the screen's, in stream order
    std::vector<DescribedDefinition> definitions;
    std::vector<Vec> points;  // what the entries' PointRun fields list
    std::vector<std::string> warnings;
};

// The display list of `picture` with each entry's resolved attributes. The
// result holds copies of what it lists; it does not refer to the picture.
Description describe(const Picture& picture);

// One line an entry ("line filled=false color=7 ... points=0.1,0.2 0.3,0.4"),
// then a line each definition (its size and entry count) and warning.
std::string toText(const Description& description);
// One JSON object on one line, ending in a newline:
// {"ops":[{"kind":"line",...}],"definitions":[...],"warnings":[...]}.
std::string toJson(const Description& description);

}  // namespace napterm
