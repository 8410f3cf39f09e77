#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class KXSliderEdit;
}
class QSlider;
class QLineEdit;

// A horizontal slider with a number box beside it. A finished change (slider released, a click
// on the groove, editing finished in the box) is announced once by signalValueChangedStop, so
// the owner sends one request per gesture. The wheel does not change it.
class KXSliderEdit : public QWidget {
    Q_OBJECT

public:
    explicit KXSliderEdit(QWidget* parent);
    ~KXSliderEdit() override;

    // The slider's range and the number box's validator (a case-sensitive expression).
    void setRange(int min, int max, const QString& pattern);
    void setValue(int value);
    int value() const;

    QSlider* slider() const;
    QLineEdit* lineEdit() const;

signals:
    void signalValueChangedStop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotSliderValueChanged(int value);
    void slotLineEditRateChanged(const QString& text);
    void slotValueChangedStop();
    void slotSliderMove(int iValue);
    void slotSliderMoveStop();

private:
    Ui::KXSliderEdit* m_ui;
    bool m_changed = false;
    bool m_dragging = false;
};
