#pragma once

#include "ui/kit/kxbasewidget.h"

class KXTitleStyleDialog;

// The content of a titled dialog. The dialog hands it each button's code (0 Cancel, 1 OK,
// 2 Exit); by default the content closes the dialog with that code at once, a content that
// checks or submits first emits signalSimulateDone later.
class KXTitleAbstractWidget : public KXBaseWidget {
    Q_OBJECT

public:
    KXTitleAbstractWidget();

    KXTitleStyleDialog* titleDialog() const { return m_titleDialog; }
    void setTitleDialog(KXTitleStyleDialog* dialog) { m_titleDialog = dialog; }

    virtual void onSimulateClick(int code);

signals:
    void signalSimulateDone(int iCode);
    void signalAdjustSize();

public slots:
    virtual void slotSimulateClick(int code);

private:
    KXTitleStyleDialog* m_titleDialog = nullptr;
};
