// Stand-in for the stroke face until it lands: every glyph blank.
#include "font.h"

namespace napterm::font {
Glyph glyph(Repertoire, std::uint8_t) { return {}; }
}  // namespace napterm::font
