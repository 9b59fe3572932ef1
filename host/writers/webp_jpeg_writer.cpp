/*
 * Turns a raster image into WebP or JPEG bytes in memory, and sends any output format to its
 * encoder. Both encoders here check the image and its sides first, widen the pixels to packed RGB
 * or RGBA, let the library write into a buffer of its own, and copy that into `out` only on
 * success. libwebp reports failure by return values, libjpeg through an error callback that jumps
 * back into the compressing function. `error` is written without a null test, so callers must pass
 * a string.
 */
#include "webp_jpeg_writer.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>
#include <webp/encode.h>

#include "raster_writer.h"

namespace naplps {
namespace {

// The whole image as rows of R, G, B (and A with `alpha` at 32 bits), tightly
// packed: palette entries looked up, 5-5-5 widened as PNG widens it.
std::vector<unsigned char> rgbPixels(const RasterImage& image, bool alpha) {
    const int channels = alpha ? 4 : 3;
    const size_t w = static_cast<size_t>(image.width);
    std::vector<unsigned char> out(w * static_cast<size_t>(image.height) * channels);
    const int bpp = image.bitsPerPixel;
    auto entry = [&](unsigned index, unsigned char* dst) {
        const size_t at = size_t{index} * 4;
        // The highest byte read is the one tested: a palette of 8 bytes holds entries 0 and 1, and
        // index 2 gives at = 8, where 10 < 8 fails and the pixel turns black.
        if (at + 2 < image.palette.size()) {
            dst[0] = image.palette[at + 2];
            dst[1] = image.palette[at + 1];
            dst[2] = image.palette[at];
        } else {
            dst[0] = dst[1] = dst[2] = 0;  // an entry beyond the palette is black, as PNG pads it
        }
    };
    for (int32_t y = 0; y < image.height; ++y) {
        // Rows are found by the stride, so padding at the end of a source row never reaches the
        // packed output.
        const unsigned char* src = image.pixels.data() + static_cast<size_t>(image.stride) * static_cast<size_t>(y);
        unsigned char* dst = out.data() + w * channels * static_cast<size_t>(y);
        for (size_t x = 0; x < w; ++x, dst += channels) {
            switch (bpp) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
                case 1: entry((src[x >> 3] >> (7 - (x & 7))) & 1u, dst); break;
                // Even x takes the high four bits, odd x the low four.
                case 4: entry((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u, dst); break;
                case 8: entry(src[x], dst); break;
                case 16: {
                    // Low byte first, with blue in the lowest five bits. Repeating the top three
                    // bits below makes 31 widen to 255 rather than 248, and 16 to 132.
                    const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                    const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
                    dst[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
                    dst[1] = static_cast<unsigned char>((g << 3) | (g >> 2));
                    dst[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
                    break;
                }
                default: {
                    // 3 or 4 bytes a pixel for 24 or 32 bits, stored blue first, hence the
                    // reversed indices.
                    const size_t step = static_cast<size_t>(bpp / 8);
                    dst[0] = src[step * x + 2];
                    dst[1] = src[step * x + 1];
                    dst[2] = src[step * x];
                    break;
                }
            }
            if (alpha) dst[3] = bpp == 32 ? src[4 * x + 3] : 255;
        }
    }
    return out;
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, which jpegFailed
// casts to the whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's own handler would end the process, and error_exit must not return to the library. The
// text is formatted before the jump, into storage that the caller still owns afterwards.
[[noreturn]] void jpegFailed(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// Everything the JPEG encoder touches across the long jump lives outside
// the function that sets it, so that nothing with a destructor is skipped.
bool compressJpeg(jpeg_compress_struct& info, JpegFailure& failure, const unsigned char* rgb, int width, int height,
                  int quality, unsigned char** buffer, unsigned long* size) {
    // Zero on the first pass, 1 when jpegFailed jumps here. It has to precede every libjpeg call
    // below, since any of them may report an error.
    if (setjmp(failure.jump)) return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and resets quality and sampling, so the two settings below
    // must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults halve the chroma both ways; factors of 1 keep it at full resolution, so that
    // sharp colour edges do not bleed.
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the row.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + rowBytes * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

bool encodeWebp(const RasterImage& image, std::vector<unsigned char>& out, std::string* error, bool alpha,
                std::optional<int> quality) {
    if (!usableRaster(image, error)) return false;
    if (image.width > kMaxWebpSide || image.height > kMaxWebpSide) {
        *error = "a WebP image is at most " + std::to_string(kMaxWebpSide) + " pixels a side, not " +
                 std::to_string(image.width) + " x " + std::to_string(image.height);
        return false;
    }
    // Only 32-bit images carry alpha; others stay RGB even when it is asked for.
    const bool withAlpha = alpha && image.bitsPerPixel == 32;
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        *error = "cannot make the WebP image (libwebp's version does not match)";
        return false;
    }
    config.lossless = quality ? 0 : 1;
    // Without a quality the image is lossless, and this number then sets the compression effort,
    // not the fidelity.
    config.quality = quality ? static_cast<float>(*quality) : 75.0f;
    config.exact = quality ? 0 : 1;  // lossless keeps even the colour under transparency
    // Must be set before the import, which would otherwise convert the pixels to subsampled YUV
    // and lose colour.
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    {
        // Imported as libwebp's own ARGB, and the RGB copy freed before the
        // encoder takes its working memory.
        const std::vector<unsigned char> pixels = rgbPixels(image, withAlpha);
        const int stride = image.width * (withAlpha ? 4 : 3);
        const int imported = withAlpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                                       : WebPPictureImportRGB(&picture, pixels.data(), stride);
        if (!imported) {
            WebPPictureFree(&picture);
            *error = "not enough memory for a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " WebP image";
            return false;
        }
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int encoded = WebPEncode(&config, &picture);
    const WebPEncodingError why = picture.error_code;
    // The encoded bytes belong to `writer`, not to the picture, so they outlive this.
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        *error = why == VP8_ENC_ERROR_OUT_OF_MEMORY
                     ? "not enough memory for the WebP encoder"
                     : "cannot make the WebP image (libwebp error " + std::to_string(static_cast<int>(why)) + ")";
        return false;
    }
    out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return true;
}

bool encodeJpeg(const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
                std::optional<int> quality) {
    if (!usableRaster(image, error)) return false;
    // Stops the build if the declared limit and libjpeg's own ever differ.
    static_assert(kMaxJpegSide == JPEG_MAX_DIMENSION);
    if (image.width > kMaxJpegSide || image.height > kMaxJpegSide) {
        *error = "a JPEG image is at most " + std::to_string(kMaxJpegSide) + " pixels a side";
        return false;
    }
    // Any alpha is dropped: a transparent pixel shows its stored colour.
    const std::vector<unsigned char> pixels = rgbPixels(image, false);
    // Zeroed so that jpeg_destroy_compress can run even if creation failed; `err` must be in place
    // before creation, which may already report through it.
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = compressJpeg(info, failure, pixels.data(), image.width, image.height,
                                   quality.value_or(kDefaultJpegQuality), &buffer, &size);
    jpeg_destroy_compress(&info);
    // libjpeg sets the final address and length when it finishes, so they describe a file only
    // when `done` is true.
    if (done) out.assign(buffer, buffer + size);
    std::free(buffer);
    if (!done) *error = std::string("cannot make the JPEG image: ") + failure.message;
    return done;
}

// `quality` matters to WebP and JPEG only; WebP takes just the alpha choice from `png`, and any
// format not named here becomes PNG.
bool encodeRaster(OutputFormat format, const RasterImage& image, std::vector<unsigned char>& out, std::string* error,
                  const PngOptions& png, std::optional<int> quality) {
    switch (format) {
        case OutputFormat::Bmp: return encodeBmp(image, out, error);
        case OutputFormat::Webp: return encodeWebp(image, out, error, png.alpha, quality);
        case OutputFormat::Jpeg: return encodeJpeg(image, out, error, quality);
        default: return encodePng(image, out, error, png);
    }
}

}  // namespace naplps
