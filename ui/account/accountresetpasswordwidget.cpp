/*
 * Runs a password reset in two requests to the core: one has a verification code sent, the other
 * sends the name, the code and the new password. Typing, leaving a field and pressing OK all go
 * through the same check functions, which ask the core for a verdict and either show it or hand
 * its text back. A request stores the id the core gave it, and the matching result slot drops
 * results with another id. After a code is sent, a self-restarting one-second timer keeps the
 * request button disabled while it counts down. The four fields share one error label, so the
 * latest check shown decides what it says.
 */
#include "ui/account/accountresetpasswordwidget.h"

#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "core/app/zorvaapp.h"
#include "ui/account/accountpasswordfields.h"
#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "util/base/kxwcheck.h"

namespace {

// ZorvaAppSanityCheck gets the buffer without its size, so this must not drop below what the core
// may write.
constexpr int kMessageSize = 512;
constexpr int kWebmailUrlSize = 64;
// One tick a second, so m_iCountdown counts in seconds.
constexpr int kTickMs = 1000;
// Values accountType() can return. They come straight from the core's check and are passed on with
// the reset request, so they must keep matching the core.
constexpr int kEmailAccount = 1;
constexpr int kPhoneAccount = 2;

const char kPageStyle[] =
    "QWidget#AccountResetPasswordWidget{background-color: #FFFFFF;}"
    "QLineEdit#userNameEdit{color: #333333;}";
const char kCaptionStyle[] = "QLabel{font: 12px;color: #666666;}";
const char kMailLinkStyle[] =
    "QPushButton{border: none;background: transparent;font: bold 12px;color: #1785E6;"
    "text-decoration: underline;}";
const char kVerifyStyle[] =
    "QPushButton{background-color: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;font: "
    "13px;color: #333333;}QPushButton:disabled{color: #999999;}";
const char kErrorMessageStyle[] = "QLabel{\n\tcolor: #ff3e20;\n\tfont: 12px;}";
const char kQuitStyle[] =
    "QPushButton{background-color: #E6E6E6;border: none;border-radius: 2px;font: 15px;color: "
    "#333333;}";

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

QLabel* caption(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The fixed width lines the fields up: in a fieldRow the first part starts at 24 + 72 + 12 =
    // 108 pixels.
    label->setFixedSize(72, 18);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    return label;
}

// A row of the form: the 24-pixel indent, the caption, a 12-pixel gap, then the row's own parts.
QHBoxLayout* fieldRow(QLabel* label) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addSpacing(24);
    row->addWidget(label);
    row->addSpacing(12);
    return row;
}

}  // namespace

AccountResetPasswordWidget::AccountResetPasswordWidget(QWidget* parent, QString account) {
    // The titled dialog that shows the page becomes its parent.
    if (parent != nullptr) {
        setParent(parent);
    }
    m_pVerifyCodeTimer = new QTimer(this);
    // Single-shot, because slotVerifyCodeTimer starts it again itself for as long as the countdown
    // runs; at the end it simply doesn't, and no stop call is needed.
    m_pVerifyCodeTimer->setSingleShot(true);
    // Creates the widgets that the rest of the constructor uses, so it has to come first.
    buildForm();
    m_iCountdown = kCountdownSeconds;
    stMail->hide();
    btnMail->hide();
    passlevelWidget->hide();
    stAccountErrorMsg->hide();
    userNameEdit->setStyleSheet(QString::fromLatin1(kAccountFieldNormalStyle));
    // Set before the signals are connected, so a name handed in by the caller isn't checked, and
    // no error shows, before the user has done anything.
    userNameEdit->setText(account);
    btnVerify->setEnabled(!account.isEmpty());
    setUpAccountCheckEdit(verifyEdit, false);
    setUpAccountCheckEdit(passwordEdit, true);
    setUpAccountCheckEdit(confirmEdit, true);

    connect(m_pVerifyCodeTimer, &QTimer::timeout, this,
            &AccountResetPasswordWidget::slotVerifyCodeTimer);
    connect(userNameEdit, &QLineEdit::editingFinished, this,
            &AccountResetPasswordWidget::slotInputFinish);
    // The checked fields wrap a QLineEdit, and the signals come from that inner edit. The slots
    // compare sender() with the same inner pointers.
    for (KXSanityCheckEdit* field : {verifyEdit, passwordEdit, confirmEdit}) {
        connect(field->lineEdit(), &QLineEdit::editingFinished, this,
                &AccountResetPasswordWidget::slotInputFinish);
    }
    connect(userNameEdit, &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotLineEditTextChanged);
    // The bar follows the new text before a refused character is taken back.
    connect(passwordEdit->lineEdit(), &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotPasswordLevelChanged);
    for (KXSanityCheckEdit* field : {passwordEdit, confirmEdit, verifyEdit}) {
        connect(field->lineEdit(), &QLineEdit::textChanged, this,
                &AccountResetPasswordWidget::slotLineEditTextChanged);
    }
    // The cast gives the list a single element type, since btnVerify is a KXLoadingButton and the
    // others are plain buttons.
    for (QPushButton* button : {static_cast<QPushButton*>(btnVerify), btnOK, btnMail, btnQuit}) {
        connect(button, &QPushButton::clicked, this, &AccountResetPasswordWidget::slotButtonClick);
    }
}

