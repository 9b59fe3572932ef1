// Painting documents into bitmaps through a device context (vecPaint) and onto
// Cairo contexts (vecPaintCairo): placement with y up, pens, brushes, fill
// rules, arcs, text, the antialiasing option, and pictures far too large.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "descriptors.h"
#include "harness.h"

namespace {

using naptest::LeakCheckedTest;
using Desc = std::vector<unsigned char>;
constexpr double kPi = 3.14159265358979323846;

// Red sits in the low byte and blue in the third, the same layout Canvas::atRow returns, so pixels
// compare with these constants without conversion.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;

// Style 0 draws an unbroken line and styles 1 to 3 leave gaps. The width is signed and in picture
// units; zero and negative widths are legal input and paint about one pixel wide.
struct Pen {
    uint32_t colour = kWhite;
    uint32_t style = 0;
    int32_t width = 1;
};

struct Brush {
    bool solid = false;
    uint32_t colour = 0;
};

// A descriptor as the emitters lay it out.
Desc makeDesc(uint32_t type, const Pen& pen, const Brush& brush = {}) {
    // The pen width goes in twice, side by side. A hollow brush is written with colour 0, so a
    // colour set on it is dropped here.
    return naptest::makeDescriptor(
        type, {pen.style, pen.width, pen.width, pen.colour},
        {brush.solid ? (uint32_t)BRUSH_SOLID : (uint32_t)BRUSH_HOLLOW, brush.solid ? brush.colour : 0});
}

// A document whose bounds are set as the filter leaves them, and whose objects
// are added from descriptors.
struct Doc {
    // The handle starts as 0x3C bytes rather than zeros, so a field vecInit leaves unset holds
    // junk instead of a convenient zero.
    std::vector<unsigned char> h = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0x3C);
    std::vector<std::vector<unsigned char>> keep;  // point lists and texts while adding
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. A failed vecInit therefore marks the test as failed but does not stop it.
    Doc() { EXPECT_EQ(vecInit(h.data()), STATUS_SUCCESS); }
    ~Doc() { vecFree(h.data()); }
    // The destructor frees what the handle owns, so a copied Doc would free the same document
    // twice.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    void* p() { return h.data(); }
    // Writes the two corners straight into the handle, each as x followed by y eight bytes later.
    // The bounds are the part of the picture plane that is mapped onto the viewport.
    void bounds(double x0, double y0, double x1, double y1) {
        wrF64(h.data(), VECTOR_MIN_CORNER, x0);
        wrF64(h.data(), VECTOR_MIN_CORNER + 8, y0);
        wrF64(h.data(), VECTOR_MAX_CORNER, x1);
        wrF64(h.data(), VECTOR_MAX_CORNER + 8, y1);
    }
    // Edges are in device pixels. Together with the bounds they set the scale, separately for each
    // axis.
    void viewport(int32_t l, int32_t t, int32_t r, int32_t b) { SetRect(h.data() + VECTOR_VIEWPORT, l, t, r, b); }
    void noAntialias() { EXPECT_EQ(vecSetOption(h.data(), VEC_OPTION_NO_ANTIALIAS), STATUS_SUCCESS); }
    void add(uint32_t type, const Desc& d) {
        EXPECT_EQ(vecAddObject(h.data(), nullptr, type, d.data(), 0), STATUS_SUCCESS);
    }
    void twoPoints(uint32_t type, double x1, double y1, double x2, double y2, const Pen& pen, const Brush& brush = {}) {
        Desc d = makeDesc(type, pen, brush);
        naptest::setCorners(d, x1, y1, x2, y2);
        add(type, d);
    }
    void line(double x1, double y1, double x2, double y2, const Pen& pen) {
        twoPoints(OBJECT_LINE, x1, y1, x2, y2, pen);
    }
    void rect(double x1, double y1, double x2, double y2, const Pen& pen, const Brush& brush) {
        twoPoints(OBJECT_RECTANGLE, x1, y1, x2, y2, pen, brush);
    }
    // The descriptor is given the address of the local list, so the list must stay alive until add
    // returns. It is gone by the time the document is painted.
    void points(uint32_t type, const std::vector<std::pair<double, double>>& pts, const Pen& pen,
                const Brush& brush = {}) {
        const std::vector<unsigned char> list = naptest::pointListBytes(pts);
        Desc d = makeDesc(type, pen, brush);
        naptest::setPointList(d, list.data(), static_cast<int32_t>(pts.size()));
        add(type, d);
    }
    void circle(double cx, double cy, double r, const Pen& pen, const Brush& brush) {
        Desc d = makeDesc(OBJECT_CIRCLE, pen, brush);
        naptest::setCircle(d, cx, cy, r);
        add(OBJECT_CIRCLE, d);
    }
    // Angles are in degrees, counter-clockwise from the positive x axis of the picture. The last
    // angle is a sweep, not an end: start 10 with sweep 200 ends at 210, and a negative sweep runs
    // clockwise.
    void arc(uint32_t type, double cx, double cy, double r, double start, double sweep, const Pen& pen,
             const Brush& brush = {}) {
        Desc d = makeDesc(type, pen, brush);
        naptest::setArc(d, type, cx, cy, r, start, sweep);
        add(type, d);
    }
    // Just the colour and width of the given pen are used. The style is replaced by 2 and the
    // brush is made solid in the pen's colour, so a style set by the caller has no effect.
    void text(const std::u16string& s, double ax, double ay, double height, const Pen& pen, int32_t path = 0) {
        Desc d = makeDesc(OBJECT_TEXT, Pen{pen.colour, 2, pen.width}, Brush{true, pen.colour});
        naptest::setText(d, s.c_str(), ax, ay, height, path);
        add(OBJECT_TEXT, d);
    }
};

