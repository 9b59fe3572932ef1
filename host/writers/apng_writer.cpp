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

#include "parallel.h"
#include "stored_frames.h"

namespace naplps {
namespace {

// delay_num is 16 bits of milliseconds here; a longer pause is continued by
// one-pixel frames that repeat what is on screen.
constexpr uint64_t kMaxDelay = 65535;
// Browsers show frames of 10 ms or less for a tenth of a second, so shorter
// ones are folded into their neighbours instead.
constexpr uint64_t kMinDelay = 11;

constexpr int kLevel = 6;

void putU32(std::vector<unsigned char>& out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.insert(out.end(), b, b + 4);
}

void putU16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// A chunk: length, type, data, and the CRC of type and data.
void putChunk(std::vector<unsigned char>& out, const char type[5], const unsigned char* data, size_t length) {
    putU32(out, static_cast<uint32_t>(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeAt, static_cast<uInt>(4 + length));
    putU32(out, static_cast<uint32_t>(crc));
}

void putChunk(std::vector<unsigned char>& out, const char type[5], const std::vector<unsigned char>& data) {
    putChunk(out, type, data.data(), data.size());
}

// One frame's pixels deflated: the rows of its rectangle, filtered (RGB) or
// packed (indices), as PNG stores them. Each thread keeps one, and its zlib
// state and buffers with it.
class FrameCompressor {
public:
    FrameCompressor() = default;
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;
    ~FrameCompressor() {
        if (started_) deflateEnd(&z_);
    }

    // The rectangle of a picture of indices, each stored as entry[index].
    // With `previous`, the pixels equal to it may be stored as `clear`
    // instead (`cleared` tells whether they were). That makes long runs of
    // one value where colours blink, but breaks up the runs of a scrolled
    // picture; deflate's output follows the number of runs, so clearing is
    // kept where it halves them and left where it doubles them, and in
    // between both ways are deflated and the smaller kept.
    bool indexed(const unsigned char* picture, const unsigned char* previous, int32_t width, const Region& r, int bits,
                 const uint8_t* entry, unsigned clear, bool& cleared, std::vector<unsigned char>& out,
                 std::string& why) {
        cleared = false;
        bool fits = true;
        uint64_t runsCleared = 0, runs = 0;
        if (previous) countRuns(picture, previous, width, r, runsCleared, runs);
        const bool clearing = previous && runsCleared < 2 * runs;
        if (!packIndexed(picture, clearing ? previous : nullptr, width, r, bits, entry, clear, cleared, why))
            return false;
        if (!deflateRows(out, SIZE_MAX, fits, why)) return false;
        if (!cleared || 2 * runsCleared <= runs) return true;
        bool none = false;
        if (!packIndexed(picture, nullptr, width, r, bits, entry, clear, none, why)) return false;
        if (!deflateRows(trial_, out.size(), fits, why)) return false;
        if (fits) {
            out.swap(trial_);
            cleared = false;
        }
        return true;
    }

    // The rectangle of RGB rows of `stride` bytes, each row filtered.
    bool rgb(const unsigned char* pixels, size_t stride, const Region& r, std::vector<unsigned char>& out,
             std::string& why) {
        const size_t rowBytes = static_cast<size_t>(r.w) * 3;
        if (!prepare(rowBytes, r.h, why)) return false;
        prior_.assign(rowBytes, 0);
        raw_.resize(rowBytes);
        for (int32_t y = 0; y < r.h; ++y) {
            const unsigned char* src = pixels + static_cast<size_t>(r.y + y) * stride + static_cast<size_t>(r.x) * 3;
            std::memcpy(raw_.data(), src, rowBytes);
            filterRow(filtered_.data() + static_cast<size_t>(y) * (rowBytes + 1), rowBytes);
            prior_.swap(raw_);
        }
        bool fits = true;
        return deflateRows(out, SIZE_MAX, fits, why);
    }

private:
    // The runs of equal values in the rows of the rectangle, stored as they
    // are and with the pixels equal to `previous` cleared (a value of their own).
    static void countRuns(const unsigned char* picture, const unsigned char* previous, int32_t width, const Region& r,
                          uint64_t& runsCleared, uint64_t& runs) {
        for (int32_t y = 0; y < r.h; ++y) {
            const size_t at = static_cast<size_t>(r.y + y) * static_cast<size_t>(width) + static_cast<size_t>(r.x);
            const unsigned char* src = picture + at;
            const unsigned char* before = previous + at;
            unsigned last = 256, lastCleared = 256;  // no value: a row starts a run
            for (int32_t x = 0; x < r.w; ++x) {
                const unsigned v = src[x], c = v == before[x] ? 256u : v;
                runs += v != last;
                runsCleared += c != lastCleared;
                last = v, lastCleared = c;
            }
        }
    }

    // The rows of indexed() filtered_ holds, `cleared` set when a pixel was.
    bool packIndexed(const unsigned char* picture, const unsigned char* previous, int32_t width, const Region& r,
                     int bits, const uint8_t* entry, unsigned clear, bool& cleared, std::string& why) {
        const size_t w = static_cast<size_t>(r.w);
        const size_t rowBytes = (w * static_cast<size_t>(bits) + 7) / 8;
        if (!prepare(rowBytes, r.h, why)) return false;
        values_.resize(w);
        cleared = false;
        for (int32_t y = 0; y < r.h; ++y) {
            const size_t at = static_cast<size_t>(r.y + y) * static_cast<size_t>(width) + static_cast<size_t>(r.x);
            const unsigned char* src = picture + at;
            unsigned char* v = values_.data();
            if (previous) {
                const unsigned char* before = previous + at;
                bool any = false;
                for (size_t x = 0; x < w; ++x) {
                    const bool same = src[x] == before[x];
                    any |= same;
                    v[x] = same ? static_cast<unsigned char>(clear) : entry[src[x]];
                }
                cleared |= any;
            } else {
                for (size_t x = 0; x < w; ++x) v[x] = entry[src[x]];
            }
            // Packed indices, unfiltered: filters rarely help palette images.
            unsigned char* dst = filtered_.data() + static_cast<size_t>(y) * (rowBytes + 1);
            dst[0] = 0;
            pack(v, w, bits, dst + 1);
        }
        return true;
    }

    bool prepare(size_t rowBytes, int32_t rows, std::string& why) {
        const uint64_t size = (uint64_t{rowBytes} + 1) * static_cast<uint64_t>(rows);
        if (size > 0x40000000) return (why = "a frame is too large for one PNG chunk", false);
        filtered_.resize(static_cast<size_t>(size));
        return true;
    }

    static void pack(const unsigned char* v, size_t w, int bits, unsigned char* dst) {
        switch (bits) {
            case 8: std::memcpy(dst, v, w); return;
            case 4: {
                size_t x = 0;
                for (; x + 2 <= w; x += 2) *dst++ = static_cast<unsigned char>(v[x] << 4 | v[x + 1]);
                if (x < w) *dst = static_cast<unsigned char>(v[x] << 4);
                return;
            }
            default: {
                const size_t perByte = static_cast<size_t>(8 / bits);
                for (size_t x = 0; x < w; x += perByte) {
                    unsigned byte = 0;
                    for (size_t k = 0; k < perByte; ++k) byte = byte << bits | (x + k < w ? v[x + k] : 0u);
                    *dst++ = static_cast<unsigned char>(byte);
                }
            }
        }
    }

    // filtered_ deflated into `out`; `fits` false (and `out` not a whole
    // stream) when that takes more than `limit` bytes.
    bool deflateRows(std::vector<unsigned char>& out, size_t limit, bool& fits, std::string& why) {
        if (!started_) {
            if (deflateInit(&z_, kLevel) != Z_OK) return (why = "zlib could not start compressing", false);
            started_ = true;
        } else if (deflateReset(&z_) != Z_OK) {
            return (why = "zlib could not start compressing", false);
        }
        out.resize(std::min<size_t>(limit, deflateBound(&z_, static_cast<uLong>(filtered_.size()))));
        z_.next_in = filtered_.data();
        z_.avail_in = static_cast<uInt>(filtered_.size());
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z_, Z_FINISH);
        fits = rc == Z_STREAM_END;
        if (!fits && (limit == SIZE_MAX || (rc != Z_OK && rc != Z_BUF_ERROR)))
            return (why = "zlib could not compress a frame", false);
        out.resize(out.size() - z_.avail_out);
        return true;
    }

    // Picks for one RGB row the filter whose output has the smallest sum of
    // magnitudes (the usual heuristic), with prior_ the unfiltered row above.
    void filterRow(unsigned char* dst, size_t n) {
        const unsigned char* cur = raw_.data();
        const unsigned char* up = prior_.data();
        for (auto& c : candidates_) c.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= 3 ? cur[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            candidates_[0][i] = cur[i];
            candidates_[1][i] = static_cast<unsigned char>(cur[i] - a);
            candidates_[2][i] = static_cast<unsigned char>(cur[i] - b);
            candidates_[3][i] = static_cast<unsigned char>(cur[i] - (a + b) / 2);
            candidates_[4][i] = static_cast<unsigned char>(cur[i] - paeth);
        }
        size_t best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (size_t f = 0; f < candidates_.size(); ++f) {
            uint64_t sum = 0;
            for (unsigned char v : candidates_[f]) sum += static_cast<uint64_t>(v < 128 ? v : 256 - v);
            if (sum < bestSum) {
                bestSum = sum;
                best = f;
            }
        }
        dst[0] = static_cast<unsigned char>(best);
        std::memcpy(dst + 1, candidates_[best].data(), n);
    }

    z_stream z_{};
    bool started_ = false;
    std::vector<unsigned char> filtered_, prior_, raw_, values_, trial_;
    std::array<std::vector<unsigned char>, 5> candidates_;
};

class ApngEncoder {
public:
    explicit ApngEncoder(unsigned threads) : threads_(threads) {}

