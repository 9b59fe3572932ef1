// The vector kernel's documents: handle life cycle, layers, descriptors parsed
// into objects and read back bit for bit, deep copies, rejection of malformed
// descriptors, forced results, bounds, fit size, memory per object and failed
// allocations.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "descriptors.h"
#include "harness.h"

namespace {

using naptest::LeakCheckedTest;
using Desc = std::vector<unsigned char>;
// Used to turn the 10 degree ends of an arc into radians for the expected bounds. M_PI is not part
// of standard C++.
constexpr double kPi = 3.14159265358979323846;

// A descriptor laid out as the emitters write it, with a pen and (where the
// type has one) a brush.
Desc makeDesc(uint32_t type, uint32_t penStyle = 0, int32_t wx = 1, int32_t wy = 1, uint32_t penColor = 0xFFFFFF,
              uint32_t brushStyle = 1, uint32_t brushColor = 0) {
    return naptest::makeDescriptor(type, {penStyle, wx, wy, penColor}, {brushStyle, brushColor});
}

Desc twoPoints(uint32_t type, double x1, double y1, double x2, double y2) {
    Desc d = makeDesc(type);
    naptest::setCorners(d, x1, y1, x2, y2);
    return d;
}

std::vector<unsigned char> pointList(const std::vector<std::pair<double, double>>& pts) {
    return naptest::pointListBytes(pts, 0xEE);
}

// The count is passed apart from the list so that a test can claim fewer points than there are,
// none, a negative number or far too many. The descriptor takes the address of the list's bytes,
// so the list must live until the add is done.
Desc pointsDesc(uint32_t type, const std::vector<unsigned char>& list, int32_t count) {
    Desc d = makeDesc(type);
    naptest::setPointList(d, list.data(), count);
    return d;
}

Desc circleDesc(double cx, double cy, double r) {
    Desc d = makeDesc(OBJECT_CIRCLE);
    naptest::setCircle(d, cx, cy, r);
    return d;
}

Desc arcDesc(uint32_t type, double cx, double cy, double r, double start, double sweep) {
    Desc d = makeDesc(type);
    naptest::setArc(d, type, cx, cy, r, start, sweep);
    return d;
}

// The descriptor takes the address of the string's units, so the string must outlive the add. A
// literal written inside the same doc.add call is fine, as its temporary string lives to the end
// of that full expression; a descriptor kept for later needs a named string.
Desc textDesc(const std::u16string& text, double ax, double ay, double height, int32_t path) {
    Desc d = makeDesc(OBJECT_TEXT, 2);
    naptest::setText(d, text.c_str(), ax, ay, height, path);
    return d;
}

// A document handle that starts out as garbage, as the filter's krnAlloc'd ones do.
struct Doc {
    // Must be declared before init: members are initialised in the order of declaration, and
    // vecInit needs the buffer to exist.
    std::vector<unsigned char> h = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0xA5);
    int32_t init = vecInit(h.data());
    ~Doc() { vecFree(h.data()); }
    void* p() { return h.data(); }
    // Passes no layer reference, so the object goes to the document's active layer, or to the
    // implicit layer 0 when there is none.
    int32_t add(uint32_t type, const Desc& d) { return vecAddObject(h.data(), nullptr, type, d.data(), 0); }
    // The view's point and text pointers belong to the document and hold until it changes, so copy
    // what is needed before the next add. The status is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value; after a failure the caller gets whatever the
    // zeroed view holds.
    VecObjectView get(int64_t i) {
        VecObjectView v{};
        EXPECT_EQ(vecGetObject(h.data(), i, &v), STATUS_SUCCESS);
        return v;
    }
    // Reads the handle's fields as they stand. Objects added since the last vecUpdateView are not
    // in them yet.
    void corners(double& x0, double& y0, double& x1, double& y1) {
        x0 = rdF64(h.data(), VECTOR_MIN_CORNER);
        y0 = rdF64(h.data(), VECTOR_MIN_CORNER + 8);
        x1 = rdF64(h.data(), VECTOR_MAX_CORNER);
        y1 = rdF64(h.data(), VECTOR_MAX_CORNER + 8);
    }
    // Writes a frame straight into the handle, which lets the fit size and painting tests choose
    // their own extent. A later vecUpdateView replaces it with the bounds of the objects.
    void setCorners(double x0, double y0, double x1, double y1) {
        wrF64(h.data(), VECTOR_MIN_CORNER, x0);
        wrF64(h.data(), VECTOR_MIN_CORNER + 8, y0);
        wrF64(h.data(), VECTOR_MAX_CORNER, x1);
        wrF64(h.data(), VECTOR_MAX_CORNER + 8, y1);
    }
};

// Fills a record of 144 bytes: its size at 0, up to 64 UTF-16 units of name from byte 4 to 131,
// and a 64-bit 1 at byte 132. The zero fill ends a shorter name; a name of 64 units fills the
// field and has no terminator, and anything longer is cut.
void layerRecord(unsigned char* rec, const std::u16string& name) {
    memset(rec, 0, 144);
    wrU32(rec, 0, 144);
    for (size_t i = 0; i < name.size() && i < 64; ++i) memcpy(rec + 4 + 2 * i, &name[i], 2);
    wrU64(rec, 132, 1);
}

// The buffer of 80 units leaves room beyond the 64 a record can hold. A negative result, as for an
// index past the last layer, becomes a marker string, so a test can compare it like any name.
std::u16string layerName(void* doc, int32_t index) {
    uint16_t out[80];
    const int32_t n = vecGetLayerName(doc, index, out, 80);
    if (n < 0) return u"<none>";
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(n));
}

class VectorKernelTest : public LeakCheckedTest {};

// ---- Life cycle -----------------------------------------------------------------

TEST_F(VectorKernelTest, InitOnGarbageGivesAnEmptyDocumentAndFreeUninitialises) {
    // Starts from a non-zero fill so that a field vecInit failed to set would show up as 0x5A
    // instead of passing for an empty document.
    std::vector<unsigned char> h(VECTOR_HANDLE_SIZE, 0x5A);
    ASSERT_EQ(vecInit(h.data()), STATUS_SUCCESS);
    EXPECT_EQ(vecObjectCount(h.data()), 0);
    EXPECT_EQ(vecLayerCount(h.data()), 0);
    // Checks the whole of both corner points byte by byte, not just their x and y.
    for (size_t off : {size_t{VECTOR_MIN_CORNER}, size_t{VECTOR_MAX_CORNER}}) {
        for (size_t i = 0; i < VECTOR_POINT_SIZE; ++i) EXPECT_EQ(h[off + i], 0) << off << "+" << i;
    }
    // Initialising allocates the document's state, so the count of live blocks rises above the
    // fixture's baseline and must come back to it on the free.
    EXPECT_GT(naptest::liveBlocks(), baseline_);
    ASSERT_EQ(vecFree(h.data()), STATUS_SUCCESS);
    EXPECT_EQ(naptest::liveBlocks(), baseline_);
    // Un-initialised again: every call is refused, a second free too.
    EXPECT_EQ(vecFree(h.data()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecUpdateView(h.data(), 0), STATUS_INVALID_PARAMETER);
    Desc d = twoPoints(OBJECT_LINE, 0, 0, 1, 1);
    EXPECT_EQ(vecAddObject(h.data(), nullptr, OBJECT_LINE, d.data(), 0), STATUS_INVALID_PARAMETER);
}

// Each call is given a buffer that vecInit never saw. The calls must return before touching
// anything, which the comparison of the whole handle with its earlier copy shows, and vecFitSize
// must leave the width alone.
TEST_F(VectorKernelTest, CallsOnAHandleWithoutTheMagicAreRefusedAndLeaveItAlone) {
    std::vector<unsigned char> h(VECTOR_HANDLE_SIZE, 0x77);
    const std::vector<unsigned char> before = h;
    Desc d = twoPoints(OBJECT_LINE, 0, 0, 1, 1);
    unsigned char rec[144], ref[VEC_LAYER_REF_SIZE] = {};
    layerRecord(rec, u"L");
    int32_t w = 10, hh = 10;
    const uint64_t zero = 0;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"vecFree", [&] { return vecFree(h.data()); }},
        {"vecEmpty", [&] { return vecEmpty(h.data()); }},
        {"vecAddLayer", [&] { return vecAddLayer(h.data(), rec, ref, 0); }},
        {"vecSetActiveLayer", [&] { return vecSetActiveLayer(h.data(), ref); }},
        {"vecAddObject", [&] { return vecAddObject(h.data(), nullptr, OBJECT_LINE, d.data(), 0); }},
        {"vecResetView", [&] { return vecResetView(h.data(), 0, 0); }},
        {"vecResetTransform", [&] { return vecResetTransform(h.data(), 0); }},
        {"vecUpdateView", [&] { return vecUpdateView(h.data(), 0); }},
        {"vecSetOption", [&] { return vecSetOption(h.data(), 1); }},
        {"vecFitSize", [&] { return vecFitSize(h.data(), 0, &w, &hh); }},
        {"vecSetViewOffset", [&] { return vecSetViewOffset(h.data(), &zero); }},
        {"vecPaint", [&] { return vecPaint(nullptr, h.data(), 1); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), STATUS_INVALID_PARAMETER) << name;
    EXPECT_EQ(h, before);
    // The count has no status to return, so a handle that is not a document simply has zero
    // objects.
    EXPECT_EQ(vecObjectCount(h.data()), 0);
    VecObjectView v{};
    EXPECT_EQ(vecGetObject(h.data(), 0, &v), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(w, 10);
}

// Goes through both ways an init can fail: a result forced before the work and an allocation
// refused during it. In each, the handle must refuse new objects and yet accept one vecFree, so a
// caller can free without asking how the init went.
TEST_F(VectorKernelTest, FailedInitLeavesAHandleThatFreesSafely) {
    for (int way = 0; way < 2; ++way) {
        std::vector<unsigned char> h(VECTOR_HANDLE_SIZE, 0xC3);
        if (way == 0) {
            krnTestForceResult("vecInit", -77, 1);
            EXPECT_EQ(vecInit(h.data()), -77);
        } else {
            krnTestFailAllocAt(1);
            EXPECT_EQ(vecInit(h.data()), STATUS_NO_MEMORY);
        }
        // The garbage pointer must have been replaced by null, or the vecFree below would release
        // an address made of fill bytes.
        EXPECT_EQ(rdPtr(h.data(), VECTOR_STATE), nullptr);
        EXPECT_EQ(vecAddObject(h.data(), nullptr, OBJECT_LINE, twoPoints(OBJECT_LINE, 0, 0, 1, 1).data(), 0),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(vecFree(h.data()), STATUS_SUCCESS) << way;
        EXPECT_EQ(naptest::liveBlocks(), baseline_) << way;
        // Clears the forced result or the failed allocation so that the second round starts from a
        // plain kernel.
        krnTestReset();
    }
}

// Each entry point is forced to fail once, and then the object count, the layer count, the width
// and the corners are checked against the state before the call. The document holds one line to
// begin with, so an add that did its work in spite of the forced result would give a count of 2.
TEST_F(VectorKernelTest, ForcedResultsAreReturnedOnceWithoutDoingTheWork) {
    Doc doc;
    ASSERT_EQ(doc.init, STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 1, 2, 3, 4)), STATUS_SUCCESS);
    Desc line = twoPoints(OBJECT_LINE, 100, 100, 200, 200);
    unsigned char rec[144], ref[VEC_LAYER_REF_SIZE] = {};
    layerRecord(rec, u"Forced");
    int32_t w = 40, h = 30;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"vecAddLayer", [&] { return vecAddLayer(doc.p(), rec, ref, 0); }},
        {"vecAddObject", [&] { return doc.add(OBJECT_LINE, line); }},
        {"vecInitObject", [&] { return vecInitObject(line.data()); }},
        {"vecUpdateView", [&] { return vecUpdateView(doc.p(), 0); }},
        {"vecFitSize", [&] { return vecFitSize(doc.p(), 0, &w, &h); }},
    };
    for (const Case& c : cases) {
        krnTestForceResult(c.name, -42, 1);
        EXPECT_EQ(c.call(), -42) << c.name;
        EXPECT_EQ(vecObjectCount(doc.p()), 1) << c.name;
        EXPECT_EQ(vecLayerCount(doc.p()), 0) << c.name;
        EXPECT_EQ(w, 40) << c.name;
        // The line added at the start reaches x = 3, so a corner still at 0 shows that no update
        // has gone through in any of the cases.
        EXPECT_EQ(rdF64(doc.p(), VECTOR_MAX_CORNER), 0.0) << c.name;  // view not updated
    }
    // The countdown: the second call from now is the forced one.
    krnTestForceResult("vecAddObject", -5, 2);
    // With the countdown at 2 this add succeeds, the next returns -5 without adding and the third
    // succeeds again. With the object already there that makes three.
    EXPECT_EQ(doc.add(OBJECT_LINE, line), STATUS_SUCCESS);
    EXPECT_EQ(doc.add(OBJECT_LINE, line), -5);
    EXPECT_EQ(doc.add(OBJECT_LINE, line), STATUS_SUCCESS);
    EXPECT_EQ(vecObjectCount(doc.p()), 3);
}

