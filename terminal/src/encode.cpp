// The encoder: a display list back into NAPLPS. It mirrors the decoder's
// state (DOMAIN, TEXT, TEXTURE, colour and mode, the drawing point, the
// cursor, the colour map) so that only what changes is written, picks each
// command's operand length for the fewest bytes that hold its values
// exactly, and writes coordinates absolute or relative, whichever is
// shorter. Text is placed by where the decoder's cursor will be; where that
// cannot be foreseen the stream is decoded and the characters that landed
// elsewhere are placed explicitly.
#include "napterm/encode.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "decoder_tables.h"
#include "operands.h"
#include "pdi_commands.h"
#include "pixel_math.h"

namespace napterm {
namespace {

namespace ow = napterm::operands;

constexpr double kH = 25.0 / 32;  // visible height of the unit screen
constexpr double kEps = 1e-9;     // the decoder's slack in its field tests
// A pause longer than this is cut to it: WAIT takes 63 tenths a byte, so a
// longer one would cost bytes out of all proportion to the picture.
constexpr std::uint32_t kMaxWaitTenths = 63u * 4096u;

// The PDI opcodes written here, by their names in the decoder's table.
constexpr std::uint8_t code(pdi::Opcode op) { return static_cast<std::uint8_t>(op); }
constexpr std::uint8_t kReset = code(pdi::Opcode::Reset), kDomain = code(pdi::Opcode::Domain),
                       kText = code(pdi::Opcode::Text), kTexture = code(pdi::Opcode::Texture),
                       kPointSetAbs = code(pdi::Opcode::PointSetAbs), kPointSetRel = code(pdi::Opcode::PointSetRel),
                       kPointAbs = code(pdi::Opcode::PointAbs), kPointRel = code(pdi::Opcode::PointRel),
                       kLineAbs = code(pdi::Opcode::LineAbs), kLineRel = code(pdi::Opcode::LineRel),
                       kSetLineAbs = code(pdi::Opcode::SetLineAbs), kSetLineRel = code(pdi::Opcode::SetLineRel),
                       kArc = code(pdi::Opcode::ArcOutlined), kSetArc = code(pdi::Opcode::SetArcOutlined),
                       kRect = code(pdi::Opcode::RectOutlined), kSetRect = code(pdi::Opcode::SetRectOutlined),
                       kPoly = code(pdi::Opcode::PolyOutlined), kSetPoly = code(pdi::Opcode::SetPolyOutlined),
                       kField = code(pdi::Opcode::Field), kIncrementalPoint = code(pdi::Opcode::IncrementalPoint),
                       kSetColor = code(pdi::Opcode::SetColor), kWait = code(pdi::Opcode::Wait),
                       kSelectColor = code(pdi::Opcode::SelectColor), kBlink = code(pdi::Opcode::Blink);
// The filled form of each shape is the outlined one's opcode + 1.
static_assert(code(pdi::Opcode::PolyFilled) == kPoly + 1 && code(pdi::Opcode::SetRectFilled) == kSetRect + 1 &&
              code(pdi::Opcode::ArcFilled) == kArc + 1);

// Operands of `bytes` multi-value bytes (single values of one byte).
constexpr ow::Domain domainOf(int bytes) { return ow::Domain{bytes, 1, false}; }
constexpr int pointBits(int bytes) { return 3 * bytes; }

bool same(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }

std::uint8_t nextAddress(std::uint8_t a) {
    // The order SET COLOR and BLINK step through the map: bit-reversed.
    if (a >= 15) return 16;
    for (int bit = 3; bit >= 0; --bit) {
        if (!(a & (1 << bit))) return static_cast<std::uint8_t>((a | (1 << bit)) & ~(0xF << (bit + 1)) & 0xF);
    }
    return 16;
}

void defaultMap(std::array<std::array<std::uint8_t, 3>, 16>& m) {
    for (int k = 0; k < 8; ++k) {
        const auto v = static_cast<std::uint8_t>(9 * k);
        m[static_cast<std::size_t>(k)] = {v, v, v};
    }
    m[8] = {0, 0, 63};
    m[9] = {47, 0, 63};
    m[10] = {63, 0, 32};
    m[11] = {63, 16, 0};
    m[12] = {63, 63, 0};
    m[13] = {16, 63, 0};
    m[14] = {0, 63, 32};
    m[15] = {0, 47, 63};
}

// The field's box and advances as the decoder works them out.
struct TextGeometry {
    Vec field{1.0 / 40, 5.0 / 128};
    int rotation = 0;
    int path = 0;       // 0 right, 1 left, 2 up, 3 down
    int interchar = 0;  // spacing 1, 1.25, 1.5 or (3) proportional

    void axes(Vec& u, Vec& v) const {
        const double w = std::fabs(field.x), h = std::fabs(field.y);
        switch (rotation) {
            case 1: u = {0, w}, v = {-h, 0}; break;
            case 2: u = {-w, 0}, v = {0, -h}; break;
            case 3: u = {0, -w}, v = {h, 0}; break;
            default: u = {w, 0}, v = {0, h}; break;
        }
    }
    std::array<double, 4> box(Vec at) const {
        Vec u, v;
        axes(u, v);
        const double xs[] = {at.x, at.x + u.x, at.x + v.x, at.x + u.x + v.x};
        const double ys[] = {at.y, at.y + u.y, at.y + v.y, at.y + u.y + v.y};
        return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                *std::max_element(ys, ys + 4)};
    }
    // The active field (FIELD), as bounds x0, y0, x1, y1.
    std::array<double, 4> active{0, 0, 1, 1};
    bool activeWhole() const {
        return active[0] <= 1e-9 && active[1] <= 1e-9 && active[2] >= 1 - 1e-9 && active[3] >= 1 - 1e-9;
    }
    // What the cursor at `cursor` keeps to: the active field while it is in
    // it, else the unit screen (or, for row moves, the display area).
    std::array<double, 4> area(bool display, Vec cursor) const {
        if (!activeWhole() && cursor.x >= active[0] - kEps && cursor.x <= active[2] + kEps &&
            cursor.y >= active[1] - kEps && cursor.y <= active[3] + kEps)
            return active;
        return {0, 0, 1, display ? kH : 1};
    }
    bool fits(Vec at, const std::array<double, 4>& a) const {
        const auto b = box(at);
        return b[0] >= a[0] - kEps && b[1] >= a[1] - kEps && b[2] <= a[2] + kEps && b[3] <= a[3] + kEps;
    }
    // Whether a glyph stepping from `from` to `to` stays on its line.
    bool staysOnLine(Vec from, Vec to, bool proportional) const {
        const auto a = area(false, from);
        if (fits(to, a)) return true;
        if (!proportional || path != 0) return false;
        // Proportional text breaks only when the cursor itself leaves the line.
        const auto b = box(to);
        return !(to.x >= a[2] - kEps || b[1] < a[1] - kEps || b[3] > a[3] + kEps);
    }
    double extentX() const { return (rotation & 1) ? std::fabs(field.y) : std::fabs(field.x); }
    double extentY() const { return (rotation & 1) ? std::fabs(field.x) : std::fabs(field.y); }

    // The step of proportional text for a glyph of width class `cls`: whole
    // table entries for the field's width truncated to 1/256 (finer units for
    // narrow fields), as the decoder steps.
    Vec along(double d) const {
        switch (path) {
            case 1: return {-d, 0};
            case 2: return {0, d};
            case 3: return {0, -d};
            default: return {d, 0};
        }
    }
    double advance() const {
        static constexpr double f[] = {1.0, 1.25, 1.5, 2.0};
        return (path <= 1 ? extentX() : extentY()) * f[interchar == 3 ? 0 : interchar & 3];
    }
    // The cursor after a glyph of width class `cls` at `at` (proportional
    // when `proportional`), as the decoder adds it up.
    Vec after(Vec at, bool proportional, int cls) const {
        const Vec s = along(proportional ? proportionalAdvance(cls) : advance());
        return Vec{at.x + s.x, at.y + s.y};
    }

