#!/usr/bin/env python3
"""Writes the small crafted streams of the golden-trace test into
tests/golden/streams/: one per command family, a few hostile streams, an
empty one and a truncated one. The bytes are the same on every run; the
encoders are the example pictures' own (examples/make_examples.py).

Usage: tests/golden/make_streams.py [output folder]
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "make_examples", os.path.join(HERE, "..", "..", "examples", "make_examples.py"))
ex = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ex)

Stream = ex.Stream
WHITE, RED, GREEN, BLUE, YELLOW, CYAN, MAGENTA = ex.WHITE, ex.RED, ex.GREEN, ex.BLUE, ex.YELLOW, ex.CYAN, ex.MAGENTA

# Eight-bit forms: the same opcodes with the high bit set.
EIGHT_BIT = 0x80


def frame(s):
    """A white outline of the 256 x 192 plane, so that every picture's
    bounds, and so its framing in the bitmap, stay the same."""
    s.colour(*WHITE)
    return s.cmd(ex.SET_RECT_OUTLINED, (0, 0), (255, 191))


def reset_domain():
    """RESET, and DOMAIN with every operand size and the three forms of the
    logical pel (full, cut short, absent): the same square in each."""
    s = Stream().reset()
    s.domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.cmd(ex.SET_RECT_OUTLINED, (10, 10), (30, 30))
    s.domain(2, 1, pel=1)  # two-byte points: six bits a coordinate
    s.colour(*GREEN)
    s.cmd(ex.SET_RECT_OUTLINED, (15, 15), (20, 20))
    s.domain(4, 2, pel=3)  # four-byte points, a thicker pen
    s.colour(*BLUE)
    s.cmd(ex.SET_RECT_OUTLINED, (60, 10), (30, 30))
    s.domain(3, 1)
    s.raw(ex.DOMAIN, 0x48, 0x78)  # three-byte points, a logical pel of one byte
    s.colour(*YELLOW)
    s.cmd(ex.SET_RECT_OUTLINED, (110, 10), (30, 30))
    s.raw(ex.DOMAIN, 0x48)  # no logical pel at all
    s.colour(*CYAN)
    s.cmd(ex.SET_RECT_OUTLINED, (160, 10), (30, 30))
    s.reset().raw(0x40, 0x41)  # RESET with operand bytes it does not take
    s.colour(*MAGENTA)
    s.cmd(ex.SET_LINE_ABS, (10, 100), (200, 100))
    return s.bytes()


def points():
    """The four POINT commands, each followed by a LINE REL from where it
    left the current point."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.cmd(ex.POINT_SET_ABS, (20, 20))
    s.cmd(ex.LINE_REL, (20, 20))
    s.colour(*GREEN)
    s.cmd(ex.POINT_SET_REL, (60, 20), (10, 10), (5, -5))  # first absolute, then relative
    s.cmd(ex.LINE_REL, (20, 20))
    s.colour(*BLUE)
    s.cmd(ex.POINT_ABS, (120, 20))
    s.cmd(ex.LINE_REL, (20, 20))
    s.colour(*YELLOW)
    s.cmd(ex.POINT_REL, (170, 20))  # a single operand is taken as absolute
    s.cmd(ex.POINT_REL, (170, 20), (10, 0))
    s.cmd(ex.LINE_REL, (20, 20))
    s.colour(*CYAN)
    s.cmd(ex.POINT_SET_ABS)  # no operand: the point stays
    s.cmd(ex.LINE_REL, (0, 40))
    return s.bytes()


