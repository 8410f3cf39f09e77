/*
 * Runs the login window: it fills the fields from the core's login history, checks what is typed,
 * sends a private or cloud login and closes with a result code. m_iLoginMode and the two cloud
 * radio buttons choose the history, the checks and the login call, so they are set before
 * refreshLoginHistory runs. Logins are asynchronous: m_uiRequestId and m_uiProbeRequestId tie an
 * answer in slotLogin to its request, and 0 means nothing is pending. A private login that fails
 * in transport can lead to a certificate probe, a trust question and a resend from the m_sent
 * fields, which forgetSentLogin clears at the end.
 */
#include "ui/account/accountlogindialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QStackedWidget>
#include <QStringList>
#include <QUrl>

#include <cstring>
#include <initializer_list>

#include "core/app/zorvaapp.h"
#include "core/store/zorvaapploginhistory.h"
#include "records/zorvaresultmessage.h"
#include "ui/account/accountloginlistdelegate.h"
#include "ui/account/accountresetpasswordwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/setting/kxpopupmsgdialog.h"
#include "ui_accountlogindialog.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

constexpr int kLogModule = 19;
// Size of the check messages and of the server address buffers. The sanity checks are not told
// this size, so a buffer handed to them must not be made smaller on its own.
constexpr int kMessageSize = 512;
// Room for a SHA-256 fingerprint in hex with its terminator: 64 digits, or 95 characters when the
// pairs are separated by colons.
constexpr int kFingerprintSize = 128;

// Printable ASCII but the blank and the backtick, and everything from U+04BB on (Chinese text).
const char kUserNamePattern[] = "[\\x0021-\\x005F\\x0061-\\x007E\\x04BB-\\xFFFD]+";
// 1 to 65535 without a leading zero.
const char kPortPattern[] =
    "(6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[1-9][0-9]{1,3}|[1-9])";

// %1 takes the card's object name. The id selector keeps the border and background on the card
// itself, so its child widgets do not inherit them.
const char kSelectedCardStyle[] =
    "QWidget#%1{background: #E5F3FF;border: 1px solid #1785E6;border-radius: 2px;}";
const char kPlainCardStyle[] =
    "QWidget#%1{background: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;}";
const char kAccountTitleStyle[] =
    "QWidget#titleWidget{background: #FFFFFF;min-height: 38px;max-height: 38px;"
    "border-bottom: 1px solid #CCCCCC;}"
    "QLabel#labelTitle{font: bold 14px;color: #333333;}";
const char kDeleteButtonStyle[] =
    "QPushButton{            border-image: url(:/ZorvaUtility/Resources/Common/delete_normal.png);}"
    "          QPushButton:hover{          border-image: "
    "url(:/ZorvaUtility/Resources/Common/delete_hover.png);}           QPushButton:pressed{      "
    "       border-image: url(:/ZorvaUtility/Resources/Common/delete_hover.png);}";

// Kept apart from the pages themselves, so that a test can also set empty addresses and reach the
// branch for a missing web address.
bool g_webPagesSet = false;
AccountLoginDialog::WebPages g_webPages;

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// Reads a fixed-size UTF-8 field that may fill its array without a terminator: strnlen stops at
// the terminator or at `size`, whichever comes first.
QString fieldText(const char* field, size_t size) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

// Overwrites the bytes before letting them go, as clear() alone would leave them in freed memory.
// QByteArray shares its data on copy and detaches on write, so a buffer shared with another
// QByteArray is copied first and the other one keeps its content.
void wipe(QByteArray* bytes) {
    bytes->fill('\0');
    bytes->clear();
}

}  // namespace

AccountLoginDialog::WebPages AccountLoginDialog::webPages() {
    if (g_webPagesSet) {
        return g_webPages;
    }
    return WebPages{QString::fromUtf8(KXWGetBuiltinSecret(KXW_SETTING_MAKER_HOME_URL)),
                    QString::fromUtf8(KXWGetBuiltinSecret(KXW_SETTING_CLOUD_PORTAL_URL))};
}

// A null pointer goes back to the built-in addresses. The pages are copied, so the caller's object
// may go afterwards; the setting is global and holds for all dialogs until it is changed again.
void AccountLoginDialog::setWebPagesForTest(const WebPages* pages) {
    g_webPagesSet = pages != nullptr;
    g_webPages = pages != nullptr ? *pages : WebPages{};
}

