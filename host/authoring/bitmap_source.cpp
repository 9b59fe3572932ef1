// A bitmap (PNG, JPEG, GIF) as a NAPLPS display list: fitted to the 640 x 480
// screen, its colours reduced to the terminal's map with libimagequant, each
// colour's regions traced by potrace into filled polygons.
//
// Drawing order: the most common colour is the Clear; every traced region is
// filled along its outer boundary, larger before smaller. A region inside a
// hole of another is always smaller than it, so it comes later and paints the
// hole back, and neighbours never leave a gap the way separately traced
// holes would. Regions of the Clear's colour are traced only where they
// cannot be reached from the picture's edge (the insides of letters, rings).
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "host/authoring/sources.h"
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
extern "C" {
#include <libimagequant.h>
#include <potracelib.h>
// libimagequant's OpenMP runtime (omp.h is not in every compiler's path).
void omp_set_num_threads(int);
}

namespace naplps::authoring {
namespace {

// The largest bitmap accepted, in pixels and along a side: 64 MiB of RGBA
// at most, a second or so of decoding.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;
constexpr std::uint32_t kMaxSide = 1u << 15;
// A progressive JPEG may hold any number of scans, each a pass over the
// whole image: a small file could otherwise cost minutes.
constexpr int kMaxJpegScans = 64;

constexpr int kScreenW = napterm::Frame::kWidth, kScreenH = napterm::Frame::kHeight;
// Screen pixels per unit: 640 across, 480 rows in the visible 25/32.
constexpr double kUnitX = kScreenW;
constexpr double kUnitY = kScreenH / (25.0 / 32);
// Flattened curves stay this close (screen pixels) to the traced ones: the
// painter rounds every vertex to a pixel anyway. The outline drawn is then
// simplified within TraceOptions::outlineTolerance.
constexpr double kFlatness = 0.5;
constexpr std::size_t kMaxVertices = napterm::Limits{}.maxVertices;
constexpr std::size_t kMaxPolygons = napterm::Limits{}.maxOps / 2;
constexpr std::size_t kMaxPoints = napterm::Limits{}.maxPoints / 2;
// The most regions traced: a stream of more would take minutes to arrive.
constexpr std::size_t kMaxRegions = 1u << 14;

struct Rgba {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> px;  // rows top down, 4 bytes a pixel
};

bool sizeAccepted(std::uint64_t w, std::uint64_t h, std::string& error) {
    if (w == 0 || h == 0) {
        error = "the bitmap has no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")";
        return false;
    }
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        error = "the bitmap is too large (" + std::to_string(w) + " x " + std::to_string(h) + "; at most " +
                std::to_string(kMaxPixels) + " pixels, " + std::to_string(kMaxSide) + " a side)";
        return false;
    }
    return true;
}

// ---- PNG ----------------------------------------------------------------

