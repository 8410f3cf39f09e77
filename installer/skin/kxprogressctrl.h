#pragma once

#include <QImage>
#include <QProgressBar>

#include "installer/skin/skincolor.h"

class QPixmap;

// The installer's flat progress bar: a track and, over it, a bar whose width follows the
// position, both with rounded ends, over the part of the dialog's background cache under it,
// with an optional outline. Always 8 pixels high once subclassed.
class CKXProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    explicit CKXProgressCtrl(QWidget* parent = nullptr);
    ~CKXProgressCtrl() override;

    // Stores the colours and the border flag, then takes the place of the template control
    // nID of pParent and becomes 8 pixels high, keeping its width.
    virtual bool SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, COLORREF barColor,
                                          COLORREF trackColor, COLORREF bkColor,
                                          COLORREF borderColor, bool drawBorder);

    // The picture one paint copies to the control. The bar is W / (maximum - minimum) x value
    // pixels wide (the minimum is not taken off the value); an empty range draws the track
    // only.
    QImage ComposeImage() const;

    // Members that owners set directly.
    int radius = 0;
    COLORREF barColor = RGB(23, 133, 230);
    COLORREF trackColor = RGB(230, 230, 230);
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF borderColor = RGB(255, 255, 255);
    bool drawBorder = false;
    const QPixmap* parentBkDC = nullptr;

    static constexpr int kBarHeight = 8;

protected:
    virtual void PreSubclassWindow();
    void paintEvent(QPaintEvent* event) override;
};