def lines():
    """LINE ABS, LINE REL, SET & LINE ABS and REL, the four textures and a
    thick pen."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.cmd(ex.POINT_SET_ABS, (10, 10))
    s.cmd(ex.LINE_ABS, (60, 40), (10, 70), (60, 100))
    s.colour(*GREEN)
    s.cmd(ex.POINT_SET_ABS, (80, 10))
    s.cmd(ex.LINE_REL, (40, 30), (-40, 30), (40, 30))
    s.colour(*BLUE)
    s.cmd(ex.SET_LINE_ABS, (140, 10), (190, 40), (140, 70))
    s.colour(*YELLOW)
    s.cmd(ex.SET_LINE_REL, (200, 10), (40, 30), (-40, 30))
    for i, code in enumerate((ex.SOLID, ex.DOTTED, ex.DASHED, ex.DASH_DOT)):
        s.colour(*WHITE)
        s.texture(code)
        s.cmd(ex.SET_LINE_ABS, (10, 120 + i * 12), (240, 120 + i * 12))
    s.texture(ex.SOLID)
    s.domain(3, 1, pel=3)
    s.colour(*MAGENTA)
    s.cmd(ex.SET_LINE_ABS, (10, 175), (240, 175))
    return s.bytes()


def arcs():
    """ARC and SET & ARC, outlined and filled; a circle on a diameter, a
    circle closed on its start, an arc that draws nothing, and a filled
    SET & ARC followed by the byte that makes it an outline."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.arc(ex.ARC_OUTLINED, (20, 60), (30, 25), (25, -40))
    s.colour(*GREEN)
    s.arc(ex.ARC_FILLED, (90, 60), (30, 25), (25, -40))
    s.colour(*BLUE)
    s.arc(ex.SET_ARC_OUTLINED, (170, 40), (-10, 30), (40, 10))
    s.colour(*YELLOW)
    s.arc(ex.SET_ARC_FILLED, (225, 125), (-45, -15), (15, -45))
    s.colour(*CYAN)
    s.arc(ex.SET_ARC_OUTLINED, (20, 140), (40, 0))  # circle on the diameter
    s.colour(*MAGENTA)
    s.cmd(ex.POINT_SET_ABS, (100, 140))
    s.cmd(ex.ARC_OUTLINED, (30, 0), (-30, 0))  # ends on its start: a full circle
    s.colour(*WHITE)
    s.cmd(ex.SET_ARC_OUTLINED, (130, 150), (10, 0), (10, 0))  # three points on a line
    s.colour(*RED)
    s.cmd(ex.SET_ARC_FILLED, (150, 170), (-20, -25), (25, -20)).raw(0x7A)
    return s.bytes()


def rectangles():
    """RECT from the current point and SET & RECT, outlined and filled,
    with sizes of every sign."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.cmd(ex.POINT_SET_ABS, (10, 10))
    s.cmd(ex.RECT_OUTLINED, (30, 20))
    s.colour(*GREEN)
    s.cmd(ex.RECT_FILLED, (30, 20))  # from where the last one left the point
    s.colour(*BLUE)
    s.cmd(ex.SET_RECT_OUTLINED, (150, 60), (-40, -30))
    s.colour(*YELLOW)
    s.cmd(ex.SET_RECT_FILLED, (160, 60), (40, -30))
    s.colour(*CYAN)
    s.cmd(ex.SET_RECT_FILLED, (10, 80), (60, 60), (10, 10))  # an extra operand
    s.colour(*MAGENTA)
    s.cmd(ex.SET_RECT_OUTLINED, (100, 100), (0, 0))  # no size
    return s.bytes()


def polygons():
    """POLY from the current point and SET & POLY, outlined and filled: a
    triangle, a star that crosses itself, and a polygon of one point."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*RED)
    s.cmd(ex.POINT_SET_ABS, (10, 10))
    s.cmd(ex.POLY_OUTLINED, (50, 0), (-25, 40))
    s.colour(*GREEN)
    s.cmd(ex.POINT_SET_ABS, (70, 10))
    s.cmd(ex.POLY_FILLED, (50, 0), (-25, 40))
    s.colour(*BLUE)
    s.cmd(ex.SET_POLY_OUTLINED, (140, 10), (24, 48), (24, -48), (-56, 30), (64, 0))
    s.colour(*YELLOW)
    s.cmd(ex.SET_POLY_FILLED, (10, 80), (24, 48), (24, -48), (-56, 30), (64, 0))
    s.colour(*CYAN)
    s.cmd(ex.SET_POLY_FILLED, (200, 150))  # one point
    return s.bytes()


def colour():
    """SET COLOR at every operand length, and SELECT COLOR defining map
    entries (the map grows), selecting them, a default colour and an
    undefined entry."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    for i, m in enumerate((1, 2, 3, 4)):
        s.raw(ex.SET_COLOR, ex.colour_operand(255, 128, 64, m))
        s.cmd(ex.SET_RECT_FILLED, (10 + i * 30, 150), (25, 25))
    s.raw(ex.SET_COLOR)  # no operand
    s.cmd(ex.SET_RECT_FILLED, (130, 150), (25, 25))
    s.define_colour(1, 0, 255, 128)
    s.define_colour(5, 128, 0, 255)
    s.colour(*WHITE)
    for i, key in enumerate((0x41, 0x45, 0x43, 0x4A, 0x7F)):
        s.select(key)
        s.cmd(ex.SET_RECT_FILLED, (10 + i * 30, 100), (25, 25))
    s.define_colour(1, 255, 255, 0)  # redefined: later figures only
    s.select(0x41)
    s.cmd(ex.SET_RECT_FILLED, (10, 50), (25, 25))
    return s.bytes()


def text():
    """TEXT with each path and two sizes, runs with line breaks, the
    other run starts (0x09, and the 8-bit 0x89 and 0x8F), a run ended by
    an opcode byte, and FIELD."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*YELLOW)
    s.text_size(8, 12)
    s.label(10, 170, "Hello, videotex")
    s.text_size(5, 8)
    s.cmd(ex.POINT_SET_ABS, (10, 150)).raw(ex.TEXT_START, b"two\r\nlines", ex.TEXT_END)
    for path in range(4):
        s.colour(*(RED, GREEN, BLUE, CYAN)[path])
        s.text_size(6, 10, path=path)
        s.label(120, 100, "P%d" % path)
    s.text_size(6, 10)
    s.colour(*WHITE)
    s.cmd(ex.POINT_SET_ABS, (10, 60)).raw(0x09, b"tab-start", ex.TEXT_END)
    s.cmd(ex.POINT_SET_ABS, (10, 45)).raw(0x89, b"eight-bit", ex.TEXT_END)
    s.cmd(ex.POINT_SET_ABS, (10, 30)).raw(0x8F, b"shift", ex.TEXT_END)
    s.cmd(ex.POINT_SET_ABS, (10, 15)).raw(ex.TEXT_START, b"cut by", 0xA4)  # 8-bit POINT SET ABS
    s.raw(ex.multi_value(150, 15, 3))
    s.colour(*MAGENTA)
    s.cmd(ex.FIELD, (150, 20), (90, 40))
    s.label(150, 40, "field")
    return s.bytes()


