// The animated GIF writer and the timeline helpers under it: files decoded
// back with giflib and composited frame by frame as a viewer does.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "host/writers/animation.h"
#include "host/writers/gif_writer.h"
#include "timelines.h"

namespace {

using naplps::Animation;
using naplps::AnimationFrame;
using naplps::Region;
using naptest::Rgb;

// A cursor over bytes it does not own: the vector must outlive the giflib handle that reads
// through it. In decode the reader is declared before the handle's owner, so it is destroyed after
// it.
struct Reader {
    const std::vector<unsigned char>* bytes;
    size_t at = 0;
};

// The input callback handed to DGifOpen. giflib calls it each time it needs bytes and passes the
// Reader back through UserData.
int readGif(GifFileType* gif, GifByteType* into, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Clamping to what is left keeps the cursor within the vector, so the subtraction cannot wrap.
    // At the end the result is 0, and giflib takes a count shorter than it asked for as a read
    // error, which is how a truncated file shows up.
    const size_t n = std::min(static_cast<size_t>(length), r->bytes->size() - r->at);
    std::memcpy(into, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// What the tests check of one file. The defaults stand for "absent": a failed open gives no frames
// and an empty version, and a file without a repeat block leaves loops empty, which differs from a
// stored 0.
struct Decoded {
    std::string version;
    int width = 0, height = 0;
    bool globalMap = false;
    std::optional<int> loops;  // the NETSCAPE2.0 repeat count, when present
    struct Frame {
        Region region;
        int delay = -1;  // centiseconds; -1 without a control block
        int disposal = -1;
        int transparent = NO_TRANSPARENT_COLOR;
        bool localMap = false;
        // Always three bytes a pixel at full screen size, whatever the size of region, so it
        // compares directly with a source frame's rgb.
        std::vector<unsigned char> composite;  // the whole screen after this frame
    };
    std::vector<Frame> frames;
};

// Decodes with DGifSlurp and composites each image over the screen as left by
// the one before, as a viewer does for "do not dispose".
Decoded decode(const std::vector<unsigned char>& bytes) {
    Decoded d;
    Reader reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &error);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line returns the empty result.
    EXPECT_NE(gif, nullptr) << GifErrorString(error);
    if (!gif) return d;
    // Closes the handle on every way out, including the early return for an image that does not
    // fit the screen.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    // DGifSlurp reads the whole file into SavedImages. A failure is recorded but decoding goes on
    // with the images giflib did keep.
    EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    // Taken from the raw bytes: the first six are the signature and version, such as "GIF89a". The
    // minimum guards against a shorter buffer.
    d.version.assign(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(6, bytes.size()));
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    d.globalMap = gif->SColorMap != nullptr;
    // The screen starts black and lives across the whole loop, so every image is drawn over what
    // the earlier ones left.
    std::vector<unsigned char> screen(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 3, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        // giflib keeps an application extension's name and its data as two successive blocks, so
        // the last block cannot be a name with data after it. Hence the bound of e + 1.
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& sub = image.ExtensionBlocks[e + 1];
                EXPECT_EQ(sub.ByteCount, 3);
                // The count is stored low byte first after a leading id byte: {1, 2, 0} gives 2,
                // and {1, 255, 255} gives 65535.
                if (sub.ByteCount == 3) d.loops = sub.Bytes[1] | (sub.Bytes[2] << 8);
            }
        }
        Decoded::Frame f;
        f.region = {image.ImageDesc.Left, image.ImageDesc.Top, image.ImageDesc.Width, image.ImageDesc.Height};
        GraphicsControlBlock gcb;
        // Fails when the image has no graphics control block. The three fields then keep their
        // defaults, and a test can tell that from a stored delay of 0.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.delay = gcb.DelayTime;
            f.disposal = gcb.DisposalMode;
            f.transparent = gcb.TransparentColor;
        }
        f.localMap = image.ImageDesc.ColorMap != nullptr;
        // An image's own colour map takes precedence over the file's global one.
        const ColorMapObject* map = f.localMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        EXPECT_NE(map, nullptr);
        EXPECT_LE(f.region.x + f.region.w, d.width);
        EXPECT_LE(f.region.y + f.region.h, d.height);
        // The expectations above only record a failure. This return is what keeps the loops below
        // from writing outside the screen, and it gives back the frames before this one.
        if (!map || f.region.x + f.region.w > d.width || f.region.y + f.region.h > d.height) return d;
        for (int y = 0; y < f.region.h; ++y)
            for (int x = 0; x < f.region.w; ++x) {
                // RasterBits is packed by the image's own width, not the screen's: in an image 8
                // wide, pixel (3, 2) is at 2 * 8 + 3 = 19.
                const int index = image.RasterBits[y * f.region.w + x];
                // A transparent pixel leaves the screen as the earlier frame had it.
                // NO_TRANSPARENT_COLOR is -1, which no index equals, so an image without
                // transparency skips nothing.
                if (index == f.transparent) continue;
                EXPECT_LT(index, map->ColorCount);
                // The remainder keeps the lookup inside the table even after the expectation above
                // has failed.
                const GifColorType c = map->Colors[index % map->ColorCount];
                // Moves from the image's coordinates to the screen's: on a screen 64 wide, the
                // first pixel of an image at (5, 3) lands at byte (3 * 64 + 5) * 3 = 591.
                unsigned char* p = screen.data() + (static_cast<size_t>(f.region.y + y) * static_cast<size_t>(d.width) +
                                                    static_cast<size_t>(f.region.x + x)) *
                                                       3;
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
            }
        // A copy, because screen goes on to take the next image.
        f.composite = screen;
        d.frames.push_back(std::move(f));
    }
    return d;
}

