/*
 * Switches a form between a local folder and an upload server, checks the chosen target and writes
 * both to the core. The owner fills the fields, calls validate(), waits for signalSanityResult and
 * calls saveSettings() when it reports success. The folder branch creates the folder and answers
 * inside the call; the server branch submits a request and keeps its id in m_requestId, which the
 * event-bus slot compares before it reports. Error texts leave through signalShowLabelError, since
 * the owner has the label, while the fields here change only their own look.
 */
#include "ui/setting/settingdownloadmodewidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/setting/settingfolderrule.h"
#include "ui_settingdownloadmodewidget.h"

namespace {

// The two server styles differ only in the border colour, so a field keeps its size and text
// position when it turns to the error look.
constexpr const char* kServerNormalStyle =
    "QLineEdit{background: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;"
    "padding-left: 12px;}";
constexpr const char* kServerErrorStyle =
    "QLineEdit{background: #FFFFFF;border: 1px solid #EB5E54;border-radius: 2px;"
    "padding-left: 12px;}";

QString text(const char* key) {
    return ZorvaStringConstant::tr(key);
}

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

}  // namespace

// The order matters: setupUi() creates the parts, bindForm() stores their pointers, and everything
// after that uses those pointers. The starting texts and states are set here so that the widget is
// usable before its owner loads stored settings.
SettingDownloadModeWidget::SettingDownloadModeWidget(QWidget* parent)
    : QWidget(parent), m_ui(new Ui::SettingDownloadModeWidget) {
    m_ui->setupUi(this);
    bindForm();
    m_downloadModeWidget->hide();
    // Speed mode is where the panel starts, whatever the form checks.
    m_btnSpeedMode->setChecked(true);
    m_btnCompatibleMode->setChecked(false);
    setLocal(true);
    // clicked comes from the user's action and not from setChecked(), so setLocal() and
    // setSpeedMode() can set the buttons without running the slot again.
    for (QRadioButton* button : {m_btnSpeedMode, m_btnCompatibleMode, m_btnLocal, m_btnServer}) {
        connect(button, &QRadioButton::clicked, this,
                &SettingDownloadModeWidget::slotRadioButtonClick);
    }
    connect(m_btnChangeLocalPath, &QPushButton::clicked, this,
            &SettingDownloadModeWidget::slotBtnChangeLocalPahtClicked);

    // The core's data folder is the starting target. It is set before textChanged is connected
    // below, so this value raises no message. The pointer may be null, which gives an empty edit.
    const char* media = ZorvaAppGetExternalDataPath(context());
    m_localPathEdit->setText(media != nullptr ? QString::fromUtf8(media) : QString());
    m_localPathEdit->setCursorPosition(0);

    setUpServerEdit(m_serverPathEdit, QStringLiteral("请输入http、ftp地址"), kMaxServerPathBytes);
    setUpServerEdit(m_usernameEdit, QStringLiteral("请输入用户名"), kMaxUsernameBytes);
    setUpServerEdit(m_passwordEdit, QStringLiteral("请输入密码"), kMaxPasswordBytes);
    KXPasswordLineEdit* password = m_passwordEdit->lineEdit();
    password->setEchoMode(QLineEdit::Password);
    password->setShowPasswordIcons(QStringLiteral(":/ZorvaUtility/Resources/showpassword.png"),
                                   QStringLiteral(":/ZorvaUtility/Resources/hidepassword.png"));
    password->setAttribute(Qt::WA_InputMethodEnabled, false);

    connect(m_localPathEdit, &QLineEdit::textChanged, this,
            &SettingDownloadModeWidget::slotLineEditChanged);
    // The server fields are checked when editing ends rather than on each key, so a field that is
    // still being filled is not reported as empty. The setters below do not emit editingFinished
    // either.
    for (KXSanityCheckEdit* edit : {m_serverPathEdit, m_usernameEdit, m_passwordEdit}) {
        connect(edit->lineEdit(), &QLineEdit::editingFinished, this,
                &SettingDownloadModeWidget::slotInputFinish);
    }
}

