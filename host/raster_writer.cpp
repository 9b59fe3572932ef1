/*
 * Turns a raster held in memory into the bytes of a PNG or BMP file, appended to or laid out in
 * the caller's vector. Both encoders first run the same check of depth, size and buffer length,
 * and the row and palette code after it relies on that check. The PNG path converts the rows into
 * a buffer of its own, then hands libpng pointers to them, with callbacks that collect output and
 * errors in one sink object. The BMP path writes the header fields by hand and copies the rows
 * unconverted, in reverse order.
 */
#include "raster_writer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace naplps {
namespace {

// Rounds to the nearest whole number: 96 dpi / 0.0254 is 3779.53, so 3780. A resolution of zero or
// less gives 0, which makes the PNG omit its density and goes into the BMP header as it is.
uint32_t pixelsPerMetre(int32_t dpi) {
    if (dpi <= 0) return 0;
    return static_cast<uint32_t>(std::lround(dpi / 0.0254));
}

bool usable(const RasterImage& image, std::string* error) {
    const int32_t bpp = image.bitsPerPixel;
    const bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // A negative width counts as 0 here, since casting it to unsigned would give a huge number.
    // The sum is 64-bit and rounds up to whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2
    // bytes, which the stride must cover.
    const uint64_t rowBits = static_cast<uint64_t>(image.width > 0 ? image.width : 0) * static_cast<uint64_t>(bpp);
    if (!depthOk || image.width <= 0 || image.height <= 0 || (rowBits + 7) / 8 > image.stride ||
        image.pixels.size() < static_cast<size_t>(image.stride) * static_cast<size_t>(image.height)) {
        if (error) *error = "the delivered picture is not a usable bitmap";
        return false;
    }
    return true;
}

// The palette padded with black to every index the depth can hold, so that
// each pixel value names an entry.
std::vector<unsigned char> fullPalette(const RasterImage& image) {
    // Only for depths up to 8: 4 bits give 16 entries, so 64 bytes. A shorter delivered palette
    // leaves the rest zero, and a longer one is cut.
    const size_t entries = size_t{1} << image.bitsPerPixel;
    std::vector<unsigned char> p(entries * 4, 0);
    std::memcpy(p.data(), image.palette.data(), std::min(p.size(), image.palette.size()));
    return p;
}

// One row as PNG samples.
void pngRow(const RasterImage& image, const unsigned char* src, unsigned char* dst, bool alpha) {
    const int32_t w = image.width;
    switch (image.bitsPerPixel) {
        case 1:
        case 4:
        // Indexed pixels stay packed as they are; only the padding at the end of the source row is
        // dropped.
        case 8: std::memcpy(dst, src, (static_cast<size_t>(w) * image.bitsPerPixel + 7) / 8); break;
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                // The low byte comes first, with blue in the lowest five bits and the top bit
                // ignored.
                const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
                // Repeating the top three bits at the bottom stretches 0..31 over the full 0..255:
                // 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                dst[3 * x] = static_cast<unsigned char>((r << 3) | (r >> 2));
                dst[3 * x + 1] = static_cast<unsigned char>((g << 3) | (g >> 2));
                dst[3 * x + 2] = static_cast<unsigned char>((b << 3) | (b >> 2));
            }
            break;
        case 32:
            if (alpha) {
                for (int32_t x = 0; x < w; ++x) {
                    dst[4 * x] = src[4 * x + 2];
                    dst[4 * x + 1] = src[4 * x + 1];
                    dst[4 * x + 2] = src[4 * x];
                    dst[4 * x + 3] = src[4 * x + 3];
                }
                break;
            }
            // Without alpha, a 32-bit row is read like a 24-bit one with a step of 4, so its
            // fourth byte is skipped.
            [[fallthrough]];
        case 24: {
            const int step = image.bitsPerPixel / 8;
            for (int32_t x = 0; x < w; ++x) {
                dst[3 * x] = src[step * x + 2];
                dst[3 * x + 1] = src[step * x + 1];
                dst[3 * x + 2] = src[step * x];
            }
            break;
        }
        default: break;
    }
}

// Serves as both the I/O pointer and the error pointer of libpng. The output vector belongs to the
// caller, and an empty message means that libpng gave no reason.
struct PngSink {
    std::vector<unsigned char>* out;
    char message[200];
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->insert(sink->out->end(), data, data + length);
}

