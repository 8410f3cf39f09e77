#pragma once

#include <QString>

#include <cstdint>

#include "ui/kit/kxtitleabstractwidget.h"

class AccountPasswordLevelWidget;
class KXLoadingButton;
class KXSanityCheckEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// The forgotten-password page of a cloud account, the content of a titled dialog that the
// sign-in dialog opens with the typed account name. The user asks for a six-digit code (sent by
// e-mail or SMS; 60 seconds must pass before the next one), types it and the new password twice
// and sends the reset. Each field follows the hosted management server's rule. The dialog closes
// with 4 after a reset and with 5 for Quit, the close button and Escape.
class AccountResetPasswordWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    static constexpr int kCountdownSeconds = 60;

    AccountResetPasswordWidget(QWidget* parent, QString account);
    ~AccountResetPasswordWidget() override;

    // The account name as the field holds it.
    QString accountName() const;

    // Each returns the check code of its field; with `message` it only hands out the check's
    // text, without it the field and the error label show the outcome.
    int checkUserName(QString* message);
    int checkVerifyCode(QString* message);
    int checkPassword(QString* message);
    int checkConfirmPassword(QString* message);

    // The requests waiting for their results; 0 when none is.
    uint32_t verifyCodeRequestId() const { return m_uiVerifyCodeRequestId; }
    uint32_t resetRequestId() const { return m_uiResetRequestId; }
    int countdown() const { return m_iCountdown; }
    QTimer* verifyCodeTimer() const { return m_pVerifyCodeTimer; }

private slots:
    void slotInputFinish();
    void slotSimulateClick(int iCode) override;
    void slotButtonClick();
    void slotPasswordLevelChanged();
    void slotLineEditTextChanged();
    void slotVerifyCodeTimer();
    void slotGetVerifyCode(int iID, int iParam0, int iParam1, long long llParam);
    void slotResetPassword(int iID, int iParam0, int iParam1, long long llParam);

private:
    void buildForm();
    // Shows the check's outcome on a field (a checked field or the plain account field).
    void showCheck(int code, const QString& text, KXSanityCheckEdit* field);
    int checkText(const QString& value, const char* comm, const char* key, QString* text) const;
    // 1 e-mail address, 2 mobile number, by the hosted schema's e-mail rule.
    int accountType() const;
    void requestVerifyCode();
    void requestReset();
    void openWebmail();
    void showCountdown();

    uint32_t m_uiVerifyCodeRequestId = 0;
    uint32_t m_uiResetRequestId = 0;
    int m_iCountdown = kCountdownSeconds;
    QTimer* m_pVerifyCodeTimer = nullptr;

    QLabel* stMail = nullptr;
    QPushButton* btnMail = nullptr;
    QLabel* label = nullptr;
    QLineEdit* userNameEdit = nullptr;
    QLabel* label_2 = nullptr;
    QWidget* widget_3 = nullptr;
    KXSanityCheckEdit* verifyEdit = nullptr;
    KXLoadingButton* btnVerify = nullptr;
    QLabel* label_3 = nullptr;
    KXSanityCheckEdit* passwordEdit = nullptr;
    AccountPasswordLevelWidget* passlevelWidget = nullptr;
    QLabel* label_4 = nullptr;
    KXSanityCheckEdit* confirmEdit = nullptr;
    QLabel* stAccountErrorMsg = nullptr;
    QPushButton* btnQuit = nullptr;
    QPushButton* btnOK = nullptr;
};