// The parts belong to the widget tree, and these members are plain pointers into it. Call this
// after setupUi() and before any other method that touches the form.
void SettingDownloadModeWidget::bindForm() {
    m_downloadPositionWidget = m_ui->downloadPositionWidget;
    m_labelDownloadTo = m_ui->labelDownloadTo;
    m_btnLocal = m_ui->btnLocal;
    m_localPathEdit = m_ui->localPathEdit;
    m_btnChangeLocalPath = m_ui->btnChangeLocalPath;
    m_btnServer = m_ui->btnServer;
    m_serverPathEdit = m_ui->serverPathEdit;
    m_usernameEdit = m_ui->usernameEdit;
    m_passwordEdit = m_ui->passwordEdit;
    m_downloadModeWidget = m_ui->downloadModeWidget;
    m_labelDownloadMode = m_ui->labelDownloadMode;
    m_btnCompatibleMode = m_ui->btnCompatibleMode;
    m_btnSpeedMode = m_ui->btnSpeedMode;
}

// Gives a server field its look and its input limits. Error text is switched off and the icon gets
// no size, because the wording goes to the owner's label and the field shows its state by the
// border.
void SettingDownloadModeWidget::setUpServerEdit(KXSanityCheckEdit* edit, const QString& placeholder,
                                                int maxBytes) {
    edit->setErrorTextVisible(false);
    edit->setErrorIconSize(QSize(0, 0));
    edit->setErrorIconStyleSheet(
        QStringLiteral("QLabel{image: url(:/ZorvaUtility/Resources/error.png);}"));
    edit->setStyleSheets(QLatin1String(kServerNormalStyle), QLatin1String(kServerErrorStyle));
    edit->setPlaceholderText(placeholder);
    // The server fields go out and are stored as Latin-1, one byte a character: anything else
    // would arrive changed, and anything longer than the room would be stored cut.
    QLineEdit* line = edit->lineEdit();
    // With one byte a character, the character limit is also the byte limit: a password of 35
    // characters takes exactly kMaxPasswordBytes.
    line->setMaxLength(maxBytes);
    // The range starts at U+0001 because a NUL would end the C string early in the core calls. The
    // star also accepts an empty text, so editingFinished still fires for an emptied field and
    // slotInputFinish() can report it. The line edit is the validator's parent and deletes it.
    line->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x{0001}-\\x{00FF}]*")), line));
}

// Makes one side of the form active. Both buttons are set explicitly, so the pair is right whether
// or not the form groups them. The disabled side keeps its text, so switching back and forth loses
// nothing, and saveSettings() still writes it.
void SettingDownloadModeWidget::setLocal(bool local) {
    m_btnLocal->setChecked(local);
    m_btnServer->setChecked(!local);
    m_localPathEdit->setEnabled(local);
    m_btnChangeLocalPath->setEnabled(local);
    m_serverPathEdit->setEnabled(!local);
    m_usernameEdit->setEnabled(!local);
    m_passwordEdit->setEnabled(!local);
    m_downloadModeWidget->setVisible(!local);
    // The widget takes its new size before the signal goes out, so the owner lays itself out
    // around the final size and not the old one.
    adjustSize();
    emit signalAdjustSize();
}

void SettingDownloadModeWidget::setSpeedMode(bool speed) {
    m_btnSpeedMode->setChecked(speed);
    m_btnCompatibleMode->setChecked(!speed);
}

// A changed text runs slotLineEditChanged(), so a stored path that is too long gets the error
// border at once.
void SettingDownloadModeWidget::setLocalPath(const QString& path) {
    m_localPathEdit->setText(path);
}

void SettingDownloadModeWidget::setServerPath(const QString& path) {
    m_serverPathEdit->lineEdit()->setText(path);
}

void SettingDownloadModeWidget::setUsername(const QString& name) {
    m_usernameEdit->lineEdit()->setText(name);
}

void SettingDownloadModeWidget::setPassword(const QString& password) {
    m_passwordEdit->lineEdit()->setText(password);
}

// The widths are fixed by the owner so that these labels can line up with its own; adjustSize()
// follows because the new widths change the space needed.
void SettingDownloadModeWidget::setLabelTexts(const QString& modeText, const QString& targetText,
                                              int modeWidth, int targetWidth) {
    m_labelDownloadMode->setText(modeText);
    m_labelDownloadTo->setText(targetText);
    m_labelDownloadMode->setFixedWidth(modeWidth);
    m_labelDownloadTo->setFixedWidth(targetWidth);
    adjustSize();
}

