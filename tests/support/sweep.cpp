#include "sweep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/nap.h"

namespace naptest {

namespace {

// More runs than any small fixture needs; a sweep that gets here is broken.
constexpr int64_t kMaxRuns = 20000;

// Arms the nth allocation to fail, runs body, and reports whether it was reached.
template <typename F>
bool runFailingAt(int64_t n, F body) {
    krnTestReset();
    krnTestFailAllocAt(n);
    body();
    bool reached = krnTestAllocCalls() >= n;
    krnTestReset();
    return reached;
}

}  // namespace

KernelTrace::KernelTrace() { krnTestSetTrace(&KernelTrace::record, this); }
KernelTrace::~KernelTrace() { krnTestSetTrace(nullptr, nullptr); }
void KernelTrace::record(const char* op, void* user) { static_cast<KernelTrace*>(user)->ops_.emplace_back(op); }
int KernelTrace::count(const std::string& op) const {
    return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
}
int KernelTrace::first(const std::string& op) const {
    auto it = std::find(ops_.begin(), ops_.end(), op);
    return it == ops_.end() ? -1 : static_cast<int>(it - ops_.begin());
}

int64_t sweepInfoAllocations(const Bytes& stream) {
    TempFile file(stream);
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        InfoRecords rec(file.wideName(), krnOpenFile(reinterpret_cast<const uint16_t*>(file.wideName().c_str()),
                                                     KRN_OPEN_BINARY, KRN_OPEN_READ));
        rec.useCacheSlot();
        const int64_t baseline = liveBlocks();
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltInfo(rec.request.data()); });
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rdU32(rec.fileInfo.data(), FILE_INFO_FORMAT), (uint32_t)FORMAT_NAPLPS);
        } else {
            EXPECT_EQ(status, STATUS_NO_MEMORY);
            EXPECT_TRUE(allZero(rec.fileInfo)) << "FileInfoRecord written by a failed query";
            EXPECT_EQ(rec.cached(), nullptr);
        }
        fltFreeData(rec.cached(), 0);
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        if (::testing::Test::HasFailure() || !reached) return n;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return kMaxRuns;
}

int64_t sweepRasterLoadAllocations(const Bytes& stream, int32_t width, int32_t height) {
    TempFile file(stream);
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        LoadRecords rec(file.wideName());
        RowCount rows;
        RowCallback cb = countRows;
        std::memcpy(rec.request.data() + LOAD_CALLBACK, &cb, sizeof cb);
        wrU64(rec.request.data(), LOAD_USER, reinterpret_cast<uint64_t>(&rows));
        wrI32(rec.request.data(), LOAD_WIDTH, width);
        wrI32(rec.request.data(), LOAD_HEIGHT, height);
        wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_RASTER);
        wrI32(rec.bitmap.data(), BITMAP_BPP, 24);
        const int64_t baseline = liveBlocks();
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltLoad(rec.request.data()); });
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rows.calls, height);
        } else {
            // The kernel may need memory to open the file; then the load sees an
            // unopened file.
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_FILE_ERROR) << "status " << status;
            EXPECT_EQ(rows.calls, 0) << "rows delivered by a failed load";
        }
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        if (::testing::Test::HasFailure() || !reached) return n;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return kMaxRuns;
}


namespace {

// Objects a clean vector decode of the stream yields.
int64_t cleanObjectCount(const Bytes& stream) {
    TempFile file(stream);
    std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
    vecInit(handle.data());
    LoadRecords rec(file.wideName());
    wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, handle.data());
    wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
    krnTestReset();
    EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
    int64_t count = vecObjectCount(handle.data());
    vecFree(handle.data());
    return count;
}

