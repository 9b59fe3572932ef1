// The attribute commands: RESET, DOMAIN with its logical pel, TEXT and TEXTURE.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "Common/NAPDesc.h"
#include "descriptor_capture.h"
#include "handler_env.h"
#include "harness.h"

using naptest::Bytes;
using naptest::HandlerEnv;
using naptest::multiValue;
using naptest::StreamBuilder;

namespace {

// Checks the decoders of the attribute commands at two levels. Most tests call one decoder on a
// hand-built byte stream and compare the pen, text or point state it leaves, along with the
// cursor; the last three run whole streams through the driver and read the resulting objects.
// State is preset to values a correct decode would not produce, so a field left untouched can be
// told from one written. DOMAIN works in two steps: its header sets the operand sizes, and the
// logical pel that follows is read with them and scaled by the screen DPI.
class AttributeTest : public naptest::LeakCheckedTest {
protected:
    // The DPI set by a test outlives it, so it goes back to 96 here even when an ASSERT leaves the
    // test early. The saturation test relies on this, as it does not restore the value itself.
    void TearDown() override {
        krnTestSetScreenDpi(96);
        naptest::LeakCheckedTest::TearDown();
    }
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The low two bits plus one give the single size, the next three bits plus one the multi size.
// 0x5D ends in 111 01, hence 8 and 2; 0x60 differs from 0x40 only in a higher bit and gives the
// same sizes.
TEST(DomainHeader, OperandSizes) {
    const struct {
        uint32_t header;
        int32_t multi, single;
    } cases[] = {
        {0x44, 2, 1}, {0x7F, 8, 4}, {0x40, 1, 1}, {0x60, 1, 1}, {0x48, 3, 1}, {0x43, 1, 4}, {0x5D, 8, 2},
    };
    for (const auto& c : cases) {
        DecoderState s{};
        s.multiValueBytes = 5;
        s.singleValueBytes = 3;
        EXPECT_EQ(decodeDomainHeader(c.header, &s), 1);
        EXPECT_EQ(s.multiValueBytes, c.multi) << "header " << c.header;
        EXPECT_EQ(s.singleValueBytes, c.single) << "header " << c.header;
    }
}

// DOMAIN as the driver runs it: header first, then the cursor on the header.
TEST_F(AttributeTest, LogicalPelWidths) {
    // Operand bytes carry three bits of x, then three of y, below the 0x40 bit. The width is x *
    // dpi / 72: x = 3 gives 4 at 96 dpi, and x = 1 gives 1.33, stored as 2. A short operand is
    // filled up with zero bits, so 0x48 0x50 is x = 80, or 106.67, stored as 107. A negative width
    // stays negative from a full operand but becomes 1 from a short one.
    const struct {
        const char* name;
        int32_t dpi;
        Bytes operand;  // after 0x21 0x48
        int32_t penX;
        int32_t cursor;
    } cases[] = {
        // clang-format off
        {"x = 3", 96, {0x40, 0x40, 0x58}, 4, 4},
        {"x = 1 rounds up", 96, {0x40, 0x40, 0x48}, 2, 4},
        {"x = 0", 96, {0x40, 0x40, 0x40}, 0, 4},
        {"x = -3 stored as is", 96, {0x78, 0x78, 0x68}, -4, 4},
        {"72 dpi", 72, {0x40, 0x40, 0x58}, 3, 4},
        {"no screen", 0, {0x40, 0x40, 0x58}, 0, 4},
        {"short -64 becomes 1", 96, {0x78, 0x30}, 1, 2},
        {"short at the end", 96, {0x78}, 1, 2},
        {"short 80", 96, {0x48, 0x50, 0x2A}, 107, 3},
        {"short, no screen", 0, {0x58, 0x28}, 0, 2},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krnTestSetScreenDpi(c.dpi);
        HandlerEnv env;
        env.state.penWidthX = 55;
        env.state.penWidthY = 7;
        env.state.currentX = 3;
        env.state.currentY = 4;
        env.load(Bytes{0x21, 0x48} + c.operand, 1);
        ASSERT_EQ(decodeDomainHeader(0x48, &env.state), 1);
        EXPECT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), 1);
        EXPECT_EQ(env.state.penWidthX, c.penX);
        // The operands here have y = 0, yet the height ends up as 1, even with no screen.
        EXPECT_EQ(env.state.penWidthY, 1);
        // The cursor stops on the last operand byte taken, not after it: three bytes from offset 2
        // end at 4.
        EXPECT_EQ(env.cursor.offset, c.cursor);
        EXPECT_EQ(env.state.currentX, 3);
        EXPECT_EQ(env.state.currentY, 4);
    }
    krnTestSetScreenDpi(96);
}