// Encodes with the default thread count. A refusal fails the calling test but does not stop it, so
// decode may be handed an empty vector and report a second failure.
std::vector<unsigned char> encode(const Animation& a) {
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_TRUE(naplps::encodeGif(a, out, &error)) << error;
    return out;
}

// The largest difference of any channel between two pictures.
int maxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    // Widening to int before subtracting lets the difference go negative, and abs then gives its
    // size: 3 against 10 counts as 7.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

TEST(GifWriter, ThreeFramesDecodeFrameByFrame) {
    const auto t = naptest::threeFrames();
    const auto bytes = encode(t.animation);
    const Decoded d = decode(bytes);
    EXPECT_EQ(d.version, "GIF89a");
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    EXPECT_TRUE(d.globalMap);
    ASSERT_TRUE(d.loops.has_value());
    EXPECT_EQ(*d.loops, 0);  // for ever
    ASSERT_EQ(d.frames.size(), 3u);
    // Centiseconds, the unit of a GIF delay.
    const int delays[3] = {50, 125, 200};
    // The first image has nothing under it and must cover the whole screen. The other two are the
    // rectangles the timeline helper says it changed.
    const Region regions[3] = {{0, 0, 64, 48}, t.second, t.third};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& f = d.frames[i];
        EXPECT_EQ(f.delay, delays[i]);
        // decode draws each image over the last without clearing anything, which matches a viewer
        // only under this disposal mode.
        EXPECT_EQ(f.disposal, DISPOSE_DO_NOT);
        EXPECT_FALSE(f.localMap);
        EXPECT_EQ(f.region.x, regions[i].x);
        EXPECT_EQ(f.region.y, regions[i].y);
        EXPECT_EQ(f.region.w, regions[i].w);
        EXPECT_EQ(f.region.h, regions[i].h);
        EXPECT_TRUE(f.composite == t.animation.frames[i].rgb) << "frame " << i << " differs from its source";
    }
    // The later frames store only their rectangle, far less than a full screen.
    EXPECT_LT(d.frames[1].region.w * d.frames[1].region.h, 64 * 48 / 8);
    // The bound is 64 * 48 / 8 = 384 pixels, an eighth of the screen.
    EXPECT_LT(d.frames[2].region.w * d.frames[2].region.h, 64 * 48 / 8);
}