// The order matters. The first page switch runs before the signals are connected; the
// refreshLoginHistory(mode) further down runs with them connected and can send a login while the
// constructor is still at work. The page, the radio buttons and the server address must therefore
// be in place before that call.
AccountLoginDialog::AccountLoginDialog(QWidget* parent, int mode)
    : KXBaseDialog(parent),
      m_ui(new Ui::AccountLoginDialog),
      m_userNameRegExp(QString::fromLatin1(kUserNamePattern), Qt::CaseSensitive, QRegExp::RegExp) {
    m_ui->setupUi(this);
    setFramelessWindow();
    setWindowIcon(QIcon(QStringLiteral(":/ZorvaUtility/Resources/kx_cam_logo.png")));
    setShadowEffect();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    setErrorTip(false, QString());

    // The validator limits what the user types. Text set by code, such as the default port or the
    // stored one, does not pass through it.
    m_ui->lineEditServerPort->setValidator(
        new QRegExpValidator(QRegExp(QString::fromLatin1(kPortPattern)), m_ui->lineEditServerPort));
    m_ui->lineEditServerPort->setText(QStringLiteral("8888"));

    // Without this, Return in the editable combo box would add the typed name as a row, and such a
    // row would lack the account role that deletion reads.
    m_ui->comboAccount->setInsertPolicy(QComboBox::NoInsert);
    // The filter hides the error tip as soon as the user name gets the focus.
    m_ui->comboAccount->lineEdit()->installEventFilter(this);

    KXSanityCheckEdit* password = m_ui->passwordCheckEidt;
    password->setErrorTextVisible(false);
    password->setErrorIconSize(QSize(0, 0));
    password->setErrorIconStyleSheet(
        QStringLiteral("QLabel{image: url(:/ZorvaUtility/Resources/error.png);}"));
    password->setStyleSheets(
        QStringLiteral("QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;border: 1px "
                       "solid #C6C8CA;}"),
        QStringLiteral(
            "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;border: 1px solid red;}"));
    password->lineEdit()->setEchoMode(QLineEdit::Password);
    password->lineEdit()->setShowPasswordIcons(
        QStringLiteral(":/ZorvaUtility/Resources/showpassword.png"),
        QStringLiteral(":/ZorvaUtility/Resources/hidepassword.png"));
    password->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);

    // From here on slotLineEditTextChanged alone switches the button, once the fields needed by
    // the current page are filled.
    m_ui->btnLogin->setEnabled(false);
    loadServerAddress();

    // The page of the last login. Nothing is connected yet and the login button is off, so the
    // history refresh of this switch never signs in.
    int32_t cloud = 0;
    // A failed query counts like a stored private login: only a successful call that yields 1
    // opens the cloud page.
    if (ZorvaAppGetIsLoginCloud(appContext(), &cloud) != 0 || cloud != 1) {
        switchToPrivatePage();
    } else {
        ZorvaAppLoginHistoryList history;
        ZorvaAppGetLoginHistoryList(appContext(), &history, 1);
        const ZorvaAppLoginHistory_s* newest = history.GetCount() > 0 ? history.GetAt(0) : nullptr;
        if (newest == nullptr) {
            switchToPrivatePage();
        } else {
            (newest->EnterpriseCode[0] != '\0' ? m_ui->btnAccount : m_ui->btnQUENDRAID)
                ->setChecked(true);
            // The radio button is checked first because the refresh inside this call reads it to
            // tell sub-accounts from other cloud accounts. The other way round, the list would be
            // built for the wrong kind.
            switchToCloudPage();
        }
    }

    // The four text fields share one slot, which tells them apart by sender(); the address and
    // port merely affect whether the login button is enabled.
    connect(m_ui->lineEditServerIP, &QLineEdit::textChanged, this,
            &AccountLoginDialog::slotLineEditTextChanged);
    connect(m_ui->lineEditServerPort, &QLineEdit::textChanged, this,
            &AccountLoginDialog::slotLineEditTextChanged);
    connect(m_ui->comboAccount->lineEdit(), &QLineEdit::textChanged, this,
            &AccountLoginDialog::slotLineEditTextChanged);
    connect(password->lineEdit(), &QLineEdit::textChanged, this,
            &AccountLoginDialog::slotLineEditTextChanged);
    // editingFinished comes on Return or when the field loses the focus. It runs the full check,
    // which also reports the codes that are held back while typing.
    connect(m_ui->comboAccount->lineEdit(), &QLineEdit::editingFinished, this,
            &AccountLoginDialog::slotInputFinish);
    connect(password->lineEdit(), &QLineEdit::editingFinished, this,
            &AccountLoginDialog::slotInputFinish);
    connect(m_ui->btnLogin, &QPushButton::clicked, this,
            &AccountLoginDialog::slotLoginButtonClicked);
    connect(m_ui->btnRegister, &QPushButton::clicked, this,
            &AccountLoginDialog::slotRegisterButtonClicked);
    connect(m_ui->btnAutoLogin, &QCheckBox::clicked, this,
            &AccountLoginDialog::slotAutoLoginBtnClicked);
    connect(m_ui->comboAccount, QOverload<int>::of(&QComboBox::activated), this,
            &AccountLoginDialog::slotComboboxActiveIndex);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &AccountLoginDialog::slotExitBtnClick);
    connect(m_ui->btnQUENDRAID, &QRadioButton::toggled, this,
            &AccountLoginDialog::slotSwitchLoginPage);
    connect(m_ui->btnAccount, &QRadioButton::toggled, this,
            &AccountLoginDialog::slotSwitchLoginPage);
    loadServerAddress();
    m_ui->btnForgetPass->installEventFilter(this);
    m_ui->widgetSwitchCloudLoginPage->installEventFilter(this);
    m_ui->widgetSwitchLoginPage->installEventFilter(this);

    // In this mode the fields are filled from the history, but the login is left to the user.
    if (mode == kRefreshNoLogin) {
        m_ui->labelTitle->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGIN_EXPIRE"));
    }
    refreshLoginHistory(mode);

    // The history popup: the combo box takes the view, the view owns the delegate.
    auto* view = new QListView(nullptr);
    m_pListDelegate = new AccountLoginListDelegate(view);
    m_pListDelegate->setTextMargin(11);
    m_pDeleteButton = new QPushButton(nullptr);
    m_pDeleteButton->setStyleSheet(QString::fromLatin1(kDeleteButtonStyle));
    m_pDeleteButton->hide();
    // The delegate borrows the button and does not own it; the destructor deletes it separately.
    m_pListDelegate->setDeleteButton(m_pDeleteButton);
    connect(m_pListDelegate, &AccountLoginListDelegate::deleteItem, this,
            &AccountLoginDialog::slotAccountDeleteItem);
    view->setItemDelegate(m_pListDelegate);
    // Without tracking, a view gets mouse moves only while a button is held, so hovering over a
    // row would go unnoticed.
    view->setMouseTracking(true);
    m_ui->comboAccount->setView(view);
    m_ui->comboAccount->setMaxVisibleItems(5);
    // An editable combo box completes typed text from its rows by default; here a typed name stays
    // exactly as entered.
    m_ui->comboAccount->setCompleter(nullptr);
}

