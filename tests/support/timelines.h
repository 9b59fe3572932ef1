// Crafted timelines for the animated writers' tests, and a PNG decoder for
// checking what they wrote.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/animation.h"

namespace naptest {

struct Rgb {
    unsigned char r, g, b;
};

inline void paint(const naplps::Animation& a, naplps::AnimationFrame& f, const naplps::Region& r, Rgb c) {
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) {
            unsigned char* p =
                f.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
}

// 64 x 48, looping for ever: a striped first picture (six colours), then a
// yellow box with a red mark drawn into (8,6)-(23,19), then a green and white
// check drawn into (40,30)-(51,39). Delays of 0.5, 1.25 and 2 seconds.
struct ThreeFrames {
    naplps::Animation animation;
    naplps::Region second{8, 6, 16, 14};
    naplps::Region third{40, 30, 12, 10};
};

inline ThreeFrames threeFrames() {
    ThreeFrames t;
    naplps::Animation& a = t.animation;
    a.width = 64;
    a.height = 48;
    a.loop = true;
    a.loopCount = 0;
    naplps::AnimationFrame f;
    f.rgb.assign(naplps::frameBytes(a), 0);
    const Rgb stripes[4] = {{0, 0, 170}, {0, 170, 170}, {170, 0, 170}, {85, 85, 85}};
    for (int32_t y = 0; y < a.height; ++y) paint(a, f, {0, y, a.width, 1}, stripes[(y / 4) % 4]);
    paint(a, f, {2, 2, 4, 40}, {255, 255, 255});
    f.delayMs = 500;
    a.frames.push_back(f);

    paint(a, f, {8, 6, 16, 14}, {255, 255, 85});
    paint(a, f, {23, 19, 1, 1}, {255, 0, 0});
    f.delayMs = 1250;
    a.frames.push_back(f);

    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x)
            paint(a, f, {40 + x, 30 + y, 1, 1}, (x + y) % 2 ? Rgb{0, 170, 0} : Rgb{255, 255, 255});
    f.delayMs = 2000;
    a.frames.push_back(f);
    return t;
}

// A picture of many colours (a gradient), for the paths that cannot use one palette.
inline naplps::AnimationFrame gradient(const naplps::Animation& a, unsigned char blue, uint32_t delayMs) {
    naplps::AnimationFrame f;
    f.rgb.resize(naplps::frameBytes(a));
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
            unsigned char* p =
                f.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3;
            p[0] = static_cast<unsigned char>(x * 255 / (a.width - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (a.height - 1));
            p[2] = blue;
        }
    f.delayMs = delayMs;
    return f;
}

// A whole PNG file decoded to RGB8 by libpng; false with `error` set when it refuses it.
inline bool decodePng(const unsigned char* data, size_t size, int& width, int& height, std::vector<unsigned char>& rgb,
                      std::string* error = nullptr) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        if (error) *error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    png_image_free(&image);
    return true;
}

inline std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

}  // namespace naptest
