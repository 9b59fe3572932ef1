// The stream driver: reads one NAPLPS stream whole, adds the default layer and
// walks the bytes once through a dispatch table indexed by byte value.
#include "NAPParser.h"

#include <array>

#include "NAPDesc.h"
#include "NAPOpcodes.h"

namespace {

// What the driver does with a byte. A handler's status matters only when it
// is STATUS_NO_MEMORY (see DecoderState::outOfMemory); the absolute POINT
// commands look at decodeMultiValue's in their own handler.
enum class Action : uint8_t {
    Handler,        // handler(stream, state, cursor), then step
    FilledHandler,  // fillNext = 1, handler(stream, state, cursor), then step
    None,           // passed over: offset + 1
    NextByte,       // byteHandler(next byte, state), then step (next byte not consumed)
    Domain,         // header handler, cursor onto the header, decodeLogicalPel, no step
    SetArcFilled,   // OP_SET_ARC_FILLED_SKIP after it: skip the opcode only; else filled SET & ARC
};

typedef int32_t (*StreamHandler)(const unsigned char*, DecoderState*, StreamCursor*);
typedef int32_t (*ByteHandler)(uint32_t, DecoderState*);

// The absolute POINT commands: one multi-value operand becomes the current
// point when it decodes.
int32_t decodePointAbs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    const int32_t decoded = decodeMultiValue(state, stream, cursor);
    if (decoded == STATUS_SUCCESS) {
        state->currentX = state->deltaX;
        state->currentY = state->deltaY;
    }
    return decoded;
}

struct DispatchEntry {
    Action action = Action::None;
    StreamHandler handler = nullptr;
    ByteHandler byteHandler = nullptr;
};

using DispatchTable = std::array<DispatchEntry, 256>;

constexpr DispatchTable buildDispatchTable() {
    DispatchTable t{};
    auto stream = [&t](int b, Action a, StreamHandler h) {
        t[b].action = a;
        t[b].handler = h;
    };
    auto byte = [&t](int b, ByteHandler h) {
        t[b].action = Action::NextByte;
        t[b].byteHandler = h;
    };
    // Seven-bit opcodes first; their 8-bit forms are copied below.
    byte(OP_RESET, decodeReset);
    t[OP_DOMAIN].action = Action::Domain;
    t[OP_DOMAIN].byteHandler = decodeDomainHeader;
    t[OP_DOMAIN].handler = decodeLogicalPel;
    stream(OP_TEXT, Action::Handler, decodeText);
    byte(OP_TEXTURE, decodeTexture);
    stream(OP_POINT_SET_ABS, Action::Handler, decodePointAbs);
    stream(OP_POINT_ABS, Action::Handler, decodePointAbs);
    stream(OP_POINT_SET_REL, Action::Handler, decodeRelativePoints);
    stream(OP_POINT_REL, Action::Handler, decodeRelativePoints);
    stream(OP_LINE_ABS, Action::Handler, decodeLineAbs);
    stream(OP_LINE_REL, Action::Handler, decodeLineRel);
    stream(OP_SET_LINE_ABS, Action::Handler, decodeSetLineAbs);
    stream(OP_SET_LINE_REL, Action::Handler, decodeSetLineRel);
    stream(OP_ARC_OUTLINED, Action::Handler, decodeArc);
    stream(OP_ARC_FILLED, Action::FilledHandler, decodeArc);
    stream(OP_SET_ARC_OUTLINED, Action::Handler, decodeSetArc);
    stream(OP_SET_ARC_FILLED, Action::SetArcFilled, decodeSetArc);
    stream(OP_RECT_OUTLINED, Action::Handler, decodeRect);
    stream(OP_RECT_FILLED, Action::FilledHandler, decodeRect);
    stream(OP_SET_RECT_OUTLINED, Action::Handler, decodeSetRect);
    stream(OP_SET_RECT_FILLED, Action::FilledHandler, decodeSetRect);
    stream(OP_POLY_OUTLINED, Action::Handler, decodePoly);
    stream(OP_POLY_FILLED, Action::FilledHandler, decodePoly);
    stream(OP_SET_POLY_OUTLINED, Action::Handler, decodeSetPoly);
    stream(OP_SET_POLY_FILLED, Action::FilledHandler, decodeSetPoly);
    stream(OP_FIELD, Action::Handler, decodeField);
    stream(OP_SET_COLOR, Action::Handler, decodeSetColor);
    stream(OP_SELECT_COLOR, Action::Handler, decodeSelectColor);
    for (int b = OP_FIRST_COMMAND; b <= OP_LAST_COMMAND; ++b) t[opEightBit(b)] = t[b];
    // Text starts, in both forms.
    for (int b : {int{OP_TEXT_TAB}, int{OP_TEXT_START}, opEightBit(OP_TEXT_TAB), opEightBit(OP_TEXT_START)})
        stream(b, Action::Handler, decodeTextString);
    return t;
}

