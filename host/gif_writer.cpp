/*
 * Encodes an Animation as a GIF through giflib, into a byte vector or a stdio stream. Both entry
 * points set one target in a Sink and run a GifEncoder, which checks the animation, gets a frame
 * schedule and uses one palette for the whole file when the colours fit, or else one for each
 * image. After the first frame only the changed rectangle is stored, so an image relies on the
 * earlier ones staying on screen. giflib passes its bytes to the put callback, which notes a
 * failed stream write in the Sink for the encoder to report.
 */
#include "gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>

#include "colour_index.h"

namespace naplps {
namespace {

// GIF delays are 16-bit centiseconds; a longer pause is continued by
// one-pixel frames that repeat what is on screen.
constexpr uint64_t kMaxDelay = 65535;
// Browsers show frames of 0 or 1 centisecond for ten, so shorter ones are
// folded into their neighbours instead.
constexpr uint64_t kMinDelay = 2;

// Where the output goes. The entry points set exactly one of the two pointers, and both are
// borrowed: nothing here frees the buffer or closes the stream.
struct Sink {
    std::vector<unsigned char>* buffer = nullptr;
    std::FILE* stream = nullptr;
    bool failed = false;
};

// The write callback for giflib; UserData is the Sink given to EGifOpen. Returning fewer bytes
// than asked signals a failed write, so a short fwrite returns 0 and also sets failed, which
// separates an output error from one of giflib's own.
int put(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    if (length <= 0) return 0;
    if (sink->buffer) {
        sink->buffer->insert(sink->buffer->end(), bytes, bytes + length);
        return length;
    }
    if (std::fwrite(bytes, 1, static_cast<size_t>(length), sink->stream) != static_cast<size_t>(length)) {
        sink->failed = true;
        return 0;
    }
    return length;
}

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from null, so the number is shown instead.
std::string giflibMessage(int code) {
    const char* text = GifErrorString(code);
    return std::string("giflib: ") + (text ? text : "error " + std::to_string(code));
}

// giflib allocates these maps, so they must go back through its own function. It copies a map
// passed to a screen or image descriptor, so the caller's map stays owned by its ColourMap.
struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// A giflib colour map of at least `entries` colours (padded with black to the
// power of two GIF needs).
ColourMap makeMap(const std::vector<uint32_t>& colours, size_t entries) {
    // GifMakeMapObject refuses a count that is not a power of two. Doubling from 2 turns 5 entries
    // into 8 and 17 into 32, and leaves 256 as it is.
    int size = 2;
    while (static_cast<size_t>(size) < entries) size *= 2;
    ColourMap map(GifMakeMapObject(size, nullptr));
    if (!map) return map;
    for (int i = 0; i < size; ++i) {
        // Colours are packed as 0xRRGGBB: 0x123456 is stored as red 0x12, green 0x34, blue 0x56.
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
        // One object serves many images, so the tables are reset on each call. A count fits 32
        // bits even if a whole picture of the largest size falls into one cell (65535 * 65535 =
        // 4294836225), but the channel sums, up to 255 times that, need 64.
        counts_.assign(kCells, 0);
        sums_.assign(kCells * 3, 0);
        forEach(rgb, stride, r, [&](const unsigned char* p) {
            const size_t cell = cellOf(p);
            ++counts_[cell];
            sums_[cell * 3] += p[0];
            sums_[cell * 3 + 1] += p[1];
            sums_[cell * 3 + 2] += p[2];
        });
        // Holds the occupied cells only. Each box is a half-open range of this array, so sorting
        // inside one box leaves the others untouched.
        cells_.clear();
        for (uint32_t c = 0; c < kCells; ++c)
            if (counts_[c]) cells_.push_back(c);

        struct Box {
            size_t begin, end;
            int side = -1, axis = 0;  // its longest side; -1 for a single cell, which cannot split
        };
        // Finds the channel with the widest spread; on a tie the earlier channel wins. Two
        // different cells differ in at least one channel, so a box of two or more cells has a side
        // of at least 1 and can be split.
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
        while (boxes.size() < 256) {
            size_t best = 0;
            for (size_t b = 1; b < boxes.size(); ++b)
                if (boxes[b].side > boxes[best].side) best = b;
            if (boxes[best].side < 0) break;  // every box is a single cell
            Box& box = boxes[best];
            const int axis = box.axis;
            auto first = cells_.begin() + static_cast<std::ptrdiff_t>(box.begin);
            auto last = cells_.begin() + static_cast<std::ptrdiff_t>(box.end);
            // Falling back to the cell number makes the order total, so equal channel values
            // cannot make the palette depend on how std::sort treats ties.
            std::sort(first, last, [&](uint32_t a, uint32_t b) {
                return channel(a, axis) != channel(b, axis) ? channel(a, axis) < channel(b, axis) : a < b;
            });
            uint64_t total = 0;
            for (auto it = first; it != last; ++it) total += counts_[*it];
            uint64_t running = 0;
            size_t split = box.begin + 1;
            // Stops at the first cell that brings the running count to half the total. Counts 5,
            // 1, 1, 1 split after the first cell (5 * 2 >= 8). With 1, 1, 1, 5 the loop bound ends
            // the search after the third, so the upper box keeps at least one cell.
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
        // The box number becomes the palette index. It fits a byte because splitting stops at 256
        // boxes.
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
            // Only an empty region gives a box without pixels; this avoids dividing by zero and
            // yields black.
            if (n == 0) n = 1;
            // Adding n / 2 rounds the mean to nearest: a sum of 5 over 2 pixels gives 3.
            colours_.push_back(
                static_cast<uint32_t>(((sr + n / 2) / n) << 16 | ((sg + n / 2) / n) << 8 | ((sb + n / 2) / n)));
        }
    }

    // Meaningful only for pixels of the region last given to build, since cells that had no pixels
    // there map to entry 0.
    uint8_t indexOf(const unsigned char* p) const { return lookup_[cellOf(p)]; }
    const std::vector<uint32_t>& colours() const { return colours_; }

    // Calls f with a pointer to the three bytes of each pixel, row by row. The rectangle is in
    // pixels and must lie inside the picture, as nothing is clipped here.
    template <class F>
    static void forEach(const unsigned char* rgb, size_t stride, const Region& r, F&& f) {
        for (int32_t y = r.y; y < r.y + r.h; ++y) {
            const unsigned char* row = rgb + static_cast<size_t>(y) * stride + static_cast<size_t>(r.x) * 3;
            for (int32_t x = 0; x < r.w; ++x) f(row + 3 * static_cast<size_t>(x));
        }
    }

private:
    static constexpr uint32_t kCells = 1u << 15;
    // Keeps the top five bits of each channel, red highest. The pixel 255, 128, 8 becomes 31, 16,
    // 1, which is cell 32257; channel takes those values back out for axes 0, 1 and 2.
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

// Meant for a single run, because global_ and transparent_ keep what that run put there. The
// animation and the sink are held by reference and must outlive the object.
class GifEncoder {
public:
    GifEncoder(const Animation& a, Sink& sink) : a_(a), sink_(sink) {}

    bool run(std::string* error) {
        if (!checkAnimation(a_, error)) return false;
        if (a_.width > 65535 || a_.height > 65535) {
            if (error) *error = "a GIF picture is at most 65535 pixels wide and tall";
            return false;
        }
        const auto schedule = scheduleFrames(a_, 10, kMinDelay);
        const bool animated = schedule.size() > 1;

        // One palette for the whole file when the stored frames share few colours.
        bool global = true;
        // A false from addPixels settles the matter: global_ is left unfinished and unused, and
        // putFrame gives every image its own palette.
        for (const auto& s : schedule)
            if (!global_.addPixels(a_.frames[s.frame].rgb.data(), pixels())) {
                global = false;
                break;
            }
        ColourMap globalMap;
        if (global) {
            global_.finish();
            // A spare entry marks unchanged pixels inside a changed rectangle.
            if (animated && global_.size() < ColourIndex::kMaxColours) transparent_ = static_cast<int>(global_.size());
            // With 16 colours the spare entry is index 16, so 17 entries are requested. If there
            // is no room for it, transparent_ stays -1 and unchanged pixels are stored with their
            // real index.
            globalMap = makeMap(global_.colours(), global_.size() + (transparent_ >= 0 ? 1 : 0));
            if (!globalMap) return fail(error, "out of memory for the palette");
        }

        int code = 0;
        gif_ = EGifOpen(&sink_, put, &code);
        if (!gif_) return fail(error, giflibMessage(code));
        // The result is held back rather than returned at once, so that the GIF handle is closed
        // on failure too.
        const bool ok = write(schedule, animated, globalMap.get());
        int closeCode = 0;
        // Closing writes the GIF trailer through put, so sink_.failed is tested only after this.
        const bool closed = EGifCloseFile(gif_, &closeCode) == GIF_OK;  // frees gif_ either way
        gif_ = nullptr;
        if (!ok) return fail(error, error_);
        if (sink_.failed) return fail(error, "the GIF could not be written");
        if (!closed) return fail(error, giflibMessage(closeCode));
        return true;
    }

private:
    // Widening before the multiplication matters: 65535 * 65535 does not fit a 32-bit int.
    size_t pixels() const { return static_cast<size_t>(a_.width) * static_cast<size_t>(a_.height); }
    size_t stride() const { return static_cast<size_t>(a_.width) * 3; }

    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // Reads gif_->Error, so it must be called before the handle is closed.
    bool giflibFailed() {
        error_ = sink_.failed ? "the GIF could not be written" : giflibMessage(gif_->Error);
        return false;
    }

    bool write(const std::vector<ScheduledFrame>& schedule, bool animated, const ColorMapObject* globalMap) {
        // Extensions need the 89a format. The version has to be set first, since writing the
        // screen descriptor also writes the file header.
        EGifSetGifVersion(gif_, animated);
        if (EGifPutScreenDesc(gif_, a_.width, a_.height, 8, 0, globalMap) != GIF_OK) return giflibFailed();
        if (animated && a_.loop && a_.loopCount != 1) {
            // NETSCAPE2.0 counts the repeats after the first showing, 0 for ever.
            const uint32_t repeats = a_.loopCount == 0 ? 0 : std::min<uint32_t>(a_.loopCount - 1, 65535);
            // Sub-block number 1, then the repeats with the low byte first: a loopCount of 3 gives
            // 2 repeats and the bytes 1, 2, 0. A loopCount of 1 writes no extension, as a GIF
            // without one plays once.
            const GifByteType sub[3] = {1, static_cast<GifByteType>(repeats & 0xFF),
                                        static_cast<GifByteType>(repeats >> 8)};
            if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
                EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
                EGifPutExtensionBlock(gif_, 3, sub) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK)
                return giflibFailed();
        }
        // The pixels of the last stored frame, against which the next is compared. Null for the
        // first frame, which therefore covers the whole picture.
        const unsigned char* previous = nullptr;
        for (const auto& s : schedule) {
            const unsigned char* rgb = a_.frames[s.frame].rgb.data();
            Region region = previous ? changedRegion(a_, previous, rgb) : Region{0, 0, a_.width, a_.height};
            if (region.w == 0) region = {0, 0, 1, 1};  // not expected: stored frames differ from the one before
            // A still picture has no delay to store.
            uint64_t delay = animated ? s.delay : 0;
            const uint64_t first = std::min(delay, kMaxDelay);
            if (!putFrame(rgb, previous, region, animated, first, globalMap != nullptr)) return giflibFailed();
            delay -= first;
            // A delay of 150000 is written as 65535 on the frame itself, then 65535 and 18930 on
            // one-pixel frames. They pass no previous picture, so that pixel is stored with a
            // colour instead of as transparent.
            while (delay > 0) {
                const uint64_t part = std::min(delay, kMaxDelay);
                if (!putFrame(rgb, nullptr, Region{0, 0, 1, 1}, true, part, globalMap != nullptr))
                    return giflibFailed();
                delay -= part;
            }
            previous = rgb;
        }
        return true;
    }

    // Writes one image: the graphics control block if animated, then the descriptor, then the
    // rows. That order is fixed, because a control block applies to the image that follows it.
    bool putFrame(const unsigned char* rgb, const unsigned char* previous, const Region& r, bool animated,
                  uint64_t delay, bool global) {
        const bool useTransparency = global && previous && transparent_ >= 0;
        if (animated) {
            GraphicsControlBlock gcb{};
            // Leaving each image in place is what lets later ones store only a rectangle, with
            // transparent pixels inside it.
            gcb.DisposalMode = DISPOSE_DO_NOT;
            gcb.UserInputFlag = false;
            gcb.DelayTime = static_cast<int>(delay);
            gcb.TransparentColor = useTransparency ? transparent_ : NO_TRANSPARENT_COLOR;
            GifByteType block[4];
            const size_t n = EGifGCBToExtension(&gcb, block);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), block) != GIF_OK) return false;
        }
        ColourMap local;
        if (!global) {
            ColourIndex exact;
            bool fits = true;
            // Once add refuses a colour, fits stays false and the remaining pixels are passed over
            // without further calls.
            MedianCut::forEach(rgb, stride(), r,
                               [&](const unsigned char* p) { fits = fits && exact.add(ColourIndex::key(p)); });
            // A rectangle with few enough colours is stored exactly, even when the file as a whole
            // has too many for one palette.
            if (fits) {
                exact.finish();
                local = makeMap(exact.colours(), exact.size());
                if (!local) return false;
                if (EGifPutImageDesc(gif_, r.x, r.y, r.w, r.h, false, local.get()) != GIF_OK) return false;
                return putRows(rgb, r, [&](const unsigned char* p) { return exact.indexOf(ColourIndex::key(p)); });
            }
            quantiser_.build(rgb, stride(), r);
            local = makeMap(quantiser_.colours(), quantiser_.colours().size());
            if (!local) return false;
            if (EGifPutImageDesc(gif_, r.x, r.y, r.w, r.h, false, local.get()) != GIF_OK) return false;
            return putRows(rgb, r, [&](const unsigned char* p) { return quantiser_.indexOf(p); });
        }
        // A null map makes the image use the global palette from the screen descriptor.
        if (EGifPutImageDesc(gif_, r.x, r.y, r.w, r.h, false, nullptr) != GIF_OK) return false;
        if (!useTransparency)
            return putRows(rgb, r, [&](const unsigned char* p) { return cachedIndex(ColourIndex::key(p)); });
        const auto clear = static_cast<uint8_t>(transparent_);
        // Unchanged pixels all get one index, which gives the LZW compression longer runs. Both
        // frames share one layout, so the byte offset of a pixel in one is valid in the other.
        return putRows(rgb, r, [&](const unsigned char* p) {
            const unsigned char* q = previous + (p - rgb);  // the same pixel before
            return p[0] == q[0] && p[1] == q[1] && p[2] == q[2] ? clear : cachedIndex(ColourIndex::key(p));
        });
    }

    // The palette index, remembered for runs of one colour.
    uint8_t cachedIndex(uint32_t colour) {
        // The remembered pair stays valid from image to image, because global_ no longer changes
        // once the first image is written.
        if (colour != lastColour_) {
            lastColour_ = colour;
            lastIndex_ = global_.indexOf(colour);
        }
        return lastIndex_;
    }

    // Sends exactly r.h lines of r.w indices, top line first, matching the descriptor written just
    // before with interlacing off.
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

    const Animation& a_;
    Sink& sink_;
    GifFileType* gif_ = nullptr;
    ColourIndex global_;
    int transparent_ = -1;
    uint32_t lastColour_ = 0xFFFFFFFF;  // no colour: keys have 24 bits
    uint8_t lastIndex_ = 0;
    MedianCut quantiser_;
    std::vector<GifPixelType> row_;
    std::string error_;
};

}  // namespace

// Replaces whatever out held. On failure it is left empty, so a caller never sees part of a GIF.
bool encodeGif(const Animation& animation, std::vector<unsigned char>& out, std::string* error) {
    out.clear();
    Sink sink;
    sink.buffer = &out;
    GifEncoder encoder(animation, sink);
    if (!encoder.run(error)) {
        out.clear();
        return false;
    }
    return true;
}

// The stream is neither flushed nor closed here, so an error in data that stdio still buffers
// shows up only when the caller does so. After a failure, bytes already written remain in the
// stream.
bool writeGif(const Animation& animation, std::FILE* stream, std::string* error) {
    if (!stream) {
        if (error) *error = "no stream to write the GIF to";
        return false;
    }
    Sink sink;
    sink.stream = stream;
    GifEncoder encoder(animation, sink);
    return encoder.run(error);
}

}  // namespace naplps