AccountResetPasswordWidget::~AccountResetPasswordWidget() {
    // QWidget's destructor moves the focus away, and a field finishing its editing would reach
    // this half-destroyed page.
    userNameEdit->disconnect(this);
    // The connections were made on the inner line edits, so they must be cut there and not on the
    // wrapping fields.
    for (KXSanityCheckEdit* field : {verifyEdit, passwordEdit, confirmEdit}) {
        field->lineEdit()->disconnect(this);
    }
    m_pVerifyCodeTimer->stop();
}

// Creates and lays out the widgets without connecting any signal. Widgets get a parent at once,
// and the rows made without one pass to the page through addLayout, so nothing here needs deleting
// by hand.
void AccountResetPasswordWidget::buildForm() {
    setObjectName(QStringLiteral("AccountResetPasswordWidget"));
    setWindowTitle(QStringLiteral("ResetPasswordWidget"));
    setFixedSize(480, 326);
    setStyleSheet(QString::fromLatin1(kPageStyle));

    auto* page = new QVBoxLayout(this);
    page->setSpacing(12);
    page->setContentsMargins(0, 24, 0, 24);

    auto* mailRow = new QHBoxLayout();
    mailRow->setSpacing(0);
    mailRow->addSpacing(24);
    // This text stands in until a code has been sent; slotGetVerifyCode replaces it with the
    // wording for e-mail or phone before it shows the label.
    stMail = new QLabel(QString::fromUtf8("我们已经发送了验证码到您的"), this);
    stMail->setObjectName(QStringLiteral("stMail"));
    stMail->setFixedSize(180, 18);
    stMail->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    btnMail = new QPushButton(QString::fromUtf8("登录邮箱"), this);
    btnMail->setObjectName(QStringLiteral("btnMail"));
    btnMail->setFixedSize(75, 18);
    btnMail->setCursor(QCursor(Qt::PointingHandCursor));
    btnMail->setStyleSheet(QString::fromLatin1(kMailLinkStyle));
    mailRow->addWidget(stMail);
    mailRow->addWidget(btnMail);
    mailRow->addStretch(1);
    page->addLayout(mailRow);

    label = caption(this, "label", QStringLiteral("Quendra ID"));
    userNameEdit = new QLineEdit(this);
    userNameEdit->setObjectName(QStringLiteral("userNameEdit"));
    userNameEdit->setFixedSize(272, 32);
    userNameEdit->setPlaceholderText(QString::fromUtf8("手机号或邮箱"));
    QHBoxLayout* nameRow = fieldRow(label);
    nameRow->addWidget(userNameEdit);
    nameRow->addStretch(1);
    page->addLayout(nameRow);

    label_2 = caption(this, "label_2", QString::fromUtf8("验证码"));
    // Groups the code field and its button into one part of the row. Their widths add up to 150 +
    // 8 + 114 = 272, so the row ends flush with the 272-pixel fields above and below.
    widget_3 = new QWidget(this);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    auto* codeParts = new QHBoxLayout(widget_3);
    codeParts->setSpacing(8);
    codeParts->setContentsMargins(0, 0, 0, 0);
    verifyEdit = makeAccountCheckEdit(widget_3, "verifyEdit", "请输入验证码", 150);
    btnVerify = new KXLoadingButton(widget_3);
    btnVerify->setObjectName(QStringLiteral("btnVerify"));
    btnVerify->setText(QString::fromUtf8("获取验证码"));
    btnVerify->setMinimumSize(114, 32);
    btnVerify->setCursor(QCursor(Qt::PointingHandCursor));
    btnVerify->setStyleSheet(QString::fromLatin1(kVerifyStyle));
    codeParts->addWidget(verifyEdit);
    codeParts->addWidget(btnVerify);
    QHBoxLayout* codeRow = fieldRow(label_2);
    codeRow->addWidget(widget_3);
    codeRow->addStretch(1);
    page->addLayout(codeRow);

    label_3 = caption(this, "label_3", QString::fromUtf8("新密码"));
    passwordEdit = makeAccountCheckEdit(this, "passwordEdit", "请输入新密码", 272);
    // The tooltip just informs the user. What is accepted is decided by the core's check in
    // checkPassword, so a change of the rule has to be made in both places.
    passwordEdit->setToolTip(QString::fromUtf8("请输入6-32位字符"));
    passlevelWidget = new AccountPasswordLevelWidget(this);
    passlevelWidget->setObjectName(QStringLiteral("passlevelWidget"));
    // The password row needs 108 + 272 + 12 + 60 = 452 pixels and so fits the 480-pixel page.
    passlevelWidget->setFixedSize(60, 32);
    QHBoxLayout* passwordRow = fieldRow(label_3);
    passwordRow->addWidget(passwordEdit);
    passwordRow->addSpacing(12);
    passwordRow->addWidget(passlevelWidget);
    passwordRow->addStretch(1);
    page->addLayout(passwordRow);

    label_4 = caption(this, "label_4", QString::fromUtf8("确认新密码"));
    confirmEdit = makeAccountCheckEdit(this, "confirmEdit", "请再次输入新密码", 272);
    QHBoxLayout* confirmRow = fieldRow(label_4);
    confirmRow->addWidget(confirmEdit);
    confirmRow->addStretch(1);
    page->addLayout(confirmRow);
    // Takes up the spare height, which keeps the button row at the foot of the page.
    page->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(0);
    // A hidden label takes no room in the layout; this stretch absorbs the difference, so the
    // buttons stay at the right edge whether or not an error shows.
    bottom->addStretch(1);
    stAccountErrorMsg = new QLabel(this);
    stAccountErrorMsg->setObjectName(QStringLiteral("stAccountErrorMsg"));
    stAccountErrorMsg->setFixedSize(220, 32);
    stAccountErrorMsg->setWordWrap(true);
    stAccountErrorMsg->setStyleSheet(QString::fromLatin1(kErrorMessageStyle));
    btnQuit = new QPushButton(QString::fromUtf8("退出"), this);
    btnQuit->setObjectName(QStringLiteral("btnQuit"));
    btnQuit->setMinimumSize(100, 32);
    btnQuit->setCursor(QCursor(Qt::PointingHandCursor));
    btnQuit->setStyleSheet(QString::fromLatin1(kQuitStyle));
    btnOK = makeAccountOkButton(this);
    bottom->addWidget(stAccountErrorMsg);
    bottom->addWidget(btnQuit);
    bottom->addSpacing(8);
    bottom->addWidget(btnOK);
    bottom->addSpacing(24);
    page->addLayout(bottom);
}