TEST(GifWriter, UnchangedPixelsInsideARectangleAreTransparent) {
    // Frame 1 changes only two far corners, so its rectangle is the whole
    // screen but nearly all of it is carried over from frame 0.
    Animation a;
    a.width = 40, a.height = 30, a.loop = true;
    // One frame is painted, pushed as a copy and painted again, so frame 1 is frame 0 plus the two
    // corners.
    AnimationFrame f{std::vector<unsigned char>(naplps::frameBytes(a), 0), 100};
    naptest::paint(a, f, {10, 10, 20, 10}, {0, 0, 170});
    a.frames.push_back(f);
    naptest::paint(a, f, {0, 0, 1, 1}, {255, 0, 0});
    naptest::paint(a, f, {39, 29, 1, 1}, {255, 0, 0});
    a.frames.push_back(f);
    const Decoded d = decode(encode(a));
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[1].region.w, 40);
    EXPECT_EQ(d.frames[1].region.h, 30);
    // Shows that a transparent index was declared. The comparison after it shows that the blue box
    // and the background still come through from frame 0.
    EXPECT_NE(d.frames[1].transparent, NO_TRANSPARENT_COLOR);
    EXPECT_TRUE(d.frames[1].composite == a.frames[1].rgb);
}

TEST(GifWriter, ManyColoursGetAPaletteAFrame) {
    // 96 x 64 gradients hold thousands of colours; the second frame's change
    // is a small box of three colours, which gets an exact palette.
    Animation a;
    a.width = 96, a.height = 64, a.loop = true;
    a.frames.push_back(naptest::gradient(a, 40, 300));
    // Starts as a copy, so the two frames differ only where the box is painted.
    AnimationFrame second = a.frames[0];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            naptest::paint(a, second, {50 + x, 20 + y, 1, 1},
                           x < 3   ? Rgb{255, 0, 0}
                           : x < 6 ? Rgb{0, 255, 0}
                                   : Rgb{9, 9, 9});
    a.frames.push_back(second);
    const Decoded d = decode(encode(a));
    // Each image brings its own colours here, so no global map is expected.
    EXPECT_FALSE(d.globalMap);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_TRUE(d.frames[0].localMap);
    EXPECT_TRUE(d.frames[1].localMap);
    // Median cut: close to the source, not exact.
    EXPECT_LE(maxDifference(d.frames[0].composite, a.frames[0].rgb), 12);
    // An exact result would mean the gradient fitted one palette and the reduction of colours was
    // never exercised.
    EXPECT_GT(maxDifference(d.frames[0].composite, a.frames[0].rgb), 0);
    EXPECT_EQ(d.frames[1].region.w, 8);
    EXPECT_EQ(d.frames[1].region.h, 8);
    // The box itself is exact, the rest stays as the first frame showed it.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t at = (static_cast<size_t>(y) * 96 + static_cast<size_t>(x)) * 3;
            const bool inBox = x >= 50 && x < 58 && y >= 20 && y < 28;
            // Outside the box the expected pixels are the decoded first frame, not its source:
            // that frame was only approximated, and the second image must leave the approximation
            // alone.
            const auto& expected = inBox ? a.frames[1].rgb : d.frames[0].composite;
            ASSERT_EQ(std::memcmp(&d.frames[1].composite[at], &expected[at], 3), 0) << x << "," << y;
        }
}

TEST(GifWriter, ManyColoursInAChangedRectangleAreQuantisedThere) {
    Animation a;
    a.width = 96, a.height = 64, a.loop = true;
    a.frames.push_back(naptest::gradient(a, 40, 300));
    // The same arguments as frame 0, so the two are equal until the box is copied in.
    a.frames.push_back(naptest::gradient(a, 40, 300));
    // A 40 x 30 box of the gradient with another blue: 1200 colours.
    const AnimationFrame other = naptest::gradient(a, 200, 0);
    // Copies rows 10 to 39, 40 pixels each from column 20, which is 120 bytes a row. The 1200
    // colours cannot fit in a palette of 256, so this rectangle has to be approximated too.
    for (int y = 10; y < 40; ++y)
        std::memcpy(&a.frames[1].rgb[(static_cast<size_t>(y) * 96 + 20) * 3],
                    &other.rgb[(static_cast<size_t>(y) * 96 + 20) * 3], 40 * 3);
    const Decoded d = decode(encode(a));
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[1].region.x, 20);
    EXPECT_EQ(d.frames[1].region.y, 10);
    EXPECT_EQ(d.frames[1].region.w, 40);
    EXPECT_EQ(d.frames[1].region.h, 30);
    EXPECT_TRUE(d.frames[1].localMap);
    EXPECT_LE(maxDifference(d.frames[1].composite, a.frames[1].rgb), 12);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            // Everything outside the rectangle must be byte for byte what the first image showed,
            // even though that was not exact.
            if (x >= 20 && x < 60 && y >= 10 && y < 40) continue;
            const size_t at = (static_cast<size_t>(y) * 96 + static_cast<size_t>(x)) * 3;
            ASSERT_EQ(std::memcmp(&d.frames[1].composite[at], &d.frames[0].composite[at], 3), 0) << x << "," << y;
        }
}

