// The raster's surfaces and its painter as other parts of the library hold
// them (the progressive painter); the painter's rules are in raster.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "napterm/napterm.h"

namespace napterm::raster {

// A surface of map addresses, rows from the bottom up in `at`, with its scale
// from unit coordinates to pixels.
struct Surface {
    int w = 0, h = 0;
    double sx = 0, sy = 0;
    std::vector<std::uint8_t> px;  // row 0 = top
    std::uint8_t* row(int yb) { return px.data() + static_cast<std::size_t>(h - 1 - yb) * static_cast<std::size_t>(w); }
};

// The terminal's screen, cleared to address 0. `reuse`: a buffer whose
// memory the screen takes over (a frame painted before).
Surface screenSurface(std::vector<std::uint8_t> reuse = {});

// The raster's painter of the screen `s`, its caches kept from run to run;
// `work` counts pixel writes against `budget`.
class ScreenPainter {
public:
    ScreenPainter(const Picture& pic, Surface& s, std::uint64_t& work, std::uint64_t budget);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Paints entries [begin, end) of `ops` while the budget lasts.
    void run(const std::vector<Op>& ops, std::size_t begin, std::size_t end);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace napterm::raster
