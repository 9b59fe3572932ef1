// Video output of corpus pages, as naplps convert --renderer terminal -o
// page.mp4 makes it: decoding, the timeline, the frames in palette indices
// and the encoder (H.264 or VP9 at 640 x 480, 10 frames a second). Each
// iteration converts every page of the corpus once (items_per_second: pages
// a second, the mean); its own main first prints each format's median, 90th
// percentile and slowest page, timed one by one (the fastest of three runs
// each), as the long timelines of a few pages outweigh all the others in a
// mean (skipped without ../shared/corpus).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/cli/terminal_encode.h"
#include "napterm/napterm.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>& names() {
    static std::vector<std::string> n;
    return n;
}

const std::vector<std::vector<unsigned char>>& corpus() {
    static const std::vector<std::vector<unsigned char>> pages = [] {
        std::vector<std::vector<unsigned char>> out;
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(NAP_CORPUS_DIR, ec))
            if (entry.path().extension() == ".nap") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            names().push_back(file.filename().string());
        }
        return out;
    }();
    return pages;
}

// Each page timed on its own, the fastest of kRuns (the machine may be busy
// with other work): the median, the 90th percentile, the slowest.
constexpr int kRuns = 3;
void printSpread(naplps::OutputFormat format, uint32_t baud = 0) {
    const auto& pages = corpus();
    if (pages.empty()) return;
    naplps::ConvertOptions options;
    options.renderer = naplps::Renderer::Terminal;
    if (baud) options.baud = baud;
    std::vector<std::pair<double, size_t>> ms;
    for (size_t k = 0; k < pages.size(); ++k) {
        double fastest = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const napterm::Picture picture = napterm::decode(pages[k]);
            std::vector<unsigned char> out;
            std::string error;
            naplps::encodeTerminal(picture, options, format, {640, 480}, out, &error);
            fastest = std::min(
                fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        ms.emplace_back(fastest, k);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s%s of %zu corpus pages: median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms (%s)\n",
                naplps::formatName(format), baud ? (" at " + std::to_string(baud) + " bit/s").c_str() : "", ms.size(),
                ms[ms.size() / 2].first, ms[ms.size() * 9 / 10].first, ms.back().first,
                names()[ms.back().second].c_str());
}

void convertCorpus(benchmark::State& state, naplps::OutputFormat format, uint32_t baud = 0) {
    const auto& pages = corpus();
    if (pages.empty()) {
        state.SkipWithError("the corpus is not there");
        return;
    }
    naplps::ConvertOptions options;
    options.renderer = naplps::Renderer::Terminal;
    if (baud) options.baud = baud;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& page : pages) {
            const napterm::Picture picture = napterm::decode(page);
            std::vector<unsigned char> out;
            std::string error;
            if (!naplps::encodeTerminal(picture, options, format, {640, 480}, out, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages.size()));
    state.counters["bytes_per_page"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * pages.size());
}

void BM_CorpusPageToMp4(benchmark::State& state) { convertCorpus(state, naplps::OutputFormat::Mp4); }
void BM_CorpusPageToWebm(benchmark::State& state) { convertCorpus(state, naplps::OutputFormat::Webm); }
// The picture as it arrived at 9600 bit/s, then its pauses and blinking.
void BM_CorpusPageToMp4At9600(benchmark::State& state) { convertCorpus(state, naplps::OutputFormat::Mp4, 9600); }
void BM_CorpusPageToWebmAt9600(benchmark::State& state) { convertCorpus(state, naplps::OutputFormat::Webm, 9600); }

BENCHMARK(BM_CorpusPageToMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CorpusPageToWebm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CorpusPageToMp4At9600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CorpusPageToWebmAt9600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    printSpread(naplps::OutputFormat::Mp4);
    printSpread(naplps::OutputFormat::Webm);
    printSpread(naplps::OutputFormat::Mp4, 9600);
    printSpread(naplps::OutputFormat::Webm, 9600);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