    double proportionalAdvance(int cls) const {
        const double w = path <= 1 ? extentX() : extentY();
        return tables::proportionalAdvance(w, cls);
    }
};

// The five C1 field sizes: one control instead of a TEXT command.
struct SizeControl {
    std::uint8_t code;
    Vec field;
};
constexpr SizeControl kSizes[] = {{0x8A, {1.0 / 80, 5.0 / 128}},
                                  {0x8B, {1.0 / 32, 3.0 / 64}},
                                  {0x8C, {1.0 / 40, 5.0 / 128}},
                                  {0x8D, {1.0 / 40, 5.0 / 64}},
                                  {0x8F, {1.0 / 20, 5.0 / 64}}};

// A character written: its entry and where it was meant to be drawn.
struct Placed {
    std::size_t entry;
    Vec origin;
};

class Encoder {
public:
    Encoder(const Picture& pic, const EncodeOptions& options, const std::vector<bool>& forced)
        : pic_(pic), eight_(options.eightBit), forced_(forced) {
        defaultMap(map_);
        bits_ =
            options.coordinateBits > 0 ? std::clamp(options.coordinateBits, 2, pointBits(ow::kMaxMulti)) : neededBits();
        step_ = std::ldexp(1.0, -(bits_ - 1));
    }

    Encoded run(std::vector<Placed>& charOrigins) {
        // The picture's starting map where it differs from the terminal's, for
        // the entries drawn with before the picture sets them.
        const std::array<bool, 16> early = usedBeforeSet();
        for (std::uint8_t k = 0; k < 16; ++k) {
            if (early[k] && pic_.initialMap[k] != map_[k]) setColours(k, {pic_.initialMap[k]});
        }
        for (std::size_t i = 0; i < pic_.ops.size(); ++i) {
            i = op(i, charOrigins);
        }
        // The terminal leaves a command still open at the end undrawn until
        // another byte comes: close it.
        if (pdiOpen_) c0(0x0F);
        Encoded e;
        e.bytes = std::move(out_);
        e.stats.bytes = e.bytes.size();
        e.stats.commands = commands_;
        int colours = 0;
        for (bool u : used_) colours += u ? 1 : 0;
        e.stats.colours = colours;
        e.notes = std::move(notes_);
        return e;
    }

private:
    std::array<bool, 16> usedBeforeSet() const {
        std::array<bool, 16> used{}, set{};
        auto use = [&](std::uint8_t a) {
            if (a < 16 && !set[a]) used[a] = true;
        };
        auto see = [&](const std::vector<Op>& ops) {
            for (const Op& o : ops) {
                switch (o.kind) {
                    case OpKind::SetColor:
                        if (o.index < 16) set[o.index] = true;
                        break;
                    case OpKind::Blink: use(o.index), use(o.to); break;
                    case OpKind::Wait:
                    case OpKind::BlinkStop: break;
                    case OpKind::Raster:
                        for (std::size_t k = o.first; k - o.first < o.count && k < pic_.cells.size(); ++k)
                            use(pic_.cells[k]);
                        use(o.style.color), use(o.style.background);
                        break;
                    default: use(o.style.color), use(o.style.background); break;
                }
            }
        };
        see(pic_.ops);
        for (const Definition& d : pic_.definitions) see(d.ops);
        // The screen starts cleared to entry 0.
        if (!set[0]) used[0] = true;
        return used;
    }

    // ------------------------------------------------------------ precision
    // The finest step any coordinate of the picture needs to be written
    // exactly; values no operand holds exactly are rounded to 1/2048 (finer
    // than a pixel of the 640 x 480 screen).
    int neededBits() const {
        int bits = 2;
        bool inexact = false;
        auto see = [&](double v) {
            const int b = ow::bitsFor(v);
            if (b == 0) {
                // Out of range values are reached relatively; only their fraction counts.
                const int f = ow::bitsFor(v - std::floor(v));
                if (f == 0) inexact = true;
                bits = std::max(bits, f);
            } else {
                bits = std::max(bits, b);
            }
        };
        for (const Vec& v : pic_.points) see(v.x), see(v.y);
        auto seeOps = [&](const std::vector<Op>& ops) {
            for (const Op& o : ops) {
                see(o.style.pel.x), see(o.style.pel.y);
                if (o.kind == OpKind::Char) see(o.origin.x), see(o.origin.y), see(o.field.x), see(o.field.y);
                if (o.kind == OpKind::Raster) see(o.origin.x), see(o.origin.y), see(o.pelRun.x), see(o.pelRun.y);
                if (o.style.fill >= FillPattern::MaskA) see(o.style.maskSize.x), see(o.style.maskSize.y);
            }
        };
        seeOps(pic_.ops);
        for (const Definition& d : pic_.definitions) seeOps(d.ops);
        if (inexact) bits = std::max(bits, 12);
        return std::min(bits, pointBits(ow::kMaxMulti));
    }

    double q(double v) const { return std::nearbyint(v / step_) * step_; }
    Vec q(Vec v) const { return {q(v.x), q(v.y)}; }

    // Bytes a value needs at this picture's precision (it is already rounded).
    static int need(Vec v) { return ow::bytesFor(v); }

    void note(const std::string& what) {
        if (std::find(notes_.begin(), notes_.end(), what) == notes_.end()) notes_.push_back(what);
    }

    // --------------------------------------------------------------- output
    void put(std::uint8_t b) { out_.push_back(b); }

    void c0(std::uint8_t b) {
        put(b);
        pdiOpen_ = false;
        if (b == 0x0E) gl_ = 1;
        if (b == 0x0F) gl_ = 0;
        ++commands_;
    }
    void c1(std::uint8_t b) {
        if (eight_) {
            put(b);
        } else {
            put(0x1B);
            put(static_cast<std::uint8_t>(b - 0x40));
        }
        pdiOpen_ = false;
        ++commands_;
    }
    // PDI bytes: through G1 in GL (SO) in the 7-bit form, in GR in the 8-bit one.
    void opcode(std::uint8_t code) {
        if (!eight_ && gl_ != 1) c0(0x0E);
        put(eight_ ? static_cast<std::uint8_t>(code | 0x80) : code);
        pdiOpen_ = true;
        lastOp_ = code;
        ++commands_;
    }
    void data(std::span<const std::uint8_t> values) {
        for (std::uint8_t v : values) put(static_cast<std::uint8_t>((eight_ ? 0xC0 : 0x40) | (v & 63)));
    }
    void fixed(std::uint8_t v) {
        const std::uint8_t b[] = {v};
        data(b);
    }
    void point(Vec v, int bytes) {
        scratch_.clear();
        ow::writePoint(scratch_, v, domainOf(bytes));
        data(scratch_);
    }
    // Text through G0 in GL; a single shift never follows an open command
    // (the terminal took the byte after it as an operand).
    void glyph(std::uint8_t code, std::uint8_t shift) {
        if (gl_ != 0 || (shift != 0 && pdiOpen_)) c0(0x0F);
        if (shift != 0) put(shift);
        put(code);
        pdiOpen_ = false;
    }

    // -------------------------------------------------------------- DOMAIN
    // The operand length for a command whose values need `bytes`, written
    // `count` times: keep the current one when switching costs more.
    void lengthFor(int bytes, std::size_t count) {
        bytes = std::max(bytes, 1);
        if (bytes > mv_) {
            domain(bytes);
            return;
        }
        if (bytes < mv_ && count * static_cast<std::size_t>(mv_ - bytes) > 2) domain(bytes);
    }
    void domain(int bytes) {
        // The pel stays as it is when its operand is left out, unless the new
        // length cannot hold it (then it goes as it is wanted).
        opcode(kDomain);
        fixed(static_cast<std::uint8_t>(((bytes - 1) << 2) | 0));
        mv_ = bytes;
    }
    void pel(Vec p) {
        if (same(p, pel_)) return;
        const int n = std::max(need(p), 1);
        const int bytes = std::max(n, mv_);
        opcode(kDomain);
        fixed(static_cast<std::uint8_t>(((bytes - 1) << 2) | 0));
        mv_ = bytes;
        point(p, bytes);
        pel_ = p;
    }

