// libFuzzer entry point for the bitmap source: random pixels, written as a
// PNG or a GIF of a random size, traced with random options; or the input
// itself as the file, for the readers. A picture must come back that keeps
// the promises the encoder relies on, or an error saying why not.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/authoring/sources.h"
#include "napterm/napterm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes asPng(std::uint32_t w, std::uint32_t h, bool alpha, std::span<const std::uint8_t> pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    for (std::size_t k = 0; k < px.size(); ++k) px[k] = pixels.empty() ? 0 : pixels[k % pixels.size()];
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Eight colours from the first bytes, indices from the rest.
Bytes asGif(int w, int h, std::span<const std::uint8_t> pixels) {
    std::vector<GifColorType> table(8);
    for (std::size_t k = 0; k < 24 && k < pixels.size(); ++k) (&table[k / 3].Red)[k % 3] = pixels[k];
    Bytes out;
    int e = 0;
    GifFileType* g = EGifOpen(&out, gifWrite, &e);
    if (!g) return {};
    ColorMapObject* map = GifMakeMapObject(8, table.data());
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    bool ok = map && EGifPutScreenDesc(g, w, h, 3, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            line[static_cast<std::size_t>(x)] = pixels.empty() ? 0 : pixels[i % pixels.size()] & 7;
        }
        ok = EGifPutLine(g, line.data(), w) == GIF_OK;
    }
    EGifCloseFile(g, &e);
    if (map) GifFreeMapObject(map);
    return ok ? out : Bytes{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    naplps::authoring::TraceOptions options;
    options.colours = 1 + data[1] % 16;
    options.cornerThreshold = (data[2] % 8) / 6.0;
    options.curveTolerance = (data[3] % 6) / 5.0;
    options.minPixels = data[4] % 12;
    const std::span<const std::uint8_t> rest(data + 6, size - 6);
    Bytes file;
    switch (data[0] % 4) {
        case 0: file.assign(rest.begin(), rest.end()); break;  // the readers
        case 1: file = asGif(1 + data[5] % 97, 1 + (data[5] / 8 + rest.size()) % 73, rest); break;
        default:  // PNG, sizes up to twice the screen's, with and without opacity
            file = asPng(1 + (data[5] * 5u + rest.size()) % 1280, 1 + (data[5] * 3u + rest.size() / 7) % 960,
                         data[0] & 4, rest);
    }
    std::string error;
    const auto source = naplps::authoring::fromBitmap(file, options, error);
    if (!source) {
        if (error.empty()) __builtin_trap();
        // A file this fuzzer wrote itself must be read.
        if (data[0] % 4 != 0 && !file.empty()) __builtin_trap();
        return 0;
    }
    const napterm::Picture& pic = source->picture;
    std::size_t entries = 0;
    while (entries < pic.ops.size() && pic.ops[entries].kind == napterm::OpKind::SetColor) ++entries;
    if (entries == 0 || entries > static_cast<std::size_t>(options.colours)) __builtin_trap();
    if (entries == pic.ops.size() || pic.ops[entries].kind != napterm::OpKind::Clear) __builtin_trap();
    for (std::size_t k = entries + 1; k < pic.ops.size(); ++k) {
        const napterm::Op& op = pic.ops[k];
        if (op.kind != napterm::OpKind::Polygon || op.style.color >= entries || op.count < 3 ||
            op.count > napterm::Limits{}.maxVertices || std::size_t{op.first} + op.count > pic.points.size())
            __builtin_trap();
    }
    for (const napterm::Vec& v : pic.points)
        if (!(v.x >= -0.01 && v.x <= 1.01 && v.y >= -0.01 && v.y <= 0.8)) __builtin_trap();
    napterm::RenderOptions small;
    small.width = 64;
    small.height = 48;
    if (napterm::render(pic, small).rgb.size() != 64u * 48u * 3u) __builtin_trap();
    return 0;
}
