/*
 * Shared pieces of the account password forms: factories for a field and the OK button, the
 * field's common look, and helpers for password bytes and strength. A field is made in two steps,
 * makeAccountCheckEdit() for size and placeholder, then setUpAccountCheckEdit() for styles and
 * masking.
 */
#include "ui/account/accountpasswordfields.h"

#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>

#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"

const char kAccountFieldNormalStyle[] =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;border: 1px solid #C6C8CA;}";
const char kAccountFieldErrorStyle[] =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;border: 1px solid red;}";

namespace {

const char kOkStyle[] =
    "QPushButton{background-color: #1785E6;border: none;border-radius: 2px;font: 15px;color: "
    "#FFFFFF;}QPushButton:hover{background-color: #1476CC;}QPushButton:pressed{background-color: "
    "#0F5999;}QPushButton:disabled{background-color: rgba(23, 133, 230, 50);}";

}  // namespace

// With the field's own error text and icon switched off, the red border is its only mark, so the
// page has to show the message elsewhere.
void setUpAccountCheckEdit(KXSanityCheckEdit* field, bool masked) {
    field->setErrorTextVisible(false);
    field->setErrorIconSize(QSize(0, 0));
    field->setStyleSheets(QString::fromLatin1(kAccountFieldNormalStyle),
                          QString::fromLatin1(kAccountFieldErrorStyle));
    if (masked) {
        field->lineEdit()->setEchoMode(QLineEdit::Password);
        field->lineEdit()->setShowPasswordIcons(
            QStringLiteral(":/ZorvaUtility/Resources/showpassword.png"),
            QStringLiteral(":/ZorvaUtility/Resources/hidepassword.png"));
    }
}

KXSanityCheckEdit* makeAccountCheckEdit(QWidget* parent, const char* name, const char* placeholder,
                                        int width) {
    auto* field = new KXSanityCheckEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFixedSize(width, 34);
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    return field;
}

QPushButton* makeAccountOkButton(QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8("确定"), parent);
    button->setObjectName(QStringLiteral("btnOK"));
    button->setFixedSize(100, 32);
    button->setCursor(QCursor(Qt::PointingHandCursor));
    button->setStyleSheet(QString::fromLatin1(kOkStyle));
    return button;
}

// The code is not a rising scale: 3 gives level 2, 4 gives only level 1, and all others give 0.
// Negative codes also end up at 0, so callers sort out refused text first.
int accountPasswordLevel(int checkCode) {
    return checkCode == 3 ? 2 : checkCode == 4 ? 1 : 0;
}

QByteArray accountFieldBytes(const QString& text) {
    return text.toUtf8();
}

// clear() alone would just release the buffer with the password still in it. Pass an array that
// shares its data with no other, since fill() detaches a shared one and would zero only the new
// copy.
void wipeAccountBytes(QByteArray* bytes) {
    bytes->fill('\0');
    bytes->clear();
}
