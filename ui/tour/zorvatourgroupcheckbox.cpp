/*
 * Draws one indicator box for both the added list's delegate and its check-all header, so that the
 * two place it alike and get back the rectangle they need for mouse hit tests.
 */
#include "ui/tour/zorvatourgroupcheckbox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

QRect zorvaDrawTourGroupCheckBox(QPainter* painter, const QRect& cell, int state, QWidget* view,
                                 QStyle* style, QWidget* checkBox) {
    QStyleOptionButton box;
    box.initFrom(view);
    box.rect = QRect(cell.left() + 12, cell.top() + 12, 16, 16);
    // Assigned, not added, so the hover and focus flags that initFrom took from the view do not
    // reach the box.
    box.state = QStyle::State_Enabled;
    if (state == 2) {
        box.state |= QStyle::State_On;
    } else if (state != 0) {
        box.state |= QStyle::State_NoChange;
    } else {
        box.state |= QStyle::State_Off;
    }
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, checkBox);
    return box.rect;
}
