// Full loads: information query with a cache slot, then a raster load that
// paints, converts and delivers every row; and the depth conversion alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_streams.h"
#include "host/filter/requests.h"
#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/napfilter.h"
#include "kernel/records.h"
#include "kernel/vec.h"

namespace {

const char16_t kName[] = u"bench.nap";

// Receives each delivered row. The user word is the address of a running sum, and adding the row's
// first byte makes the result depend on the delivery at almost no cost.
int32_t countRow(uint64_t, void*, void* row, int32_t, int32_t, int32_t, uint64_t user) {
    *reinterpret_cast<uint64_t*>(user) += static_cast<const unsigned char*>(row)[0];
    return 1;
}

// Runs one load from start to end: the query reads the stream and fills the cache slot, then the
// raster request gets that slot and no file. Returns the query's status if it fails, otherwise the
// load's.
int32_t fullLoad(const napbench::Bytes& stream, int width, int height, int bpp) {
    // The buffers are new and zeroed on each call, so no load can profit from a slot that an
    // earlier one filled.
    std::vector<unsigned char> info(INFO_REQUEST_SIZE), fileInfo(FILE_INFO_SIZE), slot(CACHE_SLOT_SIZE),
        resolution(RESOLUTION_SIZE), load(LOAD_REQUEST_SIZE), bitmap(BITMAP_HANDLE_SIZE);
    KrnFile file = krnOpenMemoryFile(stream.data(), stream.size());
    naplps::InfoRequestFields query;
    query.name = kName;
    query.file = file;
    query.fileInfo = fileInfo.data();
    query.cacheSlot = slot.data();
    query.resolution = resolution.data();
    query.width = width;
    query.height = height;
    query.sizingMode = 1;
    query.bitsPerPixel = bpp;
    naplps::fillInfoRequest(info.data(), query);
    int32_t status = fltInfo(info.data());
    // Closed before the status is looked at, so a failed query releases the file too. The load
    // that follows does not need it.
    krnCloseFile(file);
    if (status != STATUS_SUCCESS) return status;
    // The document pointer is kept aside here because it has to be freed by hand once the load is
    // done with the slot.
    void* cached = rdPtr(slot.data(), CACHE_SLOT_DOCUMENT);
    krnInitBitmap(bitmap.data(), BITMAP_HANDLE_SIZE, width, height, bpp);
    uint64_t sum = 0;
    naplps::LoadRequestFields raster;
    raster.name = kName;
    raster.bitmap = bitmap.data();
    raster.callback = &countRow;
    // The address travels as an integer and countRow casts it back, so sum must stay alive until
    // fltLoad returns.
    raster.user = naplps::userWord(&sum);
    raster.width = width;
    raster.height = height;
    raster.cacheSlot = slot.data();
    raster.resolution = resolution.data();
    naplps::fillLoadRequest(load.data(), raster);
    status = fltLoad(load.data());
    // Bitmap and document are released whether or not the load succeeded; the status is only
    // handed back afterwards.
    krnFreeBitmap(bitmap.data());
    fltFreeData(cached, 0);
    benchmark::DoNotOptimize(sum);
    return status;
}

void BM_FullLoad(benchmark::State& state) {
    // Static, so the picture is built once and shared by all sizes and depths, outside the timed
    // loop.
    static const napbench::Bytes picture = napbench::richPicture();
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int bpp = static_cast<int>(state.range(2));
    for (auto _ : state) {
        if (fullLoad(picture, width, height, bpp) != STATUS_SUCCESS) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullLoad)
    ->Name("load/testcard")
    ->Args({640, 480, 24})
    ->Args({640, 480, 8})
    ->Args({1920, 1440, 24})
    ->Args({1920, 1440, 8})
    ->Unit(benchmark::kMillisecond);

// Every corpus file loaded at 640 x 480, 24 bits; the slowest file's time is
// what the per-file target is about, so report it.
void BM_FullLoadCorpus(benchmark::State& state) {
    static const auto corpus = napbench::corpusStreams();
    if (corpus.empty()) {
        state.SkipWithError("no corpus at ../shared/corpus");
        return;
    }
    // One list of times per file, in the order of the corpus; each iteration adds one entry to
    // every list.
    std::vector<std::vector<double>> perFile(corpus.size());
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.size(); ++i) {
            // The library times a whole pass over the corpus, so single files need a clock of
            // their own.
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(fullLoad(corpus[i].second, 640, 480, 24));
            perFile[i].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    // The median of each file over the iterations, and the largest of those.
    double slowest = 0;
    for (auto& times : perFile) {
        // Without a sample there is no middle element to read below.
        if (times.empty()) continue;
        // Only the middle element has to be in its sorted place, so a full sort is not needed. For
        // an even number this takes the upper of the two middle values: the third smallest of
        // four.
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        slowest = std::max(slowest, times[times.size() / 2]);
    }
    // An item is one loaded file, so the rate reads as files per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
    state.counters["files"] = static_cast<double>(corpus.size());
    state.counters["slowest_file_median_ms"] = slowest;
}
BENCHMARK(BM_FullLoadCorpus)->Name("load/corpus_640x480")->Unit(benchmark::kMillisecond);

// The 24 -> 8 bit conversion of a 1920 x 1440 picture: flat cells (as NAPLPS
// pictures mostly are), or a gradient with a different colour at almost every
// pixel, the worst case for choosing a palette and diffusing the error.
void BM_Convert24To8(benchmark::State& state) {
    const bool gradient = state.range(0) != 0;
    const int width = 1920, height = 1440;
    std::vector<unsigned char> source(BITMAP_HANDLE_SIZE), work(BITMAP_HANDLE_SIZE);
    krnInitBitmap(source.data(), BITMAP_HANDLE_SIZE, width, height, 24);
    if (krnAllocBitmap(source.data(), 1) != STATUS_SUCCESS) {
        state.SkipWithError("no bitmap");
        return;
    }
    unsigned char* pixels = static_cast<unsigned char*>(rdPtr(source.data(), BITMAP_PIXELS));
    // Rows are addressed by the handle's own stride, as a row may be longer than its 1920 * 3 =
    // 5760 bytes of pixels.
    const uint32_t stride = rdU32(source.data(), BITMAP_STRIDE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            if (gradient) {
                // Scaled to span the full byte range: x = 0 gives 0, x = 960 gives 127 and x =
                // 1919 gives 255.
                p[0] = static_cast<unsigned char>(x * 255 / (width - 1));
                p[1] = static_cast<unsigned char>(y * 255 / (height - 1));
                // Wraps modulo 256, so this channel repeats along the diagonals: x + y = 37 gives
                // 259, stored as 3.
                p[2] = static_cast<unsigned char>((x + y) * 7);
            } else {
                // Cells of 120 x 90 pixels make 16 columns and 16 rows, numbered 0 to 255. The odd
                // factors below keep the bytes distinct modulo 256, so the picture has exactly 256
                // colours; cell 17 gets 629 % 256 = 117 in its first byte.
                const int cell = (x / 120) + (y / 90) * 16;
                p[0] = static_cast<unsigned char>(cell * 37);
                p[1] = static_cast<unsigned char>(cell * 91);
                p[2] = static_cast<unsigned char>(cell * 13);
            }
        }
    for (auto _ : state) {
        // The conversion overwrites its input, so each iteration needs a fresh 24-bit copy, made
        // while the clock is stopped.
        state.PauseTiming();
        krnInitBitmap(work.data(), BITMAP_HANDLE_SIZE, width, height, 24);
        krnAllocBitmap(work.data(), 1);
        // One block copy is enough because both bitmaps were set up with the same size and depth
        // and so share a stride.
        std::copy_n(pixels, static_cast<size_t>(stride) * height,
                    static_cast<unsigned char*>(rdPtr(work.data(), BITMAP_PIXELS)));
        state.ResumeTiming();
        // Source and destination are the same handle: the 8-bit result replaces the 24-bit
        // picture.
        krnConvertBitmap(work.data(), work.data(), BITMAP_HANDLE_SIZE, 8, 2, 0, 0, 0, 0, 0);
        state.PauseTiming();
        krnFreeBitmap(work.data());
        state.ResumeTiming();
    }
    // Freed only after the loop, since every iteration copies from pixels, which points into this
    // bitmap.
    krnFreeBitmap(source.data());
}
BENCHMARK(BM_Convert24To8)
    ->Name("convert/24to8_1920x1440")
    ->ArgName("gradient")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