// A raster-kernel bitmap with a device context on it.
struct Canvas {
    alignas(16) unsigned char bm[BITMAP_HANDLE_SIZE] = {};
    void* dc = nullptr;
    int32_t width, rows, bpp;
    // The size is kept in members because at() needs the row count to turn lines from the top into
    // row indices, and atRow() needs the depth to step along a row.
    Canvas(int32_t w, int32_t h, int32_t bitsPerPixel = 24) : width(w), rows(h), bpp(bitsPerPixel) {
        EXPECT_EQ(krnInitBitmap(bm, BITMAP_HANDLE_SIZE, w, h, bitsPerPixel), STATUS_SUCCESS);
        EXPECT_EQ(krnAllocBitmap(bm, 1), STATUS_SUCCESS);
        dc = krnCreateBitmapDC(bm);
        EXPECT_NE(dc, nullptr);
    }
    // The device context is deleted before the bitmap it draws on is freed.
    ~Canvas() {
        if (dc) krnDeleteBitmapDC(dc);
        krnFreeBitmap(bm);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // Colour (red | green << 8 | blue << 16) at column x of row index `row`
    // (row 0 is the bottom line of the picture).
    uint32_t atRow(int32_t x, int32_t row) const {
        // Rows are a stride apart and pixels bpp / 8 bytes: column 40 of row 50 at 24 bits starts
        // 50 strides and 120 bytes in. Nothing checks the range, and since three bytes are read
        // per pixel this works for depths of 24 and 32, not 8.
        const unsigned char* px = static_cast<const unsigned char*>(rdPtr(bm, BITMAP_PIXELS)) +
                                  static_cast<size_t>(row) * rdU32(bm, BITMAP_STRIDE) +
                                  static_cast<size_t>(x) * (bpp / 8);
        // Memory holds blue, green, red in that order, so the bytes are swapped into the layout of
        // the colour constants: a red pixel has px[2] = 255 and gives 0x0000FF.
        return px[2] | static_cast<uint32_t>(px[1]) << 8 | static_cast<uint32_t>(px[0]) << 16;
    }
    // The same, counting lines from the top of the picture as a viewer sees it.
    uint32_t at(int32_t x, int32_t y) const { return atRow(x, rows - 1 - y); }
    // Row order does not matter to a set, so this walks row indices directly.
    std::set<uint32_t> colours() const {
        std::set<uint32_t> out;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < width; ++x) out.insert(atRow(x, y));
        return out;
    }
    // The box is half open and counts lines from the top: 25, 25, 75, 75 covers 50 x 50 pixels.
    // Each match adds 1 through the bool, and blended edge pixels do not match, so exact counts
    // need antialiasing off or a box clear of edges.
    int count(uint32_t colour, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        int n = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) n += at(x, y) == colour;
        return n;
    }
};

class PaintTest : public LeakCheckedTest {};

// A 100 x 100 picture plane painted onto a 100 x 100 bitmap: picture (x, y)
// lands at column x, line 100 - y from the top.
void square(Doc& doc, int32_t size = 100) {
    // The plane stays 100 x 100 whatever the size, so another size changes the scale: 200 would
    // give two pixels per picture unit.
    doc.bounds(0, 0, 100, 100);
    doc.viewport(0, 0, size, size);
}

TEST_F(PaintTest, FilledRectangleIsItsColourInsideAndLeavesTheRestBlack) {
    for (int32_t bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        Doc doc;
        square(doc);
        doc.rect(20, 30, 60, 70, Pen{kRed}, Brush{true, kRed});
        Canvas c(100, 100, bpp);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        // The inner points lie at least two pixels from the edges, clear of antialiased blending.
        // Just the first pair names its type; the braces after it take theirs from it.
        for (auto [x, y] : {std::pair{40, 50}, {22, 32}, {58, 68}}) EXPECT_EQ(c.at(x, y), kRed) << x << "," << y;
        for (auto [x, y] : {std::pair{10, 50}, {70, 50}, {40, 20}, {40, 80}, {0, 0}, {99, 99}})
            EXPECT_EQ(c.at(x, y), kBlack) << x << "," << y;
    }
}

