#!/usr/bin/env python3
"""Writes the project's example NAPLPS pictures (testcard, house, colours,
shapes, crossing, harbour) next to this script. Standard library only; the output is the same
bytes on every run.

Usage: examples/make_examples.py [output folder]
"""
import math
import os
import sys

# Opcodes of the picture-description commands (7-bit forms).
RESET = 0x20
DOMAIN = 0x21
TEXT = 0x22
TEXTURE = 0x23
POINT_SET_ABS = 0x24
POINT_SET_REL = 0x25
POINT_ABS = 0x26
POINT_REL = 0x27
LINE_ABS = 0x28
LINE_REL = 0x29
SET_LINE_ABS = 0x2A
SET_LINE_REL = 0x2B
ARC_OUTLINED = 0x2C
ARC_FILLED = 0x2D
SET_ARC_OUTLINED = 0x2E
SET_ARC_FILLED = 0x2F
RECT_OUTLINED = 0x30
RECT_FILLED = 0x31
SET_RECT_OUTLINED = 0x32
SET_RECT_FILLED = 0x33
POLY_OUTLINED = 0x34
POLY_FILLED = 0x35
SET_POLY_OUTLINED = 0x36
SET_POLY_FILLED = 0x37
FIELD = 0x38
SET_COLOR = 0x3C
WAIT = 0x3D
SELECT_COLOR = 0x3E
BLINK = 0x3F
TEXT_START = 0x0F
TEXT_END = 0x0E

# Line textures as the stream codes them (TEXTURE's low two bits).
SOLID, DOTTED, DASHED, DASH_DOT = 0, 1, 2, 3


def multi_value(x, y, n):
    """One multi-value operand of n bytes: per byte three bits of x (0x20,
    0x10, 0x08) and three of y (0x04, 0x02, 0x01), first byte most
    significant, both two's complement in 3n bits."""
    bits = 3 * n
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    if not (lo <= x <= hi and lo <= y <= hi):
        raise ValueError("(%d, %d) does not fit in %d bytes" % (x, y, n))
    ux, uy = x & ((1 << bits) - 1), y & ((1 << bits) - 1)
    out = []
    for k in range(n):
        shift = 3 * (n - 1 - k)
        out.append(0x40 | (((ux >> shift) & 7) << 3) | ((uy >> shift) & 7))
    return out


def single_value(v, m):
    """One single-value operand of m bytes, six bits per byte, first byte most significant."""
    if not 0 <= v < (1 << (6 * m)):
        raise ValueError("%d does not fit in %d bytes" % (v, m))
    return [0x40 | ((v >> (6 * (m - 1 - k))) & 0x3F) for k in range(m)]


def colour_operand(red, green, blue, m):
    """A SET COLOR operand of m bytes for 8-bit components: each is reduced
    to 2m bits, then each byte carries one two-bit digit of each (green
    0x20/0x04, red 0x10/0x02, blue 0x08/0x01), most significant first."""
    top = (1 << (2 * m)) - 1
    r, g, b = (round(c * top / 255) for c in (red, green, blue))
    out = []
    for k in range(m):
        shift = 2 * (m - 1 - k)
        dr, dg, db = (r >> shift) & 3, (g >> shift) & 3, (b >> shift) & 3
        byte = 0x40
        byte |= (0x20 if dg & 2 else 0) | (0x04 if dg & 1 else 0)
        byte |= (0x10 if dr & 2 else 0) | (0x02 if dr & 1 else 0)
        byte |= (0x08 if db & 2 else 0) | (0x01 if db & 1 else 0)
        out.append(byte)
    return out


