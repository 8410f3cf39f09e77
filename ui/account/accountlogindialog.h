#pragma once

#include <QByteArray>
#include <QRegExp>
#include <QString>

#include <cstdint>

#include "ui/kit/kxbasedialog.h"

class AccountLoginListDelegate;
class KXPopupMsgDialog;
class QPushButton;

namespace Ui {
class AccountLoginDialog;
}

// The sign-in window of the client: a private management server (address and port) or the cloud
// account service (main account, or sub-account typed as name@code). It checks the fields
// against the core's schema while they are typed, sends one login request, waits behind its
// overlay and ends with 1 (private server) or 5 (cloud); 2 is the exit button and 0 Escape.
// The user-name box lists the ten latest matching accounts of the core's login history.
//
// A private server whose certificate does not verify is refused by the core before anything is
// sent (-15). The dialog then asks the core for the certificate the server presents and, unless
// the core trusts that one already, shows its fingerprint; only after the user trusted it is the
// same login sent once more.
//
// GUI thread only; results arrive as queued bus messages.
class AccountLoginDialog : public KXBaseDialog {
    Q_OBJECT

public:
    // Pages of the form.
    enum LoginMode { kPrivateMode = 0, kCloudMode = 1 };
    // Ways of refreshing the history: sign in as the record asks, always, or never.
    enum RefreshMode { kRefreshAutoLogin = 0, kRefreshForceLogin = 1, kRefreshNoLogin = 2 };
    // Rows the history popup lists at most.
    static constexpr int kMaxHistoryRows = 10;
    // The core's transport code of a refused or unreachable peer.
    static constexpr int kTransportError = -15;
    // The server's code for too many failed attempts.
    static constexpr long long kLockedOutCode = -80112;

    // The maker's home page and the cloud service's web portal that the register link opens.
    struct WebPages {
        QString homePage;
        QString cloudPortal;
    };
    // The build settings, or the pages a test set.
    static WebPages webPages();
    // Null goes back to the build settings.
    static void setWebPagesForTest(const WebPages* pages);

    // `mode`: 0 normal, 1 sign in with the newest matching record, 2 the session ended.
    AccountLoginDialog(QWidget* parent, int mode);
    ~AccountLoginDialog() override;

    // The over-limit flag and the allowed client count of the last successful login.
    void getLoginLimitInfo(int* overLimit, int* allowedClients) const;

    // State for the screens' checks.
    uint32_t pendingRequestId() const { return m_uiRequestId; }
    uint32_t probeRequestId() const { return m_uiProbeRequestId; }
    int loginMode() const { return m_iLoginMode; }
    AccountLoginListDelegate* historyDelegate() const { return m_pListDelegate; }
    KXPopupMsgDialog* hintBubble() const { return m_pPopupMsg; }
    Ui::AccountLoginDialog* form() const { return m_ui; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void slotInputFinish();
    void slotLoginButtonClicked();
    void slotRegisterButtonClicked();
    void slotAccountDeleteItem(int iIndex);
    void slotLogin(int iID, int iParam0, int iParam1, long long llParam);
    void slotLineEditTextChanged();
    void slotComboboxActiveIndex(int index);
    void slotAutoLoginBtnClicked(bool checked);
    void slotSwitchLoginPage();
    void slotExitBtnClick();

private:
    void loadServerAddress();
    void switchToPrivatePage();
    void switchToCloudPage();
    void refreshLoginHistory(int mode);
    int checkUserName(QString* message);
    int checkPassword(QString* message);
    void setErrorTip(bool show, const QString& text);
    void showResetPasswordDialog();
    // The page's schema check of one field of "login".
    int sanityCheck(const QByteArray& value, const char* key, char* message);
    // Submits the private login with the values kept from the click; the submit code.
    int submitPrivateLogin();
    // After a submit: binds the result, shows the overlay; a refused submit shows its failure.
    void afterSubmit(int code, uint32_t* pendingId);
    // A failed login: the toast, and the stored text of the result in the error row.
    void showLoginFailure(int textId);
    // The answer of the certificate probe that followed a refused private login.
    void onProbeResult(int iID, int iParam0);
    // Asks the user to trust the certificate; true for OK.
    bool askTrust(const QString& fingerprint, const QString& subject);
    void forgetSentLogin();

    Ui::AccountLoginDialog* m_ui = nullptr;
    AccountLoginListDelegate* m_pListDelegate = nullptr;
    uint32_t m_uiRequestId = 0;
    int m_iLoginMode = kPrivateMode;
    int m_iOverLimit = 0;
    int m_iAllowedClients = 0;
    KXPopupMsgDialog* m_pPopupMsg = nullptr;
    QRegExp m_userNameRegExp;

    // The private login last sent, kept for a repeat after the user trusted the certificate.
    QByteArray m_sentAddress;
    int m_sentPort = 0;
    QByteArray m_sentUser;
    QByteArray m_sentPassword;
    int m_sentRemember = 0;
    // The certificate probe in flight (0 when none) and the text id of the login it follows.
    uint32_t m_uiProbeRequestId = 0;
    int m_iRefusedLoginText = 0;
    // The hidden button that lends its pictures to the history's delete square.
    QPushButton* m_pDeleteButton = nullptr;
};
