/*
 * Encodes a timeline of frames as a GIF through giflib, into memory or onto a stdio stream. The
 * animation is checked and scheduled first, then takes one of two routes. Frames that share one
 * palette are compressed apart by several workers, and the finished pieces are appended in order
 * behind a common header. Frames with too many colours for that are written one after another,
 * each with its own colour map, which is exact if it fits and quantised otherwise. Both routes end
 * in the same wrapper, which opens the giflib handle, writes the header, runs the frame writer and
 * closes the handle, with all bytes of the file passing through one sink.
 */
#include "gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>

#include "colour_index.h"
#include "parallel.h"
#include "stored_frames.h"

namespace naplps {
namespace {

// GIF delays are 16-bit centiseconds; a longer pause is continued by
// one-pixel frames that repeat what is on screen.
constexpr uint64_t kMaxDelay = 65535;
// Browsers show frames of 0 or 1 centisecond for ten, so shorter ones are
// folded into their neighbours instead.
constexpr uint64_t kMinDelay = 2;

// Where the bytes go: `buffer` if set, else `stream`, so one of the two must be set before the
// first write. giflib handles keep a pointer to the sink and must be closed before it goes.
struct Sink {
    std::vector<unsigned char>* buffer = nullptr;
    std::FILE* stream = nullptr;
    // Stays set after the first short write, so every later stream write reports failure too, even
    // if its own fwrite succeeds.
    bool failed = false;