constexpr DispatchTable kDispatch = buildDispatchTable();

// 1 for the bytes that have no case, for the driver's run over them.
constexpr std::array<uint8_t, 256> buildPassedOver() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = kDispatch[b].action == Action::None ? 1 : 0;
    return t;
}

constexpr std::array<uint8_t, 256> kPassedOver = buildPassedOver();

// Every byte with the bit 0x40 set (0x40 to 0x7F, 0xC0 to 0xFF) has no case.
static_assert([] {
    for (int b = 0; b < 256; ++b)
        if ((b & 0x40) && !kPassedOver[b]) return false;
    return true;
}());

// The first position at or after `from` whose byte has a case, or `length`.
int64_t skipPassedOver(const unsigned char* stream, int64_t from, int64_t length) {
    int64_t p = skipOperandBytes(stream, from, (uint64_t)length);
    while (p < length && kPassedOver[stream[p]]) ++p;
    return p;
}

// Releases what start-up obtained, leaving text null.
void releaseStartup(StreamCursor* cursor, DecoderState* state, unsigned char* stream) {
    krnFree(stream, __LINE__, TAG_PARSER);
    krnFree(state->text, __LINE__, TAG_PARSER);
    state->text = nullptr;
    krnFree(cursor, __LINE__, TAG_PARSER);
}

}  // namespace

void fillDefaultLayerRecord(unsigned char record[LAYER_RECORD_SIZE]) {
    static const char kName[] = "Default Layer";
    memset(record, 0, LAYER_RECORD_SIZE);
    wrU32(record, 0, LAYER_RECORD_SIZE);
    for (size_t i = 0; i + 1 < sizeof kName; ++i) {
        uint16_t unit = (uint16_t)(unsigned char)kName[i];
        memcpy(record + LAYER_RECORD_NAME + 2 * i, &unit, sizeof unit);
    }
    wrU64(record, LAYER_RECORD_VISIBLE, 1);
    wrU32(record, LAYER_RECORD_LAST, 0);
}

