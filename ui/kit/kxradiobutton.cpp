/*
 * Fills a button style option from the radio button's current state and has the style paint it as
 * a push button.
 */
#include "ui/kit/kxradiobutton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

KXRadioButton::KXRadioButton(QWidget* parent) : QRadioButton(parent) {}

void KXRadioButton::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}
