// The SVG source: the project's test drawings, and synthetic drawings of
// growing size (shapes with curves, strokes and fills), so that the cost per
// input byte can be read off and seen to stay flat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/authoring/sources.h"

namespace {

// Reads a whole drawing into memory. A file that cannot be opened gives an empty document, which
// then goes to the parser like any other.
std::vector<std::uint8_t> drawing(const char* name) {
    std::ifstream in(std::string(NAP_SOURCE_DIR) + "/tests/authoring/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> synthetic(int shapes) {
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 480'>";
    for (int k = 0; k < shapes; ++k) {
        // Scatters the starting points inside the view box: shape 20 starts at 740 % 600 = 140,
        // 1060 % 440 = 180.
        const int x = (k * 37) % 600, y = (k * 53) % 440;
        // The fill runs from 100000 to 999998, always six decimal digits and so a valid hex
        // colour; shape 1 gets #107919.
        s += "<path d='M" + std::to_string(x) + " " + std::to_string(y) +
             " c 30 -40 60 40 90 0 s 20 30 -10 40 z' fill='#" + std::to_string(100000 + (k * 7919) % 899999) +
             "' stroke='#000' stroke-width='2'/>";
    }
    s += "</svg>";
    return {s.begin(), s.end()};
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& doc) {
    std::string error;
    for (auto _ : state) {
        auto src = naplps::authoring::fromSvg(doc, {}, error);
        if (!src) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(src);
    }
    // Bytes per second stays level across sizes when the cost grows in line with the input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
}

// The file is read before run enters its timed loop, so disk access is not measured.
void BM_SvgDrawing(benchmark::State& state, const char* name) { run(state, drawing(name)); }
BENCHMARK_CAPTURE(BM_SvgDrawing, flat, "flat.svg");
BENCHMARK_CAPTURE(BM_SvgDrawing, lineart, "lineart.svg");
BENCHMARK_CAPTURE(BM_SvgDrawing, text, "text.svg");
BENCHMARK_CAPTURE(BM_SvgDrawing, circles, "circles.svg");
BENCHMARK_CAPTURE(BM_SvgDrawing, logo, "logo.svg");

void BM_SvgShapes(benchmark::State& state) { run(state, synthetic(static_cast<int>(state.range(0)))); }
// Sizes go up eightfold: 8, 64, 512 and 4096 shapes.
BENCHMARK(BM_SvgShapes)->RangeMultiplier(8)->Range(8, 4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
