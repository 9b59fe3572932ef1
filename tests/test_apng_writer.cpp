// The APNG writer: files taken apart chunk by chunk here (CRCs, sequence
// numbers, frame controls), each frame's data decoded by libpng as a PNG of
// its own and composited as a viewer does; checked again with apngdis where
// Debian's tool is installed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"
#include "host/writers/animation.h"
#include "host/writers/apng_writer.h"
#include "timelines.h"

namespace {

namespace fs = std::filesystem;
using naplps::Animation;
using naplps::AnimationFrame;
using naplps::Region;
using naptest::Rgb;

// Big-endian, as PNG stores its integers. Each byte is widened to uint32_t before the shift, since
// an unsigned char would otherwise promote to a signed int and a first byte of 0x80 or more
// shifted by 24 would not fit it.
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// One chunk with its framing removed: data holds neither the length, the type nor the CRC. For
// fcTL and fdAT it still begins with the four-byte sequence number.
struct Chunk {
    std::string type;
    std::vector<unsigned char> data;
};

// Appends v high byte first, the inverse of be32: 0x01020304 goes out as 01 02 03 04. The shift
// counter is signed because the loop ends when it reaches -8.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// Appends one whole chunk. The length counts the data alone, while the CRC covers type and data,
// so those two are joined in body first. Empty data, as for IEND, gives a chunk of 12 bytes.
void putChunk(std::vector<unsigned char>& out, const std::string& type, const std::vector<unsigned char>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::vector<unsigned char> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// The chunks of a PNG file, every CRC checked, up to and including IEND.
std::vector<Chunk> readChunks(const std::vector<unsigned char>& bytes) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> out;
    EXPECT_GE(bytes.size(), 8u);
    // The EXPECT above records a failure but does not stop, so the size is tested again here
    // before memcmp reads eight bytes.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    size_t at = 8;
    // 12 is the cost of a chunk without data: length, type and CRC, four bytes each. Anything
    // shorter at the end cannot be a chunk and is left for the size check after the loop.
    while (at + 12 <= bytes.size()) {
        const uint32_t length = be32(&bytes[at]);
        // The length comes from the file, so it is checked before any data or CRC byte is read
        // through it. On failure the chunks read so far are returned.
        if (at + 12 + length > bytes.size()) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            return out;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        c.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The CRC starts at the type, four bytes into the chunk, and so runs over 4 + length
        // bytes; the length field is not part of it.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], 4 + length));
        EXPECT_EQ(crc, be32(&bytes[at + 8 + length])) << "CRC of " << c.type;
        at += 12 + length;
        out.push_back(std::move(c));
        // Stopping at IEND leaves at on the byte after it, which lets the comparison below notice
        // trailing bytes as well as a truncated tail.
        if (out.back().type == "IEND") break;
    }
    EXPECT_EQ(at, bytes.size()) << "bytes after IEND";
    EXPECT_TRUE(!out.empty() && out.back().type == "IEND");
    return out;
}

// What decode found. The -1 defaults mark values never read: a plain PNG has no fcTL, so its frame
// keeps dispose and blend at -1 and its delay at 0/0, and frameCount and plays stay 0 without an
// acTL.
struct Decoded {
    int width = 0, height = 0, depth = 0, colourType = -1;
    bool animated = false;
    uint32_t frameCount = 0, plays = 0;
    struct Frame {
        Region region;
        uint32_t delayNum = 0, delayDen = 0;
        int dispose = -1, blend = -1;
        // Length of the frame's zlib stream, summed over its IDAT or fdAT chunks without the
        // sequence numbers, so that frames can be compared for size.
        size_t storedBytes = 0;  // compressed
        // The whole screen after this frame was drawn, three bytes a pixel, not just the frame's
        // rectangle. It compares directly with the rgb of a source frame.
        std::vector<unsigned char> composite;
    };
    std::vector<Frame> frames;
};

// Decodes an APNG: each frame's zlib data is wrapped as a PNG of the frame's
// size and decoded by libpng, then copied over the screen ("source" blend),
// or its opaque pixels only ("over", its others wholly transparent).
Decoded decode(const std::vector<unsigned char>& bytes) {
    Decoded d;
    const auto chunks = readChunks(bytes);
    // The size of 13 must hold before the fixed offsets into IHDR below are read, and before its
    // tail is reused for every frame.
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) {
        ADD_FAILURE() << "no IHDR first";
        return d;
    }
    const auto& ihdr = chunks[0].data;
    d.width = static_cast<int>(be32(&ihdr[0]));
    d.height = static_cast<int>(be32(&ihdr[4]));
    d.depth = ihdr[8];
    d.colourType = ihdr[9];
    std::vector<unsigned char> plte, trns;
    // Starts black and is carried from frame to frame as drawn. The disposal is recorded but not
    // acted on here, which matches dispose 0, leaving the frame in place.
    std::vector<unsigned char> screen(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 3, 0);
    // fcTL and fdAT share this one counter, while IDAT has no number. Three frames with one data
    // chunk each run fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    uint32_t expectedSequence = 0;
    // pending means that a frame has been opened, by an fcTL or by the IDAT of a plain PNG, and
    // that its data has not been decoded yet.
    bool seenIdat = false, pending = false;
    Decoded::Frame current;
    std::vector<unsigned char> data;

