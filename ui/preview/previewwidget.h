#pragma once

#include <QStringList>
#include <QWidget>

// Page 0 of the main window: live preview.
class PreviewWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget* parent = nullptr);

    // Closes the PTZ dialog; reason 0 to 9 says who asked.
    void closeMotorControlDialog(int iReason);
    void closeFishEyeControl();
    void hideImageSettingDialog();
    // Tours the devices on iWinNum windows, iInterval seconds a round.
    void startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval);

signals:
    void signalSetPreviewTourRoundMode(bool bOn);
    void signalBackToTourGroupTab();
};
