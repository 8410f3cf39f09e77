#pragma once

#include <QRadioButton>

// A radio button drawn as a push button: it keeps the radio button's checking and its
// exclusivity within its group, and style sheets still address it as a QRadioButton (with
// :checked), while the style paints the push-button control.
class KXRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit KXRadioButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
