/*
 * Declares a self-painted switch that keeps its checked state, the state of a press or drag, and
 * its colours and margins as members, and takes over the mouse and paint events of QWidget.
 */
#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

// A painted on/off switch whose thumb is clicked or dragged.
class KXSwitchControl : public QWidget {
    Q_OBJECT

public:
    explicit KXSwitchControl(QWidget* parent);

    // No signal.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    void setTrackColors(const QColor& on, const QColor& off);
    void setThumbColor(const QColor& color);
    // Both arguments are plain ints, so a call with track and thumb swapped still compiles.
    void setMargins(int track, int thumb);

signals:
    void signalCheckedChanged(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked = false;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_released = false;
    QPoint m_pressPos;
    QPoint m_dragPos;
    // Each pair starts with equal top and bottom colours, which makes a gradient between them
    // flat.
    QColor m_offTop = QColor(156, 158, 160);
    QColor m_offBottom = QColor(156, 158, 160);
    QColor m_onTop = QColor(95, 198, 229);
    QColor m_onBottom = QColor(95, 198, 229);
    QColor m_thumbTop = QColor(255, 255, 255);
    QColor m_thumbBottom = QColor(255, 255, 255);
    int m_trackMargin = 1;
    int m_thumbMargin = 2;
};
