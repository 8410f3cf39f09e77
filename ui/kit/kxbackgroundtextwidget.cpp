/*
 * Keeps the text's look and position in plain members and uses them in one paint pass: style-sheet
 * background, then text, then divider. Hidden text ends the pass after the background.
 */
#include "ui/kit/kxbackgroundtextwidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

// The divider's ends are fixed pixel columns: the list it sits under is laid out for them.
constexpr int kLineLeft = 16;
constexpr int kLineRight = 784;
const QColor kLineColor(0xE6, 0xE6, 0xE6);

}  // namespace

KXBackgroundTextWidget::KXBackgroundTextWidget(QWidget* parent) : QWidget(parent) {}

void KXBackgroundTextWidget::setText(const QString& text) {
    m_text = text;
}

void KXBackgroundTextWidget::setTextColor(const QColor& color) {
    m_textColor = color;
}

void KXBackgroundTextWidget::setPixelSize(int size) {
    // QFont refuses sizes below 1 with a warning and keeps its size.
    if (size > 0) {
        m_font.setPixelSize(size);
    }
}

void KXBackgroundTextWidget::setTextVisible(bool visible) {
    m_textVisible = visible;
}

void KXBackgroundTextWidget::setTextTop(int top) {
    m_textTop = top;
}

// Replaces the whole font, including a size given through setPixelSize, so set the font first and
// the size after it.
void KXBackgroundTextWidget::setTextFont(const QFont& font) {
    m_font = font;
}

void KXBackgroundTextWidget::setLineVisible(bool visible) {
    m_lineVisible = visible;
}

void KXBackgroundTextWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent shows its style-sheet background only if it draws
    // PE_Widget itself.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
    if (!m_textVisible) {
        return;
    }
    painter.setPen(m_textColor);
    painter.setFont(m_font);
    // In an 800 px widget a 200 px text starts at x = 300. Text wider than the widget gets a
    // negative x and is cut at both ends.
    const int textWidth = QFontMetrics(m_font).horizontalAdvance(m_text);
    painter.drawText(QPoint(static_cast<int>((width() - textWidth) * 0.5), m_textTop), m_text);
    if (m_lineVisible) {
        const int bottom = height() - 1;
        painter.setPen(kLineColor);
        painter.drawLine(kLineLeft, bottom, kLineRight, bottom);
    }
}
