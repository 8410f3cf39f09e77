#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include "installer/skin/skincolor.h"

class CKXScrollBar;

// Scroll codes that the bar reports.
enum : int { SB_THUMBTRACK = 5 };

// The window a scroll bar reports its drags to.
class KXScrollOwner {
public:
    virtual ~KXScrollOwner() = default;
    // A vertical bar's drag: code SB_THUMBTRACK and the new position.
    virtual void OnVScroll(int code, int position, CKXScrollBar* bar) = 0;
    // The same for a horizontal bar.
    virtual void OnHScroll(int code, int position, CKXScrollBar* bar) = 0;
};

// A thumb-only scroll bar: a rounded thumb on a solid background, no arrows and no paging.
// Dragging the thumb reports each new position to the owner, synchronously; the owner sets
// range, page, maximum position, position and active, and does the scrolling.
class CKXScrollBar : public QWidget {
    Q_OBJECT
public:
    explicit CKXScrollBar(KXScrollOwner* owner, QWidget* parent = nullptr);
    ~CKXScrollBar() override;

    // The thumb where it is painted: at the drag position while dragging, else at the
    // position. Empty when the range is 0 or less.
    QRect ThumbRect() const;
    // The picture one paint copies to the bar.
    QImage ComposeImage() const;

    // Members that owners set directly (the bar itself writes only the thumb length and the
    // drag values).
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF thumbColor = RGB(234, 235, 235);
    COLORREF thumbOutlineColor = RGB(234, 235, 235);
    bool drawThumbOutline = false;
    bool horizontal = false;
    int thumbRadius = 0;
    int thumbLength = 0;
    int thickness = 10;
    int position = 0;
    int dragPosition = 0;
    int dragStartPosition = 0;
    int dragStartX = 0;
    int dragStartY = 0;
    int range = 0;
    int page = 0;
    int maxPosition = 0;
    bool dragging = false;
    bool active = false;
    KXScrollOwner* owner = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int thumbStart(int at) const;
};
