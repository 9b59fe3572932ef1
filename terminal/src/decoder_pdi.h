// The PDI interpreter: collects one command's operand bytes while it is
// open, and when the next opcode, a control or the end of the stream ends
// it, runs it by its name in pdi_commands.h: DOMAIN and TEXTURE into the
// pen, TEXT and FIELD into the text layout, colours into the colour map,
// shapes, rasters and waits into the display list. It also counts what an
// ended command left unused as passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "decoder_colours.h"
#include "decoder_definitions.h"
#include "decoder_output.h"
#include "decoder_pen.h"
#include "decoder_text.h"
#include "operands.h"
#include "pdi_commands.h"

namespace napterm::decoder {

class Interpreter {
public:
    Interpreter(Output& out, ColourState& colours, Definitions& defs, TextLayout& text, Pen& pen, std::size_t budget)
        : out_(out), colours_(colours), defs_(defs), text_(text), pen_(pen), budget_(budget) {}

    // An opcode (20..3F) opens a command, ending the one before; `at` is the
    // input read so far, `fromInput` whether the byte came from the stream.
    void begin(std::uint8_t opcode, bool fromInput, std::size_t at);
    // A data byte (40..7F); false when no command is open to take it.
    // Called for every operand byte, so kept where the machine can inline it.
    bool operand(std::uint8_t c, bool fromInput, std::size_t at) {
        if (op_ < 0) return false;
        if (data_.size() < budget_) data_.push_back(static_cast<std::uint8_t>(c & 0x3F));
        input_ += fromInput;
        last_ = at;
        return true;
    }
    // Runs the open command, if any; at the end of the stream a command
    // that would wait for more is dropped.
    void end(bool atEnd = false);
    // Input positions restart (the stream proper begins).
    void rewind() { begun_ = last_ = 0; }

    // Clears the current target to map entry `index` (CS and RESET).
    void clearScreen(std::uint8_t index);

private:
    using Reader = operands::Cursor;
    bool run(int code, bool atEnd, Reader& r);
    // Where an ARC or POLY begins (a SET & form reads an absolute start)
    // and how many offsets follow.
    std::pair<Vec, std::size_t> startOf(pdi::Opcode op, std::size_t nmv, Reader& r);
    void reset(std::uint8_t b1, std::uint8_t b2);
    void incrementalPoint(Reader& r);
    void incrementalLine(Reader& r, bool poly);
    void shape(OpKind kind, bool filled, std::span<const Vec> pts) { out_.shape(kind, filled, pts, pen_.style()); }

    Output& out_;
    ColourState& colours_;
    Definitions& defs_;
    TextLayout& text_;
    Pen& pen_;
    std::size_t budget_;

    // After a filled ARC with no point past its start (a dot), the terminal
    // drew the outlined RECT, POLY and ARC that followed filled, until the
    // next filled one was drawn whole (captured on crafted pages).
    bool outlinesFilled_ = false;

    int op_ = -1;
    std::vector<std::uint8_t> data_;
    std::size_t input_ = 0;  // bytes of the open command (with its opcode) read from the stream
    // Input bytes read at the open command's opcode and at its last operand
    // (a macro's replay does not move them on).
    std::size_t begun_ = 0, last_ = 0;
};

}  // namespace napterm::decoder
