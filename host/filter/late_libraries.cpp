// naplps is not linked with Cairo or the filter's kernels: a terminal PNG,
// the common case, uses none of them, and loading Cairo's chain (pixman,
// fontconfig, freetype, X11) cost more than the rest of such a conversion.
// Each function of theirs the program calls is defined here instead, and
// loads its library the first time it is called. The signatures come from the
// libraries' own headers, so a mismatch does not compile; a call the program
// adds without a line here fails to link.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "kernel/krn.h"
#include "kernel/vec.h"

namespace naplps {
namespace {

enum class LateLibrary { Cairo, Vector, Raster };
constexpr const char* kLibraryName[] = {"libcairo.so.2", "libnapvec.so", "libnapkrn.so"};

void* openLibrary(LateLibrary which) {
    // RTLD_GLOBAL: the filter library, loaded later, binds to this same copy.
    void* handle = dlopen(kLibraryName[static_cast<int>(which)], RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        // As when a library the program is linked with is missing: nothing can run.
        const char* why = dlerror();
        std::fprintf(stderr, "naplps: cannot load %s: %s\n", kLibraryName[static_cast<int>(which)],
                     why ? why : "not found");
        std::_Exit(1);
    }
    return handle;
}

void* library(LateLibrary which) {
    // Function-local statics: loaded once, whichever thread comes first.
    if (which == LateLibrary::Cairo) {
        static void* const cairo = openLibrary(LateLibrary::Cairo);
        return cairo;
    }
    if (which == LateLibrary::Vector) {
        static void* const vector = openLibrary(LateLibrary::Vector);
        return vector;
    }
    static void* const raster = openLibrary(LateLibrary::Raster);
    return raster;
}

void* symbol(LateLibrary which, const char* name) {
    void* found = dlsym(library(which), name);
    if (!found) {
        std::fprintf(stderr, "naplps: %s has no %s\n", kLibraryName[static_cast<int>(which)], name);
        std::_Exit(1);
    }
    return found;
}

}  // namespace

}  // namespace naplps

// The real function is looked up once, on the first call.
#define NAP_LATE(lib, ret, name, params, args)                                                                       \
    extern "C" ret name params {                                                                                     \
        static const auto real = reinterpret_cast<decltype(&name)>(naplps::symbol(naplps::LateLibrary::lib, #name)); \
        return real args;                                                                                            \
    }

NAP_LATE(Cairo, void, cairo_clip, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_close_path, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target))
NAP_LATE(Cairo, void, cairo_destroy, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_fill, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_font_extents, (cairo_t * cr, cairo_font_extents_t* extents), (cr, extents))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_get_source, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
         (format, width, height))
NAP_LATE(Cairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
NAP_LATE(Cairo, void, cairo_mask, (cairo_t * cr, cairo_pattern_t* pattern), (cr, pattern))
NAP_LATE(Cairo, void, cairo_matrix_init,
         (cairo_matrix_t * matrix, double xx, double yx, double xy, double yy, double x0, double y0),
         (matrix, xx, yx, xy, yy, x0, y0))
NAP_LATE(Cairo, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
NAP_LATE(Cairo, void, cairo_new_path, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_paint, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_pattern_create_for_surface, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_pattern_destroy, (cairo_pattern_t * pattern), (pattern))
NAP_LATE(Cairo, void, cairo_pattern_set_extend, (cairo_pattern_t * pattern, cairo_extend_t extend), (pattern, extend))
NAP_LATE(Cairo, void, cairo_pattern_set_filter, (cairo_pattern_t * pattern, cairo_filter_t filter), (pattern, filter))
NAP_LATE(Cairo, void, cairo_pattern_set_matrix, (cairo_pattern_t * pattern, const cairo_matrix_t* matrix),
         (pattern, matrix))
NAP_LATE(Cairo, cairo_surface_t*, cairo_pdf_surface_create_for_stream,
         (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points),
         (write_func, closure, width_in_points, height_in_points))
NAP_LATE(Cairo, void, cairo_pdf_surface_set_metadata,
         (cairo_surface_t * surface, cairo_pdf_metadata_t metadata, const char* utf8), (surface, metadata, utf8))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_pop_group, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_push_group, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_surface_t*, cairo_recording_surface_create,
         (cairo_content_t content, const cairo_rectangle_t* extents), (content, extents))
NAP_LATE(Cairo, void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
         (cr, x, y, width, height))
NAP_LATE(Cairo, void, cairo_restore, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_save, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
NAP_LATE(Cairo, void, cairo_select_font_face,
         (cairo_t * cr, const char* family, cairo_font_slant_t slant, cairo_font_weight_t weight),
         (cr, family, slant, weight))
NAP_LATE(Cairo, void, cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias))
NAP_LATE(Cairo, void, cairo_set_fill_rule, (cairo_t * cr, cairo_fill_rule_t fill_rule), (cr, fill_rule))
NAP_LATE(Cairo, void, cairo_set_font_matrix, (cairo_t * cr, const cairo_matrix_t* matrix), (cr, matrix))
NAP_LATE(Cairo, void, cairo_set_operator, (cairo_t * cr, cairo_operator_t op), (cr, op))
NAP_LATE(Cairo, void, cairo_set_source, (cairo_t * cr, cairo_pattern_t* source), (cr, source))
NAP_LATE(Cairo, void, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue),
         (cr, red, green, blue))
