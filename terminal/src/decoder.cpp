// The decoder: the code-set machine (7/8-bit, C0, C1, G0-G3, escape
// sequences), the presentation state and every command, writing the display
// list of napterm.h. Nothing here knows pixels.
#include "napterm/napterm.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "decoder_tables.h"
#include "pixel_math.h"

namespace napterm {
namespace {

enum Set : std::uint8_t { kPrimary, kPdi, kSupp, kMosaic, kMacro, kDrcs, kNull };

constexpr double kH = 25.0 / 32;  // visible height of the unit screen

using Body = std::shared_ptr<const std::vector<std::uint8_t>>;

struct Source {
    Body body;  // null: the input stream
    std::size_t pos = 0;
    int macro = -1;
};

enum class Param : std::uint8_t { None, ApsRow, ApsCol, NsrRow, NsrCol, RepeatCount, DefName };

enum class DefKind : std::uint8_t { None, Macro, MacroP, MacroT, Drcs, Texture };

std::uint8_t nextAddress(std::uint8_t a) {
    // Bit-reversed increment over four bits: the most significant 0 becomes 1,
    // the 1s to its left become 0. All ones has no successor (returns 16).
    if (a == 15) return 16;
    for (int bit = 3; bit >= 0; --bit) {
        if (!(a & (1 << bit))) return static_cast<std::uint8_t>((a | (1 << bit)) & ~(0xF << (bit + 1)) & 0xF);
    }
    return 16;
}

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> in, const Limits& limits, Picture& pic) : in_(in), lim_(limits), pic_(pic) {
        budget_ = in.size() * limits.macroBytesPerInput + 16384;
        defaultMap(map_);
        pic_.initialMap = map_;
        powerUp();
    }

    void run() {
        static constexpr std::uint8_t kPreamble[] = {0x1B, 0x25, 0x41, 0x18, 0x1B, 0x22, 0x46, 0x1B,
                                                     0x45, 0x1F, 0x40, 0x40, 0x0E, 0x20, 0x7F, 0x7F};
        const std::span<const std::uint8_t> stream = in_;
        in_ = kPreamble;
        pump();
        in_ = stream;
        inPos_ = 0;
        pdiBegun_ = pdiLast_ = 0;  // the preamble's last command ends with the stream's first byte
        counting_ = true;
        pump();
        endOfStream();
    }

private:
    // ---------------------------------------------------------------- input
    int next() {
        while (!stack_.empty()) {
            Source& s = stack_.back();
            if (s.pos < s.body->size()) {
                ++pic_.macroBytes;
                fromInput_ = false;
                return (*s.body)[s.pos++];
            }
            stack_.pop_back();
        }
        fromInput_ = counting_;
        if (inPos_ < in_.size()) return in_[inPos_++];
        return -1;
    }

    // A byte of the stream itself (not a macro's replay, not the preamble)
    // that changed nothing: the share of these tells a picture from noise.
    void passOver(std::uint64_t n = 1) {
        if (fromInput_) pic_.bytesPassedOver += n;
    }

    void pump() {
        for (int b = next(); b >= 0; b = next()) byte(static_cast<std::uint8_t>(b));
    }

    void warn(const char* what) {
        if (pic_.warnings.size() < 32 &&
            std::find(pic_.warnings.begin(), pic_.warnings.end(), what) == pic_.warnings.end())
            pic_.warnings.emplace_back(what);
    }

    // ------------------------------------------------------------ byte level
    void byte(std::uint8_t b) {
        if (def_ == DefKind::Macro || def_ == DefKind::MacroT) {
            record(b);
            return;
        }
        if (def_ == DefKind::MacroP) {
            if (recordTerminates(b)) return;
            // recorded and executed
        }
        execute(b);
    }

    // Recording a macro body: store everything up to END or a DEF control.
    // Returns true when `b` was consumed as (part of) a terminator.
    bool recordTerminates(std::uint8_t b) {
        if (recEsc_) {
            recEsc_ = false;
            if (b >= 0x40 && b <= 0x45) {
                closeDefinition();
                if (b != 0x45) c1(static_cast<std::uint8_t>(b + 0x40));
                return true;
            }
            recording_.push_back(0x1B);
            if (def_ == DefKind::MacroP) execute(0x1B);
            return recordTerminates(b);
        }
        if (b == 0x1B) {
            recEsc_ = true;
            return true;
        }
        if (b >= 0x80 && b <= 0x85) {
            closeDefinition();
            if (b != 0x85) c1(b);
            return true;
        }
        if (recording_.size() < budget_) recording_.push_back(b);
        return false;
    }

    void record(std::uint8_t b) { recordTerminates(b); }

    void execute(std::uint8_t b) {
        if (esc_) {
            escape(b);
            return;
        }
        if (param_ != Param::None) {
            if (parameter(b)) return;
        }
        if (b < 0x20) {
            c0(b);
            return;
        }
        if (b >= 0x80 && b < 0xA0) {
            c1(b);
            return;
        }
        graphic(b);
    }

    // ---------------------------------------------------------- escapes
    void escape(std::uint8_t b) {
        const std::uint8_t c = b & 0x7F;
        if (c >= 0x20 && c <= 0x2F) {
            if (escLen_ < 3) escI_[escLen_] = c;
            ++escLen_;
            return;
        }
        esc_ = false;
        if (c < 0x20 || c == 0x7F || (b >= 0x80 && b < 0xA0)) {
            // Not a final: the partial sequence is dropped, the byte executed.
            execute(b);
            return;
        }
        if (escLen_ == 0) {
            if (c >= 0x40 && c <= 0x5F) {
                c1(static_cast<std::uint8_t>(c + 0x40));
                return;
            }
            endPdi();
            switch (c) {
                case 0x6E: gl_ = 2; break;
                case 0x6F: gl_ = 3; break;
                case 0x7E:
                case 0x6B: gr_ = 1; break;
                case 0x7D:
                case 0x6C: gr_ = 2; break;
                case 0x7C:
                case 0x6D: gr_ = 3; break;
                default: passOver(2); break;  // private or unassigned: ignored
            }
            return;
        }
        endPdi();
        const std::uint8_t i0 = escI_[0];
        if (i0 >= 0x28 && i0 <= 0x2F && i0 != 0x2C) {
            const int slot = i0 <= 0x2B ? i0 - 0x28 : i0 - 0x2C;
            if (escLen_ > 2 || (escLen_ == 2 && escI_[1] != 0x20)) {
                g_[slot] = kNull;
                return;
            }
            Set s = kNull;
            switch (c) {
                case 0x42: s = kPrimary; break;
                case 0x57: s = kPdi; break;
                case 0x7C: s = kSupp; break;
                case 0x7D: s = kMosaic; break;
                case 0x7A: s = kMacro; break;
                case 0x7B: s = kDrcs; break;
                default: break;
            }
            if (escLen_ == 2 && s != kMacro && s != kDrcs) s = kNull;
            g_[slot] = s;
            return;
        }
        if (i0 == 0x24) {
            // Multi-byte (ISO 2022) designation: a set this terminal cannot show.
            int slot = 0;
            if (escLen_ >= 2) {
                const std::uint8_t i1 = escI_[1];
                if (i1 >= 0x28 && i1 <= 0x2B) slot = i1 - 0x28;
                if (i1 >= 0x2D && i1 <= 0x2F) slot = i1 - 0x2C;
            }
            g_[slot] = kNull;
            return;
        }
        // ESC 21/22 (control sets), ESC 25 (complete code) and the rest: no-ops.
    }