TEST_F(VectorKernelTest, EveryEntryPointIsTraced) {
    std::vector<std::string> seen;
    // A lambda used as a C callback cannot capture, so the vector is passed through the user
    // pointer.
    krnTestSetTrace([](const char* op, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(op); },
                    &seen);
    {
        // Declared in a block of its own so that its destructor runs, and vecFree is recorded,
        // while the trace is still on.
        Doc doc;
        doc.add(OBJECT_CIRCLE, circleDesc(0, 0, 1));
        vecUpdateView(doc.p(), 0);
    }
    // The trace holds the address of a local vector, so it is taken off before the test ends and
    // later calls have nothing stale to write to.
    krnTestSetTrace(nullptr, nullptr);
    auto has = [&](const char* op) { return std::find(seen.begin(), seen.end(), op) != seen.end(); };
    for (const char* op : {"vecInit", "vecAddObject", "vecUpdateView", "vecFree"}) EXPECT_TRUE(has(op)) << op;
}

// ---- Layers -----------------------------------------------------------------------

TEST_F(VectorKernelTest, LayersKeepTheirNamesAndReceiveObjectsWhenActive) {
    Doc doc;
    // Without a layer, objects go to an implicit layer 0.
    ASSERT_EQ(doc.add(OBJECT_CIRCLE, circleDesc(0, 0, 1)), STATUS_SUCCESS);
    unsigned char rec[144], first[VEC_LAYER_REF_SIZE], second[VEC_LAYER_REF_SIZE];
    layerRecord(rec, u"Default Layer");
    // Adding a layer does not make it active; its reference comes back in `first` and must be
    // passed to vecSetActiveLayer or to an add. The object added before it stays in layer 0, which
    // is now the index of this layer.
    ASSERT_EQ(vecAddLayer(doc.p(), rec, first, 0), STATUS_SUCCESS);
    // A name of the full 64 units, without a terminator in the record.
    const std::u16string longName(64, u'x');
    layerRecord(rec, longName);
    ASSERT_EQ(vecAddLayer(doc.p(), rec, second, 0), STATUS_SUCCESS);
    memset(rec, 0xFF, sizeof rec);  // the record is the caller's again
    EXPECT_EQ(vecLayerCount(doc.p()), 2);
    EXPECT_EQ(layerName(doc.p(), 0), u"Default Layer");
    EXPECT_EQ(layerName(doc.p(), 1), longName);
    EXPECT_EQ(layerName(doc.p(), 2), u"<none>");
    uint16_t small[4];
    // "Default Layer" has 13 units and cannot fit in 4, so the call gives -1 and not a shortened
    // name.
    EXPECT_EQ(vecGetLayerName(doc.p(), 0, small, 4), -1);

    ASSERT_EQ(vecSetActiveLayer(doc.p(), second), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_CIRCLE, circleDesc(0, 0, 2)), STATUS_SUCCESS);
    // A reference passed with the add wins over the active layer for that one object: layer 1 is
    // active here, yet the object must land in layer 0.
    ASSERT_EQ(vecAddObject(doc.p(), first, OBJECT_CIRCLE, circleDesc(0, 0, 3).data(), 0), STATUS_SUCCESS);
    EXPECT_EQ(doc.get(0).layer, 0);
    EXPECT_EQ(doc.get(1).layer, 1);
    EXPECT_EQ(doc.get(2).layer, 0);

    unsigned char bogus[VEC_LAYER_REF_SIZE];
    memset(bogus, 0x11, sizeof bogus);
    // A reference that names no layer must be refused both as the active layer and in an add, and
    // the refused add must not fall back to the active layer. The count of three at the end
    // confirms that nothing slipped in.
    EXPECT_EQ(vecSetActiveLayer(doc.p(), bogus), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecAddObject(doc.p(), bogus, OBJECT_CIRCLE, circleDesc(0, 0, 3).data(), 0), STATUS_INVALID_PARAMETER);
    // A reference of another document is not one of this document's.
    Doc other;
    EXPECT_EQ(vecSetActiveLayer(other.p(), first), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecObjectCount(doc.p()), 3);
}

// A decode that fails partway is taken back to a mark: the layers, objects,
// active layer and bounds are as they were, and the document takes new
// objects as before.
TEST_F(VectorKernelTest, RollbackToAMarkDropsWhatCameAfterIt) {
    Doc doc;
    unsigned char rec[144], first[VEC_LAYER_REF_SIZE], second[VEC_LAYER_REF_SIZE];
    layerRecord(rec, u"Default Layer");
    ASSERT_EQ(vecAddLayer(doc.p(), rec, first, 0), STATUS_SUCCESS);
    ASSERT_EQ(vecSetActiveLayer(doc.p(), first), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 0, 0, 10, 5)), STATUS_SUCCESS);
    const std::u16string hi = u"hi";
    ASSERT_EQ(doc.add(OBJECT_TEXT, textDesc(hi, 2, 8, 3, 0)), STATUS_SUCCESS);
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    // The corners are kept as the bounds of the two objects before the mark. What is added later
    // lies far outside them, at 500 and at -900 and 900, so any trace left in the bounds after the
    // rollback would move a corner.
    double before[4];
    doc.corners(before[0], before[1], before[2], before[3]);
    EXPECT_EQ(doc.get(1).textLength, 2);  // a view made before the mark

    alignas(8) unsigned char mark[VEC_MARK_SIZE];
    ASSERT_EQ(vecMark(doc.p(), mark), STATUS_SUCCESS);
    layerRecord(rec, u"Second");
    ASSERT_EQ(vecAddLayer(doc.p(), rec, second, 0), STATUS_SUCCESS);
    ASSERT_EQ(vecSetActiveLayer(doc.p(), second), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_CIRCLE, circleDesc(500, 500, 50)), STATUS_SUCCESS);
    const std::u16string far = u"far away";
    ASSERT_EQ(doc.add(OBJECT_TEXT, textDesc(far, -900, 900, 20, 0)), STATUS_SUCCESS);
    // Object 3 is the second text. Reading it makes a view of text that the rollback will drop, so
    // the kernel must not serve the old view again once other objects take its place.
    EXPECT_EQ(doc.get(3).textLength, 8);

    ASSERT_EQ(vecRollback(doc.p(), mark), STATUS_SUCCESS);
    EXPECT_EQ(vecLayerCount(doc.p()), 1);
    ASSERT_EQ(vecObjectCount(doc.p()), 2);
    EXPECT_EQ(doc.get(0).type, (uint32_t)OBJECT_LINE);
    EXPECT_EQ(doc.get(1).textLength, 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(doc.get(1).text), 2), hi);
    // The update works the bounds out anew after the rollback; without it the corner fields would
    // be those written before the mark and the comparison would prove nothing.
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    double after[4];
    doc.corners(after[0], after[1], after[2], after[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "corner value " << i;
    EXPECT_EQ(vecSetActiveLayer(doc.p(), second), STATUS_INVALID_PARAMETER) << "the dropped layer's reference";

    // New objects go to the layer active at the mark, after the kept ones.
    ASSERT_EQ(doc.add(OBJECT_RECTANGLE, twoPoints(OBJECT_RECTANGLE, 1, 1, 2, 2)), STATUS_SUCCESS);
    ASSERT_EQ(vecObjectCount(doc.p()), 3);
    EXPECT_EQ(doc.get(2).type, (uint32_t)OBJECT_RECTANGLE);
    EXPECT_EQ(doc.get(2).layer, 0);
    // The new rectangle's third value is its second x. Reading 2 here shows that its points are
    // its own and not left over from the circle dropped at the same index.
    EXPECT_EQ(doc.get(2).points[2], 2.0);

    // A mark of another document, or one the document has gone back behind,
    // is refused and changes nothing.
    Doc other;
    EXPECT_EQ(vecRollback(other.p(), mark), STATUS_INVALID_PARAMETER);
    alignas(8) unsigned char later[VEC_MARK_SIZE];
    // This mark is taken with three objects. Going back to the earlier mark leaves two, so the
    // later one then describes a state the document no longer has. The earlier mark is used a
    // second time here, which shows that a rollback does not use it up.
    ASSERT_EQ(vecMark(doc.p(), later), STATUS_SUCCESS);
    ASSERT_EQ(vecRollback(doc.p(), mark), STATUS_SUCCESS);
    EXPECT_EQ(vecRollback(doc.p(), later), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecObjectCount(doc.p()), 2);
    unsigned char junk[VEC_MARK_SIZE];
    memset(junk, 0x5A, sizeof junk);
    EXPECT_EQ(vecRollback(doc.p(), junk), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecMark(nullptr, junk), STATUS_INVALID_PARAMETER);
}

// ---- Objects ------------------------------------------------------------------------

TEST_F(VectorKernelTest, EveryDescriptorTypeIsReadAtItsOffsets) {
    // Builds one descriptor of each type with its own values, adds them all and then reads them
    // back by index. As the reading starts after the last add, a record whose size or place was
    // worked out wrongly would disturb its neighbours and be noticed.
    Doc doc;
    const std::vector<unsigned char> pts = pointList({{1.5, -2}, {3, 4}, {-5, 6.25}});
    const std::u16string text = u"Hi!";
    struct Case {
        uint32_t type;
        Desc desc;
        std::function<void(const VecObjectView&)> check;
    };
    // Takes the descriptor by value and returns the changed copy, so calls can be nested. The pen
    // and the brush sit at offsets that depend on the type, hence the type argument.
    auto withPen = [](Desc d, uint32_t type, uint32_t style, int32_t wx, int32_t wy, uint32_t colour) {
        const size_t pen = descPenAt(type);
        wrU32(d.data(), pen + PEN_STYLE, style);
        wrI32(d.data(), pen + PEN_WIDTH_X, wx);
        wrI32(d.data(), pen + PEN_WIDTH_Y, wy);
        wrU32(d.data(), pen + PEN_COLOR, colour);
        return d;
    };
    auto withBrush = [](Desc d, uint32_t type, uint32_t style, uint32_t colour) {
        wrU32(d.data(), descBrushAt(type) + BRUSH_STYLE, style);
        brushSetColor(d.data(), descBrushAt(type), colour);
        return d;
    };
    auto expectPoints = [](const VecObjectView& v, std::vector<double> want) {
        // The comparison stops on a wrong count, as the loop below reads as many values as are
        // wanted.
        ASSERT_EQ(v.pointCount * 2, static_cast<int32_t>(want.size()));
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(v.points[i], want[i]) << i;
    };
    std::vector<Case> cases;
    cases.push_back(
        {OBJECT_LINE,
         withPen(twoPoints(OBJECT_LINE, -5, 7, 2147483647.0, -2147483648.0), OBJECT_LINE, 1, 3, 4, 0x0180FF),
         [&](const VecObjectView& v) {
             expectPoints(v, {-5, 7, 2147483647.0, -2147483648.0});
             EXPECT_EQ(v.penStyle, 1u);
             EXPECT_EQ(v.penWidthX, 3);
             EXPECT_EQ(v.penWidthY, 4);
             EXPECT_EQ(v.penColor, 0x0180FFu);
             EXPECT_EQ(v.hasBrush, 0);
         }});
    cases.push_back({OBJECT_RECTANGLE,
                     withBrush(withPen(twoPoints(OBJECT_RECTANGLE, 10, 20, 5, 1), OBJECT_RECTANGLE, 3, 0, -2, 0x112233),
                               OBJECT_RECTANGLE, 0, 0x445566),
                     [&](const VecObjectView& v) {
                         expectPoints(v, {10, 20, 5, 1});
                         EXPECT_EQ(v.penStyle, 3u);
                         EXPECT_EQ(v.penWidthX, 0);
                         EXPECT_EQ(v.penWidthY, -2);
                         EXPECT_EQ(v.penColor, 0x112233u);
                         EXPECT_EQ(v.hasBrush, 1);
                         EXPECT_EQ(v.brushStyle, 0u);
                         EXPECT_EQ(v.brushColor, 0x445566u);
                     }});
    cases.push_back({OBJECT_POLYLINE, withPen(pointsDesc(OBJECT_POLYLINE, pts, 3), OBJECT_POLYLINE, 2, 7, 8, 0xABCDEF),
                     [&](const VecObjectView& v) {
                         expectPoints(v, {1.5, -2, 3, 4, -5, 6.25});
                         EXPECT_EQ(v.penStyle, 2u);
                         EXPECT_EQ(v.penWidthX, 7);
                         EXPECT_EQ(v.penColor, 0xABCDEFu);
                         EXPECT_EQ(v.hasBrush, 0);
                     }});
    // Here the count says two points although the list holds three, so the third must not come
    // back.
    cases.push_back(
        {OBJECT_POLYGON,
         withBrush(withPen(pointsDesc(OBJECT_POLYGON, pts, 2), OBJECT_POLYGON, 0, 2, 2, 0x10), OBJECT_POLYGON, 1, 0),
         [&](const VecObjectView& v) {
             expectPoints(v, {1.5, -2, 3, 4});
             EXPECT_EQ(v.penColor, 0x10u);
             EXPECT_EQ(v.hasBrush, 1);
             EXPECT_EQ(v.brushStyle, 1u);
         }});
    cases.push_back(
        {OBJECT_CIRCLE,
         withBrush(withPen(circleDesc(3.5, -4, 12.75), OBJECT_CIRCLE, 0, 5, 6, 0x20), OBJECT_CIRCLE, 0, 0x30),
         [&](const VecObjectView& v) {
             EXPECT_EQ(v.pointCount, 0);
             EXPECT_EQ(v.centerX, 3.5);
             EXPECT_EQ(v.centerY, -4);
             EXPECT_EQ(v.radius, 12.75);
             EXPECT_EQ(v.penWidthX, 5);
             EXPECT_EQ(v.penColor, 0x20u);
             EXPECT_EQ(v.brushColor, 0x30u);
         }});
    cases.push_back({OBJECT_ARC, withPen(arcDesc(OBJECT_ARC, 1, 2, 3, 45, -270), OBJECT_ARC, 1, 1, 1, 0x40),
                     [&](const VecObjectView& v) {
                         EXPECT_EQ(v.centerX, 1);
                         EXPECT_EQ(v.centerY, 2);
                         EXPECT_EQ(v.radius, 3);
                         EXPECT_EQ(v.startAngle, 45);
                         EXPECT_EQ(v.sweep, -270);
                         EXPECT_EQ(v.penColor, 0x40u);
                         EXPECT_EQ(v.hasBrush, 0);
                     }});
    // The arc starts at 350 and sweeps past 360 to 370. The angles must come back as given, not
    // folded into one turn.
    cases.push_back({OBJECT_FILLED_ARC,
                     withBrush(arcDesc(OBJECT_FILLED_ARC, -1, -2, 30, 350, 20), OBJECT_FILLED_ARC, 0, 0x50),
                     [&](const VecObjectView& v) {
                         EXPECT_EQ(v.centerX, -1);
                         EXPECT_EQ(v.centerY, -2);
                         EXPECT_EQ(v.radius, 30);
                         EXPECT_EQ(v.startAngle, 350);
                         EXPECT_EQ(v.sweep, 20);
                         EXPECT_EQ(v.hasBrush, 1);
                         EXPECT_EQ(v.brushColor, 0x50u);
                     }});
    cases.push_back({OBJECT_TEXT, withPen(textDesc(text, 10, 112.5, 12.5, 4), OBJECT_TEXT, 2, 1, 1, 0x60),
                     [&](const VecObjectView& v) {
                         EXPECT_EQ(v.anchorX, 10);
                         EXPECT_EQ(v.anchorY, 112.5);
                         EXPECT_EQ(v.textHeight, 12.5);
                         EXPECT_EQ(v.textPath, 4);
                         ASSERT_EQ(v.textLength, 3);
                         EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.text), 3), text);
                         EXPECT_EQ(v.penStyle, 2u);
                         EXPECT_EQ(v.penColor, 0x60u);
                         EXPECT_EQ(v.hasBrush, 1);
                     }});
    for (const Case& c : cases) ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS) << c.type;
    ASSERT_EQ(vecObjectCount(doc.p()), static_cast<int64_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        const VecObjectView v = doc.get(static_cast<int64_t>(i));
        EXPECT_EQ(v.type, cases[i].type);
        cases[i].check(v);
    }
    VecObjectView v{};
    // Valid indices run from 0 to the count less one, so the count itself is the first that must
    // be refused.
    EXPECT_EQ(vecGetObject(doc.p(), static_cast<int64_t>(cases.size()), &v), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecGetObject(doc.p(), -1, &v), STATUS_INVALID_PARAMETER);
}

