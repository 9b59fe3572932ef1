// The stream driver and the records the whole decoder shares.
#pragma once
#include <stdint.h>

#include <bit>

#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/records.h"
#include "kernel/vec.h"

#define TAG_PARSER "Common\\NAPParser"

// Character size and text path set by the last TEXT command.
struct TextAttributes {
    double charHeight;
    double charWidth;
    int32_t textPath;
};

// One colour-map entry; all zero means undefined.
struct ColorMapEntry {
    int32_t blue;
    int32_t red;
    int32_t green;
};

// A working point of the arc commands.
struct ArcPoint {
    double x;
    double y;
};

// Everything one decoding run carries from command to command.
struct DecoderState {
    int32_t singleValueBytes;
    int32_t multiValueBytes;
    int32_t signX;
    int32_t signY;
    int32_t deltaX;
    int32_t deltaY;
    int32_t green;
    int32_t red;
    int32_t blue;
    int32_t currentX;
    int32_t currentY;
    int32_t fillNext;
    int32_t pointCount;
    VectorPoint* points;
    ColorMapEntry* colorMap;
    int32_t singleValue;
    int32_t colorMapTop;
    void* document;  // VectorHandle
    int32_t penWidthX;
    int32_t penWidthY;
    int32_t penStyle;
    TextAttributes* text;
    ArcPoint* arcPoints;  // four entries; 1 start, 2 intermediate, 3 end
    double arcRadius;
    double arcCenterX;
    double arcCenterY;
    double arcStartAngle;
    double arcSweep;
    // Set when an allocation failed during the decode (a handler reported
    // STATUS_NO_MEMORY, the layer could not be added, the screen could not be
    // asked its resolution): the decode then reports STATUS_NO_MEMORY rather
    // than a picture with a command missing or changed.
    int32_t outOfMemory;
};

// The driver's position in the stream.
struct StreamCursor {
    KrnFile fileHandle;
    uint64_t length;
    int32_t offset;
};

// The layer record handed to vecAddLayer: 144 bytes, little-endian.
#define LAYER_RECORD_SIZE 144
#define LAYER_RECORD_NAME 4
#define LAYER_RECORD_NAME_UNITS 64
#define LAYER_RECORD_VISIBLE 132
#define LAYER_RECORD_LAST 140

// Streams this long or longer are refused: the whole stream is read into one
// buffer, and the raster kernel grants no single allocation above 1 GiB.
#define STREAM_MAX_LENGTH (STREAM_MAX_BYTES + 1)

// Fills a LayerRecord for the layer "Default Layer".
void fillDefaultLayerRecord(unsigned char record[LAYER_RECORD_SIZE]);

// Reads the whole stream behind fileHandle and walks it once, adding the
// layer "Default Layer" and one object per figure or text run to
// state->document. The colour map stays allocated for the caller.
int32_t decodeStream(KrnFile fileHandle, DecoderState* state);

// Two's-complement wrap for 32-bit coordinate arithmetic the stream can push
// past the edge, and saturating conversion of doubles back to coordinates.
static inline int32_t wrapAdd32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
static inline int32_t wrapSub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
// Operand bytes, those with the bit 0x40 (0x40 to 0x7F, 0xC0 to 0xFF), make
// up most of a stream; none of them ends an operand run or has a case of its
// own. Passes over them from `from` (at or above 0), eight at a time while
// eight remain; returns the first position not passed over: a byte that is
// not an operand byte, or one of the last seven of the stream.
static inline int64_t skipOperandBytes(const unsigned char* stream, int64_t from, uint64_t length) {
    const uint64_t kOperandBits = 0x4040404040404040ull;
    uint64_t p = (uint64_t)from;
    while (p + 8 <= length) {
        uint64_t word;
        memcpy(&word, stream + p, sizeof word);
        const uint64_t others = ~word & kOperandBits;
        if (others != 0) {
            // Bytes load lowest first on this machine: the lowest flagged byte is the first.
            if (std::endian::native == std::endian::little) p += (uint64_t)(__builtin_ctzll(others) >> 3);
            break;
        }
        p += 8;
    }
    return (int64_t)p;
}

// Truncates toward zero; NaN gives 0, values beyond the range saturate.
static constexpr int32_t truncToI32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}
