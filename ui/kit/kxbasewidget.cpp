/*
 * Paints the style's widget primitive before the normal paint, and calls resizeLoading ahead of
 * the base handling on each resize.
 */
#include "ui/kit/kxbasewidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

KXBaseWidget::KXBaseWidget(QWidget* parent) : QWidget(parent), KXAbstractBaseImpl(this) {}

void KXBaseWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void KXBaseWidget::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    QWidget::resizeEvent(event);
}
