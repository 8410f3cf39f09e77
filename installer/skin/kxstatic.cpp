#include "installer/skin/kxstatic.h"

#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>

#include "installer/skin/dlgitem.h"
#include "installer/skin/gditext.h"
#include "installer/skin/pngresource.h"

CKXStatic::CKXStatic(QWidget* parent) : QWidget(parent) {
    // A press on a label belongs to the dialog under it, which moves the window by it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CKXStatic::~CKXStatic() = default;

bool CKXStatic::SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, StaticStyle style) {
    SetStyle(style);
    QString windowText;
    if (!AdoptDlgItem(this, static_cast<int>(nID), pParent, &windowText)) {
        return false;
    }
    PreSubclassWindow(windowText);
    return true;
}

bool CKXStatic::Create(const QString& text, unsigned style, const QRect& rect, QWidget* parent,
                       unsigned nID) {
    if (!PlaceDlgItem(this, style, rect, parent, static_cast<int>(nID))) {
        return false;
    }
    PreSubclassWindow(text);
    return true;
}

bool CKXStatic::SetStyle(const StaticStyle& style) {
    textColor_ = style.textColor;
    bkColor = style.bkColor;
    styled = true;
    SetFontInfo(style.fontFace, style.fontHeight, style.fontFlags);
    if (style.pngId != 0) {
        LoadPngImage(&picture, static_cast<unsigned short>(style.pngId));
        imageMode = true;
    }
    return true;
}

void CKXStatic::SetFontInfo(const QString& face, int height, unsigned flags) {
    fontFace_ = face;
    fontHeight_ = height;
    ApplyFontFlags(flags);
}

void CKXStatic::ApplyFontFlags(unsigned flags) {
    fontWeight_ = (flags & SSF_BOLD) ? 700 : 400;
    if (flags & SSF_ITALIC) {
        italic_ = true;
    }
    if (flags & SSF_UNDERLINE) {
        underline_ = true;
    }
    if (flags & SSF_STRIKEOUT) {
        strikeOut_ = true;
    }
    fontQuality_ = (flags & SSF_ANTIALIASED) ? 4 : 0;
    if (flags & SSF_CENTER) {
        textFormat_ |= DT_CENTER;
    } else if (flags & SSF_RIGHT) {
        textFormat_ |= DT_RIGHT;
    }
    if (flags & SSF_SINGLELINE) {
        textFormat_ = (textFormat_ & ~(DT_WORDBREAK | DT_EDITCONTROL)) | DT_SINGLELINE;
    } else if (flags & SSF_WORDBREAK) {
        textFormat_ = (textFormat_ & ~DT_SINGLELINE) | DT_WORDBREAK | DT_EDITCONTROL;
    }
}

void CKXStatic::SetText(const QString& text) {
    text_ = text;
    if (directDrawing) {
        // Hiding the label makes the parent repaint the area under it, so a shorter text leaves
        // nothing of the longer one. A label its owner has hidden stays hidden.
        const bool shown = attached_ && !isHidden();
        if (shown) {
            hide();
        }
        // The window text is what accessibility tools read of a label.
        setAccessibleName(text);
        if (shown) {
            show();
        }
    } else {
        update();
    }
}

void CKXStatic::PreSubclassWindow(const QString& windowText) {
    clientRect_ = rect();
    text_ = windowText;
    GdiFontSpec spec;
    spec.height = fontHeight_;
    spec.weight = fontWeight_;
    spec.italic = italic_;
    spec.underline = underline_;
    spec.strikeOut = strikeOut_;
    spec.antialiased = fontQuality_ == 4;
    spec.face = fontFace_;
    font_ = MakeGdiFont(spec);
    attached_ = true;
}

void CKXStatic::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clientRect_ = rect();
}

void CKXStatic::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    if (directDrawing) {
        DrawContent(&dc);
        return;
    }
    // Composed off screen over the part of the dialog's background under the label, then
    // copied once. Where there is no background cache the parts left undrawn stay transparent,
    // so they show what the parent painted.
    QImage buffer(clientRect_.size(), QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) {
        return;
    }
    buffer.fill(Qt::transparent);
    {
        QPainter memory(&buffer);
        if (parentBkDC != nullptr && parentWidget() != nullptr) {
            const QPoint at = mapTo(parentWidget(), QPoint(0, 0));
            memory.setCompositionMode(QPainter::CompositionMode_Source);
            memory.drawPixmap(0, 0, *parentBkDC, at.x(), at.y(), buffer.width(), buffer.height());
            memory.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        DrawContent(&memory);
    }
    dc.drawImage(0, 0, buffer);
}

void CKXStatic::DrawContent(QPainter* dc) {
    if (dc == nullptr || !dc->isActive()) {
        return;
    }
    const QColor background = ColorRefToQColor(bkColor);
    if (styled) {
        dc->fillRect(clientRect_, background);
    }
    if (fillBackground) {
        dc->fillRect(clientRect_, background);
        if (bottomLine) {
            dc->fillRect(QRect(clientRect_.left(), clientRect_.bottom(), clientRect_.width(), 1),
                         ColorRefToQColor(kBottomLineColor));
        }
    }
    if (imageMode) {
        if (!picture.isNull()) {
            dc->save();
            dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
            if (stretchImage) {
                dc->drawImage(QRect(0, 0, clientRect_.width(), clientRect_.height()), picture);
            } else {
                // A picture larger than the label is centred as well and clipped at its edges.
                dc->drawImage(QPoint((clientRect_.width() - picture.width()) / 2,
                                     (clientRect_.height() - picture.height()) / 2),
                              picture);
            }
            dc->restore();
        }
        return;
    }
    dc->save();
    dc->setPen(ColorRefToQColor(textColor_));
    dc->setFont(font_);
    DrawGdiText(dc, text_, clientRect_, textFormat_);
    dc->restore();
}