    // --------------------------------------------------------------- style
    void selectColour(std::uint8_t index) {
        if (mode_ == ColourMode::Map && !transparent_ && color_ == index) return;
        opcode(kSelectColor);
        scratch_.clear();
        ow::writeAddress(scratch_, index, domainOf(3));
        data(scratch_);
        mode_ = ColourMode::Map;
        transparent_ = false;
        color_ = index;
        used_[index] = true;
    }
    void colours(const Style& st) {
        if (st.mode == ColourMode::MapWithBackground) {
            if (mode_ == ColourMode::MapWithBackground && !transparent_ && color_ == st.color && bg_ == st.background)
                return;
            // In mode 2 an address pair of two equal ones leaves the drawing
            // colour as it was.
            if (st.color == st.background && color_ != st.color) selectColour(st.color);
            opcode(kSelectColor);
            scratch_.clear();
            ow::writeAddress(scratch_, st.color, domainOf(3));
            ow::writeAddress(scratch_, st.background, domainOf(3));
            data(scratch_);
            mode_ = ColourMode::MapWithBackground;
            transparent_ = false;
            color_ = st.color;
            bg_ = st.background;
            used_[st.color] = used_[st.background] = true;
            return;
        }
        if (st.color == kTransparent) {
            if (transparent_) return;
            opcode(kSelectColor);  // mode 0
            opcode(kSetColor);     // no colour: the transparent one
            mode_ = ColourMode::Direct;
            transparent_ = true;
            return;
        }
        if (st.color < 16) selectColour(st.color);
    }
    void texture(const Style& st) {
        const bool masked = st.fill >= FillPattern::MaskA;
        const bool sizeChanges = masked && !same(q(st.maskSize), maskSize_);
        if (st.line == line_ && st.fill == fill_ && st.highlight == highlight_ && !sizeChanges) return;
        const Vec m = q(st.maskSize);
        if (sizeChanges && need(m) == 0) note("a mask size out of range");
        const bool withSize = sizeChanges && need(m) != 0;
        if (withSize && need(m) > mv_) domain(need(m));
        opcode(kTexture);
        fixed(static_cast<std::uint8_t>(((static_cast<int>(st.fill) & 7) << 3) | (st.highlight ? 4 : 0) |
                                        (static_cast<int>(st.line) & 3)));
        if (withSize) {
            point(m, mv_);
            maskSize_ = m;
        }
        line_ = st.line;
        fill_ = st.fill;
        highlight_ = st.highlight;
    }
    void style(const Style& st) {
        colours(st);
        const Vec p = q(st.pel);
        if (need(p) == 0) {
            note("a pel size out of range");
        } else {
            pel(p);
        }
        texture(st);
    }

    // ------------------------------------------------------------- drawing
    // Where a shape starting at `at` begins: nothing to write when the
    // drawing point is there already.
    bool atDp(Vec at) const { return dp_ && same(*dp_, at); }

    // Moves the drawing point to `at`, relatively when that is shorter.
    void moveTo(Vec at) {
        if (atDp(at)) return;
        const int abs = need(at);
        const int rel = dp_ ? need(sub(at, *dp_)) : 0;
        if (rel != 0 && (abs == 0 || rel < abs)) {
            lengthFor(rel, 1);
            opcode(kPointSetRel);
            point(sub(at, *dp_), mv_);
        } else if (abs != 0) {
            lengthFor(abs, 1);
            opcode(kPointSetAbs);
            point(at, mv_);
        } else {
            note("a point no operand reaches");
            return;
        }
        dp_ = at;
        cursorFromDp();
    }
    void cursorFromDp() {
        // POINT SET moves the cursor too, kept wholly on the unit screen.
        if (!dp_) {
            cursor_.reset();
            return;
        }
        Vec c = *dp_;
        const auto b = text_.box(c);
        if (b[0] < 0) c.x -= b[0];
        if (b[2] > 1) c.x -= b[2] - 1;
        if (b[1] < 0) c.y -= b[1];
        if (b[3] > 1) c.y -= b[3] - 1;
        cursor_ = c;
    }

    // A run of vertices as offsets from the first: bytes each needs.
    int offsetBytes(std::span<const Vec> pts) const {
        int b = 1;
        for (std::size_t k = 1; k < pts.size(); ++k) {
            const int n = need(sub(pts[k], pts[k - 1]));
            if (n == 0) return 0;
            b = std::max(b, n);
        }
        return b;
    }

    void points(std::size_t i, std::size_t end) {
        // POINT draws at each operand: the ops of one style in a row share a command.
        const Op& o = (*ops_)[i];
        style(o.style);
        for (std::size_t k = i; k < end; ++k) {
            const Vec at = q(pic_.points[(*ops_)[k].first]);
            const int abs = need(at);
            const int rel = dp_ ? need(sub(at, *dp_)) : 0;
            const bool relative = rel != 0 && (abs == 0 || rel < abs);
            const int bytes = relative ? rel : abs;
            if (bytes == 0) {
                note("a point no operand reaches");
                continue;
            }
            const std::uint8_t code = relative ? kPointRel : kPointAbs;
            if (!pdiOpen_ || lastOp_ != code || bytes > mv_) {
                lengthFor(bytes, end - k);
                opcode(code);
                lastOp_ = code;
            }
            point(relative ? sub(at, *dp_) : at, mv_);
            dp_ = at;
        }
        cursorFromDp();
    }

    void line(const Op& o) {
        style(o.style);
        std::vector<Vec> pts;
        for (std::uint32_t k = 0; k < o.count; ++k) pts.push_back(q(pic_.points[o.first + k]));
        if (pts.size() < 2) return;
        if (pts.size() == 2 && !atDp(pts[0])) {
            // SET & LINE: both ends in one command, and the next such line in
            // the same command.
            const int a = need(pts[0]);
            const int d = need(sub(pts[1], pts[0])), b = need(pts[1]);
            if (a != 0 && (d != 0 || b != 0)) {
                const bool rel = d != 0 && (b == 0 || d <= b);
                const std::uint8_t code = rel ? kSetLineRel : kSetLineAbs;
                const int bytes = std::max(a, rel ? d : b);
                if (!pdiOpen_ || lastOp_ != code || bytes > mv_ || !lineContinues_) {
                    lengthFor(bytes, 2);
                    opcode(code);
                }
                point(pts[0], mv_);
                point(rel ? sub(pts[1], pts[0]) : pts[1], mv_);
                dp_ = pts[1];
                cursorFromDp();
                lineContinues_ = true;
                return;
            }
        }
        lineContinues_ = false;
        moveTo(pts[0]);
        const int rel = offsetBytes(pts);
        int abs = 1;
        for (std::size_t k = 1; k < pts.size(); ++k) abs = need(pts[k]) == 0 ? 99 : std::max(abs, need(pts[k]));
        if (rel == 0 && abs == 99) {
            note("a line no operand reaches");
            return;
        }
        const bool relative = rel != 0 && rel <= abs;
        lengthFor(relative ? rel : abs, pts.size() - 1);
        opcode(relative ? kLineRel : kLineAbs);
        for (std::size_t k = 1; k < pts.size(); ++k) point(relative ? sub(pts[k], pts[k - 1]) : pts[k], mv_);
        dp_ = pts.back();
        cursorFromDp();
    }

    // How a shape of a first point and `count` offsets (each of `offsets`
    // bytes at the least) is written for the fewest bytes: in its SET form,
    // or from the drawing point, moved there first if need be (absolutely or
    // relatively), each part at the current operand length or its own (a
    // DOMAIN between costs two bytes).
    static constexpr std::size_t kNoPlan = SIZE_MAX;
    struct ShapePlan {
        bool setForm = false, relativeMove = false;
        int moveLength = 0, length = 0;
        std::size_t cost = kNoPlan;
    };
    ShapePlan planShape(Vec first, int offsets, std::size_t count) const {
        auto lengths = [](int at, int least) {
            std::array<int, 2> l{least, at >= least ? at : least};
            return l;
        };
        auto domainCost = [](int from, int to) -> std::size_t { return from == to ? 0 : 2; };
        ShapePlan best;
        auto consider = [&](const ShapePlan& p) {
            if (p.cost < best.cost) best = p;
        };
        const int absolute = need(first);
        if (absolute != 0 && !atDp(first)) {
            for (int l : lengths(mv_, std::max(absolute, offsets))) {
                ShapePlan p;
                p.setForm = true;
                p.length = l;
                p.cost = domainCost(mv_, l) + 1 + (count + 1) * static_cast<std::size_t>(l);
                consider(p);
            }
        }
        if (atDp(first)) {
            for (int l : lengths(mv_, offsets)) {
                ShapePlan p;
                p.length = l;
                p.cost = domainCost(mv_, l) + 1 + count * static_cast<std::size_t>(l);
                consider(p);
            }
            return best;
        }
        const int relative = dp_ ? need(sub(first, *dp_)) : 0;
        for (const bool rel : {false, true}) {
            const int move = rel ? relative : absolute;
            if (move == 0) continue;
            for (int l1 : lengths(mv_, move)) {
                for (int l2 : lengths(l1, offsets)) {
                    ShapePlan p;
                    p.relativeMove = rel;
                    p.moveLength = l1;
                    p.length = l2;
                    p.cost = domainCost(mv_, l1) + 1 + static_cast<std::size_t>(l1) + domainCost(l1, l2) + 1 +
                             count * static_cast<std::size_t>(l2);
                    consider(p);
                }
            }
        }
        return best;
    }

