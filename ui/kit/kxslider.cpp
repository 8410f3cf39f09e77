#include "ui/kit/kxslider.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

KXSlider::KXSlider(QWidget* parent) : QSlider(parent) {}

void KXSlider::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    // Always the horizontal position: the class serves horizontal sliders. A press outside the
    // widget (only a synthesised one can be) and an empty width give the nearest end, so the
    // rounding never leaves the int range and the signal carries the value the slider holds.
    double value = minimum();
    if (width() > 0) {
        const double share = event->localPos().x() / width();
        value = minimum() + share * (static_cast<double>(maximum()) - minimum());
        value = std::clamp(value, static_cast<double>(minimum()), static_cast<double>(maximum()));
    }
    const int rounded = qRound(value);
    setValue(rounded);
    // A receiver of the signal may delete the slider (a page that rebuilds its controls).
    const QPointer<KXSlider> alive(this);
    emit signalKXSliderPress(rounded);
    if (alive.isNull()) {
        return;
    }
    if (QWidget* parent = parentWidget()) {
        QEvent pressed(static_cast<QEvent::Type>(kPressEventType));
        QCoreApplication::sendEvent(parent, &pressed);
    }
}
