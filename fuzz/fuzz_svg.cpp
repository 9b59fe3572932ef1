// libFuzzer entry point for the SVG source: any bytes as an SVG document,
// the first byte choosing the options. What it makes must be finite and on
// or near the screen, and its stream must decode with nothing passed over;
// bad input must come back as an error, never without one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/authoring/sources.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    naplps::authoring::SvgOptions options;
    options.colours = 1 + (data[0] & 15);
    options.flatness = 1.0 / (64 << ((data[0] >> 4) & 7));
    options.minArea = (data[0] & 0x80) ? 1.0 / 4096 : 0;
    std::string error;
    const auto src = naplps::authoring::fromSvg(std::span<const std::uint8_t>(data + 1, size - 1), options, error);
    if (!src) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Every point where an operand reaches it (a wide stroke's half pel
    // below the screen's edge at most).
    for (const napterm::Vec& v : src->picture.points)
        if (!(v.x > -0.25 && v.x < 1 && v.y > -0.25 && v.y < 1)) __builtin_trap();
    const napterm::Encoded enc = napterm::encode(src->picture);
    if (!enc.notes.empty()) __builtin_trap();
    napterm::Limits limits;
    const napterm::Picture back = napterm::decode(enc.bytes, limits);
    if (back.bytesPassedOver != 0) __builtin_trap();
    napterm::RenderOptions paint;
    paint.maxPixelWrites = std::uint64_t{1} << 22;
    (void)napterm::paint(back, paint);
    return 0;
}
