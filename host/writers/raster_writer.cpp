#include "raster_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace naplps {
namespace {

uint32_t pixelsPerMetre(int32_t dpi) {
    if (dpi <= 0) return 0;
    return static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

// The palette padded with black to every index the depth can hold, so that
// each pixel value names an entry.
std::vector<unsigned char> fullPalette(const RasterImage& image) {
    const size_t entries = size_t{1} << image.bitsPerPixel;
    std::vector<unsigned char> p(entries * 4, 0);
    std::memcpy(p.data(), image.palette.data(), std::min(p.size(), image.palette.size()));
    return p;
}

// ---- PNG ----------------------------------------------------------------
//
// Written by hand around libdeflate: the format needs only a few chunks, and
// libdeflate compresses a whole image in one call faster than zlib and smaller
// at each level. Level 4 was chosen on the 215 terminal pages of the corpora
// (4-bit rows, no filter): 0.29 ms a page for 1.26 MB in all, against zlib
// level 3 at 0.45 ms for 1.51 MB; level 6 takes half as long again for 7 %
// less. On RGB pictures of the filter (Sub filter) it is 0.55 ms against 0.82.
constexpr int kFastLevel = 4;
constexpr int kSmallestLevel = 12;

// Buffers kept by each thread between images (a batch's workers convert many),
// up to a size worth keeping; larger ones are given back after each image.
constexpr size_t kKeptBufferBytes = size_t{16} << 20;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Bytes that are written before they are read, so never cleared: a fresh
// buffer's pages are touched only as far as they are used (the compressor's
// bound is several times what flat pictures need).
class Buffer {
public:
    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void resize(size_t n) {
        if (n > capacity_) {
            bytes_.reset(new unsigned char[n]);
            capacity_ = n;
        }
        size_ = n;
    }
    void release() {
        bytes_.reset();
        size_ = capacity_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    size_t size_ = 0, capacity_ = 0;
};

struct PngScratch {
    Buffer rows;        // filter byte + samples, row after row
    Buffer trial;       // another filtering, for the smallest encoding
    Buffer compressed;  // one zlib stream
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor[2];  // fast, smallest

    libdeflate_compressor* compressorFor(bool smallest) {
        auto& c = compressor[smallest ? 1 : 0];
        if (!c) c.reset(libdeflate_alloc_compressor(smallest ? kSmallestLevel : kFastLevel));
        if (!c) throw std::bad_alloc();
        return c.get();
    }

    void trim() {
        for (Buffer* b : {&rows, &trial, &compressed})
            if (b->capacity() > kKeptBufferBytes) b->release();
    }
};

PngScratch& scratch() {
    thread_local PngScratch s;
    return s;
}

// The PNG row filters this writer uses.
enum Filter : unsigned char { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2 };

// How the pixels go into the file: sample depth, colour type, palette, and the
// table that renumbers palette indices when only the entries in use are kept.
struct PngLayout {
    int depth = 8;                    // bits a sample
    int colourType = 3;               // 3 palette, 2 RGB, 6 RGBA
    int channels = 1;                 // samples a pixel
    std::vector<unsigned char> plte;  // R, G, B of each entry
    bool renumber = false;
    std::array<unsigned char, 256> entry{};
    size_t rowBytes = 0;
};

// The palette indices an 8-bit image uses, one flag each. Long runs of one
// index are passed over eight pixels at a time.
std::array<bool, 256> indicesUsed(const RasterImage& image) {
    std::array<bool, 256> used{};
    const auto w = static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        const unsigned char* row = image.pixels.data() + static_cast<size_t>(image.stride) * static_cast<size_t>(y);
        unsigned char last = row[0];
        used[last] = true;
        uint64_t lastWord = 0x0101010101010101ull * last;
        size_t x = 0;
        while (x < w) {
            if (x + 8 <= w) {
                uint64_t word;
                std::memcpy(&word, row + x, 8);
                if (word == lastWord) {
                    x += 8;
                    continue;
                }
            }
            if (row[x] != last) {
                last = row[x];
                used[last] = true;
                lastWord = 0x0101010101010101ull * last;
            }
            ++x;
        }
    }
    return used;
}

PngLayout pngLayout(const RasterImage& image, const PngOptions& options) {
    PngLayout l;
    const size_t w = static_cast<size_t>(image.width);
    if (image.bitsPerPixel > 8) {
        const bool alpha = options.alpha && image.bitsPerPixel == 32;
        l.colourType = alpha ? 6 : 2;
        l.channels = alpha ? 4 : 3;
        l.rowBytes = w * static_cast<size_t>(l.channels);
        return l;
    }
    const std::vector<unsigned char> bgr0 = fullPalette(image);
    if (options.fewestBits && image.bitsPerPixel == 8) {
        // Only the entries in use, in their order, at the fewest bits that
        // number them: a terminal frame shows at most 16 colours, 4 bits.
        const std::array<bool, 256> used = indicesUsed(image);
        size_t count = 0;
        for (size_t v = 0; v < used.size(); ++v) {
            if (!used[v]) continue;
            l.entry[v] = static_cast<unsigned char>(count++);
            if (v != l.entry[v]) l.renumber = true;
            for (int c : {2, 1, 0}) l.plte.push_back(bgr0[4 * v + static_cast<size_t>(c)]);
        }
        l.depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    } else {
        l.depth = image.bitsPerPixel;
        size_t entries = size_t{1} << l.depth;
        if (options.paletteAsGiven && image.bitsPerPixel == 8) {
            const std::array<bool, 256> used = indicesUsed(image);
            entries = std::max<size_t>(1, std::min(entries, image.palette.size() / 4));
            for (size_t v = entries; v < used.size(); ++v)
                if (used[v]) entries = v + 1;
        }
        for (size_t i = 0; i < entries; ++i)
            for (int c : {2, 1, 0}) l.plte.push_back(bgr0[4 * i + static_cast<size_t>(c)]);
    }
    l.rowBytes = (w * static_cast<size_t>(l.depth) + 7) / 8;
    return l;
}

// One row as PNG samples, unfiltered.
void pngRow(const RasterImage& image, const PngLayout& l, const unsigned char* src, unsigned char* dst) {
    const int32_t w = image.width;
    if (image.bitsPerPixel <= 8) {
        if (l.depth == image.bitsPerPixel && !l.renumber) {
            std::memcpy(dst, src, l.rowBytes);
            return;
        }
        // An 8-bit image packed at l.depth bits, entries renumbered.
        const int per = 8 / l.depth;
        const auto& e = l.entry;
        if (l.depth == 4) {
            int32_t x = 0;
            for (; x + 1 < w; x += 2) dst[x / 2] = static_cast<unsigned char>(e[src[x]] << 4 | e[src[x + 1]]);
            if (x < w) dst[x / 2] = static_cast<unsigned char>(e[src[x]] << 4);
            return;
        }
        if (l.depth == 8) {
            for (int32_t x = 0; x < w; ++x) dst[x] = e[src[x]];
            return;
        }
        std::memset(dst, 0, l.rowBytes);
        for (int32_t x = 0; x < w; ++x)
            dst[x / per] = static_cast<unsigned char>(dst[x / per] | e[src[x]] << (8 - l.depth * (x % per + 1)));
        return;
    }
    switch (image.bitsPerPixel) {
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
                dst[3 * x] = static_cast<unsigned char>((r << 3) | (r >> 2));
                dst[3 * x + 1] = static_cast<unsigned char>((g << 3) | (g >> 2));
                dst[3 * x + 2] = static_cast<unsigned char>((b << 3) | (b >> 2));
            }
            break;
        case 32:
            if (l.channels == 4) {
                for (int32_t x = 0; x < w; ++x) {
                    dst[4 * x] = src[4 * x + 2];
                    dst[4 * x + 1] = src[4 * x + 1];
                    dst[4 * x + 2] = src[4 * x];
                    dst[4 * x + 3] = src[4 * x + 3];
                }
                break;
            }
            [[fallthrough]];
        default: {
            const int step = image.bitsPerPixel / 8;
            for (int32_t x = 0; x < w; ++x) {
                dst[3 * x] = src[step * x + 2];
                dst[3 * x + 1] = src[step * x + 1];
                dst[3 * x + 2] = src[step * x];
            }
            break;
        }
    }
}

// Every row with its filter byte into `out`: Sub for colour, where
// neighbours are alike, none for indices, where differences mean nothing;
// Up (the row above taken away) as the other trial of the smallest encoding.
void filteredRows(const RasterImage& image, const PngLayout& l, Filter filter, Buffer& out) {
    const size_t line = l.rowBytes + 1;
    const size_t bpp = l.colourType == 3 ? 1 : static_cast<size_t>(l.channels);
    out.resize(line * static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
        unsigned char* dst = out.data() + line * static_cast<size_t>(y);
        dst[0] = filter;
        pngRow(image, l, image.pixels.data() + static_cast<size_t>(image.stride) * static_cast<size_t>(y), dst + 1);
    }
    // Filters run bottom-up so that each row still sees its unfiltered neighbours.
    if (filter == kFilterSub) {
        for (int32_t y = 0; y < image.height; ++y) {
            unsigned char* row = out.data() + line * static_cast<size_t>(y) + 1;
            for (size_t i = l.rowBytes; i-- > bpp;) row[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
        }
    } else if (filter == kFilterUp) {
        for (int32_t y = image.height; y-- > 1;) {
            unsigned char* row = out.data() + line * static_cast<size_t>(y) + 1;
            const unsigned char* above = row - line;
            for (size_t i = 0; i < l.rowBytes; ++i) row[i] = static_cast<unsigned char>(row[i] - above[i]);
        }
    }
}

void putBE32(unsigned char* at, uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

void chunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t length) {
    const size_t at = out.size();
    out.resize(at + 12 + length);
    putBE32(out.data() + at, static_cast<uint32_t>(length));
    std::memcpy(out.data() + at + 4, type, 4);
    if (length) std::memcpy(out.data() + at + 8, data, length);
    const uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, length + 4);
    putBE32(out.data() + at + 8 + length, crc);
}

// The rows deflated into s.compressed; returns its length.
size_t deflateRows(PngScratch& s, const Buffer& rows, size_t length, bool smallest) {
    libdeflate_compressor* c = s.compressorFor(smallest);
    s.compressed.resize(libdeflate_zlib_compress_bound(c, length));
    return libdeflate_zlib_compress(c, rows.data(), length, s.compressed.data(), s.compressed.size());
}

// The PNG of the rows in s.rows (laid out as `l` says, each with its filter
// byte), deflated, with its chunks, into `out`. For the smallest encoding
// `up(trial)` lays the rows Up-filtered too, and the smaller result is kept.
template <typename UpRows>
bool finishPng(PngScratch& s, const PngLayout& l, int32_t width, int32_t height, int32_t xResolution,
               int32_t yResolution, bool smallest, UpRows&& up, std::vector<unsigned char>& out) {
    const size_t length = (l.rowBytes + 1) * static_cast<size_t>(height);
    size_t packed = deflateRows(s, s.rows, length, smallest);
    if (smallest) {
        // Archiving: Up filtering too, at the slowest level, and the smaller kept.
        up(s.trial);
        std::swap(s.rows, s.trial);
        std::swap(s.compressed, s.trial);  // keeps the first result while the second is made
        const size_t other = deflateRows(s, s.rows, length, true);
        if (other == 0 || (packed != 0 && packed <= other)) std::swap(s.compressed, s.trial);
        else packed = other;
    }
    if (packed == 0) return false;

    out.clear();
    out.reserve(packed + l.plte.size() + 128);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature, signature + 8);
    unsigned char ihdr[13];
    putBE32(ihdr, static_cast<uint32_t>(width));
    putBE32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = static_cast<unsigned char>(l.depth);
    ihdr[9] = static_cast<unsigned char>(l.colourType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    chunk(out, "IHDR", ihdr, sizeof ihdr);
    if (l.colourType == 3) chunk(out, "PLTE", l.plte.data(), l.plte.size());
    const uint32_t ppmX = pixelsPerMetre(xResolution), ppmY = pixelsPerMetre(yResolution);
    if (ppmX && ppmY) {
        unsigned char phys[9];
        putBE32(phys, ppmX);
        putBE32(phys + 4, ppmY);
        phys[8] = 1;  // metres
        chunk(out, "pHYs", phys, sizeof phys);
    }
    // A chunk holds under 2^31 bytes: a huge image's stream spans several.
    constexpr size_t kMaxChunk = size_t{1} << 30;
    for (size_t at = 0; at < packed; at += kMaxChunk)
        chunk(out, "IDAT", s.compressed.data() + at, std::min(kMaxChunk, packed - at));
    chunk(out, "IEND", nullptr, 0);
    s.trim();
    return true;
}

bool writePng(const RasterImage& image, const PngOptions& options, std::vector<unsigned char>& out) {
    PngScratch& s = scratch();
    const PngLayout l = pngLayout(image, options);
    const Filter first = l.colourType == 3 ? kFilterNone : kFilterSub;
    filteredRows(image, l, first, s.rows);
    return finishPng(
        s, l, image.width, image.height, image.xResolution, image.yResolution, options.smallest,
        [&](Buffer& trial) { filteredRows(image, l, kFilterUp, trial); }, out);
}

void putU16(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    out[at] = static_cast<unsigned char>(v);
    out[at + 1] = static_cast<unsigned char>(v >> 8);
}

void putU32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool usableRaster(const RasterImage& image, std::string* error) {
    const int32_t bpp = image.bitsPerPixel;
    const bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    const uint64_t rowBits = static_cast<uint64_t>(image.width > 0 ? image.width : 0) * static_cast<uint64_t>(bpp);
    if (!depthOk || image.width <= 0 || image.height <= 0 || (rowBits + 7) / 8 > image.stride ||
        image.pixels.size() < static_cast<size_t>(image.stride) * static_cast<size_t>(image.height)) {
        if (error) *error = "the delivered picture is not a usable bitmap";
        return false;
    }
    return true;
}

bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha) {
    PngOptions options;
    options.alpha = alpha;
    return encodePng(image, out, error, options);
}

bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
               const PngOptions& options) {
    if (!usableRaster(image, error)) return false;
    try {
        if (writePng(image, options, out)) return true;
        if (error) *error = "cannot encode the PNG: the compressor failed";
    } catch (const std::bad_alloc&) {
        if (error) *error = "cannot encode the PNG: not enough memory";
    }
    out.clear();
    return false;
}

bool encodeIndexedPng(int32_t width, int32_t height, int32_t depth, const std::vector<unsigned char>& palette,
                      int32_t resolution, const std::function<void(int32_t, unsigned char*)>& row,
                      std::vector<unsigned char>& out, std::string* error, const PngOptions& options) {
    if (width <= 0 || height <= 0 || !(depth == 1 || depth == 2 || depth == 4 || depth == 8)) {
        if (error) *error = "the delivered picture is not a usable bitmap";
        out.clear();
        return false;
    }
    try {
        PngScratch& s = scratch();
        PngLayout l;
        l.depth = depth;
        l.rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
        for (size_t i = 0; i < (size_t{1} << depth); ++i)
            for (size_t c : {2, 1, 0}) l.plte.push_back(4 * i + c < palette.size() ? palette[4 * i + c] : 0);
        const size_t line = l.rowBytes + 1;
        s.rows.resize(line * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
            unsigned char* dst = s.rows.data() + line * static_cast<size_t>(y);
            dst[0] = kFilterNone;
            row(y, dst + 1);
        }
        // Up: each row less the one above it (the unfiltered rows are at hand).
        auto up = [&](Buffer& trial) {
            trial.resize(s.rows.size());
            for (int32_t y = 0; y < height; ++y) {
                const unsigned char* src = s.rows.data() + line * static_cast<size_t>(y);
                unsigned char* dst = trial.data() + line * static_cast<size_t>(y);
                dst[0] = kFilterUp;
                for (size_t i = 1; i < line; ++i)
                    dst[i] = static_cast<unsigned char>(y == 0 ? src[i] : src[i] - src[i - line]);
            }
        };
        if (finishPng(s, l, width, height, resolution, resolution, options.smallest, up, out)) return true;
        if (error) *error = "cannot encode the PNG: the compressor failed";
    } catch (const std::bad_alloc&) {
        if (error) *error = "cannot encode the PNG: not enough memory";
    }
    out.clear();
    return false;
}