    // ------------------------------------------------------- parameters
    // Bytes that follow APS, NSR, REPEAT and the DEF controls. Returns true when
    // `b` was consumed.
    bool parameter(std::uint8_t b) {
        const Param p = param_;
        const std::uint8_t c = b & 0x7F;
        const bool control = c < 0x20 || (b >= 0x80 && b < 0xA0);
        param_ = Param::None;
        switch (p) {
            case Param::ApsRow:
                if (control) return false;
                paramA_ = c;
                param_ = Param::ApsCol;
                return true;
            case Param::ApsCol:
                if (control) return false;
                aps(paramA_ - 0x20, c - 0x20);
                return true;
            case Param::NsrRow:
                if (control) return false;
                paramA_ = c;
                param_ = Param::NsrCol;
                return true;
            case Param::NsrCol:
                if (control) return false;
                if (paramA_ >= 0x40 && c >= 0x40) nsrCursor(paramA_ & 0x3F, c & 0x3F);
                return true;
            case Param::RepeatCount:
                if (c >= 0x40) {
                    for (int k = 0; k < (c & 0x3F) && opsTotal_ < lim_.maxOps; ++k) repeatLast();
                    if ((c & 0x3F) != 0) repeatShiftsIn();
                }
                // A bad count byte is swallowed, as the terminal did; a control runs.
                return !control;
            case Param::DefName: return defName(b, control);
            case Param::None: break;
        }
        return false;
    }

    // ----------------------------------------------------------- graphics
    void graphic(std::uint8_t b) {
        int slot;
        if (single_ >= 0) {
            slot = single_;
            single_ = -1;
        } else {
            slot = b < 0x80 ? gl_ : gr_;
        }
        const std::uint8_t c = b & 0x7F;
        const Set s = static_cast<Set>(g_[slot]);
        switch (s) {
            case kPdi:
                if (c < 0x40) {
                    endPdi();
                    pdiOp_ = c;
                    pdi_.clear();
                    pdiInput_ = fromInput_;
                    pdiBegun_ = pdiLast_ = inPos_;
                } else if (pdiOp_ >= 0) {
                    if (pdi_.size() < budget_) pdi_.push_back(static_cast<std::uint8_t>(c & 0x3F));
                    pdiInput_ += fromInput_;
                    pdiLast_ = inPos_;
                } else {
                    passOver();  // an operand with no command
                }
                return;
            case kMacro: callMacro(c - 0x20); return;
            case kPrimary:
            case kSupp:
                endPdi();
                if (c == 0x7F) {  // DELETE
                    passOver();
                    return;
                }
                if (c == 0x20) {
                    character(CharSet::Blank, 0x20);
                    return;
                }
                character(s == kPrimary ? CharSet::Primary : CharSet::Supplementary, c);
                return;
            case kMosaic:
                endPdi();
                if (c >= 0x40 && c <= 0x5E) {
                    character(CharSet::Blank, 0x20);
                } else {
                    character(CharSet::Mosaic, c == 0x5F ? 0x7F : c);
                }
                return;
            case kDrcs:
                endPdi();
                character(drcs_[c - 0x20] >= 0 ? CharSet::Drcs : CharSet::Blank, c);
                return;
            case kNull:
                endPdi();
                passOver();  // a set this terminal cannot show
                character(CharSet::Blank, 0x20);
                return;
        }
    }

    // --------------------------------------------------------------- C0
    void c0(std::uint8_t b) {
        if (b <= 0x06 || (b >= 0x10 && b <= 0x17)) {  // transmission/device controls
            passOver();
            return;
        }
        if (b == 0x19 || b == 0x1D) {
            single_ = b == 0x19 ? 2 : 3;
            shiftReturn_ = gl_;
            return;
        }
        endPdi();
        single_ = -1;
        switch (b) {
            case 0x07: break;
            case 0x08: apb(); break;
            case 0x09: apf(); break;
            case 0x0A: apd(); break;
            case 0x0B: apu(); break;
            case 0x0C: cs(); break;
            case 0x0D: apr(); break;
            case 0x0E: gl_ = 1; break;
            case 0x0F: gl_ = 0; break;
            case 0x18: break;  // CAN: no macro is running when the stream sends it
            case 0x1A: break;  // SDC
            case 0x1B:
                esc_ = true;
                escLen_ = 0;
                break;
            case 0x1C: param_ = Param::ApsRow; break;
            case 0x1E: home(); break;
            case 0x1F:
                nsr();
                param_ = Param::NsrRow;
                break;
            default: break;
        }
    }

    // --------------------------------------------------------------- C1
    void c1(std::uint8_t b) {
        endPdi();
        single_ = -1;
        switch (b) {
            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83:
            case 0x84:
                if (b == 0x83 && def_ == DefKind::Drcs) {
                    // Chained DEF DRCS: the next code in circular order, no code byte.
                    const std::uint8_t nextCode = static_cast<std::uint8_t>(defCode_ == 0x7F ? 0x20 : defCode_ + 1);
                    closeDefinition();
                    openDrcs(nextCode);
                    return;
                }
                closeDefinition();
                pendingDef_ = b;
                param_ = Param::DefName;
                return;
            case 0x85: closeDefinition(); return;
            case 0x86: param_ = Param::RepeatCount; return;
            case 0x87:
                repeatToEol();
                repeatShiftsIn();
                return;
            case 0x88: reverse_ = true; return;
            case 0x89: reverse_ = false; return;
            case 0x8A: field_ = {1.0 / 80, 5.0 / 128}; return;
            case 0x8B: field_ = {1.0 / 32, 3.0 / 64}; return;
            case 0x8C: field_ = {1.0 / 40, 5.0 / 128}; return;
            case 0x8D: field_ = {1.0 / 40, 5.0 / 64}; return;
            case 0x8F: field_ = {1.0 / 20, 5.0 / 64}; return;
            case 0x8E: blinkStart(); return;
            case 0x9E: blinkStop(color_); return;
            case 0x95: wordWrap_ = true; return;
            case 0x96: wordWrap_ = false; return;
            case 0x97: scroll_ = true; return;
            case 0x98: scroll_ = false; return;
            case 0x99: underline_ = true; return;
            case 0x9A: underline_ = false; return;
            default: return;  // PROTECT, UNPROTECT, EDC1-4, cursor display
        }
    }

    // ------------------------------------------------------- definitions
    // A definition's buffer spans the unit screen along its longer side; the
    // shorter keeps at least px::kMinDefinitionSide of it, so a field or mask
    // of zero width or height never scales its coordinates without bound.
    static Vec definitionSize(double w, double h) {
        const double m = std::max(w, h);
        if (!(m > 0) || !std::isfinite(m)) return {1, 1};
        return {std::max(w / m, px::kMinDefinitionSide), std::max(h / m, px::kMinDefinitionSide)};
    }

    bool defName(std::uint8_t b, bool control) {
        const std::uint8_t c = b & 0x7F;
        const std::uint8_t kind = pendingDef_;
        if (control) return false;
        if (kind == 0x84) {
            if (c < 0x41 || c > 0x44) return true;  // bad mask name: control and byte are null
            openTexture(static_cast<std::uint8_t>(c - 0x41));
            return true;
        }
        if (c < 0x20) return true;
        if (kind == 0x83) {
            openDrcs(c);
            return true;
        }
        def_ = kind == 0x80 ? DefKind::Macro : kind == 0x81 ? DefKind::MacroP : DefKind::MacroT;
        defCode_ = c;
        recording_.clear();
        macroBusy_[c - 0x20] = true;
        return true;
    }

    void openDrcs(std::uint8_t code) {
        if (pic_.definitions.size() >= lim_.maxDefinitions) {
            warn("DRCS/texture definitions beyond the limit dropped");
            def_ = DefKind::Drcs;
            defCode_ = code;
            target_ = &discard_;
            discard_.clear();
            dp_ = {};
            return;
        }
        def_ = DefKind::Drcs;
        defCode_ = code;
        Definition d;
        d.texture = false;
        d.name = code;
        const double w = std::fabs(field_.x), h = std::fabs(field_.y);
        d.size = definitionSize(w, h);
        pic_.definitions.push_back(std::move(d));
        drcs_[code - 0x20] = static_cast<std::int32_t>(pic_.definitions.size() - 1);
        defIndex_ = drcs_[code - 0x20];
        target_ = nullptr;
        dp_ = {};
    }

