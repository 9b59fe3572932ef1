// SVG output: the elements and attributes each object becomes, escaping,
// robustness against values no picture should hold, and agreement with the
// bitmap painter when an SVG renderer is at hand.
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>

#include "harness.h"
#include "host/filter/loader.h"
#include "host/writers/svg_writer.h"
#include "output_check.h"

namespace {

using namespace naptest;
namespace fs = std::filesystem;

const naplps::Filter& filter() {
    static naplps::Filter f(NAP_FILTER_PATH);
    return f;
}

struct Bounds {
    double minX, minY, maxX, maxY;
    double flip(double y) const { return minY + maxY - y; }
};

Bounds boundsOf(const void* doc) {
    return {rdF64(doc, VECTOR_MIN_CORNER), rdF64(doc, VECTOR_MIN_CORNER + 8), rdF64(doc, VECTOR_MAX_CORNER),
            rdF64(doc, VECTOR_MAX_CORNER + 8)};
}

// A vector-mode load of the stream, as the converter makes one for SVG.
std::unique_ptr<naplps::VectorDocument> load(const Bytes& bytes) {
    auto doc = std::make_unique<naplps::VectorDocument>();
    TempFile file(bytes);
    const int32_t status = naplps::loadVector(filter(), naplps::Picture::file(file.path().string()), *doc);
    EXPECT_EQ(status, STATUS_SUCCESS) << naplps::statusName(status);
    return doc;
}

std::vector<double> numbersIn(const std::string& s) {
    static const std::regex number(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)");
    std::vector<double> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod(it->str()));
    return out;
}

// The picture every element test draws from: one object of each type.
Bytes everyObject() {
    StreamBuilder s;
    s.setColor(63, 0, 21);                                             // #ff0055: red low byte, blue high
    s.cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {200, 100}});                 // SET & RECT OUTLINED
    s.cmd(OP_SET_RECT_FILLED, {{10, 10}, {30, 20}});                   // SET & RECT FILLED
    s.raw({OP_TEXTURE, 0x42});                                         // dashes
    s.cmd(OP_SET_LINE_ABS, {{20, 80}, {60, 90}});                      // SET & LINE ABS
    s.raw({OP_TEXTURE, 0x40});                                         // solid again
    s.pointSetAbs(70, 70).cmd(OP_LINE_ABS, {{80, 80}, {90, 70}});      // LINE ABS: polyline
    s.cmd(OP_SET_POLY_FILLED, {{100, 10}, {20, 0}, {0, 20}});          // SET & POLY FILLED
    s.pointSetAbs(150, 50).cmd(OP_ARC_OUTLINED, {{20, 0}, {-20, 0}});  // ARC whose end is its start: circle
    s.cmd(OP_SET_ARC_OUTLINED, {{115, 80}, {-35, -5}, {5, -35}});      // SET & ARC OUTLINED about (100, 60), r 25
    s.cmd(OP_SET_ARC_FILLED, {{55, 70}, {-35, -5}, {5, -35}});         // SET & ARC FILLED about (40, 50)
    s.text(0, 6, 10).pointSetAbs(20, 40).textRun("A<&>\"");
    return s.bytes();
}

class SvgTest : public LeakCheckedTest {};

