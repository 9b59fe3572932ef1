// Where the decoder's layers write: the display list of napterm.h under its
// limits. It keeps the count of entries against Limits::maxOps, the warnings,
// which list drawing goes to (the screen, an open DRCS or texture definition,
// or nowhere when definitions are beyond their limit), and stamps each entry
// with where in the input its bytes began and arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "napterm/napterm.h"

namespace napterm::operands {
class Cursor;
}

namespace napterm::decoder {

class Output {
public:
    Output(Picture& pic, const Limits& limits) : pic_(pic), lim_(limits) {}

    Picture& picture() { return pic_; }
    const Limits& limits() const { return lim_; }

    void warn(const char* what);
    // The display list holds all it may.
    bool full() const { return opsTotal_ >= lim_.maxOps; }

    // Appends an entry to the current list, or to the screen's; false when
    // the display list is full.
    bool emit(Op op, bool screen = false);
    std::uint32_t pushPoint(Vec v);
    // Room for n more vertices, else a warning.
    bool roomFor(std::size_t n);
    // An entry of `kind` through `pts`, when there is room for them.
    void shape(OpKind kind, bool filled, std::span<const Vec> pts, const Style& style);
    // Bytes of the stream that changed nothing.
    void passedOver(std::uint64_t n) { pic_.bytesPassedOver += n; }

    // Drawing goes to the screen, to definition `index`, or nowhere.
    void drawOnScreen() { into_ = -1, discard_ = false; }
    void drawInto(std::int32_t index) { into_ = index, discard_ = false; }
    void drawNowhere() {
        discard_ = true;
        nowhere_.clear();
    }

    // Where entries are stamped from: the input read so far (the stream's
    // bytes only once `counting` is on), and while a command runs, its first
    // byte, its last operand's and its operands read so far.
    void setInput(const std::size_t* inPos) { inPos_ = inPos; }
    void setCounting(bool on) { counting_ = on; }
    std::size_t inputPos() const { return *inPos_; }
    struct Running {
        std::size_t begun, last;
        const operands::Cursor* cursor;
    };
    void setRunning(const Running* r) { running_ = r; }

private:
    std::vector<Op>& target();

    Picture& pic_;
    const Limits& lim_;
    std::size_t opsTotal_ = 0;
    std::int32_t into_ = -1;
    bool discard_ = false;
    std::vector<Op> nowhere_;
    const std::size_t* inPos_ = nullptr;
    bool counting_ = false;
    const Running* running_ = nullptr;
};

}  // namespace napterm::decoder
