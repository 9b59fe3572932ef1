// The decoder's code-set machine and its one entry, decode(): 7- and 8-bit
// codes, C0 and C1, escape sequences, G0..G3 and their invocation into GL
// and GR, macro calls and recording, and the bytes that follow APS, NSR,
// REPEAT and the DEF controls, read from decoder_input (the stream and the
// macros being replayed). It decides what each byte is and hands it to the
// layer that owns it: the PDI interpreter (decoder_pdi), text layout
// (decoder_text), the colour state (decoder_colours) and definitions
// (decoder_definitions), all writing the display list of napterm.h through
// decoder_output. Nothing here knows pixels.
#include "napterm/napterm.h"

#include <cstdint>
#include <vector>

#include "control_codes.h"
#include "decoder_colours.h"
#include "decoder_definitions.h"
#include "decoder_input.h"
#include "decoder_output.h"
#include "decoder_pdi.h"
#include "decoder_pen.h"
#include "decoder_text.h"

namespace napterm {
namespace {

using decoder::Body;
using decoder::DefKind;

// g_ keeps these as plain bytes and graphic() casts them back. kNull is a real designation: its
// codes draw blanks, so text keeps its place where the wanted set cannot be shown.
enum Set : std::uint8_t { kPrimary, kPdi, kSupp, kMosaic, kMacro, kDrcs, kNull };

// The byte the decoder is waiting for. This is decoder state and not a lookahead, so the parameter
// may arrive from another source than its control, for example after a macro has run out.
enum class Param : std::uint8_t { None, ApsRow, ApsCol, NsrRow, NsrCol, RepeatCount, DefName };

// What ends an open PDI command, where NAPLPS.md does not say: the
// terminal ended it on SI, SO, the locking shifts and designations, but a
// command went on across SS2, SS3 and a macro call.
constexpr bool kSingleShiftEndsCommand = false;
constexpr bool kMacroCallEndsCommand = false;

// A byte of a designated set the terminal cannot show (an unknown final, a
// multi-byte set) takes a blank character cell, as the terminal showed.
constexpr bool kUnknownSetShowsBlanks = true;

class CodeSets {
public:
    CodeSets(std::span<const std::uint8_t> in, const Limits& limits, Picture& pic)
        : out_(pic, limits),
          input_(in, limits, out_),
          colours_(out_),
          defs_(out_),
          pen_(colours_, defs_),
          text_(out_, pen_, colours_, defs_),
          interp_(out_, colours_, defs_, text_, pen_, input_.budget()) {
        out_.setInput(&input_.pos());
        pic.initialMap = colours_.map();
        powerUp();
    }

    void run() {
        static constexpr std::uint8_t kPreamble[] = {0x1B, 0x25, 0x41, 0x18, 0x1B, 0x22, 0x46, 0x1B,
                                                     0x45, 0x1F, 0x40, 0x40, 0x0E, 0x20, 0x7F, 0x7F};
        input_.readFirst(kPreamble);
        pump();
        input_.startStream();
        interp_.rewind();  // the preamble's last command ends with the stream's first byte
        out_.setCounting(true);
        pump();
        endOfStream();
    }

private:
    // ---------------------------------------------------------------- input
    // A byte of the stream itself (not a macro's replay, not the preamble)
    // that changed nothing: the share of these tells a picture from noise.
    void passOver(std::uint64_t n = 1) {
        if (input_.fromStream()) out_.passedOver(n);
    }

    void pump() {
        for (int b = input_.next(); b >= 0; b = input_.next()) byte(static_cast<std::uint8_t>(b));
    }

    // ------------------------------------------------------------ byte level
    void byte(std::uint8_t b) {
        if (defs_.recordingOnly()) {
            recordTerminates(b);
            return;
        }
        if (defs_.recordingAndRunning()) {
            if (recordTerminates(b)) return;
            // recorded and executed
        }
        execute(b);
    }

