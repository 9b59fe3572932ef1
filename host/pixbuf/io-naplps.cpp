// gdk-pixbuf loader module for NAPLPS pictures, so that image viewers and
// thumbnailers built on gdk-pixbuf open .nap files.
//
// Two renderers draw the picture:
//
// - the terminal renderer (napterm, linked in), the default (host/cli/renderer.h
//   says so for this module and the naplps tool alike): the picture as a
//   period NAPLPS terminal showed it, 640 x 480 unless the application asks
//   for another size. A still (gdk_pixbuf_new_from_file*, a loader's pixbuf,
//   thumbnails) is the stream's end, blinking colours on; a picture that
//   moves (WAIT pauses, blinking colours) is also a GdkPixbufAnimation for
//   gdk_pixbuf_animation_new_from_file and loaders, playing napterm::timeline;
// - the filter, chosen with NAPLPS_PIXBUF_RENDERER=filter: what an
//   application hosting the plug-in shows. The module is then a host of the
//   filter like any other: it loads libnapfilter.so and reaches it only
//   through fltInfo, fltLoad and fltFreeData. The picture is handed over as an
//   in-memory file, never by name: fltInfo decodes it and leaves the document
//   in our cache slot, and fltLoad paints that document, so nothing is ever
//   opened from the file system on the filter's side.
//
// Any other value of NAPLPS_PIXBUF_RENDERER fails every load with a
// GdkPixbufError naming the accepted values, rather than quietly drawing with
// a renderer the host did not ask for.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "host/cli/renderer.h"

#include <napterm/napterm.h>

#include "animation.h"
#include "host/filter/requests.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/napfilter.h"
#include "kernel/records.h"

#ifndef NAP_FILTER_LIBRARY
#define NAP_FILTER_LIBRARY "libnapfilter.so"
#endif

namespace {

// Without a request from the application a filter picture is 640 pixels wide
// with its own aspect ratio; a very thin picture is scaled down so that its
// long side stays within this many pixels instead of asking for an absurd
// height. A terminal picture is the terminal's screen, 640 x 480.
constexpr int32_t kDefaultWidth = 640;
constexpr int32_t kMaxDefaultSide = 4096;
constexpr int32_t kResolution = 96;

// The longest stream the filter reads (1 GiB); a longer one is refused here
// before it is collected.
constexpr size_t kMaxStreamBytes = STREAM_MAX_BYTES;

// The ceiling of a picture drawn by the terminal renderer, which a file
// manager runs on every file it lists: well under a second and 100 MB. A
// longer stream is drawn as the terminal shows it once its first MiB has
// arrived (25 times the largest corpus page; a MiB of macro calls replaying
// 17 MiB decodes in 0.42 s), and painting stops when its work is done (1/4
// of napterm's default: hatched fills, the costliest per unit, spend it all
// in 0.15 s).
constexpr size_t kTerminalStreamBytes = size_t{1} << 20;
constexpr std::uint64_t kTerminalPaintWork = std::uint64_t{1} << 26;

struct FilterApi {
    decltype(&fltInfo) info = nullptr;
    decltype(&fltLoad) load = nullptr;
    decltype(&fltFreeData) freeData = nullptr;
    const char* error = nullptr;  // why the library is unusable, or null
    char errorText[512] = {};
};

// Where the filter lives: beside the raster kernel, which the dynamic linker
// found for us through the module's run path (build tree or install tree).
// Asking dlopen for the bare name is not enough: an interposed dlopen (a
// sanitizer runtime, for one) searches with its own run path, not ours.
std::string filterPath() {
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&krnOpenMemoryFile), &where) && where.dli_fname) {
        std::string dir = where.dli_fname;
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) return dir.substr(0, slash + 1) + NAP_FILTER_LIBRARY;
    }
    return NAP_FILTER_LIBRARY;
}

