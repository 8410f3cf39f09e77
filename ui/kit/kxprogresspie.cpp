/*
 * Paints a disc and two pies whose angles come from where the value lies in the range. Only
 * setProgress asks for a repaint, so set the range and colours before it.
 */
#include "ui/kit/kxprogresspie.h"

#include <QPainter>

#include <algorithm>

KXProgressPie::KXProgressPie(QWidget* parent) : QWidget(parent) {}

void KXProgressPie::setRange(double min, double max) {
    m_minimum = min;
    m_maximum = max;
}

void KXProgressPie::setProgress(double value) {
    m_value = value;
    update();
}

void KXProgressPie::setColors(const QColor& disc, const QColor& progress, const QColor& remainder) {
    m_disc = disc;
    m_progress = progress;
    m_remainder = remainder;
}

void KXProgressPie::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Drawing uses 200 units across the shorter side, centred, so the shape stays round in an
    // oblong widget.
    const int side = std::min(width(), height());
    painter.translate(width() / 2, height() / 2);
    painter.scale(side / 200.0, side / 200.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_disc);
    painter.drawEllipse(QRectF(-99, -99, 198, 198));
    // An empty range would divide by zero: it shows no progress.
    const double span = m_maximum - m_minimum;
    // In the range 0 to 100, a value of 25 gives 90 degrees. The value is not clamped, so callers
    // keep it within the range.
    const double a = span != 0.0 ? (m_value - m_minimum) / span * 360.0 : 0.0;
    const QRectF r(-90, -90, 180, 180);
    painter.setBrush(m_progress);
    painter.drawPie(r, static_cast<int>((a + 90) * 16), static_cast<int>(a * 16));
    painter.setBrush(m_remainder);
    // Angles are in sixteenths of a degree, counterclockwise from 3 o'clock. This pie starts at 12
    // o'clock and is drawn last; at 25 of 100 it sweeps 270 degrees and leaves the quarter from 12
    // to 3 o'clock uncovered.
    painter.drawPie(r, static_cast<int>((360 - a + a + 90) * 16), static_cast<int>((360 - a) * 16));
}