    // Recording a macro body: store everything up to END or a DEF control.
    // Returns true when `b` was consumed as (part of) a terminator.
    bool recordTerminates(std::uint8_t b) {
        bool& pendingEsc = defs_.escapePending();
        if (pendingEsc) {
            pendingEsc = false;
            const auto asC1 = static_cast<std::uint8_t>(b + ctl::kC1FromEscape);
            if (asC1 >= ctl::kDefMacro && asC1 <= ctl::kEnd) {
                closeDefinition();
                if (asC1 != ctl::kEnd) c1(asC1);
                return true;
            }
            // The ESC was not a terminator: it is part of the body (at most one
            // for each byte read, so it needs no budget of its own).
            defs_.record(ctl::kEsc, SIZE_MAX);
            if (defs_.recordingAndRunning()) execute(ctl::kEsc);
            return recordTerminates(b);
        }
        if (b == ctl::kEsc) {
            pendingEsc = true;
            return true;
        }
        if (b >= ctl::kDefMacro && b <= ctl::kEnd) {
            closeDefinition();
            if (b != ctl::kEnd) c1(b);
            return true;
        }
        defs_.record(b, input_.budget());
        return false;
    }

    void execute(std::uint8_t b) {
        // An open escape sequence has first claim on the byte, then a pending parameter, and only
        // then is the byte sorted by its range. In another order an escape final could be taken
        // for a cursor position or a character.
        if (esc_) {
            escape(b);
            return;
        }
        if (param_ != Param::None) {
            // A false result means the byte was a control that cancels the wait. parameter() has
            // already cleared param_, so the byte goes on to be handled as usual.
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
                c1(static_cast<std::uint8_t>(c + ctl::kC1FromEscape));
                return;
            }
            interp_.end();
            switch (c) {
                case ctl::kLs2: gl_ = 2; break;
                case ctl::kLs3: gl_ = 3; break;
                case ctl::kLs1r:
                case ctl::kLs1rAlt: gr_ = 1; break;
                case ctl::kLs2r:
                case ctl::kLs2rAlt: gr_ = 2; break;
                case ctl::kLs3r:
                case ctl::kLs3rAlt: gr_ = 3; break;
                default: passOver(2); break;  // private or unassigned: ignored
            }
            return;
        }
        interp_.end();
        const std::uint8_t i0 = escI_[0];
        if (i0 >= ctl::kDesignateG0 && i0 <= ctl::kDesignate96G3 && i0 != ctl::kDesignate96) {
            const int slot = i0 <= ctl::kDesignateG3 ? i0 - ctl::kDesignateG0 : i0 - ctl::kDesignate96;
            // ESC I 20 F (Dillon's form for the macro and DRCS sets, not in the
            // 1983 text) is taken as ESC I F, as the terminal took it.
            if (escLen_ > 2 || (escLen_ == 2 && escI_[1] != ctl::kDrcsIntermediate)) {
                g_[slot] = kNull;
                return;
            }
            Set s = kNull;
            switch (c) {
                case ctl::kSetPrimary: s = kPrimary; break;
                case ctl::kSetPdi: s = kPdi; break;
                case ctl::kSetSupplementary: s = kSupp; break;
                case ctl::kSetMosaic: s = kMosaic; break;
                case ctl::kSetMacro: s = kMacro; break;
                case ctl::kSetDrcs: s = kDrcs; break;
                default: break;
            }
            if (escLen_ == 2 && s != kMacro && s != kDrcs) s = kNull;
            g_[slot] = s;
            return;
        }
        if (i0 == ctl::kDesignateMulti) {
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
                text_.aps(paramA_ - 0x20, c - 0x20);
                return true;
            case Param::NsrRow:
                if (control) return false;
                paramA_ = c;
                param_ = Param::NsrCol;
                return true;
            case Param::NsrCol:
                if (control) return false;
                // Both in columns 4..7 place the cursor; any other pair of
                // graphic bytes is consumed and the cursor stays (NAPLPS.md
                // leaves a mixed pair open).
                if (paramA_ >= 0x40 && c >= 0x40) text_.nsrCursor(paramA_ & 0x3F, c & 0x3F);
                return true;
            case Param::RepeatCount:
                if (c >= 0x40) {
                    for (int k = 0; k < (c & 0x3F) && !out_.full(); ++k) text_.repeatLast();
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
                    interp_.begin(c, input_.fromStream(), input_.pos());
                } else if (!interp_.operand(c, input_.fromStream(), input_.pos())) {
                    passOver();  // an operand with no command
                }
                return;
            case kMacro:
                if constexpr (kMacroCallEndsCommand) interp_.end();
                callMacro(c - 0x20);
                return;
            case kPrimary:
            case kSupp:
                interp_.end();
                // In GR too (A0, FF): NAPLPS.md leaves them open there.
                if (c == ctl::kDelete) {
                    passOver();
                    return;
                }
                if (c == ctl::kSpace) {
                    text_.character(CharSet::Blank, 0x20);
                    return;
                }
                text_.character(s == kPrimary ? CharSet::Primary : CharSet::Supplementary, c);
                return;
            case kMosaic:
                interp_.end();
                if (c >= 0x40 && c <= 0x5E) {
                    text_.character(CharSet::Blank, 0x20);
                } else {
                    text_.character(CharSet::Mosaic, c == 0x5F ? 0x7F : c);
                }
                return;
            case kDrcs:
                interp_.end();
                text_.character(defs_.drcs(c) >= 0 ? CharSet::Drcs : CharSet::Blank, c);
                return;
            case kNull:
                interp_.end();
                passOver();  // a set this terminal cannot show
                if constexpr (kUnknownSetShowsBlanks) text_.character(CharSet::Blank, 0x20);
                return;
        }
    }

