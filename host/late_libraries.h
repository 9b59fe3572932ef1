// The libraries naplps loads on first use rather than at start-up (see
// late_libraries.cpp): Cairo, and the filter's kernels, the vector one that
// draws with Cairo and the raster one under both.
#pragma once

namespace naplps {

enum class LateLibrary { Cairo, Vector, Raster };

// Whether the library is loaded yet (by a first call, or with the filter).
bool lateLibraryLoaded(LateLibrary which);

}  // namespace naplps
