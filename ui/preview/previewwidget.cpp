#include "ui/preview/previewwidget.h"

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {}

void PreviewWidget::closeMotorControlDialog(int iReason) {
    (void)iReason;
}

void PreviewWidget::closeFishEyeControl() {}

void PreviewWidget::hideImageSettingDialog() {}

void PreviewWidget::startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval) {
    (void)listDevId;
    (void)iWinNum;
    (void)iInterval;
}
