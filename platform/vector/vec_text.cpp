// The text layout for hosts that draw text themselves: the cells vecPaint
// draws and the bounds measure, from the same routine (vec_text.h).
#include "platform/vector/vec_text.h"

#include <stdint.h>

#include "kernel/vec.h"

using namespace napvec;

extern "C" {

int64_t vecLayoutText(const uint16_t* units, int64_t length, int32_t path, double anchorX, double anchorY,
                      double height, VecTextCellFn fn, void* user) {
    if (length < 0 || (length > 0 && !units)) return -1;
    int64_t count = 0;
    layoutCells(units, static_cast<uint64_t>(length), path, [&](const CellPlace& c) {
        if (fn) {
            const VecTextCell cell = cellBox(c, anchorX, anchorY, height);
            fn(&cell, user);
        }
        ++count;
    });
    return count;
}

}  // extern "C"