// Loaded once per process and kept: gdk-pixbuf never unloads its modules, and
// the filter keeps no state between calls.
const FilterApi& filterApi() {
    static const FilterApi api = [] {
        FilterApi a;
        void* lib = dlopen(filterPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen(NAP_FILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            snprintf(a.errorText, sizeof a.errorText, "The NAPLPS filter library could not be loaded: %s",
                     why ? why : NAP_FILTER_LIBRARY);
            a.error = a.errorText;
            return a;
        }
        a.info = reinterpret_cast<decltype(&fltInfo)>(dlsym(lib, "fltInfo"));
        a.load = reinterpret_cast<decltype(&fltLoad)>(dlsym(lib, "fltLoad"));
        a.freeData = reinterpret_cast<decltype(&fltFreeData)>(dlsym(lib, "fltFreeData"));
        if (!a.info || !a.load || !a.freeData) {
            snprintf(a.errorText, sizeof a.errorText,
                     "The NAPLPS filter library %s lacks fltInfo, fltLoad or fltFreeData", NAP_FILTER_LIBRARY);
            a.error = a.errorText;
        }
        return a;
    }();
    return api;
}

// The filter only looks at the extension of this name; it is never opened
// because the load always finds the document in the cache slot.
const char16_t kStreamName[] = u"stream.nap";

struct Callbacks {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
};

// Where the row callback writes: the pixbuf and how many rows arrived.
struct RowSink {
    guchar* pixels = nullptr;
    int rowstride = 0;
    int width = 0;
    int height = 0;
    int rowsSeen = 0;
};

// Rows arrive top line first as 24-bit B, G, R; the pixbuf wants R, G, B.
int32_t receiveRow(uint64_t, void*, void* row, int32_t, int32_t rowNumber, int32_t, uint64_t user) {
    auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(user));
    if (rowNumber < 0 || rowNumber >= sink->height) return STATUS_INVALID_PARAMETER;
    const auto* src = static_cast<const unsigned char*>(row);
    guchar* dst = sink->pixels + static_cast<size_t>(rowNumber) * static_cast<size_t>(sink->rowstride);
    for (int x = 0; x < sink->width; ++x) {
        dst[3 * x + 0] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x + 0];
    }
    sink->rowsSeen = rowNumber + 1;
    return STATUS_SUCCESS;
}

void setStatusError(GError** error, int32_t status, bool decoding) {
    if (status == STATUS_NO_MEMORY)
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory to %s the NAPLPS picture", decoding ? "decode" : "render");
    else
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "The NAPLPS picture could not be %s (filter status %d)", decoding ? "decoded" : "rendered",
                    static_cast<int>(status));
}

// Releases what fltInfo left in the slot, on every path.
struct CachedDocumentGuard {
    const FilterApi& api;
    unsigned char* slot;
    ~CachedDocumentGuard() {
        void* cached = rdPtr(slot, CACHE_SLOT_DOCUMENT);
        if (cached) api.freeData(cached, 0);
        wrPtr(slot, CACHE_SLOT_DOCUMENT, nullptr);
    }
};

// The size the application wants, starting from `width` x `height`; false
// with *error set when it stopped the load (gdk_pixbuf_get_file_info does, once
// it knows the size).
bool askSize(const Callbacks& cb, int* width, int* height, GError** error) {
    if (!cb.size) return true;
    cb.size(width, height, cb.user);
    if (*width <= 0 || *height <= 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "Loading the NAPLPS picture was stopped by the application");
        return false;
    }
    return true;
}