TEST_F(VectorKernelTest, PointsAndTextAreCopiedDuringTheAdd) {
    Doc doc;
    // Held by pointer so that the sources can be destroyed before the objects are read.
    std::vector<unsigned char>* pts = new std::vector<unsigned char>(pointList({{1, 2}, {3, 4}, {5, 6}}));
    Desc poly = pointsDesc(OBJECT_POLYGON, *pts, 3);
    std::u16string* text = new std::u16string(u"copied");
    Desc t = textDesc(*text, 0, 0, 10, 0);
    ASSERT_EQ(doc.add(OBJECT_POLYGON, poly), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_TEXT, t), STATUS_SUCCESS);
    // The sources are overwritten before they are freed. A kernel that kept a pointer would then
    // read changed values even where the freed memory is still readable.
    std::fill(pts->begin(), pts->end(), 0xFF);
    std::fill(text->begin(), text->end(), u'#');
    delete pts;
    delete text;
    // The descriptors are cleared too, so nothing of what the caller passed in is left when the
    // objects are read.
    std::fill(poly.begin(), poly.end(), 0);
    std::fill(t.begin(), t.end(), 0);
    const VecObjectView p = doc.get(0);
    ASSERT_EQ(p.pointCount, 3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.points[i], i + 1.0);
    const VecObjectView s = doc.get(1);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.text), static_cast<size_t>(s.textLength)), u"copied");
}

// Lets doubles be compared as integers, which tells -0.0 from 0.0 and finds a NaN equal to itself.
// Copying the bytes is the defined way to do this, where a pointer cast is not.
uint64_t bitsOf(double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

double fromBits(uint64_t b) {
    double v;
    memcpy(&v, &b, sizeof v);
    return v;
}

// The geometry values of a view, in the order the descriptor helpers take them.
std::vector<double> valuesOf(const VecObjectView& v) {
    switch (v.type) {
        case OBJECT_CIRCLE: return {v.centerX, v.centerY, v.radius};
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC: return {v.centerX, v.centerY, v.radius, v.startAngle, v.sweep};
        case OBJECT_TEXT: return {v.anchorX, v.anchorY, v.textHeight};
        default: return std::vector<double>(v.points, v.points + 2 * v.pointCount);
    }
}

// Any value a descriptor carries comes back bit for bit, in whichever slot of
// whichever type it sits, among integers or not; the bounds of figures with
// points are those of their finite points.
TEST_F(VectorKernelTest, AwkwardCoordinatesComeBackBitForBit) {
    // The values lie just inside and just outside what an int32 can hold, and among those it
    // cannot hold are fractions, -0.0, infinities and NaNs. The tests later in the file show that
    // points are kept as int32 or as doubles, so each value here decides which form is right.
    const std::vector<double> values = {
        // clang-format off
        0.5, -0.25, 1e-300, 5e-324, -0.0, 2147483648.0, -2147483649.0, 2147483647.5, -2147483648.5,
        4294967296.0, 9007199254740992.0, 1e300, -1e300, INFINITY, -INFINITY, NAN,
        fromBits(0xFFF8000000000123u),  // a negative NaN with a payload
        // and values an int32 holds exactly
        0.0, 1.0, -1.0, 2147483647.0, -2147483648.0,
        // clang-format on
    };
    struct Case {
        uint32_t type;
        std::vector<double> want;
        std::vector<unsigned char> list;  // polyline and polygon points (moves keep the buffer)
        Desc desc;
    };
    const std::u16string text = u"ab";
    std::vector<Case> cases;
    const std::vector<std::pair<uint32_t, size_t>> slots = {
        {OBJECT_LINE, 4},   {OBJECT_RECTANGLE, 4}, {OBJECT_POLYLINE, 6},   {OBJECT_POLYGON, 6},
        {OBJECT_CIRCLE, 3}, {OBJECT_ARC, 5},       {OBJECT_FILLED_ARC, 5}, {OBJECT_TEXT, 3},
    };
    // There are 36 slots over the eight types and 22 values, which makes 792 cases.
    for (const auto& [type, n] : slots) {
        for (size_t slot = 0; slot < n; ++slot) {
            for (double value : values) {
                Case c{type, {}, {}, {}};
                // The other slots get -7, 3, 13, 23 and so on. They are whole and small, so the
                // value under test alone decides whether the object fits in int32.
                for (size_t k = 0; k < n; ++k) c.want.push_back(k == slot ? value : 10.0 * static_cast<double>(k) - 7);
                const std::vector<double>& w = c.want;
                switch (type) {
                    case OBJECT_LINE:
                    case OBJECT_RECTANGLE: c.desc = twoPoints(type, w[0], w[1], w[2], w[3]); break;
                    case OBJECT_POLYLINE:
                    case OBJECT_POLYGON:
                        c.list = pointList({{w[0], w[1]}, {w[2], w[3]}, {w[4], w[5]}});
                        c.desc = pointsDesc(type, c.list, 3);
                        break;
                    case OBJECT_CIRCLE: c.desc = circleDesc(w[0], w[1], w[2]); break;
                    case OBJECT_ARC:
                    case OBJECT_FILLED_ARC: c.desc = arcDesc(type, w[0], w[1], w[2], w[3], w[4]); break;
                    case OBJECT_TEXT: c.desc = textDesc(text, w[0], w[1], w[2], 4); break;
                }
                // The case must be moved and not copied: its descriptor holds the address of the
                // list's bytes, and a copy would get a new buffer while the descriptor still
                // pointed at the old one.
                cases.push_back(std::move(c));
            }
        }
    }
    auto expectSame = [&text](const Case& c, const VecObjectView& v) {
        EXPECT_EQ(v.type, c.type);
        const std::vector<double> got = valuesOf(v);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(bitsOf(got[k]), bitsOf(c.want[k])) << "slot " << k << ": " << got[k] << " for " << c.want[k];
        if (c.type == OBJECT_TEXT) {
            EXPECT_EQ(v.textPath, 4);
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.text), static_cast<size_t>(v.textLength)),
                      text);
        }
    };
    // Each alone, with its bounds.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " values " << testing::PrintToString(c.want));
        Doc doc;
        ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS);
        expectSame(c, doc.get(0));
        // The extent of circles, arcs and text depends on more than their points, so it is tested
        // apart below.
        if (c.type == OBJECT_CIRCLE || c.type == OBJECT_ARC || c.type == OBJECT_FILLED_ARC || c.type == OBJECT_TEXT)
            continue;
        bool any = false;
        double lo[2] = {0, 0}, hi[2] = {0, 0};
        for (size_t k = 0; k + 1 < c.want.size(); k += 2) {
            const double x = c.want[k], y = c.want[k + 1];
            // A point counts as a whole: with one coordinate infinite or NaN the other is left out
            // of the bounds too. For a line from (NaN, 3) to (13, 23) both corners are (13, 23).
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            lo[0] = any ? std::min(lo[0], x) : x;
            hi[0] = any ? std::max(hi[0], x) : x;
            lo[1] = any ? std::min(lo[1], y) : y;
            hi[1] = any ? std::max(hi[1], y) : y;
            any = true;
        }
        ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
        double x0, y0, x1, y1;
        doc.corners(x0, y0, x1, y1);
        // Compared with ==, so the sign of a zero corner is not looked at here; BoundsModel below
        // checks it by bits.
        EXPECT_EQ(x0, lo[0]);
        EXPECT_EQ(y0, lo[1]);
        EXPECT_EQ(x1, hi[0]);
        EXPECT_EQ(y1, hi[1]);
    }
    // All in one document, narrow and wide objects interleaved.
    Doc doc;
    // All descriptors are added to one document before any is read, so an object kept as doubles
    // must not upset the place of the int32 ones around it.
    for (const Case& c : cases) ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS);
    ASSERT_EQ(vecObjectCount(doc.p()), static_cast<int64_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(cases[i], doc.get(static_cast<int64_t>(i)));
    }
}

