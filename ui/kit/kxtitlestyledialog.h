#pragma once

#include <QSize>
#include <QString>

#include "ui/kit/kxbasedialog.h"

class KXTitleAbstractWidget;

namespace Ui {
class KXTitleStyleDialog;
}

// A frameless, shadowed dialog with a title bar and a Cancel/OK bar around one exchangeable
// content. The buttons' codes go to the content, which closes the dialog: exec() gives 1 for
// OK, 0 for Cancel and 2 for the close button or Escape.
class KXTitleStyleDialog : public KXBaseDialog {
    Q_OBJECT

public:
    enum Code { kCancel = 0, kOk = 1, kExit = 2 };

    explicit KXTitleStyleDialog(QWidget* parent);
    ~KXTitleStyleDialog() override;

    // Puts the content between the bars; an earlier content is disconnected, taken out and
    // hidden (it stays a child of the dialog).
    void setContentWidget(KXTitleAbstractWidget* content);
    KXTitleAbstractWidget* contentWidget() const { return m_content; }
    void setButtonVisible(bool ok, bool cancel);
    void setButtonTexts(QString ok, QString cancel);
    // Each non-empty style goes to its button.
    void setButtonStyleSheets(QString ok, QString cancel);
    void setTitle(QString title);
    void setTitleStyleSheet(QString styleSheet);
    void setCloseButtonVisible(bool visible);
    void setCloseButtonStyle(QString styleSheet, QSize size);
    void setReturnButtonVisible(bool visible);
    void setTitleBarVisible(bool visible);
    void setReturnButtonStyleSheet(QString styleSheet);
    void setReturnButtonText(QString text);

    QSize sizeHint() const override;

signals:
    void signalSimulateClick(int iCode);

public slots:
    virtual void slotSimulateDone(int code);
    virtual void slotButtonOKClick();
    virtual void slotButtonExitClick();
    virtual void slotButtonCancelClick();
    virtual void slotAdjustSize();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::KXTitleStyleDialog* m_ui;
    KXTitleAbstractWidget* m_content = nullptr;
};
