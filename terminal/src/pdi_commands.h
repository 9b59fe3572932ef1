// The PDI command set: one entry for each opcode 0x20..0x3F with its name and
// the operands it takes, in the order they come. The decoder interprets the
// commands by these names and a stream writer lays operands out from the same
// table, so this describes NAPLPS, not how either side works inside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace napterm::pdi {

enum class Opcode : std::uint8_t {
    Reset = 0x20,
    Domain = 0x21,
    Text = 0x22,
    Texture = 0x23,
    PointSetAbs = 0x24,
    PointSetRel = 0x25,
    PointAbs = 0x26,
    PointRel = 0x27,
    LineAbs = 0x28,
    LineRel = 0x29,
    SetLineAbs = 0x2A,
    SetLineRel = 0x2B,
    ArcOutlined = 0x2C,
    ArcFilled = 0x2D,
    SetArcOutlined = 0x2E,
    SetArcFilled = 0x2F,
    RectOutlined = 0x30,
    RectFilled = 0x31,
    SetRectOutlined = 0x32,
    SetRectFilled = 0x33,
    PolyOutlined = 0x34,
    PolyFilled = 0x35,
    SetPolyOutlined = 0x36,
    SetPolyFilled = 0x37,
    Field = 0x38,
    IncrementalPoint = 0x39,
    IncrementalLine = 0x3A,
    IncrementalPolyFilled = 0x3B,
    SetColor = 0x3C,
    Wait = 0x3D,
    SelectColor = 0x3E,
    Blink = 0x3F,
};

inline constexpr std::uint8_t kFirstOpcode = 0x20;
inline constexpr std::uint8_t kLastOpcode = 0x3F;

// One operand. Fixed bytes carry bit fields laid out per command; a single
// value is an unsigned integer of DOMAIN's single-value length; a point is a
// multi-value coordinate (absolute), an offset one read as a displacement or
// a size; a colour is a multi-value G R B value; bits are a string operand
// taking every data byte that is left.
enum class Operand : std::uint8_t { Fixed, Single, Point, Offset, Colour, Bits };

// What data beyond one set of operands does.
enum class More : std::uint8_t {
    Ignored,      // reserved: read and dropped
    Repeat,       // the command runs again on the operands from `repeatFrom`
    Continue,     // further offsets extend the shape (spline, polygon vertices)
    NextAddress,  // runs again on the next colour-map address
};

// Whether the command draws, and how it paints what it draws.
enum class Paint : std::uint8_t { None, Outlined, Filled };

struct Command {
    Opcode code;
    std::string_view name;            // as the standard names it
    std::array<Operand, 4> operands;  // one run's operands, in order
    std::uint8_t count;               // how many of `operands` are used
    std::uint8_t required;            // how many a complete run needs (the rest may be left out)
    More more;
    std::uint8_t repeatFrom;  // with More::Repeat or NextAddress: the operand a repetition starts at
    Paint paint;
    bool setFirst;  // a SET & form: it starts at an absolute point, not the drawing point
};

namespace detail {
using O = Operand;
constexpr O F = O::Fixed, S = O::Single, P = O::Point, D = O::Offset, C = O::Colour, B = O::Bits;
constexpr Command cmd(Opcode c, std::string_view n, std::array<Operand, 4> ops, std::uint8_t count,
                      std::uint8_t required, More more, Paint paint = Paint::None, bool setFirst = false,
                      std::uint8_t repeatFrom = 0) {
    return Command{c, n, ops, count, required, more, repeatFrom, paint, setFirst};
}
}  // namespace detail

