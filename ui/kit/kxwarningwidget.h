#pragma once

#include <QString>

#include "ui/kit/kxtitleabstractwidget.h"

namespace Ui {
class KXWarningWidget;
}

// The content of the warning dialog: a large icon by kind (1 warning, 4 success, 3 none, any
// other an error), a main text and a grey detail. Every button closes the dialog with its code.
class KXWarningWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    enum Kind { kError = 0, kWarning = 1, kNoIcon = 3, kSuccess = 4 };

    // The owner is not used; the widget takes its parent from the dialog that shows it.
    KXWarningWidget(QWidget* owner, int kind);
    ~KXWarningWidget() override;

    void setTexts(QString text, QString detail);
    // Each non-empty style goes to its label.
    void setStyleSheets(QString textStyle, QString detailStyle);
    // The icon file that a kind shows.
    static QString iconPath(int kind);
    Ui::KXWarningWidget* form() const { return m_ui; }

private:
    Ui::KXWarningWidget* m_ui;
};
