// The arc commands, the circle through three points and the angle helpers.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "Common/NAPDesc.h"
#include "handler_env.h"
#include "harness.h"

using naptest::Bytes;
using naptest::HandlerEnv;

namespace {

class ArcTest : public naptest::LeakCheckedTest {};

// ---- Circle geometry ----

struct CircleCase {
    const char* name;
    ArcPoint a, b, c;
    // A negative value marks a case without a circle, and then cx and cy are not looked at.
    double radius;  // -1.0: no circle
    double cx, cy;
};

TEST(CircleGeometry, ThroughThreePoints) {
    // For end equal to start, the chord to the middle point is the diameter: (0, 0) and (10, 0)
    // give centre (5, 0) and radius 5. This holds for horizontal and vertical chords; a slanted
    // one gives no circle.
    const std::vector<CircleCase> cases = {
        {"on a circle about the origin", {3, 4}, {-4, 3}, {-3, -4}, 5.0, 0.0, 0.0},
        {"start level with the centre", {10, 0}, {0, 10}, {-10, 0}, 10.0, 0.0, 0.0},
        {"end equal to start, horizontal", {0, 0}, {10, 0}, {0, 0}, 5.0, 5.0, 0.0},
        {"end equal to start, vertical", {0, 0}, {0, 10}, {0, 0}, 5.0, 0.0, 5.0},
        {"vertical then horizontal chord", {-5, -5}, {-5, 5}, {5, 5}, 7.0710678118654755, 0.0, 0.0},
        {"three equal points", {5, 5}, {5, 5}, {5, 5}, 0.0, 5.0, 5.0},
        {"first order slanted but collinear", {0, 0}, {10, 10}, {0, 0}, -1.0, 0, 0},
        {"three distinct collinear points", {0, 0}, {1, 1}, {2, 2}, -1.0, 0, 0},
        {"all on one horizontal line: no order accepted", {0, 0}, {1, 0}, {2, 0}, -1.0, 0, 0},
        {"end equal to start, diagonal", {0, 0}, {3, 7}, {0, 0}, -1.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Radius and centre start with values no case expects, so the test can tell whether the
        // call wrote them.
        double radius = 42.0;
        ArcPoint centre{1234.5, -987.25};
        circleThroughPoints(&radius, &centre, &c.a, &c.b, &c.c);
        if (c.radius < 0) {
            EXPECT_EQ(radius, -1.0);
            EXPECT_EQ(centre.x, 1234.5);  // not written
            EXPECT_EQ(centre.y, -987.25);
        } else {
            EXPECT_NEAR(radius, c.radius, 1e-9);
            EXPECT_NEAR(centre.x, c.cx, 1e-9);
            EXPECT_NEAR(centre.y, c.cy, 1e-9);
        }
    }
}

TEST(CircleGeometry, FromOrderedPoints) {
    const struct {
        const char* name;
        ArcPoint p, q, r;
        double radius, cx, cy;
    } cases[] = {
        {"vertical then horizontal", {0, 0}, {0, 10}, {10, 10}, 7.0710678118654755, 5.0, 5.0},
        {"slanted chords", {3, 4}, {-4, 3}, {-3, -4}, 5.0, 0.0, 0.0},
        {"collinear", {0, 0}, {1, 2}, {2, 4}, -1.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double radius = 42.0;
        ArcPoint centre{1234.5, -987.25};
        // Failure looks different here than in circleThroughPoints: -1.0 is only returned and the
        // caller's radius stays 42, where the other function writes -1.0 into it.
        const double result = circleFromOrderedPoints(&radius, &centre, &c.p, &c.q, &c.r);
        if (c.radius < 0) {
            EXPECT_EQ(result, -1.0);
            EXPECT_EQ(radius, 42.0);
            EXPECT_EQ(centre.x, 1234.5);
        } else {
            EXPECT_NEAR(result, c.radius, 1e-9);
            // Exact equality is meant: on success the returned and the stored radius are the same
            // number.
            EXPECT_EQ(radius, result);
            EXPECT_NEAR(centre.x, c.cx, 1e-9);
            EXPECT_NEAR(centre.y, c.cy, 1e-9);
        }
    }
}

TEST(CircleGeometry, QuadrantsAndAngles) {
    ArcPoint pts[4] = {};
    DecoderState s{};
    s.arcPoints = pts;
    // With the centre off the origin, a test on the signs of the coordinates alone would fail: (1,
    // 0) has no negative coordinate but lies left of the centre and above it, in quadrant 2.
    s.arcCenterX = 2.0;
    s.arcCenterY = -1.0;
    const struct {
        ArcPoint p;
        int32_t quadrant;
        // The reference angle is mirrored into the quadrant of the point: 30, 180 - 30 = 150, 180
        // + 30 = 210, 360 - 30 = 330. A point level with the centre or straight above or below it
        // has quadrant 0 and gets angle 0.
        double angleFor30;  // quadrantAngle with reference 30
    } cases[] = {
        // clang-format off
        {{3, 0}, 1, 30.0},   {{1, 0}, 2, 150.0},  {{1, -2}, 3, 210.0}, {{3, -2}, 4, 330.0},
        {{3, -1}, 0, 0.0},   {{1, -1}, 0, 0.0},   {{2, 5}, 0, 0.0},    {{2, -7}, 0, 0.0},
        {{2, -1}, 0, 0.0},
        // clang-format on
    };
    // Entries 1 to 3 each get the full table, to show that the index picks the point that is used.
    for (int entry = 1; entry <= 3; ++entry) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(entry) + ": " + std::to_string(c.p.x) + ", " + std::to_string(c.p.y));
            pts[entry] = c.p;
            EXPECT_EQ(pointQuadrant(&s, entry), c.quadrant);
            EXPECT_EQ(quadrantAngle(30.0, entry, &s), c.angleFor30);
        }
    }
}

