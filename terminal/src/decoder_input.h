// The bytes the code-set machine reads: the stream (after the terminal's
// page preamble) and, on top of it, the macros being replayed. It counts the
// stream's bytes read, tells a byte of the stream from a replayed one, and
// bounds what macros replay: their nesting, and their bytes together to a
// budget set by the stream's length, charged when a call starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder_output.h"

namespace napterm::decoder {

class Input {
public:
    Input(std::span<const std::uint8_t> stream, const Limits& limits, Output& out)
        : in_(stream), budget_(stream.size() * limits.macroBytesPerInput + 16384), lim_(limits), out_(out) {}

    // What macro bodies and one command's operands may hold, in bytes.
    std::size_t budget() const { return budget_; }
    // Bytes of the stream read so far.
    const std::size_t& pos() const { return pos_; }
    // Whether the last byte came from the stream (and counts), not from a
    // macro or the preamble.
    bool fromStream() const { return fromStream_; }

    // Reads `bytes` first (the preamble: it counts for nothing), then the
    // stream from its start, its bytes counted.
    void readFirst(std::span<const std::uint8_t> bytes) {
        stream_ = in_;
        in_ = bytes;
    }
    void startStream() {
        in_ = stream_;
        pos_ = 0;
        counting_ = true;
    }

    // The next byte, or -1 at the end.
    int next() {
        while (!stack_.empty()) {
            Replay& s = stack_.back();
            if (s.pos < s.body->size()) {
                ++out_.picture().macroBytes;
                fromStream_ = false;
                return (*s.body)[s.pos++];
            }
            stack_.pop_back();
        }
        fromStream_ = counting_;
        if (pos_ < in_.size()) return in_[pos_++];
        return -1;
    }

    // Replays a macro's body before the rest, unless that passes a limit.
    void call(std::shared_ptr<const std::vector<std::uint8_t>> body) {
        if (static_cast<int>(stack_.size()) >= lim_.maxMacroDepth) {
            out_.warn("macro nesting beyond the limit");
            return;
        }
        // Bytes of every call are counted when it starts, so nested calls cannot
        // replay more than the budget between them.
        if (committed_ + body->size() > budget_) {
            out_.warn("macro expansion beyond the limit");
            return;
        }
        committed_ += body->size();
        stack_.push_back(Replay{std::move(body), 0});
    }

private:
    struct Replay {
        std::shared_ptr<const std::vector<std::uint8_t>> body;
        std::size_t pos = 0;
    };

    std::span<const std::uint8_t> in_, stream_;
    std::size_t pos_ = 0;
    std::size_t budget_;
    const Limits& lim_;
    Output& out_;
    std::vector<Replay> stack_;
    std::size_t committed_ = 0;
    bool counting_ = false, fromStream_ = false;
};

}  // namespace napterm::decoder
