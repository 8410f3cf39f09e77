/*
 * Shows the general settings in a panel and writes them to the system and the core on Save. The
 * constructor loads the stored values first and connects the embedded download widget last. Save
 * writes its own settings in sequence, gathers failures in m_writeFailed, and then either finishes
 * at once or hands over to the download widget's check. In the second case the work continues in
 * slotSanityResult(), possibly much later, which is why the failure flag is a member.
 */
#include "ui/setting/settingoptionwidget.h"

#include <algorithm>
#include <iterator>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/app/zorvaapp.h"
#include "core/app/zorvasysutils.h"
#include "core/store/zorvaappconfig.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/setting/settingdownloadmodewidget.h"
#include "ui/setting/settingfolderrule.h"
#include "ui_settingoptionwidget.h"

namespace {

QString text(const char* key) {
    return ZorvaStringConstant::tr(key);
}

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

}  // namespace

// The two-argument setParent() keeps the window flags that the base class has set; the
// one-argument form would reset the window type and embed the panel in its parent. Without a
// parent it stays a top-level widget.
SettingOptionWidget::SettingOptionWidget(QWidget* parent) : m_ui(new Ui::SettingOptionWidget) {
    if (parent != nullptr) {
        setParent(parent, windowFlags());
    }
    m_ui->setupUi(this);
    bindForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    m_videoEditSettingWidget->hide();
    m_settingDownloadModeWidget->setLabelTexts(text("VIDEO_EDIT_DOWNLOAD_MODE"),
                                               text("VIDEO_EDIT_DOWNLOAD_TO"), 102, 102);
    adjustSize();
    m_labelWarning->hide();

    m_checkBoxAutoBoot->setChecked(SysGetAutoStart(kAutoStartName) != 0);
    // Mode 0 is hardware decoding, so the box is ticked for 0; save() maps it back the same way.
    m_checkBoxHWDecode->setChecked(ZorvaAppGetDecodeMode(context()) == 0);

    connect(m_lineEditStoragePath, &QLineEdit::textChanged, this,
            &SettingOptionWidget::slotLineEditChanged);
    connect(m_btnChangePath, &QPushButton::clicked, this,
            &SettingOptionWidget::slotBtnChangePahtClicked);
    connect(m_btnSave, &QPushButton::clicked, this, &SettingOptionWidget::slotActionBtnClicked);
    connect(m_btnCancel, &QPushButton::clicked, this, &SettingOptionWidget::slotActionBtnClicked);
    for (QRadioButton* button : {m_btnQuit, m_btnTray, m_btnQuery, m_btnRemember}) {
        connect(button, &QRadioButton::clicked, this, &SettingOptionWidget::slotRadioButtonClick);
    }

    const char* media = ZorvaAppGetExternalDataPath(context());
    // textChanged is already connected, so this runs checkStoragePath(), which shows the warning
    // label. That is why the label is hidden once more below.
    m_lineEditStoragePath->setText(media != nullptr ? QString::fromUtf8(media) : QString());
    m_lineEditStoragePath->setCursorPosition(0);
    // The start value is no input of the user's: no message for it yet.
    m_labelWarning->hide();

    // Loaded before the download widget's signals are connected, so an overlong stored path puts
    // no message on the label. The size signal is missed too, and loadDownloadSettings() makes up
    // for it by calling slotAdjustSize() itself.
    loadDownloadSettings();

    connect(m_settingDownloadModeWidget, &SettingDownloadModeWidget::signalShowLabelError, this,
            &SettingOptionWidget::slotShowLabelError);
    connect(m_settingDownloadModeWidget, &SettingDownloadModeWidget::signalAdjustSize, this,
            &SettingOptionWidget::slotAdjustSize);
    connect(m_settingDownloadModeWidget, &SettingDownloadModeWidget::signalSanityResult, this,
            &SettingOptionWidget::slotSanityResult);
}

void SettingOptionWidget::bindForm() {
    m_checkBoxAutoBoot = m_ui->checkBoxAutoBoot;
    m_checkBoxHWDecode = m_ui->checkBoxHWDecode;
    m_btnQuit = m_ui->btnQuit;
    m_btnTray = m_ui->btnTray;
    m_lineEditStoragePath = m_ui->lineEditStoragePath;
    m_btnChangePath = m_ui->btnChangePath;
    m_videoEditSettingWidget = m_ui->videoEditSettingWidget;
    m_btnQuery = m_ui->btnQuery;
    m_btnRemember = m_ui->btnRemember;
    m_settingDownloadModeWidget = m_ui->settingDownloadModeWidget;
    m_labelWarning = m_ui->labelWarning;
    m_btnCancel = m_ui->btnCancel;
    m_btnSave = m_ui->btnSave;
}