QString AccountResetPasswordWidget::accountName() const {
    return userNameEdit->text();
}

// Asks the core to judge a value by the rule that `comm` and `key` name together. A negative
// result means refused; other results can carry a meaning of their own, such as the password
// strength or the account type. With a null `text` the core is asked for no message.
int AccountResetPasswordWidget::checkText(const QString& value, const char* comm, const char* key,
                                          QString* text) const {
    // Kept in a named copy for two reasons: the pointer must stay valid through the call, and the
    // copy may hold a password, which is overwritten right after.
    QByteArray bytes = accountFieldBytes(value);
    char buffer[kMessageSize] = {};
    const int code = ZorvaAppSanityCheck(appContext(), bytes.constData(), comm, nullptr, key,
                                         text != nullptr ? buffer : nullptr);
    wipeAccountBytes(&bytes);
    if (text != nullptr) {
        // Forces an end to the text, so the conversion stops inside the buffer even if the core
        // filled it completely.
        buffer[sizeof(buffer) - 1] = '\0';
        *text = QString::fromUtf8(buffer);
    }
    return code;
}

// A null `field` stands for the account name, which is a plain QLineEdit and has its border set by
// style sheet here. A passing check also hides the shared label, whichever field's message it was
// showing.
void AccountResetPasswordWidget::showCheck(int code, const QString& text,
                                           KXSanityCheckEdit* field) {
    if (code < 0) {
        if (field != nullptr) {
            field->showError(text);
        } else {
            userNameEdit->setStyleSheet(QString::fromLatin1(kAccountFieldErrorStyle));
        }
        stAccountErrorMsg->setText(text);
        stAccountErrorMsg->show();
        return;
    }
    if (field != nullptr) {
        field->clearError();
    } else {
        userNameEdit->setStyleSheet(QString::fromLatin1(kAccountFieldNormalStyle));
    }
    stAccountErrorMsg->hide();
}

