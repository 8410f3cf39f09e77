#pragma once

#include <QWidget>

class QTimer;

// The painted four-way pad of the PTZ control: four arrow cells and an optional middle cell on a
// 104 px square. While a direction is held it reports it again every 500 ms; a release reports
// stop (4).
class KXJoyStickWidget : public QWidget {
    Q_OBJECT

public:
    // Direction and cell codes: one numbering for both.
    enum Region { kRight = 0, kUp = 1, kLeft = 2, kDown = 3, kNone = 4, kMiddle = 5 };
    enum MouseState { kIdle = 0, kHovering = 1, kPressed = 2 };

    explicit KXJoyStickWidget(QWidget* parent);

    void setMidButtonEnabled(bool enabled) { m_midEnabled = enabled; }
    int region() const { return m_region; }
    void setRegion(int region) { m_region = region; }
    int mouseState() const { return m_mouseState; }
    void setMouseState(int state) { m_mouseState = state; }

    // The cell under a point in widget coordinates: 0-3, 5 (only while the middle cell is
    // enabled) or 4 for none.
    int hitTest(const QPoint& pos) const;

signals:
    void signalTurnToDirection(int direction, bool bIsLongPress);
    void signalMidButtonClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slotShortPressTimeout();

private:
    void evaluateHover(QMouseEvent* event);
    void evaluatePress(QMouseEvent* event);

    int m_region = kNone;
    int m_currentDirection = kNone;
    int m_mouseState = kIdle;
    int m_previousDirection = kNone;
    QTimer* m_holdTimer = nullptr;
    bool m_midEnabled = false;
};