// Cleans up in a fixed order: the fields are found through m_ui, so they are disconnected before
// it is deleted. Deleting m_ui frees just the struct of pointers; the widgets are children of the
// dialog and go later, in the base class destructors.
AccountLoginDialog::~AccountLoginDialog() {
    // QDialog's destructor hides the window, and the field losing the focus would finish its
    // editing into this half-destroyed dialog: the fields let go of it first.
    for (QObject* field : std::initializer_list<QObject*>{
             m_ui->comboAccount->lineEdit(), m_ui->passwordCheckEidt->lineEdit(),
             m_ui->lineEditServerIP, m_ui->lineEditServerPort, m_ui->btnForgetPass,
             m_ui->widgetSwitchLoginPage, m_ui->widgetSwitchCloudLoginPage}) {
        field->disconnect(this);
        field->removeEventFilter(this);
    }
    wipe(&m_sentPassword);
    delete m_pPopupMsg;
    delete m_ui;
    // Parentless: it only lent its style sheet to the delegate, which goes with the combo box.
    m_pListDelegate = nullptr;
    delete m_pDeleteButton;
}

// The values are stored by slotLogin on a successful login, just before the dialog closes, so they
// are meant to be read after that. Either pointer may be null.
void AccountLoginDialog::getLoginLimitInfo(int* overLimit, int* allowedClients) const {
    if (overLimit != nullptr) {
        *overLimit = m_iOverLimit;
    }
    if (allowedClients != nullptr) {
        *allowedClients = m_iAllowedClients;
    }
}

// ---- pages ----

void AccountLoginDialog::loadServerAddress() {
    char address[kMessageSize] = {};
    int32_t port = 0;
    // On failure or an empty address both fields stay as they are, so the port keeps its default
    // of 8888.
    if (ZorvaAppGetServerAddress(appContext(), address, sizeof(address), &port) == -1 ||
        address[0] == '\0') {
        return;
    }
    m_ui->lineEditServerIP->setText(fieldText(address, sizeof(address)));
    m_ui->lineEditServerPort->setText(QString::number(port));
}

// Sets the login mode before the refresh, which reads it to choose the history list, the labels
// and the account filter. Because the refresh uses kRefreshAutoLogin, a click on the card can send
// a login at once if the first entry has AutoLogin set.
void AccountLoginDialog::switchToPrivatePage() {
    // The core keeps verification on whatever is asked; an unverified private server is reached
    // only through the certificate the user trusted.
    ZorvaAppSetSslClientMode(appContext(), 0);
    m_iLoginMode = kPrivateMode;
    m_ui->stackedWidgetMain->setCurrentIndex(0);
    refreshLoginHistory(kRefreshAutoLogin);
    m_ui->widgetSwitchLoginPage->setStyleSheet(
        QString::fromLatin1(kSelectedCardStyle).arg(m_ui->widgetSwitchLoginPage->objectName()));
    m_ui->widgetSwitchCloudLoginPage->setStyleSheet(
        QString::fromLatin1(kPlainCardStyle).arg(m_ui->widgetSwitchCloudLoginPage->objectName()));
    // The three heights belong together: the dialog is 40 higher than the inner widget on both
    // pages (442 and 482 here, 358 and 398 on the cloud page). Change them as a set.
    m_ui->stackedWidgetMain->setFixedHeight(124);
    m_ui->widget->setFixedHeight(442);
    setFixedHeight(482);
}

// Counterpart of switchToPrivatePage with the same order: the mode comes before the refresh. The
// shorter stacked page has no address and port to hold.
void AccountLoginDialog::switchToCloudPage() {
    ZorvaAppSetSslClientMode(appContext(), 1);
    m_iLoginMode = kCloudMode;
    m_ui->stackedWidgetMain->setCurrentIndex(1);
    refreshLoginHistory(kRefreshAutoLogin);
    m_ui->widgetSwitchCloudLoginPage->setStyleSheet(
        QString::fromLatin1(kSelectedCardStyle)
            .arg(m_ui->widgetSwitchCloudLoginPage->objectName()));
    m_ui->widgetSwitchLoginPage->setStyleSheet(
        QString::fromLatin1(kPlainCardStyle).arg(m_ui->widgetSwitchLoginPage->objectName()));
    m_ui->stackedWidgetMain->setFixedHeight(56);
    m_ui->widget->setFixedHeight(358);
    setFixedHeight(398);
}

