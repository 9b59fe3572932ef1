// The encoder: a display list written as NAPLPS. Time against the size of
// the list (shapes of every kind, text, colours and pauses repeated N
// times), and the whole shared corpus decoded and re-encoded, with its
// bytes before and after as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "napterm/encode.h"
#include "napterm/napterm.h"

namespace {

namespace fs = std::filesystem;
using napterm::Op;
using napterm::OpKind;

// N rounds of: a map entry set, a filled and an outlined polygon, a
// rectangle, a polyline, an arc, points, a word of text and a pause.
napterm::Picture scene(int rounds) {
    napterm::Picture p;
    // Decoding an empty stream yields the decoder's own starting colour map, so the scene begins
    // from the same map as a decoded page.
    p.initialMap = napterm::decode({}).initialMap;
    auto shape = [&](OpKind kind, bool filled, std::uint8_t colour, std::initializer_list<napterm::Vec> pts) {
        Op o;
        o.kind = kind;
        o.filled = filled;
        o.style.color = colour;
        // The index is taken before the points are appended, so it names this shape's first point
        // in the array all shapes share; after the insert it would point past them. In round 0 the
        // triangle gets first 0 and count 3, the outlined polygon first 3 and count 4, the
        // rectangle first 7.
        o.first = static_cast<std::uint32_t>(p.points.size());
        o.count = static_cast<std::uint32_t>(pts.size());
        p.points.insert(p.points.end(), pts);
        p.ops.push_back(o);
    };
    for (int r = 0; r < rounds; ++r) {
        // Positions step by 1/128: 64 across, then one down, so round 70 has x = 6/128 and y =
        // 1/128. After 64 * 48 = 3072 rounds they start over.
        const double x = (r % 64) / 128.0, y = (r / 64 % 48) / 128.0;
        // Runs from 1 to 15, so entry 0 is never redefined.
        const auto c = static_cast<std::uint8_t>(1 + r % 15);
        Op set;
        set.kind = OpKind::SetColor;
        set.index = c;
        // Each component stays within 0 to 63. An entry comes round again after 15 rounds with
        // another colour: entry 1 is (0, 0, 32) in round 0 and (15, 41, 32) in round 15, as 105 %
        // 64 = 41.
        set.rgb = {static_cast<std::uint8_t>(r % 64), static_cast<std::uint8_t>(r * 7 % 64), 32};
        p.ops.push_back(set);
        shape(OpKind::Polygon, true, c, {{x, y}, {x + 0.1, y + 0.02}, {x + 0.05, y + 0.125}});
        shape(OpKind::Polygon, false, c, {{x, y + 0.2}, {x + 0.3, y + 0.2}, {x + 0.25, y + 0.4}, {x + 0.01, y + 0.3}});
        // The second pair is not offset by x and y: it is the rectangle's extent, not another
        // corner.
        shape(OpKind::Rect, true, c, {{x + 0.4, y}, {0.0625, 0.03125}});
        shape(OpKind::Line, false, 7, {{x, y}, {x + 0.5, y + 0.25}, {x + 0.25, y + 0.5}});
        shape(OpKind::Arc, false, 7, {{x, y}, {x + 0.03125, y + 0.03125}, {x + 0.0625, y}});
        shape(OpKind::Point, false, 7, {{x + 0.2, y + 0.1}});
        for (int k = 0; k < 5; ++k) {
            Op ch;
            ch.kind = OpKind::Char;
            // The letters wrap after Z: round 24 writes YZABC.
            ch.code = static_cast<std::uint8_t>('A' + (r + k) % 26);
            ch.field = {1.0 / 32, 3.0 / 64};
            // Characters advance by 1/32, the width of their field, and each round writes its word
            // in the same place.
            ch.origin = {0.125 + k / 32.0, 0.5};
            ch.style.color = c;
            p.ops.push_back(ch);
        }
        Op w;
        w.kind = OpKind::Wait;
        w.tenths = 3;
        p.ops.push_back(w);
    }
    return p;
}

void BM_EncodeScene(benchmark::State& state) {
    const napterm::Picture p = scene(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const napterm::Encoded e = napterm::encode(p);
        bytes = e.bytes.size();
        benchmark::DoNotOptimize(e.bytes.data());
    }
    // A round adds 13 operations (one colour, six shapes, five characters, one pause), so 4096
    // rounds make 53248.
    state.counters["ops"] = static_cast<double>(p.ops.size());
    state.counters["bytes"] = static_cast<double>(bytes);
    // The linear fit is made against operations, not rounds.
    state.SetComplexityN(static_cast<benchmark::IterationCount>(p.ops.size()));
}
BENCHMARK(BM_EncodeScene)->RangeMultiplier(4)->Range(4, 4096)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

std::vector<std::vector<std::uint8_t>> corpus() {
    std::vector<std::vector<std::uint8_t>> out;
    std::error_code ec;
    // A missing folder gives an empty list, which the caller reports as a skipped benchmark.
    if (!fs::is_directory(NAP_CORPUS_DIR, ec)) return out;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(NAP_CORPUS_DIR))
        if (e.path().extension() == ".nap") files.push_back(e.path());
    // Directory order is unspecified; sorting gives each run the same sequence of pages.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Every corpus page decoded and re-encoded (the decode is the command's too).
void BM_ReencodeCorpus(benchmark::State& state) {
    const auto pages = corpus();
    if (pages.empty()) {
        state.SkipWithError("the shared corpus is not there");
        return;
    }
    std::size_t before = 0, after = 0;
    for (auto _ : state) {
        // Cleared on every pass, so the counters hold the size of one corpus and not a sum over
        // the iterations.
        before = after = 0;
        for (const auto& page : pages) {
            const napterm::Encoded e = napterm::encode(napterm::decode(page));
            before += page.size();
            after += e.bytes.size();
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
    state.counters["bytes_before"] = static_cast<double>(before);
    state.counters["bytes_after"] = static_cast<double>(after);
}
BENCHMARK(BM_ReencodeCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
