/*
 * Breaks rounded rectangles into simple parts, paints those parts, and builds matching window
 * regions. The outline and fill functions first compute a list of RoundPart values, which
 * paintParts then draws in order with the pen and brush its caller has set. The forms that take a
 * COLORREF, and the one at the origin, go through onSurface, which restores the painter's state
 * around the Graphics forms. RoundRectRegion works separately, row by row, and needs no painter.
 */
#include "installer/skin/roundpaint.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

bool RoundPart::operator==(const RoundPart& other) const {
    return kind == other.kind && box == other.box && startAngle == other.startAngle &&
           sweepAngle == other.sweepAngle && from == other.from && to == other.to;
}

namespace {

// Height 21 with radius 15 gives 10, since 30 is more than 21; height 20 with radius 10 stays 10.
// Integer division rounds an odd height down.
int cutRadius(int height, int radius) {
    return 2 * radius > height ? height / 2 : radius;
}

// Each corner is a quarter turn clockwise from its start angle: 180 for the top left, 270 for the
// top right, 0 for the bottom right and 90 for the bottom left.
RoundPart curve(RoundPart::Kind kind, int left, int top, int side, int start) {
    RoundPart part;
    part.kind = kind;
    part.box = QRect(left, top, side, side);
    part.startAngle = start;
    part.sweepAngle = 90;
    return part;
}

RoundPart line(int x1, int y1, int x2, int y2) {
    RoundPart part;
    part.kind = RoundPart::Line;
    part.from = QPoint(x1, y1);
    part.to = QPoint(x2, y2);
    return part;
}

RoundPart band(int left, int top, int width, int height) {
    RoundPart part;
    part.kind = RoundPart::Rect;
    part.box = QRect(left, top, width, height);
    return part;
}

// Degrees clockwise (a y-down screen) become Qt's sixteenths counter-clockwise.
int qtAngle(int degrees) {
    // A start of 180 becomes -2880 and a sweep of 90 becomes -1440, so the top-left curve runs
    // from the leftmost point up to the top.
    return -degrees * 16;
}

bool emptyBox(const QRect& box) {
    return box.width() <= 0 || box.height() <= 0;
}

// Empty boxes are skipped one at a time, so a fill with radius 0 loses its four pies but still
// gets its middle band.
void paintParts(QPainter* painter, const std::vector<RoundPart>& parts) {
    for (const RoundPart& part : parts) {
        switch (part.kind) {
            case RoundPart::Arc:
                if (!emptyBox(part.box)) {
                    painter->drawArc(QRectF(part.box), qtAngle(part.startAngle),
                                     qtAngle(part.sweepAngle));
                }
                break;
            case RoundPart::Pie:
                if (!emptyBox(part.box)) {
                    painter->drawPie(QRectF(part.box), qtAngle(part.startAngle),
                                     qtAngle(part.sweepAngle));
                }
                break;
            case RoundPart::Line:
                painter->drawLine(QPointF(part.from), QPointF(part.to));
                break;
            case RoundPart::Rect:
                if (!emptyBox(part.box)) {
                    painter->drawRect(QRectF(part.box));
                }
                break;
        }
    }
}

}  // namespace

// The squares end exactly on the last column and row. For x 0, width 100 and radius 5, right is 99
// and d is 11, so the right-hand squares start at 88 and reach 99, and the top line runs from 6 to
// 93.
std::vector<RoundPart> RoundRectangleOutlineParts(int x, int y, int width, int height, int radius) {
    radius = cutRadius(height, radius);
    const int right = x + width - 1;
    const int bottom = y + height - 1;
    const int d = 2 * radius + 1;
    const int e = radius + 1;
    return {
        curve(RoundPart::Arc, x, y, d, 180),
        curve(RoundPart::Arc, right - d, y, d, 270),
        curve(RoundPart::Arc, right - d, bottom - d, d, 0),
        curve(RoundPart::Arc, x, bottom - d, d, 90),
        line(x + e, y, right - e, y),
        line(x + e, bottom, right - e, bottom),
        line(x, y + e, x, bottom - e),
        line(right, y + e, right, bottom - e),
    };
}

// The bands reach one pixel into the area of the pies, so no seam shows between them. For a 100 by
// 40 shape at (0, 0) with radius 8, the side bands cover rows 7 to 32 and the middle band covers
// columns 7 to 92.
std::vector<RoundPart> RoundRectangleFillParts(int x, int y, int width, int height, int radius) {
    radius = cutRadius(height, radius);
    const int d = 2 * radius;
    return {
        band(x, y + radius - 1, radius, height - 2 * radius + 2),
        band(x + radius - 1, y, width - 2 * radius + 2, height),
        band(x + width - radius, y + radius - 1, radius, height - 2 * radius + 2),
        curve(RoundPart::Pie, x, y, d, 180),
        curve(RoundPart::Pie, x + width - d, y, d, 270),
        curve(RoundPart::Pie, x + width - d, y + height - d, d, 0),
        curve(RoundPart::Pie, x, y + height - d, d, 90),
    };
}

