// Adding objects to a document: the checked path every type and value can
// take, and whether the SSE2 fast paths of vec_add_sse2.h are built. The
// choice between them is made in one place, vecAddObject (vec_objects.cpp).
#pragma once
#include <stdint.h>

#if defined(__SSE2__) && defined(__x86_64__)
#define NAPVEC_SSE2 1
#else
#define NAPVEC_SSE2 0
#endif

namespace napvec {

struct DocState;

// Any object, checked field by field, with the SSE2 helpers for point lists
// and text bytes where they are built: what vecAddObject does for everything
// the fast paths leave. It writes exactly what addReference writes.
int32_t addChecked(DocState* s, void* layer, uint32_t type, const void* descriptor);

// The reference: the same checks and stores in plain code, no SSE2 anywhere
// (vecTestAddObjectReference), against which the fast paths are tested.
int32_t addReference(DocState* s, void* layer, uint32_t type, const void* descriptor);

}  // namespace napvec