TEST_F(AttributeTest, LogicalPelReadWithTheNewSizeAndShortOperandPadding) {
    HandlerEnv env;
    // Header 0x44: the pel is read as a two-byte operand at once.
    env.load(Bytes{0x21, 0x44} + multiValue(-6, 5, 2) + Bytes{0x30}, 1);
    decodeDomainHeader(0x44, &env.state);
    ASSERT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), 1);
    EXPECT_EQ(env.state.deltaX, -6);
    EXPECT_EQ(env.state.deltaY, 5);
    // -6 * 96 / 72 = -8.
    EXPECT_EQ(env.state.penWidthX, -8);
    EXPECT_EQ(env.cursor.offset, 3);

    // The short 0x78 reads as 0x78 0x40 0x40.
    env.load({0x21, 0x48, 0x78, 0x30}, 1);
    decodeDomainHeader(0x48, &env.state);
    ASSERT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), 1);
    EXPECT_EQ(env.state.deltaX, -64);
    EXPECT_EQ(env.state.deltaY, 0);
    EXPECT_EQ(env.cursor.offset, 2);
}

// Eight bytes hold 24 bits per coordinate, so these are the largest and smallest x possible.
// Scaled by INT32_MAX / 72 they leave the 32-bit range and must clamp to its ends instead of
// wrapping.
TEST_F(AttributeTest, LogicalPelSaturatesAtTheEdge) {
    krnTestSetScreenDpi(INT32_MAX);
    for (int64_t x : {(int64_t)8388607, (int64_t)-8388608}) {
        HandlerEnv env;
        env.state.multiValueBytes = 8;
        env.load(Bytes{0x21, 0x7C} + multiValue(x, 0, 8), 1);
        ASSERT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), 1);
        EXPECT_EQ(env.state.penWidthX, x > 0 ? INT32_MAX : INT32_MIN);
    }
}

// With no operand byte after the header, whether an opcode or the end follows, the point returns
// to the origin, the pen is kept and the cursor stays on the header.
TEST_F(AttributeTest, LogicalPelWithoutOperandResetsThePoint) {
    HandlerEnv env;
    env.state.penWidthX = 5;
    env.state.penWidthY = 6;
    env.state.currentX = 30;
    env.state.currentY = -40;
    for (Bytes bytes : {Bytes{0x21, 0x48, 0x30}, Bytes{0x21, 0x48}}) {
        env.load(bytes, 1);
        EXPECT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), 1);
        EXPECT_EQ(env.state.currentX, 0);
        EXPECT_EQ(env.state.currentY, 0);
        EXPECT_EQ(env.state.penWidthX, 5);
        EXPECT_EQ(env.state.penWidthY, 6);
        EXPECT_EQ(env.cursor.offset, 1);
        // Moves the point away again so that the second stream has something to reset.
        env.state.currentX = 30;
        env.state.currentY = -40;
    }
}

TEST_F(AttributeTest, ShortLogicalPelWithoutMemoryKeepsTheWidth) {
    HandlerEnv env;
    env.state.penWidthX = 5;
    env.state.penWidthY = 6;
    env.load({0x21, 0x48, 0x58, 0x30}, 1);
    krnTestReset();
    // Armed after the load, so the stream itself gets its memory and the failure falls on the
    // decoder, which needs an allocation for a short operand.
    krnTestFailAllocFrom(1);
    EXPECT_EQ(decodeLogicalPel(env.stream.data(), &env.state, &env.cursor), STATUS_NO_MEMORY);
    krnTestReset();
    EXPECT_EQ(env.state.penWidthX, 5);
    EXPECT_EQ(env.state.penWidthY, 6);
    EXPECT_EQ(env.cursor.offset, 1);
}