// Rebuilds the account list for the current page and fills the fields from the first matching
// record. kRefreshForceLogin fills in the password and signs in whatever the record says;
// kRefreshAutoLogin signs in if the record has AutoLogin set; kRefreshNoLogin does not sign in. In
// the last two modes the password is filled in only if SavePassword is set. With no matching
// record the fields end up empty.
void AccountLoginDialog::refreshLoginHistory(int mode) {
    m_ui->passwordCheckEidt->clearError();
    const bool cloud = m_iLoginMode == kCloudMode;
    const bool subAccount = cloud && m_ui->btnAccount->isChecked();
    const QString holder = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_ACCOUNT_HOLDER_TEXT");
    m_ui->labelChangeable->setText(cloud && !subAccount ? QStringLiteral("Quendra ID") : holder);
    // Sub-accounts have no register link; slotRegisterButtonClicked returns without opening
    // anything for them.
    m_ui->btnRegister->setVisible(!subAccount);
    m_ui->label->setVisible(!subAccount);

    ZorvaAppLoginHistoryList history;
    ZorvaAppGetLoginHistoryList(appContext(), &history, cloud ? 1 : 0);
    QComboBox* combo = m_ui->comboAccount;
    combo->clear();
    combo->lineEdit()->setPlaceholderText(holder);

    const ZorvaAppLoginHistory_s* first = nullptr;
    // The limit is on the rows added, not on the records read, so records that are filtered out do
    // not use up a place.
    for (int32_t i = 0; i < history.GetCount() && combo->count() < kMaxHistoryRows; ++i) {
        const ZorvaAppLoginHistory_s* record = history.GetAt(i);
        // On the cloud page a record must match the chosen radio button: with sub-accounts chosen,
        // a record with an empty EnterpriseCode gives false != true and is skipped. On the private
        // page the code is not looked at.
        if (record == nullptr || record->Account[0] == '\0' ||
            (cloud && (record->EnterpriseCode[0] != '\0') != subAccount)) {
            continue;
        }
        // The first record that passes the filter, which need not be index 0 of the history.
        if (first == nullptr) {
            first = record;
        }
        const QString name = fieldText(record->Account, sizeof(record->Account));
        combo->addItem(name);
        const int row = combo->count() - 1;
        combo->setItemData(row, name, Qt::ToolTipRole);
        // slotAccountDeleteItem reads the account name back from this role to know which entry to
        // delete.
        combo->setItemData(row, name, AccountLoginListDelegate::kAccountRole);
    }

    QLineEdit* password = m_ui->passwordCheckEidt->lineEdit();
    bool signIn = false;
    // The text is set anew even when it stays the same, so that the login button follows.
    combo->lineEdit()->clear();
    if (first != nullptr) {
        // Setting the text runs slotLineEditTextChanged, and so does a changed password below.
        // That is how the login button is already enabled when signIn clicks it.
        combo->lineEdit()->setText(fieldText(first->Account, sizeof(first->Account)));
        const bool fill = mode == kRefreshForceLogin || first->SavePassword != 0;
        password->setText(fill ? fieldText(first->Password, sizeof(first->Password)) : QString());
        m_ui->btnAutoLogin->setChecked(first->AutoLogin != 0);
        signIn = mode == kRefreshForceLogin || (mode == kRefreshAutoLogin && first->AutoLogin != 0);
    } else {
        password->clear();
        m_ui->btnAutoLogin->setChecked(false);
    }
    // Filling the fields ran the typing checks, which may have shown a tip; the user has not typed
    // anything yet, so it is hidden.
    setErrorTip(false, QString());
    // Only while the page's fields are filled (and the dialog is wired) does this sign in.
    if (signIn) {
        // click() does nothing on a disabled button, so an empty password, or an empty address on
        // the private page, stops the automatic login here. Otherwise it takes the same path as a
        // click by the user, checks included.
        m_ui->btnLogin->click();
    }
}

// ---- checks ----

int AccountLoginDialog::sanityCheck(const QByteArray& value, const char* key, char* message) {
    // The core writes its text into `message` without knowing its size. Callers pass a zeroed
    // buffer of kMessageSize bytes and terminate the last byte themselves.
    return m_iLoginMode == kCloudMode ? ZorvaAppSanityCheck(appContext(), value.constData(),
                                                            "login", nullptr, key, message)
                                      : ZorvaAppSanityCheckPrivate(appContext(), value.constData(),
                                                                   "login", nullptr, key, message);
}

// With a `message` pointer the text is handed back and no widget changes; with null the tip is
// shown or hidden here. A negative code means the name is refused.
int AccountLoginDialog::checkUserName(QString* message) {
    const QString text = m_ui->comboAccount->lineEdit()->text();
    char buffer[kMessageSize] = {};
    int code = sanityCheck(text.toUtf8(), "username", buffer);
    buffer[sizeof(buffer) - 1] = '\0';
    QString rowText = QString::fromUtf8(buffer);
    // The pattern is tried only on names the core accepts, so the core's own message wins. "a b"
    // fails because the blank, U+0020, lies below the first range, and gets -2, a code that is
    // also shown while typing. '@' is U+0040 and passes, as sub-account names need it.
    if (code >= 0 && !m_userNameRegExp.exactMatch(text)) {
        code = -2;
        rowText = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_INPUT_ILLEGAL_CHARACTER");
    }
    if (message != nullptr) {
        *message = rowText;
    } else {
        setErrorTip(code < 0, rowText);
    }
    return code;
}