// The two modes serve two callers: leaving the field or sending a request passes null and shows
// the verdict, while slotLineEditTextChanged passes a string and decides for itself what to show.
int AccountResetPasswordWidget::checkUserName(QString* message) {
    QString text;
    const int code =
        checkText(userNameEdit->text(), "getResetPasswordVeriCode", "cloudUserName", &text);
    if (message != nullptr) {
        *message = text;
    } else {
        showCheck(code, text, nullptr);
    }
    return code;
}

int AccountResetPasswordWidget::checkVerifyCode(QString* message) {
    QString text;
    const int code = checkText(verifyEdit->lineEdit()->text(), "resetBusinessAccountPassword",
                               "veriCode", &text);
    if (message != nullptr) {
        *message = text;
    } else {
        showCheck(code, text, verifyEdit);
    }
    return code;
}

// Uses the sign-in rule for passwords. The strength bar asks with a different rule,
// "setOwnPassword", so the two codes are not interchangeable.
int AccountResetPasswordWidget::checkPassword(QString* message) {
    QString text;
    const int code = checkText(passwordEdit->lineEdit()->text(), "login", "password", &text);
    if (message != nullptr) {
        *message = text;
    } else {
        showCheck(code, text, passwordEdit);
    }
    return code;
}

int AccountResetPasswordWidget::checkConfirmPassword(QString* message) {
    QString text;
    int code = checkText(confirmEdit->lineEdit()->text(), "login", "password", &text);
    // While the user is typing, the comparison with the first password is skipped: after "abc" of
    // "abc123" the two must differ, and that is no error yet.
    if (message != nullptr) {
        *message = text;
        return code;
    }
    if (code >= 0 && confirmEdit->lineEdit()->text() != passwordEdit->lineEdit()->text()) {
        // Any negative code would do to make showCheck show the text and requestReset stop; -1
        // also stays clear of the -2 and -4 that make slotLineEditTextChanged delete a character.
        code = -1;
        text = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_PASSWORD_NOT_MATCH");
    }
    showCheck(code, text, confirmEdit);
    return code;
}

// The check's code is itself the answer, so a name that fails the rule gives neither 1 nor 2.
// Callers must allow for that.
int AccountResetPasswordWidget::accountType() const {
    return checkText(userNameEdit->text(), "setOwnInfo", "email", nullptr);
}

// Runs when a field loses the focus or Return is pressed in it, and shows the verdict for that one
// field. It relies on sender(), so it is not meant to be called directly.
void AccountResetPasswordWidget::slotInputFinish() {
    QObject* from = sender();
    if (from == userNameEdit) {
        checkUserName(nullptr);
    } else if (from == verifyEdit->lineEdit()) {
        checkVerifyCode(nullptr);
    } else if (from == passwordEdit->lineEdit()) {
        checkPassword(nullptr);
    } else if (from == confirmEdit->lineEdit()) {
        checkConfirmPassword(nullptr);
    }
}

// Codes 0 and 2 become 5 and stop here; passing them on as well would have the base class handle
// the same click a second time.
void AccountResetPasswordWidget::slotSimulateClick(int iCode) {
    // The dialog's Cancel and its close button or Escape leave the page as Quit does.
    if (iCode == 0 || iCode == 2) {
        onSimulateClick(5);
        return;
    }
    KXTitleAbstractWidget::slotSimulateClick(iCode);
}

void AccountResetPasswordWidget::slotButtonClick() {
    QObject* from = sender();
    if (from == btnVerify) {
        requestVerifyCode();
    } else if (from == btnOK) {
        requestReset();
    } else if (from == btnMail) {
        openWebmail();
    } else if (from == btnQuit) {
        onSimulateClick(5);
    }
}