// Draws a whole stream with the filter into a new pixbuf; null with *error
// set on failure.
GdkPixbuf* drawWithFilter(const guchar* data, size_t size, const Callbacks& cb, GError** error) {
    const FilterApi& api = filterApi();
    if (api.error) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, api.error);
        return nullptr;
    }
    std::vector<unsigned char> resolution(RESOLUTION_SIZE, 0);
    naplps::fillResolution(resolution.data(), kResolution, kResolution);
    std::vector<unsigned char> slot(CACHE_SLOT_SIZE, 0);
    CachedDocumentGuard guard{api, slot.data()};

    // Information query: decode and measure, keeping the document for the load.
    std::vector<unsigned char> fileInfo(FILE_INFO_SIZE, 0);
    {
        KrnFile file = krnOpenMemoryFile(data, size);
        if (file == KRN_INVALID_FILE) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "The NAPLPS stream could not be opened in memory");
            return nullptr;
        }
        std::vector<unsigned char> request(INFO_REQUEST_SIZE, 0);
        naplps::fillInfoRequest(request.data(), {.name = kStreamName,
                                                 .file = file,
                                                 .fileInfo = fileInfo.data(),
                                                 .cacheSlot = slot.data(),
                                                 .resolution = resolution.data(),
                                                 .width = kDefaultWidth,
                                                 .sizingMode = 2,  // keep the width, derive the height
                                                 .bitsPerPixel = 24});
        int32_t status = api.info(request.data());
        krnCloseFile(file);
        if (status != STATUS_SUCCESS) {
            setStatusError(error, status, true);
            return nullptr;
        }
    }
    // Without a cached document the load would open "stream.nap" by name.
    if (!rdPtr(slot.data(), CACHE_SLOT_DOCUMENT)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "The NAPLPS picture could not be measured");
        return nullptr;
    }

    int width = rdI32(fileInfo.data(), FILE_INFO_WIDTH);
    int height = rdI32(fileInfo.data(), FILE_INFO_HEIGHT);
    if (width < 1 || height < 1) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "The NAPLPS picture has an invalid size (%d x %d)", width, height);
        return nullptr;
    }
    if (width > kMaxDefaultSide || height > kMaxDefaultSide) {
        double scale = static_cast<double>(kMaxDefaultSide) / (width > height ? width : height);
        width = static_cast<int>(width * scale) > 0 ? static_cast<int>(width * scale) : 1;
        height = static_cast<int>(height * scale) > 0 ? static_cast<int>(height * scale) : 1;
    }

    // The application may ask for another size, or for none at all when it
    // only wanted to know the size (gdk_pixbuf_get_file_info).
    if (!askSize(cb, &width, &height, error)) return nullptr;

    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for a NAPLPS picture of %d x %d pixels", width, height);
        return nullptr;
    }
    gdk_pixbuf_fill(pixbuf, 0x000000ff);
    if (cb.prepared) cb.prepared(pixbuf, nullptr, cb.user);

    RowSink sink;
    sink.pixels = gdk_pixbuf_get_pixels(pixbuf);
    sink.rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    sink.width = width;
    sink.height = height;

    // The host bitmap only tells the filter the depth wanted; the rows come
    // through the callback, so it needs no pixel storage of its own.
    unsigned char bitmap[BITMAP_HANDLE_SIZE] = {};
    int32_t status = krnInitBitmap(bitmap, BITMAP_HANDLE_SIZE, width, height, 24);
    if (status == STATUS_SUCCESS) {
        std::vector<unsigned char> request(LOAD_REQUEST_SIZE, 0);
        naplps::fillLoadRequest(request.data(), {.name = kStreamName,
                                                 .bitmap = bitmap,
                                                 .callback = &receiveRow,
                                                 .user = naplps::userWord(&sink),
                                                 .width = width,
                                                 .height = height,
                                                 .cacheSlot = slot.data(),
                                                 .mode = LOAD_MODE_RASTER,
                                                 .resolution = resolution.data()});
        status = api.load(request.data());
        krnFreeBitmap(bitmap);
    }

    if (sink.rowsSeen > 0 && cb.updated) cb.updated(pixbuf, 0, 0, width, sink.rowsSeen, cb.user);
    if (status != STATUS_SUCCESS) {
        setStatusError(error, status, false);
        g_object_unref(pixbuf);
        return nullptr;
    }
    if (sink.rowsSeen != height) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "The NAPLPS picture was rendered incompletely (%d of %d rows)", sink.rowsSeen, height);
        g_object_unref(pixbuf);
        return nullptr;
    }
    return pixbuf;
}

// ---- The terminal renderer ----

