// Crafted timelines for the animated writers' tests, and a PNG decoder for
// checking what they wrote.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/writers/animation.h"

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

// The three frames in palette indices, the palette out of colour order and
// holding a colour no frame shows, and a fourth frame showing the first
// picture again.
inline naplps::IndexedAnimation indexedThreeFrames() {
    const ThreeFrames t = threeFrames();
    naplps::IndexedAnimation a;
    a.width = t.animation.width, a.height = t.animation.height, a.loop = t.animation.loop;
    a.palette.push_back(0xABCDEF);
    for (const naplps::AnimationFrame& f : t.animation.frames) {
        std::vector<unsigned char> picture;
        for (size_t i = 0; i < f.rgb.size(); i += 3) {
            const uint32_t c = (uint32_t{f.rgb[i]} << 16) | (uint32_t{f.rgb[i + 1]} << 8) | f.rgb[i + 2];
            size_t k = 0;
            while (k < a.palette.size() && a.palette[k] != c) ++k;
            if (k == a.palette.size()) a.palette.push_back(c);
            picture.push_back(static_cast<unsigned char>(k));
        }
        a.frames.push_back({a.pictures.size(), f.delayMs});
        a.pictures.push_back(std::move(picture));
    }
    a.frames.push_back({0, 700});
    return a;
}

// `frames` frames of width x height in 13 colours: a picture of 12 whose
// entries blink, one a frame (its pixels all over the screen change), and at
// every fourth frame a band of it scrolled by a row. Long and large enough
// that the writers share the frames out over threads.
inline naplps::Animation blinkingPicture(int32_t width, int32_t height, size_t frames) {
    static const uint32_t colours[13] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500,
                                         0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0xFFFF55, 0xFFFFFF};
    naplps::Animation a;
    a.width = width, a.height = height, a.loop = true;
    std::vector<unsigned char> picture(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            picture[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                static_cast<unsigned char>((x / 20 + (y / 15) * 3 + (x + y) / 7) % 12);
    for (size_t f = 0; f < frames; ++f) {
        if (f % 4 == 3)
            for (int32_t y = height / 3; y + 1 < height * 2 / 3; ++y)
                std::memcpy(&picture[static_cast<size_t>(y) * static_cast<size_t>(width)],
                            &picture[static_cast<size_t>(y + 1) * static_cast<size_t>(width)],
                            static_cast<size_t>(width));
        naplps::AnimationFrame frame;
        frame.delayMs = 100 + 100 * static_cast<uint32_t>(f % 3);
        for (unsigned char v : picture) {
            const uint32_t c = v == f % 12 ? colours[12] : colours[v];
            frame.rgb.insert(frame.rgb.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                               static_cast<unsigned char>(c)});
        }
        a.frames.push_back(std::move(frame));
    }
    return a;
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

// A whole PNG file decoded to RGB8 by libpng (RGBA8 with `alpha`); false
// with `error` set when it refuses it.
inline bool decodePng(const unsigned char* data, size_t size, int& width, int& height, std::vector<unsigned char>& rgb,
                      std::string* error = nullptr, bool alpha = false) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        if (error) *error = image.message;
        return false;
    }
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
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
