// libFuzzer entry point for the encoder: a display list, either decoded
// from the input as NAPLPS or built from its bytes entry by entry (shapes,
// text, colours, pauses, runs, with any coordinates), written as NAPLPS and
// decoded again: nothing the encoder writes may be passed over, whatever
// the display list holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "napterm/encode.h"
#include "napterm/napterm.h"

namespace {

// Turns one fuzz input into a picture and checks that the picture survives encoding and decoding.
// The first input byte picks the source of the picture and the encoder's options, and the rest is
// either decoded as a stream or consumed through this cursor. The cursor gives zeros once its
// bytes run out, so a short input still completes the entry it has begun. Both routes then meet in
// the same encode and decode, where a broken promise traps.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // A coordinate: mostly the unit screen's binary fractions, sometimes any double.
    double coordinate() {
        const std::uint8_t kind = byte();
        // Steps of 1/32768 from -1 to just under 1: a signed byte of 64 with a fraction byte of
        // 128 gives 0.5 + 0.00390625.
        if (kind < 200) return static_cast<std::int8_t>(byte()) / 128.0 + byte() / 32768.0;
        // Sixteen bits spread over -1.5 to just under 1.5, so that some points fall outside the
        // unit square.
        if (kind < 250) return (byte() * 256 + byte()) / 65536.0 * 3 - 1.5;
        // Kinds 250 to 255 take eight raw bytes as the double, which can make a NaN, an infinity
        // or a huge value.
        double d = 0;
        std::uint8_t raw[sizeof d];
        for (std::uint8_t& b : raw) b = byte();
        std::memcpy(&d, raw, sizeof d);
        return d;
    }
    // Braces evaluate left to right, so x takes its bytes before y.
    napterm::Vec vec() { return {coordinate(), coordinate()}; }
};

// The cursor comes by value, so the caller's stays where it was. An entry takes at least five
// bytes, and 256 entries end the list whatever is left.
napterm::Picture built(Bytes in) {
    using napterm::OpKind;
    napterm::Picture pic;
    for (int entries = 0; in.n > 0 && entries < 256; ++entries) {
        napterm::Op op;
        op.kind = static_cast<OpKind>(in.byte() % 13);
        op.filled = (in.byte() & 1) != 0;
        const std::uint8_t s = in.byte();
        op.style.color = static_cast<std::uint8_t>(s % 17);
        op.style.background = static_cast<std::uint8_t>(in.byte() & 15);
        op.style.mode = static_cast<napterm::ColourMode>(s / 17 % 3);
        op.style.line = static_cast<napterm::LineTexture>(s & 3);
        op.style.fill = static_cast<napterm::FillPattern>(in.byte() % 8);
        if (s & 0x80) op.style.pel = in.vec();
        op.first = static_cast<std::uint32_t>(pic.points.size());
        std::uint32_t points = 0;
        switch (op.kind) {
            case OpKind::Point:
            case OpKind::Scroll: points = 1; break;
            case OpKind::Rect: points = 2; break;
            case OpKind::Line:
            case OpKind::Polygon:
            case OpKind::Arc: points = 1u + in.byte() % 12; break;
            case OpKind::Raster: {
                // Raster entries index cells, not points, so first is replaced here and the shared
                // point step further down must skip them, or it would reset count to 0.
                op.first = static_cast<std::uint32_t>(pic.cells.size());
                op.count = 1u + in.byte() % 40;
                for (std::uint32_t k = 0; k < op.count; ++k) pic.cells.push_back(in.byte() & 15);
                op.origin = in.vec();
                op.pelRun = in.vec();
                break;
            }
            case OpKind::Char:
                op.set = static_cast<napterm::CharSet>(in.byte() % 5);
                op.code = static_cast<std::uint8_t>(0x20 + in.byte() % 96);
                op.rotation = static_cast<std::uint8_t>(in.byte() & 3);
                op.proportional = (in.byte() & 1) != 0;
                op.origin = in.vec();
                op.field = in.vec();
                break;
            case OpKind::SetColor:
            case OpKind::Blink:
            case OpKind::BlinkStop:
                op.index = in.byte();
                op.to = in.byte();
                op.rgb = {static_cast<std::uint8_t>(in.byte() & 63), static_cast<std::uint8_t>(in.byte() & 63),
                          static_cast<std::uint8_t>(in.byte() & 63)};
                op.on = in.byte();
                op.off = in.byte();
                op.delay = in.byte();
                break;
            // At most 255 * 255 * 255 = 16581375, which fits 32 bits; a single zero byte makes the
            // wait zero.
            case OpKind::Wait: op.tenths = static_cast<std::uint32_t>(in.byte()) * in.byte() * in.byte(); break;
            case OpKind::Clear: break;
        }
        if (op.kind != OpKind::Raster) {
            op.count = points;
            for (std::uint32_t k = 0; k < points; ++k) pic.points.push_back(in.vec());
            // Now and then an entry that points past the arrays.
            if ((s & 0x7F) == 0x7F) op.first += 1000;
        }
        pic.ops.push_back(op);
    }
    return pic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t how = data[0];
    Bytes rest{data + 1, size - 1};
    napterm::Limits limits;
    // These limits bound only the first decode; the one that checks the encoder's output runs with
    // the defaults.
    limits.maxOps = 1u << 13;
    limits.maxPoints = 1u << 15;
    napterm::EncodeOptions options;
    options.eightBit = (how & 2) != 0;
    const bool decoded = (how & 1) != 0;
    const napterm::Picture picture =
        decoded ? napterm::decode(std::span<const std::uint8_t>(rest.p, rest.n), limits) : built(rest);
    const napterm::Encoded e = napterm::encode(picture, options);
    if (e.stats.bytes != e.bytes.size()) __builtin_trap();
    const napterm::Picture back = napterm::decode(e.bytes);
    if (back.bytesPassedOver != 0) __builtin_trap();
    return 0;
}