bool readPng(std::span<const std::uint8_t> file, Rgba& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        error = std::string("unreadable PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    if (!sizeAccepted(image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.w = image.width;
    out.h = image.height;
    out.px.assign(static_cast<std::size_t>(out.w) * out.h * 4, 0);
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        error = std::string("unreadable PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    return true;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

// A file cut short is an error, not a picture padded with grey; other
// warnings (stray bytes between markers) are what real files have.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpegFail(info);
}

void jpegProgress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* e = reinterpret_cast<JpegError*>(info->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(e->jump, 1);
    }
}

// Only objects without destructors live in this frame, so the long jump out
// of the library skips nothing; the pixels go to the caller's buffer.
bool readJpeg(std::span<const std::uint8_t> file, Rgba& out, std::string& error) {
    jpeg_decompress_struct info;
    JpegError err;
    jpeg_progress_mgr progress;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = std::string("unreadable JPEG: ") + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = jpegProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    if (!sizeAccepted(info.image_width, info.image_height, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.w = info.output_width;
    out.h = info.output_height;
    out.px.assign(static_cast<std::size_t>(out.w) * out.h * 4, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.px.data() + static_cast<std::size_t>(info.output_scanline) * out.w * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// ---- GIF ----------------------------------------------------------------

struct GifInput {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

int gifRead(GifFileType* gif, GifByteType* to, int n) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    const std::size_t k = std::min(static_cast<std::size_t>(std::max(n, 0)), in->file.size() - in->at);
    if (k) std::memcpy(to, in->file.data() + in->at, k);
    in->at += k;
    return static_cast<int>(k);
}

struct GifClose {
    void operator()(GifFileType* gif) const {
        int e = 0;
        DGifCloseFile(gif, &e);
    }
};

// The first image of the file on its logical screen; what it leaves
// uncovered, and its transparent colour, show the screen's black.
bool readGif(std::span<const std::uint8_t> file, Rgba& out, std::string& error) {
    GifInput in{file};
    int code = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&in, gifRead, &code));
    auto fail = [&](int e) {
        const char* why = GifErrorString(e);
        error = std::string("unreadable GIF: ") + (why ? why : "damaged");
        return false;
    };
    if (!gif) return fail(code);
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) {
            error = "the GIF holds no image";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) return fail(gif->Error);
            if (ext == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return fail(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif->Error);
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0) {
            error = "unreadable GIF: no colour table";
            return false;
        }
        if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) {
            error = "unreadable GIF: an image of no pixels";
            return false;
        }
        // The logical screen, or the image itself when the screen is smaller.
        const std::uint64_t sw = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                                                         static_cast<std::uint64_t>(d.Width));
        const std::uint64_t sh = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)),
                                                         static_cast<std::uint64_t>(d.Height));
        if (!sizeAccepted(sw, sh, error) || !sizeAccepted(static_cast<std::uint64_t>(d.Width), d.Height, error))
            return false;
        out.w = static_cast<std::uint32_t>(sw);
        out.h = static_cast<std::uint32_t>(sh);
        out.px.assign(static_cast<std::size_t>(out.w) * out.h * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        std::vector<int> rows(static_cast<std::size_t>(d.Height));
        if (d.Interlace) {
            std::size_t k = 0;
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < d.Height; y += step[pass]) rows[k++] = y;
        } else {
            std::iota(rows.begin(), rows.end(), 0);
        }
        for (const int r : rows) {
            if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return fail(gif->Error);
            const std::uint64_t y = static_cast<std::uint64_t>(d.Top) + static_cast<std::uint64_t>(r);
            if (y >= out.h) continue;
            for (int x = 0; x < d.Width; ++x) {
                const std::uint64_t sx = static_cast<std::uint64_t>(d.Left) + static_cast<std::uint64_t>(x);
                const int c = line[static_cast<std::size_t>(x)];
                if (sx >= out.w || c == transparent || c >= map->ColorCount) continue;
                std::uint8_t* p = out.px.data() + (y * out.w + sx) * 4;
                p[0] = map->Colors[c].Red;
                p[1] = map->Colors[c].Green;
                p[2] = map->Colors[c].Blue;
                p[3] = 255;
            }
        }
        return true;
    }
}

