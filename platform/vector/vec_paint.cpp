// Painting a vector document with Cairo, into a device context's bitmap
// (vecPaint) or onto any Cairo context (vecPaintCairo). Both share one drawing
// routine; it works in device coordinates, turns every figure into clipped
// polygons or polylines itself and hands Cairo only bounded coordinates, since
// Cairo's fixed-point arithmetic overflows far outside the surface.
#include <cairo.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "kernel/bytes.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/vec.h"
#include "platform/vector/vec_internal.h"
#include "platform/vector/vec_text.h"

using namespace napvec;

namespace {

constexpr double kPi = 3.14159265358979323846;
// How far beyond the visible area geometry is kept before it is clipped away;
// far enough that the clip edges, stroked with the widest pen allowed, stay out
// of sight, and small enough for Cairo's 24.8 fixed point.
constexpr double kMargin = 1 << 20;
constexpr double kMaxPenWidth = 1 << 19;
// The fixed-pitch face text is drawn in (Debian's fonts-dejavu-core).
constexpr const char* kTextFace = "DejaVu Sans Mono";
constexpr int32_t kTile = 2048;

struct Rect {
    double x0, y0, x1, y1;
    bool intersects(const Rect& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

// Device coordinates of a picture point: each axis mapped independently from
// the document's bounds onto the viewport, y pointing up in the picture.
// Halves are subtracted so that no difference of finite values overflows.
struct Mapping {
    double minX, maxY, kx, ky, ox, oy;
    double sx, sy;  // device units per picture unit
    double x(double px) const { return ox + (px * 0.5 - minX * 0.5) * kx; }
    double y(double py) const { return oy + (maxY * 0.5 - py * 0.5) * ky; }
};

bool makeMapping(const void* doc, double l, double t, double r, double b, Mapping& m) {
    const double minX = rdF64(doc, VECTOR_MIN_CORNER), minY = rdF64(doc, VECTOR_MIN_CORNER + 8);
    const double maxX = rdF64(doc, VECTOR_MAX_CORNER), maxY = rdF64(doc, VECTOR_MAX_CORNER + 8);
    if (!isfinite(minX) || !isfinite(minY) || !isfinite(maxX) || !isfinite(maxY)) return false;
    m.minX = minX;
    m.maxY = maxY;
    const double hx = maxX * 0.5 - minX * 0.5, hy = maxY * 0.5 - minY * 0.5;
    double kx = hx != 0 ? (r - l) / hx : 0.0;
    double ky = hy != 0 ? (b - t) / hy : 0.0;
    const bool xOk = isfinite(kx) && kx != 0, yOk = isfinite(ky) && ky != 0;
    // An axis without extent is centred, at the scale of the other axis.
    if (xOk) {
        m.ox = l;
    } else {
        m.ox = (l + r) * 0.5;
        kx = yOk ? fabs(ky) : 2.0;
    }
    if (yOk) {
        m.oy = t;
    } else {
        m.oy = (t + b) * 0.5;
        ky = xOk ? fabs(kx) : 2.0;
    }
    m.kx = kx;
    m.ky = ky;
    m.sx = kx * 0.5;
    m.sy = ky * 0.5;
    return true;
}

// A growable list of device points in kernel memory; a failed growth marks it.
struct PointBuf {
    double* p = nullptr;
    uint64_t n = 0, cap = 0;
    bool failed = false;
    PointBuf() = default;
    PointBuf(const PointBuf&) = delete;
    PointBuf& operator=(const PointBuf&) = delete;
    ~PointBuf() { krnFree(p, __LINE__, kTag); }
    void clear() { n = 0; }
    void push(double x, double y) {
        if (n == cap) {
            const uint64_t next = cap < 64 ? 64 : cap * 2;
            void* grown = krnRealloc(p, next * 2 * sizeof(double), __LINE__, kTag);
            if (!grown) {
                failed = true;
                return;
            }
            p = static_cast<double*>(grown);
            cap = next;
        }
        p[2 * n] = x;
        p[2 * n + 1] = y;
        ++n;
    }
    void pushFinite(double x, double y) {
        if (isfinite(x) && isfinite(y)) push(x, y);
    }
};

struct Painter {
    cairo_t* cr;
    const DocState* s;
    Mapping m;
    Rect view;  // what can be seen: the viewport within the surface
    Rect box;   // geometry is clipped to this before it reaches Cairo
    double maxPen;
    double tolerance;
    PointBuf a, b, c;
    bool failed = false;
};

// ---- Clipping ---------------------------------------------------------------

// One edge of the clip box for the polygon clipper: keeps the side where
// coordinate `axis` is >= limit (sign 1) or <= limit (sign -1).
void clipEdge(const PointBuf& in, PointBuf& out, int axis, double limit, double sign) {
    out.clear();
    if (in.n == 0) return;
    auto inside = [&](const double* q) { return (q[axis] - limit) * sign >= 0; };
    const double* prev = in.p + 2 * (in.n - 1);
    bool prevIn = inside(prev);
    for (uint64_t i = 0; i < in.n; ++i) {
        const double* cur = in.p + 2 * i;
        const bool curIn = inside(cur);
        if (curIn != prevIn) {
            const double t = (limit - prev[axis]) / (cur[axis] - prev[axis]);
            double q[2];
            q[axis] = limit;
            q[1 - axis] = prev[1 - axis] + t * (cur[1 - axis] - prev[1 - axis]);
            out.push(q[0], q[1]);
        }
        if (curIn) out.push(cur[0], cur[1]);
        prev = cur;
        prevIn = curIn;
    }
}

// Clips the closed polygon in p.a to the box, leaving it in p.a. Points strictly
// inside keep their even-odd parity; what is added lies on the box's edges.
void clipPolygon(Painter& p) {
    clipEdge(p.a, p.b, 0, p.box.x0, 1);
    clipEdge(p.b, p.a, 0, p.box.x1, -1);
    clipEdge(p.a, p.b, 1, p.box.y0, 1);
    clipEdge(p.b, p.a, 1, p.box.y1, -1);
}

void addClosedPath(Painter& p) {
    clipPolygon(p);
    if (p.a.failed || p.b.failed) {
        p.failed = true;
        return;
    }
    if (p.a.n == 0) return;
    cairo_move_to(p.cr, p.a.p[0], p.a.p[1]);
    for (uint64_t i = 1; i < p.a.n; ++i) cairo_line_to(p.cr, p.a.p[2 * i], p.a.p[2 * i + 1]);
    cairo_close_path(p.cr);
}

// Open polyline in p.a: each segment clipped to the box (Liang-Barsky), pieces
// that stay connected kept in one subpath so that joins look right.
void addOpenPath(Painter& p) {
    if (p.a.failed) {
        p.failed = true;
        return;
    }
    const Rect& bx = p.box;
    bool open = false;
    double lastX = 0, lastY = 0;
    if (p.a.n == 1) {
        const double x = p.a.p[0], y = p.a.p[1];
        if (x >= bx.x0 && x <= bx.x1 && y >= bx.y0 && y <= bx.y1) {
            cairo_move_to(p.cr, x, y);
            cairo_line_to(p.cr, x, y);
        }
        return;
    }
    for (uint64_t i = 1; i < p.a.n; ++i) {
        const double x0 = p.a.p[2 * i - 2], y0 = p.a.p[2 * i - 1];
        const double x1 = p.a.p[2 * i], y1 = p.a.p[2 * i + 1];
        const double dx = x1 - x0, dy = y1 - y0;
        double t0 = 0, t1 = 1;
        const double pp[4] = {-dx, dx, -dy, dy};
        const double qq[4] = {x0 - bx.x0, bx.x1 - x0, y0 - bx.y0, bx.y1 - y0};
        bool visible = true;
        for (int k = 0; k < 4 && visible; ++k) {
            if (pp[k] == 0) {
                if (qq[k] < 0) visible = false;
            } else {
                const double t = qq[k] / pp[k];
                if (pp[k] < 0) {
                    if (t > t1) visible = false;
                    else if (t > t0) t0 = t;
                } else {
                    if (t < t0) visible = false;
                    else if (t < t1) t1 = t;
                }
            }
        }
        if (!visible) {
            open = false;
            continue;
        }
        const double sx = t0 == 0 ? x0 : x0 + t0 * dx, sy = t0 == 0 ? y0 : y0 + t0 * dy;
        const double ex = t1 == 1 ? x1 : x0 + t1 * dx, ey = t1 == 1 ? y1 : y0 + t1 * dy;
        if (!open || sx != lastX || sy != lastY) cairo_move_to(p.cr, sx, sy);
        cairo_line_to(p.cr, ex, ey);
        lastX = ex;
        lastY = ey;
        open = t1 == 1;
    }
}

// ---- Curves -----------------------------------------------------------------

// Appends the points of an elliptical arc after its first point, splitting until
// each chord is within the tolerance. Pieces whose hull misses the clip box are
// left as single chords: they are clipped away, so no precision is spent there.
void flattenPiece(Painter& p, double cx, double cy, double rx, double ry, double ta, double xa, double ya, double tb,
                  double xb, double yb, int depth) {
    const double d = fabs(tb - ta);
    const double sag = std::max(fabs(rx), fabs(ry)) * d * d / 8.0;
    const Rect hull{std::min(xa, xb) - sag, std::min(ya, yb) - sag, std::max(xa, xb) + sag, std::max(ya, yb) + sag};
    if (sag <= p.tolerance || depth >= 48 || !hull.intersects(p.box)) {
        p.a.pushFinite(xb, yb);
        return;
    }
    const double tm = (ta + tb) * 0.5;
    const double xm = cx + rx * cos(tm), ym = cy - ry * sin(tm);
    flattenPiece(p, cx, cy, rx, ry, ta, xa, ya, tm, xm, ym, depth + 1);
    flattenPiece(p, cx, cy, rx, ry, tm, xm, ym, tb, xb, yb, depth + 1);
}

// Arc from angle a0 to a1 (radians, y up in the picture), device centre and
// signed device radii.
void flattenArc(Painter& p, double cx, double cy, double rx, double ry, double a0, double a1) {
    const int pieces = std::max(1, static_cast<int>(ceil(fabs(a1 - a0) / (kPi / 4))));
    double ta = a0, xa = cx + rx * cos(a0), ya = cy - ry * sin(a0);
    p.a.pushFinite(xa, ya);
    for (int i = 1; i <= pieces; ++i) {
        const double tb = i == pieces ? a1 : a0 + (a1 - a0) * i / pieces;
        const double xb = cx + rx * cos(tb), yb = cy - ry * sin(tb);
        flattenPiece(p, cx, cy, rx, ry, ta, xa, ya, tb, xb, yb, 0);
        ta = tb;
        xa = xb;
        ya = yb;
    }
}

// ---- Pens and brushes ---------------------------------------------------------

void setColour(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// The widest a pen is stroked in a viewport: its diagonal, within 1 and kMaxPenWidth.
double maxPenPixels(double viewportWidth, double viewportHeight) {
    const double diagonal = hypot(viewportWidth, viewportHeight);
    return diagonal >= 1.0 ? std::min(diagonal, kMaxPenWidth) : 1.0;  // NaN: 1
}

// A pen's width in device pixels: at least one, at most maxPen.
double penPixels(int32_t penWidthX, double pixelsPerUnit, double maxPen) {
    double w = penWidthX > 0 ? penWidthX * fabs(pixelsPerUnit) : 1.0;
    if (!(w >= 1.0)) w = 1.0;
    if (w > maxPen) w = maxPen;
    return w;
}

double penWidth(const Painter& p, const ObjectRecord& o) { return penPixels(o.penWidthX, p.m.sx, p.maxPen); }

void setPen(const Painter& p, const ObjectRecord& o, double w) {
    cairo_t* cr = p.cr;
    setColour(cr, o.penColor);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    const double dash[2] = {6 * w, 3 * w};
    const double dot[2] = {w, 2 * w};
    const double dashDot[4] = {6 * w, 3 * w, w, 3 * w};
    switch (o.penStyle) {
        case 1: cairo_set_dash(cr, dash, 2, 0); break;
        case 2: cairo_set_dash(cr, dot, 2, 0); break;
        case 3: cairo_set_dash(cr, dashDot, 4, 0); break;
        default: cairo_set_dash(cr, nullptr, 0, 0); break;
    }
}

bool solidBrush(const ObjectRecord& o) { return (o.flags & kHasBrush) && o.brushStyle == 0; }

// Device bounding box of the points in p.a, widened by the pen.
bool pointsVisible(const Painter& p, double w) {
    if (p.a.n == 0) return false;
    Rect r{p.a.p[0], p.a.p[1], p.a.p[0], p.a.p[1]};
    for (uint64_t i = 1; i < p.a.n; ++i) {
        r.x0 = std::min(r.x0, p.a.p[2 * i]);
        r.x1 = std::max(r.x1, p.a.p[2 * i]);
        r.y0 = std::min(r.y0, p.a.p[2 * i + 1]);
        r.y1 = std::max(r.y1, p.a.p[2 * i + 1]);
    }
    const double h = w * 0.5 + 1;
    return Rect{r.x0 - h, r.y0 - h, r.x1 + h, r.y1 + h}.intersects(p.view);
}

// Fills (with a solid brush) and outlines the closed path of p.a.
void paintClosed(Painter& p, const ObjectRecord& o, double w) {
    if (!pointsVisible(p, w)) return;
    addClosedPath(p);
    if (solidBrush(o)) {
        setColour(p.cr, o.brushColor);
        cairo_set_fill_rule(p.cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill_preserve(p.cr);
    }
    setPen(p, o, w);
    cairo_stroke(p.cr);
}

void paintOpen(Painter& p, const ObjectRecord& o, double w) {
    if (!pointsVisible(p, w)) return;
    addOpenPath(p);
    setPen(p, o, w);
    cairo_stroke(p.cr);
}

// ---- Text -----------------------------------------------------------------

int utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Each character in its cell as the one text layout places it (vec_text.h),
// its baseline at the face's ascent below the top of the cell.
void paintText(Painter& p, int64_t index, const ObjectRecord& o, const Geometry& g) {
    const double ax = g[0], ay = g[1], h = fabs(g[2]);
    const Text text(p.s, index);
    if (!isfinite(ax) || !isfinite(ay) || !isfinite(h) || text.length() == 0) return;
    const double fx = h * fabs(p.m.sx), fy = h * fabs(p.m.sy);  // em size in device units
    if (!(std::min(fx, fy) >= VEC_TEXT_MIN_PIXELS) || !(std::max(fx, fy) <= VEC_TEXT_MAX_PIXELS)) return;
    cairo_matrix_t fm;
    cairo_matrix_init(&fm, fx, 0, 0, fy, 0, 0);
    cairo_set_font_matrix(p.cr, &fm);
    cairo_font_extents_t fe;
    cairo_font_extents(p.cr, &fe);
    const double ascent = fe.ascent + fe.descent > 0 ? fy * fe.ascent / (fe.ascent + fe.descent) : fy * 0.8;
    setColour(p.cr, o.penColor);
    const double cellW = h * VEC_TEXT_CELL_WIDTH * fabs(p.m.sx), cellH = fy;
    layoutCells(text, text.length(), text.path(), [&](const CellPlace& place) {
        const VecTextCell cell = cellBox(place, ax, ay, h);
        const double x = p.m.x(cell.left), y = p.m.y(cell.top);
        if (!Rect{x - cellW, y - cellH, x + 2 * cellW, y + 2 * cellH}.intersects(p.view)) return;
        char buf[5];
        buf[utf8(cell.codePoint, buf)] = 0;
        cairo_move_to(p.cr, x, y + ascent);
        cairo_show_text(p.cr, buf);
    });
    cairo_new_path(p.cr);
}

// ---- Objects ------------------------------------------------------------------

void paintObject(Painter& p, int64_t index) {
    const ObjectRecord& o = p.s->objects[index];
    const Geometry g(p.s, o);
    const Mapping& m = p.m;
    const double w = penWidth(p, o);
    p.a.clear();
    switch (o.type) {
        case OBJECT_LINE:
            p.a.pushFinite(m.x(g[0]), m.y(g[1]));
            p.a.pushFinite(m.x(g[2]), m.y(g[3]));
            paintOpen(p, o, w);
            break;
        case OBJECT_RECTANGLE: {
            const double x0 = m.x(g[0]), y0 = m.y(g[1]), x1 = m.x(g[2]), y1 = m.y(g[3]);
            if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
            p.a.push(x0, y0);
            p.a.push(x1, y0);
            p.a.push(x1, y1);
            p.a.push(x0, y1);
            paintClosed(p, o, w);
            break;
        }
        case OBJECT_POLYLINE:
        case OBJECT_POLYGON: {
            const int64_t n = listPoints(p.s, index);
            for (int64_t i = 0; i < n; ++i) p.a.pushFinite(m.x(g[2 * i]), m.y(g[2 * i + 1]));
            if (o.type == OBJECT_POLYGON) paintClosed(p, o, w);
            else paintOpen(p, o, w);
            break;
        }
        case OBJECT_CIRCLE:
        case OBJECT_ARC:
        case OBJECT_FILLED_ARC: {
            const double cx = m.x(g[0]), cy = m.y(g[1]);
            const double rx = g[2] * m.sx, ry = g[2] * m.sy;
            if (!isfinite(cx) || !isfinite(cy) || !isfinite(rx) || !isfinite(ry)) return;
            const double h = w * 0.5 + 1;
            const Rect hull{cx - fabs(rx) - h, cy - fabs(ry) - h, cx + fabs(rx) + h, cy + fabs(ry) + h};
            if (!hull.intersects(p.view)) return;
            if (o.type == OBJECT_CIRCLE) {
                flattenArc(p, cx, cy, rx, ry, 0, 2 * kPi);
                paintClosed(p, o, w);
                break;
            }
            const double start = g[3], sweep = std::clamp(g[4], -360.0, 360.0);
            if (!isfinite(start) || !isfinite(sweep)) return;
            const double a0 = fmod(start, 360.0) * kPi / 180.0;
            flattenArc(p, cx, cy, rx, ry, a0, a0 + sweep * kPi / 180.0);
            if (o.type == OBJECT_ARC) paintOpen(p, o, w);
            else paintClosed(p, o, w);  // closed by the chord between the ends
            break;
        }
        case OBJECT_TEXT: paintText(p, index, o, g); break;
        default: break;
    }
    cairo_new_path(p.cr);
}

// Draws every object onto cr, whose user space is device pixels. viewport: where
// the bounds go; visible: the part of the surface to paint (within the viewport).
// Matches and loads the text face at one size, so that fontconfig's
// configuration and Cairo's font maps exist before any thread draws text.
// Painting text on several threads with these caches still unfilled has been
// seen to leave every text object of a run unpainted.
void loadTextFace() {
    cairo_font_face_t* face = cairo_toy_font_face_create(kTextFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, 12, 12);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &ctm, options);
    cairo_scaled_font_destroy(scaled);
    cairo_font_options_destroy(options);
    cairo_font_face_destroy(face);
}

int32_t drawDocument(cairo_t* cr, const void* doc, const DocState* s, const Rect& viewport, const Rect& visible) {
    Painter p{};
    p.cr = cr;
    p.s = s;
    if (!makeMapping(doc, viewport.x0, viewport.y0, viewport.x1, viewport.y1, p.m)) return STATUS_SUCCESS;
    p.view = visible;
    p.box = Rect{visible.x0 - kMargin, visible.y0 - kMargin, visible.x1 + kMargin, visible.y1 + kMargin};
    p.maxPen = maxPenPixels(viewport.x1 - viewport.x0, viewport.y1 - viewport.y0);
    const bool antialias = (s->options & VEC_OPTION_NO_ANTIALIAS) == 0;
    p.tolerance = antialias ? 0.1 : 0.25;

    cairo_save(cr);
    cairo_rectangle(cr, visible.x0, visible.y0, visible.x1 - visible.x0, visible.y1 - visible.y0);
    cairo_clip(cr);
    cairo_new_path(cr);
    cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    vecPrepareFonts();
    cairo_select_font_face(cr, kTextFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (int64_t i = 0; i < s->objectCount; ++i) paintObject(p, i);
    cairo_restore(cr);
    return p.failed || p.a.failed || p.b.failed ? STATUS_NO_MEMORY : STATUS_SUCCESS;
}

Rect normalised(double l, double t, double r, double b) {
    return Rect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

bool intersect(const Rect& a, const Rect& b, Rect& out) {
    out = Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return out.x0 < out.x1 && out.y0 < out.y1;
}

}  // namespace

extern "C" {

// The paint flag (field 576) and the flags argument are accepted and not used:
// this kernel paints the same way whatever they hold.
void vecPrepareFonts(void) {
    static std::once_flag once;
    std::call_once(once, loadTextFace);
}

double vecPenPixels(int32_t penWidthX, double pixelsPerUnit, double viewportWidth, double viewportHeight) {
    return penPixels(penWidthX, pixelsPerUnit, maxPenPixels(viewportWidth, viewportHeight));
}

int32_t vecPaint(void* dc, void* doc, int32_t flags) {
    (void)flags;
    krnTrace("vecPaint");
    const DocState* s = stateOf(doc);
    if (!s) return STATUS_INVALID_PARAMETER;
    int32_t forced;
    if (krnTestTakeForced("vecPaint", &forced)) return forced;
    void* bitmap = dc ? krnBitmapOfDC(dc) : nullptr;
    if (!bitmap) return STATUS_INVALID_PARAMETER;
    unsigned char* pixels = static_cast<unsigned char*>(rdPtr(bitmap, BITMAP_PIXELS));
    const int32_t width = rdI32(bitmap, BITMAP_WIDTH), rows = rdI32(bitmap, BITMAP_ROWS);
    const int32_t bpp = rdI32(bitmap, BITMAP_BPP);
    const uint64_t stride = rdU32(bitmap, BITMAP_STRIDE);
    if (!pixels || width <= 0 || rows <= 0 || (bpp != 24 && bpp != 32)) return STATUS_INVALID_PARAMETER;
    const uint64_t bytesPerPixel = static_cast<uint64_t>(bpp / 8);
    if (stride < static_cast<uint64_t>(width) * bytesPerPixel ||
        rdU64(bitmap, BITMAP_DATA_SIZE) < stride * static_cast<uint64_t>(rows))
        return STATUS_INVALID_PARAMETER;

    const Rect viewport = normalised(rdI32(doc, VECTOR_VIEWPORT), rdI32(doc, VECTOR_VIEWPORT + 4),
                                     rdI32(doc, VECTOR_VIEWPORT + 8), rdI32(doc, VECTOR_VIEWPORT + 12));
    Rect target;
    if (!intersect(viewport, Rect{0, 0, static_cast<double>(width), static_cast<double>(rows)}, target))
        return STATUS_SUCCESS;
    // The mapping follows the viewport as given (left to right, top to bottom).
    const Rect given{
        static_cast<double>(rdI32(doc, VECTOR_VIEWPORT)), static_cast<double>(rdI32(doc, VECTOR_VIEWPORT + 4)),
        static_cast<double>(rdI32(doc, VECTOR_VIEWPORT + 8)), static_cast<double>(rdI32(doc, VECTOR_VIEWPORT + 12))};

    // Painted a tile at a time: Cairo's images are limited in size, and the
    // working copy stays small for a large bitmap.
    const int32_t tileW = std::min(width, kTile), tileH = std::min(rows, kTile);
    const int cstride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, tileW);
    if (cstride <= 0) return STATUS_NO_MEMORY;
    unsigned char* buffer = static_cast<unsigned char*>(
        krnAlloc(static_cast<uint64_t>(cstride), static_cast<uint64_t>(tileH), __LINE__, kTag));
    if (!buffer) return STATUS_NO_MEMORY;

    int32_t status = STATUS_SUCCESS;
    for (int32_t ty = 0; ty < rows && status == STATUS_SUCCESS; ty += kTile) {
        for (int32_t tx = 0; tx < width && status == STATUS_SUCCESS; tx += kTile) {
            const int32_t tw = std::min(kTile, width - tx), th = std::min(kTile, rows - ty);
            Rect visible;
            if (!intersect(target,
                           Rect{static_cast<double>(tx), static_cast<double>(ty), static_cast<double>(tx + tw),
                                static_cast<double>(ty + th)},
                           visible))
                continue;
            // Cairo row y of the tile is picture line ty + y, stored bottom-up.
            for (int32_t y = 0; y < th; ++y) {
                const unsigned char* src = pixels + static_cast<uint64_t>(rows - 1 - (ty + y)) * stride +
                                           static_cast<uint64_t>(tx) * bytesPerPixel;
                unsigned char* dst = buffer + static_cast<uint64_t>(y) * static_cast<uint64_t>(cstride);
                for (int32_t x = 0; x < tw; ++x) {
                    const uint32_t v =
                        src[0] | static_cast<uint32_t>(src[1]) << 8 | static_cast<uint32_t>(src[2]) << 16;
                    memcpy(dst + 4 * x, &v, 4);
                    src += bytesPerPixel;
                }
            }
            cairo_surface_t* surface = cairo_image_surface_create_for_data(buffer, CAIRO_FORMAT_RGB24, tw, th, cstride);
            cairo_t* cr = cairo_create(surface);
            if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
                status = STATUS_NO_MEMORY;
            } else {
                cairo_translate(cr, -tx, -ty);
                status = drawDocument(cr, doc, s, given, visible);
            }
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            cairo_surface_destroy(surface);
            for (int32_t y = 0; y < th; ++y) {
                unsigned char* dst = pixels + static_cast<uint64_t>(rows - 1 - (ty + y)) * stride +
                                     static_cast<uint64_t>(tx) * bytesPerPixel;
                const unsigned char* src = buffer + static_cast<uint64_t>(y) * static_cast<uint64_t>(cstride);
                for (int32_t x = 0; x < tw; ++x) {
                    uint32_t v;
                    memcpy(&v, src + 4 * x, 4);
                    dst[0] = static_cast<unsigned char>(v);
                    dst[1] = static_cast<unsigned char>(v >> 8);
                    dst[2] = static_cast<unsigned char>(v >> 16);
                    if (bytesPerPixel == 4) dst[3] = 0;
                    dst += bytesPerPixel;
                }
            }
        }
    }
    krnFree(buffer, __LINE__, kTag);
    return status;
}

int32_t vecPaintCairo(void* cairoContext, void* doc, int32_t width, int32_t height) {
    krnTrace("vecPaintCairo");
    const DocState* s = stateOf(doc);
    if (!s || !cairoContext || width <= 0 || height <= 0) return STATUS_INVALID_PARAMETER;
    cairo_t* cr = static_cast<cairo_t*>(cairoContext);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return STATUS_INVALID_PARAMETER;
    const Rect area{0, 0, static_cast<double>(width), static_cast<double>(height)};
    return drawDocument(cr, doc, s, area, area);
}

}  // extern "C"
