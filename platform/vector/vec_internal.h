// The vector kernel's own document state, shared by the document and painter
// sources. Objects are stored compactly: a fixed 32-byte record each, their
// geometry in one growable array of 32-bit units and their text in one
// growable array of UTF-16 units, so that a document of a million figures
// stays small.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernel/bytes.h"
#include "kernel/vec.h"

namespace napvec {

inline constexpr const char* kTag = "platform/vector";
inline constexpr uint32_t kMagic = 0x44434556u;  // "VECD"
inline constexpr int32_t kMaxLayers = 65535;

// Geometry values per type, from ObjectRecord::geom:
//   line, rectangle:      x1 y1 x2 y2
//   polyline, polygon:    the (x, y) pairs; how many follows from where the
//                         next object's geometry starts (objects and their
//                         geometry are only ever appended, in step)
//   circle:               cx cy r
//   arc, filled arc:      cx cy r start sweep
//   text:                 ax ay height path textOffset textLength
// Decoded coordinates are nearly always integers, so an object whose values
// all convert to int32 and back bit for bit stores them as int32, one unit
// each; any other object stores every value as a double, two units each.
inline constexpr uint8_t kHasBrush = 1;      // ObjectRecord::flags
inline constexpr uint8_t kWideGeometry = 2;  // ObjectRecord::flags: doubles, not int32

struct ObjectRecord {
    uint8_t type;
    uint8_t flags;
    uint16_t layer;
    uint32_t penStyle;
    int32_t penWidthX;
    int32_t penWidthY;
    uint32_t penColor;
    uint32_t brushStyle;
    uint32_t brushColor;
    uint32_t geom;  // offset into DocState::geometry, in 32-bit units
};
static_assert(sizeof(ObjectRecord) == 32, "object records are meant to stay compact");

struct LayerName {
    uint16_t units[65];  // up to 64 units and the terminator
};

struct Bounds {
    int32_t any;
    double minX, minY, maxX, maxY;
};

struct DocState {
    ObjectRecord* objects;
    int64_t objectCount;
    uint64_t objectCapacity;
    uint32_t* geometry;  // read and written through memcpy (kernel/bytes.h)
    uint64_t geometryCount;
    uint64_t geometryCapacity;
    uint16_t* text;
    uint64_t textCount;
    uint64_t textCapacity;
    LayerName* layers;
    int32_t layerCount;
    uint64_t layerCapacity;
    int32_t activeLayer;
    uint32_t options;
    uint64_t viewOffset;
    Bounds bounds;
    // Readback copy, as doubles, of the points of lines, rectangles, polylines
    // and polygons, for the views vecGetObject hands out. It covers the first
    // readbackObjects objects; appends leave it alone and the next view after
    // them extends it (which may move it: views last until the document
    // changes). Emptying or freeing the document drops it.
    double* readback;
    uint64_t readbackCount;
    uint64_t readbackCapacity;
    uint32_t* readbackAt;  // per object: where its points start in readback
    uint64_t readbackAtCapacity;
    int64_t readbackObjects;
};

// The 32-bit units object i's geometry takes.
inline uint64_t geometryUnits(const DocState* s, int64_t i) {
    const uint64_t end = i + 1 < s->objectCount ? s->objects[i + 1].geom : s->geometryCount;
    return end - s->objects[i].geom;
}

// The (x, y) points of object i if it is a polyline or polygon.
inline int64_t listPoints(const DocState* s, int64_t i) {
    const bool wide = (s->objects[i].flags & kWideGeometry) != 0;
    return static_cast<int64_t>(geometryUnits(s, i) / (wide ? 4 : 2));
}

// An object's geometry values in the layout above, whichever width they are
// stored in: g[i] is value i as a double, bit for bit what was added.
class Geometry {
public:
    Geometry(const DocState* s, const ObjectRecord& o)
        : base_(s->geometry + o.geom), wide_((o.flags & kWideGeometry) != 0) {}
    double operator[](size_t i) const {
        return wide_ ? rdF64(base_, 8 * i) : static_cast<double>(rdI32(base_, 4 * i));
    }

private:
    const uint32_t* base_;
    bool wide_;
};

// Inline: every entry point starts with these, vecAddObject once per figure.
inline bool magicOk(const void* doc) { return doc && rdU32(doc, VECTOR_MAGIC) == kMagic; }

// The state of a handle whose magic is right and whose vecInit succeeded, else null.
inline DocState* stateOf(const void* doc) {
    if (!magicOk(doc)) return nullptr;
    return static_cast<DocState*>(rdPtr(doc, VECTOR_STATE));
}

}  // namespace napvec
