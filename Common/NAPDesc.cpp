// The attribute and straight-edged figure handlers.
#include "NAPDesc.h"

#include <math.h>
#include <array>
#include <bit>

#include "NAPDraw.h"

// ---- Attributes ----

int32_t decodeReset(uint32_t /*nextByte*/, DecoderState* /*state*/) { return STATUS_SUCCESS; }

int32_t decodeDomainHeader(uint32_t header, DecoderState* state) {
    state->multiValueBytes = (int32_t)((header >> 2) & 7u) + 1;
    state->singleValueBytes = (int32_t)(header & 3u) + 1;
    return STATUS_SUCCESS;
}

namespace {

// Without a screen device context GetDeviceCaps answers 0; `available` says
// whether there was one.
int32_t screenDpi(bool& available) {
    void* dc = krnGetScreenDC(0, __LINE__, TAG_DESC);
    available = dc != nullptr;
    const int32_t dpi = GetDeviceCaps(dc, LOGPIXELSX);
    if (dc != nullptr) krnReleaseScreenDC(0, dc, __LINE__, TAG_DESC);
    return dpi;
}

// A pen width worked from the 0 of a missing screen context would make every
// later figure's pen 0 wide: the decode is marked as failed for want of memory
// (the handler itself goes on as before).
void noteScreen(bool available, DecoderState* state) {
    if (!available) state->outOfMemory = 1;
}

// The logical pel in device pixels, rounded up; saturated at the 32-bit edge
// since a large screen resolution can push it past the range.
int32_t pelWidth(int32_t dpi, int32_t pelX) { return truncToI32(ceil((double)dpi / 72.0 * (double)pelX)); }

}  // namespace

int32_t decodeLogicalPel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    bool screen = false;
    const int32_t dpi = screenDpi(screen);
    const int32_t n = state->multiValueBytes;
    const int32_t run = operandRunLength(cursor, stream);

    if (run == 0) {
        state->currentX = 0;
        state->currentY = 0;
        return STATUS_SUCCESS;
    }
    if (run >= n) {
        const int32_t decoded = decodeMultiValue(state, stream, cursor);
        if (decoded != STATUS_SUCCESS) return decoded;
        state->penWidthY = 1;
        state->penWidthX = pelWidth(dpi, state->deltaX);
        noteScreen(screen, state);
        return STATUS_SUCCESS;
    }

    // A short operand: the bytes present are the high-order ones, the missing
    // ones read as bytes without data bits. The work buffer has one leading
    // byte so that the operand decoder's cursor can stand in front of it.
    unsigned char* work = (unsigned char*)krnAlloc((uint64_t)n + 1, 1, __LINE__, TAG_DESC);
    if (work == nullptr) return STATUS_NO_MEMORY;
    work[0] = 0;
    memcpy(work + 1, stream + cursor->offset + 1, (size_t)run);
    memset(work + 1 + run, 0x40, (size_t)(n - run));
    StreamCursor padded{};
    padded.length = (uint64_t)n + 1;
    padded.offset = 0;
    const int32_t decoded = decodeMultiValue(state, work, &padded);
    krnFree(work, __LINE__, TAG_DESC);
    if (decoded != STATUS_SUCCESS) return decoded;
    state->penWidthY = 1;
    const int32_t width = pelWidth(dpi, state->deltaX);
    state->penWidthX = width < 0 ? 1 : width;
    noteScreen(screen, state);
    cursor->offset += run;
    return STATUS_SUCCESS;
}

int32_t decodeText(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    static const int32_t kPathOfCode[4] = {0, 1, 0, 4};
    const int64_t first = (int64_t)cursor->offset + 1;
    if ((uint64_t)first >= cursor->length) return STATUS_SUCCESS;
    state->text->textPath = kPathOfCode[(stream[first] >> 2) & 3u];

    // The second byte is fixed and unused, whatever its value.
    cursor->offset += 2;
    if (operandRunLength(cursor, stream) < state->multiValueBytes) return STATUS_SUCCESS;
    const int32_t decoded = decodeMultiValue(state, stream, cursor);
    if (decoded != STATUS_SUCCESS) return decoded;
    state->text->charWidth = (double)state->deltaX;
    state->text->charHeight = (double)state->deltaY;
    return STATUS_SUCCESS;
}

