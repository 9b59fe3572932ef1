// Adding objects to a vector document: each descriptor checked field by field
// into a compact record and its geometry, fast paths for the integer figures
// that decoded pictures are made of, and the document's bounds as objects
// arrive. The test hooks that see every object live here too.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define NAPVEC_PAIRS_SSE2 1
#else
#define NAPVEC_PAIRS_SSE2 0
#endif

#include "kernel/bytes.h"
#include "kernel/descriptor.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/vec.h"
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
        case OBJECT_FILLED_ARC:
            includeArc(b, g[0], g[1], g[2], g[3], g[4]);
            break;
        default:
            break;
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

// Both coordinates of the point at p as int32, when each comes back bit for
// bit. SSE2 converts the pair at once: NaN and values out of range become
// 0x80000000, which fails the comparison unless the value was exactly -2^31.
inline bool pairFitsInt32(const unsigned char* p, int32_t xy[2]) {
#if NAPVEC_PAIRS_SSE2
    double in[2];
    memcpy(in, p, sizeof in);
    const __m128d v = _mm_loadu_pd(in);
    const __m128i narrow = _mm_cvttpd_epi32(v);
    const __m128i back = _mm_castpd_si128(_mm_cvtepi32_pd(narrow));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(back, _mm_castpd_si128(v))) != 0xFFFF) return false;
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(narrow));
    memcpy(xy, &both, sizeof both);
    return true;
#else
    return fitsInt32(rdF64(p, VECTOR_POINT_X), xy[0]) && fitsInt32(rdF64(p, VECTOR_POINT_Y), xy[1]);
