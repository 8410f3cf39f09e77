/*
 * Checks a device password by rule while it is typed and then has the core verify it with the
 * device. Each check fills or hides one shared message row. OK repeats the checks, connects the
 * answer slot, submits a request and puts up the loading overlay; the answer comes later and is
 * matched by its request id. takeResult then clears the id, removes the overlay and either closes
 * the dialog or hands back the failure's text.
 */
#include "ui/kit/kxenterpassworddialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cstdio>

#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxabstractbaseimpl.h"
#include "ui/kit/ui_kxenterpassworddialog.h"

namespace {

const char kShownIcon[] = ":/ZorvaUtility/Resources/showpassword.png";
const char kMaskedIcon[] = ":/ZorvaUtility/Resources/hidepassword.png";
const char kLoadingGif[] = ":/ZorvaUtility/Resources/Loading.gif";
// The core's rule for a device password: 6 to 32 characters; 5, 4 and 3 rate an accepted one
// weak, medium and strong.
const char kRuleGroup[] = "sanityCheckPassword";
const char kRuleKey[] = "devicePassword";
constexpr int kRuleTextSize = 512;
// A device's error text longer than this is elided to the message row.
constexpr int kLongMessage = 15;

// The strength display's level of an accepted password's rating; -1 leaves the level.
int levelOfRating(int rating) {
    // The two scales run in opposite directions: rating 5 is level 0 and rating 3 is level 2.
    switch (rating) {
        case 3:
            return 2;
        case 4:
            return 1;
        case 5:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

KXEnterPasswordDialog::KXEnterPasswordDialog(const char* deviceId, int value, int mode,
                                             QWidget* parent)
    : KXBaseDialog(parent), m_ui(new Ui::KXEnterPasswordDialog), m_value(value), m_mode(mode) {
    // snprintf cuts an id longer than 64 characters and still ends the copy with a zero; a null id
    // becomes an empty text.
    std::snprintf(m_deviceId, sizeof(m_deviceId), "%s", deviceId != nullptr ? deviceId : "");
    m_ui->setupUi(this);
    setFramelessWindow();
    initLoadingMovie(QString::fromLatin1(kLoadingGif));
    m_ui->passwordEdit->setShowPasswordIcons(QString::fromLatin1(kShownIcon),
                                             QString::fromLatin1(kMaskedIcon));
    m_ui->confirmEdit->setShowPasswordIcons(QString::fromLatin1(kShownIcon),
                                            QString::fromLatin1(kMaskedIcon));
    m_ui->labelMessage->hide();
    m_ui->pwdLevelWidget->hide();
    m_ui->btnOK->setEnabled(false);
    // Later code asks confirmWidget->isHidden() instead of the mode. That flag is already right
    // before the dialog is on screen, when isVisible() would still be false.
    m_ui->confirmWidget->setVisible(m_mode == 1);
    connect(m_ui->btnCancel, &QPushButton::clicked, this,
            &KXEnterPasswordDialog::slotBtnCancelClick);
    connect(m_ui->btnExit, &QPushButton::clicked, this, &KXEnterPasswordDialog::slotBtnCancelClick);
    connect(m_ui->btnOK, &QPushButton::clicked, this, &KXEnterPasswordDialog::slotBtnOKClick);
    connect(m_ui->passwordEdit, &QLineEdit::textChanged, this,
            &KXEnterPasswordDialog::slotPasswordEditChanged);
    connect(m_ui->confirmEdit, &QLineEdit::textChanged, this,
            &KXEnterPasswordDialog::slotConfirmEditChanged);
}

KXEnterPasswordDialog::~KXEnterPasswordDialog() {
    delete m_ui;
}

void KXEnterPasswordDialog::setTitleText(QString text) {
    m_ui->labelTitle->setText(text);
}

void KXEnterPasswordDialog::setTipText(QString text) {
    m_ui->labelTip->setText(text);
}

void KXEnterPasswordDialog::setLabelStyleSheet(QString styleSheet) {
    m_ui->topWidget->setStyleSheet(styleSheet);
    m_ui->labelTitle->setStyleSheet(styleSheet);
}

void KXEnterPasswordDialog::setOKButtonText(QString text) {
    m_ui->btnOK->setText(text);
}

void KXEnterPasswordDialog::setCancelButtonText(QString text) {
    m_ui->btnCancel->setText(text);
}

void KXEnterPasswordDialog::setTipVisible(bool visible) {
    m_ui->tipWidget->setVisible(visible);
}

void KXEnterPasswordDialog::slotAuthenticateResult(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    QString text;
    if (!takeResult(&m_verifyRequestId, iID, iParam0, iParam1, &text)) {
        return;
    }
    if (text.size() > kLongMessage) {
        const QFont font(ZorvaStringConstant::tr("ZORVAAPP_FONT_NAME"), 13);
        m_ui->labelMessage->setFont(font);
        // The metrics have to come from the font just set on the label, or the cut would not match
        // its width. The full text goes into the tooltip.
        const QFontMetrics metrics(font);
        showMessage(metrics.elidedText(text, Qt::ElideRight, m_ui->labelMessage->width()), text);
    } else {
        showMessage(text, text);
    }
}

void KXEnterPasswordDialog::slotSetPasswordResult(int iID, int iParam0, int iParam1,
                                                  long long llParam) {
    (void)llParam;
    QString text;
    if (takeResult(&m_setRequestId, iID, iParam0, iParam1, &text)) {
        showMessage(text, text);
    }
}

bool KXEnterPasswordDialog::takeResult(uint32_t* pending, int iID, int iParam0, int iParam1,
                                       QString* failure) {
    // Id 0 means that nothing is awaited. The id is cleared as soon as an answer is taken, so a
    // second answer to the same request ends here too.
    if (*pending == 0 || static_cast<uint32_t>(iID) != *pending) {
        return false;
    }
    *pending = 0;
    hideLoading();
    if (iParam0 == 0) {
        // Success also returns false, because the caller then has no failure text to show.
        done(1);
        return false;
    }
    int code = 0;
    int type = 0;
    *failure = ZorvaAppGlobals::instance()->errorText(iParam1, &code, &type);
    return true;
}

void KXEnterPasswordDialog::slotBtnCancelClick() {
    done(0);
}

void KXEnterPasswordDialog::slotBtnOKClick() {
    // Enter and Return call this slot directly, so the button's enabled state does not protect it
    // and the rule is checked again. A refusal has already put its text in the message row.
    if (validatePassword() < 0) {
        return;
    }
    // The confirmation comes second: a password that passes hides the message row and would wipe
    // out a mismatch shown before it.
    if (!m_ui->confirmWidget->isHidden() && validateConfirm() < 0) {
        return;
    }
    if (m_mode != 0) {
        // Nothing answers a set request yet: an overlay here would never go away.
        return;
    }
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    // Named byte arrays keep the text alive while the core reads it through the constData
    // pointers.
    const QByteArray user = m_ui->userNameEdit->text().toLocal8Bit();
    const QByteArray password = m_ui->passwordEdit->text().toLocal8Bit();
    // The slot is connected before the request goes out, so that an answer cannot come before
    // there is a receiver.
    globals->connectResponseSlot(0, this, SLOT(slotAuthenticateResult(int, int, int, long long)));
    const int submitted =
        ZorvaAppCheckUserInfo(globals->appContext(), &m_verifyRequestId, m_deviceId,
                              user.constData(), password.constData(), 0);
    if (submitted < 0) {
        // No answer will come for a request that was never queued: say why and stay usable.
        m_verifyRequestId = 0;
        int code = 0;
        int type = 0;
        const QString text = globals->errorText(submitted, &code, &type);
        showMessage(text, text);
        return;
    }
    // The overlay waits until the request is accepted, because only the answer, through
    // takeResult, takes it away again.
    showLoading(false);
}

void KXEnterPasswordDialog::slotPasswordEditChanged() {
    updateOkButton();
    const int result = validatePassword();
    // Only a password being set is rated. An accepted result outside 3 to 5 shows the display with
    // the level it had before.
    if (result >= 0 && m_mode == 1) {
        const int level = levelOfRating(result);
        if (level >= 0) {
            m_ui->pwdLevelWidget->setLevel(level);
        }
        m_ui->pwdLevelWidget->show();
    } else {
        m_ui->pwdLevelWidget->hide();
    }
}

void KXEnterPasswordDialog::slotConfirmEditChanged() {
    updateOkButton();
    validateConfirm();
}

void KXEnterPasswordDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
        slotBtnOKClick();
    }
}

void KXEnterPasswordDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_ui->topWidget, event, winId());
}