def eight_bit():
    """The figure commands in their 8-bit forms, with 7-bit and 8-bit
    operand bytes."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.raw(EIGHT_BIT | ex.SET_COLOR, ex.colour_operand(*RED, 3))
    s.cmd(EIGHT_BIT | ex.SET_RECT_FILLED, (10, 10), (40, 30))
    s.raw(EIGHT_BIT | ex.SET_COLOR, [b | 0x80 for b in ex.colour_operand(*GREEN, 3)])
    s.raw(EIGHT_BIT | ex.SET_LINE_ABS)
    for p in ((60, 10), (100, 40), (140, 10)):
        s.raw([b | 0x80 for b in ex.multi_value(p[0], p[1], 3)])
    s.raw(ex.SET_COLOR, ex.colour_operand(*BLUE, 3))
    s.cmd(EIGHT_BIT | ex.SET_POLY_OUTLINED, (160, 10), (40, 0), (-20, 40))
    s.raw(ex.SET_COLOR, ex.colour_operand(*YELLOW, 3))
    s.cmd(EIGHT_BIT | ex.SET_ARC_FILLED, (60, 150), (40, 0))
    s.raw(EIGHT_BIT | ex.TEXTURE, 0x42)
    s.cmd(EIGHT_BIT | ex.SET_LINE_REL, (10, 100), (230, 0))
    s.raw(EIGHT_BIT | ex.DOMAIN, 0x48, 0x41, 0x40, 0x40)
    s.cmd(EIGHT_BIT | ex.SET_RECT_OUTLINED, (150, 120), (60, 40))
    return s.bytes()


def hostile_extremes():
    """Eight-byte operands at their extremes and relative steps that carry
    the current point past the 32-bit edge, through every figure kind."""
    lo, hi = -(1 << 23), (1 << 23) - 1
    s = Stream().domain(8, 1)
    s.colour(*WHITE)
    s.cmd(ex.SET_LINE_ABS, (lo, lo), (hi, hi))
    s.cmd(ex.SET_RECT_OUTLINED, (lo, hi), (hi, lo))
    s.cmd(ex.SET_ARC_OUTLINED, (lo, lo), (hi, 1), (hi, -1))  # an enormous radius
    s.cmd(ex.SET_ARC_OUTLINED, (hi, hi), (1, 1), (1, -1))  # a tiny arc far out
    s.cmd(ex.POINT_SET_ABS, (hi, hi))
    s.cmd(ex.LINE_REL, *([(hi, hi)] * 300))  # past 2^31 in x and y
    s.cmd(ex.POINT_REL, (hi, hi))
    s.cmd(ex.RECT_OUTLINED, (hi, hi))
    s.cmd(ex.POLY_FILLED, (hi, 0), (0, hi), (lo, lo))
    s.text_size(hi, hi)
    s.text("far")
    s.cmd(ex.FIELD, (hi, hi), (hi, hi))
    return s.bytes()


def hostile_huge_pen():
    """The widest logical pel eight-byte operands hold: a pen millions of
    units wide on a line, a rectangle and an arc."""
    s = Stream().domain(8, 1, pel=(1 << 23) - 1)
    s.colour(*CYAN)
    s.cmd(ex.SET_LINE_ABS, (0, 0), (100, 100))
    s.cmd(ex.SET_RECT_OUTLINED, (5, 5), (10, 10))
    s.cmd(ex.ARC_OUTLINED, (10, 20), (20, -5))
    return s.bytes()


def hostile_noise():
    """Bytes with no command to take them: operand bytes before any opcode,
    C0 and C1 controls, the opcodes this decoder passes over, and a few
    hundred bytes of a fixed pseudo-random sequence, between two figures."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.raw([0x40 + i for i in range(64)])
    s.raw(0x00, 0x07, 0x1B, 0x1B, 0x40, 0x85, 0x9D, 0x7F, 0xFF)
    s.raw(0x39, 0x40, 0x3A, 0x41, 0x3B, 0x42, 0x3D, 0x43, 0x3F, 0x44)
    state = 12345
    noise = []
    for _ in range(600):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    s.raw(noise)
    s.domain(3, 1, pel=0)
    s.colour(*RED)
    s.cmd(ex.SET_RECT_FILLED, (100, 80), (50, 30))
    return s.bytes()


