// The terminal renderer through the host (nap_bench_terminal): decode + paint
// of every page of both shared corpora at 640 x 480, and a whole conversion
// (decode, paint, PNG encoding, the atomic write) to a PNG file. After the
// run, the median and the slowest page of each group are printed. Corpus/*
// take every page per iteration, one stage at a time (decode, paint, PNG
// encoding fast and smallest): what a batch adds its own work to. Without
// ../shared/corpus only synthetic pages are measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_streams.h"
#include "host/cli/convert.h"
#include "host/cli/output.h"
#include "host/cli/terminal_encode.h"
#include "napterm/napterm.h"

namespace {

namespace fs = std::filesystem;

struct Page {
    std::string name;
    napbench::Bytes bytes;
};

// The .nap files of one folder, each named by its stem after `prefix`.
void addPages(const fs::path& dir, const std::string& prefix, std::vector<Page>& out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".nap") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::FILE* in = std::fopen(f.c_str(), "rb");
        if (!in) continue;
        napbench::Bytes bytes;
        unsigned char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(in);
        out.push_back({prefix + f.stem().string(), std::move(bytes)});
    }
}

// Both shared corpora (the Prodigy pages' names prefixed "prodigy-").
std::vector<Page> pages() {
    std::vector<Page> out;
    addPages(NAP_CORPUS_DIR, "", out);
    addPages(std::string(NAP_CORPUS_DIR) + "-prodigy", "prodigy-", out);
    if (!out.empty()) return out;
    out.push_back({"synthetic-figures-16k", napbench::figureDenseStream(16 * 1024)});
    out.push_back({"synthetic-text-16k", napbench::textHeavyStream(16 * 1024)});
    out.push_back({"synthetic-arcs-16k", napbench::arcHeavyStream(16 * 1024)});
    return out;
}

void paintPage(benchmark::State& state, const napbench::Bytes& bytes) {
    size_t ops = 0;
    for (auto _ : state) {
        const napterm::Picture picture = napterm::decode(bytes);
        const napterm::Frame frame = napterm::paint(picture);
        benchmark::DoNotOptimize(frame.index.data());
        ops = picture.ops.size();
    }
    state.counters["ops"] = static_cast<double>(ops);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// What `naplps convert PAGE -o out.png` does after parsing
// its command line (the depth left to the program: fewest bits) or with --bpp 24.
naplps::ConvertOptions terminalOptions(int bpp) {
    naplps::ConvertOptions options;
    options.renderer = naplps::Renderer::Terminal;
    options.bitsPerPixel = bpp;
    options.fewestBits = bpp == naplps::terminalDefaultDepth(naplps::Background{});
    return options;
}

void convertPage(benchmark::State& state, const napbench::Bytes& bytes, const std::string& target, int bpp) {
    const naplps::ConvertOptions options = terminalOptions(bpp);
    size_t written = 0;
    for (auto _ : state) {
        naplps::OutputPlan plan;
        std::string error;
        if (!naplps::planOutput(target, "-", true, plan, &error)) state.SkipWithError(error.c_str());
        const napterm::Picture picture = napterm::decode(bytes);
        std::vector<unsigned char> png;
        if (!naplps::encodeTerminal(picture, options, naplps::OutputFormat::Png, naplps::terminalSize(options.size),
                                    png, &error) ||
            !naplps::writePlanned(plan, png, &error))
            state.SkipWithError(error.c_str());
        written = png.size();
    }
    state.counters["png_bytes"] = static_cast<double>(written);
}

// ---- The whole of both corpora per iteration, one stage at a time: the
// in-process cost a batch adds its walking, reading and writing to.

void corpusDecode(benchmark::State& state, const std::vector<Page>& all) {
    for (auto _ : state)
        for (const Page& page : all) benchmark::DoNotOptimize(napterm::decode(page.bytes).ops.data());
    state.counters["pages"] = static_cast<double>(all.size());
}

void corpusPaint(benchmark::State& state, const std::vector<Page>& all) {
    std::vector<napterm::Picture> decoded;
    for (const Page& page : all) decoded.push_back(napterm::decode(page.bytes));
    napterm::Frame frame;
    for (auto _ : state)
        for (const napterm::Picture& picture : decoded) {
            napterm::paint(picture, {}, frame);
            benchmark::DoNotOptimize(frame.index.data());
        }
    state.counters["pages"] = static_cast<double>(all.size());
}

// Painted frames to PNG bytes as naplps makes them: the depth it chooses,
// the rows laid for the encoder, the encoder.
void corpusEncode(benchmark::State& state, const std::vector<Page>& all, bool smallest) {
    std::vector<napterm::Frame> frames;
    for (const Page& page : all) frames.push_back(napterm::paint(napterm::decode(page.bytes)));
    naplps::ConvertOptions options = terminalOptions(naplps::terminalDefaultDepth(naplps::Background{}));
    options.smallest = smallest;
    naplps::RasterImage image;
    std::vector<unsigned char> bytes;
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const napterm::Frame& f : frames) {
            std::string error;
            if (!naplps::encodeTerminalStill(f, options, naplps::OutputFormat::Png, {640, 480}, image, bytes, &error))
                state.SkipWithError(error.c_str());
            total += bytes.size();
        }
    }
    state.counters["pages"] = static_cast<double>(all.size());
    state.counters["png_bytes"] = static_cast<double>(total);
}

// Collects each benchmark's time per iteration by group, to print the median
// and the slowest after the usual table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            const size_t slash = name.find('/');
            if (slash == std::string::npos || name.rfind("Corpus/", 0) == 0) continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            times_[name.substr(0, slash)].push_back({seconds, name.substr(slash + 1)});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [group, list] : times_) {
            std::sort(list.begin(), list.end());
            const double median = list.size() % 2 ? list[list.size() / 2].first
                                                  : (list[list.size() / 2 - 1].first + list[list.size() / 2].first) / 2;
            std::printf("%s: %zu pages, median %.3f ms, slowest %s %.3f ms\n", group.c_str(), list.size(), median * 1e3,
                        list.back().second.c_str(), list.back().first * 1e3);
        }
    }

private:
    std::map<std::string, std::vector<std::pair<double, std::string>>> times_;  // seconds, page
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Page> all = pages();
    const std::string target =
        (fs::temp_directory_path() / ("nap_bench_terminal." + std::to_string(::getpid()) + ".png")).string();
    for (const Page& page : all) {
        benchmark::RegisterBenchmark(("TerminalPaint/" + page.name).c_str(), [&page](benchmark::State& s) {
            paintPage(s, page.bytes);
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("Corpus/decode", [&all](benchmark::State& s) {
        corpusDecode(s, all);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/paint", [&all](benchmark::State& s) {
        corpusPaint(s, all);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/encode_png", [&all](benchmark::State& s) {
        corpusEncode(s, all, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Corpus/encode_png_smallest",
                                 [&all](benchmark::State& s) { corpusEncode(s, all, true); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    // The depth naplps writes by default (an 8-bit palette), and 24-bit RGB.
    for (const int bpp : {naplps::terminalDefaultDepth(naplps::Background{}), 24}) {
        const std::string group = bpp == 24 ? "TerminalConvertPng24/" : "TerminalConvertPng/";
        for (const Page& page : all) {
            benchmark::RegisterBenchmark((group + page.name).c_str(), [&page, &target, bpp](benchmark::State& s) {
                convertPage(s, page.bytes, target, bpp);
            })->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove(target, ec);
    return 0;
}
