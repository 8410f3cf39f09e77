#pragma once

#include <QRect>

class QPainter;
class QStyle;
class QWidget;

// Draws the 16 x 16 check box the tour-group lists put 12 px right of and below a cell's (or
// section's) top-left corner, in state 0 (off), 2 (on) or any other value (partly), with the
// style and the hidden check box that carry the style sheet's indicator images. Returns the
// box's rectangle.
QRect zorvaDrawTourGroupCheckBox(QPainter* painter, const QRect& cell, int state, QWidget* view,
                                 QStyle* style, QWidget* checkBox);
