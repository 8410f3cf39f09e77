/*
 * Sends button codes 0, 1 and 2 straight back as the content's result and drops other codes.
 */
#include "ui/kit/kxtitleabstractwidget.h"

KXTitleAbstractWidget::KXTitleAbstractWidget() : KXBaseWidget(nullptr) {}

void KXTitleAbstractWidget::onSimulateClick(int code) {
    emit signalSimulateDone(code);
}

void KXTitleAbstractWidget::slotSimulateClick(int code) {
    if (code == 0 || code == 1 || code == 2) {
        onSimulateClick(code);
    }
}
