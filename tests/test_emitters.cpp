// The emitters: descriptor bytes at their offsets, the fill rule, the point
// copies, and what a failing kernel call leaves behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Common/NAPDraw.h"
#include "descriptor_capture.h"
#include "handler_env.h"
#include "harness.h"
#include "sweep.h"

using naptest::CapturedObject;
using naptest::DescriptorCapture;
using naptest::HandlerEnv;

namespace {

// Adds nothing to LeakCheckedTest. The tests that call an emitter run under it, while PackColor,
// which only packs three numbers, is a plain TEST.
class EmitterTest : public naptest::LeakCheckedTest {};

// The range is half-open: to itself is not looked at, and an empty range passes. Nothing is
// checked against the captured size, so callers must pass offsets inside o.bytes.
bool allZero(const CapturedObject& o, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (o.bytes[i] != 0) return false;
    return true;
}

// Every field offset is relative to at, so one check serves the pen block wherever a descriptor
// places it. The widths are read as signed, because negative ones are expected to come through.
// The EXPECT forms let one run report every wrong field.
void expectPen(const CapturedObject& o, size_t at, uint32_t style, int32_t wx, int32_t wy, uint32_t colour) {
    SCOPED_TRACE(::testing::Message() << "pen block at " << at);
    EXPECT_EQ(o.u32(at + PEN_SIZE_FIELD), (uint32_t)PEN_BLOCK_SIZE);
    EXPECT_EQ(o.u32(at + PEN_STYLE), style);
    EXPECT_EQ(o.i32(at + PEN_WIDTH_X), wx);
    EXPECT_EQ(o.i32(at + PEN_WIDTH_Y), wy);
    EXPECT_EQ(o.u32(at + PEN_COLOR), colour);
    EXPECT_TRUE(allZero(o, at + PEN_UNWRITTEN, at + PEN_BLOCK_SIZE));
}

// A hollow brush must carry colour 0, whatever the state's colour is, so the colour argument
// counts only when solid is true.
void expectBrush(const CapturedObject& o, size_t at, bool solid, uint32_t colour) {
    SCOPED_TRACE(::testing::Message() << "brush block at " << at);
    EXPECT_EQ(o.u32(at + BRUSH_SIZE_FIELD), (uint32_t)BRUSH_BLOCK_SIZE);
    EXPECT_EQ(o.u32(at + BRUSH_UNUSED), 0u);
    EXPECT_EQ(o.u32(at + BRUSH_STYLE), solid ? (uint32_t)BRUSH_SOLID : (uint32_t)BRUSH_HOLLOW);
    EXPECT_EQ(o.u32(at + BRUSH_COLOR), solid ? colour : 0u);
    EXPECT_EQ(o.u64(at + BRUSH_RESERVED), 0u);
    EXPECT_TRUE(allZero(o, at + BRUSH_UNWRITTEN, at + BRUSH_BLOCK_SIZE));
}

// The size and type words, and the reserved bytes after them left zero.
void expectHeader(const CapturedObject& o, uint32_t size, uint32_t type) {
    EXPECT_EQ(o.u32(DESC_SIZE_FIELD), size);
    EXPECT_EQ(o.u32(DESC_TYPE), type);
    EXPECT_TRUE(allZero(o, DESC_RESERVED, DESC_RESERVED_END));
}

// Three decoder entries whose z and trailing word hold junk.
void setJunkPoints(HandlerEnv& env, std::vector<VectorPoint>& pts) {
    // Each value is exact in binary, so the tests can compare the copied doubles with EXPECT_EQ
    // and need no tolerance.
    const double xy[3][2] = {{1.5, -2.0}, {100.0, 200.25}, {-7.0, 3.0}};
    pts.assign(3, VectorPoint{});
    for (int i = 0; i < 3; ++i) {
        // The junk goes in first and x, y and z are set over it. The trailing word keeps 0xA5
        // bytes and z keeps 12345 and up, so a copy that took whole entries instead of just x and
        // y would show up as non-zero.
        std::memset(pts[i].bytes, 0xA5, VECTOR_POINT_SIZE);
        vpSetX(&pts[i], xy[i][0]);
        vpSetY(&pts[i], xy[i][1]);
        vpSetZ(&pts[i], 12345.0 + i);
    }
    // The state only points into pts, which still owns the entries. The caller must keep the
    // vector alive, and not resize it, for as long as an emitter may read the points.
    env.state.points = pts.data();
    env.state.pointCount = 3;
}

TEST(PackColor, LowBitsOfEachComponent) {
    const struct {
        int32_t r, g, b;
        uint32_t packed;
    } cases[] = {
        // clang-format off
        {255, 128, 1, 0x0180FFu},
        {0, 0, 0, 0u},
        {1, 0, 0, 0x000001u},
        {0, 0, 255, 0xFF0000u},
        {0x1FF, 0x100, -1, 0xFF00FFu},  // only the low 8 bits count
        // clang-format on
    };
    // Red is the lowest byte, then green, then blue: 255, 128, 1 gives 0xFF + (0x80 << 8) + (0x01
    // << 16) = 0x0180FF. In the last row 0x1FF is cut to 0xFF, 0x100 to 0x00 and -1 to 0xFF, so no
    // component spills into its neighbour.
    for (const auto& c : cases) {
        DecoderState s{};
        s.red = c.r;
        s.green = c.g;
        s.blue = c.b;
        EXPECT_EQ(packColor(&s), c.packed) << c.r << "," << c.g << "," << c.b;
    }
}

TEST_F(EmitterTest, LineDescriptorAndExactDoubles) {
    HandlerEnv env;
    env.setColor(255, 128, 1);
    env.state.penStyle = 3;
    env.state.penWidthX = -4;
    env.state.penWidthY = 0;
    env.state.fillNext = 1;
    DescriptorCapture cap;
    // The two int32 extremes fit a double exactly but not a float, which would round 2147483647 up
    // to 2147483648. They therefore show any narrowing on the way to the descriptor.
    ASSERT_EQ(emitLine(-5, 7, INT32_MAX, INT32_MIN, &env.state), 1);
    ASSERT_EQ(cap.objects.size(), 1u);
    const CapturedObject& o = cap.objects[0];
    EXPECT_EQ(o.type, (uint32_t)OBJECT_LINE);
    expectHeader(o, DESC_LINE_SIZE, OBJECT_LINE);
    EXPECT_EQ(o.slotX(DESC_POINT_A), -5.0);
    EXPECT_EQ(o.slotY(DESC_POINT_A), 7.0);
    EXPECT_EQ(o.slotX(DESC_POINT_B), 2147483647.0);
    EXPECT_EQ(o.slotY(DESC_POINT_B), -2147483648.0);
    // z and the word of each slot
    EXPECT_TRUE(allZero(o, DESC_POINT_A + VECTOR_POINT_Z, DESC_POINT_A + VECTOR_POINT_SIZE));
    EXPECT_TRUE(allZero(o, DESC_POINT_B + VECTOR_POINT_Z, DESC_POINT_B + VECTOR_POINT_SIZE));
    // Widths of -4 and 0 reach the pen block unchanged; the emitter neither clamps them nor takes
    // the absolute value.
    expectPen(o, DESC_CORNERS_PEN, 3, -4, 0, 0x0180FF);
    EXPECT_EQ(env.state.fillNext, 1);  // lines leave a pending fill alone
    EXPECT_EQ(env.objectCount(), 1);
    // Drawing does not move the current point, although the line ended elsewhere; that is left to
    // whoever calls the emitter.
    EXPECT_EQ(env.state.currentX, 0);
}

TEST_F(EmitterTest, RectangleFillRuleAcrossTwoRectangles) {
    HandlerEnv env;
    env.setColor(255, 128, 1);
    env.state.penStyle = 1;
    env.state.fillNext = 1;
    DescriptorCapture cap;
    // fillNext is a one-shot flag: the first rectangle is filled and clears it, so the second,
    // drawn with nothing else changed, comes out hollow.
    ASSERT_EQ(emitRectangle(10, 20, 5, -8, &env.state), 1);
    EXPECT_EQ(env.state.fillNext, 0);
    ASSERT_EQ(emitRectangle(0, 0, 1, 1, &env.state), 1);
    EXPECT_EQ(env.state.fillNext, 0);
    ASSERT_EQ(cap.objects.size(), 2u);

    const CapturedObject& filled = cap.objects[0];
    expectHeader(filled, DESC_RECTANGLE_SIZE, OBJECT_RECTANGLE);
    // Corners as given, not normalised.
    EXPECT_EQ(filled.slotX(DESC_POINT_A), 10.0);
    EXPECT_EQ(filled.slotY(DESC_POINT_A), 20.0);
    EXPECT_EQ(filled.slotX(DESC_POINT_B), 5.0);
    EXPECT_EQ(filled.slotY(DESC_POINT_B), -8.0);
    expectPen(filled, DESC_CORNERS_PEN, 1, 1, 1, 0x0180FF);
    expectBrush(filled, DESC_RECTANGLE_BRUSH, true, 0x0180FF);

    expectBrush(cap.objects[1], DESC_RECTANGLE_BRUSH, false, 0);

    // Any value but exactly 1 draws hollow and is left alone.
    env.state.fillNext = 2;
    ASSERT_EQ(emitRectangle(0, 0, 1, 1, &env.state), 1);
    EXPECT_EQ(env.state.fillNext, 2);
    expectBrush(cap.objects[2], DESC_RECTANGLE_BRUSH, false, 0);

    // Reads the object back from the document instead of the captured descriptor, so this also
    // checks what was stored. In this view style 0 is the solid brush.
    const VecObjectView v = env.object(0);
    EXPECT_EQ(v.brushStyle, 0u);
    EXPECT_EQ(v.brushColor, 0x0180FFu);
}

TEST_F(EmitterTest, PolygonCopyAndClosingWord) {
    HandlerEnv env;
    env.setColor(10, 20, 30);
    env.state.fillNext = 1;
    std::vector<VectorPoint> pts;
    setJunkPoints(env, pts);
    DescriptorCapture cap;
    int64_t drawBlocksDuringAdd = -1;
    const void* copyAddress = nullptr;
    // The hook below captures nothing so that it can be passed as a plain function with a user
    // pointer; everything it needs to reach has to travel through this struct.
    struct Probe {
        int64_t* blocks;
        const void** copy;
        DescriptorCapture* cap;
    } probe{&drawBlocksDuringAdd, &copyAddress, &cap};
    // Count the point copy as live while the kernel holds the descriptor.
    vecTestSetObjectHook(
        [](const void* d, uint32_t type, void* user) {
            auto* p = static_cast<Probe*>(user);
            *p->blocks = krnTestLiveBlocks(TAG_DRAW);
            *p->copy = rdPtr(d, DESC_LIST_POINTS);
            // The bytes are copied out here because the descriptor's point list is freed before
            // emitPolygon returns. The hook fills cap by itself, and the check for a single object
            // below relies on nothing else recording this call.
            CapturedObject o;
            o.type = type;
            o.bytes.assign((const unsigned char*)d, (const unsigned char*)d + DESC_POLYGON_SIZE);
            // The length is fixed at the three entries setJunkPoints makes; changing the number of
            // points there means changing it here.
            o.pointBytes.assign((const unsigned char*)*p->copy, (const unsigned char*)*p->copy + 3 * VECTOR_POINT_SIZE);
            p->cap->objects.push_back(o);
        },
        &probe);
    ASSERT_EQ(emitPolygon(&env.state), 1);
    // The hook holds a pointer to probe, a local, so it has to be removed before the test ends.
    vecTestSetObjectHook(nullptr, nullptr);
    // One draw block is live while the object is added and none afterwards: the emitter allocates
    // the copy, hands it over and releases it itself.
    EXPECT_EQ(drawBlocksDuringAdd, 1);
    EXPECT_EQ(krnTestLiveBlocks(TAG_DRAW), 0);
    // The copy is already freed here, so its address may be compared but not read through.
    EXPECT_NE(copyAddress, (const void*)pts.data());
    EXPECT_EQ(env.state.fillNext, 0);

    ASSERT_EQ(cap.objects.size(), 1u);
    const CapturedObject& o = cap.objects[0];
    expectHeader(o, DESC_POLYGON_SIZE, OBJECT_POLYGON);
    EXPECT_EQ(o.i32(DESC_LIST_COUNT), 3);
    // The colour 10, 20, 30 is 0x0A, 0x14, 0x1E, packed with blue on top as 0x1E140A.
    expectPen(o, DESC_LIST_PEN, 0, 1, 1, 0x1E140A);
    expectBrush(o, DESC_POLYGON_BRUSH, true, 0x1E140A);
    EXPECT_EQ(o.u32(DESC_POLYGON_CLOSED), 1u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.pointX(i), vpX(&pts[i]));
        EXPECT_EQ(o.pointY(i), vpY(&pts[i]));
        EXPECT_EQ(o.pointZ(i), 0.0);
        EXPECT_EQ(o.pointWord(i), 0u);
    }
    const VecObjectView v = env.object(0);
    // An ASSERT, because the lines below index the list. The points are flat x, y pairs: index 4
    // is the x of the third point and index 3 the y of the second.
    ASSERT_EQ(v.pointCount, 3);
    EXPECT_EQ(v.points[4], -7.0);
    EXPECT_EQ(v.points[3], 200.25);
}

