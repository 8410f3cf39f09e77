#pragma once

#include <QDialog>

class QLabel;

namespace Ui {
class KXPopupMsgDialog;
}

// A small speech bubble that tells the user to ask the administrator for a forgotten password.
// It has no behaviour of its own: its creator sets its window flags and translucency, shows it,
// places it and deletes it.
class KXPopupMsgDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 164;
    static constexpr int kHeight = 46;

    explicit KXPopupMsgDialog(QWidget* parent);
    ~KXPopupMsgDialog() override;

    QLabel* messageLabel() const;

private:
    Ui::KXPopupMsgDialog* m_ui;
};
