#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class KXSanityCheckEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Ui {
class SettingDownloadModeWidget;
}

// Where downloaded clips go (a folder on this machine, or an upload server with its user and
// password) and how they are written (speed or compatible mode). It lives inside the system
// settings panel, which fills it, asks it to check its input on Save and then to write it.
// Checking an upload server is a request to the management server; its answer comes back on
// the UI event bus. GUI thread only.
class SettingDownloadModeWidget : public QWidget {
    Q_OBJECT

public:
    // The byte limits of the upload-server fields: the smaller of the check request's and the
    // configuration's room, so that what was checked is what is stored.
    static constexpr int kMaxServerPathBytes = 127;
    static constexpr int kMaxUsernameBytes = 127;
    static constexpr int kMaxPasswordBytes = 35;
    // The check's detail codes that have a message of their own.
    static constexpr long long kUserOrPasswordWrong = -82401;
    static constexpr long long kServerNoResponse = -82429;

    explicit SettingDownloadModeWidget(QWidget* parent);
    ~SettingDownloadModeWidget() override;

    void setLocal(bool local);
    void setSpeedMode(bool speed);
    void setLocalPath(const QString& path);
    void setServerPath(const QString& path);
    void setUsername(const QString& name);
    void setPassword(const QString& password);
    void setLabelTexts(const QString& modeText, const QString& targetText, int modeWidth,
                       int targetWidth);
    // The outcome comes through signalSanityResult: at once for a folder, after the server's
    // answer for an upload server.
    void validate();
    // 0 when the mode and the target were both written.
    int saveSettings();

    // The id of the pending server check; 0 when none is pending.
    uint32_t pendingRequestId() const { return m_requestId; }

signals:
    void signalShowLabelError(bool show, QString text);
    void signalAdjustSize();
    void signalSanityResult(bool bSuccess);

public slots:
    void slotRadioButtonClick();
    void slotBtnChangeLocalPahtClicked();
    void slotLineEditChanged(QString str);
    void slotInputFinish();
    void slotCheckUploadServerAvailable(int iID, int iParam0, int iParam1, long long llParam);

private:
    // The form's parts under the names the panel's code uses.
    void bindForm();
    void setUpServerEdit(KXSanityCheckEdit* edit, const QString& placeholder, int maxBytes);
    void validateFolder();
    void validateServer();
    void failCheck(const QString& message);

    Ui::SettingDownloadModeWidget* m_ui;
    QWidget* m_downloadPositionWidget = nullptr;
    QLabel* m_labelDownloadTo = nullptr;
    QRadioButton* m_btnLocal = nullptr;
    QLineEdit* m_localPathEdit = nullptr;
    QPushButton* m_btnChangeLocalPath = nullptr;
    QRadioButton* m_btnServer = nullptr;
    KXSanityCheckEdit* m_serverPathEdit = nullptr;
    KXSanityCheckEdit* m_usernameEdit = nullptr;
    KXSanityCheckEdit* m_passwordEdit = nullptr;
    QWidget* m_downloadModeWidget = nullptr;
    QLabel* m_labelDownloadMode = nullptr;
    QRadioButton* m_btnCompatibleMode = nullptr;
    QRadioButton* m_btnSpeedMode = nullptr;
    uint32_t m_requestId = 0;
};
