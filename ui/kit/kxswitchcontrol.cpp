/*
 * Draws an on/off switch and turns mouse gestures into its state. A press stores its position, a
 * move makes it a drag, and the release either toggles or goes by the side where the pointer
 * ended. The paint code derives the thumb's place from the same fields, so the handlers just
 * change them and ask for a repaint. Changes by the user emit signalCheckedChanged.
 */
#include "ui/kit/kxswitchcontrol.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

KXSwitchControl::KXSwitchControl(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

// Emits no signal, so an owner can show a known state without getting it back as a user change.
void KXSwitchControl::setChecked(bool checked) {
    m_checked = checked;
    update();
}

// Both gradient stops get the same colour, which makes the track flat. The colours appear at the
// next repaint.
void KXSwitchControl::setTrackColors(const QColor& on, const QColor& off) {
    m_onTop = on;
    m_onBottom = on;
    m_offTop = off;
    m_offBottom = off;
}

void KXSwitchControl::setThumbColor(const QColor& color) {
    m_thumbTop = color;
    m_thumbBottom = color;
}

void KXSwitchControl::setMargins(int track, int thumb) {
    m_trackMargin = track;
    m_thumbMargin = thumb;
}

void KXSwitchControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_released = false;
        m_pressPos = event->pos();
    }
}

void KXSwitchControl::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking delivers moves without a button held; these must not start a drag.
    if (m_pressed) {
        m_dragging = true;
        m_dragPos = event->pos();
        update();
    }
}

void KXSwitchControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed) {
        return;
    }
    m_pressed = false;
    m_released = true;
    if (m_dragging) {
        m_dragging = false;
        // In a 40 pixel switch, a drag ending at x 20 or more means on. Ending on the side of the
        // current state changes nothing and emits nothing.
        const bool on = event->pos().x() >= width() / 2;
        if (on != m_checked) {
            m_checked = on;
            emit signalCheckedChanged(m_checked);
        }
    } else {
        // No move came between press and release, so it is a plain click and toggles wherever it
        // landed.
        m_checked = !m_checked;
        emit signalCheckedChanged(m_checked);
    }
    update();
}

void KXSwitchControl::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    const int w = width();
    const int m = m_trackMargin;
    const int t = m_thumbMargin;

    QPainterPath track;
    track.moveTo(m + h / 2, 0);
    // Angles run counter-clockwise from three o'clock: this arc goes from the top down the left
    // side, the next from the bottom up the right side.
    track.arcTo(QRectF(m, 0, h, h), 90, 180);
    track.lineTo(w - h / 2 - m, h);
    track.arcTo(QRectF(w - m - h, 0, h, h), 270, 180);
    track.lineTo(h / 2 - m, 0);
    QPainterPath bounds;
    bounds.addRect(rect());
    // Cuts off what the margins push outside the widget.
    track = track.intersected(bounds);
    const QColor top = m_checked ? m_onTop : m_offTop;
    const QColor bottom = m_checked ? m_onBottom : m_offBottom;
    QLinearGradient trackFill(0, 0, 0, h);
    trackFill.setColorAt(0, top);
    trackFill.setColorAt(1, bottom);
    painter.setPen(Qt::NoPen);
    painter.fillPath(track, trackFill);
    painter.setPen(top);
    painter.drawPath(track);

    // With width 50, height 20, track margin 0 and thumb margin 2, the thumb is 16 wide and its
    // left edge runs from 2 (off) to 32 (on).
    const int d = h - 2 * t;
    const int lowest = m + t;
    const int highest = w - (m + t) - d;
    int left = m_checked ? highest : lowest;
    if (m_dragging) {
        const int dx = m_dragPos.x() - m_pressPos.x();
        left = m_checked ? highest + dx : dx;
        // Keeps a dragged thumb between its two rest positions: in that example, pulling 10 to the
        // left from on gives 22, and pulling 40 stops at 2.
        left = std::max(lowest, std::min(highest, left));
    }
    QPainterPath thumb;
    thumb.addEllipse(QRectF(left, t, d, d));
    thumb = thumb.intersected(bounds);
    QLinearGradient thumbFill(0, t, 0, t + d);
    thumbFill.setColorAt(0, m_thumbTop);
    thumbFill.setColorAt(1, m_thumbBottom);
    painter.fillPath(thumb, thumbFill);
    painter.setPen(m_thumbTop);
    painter.drawPath(thumb);
}