    // --------------------------------------------------------------- C0
    void c0(std::uint8_t b) {
        if (b <= ctl::kLastTransmission || (b >= ctl::kDle && b <= ctl::kEtb)) {  // transmission/device controls
            passOver();
            return;
        }
        if (b == ctl::kSs2 || b == ctl::kSs3) {
            if constexpr (kSingleShiftEndsCommand) interp_.end();
            single_ = b == ctl::kSs2 ? 2 : 3;
            shiftReturn_ = gl_;
            return;
        }
        interp_.end();
        single_ = -1;
        switch (b) {
            case ctl::kBel: break;
            case ctl::kApb: text_.apb(); break;
            case ctl::kApf: text_.apf(); break;
            case ctl::kApd: text_.apd(); break;
            case ctl::kApu: text_.apu(); break;
            case ctl::kCs: cs(); break;
            case ctl::kApr: text_.apr(); break;
            case ctl::kSo: gl_ = 1; break;
            case ctl::kSi: gl_ = 0; break;
            case ctl::kCan: break;  // no macro is running when the stream sends it
            case ctl::kSdc: break;
            case ctl::kEsc:
                esc_ = true;
                escLen_ = 0;
                break;
            case ctl::kAps: param_ = Param::ApsRow; break;
            case ctl::kAph: text_.home(); break;
            case ctl::kNsr:
                nsr();
                param_ = Param::NsrRow;
                break;
            default: break;
        }
    }

    // --------------------------------------------------------------- C1
    void c1(std::uint8_t b) {
        interp_.end();
        single_ = -1;
        switch (b) {
            case ctl::kDefMacro:
            case ctl::kDefpMacro:
            case ctl::kDeftMacro:
            case ctl::kDefDrcs:
            case ctl::kDefTexture:
                if (b == ctl::kDefDrcs && defs_.open() == DefKind::Drcs) {
                    // Chained DEF DRCS: the next code in circular order, no code byte.
                    const std::uint8_t code = defs_.code();
                    const std::uint8_t nextCode = static_cast<std::uint8_t>(code == 0x7F ? 0x20 : code + 1);
                    closeDefinition();
                    openDrcs(nextCode);
                    return;
                }
                closeDefinition();
                pendingDef_ = b;
                param_ = Param::DefName;
                return;
            case ctl::kEnd: closeDefinition(); return;
            case ctl::kRepeat: param_ = Param::RepeatCount; return;
            case ctl::kRepeatToEol:
                text_.repeatToEol();
                repeatShiftsIn();
                return;
            case ctl::kReverseVideo: text_.setReverse(true); return;
            case ctl::kNormalVideo: text_.setReverse(false); return;
            case ctl::kSmallText: text_.setField({1.0 / 80, 5.0 / 128}); return;
            case ctl::kMediumText: text_.setField({1.0 / 32, 3.0 / 64}); return;
            case ctl::kNormalText: text_.setField(decoder::kNormalField); return;
            case ctl::kDoubleHeight: text_.setField({1.0 / 40, 5.0 / 64}); return;
            case ctl::kDoubleSize: text_.setField({1.0 / 20, 5.0 / 64}); return;
            case ctl::kBlinkStart: colours_.blinkStart(); return;
            case ctl::kBlinkStop: colours_.blinkStop(colours_.drawing()); return;
            case ctl::kWordWrapOn: text_.setWordWrap(true); return;
            case ctl::kWordWrapOff: text_.setWordWrap(false); return;
            case ctl::kScrollOn: text_.setScroll(true); return;
            case ctl::kScrollOff: text_.setScroll(false); return;
            case ctl::kUnderlineStart: text_.setUnderline(true); return;
            case ctl::kUnderlineStop: text_.setUnderline(false); return;
            default: return;  // PROTECT, UNPROTECT, EDC1-4, cursor display
        }
    }