#endif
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
uint64_t storePoints(DocState* s, const unsigned char* points, int32_t count, uint8_t& flags, Bounds& part) {
    const uint64_t pairs = static_cast<uint64_t>(count);
    uint64_t units = 2 * pairs;
    if (s->geometryCount + units > kMaxGeometryUnits) return 0;
    // The narrow size first: a list too long to hold fails before it is read.
    if (!reserveGeometry(s, s->geometryCount + units)) return 0;
    unsigned char* g = reinterpret_cast<unsigned char*>(s->geometry + s->geometryCount);
    int32_t xy[2];
    uint64_t i = 0;
    if (pairFitsInt32(points, xy)) {
        int32_t x0 = xy[0], y0 = xy[1], x1 = xy[0], y1 = xy[1];
        memcpy(g, xy, sizeof xy);
        for (i = 1; i < pairs; ++i) {
            if (!pairFitsInt32(points + i * VECTOR_POINT_SIZE, xy)) break;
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
// fast ones below leave to it.
[[gnu::noinline]] int32_t addChecked(DocState* s, void* layer, uint32_t type, const void* descriptor) {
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
    uint64_t units = points ? storePoints(s, points, pointCount, o.flags, part) : storeValues(s, v, n, o.flags, tail);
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
#if NAPVEC_PAIRS_SSE2
            // Eight units at a time while eight are left: each is below 256,
            // so the saturating pack keeps it as it is.
            for (; k + 8 <= textLength; k += 8) {
                __m128i eight;
                memcpy(&eight, text + 2 * k, sizeof eight);
                const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(eight, eight)));
                memcpy(out + k, &bytes, sizeof bytes);
            }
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

#if NAPVEC_PAIRS_SSE2
// The fast paths for the figures decoded pictures are made of: lines and
// rectangles, polylines and polygons, from the active layer, with every value
// an int32 bit for bit and room in the store. They write exactly what
// addChecked would; anything else (a size or type field that differs, a
// value that needs a double, growth) goes to it before anything has changed.
// Room in the geometry also means its 32-bit offsets fit: reserveGeometry
// never grows it past them.

static_assert(offsetof(ObjectRecord, penStyle) == 4 && offsetof(ObjectRecord, penColor) == 16 &&
                  offsetof(ObjectRecord, brushStyle) == 20 && offsetof(ObjectRecord, brushColor) == 24 &&
                  offsetof(ObjectRecord, geom) == 28,
              "the fast paths copy the pen and brush words as runs");
static_assert(PEN_WIDTH_X == PEN_STYLE + 4 && PEN_WIDTH_Y == PEN_STYLE + 8 && PEN_COLOR == PEN_STYLE + 12 &&
                  BRUSH_COLOR == BRUSH_STYLE + 4 && DESC_TYPE == DESC_SIZE_FIELD + 4,
              "the fast paths read the pen, the brush and the header as runs");
static_assert(VECTOR_POINT_Y == VECTOR_POINT_X + 8, "the fast paths load a point's x and y as a pair");
static_assert(offsetof(Bounds, minY) == offsetof(Bounds, minX) + 8 && offsetof(Bounds, maxY) == offsetof(Bounds, maxX) + 8,
              "the fast paths fold the bounds as (x, y) pairs");

inline __m128d loadPair(const unsigned char* p) {
    __m128d v;
    memcpy(&v, p, sizeof v);
    return v;
}

// All ones where v comes back bit for bit from its int32 conversion `narrow`
// (see pairFitsInt32).
inline __m128i roundTrips(__m128d v, __m128i narrow) {
    return _mm_cmpeq_epi32(_mm_castpd_si128(_mm_cvtepi32_pd(narrow)), _mm_castpd_si128(v));
}

inline bool allOnes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }

// The record of an object of the active layer: the pen's style, widths and
// colour and the brush's style and colour are runs of the descriptor.
template <size_t Pen, size_t Brush>
inline void writeRecord(DocState* s, int64_t index, uint32_t type, uint32_t geom, const unsigned char* d) {
    unsigned char rec[sizeof(ObjectRecord)];
    const uint32_t flags = Brush ? kHasBrush : 0;
    wrU32(rec, 0, type | flags << 8 | static_cast<uint32_t>(static_cast<uint16_t>(s->activeLayer)) << 16);
    memcpy(rec + offsetof(ObjectRecord, penStyle), d + Pen + PEN_STYLE, 16);
    if (Brush) memcpy(rec + offsetof(ObjectRecord, brushStyle), d + Brush + BRUSH_STYLE, 8);
    else wrU64(rec, offsetof(ObjectRecord, brushStyle), 0);
    wrU32(rec, offsetof(ObjectRecord, geom), geom);
    memcpy(s->objects + index, rec, sizeof rec);
}

// Folds an object's extent, (x, y) pairs of its least and greatest finite
// values, into the document's. An empty document's corners are +inf and
// -inf (clearBounds), so the first object needs no test; on ties MINPD and
// MAXPD return their second operand, as includePoint keeps what it has.
inline void foldBounds(Bounds& b, __m128d lo, __m128d hi) {
    unsigned char* at = reinterpret_cast<unsigned char*>(&b);
    __m128d had;
    memcpy(&had, at + offsetof(Bounds, minX), sizeof had);
    lo = _mm_min_pd(lo, had);
    memcpy(at + offsetof(Bounds, minX), &lo, sizeof lo);
    memcpy(&had, at + offsetof(Bounds, maxX), sizeof had);
    hi = _mm_max_pd(hi, had);
    memcpy(at + offsetof(Bounds, maxX), &hi, sizeof hi);
    b.any = 1;
}

template <uint32_t Type, uint32_t Size>
inline bool headerIs(const unsigned char* d) {
    return rdU64(d, DESC_SIZE_FIELD) == (uint64_t{Type} << 32 | Size);
}

template <uint32_t Type, uint32_t Size, size_t Brush>
inline int32_t addCorners(DocState* s, const unsigned char* d) {
    if (!headerIs<Type, Size>(d)) return addChecked(s, nullptr, Type, d);
    const __m128d a = loadPair(d + DESC_POINT_A), b = loadPair(d + DESC_POINT_B);
    const __m128i na = _mm_cvttpd_epi32(a), nb = _mm_cvttpd_epi32(b);
    const int64_t index = s->objectCount;
    const uint64_t at = s->geometryCount;
    if (!allOnes(_mm_and_si128(roundTrips(a, na), roundTrips(b, nb))) ||
        static_cast<uint64_t>(index) >= s->objectCapacity || at + 4 > s->geometryCapacity)
        return addChecked(s, nullptr, Type, d);
    const __m128i units = _mm_unpacklo_epi64(na, nb);
    memcpy(s->geometry + at, &units, sizeof units);
    writeRecord<DESC_CORNERS_PEN, Brush>(s, index, Type, static_cast<uint32_t>(at), d);
    s->geometryCount = at + 4;
    s->objectCount = index + 1;
    // includePoint of a, then of b: neither is -0.0, so the order of this pair is free.
    foldBounds(s->bounds, _mm_min_pd(b, a), _mm_max_pd(b, a));
    return STATUS_SUCCESS;
}

// The points of a list in the making: their extent and whether each so far
// came back from int32 bit for bit. The values that count are neither NaN
// nor -0.0, so the operands of MINPD and MAXPD may go either way round.
struct PointRun {
    __m128d lo, hi;
    __m128i ok;
};

inline __m128i firstPoint(PointRun& r, const unsigned char* p) {
    const __m128d v = loadPair(p);
    const __m128i n = _mm_cvttpd_epi32(v);
    r.ok = roundTrips(v, n);
    r.lo = r.hi = v;
    return n;
}

inline __m128i nextPoint(PointRun& r, const unsigned char* p) {
    const __m128d v = loadPair(p);
    const __m128i n = _mm_cvttpd_epi32(v);
    r.ok = _mm_and_si128(r.ok, roundTrips(v, n));
    r.lo = _mm_min_pd(r.lo, v);
    r.hi = _mm_max_pd(r.hi, v);
    return n;
}

inline void storePoint(unsigned char* out, __m128i n) {
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(n));
    memcpy(out, &both, sizeof both);
}

inline void storeTwoPoints(unsigned char* out, __m128i first, __m128i second) {
    const __m128i units = _mm_unpacklo_epi64(first, second);
    memcpy(out, &units, sizeof units);
}

