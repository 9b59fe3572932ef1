// The animated writers on a terminal-sized timeline: 640 x 480, three frames
// in the 16 colours a terminal shows. Frame 1 draws a box of text-like
// marks, frame 2 is a blink phase: one colour swapped wherever it appears.
// Also a gradient of thousands of colours, where GIF needs its quantiser.
// Then whole conversions of long terminal timelines (decode, timeline,
// encoding, as naplps convert does): a crafted grid with
// hundreds of blink phases of the whole screen, and the corpus's longest
// (skipped without ../shared/corpus).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/cli/terminal_encode.h"
#include "host/writers/animation.h"
#include "host/writers/apng_writer.h"
#include "host/writers/gif_writer.h"
#include "napterm/napterm.h"
#include "tests/support/stream_builder.h"

namespace {

using naplps::Animation;

// Fills a rectangle in one frame with a colour packed as 0xRRGGBB. The row stride is fixed at 640
// pixels and nothing is clipped, so the frame's rgb must already have its full size and the
// rectangle must lie inside 640 x 480.
void paint(Animation& a, size_t frame, int x0, int y0, int w, int h, uint32_t colour) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            unsigned char* p = a.frames[frame].rgb.data() + (static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) * 3;
            p[0] = static_cast<unsigned char>(colour >> 16), p[1] = static_cast<unsigned char>(colour >> 8),
            p[2] = static_cast<unsigned char>(colour);
        }
}

// The page is built on the first call and kept for the rest of the run. The benchmarks share it by
// const reference, so the encoders for both formats get identical pixels.
const Animation& terminalPage() {
    static const Animation page = [] {
        const uint32_t palette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
        Animation a;
        a.width = 640, a.height = 480, a.loop = true;
        a.frames.resize(3);
        // The buffer gets its size here, after width and height are set, because paint writes
        // through data() and never grows it.
        a.frames[0].rgb.assign(naplps::frameBytes(a), 0);
        // A sky, hills and a few shapes.
        for (int band = 0; band < 12; ++band) paint(a, 0, 0, band * 20, 640, 20, palette[1 + band % 2]);
        // Each 8-pixel column starts at a different height but ends at row 480, since the offset
        // added to the top is taken off the height. At x = 8 the offset is 56, so the column
        // starts at 296 and is 184 high.
        for (int x = 0; x < 640; x += 8)
            paint(a, 0, x, 240 + (x * 7) % 60, 8, 240 - (x * 7) % 60, palette[2 + (x / 64) % 2]);
        // The shapes take palette entries 4 to 15. The last one, i = 11, is white and sits at
        // (580, 390), outside the text box, so the blink phase blanks it too.
        for (int i = 0; i < 12; ++i) paint(a, 0, 30 + i * 50, 330 + (i % 3) * 30, 36, 24, palette[4 + i % 12]);
        a.frames[0].delayMs = 2000;
        // Copies the pixels and the delay, so the second frame differs from the first only in the
        // box painted next and in its own delay.
        a.frames[1] = a.frames[0];
        // Text-like marks in a box.
        paint(a, 1, 120, 60, 400, 120, palette[0]);
        // The test leaves out one mark in five, which gives gaps like those between words: in row
        // 0, columns 0, 5, 10 and so on stay black. The last mark ends before x = 510 and y = 168,
        // inside the box, which reaches to 520 and 180.
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 48; ++col)
                if ((row * 31 + col * 17) % 5) paint(a, 1, 128 + col * 8, 68 + row * 18, 6, 10, palette[15]);
        a.frames[1].delayMs = 500;
        // The blink phase: white off.
        a.frames[2] = a.frames[1];
        // Walks the frame pixel by pixel, three bytes at a time. All three bytes must be 0xFF, so
        // the bright yellow 0xFFFF55 is left alone.
        for (size_t i = 0; i < a.frames[2].rgb.size(); i += 3)
            if (a.frames[2].rgb[i] == 0xFF && a.frames[2].rgb[i + 1] == 0xFF && a.frames[2].rgb[i + 2] == 0xFF)
                a.frames[2].rgb[i] = a.frames[2].rgb[i + 1] = a.frames[2].rgb[i + 2] = 0;
        a.frames[2].delayMs = 500;
        return a;
    }();
    return page;
}

// Frames 0 and 1 have the same pixels, and only the third differs, in one square. The encoders
// therefore meet both an unchanged frame and a local change over a background of many colours.
const Animation& gradientPage() {
    static const Animation page = [] {
        Animation a;
        a.width = 640, a.height = 480, a.loop = true;
        for (int f = 0; f < 3; ++f) {
            naplps::AnimationFrame frame;
            frame.rgb.resize(naplps::frameBytes(a));
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    unsigned char* p = frame.rgb.data() + (static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) * 3;
                    // Red follows x and green follows y, each scaled to reach exactly 255 at the
                    // last pixel. At x = 320, 81600 / 639 gives 127.
                    p[0] = static_cast<unsigned char>(x * 255 / 639), p[1] = static_cast<unsigned char>(y * 255 / 479);
                    // The comparisons are strict, so in the last frame blue jumps from 64 to 255
                    // for x from 201 to 399 and y from 101 to 299.
                    p[2] = static_cast<unsigned char>(f == 2 && x > 200 && x < 400 && y > 100 && y < 300 ? 255 : 64);
                }
            frame.delayMs = 700;
            a.frames.push_back(std::move(frame));
        }
        return a;
    }();
    return page;
}

