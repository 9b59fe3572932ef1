// The chunks are written here with zlib rather than through libpng: Debian's
// libpng has no animation API, and having it write a whole PNG a frame only
// to take its IDAT apart again would cost a second pass for nothing. What a
// frame needs is small: filtered rows, deflate, and a CRC a chunk.
#include "apng_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "colour_index.h"

namespace naplps {
namespace {

// delay_num is 16 bits of milliseconds here; a longer pause is continued by
// one-pixel frames that repeat what is on screen.
constexpr uint64_t kMaxDelay = 65535;
// Browsers show frames of 10 ms or less for a tenth of a second, so shorter
// ones are folded into their neighbours instead.
constexpr uint64_t kMinDelay = 11;

// The level that zlib's own default stands for, between speed and size.
constexpr int kLevel = 6;

// Most significant byte first, as PNG stores integers, whatever the host's byte order: 640 becomes
// 00 00 02 80.
void putU32(std::vector<unsigned char>& out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.insert(out.end(), b, b + 4);
}

// Writes the low 16 bits only, so callers must keep v at 65535 or less; run splits longer delays
// for that reason.
void putU16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// A chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<unsigned char>& out, const char type[5], const unsigned char* data, size_t length) {
    putU32(out, static_cast<uint32_t>(length));
    // An offset rather than a pointer, because the inserts below may reallocate `out` before the
    // CRC reads from it.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeAt, static_cast<uInt>(4 + length));
    putU32(out, static_cast<uint32_t>(crc));
}

void putChunk(std::vector<unsigned char>& out, const char type[5], const std::vector<unsigned char>& data) {
    putChunk(out, type, data.data(), data.size());
}

// Encodes one animation once: the palette and the sequence counter are not reset, so each run
// needs a new object. The animation is held by reference and must outlive it. run settles the
// schedule, the colour mode and the bit depth before writing the header, since all frames share
// them; putFrame then writes each rectangle from what compress leaves in deflated_.
class ApngEncoder {
public:
    explicit ApngEncoder(const Animation& a) : a_(a) {}

    bool run(std::vector<unsigned char>& out, std::string* error) {
        if (!checkAnimation(a_, error)) return false;
        // Units of 1 ms, so the delays in the schedule are already the numerators written to fcTL.
        const auto schedule = scheduleFrames(a_, 1, kMinDelay);
        const bool animated = schedule.size() > 1;

        indexed_ = true;
        // One PLTE serves the whole file, so every scheduled picture has to fit the same palette;
        // the first that does not switches the whole file to RGB.
        for (const auto& s : schedule)
            if (!palette_.addPixels(a_.frames[s.frame].rgb.data(), pixels())) {
                indexed_ = false;
                break;
            }
        if (indexed_) {
            palette_.finish();
            const size_t n = palette_.size();
            // The smallest depth PNG allows that holds every index: 5 colours need 4 bits, 17 need
            // 8.
            bits_ = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        }

        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.assign(signature, signature + 8);
        std::vector<unsigned char> data;
        putU32(data, static_cast<uint32_t>(a_.width));
        putU32(data, static_cast<uint32_t>(a_.height));
        data.push_back(static_cast<unsigned char>(indexed_ ? bits_ : 8));
        data.push_back(indexed_ ? 3 : 2);  // palette or RGB
        data.push_back(0);                 // deflate
        data.push_back(0);                 // adaptive filtering
        data.push_back(0);                 // not interlaced
        putChunk(out, "IHDR", data);

        if (animated) {
            uint64_t frames = 0;
            // Must equal the number of putFrame calls made below, because acTL announces the frame
            // count before any frame is written.
            for (const auto& s : schedule) frames += 1 + holds(s.delay);
            if (frames > 0x7FFFFFFF) return fail(error, "the timeline has too many frames for an APNG");
            data.clear();
            putU32(data, static_cast<uint32_t>(frames));
            putU32(data, a_.loop ? a_.loopCount : 1);
            putChunk(out, "acTL", data);
        }
        // PLTE has to come before the first image data, and its order must match the indices that
        // compress packs.
        if (indexed_) {
            data.clear();
            for (uint32_t c : palette_.colours()) {
                data.push_back(static_cast<unsigned char>(c >> 16));
                data.push_back(static_cast<unsigned char>(c >> 8));
                data.push_back(static_cast<unsigned char>(c));
            }
            putChunk(out, "PLTE", data);
        }

        // The picture now on screen, which is the last one stored and not necessarily the
        // preceding entry of a_.frames. While it is null the whole canvas is written, as APNG
        // requires of a first frame held in IDAT.
        const unsigned char* previous = nullptr;
        for (const auto& s : schedule) {
            const unsigned char* rgb = a_.frames[s.frame].rgb.data();
            Region region = previous ? changedRegion(a_, previous, rgb) : Region{0, 0, a_.width, a_.height};
            if (region.w == 0) region = {0, 0, 1, 1};  // not expected: stored frames differ from the one before
            // A still picture has no delay to store.
            uint64_t delay = animated ? s.delay : 0;
            // A delay of 150000 ms is written as 65535 with the picture itself, then as 65535 and
            // 18930 with two one-pixel frames.
            const uint64_t first = std::min(delay, kMaxDelay);
            if (!putFrame(out, rgb, region, animated, first, error)) return false;
            delay -= first;
            while (delay > 0) {
                const uint64_t part = std::min(delay, kMaxDelay);
                if (!putFrame(out, rgb, Region{0, 0, 1, 1}, true, part, error)) return false;
                delay -= part;
            }
            previous = rgb;
        }
        putChunk(out, "IEND", nullptr, 0);
        return true;
    }

private:
    // The number of one-pixel frames after the first part, rounded up: 0 for 65535, 1 for 65536
    // and 2 for 150000.
    static uint64_t holds(uint64_t delay) {
        return delay > kMaxDelay ? (delay - kMaxDelay + kMaxDelay - 1) / kMaxDelay : 0;
    }

