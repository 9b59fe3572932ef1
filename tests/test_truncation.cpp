// Every prefix of rich streams is itself a stream: the information query, a
// raster load and a vector load all succeed on it, nothing crashes and nothing
// is left live. The runs compare rather than count: a prefix's objects are
// the whole stream's objects up to its last one (which may be cut short), the
// query and the load by name decode the same objects field by field, and the
// rows of a raster load are the picture the document paints.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kernel/napfilter.h"
#include "rich_streams.h"
#include "sweep.h"

namespace fs = std::filesystem;
using naptest::Bytes;

namespace {

class Truncation : public naptest::LeakCheckedTest {
protected:
    // fltInfo over bytes [0, length) held in memory, into a host document,
    // with a cache slot; when raster is set, a 24-bit raster load from the
    // cached document follows, its rows checked against the picture painted
    // from the same document. Returns the objects decoded.
    std::vector<naptest::ObjectCopy> infoAndLoad(const Bytes& stream, size_t length, bool raster) {
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        KrnFile file = krnOpenMemoryFile(stream.data(), length);
        naptest::InfoRecords rec(u"prefix.nap", file);
        rec.file = KRN_INVALID_FILE;  // closed below, before the leak check
        rec.useCacheSlot();
        rec.intoDocument(host.data());
        wrI32(rec.request.data(), INFO_WIDTH, 16);
        wrI32(rec.request.data(), INFO_HEIGHT, 12);
        EXPECT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
        krnCloseFile(file);
        if (raster && rec.cached()) {
            naptest::LoadRecords load(u"prefix.nap");
            EXPECT_EQ(krnInitBitmap(load.bitmap.data(), BITMAP_HANDLE_SIZE, 16, 12, 24), STATUS_SUCCESS);
            naptest::Delivered got;
            naptest::RowSink sink{naptest::strideOf(16, 24), &got};
            RowCallback cb = naptest::collectRows;
            memcpy(load.request.data() + LOAD_CALLBACK, &cb, sizeof cb);
            wrU64(load.request.data(), LOAD_USER, reinterpret_cast<uint64_t>(&sink));
            wrI32(load.request.data(), LOAD_WIDTH, 16);
            wrI32(load.request.data(), LOAD_HEIGHT, 12);
            wrPtr(load.request.data(), LOAD_CACHE_SLOT, rec.cacheSlot.data());
            EXPECT_EQ(fltLoad(load.request.data()), STATUS_SUCCESS);
            EXPECT_EQ(got.rows.size(), 12u);
            EXPECT_EQ(got, naptest::paintReference(host.data(), 16, 12, 24))
                << "the rows are not the picture the document paints";
            krnFreeBitmap(load.bitmap.data());
        }
        std::vector<naptest::ObjectCopy> objects = naptest::objectsOf(host.data());
        fltFreeData(rec.cached(), 0);
        vecFree(host.data());
        return objects;
    }

    // A vector-mode load by file name of bytes [0, length).
    std::vector<naptest::ObjectCopy> vectorLoad(const Bytes& stream, size_t length) {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(length));
        }
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        naptest::LoadRecords load(naptest::u16(path_.string()));
        load.vector(host.data());
        EXPECT_EQ(fltLoad(load.request.data()), STATUS_SUCCESS);
        std::vector<naptest::ObjectCopy> objects = naptest::objectsOf(host.data());
        vecFree(host.data());
        return objects;
    }

    // Prefix lengths 0 .. size (every one when all is set, else every one up
    // to 64 bytes and then a stride that gives about budget more).
    static std::vector<size_t> prefixes(size_t size, bool all, size_t budget) {
        std::vector<size_t> out;
        const size_t stride = all ? 1 : std::max<size_t>(1, size / budget);
        for (size_t n = 0; n <= size; n += (all || n < 64) ? 1 : stride) out.push_back(n);
        if (out.back() != size) out.push_back(size);
        return out;
    }

    void sweepPrefixes(const Bytes& stream, bool all, size_t budget, bool byName) {
        const std::vector<naptest::ObjectCopy> whole = infoAndLoad(stream, stream.size(), true);
        size_t count = 0;
        for (size_t n : prefixes(stream.size(), all, budget)) {
            SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
            // Painting costs more than decoding; every eighth prefix is painted.
            const std::vector<naptest::ObjectCopy> objects = infoAndLoad(stream, n, count++ % 8 == 0);
            ASSERT_LE(objects.size(), whole.size());
            // Objects are emitted as the walk reaches them: the cut can shorten
            // only the last one.
            for (size_t i = 0; i + 1 < objects.size(); ++i) EXPECT_EQ(objects[i], whole[i]) << "object " << i;
            if (byName) {
                EXPECT_EQ(vectorLoad(stream, n), objects) << "the two decode paths disagree";
            }
            EXPECT_EQ(naptest::liveBlocks(), baseline_) << naptest::liveReport();
            if (HasFailure()) return;
        }
    }

    naptest::TempDir dir_;
    fs::path path_ = dir_.path() / "prefix.nap";
};

TEST_F(Truncation, EveryPrefixOfTheExamplesDecodes) {
    auto examples = naptest::exampleStreams();
    ASSERT_FALSE(examples.empty());
    for (const auto& [name, bytes] : examples) {
        SCOPED_TRACE(name);
        sweepPrefixes(bytes, true, 0, true);
        if (HasFailure()) return;
    }
}

TEST_F(Truncation, EveryPrefixOfTheEveryCommandStreamDecodes) {
    sweepPrefixes(naptest::everyCommandStream(), true, 0, true);
}

// Small corpus pictures prefix by prefix, the larger ones by a stride; the
// whole corpus stays within a few seconds under the sanitizers.
TEST_F(Truncation, CorpusPrefixesDecode) {
    std::vector<fs::path> files = naptest::corpusFiles();
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        const Bytes bytes = naptest::readFileBytes(f);
        sweepPrefixes(bytes, bytes.size() <= 200, 24, false);
        if (HasFailure()) return;
    }
}

}  // namespace
