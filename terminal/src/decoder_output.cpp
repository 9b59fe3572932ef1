/*
 * Appends entries and vertices to the picture and holds both to their limits. shape() stores the
 * vertices first, then an entry that refers to them by first index and count; emit() puts it in
 * the list chosen by target() and stamps it with its place in the input. Entries sent nowhere
 * count towards opsTotal_ too.
 */
#include "decoder_output.h"

#include <algorithm>
#include <cstdint>

#include "operands.h"

namespace napterm::decoder {

void Output::warn(const char* what) {
    if (pic_.warnings.size() < 32 && std::find(pic_.warnings.begin(), pic_.warnings.end(), what) == pic_.warnings.end())
        pic_.warnings.emplace_back(what);
}

std::vector<Op>& Output::target() {
    if (discard_) return nowhere_;
    if (into_ >= 0) return pic_.definitions[static_cast<std::size_t>(into_)].ops;
    return pic_.ops;
}

bool Output::emit(Op op, bool screen) {
    std::vector<Op>& t = screen ? pic_.ops : target();
    if (opsTotal_ >= lim_.maxOps) {
        warn("display list beyond the limit");
        return false;
    }
    ++opsTotal_;
    if (counting_) {
        // A command's entry came with the operands read so far (one command
        // may draw several), not with the byte that ended the command.
        const std::size_t begun = running_ ? running_->begun : *inPos_;
        // With begun 100, last 108 and 4 operand bytes read, arrived is 104; last caps a cursor
        // that has run further.
        const std::size_t arrived =
            running_ ? std::min(running_->last, running_->begun + running_->cursor->pos()) : *inPos_;
        op.begun = static_cast<std::uint32_t>(std::min<std::size_t>(begun, UINT32_MAX));
        op.arrived = static_cast<std::uint32_t>(std::min<std::size_t>(arrived, UINT32_MAX));
    }
    t.push_back(op);
    return true;
}

std::uint32_t Output::pushPoint(Vec v) {
    pic_.points.push_back(v);
    return static_cast<std::uint32_t>(pic_.points.size() - 1);
}

bool Output::roomFor(std::size_t n) {
    if (pic_.points.size() + n > lim_.maxPoints) {
        warn("vertices beyond the limit");
        return false;
    }
    return true;
}

void Output::shape(OpKind kind, bool filled, std::span<const Vec> pts, const Style& style) {
    if (pts.empty() || !roomFor(pts.size())) return;
    Op op;
    op.kind = kind;
    op.filled = filled;
    op.style = style;
    op.first = static_cast<std::uint32_t>(pic_.points.size());
    op.count = static_cast<std::uint32_t>(pts.size());
    for (const Vec& v : pts) pic_.points.push_back(v);
    // The vertices went in before the entry was accepted, so a refusal trims them off again.
    if (!emit(op)) pic_.points.resize(op.first);
}

}  // namespace napterm::decoder
