/*
 * Draws a day as a 228-pixel bar and lets the mouse drag the two ends of a range on it. The state
 * is kept in seconds as a left and a right end, and m_crossing alone tells whether the range lies
 * between the handles or outside them. Painting, hit tests and labels get their pixels from these
 * seconds through pixelsOf, and xToSeconds turns the mouse position back into time. A press picks
 * a handle, moves shift it, and the release reports the range by signal.
 */
#include "ui/kit/kxdaynightswitchtimelinewidget.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

#include "ui/account/zorvastringconstant.h"

KXDayNightSwitchTimelineWidget::KXDayNightSwitchTimelineWidget(QWidget* parent) : QWidget(parent) {
    // Without mouse tracking Qt sends moves only while a button is down, and the handles would
    // show no hover picture or cursor.
    setAttribute(Qt::WA_MouseTracking);
}

void KXDayNightSwitchTimelineWidget::setRange(qlonglong start, qlonglong end, bool showSwitch) {
    // A range from 72000 (20:00) to 21600 (06:00) is kept as left 21600 and right 72000 with
    // m_crossing set; range and emitRange swap the ends back.
    m_left = std::min(start, end);
    m_right = std::max(start, end);
    m_crossing = start > end;
    m_switchShown = showSwitch;
    m_dragOffset = 0;
    m_hover = 0;
}

void KXDayNightSwitchTimelineWidget::range(qlonglong& start, qlonglong& end) const {
    start = m_crossing ? m_right : m_left;
    end = m_crossing ? m_left : m_right;
    // Only this reading is rounded: 85800 (23:50) becomes 84600 (23:30), while
    // signalTimelineUpdate carries the exact seconds.
    start -= start % kLabelStep;
    end -= end % kLabelStep;
}

void KXDayNightSwitchTimelineWidget::handleRects(QRect& left, QRect& right) const {
    // The bar starts at x 10, so each 16-pixel handle is centred 4 pixels outside its time. With
    // equal times the two overlap by 8 pixels, and the mouse code tests the left one first.
    left = QRect(static_cast<int>(pixelsOf(m_left)) - 2, 13, 16, 16);
    right = QRect(static_cast<int>(pixelsOf(m_right)) + 6, 13, 16, 16);
}

qint64 KXDayNightSwitchTimelineWidget::xToSeconds(int x) const {
    // Inverse of pixelsOf: x 124 is 114 pixels along the bar, and 114 * 86400 / 228 gives 43200,
    // noon. An x left of the bar gives a negative time, which mouseMoveEvent clamps.
    return static_cast<qint64>(static_cast<float>(x - kOriginX) * 86400.0f / 228.0f);
}

QString KXDayNightSwitchTimelineWidget::timeLabel(qint64 seconds) {
    if (seconds >= kDaySeconds) {
        return QStringLiteral("24:00");
    }
    const qint64 rounded = seconds - seconds % kLabelStep;
    return QStringLiteral("%1:%2")
        .arg(rounded / 3600, 2, 10, QLatin1Char('0'))
        .arg(rounded % 3600 / 60, 2, 10, QLatin1Char('0'));
}

void KXDayNightSwitchTimelineWidget::labelPositions(int& left, int& right) const {
    int a = static_cast<int>(pixelsOf(m_left)) - 10;
    int b = static_cast<int>(pixelsOf(m_right)) - 2;
    // The labels stay at least 36 pixels apart and start between 10 and 206. The label of the
    // active handle gives way: with both times at noon the raw places 104 and 112 become 76 and
    // 112 when the left one is active, else 104 and 140.
    if (m_leftActive) {
        b = std::min(b, 206);
        a = std::min(a, b - 36);
        a = std::max(a, 10);
        b = std::max(b, a + 36);
    } else {
        a = std::max(a, 10);
        b = std::max(b, a + 36);
        b = std::min(b, 206);
        a = std::min(a, b - 36);
    }
    left = a;
    right = b;
}

void KXDayNightSwitchTimelineWidget::emitRange() {
    emit signalTimelineUpdate(m_crossing ? m_right : m_left, m_crossing ? m_left : m_right);
}

void KXDayNightSwitchTimelineWidget::mousePressEvent(QMouseEvent* event) {
    const qint64 t = xToSeconds(event->pos().x());
    QRect left;
    QRect right;
    handleRects(left, right);
    if (left.contains(event->pos())) {
        m_dragging = true;
        m_leftActive = true;
        // Keeps the distance between the pointer and the handle's time, so that the handle does
        // not jump to the pointer on the first move.
        m_dragOffset = static_cast<int>(m_left - t);
    } else if (right.contains(event->pos())) {
        m_dragging = true;
        m_leftActive = false;
        m_dragOffset = static_cast<int>(m_right - t);
    }
}

void KXDayNightSwitchTimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    const qint64 t = xToSeconds(event->pos().x()) + m_dragOffset;
    QRect left;
    QRect right;
    handleRects(left, right);
    if (left.contains(event->pos())) {
        m_hover = 1;
        setCursor(Qt::SizeHorCursor);
        if (m_dragging) {
            m_leftActive = true;
            // Each end is clamped against the other, so a drag cannot push one handle past the
            // other or turn a plain range into a crossing one.
            m_left = std::max<qint64>(0, std::min(t, m_right));
        }
    } else if (right.contains(event->pos())) {
        m_hover = 2;
        setCursor(Qt::SizeHorCursor);
        if (m_dragging) {
            m_leftActive = false;
            m_right = std::max(m_left, std::min(t, kDaySeconds));
        }
    } else if (m_switchShown && switchArea().contains(event->pos())) {
        setCursor(Qt::PointingHandCursor);
    } else {
        m_hover = 0;
        unsetCursor();
    }
    update();
}

void KXDayNightSwitchTimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging) {
        emitRange();
        m_dragging = false;
    }
    if (m_switchShown && switchArea().contains(event->pos())) {
        // The handles stay where they are; only the reading flips, say from 21600..72000 to
        // 72000..21600.
        m_crossing = !m_crossing;
        emitRange();
        update();
    }
}

void KXDayNightSwitchTimelineWidget::drawBar(QPainter& painter, qint64 from, qint64 to, int radius,
                                             const QColor& color) {
    const QRectF r(pixelsOf(from) + kOriginX, 18, pixelsOf(to - from), 6);
    QPainterPath path;
    path.moveTo(r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.right(), r.bottom() - radius);
    path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    path.lineTo(r.left() + radius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawPath(path);
}

void KXDayNightSwitchTimelineWidget::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    QColor whole;
    QColor segment;
    if (m_switchShown) {
        // Blue marks the selected range. When it crosses midnight, the whole bar is blue and the
        // part between the handles is laid over it in grey.
        whole = m_crossing ? QColor(0x14, 0x92, 0xFF) : QColor(0xD9, 0xD9, 0xD9);
        segment = m_crossing ? QColor(0xD9, 0xD9, 0xD9) : QColor(0x14, 0x92, 0xFF);
    } else {
        whole = QColor(0x66, 0x66, 0xFF);
        segment = QColor(0xFF, 0xC4, 0x00);
    }
    drawBar(painter, 0, kDaySeconds, 3, whole);
    drawBar(painter, m_left, m_right, 0, segment);

    QRect left;
    QRect right;
    handleRects(left, right);
    const QString normal =
        QStringLiteral(":/ZorvaUtility/Resources/Common/play indicator_light_normal.png");
    const QString pressed =
        QStringLiteral(":/ZorvaUtility/Resources/Common/play indicator_light_press.png");
    painter.drawPixmap(left, QPixmap(m_hover == 1 ? pressed : normal));
    painter.drawPixmap(right, QPixmap(m_hover == 2 ? pressed : normal));

    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.setBrush(QColor(0x99, 0x99, 0x99));
    int a = 0;
    int b = 0;
    labelPositions(a, b);
    painter.drawText(QPoint(a, 13), timeLabel(m_left));
    painter.drawText(QPoint(b, 13), timeLabel(m_right));

    if (m_switchShown) {
        painter.setPen(QColor(0x14, 0x92, 0xFF));
        painter.drawText(switchArea(), Qt::AlignCenter,
                         ZorvaStringConstant::tr("SETTING_IMAGE_TIMELINE_SWITCH"));
    } else {
        const QPixmap night(QStringLiteral(":/ZorvaUtility/Resources/Common/night.png"));
        const QPixmap day(QStringLiteral(":/ZorvaUtility/Resources/Common/day.png"));
        // The day icon keeps clear of the second night icon: with both handles at 86400, n is 232
        // and the day icon goes to 216, not 241.
        const int n = std::min(static_cast<int>(pixelsOf(m_right)) + 41, 232);
        painter.drawPixmap(QRect(0, 30, 16, 16), night);
        painter.drawPixmap(
            QRect(std::min(static_cast<int>(pixelsOf(m_left)) + 13, n - 16), 30, 16, 16), day);
        painter.drawPixmap(QRect(n, 30, 16, 16), night);
    }
}
