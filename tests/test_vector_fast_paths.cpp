// The vector kernel's fast paths of adding objects (vec_add_sse2.h) against
// the plain reference path (vecTestAddObjectReference): the same random
// descriptors added to two documents give the same statuses, the same
// objects bit for bit and the same bounds.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "descriptors.h"
#include "harness.h"

namespace {

using naptest::Desc;

// Values that sit on the edges of the int32 round trip, drawn now and then
// among ordinary integers.
const double kEdgeValues[] = {0.0,
                              -0.0,
                              0.5,
                              -1.5,
                              2147483647.0,
                              -2147483648.0,
                              2147483648.0,
                              -2147483649.0,
                              1e300,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min()};

// The standard fixes the sequence of mt19937_64, and the draws below take plain remainders, since
// the library's own distributions may differ between implementations. The order in which several
// value() arguments of one call are evaluated is still the compiler's choice, so a seed can give
// other objects elsewhere. That does no harm, as both documents are given the same object.
struct Generator {
    std::mt19937_64 rng;
    explicit Generator(uint64_t seed) : rng(seed) {}
    // Gives 0 to n - 1, so n must not be zero.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    bool chance(uint32_t inN) { return below(inN) == 0; }
    // One draw in twelve comes from the edge table, the rest are whole numbers from -2000 to 2000.
    // The draw is cast to int32_t before 2000 is taken off, since an unsigned 5 - 2000 would wrap
    // to a huge value instead of giving -1995.
    double value() {
        if (chance(12)) return kEdgeValues[below(sizeof kEdgeValues / sizeof kEdgeValues[0])];
        return static_cast<double>(static_cast<int32_t>(below(4001)) - 2000);
    }
};

// One random object: its type and descriptor, with what it points to kept
// alive in `points` and `text`.
struct RandomObject {
    uint32_t type = 0;
    Desc desc;
    std::vector<unsigned char> points;
    std::u16string text;
};

RandomObject randomObject(Generator& g) {
    // The first four entries must stay the types with fast paths, because the draw below picks
    // among them by index three times in four. With the even draw over all eight for the rest,
    // seven objects in eight are of these types.
    static const uint32_t kTypes[] = {OBJECT_LINE,   OBJECT_RECTANGLE, OBJECT_POLYLINE,   OBJECT_POLYGON,
                                      OBJECT_CIRCLE, OBJECT_ARC,       OBJECT_FILLED_ARC, OBJECT_TEXT};
    RandomObject o;
    // Lines, rectangles and point lists, the types with fast paths, most often.
    o.type = g.chance(4) ? kTypes[g.below(8)] : kTypes[g.below(4)];
    // Styles run from 0 to 3 and widths from -2 to 6, so zero and negative widths come up too. The
    // colour is cut to its low 24 bits.
    const naptest::PenFields pen{g.below(4), static_cast<int32_t>(g.below(9)) - 2, static_cast<int32_t>(g.below(9)) - 2,
                                 static_cast<uint32_t>(g.rng()) & 0xFFFFFFu};
    const naptest::BrushFields brush{g.below(2), static_cast<uint32_t>(g.rng()) & 0xFFFFFFu};
    o.desc = naptest::makeDescriptor(o.type, pen, brush);
    switch (o.type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE: naptest::setCorners(o.desc, g.value(), g.value(), g.value(), g.value()); break;
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON: {
            // Three and four points have paths of their own; now and then a
            // count the reference refuses, or no list at all.
            int32_t count = static_cast<int32_t>(g.below(9)) + 1;
            if (g.chance(3)) count = 3 + static_cast<int32_t>(g.below(2));
            std::vector<std::pair<double, double>> at;
            for (int32_t k = 0; k < count; ++k) at.push_back({g.value(), g.value()});
            o.points = naptest::pointListBytes(at, static_cast<unsigned char>(g.rng()));
            // The count is spoiled after the list is built, to 0 or -1, so the bytes behind the
            // pointer stay a proper list and the count alone is wrong.
            if (g.chance(40)) count = -static_cast<int32_t>(g.below(2));
            naptest::setPointList(o.desc, g.chance(60) ? nullptr : o.points.data(), count);
            break;
        }
        case OBJECT_CIRCLE: naptest::setCircle(o.desc, g.value(), g.value(), g.value()); break;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC:
            naptest::setArc(o.desc, o.type, g.value(), g.value(), g.value(), g.value(), g.value());
            break;
        case OBJECT_TEXT: {
            // Byte-sized units mostly, which are packed eight at a time.
            const uint32_t length = g.below(40);
            const bool wide = g.chance(5);
            // A unit is at least 1, as a zero would end the text early. Wide units run from 0x100
            // to 0xD0FF, below the surrogates at 0xD800, and make up about a third of the units in
            // one string out of five.
            for (uint32_t k = 0; k < length; ++k)
                o.text.push_back(
                    static_cast<char16_t>(wide && g.chance(3) ? 0x100 + g.below(0xD000) : 1 + g.below(255)));
            // The height is made non-negative, but infinity and NaN pass through fabs and still
            // reach both paths. The text path is 0 to 4.
            naptest::setText(o.desc, o.text.c_str(), g.value(), g.value(), std::fabs(g.value()),
                             static_cast<int32_t>(g.below(5)));
            break;
        }
    }
    // A header that does not match its type goes to the checked path.
    if (g.chance(50)) wrU32(o.desc.data(), DESC_SIZE_FIELD, descSizeOf(o.type) + 4);
    // The swapped type differs from o.type in either case: a line claims to be a rectangle and
    // anything else a line. The argument passed to the add stays o.type, so the two disagree.
    if (g.chance(50)) wrU32(o.desc.data(), DESC_TYPE, o.type == OBJECT_LINE ? OBJECT_RECTANGLE : OBJECT_LINE);
    return o;
}

// Compares the bytes because == would take -0.0 for 0.0 and would call two identical NaNs
// different.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The two counts are asserted, not just expected, because the comparisons after them read both
// buffers up to a's length. A failed assertion leaves this function but not the calling test,
// which goes on to the next object.
void expectSameObject(const VecObjectView& a, const VecObjectView& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.penStyle, b.penStyle);
    EXPECT_EQ(a.penWidthX, b.penWidthX);
    EXPECT_EQ(a.penWidthY, b.penWidthY);
    EXPECT_EQ(a.penColor, b.penColor);
    EXPECT_EQ(a.hasBrush, b.hasBrush);
    EXPECT_EQ(a.brushStyle, b.brushStyle);
    EXPECT_EQ(a.brushColor, b.brushColor);
    ASSERT_EQ(a.pointCount, b.pointCount);
    for (int32_t k = 0; k < 2 * a.pointCount; ++k) EXPECT_TRUE(sameBits(a.points[k], b.points[k])) << "value " << k;
    for (auto [x, y] : {std::pair{a.centerX, b.centerX},
                        {a.centerY, b.centerY},
                        {a.radius, b.radius},
                        {a.startAngle, b.startAngle},
                        {a.sweep, b.sweep},
                        {a.anchorX, b.anchorX},
                        {a.anchorY, b.anchorY},
                        {a.textHeight, b.textHeight}}) {
        EXPECT_TRUE(sameBits(x, y));
    }
    ASSERT_EQ(a.textLength, b.textLength);
    if (a.textLength > 0) {
        EXPECT_EQ(std::memcmp(a.text, b.text, 2 * static_cast<size_t>(a.textLength)), 0);
    }
    EXPECT_EQ(a.textPath, b.textPath);
}