TEST_F(EmitterTest, PolylineCopyWithoutBrush) {
    HandlerEnv env;
    env.setColor(255, 128, 1);
    env.state.fillNext = 1;
    env.state.penStyle = 2;
    std::vector<VectorPoint> pts;
    setJunkPoints(env, pts);
    DescriptorCapture cap;
    ASSERT_EQ(emitPolyline(&env.state), 1);
    // A polyline has no brush, so unlike the polygon it leaves the pending fill for a later closed
    // figure.
    EXPECT_EQ(env.state.fillNext, 1);
    EXPECT_EQ(krnTestLiveBlocks(TAG_DRAW), 0);
    ASSERT_EQ(cap.objects.size(), 1u);
    const CapturedObject& o = cap.objects[0];
    EXPECT_EQ(o.u32(DESC_SIZE_FIELD), (uint32_t)DESC_POLYLINE_SIZE);
    EXPECT_EQ(o.u32(DESC_TYPE), (uint32_t)OBJECT_POLYLINE);
    EXPECT_EQ(o.i32(DESC_LIST_COUNT), 3);
    expectPen(o, DESC_LIST_PEN, 2, 1, 1, 0x0180FF);
    // Stops the test if the capture is short, since the loop below reads three whole entries from
    // these bytes.
    ASSERT_EQ(o.pointBytes.size(), 3u * VECTOR_POINT_SIZE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o.pointX(i), vpX(&pts[i]));
        EXPECT_EQ(o.pointY(i), vpY(&pts[i]));
        EXPECT_EQ(o.pointZ(i), 0.0);
        EXPECT_EQ(o.pointWord(i), 0u);
    }
    // The decoder's own entries are not touched.
    EXPECT_EQ(vpZ(&pts[1]), 12346.0);
}