    // Closes the open frame: builds a PNG from its data, decodes it, draws it on the screen and
    // stores the result. It runs when the next fcTL or IEND shows that the data is complete. A
    // failed ASSERT returns from this lambda only, which is why it returns nothing; the frame is
    // then not added, and an animated file also fails the frame count at the end.
    auto finish = [&]() {
        std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<unsigned char> header;
        put32(header, static_cast<uint32_t>(current.region.w));
        put32(header, static_cast<uint32_t>(current.region.h));
        // Only width and height differ per frame. Depth, colour type, compression, filter and
        // interlace, the last five bytes of IHDR, are the same for the whole file.
        header.insert(header.end(), ihdr.begin() + 8, ihdr.end());
        putChunk(png, "IHDR", header);
        // The order matters to libpng: the palette comes before tRNS, and both before the image
        // data.
        if (!plte.empty()) putChunk(png, "PLTE", plte);
        if (!trns.empty()) putChunk(png, "tRNS", trns);
        putChunk(png, "IDAT", data);
        putChunk(png, "IEND", {});
        int w = 0, h = 0;
        std::vector<unsigned char> rgba;
        std::string error;
        ASSERT_TRUE(naptest::decodePng(png.data(), png.size(), w, h, rgba, &error, true))
            << "frame " << d.frames.size() << ": " << error;
        const Region& r = current.region;
        // Checked before any pixel is copied, since the rectangle comes from the file and an
        // offset outside the screen would write beyond its buffer.
        ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= d.width && r.y + r.h <= d.height)
            << "frame outside the screen";
        // A plain PNG has no blend and keeps -1, which is accepted only when no acTL was seen.
        ASSERT_TRUE(current.blend == 0 || current.blend == 1 || !d.animated) << "blend " << current.blend;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const unsigned char* p =
                    &rgba[(static_cast<size_t>(y) * static_cast<size_t>(r.w) + static_cast<size_t>(x)) * 4];
                // Only full transparency under blend 1 is skipped. A transparent pixel in a
                // "source" frame, or a partly transparent one in either mode, reaches the ASSERT
                // below and fails.
                if (p[3] == 0 && current.blend == 1) continue;  // "over": the screen shows through
                // The screen has no alpha: whatever is drawn on it is opaque.
                ASSERT_EQ(p[3], 255) << "frame " << d.frames.size() << " pixel " << x << "," << y;
                std::memcpy(&screen[(static_cast<size_t>(r.y + y) * static_cast<size_t>(d.width) +
                                     static_cast<size_t>(r.x + x)) *
                                    3],
                            p, 3);
            }
        current.storedBytes = data.size();
        current.composite = screen;
        d.frames.push_back(current);
        data.clear();
        pending = false;
    };

    // Starts at 1 because IHDR was dealt with above. Chunk types not named here count as failures,
    // so a new kind of chunk from the writer must be added to this chain.
    for (size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        if (c.type == "PLTE") {
            EXPECT_FALSE(seenIdat);
            plte = c.data;
        } else if (c.type == "tRNS") {
            EXPECT_FALSE(seenIdat) << "tRNS after IDAT";
            EXPECT_FALSE(plte.empty()) << "tRNS before PLTE";
            trns = c.data;
        } else if (c.type == "acTL") {
            EXPECT_FALSE(seenIdat) << "acTL after IDAT";
            EXPECT_EQ(c.data.size(), 8u);
            // Must be known by the time IDAT arrives: it decides whether that data belongs to an
            // fcTL or is a plain picture covering the whole screen.
            d.animated = true;
            d.frameCount = be32(&c.data[0]);
            d.plays = be32(&c.data[4]);
        } else if (c.type == "fcTL") {
            EXPECT_EQ(c.data.size(), 26u);
            // The previous frame has to be closed first, because current is overwritten below and
            // finish still needs its region and blend.
            if (pending) finish();
            EXPECT_EQ(be32(&c.data[0]), expectedSequence++) << "fcTL sequence";
            current = {};
            // The fcTL holds width, height, x and y in that order from byte 4, while Region takes
            // x and y first, hence the offsets 12, 16, 4, 8.
            current.region = {static_cast<int32_t>(be32(&c.data[12])), static_cast<int32_t>(be32(&c.data[16])),
                              static_cast<int32_t>(be32(&c.data[4])), static_cast<int32_t>(be32(&c.data[8]))};
            current.delayNum = be16(&c.data[20]);
            current.delayDen = be16(&c.data[22]);
            current.dispose = c.data[24];
            current.blend = c.data[25];
            pending = true;
        } else if (c.type == "IDAT") {
            if (d.animated) {
                // In an animated file IDAT must follow the first fcTL and come before any frame is
                // finished; later frames travel in fdAT.
                EXPECT_TRUE(pending && d.frames.empty()) << "IDAT is not frame 0";
            }
            // A plain PNG has no fcTL to open its frame, so the first IDAT does. With pending set,
            // further IDAT chunks only add to the data.
            if (!d.animated && !pending) {
                current = {};
                current.region = {0, 0, d.width, d.height};
                pending = true;
            }
            seenIdat = true;
            data.insert(data.end(), c.data.begin(), c.data.end());
        } else if (c.type == "fdAT") {
            EXPECT_TRUE(seenIdat) << "fdAT before IDAT";
            EXPECT_TRUE(pending);
            EXPECT_EQ(be32(&c.data[0]), expectedSequence++) << "fdAT sequence";
            // The first four bytes are the sequence number. What follows continues the frame's
            // zlib stream exactly as IDAT data would.
            data.insert(data.end(), c.data.begin() + 4, c.data.end());
        } else if (c.type == "IEND") {
            // The last frame has no fcTL after it, so IEND has to close it.
            if (pending) finish();
        } else {
            ADD_FAILURE() << "unexpected chunk " << c.type;
        }
    }
    if (d.animated) {
        EXPECT_EQ(d.frameCount, d.frames.size());
    }
    return d;
}

