#pragma once

#include <QWidget>

#include "installer/skin/skincolor.h"

// A filled rounded rectangle with a one-pixel outline, its window cut to the same shape: the
// frame around the installer's text box.
class CRoundRectStatic : public QWidget {
    Q_OBJECT
public:
    explicit CRoundRectStatic(QWidget* parent = nullptr);
    ~CRoundRectStatic() override;

    // The region the frame gives its window: (0, 0) to (width + 1, height + 1) with an ellipse
    // of 2 x radius - 2 (radius 0 gives the plain rectangle).
    QRegion FrameRegion() const;

    COLORREF fillColor = RGB(255, 255, 255);
    COLORREF outlineColor = RGB(234, 235, 235);
    int radius = 0;

protected:
    virtual void DrawItem(QPainter* dc);
    void paintEvent(QPaintEvent* event) override;
};