bool readBitmap(std::span<const std::uint8_t> file, Rgba& out, std::string& error) {
    auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        return file.size() >= sig.size() && std::equal(sig.begin(), sig.end(), file.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return readPng(file, out, error);
    if (starts({0xFF, 0xD8, 0xFF})) return readJpeg(file, out, error);
    if (starts({'G', 'I', 'F', '8'})) return readGif(file, out, error);
    error = file.empty() ? "the file is empty" : "not a PNG, JPEG or GIF file";
    return false;
}

// ---- Fitting to the screen ------------------------------------------------

// Where the bitmap lies on the screen: `scale` screen pixels to one pixel
// of the traced bitmap, from (left, bottom).
struct Placement {
    double scale = 1, left = 0, bottom = 0;
};

// Over the screen's black, and never larger than the screen: a bitmap
// larger than it is averaged down to its size there; a smaller one is traced
// as it is and its outlines scaled up.
Rgba fitted(const Rgba& in, Placement& place) {
    const double f = std::min(static_cast<double>(kScreenW) / in.w, static_cast<double>(kScreenH) / in.h);
    Rgba out;
    out.w = f < 1 ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(in.w * f))) : in.w;
    out.h = f < 1 ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(in.h * f))) : in.h;
    out.w = std::min<std::uint32_t>(out.w, kScreenW);
    out.h = std::min<std::uint32_t>(out.h, kScreenH);
    place.scale = std::min(static_cast<double>(kScreenW) / out.w, static_cast<double>(kScreenH) / out.h);
    place.left = (kScreenW - out.w * place.scale) / 2;
    place.bottom = (kScreenH - out.h * place.scale) / 2;
    out.px.assign(static_cast<std::size_t>(out.w) * out.h * 4, 255);
    for (std::uint32_t y = 0; y < out.h; ++y) {
        const std::uint64_t y0 = std::uint64_t{y} * in.h / out.h,
                            y1 = std::max(y0 + 1, std::uint64_t{y + 1} * in.h / out.h);
        for (std::uint32_t x = 0; x < out.w; ++x) {
            const std::uint64_t x0 = std::uint64_t{x} * in.w / out.w,
                                x1 = std::max(x0 + 1, std::uint64_t{x + 1} * in.w / out.w);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::uint64_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* p = in.px.data() + (sy * in.w + x0) * 4;
                for (std::uint64_t sx = x0; sx < x1; ++sx, p += 4)
                    for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0) * 255;
            std::uint8_t* q = out.px.data() + (std::uint64_t{y} * out.w + x) * 4;
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// ---- Colours --------------------------------------------------------------

// The terminal shows a 6-bit primary v as (v << 2) | (v >> 4).
std::uint8_t sixBits(std::uint8_t c) {
    int best = 0, bestErr = 256;
    for (int v = 0; v < 64; ++v) {
        const int e = std::abs(((v << 2) | (v >> 4)) - c);
        if (e < bestErr) bestErr = e, best = v;
    }
    return static_cast<std::uint8_t>(best);
}

struct Quantised {
    std::vector<napterm::Rgb6> map;    // most common first
    std::vector<std::uint8_t> index;   // per pixel, rows top down
    std::vector<std::uint64_t> count;  // pixels per entry
};

struct LiqAttr {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
    void operator()(liq_image* a) const { liq_image_destroy(a); }
    void operator()(liq_result* a) const { liq_result_destroy(a); }
};

bool quantise(const Rgba& img, int colours, Quantised& q, std::string& error) {
    // At most 640 x 480 pixels: shared among threads, the quantiser took
    // longer (their spinning cost seven times its work), so this thread's
    // parallel regions run on itself alone.
    omp_set_num_threads(1);
    std::unique_ptr<liq_attr, LiqAttr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), std::max(colours, 2)) != LIQ_OK ||
        liq_set_min_posterization(attr.get(), 2) != LIQ_OK) {
        error = "the colour quantiser could not start";
        return false;
    }
    std::unique_ptr<liq_image, LiqAttr> image(
        liq_image_create_rgba(attr.get(), img.px.data(), static_cast<int>(img.w), static_cast<int>(img.h), 0));
    liq_result* raw = nullptr;
    if (!image || liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK || !raw) {
        error = "the colour quantiser failed";
        return false;
    }
    std::unique_ptr<liq_result, LiqAttr> result(raw);
    // Dithering would scatter single pixels, each its own traced region.
    liq_set_dithering_level(result.get(), 0);
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(img.w) * img.h);
    if (liq_write_remapped_image(result.get(), image.get(), idx.data(), idx.size()) != LIQ_OK) {
        error = "the colour quantiser failed";
        return false;
    }
    const liq_palette* pal = liq_get_palette(result.get());
    // Entries equal at the map's precision become one; then the most common
    // colour takes address 0, and entries no pixel uses are left out.
    std::vector<napterm::Rgb6> six;
    std::vector<int> merged(pal->count);
    for (unsigned k = 0; k < pal->count; ++k) {
        const napterm::Rgb6 c{sixBits(pal->entries[k].r), sixBits(pal->entries[k].g), sixBits(pal->entries[k].b)};
        const auto at = std::find(six.begin(), six.end(), c);
        merged[k] = static_cast<int>(at - six.begin());
        if (at == six.end()) six.push_back(c);
    }
    std::vector<std::uint64_t> count(six.size(), 0);
    for (std::uint8_t& v : idx) {
        v = static_cast<std::uint8_t>(v < merged.size() ? merged[v] : 0);
        ++count[v];
    }
    std::vector<int> order(six.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
    std::vector<std::uint8_t> address(six.size());
    q.map.clear();
    q.count.clear();
    for (const int k : order) {
        if (!count[k]) continue;
        address[k] = static_cast<std::uint8_t>(q.map.size());
        q.map.push_back(six[k]);
        q.count.push_back(count[k]);
    }
    for (std::uint8_t& v : idx) v = address[v];
    q.index = std::move(idx);
    return true;
}

