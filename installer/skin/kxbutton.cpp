/*
 * Paints the installer's push button and follows the mouse over it. Style and font information are
 * stored first, then SubclassDlgItemWithStyle or Create ties the button to its dialog and makes
 * the font, and MoveButton sets the paint rectangle, without which nothing is drawn. Mouse events
 * maintain hover_, and each paint works out the state afresh from the enabled, latched, down and
 * hover flags and uses it to pick colours and pictures. Owners set the public members directly,
 * which does not by itself cause a repaint.
 */
#include "installer/skin/kxbutton.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <optional>

#include "installer/skin/dlgitem.h"
#include "installer/skin/gditext.h"
#include "installer/skin/pngresource.h"
#include "installer/skin/roundpaint.h"

namespace {

// The cursor that every button of the process shows once one of them has been hovered: one
// cursor for the whole class, as the buttons' window class had.
std::optional<Qt::CursorShape> gButtonClassCursor;

// Reaches the buttons that exist now; those made later take the stored shape in their constructor.
void setButtonClassCursor(Qt::CursorShape shape) {
    gButtonClassCursor = shape;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* button = qobject_cast<CKXButton*>(widget)) {
            button->setCursor(shape);
        }
    }
}

// Division rounding down, for centring a picture larger than the button.
int floorDiv(int a, int b) {
    // C++ division rounds towards zero, so -5 / 2 is -2; a remainder with differing signs takes
    // one off and gives -3.
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isClickKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
           key == Qt::Key_Select;
}

}  // namespace

ButtonState ButtonDrawState(bool disabled, bool latched, bool pressed, bool hover) {
    if (disabled) {
        return BS_STATE_DISABLED;
    }
    if (latched || (pressed && hover)) {
        return BS_STATE_PRESSED;
    }
    return hover ? BS_STATE_HOVER : BS_STATE_NORMAL;
}

int ButtonOutlineBit(ButtonState state) {
    switch (state) {
        case BS_STATE_DISABLED:
            return 8;
        case BS_STATE_PRESSED:
            return 4;
        case BS_STATE_HOVER:
            return 2;
        case BS_STATE_NORMAL:
            break;
    }
    return 1;
}

CKXButton::CKXButton(QWidget* parent) : QAbstractButton(parent) {
    if (gButtonClassCursor) {
        setCursor(*gButtonClassCursor);
    }
}

CKXButton::~CKXButton() = default;

bool CKXButton::SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, ButtonStyle style) {
    // Comes before the lookup, so the style is stored even when the control is not found and the
    // call returns false.
    ApplyStyle(style);
    QString caption;
    if (!AdoptDlgItem(this, static_cast<int>(nID), pParent, &caption)) {
        return false;
    }
    setText(caption);
    PreSubclassWindow();
    return true;
}

bool CKXButton::Create(const QString& caption, unsigned style, const QRect& rect, QWidget* parent,
                       unsigned nID) {
    // Create applies no style: SetFontInfo has to be called before it for the font to be made from
    // those values.
    if (!PlaceDlgItem(this, style, rect, parent, static_cast<int>(nID))) {
        return false;
    }
    setText(caption);
    PreSubclassWindow();
    return true;
}

void CKXButton::ApplyStyle(const ButtonStyle& style) {
    for (int i = 0; i < 4; ++i) {
        textColors[i] = style.textColors[i];
        bkColors[i] = style.bkColors[i];
    }
    SetFontInfo(style.fontHeight, style.fontFace);
    radius = style.radius;
    outlineColor = style.outlineColor;
    outerFillColor = style.outerFillColor;
    outlineStates = style.outlineStates;
    if (style.pngIds[BS_STATE_NORMAL] != 0) {
        for (ButtonState state :
             {BS_STATE_NORMAL, BS_STATE_HOVER, BS_STATE_PRESSED, BS_STATE_DISABLED}) {
            LoadPngImage(&images[state], static_cast<unsigned short>(style.pngIds[state]));
        }
        imageMode = true;
    }
    update();
}

void CKXButton::SetFontInfo(int height, const QString& face) {
    fontHeight_ = height;
    fontFace_ = face;
}

void CKXButton::PreSubclassWindow() {
    GdiFontSpec spec;
    spec.height = fontHeight_;
    spec.weight = 400;
    // Only the low byte counts, so 0x100 does not underline.
    spec.underline = (underline & 0xFF) != 0;
    spec.face = fontFace_;
    // The font is fixed here. A later change of `underline` or of the font information does not
    // reach the caption until this runs again.
    font_ = MakeGdiFont(spec);
}

void CKXButton::MoveButton(int x, int y, int cx, int cy) {
    setGeometry(x, y, cx, cy);
    // A 100 by 30 button gets the edges -2, -2, 102, 32. ComposeItem adds 2 to left and top again,
    // so its fill and outline start at the button's own corner.
    paintRect_ = EdgeRect{-2, -2, cx + 2, cy + 2};
    clearMask();
    // The mask uses the radius of this moment, so `radius` must be set before the call.
    setMask(RoundRectRegion(paintRect_.left, paintRect_.top, paintRect_.right + 1,
                            paintRect_.bottom + 1, 2 * radius, 2 * radius));
    update();
}