// Encodes with the default thread argument. A refusal is recorded as a failure but does not stop
// the calling test, which goes on with whatever is in out.
std::vector<unsigned char> encode(const Animation& a) {
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_TRUE(naplps::encodeApng(a, out, &error)) << error;
    return out;
}

TEST(ApngWriter, ThreeFramesDecodeFrameByFrame) {
    const auto t = naptest::threeFrames();
    const auto bytes = encode(t.animation);
    const Decoded d = decode(bytes);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    EXPECT_EQ(d.colourType, 3);  // eight colours: indexed, four bits
    EXPECT_EQ(d.depth, 4);
    EXPECT_TRUE(d.animated);
    EXPECT_EQ(d.plays, 0u);  // for ever
    ASSERT_EQ(d.frames.size(), 3u);
    const uint32_t delays[3] = {500, 1250, 2000};
    const Region regions[3] = {{0, 0, 64, 48}, t.second, t.third};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& f = d.frames[i];
        // Turns the fraction into milliseconds, 1250/1000 giving 1250 * 1000 / 1000 = 1250. The
        // max keeps a zero denominator from dividing by zero, so that it shows as a wrong delay
        // instead.
        EXPECT_EQ(f.delayNum * 1000 / std::max<uint32_t>(f.delayDen, 1), delays[i]);
        EXPECT_EQ(f.dispose, 0);
        EXPECT_EQ(f.blend, 0);
        EXPECT_EQ(f.region.x, regions[i].x);
        EXPECT_EQ(f.region.y, regions[i].y);
        EXPECT_EQ(f.region.w, regions[i].w);
        EXPECT_EQ(f.region.h, regions[i].h);
        EXPECT_TRUE(f.composite == t.animation.frames[i].rgb) << "frame " << i << " differs from its source";
    }
    // Frames 1 and 2 store only their changed rectangles, so each must take less room than the
    // full first picture.
    EXPECT_LT(d.frames[1].storedBytes, d.frames[0].storedBytes);
    EXPECT_LT(d.frames[2].storedBytes, d.frames[0].storedBytes);

    // A viewer that knows no animation shows frame 0.
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    std::string error;
    ASSERT_TRUE(naptest::decodePng(bytes.data(), bytes.size(), w, h, rgb, &error)) << error;
    EXPECT_TRUE(rgb == t.animation.frames[0].rgb);
}