NAP_LATE(Cairo, void, cairo_set_source_surface, (cairo_t * cr, cairo_surface_t* surface, double x, double y),
         (cr, surface, x, y))
NAP_LATE(Cairo, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
NAP_LATE(Cairo, const char*, cairo_status_to_string, (cairo_status_t status), (status))
NAP_LATE(Cairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, cairo_surface_t*, cairo_svg_surface_create_for_stream,
         (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points),
         (write_func, closure, width_in_points, height_in_points))
NAP_LATE(Cairo, void, cairo_svg_surface_set_document_unit, (cairo_surface_t * surface, cairo_svg_unit_t unit),
         (surface, unit))
NAP_LATE(Cairo, void, cairo_transform, (cairo_t * cr, const cairo_matrix_t* matrix), (cr, matrix))
NAP_LATE(Cairo, void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))

NAP_LATE(Vector, int32_t, vecInit, (void* doc), (doc))
NAP_LATE(Vector, int32_t, vecFree, (void* doc), (doc))
NAP_LATE(Vector, int32_t, vecPaintCairo, (void* cairoContext, void* doc, int32_t width, int32_t height),
         (cairoContext, doc, width, height))
NAP_LATE(Vector, void, vecPrepareFonts, (), ())
NAP_LATE(Vector, int64_t, vecLayoutText,
         (const uint16_t* units, int64_t length, int32_t path, double anchorX, double anchorY, double height,
          VecTextCellFn fn, void* user),
         (units, length, path, anchorX, anchorY, height, fn, user))
NAP_LATE(Vector, double, vecPenPixels,
         (int32_t penWidthX, double pixelsPerUnit, double viewportWidth, double viewportHeight),
         (penWidthX, pixelsPerUnit, viewportWidth, viewportHeight))
NAP_LATE(Vector, int32_t, vecLayerCount, (const void* doc), (doc))
NAP_LATE(Vector, int32_t, vecGetLayerName, (const void* doc, int32_t index, uint16_t* out, int32_t capacity),
         (doc, index, out, capacity))
NAP_LATE(Vector, int64_t, vecObjectCount, (const void* doc), (doc))
NAP_LATE(Vector, int32_t, vecGetObject, (const void* doc, int64_t index, VecObjectView* out), (doc, index, out))

NAP_LATE(Raster, KrnFile, krnOpenFile, (const uint16_t* name, uint32_t flags, uint32_t permission),
         (name, flags, permission))
NAP_LATE(Raster, KrnFile, krnOpenMemoryFile, (const void* data, uint64_t size), (data, size))
NAP_LATE(Raster, int32_t, krnCloseFile, (KrnFile file), (file))
NAP_LATE(Raster, int32_t, krnInitBitmap,
         (void* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel),
         (bitmap, structSize, width, height, bitsPerPixel))
NAP_LATE(Raster, int32_t, krnFreeBitmap, (void* bitmap), (bitmap))