    bool write(const unsigned char* bytes, size_t length) {
        if (buffer) {
            buffer->insert(buffer->end(), bytes, bytes + length);
            return true;
        }
        if (std::fwrite(bytes, 1, length, stream) != length) failed = true;
        return !failed;
    }
};

// The output callback given to EGifOpen. UserData is the pointer passed there, so it has to be a
// Sink. giflib takes any count other than `length` as a write error, hence 0 on failure.
int put(GifFileType* gif, const GifByteType* bytes, int length) {
    if (length <= 0) return 0;
    return static_cast<Sink*>(gif->UserData)->write(bytes, static_cast<size_t>(length)) ? length : 0;
}

// GifErrorString gives null for a code it does not know; the number is shown then, as in "giflib:
// error 7".
std::string giflibMessage(int code) {
    const char* text = GifErrorString(code);
    return std::string("giflib: ") + (text ? text : "error " + std::to_string(code));
}

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// A giflib colour map of at least `entries` colours (padded with black to the
// power of two GIF needs).
ColourMap makeMap(const std::vector<uint32_t>& colours, size_t entries) {
    // Starts at 2, the smallest GIF colour table, even for one entry or none. 17 entries give 2,
    // 4, 8, 16, 32, so a map of 32 with the rest black.
    int size = 2;
    while (static_cast<size_t>(size) < entries) size *= 2;
    // Null when giflib cannot allocate the map; callers have to test for it.
    ColourMap map(GifMakeMapObject(size, nullptr));
    if (!map) return map;
    for (int i = 0; i < size; ++i) {
        const uint32_t c = static_cast<size_t>(i) < colours.size() ? colours[static_cast<size_t>(i)] : 0;
        map->Colors[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                          static_cast<GifByteType>(c)};
    }
    return map;
}

// Median cut over a 5-5-5 histogram of a region: boxes of histogram cells are
// split at the pixel-weighted median of their longest side until there are
// 256, each becoming the mean colour of its pixels. Simple and deterministic;
// terminal frames never need it (they hold 16 colours at most).
class MedianCut {
public:
    // Builds the palette for the rectangle of `rgb` (full rows of `stride`).
    void build(const unsigned char* rgb, size_t stride, const Region& r) {
        // The tables are reset on each call, so one object can serve frame after frame and keep
        // its allocations.
        counts_.assign(kCells, 0);
        sums_.assign(kCells * 3, 0);
        forEach(rgb, stride, r, [&](const unsigned char* p) {
            const size_t cell = cellOf(p);
            ++counts_[cell];
            sums_[cell * 3] += p[0];
            sums_[cell * 3 + 1] += p[1];
            sums_[cell * 3 + 2] += p[2];
        });
        // Only occupied cells are listed, in ascending order. A box is a range [begin, end) of
        // this list, and splitting it reorders only that range, so the other boxes stay valid.
        cells_.clear();
        for (uint32_t c = 0; c < kCells; ++c)
            if (counts_[c]) cells_.push_back(c);

        struct Box {
            size_t begin, end;
            int side = -1, axis = 0;  // its longest side; -1 for a single cell, which cannot split
        };
        // Finds the axis along which the box's cells spread furthest. On equal spreads the earlier
        // axis wins (red, green, blue). Cells are distinct, so a box of two or more has a side of
        // at least 1.
        auto measure = [&](Box& box) {
            box.side = -1;
            if (box.end - box.begin < 2) return;
            for (int axis = 0; axis < 3; ++axis) {
                uint32_t lo = 31, hi = 0;
                for (size_t i = box.begin; i < box.end; ++i) {
                    const uint32_t v = channel(cells_[i], axis);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                if (static_cast<int>(hi - lo) > box.side) box.side = static_cast<int>(hi - lo), box.axis = axis;
            }
        };
        std::vector<Box> boxes{{0, cells_.size()}};
        measure(boxes[0]);
        // Ends early when no box can be split: a region whose colours fall into 40 cells gives 40
        // palette entries.
        while (boxes.size() < 256) {
            size_t best = 0;
            for (size_t b = 1; b < boxes.size(); ++b)
                if (boxes[b].side > boxes[best].side) best = b;
            if (boxes[best].side < 0) break;  // every box is a single cell
            Box& box = boxes[best];
            const int axis = box.axis;
            auto first = cells_.begin() + static_cast<std::ptrdiff_t>(box.begin);
            auto last = cells_.begin() + static_cast<std::ptrdiff_t>(box.end);
            // The cell number breaks ties. As no two cells are equal, the order is fully
            // determined and the palette does not depend on how std::sort treats equal elements.
            std::sort(first, last, [&](uint32_t a, uint32_t b) {
                return channel(a, axis) != channel(b, axis) ? channel(a, axis) < channel(b, axis) : a < b;
            });
            uint64_t total = 0;
            for (auto it = first; it != last; ++it) total += counts_[*it];
            uint64_t running = 0;
            size_t split = box.begin + 1;
            // Stops at the first cell where the lower part holds half the pixels. Counts 5, 1, 1,
            // 1 split after the first cell (10 >= 8). Counts 1, 1, 1, 5 never get there, and the
            // bound `i + 1 < box.end` leaves the last cell alone in the upper box. Neither half
            // can be empty, which measure() and the means below rely on.
            for (size_t i = box.begin; i + 1 < box.end; ++i) {
                running += counts_[cells_[i]];
                split = i + 1;
                if (running * 2 >= total) break;
            }
            Box upper{split, box.end};
            box.end = split;
            measure(box);
            measure(upper);
            boxes.push_back(upper);  // after the last use of `box`, which this may move
        }

        colours_.clear();
        lookup_.assign(kCells, 0);
        // A box's number becomes its palette index; with at most 256 boxes it fits a byte. Every
        // cell of the box is pointed at that index.
        for (size_t b = 0; b < boxes.size(); ++b) {
            uint64_t n = 0, sr = 0, sg = 0, sb = 0;
            for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
                const uint32_t c = cells_[i];
                n += counts_[c];
                sr += sums_[c * 3];
                sg += sums_[c * 3 + 1];
                sb += sums_[c * 3 + 2];
                lookup_[c] = static_cast<uint8_t>(b);
            }
            // Only the single empty box of a region without pixels has no count; this avoids
            // dividing by zero and yields one black entry.
            if (n == 0) n = 1;
            // Adding n / 2 rounds the mean to the nearest value: a sum of 5 over 2 pixels gives (5
            // + 1) / 2 = 3.
            colours_.push_back(
                static_cast<uint32_t>(((sr + n / 2) / n) << 16 | ((sg + n / 2) / n) << 8 | ((sb + n / 2) / n)));
        }
    }