// Five objects are captured in order and checked by index afterwards: 0 a filled circle, 1 a
// hollow circle, 2 an arc, 3 and 4 filled arcs emitted with fillNext at 0 and then at 1.
TEST_F(EmitterTest, CircleAndArcs) {
    HandlerEnv env;
    env.setColor(255, 128, 1);
    env.state.penStyle = 1;
    env.state.penWidthX = 3;
    env.state.arcCenterX = -1.5;
    env.state.arcCenterY = 2.25;
    env.state.arcRadius = 9.75;
    env.state.arcStartAngle = 300.0;
    env.state.arcSweep = -45.5;
    DescriptorCapture cap;

    env.state.fillNext = 1;
    ASSERT_EQ(emitCircle(4.5, -6.0, 2.5, &env.state), 1);
    EXPECT_EQ(env.state.fillNext, 0);
    ASSERT_EQ(emitCircle(0, 0, 1, &env.state), 1);  // now hollow

    env.state.fillNext = 1;
    ASSERT_EQ(emitArc(&env.state), 1);
    EXPECT_EQ(env.state.fillNext, 1);  // arcs without a brush do not consume it

    // A filled arc gets a solid brush even when no fill is pending. The second call, with the flag
    // at 1, shows that it also clears the flag.
    env.state.fillNext = 0;
    ASSERT_EQ(emitFilledArc(&env.state), 1);
    EXPECT_EQ(env.state.fillNext, 0);
    env.state.fillNext = 1;
    ASSERT_EQ(emitFilledArc(&env.state), 1);
    EXPECT_EQ(env.state.fillNext, 0);

    ASSERT_EQ(cap.objects.size(), 5u);
    const CapturedObject& circle = cap.objects[0];
    EXPECT_EQ(circle.u32(DESC_SIZE_FIELD), (uint32_t)DESC_CIRCLE_SIZE);
    EXPECT_EQ(circle.u32(DESC_TYPE), (uint32_t)OBJECT_CIRCLE);
    EXPECT_EQ(circle.slotX(DESC_POINT_A), 4.5);
    EXPECT_EQ(circle.slotY(DESC_POINT_A), -6.0);
    expectPen(circle, DESC_CIRCLE_PEN, 1, 3, 1, 0x0180FF);
    expectBrush(circle, DESC_CIRCLE_BRUSH, true, 0x0180FF);
    EXPECT_EQ(circle.f64(DESC_CIRCLE_RADIUS), 2.5);
    expectBrush(cap.objects[1], DESC_CIRCLE_BRUSH, false, 0);

    const CapturedObject& arc = cap.objects[2];
    EXPECT_EQ(arc.u32(DESC_SIZE_FIELD), (uint32_t)DESC_ARC_SIZE);
    EXPECT_EQ(arc.u32(DESC_TYPE), (uint32_t)OBJECT_ARC);
    EXPECT_EQ(arc.slotX(DESC_POINT_A), -1.5);
    EXPECT_EQ(arc.slotY(DESC_POINT_A), 2.25);
    expectPen(arc, DESC_ARC_PEN, 1, 3, 1, 0x0180FF);
    // The three values lie at the same ARC_VALUE offsets in both arc descriptors, but from a
    // different base in each. The start of 300 and the negative sweep pass through without being
    // normalised.
    EXPECT_EQ(arc.f64(DESC_ARC_VALUES + ARC_VALUE_RADIUS), 9.75);
    EXPECT_EQ(arc.f64(DESC_ARC_VALUES + ARC_VALUE_START), 300.0);
    EXPECT_EQ(arc.f64(DESC_ARC_VALUES + ARC_VALUE_SWEEP), -45.5);

    for (size_t k : {3u, 4u}) {
        const CapturedObject& filled = cap.objects[k];
        EXPECT_EQ(filled.u32(DESC_SIZE_FIELD), (uint32_t)DESC_FILLED_ARC_SIZE);
        EXPECT_EQ(filled.u32(DESC_TYPE), (uint32_t)OBJECT_FILLED_ARC);
        EXPECT_EQ(filled.slotX(DESC_POINT_A), -1.5);
        EXPECT_EQ(filled.slotY(DESC_POINT_A), 2.25);
        expectPen(filled, DESC_ARC_PEN, 1, 3, 1, 0x0180FF);
        expectBrush(filled, DESC_FILLED_ARC_BRUSH, true, 0x0180FF);
        EXPECT_EQ(filled.f64(DESC_FILLED_ARC_VALUES + ARC_VALUE_RADIUS), 9.75);
        EXPECT_EQ(filled.f64(DESC_FILLED_ARC_VALUES + ARC_VALUE_START), 300.0);
        EXPECT_EQ(filled.f64(DESC_FILLED_ARC_VALUES + ARC_VALUE_SWEEP), -45.5);
    }
}

