// napterm-render IN.nap OUT.png [--width W --height H] [--settle TENTHS [--settle-buffer BYTES]] [--bytes N]
//                | IN.nap --list|--json | IN.nap --timeline DIR [--frames N]
// Renders one picture with the terminal renderer (or lists its display list,
// or writes the frames of its timeline as DIR/K.png with a line each on stdout).
// --bytes N decodes only the first N bytes: the page as far as the line had
// brought it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/writers/raster_writer.h"
#include "napterm/describe.h"
#include "napterm/napterm.h"

namespace {

// The image through the host's PNG writer, as 24-bit rows (B, G, R), so that
// the tool's files are made the way naplps makes its own.
bool writePng(const std::string& path, const napterm::Image& img) {
    naplps::RasterImage raster;
    raster.width = img.width;
    raster.height = img.height;
    raster.bitsPerPixel = 24;
    raster.stride = static_cast<std::uint32_t>(img.width) * 3;
    raster.pixels.resize(img.rgb.size());
    for (std::size_t k = 0; k + 2 < img.rgb.size(); k += 3) {
        raster.pixels[k] = img.rgb[k + 2];
        raster.pixels[k + 1] = img.rgb[k + 1];
        raster.pixels[k + 2] = img.rgb[k];
    }
    std::vector<unsigned char> bytes;
    if (!naplps::encodePng(raster, bytes, nullptr)) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// Every frame of the timeline (at most `most`) as DIR/K.png, and a line each
// on stdout: K, when it starts and how long it shows (tenths), its screen.
int writeTimeline(const napterm::Picture& pic, const std::string& dir, std::size_t most) {
    // With an error code the call doesn't throw; a directory that can't be made shows up when the
    // first frame fails to write.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const napterm::Timeline t = napterm::timeline(pic);
    std::cout << "frame\tstart\ttenths\tscreen\tcycle\n";
    // Running sum of the durations before frame k: frames of 5, 3 and 10 tenths start at 0, 5 and
    // 8.
    std::uint64_t start = 0;
    napterm::Image img{napterm::Frame::kWidth, napterm::Frame::kHeight, {}};
    for (std::size_t k = 0; k < t.frames.size() && k < most; ++k) {
        const napterm::TimelineFrame& f = t.frames[k];
        img.rgb.clear();
        // A screen holds colour indexes and each frame has its own map to RGB, so frames can share
        // a screen and differ only in colour.
        for (const std::uint8_t v : t.screens[f.screen])
            img.rgb.insert(img.rgb.end(), f.map[v].begin(), f.map[v].end());
        const std::string path = dir + "/" + std::to_string(k) + ".png";
        if (!writePng(path, img)) {
            std::cerr << "napterm-render: cannot write " << path << "\n";
            return 1;
        }
        // Printed after the PNG is written, so each line listed has its file.
        std::cout << k << '\t' << start << '\t' << f.tenths << '\t' << f.screen << '\t'
                  << (t.loops && k >= t.cycleStart ? "cycle" : "-") << '\n';
        start += f.tenths;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pos;
    napterm::RenderOptions opt;
    bool list = false, json = false;
    std::uint32_t buffer = 0;
    std::string timelineDir;
    std::size_t frames = 64, cut = SIZE_MAX;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if ((a == "--width" || a == "--height") && k + 1 < argc) {
            const int v = std::atoi(argv[++k]);
            if (v < 1 || v > 16384) {
                std::cerr << "napterm-render: " << a << " must be 1..16384\n";
                return 2;
            }
            (a == "--width" ? opt.width : opt.height) = v;
        } else if (a == "--settle" && k + 1 < argc) {
            opt.moment.settleTenths = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--settle-buffer" && k + 1 < argc) {
            buffer = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--timeline" && k + 1 < argc) {
            timelineDir = argv[++k];
        } else if ((a == "--frames" || a == "--bytes") && k + 1 < argc) {
            const long v = std::atol(argv[++k]);
            if (v < 0) {
                std::cerr << "napterm-render: " << a << " must not be negative\n";
                return 2;
            }
            (a == "--frames" ? frames : cut) = static_cast<std::size_t>(v);
        } else if (a == "--list") {
            list = true;
        } else if (a == "--json") {
            list = json = true;
        } else {
            pos.push_back(a);
        }
    }
    if (pos.empty() || (!list && pos.size() != (timelineDir.empty() ? 2u : 1u))) {
        std::cerr << "usage: napterm-render IN.nap OUT.png [--width W --height H] [--settle T [--settle-buffer B]]"
                     " [--bytes N] | IN.nap --list|--json | IN.nap --timeline DIR [--frames N]\n";
        return 2;
    }
    std::ifstream in(pos[0], std::ios::binary);
    if (!in) {
        std::cerr << "napterm-render: cannot read " << pos[0] << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > cut) bytes.resize(cut);
    const napterm::Picture pic = napterm::decode(bytes);
    if (bytes.size() > buffer) opt.moment.settleAfterByte = static_cast<std::uint32_t>(bytes.size() - buffer);
    if (buffer == 0) opt.moment.settleAfterByte = 0;
    if (list) {
        const napterm::Description listing = napterm::describe(pic);
        std::cout << (json ? napterm::toJson(listing) : napterm::toText(listing));
        return 0;
    }
    if (!timelineDir.empty()) return writeTimeline(pic, timelineDir, frames);
    if (!writePng(pos[1], napterm::render(pic, opt))) {
        std::cerr << "napterm-render: cannot write " << pos[1] << "\n";
        return 1;
    }
    return 0;
}