TEST(ApngWriter, DepthFollowsTheColourCount) {
    // An odd width so that packed rows end inside a byte.
    struct Case {
        int colours;
        int colourType, depth;
    };
    // The counts sit on both sides of each limit: 2 colours fit one bit, 4 fit two, 16 fit four
    // and 256 fit eight. At 257 a palette is too small and the file turns to colour type 2, plain
    // RGB.
    const Case cases[] = {{2, 3, 1}, {3, 3, 2}, {4, 3, 2}, {5, 3, 4}, {16, 3, 4}, {17, 3, 8}, {256, 3, 8}, {257, 2, 8}};
    for (const auto& c : cases) {
        Animation a;
        a.width = 37, a.height = 9, a.loop = true;
        AnimationFrame f{std::vector<unsigned char>(naplps::frameBytes(a), 0), 100};
        for (int i = 0; i < a.width * a.height; ++i) {
            // 7 shares no factor with any of the counts, so the first c.colours pixels take every
            // value of k once; the 37 * 9 = 333 pixels are enough even for 257. Green carries the
            // high bit, which keeps k = 256 (0, 1, 255) apart from k = 0 (0, 0, 255).
            const int k = (i * 7) % c.colours;
            f.rgb[static_cast<size_t>(i) * 3] = static_cast<unsigned char>(k);
            f.rgb[static_cast<size_t>(i) * 3 + 1] = static_cast<unsigned char>(k >> 8);
            f.rgb[static_cast<size_t>(i) * 3 + 2] = static_cast<unsigned char>(255 - (k & 0xFF));
        }
        a.frames.push_back(f);
        // The colour of k = 0, so the second frame differs from the first without raising the
        // number of colours under test.
        naptest::paint(a, f, {3, 2, 5, 4}, {0, 0, 255});  // a colour already present
        a.frames.push_back(f);
        const Decoded d = decode(encode(a));
        EXPECT_EQ(d.colourType, c.colourType) << c.colours << " colours";
        EXPECT_EQ(d.depth, c.depth) << c.colours << " colours";
        ASSERT_EQ(d.frames.size(), 2u) << c.colours << " colours";
        EXPECT_TRUE(d.frames[0].composite == a.frames[0].rgb) << c.colours << " colours";
        EXPECT_TRUE(d.frames[1].composite == a.frames[1].rgb) << c.colours << " colours";
    }
}

