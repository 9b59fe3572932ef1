#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace naplps {
namespace {

// ---- The file, kept in memory ------------------------------------------------

// The muxers write, seek back to fill in sizes, and (MP4 with its index in
// front) read what they wrote: a file in a byte vector does all three.
struct MemoryFile {
    std::vector<unsigned char>* bytes = nullptr;
    int64_t position = 0;
};

int readMemory(void* opaque, uint8_t* buffer, int size) {
    auto* f = static_cast<MemoryFile*>(opaque);
    const int64_t length = static_cast<int64_t>(f->bytes->size());
    if (f->position >= length) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(size, length - f->position));
    std::memcpy(buffer, f->bytes->data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return n;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeMemory(void* opaque, const uint8_t* buffer, int size) {
#else
int writeMemory(void* opaque, uint8_t* buffer, int size) {
#endif
    auto* f = static_cast<MemoryFile*>(opaque);
    if (size <= 0) return 0;
    const size_t end = static_cast<size_t>(f->position) + static_cast<size_t>(size);
    try {
        if (end > f->bytes->size()) f->bytes->resize(end);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(f->bytes->data() + f->position, buffer, static_cast<size_t>(size));
    f->position = static_cast<int64_t>(end);
    return size;
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(opaque);
    const int64_t length = static_cast<int64_t>(f->bytes->size());
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return length;
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = f->position + offset; break;
        case SEEK_END: to = length + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (to < 0 || to > (int64_t{1} << 40)) return AVERROR(EINVAL);
    f->position = to;
    return to;
}

constexpr int kIoBuffer = 1 << 16;

// An I/O context over `file`, or null when out of memory.
AVIOContext* memoryContext(MemoryFile* file, bool writable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, writable ? 1 : 0, file, readMemory,
                                         writable ? writeMemory : nullptr, seekMemory);
    if (!io) av_free(buffer);
    return io;
}

void freeContext(AVIOContext* io) {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// The MP4 muxer opens its own file a second time, for reading, to move its
// index in front; it gets the same bytes.
struct Output {
    std::vector<unsigned char>* bytes = nullptr;
    MemoryFile writer;
    std::vector<std::unique_ptr<MemoryFile>> readers;
};

int openAgain(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    auto* output = static_cast<Output*>(s->opaque);
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);  // one file only
    try {
        output->readers.push_back(std::make_unique<MemoryFile>(MemoryFile{output->bytes, 0}));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    *pb = memoryContext(output->readers.back().get(), false);
    return *pb ? 0 : AVERROR(ENOMEM);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 60
int closeAgain(AVFormatContext*, AVIOContext* pb) {
    freeContext(pb);
    return 0;
}
#else
void closeAgain(AVFormatContext*, AVIOContext* pb) { freeContext(pb); }
#endif

// ---- Resources ---------------------------------------------------------------

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const {
        freeContext(f->pb);
        f->pb = nullptr;
        avformat_free_context(f);
    }
};

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// ---- Encoding ----------------------------------------------------------------

struct Encoder {
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    AVStream* stream = nullptr;
    std::string* error = nullptr;

    bool fail(const std::string& what, int code) {
        *error = what + ": " + averror(code);
        return false;
    }

    // Everything the encoder has ready, into the file. `frame` null drains it.
    bool send(const AVFrame* frame) {
        int status = avcodec_send_frame(codec.get(), frame);
        if (status < 0) return fail("cannot encode a frame", status);
        for (;;) {
            status = avcodec_receive_packet(codec.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return fail("cannot encode a frame", status);
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            status = av_interleaved_write_frame(format.get(), packet.get());
            if (status < 0) return fail("cannot write the video", status);
        }
    }
};

// What the encoder is called and how it is set for each kind: sharp pixel
// art at a quality where the terminal's colours come back within a few
// levels, fast enough for a page in a few tens of milliseconds.
bool openEncoder(Encoder& e, VideoKind kind, int width, int height, uint32_t rate, unsigned threads) {
    const char* muxer = kind == VideoKind::Mp4 ? "mp4" : "webm";
    const char* name = kind == VideoKind::Mp4 ? "libx264" : "libvpx-vp9";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        *e.error = std::string("this FFmpeg has no ") + name + " encoder for " +
                   (kind == VideoKind::Mp4 ? "MP4 (H.264)" : "WebM (VP9)");
        return false;
    }
    AVFormatContext* format = nullptr;
    int status = avformat_alloc_output_context2(&format, nullptr, muxer, nullptr);
    if (status < 0 || !format) return e.fail("cannot make the video file", status < 0 ? status : AVERROR(ENOMEM));
    e.format.reset(format);
    e.codec.reset(avcodec_alloc_context3(codec));
    e.packet.reset(av_packet_alloc());
    if (!e.codec || !e.packet) return e.fail("cannot start the encoder", AVERROR(ENOMEM));

    AVCodecContext* c = e.codec.get();
    // H.264 in 4:2:0 codes pictures of even sides only (and crops by two).
    if (kind == VideoKind::Mp4 && (width % 2 || height % 2)) {
        *e.error = "H.264 takes even sides only, not " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, static_cast<int>(rate)};
    c->framerate = AVRational{static_cast<int>(rate), 1};
    c->gop_size = static_cast<int>(rate) * 5;  // a key frame every 5 s, for seeking
    c->thread_count = static_cast<int>(std::min(threads, 64u));
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;    // the matrix the pixels are converted with
    c->color_primaries = AVCOL_PRI_BT709;   // sRGB's primaries
    c->color_trc = AVCOL_TRC_IEC61966_2_1;  // and its curve: shown as the terminal's sRGB colours
    c->sample_aspect_ratio = AVRational{1, 1};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* settings = nullptr;
    if (kind == VideoKind::Mp4) {
        av_dict_set(&settings, "preset", "veryfast", 0);
        av_dict_set(&settings, "profile", "high", 0);
        av_dict_set(&settings, "crf", "16", 0);
        // Pictures that stand still or change in place: motion found to the
        // whole pixel, no B-frames and a short lookahead cost a repeated
        // picture 0.5 rather than 0.9 ms (640 x 480), a new one 0.75 rather
        // than 1.1, for files of about the same size.
        av_dict_set(&settings, "x264-params", "subme=0:bframes=0:rc-lookahead=5", 0);
    } else {
        c->bit_rate = 0;  // constant quality
        av_dict_set(&settings, "crf", "20", 0);
        av_dict_set(&settings, "deadline", "realtime", 0);
        av_dict_set(&settings, "cpu-used", "8", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        av_dict_set(&settings, "lag-in-frames", "0", 0);
        // Blocks the same as before are skipped without a search: a picture
        // repeated costs 0.55 rather than 0.7 ms. Only a block of no change
        // at all is below 1, so that no pixel of a new stroke is lost.
        av_dict_set(&settings, "static-thresh", "1", 0);
    }
    status = avcodec_open2(c, codec, &settings);
    av_dict_free(&settings);
    if (status < 0) return e.fail(std::string("cannot start the ") + name + " encoder", status);

    e.stream = avformat_new_stream(format, nullptr);
    if (!e.stream) return e.fail("cannot make the video stream", AVERROR(ENOMEM));
    e.stream->time_base = c->time_base;
    e.stream->avg_frame_rate = c->framerate;
    status = avcodec_parameters_from_context(e.stream->codecpar, c);
    if (status < 0) return e.fail("cannot make the video stream", status);
    return true;
}

// The frames a video shows, in order: the timeline once, then the cycle
// again until it has played `cycles` times; the delays as the plan says.
struct Sequence {
    std::vector<uint32_t> delays;  // of each timeline frame, the hold applied
    size_t cycleStart = 0;
    uint64_t passes = 1;  // 1 + the cycle's repeats
    uint64_t lengthMs = 0;
    size_t count() const { return delays.size(); }
    template <class Visit>
    bool each(Visit&& visit) const {
        for (size_t k = 0; k < delays.size(); ++k)
            if (!visit(k)) return false;
        for (uint64_t pass = 1; pass < passes; ++pass)
            for (size_t k = cycleStart; k < delays.size(); ++k)
                if (!visit(k)) return false;
        return true;
    }
};

// Checks the plan against the frames and works out the sequence; false with
// `error` set when the video would not exist or last too long.
bool makeSequence(std::vector<uint32_t> delays, bool loop, const VideoPlan& plan, Sequence& out, std::string* error) {
    if (loop) {
        if (plan.cycleStart >= delays.size()) {
            *error =
                "the cycle starts at frame " + std::to_string(plan.cycleStart) + " of " + std::to_string(delays.size());
            return false;
        }
        if (plan.cycles == 0) {
            *error = "a video cannot repeat its cycle for ever: give a number of times";
            return false;
        }
        out.cycleStart = plan.cycleStart;
        out.passes = plan.cycles;
    } else if (delays.back() == 0) {
        delays.back() = plan.holdMs;
    }
    uint64_t before = 0, cycle = 0;
    for (size_t k = 0; k < delays.size(); ++k) (k < out.cycleStart ? before : cycle) += delays[k];
    const uint64_t total =
        cycle > 0 && out.passes > kMaxVideoMs / cycle ? kMaxVideoMs + 1 : before + cycle * out.passes;
    if (total > kMaxVideoMs) {
        *error = "the video would last more than " + std::to_string(kMaxVideoMs / 1000) +
                 " s, the longest made (ask for fewer --loops)";
        return false;
    }
    if (total == 0) {
        *error = "the timeline has no length";
        return false;
    }
    out.delays = std::move(delays);
    out.lengthMs = total;
    return true;
}

// ---- Pixels to YUV ---------------------------------------------------------

// BT.601 in limited range, in 16-bit fixed point: luma 16 + 219/255 of the
// weighted sum, chroma 128 + 224/255 of the colour differences. A pixel's
// share of a chroma sample is kept unrounded, so that four add up exactly.
constexpr int32_t kYr = 16829, kYg = 33039, kYb = 6416;
constexpr int32_t kUr = -9714, kUg = -19070, kUb = 28784;
constexpr int32_t kVr = 28784, kVg = -24103, kVb = -4681;

uint8_t lumaOf(uint32_t r, uint32_t g, uint32_t b) {
    const int32_t y = kYr * static_cast<int32_t>(r) + kYg * static_cast<int32_t>(g) + kYb * static_cast<int32_t>(b);
    return static_cast<uint8_t>((y + (16 << 16) + (1 << 15)) >> 16);
}

struct ChromaShare {
    int32_t u = 0, v = 0;
};
ChromaShare chromaOf(uint32_t r, uint32_t g, uint32_t b) {
    const auto R = static_cast<int32_t>(r), G = static_cast<int32_t>(g), B = static_cast<int32_t>(b);
    return {kUr * R + kUg * G + kUb * B, kVr * R + kVg * G + kVb * B};
}

// The chroma of four pixels' shares (at most 4 * 28784 * 255 each way, so
// with the offset the sum stays positive and inside int32_t).
uint8_t chromaSample(int32_t sum) { return static_cast<uint8_t>((sum + (128 << 18) + (1 << 17)) >> 18); }

// Fills `frame` (YUV 4:2:0 of width x height) from `luma(x, y)` and
// `chroma(x, y)`; an odd side's last chroma sample counts its edge pixels twice.
template <class Luma, class Chroma>
void fillYuv(AVFrame* frame, int width, int height, Luma&& luma, Chroma&& chroma) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        luma(y, row);
    }
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int cy = 0; cy < ch; ++cy) {
        const int y0 = 2 * cy, y1 = std::min(y0 + 1, height - 1);
        uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(cy) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(cy) * frame->linesize[2];
        for (int cx = 0; cx < cw; ++cx) {
            const int x0 = 2 * cx, x1 = std::min(x0 + 1, width - 1);
            const ChromaShare a = chroma(x0, y0), b = chroma(x1, y0), c = chroma(x0, y1), d = chroma(x1, y1);
            u[cx] = chromaSample(a.u + b.u + c.u + d.u);
            v[cx] = chromaSample(a.v + b.v + c.v + d.v);
        }
    }
}

}  // namespace

// ---- The stream ----------------------------------------------------------------

struct VideoStream::State {
    Encoder e;
    Output output;
    std::string ownError;
    std::string* error = nullptr;
    int width = 0, height = 0;
    uint32_t rate = 10;
    std::array<std::unique_ptr<AVFrame, FrameDeleter>, kSlots> slots;
    std::array<bool, kSlots> filled{};
    AVFrame* shown = nullptr;
    uint64_t elapsedMs = 0;
    int64_t pts = 0;
    bool failed = false;

