// What a stream defines: the 96 macros (recorded, then replayed through the
// code-set machine), the DRCS characters and the four programmable texture
// masks, whose drawing goes into a Definition of the display list while one
// is open. Which definition is open, and its recording, live here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_output.h"

namespace napterm::decoder {

using Body = std::shared_ptr<const std::vector<std::uint8_t>>;

enum class DefKind : std::uint8_t { None, Macro, MacroP, MacroT, Drcs, Texture };

class Definitions {
public:
    explicit Definitions(Output& out) : out_(out) { drcs_.fill(-1); }

    DefKind open() const { return def_; }
    // Bytes go to a macro's recording (DEF and DEFT record only).
    bool recordingOnly() const { return def_ == DefKind::Macro || def_ == DefKind::MacroT; }
    bool recordingAndRunning() const { return def_ == DefKind::MacroP; }
    // Drawing goes to a DRCS character or a texture mask.
    bool drawing() const { return def_ == DefKind::Drcs || def_ == DefKind::Texture; }
    std::uint8_t code() const { return defCode_; }

    void openMacro(DefKind kind, std::uint8_t name);
    // `field` is the character field, `maskSize` TEXTURE's mask size: they
    // give the definition's buffer its shape.
    void openDrcs(std::uint8_t code, Vec field);
    void openTexture(std::uint8_t mask, Vec maskSize);
    // Ends the open definition; true when it was a DRCS or texture one.
    bool close();

    // Records a byte of a macro body, within `budget` bytes.
    void record(std::uint8_t b, std::size_t budget) {
        if (recording_.size() < budget) recording_.push_back(b);
    }
    // An ESC seen while recording: whether it begins END or another DEF.
    bool& escapePending() { return recEsc_; }

    // The body to replay for macro n: none when undefined or being defined.
    Body macro(int n) const;
    // The display-list definition for DRCS code c (0x20..0x7F), or -1.
    std::int32_t drcs(std::uint8_t c) const { return drcs_[static_cast<std::size_t>(c - 0x20)]; }
    // The definition for texture mask m (0..3), or -1.
    std::int32_t mask(int m) const { return masks_[static_cast<std::size_t>(m)]; }

    // RESET's bits: forget every macro, every DRCS character.
    void forgetMacros() {
        for (auto& m : macros_) m.reset();
    }
    void forgetDrcs() { drcs_.fill(-1); }

private:
    // Opens a DRCS or texture definition; its index, or -1 when definitions
    // are beyond their limit (its drawing then goes nowhere).
    std::int32_t openDrawing(DefKind kind, std::uint8_t code, bool texture, std::uint8_t name, Vec size);

    Output& out_;
    DefKind def_ = DefKind::None;
    std::uint8_t defCode_ = 0;
    std::int32_t defIndex_ = -1;
    bool discarding_ = false;
    std::vector<std::uint8_t> recording_;
    bool recEsc_ = false;
    std::array<Body, 96> macros_{};
    std::array<bool, 96> macroBusy_{};
    std::array<std::int32_t, 96> drcs_{};
    std::array<std::int32_t, 4> masks_{-1, -1, -1, -1};
};

}  // namespace napterm::decoder
