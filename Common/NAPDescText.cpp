// Text runs: the characters after a text-start byte, emitted as one object.
#include "NAPDesc.h"
#include "NAPDraw.h"

namespace {

bool endsTextRun(unsigned byte) { return byte == 0x0E || byte == 0xD5 || byte == 0x1A || isOpcodeByte(byte) == 1; }

// Room for the terminator and a few characters before the first growth.
const uint64_t kInitialUnits = 16;

}  // namespace

int32_t decodeTextString(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    uint64_t capacity = kInitialUnits;
    uint16_t* units = (uint16_t*)krnAlloc(capacity, sizeof(uint16_t), __LINE__, TAG_DESC);
    if (units == nullptr) return STATUS_NO_MEMORY;
    units[0] = 0;

    uint64_t count = 0;
    uint64_t lineBreaks = 0;
    for (;;) {
        const int64_t position = (int64_t)cursor->offset + 1;
        if (position < 0 || (uint64_t)position >= cursor->length) {
            // The run never ended: it is dropped whole.
            krnFree(units, __LINE__, TAG_DESC);
            return STATUS_INVALID_FORMAT;
        }
        const unsigned c = stream[position];
        if (state->text == nullptr || endsTextRun(c)) break;

        // Capacity doubles so a long run costs linear time; a failed growth
        // leaves the cursor on the last character collected, as if the buffer
        // had grown one unit at a time.
        if (count + 2 > capacity) {
            const uint64_t grown = capacity * 2;
            uint16_t* bigger = (uint16_t*)krnRealloc(units, grown * sizeof(uint16_t), __LINE__, TAG_DESC);
            if (bigger == nullptr) {
                krnFree(units, __LINE__, TAG_DESC);
                return STATUS_NO_MEMORY;
            }
            units = bigger;
            capacity = grown;
        }
        units[count] = (uint16_t)c;
        if (c == 0x0A && count > 0 && units[count - 1] == 0x0D) ++lineBreaks;
        if (c == 0x09 || c == 0x89) units[count] = 0x0020;
        ++count;
        cursor->offset = (int32_t)position;
    }
    units[count] = 0;

    if (count == 0) {
        krnFree(units, __LINE__, TAG_DESC);
        return STATUS_SUCCESS;
    }
    const int32_t status = emitText(state, units);
    if (status != STATUS_SUCCESS) {
        krnFree(units, __LINE__, TAG_DESC);
        return status;
    }
    if (lineBreaks > 0) {
        const double drop = (double)(lineBreaks + 1) * state->text->charHeight;
        state->currentY = wrapSub32(state->currentY, truncToI32(drop));
    } else {
        const double advance = (double)(count + 1) * state->text->charWidth;
        state->currentX = wrapAdd32(state->currentX, truncToI32(advance));
    }
    krnFree(units, __LINE__, TAG_DESC);
    return STATUS_SUCCESS;
}