// Frees the pixel buffer a terminal pixbuf was made from.
void freeImagePixels(guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

// A pixbuf over the pixels of a rendered image, without copying them; the
// buffer is the pixbuf's from now on.
GdkPixbuf* pixbufOf(napterm::Image&& image) {
    auto* pixels = new std::vector<std::uint8_t>(std::move(image.rgb));
    return gdk_pixbuf_new_from_data(pixels->data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height,
                                    image.width * 3, freeImagePixels, pixels);
}

// What the frames of one animation may hold: distinct images, and their
// pixel bytes (fewer images at very large sizes).
constexpr std::size_t kMaxImages = 64;
constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;

// The timeline's frames at width x height: one pixbuf per distinct frame
// (screen and colours), drawn by napterm's own scaling. The blink cycle of
// the end gets its images first; a frame with no room left for its image
// shows the one before it for its time. Empty for a timeline of one frame.
nappixbuf::AnimationFrames framesOf(const napterm::Timeline& t, int width, int height) {
    if (t.frames.size() < 2) return {};
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    const std::size_t budget = std::max<std::size_t>(1, std::min(kMaxImages, kMaxImageBytes / frameBytes));
    const std::size_t loopStart = t.loops ? t.cycleStart : t.frames.size() - 1;

    struct Image {
        const napterm::TimelineFrame* frame;
        GdkPixbuf* pixbuf;
    };
    std::vector<Image> images;
    images.reserve(budget);
    struct Entry {
        std::size_t image;
        std::uint64_t tenths;
    };
    std::vector<Entry> intro, loop;
    auto imageOf = [&](const napterm::TimelineFrame& f) -> std::size_t {
        for (std::size_t i = 0; i < images.size(); ++i)
            if (images[i].frame->screen == f.screen && images[i].frame->map == f.map) return i;
        if (images.size() >= budget) return images.size();
        napterm::Frame frame;
        frame.index = t.screens.at(f.screen);
        frame.map = f.map;
        images.push_back({&f, pixbufOf(napterm::render(frame, width, height))});
        return images.size() - 1;
    };
    auto place = [&](std::vector<Entry>& entries, std::size_t k) {
        const std::size_t image = imageOf(t.frames[k]);
        if (image == images.size() || (!entries.empty() && entries.back().image == image)) {
            if (!entries.empty()) entries.back().tenths += t.frames[k].tenths;
            return;
        }
        entries.push_back({image, t.frames[k].tenths});
    };
    nappixbuf::AnimationFrames frames;
    try {
        for (std::size_t k = loopStart; k < t.frames.size(); ++k) place(loop, k);
        for (std::size_t k = 0; k < loopStart; ++k) place(intro, k);
        frames.intro.reserve(intro.size());
        frames.loop.reserve(loop.size());
    } catch (...) {
        for (const Image& image : images) g_object_unref(image.pixbuf);
        throw;
    }
    auto entriesTo = [&](const std::vector<Entry>& entries, std::vector<nappixbuf::AnimationFrame>& out) {
        for (const Entry& e : entries) {
            const std::uint64_t ms = e.tenths * 100;
            out.push_back({GDK_PIXBUF(g_object_ref(images[e.image].pixbuf)),
                           static_cast<int>(std::min<std::uint64_t>(ms, G_MAXINT / 2))});
        }
    };
    entriesTo(intro, frames.intro);  // reserved: cannot throw
    entriesTo(loop, frames.loop);
    for (const Image& image : images) g_object_unref(image.pixbuf);
    return frames;
}

// Whether the picture may change over time: a pause, or a blink process. A
// picture without either is a plain pixbuf.
bool mayMove(const napterm::Picture& picture) {
    for (const napterm::Op& op : picture.ops)
        if ((op.kind == napterm::OpKind::Wait && op.tenths > 0) || op.kind == napterm::OpKind::Blink) return true;
    return false;
}

// What a load hands back: a reference to the still and, for a picture that
// moves, one to its animation (whose static image the still is).
struct Drawn {
    GdkPixbuf* still = nullptr;
    GdkPixbufAnimation* animation = nullptr;
};

void release(Drawn& drawn) {
    if (drawn.animation) g_object_unref(drawn.animation);
    if (drawn.still) g_object_unref(drawn.still);
    drawn = {};
}

// Draws a whole stream as the terminal showed it, at the terminal's 640 x 480
// or the size asked for: the still at the end of the stream, blinking colours
// in their "on" phase, and with `animate` also the frames of a picture that
// moves. False with *error set on failure.
bool drawWithTerminal(const guchar* data, size_t size, const Callbacks& cb, bool animate, Drawn* drawn,
                      GError** error) {
    // The size does not depend on the picture, so an application that only
    // wants to know it stops the load before anything is decoded.
    int width = napterm::Frame::kWidth;
    int height = napterm::Frame::kHeight;
    if (!askSize(cb, &width, &height, error)) return false;
    if (width > G_MAXINT / 3) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "A NAPLPS picture of %d x %d pixels is too large", width, height);
        return false;
    }
    try {
        napterm::Picture picture =
            napterm::decode(std::span<const std::uint8_t>(data, std::min(size, kTerminalStreamBytes)));
        napterm::RenderOptions options;
        options.width = width;
        options.height = height;
        options.maxPixelWrites = kTerminalPaintWork;
        drawn->still = pixbufOf(napterm::render(picture, options));
        if (animate && mayMove(picture)) {
            // The frames are made when the application first asks for them,
            // within napterm's TimelineLimits (64 drawn stages, 4096 frames).
            auto shared = std::make_shared<napterm::Picture>(std::move(picture));
            nappixbuf::FrameSource source = [shared, width, height] {
                napterm::TimelineLimits limits;
                limits.maxPixelWrites = kTerminalPaintWork;
                const napterm::Timeline timeline = napterm::timeline(*shared, limits);
                *shared = napterm::Picture{};
                return framesOf(timeline, width, height);
            };
            drawn->animation = nappixbuf::newAnimation(GDK_PIXBUF(g_object_ref(drawn->still)), std::move(source));
        }
    } catch (const std::bad_alloc&) {
        release(*drawn);
        // The picture itself needs a few tens of MB at most: the size asked for
        // is the cause only when its image is large.
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 > (std::uint64_t{64} << 20)) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Not enough memory for a NAPLPS picture of %d x %d pixels", width, height);
        } else {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "Not enough memory to draw the NAPLPS picture");
        }
        return false;
    } catch (const std::exception& e) {
        release(*drawn);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "The NAPLPS picture could not be drawn: %s",
                    e.what());
        return false;
    }
    if (cb.prepared) cb.prepared(drawn->still, drawn->animation, cb.user);
    if (cb.updated) cb.updated(drawn->still, 0, 0, width, height, cb.user);
    return true;
}