def arc_shape(start, d1, d2):
    """What the decoder makes of an arc's three points, computed the way it
    does (in floating point, with its order of trying chords): ('circle',
    centre, r), ('arc', centre, r, start angle, sweep), or None when it draws
    nothing. Lets the pictures below insist that every arc shows."""
    a = (float(start[0]), float(start[1]))
    b = (a[0] + d1[0], a[1] + d1[1])
    c = (b[0] + d2[0], b[1] + d2[1])
    circle = None
    for p, q, r in ((a, b, c), (a, c, b), (b, a, c), (b, c, a), (c, b, a), (c, a, b)):
        if abs(q[0] - p[0]) <= 1e-9 and abs(r[1] - q[1]) <= 1e-9:
            cx, cy = (r[0] + q[0]) * 0.5, (p[1] + q[1]) * 0.5
        elif (abs(q[1] - p[1]) > 1e-7 and abs(r[1] - q[1]) > 1e-7 and abs(q[0] - p[0]) > 1e-9
              and abs(r[0] - q[0]) > 1e-9):
            ma = (q[1] - p[1]) / (q[0] - p[0])
            mb = (r[1] - q[1]) / (r[0] - q[0])
            if abs(ma - mb) <= 1e-9:
                return None
            cx = ((p[1] - r[1]) * (mb * ma) + (p[0] + q[0]) * mb - (r[0] + q[0]) * ma) / ((mb - ma) * 2)
            cy = (p[1] + q[1]) * 0.5 - (cx - (p[0] + q[0]) * 0.5) / ma
        else:
            continue
        circle = (cx, cy, math.sqrt((p[1] - cy) ** 2 + (p[0] - cx) ** 2))
        break
    if circle is None:
        return None
    cx, cy, radius = circle
    if c == a:
        return ("circle", (cx, cy), radius)
    angles = []
    for pt in (a, b, c):
        if pt[0] == cx or pt[1] == cy:
            return None  # level with the centre, or straight above or below it
        ref = abs(math.atan((cy - pt[1]) / (cx - pt[0])) * 57.29577957855229)
        if pt[0] > cx:
            angles.append(ref if pt[1] > cy else 360 - ref)
        else:
            angles.append(180 - ref if pt[1] > cy else ref + 180)
    a1, a2, a3 = angles
    decreasing = (a2 <= a1 or a2 > a3) if a1 < a3 else (a3 < a2 <= a1)
    if decreasing:
        sweep = -(360 - (a3 - a1)) if a3 > a1 else a3 - a1
    else:
        sweep = a3 - a1 if a3 > a1 else 360 - (a1 - a3)
    return ("arc", (cx, cy), radius, a1, sweep)