    bool run(const Animation& a, std::vector<unsigned char>& out, std::string* error) {
        if (!checkAnimation(a, error)) return false;
        const auto schedule = scheduleFrames(a, 1, kMinDelay);
        StoredFrames stored;
        const bool indexed = storeFrames(a, schedule, stored);
        std::vector<const unsigned char*> rgb;
        if (!indexed)
            for (const auto& s : schedule) rgb.push_back(a.frames[s.frame].rgb.data());
        return encode(a.width, a.height, a.loop, a.loopCount, schedule, indexed ? &stored : nullptr, rgb, out, error);
    }

    bool run(const IndexedAnimation& a, std::vector<unsigned char>& out, std::string* error) {
        if (!checkAnimation(a, error)) return false;
        const auto schedule = scheduleFrames(a, 1, kMinDelay);
        StoredFrames stored;
        storeFrames(a, schedule, stored);
        return encode(a.width, a.height, a.loop, a.loopCount, schedule, &stored, {}, out, error);
    }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // A frame of the file: a stored frame over the one before (all of it
    // for the first), or one pixel continuing a long pause.
    struct Job {
        size_t stored;
        bool first;  // of its stored frame (the others continue its pause)
        uint64_t delay;
    };
    struct Encoded {
        Region region;
        bool over = false;  // unchanged pixels cleared, drawn over the frame before
        std::vector<unsigned char> data;
    };