    // Shapes of a first point and offsets: ARC and POLYGON.
    void outline(const Op& o, std::uint8_t fromDp, std::uint8_t setForm, bool dropRepeats) {
        style(o.style);
        std::vector<Vec> pts;
        for (std::uint32_t k = 0; k < o.count; ++k) {
            const Vec v = q(pic_.points[o.first + k]);
            // A zero offset adds no vertex to a polygon.
            if (dropRepeats && !pts.empty() && same(v, pts.back())) continue;
            pts.push_back(v);
        }
        if (pts.empty()) return;
        const bool circleOfOne = o.kind == OpKind::Arc && pts.size() == 2 && same(pts[0], pts[1]);
        if (circleOfOne) pts.resize(1);
        const std::uint8_t filled = o.filled ? 1 : 0;
        int rel = offsetBytes(pts);
        if (rel == 0) {
            note("a shape no operand reaches");
            return;
        }
        const ShapePlan plan = planShape(pts[0], rel, pts.size() - 1);
        if (plan.cost == kNoPlan) {
            note("a shape no operand reaches");
            return;
        }
        if (plan.setForm) {
            if (plan.length != mv_) domain(plan.length);
            opcode(static_cast<std::uint8_t>(setForm | filled));
            point(pts[0], mv_);
        } else {
            if (!atDp(pts[0])) {
                if (plan.moveLength != mv_) domain(plan.moveLength);
                opcode(plan.relativeMove ? kPointSetRel : kPointSetAbs);
                point(plan.relativeMove ? sub(pts[0], *dp_) : pts[0], mv_);
                dp_ = pts[0];
            }
            if (plan.length != mv_) domain(plan.length);
            opcode(static_cast<std::uint8_t>(fromDp | filled));
        }
        for (std::size_t k = 1; k < pts.size(); ++k) point(sub(pts[k], pts[k - 1]), mv_);
        if (o.kind == OpKind::Arc) {
            dp_ = (pts.size() <= 2) ? pts[0] : pts.back();
        } else {
            dp_ = pts[0];
        }
        cursorFromDp();
    }

    std::size_t rects(std::size_t i, std::size_t end) {
        const Op& o = (*ops_)[i];
        style(o.style);
        for (std::size_t k = i; k < end; ++k) {
            const Op& r = (*ops_)[k];
            const Vec corner = q(pic_.points[r.first]), size = q(pic_.points[r.first + 1]);
            const int s = need(size), c = need(corner);
            if (s == 0 || (c == 0 && !atDp(corner))) {
                note("a rectangle no operand reaches");
                continue;
            }
            const std::uint8_t filled = r.filled ? 1 : 0;
            if (atDp(corner)) {
                const std::uint8_t code = static_cast<std::uint8_t>(kRect | filled);
                if (!pdiOpen_ || lastOp_ != code || s > mv_) {
                    lengthFor(s, 1);
                    opcode(code);
                    lastOp_ = code;
                }
                point(size, mv_);
            } else {
                const std::uint8_t code = static_cast<std::uint8_t>(kSetRect | filled);
                const int bytes = std::max(s, c);
                if (!pdiOpen_ || lastOp_ != code || bytes > mv_) {
                    lengthFor(bytes, 2 * (end - k));
                    opcode(code);
                    lastOp_ = code;
                }
                point(corner, mv_);
                point(size, mv_);
            }
            dp_ = Vec{corner.x + size.x, corner.y};
        }
        cursorFromDp();
        return end - 1;
    }

    // An entry between two pauses keeps them apart (WAITs in a row are one
    // pause), so it is written even where it changes nothing.
    bool betweenPauses() const {
        const auto& ops = *ops_;
        bool before = false, after = false;
        for (std::size_t k = current_; k-- > 0;) {
            if (ops[k].kind == OpKind::Wait) before = true;
            if (ops[k].kind == OpKind::Wait || ops[k].kind != OpKind::Clear) break;
        }
        for (std::size_t k = current_ + 1; k < ops.size(); ++k) {
            if (ops[k].kind == OpKind::Wait) after = true;
            if (ops[k].kind == OpKind::Wait || ops[k].kind != OpKind::Clear) break;
        }
        return before && after;
    }

    void clear(const Op& o) {
        const std::uint8_t c = o.style.color;
        if (blank_ && c == 0 && !inDefinition_ && !betweenPauses()) return;  // the screen is clear already
        if (c != 0) {
            Style st;
            st.color = c;
            st.mode = ColourMode::Map;
            colours(st);
        }
        opcode(kReset);
        fixed(static_cast<std::uint8_t>((c == 0 ? 1 : 2) << 3));
        fixed(0);
        if (!inDefinition_) blank_ = c == 0;
    }

    void setColours(std::uint8_t first, const std::vector<std::array<std::uint8_t, 3>>& rgbs) {
        // SET COLOR sets the entry of the drawing colour and those after it.
        selectColour(first);
        if (mv_ != 3) domain(3);
        opcode(kSetColor);
        std::uint8_t a = first;
        for (const auto& rgb : rgbs) {
            scratch_.clear();
            ow::writeColour(scratch_, rgb, domainOf(3));
            data(scratch_);
            map_[a] = rgb;
            used_[a] = true;
            a = nextAddress(a);
        }
    }

    std::size_t setColourRun(std::size_t i) {
        // A run of map entries set one after another: in the order SET
        // COLOR steps through the map, so that entries next in that order go
        // in one command (the order within the run changes nothing drawn).
        std::size_t end = i;
        while (end < ops_->size() && (*ops_)[end].kind == OpKind::SetColor) ++end;
        std::array<std::int64_t, 16> entry{};
        entry.fill(-1);
        bool once = true;
        for (std::size_t k = i; k < end; ++k) {
            const std::uint8_t a = (*ops_)[k].index;
            if (a > 15) continue;
            once = once && entry[a] < 0;
            entry[a] = static_cast<std::int64_t>(k);
        }
        if (!once) {
            // An entry set twice: in the run's own order.
            for (std::size_t k = i; k < end; ++k) {
                const Op& o = (*ops_)[k];
                if (o.index <= 15 && (map_[o.index] != o.rgb || (k == i && betweenPauses())))
                    setColours(o.index, {o.rgb});
            }
            return end - 1;
        }
        bool wrote = false;
        std::uint8_t first = 16;
        std::vector<Rgb6> chain;
        auto flush = [&]() {
            if (!chain.empty()) setColours(first, chain);
            chain.clear();
        };
        std::uint8_t previous = 16;
        for (std::uint8_t a = 0; a < 16; a = nextAddress(a)) {
            if (entry[a] < 0) continue;
            const Op& o = (*ops_)[static_cast<std::size_t>(entry[a])];
            if (map_[a] == o.rgb) continue;  // already so
            if (chain.empty() || nextAddress(previous) != a) {
                flush();
                first = a;
            }
            chain.push_back(o.rgb);
            previous = a;
            wrote = true;
        }
        flush();
        // Between two pauses the run keeps them apart, even changing nothing.
        if (!wrote && betweenPauses()) {
            for (std::size_t k = i; k < end; ++k) {
                const Op& o = (*ops_)[k];
                if (o.index <= 15) {
                    setColours(o.index, {o.rgb});
                    break;
                }
            }
        }
        return end - 1;
    }

