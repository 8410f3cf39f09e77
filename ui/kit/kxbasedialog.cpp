/*
 * Places a dialog over its parent through centerOnParent on both resize and show, and refits the
 * loading overlay on resize.
 */
#include "ui/kit/kxbasedialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <algorithm>

KXBaseDialog::KXBaseDialog(QWidget* parent) : QDialog(parent), KXAbstractBaseImpl(this) {}

void KXBaseDialog::centerOnParent() {
    QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    const QRect parentRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), parentRect);
    QScreen* screen = parent->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // With x 0 to 1919 available, a 400 px dialog aimed at 1700 lands at 1519. A 2000 px one gives
    // -81, which the outer max lifts to 0.
    const int x = std::max(available.left(), std::min(available.right() - width(), placed.x()));
    const int y = std::max(available.top(), std::min(available.bottom() - height(), placed.y()));
    move(x, y);
}

void KXBaseDialog::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    centerOnParent();
    QDialog::resizeEvent(event);
}

void KXBaseDialog::showEvent(QShowEvent* event) {
    // Moving first marks the dialog as moved, so QDialog::showEvent does not apply its own
    // placement.
    centerOnParent();
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
}