    // `stored` null: RGB frames, `rgb` one a scheduled frame.
    bool encode(int32_t width, int32_t height, bool loop, uint32_t loopCount,
                const std::vector<ScheduledFrame>& schedule, const StoredFrames* stored,
                const std::vector<const unsigned char*>& rgb, std::vector<unsigned char>& out, std::string* error) {
        const bool animated = schedule.size() > 1;
        const size_t colours = stored ? stored->palette.size() : 0;
        const int bits = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
        // Unchanged pixels inside a changed rectangle take a spare palette
        // entry, transparent, where the depth has room for one: long runs of
        // one value, which deflate makes almost nothing of.
        const bool spare = stored && animated && colours < (size_t{1} << bits);

        std::vector<Job> jobs;
        for (size_t k = 0; k < schedule.size(); ++k) {
            // A still picture has no delay to store.
            uint64_t delay = animated ? schedule[k].delay : 0;
            const uint64_t first = std::min(delay, kMaxDelay);
            jobs.push_back({k, true, first});
            delay -= first;
            while (delay > 0) {
                const uint64_t part = std::min(delay, kMaxDelay);
                jobs.push_back({k, false, part});
                delay -= part;
            }
        }
        if (animated && jobs.size() > 0x7FFFFFFF) return fail(error, "the timeline has too many frames for an APNG");

        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<Encoded> encoded(jobs.size());
        Animation shape;  // what changedRegion reads of RGB frames
        shape.width = width, shape.height = height;
        std::vector<FrameCompressor> compressors(workerThreads(jobs.size(), uint64_t{pixels} * jobs.size(), threads_));
        auto compress = [&](size_t j, size_t worker, std::string& why) {
            const Job& job = jobs[j];
            Encoded& e = encoded[j];
            FrameCompressor& c = compressors[worker];
            e.region = {0, 0, width, height};
            if (!job.first) e.region = {0, 0, 1, 1};
            const bool over = job.first && job.stored > 0;
            if (stored) {
                const unsigned char* picture = stored->pictures[job.stored];
                const unsigned char* previous = over ? stored->pictures[job.stored - 1] : nullptr;
                if (previous) e.region = changedRegion(width, height, previous, picture);
                if (e.region.w == 0) e.region = {0, 0, 1, 1};  // not expected: stored frames differ
                return c.indexed(picture, spare ? previous : nullptr, width, e.region, bits, stored->entry.data(),
                                 static_cast<unsigned>(colours), e.over, e.data, why);
            }
            if (over) e.region = changedRegion(shape, rgb[job.stored - 1], rgb[job.stored]);
            if (e.region.w == 0) e.region = {0, 0, 1, 1};
            return c.rgb(rgb[job.stored], static_cast<size_t>(width) * 3, e.region, e.data, why);
        };
        std::string why;
        if (!runJobs(jobs.size(), compressors.size(), compress, &why)) return fail(error, why);
        // Each frame drawn "over" is a byte or more smaller; where that may
        // not pay for the transparent entry and its chunk, it is counted.
        const size_t overhead = 3 + 12 + colours + 1;
        const size_t overFrames =
            static_cast<size_t>(std::count_if(encoded.begin(), encoded.end(), [](const Encoded& e) { return e.over; }));
        if (overFrames > 0 && overFrames < overhead) {
            std::vector<std::vector<unsigned char>> plain(jobs.size());
            uint64_t saved = 0;
            for (size_t j = 0; j < jobs.size(); ++j) {
                if (!encoded[j].over) continue;
                const size_t k = jobs[j].stored;
                bool cleared = false;
                if (!compressors[0].indexed(stored->pictures[k], nullptr, width, encoded[j].region, bits,
                                            stored->entry.data(), static_cast<unsigned>(colours), cleared, plain[j],
                                            why))
                    return fail(error, why);
                saved += plain[j].size() - encoded[j].data.size();
            }
            if (saved < overhead)
                for (size_t j = 0; j < jobs.size(); ++j)
                    if (encoded[j].over) encoded[j].data.swap(plain[j]), encoded[j].over = false;
        }
        const bool anyOver = std::any_of(encoded.begin(), encoded.end(), [](const Encoded& e) { return e.over; });

        static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.assign(signature, signature + 8);
        std::vector<unsigned char> data;
        putU32(data, static_cast<uint32_t>(width));
        putU32(data, static_cast<uint32_t>(height));
        data.push_back(static_cast<unsigned char>(stored ? bits : 8));
        data.push_back(stored ? 3 : 2);  // palette or RGB
        data.push_back(0);               // deflate
        data.push_back(0);               // adaptive filtering
        data.push_back(0);               // not interlaced
        putChunk(out, "IHDR", data);

        if (animated) {
            data.clear();
            putU32(data, static_cast<uint32_t>(jobs.size()));
            putU32(data, loop ? loopCount : 1);
            putChunk(out, "acTL", data);
        }
        if (stored) {
            data.clear();
            for (uint32_t c : stored->palette) {
                data.push_back(static_cast<unsigned char>(c >> 16));
                data.push_back(static_cast<unsigned char>(c >> 8));
                data.push_back(static_cast<unsigned char>(c));
            }
            if (anyOver) data.insert(data.end(), 3, 0);  // the spare entry, black where shown without alpha
            putChunk(out, "PLTE", data);
            if (anyOver) {
                data.assign(colours, 255);
                data.push_back(0);
                putChunk(out, "tRNS", data);
            }
        }

        uint32_t sequence = 0;
        for (size_t j = 0; j < jobs.size(); ++j) {
            const Encoded& e = encoded[j];
            if (animated) {
                data.clear();
                putU32(data, sequence++);
                putU32(data, static_cast<uint32_t>(e.region.w));
                putU32(data, static_cast<uint32_t>(e.region.h));
                putU32(data, static_cast<uint32_t>(e.region.x));
                putU32(data, static_cast<uint32_t>(e.region.y));
                putU16(data, static_cast<uint32_t>(jobs[j].delay));
                putU16(data, 1000);
                data.push_back(0);  // APNG_DISPOSE_OP_NONE: the next frame draws over this one
                // APNG_BLEND_OP_OVER where unchanged pixels are clear, else
                // APNG_BLEND_OP_SOURCE: the rectangle replaces what was there.
                data.push_back(e.over ? 1 : 0);
                putChunk(out, "fcTL", data);
            }
            if (j == 0) {
                putChunk(out, "IDAT", e.data);
                continue;
            }
            data.clear();
            data.reserve(e.data.size() + 4);
            putU32(data, sequence++);
            data.insert(data.end(), e.data.begin(), e.data.end());
            putChunk(out, "fdAT", data);
        }
        putChunk(out, "IEND", nullptr, 0);
        return true;
    }

    unsigned threads_ = 0;
};

}  // namespace

bool encodeApng(const Animation& animation, std::vector<unsigned char>& out, std::string* error, unsigned threads) {
    ApngEncoder encoder(threads);
    if (!encoder.run(animation, out, error)) {
        out.clear();
        return false;
    }
    return true;
}

bool encodeApng(const IndexedAnimation& animation, std::vector<unsigned char>& out, std::string* error,
                unsigned threads) {
    ApngEncoder encoder(threads);
    if (!encoder.run(animation, out, error)) {
        out.clear();
        return false;
    }
    return true;
}

namespace {

template <class A>
bool writeTo(const A& animation, std::FILE* stream, std::string* error, unsigned threads) {
    if (!stream) {
        if (error) *error = "no stream to write the APNG to";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!encodeApng(animation, bytes, error, threads)) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        if (error) *error = "the APNG could not be written";
        return false;
    }
    return true;
}

}  // namespace

bool writeApng(const Animation& animation, std::FILE* stream, std::string* error, unsigned threads) {
    return writeTo(animation, stream, error, threads);
}

bool writeApng(const IndexedAnimation& animation, std::FILE* stream, std::string* error, unsigned threads) {
    return writeTo(animation, stream, error, threads);
}

}  // namespace naplps