class Stream:
    """A NAPLPS stream under construction, tracking the operand sizes that
    DOMAIN sets so that later operands are encoded to match."""

    def __init__(self):
        self.data = bytearray()
        self.multi = 3
        self.single = 1

    def raw(self, *values):
        for v in values:
            if isinstance(v, (list, tuple, bytes, bytearray)):
                self.data.extend(v)
            else:
                self.data.append(v)
        return self

    def cmd(self, opcode, *points):
        self.raw(opcode)
        for x, y in points:
            self.raw(multi_value(x, y, self.multi))
        return self

    def domain(self, multi=3, single=1, pel=None):
        self.multi, self.single = multi, single
        self.raw(DOMAIN, 0x40 | ((multi - 1) << 2) | (single - 1))
        if pel is not None:
            self.raw(multi_value(pel, 0, multi))
        return self

    def reset(self):
        return self.raw(RESET)

    def text_size(self, width, height, path=0):
        return self.raw(TEXT, 0x40 | (path << 2), 0x40, multi_value(width, height, self.multi))

    def texture(self, code):
        return self.raw(TEXTURE, 0x40 | code)

    def colour(self, red, green, blue):
        return self.raw(SET_COLOR, colour_operand(red, green, blue, self.multi))

    def define_colour(self, index, red, green, blue):
        return self.raw(SELECT_COLOR, single_value(index, self.single)).colour(red, green, blue)

    def select(self, key, *rest):
        """SELECT COLOR by its operand bytes: a colour-map index, or a
        default colour's key 0x40..0x7F (the first byte) when the map holds
        no such entry. With two-byte single values (DOMAIN) the operand
        takes a second byte."""
        return self.raw(SELECT_COLOR, key, *rest)

    def entry_index(self, e):
        """The colour-map index that selects entry e (0..15) of a 16-entry
        map: the index's top four bits. A terminal with such a map reads
        only those; a map of more entries (the filter's) reads the whole
        index, e.g. 4e with one-byte single values, so both can agree."""
        if not 0 <= e < 16:
            raise ValueError("colour-map entry %d" % e)
        return e << (6 * self.single - 4)

    def define_entry(self, e, rgb):
        """Entry e set to rgb and selected for drawing."""
        return self.define_colour(self.entry_index(e), *rgb)

    def use_entry(self, e):
        """Entry e selected for drawing, with the colour it was last given."""
        return self.raw(SELECT_COLOR, single_value(self.entry_index(e), self.single))

    def wait(self, tenths):
        """WAIT: its fixed first byte, then pauses of up to 6.3 s that add up."""
        if tenths < 0:
            raise ValueError("a negative pause")
        self.raw(WAIT, 0x5C)
        while True:
            step = min(tenths, 63)
            self.raw(0x40 | step)
            tenths -= step
            if tenths == 0:
                return self

    def blink(self, to_key, on, off, delay=0):
        """BLINK: the drawing colour's entry alternates with the entry whose
        SELECT COLOR key is to_key, on and off for the given tenths (0..63)."""
        for t in (on, off, delay):
            if not 0 <= t <= 63:
                raise ValueError("a blink interval of %d tenths" % t)
        return self.raw(BLINK, to_key, 0x40 | on, 0x40 | off, 0x40 | delay)

    def text(self, s):
        body = s.encode("latin-1")
        bad = {0x0E, 0x1A, 0xD5, 0x8E, 0x8F, 0x9A, 0x9B} | set(range(0xA0, 0xAF)) | set(range(0xB0, 0xC0))
        if any(b in bad for b in body):
            raise ValueError("character would end the text run: %r" % s)
        return self.raw(TEXT_START, body, TEXT_END)

    def label(self, x, y, s):
        """Text whose cell has its bottom-left corner at (x, y)."""
        return self.cmd(POINT_SET_ABS, (x, y)).text(s)

    def arc(self, opcode, start, d1, d2=None):
        """An arc command. ARC forms start at `start` (set first with POINT
        SET ABS), SET & ARC forms carry it; d2 None gives the circle on the
        diameter from start to start + d1."""
        if d2 is not None and arc_shape(start, d1, d2) is None:
            raise ValueError("arc %r %r %r would draw nothing" % (start, d1, d2))
        if opcode in (ARC_OUTLINED, ARC_FILLED):
            self.cmd(POINT_SET_ABS, start)
            points = [d1]
        else:
            points = [start, d1]
        if d2 is not None:
            points.append(d2)
        return self.cmd(opcode, *points)

    def bytes(self):
        return bytes(self.data)


WHITE = (255, 255, 255)
GREY = (128, 128, 128)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)
CYAN = (0, 255, 255)
MAGENTA = (255, 0, 255)


