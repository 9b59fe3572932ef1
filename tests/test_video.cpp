// Video output (MP4 with H.264, WebM with VP9) of the terminal's timeline:
// files written by naplps read back with libavformat and decoded with
// libavcodec (frame count, duration, size, the pixels of frames against the
// terminal's own), the refusals, the writer's timing rules, and headless
// Chromium playing both kinds to their end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "devtools_browser.h"
#include "harness.h"
#include "host/cli/terminal_encode.h"
#include "host/writers/video_writer.h"
#include "napterm/napterm.h"
#include "output_check.h"
#include "timelines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using naptest::RunResult;
using naptest::TempDir;
using Colour = std::array<int, 3>;

// Whole visible screens in three colours with pauses of 1 s and 2 s between
// them; the first of them alone; a screen blinking between two colours, half
// a second each.
constexpr const char* kStill = "3E 64 33 40 40 40 5B 79 78";
constexpr const char* kStages =
    "3E 64 33 40 40 40 5B 79 78 3D 5C 4A 3E 70 33 40 40 40 5B 79 78 3D 5C 54 3E 78 33 40 40 40 5B 79 78";
constexpr const char* kBlinking = "3E 64 3F 78 45 45 33 40 40 40 5B 79 78";
constexpr Colour kViolet{190, 0, 255}, kYellow{255, 255, 0}, kGreenCyan{0, 255, 130}, kBlack{0, 0, 0};

fs::path hexFile(const TempDir& dir, const std::string& name, const char* hex) {
    return naptest::writeHexFile(dir.path(), name, hex);
}

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- Reading a video back ----------------------------------------------------

struct Video {
    std::string error;  // empty when it was read
    std::string codec;
    int width = 0, height = 0;
    int64_t frames = 0;                                  // decoded
    double durationSeconds = 0;                          // as the container states it
    double lastEndSeconds = 0;                           // the last frame's time plus its length
    std::map<int64_t, std::vector<unsigned char>> rgb;   // of the frames asked for (-1: the last), RGB rows
    std::map<int64_t, std::vector<unsigned char>> luma;  // their Y planes, as coded
};

// Decodes every frame of the file, keeping the RGB of frames `keep`.
Video readVideo(const fs::path& path, std::vector<int64_t> keep = {0, -1}) {
    Video v;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return v.error = "cannot open", v;
    struct Closer {
        AVFormatContext** f;
        AVCodecContext* c = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        SwsContext* sws = nullptr;
        ~Closer() {
            sws_freeContext(sws);
            av_packet_free(&packet);
            av_frame_free(&frame);
            avcodec_free_context(&c);
            avformat_close_input(f);
        }
    } closer{&format};
    if (avformat_find_stream_info(format, nullptr) < 0) return v.error = "no stream info", v;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return v.error = "no video stream", v;
    const AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return v.error = "no decoder", v;
    v.codec = decoder->name;
    v.width = stream->codecpar->width;
    v.height = stream->codecpar->height;
    v.durationSeconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    closer.c = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(closer.c, stream->codecpar);
    if (avcodec_open2(closer.c, decoder, nullptr) < 0) return v.error = "cannot open the decoder", v;
    closer.frame = av_frame_alloc();
    closer.packet = av_packet_alloc();
    std::vector<unsigned char> last, lastLuma;
    auto take = [&]() {
        while (avcodec_receive_frame(closer.c, closer.frame) == 0) {
            AVFrame* f = closer.frame;
            if (f->width != v.width || f->height != v.height) v.error = "a frame of another size";
            const double end =
                static_cast<double>(f->best_effort_timestamp + f->pkt_duration) * av_q2d(stream->time_base);
            v.lastEndSeconds = std::max(v.lastEndSeconds, end);
            const bool wanted = std::find(keep.begin(), keep.end(), v.frames) != keep.end();
            if (wanted || std::find(keep.begin(), keep.end(), -1) != keep.end()) {
                closer.sws = sws_getCachedContext(
                    closer.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                    AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
                std::vector<unsigned char> rgb(static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 3);
                uint8_t* planes[1] = {rgb.data()};
                const int strides[1] = {f->width * 3};
                sws_scale(closer.sws, f->data, f->linesize, 0, f->height, planes, strides);
                std::vector<unsigned char> y(static_cast<size_t>(f->width) * static_cast<size_t>(f->height));
                for (int row = 0; row < f->height; ++row)
                    std::memcpy(y.data() + static_cast<size_t>(row) * static_cast<size_t>(f->width),
                                f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0],
                                static_cast<size_t>(f->width));
                if (wanted) v.rgb[v.frames] = rgb, v.luma[v.frames] = y;
                last = std::move(rgb);
                lastLuma = std::move(y);
            }
            ++v.frames;
        }
    };
    while (av_read_frame(format, closer.packet) >= 0) {
        if (closer.packet->stream_index == index) avcodec_send_packet(closer.c, closer.packet);
        av_packet_unref(closer.packet);
        take();
    }
    avcodec_send_packet(closer.c, nullptr);
    take();
    if (std::find(keep.begin(), keep.end(), -1) != keep.end()) {
        v.rgb[-1] = std::move(last);
        v.luma[-1] = std::move(lastLuma);
    }
    return v;
}

