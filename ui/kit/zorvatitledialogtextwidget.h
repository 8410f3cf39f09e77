#pragma once

#include <QString>

#include "ui/kit/kxtitleabstractwidget.h"

namespace Ui {
class ZorvaTitleDialogTextWidget;
}

// The simplest content of a titled dialog: one line of text.
class ZorvaTitleDialogTextWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    ZorvaTitleDialogTextWidget();
    ~ZorvaTitleDialogTextWidget() override;

    void setText(QString text);

private:
    Ui::ZorvaTitleDialogTextWidget* m_ui;
};
