// Which drawing each kind of display-list entry is, for every device that
// draws a picture: the raster's painter (pixels) and the vector builder
// (outlines) differ only in what they make of each.
#pragma once

#include "napterm/napterm.h"

namespace napterm {

template <typename Device>
void drawEntry(Device& d, const Op& op) {
    switch (op.kind) {
        case OpKind::Clear: d.clear(op); return;
        case OpKind::Point: d.point(op); return;
        case OpKind::Line: d.line(op); return;
        case OpKind::Polygon: d.polygon(op); return;
        case OpKind::Rect: d.rectangle(op); return;
        case OpKind::Arc: d.arc(op); return;
        case OpKind::Char: d.character(op); return;
        case OpKind::Scroll: d.scroll(op); return;
        case OpKind::Raster: d.raster(op); return;
        // Colours and timing: the moment's (moment.h), drawn by no device.
        case OpKind::SetColor:
        case OpKind::Blink:
        case OpKind::BlinkStop:
        case OpKind::Wait: return;
    }
}

}  // namespace napterm