    void openTexture(std::uint8_t mask) {
        def_ = DefKind::Texture;
        defCode_ = mask;
        masks_[mask] = -1;
        if (pic_.definitions.size() >= lim_.maxDefinitions) {
            warn("DRCS/texture definitions beyond the limit dropped");
            target_ = &discard_;
            discard_.clear();
            dp_ = {};
            return;
        }
        Definition d;
        d.texture = true;
        d.name = static_cast<std::uint8_t>('A' + mask);
        const double w = std::fabs(maskSize_.x), h = std::fabs(maskSize_.y);
        d.size = definitionSize(w, h);
        pic_.definitions.push_back(std::move(d));
        defIndex_ = static_cast<std::int32_t>(pic_.definitions.size() - 1);
        masks_[mask] = defIndex_;
        target_ = nullptr;
        dp_ = {};
    }

    void closeDefinition() {
        switch (def_) {
            case DefKind::None: return;
            case DefKind::Macro:
            case DefKind::MacroP:
            case DefKind::MacroT: {
                const int n = defCode_ - 0x20;
                macroBusy_[n] = false;
                if (def_ != DefKind::MacroT) {
                    if (recording_.empty()) {
                        macros_[n].reset();
                    } else {
                        macros_[n] = std::make_shared<const std::vector<std::uint8_t>>(recording_);
                    }
                }
                recording_.clear();
                recEsc_ = false;
                def_ = DefKind::None;
                return;
            }
            case DefKind::Drcs:
            case DefKind::Texture: {
                endPdi();
                if (def_ == DefKind::Drcs && defIndex_ >= 0 && target_ == nullptr &&
                    pic_.definitions[static_cast<std::size_t>(defIndex_)].ops.empty()) {
                    drcs_[defCode_ - 0x20] = -1;  // an empty definition frees the character
                }
                if (def_ == DefKind::Texture && defIndex_ >= 0 && target_ == nullptr &&
                    pic_.definitions[static_cast<std::size_t>(defIndex_)].ops.empty()) {
                    masks_[defCode_] = -1;
                }
                def_ = DefKind::None;
                defIndex_ = -1;
                target_ = nullptr;
                dp_ = {};
                return;
            }
        }
    }

    void callMacro(int n) {
        if (n < 0 || n >= 96 || !macros_[n] || macroBusy_[n]) return;
        if (static_cast<int>(stack_.size()) >= lim_.maxMacroDepth) {
            warn("macro nesting beyond the limit");
            return;
        }
        // Bytes of every call are counted when it starts, so nested calls cannot
        // replay more than the budget between them.
        if (macroCommitted_ + macros_[n]->size() > budget_) {
            warn("macro expansion beyond the limit");
            return;
        }
        macroCommitted_ += macros_[n]->size();
        stack_.push_back(Source{macros_[n], 0, n});
    }

    // ------------------------------------------------------------- state
    static void defaultMap(std::array<std::array<std::uint8_t, 3>, 16>& m) {
        for (int k = 0; k < 8; ++k) {
            const auto v = static_cast<std::uint8_t>(9 * k);
            m[static_cast<std::size_t>(k)] = {v, v, v};
        }
        m[8] = {0, 0, 63};
        m[9] = {47, 0, 63};
        m[10] = {63, 0, 32};
        m[11] = {63, 16, 0};
        m[12] = {63, 63, 0};
        m[13] = {16, 63, 0};
        m[14] = {0, 63, 32};
        m[15] = {0, 47, 63};
    }

    void powerUp() {
        resetCodes();
        resetDomain();
        resetText();
        resetTexture();
        mode_ = 0;
        color_ = 7;
        bg_ = 0;
    }

    void resetCodes() {
        g_ = {kPrimary, kPdi, kSupp, kMosaic};
        gl_ = 0;
        gr_ = 1;
        single_ = -1;
        shiftReturn_ = 0;
    }
    void resetDomain() {
        mvLen_ = 3;
        svLen_ = 1;
        threeD_ = false;
        pel_ = {};
    }
    void resetText() {
        field_ = {1.0 / 40, 5.0 / 128};
        rotation_ = 0;
        path_ = 0;
        interchar_ = 0;
        interrow_ = 0;
        move_ = 0;
        cursorStyle_ = 0;
        reverse_ = underline_ = wordWrap_ = scroll_ = false;
        activeOrigin_ = {0, 0};
        activeSize_ = {1, 1};
    }
    void resetTexture() {
        line_ = 0;
        fill_ = 0;
        highlight_ = false;
        maskSize_ = {1.0 / 40, 5.0 / 128};
    }

    void setMapEntry(std::uint8_t index, std::array<std::uint8_t, 3> rgb) {
        if (index > 15) return;
        map_[index] = rgb;
        Op op;
        op.kind = OpKind::SetColor;
        op.index = index;
        op.rgb = rgb;
        emit(op, true);
    }

    void restoreMap() {
        std::array<std::array<std::uint8_t, 3>, 16> d{};
        defaultMap(d);
        for (std::uint8_t k = 0; k < 16; ++k) {
            if (map_[k] != d[k]) setMapEntry(k, d[k]);
        }
        used_.fill(false);
    }

