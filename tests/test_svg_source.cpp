// SVG drawings into display lists: the project's own drawings painted by our
// renderer against librsvg's rendering of them, reduced to the picture's
// palette; what becomes which entry; and what bad input gets.
#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "host/authoring/sources.h"
#include "host/authoring/svg_geometry.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"
#include "output_check.h"

namespace {

using naplps::authoring::fromSvg;
using naplps::authoring::Source;
using naplps::authoring::SvgOptions;
namespace sd = naplps::authoring::svg_detail;

// One unit is 640 pixels across but 480 / kVisible = 614.4 pixels down, and y counts from the
// bottom, so SVG row 200 lies at (480 - 200) * kVisible / 480, about 0.4557. The expected values
// below are worked out this way.
constexpr double kVisible = 25.0 / 32;  // the unit screen's height in the 480 rows

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A file that cannot be opened reads as an empty string, not as an error, so a caller that needs
// the drawing has to check for that.
std::string drawing(const std::string& name) {
    std::ifstream in(std::string(NAP_SOURCE_DIR) + "/tests/authoring/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Expects rather than asserts, because a function that returns a value cannot use ASSERT. A failed
// conversion is recorded with its error and the test goes on with an empty Source.
Source load(const std::string& svg, const SvgOptions& options = {}) {
    std::string error;
    auto src = fromSvg(bytes(svg), options, error);
    EXPECT_TRUE(src) << error;
    return src ? *src : Source{};
}

// librsvg's rendering at the terminal's size, fitted as ours is, on white.
std::vector<std::uint8_t> rsvgRgb(const std::string& svg) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
    EXPECT_TRUE(h) << (err ? err->message : "");
    // Freed only after the expectation above has had its chance to print the message.
    if (err) g_error_free(err);
    const int w = napterm::Frame::kWidth, hgt = napterm::Frame::kHeight;
    // RGB24 keeps each pixel in a 32-bit word of the machine's own byte order, red in bits 16 to
    // 23, green in 8 to 15 and blue in 0 to 7; the top byte is unused.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, hgt);
    cairo_t* cr = cairo_create(s);
    // The white must go down first: librsvg paints only what the drawing covers, while our
    // pictures clear to white where no rect covers the screen.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Without a handle the page stays white; the failure is already recorded above.
    if (h) {
        const RsvgRectangle viewport{0, 0, double(w), double(hgt)};
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        g_object_unref(h);
    }
    // Cairo may hold drawing back, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(s);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * hgt * 3);
    const unsigned char* data = cairo_image_surface_get_data(s);
    // Rows may be padded, so they are stepped by the stride and not by width * 4.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t px;
            // Copied as a whole word, so the shifts below pick the right channels on either byte
            // order and no unaligned read is made.
            std::memcpy(&px, data + y * stride + x * 4, 4);
            std::uint8_t* o = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            o[0] = static_cast<std::uint8_t>(px >> 16);
            o[1] = static_cast<std::uint8_t>(px >> 8);
            o[2] = static_cast<std::uint8_t>(px);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return rgb;
}

// The colours the picture's map entries show, as the terminal shows them.
std::vector<std::array<int, 3>> palette(const napterm::Picture& pic) {
    std::vector<std::array<int, 3>> out;
    // Each SetColor adds a colour whatever its index, so an entry set twice would give both its
    // colours.
    for (const napterm::Op& op : pic.ops)
        if (op.kind == napterm::OpKind::SetColor)
            out.push_back(
                {int(sd::eightBits(op.rgb[0])), int(sd::eightBits(op.rgb[1])), int(sd::eightBits(op.rgb[2]))});
    return out;
}

// The share of pixels of `frame` within 24 of the source reduced to `pal`.
double agreement(const std::vector<std::uint8_t>& source, const napterm::Image& frame,
                 const std::vector<std::array<int, 3>>& pal) {
    // Each source pixel is first replaced by its nearest palette colour, so that the score judges
    // the painting and not the loss of colours. With red and white in the palette, (250, 10, 10)
    // is 225 from red in squared distance and becomes (255, 0, 0).
    std::size_t good = 0;
    // The count comes from the source alone, so the frame must have at least as many pixels; both
    // are 640 by 480 here.
    const std::size_t n = source.size() / 3;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* s = &source[k * 3];
        // With an empty palette the source pixel is compared as it is.
        std::array<int, 3> best{s[0], s[1], s[2]};
        long bestD = -1;
        for (const auto& c : pal) {
            const long d =
                (c[0] - s[0]) * (c[0] - s[0]) + (c[1] - s[1]) * (c[1] - s[1]) + (c[2] - s[2]) * (c[2] - s[2]);
            // The negative start lets the first colour in; on a tie the earlier palette entry
            // stays.
            if (bestD < 0 || d < bestD) bestD = d, best = c;
        }
        const std::uint8_t* f = &frame.rgb[k * 3];
        // The limit holds for each channel by itself: where red 255 is wanted, 231 still passes
        // and 230 does not.
        if (std::abs(best[0] - f[0]) <= 24 && std::abs(best[1] - f[1]) <= 24 && std::abs(best[2] - f[2]) <= 24) ++good;
    }
    return double(good) / double(n);
}

int count(const napterm::Picture& pic, napterm::OpKind kind) {
    return int(std::count_if(pic.ops.begin(), pic.ops.end(), [&](const napterm::Op& op) { return op.kind == kind; }));
}

// ---- the drawings -----------------------------------------------------------

struct DrawingCase {
    const char* file;
    double floor;         // share of pixels within 24 of librsvg's, palette-reduced: the picture painted
    double encodedFloor;  // the same for the picture decoded from its stream
};

// Holds no state; it only ties the tests to their parameter.
class Drawings : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(Drawings, PaintsAsLibrsvgRendersIt) {
    const std::string svg = drawing(GetParam().file);
    // Stops here when the file is missing, before an empty document reaches the parser and blurs
    // the cause.
    ASSERT_FALSE(svg.empty()) << GetParam().file;
    const Source src = load(svg);
    const napterm::Image ours = napterm::render(src.picture);
    const std::vector<std::uint8_t> theirs = rsvgRgb(svg);
    // The palette is the one our own picture sets, so librsvg's colours are reduced to what the
    // picture could show at all.
    const double share = agreement(theirs, ours, palette(src.picture));
    RecordProperty("share", std::to_string(share));
    std::printf("%s: %.4f of pixels within 24 (%zu entries, %zu points)\n", GetParam().file, share,
                src.picture.ops.size(), src.picture.points.size());
    EXPECT_GE(share, GetParam().floor) << GetParam().file;