void AccountResetPasswordWidget::requestVerifyCode() {
    // Shows the refusal on the name field itself, so there is nothing more to report here.
    if (checkUserName(nullptr) < 0) {
        return;
    }
    verifyEdit->lineEdit()->setFocus();
    // The loading state is ended in slotGetVerifyCode or, when the core refuses the request, just
    // below. A new way out of this function has to end it too.
    btnVerify->setLoading(true, true, true);
    const QByteArray name = accountFieldBytes(userNameEdit->text());
    // Connected before the request is sent, so the result has a slot to arrive at.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetVerifyCode(int, int, int, long long)));
    uint32_t id = 0;
    const int code = ZorvaAppCloudSendResetPasswordVeriCode(appContext(), &id, name.constData());
    if (code != 0) {
        // A request the core refuses to queue gets no result: the button comes back at once.
        btnVerify->setLoading(false, true, true);
        showToast(ZorvaAppGlobals::instance()->errorText(code, nullptr, nullptr));
        return;
    }
    // Stored after the call has returned, so the result has to arrive later: slotGetVerifyCode
    // ignores an id that isn't stored yet. A refused request leaves the earlier id in place.
    m_uiVerifyCodeRequestId = id;
}

void AccountResetPasswordWidget::requestReset() {
    // The checks stop at the first refusal, which leaves that field's message in the shared label.
    // Running them all would let a later passing check hide it.
    if (checkUserName(nullptr) < 0 || checkPassword(nullptr) < 0 || checkVerifyCode(nullptr) < 0 ||
        checkConfirmPassword(nullptr) < 0) {
        return;
    }
    // The text is put back when the request is refused or fails. After a success the page closes
    // with the text as it is.
    btnOK->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_RESET_PASSWORD_RESETING"));
    const QByteArray name = accountFieldBytes(userNameEdit->text());
    const QByteArray veriCode = accountFieldBytes(verifyEdit->lineEdit()->text());
    QByteArray password = accountFieldBytes(passwordEdit->lineEdit()->text());
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotResetPassword(int, int, int, long long)));
    uint32_t id = 0;
    // The new password goes before the code, in the order of the core's function.
    const int code = ZorvaAppCloudResetPassword(appContext(), &id, name.constData(), accountType(),
                                                password.constData(), veriCode.constData());
    // Wiped before the result is looked at, so the early return below can't skip it.
    wipeAccountBytes(&password);
    if (code != 0) {
        // A request the core refuses to queue gets no result: its failure shows at once.
        showToast(ZorvaAppGlobals::instance()->errorText(code, nullptr, nullptr));
        btnOK->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_RESET_PASSWORD_OK"));
        return;
    }
    // A second OK while one is out makes the newer request the one whose result counts.
    m_uiResetRequestId = id;
}

// Looks the address up again from the name. The button shows after a lookup that succeeded, and
// editing the name hides it, so the name is still the one the button was shown for. A failed
// lookup opens nothing.
void AccountResetPasswordWidget::openWebmail() {
    const QByteArray name = accountFieldBytes(userNameEdit->text());
    char url[kWebmailUrlSize] = {};
    if (KXWWebmailUrlForAddress(name.constData(), url) == 0) {
        url[sizeof(url) - 1] = '\0';
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(url)));
    }
}

void AccountResetPasswordWidget::slotPasswordLevelChanged() {
    const QString text = passwordEdit->lineEdit()->text();
    if (text.isEmpty()) {
        passlevelWidget->hide();
        return;
    }
    // Unlike the change page the bar stays for a refused password, which shows as weak.
    const int code = checkText(text, "setOwnPassword", "newPassword", nullptr);
    // A code of 3 gives the strong look and 4 the medium one; everything else, refusals with
    // negative codes included, counts as weak.
    passlevelWidget->setLevel(accountPasswordLevel(code));
    passlevelWidget->show();
}