def testcard():
    """Every figure, colour and text command at least once, on a 256 x 192 plane."""
    s = Stream()
    s.reset()
    s.domain(3, 1, pel=0)  # three-byte points, one-byte values, thinnest pen
    s.text_size(6, 10)

    # Frame and title.
    s.colour(*WHITE)
    s.cmd(SET_RECT_OUTLINED, (0, 0), (255, 191))
    s.label(8, 176, "NAPLPS TEST CARD")

    # Colour bars along the top: SET COLOR directly.
    bars = [WHITE, YELLOW, CYAN, GREEN, MAGENTA, RED, BLUE, (0, 0, 0)]
    for i, c in enumerate(bars):
        s.colour(*c)
        s.cmd(SET_RECT_FILLED, (8 + i * 30, 150), (28, 20))
    s.colour(*GREY)
    s.cmd(SET_RECT_OUTLINED, (8, 150), (238, 20))

    # Colour map: define three entries, select them again, then default colours.
    s.define_colour(1, 255, 128, 0)
    s.define_colour(2, 0, 128, 255)
    s.define_colour(3, 160, 0, 255)
    for i, index in enumerate((1, 2, 3)):
        s.select(0x40 | index)
        s.cmd(SET_RECT_FILLED, (8 + i * 14, 128), (12, 14))
    for i, key in enumerate((0x4A, 0x51, 0x5A, 0x60, 0x61, 0x66, 0x6C, 0x71, 0x76, 0x7C)):
        s.select(key)  # keys above the map: the default table
        s.cmd(SET_RECT_FILLED, (52 + i * 14, 128), (12, 14))

    # Line textures with SET & LINE ABS, and their names.
    s.text_size(4, 7)
    for i, (code, name) in enumerate(((SOLID, "SOLID"), (DOTTED, "DOT"), (DASHED, "DASH"), (DASH_DOT, "DASH-DOT"))):
        y = 116 - i * 10
        s.colour(*WHITE)
        s.texture(code)
        s.cmd(SET_LINE_ABS, (8, y), (80, y))
        s.texture(SOLID)
        s.colour(*YELLOW)
        s.label(86, y - 3, name)
    # A thick pen from a larger logical pel, then back to the thinnest.
    s.domain(3, 1, pel=2)
    s.colour(*CYAN)
    s.cmd(SET_LINE_REL, (8, 76), (72, 0))
    s.domain(3, 1, pel=0)

    # LINE ABS / LINE REL from points set by POINT SET ABS / REL and POINT ABS / REL.
    s.colour(*GREEN)
    s.cmd(POINT_SET_ABS, (130, 80))
    s.cmd(LINE_ABS, (140, 110), (150, 80), (160, 110))
    s.cmd(POINT_SET_REL, (170, 80), (0, 0))  # first absolute, the rest relative
    s.cmd(LINE_REL, (10, 30), (10, -30), (10, 30))
    s.colour(*MAGENTA)
    s.cmd(POINT_ABS, (210, 80))
    s.cmd(POINT_REL, (2, 0))  # a single operand of a relative POINT is taken as absolute
    s.cmd(POINT_ABS, (212, 80))
    s.cmd(LINE_REL, (30, 0), (0, 30), (-30, 0), (0, -30))

    # Rectangles: RECT from the current point, outlined and filled.
    s.colour(*RED)
    s.cmd(POINT_SET_ABS, (8, 40))
    s.cmd(RECT_OUTLINED, (24, 24))
    s.cmd(RECT_FILLED, (24, 24))  # RECT left the current point at the right edge

    # Polygons: POLY from the current point and SET & POLY, outlined and filled.
    s.colour(*YELLOW)
    s.cmd(POINT_SET_ABS, (70, 40))
    s.cmd(POLY_OUTLINED, (24, 0), (-12, 24))
    s.cmd(SET_POLY_FILLED, (100, 40), (24, 0), (-12, 24))
    s.colour(*GREEN)
    s.cmd(SET_POLY_OUTLINED, (130, 40), (12, 24), (12, -24), (-28, 15), (32, 0))
    s.cmd(SET_POLY_FILLED, (164, 40), (12, 24), (12, -24), (-28, 15), (32, 0))  # a star: even-odd holes

    # Arcs: outlined and filled, from the current point and with SET, and full circles.
    s.colour(*CYAN)
    s.arc(ARC_OUTLINED, (222, 56), (-14, -2), (2, -14))  # half circle about (216, 48)
    s.colour(*MAGENTA)
    s.arc(SET_ARC_FILLED, (246, 40), (2, 14), (-16, -12))  # three quarters and the chord, about (240, 48)
    s.colour(*BLUE)
    s.arc(ARC_FILLED, (28, 24), (-16, -12), (14, -2))  # three quarters and the chord
    s.colour(*WHITE)
    s.arc(SET_ARC_OUTLINED, (40, 14), (16, 0), (-16, 0))  # end = start: a full circle
    s.colour(*RED)
    s.arc(ARC_FILLED, (64, 14), (16, 0), (-16, 0))  # a filled full circle
    s.colour(*YELLOW)
    s.arc(SET_ARC_OUTLINED, (88, 14), (16, 0))  # one displacement: the circle on that diameter

    # FIELD places the text cursor; the text runs advance it.
    s.text_size(5, 8)
    s.colour(*WHITE)
    s.cmd(FIELD, (114, 4), (130, 20))
    s.text("FIELD: 0123456789 !?&<>")
    s.colour(*GREEN)
    s.text("+")
    # 8-bit forms behave as their 7-bit ones.
    s.colour(*GREY)
    s.raw(0xAA, multi_value(114, 2, 3), multi_value(250, 2, 3))
    return s.bytes()