    size_t pixels() const { return static_cast<size_t>(a_.width) * static_cast<size_t>(a_.height); }
    size_t stride() const { return static_cast<size_t>(a_.width) * 3; }

    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    bool putFrame(std::vector<unsigned char>& out, const unsigned char* rgb, const Region& r, bool animated,
                  uint64_t delay, std::string* error) {
        // Read before the counter moves. A still picture never advances it, so its only frame also
        // goes to IDAT.
        const bool first = sequence_ == 0;
        if (animated) {
            std::vector<unsigned char> data;
            // fcTL and fdAT share one run of numbers without gaps, while IDAT has none: the first
            // frame uses 0, the second 1 and 2, the third 3 and 4.
            putU32(data, sequence_++);
            putU32(data, static_cast<uint32_t>(r.w));
            putU32(data, static_cast<uint32_t>(r.h));
            putU32(data, static_cast<uint32_t>(r.x));
            putU32(data, static_cast<uint32_t>(r.y));
            putU16(data, static_cast<uint32_t>(delay));
            // The denominator, which makes the delay count in milliseconds.
            putU16(data, 1000);
            data.push_back(0);  // APNG_DISPOSE_OP_NONE: the next frame draws over this one
            data.push_back(0);  // APNG_BLEND_OP_SOURCE: the rectangle replaces what was there
            putChunk(out, "fcTL", data);
        }
        if (!compress(rgb, r, error)) return false;
        if (first) {
            putChunk(out, "IDAT", deflated_);
            return true;
        }
        std::vector<unsigned char> data;
        data.reserve(deflated_.size() + 4);
        putU32(data, sequence_++);
        data.insert(data.end(), deflated_.begin(), deflated_.end());
        putChunk(out, "fdAT", data);
        return true;
    }

    // The filtered rows of the rectangle, deflated into deflated_.
    bool compress(const unsigned char* rgb, const Region& r, std::string* error) {
        const size_t w = static_cast<size_t>(r.w);
        // Rows are padded to whole bytes: 5 pixels at 2 bits are 10 bits and take 2 bytes.
        const size_t rowBytes = indexed_ ? (w * static_cast<size_t>(bits_) + 7) / 8 : w * 3;
        // Each row has one more byte in front for its filter type.
        const uint64_t size = (uint64_t{rowBytes} + 1) * static_cast<uint64_t>(r.h);
        // The cap also keeps the lengths within zlib's 32-bit counters and PNG's 31-bit chunk
        // length.
        if (size > 0x40000000) return fail(error, "a frame is too large for one PNG chunk");
        filtered_.assign(static_cast<size_t>(size), 0);
        // PNG takes the row above the first as zeros. For a partial frame that means the top of
        // the rectangle, not the picture's row above it.
        prior_.assign(rowBytes, 0);
        raw_.resize(rowBytes);
        for (int32_t y = 0; y < r.h; ++y) {
            const unsigned char* src = rgb + static_cast<size_t>(r.y + y) * stride() + static_cast<size_t>(r.x) * 3;
            unsigned char* dst = filtered_.data() + static_cast<size_t>(y) * (rowBytes + 1);
            if (indexed_) {
                // Packed indices, unfiltered: filters rarely help palette images.
                std::fill(raw_.begin(), raw_.end(), 0);
                const int perByte = 8 / bits_;
                // Lies outside the 24-bit colours PLTE can store, so the first pixel of a row is
                // looked up instead of taking the initial 0.
                uint32_t lastColour = 0xFFFFFFFF;
                unsigned v = 0;
                for (size_t x = 0; x < w; ++x) {
                    const uint32_t colour = ColourIndex::key(src + 3 * x);
                    if (colour != lastColour) {  // runs of one colour are the rule
                        lastColour = colour;
                        v = palette_.indexOf(colour);
                    }
                    // The leftmost pixel takes the highest bits: at 2 bits the shifts run 6, 4, 2,
                    // 0. The OR below relies on raw_ having been cleared for this row.
                    const int shift = 8 - bits_ * (static_cast<int>(x % static_cast<size_t>(perByte)) + 1);
                    raw_[x / static_cast<size_t>(perByte)] |= static_cast<unsigned char>(v << shift);
                }
                dst[0] = 0;
                std::memcpy(dst + 1, raw_.data(), rowBytes);
            } else {
                std::memcpy(raw_.data(), src, rowBytes);
                filterRow(dst, rowBytes);
                // Filters predict from unfiltered bytes, so the plain row is what the next one
                // needs. The old buffer now in raw_ is overwritten by the next copy.
                prior_.swap(raw_);
            }
        }

        z_stream z{};
        if (deflateInit(&z, kLevel) != Z_OK) return fail(error, "zlib could not start compressing");
        // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream;
        // any result but Z_STREAM_END counts as failure.
        deflated_.resize(deflateBound(&z, static_cast<uLong>(filtered_.size())));
        z.next_in = filtered_.data();
        z.avail_in = static_cast<uInt>(filtered_.size());
        z.next_out = deflated_.data();
        z.avail_out = static_cast<uInt>(deflated_.size());
        const int rc = deflate(&z, Z_FINISH);
        const size_t produced = deflated_.size() - z.avail_out;
        // Called before the result is checked, so that zlib's memory is released on failure too.
        deflateEnd(&z);
        if (rc != Z_STREAM_END) return fail(error, "zlib could not compress a frame");
        deflated_.resize(produced);
        return true;
    }

