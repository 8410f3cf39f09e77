#pragma once

#include <QWidget>

#include "ui/kit/kxabstractbaseimpl.h"

class KXVolumeIndicatorWidget;
class QEvent;
class QLabel;
class QMouseEvent;
class QPushButton;
class QShowEvent;

// The press-to-talk popup of a voice call: the call's tip, the microphone level and the talk
// button. It only reports the button; the preview page owns the call and feeds the tip and the
// level. Closing it destroys it.
class PreviewVoiceCallDialog : public QWidget, public KXAbstractBaseImpl {
    Q_OBJECT

public:
    explicit PreviewVoiceCallDialog(QWidget* parent);

    void setTip(const QString& text);
    // 0..100.
    void setVolume(int level);

signals:
    void signalToggleSpeech(bool bOn);

public slots:
    void slotVoiceCallBtnPressed();
    void slotVoiceCallBtnReleased();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_title = nullptr;
    QLabel* m_tip = nullptr;
    KXVolumeIndicatorWidget* m_level = nullptr;
    QPushButton* m_talk = nullptr;
};