TEST(CircleGeometry, AngleBetween) {
    const struct {
        // Tells whether b is met when turning from a to c with falling angles; a itself counts and
        // c does not. From 10 to 20 the way leads down through 0 and 360, so 5 and 25 are met but
        // 15 is not. With a equal to c nothing is between.
        double a, b, c;
        int32_t between;
    } cases[] = {
        // clang-format off
        // a < c: on the decreasing way when b <= a or b > c
        {10, 5, 20, 1},   {10, 10, 20, 1},  {10, 25, 20, 1},  {10, 15, 20, 0},  {10, 20, 20, 0},
        // a >= c: on the way when c < b <= a
        {200, 100, 50, 1}, {200, 200, 50, 1}, {200, 50, 50, 0}, {200, 250, 50, 0}, {200, 10, 50, 0},
        {90, 90, 90, 0},   {90, 45, 90, 0},   {90, 135, 90, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c));
        EXPECT_EQ(isAngleBetween(c.a, c.b, c.c), c.between);
    }
}

// ---- The commands ----

enum class Shape { None, Circle, Arc, FilledArc };

struct ArcCase {
    const char* name;
    bool setForm;
    // 1 asks for a filled shape and is reset to 0 once one is drawn. The value 2 draws an outline
    // and is left as it was.
    int32_t fillNext;
    int32_t startX, startY;  // current point before
    // Each pair is relative to the point before it, except that the first pair of the set form is
    // the start itself. From (3, 4), the pairs (-7, -1) and (1, -7) lead to (-4, 3) and (-3, -4).
    std::vector<std::pair<int64_t, int64_t>> operands;
    Bytes tail;  // bytes after the operands
    Shape shape;
    // Angles are in degrees. A positive sweep runs with rising angles, a negative one with falling
    // angles.
    double cx, cy, radius, startAngle, sweep;
    int32_t endX, endY;  // current point after
    int32_t fillAfter;
};

