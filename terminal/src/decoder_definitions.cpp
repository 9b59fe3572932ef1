/*
 * Opens and closes the definitions a stream makes, one at a time, with def_ naming the kind that
 * is open. A macro collects its bytes in recording_ until close() turns them into a shared body,
 * while a DRCS character or texture mask gets a Definition in the picture and drawing is steered
 * there until close() sends it back to the screen. Opening does not end an earlier definition, so
 * close() has to come first.
 */
#include "decoder_definitions.h"

#include <algorithm>
#include <cmath>

#include "pixel_math.h"

namespace napterm::decoder {
namespace {

// A definition's buffer spans the unit screen along its longer side; the
// shorter keeps at least px::kMinDefinitionSide of it, so a field or mask
// of zero width or height never scales its coordinates without bound.
Vec definitionSize(double w, double h) {
    const double m = std::max(w, h);
    // A longer side of zero or infinity falls back to the unit square. Otherwise 0.5 by 0.25
    // scales to 1 by 0.5, if the minimum side is no larger.
    if (!(m > 0) || !std::isfinite(m)) return {1, 1};
    return {std::max(w / m, px::kMinDefinitionSide), std::max(h / m, px::kMinDefinitionSide)};
}

}  // namespace

void Definitions::openMacro(DefKind kind, std::uint8_t name) {
    def_ = kind;
    defCode_ = name;
    recording_.clear();
    // While busy, macro() returns null for this name. Names run from 0x20 (slot 0) to 0x7F (slot
    // 95); others would index outside the arrays.
    macroBusy_[static_cast<std::size_t>(name - 0x20)] = true;
}

std::int32_t Definitions::openDrawing(DefKind kind, std::uint8_t code, bool texture, std::uint8_t name, Vec size) {
    Picture& pic = out_.picture();
    def_ = kind;
    defCode_ = code;
    // Past the limit the definition still counts as open, so close() can end it as usual.
    if (pic.definitions.size() >= out_.limits().maxDefinitions) {
        out_.warn("DRCS/texture definitions beyond the limit dropped");
        discarding_ = true;
        out_.drawNowhere();
        return -1;
    }
    Definition d;
    d.texture = texture;
    d.name = name;
    d.size = definitionSize(std::fabs(size.x), std::fabs(size.y));
    pic.definitions.push_back(std::move(d));
    defIndex_ = static_cast<std::int32_t>(pic.definitions.size() - 1);
    discarding_ = false;
    out_.drawInto(defIndex_);
    return defIndex_;
}

void Definitions::openDrcs(std::uint8_t code, Vec field) {
    const std::int32_t index = openDrawing(DefKind::Drcs, code, false, code, field);
    if (index >= 0) drcs_[static_cast<std::size_t>(code - 0x20)] = index;
}

void Definitions::openTexture(std::uint8_t mask, Vec maskSize) {
    masks_[mask] = openDrawing(DefKind::Texture, mask, true, static_cast<std::uint8_t>('A' + mask), maskSize);
}

bool Definitions::close() {
    switch (def_) {
        case DefKind::None: return false;
        case DefKind::Macro:
        case DefKind::MacroP:
        case DefKind::MacroT: {
            const auto n = static_cast<std::size_t>(defCode_ - 0x20);
            macroBusy_[n] = false;
            // A MacroT recording is not stored, so the slot keeps its earlier body.
            if (def_ != DefKind::MacroT) {
                if (recording_.empty()) {
                    macros_[n].reset();
                } else {
                    // A new body replaces the pointer only, so a replay of the old one keeps its
                    // bytes.
                    macros_[n] = std::make_shared<const std::vector<std::uint8_t>>(recording_);
                }
            }
            recording_.clear();
            recEsc_ = false;
            def_ = DefKind::None;
            return false;
        }
        case DefKind::Drcs:
        case DefKind::Texture: {
            const bool empty = defIndex_ >= 0 && !discarding_ &&
                               out_.picture().definitions[static_cast<std::size_t>(defIndex_)].ops.empty();
            // An empty definition frees the character (or the mask).
            if (def_ == DefKind::Drcs && empty) drcs_[static_cast<std::size_t>(defCode_ - 0x20)] = -1;
            if (def_ == DefKind::Texture && empty) masks_[defCode_] = -1;
            def_ = DefKind::None;
            defIndex_ = -1;
            discarding_ = false;
            out_.drawOnScreen();
            return true;
        }
    }
    return false;
}

Body Definitions::macro(int n) const {
    if (n < 0 || n >= 96) return nullptr;
    const auto k = static_cast<std::size_t>(n);
    if (!macros_[k] || macroBusy_[k]) return nullptr;
    return macros_[k];
}

}  // namespace napterm::decoder
