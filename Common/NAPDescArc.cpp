// The arc commands and the circle geometry behind them.
#include <math.h>

#include "NAPDesc.h"
#include "NAPDraw.h"

namespace {

// Degrees per radian as this decoder has always computed it (180 / 3.14159265),
// kept so that angles match pictures decoded before.
const double kDegreesPerRadian = 57.29577957855229;

bool chordsVerticalThenHorizontal(const ArcPoint* p, const ArcPoint* q, const ArcPoint* r) {
    return fabs(q->x - p->x) <= 1e-9 && fabs(r->y - q->y) <= 1e-9;
}

bool chordsSlanted(const ArcPoint* p, const ArcPoint* q, const ArcPoint* r) {
    return fabs(q->y - p->y) > 1e-7 && fabs(r->y - q->y) > 1e-7 && fabs(q->x - p->x) > 1e-9 && fabs(r->x - q->x) > 1e-9;
}

// Angle of an arc point about the centre, 0.0 when the point is level with the
// centre or straight above or below it (the slope is then never formed).
double pointAngle(const DecoderState* state, int32_t entry) {
    if (pointQuadrant(state, entry) == 0) return 0.0;
    const ArcPoint& p = state->arcPoints[entry];
    const double reference = fabs(atan((state->arcCenterY - p.y) / (state->arcCenterX - p.x)) * kDegreesPerRadian);
    return quadrantAngle(reference, entry, state);
}

double sweepOf(double a1, double a2, double a3) {
    if (isAngleBetween(a1, a2, a3) == 1) return a3 > a1 ? -(360.0 - (a3 - a1)) : a3 - a1;
    return a3 > a1 ? a3 - a1 : 360.0 - (a1 - a3);
}

// Shared by ARC (start at the current point) and SET & ARC (start operand).
int32_t arcCommand(const unsigned char* stream, DecoderState* state, StreamCursor* cursor, bool startOperand) {
    ArcPoint* pts = (ArcPoint*)krnAlloc(4, sizeof(ArcPoint), __LINE__, TAG_DESC);
    if (pts == nullptr) return STATUS_NO_MEMORY;
    state->arcPoints = pts;

    int32_t status = STATUS_SUCCESS;
    double sx, sy;
    if (startOperand) {
        status = decodeMultiValue(state, stream, cursor);
        if (status != STATUS_SUCCESS) goto done;
        sx = (double)state->deltaX;
        sy = (double)state->deltaY;
    } else {
        sx = (double)state->currentX;
        sy = (double)state->currentY;
    }
    pts[1] = ArcPoint{sx, sy};

    status = decodeMultiValue(state, stream, cursor);
    if (status != STATUS_SUCCESS) goto done;
    {
        const double d1x = (double)state->deltaX;
        const double d1y = (double)state->deltaY;

        if (operandRunLength(cursor, stream) < state->multiValueBytes) {
            // One displacement: start and start + d1 span a diameter. The
            // current point stays where it was (the start of the command).
            const double cx = d1x * 0.5 + sx;
            const double cy = d1y * 0.5 + sy;
            const double radius = sqrt((cx - sx) * (cx - sx) + (cy - sy) * (cy - sy));
            status = emitCircle(cx, cy, radius, state);
            goto done;
        }

        pts[2] = ArcPoint{d1x + sx, d1y + sy};
        // Cannot fail after the run check; a failure leaves the current point
        // unchanged, as with one displacement.
        status = decodeMultiValue(state, stream, cursor);
        if (status != STATUS_SUCCESS) goto done;
        pts[3] = ArcPoint{(double)state->deltaX + pts[2].x, (double)state->deltaY + pts[2].y};

        // The pen moves to the end point even when the arc is then abandoned.
        state->currentX = truncToI32(pts[3].x);
        state->currentY = truncToI32(pts[3].y);

        double radius;
        ArcPoint centre{0.0, 0.0};
        circleThroughPoints(&radius, &centre, &pts[1], &pts[2], &pts[3]);
        if (radius == -1.0) {
            status = STATUS_INVALID_FORMAT;
            goto done;
        }
        state->arcRadius = radius;
        state->arcCenterX = centre.x;
        state->arcCenterY = centre.y;

        if (pts[3].x == pts[1].x && pts[3].y == pts[1].y) {
            status = emitCircle(centre.x, centre.y, state->arcRadius, state);
            goto done;
        }

        double angles[4] = {0.0, 0.0, 0.0, 0.0};
        for (int32_t i = 1; i <= 3; ++i) {
            angles[i] = pointAngle(state, i);
            if (angles[i] == 0.0) {
                status = STATUS_INVALID_FORMAT;
                goto done;
            }
        }
        state->arcStartAngle = angles[1];
        state->arcSweep = sweepOf(angles[1], angles[2], angles[3]);
        status = state->fillNext == 1 ? emitFilledArc(state) : emitArc(state);
    }

done:
    krnFree(pts, __LINE__, TAG_DESC);
    state->arcPoints = nullptr;
    return status;
}

}  // namespace

