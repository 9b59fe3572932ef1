#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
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
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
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
    } else {
        c->bit_rate = 0;  // constant quality
        av_dict_set(&settings, "crf", "20", 0);
        av_dict_set(&settings, "deadline", "realtime", 0);
        av_dict_set(&settings, "cpu-used", "8", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        av_dict_set(&settings, "lag-in-frames", "0", 0);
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
    return true;
}

// Encodes the sequence: `fill(frame, rgb)` writes the picture of a timeline
// frame as width x height RGB; `picture(frame)` names it, frames of the same
// name showing the same pixels, so that it is converted once for a run.
template <class Picture, class Fill>
bool encodeSequence(int width, int height, const Sequence& sequence, VideoKind kind, unsigned threads,
                    std::vector<unsigned char>& out, std::string* error, Picture&& picture, Fill&& fill) {
    out.clear();
    const uint32_t rate = videoFrameRate(sequence.delays);
    // The libraries' own messages would break the one line a failure gets;
    // what failed is in `error`.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    Encoder e;
    e.error = error;
    if (!openEncoder(e, kind, width, height, rate, threads)) return false;

    Output output;
    output.bytes = &out;
    output.writer.bytes = &out;
    e.format->pb = memoryContext(&output.writer, true);
    if (!e.format->pb) return e.fail("cannot make the video file", AVERROR(ENOMEM));
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;  // no version strings: the same bytes each time
    e.format->opaque = &output;
    e.format->io_open = openAgain;
#if LIBAVFORMAT_VERSION_MAJOR >= 60
    e.format->io_close2 = closeAgain;
#else
    e.format->io_close = closeAgain;
#endif
    AVDictionary* muxing = nullptr;
    if (kind == VideoKind::Mp4) av_dict_set(&muxing, "movflags", "+faststart", 0);
    int status = avformat_write_header(e.format.get(), &muxing);
    av_dict_free(&muxing);
    if (status < 0) return e.fail("cannot write the video", status);

    // One picture at a time: as RGB, then as YUV. swscale averages the
    // colour of an odd side's last column or row with black, so such a
    // picture is converted a pixel larger (its edge repeated) and its planes
    // copied into the frame.
    const bool odd = width % 2 || height % 2;
    const int evenWidth = width + width % 2, evenHeight = height + height % 2;
    std::unique_ptr<SwsContext, ScaleDeleter> scale(
        sws_getContext(evenWidth, evenHeight, AV_PIX_FMT_RGB24, evenWidth, evenHeight, AV_PIX_FMT_YUV420P,
                       SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc()), even(av_frame_alloc());
    if (!scale || !frame || !even) return e.fail("cannot convert the frames", AVERROR(ENOMEM));
    if (odd) {
        even->format = AV_PIX_FMT_YUV420P;
        even->width = evenWidth;
        even->height = evenHeight;
        status = av_frame_get_buffer(even.get(), 0);
        if (status < 0) return e.fail("cannot convert the frames", status);
    }
    const size_t rowBytes = static_cast<size_t>(evenWidth) * 3;
    std::vector<unsigned char> rgb(rowBytes * static_cast<size_t>(evenHeight));

    size_t shown = std::numeric_limits<size_t>::max();
    uint64_t elapsedMs = 0;
    int64_t pts = 0;
    auto at = [&](uint64_t ms) { return static_cast<int64_t>((ms * rate + 500) / 1000); };
    const bool encoded = sequence.each([&](size_t k) {
        elapsedMs += sequence.delays[k];
        const int64_t end = at(elapsedMs);
        if (end == pts) return true;  // briefer than a video frame: the next one covers its time
        if (const size_t name = picture(k); name != shown) {
            // The encoder may still hold the last picture's buffers: new ones.
            av_frame_unref(frame.get());
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = width;
            frame->height = height;
            frame->color_range = AVCOL_RANGE_MPEG;
            frame->colorspace = AVCOL_SPC_SMPTE170M;
            frame->color_primaries = AVCOL_PRI_BT709;
            frame->color_trc = AVCOL_TRC_IEC61966_2_1;
            status = av_frame_get_buffer(frame.get(), 0);
            if (status < 0) return e.fail("cannot convert the frames", status);
            fill(k, rgb.data(), rowBytes);
            const uint8_t* planes[1] = {rgb.data()};
            const int strides[1] = {static_cast<int>(rowBytes)};
            if (!odd) {
                sws_scale(scale.get(), planes, strides, 0, height, frame->data, frame->linesize);
            } else {
                for (int y = 0; y < evenHeight; ++y) {
                    unsigned char* row = rgb.data() + static_cast<size_t>(y) * rowBytes;
                    if (y >= height) std::memcpy(row, row - rowBytes, rowBytes);
                    else if (evenWidth > width) std::memcpy(row + 3 * width, row + 3 * (width - 1), 3);
                }
                sws_scale(scale.get(), planes, strides, 0, evenHeight, even->data, even->linesize);
                for (int plane = 0; plane < 3; ++plane) {
                    const int w = plane ? evenWidth / 2 : width, h = plane ? evenHeight / 2 : height;
                    for (int y = 0; y < h; ++y)
                        std::memcpy(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane],
                                    even->data[plane] + static_cast<ptrdiff_t>(y) * even->linesize[plane],
                                    static_cast<size_t>(w));
                }
            }
            shown = name;
        }
        // A frame that stays is its picture sent again, once a video frame.
        for (; pts < end; ++pts) {
            frame->pts = pts;
            if (!e.send(frame.get())) return false;
        }
        return true;
    });
    if (!encoded || !e.send(nullptr)) return false;
    status = av_write_trailer(e.format.get());
    if (status < 0) return e.fail("cannot write the video", status);
    return true;
}

}  // namespace