void CKXButton::SetToolTipText(const QString& text) {
    toolTipMade_ = true;
    setToolTip(text);
}

QImage CKXButton::ComposeItem() const {
    const int left = paintRect_.left;
    const int top = paintRect_.top;
    const int right = paintRect_.right;
    const int bottom = paintRect_.bottom;
    const int width = paintRect_.width();
    const int height = paintRect_.height();
    if (width <= 0 || height <= 0) {
        return QImage();
    }
    const ButtonState state = ButtonDrawState(!isEnabled(), latched, isDown(), hover_);
    QImage buffer(width, height, QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) {
        return buffer;
    }
    buffer.fill(ColorRefToQColor(outerFillColor));
    QPainter dc(&buffer);
    if (parentBkDC != nullptr && parentWidget() != nullptr) {
        // The button's origin in its parent's coordinates picks the piece of background that lies
        // right under the button.
        const QPoint at = mapTo(parentWidget(), QPoint(0, 0));
        // Source mode copies the pixels with their alpha, so a transparent part of the cache
        // replaces the fill instead of letting it show through.
        dc.setCompositionMode(QPainter::CompositionMode_Source);
        dc.drawPixmap(0, 0, *parentBkDC, at.x(), at.y(), width, height);
        dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (drawBackground) {
        FillRoundRectangle(&dc, left + 2, top + 2, right - 3, bottom - 3, radius, bkColors[state]);
    }
    if (imageMode) {
        drawImage(&dc, images[state]);
    } else {
        drawCaption(&dc, textColors[state]);
    }
    // Drawn last, over the picture or caption. An outlineStates of 6, for example, outlines the
    // button when hovered (2) or pressed (4).
    if (outlineStates & ButtonOutlineBit(state)) {
        DrawRoundRectangle(&dc, left + 2, top + 2, right - 2, bottom - 2, radius, outlineColor);
    }
    return buffer;
}

void CKXButton::drawCaption(QPainter* dc, COLORREF color) const {
    const int left = paintRect_.left;
    const int top = paintRect_.top;
    const int right = paintRect_.right;
    const int bottom = paintRect_.bottom;
    dc->save();
    dc->setPen(ColorRefToQColor(color));
    dc->setFont(font_);
    // 0 stands for the default format, so a format without bits cannot be asked for. The default
    // uses the whole paint rectangle, which overhangs the button equally on both sides and so
    // keeps the text centred; other formats start one pixel further right.
    if (captionFormat == 0) {
        DrawGdiText(dc, text(), QRect(left, top, right - left, bottom - top), kCaptionFormat);
    } else {
        DrawGdiText(dc, text(), QRect(left + 1, top, right - left - 1, bottom - top),
                    captionFormat);
    }
    dc->restore();
    if (latched && selectionBar) {
        FillRoundRectangle(dc, left + 10, bottom - 8, right - left - 20, 4, 0, kSelectionBarColor);
    }
}

void CKXButton::drawImage(QPainter* dc, const QImage& image) const {
    if (image.isNull()) {
        return;
    }
    // On a 100-pixel button the rectangle is 104 wide, so a 110-pixel picture gives floorDiv(-5,
    // 2) = -3 and starts at -2 - 3 = -5, hanging over by 5 on either side.
    dc->drawImage(QPoint(paintRect_.left + floorDiv(paintRect_.width() - image.width() + 1, 2),
                         paintRect_.top + floorDiv(paintRect_.height() - image.height() + 1, 2)),
                  image);
}

void CKXButton::DrawItem(QPainter* dc) {
    const QImage buffer = ComposeItem();
    if (!buffer.isNull()) {
        dc->drawImage(0, 0, buffer);
    }
}

void CKXButton::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    DrawItem(&dc);
}

void CKXButton::OnMouseHover() {
    hover_ = true;
    // Runs at each hover, so the button hovered last decides the cursor of them all.
    if (cursorMode == 1) {
        setButtonClassCursor(Qt::PointingHandCursor);
    } else if (cursorMode == 2) {
        setButtonClassCursor(Qt::ArrowCursor);
    }
    update();
}

void CKXButton::OnMouseLeave() {
    hover_ = false;
    update();
}

void CKXButton::enterEvent(QEvent* event) {
    QAbstractButton::enterEvent(event);
    OnMouseHover();
}

void CKXButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    OnMouseLeave();
}

void CKXButton::mouseMoveEvent(QMouseEvent* event) {
    // While a press holds the mouse, leaving and coming back arrive as moves only.
    const bool inside = rect().contains(event->pos());
    // Comparing with hover_ runs the handlers once per crossing and not at each move. A held
    // button thus looks normal while the mouse is outside and pressed again when it returns.
    if (hover_ && !inside) {
        OnMouseLeave();
    } else if (!hover_ && inside) {
        OnMouseHover();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CKXButton::keyPressEvent(QKeyEvent* event) {
    if (isClickKey(event->key())) {
        // Consumed: the key neither clicks the button nor reaches the dialog.
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CKXButton::keyReleaseEvent(QKeyEvent* event) {
    // The base class clicks on the release of Space, so the release is consumed as well as the
    // press.
    if (isClickKey(event->key())) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}
