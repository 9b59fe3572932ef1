// What the reference tests share: RGB frames, PNG reading, and the measure
// of reference/compare.py (a pixel is unexplained when no pixel of its
// colour, within the tolerance, lies within the displacement in the other
// frame).
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace reftest {

// A frames folder's manifest.tsv: each page's status (its fourth column,
// "settled" or "never"), by page name.
inline std::map<std::string, std::string> manifestStatus(const std::filesystem::path& manifest) {
    std::map<std::string, std::string> status;
    // A manifest that cannot be opened makes the first getline fail, so the caller gets an empty
    // map and no error.
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        // Rows short of four cells are dropped, and an empty cell after the final tab does not
        // count as one. If a page is listed twice, the later row wins.
        if (f.size() > 3) status[f[0]] = f[3];
    }
    return status;
}

struct Rgb8 {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // RGB rows
    // Does no range check, so x and y must lie inside the frame. In a frame 640 wide, at(2, 1) is
    // byte (640 + 2) * 3 = 1926.
    const std::uint8_t* at(int x, int y) const {
        return px.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    }
};

inline bool readPng(const std::filesystem::path& path, Rgb8& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On this early return `out` is untouched; if the later read fails, its size is already set,
    // so the pixels count only when the function returns true.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.w = static_cast<int>(image.width);
    out.h = static_cast<int>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

struct Result {
    long unexplainedRef = 0, unexplainedCand = 0, pixels = 0;
    // The worse of the two sides as a percentage: 3 and 5 unexplained of 1000 pixels give 0.5. No
    // pixels at all gives 100, so an empty comparison cannot pass as a close one.
    double share() const {
        return pixels ? 100.0 * static_cast<double>(std::max(unexplainedRef, unexplainedCand)) /
                            static_cast<double>(pixels)
                      : 100;
    }
    bool agree() const { return unexplainedRef == 0 && unexplainedCand == 0; }
};

inline bool near(const std::uint8_t* a, const std::uint8_t* b, int tol) {
    // The limit is inclusive and holds for each channel alone; the bytes promote to int, so the
    // differences may go negative before abs.
    return std::abs(a[0] - b[0]) <= tol && std::abs(a[1] - b[1]) <= tol && std::abs(a[2] - b[2]) <= tol;
}

// `skip`, when given, marks reference pixels (row-major, ref.w x ref.h) left out
// of the counts; their colours still explain their neighbours.
inline Result compareFrames(const Rgb8& ref, const Rgb8& cand, int tol, int disp, int trim, int maxoff,
                            const std::vector<bool>* skip = nullptr) {
    int ox = 0, oy = 0;
    // Finds where the reference sits inside a larger candidate by the smallest sum of channel
    // differences. A negative maxoff skips the search, and a candidate smaller than the reference
    // in either direction leaves the offset at (0, 0).
    if (maxoff >= 0) {
        long best = -1;
        for (int y = 0; y <= std::min(maxoff, cand.h - ref.h); ++y) {
            for (int x = 0; x <= std::min(maxoff, cand.w - ref.w); ++x) {
                long sum = 0;
                for (int j = 0; j < ref.h; ++j) {
                    const std::uint8_t* r = ref.at(0, j);
                    const std::uint8_t* c = cand.at(x, y + j);
                    for (int i = 0; i < ref.w * 3; ++i) sum += std::abs(r[i] - c[i]);
                }
                // The strict comparison keeps the first of equal sums, so ties go to the topmost,
                // then leftmost, placement.
                if (best < 0 || sum < best) {
                    best = sum;
                    ox = x;
                    oy = y;
                }
            }
        }
    }
    const int x0 = trim, y0 = trim, w = ref.w - 2 * trim, h = ref.h - 2 * trim;
    // The trim moves the candidate's offset too, so both windows still start on matching pixels:
    // offset 3 with trim 8 becomes 11.
    ox += trim;
    oy += trim;
    auto candAt = [&](int x, int y) -> const std::uint8_t* {  // in reference coordinates, may be outside
        const int cx = ox + x, cy = oy + y;
        if (cx < 0 || cy < 0 || cx >= cand.w || cy >= cand.h) return nullptr;
        return cand.at(cx, cy);
    };
    Result r;
    // Skipped pixels stay in this total; `skip` lowers the unexplained counts but not the divisor
    // of share().
    r.pixels = static_cast<long>(w) * h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* rp = ref.at(x0 + x, y0 + y);
            const std::uint8_t* cp = candAt(x, y);
            if (!cp || near(rp, cp, tol)) continue;
            bool candExplained = false, refExplained = false;
            for (int dy = -disp; dy <= disp; ++dy) {
                for (int dx = -disp; dx <= disp; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // The two searches differ at the edge: a candidate pixel is explained from
                    // inside the trimmed reference window, while a reference pixel may also find
                    // its colour in the candidate's trimmed margin.
                    if (!candExplained && xx >= 0 && yy >= 0 && xx < w && yy < h &&
                        near(cp, ref.at(x0 + xx, y0 + yy), tol))
                        candExplained = true;
                    const std::uint8_t* other = candAt(xx, yy);
                    if (!refExplained && other && near(rp, other, tol)) refExplained = true;
                }
            }
            // The mask covers the untrimmed reference, hence x0 and y0 in the index.
            if (skip && (*skip)[static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(ref.w) +
                                static_cast<std::size_t>(x0 + x)])
                continue;
            r.unexplainedCand += !candExplained;
            r.unexplainedRef += !refExplained;
        }
    }
    return r;
}

}  // namespace reftest

namespace reftest {

// Pixels left out of a comparison (true = skipped), row by row.
using Mask = std::vector<bool>;

// compareFrames' measure (same size, no placement) counting only the
// unexplained pixels that `skip` leaves in: reference/textmask.py's measure
// outside the character fields.
inline Result compareOutside(const Rgb8& ref, const Rgb8& cand, int tol, int disp, const Mask& skip) {
    Result r;
    r.pixels = static_cast<long>(ref.w) * ref.h;
    // A wrong frame or mask size counts the whole reference as unexplained, so share() gives 100
    // instead of the loops reading out of range.
    if (cand.w != ref.w || cand.h != ref.h || skip.size() != static_cast<std::size_t>(r.pixels)) {
        r.unexplainedRef = r.pixels;
        return r;
    }
    for (int y = 0; y < ref.h; ++y) {
        for (int x = 0; x < ref.w; ++x) {
            if (skip[static_cast<std::size_t>(y) * static_cast<std::size_t>(ref.w) + static_cast<std::size_t>(x)])
                continue;
            const std::uint8_t* rp = ref.at(x, y);
            const std::uint8_t* cp = cand.at(x, y);
            if (near(rp, cp, tol)) continue;
            bool candExplained = false, refExplained = false;
            for (int dy = -disp; dy <= disp; ++dy) {
                for (int dx = -disp; dx <= disp; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // One bounds test serves both frames because their sizes are equal here.
                    // Neighbours are not checked against the mask, so a skipped pixel's colour can
                    // still explain one that counts.
                    if (xx < 0 || yy < 0 || xx >= ref.w || yy >= ref.h) continue;
                    candExplained = candExplained || near(cp, ref.at(xx, yy), tol);
                    refExplained = refExplained || near(rp, cand.at(xx, yy), tol);
                }
            }
            r.unexplainedCand += !candExplained;
            r.unexplainedRef += !refExplained;
        }
    }
    return r;
}

}  // namespace reftest
