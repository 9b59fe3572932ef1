// Adding objects to a vector document: each descriptor checked field by field
// into a compact record and its geometry (the fast paths for the integer
// figures decoded pictures are made of are in vec_add_sse2.h, chosen here in
// vecAddObject), and the document's bounds as objects arrive. The test hooks
// that see every object live here too.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "kernel/bytes.h"
#include "kernel/descriptor.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/vec.h"
#include "platform/vector/vec_add.h"
#if NAPVEC_SSE2
#include "platform/vector/vec_add_sse2.h"
#endif
#include "platform/vector/vec_internal.h"
#include "platform/vector/vec_text.h"

using namespace napvec;

namespace {

thread_local VecObjectHookFn tHook = nullptr;
thread_local void* tHookUser = nullptr;
// Threads with an object hook set: while none is, vecAddObject skips the
// thread-local lookup, which costs a call in a shared library.
std::atomic<int32_t> gHookThreads{0};

constexpr uint64_t kMaxGeometryUnits = std::numeric_limits<uint32_t>::max();

inline bool reserveGeometry(DocState* s, uint64_t need) {
    return need <= s->geometryCapacity || grow(s->geometry, s->geometryCapacity, need, kMaxGeometryUnits);
}

void includePoint(Bounds& b, double x, double y) {
    if (!isfinite(x) || !isfinite(y)) return;
    if (!b.any) {
        b.any = 1;
        b.minX = b.maxX = x;
        b.minY = b.maxY = y;
        return;
    }
    if (x < b.minX) b.minX = x;
    if (x > b.maxX) b.maxX = x;
    if (y < b.minY) b.minY = y;
    if (y > b.maxY) b.maxY = y;
}

void includeBox(Bounds& b, double x0, double y0, double x1, double y1) {
    if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
    includePoint(b, x0, y0);
    includePoint(b, x1, y1);
}

constexpr double kPi = 3.14159265358979323846;

// An arc's own extent: its end points and every axis extreme its sweep passes.
void includeArc(Bounds& b, double cx, double cy, double r, double start, double sweep) {
    if (!isfinite(cx) || !isfinite(cy) || !isfinite(r) || !isfinite(start) || !isfinite(sweep)) return;
    r = fabs(r);
    if (fabs(sweep) >= 360.0) {
        includeBox(b, cx - r, cy - r, cx + r, cy + r);
        return;
    }
    double a0 = sweep >= 0 ? start : start + sweep;
    a0 = fmod(a0, 360.0);
    if (a0 < 0) a0 += 360.0;
    const double a1 = a0 + fabs(sweep);
    auto at = [&](double deg) {
        const double rad = deg * kPi / 180.0;
        includePoint(b, cx + r * cos(rad), cy + r * sin(rad));
    };
    at(a0);
    at(a1);
    // The axis directions 0, 90, 180, 270 (and again up to 720) inside the sweep.
    static const double kAxisX[4] = {1, 0, -1, 0};
    static const double kAxisY[4] = {0, 1, 0, -1};
    for (int k = static_cast<int>(ceil(a0 / 90.0)); k * 90.0 <= a1; ++k) {
        includePoint(b, cx + r * kAxisX[k & 3], cy + r * kAxisY[k & 3]);
    }
}

// The first and last column and row of a text's cells, from the ends of
// each run of cells the layout hands over and from the single cells.
struct CellExtent {
    bool any = false;
    int64_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    void operator()(const CellPlace& c) { cells(c, c); }
    void cells(const CellPlace& first, const CellPlace& last) {
        if (!any) {
            any = true;
            col0 = col1 = first.column;
            row0 = row1 = first.row;
        }
        col0 = std::min({col0, first.column, last.column});
        col1 = std::max({col1, first.column, last.column});
        row0 = std::min({row0, first.row, last.row});
        row1 = std::max({row1, first.row, last.row});
    }
};

// The union of a text's cells as the one layout places them (vec_text.h);
// nothing for a text without a cell. Cell edges grow monotonically with the
// column and row, so the first and last column and row give the union.
void includeText(Bounds& b, double ax, double ay, double height, const Text& text) {
    // Bytes, as nearly every decoded text is kept, let the layout drop its
    // surrogate tests: no byte is one.
    const unsigned char* bytes = text.bytes();
    const CellExtent e = bytes ? layoutCells(bytes, text.length(), text.path(), CellExtent{})
                               : layoutCells(text, text.length(), text.path(), CellExtent{});
    if (!e.any) return;
    const VecTextCell first = cellBox(CellPlace{0, e.col0, e.row0}, ax, ay, height);
    const VecTextCell last = cellBox(CellPlace{0, e.col1, e.row1}, ax, ay, height);
    includeBox(b, first.left, last.bottom, last.right, first.top);
}

// The extent of a circle, arc or line-like object, from the values it was added with.
void includeValues(Bounds& b, uint32_t type, const double* g) {
    switch (type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE:
            includePoint(b, g[0], g[1]);
            includePoint(b, g[2], g[3]);
            break;
        case OBJECT_CIRCLE: {
            const double r = fabs(g[2]);
            includeBox(b, g[0] - r, g[1] - r, g[0] + r, g[1] + r);
            break;
        }
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC: includeArc(b, g[0], g[1], g[2], g[3], g[4]); break;
        default: break;
    }
}

// Folds the extent of one object's points into the document's: the same
// result as including each point in turn, ties included.
void includeBounds(Bounds& b, const Bounds& part) {
    if (!part.any) return;
    if (!b.any) {
        b = part;
        return;
    }
    if (part.minX < b.minX) b.minX = part.minX;
    if (part.maxX > b.maxX) b.maxX = part.maxX;
    if (part.minY < b.minY) b.minY = part.minY;
    if (part.maxY > b.maxY) b.maxY = part.maxY;
}

// Whether v comes back from int32 bit for bit: not a fraction, -0.0, NaN or
// out of range. The range test comes first, so the conversion is defined.
inline bool fitsInt32(double v, int32_t& out) {
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
    out = static_cast<int32_t>(v);
    return std::bit_cast<uint64_t>(static_cast<double>(out)) == std::bit_cast<uint64_t>(v);
}

// Both coordinates of the point at p as int32, when each comes back bit for bit.
template <bool Sse2>
inline bool pairFitsInt32(const unsigned char* p, int32_t xy[2]) {
#if NAPVEC_SSE2
    if constexpr (Sse2) return sse2::pairFitsInt32(p, xy);
#endif
    return fitsInt32(rdF64(p, VECTOR_POINT_X), xy[0]) && fitsInt32(rdF64(p, VECTOR_POINT_Y), xy[1]);
}

// Writes n values past the end of the geometry, without counting them yet:
// as int32 when all of them fit, else as doubles. Room is made for `tail`
// more units after them, which the caller fills. Returns the units the
// values take, 0 when the store cannot grow (the document is then as it was).
uint64_t storeValues(DocState* s, const double* v, uint32_t n, uint8_t& flags, uint64_t tail = 0) {
    int32_t narrow[8];
    bool fits = true;
    for (uint32_t i = 0; i < n; ++i) fits &= fitsInt32(v[i], narrow[i]);
    const uint64_t units = fits ? n : 2 * uint64_t{n};
    if (s->geometryCount + units + tail > kMaxGeometryUnits) return 0;
    if (!reserveGeometry(s, s->geometryCount + units + tail)) return 0;
    uint32_t* g = s->geometry + s->geometryCount;
    if (fits) {
        memcpy(g, narrow, n * sizeof(int32_t));
    } else {
        memcpy(g, v, n * sizeof(double));
        flags |= kWideGeometry;
    }
    return units;
}

// The same for a point list, and its extent into `part`.
template <bool Sse2>
uint64_t storePoints(DocState* s, const unsigned char* points, int32_t count, uint8_t& flags, Bounds& part) {
    const uint64_t pairs = static_cast<uint64_t>(count);
    uint64_t units = 2 * pairs;
    if (s->geometryCount + units > kMaxGeometryUnits) return 0;
    // The narrow size first: a list too long to hold fails before it is read.
    if (!reserveGeometry(s, s->geometryCount + units)) return 0;
    unsigned char* g = reinterpret_cast<unsigned char*>(s->geometry + s->geometryCount);
    int32_t xy[2];
    uint64_t i = 0;
    if (pairFitsInt32<Sse2>(points, xy)) {
        int32_t x0 = xy[0], y0 = xy[1], x1 = xy[0], y1 = xy[1];
        memcpy(g, xy, sizeof xy);
        for (i = 1; i < pairs; ++i) {
            if (!pairFitsInt32<Sse2>(points + i * VECTOR_POINT_SIZE, xy)) break;
            memcpy(g + 8 * i, xy, sizeof xy);
            x0 = xy[0] < x0 ? xy[0] : x0;
            x1 = xy[0] > x1 ? xy[0] : x1;
            y0 = xy[1] < y0 ? xy[1] : y0;
            y1 = xy[1] > y1 ? xy[1] : y1;
        }
        part = Bounds{1, double(x0), double(y0), double(x1), double(y1)};
    }
    if (i == pairs) return units;
    // Some value needs a double: store the whole list that way.
    units = 2 * units;
    if (s->geometryCount + units > kMaxGeometryUnits) return 0;
    if (!reserveGeometry(s, s->geometryCount + units)) return 0;
    g = reinterpret_cast<unsigned char*>(s->geometry + s->geometryCount);
    part = Bounds{};
    for (i = 0; i < pairs; ++i) {
        const unsigned char* p = points + i * VECTOR_POINT_SIZE;
        const double x = rdF64(p, VECTOR_POINT_X), y = rdF64(p, VECTOR_POINT_Y);
        wrF64(g, 16 * i, x);
        wrF64(g, 16 * i + 8, y);
        includePoint(part, x, y);
    }
    flags |= kWideGeometry;
    return units;
}

// The pen, and the brush of the types that have one, into the record.
void readPenBrush(ObjectRecord& o, const unsigned char* d, size_t pen, size_t brush) {
    o.penStyle = penStyleOf(d, pen);
    o.penWidthX = penWidthXOf(d, pen);
    o.penWidthY = penWidthYOf(d, pen);
    o.penColor = penColorOf(d, pen);
    if (brush) {
        o.flags = kHasBrush;
        o.brushStyle = brushStyleOf(d, brush);
        o.brushColor = brushColorOf(d, brush);
    }
}

constexpr uint64_t kMaxTextScan = uint64_t{1} << 24;

// Any object, checked field by field: the path of every type and value the
// fast ones (vec_add_sse2.h) leave to it. Sse2 picks the SSE2 helpers for the
// point lists and the text bytes; without them it is the reference path.
template <bool Sse2>
int32_t addCheckedWith(DocState* s, void* layer, uint32_t type, const void* descriptor) {
    const uint32_t size = descSizeOf(type);
    if (!descriptor || size == 0) return STATUS_INVALID_PARAMETER;
    const unsigned char* d = static_cast<const unsigned char*>(descriptor);
    if (descSize(d) != size || descType(d) != type) return STATUS_INVALID_PARAMETER;

    int32_t layerIndex = s->activeLayer;
    if (layer) {
        layerIndex = layerFromRef(s, layer);
        if (layerIndex < 0) return STATUS_INVALID_PARAMETER;
    }

    ObjectRecord o{};
    o.type = static_cast<uint8_t>(type);
    o.layer = static_cast<uint16_t>(layerIndex);
    double v[6];  // the values of a fixed-size type
    uint32_t n = 0;
    const unsigned char* points = nullptr;
    int32_t pointCount = 0;
    const unsigned char* text = nullptr;
    uint64_t textLength = 0;
    uint16_t textBits = 0;  // every unit ORed: below 256 means a byte each will do
    int32_t textPath = 0;
    switch (type) {
        case OBJECT_LINE:
        case OBJECT_RECTANGLE:
            readPenBrush(o, d, DESC_CORNERS_PEN, type == OBJECT_RECTANGLE ? DESC_RECTANGLE_BRUSH : 0);
            v[0] = descPointX(d, DESC_POINT_A);
            v[1] = descPointY(d, DESC_POINT_A);
            v[2] = descPointX(d, DESC_POINT_B);
            v[3] = descPointY(d, DESC_POINT_B);
            n = 4;
            break;
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON:
            readPenBrush(o, d, DESC_LIST_PEN, type == OBJECT_POLYGON ? DESC_POLYGON_BRUSH : 0);
            points = static_cast<const unsigned char*>(rdPtr(d, DESC_LIST_POINTS));
            pointCount = rdI32(d, DESC_LIST_COUNT);
            if (pointCount <= 0 || !points) return STATUS_INVALID_PARAMETER;
            break;
        case OBJECT_CIRCLE:
            readPenBrush(o, d, DESC_CIRCLE_PEN, DESC_CIRCLE_BRUSH);
            v[0] = descPointX(d, DESC_POINT_A);
            v[1] = descPointY(d, DESC_POINT_A);
            v[2] = rdF64(d, DESC_CIRCLE_RADIUS);
            n = 3;
            break;
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC: {
            const bool filled = type == OBJECT_FILLED_ARC;
            readPenBrush(o, d, DESC_ARC_PEN, filled ? DESC_FILLED_ARC_BRUSH : 0);
            const size_t at = filled ? DESC_FILLED_ARC_VALUES : DESC_ARC_VALUES;
            v[0] = descPointX(d, DESC_POINT_A);
            v[1] = descPointY(d, DESC_POINT_A);
            v[2] = rdF64(d, at + ARC_VALUE_RADIUS);
            v[3] = rdF64(d, at + ARC_VALUE_START);
            v[4] = rdF64(d, at + ARC_VALUE_SWEEP);
            n = 5;
            break;
        }
        case OBJECT_TEXT: {
            readPenBrush(o, d, DESC_TEXT_PEN, DESC_TEXT_BRUSH);
            text = static_cast<const unsigned char*>(rdPtr(d, DESC_TEXT_STRING));
            if (!text) return STATUS_INVALID_PARAMETER;
            // Read unit by unit through memcpy (the string need not be aligned,
            // nor be readable past its terminator), eight between tests of the
            // limit, which is a multiple of eight.
            static_assert(kMaxTextScan % 8 == 0, "the scan tests the limit every eight units");
            textLength = kMaxTextScan;
            for (uint64_t base = 0; base < kMaxTextScan; base += 8) {
                uint64_t k = 0;
                for (; k < 8; ++k) {
                    uint16_t unit;
                    memcpy(&unit, text + 2 * (base + k), sizeof unit);
                    if (unit == 0) break;
                    textBits |= unit;
                }
                if (k < 8) {
                    textLength = base + k;
                    break;
                }
            }
            if (textLength == kMaxTextScan) return STATUS_INVALID_PARAMETER;
            v[0] = descPointX(d, DESC_POINT_A);
            v[1] = descPointY(d, DESC_POINT_A);
            v[2] = rdF64(d, DESC_TEXT_HEIGHT);
            textPath = rdI32(d, DESC_TEXT_PATH);
            n = 3;
            break;
        }
        default: return STATUS_INVALID_PARAMETER;
    }

    // Reserve everything before anything is counted, so that a failure leaves
    // the document as it was.
    if (!reserve(s->objects, s->objectCapacity, static_cast<uint64_t>(s->objectCount) + 1)) return STATUS_NO_MEMORY;
    const bool wideText = textBits >= 256;
    // A text's path and its units follow its values: a byte or two each, padded.
    const uint64_t textUnits = text ? (textLength * (wideText ? 2 : 1) + 3) / 4 : 0;
    const uint64_t tail = text ? 1 + textUnits : 0;
    Bounds part{};
    uint64_t units =
        points ? storePoints<Sse2>(s, points, pointCount, o.flags, part) : storeValues(s, v, n, o.flags, tail);
    if (units == 0) return STATUS_NO_MEMORY;
    if (text) {
        unsigned char* g = reinterpret_cast<unsigned char*>(s->geometry + s->geometryCount + units);
        wrI32(g, 0, textPath);
        unsigned char* out = g + 4;
        if (textUnits > 0) memset(out + 4 * (textUnits - 1), 0, 4);
        if (wideText) {
            o.flags |= kWideText;
            memcpy(out, text, 2 * textLength);
        } else {
            uint64_t k = 0;
#if NAPVEC_SSE2
            if constexpr (Sse2) k = sse2::narrowUnits(text, textLength, out);
#endif
            for (; k < textLength; ++k) {
                uint16_t unit;
                memcpy(&unit, text + 2 * k, sizeof unit);
                out[k] = static_cast<unsigned char>(unit);
            }
        }
        units += tail;
    }

    o.geom = static_cast<uint32_t>(s->geometryCount);
    s->objects[s->objectCount] = o;
    s->geometryCount += units;
    ++s->objectCount;
    if (points) includeBounds(s->bounds, part);
    else if (text) includeText(s->bounds, v[0], v[1], v[2], Text(s, s->objectCount - 1));
    else includeValues(s->bounds, type, v);
    return STATUS_SUCCESS;
}

}  // namespace