Bytes arcStream(const ArcCase& c) {
    // The opcode comes first in the bytes given to HandlerEnv::run, but the cursor offset checked
    // afterwards counts from the byte behind it.
    Bytes b = {(unsigned char)(c.setForm ? 0x2E : 0x2C)};
    for (const auto& [x, y] : c.operands) {
        const Bytes mv = naptest::multiValue(x, y, 3);
        b.insert(b.end(), mv.begin(), mv.end());
    }
    b.insert(b.end(), c.tail.begin(), c.tail.end());
    return b;
}

TEST_F(ArcTest, CommandExamples) {
    // With one displacement the chord is the diameter: (100, 100) and (20, 0) give centre (110,
    // 100) and radius 10, and the current point ends where it began. In the set form it even stays
    // at (7, 8), not at the start point given as operand.
    const std::vector<ArcCase> cases = {
        // clang-format off
        {"arc of 180 degrees, increasing", false, 0, 3, 4, {{-7, -1}, {1, -7}}, {}, Shape::Arc,
         0, 0, 5, 53.1301024, 180, -3, -4, 0},
        {"set & arc of -180 degrees", true, 0, 50, 60, {{-3, 4}, {7, -1}, {-1, -7}}, {}, Shape::Arc,
         0, 0, 5, 126.8698976, -180, 3, -4, 0},
        {"filled arc clears fillNext", false, 1, 3, 4, {{-7, -1}, {1, -7}}, {}, Shape::FilledArc,
         0, 0, 5, 53.1301024, 180, -3, -4, 0},
        {"arc with fillNext 2 is outlined", false, 2, 3, 4, {{-7, -1}, {1, -7}}, {}, Shape::Arc,
         0, 0, 5, 53.1301024, 180, -3, -4, 2},
        {"start level with the centre", false, 1, 10, 0, {{-10, 10}, {-10, -10}}, {}, Shape::None,
         0, 0, 0, 0, 0, -10, 0, 1},
        {"end equal to start, horizontal", false, 0, 0, 0, {{10, 0}, {-10, 0}}, {}, Shape::Circle,
         5, 0, 5, 0, 0, 0, 0, 0},
        {"end equal to start, vertical", false, 0, 0, 0, {{0, 10}, {0, -10}}, {}, Shape::Circle,
         0, 5, 5, 0, 0, 0, 0, 0},
        {"filled circle clears fillNext", false, 1, 0, 0, {{10, 0}, {-10, 0}}, {}, Shape::Circle,
         5, 0, 5, 0, 0, 0, 0, 0},
        {"end equal to start, diagonal: collinear", false, 1, 0, 0, {{10, 10}, {-10, -10}}, {},
         Shape::None, 0, 0, 0, 0, 0, 0, 0, 1},
        {"three equal points", false, 0, 5, 5, {{0, 0}, {0, 0}}, {}, Shape::Circle,
         5, 5, 0, 0, 0, 5, 5, 0},
        {"three distinct collinear points", false, 0, 0, 0, {{1, 1}, {1, 1}}, {}, Shape::None,
         0, 0, 0, 0, 0, 2, 2, 0},
        {"one displacement: diameter", false, 0, 100, 100, {{20, 0}}, {0x28}, Shape::Circle,
         110, 100, 10, 0, 0, 100, 100, 0},
        {"set & arc, one displacement", true, 0, 7, 8, {{10, 10}, {0, 20}}, {0x28}, Shape::Circle,
         10, 20, 10, 0, 0, 7, 8, 0},
        {"slope 1 shows the degree factor", false, 0, 5, 5, {{-10, 0}, {0, -10}}, {}, Shape::Arc,
         0, 0, 7.0710678118654755, 45.0000000514, 180.0, -5, -5, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.currentX = c.startX;
        env.state.currentY = c.startY;
        env.state.fillNext = c.fillNext;
        // Red ends up in the lowest byte of the pen colour: 255, 128, 1 is expected as 0x0180FF.
        env.setColor(255, 128, 1);
        const Bytes bytes = arcStream(c);
        const int32_t status = env.run(c.setForm ? decodeSetArc : decodeArc, bytes);
        EXPECT_EQ(env.state.currentX, c.endX);
        EXPECT_EQ(env.state.currentY, c.endY);
        EXPECT_EQ(env.state.fillNext, c.fillAfter);
        // The working points belong to a single command; the state must not point to them
        // afterwards, whether or not a shape was drawn.
        EXPECT_EQ(env.state.arcPoints, nullptr);
        // Three bytes per operand pair, so a tail must be left for the next command.
        const int32_t consumed = 3 * (int32_t)c.operands.size();
        EXPECT_EQ(env.cursor.offset, consumed);
        // A command that finds no shape has still read its operands and moved the current point to
        // the end point, as checked above. Only the object is missing, and fillNext keeps its
        // value.
        if (c.shape == Shape::None) {
            EXPECT_NE(status, 1);
            EXPECT_EQ(env.objectCount(), 0);
            continue;
        }
        EXPECT_EQ(status, 1);
        ASSERT_EQ(env.objectCount(), 1);
        const VecObjectView o = env.object(0);
        EXPECT_EQ(o.penColor, 0x0180FFu);
        EXPECT_NEAR(o.centerX, c.cx, 1e-9);
        EXPECT_NEAR(o.centerY, c.cy, 1e-9);
        EXPECT_NEAR(o.radius, c.radius, 1e-9);
        switch (c.shape) {
            case Shape::Circle:
                EXPECT_EQ(o.type, (uint32_t)OBJECT_CIRCLE);
                // Brush 0 fills and 1 leaves the shape open. A filled circle is still
                // OBJECT_CIRCLE and differs by its brush alone, whereas a filled arc has a type of
                // its own.
                EXPECT_EQ(o.brushStyle, c.fillNext == 1 ? 0u : 1u);
                break;
            case Shape::Arc:
            case Shape::FilledArc:
                EXPECT_EQ(o.type, (uint32_t)(c.shape == Shape::Arc ? OBJECT_ARC : OBJECT_FILLED_ARC));
                // The table gives the angles to seven decimals, so the tolerance is wider than for
                // the centre and radius.
                EXPECT_NEAR(o.startAngle, c.startAngle, 1e-7);
                EXPECT_NEAR(o.sweep, c.sweep, 1e-7);
                // The state also keeps the figures of the arc, equal to the last bit to those
                // stored in the object.
                EXPECT_EQ(env.state.arcStartAngle, o.startAngle);
                EXPECT_EQ(env.state.arcSweep, o.sweep);
                EXPECT_EQ(env.state.arcRadius, o.radius);
                break;
            default: break;
        }
    }
}

TEST_F(ArcTest, DegreeFactorIsNotExactlyPi) {
    HandlerEnv env;
    // The points are (5, 5), (-5, 5) and (-5, -5), on a circle about the origin. The start has
    // slope 1, so an exact conversion to degrees would give 45 up to rounding.
    env.state.currentX = 5;
    env.state.currentY = 5;
    Bytes b = {OP_ARC_OUTLINED};
    for (auto mv : {naptest::multiValue(-10, 0), naptest::multiValue(0, -10)}) b.insert(b.end(), mv.begin(), mv.end());
    ASSERT_EQ(env.run(decodeArc, b), 1);
    ASSERT_EQ(env.objectCount(), 1);
    const double start = env.object(0).startAngle;
    // The excess has to lie between the two bounds. Dividing by 3.14159265 in place of pi gives
    // about that much: 45 * 3.59e-9 / 3.14159 = 5.1e-8 degrees.
    EXPECT_GT(start - 45.0, 4e-8);
    EXPECT_LT(start - 45.0, 6e-8);
}

TEST_F(ArcTest, RunLengthDecidesCircleOrArc) {
    // The displacements of the 180-degree example, cut to `run` bytes and
    // followed by an opcode.
    const Bytes full = [] {
        Bytes b;
        for (auto mv : {naptest::multiValue(3, 4), naptest::multiValue(-7, -1), naptest::multiValue(1, -7)})
            b.insert(b.end(), mv.begin(), mv.end());
        return b;
    }();
    const struct {
        bool setForm;
        // Number of operand bytes before the next opcode. Three make a circle and six an arc, and
        // the set form needs three more for its start. Incomplete groups stay unread: a run of 5
        // is a circle with offset 3.
        int run;
        std::optional<uint32_t> type;
        int32_t offset;
    } cases[] = {
        {false, 3, OBJECT_CIRCLE, 3}, {false, 5, OBJECT_CIRCLE, 3}, {false, 6, OBJECT_ARC, 6},
        {false, 8, OBJECT_ARC, 6},    {true, 6, OBJECT_CIRCLE, 6},  {true, 8, OBJECT_CIRCLE, 6},
        {true, 9, OBJECT_ARC, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.setForm) + " run " + std::to_string(c.run));
        HandlerEnv env;
        env.state.currentX = 3;
        env.state.currentY = 4;
        // The plain form has no start operand, so the first three bytes are dropped; the same
        // point (3, 4) is already in the state.
        const Bytes operands = c.setForm ? full : Bytes(full.begin() + 3, full.end());
        Bytes b = {(unsigned char)(c.setForm ? 0x2E : 0x2C)};
        // Runs longer than the operands are filled up with 0x40, which still counts as operand
        // data. A run of 8 in the plain form has six real bytes and two of these.
        for (int i = 0; i < c.run; ++i) b.push_back(i < (int)operands.size() ? operands[i] : 0x40);
        b.push_back(0x30);
        env.run(c.setForm ? decodeSetArc : decodeArc, b);
        EXPECT_EQ(env.cursor.offset, c.offset);
        ASSERT_EQ(env.objectCount(), 1);
        EXPECT_EQ(env.object(0).type, *c.type);
    }
}