// The document's bounds as includePoint folds them: finite points only, the
// first setting both corners, later ones moving a corner only when strictly
// beyond it (so a -0.0 corner stays put for a later 0).
struct BoundsModel {
    bool any = false;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    // The comparisons are strict and do not use std::min, so that ties are settled in one known
    // way. With a corner at -0.0 and a new x of 0.0, 0.0 < -0.0 is false and the corner keeps its
    // sign.
    void include(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (!any) {
            lo[0] = hi[0] = x;
            lo[1] = hi[1] = y;
            any = true;
            return;
        }
        if (x < lo[0]) lo[0] = x;
        if (x > hi[0]) hi[0] = x;
        if (y < lo[1]) lo[1] = y;
        if (y > hi[1]) hi[1] = y;
    }
    // Takes the values in pairs, x before y. An empty list includes nothing.
    void includeAll(const std::vector<double>& xy) {
        for (size_t k = 0; k + 1 < xy.size(); k += 2) include(xy[k], xy[k + 1]);
    }
    // The corners vecUpdateView writes, bit for bit.
    void expectCorners(Doc& doc) const {
        ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
        double got[4];
        doc.corners(got[0], got[1], got[2], got[3]);
        // Without a finite point the corners are plain positive zeros, and the comparison by bits
        // holds the kernel to that.
        const double want[4] = {any ? lo[0] : 0.0, any ? lo[1] : 0.0, any ? hi[0] : 0.0, any ? hi[1] : 0.0};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bitsOf(got[k]), bitsOf(want[k])) << "corner value " << k << ": " << got[k];
    }
};

// Lines, rectangles and lists of every length up to nine points: each value
// an int32 holds or any other in any slot comes back bit for bit, and the
// document's bounds after each add are those of its points so far, down to
// the sign of a zero corner.
TEST_F(VectorKernelTest, FiguresOfAnyLengthComeBackBitForBitWithTheirBounds) {
    const std::vector<double> odd = {0.5, -0.0, NAN, INFINITY, 2147483648.0, -2147483648.0, 2147483647.0, 0.0};
    struct Case {
        uint32_t type;
        std::vector<double> want;
        std::vector<unsigned char> list;
        Desc desc;
    };
    // The list's bytes are made inside the case, and the descriptor points at them. Returning the
    // case keeps that buffer, as moving a vector hands over its storage.
    auto makeCase = [](uint32_t type, std::vector<double> want) {
        Case c{type, std::move(want), {}, {}};
        const std::vector<double>& w = c.want;
        if (type == OBJECT_LINE || type == OBJECT_RECTANGLE) {
            c.desc = twoPoints(type, w[0], w[1], w[2], w[3]);
        } else {
            std::vector<std::pair<double, double>> at;
            for (size_t k = 0; k < w.size(); k += 2) at.push_back({w[k], w[k + 1]});
            c.list = pointList(at);
            c.desc = pointsDesc(type, c.list, static_cast<int32_t>(at.size()));
        }
        return c;
    };
    std::vector<Case> cases, zeros;
    auto addCase = [&](uint32_t type, std::vector<double> want) { cases.push_back(makeCase(type, std::move(want))); };
    // Small integers around zero, so that ties with a -0.0 corner come up.
    auto base = [](size_t k) { return static_cast<double>(static_cast<int>(k % 5) - 2); };
    for (uint32_t type : {OBJECT_LINE, OBJECT_RECTANGLE, OBJECT_POLYLINE, OBJECT_POLYGON}) {
        const bool list = type == OBJECT_POLYLINE || type == OBJECT_POLYGON;
        // Lists run from one to nine points, lines and rectangles have exactly two. With eight odd
        // values in each slot and one plain figure per length, this makes 1524 cases.
        for (size_t points = list ? 1 : 2; points <= (list ? 9 : 2); ++points) {
            zeros.push_back(makeCase(type, std::vector<double>(2 * points, 0.0)));
            std::vector<double> plain;
            for (size_t k = 0; k < 2 * points; ++k) plain.push_back(base(k + points));
            addCase(type, plain);
            for (size_t slot = 0; slot < 2 * points; ++slot) {
                for (double value : odd) {
                    std::vector<double> w = plain;
                    w[slot] = value;
                    addCase(type, w);
                }
            }
        }
    }
    // Each alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " values " << testing::PrintToString(c.want));
        Doc doc;
        ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS);
        const std::vector<double> got = valuesOf(doc.get(0));
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(bitsOf(got[k]), bitsOf(c.want[k])) << "slot " << k;
        BoundsModel model;
        model.includeAll(c.want);
        model.expectCorners(doc);
    }
    // All in one document, the bounds checked after every add.
    Doc doc;
    BoundsModel model;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Adding and checking in turn tests that the bounds grow correctly from any earlier state,
        // which checking at the end would miss: a corner wrong for one step can be covered by a
        // later, larger figure.
        ASSERT_EQ(doc.add(cases[i].type, cases[i].desc), STATUS_SUCCESS);
        model.includeAll(cases[i].want);
        model.expectCorners(doc);
    }
    // Read back after the last add, so the stores have grown many times since the first figures
    // were written.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<double> got = valuesOf(doc.get(static_cast<int64_t>(i)));
        ASSERT_EQ(got.size(), cases[i].want.size()) << i;
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(bitsOf(got[k]), bitsOf(cases[i].want[k])) << i << " slot " << k;
    }
    // A -0.0 corner stays when a figure of zeros follows, and a 0 corner when
    // -0.0 follows, whichever type and length the figure of zeros is.
    for (const Case& zero : zeros) {
        SCOPED_TRACE(testing::Message() << "zeros of type " << zero.type << ", " << zero.want.size() / 2 << " points");
        const Desc negative = twoPoints(OBJECT_LINE, -0.0, -0.0, -0.0, -0.0);
        Doc first, second;
        BoundsModel m1, m2;
        // The first document gets the negative zeros before the figure of zeros, the second gets
        // them after it. The figure that comes first sets the corners, and as the other ties with
        // it, its sign has to stay.
        for (auto [d, m, order] : {std::tuple{&first, &m1, 0}, std::tuple{&second, &m2, 1}}) {
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (order == 0)) {
                    ASSERT_EQ(d->add(OBJECT_LINE, negative), STATUS_SUCCESS);
                    m->includeAll({-0.0, -0.0, -0.0, -0.0});
                } else {
                    ASSERT_EQ(d->add(zero.type, zero.desc), STATUS_SUCCESS);
                    m->includeAll(zero.want);
                }
            }
            m->expectCorners(*d);
        }
        // Asks for the signs outright, so the test does not rest on the model alone: if model and
        // kernel shared a mistake about ties, their corners would agree and this would still fail.
        EXPECT_TRUE(std::signbit(rdF64(first.p(), VECTOR_MIN_CORNER)) &&
                    std::signbit(rdF64(first.p(), VECTOR_MAX_CORNER)));
        EXPECT_FALSE(std::signbit(rdF64(second.p(), VECTOR_MIN_CORNER)) ||
                     std::signbit(rdF64(second.p(), VECTOR_MAX_CORNER)));
    }
    // Emptied, or after objects without a finite point, the next figure's
    // points are the whole extent.
    ASSERT_EQ(vecEmpty(doc.p()), STATUS_SUCCESS);
    BoundsModel fresh;
    fresh.expectCorners(doc);
    // Neither point is finite in both coordinates, so the object is added but the document still
    // has no extent. The rectangle after it must set both corners afresh and not be joined to the
    // zeros.
    ASSERT_EQ(doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, NAN, 1, 2, INFINITY)), STATUS_SUCCESS);
    fresh.expectCorners(doc);
    ASSERT_EQ(doc.add(OBJECT_RECTANGLE, twoPoints(OBJECT_RECTANGLE, 7, -3, 5, 9)), STATUS_SUCCESS);
    fresh.include(7, -3);
    fresh.include(5, 9);
    fresh.expectCorners(doc);
}

// The pen, the brush and the active layer reach the record alike whether the
// points are kept as int32 or as doubles, for lists of any length.
TEST_F(VectorKernelTest, FiguresKeepTheirPenBrushAndLayerWhicheverWidthTheirPointsTake) {
    Doc doc;
    unsigned char rec[144], ref[VEC_LAYER_REF_SIZE];
    // Each round overwrites `ref`, so after the loop it refers to the last layer, whose index is
    // 2.
    for (const char16_t* name : {u"zero", u"one", u"two"}) {
        layerRecord(rec, name);
        ASSERT_EQ(vecAddLayer(doc.p(), rec, ref, 0), STATUS_SUCCESS);
    }
    ASSERT_EQ(vecSetActiveLayer(doc.p(), ref), STATUS_SUCCESS);  // "two"
    struct Case {
        uint32_t type;
        int32_t points;
        double offset;  // 0 keeps the points int32, 0.5 makes them doubles
        std::vector<unsigned char> list;
        Desc desc;
    };
    std::vector<Case> cases;
    uint32_t seed = 1;
    for (uint32_t type : {OBJECT_LINE, OBJECT_RECTANGLE, OBJECT_POLYLINE, OBJECT_POLYGON}) {
        const bool list = type == OBJECT_POLYLINE || type == OBJECT_POLYGON;
        for (int32_t points : list ? std::vector<int32_t>{1, 2, 3, 4, 5, 7} : std::vector<int32_t>{2}) {
            for (double offset : {0.0, 0.5}) {
                // Every field of the descriptor is made from the seed, each with its own base or
                // sign. A value taken from another field or another object would then not match.
                // The seed rises before its first use, so the first object has 2: style 0x102,
                // widths 2 and -2, pen colour 0xA00002.
                ++seed;
                Case c{type,
                       points,
                       offset,
                       {},
                       makeDesc(type, 0x100u + seed, static_cast<int32_t>(seed), -static_cast<int32_t>(seed),
                                0xA00000u + seed, 0x200u + seed, 0xB00000u + seed)};
                std::vector<std::pair<double, double>> at;
                // The minus sign acts on the int k, so the first point gets 0.0 and not -0.0,
                // which an int32 could not hold. Three points at offset 0.5 are (0.5, 0), (3.5,
                // -5) and (6.5, -10).
                for (int32_t k = 0; k < points; ++k) at.push_back({k * 3 + offset, -k * 5.0});
                if (list) {
                    c.list = pointList(at);
                    naptest::setPointList(c.desc, c.list.data(), points);
                } else {
                    naptest::setCorners(c.desc, at[0].first, at[0].second, at[1].first, at[1].second);
                }
                cases.push_back(std::move(c));
            }
        }
    }
    for (const Case& c : cases) ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.points << " points, offset " << c.offset);
        const VecObjectView v = doc.get(static_cast<int64_t>(i));
        // The seed is worked back from the pen style in the descriptor, so the case need not store
        // it.
        const uint32_t seenSeed = penStyleOf(c.desc.data(), descPenAt(c.type)) - 0x100u;
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.layer, 2);
        EXPECT_EQ(v.penStyle, 0x100u + seenSeed);
        EXPECT_EQ(v.penWidthX, static_cast<int32_t>(seenSeed));
        EXPECT_EQ(v.penWidthY, -static_cast<int32_t>(seenSeed));
        EXPECT_EQ(v.penColor, 0xA00000u + seenSeed);
        // makeDesc was given a brush for all four types, but lines and polylines have no place for
        // one. Their views must show no brush and zeros in its fields.
        const bool brush = c.type == OBJECT_RECTANGLE || c.type == OBJECT_POLYGON;
        EXPECT_EQ(v.hasBrush, brush ? 1 : 0);
        EXPECT_EQ(v.brushStyle, brush ? 0x200u + seenSeed : 0u);
        EXPECT_EQ(v.brushColor, brush ? 0xB00000u + seenSeed : 0u);
        ASSERT_EQ(v.pointCount, c.points);
        for (int32_t k = 0; k < c.points; ++k) {
            EXPECT_EQ(v.points[2 * k], k * 3 + c.offset) << k;
            EXPECT_EQ(v.points[2 * k + 1], -k * 5.0) << k;
        }
    }
}

