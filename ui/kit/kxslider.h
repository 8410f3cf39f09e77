#pragma once

#include <QEvent>
#include <QSlider>

// A horizontal slider that jumps to the point that was pressed and reports it, even when the
// value stays the same (a progress bar seeks again to the same place). Its parent is also told
// of each press, synchronously, by an event of type QEvent::User + 1.
class KXSlider : public QSlider {
    Q_OBJECT

public:
    explicit KXSlider(QWidget* parent);

    static constexpr int kPressEventType = QEvent::User + 1;

signals:
    void signalKXSliderPress(int iValue);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
