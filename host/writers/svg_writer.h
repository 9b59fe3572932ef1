// SVG written directly from a vector document.
#pragma once
#include <string>

namespace naplps {

// The document's objects as SVG elements on a black background, the
// document's bounds as the viewBox (y up, as the bitmap painter maps them),
// width x height as the pixel size. Deterministic: the same document gives
// the same bytes.
std::string renderSvg(const void* vectorHandle, int width, int height);

}  // namespace naplps