// Views hand out points as doubles: several views stay good together until
// the document changes, later objects read back after more are added, and a
// view that cannot be made fails as out of memory without spoiling the next.
TEST_F(VectorKernelTest, ViewsOfPointsStayValidUntilTheDocumentChanges) {
    Doc doc;
    const std::vector<unsigned char> pts = pointList({{1, 2}, {3.5, 4}, {5, 6}, {7, 8}});
    ASSERT_EQ(doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 1, 2, 3, 4)), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_POLYGON, pointsDesc(OBJECT_POLYGON, pts, 4)), STATUS_SUCCESS);
    ASSERT_EQ(doc.add(OBJECT_RECTANGLE, twoPoints(OBJECT_RECTANGLE, -1, -2, 0.5, 9)), STATUS_SUCCESS);
    // The three views are made before any is read. Making the later ones must not move or
    // overwrite the doubles handed out for the first, whether the points were kept as int32 or
    // not.
    const VecObjectView a = doc.get(0), b = doc.get(1), c = doc.get(2);
    EXPECT_EQ(valuesOf(a), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(b), (std::vector<double>{1, 2, 3.5, 4, 5, 6, 7, 8}));
    EXPECT_EQ(valuesOf(c), (std::vector<double>{-1, -2, 0.5, 9}));
    EXPECT_EQ(valuesOf(doc.get(0)), (std::vector<double>{1, 2, 3, 4}));

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(doc.add(OBJECT_POLYLINE, pointsDesc(OBJECT_POLYLINE, pointList({{1.0 * i, 2}, {3, -1.0 * i}}), 2)),
                  STATUS_SUCCESS);
    // The document has grown since the last view, so a view of a new object needs memory for its
    // doubles, and every allocation from the next one on is made to fail.
    krnTestFailAllocFrom(1);
    VecObjectView v{};
    EXPECT_EQ(vecGetObject(doc.p(), 500, &v), STATUS_NO_MEMORY);
    krnTestReset();
    // Three objects came before the loop, so polyline i is object 3 + i. The first, one in the
    // middle and the last are read after the failure.
    for (int i : {0, 499, 999}) EXPECT_EQ(valuesOf(doc.get(3 + i)), (std::vector<double>{1.0 * i, 2, 3, -1.0 * i}));
    EXPECT_EQ(valuesOf(doc.get(1)), (std::vector<double>{1, 2, 3.5, 4, 5, 6, 7, 8}));
}

// Text is kept a byte per character when it can be, else as UTF-16: every
// string comes back unit for unit and terminated, whichever way it was kept,
// from an aligned or unaligned source, next to integer or fractional anchors,
// all in one document; views held together stay good until the document
// changes, and one that cannot be made fails without spoiling the next.
TEST_F(VectorKernelTest, TextComesBackUnitForUnitWhicheverWidthItIsKeptIn) {
    std::u16string high;  // every unit from 0x80 to 0xFF
    for (char16_t c = 0x80; c <= 0xFF; ++c) high.push_back(c);
    std::u16string longMixed;
    // Every seventh unit is 0x4E00 or more and the rest lie between 0x21 and 0x7A, so the text
    // cannot be kept a byte per unit and wide units turn up at changing places within groups of
    // eight.
    for (int i = 0; i < 1001; ++i) longMixed.push_back(static_cast<char16_t>(i % 7 == 6 ? 0x4E00 + i : 0x21 + i % 90));
    // Runs about multiples of eight units, with one unit of 256 or more at `wideAt` if that is inside.
    auto run = [](size_t n, size_t wideAt) {
        std::u16string t;
        // The plain units are 0xF0 to 0xFF, the top of the byte range, where a test for wide units
        // that took the sign bit wrongly would fail. Passing 99 as `wideAt` puts it past the end
        // of these short runs and leaves them all bytes.
        for (size_t k = 0; k < n; ++k) t.push_back(static_cast<char16_t>(k == wideAt ? 0x100 + k : 0xF0 + k % 16));
        return t;
    };
    struct Case {
        const char* what;
        std::u16string text;
        bool unaligned;
        double ax;  // 0.5 puts the values in doubles
        int32_t path;
    };
    // U+0100 has a zero low byte, so a text cut to bytes without a look at the high ones would
    // seem to end there. The paths -1 and the two int32 limits are not directions the layout tests
    // use; they must come back unchanged all the same.
    const std::vector<Case> cases = {
        {"empty", u"", false, 3, 0},
        {"one byte", u"a", false, 3, 1},
        {"two bytes", u"ab", true, 0.5, 4},
        {"three bytes", u"abc", false, 3, 0},
        {"four bytes", u"abcd", false, 0.5, 0},
        {"five bytes", u"abcde", true, 3, 0},
        {"ascii", u"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 naplps!", false, 3, 0},
        {"ascii from an odd address", u"unaligned \x01\x7F", true, 3, 4},
        {"0x80 to 0xFF", high, false, 3, 1},
        {"0x80 to 0xFF from an odd address", high, true, 0.5, 1},
        {"one unit of 256 among bytes", u"ab\u0100cd", false, 3, 0},
        {"a wide unit with a zero low byte, alone", u"\u0100", false, 3, 0},
        {"two wide units", u"\u0100\u0200", true, 3, -1},
        {"0xFFFF", u"\xFFFF", false, 0.5, 0},
        {"0xFFFF between bytes", u"\xFF\xFFFF\xFF", true, 3, 2147483647},
        {"a lone surrogate", u"x\xD800", false, 3, -2147483647 - 1},
        {"long, mixed", longMixed, true, 3, 4},
        {"seven bytes", run(7, 99), false, 3, 0},
        {"eight bytes", run(8, 99), true, 3, 0},
        {"nine bytes", run(9, 99), false, 3, 0},
        {"sixteen bytes", run(16, 99), false, 3, 0},
        {"seventeen bytes from an odd address", run(17, 99), true, 3, 0},
        {"eight units, the last wide", run(8, 7), false, 3, 0},
        {"sixteen units, the ninth wide", run(16, 8), true, 3, 0},
        {"seventeen units, the last wide", run(17, 16), false, 3, 0},
    };
    // Sources with room for an odd start; kept alive only until the add.
    auto add = [](Doc& doc, const Case& c) {
        // Three bytes more than the text needs: two for the terminator and one for the odd start.
        std::vector<unsigned char> src(2 * c.text.size() + 3, 0xEE);
        unsigned char* at = src.data() + (c.unaligned ? 1 : 0);
        // Confirms that the source really lies at the address parity the case asks for, since that
        // rests on how the vector's storage happens to be aligned.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 2, c.unaligned ? 1u : 0u);
        memcpy(at, c.text.data(), 2 * c.text.size());
        memset(at + 2 * c.text.size(), 0, 2);
        Desc d = makeDesc(OBJECT_TEXT, 2);
        naptest::setText(d, at, c.ax, -7, 10, c.path);
        ASSERT_EQ(doc.add(OBJECT_TEXT, d), STATUS_SUCCESS);
        // Spoils the source as soon as the add returns, so a text that was not copied would read
        // as 0x5A5A.
        std::fill(src.begin(), src.end(), 0x5A);
    };
    auto expectSame = [](const Case& c, const VecObjectView& v) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(v.type, static_cast<uint32_t>(OBJECT_TEXT));
        EXPECT_EQ(bitsOf(v.anchorX), bitsOf(c.ax));
        EXPECT_EQ(v.anchorY, -7.0);
        EXPECT_EQ(v.textHeight, 10.0);
        EXPECT_EQ(v.textPath, c.path);
        ASSERT_EQ(v.textLength, static_cast<int32_t>(c.text.size()));
        ASSERT_NE(v.text, nullptr);
        const std::vector<uint16_t> want(c.text.begin(), c.text.end());
        EXPECT_EQ(std::vector<uint16_t>(v.text, v.text + v.textLength), want);
        // The terminator is part of the view but not of textLength, and an empty text has one too,
        // so its pointer must not be null.
        EXPECT_EQ(v.text[v.textLength], 0) << "not terminated";
    };
    // Each alone, then all in one document among figures, twice over.
    for (const Case& c : cases) {
        Doc doc;
        add(doc, c);
        expectSame(c, doc.get(0));
    }
    Doc doc;
    for (int round = 0; round < 2; ++round) {
        // Each round adds a text and then a circle per case, so texts have even indices and
        // circles odd ones, and two rounds give 4n objects.
        for (const Case& c : cases) {
            add(doc, c);
            ASSERT_EQ(doc.add(OBJECT_CIRCLE, circleDesc(1, 2, 3)), STATUS_SUCCESS);
        }
    }
    const int64_t n = static_cast<int64_t>(cases.size());
    ASSERT_EQ(vecObjectCount(doc.p()), 4 * n);
    std::vector<VecObjectView> held;
    // All text views are made before the first is compared. held[i] is object 2i, and as the cases
    // repeat after n texts it shows case i % n.
    for (int64_t i = 0; i < 4 * n; i += 2) held.push_back(doc.get(i));
    for (int64_t i = 0; i < 2 * n; ++i) expectSame(cases[static_cast<size_t>(i % n)], held[static_cast<size_t>(i)]);
    EXPECT_EQ(doc.get(1).radius, 3.0);

    // Views of objects added later need memory once; failing that spoils nothing.
    for (int i = 0; i < 2000; ++i) add(doc, cases[static_cast<size_t>(i) % cases.size()]);
    krnTestFailAllocFrom(1);
    VecObjectView v{};
    EXPECT_EQ(vecGetObject(doc.p(), 4 * n + 1000, &v), STATUS_NO_MEMORY);
    krnTestReset();
    for (int i : {0, 999, 1999}) expectSame(cases[static_cast<size_t>(i) % cases.size()], doc.get(4 * n + i));
    // The texts added first are asked for again through new views, to show that neither the growth
    // nor the failed view has harmed them.
    for (int64_t i = 0; i < 2 * n; ++i) expectSame(cases[static_cast<size_t>(i % n)], doc.get(2 * i));
}

// The painter reads text the same way whichever width it is kept in: a run
// with a unit of 256 or more paints exactly as that cell and the rest of the
// run added apart, byte-wide, in their places.
TEST_F(VectorKernelTest, TextOfEitherWidthPaintsTheSame) {
    using Runs = std::vector<std::pair<std::u16string, double>>;  // text, anchor x
    // Returns the picture as 7200 colours, row by row. The frame is set by hand, and no
    // vecUpdateView follows, because the runs in the two pictures must be drawn at the same scale
    // and place even if their bounds should differ.
    auto paint = [](const Runs& runs) {
        Doc doc;
        for (const auto& [text, ax] : runs)
            EXPECT_EQ(doc.add(OBJECT_TEXT, textDesc(text, ax, 80, 20, 0)), STATUS_SUCCESS);
        doc.setCorners(0, 40, 120, 100);  // a unit a pixel
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 60);
        cairo_t* cr = cairo_create(surface);
        EXPECT_EQ(vecPaintCairo(cr, doc.p(), 120, 60), STATUS_SUCCESS);
        cairo_destroy(cr);
        // Cairo may hold back drawing, so the surface is flushed before its pixels are read
        // directly. The pixels belong to the surface and are copied out before it is destroyed.
        cairo_surface_flush(surface);
        const unsigned char* px = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<uint32_t> out;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 120; ++x) out.push_back(rdU32(px, static_cast<size_t>(y * stride + 4 * x)) & 0xFFFFFFu);
        cairo_surface_destroy(surface);
        return out;
    };
    // Cells are 12 wide at height 20: anchors 40, 52 and 64 hold the three cells.
    const std::vector<std::pair<Runs, Runs>> cases = {
        {{{u"\u0124HA", 40}}, {{u"\u0124", 40}, {u"HA", 52}}},
        {{{u"HA\u0124", 40}}, {{u"HA", 40}, {u"\u0124", 64}}},
        {{{u"H\u0416\xC9", 40}}, {{u"H", 40}, {u"\u0416", 52}, {u"\xC9", 64}}},
    };
    for (const auto& [whole, parts] : cases) {
        const std::vector<uint32_t> a = paint(whole), b = paint(parts);
        // Two empty pictures would be equal as well, so each of the three cells must first be
        // shown to hold more than ten painted pixels. Cell 1 covers the columns from 52 up to but
        // not including 64.
        for (int cell = 0; cell < 3; ++cell) {
            int ink = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                const int x = static_cast<int>(i % 120);
                ink += x >= 40 + 12 * cell && x < 52 + 12 * cell && a[i] != 0;
            }
            EXPECT_GT(ink, 10) << "cell " << cell << " left empty";
        }
        EXPECT_TRUE(a == b) << "a run kept wide paints otherwise than its cells";
    }
}

