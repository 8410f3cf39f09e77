/*
 * Turns a font description and a set of text-format bits into Qt's terms: a QFont, alignment flags
 * and painter calls. The two halves do not depend on each other, as DrawGdiText draws with the
 * font that the painter already has. GdiFormatToQtFlags covers the bits that Qt has a flag for,
 * while the ellipsis and the clip are handled in DrawGdiText. No state is kept between calls.
 */
#include "installer/skin/gditext.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cstdlib>

int QtWeight(int weight) {
    // Hundreds from thin (100) to black (900), each to the nearest Qt weight.
    static constexpr int kQtWeights[] = {QFont::Thin,   QFont::ExtraLight, QFont::Light,
                                         QFont::Normal, QFont::Medium,     QFont::DemiBold,
                                         QFont::Bold,   QFont::ExtraBold,  QFont::Black};
    if (weight <= 0) {
        return QFont::Normal;
    }
    // Adding 50 rounds to the nearest hundred and the - 1 makes the index start at zero: 400 gives
    // 450 / 100 - 1 = 3, Normal, and 650 gives 6, Bold. The clamp catches weights 1 to 49, which
    // come out as -1, and those from 950 up.
    const int index = std::min(8, std::max(0, (weight + 50) / 100 - 1));
    return kQtWeights[index];
}

QFont MakeGdiFont(const GdiFontSpec& spec) {
    QFont font(spec.face);
    font.setWeight(QtWeight(spec.weight));
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    font.setStyleStrategy(spec.antialiased ? QFont::PreferAntialias : QFont::PreferDefault);
    if (spec.height < 0) {
        font.setPixelSize(-spec.height);
    } else if (spec.height > 0) {
        // The nearest line height among the pixel sizes up to twice the cell height; on a tie
        // the smaller size, whose line does not pass the cell.
        int best = spec.height;
        // Negative means no candidate yet, so size 1 is taken whatever its distance.
        int bestDistance = -1;
        for (int size = 1; size <= 2 * spec.height; ++size) {
            font.setPixelSize(size);
            const int distance = std::abs(QFontMetrics(font).height() - spec.height);
            if (bestDistance < 0 || distance < bestDistance) {
                best = size;
                bestDistance = distance;
            }
        }
        font.setPixelSize(best);
    }
    return font;
}

// For example 0xA5 is DT_TABSTOP, DT_SINGLELINE, DT_VCENTER and DT_CENTER: the last three become
// TextSingleLine, AlignVCenter and AlignHCenter, DT_TABSTOP has no effect, and the absent
// DT_NOPREFIX adds TextShowMnemonic.
int GdiFormatToQtFlags(unsigned format) {
    int flags = 0;
    if (format & DT_CENTER) {
        flags |= Qt::AlignHCenter;
    } else if (format & DT_RIGHT) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & DT_VCENTER) {
            flags |= Qt::AlignVCenter;
        } else if (format & DT_BOTTOM) {
            flags |= Qt::AlignBottom;
        } else {
            flags |= Qt::AlignTop;
        }
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) {
            flags |= Qt::TextWordWrap;
        }
    }
    if (format & DT_EXPANDTABS) {
        flags |= Qt::TextExpandTabs;
    }
    if (!(format & DT_NOPREFIX)) {
        flags |= Qt::TextShowMnemonic;
    }
    if (format & DT_NOCLIP) {
        flags |= Qt::TextDontClip;
    }
    return flags;
}

void DrawGdiText(QPainter* painter, const QString& text, const QRect& rect, unsigned format) {
    if (painter == nullptr || !painter->isActive()) {
        return;
    }
    const int flags = GdiFormatToQtFlags(format);
    QString shown = text;
    if ((format & DT_END_ELLIPSIS) && !(format & DT_WORDBREAK)) {
        const QFontMetrics metrics(painter->font());
        const Qt::TextElideMode mode = Qt::ElideRight;
        // Measuring takes the same mnemonic and tab flags as drawing, so a hidden "&" does not
        // count towards the width.
        const int elideFlags = flags & (Qt::TextShowMnemonic | Qt::TextExpandTabs);
        if (format & DT_SINGLELINE) {
            QString one = shown;
            one.replace(QLatin1Char('\r'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            shown = metrics.elidedText(one, mode, rect.width(), elideFlags);
        } else {
            // Each line is measured by itself; eliding the whole text at once would lose the later
            // lines.
            QStringList lines = shown.split(QLatin1Char('\n'));
            for (QString& l : lines) {
                l = metrics.elidedText(l, mode, rect.width(), elideFlags);
            }
            shown = lines.join(QLatin1Char('\n'));
        }
    }
    // The clip set below only narrows the one the painter has, and restore() hands the caller's
    // clip back unchanged.
    painter->save();
    if (!(format & DT_NOCLIP)) {
        painter->setClipRect(rect, Qt::IntersectClip);
    }
    painter->drawText(rect, flags, shown);
    painter->restore();
}