bool encodeBmp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error) {
    if (!usableRaster(image, error)) return false;
    const bool indexed = image.bitsPerPixel <= 8;
    const std::vector<unsigned char> palette = indexed ? fullPalette(image) : std::vector<unsigned char>{};
    const uint64_t pixelBytes = static_cast<uint64_t>(image.stride) * static_cast<uint64_t>(image.height);
    const uint64_t offset = 14 + 40 + palette.size();
    if (offset + pixelBytes > 0xFFFFFFFFull) {
        if (error) *error = "the picture is too large for a BMP file";
        return false;
    }
    out.assign(static_cast<size_t>(offset + pixelBytes), 0);
    out[0] = 'B';
    out[1] = 'M';
    putU32(out, 2, static_cast<uint32_t>(offset + pixelBytes));
    putU32(out, 10, static_cast<uint32_t>(offset));
    putU32(out, 14, 40);
    putU32(out, 18, static_cast<uint32_t>(image.width));
    putU32(out, 22, static_cast<uint32_t>(image.height));  // positive: bottom-up rows
    putU16(out, 26, 1);
    putU16(out, 28, static_cast<uint32_t>(image.bitsPerPixel));
    putU32(out, 30, 0);  // uncompressed; 16 bits means 5-5-5
    putU32(out, 34, static_cast<uint32_t>(pixelBytes));
    putU32(out, 38, pixelsPerMetre(image.xResolution));
    putU32(out, 42, pixelsPerMetre(image.yResolution));
    putU32(out, 46, indexed ? static_cast<uint32_t>(palette.size() / 4) : 0);
    putU32(out, 50, 0);
    if (!palette.empty()) std::memcpy(out.data() + 54, palette.data(), palette.size());
    // The delivered rows come top line first; a BMP stores the bottom line first.
    for (int32_t y = 0; y < image.height; ++y) {
        const unsigned char* src = image.pixels.data() + static_cast<size_t>(image.stride) * (image.height - 1 - y);
        std::memcpy(out.data() + offset + static_cast<size_t>(image.stride) * y, src, image.stride);
    }
    return true;
}

}  // namespace naplps
