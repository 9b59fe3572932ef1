// The colour map and the colour state: 16 entries of 6-bit primaries, the
// colour mode (0: colours allocated to entries as they are named, 1: entries
// selected, 2: drawing and background entries), the drawing and background
// entries, transparency, the "used" flags of mode-0 allocation and the blink
// processes. Changes to the map and blinks go to the screen's display list.
#pragma once

#include <array>
#include <cstdint>

#include "decoder_output.h"

namespace napterm::decoder {

// Power-up map: 8 greys of 9k/63, then blue, violet, magenta, red, yellow,
// green, cyan-green and azure at 63/47/32/16 — the terminal's 6-bit
// registers as its frames showed them.
inline constexpr ColourMap kDefaultMap = {{{0, 0, 0},
                                           {9, 9, 9},
                                           {18, 18, 18},
                                           {27, 27, 27},
                                           {36, 36, 36},
                                           {45, 45, 45},
                                           {54, 54, 54},
                                           {63, 63, 63},
                                           {0, 0, 63},
                                           {47, 0, 63},
                                           {63, 0, 32},
                                           {63, 16, 0},
                                           {63, 63, 0},
                                           {16, 63, 0},
                                           {0, 63, 32},
                                           {0, 47, 63}}};

// BLINK START's process: the standard leaves its intervals open; the
// terminal blinked 0.5 s on, 0.5 s off (in tenths), starting at once.
inline constexpr std::uint8_t kBlinkStartOn = 5;
inline constexpr std::uint8_t kBlinkStartOff = 5;

// The next colour-map address of SET COLOR and BLINK repeats: a bit-reversed
// increment over four bits; all ones has none (16).
std::uint8_t nextAddress(std::uint8_t a);

class ColourState {
public:
    explicit ColourState(Output& out) : out_(out) {}

    const ColourMap& map() const { return map_; }
    ColourMode mode() const { return mode_; }
    std::uint8_t drawing() const { return color_; }
    std::uint8_t background() const { return bg_; }
    bool transparent() const { return transparent_; }

    // Power-up and NSR: colour mode 0, drawing in white (allocated on NSR).
    void powerUp();
    void nsr();
    // RESET's colour field (its b3 b2).
    void reset(int which);

    // SET COLOR in mode 0: transparent with no operand, else the entry of
    // that colour. In modes 1 and 2 it loads entries from the drawing one.
    void setTransparent() { transparent_ = true; }
    void drawIn(const Rgb6& rgb);
    void load(std::uint8_t address, const Rgb6& rgb);
    // SELECT COLOR with 0, 1 or 2 addresses.
    void selectMode0();
    void select(std::uint8_t drawing);
    void select(std::uint8_t drawing, std::uint8_t background);

    // Mode 0: the map entry for a colour value (a fresh one while there are
    // free ones, else the nearest).
    std::uint8_t allocate(const Rgb6& rgb);

    void blink(std::uint8_t from, std::uint8_t to, std::uint8_t on, std::uint8_t off, std::uint8_t delay);
    void blinkStop(std::uint8_t from);
    void blinkStart();
    // RESET's blink bit: every process ends.
    void stopAllBlinks();

private:
    void setEntry(std::uint8_t index, const Rgb6& rgb);
    void restore();

    Output& out_;
    ColourMode mode_ = ColourMode::Direct;
    std::uint8_t color_ = 7, bg_ = 0;
    bool transparent_ = false;
    ColourMap map_ = kDefaultMap;
    std::array<bool, 16> used_{};
    int blinks_ = 0;
};

}  // namespace napterm::decoder
