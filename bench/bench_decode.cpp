// Decoding only: fltInfo on a stream in memory, no cache slot, so the document
// is built, measured and released on every iteration.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

#include "bench_streams.h"
#include "host/filter/requests.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/napfilter.h"
#include "kernel/records.h"
#include "kernel/vec.h"

namespace {

const char16_t kName[] = u"bench.nap";

// Holds the buffers of one request so that repeated runs reuse them. The fields keep raw pointers
// into fileInfo and resolution, so these vectors must not be resized, and a copy of the object
// would still point into the original.
struct InfoCall {
    std::vector<unsigned char> request = std::vector<unsigned char>(INFO_REQUEST_SIZE);
    std::vector<unsigned char> fileInfo = std::vector<unsigned char>(FILE_INFO_SIZE);
    std::vector<unsigned char> resolution = std::vector<unsigned char>(RESOLUTION_SIZE);
    naplps::InfoRequestFields fields;
    InfoCall() {
        fields.name = kName;
        fields.fileInfo = fileInfo.data();
        fields.resolution = resolution.data();
    }
    // Each run opens the stream as a new memory file, so the request is filled again with that
    // handle before the call. The file is closed only after fltInfo returns. The timed loops leave
    // hostDocument null; objectCount passes a document it can inspect afterwards.
    int32_t run(const napbench::Bytes& stream, void* hostDocument = nullptr) {
        KrnFile file = krnOpenMemoryFile(stream.data(), stream.size());
        fields.file = file;
        fields.vectorHandle = hostDocument;
        naplps::fillInfoRequest(request.data(), fields);
        int32_t status = fltInfo(request.data());
        krnCloseFile(file);
        return status;
    }
};

// Decodes once into a document owned here, which has to be initialised before the call and freed
// after the count is read. The callers run it outside their timed loops.
int64_t objectCount(const napbench::Bytes& stream) {
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE);
    vecInit(doc.data());
    InfoCall call;
    call.run(stream, doc.data());
    int64_t n = vecObjectCount(doc.data());
    vecFree(doc.data());
    return n;
}

// The count covers the calling thread only and accumulates over its lifetime, so a caller needs
// the difference between two readings.
int64_t minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void decode(benchmark::State& state, const napbench::Bytes& stream) {
    // This extra decode comes before the first fault reading, so its page faults do not enter the
    // per-iteration figure.
    const int64_t objects = objectCount(stream);
    InfoCall call;
    krnTestReset();
    const int64_t faultsBefore = minorFaults();
    for (auto _ : state) {
        int32_t status = call.run(stream);
        if (status != STATUS_SUCCESS) state.SkipWithError("fltInfo failed");
        benchmark::DoNotOptimize(status);
    }
    const int64_t faults = minorFaults() - faultsBefore;
    const int64_t peak = krnTestPeakBytes();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["objects"] = static_cast<double>(objects);
    // Fresh pages faulted in per decode: what a decode costs the kernel beyond its own work.
    state.counters["page_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    // Megabytes here are 1e6 bytes, while the stream sizes below are multiples of 1 << 20.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    // What the decode holds beyond the stream itself, per object.
    state.counters["extra_B_per_object"] =
        objects ? static_cast<double>(peak - static_cast<int64_t>(stream.size())) / static_cast<double>(objects) : 0;
}

template <napbench::Bytes (*Make)(size_t)>
void BM_Decode(benchmark::State& state) {
    // The library may call a benchmark function several times while it settles the iteration
    // count, so streams are kept by size instead of being generated again. Each generator has its
    // own cache, because the static belongs to the template instance.
    static std::vector<std::pair<size_t, napbench::Bytes>> cache;
    // The argument is in units of 1,048,576 bytes: 10 asks for 10,485,760.
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const napbench::Bytes* stream = nullptr;
    for (auto& [s, b] : cache)
        if (s == size) stream = &b;
    // The pointer is taken after the insertion, since emplace_back may move the existing entries.
    if (!stream) stream = &cache.emplace_back(size, Make(size)).second;
    decode(state, *stream);
}

BENCHMARK_TEMPLATE(BM_Decode, napbench::figureDenseStream)
    ->Name("decode/figures")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, napbench::textHeavyStream)
    ->Name("decode/text")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, napbench::arcHeavyStream)
    ->Name("decode/arcs")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, napbench::passedOverStream)
    ->Name("decode/passed_over")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// One iteration decodes every corpus file in turn, so the reported time is for the whole set, and
// the byte and object totals are sums over all files.
void BM_DecodeCorpus(benchmark::State& state) {
    static const auto corpus = napbench::corpusStreams();
    if (corpus.empty()) {
        state.SkipWithError("no corpus at ../shared/corpus");
        return;
    }
    napbench::Bytes all;
    int64_t objects = 0;
    for (const auto& [name, bytes] : corpus) objects += objectCount(bytes);
    int64_t bytes = 0;
    for (const auto& f : corpus) bytes += static_cast<int64_t>(f.second.size());
    InfoCall call;
    for (auto _ : state) {
        for (const auto& f : corpus) benchmark::DoNotOptimize(call.run(f.second));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["files"] = static_cast<double>(corpus.size());
}
BENCHMARK(BM_DecodeCorpus)->Name("decode/corpus")->Unit(benchmark::kMillisecond);

}  // namespace
