// Helpers shared by the terminal renderer's tests: streams written as hex,
// the display list filtered by kind, and pixels probed in the 640 x 480 frame.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "napterm/napterm.h"
#include "shared_folder.h"  // also: skipped tests say why after a ctest run

namespace termtest {

// "0E 24 51" -> bytes; anything that is not a hex digit separates bytes.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int nibbles = 0, value = 0;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (char c : text) {
        const int d = digit(c);
        if (d < 0) {
            if (nibbles) out.push_back(static_cast<std::uint8_t>(value));
            nibbles = value = 0;
            continue;
        }
        value = value * 16 + d;
        if (++nibbles == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            nibbles = value = 0;
        }
    }
    if (nibbles) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, std::string_view text) {
    for (char c : text) a.push_back(static_cast<std::uint8_t>(c));
    return a;
}

inline napterm::Picture decodeHex(std::string_view text) {
    const auto bytes = hex(text);
    return napterm::decode(bytes);
}

inline std::vector<napterm::Op> opsOf(const napterm::Picture& pic, napterm::OpKind kind) {
    std::vector<napterm::Op> out;
    for (const auto& op : pic.ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

inline napterm::Vec point(const napterm::Picture& pic, const napterm::Op& op, std::uint32_t k = 0) {
    return pic.points.at(op.first + k);
}

// The colour of the frame's pixel (x from the left, y from the top).
inline napterm::Rgb8 pixel(const napterm::Frame& f, int x, int y) {
    return f.map.at(f.index.at(static_cast<std::size_t>(y) * napterm::Frame::kWidth + static_cast<std::size_t>(x)));
}

inline int address(const napterm::Frame& f, int x, int y) {
    return f.index.at(static_cast<std::size_t>(y) * napterm::Frame::kWidth + static_cast<std::size_t>(x));
}

// Pixels of the frame that hold `index`.
inline long count(const napterm::Frame& f, int index) {
    long n = 0;
    for (auto v : f.index) n += v == index;
    return n;
}

}  // namespace termtest

// A failed check on a style shows the value's name ("map-with-background"),
// not its byte.
namespace napterm {
inline void PrintTo(ColourMode v, std::ostream* os) { *os << name(v); }
inline void PrintTo(LineTexture v, std::ostream* os) { *os << name(v); }
inline void PrintTo(FillPattern v, std::ostream* os) { *os << name(v); }
}  // namespace napterm