    // Meaningful for pixels of the region last given to build(); a colour whose cell was empty
    // there gets index 0.
    uint8_t indexOf(const unsigned char* p) const { return lookup_[cellOf(p)]; }
    const std::vector<uint32_t>& colours() const { return colours_; }

    // Calls `f` with a pointer to each pixel of the rectangle, row by row. `stride` is in bytes,
    // and the rectangle must lie inside the picture, as nothing is clipped.
    template <class F>
    static void forEach(const unsigned char* rgb, size_t stride, const Region& r, F&& f) {
        for (int32_t y = r.y; y < r.y + r.h; ++y) {
            const unsigned char* row = rgb + static_cast<size_t>(y) * stride + static_cast<size_t>(r.x) * 3;
            for (int32_t x = 0; x < r.w; ++x) f(row + 3 * static_cast<size_t>(x));
        }
    }

private:
    static constexpr uint32_t kCells = 1u << 15;
    // Keeps the top five bits of each channel. (255, 128, 7) becomes 31, 16, 0, so cell 31 * 1024
    // + 16 * 32 + 0 = 32256, and channel() takes the same three numbers out again.
    static uint32_t cellOf(const unsigned char* p) {
        return (uint32_t{p[0]} >> 3) << 10 | (uint32_t{p[1]} >> 3) << 5 | p[2] >> 3;
    }
    static uint32_t channel(uint32_t cell, int axis) { return (cell >> (10 - 5 * axis)) & 31; }

    std::vector<uint32_t> counts_;
    std::vector<uint64_t> sums_;
    std::vector<uint32_t> cells_;
    std::vector<uint32_t> colours_;
    std::vector<uint8_t> lookup_;
};

// GIF data a piece at a time, for frames encoded apart: giflib on a sink of
// its own that holds the screen's palette, each image's bytes taken out of
// the sink once written. They are the bytes the file's own giflib writes.
class FragmentWriter {
public:
    // The sink points at this object's own buffer, so a copy would write into the original's. That
    // is why copying is deleted, and why a vector of writers must be built at its final size.
    FragmentWriter() { sink_.buffer = &bytes_; }
    FragmentWriter(const FragmentWriter&) = delete;
    FragmentWriter& operator=(const FragmentWriter&) = delete;
    // Closing makes giflib write its trailer through `put`, which still works because members are
    // destroyed after this body. The trailer lands in `bytes_` and is dropped with it.
    ~FragmentWriter() {
        if (gif_) {
            int code = 0;
            EGifCloseFile(gif_, &code);
        }
    }

    // Opens the handle on the first call and returns the same one afterwards, ignoring the
    // arguments. All calls on one writer must therefore pass the same size and map. The map
    // matters although the header is thrown away: images without a map of their own take their LZW
    // code size from it.
    GifFileType* open(int32_t width, int32_t height, const ColorMapObject* map, std::string& why) {
        if (gif_) return gif_;
        int code = 0;
        gif_ = EGifOpen(&sink_, put, &code);
        if (!gif_) {
            why = giflibMessage(code);
            return nullptr;
        }
        EGifSetGifVersion(gif_, true);
        if (EGifPutScreenDesc(gif_, width, height, 8, 0, map) != GIF_OK) {
            why = giflibMessage(gif_->Error);
            return nullptr;
        }
        bytes_.clear();  // the header: the file has its own
        return gif_;
    }

    // What was written since the last take.
    void take(std::vector<unsigned char>& into) {
        // The swap hands over the bytes without copying them; whatever `into` held before is
        // discarded.
        into.swap(bytes_);
        bytes_.clear();
    }

    // Scratch line for the worker using this writer, kept between images to save allocations.
    std::vector<GifPixelType> row;

private:
    Sink sink_;
    std::vector<unsigned char> bytes_;
    GifFileType* gif_ = nullptr;
};

// Holds the state of one encoding. `sink_` is a reference, so the sink must outlive the encoder.
class GifEncoder {
public:
    GifEncoder(Sink& sink, unsigned threads) : sink_(sink), threads_(threads) {}