TEST(ApngWriter, ManyColoursStayExact) {
    Animation a;
    a.width = 96, a.height = 64;
    a.frames.push_back(naptest::gradient(a, 40, 300));
    AnimationFrame second = a.frames[0];
    naptest::paint(a, second, {10, 50, 30, 9}, {1, 2, 3});
    a.frames.push_back(second);
    a.frames.push_back(naptest::gradient(a, 41, 300));  // every pixel changes
    const Decoded d = decode(encode(a));
    EXPECT_EQ(d.colourType, 2);
    EXPECT_EQ(d.plays, 1u);  // plays once
    ASSERT_EQ(d.frames.size(), 3u);
    // The stored rectangle must be the painted one, 30 by 9, and the next frame, changed
    // everywhere, must be as wide as the screen again.
    EXPECT_EQ(d.frames[1].region.w, 30);
    EXPECT_EQ(d.frames[1].region.h, 9);
    EXPECT_EQ(d.frames[2].region.w, 96);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(d.frames[i].composite == a.frames[i].rgb) << "frame " << i;
}

// Random small timelines, from one pixel up, some past 256 colours: whatever
// is stored must decode to exactly the frames the schedule keeps.
TEST(ApngWriter, RandomTimelinesRoundTrip) {
    // A fixed seed makes every run build the same timelines, so a failing round number can be
    // reproduced.
    uint32_t seed = 777;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // the remainder is taken. n must not be 0.
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 150; ++round) {
        Animation a;
        a.width = 1 + static_cast<int32_t>(next(29));
        a.height = 1 + static_cast<int32_t>(next(19));
        a.loop = next(2) == 0;
        // About one round in four draws from 600 values, the rest from 1 to 40, so both palette
        // and RGB files can come up.
        const uint32_t colours = next(4) == 0 ? 600 : 1 + next(40);
        const size_t frames = 1 + next(6);
        for (size_t f = 0; f < frames; ++f) {
            AnimationFrame frame;
            // Each frame starts as a copy of the one before, black for the first, so that only
            // some pixels differ. About one frame in four changes nothing at all.
            frame.rgb = f == 0 ? std::vector<unsigned char>(naplps::frameBytes(a), 0) : a.frames.back().rgb;
            const uint32_t changes = next(4) == 0 ? 0 : 1 + next(static_cast<uint32_t>(a.width * a.height));
            for (uint32_t c = 0; c < changes; ++c) {
                const size_t at = next(static_cast<uint32_t>(a.width * a.height)) * 3;
                const uint32_t k = next(colours);
                frame.rgb[at] = static_cast<unsigned char>(k), frame.rgb[at + 1] = static_cast<unsigned char>(k >> 8);
                frame.rgb[at + 2] = static_cast<unsigned char>(k * 3);
            }
            frame.delayMs = next(3) == 0 ? next(30) : next(3000);
            a.frames.push_back(std::move(frame));
        }
        const auto schedule = naplps::scheduleFrames(a, 1, 11);
        const Decoded d = decode(encode(a));
        ASSERT_EQ(d.frames.size(), schedule.size()) << "round " << round;
        for (size_t i = 0; i < schedule.size(); ++i) {
            // Stored frames need not match source frames one to one, so the source is looked up
            // through the schedule's frame index.
            EXPECT_TRUE(d.frames[i].composite == a.frames[schedule[i].frame].rgb)
                << "round " << round << " frame " << i;
            // A single scheduled frame is written as a plain PNG without an fcTL, so there is no
            // delay to compare.
            if (schedule.size() > 1) {
                EXPECT_EQ(uint64_t{d.frames[i].delayNum}, schedule[i].delay) << "round " << round << " frame " << i;
            }
        }
    }
}