int32_t decodeTexture(uint32_t nextByte, DecoderState* state) {
    static const int32_t kStyleOfCode[4] = {0, 2, 1, 3};
    state->penStyle = kStyleOfCode[nextByte & 3u];
    return STATUS_SUCCESS;
}

// ---- Points, lines, rectangles, polygons, field ----

namespace {

enum class ListKind { LineAbs, LineRel, Poly, SetPoly, Points };

constexpr bool startsAtCurrentPoint(ListKind kind) {
    return kind == ListKind::LineAbs || kind == ListKind::LineRel || kind == ListKind::Poly;
}

void setEntry(VectorPoint* entry, double x, double y) {
    vpSetX(entry, x);
    vpSetY(entry, y);
}

void releaseList(DecoderState* state) {
    krnFree(state->points, __LINE__, TAG_DESC);
    state->points = nullptr;
    state->pointCount = 0;
}

// The list commands: one list per command, built from the run's whole
// operands, released before returning on every path. One copy per kind, so
// that each command's loop carries no tests of the kind.
template <ListKind kind>
int32_t decodePointList(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    const int32_t run = operandRunLength(cursor, stream);
    if (run == 0) return STATUS_SUCCESS;
    // The usual three-byte size by a constant divisor: the list commands' hot case.
    const int32_t operands = state->multiValueBytes == 3 ? run / 3 : run / state->multiValueBytes;
    const int32_t length = operands + (startsAtCurrentPoint(kind) ? 1 : 0);
    if (length == 0) return STATUS_SUCCESS;

    VectorPoint* list = (VectorPoint*)krnAlloc((uint64_t)length, VECTOR_POINT_SIZE, __LINE__, TAG_DESC);
    if (list == nullptr) return STATUS_NO_MEMORY;
    state->points = list;

    // The first entry's values, kept in hand for the sums that follow.
    double x, y;
    if (startsAtCurrentPoint(kind)) {
        x = (double)state->currentX;
        y = (double)state->currentY;
    } else {
        const int32_t decoded = operands::readMultiValue(state, stream, cursor);
        if (decoded != STATUS_SUCCESS) {
            releaseList(state);
            return decoded;
        }
        x = (double)state->deltaX;
        y = (double)state->deltaY;
        if (kind == ListKind::SetPoly) {
            state->currentX = state->deltaX;
            state->currentY = state->deltaY;
        }
    }
    setEntry(&list[0], x, y);
    state->pointCount = length;

    // The operands after the first, with the cursor and the last operand kept
    // locally and stored once, as reading each through the state would.
    const int32_t n = state->multiValueBytes;
    const uint64_t streamLength = cursor->length;
    int32_t offset = cursor->offset;
    operands::MultiValue v;
    for (int32_t i = 1; i < length; ++i) {
        const int32_t decoded = operands::peekMultiValue(stream, streamLength, n, offset, v);
        if (decoded != STATUS_SUCCESS) {
            if (i > 1) {
                operands::storeMultiValue(state, v);
                cursor->offset = offset;
            }
            releaseList(state);
            return decoded;
        }
        offset += n;
        if (kind == ListKind::LineAbs) {
            x = (double)v.x;
            y = (double)v.y;
        } else {
            x += (double)v.x;
            y += (double)v.y;
        }
        setEntry(&list[i], x, y);
    }
    if (length > 1) {
        operands::storeMultiValue(state, v);
        cursor->offset = offset;
    }

    if (kind == ListKind::LineAbs || kind == ListKind::LineRel || kind == ListKind::Points) {
        // Relative sums can leave the 32-bit range; they saturate there.
        state->currentX = truncToI32(x);
        state->currentY = truncToI32(y);
    }

    int32_t result = STATUS_SUCCESS;
    if (kind == ListKind::LineAbs || kind == ListKind::LineRel) {
        result = emitPolyline(state);
    } else if (kind == ListKind::Poly || kind == ListKind::SetPoly) {
        result = emitPolygon(state);
    }
    releaseList(state);
    return result;
}

// Decodes the operands of a fixed-count command into (a, b) pairs; the
// command goes on only when all of them decoded.
int32_t decodePair(const unsigned char* stream, DecoderState* state, StreamCursor* cursor, int32_t* a, int32_t* b) {
    const int32_t decoded = operands::readMultiValue(state, stream, cursor);
    if (decoded != STATUS_SUCCESS) return decoded;
    *a = state->deltaX;
    *b = state->deltaY;
    return STATUS_SUCCESS;
}

// The two operands of a SET & command, the second only when the first decoded.
int32_t decodeTwoPairs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor, int32_t* a1, int32_t* b1,
                       int32_t* a2, int32_t* b2) {
    const int32_t decoded = decodePair(stream, state, cursor, a1, b1);
    return decoded == STATUS_SUCCESS ? decodePair(stream, state, cursor, a2, b2) : decoded;
}

}  // namespace

