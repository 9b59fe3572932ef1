// The encoder: its operand writer read back by the operand reader and the
// decoder, the project's
// crafted streams re-encoded to draw the same frames and timelines in both
// forms, what it writes only when the state changes, and every stream it
// writes free of the constructs the period terminal read otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "encode_safety.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"
#include "rich_streams.h"
#include "terminal/src/operands.h"

namespace {

namespace fs = std::filesystem;
using napterm::OpKind;
using napterm::Vec;
using Stream = std::vector<std::uint8_t>;

// 7-bit PDI data bytes of 6-bit values.
Stream pdiData(const Stream& values) {
    Stream out;
    for (std::uint8_t v : values) out.push_back(static_cast<std::uint8_t>(0x40 | v));
    return out;
}

Stream operator+(Stream a, const Stream& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Stream domain(int multi, int single) {
    return Stream{0x21} + pdiData({static_cast<std::uint8_t>(((multi - 1) << 2) | (single - 1))});
}

namespace ops = napterm::operands;

// Each writer against its reader, at every length: what is written reads
// back as it was (colours: to the six bits a primary keeps).
TEST(OperandWriter, ReaderGivesBackWhatTheWriterWrote) {
    const Vec points[] = {{0, 0},
                          {0.5, -0.25},
                          {-1, 0.875},
                          {0.125, -0.375},
                          {0.509765625, 0.345703125},
                          {-0.015625, 0.984375},
                          {0.1538085938, 0.5913085938},
                          {-0.999, 0.3}};
    const napterm::Rgb6 colours[] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 32}, {1, 2, 3}, {42, 21, 7}, {0, 47, 63}};
    for (int multi = 1; multi <= ops::kMaxMulti; ++multi) {
        const ops::Domain d{multi, 1, false};
        const double scale = std::ldexp(1.0, 3 * multi - 1);
        // The nearest value of that length (the top one is 1 - 1/scale).
        auto nearest = [scale](double c) { return std::clamp(std::nearbyint(c * scale), -scale, scale - 1) / scale; };
        for (const Vec& v : points) {
            const Vec want{nearest(v.x), nearest(v.y)};
            Stream b;
            ops::writePoint(b, want, d);
            ASSERT_EQ(b.size(), static_cast<std::size_t>(multi));
            const Vec got = ops::readPoint(b, d);
            EXPECT_EQ(got.x, want.x) << multi;
            EXPECT_EQ(got.y, want.y) << multi;
            EXPECT_LE(ops::bytesFor(want), multi);
        }
        for (const auto& rgb : colours) {
            Stream b;
            ops::writeColour(b, rgb, d);
            ASSERT_EQ(b.size(), static_cast<std::size_t>(multi));
            const napterm::Rgb6 got = ops::readColour(b, d);
            // Under three bytes a primary keeps its top 2 x multi bits.
            const int keep = std::min(6, 2 * multi);
            for (int c = 0; c < 3; ++c) {
                const auto k = static_cast<std::size_t>(c);
                EXPECT_EQ(got[k], static_cast<std::uint8_t>((rgb[k] >> (6 - keep)) << (6 - keep))) << multi;
            }
        }
    }
    for (int single = 1; single <= 4; ++single) {
        const ops::Domain d{3, single, false};
        for (std::uint8_t a = 0; a < 16; ++a) {
            Stream b;
            ops::writeAddress(b, a, d);
            ASSERT_EQ(b.size(), static_cast<std::size_t>(single));
            EXPECT_EQ(ops::readAddress(b, d), a);
        }
        Stream b;
        const std::uint32_t v = (1u << (6 * single)) - 7;
        ops::writeSingle(b, v, d);
        EXPECT_EQ(ops::readSingle(b, d), v);
    }
    // Bit strings: fields of every width at every offset, written over ones.
    for (int n : {1, 3, 4, 6, 7, 13}) {
        for (std::size_t first : {0u, 1u, 5u, 6u, 11u}) {
            Stream b(6, 63);
            const std::uint64_t v = (std::uint64_t{0x2B5} & ((std::uint64_t{1} << n) - 1));
            ops::writeBits(b, first, v, n);
            EXPECT_EQ(ops::readBits(b, first, n), v) << n << " at " << first;
            if (first > 0) {
                EXPECT_EQ(ops::readBits(b, 0, 1), 1u) << "a bit before the field is kept";
            }
        }
    }
    EXPECT_EQ(ops::bytesFor({1.0, 0}), 0);  // 1 is no operand value
    EXPECT_EQ(ops::bytesFor({0.5, 0.25}), 1);
    EXPECT_EQ(ops::bytesFor({0.5, 1.0 / 64}), 3);
}