    // Through the stream: what a terminal gets.
    const napterm::Encoded enc = napterm::encode(src.picture);
    // gtest evaluates the streamed message only on failure, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(enc.notes.empty()) << enc.notes.front();
    const napterm::Picture back = napterm::decode(enc.bytes);
    // Zero means that the decoder found a use for every byte the encoder wrote.
    EXPECT_EQ(back.bytesPassedOver, 0u);
    EXPECT_TRUE(back.warnings.empty()) << back.warnings.front();
    const napterm::Image decoded = napterm::render(back);
    // Again the palette of the picture before encoding, so that both shares are measured against
    // the same target.
    const double encodedShare = agreement(theirs, decoded, palette(src.picture));
    std::printf("%s: decoded from %zu bytes, %.4f within 24\n", GetParam().file, enc.bytes.size(), encodedShare);
    EXPECT_GE(encodedShare, GetParam().encodedFloor) << GetParam().file;
    // With NAP_SVG_DUMP naming a directory, the three renderings and the stream are written there
    // for looking at by eye. The directory has to exist already, since nothing here creates it.
    if (const char* dir = std::getenv("NAP_SVG_DUMP")) {
        auto save = [&](const std::vector<std::uint8_t>& rgb, const std::string& name) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
            unsigned char* d = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    const std::uint8_t* p = &rgb[(std::size_t(y) * 640 + x) * 3];
                    // Packs the bytes into the word layout that rsvgRgb unpacks.
                    const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                    std::memcpy(d + y * stride + x * 4, &v, 4);
                }
            // The pixels were written behind cairo's back, so it has to be told before it reads
            // the surface for the PNG.
            cairo_surface_mark_dirty(s);
            cairo_surface_write_to_png(s, (std::string(dir) + "/" + name).c_str());
            cairo_surface_destroy(s);
        };
        save(theirs, std::string(GetParam().file) + ".rsvg.png");
        save(ours.rgb, std::string(GetParam().file) + ".ours.png");
        save(decoded.rgb, std::string(GetParam().file) + ".decoded.png");
        std::ofstream(std::string(dir) + "/" + GetParam().file + ".nap", std::ios::binary)
            .write(reinterpret_cast<const char*>(enc.bytes.data()), std::streamsize(enc.bytes.size()));
    }
}