    // Picks for one RGB row the filter whose output has the smallest sum of
    // magnitudes (the usual heuristic), with prior_ the unfiltered row above.
    void filterRow(unsigned char* dst, size_t n) {
        const unsigned char* cur = raw_.data();
        const unsigned char* up = prior_.data();
        for (auto& c : candidates_) c.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // The same channel of the pixel to the left, above, and above left. Three bytes make a
            // pixel, so this works for RGB rows only; outside the rectangle the neighbours are 0.
            const int a = i >= 3 ? cur[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // The order of the ties is fixed by PNG, and a decoder repeats it. With a 10, b 20 and
            // c 12, p is 18 and the distances are 8, 2 and 6, so b is the prediction.
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            candidates_[0][i] = cur[i];
            candidates_[1][i] = static_cast<unsigned char>(cur[i] - a);
            candidates_[2][i] = static_cast<unsigned char>(cur[i] - b);
            // The sum is formed in int, so it does not wrap at 256 before halving; only the
            // difference is reduced to a byte.
            candidates_[3][i] = static_cast<unsigned char>(cur[i] - (a + b) / 2);
            candidates_[4][i] = static_cast<unsigned char>(cur[i] - paeth);
        }
        size_t best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (size_t f = 0; f < candidates_.size(); ++f) {
            uint64_t sum = 0;
            // Takes the byte as a signed difference: 250 stands for -6 and adds 6. On equal sums
            // the lower filter number wins.
            for (unsigned char v : candidates_[f]) sum += static_cast<uint64_t>(v < 128 ? v : 256 - v);
            if (sum < bestSum) {
                bestSum = sum;
                best = f;
            }
        }
        // The candidates are stored in the order of PNG's filter types 0 to 4, so the index is the
        // type byte itself.
        dst[0] = static_cast<unsigned char>(best);
        std::memcpy(dst + 1, candidates_[best].data(), n);
    }

    const Animation& a_;
    ColourIndex palette_;
    bool indexed_ = false;
    int bits_ = 8;
    uint32_t sequence_ = 0;
    // Work buffers kept between frames to reuse their memory. deflated_ holds only the latest
    // rectangle, so putFrame copies it out before compressing another.
    std::vector<unsigned char> filtered_, prior_, raw_, deflated_;
    std::array<std::vector<unsigned char>, 5> candidates_;
};

}  // namespace

// A failure can come after some chunks are already in `out`, so it is emptied rather than left
// with half a file.
bool encodeApng(const Animation& animation, std::vector<unsigned char>& out, std::string* error) {
    ApngEncoder encoder(animation);
    if (!encoder.run(out, error)) {
        out.clear();
        return false;
    }
    return true;
}

// The file is built in memory first, so an encoding error leaves the stream untouched, while a
// failed write may leave part of it there. Success means that fwrite accepted every byte; nothing
// is flushed here.
bool writeApng(const Animation& animation, std::FILE* stream, std::string* error) {
    if (!stream) {
        if (error) *error = "no stream to write the APNG to";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!encodeApng(animation, bytes, error)) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        if (error) *error = "the APNG could not be written";
        return false;
    }
    return true;
}

}  // namespace naplps