    void blink(const Op& o) {
        if (o.kind == OpKind::BlinkStop) {
            if (o.index == 255) {
                opcode(kReset);
                fixed(0);
                fixed(2);
                return;
            }
            if (o.index > 15) return;
            selectColour(o.index);
            opcode(kBlink);
            if (o.to != 255) {
                scratch_.clear();
                ow::writeAddress(scratch_, o.to, domainOf(3));
                data(scratch_);
                const std::uint8_t none[] = {0, 0, 0};
                data(none);
            }
            return;
        }
        if (o.index > 15 || o.to > 15) return;
        selectColour(o.index);
        opcode(kBlink);
        scratch_.clear();
        ow::writeAddress(scratch_, o.to, domainOf(3));
        scratch_.push_back(static_cast<std::uint8_t>(std::min<int>(o.on, 63)));
        scratch_.push_back(static_cast<std::uint8_t>(std::min<int>(o.off, 63)));
        scratch_.push_back(static_cast<std::uint8_t>(std::min<int>(o.delay, 63)));
        if (o.on == 0 || o.off == 0 || o.on > 63 || o.off > 63 || o.delay > 63) note("a blink's timing was cut");
        data(scratch_);
    }

    void wait(const Op& o) {
        std::uint32_t t = o.tenths;
        if (t > kMaxWaitTenths) {
            note("a pause cut to 4096 x 6.3 s");
            t = kMaxWaitTenths;
        }
        opcode(kWait);
        fixed(0x1C);
        while (t > 0) {
            const auto n = static_cast<std::uint8_t>(std::min<std::uint32_t>(t, 63));
            fixed(n);
            t -= n;
        }
    }

    // Rows of INCREMENTAL POINT that follow each other down one field: the
    // same step and length, each row starting where the last one wrapped.
    std::size_t rasterRun(std::size_t i) const {
        const Op& o = (*ops_)[i];
        std::size_t e = i + 1;
        Vec at = o.origin;
        while (e < ops_->size()) {
            const Op& r = (*ops_)[e];
            at = Vec{at.x, at.y + o.pelRun.y};
            if (r.kind != OpKind::Raster || r.count != o.count || !same(r.pelRun, o.pelRun) || !same(r.origin, at) ||
                !sameStyle(r.style, o.style) || !wellFormed(r))
                break;
            ++e;
        }
        return e;
    }

    std::size_t raster(std::size_t i) {
        // The rows in an active field just as large, so that each run ends
        // with its row and the data with the last. The pel is set to the
        // run's step (a run draws by nothing else).
        const std::size_t end = rasterRun(i);
        const Op& o = (*ops_)[i];
        const auto rows = static_cast<double>(end - i);
        Style st = o.style;
        if (st.mode != ColourMode::MapWithBackground) {
            st.mode = ColourMode::Map;
            if (st.color >= 16) st.color = color_ < 16 ? color_ : 7;
        }
        const Vec run = q(o.pelRun), origin = q(o.origin);
        const Vec size{run.x * o.count, run.y * rows};
        // The whole unit screen is the field FIELD sets without operands.
        const bool whole = same(origin, Vec{0, 0}) && same(size, Vec{1, 1});
        if (!same(run, o.pelRun) || !same(origin, o.origin) || run.x == 0 || run.y == 0 || need(run) == 0 ||
            (!whole && (need(origin) == 0 || need(size) == 0))) {
            note("a raster no operand reaches");
            return end - 1;
        }
        colours(st);
        lengthFor(whole ? need(run) : std::max({need(origin), need(size), need(run)}), whole ? 1 : 3);
        pel(run);
        texture(st);
        opcode(kField);
        if (!whole) {
            point(origin, mv_);
            point(size, mv_);
        }
        setActive(origin, whole ? Vec{1, 1} : size, !whole);
        // The fewest bits a pel that still give every address: the decoder
        // puts p bits at the top of the four.
        int p = 1;
        for (std::size_t r = i; r < end; ++r) {
            const Op& row = (*ops_)[r];
            for (std::uint32_t k = 0; k < row.count; ++k) {
                const std::uint8_t c = row.first + k < pic_.cells.size() ? pic_.cells[row.first + k] & 15 : 0;
                while (p < 4 && (c & ((1u << (4 - p)) - 1)) != 0) ++p;
            }
        }
        opcode(kIncrementalPoint);
        fixed(static_cast<std::uint8_t>(p));
        const std::size_t rowBytes = (std::size_t{o.count} * static_cast<std::size_t>(p) + 5) / 6;
        scratch_.assign(rowBytes * (end - i), 0);
        for (std::size_t r = i; r < end; ++r) {
            const Op& row = (*ops_)[r];
            const std::size_t base = (r - i) * rowBytes * 6;
            for (std::uint32_t k = 0; k < row.count; ++k) {
                const std::uint8_t c = row.first + k < pic_.cells.size() ? pic_.cells[row.first + k] & 15 : 0;
                ow::writeBits(scratch_, base + std::size_t{k} * static_cast<std::size_t>(p), c >> (4 - p), p);
            }
        }
        data(scratch_);
        // Where the drawing point ends after the run is not relied on.
        dp_.reset();
        cursor_.reset();
        return end - 1;
    }

    // A scroll: the cursor on the area's bottom (top) row with SCROLL ON and
    // a field as high as the scroll, then APD (APU) moves the area's content
    // up (down) by one row.
    void scroll(const Op& o) {
        const Vec by = o.first < pic_.points.size() ? pic_.points[o.first] : Vec{};
        const double h = std::fabs(by.y);
        const bool display = same(o.origin, Vec{0, 0}) && same(o.field, Vec{1, kH});
        if (by.x != 0 || h == 0 || need(Vec{h, h}) == 0 || (!display && (need(o.origin) == 0 || need(o.field) == 0)) ||
            !(o.field.x > 0 && o.field.y > h)) {
            note("a scroll the stream cannot make");
            return;
        }
        style(o.style);
        Op t;
        t.field = Vec{std::min(o.field.x, 1.0 / 64), h};
        t.rotation = 0;
        // The area as an active field, kept from a scroll of the same area
        // before (scrolls in a row write only their APD or APU).
        const std::array<double, 4> bounds{
            std::min(o.origin.x, o.origin.x + o.field.x), std::min(o.origin.y, o.origin.y + o.field.y),
            std::max(o.origin.x, o.origin.x + o.field.x), std::max(o.origin.y, o.origin.y + o.field.y)};
        const bool kept = !display && foreignField_ && text_.active == bounds;
        if (kept) foreignField_ = false;
        // APD and APU move across the path: the path to the right, so they move down and up.
        textState(t, 0, text_.interchar);
        if (kept) foreignField_ = true;
        if (!display && !kept) {
            lengthFor(std::max(need(o.origin), need(o.field)), 2);
            opcode(kField);
            point(o.origin, mv_);
            point(o.field, mv_);
            setActive(o.origin, o.field, true);
            dp_ = o.origin;
            cursorFromDp();
        }
        const Vec at = by.y > 0 ? o.origin : Vec{o.origin.x, o.origin.y + o.field.y - h};
        if (!atDp(at) || !cursor_ || !same(*cursor_, at)) {
            dp_.reset();
            moveTo(at);
        }
        if (!scrollOn_) {
            c1(0x97);  // SCROLL ON, until the next text
            scrollOn_ = true;
        }
        c0(by.y > 0 ? 0x0A : 0x0B);
        // The row moved off the area comes back by the scroll: the cursor is
        // where it was (exactly, in binary fractions).
        if (need(at) != 0 && need(Vec{h, h}) != 0) {
            cursor_ = dp_ = at;
        } else {
            dp_.reset();
            cursor_.reset();
        }
    }

    // ---------------------------------------------------------------- text
    static bool nonspacing(const Op& o) { return o.set == CharSet::Supplementary && o.code >= 0x40 && o.code <= 0x4F; }

    int widthClass(const Op& o) const {
        if (o.set == CharSet::Primary) return tables::kPrimaryWidth[std::min(o.code - 0x20, 95) & 127];
        if (o.set == CharSet::Supplementary)
            return std::max<int>(tables::kSuppWidth[std::min(o.code - 0x20, 95) & 127], accent_);
        return 9;
    }

    // Whether the decoder draws `o` as a proportional glyph at this spacing.
    bool proportionalAt(const Op& o, int interchar) const {
        return interchar == 3 && o.set != CharSet::Mosaic && o.set != CharSet::Drcs &&
               (nonspacing(o) || widthClass(o) < 9);
    }