void GraphicsDrawRoundRectangle(QPainter* graphics, int x, int y, int width, int height, int radius,
                                ARGB color) {
    if (graphics == nullptr || !graphics->isActive()) {
        return;
    }
    // Set before save(), so the restore() at the end leaves antialiasing on for the caller; the
    // shift, pen and brush set after save() are undone.
    graphics->setRenderHint(QPainter::Antialiasing, true);
    graphics->save();
    // A 1-pixel pen on whole coordinates covers the pixel row or column it names, as in the
    // drawing model these shapes were laid out for; Qt puts pixel centres at .5.
    graphics->translate(0.5, 0.5);
    graphics->setPen(QPen(ArgbToQColor(color), 1.0));
    graphics->setBrush(Qt::NoBrush);
    paintParts(graphics, RoundRectangleOutlineParts(x, y, width, height, radius));
    graphics->restore();
}

void GraphicsFillRoundRectangle(QPainter* graphics, int x, int y, int width, int height, int radius,
                                ARGB color) {
    if (graphics == nullptr || !graphics->isActive()) {
        return;
    }
    graphics->setRenderHint(QPainter::Antialiasing, true);
    graphics->save();
    graphics->setPen(Qt::NoPen);
    // The parts overlap, and a translucent brush would blend twice there. With alpha 255 the
    // overlaps cannot be seen.
    graphics->setBrush(ArgbToQColor(color | 0xFF000000u));
    paintParts(graphics, RoundRectangleFillParts(x, y, width, height, radius));
    graphics->restore();
}

namespace {

// A drawing surface for one call: the caller's painter with its state kept.
template <typename Draw>
void onSurface(QPainter* dc, Draw draw) {
    if (dc == nullptr || !dc->isActive()) {
        return;
    }
    // This outer save also takes back the antialiasing hint, which the Graphics forms leave
    // switched on.
    dc->save();
    draw(dc);
    dc->restore();
}

}  // namespace

void DrawRoundRectangle(QPainter* dc, int x, int y, int width, int height, int radius,
                        COLORREF color) {
    onSurface(dc, [&](QPainter* graphics) {
        GraphicsDrawRoundRectangle(graphics, x, y, width, height, radius, ColorRefToArgb(color));
    });
}

void FillRoundRectangle(QPainter* dc, int x, int y, int width, int height, int radius,
                        COLORREF color) {
    onSurface(dc, [&](QPainter* graphics) {
        GraphicsFillRoundRectangle(graphics, x, y, width, height, radius, ColorRefToArgb(color));
    });
}

void DrawRoundRectangleAtOrigin(QPainter* dc, int width, int height, int radius, ARGB color) {
    onSurface(dc, [&](QPainter* graphics) {
        GraphicsDrawRoundRectangle(graphics, 0, 0, width, height, radius, color);
    });
}

// Builds the region from one-pixel-high rows, each shortened equally at both ends. With a 10 by 10
// ellipse the first five rows are inset by 3, 1, 1, 0 and 0 pixels, and the bottom rows mirror
// them.
QRegion RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth,
                        int ellipseHeight) {
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 0 || height <= 0) {
        return QRegion();
    }
    ellipseWidth = std::min(ellipseWidth, width);
    ellipseHeight = std::min(ellipseHeight, height);
    if (ellipseWidth <= 1 || ellipseHeight <= 1) {
        return QRegion(left, top, width, height);
    }
    const double rx = ellipseWidth / 2.0;
    const double ry = ellipseHeight / 2.0;
    QRegion region;
    for (int row = 0; row < height; ++row) {
        // Distance of the row's centre from the corner ellipses' centre line, above or below.
        const double centre = row + 0.5;
        double dy = 0;
        if (centre < ry) {
            dy = ry - centre;
        } else if (centre > height - ry) {
            dy = centre - (height - ry);
        }
        int inset = 0;
        if (dy > 0) {
            // For row 0 of a 10 by 10 ellipse, dy is 4.5 and t is 0.9, so dx is about 2.18 and the
            // inset is the ceiling of 2.32, which is 3.
            const double t = dy / ry;
            const double dx = rx * std::sqrt(std::max(0.0, 1.0 - t * t));
            // A pixel belongs when its centre lies inside: the first column whose centre is
            // within dx of the ellipse's centre.
            inset = static_cast<int>(std::ceil(rx - dx - 0.5));
            inset = std::max(0, inset);
        }
        if (width - 2 * inset > 0) {
            region += QRect(left + inset, top + row, width - 2 * inset, 1);
        }
    }
    return region;
}