// The anchor is the current point raised by the character height: x stays 10 and y becomes 100 +
// 12.5 = 112.5. The current point itself is not changed.
TEST_F(EmitterTest, TextAnchorPenAndBrush) {
    HandlerEnv env;
    env.setColor(255, 128, 1);
    env.state.penStyle = 3;
    env.state.fillNext = 1;
    env.state.currentX = 10;
    env.state.currentY = 100;
    env.text.charHeight = 12.5;
    env.text.charWidth = 8.0;
    env.text.textPath = 4;
    const uint16_t text[] = {'H', 'i', 0};
    DescriptorCapture cap;
    const void* textAtAdd = nullptr;
    ASSERT_EQ(emitText(&env.state, text), 1);
    ASSERT_EQ(cap.objects.size(), 1u);
    const CapturedObject& o = cap.objects[0];
    textAtAdd = rdPtr(o.bytes.data(), DESC_TEXT_STRING);
    EXPECT_EQ(o.u32(DESC_SIZE_FIELD), (uint32_t)DESC_TEXT_SIZE);
    EXPECT_EQ(o.u32(DESC_TYPE), (uint32_t)OBJECT_TEXT);
    EXPECT_EQ(o.slotX(DESC_POINT_A), 10.0);
    EXPECT_EQ(o.slotY(DESC_POINT_A), 112.5);
    // The descriptor carries the caller's own pointer, not a copy, so the string must stay valid
    // until emitText returns.
    EXPECT_EQ(textAtAdd, (const void*)text);
    EXPECT_EQ(o.i32(DESC_TEXT_PATH), 4);
    EXPECT_EQ(o.f64(DESC_TEXT_HEIGHT), 12.5);
    EXPECT_EQ(o.u64(DESC_TEXT_ZERO), 0u);  // +0.0 exactly
    // The expected style is the constant TEXT_PEN_STYLE, not the penStyle set in the state above.
    expectPen(o, DESC_TEXT_PEN, TEXT_PEN_STYLE, 1, 1, 0x0180FF);
    expectBrush(o, DESC_TEXT_BRUSH, true, 0x0180FF);
    EXPECT_TRUE(allZero(o, DESC_TEXT_BRUSH + BRUSH_BLOCK_SIZE, DESC_TEXT_SIZE));
    EXPECT_EQ(env.state.fillNext, 1);
    EXPECT_EQ(env.state.currentY, 100);
    const VecObjectView v = env.object(0);
    // The length leaves out the terminating zero: the three units of text count as 2.
    EXPECT_EQ(v.textLength, 2);
    EXPECT_EQ(v.anchorY, 112.5);
}

