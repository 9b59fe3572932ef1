// The scene the vector output draws: the display list as filled outlines and
// groups in the terminal's pixel space (x right, y up from the bottom of the
// visible screen, one unit a pixel), built as the raster paints, and written
// by the SVG and PDF writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "moment.h"
#include "napterm/napterm.h"
#include "napterm/vector.h"
#include "vector_geometry.h"

namespace napterm::vec {

constexpr double kVisible = 25.0 / 32;
constexpr int kScreenW = Frame::kWidth, kScreenH = Frame::kHeight;

// A map address, or a pattern of the scene.
struct Paint {
    std::int32_t pattern = -1;
    std::uint8_t color = 0;
    double ox = 0, oy = 0;  // where the pattern's tiles start (moved by scrolls)
    bool operator==(const Paint&) const = default;
};

// One entry of the scene: a filled outline (`group` false), or a group whose
// `content` is drawn in the frame `transform` and, when `mask` >= 0, only
// where that mask of the scene is on.
struct Item {
    bool group = false;
    std::vector<Poly> polys;
    bool evenOdd = false;
    Paint paint;
    Affine transform;
    std::int32_t mask = -1;
    std::vector<Item> content;
    bool hole = false;  // the mask is on everywhere but holeBox (a scroll's outside)
    Box holeBox;
};

// A mask: on where its items paint a colour other than 0 (as a definition's
// buffer is read), within the rectangle (x0, y0)..(x1, y1).
struct MaskDef {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<Item> items;
};

// A tile of w x h repeating from the origin: `bg` everywhere when `opaque`,
// then `on` (shapes painted in `fg`).
struct PatternDef {
    int w = 1, h = 1;
    std::uint8_t fg = 0, bg = 0;
    bool opaque = false;
    std::vector<Item> on;
};

struct Scene {
    std::vector<Item> items;
    std::vector<PatternDef> patterns;
    std::vector<MaskDef> masks;
    // kind, tile width and height, mask, colour, background (-1 if none)
    std::map<std::tuple<int, int, int, int, int, int>, std::int32_t> patternKeys;
    std::map<std::tuple<std::int32_t, int, int>, std::int32_t> definitionMasks;
    // The plain outlines of a mask in a colour (onRegion), none when it has none.
    std::map<std::pair<std::int32_t, std::uint8_t>, std::optional<std::vector<Item>>> onRegions;
    std::uint64_t vertices = 0, budget = 0;  // outline vertices made, and the most allowed
    // Strokes as the raster's pixel steps (runs of stamps) rather than swept
    // outlines, and arcs as its pixel path: for output drawn without
    // antialiasing at the terminal's size, where a swept outline's edge on a
    // pixel centre may leave a gap.
    bool pixelSteps = false;
    bool spend(std::size_t n) {
        vertices += n;
        return vertices <= budget;
    }
};

// The items moved by `t`: outlines have their points mapped (and kept
// counter-clockwise where the fill rule depends on it), groups their frame.
inline void transformItems(std::vector<Item>& items, const Affine& t) {
    for (Item& it : items) {
        if (it.group) {
            it.transform = t.after(it.transform);
            continue;
        }
        for (Poly& p : it.polys) {
            for (Pt& q : p) q = t(q);
            if (!it.evenOdd && area(p) < 0) std::reverse(p.begin(), p.end());
        }
    }
}

// The scene of the first `end` entries (and `partPoints` vertices of the
// next, arriving), at most `maxVertices` outline vertices.
Scene buildScene(const Picture& pic, std::size_t end, std::uint32_t partPoints, std::uint64_t maxVertices,
                 bool pixelSteps);
void checkSize(const VectorOptions& o);
std::size_t entriesShown(const Picture& picture, const VectorOptions& o);
moment::Map colours(const Picture& picture, std::size_t end, const VectorOptions& o);

}  // namespace napterm::vec