// A decoded floor is never above the painted one. Lineart and circles are allowed half a point
// less once they have been through the stream.
INSTANTIATE_TEST_SUITE_P(Svg, Drawings,
                         ::testing::Values(DrawingCase{"flat.svg", 0.99, 0.99}, DrawingCase{"lineart.svg", 0.98, 0.975},
                                           DrawingCase{"text.svg", 0.965, 0.965},
                                           DrawingCase{"circles.svg", 0.985, 0.98},
                                           DrawingCase{"logo.svg", 0.98, 0.98}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at the dot: flat.svg gives flat.
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Under a byte budget: the coarser steps walked until the stream fits, as
// naplps encode --max-bytes does; what fidelity the budget leaves.
struct BudgetCase {
    const char* file;
    // In bytes of the encoded stream, not of the SVG.
    std::size_t budget;
    double floor;  // share within 24 of librsvg's rendering, palette-reduced
};

class Budgets : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budgets, FitAndKeepTheirFloor) {
    const std::string svg = drawing(GetParam().file);
    SvgOptions o;
    Source src = load(svg, o);
    napterm::Encoded enc = napterm::encode(src.picture);
    int steps = 0;
    // Ends either when the stream fits or when coarser() has no step left, which the assertion
    // inside turns into a failure. A picture that fits at the default options takes no step.
    while (enc.bytes.size() > GetParam().budget) {
        const auto next = naplps::authoring::coarser(o);
        ASSERT_TRUE(next) << GetParam().file << " does not fit " << GetParam().budget;
        o = *next;
        // The options act while the SVG is read, so the drawing has to be converted anew and not
        // just encoded again. src and enc must change together: the palette used below comes from
        // src and the pixels from enc.
        src = load(svg, o);
        enc = napterm::encode(src.picture);
        ++steps;
    }
    const double share = agreement(rsvgRgb(svg), napterm::render(napterm::decode(enc.bytes)), palette(src.picture));
    // Flatness is printed as its reciprocal, so 1/1024 reads as such and not as a small decimal.
    std::printf(
        "%s in %zu bytes: %zu bytes after %d steps (%d colours, flatness 1/%.0f, min area %.3g), %.4f within 24\n",
        GetParam().file, GetParam().budget, enc.bytes.size(), steps, o.colours, 1 / o.flatness, o.minArea, share);
    EXPECT_GE(share, GetParam().floor);
}

INSTANTIATE_TEST_SUITE_P(Svg, Budgets,
                         ::testing::Values(BudgetCase{"flat.svg", 450, 0.99}, BudgetCase{"flat.svg", 300, 0.96},
                                           BudgetCase{"circles.svg", 450, 0.985}, BudgetCase{"circles.svg", 250, 0.98},
                                           BudgetCase{"logo.svg", 300, 0.98}, BudgetCase{"logo.svg", 220, 0.97}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             // The budget is part of the name because a drawing appears more than
                             // once and gtest wants unique names: flat_450 and flat_300.
                             return n.substr(0, n.find('.')) + "_" + std::to_string(info.param.budget);
                         });

// ---- what becomes which entry ---------------------------------------------

std::string svg43(const std::string& body) {
    // The viewBox matches the screen, so one SVG unit is one pixel and the numbers in the tests
    // can be read as pixels from the top left.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='480' viewBox='0 0 640 480'>" + body + "</svg>";
}

TEST(SvgSource, RoundCirclesAreArcsAndOthersPolygons) {
    // The terminal's circles are 1/25 lower than wide on the screen: a circle
    // is one where that is within the flatness (here 1/256: 2.5 pixels).
    SvgOptions o;
    o.flatness = 1.0 / 256;
    // The second circle is rotated and scaled alike in both directions, which leaves it round with
    // a radius of 20 pixels, so it must still become an arc.
    const Source round =
        load(svg43("<circle cx='320' cy='240' r='100' fill='red'/>"
                   "<g transform='rotate(30) scale(2)'><circle cx='50' cy='50' r='10' fill='blue'/></g>"),
             o);
    EXPECT_EQ(count(round.picture, napterm::OpKind::Arc), 2);
    EXPECT_EQ(count(round.picture, napterm::OpKind::Polygon), 0);
    // The first: the ends of its horizontal diameter, on the unit screen, the
    // radius split between the screen's two scales.
    const auto arc = std::find_if(round.picture.ops.begin(), round.picture.ops.end(),
                                  [](const napterm::Op& op) { return op.kind == napterm::OpKind::Arc; });
    // A whole circle is given by two points, the ends of a diameter; the three-point form is
    // tested further down.
    ASSERT_EQ(arc->count, 2u);
    EXPECT_TRUE(arc->filled);
    // Here r is 200 / 1254.4, about 0.1594. On the screen that is 102 pixels across and 98 down,
    // each some 2 pixels off the wanted 100 and so inside the 2.5 allowed.
    const double r = 200 / (640 + 480 / kVisible);
    EXPECT_NEAR(round.picture.points[arc->first].x, 0.5 - r, 1e-9);
    EXPECT_NEAR(round.picture.points[arc->first + 1].x, 0.5 + r, 1e-9);
    EXPECT_NEAR(round.picture.points[arc->first].y, kVisible / 2, 1e-9);
    // At the default flatness, too large to pass for round.
    EXPECT_EQ(count(load(svg43("<circle cx='320' cy='240' r='100' fill='red'/>")).picture, napterm::OpKind::Arc), 0);
    // The error shrinks with the radius: at 20 pixels it is only about 0.4 of a pixel.
    EXPECT_EQ(count(load(svg43("<circle cx='320' cy='240' r='20' fill='red'/>")).picture, napterm::OpKind::Arc), 1);

    // Neither shape is a circle once on the screen: the first is a circle stretched to twice its
    // width by the transform, the second an ellipse from the start.
    const Source skewed =
        load(svg43("<g transform='scale(2 1)'><circle cx='100' cy='100' r='50' fill='red'/></g>"
                   "<ellipse cx='300' cy='300' rx='80' ry='40' fill='blue'/>"));
    EXPECT_EQ(count(skewed.picture, napterm::OpKind::Arc), 0);
    EXPECT_EQ(count(skewed.picture, napterm::OpKind::Polygon), 2);
}

TEST(SvgSource, CircularArcStrokesAreArcsThroughThreePoints) {
    SvgOptions o;
    o.flatness = 1.0 / 256;
    // The sweep flag of 1 takes the arc through the smaller y, that is over the top and not below
    // the line between its ends.
    const Source src = load(svg43("<path d='M100 300 A 100 100 0 0 1 300 300' fill='none' stroke='black'/>"), o);
    ASSERT_EQ(count(src.picture, napterm::OpKind::Arc), 1);
    const auto arc = std::find_if(src.picture.ops.begin(), src.picture.ops.end(),
                                  [](const napterm::Op& op) { return op.kind == napterm::OpKind::Arc; });
    // Start, a point on the way, and end, in that order; the middle one decides which way the arc
    // bulges.
    ASSERT_EQ(arc->count, 3u);
    // The middle of a half circle over (100,300)-(300,300): its top, (200, 200).
    EXPECT_NEAR(src.picture.points[arc->first + 1].x, 200.0 / 640, 1e-6);
    EXPECT_NEAR(src.picture.points[arc->first + 1].y, (480 - 200) * kVisible / 480, 1e-6);
}

TEST(SvgSource, ColoursAreSetBeforeUseAndMergedToTheLimit) {
    std::string body;
    // The factors are odd, so all 24 fills differ: k = 0 gives #000000 and k = 1 gives #255b35.
    // With the white background that makes 25 colours, more than the largest limit tried.
    for (int k = 0; k < 24; ++k) {
        // Room for the hash sign, six digits and the closing null, with nothing to spare.
        char fill[8];
        std::snprintf(fill, sizeof fill, "#%02x%02x%02x", (k * 37) & 0xff, (k * 91) & 0xff, (k * 53) & 0xff);
        body += "<rect x='" + std::to_string(k * 25) + "' y='10' width='20' height='20' fill='" + fill + "'/>";
    }
    for (int limit : {16, 8, 2}) {
        SvgOptions o;
        o.colours = limit;
        const Source src = load(svg43(body), o);
        // The background's entry counts against the limit too.
        EXPECT_LE(count(src.picture, napterm::OpKind::SetColor), limit);
        ASSERT_FALSE(src.notes.empty()) << limit;
        EXPECT_NE(src.notes[0].find("merged"), std::string::npos) << src.notes[0];
        // Made anew for each limit, so that entries set in one picture do not count for the next.
        std::array<bool, 16> set{};
        for (const napterm::Op& op : src.picture.ops) {
            if (op.kind == napterm::OpKind::SetColor) {
                // An assertion, because the index is used on the 16-element array in the next
                // line.
                ASSERT_LT(op.index, 16);
                set[op.index] = true;
            } else {
                // The ops are walked in painting order, so an entry set only later on still fails
                // here. The Clear is held to the same rule.
                EXPECT_TRUE(set[op.style.color]) << "entry " << int(op.style.color) << " used before it is set";
            }
        }
    }
    // Few colours: each exact (to the map's 6 bits), no note.
    const Source few =
        load(svg43("<rect width='10' height='10' fill='#ff0000'/><rect width='5' height='5' fill='#00ff00'/>"));
    EXPECT_TRUE(few.notes.empty());
    // Each distinct colour takes one entry.
    EXPECT_EQ(count(few.picture, napterm::OpKind::SetColor), 3);  // white background, red, green
}

TEST(SvgSource, MergingKeepsTheColourThatPaintsMore) {
    // Two near reds and a blue into two: the red that paints more stays exact.
    std::vector<std::size_t> to;
    // Each pair is a colour and its weight. The reds differ by 15, 8 and 8 in their channels and
    // are far nearer to each other than to the blue, so they are the pair that merges; weight 5
    // beats 1 and 0xf00808 survives.
    const auto kept = sd::mergeColours({{0xff0000, 1}, {0xf00808, 5}, {0x0000ff, 2}}, 2, to);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{0xf00808, 0x0000ff}));
    // For each colour given, in order, the index of its replacement in the kept list: both reds
    // point to 0, the blue to 1.
    EXPECT_EQ(to, (std::vector<std::size_t>{0, 0, 1}));
    // Under the limit nothing changes.
    EXPECT_EQ(sd::mergeColours({{1, 1}, {2, 1}}, 16, to).size(), 2u);
}