// A list of N points, or (N = 0) of any count: with a count of its own, the
// shortest lists, most of them, take no loop.
template <uint32_t Type, uint32_t Size, size_t Brush, int32_t N>
inline int32_t addList(DocState* s, const unsigned char* d, const unsigned char* points, int32_t count) {
    const int64_t index = s->objectCount;
    const uint64_t at = s->geometryCount;
    const uint64_t units = 2 * static_cast<uint64_t>(N ? N : count);
    if (static_cast<uint64_t>(index) >= s->objectCapacity || at + units > s->geometryCapacity)
        return addChecked(s, nullptr, Type, d);
    // The points go past the end of the store before they are checked: they
    // count only once every one has come back.
    unsigned char* out = reinterpret_cast<unsigned char*>(s->geometry + at);
    PointRun r;
    const __m128i n0 = firstPoint(r, points);
    if constexpr (N == 3) {
        storeTwoPoints(out, n0, nextPoint(r, points + VECTOR_POINT_SIZE));
        storePoint(out + 16, nextPoint(r, points + 2 * VECTOR_POINT_SIZE));
    } else if constexpr (N == 4) {
        storeTwoPoints(out, n0, nextPoint(r, points + VECTOR_POINT_SIZE));
        const __m128i n2 = nextPoint(r, points + 2 * VECTOR_POINT_SIZE);
        storeTwoPoints(out + 16, n2, nextPoint(r, points + 3 * VECTOR_POINT_SIZE));
    } else {
        storePoint(out, n0);
        const uint64_t n = static_cast<uint64_t>(count);  // offsets in 64 bits: a long list overflows int
        for (uint64_t k = 1; k < n; ++k) storePoint(out + 8 * k, nextPoint(r, points + k * VECTOR_POINT_SIZE));
    }
    if (!allOnes(r.ok)) return addChecked(s, nullptr, Type, d);
    writeRecord<DESC_LIST_PEN, Brush>(s, index, Type, static_cast<uint32_t>(at), d);
    s->geometryCount = at + units;
    s->objectCount = index + 1;
    foldBounds(s->bounds, r.lo, r.hi);
    return STATUS_SUCCESS;
}

template <uint32_t Type, uint32_t Size, size_t Brush>
[[gnu::noinline]] int32_t addAnyList(DocState* s, const unsigned char* d, const unsigned char* points, int32_t count) {
    return addList<Type, Size, Brush, 0>(s, d, points, count);
}

template <uint32_t Type, uint32_t Size, size_t Brush>
inline int32_t addPointList(DocState* s, const unsigned char* d) {
    if (!headerIs<Type, Size>(d)) return addChecked(s, nullptr, Type, d);
    const unsigned char* points = static_cast<const unsigned char*>(rdPtr(d, DESC_LIST_POINTS));
    const int32_t count = rdI32(d, DESC_LIST_COUNT);
    if (!points) return addChecked(s, nullptr, Type, d);
    if (count == 3) return addList<Type, Size, Brush, 3>(s, d, points, count);
    if (count == 4) return addList<Type, Size, Brush, 4>(s, d, points, count);
    if (count <= 0) return addChecked(s, nullptr, Type, d);
    return addAnyList<Type, Size, Brush>(s, d, points, count);
}
#endif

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
    // The trace and forced result in a cold call, so that the common path saves no registers.
    if (hooksArmed()) return initObjectHooked(descriptor);
    // Nothing to prepare: the emitter fills every field this kernel reads.
    return descriptor ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

int32_t vecAddObject(void* doc, void* layer, uint32_t type, const void* descriptor, uint64_t flags) {
    (void)flags;
    // One test of both words while nothing is armed: the common path makes no call.
    if (anyHookArmed()) return addHooked(doc, layer, type, descriptor);
    DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
#if NAPVEC_PAIRS_SSE2
    if (descriptor && !layer) {
        const unsigned char* d = static_cast<const unsigned char*>(descriptor);
        switch (type) {
            case OBJECT_LINE: return addCorners<OBJECT_LINE, DESC_LINE_SIZE, 0>(s, d);
            case OBJECT_RECTANGLE: return addCorners<OBJECT_RECTANGLE, DESC_RECTANGLE_SIZE, DESC_RECTANGLE_BRUSH>(s, d);
            case OBJECT_POLYLINE: return addPointList<OBJECT_POLYLINE, DESC_POLYLINE_SIZE, 0>(s, d);
            case OBJECT_POLYGON: return addPointList<OBJECT_POLYGON, DESC_POLYGON_SIZE, DESC_POLYGON_BRUSH>(s, d);
            default: break;
        }
    }
#endif
    return addChecked(s, layer, type, descriptor);
}

void vecTestSetObjectHook(VecObjectHookFn fn, void* user) {
    if ((tHook != nullptr) != (fn != nullptr)) gHookThreads.fetch_add(fn ? 1 : -1, std::memory_order_relaxed);
    tHook = fn;
    tHookUser = user;
}

}  // extern "C"
