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
    Pen(const ColourMap& colours, const Definitions& defs) : colours_(colours), defs_(defs) {}

    operands::Domain domain;
    Vec pel;
    int line = 0, fill = 0;  // TEXTURE's two- and three-bit fields: 0..3 and 0..7
    bool highlight = false;
    Vec maskSize = kNormalField;

    void resetDomain() {
        domain = {};
        pel = {};
    }
    void resetTexture() {
        line = 0;
        fill = 0;
        highlight = false;
        maskSize = kNormalField;
    }

    Style style() const {
        Style s;
        s.color = colours_.transparent() ? kTransparent : colours_.drawing();
        s.background = colours_.background();
        s.mode = static_cast<ColourMode>(colours_.mode());
        s.line = static_cast<LineTexture>(line);
        s.fill = static_cast<FillPattern>(fill);
        s.highlight = highlight;
        s.pel = pel;
        s.maskSize = maskSize;
        s.mask = fill >= 4 ? defs_.mask(fill - 4) : -1;
        return s;
    }

private:
    const ColourMap& colours_;
    const Definitions& defs_;
};

}  // namespace napterm::decoder