    // The path and spacing that take the cursor from `o` to where the next
    // character of the same field is drawn, the current ones first.
    std::optional<std::array<int, 2>> layoutAfter(std::size_t i) const {
        const Op& o = (*ops_)[i];
        if (nonspacing(o)) return std::nullopt;
        for (std::size_t k = i + 1; k < ops_->size(); ++k) {
            const Op& n = (*ops_)[k];
            if (n.kind == OpKind::SetColor || n.kind == OpKind::Blink || n.kind == OpKind::BlinkStop) continue;
            if (n.kind != OpKind::Char || n.rotation != o.rotation || !same(n.field, o.field)) return std::nullopt;
            TextGeometry g = text_;
            g.field = o.field;
            g.rotation = o.rotation & 3;
            // The layout in use, when a new line after this glyph gets there.
            if (proportionalAt(o, g.interchar) == o.proportional) {
                const bool prop = g.interchar == 3 && o.set != CharSet::Mosaic && o.set != CharSet::Drcs;
                const auto row = newLine(g, g.after(o.origin, prop, widthClass(o)));
                if (row && same(*row, n.origin)) return std::array<int, 2>{g.path, g.interchar};
            }
            std::array<int, 2> tries[17];
            int count = 0;
            tries[count++] = {text_.path, text_.interchar};
            for (int p = 0; p < 4; ++p)
                for (int ic = 0; ic < 4; ++ic) tries[count++] = {p, ic};
            for (int t = 0; t < count; ++t) {
                g.path = tries[t][0];
                g.interchar = tries[t][1];
                if (proportionalAt(o, g.interchar) != o.proportional) continue;
                const bool prop = g.interchar == 3 && o.set != CharSet::Mosaic && o.set != CharSet::Drcs;
                if (same(g.after(o.origin, prop, widthClass(o)), n.origin)) return tries[t];
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    void textState(const Op& o, int path, int interchar) {
        // Fields and cursors are kept as the decoder has them (the C1 sizes
        // and their advances are not binary fractions); only what a command
        // writes anew is rounded to an operand.
        const Vec f = o.field;
        const int rotation = o.rotation & 3;
        if (foreignField_) {
            opcode(kField);  // no operand: the whole unit screen
            setActive(Vec{0, 0}, Vec{1, 1}, false);
            dp_ = Vec{0, 0};
            cursorFromDp();
        }
        const bool fieldChanges = !same(f, text_.field);
        const SizeControl* size = nullptr;
        for (const SizeControl& sc : kSizes) {
            if (same(sc.field, f)) size = &sc;
        }
        if (rotation != text_.rotation || interchar != text_.interchar || path != text_.path ||
            (fieldChanges && !size)) {
            const Vec qf = q(f);
            const bool withField = fieldChanges && !size && need(qf) != 0;
            if (fieldChanges && !size && need(qf) == 0) note("a character field out of range");
            if (withField && need(qf) > mv_) domain(need(qf));
            opcode(kText);
            fixed(static_cast<std::uint8_t>((interchar << 4) | (path << 2) | rotation));
            fixed(0);
            if (withField) {
                if (!same(qf, f)) note("a character field rounded to an operand");
                point(qf, mv_);
                text_.field = qf;
            }
            text_.rotation = rotation;
            text_.interchar = interchar;
            text_.path = path;
            dp_ = cursor_;  // TEXT puts the drawing point at the cursor
        }
        if (!same(f, text_.field) && size) {
            c1(size->code);
            text_.field = f;
        }
    }

    bool blanksDraw() const { return mode_ == ColourMode::MapWithBackground || reverse_ || underline_; }

    // Puts the cursor at `at`: spaces, a new line or an active position
    // where they get there, else POINT SET.
    void place(Vec at, bool force) {
        if (!force && cursor_ && same(*cursor_, at)) return;
        if (!force && cursor_) {
            const Vec c = *cursor_;
            const bool prop = text_.interchar == 3;
            Vec p = c;
            // Spaces, where they draw nothing.
            for (int k = 1; k <= 5 && !blanksDraw(); ++k) {
                const Vec n = text_.after(p, prop, 9);
                if (!text_.staysOnLine(p, n, prop)) break;
                p = n;
                if (same(p, at)) {
                    for (int j = 0; j < k; ++j) glyph(0x20, 0);
                    cursor_ = dp_ = at;
                    return;
                }
            }
            // APR APD: to the start of the row below, in the area the cursor keeps to.
            if (const auto row = newLine(c); row && same(*row, at)) {
                c0(0x0D);
                c0(0x0A);
                cursor_ = dp_ = at;
                return;
            }
            if (marginPays(at, c)) {
                // A left margin for the rows to come: an active field from it.
                const Vec origin{at.x, 0}, size{1 - at.x, kH};
                lengthFor(std::max(need(origin), need(size)), 2);
                opcode(kField);
                point(origin, mv_);
                point(size, mv_);
                setActive(origin, size, false);
                dp_ = origin;
                cursorFromDp();
            }
        }
        // APS: the cursor to a row and column of the field's size.
        const double fw = std::fabs(text_.field.x), fh = std::fabs(text_.field.y);
        if (fw > 0 && fh > 0) {
            const double col = std::nearbyint(at.x / fw), row = std::nearbyint(at.y / fh);
            if (col >= 0 && col <= 95 && row >= 0 && row <= 95 && col * fw == at.x && row * fh == at.y) {
                c0(0x1C);
                put(static_cast<std::uint8_t>(0x20 + static_cast<int>(row)));
                put(static_cast<std::uint8_t>(0x20 + static_cast<int>(col)));
                cursor_ = dp_ = at;
                return;
            }
        }
        const Vec qa = q(at);
        if (force) dp_.reset();  // the decoder's point was not where foreseen
        if (!atDp(qa) || !cursor_ || !same(*cursor_, qa)) moveTo(qa);
        if (!same(qa, at) || !cursor_ || !same(*cursor_, at)) note("a character the cursor cannot be put at exactly");
        cursor_ = dp_ = at;
    }

    // Where APR APD take the cursor from `c`, when they move it down a row
    // without scrolling or wrapping (text to the right, upright).
    std::optional<Vec> newLine(Vec c) const { return newLine(text_, c); }
    static std::optional<Vec> newLine(const TextGeometry& g, Vec c) {
        if (g.rotation != 0 || g.path != 0 || !(g.field.x > 0) || !(g.field.y > 0)) return std::nullopt;
        const auto a = g.area(true, c);
        const auto b = g.box(c);
        Vec start = c;
        start.x += a[0] - b[0];
        const Vec down{start.x + 0.0, start.y + -g.extentY()};
        if (!g.fits(down, g.area(true, start))) return std::nullopt;
        return down;
    }

    // Whether a left margin at `at` (a row below the cursor `c`) is worth its
    // FIELD: at least two more rows of the text start on it.
    bool marginPays(Vec at, Vec c) const {
        if (!text_.activeWhole() || text_.rotation != 0 || text_.path != 0 || !(at.x > 0) || at.x >= 0.5 ||
            at.y != c.y + -text_.extentY() || need(Vec{at.x, 0}) == 0 || need(Vec{1 - at.x, kH}) == 0)
            return false;
        int rows = 0;
        double y = at.y;
        for (std::size_t k = current_ + 1; k < ops_->size() && k < current_ + 4096; ++k) {
            const Op& n = (*ops_)[k];
            if (n.kind == OpKind::SetColor || n.kind == OpKind::Blink || n.kind == OpKind::BlinkStop) continue;
            if (n.kind != OpKind::Char || !same(n.field, text_.field) || n.rotation != 0) break;
            if (n.origin.x < at.x) break;
            if (n.origin.x == at.x && n.origin.y == y + -text_.extentY()) {
                y = n.origin.y;
                if (++rows >= 2) return true;
            }
        }
        return false;
    }

    void setActive(Vec origin, Vec size, bool foreign) {
        text_.active = {std::min(origin.x, origin.x + size.x), std::min(origin.y, origin.y + size.y),
                        std::max(origin.x, origin.x + size.x), std::max(origin.y, origin.y + size.y)};
        // A field set for a raster run or a scroll is not kept for text.
        foreignField_ = foreign && !text_.activeWhole();
    }

    std::size_t chars(std::size_t i, std::vector<Placed>& origins) {
        const Op& o = (*ops_)[i];
        if (inDefinition_) {
            note("text inside a DRCS or texture definition is not written");
            return i;
        }
        // Codes no set draws as that glyph (DELETE, controls, the mosaic
        // set's blank columns) are left out.
        const bool drawable =
            (o.set == CharSet::Primary || o.set == CharSet::Supplementary) ? o.code >= 0x20 && o.code <= 0x7E
            : o.set == CharSet::Mosaic ? (o.code >= 0x20 && o.code <= 0x3F) || (o.code >= 0x60 && o.code <= 0x7F)
            : o.set == CharSet::Drcs   ? o.code >= 0x20 && o.code <= 0x7F
                                       : true;
        if (!drawable) {
            note("a character code its set does not draw is left out");
            return i;
        }
        if (scrollOn_) {
            c1(0x98);  // SCROLL OFF: text wraps as it is placed
            scrollOn_ = false;
        }
        style(o.style);
        const bool ns = nonspacing(o);
        if (ns && o.reverse)
            note("an accent in reverse video: the period terminal showed the accent alone, without its letter");
        int path = text_.path, interchar = text_.interchar;
        if (const auto l = layoutAfter(i)) path = (*l)[0], interchar = (*l)[1];
        if (proportionalAt(o, interchar) != o.proportional) interchar = o.proportional ? 3 : 0;
        textState(o, path, interchar);
        if (o.reverse != reverse_) {
            c1(o.reverse ? 0x88 : 0x89);
            reverse_ = o.reverse;
        }
        const bool underline = o.underline;
        if (underline != underline_) {
            c1(underline ? 0x99 : 0x9A);
            underline_ = underline;
        }
        const Vec at = o.origin;
        if (!inDefinition_) origins.push_back({i, at});
        place(at, i < forced_.size() && forced_[i]);
        std::uint8_t code = o.code, shift = 0;
        switch (o.set) {
            case CharSet::Primary: break;
            case CharSet::Supplementary: shift = 0x19; break;
            case CharSet::Mosaic:
                shift = 0x1D;
                if (code == 0x7F) code = 0x5F;
                designateG3(false);
                break;
            case CharSet::Blank: code = 0x20; break;
            case CharSet::Drcs:
                shift = 0x1D;
                designateG3(true);
                break;
        }
        glyph(code, shift);
        blank_ = false;
        // Where the cursor goes next, as the decoder steps it.
        if (ns) {
            accent_ = tables::kSuppWidth[std::min(code - 0x20, 95) & 127];
            return i;
        }
        const bool proportional = text_.interchar == 3 && o.set != CharSet::Mosaic && o.set != CharSet::Drcs;
        const Vec c = text_.after(at, proportional, widthClass(o));
        accent_ = 0;
        if (!text_.staysOnLine(at, c, proportional)) {
            cursor_.reset();
            dp_.reset();
            return i;
        }
        cursor_ = dp_ = c;
        return repeats(i, proportional, origins);
    }

    static bool sameGlyph(const Op& a, const Op& b) {
        return a.kind == OpKind::Char && a.set == b.set && a.code == b.code && a.drcs == b.drcs &&
               sameStyle(a.style, b.style) && a.style.mode == b.style.mode && same(a.field, b.field) &&
               a.rotation == b.rotation && a.reverse == b.reverse && a.underline == b.underline &&
               a.proportional == b.proportional;
    }

    // The same glyph again where the cursor goes: REPEAT, right after the
    // glyph (after a control the terminal repeated what the standard does not).
    std::size_t repeats(std::size_t i, bool proportional, std::vector<Placed>& origins) {
        const Op& o = (*ops_)[i];
        Vec c = *cursor_;
        std::size_t n = 0;
        for (std::size_t k = i + 1; k < ops_->size() && n < 63; ++k) {
            const Op& r = (*ops_)[k];
            if (!sameGlyph(r, o) || !same(r.origin, c) || (k < forced_.size() && forced_[k])) break;
            const Vec next = text_.after(c, proportional, widthClass(o));
            if (!text_.staysOnLine(c, next, proportional)) break;
            c = next;
            ++n;
        }
        if (n <= (eight_ ? 2u : 3u)) return i;
        c1(0x86);
        put(static_cast<std::uint8_t>(0x40 | n));
        for (std::size_t k = i + 1; k <= i + n; ++k) origins.push_back({k, (*ops_)[k].origin});
        cursor_ = dp_ = c;
        return i + n;
    }

    // G3 holds the mosaics, or the DRCS while its characters are drawn.
    void designateG3(bool drcs) {
        if (g3Drcs_ == drcs) return;
        put(0x1B);
        put(0x2B);
        put(drcs ? 0x7B : 0x7D);
        pdiOpen_ = false;
        ++commands_;
        g3Drcs_ = drcs;
    }

    // -------------------------------------------------------- definitions
    // A DRCS character or texture mask is defined just before the first
    // entry that draws with it (again when another one took its name).
    void definitionsFor(const Op& o) {
        if (o.kind != OpKind::Char && o.kind != OpKind::Clear && o.style.fill >= FillPattern::MaskA &&
            o.style.mask >= 0) {
            const auto slot = static_cast<std::size_t>(static_cast<int>(o.style.fill) - 4) & 3;
            if (maskDef_[slot] != o.style.mask && static_cast<std::size_t>(o.style.mask) < pic_.definitions.size()) {
                maskSizeFor(pic_.definitions[static_cast<std::size_t>(o.style.mask)].size, o.style.maskSize);
                if (define(static_cast<std::size_t>(o.style.mask), static_cast<std::uint8_t>(0x41 + slot), 0x84))
                    maskDef_[slot] = o.style.mask;
            }
        }
        if (o.kind == OpKind::Char && o.set == CharSet::Drcs && o.drcs >= 0 && o.code >= 0x20 && o.code <= 0x7F) {
            const std::size_t slot = o.code - 0x20u;
            if (drcsDef_[slot] != o.drcs && static_cast<std::size_t>(o.drcs) < pic_.definitions.size()) {
                fieldFor(pic_.definitions[static_cast<std::size_t>(o.drcs)].size, o);
                if (define(static_cast<std::size_t>(o.drcs), o.code, 0x83)) drcsDef_[slot] = o.drcs;
            }
        }
    }

    // The buffer of a definition takes the aspect of the mask size (texture)
    // or the character field (DRCS) when it opens.
    static Vec bufferOf(Vec s) {
        const double w = std::fabs(s.x), h = std::fabs(s.y), m = std::max(w, h);
        if (!(m > 0) || !std::isfinite(m)) return {1, 1};
        return {std::max(w / m, px::kMinDefinitionSide), std::max(h / m, px::kMinDefinitionSide)};
    }
    void maskSizeFor(Vec buffer, Vec wanted) {
        if (same(bufferOf(maskSize_), buffer)) return;
        if (same(bufferOf(Vec{1.0 / 40, 5.0 / 128}), buffer)) {
            opcode(kReset);  // TEXTURE back to its defaults
            fixed(0);
            fixed(8);
            line_ = LineTexture::Solid;
            fill_ = FillPattern::Solid;
            highlight_ = false;
            maskSize_ = {1.0 / 40, 5.0 / 128};
            return;
        }
        Style st;
        st.line = line_;
        st.fill = FillPattern::MaskA;
        st.highlight = highlight_;
        st.maskSize = same(bufferOf(q(wanted)), buffer) ? wanted : Vec{buffer.x / 2, buffer.y / 2};
        texture(st);
        if (!same(bufferOf(maskSize_), buffer)) note("a texture mask's buffer takes another shape");
    }
    void fieldFor(Vec buffer, const Op& o) {
        if (same(bufferOf(text_.field), buffer)) return;
        Op t = o;
        if (!same(bufferOf(o.field), buffer)) {
            t.field = Vec{buffer.x / 2, buffer.y / 2};
            for (const SizeControl& sc : kSizes) {
                if (same(bufferOf(sc.field), buffer)) t.field = sc.field;
            }
        }
        textState(t, text_.path, o.proportional ? 3 : (text_.interchar == 3 ? 0 : text_.interchar));
        if (!same(bufferOf(text_.field), buffer)) note("a DRCS character's buffer takes another shape");
    }

    bool define(std::size_t index, std::uint8_t name, std::uint8_t control) {
        if (index >= pic_.definitions.size()) return false;
        const Definition& d = pic_.definitions[index];
        if (d.ops.empty()) return false;
        c1(control);
        put(name);
        ops_ = &d.ops;
        inDefinition_ = true;
        dp_ = Vec{0, 0};  // a body starts at the buffer's origin
        std::vector<Placed> none;
        for (std::size_t i = 0; i < d.ops.size(); ++i) i = op(i, none);
        inDefinition_ = false;
        ops_ = &pic_.ops;
        c1(0x85);  // END
        dp_ = Vec{0, 0};
        lastOp_ = 0;
        return true;
    }

    // ----------------------------------------------------------- dispatch
    // Writes the entry at `i` (and those after it that share its command);
    // returns the last one written.
    std::size_t op(std::size_t i, std::vector<Placed>& origins) {
        const Op& o = (*ops_)[i];
        current_ = i;
        if (!wellFormed(o)) {
            note("an entry whose points or cells lie outside the picture's is left out");
            return i;
        }
        if (!inDefinition_) definitionsFor(o);
        auto runOf = [&](OpKind kind) {
            std::size_t e = i + 1;
            while (e < ops_->size() && (*ops_)[e].kind == kind && (*ops_)[e].filled == o.filled &&
                   sameStyle((*ops_)[e].style, o.style) && wellFormed((*ops_)[e]))
                ++e;
            return e;
        };
        switch (o.kind) {
            case OpKind::Clear: clear(o); return i;
            case OpKind::Point:
                points(i, runOf(OpKind::Point));
                blank_ = false;
                return runOf(OpKind::Point) - 1;
            case OpKind::Line: {
                // A SET & LINE goes on only into a line of the same style.
                const bool alike =
                    i > 0 && (*ops_)[i - 1].kind == OpKind::Line && sameStyle((*ops_)[i - 1].style, o.style);
                if (!alike) lineContinues_ = false;
                line(o);
                blank_ = false;
                return i;
            }
            case OpKind::Polygon: outline(o, kPoly, kSetPoly, true); break;
            case OpKind::Rect: blank_ = false; return rects(i, runOf(OpKind::Rect));
            case OpKind::Arc: outline(o, kArc, kSetArc, false); break;
            case OpKind::Char: return chars(i, origins);
            case OpKind::SetColor: return setColourRun(i);
            case OpKind::Blink:
            case OpKind::BlinkStop: blink(o); return i;
            case OpKind::Wait: wait(o); return i;
            case OpKind::Scroll: scroll(o); break;
            case OpKind::Raster:
                blank_ = false;
                lastOp_ = 0;
                return raster(i);
        }
        blank_ = false;
        lastOp_ = 0;
        return i;
    }

    // Whether the entry's points (or cells) are all in the picture's arrays.
    bool wellFormed(const Op& o) const {
        const std::uint64_t end = std::uint64_t{o.first} + o.count;
        switch (o.kind) {
            case OpKind::Point:
            case OpKind::Scroll: return o.first < pic_.points.size();
            case OpKind::Rect: return std::uint64_t{o.first} + 2 <= pic_.points.size();
            case OpKind::Line:
            case OpKind::Polygon:
            case OpKind::Arc: return end <= pic_.points.size();
            case OpKind::Raster: return end <= pic_.cells.size();
            default: return true;
        }
    }

    static bool sameStyle(const Style& a, const Style& b) {
        return a.color == b.color && a.background == b.background &&
               (a.mode == ColourMode::MapWithBackground) == (b.mode == ColourMode::MapWithBackground) &&
               a.line == b.line && a.fill == b.fill && a.highlight == b.highlight && same(a.pel, b.pel) &&
               (a.fill < FillPattern::MaskA || (same(a.maskSize, b.maskSize) && a.mask == b.mask));
    }

    const Picture& pic_;
    bool eight_;
    const std::vector<bool>& forced_;
    int bits_ = 9;
    double step_ = 1.0 / 256;

    std::vector<std::uint8_t> out_, scratch_;
    std::vector<std::string> notes_;
    std::size_t commands_ = 0;
    int gl_ = 1;  // the preamble leaves G1 (PDI) in GL
    bool pdiOpen_ = false;
    std::uint8_t lastOp_ = 0;

    // The decoder's state as the stream so far leaves it.
    int mv_ = 3;
    Vec pel_{};
    ColourMode mode_ = ColourMode::Map;
    std::uint8_t color_ = 7, bg_ = 0;
    bool transparent_ = false;
    LineTexture line_ = LineTexture::Solid;
    FillPattern fill_ = FillPattern::Solid;
    bool highlight_ = false;
    Vec maskSize_{1.0 / 40, 5.0 / 128};
    TextGeometry text_;
    bool reverse_ = false, underline_ = false;
    bool foreignField_ = false;  // the active field is a raster's or a scroll's
    bool scrollOn_ = false;      // SCROLL ON written, for scrolls in a row
    int accent_ = 0;
    std::optional<Vec> dp_ = Vec{0, kH - 5.0 / 128}, cursor_ = Vec{0, kH - 5.0 / 128};
    std::array<std::array<std::uint8_t, 3>, 16> map_{};
    std::array<bool, 16> used_{};
    bool blank_ = true;                       // nothing drawn on the cleared screen yet
    const std::vector<Op>* ops_ = &pic_.ops;  // the screen's, or a definition's being written
    bool inDefinition_ = false, g3Drcs_ = false;
    std::size_t current_ = 0;     // the entry being written
    bool lineContinues_ = false;  // the open SET & LINE may take the next line
    std::array<std::int32_t, 96> drcsDef_ = [] {
        std::array<std::int32_t, 96> a{};
        a.fill(-1);
        return a;
    }();
    std::array<std::int32_t, 4> maskDef_{-1, -1, -1, -1};
};

}  // namespace

Encoded encode(const Picture& picture, const EncodeOptions& options) {
    // Characters go where the decoder's cursor takes them; those that the
    // decoded stream puts elsewhere are placed explicitly on the next pass.
    std::vector<bool> forced(picture.ops.size(), false);
    bool anyChar = false;
    for (const Op& o : picture.ops) anyChar = anyChar || o.kind == OpKind::Char;
    Encoded e;
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<Placed> placed;
        Encoder enc(picture, options, forced);
        e = enc.run(placed);
        if (!anyChar) break;
        // The characters written, in order, against those decoded.
        const Picture back = decode(e.bytes);
        bool moved = false;
        std::size_t j = 0;
        for (const Placed& p : placed) {
            while (j < back.ops.size() && back.ops[j].kind != OpKind::Char) ++j;
            const bool here = j < back.ops.size() && same(back.ops[j].origin, p.origin);
            if (j < back.ops.size()) ++j;
            if (!here && p.entry < forced.size() && !forced[p.entry]) {
                forced[p.entry] = true;
                moved = true;
            }
        }
        if (!moved) break;
        if (pass == 3) e.notes.push_back("characters the decoder's cursor does not reach where they were drawn");
    }
    return e;
}

std::string drawnDifference(const Picture& a, const Picture& b) {
    const Frame fa = paint(a), fb = paint(b);
    if (fa.index != fb.index) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < fa.index.size() && k < fb.index.size(); ++k) n += fa.index[k] != fb.index[k];
        return "the frame differs in " + std::to_string(n) + " pixels";
    }
    if (fa.map != fb.map) return "the frame's colours differ";
    if (fa.incomplete != fb.incomplete) return "one frame ran out of its paint budget";
    const Timeline ta = timeline(a), tb = timeline(b);
    if (ta.frames.size() != tb.frames.size())
        return "the timeline has " + std::to_string(tb.frames.size()) + " frames, not " +
               std::to_string(ta.frames.size());
    if (ta.loops != tb.loops || ta.cycleStart != tb.cycleStart) return "the timeline's blink cycle differs";
    for (std::size_t k = 0; k < ta.frames.size(); ++k) {
        const TimelineFrame &x = ta.frames[k], &y = tb.frames[k];
        const std::string at = "timeline frame " + std::to_string(k);
        if (x.tenths != y.tenths)
            return at + " lasts " + std::to_string(y.tenths) + " tenths, not " + std::to_string(x.tenths);
        if (x.map != y.map) return at + "'s colours differ";
        if (ta.screens[x.screen] != tb.screens[y.screen]) return at + "'s screen differs";
    }
    return {};
}

}  // namespace napterm
