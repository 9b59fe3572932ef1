/*
 * Handles the filter's vector document in the host in two separate ways. One walks the objects and
 * counts them by kind for a summary. The other paints the document with Cairo over a chosen
 * background, then converts Cairo's 32-bit premultiplied pixels into packed rows of the requested
 * depth. The caller's image is replaced only once painting has succeeded.
 */
#include "document.h"

#include <cairo.h>

#include <map>
#include <string>

#include "kernel/vec.h"

namespace naplps {

// "32 objects: 12 line, 4 rectangle, 16 text" for --verbose.
std::string objectSummary(const void* document) {
    std::map<std::string, int64_t> counts;
    const int64_t count = vecObjectCount(document);
    static const char* names[] = {"?",      "line", "rectangle",  "polyline", "polygon",
                                  "circle", "arc",  "filled arc", "text"};
    for (int64_t i = 0; i < count; ++i) {
        VecObjectView o{};
        // An unreadable object is left out of the kinds but stays in the total, so the kinds may
        // add up to less.
        if (vecGetObject(document, i, &o) != STATUS_SUCCESS) continue;
        std::string name;
        switch (o.type) {
            case OBJECT_LINE: name = names[1]; break;
            case OBJECT_RECTANGLE: name = names[2]; break;
            case OBJECT_POLYLINE: name = names[3]; break;
            case OBJECT_POLYGON: name = names[4]; break;
            case OBJECT_CIRCLE: name = names[5]; break;
            case OBJECT_ARC: name = names[6]; break;
            case OBJECT_FILLED_ARC: name = names[7]; break;
            case OBJECT_TEXT: name = names[8]; break;
            default: name = "other"; break;
        }
        ++counts[name];
    }
    std::string s = std::to_string(count) + (count == 1 ? " object" : " objects");
    bool first = true;
    for (const auto& [name, n] : counts) {
        s += first ? ": " : ", ";
        first = false;
        s += std::to_string(n) + " " + name;
    }
    return s;
}

// The picture painted by the host onto a Cairo image over the background the
// user asked for; rows laid out as the raster kernel delivers them.
bool paintWithBackground(void* document, int width, int height, int bpp, bool antialias, const Background& bg,
                         RasterImage& image, std::string* error) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo returns an error surface rather than null, so the status is what tells; even that
    // surface is destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        *error = "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    if (!antialias) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // A transparent background paints nothing, as a new image surface starts out fully
    // transparent.
    if (bg.kind == Background::Kind::Colour) {
        cairo_set_source_rgb(cr, bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0);
        cairo_paint(cr);
    } else if (bg.kind == Background::Kind::Default) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    const int32_t painted = vecPaintCairo(cr, document, width, height);
    // Read before the context is destroyed. The surface survives that, as this function holds its
    // own reference.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (painted != STATUS_SUCCESS || status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        *error = painted != STATUS_SUCCESS ? "painting failed (" + statusName(painted) + ")"
                                           : std::string("painting failed: ") + cairo_status_to_string(status);
        return false;
    }
    image = RasterImage{};
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bpp;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, giving a stride
    // of 16. The 64-bit product keeps wide images from overflowing.
    image.stride = static_cast<uint32_t>(((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32) * 4);
    image.xResolution = image.yResolution = 96;
    image.pixels.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(height), 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int srcStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(srcStride) * y);
        unsigned char* dst = image.pixels.data() + static_cast<size_t>(image.stride) * y;
        for (int x = 0; x < width; ++x) {
            // Cairo stores each pixel as a native 32-bit word with alpha on top, so these shifts
            // hold on either byte order.
            const uint32_t p = src[x];
            unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (a != 0 && a != 255) {  // Cairo keeps colours premultiplied
                // Divides alpha back out, rounding to nearest: a = 128 and r = 64 give (16320 +
                // 64) / 128 = 128. Alpha 0 would divide by zero, and 255 needs no change.
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
            }
            if (bpp == 16) {
                // Five bits per channel, low byte first: pure red is 0x7C00, stored as 00 7C.
                const unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                dst[2 * x] = static_cast<unsigned char>(v);
                dst[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            } else {
                // This branch expects 24 or 32 bits, giving 3 or 4 bytes per pixel in blue, green,
                // red order.
                const int step = bpp / 8;
                dst[step * x] = static_cast<unsigned char>(b);
                dst[step * x + 1] = static_cast<unsigned char>(g);
                dst[step * x + 2] = static_cast<unsigned char>(r);
                if (step == 4)
                    dst[4 * x + 3] = static_cast<unsigned char>(bg.kind == Background::Kind::Transparent ? a : 0);
            }
        }
    }
    // Freed only after the copy, since the source pixels belong to the surface.
    cairo_surface_destroy(surface);
    return true;
}

}  // namespace naplps