// The largest difference of any channel from the colour, over the picture.
int farthestFrom(const std::vector<unsigned char>& rgb, const Colour& c) {
    int worst = rgb.empty() ? 255 : 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
        for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{rgb[i + k]} - c[k]));
    return worst;
}

// How far a decoded frame is from the terminal's: the mean difference of a
// channel, and the share of pixels with a channel off by more than 48.
struct Distance {
    double mean = 255, farShare = 1;
};
Distance distance(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
    Distance d;
    if (got.size() != want.size() || got.empty()) return d;
    uint64_t sum = 0, far = 0;
    for (size_t i = 0; i < got.size(); i += 3) {
        int worst = 0;
        for (size_t k = 0; k < 3; ++k) {
            const int diff = std::abs(int{got[i + k]} - int{want[i + k]});
            sum += static_cast<uint64_t>(diff);
            worst = std::max(worst, diff);
        }
        if (worst > 48) ++far;
    }
    d.mean = static_cast<double>(sum) / static_cast<double>(got.size());
    d.farShare = static_cast<double>(far) / static_cast<double>(got.size() / 3);
    return d;
}

// How far a decoded Y plane is from the luma of the terminal's RGB (BT.601,
// limited range): the mean difference, and the share of pixels off by more
// than 16 levels.
Distance lumaDistance(const std::vector<unsigned char>& y, const std::vector<unsigned char>& rgb) {
    Distance d;
    if (y.size() * 3 != rgb.size() || y.empty()) return d;
    uint64_t sum = 0, far = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double want = 16 + (65.481 * rgb[3 * i] + 128.553 * rgb[3 * i + 1] + 24.966 * rgb[3 * i + 2]) / 255;
        const int diff = static_cast<int>(std::lround(std::abs(want - y[i])));
        sum += static_cast<uint64_t>(diff);
        if (diff > 16) ++far;
    }
    d.mean = static_cast<double>(sum) / static_cast<double>(y.size());
    d.farShare = static_cast<double>(far) / static_cast<double>(y.size());
    return d;
}

RunResult naplps(const std::vector<std::string>& args) { return naptest::runNaplps(args); }

const char* kKinds[] = {"mp4", "webm"};

// ---- Frame count, duration, size and colours -----------------------------------

// Solid screens come back within a few levels (the limited-range YUV round
// trip and the encoders' rounding): a channel within 8 of the colour.
constexpr int kSolidTolerance = 8;

