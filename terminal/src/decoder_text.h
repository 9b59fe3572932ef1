// Text layout: the cursor and the drawing point (tied by TEXT's move
// attribute), the character field, rotation, path and spacings, the active
// field, the C1 text attributes, automatic line breaks and scrolling, and
// the proportional advances. Characters become Char entries here; the
// code-set machine decides which character a byte is.
#pragma once

#include <array>
#include <cstdint>

#include "decoder_colours.h"
#include "decoder_definitions.h"
#include "decoder_output.h"
#include "decoder_pen.h"
#include "napterm/napterm.h"

namespace napterm::decoder {

// The visible height of the unit screen: NAPLPS.md's sources give 3/4 or
// 25/32; the terminal's 480 lines held exactly 20 rows of 5/128, 25/32.
inline constexpr double kVisibleHeight = 25.0 / 32;

class TextLayout {
public:
    TextLayout(Output& out, const Pen& pen, const ColourState& colours, const Definitions& defs)
        : out_(out), pen_(pen), colours_(colours), defs_(defs) {
        reset();
    }

    // TEXT's parameters, the C1 attributes and the active field to defaults.
    void reset();

    // TEXT: its two fixed bytes, then (when given) the field size, then done.
    void setAttributes(std::uint8_t b1, std::uint8_t b2);
    void setField(Vec f) { field_ = f; }
    void textDone();
    Vec field() const { return field_; }

    void setReverse(bool on) { reverse_ = on; }
    void setUnderline(bool on) { underline_ = on; }
    void setWordWrap(bool on) { wordWrap_ = on; }
    void setScroll(bool on) { scroll_ = on; }

    // The drawing point. moveDp lets the cursor follow as the move attribute
    // says; placeDp does not.
    Vec dp() const { return dp_; }
    void moveDp(Vec v);
    void placeDp(Vec v) { dp_ = v; }

    // FIELD: the active field (origin, signed size).
    Vec activeOrigin() const { return activeOrigin_; }
    Vec activeSize() const { return activeSize_; }
    void setActiveField(Vec origin, Vec size) {
        activeOrigin_ = origin;
        activeSize_ = size;
    }

    // Cursor controls.
    void home();
    void apb();
    void apf();
    void apd();
    void apu();
    void apr();
    void aps(int row, int col);
    void nsrCursor(int row, int col);

    // A character of `set` at the cursor, then the cursor's advance.
    void character(CharSet set, std::uint8_t code);
    // REPEAT and REPEAT TO EOL of the last spacing character.
    void repeatLast();
    void repeatToEol();

private:
    void axes(Vec& u, Vec& v) const;
    std::array<double, 4> box(Vec at) const;
    double extentX() const;
    double extentY() const;
    double advance() const;
    double rowStep() const;
    bool activeRule(Vec at) const;
    enum class Bounds : std::uint8_t { Display, UnitScreen };
    std::array<double, 4> area(Bounds bounds, Vec at) const;
    void setCursor(Vec c);
    void dpFromCursor();
    void cursorFromDp();
    Vec along(double d) const;
    Vec down(double d) const;
    void lineStart();
    void rowMove(double sign);
    void stepCursor(double d, bool forward);
    int widthClass(CharSet set, std::uint8_t code) const;
    double proportionalAdvance(CharSet set, std::uint8_t code) const;
    void drawChar(CharSet set, std::uint8_t code);

    // What the automatic line break tests a character's field against: the
    // whole unit screen (height 1), not the visible display area, as the
    // terminal's frames show; cursor moves keep to the display area.
    static constexpr Bounds kWrapBounds = Bounds::UnitScreen;

    Output& out_;
    const Pen& pen_;
    const ColourState& colours_;
    const Definitions& defs_;

    Vec dp_, field_, cursor_;
    int rotation_ = 0, path_ = 0, interchar_ = 0, interrow_ = 0, move_ = 0, cursorStyle_ = 0;
    bool reverse_ = false, underline_ = false, wordWrap_ = false, scroll_ = false;
    Vec activeOrigin_, activeSize_{1, 1};
    // After an automatic line break an explicit APR APD (or APD APR) pair is
    // a null operation: 1 = just wrapped, 2 = its APR seen, 3 = its APD seen.
    int wrap_ = 0;
    CharSet lastSet_ = CharSet::Blank;
    std::uint8_t lastCode_ = 0x20;
    bool haveLast_ = false;
    int lastAccentClass_ = 0;
};

}  // namespace napterm::decoder