// Every emitter, called once with a state prepared for it.
struct EmitterCase {
    const char* name;
    uint32_t type;
    std::function<int32_t(DecoderState*)> call;
};

// The polyline and polygon entries read the state's point list, so callers run setJunkPoints
// first. The string is static so that the lambda can use it without a capture and its address
// outlives this function.
std::vector<EmitterCase> allEmitters() {
    static const uint16_t text[] = {'A', 0};
    return {
        {"line", OBJECT_LINE, [](DecoderState* s) { return emitLine(1, 2, 3, 4, s); }},
        {"rectangle", OBJECT_RECTANGLE, [](DecoderState* s) { return emitRectangle(1, 2, 3, 4, s); }},
        {"polyline", OBJECT_POLYLINE, [](DecoderState* s) { return emitPolyline(s); }},
        {"polygon", OBJECT_POLYGON, [](DecoderState* s) { return emitPolygon(s); }},
        {"circle", OBJECT_CIRCLE, [](DecoderState* s) { return emitCircle(1, 1, 1, s); }},
        {"arc", OBJECT_ARC, [](DecoderState* s) { return emitArc(s); }},
        {"filled arc", OBJECT_FILLED_ARC, [](DecoderState* s) { return emitFilledArc(s); }},
        {"text", OBJECT_TEXT, [](DecoderState* s) { return emitText(s, text); }},
    };
}

