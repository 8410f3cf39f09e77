/*
 * Paints a progress bar into an off-screen image and copies it to the widget in one step.
 * Subclassing stores the colours, adopts the dialog item and then fixes the height. Each paint
 * composes the picture afresh from the public members and the QProgressBar range and value, so
 * nothing is cached between paints.
 */
#include "installer/skin/kxprogressctrl.h"

#include <QPainter>
#include <QPixmap>

#include "installer/skin/dlgitem.h"
#include "installer/skin/roundpaint.h"

CKXProgressCtrl::CKXProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
}

CKXProgressCtrl::~CKXProgressCtrl() = default;

bool CKXProgressCtrl::SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, COLORREF barColorIn,
                                               COLORREF trackColorIn, COLORREF bkColorIn,
                                               COLORREF borderColorIn, bool drawBorderIn) {
    barColor = barColorIn;
    trackColor = trackColorIn;
    bkColor = bkColorIn;
    borderColor = borderColorIn;
    drawBorder = drawBorderIn;
    if (!AdoptDlgItem(this, static_cast<int>(nID), pParent, nullptr)) {
        return false;
    }
    PreSubclassWindow();
    return true;
}

void CKXProgressCtrl::PreSubclassWindow() {
    resize(width(), kBarHeight);
}

QImage CKXProgressCtrl::ComposeImage() const {
    const int w = width();
    const int h = height();
    QImage buffer(w, h, QImage::Format_ARGB32_Premultiplied);
    // A control with no width or height gives a null image, which a painter cannot open.
    if (buffer.isNull()) {
        return buffer;
    }
    buffer.fill(ColorRefToQColor(bkColor));
    QPainter dc(&buffer);
    if (parentBkDC != nullptr && parentWidget() != nullptr) {
        const QPoint at = mapTo(parentWidget(), QPoint(0, 0));
        // Source mode replaces the bkColor fill with the cached pixels instead of blending them
        // over it.
        dc.setCompositionMode(QPainter::CompositionMode_Source);
        dc.drawPixmap(0, 0, *parentBkDC, at.x(), at.y(), w, h);
        dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    GraphicsFillRoundRectangle(&dc, 0, 0, w - 1, h - 1, radius, ColorRefToArgb(trackColor));
    if (drawBorder) {
        DrawRoundRectangleAtOrigin(&dc, w + 1, h + 1, radius, ColorRefToArgb(borderColor));
    }
    const int lower = minimum();
    const int upper = maximum();
    if (upper != lower) {
        // The value QProgressBar keeps below its minimum before the first setValue reads as 0.
        const int position = value() < lower ? 0 : value();
        // Dividing as double keeps the fraction of a pixel per step: 250 pixels over 0 to 100 at
        // position 50 give 2.5 x 50 = 125, where integer division would give 100.
        const int bar = static_cast<int>(static_cast<double>(w) / (upper - lower) * position);
        GraphicsFillRoundRectangle(&dc, 0, 0, bar - 1, h - 1, radius, ColorRefToArgb(barColor));
    }
    return buffer;
}

void CKXProgressCtrl::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    dc.drawImage(0, 0, ComposeImage());
}