TEST(SvgSource, BackgroundIsWhiteUnlessARectCoversTheScreen) {
    // Follows the Clear's colour index back to the SetColor that fills that entry.
    auto clearColour = [](const Source& src) {
        const auto clear = std::find_if(src.picture.ops.begin(), src.picture.ops.end(),
                                        [](const napterm::Op& op) { return op.kind == napterm::OpKind::Clear; });
        EXPECT_NE(clear, src.picture.ops.end());
        for (const napterm::Op& op : src.picture.ops)
            if (op.kind == napterm::OpKind::SetColor && op.index == clear->style.color) return op.rgb;
        // 99 is above the 6-bit maximum of 63, so this result cannot equal an expected colour.
        return std::array<std::uint8_t, 3>{99, 99, 99};
    };
    EXPECT_EQ(clearColour(load(svg43("<circle cx='9' cy='9' r='5'/>"))), (std::array<std::uint8_t, 3>{63, 63, 63}));
    const Source covered = load(svg43("<rect width='640' height='480' fill='#000080'/><circle cx='9' cy='9' r='5'/>"));
    // 0x80 is 128 of 255, which becomes 32 on the map's scale of 0 to 63.
    EXPECT_EQ(clearColour(covered), (std::array<std::uint8_t, 3>{0, 0, 32}));
    // The covering rect has turned into the clear colour and must not be painted a second time.
    EXPECT_EQ(count(covered.picture, napterm::OpKind::Rect), 0);
}

