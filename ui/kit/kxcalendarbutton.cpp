/*
 * Draws a calendar cell in two layers: a style sheet chosen from the enabled state and flags, then
 * a dot painted over it for marked cells. The flag setters store their value and request a
 * repaint; those that affect the colours go through applyLook first, which swaps the sheet only
 * when its text differs. The owner can therefore set every flag again on each redraw at little
 * cost.
 */
#include "ui/kit/kxcalendarbutton.h"

#include <QEvent>
#include <QPainter>

KXCalendarButton::KXCalendarButton(QWidget* parent) : QPushButton(parent) {
    applyLook();
}

void KXCalendarButton::reset() {
    setText(QString());
    m_today = false;
    m_selected = false;
    setEnabled(false);
    applyLook();
    update();
}

void KXCalendarButton::setDayEnabled(bool enabled) {
    setEnabled(enabled);
    applyLook();
    update();
}

// No applyLook here: the mark has no part in the style sheet and shows up only in paintEvent.
void KXCalendarButton::setMarked(bool marked) {
    m_marked = marked;
    update();
}

void KXCalendarButton::setSelected(bool selected) {
    m_selected = selected;
    applyLook();
    update();
}

void KXCalendarButton::setToday(bool today) {
    m_today = today;
    applyLook();
    update();
}

// The order of the tests is the priority: disabled beats selected, and selected beats today.
// Today's cell, when selected, is thus white on blue, and a disabled cell stays grey whatever its
// flags.
QString KXCalendarButton::stateStyleSheet() const {
    if (!isEnabled()) {
        return QStringLiteral(
            "QPushButton{background: #FFFFFF;color: #B3B3B3;font-size: 11px;line-height: 11px;}");
    }
    if (m_selected) {
        return QStringLiteral(
            "QPushButton{background-color: #1785E6;color: #FFFFFF;font-size: 11px;line-height: "
            "11px;}");
    }
    if (m_today) {
        return QStringLiteral(
            "QPushButton{background: #FFFFFF;color: #1785E6;font-size: 11px;line-height: 11px;}");
    }
    return QStringLiteral(
        "QPushButton{background: #FFFFFF;color: #333333;font-size: 11px;line-height: "
        "11px;}QPushButton:hover{background: #FFFFFF;color: #1785E6;font-size: 11px;line-height: "
        "11px;}");
}

// The state's style sheet is applied when a flag or the enabled state changes rather than in
// every paint, which would repolish the cell and paint it again.
void KXCalendarButton::applyLook() {
    const QString sheet = stateStyleSheet();
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
}

// Also catches a change that did not come through setDayEnabled, such as a parent being disabled.
// Setting the sheet raises other change events but not EnabledChange, so this does not call itself
// again.
void KXCalendarButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        applyLook();
    }
}

void KXCalendarButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!isEnabled() || !m_marked) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // White when selected, because the blue dot would vanish against the selected cell's blue
    // background.
    const QColor color = m_selected ? QColor(Qt::white) : QColor(0x17, 0x85, 0xE6);
    painter.setPen(color);
    painter.setBrush(color);
    // Centred near the bottom edge: in a 24 by 24 cell the dot's rectangle starts at x = (24 - 4)
    // / 2 = 10 and y = 24 - 7 = 17.
    painter.drawEllipse(QRect((width() - kMarkSize) / 2, height() - 7, kMarkSize, kMarkSize));
}