// Nothing to flush in memory, but the callback is still needed: given a null one, libpng may
// install its default, which treats the I/O pointer as a FILE.
void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
    // libpng does not allow an error handler to return, so this jumps to the setjmp in writePng,
    // which frees the structs and returns false.
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Everything the writer needs is prepared before setjmp, so that a longjmp
// out of libpng skips no destructor.
bool writePng(PngSink& sink, const RasterImage& image, png_bytepp rows, const png_color* palette, int paletteSize,
              bool alpha) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Reached a second time, with a nonzero result, when pngError jumps. Neither png nor info is
    // assigned after this point, so both still hold valid values for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    const bool indexed = image.bitsPerPixel <= 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 indexed ? image.bitsPerPixel : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Must follow the IHDR call, because libpng checks the palette against the colour type and
    // depth set there.
    if (indexed) png_set_PLTE(png, info, palette, paletteSize);
    const uint32_t ppmX = pixelsPerMetre(image.xResolution), ppmY = pixelsPerMetre(image.yResolution);
    if (ppmX && ppmY) png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);
    // Pictures are flat areas of few colours: a light zlib level with the Sub
    // filter (none for palette images) halves the time of the default
    // settings for files about 7% larger.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, indexed ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    png_set_rows(png, info, rows);
    // Writes the whole file, from signature to end chunk, using the rows attached to info just
    // above.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Stores the low byte first, as BMP requires, whatever the host's byte order. The vector must
// already reach past the field, as nothing here grows it.
void putU16(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    out[at] = static_cast<unsigned char>(v);
    out[at + 1] = static_cast<unsigned char>(v >> 8);
}

void putU32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool encodePng(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha) {
    if (!usable(image, error)) return false;
    const bool indexed = image.bitsPerPixel <= 8;
    // From here on the flag decides the row size, the conversion and the PNG colour type alike;
    // these must agree, or libpng would read rows of the wrong length.
    alpha = alpha && image.bitsPerPixel == 32;
    const size_t rowBytes = indexed ? (static_cast<size_t>(image.width) * image.bitsPerPixel + 7) / 8
                                    : static_cast<size_t>(image.width) * (alpha ? 4 : 3);
    std::vector<unsigned char> samples(rowBytes * static_cast<size_t>(image.height));
    // These point into samples, which must therefore not be resized before writePng returns.
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
        rows[y] = samples.data() + rowBytes * y;
        pngRow(image, image.pixels.data() + static_cast<size_t>(image.stride) * y, rows[y], alpha);
    }
    std::vector<png_color> palette;
    if (indexed) {
        const std::vector<unsigned char> bgr0 = fullPalette(image);
        // Palette entries are stored blue, green, red and a fourth byte, which is dropped.
        for (size_t i = 0; i + 3 < bgr0.size(); i += 4) palette.push_back(png_color{bgr0[i + 2], bgr0[i + 1], bgr0[i]});
    }
    PngSink sink{&out, {0}};
    // pngWrite only appends, so earlier contents would end up in front of the PNG signature.
    out.clear();
    if (!writePng(sink, image, rows.data(), palette.data(), static_cast<int>(palette.size()), alpha)) {
        if (error) *error = std::string("cannot encode the PNG: ") + (sink.message[0] ? sink.message : "libpng failed");
        // A failure midway may have left part of a file here.
        out.clear();
        return false;
    }
    return true;
}

bool encodeBmp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error) {
    if (!usable(image, error)) return false;
    const bool indexed = image.bitsPerPixel <= 8;
    const std::vector<unsigned char> palette = indexed ? fullPalette(image) : std::vector<unsigned char>{};
    const uint64_t pixelBytes = static_cast<uint64_t>(image.stride) * static_cast<uint64_t>(image.height);
    // File header, info header and palette: 54 + 256 * 4 = 1078 at 8 bits, or just 54 without a
    // palette.
    const uint64_t offset = 14 + 40 + palette.size();
    // The size and offset fields hold 32 bits. This check comes before out is touched, so a
    // refusal leaves its contents alone.
    if (offset + pixelBytes > 0xFFFFFFFFull) {
        if (error) *error = "the picture is too large for a BMP file";
        return false;
    }
    // The zero fill also supplies the reserved header bytes 6 to 9, which are not written below.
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
        // With a height of 3, file row 0 takes source row 2 and file row 2 takes source row 0.
        // Whole strides are copied, padding included.
        const unsigned char* src = image.pixels.data() + static_cast<size_t>(image.stride) * (image.height - 1 - y);
        std::memcpy(out.data() + offset + static_cast<size_t>(image.stride) * y, src, image.stride);
    }
    return true;
}

}  // namespace naplps
