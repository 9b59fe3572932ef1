// The command bytes of a NAPLPS stream. Every picture command has a seven-bit
// form (0x20 to 0x3F) and an eight-bit form 0x80 above it, which the driver
// treats alike; opEightBit gives the one from the other.
#pragma once

enum Opcode : int {
    // Text: a run of characters starts after one of these and ends at OP_TEXT_END
    // (or at any command byte the text handler stops at).
    OP_TEXT_TAB = 0x09,  // starts a run; inside one it is a space
    OP_TEXT_END = 0x0E,
    OP_TEXT_START = 0x0F,

    OP_RESET = 0x20,    // byte command: the next byte says what is reset
    OP_DOMAIN = 0x21,   // header byte, then the logical pel
    OP_TEXT = 0x22,     // text attributes: path, then the character size
    OP_TEXTURE = 0x23,  // byte command: the line texture
    OP_POINT_SET_ABS = 0x24,
    OP_POINT_SET_REL = 0x25,
    OP_POINT_ABS = 0x26,
    OP_POINT_REL = 0x27,
    OP_LINE_ABS = 0x28,
    OP_LINE_REL = 0x29,
    OP_SET_LINE_ABS = 0x2A,
    OP_SET_LINE_REL = 0x2B,
    OP_ARC_OUTLINED = 0x2C,
    OP_ARC_FILLED = 0x2D,
    OP_SET_ARC_OUTLINED = 0x2E,
    OP_SET_ARC_FILLED = 0x2F,  // followed by OP_SET_ARC_FILLED_SKIP: no arc
    OP_RECT_OUTLINED = 0x30,
    OP_RECT_FILLED = 0x31,
    OP_SET_RECT_OUTLINED = 0x32,
    OP_SET_RECT_FILLED = 0x33,
    OP_POLY_OUTLINED = 0x34,
    OP_POLY_FILLED = 0x35,
    OP_SET_POLY_OUTLINED = 0x36,
    OP_SET_POLY_FILLED = 0x37,
    OP_FIELD = 0x38,
    OP_SET_COLOR = 0x3C,
    OP_SELECT_COLOR = 0x3E,
};

// The byte after OP_SET_ARC_FILLED that makes it draw nothing.
#define OP_SET_ARC_FILLED_SKIP 0x7A

// The first and last seven-bit picture command, and the distance to the
// eight-bit forms.
#define OP_FIRST_COMMAND 0x20
#define OP_LAST_COMMAND 0x3F
#define OP_EIGHT_BIT 0x80

// The eight-bit form of a seven-bit command or text byte.
constexpr int opEightBit(int op) { return op + OP_EIGHT_BIT; }