// In each case one thing is wrong, and the refusal must come before anything is stored. The cases
// share one document, so a single object slipping in at any point would show in the final count.
TEST_F(VectorKernelTest, MalformedDescriptorsAreRefusedAndAddNothing) {
    Doc doc;
    const std::vector<unsigned char> pts = pointList({{1, 2}, {3, 4}});
    struct Case {
        const char* what;
        uint32_t type;
        Desc desc;
    };
    std::vector<Case> cases;
    for (uint32_t type : {OBJECT_LINE, OBJECT_RECTANGLE, OBJECT_POLYLINE, OBJECT_POLYGON, OBJECT_CIRCLE, OBJECT_ARC,
                          OBJECT_FILLED_ARC, OBJECT_TEXT}) {
        Desc shortSize = makeDesc(type);
        wrU32(shortSize.data(), DESC_SIZE_FIELD, descSizeOf(type) - 1);
        cases.push_back({"size one short", type, shortSize});
        // The buffer is made as long as its size field says, so the descriptor is refused for not
        // having the exact size of its type, with no byte missing.
        Desc longer(descSizeOf(type) + 4, 0);
        memcpy(longer.data(), makeDesc(type).data(), descSizeOf(type));
        wrU32(longer.data(), DESC_SIZE_FIELD, descSizeOf(type) + 4);
        cases.push_back({"size four long", type, longer});
        Desc otherType = makeDesc(type);
        // The type passed to the add is right and the field inside the descriptor is not. The two
        // have to agree.
        wrU32(otherType.data(), DESC_TYPE, type == OBJECT_LINE ? OBJECT_RECTANGLE : OBJECT_LINE);
        cases.push_back({"type field differs", type, otherType});
    }
    cases.push_back({"unknown type", 5, makeDesc(OBJECT_LINE)});
    cases.push_back({"no points", OBJECT_POLYLINE, pointsDesc(OBJECT_POLYLINE, pts, 0)});
    cases.push_back({"negative count", OBJECT_POLYGON, pointsDesc(OBJECT_POLYGON, pts, -3)});
    Desc nullPoints = makeDesc(OBJECT_POLYLINE);
    // The count is set so that the missing list is the one thing wrong; with a count of zero the
    // descriptor would be refused for that instead.
    wrI32(nullPoints.data(), DESC_LIST_COUNT, 2);
    cases.push_back({"null point list", OBJECT_POLYLINE, nullPoints});
    cases.push_back({"null text", OBJECT_TEXT, makeDesc(OBJECT_TEXT)});
    for (const Case& c : cases) {
        EXPECT_EQ(doc.add(c.type, c.desc), STATUS_INVALID_PARAMETER) << c.what << " " << c.type;
    }
    EXPECT_EQ(vecAddObject(doc.p(), nullptr, OBJECT_LINE, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecObjectCount(doc.p()), 0);
}

TEST_F(VectorKernelTest, TextWithoutATerminatorWithinTheScanLimitIsRefused) {
    Doc doc;
    // With 16777216 units the terminator sits at index 16777216. One unit fewer, as below, puts it
    // at the last index that is looked at, and the text is taken whole.
    std::u16string huge(std::size_t{1} << 24, u'a');  // the terminator lies one unit past the limit
    Desc t = textDesc(huge, 0, 0, 10, 0);
    EXPECT_EQ(doc.add(OBJECT_TEXT, t), STATUS_INVALID_PARAMETER);
    huge.resize((std::size_t{1} << 24) - 1);
    // The descriptor is made again after the string has changed, so that its address comes from
    // the string as it is now.
    t = textDesc(huge, 0, 0, 10, 0);
    ASSERT_EQ(doc.add(OBJECT_TEXT, t), STATUS_SUCCESS);
    EXPECT_EQ(doc.get(0).textLength, (1 << 24) - 1);
}

TEST_F(VectorKernelTest, ObjectHookSeesTheDescriptorAsReceived) {
    struct Seen {
        const void* desc = nullptr;
        uint32_t type = 0;
        uint32_t sizeField = 0;
        int calls = 0;
    } seen;
    // The hook cannot capture, so it writes through the user pointer into `seen`. It must be
    // called before the checks: the first descriptor has a size of 999 and is refused, yet the
    // hook has to record it.
    vecTestSetObjectHook(
        [](const void* d, uint32_t type, void* user) {
            Seen* s = static_cast<Seen*>(user);
            s->desc = d;
            s->type = type;
            s->sizeField = d ? descSize(d) : 0;
            ++s->calls;
        },
        &seen);
    Doc doc;
    Desc bad = makeDesc(OBJECT_CIRCLE);
    wrU32(bad.data(), DESC_SIZE_FIELD, 999);
    EXPECT_EQ(doc.add(OBJECT_CIRCLE, bad), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(seen.desc, bad.data());
    EXPECT_EQ(seen.type, static_cast<uint32_t>(OBJECT_CIRCLE));
    EXPECT_EQ(seen.sizeField, 999u);
    Desc good = circleDesc(0, 0, 1);
    EXPECT_EQ(doc.add(OBJECT_CIRCLE, good), STATUS_SUCCESS);
    EXPECT_EQ(seen.desc, good.data());
    EXPECT_EQ(seen.calls, 2);
    // Taken off before `seen` goes out of scope. The add after it shows that the count stays at
    // two.
    vecTestSetObjectHook(nullptr, nullptr);
    doc.add(OBJECT_CIRCLE, good);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(VectorKernelTest, OptionsAndViewCalls) {
    Doc doc;
    EXPECT_EQ(vecGetOption(doc.p()), 0u);
    // The word is kept whole: the bit 0x40 comes back too and is not stripped.
    EXPECT_EQ(vecSetOption(doc.p(), VEC_OPTION_NO_ANTIALIAS | 0x40u), STATUS_SUCCESS);
    EXPECT_EQ(vecGetOption(doc.p()), VEC_OPTION_NO_ANTIALIAS | 0x40u);
    const uint64_t zero = 0;
    EXPECT_EQ(vecSetViewOffset(doc.p(), &zero), STATUS_SUCCESS);
    EXPECT_EQ(vecSetViewOffset(doc.p(), nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecResetView(doc.p(), 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(vecResetTransform(doc.p(), 0), STATUS_SUCCESS);
    // Emptying drops the objects and the bounds, keeping the options.
    doc.add(OBJECT_CIRCLE, circleDesc(5, 5, 1));
    // The circle was added, but no view was updated in between. The update after emptying must
    // give zeros, so the extent gathered during the add has to be dropped together with the
    // object.
    ASSERT_EQ(vecEmpty(doc.p()), STATUS_SUCCESS);
    EXPECT_EQ(vecObjectCount(doc.p()), 0);
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    EXPECT_EQ(rdF64(doc.p(), VECTOR_MAX_CORNER), 0.0);
    EXPECT_EQ(vecGetOption(doc.p()), VEC_OPTION_NO_ANTIALIAS | 0x40u);
}

// ---- Bounds -------------------------------------------------------------------------

TEST_F(VectorKernelTest, BoundsAreTheUnionOfEachObjectsOwnExtent) {
    // The sine and cosine of 45 degrees. An arc of radius 10 that starts there begins at about
    // (7.07, 7.07).
    const double s45 = std::sqrt(0.5);
    // The cases below hold descriptors that point at this list and at the text, so both have names
    // and live to the end of the test.
    const std::vector<unsigned char> pts = pointList({{-3, 8}, {4, -1}, {2, 2}});
    struct Case {
        const char* what;
        uint32_t type;
        Desc desc;
        double x0, y0, x1, y1;
    };
    const std::u16string abc = u"abc";
    // A negative radius or height counts by its size: the circle at (10, 20) of radius -5 spans 5
    // to 15 and 15 to 25. Text cells are 0.6 of the height wide, so 12 at height 20. Three of them
    // rightward from 10 end at 46, leftward they reach from 22 down to -14, and downward from 100
    // they end at 40.
    const std::vector<Case> cases = {
        // clang-format off
        {"line", OBJECT_LINE, twoPoints(OBJECT_LINE, 5, -2, -1, 7), -1, -2, 5, 7},
        {"rectangle", OBJECT_RECTANGLE, twoPoints(OBJECT_RECTANGLE, 10, 20, 5, 1), 5, 1, 10, 20},
        {"polyline", OBJECT_POLYLINE, pointsDesc(OBJECT_POLYLINE, pts, 3), -3, -1, 4, 8},
        {"circle", OBJECT_CIRCLE, circleDesc(10, 20, -5), 5, 15, 15, 25},
        // 45 to 135 degrees crosses the +y axis: the top is the radius above the centre.
        {"arc over +y", OBJECT_ARC, arcDesc(OBJECT_ARC, 0, 0, 10, 45, 90), -10 * s45, 10 * s45, 10 * s45, 10},
        // 45 down through 0 to -45: crosses +x.
        {"arc clockwise over +x", OBJECT_ARC, arcDesc(OBJECT_ARC, 0, 0, 10, 45, -90), 10 * s45, -10 * s45, 10,
         10 * s45},
        {"arc 350 to 370", OBJECT_ARC, arcDesc(OBJECT_ARC, 0, 0, 1, 350, 20), std::cos(10 * kPi / 180),
         -std::sin(10 * kPi / 180), 1, std::sin(10 * kPi / 180)},
        {"filled arc half", OBJECT_FILLED_ARC, arcDesc(OBJECT_FILLED_ARC, 100, 0, 2, 180, 180), 98, -2, 102, 0},
        {"arc full sweep", OBJECT_ARC, arcDesc(OBJECT_ARC, 0, 0, 3, 10, 720), -3, -3, 3, 3},
        {"text path 0", OBJECT_TEXT, textDesc(abc, 10, 100, 20, 0), 10, 80, 10 + 3 * 12, 100},
        {"text path 1", OBJECT_TEXT, textDesc(abc, 10, 100, -20, 1), 10 - 2 * 12, 80, 22, 100},
        {"text path 4", OBJECT_TEXT, textDesc(abc, 10, 100, 20, 4), 10, 40, 22, 100},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc;
        ASSERT_EQ(doc.add(c.type, c.desc), STATUS_SUCCESS);
        ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
        double x0, y0, x1, y1;
        doc.corners(x0, y0, x1, y1);
        // A small tolerance is allowed because the ends of the arcs come from sines and cosines.
        EXPECT_NEAR(x0, c.x0, 1e-9);
        EXPECT_NEAR(y0, c.y0, 1e-9);
        EXPECT_NEAR(x1, c.x1, 1e-9);
        EXPECT_NEAR(y1, c.y1, 1e-9);
        // The remaining fields of a corner point, past x and y, must stay zero.
        EXPECT_EQ(rdF64(doc.p(), VECTOR_MIN_CORNER + 16), 0.0);
        EXPECT_EQ(rdU32(doc.p(), VECTOR_MAX_CORNER + 24), 0u);
    }
    // Several objects: the union; non-finite coordinates are ignored.
    Doc doc;
    // The circle gives -1 to 1 both ways. Both ends of the first line have a coordinate that is
    // not finite, so its 50 and 3 count for nothing. The second line is the single point (4, 9)
    // and moves the upper corner there. The circle of infinite radius adds nothing, which leaves
    // (-1, -1) and (4, 9).
    doc.add(OBJECT_CIRCLE, circleDesc(0, 0, 1));
    doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 50, NAN, INFINITY, 3));
    doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 4, 9, 4, 9));
    doc.add(OBJECT_CIRCLE, circleDesc(0, 0, INFINITY));
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    double x0, y0, x1, y1;
    doc.corners(x0, y0, x1, y1);
    EXPECT_EQ(x0, -1);
    EXPECT_EQ(y0, -1);
    EXPECT_EQ(x1, 4);
    EXPECT_EQ(y1, 9);
}

// ---- Text layout -----------------------------------------------------------------------

// The cells the kernel's text layout gives, collected (-1 cells: refused).
std::vector<VecTextCell> layoutText(const uint16_t* units, int64_t length, int32_t path, double ax, double ay,
                                    double height, int64_t* count = nullptr) {
    // The callback copies each cell into this vector through the user pointer. A refused call and
    // a text without cells both leave it empty; the count tells them apart, with -1 for the first
    // and 0 for the second.
    std::vector<VecTextCell> cells;
    const int64_t n = vecLayoutText(
        units, length, path, ax, ay, height,
        [](const VecTextCell* c, void* user) { static_cast<std::vector<VecTextCell>*>(user)->push_back(*c); }, &cells);
    if (count) *count = n;
    return cells;
}

std::vector<VecTextCell> layoutText(const std::u16string& text, int32_t path, double ax, double ay, double height) {
    return layoutText(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int64_t>(text.size()), path, ax, ay,
                      height);
}

// The one text layout: the cells vecLayoutText hands out, and the bounds a
// document of that text alone gets, which must be their union. A text at
// (10, 100) of height 20: cells 12 wide and 20 tall, the anchor at the
// top-left of cell (0, 0).
TEST_F(VectorKernelTest, TextLayoutCellsAndTheBoundsTheyMake) {
    struct Cell {
        uint32_t cp;
        int64_t column, row;
    };
    struct Case {
        const char* what;
        std::u16string text;
        int32_t path;
        std::vector<Cell> cells;
    };
    const std::vector<Case> cases = {
        // clang-format off
        {"one line", u"abc", 0, {{'a', 0, 0}, {'b', 1, 0}, {'c', 2, 0}}},
        {"three lines with CR LF",
         u"AAAAAAAAAA\r\nB\r\nC",
         0,
         {{'A', 0, 0}, {'A', 1, 0}, {'A', 2, 0}, {'A', 3, 0}, {'A', 4, 0}, {'A', 5, 0}, {'A', 6, 0}, {'A', 7, 0},
          {'A', 8, 0}, {'A', 9, 0}, {'B', 0, 1}, {'C', 0, 2}}},
        {"a lone LF is no break and takes no cell", u"ab\ncd", 0, {{'a', 0, 0}, {'b', 1, 0}, {'c', 2, 0}, {'d', 3, 0}}},
        {"a lone CR is no break and takes no cell", u"ab\rcd", 0, {{'a', 0, 0}, {'b', 1, 0}, {'c', 2, 0}, {'d', 3, 0}}},
        {"LF CR is no break either", u"a\n\rb", 0, {{'a', 0, 0}, {'b', 1, 0}}},
        {"an empty line keeps its row", u"a\r\n\r\nb", 0, {{'a', 0, 0}, {'b', 0, 2}}},
        {"a closing CR LF adds no line", u"ab\r\n", 0, {{'a', 0, 0}, {'b', 1, 0}}},
        {"controls take no cell", u"\x0F" u"a\x01\x1B\x7F\x85" u"b\x0E", 0, {{'a', 0, 0}, {'b', 1, 0}}},
        {"spaces take a cell", u"a  b", 0, {{'a', 0, 0}, {' ', 1, 0}, {' ', 2, 0}, {'b', 3, 0}}},
        {"leftward, several lines", u"abc\r\nde", 1,
         {{'a', 0, 0}, {'b', -1, 0}, {'c', -2, 0}, {'d', 0, 1}, {'e', -1, 1}}},
        {"downward, several columns",
         u"abc\r\nde\r\nf",
         4,
         {{'a', 0, 0}, {'b', 0, 1}, {'c', 0, 2}, {'d', 1, 0}, {'e', 1, 1}, {'f', 2, 0}}},
        {"another path runs rightward", u"ab\r\nc", 2, {{'a', 0, 0}, {'b', 1, 0}, {'c', 0, 1}}},
        {"a surrogate pair is one character, a lone one U+FFFD",
         u"\U0001F600x\xD800y\xDC00",
         0,
         {{0x1F600, 0, 0}, {'x', 1, 0}, {0xFFFD, 2, 0}, {'y', 3, 0}, {0xFFFD, 4, 0}}},
        {"empty", u"", 0, {}},
        {"only controls and line breaks", u"\x0F\r\n\r\n\x0E", 0, {}},
        // clang-format on
    };
    // The cell width is 0.6 of the height. Columns go right from the anchor and rows go down, with
    // y growing upward: the 'c' at row 2 of the downward text has its top at 100 - 40 = 60 and its
    // bottom at 40, and the 'f' at column 2 spans 34 to 46.
    const double ax = 10, ay = 100, h = 20, cw = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<VecTextCell> cells = layoutText(c.text, c.path, ax, ay, h);
        ASSERT_EQ(cells.size(), c.cells.size());
        // Starts inside out, so that the first cell sets all four limits. A text without cells
        // leaves the infinities, and that case is dealt with before they are compared.
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (size_t k = 0; k < c.cells.size(); ++k) {
            SCOPED_TRACE("cell " + std::to_string(k));
            const VecTextCell& got = cells[k];
            EXPECT_EQ(got.codePoint, c.cells[k].cp);
            EXPECT_EQ(got.column, c.cells[k].column);
            EXPECT_EQ(got.row, c.cells[k].row);
            EXPECT_DOUBLE_EQ(got.left, ax + cw * static_cast<double>(c.cells[k].column));
            EXPECT_DOUBLE_EQ(got.right, got.left + cw);
            EXPECT_DOUBLE_EQ(got.top, ay - h * static_cast<double>(c.cells[k].row));
            EXPECT_DOUBLE_EQ(got.bottom, got.top - h);
            x0 = std::min(x0, got.left);
            x1 = std::max(x1, got.right);
            y0 = std::min(y0, got.bottom);
            y1 = std::max(y1, got.top);
        }
        // The same text in a document: its bounds are the union of the cells.
        // With a unit above 255 appended the text is kept as UTF-16, and its
        // bounds are still the union of what the layout gives for it.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "kept as UTF-16" : "kept a byte per unit");
            const std::u16string stored = wide ? c.text + u"\u0100" : c.text;
            double wx0 = x0, wy0 = y0, wx1 = x1, wy1 = y1;
            if (wide) {
                const std::vector<VecTextCell> more = layoutText(stored, c.path, ax, ay, h);
                // The appended character must add exactly one cell. After a closing CR LF it also
                // opens the line that had none, so the row count can grow with it.
                ASSERT_EQ(more.size(), cells.size() + 1);
                EXPECT_EQ(more.back().codePoint, 0x100u);
                // Starts from the union of the narrow text and widens it, which is right because
                // the characters before the appended one keep their cells.
                for (size_t k = 0; k < more.size(); ++k) {
                    wx0 = std::min(wx0, more[k].left);
                    wx1 = std::max(wx1, more[k].right);
                    wy0 = std::min(wy0, more[k].bottom);
                    wy1 = std::max(wy1, more[k].top);
                }
            }
            Doc doc;
            ASSERT_EQ(doc.add(OBJECT_TEXT, textDesc(stored, ax, ay, h, c.path)), STATUS_SUCCESS);
            ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
            double bx0, by0, bx1, by1;
            doc.corners(bx0, by0, bx1, by1);
            if (c.cells.empty() && !wide) {
                // No cell, no extent: the bounds of an empty document.
                EXPECT_EQ(std::vector<double>({bx0, by0, bx1, by1}), std::vector<double>(4, 0.0));
                continue;
            }
            // Compared exactly, not nearly: the frame and the painted cells have to come from the
            // same sums, or a cell could stick out of the frame by a rounding step.
            EXPECT_EQ(bx0, wx0);
            EXPECT_EQ(by0, wy0);
            EXPECT_EQ(bx1, wx1);
            EXPECT_EQ(by1, wy1);
        }
    }
}

