// A one-page PDF painted by the vector kernel's own Cairo painter, so that
// the PDF shows exactly what the bitmap shows.
#include "pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <string>

#include "kernel/vec.h"

namespace naplps {
namespace {

// Cairo calls this for each piece of output, in order; `closure` is the std::string given when the
// surface was created, and the pieces are joined there.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

std::string renderPdf(void* vectorHandle, int width, int height, bool antialias, std::string* error,
                      const PdfBackground& background) {
    if (!vectorHandle) {
        setError(error, "no document to render");
        return {};
    }
    if (width < 1 || height < 1) {
        setError(error, "PDF page size must be at least 1 x 1");
        return {};
    }
    std::string bytes;
    // Cairo measures PDF pages in points, 72 to the inch, so 720 x 360 gives a page of 10 x 5
    // inches. `bytes` must outlive the surface, which writes into it until finished.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &bytes, width, height);
    // Cairo reports failure through the status, not a null pointer, so even a failed surface is
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        setError(error,
                 std::string("cannot create PDF surface: ") + cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return {};
    }
    // Fixed metadata: the same document always gives the same bytes.
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, "2000-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "naplps");

    cairo_t* cr = cairo_create(surface);
    if (!antialias) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Painted first, so that the document's drawing lies over it.
    if (background.paint) {
        cairo_set_source_rgb(cr, background.red, background.green, background.blue);
        cairo_paint(cr);
    }
    // The result is only kept here: returning at once on failure would leak the context and the
    // surface.
    const int32_t painted = vecPaintCairo(cr, vectorHandle, width, height);
    // Drawing errors stick to the context, so they are read before it is destroyed.
    const cairo_status_t drawStatus = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF; until then `bytes` is incomplete, and errors in
    // this last step show only in the surface's status.
    cairo_surface_finish(surface);
    const cairo_status_t finishStatus = cairo_surface_status(surface);
    cairo_surface_destroy(surface);

    if (painted != STATUS_SUCCESS) {
        setError(error, "painting the document failed with status " + std::to_string(painted));
        return {};
    }
    if (drawStatus != CAIRO_STATUS_SUCCESS || finishStatus != CAIRO_STATUS_SUCCESS) {
        setError(error, std::string("writing the PDF failed: ") +
                            cairo_status_to_string(drawStatus != CAIRO_STATUS_SUCCESS ? drawStatus : finishStatus));
        return {};
    }
    return bytes;
}

}  // namespace naplps