TEST(ApngWriter, UnchangedPixelsOfABlinkAreTransparent) {
    // Frame 1 changes one colour wherever it shows, all over the screen: its
    // rectangle is the whole screen, nearly all of it what frame 0 left.
    Animation a;
    a.width = 60, a.height = 40, a.loop = true;
    AnimationFrame f{std::vector<unsigned char>(naplps::frameBytes(a), 0), 500};
    // Six blocks down the diagonal, from (0, 0) to (50, 30), each with its own colour. With black,
    // white and the red of frame 1 that makes nine colours.
    for (int i = 0; i < 6; ++i)
        naptest::paint(a, f, {i * 10, i * 6, 9, 5}, {static_cast<unsigned char>(40 * i), 170, 0});
    naptest::paint(a, f, {0, 0, 2, 2}, {255, 255, 255});
    naptest::paint(a, f, {58, 38, 2, 2}, {255, 255, 255});
    a.frames.push_back(f);
    // Only the two corner squares change, eight pixels of 2400, yet together they stretch the
    // rectangle from (0, 0) to (60, 40).
    naptest::paint(a, f, {0, 0, 2, 2}, {255, 0, 0});
    naptest::paint(a, f, {58, 38, 2, 2}, {255, 0, 0});
    a.frames.push_back(f);
    const auto bytes = encode(a);
    const Decoded d = decode(bytes);
    EXPECT_EQ(d.colourType, 3);
    EXPECT_EQ(d.depth, 4);  // nine colours and the transparent entry
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[0].blend, 0);
    EXPECT_EQ(d.frames[1].blend, 1);  // over the frame before
    EXPECT_EQ(d.frames[1].region.w, 60);
    EXPECT_EQ(d.frames[1].region.h, 40);
    // If the unchanged pixels were stored with their colours, frame 1 would hold nearly the same
    // picture as frame 0 and could not shrink to under half its size.
    EXPECT_LT(d.frames[1].storedBytes * 2, d.frames[0].storedBytes);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(d.frames[i].composite == a.frames[i].rgb) << "frame " << i;
    std::vector<std::string> types;
    for (const auto& c : readChunks(bytes)) types.push_back(c.type);
    EXPECT_NE(std::find(types.begin(), types.end(), "tRNS"), types.end());

    // Debian's disassembler composites it to the same frames.
    if (!fs::exists("/usr/bin/apngdis")) return;
    naptest::TempDir dir;
    {
        std::FILE* out = std::fopen((dir.path() / "blink.png").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        ASSERT_EQ(std::fclose(out), 0);
    }
    // The tool runs inside the temporary directory so that its output files land there and go with
    // it. Its frame numbers start at 1, hence i + 1 below.
    const std::string command = "cd '" + dir.path().string() + "' && /usr/bin/apngdis blink.png frame >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (size_t i = 0; i < 2; ++i) {
        const auto png = naptest::readFile((dir.path() / ("frame" + std::to_string(i + 1) + ".png")).string());
        int w = 0, h = 0;
        std::vector<unsigned char> rgba;
        std::string error;
        ASSERT_TRUE(naptest::decodePng(png.data(), png.size(), w, h, rgba, &error, true)) << error;
        ASSERT_EQ(rgba.size(), a.frames[i].rgb.size() / 3 * 4);
        for (size_t p = 0; p < rgba.size() / 4; ++p) {
            ASSERT_EQ(rgba[4 * p + 3], 255) << "frame " << i << " pixel " << p;
            ASSERT_EQ(std::memcmp(&rgba[4 * p], &a.frames[i].rgb[3 * p], 3), 0) << "frame " << i << " pixel " << p;
        }
    }
}

TEST(ApngWriter, ScrolledPictureIsStoredWhole) {
    // Diagonal bands moved up a row: two pixels in three are as they were,
    // scattered, which clearing would only break up.
    Animation a;
    a.width = 90, a.height = 60;
    for (int shift = 0; shift < 2; ++shift) {
        AnimationFrame f{std::vector<unsigned char>(naplps::frameBytes(a), 0), 400};
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x)
                naptest::paint(a, f, {x, y, 1, 1},
                               {static_cast<unsigned char>(60 * (((x + y + shift) / 3) % 4)), 0, 99});
        a.frames.push_back(f);
    }
    const Decoded d = decode(encode(a));
    ASSERT_EQ(d.frames.size(), 2u);
    // Blend 0 shows that the pixels which did not change were kept in the data and not made
    // transparent.
    EXPECT_EQ(d.frames[1].blend, 0);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(d.frames[i].composite == a.frames[i].rgb) << "frame " << i;
}