// ---- Tracing ----------------------------------------------------------------

struct PotraceBitmap {
    potrace_bitmap_t bm{};
    std::vector<potrace_word> words;
    PotraceBitmap(int w, int h) {
        constexpr int bits = std::numeric_limits<potrace_word>::digits;
        bm.w = w;
        bm.h = h;
        bm.dy = (w + bits - 1) / bits;
        words.assign(static_cast<std::size_t>(bm.dy) * static_cast<std::size_t>(h), 0);
        bm.map = words.data();
    }
    // Row y counts from the bottom, as potrace's coordinates do.
    void set(int x, int y) {
        constexpr int bits = std::numeric_limits<potrace_word>::digits;
        words[static_cast<std::size_t>(y) * static_cast<std::size_t>(bm.dy) + static_cast<std::size_t>(x / bits)] |=
            potrace_word{1} << (bits - 1 - x % bits);
    }
};

struct PotraceState {
    void operator()(potrace_state_t* s) const { potrace_state_free(s); }
    void operator()(potrace_param_t* p) const { potrace_param_free(p); }
};

struct Pt {
    int x, y;
    bool operator==(const Pt&) const = default;
};

struct Region {
    double area = 0;
    std::uint8_t colour = 0;
    std::vector<Pt> outline;  // screen pixels, x from the left, y from the bottom
};

double distanceToSegment(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    if (len2 == 0) return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Douglas-Peucker over an open run, iteratively (outlines can be long).
std::vector<Pt> simplified(const std::vector<Pt>& in, double tolerance) {
    if (in.size() < 3) return in;
    std::vector<char> keep(in.size(), 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, in.size() - 1}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        double worst = -1;
        std::size_t at = a;
        for (std::size_t k = a + 1; k < b; ++k) {
            const double d = distanceToSegment(in[k], in[a], in[b]);
            if (d > worst) worst = d, at = k;
        }
        if (worst > tolerance) {
            keep[at] = 1;
            todo.emplace_back(a, at);
            todo.emplace_back(at, b);
        }
    }
    std::vector<Pt> out;
    for (std::size_t k = 0; k < in.size(); ++k)
        if (keep[k]) out.push_back(in[k]);
    return out;
}

// A closed outline: split at its first point and the point farthest from it
// so that both halves are open runs.
std::vector<Pt> simplifiedClosed(const std::vector<Pt>& ring, double tolerance) {
    if (ring.size() < 4) return ring;
    std::size_t far = 0;
    double best = -1;
    for (std::size_t k = 1; k < ring.size(); ++k) {
        const double d = std::hypot(ring[k].x - ring[0].x, ring[k].y - ring[0].y);
        if (d > best) best = d, far = k;
    }
    std::vector<Pt> a(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(far) + 1);
    std::vector<Pt> b(ring.begin() + static_cast<std::ptrdiff_t>(far), ring.end());
    b.push_back(ring[0]);
    a = simplified(a, tolerance);
    b = simplified(b, tolerance);
    a.insert(a.end(), b.begin() + 1, b.end() - 1);
    return a;
}

struct Dp {
    double x, y;
};

