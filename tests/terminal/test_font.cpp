// The stroke face: coverage of both sets, the grid, the vertical metrics,
// accents, widths against the proportional advances, and that no two glyphs
// of a set look alike at the default 16 x 24 pixel field.
#include "font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "shared_folder.h"  // skipped tests say why after a ctest run

namespace {

namespace font = napterm::font;
using font::Repertoire;

constexpr Repertoire kSets[] = {Repertoire::Primary, Repertoire::Supplementary};
constexpr int kXHeight = 6;
constexpr int kCapHeight = 8;

std::string label(Repertoire set, int code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s %02X", set == Repertoire::Primary ? "G0" : "G2", code);
    return buffer;
}

struct Extent {
    int left = 99, right = -1, bottom = 99, top = -1;
};

Extent extent(const font::Glyph& g) {
    Extent e;
    for (const auto& s : g.segments) {
        e.left = std::min({e.left, int{s.x0}, int{s.x1}});
        e.right = std::max({e.right, int{s.x0}, int{s.x1}});
        e.bottom = std::min({e.bottom, int{s.y0}, int{s.y1}});
        e.top = std::max({e.top, int{s.y0}, int{s.y1}});
    }
    return e;
}

// The segments as an unordered set of undirected strokes.
std::vector<std::array<int, 4>> strokes(const font::Glyph& g) {
    std::vector<std::array<int, 4>> v;
    for (const auto& s : g.segments) {
        std::array<int, 4> a{s.x0, s.y0, s.x1, s.y1};
        if (std::tie(a[2], a[3]) < std::tie(a[0], a[1])) a = {a[2], a[3], a[0], a[1]};
        v.push_back(a);
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// The glyph painted in a w x h field as the period terminal paints strokes:
// grid points rounded to pixels, a square pen of h/12 growing right and up.
std::vector<bool> raster(const font::Glyph& g, int w, int h) {
    std::vector<bool> pixels(static_cast<std::size_t>(w) * h);
    const int pen = std::max(1, static_cast<int>(std::lround(h / 12.0)));
    for (const auto& s : g.segments) {
        const int x0 = static_cast<int>(std::lround(s.x0 * w / 8.0));
        const int y0 = static_cast<int>(std::lround(s.y0 * h / 10.0));
        const int x1 = static_cast<int>(std::lround(s.x1 * w / 8.0));
        const int y1 = static_cast<int>(std::lround(s.y1 * h / 10.0));
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            const int x = steps ? x0 + static_cast<int>(std::lround(double(x1 - x0) * i / steps)) : x0;
            const int y = steps ? y0 + static_cast<int>(std::lround(double(y1 - y0) * i / steps)) : y0;
            for (int py = y; py < y + pen; ++py)
                for (int px = x; px < x + pen; ++px) {
                    EXPECT_TRUE(px < w && py < h) << "ink outside the field at (" << px << ", " << py << ")";
                    if (px < w && py < h) pixels[static_cast<std::size_t>(py) * w + px] = true;
                }
        }
    }
    return pixels;
}

TEST(Font, EveryPrintableCodeHasInk) {
    for (Repertoire set : kSets) {
        for (int code = 0x20; code <= 0x7F; ++code) {
            const bool blank = code == 0x20 || code == 0x7F;  // SPACE and DEL
            const font::Glyph g = font::glyph(set, static_cast<std::uint8_t>(code));
            EXPECT_EQ(g.segments.empty(), blank) << label(set, code);
        }
        for (int code : {0x00, 0x1F, 0x80, 0xA1, 0xC1, 0xFF}) {
            const font::Glyph g = font::glyph(set, static_cast<std::uint8_t>(code));
            EXPECT_TRUE(g.segments.empty()) << label(set, code);
            EXPECT_EQ(g.inkLeft, 0) << label(set, code);
            EXPECT_EQ(g.inkRight, 0) << label(set, code);
        }
    }
}

// The pen grows right and up from each stroke, so a stroke on the grid's far
// column or row would paint outside the field.
TEST(Font, StrokesStayInsideTheFieldAndInkExtentsMatch) {
    for (Repertoire set : kSets) {
        for (int code = 0x21; code <= 0x7E; ++code) {
            const font::Glyph g = font::glyph(set, static_cast<std::uint8_t>(code));
            for (const auto& s : g.segments) {
                EXPECT_LT(std::max(s.x0, s.x1), font::kGridWidth) << label(set, code);
                EXPECT_LT(std::max(s.y0, s.y1), font::kGridHeight) << label(set, code);
            }
            const Extent e = extent(g);
            EXPECT_EQ(g.inkLeft, e.left) << label(set, code);
            EXPECT_EQ(g.inkRight, e.right) << label(set, code);
        }
    }
}

struct VerticalCase {
    Repertoire set;
    std::string_view codes;
    int bottom, top;
};

TEST(Font, LettersSitOnTheBaselineAndReachTheirHeight) {
    constexpr int kBase = font::kBaseline;
    const VerticalCase cases[] = {
        {Repertoire::Primary, "ABCDEFGHIJKLMNOPRSTUVWXYZ", kBase, kCapHeight},
        {Repertoire::Primary, "Q", kBase - 1, kCapHeight},  // the tail dips
        {Repertoire::Primary, "0123456789", kBase, kCapHeight},
        {Repertoire::Primary, "acemnorsuvwxz", kBase, kXHeight},
        {Repertoire::Primary, "bdfhiklt", kBase, kCapHeight},
        {Repertoire::Primary, "gpqy", 0, kXHeight},
        {Repertoire::Primary, "j", 0, kCapHeight},
        // Æ Đ Ħ Ĳ Ŀ Ł Œ Þ Ŧ ß đ ħ, then æ ĸ ı œ, then ŋ, þ
        {Repertoire::Supplementary, "\x61\x62\x64\x66\x67\x68\x6A\x6C\x6D\x7B\x72\x74", kBase, kCapHeight},
        {Repertoire::Supplementary, "\x71\x70\x75\x7A", kBase, kXHeight},
        {Repertoire::Supplementary, "\x7E", 0, kXHeight},
        {Repertoire::Supplementary, "\x7C", 0, kCapHeight},
    };
    for (const auto& c : cases) {
        for (char ch : c.codes) {
            const Extent e = extent(font::glyph(c.set, static_cast<std::uint8_t>(ch)));
            EXPECT_EQ(e.bottom, c.bottom) << label(c.set, ch);
            EXPECT_EQ(e.top, c.top) << label(c.set, ch);
        }
    }
}

TEST(Font, AccentsClearTheSmallLettersAndCentreOnThem) {
    enum class Zone { Above, Below, Through };
    const std::map<int, Zone> zones = {
        {0x49, Zone::Through},  // overlaid slant
        {0x4B, Zone::Below},    // cedilla
        {0x4C, Zone::Below},    // underline
        {0x4E, Zone::Below},    // ogonek
    };
    for (int code = 0x40; code <= 0x4F; ++code) {
        const auto it = zones.find(code);
        const Zone zone = it == zones.end() ? Zone::Above : it->second;
        const Extent e = extent(font::glyph(Repertoire::Supplementary, static_cast<std::uint8_t>(code)));
        switch (zone) {
            case Zone::Above: EXPECT_GT(e.bottom, kXHeight) << label(Repertoire::Supplementary, code); break;
            case Zone::Below: EXPECT_LE(e.top, font::kBaseline) << label(Repertoire::Supplementary, code); break;
            case Zone::Through:
                EXPECT_LT(e.bottom, font::kBaseline) << label(Repertoire::Supplementary, code);
                EXPECT_GT(e.top, kXHeight) << label(Repertoire::Supplementary, code);
                break;
        }
        if (code == 0x4E) continue;  // the ogonek hangs from the letter's right
        for (char letter : std::string_view("aeiounc")) {
            const font::Glyph base = font::glyph(Repertoire::Primary, static_cast<std::uint8_t>(letter));
            EXPECT_LE(std::abs((e.left + e.right) - (base.inkLeft + base.inkRight)), 1)
                << label(Repertoire::Supplementary, code) << " over " << letter;
        }
    }
}

TEST(Font, NoTwoGlyphsOfASetLookAlike) {
    for (Repertoire set : kSets) {
        std::map<std::vector<std::array<int, 4>>, int> byStrokes;
        std::map<std::vector<bool>, int> byPixels;
        for (int code = 0x21; code <= 0x7E; ++code) {
            const font::Glyph g = font::glyph(set, static_cast<std::uint8_t>(code));
            const auto [s, freshStrokes] = byStrokes.emplace(strokes(g), code);
            EXPECT_TRUE(freshStrokes) << label(set, code) << " repeats " << label(set, s->second);
            const auto [p, freshPixels] = byPixels.emplace(raster(g, 16, 24), code);
            EXPECT_TRUE(freshPixels) << label(set, code) << " paints like " << label(set, p->second) << " at 16 x 24";
        }
    }
    // The supplementary set repeats two primary characters; they look the same.
    for (auto [g2, g0] : {std::pair{0x24, 0x24}, std::pair{0x26, 0x23}}) {
        EXPECT_EQ(strokes(font::glyph(Repertoire::Supplementary, static_cast<std::uint8_t>(g2))),
                  strokes(font::glyph(Repertoire::Primary, static_cast<std::uint8_t>(g0))))
            << label(Repertoire::Supplementary, g2);
    }
}

// Width classes 0..9 of the proportional-spacing supplement, by code 0x20..0x7F
// (16 a row); the period terminal advances by them. 0x7F has none.
constexpr std::string_view kPrimaryClasses =
    "9046999011993509"
    "5155555555035858"
    "9555555852555959"
    "5655959999949429"
    "1555555550450955"
    "555525999555059 ";
constexpr std::string_view kSupplementaryClasses =
    "9095999691689797"
    "4944769091689998"
    "9222955049179482"
    "5199969999999999"
    "6965999599955969"
    "996560447996425 ";

// The widest stroke span, in grid columns, that leaves a pen's width (one
// column at the default field) free before the next glyph when the advance is
// the class's advance at 6/256 and at 8/256 of the screen: the smaller of
// floor(8 T6/6) - 2 and floor(T8) - 2, T the supplement's advance tables.
constexpr int kMaxSpan[10] = {0, 1, 2, 2, 3, 4, 5, 3, 4, 6};

TEST(Font, GlyphsFitTheirProportionalAdvance) {
    // Strokes meant to meet their neighbours' span the whole field.
    const std::vector<std::pair<Repertoire, int>> joiners = {
        {Repertoire::Primary, 0x5F},       {Repertoire::Supplementary, 0x56}, {Repertoire::Supplementary, 0x58},
        {Repertoire::Supplementary, 0x59}, {Repertoire::Supplementary, 0x5A}, {Repertoire::Supplementary, 0x5B},
        {Repertoire::Supplementary, 0x65}};
    for (Repertoire set : kSets) {
        const auto classes = set == Repertoire::Primary ? kPrimaryClasses : kSupplementaryClasses;
        for (int code = 0x21; code <= 0x7E; ++code) {
            if (set == Repertoire::Supplementary && code >= 0x40 && code <= 0x4F) continue;  // nonspacing
            const font::Glyph g = font::glyph(set, static_cast<std::uint8_t>(code));
            const bool joins = std::find(joiners.begin(), joiners.end(), std::pair{set, code}) != joiners.end();
            // The terminal's own G and ? are wider than their class (columns
            // 0..5), and so are ours.
            const bool wide = set == Repertoire::Primary && (code == 'G' || code == '?');
            const int limit = joins ? font::kGridWidth - 1 : kMaxSpan[classes[code - 0x20] - '0'] + wide;
            EXPECT_LE(g.inkRight - g.inkLeft, limit) << label(set, code);
        }
    }
}

}  // namespace