// ---- Choosing the renderer ----

using naplps::Renderer;

constexpr const char kRendererVariable[] = "NAPLPS_PIXBUF_RENDERER";

// The renderer NAPLPS_PIXBUF_RENDERER names (any letter case), read at every
// load: unset or empty means the default. An unknown name is an error.
bool chooseRenderer(Renderer* renderer, GError** error) {
    const char* value = g_getenv(kRendererVariable);
    if (!value || !*value) {
        *renderer = naplps::kDefaultRenderer;
        return true;
    }
    if (g_ascii_strcasecmp(value, "terminal") == 0) {
        *renderer = Renderer::Terminal;
        return true;
    }
    if (g_ascii_strcasecmp(value, "filter") == 0) {
        *renderer = Renderer::Filter;
        return true;
    }
    gchar* shown = g_strescape(value, nullptr);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "%s is \"%.64s\": the NAPLPS renderer must be \"terminal\" or \"filter\" (unset: \"%s\")",
                kRendererVariable, shown, naplps::rendererName(naplps::kDefaultRenderer));
    g_free(shown);
    return false;
}

// Decodes a whole stream with the chosen renderer into *drawn (an animation
// only with `animate`, and only from the terminal); false with *error set on
// failure.
bool decodePicture(const guchar* data, size_t size, const Callbacks& cb, bool animate, Drawn* drawn, GError** error) {
    // gdk-pixbuf refuses empty files itself; a stream fed to a loader that
    // turns out empty is refused the same way rather than shown as a blank.
    if (size == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "The NAPLPS stream contains no data");
        return false;
    }
    if (size > kMaxStreamBytes) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The NAPLPS stream is too large");
        return false;
    }
    Renderer renderer = naplps::kDefaultRenderer;
    if (!chooseRenderer(&renderer, error)) return false;
    if (renderer == Renderer::Terminal) return drawWithTerminal(data, size, cb, animate, drawn, error);
    drawn->still = drawWithFilter(data, size, cb, error);
    return drawn->still != nullptr;
}

