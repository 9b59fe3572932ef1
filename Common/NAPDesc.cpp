// Operand decoding, and the attribute and straight-edged figure handlers.
#include "NAPDesc.h"

#include <array>
#include <bit>
#include <math.h>

#include "NAPDraw.h"

namespace {

// Table of the bytes that end an operand run (bit 0) and a text string (bit 1).
enum : uint8_t { ENDS_RUN = 1, ENDS_TEXT = 2 };

constexpr std::array<uint8_t, 256> buildByteClasses() {
    std::array<uint8_t, 256> t{};
    for (int b : {0x09, 0x0E, 0x0F, 0x1A, 0x1B, 0x89}) t[b] |= ENDS_RUN;
    for (int b : {0x8E, 0x8F, 0x9A, 0x9B}) t[b] |= ENDS_RUN | ENDS_TEXT;
    for (int b = 0x20; b <= 0x3F; ++b) t[b] |= ENDS_RUN;
    for (int b = 0xA0; b <= 0xBF; ++b) t[b] |= ENDS_RUN | ENDS_TEXT;
    // 0xAF ends a run but is an ordinary byte inside a text string.
    t[0xAF] = ENDS_RUN;
    return t;
}

constexpr std::array<uint8_t, 256> kByteClasses = buildByteClasses();

}  // namespace

int32_t isOpcodeByte(uint32_t byte) {
    if (byte > 0xFF) return 0;
    return (kByteClasses[byte] & ENDS_TEXT) ? 1 : 0;
}

int32_t endsOperandRun(uint32_t byte) {
    if (byte > 0xFF) return 0;
    return (kByteClasses[byte] & ENDS_RUN) ? 1 : 0;
}

int32_t operandRunLength(const StreamCursor* cursor, const unsigned char* stream) {
    // 64-bit position: the cursor may stand on the last byte of a stream close
    // to the 32-bit limit.
    const int64_t from = (int64_t)cursor->offset + 1;
    if (from < 0) return 0;
    uint64_t pos = (uint64_t)skipOperandBytes(stream, from, cursor->length);
    while (pos < cursor->length && !(kByteClasses[stream[pos]] & ENDS_RUN)) ++pos;
    return (int32_t)(pos - (uint64_t)from);
}

