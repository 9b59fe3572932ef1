#include "decoder_text.h"

#include <algorithm>
#include <cmath>

#include "decoder_tables.h"

namespace napterm::decoder {

void TextLayout::reset() {
    field_ = kNormalField;
    rotation_ = 0;
    path_ = 0;
    interchar_ = 0;
    interrow_ = 0;
    move_ = 0;
    cursorStyle_ = 0;
    reverse_ = underline_ = wordWrap_ = scroll_ = false;
    activeOrigin_ = {0, 0};
    activeSize_ = {1, 1};
}

void TextLayout::setAttributes(std::uint8_t b1, std::uint8_t b2) {
    interchar_ = (b1 >> 4) & 3;
    path_ = (b1 >> 2) & 3;
    rotation_ = b1 & 3;
    cursorStyle_ = (b2 >> 4) & 3;
    move_ = (b2 >> 2) & 3;
    interrow_ = b2 & 3;
}

void TextLayout::textDone() {
    if (move_ == 0 || move_ == 1) dpFromCursor();
}

void TextLayout::moveDp(Vec v) {
    dp_ = v;
    if (move_ == 0 || move_ == 2) cursorFromDp();
}

// Field axes after rotation: u along the glyph's baseline, v up the glyph.
// Rotation 11 is 270 degrees (the standard; Dillon's text says 360), as the
// terminal turned it.
void TextLayout::axes(Vec& u, Vec& v) const {
    const double w = std::fabs(field_.x), h = std::fabs(field_.y);
    switch (rotation_) {
        case 1:
            u = {0, w};
            v = {-h, 0};
            break;
        case 2:
            u = {-w, 0};
            v = {0, -h};
            break;
        case 3:
            u = {0, -w};
            v = {h, 0};
            break;
        default:
            u = {w, 0};
            v = {0, h};
            break;
    }
}
// The box a field at `at` covers: x0, y0, x1, y1.
std::array<double, 4> TextLayout::box(Vec at) const {
    Vec u, v;
    axes(u, v);
    const double xs[] = {at.x, at.x + u.x, at.x + v.x, at.x + u.x + v.x};
    const double ys[] = {at.y, at.y + u.y, at.y + v.y, at.y + u.y + v.y};
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
}
double TextLayout::extentX() const { return (rotation_ & 1) ? std::fabs(field_.y) : std::fabs(field_.x); }
double TextLayout::extentY() const { return (rotation_ & 1) ? std::fabs(field_.x) : std::fabs(field_.y); }
static double spacing(int k) {
    static constexpr double f[] = {1.0, 1.25, 1.5, 2.0};
    return f[k & 3];
}
double TextLayout::advance() const {
    return (path_ <= 1 ? extentX() : extentY()) * spacing(interchar_ == 3 ? 0 : interchar_);
}
double TextLayout::rowStep() const { return (path_ <= 1 ? extentY() : extentX()) * spacing(interrow_); }

bool TextLayout::activeRule(Vec at) const {
    const auto b = box(at);
    const double fx0 = std::min(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
    const double fx1 = std::max(activeOrigin_.x, activeOrigin_.x + activeSize_.x);
    const double fy0 = std::min(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
    const double fy1 = std::max(activeOrigin_.y, activeOrigin_.y + activeSize_.y);
    const bool whole = fx0 <= 1e-9 && fy0 <= 1e-9 && fx1 >= 1 - 1e-9 && fy1 >= 1 - 1e-9;
    constexpr double e = 1e-9;
    // The terminal keeps to the active field while the cursor itself is in it
    // (a line that ran up to the field's edge still returns into the field).
    (void)b;
    return !whole && at.x >= fx0 - e && at.x <= fx1 + e && at.y >= fy0 - e && at.y <= fy1 + e;
}
// Limits (x0, y0, x1, y1) for the cursor's field: the active field when the
// field lies in it, else the unit screen (wrap) or the display area.
std::array<double, 4> TextLayout::area(Bounds bounds, Vec at) const {
    if (activeRule(at)) {
        return {std::min(activeOrigin_.x, activeOrigin_.x + activeSize_.x),
                std::min(activeOrigin_.y, activeOrigin_.y + activeSize_.y),
                std::max(activeOrigin_.x, activeOrigin_.x + activeSize_.x),
                std::max(activeOrigin_.y, activeOrigin_.y + activeSize_.y)};
    }
    return {0, 0, 1, bounds == Bounds::Display ? kVisibleHeight : 1};
}
static bool fits(const std::array<double, 4>& b, const std::array<double, 4>& a) {
    constexpr double e = 1e-9;
    return b[0] >= a[0] - e && b[1] >= a[1] - e && b[2] <= a[2] + e && b[3] <= a[3] + e;
}

void TextLayout::setCursor(Vec c) {
    cursor_ = c;
    if (move_ == 0 || move_ == 1) dpFromCursor();
}
void TextLayout::dpFromCursor() {
    dp_ = cursor_;
    if (cursorStyle_ >= 2) {
        Vec u, v;
        axes(u, v);
        dp_ = {cursor_.x + (u.x + v.x) / 2, cursor_.y + (u.y + v.y) / 2};
    }
}
void TextLayout::cursorFromDp() {
    Vec c = dp_;
    if (cursorStyle_ >= 2) {
        Vec u, v;
        axes(u, v);
        c = {c.x - (u.x + v.x) / 2, c.y - (u.y + v.y) / 2};
    }
    // Keep the whole field on the unit screen.
    const auto b = box(c);
    if (b[0] < 0) c.x -= b[0];
    if (b[2] > 1) c.x -= b[2] - 1;
    if (b[1] < 0) c.y -= b[1];
    if (b[3] > 1) c.y -= b[3] - 1;
    cursor_ = c;
    wrap_ = 0;
}

void TextLayout::home() {
    const auto b = box({0, 0});
    setCursor({-b[0], kVisibleHeight - b[3]});
    wrap_ = 0;
}

void TextLayout::aps(int row, int col) {
    setCursor({col * std::fabs(field_.x), row * std::fabs(field_.y)});
    wrap_ = 0;
}

void TextLayout::nsrCursor(int row, int col) {
    Vec c{col / 40.0, kVisibleHeight - (row + 1) * (5.0 / 128)};
    c.x = std::clamp(c.x, 0.0, 1 - 1.0 / 40);
    c.y = std::clamp(c.y, 0.0, kVisibleHeight - 5.0 / 128);
    setCursor(c);
}

Vec TextLayout::along(double d) const {
    switch (path_) {
        case 1: return {-d, 0};
        case 2: return {0, d};
        case 3: return {0, -d};
        default: return {d, 0};
    }
}
// Perpendicular at -90 degrees from the path (APD; APU is +90): literally,
// for every path, which NAPLPS.md finds odd for path left; the terminal
// moved so.
Vec TextLayout::down(double d) const {
    switch (path_) {
        case 1: return {0, d};
        case 2: return {d, 0};
        case 3: return {-d, 0};
        default: return {0, -d};
    }
}

// After an automatic line break an explicit APR APD (or APD APR) pair is a
// null operation: wrap_ 1 = just wrapped, 2 = its APR seen, 3 = its APD seen.
void TextLayout::apr() {
    if (wrap_ == 1) {
        wrap_ = 2;
        return;
    }
    if (wrap_ == 3) {
        wrap_ = 0;
        return;
    }
    wrap_ = 0;
    lineStart();
}

void TextLayout::lineStart() {
    const auto a = area(Bounds::Display, cursor_);
    const auto b = box(cursor_);
    Vec c = cursor_;
    switch (path_) {
        case 1: c.x += a[2] - b[2]; break;
        case 2: c.y += a[1] - b[1]; break;
        case 3: c.y += a[3] - b[3]; break;
        default: c.x += a[0] - b[0]; break;
    }
    setCursor(c);
}

void TextLayout::rowMove(double sign) {
    const Vec d = down(rowStep() * sign);
    Vec c{cursor_.x + d.x, cursor_.y + d.y};
    const auto a = area(Bounds::Display, cursor_);
    const auto b = box(c);
    if (!fits(b, a)) {
        if (scroll_) {
            double sx = 0, sy = 0;
            if (b[1] < a[1]) sy = a[1] - b[1];
            if (b[3] > a[3]) sy = a[3] - b[3];
            if (b[0] < a[0]) sx = a[0] - b[0];
            if (b[2] > a[2]) sx = a[2] - b[2];
            Op s;
            s.kind = OpKind::Scroll;
            s.style = pen_.style();
            s.first = out_.pushPoint({sx, sy});
            s.origin = {a[0], a[1]};
            s.field = {a[2] - a[0], a[3] - a[1]};
            out_.emit(s);
            c.x += sx;
            c.y += sy;
        } else {
            // To the opposite edge, the field wholly inside.
            if (b[1] < a[1] - 1e-9) c.y += a[3] - b[3];
            else if (b[3] > a[3] + 1e-9) c.y += a[1] - b[1];
            if (b[0] < a[0] - 1e-9) c.x += a[2] - b[2];
            else if (b[2] > a[2] + 1e-9) c.x += a[0] - b[0];
        }
    }
    setCursor(c);
}

void TextLayout::apd() {
    if (wrap_ == 1) {
        wrap_ = 3;
        return;
    }
    if (wrap_ == 2) {
        wrap_ = 0;
        return;
    }
    wrap_ = 0;
    rowMove(1);
}
void TextLayout::apu() {
    wrap_ = 0;
    rowMove(-1);
}

void TextLayout::stepCursor(double d, bool forward) {
    const Vec s = along(forward ? d : -d);
    Vec c{cursor_.x + s.x, cursor_.y + s.y};
    const auto a = area(Bounds::Display, cursor_);
    if (!fits(box(c), a)) {
        cursor_ = c;
        // Opposite edge along the path, then a row move.
        const auto b = box(c);
        Vec e = c;
        switch (path_) {
            case 1: e.x += forward ? a[2] - b[2] : a[0] - b[0]; break;
            case 2: e.y += forward ? a[1] - b[1] : a[3] - b[3]; break;
            case 3: e.y += forward ? a[3] - b[3] : a[1] - b[1]; break;
            default: e.x += forward ? a[0] - b[0] : a[2] - b[2]; break;
        }
        cursor_ = e;
        rowMove(forward ? 1 : -1);
        return;
    }
    setCursor(c);
}
void TextLayout::apf() {
    wrap_ = 0;
    stepCursor(advance(), true);
}
void TextLayout::apb() {
    wrap_ = 0;
    stepCursor(advance(), false);
}

int TextLayout::widthClass(CharSet set, std::uint8_t code) const {
    if (set == CharSet::Primary) return tables::kPrimaryWidth[code - 0x20];
    if (set == CharSet::Supplementary) return std::max<int>(tables::kSuppWidth[code - 0x20], lastAccentClass_);
    return 9;
}

double TextLayout::proportionalAdvance(CharSet set, std::uint8_t code) const {
    // The field's extent along the path: text running up or down steps by
    // the same table (a 6/256 field up a column stepped C O M as 5, 6, 6).
    const double w = path_ <= 1 ? extentX() : extentY();
    return tables::proportionalAdvance(w, widthClass(set, code));
}

void TextLayout::character(CharSet set, std::uint8_t code) {
    const bool nonspacing = set == CharSet::Supplementary && code >= 0x40 && code <= 0x4F;
    if (!nonspacing) {
        lastSet_ = set;
        lastCode_ = code;
        haveLast_ = true;
    }
    drawChar(set, code);
}

void TextLayout::drawChar(CharSet set, std::uint8_t code) {
    const bool nonspacing = set == CharSet::Supplementary && code >= 0x40 && code <= 0x4F;
    const bool proportional = interchar_ == 3 && set != CharSet::Mosaic && set != CharSet::Drcs;
    if (proportional && path_ == 0 && !nonspacing) {
        // The line breaks before a glyph whose whole field does not fit.
        const auto a = area(kWrapBounds, cursor_);
        if (cursor_.x + extentX() > a[2] + 1e-9 && cursor_.x > a[0] + 1e-9) {
            lineStart();
            rowMove(1);
            wrap_ = 0;
        }
    }
    Op op;
    op.kind = OpKind::Char;
    op.style = pen_.style();
    op.set = set;
    op.code = code;
    op.rotation = static_cast<std::uint8_t>(rotation_);
    op.reverse = reverse_;
    op.underline = underline_ && set != CharSet::Mosaic;
    // A narrower glyph is drawn with its left stroke at the cursor; one of
    // the full-width class keeps its place in the field (the terminal's O
    // stood a column right of the cursor, its m and @ at it).
    op.proportional = proportional && (nonspacing || widthClass(set, code) < 9);
    op.origin = cursor_;
    op.field = field_;
    if (set == CharSet::Mosaic) op.underline = underline_;  // separated mosaics
    if (set == CharSet::Drcs) op.drcs = defs_.drcs(code);
    if (set != CharSet::Blank || colours_.mode() == ColourMode::MapWithBackground || reverse_ || underline_)
        out_.emit(op);
    if (nonspacing) {
        lastAccentClass_ = tables::kSuppWidth[code - 0x20];
        return;
    }
    double adv = advance();
    if (proportional) adv = proportionalAdvance(set, code);
    lastAccentClass_ = 0;
    const Vec s = along(adv);
    Vec c{cursor_.x + s.x, cursor_.y + s.y};
    const auto a = area(kWrapBounds, cursor_);
    // In proportional text the terminal breaks the line only when the
    // cursor itself leaves the line (the next glyph may still fit).
    bool out = !fits(box(c), a);
    if (out && proportional && path_ == 0) {
        const auto b = box(c);
        out = c.x >= a[2] - 1e-9 || b[1] < a[1] - 1e-9 || b[3] > a[3] + 1e-9;
    }
    if (out) {
        // Automatic APR APD; an explicit pair right after it is swallowed.
        cursor_ = c;
        lineStart();
        rowMove(1);
        wrap_ = 1;
        return;
    }
    setCursor(c);
    wrap_ = 0;
}

void TextLayout::repeatLast() {
    if (!haveLast_) return;
    if (out_.full()) {
        out_.warn("display list beyond the limit");
        return;
    }
    drawChar(lastSet_, lastCode_);
}

void TextLayout::repeatToEol() {
    if (!haveLast_) return;
    if (out_.full()) out_.warn("display list beyond the limit");
    for (int k = 0; k < out_.limits().maxRepeatToEol && !out_.full(); ++k) {
        const Vec before = cursor_;
        drawChar(lastSet_, lastCode_);
        if (wrap_ == 1) break;
        if (cursor_.x == before.x && cursor_.y == before.y) break;
    }
}

}  // namespace napterm::decoder
