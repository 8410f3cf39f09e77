/*
 * Fills the bubble from its generated form, fixes its size at 164 by 46 and exposes the message
 * label.
 */
#include "ui/setting/kxpopupmsgdialog.h"

#include "ui_kxpopupmsgdialog.h"

KXPopupMsgDialog::KXPopupMsgDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::KXPopupMsgDialog) {
    m_ui->setupUi(this);
    setFixedSize(kWidth, kHeight);
}

KXPopupMsgDialog::~KXPopupMsgDialog() {
    delete m_ui;
}

QLabel* KXPopupMsgDialog::messageLabel() const {
    return m_ui->labelMsg;
}