int32_t decodeStream(KrnFile fileHandle, DecoderState* state) {
    StreamCursor* cursor = (StreamCursor*)krnAlloc(1, sizeof(StreamCursor), __LINE__, TAG_PARSER);
    if (!cursor) return STATUS_NO_MEMORY;
    krnFill(cursor, 0, sizeof(StreamCursor));

    state->text = (TextAttributes*)krnAlloc(1, sizeof(TextAttributes), __LINE__, TAG_PARSER);
    if (!state->text) {
        krnFree(cursor, __LINE__, TAG_PARSER);
        return STATUS_NO_MEMORY;
    }
    krnFill(state->text, 0, sizeof(TextAttributes));

    // A negative position means the handle cannot be positioned at all (for
    // instance a file that failed to open); that is reported, not walked.
    cursor->fileHandle = fileHandle;
    int64_t start = krnSeekFile(fileHandle, 0, KRN_SEEK_SET);
    int64_t end = start < 0 ? -1 : krnSeekFile(fileHandle, 0, KRN_SEEK_END);
    int64_t back = end < 0 ? -1 : krnSeekFile(fileHandle, 0, KRN_SEEK_SET);
    if (start < 0 || end < 0 || back < 0) {
        releaseStartup(cursor, state, nullptr);
        return STATUS_FILE_ERROR;
    }
    cursor->length = (uint64_t)end;
    // The cursor's offset is a signed 32-bit index; a longer stream is refused
    // rather than walked partway.
    if (cursor->length >= STREAM_MAX_LENGTH) {
        releaseStartup(cursor, state, nullptr);
        return STATUS_INVALID_FORMAT;
    }

    // An empty stream still gets a (one-byte) buffer, so that it is not
    // mistaken for an allocation failure.
    uint64_t bufferSize = cursor->length ? cursor->length : 1;
    unsigned char* stream = (unsigned char*)krnAlloc(bufferSize, 1, __LINE__, TAG_PARSER);
    if (!stream) {
        releaseStartup(cursor, state, nullptr);
        return STATUS_NO_MEMORY;
    }
    krnFill(stream, 0, bufferSize);
    // A read that stops short of the length just measured (the file shrank,
    // or the device failed) would leave the picture without its tail: it is
    // reported as the file error it is.
    if (cursor->length && krnReadFile(fileHandle, stream, (uint32_t)cursor->length) != (uint32_t)cursor->length) {
        releaseStartup(cursor, state, stream);
        return STATUS_FILE_ERROR;
    }

    state->fillNext = 0;
    state->currentX = 0;
    state->currentY = 0;
    state->penWidthX = 1;
    state->penWidthY = 1;
    state->penStyle = 0;
    state->multiValueBytes = 3;
    state->singleValueBytes = 1;

    unsigned char layer[LAYER_RECORD_SIZE];
    fillDefaultLayerRecord(layer);
    alignas(16) unsigned char layerRef[VEC_LAYER_REF_SIZE] = {};
    if (vecAddLayer(state->document, layer, layerRef, 0) == STATUS_NO_MEMORY) state->outOfMemory = 1;
    vecSetActiveLayer(state->document, layerRef);

    const int64_t length = (int64_t)cursor->length;
    cursor->offset = 0;
    // A handler whose allocation failed has already stopped as it must; the
    // walk stops with it, since the request will report the failure and
    // nothing decoded after it would be kept. (Kept in a local, so that the
    // loop does not read the state back after every handler.)
    bool outOfMemory = state->outOfMemory != 0;
    while (!outOfMemory && cursor->offset >= 0 && cursor->offset < length) {
        const int32_t at = cursor->offset;
        const DispatchEntry& entry = kDispatch[stream[at]];
        // Only the byte commands look at the byte after the opcode.
        const bool hasNext = (int64_t)at + 1 < length;
        auto next = [&] { return hasNext ? (uint32_t)stream[at + 1] : 0u; };
        int32_t following;
        const Action action = entry.action;
        if (action == Action::Handler || action == Action::FilledHandler) {
            // Most looked-up bytes start a command; FILLED and OUTLINED share this path.
            const int32_t pending = state->fillNext;
            state->fillNext = action == Action::FilledHandler ? 1 : pending;
            outOfMemory = entry.handler(stream, state, cursor) == STATUS_NO_MEMORY;
            following = wrapAdd32(cursor->offset, 1);
        } else {
            switch (action) {
                case Action::None: following = (int32_t)skipPassedOver(stream, (int64_t)at + 1, length); break;
                case Action::NextByte:
                    if (hasNext) entry.byteHandler(next(), state);
                    following = wrapAdd32(cursor->offset, 1);
                    break;
                case Action::Domain:
                    if (!hasNext) {
                        following = at + 1;
                        break;
                    }
                    entry.byteHandler(next(), state);
                    cursor->offset = at + 1;
                    // The logical pel also marks a missing screen context in the state.
                    outOfMemory = entry.handler(stream, state, cursor) == STATUS_NO_MEMORY || state->outOfMemory != 0;
                    following = cursor->offset;
                    break;
                case Action::SetArcFilled:
                    if (hasNext && next() == OP_SET_ARC_FILLED_SKIP) {
                        following = at + 1;
                        break;
                    }
                    state->fillNext = 1;
                    outOfMemory = entry.handler(stream, state, cursor) == STATUS_NO_MEMORY;
                    following = wrapAdd32(cursor->offset, 1);
                    break;
                default: following = at + 1; break;
            }
        }
        // The walk only ever moves forward: a handler that left the cursor
        // behind its opcode cannot make it loop.
        cursor->offset = following > at ? following : at + 1;
    }

    if (outOfMemory) state->outOfMemory = 1;
    releaseStartup(cursor, state, stream);
    return outOfMemory ? STATUS_NO_MEMORY : STATUS_SUCCESS;
}