def house():
    """A house in a garden under the sun.

    Each colour has an entry of its own in a 16-entry map (entries 1 to 15;
    0 stays the black background), set once and selected again where the
    colour comes back, so a terminal that draws through its map keeps every
    shape in its colour. The filter draws each figure in the colour set or
    selected last: the same picture."""
    s = Stream()
    s.domain(3, 1, pel=0)
    sky, lawn, sun, rays, walls, roof, door, glass, white = range(1, 10)
    chimney, smoke, trunk, crown, path, yellow = range(10, 16)
    s.define_entry(sky, (40, 80, 200))
    s.cmd(SET_RECT_FILLED, (0, 60), (255, 140))
    s.define_entry(lawn, (30, 150, 40))
    s.cmd(SET_RECT_FILLED, (0, 0), (255, 60))
    s.define_entry(sun, (255, 220, 0))
    s.arc(ARC_FILLED, (200, 170), (30, 0), (-30, 0))
    s.define_entry(rays, (255, 240, 150))
    for dx, dy in ((24, 0), (-24, 0), (0, 24), (0, -24), (17, 17), (-17, 17), (17, -17), (-17, -17)):
        s.cmd(SET_LINE_REL, (215 + dx * 3 // 4, 170 + dy * 3 // 4), (dx // 3, dy // 3))
    # Walls, roof, door, windows.
    s.define_entry(walls, (200, 170, 120))
    s.cmd(SET_RECT_FILLED, (60, 40), (100, 70))
    s.define_entry(roof, (160, 40, 30))
    s.cmd(SET_POLY_FILLED, (50, 110), (120, 0), (-60, 45))
    s.define_entry(door, (90, 50, 20))
    s.cmd(SET_RECT_FILLED, (100, 40), (20, 40))
    s.use_entry(sun)
    s.arc(ARC_FILLED, (115, 60), (2, 0), (-2, 0))  # door knob
    s.define_entry(glass, (170, 220, 255))
    s.define_entry(white, WHITE)
    for wx in (70, 130):
        s.use_entry(glass)
        s.cmd(SET_RECT_FILLED, (wx, 70), (20, 20))
        s.use_entry(white)
        s.cmd(SET_RECT_OUTLINED, (wx, 70), (20, 20))
        s.cmd(SET_LINE_REL, (wx + 10, 70), (0, 20))
        s.cmd(SET_LINE_REL, (wx, 80), (20, 0))
    # Chimney with smoke rising in arcs.
    s.define_entry(chimney, (120, 30, 20))
    s.cmd(SET_RECT_FILLED, (135, 125), (10, 22))
    s.define_entry(smoke, (220, 220, 220))
    s.texture(DOTTED)
    s.arc(SET_ARC_OUTLINED, (140, 150), (5, 8), (-7, 8))
    s.arc(SET_ARC_OUTLINED, (138, 166), (-5, 8), (7, 8))
    s.texture(SOLID)
    # A tree.
    s.define_entry(trunk, (100, 60, 20))
    s.cmd(SET_RECT_FILLED, (205, 30), (10, 40))
    s.define_entry(crown, (20, 110, 30))
    s.arc(ARC_FILLED, (190, 85), (40, 0), (-40, 0))
    # Path to the door and a fence.
    s.define_entry(path, (180, 160, 130))
    s.cmd(SET_POLY_FILLED, (100, 40), (20, 0), (15, -40), (-50, 0))
    s.use_entry(white)
    s.cmd(SET_LINE_ABS, (0, 20), (60, 20))
    s.cmd(POINT_SET_ABS, (0, 12))
    s.cmd(LINE_REL, (0, 16), (10, 0), (0, -16), (10, 0), (0, 16), (10, 0), (0, -16), (10, 0), (0, 16))
    s.text_size(8, 14)
    s.define_entry(yellow, YELLOW)
    s.label(8, 175, "HOME")
    return s.bytes()


def colours():
    """The 64 default colours as an 8 x 8 grid of swatches, each with its key.

    A swatch selects its key with no colour-map entry behind it, so the
    filter shows the key's default colour. A terminal with a 16-entry map
    reads only an index's top four bits: to it the keys select its 16
    entries, four keys each, with the colours they start with. The outlines
    and the labels take entries of their own, set before any swatch is
    drawn: grey in entry 4 (a grey already) and white in entry 7 (white
    already). Two-byte single values keep those entries' indices apart from
    every key's in a map of more entries (the filter's)."""
    s = Stream()
    s.domain(3, 2, pel=0)  # three-byte points, two-byte values, thinnest pen
    s.text_size(5, 8)
    outline, label = 4, 7
    s.define_entry(outline, GREY)
    s.define_entry(label, WHITE)
    for key in range(0x40, 0x80):
        i = key - 0x40
        col, row = i % 8, i // 8
        x, y = col * 32, 224 - row * 32
        # The index (key - 0x40) * 64 + 63: no entry, so the key's default colour.
        s.select(key, 0x7F)
        s.cmd(SET_RECT_FILLED, (x + 2, y + 10), (28, 20))
        s.use_entry(outline)
        s.cmd(SET_RECT_OUTLINED, (x + 2, y + 10), (28, 20))
        s.use_entry(label)
        s.label(x + 6, y + 1, "%02X" % key)
    return s.bytes()


def shapes():
    """A gallery of figures with their names."""
    s = Stream()
    s.domain(3, 1, pel=1)
    s.text_size(5, 9)

    def name(x, y, text):
        s.colour(*WHITE)
        s.label(x, y, text)

    s.colour(60, 60, 60)
    s.cmd(SET_RECT_OUTLINED, (0, 0), (250, 200))  # a frame, so that no figure touches the edge
    s.colour(*RED)
    s.cmd(SET_RECT_OUTLINED, (10, 150), (60, 40))
    name(10, 138, "RECT")
    s.colour(*RED)
    s.cmd(SET_RECT_FILLED, (95, 150), (60, 40))
    name(95, 138, "FILLED")
    s.colour(*GREEN)
    s.cmd(SET_POLY_OUTLINED, (180, 150), (60, 0), (-30, 40))
    name(180, 138, "POLY")

    s.colour(*YELLOW)
    s.cmd(SET_POLY_FILLED, (10, 80), (24, 48), (24, -48), (-56, 30), (64, 0))
    name(10, 68, "STAR")
    s.colour(*CYAN)
    s.arc(ARC_OUTLINED, (95, 105), (50, 0), (-50, 0))
    name(100, 68, "CIRCLE")
    s.colour(*MAGENTA)
    s.arc(SET_ARC_FILLED, (225, 125), (-45, -15), (15, -45))
    name(180, 68, "ARC")

    s.domain(3, 1, pel=0)
    for i, (code, colour) in enumerate(((SOLID, WHITE), (DOTTED, YELLOW), (DASHED, CYAN), (DASH_DOT, MAGENTA))):
        s.colour(*colour)
        s.texture(code)
        s.cmd(POINT_SET_ABS, (10 + i * 62, 10))
        s.cmd(LINE_REL, (15, 40), (15, -40), (15, 40))
    s.texture(SOLID)
    name(10, 54, "LINES")
    return s.bytes()


def crossing():
    """A level crossing drawn in stages, its two red lamps flashing in turn.

    It works in colour mode 1 on a 16-entry map: entry e is selected by the
    key 0x40 + 4e, which a map of 64 entries (the filter's) reads as index 4e,
    so both renderers agree on every colour. Each stage ends in a WAIT; the
    lamps blink by palette animation, which a still renderer may ignore."""
    s = Stream()
    s.domain(3, 1, pel=0)

    entry, use = s.define_entry, s.use_entry

    bright, dark = (255, 40, 30), (80, 20, 20)
    # Entries 11 and 12 are never drawn: they hold the colours the lamps blink to.
    entry(11, dark)
    entry(12, bright)

    # The landscape: sky, sun, hills and grass, and the road into the distance.
    entry(1, (90, 150, 230))
    s.cmd(SET_RECT_FILLED, (0, 60), (255, 140))
    entry(8, (255, 220, 0))
    s.arc(ARC_FILLED, (30, 160), (24, 0), (-24, 0))
    entry(2, (40, 120, 50))
    s.cmd(SET_POLY_FILLED, (0, 60), (0, 30), (40, 12), (50, -18), (45, 22), (60, -16), (60, 14), (0, -44))
    entry(3, (70, 170, 60))
    s.cmd(SET_RECT_FILLED, (0, 0), (255, 60))
    entry(4, (120, 120, 120))
    s.cmd(SET_POLY_FILLED, (70, 0), (90, 0), (-38, 60), (-14, 0))
    s.wait(10)

    # The railway: ballast, sleepers and two rails across the road.
    use(4)
    s.cmd(SET_RECT_FILLED, (0, 26), (255, 20))
    entry(5, (110, 70, 40))
    for x in range(4, 256, 14):
        s.cmd(SET_RECT_FILLED, (x, 28), (7, 16))
    entry(6, (215, 215, 225))
    s.cmd(SET_RECT_FILLED, (0, 31), (255, 2))
    s.cmd(SET_RECT_FILLED, (0, 39), (255, 2))
    s.wait(10)

    # The signal: a post, the crossed boards and the lamp housing.
    entry(7, (255, 255, 255))
    s.cmd(SET_RECT_FILLED, (186, 20), (6, 140))
    s.cmd(SET_POLY_FILLED, (160, 170), (6, 6), (52, -36), (-6, -6))
    s.cmd(SET_POLY_FILLED, (218, 170), (-6, 6), (-52, -36), (6, -6))
    entry(13, (200, 30, 30))
    s.cmd(SET_POLY_OUTLINED, (160, 170), (6, 6), (52, -36), (-6, -6))
    s.cmd(SET_POLY_OUTLINED, (218, 170), (-6, 6), (-52, -36), (6, -6))
    use(0)
    s.cmd(SET_RECT_FILLED, (162, 96), (54, 22))
    s.wait(10)

    # The lamps come on and flash in turn: the left one is bright and blinks
    # to dark, the right one is dark and blinks to bright.
    entry(9, bright)
    s.arc(ARC_FILLED, (168, 107), (16, 0), (-16, 0))
    entry(10, dark)
    s.arc(ARC_FILLED, (194, 107), (16, 0), (-16, 0))
    use(9)
    s.blink(0x40 | (4 * 11), 5, 5)
    use(10)
    s.blink(0x40 | (4 * 12), 5, 5)
    s.text_size(7, 12)
    use(8)
    s.label(8, 90, "STOP")
    s.label(8, 74, "LOOK")
    return s.bytes()


def harbour():
    """A videotex page: a harbour at dusk under a title bar, with a caption.

    Drawn for the terminal's screen (the unit screen's lower 25/32, here 256
    x 200) and its 16-entry map, each colour an entry of its own set before
    anything is drawn in it; the title and caption are text in the
    terminal's own font. Selected by keys 0x40 + 4e as in the crossing, so
    the filter shows the same colours. The period terminal draws it the same
    but for the advance of the narrow letters (I, :) in its text."""
    s = Stream()
    s.domain(3, 1, pel=0)
    entry, use = s.define_entry, s.use_entry
    sky, glow, sun, sea, wave, quay, tower, stripe = range(1, 9)
    hull, sail, lamp, band, ink, title = range(9, 15)

    # Sky darkening upwards, the sun on the horizon, the sea below it.
    entry(sky, (30, 40, 110))
    s.cmd(SET_RECT_FILLED, (0, 96), (255, 76))
    entry(glow, (230, 110, 60))
    s.cmd(SET_RECT_FILLED, (0, 80), (255, 16))
    entry(sun, (255, 210, 60))
    s.arc(ARC_FILLED, (40, 84), (36, 0), (-36, 0))
    entry(sea, (20, 70, 140))
    s.cmd(SET_RECT_FILLED, (0, 20), (255, 62))
    entry(wave, (120, 180, 230))
    for y, x0 in ((70, 10), (58, 40), (46, 4), (34, 60)):
        for x in range(x0, 150, 48):
            s.cmd(SET_LINE_REL, (x, y), (8, 3), (8, -3))

    # The quay and the lighthouse on the right, its lamp lit.
    entry(quay, (120, 110, 100))
    s.cmd(SET_RECT_FILLED, (170, 20), (85, 20))
    entry(tower, (240, 240, 240))
    s.cmd(SET_POLY_FILLED, (200, 40), (30, 0), (-6, 80), (-18, 0))
    entry(stripe, (200, 40, 40))
    s.cmd(SET_POLY_FILLED, (202, 64), (26, 0), (-1, 14), (-24, 0))
    s.cmd(SET_POLY_FILLED, (205, 94), (20, 0), (-1, 12), (-18, 0))
    entry(lamp, (255, 250, 150))
    s.cmd(SET_RECT_FILLED, (208, 120), (14, 10))
    use(stripe)
    s.cmd(SET_POLY_FILLED, (204, 130), (22, 0), (-11, 10))

    # A sailing boat on the water.
    entry(hull, (150, 60, 30))
    s.cmd(SET_POLY_FILLED, (80, 40), (70, 0), (-10, -12), (-50, 0))
    entry(sail, (250, 245, 230))
    s.cmd(SET_POLY_FILLED, (118, 44), (0, 70), (-32, -70))
    s.cmd(SET_POLY_FILLED, (122, 44), (0, 56), (24, -56))
    use(tower)
    s.cmd(SET_LINE_ABS, (120, 40), (120, 118))

    # The title bar and the caption, in the terminal's text.
    entry(band, (10, 20, 60))
    s.cmd(SET_RECT_FILLED, (0, 172), (255, 28))
    s.cmd(SET_RECT_FILLED, (0, 0), (255, 20))
    entry(title, (255, 220, 90))
    s.text_size(10, 16)
    s.label(58, 178, "HARBOUR LIGHTS")
    entry(ink, (200, 220, 255))
    s.text_size(6, 10)
    s.label(14, 5, "TONIGHT: CALM SEAS, LIGHT WIND")
    return s.bytes()


PICTURES = {
    "testcard.nap": testcard,
    "house.nap": house,
    "colours.nap": colours,
    "shapes.nap": shapes,
    "crossing.nap": crossing,
    "harbour.nap": harbour,
}


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for filename, make in PICTURES.items():
        path = os.path.join(out, filename)
        with open(path, "wb") as f:
            f.write(make())
        print("wrote", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