// One slot serves the four buttons and tells them apart by sender(), so it does nothing when
// called directly rather than through a signal.
void SettingDownloadModeWidget::slotRadioButtonClick() {
    QObject* button = sender();
    if (button == m_btnSpeedMode) {
        setSpeedMode(true);
    } else if (button == m_btnCompatibleMode) {
        setSpeedMode(false);
    } else if (button == m_btnLocal) {
        setLocal(true);
    } else if (button == m_btnServer) {
        setLocal(false);
    }
}

void SettingDownloadModeWidget::slotBtnChangeLocalPahtClicked() {
    // Our paths keep '/' as the separator; the chooser gets and gives them that way.
    const QString chosen = settingfolder::chooseFolder(this, m_localPathEdit->text());
    // An empty result means the chooser was cancelled; the present path stays.
    if (chosen.isEmpty()) {
        return;
    }
    m_localPathEdit->setText(chosen);
    m_localPathEdit->setCursorPosition(0);
}

// Runs on typing and on setText() alike. It tests the length alone, so an empty path counts as
// fitting here, and no folder is created before validateFolder().
void SettingDownloadModeWidget::slotLineEditChanged(QString str) {
    if (settingfolder::pathFits(str)) {
        m_localPathEdit->setStyleSheet(settingfolder::normalEditStyle());
        emit signalShowLabelError(false, QString());
    } else {
        m_localPathEdit->setStyleSheet(settingfolder::errorEditStyle());
        emit signalShowLabelError(true, text("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"));
    }
}

void SettingDownloadModeWidget::slotInputFinish() {
    QObject* source = sender();
    KXSanityCheckEdit* field = nullptr;
    for (KXSanityCheckEdit* edit : {m_serverPathEdit, m_usernameEdit, m_passwordEdit}) {
        // The signal comes from the inner line edit, not from the KXSanityCheckEdit around it, so
        // the comparison has to go through lineEdit().
        if (source == edit->lineEdit()) {
            field = edit;
        }
    }
    if (field == nullptr) {
        return;
    }
    if (field->lineEdit()->text().isEmpty()) {
        emit signalShowLabelError(true, field == m_serverPathEdit
                                            ? text("VIDEO_UPLOAD_SERVER_PATH_REQUIRED")
                                            : text("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_REQUIRED"));
        // The text is empty because the wording has already gone to the owner's label; this call
        // just marks the field.
        field->showError(QString());
    } else {
        emit signalShowLabelError(false, QString());
        field->clearError();
    }
}

// The owner may be showing a loading state until signalSanityResult arrives, so a path that ends
// without a pending request must emit it.
void SettingDownloadModeWidget::validate() {
    if (m_btnLocal->isChecked()) {
        validateFolder();
    } else {
        validateServer();
    }
}

// Common end of a refused check. The message goes out before the result, so the label is already
// filled when the owner reacts to the failure.
void SettingDownloadModeWidget::failCheck(const QString& message) {
    emit signalShowLabelError(true, message);
    emit signalSanityResult(false);
}

void SettingDownloadModeWidget::validateFolder() {
    const QString path = m_localPathEdit->text();
    const char* failure = nullptr;
    // Length comes first, so a path that is too long creates nothing on disk. An empty path passes
    // both tests, as makeFolders() returns 0 for it.
    if (!settingfolder::pathFits(path)) {
        failure = "ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE";
    } else if (settingfolder::makeFolders(path) != 0) {
        failure = "ZORVAAPP_PATH_INVALID_PATH";
    }
    if (failure != nullptr) {
        m_localPathEdit->setStyleSheet(settingfolder::errorEditStyle());
        failCheck(text(failure));
        return;
    }
    m_localPathEdit->setStyleSheet(settingfolder::normalEditStyle());
    emit signalShowLabelError(false, QString());
    emit signalSanityResult(true);
}

