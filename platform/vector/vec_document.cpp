// Vector documents: handle life cycle, layers, the read-back views of their
// objects, bounds into the handle's corners, view and fit size. Adding the
// objects themselves is in vec_objects.cpp.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <limits>

#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/vec.h"
#include "platform/vector/vec_internal.h"

using namespace napvec;

namespace {

// How many (x, y) points the view of object i carries.
uint64_t viewPoints(const DocState* s, int64_t i) {
    // Lines and rectangles have a fixed two corners, while polylines and polygons get their count
    // from the size of their geometry. Circles, arcs and texts yield 0 and so add nothing to the
    // point copy.
    switch (s->objects[i].type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE: return 2;
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON: return static_cast<uint64_t>(listPoints(s, i));
        default: return 0;
    }
}

// Extends the readback copy over every object; false, with the copy as it
// was, when it cannot grow. The points never exceed the geometry's units, so
// 32-bit positions suffice; the text, a byte per character in the geometry,
// can, so a copy too long for them fails like one that cannot grow.
bool extendReadback(DocState* s) {
    // Works in two passes: the first adds up what the objects not yet covered need, the second
    // copies them once all the room is reserved. Objects already copied are not visited again, so
    // viewing after a few adds costs only those adds.
    if (s->readbackObjects == s->objectCount) return true;
    uint64_t need = s->readbackCount;
    uint64_t needText = s->readbackTextCount;
    for (int64_t i = s->readbackObjects; i < s->objectCount; ++i) {
        // The extra unit is for the terminator: a text of 3 characters takes 4 units, and an empty
        // one still takes 1.
        if (s->objects[i].type == OBJECT_TEXT) needText += Text(s, i).length() + 1;
        else need += 2 * viewPoints(s, i);
    }
    if (needText > std::numeric_limits<uint32_t>::max()) return false;
    // All three reservations come before any write or count change. If a later one fails, an
    // earlier array may have more capacity, but the counts still describe the same valid copy.
    if (!reserve(s->readbackAt, s->readbackAtCapacity, static_cast<uint64_t>(s->objectCount))) return false;
    if (!reserve(s->readback, s->readbackCapacity, need)) return false;
    if (!reserve(s->readbackText, s->readbackTextCapacity, needText)) return false;
    for (int64_t i = s->readbackObjects; i < s->objectCount; ++i) {
        const ObjectRecord& o = s->objects[i];
        if (o.type == OBJECT_TEXT) {
            const Text t(s, i);
            // Narrowing is lossless here because the total, which no start position exceeds, was
            // checked against 32 bits above.
            s->readbackAt[i] = static_cast<uint32_t>(s->readbackTextCount);
            uint16_t* out = s->readbackText + s->readbackTextCount;
            for (uint64_t k = 0; k < t.length(); ++k) out[k] = t[k];
            out[t.length()] = 0;
            s->readbackTextCount += t.length() + 1;
            continue;
        }
        s->readbackAt[i] = static_cast<uint32_t>(s->readbackCount);
        const uint64_t values = 2 * viewPoints(s, i);
        const Geometry g(s, o);
        double* out = s->readback + s->readbackCount;
        // For these types the geometry is nothing but x, y pairs in view order, so one flat copy
        // serves them all. Types without points copy zero values, and vecGetObject never reads
        // their start position.
        for (uint64_t k = 0; k < values; ++k) out[k] = g[k];
        s->readbackCount += values;
    }
    s->readbackObjects = s->objectCount;
    return true;
}

// Builds the whole point locally and copies it in as bytes, so the handle's address needs no
// particular alignment and no byte of the point is left undefined.
void writeCorner(void* doc, size_t offset, double x, double y) {
    VectorPoint p;
    memset(&p, 0, sizeof p);
    vpSetX(&p, x);
    vpSetY(&p, y);
    vpSetZ(&p, 0.0);
    memcpy(static_cast<unsigned char*>(doc) + offset, &p, sizeof p);
}

// A document without extent shows both corners at the origin; the infinities that s->bounds holds
// in that case stay inside the state.
void zeroCorners(void* doc) {
    writeCorner(doc, VECTOR_MIN_CORNER, 0.0, 0.0);
    writeCorner(doc, VECTOR_MAX_CORNER, 0.0, 0.0);
}

// No extent yet: corners that any finite value replaces (see foldBounds).
void clearBounds(Bounds& b) {
    b.any = 0;
    b.minX = b.minY = std::numeric_limits<double>::infinity();
    b.maxX = b.maxY = -std::numeric_limits<double>::infinity();
}

// Frees the arrays but not the state itself, so vecEmpty can go on using it. The options and the
// view offset survive; everything else, the active layer included, goes back to zero.
void releaseContents(DocState* s) {
    krnFree(s->objects, __LINE__, kTag);
    krnFree(s->geometry, __LINE__, kTag);
    krnFree(s->layers, __LINE__, kTag);
    krnFree(s->readback, __LINE__, kTag);
    krnFree(s->readbackText, __LINE__, kTag);
    krnFree(s->readbackAt, __LINE__, kTag);
    const uint32_t options = s->options;
    const uint64_t offset = s->viewOffset;
    // Pointers, counts and capacities must be cleared together: a capacity left standing beside a
    // null array would make reserve() report room that does not exist.
    memset(s, 0, sizeof *s);
    // Zeroed bounds would read as an extent at the origin, so the empty state has to be put back
    // after the memset.
    clearBounds(s->bounds);
    s->options = options;
    s->viewOffset = offset;
}

}  // namespace