TEST(VideoCli, HoldsTheTimelineFrameByFrame) {
    TempDir dir;
    const fs::path still = hexFile(dir, "still.nap", kStill), stages = hexFile(dir, "stages.nap", kStages),
                   blink = hexFile(dir, "blink.nap", kBlinking);
    struct Case {
        const char* what;
        const fs::path* picture;
        std::vector<std::string> args;
        int width, height;  // MP4's rounded up to even
        int64_t frames;
        double seconds;
        std::vector<std::pair<int64_t, Colour>> shown;  // frame (-1: the last) and its colour
    };
    const Case cases[] = {
        {"a still, held 3 s", &still, {"--width", "64"}, 64, 48, 30, 3.0, {{0, kViolet}, {-1, kViolet}}},
        {"two pauses, then the end held",
         &stages,
         {"--width", "64"},
         64,
         48,
         60,
         6.0,
         {{0, kViolet}, {9, kViolet}, {10, kYellow}, {29, kYellow}, {30, kGreenCyan}, {-1, kGreenCyan}}},
        {"a blink, its cycle filling 10 s",
         &blink,
         {"--width", "64"},
         64,
         48,
         100,
         10.0,
         {{0, kGreenCyan}, {4, kGreenCyan}, {5, kViolet}, {10, kGreenCyan}, {-1, kViolet}}},
        {"a blink played 3 times",
         &blink,
         {"--width", "64", "--loops", "3"},
         64,
         48,
         30,
         3.0,
         {{25, kViolet}, {-1, kViolet}}},
        // At 1200 bit/s the first square has not arrived at 0 s, and each stage
        // comes a tenth after its pause: 3.1 s of timeline, then the end held.
        {"two pauses arriving at 1200 bit/s",
         &stages,
         {"--width", "64", "--baud", "1200"},
         64,
         48,
         61,
         6.1,
         {{0, kBlack}, {1, kViolet}, {10, kViolet}, {11, kYellow}, {21, kYellow}, {-1, kGreenCyan}}},
        {"odd sides (MP4: even)", &stages, {"--width", "101"}, 101, 76, 60, 6.0, {{0, kViolet}, {-1, kGreenCyan}}},
        {"the terminal's size", &still, {}, 640, 480, 30, 3.0, {}},  // its pixels: below
    };
    for (const Case& c : cases) {
        for (const char* kind : kKinds) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind);
            const fs::path out = dir.path() / (std::string("v.") + kind);
            std::vector<std::string> args = {"convert",    c.picture->string(), "-o",
                                             out.string(), "--renderer",        "terminal"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = naplps(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const bool mp4 = std::string(kind) == "mp4";
            const int width = mp4 ? c.width + c.width % 2 : c.width, height = mp4 ? c.height + c.height % 2 : c.height;
            EXPECT_EQ(r.err, width != c.width || height != c.height
                                 ? "naplps: " + naptest::shellQuote(c.picture->string()) +
                                       ": H.264 takes even sides: the MP4 is " + std::to_string(width) + " x " +
                                       std::to_string(height) + "\n"
                                 : std::string());
            std::vector<int64_t> keep;
            for (const auto& s : c.shown) keep.push_back(s.first);
            const Video v = readVideo(out, keep);
            ASSERT_EQ(v.error, "");
            EXPECT_EQ(v.codec, std::string(kind) == "mp4" ? "h264" : "vp9");
            EXPECT_EQ(v.width, width);
            EXPECT_EQ(v.height, height);
            EXPECT_EQ(v.frames, c.frames);
            EXPECT_NEAR(v.durationSeconds, c.seconds, 0.0011);
            EXPECT_NEAR(v.lastEndSeconds, c.seconds, 0.0011);
            for (const auto& [frame, colour] : c.shown) {
                ASSERT_EQ(v.rgb.count(frame), 1u) << frame;
                const std::vector<unsigned char>& rgb = v.rgb.at(frame);
                EXPECT_EQ(rgb.size(), static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
                EXPECT_LE(farthestFrom(rgb, colour), kSolidTolerance) << "frame " << frame;
            }
        }
    }
}

// Pictures of lines and text: 4:2:0 keeps one colour for each 2 x 2 block,
// so a one-pixel line of one colour on another bleeds into its neighbours,
// while brightness is kept for every pixel. So the RGB is held to a loose
// bound, the luma to a tight one. Measured on these pages (640 x 480, H.264
// and VP9 alike): RGB means of 0.8 to 4.3 with 0.3 to 4.9 % of pixels off by
// more than 48 (the test card's colour bars and text the most); luma means of
// 0.05 at most, 0.02 % of pixels off by more than 16.
constexpr double kMeanTolerance = 6.0, kFarShareTolerance = 0.07;
constexpr double kLumaMeanTolerance = 0.5, kLumaFarShareTolerance = 0.002;

TEST(VideoCli, FramesShowTheTerminalsPixels) {
    TempDir dir;
    const fs::path examples = fs::path(NAP_SOURCE_DIR) / "examples";
    for (const char* page : {"house.nap", "testcard.nap", "crossing.nap"}) {
        const napterm::Picture picture = napterm::decode(bytesOf(examples / page));
        const napterm::Timeline t = napterm::timeline(picture);
        for (const char* kind : kKinds) {
            SCOPED_TRACE(std::string(page) + ", " + kind);
            const fs::path out = dir.path() / (std::string("p.") + kind);
            const RunResult r =
                naplps({"convert", (examples / page).string(), "-o", out.string(), "--renderer", "terminal"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Video v = readVideo(out);
            ASSERT_EQ(v.error, "");
            ASSERT_EQ(v.width, 640);
            ASSERT_EQ(v.height, 480);
            for (int64_t frame : {int64_t{0}, int64_t{-1}}) {
                // The timeline's frame at the video frame's moment.
                const uint64_t tenths = frame == 0 ? 0 : static_cast<uint64_t>(std::lround(v.durationSeconds * 10)) - 1;
                const napterm::Image want =
                    napterm::render(picture, napterm::frameOptions(t.frames[naplps::frameAtTenths(t, tenths)]));
                const Distance d = distance(v.rgb.at(frame), want.rgb);
                const Distance y = lumaDistance(v.luma.at(frame), want.rgb);
                std::printf(
                    "[ video    ] %-13s %-4s frame %2lld: RGB mean %.2f, %.2f %% off by > 48; "
                    "Y mean %.2f, %.3f %% off by > 16\n",
                    page, kind, static_cast<long long>(frame), d.mean, 100 * d.farShare, y.mean, 100 * y.farShare);
                EXPECT_LE(d.mean, kMeanTolerance) << "frame " << frame;
                EXPECT_LE(d.farShare, kFarShareTolerance) << "frame " << frame;
                EXPECT_LE(y.mean, kLumaMeanTolerance) << "frame " << frame;
                EXPECT_LE(y.farShare, kLumaFarShareTolerance) << "frame " << frame;
            }
        }
    }
    // The measure tells pictures apart: another page's frame is far off.
    const napterm::Image house = napterm::render(napterm::decode(bytesOf(examples / "house.nap")));
    const napterm::Image card = napterm::render(napterm::decode(bytesOf(examples / "testcard.nap")));
    const Distance apart = distance(house.rgb, card.rgb);
    EXPECT_GT(apart.farShare, kFarShareTolerance * 3);
}

TEST(VideoCli, BatchWritesVideos) {
    TempDir dir;
    fs::create_directories(dir.path() / "in" / "sub");
    hexFile(dir, "in/still.nap", kStill);
    hexFile(dir, "in/sub/blink.nap", kBlinking);
    const RunResult r = naplps({"batch", (dir.path() / "in").string(), (dir.path() / "out").string(), "--renderer",
                                "terminal", "--format", "webm", "--width", "64", "--loops", "2", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Video still = readVideo(dir.path() / "out" / "still.webm");
    const Video blink = readVideo(dir.path() / "out" / "sub" / "blink.webm");
    ASSERT_EQ(still.error, "");
    ASSERT_EQ(blink.error, "");
    EXPECT_EQ(still.frames, 30);
    EXPECT_EQ(blink.frames, 20);
    EXPECT_NEAR(blink.durationSeconds, 2.0, 0.0011);
}

// Standard output takes a video as a file does: it is made whole in memory,
// its index in front, before a byte is written.
TEST(VideoCli, WritesToStandardOutput) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages);
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const RunResult r = naplps(
            {"convert", stages.string(), "-o", "-", "-f", kind, "--renderer", "terminal", "--width", "64", "-v"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("3 frames, 3.0 s; a video of 6.0 s; wrote 64 x 48"), std::string::npos) << r.err;
        const fs::path out = dir.path() / (std::string("out.") + kind);
        naptest::writeFile(out, r.out);
        const Video v = readVideo(out);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.frames, 60);
        if (std::string(kind) == "mp4") {
            EXPECT_EQ(r.out.substr(4, 4), "ftyp");
            EXPECT_LT(r.out.find("moov"), r.out.find("mdat"));  // plays as it downloads
        }
    }
}

TEST(VideoCli, RefusesWhatAVideoCannotBe) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages);
    const std::string mp4 = (dir.path() / "r.mp4").string(), gif = (dir.path() / "r.gif").string();
    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    };
    const Refusal refusals[] = {
        {{"convert", stages.string(), "-o", mp4, "--renderer", "filter"}, "MP4 holds the terminal renderer's timeline"},
        {{"convert", stages.string(), "-o", gif, "--renderer", "terminal", "--loops", "2"}, "GIF repeats it for ever"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--loops", "0"}, "--loops takes a number"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--loops", "10001"},
         "--loops takes a number of times from 1 to 10000"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--loops", "x"}, "--loops takes a number"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--at", "1"},
         "--at and --frame choose a still"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--bpp", "8"}, "MP4 has none"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--width", "4097"},
         "4097 x 3073 is beyond the largest MP4, 4096 pixels a side"},
        {{"convert", stages.string(), "-o", mp4, "--renderer", "terminal", "--background", "transparent"},
         "MP4 has none here"},
        {{"batch", dir.path().string(), (dir.path() / "out").string(), "--renderer", "terminal", "--format", "webm",
          "--gallery"},
         "--gallery shows images"},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.message);
        const RunResult r = naplps(f.args);
        EXPECT_EQ(r.exitCode, 2);
        const std::vector<std::string> lines = naptest::linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(f.message), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(mp4));
        EXPECT_FALSE(fs::exists(gif));
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
}

