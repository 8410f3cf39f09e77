/*
 * Builds the password form, checks its three fields and sends one change request at a time through
 * submit(), whose result comes back to slotModifyPassword(). Typing runs the quiet form of
 * checkInput(), leaving a field runs the full one, and submit() repeats the full check on all
 * fields. Two members carry the state: m_bError, the outcome of the latest check or request, which
 * holds submit() back, and m_uiModifyRequestId, which ties a result to the request sent. Passwords
 * go to the core as UTF-8 copies that are wiped right after the call.
 */
#include "ui/account/accountmodifypasswordwidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/app/zorvaapp.h"
#include "core/store/zorvaapploginhistory.h"
#include "ui/account/accountpasswordfields.h"
#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"

namespace {

constexpr int kMessageSize = 512;
// The server's code for an account name and password that do not match.
constexpr long long kOriginPasswordWrong = -20601;

const char kPageStyle[] =
    "QLabel{\n\tcolor: rgb(102, 102, 102);\n\tfont: 12px;}\n\nQWidget{\n\tbackground-color: "
    "#FFFFFF;}";
const char kExitStyle[] =
    "QPushButton{background-color: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;font: "
    "15px;color: #333333;}QPushButton:hover{color: #33A0FF;}QPushButton:pressed{color: #33A0FF;}";

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

QLabel* caption(QWidget* parent, const char* name, const char* text, int height) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(72, height);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

AccountModifyPasswordWidget::AccountModifyPasswordWidget(QWidget* parent) {
    // The titled dialog that shows the page becomes its parent.
    if (parent != nullptr) {
        setParent(parent);
    }
    // Has to come first: the lines below use the widgets it creates.
    buildForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    passlevelWidget->hide();
    labelError->hide();
    // Leaving a field runs the full check, which may show an error; the textChanged connections
    // below react to each edit.
    for (KXSanityCheckEdit* field : {oldPasswordEdit, newPasswordEdit, confirmEdit}) {
        setUpAccountCheckEdit(field, true);
        connect(field->lineEdit(), &QLineEdit::editingFinished, this,
                &AccountModifyPasswordWidget::slotInputFinish);
    }
    connect(oldPasswordEdit->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    connect(confirmEdit->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    // The bar follows the new text before a refused character is taken back.
    connect(newPasswordEdit->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotPasswordLevelChanged);
    connect(newPasswordEdit->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    connect(btnOK, &QPushButton::clicked, this, &AccountModifyPasswordWidget::slotBtnClick);
    connect(btnExit, &QPushButton::clicked, this, &AccountModifyPasswordWidget::slotBtnClick);
}

AccountModifyPasswordWidget::~AccountModifyPasswordWidget() {
    // QWidget's destructor moves the focus away, and a field finishing its editing would reach
    // this half-destroyed page.
    for (KXSanityCheckEdit* field : {oldPasswordEdit, newPasswordEdit, confirmEdit}) {
        field->lineEdit()->disconnect(this);
    }
}

void AccountModifyPasswordWidget::buildForm() {
    setObjectName(QStringLiteral("AccountModifyPasswordWidget"));
    setWindowTitle(QStringLiteral("AccountChangePasswordWidget"));
    setFixedSize(480, 282);
    setStyleSheet(QString::fromLatin1(kPageStyle));

    auto* page = new QVBoxLayout(this);
    page->setSpacing(16);
    page->setContentsMargins(24, 24, 24, 24);

    label_4 = new QLabel(QString::fromUtf8("密码修改后，该用户需要重新登录"), this);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setFixedHeight(18);
    page->addWidget(label_4);

    widget_9 = new QWidget(this);
    widget_9->setObjectName(QStringLiteral("widget_9"));
    auto* rows = new QVBoxLayout(widget_9);
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);

    auto* oldRow = new QHBoxLayout();
    oldRow->setSpacing(12);
    label_3 = caption(widget_9, "label_3", "原密码", 30);
    oldPasswordEdit = makeAccountCheckEdit(widget_9, "oldPasswordEdit", "请输入原密码", 272);
    oldRow->addWidget(label_3);
    oldRow->addWidget(oldPasswordEdit);
    oldRow->addStretch(1);
    rows->addLayout(oldRow);
    rows->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* newRow = new QHBoxLayout();
    newRow->setSpacing(12);
    // This caption is what spaces the rows: at 56 px it is taller than the 34 px field, which is
    // centred with 11 px above and below, while the layout spacing and the spacers between the
    // rows are zero.
    label = caption(widget_9, "label", "新密码", 56);
    newPasswordEdit = makeAccountCheckEdit(widget_9, "newPasswordEdit", "6-32位字符", 272);
    newPasswordEdit->setToolTip(QString::fromUtf8("请输入6-32位字符"));
    passlevelWidget = new AccountPasswordLevelWidget(widget_9);
    passlevelWidget->setObjectName(QStringLiteral("passlevelWidget"));
    passlevelWidget->setFixedSize(60, 32);
    newRow->addWidget(label);
    newRow->addWidget(newPasswordEdit);
    newRow->addWidget(passlevelWidget);
    newRow->addStretch(1);
    rows->addLayout(newRow);
    rows->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto* confirmRow = new QHBoxLayout();
    confirmRow->setSpacing(12);
    label_2 = caption(widget_9, "label_2", "确认新密码", 30);
    confirmEdit = makeAccountCheckEdit(widget_9, "confirmEdit", "6-32位字符", 272);
    confirmRow->addWidget(label_2);
    confirmRow->addWidget(confirmEdit);
    confirmRow->addStretch(1);
    rows->addLayout(confirmRow);
    page->addWidget(widget_9);
    page->addItem(new QSpacerItem(20, 48, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    labelError = new QLabel(this);
    labelError->setObjectName(QStringLiteral("labelError"));
    // The label's own sheet overrides the grey that the page's sheet gives to labels. The colour
    // is written alpha first, so FF means opaque.
    labelError->setStyleSheet(QStringLiteral("color: #FFEB5E54;"));
    btnExit = new QPushButton(QString::fromUtf8("退出"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setFixedSize(100, 32);
    btnExit->setStyleSheet(QString::fromLatin1(kExitStyle));
    btnOK = makeAccountOkButton(this);
    bottom->addWidget(labelError);
    bottom->addStretch(1);
    bottom->addWidget(btnExit);
    bottom->addWidget(btnOK);
    page->addLayout(bottom);
}

// Maps the line edit that sent a signal to the field around it. Null when the sender is none of
// the three, as when a slot is called directly.
KXSanityCheckEdit* AccountModifyPasswordWidget::fieldOf(QObject* lineEdit) const {
    for (KXSanityCheckEdit* field : {oldPasswordEdit, newPasswordEdit, confirmEdit}) {
        if (field->lineEdit() == lineEdit) {
            return field;
        }
    }
    return nullptr;
}

// Only shows the text. Callers set m_bError themselves, as an error that is merely visible does
// not stop submit().
void AccountModifyPasswordWidget::showErrorText(const QString& text) {
    labelError->setText(text);
    labelError->show();
}

// A negative code means refused. The quiet form, with a message pointer, leaves the field and the
// label alone but still records the outcome in m_bError.
int AccountModifyPasswordWidget::checkInput(KXSanityCheckEdit* field, QString* message) {
    QByteArray value = accountFieldBytes(field->lineEdit()->text());
    char text[kMessageSize] = {};
    // All three fields follow the old password's rule of the self-hosted server.
    const int code = ZorvaAppSanityCheckPrivate(appContext(), value.constData(), "setOwnPassword",
                                                nullptr, "oldPassword", text);
    wipeAccountBytes(&value);
    text[sizeof(text) - 1] = '\0';
    // Holds the outcome of the field checked last, not of the whole form: a good field checked
    // after a bad one sets it back to false. That is why submit() also runs checkAllInputs().
    m_bError = code < 0;
    const QString checkText = QString::fromUtf8(text);
    // Returning before the comparison below keeps a half-typed confirmation from being called a
    // mismatch: with "abc123" as the new password, "abc" is not reported until the field is left.
    if (message != nullptr) {
        *message = checkText;
        return code;
    }
    if (code < 0) {
        field->showError(checkText);
        showErrorText(checkText);
        return code;
    }
    // Compared only when the confirmation itself is checked. If the new password is edited
    // afterwards, the difference shows up in checkAllInputs() at the latest. The -1 is this page's
    // own value and counts as a failure like the core's negative codes.
    if (field == confirmEdit &&
        confirmEdit->lineEdit()->text() != newPasswordEdit->lineEdit()->text()) {
        const QString mismatch = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_PASSWORD_NOT_MATCH");
        confirmEdit->showError(mismatch);
        showErrorText(mismatch);
        m_bError = true;
        return -1;
    }
    field->clearError();
    return code;
}

// Stopping at the first failure also protects m_bError, which a later field that passes would
// reset to false.
bool AccountModifyPasswordWidget::checkAllInputs() {
    return checkInput(oldPasswordEdit, nullptr) >= 0 && checkInput(newPasswordEdit, nullptr) >= 0 &&
           checkInput(confirmEdit, nullptr) >= 0;
}

void AccountModifyPasswordWidget::slotInputFinish() {
    if (KXSanityCheckEdit* field = fieldOf(sender())) {
        checkInput(field, nullptr);
    }
}

// Lifts the block that a failed request left in m_bError, then lets the quiet check set it again
// for the new text. Negative codes other than -4 and -2 show nothing while typing; their message
// waits until the field is left.
void AccountModifyPasswordWidget::slotLineEditTextChanged() {
    labelError->hide();
    m_bError = false;
    KXSanityCheckEdit* field = fieldOf(sender());
    if (field == nullptr) {
        return;
    }
    QString message;
    const int code = checkInput(field, &message);
    // Too long or a refused character: the character just typed goes. Taking it back runs this
    // slot again for the shorter text first, so a pasted run is cut back one at a time.
    if (code == -4 || code == -2) {
        field->removeCharBeforeCursor();
        // Shown after the removal because the nested run of this slot has just hidden the label.
        // With text two characters too long, the innermost run accepts the shortened text and
        // leaves m_bError false, then each outer run shows its message, so the user sees why
        // characters went while submit() stays possible.
        field->showError(message);
        showErrorText(message);
    }
}

// Here the check code is read as a strength, against the "newPassword" rule, and no message is
// asked for. The outcome only drives the bar and leaves m_bError as it is. Refused text has no
// strength, so the bar is hidden.
void AccountModifyPasswordWidget::slotPasswordLevelChanged() {
    QByteArray value = accountFieldBytes(newPasswordEdit->lineEdit()->text());
    const int code = ZorvaAppSanityCheckPrivate(appContext(), value.constData(), "setOwnPassword",
                                                nullptr, "newPassword", nullptr);
    wipeAccountBytes(&value);
    if (code < 0) {
        passlevelWidget->hide();
        return;
    }
    passlevelWidget->setLevel(accountPasswordLevel(code));
    passlevelWidget->show();
}

// Depends on sender(), so it works only when a button's signal runs it; keyPressEvent() therefore
// calls submit() directly.
void AccountModifyPasswordWidget::slotBtnClick() {
    if (sender() == btnOK) {
        submit();
    } else if (sender() == btnExit) {
        onSimulateClick(2);
    }
}

// Each way out after showLoading() without a request under way has to call hideLoading(), or the
// page stays behind its overlay. Once a request is queued, slotModifyPassword() does it.
void AccountModifyPasswordWidget::submit() {
    if (m_bError || !checkAllInputs()) {
        return;
    }
    showLoading(false);
    int32_t cloud = 0;
    ZorvaAppGetIsLoginCloud(appContext(), &cloud);
    // The list has to outlive the request call below, which reads the account name through a
    // pointer this list handed out.
    ZorvaAppLoginHistoryList history;
    ZorvaAppGetLoginHistoryList(appContext(), &history, cloud != 0 ? 1 : 0);
    // The newest record is the signed-in account. Without one there is nobody to change the
    // password of: nothing is sent, and the page says the change failed.
    const ZorvaAppLoginHistory_s* account = history.GetCount() > 0 ? history.GetAt(0) : nullptr;
    if (account == nullptr) {
        hideLoading();
        showErrorText(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_RESULT_FAILD"));
        m_bError = true;
        return;
    }
    QByteArray oldPassword = accountFieldBytes(oldPasswordEdit->lineEdit()->text());
    QByteArray newPassword = accountFieldBytes(newPasswordEdit->lineEdit()->text());
    // Connected before sending, so that the slot is in place when the result comes. The request id
    // is not known yet, which is why the slot compares ids itself.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotModifyPassword(int, int, int, long long)));
    uint32_t id = 0;
    const int code = ZorvaAppModifyOwnPassword(appContext(), &id, account->Account,
                                               oldPassword.constData(), newPassword.constData());
    // Wiped before the code is looked at, so that the accepted and the refused path both leave no
    // copy in these arrays.
    wipeAccountBytes(&oldPassword);
    wipeAccountBytes(&newPassword);
    if (code != 0) {
        // A request the core refuses to queue gets no result: its failure shows at once.
        hideLoading();
        showErrorText(ZorvaAppGlobals::instance()->errorText(code, nullptr, nullptr));
        m_bError = true;
        return;
    }
    // Until this assignment the slot ignores every result, so the code relies on results being
    // delivered after submit() has returned.
    m_uiModifyRequestId = id;
}

// iParam0 tells success (zero or more) from failure, iParam1 selects the stored error text and
// llParam carries the server's code. The id arrives signed and is cast back for the comparison: a
// request id of 4294967295 comes in as -1 and still matches.
void AccountModifyPasswordWidget::slotModifyPassword(int iID, int iParam0, int iParam1,
                                                     long long llParam) {
    if (m_uiModifyRequestId == 0 || static_cast<uint32_t>(iID) != m_uiModifyRequestId) {
        return;
    }
    // Cleared first, so that a second result with the same id is ignored.
    m_uiModifyRequestId = 0;
    hideLoading();
    if (iParam0 >= 0) {
        // The toast is raised before the simulated click, which ends the dialog; nothing on the
        // page is touched after that.
        showSuccessToast(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_RESULT_SUCCEED"),
                         -1);
        onSimulateClick(1);
        return;
    }
    // The stored text is taken either way, so that it does not stay behind in the core.
    const QString resultText = ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr);
    // An empty text marks the field without a message of its own; the wording goes to the label.
    oldPasswordEdit->showError(QString());
    showErrorText(llParam == kOriginPasswordWrong
                      ? ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_ORIGIN_PWD_ERROR")
                      : resultText);
    // Holds back a repeat of the same request until a field is edited or checked again.
    m_bError = true;
}

// Calls submit() itself, as slotBtnClick() would find no button as its sender. The key still goes
// on to the base class afterwards.
void AccountModifyPasswordWidget::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnOK->isEnabled()) {
        submit();
    }
    KXTitleAbstractWidget::keyPressEvent(event);
}

void AccountModifyPasswordWidget::showEvent(QShowEvent* event) {
    oldPasswordEdit->lineEdit()->setFocus();
    KXTitleAbstractWidget::showEvent(event);
}
