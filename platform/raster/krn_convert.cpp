// Depth conversion of bitmaps.
//
// Every depth is read row by row into packed colours (red | green << 8 |
// blue << 16) and written at the new depth. To a palette depth the palette is
// chosen from the picture: NAPLPS pictures are flat areas in few colours, so
// when the picture has no more distinct colours than the depth holds, exactly
// those colours are used (black stays exactly black). Otherwise the colours
// are quantised by median cut over a 5-5-5 histogram, and mapped to the
// palette through a 32K-entry cache of nearest entries, with Floyd-Steinberg
// error diffusion when asked for.
//
// New storage is obtained before anything changes, so a failure leaves both
// bitmaps as they were.
#include <string.h>

#include "krn_bitmap_internal.h"

namespace {

struct Bitmap {
    const unsigned char* pixels;
    int32_t width;
    int32_t rows;
    int32_t bpp;
    uint32_t stride;
    const unsigned char* palette;  // B, G, R, 0 entries
    int32_t paletteCount;
};

inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
inline uint32_t red(uint32_t c) { return c & 0xFF; }
inline uint32_t green(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t blue(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t key555(uint32_t c) { return ((red(c) >> 3) << 10) | ((green(c) >> 3) << 5) | (blue(c) >> 3); }

uint32_t paletteColour(const Bitmap& s, uint32_t index) {
    if (!s.palette || index >= static_cast<uint32_t>(s.paletteCount)) return 0;
    const unsigned char* e = s.palette + 4 * index;
    return pack(e[2], e[1], e[0]);
}

// Source row y as packed colours.
void readRow(const Bitmap& s, int32_t y, uint32_t* out) {
    const unsigned char* p = s.pixels + static_cast<size_t>(y) * s.stride;
    const int32_t w = s.width;
    switch (s.bpp) {
        case 1:
            for (int32_t x = 0; x < w; ++x) out[x] = paletteColour(s, (p[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (int32_t x = 0; x < w; ++x) out[x] = paletteColour(s, (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
            break;
        case 8: {
            uint32_t table[256];
            for (uint32_t i = 0; i < 256; ++i) table[i] = paletteColour(s, i);
            for (int32_t x = 0; x < w; ++x) out[x] = table[p[x]];
            break;
        }
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = static_cast<uint32_t>(p[2 * x]) | (static_cast<uint32_t>(p[2 * x + 1]) << 8);
                out[x] = pack(expand5((v >> 10) & 0x1F), expand5((v >> 5) & 0x1F), expand5(v & 0x1F));
            }
            break;
        case 24:
            for (int32_t x = 0; x < w; ++x) out[x] = pack(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
            break;
        default:  // 32
            for (int32_t x = 0; x < w; ++x) out[x] = pack(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
            break;
    }
}

void writeDirect(const uint32_t* in, int32_t w, int32_t bpp, unsigned char* p) {
    switch (bpp) {
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = key555(in[x]);
                p[2 * x] = static_cast<unsigned char>(v & 0xFF);
                p[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            }
            break;
        case 24:
            for (int32_t x = 0; x < w; ++x) {
                p[3 * x] = static_cast<unsigned char>(blue(in[x]));
                p[3 * x + 1] = static_cast<unsigned char>(green(in[x]));
                p[3 * x + 2] = static_cast<unsigned char>(red(in[x]));
            }
            break;
        default:  // 32
            for (int32_t x = 0; x < w; ++x) {
                p[4 * x] = static_cast<unsigned char>(blue(in[x]));
                p[4 * x + 1] = static_cast<unsigned char>(green(in[x]));
                p[4 * x + 2] = static_cast<unsigned char>(red(in[x]));
                p[4 * x + 3] = 0;
            }
            break;
    }
}

// Row of palette indices into the packed row p (storage is zero-filled).
void writeIndices(const uint8_t* idx, int32_t w, int32_t bpp, unsigned char* p) {
    switch (bpp) {
        case 1:
            for (int32_t x = 0; x < w; ++x)
                if (idx[x] & 1) p[x >> 3] = static_cast<unsigned char>(p[x >> 3] | (0x80u >> (x & 7)));
            break;
        case 4:
            for (int32_t x = 0; x < w; ++x)
                p[x >> 1] = static_cast<unsigned char>(p[x >> 1] | ((idx[x] & 0xF) << ((x & 1) ? 0 : 4)));
            break;
        default: memcpy(p, idx, static_cast<size_t>(w)); break;
    }
}

// Exact colours: a small open-addressing set; key colour + 1 (0 is empty).
constexpr uint32_t kSetSize = 1024;
struct ColourSet {
    uint32_t keys[kSetSize];
    uint8_t index[kSetSize];
    uint32_t colours[256];
    uint32_t count;
};

inline uint32_t slotOf(uint32_t c) { return ((c + 1) * 2654435761u) >> 22; }

// Finds c; adds it when absent and there is room. Returns the slot or -1 (full).
int32_t findOrAdd(ColourSet& set, uint32_t c, uint32_t limit) {
    uint32_t s = slotOf(c);
    for (;;) {
        const uint32_t k = set.keys[s];
        if (k == c + 1) return static_cast<int32_t>(s);
        if (k == 0) break;
        s = (s + 1) & (kSetSize - 1);
    }
    if (set.count >= limit) return -1;
    set.keys[s] = c + 1;
    set.colours[set.count] = c;
    set.index[s] = static_cast<uint8_t>(set.count);
    ++set.count;
    return static_cast<int32_t>(s);
}

// ---- Median cut over a 5-5-5 histogram ---------------------------------------

struct Cell {
    uint64_t count;
    uint64_t sum[3];  // red, green, blue
};

struct Box {
    int32_t lo[3];
    int32_t hi[3];  // inclusive, in 5-bit units; axis 0 red, 1 green, 2 blue
    uint64_t count;
};

inline uint32_t cellIndex(int32_t r, int32_t g, int32_t b) {
    return (static_cast<uint32_t>(r) << 10) | (static_cast<uint32_t>(g) << 5) | static_cast<uint32_t>(b);
}

// Shrinks the box to the cells that hold pixels and counts them.
void shrink(Box& box, const Cell* hist) {
    int32_t lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t count = 0;
    for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
                const uint64_t n = hist[cellIndex(r, g, b)].count;
                if (!n) continue;
                count += n;
                const int32_t v[3] = {r, g, b};
                for (int a = 0; a < 3; ++a) {
                    if (v[a] < lo[a]) lo[a] = v[a];
                    if (v[a] > hi[a]) hi[a] = v[a];
                }
            }
    box.count = count;
    if (count) {
        memcpy(box.lo, lo, sizeof lo);
        memcpy(box.hi, hi, sizeof hi);
    }
}

int32_t medianCut(const Cell* hist, uint32_t wanted, uint32_t* palette) {
    Box boxes[256];
    int32_t n = 1;
    boxes[0] = Box{{0, 0, 0}, {31, 31, 31}, 0};
    shrink(boxes[0], hist);
    while (static_cast<uint32_t>(n) < wanted) {
        // Split the most populous box that spans more than one cell.
        int32_t pick = -1;
        for (int32_t i = 0; i < n; ++i) {
            const Box& b = boxes[i];
            if (b.lo[0] == b.hi[0] && b.lo[1] == b.hi[1] && b.lo[2] == b.hi[2]) continue;
            if (pick < 0 || b.count > boxes[pick].count) pick = i;
        }
        if (pick < 0) break;
        Box& b = boxes[pick];
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
        // Population of each slice along the axis, then the median slice.
        uint64_t slice[32] = {};
        for (int32_t r = b.lo[0]; r <= b.hi[0]; ++r)
            for (int32_t g = b.lo[1]; g <= b.hi[1]; ++g)
                for (int32_t bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
                    const int32_t v[3] = {r, g, bl};
                    slice[v[axis]] += hist[cellIndex(r, g, bl)].count;
                }
        uint64_t acc = 0;
        int32_t cut = b.lo[axis];
        for (int32_t v = b.lo[axis]; v < b.hi[axis]; ++v) {
            acc += slice[v];
            cut = v;
            if (acc * 2 >= b.count) break;
        }
        Box upper = b;
        b.hi[axis] = cut;
        upper.lo[axis] = cut + 1;
        shrink(b, hist);
        shrink(upper, hist);
        boxes[n++] = upper;
    }
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Box& b = boxes[i];
        if (!b.count) continue;
        uint64_t sum[3] = {0, 0, 0};
        for (int32_t r = b.lo[0]; r <= b.hi[0]; ++r)
            for (int32_t g = b.lo[1]; g <= b.hi[1]; ++g)
                for (int32_t bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
                    const Cell& c = hist[cellIndex(r, g, bl)];
                    for (int a = 0; a < 3; ++a) sum[a] += c.sum[a];
                }
        palette[out++] = pack(static_cast<uint32_t>((sum[0] + b.count / 2) / b.count),
                              static_cast<uint32_t>((sum[1] + b.count / 2) / b.count),
                              static_cast<uint32_t>((sum[2] + b.count / 2) / b.count));
    }
    return out;
}

// Nearest palette entry of a 5-5-5 cell, filled on first use. One byte per
// cell and a bit set of filled cells keep the table within the first-level cache.
struct NearestCache {
    uint8_t entry[32768];
    uint64_t filled[512];
    const uint32_t* palette;
    int32_t count;

    void reset(const uint32_t* p, int32_t n) {
        memset(filled, 0, sizeof filled);
        palette = p;
        count = n;
    }

    uint8_t lookup(uint32_t c) {
        const uint32_t k = key555(c);
        if ((filled[k >> 6] >> (k & 63)) & 1) return entry[k];
        return fill(k);
    }

    uint8_t fill(uint32_t k) {
        const int32_t r = static_cast<int32_t>(expand5(k >> 10)), g = static_cast<int32_t>(expand5((k >> 5) & 31)),
                      b = static_cast<int32_t>(expand5(k & 31));
        int32_t best = 0;
        int64_t bestD = INT64_MAX;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t dr = r - static_cast<int32_t>(red(palette[i]));
            const int32_t dg = g - static_cast<int32_t>(green(palette[i]));
            const int32_t db = b - static_cast<int32_t>(blue(palette[i]));
            // Weighted for the eye: green counts most, blue least.
            const int64_t d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (d < bestD) {
                bestD = d;
                best = i;
            }
        }
        entry[k] = static_cast<uint8_t>(best);
        filled[k >> 6] |= 1ull << (k & 63);
        return static_cast<uint8_t>(best);
    }
};

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Bitmap describe(const void* bmp) {
    Bitmap b;
    b.pixels = static_cast<const unsigned char*>(rdPtr(bmp, BITMAP_PIXELS));
    b.width = rdI32(bmp, BITMAP_WIDTH);
    b.rows = rdI32(bmp, BITMAP_ROWS);
    b.bpp = rdI32(bmp, BITMAP_BPP);
    b.stride = rdU32(bmp, BITMAP_STRIDE);
    b.palette = static_cast<const unsigned char*>(rdPtr(bmp, BITMAP_PALETTE));
    b.paletteCount = rdI32(bmp, BITMAP_PALETTE_COUNT);
    if (b.paletteCount < 0 || !b.palette) b.paletteCount = 0;
    if (b.paletteCount > 256) b.paletteCount = 256;
    return b;
}

// Converts to a palette depth. Returns the palette size, or -1 when out of memory.
int32_t toPalette(const Bitmap& s, int32_t bpp, bool dither, unsigned char* out, uint32_t outStride,
                  uint32_t* palette) {
    const uint32_t limit = 1u << bpp;
    const size_t w = static_cast<size_t>(s.width);
    // Scratch for the exact path first; the quantising path adds its tables.
    unsigned char* block =
        static_cast<unsigned char*>(krnAlloc(1, w * 4 + w + sizeof(ColourSet) + 16, __LINE__, KRN_TAG));
    if (!block) return -1;
    uint32_t* row = reinterpret_cast<uint32_t*>(block);
    uint8_t* idx = block + w * 4;
    ColourSet* set = reinterpret_cast<ColourSet*>(block + ((w * 5 + 15) & ~static_cast<size_t>(15)));
    memset(set, 0, sizeof *set);

    // Distinct colours, stopping as soon as there are more than the depth holds.
    bool exact = true;
    for (int32_t y = 0; y < s.rows && exact; ++y) {
        readRow(s, y, row);
        uint32_t last = row[0] + 1;  // differs from row[0]
        for (size_t x = 0; x < w; ++x) {
            if (row[x] == last) continue;
            last = row[x];
            if (findOrAdd(*set, last, limit) < 0) {
                exact = false;
                break;
            }
        }
    }

    if (exact) {
        // Palette in ascending colour order, so the result does not depend on scan order.
        uint32_t order[256];
        const uint32_t n = set->count;
        memcpy(order, set->colours, n * sizeof(uint32_t));
        for (uint32_t i = 1; i < n; ++i)
            for (uint32_t j = i; j > 0 && order[j - 1] > order[j]; --j) {
                const uint32_t tmp = order[j];
                order[j] = order[j - 1];
                order[j - 1] = tmp;
            }
        for (uint32_t i = 0; i < n; ++i) {
            palette[i] = order[i];
            set->index[findOrAdd(*set, order[i], limit)] = static_cast<uint8_t>(i);
        }
        for (int32_t y = 0; y < s.rows; ++y) {
            readRow(s, y, row);
            uint32_t last = row[0] + 1;
            uint8_t lastIndex = 0;
            for (size_t x = 0; x < w; ++x) {
                if (row[x] != last) {
                    last = row[x];
                    lastIndex = set->index[findOrAdd(*set, last, limit)];
                }
                idx[x] = lastIndex;
            }
            writeIndices(idx, s.width, bpp, out + static_cast<size_t>(y) * outStride);
        }
        krnFree(block, __LINE__, KRN_TAG);
        return static_cast<int32_t>(n);
    }

    const size_t errSize = dither ? 2 * (w + 2) * 3 * sizeof(int32_t) : 0;
    unsigned char* tables = static_cast<unsigned char*>(
        krnAlloc(1, 32768 * sizeof(Cell) + sizeof(NearestCache) + errSize, __LINE__, KRN_TAG));
    if (!tables) {
        krnFree(block, __LINE__, KRN_TAG);
        return -1;
    }
    Cell* hist = reinterpret_cast<Cell*>(tables);
    NearestCache* cache = reinterpret_cast<NearestCache*>(tables + 32768 * sizeof(Cell));
    int32_t* err = reinterpret_cast<int32_t*>(tables + 32768 * sizeof(Cell) + sizeof(NearestCache));
    memset(hist, 0, 32768 * sizeof(Cell));
    bool hasBlack = false;
    for (int32_t y = 0; y < s.rows; ++y) {
        readRow(s, y, row);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t c = row[x];
            Cell& cell = hist[key555(c)];
            cell.count += 1;
            cell.sum[0] += red(c);
            cell.sum[1] += green(c);
            cell.sum[2] += blue(c);
            hasBlack |= c == 0;
        }
    }
    const int32_t n = medianCut(hist, limit, palette);
    if (hasBlack) {
        // The darkest entry becomes exact black: the background of a picture.
        int32_t darkest = 0;
        for (int32_t i = 1; i < n; ++i)
            if (red(palette[i]) + green(palette[i]) + blue(palette[i]) <
                red(palette[darkest]) + green(palette[darkest]) + blue(palette[darkest]))
                darkest = i;
        palette[darkest] = 0;
    }
    cache->reset(palette, n);

    if (!dither) {
        for (int32_t y = 0; y < s.rows; ++y) {
            readRow(s, y, row);
            for (size_t x = 0; x < w; ++x) idx[x] = cache->lookup(row[x]);
            writeIndices(idx, s.width, bpp, out + static_cast<size_t>(y) * outStride);
        }
    } else {
        // Floyd-Steinberg, errors kept in sixteenths. The error carried to the
        // right and the two pending sums of the row below stay in locals; each
        // slot of the row below is written once, when it is complete. Slot
        // x + 1 belongs to pixel x; slots 0 and w + 1 catch the spill at the edges.
        int32_t pal[3][256];
        for (int32_t i = 0; i < n; ++i) {
            pal[0][i] = static_cast<int32_t>(red(palette[i]));
            pal[1][i] = static_cast<int32_t>(green(palette[i]));
            pal[2][i] = static_cast<int32_t>(blue(palette[i]));
        }
        memset(err, 0, errSize);
        int32_t* cur = err;
        int32_t* next = err + (w + 2) * 3;
        for (int32_t y = 0; y < s.rows; ++y) {
            readRow(s, y, row);
            int32_t right[3] = {0, 0, 0}, pending0[3] = {0, 0, 0}, pending1[3] = {0, 0, 0};
            for (size_t x = 0; x < w; ++x) {
                const int32_t* e = cur + (x + 1) * 3;
                const uint32_t c = row[x];
                const int32_t src[3] = {static_cast<int32_t>(red(c)), static_cast<int32_t>(green(c)),
                                        static_cast<int32_t>(blue(c))};
                int32_t want[3];
                for (int a = 0; a < 3; ++a) want[a] = clamp255(src[a] + ((e[a] + right[a] + 8) >> 4));
                const uint8_t k = cache->lookup(pack(static_cast<uint32_t>(want[0]), static_cast<uint32_t>(want[1]),
                                                     static_cast<uint32_t>(want[2])));
                idx[x] = k;
                int32_t* below = next + x * 3;  // slot x, left of pixel x's own
                for (int a = 0; a < 3; ++a) {
                    const int32_t d = want[a] - pal[a][k];
                    right[a] = d * 7;
                    below[a] = pending0[a] + d * 3;
                    pending0[a] = pending1[a] + d * 5;
                    pending1[a] = d;
                }
            }
            for (int a = 0; a < 3; ++a) {
                next[w * 3 + a] = pending0[a];
                next[(w + 1) * 3 + a] = pending1[a];
            }
            writeIndices(idx, s.width, bpp, out + static_cast<size_t>(y) * outStride);
            int32_t* t = cur;
            cur = next;
            next = t;
        }
    }
    krnFree(tables, __LINE__, KRN_TAG);
    krnFree(block, __LINE__, KRN_TAG);
    return n;
}

}  // namespace

using namespace krn;

extern "C" int32_t krnConvertBitmap(void* target, void* source, uint32_t structSize, int32_t bitsPerPixel,
                                    int32_t flags, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                                    int32_t reserved4, int32_t reserved5) {
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    (void)reserved4;
    (void)reserved5;
    krnTrace("krnConvertBitmap");
    int32_t forced;
    if (krnTestTakeForced("krnConvertBitmap", &forced)) return forced;
    if (!target || structSize < BITMAP_HANDLE_SIZE || !isBitmap(source) || !validDepth(bitsPerPixel))
        return STATUS_INVALID_PARAMETER;
    const Bitmap s = describe(source);
    if (!s.pixels || s.width <= 0 || s.rows <= 0 || !validDepth(s.bpp) || s.stride < strideFor(s.width, s.bpp))
        return STATUS_INVALID_PARAMETER;

    const uint64_t stride = strideFor(s.width, bitsPerPixel);
    uint64_t bytes;
    if (stride > UINT32_MAX || __builtin_mul_overflow(stride, static_cast<uint64_t>(s.rows), &bytes))
        return STATUS_NO_MEMORY;
    unsigned char* pixels = static_cast<unsigned char*>(krnAlloc(1, bytes, __LINE__, KRN_TAG));
    if (!pixels) return STATUS_NO_MEMORY;
    memset(pixels, 0, bytes);

    unsigned char* entries = nullptr;
    int32_t count = 0;
    if (bitsPerPixel <= 8) {
        entries = allocPalette(1 << bitsPerPixel);
        uint32_t palette[256];
        if (entries)
            count = toPalette(s, bitsPerPixel, (flags & 2) != 0, pixels, static_cast<uint32_t>(stride), palette);
        if (!entries || count < 0) {
            if (entries) krnFree(entries, __LINE__, KRN_TAG);
            krnFree(pixels, __LINE__, KRN_TAG);
            return STATUS_NO_MEMORY;
        }
        memset(entries, 0, static_cast<size_t>(4) << bitsPerPixel);
        for (int32_t i = 0; i < count; ++i) {
            entries[4 * i] = static_cast<unsigned char>(blue(palette[i]));
            entries[4 * i + 1] = static_cast<unsigned char>(green(palette[i]));
            entries[4 * i + 2] = static_cast<unsigned char>(red(palette[i]));
        }
    } else {
        uint32_t* row = static_cast<uint32_t*>(krnAlloc(static_cast<uint64_t>(s.width), 4, __LINE__, KRN_TAG));
        if (!row) {
            krnFree(pixels, __LINE__, KRN_TAG);
            return STATUS_NO_MEMORY;
        }
        for (int32_t y = 0; y < s.rows; ++y) {
            readRow(s, y, row);
            writeDirect(row, s.width, bitsPerPixel, pixels + static_cast<size_t>(y) * stride);
        }
        krnFree(row, __LINE__, KRN_TAG);
    }

    // Commit: the target takes the new storage; what it held before is released
    // (for an in-place conversion, the source's storage and palette).
    if (isBitmap(target)) {
        void* old = rdPtr(target, BITMAP_PIXELS);
        if (old) krnFree(old, __LINE__, KRN_TAG);
        setPalette(target, nullptr, 0);
    } else {
        wrI32(target, BITMAP_ACCESS, 0);
    }
    wrU32(target, BITMAP_SIZE, BITMAP_HANDLE_SIZE);
    wrU32(target, BITMAP_MAGIC, kBitmapMagic);
    wrPtr(target, BITMAP_PIXELS, pixels);
    wrI32(target, BITMAP_WIDTH, s.width);
    wrI32(target, BITMAP_ROWS, s.rows);
    wrI32(target, BITMAP_BPP, bitsPerPixel);
    wrU32(target, BITMAP_STRIDE, static_cast<uint32_t>(stride));
    wrU64(target, BITMAP_DATA_SIZE, bytes);
    wrPtr(target, BITMAP_PALETTE, entries);
    wrI32(target, BITMAP_PALETTE_COUNT, entries ? count : 0);
    return STATUS_SUCCESS;
}