namespace {

// The 3-bit fields in the low bits of the bytes of w, gathered into 24
// contiguous bits, the field of the lowest byte lowest.
inline uint32_t gatherTriples(uint64_t w) {
    w &= 0x0707070707070707ull;
    w = (w | (w >> 5)) & 0x003F003F003F003Full;
    w = (w | (w >> 10)) & 0x00000FFF00000FFFull;
    return (uint32_t)((w | (w >> 20)) & 0xFFFFFFu);
}

// One multi-value operand: its components, and its first byte, whose 0x20
// and 0x04 bits are the components' signs at every operand size. The signs
// are worked out from it only when the operand is stored.
struct MultiValue {
    int32_t x, y;
    uint32_t lead;
};

// A three-byte operand's components from one table entry per byte: each entry
// holds its byte's share of x in the upper half and of y in the lower, with y
// offset by 256 so that the lower half never borrows from the upper. B1 gives
// bits 6 and 7 and the sign (worth -256), B2 bits 3 to 5, B3 bits 0 to 2.
constexpr int64_t kThreeByteYBias = 256;

struct ThreeByteShares {
    int64_t share[3][64];
};

constexpr ThreeByteShares buildThreeByteShares() {
    ThreeByteShares t{};
    for (int b = 0; b < 64; ++b) {
        const int64_t hx = (b >> 3) & 7, hy = b & 7;
        const int64_t x1 = ((hx & 3) << 6) - ((hx & 4) << 6), y1 = ((hy & 3) << 6) - ((hy & 4) << 6);
        t.share[0][b] = x1 * (int64_t{1} << 32) + (y1 + kThreeByteYBias);
        t.share[1][b] = (hx << 3) * (int64_t{1} << 32) + (hy << 3);
        t.share[2][b] = hx * (int64_t{1} << 32) + hy;
    }
    return t;
}

constexpr ThreeByteShares kThreeByteShares = buildThreeByteShares();

// Decodes the operand of n bytes that follows `offset` into `out`, touching
// nothing else: the list handlers keep the cursor in a register while they
// write their entries, which may alias anything.
[[gnu::always_inline]] inline int32_t peekMultiValue(const unsigned char* stream, uint64_t length, int32_t n,
                                                     int32_t offset, MultiValue& out) {
    if (n < 1 || n > 8) return STATUS_INVALID_PARAMETER;
    const int64_t first = (int64_t)offset + 1;
    const int64_t last = (int64_t)offset + n;
    if (first < 0 || (uint64_t)last >= length) return STATUS_INVALID_FORMAT;

    // Three x bits and three y bits per byte, B1 most significant: the 3n bits
    // of each component, whose top bit (0x20 and 0x04 of B1) is its sign, in
    // two's complement. With eight bytes in reach they are read at once.
    const unsigned char* p = stream + first;
    out.lead = p[0];
    if (n == 3) {
        // The usual size: three table entries summed.
        const int64_t s = kThreeByteShares.share[0][p[0] & 63u] + kThreeByteShares.share[1][p[1] & 63u] +
                          kThreeByteShares.share[2][p[2] & 63u];
        out.x = (int32_t)(s >> 32);
        out.y = (int32_t)(uint32_t)s - (int32_t)kThreeByteYBias;
        return STATUS_SUCCESS;
    }
    uint32_t rawX = 0, rawY = 0;
    if (std::endian::native == std::endian::little && (uint64_t)first + 8 <= length) {
        uint64_t w;
        memcpy(&w, p, sizeof w);
        w = __builtin_bswap64(w) >> (8 * (8 - n));  // B1 highest, Bn in the low byte
        rawX = gatherTriples(w >> 3);
        rawY = gatherTriples(w);
    } else {
        for (int32_t k = 0; k < n; ++k) {
            rawX = (rawX << 3) | ((p[k] >> 3) & 7u);
            rawY = (rawY << 3) | (p[k] & 7u);
        }
    }
    const int32_t unused = 32 - 3 * n;
    // Sign-extended from 3n bits (conversion and shift are modular and
    // arithmetic in C++20).
    out.x = (int32_t)(rawX << unused) >> unused;
    out.y = (int32_t)(rawY << unused) >> unused;
    return STATUS_SUCCESS;
}

void storeMultiValue(DecoderState* state, const MultiValue& v) {
    state->signX = (int32_t)((v.lead >> 5) & 1u);
    state->signY = (int32_t)((v.lead >> 2) & 1u);
    state->deltaX = v.x;
    state->deltaY = v.y;
}

// One operand into the state, the cursor onto its last byte.
[[gnu::always_inline]] inline int32_t readMultiValue(DecoderState* state, const unsigned char* stream,
                                                     StreamCursor* cursor) {
    MultiValue v;
    const int32_t decoded = peekMultiValue(stream, cursor->length, state->multiValueBytes, cursor->offset, v);
    if (decoded != STATUS_SUCCESS) return decoded;
    storeMultiValue(state, v);
    cursor->offset += state->multiValueBytes;
    return STATUS_SUCCESS;
}

}  // namespace

int32_t decodeMultiValue(DecoderState* state, const unsigned char* stream, StreamCursor* cursor) {
    return readMultiValue(state, stream, cursor);
}

int32_t decodeSingleValue(const unsigned char* stream, DecoderState* state, const StreamCursor* cursor) {
    const int32_t m = state->singleValueBytes;
    int32_t value = 0;
    for (int32_t k = 1; k <= m && k <= 4; ++k) {
        const int64_t pos = (int64_t)cursor->offset + k;
        // A byte the stream does not have carries no data bits.
        const uint32_t bits = (pos >= 0 && (uint64_t)pos < cursor->length) ? (stream[pos] & 0x3Fu) : 0u;
        value = value * 64 + (int32_t)bits;
    }
    state->singleValue = value;
    return STATUS_SUCCESS;
}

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
    // Three-byte operands divide by a constant, which needs no divide instruction.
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
        const int32_t decoded = readMultiValue(state, stream, cursor);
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
    MultiValue v;
    for (int32_t i = 1; i < length; ++i) {
        const int32_t decoded = peekMultiValue(stream, streamLength, n, offset, v);
        if (decoded != STATUS_SUCCESS) {
            if (i > 1) {
                storeMultiValue(state, v);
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
        storeMultiValue(state, v);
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
    const int32_t decoded = readMultiValue(state, stream, cursor);
    if (decoded != STATUS_SUCCESS) return decoded;
    *a = state->deltaX;
    *b = state->deltaY;
    return STATUS_SUCCESS;
}

// The two operands of a SET & command, the second only when the first decoded.
int32_t decodeTwoPairs(const unsigned char* stream, DecoderState* state, StreamCursor* cursor, int32_t* a1,
                       int32_t* b1, int32_t* a2, int32_t* b2) {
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