// A video too long is refused before a frame is encoded; one that only
// might be (many loops of a cycle that turns out short) is made whole.
TEST(VideoCli, ALengthBeyondTheLongestIsRefusedAndOneWithinIsMade) {
    TempDir dir;
    const fs::path blink = hexFile(dir, "blink.nap", kBlinking);
    struct Case {
        const char* loops;
        int exitCode;
        int64_t frames;  // of the video made
    };
    for (const Case& c : {Case{"10000", 1, 0}, Case{"61", 0, 610}}) {
        SCOPED_TRACE(c.loops);
        const fs::path out = dir.path() / "long.webm";
        const RunResult r = naplps({"convert", blink.string(), "-o", out.string(), "--renderer", "terminal", "--width",
                                    "64", "--loops", c.loops});
        ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find("more than 3600 s"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const Video v = readVideo(out);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.frames, c.frames);
    }
}

// ---- A real browser ------------------------------------------------------------

using naptest::kChromium;

// The text after `"key":"` in a message, to the closing quote.
std::string field(const std::string& message, const std::string& key, size_t from = 0) {
    const std::string open = "\"" + key + "\":\"";
    const size_t at = message.find(open, from);
    if (at == std::string::npos) return {};
    const size_t start = at + open.size();
    return message.substr(start, message.find('"', start) - start);
}