namespace napvec {

[[gnu::noinline]] int32_t addChecked(DocState* s, void* layer, uint32_t type, const void* descriptor) {
    return addCheckedWith<NAPVEC_SSE2 != 0>(s, layer, type, descriptor);
}

[[gnu::noinline]] int32_t addReference(DocState* s, void* layer, uint32_t type, const void* descriptor) {
    return addCheckedWith<false>(s, layer, type, descriptor);
}

}  // namespace napvec

namespace {

// An armed trace or forced result, or an object hook on some thread.
inline bool anyHookArmed() {
    return __builtin_expect((armedWord() | gHookThreads.load(std::memory_order_relaxed)) != 0, 0);
}

[[gnu::noinline, gnu::cold]] int32_t initObjectHooked(void* descriptor) {
    krnTrace("vecInitObject");
    int32_t status;
    if (forced("vecInitObject", &status)) return status;
    return descriptor ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// With a trace, a forced result or an object hook armed: the calls those
// make, then the checked path.
[[gnu::noinline, gnu::cold]] int32_t addHooked(void* doc, void* layer, uint32_t type, const void* descriptor) {
    if (hooksArmed()) krnTrace("vecAddObject");
    if (gHookThreads.load(std::memory_order_relaxed) != 0 && tHook) tHook(descriptor, type, tHookUser);
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    int32_t status;
    if (hooksArmed() && forced("vecAddObject", &status)) return status;
    return addChecked(s, layer, type, descriptor);
}

}  // namespace

extern "C" {

int32_t vecInitObject(void* descriptor) {
    // The trace and forced result out of line: the common path stays short.
    if (hooksArmed()) return initObjectHooked(descriptor);
    // Nothing to prepare: the emitter fills every field this kernel reads.
    return descriptor ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

int32_t vecAddObject(void* doc, void* layer, uint32_t type, const void* descriptor, uint64_t flags) {
    (void)flags;
    // One test of both words while nothing is armed.
    if (anyHookArmed()) return addHooked(doc, layer, type, descriptor);
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
        // The one place the fast paths are chosen: the SSE2 ones where built,
        // for the active layer; everything else takes the checked path.
#if NAPVEC_SSE2
    if (descriptor && !layer) return sse2::addObject(s, type, static_cast<const unsigned char*>(descriptor));
#endif
    return addChecked(s, layer, type, descriptor);
}

int32_t vecTestAddObjectReference(void* doc, void* layer, uint32_t type, const void* descriptor) {
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    return addReference(s, layer, type, descriptor);
}

void vecTestSetObjectHook(VecObjectHookFn fn, void* user) {
    if ((tHook != nullptr) != (fn != nullptr)) gHookThreads.fetch_add(fn ? 1 : -1, std::memory_order_relaxed);
    tHook = fn;
    tHookUser = user;
}

}  // extern "C"