    // All checks come before the first byte is written, so a refused animation leaves the sink
    // untouched.
    bool run(const Animation& a, std::string* error) {
        if (!checkAnimation(a, error)) return false;
        if (!checkSize(a.width, a.height, error)) return false;
        const auto schedule = scheduleFrames(a, 10, kMinDelay);
        StoredFrames stored;
        // One palette for the whole file when the stored frames share few colours.
        if (storeFrames(a, schedule, stored))
            return runIndexed(a.width, a.height, a.loop, a.loopCount, schedule, stored, error);
        return runLocal(a, schedule, error);
    }

    // These frames already come as palette indices, so they go the shared-palette way and never
    // need quantising.
    bool run(const IndexedAnimation& a, std::string* error) {
        if (!checkAnimation(a, error)) return false;
        if (!checkSize(a.width, a.height, error)) return false;
        const auto schedule = scheduleFrames(a, 10, kMinDelay);
        StoredFrames stored;
        storeFrames(a, schedule, stored);
        return runIndexed(a.width, a.height, a.loop, a.loopCount, schedule, stored, error);
    }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // GIF stores width and height in 16-bit fields.
    static bool checkSize(int32_t width, int32_t height, std::string* error) {
        if (width > 65535 || height > 65535) return fail(error, "a GIF picture is at most 65535 pixels wide and tall");
        return true;
    }

    // Call it while `gif_` is still open, since it reads the handle's error code. A failed sink
    // takes precedence because giflib would only report a general write error. wrap() passes the
    // text on to the caller.
    bool giflibFailed() {
        error_ = sink_.failed ? "the GIF could not be written" : giflibMessage(gif_->Error);
        return false;
    }

    // Opens the file and writes what comes before the frames, calls `frames`,
    // and closes it.
    template <class Frames>
    bool wrap(int32_t width, int32_t height, bool animated, bool loop, uint32_t loopCount,
              const ColorMapObject* globalMap, std::string* error, Frames&& frames) {
        int code = 0;
        gif_ = EGifOpen(&sink_, put, &code);
        if (!gif_) return fail(error, giflibMessage(code));
        // `frames` runs only after a complete header, and must leave its message in `error_` when
        // it returns false.
        const bool ok = header(width, height, animated, loop, loopCount, globalMap) && frames();
        int closeCode = 0;
        // Closed on failure too, or the handle would leak. Closing writes the trailer, which can
        // itself fail, so `sink_.failed` is looked at only afterwards.
        const bool closed = EGifCloseFile(gif_, &closeCode) == GIF_OK;  // frees gif_ either way
        gif_ = nullptr;
        if (!ok) return fail(error, error_);
        if (sink_.failed) return fail(error, "the GIF could not be written");
        if (!closed) return fail(error, giflibMessage(closeCode));
        return true;
    }

    bool header(int32_t width, int32_t height, bool animated, bool loop, uint32_t loopCount,
                const ColorMapObject* globalMap) {
        // Has to precede the screen descriptor, because giflib writes the signature with it:
        // GIF89a for an animation, whose extensions need it, and GIF87a for a still picture.
        EGifSetGifVersion(gif_, animated);
        if (EGifPutScreenDesc(gif_, width, height, 8, 0, globalMap) != GIF_OK) return giflibFailed();
        if (animated && loop && loopCount != 1) {
            // NETSCAPE2.0 counts the repeats after the first showing, 0 for ever.
            const uint32_t repeats = loopCount == 0 ? 0 : std::min<uint32_t>(loopCount - 1, 65535);
            // The repeat count is stored low byte first. A loopCount of 300 gives 299 repeats,
            // 0x012B, hence the bytes 1, 0x2B, 0x01. A loopCount of 1 skips the whole block, and
            // the animation then plays once.
            const GifByteType sub[3] = {1, static_cast<GifByteType>(repeats & 0xFF),
                                        static_cast<GifByteType>(repeats >> 8)};
            if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
                EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
                EGifPutExtensionBlock(gif_, 3, sub) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK)
                return giflibFailed();
        }
        return true;
    }

