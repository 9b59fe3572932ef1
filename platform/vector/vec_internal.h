// The vector kernel's own document state, shared by the document, object and
// painter sources. Objects are stored compactly: a fixed 32-byte record each and
// their geometry, text included, in one growable array of 32-bit units, so
// that a document of a million figures or text runs stays small.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <limits>

#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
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
//   text:                 ax ay height, then the path as one int32 unit and
//                         the text's units, zero-padded to a whole 32-bit unit
// Decoded coordinates are nearly always integers, so an object whose values
// all convert to int32 and back bit for bit stores them as int32, one unit
// each; any other object stores every value as a double, two units each.
// Text is stored a byte per character when every unit is below 256 (the
// filter writes one unit per stream byte), else as UTF-16. A text never holds
// a zero unit, so its length follows from its size less the padding.
inline constexpr uint8_t kHasBrush = 1;      // ObjectRecord::flags
inline constexpr uint8_t kWideGeometry = 2;  // ObjectRecord::flags: doubles, not int32
inline constexpr uint8_t kWideText = 4;      // ObjectRecord::flags: UTF-16, not bytes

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

// The document's extent. While nothing finite is in it (any is 0) the
// corners hold +inf and -inf, so that folding a first figure in needs no test.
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
    LayerName* layers;
    int32_t layerCount;
    uint64_t layerCapacity;
    int32_t activeLayer;
    uint32_t options;
    uint64_t viewOffset;
    Bounds bounds;
    // Readback copy, as doubles, of the points of lines, rectangles, polylines
    // and polygons, and as terminated UTF-16 of the text of text objects, for
    // the views vecGetObject hands out. It covers the first readbackObjects
    // objects; appends leave it alone and the next view after them extends it
    // (which may move it: views last until the document changes). Emptying or
    // freeing the document drops it.
    double* readback;
    uint64_t readbackCount;
    uint64_t readbackCapacity;
    uint16_t* readbackText;
    uint64_t readbackTextCount;
    uint64_t readbackTextCapacity;
    uint32_t* readbackAt;  // per object: where its points, or its text, start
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
    double operator[](size_t i) const { return wide_ ? rdF64(base_, 8 * i) : static_cast<double>(rdI32(base_, 4 * i)); }

private:
    const uint32_t* base_;
    bool wide_;
};

// A text object's path and units, whichever width they are stored in.
class Text {
public:
    Text(const DocState* s, int64_t i) {
        const ObjectRecord& o = s->objects[i];
        const uint64_t head = (o.flags & kWideGeometry) ? 7 : 4;  // ax ay height, path
        const uint32_t* base = s->geometry + o.geom;
        path_ = rdI32(base, 4 * (head - 1));
        units_ = reinterpret_cast<const unsigned char*>(base + head);
        wide_ = (o.flags & kWideText) != 0;
        const uint64_t bytes = 4 * (geometryUnits(s, i) - head);
        // Strip the zero padding of the last 32-bit unit: a text has no zero unit.
        length_ = wide_ ? bytes / 2 : bytes;
        const uint64_t padding = wide_ ? 1 : 3;
        for (uint64_t k = 0; k < padding && length_ > 0 && (*this)[length_ - 1] == 0; ++k) --length_;
    }
    int32_t path() const { return path_; }
    uint64_t length() const { return length_; }
    // The units as bytes when the text is kept a byte per unit, else null.
    const unsigned char* bytes() const { return wide_ ? nullptr : units_; }
    uint16_t operator[](uint64_t k) const {
        if (!wide_) return units_[k];
        uint16_t unit;
        memcpy(&unit, units_ + 2 * k, sizeof unit);
        return unit;
    }

private:
    const unsigned char* units_;
    uint64_t length_;
    int32_t path_;
    bool wide_;
};

// Inline: every entry point starts with these, vecAddObject once per figure.
inline bool magicOk(const void* doc) { return doc && rdU32(doc, VECTOR_MAGIC) == kMagic; }

// The state of a handle whose magic is right and whose vecInit succeeded, else null.
inline DocState* stateOf(const void* doc) {
    if (!magicOk(doc)) return nullptr;
    return static_cast<DocState*>(rdPtr(doc, VECTOR_STATE));
}

// ---- Shared by the document and object sources ----

// Grows an array to hold at least `need` elements: doubling while small, then
// by a quarter, so that a large document carries at most a fifth of slack.
// The array is unchanged when the allocation fails.
// `limit`, when given, caps the capacity (the geometry's never exceeds what its
// 32-bit offsets reach, so that room in it implies the offsets still fit).
template <typename T>
[[gnu::noinline]] bool grow(T*& array, uint64_t& capacity, uint64_t need,
                            uint64_t limit = std::numeric_limits<uint64_t>::max()) {
    uint64_t next = capacity < 16 ? 16 : capacity < 65536 ? capacity * 2 : capacity + capacity / 4;
    if (next < need) next = need;
    uint64_t maxCount = std::numeric_limits<uint64_t>::max() / sizeof(T);
    if (maxCount > limit) maxCount = limit;
    if (next > maxCount) next = maxCount;
    if (next < need) return false;
    void* grown = krnRealloc(array, next * sizeof(T), __LINE__, kTag);
    if (!grown) {
        // Retry with the exact size: near the limit the slack may be what fails.
        if (next == need) return false;
        next = need;
        grown = krnRealloc(array, next * sizeof(T), __LINE__, kTag);
        if (!grown) return false;
    }
    array = static_cast<T*>(grown);
    capacity = next;
    return true;
}

template <typename T>
inline bool reserve(T*& array, uint64_t& capacity, uint64_t need) {
    return need <= capacity || grow(array, capacity, need);
}

constexpr uint32_t kLayerRefMagic = 0x5259414Cu;  // "LAYR"

// A layer reference: magic, layer index, and the document state it belongs to.
inline int32_t layerFromRef(const DocState* s, const void* ref) {
    if (!ref || rdU32(ref, 0) != kLayerRefMagic) return -1;
    if (rdPtr(ref, 8) != static_cast<const void*>(s)) return -1;
    const int32_t index = rdI32(ref, 4);
    if (index < 0 || index >= s->layerCount) return -1;
    return index;
}

inline int32_t forced(const char* name, int32_t* status) { return krnTestTakeForced(name, status); }

// Whether any thread has a kernel trace or forced result armed: the entry
// points every object goes through skip both hooks' calls while none has.
inline const int32_t* const gHooksArmed = krnTestArmedFlag();
inline int32_t armedWord() { return __atomic_load_n(gHooksArmed, __ATOMIC_RELAXED); }
inline bool hooksArmed() { return __builtin_expect(armedWord() != 0, 0); }

}  // namespace napvec
