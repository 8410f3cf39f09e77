#pragma once

#include <QString>
#include <cstdint>

#include "ui/kit/kxbasedialog.h"

class QKeyEvent;
class QMouseEvent;

namespace Ui {
class KXEnterPasswordDialog;
}

// Asks for the password of a camera whose video is encrypted. The user name is fixed to "admin";
// the password is checked by the core's rule while it is typed, and OK asks the device through
// the core. Success ends the dialog with 1; a failure shows the device's error text and leaves
// the dialog open for another try. Cancel and the close button end it with 0.
//
// Mode 0 verifies a password; mode 1 sets one, with a confirmation row and a strength display
// (nothing sends a set request yet, so OK there only checks the two fields).
class KXEnterPasswordDialog : public KXBaseDialog {
    Q_OBJECT

public:
    // The longest device id kept.
    static constexpr int kDeviceIdLength = 64;

    // The device id is copied: the caller's text may change while the dialog runs.
    KXEnterPasswordDialog(const char* deviceId, int value, int mode, QWidget* parent);
    ~KXEnterPasswordDialog() override;

    void setTitleText(QString text);
    void setTipText(QString text);
    // The same style sheet on the title bar and the title.
    void setLabelStyleSheet(QString styleSheet);
    void setOKButtonText(QString text);
    void setCancelButtonText(QString text);
    void setTipVisible(bool visible);

    // The request waiting for the device's answer; 0 when none.
    uint32_t verifyRequestId() const { return m_verifyRequestId; }

public slots:
    void slotAuthenticateResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetPasswordResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotBtnCancelClick();
    void slotBtnOKClick();
    void slotPasswordEditChanged();
    void slotConfirmEditChanged();

protected:
    // Enter and Return run OK; every other key, Escape included, is dropped.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The answer to the pending request `*pending` (which it clears): closes with 1 on success,
    // else true with the failure's text. False for another request's answer.
    bool takeResult(uint32_t* pending, int iID, int iParam0, int iParam1, QString* failure);
    // The core's rule on a password text: its result, with a refusal shown in the message row.
    int checkPassword(const QString& text);
    int validatePassword();
    int validateConfirm();
    void updateOkButton();
    void showMessage(const QString& text, const QString& toolTip);

    Ui::KXEnterPasswordDialog* m_ui;
    uint32_t m_verifyRequestId = 0;
    uint32_t m_setRequestId = 0;
    char m_deviceId[kDeviceIdLength + 1] = {};
    int m_value = 0;
    int m_mode = 0;
};
