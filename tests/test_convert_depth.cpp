// Depth conversion of the raster kernel: direct depths exactly, palette
// depths with the picture's own colours when they fit, close colours when
// they do not, and failures that leave the bitmap as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "harness.h"

namespace {

using naptest::LeakCheckedTest;

// Channels are int, although the pixels hold bytes, so values from Lcg::next() and from pixel
// bytes fit a braced initializer without narrowing, and differences such as g.r - w.r may go
// negative.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A kernel bitmap owned by the test.
class Bitmap {
public:
    // Starts from a zeroed record, then sets up its fields and obtains the pixel storage. The
    // checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    Bitmap(int32_t width, int32_t rows, int32_t bpp) : rec_(BITMAP_HANDLE_SIZE, 0) {
        EXPECT_EQ(krnInitBitmap(rec_.data(), BITMAP_HANDLE_SIZE, width, rows, bpp), STATUS_SUCCESS);
        EXPECT_EQ(krnAllocBitmap(rec_.data(), 1), STATUS_SUCCESS);
    }
    // Frees the storage the record points to at that moment. After an in-place conversion that is
    // the new storage, since the record itself was rewritten.
    ~Bitmap() { krnFreeBitmap(rec_.data()); }
    // A copy would hold the same pixel pointer and free the storage a second time.
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    void* rec() { return rec_.data(); }
    // The record alone, not the pixels. It includes the pointers, so two equal snapshots also mean
    // that the storage was not replaced.
    const std::vector<unsigned char>& bytes() const { return rec_; }
    int32_t width() const { return rdI32(rec_.data(), BITMAP_WIDTH); }
    int32_t rows() const { return rdI32(rec_.data(), BITMAP_ROWS); }
    int32_t bpp() const { return rdI32(rec_.data(), BITMAP_BPP); }
    uint32_t stride() const { return rdU32(rec_.data(), BITMAP_STRIDE); }
    int32_t paletteCount() const { return rdI32(rec_.data(), BITMAP_PALETTE_COUNT); }
    unsigned char* pixels() const { return static_cast<unsigned char*>(rdPtr(rec_.data(), BITMAP_PIXELS)); }
    const unsigned char* palette() const {
        return static_cast<const unsigned char*>(rdPtr(rec_.data(), BITMAP_PALETTE));
    }
    // Copies whole rows, padding included, so a comparison also notices stray writes past the last
    // pixel of a row.
    std::vector<unsigned char> storage() const {
        return std::vector<unsigned char>(pixels(), pixels() + static_cast<size_t>(stride()) * rows());
    }