TEST_F(SvgTest, EveryObjectBecomesItsElement) {
    auto doc = load(everyObject());
    ASSERT_EQ(vecObjectCount(doc->handle()), 9);
    const Bounds b = boundsOf(doc->handle());
    const std::string svg = naplps::renderSvg(doc->handle(), 400, 200);
    const XmlElement root = parseXml(svg);
    doc.reset();

    ASSERT_EQ(root.name, "svg");
    EXPECT_EQ(root.attr("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(root.attr("width"), "400");
    EXPECT_EQ(root.attr("height"), "200");
    const std::vector<double> vb = numbersIn(root.attr("viewBox"));
    ASSERT_EQ(vb.size(), 4u);
    EXPECT_DOUBLE_EQ(vb[0], b.minX);
    EXPECT_DOUBLE_EQ(vb[1], b.minY);
    EXPECT_DOUBLE_EQ(vb[2], b.maxX - b.minX);
    EXPECT_DOUBLE_EQ(vb[3], b.maxY - b.minY);

    const auto& el = root.children;
    ASSERT_EQ(el.size(), 10u) << svg;
    // Background first, covering the view.
    EXPECT_EQ(el[0].name, "rect");
    EXPECT_EQ(el[0].attr("fill"), "#000000");
    EXPECT_DOUBLE_EQ(el[0].number("width"), b.maxX - b.minX);

    struct Expect {
        const char* name;
        const char* fill;  // nullptr: not checked
        std::map<std::string, double> numbers;
    };
    const Expect expected[] = {
        {"rect", "none", {{"x", 0}, {"y", b.flip(100)}, {"width", 200}, {"height", 100}}},
        {"rect", "#ff0055", {{"x", 10}, {"y", b.flip(30)}, {"width", 30}, {"height", 20}}},
        {"line", nullptr, {{"x1", 20}, {"y1", b.flip(80)}, {"x2", 60}, {"y2", b.flip(90)}}},
        {"polyline", "none", {}},
        {"polygon", "#ff0055", {}},
        {"circle", "none", {{"cx", 160}, {"cy", b.flip(50)}, {"r", 10}}},
        {"path", "none", {}},
        {"path", "#ff0055", {}},
        {"text", "#ff0055", {{"font-size", 10}}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const XmlElement& e = el[i + 1];
        SCOPED_TRACE("element " + std::to_string(i + 1) + " <" + e.name + ">");
        EXPECT_EQ(e.name, expected[i].name);
        if (expected[i].fill) {
            EXPECT_EQ(e.attr("fill"), expected[i].fill);
        }
        for (const auto& [key, value] : expected[i].numbers) EXPECT_NEAR(e.number(key), value, 1e-9) << key;
        if (e.name != "text") {
            EXPECT_EQ(e.attr("stroke"), "#ff0055");
        }
    }

    // Only the dashed line has dashes.
    EXPECT_FALSE(el[3].attr("stroke-dasharray").empty());
    for (size_t i : {1, 2, 4, 5, 6, 7, 8}) EXPECT_TRUE(el[i].attr("stroke-dasharray").empty()) << i;

    const std::vector<double> polyline = numbersIn(el[4].attr("points"));
    const std::vector<double> wantPolyline = {70, b.flip(70), 80, b.flip(80), 90, b.flip(70)};
    ASSERT_EQ(polyline.size(), wantPolyline.size());
    for (size_t k = 0; k < polyline.size(); ++k) EXPECT_NEAR(polyline[k], wantPolyline[k], 1e-9);

    EXPECT_EQ(el[5].attr("fill-rule"), "evenodd");
    const std::vector<double> polygon = numbersIn(el[5].attr("points"));
    const std::vector<double> wantPolygon = {100, b.flip(10), 120, b.flip(10), 120, b.flip(30)};
    ASSERT_EQ(polygon.size(), wantPolygon.size());
    for (size_t k = 0; k < polygon.size(); ++k) EXPECT_NEAR(polygon[k], wantPolygon[k], 1e-9);

    // The arcs: from the start point to the end point by an elliptical arc
    // command of radius 25; only the filled one closes by its chord.
    struct ArcExpect {
        size_t index;
        double sx, sy, ex, ey;
        bool closed;
    };
    for (const ArcExpect& a : {ArcExpect{7, 115, 80, 85, 40, false}, ArcExpect{8, 55, 70, 25, 30, true}}) {
        const std::string& d = el[a.index].attr("d");
        SCOPED_TRACE(d);
        ASSERT_EQ(d.substr(0, 1), "M");
        ASSERT_NE(d.find('A'), std::string::npos);
        EXPECT_EQ(d.find('Z') != std::string::npos, a.closed);
        const std::vector<double> n = numbersIn(d);
        ASSERT_GE(n.size(), 9u);
        EXPECT_NEAR(n[0], a.sx, 1e-6);
        EXPECT_NEAR(n[1], b.flip(a.sy), 1e-6);
        EXPECT_NEAR(n[2], 25, 1e-6);  // rx
        EXPECT_NEAR(n[3], 25, 1e-6);  // ry
        EXPECT_NEAR(n[n.size() - 2], a.ex, 1e-6);
        EXPECT_NEAR(n[n.size() - 1], b.flip(a.ey), 1e-6);
    }

    // Text: escaped, not mirrored, each character its own <tspan> in its
    // cell 0.6 of the height wide, the baseline inside the 10-unit cell
    // whose top is the anchor (40 + 10); the painter's face first, then any
    // fixed-pitch one.
    const XmlElement& text = el[9];
    EXPECT_EQ(text.attr("font-family"), "DejaVu Sans Mono, monospace");
    EXPECT_EQ(text.attr("xml:space"), "preserve");
    EXPECT_EQ(text.attr("transform"), "");
    EXPECT_EQ(text.attr("x"), "") << "a list of positions, which librsvg reads only the first of";
    ASSERT_EQ(text.children.size(), 5u) << svg;
    const std::string chars[] = {"A", "<", "&", ">", "\""};
    for (size_t k = 0; k < 5; ++k) {
        const XmlElement& glyph = text.children[k];
        EXPECT_EQ(glyph.name, "tspan");
        EXPECT_EQ(glyph.text, chars[k]);
        EXPECT_NEAR(glyph.number("x"), 20 + 6.0 * k, 1e-9);
        EXPECT_DOUBLE_EQ(glyph.number("y"), text.children[0].number("y"));
    }
    EXPECT_GT(text.children[0].number("y"), b.flip(50));
    EXPECT_LT(text.children[0].number("y"), b.flip(40));
}

// Colour bytes land in #rrggbb in the right order: red from bits 0-7.
TEST_F(SvgTest, ColoursFromTheirBitFields) {
    struct Case {
        uint32_t red, green, blue;  // 6-bit components of SET COLOR
        const char* want;
    };
    const Case cases[] = {{63, 0, 0, "#ff0000"}, {0, 63, 0, "#00ff00"}, {0, 0, 63, "#0000ff"}, {32, 16, 8, "#814020"}};
    for (const Case& c : cases) {
        StreamBuilder s;
        s.setColor(c.red, c.green, c.blue).cmd(OP_SET_RECT_FILLED, {{0, 0}, {10, 10}});
        auto doc = load(s.bytes());
        const XmlElement root = parseXml(naplps::renderSvg(doc->handle(), 50, 50));
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_EQ(root.children[1].attr("fill"), c.want);
        EXPECT_EQ(root.children[1].attr("stroke"), c.want);
    }
}

// Pen styles become dash patterns; widths are picture units but, as the
// painter strokes them, never below one device pixel nor above the
// picture's diagonal.
TEST_F(SvgTest, PenStylesAndWidths) {
    enum Width { kPen, kOnePixel, kDiagonal };
    struct Case {
        int texture;       // TEXTURE operand
        int64_t pel;       // logical pel x, giving the pen width
        size_t dashCount;  // numbers in stroke-dasharray
        Width want;
    };
    // At 96 dpi a logical pel of 6 gives ceil(8) = 8 units; 0 gives 0, widened
    // to a pixel; 200 gives 267 units, 133.5 pixels, more than the diagonal
    // of the 100 x 50 picture.
    const Case cases[] = {{0x40, 6, 0, kPen},       {0x41, 6, 2, kPen},      {0x42, 6, 2, kPen},
                          {0x43, 6, 4, kPen},       {0x40, 0, 0, kOnePixel}, {0x40, 200, 0, kDiagonal},
                          {0x41, 200, 2, kDiagonal}};
    for (const Case& c : cases) {
        SCOPED_TRACE("texture " + std::to_string(c.texture) + " pel " + std::to_string(c.pel));
        StreamBuilder s;
        s.domain(3, 1, c.pel, 0)
            .setColorWhite()
            .raw({OP_TEXTURE, c.texture})
            .cmd(OP_SET_LINE_ABS, {{0, 0}, {200, 100}});
        auto doc = load(s.bytes());
        const Bounds b = boundsOf(doc->handle());
        const XmlElement root = parseXml(naplps::renderSvg(doc->handle(), 100, 50));
        ASSERT_EQ(root.children.size(), 2u);
        const XmlElement& line = root.children[1];
        const double pixel = (b.maxX - b.minX) / 100;  // pens count along x
        const double width = line.number("stroke-width");
        const double want = c.want == kPen ? 8.0 : c.want == kOnePixel ? pixel : std::hypot(100.0, 50.0) * pixel;
        EXPECT_NEAR(width, want, 1e-9);
        const std::vector<double> dashes = numbersIn(line.attr("stroke-dasharray"));
        EXPECT_EQ(dashes.size(), c.dashCount);
        for (double d : dashes) EXPECT_GT(d, 0);
        if (c.texture == 0x41) {  // dots: as long as the stroked width, twice that apart
            ASSERT_EQ(dashes.size(), 2u);
            EXPECT_NEAR(dashes[0], want, 1e-9);
            EXPECT_NEAR(dashes[1], 2 * want, 1e-9);
        }
    }
}

// A character's glyph in the SVG: what it shows and where (x, baseline y).
struct Glyph {
    std::string text;
    double x, y;
};

std::vector<Glyph> glyphsOf(const XmlElement& text) {
    std::vector<Glyph> out;
    for (const XmlElement& t : text.children) {
        EXPECT_EQ(t.name, "tspan");
        EXPECT_TRUE(t.children.empty());
        out.push_back({t.text, t.number("x"), t.number("y")});
    }
    return out;
}

TEST_F(SvgTest, TextLinesAndControlCharacters) {
    StreamBuilder s;
    s.setColorWhite().text(0, 5, 10).pointSetAbs(10, 50);
    s.raw({OP_TEXT_START, 'A', 'B', 0x0D, 0x0A, 'C', 0x01, 'D', ' ', 0xE9, 0x0E});
    s.cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {100, 100}});
    auto doc = load(s.bytes());
    const Bounds b = boundsOf(doc->handle());
    const std::string svg = naplps::renderSvg(doc->handle(), 100, 100);
    const XmlElement root = parseXml(svg);
    ASSERT_EQ(root.children.size(), 3u);
    const XmlElement& text = root.children[1];
    ASSERT_EQ(text.name, "text");
    const std::vector<Glyph> glyphs = glyphsOf(text);
    // The control takes no cell; the space takes one and draws nothing; U+00E9 as UTF-8.
    ASSERT_EQ(glyphs.size(), 5u) << svg;
    const Glyph want[] = {{"A", 10, 0}, {"B", 16, 0}, {"C", 10, 1}, {"D", 16, 1}, {"\xC3\xA9", 28, 1}};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(glyphs[k].text, want[k].text);
        EXPECT_NEAR(glyphs[k].x, want[k].x, 1e-9);
        EXPECT_NEAR(glyphs[k].y - glyphs[0].y, 10.0 * want[k].y, 1e-9) << "rows 10 units apart";
    }
    EXPECT_GT(glyphs[0].y, b.flip(60));
    EXPECT_LT(glyphs[0].y, b.flip(50));
}

