// The bitmap source's cost: reading, fitting, quantising and tracing a PNG,
// for a smooth picture at sizes up to 16 times the screen's pixels, and for
// noise, whose every speck is a region (the most a 640 x 480 bitmap asks).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/authoring/sources.h"

namespace {

std::vector<std::uint8_t> png(int w, int h, const std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A lit sphere over a graded backdrop, w x h.
std::vector<std::uint8_t> shaded(int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p =
                rgb.data() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
            const double dx = (x - w * 0.47) / (w * 0.23), dy = (y - h * 0.5) / (h * 0.31);
            const double lit = std::fmax(0.0, 1.0 - std::hypot(dx + 0.4, dy + 0.4) / 1.6);
            const bool in = dx * dx + dy * dy < 1;
            p[0] = static_cast<std::uint8_t>(in ? 60 + 190 * lit : 40 + x * 150 / w);
            p[1] = static_cast<std::uint8_t>(in ? 20 + 120 * lit : 60 + y * 120 / h);
            p[2] = static_cast<std::uint8_t>(in ? 10 + 60 * lit : 140);
        }
    }
    return rgb;
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    std::size_t points = 0;
    for (auto _ : state) {
        std::string error;
        const auto source = naplps::authoring::fromBitmap(file, {}, error);
        if (!source) {
            state.SkipWithError(error.c_str());
            return;
        }
        points = source->picture.points.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["vertices"] = static_cast<double>(points);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

// Side k: a 640k x 480k picture (k 1, 2, 4).
void BM_FromBitmapShaded(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    run(state, png(640 * k, 480 * k, shaded(640 * k, 480 * k)));
}
BENCHMARK(BM_FromBitmapShaded)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_FromBitmapNoise(benchmark::State& state) {
    std::mt19937 rng(1);
    std::vector<std::uint8_t> rgb(640 * 480 * 3);
    for (auto& v : rgb) v = static_cast<std::uint8_t>(rng());
    run(state, png(640, 480, rgb));
}
BENCHMARK(BM_FromBitmapNoise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
