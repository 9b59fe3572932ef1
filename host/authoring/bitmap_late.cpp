// naplps is not linked with the bitmap source's libraries: only a traced
// bitmap needs libpng's reader, libjpeg's decompressor, giflib's reader,
// libimagequant (with its OpenMP runtime) and potrace, and the program's
// start-up stays free of them (as of Cairo and the rest, see
// filter/late_libraries.cpp, which holds the JPEG and GIF writers' shims of
// the same libraries). Each function the bitmap source calls is defined here
// and loads its library the first time it is called. The signatures come
// from the libraries' own headers, so a mismatch does not compile; a call
// added without a line here fails to link.
#include <dlfcn.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on
extern "C" {
#include <libimagequant.h>
#include <potracelib.h>
void omp_set_num_threads(int);
}

namespace {

// Debian's names; libjpeg's carries the version of the headers.
#define NAP_STRINGIFY2(x) #x
#define NAP_STRINGIFY(x) NAP_STRINGIFY2(x)
constexpr const char kPng[] = "libpng16.so.16";
constexpr const char kJpeg[] = "libjpeg.so." NAP_STRINGIFY(JPEG_LIB_VERSION);
constexpr const char kGif[] = "libgif.so.7";
constexpr const char kImageQuant[] = "libimagequant.so.0";
constexpr const char kGomp[] = "libgomp.so.1";
constexpr const char kPotrace[] = "libpotrace.so.0";

// Function-local statics: each library loaded once, whichever thread comes first.
template <const char* name>
void* library() {
    static void* const handle = [] {
        // RTLD_GLOBAL, as the other late libraries: one copy for everyone.
        void* h = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            const char* why = dlerror();
            std::fprintf(stderr, "naplps: cannot load %s: %s\n", name, why ? why : "not found");
            std::_Exit(1);
        }
        return h;
    }();
    return handle;
}

template <const char* lib, class F>
F resolved(const char* name) {
    void* sym = dlsym(library<lib>(), name);
    if (!sym) {
        std::fprintf(stderr, "naplps: %s has no %s\n", lib, name);
        std::_Exit(1);
    }
    return reinterpret_cast<F>(sym);
}

}  // namespace

#define NAP_LATE(lib, ret, name, params, args)                          \
    extern "C" ret name params {                                        \
        static const auto real = resolved<lib, decltype(&name)>(#name); \
        return real args;                                               \
    }

NAP_LATE(kPng, int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size),
         (image, memory, size))
NAP_LATE(kPng, int, png_image_finish_read,
         (png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride, void* colormap),
         (image, background, buffer, row_stride, colormap))
NAP_LATE(kPng, void, png_image_free, (png_imagep image), (image))

NAP_LATE(kJpeg, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
         (cinfo, version, structsize))
NAP_LATE(kJpeg, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
NAP_LATE(kJpeg, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
NAP_LATE(kJpeg, void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
         (cinfo, inbuffer, insize))
NAP_LATE(kJpeg, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
NAP_LATE(kJpeg, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),
         (cinfo, scanlines, max_lines))
NAP_LATE(kJpeg, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))

NAP_LATE(kGif, int, DGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
NAP_LATE(kGif, int, DGifExtensionToGCB,
         (const size_t GifExtensionLength, const GifByteType* GifExtension, GraphicsControlBlock* GCB),
         (GifExtensionLength, GifExtension, GCB))
NAP_LATE(kGif, int, DGifGetExtension, (GifFileType * GifFile, int* GifExtCode, GifByteType** GifExtension),
         (GifFile, GifExtCode, GifExtension))
NAP_LATE(kGif, int, DGifGetExtensionNext, (GifFileType * GifFile, GifByteType** GifExtension), (GifFile, GifExtension))
NAP_LATE(kGif, int, DGifGetImageDesc, (GifFileType * GifFile), (GifFile))
NAP_LATE(kGif, int, DGifGetLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
         (GifFile, GifLine, GifLineLen))
NAP_LATE(kGif, int, DGifGetRecordType, (GifFileType * GifFile, GifRecordType* GifType), (GifFile, GifType))
NAP_LATE(kGif, GifFileType*, DGifOpen, (void* userPtr, InputFunc readFunc, int* Error), (userPtr, readFunc, Error))

NAP_LATE(kImageQuant, liq_attr*, liq_attr_create, (), ())
NAP_LATE(kImageQuant, void, liq_attr_destroy, (liq_attr * attr), (attr))
NAP_LATE(kImageQuant, const liq_palette*, liq_get_palette, (liq_result * result), (result))
NAP_LATE(kImageQuant, liq_image*, liq_image_create_rgba,
         (const liq_attr* attr, const void* bitmap, int width, int height, double gamma),
         (attr, bitmap, width, height, gamma))
NAP_LATE(kImageQuant, void, liq_image_destroy, (liq_image * img), (img))
NAP_LATE(kImageQuant, liq_error, liq_image_quantize,
         (liq_image* const input_image, liq_attr* const options, liq_result** result_output),
         (input_image, options, result_output))
NAP_LATE(kImageQuant, void, liq_result_destroy, (liq_result * result), (result))
NAP_LATE(kImageQuant, liq_error, liq_set_dithering_level, (liq_result * res, float dither_level), (res, dither_level))
NAP_LATE(kImageQuant, liq_error, liq_set_max_colors, (liq_attr * attr, int colors), (attr, colors))
NAP_LATE(kImageQuant, liq_error, liq_set_min_posterization, (liq_attr * attr, int bits), (attr, bits))
NAP_LATE(kImageQuant, liq_error, liq_write_remapped_image,
         (liq_result * result, liq_image* input_image, void* buffer, size_t buffer_size),
         (result, input_image, buffer, buffer_size))
NAP_LATE(kGomp, void, omp_set_num_threads, (int n), (n))

NAP_LATE(kPotrace, potrace_param_t*, potrace_param_default, (), ())
NAP_LATE(kPotrace, void, potrace_param_free, (potrace_param_t * p), (p))
NAP_LATE(kPotrace, void, potrace_state_free, (potrace_state_t * st), (st))
NAP_LATE(kPotrace, potrace_state_t*, potrace_trace, (const potrace_param_t* param, const potrace_bitmap_t* bm),
         (param, bm))
