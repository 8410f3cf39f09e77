/*
 * Paints a rounded frame and cuts the widget's window to a matching region. Each paint recomputes
 * the region from the current size and radius, so changes to the public fields take effect at the
 * next paint.
 */
#include "installer/skin/roundrectstatic.h"

#include <QPainter>
#include <QRegion>

#include "installer/skin/roundpaint.h"

CRoundRectStatic::CRoundRectStatic(QWidget* parent) : QWidget(parent) {
    // Like every static picture of a dialog, the frame lets presses through to the dialog.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CRoundRectStatic::~CRoundRectStatic() = default;

QRegion CRoundRectStatic::FrameRegion() const {
    return RoundRectRegion(0, 0, width() + 1, height() + 1, 2 * radius - 2, 2 * radius - 2);
}

void CRoundRectStatic::DrawItem(QPainter* dc) {
    const QRegion region = FrameRegion();
    // Setting a mask can itself cause a repaint, so an unchanged region is left alone.
    if (mask() != region) {
        setMask(region);
    }
    FillRoundRectangle(dc, 0, 0, width(), height(), radius, fillColor);
    DrawRoundRectangle(dc, 0, 0, width(), height(), radius, outlineColor);
}

void CRoundRectStatic::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    DrawItem(&dc);
}
