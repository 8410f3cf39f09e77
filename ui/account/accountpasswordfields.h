#pragma once

#include <QByteArray>
#include <QString>

class KXSanityCheckEdit;
class QPushButton;
class QWidget;

// What the password change and reset pages share for their checked fields.

// The field look of the account pages: grey border, red when the value is refused.
extern const char kAccountFieldNormalStyle[];
extern const char kAccountFieldErrorStyle[];

// A checked field whose error only turns its border red (the page shows the text itself); with
// `masked` it starts hidden behind dots with the show/hide eye at its end.
void setUpAccountCheckEdit(KXSanityCheckEdit* field, bool masked);

// A checked field of the form, `width` pixels wide and one row high, with its grey hint.
KXSanityCheckEdit* makeAccountCheckEdit(QWidget* parent, const char* name, const char* placeholder,
                                        int width);

// The blue OK button at the foot of a page, named `btnOK`.
QPushButton* makeAccountOkButton(QWidget* parent);

// The strength bar's level for a password check's result: 3 is strong, 4 medium, the rest weak.
int accountPasswordLevel(int checkCode);

// The text as the core's checks and requests take it: UTF-8, the local 8-bit code of this system
// whatever the locale says. Under a C locale a conversion through the locale would turn each
// Chinese character into '?', which passes the printable-ASCII rule of a password.
QByteArray accountFieldBytes(const QString& text);

// Overwrites a copy of a secret before it goes.
void wipeAccountBytes(QByteArray* bytes);
