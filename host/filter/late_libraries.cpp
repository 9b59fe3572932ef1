// naplps is not linked with Cairo, FFmpeg, the other formats' encoders (GIF,
// WebP, JPEG, zlib for APNG) or the filter's kernels: a terminal PNG, the
// common case, uses none of them, and loading Cairo's chain (pixman,
// fontconfig, freetype, X11) or FFmpeg's (a hundred codec and device
// libraries to relocate) cost more than the rest of such a conversion.
// Each function of theirs the program calls is defined here instead, and
// loads its library the first time it is called. The signatures come from the
// libraries' own headers, so a mismatch does not compile; a call the program
// adds without a line here fails to link.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>
#include <gif_lib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
// clang-format off
#include <jpeglib.h>
// clang-format on
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>

#include "kernel/krn.h"
#include "kernel/vec.h"

namespace naplps {
namespace {

// The enumerators index kLibraryName by position, so the two lists must keep the same order: Cairo
// is 0 and gives "libcairo.so.2", Raster is 2 and gives "libnapkrn.so". A new library needs an
// enumerator, a name at the same position and a case in library(). A mismatch would still compile
// but would look functions up in the wrong library. AV_STRINGIFY expands its argument before
// quoting it, so a header major version of 60 would give "libavcodec.so.60", joined to its prefix
// at compile time.
enum class LateLibrary { Cairo, Vector, Raster, AvCodec, AvFormat, AvUtil, SwScale, Gif, WebP, Jpeg, Zlib };
// FFmpeg's names carry the major version of the headers compiled against.
constexpr const char* kLibraryName[] = {
    "libcairo.so.2", "libnapvec.so", "libnapkrn.so", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    // Their headers do not give the names: these are Debian's.
    "libgif.so.7", "libwebp.so.7", "libjpeg.so." AV_STRINGIFY(JPEG_LIB_VERSION), "libz.so.1"};

// The names hold no slash, so the dynamic loader searches its usual places, such as
// LD_LIBRARY_PATH and the system cache, rather than the current folder. RTLD_NOW resolves the
// library's own undefined functions at once: a library with a broken dependency fails here, with a
// message that names it, instead of in the middle of a later call. If the library is already in
// the process, dlopen returns the existing copy, so its global state is not duplicated.
void* openLibrary(LateLibrary which) {
    // RTLD_GLOBAL: the filter library, loaded later, binds to this same copy.
    void* handle = dlopen(kLibraryName[static_cast<int>(which)], RTLD_NOW | RTLD_GLOBAL);
    // The reason must be fetched before any other dl call, because dlerror reports the latest
    // error and clears it.
    if (!handle) {
        // As when a library the program is linked with is missing: nothing can run.
        const char* why = dlerror();
        // dlerror may return null, and passing null to %s is undefined, hence the fallback text.
        std::fprintf(stderr, "naplps: cannot load %s: %s\n", kLibraryName[static_cast<int>(which)],
                     why ? why : "not found");
        // The failure cannot be handed to the caller: a wrapper has the library's own signature,
        // and one such as cairo_clip returns nothing. _Exit ends the process on the spot, without
        // running atexit handlers or static destructors, which matters because this can happen on
        // any thread and while a static is still being initialized. The message still gets out,
        // since stderr is not buffered, but cleanup that relies on destructors does not happen.
        std::_Exit(1);
    }
    // The handle is not closed anywhere here. Each wrapper keeps the address of its real function
    // for the life of the process, and unloading the library would leave those addresses dangling.
    return handle;
}

// Function-local statics: each library loaded once, whichever thread comes first.
template <LateLibrary which>
void* loaded() {
    // Each enumerator instantiates its own function and so its own static: a thread waiting for
    // FFmpeg to load does not hold up one that needs zlib. The language runs the initializer once
    // and makes other threads wait until it has finished. A plain function taking the library as
    // an argument would have a single static, and would return the first library opened for every
    // later request.
    static void* const handle = openLibrary(which);
    return handle;
}

// Turns a value known at run time into the template argument that loaded() needs, which must be a
// constant. The switch has no default on purpose of use: compilers that warn about unhandled
// enumerators can then point here when a library is added to the enum but not to this list.
void* library(LateLibrary which) {
    switch (which) {
        // Only the case reached runs, so the first call to crc32 opens libz.so.1 and does not open
        // Cairo or FFmpeg.
        case LateLibrary::Cairo: return loaded<LateLibrary::Cairo>();
        case LateLibrary::Vector: return loaded<LateLibrary::Vector>();
        case LateLibrary::Raster: return loaded<LateLibrary::Raster>();
        case LateLibrary::AvCodec: return loaded<LateLibrary::AvCodec>();
        // libavformat itself depends on libavcodec and libavutil, so opening it brings those in
        // too. A later request for either finds the copy already loaded, provided the names match,
        // which is why all the FFmpeg names take their versions from the same set of headers.
        case LateLibrary::AvFormat: return loaded<LateLibrary::AvFormat>();
        case LateLibrary::AvUtil: return loaded<LateLibrary::AvUtil>();
        case LateLibrary::SwScale: return loaded<LateLibrary::SwScale>();
        case LateLibrary::Gif: return loaded<LateLibrary::Gif>();
        case LateLibrary::WebP: return loaded<LateLibrary::WebP>();
        case LateLibrary::Jpeg: return loaded<LateLibrary::Jpeg>();
        case LateLibrary::Zlib: return loaded<LateLibrary::Zlib>();
    }
    // Every enumerator returns above, so this is reached only by a value outside the enum. Do not
    // rely on it for a new library: on Linux a null handle makes dlsym search the default scope
    // instead of one library.
    return nullptr;
}

// Finds one function by name, opening its library first if this is the first request for it. It
// either returns a usable address or ends the process, so callers do not test the result.
void* symbol(LateLibrary which, const char* name) {
    // The lookup goes through the library's handle, which searches that library and its
    // dependencies. This matters because the program defines wrappers with the very same names: a
    // search of the default scope could find the wrapper itself, which would then call itself
    // without end.
    void* found = dlsym(library(which), name);
    // Null can be taken as "not found" without asking dlerror, because a real function does not
    // have a null address.
    if (!found) {
        // This is where an installed library that lacks a function shows up: the file name matches
        // and loading succeeds, but the lookup fails. The message names both, for example "naplps:
        // libcairo.so.2 has no cairo_clip". It appears on the first call of that function, not at
        // startup, so a rarely used function can go unnoticed until then.
        std::fprintf(stderr, "naplps: %s has no %s\n", kLibraryName[static_cast<int>(which)], name);
        // Ends the process for the same reason as a library that cannot be opened: the wrapper has
        // no way to report it.
        std::_Exit(1);
    }
    // Returned as an untyped pointer, since one lookup serves functions of many signatures. The
    // macro below casts it to the type declared in the library's header; POSIX systems allow this
    // conversion from an object pointer to a function pointer.
    return found;
}

}  // namespace

}  // namespace naplps

