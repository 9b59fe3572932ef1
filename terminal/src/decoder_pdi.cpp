/*
 * Collects a command's operands and runs the command only when the next one begins or the input
 * ends. begin() closes the previous command through end(), which gives run() a Reader over data_
 * and then counts the bytes that had no effect. run() turns the operands into display-list entries
 * and into changes of the pen, text, colour and definition state. The drawing point is held by
 * text_ and links the commands: most shapes start from it and leave it where the next should
 * start.
 */
#include "decoder_pdi.h"

#include <algorithm>
#include <cmath>

#include "pdi_commands.h"

namespace napterm::decoder {
namespace {

// WAIT's first byte (5C as a data byte): the intervals follow it.
constexpr std::uint8_t kWaitMark = 0x1C;

// An ARC, POLY or INCREMENTAL command still open when the stream ends is
// not drawn: the terminal waited for the byte that would end it and drew
// nothing.
constexpr bool kEndDropsOpenShapes = true;

// In INCREMENTAL POLY, where the draw flag is always on, the toggle 00 00
// is followed by the modifier it stands for (the standard; Dillon skips
// it); the terminal's frames agree.
constexpr bool kPolyToggleTakesModifier = true;

// An INCREMENTAL POINT pel of p bits in colour modes 1 and 2 as a map
// address of four: NAPLPS.md does not say whether it is an ordinal or a
// fraction; the terminal's frames show it left-justified, as single values.

constexpr std::uint8_t leftJustifiedAddress(std::uint64_t v, int p) {
    // A one-bit 1 becomes address 8, and the six bits 101101 keep their top four, 1011, giving 11.
    return static_cast<std::uint8_t>(p <= 4 ? v << (4 - p) : v >> (p - 4));
}

}  // namespace

// Ending the previous command comes first because end() still needs its operands, positions and
// input count, which the lines below overwrite.
void Interpreter::begin(std::uint8_t opcode, bool fromInput, std::size_t at) {
    end();
    op_ = opcode;
    data_.clear();
    input_ = fromInput;
    begun_ = last_ = at;
}

void Interpreter::end(bool atEnd) {
    // With no command open there is nothing to run, so a second end() changes nothing.
    if (op_ < 0) return;
    const int op = op_;
    op_ = -1;
    Reader r(data_, pen_.domain);
    // What it draws came with its own bytes, not with the one that ended it.
    const Output::Running running{begun_, last_, &r};
    // The output holds a pointer to locals of this function, so it must be cleared again before
    // returning.
    out_.setRunning(&running);
    const bool known = run(op, atEnd, r);
    out_.setRunning(nullptr);
    // Operands the command did not use, or that ran out in the middle of
    // one value, changed nothing; nor did a command with nothing complete.
    const std::size_t used =
        r.shortItem() < 0 ? std::min(r.pos(), data_.size()) : static_cast<std::size_t>(r.shortItem());
    // With 10 operand bytes and an incomplete value starting at 8, two bytes are wasted. If the
    // command is unknown, or its very first value is incomplete, the opcode counts as well, making
    // 11. input_ caps the figure, and starts at 1 only for an opcode that came from the input.
    std::size_t wasted = data_.size() - used;
    if (!known || r.shortItem() == 0) wasted = data_.size() + 1;
    out_.passedOver(std::min<std::uint64_t>(wasted, input_));
    data_.clear();
    input_ = 0;
}

// Gives a shape its first point and the number of offsets that follow. The forms that set their
// start spend one value on it, so 4 values leave 3 offsets; the others start at the drawing point
// and keep all 4. A count of zero stays zero instead of wrapping round.
std::pair<Vec, std::size_t> Interpreter::startOf(pdi::Opcode op, std::size_t nmv, Reader& r) {
    if (!pdi::setsFirst(op)) return {text_.dp(), nmv};
    const Vec at = r.point();
    return {at, nmv > 0 ? nmv - 1 : 0};
}

void Interpreter::clearScreen(std::uint8_t index) {
    Op op;
    op.kind = OpKind::Clear;
    op.style = pen_.style();
    op.style.color = index;
    op.style.fill = FillPattern::Solid;
    out_.emit(op);
}

// Runs one command; false for a command this terminal does not know.
bool Interpreter::run(int code, bool atEnd, Reader& r) {
    using enum pdi::Opcode;
    const auto known = pdi::opcodeOf(static_cast<std::uint8_t>(code));
    if (!known) return false;
    const pdi::Opcode op = *known;
    // Counted before any operand is read and with the domain in force at that moment, so it is of
    // use only to the commands made up purely of multi-byte values.
    const std::size_t nmv = r.left(pen_.domain.multi);
    switch (op) {
        case Reset: {
            const std::uint8_t b1 = r.fixed(), b2 = r.fixed();
            reset(b1, b2);
            return true;
        }
        case Domain: {
            const std::uint8_t f = r.fixed();
            pen_.domain.threeD = (f & 0x20) != 0;
            // For example 0x29 sets threeD, gives multi ((0x29 >> 2) & 7) + 1 = 3 and single 1 + 1
            // = 2.
            pen_.domain.multi = ((f >> 2) & 7) + 1;
            pen_.domain.single = (f & 3) + 1;
            // The pel that may follow is already coded in the new lengths, so the reader must
            // switch before reading it.
            r.setDomain(pen_.domain);
            if (r.more()) pen_.pel = r.point();
            return true;
        }
        case Text: {
            const std::uint8_t b1 = r.fixed(), b2 = r.fixed();
            text_.setAttributes(b1, b2);
            if (r.more()) text_.setField(r.point());
            text_.textDone();
            return true;
        }
        case Texture: {
            const std::uint8_t b = r.fixed();
            // The byte 0x15, binary 010101, gives fill 2, highlight on and line texture 1.
            pen_.fill = static_cast<FillPattern>((b >> 3) & 7);
            pen_.highlight = (b & 4) != 0;
            pen_.line = static_cast<LineTexture>(b & 3);
            if (r.more()) pen_.maskSize = r.point();
            return true;
        }
        case PointSetAbs:
        case PointSetRel:
        case PointAbs:
        case PointRel: {
            // One pass is made even without operands, so the absolute form goes to the zero-filled
            // origin and the relative one stays where it is.
            const std::size_t n = std::max<std::size_t>(nmv, 1);
            for (std::size_t k = 0; k < n; ++k) {
                const Vec v = r.point();
                // The drawing point moves on each pass, so every relative offset counts from the
                // point before it and not from where the command began.
                const Vec p = pdi::relative(op, 0) ? Vec{text_.dp().x + v.x, text_.dp().y + v.y} : v;
                text_.moveDp(p);
                if (pdi::command(op).paint != pdi::Paint::None) {
                    const Vec pts[] = {p};
                    shape(OpKind::Point, false, pts);
                }
            }
            return true;
        }
        case LineAbs:
        case LineRel: {
            // With no operand at all the end point is zero-filled: LINE draws
            // to the origin, the relative form a dot where it stands.
            if (nmv == 0 && atEnd) return true;
            std::vector<Vec> pts{text_.dp()};
            Vec at = text_.dp();
            for (std::size_t k = 0; k < std::max<std::size_t>(nmv, 1); ++k) {
                const Vec v = r.point();
                at = pdi::relative(op, 0) ? Vec{at.x + v.x, at.y + v.y} : v;
                pts.push_back(at);
            }
            shape(OpKind::Line, false, pts);
            text_.moveDp(at);
            return true;
        }
        case SetLineAbs:
        case SetLineRel: {
            // In (start, end) pairs, as the standard has it (Dillon reads a
            // polyline); the terminal drew pairs. No operand at all: a dot at
            // the zero-filled point, the origin.
            const std::size_t groups = atEnd ? nmv / 2 : std::max<std::size_t>((nmv + 1) / 2, 1);
            for (std::size_t k = 0; k < groups; ++k) {
                const Vec a = r.point();
                const Vec v = r.point();
                // The relative form measures the end from this pair's own start, which is itself
                // read as an absolute point.
                const Vec b = pdi::relative(op, 1) ? Vec{a.x + v.x, a.y + v.y} : v;
                const Vec pts[] = {a, b};
                shape(OpKind::Line, false, pts);
                text_.moveDp(b);
            }
            return true;
        }
        case ArcOutlined:
        case ArcFilled:
        case SetArcOutlined:
        case SetArcFilled: {
            if (atEnd && kEndDropsOpenShapes) return true;
            auto [at, n] = startOf(op, nmv, r);
            std::vector<Vec> pts{at};
            n = std::min(n, out_.limits().maxVertices);
            for (std::size_t k = 0; k < n; ++k) {
                const Vec v = r.point();
                at = {at.x + v.x, at.y + v.y};
                pts.push_back(at);
            }
            const bool dot = pts.size() == 1;
            // A lone start point is doubled so that the entry always has at least two vertices.
            if (dot) pts.push_back(pts[0]);
            shape(OpKind::Arc, pdi::filled(op) || outlinesFilled_, pts);
            // A filled arc with only a start point switches outlinesFilled_ on, and outlined arcs,
            // rectangles and polygons are then filled too. It goes off again with a filled arc
            // that has offsets, a filled rectangle or a filled polygon.
            if (pdi::filled(op)) outlinesFilled_ = dot;
            // After a dot or a single offset the drawing point is the start; with more offsets it
            // is the last point.
            text_.moveDp(pts.size() == 2 ? pts[0] : pts.back());
            return true;
        }
        case RectOutlined:
        case RectFilled:
        case SetRectOutlined:
        case SetRectFilled: {
            const bool set = pdi::setsFirst(op);
            // The forms that set their corner take corner and size pairs, so they count like SET
            // LINE; the others take one size per rectangle.
            std::size_t groups =
                set ? (atEnd ? nmv / 2 : std::max<std::size_t>((nmv + 1) / 2, 1)) : std::max<std::size_t>(nmv, 1);
            if (!set && atEnd) groups = nmv;
            for (std::size_t k = 0; k < groups; ++k) {
                const Vec corner = set ? r.point() : text_.dp();
                const Vec size = r.point();
                const Vec pts[] = {corner, size};
                shape(OpKind::Rect, pdi::filled(op) || outlinesFilled_, pts);
                // Moving along by the width places the next rectangle beside this one: from x 0.1,
                // widths 0.2 and 0.3 start at 0.1 and 0.3 on the same y.
                text_.moveDp({corner.x + size.x, corner.y});
            }
            if (pdi::filled(op) && groups > 0) outlinesFilled_ = false;
            return true;
        }
        case PolyOutlined:
        case PolyFilled:
        case SetPolyOutlined:
        case SetPolyFilled: {
            if (atEnd && kEndDropsOpenShapes) return true;
            auto [at, n] = startOf(op, nmv, r);
            const Vec first = at;
            std::vector<Vec> pts{at};
            for (std::size_t k = 0; k < n; ++k) {
                const Vec v = r.point();
                // A zero offset would only repeat the last vertex, so it adds none.
                if (v.x == 0 && v.y == 0) continue;
                at = {at.x + v.x, at.y + v.y};
                if (pts.size() < out_.limits().maxVertices) pts.push_back(at);
            }
            shape(OpKind::Polygon, pdi::filled(op) || outlinesFilled_, pts);
            if (pdi::filled(op)) outlinesFilled_ = false;
            text_.moveDp(first);
            return true;
        }
        case Field: {
            // No value selects the whole unit screen, one is a size measured from the drawing
            // point, and two are an origin and a size.
            if (nmv == 0) {
                text_.setActiveField({0, 0}, {1, 1});
            } else if (nmv == 1) {
                text_.setActiveField(text_.dp(), r.point());
            } else {
                // Read in a statement of its own, because C++ does not fix the order in which two
                // arguments of one call are evaluated.
                const Vec origin = r.point();
                text_.setActiveField(origin, r.point());
            }
            text_.moveDp(text_.activeOrigin());
            return true;
        }
        case IncrementalPoint:
            if (!(atEnd && kEndDropsOpenShapes)) incrementalPoint(r);
            return true;
        case IncrementalLine:
        case IncrementalPolyFilled:
            if (!(atEnd && kEndDropsOpenShapes)) incrementalLine(r, op == IncrementalPolyFilled);
            return true;
        case SetColor: {
            // Without operands only mode 0 reacts, by going transparent; modes 1 and 2 leave the
            // map as it was.
            if (nmv == 0) {
                if (colours_.mode() == ColourMode::Direct) colours_.setTransparent();
                return true;
            }
            if (colours_.mode() == ColourMode::Direct) {
                colours_.drawIn(r.colour());
                return true;
            }
            std::uint8_t a = colours_.drawing();
            // Successive colours follow nextAddress(), so from entry 0 they load 0, 8, 4, 12 and
            // so on. The loop ends at 16, the mark that follows entry 15, and the selected drawing
            // entry does not change.
            for (std::size_t k = 0; k < nmv && a < 16; ++k) {
                colours_.load(a, r.colour());
                a = nextAddress(a);
            }
            return true;
        }
        case Wait: {
            // Without the mark the command is recognised but does nothing. With it, the remaining
            // bytes add up: 5 and 10 make a wait of 15 tenths.
            if (r.fixed() != kWaitMark) return true;
            std::uint32_t t = 0;
            while (r.more()) t += r.fixed();
            Op w;
            w.kind = OpKind::Wait;
            w.tenths = t;
            w.offset = static_cast<std::uint32_t>(out_.inputPos());
            // A wait goes to the screen's list even while a definition is open.
            out_.emit(w, true);
            return true;
        }
        case SelectColor: {
            // Addresses are single-value operands, so they are counted with the single length
            // instead of using nmv.
            const std::size_t nsv = r.left(pen_.domain.single);
            if (nsv == 0) {
                colours_.selectMode0();
                return true;
            }
            const std::uint8_t a = r.address();
            if (nsv == 1) {
                colours_.select(a);
                return true;
            }
            const std::uint8_t b = r.address();
            colours_.select(a, b);
            return true;
        }
        case Blink: {
            if (!r.more()) {
                colours_.blinkStop(colours_.drawing());
                return true;
            }
            std::uint8_t from = colours_.drawing();
            // Each round takes a target address and three fixed bytes, then moves to the next
            // entry in nextAddress() order. Address 16 ends the loop even if operands remain.
            while (r.more() && from < 16) {
                const std::uint8_t to = r.address();
                const std::uint8_t on = r.fixed(), off = r.fixed(), delay = r.fixed();
                colours_.blink(from, to, on, off, delay);
                from = nextAddress(from);
            }
            return true;
        }
    }
    return false;
}

void Interpreter::reset(std::uint8_t b1, std::uint8_t b2) {
    if (b1 & 1) pen_.resetDomain();
    // The colours are reset before the screen is cleared, because the clear below may use the
    // drawing colour or transparency that this leaves. For example b1 = 0x0E passes 3 here and
    // selects case 1 below, a clear to entry 0.
    colours_.reset((b1 >> 1) & 3);
    switch ((b1 >> 3) & 7) {
        case 1:
        case 7: clearScreen(0); break;
        case 2:
        case 5:
        case 6: clearScreen(colours_.transparent() ? kTransparent : colours_.drawing()); break;
        default: break;
    }
    if (b2 & 1) {
        text_.reset();
        text_.home();
    }
    if (b2 & 2) colours_.stopAllBlinks();
    if (b2 & 8) pen_.resetTexture();
    if (b2 & 16) defs_.forgetMacros();
    if (b2 & 32) defs_.forgetDrcs();
}

// Unpacks a stream of p-bit pels into raster rows inside the active field, with one entry per row
// whose cells lie together in the picture. A full row wraps to the field's starting edge and steps
// by the pel height, or scrolls the field when no further row fits.
void Interpreter::incrementalPoint(Reader& r) {
    const int p = r.fixed();
    if (p == 0 || p > 48) return;
    // The smallest step of the domain, 1/256 when multi is 3. It replaces a zero pel side; with a
    // width of zero the position would never reach the row's edge.
    const double step = 1.0 / static_cast<double>(std::int64_t{1} << (3 * pen_.domain.multi - 1));
    Vec pel = pen_.pel;
    if (pel.x == 0) pel.x = step;
    if (pel.y == 0) pel.y = step;
    const Vec fo = text_.activeOrigin(), fs = text_.activeSize();
    // Field sizes and pel sides may be negative, so the edges are put in order before comparing.
    const double fx0 = std::min(fo.x, fo.x + fs.x);
    const double fx1 = std::max(fo.x, fo.x + fs.x);
    const double fy0 = std::min(fo.y, fo.y + fs.y);
    const double fy1 = std::max(fo.y, fo.y + fs.y);
    // Repeated additions of the pel leave small rounding errors; without this margin a last pel
    // that exactly fits could be rejected.
    constexpr double eps = 1e-9;
    auto inside = [&](Vec at) {
        const double x0 = pel.x > 0 ? at.x : at.x + pel.x, x1 = x0 + std::fabs(pel.x);
        const double y0 = pel.y > 0 ? at.y : at.y + pel.y, y1 = y0 + std::fabs(pel.y);
        return x0 >= fx0 - eps && x1 <= fx1 + eps && y0 >= fy0 - eps && y1 <= fy1 + eps;
    };
    Vec at = text_.dp();
    // If the first pel does not fit entirely, nothing is drawn, and the operands stay unread and
    // are counted as passed over.
    if (!inside(at)) return;
    // Each operand byte carries six bits.
    const std::size_t totalBits = (data_.size() - r.pos()) * 6;
    std::size_t bit = r.pos() * 6;
    const std::size_t endBit = bit + totalBits;
    r.skipRest();  // the bits below are read straight from the operands
    auto readBits = [&](int n) {
        const std::uint64_t v = operands::readBits(data_, bit, n);
        bit += static_cast<std::size_t>(n);
        return v;
    };
    Op row;
    row.kind = OpKind::Raster;
    row.style = pen_.style();
    row.pelRun = pel;
    // The row keeps its old origin and first cell after this, so both must be set again before
    // more cells are added.
    auto flush = [&]() {
        if (row.count > 0) out_.emit(row);
        row.count = 0;
    };
    row.origin = at;
    row.first = static_cast<std::uint32_t>(out_.picture().cells.size());
    // Leftover bits too few for a whole pel are ignored.
    while (bit + static_cast<std::size_t>(p) <= endBit) {
        const std::uint64_t v = readBits(p);
        std::uint8_t index;
        if (colours_.mode() == ColourMode::Direct) {
            // Interleaved G R B bits, MSB first, as a colour value.
            index = colours_.allocate(operands::interleavedColour(v, p));
        } else {
            index = leftJustifiedAddress(v, p);
        }
        if (out_.picture().cells.size() >= out_.limits().maxPoints) {
            out_.warn("raster cells beyond the limit");
            break;
        }
        out_.picture().cells.push_back(index);
        ++row.count;
        at.x += pel.x;
        if (!inside(at)) {
            // Row full: the rest of this data byte is dropped.
            flush();
            // Rounds up to the next operand byte: bit 16 moves to 18, while 18 stays at 18.
            bit = ((bit + 5) / 6) * 6;
            // When the data ends exactly with a row, there is no wrap or scroll, and the drawing
            // point stays just past the row's edge.
            if (bit >= endBit) break;
            at.x = pel.x > 0 ? fx0 : fx1;
            const Vec down{at.x, at.y + pel.y};
            if (inside(down)) {
                at = down;
            } else {
                // The contents shift by the pel height against the direction of travel, and the
                // position keeps its y, so the next row is written into the strip this frees.
                Op s;
                s.kind = OpKind::Scroll;
                s.style = pen_.style();
                s.first = out_.pushPoint({0, -pel.y});
                s.origin = {fx0, fy0};
                s.field = {fx1 - fx0, fy1 - fy0};
                out_.emit(s);
            }
            row.origin = at;
            row.first = static_cast<std::uint32_t>(out_.picture().cells.size());
        }
    }
    flush();
    text_.placeDp(at);
}

// Follows a chain of two-bit moves of one fixed step. A line is drawn in runs that the draw toggle
// can split; a polygon gathers all its points into one filled shape.
void Interpreter::incrementalLine(Reader& r, bool poly) {
    if (poly && !r.more()) {
        // Without any operand the terminal filled the triangle of the drawing
        // point, the origin and the point below the drawing point on the
        // bottom line (crafted at four drawing points; it left that bottom
        // row but the origin's stamp undrawn, which this draws).
        const Vec at = text_.dp();
        const Vec pts[] = {at, {0, 0}, {at.x, 0}};
        shape(OpKind::Polygon, true, pts);
        text_.moveDp(at);
        return;
    }
    Vec step = r.point();
    std::vector<Vec> pts{text_.dp()};
    const Vec start = text_.dp();
    Vec at = text_.dp();
    bool draw = true;
    std::vector<int> codes;
    while (r.more()) {
        const std::uint8_t b = r.fixed();
        // Three codes to a byte, highest bits first: 0x1B gives 1, 2, 3.
        codes.push_back((b >> 4) & 3);
        codes.push_back((b >> 2) & 3);
        codes.push_back(b & 3);
    }
    auto flushLine = [&]() {
        // A run of a single point has no length and draws nothing.
        if (pts.size() >= 2 && !poly) shape(OpKind::Line, false, pts);
        pts.clear();
    };
    for (std::size_t k = 0; k < codes.size(); ++k) {
        int c = codes[k];
        // Code 0 announces a modifier in the next code: 1 reverses x, 2 reverses y, 3 both, and 0
        // toggles drawing. A chain that ends before the modifier simply stops.
        if (c == 0) {
            if (++k >= codes.size()) break;
            int m = codes[k];
            if (m == 0) {
                if (poly && kPolyToggleTakesModifier) {
                    if (++k >= codes.size()) break;
                    m = codes[k];
                } else {
                    // Switching off draws the run so far; switching on starts a new one at the
                    // current position, so the moves between leave a gap.
                    if (draw) flushLine();
                    draw = !draw;
                    if (draw) pts.push_back(at);
                    continue;
                }
            }
            if (m & 1) step.x = -step.x;
            if (m & 2) step.y = -step.y;
            continue;
        }
        // Code 1 moves in x, 2 in y and 3 in both. With a step of 0.1 by 0.1, the codes 1, 0, 2, 3
        // go right by 0.1, reverse y, then go right and down by 0.1.
        if (c & 1) at.x += step.x;
        if (c & 2) at.y += step.y;
        if (draw || poly) {
            // Past the cap points are dropped but the position still advances, so a line leaves
            // the drawing point at its true end.
            if (pts.size() < out_.limits().maxVertices * 16) pts.push_back(at);
        }
    }
    if (poly) {
        if (!pts.empty()) pts.insert(pts.begin(), start);
        shape(OpKind::Polygon, true, pts);
        // A polygon returns the drawing point to its start, while a line leaves it at the last
        // position.
        text_.moveDp(start);
    } else {
        if (draw) flushLine();
        text_.moveDp(at);
    }
}

}  // namespace napterm::decoder