// Reads the stored mode and target into the form. Mode 0 asks at each download, 1 is speed and 2
// is compatible; the last two are shown as the "remember" choice.
void SettingOptionWidget::loadDownloadSettings() {
    int32_t mode = 0;
    int32_t toLocal = 1;
    // The call takes no lengths, so these buffers must keep the sizes given by the core's
    // configuration header.
    char localPath[ZORVA_CONFIG_PATH_SIZE] = {};
    char serverPath[ZORVA_CONFIG_PATH_SIZE] = {};
    char userName[ZORVA_CONFIG_USER_NAME_SIZE] = {};
    char password[ZORVA_CONFIG_PASSWORD_SIZE] = {};
    // After a failed read the outputs may be partly filled, so they are all put back to the
    // defaults: ask, local folder, empty texts.
    if (ZorvaAppGetDownloadSettings(context(), &mode, &toLocal, localPath, serverPath, userName,
                                    password) != 0) {
        mode = 0;
        toLocal = 1;
        localPath[0] = serverPath[0] = userName[0] = password[0] = '\0';
    }
    if (mode == 0) {
        m_btnQuery->setChecked(true);
        m_btnRemember->setChecked(false);
        showDownloadGroup(false);
        m_settingDownloadModeWidget->setSpeedMode(true);
    } else {
        m_btnQuery->setChecked(false);
        m_btnRemember->setChecked(true);
        showDownloadGroup(true);
        m_settingDownloadModeWidget->setSpeedMode(mode == 1);
    }
    m_settingDownloadModeWidget->setLocal(toLocal != 0);
    slotAdjustSize();
    // An empty stored path leaves the data folder that the download widget's constructor has put
    // into the edit.
    if (localPath[0] != '\0') {
        m_settingDownloadModeWidget->setLocalPath(QString::fromUtf8(localPath));
    }
    // These fields are read as Latin-1 because saveSettings() writes them so, whereas the local
    // path is UTF-8 in both directions.
    m_settingDownloadModeWidget->setServerPath(QString::fromLatin1(serverPath));
    m_settingDownloadModeWidget->setUsername(QString::fromLatin1(userName));
    m_settingDownloadModeWidget->setPassword(QString::fromLatin1(password));
    // Wiped: the password is not kept on the stack after it went into its field.
    std::fill(std::begin(password), std::end(password), '\0');
}

// Visibility changes first, because a hidden child takes no room in the layout and adjustSize()
// must see the new state.
void SettingOptionWidget::showDownloadGroup(bool remember) {
    m_settingDownloadModeWidget->setVisible(remember);
    adjustSize();
    emit signalAdjustSize();
}

SettingOptionWidget::~SettingOptionWidget() {
    delete m_ui;
}

// Exactly 1 selects the tray; any other value selects quitting.
void SettingOptionWidget::setTrayOnClose(int trayOnClose) {
    m_btnTray->setChecked(trayOnClose == 1);
    m_btnQuit->setChecked(trayOnClose != 1);
}

bool SettingOptionWidget::isTrayOnClose() const {
    return m_btnTray->isChecked();
}

void SettingOptionWidget::slotBtnChangePahtClicked() {
    // Our paths keep '/' as the separator; the chooser gets and gives them that way.
    const QString chosen = settingfolder::chooseFolder(this, m_lineEditStoragePath->text());
    if (chosen.isEmpty()) {
        return;
    }
    m_lineEditStoragePath->setText(chosen);
    m_lineEditStoragePath->setCursorPosition(0);
}

// Starts with the error look and takes it back only at the end, so an early return just has to set
// its text. On success the label stays shown but empty. Unlike the download folder, an empty path
// is refused here.
bool SettingOptionWidget::checkStoragePath() {
    const QString path = m_lineEditStoragePath->text();
    m_lineEditStoragePath->setStyleSheet(settingfolder::errorEditStyle());
    m_labelWarning->clear();
    m_labelWarning->show();
    if (path.isEmpty()) {
        m_labelWarning->setText(text("ZORVAAPP_PATH_INVALID_PATH"));
        return false;
    }
    if (!settingfolder::pathFits(path)) {
        m_labelWarning->setText(text("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"));
        return false;
    }
    m_lineEditStoragePath->setStyleSheet(settingfolder::normalEditStyle());
    return true;
}

void SettingOptionWidget::slotLineEditChanged(QString str) {
    Q_UNUSED(str);
    checkStoragePath();
}

