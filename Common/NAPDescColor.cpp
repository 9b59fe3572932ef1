// SET COLOR, SELECT COLOR and the built-in default colours.
#include <stddef.h>

#include <array>

#include "NAPDesc.h"

namespace {

struct DefaultRgb {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

// Default colours for the keys 0x40 to 0x7F (0xC0 to 0xFF map onto the same
// entries): black, greys rising by 8, white, then a walk round the hue circle.
const DefaultRgb kDefaultColors[64] = {
    // clang-format off
    {0, 0, 0},       {0, 0, 0},       {8, 8, 8},       {16, 16, 16},    // 0x40
    {24, 24, 24},    {32, 32, 32},    {40, 40, 40},    {48, 48, 48},    // 0x44
    {56, 56, 56},    {64, 64, 64},    {72, 72, 72},    {80, 80, 80},    // 0x48
    {88, 88, 88},    {96, 96, 96},    {104, 104, 104}, {112, 112, 112}, // 0x4C
    {120, 120, 120}, {128, 128, 128}, {136, 136, 136}, {144, 144, 144}, // 0x50
    {152, 152, 152}, {160, 160, 160}, {168, 168, 168}, {176, 176, 176}, // 0x54
    {184, 184, 184}, {192, 192, 192}, {200, 200, 200}, {208, 208, 208}, // 0x58
    {216, 216, 216}, {224, 224, 224}, {232, 232, 232}, {240, 240, 240}, // 0x5C
    {255, 255, 255}, {0, 0, 255},     {48, 0, 255},    {97, 0, 255},    // 0x60
    {143, 0, 255},   {191, 0, 255},   {240, 0, 255},   {255, 0, 224},   // 0x64
    {255, 0, 176},   {255, 0, 128},   {255, 0, 79},    {255, 0, 33},    // 0x68
    {255, 15, 0},    {255, 64, 0},    {255, 112, 0},   {255, 161, 0},   // 0x6C
    {255, 207, 0},   {255, 255, 0},   {206, 255, 0},   {161, 255, 0},   // 0x70
    // 0x77 and 0x78 carry their second value in red, unlike 0x79 to 0x7B.
    {112, 255, 0},   {64, 255, 0},    {15, 255, 0},    {33, 255, 0},    // 0x74
    {79, 255, 0},    {0, 255, 128},   {0, 255, 176},   {0, 255, 224},   // 0x78
    {0, 240, 255},   {0, 191, 255},   {0, 143, 255},   {0, 97, 255},    // 0x7C
    // clang-format on
};

// The green, red and blue digits (0 to 3) of a colour operand byte's six
// data bits: green from 0x20 and 0x04, red from 0x10 and 0x02, blue from 0x08
// and 0x01, the higher bit worth 2. Eight bytes give at most 16 bits each.
constexpr uint64_t kDigitMask = (uint64_t{1} << 21) - 1;

constexpr std::array<uint64_t, 64> buildColorDigits() {
    std::array<uint64_t, 64> t{};
    for (unsigned b = 0; b < 64; ++b) {
        const uint64_t green = ((b >> 2) & 1) + 2 * ((b >> 5) & 1);
        const uint64_t red = ((b >> 1) & 1) + 2 * ((b >> 4) & 1);
        const uint64_t blue = (b & 1) + 2 * ((b >> 3) & 1);
        t[b] = green | (red << 21) | (blue << 42);
    }
    return t;
}

constexpr std::array<uint64_t, 64> kColorDigits = buildColorDigits();

// A component of m base-4 digits scaled to 0..255: v * 255 / (4^m - 1),
// truncated.
constexpr int32_t scaleComponent(int32_t v, int32_t m) {
    return truncToI32((double)(v * 255) / (double)((1 << (2 * m)) - 1));
}

// The same for the three-digit components of the usual operand size, worked
// out at build time by the same division.
constexpr std::array<int32_t, 64> buildScaledThreeByte() {
    std::array<int32_t, 64> t{};
    for (int32_t v = 0; v < 64; ++v) t[v] = scaleComponent(v, 3);
    return t;
}

constexpr std::array<int32_t, 64> kScaledThreeByte = buildScaledThreeByte();

bool insideStream(const StreamCursor* cursor, int64_t position) {
    return position >= 0 && (uint64_t)position < cursor->length;
}

}  // namespace

int32_t decodeSetColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    state->green = 0;
    state->red = 0;
    state->blue = 0;
    const int32_t m = state->multiValueBytes;
    // DOMAIN only ever sets 1 to 8; anything else would overflow the digits.
    if (m < 1 || m > 8) return STATUS_INVALID_PARAMETER;