// The text path decides where each next character goes and CR LF where the
// next line starts: right, left or down, every character placed on its own.
TEST_F(SvgTest, TextPaths) {
    struct Case {
        int pathCode;                                  // TEXT path code: 0 right, 1 left, 3 down
        std::vector<std::pair<double, double>> cells;  // (x, rows below the first) of X Y Z, then P Q
    };
    const Case cases[] = {
        {0, {{50, 0}, {56, 0}, {62, 0}, {50, 1}, {56, 1}}},
        {1, {{50, 0}, {44, 0}, {38, 0}, {50, 1}, {44, 1}}},
        {3, {{50, 0}, {50, 1}, {50, 2}, {56, 0}, {56, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path code " + std::to_string(c.pathCode));
        StreamBuilder s;
        s.setColorWhite().text(c.pathCode, 5, 10).pointSetAbs(50, 50);
        s.raw({OP_TEXT_START, 'X', 'Y', 'Z', 0x0D, 0x0A, 'P', 'Q', 0x0E});
        s.cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {100, 100}});
        auto doc = load(s.bytes());
        const XmlElement root = parseXml(naplps::renderSvg(doc->handle(), 100, 100));
        ASSERT_EQ(root.children.size(), 3u);
        const std::vector<Glyph> glyphs = glyphsOf(root.children[1]);
        ASSERT_EQ(glyphs.size(), 5u);
        const char* letters = "XYZPQ";
        for (size_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(glyphs[k].text, std::string(1, letters[k]));
            EXPECT_NEAR(glyphs[k].x, c.cells[k].first, 1e-9);
            EXPECT_NEAR(glyphs[k].y - glyphs[0].y, 10.0 * c.cells[k].second, 1e-9);
        }
    }
}

TEST_F(SvgTest, ExamplesAreWellFormedAndDeterministic) {
    TempDir dir;
    for (const char* name : {"testcard.nap", "house.nap", "colours.nap", "shapes.nap"}) {
        SCOPED_TRACE(name);
        const fs::path source = fs::path(NAP_SOURCE_DIR) / "examples" / name;
        ASSERT_TRUE(fs::exists(source));
        naplps::VectorDocument first, second;
        ASSERT_EQ(naplps::loadVector(filter(), naplps::Picture::file(source.string()), first), STATUS_SUCCESS);
        ASSERT_EQ(naplps::loadVector(filter(), naplps::Picture::file(source.string()), second), STATUS_SUCCESS);
        const std::string a = naplps::renderSvg(first.handle(), 640, 480);
        EXPECT_EQ(a, naplps::renderSvg(first.handle(), 640, 480));
        EXPECT_EQ(a, naplps::renderSvg(second.handle(), 640, 480));
        const XmlElement root = parseXml(a);
        EXPECT_EQ(static_cast<int64_t>(root.children.size()), vecObjectCount(first.handle()) + 1);
        const fs::path out = dir.path() / (std::string(name) + ".svg");
        writeFile(out, a);
        std::string error;
        EXPECT_TRUE(xmlWellFormed(out, &error)) << error;
    }
}

// Objects no decoder produces, put straight into a document: non-finite
// values are left out, the rest still drawn, and the XML stays valid.
TEST_F(SvgTest, NonFiniteValuesAreLeftOut) {
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0);
    ASSERT_EQ(vecInit(doc.data()), STATUS_SUCCESS);
    std::vector<unsigned char> layer(144, 0);
    wrU32(layer.data(), 0, 144);
    const std::u16string name = u"Default Layer";
    std::memcpy(layer.data() + 4, name.data(), name.size() * 2);
    wrU64(layer.data(), 132, 1);
    unsigned char ref[VEC_LAYER_REF_SIZE] = {};
    vecAddLayer(doc.data(), layer.data(), ref, 0);
    vecSetActiveLayer(doc.data(), ref);

    const double nan = std::nan(""), inf = INFINITY;
    auto addLine = [&](double x1, double y1, double x2, double y2) {
        std::vector<unsigned char> d(DESC_LINE_SIZE, 0);
        ASSERT_EQ(vecInitObject(d.data()), STATUS_SUCCESS);
        descSetHeader(d.data(), DESC_LINE_SIZE, OBJECT_LINE);
        descSetPoint(d.data(), DESC_POINT_A, x1, y1);
        descSetPoint(d.data(), DESC_POINT_B, x2, y2);
        wrU32(d.data(), DESC_CORNERS_PEN + PEN_SIZE_FIELD, PEN_BLOCK_SIZE);
        wrI32(d.data(), DESC_CORNERS_PEN + PEN_WIDTH_X, 1);
        wrI32(d.data(), DESC_CORNERS_PEN + PEN_WIDTH_Y, 1);
        wrU32(d.data(), DESC_CORNERS_PEN + PEN_COLOR, 0xFFFFFF);
        ASSERT_EQ(vecAddObject(doc.data(), nullptr, OBJECT_LINE, d.data(), 0), STATUS_SUCCESS);
    };
    addLine(0, 0, 100, 100);
    addLine(nan, 0, 10, 10);
    addLine(0, inf, 10, 10);
    addLine(-inf, 0, 10, nan);
    std::vector<unsigned char> circle(DESC_CIRCLE_SIZE, 0);
    ASSERT_EQ(vecInitObject(circle.data()), STATUS_SUCCESS);
    descSetHeader(circle.data(), DESC_CIRCLE_SIZE, OBJECT_CIRCLE);
    descSetPoint(circle.data(), DESC_POINT_A, 50, 50);
    wrU32(circle.data(), DESC_CIRCLE_PEN + PEN_SIZE_FIELD, PEN_BLOCK_SIZE);
    wrU32(circle.data(), DESC_CIRCLE_BRUSH + BRUSH_SIZE_FIELD, BRUSH_BLOCK_SIZE);
    wrU32(circle.data(), DESC_CIRCLE_BRUSH + BRUSH_STYLE, BRUSH_HOLLOW);
    wrF64(circle.data(), DESC_CIRCLE_RADIUS, nan);
    ASSERT_EQ(vecAddObject(doc.data(), nullptr, OBJECT_CIRCLE, circle.data(), 0), STATUS_SUCCESS);
    vecUpdateView(doc.data(), 0);

    const std::string svg = naplps::renderSvg(doc.data(), 100, 100);
    vecFree(doc.data());
    for (const char* bad : {"nan", "inf", "NaN", "Inf"}) EXPECT_EQ(svg.find(bad), std::string::npos) << bad;
    const XmlElement root = parseXml(svg);
    const std::vector<double> vb = numbersIn(root.attr("viewBox"));
    ASSERT_EQ(vb.size(), 4u);
    EXPECT_GT(vb[2], 0);
    EXPECT_GT(vb[3], 0);
    size_t lines = 0;
    for (const XmlElement& e : root.children) lines += e.name == "line";
    EXPECT_EQ(lines, 1u);
    TempDir dir;
    writeFile(dir.path() / "odd.svg", svg);
    std::string error;
    EXPECT_TRUE(xmlWellFormed(dir.path() / "odd.svg", &error)) << error;
}

