#include "ui/setting/settingversioncheckwidget.h"

#include <QMovie>
#include <QPointer>

#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvasysutils.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/setting/ui_settingversioncheckwidget.h"

namespace {

constexpr int kMovieSide = 32;

// The context's record of the newest version; null without a core.
const ZorvaNewestVersion* newestVersion() {
    return ZorvaAppGetVersionInfo(ZorvaAppGlobals::instance()->appContext());
}

// A fixed-size field as UTF-8 text: a server's text that fills its field has no terminator.
template <size_t N>
QString utf8Field(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

QString uiText(const char* key) {
    return ZorvaStringConstant::tr(key);
}

}  // namespace

SettingVersionCheckWidget::SettingVersionCheckWidget() : m_ui(new Ui::SettingVersionCheckWidget) {
    m_ui->setupUi(this);

    char running[SYS_VERSION_TEXT_SIZE] = {};
    SysGetFileVersion(running);
    running[sizeof(running) - 1] = '\0';
    const QString runningVersion = QString::fromUtf8(running);
    QString newestName;
    QString notes;
    if (const ZorvaNewestVersion* newest = newestVersion()) {
        newestName = utf8Field(newest->szVersionName);
        notes = utf8Field(newest->szVersionLog);
    }

    m_ui->labelCheckPageCurrentVersion->setText(runningVersion);
    m_ui->iconCheckFail->hide();
    m_ui->labelCheckFailHint->hide();
    m_ui->labelHasBeenNewestHint->hide();
    m_ui->labelCheckingCycleMovie->hide();
    m_ui->btnCheckVersionUpdate->show();
    connect(m_ui->btnCheckVersionUpdate, &QPushButton::clicked, this,
            &SettingVersionCheckWidget::slotBtnCheckVersionUpdateClicked);

    m_ui->labelCurrentVersion->setText(uiText("ZORVAAPP_CURRENT_VERSION_FMT").arg(runningVersion));
    m_ui->labelNewestVersion->setText(uiText("ZORVAAPP_NEWEST_VERSION_FMT").arg(newestName));
    m_ui->versionInfoTextEdit->setPlainText(QString::fromUtf8("更新详情:") + QLatin1Char('\n') +
                                            notes);

    m_ui->progressPieWidget->setRange(0, 100);
    m_ui->progressPieWidget->setProgress(0);
    m_ui->progressPieWidget->hide();
    m_ui->iconNewestVersionDownloadFail->hide();
    m_ui->labelNewVersionDownloadFinished->hide();
    connect(m_ui->btnOK, &QPushButton::clicked, this, &SettingVersionCheckWidget::slotBtnOKClicked);
    connect(m_ui->btnCancel, &QPushButton::clicked, this,
            &SettingVersionCheckWidget::slotBtnCancelClicked);

    // The update page until the installer on disk is checked: its digest is read off the GUI
    // thread, and a checked installer then offers the installation.
    m_ui->iconNewestVersionDownloadSuccess->hide();
    applyVersionState(kUpdateAvailable);
    ZorvaAppGlobals::instance()->verifyDownloadedUpdate(this, [this](bool downloaded,
                                                                     const QString&) {
        if (!m_stateChosen) {
            m_ui->iconNewestVersionDownloadSuccess->setVisible(downloaded);
            applyVersionState(downloaded ? kDownloaded : kUpdateAvailable);
        }
        emit signalInstallerChecked(downloaded);
    });

    m_cancelConfirmation = new KXWarningDialog(this, KXWarningWidget::kNoIcon, true);
}

SettingVersionCheckWidget::~SettingVersionCheckWidget() {
    delete m_ui;
}

void SettingVersionCheckWidget::setVersionState(int state) {
    m_stateChosen = true;
    applyVersionState(state);
}

void SettingVersionCheckWidget::applyVersionState(int state) {
    m_versionState = state;
    m_ui->stackedWidget->setCurrentWidget(m_ui->pageDownload);
    switch (state) {
        case kCheckPage:
            m_ui->stackedWidget->setCurrentWidget(m_ui->pageCheck);
            break;
        case kUpdateAvailable:
            m_ui->btnOK->setText(uiText("ZORVAAPP_VERSION_ACTION_UPDATE_NOW"));
            break;
        case kDownloading:
            m_ui->labelNewVersionDownloadFinished->setText(
                uiText("ZORVAAPP_VERSION_DOWNLOADING_FMT").arg(0));
            m_ui->labelNewVersionDownloadFinished->show();
            m_ui->progressPieWidget->show();
            m_ui->btnOK->hide();
            m_ui->btnCancel->setText(uiText("ZORVAAPP_VERSION_ACTION_CANCEL_DOWNLOAD"));
            m_ui->btnCancel->show();
            break;
        case kDownloaded:
            m_ui->labelNewVersionDownloadFinished->setText(
                uiText("ZORVAAPP_VERSION_DOWNLOAD_FINISH"));
            m_ui->labelNewVersionDownloadFinished->show();
            m_ui->progressPieWidget->hide();
            m_ui->btnOK->setText(uiText("ZORVAAPP_VERSION_ACTION_INSTALL"));
            break;
        default:
            break;
    }
}

void SettingVersionCheckWidget::setDownloadResult(int failed, QString text) {
    if (m_versionState == kCheckPage) {
        m_ui->stackedWidget->setCurrentWidget(m_ui->pageCheck);
        return;
    }
    // The pie keeps its state: only the downloaded state hides it.
    m_ui->iconNewestVersionDownloadSuccess->setVisible(failed == 0);
    m_ui->iconNewestVersionDownloadFail->setVisible(failed != 0);
    if (failed != 0) {
        m_ui->labelNewVersionDownloadFinished->setText(text);
    }
    m_ui->labelNewVersionDownloadFinished->show();
    m_ui->btnOK->setText(failed != 0 ? uiText("ZORVAAPP_VERSION_ACTION_RETRY")
                                     : uiText("ZORVAAPP_VERSION_ACTION_INSTALL"));
    m_ui->btnOK->show();
    if (failed != 0) {
        m_ui->btnCancel->setText(uiText("ZORVAAPP_VERSION_ACTION_CANCEL"));
    }
    m_ui->btnCancel->setVisible(failed != 0);
}

void SettingVersionCheckWidget::slotCheckNewestVersionFinished(int iErrorCode,
                                                               QString pErrorString) {
    if (m_checkingMovie != nullptr) {
        m_checkingMovie->stop();
    }
    m_ui->labelCheckingCycleMovie->hide();
    m_ui->btnCheckVersionUpdate->show();
    if (iErrorCode == 0) {
        // A newer version is offered by the main window itself.
        const ZorvaNewestVersion* newest = newestVersion();
        if (newest != nullptr && newest->iVersionCode <= kOwnVersionCode) {
            m_ui->labelHasBeenNewestHint->show();
        }
    } else if (iErrorCode == kNoNewerVersion) {
        m_ui->labelHasBeenNewestHint->show();
    } else {
        m_ui->iconCheckFail->show();
        m_ui->labelCheckFailHint->setText(pErrorString);
        m_ui->labelCheckFailHint->show();
    }
}

void SettingVersionCheckWidget::slotGetDownloadingProgress(int iProgress) {
    m_ui->progressPieWidget->setProgress(iProgress);
    m_ui->labelNewVersionDownloadFinished->setText(
        uiText("ZORVAAPP_VERSION_DOWNLOADING_FMT").arg(iProgress));
}

void SettingVersionCheckWidget::slotBtnOKClicked() {
    switch (m_versionState) {
        case kUpdateAvailable:
            emit signalDownloadNewestVersion();
            break;
        case kDownloaded:
            // An installer that went missing or changed since its download is fetched again.
            if (m_okPending) {
                break;
            }
            m_okPending = true;
            ZorvaAppGlobals::instance()->verifyDownloadedUpdate(
                this, [this](bool downloaded, const QString&) {
                    m_okPending = false;
                    emit signalInstallerChecked(downloaded);
                    if (downloaded) {
                        emit signalInstallNewestVersion();
                    } else {
                        emit signalDownloadNewestVersion();
                    }
                });
            break;
        default:
            break;
    }
}

void SettingVersionCheckWidget::slotBtnCancelClicked() {
    if (m_versionState != kDownloading) {
        emit signalSimulateDone(2);
        return;
    }
    // The confirmation runs its own event loop, in which the main window may close and delete
    // this panel's dialog (the download ending is a new occasion): nothing is touched then.
    QPointer<SettingVersionCheckWidget> self(this);
    const int answer = m_cancelConfirmation->showModal(
        uiText("ZORVAAPP_VERSION_TIP"), uiText("ZORVAAPP_VERSION_CANCEL_TIP"), QString());
    if (self == nullptr || answer != 1) {
        return;
    }
    const ZorvaNewestVersion* newest = newestVersion();
    if (newest != nullptr && newest->iUpgradeLevel == kForcedUpgradeLevel) {
        // A forced update cannot be skipped: the main window ends the program on 2.
        onSimulateClick(2);
        return;
    }
    emit signalNewestVersionDownloadCancelClicked();
    if (self != nullptr) {
        onSimulateClick(1);
    }
}

void SettingVersionCheckWidget::slotBtnCheckVersionUpdateClicked() {
    m_ui->iconCheckFail->hide();
    m_ui->labelCheckFailHint->hide();
    m_ui->labelHasBeenNewestHint->hide();
    m_ui->btnCheckVersionUpdate->hide();
    m_ui->labelCheckingCycleMovie->show();

    // A new animation for every check; the label lets go of the older one before it goes.
    auto movie = std::make_unique<QMovie>(QString::fromLatin1(kLoadingGif));
    movie->setScaledSize(QSize(kMovieSide, kMovieSide));
    QMovie* raw = movie.get();
    // The GIF loops. One that does not load ends at once on every start, so only a readable
    // GIF restarts (restarting any would recurse without end).
    connect(raw, &QMovie::finished, this, [raw] {
        if (raw->isValid()) {
            raw->start();
        }
    });
    m_ui->labelCheckingCycleMovie->setMovie(raw);
    m_checkingMovie = std::move(movie);
    m_checkingMovie->start();

    emit singleCheckNewestVersion();
}