// The real function is looked up once, on the first call.
#define NAP_LATE(lib, ret, name, params, args)                                                                       \
    extern "C" ret name params {                                                                                     \
        static const auto real = reinterpret_cast<decltype(&name)>(naplps::symbol(naplps::LateLibrary::lib, #name)); \
        return real args;                                                                                            \
    }

// The parameter and argument lists are each in parentheses so that their commas do not split the
// macro's arguments; both must name the same parameters in the same order. Where a header offers a
// macro or inline function, the entry is the exported function beneath it: deflateInit_ for
// deflateInit, jpeg_CreateCompress for jpeg_create_compress, WebPConfigInitInternal for
// WebPConfigInit. The library argument must be the one that exports the function. Wrappers for
// void functions can still say "return", as the call they return is void too. A variadic function
// could not be forwarded this way.
NAP_LATE(Cairo, void, cairo_clip, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_close_path, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target))
NAP_LATE(Cairo, void, cairo_destroy, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_fill, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_font_extents, (cairo_t * cr, cairo_font_extents_t* extents), (cr, extents))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_get_source, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
         (format, width, height))
NAP_LATE(Cairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
NAP_LATE(Cairo, void, cairo_mask, (cairo_t * cr, cairo_pattern_t* pattern), (cr, pattern))
NAP_LATE(Cairo, void, cairo_matrix_init,
         (cairo_matrix_t * matrix, double xx, double yx, double xy, double yy, double x0, double y0),
         (matrix, xx, yx, xy, yy, x0, y0))
NAP_LATE(Cairo, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
NAP_LATE(Cairo, void, cairo_new_path, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_paint, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_pattern_create_for_surface, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_pattern_destroy, (cairo_pattern_t * pattern), (pattern))
NAP_LATE(Cairo, void, cairo_pattern_set_extend, (cairo_pattern_t * pattern, cairo_extend_t extend), (pattern, extend))
NAP_LATE(Cairo, void, cairo_pattern_set_filter, (cairo_pattern_t * pattern, cairo_filter_t filter), (pattern, filter))
NAP_LATE(Cairo, void, cairo_pattern_set_matrix, (cairo_pattern_t * pattern, const cairo_matrix_t* matrix),
         (pattern, matrix))
NAP_LATE(Cairo, cairo_surface_t*, cairo_pdf_surface_create_for_stream,
         (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points),
         (write_func, closure, width_in_points, height_in_points))
NAP_LATE(Cairo, void, cairo_pdf_surface_set_metadata,
         (cairo_surface_t * surface, cairo_pdf_metadata_t metadata, const char* utf8), (surface, metadata, utf8))
NAP_LATE(Cairo, cairo_pattern_t*, cairo_pop_group, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_push_group, (cairo_t * cr), (cr))
NAP_LATE(Cairo, cairo_surface_t*, cairo_recording_surface_create,
         (cairo_content_t content, const cairo_rectangle_t* extents), (content, extents))
NAP_LATE(Cairo, void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
         (cr, x, y, width, height))
NAP_LATE(Cairo, void, cairo_restore, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_save, (cairo_t * cr), (cr))
NAP_LATE(Cairo, void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
NAP_LATE(Cairo, void, cairo_select_font_face,
         (cairo_t * cr, const char* family, cairo_font_slant_t slant, cairo_font_weight_t weight),
         (cr, family, slant, weight))
NAP_LATE(Cairo, void, cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias))
NAP_LATE(Cairo, void, cairo_set_fill_rule, (cairo_t * cr, cairo_fill_rule_t fill_rule), (cr, fill_rule))
NAP_LATE(Cairo, void, cairo_set_font_matrix, (cairo_t * cr, const cairo_matrix_t* matrix), (cr, matrix))
NAP_LATE(Cairo, void, cairo_set_operator, (cairo_t * cr, cairo_operator_t op), (cr, op))
NAP_LATE(Cairo, void, cairo_set_source, (cairo_t * cr, cairo_pattern_t* source), (cr, source))
NAP_LATE(Cairo, void, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue),
         (cr, red, green, blue))
NAP_LATE(Cairo, void, cairo_set_source_surface, (cairo_t * cr, cairo_surface_t* surface, double x, double y),
         (cr, surface, x, y))
NAP_LATE(Cairo, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
NAP_LATE(Cairo, const char*, cairo_status_to_string, (cairo_status_t status), (status))
NAP_LATE(Cairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
NAP_LATE(Cairo, cairo_surface_t*, cairo_svg_surface_create_for_stream,
         (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points),
         (write_func, closure, width_in_points, height_in_points))
NAP_LATE(Cairo, void, cairo_svg_surface_set_document_unit, (cairo_surface_t * surface, cairo_svg_unit_t unit),
         (surface, unit))
NAP_LATE(Cairo, void, cairo_transform, (cairo_t * cr, const cairo_matrix_t* matrix), (cr, matrix))
NAP_LATE(Cairo, void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))

NAP_LATE(Vector, int32_t, vecInit, (void* doc), (doc))
NAP_LATE(Vector, int32_t, vecFree, (void* doc), (doc))
NAP_LATE(Vector, int32_t, vecPaintCairo, (void* cairoContext, void* doc, int32_t width, int32_t height),
         (cairoContext, doc, width, height))
NAP_LATE(Vector, void, vecPrepareFonts, (), ())
NAP_LATE(Vector, int64_t, vecLayoutText,
         (const uint16_t* units, int64_t length, int32_t path, double anchorX, double anchorY, double height,
          VecTextCellFn fn, void* user),
         (units, length, path, anchorX, anchorY, height, fn, user))
NAP_LATE(Vector, double, vecPenPixels,
         (int32_t penWidthX, double pixelsPerUnit, double viewportWidth, double viewportHeight),
         (penWidthX, pixelsPerUnit, viewportWidth, viewportHeight))
NAP_LATE(Vector, int32_t, vecLayerCount, (const void* doc), (doc))
NAP_LATE(Vector, int32_t, vecGetLayerName, (const void* doc, int32_t index, uint16_t* out, int32_t capacity),
         (doc, index, out, capacity))
NAP_LATE(Vector, int64_t, vecObjectCount, (const void* doc), (doc))
NAP_LATE(Vector, int32_t, vecGetObject, (const void* doc, int64_t index, VecObjectView* out), (doc, index, out))

NAP_LATE(Raster, KrnFile, krnOpenFile, (const uint16_t* name, uint32_t flags, uint32_t permission),
         (name, flags, permission))
NAP_LATE(Raster, KrnFile, krnOpenMemoryFile, (const void* data, uint64_t size), (data, size))
NAP_LATE(Raster, int32_t, krnCloseFile, (KrnFile file), (file))
NAP_LATE(Raster, int32_t, krnInitBitmap,
         (void* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel),
         (bitmap, structSize, width, height, bitsPerPixel))
NAP_LATE(Raster, int32_t, krnFreeBitmap, (void* bitmap), (bitmap))

NAP_LATE(AvUtil, void, av_dict_free, (AVDictionary * *m), (m))
NAP_LATE(AvUtil, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
         (pm, key, value, flags))
NAP_LATE(AvUtil, AVFrame*, av_frame_alloc, (), ())
NAP_LATE(AvUtil, void, av_frame_free, (AVFrame * *frame), (frame))
NAP_LATE(AvUtil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
NAP_LATE(AvUtil, void, av_frame_unref, (AVFrame * frame), (frame))
NAP_LATE(AvUtil, void, av_free, (void* ptr), (ptr))
NAP_LATE(AvUtil, void, av_freep, (void* ptr), (ptr))
NAP_LATE(AvUtil, void, av_log_set_level, (int level), (level))
NAP_LATE(AvUtil, void*, av_malloc, (size_t size), (size))
NAP_LATE(AvUtil, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))

NAP_LATE(AvCodec, AVPacket*, av_packet_alloc, (), ())
NAP_LATE(AvCodec, void, av_packet_free, (AVPacket * *pkt), (pkt))
NAP_LATE(AvCodec, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),
         (pkt, tb_src, tb_dst))
NAP_LATE(AvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
NAP_LATE(AvCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
NAP_LATE(AvCodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
NAP_LATE(AvCodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
         (avctx, codec, options))
NAP_LATE(AvCodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),
         (par, codec))
NAP_LATE(AvCodec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt))
NAP_LATE(AvCodec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame), (avctx, frame))

NAP_LATE(AvFormat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
NAP_LATE(AvFormat, int, av_write_trailer, (AVFormatContext * s), (s))
NAP_LATE(AvFormat, int, avformat_alloc_output_context2,
         (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),
         (ctx, oformat, format_name, filename))
NAP_LATE(AvFormat, void, avformat_free_context, (AVFormatContext * s), (s))
NAP_LATE(AvFormat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
NAP_LATE(AvFormat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
NAP_LATE(AvFormat, AVIOContext*, avio_alloc_context,
         (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
          int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
          int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
          int64_t (*seek)(void* opaque, int64_t offset, int whence)),
         (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
NAP_LATE(AvFormat, void, avio_context_free, (AVIOContext * *s), (s))

NAP_LATE(SwScale, void, sws_freeContext, (SwsContext * swsContext), (swsContext))
NAP_LATE(SwScale, SwsContext*, sws_getContext,
         (int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat, int flags,
          SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
         (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
NAP_LATE(SwScale, int, sws_scale,
         (SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH,
          uint8_t* const dst[], const int dstStride[]),
         (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))

NAP_LATE(Gif, int, EGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
NAP_LATE(Gif, size_t, EGifGCBToExtension, (const GraphicsControlBlock* GCB, GifByteType* GifExtension),
         (GCB, GifExtension))
NAP_LATE(Gif, GifFileType*, EGifOpen, (void* userPtr, OutputFunc writeFunc, int* Error), (userPtr, writeFunc, Error))
NAP_LATE(Gif, int, EGifPutExtension,
         (GifFileType * GifFile, const int GifExtCode, const int GifExtLen, const void* GifExtension),
         (GifFile, GifExtCode, GifExtLen, GifExtension))
NAP_LATE(Gif, int, EGifPutExtensionBlock, (GifFileType * GifFile, const int GifExtLen, const void* GifExtension),
         (GifFile, GifExtLen, GifExtension))
NAP_LATE(Gif, int, EGifPutExtensionLeader, (GifFileType * GifFile, const int GifExtCode), (GifFile, GifExtCode))
NAP_LATE(Gif, int, EGifPutExtensionTrailer, (GifFileType * GifFile), (GifFile))
NAP_LATE(Gif, int, EGifPutImageDesc,
         (GifFileType * GifFile, const int GifLeft, const int GifTop, const int GifWidth, const int GifHeight,
          const bool GifInterlace, const ColorMapObject* GifColorMap),
         (GifFile, GifLeft, GifTop, GifWidth, GifHeight, GifInterlace, GifColorMap))
NAP_LATE(Gif, int, EGifPutLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
         (GifFile, GifLine, GifLineLen))
NAP_LATE(Gif, int, EGifPutScreenDesc,
         (GifFileType * GifFile, const int GifWidth, const int GifHeight, const int GifColorRes,
          const int GifBackGround, const ColorMapObject* GifColorMap),
         (GifFile, GifWidth, GifHeight, GifColorRes, GifBackGround, GifColorMap))
NAP_LATE(Gif, void, EGifSetGifVersion, (GifFileType * GifFile, const bool gif89), (GifFile, gif89))
NAP_LATE(Gif, const char*, GifErrorString, (int ErrorCode), (ErrorCode))
NAP_LATE(Gif, void, GifFreeMapObject, (ColorMapObject * Object), (Object))
NAP_LATE(Gif, ColorMapObject*, GifMakeMapObject, (int ColorCount, const GifColorType* ColorMap), (ColorCount, ColorMap))

NAP_LATE(WebP, int, WebPConfigInitInternal, (WebPConfig * config, WebPPreset preset, float quality, int version),
         (config, preset, quality, version))
NAP_LATE(WebP, int, WebPEncode, (const WebPConfig* config, WebPPicture* picture), (config, picture))
NAP_LATE(WebP, int, WebPMemoryWrite, (const uint8_t* data, size_t data_size, const WebPPicture* picture),
         (data, data_size, picture))
NAP_LATE(WebP, void, WebPMemoryWriterClear, (WebPMemoryWriter * writer), (writer))
NAP_LATE(WebP, void, WebPMemoryWriterInit, (WebPMemoryWriter * writer), (writer))
NAP_LATE(WebP, void, WebPPictureFree, (WebPPicture * picture), (picture))
NAP_LATE(WebP, int, WebPPictureImportRGB, (WebPPicture * picture, const uint8_t* rgb, int rgb_stride),
         (picture, rgb, rgb_stride))
NAP_LATE(WebP, int, WebPPictureImportRGBA, (WebPPicture * picture, const uint8_t* rgba, int rgba_stride),
         (picture, rgba, rgba_stride))
NAP_LATE(WebP, int, WebPPictureInitInternal, (WebPPicture * picture, int version), (picture, version))

NAP_LATE(Jpeg, void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize),
         (cinfo, version, structsize))
NAP_LATE(Jpeg, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
NAP_LATE(Jpeg, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
NAP_LATE(Jpeg, void, jpeg_mem_dest, (j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize),
         (cinfo, outbuffer, outsize))
NAP_LATE(Jpeg, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
NAP_LATE(Jpeg, void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline),
         (cinfo, quality, force_baseline))
NAP_LATE(Jpeg, void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
NAP_LATE(Jpeg, jpeg_error_mgr*, jpeg_std_error, (jpeg_error_mgr * err), (err))
NAP_LATE(Jpeg, JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines),
         (cinfo, scanlines, num_lines))

NAP_LATE(Zlib, uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))
NAP_LATE(Zlib, int, deflate, (z_streamp strm, int flush), (strm, flush))
NAP_LATE(Zlib, uLong, deflateBound, (z_streamp strm, uLong sourceLen), (strm, sourceLen))
NAP_LATE(Zlib, int, deflateEnd, (z_streamp strm), (strm))
NAP_LATE(Zlib, int, deflateInit_, (z_streamp strm, int level, const char* version, int stream_size),
         (strm, level, version, stream_size))
NAP_LATE(Zlib, int, deflateReset, (z_streamp strm), (strm))