// The outline of a pixel region as the painter should fill it. A filled
// polygon covers the pixels of its vertices and edges too, one column and
// one row beyond a region's pixels along its right and top edges; moved in
// by half a pixel and then down and left by half a pixel, its right and top
// edges land on the region's last column and row and its left and bottom
// ones stay on its first.
std::vector<Dp> insetHalfPixel(const std::vector<Dp>& ring) {
    const std::size_t n = ring.size();
    double area = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Dp& a = ring[k];
        const Dp& b = ring[(k + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    const double inward = area >= 0 ? 1 : -1;  // counter-clockwise: the inside is on the left
    std::vector<Dp> normal(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Dp& a = ring[k];
        const Dp& b = ring[(k + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        normal[k] = len > 0 ? Dp{-(b.y - a.y) / len * inward, (b.x - a.x) / len * inward} : Dp{0, 0};
    }
    std::vector<Dp> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Dp& n1 = normal[(k + n - 1) % n];
        const Dp& n2 = normal[k];
        // The mitre of the two edges' offsets, no longer than a pixel at a spike.
        const double dot = n1.x * n2.x + n1.y * n2.y;
        const double f = 0.5 / std::max(1 + dot, 0.5);
        out[k] = {ring[k].x + (n1.x + n2.x) * f - 0.5, ring[k].y + (n1.y + n2.y) * f - 0.5};
    }
    return out;
}

class Outliner {
public:
    explicit Outliner(const Placement& place) : place_(place) {}

    // The path's outline in screen pixels, curves flattened, ready to fill.
    std::vector<Pt> outline(const potrace_curve_t& curve) {
        pts_.clear();
        std::vector<Pt> out;
        if (curve.n <= 0) return out;
        potrace_dpoint_t from = curve.c[curve.n - 1][2];
        for (int k = 0; k < curve.n; ++k) {
            const potrace_dpoint_t* c = curve.c[k];
            if (curve.tag[k] == POTRACE_CORNER) {
                add(c[1]);
                add(c[2]);
            } else {
                bezier(from, c[0], c[1], c[2]);
            }
            from = c[2];
        }
        for (const Dp& p : insetHalfPixel(pts_)) {
            const Pt q{static_cast<int>(std::lround(std::clamp(p.x, -1.0, double{kScreenW}))),
                       static_cast<int>(std::lround(std::clamp(p.y, -1.0, double{kScreenH})))};
            if (out.empty() || !(out.back() == q)) out.push_back(q);
        }
        while (out.size() > 1 && out.back() == out.front()) out.pop_back();
        return out;
    }

private:
    void add(potrace_dpoint_t p) {
        const Dp s{place_.left + p.x * place_.scale, place_.bottom + p.y * place_.scale};
        if (pts_.empty() || std::hypot(pts_.back().x - s.x, pts_.back().y - s.y) > 1e-6) pts_.push_back(s);
    }
    // Enough straight pieces that none is farther than kFlatness from the
    // curve: the second differences bound how far a chord leaves it.
    void bezier(potrace_dpoint_t p0, potrace_dpoint_t p1, potrace_dpoint_t p2, potrace_dpoint_t p3) {
        const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
        const double bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
        const double m = std::max(std::hypot(ax, ay), std::hypot(bx, by)) * place_.scale;
        const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * m / kFlatness))), 1, 32);
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            add({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
        }
    }

    Placement place_;
    std::vector<Dp> pts_;
};

// The pixels of the Clear's colour that the picture's edge reaches through
// their own colour (4-connected): they show the Clear and need no polygon.
std::vector<char> reachedFromEdge(const Quantised& q, std::uint32_t w, std::uint32_t h, std::uint8_t colour) {
    std::vector<char> seen(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint32_t> stack;
    auto push = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (seen[i] || q.index[i] != colour) return;
        seen[i] = 1;
        stack.push_back(static_cast<std::uint32_t>(i));
    };
    for (std::uint32_t x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
    for (std::uint32_t y = 0; y < h; ++y) push(0, y), push(w - 1, y);
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        const std::uint32_t x = i % w, y = i / w;
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
        if (y + 1 < h) push(x, y + 1);
    }
    return seen;
}

// Each pixel's region size: the pixels of its colour 8-connected to it, as
// the tracer joins pixels that touch at a corner (0 for those of the
// Clear's colour that it shows anyway), and the size of every region.
std::vector<std::uint32_t> regionSizes(const Quantised& q, std::uint32_t w, std::uint32_t h,
                                       const std::vector<char>& outside, std::vector<std::uint32_t>& sizes) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<std::uint32_t> size(n, 0), members;
    std::vector<char> seen(outside);
    for (std::size_t start = 0; start < n; ++start) {
        if (seen[start]) continue;
        const std::uint8_t colour = q.index[start];
        members.assign(1, static_cast<std::uint32_t>(start));
        seen[start] = 1;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const std::uint32_t i = members[k], x = i % w, y = i / w;
            for (std::uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, h - 1); ++yy) {
                for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, w - 1); ++xx) {
                    const std::uint32_t j = yy * w + xx;
                    if (!seen[j] && q.index[j] == colour) seen[j] = 1, members.push_back(j);
                }
            }
        }
        for (const std::uint32_t i : members) size[i] = static_cast<std::uint32_t>(members.size());
        sizes.push_back(static_cast<std::uint32_t>(members.size()));
    }
    return size;
}

