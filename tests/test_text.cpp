// Text runs: which bytes they take, the string emitted and how the pen moves.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Common/NAPDesc.h"
#include "handler_env.h"
#include "harness.h"
#include "sweep.h"

using naptest::Bytes;
using naptest::HandlerEnv;

namespace {

// Checks text-run decoding at two levels. Most tests hand a byte stream to decodeTextString
// through a HandlerEnv, then compare the returned status, the emitted object, the pen position and
// the cursor. The driver tests send whole streams through decodeStream by way of decode, which
// copies the texts, anchors and final pen position out before freeing the document. Allocation
// failures and forced results are set up through the kernel's test hooks, which hold state between
// calls and so are reset around each use.
class TextTest : public naptest::LeakCheckedTest {};

using Units = std::vector<uint16_t>;

// Copies the units into a vector of their own, so decode can still return them after it has freed
// the document.
Units textOf(const VecObjectView& v) { return Units(v.text, v.text + v.textLength); }

// One stream with the character size in force and the result expected from it. The movement
// columns are relative, because the test starts the pen away from zero.
struct TextCase {
    const char* name;
    Bytes stream;  // text-start byte first
    double charWidth, charHeight;
    std::optional<Units> emitted;  // nullopt: nothing emitted
    // A run without CR LF moves only x: 2 characters at width 2.5 give 3 x 2.5 = 7.5, cut to 7. A
    // run with CR LF moves only y, by one line more than it has pairs: one pair at height 2.75
    // gives 2 x 2.75 = 5.5, so -5.
    int32_t dx, dy;                // movement of the current point
    // Counted from the byte after the text start. The ending byte is not consumed: 0x0F 0x41 0xAE
    // 0x42 leaves 1, the index of 0xAE, so the driver can still read that byte as an opcode.
    int32_t offset;                // cursor afterwards
};

TEST_F(TextTest, RunsStringsAndMovement) {
    const std::vector<TextCase> cases = {
        // clang-format off
        {"advance by (n + 1) x width", {0x0F, 0x48, 0x69, 0x0E}, 8.0, 5.0, Units{0x48, 0x69}, 24, 0, 2},
        {"advance truncated", {0x0F, 0x48, 0x69, 0x0E}, 2.5, 0, Units{0x48, 0x69}, 7, 0, 2},
        {"negative advance truncated toward zero", {0x0F, 0x48, 0x69, 0x0E}, -2.5, 0, Units{0x48, 0x69}, -7, 0, 2},
        {"CR LF drops two lines", {0x0F, 0x41, 0x0D, 0x0A, 0x42, 0x0E}, 8.0, 10.0,
         Units{0x41, 0x0D, 0x0A, 0x42}, 0, -20, 4},
        {"two CR LF pairs drop three lines", {0x0F, 0x41, 0x0D, 0x0A, 0x42, 0x0D, 0x0A, 0x43, 0x0E}, 8.0, 10.0,
         Units{0x41, 0x0D, 0x0A, 0x42, 0x0D, 0x0A, 0x43}, 0, -30, 7},
        {"drop truncated", {0x0F, 0x0D, 0x0A, 0x0E}, 8.0, 2.75, Units{0x0D, 0x0A}, 0, -5, 2},
        {"LF alone is no line break", {0x0F, 0x41, 0x0A, 0x42, 0x0E}, 8.0, 10.0, Units{0x41, 0x0A, 0x42}, 32, 0, 3},
        {"LF first is no line break", {0x0F, 0x0A, 0x0D, 0x0E}, 8.0, 10.0, Units{0x0A, 0x0D}, 24, 0, 2},
        {"0x09 becomes a space", {0x0F, 0x41, 0x09, 0x42, 0x0E}, 1, 1, Units{0x41, 0x20, 0x42}, 4, 0, 3},
        {"0x89 becomes a space", {0x0F, 0x41, 0x89, 0x42, 0x0E}, 1, 1, Units{0x41, 0x20, 0x42}, 4, 0, 3},
        {"0x20 to 0x3F are characters", {0x0F, 0x31, 0x32, 0x20, 0x3F, 0x0E}, 1, 1, Units{0x31, 0x32, 0x20, 0x3F}, 5, 0,
         4},
        {"0xAF is a character", {0x0F, 0x41, 0xAF, 0x42, 0x0E}, 1, 1, Units{0x41, 0xAF, 0x42}, 4, 0, 3},
        {"0x0F and control bytes are characters", {0x0F, 0x0F, 0x01, 0x1B, 0xFF, 0x0E}, 1, 1,
         Units{0x0F, 0x01, 0x1B, 0xFF}, 5, 0, 4},
        {"0xAE ends the run", {0x0F, 0x41, 0xAE, 0x42}, 1, 1, Units{0x41}, 2, 0, 1},
        {"0xB0 ends the run", {0x0F, 0x41, 0xB0, 0x42}, 1, 1, Units{0x41}, 2, 0, 1},
        {"0x8F ends the run", {0x0F, 0x41, 0x8F, 0x42, 0x0E}, 1, 1, Units{0x41}, 2, 0, 1},
        {"before any TEXT: emitted, no movement", {0x0F, 0x41, 0x0D, 0x0A, 0x0E}, 0, 0, Units{0x41, 0x0D, 0x0A}, 0, 0,
         3},
        {"unterminated run dropped", {0x0F, 0x41, 0x42}, 8.0, 10.0, std::nullopt, 0, 0, 2},
        {"text-start as last byte", {0x0F}, 8.0, 10.0, std::nullopt, 0, 0, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.text.charWidth = c.charWidth;
        env.text.charHeight = c.charHeight;
        // Different non-zero starts tell a relative move from an absolute one, and a mix-up of x
        // and y from a correct result.
        env.state.currentX = 100;
        env.state.currentY = 200;
        const int32_t status = env.run(decodeTextString, c.stream);
        EXPECT_EQ(env.cursor.offset, c.offset);
        EXPECT_EQ(env.state.currentX, 100 + c.dx);
        EXPECT_EQ(env.state.currentY, 200 + c.dy);
        if (!c.emitted) {
            // A dropped run has to report something other than success; which status it reports is
            // left open here.
            EXPECT_NE(status, 1);
            EXPECT_EQ(env.objectCount(), 0);
            continue;
        }
        EXPECT_EQ(status, 1);
        // Fatal, because the lines below read object 0.
        ASSERT_EQ(env.objectCount(), 1);
        const VecObjectView o = env.object(0);
        EXPECT_EQ(o.type, (uint32_t)OBJECT_TEXT);
        EXPECT_EQ(textOf(o), *c.emitted);
        EXPECT_EQ(o.anchorX, 100.0);  // anchored before the pen moves
    }
}

// An ending byte straight after the text start emits nothing and also skips the (n + 1) x width
// advance, which would otherwise put the pen at 8.
TEST_F(TextTest, EveryRunEndingByteGivesAnEmptyRun) {
    std::vector<int> enders = {0x0E, 0xD5, 0x1A, 0x8E, 0x8F, 0x9A, 0x9B};
    // 0xAF is left out because it is an ordinary character within a run.
    for (int b = 0xA0; b <= 0xBF; ++b)
        if (b != 0xAF) enders.push_back(b);
    for (int e : enders) {
        SCOPED_TRACE(e);
        HandlerEnv env;
        env.text.charWidth = 8.0;
        // The 0x41 and 0x0E after the tested byte would complete a run if that byte were taken as
        // a character, so a wrong classification shows up as an emitted object.
        env.run(decodeTextString, {0x0F, (unsigned char)e, 0x41, 0x0E});
        EXPECT_EQ(env.cursor.offset, 0);
        EXPECT_EQ(env.objectCount(), 0);
        EXPECT_EQ(env.state.currentX, 0);
    }
}

// The pen is 32-bit and wraps in two's complement. Two characters of width 8 advance 24, and
// INT32_MAX + 24 is INT32_MIN + 23. A movement too large for 32 bits is first clamped to
// INT32_MAX, so from x = 1 it lands on INT32_MIN. A NaN movement counts as zero.
TEST_F(TextTest, MovementWrapsInsteadOfOverflowing) {
    const struct {
        const char* name;
        Bytes stream;
        int32_t x, y;
        double width, height;
        int32_t endX, endY;
    } cases[] = {
        {"advance past the top", {0x0F, 0x48, 0x69, 0x0E}, INT32_MAX, 0, 8.0, 0, INT32_MIN + 23, 0},
        {"huge width saturates, then wraps", {0x0F, 0x48, 0x0E}, 1, 0, 1e300, 0, INT32_MIN, 0},
        {"drop past the bottom", {0x0F, 0x0D, 0x0A, 0x0E}, 0, INT32_MIN, 0, 10.0, 0, INT32_MAX - 19},
        {"NaN width moves nothing", {0x0F, 0x48, 0x0E}, 5, 6, std::nan(""), 0, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.currentX = c.x;
        env.state.currentY = c.y;
        env.text.charWidth = c.width;
        env.text.charHeight = c.height;
        EXPECT_EQ(env.run(decodeTextString, c.stream), 1);
        EXPECT_EQ(env.state.currentX, c.endX);
        EXPECT_EQ(env.state.currentY, c.endY);
    }
}

TEST_F(TextTest, MegabyteRunIsEmittedWhole) {
    const size_t n = 1u << 20;
    Bytes b;
    // Room for the characters plus the start and end bytes.
    b.reserve(n + 2);
    b.push_back(0x0F);
    for (size_t i = 0; i < n; ++i) b.push_back((unsigned char)(0x41 + i % 26));
    b.push_back(0x0E);
    HandlerEnv env;
    env.text.charWidth = 1.0;
    ASSERT_EQ(env.run(decodeTextString, b), 1);
    EXPECT_EQ(env.cursor.offset, (int32_t)n);
    EXPECT_EQ(env.state.currentX, (int32_t)n + 1);
    ASSERT_EQ(env.objectCount(), 1);
    const VecObjectView o = env.object(0);
    ASSERT_EQ(o.textLength, (int32_t)n);
    // The letters repeat every 26 units, so a lost or doubled block of 4096 units, for instance,
    // would shift the pattern by 14 letters and be noticed by sampling alone.
    for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(o.text[i], 0x41 + i % 26) << i;
    // The stride steps over the last unit, so the tail is checked separately.
    EXPECT_EQ(o.text[n - 1], 0x41 + (n - 1) % 26);
}

TEST_F(TextTest, FailedBufferDropsTheRunAndKeepsCollectedPosition) {
    // Failing each allocation in turn: the run is dropped, the pen stays, and
    // the cursor rests on the last character collected so far.
    const size_t n = 300;
    Bytes b = {OP_TEXT_START};
    for (size_t i = 0; i < n; ++i) b.push_back(0x61);
    b.push_back(0x0E);
    int64_t bufferFailures = 0;
    bool finished = false;
    // Each pass fails a later allocation, until a pass makes fewer than k calls and so never
    // reaches the failing one. The bound of 64 only stops a loop that would not end; hitting it
    // leaves finished false.
    for (int64_t k = 1; k < 64 && !finished; ++k) {
        SCOPED_TRACE(k);
        HandlerEnv env;
        env.text.charWidth = 3.0;
        env.state.currentX = 40;
        krnTestReset();
        // Armed after HandlerEnv is built, so that the failure falls in the decoding and not in
        // the setup.
        krnTestFailAllocAt(k);
        const int32_t status = env.run(decodeTextString, b);
        // Read before the reset below, while the count still belongs to this run.
        const int64_t calls = krnTestAllocCalls();
        krnTestReset();
        if (calls < k) finished = true;  // no allocation failed
        if (status == 1) {
            // Nothing failed, or the kernel recovered from the failure itself.
            EXPECT_EQ(env.objectCount(), 1);
            // 300 characters of width 3 advance 301 x 3 = 903, from 40 to 943.
            EXPECT_EQ(env.state.currentX, 40 + 3 * (int32_t)(n + 1));
            EXPECT_EQ(env.cursor.offset, (int32_t)n);
            continue;
        }
        // An error is acceptable only in a pass where an allocation was really made to fail.
        EXPECT_FALSE(finished);
        EXPECT_EQ(env.objectCount(), 0);
        EXPECT_EQ(env.state.currentX, 40);
        if (k == 1) {
            // With the very first allocation refused, no character has been collected yet.
            EXPECT_EQ(env.cursor.offset, 0);
        } else {
            EXPECT_GE(env.cursor.offset, 1);
            EXPECT_LE(env.cursor.offset, (int32_t)n);
        }
        // The cursor short of the run's end: a growth of the buffer failed.
        if (env.cursor.offset < (int32_t)n) {
            EXPECT_EQ(status, STATUS_NO_MEMORY);
            ++bufferFailures;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(bufferFailures, 3);  // the first buffer and at least two growths
    // Growth is geometric: a 300-character run needs few allocations.
    EXPECT_LT(bufferFailures, 20);
}

// The pen moves only once the object has been emitted. The cursor has already passed the one
// character and stays on the ending byte, and the emitter's status is returned unchanged.
TEST_F(TextTest, FailedEmitMovesNothing) {
    HandlerEnv env;
    env.text.charWidth = 8.0;
    krnTestForceResult("vecInitObject", STATUS_INVALID_PARAMETER, 1);
    EXPECT_EQ(env.run(decodeTextString, {0x0F, 0x41, 0x0E}), STATUS_INVALID_PARAMETER);
    // Clears the forced result so that it cannot reach a later test.
    krnTestReset();
    EXPECT_EQ(env.state.currentX, 0);
    EXPECT_EQ(env.cursor.offset, 1);
    EXPECT_EQ(env.objectCount(), 0);
}

// Without a text record not even the valid character 0x41 is consumed, hence the cursor at 0.
TEST_F(TextTest, NoAttributesRecordGivesAnEmptyRun) {
    HandlerEnv env;
    env.state.text = nullptr;
    env.run(decodeTextString, {0x0F, 0x41, 0x0E});
    EXPECT_EQ(env.cursor.offset, 0);
    EXPECT_EQ(env.objectCount(), 0);
}

// ---- Through the driver ----

struct Decoded {
    std::vector<Units> texts;
    std::vector<double> anchorsX;
    int32_t currentX = 0, currentY = 0;
};

// Decodes a whole stream from memory into a fresh document. It suits only streams whose objects
// are all text, since every object's type is checked. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
Decoded decode(const Bytes& bytes) {
    Decoded out;
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0);
    EXPECT_EQ(vecInit(doc.data()), 1);
    const KrnFile f = krnOpenMemoryFile(bytes.data(), bytes.size());
    DecoderState state{};
    state.document = doc.data();
    EXPECT_EQ(decodeStream(f, &state), 1);
    krnCloseFile(f);
    for (int64_t i = 0; i < vecObjectCount(doc.data()); ++i) {
        VecObjectView v{};
        EXPECT_EQ(vecGetObject(doc.data(), i, &v), 1);
        EXPECT_EQ(v.type, (uint32_t)OBJECT_TEXT);
        out.texts.push_back(textOf(v));
        out.anchorsX.push_back(v.anchorX);
    }
    out.currentX = state.currentX;
    out.currentY = state.currentY;
    // The colour map hangs off the decoder state and not the document, so it is released
    // separately from vecFree.
    krnFree(state.colorMap, __LINE__, TAG_DESC);
    vecFree(doc.data());
    return out;
}

TEST_F(TextTest, DriverStartsRunsAtEachTextStartByte) {
    naptest::StreamBuilder sb;
    sb.text(0, 8, 10);  // character size 8 x 10
    // Runs start here at OP_TEXT_START, 0x09, 0x89 and 0x8F. The second 0x8F has two roles: it
    // ends the run of 0x44 and, read again by the driver, starts the run of 0x45.
    sb.raw({OP_TEXT_START, 0x41, 0x0E, 0x09, 0x42, 0x0E, 0x89, 0x43, 0x1A, 0x8F, 0x44, 0x8F, 0x45, 0x0E});
    const Decoded d = decode(sb.bytes());
    const std::vector<Units> expected = {{0x41}, {0x42}, {0x43}, {0x44}, {0x45}};
    EXPECT_EQ(d.texts, expected);
    ASSERT_EQ(d.anchorsX.size(), 5u);
    // Each one-character run advances (1 + 1) x 8 = 16, so the anchors are 0, 16, 32, 48 and 64,
    // and the pen ends at 80.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d.anchorsX[i], 16.0 * (double)i) << i;
    EXPECT_EQ(d.currentX, 80);
}

TEST_F(TextTest, DriverHandlesTheEndingOpcode) {
    // The run ends at 0xA4 (POINT SET ABS), which then moves the pen; the
    // unterminated run after it is dropped and ends the walk.
    naptest::StreamBuilder sb;
    sb.raw({OP_TEXT_START, 0x31, 0x32, 0xA4}).raw(naptest::multiValue(7, 9)).raw({OP_TEXT_START, 0x41, 0x42});
    const Decoded d = decode(sb.bytes());
    const std::vector<Units> expected = {{0x31, 0x32}};
    EXPECT_EQ(d.texts, expected);
    EXPECT_EQ(d.currentX, 7);
    EXPECT_EQ(d.currentY, 9);
}

TEST_F(TextTest, AllocationSweepOverEveryCommandOfThisArea) {
    naptest::StreamBuilder sb;
    // One stream mixes colour map definition and growth, arcs and text, so that the sweep meets
    // the allocations of all three. The text size is set before the runs, and the last run
    // contains a 0x09, which becomes a space, and ends at 0xB0.
    sb.raw({OP_SELECT_COLOR, 0x42, OP_SET_COLOR, 0x7F, 0x7F, 0x7F})                // define entry 2
        .raw({OP_SELECT_COLOR, 0x45, opEightBit(OP_SET_COLOR), 0x49, 0x49, 0x49})  // grow the map to 5
        .raw({OP_SELECT_COLOR, 0x42})                                              // select
        .raw({OP_SELECT_COLOR, 0x61})                                              // default
        .setColor(1, 2, 3)
        .raw({OP_SET_COLOR, 0x60, OP_ARC_OUTLINED})  // short colour operand, then ARC with an empty run
        .pointSetAbs(0, 0)                           // ... whose bytes that ARC reads
        .pointSetAbs(3, 4)
        .cmd(OP_ARC_OUTLINED, {{-7, -1}, {1, -7}})                          // arc
        .cmd(OP_ARC_FILLED, {{10, 0}, {-10, 0}})                            // filled circle
        .cmd(opEightBit(OP_SET_ARC_OUTLINED), {{3, 4}, {-7, -1}, {1, -7}})  // set & arc
        .cmd(OP_SET_ARC_FILLED, {{10, 0}, {-10, 10}, {-10, -10}})           // abandoned filled arc
        .cmd(OP_ARC_OUTLINED, {{20, 0}})                                    // one displacement
        .text(0, 8, 10)
        .textRun(std::string(40, 'x'))
        .raw({OP_TEXT_START, 0x41, 0x0D, 0x0A, 0x42, 0x0E})
        .raw({opEightBit(OP_TEXT_TAB), 0x43, 0x09, 0x44, 0xB0});
    const int64_t runs = naptest::sweepInfoAllocations(sb.bytes());
    // Guards against a sweep that passes because it hardly ran.
    EXPECT_GT(runs, 10);
}

}  // namespace
