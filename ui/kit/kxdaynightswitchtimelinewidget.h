#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

// A painted 24-hour bar on which two handles set a range of the day (seconds since midnight,
// 0..86400). With the switch text shown, a click on it swaps which part of the bar is the
// range, so that a range can run across midnight.
class KXDayNightSwitchTimelineWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kDaySeconds = 86400;
    static constexpr qint64 kScalePixels = 228;
    static constexpr int kOriginX = 10;
    static constexpr qint64 kLabelStep = 1800;

    explicit KXDayNightSwitchTimelineWidget(QWidget* parent);

    // No repaint and no signal.
    void setRange(qlonglong start, qlonglong end, bool showSwitch);
    // The range's start and end (end before start when it runs across midnight), each rounded
    // down to 30 minutes.
    void range(qlonglong& start, qlonglong& end) const;
    void handleRects(QRect& left, QRect& right) const;
    qint64 xToSeconds(int x) const;

    // The label of a time: rounded down to the half hour, "hh:mm", 86400 reading "24:00".
    static QString timeLabel(qint64 seconds);
    // Where the two labels' baselines start.
    void labelPositions(int& left, int& right) const;
    static qint64 pixelsOf(qint64 seconds) { return seconds * kScalePixels / kDaySeconds; }

signals:
    void signalTimelineUpdate(qlonglong llStartTime, qlonglong llEndTime);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect switchArea() const { return QRect(236, 30, 24, 26); }
    void emitRange();
    void drawBar(QPainter& painter, qint64 from, qint64 to, int radius, const QColor& color);

    qint64 m_left = 0;
    qint64 m_right = 0;
    bool m_crossing = false;
    bool m_switchShown = false;
    bool m_dragging = false;
    bool m_leftActive = false;
    int m_dragOffset = 0;
    int m_hover = 0;
};