int KXEnterPasswordDialog::checkPassword(const QString& text) {
    // The core reads the local 8-bit form, which is UTF-8 here.
    const QByteArray value = text.toLocal8Bit();
    char message[kRuleTextSize] = {};
    const int result =
        ZorvaAppSanityCheckCloudAccount(ZorvaAppGlobals::instance()->appContext(),
                                        value.constData(), kRuleGroup, nullptr, kRuleKey, message);
    if (result < 0) {
        // fromUtf8 reads up to the first zero byte, so the last of the 512 bytes is forced to zero
        // and the text has at most 511.
        message[sizeof(message) - 1] = '\0';
        const QString shown = QString::fromUtf8(message);
        // The empty tooltip removes a device error's full text left from an earlier try.
        showMessage(shown, QString());
    } else {
        m_ui->labelMessage->hide();
    }
    return result;
}

int KXEnterPasswordDialog::validatePassword() {
    return checkPassword(m_ui->passwordEdit->text());
}

int KXEnterPasswordDialog::validateConfirm() {
    // The repeated password has to pass the rule by itself before it is compared, so one that is
    // too short shows the rule's text and not the mismatch.
    const int result = checkPassword(m_ui->confirmEdit->text());
    if (result < 0) {
        return result;
    }
    if (m_ui->confirmEdit->text() != m_ui->passwordEdit->text()) {
        showMessage(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_PASSWORD_NOT_MATCH"), QString());
        return -1;
    }
    m_ui->labelMessage->hide();
    return result;
}

void KXEnterPasswordDialog::updateOkButton() {
    // Only emptiness counts here; the rule and the match are left to the checks that OK runs.
    const bool confirmed = m_ui->confirmWidget->isHidden() || !m_ui->confirmEdit->text().isEmpty();
    m_ui->btnOK->setEnabled(!m_ui->passwordEdit->text().isEmpty() && confirmed);
}

void KXEnterPasswordDialog::showMessage(const QString& text, const QString& toolTip) {
    m_ui->labelMessage->setText(text);
    m_ui->labelMessage->setToolTip(toolTip);
    m_ui->labelMessage->show();
}
