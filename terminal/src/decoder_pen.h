// How shapes are drawn: DOMAIN's operand lengths and logical pel, TEXTURE's
// line texture, fill pattern, highlight and mask size, and the Style every
// display-list entry carries (these with the colour state and the masks).
#pragma once

#include <cstdint>

#include "decoder_colours.h"
#include "decoder_definitions.h"
#include "napterm/napterm.h"
#include "operands.h"

namespace napterm::decoder {

// The default character field (and texture mask): 1/40 x 5/128.
inline constexpr Vec kNormalField{1.0 / 40, 5.0 / 128};

class Pen {
public:
    Pen(const ColourState& colours, const Definitions& defs) : colours_(colours), defs_(defs) {}

    operands::Domain domain;
    Vec pel;
    LineTexture line = LineTexture::Solid;
    FillPattern fill = FillPattern::Solid;
    bool highlight = false;
    Vec maskSize = kNormalField;

    void resetDomain() {
        domain = {};
        pel = {};
    }
    void resetTexture() {
        line = LineTexture::Solid;
        fill = FillPattern::Solid;
        highlight = false;
        maskSize = kNormalField;
    }

    Style style() const {
        Style s;
        s.color = colours_.transparent() ? kTransparent : colours_.drawing();
        s.background = colours_.background();
        s.mode = colours_.mode();
        s.line = line;
        s.fill = fill;
        s.highlight = highlight;
        s.pel = pel;
        s.maskSize = maskSize;
        s.mask = isMask(fill) ? defs_.mask(static_cast<int>(fill) - static_cast<int>(FillPattern::MaskA)) : -1;
        return s;
    }

private:
    const ColourState& colours_;
    const Definitions& defs_;
};

}  // namespace napterm::decoder