// What the page reports of each video: "NAME duration=S size=WxH first=R,G,B
// ended=S last=R,G,B", joined by ';' (the colours of the middle pixel of the
// first frame and of the frame it ends on, drawn on a canvas).
std::string playInBrowser(const fs::path& page, const fs::path& work) {
    naptest::DevToolsBrowser browser;
    if (!browser.start(work / "profile", "about:blank",
                       {"--autoplay-policy=no-user-gesture-required",
                        "--allow-file-access-from-files"}))  // a canvas may read the videos
        return "Chromium did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    const std::string created =
        browser.call("Target.createTarget", R"({"url":"file://)" + page.string() + R"("})", "", deadline);
    const std::string target = field(created, "targetId");
    if (target.empty()) return "the page did not open: " + created;
    const std::string attached =
        browser.call("Target.attachToTarget", R"({"targetId":")" + target + R"(","flatten":true})", "", deadline);
    const std::string session = field(attached, "sessionId");
    if (session.empty()) return "cannot attach to the page: " + attached;
    // Waits for the page's own promise, whenever its script has set it up.
    const std::string expression =
        "new Promise(r => { const w = () => window.result ? window.result.then(r) : setTimeout(w, 20); w(); })";
    // A document still being committed when we attach is replaced, and an
    // evaluation in it ends with its context: ask the new one again.
    std::string answer;
    while (std::chrono::steady_clock::now() < deadline) {
        answer = browser.call("Runtime.evaluate",
                              R"({"expression":")" + expression + R"(","awaitPromise":true,"returnByValue":true})",
                              session, deadline);
        if (answer.find("Execution context was destroyed") == std::string::npos &&
            answer.find("Cannot find context") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string value = field(answer, "value");
    return value.empty() ? "no report: " + answer.substr(0, 400) : value;
}

const char* kPlayer = R"(<!doctype html><html><body><script>
window.result = (async () => {
  const out = [];
  for (const src of ['stages.mp4', 'stages.webm', 'blink.mp4', 'blink.webm']) {
    const v = document.createElement('video');
    v.muted = true; v.preload = 'auto'; v.src = src; document.body.appendChild(v);
    try {
      await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = () => bad('error ' + (v.error && v.error.code)); });
      const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;
      const g = c.getContext('2d');
      const pixel = () => { g.drawImage(v, 0, 0); const p = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
                            return p[0] + ',' + p[1] + ',' + p[2]; };
      await new Promise(ok => { v.onseeked = ok; v.currentTime = 0.05; });
      const first = pixel();
      v.playbackRate = 16;
      await v.play();
      await new Promise(ok => { if (v.ended) ok(); else v.onended = ok; });
      out.push(src + ' duration=' + v.duration + ' size=' + v.videoWidth + 'x' + v.videoHeight + ' first=' + first +
               ' ended=' + v.currentTime + ' last=' + pixel());
    } catch (e) { out.push(src + ' failed ' + e); }
  }
  return out.join(';');
})();
</script></body></html>
)";