TEST_F(PaintTest, HollowRectangleLeavesItsInsideUnpainted) {
    Doc doc;
    square(doc);
    // The pen is centred on the outline, so its 2 units cover 19 to 21 at the left edge. Pixel
    // column 20 lies wholly inside that, which is why it is pure green even with antialiasing on.
    doc.rect(20, 20, 80, 80, Pen{kGreen, 0, 2}, Brush{false, 0});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kBlack);
    EXPECT_EQ(c.count(kBlack, 25, 25, 75, 75), 50 * 50);
    EXPECT_EQ(c.at(20, 50), kGreen);  // left edge
    EXPECT_EQ(c.at(50, 20), kGreen);  // top edge (picture y 80)
}

TEST_F(PaintTest, BackgroundOutsideTheFiguresIsKept) {
    Doc doc;
    square(doc);
    doc.rect(40, 40, 60, 60, Pen{kRed}, Brush{true, kRed});
    Canvas c(100, 100);
    // The bitmap is blue before painting, so a painter that cleared its target first would turn
    // the corners black and fail.
    ASSERT_EQ(krnFillBitmap(c.bm, kBlue), STATUS_SUCCESS);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kRed);
    EXPECT_EQ(c.at(5, 5), kBlue);
    EXPECT_EQ(c.at(95, 95), kBlue);
}

TEST_F(PaintTest, TheTopOfThePlaneLandsInTheHighestRowIndices) {
    Doc doc;
    square(doc);
    doc.rect(10, 85, 90, 95, Pen{kWhite}, Brush{true, kWhite});  // near the top of the plane
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    // Row index 0 is the bottom line; the figure spans picture y 85..95.
    EXPECT_EQ(c.atRow(50, 90), kWhite);
    // If the picture were upside down, y 85 to 95 would fall in rows 5 to 14, so row 9 would be
    // white.
    EXPECT_EQ(c.atRow(50, 9), kBlack);
    EXPECT_EQ(c.at(50, 10), kWhite);  // 10 lines from the top
}

TEST_F(PaintTest, TheViewportPlacesTheBoundsAndLimitsThePainting) {
    Doc doc;
    doc.bounds(0, 0, 100, 100);
    // The scale is 40 / 100 = 0.4 across and 80 / 100 = 0.8 down. The seam between the two
    // rectangles at picture x 50 lands in column 20 + 50 * 0.4 = 40, so column 30 is red and
    // column 50 green.
    doc.viewport(20, 10, 60, 90);  // 40 wide, 80 high: each axis scaled on its own
    doc.rect(0, 0, 50, 100, Pen{kRed}, Brush{true, kRed});
    doc.rect(50, 0, 100, 100, Pen{kGreen}, Brush{true, kGreen});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(30, 50), kRed);
    EXPECT_EQ(c.at(50, 50), kGreen);
    EXPECT_EQ(c.at(25, 15), kRed);
    EXPECT_EQ(c.at(55, 85), kGreen);
    for (auto [x, y] : {std::pair{10, 50}, {70, 50}, {40, 5}, {40, 95}}) EXPECT_EQ(c.at(x, y), kBlack) << x << "," << y;
}

TEST_F(PaintTest, PenStylesOtherThanSolidLeaveGaps) {
    struct Case {
        uint32_t style;
        bool gaps;
    };
    for (const Case& k : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE(k.style);
        Doc doc;
        square(doc);
        doc.noAntialias();
        doc.line(0, 50, 100, 50, Pen{kWhite, k.style, 3});
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        // Looks at one line of pixels inside the 3 pixel stroke, leaving out 5 columns at each
        // end. An unbroken pen gives all 90; a pen with gaps must give fewer than 80 yet more than
        // 10, so an unpainted line fails too.
        const int painted = c.count(kWhite, 5, 50, 95, 51);
        EXPECT_GT(painted, 10);
        if (k.gaps) EXPECT_LT(painted, 80);
        else EXPECT_EQ(painted, 90);
    }
}

