// The point, line, rectangle, polygon and field commands: point lists, the
// current point, fixed-count operands, the pending fill and the 32-bit edge.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "Common/NAPDesc.h"
#include "descriptor_capture.h"
#include "handler_env.h"
#include "harness.h"
#include "sweep.h"

using naptest::Bytes;
using naptest::HandlerEnv;
using naptest::multiValue;
using naptest::StreamBuilder;
using Point = std::pair<double, double>;

namespace {

// Checks the figure handlers at two levels. Direct tests build an opcode with packed operands,
// hand it to one handler through a HandlerEnv, then compare the object drawn, the current point,
// the pending fill and the cursor. Driver tests build a whole stream with StreamBuilder and run it
// through decodeBytes, which shows what one command leaves behind for the next. The expected
// values hang together through the cursor convention: the opcode sits at offset 0 and the cursor
// ends on the last operand byte consumed.
class FigureTest : public naptest::LeakCheckedTest {};

// Packs each pair into n bytes after the opcode, so k operands end at offset k * n: two operands
// at the default width end at 6. The width must match multiValueBytes in the state that decodes
// them, so tests that pass another n set that field too.
Bytes command(int opcode, std::initializer_list<std::pair<int64_t, int64_t>> operands, int n = 3) {
    Bytes b{(unsigned char)opcode};
    for (const auto& p : operands) {
        const Bytes op = multiValue(p.first, p.second, n);
        b.insert(b.end(), op.begin(), op.end());
    }
    return b;
}

// Takes the left side by value and appends to that copy, so a shared run such as `two` can be used
// in several cases without changing.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The object stores its points as one flat array, x at 2 * i and y at 2 * i + 1, so pointCount
// counts pairs and not doubles.
std::vector<Point> pointsOf(const VecObjectView& v) {
    std::vector<Point> out;
    for (int i = 0; i < v.pointCount; ++i) out.emplace_back(v.points[2 * i], v.points[2 * i + 1]);
    return out;
}

// One run of a list handler: the state before it, and the figure and state it must leave.
// Coordinates are doubles because the drawn points are; the current point is a 32-bit integer, so
// the loop casts before setting or comparing it.
struct ListCase {
    const char* name;
    HandlerEnv::Handler handler;
    Point start;
    // clang-format off
    Bytes bytes;             // opcode first; a 0x30 or end follows the run
    uint32_t type;           // 0: nothing drawn
    std::vector<Point> points;
    // Where the point must end up. Lines leave it on their last point, polygons return it to their
    // first. For the SET form of polygon that is the first operand, (-20, 30), and not the old
    // current point.
    Point current;
    int32_t cursor;          // where the handler leaves the cursor
    // clang-format on
};

TEST_F(FigureTest, ListCommands) {
    // One byte short of a three-byte operand. LINE and POLY still draw a figure holding just the
    // start point, while SET & POLY draws nothing, since its first point would have come from the
    // missing operand.
    const Bytes two = {0x41, 0x42};
    // Relative operands add up one after another: LINE REL from (100, 100) with (10, 0) and (0,
    // -10) passes (110, 100) and ends at (110, 90). The relative point commands begin their sum at
    // zero instead, so (10, 5) and (-3, 2) give (7, 7) and the start of (99, 99) plays no part.
    // Leftover bytes that don't fill an operand are not counted in the cursor: the seven-byte POLY
    // run ends at 6.
    const std::vector<ListCase> cases = {
        // clang-format off
        {"LINE REL", decodeLineRel, {100, 100}, command(OP_LINE_REL, {{10, 0}, {0, -10}}), OBJECT_POLYLINE,
         {{100, 100}, {110, 100}, {110, 90}}, {110, 90}, 6},
        {"LINE ABS", decodeLineAbs, {5, 5}, command(OP_LINE_ABS, {{20, 0}, {20, 30}}), OBJECT_POLYLINE,
         {{5, 5}, {20, 0}, {20, 30}}, {20, 30}, 6},
        {"LINE ABS short run", decodeLineAbs, {5, 6}, Bytes{0x28} + two + Bytes{0x30}, OBJECT_POLYLINE, {{5, 6}},
         {5, 6}, 0},
        {"LINE REL short run", decodeLineRel, {-5, 6}, Bytes{0x29} + two, OBJECT_POLYLINE, {{-5, 6}}, {-5, 6}, 0},
        {"POLY seven-byte run", decodePoly, {7, 8}, command(OP_POLY_OUTLINED, {{10, 0}, {0, 10}}) + Bytes{0x47, 0x30},
         OBJECT_POLYGON, {{7, 8}, {17, 8}, {17, 18}}, {7, 8}, 6},
        {"POLY two-byte run", decodePoly, {7, 8}, Bytes{0x34} + two + Bytes{0x30}, OBJECT_POLYGON, {{7, 8}}, {7, 8},
         0},
        {"SET & POLY two-byte run", decodeSetPoly, {7, 8}, Bytes{0x36} + two + Bytes{0x30}, 0, {}, {7, 8}, 0},
        {"SET & POLY", decodeSetPoly, {7, 8}, command(OP_SET_POLY_OUTLINED, {{-20, 30}, {5, 0}, {0, -5}}),
         OBJECT_POLYGON, {{-20, 30}, {-15, 30}, {-15, 25}}, {-20, 30}, 9},
        {"POINT SET REL one operand", decodeRelativePoints, {99, 99}, command(OP_POINT_SET_REL, {{-4, 12}}), 0, {},
         {-4, 12}, 3},
        {"POINT REL sums", decodeRelativePoints, {99, 99}, command(OP_POINT_REL, {{10, 5}, {-3, 2}}), 0, {}, {7, 7}, 6},
        {"LINE ABS empty run", decodeLineAbs, {1, 2}, Bytes{0x28, 0x30}, 0, {}, {1, 2}, 0},
        {"LINE REL empty run", decodeLineRel, {1, 2}, Bytes{0x29}, 0, {}, {1, 2}, 0},
        {"POLY empty run", decodePoly, {1, 2}, Bytes{0x34, 0x09}, 0, {}, {1, 2}, 0},
        {"SET & POLY empty run", decodeSetPoly, {1, 2}, Bytes{0x36, 0x36}, 0, {}, {1, 2}, 0},
        {"POINT REL empty run", decodeRelativePoints, {1, 2}, Bytes{0x27, 0xA0}, 0, {}, {1, 2}, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.currentX = (int32_t)c.start.first;
        env.state.currentY = (int32_t)c.start.second;
        // Set for every case, so that a handler which wrongly clears the fill is caught as well as
        // one which fails to use it.
        env.state.fillNext = 1;
        env.run(c.handler, c.bytes);
        EXPECT_EQ(env.cursor.offset, c.cursor);
        EXPECT_EQ(env.state.currentX, (int32_t)c.current.first);
        EXPECT_EQ(env.state.currentY, (int32_t)c.current.second);
        // The point list is working storage, and no handler may leave a pointer to it in the
        // state, whether or not it drew.
        EXPECT_EQ(env.state.points, nullptr);
        if (c.type == 0) {
            EXPECT_EQ(env.objectCount(), 0);
            // A command that draws nothing must keep the pending fill for a later figure.
            EXPECT_EQ(env.state.fillNext, 1);
            continue;
        }
        // Has to be an ASSERT, because object(0) is read next and needs an object to exist.
        ASSERT_EQ(env.objectCount(), 1);
        const VecObjectView v = env.object(0);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(pointsOf(v), c.points);
        // Only polygons consume the pending fill.
        EXPECT_EQ(env.state.fillNext, c.type == OBJECT_POLYGON ? 0 : 1);
        if (c.type == OBJECT_POLYGON) {
            // Style 0 is solid. The named opcodes in the polygon cases are the outlined ones, so
            // the solid brush comes from the pending fill.
            EXPECT_EQ(v.brushStyle, 0u);
        }
    }
}

// The list handlers keep the operand they are reading outside the state and
// store it once: afterwards the state holds the last operand, as after
// reading each in turn.
TEST_F(FigureTest, ListLeavesItsLastOperandInTheState) {
    // Every handler gets the same bytes, LINE ABS opcode included, since only the operand reading
    // is under test.
    for (auto handler : {decodeLineAbs, decodeLineRel, decodePoly, decodeSetPoly, decodeRelativePoints}) {
        for (int n : {3, 4}) {
            HandlerEnv env;
            env.state.multiValueBytes = n;
            // The negative x in the middle is deliberate: -7 sets the x sign, and the final 30 has
            // to clear it again. A handler that stored only the magnitude of its last operand
            // would leave signX at 1.
            env.run(handler, command(OP_LINE_ABS, {{10, 10}, {-7, 20}, {30, -1}}, n));
            EXPECT_EQ(env.cursor.offset, 3 * n);
            EXPECT_EQ(env.state.deltaX, 30);
            EXPECT_EQ(env.state.deltaY, -1);
            EXPECT_EQ(env.state.signX, 0);
            EXPECT_EQ(env.state.signY, 1);
        }
    }
}

// A list handler must be all or nothing: when its allocation fails it reports STATUS_NO_MEMORY and
// leaves the current point, the pending fill and the cursor as they were, with no object made and
// no point list left in the state.
TEST_F(FigureTest, ListAllocationFailureDoesNothing) {
    for (auto handler : {decodeLineAbs, decodeLineRel, decodePoly, decodeSetPoly, decodeRelativePoints}) {
        HandlerEnv env;
        env.state.currentX = 3;
        env.state.currentY = 4;
        env.state.fillNext = 1;
        env.load(command(OP_LINE_ABS, {{10, 10}, {20, 20}}));
        krnTestReset();
        krnTestFailAllocAt(1);
        // Calls the handler directly because its return value is what is checked. The stream is
        // loaded before the failure is set up, so the handler is the code that meets it.
        EXPECT_EQ(handler(env.stream.data(), &env.state, &env.cursor), STATUS_NO_MEMORY);
        krnTestReset();
        EXPECT_EQ(env.objectCount(), 0);
        EXPECT_EQ(env.state.currentX, 3);
        EXPECT_EQ(env.state.currentY, 4);
        EXPECT_EQ(env.state.fillNext, 1);
        EXPECT_EQ(env.cursor.offset, 0);
        EXPECT_EQ(env.state.points, nullptr);
    }
}

// These commands read a set number of operands and ignore the rest of the run, unlike the list
// commands: SET & LINE REL with four operands uses two and leaves the cursor at 6.
TEST_F(FigureTest, FixedCountCommands) {
    struct Case {
        const char* name;
        HandlerEnv::Handler handler;
        Point start;
        Bytes bytes;
        uint32_t type;
        std::vector<Point> points;
        Point current;
        int32_t cursor;
    };
    // A rectangle's operand is a signed size, and only x of the current point advances. From (10,
    // 20) with size (5, -8) the far corner is (15, 12) and the point moves to (15, 20). In the SET
    // form the first operand is the corner and the second the size, so (10, 10) with (-20, -5)
    // reaches (-10, 5) and leaves the point at (-10, 10).
    const std::vector<Case> cases = {
        // clang-format off
        {"SET & LINE ABS", decodeSetLineAbs, {1, 1}, command(OP_SET_LINE_ABS, {{-3, 4}, {50, -60}}), OBJECT_LINE,
         {{-3, 4}, {50, -60}}, {50, -60}, 6},
        {"SET & LINE REL with four operands", decodeSetLineRel, {1, 1},
         command(OP_SET_LINE_REL, {{-3, 4}, {50, -60}, {7, 7}, {8, 8}}), OBJECT_LINE, {{-3, 4}, {47, -56}}, {47, -56},
         6},
        {"RECT negative size", decodeRect, {10, 20}, command(OP_RECT_OUTLINED, {{5, -8}}), OBJECT_RECTANGLE,
         {{10, 20}, {15, 12}}, {15, 20}, 3},
        {"SET & RECT", decodeSetRect, {1, 1}, command(OP_SET_RECT_OUTLINED, {{0, 0}, {40, 30}}), OBJECT_RECTANGLE,
         {{0, 0}, {40, 30}}, {40, 0}, 6},
        {"SET & RECT negative size", decodeSetRect, {1, 1}, command(OP_SET_RECT_OUTLINED, {{10, 10}, {-20, -5}}),
         OBJECT_RECTANGLE, {{10, 10}, {-10, 5}}, {-10, 10}, 6},
        // Operands that run past the end: nothing drawn, the point stays; the
        // cursor stays on the last operand that did decode.
        {"SET & LINE ABS cut short", decodeSetLineAbs, {1, 2}, command(OP_SET_LINE_ABS, {{5, 5}}) + Bytes{0x41}, 0, {},
         {1, 2}, 3},
        {"SET & LINE REL cut short", decodeSetLineRel, {1, 2}, command(OP_SET_LINE_REL, {{5, 5}}), 0, {}, {1, 2}, 3},
        {"RECT cut short", decodeRect, {1, 2}, Bytes{0x30, 0x41, 0x41}, 0, {}, {1, 2}, 0},
        {"SET & RECT cut short", decodeSetRect, {1, 2}, command(OP_SET_RECT_OUTLINED, {{5, 5}}) + Bytes{0x41, 0x41}, 0,
         {}, {1, 2}, 3},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.currentX = (int32_t)c.start.first;
        env.state.currentY = (int32_t)c.start.second;
        env.run(c.handler, c.bytes);
        EXPECT_EQ(env.cursor.offset, c.cursor);
        EXPECT_EQ(env.state.currentX, (int32_t)c.current.first);
        EXPECT_EQ(env.state.currentY, (int32_t)c.current.second);
        if (c.type == 0) {
            EXPECT_EQ(env.objectCount(), 0);
            continue;
        }
        ASSERT_EQ(env.objectCount(), 1);
        const VecObjectView v = env.object(0);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(pointsOf(v), c.points);
    }
}

// The new point takes x from the first operand, and y from both operands' y added together less
// the character height, cut to an integer. With 50, -12 and 2.5 that is 35.5, so 35. The x of the
// second operand has no effect, and a negative height raises y: 0 + 10.25 gives 10.
TEST_F(FigureTest, FieldMovesTheCurrentPoint) {
    const struct {
        Point first, second;
        double charHeight;
        Point current;
    } cases[] = {
        // clang-format off
        {{4, 50}, {30, -12}, 2.5, {4, 35}},
        {{4, 50}, {30, -12}, 0.0, {4, 38}},
        {{0, -1}, {9, -2}, 0.5, {0, -3}},   // -3.5 truncates toward zero
        {{0, 1}, {0, 1}, 2.5, {0, 0}},      // -0.5 truncates to 0
        {{-7, 0}, {0, 0}, -10.25, {-7, 10}},
        // clang-format on
    };
    for (const auto& c : cases) {
        HandlerEnv env;
        env.state.currentX = 99;
        env.state.currentY = 99;
        env.text.charHeight = c.charHeight;
        env.run(decodeField, command(OP_FIELD, {{(int64_t)c.first.first, (int64_t)c.first.second},
                                                {(int64_t)c.second.first, (int64_t)c.second.second}}));
        EXPECT_EQ(env.state.currentX, (int32_t)c.current.first);
        EXPECT_EQ(env.state.currentY, (int32_t)c.current.second);
        EXPECT_EQ(env.cursor.offset, 6);
        EXPECT_EQ(env.objectCount(), 0);
    }
    // The two operands decode independently.
    HandlerEnv env;
    env.state.currentX = 99;
    env.state.currentY = 98;
    env.text.charHeight = 1.0;
    // Only the first operand is complete, so the point becomes exactly (4, 50): without the second
    // operand the character height of 1.0 isn't subtracted either.
    env.run(decodeField, command(OP_FIELD, {{4, 50}}) + Bytes{0x41});
    EXPECT_EQ(env.state.currentX, 4);
    EXPECT_EQ(env.state.currentY, 50);
    EXPECT_EQ(env.cursor.offset, 3);
    env.state.currentX = 99;
    // With no complete operand the point is left alone. The environment is reused, so the y of 50
    // is left over from the run before, while x was reset to 99.
    env.run(decodeField, Bytes{0x38, 0x41});
    EXPECT_EQ(env.state.currentX, 99);
    EXPECT_EQ(env.state.currentY, 50);
    EXPECT_EQ(env.cursor.offset, 0);
}

TEST_F(FigureTest, ThirtyTwoBitEdge) {
    // Fixed-count additions wrap as two's complement.
    HandlerEnv env;
    env.state.currentX = INT32_MAX;
    env.state.currentY = INT32_MIN;
    naptest::DescriptorCapture cap;
    // x goes from INT32_MAX up by 1 to INT32_MIN, and y from INT32_MIN down by 1 to INT32_MAX. The
    // current point then takes the wrapped x but keeps its own y, which is why both end at
    // INT32_MIN.
    env.run(decodeRect, command(OP_RECT_OUTLINED, {{1, -1}}));
    ASSERT_EQ(cap.objects.size(), 1u);
    EXPECT_EQ(cap.objects[0].slotX(DESC_POINT_A), 2147483647.0);
    EXPECT_EQ(cap.objects[0].slotY(DESC_POINT_A), -2147483648.0);
    EXPECT_EQ(cap.objects[0].slotX(DESC_POINT_B), -2147483648.0);
    EXPECT_EQ(cap.objects[0].slotY(DESC_POINT_B), 2147483647.0);
    EXPECT_EQ(env.state.currentX, INT32_MIN);
    EXPECT_EQ(env.state.currentY, INT32_MIN);

    // List sums stay exact in the figure and saturate in the current point.
    const int count = 300;
    Bytes line{OP_LINE_REL};
    for (int i = 0; i < count; ++i) line = line + multiValue(8388607, -8388608, 8);
    HandlerEnv big;
    big.state.multiValueBytes = 8;
    big.state.currentX = 5;
    big.run(decodeLineRel, line);
    ASSERT_EQ(big.objectCount(), 1);
    const VecObjectView v = big.object(0);
    ASSERT_EQ(v.pointCount, count + 1);
    EXPECT_EQ(v.points[2 * count], 5.0 + 8388607.0 * count);
    EXPECT_EQ(v.points[2 * count + 1], -8388608.0 * count);
    EXPECT_EQ(big.state.currentX, INT32_MAX);
    EXPECT_EQ(big.state.currentY, INT32_MIN);

    HandlerEnv points;
    points.state.multiValueBytes = 8;
    // Swaps only the opcode, so the relative point handler gets the same operands and must
    // saturate too, though it draws no figure.
    line[0] = 0x27;
    points.run(decodeRelativePoints, line);
    EXPECT_EQ(points.state.currentX, INT32_MAX);
    EXPECT_EQ(points.state.currentY, INT32_MIN);
}

// ---- Through the driver ----

TEST_F(FigureTest, PendingFillCarriesToTheNextClosedFigure) {
    StreamBuilder sb;
    // POLY FILLED has no operands here, so it draws nothing and leaves its fill pending. The first
    // outlined rectangle uses it up and the second is hollow again. The widths move x from 10 to
    // 15 and then 21.
    sb.pointSetAbs(10, 10).op(OP_POLY_FILLED).cmd(OP_RECT_OUTLINED, {{5, 5}}).cmd(OP_RECT_OUTLINED, {{6, 6}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[0].type, (uint32_t)OBJECT_RECTANGLE);
    EXPECT_EQ(r.objects[0].u32(DESC_RECTANGLE_BRUSH + BRUSH_STYLE), 0u);  // solid
    EXPECT_EQ(r.objects[1].u32(DESC_RECTANGLE_BRUSH + BRUSH_STYLE), 1u);  // hollow
    EXPECT_EQ(r.state.fillNext, 0);
    EXPECT_EQ(r.state.currentX, 21);
}

TEST_F(FigureTest, SetRectFilledAndSizeFromTheNextCommand) {
    {
        StreamBuilder sb;
        // Here the fill comes from the command's own opcode and is spent on its own rectangle, so
        // none is pending afterwards.
        sb.cmd(OP_SET_RECT_FILLED, {{0, 0}, {40, 30}});
        const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
        ASSERT_EQ(r.objects.size(), 1u);
        EXPECT_EQ(r.objects[0].u32(DESC_RECTANGLE_BRUSH + BRUSH_STYLE), 0u);
        EXPECT_EQ(r.objects[0].slotX(DESC_POINT_B), 40.0);
        EXPECT_EQ(r.objects[0].slotY(DESC_POINT_B), 30.0);
        EXPECT_EQ(r.state.currentX, 40);
        EXPECT_EQ(r.state.currentY, 0);
        EXPECT_EQ(r.state.fillNext, 0);
    }
    // The size comes from 0x24 0x40 0x41 = (-256, -255); that POINT SET ABS is
    // never run, so the RECT after it starts at (10 - 256, 10).
    StreamBuilder sb;
    // Each byte gives three bits of x and then three of y, the first group holding the signs: 0x24
    // is 100 100, 0x40 is 000 000 and 0x41 is 000 001, which makes x 100000000 = -256 and y
    // 100000001 = -255. Added to (10, 10) this puts the far corner at (-246, -245).
    sb.cmd(OP_SET_RECT_OUTLINED, {{10, 10}}).raw({OP_POINT_SET_ABS, 0x40, 0x41}).cmd(OP_RECT_OUTLINED, {{1, 1}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[0].slotX(DESC_POINT_B), -246.0);
    EXPECT_EQ(r.objects[0].slotY(DESC_POINT_B), -245.0);
    EXPECT_EQ(r.objects[1].slotX(DESC_POINT_A), -246.0);
    EXPECT_EQ(r.objects[1].slotY(DESC_POINT_A), 10.0);
}

TEST_F(FigureTest, SkippedOperandBytesAreNotCommands) {
    // POLY with a seven-byte run then RECT: the stray seventh byte is passed over.
    StreamBuilder sb;
    sb.pointSetAbs(1, 2).cmd(OP_POLY_OUTLINED, {{3, 0}, {0, 3}}).raw({0x7C}).cmd(OP_RECT_OUTLINED, {{2, 2}});
    const naptest::StreamRun r = naptest::decodeBytes(sb.bytes());
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[0].type, (uint32_t)OBJECT_POLYGON);
    // The start point plus the two operands; the stray byte adds no fourth point.
    EXPECT_EQ(r.objects[0].i32(DESC_LIST_COUNT), 3);
    EXPECT_EQ(r.objects[1].type, (uint32_t)OBJECT_RECTANGLE);
    // The rectangle starts at (1, 2) because the polygon returned the current point to its start.
    EXPECT_EQ(r.objects[1].slotX(DESC_POINT_A), 1.0);
    EXPECT_EQ(r.objects[1].slotY(DESC_POINT_A), 2.0);
}

// Setting the top bit of an opcode must not change its meaning, so each command is decoded in both
// forms and the results compared.
TEST_F(FigureTest, EightBitOpcodesMatchSevenBit) {
    for (int opcode : {0x25, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}) {
        SCOPED_TRACE(opcode);
        auto stream = [](int op) {
            StreamBuilder sb;
            // The closing rectangle turns the state left by the tested command into output: its
            // corner shows the current point and its brush any pending fill.
            sb.text(0, 3, 2).pointSetAbs(-9, 14).cmd(op, {{12, -7}, {-30, 25}, {4, 4}}).cmd(OP_RECT_OUTLINED, {{1, 2}});
            return sb.bytes();
        };
        const naptest::StreamRun seven = naptest::decodeBytes(stream(opcode));
        const naptest::StreamRun eight = naptest::decodeBytes(stream(opcode | 0x80));
        // Without this, two runs that both drew nothing would count as a match.
        ASSERT_GE(seven.objects.size(), 1u);
        ASSERT_EQ(seven.objects.size(), eight.objects.size());
        for (size_t i = 0; i < seven.objects.size(); ++i) {
            EXPECT_EQ(seven.objects[i].type, eight.objects[i].type);
            // Compare every byte but the point-copy address.
            std::vector<unsigned char> a = seven.objects[i].bytes, b = eight.objects[i].bytes;
            // Bytes 32 to 39 hold the address, which can differ between two runs of the same
            // stream, so they are zeroed in both copies. The points themselves are still compared
            // through pointBytes.
            if (a.size() >= 40 &&
                (seven.objects[i].type == OBJECT_POLYLINE || seven.objects[i].type == OBJECT_POLYGON)) {
                std::fill(a.begin() + 32, a.begin() + 40, 0);
                std::fill(b.begin() + 32, b.begin() + 40, 0);
            }
            EXPECT_EQ(a, b);
            EXPECT_EQ(seven.objects[i].pointBytes, eight.objects[i].pointBytes);
        }
        EXPECT_EQ(seven.state.currentX, eight.state.currentX);
        EXPECT_EQ(seven.state.currentY, eight.state.currentY);
        EXPECT_EQ(seven.state.fillNext, eight.state.fillNext);
    }
}

// Puts list, fixed-count and field commands in one stream together with domain, text, texture and
// reset, so that the sweep covers allocations made across a mixed sequence and not just within a
// single handler.
TEST_F(FigureTest, AllocationFailureSweep) {
    StreamBuilder sb;
    sb.domain(3, 1, 2)
        .text(1, 4, 6)
        .raw({OP_TEXTURE, 0x41})
        .raw({OP_RESET})
        .cmd(OP_POINT_SET_REL, {{1, 1}, {2, 2}})
        .cmd(OP_POINT_REL, {{3, 3}})
        .cmd(OP_LINE_ABS, {{10, 0}, {10, 10}})
        .cmd(OP_LINE_REL, {{5, 5}, {-5, 5}})
        .cmd(OP_SET_LINE_ABS, {{0, 0}, {9, 9}})
        .cmd(OP_SET_LINE_REL, {{1, 1}, {2, 2}})
        .cmd(OP_RECT_FILLED, {{4, 4}})
        .cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {3, 3}})
        .cmd(OP_POLY_FILLED, {{5, 0}, {0, 5}})
        .cmd(OP_SET_POLY_OUTLINED, {{1, 1}, {4, 0}, {0, 4}})
        .cmd(OP_FIELD, {{2, 2}, {8, 8}})
        .domain(2, 2)
        .raw({OP_DOMAIN, 0x48, 0x78});
    EXPECT_GT(naptest::sweepInfoAllocations(sb.bytes()), 10);
}

}  // namespace
