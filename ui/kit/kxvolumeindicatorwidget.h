#pragma once

#include <QColor>

#include "ui/kit/kxbasewidget.h"

// How a level is drawn: one bar (kind 0) or a row of segments (kind 1). A segment width of 0 or
// less lets the widget size the segments itself (half of each segment's share of the width).
struct KXVolumeIndicatorStyle {
    int kind = 0;
    QColor fillColor;
    QColor backColor;
    int segmentCount = 0;
    int segmentWidth = 0;
};

// Shows a sound level from 0 to 100 as a bar or as segments over its style-sheet background.
// In segment form the first segment is always lit, so a silent microphone still shows one.
class KXVolumeIndicatorWidget : public KXBaseWidget {
    Q_OBJECT

public:
    static constexpr int kKindBar = 0;
    static constexpr int kKindSegments = 1;

    explicit KXVolumeIndicatorWidget(QWidget* parent);

    // Copies the style; the next repaint shows it.
    void setStyle(const KXVolumeIndicatorStyle& style);
    // A level outside 0 to 100 is held at the nearest end; requests a repaint.
    void setVolume(int level);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_level = 0;
    KXVolumeIndicatorStyle m_style;
};