uint32_t videoFrameRate(const std::vector<uint32_t>& delaysMs) {
    for (uint32_t rate : {10u, 20u, 25u, 50u}) {
        const uint32_t unit = 1000 / rate;
        if (std::all_of(delaysMs.begin(), delaysMs.end(), [&](uint32_t d) { return d % unit == 0; })) return rate;
    }
    return 50;
}

bool encodeVideo(const IndexedAnimation& animation, VideoKind kind, const VideoPlan& plan,
                 std::vector<unsigned char>& out, std::string* error, unsigned threads) {
    out.clear();
    if (!checkAnimation(animation, error)) return false;
    std::vector<uint32_t> delays;
    for (const IndexedFrame& f : animation.frames) delays.push_back(f.delayMs);
    Sequence sequence;
    if (!makeSequence(std::move(delays), animation.loop, plan, sequence, error)) return false;
    const size_t width = static_cast<size_t>(animation.width);
    return encodeSequence(
        animation.width, animation.height, sequence, kind, threads, out, error,
        [&](size_t k) { return animation.frames[k].picture; },
        [&](size_t k, unsigned char* rgb, size_t rowBytes) {
            const std::vector<unsigned char>& indices = animation.pictures[animation.frames[k].picture];
            for (size_t y = 0; y < static_cast<size_t>(animation.height); ++y) {
                const unsigned char* src = indices.data() + y * width;
                unsigned char* dst = rgb + y * rowBytes;
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t c = animation.palette[src[x]];
                    dst[3 * x] = static_cast<unsigned char>(c >> 16);
                    dst[3 * x + 1] = static_cast<unsigned char>(c >> 8);
                    dst[3 * x + 2] = static_cast<unsigned char>(c);
                }
            }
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
    const size_t rowIn = static_cast<size_t>(animation.width) * 3;
    return encodeSequence(
        animation.width, animation.height, sequence, kind, threads, out, error, [](size_t k) { return k; },
        [&](size_t k, unsigned char* rgb, size_t rowBytes) {
            for (size_t y = 0; y < static_cast<size_t>(animation.height); ++y)
                std::memcpy(rgb + y * rowBytes, animation.frames[k].rgb.data() + y * rowIn, rowIn);
        });
}

}  // namespace naplps
