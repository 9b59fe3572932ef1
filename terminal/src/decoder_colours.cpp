/*
 * Keeps the 16-entry colour map, the colour mode and the drawing and background entries, and turns
 * each change of the map or of a blink into an op in the display list. A colour given by value
 * goes through allocate(), which finds or fills an entry, so drawing is by index in the direct
 * mode too. The entries marked in used_ are the ones allocate() and blinkStart() may not
 * overwrite; restore() clears the marks.
 */
#include "decoder_colours.h"

namespace napterm::decoder {

// Steps through the addresses as a 4-bit count with its bits reversed: 0, 8, 4, 12, 2 and so on.
// From 12 (1100) bit 1 is the highest 0, so it is set and bits 2 and 3 are cleared, giving 2. 16
// means that no address follows 15.
std::uint8_t nextAddress(std::uint8_t a) {
    // The most significant 0 becomes 1, the 1s to its left become 0.
    if (a == 15) return 16;
    for (int bit = 3; bit >= 0; --bit) {
        if (!(a & (1 << bit))) return static_cast<std::uint8_t>((a | (1 << bit)) & ~(0xF << (bit + 1)) & 0xF);
    }
    return 16;
}

// Emits no op: the CodeSets constructor has copied the map into the picture before it calls this.
void ColourState::powerUp() {
    mode_ = ColourMode::Direct;
    color_ = 7;
    bg_ = 0;
}

// The map and the marks in used_ stay, so white is looked up by value and may land on an entry
// other than 7.
void ColourState::nsr() {
    mode_ = ColourMode::Direct;
    transparent_ = false;
    color_ = allocate({63, 63, 63});
}

void ColourState::reset(int which) {
    switch (which & 3) {
        case 1:
            mode_ = ColourMode::Direct;
            restore();
            color_ = 7;
            break;
        case 2:
            // The standard reads 10 as "default map, and mode 1 with white
            // from mode 0"; the terminal also went from mode 2 to mode 1.
            restore();
            // Must test the old mode before the next line replaces it; from the map modes the
            // drawing entry is kept.
            if (mode_ == ColourMode::Direct) color_ = 7;
            mode_ = ColourMode::Map;
            break;
        case 3:
            mode_ = ColourMode::Map;
            restore();
            color_ = 7;
            break;
        default: break;
    }
    if ((which & 3) != 0) transparent_ = false;
}

void ColourState::drawIn(const Rgb6& rgb) {
    transparent_ = false;
    color_ = allocate(rgb);
}

void ColourState::load(std::uint8_t address, const Rgb6& rgb) {
    used_[address] = true;
    setEntry(address, rgb);
}

void ColourState::selectMode0() {
    transparent_ = false;
    mode_ = ColourMode::Direct;
}

void ColourState::select(std::uint8_t drawing) {
    transparent_ = false;
    mode_ = ColourMode::Map;
    color_ = drawing;
}

void ColourState::select(std::uint8_t drawing, std::uint8_t background) {
    transparent_ = false;
    mode_ = ColourMode::MapWithBackground;
    // An equal pair moves only the background.
    if (drawing != background) color_ = drawing;
    bg_ = background;
    used_[drawing] = used_[background] = true;
}

// The one place that writes map_, so that each change also reaches the display list.
void ColourState::setEntry(std::uint8_t index, const Rgb6& rgb) {
    if (index > 15) return;
    map_[index] = rgb;
    Op op;
    op.kind = OpKind::SetColor;
    op.index = index;
    op.rgb = rgb;
    out_.emit(op, true);
}

void ColourState::restore() {
    for (std::uint8_t k = 0; k < 16; ++k) {
        if (map_[k] != kDefaultMap[k]) setEntry(k, kDefaultMap[k]);
    }
    used_.fill(false);
}

std::uint8_t ColourState::allocate(const Rgb6& rgb) {
    for (std::uint8_t k = 0; k < 16; ++k) {
        if (map_[k] == rgb) return k;
    }
    // Entry 0 and white (7) are never taken over.
    for (std::uint8_t k = 1; k < 16; ++k) {
        if (k == 7 || used_[k]) continue;
        used_[k] = true;
        setEntry(k, rgb);
        return k;
    }
    // With no entry free the map stays as it is and the nearest colour serves, by squared
    // distance: differences of 3, 0 and 4 give 25. A tie goes to the lower index.
    int best = 0, bestD = 1 << 30;
    for (int k = 0; k < 16; ++k) {
        int d = 0;
        for (int c = 0; c < 3; ++c) {
            const int e =
                map_[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] - rgb[static_cast<std::size_t>(c)];
            d += e * e;
        }
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    return static_cast<std::uint8_t>(best);
}

void ColourState::blink(std::uint8_t from, std::uint8_t to, std::uint8_t on, std::uint8_t off, std::uint8_t delay) {
    if (on == 0 || off == 0) {
        Op s;
        s.kind = OpKind::BlinkStop;
        s.index = from;
        s.to = to;
        out_.emit(s, true);
        return;
    }
    // blinks_ counts the starts emitted since stopAllBlinks(); a zero interval returned above and
    // is not counted.
    if (blinks_ >= out_.limits().maxBlinkProcesses) {
        out_.warn("blink processes beyond the limit");
        return;
    }
    ++blinks_;
    Op b;
    b.kind = OpKind::Blink;
    b.index = from;
    b.to = to;
    b.on = on;
    b.off = off;
    b.delay = delay;
    out_.emit(b, true);
}

void ColourState::blinkStop(std::uint8_t from) {
    Op s;
    s.kind = OpKind::BlinkStop;
    s.index = from;
    s.to = 255;
    out_.emit(s, true);
}

void ColourState::blinkStart() {
    std::uint8_t from = color_;
    if (mode_ == ColourMode::Direct) {
        // The standard implies a fresh entry of the same colour, so that what
        // was drawn before keeps still; the terminal did so.
        for (std::uint8_t k = 1; k < 16; ++k) {
            if (k == 7 || used_[k] || k == color_) continue;
            used_[k] = true;
            setEntry(k, map_[color_]);
            color_ = k;
            from = k;
            break;
        }
    }
    // If no entry was free, the current one blinks itself, with all that was drawn in it.
    blink(from, mode_ == ColourMode::MapWithBackground ? bg_ : 0, kBlinkStartOn, kBlinkStartOff, 0);
}

void ColourState::stopAllBlinks() {
    Op s;
    s.kind = OpKind::BlinkStop;
    s.index = 255;
    s.to = 255;
    out_.emit(s, true);
    blinks_ = 0;
}

}  // namespace napterm::decoder
