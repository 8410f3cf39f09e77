/*
 * Splits a name into the keyword's matches and the text between them, then draws the pieces side
 * by side in two colours. The pieces joined give the text again, so one running character count
 * tells where a name too wide for its rectangle is cut.
 */
#include "ui/devicetree/zorvahighlightkeyworddelegate.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

void ZorvaHighlightKeywordDelegate::setKeyword(const QString& keyword) {
    m_keyword.clear();
    m_keyword = keyword;
}

void ZorvaHighlightKeywordDelegate::paintKeywordText(QPainter* painter, const QString& text,
                                                     const QRect& rect) const {
    if (painter == nullptr) {
        return;
    }
    const QColor penColor = painter->pen().color();
    painter->save();

    QStringList pieces;
    if (m_keyword.isEmpty()) {
        pieces << text;
    } else {
        int from = 0;
        for (;;) {
            const int at = text.indexOf(m_keyword, from, Qt::CaseInsensitive);
            if (at < 0) {
                break;
            }
            if (at > from) {
                pieces << text.mid(from, at - from);
            }
            pieces << text.mid(at, m_keyword.size());
            // Matches do not overlap, and the non-empty keyword moves the search on each time. The
            // text "abcab" with the keyword "AB" gives "ab", "c", "ab".
            from = at + m_keyword.size();
        }
        if (from < text.size()) {
            pieces << text.mid(from);
        }
    }

    const QFontMetrics metrics = painter->fontMetrics();
    int limit = text.size();
    if (metrics.horizontalAdvance(text) > rect.width()) {
        // The characters kept before the ellipsis: "abc…" has size 4, so the limit is 3.
        limit = metrics.elidedText(text, Qt::ElideRight, rect.width()).size() - 1;
    }

    int x = rect.left();
    int drawn = 0;
    for (const QString& piece : pieces) {
        const bool marked =
            !m_keyword.isEmpty() && piece.compare(m_keyword, Qt::CaseInsensitive) == 0;
        painter->setPen(marked ? QColor(kKeywordColor) : penColor);
        if (drawn + piece.size() > limit) {
            // With limit 3 and "ab" already drawn, the piece "cde" becomes "c…". The qMax matters
            // because left() returns the whole piece for a negative count.
            const QString head = piece.left(qMax(0, limit - drawn)) + QChar(0x2026);
            painter->drawText(QRect(x, rect.top(), rect.right() - x + 1, rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, head);
            break;
        }
        const int width = metrics.horizontalAdvance(piece);
        painter->drawText(QRect(x, rect.top(), width, rect.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, piece);
        x += width;
        drawn += piece.size();
    }
    painter->restore();
}
