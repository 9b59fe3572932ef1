// The record behind the opaque pointer fltInfo leaves in a cache slot. Hosts
// never look inside it; the project's tests and fuzz target read the document
// from it to compare what was decoded.
#pragma once
#include <stdint.h>

struct CachedDocument {
    void* document;  // VectorHandle
    int32_t owned;
};