TEST_F(EmitterTest, FailedInitObjectChangesNothing) {
    // 0 as well: any result but exactly 1 is a failure.
    for (int32_t forced : {0, -77})
        for (const auto& c : allEmitters()) {
            SCOPED_TRACE(::testing::Message() << c.name << " forced " << forced);
            HandlerEnv env;
            std::vector<VectorPoint> pts;
            setJunkPoints(env, pts);
            env.state.fillNext = 1;
            DescriptorCapture cap;
            naptest::KernelTrace trace;
            // Resetting after the environment is built makes the allocation count below cover the
            // emitter's call alone.
            krnTestReset();
            krnTestForceResult("vecInitObject", forced, 1);
            // The kernel's result is handed back as it is, so a forced 0 returns 0. Initialising
            // comes before everything else an emitter does, which is why no memory has been asked
            // for and the pending fill is still there.
            EXPECT_EQ(c.call(&env.state), forced);
            EXPECT_EQ(krnTestAllocCalls(), 0);
            EXPECT_EQ(env.state.fillNext, 1);
            EXPECT_EQ(env.objectCount(), 0);
            EXPECT_TRUE(cap.objects.empty());
            EXPECT_FALSE(trace.has("vecAddObject"));
            krnTestReset();
        }
}

TEST_F(EmitterTest, KernelCallOrderAndAddFailurePassesThrough) {
    for (const auto& c : allEmitters()) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each emitter, so object 0 is the one just drawn and the counts
        // start from nothing.
        HandlerEnv env;
        std::vector<VectorPoint> pts;
        setJunkPoints(env, pts);
        naptest::KernelTrace trace;
        ASSERT_EQ(c.call(&env.state), 1);
        EXPECT_EQ(trace.count("vecInitObject"), 1);
        EXPECT_EQ(trace.count("vecAddObject"), 1);
        EXPECT_LT(trace.first("vecInitObject"), trace.first("vecAddObject"));
        EXPECT_EQ(env.object(0).type, c.type);

        krnTestForceResult("vecAddObject", -55, 1);
        EXPECT_EQ(c.call(&env.state), -55);
        EXPECT_EQ(krnTestLiveBlocks(TAG_DRAW), 0);  // the point copy is released all the same
        // Still the object from the first, successful call; the failed add stored nothing.
        EXPECT_EQ(env.objectCount(), 1);
    }
}

TEST_F(EmitterTest, PointCopyAllocationFailure) {
    for (bool polygon : {false, true}) {
        SCOPED_TRACE(polygon ? "polygon" : "polyline");
        HandlerEnv env;
        std::vector<VectorPoint> pts;
        setJunkPoints(env, pts);
        env.state.fillNext = 1;
        naptest::KernelTrace trace;
        // The reset has to come after the setup, so that allocation 1 is the emitter's point copy
        // and not one made while building the environment.
        krnTestReset();
        krnTestFailAllocAt(1);
        EXPECT_EQ(polygon ? emitPolygon(&env.state) : emitPolyline(&env.state), STATUS_NO_MEMORY);
        krnTestReset();
        EXPECT_EQ(env.objectCount(), 0);
        EXPECT_FALSE(trace.has("vecAddObject"));
        // The polygon has consumed the pending fill before it asked for memory.
        EXPECT_EQ(env.state.fillNext, polygon ? 0 : 1);
    }
}

}  // namespace