// Indexed by opcode - 0x20.
// clang-format off
inline constexpr std::array<Command, 32> kCommands = [] {
    using namespace detail;
    using enum Opcode;
    constexpr Paint N = Paint::None, Ol = Paint::Outlined, Fl = Paint::Filled;
    return std::array<Command, 32>{
        cmd(Reset,              "RESET",                     {F, F},       2, 2, More::Ignored),
        cmd(Domain,             "DOMAIN",                    {F, D},       2, 1, More::Ignored),  // offset: the logical pel
        cmd(Text,               "TEXT",                      {F, F, D},    3, 2, More::Ignored),  // offset: the character field
        cmd(Texture,            "TEXTURE",                   {F, D},       2, 1, More::Ignored),  // offset: the mask size
        cmd(PointSetAbs,        "POINT SET (abs)",           {P},          1, 1, More::Repeat),
        cmd(PointSetRel,        "POINT SET (rel)",           {D},          1, 1, More::Repeat),
        cmd(PointAbs,           "POINT (abs)",               {P},          1, 1, More::Repeat, Ol),
        cmd(PointRel,           "POINT (rel)",               {D},          1, 1, More::Repeat, Ol),
        cmd(LineAbs,            "LINE (abs)",                {P},          1, 1, More::Repeat, Ol),
        cmd(LineRel,            "LINE (rel)",                {D},          1, 1, More::Repeat, Ol),
        cmd(SetLineAbs,         "SET & LINE (abs)",          {P, P},       2, 2, More::Repeat, Ol, true),
        cmd(SetLineRel,         "SET & LINE (rel)",          {P, D},       2, 2, More::Repeat, Ol, true),
        // Intermediate point, then the end from it; without the end, a circle.
        cmd(ArcOutlined,        "ARC (outlined)",            {D, D},       2, 1, More::Continue, Ol),
        cmd(ArcFilled,          "ARC (filled)",              {D, D},       2, 1, More::Continue, Fl),
        cmd(SetArcOutlined,     "SET & ARC (outlined)",      {P, D, D},    3, 2, More::Continue, Ol, true),
        cmd(SetArcFilled,       "SET & ARC (filled)",        {P, D, D},    3, 2, More::Continue, Fl, true),
        cmd(RectOutlined,       "RECT (outlined)",           {D},          1, 1, More::Repeat, Ol),
        cmd(RectFilled,         "RECT (filled)",             {D},          1, 1, More::Repeat, Fl),
        cmd(SetRectOutlined,    "SET & RECT (outlined)",     {P, D},       2, 2, More::Repeat, Ol, true),
        cmd(SetRectFilled,      "SET & RECT (filled)",       {P, D},       2, 2, More::Repeat, Fl, true),
        cmd(PolyOutlined,       "POLY (outlined)",           {D},          1, 1, More::Continue, Ol),
        cmd(PolyFilled,         "POLY (filled)",             {D},          1, 1, More::Continue, Fl),
        cmd(SetPolyOutlined,    "SET & POLY (outlined)",     {P, D},       2, 1, More::Continue, Ol, true),
        cmd(SetPolyFilled,      "SET & POLY (filled)",       {P, D},       2, 1, More::Continue, Fl, true),
        // No operand: the unit screen; one: its size from the drawing point.
        cmd(Field,              "FIELD",                     {P, D},       2, 0, More::Ignored),
        cmd(IncrementalPoint,   "INCREMENTAL POINT",         {F, B},       2, 1, More::Ignored, Fl),  // fixed: bits per pel
        cmd(IncrementalLine,    "INCREMENTAL LINE",          {D, B},       2, 1, More::Ignored, Ol),  // offset: the step
        cmd(IncrementalPolyFilled, "INCREMENTAL POLY (filled)", {D, B},    2, 1, More::Ignored, Fl),
        // No operand: transparent (colour mode 0).
        cmd(SetColor,           "SET COLOR",                 {C},          1, 0, More::NextAddress),
        // Fixed 0x5C, then one fixed byte of tenths for each interval.
        cmd(Wait,               "WAIT",                      {F, F},       2, 1, More::Repeat, N, false, 1),
        // None: colour mode 0; one: mode 1; two: mode 2 (drawing, background).
        cmd(SelectColor,        "SELECT COLOR",              {S, S},       2, 0, More::Ignored),
        // Blink-to address, on, off, start delay; none: BLINK STOP of the drawing colour.
        cmd(Blink,              "BLINK",                     {S, F, F, F}, 4, 0, More::NextAddress),
    };
}();
// clang-format on

constexpr bool isOpcode(std::uint8_t code) { return code >= kFirstOpcode && code <= kLastOpcode; }

// The opcode a byte of the PDI set names (its low seven bits), if any.
constexpr std::optional<Opcode> opcodeOf(std::uint8_t byte) {
    const auto c = static_cast<std::uint8_t>(byte & 0x7F);
    if (!isOpcode(c)) return std::nullopt;
    return static_cast<Opcode>(c);
}

constexpr const Command& command(Opcode op) { return kCommands[static_cast<std::uint8_t>(op) - kFirstOpcode]; }
constexpr std::string_view name(Opcode op) { return command(op).name; }
constexpr bool filled(Opcode op) { return command(op).paint == Paint::Filled; }
constexpr bool setsFirst(Opcode op) { return command(op).setFirst; }
// Whether the operand at `k` of a run is a displacement or size, not an absolute point.
constexpr bool relative(Opcode op, std::size_t k) {
    const Command& c = command(op);
    return k < c.count && c.operands[k] == Operand::Offset;
}

namespace detail {
constexpr bool tableInOrder() {
    for (std::size_t k = 0; k < kCommands.size(); ++k) {
        if (static_cast<std::size_t>(kCommands[k].code) != kFirstOpcode + k) return false;
        if (kCommands[k].required > kCommands[k].count || kCommands[k].count > 4) return false;
    }
    return true;
}
static_assert(tableInOrder(), "one entry per opcode, in order");
}  // namespace detail

}  // namespace napterm::pdi
