// napterm-render IN.nap OUT.png [--width W --height H] [--settle TENTHS [--settle-buffer BYTES]] | IN.nap --list|--json
// Renders one picture with the terminal renderer (or lists its display list).
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "napterm/napterm.h"

namespace {

bool writePng(const std::string& path, const napterm::Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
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
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pos;
    napterm::RenderOptions opt;
    bool list = false, json = false;
    std::uint32_t buffer = 0;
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
            opt.settleTenths = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--settle-buffer" && k + 1 < argc) {
            buffer = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++k])));
        } else if (a == "--list") {
            list = true;
        } else if (a == "--json") {
            list = json = true;
        } else {
            pos.push_back(a);
        }
    }
    if (pos.empty() || (!list && pos.size() != 2)) {
        std::cerr << "usage: napterm-render IN.nap OUT.png [--width W --height H] | IN.nap --list|--json\n";
        return 2;
    }
    std::ifstream in(pos[0], std::ios::binary);
    if (!in) {
        std::cerr << "napterm-render: cannot read " << pos[0] << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const napterm::Picture pic = napterm::decode(bytes);
    if (bytes.size() > buffer) opt.settleAfterByte = static_cast<std::uint32_t>(bytes.size() - buffer);
    if (buffer == 0) opt.settleAfterByte = 0;
    if (list) {
        std::cout << napterm::describe(pic, json);
        return 0;
    }
    if (!writePng(pos[1], napterm::render(pic, opt))) {
        std::cerr << "napterm-render: cannot write " << pos[1] << "\n";
        return 1;
    }
    return 0;
}
