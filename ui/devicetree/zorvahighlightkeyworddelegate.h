#pragma once

#include <QRect>
#include <QString>

class QPainter;

// Holds the search keyword of a tree and paints a name with every occurrence of it marked. A
// second base of the row delegates, without virtual operations.
class ZorvaHighlightKeywordDelegate {
public:
    static constexpr const char* kKeywordColor = "#1785E6";

    void setKeyword(const QString& keyword);
    const QString& keyword() const { return m_keyword; }

    // Draws the text from the rectangle's left edge, the keyword's matches (case ignored) in the
    // keyword colour and the rest in the painter's pen; a text wider than the rectangle is cut
    // and ends in "…".
    void paintKeywordText(QPainter* painter, const QString& text, const QRect& rect) const;

protected:
    QString m_keyword;
};