TEST(OperandWriter, PointsReadBackThroughTheDecoder) {
    struct Case {
        Vec v;
        int bytes;
    };
    const Case cases[] = {
        {{0, 0}, 1},
        {{0.5, -0.25}, 1},
        {{-1, 0.75}, 1},
        {{0.125, 0.375}, 2},
        {{-0.015625, 1.0 - 1.0 / 32}, 2},
        {{0.509765625, 0.345703125}, 3},
        {{-1, -1}, 3},
        {{1.0 - 1.0 / 256, -1.0 / 256}, 3},
        {{0.1538085938, 0.5913085938}, 4},
        {{-0.7, 0.3}, 8},  // not a binary fraction: the nearest one at 23 bits is kept below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v.x) + "," + std::to_string(c.v.y) + " in " + std::to_string(c.bytes));
        const double scale = std::ldexp(1.0, 3 * c.bytes - 1);
        const Vec want{std::nearbyint(c.v.x * scale) / scale, std::nearbyint(c.v.y * scale) / scale};
        Stream values;
        napterm::operands::writePoint(values, want, ops::Domain{c.bytes, 1, false});
        ASSERT_EQ(values.size(), static_cast<std::size_t>(c.bytes));
        const napterm::Picture p = napterm::decode(domain(c.bytes, 1) + Stream{0x26} + pdiData(values) + Stream{0x0F});
        ASSERT_EQ(p.bytesPassedOver, 0u);
        const auto& pt = p.ops.back();
        ASSERT_EQ(pt.kind, OpKind::Point);
        EXPECT_EQ(p.points[pt.first].x, want.x);
        EXPECT_EQ(p.points[pt.first].y, want.y);
    }
}

TEST(OperandWriter, ColoursAndAddressesReadBackThroughTheDecoder) {
    const napterm::Rgb6 colours[] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 32}, {1, 2, 3}, {42, 21, 7}, {0, 47, 63}};
    for (const auto& rgb : colours) {
        Stream values;
        napterm::operands::writeColour(values, rgb, ops::Domain{});
        ASSERT_EQ(values.size(), 3u);
        const napterm::Picture p = napterm::decode(Stream{0x3C} + pdiData(values) + Stream{0x0F});
        ASSERT_FALSE(p.ops.empty());
        EXPECT_EQ(p.ops.back().kind, OpKind::SetColor);
        EXPECT_EQ(p.ops.back().index, 7);
        EXPECT_EQ(p.ops.back().rgb, rgb);
    }
    for (int single = 1; single <= 4; ++single) {
        for (std::uint8_t a : {0, 5, 10, 15}) {
            Stream values;
            napterm::operands::writeAddress(values, a, ops::Domain{3, single, false});
            ASSERT_EQ(values.size(), static_cast<std::size_t>(single));
            const napterm::Picture p = napterm::decode(domain(3, single) + Stream{0x3E} + pdiData(values) +
                                                       Stream{0x26} + pdiData({0, 0, 0}) + Stream{0x0F});
            ASSERT_EQ(p.ops.back().kind, OpKind::Point);
            EXPECT_EQ(p.ops.back().style.color, a) << "single-value length " << single;
        }
    }
}

// The project's crafted streams: each command family, text, colours,
// hostile and truncated streams, the example pictures.
std::vector<std::pair<std::string, Stream>> craftedStreams() {
    std::vector<std::pair<std::string, Stream>> out;
    for (const auto& e : fs::directory_iterator(fs::path(NAP_SOURCE_DIR) / "tests" / "golden" / "streams"))
        if (e.path().extension() == ".nap")
            out.emplace_back(e.path().filename().string(), naptest::readFileBytes(e.path()));
    for (auto& [name, bytes] : naptest::exampleStreams()) out.emplace_back(name, bytes);
    out.emplace_back("every-command", naptest::everyCommandStream());
    std::sort(out.begin(), out.end());
    return out;
}

// Hostile streams with what no stream can say again: a field of the whole
// unit screen placed below it, points reached only by running off the
// coordinate range. The encoder writes them as close as it can; the command
// refuses them.
bool unmatchable(const std::string& name) { return name == "hostile-extremes.nap" || name == "hostile-noise.nap"; }

TEST(Encode, CraftedStreamsDrawTheSameInBothForms) {
    const auto streams = craftedStreams();
    ASSERT_GT(streams.size(), 20u);
    std::size_t before = 0, after = 0;
    for (const auto& [name, bytes] : streams) {
        for (const bool eight : {false, true}) {
            SCOPED_TRACE(name + (eight ? " 8-bit" : " 7-bit"));
            const napterm::Picture source = napterm::decode(bytes);
            napterm::EncodeOptions options;
            options.eightBit = eight;
            const napterm::Encoded e = napterm::encode(source, options);
            const napterm::Picture back = napterm::decode(e.bytes);
            EXPECT_EQ(back.bytesPassedOver, 0u);
            EXPECT_TRUE(back.warnings.empty());
            EXPECT_EQ(encodetest::unsafeConstruct(e.bytes, eight), "");
            EXPECT_EQ(e.stats.bytes, e.bytes.size());
            if (!unmatchable(name)) {
                EXPECT_EQ(napterm::drawnDifference(source, back), "") << (e.notes.empty() ? "" : e.notes.front());
            }
            if (eight) {
                // The 8-bit form shifts nothing in: PDIs in the right half.
                EXPECT_EQ(std::count(e.bytes.begin(), e.bytes.end(), 0x0E), 0);
            } else {
                EXPECT_TRUE(std::all_of(e.bytes.begin(), e.bytes.end(), [](std::uint8_t b) { return b < 0x80; }));
                before += bytes.size();
                after += e.bytes.size();
            }
        }
    }
    EXPECT_LT(after, before);
}