    // ------------------------------------------------------- definitions
    bool defName(std::uint8_t b, bool control) {
        const std::uint8_t c = b & 0x7F;
        const std::uint8_t kind = pendingDef_;
        if (control) return false;
        if (kind == ctl::kDefTexture) {
            if (c < 0x41 || c > 0x44) return true;  // bad mask name: control and byte are null
            defs_.openTexture(static_cast<std::uint8_t>(c - 0x41), pen_.maskSize);
            text_.placeDp(kDefinitionStart);
            return true;
        }
        if (c < 0x20) return true;
        if (kind == ctl::kDefDrcs) {
            openDrcs(c);
            return true;
        }
        defs_.openMacro(kind == ctl::kDefMacro    ? DefKind::Macro
                        : kind == ctl::kDefpMacro ? DefKind::MacroP
                                                  : DefKind::MacroT,
                        c);
        return true;
    }

    void openDrcs(std::uint8_t code) {
        defs_.openDrcs(code, text_.field());
        text_.placeDp(kDefinitionStart);
    }

    void closeDefinition() {
        if (defs_.drawing()) interp_.end();
        if (defs_.close()) text_.placeDp(kDefinitionStart);
    }

    void callMacro(int n) {
        if (Body body = defs_.macro(n)) input_.call(std::move(body));
    }

    // ------------------------------------------------------------- resets
    void powerUp() {
        resetCodes();
        pen_.resetDomain();
        text_.reset();
        pen_.resetTexture();
        colours_.powerUp();
    }

    void resetCodes() {
        g_ = {kPrimary, kPdi, kSupp, kMosaic};
        gl_ = 0;
        gr_ = 1;
        single_ = -1;
        shiftReturn_ = 0;
    }

    void nsr() {
        resetCodes();
        pen_.resetDomain();
        text_.reset();
        pen_.resetTexture();
        colours_.nsr();
    }

    void cs() {
        if (defs_.drawing()) {
            interp_.clearScreen(0);
            return;
        }
        interp_.clearScreen(colours_.mode() == ColourMode::MapWithBackground ? colours_.background() : 0);
        text_.home();
    }

    // A REPEAT that repeats at least once, or a REPEAT TO EOL (with or without
    // a character to repeat), puts back into GL the set that was there when the
    // last SS2 or SS3 arrived: G0 if none has since NSR. Prodigy pages rely on
    // it: they draw in GR and reach their text only through a REPEAT.
    void repeatShiftsIn() { gl_ = shiftReturn_; }

    void endOfStream() {
        interp_.end(true);
        if (defs_.drawing()) closeDefinition();
    }

    // DRCS and texture bodies draw from the buffer's origin: NAPLPS.md leaves
    // the drawing point open there, and the terminal's definitions started at
    // (0, 0).
    static constexpr Vec kDefinitionStart{0, 0};

    // ------------------------------------------------------------ members
    std::array<std::uint8_t, 4> g_{};
    int gl_ = 0, gr_ = 1, single_ = -1;
    int shiftReturn_ = 0;  // GL when the last single shift arrived: REPEAT puts it back
    bool esc_ = false;
    int escLen_ = 0;
    std::array<std::uint8_t, 3> escI_{};
    Param param_ = Param::None;
    std::uint8_t paramA_ = 0, pendingDef_ = 0;

    decoder::Output out_;
    decoder::Input input_;
    decoder::ColourState colours_;
    decoder::Definitions defs_;
    decoder::Pen pen_;
    decoder::TextLayout text_;
    decoder::Interpreter interp_;
};

}  // namespace

Picture decode(std::span<const std::uint8_t> stream, const Limits& limits) {
    Picture pic;
    CodeSets d(stream, limits, pic);
    d.run();
    return pic;
}

}  // namespace napterm