// An empty picture still gives a valid picture: a black view of positive size.
TEST_F(SvgTest, EmptyDocument) {
    auto doc = load(Bytes{0x41, 0x42});
    const XmlElement root = parseXml(naplps::renderSvg(doc->handle(), 0, -3));
    EXPECT_EQ(root.attr("width"), "1");
    EXPECT_EQ(root.attr("height"), "1");
    const std::vector<double> vb = numbersIn(root.attr("viewBox"));
    ASSERT_EQ(vb.size(), 4u);
    EXPECT_GT(vb[2], 0);
    EXPECT_GT(vb[3], 0);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].attr("fill"), "#000000");
}

// Rendered by an independent SVG renderer, the SVG looks like the PNG the
// bitmap painter makes of the same picture.
TEST(SvgRendering, MatchesTheBitmapPainter) {
    if (!haveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
    struct Probe {
        double x, y;  // picture coordinates
        int r, g, b;  // colour expected there
    };
    struct Case {
        const char* file;
        double maxMeanDifference;  // text is drawn by different engines, so pictures with text get more
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // clang-format off
        {"testcard.nap", 4.0, {{22, 160, 255, 255, 255}, {52, 160, 255, 255, 0}, {14, 135, 255, 129, 0}}},
        {"house.nap", 1.0,
         {{60, 180, 40, 80, 198}, {20, 5, 28, 149, 40}, {215, 170, 255, 218, 0}, {65, 45, 198, 170, 121}}},
        // The star's middle is a hole (even-odd), its tip is filled.
        {"shapes.nap", 2.5, {{125, 170, 255, 0, 0}, {34, 120, 255, 255, 0}, {34, 100, 0, 0, 0}}},
        {"colours.nap", 5.0, {{16, 244, 0, 0, 0}, {208, 20, 0, 143, 255}, {80, 180, 136, 136, 136}}},
        // clang-format on
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path source = fs::path(NAP_SOURCE_DIR) / "examples" / c.file;
        const fs::path png = dir.path() / "painter.png", svg = dir.path() / "out.svg", rsvg = dir.path() / "rsvg.png";
        const std::string cli = naplpsCommand();
        CommandResult r = runCommand(cli + " convert --renderer filter " + shellQuote(source.string()) + " -o " +
                                     shellQuote(png.string()) + " --width 320");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = runCommand(cli + " convert --renderer filter " + shellQuote(source.string()) + " -o " +
                       shellQuote(svg.string()) + " --width 320");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = runCommand("rsvg-convert " + shellQuote(svg.string()) + " -o " + shellQuote(rsvg.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;

        RgbImage painted, rendered;
        std::string error;
        ASSERT_TRUE(readPng(png, painted, &error)) << error;
        ASSERT_TRUE(readPng(rsvg, rendered, &error)) << error;
        ASSERT_EQ(painted.width, rendered.width);
        ASSERT_EQ(painted.height, rendered.height);
        EXPECT_LT(meanAbsDifference(painted, rendered), c.maxMeanDifference) << "mean difference";

        naplps::VectorDocument doc;
        ASSERT_EQ(naplps::loadVector(filter(), naplps::Picture::file(source.string()), doc), STATUS_SUCCESS);
        const Bounds b = boundsOf(doc.handle());
        for (const Probe& p : c.probes) {
            const int px = static_cast<int>((p.x - b.minX) / (b.maxX - b.minX) * painted.width);
            const int py = static_cast<int>((b.maxY - p.y) / (b.maxY - b.minY) * painted.height);
            ASSERT_TRUE(px >= 0 && px < painted.width && py >= 0 && py < painted.height);
            for (const RgbImage* img : {&painted, &rendered}) {
                const unsigned char* got = img->at(px, py);
                SCOPED_TRACE(std::string(img == &painted ? "painter" : "rsvg") + " at " + std::to_string(px) + "," +
                             std::to_string(py));
                EXPECT_NEAR(got[0], p.r, 24);
                EXPECT_NEAR(got[1], p.g, 24);
                EXPECT_NEAR(got[2], p.b, 24);
            }
        }
    }
}

// Pictures whose SVG librsvg once drew unlike the painter: text leftward,
// downward and over several lines, and a pen far wider than the picture.
// Rendered by rsvg-convert, every character's cell (from the kernel's
// layout) has ink in both images, neither has ink between the cells, and
// the wide pen covers what the painter's capped one covers.
TEST(SvgRendering, TextPathsAndWidePensMatchThePainter) {
    if (!haveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
    struct Case {
        const char* what;
        Bytes stream;
        int width, height;
        double maxMeanDifference;
    };
    StreamBuilder text;
    text.domain(3, 1).setColor(0, 0, 0).cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {200, 100}});  // black: sets the bounds only
    text.setColorWhite();
    const Bytes lines = {OP_TEXT_START, 'H', 'E', 'L', 0x0D, 0x0A, 'L', 'O', 0x0E};
    text.text(0, 5, 10).pointSetAbs(10, 90).raw(lines);
    text.text(1, 5, 10).pointSetAbs(100, 90).raw(lines);
    text.text(3, 5, 10).pointSetAbs(150, 90).raw(lines);
    // A tall picture and a line along its foot whose pen (267 units, 854
    // pixels) is far wider than the picture: the painter strokes it as wide
    // as the picture's diagonal, 357 pixels, covering the lower 178 lines.
    StreamBuilder pen;
    pen.domain(3, 1).setColor(0, 0, 0).cmd(OP_SET_RECT_OUTLINED, {{0, 0}, {50, 100}});
    pen.domain(3, 1, 200, 0).setColorWhite().cmd(OP_SET_LINE_ABS, {{0, 0}, {50, 0}});
    const Case cases[] = {
        {"text", text.bytes(), 320, 160, 3.0},
        {"wide pen", pen.bytes(), 160, 320, 1.0},
    };
    TempDir dir;
    const std::string cli = naplpsCommand();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir.path() / "picture.nap", png = dir.path() / "painter.png",
                       svg = dir.path() / "out.svg", rsvg = dir.path() / "rsvg.png";
        writeFile(source, std::string(c.stream.begin(), c.stream.end()));
        const std::string size = " --width " + std::to_string(c.width) + " --height " + std::to_string(c.height);
        for (const fs::path& out : {png, svg}) {
            const CommandResult r = runCommand(cli + " convert --renderer filter " + shellQuote(source.string()) +
                                               " -o " + shellQuote(out.string()) + size);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const CommandResult r =
            runCommand("rsvg-convert " + shellQuote(svg.string()) + " -o " + shellQuote(rsvg.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        RgbImage painted, rendered;
        std::string error;
        ASSERT_TRUE(readPng(png, painted, &error)) << error;
        ASSERT_TRUE(readPng(rsvg, rendered, &error)) << error;
        ASSERT_EQ(painted.width, c.width);
        ASSERT_EQ(painted.height, c.height);
        ASSERT_EQ(rendered.width, c.width);
        ASSERT_EQ(rendered.height, c.height);
        EXPECT_LT(meanAbsDifference(painted, rendered), c.maxMeanDifference) << "mean difference";

        // Where the picture's cells and probes land in both images.
        auto doc = load(c.stream);
        const Bounds b = boundsOf(doc->handle());
        const auto column = [&](double x) { return (x - b.minX) / (b.maxX - b.minX) * c.width; };
        const auto line = [&](double y) { return (b.maxY - y) / (b.maxY - b.minY) * c.height; };
        for (const RgbImage* img : {&painted, &rendered}) {
            SCOPED_TRACE(img == &painted ? "painter" : "rsvg");
            const auto lit = [&](int x, int y) { return img->at(x, y)[0] > 128; };
            if (std::string(c.what) == "wide pen") {
                // Capped, the pen's upper edge is at line 318 - 178 = 140.
                for (int x : {5, 80, 155}) {
                    EXPECT_TRUE(lit(x, 200)) << x;
                    EXPECT_FALSE(lit(x, 90)) << x << ": an uncapped pen reaches the top";
                }
                continue;
            }
            // Every cell of every text has ink; nothing is lit outside the cells.
            std::vector<bool> inCell(static_cast<size_t>(c.width * c.height), false);
            int cellsChecked = 0;
            for (int64_t i = 0; i < vecObjectCount(doc->handle()); ++i) {
                VecObjectView o{};
                ASSERT_EQ(vecGetObject(doc->handle(), i, &o), STATUS_SUCCESS);
                if (o.type != OBJECT_TEXT) continue;
                std::vector<VecTextCell> cells;
                vecLayoutText(
                    o.text, o.textLength, o.textPath, o.anchorX, o.anchorY, o.textHeight,
                    [](const VecTextCell* cell, void* user) {
                        static_cast<std::vector<VecTextCell>*>(user)->push_back(*cell);
                    },
                    &cells);
                for (size_t k = 0; k < cells.size(); ++k) {
                    const VecTextCell& cell = cells[k];
                    const int x0 = static_cast<int>(std::floor(column(cell.left))),
                              x1 = static_cast<int>(std::ceil(column(cell.right)));
                    const int y0 = static_cast<int>(std::floor(line(cell.top))),
                              y1 = static_cast<int>(std::ceil(line(cell.bottom)));
                    int ink = 0;
                    for (int y = std::max(y0, 0); y < std::min(y1, c.height); ++y)
                        for (int x = std::max(x0, 0); x < std::min(x1, c.width); ++x) {
                            ink += lit(x, y);
                            inCell[static_cast<size_t>(y * c.width + x)] = true;
                        }
                    EXPECT_GT(ink, 8) << "object " << i << ", cell " << k;
                    ++cellsChecked;
                }
            }
            EXPECT_EQ(cellsChecked, 15);
            int stray = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) stray += !inCell[static_cast<size_t>(y * c.width + x)] && lit(x, y);
            EXPECT_EQ(stray, 0) << "lit pixels outside every cell";
        }
    }
}

}  // namespace
