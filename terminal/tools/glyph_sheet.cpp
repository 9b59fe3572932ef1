// Draws the stroke face as a PNG glyph sheet, for looking at the glyphs:
// both sets (16 codes a row, 0x20..0x7F) and a few lines of text, at a field
// of 16 x 24 pixels and at two and four times that.
//
//   build/default/terminal/glyph-sheet sheet.png [text ...]
//
// Painting follows the period terminal's rule, not the renderer's code: grid
// column x at x/8 of the field width, row y at y/10 of its height, both
// rounded to the nearest pixel; each stroke stamped with a square pen of
// about 1/12 of the field height that grows right and up. In text, a '~'
// followed by a character draws that character from the supplementary set
// (so "~Be" overprints the acute accent on e); '~~' is a primary tilde.
// The glyph sheet's fields are shaded, with the baseline a lighter row.
#include "font.h"
#include "host/writers/raster_writer.h"

#include <algorithm>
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

// Writes the sheet through the host's PNG writer, as 8-bit indices into a
// palette of the 256 greys.
bool writePng(const Image& image, const char* path) {
    naplps::RasterImage raster;
    raster.width = image.width();
    raster.height = image.height();
    raster.bitsPerPixel = 8;
    raster.stride = static_cast<std::uint32_t>(image.width());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) raster.pixels.push_back(image.at(x, y));
    for (int v = 0; v < 256; ++v)
        raster.palette.insert(raster.palette.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 0});
    std::vector<unsigned char> bytes;
    if (!naplps::encodePng(raster, bytes, nullptr)) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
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
