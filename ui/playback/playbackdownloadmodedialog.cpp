/*
 * The path field is the single home of the chosen folder: the constructor, setLocalPath, the
 * folder chooser and the user's typing write it, and localPath reads it back. Each change of its
 * text runs slotLineEditChanged, which only recolours the field. Creating the folder waits for OK,
 * and a failed check there leaves the dialog open with an error so that the path can be corrected.
 */
#include "ui/playback/playbackdownloadmodedialog.h"

#include <QMouseEvent>

#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/setting/settingfolderrule.h"
#include "ui_playbackdownloadmodedialog.h"

PlaybackDownloadModeDialog::PlaybackDownloadModeDialog(QWidget* parent)
    : KXBaseDialog(parent), m_ui(new Ui::PlaybackDownloadModeDialog) {
    m_ui->setupUi(this);
    setFramelessWindow();
    setShadowEffect();
    m_ui->labelError->hide();
    const char* media = ZorvaAppGetExternalDataPath(ZorvaAppGlobals::instance()->appContext());
    // Without a data path the field starts empty.
    m_ui->localPathEdit->setText(media != nullptr ? QString::fromUtf8(media) : QString());
    // setText leaves the cursor at the end; moving it to 0 makes a long path show its beginning.
    m_ui->localPathEdit->setCursorPosition(0);
    connect(m_ui->btnCancel, &QPushButton::clicked, this,
            &PlaybackDownloadModeDialog::slotBtnCancelClicked);
    connect(m_ui->btnExit, &QPushButton::clicked, this,
            &PlaybackDownloadModeDialog::slotBtnCancelClicked);
    connect(m_ui->btnOk, &QPushButton::clicked, this,
            &PlaybackDownloadModeDialog::slotBtnOkClicked);
    // Connected after the first setText, so the starting folder is not length-checked until the
    // text changes or OK is clicked.
    connect(m_ui->localPathEdit, &QLineEdit::textChanged, this,
            &PlaybackDownloadModeDialog::slotLineEditChanged);
    connect(m_ui->btnChangeLocalPath, &QPushButton::clicked, this,
            &PlaybackDownloadModeDialog::slotBtnChangeLocalPahtClicked);
}

PlaybackDownloadModeDialog::~PlaybackDownloadModeDialog() {
    delete m_ui;
}

QString PlaybackDownloadModeDialog::localPath() const {
    return m_ui->localPathEdit->text();
}

void PlaybackDownloadModeDialog::setLocalPath(QString path) {
    if (!path.isEmpty()) {
        m_ui->localPathEdit->setText(path);
    }
}

// The key is looked up through ZorvaStringConstant; it is not the text shown.
void PlaybackDownloadModeDialog::showPathError(const char* key) {
    m_ui->localPathEdit->setStyleSheet(settingfolder::errorEditStyle());
    m_ui->labelError->setText(ZorvaStringConstant::tr(key));
    m_ui->labelError->show();
}

void PlaybackDownloadModeDialog::slotBtnOkClicked() {
    const QString path = m_ui->localPathEdit->text();
    // The length comes first, so no folder is created for a path that is then refused.
    if (!settingfolder::pathFits(path)) {
        showPathError("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE");
        return;
    }
    if (settingfolder::makeFolders(path) != 0) {
        showPathError("ZORVAAPP_PATH_INVALID_PATH");
        return;
    }
    // Clears what an earlier failed OK left behind, since a dialog object can be run again.
    m_ui->labelError->hide();
    m_ui->localPathEdit->setStyleSheet(settingfolder::normalEditStyle());
    done(1);
}

void PlaybackDownloadModeDialog::slotBtnCancelClicked() {
    done(0);
}

void PlaybackDownloadModeDialog::slotBtnChangeLocalPahtClicked() {
    // Our paths keep '/' as the separator; the chooser gets and gives them that way.
    const QString chosen = settingfolder::chooseFolder(this, m_ui->localPathEdit->text());
    // An empty answer means no folder was chosen, and the current path stays.
    if (chosen.isEmpty()) {
        return;
    }
    m_ui->localPathEdit->setText(chosen);
    m_ui->localPathEdit->setCursorPosition(0);
}

void PlaybackDownloadModeDialog::slotLineEditChanged(QString str) {
    m_ui->localPathEdit->setStyleSheet(settingfolder::pathFits(str)
                                           ? settingfolder::normalEditStyle()
                                           : settingfolder::errorEditStyle());
}

// The window is frameless, so the press is handed on together with the title widget to let the
// window be moved.
void PlaybackDownloadModeDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_ui->titleWidget, event, winId());
}