TEST_F(ArcTest, EmptyRunReadsTheNextCommandsBytes) {
    HandlerEnv env;
    // 0x28 0x40 0x40 read as a displacement: x = 0b101000000 - 512 = -192, y = 0.
    EXPECT_EQ(env.run(decodeArc, {0x2C, 0x28, 0x40, 0x40, 0x30}), 1);
    // The first displacement is read without looking at what the bytes are, so the opcode 0x28 is
    // taken as data. Reading then stops before 0x30, and one displacement makes a circle.
    EXPECT_EQ(env.cursor.offset, 3);
    ASSERT_EQ(env.objectCount(), 1);
    const VecObjectView o = env.object(0);
    EXPECT_EQ(o.type, (uint32_t)OBJECT_CIRCLE);
    // The displacement of -192 is the diameter, so the centre lies half way at -96 and the radius
    // is 96.
    EXPECT_EQ(o.centerX, -96.0);
    EXPECT_EQ(o.centerY, 0.0);
    EXPECT_EQ(o.radius, 96.0);
}

TEST_F(ArcTest, OperandsPastTheEndStopTheCommand) {
    const struct {
        const char* name;
        bool setForm;
        Bytes bytes;
        // Only complete operands count. The set form with a full start but one byte of
        // displacement stops at 3, behind the start.
        int32_t offset;
    } cases[] = {
        {"arc, nothing after the opcode", false, {0x2C}, 0},
        {"arc, short first displacement", false, {0x2C, 0x41, 0x41}, 0},
        {"set & arc, short start", true, {0x2E, 0x41}, 0},
        {"set & arc, start but no displacement", true, {0x2E, 0x41, 0x41, 0x41, 0x41}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEnv env;
        env.state.currentX = 9;
        env.state.currentY = -9;
        env.state.fillNext = 1;
        EXPECT_NE(env.run(c.setForm ? decodeSetArc : decodeArc, c.bytes), 1);
        EXPECT_EQ(env.cursor.offset, c.offset);
        EXPECT_EQ(env.objectCount(), 0);
        // Nothing else has changed, even where the set form had already read its start point: the
        // current point and fillNext are those from before the command.
        EXPECT_EQ(env.state.currentX, 9);
        EXPECT_EQ(env.state.currentY, -9);
        EXPECT_EQ(env.state.fillNext, 1);
    }
}

TEST_F(ArcTest, WorkingPointsUnavailable) {
    HandlerEnv env;
    env.state.currentX = 3;
    env.state.currentY = 4;
    Bytes b = {OP_ARC_OUTLINED};
    for (auto mv : {naptest::multiValue(-7, -1), naptest::multiValue(1, -7)}) b.insert(b.end(), mv.begin(), mv.end());
    // Armed only now, after the environment is set up, so that the first allocation counted is the
    // command's own.
    krnTestFailAllocAt(1);
    EXPECT_EQ(env.run(decodeArc, b), STATUS_NO_MEMORY);
    krnTestReset();
    // The working points are allocated before any operand is read, so a failure leaves the cursor
    // directly behind the opcode.
    EXPECT_EQ(env.cursor.offset, 0);
    EXPECT_EQ(env.state.currentX, 3);
    EXPECT_EQ(env.state.currentY, 4);
    EXPECT_EQ(env.objectCount(), 0);
}

TEST_F(ArcTest, EndPointBeyondTheCoordinateRangeSaturates) {
    const struct {
        int32_t startX;
        int64_t d;
        int32_t endX;
    } cases[] = {{INT32_MAX - 5, 4000000, INT32_MAX}, {INT32_MIN + 5, -4000000, INT32_MIN}};
    for (const auto& c : cases) {
        HandlerEnv env;
        // Each operand byte carries three bits per coordinate. Three bytes reach only from -256 to
        // 255, while eight give 24 bits and so have room for 4000000.
        env.state.multiValueBytes = 8;
        env.state.currentX = c.startX;
        env.state.currentY = 0;
        Bytes b = {OP_ARC_OUTLINED};
        for (auto mv : {naptest::multiValue(c.d, c.d, 8), naptest::multiValue(c.d, -c.d, 8)})
            b.insert(b.end(), mv.begin(), mv.end());
        env.run(decodeArc, b);
        // In x both displacements add up and pass the end of int32_t, where the result has to stay
        // at the limit and not wrap round. In y they cancel, which leaves 0.
        EXPECT_EQ(env.state.currentX, c.endX);
        EXPECT_EQ(env.state.currentY, 0);
        EXPECT_EQ(env.cursor.offset, 16);
    }
}

// ---- Through the driver ----

struct Decoded {
    std::vector<VecObjectView> objects;
    DecoderState state{};
};

// Decodes a stream into a fresh document and hands back copies of the views'
// scalar fields (pointers are not used by these tests).
Decoded decode(const Bytes& bytes) {
    Decoded out;
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0);
    // The buffer is only raw memory until vecInit has set it up. It has to outlive the decoding,
    // as the state holds a plain pointer to it.
    EXPECT_EQ(vecInit(doc.data()), 1);
    const KrnFile f = krnOpenMemoryFile(bytes.data(), bytes.size());
    out.state.document = doc.data();
    EXPECT_EQ(decodeStream(f, &out.state), 1);
    krnCloseFile(f);
    for (int64_t i = 0; i < vecObjectCount(doc.data()); ++i) {
        VecObjectView v{};
        EXPECT_EQ(vecGetObject(doc.data(), i, &v), 1);
        // These would point into the document, which is freed before the function returns.
        v.points = nullptr;
        v.text = nullptr;
        out.objects.push_back(v);
    }
    // The colour map is left to the caller of decodeStream to free. Both pointers in the state are
    // then cleared, because the copy handed back outlives what they pointed to.
    krnFree(out.state.colorMap, __LINE__, TAG_DESC);
    out.state.colorMap = nullptr;
    out.state.document = nullptr;
    vecFree(doc.data());
    return out;
}

