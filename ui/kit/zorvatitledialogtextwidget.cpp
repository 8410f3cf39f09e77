/*
 * Shows one text in a form label; the constructor creates the form object and the destructor
 * deletes it.
 */
#include "ui/kit/zorvatitledialogtextwidget.h"

#include "ui/kit/ui_zorvatitledialogtextwidget.h"

ZorvaTitleDialogTextWidget::ZorvaTitleDialogTextWidget()
    : m_ui(new Ui::ZorvaTitleDialogTextWidget) {
    m_ui->setupUi(this);
}

ZorvaTitleDialogTextWidget::~ZorvaTitleDialogTextWidget() {
    delete m_ui;
}

void ZorvaTitleDialogTextWidget::setText(QString text) {
    m_ui->labelText->setText(text);
}
