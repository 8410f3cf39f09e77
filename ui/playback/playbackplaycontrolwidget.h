#pragma once

#include <QWidget>

class QLabel;
class KXSlider;

// The progress bar of the cloud recording being played: "played/total" and a slider over the
// recording's seconds. It reports where the user asks to jump and, while the handle is held,
// ignores the page's progress updates so the handle does not jump back under the pointer.
class PlaybackPlayControlWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlaybackPlayControlWidget(QWidget* parent = nullptr);

    // Slider value, current and total seconds 0; the slider's maximum stays as it was.
    void reset();
    // Applies even while the handle is held: the length of a recording is not progress.
    void setTotalSeconds(int seconds);
    // Both ignored while the handle is held.
    void setCurrentSecond(int second);
    void moveToEnd();

signals:
    void signalSliderMoved(int iCururentSecond);

private slots:
    void slotSliderPressed();
    void slotSliderReleased();
    void slotKXSliderPress(int iValue);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshLabel();

    QLabel* m_labelTime = nullptr;
    KXSlider* m_timeSlider = nullptr;
    int m_currentSecond = 0;
    int m_totalSeconds = 0;
    bool m_handleHeld = false;
};
