/*
 * Puts an icon, a main text and a detail into a titled dialog, fits its size to them and runs it
 * modally, so that the caller gets the code of the button that closed it.
 */
#include "ui/kit/kxwarningdialog.h"

#include <QLabel>

#include "ui/kit/ui_kxwarningwidget.h"

KXWarningDialog::KXWarningDialog(QWidget* parent, int kind, bool showCancel)
    : KXTitleStyleDialog(parent), m_widget(this, kind) {
    setContentWidget(&m_widget);
    setButtonVisible(true, showCancel);
    setFramelessWindow();
}

void KXWarningDialog::setTexts(QString title, QString text, QString detail) {
    setTitle(title);
    setWindowTitle(title);
    m_widget.setTexts(text, detail);
    // Sizes go from the inside out: labels, then the content around them, then the dialog, so that
    // the outer sizes rest on fitted inner ones.
    m_widget.form()->labelMainContent->adjustSize();
    m_widget.form()->labelMinorContent->adjustSize();
    m_widget.adjustSize();
    adjustSize();
}

int KXWarningDialog::showModal(QString title, QString text, QString detail) {
    setTexts(title, text, detail);
    return exec();
}

void KXWarningDialog::setTextStyleSheets(QString textStyle, QString detailStyle) {
    m_widget.setStyleSheets(textStyle, detailStyle);
}