TEST_F(PaintTest, PenWidthIsInPictureUnitsButNeverBelowOnePixel) {
    struct Case {
        int32_t width;
        double scale;  // device pixels per picture unit
        int minRows, maxRows;
    };
    // Width 10 at scale 0.5 should be 5 pixels, give or take one. Width 1 at 0.01 would be a
    // hundredth of a pixel and is raised to one, as are 0 and -4. Those lines may take two rows
    // because their centre falls on the boundary between two pixels.
    for (const Case& k :
         {Case{10, 1, 9, 11}, Case{10, 0.5, 4, 6}, Case{1, 0.01, 1, 2}, Case{0, 1, 1, 2}, Case{-4, 1, 1, 2}}) {
        SCOPED_TRACE(k.width);
        Doc doc;
        doc.noAntialias();
        // The viewport stays at 100 pixels, so the plane is sized to give the wanted scale: 0.5
        // pixels per unit needs 200 units.
        const double extent = 100 / k.scale;
        doc.bounds(0, 0, extent, extent);
        doc.viewport(0, 0, 100, 100);
        doc.line(0, extent / 2, extent, extent / 2, Pen{kWhite, 0, k.width});
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        // A box one column wide counts the rows the stroke covers, which is its thickness in
        // pixels.
        const int rows = c.count(kWhite, 50, 0, 51, 100);
        EXPECT_GE(rows, k.minRows);
        EXPECT_LE(rows, k.maxRows);
    }
}

// The widths vecPenPixels reports, which the SVG writer strokes with: at
// least a pixel, at most the viewport's diagonal, and never above 2^19.
TEST_F(PaintTest, PenPixelsAreCappedByTheViewportsDiagonal) {
    struct Case {
        int32_t width;
        double scale, viewportWidth, viewportHeight, want;
    };
    // The sign of the scale is dropped, so 10 at -1.5 is still 15. 1000 in a 30 x 40 viewport is
    // cut to its diagonal, 50. In a viewport of 1e9 x 1e9 the diagonal is larger than 2^19, so
    // 524288 decides. NaN in the scale or the viewport gives 1, an empty viewport gives 1 although
    // its diagonal is 0, and an infinite scale gives the diagonal.
    const Case cases[] = {
        // clang-format off
        {10, 1.5, 100, 100, 15},          {10, -1.5, 100, 100, 15},     {1, 0.01, 100, 100, 1},
        {0, 3, 100, 100, 1},              {-4, 3, 100, 100, 1},         {1000, 1, 30, 40, 50},
        {2147483647, 1e9, 1e9, 1e9, 524288}, {5, NAN, 100, 100, 1},      {5, 1, NAN, 100, 1},
        {5, 1, 0, 0, 1},                  {5, INFINITY, 100, 100, std::hypot(100.0, 100.0)},
        // clang-format on
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + " at " + std::to_string(k.scale) + " in " +
                     std::to_string(k.viewportWidth) + " x " + std::to_string(k.viewportHeight));
        EXPECT_DOUBLE_EQ(vecPenPixels(k.width, k.scale, k.viewportWidth, k.viewportHeight), k.want);
    }
}

// The painter caps a pen the same way: a line along the foot of a tall
// picture, its pen five times the picture's height, covers half the
// diagonal above the line and no more.
TEST_F(PaintTest, APenWiderThanThePictureStopsAtHalfItsDiagonal) {
    Doc doc;
    doc.noAntialias();
    doc.bounds(0, 0, 50, 200);
    doc.viewport(0, 0, 50, 200);
    // The line runs along the bottom edge, so the lower half of the stroke falls outside and the
    // upper half is what can be counted.
    doc.line(0, 0, 50, 0, Pen{kWhite, 0, 1000});
    Canvas c(50, 200);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    const double half = vecPenPixels(1000, 1, 50, 200) / 2;
    EXPECT_DOUBLE_EQ(half, std::hypot(50.0, 200.0) / 2);
    for (int x : {1, 25, 48}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(c.count(kWhite, x, 0, x + 1, 200), half, 1.0);
        EXPECT_EQ(c.at(x, 199), kWhite);
        EXPECT_EQ(c.at(x, 90), kBlack);
    }
}

TEST_F(PaintTest, PolygonsFillEvenOdd) {
    Doc doc;
    square(doc);
    std::vector<std::pair<double, double>> star;
    // Visiting the five points in the order 0, 2, 4, 1, 3 makes the edges cross. The outline winds
    // twice around the middle pentagon, which a nonzero winding rule would fill and even-odd
    // leaves empty.
    for (int i = 0; i < 5; ++i) {
        const double a = kPi / 2 + (i * 2 % 5) * 2 * kPi / 5;  // every second vertex: a pentagram
        star.push_back({50 + 45 * std::cos(a), 50 + 45 * std::sin(a)});
    }
    doc.points(OBJECT_POLYGON, star, Pen{kRed}, Brush{true, kRed});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kBlack) << "the centre is covered twice and stays unfilled";
    EXPECT_EQ(c.at(50, 15), kRed) << "the upper point";
}

