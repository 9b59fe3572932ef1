// What a video of a long timeline holds while it is made: the peak of heap
// memory during the conversion, counted by this program's operator new (the
// encoders' own frames, from av_malloc, are not counted). A video is made a
// screen at a time, so that the peak does not grow with the timeline.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "host/cli/terminal_encode.h"
#include "napterm/napterm.h"

namespace {

std::atomic<std::size_t> gLive{0}, gPeak{0};

void counted(void* p) {
    const std::size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

// Out of line, so that the compiler does not pair the free with a new it
// inlined and call it mismatched.
[[gnu::noinline]] void released(void* p) {
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    counted(p);
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
    if (p) released(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kScreen = std::size_t{napterm::Frame::kWidth} * napterm::Frame::kHeight;

TEST(VideoMemory, ALongTimelineIsEncodedAScreenAtATime) {
    std::ifstream in(fs::path(NAP_SOURCE_DIR) / "examples" / "colours.nap", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    const napterm::Picture picture = napterm::decode(bytes);
    naplps::ConvertOptions options;
    options.renderer = naplps::Renderer::Terminal;
    options.baud = 1200;
    // The stream arrives in many distinct screens: holding them all is tens of MB.
    size_t screens = 0;
    {
        napterm::Line line;
        line.baud = 1200;
        screens = napterm::timeline(picture, line).screens.size();
    }
    ASSERT_GE(screens, 40u);
    for (const naplps::OutputFormat format : {naplps::OutputFormat::Mp4, naplps::OutputFormat::Webm}) {
        SCOPED_TRACE(naplps::formatName(format));
        std::vector<unsigned char> out;
        std::string error;
        const std::size_t before = gLive.load();
        gPeak.store(before);
        ASSERT_TRUE(naplps::encodeTerminal(picture, options, format, {64, 48}, out, &error)) << error;
        const std::size_t peak = gPeak.load() - before;
        std::printf("[ memory   ] %s of %zu screens: peak %.1f MB, the file %.2f MB\n", naplps::formatName(format),
                    screens, static_cast<double>(peak) / 1e6, static_cast<double>(out.size()) / 1e6);
        // A few screens (the one painted, the one last handed over, the one
        // being drawn), the file and its copy as it grows; holding the
        // timeline's screens was 40 MB here.
        EXPECT_LT(peak, 6 * kScreen + 3 * out.size());
    }
}

}  // namespace