    // Takes the handle as an argument because it serves both the workers' handles and the file's
    // own. The block applies to the next image, so it must come directly before that image's
    // descriptor. `delay` must not exceed kMaxDelay, the most its 16-bit field holds.
    static bool putControl(GifFileType* gif, uint64_t delay, int transparent) {
        GraphicsControlBlock gcb{};
        // The picture stays on screen after its delay; later frames depend on this, as they draw
        // only the rectangle that changed.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = static_cast<int>(delay);
        gcb.TransparentColor = transparent;
        GifByteType block[4];
        const size_t n = EGifGCBToExtension(&gcb, block);
        return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), block) == GIF_OK;
    }

    // An image of the file: a stored frame over the one before, or (with no
    // `previous`) all of its rectangle, or one pixel continuing a long pause.
    struct Job {
        // Both pointers are borrowed from the stored frames, which have to outlive the jobs. They
        // address whole pictures of one byte per pixel, even when only a small rectangle is
        // written.
        const unsigned char* picture;
        const unsigned char* previous;
        uint64_t delay;
        bool hold;
    };

    // The list of images: each stored frame, and the one-pixel frames that
    // continue a pause longer than a GIF delay holds.
    static std::vector<Job> jobsOf(const std::vector<ScheduledFrame>& schedule,
                                   const std::vector<const unsigned char*>& pictures, bool animated) {
        std::vector<Job> jobs;
        for (size_t k = 0; k < schedule.size(); ++k) {
            // A still picture has no delay to store.
            uint64_t delay = animated ? schedule[k].delay : 0;
            // A delay of 150000 becomes 65535 on the frame itself, then holds of 65535 and 18930.
            // The frame is pushed before the loop, so a delay of 0 still gives an image.
            const uint64_t first = std::min(delay, kMaxDelay);
            jobs.push_back({pictures[k], k ? pictures[k - 1] : nullptr, first, false});
            delay -= first;
            while (delay > 0) {
                const uint64_t part = std::min(delay, kMaxDelay);
                // No `previous`, so the pixel is written in its real colour, taken from the
                // picture already on screen.
                jobs.push_back({pictures[k], nullptr, part, true});
                delay -= part;
            }
        }
        return jobs;
    }

    // Encodes all images into memory first, then writes the file in one go. If encoding fails,
    // nothing has reached the sink.
    bool runIndexed(int32_t width, int32_t height, bool loop, uint32_t loopCount,
                    const std::vector<ScheduledFrame>& schedule, const StoredFrames& stored, std::string* error) {
        const bool animated = schedule.size() > 1;
        const size_t colours = stored.palette.size();
        // A spare entry marks unchanged pixels inside a changed rectangle.
        const int transparent = animated && colours < ColourIndex::kMaxColours ? static_cast<int>(colours) : -1;
        // With 16 colours an animation gets transparent index 16 and a map of 32. With 256 colours
        // no index is free, `transparent` is -1, and unchanged pixels are written in their own
        // colour.
        const ColourMap globalMap = makeMap(stored.palette, colours + (transparent >= 0 ? 1 : 0));
        if (!globalMap) return fail(error, "out of memory for the palette");

        const std::vector<Job> jobs = jobsOf(schedule, stored.pictures, animated);
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        // One slot per job and one writer per worker, so jobs running at the same time share only
        // data they read. This relies on no two concurrent jobs having the same worker number. The
        // slots also keep the file's order, whichever job finishes first.
        std::vector<std::vector<unsigned char>> images(jobs.size());
        std::vector<FragmentWriter> writers(workerThreads(jobs.size(), uint64_t{pixels} * jobs.size(), threads_));
        auto encode = [&](size_t j, size_t worker, std::string& why) {
            const Job& job = jobs[j];
            FragmentWriter& w = writers[worker];
            GifFileType* gif = w.open(width, height, globalMap.get(), why);
            if (!gif) return false;
            // The whole picture is the default, which the first frame keeps; a hold narrows it to
            // one pixel, and a frame with a predecessor to what changed.
            Region r{0, 0, width, height};
            if (job.hold) r = {0, 0, 1, 1};
            if (job.previous) r = changedRegion(width, height, job.previous, job.picture);
            if (r.w == 0) r = {0, 0, 1, 1};  // not expected: stored frames differ from the one before
            // The first frame and the holds have no predecessor to show through, so they never use
            // the transparent index.
            const bool clearUnchanged = job.previous && transparent >= 0;
            if (animated && !putControl(gif, job.delay, clearUnchanged ? transparent : NO_TRANSPARENT_COLOR))
                return (why = giflibMessage(gif->Error), false);
            if (EGifPutImageDesc(gif, r.x, r.y, r.w, r.h, false, nullptr) != GIF_OK)
                return (why = giflibMessage(gif->Error), false);
            w.row.resize(static_cast<size_t>(r.w));
            GifPixelType* row = w.row.data();
            // Becomes 255 when `transparent` is -1, a real colour then, but it is used only under
            // `clearUnchanged`, which rules that case out.
            const auto clear = static_cast<GifPixelType>(transparent);
            const uint8_t* entry = stored.entry.data();
            for (int32_t y = r.y; y < r.y + r.h; ++y) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(r.x);
                const unsigned char* src = job.picture + at;
                if (clearUnchanged) {
                    const unsigned char* before = job.previous + at;
                    // Pixels are compared as stored, before `entry` translates them to palette
                    // indices. Runs of the one transparent index also tend to compress better than
                    // the colours they replace.
                    for (int32_t x = 0; x < r.w; ++x) row[x] = src[x] == before[x] ? clear : entry[src[x]];
                } else {
                    for (int32_t x = 0; x < r.w; ++x) row[x] = entry[src[x]];
                }
                if (EGifPutLine(gif, row, r.w) != GIF_OK) return (why = giflibMessage(gif->Error), false);
            }
            // Taken after the last line, when giflib has flushed the image's final code. The piece
            // then holds the control block, if there is one, the descriptor and the pixel data.
            w.take(images[j]);
            return true;
        };
        std::string why;
        if (!runJobs(jobs.size(), writers.size(), encode, &why)) return fail(error, why);
        return wrap(width, height, animated, loop, loopCount, globalMap.get(), error, [&] {
            // The pieces go straight to the sink behind the header, past the file's own handle,
            // which adds just the trailer on closing. They fit there because the workers used the
            // same global map.
            for (const auto& image : images)
                if (!sink_.write(image.data(), image.size())) return giflibFailed();
            return true;
        });
    }

    // Frames of more colours than one palette holds: each with its own, in turn.
    bool runLocal(const Animation& a, const std::vector<ScheduledFrame>& schedule, std::string* error) {
        // Runs on one thread: the frames share `gif_`, `quantiser_` and `row_`, and are written
        // straight to the file.
        const bool animated = schedule.size() > 1;
        // Needed by stride(), so it must be set before the first putLocalFrame().
        a_ = &a;
        return wrap(a.width, a.height, animated, a.loop, a.loopCount, nullptr, error, [&] {
            const unsigned char* previous = nullptr;
            for (const auto& s : schedule) {
                const unsigned char* rgb = a.frames[s.frame].rgb.data();
                Region region = previous ? changedRegion(a, previous, rgb) : Region{0, 0, a.width, a.height};
                if (region.w == 0) region = {0, 0, 1, 1};  // not expected: stored frames differ from the one before
                uint64_t delay = animated ? s.delay : 0;
                const uint64_t first = std::min(delay, kMaxDelay);
                if (!putLocalFrame(rgb, region, animated, first)) return giflibFailed();
                delay -= first;
                // Only an animation gets here, as a still picture's delay is 0; hence the plain
                // `true` below.
                while (delay > 0) {
                    const uint64_t part = std::min(delay, kMaxDelay);
                    if (!putLocalFrame(rgb, Region{0, 0, 1, 1}, true, part)) return giflibFailed();
                    delay -= part;
                }
                previous = rgb;
            }
            return true;
        });
    }

    size_t stride() const { return static_cast<size_t>(a_->width) * 3; }

    // Writes one image with its own colour map. Without a transparent index, unchanged pixels
    // inside the rectangle are written again in their colour. False means that giflib or an
    // allocation failed.
    bool putLocalFrame(const unsigned char* rgb, const Region& r, bool animated, uint64_t delay) {
        if (animated && !putControl(gif_, delay, NO_TRANSPARENT_COLOR)) return false;
        ColourMap local;
        ColourIndex exact;
        bool fits = true;
        // Once a colour does not fit, `fits` stays false and the remaining pixels are passed over
        // without another lookup.
        MedianCut::forEach(rgb, stride(), r,
                           [&](const unsigned char* p) { fits = fits && exact.add(ColourIndex::key(p)); });
        if (fits) {
            // indexOf() gives the sorted numbering only after this, and the map below is built
            // from the same order.
            exact.finish();
            local = makeMap(exact.colours(), exact.size());
            if (!local) return false;
            if (EGifPutImageDesc(gif_, r.x, r.y, r.w, r.h, false, local.get()) != GIF_OK) return false;
            return putRows(rgb, r, [&](const unsigned char* p) { return exact.indexOf(ColourIndex::key(p)); });
        }
        // Over 256 colours in this rectangle: the palette is made for its pixels alone, so the
        // same colour may come out slightly different in another frame.
        quantiser_.build(rgb, stride(), r);
        local = makeMap(quantiser_.colours(), quantiser_.colours().size());
        if (!local) return false;
        if (EGifPutImageDesc(gif_, r.x, r.y, r.w, r.h, false, local.get()) != GIF_OK) return false;
        return putRows(rgb, r, [&](const unsigned char* p) { return quantiser_.indexOf(p); });
    }

    // Must directly follow the image descriptor for the same rectangle, as giflib expects exactly
    // r.h lines of r.w pixels.
    template <class IndexOf>
    bool putRows(const unsigned char* rgb, const Region& r, IndexOf&& indexOf) {
        row_.resize(static_cast<size_t>(r.w));
        for (int32_t y = r.y; y < r.y + r.h; ++y) {
            const unsigned char* src = rgb + static_cast<size_t>(y) * stride() + static_cast<size_t>(r.x) * 3;
            for (size_t x = 0; x < row_.size(); ++x, src += 3) row_[x] = indexOf(src);
            if (EGifPutLine(gif_, row_.data(), r.w) != GIF_OK) return false;
        }
        return true;
    }

    Sink& sink_;
    unsigned threads_ = 0;
    const Animation* a_ = nullptr;
    GifFileType* gif_ = nullptr;
    // A member, so that its tables of 32768 cells are allocated once and not for each frame.
    MedianCut quantiser_;
    std::vector<GifPixelType> row_;
    std::string error_;
};

}  // namespace