TEST(ApngWriter, IndexedFramesGiveTheBytesOfTheirRgb) {
    const naplps::IndexedAnimation indexed = naptest::indexedThreeFrames();
    const Animation rgb = naplps::toRgb(indexed);
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(naplps::encodeApng(indexed, bytes, &error)) << error;
    // Compares whole files, so palette order, rectangles and compression must all come out the
    // same from either form of input.
    EXPECT_TRUE(bytes == encode(rgb));
    const Decoded d = decode(bytes);
    ASSERT_EQ(d.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(d.frames[i].composite == rgb.frames[i].rgb) << "frame " << i;
}

// Frames are compressed apart on several threads: the same bytes as on one,
// and the frames exactly, blinks drawn over and scrolls whole.
TEST(ApngWriter, ThreadsGiveTheSameBytes) {
    const Animation a = naptest::blinkingPicture(160, 120, 40);
    std::vector<unsigned char> one, many;
    std::string error;
    ASSERT_TRUE(naplps::encodeApng(a, one, &error, 1)) << error;
    ASSERT_TRUE(naplps::encodeApng(a, many, &error, 7)) << error;
    EXPECT_TRUE(one == many);
    const Decoded d = decode(many);
    ASSERT_EQ(d.frames.size(), a.frames.size());
    size_t over = 0;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_TRUE(d.frames[i].composite == a.frames[i].rgb) << i;
        over += d.frames[i].blend == 1;
    }
    EXPECT_GT(over, 0u);
    // Frame 0 has nothing to be drawn over, so staying below size - 1 means that at least one
    // later frame was stored whole too; with the check above, both ways of storing are exercised.
    EXPECT_LT(over, a.frames.size() - 1);
}

TEST(ApngWriter, StillTimelineIsAPlainPng) {
    auto t = naptest::threeFrames();
    Animation still = t.animation;
    still.frames.resize(1);
    still.frames.push_back(still.frames[0]);  // an equal frame changes nothing
    still.frames[1].delayMs = 5'000'000;      // nor does a long pause
    const auto bytes = encode(still);
    const auto chunks = readChunks(bytes);
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.type);
    // The exact list shows that no acTL or fcTL is left when the timeline boils down to one
    // picture.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    const Decoded d = decode(bytes);
    EXPECT_FALSE(d.animated);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_TRUE(d.frames[0].composite == still.frames[0].rgb);
}

TEST(ApngWriter, PlaysFollowTheLoop) {
    struct Case {
        bool loop;
        uint32_t count, plays;
    };
    // In the file 0 plays means without end. A timeline that does not loop plays once whatever its
    // count; one that loops gives its count, 0 included.
    for (const Case c : {Case{false, 0, 1}, Case{false, 5, 1}, Case{true, 0, 0}, Case{true, 1, 1}, Case{true, 4, 4}}) {
        auto t = naptest::threeFrames();
        t.animation.loop = c.loop;
        t.animation.loopCount = c.count;
        const Decoded d = decode(encode(t.animation));
        EXPECT_EQ(d.plays, c.plays) << "loop " << c.loop << " count " << c.count;
    }
}

