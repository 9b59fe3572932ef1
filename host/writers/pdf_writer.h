// A one-page PDF of a vector document, painted by the vector kernel's painter.
#pragma once
#include <string>

namespace naplps {

struct PdfBackground {
    bool paint = true;  // false: the page stays transparent
    double red = 0, green = 0, blue = 0;
};

// Returns the PDF's bytes (deterministic: fixed metadata dates), or an empty
// string with error set.
std::string renderPdf(void* vectorHandle, int width, int height, bool antialias, std::string* error,
                      const PdfBackground& background = {});

}  // namespace naplps