    // Mode 0: the map entry for a colour value.
    std::uint8_t allocate(std::array<std::uint8_t, 3> rgb) {
        for (std::uint8_t k = 0; k < 16; ++k) {
            if (map_[k] == rgb) return k;
        }
        for (std::uint8_t k = 1; k < 16; ++k) {
            if (k == 7 || used_[k]) continue;
            used_[k] = true;
            setMapEntry(k, rgb);
            return k;
        }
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

    // ------------------------------------------------------------ emitting
    std::vector<Op>& target() {
        if (target_) return *target_;
        if (defIndex_ >= 0 && (def_ == DefKind::Drcs || def_ == DefKind::Texture))
            return pic_.definitions[static_cast<std::size_t>(defIndex_)].ops;
        return pic_.ops;
    }

    Style style() const {
        Style s;
        s.color = transparent_ ? kTransparent : color_;
        s.background = bg_;
        s.mode = static_cast<ColourMode>(mode_);
        // TEXTURE's two- and three-bit fields: 0..3 and 0..7.
        s.line = static_cast<LineTexture>(line_);
        s.fill = static_cast<FillPattern>(fill_);
        s.highlight = highlight_;
        s.pel = pel_;
        s.maskSize = maskSize_;
        s.mask = fill_ >= 4 ? masks_[fill_ - 4] : -1;
        return s;
    }

    bool emit(Op op, bool screen = false) {
        std::vector<Op>& t = screen ? pic_.ops : target();
        if (opsTotal_ >= lim_.maxOps) {
            warn("display list beyond the limit");
            return false;
        }
        ++opsTotal_;
        if (counting_) {
            // A command's entry came with the operands read so far (one command
            // may draw several), not with the byte that ended the command.
            const std::size_t begun = reader_ ? pdiBegun_ : inPos_;
            const std::size_t arrived = reader_ ? std::min(pdiLast_, pdiBegun_ + reader_->pos) : inPos_;
            op.begun = static_cast<std::uint32_t>(std::min<std::size_t>(begun, UINT32_MAX));
            op.arrived = static_cast<std::uint32_t>(std::min<std::size_t>(arrived, UINT32_MAX));
        }
        t.push_back(op);
        return true;
    }

    std::uint32_t pushPoint(Vec v) {
        pic_.points.push_back(v);
        return static_cast<std::uint32_t>(pic_.points.size() - 1);
    }

    bool roomFor(std::size_t n) {
        if (pic_.points.size() + n > lim_.maxPoints) {
            warn("vertices beyond the limit");
            return false;
        }
        return true;
    }

    void shape(OpKind kind, bool filled, std::span<const Vec> pts) {
        if (pts.empty() || !roomFor(pts.size())) return;
        Op op;
        op.kind = kind;
        op.filled = filled;
        op.style = style();
        op.first = static_cast<std::uint32_t>(pic_.points.size());
        op.count = static_cast<std::uint32_t>(pts.size());
        for (const Vec& v : pts) pic_.points.push_back(v);
        if (!emit(op)) pic_.points.resize(op.first);
    }

    void clearScreen(std::uint8_t index) {
        Op op;
        op.kind = OpKind::Clear;
        op.style = style();
        op.style.color = index;
        op.style.fill = FillPattern::Solid;
        emit(op);
    }

    // ------------------------------------------------------------- PDIs
    struct Reader {
        const std::vector<std::uint8_t>& d;
        std::size_t pos = 0;
        int mv, sv;
        bool threeD;
        std::ptrdiff_t shortItem = -1;  // where the first value that ran out of operands began
        std::size_t itemStart = 0;
        bool more() const { return pos < d.size(); }
        void begin() { itemStart = pos; }
        // A missing operand reads as 0, as the terminal read it.
        std::uint8_t take() {
            if (pos < d.size()) return d[pos++];
            if (shortItem < 0) shortItem = static_cast<std::ptrdiff_t>(itemStart);
            return 0;
        }
        std::uint8_t fixed() {
            begin();
            return take();
        }
        Vec point() {
            begin();
            std::int64_t xi = 0, yi = 0;
            const int per = threeD ? 2 : 3;
            for (int k = 0; k < mv; ++k) {
                const std::uint8_t b = take();
                if (threeD) {
                    xi = (xi << 2) | ((b >> 4) & 3);
                    yi = (yi << 2) | ((b >> 2) & 3);
                } else {
                    xi = (xi << 3) | ((b >> 3) & 7);
                    yi = (yi << 3) | (b & 7);
                }
            }
            const int bits = per * mv;
            const std::int64_t half = std::int64_t{1} << (bits - 1);
            if (xi >= half) xi -= 2 * half;
            if (yi >= half) yi -= 2 * half;
            return {static_cast<double>(xi) / static_cast<double>(half),
                    static_cast<double>(yi) / static_cast<double>(half)};
        }
        std::array<std::uint8_t, 3> colour() {
            begin();
            std::uint32_t g = 0, r = 0, b = 0;
            for (int k = 0; k < mv; ++k) {
                const std::uint8_t v = take();
                g = (g << 2) | (((v >> 5) & 1) << 1) | ((v >> 2) & 1);
                r = (r << 2) | (((v >> 4) & 1) << 1) | ((v >> 1) & 1);
                b = (b << 2) | (((v >> 3) & 1) << 1) | (v & 1);
            }
            const int bits = 2 * mv;
            auto six = [bits](std::uint32_t x) {
                return static_cast<std::uint8_t>(bits >= 6 ? x >> (bits - 6) : x << (6 - bits));
            };
            return {six(r), six(g), six(b)};
        }
        // A map address from a single value: its top four bits.
        std::uint8_t address() {
            begin();
            std::uint32_t v = 0;
            for (int k = 0; k < sv; ++k) v = (v << 6) | take();
            return static_cast<std::uint8_t>(v >> (6 * sv - 4));
        }
        std::size_t operands(int len) const {
            const std::size_t rest = d.size() - std::min(pos, d.size());
            return (rest + static_cast<std::size_t>(len) - 1) / static_cast<std::size_t>(len);
        }
    };

    void endPdi(bool atEnd = false) {
        if (pdiOp_ < 0) return;
        const int op = pdiOp_;
        pdiOp_ = -1;
        Reader r{pdi_, 0, mvLen_, svLen_, threeD_};
        // What it draws came with its own bytes, not with the one that ended it.
        reader_ = &r;
        const bool known = runPdi(op, atEnd, r);
        reader_ = nullptr;
        // Operands the command did not use, or that ran out in the middle of
        // one value, changed nothing; nor did a command with nothing complete.
        const std::size_t used = r.shortItem < 0 ? std::min(r.pos, pdi_.size()) : static_cast<std::size_t>(r.shortItem);
        std::size_t wasted = pdi_.size() - used;
        if (!known || r.shortItem == 0) wasted = pdi_.size() + 1;
        pic_.bytesPassedOver += std::min<std::uint64_t>(wasted, pdiInput_);
        pdi_.clear();
        pdiInput_ = 0;
    }

    void endOfStream() {
        endPdi(true);
        if (def_ == DefKind::Drcs || def_ == DefKind::Texture) closeDefinition();
    }

    void moveDp(Vec v) {
        dp_ = v;
        if (move_ == 0 || move_ == 2) cursorFromDp();
    }

    // Runs one command; false for a command this terminal does not know.
    bool runPdi(int op, bool atEnd, Reader& r) {
        const std::size_t nmv = r.operands(mvLen_);
        switch (op) {
            case 0x20: {
                const std::uint8_t b1 = r.fixed(), b2 = r.fixed();
                reset(b1, b2);
                return true;
            }
            case 0x21: {
                const std::uint8_t f = r.fixed();
                threeD_ = (f & 0x20) != 0;
                mvLen_ = ((f >> 2) & 7) + 1;
                svLen_ = (f & 3) + 1;
                r.mv = mvLen_;
                r.sv = svLen_;
                r.threeD = threeD_;
                if (r.more()) pel_ = r.point();
                return true;
            }
            case 0x22: {
                const std::uint8_t b1 = r.fixed(), b2 = r.fixed();
                interchar_ = (b1 >> 4) & 3;
                path_ = (b1 >> 2) & 3;
                rotation_ = b1 & 3;
                cursorStyle_ = (b2 >> 4) & 3;
                move_ = (b2 >> 2) & 3;
                interrow_ = b2 & 3;
                if (r.more()) field_ = r.point();
                if (move_ == 0 || move_ == 1) dpFromCursor();
                return true;
            }
            case 0x23: {
                const std::uint8_t b = r.fixed();
                fill_ = (b >> 3) & 7;
                highlight_ = (b & 4) != 0;
                line_ = b & 3;
                if (r.more()) maskSize_ = r.point();
                return true;
            }
            case 0x24:
            case 0x25:
            case 0x26:
            case 0x27: {
                const std::size_t n = std::max<std::size_t>(nmv, 1);
                for (std::size_t k = 0; k < n; ++k) {
                    const Vec v = r.point();
                    const Vec p = (op & 1) ? Vec{dp_.x + v.x, dp_.y + v.y} : v;
                    moveDp(p);
                    if (op >= 0x26) {
                        const Vec pts[] = {p};
                        shape(OpKind::Point, false, pts);
                    }
                }
                return true;
            }
            case 0x28:
            case 0x29: {
                // With no operand at all the end point is zero-filled: LINE draws
                // to the origin, the relative form a dot where it stands.
                if (nmv == 0 && atEnd) return true;
                std::vector<Vec> pts{dp_};
                Vec at = dp_;
                for (std::size_t k = 0; k < std::max<std::size_t>(nmv, 1); ++k) {
                    const Vec v = r.point();
                    at = op == 0x28 ? v : Vec{at.x + v.x, at.y + v.y};
                    pts.push_back(at);
                }
                shape(OpKind::Line, false, pts);
                moveDp(at);
                return true;
            }
            case 0x2A:
            case 0x2B: {
                // No operand at all: a dot at the zero-filled point, the origin.
                const std::size_t groups = atEnd ? nmv / 2 : std::max<std::size_t>((nmv + 1) / 2, 1);
                for (std::size_t k = 0; k < groups; ++k) {
                    const Vec a = r.point();
                    const Vec v = r.point();
                    const Vec b = op == 0x2A ? v : Vec{a.x + v.x, a.y + v.y};
                    const Vec pts[] = {a, b};
                    shape(OpKind::Line, false, pts);
                    moveDp(b);
                }
                return true;
            }
            case 0x2C:
            case 0x2D:
            case 0x2E:
            case 0x2F: {
                if (atEnd) return true;  // the terminal waits for a byte that ends an arc
                std::vector<Vec> pts;
                Vec at = op >= 0x2E ? r.point() : dp_;
                pts.push_back(at);
                std::size_t n = op >= 0x2E ? (nmv > 0 ? nmv - 1 : 0) : nmv;
                n = std::min(n, lim_.maxVertices);
                for (std::size_t k = 0; k < n; ++k) {
                    const Vec v = r.point();
                    at = {at.x + v.x, at.y + v.y};
                    pts.push_back(at);
                }
                if (pts.size() == 1) pts.push_back(pts[0]);
                shape(OpKind::Arc, (op & 1) != 0, pts);
                moveDp(pts.size() == 2 ? pts[0] : pts.back());
                return true;
            }
            case 0x30:
            case 0x31:
            case 0x32:
            case 0x33: {
                const bool set = op >= 0x32;
                std::size_t groups =
                    set ? (atEnd ? nmv / 2 : std::max<std::size_t>((nmv + 1) / 2, 1)) : std::max<std::size_t>(nmv, 1);
                if (!set && atEnd) groups = nmv;
                for (std::size_t k = 0; k < groups; ++k) {
                    const Vec corner = set ? r.point() : dp_;
                    const Vec size = r.point();
                    const Vec pts[] = {corner, size};
                    shape(OpKind::Rect, (op & 1) != 0, pts);
                    moveDp({corner.x + size.x, corner.y});
                }
                return true;
            }
            case 0x34:
            case 0x35:
            case 0x36:
            case 0x37: {
                if (atEnd) return true;  // the terminal waits for a byte that ends a polygon
                std::vector<Vec> pts;
                Vec at = op >= 0x36 ? r.point() : dp_;
                const Vec first = at;
                pts.push_back(at);
                std::size_t n = op >= 0x36 ? (nmv > 0 ? nmv - 1 : 0) : nmv;
                for (std::size_t k = 0; k < n; ++k) {
                    const Vec v = r.point();
                    if (v.x == 0 && v.y == 0) continue;
                    at = {at.x + v.x, at.y + v.y};
                    if (pts.size() < lim_.maxVertices) pts.push_back(at);
                }
                shape(OpKind::Polygon, (op & 1) != 0, pts);
                moveDp(first);
                return true;
            }
            case 0x38: {
                if (nmv == 0) {
                    activeOrigin_ = {0, 0};
                    activeSize_ = {1, 1};
                } else if (nmv == 1) {
                    activeOrigin_ = dp_;
                    activeSize_ = r.point();
                } else {
                    activeOrigin_ = r.point();
                    activeSize_ = r.point();
                }
                moveDp(activeOrigin_);
                return true;
            }
            case 0x39:
                if (!atEnd) incrementalPoint(r);
                return true;
            case 0x3A:
            case 0x3B:
                if (!atEnd) incrementalLine(r, op == 0x3B);
                return true;
            case 0x3C: {
                if (nmv == 0) {
                    if (mode_ == 0) transparent_ = true;
                    return true;
                }
                if (mode_ == 0) {
                    transparent_ = false;
                    color_ = allocate(r.colour());
                    return true;
                }
                std::uint8_t a = color_;
                for (std::size_t k = 0; k < nmv && a < 16; ++k) {
                    const auto c = r.colour();
                    used_[a] = true;
                    setMapEntry(a, c);
                    a = nextAddress(a);
                }
                return true;
            }
            case 0x3D: {
                if (r.fixed() != 0x1C) return true;
                std::uint32_t t = 0;
                while (r.more()) t += r.fixed();
                Op w;
                w.kind = OpKind::Wait;
                w.tenths = t;
                w.offset = static_cast<std::uint32_t>(inPos_);
                emit(w, true);
                return true;
            }
            case 0x3E: {
                const std::size_t nsv = r.operands(svLen_);
                transparent_ = false;
                if (nsv == 0) {
                    mode_ = 0;
                    return true;
                }
                const std::uint8_t a = r.address();
                if (nsv == 1) {
                    mode_ = 1;
                    color_ = a;
                    return true;
                }
                const std::uint8_t b = r.address();
                mode_ = 2;
                if (a != b) color_ = a;
                bg_ = b;
                used_[a] = used_[b] = true;
                return true;
            }
            case 0x3F: {
                if (!r.more()) {
                    blinkStop(color_);
                    return true;
                }
                std::uint8_t from = color_;
                while (r.more() && from < 16) {
                    const std::uint8_t to = r.address();
                    const std::uint8_t on = r.fixed(), off = r.fixed(), delay = r.fixed();
                    blink(from, to, on, off, delay);
                    from = nextAddress(from);
                }
                return true;
            }
            default: return false;
        }
    }

    void blink(std::uint8_t from, std::uint8_t to, std::uint8_t on, std::uint8_t off, std::uint8_t delay) {
        if (on == 0 || off == 0) {
            Op s;
            s.kind = OpKind::BlinkStop;
            s.index = from;
            s.to = to;
            emit(s, true);
            return;
        }
        if (blinks_ >= lim_.maxBlinkProcesses) {
            warn("blink processes beyond the limit");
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
        emit(b, true);
    }

    void blinkStop(std::uint8_t from) {
        Op s;
        s.kind = OpKind::BlinkStop;
        s.index = from;
        s.to = 255;
        emit(s, true);
    }

    void blinkStart() {
        std::uint8_t from = color_;
        if (mode_ == 0) {
            // A fresh entry of the same colour: what was drawn before keeps still.
            for (std::uint8_t k = 1; k < 16; ++k) {
                if (k == 7 || used_[k] || k == color_) continue;
                used_[k] = true;
                setMapEntry(k, map_[color_]);
                color_ = k;
                from = k;
                break;
            }
        }
        blink(from, mode_ == 2 ? bg_ : 0, 5, 5, 0);
    }

    void reset(std::uint8_t b1, std::uint8_t b2) {
        if (b1 & 1) resetDomain();
        switch ((b1 >> 1) & 3) {
            case 1:
                mode_ = 0;
                restoreMap();
                color_ = 7;
                break;
            case 2:
                restoreMap();
                if (mode_ == 0) color_ = 7;
                mode_ = 1;
                break;
            case 3:
                mode_ = 1;
                restoreMap();
                color_ = 7;
                break;
            default: break;
        }
        if (((b1 >> 1) & 3) != 0) transparent_ = false;
        switch ((b1 >> 3) & 7) {
            case 1:
            case 7: clearScreen(0); break;
            case 2:
            case 5:
            case 6: clearScreen(transparent_ ? kTransparent : color_); break;
            default: break;
        }
        if (b2 & 1) {
            resetText();
            home();
        }
        if (b2 & 2) {
            Op s;
            s.kind = OpKind::BlinkStop;
            s.index = 255;
            s.to = 255;
            emit(s, true);
            blinks_ = 0;
        }
        if (b2 & 8) resetTexture();
        if (b2 & 16) {
            for (auto& m : macros_) m.reset();
        }
        if (b2 & 32) drcs_.fill(-1);
    }

    void incrementalPoint(Reader& r) {
        const int p = r.fixed();
        if (p == 0 || p > 48) return;
        const double step = 1.0 / static_cast<double>(std::int64_t{1} << (3 * mvLen_ - 1));
        Vec pel = pel_;
        if (pel.x == 0) pel.x = step;
        if (pel.y == 0) pel.y = step;
        const double fx0 = std::min(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
        const double fx1 = std::max(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
        const double fy0 = std::min(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
        const double fy1 = std::max(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
        constexpr double eps = 1e-9;
        auto inside = [&](Vec at) {
            const double x0 = pel.x > 0 ? at.x : at.x + pel.x, x1 = x0 + std::fabs(pel.x);
            const double y0 = pel.y > 0 ? at.y : at.y + pel.y, y1 = y0 + std::fabs(pel.y);
            return x0 >= fx0 - eps && x1 <= fx1 + eps && y0 >= fy0 - eps && y1 <= fy1 + eps;
        };
        Vec at = dp_;
        if (!inside(at)) return;
        const std::size_t totalBits = (pdi_.size() - r.pos) * 6;
        std::size_t bit = r.pos * 6;
        const std::size_t endBit = bit + totalBits;
        r.pos = pdi_.size();  // the bits below are read straight from the operands
        auto readBits = [&](int n) {
            std::uint64_t v = 0;
            for (int k = 0; k < n; ++k) {
                const std::size_t byteIx = bit / 6;
                const int sh = 5 - static_cast<int>(bit % 6);
                v = (v << 1) | ((pdi_[byteIx] >> sh) & 1);
                ++bit;
            }
            return v;
        };
        Op row;
        row.kind = OpKind::Raster;
        row.style = style();
        row.pelRun = pel;
        auto flush = [&]() {
            if (row.count > 0) emit(row);
            row.count = 0;
        };
        row.origin = at;
        row.first = static_cast<std::uint32_t>(pic_.cells.size());
        while (bit + static_cast<std::size_t>(p) <= endBit) {
            const std::uint64_t v = readBits(p);
            std::uint8_t index;
            if (mode_ == 0) {
                // Interleaved G R B bits, MSB first, as a colour value.
                std::uint32_t g = 0, rr = 0, b = 0;
                int ng = 0, nr = 0, nb = 0;
                for (int k = 0; k < p; ++k) {
                    const unsigned bitv = (v >> (p - 1 - k)) & 1;
                    if (k % 3 == 0) {
                        g = (g << 1) | bitv;
                        ++ng;
                    }
                    if (k % 3 == 1) {
                        rr = (rr << 1) | bitv;
                        ++nr;
                    }
                    if (k % 3 == 2) {
                        b = (b << 1) | bitv;
                        ++nb;
                    }
                }
                auto six = [](std::uint32_t x, int n) {
                    if (n == 0) return std::uint8_t{0};
                    const std::uint32_t full = (1u << n) - 1;
                    return static_cast<std::uint8_t>(std::min<std::uint32_t>(63, (x * 63 + full / 2) / full));
                };
                index = allocate({six(rr, nr), six(g, ng), six(b, nb)});
            } else if (p <= 4) {
                index = static_cast<std::uint8_t>(v << (4 - p));
            } else {
                index = static_cast<std::uint8_t>(v >> (p - 4));
            }
            if (pic_.cells.size() >= lim_.maxPoints) {
                warn("raster cells beyond the limit");
                break;
            }
            pic_.cells.push_back(index);
            ++row.count;
            at.x += pel.x;
            if (!inside(at)) {
                // Row full: the rest of this data byte is dropped.
                flush();
                bit = ((bit + 5) / 6) * 6;
                if (bit >= endBit) break;
                at.x = pel.x > 0 ? fx0 : fx1;
                const Vec down{at.x, at.y + pel.y};
                if (inside(down)) {
                    at = down;
                } else {
                    Op s;
                    s.kind = OpKind::Scroll;
                    s.style = style();
                    s.first = pushPoint({0, -pel.y});
                    s.origin = {fx0, fy0};
                    s.field = {fx1 - fx0, fy1 - fy0};
                    emit(s);
                }
                row.origin = at;
                row.first = static_cast<std::uint32_t>(pic_.cells.size());
            }
        }
        flush();
        dp_ = at;
    }

    void incrementalLine(Reader& r, bool poly) {
        Vec step = r.point();
        std::vector<Vec> pts{dp_};
        const Vec start = dp_;
        Vec at = dp_;
        bool draw = true;
        std::vector<int> codes;
        while (r.more()) {
            const std::uint8_t b = r.fixed();
            codes.push_back((b >> 4) & 3);
            codes.push_back((b >> 2) & 3);
            codes.push_back(b & 3);
        }
        auto flushLine = [&]() {
            if (pts.size() >= 2 && !poly) shape(OpKind::Line, false, pts);
            pts.clear();
        };
        for (std::size_t k = 0; k < codes.size(); ++k) {
            int c = codes[k];
            if (c == 0) {
                if (++k >= codes.size()) break;
                int m = codes[k];
                if (m == 0) {
                    if (poly) {
                        if (++k >= codes.size()) break;
                        m = codes[k];
                    } else {
                        if (draw) flushLine();
                        draw = !draw;
                        if (draw) pts.push_back(at);
                        continue;
                    }
                }
                if (m & 1) step.x = -step.x;
                if (m & 2) step.y = -step.y;
                continue;
            }
            if (c & 1) at.x += step.x;
            if (c & 2) at.y += step.y;
            if (draw || poly) {
                if (pts.size() < lim_.maxVertices * 16) pts.push_back(at);
            }
        }
        if (poly) {
            if (!pts.empty()) pts.insert(pts.begin(), start);
            shape(OpKind::Polygon, true, pts);
            moveDp(start);
        } else {
            if (draw) flushLine();
            moveDp(at);
        }
    }

    // -------------------------------------------------------------- text
    // Field axes after rotation: u along the glyph's baseline, v up the glyph.
    void axes(Vec& u, Vec& v) const {
        const double w = std::fabs(field_.x), h = std::fabs(field_.y);
        switch (rotation_) {
            case 1:
                u = {0, w};
                v = {-h, 0};
                break;
            case 2:
                u = {-w, 0};
                v = {0, -h};
                break;
            case 3:
                u = {0, -w};
                v = {h, 0};
                break;
            default:
                u = {w, 0};
                v = {0, h};
                break;
        }
    }
    // The box a field at `at` covers: x0, y0, x1, y1.
    std::array<double, 4> box(Vec at) const {
        Vec u, v;
        axes(u, v);
        const double xs[] = {at.x, at.x + u.x, at.x + v.x, at.x + u.x + v.x};
        const double ys[] = {at.y, at.y + u.y, at.y + v.y, at.y + u.y + v.y};
        return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                *std::max_element(ys, ys + 4)};
    }
    double extentX() const { return (rotation_ & 1) ? std::fabs(field_.y) : std::fabs(field_.x); }
    double extentY() const { return (rotation_ & 1) ? std::fabs(field_.x) : std::fabs(field_.y); }
    static double spacing(int k) {
        static constexpr double f[] = {1.0, 1.25, 1.5, 2.0};
        return f[k & 3];
    }
    double advance() const { return (path_ <= 1 ? extentX() : extentY()) * spacing(interchar_ == 3 ? 0 : interchar_); }
    double rowStep() const { return (path_ <= 1 ? extentY() : extentX()) * spacing(interrow_); }

    bool activeRule(Vec at) const {
        const auto b = box(at);
        const double fx0 = std::min(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
        const double fx1 = std::max(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
        const double fy0 = std::min(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
        const double fy1 = std::max(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
        const bool whole = fx0 <= 1e-9 && fy0 <= 1e-9 && fx1 >= 1 - 1e-9 && fy1 >= 1 - 1e-9;
        constexpr double e = 1e-9;
        // The terminal keeps to the active field while the cursor itself is in it
        // (a line that ran up to the field's edge still returns into the field).
        (void)b;
        return !whole && at.x >= fx0 - e && at.x <= fx1 + e && at.y >= fy0 - e && at.y <= fy1 + e;
    }
    // Limits (x0, y0, x1, y1) for the cursor's field: the active field when the
    // field lies in it, else the unit screen (wrap) or the display area.
    std::array<double, 4> area(bool display, Vec at) const {
        if (activeRule(at)) {
            return {std::min(activeOrigin_.x, activeOrigin_.x + activeSize_.x),
                    std::min(activeOrigin_.y, activeOrigin_.y + activeSize_.y),
                    std::max(activeOrigin_.x, activeOrigin_.x + activeSize_.x),
                    std::max(activeOrigin_.y, activeOrigin_.y + activeSize_.y)};
        }
        return {0, 0, 1, display ? kH : 1};
    }
    static bool fits(const std::array<double, 4>& b, const std::array<double, 4>& a) {
        constexpr double e = 1e-9;
        return b[0] >= a[0] - e && b[1] >= a[1] - e && b[2] <= a[2] + e && b[3] <= a[3] + e;
    }

    void setCursor(Vec c) {
        cursor_ = c;
        if (move_ == 0 || move_ == 1) dpFromCursor();
    }
    void dpFromCursor() {
        dp_ = cursor_;
        if (cursorStyle_ >= 2) {
            Vec u, v;
            axes(u, v);
            dp_ = {cursor_.x + (u.x + v.x) / 2, cursor_.y + (u.y + v.y) / 2};
        }
    }
    void cursorFromDp() {
        Vec c = dp_;
        if (cursorStyle_ >= 2) {
            Vec u, v;
            axes(u, v);
            c = {c.x - (u.x + v.x) / 2, c.y - (u.y + v.y) / 2};
        }
        // Keep the whole field on the unit screen.
        const auto b = box(c);
        if (b[0] < 0) c.x -= b[0];
        if (b[2] > 1) c.x -= b[2] - 1;
        if (b[1] < 0) c.y -= b[1];
        if (b[3] > 1) c.y -= b[3] - 1;
        cursor_ = c;
        wrap_ = 0;
    }

    void home() {
        const auto b = box({0, 0});
        setCursor({-b[0], kH - b[3]});
        wrap_ = 0;
    }

    void cs() {
        if (def_ == DefKind::Drcs || def_ == DefKind::Texture) {
            clearScreen(0);
            return;
        }
        clearScreen(mode_ == 2 ? bg_ : 0);
        home();
    }

    void aps(int row, int col) {
        setCursor({col * std::fabs(field_.x), row * std::fabs(field_.y)});
        wrap_ = 0;
    }

    void nsr() {
        resetCodes();
        resetDomain();
        resetText();
        resetTexture();
        mode_ = 0;
        transparent_ = false;
        color_ = allocate({63, 63, 63});
    }

    void nsrCursor(int row, int col) {
        Vec c{col / 40.0, kH - (row + 1) * (5.0 / 128)};
        c.x = std::clamp(c.x, 0.0, 1 - 1.0 / 40);
        c.y = std::clamp(c.y, 0.0, kH - 5.0 / 128);
        setCursor(c);
    }

    Vec along(double d) const {
        switch (path_) {
            case 1: return {-d, 0};
            case 2: return {0, d};
            case 3: return {0, -d};
            default: return {d, 0};
        }
    }
    // Perpendicular at -90 degrees from the path (APD).
    Vec down(double d) const {
        switch (path_) {
            case 1: return {0, d};
            case 2: return {d, 0};
            case 3: return {-d, 0};
            default: return {0, -d};
        }
    }

    // After an automatic line break an explicit APR APD (or APD APR) pair is a
    // null operation: wrap_ 1 = just wrapped, 2 = its APR seen, 3 = its APD seen.
    void apr() {
        if (wrap_ == 1) {
            wrap_ = 2;
            return;
        }
        if (wrap_ == 3) {
            wrap_ = 0;
            return;
        }
        wrap_ = 0;
        lineStart();
    }

    void lineStart() {
        const auto a = area(true, cursor_);
        const auto b = box(cursor_);
        Vec c = cursor_;
        switch (path_) {
            case 1: c.x += a[2] - b[2]; break;
            case 2: c.y += a[1] - b[1]; break;
            case 3: c.y += a[3] - b[3]; break;
            default: c.x += a[0] - b[0]; break;
        }
        setCursor(c);
    }

    void rowMove(double sign) {
        const Vec d = down(rowStep() * sign);
        Vec c{cursor_.x + d.x, cursor_.y + d.y};
        const auto a = area(true, cursor_);
        const auto b = box(c);
        if (!fits(b, a)) {
            if (scroll_) {
                double sx = 0, sy = 0;
                if (b[1] < a[1]) sy = a[1] - b[1];
                if (b[3] > a[3]) sy = a[3] - b[3];
                if (b[0] < a[0]) sx = a[0] - b[0];
                if (b[2] > a[2]) sx = a[2] - b[2];
                Op s;
                s.kind = OpKind::Scroll;
                s.style = style();
                s.first = pushPoint({sx, sy});
                s.origin = {a[0], a[1]};
                s.field = {a[2] - a[0], a[3] - a[1]};
                emit(s);
                c.x += sx;
                c.y += sy;
            } else {
                // To the opposite edge, the field wholly inside.
                if (b[1] < a[1] - 1e-9) c.y += a[3] - b[3];
                else if (b[3] > a[3] + 1e-9) c.y += a[1] - b[1];
                if (b[0] < a[0] - 1e-9) c.x += a[2] - b[2];
                else if (b[2] > a[2] + 1e-9) c.x += a[0] - b[0];
            }
        }
        setCursor(c);
    }

    void apd() {
        if (wrap_ == 1) {
            wrap_ = 3;
            return;
        }
        if (wrap_ == 2) {
            wrap_ = 0;
            return;
        }
        wrap_ = 0;
        rowMove(1);
    }
    void apu() {
        wrap_ = 0;
        rowMove(-1);
    }

    void stepCursor(double d, bool forward) {
        const Vec s = along(forward ? d : -d);
        Vec c{cursor_.x + s.x, cursor_.y + s.y};
        const auto a = area(true, cursor_);
        if (!fits(box(c), a)) {
            cursor_ = c;
            // Opposite edge along the path, then a row move.
            const auto b = box(c);
            Vec e = c;
            switch (path_) {
                case 1: e.x += forward ? a[2] - b[2] : a[0] - b[0]; break;
                case 2: e.y += forward ? a[1] - b[1] : a[3] - b[3]; break;
                case 3: e.y += forward ? a[3] - b[3] : a[1] - b[1]; break;
                default: e.x += forward ? a[0] - b[0] : a[2] - b[2]; break;
            }
            cursor_ = e;
            rowMove(forward ? 1 : -1);
            return;
        }
        setCursor(c);
    }
    void apf() {
        wrap_ = 0;
        stepCursor(advance(), true);
    }
    void apb() {
        wrap_ = 0;
        stepCursor(advance(), false);
    }

    int widthClass(CharSet set, std::uint8_t code) const {
        if (set == CharSet::Primary) return tables::kPrimaryWidth[code - 0x20];
        if (set == CharSet::Supplementary) return std::max<int>(tables::kSuppWidth[code - 0x20], lastAccentClass_);
        return 9;
    }

    double proportionalAdvance(CharSet set, std::uint8_t code) const {
        // The field's extent along the path: text running up or down steps by
        // the same table (a 6/256 field up a column stepped C O M as 5, 6, 6).
        const double w = path_ <= 1 ? extentX() : extentY();
        const int cls = widthClass(set, code);
        const int n = static_cast<int>(std::floor(256 * w + 1e-9));
        // Advances are whole table entries in 1/256 of the unit screen for the
        // field's width truncated to 1/256 (n), as the terminal's frames show: a
        // 19 px field (n = 7) steps by row 7, not row 7 scaled up to 7.6/256.
        // Narrower fields halve the unit until their truncated width is a row
        // again: 3..5/256 use the row of their width in 1/512 (a 4.75/256 field
        // steps as row 9: 1.5, 3.5 and 4.5/256), 1.5..2.9/256 the row in 1/1024
        // (a 2.5/256 field steps l and m 4 and 10/1024), and so on down.
        if (n < 6) {
            for (int unit = 512; unit <= 65536; unit *= 2) {
                const int m = static_cast<int>(std::floor(unit * w + 1e-9));
                if (m >= 6) return tables::kSmallWidth[std::min(m, 11) - 6][cls] / static_cast<double>(unit);
            }
            return w * tables::kSmallWidth[0][cls] / 6.0;
        }
        if (n < 12) return tables::kSmallWidth[n - 6][cls] / 256.0;
        static constexpr int u[] = {6, 5, 4, 4, 3, 2, 1, 2, 1, 0};
        const std::int64_t r = (static_cast<std::int64_t>(n) * 256 * 11) / 13;
        const std::int64_t f = ((((r - 256) | 256) - 256)) / 256;
        const double red = std::floor(u[cls] * static_cast<double>(f) / 6.0 + 0.5);
        return (n - red) / 256.0;
    }

    void character(CharSet set, std::uint8_t code) {
        const bool nonspacing = set == CharSet::Supplementary && code >= 0x40 && code <= 0x4F;
        if (!nonspacing) {
            lastSet_ = set;
            lastCode_ = code;
            haveLast_ = true;
        }
        drawChar(set, code);
    }

    void drawChar(CharSet set, std::uint8_t code) {
        const bool nonspacing = set == CharSet::Supplementary && code >= 0x40 && code <= 0x4F;
        const bool proportional = interchar_ == 3 && set != CharSet::Mosaic && set != CharSet::Drcs;
        if (proportional && path_ == 0 && !nonspacing) {
            // The line breaks before a glyph whose whole field does not fit.
            const auto a = area(false, cursor_);
            if (cursor_.x + extentX() > a[2] + 1e-9 && cursor_.x > a[0] + 1e-9) {
                lineStart();
                rowMove(1);
                wrap_ = 0;
            }
        }
        Op op;
        op.kind = OpKind::Char;
        op.style = style();
        op.set = set;
        op.code = code;
        op.rotation = static_cast<std::uint8_t>(rotation_);
        op.reverse = reverse_;
        op.underline = underline_ && set != CharSet::Mosaic;
        // A narrower glyph is drawn with its left stroke at the cursor; one of
        // the full-width class keeps its place in the field (the terminal's O
        // stood a column right of the cursor, its m and @ at it).
        op.proportional = proportional && (nonspacing || widthClass(set, code) < 9);
        op.origin = cursor_;
        op.field = field_;
        if (set == CharSet::Mosaic) op.underline = underline_;  // separated mosaics
        if (set == CharSet::Drcs) op.drcs = drcs_[code - 0x20];
        if (set != CharSet::Blank || mode_ == 2 || reverse_ || underline_) emit(op);
        if (nonspacing) {
            lastAccentClass_ = tables::kSuppWidth[code - 0x20];
            return;
        }
        double adv = advance();
        if (proportional) adv = proportionalAdvance(set, code);
        lastAccentClass_ = 0;
        const Vec s = along(adv);
        Vec c{cursor_.x + s.x, cursor_.y + s.y};
        const auto a = area(false, cursor_);
        // In proportional text the terminal breaks the line only when the
        // cursor itself leaves the line (the next glyph may still fit).
        bool out = !fits(box(c), a);
        if (out && proportional && path_ == 0) {
            const auto b = box(c);
            out = c.x >= a[2] - 1e-9 || b[1] < a[1] - 1e-9 || b[3] > a[3] + 1e-9;
        }
        if (out) {
            // Automatic APR APD; an explicit pair right after it is swallowed.
            cursor_ = c;
            lineStart();
            rowMove(1);
            wrap_ = 1;
            return;
        }
        setCursor(c);
        wrap_ = 0;
    }

    // A REPEAT that repeats at least once, or a REPEAT TO EOL (with or without
    // a character to repeat), puts back into GL the set that was there when the
    // last SS2 or SS3 arrived: G0 if none has since NSR. Prodigy pages rely on
    // it: they draw in GR and reach their text only through a REPEAT.
    void repeatShiftsIn() { gl_ = shiftReturn_; }

    void repeatLast() {
        if (!haveLast_) return;
        if (opsTotal_ >= lim_.maxOps) {
            warn("display list beyond the limit");
            return;
        }
        drawChar(lastSet_, lastCode_);
    }

    void repeatToEol() {
        if (!haveLast_) return;
        if (opsTotal_ >= lim_.maxOps) warn("display list beyond the limit");
        for (int k = 0; k < lim_.maxRepeatToEol && opsTotal_ < lim_.maxOps; ++k) {
            const Vec before = cursor_;
            drawChar(lastSet_, lastCode_);
            if (wrap_ == 1) break;
            if (cursor_.x == before.x && cursor_.y == before.y) break;
        }
    }

    // ------------------------------------------------------------ members
    std::span<const std::uint8_t> in_;
    std::size_t inPos_ = 0;
    const Limits& lim_;
    Picture& pic_;
    std::vector<Source> stack_;
    std::size_t budget_ = 0;
    std::size_t opsTotal_ = 0;
    std::size_t macroCommitted_ = 0;

    std::array<std::uint8_t, 4> g_{};
    int gl_ = 0, gr_ = 1, single_ = -1;
    int shiftReturn_ = 0;  // GL when the last single shift arrived: REPEAT puts it back
    bool esc_ = false;
    int escLen_ = 0;
    std::array<std::uint8_t, 3> escI_{};
    Param param_ = Param::None;
    std::uint8_t paramA_ = 0, pendingDef_ = 0;

    int pdiOp_ = -1;
    std::vector<std::uint8_t> pdi_;
    std::size_t pdiInput_ = 0;  // bytes of the open command (with its opcode) read from the stream
    // Input bytes read at the open command's opcode and at its last operand
    // (a macro's replay does not move them on), and its operands while it runs.
    std::size_t pdiBegun_ = 0, pdiLast_ = 0;
    const struct Reader* reader_ = nullptr;
    bool counting_ = false, fromInput_ = false;

    DefKind def_ = DefKind::None;
    std::uint8_t defCode_ = 0;
    std::int32_t defIndex_ = -1;
    std::vector<Op>* target_ = nullptr;
    std::vector<Op> discard_;
    std::vector<std::uint8_t> recording_;
    bool recEsc_ = false;
    std::array<Body, 96> macros_{};
    std::array<bool, 96> macroBusy_{};
    std::array<std::int32_t, 96> drcs_ = [] {
        std::array<std::int32_t, 96> a{};
        a.fill(-1);
        return a;
    }();
    std::array<std::int32_t, 4> masks_{-1, -1, -1, -1};

    int mvLen_ = 3, svLen_ = 1;
    bool threeD_ = false;
    Vec pel_, dp_;

    Vec field_, cursor_;
    int rotation_ = 0, path_ = 0, interchar_ = 0, interrow_ = 0, move_ = 0, cursorStyle_ = 0;
    bool reverse_ = false, underline_ = false, wordWrap_ = false, scroll_ = false;
    Vec activeOrigin_, activeSize_{1, 1};
    int wrap_ = 0;
    CharSet lastSet_ = CharSet::Blank;
    std::uint8_t lastCode_ = 0x20;
    bool haveLast_ = false;
    int lastAccentClass_ = 0;

    int line_ = 0, fill_ = 0;
    bool highlight_ = false;
    Vec maskSize_;

    std::uint8_t mode_ = 0, color_ = 7, bg_ = 0;
    bool transparent_ = false;
    std::array<std::array<std::uint8_t, 3>, 16> map_{};
    std::array<bool, 16> used_{};
    int blinks_ = 0;
};

}  // namespace

Picture decode(std::span<const std::uint8_t> stream, const Limits& limits) {
    Picture pic;
    Decoder d(stream, limits, pic);
    d.run();
    return pic;
}

}  // namespace napterm
