// Every corpus picture through both load modes: a raster load at 24 and at 8
// bits that delivers every row and paints something, and a vector load that
// decodes as many objects as the query; nothing is left live after any of
// them. Skipped when the corpus is absent.
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kernel/napfilter.h"

namespace {

struct Picture {
    int32_t rows = 0;
    uint32_t stride = 0;
    std::vector<unsigned char> pixels;

    static int32_t take(uint64_t, void*, void* row, int32_t, int32_t, int32_t, uint64_t user) {
        Picture* p = reinterpret_cast<Picture*>(user);
        const unsigned char* b = static_cast<const unsigned char*>(row);
        p->pixels.insert(p->pixels.end(), b, b + p->stride);
        p->rows++;
        return STATUS_SUCCESS;
    }
    // Whether any pixel differs from the first: a painted picture is not one
    // flat colour. The widths used leave no row padding.
    bool varies(size_t bytesPerPixel) const {
        for (size_t i = bytesPerPixel; i + bytesPerPixel <= pixels.size(); i += bytesPerPixel)
            if (std::memcmp(&pixels[i], &pixels[0], bytesPerPixel) != 0) return true;
        return false;
    }
};

class CorpusLoad : public naptest::LeakCheckedTest {
protected:
    int64_t queryObjects(const std::u16string& name) {
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        naptest::InfoRecords rec(
            name, krnOpenFile(reinterpret_cast<const uint16_t*>(name.c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ));
        rec.intoDocument(host.data());
        EXPECT_EQ(fltInfo(rec.request.data()), STATUS_SUCCESS);
        const int64_t n = vecObjectCount(host.data());
        vecFree(host.data());
        return n;
    }

    int64_t vectorObjects(const std::u16string& name) {
        std::vector<unsigned char> host(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(host.data()), STATUS_SUCCESS);
        naptest::LoadRecords rec(name);
        rec.vector(host.data());
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        const int64_t n = vecObjectCount(host.data());
        vecFree(host.data());
        return n;
    }

    Picture raster(const std::u16string& name, int32_t width, int32_t height, int32_t bpp) {
        naptest::LoadRecords rec(name);
        Picture p;
        p.stride = ((uint32_t)(bpp * width) + 31) / 32 * 4;
        EXPECT_EQ(krnInitBitmap(rec.bitmap.data(), BITMAP_HANDLE_SIZE, width, height, bpp), STATUS_SUCCESS);
        rec.raster(&Picture::take, &p, width, height);
        EXPECT_EQ(fltLoad(rec.request.data()), STATUS_SUCCESS);
        krnFreeBitmap(rec.bitmap.data());
        return p;
    }
};

TEST_F(CorpusLoad, EveryPictureLoadsInBothModesWithoutLeaks) {
    const auto files = naptest::corpusFiles();
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
    int painted = 0, withObjects = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::u16string name = naptest::u16(path.string());
        const int64_t objects = queryObjects(name);
        EXPECT_EQ(vectorObjects(name), objects) << "vector load and query decoded differently";
        bool variesAtBoth = true;
        for (int32_t bpp : {24, 8}) {
            const Picture p = raster(name, 160, 120, bpp);
            EXPECT_EQ(p.rows, 120) << bpp << " bits";
            variesAtBoth = variesAtBoth && p.varies((size_t)bpp / 8);
        }
        if (objects > 0) ++withObjects;
        if (variesAtBoth) ++painted;
        EXPECT_EQ(naptest::liveBlocks(), 0) << naptest::liveReport();
    }
    // A picture can legitimately be all one colour (a cleared screen), but
    // nearly every corpus file paints something visible at both depths.
    EXPECT_GE(withObjects, (int)files.size() * 9 / 10);
    EXPECT_GE(painted, (int)files.size() * 9 / 10);
}

}  // namespace