// Works in the same two ways as checkUserName, but shows the error on the field as well as in the
// tip. On success with null it clears the field's mark and leaves the tip alone, so a user name
// error already shown there stays.
int AccountLoginDialog::checkPassword(QString* message) {
    QByteArray value = m_ui->passwordCheckEidt->lineEdit()->text().toUtf8();
    char buffer[kMessageSize] = {};
    const int code = sanityCheck(value, "password", buffer);
    // The UTF-8 copy of the password is wiped as soon as the check is done, before either return.
    wipe(&value);
    buffer[sizeof(buffer) - 1] = '\0';
    const QString text = QString::fromUtf8(buffer);
    if (message != nullptr) {
        *message = text;
        return code;
    }
    if (code < 0) {
        m_ui->passwordCheckEidt->showError(text);
        m_ui->stAccountErrorMsg->setText(text);
        m_ui->stAccountErrorImage->show();
        m_ui->stAccountErrorMsg->show();
    } else {
        m_ui->passwordCheckEidt->clearError();
    }
    return code;
}

// The text is used only when showing; hiding leaves the old text in the invisible label.
void AccountLoginDialog::setErrorTip(bool show, const QString& text) {
    if (show) {
        m_ui->stAccountErrorMsg->setText(text);
    }
    m_ui->stAccountErrorImage->setVisible(show);
    m_ui->stAccountErrorMsg->setVisible(show);
}

// Depends on sender(), so it must be reached through a signal; a direct call would check nothing.
void AccountLoginDialog::slotInputFinish() {
    if (sender() == m_ui->comboAccount->lineEdit()) {
        checkUserName(nullptr);
    } else if (sender() == m_ui->passwordCheckEidt->lineEdit()) {
        checkPassword(nullptr);
    }
}

void AccountLoginDialog::slotLineEditTextChanged() {
    // The private page needs an address and a port as well; on the cloud page these fields are
    // hidden and do not count.
    const bool filled =
        !m_ui->comboAccount->lineEdit()->text().isEmpty() &&
        !m_ui->passwordCheckEidt->lineEdit()->text().isEmpty() &&
        (m_iLoginMode == kCloudMode || (!m_ui->lineEditServerIP->text().isEmpty() &&
                                        !m_ui->lineEditServerPort->text().isEmpty()));
    m_ui->btnLogin->setEnabled(filled);

    QString message;
    if (sender() == m_ui->comboAccount->lineEdit()) {
        const int code = checkUserName(&message);
        // While typing, only -2 and -4 are shown. Other refusals wait for slotInputFinish or the
        // login button, and until then the tip is hidden.
        setErrorTip(code == -2 || code == -4, message);
    } else if (sender() == m_ui->passwordCheckEidt->lineEdit()) {
        const int code = checkPassword(&message);
        // Unlike a user name, a refused password character is removed again. If the shorter text
        // is refused too, the nested run removes another one, until the check stops giving these
        // codes.
        if (code == -2 || code == -4) {
            // Taking the character back runs this slot again for the shorter text first.
            m_ui->passwordCheckEidt->removeCharBeforeCursor();
            // Set after the nested run has returned: that run hides the tip when it accepts the
            // shorter text, and the reason for the removal would be lost.
            m_ui->passwordCheckEidt->showError(message);
            setErrorTip(true, message);
        } else {
            setErrorTip(false, QString());
        }
    }
}

// ---- login ----

void AccountLoginDialog::slotLoginButtonClicked() {
    // A refused user name ends this before the password is checked, so the tip keeps the message
    // about the name.
    if (checkUserName(nullptr) < 0 || checkPassword(nullptr) < 0) {
        return;
    }
    const int remember = m_ui->btnAutoLogin->isChecked() ? 1 : 0;
    const QString userText = m_ui->comboAccount->lineEdit()->text();
    QByteArray password = m_ui->passwordCheckEidt->lineEdit()->text().toUtf8();
    // Connected before anything is sent, so that slotLogin is already listening when the answer
    // arrives.
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this,
                                                     SLOT(slotLogin(int, int, int, long long)));
    uint32_t id = 0;
    int code = 0;
    if (m_iLoginMode == kPrivateMode) {
        // What is sent is kept in members because the certificate probe and the resend after it
        // work from these copies, not from the fields.
        m_sentAddress = m_ui->lineEditServerIP->text().toUtf8();
        m_sentPort = m_ui->lineEditServerPort->text().toInt();
        // Must come before the login: ZorvaAppLoginPrivate takes no address.
        ZorvaAppSetServerAddress(appContext(), m_sentAddress.constData(), m_sentPort);
        m_sentUser = userText.toUtf8();
        // The old password is wiped first, since the assignment would merely drop its bytes.
        wipe(&m_sentPassword);
        // Shares its data with the local `password`. Wiping the local one at the end detaches it
        // first, so this copy survives for a possible resend.
        m_sentPassword = password;
        m_sentRemember = remember;
        code = submitPrivateLogin();
        id = m_uiRequestId;
        // The id is taken out of the member and handed to afterSubmit, which puts it back only if
        // the core accepted the request.
        m_uiRequestId = 0;
    } else if (m_ui->btnQUENDRAID->isChecked()) {
        code = ZorvaAppLoginCloud(appContext(), &id, userText.toUtf8().constData(),
                                  password.constData(), nullptr, remember, remember, 1);
    } else {
        // "lee@shop" gives the account "lee" and the enterprise "shop". A name without '@' yields
        // a single part and ends here with a tip, before any request is made.
        const QStringList parts = userText.split(QLatin1Char('@'));
        if (parts.size() < 2) {
            // This return skips the common wipe below, so the password is cleared here.
            wipe(&password);
            setErrorTip(true, ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_SUB_ACCOUNT_ILLEGAL"));
            return;
        }
        code = ZorvaAppLoginCloud(appContext(), &id, parts.at(0).toUtf8().constData(),
                                  password.constData(), parts.at(1).toUtf8().constData(), remember,
                                  remember, 1);
    }
    wipe(&password);
    afterSubmit(code, &id);
}