TEST(SvgSource, StyleAttributesPaintAndWhatIsNotDrawnIsNoted) {
    // The fill sits in the group's style and reaches the rect by inheritance, as the rect's own
    // style names only the stroke. The other two parts are there to be passed over with a note
    // each.
    const Source src =
        load(svg43("<g style='fill:#00ff00'><rect width='10' height='10' style='stroke:none'/></g>"
                   "<use href='#x'/><style>rect { fill: blue }</style>"));
    bool green = false;
    for (const napterm::Op& op : src.picture.ops)
        if (op.kind == napterm::OpKind::SetColor && op.rgb == napterm::Rgb6{0, 63, 0}) green = true;
    EXPECT_TRUE(green);
    // Exactly two notes, in the order in which the parts stand in the document.
    ASSERT_EQ(src.notes.size(), 2u);
    EXPECT_NE(src.notes[0].find("use"), std::string::npos) << src.notes[0];
    EXPECT_NE(src.notes[1].find("style sheets"), std::string::npos) << src.notes[1];
}

TEST(SvgSource, DisplayNoneHidesAllVisibilityOnlyUntilShownAgain) {
    // The first rect asks to be visible but sits under display none, which a child cannot undo. In
    // the second group the child's own visibility overrides the inherited one, so only the blue
    // rect is left.
    const Source src =
        load(svg43("<g display='none'><rect width='10' height='10' fill='red' visibility='visible'/></g>"
                   "<g visibility='hidden'><rect width='10' height='10' fill='red'/>"
                   "<rect x='20' width='10' height='10' fill='blue' visibility='visible'/></g>"));
    EXPECT_EQ(count(src.picture, napterm::OpKind::Rect), 1);
}

TEST(SvgSource, TextIsCharactersWithTheFieldFromTheFontSize) {
    const Source src = load(svg43("<text x='64' y='100' font-size='40' fill='#0000ff'>Hi  there\n</text>"));
    std::string text;
    napterm::Vec field, origin;
    for (const napterm::Op& op : src.picture.ops)
        if (op.kind == napterm::OpKind::Char) {
            // Origin and field are taken from the first character alone, so this test must come
            // before the character is appended.
            if (text.empty()) origin = op.origin, field = op.field;
            text += char(op.code);
        }
    EXPECT_EQ(text, "Hi there");  // white space collapsed as SVG does
    // In screen pixels: 1.2 of the size high, 0.6 wide (the unit screen's 25/32
    // fill the 480 rows).
    // On a grid of 1/512 the stream's operands hold exactly.
    EXPECT_NEAR(field.y * 480 / kVisible, 1.2 * 40, 0.6);
    // One step of 1/512 is 1.25 pixels across and 1.2 down, so rounding can cost a little over
    // half a pixel. The wanted 24 pixels are 19.2 steps; the nearest, 19, gives 23.75.
    EXPECT_NEAR(field.x * 640, 0.6 * 40, 0.7);
    EXPECT_EQ(field.x * 512, std::round(field.x * 512));
    // 64 of 640 pixels is 0.1; the tolerance of 1/1024 is half a grid step.
    EXPECT_NEAR(origin.x, 0.1, 1.0 / 1024);
    // The baseline two tenths of the field above its bottom, as the terminal's glyphs have it.
    EXPECT_NEAR(origin.y + 0.2 * field.y, (480 - 100) * kVisible / 480, 1.0 / 1024);
    EXPECT_TRUE(napterm::encode(src.picture).notes.empty());
}