TEST_F(PaintTest, PolylineIsOpenAndPolygonClosed) {
    const std::vector<std::pair<double, double>> vee = {{10, 90}, {50, 10}, {90, 90}};
    for (uint32_t type : {OBJECT_POLYLINE, OBJECT_POLYGON}) {
        SCOPED_TRACE(type);
        Doc doc;
        square(doc);
        doc.points(type, vee, Pen{kWhite, 0, 2});
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        // At these lines the sloping sides are still near columns 10 and 90, so the box between 30
        // and 70 can hold nothing but the closing edge. That edge is 2 pixels thick over 40
        // columns, about 80 pixels.
        const int closing = c.count(kWhite, 30, 8, 70, 12);  // along picture y 90, between the tips
        if (type == OBJECT_POLYLINE) EXPECT_EQ(closing, 0);
        else EXPECT_GT(closing, 60);
        EXPECT_EQ(c.at(50, 50), kBlack);  // hollow brush: nothing filled
    }
}

TEST_F(PaintTest, CircleFillsItsDiscOnly) {
    Doc doc;
    square(doc);
    doc.circle(50, 50, 30, Pen{kGreen}, Brush{true, kRed});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kRed);
    EXPECT_EQ(c.at(50, 25), kRed);
    // The point is 25 off on both axes, about 35.4 from the centre and so beyond the radius of 30,
    // yet inside the square around the circle.
    EXPECT_EQ(c.at(25, 25), kBlack);  // outside, near the corner of its box
    EXPECT_EQ(c.at(50, 10), kBlack);
}

TEST_F(PaintTest, ArcsRunCounterClockwiseInThePicture) {
    // 0 to 90 degrees: the upper right quarter of the picture, not the lower right.
    Doc doc;
    square(doc);
    doc.noAntialias();
    doc.arc(OBJECT_ARC, 50, 50, 40, 0, 90, Pen{kWhite, 0, 3});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    const int d = static_cast<int>(std::lround(40 * std::sqrt(0.5)));
    EXPECT_GT(c.count(kWhite, 50 + d - 2, 50 - d - 2, 50 + d + 3, 50 - d + 3), 0) << "upper right";
    EXPECT_EQ(c.count(kWhite, 50 + d - 2, 50 + d - 2, 50 + d + 3, 50 + d + 3), 0) << "lower right";
    EXPECT_EQ(c.count(kWhite, 50 - d - 2, 50 - d - 2, 50 - d + 3, 50 - d + 3), 0) << "upper left";
    // A negative sweep from 0 runs the other way, into the lower right.
    Doc back;
    square(back);
    back.noAntialias();
    back.arc(OBJECT_ARC, 50, 50, 40, 0, -90, Pen{kWhite, 0, 3});
    Canvas c2(100, 100);
    ASSERT_EQ(vecPaint(c2.dc, back.p(), 1), STATUS_SUCCESS);
    EXPECT_GT(c2.count(kWhite, 50 + d - 2, 50 + d - 2, 50 + d + 3, 50 + d + 3), 0);
    EXPECT_EQ(c2.count(kWhite, 50 + d - 2, 50 - d - 2, 50 + d + 3, 50 - d + 3), 0);
}

TEST_F(PaintTest, FilledArcIsClosedByItsChordNotThroughTheCentre) {
    Doc doc;
    square(doc);
    doc.arc(OBJECT_FILLED_ARC, 50, 50, 40, 0, 90, Pen{kRed}, Brush{true, kRed});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kBlack) << "the centre";
    // The chord joins picture points (90, 50) and (50, 90), where x + y is 140. This pixel is at
    // picture (60, 60), sum 120, so it is on the centre's side; a pie slice would have filled it.
    EXPECT_EQ(c.at(60, 40), kBlack) << "between the centre and the chord";
    // Radius 36 at 45 degrees gives 25 on each axis, picture (75, 75). The sum 150 is beyond the
    // chord's 140, and the distance of about 35.4 is within the radius of 40.
    const int d = static_cast<int>(std::lround(36 * std::sqrt(0.5)));
    EXPECT_EQ(c.at(50 + d, 50 - d), kRed) << "between the chord and the arc";
}

TEST_F(PaintTest, TextPaintsPenColouredPixelsWithinItsCell) {
    Doc doc;
    square(doc);
    doc.noAntialias();
    // Cells 12 wide and 20 high from the anchor at the top-left: x 10..34, picture y 40..60.
    doc.text(u"HM", 10, 60, 20, Pen{kGreen});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    const int inFirst = c.count(kGreen, 10, 40, 22, 60), inSecond = c.count(kGreen, 22, 40, 34, 60);
    EXPECT_GT(inFirst, 20);
    EXPECT_GT(inSecond, 20);
    // The two cells do not overlap, so a total equal to their sum means no green pixel lies
    // elsewhere.
    EXPECT_EQ(c.count(kGreen, 0, 0, 100, 100), inFirst + inSecond) << "nothing outside the cells";
}

