#pragma once

#include <QWidget>

namespace Ui {
class KXVolumeSettingWidget;
}

// The small frameless popup behind a volume button: a mute box and a slider from 0 to 10.
// Every change of the slider is reported through signalVolumeChanged; muting keeps the slider's
// value so that unmuting restores it. The popup hides itself when it loses activation.
class KXVolumeSettingWidget : public QWidget {
    Q_OBJECT

public:
    explicit KXVolumeSettingWidget(QWidget* parent);
    ~KXVolumeSettingWidget() override;

    // Moves the slider (which reports a change) and checks the box exactly at 0.
    void setVolume(int volume);
    // Show, raise and activate, in that order.
    void showAndActivate();

signals:
    void signalVolumeChanged(int iVolume);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void slotCheckBoxVolumeClick(bool bChecked);
    void slotSliderValueChanged(int iValue);

private:
    Ui::KXVolumeSettingWidget* m_ui;
    // The slider's value when it was muted.
    int m_savedVolume = 0;
};
