/*
 * Draws a scroll thumb and turns mouse drags into positions for the owner. The owner's range, page
 * and position determine the thumb's place and length. A press on the thumb records where the drag
 * began, moves compute a new position and report it at once, and the release ends the drag.
 */
#include "installer/skin/kxscrollbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "installer/skin/roundpaint.h"

CKXScrollBar::CKXScrollBar(KXScrollOwner* ownerIn, QWidget* parent)
    : QWidget(parent), owner(ownerIn) {
    // Every pixel is painted: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CKXScrollBar::~CKXScrollBar() = default;

// Scales a position to pixels along the bar: position 250 of range 1000 on a 200 pixel bar starts
// at 50. Callers check that range is above 0 first, since it is the divisor.
int CKXScrollBar::thumbStart(int at) const {
    const int extent = horizontal ? width() : height();
    return static_cast<int>(static_cast<double>(at) / range * extent);
}

QRect CKXScrollBar::ThumbRect() const {
    if (range <= 0) {
        return QRect();
    }
    // While dragging, the thumb follows dragPosition; after the release it follows position again,
    // which the bar never writes. An owner that does not store the reported position sees the
    // thumb jump back.
    const int start = thumbStart(dragging ? dragPosition : position);
    return horizontal ? QRect(start, 0, thumbLength, thickness)
                      : QRect(0, start, thickness, thumbLength);
}

QImage CKXScrollBar::ComposeImage() const {
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) {
        return buffer;
    }
    buffer.fill(ColorRefToQColor(bkColor));
    const QRect thumb = ThumbRect();
    if (active && !thumb.isEmpty()) {
        QPainter dc(&buffer);
        FillRoundRectangle(&dc, thumb.x(), thumb.y(), thumb.width(), thumb.height(), thumbRadius,
                           thumbColor);
        if (drawThumbOutline) {
            DrawRoundRectangle(&dc, thumb.x(), thumb.y(), thumb.width(), thumb.height(),
                               thumbRadius, thumbOutlineColor);
        }
    }
    return buffer;
}

void CKXScrollBar::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    dc.drawImage(0, 0, ComposeImage());
}

void CKXScrollBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (active && range > 0) {
        const int extent = horizontal ? width() : height();
        // The thumb covers the page's share of the bar: page 250 of range 1000 on 200 pixels gives
        // 50. The class computes this only on a resize, so a change of range or page alone leaves
        // the old length.
        thumbLength = static_cast<int>(static_cast<double>(page) / range * extent);
    }
    update();
}

void CKXScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && range > 0) {
        // The thumb as it stands at the position; presses on the track do nothing.
        const int start = thumbStart(position);
        const QPoint p = event->pos();
        const bool onThumb =
            horizontal
                ? (p.y() >= 0 && p.y() < height() && p.x() >= start && p.x() < start + thumbLength)
                : (p.x() >= 0 && p.x() < width() && p.y() >= start && p.y() < start + thumbLength);
        if (onThumb) {
            dragging = true;
            dragPosition = dragStartPosition = position;
            dragStartX = p.x();
            dragStartY = p.y();
            grabMouse();
        }
    }
    QWidget::mousePressEvent(event);
}

void CKXScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (dragging) {
        // Measured from the press point, not from the last move, so rounding does not add up
        // during a long drag.
        const int delta =
            horizontal ? event->pos().x() - dragStartX : event->pos().y() - dragStartY;
        const int track = (horizontal ? width() : height()) - thumbLength;
        // A thumb as long as the bar has nowhere to go: no position to report.
        if (track != 0) {
            // The thumb's free travel maps to 0 to maxPosition: with 200 pixels, a thumb of 50 and
            // maxPosition 750, a move of 30 gives 30 / 150 x 750 = 150.
            const int moved = static_cast<int>(static_cast<double>(delta) / track * maxPosition);
            // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
            dragPosition = std::clamp(moved + dragStartPosition, 0, std::max(0, maxPosition));
            if (owner != nullptr) {
                if (horizontal) {
                    owner->OnHScroll(SB_THUMBTRACK, dragPosition, this);
                } else {
                    owner->OnVScroll(SB_THUMBTRACK, dragPosition, this);
                }
            }
            update();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void CKXScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging) {
        dragging = false;
        releaseMouse();
    }
    update();
    QWidget::mouseReleaseEvent(event);
}