    int64_t at(uint64_t ms) const { return static_cast<int64_t>((ms * rate + 500) / 1000); }

    // A fresh buffer in `slot`: the encoder may still hold the last one's.
    AVFrame* fresh(size_t slot) {
        AVFrame* f = slots[slot].get();
        av_frame_unref(f);
        f->format = AV_PIX_FMT_YUV420P;
        f->width = width;
        f->height = height;
        f->color_range = AVCOL_RANGE_MPEG;
        f->colorspace = AVCOL_SPC_SMPTE170M;
        f->color_primaries = AVCOL_PRI_BT709;
        f->color_trc = AVCOL_TRC_IEC61966_2_1;
        filled[slot] = false;
        const int status = av_frame_get_buffer(f, 0);
        if (status < 0) {
            failed = true;
            e.fail("cannot convert the frames", status);
            return nullptr;
        }
        return f;
    }
};

VideoStream::VideoStream() = default;
VideoStream::~VideoStream() = default;

bool VideoStream::open(VideoKind kind, int width, int height, uint32_t rate, std::vector<unsigned char>& out,
                       std::string* error, unsigned threads) {
    out.clear();
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.error = error ? error : &s.ownError;  // the reason is kept when not asked for
    s.e.error = s.error;
    s.width = width;
    s.height = height;
    s.rate = std::max(rate, 1u);
    s.failed = true;  // until it is open
    // The libraries' own messages would break the one line a failure gets;
    // what failed is in `error`.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    if (!openEncoder(s.e, kind, width, height, s.rate, threads)) return false;
    s.output.bytes = &out;
    s.output.writer.bytes = &out;
    s.e.format->pb = memoryContext(&s.output.writer, true);
    if (!s.e.format->pb) return s.e.fail("cannot make the video file", AVERROR(ENOMEM));
    s.e.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;  // no version strings: the same bytes each time
    s.e.format->opaque = &s.output;
    s.e.format->io_open = openAgain;
#if LIBAVFORMAT_VERSION_MAJOR >= 60
    s.e.format->io_close2 = closeAgain;
#else
    s.e.format->io_close = closeAgain;
#endif
    AVDictionary* muxing = nullptr;
    if (kind == VideoKind::Mp4) av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int status = avformat_write_header(s.e.format.get(), &muxing);
    av_dict_free(&muxing);
    if (status < 0) return s.e.fail("cannot write the video", status);
    for (auto& slot : s.slots) {
        slot.reset(av_frame_alloc());
        if (!slot) return s.e.fail("cannot convert the frames", AVERROR(ENOMEM));
    }
    s.failed = false;
    return true;
}

bool VideoStream::picture(size_t slot, const unsigned char* indices, const uint32_t* palette, size_t colours) {
    if (!state_ || state_->failed || slot >= kSlots) return false;
    State& s = *state_;
    AVFrame* f = s.fresh(slot);
    if (!f) return false;
    // Each index's luma and chroma shares, looked up rather than worked out a pixel at a time.
    std::array<uint8_t, 256> luma{};
    std::array<ChromaShare, 256> chroma{};
    const ChromaShare black = chromaOf(0, 0, 0);
    for (size_t k = 0; k < 256; ++k) {
        const uint32_t c = k < colours ? palette[k] : 0;
        luma[k] = k < colours ? lumaOf(c >> 16 & 255, c >> 8 & 255, c & 255) : lumaOf(0, 0, 0);
        chroma[k] = k < colours ? chromaOf(c >> 16 & 255, c >> 8 & 255, c & 255) : black;
    }
    const auto w = static_cast<size_t>(s.width);
    fillYuv(
        f, s.width, s.height,
        [&](int y, uint8_t* row) {
            const unsigned char* src = indices + static_cast<size_t>(y) * w;
            for (size_t x = 0; x < w; ++x) row[x] = luma[src[x]];
        },
        [&](int x, int y) { return chroma[indices[static_cast<size_t>(y) * w + static_cast<size_t>(x)]]; });
    s.filled[slot] = true;
    s.shown = f;
    return true;
}

bool VideoStream::picture(size_t slot, const unsigned char* rgb) {
    if (!state_ || state_->failed || slot >= kSlots) return false;
    State& s = *state_;
    AVFrame* f = s.fresh(slot);
    if (!f) return false;
    const size_t rowBytes = static_cast<size_t>(s.width) * 3;
    fillYuv(
        f, s.width, s.height,
        [&](int y, uint8_t* row) {
            const unsigned char* src = rgb + static_cast<size_t>(y) * rowBytes;
            for (int x = 0; x < s.width; ++x, src += 3) row[x] = lumaOf(src[0], src[1], src[2]);
        },
        [&](int x, int y) {
            const unsigned char* p = rgb + static_cast<size_t>(y) * rowBytes + 3 * static_cast<size_t>(x);
            return chromaOf(p[0], p[1], p[2]);
        });
    s.filled[slot] = true;
    s.shown = f;
    return true;
}

bool VideoStream::recall(size_t slot) {
    if (!state_ || state_->failed || slot >= kSlots || !state_->filled[slot]) return false;
    state_->shown = state_->slots[slot].get();
    return true;
}

uint64_t VideoStream::framesFor(uint64_t ms) const {
    if (!state_) return 0;
    return static_cast<uint64_t>(state_->at(state_->elapsedMs + ms) - state_->pts);
}

bool VideoStream::show(uint64_t ms) {
    if (!state_ || state_->failed) return false;
    State& s = *state_;
    const int64_t end = s.at(s.elapsedMs + ms);
    if (end > s.pts && !s.shown) {
        *s.error = "a video frame has no picture";
        return false;
    }
    s.elapsedMs += ms;
    // A picture that stays is sent again, once a video frame.
    for (; s.pts < end; ++s.pts) {
        s.shown->pts = s.pts;
        if (!s.e.send(s.shown)) return !(s.failed = true);
    }
    return true;
}

bool VideoStream::finish() {
    if (!state_ || state_->failed) return false;
    State& s = *state_;
    s.failed = true;  // nothing more goes in
    if (!s.e.send(nullptr)) return false;
    const int status = av_write_trailer(s.e.format.get());
    if (status < 0) return s.e.fail("cannot write the video", status);
    return true;
}

uint64_t VideoStream::elapsedMs() const { return state_ ? state_->elapsedMs : 0; }

namespace {

// Encodes the sequence: `fill(stream, frame)` converts the picture of a
// timeline frame into the stream's slot 0; `picture(frame)` names it, frames
// of the same name showing the same pixels, so that it is converted once for a run.
template <class Picture, class Fill>
bool encodeSequence(int width, int height, const Sequence& sequence, VideoKind kind, unsigned threads,
                    std::vector<unsigned char>& out, std::string* error, Picture&& picture, Fill&& fill) {
    VideoStream stream;
    if (!stream.open(kind, width, height, videoFrameRate(sequence.delays), out, error, threads)) return false;
    size_t shown = std::numeric_limits<size_t>::max();
    const bool encoded = sequence.each([&](size_t k) {
        const uint32_t delay = sequence.delays[k];
        if (stream.framesFor(delay) == 0) return stream.show(delay);  // the next picture covers its time
        if (const size_t name = picture(k); name != shown) {
            if (!fill(stream, k)) return false;
            shown = name;
        }
        return stream.show(delay);
    });
    return encoded && stream.finish();
}

}  // namespace

uint32_t videoFrameRate(const std::vector<uint32_t>& delaysMs) {
    for (uint32_t rate : {10u, 20u, 25u, 50u}) {
        const uint32_t unit = 1000 / rate;
        if (std::all_of(delaysMs.begin(), delaysMs.end(), [&](uint32_t d) { return d % unit == 0; })) return rate;
    }
    return 50;
}

bool videoLength(const std::vector<uint32_t>& delaysMs, bool loop, const VideoPlan& plan, uint64_t& ms,
                 std::string* error) {
    if (delaysMs.empty()) {
        *error = "the timeline has no frames";
        return false;
    }
    Sequence sequence;
    if (!makeSequence(delaysMs, loop, plan, sequence, error)) return false;
    ms = sequence.lengthMs;
    return true;
}

bool encodeVideo(const IndexedAnimation& animation, VideoKind kind, const VideoPlan& plan,
                 std::vector<unsigned char>& out, std::string* error, unsigned threads) {
    out.clear();
    if (!checkAnimation(animation, error)) return false;
    std::vector<uint32_t> delays;
    for (const IndexedFrame& f : animation.frames) delays.push_back(f.delayMs);
    Sequence sequence;
    if (!makeSequence(std::move(delays), animation.loop, plan, sequence, error)) return false;
    return encodeSequence(
        animation.width, animation.height, sequence, kind, threads, out, error,
        [&](size_t k) { return animation.frames[k].picture; },
        [&](VideoStream& stream, size_t k) {
            return stream.picture(0, animation.pictures[animation.frames[k].picture].data(), animation.palette.data(),
                                  animation.palette.size());
        });
}

bool encodeVideo(const Animation& animation, VideoKind kind, const VideoPlan& plan, std::vector<unsigned char>& out,
                 std::string* error, unsigned threads) {
    out.clear();
    if (!checkAnimation(animation, error)) return false;
    std::vector<uint32_t> delays;
    for (const AnimationFrame& f : animation.frames) delays.push_back(f.delayMs);
    Sequence sequence;
    if (!makeSequence(std::move(delays), animation.loop, plan, sequence, error)) return false;
    return encodeSequence(
        animation.width, animation.height, sequence, kind, threads, out, error, [](size_t k) { return k; },
        [&](VideoStream& stream, size_t k) { return stream.picture(0, animation.frames[k].rgb.data()); });
}

}  // namespace naplps
