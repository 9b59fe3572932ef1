// The vector kernel's own document state, shared by the document and painter
// sources. Objects are stored compactly: a fixed 32-byte record each, their
// geometry in one growable array of doubles and their text in one growable
// array of UTF-16 units, so that a document of a million figures stays small.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kernel/bytes.h"
#include "kernel/vec.h"

namespace napvec {

inline constexpr const char* kTag = "platform/vector";
inline constexpr uint32_t kMagic = 0x44434556u;  // "VECD"
inline constexpr int32_t kMaxLayers = 65535;

// Geometry layout per type, in doubles from ObjectRecord::geom:
//   line, rectangle:      x1 y1 x2 y2
//   polyline, polygon:    count, then count (x, y) pairs
//   circle:               cx cy r
//   arc, filled arc:      cx cy r start sweep
//   text:                 ax ay height path textOffset textLength
struct ObjectRecord {
    uint8_t type;
    uint8_t hasBrush;
    uint16_t layer;
    uint32_t penStyle;
    int32_t penWidthX;
    int32_t penWidthY;
    uint32_t penColor;
    uint32_t brushStyle;
    uint32_t brushColor;
    uint32_t geom;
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
    double* geometry;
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
};

// The state of a handle whose magic is right and whose vecInit succeeded, else null.
DocState* stateOf(const void* doc);
bool magicOk(const void* doc);

}  // namespace napvec
