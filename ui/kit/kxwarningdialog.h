#pragma once

#include <QString>

#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningwidget.h"

// The client's message box: a titled dialog around a warning content, with OK and, on request,
// Cancel. Results: 1 OK, 0 Cancel, 2 the close button or Escape.
class KXWarningDialog : public KXTitleStyleDialog {
    Q_OBJECT

public:
    KXWarningDialog(QWidget* parent, int kind, bool showCancel);

    // The title goes to the title bar and the window title.
    void setTexts(QString title, QString text, QString detail);
    int showModal(QString title, QString text, QString detail);
    void setTextStyleSheets(QString textStyle, QString detailStyle);
    KXWarningWidget* warningWidget() { return &m_widget; }

private:
    KXWarningWidget m_widget;
};
