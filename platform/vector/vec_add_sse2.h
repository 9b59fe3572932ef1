// The SSE2 fast paths of adding objects, for the figures decoded pictures are
// made of: lines and rectangles, polylines and polygons, from the active
// layer, with every value an int32 bit for bit and room in the store; and
// the SSE2 helpers of the checked path (a point's pair of values at once,
// text units to bytes eight at a time). Included by vec_objects.cpp only,
// where NAPVEC_SSE2 is set; the differential tests hold every one of them
// to the plain reference (vecTestAddObjectReference).
#pragma once
#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

#include "kernel/bytes.h"
#include "kernel/descriptor.h"
#include "kernel/vec.h"
#include "platform/vector/vec_add.h"
#include "platform/vector/vec_internal.h"

namespace napvec::sse2 {

// Both coordinates of the point at p as int32, when each comes back bit for
// bit: the pair is converted at once; NaN and values out of range become
// 0x80000000, which fails the comparison unless the value was exactly -2^31.
inline bool pairFitsInt32(const unsigned char* p, int32_t xy[2]) {
    double in[2];
    memcpy(in, p, sizeof in);
    const __m128d v = _mm_loadu_pd(in);
    const __m128i narrow = _mm_cvttpd_epi32(v);
    const __m128i back = _mm_castpd_si128(_mm_cvtepi32_pd(narrow));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(back, _mm_castpd_si128(v))) != 0xFFFF) return false;
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(narrow));
    memcpy(xy, &both, sizeof both);
    return true;
}

// UTF-16 units, each below 256, to bytes eight at a time while eight are
// left (the saturating pack keeps each as it is); returns how many it wrote.
inline uint64_t narrowUnits(const unsigned char* text, uint64_t length, unsigned char* out) {
    uint64_t k = 0;
    for (; k + 8 <= length; k += 8) {
        __m128i eight;
        memcpy(&eight, text + 2 * k, sizeof eight);
        const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(eight, eight)));
        memcpy(out + k, &bytes, sizeof bytes);
    }
    return k;
}

// The fast paths write exactly what addChecked would; anything else (a size or type field that differs, a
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
static_assert(offsetof(Bounds, minY) == offsetof(Bounds, minX) + 8 &&
                  offsetof(Bounds, maxY) == offsetof(Bounds, maxX) + 8,
              "the fast paths fold the bounds as (x, y) pairs");

inline __m128d loadPair(const unsigned char* p) {
    __m128d v;
    memcpy(&v, p, sizeof v);
    return v;
}

// All ones where v comes back bit for bit from its int32 conversion `narrow`
// (see pairFitsInt32 below).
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

// The fast path of each type that has one, for an object of the active layer.
inline int32_t addObject(DocState* s, uint32_t type, const unsigned char* d) {
    switch (type) {
        case OBJECT_LINE: return addCorners<OBJECT_LINE, DESC_LINE_SIZE, 0>(s, d);
        case OBJECT_RECTANGLE: return addCorners<OBJECT_RECTANGLE, DESC_RECTANGLE_SIZE, DESC_RECTANGLE_BRUSH>(s, d);
        case OBJECT_POLYLINE: return addPointList<OBJECT_POLYLINE, DESC_POLYLINE_SIZE, 0>(s, d);
        case OBJECT_POLYGON: return addPointList<OBJECT_POLYGON, DESC_POLYGON_SIZE, DESC_POLYGON_BRUSH>(s, d);
        default: return addChecked(s, nullptr, type, d);
    }
}

}  // namespace napvec::sse2
