// SET COLOR, SELECT COLOR, the colour map and the default colour table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/NAPDesc.h"
#include "handler_env.h"
#include "harness.h"

using naptest::Bytes;
using naptest::HandlerEnv;

namespace {

// Colour in red, green, blue order, the order of every expected triple here, although the wire
// format packs the digits green, red, blue.
struct Rgb {
    int32_t red, green, blue;
    // The defaulted comparison covers all three components, so a single EXPECT_EQ checks a whole
    // colour.
    bool operator==(const Rgb&) const = default;
};
// Lets a failed EXPECT_EQ print the triple. It has to sit in the same namespace as Rgb, because
// gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}
Rgb colourOf(const DecoderState& s) { return Rgb{s.red, s.green, s.blue}; }

class ColorTest : public naptest::LeakCheckedTest {};

// ---- SET COLOR ----

struct SetColorCase {
    const char* name;
    // Operand length m. Each byte carries one base-4 digit per component, so a component ranges
    // from 0 to 4^m - 1.
    int32_t multiBytes;
    Bytes stream;  // opcode first
    int32_t status;
    Rgb colour;
    // The opcode is at 0, so this is the index of the last operand byte consumed, not one past it.
    // It stays 0 when there is no operand.
    int32_t offset;  // cursor afterwards
};

TEST_F(ColorTest, SetColorDecodesDigitsAndScales) {
    // Worked example: 0x41, 0x42, 0x44 put a blue 1 in the first digit, a red 1 in the second and
    // a green 1 in the third, giving blue 16, red 4, green 1 out of 63, which scale to 64, 16 and
    // 4. A short run counts missing digits as zero: a lone 0x60 is green 2,0,0 = 32, and 32 * 255
    // / 63 truncates to 129.
    const std::vector<SetColorCase> cases = {
        // clang-format off
        {"white", 3, {OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, 1, {255, 255, 255}, 3},
        {"one digit per component", 3, {OP_SET_COLOR, 0x41, 0x42, 0x44}, 1, {16, 4, 64}, 3},
        {"longer run takes m bytes", 3, {OP_SET_COLOR, 0x7F, 0x7F, 0x7F, 0x7F, 0x40}, 1, {255, 255, 255}, 3},
        {"short run padded, green", 3, {OP_SET_COLOR, 0x60, OP_LINE_ABS, 0x40}, 1, {0, 129, 0}, 1},
        {"short run padded, grey", 3, {OP_SET_COLOR, 0x7F, OP_LINE_ABS}, 1, {194, 194, 194}, 1},
        {"short run at end of stream", 3, {OP_SET_COLOR, 0x7F, 0x7F}, 1, {242, 242, 242}, 2},
        {"one-byte operand", 1, {OP_SET_COLOR, 0x4C}, 1, {0, 85, 170}, 1},
        {"eight-byte operand", 8, {OP_SET_COLOR, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 1, {255, 255, 255},
         8},
        {"bits 0x40 and 0x80 carry nothing", 3, {OP_SET_COLOR, 0xC1, 0x82, 0x04}, 1, {16, 4, 64}, 3},
        {"no operand before an opcode", 3, {OP_SET_COLOR, OP_LINE_ABS, 0x41}, STATUS_INVALID_FORMAT, {0, 0, 0}, 0},
        {"no operand at end of stream", 3, {OP_SET_COLOR}, STATUS_INVALID_FORMAT, {0, 0, 0}, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.multiValueBytes = c.multiBytes;
        env.setColor(7, 8, 9);  // every SET COLOR starts from black
        EXPECT_EQ(env.run(decodeSetColor, c.stream), c.status);
        EXPECT_EQ(colourOf(env.state), c.colour);
        EXPECT_EQ(env.cursor.offset, c.offset);
    }
}

// Every component value at the usual three bytes and at two and four, built
// digit by digit (green from 0x20/0x04, red from 0x10/0x02, blue from
// 0x08/0x01), scales to v * 255 / (4^m - 1), truncated.
TEST_F(ColorTest, SetColorScalesEveryComponentValue) {
    for (int m : {2, 3, 4}) {
        // Largest value that m base-4 digits hold: 15, 63 or 255 for m = 2, 3 or 4.
        const int top = (1 << (2 * m)) - 1;
        // Two and three digits are walked exhaustively. Four digits are sampled in steps of 7,
        // which gives 37 values instead of 256.
        for (int v = 0; v <= top; v += (m == 4 ? 7 : 1)) {
            // The three components get different values so that a swapped digit or component shows
            // up. Since 5 is odd, the masked product is a permutation of 0..top, so blue also
            // takes each value once when v steps by 1.
            const int g = v, r = top - v, b = (v * 5) & top;
            Bytes stream{OP_SET_COLOR};
            for (int k = 0; k < m; ++k) {
                // Most significant digit first: for m = 3 the shifts are 4, 2, 0.
                const int shift = 2 * (m - 1 - k);
                // Spreads one base-4 digit over its two bit positions, which are not adjacent: the
                // low bit of each component lies three places below its high bit.
                auto bits = [&](int value, int low, int high) {
                    const int digit = (value >> shift) & 3;
                    return ((digit & 1) ? low : 0) | ((digit & 2) ? high : 0);
                };
                stream.push_back(
                    (unsigned char)(0x40 | bits(g, 0x04, 0x20) | bits(r, 0x02, 0x10) | bits(b, 0x01, 0x08)));
            }
            SCOPED_TRACE(::testing::Message() << "m=" << m << " v=" << v);
            HandlerEnv env;
            env.state.multiValueBytes = m;
            ASSERT_EQ(env.run(decodeSetColor, stream), 1);
            // The product is formed in integers and divided as double, and the cast then drops the
            // fraction: with top = 63, 32 gives 129.52 and so 129.
            auto scaled = [&](int c) { return (int32_t)((double)(c * 255) / (double)top); };
            EXPECT_EQ(colourOf(env.state), (Rgb{scaled(r), scaled(g), scaled(b)}));
        }
    }
}

// Fixes the order inside SET COLOR: the colour is reset to black before the work buffer is
// allocated, and the cursor moves only after that allocation succeeds. A failure therefore loses
// the old colour but consumes nothing.
TEST_F(ColorTest, SetColorWithoutWorkBufferLeavesBlackAndCursor) {
    HandlerEnv env;
    env.setColor(7, 8, 9);
    // Armed after the environment is set up, so that the allocation that fails is the handler's
    // own.
    krnTestFailAllocAt(1);
    EXPECT_EQ(env.run(decodeSetColor, {OP_SET_COLOR, 0x7F, 0x7F, 0x7F}), STATUS_NO_MEMORY);
    krnTestReset();
    EXPECT_EQ(colourOf(env.state), (Rgb{0, 0, 0}));
    EXPECT_EQ(env.cursor.offset, 0);
}

// ---- SELECT COLOR and the colour map ----

struct Step {
    Bytes stream;  // SELECT COLOR or SET COLOR opcode first
    Rgb colour;    // current colour afterwards
    int32_t offset;
    // Highest index the map covers, not a number of entries. 0 means that no map exists.
    int32_t mapTop;
};

// Steps share one environment and depend on their order, since later ones select what earlier ones
// defined.
struct MapScenario {
    const char* name;
    // Number of bytes in a SELECT COLOR index, six bits each: with two bytes, 0x41 0x40 is 1 * 64
    // + 0 = 64.
    int32_t singleBytes;
    std::vector<Step> steps;
};

// Picks the handler by the first byte, so bytes must not be empty. Only the exact OP_SET_COLOR
// value goes to decodeSetColor; its 8-bit form is used here only behind a SELECT COLOR, where
// decodeSelectColor meets it.
int32_t runStep(HandlerEnv& env, const Bytes& bytes) {
    return bytes[0] == OP_SET_COLOR ? env.run(decodeSetColor, bytes) : env.run(decodeSelectColor, bytes);
}

TEST_F(ColorTest, ColourMapDefinesSelectsAndFallsBack) {
    const Bytes white = {OP_SET_COLOR, 0x7F, 0x7F, 0x7F};
    const Bytes blue = {OP_SET_COLOR, 0x49, 0x49, 0x49};  // blue digits 3, 3, 3 give 255
    // A definition moves the cursor to the last SET COLOR operand byte, for example 5 with a
    // one-byte index and three colour bytes; a plain selection leaves it at 0. An all-zero entry
    // counts as undefined, so selection falls back to the default table, keyed by the first index
    // byte as it stands: 0x43 gives grey 16 even if entry 3 was defined black. Key 0x90 sets no
    // default, so the old colour stays if index 16 is above the map, but black stays if the zero
    // entry was read first.
    const std::vector<MapScenario> scenarios = {
        {"define white at 1, select it, then an undefined index",
         1,
         {{{OP_SELECT_COLOR, 0x41, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 5, 1},
          {blue, {0, 0, 255}, 3, 1},
          {{OP_SELECT_COLOR, 0x41, OP_LINE_ABS}, {255, 255, 255}, 0, 1},
          {{OP_SELECT_COLOR, 0x45}, {32, 32, 32}, 0, 1}}},
        {"a definition at 4 leaves 1 to 3 undefined",
         1,
         {{{OP_SELECT_COLOR, 0x44, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 5, 4},
          {{OP_SELECT_COLOR, 0x42}, {8, 8, 8}, 0, 4},
          {{OP_SELECT_COLOR, 0x43}, {16, 16, 16}, 0, 4},
          {blue, {0, 0, 255}, 3, 4},
          {{OP_SELECT_COLOR, 0x44}, {255, 255, 255}, 0, 4}}},
        {"growth keeps older entries",
         1,
         {{{OP_SELECT_COLOR, 0x42, OP_SET_COLOR, 0x49, 0x49, 0x49}, {0, 0, 255}, 5, 2},
          {{OP_SELECT_COLOR, 0x46, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 5, 6},
          {{OP_SELECT_COLOR, 0x42}, {0, 0, 255}, 0, 6},
          {{OP_SELECT_COLOR, 0x45}, {32, 32, 32}, 0, 6},
          {{OP_SELECT_COLOR, 0x44, OP_SET_COLOR, 0x49, 0x49, 0x49}, {0, 0, 255}, 5, 6},
          {{OP_SELECT_COLOR, 0x46}, {255, 255, 255}, 0, 6}}},
        {"an entry defined black cannot be selected as black",
         1,
         {{{OP_SELECT_COLOR, 0x43, OP_SET_COLOR, 0x40, 0x40, 0x40}, {0, 0, 0}, 5, 3},
          {{OP_SELECT_COLOR, 0x43}, {16, 16, 16}, 0, 3}}},
        {"index 0 defines nothing and creates no map",
         1,
         {{{OP_SELECT_COLOR, 0x40, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 5, 0}}},
        {"key 0x80 sets black", 1, {{white, {255, 255, 255}, 3, 0}, {{OP_SELECT_COLOR, 0x80}, {0, 0, 0}, 0, 0}}},
        {"key 0x90 above the map leaves the colour",
         1,
         {{white, {255, 255, 255}, 3, 0}, {{OP_SELECT_COLOR, 0x90}, {255, 255, 255}, 0, 0}}},
        {"key 0x90 on an all-zero entry leaves black",
         1,
         {{{OP_SELECT_COLOR, 0x51, OP_SET_COLOR, 0x49, 0x49, 0x49}, {0, 0, 255}, 5, 17},
          {white, {255, 255, 255}, 3, 17},
          {{OP_SELECT_COLOR, 0x90}, {0, 0, 0}, 0, 17}}},
        {"two-byte index, undefined, key 0x40 gives black",
         2,
         {{white, {255, 255, 255}, 3, 0}, {{OP_SELECT_COLOR, 0x40, 0x45}, {0, 0, 0}, 0, 0}}},
        {"two-byte index defined and selected",
         2,
         {{{OP_SELECT_COLOR, 0x41, 0x40, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 6, 64},
          {blue, {0, 0, 255}, 3, 64},
          {{OP_SELECT_COLOR, 0x41, 0x40}, {255, 255, 255}, 0, 64},
          {{OP_SELECT_COLOR, 0x40, 0x45}, {0, 0, 0}, 0, 64}}},
        {"8-bit SET COLOR opcode also defines",
         1,
         {{{OP_SELECT_COLOR, 0x41, opEightBit(OP_SET_COLOR), 0x7F, 0x7F, 0x7F}, {255, 255, 255}, 5, 1},
          {blue, {0, 0, 255}, 3, 1},
          {{OP_SELECT_COLOR, 0x41}, {255, 255, 255}, 0, 1}}},
        {"defining SET COLOR without operand: black, map unchanged",
         1,
         {{{OP_SELECT_COLOR, 0x41, OP_SET_COLOR, OP_LINE_ABS}, {0, 0, 0}, 2, 0},
          {{OP_SELECT_COLOR, 0x41}, {0, 0, 0}, 0, 0}}},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        HandlerEnv env;
        env.state.singleValueBytes = sc.singleBytes;
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& st = sc.steps[i];
            // The status is not compared here; the scenarios judge a step by the colour, cursor
            // and map it leaves, including the definition that has no operand.
            runStep(env, st.stream);
            EXPECT_EQ(colourOf(env.state), st.colour);
            EXPECT_EQ(env.cursor.offset, st.offset);
            EXPECT_EQ(env.state.colorMapTop, st.mapTop);
            // Invariant: the map pointer is null exactly when colorMapTop is 0.
            EXPECT_EQ(env.state.colorMap == nullptr, st.mapTop == 0);
        }
    }
}

// Growing from top 2 to 7 must zero entries 3 to 6, because zero is what marks an entry as
// undefined. Leftover memory there would be selected as a colour.
TEST_F(ColorTest, MapEntriesBetweenOldTopAndIndexAreZero) {
    HandlerEnv env;
    runStep(env, {OP_SELECT_COLOR, 0x42, OP_SET_COLOR, 0x7F, 0x7F, 0x7F});
    runStep(env, {OP_SELECT_COLOR, 0x47, OP_SET_COLOR, 0x49, 0x49, 0x49});
    ASSERT_EQ(env.state.colorMapTop, 7);
    ASSERT_NE(env.state.colorMap, nullptr);
    // Entries are addressed by the index itself, so the map needs top + 1 slots. Slot 0 is skipped
    // because index 0 defines nothing.
    for (int i = 1; i <= 7; ++i) {
        SCOPED_TRACE(i);
        const ColorMapEntry& e = env.state.colorMap[i];
        const Rgb expected = i == 2 ? Rgb{255, 255, 255} : i == 7 ? Rgb{0, 0, 255} : Rgb{0, 0, 0};
        EXPECT_EQ((Rgb{e.red, e.green, e.blue}), expected);
    }
    // Also shows that growth released the smaller map and that both work buffers were freed.
    EXPECT_EQ(krnTestLiveBlocks(TAG_DESC), 1);  // the map alone
}

// SET COLOR has already succeeded when the map allocation fails, so the current colour is white
// while the map stays as it was.
TEST_F(ColorTest, FailedMapCreationOrGrowthDropsTheDefinition) {
    // Allocation 1 is SET COLOR's work buffer, allocation 2 the map.
    {
        HandlerEnv env;
        krnTestFailAllocAt(2);
        EXPECT_EQ(runStep(env, {OP_SELECT_COLOR, 0x43, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}), STATUS_NO_MEMORY);
        krnTestReset();
        EXPECT_EQ(colourOf(env.state), (Rgb{255, 255, 255}));
        EXPECT_EQ(env.state.colorMap, nullptr);
        EXPECT_EQ(env.state.colorMapTop, 0);
    }
    {
        HandlerEnv env;
        runStep(env, {OP_SELECT_COLOR, 0x42, OP_SET_COLOR, 0x49, 0x49, 0x49});
        const ColorMapEntry* before = env.state.colorMap;
        // The test relies on the count starting at this call: the first definition has already
        // made its own allocations, and the second one must fail at its map growth.
        krnTestFailAllocAt(2);
        EXPECT_EQ(runStep(env, {OP_SELECT_COLOR, 0x48, OP_SET_COLOR, 0x7F, 0x7F, 0x7F}), STATUS_NO_MEMORY);
        krnTestReset();
        EXPECT_EQ(colourOf(env.state), (Rgb{255, 255, 255}));
        // The same pointer and top show that the old map is replaced only once the larger one has
        // been obtained.
        EXPECT_EQ(env.state.colorMap, before);
        EXPECT_EQ(env.state.colorMapTop, 2);
        // Selecting entry 2 proves that the surviving map still holds its contents, not merely its
        // address.
        runStep(env, {OP_SELECT_COLOR, 0x42});
        EXPECT_EQ(colourOf(env.state), (Rgb{0, 0, 255}));
    }
}

// The limit is tested with wide indices: three six-bit bytes reach 0x3FFFF and four reach
// 0xFFFFFF. A rejected index must still apply the colour and leave pointer, top and entries
// untouched.
TEST_F(ColorTest, IndexAboveTheLimitIsDroppedLikeAFailedGrowth) {
    struct LimitCase {
        const char* name;
        int32_t singleBytes;
        uint32_t index;
        bool existingMap;
        bool kept;
    };
    const std::vector<LimitCase> cases = {
        {"largest index", 3, COLOR_MAP_MAX_INDEX, false, true},
        {"one above, no map", 3, COLOR_MAP_MAX_INDEX + 1, false, false},
        {"one above, with a map", 3, COLOR_MAP_MAX_INDEX + 1, true, false},
        {"largest four-byte index", 4, 0xFFFFFF, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.singleValueBytes = c.singleBytes;
        // Defines entry 1 as blue first, using the same index width as the case, so that a
        // rejected index has an existing map it could damage.
        if (c.existingMap) {
            Bytes def = {OP_SELECT_COLOR};
            const Bytes idx = naptest::singleValue(1, c.singleBytes);
            def.insert(def.end(), idx.begin(), idx.end());
            def.insert(def.end(), {OP_SET_COLOR, 0x49, 0x49, 0x49});
            ASSERT_EQ(runStep(env, def), 1);
        }
        // Without an existing map these are null and 0, so the same comparisons below also show
        // that none was created.
        const ColorMapEntry* mapBefore = env.state.colorMap;
        const int32_t topBefore = env.state.colorMapTop;

        Bytes def = {OP_SELECT_COLOR};
        const Bytes idx = naptest::singleValue(c.index, c.singleBytes);
        def.insert(def.end(), idx.begin(), idx.end());
        def.insert(def.end(), {OP_SET_COLOR, 0x7F, 0x7F, 0x7F});
        const int32_t status = runStep(env, def);
        EXPECT_EQ(colourOf(env.state), (Rgb{255, 255, 255}));
        if (c.kept) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(env.state.colorMapTop, (int32_t)c.index);
            const ColorMapEntry& e = env.state.colorMap[c.index];
            EXPECT_EQ((Rgb{e.red, e.green, e.blue}), (Rgb{255, 255, 255}));
        } else {
            // Any status other than 1 is accepted, so the test does not tie the rejection to one
            // error code.
            EXPECT_NE(status, 1);
            EXPECT_EQ(env.state.colorMap, mapBefore);
            EXPECT_EQ(env.state.colorMapTop, topBefore);
            if (c.existingMap) {
                EXPECT_EQ(env.state.colorMap[1].blue, 255);
            }
        }
    }
}

// ---- Default colours ----

Rgb defaultFor(unsigned key, Rgb before) {
    HandlerEnv env;
    env.setColor(before.red, before.green, before.blue);
    env.load({OP_SELECT_COLOR, (unsigned char)key});
    EXPECT_EQ(defaultColor(env.stream.data(), &env.state, &env.cursor), 1);
    EXPECT_EQ(env.cursor.offset, 0);
    return colourOf(env.state);
}

TEST_F(ColorTest, DefaultTableKeys) {
    // Not a colour the table produces, so getting it back means that the key was ignored.
    const Rgb before{11, 22, 33};
    const struct {
        unsigned key;
        Rgb colour;
    } cases[] = {
        {0x40, {0, 0, 0}},       {0x41, {0, 0, 0}},     {0x80, {0, 0, 0}},     {0xC1, {0, 0, 0}},
        {0x42, {8, 8, 8}},       {0x45, {32, 32, 32}},  {0xC5, {32, 32, 32}},  {0x5F, {240, 240, 240}},
        {0x60, {255, 255, 255}}, {0x61, {0, 0, 255}},   {0x63, {97, 0, 255}},  {0x6B, {255, 0, 33}},
        {0x6C, {255, 15, 0}},    {0x71, {255, 255, 0}}, {0x76, {15, 255, 0}},  {0x77, {33, 255, 0}},
        {0xF7, {33, 255, 0}},    {0x78, {79, 255, 0}},  {0x79, {0, 255, 128}}, {0x7B, {0, 255, 224}},
        {0x7C, {0, 240, 255}},   {0x7F, {0, 97, 255}},  {0xFF, {0, 97, 255}},  {0x81, before},
        {0xBF, before},          {0x00, before},        {0x3F, before},        {0x90, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaultFor(c.key, before), c.colour);
    }
}

TEST_F(ColorTest, DefaultTableShape) {
    const Rgb before{11, 22, 33};
    for (unsigned key = 0x40; key <= 0x7F; ++key) {
        SCOPED_TRACE(key);
        const Rgb seven = defaultFor(key, before);
        // Adding 0x80 maps 0x40..0x7F onto 0xC0..0xFF, and both halves must agree.
        EXPECT_EQ(defaultFor(key + 0x80, before), seven);
        EXPECT_NE(seven, before);
        if (key >= 0x42 && key <= 0x5F) {
            // Grey ramp in steps of 8: 0x42 gives 8 and 0x5F gives 8 * 30 = 240. White at 0x60
            // belongs neither to this ramp nor to the hue walk.
            const int32_t level = 8 * (int32_t)(key - 0x41);
            EXPECT_EQ(seven, (Rgb{level, level, level}));
        }
        if (key >= 0x61) {
            // The hue walk: full-strength colours, one component 255 and one 0.
            const int32_t hi = std::max({seven.red, seven.green, seven.blue});
            const int32_t lo = std::min({seven.red, seven.green, seven.blue});
            EXPECT_EQ(hi, 255);
            EXPECT_EQ(lo, 0);
        }
    }
}

// With no index byte to read, the handler still reports success and neither the colour nor the
// cursor changes.
TEST_F(ColorTest, SelectColorAsLastByteLeavesTheColour) {
    HandlerEnv env;
    env.setColor(11, 22, 33);
    EXPECT_EQ(env.run(decodeSelectColor, {OP_SELECT_COLOR}), 1);
    EXPECT_EQ(colourOf(env.state), (Rgb{11, 22, 33}));
    EXPECT_EQ(env.cursor.offset, 0);
}

// ---- Through the driver ----

TEST_F(ColorTest, StreamColoursReachTheObjects) {
    naptest::StreamBuilder b;
    b.raw({OP_SELECT_COLOR, 0x41, opEightBit(OP_SET_COLOR), 0x7F, 0x7F, 0x7F})  // define 1 as white
        .raw({opEightBit(OP_SET_COLOR), 0x41, 0x42, 0x44})                      // (16, 4, 64)
        .textRun("a")
        .raw({opEightBit(OP_SELECT_COLOR), 0x41})  // white again
        .textRun("b")
        .raw({OP_SELECT_COLOR, 0x77})  // default key 0x77
        .textRun("c");
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0);
    // The document handle lives in caller-supplied storage and must be initialised before
    // decodeStream adds objects to it.
    ASSERT_EQ(vecInit(doc.data()), 1);
    const Bytes& bytes = b.bytes();
    const KrnFile f = krnOpenMemoryFile(bytes.data(), bytes.size());
    DecoderState state{};
    state.document = doc.data();
    ASSERT_EQ(decodeStream(f, &state), 1);
    krnCloseFile(f);
    ASSERT_EQ(vecObjectCount(doc.data()), 3);
    // penColor holds red in the low byte, then green, then blue: (16, 4, 64) is 16 + 4 * 256 + 64
    // * 65536. The last value is default key 0x77, (33, 255, 0).
    const uint32_t expected[] = {16u | 4u << 8 | 64u << 16, 0xFFFFFFu, 33u | 255u << 8};
    for (int i = 0; i < 3; ++i) {
        VecObjectView v{};
        ASSERT_EQ(vecGetObject(doc.data(), i, &v), 1);
        EXPECT_EQ(v.penColor, expected[i]) << i;
    }
    // Key 0x77 is index 55, above the top, so it came from the default table and selecting it did
    // not extend the map.
    EXPECT_EQ(state.colorMapTop, 1);
    // decodeStream leaves the colour map in the state, so the caller frees it, with the same tag
    // that the live-block count above uses.
    krnFree(state.colorMap, __LINE__, TAG_DESC);
    vecFree(doc.data());
}

}  // namespace
