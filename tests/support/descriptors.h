// Object descriptors built the way the emitters lay them out, for the tests
// that hand objects to the vector kernel directly.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/bytes.h"
#include "kernel/descriptor.h"

namespace naptest {

using Desc = std::vector<unsigned char>;

struct PenFields {
    uint32_t style = 0;
    int32_t widthX = 1;
    int32_t widthY = 1;
    uint32_t colour = 0xFFFFFF;
};

struct BrushFields {
    uint32_t style = BRUSH_HOLLOW;
    uint32_t colour = 0;  // written as it is, whatever the style
};

// A zero-filled descriptor of the type's size with its header, its pen and,
// where the type has one, its brush.
inline Desc makeDescriptor(uint32_t type, const PenFields& pen = {}, const BrushFields& brush = {}) {
    Desc d(descSizeOf(type), 0);
    descSetHeader(d.data(), descSizeOf(type), type);
    penWrite(d.data(), descPenAt(type), pen.style, pen.widthX, pen.widthY, pen.colour);
    if (const size_t at = descBrushAt(type)) {
        wrU32(d.data(), at + BRUSH_SIZE_FIELD, BRUSH_BLOCK_SIZE);
        wrU32(d.data(), at + BRUSH_STYLE, brush.style);
        brushSetColor(d.data(), at, brush.colour);
    }
    return d;
}

// Line and rectangle corners.
inline void setCorners(Desc& d, double x1, double y1, double x2, double y2) {
    descSetPoint(d.data(), DESC_POINT_A, x1, y1);
    descSetPoint(d.data(), DESC_POINT_B, x2, y2);
}

// A point list of (x, y) pairs as VectorPoint entries; the other bytes hold `fill`.
inline std::vector<unsigned char> pointListBytes(const std::vector<std::pair<double, double>>& pts,
                                                 unsigned char fill = 0) {
    std::vector<unsigned char> out(pts.size() * VECTOR_POINT_SIZE, fill);
    for (size_t i = 0; i < pts.size(); ++i) {
        wrF64(out.data(), i * VECTOR_POINT_SIZE + VECTOR_POINT_X, pts[i].first);
        wrF64(out.data(), i * VECTOR_POINT_SIZE + VECTOR_POINT_Y, pts[i].second);
    }
    return out;
}

// Polyline and polygon: the list's address and count.
inline void setPointList(Desc& d, const void* list, int32_t count) {
    wrPtr(d.data(), DESC_LIST_POINTS, list);
    wrI32(d.data(), DESC_LIST_COUNT, count);
}

inline void setCircle(Desc& d, double cx, double cy, double r) {
    descSetPoint(d.data(), DESC_POINT_A, cx, cy);
    wrF64(d.data(), DESC_CIRCLE_RADIUS, r);
}

// Arc and filled arc: centre, radius, start angle and sweep.
inline void setArc(Desc& d, uint32_t type, double cx, double cy, double r, double start, double sweep) {
    descSetPoint(d.data(), DESC_POINT_A, cx, cy);
    const size_t at = type == OBJECT_ARC ? DESC_ARC_VALUES : DESC_FILLED_ARC_VALUES;
    wrF64(d.data(), at + ARC_VALUE_RADIUS, r);
    wrF64(d.data(), at + ARC_VALUE_START, start);
    wrF64(d.data(), at + ARC_VALUE_SWEEP, sweep);
}

// Text: anchor, the string's address, path code and character height.
inline void setText(Desc& d, const void* text, double ax, double ay, double height, int32_t path) {
    descSetPoint(d.data(), DESC_POINT_A, ax, ay);
    wrPtr(d.data(), DESC_TEXT_STRING, text);
    wrI32(d.data(), DESC_TEXT_PATH, path);
    wrF64(d.data(), DESC_TEXT_HEIGHT, height);
}

}  // namespace naptest