extern "C" {

// Overwrites the state pointer without looking at it, so a handle still holding a document has to
// go through vecFree first or that state is lost. After a failure past the null check, the magic
// stands with a null state: stateOf then gives null, and vecFree still accepts the handle.
int32_t vecInit(void* doc) {
    krnTrace("vecInit");
    if (!doc) return STATUS_INVALID_PARAMETER;
    // The handle may hold anything before this: make it safe for vecFree first.
    wrPtr(doc, VECTOR_STATE, nullptr);
    wrU32(doc, VECTOR_MAGIC, kMagic);
    int32_t status;
    if (forced("vecInit", &status)) return status;
    DocState* s = static_cast<DocState*>(krnAlloc(1, sizeof(DocState), __LINE__, kTag));
    if (!s) return STATUS_NO_MEMORY;
    memset(s, 0, sizeof *s);
    clearBounds(s->bounds);
    wrPtr(doc, VECTOR_STATE, s);
    zeroCorners(doc);
    // The filter reads these fields of a fresh document; a handle obtained
    // without zero-filling would otherwise hand it leftover bytes (a palette
    // value of garbage is an address the raster kernel would copy from).
    for (size_t off = VECTOR_VIEWPORT; off < VECTOR_VIEWPORT + 16; off += 4) wrU32(doc, off, 0);
    wrU32(doc, VECTOR_PAINT_FLAG, 0);
    wrU64(doc, VECTOR_PALETTE, 0);
    return STATUS_SUCCESS;
}

// The handle stays usable and keeps the same state block. Layer references taken earlier are
// refused while there are no layers, because their index is no longer below the layer count.
int32_t vecEmpty(void* doc) {
    krnTrace("vecEmpty");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    releaseContents(s);
    zeroCorners(doc);
    return STATUS_SUCCESS;
}

int32_t vecFree(void* doc) {
    krnTrace("vecFree");
    // Checks the magic alone instead of calling stateOf, so that a handle whose vecInit failed,
    // with no state, can still be freed successfully.
    if (!magicOk(doc)) return STATUS_INVALID_PARAMETER;
    DocState* s = static_cast<DocState*>(rdPtr(doc, VECTOR_STATE));
    if (s) {
        releaseContents(s);
        krnFree(s, __LINE__, kTag);
    }
    wrPtr(doc, VECTOR_STATE, nullptr);
    // With the magic gone, a second vecFree or any other call on this handle stops at the magic
    // check and never follows the old pointer.
    wrU32(doc, VECTOR_MAGIC, 0);
    return STATUS_SUCCESS;
}

// Appends a layer and fills layerRef, which is written only on success. The active layer does not
// change; it starts as index 0, the first layer added.
int32_t vecAddLayer(void* doc, const void* layerRecord, void* layerRef, int32_t flags) {
    (void)flags;
    krnTrace("vecAddLayer");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    int32_t status;
    if (forced("vecAddLayer", &status)) return status;
    // The record's first 32 bits give its size. The name read below takes 64 units of 2 bytes from
    // offset 4, ending at byte 132, within the required 144.
    if (!layerRecord || !layerRef || rdU32(layerRecord, 0) < 144) return STATUS_INVALID_PARAMETER;
    if (s->layerCount >= kMaxLayers) return STATUS_NO_MEMORY;
    if (!reserve(s->layers, s->layerCapacity, static_cast<uint64_t>(s->layerCount) + 1)) return STATUS_NO_MEMORY;
    LayerName& name = s->layers[s->layerCount];
    // New array room is not zeroed by grow(). Clearing all 65 units also supplies the terminator,
    // since the loop writes at most 64.
    memset(&name, 0, sizeof name);
    for (int i = 0; i < 64; ++i) {
        uint16_t unit;
        memcpy(&unit, static_cast<const unsigned char*>(layerRecord) + 4 + 2 * i, sizeof unit);
        if (unit == 0) break;
        name.units[i] = unit;
    }
    const int32_t index = s->layerCount++;
    memset(layerRef, 0, VEC_LAYER_REF_SIZE);
    wrU32(layerRef, 0, kLayerRefMagic);
    wrI32(layerRef, 4, index);
    // Ties the reference to this document: layerFromRef compares the pointer, so a reference from
    // another live document is refused even if its index would fit.
    wrPtr(layerRef, 8, s);
    return STATUS_SUCCESS;
}

int32_t vecSetActiveLayer(void* doc, const void* layerRef) {
    krnTrace("vecSetActiveLayer");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    // Yields -1 for a null or unmarked reference, one of another document, or an index beyond the
    // current layers; the active layer is then left as it was.
    const int32_t index = layerFromRef(s, layerRef);
    if (index < 0) return STATUS_INVALID_PARAMETER;
    s->activeLayer = index;
    return STATUS_SUCCESS;
}

namespace {

constexpr uint32_t kMarkMagic = 0x4B52414Du;  // "MARK"

// The mark's layout: magic, the state it belongs to, the counts, the bounds.
struct Mark {
    uint32_t magic;
    int32_t layerCount;
    // Only compared with the current state, never followed.
    const DocState* state;
    int64_t objectCount;
    uint64_t geometryCount;
    int32_t activeLayer;
    // Kept as a copy because an extent cannot be shrunk by dropping figures: the corners do not
    // record which object set them.
    Bounds bounds;
};
static_assert(sizeof(Mark) <= VEC_MARK_SIZE, "a mark fits the caller's bytes");

}  // namespace

// Records counts, not contents, so a mark costs the same for any document size and owns nothing
// that needs freeing.
int32_t vecMark(const void* doc, void* mark) {
    krnTrace("vecMark");
    const DocState* s = stateOf(doc);
    if (!s || !mark) return STATUS_INVALID_PARAMETER;
    Mark m;
    memset(&m, 0, sizeof m);
    m.magic = kMarkMagic;
    m.layerCount = s->layerCount;
    m.state = s;
    m.objectCount = s->objectCount;
    m.geometryCount = s->geometryCount;
    m.activeLayer = s->activeLayer;
    m.bounds = s->bounds;
    // Clears the caller's full block, so the bytes past the end of Mark are defined too.
    memset(mark, 0, VEC_MARK_SIZE);
    memcpy(mark, &m, sizeof m);
    return STATUS_SUCCESS;
}

// Cuts the document back to the mark: marked at 10 objects and now at 15, it drops the last 5. The
// mark can be used again, but one taken at 15 is refused once the document is back at 10. Options,
// view offset and the handle's corners are not restored.
int32_t vecRollback(void* doc, const void* mark) {
    krnTrace("vecRollback");
    DocState* s = stateOf(doc);
    if (!s || !mark) return STATUS_INVALID_PARAMETER;
    Mark m;
    memcpy(&m, mark, sizeof m);
    // A mark of another document, or one the document has since gone back behind.
    if (m.magic != kMarkMagic || m.state != s || m.objectCount < 0 || m.objectCount > s->objectCount ||
        m.layerCount < 0 || m.layerCount > s->layerCount || m.geometryCount > s->geometryCount)
        return STATUS_INVALID_PARAMETER;
    // Objects, their geometry and the layers are only ever appended, so the
    // first ones are as they were; the storage is kept for the next adds.
    s->objectCount = m.objectCount;
    // Has to go back together with the object count, because the last object's geometry is taken
    // to run up to this count; a stale value would lengthen a final polyline or text.
    s->geometryCount = m.geometryCount;
    s->layerCount = m.layerCount;
    s->activeLayer = m.activeLayer;
    s->bounds = m.bounds;
    // The read-back copy is made again on the next view.
    if (s->readbackObjects > m.objectCount) {
        // With a mark at 10 objects, a copy covering 8 is still right and stays, while one
        // covering 12 is dropped. Otherwise new objects 10 and 11 would be shown with the points
        // or text of the old ones.
        s->readbackObjects = 0;
        s->readbackCount = 0;
        s->readbackTextCount = 0;
    }
    return STATUS_SUCCESS;
}

// Only checks the handle; there is no view state here to reset.
int32_t vecResetView(void* doc, int32_t a, int32_t b) {
    (void)a;
    (void)b;
    krnTrace("vecResetView");
    return stateOf(doc) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

int32_t vecResetTransform(void* doc, int32_t a) {
    (void)a;
    krnTrace("vecResetTransform");
    return stateOf(doc) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Publishes the extent from the state into the handle's corners. vecFitSize reads those corners
// and not s->bounds, so after a rollback this call is needed before fitting.
int32_t vecUpdateView(void* doc, int32_t a) {
    (void)a;
    krnTrace("vecUpdateView");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    int32_t status;
    if (forced("vecUpdateView", &status)) return status;
    const Bounds& b = s->bounds;
    if (b.any) {
        writeCorner(doc, VECTOR_MIN_CORNER, b.minX, b.minY);
        writeCorner(doc, VECTOR_MAX_CORNER, b.maxX, b.maxY);
    } else {
        zeroCorners(doc);
    }
    return STATUS_SUCCESS;
}

int32_t vecSetOption(void* doc, uint32_t value) {
    krnTrace("vecSetOption");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    s->options = value;
    return STATUS_SUCCESS;
}

// Width and height are both input and result. Mode 2 keeps the width and derives the height, mode
// 3 does the reverse, and mode 0 fits the drawing inside the requested box.
int32_t vecFitSize(void* doc, int32_t mode, int32_t* width, int32_t* height) {
    krnTrace("vecFitSize");
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    int32_t status;
    if (forced("vecFitSize", &status)) return status;
    if (!width || !height || (mode != 0 && mode != 2 && mode != 3)) return STATUS_INVALID_PARAMETER;
    constexpr double kMaxSide = 1000000.0;
    auto extent = [](double lo, double hi) {
        // Inverted corners, NaN and a difference that overflows to infinity all count as no
        // extent.
        const double e = hi - lo;
        return (isfinite(e) && e > 0) ? e : 0.0;
    };
    const double ex = extent(rdF64(doc, VECTOR_MIN_CORNER), rdF64(doc, VECTOR_MAX_CORNER));
    const double ey = extent(rdF64(doc, VECTOR_MIN_CORNER + 8), rdF64(doc, VECTOR_MAX_CORNER + 8));
    auto clampSide = [&](double v) {
        if (!(v >= 1.0)) return 1;  // also catches NaN
        // Capping before rounding keeps the result within int32.
        if (v > kMaxSide) v = kMaxSide;
        return static_cast<int32_t>(llround(v));
    };
    double w = *width, h = *height;
    // Both extents must be positive because each is used as a divisor. In mode 0 the smaller scale
    // wins: for an extent of 200 by 100, a box of 400 by 400 has scales 2 and 4 and becomes 400 by
    // 200, while 400 by 100 has scales 2 and 1 and becomes 200 by 100.
    if (ex > 0 && ey > 0) {
        if (mode == 2) {
            h = w * (ey / ex);
        } else if (mode == 3) {
            w = h * (ex / ey);
        } else if (w / ex <= h / ey) {
            h = w * (ey / ex);
        } else {
            w = h * (ex / ey);
        }
    }
    // An axis without extent has no proportion to keep: the requested size stands.
    *width = clampSide(w);
    *height = clampSide(h);
    return STATUS_SUCCESS;
}

// Reads the offset as one 64-bit value and stores it uninterpreted; like the options, it outlives
// vecEmpty.
int32_t vecSetViewOffset(void* doc, const void* offset) {
    krnTrace("vecSetViewOffset");
    DocState* s = stateOf(doc);
    if (!s || !offset) return STATUS_INVALID_PARAMETER;
    s->viewOffset = rdU64(offset, 0);
    return STATUS_SUCCESS;
}

// An invalid handle gives 0, the same as a document without layers.
int32_t vecLayerCount(const void* doc) {
    krnTrace("vecLayerCount");
    const DocState* s = stateOf(doc);
    return s ? s->layerCount : 0;
}

int32_t vecGetLayerName(const void* doc, int32_t index, uint16_t* out, int32_t capacity) {
    krnTrace("vecGetLayerName");
    const DocState* s = stateOf(doc);
    if (!s || index < 0 || index >= s->layerCount || !out) return -1;
    const LayerName& name = s->layers[index];
    int32_t length = 0;
    while (length < 64 && name.units[length] != 0) ++length;
    // Capacity counts units including the terminator, so a name of 5 units needs 6. A buffer too
    // small gets nothing written, not a shortened name.
    if (capacity < length + 1) return -1;
    memcpy(out, name.units, static_cast<size_t>(length) * sizeof(uint16_t));
    out[length] = 0;
    return length;
}

int64_t vecObjectCount(const void* doc) {
    krnTrace("vecObjectCount");
    const DocState* s = stateOf(doc);
    return s ? s->objectCount : 0;
}

// Although doc is const, this may grow the read-back copy in the state, so it is not a pure read.
// The point and text pointers it returns belong to the document and must not be freed or kept
// across a change.
int32_t vecGetObject(const void* doc, int64_t index, VecObjectView* out) {
    krnTrace("vecGetObject");
    DocState* s = stateOf(doc);
    if (!s || !out || index < 0 || index >= s->objectCount) return STATUS_INVALID_PARAMETER;
    // Points are handed out as doubles and text as UTF-16: the first view after
    // a change makes them.
    if (!extendReadback(s)) return STATUS_NO_MEMORY;
    const ObjectRecord& o = s->objects[index];
    const Geometry g(s, o);
    // Fields that do not apply to the object's type stay zero or null.
    memset(out, 0, sizeof *out);
    out->type = o.type;
    out->layer = o.layer;
    out->penStyle = o.penStyle;
    out->penWidthX = o.penWidthX;
    out->penWidthY = o.penWidthY;
    out->penColor = o.penColor;
    out->hasBrush = (o.flags & kHasBrush) ? 1 : 0;
    out->brushStyle = o.brushStyle;
    out->brushColor = o.brushColor;
    switch (o.type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE:
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON:
            out->pointCount = static_cast<int32_t>(viewPoints(s, index));
            out->points = s->readback + s->readbackAt[index];
            break;
        case OBJECT_CIRCLE:
            // Circle and arc values are few and fit in the view itself, so they come straight from
            // the geometry and not through the read-back copy.
            out->centerX = g[0];
            out->centerY = g[1];
            out->radius = g[2];
            break;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC:
            out->centerX = g[0];
            out->centerY = g[1];
            out->radius = g[2];
            out->startAngle = g[3];
            out->sweep = g[4];
            break;
        case OBJECT_TEXT: {
            const Text t(s, index);
            out->anchorX = g[0];
            out->anchorY = g[1];
            out->textHeight = g[2];
            out->textPath = t.path();
            out->textLength = static_cast<int32_t>(t.length());
            // Set even for an empty text, where it points at the terminator alone.
            out->text = s->readbackText + s->readbackAt[index];  // terminated
            break;
        }
    }
    return STATUS_SUCCESS;
}

// An invalid handle gives 0, which is also the value a fresh document starts with.
uint32_t vecGetOption(const void* doc) {
    krnTrace("vecGetOption");
    const DocState* s = stateOf(doc);
    return s ? s->options : 0;
}

}  // extern "C"
