// Requests on eight threads at once: queries, raster loads at two depths and
// vector loads, of different pictures and of the same picture, each result
// compared with the same request made on one thread beforehand. The kernels
// keep their state per thread, so every thread must also end with nothing
// live under any tag. Run under ThreadSanitizer by the tsan preset.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/NAPCache.h"
#include "harness.h"
#include "kernel/napfilter.h"
#include "rich_streams.h"
#include "sweep.h"

using naptest::Bytes;

namespace {

enum class Kind { Query, Raster24, Raster8, Vector };
constexpr Kind kKinds[] = {Kind::Query, Kind::Raster24, Kind::Raster8, Kind::Vector};

// What one request gave: the FileInfoRecord and the cached document's
// objects, the rows and palette, or the objects of a vector load.
struct Result {
    int32_t status = 0;
    std::vector<unsigned char> fileInfo;
    std::vector<naptest::ObjectCopy> objects;
    naptest::Delivered rows;
    bool operator==(const Result&) const = default;
};

struct Picture {
    std::string name;
    Bytes bytes;
    std::unique_ptr<naptest::TempFile> file;
};

Result run(const Picture& p, Kind kind) {
    Result r;
    switch (kind) {
        case Kind::Query: {
            naptest::InfoRecords rec(p.file->wideName(),
                                     krnOpenFile(reinterpret_cast<const uint16_t*>(p.file->wideName().c_str()),
                                                 KRN_OPEN_BINARY, KRN_OPEN_READ));
            rec.useCacheSlot();
            wrI32(rec.request.data(), INFO_WIDTH, 120);
            wrI32(rec.request.data(), INFO_HEIGHT, 90);
            r.status = fltInfo(rec.request.data());
            r.fileInfo = rec.fileInfo;
            if (rec.cached()) r.objects = naptest::objectsOf(static_cast<CachedDocument*>(rec.cached())->document);
            fltFreeData(rec.cached(), 0);
            break;
        }
        case Kind::Raster24:
        case Kind::Raster8: {
            const int32_t bpp = kind == Kind::Raster8 ? 8 : 24;
            naptest::LoadRecords rec(p.file->wideName());
            EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, 64, 48, bpp), STATUS_SUCCESS);
            naptest::RowSink sink{naptest::strideOf(64, bpp), &r.rows};
            rec.raster(naptest::collectRows, &sink, 64, 48);
            r.status = fltLoad(rec.request.data());
            const int32_t count = rdI32(rec.bitmap.data(), BITMAP_PALETTE_COUNT);
            const unsigned char* palette = static_cast<const unsigned char*>(rdPtr(rec.bitmap.data(), BITMAP_PALETTE));
            if (palette && count > 0) r.rows.palette.assign(palette, palette + 4 * static_cast<size_t>(count));
            krnFreeBitmap(rec.bitmap.data());
            break;
        }
        case Kind::Vector: {
            std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
            EXPECT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
            naptest::LoadRecords rec(p.file->wideName());
            rec.vector(handle.data());
            r.status = fltLoad(rec.request.data());
            r.objects = naptest::objectsOf(handle.data());
            vecFree(handle.data());
            break;
        }
    }
    return r;
}

class Threads : public naptest::LeakCheckedTest {};

TEST_F(Threads, ConcurrentRequestsMatchASingleThread) {
    std::vector<Picture> pictures;
    for (auto& [name, bytes] : naptest::exampleStreams()) pictures.push_back({name, bytes, nullptr});
    pictures.push_back({"every-command", naptest::everyCommandStream(), nullptr});
    ASSERT_GE(pictures.size(), 2u);
    for (Picture& p : pictures) p.file = std::make_unique<naptest::TempFile>(p.bytes);

    // The single-threaded results, by picture and kind.
    std::vector<std::vector<Result>> expected(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        for (Kind k : kKinds) {
            expected[i].push_back(run(pictures[i], k));
            ASSERT_EQ(expected[i].back().status, STATUS_SUCCESS) << pictures[i].name;
        }

    // Each thread walks every picture and kind from its own starting point
    // (so that different pictures are in flight at once), and every round
    // also loads picture 0 (so that the same picture is too).
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<int64_t> liveAtEnd(kThreads, -1);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            const size_t jobs = pictures.size() * std::size(kKinds);
            for (int round = 0; round < kRounds; ++round) {
                for (size_t j = 0; j < jobs; ++j) {
                    const size_t job = (j + static_cast<size_t>(t) * 3) % jobs;
                    const size_t pic = job / std::size(kKinds);
                    const size_t kind = job % std::size(kKinds);
                    for (size_t which : {pic, size_t{0}}) {
                        if (!(run(pictures[which], kKinds[kind]) == expected[which][kind]))
                            mismatches[t].push_back(pictures[which].name + ", kind " + std::to_string(kind));
                    }
                }
            }
            liveAtEnd[t] = krnTestLiveBlocks(nullptr);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_TRUE(mismatches[t].empty()) << mismatches[t].size() << " results differ, first: " << mismatches[t][0];
        EXPECT_EQ(liveAtEnd[t], 0) << "blocks left live on the thread";
    }
}

}  // namespace