// The bounds take runs of plain characters at once (sixteen bytes at a time
// where the processor allows), the painter one character at a time: with a
// control character, a line break, a surrogate pair or a character just
// outside the control ranges at every place of a text long enough for
// several such blocks, the bounds are still the union of the cells.
TEST_F(VectorKernelTest, TextBoundsAreTheUnionOfTheCellsWhereverAControlFalls) {
    const std::u16string inserts[] = {u"\x01", u"\x1F", u"\x7F", u"\x9F", u"\r\n",   u"\n",         u"\r",
                                      u" ",    u"\x7E", u"\xA0", u"\xFF", u"\u0100", u"\U0001F600", u"\xD800"};
    const double ax = -3, ay = 7, h = 5;
    for (const int32_t path : {0, 1, 4}) {
        for (const std::u16string& insert : inserts) {
            // Goes up to 70, so the insert also comes after the last character. With three paths
            // and fourteen inserts this makes 2982 texts.
            for (size_t at = 0; at <= 70; ++at) {
                std::u16string text(70, u'x');
                text.insert(at, insert);
                const std::vector<VecTextCell> cells = layoutText(text, path, ax, ay, h);
                // Seventy plain characters are there whatever is inserted, so an empty result
                // would mean the layout refused the text.
                ASSERT_FALSE(cells.empty());
                double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
                for (const VecTextCell& c : cells) {
                    x0 = std::min(x0, c.left);
                    x1 = std::max(x1, c.right);
                    y0 = std::min(y0, c.bottom);
                    y1 = std::max(y1, c.top);
                }
                Doc doc;
                ASSERT_EQ(doc.add(OBJECT_TEXT, textDesc(text, ax, ay, h, path)), STATUS_SUCCESS);
                ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
                double bx0, by0, bx1, by1;
                doc.corners(bx0, by0, bx1, by1);
                // The values are put into vectors so that one comparison covers all four and a
                // failure prints both sides. ASSERT stops at the first mismatch and spares the log
                // thousands more of the same kind.
                const std::vector<double> got = {bx0, by0, bx1, by1}, want = {x0, y0, x1, y1};
                ASSERT_EQ(got, want) << "path " << path << ", unit " << static_cast<unsigned>(insert[0]) << " at "
                                     << at;
            }
        }
    }
}

// The text of the issue that framed pictures wrongly: as wide as its longest
// line and three lines tall, not sixteen cells of one line.
TEST_F(VectorKernelTest, ThreeLineTextIsFramedAsItsLines) {
    Doc doc;
    ASSERT_EQ(doc.add(OBJECT_TEXT, textDesc(u"AAAAAAAAAA\r\nB\r\nC", 0, 60, 20, 0)), STATUS_SUCCESS);
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    double x0, y0, x1, y1;
    doc.corners(x0, y0, x1, y1);
    // Ten cells of 12 make a width of 120, and three lines of 20 a height of 60. Fitted into 400
    // by 400 the width is the tighter side, at 400 / 120, and the height becomes 60 * 400 / 120 =
    // 200.
    EXPECT_EQ(x1 - x0, 10 * 12.0);
    EXPECT_EQ(y1 - y0, 3 * 20.0);
    int32_t w = 400, hgt = 400;
    ASSERT_EQ(vecFitSize(doc.p(), 0, &w, &hgt), STATUS_SUCCESS);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(hgt, 200);
}