// The encoder is a template argument, so GIF and APNG run through the same loop and any function
// with this signature can be measured.
template <bool (*Encode)(const Animation&, std::vector<unsigned char>&, std::string*, unsigned)>
void encode(benchmark::State& state, const Animation& a) {
    // Declared outside the loop, so one output vector is handed to every iteration, and its size
    // is still there for the counter after the last one.
    std::vector<unsigned char> out;
    std::string error;
    for (auto _ : state) {
        if (!Encode(a, out, &error, 0)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// Frame 0 alone, to set the cost of the two later frames against.
const Animation& terminalStill() {
    static const Animation still = [] {
        // Copies the whole page and then drops the later frames. The shared page stays as it was,
        // and the still keeps exactly the pixels of the first frame.
        Animation a = terminalPage();
        a.frames.resize(1);
        return a;
    }();
    return still;
}

// The page is an argument, so it is fully built before encode enters its timed loop. The same
// holds for the benchmarks below.
void BM_GifTerminalStill(benchmark::State& s) { encode<naplps::encodeGif>(s, terminalStill()); }
void BM_ApngTerminalStill(benchmark::State& s) { encode<naplps::encodeApng>(s, terminalStill()); }
void BM_GifTerminalPage(benchmark::State& s) { encode<naplps::encodeGif>(s, terminalPage()); }
void BM_ApngTerminalPage(benchmark::State& s) { encode<naplps::encodeApng>(s, terminalPage()); }
void BM_GifGradient(benchmark::State& s) { encode<naplps::encodeGif>(s, gradientPage()); }
void BM_ApngGradient(benchmark::State& s) { encode<naplps::encodeApng>(s, gradientPage()); }

BENCHMARK(BM_GifTerminalStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApngTerminalStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifTerminalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApngTerminalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApngGradient)->Unit(benchmark::kMillisecond);

// decode, timeline and encoding of a terminal page at 640 x 480.
void convertTerminal(benchmark::State& state, const std::vector<unsigned char>& stream, naplps::OutputFormat format) {
    // corpusPage returns an empty vector when its file cannot be opened, so a missing corpus ends
    // up here as a skipped benchmark instead of a crash.
    if (stream.empty()) {
        state.SkipWithError("the corpus is not there");
        return;
    }
    naplps::ConvertOptions options;
    options.renderer = naplps::Renderer::Terminal;
    std::vector<unsigned char> out;
    std::string error;
    size_t frames = 0;
    for (auto _ : state) {
        // Decoding happens inside the loop on purpose: the time covers the whole conversion, not
        // just the encoder.
        const napterm::Picture picture = napterm::decode(stream);
        naplps::TerminalDetail detail;
        if (!naplps::encodeTerminal(picture, options, format, {640, 480}, out, &error, &detail)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // std::stoul reads the leading digits and ignores what follows, so detail.words has to
        // begin with the frame count. Text without a leading number would make it throw.
        frames = std::stoul(detail.words);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    state.counters["frames"] = static_cast<double>(frames);
}

const std::vector<unsigned char>& blinkingGrid() {
    static const std::vector<unsigned char> stream = naptest::blinkingGridStream();
    return stream;
}

// Reads the file as raw bytes. If the open fails, the stream iterator is already at its end and
// the result is empty, with no exception.
std::vector<unsigned char> corpusPage(const char* name) {
    std::ifstream in(std::filesystem::path(NAP_CORPUS_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<unsigned char>& building() {
    static const std::vector<unsigned char> stream = corpusPage("building.nap");
    return stream;
}

void BM_GifLongTimeline(benchmark::State& s) { convertTerminal(s, blinkingGrid(), naplps::OutputFormat::Gif); }
void BM_ApngLongTimeline(benchmark::State& s) { convertTerminal(s, blinkingGrid(), naplps::OutputFormat::Apng); }
void BM_GifCorpusBuilding(benchmark::State& s) { convertTerminal(s, building(), naplps::OutputFormat::Gif); }
void BM_ApngCorpusBuilding(benchmark::State& s) { convertTerminal(s, building(), naplps::OutputFormat::Apng); }

// With UseRealTime, wall time decides the iteration count. The default is the main thread's CPU
// time, which would leave out work done on other threads.
BENCHMARK(BM_GifLongTimeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApngLongTimeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifCorpusBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApngCorpusBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
