// napterm-render IN.nap OUT.png [--width W --height H] [--settle TENTHS [--settle-buffer BYTES]] [--bytes N]
//                | IN.nap --list|--json | IN.nap --timeline DIR [--frames N]
// Renders one picture with the terminal renderer (or lists its display list,
// or writes the frames of its timeline as DIR/K.png with a line each on stdout).
// --bytes N decodes only the first N bytes: the page as far as the line had
// brought it.
#include <png.h>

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

#include "napterm/napterm.h"

namespace {

// Gives false when the file can't be opened, when libpng fails at any step, or when the final
// close fails. Rows are read at a stride of width * 3 bytes, so img.rgb must hold width * height *
// 3 bytes with no padding.
bool writePng(const std::string& path, const napterm::Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so a failure in any png_ call below
    // lands in this branch, which frees both structs and closes the file. The null tests come
    // first because the jump buffer lives inside png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, img.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show only here.
    return std::fclose(f) == 0;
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
        // An option that comes last without its value falls through to the positionals: "IN OUT
        // --width" counts three and ends in the usage text.
        if ((a == "--width" || a == "--height") && k + 1 < argc) {
            const int v = std::atoi(argv[++k]);
            if (v < 1 || v > 16384) {
                std::cerr << "napterm-render: " << a << " must be 1..16384\n";
                return 2;
            }
            (a == "--width" ? opt.width : opt.height) = v;
        } else if (a == "--settle" && k + 1 < argc) {
            opt.settleTenths = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--settle-buffer" && k + 1 < argc) {
            buffer = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--timeline" && k + 1 < argc) {
            timelineDir = argv[++k];
        } else if ((a == "--frames" || a == "--bytes") && k + 1 < argc) {
            // Negatives are refused because they would turn into huge unsigned counts; 0 is
            // accepted, and --frames 0 prints just the heading.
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
    // A list needs at least one positional, a timeline exactly one, a render exactly two; the
    // pos[1] uses below rely on this.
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
    // Cuts only when longer, since resize would otherwise pad with zeros. It precedes the settle
    // sum, which therefore counts back from the cut end.
    if (bytes.size() > cut) bytes.resize(cut);
    const napterm::Picture pic = napterm::decode(bytes);
    // 1000 bytes with a buffer of 300 give 700. The test keeps the unsigned subtraction from
    // wrapping; a buffer as large as the data leaves the option's default.
    if (bytes.size() > buffer) opt.settleAfterByte = static_cast<std::uint32_t>(bytes.size() - buffer);
    if (buffer == 0) opt.settleAfterByte = 0;
    // Tested before the timeline, so --list wins if both are given.
    if (list) {
        std::cout << napterm::describe(pic, json);
        return 0;
    }
    if (!timelineDir.empty()) return writeTimeline(pic, timelineDir, frames);
    if (!writePng(pos[1], napterm::render(pic, opt))) {
        std::cerr << "napterm-render: cannot write " << pos[1] << "\n";
        return 1;
    }
    return 0;
}
