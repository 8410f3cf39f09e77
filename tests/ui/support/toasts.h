#pragma once

// Waiting for and clearing the client's toast from a screen test.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QString>
#include <QThread>

#include "ui/kit/kxtoastdialog.h"

namespace uitest {

// Whether the toast comes to show `text` within a few seconds (earlier toasts may still be
// queued before it).
inline bool toastShows(const QString& text) {
    for (int i = 0; i < 200; ++i) {
        KXToastDialog* toast = KXToastDialog::instance();
        if (toast->isVisible() && toast->textLabel()->text() == text) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return false;
}

// Ends the shown toast and every queued one, so that the next case starts without any.
inline void dropToasts() {
    KXToastDialog* toast = KXToastDialog::instance();
    while (toast->queuedCount() > 0 || toast->isVisible()) {
        toast->slotTimeOut();
        QCoreApplication::processEvents();
    }
}

}  // namespace uitest