int32_t decodeRelativePoints(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return decodePointList<ListKind::Points>(stream, state, cursor);
}

int32_t decodeLineAbs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return decodePointList<ListKind::LineAbs>(stream, state, cursor);
}

int32_t decodeLineRel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return decodePointList<ListKind::LineRel>(stream, state, cursor);
}

int32_t decodePoly(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return decodePointList<ListKind::Poly>(stream, state, cursor);
}

int32_t decodeSetPoly(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return decodePointList<ListKind::SetPoly>(stream, state, cursor);
}

// The fixed-count commands add in 32 bits with two's-complement wrap: the
// current point may already sit near the edge when an operand is added.

int32_t decodeSetLineAbs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    int32_t a1, b1, a2, b2;
    const int32_t decoded = decodeTwoPairs(stream, state, cursor, &a1, &b1, &a2, &b2);
    if (decoded != STATUS_SUCCESS) return decoded;
    state->currentX = a2;
    state->currentY = b2;
    return emitLine(a1, b1, a2, b2, state);
}

int32_t decodeSetLineRel(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    int32_t a1, b1, a2, b2;
    const int32_t decoded = decodeTwoPairs(stream, state, cursor, &a1, &b1, &a2, &b2);
    if (decoded != STATUS_SUCCESS) return decoded;
    const int32_t x2 = wrapAdd32(a1, a2);
    const int32_t y2 = wrapAdd32(b1, b2);
    state->currentX = x2;
    state->currentY = y2;
    return emitLine(a1, b1, x2, y2, state);
}

int32_t decodeRect(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    const int32_t x = state->currentX;
    const int32_t y = state->currentY;
    int32_t w, h;
    const int32_t decoded = decodePair(stream, state, cursor, &w, &h);
    if (decoded != STATUS_SUCCESS) return decoded;
    const int32_t x2 = wrapAdd32(x, w);
    const int32_t y2 = wrapAdd32(y, h);
    state->currentX = x2;
    return emitRectangle(x, y, x2, y2, state);
}

int32_t decodeSetRect(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    int32_t a1, b1, a2, b2;
    const int32_t decoded = decodeTwoPairs(stream, state, cursor, &a1, &b1, &a2, &b2);
    if (decoded != STATUS_SUCCESS) return decoded;
    const int32_t x2 = wrapAdd32(a1, a2);
    const int32_t y2 = wrapAdd32(b1, b2);
    state->currentX = x2;
    state->currentY = b1;
    return emitRectangle(a1, b1, x2, y2, state);
}

int32_t decodeField(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    int32_t a1, b1;
    int32_t decoded = decodePair(stream, state, cursor, &a1, &b1);
    if (decoded != STATUS_SUCCESS) return decoded;
    state->currentX = a1;
    state->currentY = b1;
    int32_t a2, b2;
    decoded = decodePair(stream, state, cursor, &a2, &b2);
    if (decoded != STATUS_SUCCESS) return decoded;
    // The field's origin sits one character height below its top edge.
    const double top = (double)wrapAdd32(state->currentY, b2);
    state->currentY = truncToI32(top - state->text->charHeight);
    return STATUS_SUCCESS;
}