TEST(ApngWriter, LongPauseContinuesInOnePixelFrames) {
    auto t = naptest::threeFrames();
    // An fcTL delay has 16 bits, so at 1000 to the second one frame lasts 65535 ms at most. Two
    // extra frames carry the rest, which makes five out of three.
    t.animation.frames[0].delayMs = 140'000;  // 65535 + 65535 + 8930 ms
    const Decoded d = decode(encode(t.animation));
    ASSERT_EQ(d.frames.size(), 5u);
    uint64_t firstPicture = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.frames[i].delayDen, 1000u);
        firstPicture += d.frames[i].delayNum;
        EXPECT_TRUE(d.frames[i].composite == t.animation.frames[0].rgb);
    }
    EXPECT_EQ(firstPicture, 140'000u);
    EXPECT_EQ(d.frames[1].region.w * d.frames[1].region.h, 1);
    EXPECT_EQ(d.frames[2].region.w * d.frames[2].region.h, 1);
    EXPECT_TRUE(d.frames[3].composite == t.animation.frames[1].rgb);
    EXPECT_TRUE(d.frames[4].composite == t.animation.frames[2].rgb);
}

TEST(ApngWriter, StreamGetsTheSameBytes) {
    const auto t = naptest::threeFrames();
    const auto bytes = encode(t.animation);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string error;
    ASSERT_TRUE(naplps::writeApng(t.animation, f, &error)) << error;
    std::rewind(f);
    // The 16 spare bytes let a stream that is too long show up: fread would then return more than
    // bytes.size() and the comparison fails.
    std::vector<unsigned char> back(bytes.size() + 16);
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_TRUE(back == bytes);

    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        // /dev/full refuses every write. Without a buffer the error appears inside writeApng; with
        // one, a small file might fail only at fclose.
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_FALSE(naplps::writeApng(t.animation, full, &error));
        EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
        std::fclose(full);
    }
    EXPECT_FALSE(naplps::writeApng(t.animation, nullptr, &error));
}

TEST(ApngWriter, RefusesWhatItCannotEncode) {
    struct Case {
        const char* what;
        void (*spoil)(Animation&);
        const char* message;
    };
    const Case cases[] = {
        {"no frames", [](Animation& a) { a.frames.clear(); }, "no frames"},
        {"no size", [](Animation& a) { a.width = -1; }, "no size"},
        {"short frame", [](Animation& a) { a.frames[0].rgb.resize(10); }, "frame 0"},
    };
    for (const auto& c : cases) {
        auto a = naptest::threeFrames().animation;
        c.spoil(a);
        // Filled beforehand to show that a refusal empties the output and does not leave old bytes
        // that could pass for a result.
        std::vector<unsigned char> out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(naplps::encodeApng(a, out, &error)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Debian's APNG disassembler, a decoder written by others, where installed.
TEST(ApngWriter, ApngdisAgrees) {
    const char* tool = "/usr/bin/apngdis";
    if (!fs::exists(tool)) GTEST_SKIP() << "apngdis is not installed";
    const auto t = naptest::threeFrames();
    naptest::TempDir dir;
    const fs::path file = dir.path() / "three.png";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string error;
        ASSERT_TRUE(naplps::writeApng(t.animation, f, &error)) << error;
        // Closed before the tool starts, because buffered bytes may reach the file only here; the
        // result is checked for the same reason.
        ASSERT_EQ(std::fclose(f), 0);
    }
    const std::string command = std::string(tool) + " '" + file.string() + "' frame >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const char* delays[3] = {"delay=500/1000", "delay=1250/1000", "delay=2000/1000"};
    for (int i = 0; i < 3; ++i) {
        const std::string stem = (dir.path() / ("frame" + std::to_string(i + 1))).string();
        const auto png = naptest::readFile(stem + ".png");
        int w = 0, h = 0;
        std::vector<unsigned char> rgb;
        std::string error;
        ASSERT_TRUE(naptest::decodePng(png.data(), png.size(), w, h, rgb, &error)) << stem << ": " << error;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_TRUE(rgb == t.animation.frames[static_cast<size_t>(i)].rgb) << "frame " << i;
        const auto txt = naptest::readFile(stem + ".txt");
        // The tool writes each delay as the stored fraction, so this also pins the denominator of
        // 1000, not just the duration.
        EXPECT_NE(std::string(txt.begin(), txt.end()).find(delays[i]), std::string::npos) << stem;
    }
}

}  // namespace