TEST(SvgSource, ViewBoxIsFittedKeepingAspect) {
    // A square drawing: 480 pixels square in the middle of the screen.
    const Source src = load(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
        "<rect x='0' y='0' width='10' height='10' fill='red'/></svg>");
    const auto rect = std::find_if(src.picture.ops.begin(), src.picture.ops.end(),
                                   [](const napterm::Op& op) { return op.kind == napterm::OpKind::Rect; });
    ASSERT_NE(rect, src.picture.ops.end());
    // The square is 480 pixels wide, which leaves 80 on either side: 80 / 640 = 0.125.
    EXPECT_NEAR(src.picture.points[rect->first].x, 0.125, 1e-9);
    EXPECT_NEAR(src.picture.points[rect->first].y, 0, 1e-9);
    // A Rect's second point is its size and not its far corner, which would lie at 0.875.
    EXPECT_NEAR(src.picture.points[rect->first + 1].x, 0.75, 1e-9);
    EXPECT_NEAR(src.picture.points[rect->first + 1].y, kVisible, 1e-9);
}

TEST(SvgSource, FlatteningFollowsTheFlatness) {
    const std::string svg = svg43("<path d='M40 400 C 40 0 600 0 600 400' fill='none' stroke='black'/>");
    // The largest value, so that the first and finest step passes and only sets the mark.
    std::size_t last = SIZE_MAX;
    for (double flatness : {1.0 / 4096, 1.0 / 1024, 1.0 / 256, 1.0 / 64}) {
        SvgOptions o;
        o.flatness = flatness;
        const Source src = load(svg, o);
        // Strictly fewer: each step is four times as coarse and has to save points.
        EXPECT_LT(src.picture.points.size(), last) << flatness;
        last = src.picture.points.size();
    }
    // Every chord's middle within the flatness of the true curve.
    const sd::Pt p[4] = {{0, 0}, {0, 0.6}, {0.9, 0.6}, {0.9, 0}};
    // flattenCubic adds to the list and does not put in the start itself, so the start goes in
    // first.
    std::vector<sd::Pt> out{p[0]};
    sd::flattenCubic(p, 1.0 / 1024, out);
    for (std::size_t k = 1; k < out.size(); ++k) {
        // The curve's parameter at the middle of chord k. This takes the points to lie at equal
        // steps of t: with 8 chords the first middle is at 0.5 / 8 = 0.0625.
        const double t = (double(k) - 0.5) / double(out.size() - 1), u = 1 - t;
        // The Bezier formula with its zero terms left out, as the first control point is the
        // origin and two of the x and two of the y values are 0.
        const sd::Pt c{3 * u * t * t * 0.9 + t * t * t * 0.9, 3 * u * u * t * 0.6 + 3 * u * t * t * 0.6};
        const sd::Pt m{(out[k - 1].x + out[k].x) / 2, (out[k - 1].y + out[k].y) / 2};
        EXPECT_LE(std::hypot(c.x - m.x, c.y - m.y), 1.0 / 1024) << k;
    }
}

TEST(SvgSource, LongLinesAreSplitAtTheVertexLimit) {
    std::string d = "M0 0";
    // A zigzag between x = 40 and x = 600 that sinks 0.04 of a pixel per vertex and ends at y =
    // 400, so the whole line stays on the screen.
    for (int k = 1; k <= 10000; ++k) d += " L" + std::to_string(k % 2 ? 600 : 40) + " " + std::to_string(k * 0.04);
    const Source src = load(svg43("<path d='" + d + "' fill='none' stroke='black'/>"));
    std::size_t points = 0;
    int lines = 0;
    for (const napterm::Op& op : src.picture.ops)
        if (op.kind == napterm::OpKind::Line) {
            EXPECT_LE(op.count, 4096u);
            points += op.count;
            ++lines;
        }
    // Each piece starts on the last vertex of the one before, or the line would have gaps. Two
    // pieces of 4096 could hold only 8191 different vertices, so 10001 need three.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(points, 10001u + 2);  // every vertex, the two joins twice
}

