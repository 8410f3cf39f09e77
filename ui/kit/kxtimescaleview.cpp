/*
 * Paints the time ruler of a day from a scroll bar it shares with its owner. Page step plus
 * maximum is the width of the whole day, and the value is the part scrolled off on the left.
 * drawTicks() maps times to x, and secondsAt() maps x back to a time for the hover label. The
 * owner chooses tick density, margins and hover state through setters; the bar itself is read at
 * each paint, so a change to it needs an update() to show.
 */
#include "ui/kit/kxtimescaleview.h"

#include <QCursor>
#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

namespace {

// In each table row stepMinutes * intervals must be 1440: drawTicks() takes positions from
// intervals and labels from stepMinutes, and they agree only if both cover the day.
struct TickLevel {
    int stepMinutes;
    int intervals;
};

// Indexed by the zoom level of the timeline.
constexpr TickLevel kTickLevels[] = {{120, 12}, {60, 24}, {30, 48}, {10, 144}, {5, 288}};

const QString kFontFamily = QString::fromUtf8("微软雅黑");

}  // namespace

KXTimescaleView::KXTimescaleView(QWidget* parent) : QWidget(parent) {
    m_popover = new QLabel(this);
    m_popover->setStyleSheet(QString::fromUtf8(
        "QLabel{image:url(:/ZorvaUtility/Resources/popover_choose time.png);font-family:"
        "MicrosoftYaHei;font-size:11px;color:#FFFFFF;line-height:16px;background:transparent}"));
    m_popover->setFixedSize(60, 16);
    m_popover->setAlignment(Qt::AlignCenter);
    m_popover->setText(QStringLiteral("00:00:00"));
    // Outside the widget, so the label is not seen until placeHoverLabel() moves it.
    m_popover->move(9999, 9999);
    m_popover->setVisible(true);
}

void KXTimescaleView::setScrollBar(QScrollBar* scrollBar) {
    m_scrollBar = scrollBar;
}

void KXTimescaleView::setMargins(int left, int right) {
    m_leftMargin = left;
    m_rightMargin = right;
    update();
}

void KXTimescaleView::setLevel(int level) {
    m_level = level;
    update();
}

void KXTimescaleView::setHover(bool hover) {
    m_hover = hover;
    update();
    m_popover->setVisible(hover);
}

int KXTimescaleView::scrollValue() const {
    return m_scrollBar ? m_scrollBar->value() : 0;
}

int KXTimescaleView::pageStep() const {
    return m_scrollBar ? m_scrollBar->pageStep() : 0;
}

int KXTimescaleView::scrollMaximum() const {
    return m_scrollBar ? m_scrollBar->maximum() : 0;
}

float KXTimescaleView::scale() const {
    return static_cast<float>(static_cast<double>(pageStep() + scrollMaximum()) / 86400.0);
}

// The inverse of the tick positions, cut to whole seconds. With a left margin of 144, a day 1000
// px wide and no scrolling, x = 644 gives about 43200, noon. The result is not clamped; callers
// check x against the margins first.
int KXTimescaleView::secondsAt(float x) const {
    const float s = scale();
    // Without a time area there is no scale to divide by.
    if (s <= 0.0f) {
        return 0;
    }
    return static_cast<int>((x - static_cast<float>(m_leftMargin) + scrollValue()) / s);
}

// Draws a time centred on x, and nothing when x is outside the time area. A time below 1 means
// that the text is worked out from x.
void KXTimescaleView::drawTimeText(QPainter* painter, float x, qlonglong time) {
    if (painter == nullptr || x < m_leftMargin || x > width() - m_rightMargin) {
        return;
    }
    painter->setPen(QColor(0x49, 0x9F, 0xF4));
    painter->setBrush(QColor(0x49, 0x9F, 0xF4));
    QFont font(kFontFamily);
    font.setPointSize(8);
    painter->setFont(font);
    QString text;
    if (time < 1) {
        const int t = secondsAt(x);
        text = QString::asprintf("%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
    } else {
        text = QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("hh:mm:ss"));
    }
    float left = x - QFontMetrics(font).horizontalAdvance(text) / 2.0f;
    // Near the right end the text moves 8 px further left; placeHoverLabel() does the same.
    if (x >= width() - m_rightMargin - 8) {
        left -= 8.0f;
    }
    painter->drawText(QPointF(left, height() - 2), text);
}

void KXTimescaleView::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);

    drawTicks(painter);
    if (m_hover) {
        // Asks for the pointer instead of using a mouse event, because hover may be switched on
        // while the pointer is over another widget.
        const int x = mapFromGlobal(QCursor::pos()).x();
        if (x >= m_leftMargin && x <= width() - m_rightMargin) {
            placeHoverLabel(static_cast<float>(x));
        }
    }
}

void KXTimescaleView::drawTicks(QPainter& painter) {
    // A level outside the table falls back to the coarsest ticks.
    const TickLevel& level = (m_level >= 0 && m_level <= 4) ? kTickLevels[m_level] : kTickLevels[0];
    QFont font(kFontFamily);
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const float total = static_cast<float>(pageStep() + scrollMaximum());
    const float page = static_cast<float>(pageStep());
    const int h = height();
    for (int i = 0; i <= level.intervals; ++i) {
        // Distance from the left edge of the visible page. With a total of 24000, 288 intervals
        // and a value of 11500, tick 144 (12:00) lies at 12000 - 11500 = 500.
        const float d = total / level.intervals * i - scrollValue();
        if (d < 0.0f || d > page) {
            continue;
        }
        const float x = d + m_leftMargin;
        const int minutes = i * level.stepMinutes;
        const QString label = QString::asprintf("%02d:%02d", minutes / 60, minutes % 60);
        painter.setPen(QColor(0x66, 0x66, 0x66));
        painter.drawText(QPointF(x - metrics.horizontalAdvance(label) / 2.0f, h - 16), label);
        painter.setPen(QColor(0xCC, 0xCC, 0xCC));
        painter.drawLine(QPointF(x, h), QPointF(x, h - 8));
    }
}

void KXTimescaleView::placeHoverLabel(float x) {
    const int t = secondsAt(x);
    const QString text = QString::asprintf("%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
    int left = static_cast<int>(x - m_popover->width() * 0.5);
    if (x >= width() - m_rightMargin - 8) {
        left -= 8;
    }
    m_popover->move(left, height() - 16);
    m_popover->setText(text);
}
