#pragma once

#include <QString>

#include <memory>

#include "ui/kit/kxtitleabstractwidget.h"

class KXWarningDialog;
class QMovie;

namespace Ui {
class SettingVersionCheckWidget;
}

// The content of the version dialog. The check page shows the running version and asks the main
// window for a version check; the update page shows the newest version with its notes and walks
// the user through its download and installation. The panel does no network work: its buttons
// emit signals and close the dialog, and the main window feeds the outcomes back through the
// slots, setVersionState and setDownloadResult. Everything runs on the GUI thread.
class SettingVersionCheckWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    // The version state; each but the first shows the update page.
    enum VersionState { kCheckPage = 0, kUpdateAvailable = 1, kDownloading = 2, kDownloaded = 3 };
    // The version code of this build; the main window sends the same in its version request.
    static constexpr int kOwnVersionCode = 11;
    // The upgrade level of a forced update: cancelling its download ends the program.
    static constexpr int kForcedUpgradeLevel = 2000;
    // The version request's answer when the server knows nothing newer.
    static constexpr int kNoNewerVersion = -23001;
    static constexpr const char* kLoadingGif = ":/ZorvaUtility/Resources/Loading.gif";

    // No parent: the dialog that shows the panel takes it over.
    SettingVersionCheckWidget();
    ~SettingVersionCheckWidget() override;

    int versionState() const { return m_versionState; }
    // A state set here stands: the start check of the installer on disk no longer changes it.
    void setVersionState(int state);
    // The end of a download: failed 0 offers the installation, otherwise the text shows with
    // a retry.
    void setDownloadResult(int failed, QString text);

    // The confirmation that Cancel asks during a download.
    KXWarningDialog* cancelConfirmation() const { return m_cancelConfirmation; }
    // The waiting animation of the latest check; null before the first.
    QMovie* checkingMovie() const { return m_checkingMovie.get(); }

signals:
    void signalInstallNewestVersion();
    void signalDownloadNewestVersion();
    void singleCheckNewestVersion();
    void signalNewestVersionDownloadCancelClicked();
    // The installer on disk has been checked, for the start state or for a click on OK.
    void signalInstallerChecked(bool downloaded);

public slots:
    void slotCheckNewestVersionFinished(int iErrorCode, QString pErrorString);
    void slotGetDownloadingProgress(int iProgress);
    void slotBtnOKClicked();
    void slotBtnCancelClicked();
    void slotBtnCheckVersionUpdateClicked();

private:
    void applyVersionState(int state);

    Ui::SettingVersionCheckWidget* m_ui;
    int m_versionState = kCheckPage;
    // Set once someone chose the state; the start check then keeps out of it.
    bool m_stateChosen = false;
    // OK was clicked in the downloaded state and the installer is being checked.
    bool m_okPending = false;
    std::unique_ptr<QMovie> m_checkingMovie;
    KXWarningDialog* m_cancelConfirmation = nullptr;
};