TEST(SvgSource, SmallShapesAreDroppedAtTheirArea) {
    const std::string svg = svg43(
        "<rect x='10' y='10' width='4' height='4' fill='red'/>"
        "<rect x='100' y='100' width='200' height='200' fill='blue'/>");
    SvgOptions o;
    // Taken on the unit screen, 1/4096 is 640 * 614.4 / 4096 = 96 square pixels. The red rect has
    // 16 and goes; the blue has 40000 and stays.
    o.minArea = 1.0 / 4096;
    const Source src = load(svg, o);
    EXPECT_EQ(count(src.picture, napterm::OpKind::Rect), 1);
    ASSERT_FALSE(src.notes.empty());
    EXPECT_NE(src.notes.back().find("dropped"), std::string::npos);
}

TEST(SvgSource, CoarserStepsEndAndEachGivesSomethingUp) {
    SvgOptions o;
    int steps = 0;
    while (auto next = naplps::authoring::coarser(o)) {
        // A step has to give up at least one of the three, or a caller that loops until the stream
        // fits would repeat the same picture. The checks below make sure that none of them gets
        // finer in exchange.
        const bool rougher = next->flatness > o.flatness || next->minArea > o.minArea || next->colours < o.colours;
        EXPECT_TRUE(rougher) << steps;
        EXPECT_GE(next->flatness, o.flatness);
        EXPECT_GE(next->minArea, o.minArea);
        EXPECT_LE(next->colours, o.colours);
        // One colour could not tell a drawing from its background.
        EXPECT_GE(next->colours, 2);
        o = *next;
        // A bound, so that a chain of steps that never ended would fail here and not hang.
        ASSERT_LT(++steps, 40);
    }
    EXPECT_GE(steps, 6);
    // And the picture shrinks along the way.
    const std::string svg = drawing("flat.svg");
    const std::size_t fine = load(svg).picture.points.size();
    // By now o holds the coarsest options of the chain.
    EXPECT_LT(load(svg, o).picture.points.size(), fine);
}

// ---- bad input ---------------------------------------------------------------

struct BadCase {
    // Also used as the gtest name, so letters, digits and underscores only.
    const char* name;
    std::string document;
    // A fragment that sets the cause apart, so that a case failing for some other reason does not
    // pass.
    const char* says;  // a part of the error
};

// Used at two depths for two limits: 5000 groups are refused by libxml2 while parsing, 100 get
// through it and meet the converter's own limit.
std::string nested(int depth) {
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg'>";
    for (int k = 0; k < depth; ++k) s += "<g>";
    s += "<rect width='1' height='1'/>";
    for (int k = 0; k < depth; ++k) s += "</g>";
    return s + "</svg>";
}

// Each entity is four copies of the one before, so a11 would grow to 4^11 = 4194304 times three
// letters, over 12 million bytes from a document of less than a kilobyte.
std::string laughs() {
    std::string s = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a0 'lol'>";
    for (int k = 1; k < 12; ++k)
        s += "<!ENTITY a" + std::to_string(k) + " '&a" + std::to_string(k - 1) + ";&a" + std::to_string(k - 1) + ";&a" +
             std::to_string(k - 1) + ";&a" + std::to_string(k - 1) + ";'>";
    // Used in an attribute and in text, as both are places where a parser would expand it.
    return s + "]><svg xmlns='http://www.w3.org/2000/svg'><text x='1' y='1' fill='&a11;'>&a11;</text></svg>";
}

// The groups lie side by side and draw nothing, so neither the depth limit nor the point limit can
// be what stops them.
std::string manyElements(int n) {
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg'>";
    for (int k = 0; k < n; ++k) s += "<g/>";
    return s + "</svg>";
}

