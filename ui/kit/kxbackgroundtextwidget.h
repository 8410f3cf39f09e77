#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// One centred line of text, and optionally a divider under it, over the style-sheet
// background: the hint that a list shows while it is empty. The setters do not repaint; the
// owner's next update shows the change.
class KXBackgroundTextWidget : public QWidget {
    Q_OBJECT
    // The text as the widget shows it: empty while it is hidden (what accessibility tools and
    // the screen tests read).
    Q_PROPERTY(QString shownText READ shownText)

public:
    explicit KXBackgroundTextWidget(QWidget* parent);

    QString shownText() const { return m_textVisible ? m_text : QString(); }

    void setText(const QString& text);
    void setTextColor(const QColor& color);
    // The pixel size of the text's font.
    void setPixelSize(int size);
    void setTextVisible(bool visible);
    // The y of the text's baseline.
    void setTextTop(int top);
    void setTextFont(const QFont& font);
    // The divider shows only together with the text.
    void setLineVisible(bool visible);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_textVisible = false;
    bool m_lineVisible = false;
    int m_textTop = 0;
    QFont m_font;
    QString m_text;
    QColor m_textColor = QColor(0x66, 0x66, 0x66);
};