// Checks after every change but acts on two codes alone. Other refusals, such as those for a text
// that is still incomplete, stay silent until the field is left.
void AccountResetPasswordWidget::slotLineEditTextChanged() {
    QObject* from = sender();
    QString message;
    int code = 0;
    KXSanityCheckEdit* field = nullptr;
    if (from == userNameEdit) {
        userNameEdit->setStyleSheet(QString::fromLatin1(kAccountFieldNormalStyle));
        // The line says where the code was sent, so it no longer fits once the name changes.
        btnMail->hide();
        stMail->hide();
        // Even while the countdown runs: its next tick disables the button again.
        btnVerify->setEnabled(!userNameEdit->text().isEmpty());
        code = checkUserName(&message);
    } else if (from == verifyEdit->lineEdit()) {
        field = verifyEdit;
        code = checkVerifyCode(&message);
    } else if (from == passwordEdit->lineEdit()) {
        field = passwordEdit;
        code = checkPassword(&message);
    } else if (from == confirmEdit->lineEdit()) {
        field = confirmEdit;
        code = checkConfirmPassword(&message);
    } else {
        return;
    }
    if (code != -4 && code != -2) {
        return;
    }
    // Too long or a refused character: the character just typed goes, which runs this slot
    // again for the shorter text first.
    if (field != nullptr) {
        field->removeCharBeforeCursor();
        field->showError(message);
        return;
    }
    // The typed character sits just before the cursor. With "ab#c" and the cursor at 3, index 2 is
    // removed, which leaves "abc", and the cursor goes to 2. At position 0 there is nothing before
    // it to remove.
    const int cursor = userNameEdit->cursorPosition();
    if (cursor > 0) {
        QString text = userNameEdit->text();
        text.remove(cursor - 1, 1);
        userNameEdit->setText(text);
        // setText moves the cursor to the end, so it is put back for typing in the middle of the
        // name.
        userNameEdit->setCursorPosition(cursor - 1);
    }
    // Has to follow setText, whose nested run of this slot sets the normal border again.
    userNameEdit->setStyleSheet(QString::fromLatin1(kAccountFieldErrorStyle));
    stAccountErrorMsg->setText(message);
    stAccountErrorMsg->show();
}

void AccountResetPasswordWidget::showCountdown() {
    // The arguments are filled in by one call, so a percent sign in the translated text isn't
    // taken for a placeholder. With 59 seconds left the text ends in "(59s)".
    btnVerify->setText(QStringLiteral("%1%2%3%4")
                           .arg(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_REGET_VERIFY_CODE"),
                                QStringLiteral("("), QString::number(m_iCountdown),
                                QStringLiteral("s)")));
}

// slotGetVerifyCode shows 60 and starts the timer. Ticks 1 to 60 show 59 down to 0, and tick 61
// finds the counter at 0, enables the button and lets the timer rest.
void AccountResetPasswordWidget::slotVerifyCodeTimer() {
    if (m_iCountdown > 0) {
        --m_iCountdown;
        btnVerify->setEnabled(false);
        showCountdown();
        m_pVerifyCodeTimer->start(kTickMs);
        return;
    }
    btnVerify->setEnabled(true);
    btnVerify->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_GET_VERIFY_CODE"));
}

void AccountResetPasswordWidget::slotGetVerifyCode(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    // An id of 0 means that no request is waiting, so it is tested separately; a result carrying
    // id 0 would otherwise match.
    if (m_uiVerifyCodeRequestId == 0 || static_cast<uint32_t>(iID) != m_uiVerifyCodeRequestId) {
        return;
    }
    // Cleared first, so the same result delivered twice is handled once.
    m_uiVerifyCodeRequestId = 0;
    btnVerify->setLoading(false, true, true);
    if (iParam0 < 0) {
        showToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
        return;
    }
    const int type = accountType();
    if (type == kEmailAccount) {
        stMail->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_REGISTER_INFO_EMAIL"));
        const QByteArray name = accountFieldBytes(userNameEdit->text());
        char url[kWebmailUrlSize] = {};
        // Just the outcome of the lookup matters here; openWebmail fetches the address itself. A
        // phone number needs no hiding of the button, since the constructor and every edit of the
        // name have hidden it.
        btnMail->setVisible(KXWWebmailUrlForAddress(name.constData(), url) == 0);
    } else if (type == kPhoneAccount) {
        stMail->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_REGISTER_INFO_PHONE"));
    }
    stMail->show();
    // Comes after the loading state has ended and before the first tick, so the button can't be
    // pressed in the first second.
    btnVerify->setEnabled(false);
    m_iCountdown = kCountdownSeconds;
    showCountdown();
    // Starting a timer that is already running restarts it, so a new code can't leave two
    // countdowns running.
    m_pVerifyCodeTimer->start(kTickMs);
}

// After a second OK the first request's result no longer matches and is dropped, and the button
// keeps its busy text until the newer result comes.
void AccountResetPasswordWidget::slotResetPassword(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    if (m_uiResetRequestId == 0 || static_cast<uint32_t>(iID) != m_uiResetRequestId) {
        return;
    }
    m_uiResetRequestId = 0;
    if (iParam0 >= 0) {
        // Closes the dialog with the code that tells its opener the reset succeeded, as opposed to
        // the 5 of Quit.
        onSimulateClick(4);
        return;
    }
    showToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
    btnOK->setText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_RESET_PASSWORD_OK"));
}