def hostile_colour_map():
    """Colour-map indices beyond the map's limit (dropped), definitions
    repeated at the top index, and selections of entries never defined."""
    s = Stream().domain(3, 4, pel=0)
    frame(s)
    s.raw(ex.SELECT_COLOR, ex.single_value(0xFFFFFF, 4)).colour(*RED)
    s.cmd(ex.SET_RECT_FILLED, (10, 10), (40, 40))
    for i in range(20):
        s.raw(ex.SELECT_COLOR, ex.single_value(65535, 4)).colour(i * 12, 255 - i * 12, 128)
    s.raw(ex.SELECT_COLOR, ex.single_value(65535, 4))
    s.cmd(ex.SET_RECT_FILLED, (60, 10), (40, 40))
    s.raw(ex.SELECT_COLOR, ex.single_value(70000, 4))
    s.cmd(ex.SET_RECT_FILLED, (110, 10), (40, 40))
    s.raw(ex.SELECT_COLOR, ex.single_value(1234, 4))
    s.cmd(ex.SET_RECT_FILLED, (160, 10), (40, 40))
    return s.bytes()


def hostile_degenerate():
    """Figures with nothing to draw: lines of no length, rectangles and
    polygons without operands, an arc on coincident points, commands
    whose last operand is cut short by the next opcode."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.colour(*GREEN)
    s.cmd(ex.SET_LINE_ABS, (50, 50), (50, 50))
    s.cmd(ex.SET_LINE_ABS, (60, 60))
    s.raw(ex.RECT_FILLED, ex.SET_RECT_OUTLINED, ex.POLY_FILLED, ex.SET_POLY_FILLED)
    s.cmd(ex.SET_ARC_FILLED, (100, 100), (0, 0), (0, 0))
    s.cmd(ex.ARC_OUTLINED, (0, 0))
    s.raw(ex.SET_RECT_FILLED, ex.multi_value(20, 20, 3), 0x40, 0x41)  # a size of two bytes of three
    s.raw(ex.SET_LINE_ABS, ex.multi_value(20, 100, 3), ex.multi_value(200, 100, 3)[:1])
    s.colour(*RED)
    s.cmd(ex.SET_RECT_FILLED, (120, 120), (30, 30))
    return s.bytes()


def hostile_unterminated_text():
    """A figure, then a text run that never ends: two kilobytes of
    characters up to the end of the stream."""
    s = Stream().domain(3, 1, pel=0)
    frame(s)
    s.text_size(6, 10)
    s.cmd(ex.POINT_SET_ABS, (10, 100)).raw(ex.TEXT_START, b"A" * 2048)
    return s.bytes()


def empty():
    """No bytes at all: an empty picture."""
    return b""


def truncated():
    """The test card cut inside a multi-value operand two thirds of the way
    in, as a transfer that broke off leaves it."""
    data = ex.testcard()
    cut = len(data) * 2 // 3
    while not (data[cut - 1] & 0x40 and data[cut] & 0x40 and data[cut + 1] & 0x40):
        cut += 1
    return data[:cut]


STREAMS = {
    "reset-domain.nap": reset_domain,
    "points.nap": points,
    "lines.nap": lines,
    "arcs.nap": arcs,
    "rectangles.nap": rectangles,
    "polygons.nap": polygons,
    "colour.nap": colour,
    "text.nap": text,
    "eight-bit.nap": eight_bit,
    "hostile-extremes.nap": hostile_extremes,
    "hostile-huge-pen.nap": hostile_huge_pen,
    "hostile-noise.nap": hostile_noise,
    "hostile-colour-map.nap": hostile_colour_map,
    "hostile-degenerate.nap": hostile_degenerate,
    "hostile-unterminated-text.nap": hostile_unterminated_text,
    "empty.nap": empty,
    "truncated.nap": truncated,
}


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(HERE, "streams")
    os.makedirs(out, exist_ok=True)
    for filename, make in STREAMS.items():
        with open(os.path.join(out, filename), "wb") as f:
            f.write(make())
    # A stream dropped from the table leaves no file behind.
    for filename in os.listdir(out):
        if filename.endswith(".nap") and filename not in STREAMS:
            os.remove(os.path.join(out, filename))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