// Owns one vector handle from vecInit to vecFree. Copying is deleted because a copied handle would
// carry the same state, and both destructors would then free it.
struct Document {
    std::vector<unsigned char> h = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0);
    Document() { EXPECT_EQ(vecInit(h.data()), STATUS_SUCCESS); }
    ~Document() { vecFree(h.data()); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

class VectorFastPaths : public naptest::LeakCheckedTest {};

// For each seed, every object goes through the reference first and then through vecAddObject, and
// the two statuses must agree, refusals included. Since both documents refuse the same objects,
// index i names the same object in each when they are read back.
TEST_F(VectorFastPaths, RandomObjectsMatchTheReferenceBitForBit) {
    for (uint64_t seed : {1u, 2u, 3u, 20261224u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Generator g(seed);
        Document fast, reference;
        int64_t added = 0;
        for (int i = 0; i < 3000; ++i) {
            const RandomObject o = randomObject(g);
            const int32_t want = vecTestAddObjectReference(reference.h.data(), nullptr, o.type, o.desc.data());
            ASSERT_EQ(vecAddObject(fast.h.data(), nullptr, o.type, o.desc.data(), 0), want) << "object " << i;
            if (want == STATUS_SUCCESS) ++added;
        }
        ASSERT_GT(added, 2000);  // most are valid, so the stores grow as they go
        ASSERT_EQ(vecObjectCount(fast.h.data()), vecObjectCount(reference.h.data()));
        for (int64_t i = 0; i < added; ++i) {
            SCOPED_TRACE(testing::Message() << "object " << i);
            VecObjectView a{}, b{};
            ASSERT_EQ(vecGetObject(fast.h.data(), i, &a), STATUS_SUCCESS);
            ASSERT_EQ(vecGetObject(reference.h.data(), i, &b), STATUS_SUCCESS);
            expectSameObject(a, b);
        }
        // The corner fields of the handle are filled in by vecUpdateView, so both documents must
        // be updated before their corners are compared.
        ASSERT_EQ(vecUpdateView(fast.h.data(), 0), vecUpdateView(reference.h.data(), 0));
        for (size_t at : {VECTOR_MIN_CORNER + VECTOR_POINT_X, VECTOR_MIN_CORNER + VECTOR_POINT_Y,
                          VECTOR_MAX_CORNER + VECTOR_POINT_X, VECTOR_MAX_CORNER + VECTOR_POINT_Y}) {
            EXPECT_TRUE(sameBits(rdF64(fast.h.data(), at), rdF64(reference.h.data(), at))) << "corner field " << at;
        }
    }
}

// The reference refuses what vecAddObject refuses, for every type.
TEST_F(VectorFastPaths, ReferenceRefusesWhatTheEntryRefuses) {
    Document doc;
    for (uint32_t type : {OBJECT_LINE, OBJECT_RECTANGLE, OBJECT_POLYLINE, OBJECT_POLYGON, OBJECT_CIRCLE, OBJECT_ARC,
                          OBJECT_FILLED_ARC, OBJECT_TEXT}) {
        SCOPED_TRACE(type);
        Desc d = naptest::makeDescriptor(type);
        wrU32(d.data(), DESC_SIZE_FIELD, descSizeOf(type) - 1);
        EXPECT_EQ(vecTestAddObjectReference(doc.h.data(), nullptr, type, d.data()), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(vecAddObject(doc.h.data(), nullptr, type, d.data(), 0), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(vecTestAddObjectReference(nullptr, nullptr, OBJECT_LINE, naptest::makeDescriptor(OBJECT_LINE).data()),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecObjectCount(doc.h.data()), 0);
}

}  // namespace