TEST_F(PaintTest, TextRunsAlongItsPathAndBreaksLinesAtCrLf) {
    struct Case {
        const char* what;
        std::u16string text;
        int32_t path;
        int32_t x0, y0, x1, y1;  // the box, in lines from the top, where the second glyph goes
    };
    const std::vector<Case> cases = {
        {"rightward", u"HH", 0, 52, 20, 64, 40},
        {"leftward", u"HH", 1, 28, 20, 40, 40},
        {"downward", u"HH", 4, 40, 40, 52, 60},
        {"next line", u"H\r\nH", 0, 40, 40, 52, 60},
        {"leftward, next line", u"H\r\nH", 1, 40, 40, 52, 60},
        {"downward, next column", u"H\r\nH", 4, 52, 20, 64, 40},
        {"a lone LF is no break", u"H\nH", 0, 52, 20, 64, 40},
        {"controls take no cell", u"H\x01\x0FH", 0, 52, 20, 64, 40},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Doc doc;
        square(doc);
        doc.noAntialias();
        doc.text(k.text, 40, 80, 20, Pen{kWhite}, k.path);  // first cell: x 40..52, lines 20..40
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        const int first = c.count(kWhite, 40, 20, 52, 40), second = c.count(kWhite, k.x0, k.y0, k.x1, k.y1);
        EXPECT_GT(first, 15);
        EXPECT_GT(second, 15);
        EXPECT_EQ(c.count(kWhite, 0, 0, 100, 100), first + second);
    }
}

// The cells the kernel's text layout gives, collected.
std::vector<VecTextCell> layoutText(const std::u16string& text, int32_t path, double ax, double ay, double height) {
    std::vector<VecTextCell> cells;
    // The lambda captures nothing so that it can be passed as a plain function pointer, and the
    // vector travels through the user pointer. Each cell is stored by value, so the result does
    // not depend on the pointer passed to the callback.
    vecLayoutText(
        reinterpret_cast<const uint16_t*>(text.data()), static_cast<int64_t>(text.size()), path, ax, ay, height,
        [](const VecTextCell* c, void* user) { static_cast<std::vector<VecTextCell>*>(user)->push_back(*c); }, &cells);
    return cells;
}

// The painter draws every character in the cell the one text layout gives
// it (vecLayoutText), whatever the path and however many lines: ink in each
// cell, none outside them.
TEST_F(PaintTest, TextInkLiesInTheCellsOfTheLayout) {
    struct Case {
        const char* what;
        int32_t path;
        double ax, ay;
    };
    const std::u16string text = u"HEL\r\nIT";
    // The anchors keep all cells inside the bitmap, where ink can be counted. Leftward text puts
    // its first cell to the right of the anchor, at 80 to 92, and its third at 56 to 68.
    for (const Case& k : {Case{"rightward", 0, 10, 90}, Case{"leftward", 1, 80, 90}, Case{"downward", 4, 20, 90}}) {
        SCOPED_TRACE(k.what);
        Doc doc;
        square(doc);
        doc.noAntialias();
        doc.text(text, k.ax, k.ay, 20, Pen{kWhite}, k.path);
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        const std::vector<VecTextCell> cells = layoutText(text, k.path, k.ax, k.ay, 20);
        // Seven characters give five cells, because CR and LF take none.
        ASSERT_EQ(cells.size(), 5u);
        int inCells = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            const VecTextCell& cell = cells[i];
            // Picture (x, y) is column x, line 100 - y.
            const int ink = c.count(kWhite, static_cast<int>(cell.left), static_cast<int>(100 - cell.top),
                                    static_cast<int>(cell.right), static_cast<int>(100 - cell.bottom));
            EXPECT_GT(ink, 15) << "cell " << i << " at column " << cell.column << ", row " << cell.row;
            inCells += ink;
        }
        EXPECT_EQ(c.count(kWhite, 0, 0, 100, 100), inCells) << "ink outside the cells";
    }
}

TEST_F(PaintTest, WithoutAntialiasingOnlyExactColoursAppear) {
    for (bool antialias : {false, true}) {
        SCOPED_TRACE(antialias);
        Doc doc;
        square(doc);
        if (!antialias) doc.noAntialias();
        // Fractional sizes and positions make the outlines cut through pixels, so antialiasing has
        // edges to blend.
        doc.circle(40, 60, 25.3, Pen{kGreen, 0, 2}, Brush{true, kRed});
        doc.line(3.3, 7.1, 96.2, 41.7, Pen{kBlue, 0, 3});
        doc.arc(OBJECT_FILLED_ARC, 70, 30, 20.5, 10, 200, Pen{kGreen}, Brush{true, kBlue});
        doc.text(u"Ag", 60, 95, 14.7, Pen{kWhite});
        Canvas c(100, 100);
        ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        const std::set<uint32_t> seen = c.colours();
        const std::set<uint32_t> exact = {kBlack, kRed, kGreen, kBlue, kWhite};
        if (antialias) {
            EXPECT_GT(seen.size(), exact.size()) << "antialiased edges blend colours";
        } else {
            // Without antialiasing a pixel is either left as background or takes a pen or brush
            // colour whole, so a single blended value is a failure.
            for (uint32_t colour : seen) EXPECT_TRUE(exact.count(colour)) << std::hex << colour;
        }
    }
}