// ---- Incremental loading: buffer every increment, decode at the end. ----

struct LoadContext {
    Callbacks callbacks;
    GByteArray* data = nullptr;
};

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
    auto* context = g_new0(LoadContext, 1);
    context->callbacks.size = sizeFunc;
    context->callbacks.prepared = preparedFunc;
    context->callbacks.updated = updatedFunc;
    context->callbacks.user = userData;
    context->data = g_byte_array_new();
    return context;
}

gboolean loadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    auto* context = static_cast<LoadContext*>(data);
    if (context->data->len + static_cast<size_t>(size) > kMaxStreamBytes) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The NAPLPS stream is too large");
        return FALSE;
    }
    if (size > 0) g_byte_array_append(context->data, buffer, size);
    return TRUE;
}

gboolean stopLoad(gpointer data, GError** error) {
    auto* context = static_cast<LoadContext*>(data);
    // The loader keeps its own references to what prepared_func handed it.
    Drawn drawn;
    bool ok = decodePicture(context->data->data, context->data->len, context->callbacks, true, &drawn, error);
    g_byte_array_unref(context->data);
    g_free(context);
    release(drawn);
    return ok ? TRUE : FALSE;
}

// ---- Loading from a FILE at the default size. ----

// The whole file; null with *error set when it cannot be read.
GByteArray* readAll(FILE* f, GError** error) {
    GByteArray* data = g_byte_array_new();
    guchar chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data->len + got > kMaxStreamBytes) {
            g_byte_array_unref(data);
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                "The NAPLPS stream is too large");
            return nullptr;
        }
        g_byte_array_append(data, chunk, static_cast<guint>(got));
    }
    if (ferror(f)) {
        int err = errno;
        g_byte_array_unref(data);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "The NAPLPS stream could not be read: %s",
                    g_strerror(err));
        return nullptr;
    }
    return data;
}

// The still alone: gdk_pixbuf_new_from_file.
GdkPixbuf* loadFile(FILE* f, GError** error) {
    GByteArray* data = readAll(f, error);
    if (!data) return nullptr;
    Drawn drawn;
    decodePicture(data->data, data->len, Callbacks{}, false, &drawn, error);
    g_byte_array_unref(data);
    return drawn.still;
}

// An animation, or a picture that keeps still as one:
// gdk_pixbuf_animation_new_from_file.
GdkPixbufAnimation* loadAnimation(FILE* f, GError** error) {
    GByteArray* data = readAll(f, error);
    if (!data) return nullptr;
    Drawn drawn;
    bool ok = decodePicture(data->data, data->len, Callbacks{}, true, &drawn, error);
    g_byte_array_unref(data);
    if (!ok) return nullptr;
    GdkPixbufAnimation* animation =
        drawn.animation ? GDK_PIXBUF_ANIMATION(g_object_ref(drawn.animation)) : gdk_pixbuf_non_anim_new(drawn.still);
    release(drawn);
    return animation;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->load_animation = loadAnimation;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // NAPLPS has no magic bytes: the loader is chosen by MIME type (from the
    // *.nap glob of the shared-mime-info entry) or by name, so no pattern.
    static GdkPixbufModulePattern signature[] = {{nullptr, nullptr, 0}};
    static const gchar* mimeTypes[] = {"image/x-naplps", nullptr};
    static const gchar* extensions[] = {"nap", nullptr};

    info->name = const_cast<gchar*>("naplps");
    info->signature = signature;
    info->domain = nullptr;
    info->description = const_cast<gchar*>("NAPLPS picture");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    // Drawn at whatever size is asked for; napterm, the filter and the
    // kernels keep no state between calls (the kernels count per thread).
    info->flags = GDK_PIXBUF_FORMAT_SCALABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("unspecified");
}

}  // extern "C"
