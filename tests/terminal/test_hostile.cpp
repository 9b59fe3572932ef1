// Streams written to cost as much as possible: each must decode and paint to
// the end within the documented limits (macro bytes replayed, display-list
// entries, definitions, blink processes, pixel writes), and say which limit
// it reached.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "terminal_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the unit to the by-value prefix and returns it, so zero repeats give just the prefix.
// Callers pass setup bytes as the prefix, to be sent once ahead of the flood.
Bytes repeat(const Bytes& unit, std::size_t times, Bytes prefix = {}) {
    for (std::size_t k = 0; k < times; ++k) prefix.insert(prefix.end(), unit.begin(), unit.end());
    return prefix;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Holds the builder of a stream rather than its bytes, so the large floods are generated only when
// their test runs.
struct Case {
    const char* name;
    std::function<Bytes()> make;
    // Matched by equality against the decoder's text, so rewording a warning there means changing
    // it here. With nullptr the test makes no claim about warnings, not that there are none.
    const char* warning;  // a warning the picture must carry, or nullptr
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw object bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using termtest::hex;

const Case kCases[] = {
    {"SelfInvokingMacro", [] { return hex("1B 40 21 1D 21 1D 21 1B 45 1B 2F 7A 1D 21"); },
     "macro nesting beyond the limit"},
    {"MacroDefiningMacros",
     // 21 defines 22 as two calls of 21 and calls it: every call doubles the work.
     [] { return hex("1B 40 21 1B 40 22 1D 21 1D 21 1B 45 1D 22 1D 22 1B 45 1B 2F 7A 1D 21"); }, nullptr},
    {"MacroFanOut",
     [] {
         // Eight levels, each calling the one below eight times: 8^8 rectangles unbounded.
         Bytes b = hex("1B 40 21 0E 33 40 40 40 5B 79 78 1B 45");
         // Level 1 defines 22 as eight calls of 21, and level 7 defines 28 as eight calls of 27.
         // The stream must therefore end by calling 28, the top of the chain.
         for (int level = 1; level < 8; ++level) {
             b.push_back(0x1B);
             b.push_back(0x40);
             b.push_back(static_cast<std::uint8_t>(0x21 + level));
             for (int k = 0; k < 8; ++k) {
                 b.push_back(0x1D);
                 b.push_back(static_cast<std::uint8_t>(0x20 + level));
             }
             b.push_back(0x1B);
             b.push_back(0x45);
         }
         return cat({b, hex("1B 2F 7A 1D 28")});
     },
     "macro expansion beyond the limit"},
    {"EndlessRepeat", [] { return repeat(hex("1B 46 7F 1B 47"), 6000, hex("0F 41")); },
     "display list beyond the limit"},
    {"HugeFieldRepeated",
     // A character field of the whole unit screen, repeated: bounded by the paint budget.
     [] { return repeat(hex("1B 46 7F"), 1000, hex("22 40 40 5B 7F 7F 0F 41")); }, nullptr},
    {"DrcsFlood", [] { return repeat(hex("1B 43 0E 33 40 40 40 7F 7F 7F"), 6000, hex("1B 43 20")); },
     "DRCS/texture definitions beyond the limit dropped"},
    {"BlinkFlood", [] { return repeat(hex("3E 64 3F 78 41 41 40 7F 41 41 40 70 41 41"), 200); },
     "blink processes beyond the limit"},
    {"HugePolygon",
     [] {
         // Comes to 1,200,005 bytes: one opcode with its first operand, then 200,000 six-byte
         // units, then 0F to end the operand run.
         return cat({hex("37 40 40 40"), repeat(hex("7F 40 40 41 40 40"), 200000), hex("0F")});
     },
     nullptr},
    {"HugePelOutline", [] { return hex("21 48 5B 7F 7F 2A 40 40 40 5B 7F 7F 36 40 40 40 7F 40 40 40 7F 40 0F"); },
     nullptr},
    {"EveryOpcodeWithoutOperands",
     [] {
         Bytes b;
         // The byte after each opcode is another opcode, also where 3F wraps round to 20, so none
         // ever receives an operand.
         for (int op = 0x20; op < 0x40; ++op) b.push_back(static_cast<std::uint8_t>(op));
         return repeat(b, 100);
     },
     nullptr},
    {"IncrementalPointFlood",
     [] {
         return cat({hex("21 48 40 40 40 38 24 39 41"), repeat(hex("7F"), 300000)});
     },
     nullptr},
    {"SevenAndEightBitInterleaved",
     [] {
         // The standard fixes the output of mt19937 for a given seed, so a failure repeats with
         // the same bytes everywhere.
         std::mt19937 rng(16);
         Bytes b;
         for (int k = 0; k < 200000; ++k) {
             const auto v = static_cast<std::uint8_t>(rng());
             // Even positions lose the high bit and odd ones gain it: 9B stays 9B at an odd k but
             // becomes 1B at an even one.
             b.push_back((k & 1) ? static_cast<std::uint8_t>(v | 0x80) : static_cast<std::uint8_t>(v & 0x7F));
         }
         return b;
     },
     nullptr},
    {"RandomBytes",
     [] {
         std::mt19937 rng(1983);
         Bytes b(300000);
         for (auto& v : b) v = static_cast<std::uint8_t>(rng());
         return b;
     },
     nullptr},
};

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, EndsWithinTheLimits) {
    const Case& c = GetParam();
    const Bytes stream = c.make();
    const napterm::Limits limits;
    const napterm::Picture pic = napterm::decode(stream, limits);
    // The allowance grows with the input, and the constant 16384 leaves room for short streams
    // such as the 14 bytes of SelfInvokingMacro.
    EXPECT_LE(pic.macroBytes, stream.size() * limits.macroBytesPerInput + 16384);
    std::size_t ops = pic.ops.size();
    // Entries inside definitions count towards the same maximum as the picture's own, so a stream
    // cannot get round the limit by moving its drawing into definitions.
    for (const auto& d : pic.definitions) ops += d.ops.size();
    EXPECT_LE(ops, limits.maxOps);
    EXPECT_LE(pic.points.size(), limits.maxPoints);
    EXPECT_LE(pic.definitions.size(), limits.maxDefinitions);
    if (c.warning) {
        bool found = false;
        for (const auto& w : pic.warnings) found |= w == c.warning;
        EXPECT_TRUE(found) << "expected the warning \"" << c.warning << "\"";
    }
    napterm::RenderOptions options;
    // 2^24 writes are about 54 times the 640 x 480 screen. The frame must have its full size
    // whether or not the budget runs out.
    options.maxPixelWrites = std::uint64_t{1} << 24;
    const napterm::Frame frame = napterm::paint(pic, options);
    EXPECT_EQ(frame.index.size(), 640u * 480u);
    const napterm::Image img = napterm::render(pic, {100, 75, 0, 0, std::uint64_t{1} << 24});
    EXPECT_EQ(img.rgb.size(), 100u * 75u * 3u);
}

INSTANTIATE_TEST_SUITE_P(Terminal, Hostile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Paints one picture under two budgets. A million writes cover little more than three screens of
// 307,200 pixels, far short of 50 fills, while the default budget must be enough for all of them.
TEST(TerminalHostile, ThePaintBudgetStopsPainting) {
    // Many full-screen fills: a small budget runs out and says so.
    const Bytes stream = repeat(hex("33 40 40 40 5B 79 78"), 50);
    const auto pic = napterm::decode(stream);
    napterm::RenderOptions small;
    small.maxPixelWrites = 1'000'000;
    EXPECT_TRUE(napterm::paint(pic, small).incomplete);
    EXPECT_FALSE(napterm::paint(pic).incomplete);
}

// Every escape sequence and control with parameters, cut after each of its
// bytes: the stream ends cleanly and nothing of it is printed as text.
TEST(TerminalHostile, EverySequenceCutShort) {
    const char* sequences[] = {
        "1B 28 42", "1B 29 57", "1B 2D 20 7A", "1B 2F 7B", "1B 24 2B 40", "1B 25 41", "1B 22 46", "1B 21 4B",
        "1B 6E",    "1B 7E",    "1B 31",       "1B 45",    "1B 46 44",    "1B 40 21", "1B 43 21", "1B 44 41",
        "1C 25 2A", "1F 40 40", "19 42",       "1D 21",    "86 44",       "80 21",    "83 21",    "84 41",
    };
    for (const char* s : sequences) {
        const Bytes full = hex(s);
        // The last cut is the whole sequence, so 1B 46 44 is tried as 1B, as 1B 46 and complete.
        for (std::size_t cut = 1; cut <= full.size(); ++cut) {
            const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
            // The leading 0F puts the primary set in use, so a parameter byte that escaped its
            // sequence would show up as a primary character.
            const Bytes stream = cat({hex("0F"), part});
            const auto pic = napterm::decode(stream);
            for (const auto& op : pic.ops) {
                if (op.kind != napterm::OpKind::Char) continue;
                // Characters of other sets are allowed, since a sequence such as 1D 21 can itself
                // call for one.
                EXPECT_NE(op.set, napterm::CharSet::Primary) << s << " cut at " << cut << " printed " << int(op.code);
            }
            EXPECT_EQ(napterm::paint(pic).index.size(), 640u * 480u);
        }
    }
}

}  // namespace