// Random small timelines, from one pixel up: whatever is stored must decode
// to exactly the frames the schedule keeps, with its delays.
TEST(GifWriter, RandomTimelinesRoundTrip) {
    // A fixed seed gives the same timelines on every run, so a failing round number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped. The result lies in 0 to n - 1, and n must not be 0.
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 150; ++round) {
        Animation a;
        a.width = 1 + static_cast<int32_t>(next(23));
        a.height = 1 + static_cast<int32_t>(next(17));
        a.loop = next(2) == 0;
        // Between 1 and 12 colours besides the black start, at most 13 in all. They fit in one
        // palette, which is why exact equality can be demanded below.
        const uint32_t colours = 1 + next(12);
        const size_t frames = 1 + next(6);
        for (size_t f = 0; f < frames; ++f) {
            AnimationFrame frame;
            // Each frame builds on the one before, so changes pile up over the timeline. About one
            // frame in four gets no change at all and is there to be merged.
            frame.rgb = f == 0 ? std::vector<unsigned char>(naplps::frameBytes(a), 0) : a.frames.back().rgb;
            const uint32_t changes = next(4) == 0 ? 0 : 1 + next(static_cast<uint32_t>(a.width * a.height));
            for (uint32_t c = 0; c < changes; ++c) {
                // The same pixel can be drawn twice or given the colour it already has, so the
                // number of changes is an upper limit.
                const size_t at = next(static_cast<uint32_t>(a.width * a.height)) * 3;
                const uint32_t k = next(colours);
                frame.rgb[at] = static_cast<unsigned char>(k * 20),
                frame.rgb[at + 1] = static_cast<unsigned char>(255 - k * 20);
                frame.rgb[at + 2] = static_cast<unsigned char>(k * 7);
            }
            // About a third of the delays are below 30 ms, 0 included, which brings folding of
            // brief frames into play.
            frame.delayMs = next(3) == 0 ? next(30) : next(3000);
            a.frames.push_back(std::move(frame));
        }
        // Units of 10 ms and a shortest delay of 2 units. These must match what the GIF writer
        // uses, since its output is compared with this schedule.
        const auto schedule = naplps::scheduleFrames(a, 10, 2);
        const Decoded d = decode(encode(a));
        // The counts match one to one only because six delays below 3000 ms stay under 1800 cs,
        // far from the 65535 at which a pause is split. Stops here on a mismatch, as the loop
        // indexes both lists.
        ASSERT_EQ(d.frames.size(), schedule.size()) << "round " << round;
        for (size_t i = 0; i < schedule.size(); ++i) {
            EXPECT_TRUE(d.frames[i].composite == a.frames[schedule[i].frame].rgb)
                << "round " << round << " frame " << i;
            // A single image is written without a control block, so its delay reads -1 and there
            // is nothing to compare.
            if (schedule.size() > 1) {
                EXPECT_EQ(static_cast<uint64_t>(d.frames[i].delay), schedule[i].delay)
                    << "round " << round << " frame " << i;
            }
        }
    }
}

