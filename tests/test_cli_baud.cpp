// naplps --baud and --fps: GIF and APNG of a picture arriving down a line,
// read back frame by frame (giflib; the APNG's frame control chunks and its
// default image through libpng), --at as a moment of the transfer, info's
// transfer time, batch, and the refusals.
#include <gif_lib.h>
#include <png.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "gif_frames.h"
#include "harness.h"
#include "output_check.h"

namespace fs = std::filesystem;
using naptest::RgbImage;
using naptest::RunResult;
using naptest::TempDir;

namespace {

using Rgb = std::array<unsigned char, 3>;
constexpr Rgb kBlack{0, 0, 0}, kViolet{190, 0, 255}, kYellow{255, 255, 0}, kGreenCyan{0, 255, 130};

// Whole visible screens in three colours with pauses of 1 s and 2 s between
// them. At 1200 bit/s the first is whole at 0.075 s, the second when the
// first pause ends (1.1 s), the third when the second does (3.1 s).
constexpr const char* kStages =
    "3E 64 33 40 40 40 5B 79 78 3D 5C 4A 3E 70 33 40 40 40 5B 79 78 3D 5C 54 3E 78 33 40 40 40 5B 79 78";
// A screen blinking between two colours, half a second each, whole at 0.108 s.
constexpr const char* kBlinking = "3E 64 3F 78 45 45 33 40 40 40 5B 79 78";

RunResult naplps(const std::vector<std::string>& args) { return naptest::runNaplps(args, {}); }

fs::path hexFile(const TempDir& dir, const std::string& name, const char* hex) {
    return naptest::writeHexFile(dir.path(), name, hex);
}

// The centre pixel of each frame (composed over the ones before) and its delay.
struct Frames {
    std::vector<Rgb> centre;
    std::vector<int> centiseconds;
    bool loops = false;
};

Frames readGif(const fs::path& path) {
    const naptest::GifFrames g = naptest::readGif(path);
    Frames out;
    const size_t centre = (static_cast<size_t>(g.height / 2) * static_cast<size_t>(g.width) + g.width / 2) * 3;
    for (const std::vector<unsigned char>& rgb : g.rgb)
        out.centre.push_back({rgb[centre], rgb[centre + 1], rgb[centre + 2]});
    out.centiseconds = g.delays;
    out.loops = g.loops;
    return out;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An APNG's frame count (acTL) and each frame's delay in milliseconds (fcTL).
struct ApngTiming {
    uint32_t frames = 0;
    bool loops = false;
    std::vector<int> milliseconds;
};

ApngTiming readApngTiming(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    ApngTiming out;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = be32(&b[at]);
        if (length > b.size() - at - 12) break;
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        const unsigned char* data = &b[at + 8];
        if (type == "acTL" && length >= 8) {
            out.frames = be32(data);
            out.loops = be32(data + 4) == 0;
        } else if (type == "fcTL" && length >= 26) {
            const int num = data[20] << 8 | data[21], den = data[22] << 8 | data[23];
            out.milliseconds.push_back(num * 1000 / (den == 0 ? 100 : den));
        }
        at += 12 + length;
    }
    return out;
}

// The colour at the centre of a PNG's default image (an APNG's first frame).
Rgb pngCentre(const fs::path& path) {
    RgbImage image;
    if (!naptest::readPng(path, image) || image.width == 0) return {1, 2, 3};
    const size_t at = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

// GIF and APNG of the picture arriving: a frame for each look it has while
// its bytes come (sampled --fps times a second), each as long as it shows,
// then the end and its blinking.
TEST(BaudCli, AnimationsShowThePictureArriving) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blinking = hexFile(dir, "blink.nap", kBlinking);
    struct Case {
        const char* name;
        const fs::path* picture;
        std::vector<std::string> line;
        std::vector<Rgb> colours;
        std::vector<int> centiseconds;  // 0: the end, for good
        bool loops;
    };
    const Case cases[] = {
        // Nothing for the first tenth, then each screen until the next one is
        // whole, the end for good.
        {"stages at 1200",
         &stages,
         {"--baud", "1200"},
         {kBlack, kViolet, kYellow, kGreenCyan},
         {10, 100, 200, 0},
         false},
        // Five frames a second: the first screen is seen at 0.2 s, the second
        // at 1.2 s, the last sample (3.0 .. 3.1 s) shorter.
        {"stages at 1200, 5 fps",
         &stages,
         {"--baud", "1200", "--fps", "5"},
         {kBlack, kViolet, kYellow, kGreenCyan},
         {20, 100, 190, 0},
         false},
        // At 9600 bit/s too the first sample (at 0 s) is empty; the screens
        // change 0.0125 s after the pauses' ends, seen a tenth later.
        {"stages at 9600",
         &stages,
         {"--baud", "9600"},
         {kBlack, kViolet, kYellow, kGreenCyan},
         {10, 100, 190, 0},
         false},
        // Without --baud, as before: the first frame is the stream up to its first pause.
        {"stages, no line", &stages, {}, {kViolet, kYellow, kGreenCyan}, {100, 200, 0}, false},
        {"blinking at 1200", &blinking, {"--baud", "1200"}, {kBlack, kGreenCyan, kViolet}, {10, 50, 50}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path gif = dir.path() / "t.gif", apng = dir.path() / "t.apng";
        for (const fs::path& out : {gif, apng}) {
            std::vector<std::string> args = {"convert",    c.picture->string(), "-o",      out.string(),
                                             "--renderer", "terminal",          "--width", "64"};
            args.insert(args.end(), c.line.begin(), c.line.end());
            const RunResult r = naplps(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const Frames g = readGif(gif);
        EXPECT_EQ(g.centre, c.colours);
        EXPECT_EQ(g.centiseconds, c.centiseconds);
        EXPECT_EQ(g.loops, c.loops);

        const ApngTiming a = readApngTiming(apng);
        EXPECT_EQ(a.frames, c.colours.size());
        std::vector<int> ms;
        for (int cs : c.centiseconds) ms.push_back(cs * 10);
        EXPECT_EQ(a.milliseconds, ms);
        EXPECT_EQ(a.loops, c.loops);
        EXPECT_EQ(pngCentre(apng), c.colours.front());
    }
}

// --at with --baud: the moment of the transfer, exactly; past it, the
// timeline's end (and blinking) as without the line.
TEST(BaudCli, AtIsTheMomentOfTheTransfer) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages), blinking = hexFile(dir, "blink.nap", kBlinking);
    const struct {
        const fs::path* picture;
        std::vector<std::string> moment;
        Rgb colour;
    } cases[] = {
        {&stages, {"--baud", "1200", "--at", "0.07"}, kBlack},  // the first screen's last byte is at 0.075 s
        {&stages, {"--baud", "1200", "--at", "0.08"}, kViolet},
        {&stages, {"--baud", "1200", "--at", "1.09"}, kViolet},
        {&stages, {"--baud", "1200", "--at", "1.11"}, kYellow},
        {&stages, {"--baud", "1200", "--at", "3.09"}, kYellow},
        {&stages, {"--baud", "1200", "--at", "3.2"}, kGreenCyan},
        {&stages, {"--baud", "9600", "--at", "0.008"}, kBlack},  // 0.0094 s at 9600 bit/s
        {&stages, {"--baud", "9600", "--at", "0.01"}, kViolet},
        {&stages, {"--at", "0.05"}, kViolet},  // without a line, the first stage
        {&blinking, {"--baud", "1200", "--at", "0.1"}, kBlack},
        {&blinking, {"--baud", "1200", "--at", "0.7"}, kViolet},  // the end's cycle, 0.5 s into it
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert",    c.picture->string(), "-o",      (dir.path() / "s.png").string(),
                                         "--renderer", "terminal",          "--width", "64"};
        args.insert(args.end(), c.moment.begin(), c.moment.end());
        std::string trace;
        for (const std::string& a : c.moment) trace += a + " ";
        SCOPED_TRACE(c.picture->filename().string() + " " + trace);
        const RunResult r = naplps(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(pngCentre(dir.path() / "s.png"), c.colour);
    }
}

TEST(BaudCli, InfoReportsTheTransferTime) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages);
    const RunResult json = naplps({"info", stages.string(), "--renderer", "terminal", "--baud", "1200", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"baud\":1200,\"transfer_seconds\":3.1"), std::string::npos) << json.out;
    // Its timeline is the one convert --baud writes: nothing, then the three screens.
    EXPECT_NE(json.out.find("\"frames\":4,\"duration_seconds\":3.1,"), std::string::npos) << json.out;
    const RunResult text = naplps({"info", stages.string(), "--renderer", "terminal", "--baud", "9600"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The pauses hold it: 3 s of them after 12 bytes, then 12 more at 960 a second.
    EXPECT_NE(text.out.find("\ntransfer: 3.01 s at 9600 bit/s\n"), std::string::npos) << text.out;
    const RunResult plain = naplps({"info", stages.string(), "--renderer", "terminal", "--json"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.find("transfer"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\"frames\":3,\"duration_seconds\":3,"), std::string::npos) << plain.out;
}

TEST(BaudCli, BatchTakesTheLine) {
    TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in);
    hexFile(dir, "in/stages.nap", kStages);
    const RunResult r = naplps({"batch", in.string(), out.string(), "--renderer", "terminal", "--format", "gif",
                                "--width", "64", "--baud", "1200", "--fps", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readGif(out / "stages.gif").centiseconds, (std::vector<int>{20, 100, 190, 0}));
}

TEST(BaudCli, RefusalsNameTheOption) {
    TempDir dir;
    const fs::path stages = hexFile(dir, "stages.nap", kStages);
    const std::string gif = (dir.path() / "r.gif").string();
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } refusals[] = {
        {{"--renderer", "terminal", "--baud", "299"}, "--baud takes a line rate in bit/s from 300 to 115200"},
        {{"--renderer", "terminal", "--baud", "115201"}, "--baud takes a line rate"},
        {{"--renderer", "terminal", "--baud", "fast"}, "--baud takes a line rate"},
        {{"--renderer", "terminal", "--baud", "1200", "--fps", "0"}, "--fps takes 1 to 10"},
        {{"--renderer", "terminal", "--baud", "1200", "--fps", "11"}, "--fps takes 1 to 10"},
        {{"--renderer", "terminal", "--fps", "5"}, "--fps samples the transfer: give --baud too"},
        {{"--renderer", "filter", "--baud", "1200"}, "leave out --renderer filter"},
    };
    for (const auto& f : refusals) {
        SCOPED_TRACE(f.message);
        std::vector<std::string> args = {"convert", stages.string(), "-o", gif};
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        const RunResult r = naplps(args);
        EXPECT_EQ(r.exitCode, 2);
        const std::vector<std::string> lines = naptest::linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(f.message), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(gif));
    }
    const RunResult info = naplps({"info", stages.string(), "--baud", "1200", "--renderer", "filter"});
    EXPECT_EQ(info.exitCode, 2);
    EXPECT_NE(info.err.find("leave out --renderer filter"), std::string::npos) << info.err;
}

}  // namespace
