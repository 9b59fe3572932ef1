// Little-endian field access at byte offsets of host and kernel records.
// Records are plain byte arrays; every read and write goes through memcpy so
// that no misaligned pointer is ever formed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#include <bit>
static_assert(std::endian::native == std::endian::little, "records are little-endian");
#endif

static inline uint32_t rdU32(const void* base, size_t off) {
    uint32_t v;
    memcpy(&v, (const unsigned char*)base + off, sizeof v);
    return v;
}
static inline int32_t rdI32(const void* base, size_t off) {
    int32_t v;
    memcpy(&v, (const unsigned char*)base + off, sizeof v);
    return v;
}
static inline uint64_t rdU64(const void* base, size_t off) {
    uint64_t v;
    memcpy(&v, (const unsigned char*)base + off, sizeof v);
    return v;
}
static inline double rdF64(const void* base, size_t off) {
    double v;
    memcpy(&v, (const unsigned char*)base + off, sizeof v);
    return v;
}
static inline void* rdPtr(const void* base, size_t off) {
    void* v;
    memcpy(&v, (const unsigned char*)base + off, sizeof v);
    return v;
}
static inline void wrU32(void* base, size_t off, uint32_t v) { memcpy((unsigned char*)base + off, &v, sizeof v); }
static inline void wrI32(void* base, size_t off, int32_t v) { memcpy((unsigned char*)base + off, &v, sizeof v); }
static inline void wrU64(void* base, size_t off, uint64_t v) { memcpy((unsigned char*)base + off, &v, sizeof v); }
static inline void wrF64(void* base, size_t off, double v) { memcpy((unsigned char*)base + off, &v, sizeof v); }
static inline void wrPtr(void* base, size_t off, const void* v) { memcpy((unsigned char*)base + off, &v, sizeof v); }

// The vector kernel's 28-byte point: x, y, z as doubles, then one 32-bit word.
#define VECTOR_POINT_SIZE 28
#define VECTOR_POINT_X 0     /* f64 */
#define VECTOR_POINT_Y 8     /* f64 */
#define VECTOR_POINT_Z 16    /* f64 */
#define VECTOR_POINT_WORD 24 /* u32 */
typedef struct VectorPoint {
    unsigned char bytes[VECTOR_POINT_SIZE];
} VectorPoint;

static inline double vpX(const VectorPoint* p) { return rdF64(p->bytes, VECTOR_POINT_X); }
static inline double vpY(const VectorPoint* p) { return rdF64(p->bytes, VECTOR_POINT_Y); }
static inline double vpZ(const VectorPoint* p) { return rdF64(p->bytes, VECTOR_POINT_Z); }
static inline void vpSetX(VectorPoint* p, double v) { wrF64(p->bytes, VECTOR_POINT_X, v); }
static inline void vpSetY(VectorPoint* p, double v) { wrF64(p->bytes, VECTOR_POINT_Y, v); }
static inline void vpSetZ(VectorPoint* p, double v) { wrF64(p->bytes, VECTOR_POINT_Z, v); }
