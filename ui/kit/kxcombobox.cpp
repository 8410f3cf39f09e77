#include "ui/kit/kxcombobox.h"

#include <QFrame>
#include <QWheelEvent>

KXComboBox::KXComboBox(QWidget* parent) : QComboBox(parent) {}

void KXComboBox::setPopupOffset(int px) {
    m_popupOffset = px;
}

void KXComboBox::setCurrentByData(QVariant value, int role) {
    for (int i = 0; i < count(); ++i) {
        if (itemData(i, role) == value) {
            setCurrentIndex(i);
        }
    }
}

void KXComboBox::showPopup() {
    QComboBox::showPopup();
    // The popup's frame is the box's first QFrame descendant; QComboBox places it above the
    // box when there is no room below, and the lists always want it below.
    auto* frame = findChild<QFrame*>();
    if (frame == nullptr) {
        return;
    }
    frame->setAttribute(Qt::WA_Mapped);
    frame->move(frame->x(), mapToGlobal(QPoint(0, 0)).y() + height() + m_popupOffset);
}

void KXComboBox::wheelEvent(QWheelEvent* event) {
    // Taken and dropped: an ignored wheel event would scroll the surrounding area instead.
    event->accept();
}