TEST(GifWriter, IndexedFramesGiveTheBytesOfTheirRgb) {
    const naplps::IndexedAnimation indexed = naptest::indexedThreeFrames();
    const Animation rgb = naplps::toRgb(indexed);
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(naplps::encodeGif(indexed, bytes, &error)) << error;
    // Giving palette indices is only another way in: the file must equal the one made from the
    // same frames expanded to RGB.
    EXPECT_TRUE(bytes == encode(rgb));
    const Decoded d = decode(bytes);
    ASSERT_EQ(d.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(d.frames[i].composite == rgb.frames[i].rgb) << "frame " << i;
}

TEST(GifWriter, RefusesIndexedFramesItCannotEncode) {
    // Each case damages a good animation in one way and names a fragment the error must contain.
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(naplps::IndexedAnimation&);
        const char* message;
    };
    const Case cases[] = {
        {"no palette", [](naplps::IndexedAnimation& a) { a.palette.clear(); }, "palette"},
        {"a colour twice", [](naplps::IndexedAnimation& a) { a.palette[1] = a.palette[0]; }, "twice"},
        {"an index past the palette", [](naplps::IndexedAnimation& a) { a.pictures[2][5] = 200; }, "entry 200"},
        {"a short picture", [](naplps::IndexedAnimation& a) { a.pictures[1].pop_back(); }, "picture 1"},
        {"no such picture", [](naplps::IndexedAnimation& a) { a.frames[3].picture = 9; }, "frame 3"},
    };
    for (const auto& c : cases) {
        auto a = naptest::indexedThreeFrames();
        c.spoil(a);
        // Filled beforehand, so finding it empty shows that a refusal clears the output.
        std::vector<unsigned char> out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(naplps::encodeGif(a, out, &error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Frames are compressed apart on several threads: the same bytes as on one,
// and the frames exactly.
TEST(GifWriter, ThreadsGiveTheSameBytes) {
    const Animation a = naptest::blinkingPicture(160, 120, 40);
    std::vector<unsigned char> one, many;
    std::string error;
    ASSERT_TRUE(naplps::encodeGif(a, one, &error, 1)) << error;
    ASSERT_TRUE(naplps::encodeGif(a, many, &error, 7)) << error;
    EXPECT_TRUE(one == many);
    // Equal bytes alone would also pass if both runs were wrong in the same way, so the result is
    // decoded and compared with the source as well.
    const Decoded d = decode(many);
    ASSERT_EQ(d.frames.size(), a.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) EXPECT_TRUE(d.frames[i].composite == a.frames[i].rgb) << i;
}

TEST(GifWriter, StillTimelineIsAPlainOneImageFile) {
    // One frame, and three equal frames, both give a still picture.
    auto t = naptest::threeFrames();
    Animation one = t.animation;
    one.frames.resize(1);
    // Three equal frames, which the schedule merges into one.
    Animation same = one;
    same.frames.push_back(one.frames[0]);
    same.frames.push_back(one.frames[0]);
    for (const Animation* a : {&one, &same}) {
        const auto bytes = encode(*a);
        const Decoded d = decode(bytes);
        // Without a control block or a repeat block nothing in the file needs the 89a version.
        EXPECT_EQ(d.version, "GIF87a");
        EXPECT_FALSE(d.loops.has_value());
        ASSERT_EQ(d.frames.size(), 1u);
        EXPECT_EQ(d.frames[0].delay, -1);  // no control block at all
        EXPECT_TRUE(d.frames[0].composite == one.frames[0].rgb);
    }
}

// The count is of plays in all, while the file stores repeats after the first play. No value means
// that no block is written.
struct LoopCase {
    bool loop;
    uint32_t count;
    std::optional<int> repeats;
};

TEST(GifWriter, LoopBlockCountsRepeats) {
    // Three plays store 3 - 1 = 2. One play would store 0, but 0 means for ever, so the block is
    // left out. For 100000 the 99999 repeats exceed 16 bits and are held at 65535.
    const LoopCase cases[] = {
        {false, 0, std::nullopt},  // plays once: no block
        {true, 0, 0},              // for ever
        {true, 1, std::nullopt},   // once in all
        {true, 3, 2},              // three times: two repeats
        {true, 100000, 65535},     // as many as the block holds
    };
    for (const auto& c : cases) {
        auto t = naptest::threeFrames();
        t.animation.loop = c.loop;
        t.animation.loopCount = c.count;
        const Decoded d = decode(encode(t.animation));
        EXPECT_EQ(d.loops, c.repeats) << "loop " << c.loop << " count " << c.count;
    }
}

TEST(GifWriter, LongPauseContinuesInOnePixelFrames) {
    auto t = naptest::threeFrames();
    t.animation.frames[1].delayMs = 1'500'000;  // 25 minutes: 150000 cs
    const Decoded d = decode(encode(t.animation));
    // A delay field holds at most 65535, so 150000 cs needs three images: 65535, 65535 and 18930.
    // With the frames before and after that makes five.
    ASSERT_EQ(d.frames.size(), 5u);
    EXPECT_EQ(d.frames[1].delay, 65535);
    EXPECT_EQ(d.frames[2].delay, 65535);
    EXPECT_EQ(d.frames[3].delay, 150000 - 2 * 65535);
    for (size_t i : {2u, 3u}) {
        // The continuation images exist only to carry delay. One pixel is the least an image can
        // hold, and it must not alter the picture.
        EXPECT_EQ(d.frames[i].region.w * d.frames[i].region.h, 1);
        EXPECT_TRUE(d.frames[i].composite == t.animation.frames[1].rgb);
    }
    EXPECT_TRUE(d.frames[4].composite == t.animation.frames[2].rgb);
    EXPECT_EQ(d.frames[4].delay, 200);
}

TEST(GifWriter, StreamGetsTheSameBytes) {
    const auto t = naptest::threeFrames();
    const auto bytes = encode(t.animation);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string error;
    ASSERT_TRUE(naplps::writeGif(t.animation, f, &error)) << error;
    // Goes back to the start, and is also needed because C requires repositioning between writing
    // to a stream and reading from it.
    std::rewind(f);
    // The 16 spare bytes let a longer file show up as a size mismatch instead of being cut to the
    // expected length.
    std::vector<unsigned char> back(bytes.size() + 16);
    const size_t n = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    back.resize(n);
    EXPECT_TRUE(back == bytes);
}

TEST(GifWriter, FailedWriteIsReported) {
    // A Linux device on which every write fails as if the disk were full. Elsewhere the test is
    // skipped.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    // Without a buffer the error appears in the write itself. A buffered stream could accept the
    // bytes and fail only when flushed or closed.
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::string error;
    EXPECT_FALSE(naplps::writeGif(naptest::threeFrames().animation, full, &error));
    EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
    std::fclose(full);
    // A null stream must be refused with a false result, not written to.
    EXPECT_FALSE(naplps::writeGif(naptest::threeFrames().animation, nullptr, &error));
}

TEST(GifWriter, RefusesWhatItCannotEncode) {
    struct Case {
        const char* what;
        void (*spoil)(Animation&);
        const char* message;
    };
    // Frame numbers in the messages count from 0. A negative height is reported like a missing
    // size.
    const Case cases[] = {
        {"no frames", [](Animation& a) { a.frames.clear(); }, "no frames"},
        {"no size", [](Animation& a) { a.width = 0; }, "no size"},
        {"negative size", [](Animation& a) { a.height = -4; }, "no size"},
        {"short frame", [](Animation& a) { a.frames[1].rgb.pop_back(); }, "frame 1"},
        {"long frame", [](Animation& a) { a.frames[2].rgb.push_back(0); }, "frame 2"},
        {"too wide",
         [](Animation& a) {
             // The frames are resized to 70000 * 1 * 3 bytes to agree with the new width, so the
             // size limit is what refuses the animation and not a frame of the wrong length.
             a.width = 70000, a.height = 1;
             for (auto& f : a.frames) f.rgb.assign(naplps::frameBytes(a), 0);
         },
         "65535"},
    };
    for (const auto& c : cases) {
        auto a = naptest::threeFrames().animation;
        c.spoil(a);
        std::vector<unsigned char> out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(naplps::encodeGif(a, out, &error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// The schedule both writers store: rounding on the running total, equal
// frames merged, brief frames folded.
struct ScheduleCase {
    const char* what;
    std::vector<uint32_t> delaysMs;
    std::vector<int> picture;  // which of a few distinct pictures each frame shows
    bool loop;
    // The first number is the index of a surviving frame in the source animation, so gaps show
    // which frames were merged or folded away.
    std::vector<std::pair<size_t, uint64_t>> expected;  // frame, centiseconds
};

TEST(Timeline, ScheduleInCentiseconds) {
    // Delays are differences of the rounded running total. Thirds: 333, 666, 1000 ms round to 33,
    // 67, 100, giving 33, 34, 33. Brief frame: 1000, 1005, 2005 round to 100, 101, 201, giving
    // 100, 1, 100; the 1 is under the minimum of 2 and goes to the frame before, making 101.
    const ScheduleCase cases[] = {
        {"exact", {500, 1250, 2000}, {0, 1, 2}, true, {{0, 50}, {1, 125}, {2, 200}}},
        {"thirds keep their sum", {333, 333, 334}, {0, 1, 2}, true, {{0, 33}, {1, 34}, {2, 33}}},
        {"quarters keep their sum", {25, 25, 25, 25}, {0, 1, 0, 1}, true, {{0, 3}, {1, 2}, {2, 3}, {3, 2}}},
        {"equal frames merge", {100, 200, 300, 400}, {0, 0, 1, 1}, false, {{0, 30}, {2, 70}}},
        {"brief frame folds into the one before", {1000, 5, 1000}, {0, 1, 2}, false, {{0, 101}, {2, 100}}},
        {"brief first frame gives way", {5, 1000, 1000}, {0, 1, 2}, false, {{1, 101}, {2, 100}}},
        {"folding can merge", {1000, 5, 1000}, {0, 1, 0}, false, {{0, 201}}},
        {"brief last frame of a loop folds", {1000, 1000, 5}, {0, 1, 2}, true, {{0, 100}, {1, 101}}},
        {"brief last frame of one play stays", {1000, 1000, 5}, {0, 1, 2}, false, {{0, 100}, {1, 100}, {2, 1}}},
        {"a still", {700}, {0}, false, {{0, 70}}},
    };
    for (const auto& c : cases) {
        Animation a;
        a.width = 2, a.height = 1, a.loop = c.loop;
        for (size_t i = 0; i < c.delaysMs.size(); ++i) {
            // Six bytes are the 2 x 1 pixels, all set to the picture number, so frames with equal
            // numbers are equal pictures.
            AnimationFrame f{std::vector<unsigned char>(6, static_cast<unsigned char>(c.picture[i])), c.delaysMs[i]};
            a.frames.push_back(f);
        }
        const auto s = naplps::scheduleFrames(a, 10, 2);
        std::vector<std::pair<size_t, uint64_t>> got;
        for (const auto& e : s) got.emplace_back(e.frame, e.delay);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(Timeline, RoundedDelaysAddUpToTheRoundedTotal) {
    Animation a;
    a.width = 1, a.height = 1, a.loop = true;
    uint64_t total = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t ms = 20 + (i * 37) % 53;  // 20..72 ms, none a whole number of centiseconds
        // Alternating pictures keep neighbours from merging, and 20 ms or more always spans at
        // least 2 units, so none is folded either.
        a.frames.push_back({std::vector<unsigned char>(3, static_cast<unsigned char>(i % 2)), ms});
        total += ms;
    }
    uint64_t sum = 0;
    for (const auto& e : naplps::scheduleFrames(a, 10, 2)) sum += e.delay;
    // The total rounded half up, once. Rounding every delay by itself would let up to half a unit
    // of error build up with each frame.
    EXPECT_EQ(sum, (total + 5) / 10);
}

TEST(Timeline, MergeIdenticalFramesAddsDelays) {
    Animation a;
    a.width = 1, a.height = 1;
    // Four runs. Picture 0 comes back at index 5 and must stay apart from the first run, since
    // only neighbours merge.
    const int pictures[] = {0, 0, 1, 1, 1, 0, 2, 2};
    for (int i = 0; i < 8; ++i)
        a.frames.push_back({std::vector<unsigned char>(3, static_cast<unsigned char>(pictures[i])), uint32_t(100 + i)});
    // The result is the number of frames removed: 8 become 4.
    EXPECT_EQ(naplps::mergeIdenticalFrames(a), 4u);
    ASSERT_EQ(a.frames.size(), 4u);
    const uint32_t delays[] = {100 + 101, 102 + 103 + 104, 105, 106 + 107};
    const int kept[] = {0, 1, 0, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a.frames[i].delayMs, delays[i]);
        EXPECT_EQ(a.frames[i].rgb[0], kept[i]);
    }
    // A second pass finds no equal neighbours, and the total of 828 ms is unchanged by the
    // merging.
    EXPECT_EQ(naplps::mergeIdenticalFrames(a), 0u);
    EXPECT_EQ(naplps::totalDurationMs(a), 100u + 101 + 102 + 103 + 104 + 105 + 106 + 107);
}

TEST(Timeline, ChangedRegionIsTheBoundingBox) {
    Animation a;
    a.width = 9, a.height = 7;
    const std::vector<unsigned char> base(naplps::frameBytes(a), 7);
    struct Case {
        std::vector<std::pair<int, int>> changed;
        Region expected;
    };
    // For changes at (3, 1) and (1, 5) the columns run from 1 to 3 and the rows from 1 to 5,
    // giving {1, 1, 3, 5}. No change gives an empty region at the origin.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{{0, 0}}, {0, 0, 1, 1}},
        {{{8, 6}}, {8, 6, 1, 1}},
        {{{3, 1}, {1, 5}}, {1, 1, 3, 5}},
        {{{0, 3}, {8, 3}}, {0, 3, 9, 1}},
        {{{5, 0}, {2, 6}, {7, 2}}, {2, 0, 6, 7}},
    };
    for (const auto& c : cases) {
        auto other = base;
        // Only the middle channel changes, and only from 7 to 8, so the smallest difference in a
        // single channel has to count.
        for (auto [x, y] : c.changed) other[(static_cast<size_t>(y) * 9 + static_cast<size_t>(x)) * 3 + 1] = 8;
        const Region r = naplps::changedRegion(a, base.data(), other.data());
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}

// The rectangle of pictures of one byte a pixel, read eight bytes at a time,
// is the one of the same pictures as RGB, whatever the width and wherever
// the changes fall (at the edges, inside a word, one pixel alone).
TEST(Timeline, ChangedRegionOfIndicesIsThatOfTheirRgb) {
    uint32_t seed = 99;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
        Animation a;
        // Widths from 1 to 40 cover rows shorter than one eight-byte word, whole words and rows
        // with a remainder.
        a.width = 1 + static_cast<int32_t>(next(40));
        a.height = 1 + static_cast<int32_t>(next(12));
        const size_t pixels = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
        std::vector<unsigned char> before(pixels), after;
        for (auto& v : before) v = static_cast<unsigned char>(next(3));
        after = before;
        const uint32_t changes = next(4);
        // Flipping the lowest bit always changes the value, but hitting the same pixel twice
        // restores it, so a round with changes can still end with equal pictures.
        for (uint32_t c = 0; c < changes; ++c) after[next(static_cast<uint32_t>(pixels))] ^= 1;
        auto rgb = [](const std::vector<unsigned char>& p) {
            std::vector<unsigned char> out;
            // The first channel is the index itself, so two pixels differ as RGB exactly when
            // their indices differ.
            for (unsigned char v : p) out.insert(out.end(), {v, static_cast<unsigned char>(v * 7), 9});
            return out;
        };
        // The temporary vectors last until the end of the full expression, so the pointers stay
        // valid during the call.
        const Region want = naplps::changedRegion(a, rgb(before).data(), rgb(after).data());
        const Region got = naplps::changedRegion(a.width, a.height, before.data(), after.data());
        EXPECT_EQ(got.w, want.w) << "round " << round;
        // With nothing changed only the zero width is compared; the position of an empty region is
        // left open.
        if (want.w == 0) continue;
        EXPECT_EQ(got.x, want.x) << "round " << round;
        EXPECT_EQ(got.y, want.y) << "round " << round;
        EXPECT_EQ(got.h, want.h) << "round " << round;
    }
}

}  // namespace
