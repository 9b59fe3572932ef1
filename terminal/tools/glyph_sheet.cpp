// Draws the stroke face as a PNG glyph sheet, for looking at the glyphs:
// both sets (16 codes a row, 0x20..0x7F) and a few lines of text, at a field
// of 16 x 24 pixels and at two and four times that.
//
//   g++ -std=c++20 -O2 -I terminal/src -o /tmp/glyph_sheet
//   terminal/src/font.cpp terminal/tools/glyph_sheet.cpp  (as one command)
//   /tmp/glyph_sheet sheet.png [text ...]
//
// Painting follows the period terminal's rule, not the renderer's code: grid
// column x at x/8 of the field width, row y at y/10 of its height, both
// rounded to the nearest pixel; each stroke stamped with a square pen of
// about 1/12 of the field height that grows right and up. In text, a '~'
// followed by a character draws that character from the supplementary set
// (so "~Be" overprints the acute accent on e); '~~' is a primary tilde.
// The glyph sheet's fields are shaded, with the baseline a lighter row.
#include "font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using napterm::font::Repertoire;

class Image {
public:
    Image(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0) {}
    int width() const { return width_; }
    int height() const { return height_; }
    void set(int x, int y, std::uint8_t v) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[static_cast<std::size_t>(y) * width_ + x] = v;
    }
    std::uint8_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

// Paints a glyph into the field whose lower-left pixel is (left, bottom).
void drawGlyph(Image& image, Repertoire set, std::uint8_t code, int left, int bottom, int w, int h, std::uint8_t ink) {
    const int pen = std::max(1, static_cast<int>(std::lround(h / 12.0)));
    for (const auto& s : napterm::font::glyph(set, code).segments) {
        const int x0 = static_cast<int>(std::lround(s.x0 * w / 8.0));
        const int y0 = static_cast<int>(std::lround(s.y0 * h / 10.0));
        const int x1 = static_cast<int>(std::lround(s.x1 * w / 8.0));
        const int y1 = static_cast<int>(std::lround(s.y1 * h / 10.0));
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy, x = x0, y = y0;
        for (;;) {
            for (int py = 0; py < pen; ++py)
                for (int px = 0; px < pen; ++px) image.set(left + x + px, bottom - y - py, ink);
            if (x == x1 && y == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }
}

// Shades the field so its extent and baseline can be seen.
void drawField(Image& image, int left, int bottom, int w, int h) {
    const int base = static_cast<int>(std::lround(2 * h / 10.0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.set(left + x, bottom - y, y == base ? 70 : 40);
}

std::uint32_t crc(const std::uint8_t* data, std::size_t n, std::uint32_t c = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

// Writes an 8-bit grey PNG with stored (uncompressed) deflate blocks.
bool writePng(const Image& image, const char* path) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < image.height(); ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width(); ++x) raw.push_back(image.at(x, y));
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        if (last) break;
    }
    const std::uint32_t adler = (b << 16) | a;
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<std::uint8_t>(adler >> s));

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    auto be32 = [](std::uint32_t v) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        const auto len = be32(static_cast<std::uint32_t>(data.size()));
        std::fwrite(len.data(), 1, 4, f);
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        std::fwrite(body.data(), 1, body.size(), f);
        const auto c = be32(crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
        std::fwrite(c.data(), 1, 4, f);
    };
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::fwrite(kSignature, 1, sizeof kSignature, f);
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height())})
        for (std::uint8_t byte : be32(v)) header.push_back(byte);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", z);
    chunk("IEND", {});
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [text ...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> lines = {"The quick brown fox jumps over the lazy dog.",
                                      "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS 0123456789",
                                      "~Ae ~Be ~Ce ~Hu ~Kc ~Dn ~Ja ~Oc ~Fa ~Go ~Mo ~Na ~Ii ~Li ~BE ~JA"};
    for (int i = 2; i < argc; ++i) lines.emplace_back(argv[i]);

    constexpr int kScales[] = {1, 2, 4};
    constexpr int kGap = 4;
    int width = 0, height = kGap;
    for (int s : kScales) {
        width = std::max(width, 16 * (16 * s + 2) + kGap);
        height += 2 * 6 * (24 * s + 2) + kGap;
    }
    for (const auto& line : lines) width = std::max(width, static_cast<int>(line.size()) * 16 * 2 + kGap);
    height += static_cast<int>(lines.size()) * (24 * 2 + 4) * 2;
    Image image(width, height);

    int top = kGap;
    for (int s : kScales) {
        const int w = 16 * s, h = 24 * s;
        for (Repertoire set : {Repertoire::Primary, Repertoire::Supplementary}) {
            for (int code = 0x20; code < 0x80; ++code) {
                const int left = kGap + ((code & 15) * (w + 2));
                const int bottom = top + ((code - 0x20) >> 4) * (h + 2) + h - 1;
                drawField(image, left, bottom, w, h);
                drawGlyph(image, set, static_cast<std::uint8_t>(code), left, bottom, w, h, 255);
            }
            top += 6 * (h + 2) + kGap;
        }
    }
    for (int s : {1, 2}) {
        const int w = 16 * s, h = 24 * s;
        for (const auto& line : lines) {
            int left = kGap;
            const int bottom = top + h - 1;
            for (std::size_t i = 0; i < line.size(); ++i) {
                Repertoire set = Repertoire::Primary;
                if (line[i] == '~' && i + 1 < line.size() && line[i + 1] != '~') {
                    set = Repertoire::Supplementary;
                    ++i;
                } else if (line[i] == '~') {
                    ++i;
                }
                const auto code = static_cast<std::uint8_t>(line[i]);
                drawGlyph(image, set, code, left, bottom, w, h, 255);
                const bool nonspacing = set == Repertoire::Supplementary && code >= 0x40 && code <= 0x4F;
                if (!nonspacing) left += w;
            }
            top += h + 4;
        }
    }
    return writePng(image, argv[1]) ? 0 : 1;
}