void SettingDownloadModeWidget::validateServer() {
    const QString address = m_serverPathEdit->lineEdit()->text();
    if (address.isEmpty()) {
        m_serverPathEdit->showError(QString());
        failCheck(text("VIDEO_UPLOAD_SERVER_PATH_REQUIRED"));
        return;
    }
    const QString user = m_usernameEdit->lineEdit()->text();
    const QString password = m_passwordEdit->lineEdit()->text();
    // Both fields are tested before returning, so that two empty fields are both marked in one
    // attempt.
    if (user.isEmpty()) {
        m_usernameEdit->showError(QString());
    }
    if (password.isEmpty()) {
        m_passwordEdit->showError(QString());
    }
    if (user.isEmpty() || password.isEmpty()) {
        failCheck(text("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_REQUIRED"));
        return;
    }
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    // Connected before the request is submitted, so that the slot is in place when the answer
    // comes. SLOT() is matched by text at run time: a changed parameter list must be changed here
    // too, or the connection fails without a compile error.
    globals->connectResponseSlot(0, this,
                                 SLOT(slotCheckUploadServerAvailable(int, int, int, long long)));
    uint32_t id = 0;
    // The Latin-1 temporaries live until the end of this full expression, which covers the whole
    // call. Storing the constData() pointers in variables first would leave them dangling.
    const int submitted = ZorvaAppCheckUploadServerAvailable(
        globals->appContext(), &id, address.toLatin1().constData(), user.toLatin1().constData(),
        password.toLatin1().constData());
    if (submitted < 0) {
        // A request that was never queued gets no answer and no time-out: end the wait here.
        m_requestId = 0;
        int code = 0;
        int type = 0;
        m_serverPathEdit->showError(QString());
        QString message = globals->errorText(submitted, &code, &type);
        if (message.isEmpty()) {
            // A core without a text for the code still leaves the user a reason.
            message = text("VIDEO_UPLOAD_SERVER_NO_RESPONSE");
        }
        failCheck(message);
        return;
    }
    // A newer check replaces the older id, so a late answer to the earlier request no longer
    // matches and is ignored.
    m_requestId = id;
}

void SettingDownloadModeWidget::slotCheckUploadServerAvailable(int iID, int iParam0, int iParam1,
                                                               long long llParam) {
    Q_UNUSED(iParam1);
    // Answers to other requests can reach this slot. The test for 0 keeps an event with id 0 from
    // matching the idle state. The cast undoes the bus's signed type: id 0x80000001 arrives
    // negative and compares equal again.
    if (m_requestId == 0 || static_cast<uint32_t>(iID) != m_requestId) {
        return;
    }
    // Cleared before the signals below, so a repeated answer is dropped and a receiver that starts
    // a new check at once does not lose its new id.
    m_requestId = 0;
    if (iParam0 >= 0) {
        emit signalShowLabelError(false, QString());
        emit signalSanityResult(true);
        return;
    }
    QString message;
    // iParam0 tells success from failure, and llParam carries the detail. -82401 marks the user
    // name and password; any other code marks the address, with -82429 getting its own text and
    // the rest taking the core's.
    if (llParam == kUserOrPasswordWrong) {
        m_usernameEdit->showError(QString());
        m_passwordEdit->showError(QString());
        message = text("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_ERROR");
    } else {
        m_serverPathEdit->showError(QString());
        if (llParam == kServerNoResponse) {
            message = text("VIDEO_UPLOAD_SERVER_NO_RESPONSE");
        } else {
            int code = 0;
            int type = 0;
            message =
                ZorvaAppGlobals::instance()->errorText(static_cast<int>(llParam), &code, &type);
        }
    }
    failCheck(message);
}

// Frees the form's holder object; the widgets it points to are children of this widget and go with
// it.
SettingDownloadModeWidget::~SettingDownloadModeWidget() {
    delete m_ui;
}

// Writes the mode as 1 for speed or 2 for compatible, then the target with 1 for local or 0 for
// server. The fields of both sides are stored whichever is chosen. It does not check its input, so
// call it after a successful validate().
int SettingDownloadModeWidget::saveSettings() {
    ZorvaAppContext* handle = context();
    const int modeResult = ZorvaAppSetDownloadMode(handle, m_btnSpeedMode->isChecked() ? 1 : 2);
    const int saveResult =
        ZorvaAppSaveDownloadSettings(handle, m_btnLocal->isChecked() ? 1 : 0,
                                     settingfolder::pathBytes(m_localPathEdit->text()).constData(),
                                     m_serverPathEdit->lineEdit()->text().toLatin1().constData(),
                                     m_usernameEdit->lineEdit()->text().toLatin1().constData(),
                                     m_passwordEdit->lineEdit()->text().toLatin1().constData());
    // Both writes are attempted, and the OR is 0 only when both returned 0: 0 | -1 gives -1.
    return modeResult | saveResult;
}