// Cancel passes 0 to onSimulateClick(), while a finished save passes 1.
void SettingOptionWidget::slotActionBtnClicked() {
    if (sender() == m_btnSave) {
        save();
    } else if (sender() == m_btnCancel) {
        onSimulateClick(0);
    }
}

// Autostart and decode mode are written before the path is checked, so they stay written when the
// path is refused. A refused path ends the save with the message on the label, no toast, and the
// panel still open.
void SettingOptionWidget::save() {
    ZorvaAppContext* handle = context();
    // The entry runs this very program; a quoted absolute path of any length.
    const QByteArray program = QCoreApplication::applicationFilePath().toUtf8();
    const int autoStart = SysSetAutoStart(kAutoStartName, program.constData(),
                                          m_checkBoxAutoBoot->isChecked() ? 1 : 0);
    const int decode = ZorvaAppSetDecodeMode(handle, m_checkBoxHWDecode->isChecked() ? 0 : 1);
    // A failed write does not stop the sequence; it is remembered for the final toast. The plain
    // assignment also drops the result of an earlier attempt.
    m_writeFailed = autoStart != 0 || decode != 0;
    if (!checkStoragePath()) {
        return;
    }
    const QString path = m_lineEditStoragePath->text();
    if (settingfolder::makeFolders(path) != 0) {
        m_lineEditStoragePath->setStyleSheet(settingfolder::errorEditStyle());
        m_labelWarning->setText(text("ZORVAAPP_PATH_INVALID_PATH"));
        m_labelWarning->show();
        return;
    }
    const int media =
        ZorvaAppSetExternalDataPathKey(handle, settingfolder::pathBytes(path).constData());
    const int tray = ZorvaAppSetTrayOnClose(handle, m_btnTray->isChecked() ? 1 : 0);
    m_writeFailed = m_writeFailed || media != 0 || tray != 0;
    // Asking each time needs just mode 0, so the stored download target is left as it is and the
    // save finishes here.
    if (m_btnQuery->isChecked()) {
        const int mode = ZorvaAppSetDownloadMode(handle, 0);
        finishSave(m_writeFailed || mode != 0);
    } else if (m_btnRemember->isChecked()) {
        // Must come before validate(): a folder check emits its result inside that call, and
        // slotSanityResult() then hides the loading state. In the reverse order it would be shown
        // after the save had ended and would stay.
        showLoading(false);
        m_settingDownloadModeWidget->validate();
    }
}

// Reports the outcome and ends the panel with 1 in both cases; a failed write changes the toast,
// not the ending.
void SettingOptionWidget::finishSave(bool failed) {
    if (failed) {
        showErrorToast(text("ZORVAAPP_SETTING_SAVE_SETTING_FAILED"));
    } else {
        showSuccessToast(text("ZORVAAPP_SETTING_SAVE_SETTING_SUCCESS"));
    }
    onSimulateClick(1);
}

// Affects the form only; nothing is stored before save(). Both buttons of a pair are set together
// so that they never agree.
void SettingOptionWidget::slotRadioButtonClick() {
    QObject* button = sender();
    if (button == m_btnQuit) {
        setTrayOnClose(0);
    } else if (button == m_btnTray) {
        setTrayOnClose(1);
    } else if (button == m_btnQuery) {
        m_btnQuery->setChecked(true);
        m_btnRemember->setChecked(false);
        showDownloadGroup(false);
    } else if (button == m_btnRemember) {
        m_btnQuery->setChecked(false);
        m_btnRemember->setChecked(true);
        showDownloadGroup(true);
    }
}

// The download widget shares the label with the storage path check, so the latest message replaces
// the earlier one.
void SettingOptionWidget::slotShowLabelError(bool show, QString text) {
    m_labelWarning->setVisible(show);
    m_labelWarning->setText(text);
}

// Second half of save() for the "remember" choice. A refused check leaves the panel open, so that
// the input can be corrected and saved again.
void SettingOptionWidget::slotSanityResult(bool ok) {
    hideLoading();
    if (!ok) {
        showErrorToast(text("ZORVAAPP_SETTING_SAVE_SETTING_FAILED"));
        return;
    }
    // saveSettings() has to stand on the left: with m_writeFailed first, an earlier failure would
    // short-circuit the OR and the download settings would not be written.
    finishSave(m_settingDownloadModeWidget->saveSettings() != 0 || m_writeFailed);
}

// Passes a size change on outwards: the panel fits itself to its content first, then tells its own
// container.
void SettingOptionWidget::slotAdjustSize() {
    adjustSize();
    emit signalAdjustSize();
}