int32_t decodeArc(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return arcCommand(stream, state, cursor, false);
}

int32_t decodeSetArc(const unsigned char* stream, DecoderState* state, StreamCursor* cursor) {
    return arcCommand(stream, state, cursor, true);
}

void circleThroughPoints(double* radius, ArcPoint* centre, const ArcPoint* a, const ArcPoint* b, const ArcPoint* c) {
    *radius = -1.0;
    const ArcPoint* orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, b, a}, {c, a, b}};
    for (const auto& o : orders) {
        if (chordsVerticalThenHorizontal(o[0], o[1], o[2]) || chordsSlanted(o[0], o[1], o[2])) {
            // The first acceptable order decides, even if it finds the points collinear.
            circleFromOrderedPoints(radius, centre, o[0], o[1], o[2]);
            return;
        }
    }
}

double circleFromOrderedPoints(double* radius, ArcPoint* centre, const ArcPoint* p, const ArcPoint* q,
                               const ArcPoint* r) {
    double cx, cy;
    if (chordsVerticalThenHorizontal(p, q, r)) {
        cx = (r->x + q->x) * 0.5;
        cy = (p->y + q->y) * 0.5;
    } else {
        const double ma = (q->y - p->y) / (q->x - p->x);
        const double mb = (r->y - q->y) / (r->x - q->x);
        if (fabs(ma - mb) <= 1e-9) return -1.0;
        cx = ((p->y - r->y) * (mb * ma) + (p->x + q->x) * mb - (r->x + q->x) * ma) / ((mb - ma) * 2.0);
        cy = (p->y + q->y) * 0.5 - (cx - (p->x + q->x) * 0.5) / ma;
    }
    const double rad = sqrt((p->y - cy) * (p->y - cy) + (p->x - cx) * (p->x - cx));
    *radius = rad;
    centre->x = cx;
    centre->y = cy;
    return rad;
}

int32_t pointQuadrant(const DecoderState* state, int32_t entry) {
    if (state->arcPoints == nullptr || entry < 1 || entry > 3) return 0;
    const ArcPoint& p = state->arcPoints[entry];
    const double cx = state->arcCenterX, cy = state->arcCenterY;
    if (p.x > cx && p.y > cy) return 1;
    if (p.x < cx && p.y > cy) return 2;
    if (p.x < cx && p.y < cy) return 3;
    if (p.x > cx && p.y < cy) return 4;
    return 0;
}

double quadrantAngle(double referenceAngle, int32_t entry, const DecoderState* state) {
    switch (pointQuadrant(state, entry)) {
        case 1: return referenceAngle;
        case 2: return 180.0 - referenceAngle;
        case 3: return referenceAngle + 180.0;
        case 4: return 360.0 - referenceAngle;
        default: return 0.0;
    }
}

int32_t isAngleBetween(double a, double b, double c) {
    if (a < c) return (b <= a || b > c) ? 1 : 0;
    return (c < b && b <= a) ? 1 : 0;
}
