#pragma once

#include <QWidget>

class QLabel;
class QPainter;
class QScrollBar;

// The ruler above the playback timeline: hour labels and ticks at a spacing that follows the
// timeline's zoom, and a "choose time" popover under the pointer. It has no scale of its own:
// the timeline's horizontal scroll bar (page step + maximum = the whole day) places every mark,
// so ruler and timeline map a time to the same x. GUI thread only.
class KXTimescaleView : public QWidget {
    Q_OBJECT

public:
    explicit KXTimescaleView(QWidget* parent = nullptr);

    // The bar shared with the timeline; not owned, no repaint.
    void setScrollBar(QScrollBar* scrollBar);
    void setMargins(int left, int right);
    // 0..4 selects the tick spacing; anything else draws as 0.
    void setLevel(int level);
    void setHover(bool hover);
    // One time text centred at x (nothing outside the margins); a time below 1 is named from x.
    void drawTimeText(QPainter* painter, float x, qlonglong time);

    int level() const { return m_level; }
    bool hover() const { return m_hover; }
    int leftMargin() const { return m_leftMargin; }
    int rightMargin() const { return m_rightMargin; }
    QLabel* popover() const { return m_popover; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float scale() const;
    int scrollValue() const;
    int pageStep() const;
    int scrollMaximum() const;
    // The seconds since midnight under x; no upper bound, so the end of the day reads 24:00:00.
    int secondsAt(float x) const;
    void drawTicks(QPainter& painter);
    void placeHoverLabel(float x);

    int m_level = 0;
    bool m_hover = false;
    int m_leftMargin = 0;
    int m_rightMargin = 0;
    QScrollBar* m_scrollBar = nullptr;
    QLabel* m_popover = nullptr;
};