// Uses nothing but the m_sent fields, so the first attempt and the one after a trusted certificate
// send the same login. The id is left in m_uiRequestId, from where both callers take it for
// afterSubmit.
int AccountLoginDialog::submitPrivateLogin() {
    uint32_t id = 0;
    const int code =
        ZorvaAppLoginPrivate(appContext(), &id, m_sentUser.constData(), m_sentPassword.constData(),
                             m_sentRemember, m_sentRemember);
    m_uiRequestId = id;
    return code;
}

// Common end of all login submissions: a negative code reports the failure at once, any other
// makes the request pending and puts up the loading overlay, which stays until slotLogin or
// onProbeResult hides it.
void AccountLoginDialog::afterSubmit(int code, uint32_t* pendingId) {
    if (code < 0) {
        // No result will come for a request the core did not take: nothing stays pending and
        // the dialog stays usable.
        m_uiRequestId = 0;
        forgetSentLogin();
        showErrorToast(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGIN_FAILD"));
        setErrorTip(true, ZorvaAppGlobals::instance()->errorText(code, nullptr, nullptr));
        return;
    }
    m_uiRequestId = *pendingId;
    showLoading(false);
}

// Getting the text through errorText also takes it out of the core's stash, so this runs once for
// a given failure.
void AccountLoginDialog::showLoginFailure(int textId) {
    showErrorToast(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGIN_FAILD"));
    setErrorTip(true, ZorvaAppGlobals::instance()->errorText(textId, nullptr, nullptr));
}

// Call it only after the last use of the sent address and port, which the probe, the trust
// question and the resend need. The emptied address also keeps slotLogin from starting a probe.
void AccountLoginDialog::forgetSentLogin() {
    wipe(&m_sentPassword);
    m_sentUser.clear();
    m_sentAddress.clear();
    m_sentPort = 0;
    m_sentRemember = 0;
}

// Receives the answers to logins and probes and drops those with an id that is not pending.
// iParam0 is the result, negative on failure. On failure iParam1 identifies the error text and
// llParam may be kLockedOutCode; on success they carry the over-limit value and the number of
// allowed clients.
void AccountLoginDialog::slotLogin(int iID, int iParam0, int iParam1, long long llParam) {
    const auto id = static_cast<uint32_t>(iID);
    if (m_uiProbeRequestId != 0 && id == m_uiProbeRequestId) {
        onProbeResult(iID, iParam0);
        return;
    }
    if (m_uiRequestId == 0 || id != m_uiRequestId) {
        return;
    }
    // Cleared before the result is handled, so a repeated answer with the same id is ignored.
    m_uiRequestId = 0;
    // A private server whose certificate neither verifies nor is trusted was refused before
    // anything was sent; an unreachable one gives the same code. The probe tells them apart
    // while the overlay stays.
    if (iParam0 == kTransportError && m_iLoginMode == kPrivateMode && !m_sentAddress.isEmpty()) {
        uint32_t probeId = 0;
        // If the core does not take the probe, control falls through and the login is reported as
        // an ordinary failure.
        if (ZorvaAppProbeServerCertificate(appContext(), &probeId, m_sentAddress.constData(),
                                           m_sentPort) >= 0) {
            m_uiProbeRequestId = probeId;
            // The refused login's text is kept until the probe has answered: it is then shown, or
            // fetched and dropped if the user decides about the certificate.
            m_iRefusedLoginText = iParam1;
            return;
        }
    }
    hideLoading();
    if (iParam0 >= 0) {
        forgetSentLogin();
        // Stored before done(), since the caller may ask for them through getLoginLimitInfo as
        // soon as the dialog has closed.
        m_iOverLimit = iParam1;
        // The count is in the low 32 bits: 0x0000000100000005 gives 5.
        m_iAllowedClients = static_cast<int>(static_cast<uint32_t>(llParam & 0xFFFFFFFFLL));
        // Result codes for the caller: 5 for a cloud login, 1 for a private one; the close button
        // gives 2.
        done(m_iLoginMode == kCloudMode ? 5 : 1);
        return;
    }
    forgetSentLogin();
    // A lockout gets the toast alone, with its own text; other failures get a general toast and
    // the details in the tip.
    if (llParam == kLockedOutCode) {
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
        return;
    }
    showLoginFailure(iParam1);
}

// Decides what becomes of a refused private login: report the failure, or ask about the
// certificate and send the login again. The m_sent fields must still be filled, as the lookup, the
// question and the resend read them.
void AccountLoginDialog::onProbeResult(int iID, int iParam0) {
    m_uiProbeRequestId = 0;
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    QString text;
    ZorvaResultMessage result{};
    // If the message cannot be taken, the text stays empty, and the empty fingerprint leads to the
    // normal failure below.
    if (globals->takeBusMessage(iID, &result.msg) == 0) {
        if (result.msg.iArg > 0) {
            // Longer than the queue's payload: the core kept it in its stash.
            text = globals->errorText(result.msg.iArg, nullptr, nullptr);
        } else {
            // One byte longer than the data and zeroed, so a payload of full length still ends in
            // a terminator.
            char payload[sizeof(result.data) + 1] = {};
            result.GetExtraText(nullptr, payload, sizeof(payload));
            text = QString::fromUtf8(payload);
        }
    }
    // The overlay goes before the trust question, which needs the window free for input.
    hideLoading();
    const int loginText = m_iRefusedLoginText;
    m_iRefusedLoginText = 0;
    // The first line is the fingerprint and the rest is the subject: "AB:12\nCN=host" gives
    // "AB:12" and "CN=host". Without a line break the subject is empty.
    const QString fingerprint = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    const QString subject = text.section(QLatin1Char('\n'), 1).trimmed();
    char trusted[kFingerprintSize] = {};
    const bool known =
        ZorvaAppGetTrustedServerCertificate(appContext(), m_sentAddress.constData(), m_sentPort,
                                            trusted, sizeof(trusted)) == 0 &&
        fingerprint.compare(QString::fromLatin1(trusted), Qt::CaseInsensitive) == 0;
    // A certificate that is already trusted cannot be the reason for the refusal, so the failure
    // is shown instead of the question. This also ends the cycle when the resent login fails in
    // transport again with the same certificate.
    if (iParam0 < 0 || fingerprint.isEmpty() || known) {
        forgetSentLogin();
        showLoginFailure(loginText);
        return;
    }
    if (!askTrust(fingerprint, subject)) {
        forgetSentLogin();
        // The refused login's text is not shown: it leaves the core's stash all the same.
        globals->errorText(loginText, nullptr, nullptr);
        return;
    }
    // The trust is stored before the resend; without it the core would refuse the server again. If
    // storing fails, the original failure is reported.
    if (ZorvaAppTrustServerCertificate(appContext(), m_sentAddress.constData(), m_sentPort,
                                       fingerprint.toLatin1().constData()) != 0) {
        forgetSentLogin();
        showLoginFailure(loginText);
        return;
    }
    // The resent login brings its own result, so the old text is fetched just to remove it from
    // the stash.
    globals->errorText(loginText, nullptr, nullptr);
    const int code = submitPrivateLogin();
    uint32_t id = m_uiRequestId;
    m_uiRequestId = 0;
    afterSubmit(code, &id);
}

// Returns true only for the first button; any other outcome counts as a refusal. The dialog is
// modal, so the caller waits here for the answer.
bool AccountLoginDialog::askTrust(const QString& fingerprint, const QString& subject) {
    KXWarningDialog warning(this, KXWarningWidget::kWarning, true);
    warning.setObjectName(QStringLiteral("trustCertificateDialog"));
    warning.setButtonTexts(QStringLiteral("信任并登录"), QStringLiteral("取消"));
    const QString address = QString::fromUtf8(m_sentAddress);
    // Subject and fingerprint are filled in by a single arg() call: a "%2" inside the subject is
    // then left as text, where chained calls would replace it.
    const int result = warning.showModal(
        QStringLiteral("服务器证书"),
        QStringLiteral("无法验证服务器 %1:%2 的证书。请与管理员核对下面的证书指纹，一致时再信任。")
            .arg(address)
            .arg(m_sentPort),
        QStringLiteral("主题：%1\nSHA-256指纹：%2").arg(subject, fingerprint));
    return result == KXTitleStyleDialog::kOk;
}

// ---- links, history and window ----

void AccountLoginDialog::slotRegisterButtonClicked() {
    QString url;
    if (m_iLoginMode == kPrivateMode) {
        char address[kMessageSize] = {};
        int32_t port = 0;
        // Uses the address stored in the core, which may differ from what is typed in the field
        // but not yet sent by a login. Without a stored one, the home page is opened.
        if (ZorvaAppGetServerAddress(appContext(), address, sizeof(address), &port) == 0 &&
            address[0] != '\0') {
            url = QStringLiteral("https://%1:%2/#/register")
                      .arg(fieldText(address, sizeof(address)))
                      .arg(port);
        } else {
            url = webPages().homePage;
        }
    } else if (m_ui->btnQUENDRAID->isChecked()) {
        url = webPages().cloudPortal;
    } else {
        return;
    }
    if (url.isEmpty()) {
        KXWLogPrint(kLogModule, 2,
                    "AccountLoginDialog: no web address is set for the register link\n");
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

// Asks first, then deletes by account name and page kind, not by row number. An entry shown in the
// list is a filtered view of the history, so its row is no index into the core's records.
void AccountLoginDialog::slotAccountDeleteItem(int iIndex) {
    KXWarningDialog warning(this, KXWarningWidget::kNoIcon, true);
    warning.setObjectName(QStringLiteral("deleteAccountDialog"));
    warning.setTitleStyleSheet(QString::fromLatin1(kAccountTitleStyle));
    warning.setButtonStyleSheets(
        QStringLiteral("QPushButton{background: #FFFFFF;border: 1px solid #CCCCCC;color: "
                       "#000000;font-size: 15px;}QPushButton:hover{border: none;color: "
                       "#FFFFFF;background: #1492FF;}"),
        QStringLiteral("QPushButton{background: #FF3B30;border: none;color: #FFFFFF;font-size: "
                       "15px;}QPushButton:hover{background: #FF0000;}"));
    // The red delete button is the Cancel button: Return and OK keep the entry.
    warning.setButtonTexts(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MANAGEMENT_CANCEL"),
                           ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MANAGEMENT_DELETE"));
    const int result = warning.showModal(
        ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MANAGEMENT_DELETE"),
        ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MANAGEMENT_DELETE_WARNING"), QString());
    if (result != KXTitleStyleDialog::kCancel) {
        return;
    }
    const QByteArray account =
        m_ui->comboAccount->itemData(iIndex, AccountLoginListDelegate::kAccountRole)
            .toString()
            .toUtf8();
    if (ZorvaAppDeleteAccount(appContext(), account.constData(),
                              m_iLoginMode == kCloudMode ? 1 : 0) >= 0) {
        // The list is read again, so the fields move on to the next entry. As with a page switch,
        // an entry with AutoLogin set is signed in at once.
        refreshLoginHistory(kRefreshAutoLogin);
    }
}

// The combo box has already put the chosen name into its edit field, so just the old tip is left
// to hide.
void AccountLoginDialog::slotComboboxActiveIndex(int index) {
    (void)index;
    setErrorTip(false, QString());
}

void AccountLoginDialog::slotAutoLoginBtnClicked(bool checked) {
    // Read only when the login is sent.
    (void)checked;
}

// Both cloud choices share one page; the refresh alone changes the list, the label and the
// register link.
void AccountLoginDialog::slotSwitchLoginPage() {
    if (sender() == m_ui->btnQUENDRAID || sender() == m_ui->btnAccount) {
        refreshLoginHistory(kRefreshAutoLogin);
    }
}

// 2 tells the caller that the window was closed by its button, as opposed to the 5 and 1 of a
// successful login.
void AccountLoginDialog::slotExitBtnClick() {
    done(2);
}

void AccountLoginDialog::showResetPasswordDialog() {
    KXTitleStyleDialog dialog(this);
    dialog.setTitleStyleSheet(QString::fromLatin1(kAccountTitleStyle));
    dialog.setButtonVisible(false, false);
    dialog.setTitle(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE"));
    // Takes the user name typed so far, so that it need not be entered again.
    auto* content = new AccountResetPasswordWidget(nullptr, m_ui->comboAccount->lineEdit()->text());
    dialog.setContentWidget(content);
    dialog.exec();
    // Deleted while the dialog still exists: a deleted QObject leaves its parent by itself, so the
    // dialog's destructor does not delete it again.
    delete content;
}

// Handles the plain widgets that act as buttons. Presses on the two page cards are consumed;
// everything else goes on to the base class, so the watched widgets still react as usual.
bool AccountLoginDialog::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_ui->comboAccount->lineEdit()) {
        if (type == QEvent::FocusIn) {
            setErrorTip(false, QString());
        }
    } else if (watched == m_ui->btnForgetPass) {
        // The forgotten-password button has two roles: for a cloud account that is no sub-account
        // a press opens the reset dialog; otherwise hovering shows a hint.
        if (m_iLoginMode == kCloudMode && m_ui->btnQUENDRAID->isChecked()) {
            if (type == QEvent::MouseButtonPress) {
                showResetPasswordDialog();
            }
        } else if (type == QEvent::Enter && m_pPopupMsg == nullptr) {
            // A non-null m_pPopupMsg means the hint is up, so a second Enter does not create
            // another; Leave deletes it and sets the pointer back to null.
            m_pPopupMsg = new KXPopupMsgDialog(this);
            m_pPopupMsg->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
            m_pPopupMsg->setAttribute(Qt::WA_TranslucentBackground);
            // The hint must not take the focus from the login fields, where losing it would end
            // the editing and start a check.
            m_pPopupMsg->setAttribute(Qt::WA_ShowWithoutActivating);
            m_pPopupMsg->show();
            QPushButton* button = m_ui->btnForgetPass;
            // Centres the hint above the button, using the size it has once shown. With a button
            // 80 wide and a hint of 200 by 60, the offset is (80 - 200) / 2 = -60 across and -60
            // up, so the hint's lower edge meets the button's top.
            const QPoint topLeft = button->mapToGlobal(
                QPoint((button->width() - m_pPopupMsg->width()) / 2, -m_pPopupMsg->height()));
            m_pPopupMsg->setGeometry(QRect(topLeft, m_pPopupMsg->size()));
        } else if (type == QEvent::Leave && m_pPopupMsg != nullptr) {
            m_pPopupMsg->hide();
            delete m_pPopupMsg;
            m_pPopupMsg = nullptr;
        }
    } else if (type == QEvent::MouseButtonPress) {
        if (watched == m_ui->widgetSwitchLoginPage) {
            switchToPrivatePage();
            return true;
        }
        if (watched == m_ui->widgetSwitchCloudLoginPage) {
            switchToCloudPage();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AccountLoginDialog::mousePressEvent(QMouseEvent* event) {
    // The frameless window has no title bar to drag, so a press on the dialog itself starts the
    // move.
    startNativeWindowMove(this, nullptr, event, winId());
}

void AccountLoginDialog::keyPressEvent(QKeyEvent* event) {
    // The slot is called directly, not through the button, so the enabled state has to be checked
    // here; otherwise Return would send a login with empty fields.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_ui->btnLogin->isEnabled()) {
        slotLoginButtonClicked();
    }
    QDialog::keyPressEvent(event);
}

void AccountLoginDialog::showEvent(QShowEvent* event) {
    // The dialog takes the focus itself, so the window does not open with the cursor in one of the
    // fields.
    setFocus(Qt::OtherFocusReason);
    KXBaseDialog::showEvent(event);
}
