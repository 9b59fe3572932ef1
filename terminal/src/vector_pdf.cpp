// The vector output's scene drawn through Cairo's PDF surface. A mask over
// an opaque picture is emulated with the Multiply and Screen blend modes (so
// an erasure inside it counts), and inside a mode 1 tile it is drawn as
// coverage, where a definition that erases ink it drew itself keeps that
// ink; no corpus page has such a definition.
#include <stdexcept>
#include <string>

#include "vector_scene.h"

// The web build has no Cairo: it makes SVG, and toPdf() reports that it cannot.
#ifndef NAPTERM_NO_CAIRO
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace napterm::vec {
namespace {

// ---------------------------------------------------------------- Cairo
// How colours are drawn: the screen's colours; white on / black off for a
// mask drawn as an opaque picture (and its inverse); opaque where on for a
// mask drawn as coverage (address 0 left out); black for every address
// (where a group's content lies).
enum class Pal : std::uint8_t { Screen, Luma, LumaInverse, Alpha, Black };

class CairoWriter {
public:
    CairoWriter(const Scene& sc, const DisplayMap& map) : sc_(sc), map_(map) {}
    ~CairoWriter() {
        for (auto& [id, p] : tiles_) cairo_pattern_destroy(p);
    }
    CairoWriter(const CairoWriter&) = delete;
    CairoWriter& operator=(const CairoWriter&) = delete;

    // `opaque`: what is drawn on is opaque everywhere (the page, or a group
    // that starts with an opaque ground), which the mask of a group needs to
    // be drawn as an opaque picture.
    void items(cairo_t* cr, const std::vector<Item>& list, Pal pal, bool opaque) {
        for (const Item& it : list) item(cr, it, pal, opaque);
    }

private:
    // false when the shape is not drawn at all in this palette.
    bool source(cairo_t* cr, std::uint8_t c, Pal pal) {
        double r = 1, g = 1, b = 1;
        switch (pal) {
            case Pal::Screen: {
                const auto& v = map_[std::min<std::size_t>(c, kTransparent)];
                r = v[0] / 255.0;
                g = v[1] / 255.0;
                b = v[2] / 255.0;
                break;
            }
            case Pal::Luma: r = g = b = c != 0 ? 1 : 0; break;
            case Pal::LumaInverse: r = g = b = c != 0 ? 0 : 1; break;
            case Pal::Alpha:
                if (c == 0) return false;
                break;
            case Pal::Black: r = g = b = 0; break;
        }
        cairo_set_source_rgb(cr, r, g, b);
        return true;
    }

    static void path(cairo_t* cr, const Item& it) {
        cairo_new_path(cr);
        for (const Poly& p : it.polys) {
            for (std::size_t k = 0; k < p.size(); ++k) {
                if (k == 0) {
                    cairo_move_to(cr, p[k].x, p[k].y);
                } else {
                    cairo_line_to(cr, p[k].x, p[k].y);
                }
            }
            cairo_close_path(cr);
        }
        cairo_set_fill_rule(cr, it.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }

    void item(cairo_t* cr, const Item& it, Pal pal, bool opaque) {
        if (!it.group) {
            if (it.paint.pattern < 0) {
                if (!source(cr, it.paint.color, pal)) return;
                path(cr, it);
                cairo_fill(cr);
                return;
            }
            // The tile in colour as the source. Tiles are recorded top down, so
            // that from tile to page the pattern is not mirrored (poppler's
            // renderer steps mirrored tiles unevenly).
            const PatternDef& d = sc_.patterns[static_cast<std::size_t>(it.paint.pattern)];
            cairo_pattern_t* t = tile(it.paint.pattern, pal);
            cairo_matrix_t m;
            cairo_matrix_init(&m, 1, 0, 0, -1, -it.paint.ox, it.paint.oy + d.h);
            cairo_pattern_set_matrix(t, &m);
            cairo_set_source(cr, t);
            path(cr, it);
            cairo_fill(cr);
            return;
        }
        cairo_save(cr);
        const cairo_matrix_t m{it.transform.a, it.transform.b, it.transform.c,
                               it.transform.d, it.transform.e, it.transform.f};
        cairo_transform(cr, &m);
        if (it.mask < 0) {
            items(cr, it.content, pal, opaque);
            cairo_restore(cr);
            return;
        }
        const MaskDef& md = sc_.masks[static_cast<std::size_t>(it.mask)];
        cairo_rectangle(cr, md.x0, md.y0, md.x1 - md.x0, md.y1 - md.y0);
        cairo_clip(cr);
        if (pal == Pal::Alpha || !opaque) {
            // Coverage: the content through the mask's coverage (address 0 left
            // out, so an erasure inside the mask is not seen here).
            cairo_push_group(cr);
            items(cr, it.content, pal, false);
            cairo_pattern_t* content = cairo_pop_group(cr);
            cairo_push_group(cr);
            items(cr, md.items, Pal::Alpha, false);
            cairo_pattern_t* mask = cairo_pop_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, mask);
            cairo_pattern_destroy(mask);
            cairo_pattern_destroy(content);
        } else {
            // Over an opaque picture the mask is an opaque picture too, so a later
            // address 0 can take back what an earlier shape set. With M the mask
            // and A where the content lies, the picture is multiplied by
            // 1 - M A (the lighter of 1 - M and 1 - A), and the content
            // multiplied by M is screened onto it: PDF blend modes, no raster
            // fallback.
            cairo_push_group(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            items(cr, it.content, Pal::Black, true);
            cairo_push_group(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            items(cr, md.items, Pal::LumaInverse, true);
            cairo_pattern_t* inverse = cairo_pop_group(cr);
            cairo_set_source(cr, inverse);
            cairo_set_operator(cr, CAIRO_OPERATOR_LIGHTEN);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_pattern_destroy(inverse);
            cairo_pattern_t* ground = cairo_pop_group(cr);
            cairo_set_source(cr, ground);
            cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_pattern_destroy(ground);

            cairo_push_group(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            items(cr, it.content, pal, true);
            cairo_push_group(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            items(cr, md.items, Pal::Luma, true);
            cairo_pattern_t* direct = cairo_pop_group(cr);
            cairo_set_source(cr, direct);
            cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_pattern_destroy(direct);
            cairo_pattern_t* masked = cairo_pop_group(cr);
            cairo_set_source(cr, masked);
            cairo_set_operator(cr, CAIRO_OPERATOR_SCREEN);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_pattern_destroy(masked);
        }
        cairo_restore(cr);
    }

    // A pattern's tile in a palette: its ground when opaque, its shapes.
    cairo_pattern_t* tile(std::int32_t id, Pal pal) {
        const auto key = std::make_pair(id, pal);
        const auto it = tiles_.find(key);
        if (it != tiles_.end()) return it->second;
        const PatternDef& d = sc_.patterns[static_cast<std::size_t>(id)];
        const cairo_rectangle_t extents{0, 0, static_cast<double>(d.w), static_cast<double>(d.h)};
        cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        cairo_t* cr = cairo_create(rec);
        if (d.opaque && source(cr, d.bg, pal)) cairo_paint(cr);
        cairo_translate(cr, 0, d.h);
        cairo_scale(cr, 1, -1);
        items(cr, d.on, pal, d.opaque);
        cairo_destroy(cr);
        cairo_pattern_t* p = cairo_pattern_create_for_surface(rec);
        cairo_surface_destroy(rec);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        tiles_.emplace(key, p);
        return p;
    }

    const Scene& sc_;
    const DisplayMap& map_;
    std::map<std::pair<std::int32_t, Pal>, cairo_pattern_t*> tiles_;
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace
}  // namespace napterm::vec
#endif

namespace napterm {

std::vector<std::uint8_t> toPdf(const Picture& picture, const VectorOptions& options) {
    using namespace vec;
#ifdef NAPTERM_NO_CAIRO
    checkSize(options);
    (void)picture;
    throw std::runtime_error("PDF output failed: built without Cairo");
#else
    checkSize(options);
    const std::size_t end = entriesShown(picture, options);
    const Scene sc = buildScene(picture, end, moment::partShown(options.moment, end), options.maxVertices, false);
    const auto map = colours(picture, end, options);
    std::vector<std::uint8_t> bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, options.width, options.height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "napterm");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, "2000-01-01T00:00:00Z");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, options.width / kScreenW, options.height / kScreenH);
    cairo_rectangle(cr, 0, 0, kScreenW, kScreenH);
    cairo_clip(cr);
    cairo_translate(cr, 0, kScreenH);
    cairo_scale(cr, 1, -1);
    {
        CairoWriter w(sc, map);
        w.items(cr, sc.items, Pal::Screen, true);
    }
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t finished = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("PDF output failed: ") +
                                 cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished));
    return bytes;
#endif
}

}  // namespace napterm