// Figures paint in the order they were added, so the huge red disc covers whatever the extreme
// ones before it left. Those need not look like anything in particular, but they must not make
// vecPaint fail or spoil the figures that follow.
TEST_F(PaintTest, HugeCoordinatesAndWidthsStillPaintTheVisiblePart) {
    Doc doc;
    square(doc);
    doc.noAntialias();
    // Widths beyond reason, figures far outside, coordinates at the edge of the doubles.
    doc.line(1e300, -1e300, -1e300, 1e300, Pen{kWhite, 1, 2147483647});
    doc.rect(-1e308, -1e308, 1e308, -1e307, Pen{kWhite, 0, 2147483647}, Brush{true, kWhite});
    doc.circle(1e9, 1e9, 1e9, Pen{kGreen, 3, 1000}, Brush{false, 0});
    doc.points(OBJECT_POLYGON, {{-1e200, 0}, {1e200, 1}, {50, 1e250}}, Pen{kGreen}, Brush{true, kGreen});
    doc.points(OBJECT_POLYLINE, {{-1e200, 0}, {1e200, 1}, {50, 1e250}}, Pen{kGreen, 2, 1 << 30});
    doc.text(u"big", 0, 100, 1e9, Pen{kWhite});
    doc.text(u"tiny", 0, 100, 1e-9, Pen{kWhite});
    doc.arc(OBJECT_ARC, 0, 0, 1e300, 0, 360, Pen{kWhite, 0, 5});
    // Over all that: a disc far larger than the picture, centred on it ...
    doc.circle(50, 50, 1e12, Pen{kGreen, 0, 1}, Brush{true, kRed});
    // ... a line across the middle from very far away on both sides ...
    doc.line(-1e15, 50, 1e15, 50, Pen{kBlue, 0, 2});
    // ... and the cap of a huge filled arc that rises to y 20.
    doc.arc(OBJECT_FILLED_ARC, 50, -1e10, 1e10 + 20, 80, 20, Pen{kGreen}, Brush{true, kGreen});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(50, 50), kBlue);
    EXPECT_EQ(c.at(50, 40), kRed);
    EXPECT_EQ(c.at(50, 70), kRed);
    // The arc's centre is 1e10 below the picture and its radius 20 more, so its top is at y 20.
    // Angles 80 to 100 lie evenly about straight up, and the chord closing the figure is far below
    // the picture, leaving all of the visible part under y 20 filled.
    EXPECT_EQ(c.at(50, 90), kGreen) << "picture y 10, under the cap";
    // Column 3 is 47 from the top of the arc, where the curve has dropped by 47 * 47 / 2e10, about
    // a ten-millionth of a pixel.
    EXPECT_EQ(c.at(3, 90), kGreen) << "the cap is flat at this scale";
}

TEST_F(PaintTest, PicturesWiderThanOneTilePaintEverywhere) {
    Doc doc;
    doc.bounds(0, 0, 3000, 10);
    // Bounds and viewport are equal, so one unit is one pixel and the rectangles' x values are
    // columns.
    doc.viewport(0, 0, 3000, 10);
    doc.noAntialias();
    doc.rect(2500, 2, 2990, 8, Pen{kRed}, Brush{true, kRed});
    doc.rect(10, 2, 100, 8, Pen{kGreen}, Brush{true, kGreen});
    Canvas c(3000, 10);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(2800, 5), kRed);
    EXPECT_EQ(c.at(50, 5), kGreen);
    // This column lies in the gap between the figures, which end at 100 and begin again at 2500.
    EXPECT_EQ(c.at(2048, 5), kBlack);
}