    unsigned char* operand = (unsigned char*)krnAlloc((uint64_t)m + 1, 1, __LINE__, TAG_DESC);
    if (operand == nullptr) return STATUS_NO_MEMORY;

    const int32_t run = operandRunLength(cursor, stream);
    if (run <= 0) {
        krnFree(operand, __LINE__, TAG_DESC);
        return STATUS_INVALID_FORMAT;
    }
    // A short operand keeps its bytes as the high digits; 0x40 carries no bits.
    const int32_t taken = run < m ? run : m;
    for (int32_t k = 0; k < m; ++k)
        operand[k] = k < taken ? stream[(int64_t)cursor->offset + 1 + k] : (unsigned char)0x40;

    // Each byte adds a base-4 digit to every component, the first byte the
    // most significant; the three sums share one word, 21 bits apart.
    uint64_t sums = 0;
    for (int32_t k = 0; k < m; ++k) sums = (sums << 2) + kColorDigits[operand[k] & 0x3F];
    krnFree(operand, __LINE__, TAG_DESC);
    const int32_t green = (int32_t)(sums & kDigitMask);
    const int32_t red = (int32_t)((sums >> 21) & kDigitMask);
    const int32_t blue = (int32_t)((sums >> 42) & kDigitMask);

    if (m == 3) {
        state->green = kScaledThreeByte[green];
        state->red = kScaledThreeByte[red];
        state->blue = kScaledThreeByte[blue];
    } else {
        state->green = scaleComponent(green, m);
        state->red = scaleComponent(red, m);
        state->blue = scaleComponent(blue, m);
    }

    cursor->offset += taken;
    return STATUS_SUCCESS;
}

int32_t defaultColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    const int64_t position = (int64_t)cursor->offset + 1;
    // A key byte the stream does not have is the end of the data: nothing changes.
    if (!insideStream(cursor, position)) return STATUS_SUCCESS;
    unsigned key = stream[position];
    if (key == 0x80) {
        state->red = 0;
        state->green = 0;
        state->blue = 0;
        return STATUS_SUCCESS;
    }
    if (key >= 0xC0) key -= 0x80;
    if (key < 0x40 || key > 0x7F) return STATUS_SUCCESS;
    const DefaultRgb& c = kDefaultColors[key - 0x40];
    state->red = c.red;
    state->green = c.green;
    state->blue = c.blue;
    return STATUS_SUCCESS;
}

int32_t decodeSelectColor(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    const int32_t s = state->singleValueBytes;
    const int64_t follower = (int64_t)cursor->offset + s + 1;
    const bool defining = insideStream(cursor, follower) && (stream[follower] == 0x3C || stream[follower] == 0xBC);

    if (!defining) {
        decodeSingleValue(stream, state, cursor);
        const int32_t index = state->singleValue;
        if (index >= 1 && index <= state->colorMapTop && state->colorMap != nullptr) {
            const ColorMapEntry& e = state->colorMap[index];
            state->blue = e.blue;
            state->red = e.red;
            state->green = e.green;
            if (e.blue != 0 || e.red != 0 || e.green != 0) return STATUS_SUCCESS;
        }
        return defaultColor(stream, state, cursor);
    }

    decodeSingleValue(stream, state, cursor);
    const int32_t index = state->singleValue;
    cursor->offset += s + 1;
    const int32_t status = decodeSetColor(stream, state, cursor);
    if (status != STATUS_SUCCESS) return status;

    if (state->colorMap == nullptr || index > state->colorMapTop) {
        if (state->colorMap == nullptr && index == 0) return STATUS_SUCCESS;
        // A four-byte index could ask for 200 MB of map; such a definition is
        // dropped just as a failed growth would drop it.
        if (index < 0 || index > COLOR_MAP_MAX_INDEX) return STATUS_INVALID_FORMAT;
        const uint64_t entries = (uint64_t)index + 1;
        ColorMapEntry* map;
        int32_t firstNew;
        if (state->colorMap == nullptr) {
            map = (ColorMapEntry*)krnAlloc(entries, sizeof(ColorMapEntry), __LINE__, TAG_DESC);
            firstNew = 0;  // entry 0 is never looked up; zero it all the same
        } else {
            map = (ColorMapEntry*)krnRealloc(state->colorMap, entries * sizeof(ColorMapEntry), __LINE__, TAG_DESC);
            firstNew = state->colorMapTop + 1;
        }
        if (map == nullptr) return STATUS_NO_MEMORY;
        for (int32_t i = firstNew; i < index; ++i) map[i] = ColorMapEntry{0, 0, 0};
        state->colorMap = map;
        state->colorMapTop = index;
    }
    state->colorMap[index] = ColorMapEntry{state->blue, state->red, state->green};
    return STATUS_SUCCESS;
}
