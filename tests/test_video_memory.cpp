// What a video of a long timeline holds while it is made: the peak of heap
// memory during the conversion, counted by this program's operator new (the
// encoders' own frames, from av_malloc, are not counted). A video is made a
// screen at a time, so that the peak does not grow with the timeline.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "heap_peak.h"
#include "host/cli/terminal_encode.h"
#include "napterm/napterm.h"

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
        bool made = false;
        const std::size_t peak = heap_peak::peakOf([&] {
            made = naplps::encodeTerminal(picture, options, format, {64, 48}, out, &error);
        });
        ASSERT_TRUE(made) << error;
        std::printf("[ memory   ] %s of %zu screens: peak %.1f MB, the file %.2f MB\n", naplps::formatName(format),
                    screens, static_cast<double>(peak) / 1e6, static_cast<double>(out.size()) / 1e6);
        // A few screens (the one painted, the one last handed over, the one
        // being drawn), the file and its copy as it grows; holding the
        // timeline's screens was 40 MB here.
        EXPECT_LT(peak, 6 * kScreen + 3 * out.size());
    }
}

}  // namespace