// The vector-load sweep; `counted` adds the per-tag comparison and the check
// that no run holds more objects than the clean run.
int64_t vectorLoadSweep(const Bytes& stream, bool counted) {
    const int64_t clean = counted ? cleanObjectCount(stream) : 0;
    TempFile file(stream);
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = counted ? liveReport() : std::string();
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE + 16, 0);
        unsigned char* host = handle.data();
        EXPECT_EQ(vecInit(host), STATUS_SUCCESS);
        wrU64(host, VECTOR_OPTION_WORD, 5);
        LoadRecords rec(file.wideName());
        wrPtr(rec.request.data(), LOAD_VECTOR_HANDLE, host);
        wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_VECTOR);
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltLoad(rec.request.data()); });
        if (status != STATUS_SUCCESS) {
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_FILE_ERROR) << "status " << status;
        }
        if (counted) {
            EXPECT_LE(vecObjectCount(host), clean);
            if (!reached) {
                EXPECT_EQ(vecObjectCount(host), clean);
            }
        }
        EXPECT_EQ(rdU64(host, VECTOR_OPTION_WORD), 5u);
        vecFree(host);
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        if (counted) {
            EXPECT_EQ(liveReport(), baselineReport);
        }
        if (::testing::Test::HasFailure() || !reached) return n;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return kMaxRuns;
}

}  // namespace

int64_t sweepInfoAllocations(const Bytes& stream, InfoSweep how) {
    const int64_t clean = cleanObjectCount(stream);
    TempFile file(stream);
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        InfoRecords rec(file.wideName(), krnOpenFile(reinterpret_cast<const uint16_t*>(file.wideName().c_str()),
                                                     KRN_OPEN_BINARY, KRN_OPEN_READ));
        if (how.cacheSlot) rec.useCacheSlot();
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = liveReport();
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        if (how.hostDocument) {
            EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
            wrPtr(rec.request.data(), INFO_VECTOR_HANDLE, host.data());
        }
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltInfo(rec.request.data()); });
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rdU32(rec.fileInfo.data(), FILE_INFO_FORMAT), (uint32_t)FORMAT_NAPLPS);
            if (how.hostDocument) {
                EXPECT_LE(vecObjectCount(host.data()), clean);
            }
            if (!reached && how.hostDocument) {
                EXPECT_EQ(vecObjectCount(host.data()), clean);
            }
        } else {
            EXPECT_EQ(status, STATUS_NO_MEMORY);
            EXPECT_TRUE(allZero(rec.fileInfo)) << "FileInfoRecord written by a failed query";
            EXPECT_EQ(rec.cached(), nullptr);
        }
        if (!how.cacheSlot) {
            EXPECT_TRUE(allZero(rec.cacheSlot));
        }
        fltFreeData(rec.cached(), 0);
        if (how.hostDocument) vecFree(host.data());
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        EXPECT_EQ(liveReport(), baselineReport);
        if (::testing::Test::HasFailure() || !reached) return n;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return kMaxRuns;
}

int64_t sweepRasterLoadAllocationsAt(const Bytes& stream, int32_t hostBpp, int32_t width, int32_t height) {
    TempFile file(stream);
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        LoadRecords rec(file.wideName());
        EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, width, height, hostBpp), STATUS_SUCCESS);
        RowCount rows;
        RowCallback cb = countRows;
        std::memcpy(rec.request.data() + LOAD_CALLBACK, &cb, sizeof cb);
        wrU64(rec.request.data(), LOAD_USER, reinterpret_cast<uint64_t>(&rows));
        wrI32(rec.request.data(), LOAD_WIDTH, width);
        wrI32(rec.request.data(), LOAD_HEIGHT, height);
        wrU32(rec.request.data(), LOAD_MODE, LOAD_MODE_RASTER);
        const int64_t baseline = liveBlocks();
        const std::string baselineReport = liveReport();
        int32_t status = 0;
        bool reached = runFailingAt(n, [&] { status = fltLoad(rec.request.data()); });
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(rows.calls, height);
            EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_XRES), 96);
        } else {
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_FILE_ERROR) << "status " << status;
            EXPECT_EQ(rows.calls, 0) << "rows delivered by a failed load";
        }
        EXPECT_EQ(rdI32(rec.bitmap.data(), BITMAP_BPP), hostBpp) << "host bitmap's depth changed";
        krnFreeBitmap(rec.bitmap.data());
        EXPECT_EQ(liveBlocks(), baseline) << liveReport();
        EXPECT_EQ(liveReport(), baselineReport);
        if (::testing::Test::HasFailure() || !reached) return n;
    }
    ADD_FAILURE() << "allocation sweep did not finish";
    return kMaxRuns;
}

int64_t sweepVectorLoadAllocations(const Bytes& stream) { return vectorLoadSweep(stream, false); }

int64_t sweepVectorLoadAllocationsCounted(const Bytes& stream) { return vectorLoadSweep(stream, true); }

}  // namespace naptest