bool traceColours(const Quantised& q, std::uint32_t w, std::uint32_t h, const Placement& place,
                  const TraceOptions& options, std::vector<Region>& regions, std::vector<std::string>& notes,
                  std::string& error) {
    std::unique_ptr<potrace_param_t, PotraceState> param(potrace_param_default());
    if (!param) {
        error = "the tracer could not start";
        return false;
    }
    param->alphamax = options.cornerThreshold;
    param->opticurve = options.curveTolerance > 0;
    param->opttolerance = options.curveTolerance;
    const std::vector<char> outside = reachedFromEdge(q, w, h, 0);
    // More regions than a picture can usefully draw (noise, dithering, a
    // pattern of single pixels): the smallest are left out before tracing,
    // so that neither the tracer's time nor the stream grows past them.
    std::vector<std::uint32_t> sizes;
    const std::vector<std::uint32_t> size = regionSizes(q, w, h, outside, sizes);
    std::uint32_t smallest = static_cast<std::uint32_t>(options.minPixels), removed = 0;
    const auto kept = [&](std::uint32_t s) { return s > smallest; };
    if (static_cast<std::size_t>(std::count_if(sizes.begin(), sizes.end(), kept)) > kMaxRegions) {
        std::nth_element(sizes.begin(), sizes.begin() + kMaxRegions, sizes.end(), std::greater<>());
        smallest = removed = std::max(smallest, sizes[kMaxRegions]);
        notes.push_back("regions of " + std::to_string(smallest) + " pixels or fewer dropped: more than " +
                        std::to_string(kMaxRegions) + " to draw");
    }
    param->turdsize = static_cast<int>(std::min<std::uint32_t>(smallest, std::numeric_limits<int>::max()));
    Outliner outliner(place);
    for (std::size_t colour = 0; colour < q.map.size(); ++colour) {
        PotraceBitmap bm(static_cast<int>(w), static_cast<int>(h));
        bool any = false;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                if (q.index[i] != colour || (colour == 0 && outside[i]) || size[i] <= removed) continue;
                bm.set(static_cast<int>(x), static_cast<int>(h - 1 - y));
                any = true;
            }
        }
        if (!any) continue;
        std::unique_ptr<potrace_state_t, PotraceState> st(potrace_trace(param.get(), &bm.bm));
        if (!st || st->status != POTRACE_STATUS_OK) {
            error = "the tracer failed";
            return false;
        }
        for (const potrace_path_t* p = st->plist; p; p = p->next) {
            if (p->sign != '+') continue;
            Region r;
            r.area = p->area;
            r.colour = static_cast<std::uint8_t>(colour);
            r.outline = outliner.outline(p->curve);
            if (r.outline.size() >= 3) regions.push_back(std::move(r));
        }
    }
    return true;
}

// Whether the bitmap has more than n distinct colours (then the map merged
// some); it stops looking at the first colour past n.
bool moreColoursThan(const Rgba& img, std::size_t n) {
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i + 3 < img.px.size(); i += 4) {
        const std::uint32_t c = std::uint32_t{img.px[i]} << 16 | std::uint32_t{img.px[i + 1]} << 8 | img.px[i + 2];
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
        if (seen.size() == n) return true;
        seen.push_back(c);
    }
    return false;
}

std::optional<std::string> badOptions(const TraceOptions& o) {
    if (o.colours < 1 || o.colours > 16) return "colours must be 1 to 16";
    if (!(o.cornerThreshold >= 0 && o.cornerThreshold <= 4 / 3.0 + 1e-3))
        return "the corner threshold must be 0 to 1.3334";
    if (!(o.curveTolerance >= 0 && o.curveTolerance <= 10)) return "the curve tolerance must be 0 to 10";
    if (o.minPixels < 0) return "the smallest region kept cannot be negative";
    if (!(o.outlineTolerance >= 0 && o.outlineTolerance <= 16)) return "the outline tolerance must be 0 to 16 pixels";
    return std::nullopt;
}

napterm::Vec unit(Pt p) { return {p.x / kUnitX, p.y / kUnitY}; }

}  // namespace