    // Reads the raw palette index. At 1 bit, x = 9 is byte 1 shifted right by 6, as the leftmost
    // pixel is the high bit; at 4 bits an even x takes the high nibble. Other depths are read as
    // one byte per pixel.
    uint32_t index(int32_t x, int32_t y) const {
        const unsigned char* p = pixels() + static_cast<size_t>(y) * stride();
        switch (bpp()) {
            case 1: return (p[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (p[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            default: return p[x];
        }
    }
    // Reads a pixel at any depth, through the palette for 1, 4 and 8 bits. The 16-bit case only
    // shifts each 5-bit value up, so 0x7FFF reads as 248, 248, 248, while the kernel's own
    // widening is expected to give 255.
    Rgb get(int32_t x, int32_t y) const {
        const unsigned char* p = pixels() + static_cast<size_t>(y) * stride();
        switch (bpp()) {
            case 16: {
                const int v = p[2 * x] | (p[2 * x + 1] << 8);
                return {((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3};
            }
            case 24: return {p[3 * x + 2], p[3 * x + 1], p[3 * x]};
            case 32: return {p[4 * x + 2], p[4 * x + 1], p[4 * x]};
            default: {
                const uint32_t i = index(x, y);
                EXPECT_LT(static_cast<int32_t>(i), paletteCount()) << "index beyond the palette";
                // Palette entries are four bytes apart, blue first, in the same order as 32-bit
                // pixels.
                const unsigned char* e = palette() + 4 * i;
                return {e[2], e[1], e[0]};
            }
        }
    }
    // Paints 24- and 32-bit bitmaps only. At 32 bits the fourth byte is left as it is. The ASSERT
    // ends this call but not the test that made it.
    void set(int32_t x, int32_t y, Rgb c) {
        unsigned char* p = pixels() + static_cast<size_t>(y) * stride();
        if (bpp() == 24) {
            p[3 * x] = static_cast<unsigned char>(c.b);
            p[3 * x + 1] = static_cast<unsigned char>(c.g);
            p[3 * x + 2] = static_cast<unsigned char>(c.r);
        } else {
            ASSERT_EQ(bpp(), 32);
            p[4 * x] = static_cast<unsigned char>(c.b);
            p[4 * x + 1] = static_cast<unsigned char>(c.g);
            p[4 * x + 2] = static_cast<unsigned char>(c.r);
        }
    }

private:
    std::vector<unsigned char> rec_;
};

// Deterministic pseudo-random colours.
struct Lcg {
    uint32_t s;
    int next() {
        // The unsigned arithmetic wraps modulo 2^32. The top eight bits are used because the low
        // bits of such a generator repeat after short periods; the result is 0 to 255.
        s = s * 1664525u + 1013904223u;
        return static_cast<int>(s >> 24);
    }
};

class ConvertDepth : public LeakCheckedTest {};

// Passes the same record as target and source. The default flags value is the one the dithered
// cases below use.
int32_t convertInPlace(Bitmap& b, int32_t bpp, int32_t flags = 2) {
    return krnConvertBitmap(b.rec(), b.rec(), BITMAP_HANDLE_SIZE, bpp, flags, 0, 0, 0, 0, 0);
}

TEST_F(ConvertDepth, TwentyFourToThirtyTwoAndBackIsExact) {
    Bitmap b(7, 5, 24);  // odd width: row padding differs between the depths
    Lcg rng{7};
    std::vector<Rgb> want;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Braced initializers are evaluated left to right, so the three draws land in red,
            // green and blue in the same order with every compiler.
            want.push_back({rng.next(), rng.next(), rng.next()});
            b.set(x, y, want.back());
        }
    ASSERT_EQ(convertInPlace(b, 32), STATUS_SUCCESS);
    EXPECT_EQ(b.bpp(), 32);
    // 7 pixels of 4 bytes fill 28 bytes without padding, and 5 such rows make the 140 bytes
    // checked next.
    EXPECT_EQ(b.stride(), 28u);
    EXPECT_EQ(rdU64(b.bytes().data(), BITMAP_DATA_SIZE), 140u);
    EXPECT_EQ(b.paletteCount(), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(b.get(x, y), want[y * 7 + x]);
            EXPECT_EQ(b.pixels()[y * 28 + 4 * x + 3], 0) << "fourth byte is 0";
        }
    ASSERT_EQ(convertInPlace(b, 24), STATUS_SUCCESS);
    // 7 pixels of 3 bytes are 21 bytes, rounded up to a multiple of 4.
    EXPECT_EQ(b.stride(), 24u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(b.get(x, y), want[y * 7 + x]);
    EXPECT_EQ(krnTestLiveBlocks("platform/raster"), 1) << "the old storage is released";
}

TEST_F(ConvertDepth, SixteenBitsIsFiveFiveFiveWithBlueLow) {
    struct Case {
        Rgb in;
        int value;  // 5-5-5
        Rgb back;   // 16 -> 24 widens each 5-bit value to 8 bits
    };
    // Narrowing drops the low three bits of a channel: 8, 16, 24 become 1, 2, 3, and 1 << 10 | 2
    // << 5 | 3 is 0x0443, while 7 becomes 0. The widened values fit (v << 3) | (v >> 2): 132 is
    // stored as 16, which gives 128 | 4 = 132 again, and 31 gives 255.
    const Case cases[] = {
        {{255, 0, 0}, 0x7C00, {255, 0, 0}},     {{0, 255, 0}, 0x03E0, {0, 255, 0}},
        {{0, 0, 255}, 0x001F, {0, 0, 255}},     {{8, 16, 24}, 0x0443, {8, 16, 24}},
        {{7, 7, 7}, 0x0000, {0, 0, 0}},         {{255, 255, 255}, 0x7FFF, {255, 255, 255}},
        {{132, 66, 33}, 0x4104, {132, 66, 33}},
    };
    const int n = static_cast<int>(std::size(cases));
    Bitmap b(n, 1, 24);
    for (int i = 0; i < n; ++i) b.set(i, 0, cases[i].in);
    ASSERT_EQ(convertInPlace(b, 16), STATUS_SUCCESS);
    for (int i = 0; i < n; ++i) EXPECT_EQ(b.pixels()[2 * i] | (b.pixels()[2 * i + 1] << 8), cases[i].value) << i;
    ASSERT_EQ(convertInPlace(b, 24), STATUS_SUCCESS);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(b.get(i, 0), cases[i].back) << i;
    }
}

struct FewColours {
    const char* name;
    int32_t bpp;
    int colours;  // distinct colours in the picture, black among them
    int32_t flags;
    bool inPlace;
};

class ConvertFewColours : public LeakCheckedTest, public ::testing::WithParamInterface<FewColours> {};

TEST_P(ConvertFewColours, UsesExactlyThePicturesColours) {
    const FewColours& c = GetParam();
    // 37 is odd, so rows end inside a byte at 4 bits and at 1 bit. The 851 pixels, in runs of
    // three, make 284 runs, enough to show even 256 colours.
    const int32_t width = 37, rows = 23;
    Bitmap src(width, rows, 24);
    std::vector<Rgb> colours = {{0, 0, 0}};
    Lcg rng{static_cast<uint32_t>(c.colours)};
    for (int attempt = 0; static_cast<int>(colours.size()) < c.colours; ++attempt) {
        // Near neighbours too (one step apart), which a coarse mapping would merge.
        const Rgb last = colours.back();
        // Every third attempt flips the lowest red bit of the newest colour. With two colours the
        // picture is therefore black and (1, 0, 0), which only an exact palette keeps apart.
        // Duplicates are dropped below, so the loop may need more attempts than colours.
        Rgb k = attempt % 3 == 0 ? Rgb{last.r ^ 1, last.g, last.b} : Rgb{rng.next(), rng.next(), rng.next()};
        bool dup = false;
        for (const Rgb& o : colours) dup |= o == k;
        if (!dup) colours.push_back(k);
    }
    std::vector<Rgb> want;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            // Runs of a few pixels, with every colour present.
            const int i = (y * width + x) / 3 % c.colours;
            want.push_back(colours[i]);
            src.set(x, y, colours[i]);
        }
    // A separate target starts as an all-zero record that was never initialised, so the conversion
    // has to fill in every field checked below.
    std::vector<unsigned char> out(BITMAP_HANDLE_SIZE, 0);
    void* target = c.inPlace ? src.rec() : out.data();
    ASSERT_EQ(krnConvertBitmap(target, src.rec(), BITMAP_HANDLE_SIZE, c.bpp, c.flags, 0, 0, 0, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(rdI32(target, BITMAP_BPP), c.bpp);
    EXPECT_EQ(rdI32(target, BITMAP_WIDTH), width);
    EXPECT_EQ(rdI32(target, BITMAP_ROWS), rows);
    // The count is the number of colours used, not the capacity of the depth: 3 colours at 8 bits
    // give 3 entries, not 256.
    EXPECT_EQ(rdI32(target, BITMAP_PALETTE_COUNT), c.colours);
    const unsigned char* palette = static_cast<const unsigned char*>(rdPtr(target, BITMAP_PALETTE));
    ASSERT_NE(palette, nullptr);
    // Only the set of colours matters here; the order of the palette entries is left open.
    std::set<std::vector<int>> entries;
    for (int i = 0; i < c.colours; ++i) entries.insert({palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]});
    EXPECT_EQ(static_cast<int>(entries.size()), c.colours) << "no entry twice";
    const unsigned char* pixels = static_cast<const unsigned char*>(rdPtr(target, BITMAP_PIXELS));
    const uint32_t stride = rdU32(target, BITMAP_STRIDE);
    // Rows are padded to 32 bits: 37 pixels take 40 bytes at 8 bits, 20 at 4 bits and 8 at 1 bit.
    EXPECT_EQ(stride, ((static_cast<uint32_t>(c.bpp) * width + 31) / 32) * 4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = pixels + static_cast<size_t>(y) * stride;
            const uint32_t i = c.bpp == 8   ? p[x]
                               : c.bpp == 4 ? (p[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                            : (p[x / 8] >> (7 - x % 8)) & 1;
            // Checked before the palette is read, so that a bad index stops the test instead of
            // reading past the last entry.
            ASSERT_LT(static_cast<int>(i), c.colours);
            const Rgb got{palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
            ASSERT_EQ(got, want[y * width + x]) << x << "," << y;
        }
    // In place, the destructor of src frees the result. A separate target has storage of its own,
    // which must be freed here.
    if (!c.inPlace) {
        EXPECT_EQ(src.bpp(), 24) << "the source is left alone";
        EXPECT_EQ(src.get(3, 0), want[3]);
        krnFreeBitmap(out.data());
    }
}

// to8_256, to4_16 and to1_2 fill the palette to the limit of their depth, where one wasted or
// repeated entry would lose a colour.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertFewColours,
                         ::testing::Values(FewColours{"to8_256", 8, 256, 2, true}, FewColours{"to8_3", 8, 3, 0, true},
                                           FewColours{"to8_5_other", 8, 5, 2, false},
                                           FewColours{"to4_16", 4, 16, 2, true},
                                           FewColours{"to4_7_other", 4, 7, 0, false},
                                           FewColours{"to1_2", 1, 2, 2, true}, FewColours{"to1_1", 1, 1, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A smooth picture of thousands of colours, on a black background.
void paintGradient(Bitmap& b) {
    for (int y = 0; y < b.rows(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            if (x < 8) {
                b.set(x, y, {0, 0, 0});
                continue;
            }
            // Red runs from left to right and blue along the diagonal; green runs down the rows.
            // Needs at least two rows, since rows - 1 is a divisor.
            b.set(x, y, {x * 255 / (b.width() - 1), y * 255 / (b.rows() - 1), (x + y) * 255 / (b.width() + b.rows())});
        }
}

void paintRandom(Bitmap& b, uint32_t seed) {
    Lcg rng{seed};
    for (int y = 0; y < b.rows(); ++y)
        for (int x = 0; x < b.width(); ++x) b.set(x, y, {rng.next(), rng.next(), rng.next()});
}

struct ManyColours {
    const char* name;
    int32_t bpp;
    int32_t flags;
    double meanError;  // bound on the mean per-channel error over 4x4 blocks
};

class ConvertManyColours : public LeakCheckedTest, public ::testing::WithParamInterface<ManyColours> {};

TEST_P(ConvertManyColours, GivesAClosePictureAndKeepsBlackExact) {
    const ManyColours& c = GetParam();
    // Both get the same gradient; ref stays at 24 bits as the yardstick for b.
    Bitmap ref(128, 96, 24), b(128, 96, 24);
    paintGradient(ref);
    paintGradient(b);
    ASSERT_EQ(convertInPlace(b, c.bpp, c.flags), STATUS_SUCCESS);
    ASSERT_GT(b.paletteCount(), 1);
    ASSERT_LE(b.paletteCount(), 1 << c.bpp);
    // Averaged over 4 x 4 blocks, so that dithering is judged by what the eye sees.
    double total = 0;
    int blocks = 0;
    for (int by = 0; by < 96; by += 4)
        for (int bx = 8; bx < 128; bx += 4) {
            // Signed sums, so errors of opposite sign cancel within a block: one pixel 8 too
            // bright beside one 8 too dark adds nothing. The absolute value is taken only
            // afterwards, and 48 is 16 pixels times 3 channels.
            double d[3] = {0, 0, 0};
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) {
                    const Rgb g = b.get(x, y), w = ref.get(x, y);
                    d[0] += g.r - w.r;
                    d[1] += g.g - w.g;
                    d[2] += g.b - w.b;
                }
            total += (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2])) / 48.0;
            ++blocks;
        }
    EXPECT_LT(total / blocks, c.meanError);
    // The black band was left out of the average, and here it must match exactly. Dithering may
    // not scatter specks into it, even when only two colours are available.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(b.get(x, y), (Rgb{0, 0, 0})) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertManyColours,
                         // The dithered bounds lie below what the same depth reaches without dithering.
                         ::testing::Values(ManyColours{"to8", 8, 0, 4.0}, ManyColours{"to8_dither", 8, 2, 2.0},
                                           ManyColours{"to4", 4, 0, 18.0}, ManyColours{"to4_dither", 4, 2, 8.0},
                                           ManyColours{"to1_dither", 1, 2, 55.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertDepth, PaletteSourcesReadThroughTheirPalette) {
    // 1 bit: the leftmost pixel is the high bit.
    Bitmap mono(10, 2, 1);
    // Blue, green, red and a spare byte per entry, so entry 1 is the colour named on below.
    const unsigned char bw[8] = {0, 0, 0, 0, 0x10, 0x20, 0x30, 0};
    ASSERT_EQ(krnCopyPalette(mono.rec(), bw, 2), STATUS_SUCCESS);
    // Only two bytes are set, yet every other pixel is expected to be off, so the test counts on
    // new storage being zeroed.
    mono.pixels()[0] = 0x81;                  // pixels 0 and 7 of row 0
    mono.pixels()[mono.stride() + 1] = 0x40;  // pixel 9 of row 1
    ASSERT_EQ(convertInPlace(mono, 24), STATUS_SUCCESS);
    EXPECT_EQ(mono.paletteCount(), 0);
    EXPECT_EQ(mono.palette(), nullptr);
    const Rgb on{0x30, 0x20, 0x10}, off{0, 0, 0};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(mono.get(x, 0), (x == 0 || x == 7) ? on : off) << x;
        EXPECT_EQ(mono.get(x, 1), x == 9 ? on : off) << x;
    }

    // 4 bits: the high nibble first; an index beyond the palette reads as black.
    Bitmap nib(3, 1, 4);
    const unsigned char pal[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    ASSERT_EQ(krnCopyPalette(nib.rec(), pal, 3), STATUS_SUCCESS);
    // Index 2 for pixel 0 and index 1 for pixel 1. The next byte gives pixel 2 index 15, beyond
    // the three entries; its low nibble lies past the width.
    nib.pixels()[0] = 0x21;
    nib.pixels()[1] = 0xF0;
    ASSERT_EQ(convertInPlace(nib, 32), STATUS_SUCCESS);
    EXPECT_EQ(nib.get(0, 0), (Rgb{9, 8, 7}));
    EXPECT_EQ(nib.get(1, 0), (Rgb{6, 5, 4}));
    EXPECT_EQ(nib.get(2, 0), (Rgb{0, 0, 0}));
}

TEST_F(ConvertDepth, RefusesBadArgumentsAndLeavesTheBitmapAsItWas) {
    Bitmap b(9, 4, 24);
    paintRandom(b, 3);
    const std::vector<unsigned char> record = b.bytes();
    struct Case {
        uint32_t structSize;
        int32_t bpp;
    };
    for (const Case& c : {Case{271, 8}, Case{BITMAP_HANDLE_SIZE, 7}, Case{BITMAP_HANDLE_SIZE, 0}}) {
        EXPECT_EQ(krnConvertBitmap(b.rec(), b.rec(), c.structSize, c.bpp, 2, 0, 0, 0, 0, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(b.bytes(), record);
    }
    // Initialised but never given storage, so there is nothing to convert and nothing to free.
    std::vector<unsigned char> bare(BITMAP_HANDLE_SIZE, 0);
    ASSERT_EQ(krnInitBitmap(bare.data(), BITMAP_HANDLE_SIZE, 4, 4, 24), STATUS_SUCCESS);
    EXPECT_EQ(krnConvertBitmap(bare.data(), bare.data(), BITMAP_HANDLE_SIZE, 8, 2, 0, 0, 0, 0, 0),
              STATUS_INVALID_PARAMETER)
        << "no pixels";

    krnTestForceResult("krnConvertBitmap", -66, 1);
    EXPECT_EQ(convertInPlace(b, 8), -66);
    EXPECT_EQ(b.bytes(), record);
}

TEST_F(ConvertDepth, RunningOutOfMemoryLeavesTheBitmapAsItWas) {
    // Each allocation the conversion makes fails in turn, for each kind of
    // target; 36 random pixels are more colours than 1 or 4 bits hold.
    for (int32_t bpp : {1, 4, 8, 16, 32}) {
        for (int32_t flags : {0, 2}) {
            Bitmap b(9, 4, 24);
            paintRandom(b, 5);
            const std::vector<unsigned char> record = b.bytes();
            const std::vector<unsigned char> storage = b.storage();
            // Fails allocation 1, then 2, and so on, until a run makes fewer than n allocations
            // and succeeds. A conversion with three allocations fails for n = 1 to 3 and ends the
            // loop at n = 4. The same bitmap serves every round because each failure must leave it
            // unchanged.
            for (int64_t n = 1;; ++n) {
                krnTestReset();
                krnTestFailAllocAt(n);
                const int32_t status = convertInPlace(b, bpp, flags);
                // Read before the reset below, which starts the count afresh.
                const bool reached = krnTestAllocCalls() >= n;
                krnTestReset();
                if (!reached) {
                    ASSERT_EQ(status, STATUS_SUCCESS);
                    // Without this, a conversion that made no allocation would pass with no
                    // failure ever tried.
                    ASSERT_GT(n, 1) << "the conversion obtains storage";
                    break;
                }
                ASSERT_EQ(status, STATUS_NO_MEMORY) << bpp << " bpp, allocation " << n;
                // The record comes first: storage() follows its pixel pointer, which can be relied
                // on only once the record is known to be unchanged.
                ASSERT_EQ(b.bytes(), record);
                ASSERT_EQ(b.storage(), storage);
                ASSERT_EQ(krnTestLiveBlocks("platform/raster"), 1) << "nothing left behind";
            }
        }
    }
}

TEST_F(ConvertDepth, ASeparateTargetKeepsItsHostFields) {
    Bitmap src(6, 3, 24);
    paintRandom(src, 11);
    std::vector<unsigned char> target(BITMAP_HANDLE_SIZE, 0);
    ASSERT_EQ(krnInitBitmap(target.data(), BITMAP_HANDLE_SIZE, 2, 2, 8), STATUS_SUCCESS);
    ASSERT_EQ(krnAllocBitmap(target.data(), 1), STATUS_SUCCESS);
    // Values the conversion could not derive from the source, so finding them afterwards shows
    // that they were kept.
    wrU32(target.data(), BITMAP_HOST_VALUE, 0x1234);
    wrI32(target.data(), BITMAP_XRES, 300);
    wrI32(target.data(), BITMAP_YRES, 150);
    ASSERT_EQ(krnConvertBitmap(target.data(), src.rec(), BITMAP_HANDLE_SIZE, 32, 0, 0, 0, 0, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(rdI32(target.data(), BITMAP_WIDTH), 6);
    EXPECT_EQ(rdI32(target.data(), BITMAP_ROWS), 3);
    EXPECT_EQ(rdU32(target.data(), BITMAP_STRIDE), 24u);
    EXPECT_EQ(rdU32(target.data(), BITMAP_HOST_VALUE), 0x1234u);
    EXPECT_EQ(rdI32(target.data(), BITMAP_XRES), 300);
    EXPECT_EQ(rdI32(target.data(), BITMAP_YRES), 150);
    const unsigned char* p = static_cast<const unsigned char*>(rdPtr(target.data(), BITMAP_PIXELS));
    const Rgb corner = src.get(5, 2);
    // Pixel (5, 2) starts at byte 2 * 24 + 5 * 4 = 68, with blue at 68 and red at 70.
    EXPECT_EQ((Rgb{p[2 * 24 + 20 + 2], p[2 * 24 + 20 + 1], p[2 * 24 + 20]}), corner);
    // One block belongs to src and one to the target's new pixels, so the count has to be taken
    // before the target is freed.
    EXPECT_EQ(krnTestLiveBlocks("platform/raster"), 2) << "the target's earlier storage is released";
    krnFreeBitmap(target.data());
}

}  // namespace
