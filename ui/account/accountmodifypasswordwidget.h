#pragma once

#include <QString>

#include <cstdint>

#include "ui/kit/kxtitleabstractwidget.h"

class AccountPasswordLevelWidget;
class KXSanityCheckEdit;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;
class QWidget;

// The signed-in user's password change, the content of a titled dialog: the old password, the
// new one with its strength bar and the new one again, each checked against the management
// server's rule while typing and on leaving. The change goes out as one request; the dialog
// closes with 1 once the server took it, and with 2 for the exit and close buttons.
class AccountModifyPasswordWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    explicit AccountModifyPasswordWidget(QWidget* parent);
    ~AccountModifyPasswordWidget() override;

    // The check code of one field's text; with `message` only the check's text is handed out,
    // without it the field and the error label show the outcome.
    int checkInput(KXSanityCheckEdit* field, QString* message);
    // Old, new and confirmation in this order; the first failure stops and shows its error.
    bool checkAllInputs();

    // The change request waiting for its result; 0 when none is.
    uint32_t modifyRequestId() const { return m_uiModifyRequestId; }
    bool hasInputError() const { return m_bError; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotInputFinish();
    void slotBtnClick();
    void slotPasswordLevelChanged();
    void slotLineEditTextChanged();
    void slotModifyPassword(int iID, int iParam0, int iParam1, long long llParam);

private:
    void buildForm();
    void setUpField(KXSanityCheckEdit* field);
    KXSanityCheckEdit* fieldOf(QObject* lineEdit) const;
    void showErrorText(const QString& text);
    void submit();

    QLabel* label_4 = nullptr;
    QWidget* widget_9 = nullptr;
    QLabel* label_3 = nullptr;
    KXSanityCheckEdit* oldPasswordEdit = nullptr;
    QLabel* label = nullptr;
    KXSanityCheckEdit* newPasswordEdit = nullptr;
    AccountPasswordLevelWidget* passlevelWidget = nullptr;
    QLabel* label_2 = nullptr;
    KXSanityCheckEdit* confirmEdit = nullptr;
    QLabel* labelError = nullptr;
    QPushButton* btnExit = nullptr;
    QPushButton* btnOK = nullptr;

    uint32_t m_uiModifyRequestId = 0;
    bool m_bError = false;
};