// What vecLayoutText refuses, and that it counts without a callback.
TEST_F(VectorKernelTest, TextLayoutArguments) {
    const std::u16string text = u"ab\r\ncd";
    const auto* units = reinterpret_cast<const uint16_t*>(text.data());
    int64_t count = 0;
    // A null pointer is refused when a length goes with it, but is accepted with length 0, where
    // no unit is read.
    EXPECT_TRUE(layoutText(nullptr, 3, 0, 0, 0, 10, &count).empty());
    EXPECT_EQ(count, -1) << "no units";
    EXPECT_TRUE(layoutText(units, -1, 0, 0, 0, 10, &count).empty());
    EXPECT_EQ(count, -1) << "a negative length";
    EXPECT_TRUE(layoutText(nullptr, 0, 0, 0, 0, 10, &count).empty());
    EXPECT_EQ(count, 0) << "nothing to lay out";
    // Six units give four cells, as the CR LF takes none. Passing no callback lets a caller ask
    // for the number first.
    EXPECT_EQ(vecLayoutText(units, 6, 0, 0, 0, 10, nullptr, nullptr), 4) << "a count without a callback";
    EXPECT_EQ(layoutText(units, 6, 0, 0, 0, 10, &count).size(), 4u);
    EXPECT_EQ(count, 4);
}

// The corners are filled with a frame before the update, so zeros afterwards show that
// vecUpdateView writes them for an empty document too and does not just leave them alone.
TEST_F(VectorKernelTest, EmptyDocumentHasZeroBounds) {
    Doc doc;
    doc.setCorners(-7, -7, 7, 7);  // whatever the handle held is replaced
    ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
    for (size_t off : {size_t{VECTOR_MIN_CORNER}, size_t{VECTOR_MAX_CORNER}}) {
        for (size_t i = 0; i < VECTOR_POINT_SIZE; ++i) EXPECT_EQ(doc.h[off + i], 0) << off << "+" << i;
    }
}

// ---- Fit size ------------------------------------------------------------------------

TEST_F(VectorKernelTest, FitSizeModes) {
    struct Case {
        const char* what;
        double ex, ey;  // extent of the bounds
        int32_t mode, w, h, wantW, wantH;
    };
    // Mode 0 fits the picture inside the box, 2 keeps the width and 3 the height. The other side
    // is rounded to the nearest pixel: 301 * 100 / 200 = 150.5 becomes 151, and 400 * 100 / 300
    // becomes 133. It is held between 1 and 1000000, and an extent of zero on either axis leaves
    // the size as it came.
    const std::vector<Case> cases = {
        {"wide inside a square", 200, 100, 0, 400, 400, 400, 200},
        {"tall inside a square", 100, 300, 0, 400, 400, 133, 400},
        {"square inside a wide box", 50, 50, 0, 640, 480, 480, 480},
        {"keep width", 200, 100, 2, 301, 7, 301, 151},
        {"keep height", 200, 100, 3, 7, 301, 602, 301},
        {"floor one by one", 1e6, 1, 0, 400, 400, 400, 1},
        {"floor in mode 3", 1, 1e6, 3, 50, 10, 1, 10},
        {"saturate", 1, 1e9, 2, 400, 400, 400, 1000000},
        {"zero width extent keeps the size", 0, 100, 0, 321, 123, 321, 123},
        {"zero height extent keeps the size", 100, 0, 2, 321, 123, 321, 123},
        {"nothing at all", 0, 0, 3, 10, 20, 10, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc;
        // The frame starts away from the origin, so a size worked out from the upper corner in
        // place of the difference between the corners would come out wrong.
        doc.setCorners(-3, 5, -3 + c.ex, 5 + c.ey);
        int32_t w = c.w, h = c.h;
        ASSERT_EQ(vecFitSize(doc.p(), c.mode, &w, &h), STATUS_SUCCESS);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
    }
    Doc doc;
    doc.setCorners(0, 0, 10, 10);
    int32_t w = 10, h = 10;
    // Mode 1 is refused although it lies between accepted modes.
    for (int32_t mode : {1, 4, -1}) EXPECT_EQ(vecFitSize(doc.p(), mode, &w, &h), STATUS_INVALID_PARAMETER) << mode;
    EXPECT_EQ(vecFitSize(doc.p(), 0, nullptr, &h), STATUS_INVALID_PARAMETER);
}

// ---- Memory ----------------------------------------------------------------------------

TEST_F(VectorKernelTest, AMillionRectanglesStaySmall) {
    Doc doc;
    Desc r = twoPoints(OBJECT_RECTANGLE, 0, 0, 1, 1);
    // Taken after the document exists, so what counts is the growth from the adds, including room
    // the stores have reserved but not yet filled.
    const int64_t before = krnTestLiveBytes(nullptr);
    constexpr int64_t kCount = 1000000;
    for (int64_t i = 0; i < kCount; ++i) {
        // One descriptor serves for all, and just its first x changes. That is enough to tell the
        // last rectangle from the others at the end.
        wrF64(r.data(), DESC_POINT_A + VECTOR_POINT_X, static_cast<double>(i));
        ASSERT_EQ(doc.add(OBJECT_RECTANGLE, r), STATUS_SUCCESS);
    }
    const int64_t used = krnTestLiveBytes(nullptr) - before;
    EXPECT_LT(used, 100 * kCount) << used / kCount << " bytes per rectangle";
    ASSERT_EQ(vecObjectCount(doc.p()), kCount);
    EXPECT_EQ(doc.get(kCount - 1).points[0], static_cast<double>(kCount - 1));
}

// Short point lists of integer coordinates, as decoded streams are full of,
// take a record and two int32 per point: with growth slack, no more than 80
// bytes each for four points and less for three.
TEST_F(VectorKernelTest, ShortPolylinesStaySmall) {
    constexpr int64_t kCount = 400000;
    for (uint32_t type : {OBJECT_POLYLINE, OBJECT_POLYGON}) {
        for (int32_t n : {3, 4}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << n << " points");
            Doc doc;
            std::vector<std::pair<double, double>> at(static_cast<size_t>(n));
            // Measured for each type and length with a new document, so the memory of one round
            // does not count in the next.
            const int64_t before = krnTestLiveBytes(nullptr);
            for (int64_t i = 0; i < kCount; ++i) {
                // The coordinates are worked out as integers and then turned into doubles, so each
                // fits an int32 and the points can take the narrow form whose size is being
                // tested.
                for (int32_t k = 0; k < n; ++k)
                    at[static_cast<size_t>(k)] = {double(i % 100000 + k), double(-i - 7 * k)};
                const std::vector<unsigned char> list = pointList(at);
                ASSERT_EQ(doc.add(type, pointsDesc(type, list, n)), STATUS_SUCCESS);
            }
            const int64_t used = krnTestLiveBytes(nullptr) - before;
            const int64_t limit = n == 4 ? 80 : 72;
            EXPECT_LT(used, limit * kCount) << used / kCount << " bytes per object";
            const VecObjectView last = doc.get(kCount - 1);
            ASSERT_EQ(last.pointCount, n);
            EXPECT_EQ(last.points[0], double((kCount - 1) % 100000));
            // The last value is the y of the last point. For four points and i = 399999 it is
            // -399999 - 21 = -400020.
            EXPECT_EQ(last.points[2 * n - 1], double(-(kCount - 1) - 7 * (n - 1)));
        }
    }
}

// Runs of a few characters at integer positions, as decoded text streams are
// full of, take a record, four int32 and a byte per character: with growth
// slack, under 72 bytes each for runs of eight bytes.
TEST_F(VectorKernelTest, ShortTextRunsStaySmall) {
    constexpr int64_t kCount = 400000;
    Doc doc;
    const std::u16string run = u"RUN 1234";
    Desc t = textDesc(run, 0, 0, 10, 0);
    const int64_t before = krnTestLiveBytes(nullptr);
    for (int64_t i = 0; i < kCount; ++i) {
        // Changes the anchor alone; the descriptor goes on pointing at `run`, which outlives the
        // loop. Whole positions keep the anchor and height in int32, on which the limit below
        // depends.
        descSetPoint(t.data(), DESC_POINT_A, static_cast<double>(i % 640), static_cast<double>(-i));
        ASSERT_EQ(doc.add(OBJECT_TEXT, t), STATUS_SUCCESS);
    }
    const int64_t used = krnTestLiveBytes(nullptr) - before;
    EXPECT_LT(used, 72 * kCount) << used / kCount << " bytes per text object";
    const VecObjectView last = doc.get(kCount - 1);
    EXPECT_EQ(last.anchorY, static_cast<double>(-(kCount - 1)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(last.text), static_cast<size_t>(last.textLength)), run);
}

// An add may need memory in several steps. Each step is made to fail in turn, and after each
// failure the count, the bounds and an earlier object must be as before, so that a caller can go
// on with the document.
TEST_F(VectorKernelTest, AFailedAllocationDuringAnAddLeavesTheDocumentUnchanged) {
    Doc doc;
    ASSERT_EQ(doc.add(OBJECT_CIRCLE, circleDesc(1, 1, 1)), STATUS_SUCCESS);
    // Eight points: more geometry than the first block of the store holds.
    const std::vector<unsigned char> pts =
        pointList({{-50, -50}, {60, 70}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    const std::u16string text = u"grow";
    const std::u16string wide = u"gr\u0100w";
    const std::vector<std::pair<uint32_t, Desc>> adds = {
        {OBJECT_TEXT, textDesc(text, 100, 100, 10, 0)},
        {OBJECT_TEXT, textDesc(wide, 100.5, 100, 10, 0)},
        {OBJECT_POLYGON, pointsDesc(OBJECT_POLYGON, pts, 8)},
    };
    for (const auto& [type, desc] : adds) {
        // Fail the first, then the second, ... allocation of the add until it needs no more.
        for (int64_t n = 1;; ++n) {
            ASSERT_LT(n, 10) << "the add never succeeded";
            const int64_t count = vecObjectCount(doc.p());
            ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
            double b0, b1, b2, b3;
            doc.corners(b0, b1, b2, b3);
            krnTestFailAllocAt(n);
            const int32_t status = doc.add(type, desc);
            // Switched off before anything is checked, so that the update and the view below do
            // not run into the failure meant for the add.
            krnTestFailAllocAt(0);
            if (status == STATUS_SUCCESS) break;
            ASSERT_EQ(status, STATUS_NO_MEMORY) << n;
            EXPECT_EQ(vecObjectCount(doc.p()), count);
            // The bounds are worked out again after the failed add. All the figures reach beyond
            // the circle, so an extent taken in before the memory was secured would show as a
            // moved corner.
            ASSERT_EQ(vecUpdateView(doc.p(), 0), STATUS_SUCCESS);
            double x0, y0, x1, y1;
            doc.corners(x0, y0, x1, y1);
            EXPECT_TRUE(x0 == b0 && y0 == b1 && x1 == b2 && y1 == b3) << "the bounds moved although nothing was added";
            EXPECT_EQ(doc.get(0).radius, 1.0);
        }
    }
    // Fill to a growth point, then fail it.
    while (true) {
        krnTestFailAllocFrom(1);
        const int32_t status = doc.add(OBJECT_LINE, twoPoints(OBJECT_LINE, 0, 0, 1, 1));
        krnTestReset();
        if (status == STATUS_NO_MEMORY) break;
        ASSERT_EQ(status, STATUS_SUCCESS);
    }
    // Reads the earlier objects once more after the failed growth, to show that the store they
    // live in was neither lost nor half moved.
    EXPECT_EQ(doc.get(1).type, static_cast<uint32_t>(OBJECT_TEXT));
    const VecObjectView w = doc.get(2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w.text), static_cast<size_t>(w.textLength)), wide);
    EXPECT_EQ(doc.get(3).pointCount, 8);
}

TEST_F(VectorKernelTest, AbsurdPointCountsFailAsOutOfMemory) {
    Doc doc;
    const std::vector<unsigned char> pts = pointList({{0, 0}});
    // Limits what the kernel may allocate to 1 GiB. Even at two int32 a point, 2147483647 points
    // need about 16 GiB, so the result does not depend on how much memory the machine has.
    krnTestSetAllocLimit(uint64_t{1} << 30);
    // The list is never read: the kernel cannot hold it, so it refuses first.
    EXPECT_EQ(doc.add(OBJECT_POLYLINE, pointsDesc(OBJECT_POLYLINE, pts, 0x7FFFFFFF)), STATUS_NO_MEMORY);
    // A limit of 0 lifts the cap again for what runs afterwards.
    krnTestSetAllocLimit(0);
    EXPECT_EQ(vecObjectCount(doc.p()), 0);
}

}  // namespace