// One report of playInBrowser, read.
struct Played {
    double duration = -1, ended = -1;
    std::string size;
    Colour first{-1, -1, -1}, last{-1, -1, -1};
};
std::map<std::string, Played> readReport(const std::string& report) {
    std::map<std::string, Played> played;
    size_t from = 0;
    while (from < report.size()) {
        const size_t end = std::min(report.find(';', from), report.size());
        const std::string line = report.substr(from, end - from);
        from = end + 1;
        Played p;
        char name[64] = {}, size[32] = {};
        if (std::sscanf(line.c_str(), "%63s duration=%lf size=%31s first=%d,%d,%d ended=%lf last=%d,%d,%d", name,
                        &p.duration, size, &p.first[0], &p.first[1], &p.first[2], &p.ended, &p.last[0], &p.last[1],
                        &p.last[2]) != 10)
            continue;
        p.size = size;
        played[name] = p;
    }
    return played;
}

int apart(const Colour& a, const Colour& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

TEST(VideoInBrowser, ChromiumPlaysMp4AndWebmToTheirEnd) {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blink = hexFile(dir, "blink.nap", kBlinking);
    for (const char* kind : kKinds) {
        for (const auto& [in, extra] : {std::pair{stages, std::vector<std::string>{}},
                                        std::pair{blink, std::vector<std::string>{"--loops", "2"}}}) {
            std::vector<std::string> args = {
                "convert",    in.string(), "-o",      (dir.path() / (in.stem().string() + "." + kind)).string(),
                "--renderer", "terminal",  "--width", "320"};
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = naplps(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    naptest::writeFile(dir.path() / "play.html", kPlayer);
    const std::string report = playInBrowser(dir.path() / "play.html", dir.path());
    std::printf("[ browser  ] %s\n", report.c_str());
    const std::map<std::string, Played> played = readReport(report);
    struct Expected {
        const char* name;
        double seconds;
        Colour first, last;
    };
    // Chromium converts the YUV its own way: colours within 8 of the terminal's (1 measured).
    for (const Expected& e :
         {Expected{"stages.mp4", 6.0, kViolet, kGreenCyan}, Expected{"stages.webm", 6.0, kViolet, kGreenCyan},
          Expected{"blink.mp4", 2.0, kGreenCyan, kViolet}, Expected{"blink.webm", 2.0, kGreenCyan, kViolet}}) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(played.count(e.name), 1u) << report;
        const Played& p = played.at(e.name);
        EXPECT_NEAR(p.duration, e.seconds, 0.01);
        EXPECT_NEAR(p.ended, e.seconds, 0.01);
        EXPECT_EQ(p.size, "320x240");
        EXPECT_LE(apart(p.first, e.first), 8) << p.first[0] << "," << p.first[1] << "," << p.first[2];
        EXPECT_LE(apart(p.last, e.last), 8) << p.last[0] << "," << p.last[1] << "," << p.last[2];
    }
}

// ---- The writer --------------------------------------------------------------

TEST(VideoWriter, FrameRateHoldsEveryDelay) {
    struct Case {
        std::vector<uint32_t> delays;
        uint32_t rate;
    };
    const Case cases[] = {
        {{100, 2000, 0}, 10},  // the terminal's tenths
        {{50, 100}, 20},      {{40, 120}, 25},
        {{20, 100}, 50},      {{33, 34, 33}, 50},  // nothing holds them: the finest rate, rounded on the running total
    };
    for (const Case& c : cases) EXPECT_EQ(naplps::videoFrameRate(c.delays), c.rate);
}

TEST(VideoWriter, RgbFramesAndTheirTiming) {
    // Delays of 0.5, 1.25 and 2 s at 20 frames a second: 10 + 25 + 40 frames,
    // the cycle (from the second frame) played twice.
    naptest::ThreeFrames three = naptest::threeFrames();
    naplps::VideoPlan plan;
    plan.cycleStart = 1;
    plan.cycles = 2;
    TempDir dir;
    for (naplps::VideoKind kind : {naplps::VideoKind::Mp4, naplps::VideoKind::Webm}) {
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(naplps::encodeVideo(three.animation, kind, plan, bytes, &error)) << error;
        const fs::path out = dir.path() / (kind == naplps::VideoKind::Mp4 ? "t.mp4" : "t.webm");
        naptest::writeFile(out, std::string(bytes.begin(), bytes.end()));
        const Video v = readVideo(out, {0, 10, 35, 75, -1});
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.frames, 10 + 2 * (25 + 40));
        EXPECT_NEAR(v.durationSeconds, 0.5 + 2 * 3.25, 0.0011);
        // The second picture's yellow box and the third's check, where each shows.
        auto at = [&](int64_t frame, int x, int y) {
            const auto& rgb = v.rgb.at(frame);
            const size_t i = (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 3;
            return Colour{rgb[i], rgb[i + 1], rgb[i + 2]};
        };
        auto apart = [](const Colour& a, const Colour& b) {
            return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
        };
        EXPECT_LE(apart(at(10, 12, 10), {255, 255, 85}), kSolidTolerance);
        EXPECT_GT(std::abs(at(0, 12, 10)[2] - 85), 48);  // not yet drawn in the first picture
        EXPECT_EQ(v.rgb.at(35).size(), v.rgb.at(75).size());
        const Distance second = distance(v.rgb.at(10), v.rgb.at(75));  // the cycle's start, again
        EXPECT_LT(second.mean, 2.0);
    }
}

TEST(VideoWriter, RefusesWhatCannotPlay) {
    naplps::IndexedAnimation a = naptest::indexedThreeFrames();
    std::vector<unsigned char> bytes;
    std::string error;
    naplps::VideoPlan plan;
    plan.cycles = 0;
    EXPECT_FALSE(naplps::encodeVideo(a, naplps::VideoKind::Mp4, plan, bytes, &error));
    EXPECT_NE(error.find("for ever"), std::string::npos) << error;
    plan.cycles = 1;
    plan.cycleStart = a.frames.size();
    EXPECT_FALSE(naplps::encodeVideo(a, naplps::VideoKind::Mp4, plan, bytes, &error));
    EXPECT_NE(error.find("cycle starts"), std::string::npos) << error;
    // Far beyond an hour: refused before any frame is made.
    plan.cycleStart = 0;
    plan.cycles = 4000000000u;
    EXPECT_FALSE(naplps::encodeVideo(a, naplps::VideoKind::Webm, plan, bytes, &error));
    EXPECT_NE(error.find("3600 s"), std::string::npos) << error;
    a.frames[1].picture = 99;
    EXPECT_FALSE(naplps::encodeVideo(a, naplps::VideoKind::Mp4, {}, bytes, &error));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
