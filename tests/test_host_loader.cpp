// The host loader against the real libnapfilter.so: the exports it resolves,
// the records it lays out, what it reads back, and who frees what.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "host/filter/loader.h"

using naplps::CachedDocumentHandle;
using naplps::FileInfo;
using naplps::Filter;
using naplps::FilterError;
using naplps::InfoOptions;
using naplps::InfoRecords;
using naplps::Picture;
using naplps::RasterImage;
using naplps::RasterOptions;
using naplps::VectorDocument;
using naptest::Bytes;
using naptest::StreamBuilder;
using naptest::TempFile;

namespace {

// A red filled rectangle over the top half of a 200 x 100 picture whose
// bottom edge is marked by a white line, so that the bounds run from (0, 0)
// to (200, 100).
Bytes halfRedPicture() {
    // The filled rectangle takes a corner and a size, so {0, 50} with {200, 50} ends at (200,
    // 100). Y grows upwards in the stream, which makes y 50 to 100 the top half.
    return StreamBuilder()
        .setColorWhite()
        .cmd(OP_SET_LINE_ABS, {{0, 0}, {200, 0}})
        .setColor(63, 0, 0)
        .cmd(OP_SET_RECT_FILLED, {{0, 50}, {200, 50}})
        .bytes();
}

// The library is loaded on the first call and the one object then serves every later caller until
// the program ends. Initialisation of a local static is serialised by the language, so the threads
// of the parallel test may call this at the same moment.
const Filter& filter() {
    static Filter f(NAP_FILTER_PATH);
    return f;
}

class HostLoaderTest : public naptest::LeakCheckedTest {};

TEST(HostFilter, ResolvesTheThreeExports) {
    Filter f(NAP_FILTER_PATH);
    EXPECT_EQ(f.path(), NAP_FILTER_PATH);
    // Each pointer reaches the export of its name: the three answer a null
    // argument each in their own way.
    EXPECT_EQ(f.info(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(f.load(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(f.freeData(nullptr, 0), STATUS_SUCCESS);
}

TEST(HostFilter, RefusesWhatIsNotTheFilter) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {std::string(NAP_BINARY_DIR) + "/no-such-filter.so", "cannot load the filter"},
        // A real library without the exports: the kernel.
        {std::string(NAP_BINARY_DIR) + "/libnapkrn.so", "does not export fltInfo, fltLoad, fltFreeData"},
    };
    // Only FilterError is caught, so a constructor that threw another type would fail the test.
    // Both texts are matched as substrings, which leaves the loader free to add details around
    // them.
    for (const Case& c : cases) {
        try {
            Filter f(c.path);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const FilterError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
}

TEST(HostFilter, LocateTakesTheEnvironmentFirstAndFindsTheLibraryWithout) {
    // The environment belongs to the whole process, so each step replaces the value of the one
    // before, and the variable is unset when the test ends.
    ASSERT_EQ(setenv(Filter::kPathVariable, NAP_FILTER_PATH, 1), 0);
    EXPECT_EQ(Filter::locate()->path(), NAP_FILTER_PATH);
    // A variable that names nothing is an error, not a reason to look elsewhere.
    ASSERT_EQ(setenv(Filter::kPathVariable, "/nonexistent/libnapfilter.so", 1), 0);
    EXPECT_THROW(Filter::locate(), FilterError);
    ASSERT_EQ(unsetenv(Filter::kPathVariable), 0);
    // Without it the library is found through the program's search path.
    std::unique_ptr<Filter> found = Filter::locate();
    // Where the search path leads depends on the machine, so the path is not compared. A working
    // call through a resolved export shows that a real filter was found.
    EXPECT_EQ(found->freeData(nullptr, 0), STATUS_SUCCESS);
}

// Fields get mostly distinct values, so that two swapped offsets show up as wrong readings. The
// known fields are then wiped from a copy, and whatever is left over betrays a write outside them.
TEST(HostRecords, InfoRequestHoldsEveryFieldAtItsOffsetAndNothingElse) {
    unsigned char handle[VECTOR_HANDLE_SIZE] = {};
    InfoOptions o;
    o.width = 640;
    // A negative height must arrive unchanged: laying out the request neither clamps nor rejects
    // it.
    o.height = -7;
    o.sizingMode = 3;
    o.bitsPerPixel = 8;
    o.setOption = true;
    o.optionValue = VEC_OPTION_NO_ANTIALIAS;
    o.xResolution = 72;
    o.yResolution = 150;
    o.vectorHandle = handle;
    const std::u16string name = u"a.nap";
    // The file handle needs more than 32 bits, so a store that cut it to four bytes would be
    // noticed.
    InfoRecords r(name, 0x1234567890ull, o);
    // The copy can be wiped without disturbing r. Its pointers still lead to memory that r or name
    // keeps alive, so both must outlive the checks.
    std::vector<unsigned char> req(r.request(), r.request() + INFO_REQUEST_SIZE);
    const uint16_t* nameInRequest = static_cast<const uint16_t*>(rdPtr(req.data(), INFO_FILE_NAME));
    ASSERT_NE(nameInRequest, nullptr);
    EXPECT_EQ(naptest::fromU16(nameInRequest), "a.nap");
    EXPECT_EQ(rdU64(req.data(), INFO_FILE_HANDLE), 0x1234567890ull);
    // These compare addresses, not contents: the filter must write into the very records that the
    // accessors later expose to the host.
    EXPECT_EQ(rdPtr(req.data(), INFO_FILE_INFO), r.fileInfo());
    EXPECT_EQ(rdPtr(req.data(), INFO_CACHE_SLOT), r.cacheSlot());
    EXPECT_EQ(rdPtr(req.data(), INFO_RESOLUTION), r.resolution());
    EXPECT_EQ(rdPtr(req.data(), INFO_VECTOR_HANDLE), handle);
    EXPECT_EQ(rdI32(req.data(), INFO_WIDTH), 640);
    EXPECT_EQ(rdI32(req.data(), INFO_HEIGHT), -7);
    EXPECT_EQ(rdU32(req.data(), INFO_SIZING_MODE), 3u);
    EXPECT_EQ(rdI32(req.data(), INFO_BITS_PER_PIXEL), 8);
    EXPECT_EQ(rdU32(req.data(), INFO_SET_OPTION), 1u);
    EXPECT_EQ(rdU32(req.data(), INFO_OPTION_VALUE), VEC_OPTION_NO_ANTIALIAS);
    // The resolution sits in a record of its own that the request only points to, hence the reads
    // from r.resolution() and not from req.
    EXPECT_EQ(rdI32(r.resolution(), RESOLUTION_X), 72);
    EXPECT_EQ(rdI32(r.resolution(), RESOLUTION_Y), 150);

    // With the fields above cleared, the request is all zero.
    for (size_t off :
         {INFO_FILE_NAME, INFO_FILE_HANDLE, INFO_FILE_INFO, INFO_CACHE_SLOT, INFO_RESOLUTION, INFO_VECTOR_HANDLE})
        wrU64(req.data(), off, 0);
    // These fields are four bytes wide, unlike the pointers and the handle above. Clearing exactly
    // four leaves any byte spilled beyond the cleared ranges in place for the sweep below to find.
    for (size_t off :
         {INFO_WIDTH, INFO_HEIGHT, INFO_SIZING_MODE, INFO_BITS_PER_PIXEL, INFO_SET_OPTION, INFO_OPTION_VALUE})
        wrU32(req.data(), off, 0);
    for (size_t i = 0; i < req.size(); ++i) ASSERT_EQ(req[i], 0) << "byte " << i;
    // The file info and the cache slot are filled in by the filter, so they must start out zeroed
    // for the host to tell what was written.
    for (size_t i = 0; i < FILE_INFO_SIZE; ++i) ASSERT_EQ(r.fileInfo()[i], 0) << "file info byte " << i;
    for (size_t i = 0; i < CACHE_SLOT_SIZE; ++i) ASSERT_EQ(r.cacheSlot()[i], 0) << "slot byte " << i;

    InfoOptions noSlot;
    // Turning keepDocument off leaves the cache slot pointer null, which tells the filter that the
    // host wants no document back. The vector handle is null here because none was set.
    noSlot.keepDocument = false;
    InfoRecords r2(name, 1, noSlot);
    EXPECT_EQ(rdPtr(r2.request(), INFO_CACHE_SLOT), nullptr);
    EXPECT_EQ(rdPtr(r2.request(), INFO_VECTOR_HANDLE), nullptr);
}

TEST_F(HostLoaderTest, QueryReadsBackEveryFieldTheFilterFills) {
    TempFile file(halfRedPicture());
    struct Case {
        int32_t width, height, bpp;
        uint32_t mode;
        int32_t wantWidth, wantHeight, wantBpp;
        uint32_t wantRow;
    };
    // Rows are padded to four bytes: 400 pixels at 1 bit are 50 bytes, stored as 52, and 401 at 8
    // bits become 404. In the last case the widened bounds are 202 by 101, still 2:1, so a width
    // of 300 gives a height of 150.
    const Case cases[] = {
        {0, -5, 0, 1, 400, 400, 24, 1200},  // the filter's defaults
        {400, 10, 1, 1, 400, 10, 1, 52},
        {401, 10, 8, 1, 401, 10, 8, 404},
        {300, 0, 32, 2, 300, 150, 32, 1200},  // fit the width: 2:1 picture
    };
    for (const Case& c : cases) {
        InfoOptions o;
        o.width = c.width;
        o.height = c.height;
        o.bitsPerPixel = c.bpp;
        o.sizingMode = c.mode;
        o.xResolution = 72;
        o.yResolution = 144;
        o.keepDocument = false;
        naplps::InfoResult r = naplps::queryInfo(filter(), Picture::file(file.path().string()), o);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_FALSE(r.cached);
        const FileInfo& i = r.info;
        EXPECT_EQ(i.format, static_cast<uint32_t>(FORMAT_NAPLPS));
        EXPECT_EQ(i.width, c.wantWidth);
        EXPECT_EQ(i.height, c.wantHeight);
        EXPECT_EQ(i.bitsPerPixel, c.wantBpp);
        EXPECT_EQ(i.bytesPerRow(), c.wantRow);
        // Both factors are widened before multiplying so that the product is formed in 64 bits;
        // the first case gives 1200 * 400 = 480000.
        EXPECT_EQ(i.imageSize, static_cast<uint64_t>(c.wantRow) * static_cast<uint64_t>(c.wantHeight));
        // The two resolutions differ in the request, so an exchange of x and y on the way back
        // would show.
        EXPECT_EQ(i.xResolution, 72);
        EXPECT_EQ(i.yResolution, 144);
        EXPECT_EQ(i.rowOrder, 1u);
        EXPECT_EQ(i.colorOrder, 1u);
        EXPECT_EQ(i.hasVectorBlock, 1u);
        EXPECT_EQ(i.vectorBlockSize, 64u);
        EXPECT_EQ(i.vectorLast, -1);
        // Bounds (0, 0)..(200, 100), widened by half a percent on each side.
        EXPECT_DOUBLE_EQ(i.minX, -1.0);
        EXPECT_DOUBLE_EQ(i.minY, -0.5);
        EXPECT_DOUBLE_EQ(i.maxX, 201.0);
        EXPECT_DOUBLE_EQ(i.maxY, 100.5);
    }
}

TEST_F(HostLoaderTest, FailuresComeBackAsStatusesWithNothingKept) {
    TempFile good(halfRedPicture());
    // The content is the same valid stream as in the good file, so the refusal below can only come
    // from the name.
    TempFile wrongName(halfRedPicture(), "picture.txt");
    naplps::InfoResult missing = naplps::queryInfo(filter(), Picture::file("/nonexistent/x.nap"), InfoOptions{});
    EXPECT_EQ(missing.status, STATUS_FILE_ERROR);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
    naplps::InfoResult refused = naplps::queryInfo(filter(), Picture::file(wrongName.path().string()), InfoOptions{});
    EXPECT_EQ(refused.status, STATUS_INVALID_FORMAT);
    EXPECT_FALSE(refused.cached);
    // A format refusal gets a sentence of its own without the action word. Other failures, such as
    // the one below, name the action, the status and its number.
    EXPECT_EQ(naplps::describeFailure(wrongName.path().string(), refused.status, "reading"),
              "'" + wrongName.path().string() + "' is not a NAPLPS file (.nap)");
    EXPECT_EQ(naplps::describeFailure(good.path().string(), STATUS_NO_MEMORY, "reading"),
              "'" + good.path().string() + "': reading failed with STATUS_NO_MEMORY (-1)");
}

TEST_F(HostLoaderTest, CachedDocumentIsFreedExactlyOnceByItsLastOwner) {
    TempFile file(halfRedPicture());
    // The baseline is taken before the query, so a later return to this count means that
    // everything the query left allocated has been released.
    const int64_t before = naptest::liveBlocks();
    {
        naplps::InfoResult r = naplps::queryInfo(filter(), Picture::file(file.path().string()), InfoOptions{});
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_TRUE(r.cached);
        EXPECT_GT(naptest::liveBlocks(), before);  // the document is alive while held
        // The source must be empty after the move; otherwise two destructors would free the same
        // document.
        CachedDocumentHandle moved(std::move(r.cached));
        EXPECT_FALSE(r.cached);
        ASSERT_TRUE(moved);
        CachedDocumentHandle assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        assigned.reset();
        EXPECT_FALSE(assigned);
        // The count is checked while all the handles are still in scope, which shows that reset()
        // itself freed the document and not a destructor.
        EXPECT_EQ(naptest::liveBlocks(), before) << naptest::liveReport();
        assigned.reset();  // nothing left to free: a second release would be a double free
    }
    // By now the destructors of r, moved and assigned have run, and none of them may change the
    // count again.
    EXPECT_EQ(naptest::liveBlocks(), before);
}

// Reads one pixel of a delivered picture as red, green, blue.
void pixelAt(const RasterImage& img, int x, int y, unsigned& r, unsigned& g, unsigned& b) {
    // Row 0 is the top line of the picture, so y counts downwards here, against the direction of
    // the stream's coordinates.
    const unsigned char* row = img.pixels.data() + static_cast<size_t>(img.stride) * y;
    // Palette entries are four bytes, blue first. A failed assertion leaves only this lambda, so
    // the caller's r, g and b then keep their previous values.
    auto fromPalette = [&](unsigned index) {
        ASSERT_LT(index * 4 + 2, img.palette.size());
        b = img.palette[index * 4];
        g = img.palette[index * 4 + 1];
        r = img.palette[index * 4 + 2];
    };
    switch (img.bitsPerPixel) {
        // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted right by
        // 5.
        case 1: fromPalette((row[x / 8] >> (7 - x % 8)) & 1); break;
        // Two pixels share a byte, the even x in the upper half: x = 40 reads the high four bits
        // of byte 20.
        case 4: fromPalette((row[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
        case 8: fromPalette(row[x]); break;
        case 16: {
            // The low byte comes first, with five bits each for red, green and blue from the top
            // down. A full red of 0x7C00 yields 31, scaled to 255.
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            r = ((v >> 10) & 31) * 255 / 31;
            g = ((v >> 5) & 31) * 255 / 31;
            b = (v & 31) * 255 / 31;
            break;
        }
        // Covers 24 and 32 bits, with a step of 3 or 4 bytes; the fourth byte of a 32-bit pixel is
        // ignored.
        default: {
            const int step = img.bitsPerPixel / 8;
            b = row[step * x];
            g = row[step * x + 1];
            r = row[step * x + 2];
        }
    }
}

TEST_F(HostLoaderTest, RasterLoadDeliversEveryRowTopLineFirstAtEachDepth) {
    TempFile file(halfRedPicture());
    const Picture picture = Picture::file(file.path().string());
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        InfoOptions o;
        o.width = 80;
        o.height = 40;
        o.sizingMode = 1;
        o.bitsPerPixel = bpp;
        o.setOption = true;
        // Without smoothing, the sampled pixels can be compared with exact colours. The option is
        // given to the query and again to the load.
        o.optionValue = VEC_OPTION_NO_ANTIALIAS;
        naplps::InfoResult info = naplps::queryInfo(filter(), picture, o);
        ASSERT_EQ(info.status, STATUS_SUCCESS);
        ASSERT_TRUE(info.cached);
        RasterOptions ro;
        ro.width = info.info.width;
        ro.height = info.info.height;
        ro.bitsPerPixel = bpp;
        ro.setOption = true;
        ro.optionValue = VEC_OPTION_NO_ANTIALIAS;
        ro.xResolution = 120;
        ro.yResolution = 60;
        RasterImage img;
        // The load only borrows the cached document; info keeps ownership and releases it at the
        // end of each round.
        ASSERT_EQ(naplps::loadRaster(filter(), picture, info.cached.get(), ro, img), STATUS_SUCCESS);
        EXPECT_EQ(img.width, 80);
        EXPECT_EQ(img.height, 40);
        EXPECT_EQ(img.bitsPerPixel, bpp);
        // The row length rounds up to whole 32-bit words: at 1 bit, (80 + 31) >> 5 is 3 words or
        // 12 bytes, and at 24 bits it is 60 words or 240 bytes.
        EXPECT_EQ(img.stride, ((static_cast<uint32_t>(bpp) * 80 + 31) >> 5) * 4);
        EXPECT_EQ(img.rowsDelivered, 40);
        EXPECT_EQ(img.xResolution, 120);
        EXPECT_EQ(img.yResolution, 60);
        EXPECT_EQ(img.palette.empty(), bpp > 8);
        unsigned r = 0, g = 0, b = 0;
        // Row 8 of 40 lies about a fifth of the way down, near y = 80 in the picture, well inside
        // the rectangle's 50 to 100. Row 30, sampled later, lies near y = 25.
        pixelAt(img, 40, 8, r, g, b);  // upper half: the red rectangle
        if (bpp == 1) {
            // Two colours for red, white and black: the kernel picks a palette
            // entry between red and white.
            EXPECT_GT(r, 200u);
            // Together with the check above this rules out the other two colours: white would give
            // 510 against 127, and black has no red.
            EXPECT_LT(g + b, r / 2);
        } else {
            EXPECT_EQ(r, 255u);
            EXPECT_EQ(g, 0u);
            EXPECT_EQ(b, 0u);
        }
        pixelAt(img, 40, 30, r, g, b);  // lower half: the black background
        EXPECT_EQ(r + g + b, 0u);
    }
}

TEST_F(HostLoaderTest, PictureInMemoryIsDrawnOnlyFromTheCachedDocument) {
    const Picture picture = Picture::memory(halfRedPicture());
    RasterOptions ro;
    ro.width = 20;
    ro.height = 10;
    RasterImage img;
    // Without a cached document the filter would open "stdin.nap" by name.
    EXPECT_EQ(naplps::loadRaster(filter(), picture, nullptr, ro, img), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(img.rowsDelivered, 0);

    // The default options keep the document, and that is what lets the load below succeed where
    // the first one was refused.
    naplps::InfoResult info = naplps::queryInfo(filter(), picture, InfoOptions{});
    ASSERT_EQ(info.status, STATUS_SUCCESS);
    ASSERT_TRUE(info.cached);
    ro.width = info.info.width;
    ro.height = info.info.height;
    ASSERT_EQ(naplps::loadRaster(filter(), picture, info.cached.get(), ro, img), STATUS_SUCCESS);
    EXPECT_EQ(img.rowsDelivered, info.info.height);
}

TEST_F(HostLoaderTest, VectorLoadsFromFileAndFromMemoryGiveTheSameObjects) {
    TempFile file(halfRedPicture());
    VectorDocument fromFile, fromMemory;
    ASSERT_EQ(naplps::loadVector(filter(), Picture::file(file.path().string()), fromFile), STATUS_SUCCESS);
    ASSERT_EQ(naplps::loadVector(filter(), Picture::memory(halfRedPicture()), fromMemory), STATUS_SUCCESS);
    for (const VectorDocument* doc : {&fromFile, &fromMemory}) {
        // The colour commands set state and add no object, so the four commands leave two objects,
        // in stream order.
        ASSERT_EQ(vecObjectCount(doc->handle()), 2);
        VecObjectView line{}, rect{};
        ASSERT_EQ(vecGetObject(doc->handle(), 0, &line), STATUS_SUCCESS);
        ASSERT_EQ(vecGetObject(doc->handle(), 1, &rect), STATUS_SUCCESS);
        EXPECT_EQ(line.type, static_cast<uint32_t>(OBJECT_LINE));
        EXPECT_EQ(line.penColor, 0xFFFFFFu);
        EXPECT_EQ(rect.type, static_cast<uint32_t>(OBJECT_RECTANGLE));
        EXPECT_EQ(rect.brushStyle, 0u);
        // Red occupies the lowest byte of a colour, and the stream's top level of 63 becomes 255.
        EXPECT_EQ(rect.brushColor, 0x0000FFu);
        // Points are stored as x, y pairs, so reading index 3 below needs two points. The second
        // is the corner plus the size: 0 + 200 and 50 + 50.
        ASSERT_EQ(rect.pointCount, 2);
        EXPECT_EQ(rect.points[2], 200.0);
        EXPECT_EQ(rect.points[3], 100.0);
    }
}

TEST_F(HostLoaderTest, ParallelConversionsShareOnlyTheFilter) {
    TempFile file(halfRedPicture());
    const std::string path = file.path().string();
    constexpr int kThreads = 4;
    // Each thread writes its own element without a lock. That holds for int, but vector<bool>
    // packs its flags together and would make these writes a data race.
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. Everything else is captured by
        // reference and must stay alive until the joins below.
        threads.emplace_back([&, t] {
            const int64_t before = krnTestLiveBlocks(nullptr);
            for (int round = 0; round < 3; ++round) {
                InfoOptions o;
                o.width = 50 + t;  // a different size per thread
                o.height = 20;
                o.sizingMode = 1;
                // info lives inside the round, so its document is released before the thread's
                // final count is compared.
                naplps::InfoResult info = naplps::queryInfo(filter(), Picture::file(path), o);
                // Any early return leaves ok[t] at 0, which the main thread reports as a failure
                // of that thread.
                if (info.status != STATUS_SUCCESS || !info.cached) return;
                RasterOptions ro;
                ro.width = info.info.width;
                ro.height = info.info.height;
                RasterImage img;
                if (naplps::loadRaster(filter(), Picture::file(path), info.cached.get(), ro, img) != STATUS_SUCCESS)
                    return;
                // Thread 3, for example, must get a width of 53; another width would mean that
                // requests or results had mixed between threads.
                if (img.width != 50 + t || img.rowsDelivered != 20) return;
            }
            // The kernel counts per thread: each thread must end as it began.
            if (krnTestLiveBlocks(nullptr) == before) ok[t] = 1;
        });
    }
    // Joining first makes the threads' writes to ok visible here, so the results may be read
    // without a lock.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], 1) << "thread " << t;
}

}  // namespace
