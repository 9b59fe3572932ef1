// The terminal renderer: decoding and painting each corpus page at 640 x 480
// (the RGB image included), one benchmark a page, and the whole corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "napterm/napterm.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Loads each page with its file stem, which becomes part of a benchmark's name. Without the folder
// the list is empty.
std::vector<std::pair<std::string, Bytes>> corpus() {
    std::vector<std::pair<std::string, Bytes>> out;
    const fs::path dir = NAP_CORPUS_DIR;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".nap") continue;
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(e.path().stem().string(),
                         Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    // Directory order is unspecified; sorting the pairs by name keeps the order of the benchmarks
    // stable.
    std::sort(out.begin(), out.end());
    return out;
}

// Times decoding and painting together. The bytes are only pointed to, so they must outlive the
// run.
void page(benchmark::State& state, const Bytes* bytes) {
    for (auto _ : state) {
        const napterm::Picture pic = napterm::decode(*bytes);
        napterm::Image img = napterm::render(pic);
        benchmark::DoNotOptimize(img.rgb.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes->size()));
}

// Times the decoding alone; the difference from the page benchmark of the same name is the cost of
// painting.
void decodeOnly(benchmark::State& state, const Bytes* bytes) {
    for (auto _ : state) {
        napterm::Picture pic = napterm::decode(*bytes);
        benchmark::DoNotOptimize(pic.ops.data());
    }
}

void wholeCorpus(benchmark::State& state, const std::vector<std::pair<std::string, Bytes>>* pages) {
    for (auto _ : state) {
        for (const auto& [name, bytes] : *pages) {
            napterm::Image img = napterm::render(napterm::decode(bytes));
            benchmark::DoNotOptimize(img.rgb.data());
        }
    }
}

// The timeline of the whole corpus arriving at a line rate (decoded once):
// the transfer sampled ten times a second, painted as it goes.
void corpusArriving(benchmark::State& state, const std::vector<std::pair<std::string, Bytes>>* pages) {
    // Decoded ahead of the loop, so only the building of the timelines is timed.
    std::vector<napterm::Picture> pictures;
    for (const auto& [name, bytes] : *pages) pictures.push_back(napterm::decode(bytes));
    napterm::Line line;
    line.baud = static_cast<std::uint32_t>(state.range(0));
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const napterm::Picture& pic : pictures) {
            const napterm::Timeline t = napterm::timeline(pic, line);
            // Adds up over all iterations; the counter below divides by their number. Three
            // iterations of 500 frames total 1500 and are shown as 500.
            frames += t.frames.size();
            benchmark::DoNotOptimize(t.frames.data());
        }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks registered below keep pointers into this list, so it must neither change nor
    // go away before they have run.
    static const auto pages = corpus();
    // Bound by reference, so that &bytes is the address of the list's own element and not of a
    // copy that ends with the loop step.
    for (const auto& [name, bytes] : pages) {
        // Page names are known only at run time, so the benchmarks are registered here by hand and
        // not with the BENCHMARK macro. This has to happen before RunSpecifiedBenchmarks, which
        // runs what is registered by then.
        benchmark::RegisterBenchmark(("terminal/page/" + name).c_str(), page, &bytes)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("terminal/decode/" + name).c_str(), decodeOnly, &bytes)
            ->Unit(benchmark::kMicrosecond);
    }
    // Registered even when no page was found; the loops then simply pass over an empty list.
    benchmark::RegisterBenchmark("terminal/corpus", wholeCorpus, &pages)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("terminal/corpus-arriving", corpusArriving, &pages)
        ->Arg(9600)
        ->Arg(1200)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
