#pragma once

#include <QRect>
#include <vector>

#include "installer/skin/skincolor.h"

class QPainter;

// The rounded-rectangle painters of every skinned window and control. A rounded rectangle is
// given by its left x, top y, width, height and corner radius and covers the columns x to
// x + width - 1 and the rows y to y + height - 1.
//
// The "device context" forms take the caller's painter and leave its state as they found it;
// the "Graphics" forms draw on a painter that the caller has set up and switch its
// antialiasing on, as a drawing surface keeps its smoothing mode. A null painter draws
// nothing. Every part of a shape is drawn even when another part is empty: an empty part
// (a width or height of zero or less) draws nothing.

// One part of a rounded rectangle: an arc or a pie in a square (angles in degrees, clockwise
// from the positive x axis), a straight line, or a filled rectangle.
struct RoundPart {
    enum Kind { Arc, Pie, Line, Rect };
    Kind kind = Rect;
    QRect box;  // Arc, Pie: the square; Rect: the rectangle
    int startAngle = 0;
    int sweepAngle = 0;
    QPoint from, to;  // Line

    bool operator==(const RoundPart& other) const;
};

// The parts that the painters draw: the outline's four arcs and four lines, the fill's three
// bands and four pies. The radius is cut to height / 2 when twice the radius is more than the
// height; the width is not compared.
std::vector<RoundPart> RoundRectangleOutlineParts(int x, int y, int width, int height, int radius);
std::vector<RoundPart> RoundRectangleFillParts(int x, int y, int width, int height, int radius);

// Outline in a 1-pixel pen of the colour, alpha included.
void GraphicsDrawRoundRectangle(QPainter* graphics, int x, int y, int width, int height, int radius,
                                ARGB color);
// Fill in the colour with its alpha forced to 255.
void GraphicsFillRoundRectangle(QPainter* graphics, int x, int y, int width, int height, int radius,
                                ARGB color);

// The same on the caller's painter, with a COLORREF made opaque.
void DrawRoundRectangle(QPainter* dc, int x, int y, int width, int height, int radius,
                        COLORREF color);
void FillRoundRectangle(QPainter* dc, int x, int y, int width, int height, int radius,
                        COLORREF color);
// The outline at (0, 0) with the ARGB colour as given (alpha 0 draws nothing visible).
void DrawRoundRectangleAtOrigin(QPainter* dc, int width, int height, int radius, ARGB color);

class QRegion;

// The window region of a rounded rectangle from (left, top) to (right, bottom), the right and
// bottom edges excluded, whose corners are quarters of an ellipse `ellipseWidth` wide and
// `ellipseHeight` high (cut to the rectangle's size). A pixel row belongs to a corner where
// its centre lies inside the ellipse. An ellipse of 1 pixel or less gives the plain rectangle;
// an empty rectangle gives an empty region.
QRegion RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth,
                        int ellipseHeight);