// A single path element, so that the number of points is what is refused and not the number of
// elements.
std::string manyPoints() {
    std::string d = "M0 0";
    for (int k = 0; k < 60000; ++k) d += " C 0 0 640 480 " + std::to_string(k % 640) + " 0";
    return svg43("<path d='" + d + "' fill='none' stroke='black'/>");
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsAnErrorNotACrash) {
    std::string error;
    // Calls fromSvg directly, since load() counts a refusal as a failed test.
    const auto src = fromSvg(bytes(GetParam().document), SvgOptions{}, error);
    EXPECT_FALSE(src);
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// The external case names a local file: the document must be refused for its entities and not
// drawn with the file's text in it.
INSTANTIATE_TEST_SUITE_P(
    Svg, BadInput,
    ::testing::Values(BadCase{"empty", "", "empty"}, BadCase{"text", "GIF89a not a drawing", "not an XML"},
                      BadCase{"broken", "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>", "not an XML"},
                      BadCase{"html", "<html><body/></html>", "not an SVG"},
                      BadCase{"deep", nested(5000), "not an XML"},  // libxml2's own depth limit
                      BadCase{"nested", nested(100), "deep"}, BadCase{"laughs", laughs(), "entit"},
                      BadCase{"external",
                              "<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
                              "<svg xmlns='http://www.w3.org/2000/svg'><text>&x;</text></svg>",
                              "entities"},
                      BadCase{"elements", manyElements(60000), "elements"}, BadCase{"points", manyPoints(), "points"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is odd but not wrong draws what it can.
TEST(SvgSource, AbsurdNumbersAndForeignPartsDrawWhatTheyCan) {
    // All of these are well-formed SVG with values that cannot be drawn as they stand: infinite
    // extents, nan, negative sizes, references that lead nowhere, shapes far off the screen. Each
    // must still give a picture.
    for (const std::string body :
         {"<rect width='1e308' height='1e308' fill='red'/>", "<circle cx='1e300' cy='0' r='1e300'/>",
          "<g transform='scale(1e300)'><path d='M0 0 L 1 1 C 1e300 -1e300 5 5 9 9 Z'/></g>",
          "<path d='M 10 10 L nan nan L 20 20'/>", "<rect width='-5' height='10'/>",
          "<image href='http://example.com/x.png' width='10' height='10'/>",
          "<use href='#a'/><circle id='a' r='5' fill='url(#g)'/>", "<text x='1e300' y='5'>far away</text>",
          "<path d='M0 0 A 1e-300 1e300 0 1 1 100 100'/>", "<path d='M60 1e308 80 80 0 0 1 220 360' stroke='red'/>",
          "<circle cx='-100' cy='240' r='300' fill='red' stroke='blue' stroke-width='1e9'/>",
          "<path d='M-1000 -1000 L 2000 240 L -1000 1500 Z' fill='green'/>",
          "<text x='600' y='100' font-size='40'>cut at the edge</text>"}) {
        std::string error;
        const auto src = fromSvg(bytes(svg43(body)), SvgOptions{}, error);
        ASSERT_TRUE(src) << body << ": " << error;
        // Every point on the screen, where the stream's operands reach it (a
        // wide stroke's points half its pel further down and left).
        for (const napterm::Vec& v : src->picture.points) {
            // Comparisons with NaN are false, so a NaN coordinate fails here as well. x has to
            // stay below 1, while y may reach the top edge itself.
            EXPECT_TRUE(v.x > -0.25 && v.x < 1 && v.y > -0.25 && v.y <= kVisible) << body << ": " << v.x << ", " << v.y;
        }
        const napterm::Encoded enc = napterm::encode(src->picture);
        EXPECT_TRUE(enc.notes.empty()) << body << ": " << enc.notes.front();
        EXPECT_EQ(napterm::decode(enc.bytes).bytesPassedOver, 0u) << body;
    }
}

// naplps maps libxml2 only to read an SVG: as the other late libraries, it
// costs other runs nothing.
TEST(SvgSource, NaplpsLoadsLibxml2OnlyForAnSvg) {
    // LD_DEBUG=files makes the dynamic linker report on stderr the files it handles. The order of
    // the redirections matters: stderr goes to the captured output first and only then is stdout
    // dropped; the other way round both would be lost.
    auto trace = [](const std::string& args) {
        return naptest::runCommand("LD_DEBUG=files " + naptest::naplpsCommand() + " " + args + " 2>&1 >/dev/null").out;
    };
    auto mapped = [](const std::string& t) {
        // The library's name can also turn up in lines that only say who needs it, so a line
        // counts only if it reports the link map being made as well. On a last line without a
        // newline, substr simply runs to the end.
        for (std::size_t at = t.find("file=libxml2"); at != std::string::npos; at = t.find("file=libxml2", at + 1))
            if (t.substr(at, t.find('\n', at) - at).find("generating link map") != std::string::npos) return true;
        return false;
    };
    naptest::TempDir dir;
    const std::string version = trace("--version");
    // Without a trace the next check would pass while proving nothing.
    ASSERT_NE(version.find("file="), std::string::npos) << "no trace of the dynamic linker";
    EXPECT_FALSE(mapped(version));
    const std::string out = (dir.path() / "logo.nap").string();
    const std::string encoded =
        trace("encode " + naptest::shellQuote(std::string(NAP_SOURCE_DIR) + "/tests/authoring/logo.svg") + " -o " +
              naptest::shellQuote(out));
    EXPECT_TRUE(mapped(encoded)) << encoded;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
    // What the program writes is what the library makes of the drawing.
    EXPECT_EQ(stream, napterm::encode(load(drawing("logo.svg")).picture).bytes);
}

}  // namespace