// Bits 2 and 3 of the first byte choose the path: codes 0 to 3 give 0, 1, 0 and 4. The second byte
// is skipped unread, and three size bytes follow: 0x40 0x48 0x52 is x = 001010 = 10 and y = 2. An
// incomplete size is dropped whole while the path still applies, and the cursor stays at 2.
TEST_F(AttributeTest, TextPathAndCharacterSize) {
    const struct {
        const char* name;
        Bytes bytes;
        int32_t path;
        double width, height;  // -1: unchanged
        int32_t cursor;
    } cases[] = {
        {"path 1, size 10 x 2", {0x22, 0x44, 0x40, 0x40, 0x48, 0x52}, 1, 10.0, 2.0, 5},
        {"path code 0", {0x22, 0x40, 0x40, 0x40, 0x48, 0x52}, 0, 10.0, 2.0, 5},
        {"path code 2", {0x22, 0x48, 0x40, 0x40, 0x48, 0x52}, 0, 10.0, 2.0, 5},
        {"path code 3", {0x22, 0x4C, 0x40, 0x40, 0x48, 0x52}, 4, 10.0, 2.0, 5},
        {"negative size", {0x22, 0x44, 0x40, 0x7F, 0x7F, 0x7F}, 1, -1.0, -1.0, 5},
        {"second byte is an opcode", {0x22, 0x44, 0x3C, 0x40, 0x48, 0x52}, 1, 10.0, 2.0, 5},
        {"short operand", {0x22, 0x4C, 0x40, 0x41, 0x41, 0x30}, 4, -99, -99, 2},
        {"first byte only", {0x22, 0x44}, 1, -99, -99, 2},
        {"operand cut by the end", {0x22, 0x44, 0x40, 0x40}, 1, -99, -99, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        // -99 remains where no size was taken; the -1.0 of the "negative size" row is a decoded
        // value.
        env.text.charWidth = -99;
        env.text.charHeight = -99;
        env.text.textPath = 7;
        EXPECT_EQ(env.run(decodeText, c.bytes), 1);
        EXPECT_EQ(env.text.textPath, c.path);
        EXPECT_EQ(env.text.charWidth, c.width);
        EXPECT_EQ(env.text.charHeight, c.height);
        EXPECT_EQ(env.cursor.offset, c.cursor);
    }
    // The opcode as the last byte: nothing changes.
    HandlerEnv env;
    env.text.textPath = 7;
    env.run(decodeText, {0x41, 0x22}, 1);
    EXPECT_EQ(env.text.textPath, 7);
    EXPECT_EQ(env.cursor.offset, 1);
}

// Codes 1 and 2 trade places: 0x41 gives style 2 and 0x42 style 1, while 0 and 3 map to
// themselves. Higher bits are ignored, as 0xFF shows.
TEST(Texture, LineStyleFromTheLowBits) {
    const struct {
        uint32_t byte;
        int32_t style;
    } cases[] = {{0x41, 2}, {0x42, 1}, {0x43, 3}, {0x78, 0}, {0x40, 0}, {0x24, 0}, {0xFF, 3}, {0x45, 2}};
    for (const auto& c : cases) {
        DecoderState s{};
        s.penStyle = 9;
        EXPECT_EQ(decodeTexture(c.byte, &s), 1);
        EXPECT_EQ(s.penStyle, c.style) << "byte " << c.byte;
    }
}

TEST(Reset, ChangesNothing) {
    DecoderState s{};
    std::memset(&s, 0x5A, sizeof s);
    DecoderState before;
    // Copied as raw bytes so that padding matches too, since memcmp compares the whole struct.
    std::memcpy(&before, &s, sizeof s);
    for (uint32_t b : {0x00u, 0x48u, 0x7Fu, 0x21u}) {
        EXPECT_EQ(decodeReset(b, &s), 1);
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
    }
}

// ---- Through the driver ----

TEST_F(AttributeTest, AttributesReachTheObjects) {
    StreamBuilder sb;
    sb.raw({OP_DOMAIN, 0x48, 0x40, 0x40, 0x58})  // pen width 4
        .raw({OP_TEXTURE, 0x43})                 // dash-dot
        .raw({OP_RESET, 0x48})                   // RESET, then an operand byte
        .cmd(OP_SET_LINE_ABS, {{1, 1}, {2, 2}})
        .raw({OP_DOMAIN, 0x48, 0x78})  // short pel: width 1; the RECT after it runs
        .cmd(OP_RECT_OUTLINED, {{3, 3}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[0].u32(DESC_CORNERS_PEN + PEN_STYLE), 3u);
    // The line keeps width 4 although a later DOMAIN sets 1, so an object takes the pen in force
    // when it is drawn.
    EXPECT_EQ(r.objects[0].i32(DESC_CORNERS_PEN + PEN_WIDTH_X), 4);
    EXPECT_EQ(r.objects[0].i32(DESC_CORNERS_PEN + PEN_WIDTH_Y), 1);
    EXPECT_EQ(r.objects[1].i32(DESC_CORNERS_PEN + PEN_WIDTH_X), 1);
    EXPECT_EQ(r.objects[1].slotX(DESC_POINT_A), 2.0);  // from the line's end point
}

// The RECT opcode directly after the header means there is no pel, so the rectangle starts at the
// origin and not at (50, 60).
TEST_F(AttributeTest, DomainWithoutPelResetsThePointInAStream) {
    StreamBuilder sb;
    sb.pointSetAbs(50, 60).raw({OP_DOMAIN, 0x48}).cmd(OP_RECT_OUTLINED, {{3, 3}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.objects[0].slotX(DESC_POINT_A), 0.0);
    EXPECT_EQ(r.objects[0].slotY(DESC_POINT_A), 0.0);
}

TEST_F(AttributeTest, TextTakesItsSecondByteWhateverItIs) {
    // 0x3C after TEXT's first byte is not SET COLOR; the size then reaches FIELD.
    StreamBuilder sb;
    sb.raw({OP_TEXT, 0x40, 0x3C, 0x40, 0x48, 0x52}).cmd(OP_FIELD, {{4, 50}, {0, 0}}).cmd(OP_RECT_OUTLINED, {{1, 1}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.objects[0].slotX(DESC_POINT_A), 4.0);
    EXPECT_EQ(r.objects[0].slotY(DESC_POINT_A), 48.0);              // 50 - charHeight 2
    EXPECT_EQ(r.objects[0].u32(DESC_CORNERS_PEN + PEN_COLOR), 0u);  // colour untouched
}

}  // namespace