TEST_F(PaintTest, BadTargetsAndForcedResults) {
    Doc doc;
    square(doc);
    EXPECT_EQ(vecPaint(nullptr, doc.p(), 1), STATUS_INVALID_PARAMETER);
    {
        // The inner scope frees the 8-bit bitmap and its context before the test goes on.
        Canvas c8(10, 10, 8);
        EXPECT_EQ(vecPaint(c8.dc, doc.p(), 1), STATUS_INVALID_PARAMETER);
    }
    void* screen = krnGetScreenDC(0, __LINE__, "test");
    // A screen context may not be available, for example without a display; this check is then
    // skipped rather than failed.
    if (screen) {
        EXPECT_EQ(vecPaint(screen, doc.p(), 1), STATUS_INVALID_PARAMETER);
        krnReleaseScreenDC(0, screen, __LINE__, "test");
    }
    doc.rect(0, 0, 100, 100, Pen{kRed}, Brush{true, kRed});
    // The bitmap is much smaller than the 100 x 100 viewport. The rectangle covers the whole
    // plane, so whichever part of the picture falls on it is red.
    Canvas c(10, 10);
    // The forced result is used up by one call: the first vecPaint returns -31 and the second
    // paints normally.
    krnTestForceResult("vecPaint", -31, 1);
    EXPECT_EQ(vecPaint(c.dc, doc.p(), 1), -31);
    EXPECT_EQ(c.at(5, 5), kBlack) << "a forced result paints nothing";
    EXPECT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
    EXPECT_EQ(c.at(5, 5), kRed);
}

TEST_F(PaintTest, CairoContextsGetTheSamePicture) {
    Doc doc;
    square(doc);
    // Antialiasing is off so that the two pictures can be compared pixel for pixel with no
    // tolerance.
    doc.noAntialias();
    doc.circle(40, 60, 25, Pen{kGreen, 1, 2}, Brush{true, kRed});
    doc.rect(60, 10, 90, 40, Pen{kWhite}, Brush{true, kBlue});
    doc.text(u"Hi", 5, 30, 15, Pen{kWhite});
    Canvas c(100, 100);
    ASSERT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 100);
    cairo_t* cr = cairo_create(surface);
    // The surface is painted black to match the background of the new Canvas; any other background
    // would count as a difference.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    ASSERT_EQ(vecPaintCairo(cr, doc.p(), 100, 100), STATUS_SUCCESS);
    // The refused calls come before the pixels are compared, so they must also leave the finished
    // picture untouched.
    EXPECT_EQ(vecPaintCairo(nullptr, doc.p(), 100, 100), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vecPaintCairo(cr, doc.p(), 0, 100), STATUS_INVALID_PARAMETER);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory of a surface is read directly, so that
    // pending drawing has reached it.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int differ = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            uint32_t v;
            // Each pixel is a 32-bit value in native byte order with red in bits 16 to 23 and an
            // unused top byte. Copying it out avoids reading the bytes through a pointer of
            // another type.
            memcpy(&v, data + y * stride + 4 * x, 4);
            // Swaps red and blue into the Canvas layout and drops the top byte: red 0x00FF0000
            // becomes 0x0000FF. Cairo stores the top line first, so the comparison uses at() and
            // not atRow().
            const uint32_t colour = (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
            differ += colour != c.at(x, y);
        }
    }
    cairo_surface_destroy(surface);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(c.at(40, 40), kRed);
}

// Documents painted on several threads at once come out as on one thread: the
// painter keeps nothing shared between calls.
TEST_F(PaintTest, DocumentsPaintInParallelAsAlone) {
    // The seed moves the circle and turns the arc, so each thread has a picture of its own.
    // Document, bitmap and context are local to the call, which leaves the painter and the kernel
    // as the things the threads share.
    auto paint = [](int seed, std::vector<uint32_t>& out) {
        Doc doc;
        square(doc);
        doc.noAntialias();
        doc.circle(30 + seed, 50, 20, Pen{kGreen, 1, 2}, Brush{true, kRed});
        doc.text(u"Par", 5, 95, 12, Pen{kWhite});
        doc.arc(OBJECT_FILLED_ARC, 70, 30, 25, 10.0 * seed, 150, Pen{kBlue}, Brush{true, kBlue});
        Canvas c(100, 100);
        EXPECT_EQ(vecPaint(c.dc, doc.p(), 1), STATUS_SUCCESS);
        out.clear();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) out.push_back(c.at(x, y));
    };
    constexpr int kThreads = 6;
    // Both vectors get their full size before any thread starts. Each thread writes just its own
    // element and nothing is reallocated, so no lock is needed.
    std::vector<std::vector<uint32_t>> alone(kThreads), together(kThreads);
    for (int i = 0; i < kThreads; ++i) paint(i, alone[i]);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. The
    // vectors are captured by reference and outlive the threads, which are joined below.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Repeating the painting makes the threads overlap for longer. Each round clears and
            // refills the output, so the last round is the one compared.
            for (int round = 0; round < 5; ++round) paint(i, together[i]);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(together[i], alone[i]) << i;
    // Different seeds must give different pictures; otherwise a mix-up between threads could pass
    // unnoticed.
    EXPECT_NE(alone[0], alone[1]);
}

}  // namespace