std::optional<Source> fromBitmap(std::span<const std::uint8_t> file, const TraceOptions& options, std::string& error) {
    error.clear();
    if (const auto bad = badOptions(options)) {
        error = *bad;
        return std::nullopt;
    }
    Source out;
    Placement place;
    Quantised q;
    std::uint32_t w = 0, h = 0;
    bool merged = false;
    {
        Rgba image;
        if (!readBitmap(file, image, error)) return std::nullopt;
        if (image.w > kScreenW || image.h > kScreenH)
            out.notes.push_back("scaled from " + std::to_string(image.w) + " x " + std::to_string(image.h) +
                                " to fit the screen");
        const Rgba fit = fitted(image, place);
        image = Rgba{};
        w = fit.w;
        h = fit.h;
        if (!quantise(fit, options.colours, q, error)) return std::nullopt;
        merged = moreColoursThan(fit, options.colours == 1 ? 1 : q.map.size());
    }
    // One colour asked for: the quantiser's smallest palette is two, so the
    // picture keeps the most common.
    if (options.colours == 1 && q.map.size() > 1) {
        q.map.erase(q.map.begin() + 1, q.map.end());
        std::fill(q.index.begin(), q.index.end(), 0);
    }
    if (merged) out.notes.push_back("colours reduced to " + std::to_string(q.map.size()));

    std::vector<Region> regions;
    if (q.map.size() > 1 && !traceColours(q, w, h, place, options, regions, out.notes, error)) return std::nullopt;
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.area > b.area; });

    napterm::Picture& pic = out.picture;
    for (std::size_t k = 0; k < q.map.size(); ++k) {
        napterm::Op op;
        op.kind = napterm::OpKind::SetColor;
        op.index = static_cast<std::uint8_t>(k);
        op.rgb = q.map[k];
        pic.ops.push_back(op);
    }
    napterm::Op clear;
    clear.kind = napterm::OpKind::Clear;
    clear.style.color = 0;
    pic.ops.push_back(clear);

    std::size_t dropped = 0;
    for (Region& r : regions) {
        std::vector<Pt> ring = simplifiedClosed(r.outline, options.outlineTolerance);
        // An outline longer than one polygon may hold: coarser until it fits.
        for (double tol = std::max(1.0, 2 * options.outlineTolerance); ring.size() > kMaxVertices; tol *= 2)
            ring = simplifiedClosed(ring, tol);
        if (ring.size() < 3 || pic.ops.size() >= kMaxPolygons || pic.points.size() + ring.size() > kMaxPoints) {
            ++dropped;
            continue;
        }
        napterm::Op op;
        op.kind = napterm::OpKind::Polygon;
        op.filled = true;
        op.style.color = r.colour;
        op.first = static_cast<std::uint32_t>(pic.points.size());
        op.count = static_cast<std::uint32_t>(ring.size());
        for (const Pt& p : ring) pic.points.push_back(unit(p));
        pic.ops.push_back(op);
    }
    if (dropped) out.notes.push_back(std::to_string(dropped) + " regions too small or too many to draw, dropped");
    return out;
}

std::optional<TraceOptions> coarser(const TraceOptions& o) {
    if (badOptions(o)) return std::nullopt;
    TraceOptions c = o;
    // Each step: fewer colours (each costs its regions' outlines), straighter
    // and looser outlines (a corner is one vertex, a flattened curve many)
    // and more of the small regions dropped, by half again, so that
    // a picture of many like-sized regions (text) loses them a few at a time.
    if (c.colours > 2) c.colours -= std::max(1, c.colours / 4);
    c.cornerThreshold = std::max(0.0, c.cornerThreshold - 0.25);
    c.curveTolerance = std::min(1.0, c.curveTolerance + 0.2);
    c.outlineTolerance = std::max(c.outlineTolerance, std::min(2.0, c.outlineTolerance + 0.25));
    constexpr int kMostDropped = 1 << 14;
    c.minPixels = std::min(kMostDropped, std::max(c.minPixels + c.minPixels / 2, c.minPixels + 2));
    if (c.colours == o.colours && c.cornerThreshold == o.cornerThreshold && c.curveTolerance == o.curveTolerance &&
        c.minPixels == o.minPixels && c.outlineTolerance == o.outlineTolerance)
        return std::nullopt;
    return c;
}

}  // namespace naplps::authoring