// A display list made by hand: the map entry set, then shapes in it.
napterm::Picture twoSquares(std::uint8_t colour) {
    napterm::Picture p;
    p.initialMap = napterm::decode({}).initialMap;  // the terminal's own
    napterm::Op set;
    set.kind = OpKind::SetColor;
    set.index = colour;
    set.rgb = {10, 20, 30};
    p.ops.push_back(set);
    for (double x : {0.25, 0.5}) {
        napterm::Op r;
        r.kind = OpKind::Rect;
        r.filled = true;
        r.style.color = colour;
        r.first = static_cast<std::uint32_t>(p.points.size());
        r.count = 2;
        p.points.push_back({x, 0.25});
        p.points.push_back({0.125, 0.125});
        p.ops.push_back(r);
    }
    return p;
}

TEST(Encode, WritesStateOnceAndSharesCommands) {
    const napterm::Picture p = twoSquares(9);
    const napterm::Encoded e = napterm::encode(p);
    const napterm::Picture back = napterm::decode(e.bytes);
    EXPECT_EQ(napterm::drawnDifference(p, back), "");
    // One SELECT COLOR, one SET COLOR, the two squares in one SET & RECT
    // (corner and size of one byte each: binary fractions of 1/8).
    EXPECT_EQ(std::count(e.bytes.begin(), e.bytes.end(), 0x3E), 1);
    EXPECT_EQ(std::count(e.bytes.begin(), e.bytes.end(), 0x3C), 1);
    EXPECT_EQ(std::count(e.bytes.begin(), e.bytes.end(), 0x33), 1);
    const auto set = std::find(e.bytes.begin(), e.bytes.end(), 0x3C);
    const auto rect = std::find(e.bytes.begin(), e.bytes.end(), 0x33);
    EXPECT_LT(set, rect) << "the colour is set before it is drawn with";
    ASSERT_EQ(back.ops.back().kind, OpKind::Rect);
    EXPECT_EQ(back.ops.back().style.color, 9);
}

TEST(Encode, EntriesOutsideThePictureAreLeftOut) {
    napterm::Picture p = twoSquares(3);
    p.ops.back().first = 1000;  // its points are not there
    const napterm::Encoded e = napterm::encode(p);
    ASSERT_FALSE(e.notes.empty());
    const napterm::Picture back = napterm::decode(e.bytes);
    EXPECT_EQ(back.bytesPassedOver, 0u);
    EXPECT_EQ(
        std::count_if(back.ops.begin(), back.ops.end(), [](const napterm::Op& o) { return o.kind == OpKind::Rect; }),
        1);
}

TEST(Encode, SafetyCheckCatchesWhatThePeriodTerminalReadOtherwise) {
    // The checker itself: each construct it must refuse, in a stream the
    // decoder takes without passing anything over.
    struct Case {
        const char* name;
        Stream stream;
    };
    const Case cases[] = {
        {"an open polygon at the end", Stream{0x37} + pdiData({0, 0, 0, 8, 0, 0, 0, 8, 0})},
        {"SS3 right after a PDI", Stream{0x24} + pdiData({0, 0, 0}) + Stream{0x1D, 0x41}},
        {"REPEAT after a control", Stream{0x0F, 0x41, 0x0D, 0x1B, 0x46, 0x43}},
        {"SET COLOR at a DOMAIN of 2 bytes", domain(2, 1) + Stream{0x3C} + pdiData({1, 2}) + Stream{0x0F}},
        {"a colour value in mode 0", Stream{0x3E, 0x3C} + pdiData({1, 2, 3}) + Stream{0x0F}},
        {"a relative move after INCREMENTAL POINT",
         Stream{0x39} + pdiData({4, 63}) + Stream{0x25} + pdiData({0, 0, 1}) + Stream{0x0F}},
    };
    for (const Case& c : cases) EXPECT_NE(encodetest::unsafeConstruct(c.stream, false), "") << c.name;
    EXPECT_EQ(
        encodetest::unsafeConstruct(Stream{0x24} + pdiData({0, 0, 0}) + Stream{0x0F, 0x41, 0x1B, 0x46, 0x43}, false),
        "");
}

}  // namespace