namespace {

template <class A>
bool encodeTo(const A& animation, std::vector<unsigned char>& out, std::string* error, unsigned threads) {
    // The sink appends, so earlier contents have to go first. On failure the buffer is emptied
    // again, and the caller never sees half a file.
    out.clear();
    Sink sink;
    sink.buffer = &out;
    GifEncoder encoder(sink, threads);
    if (!encoder.run(animation, error)) {
        out.clear();
        return false;
    }
    return true;
}

// The stream stays open and belongs to the caller. Unlike with a buffer, bytes written before a
// failure remain in it.
template <class A>
bool writeTo(const A& animation, std::FILE* stream, std::string* error, unsigned threads) {
    if (!stream) {
        if (error) *error = "no stream to write the GIF to";
        return false;
    }
    Sink sink;
    sink.stream = stream;
    GifEncoder encoder(sink, threads);
    return encoder.run(animation, error);
}

}  // namespace

bool encodeGif(const Animation& animation, std::vector<unsigned char>& out, std::string* error, unsigned threads) {
    return encodeTo(animation, out, error, threads);
}

bool encodeGif(const IndexedAnimation& animation, std::vector<unsigned char>& out, std::string* error,
               unsigned threads) {
    return encodeTo(animation, out, error, threads);
}

bool writeGif(const Animation& animation, std::FILE* stream, std::string* error, unsigned threads) {
    return writeTo(animation, stream, error, threads);
}

bool writeGif(const IndexedAnimation& animation, std::FILE* stream, std::string* error, unsigned threads) {
    return writeTo(animation, stream, error, threads);
}

}  // namespace naplps