Bytes arcOps(std::initializer_list<std::pair<int64_t, int64_t>> ops) {
    Bytes b;
    for (const auto& [x, y] : ops) {
        const Bytes mv = naptest::multiValue(x, y, 3);
        b.insert(b.end(), mv.begin(), mv.end());
    }
    return b;
}

TEST_F(ArcTest, EightBitOpcodesMatchSevenBitForms) {
    // The three 0x40 bytes carry only zero bits, so the point set is (0, 0). The plain forms need
    // a start from somewhere, and the set forms replace it.
    const Bytes point = {OP_POINT_SET_ABS, 0x40, 0x40, 0x40};  // current point (0, 0) already
    const struct {
        // The two opcodes differ in the top bit alone: 0x2C with 0x80 added is 0xAC.
        int seven, eight;
        Bytes operands;
    } cases[] = {
        {0x2C, 0xAC, arcOps({{10, 0}, {-10, 0}})},
        {0x2D, 0xAD, arcOps({{10, 0}, {-10, 0}})},
        {0x2E, 0xAE, arcOps({{3, 4}, {-7, -1}, {1, -7}})},
        {0x2F, 0xAF, arcOps({{3, 4}, {-7, -1}, {1, -7}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seven);
        auto build = [&](int opcode) {
            Bytes b = point;
            b.push_back((unsigned char)opcode);
            b.insert(b.end(), c.operands.begin(), c.operands.end());
            return b;
        };
        const Decoded a = decode(build(c.seven));
        const Decoded b = decode(build(c.eight));
        ASSERT_EQ(a.objects.size(), 1u);
        ASSERT_EQ(b.objects.size(), 1u);
        // Both streams run through the same calculations, so the values are compared exactly,
        // without a tolerance.
        EXPECT_EQ(a.objects[0].type, b.objects[0].type);
        EXPECT_EQ(a.objects[0].brushStyle, b.objects[0].brushStyle);
        EXPECT_EQ(a.objects[0].centerX, b.objects[0].centerX);
        EXPECT_EQ(a.objects[0].startAngle, b.objects[0].startAngle);
        EXPECT_EQ(a.objects[0].sweep, b.objects[0].sweep);
        EXPECT_EQ(a.state.currentX, b.state.currentX);
        EXPECT_EQ(a.state.currentY, b.state.currentY);
    }
}

TEST_F(ArcTest, AbandonedFilledArcFillsTheNextRectangle) {
    Bytes b = {OP_POINT_SET_ABS};
    const Bytes start = naptest::multiValue(10, 0);
    b.insert(b.end(), start.begin(), start.end());
    b.push_back(0x2D);  // ARC FILLED, start level with the centre
    // From (10, 0) the points are (0, 10) and (-10, 0), a circle about the origin whose centre is
    // level with the start. No arc is stored, and the fill request stays in fillNext.
    const Bytes ops = arcOps({{-10, 10}, {-10, -10}});
    b.insert(b.end(), ops.begin(), ops.end());
    b.push_back(0x30);  // RECT OUTLINED
    const Bytes size = naptest::multiValue(5, 5);
    b.insert(b.end(), size.begin(), size.end());
    const Decoded d = decode(b);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].type, (uint32_t)OBJECT_RECTANGLE);
    // The rectangle opcode asks for an outline, yet the pending request fills it and is used up by
    // that.
    EXPECT_EQ(d.objects[0].brushStyle, 0u);
    EXPECT_EQ(d.state.fillNext, 0);
}

TEST_F(ArcTest, FilledArcThroughTheDriver) {
    Bytes b = {OP_SET_ARC_FILLED};
    const Bytes ops = arcOps({{3, 4}, {-7, -1}, {1, -7}});
    b.insert(b.end(), ops.begin(), ops.end());
    // One operand byte is too short even for a start point. The second command therefore adds no
    // object, and the current point checked below is still the end of the first arc.
    b.insert(b.end(), {0x2F, 0x7A});  // no arc, fillNext untouched
    const Decoded d = decode(b);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].type, (uint32_t)OBJECT_FILLED_ARC);
    EXPECT_NEAR(d.objects[0].startAngle, 53.1301024, 1e-7);
    EXPECT_EQ(d.state.fillNext, 0);
    EXPECT_EQ(d.state.currentX, -3);
    EXPECT_EQ(d.state.currentY, -4);
}

}  // namespace
