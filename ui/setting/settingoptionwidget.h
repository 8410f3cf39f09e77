#pragma once

#include <QString>

#include "ui/kit/kxtitleabstractwidget.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SettingDownloadModeWidget;

namespace Ui {
class SettingOptionWidget;
}

// The content of the software-settings dialog: start with the desktop session, hardware
// decoding, what closing the main window does, the media folder, and the clip-download group
// (kept hidden; it still carries the stored settings and takes part in saving). The panel
// writes every setting itself on Save and closes the dialog with 1; Cancel writes nothing.
// GUI thread only.
class SettingOptionWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    // The name of the autostart entry.
    static constexpr const char* kAutoStartName = "Quendra Zorva Utility";

    // The dialog that installs the panel takes it over.
    explicit SettingOptionWidget(QWidget* parent = nullptr);
    ~SettingOptionWidget() override;

    // 1 selects minimising to the tray, anything else exiting.
    void setTrayOnClose(int trayOnClose);
    bool isTrayOnClose() const;

    SettingDownloadModeWidget* downloadModeWidget() const { return m_settingDownloadModeWidget; }

public slots:
    void slotBtnChangePahtClicked();
    void slotLineEditChanged(QString str);
    void slotActionBtnClicked();
    void slotRadioButtonClick();
    void slotShowLabelError(bool show, QString text);
    void slotSanityResult(bool ok);
    void slotAdjustSize();

private:
    // The form's parts under the names the panel's code uses.
    void bindForm();
    void loadDownloadSettings();
    void showDownloadGroup(bool remember);
    // Checks the media folder and shows why it is refused; true when it is valid.
    bool checkStoragePath();
    void save();
    void finishSave(bool failed);

    Ui::SettingOptionWidget* m_ui;
    QCheckBox* m_checkBoxAutoBoot = nullptr;
    QCheckBox* m_checkBoxHWDecode = nullptr;
    QRadioButton* m_btnQuit = nullptr;
    QRadioButton* m_btnTray = nullptr;
    QLineEdit* m_lineEditStoragePath = nullptr;
    QPushButton* m_btnChangePath = nullptr;
    QWidget* m_videoEditSettingWidget = nullptr;
    QRadioButton* m_btnQuery = nullptr;
    QRadioButton* m_btnRemember = nullptr;
    SettingDownloadModeWidget* m_settingDownloadModeWidget = nullptr;
    QLabel* m_labelWarning = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnSave = nullptr;
    // A write of this Save before the clip-download check failed: the check's end reports it.
    bool m_writeFailed = false;
};
