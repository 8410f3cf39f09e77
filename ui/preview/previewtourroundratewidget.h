#pragma once

#include <QWidget>

class QEvent;
class QHideEvent;
class QLineEdit;
class QShowEvent;
class QSlider;

// The popup of the preview page's tour-round mode in which the user picks how long each page
// stays up: 30 to 300 seconds, on a slider or typed into a number field. The page reads value()
// whenever the popup hides; the slider holds the value, so it never leaves that range.
class PreviewTourRoundRateWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumSeconds = 30;
    static constexpr int kMaximumSeconds = 300;

    explicit PreviewTourRoundRateWidget(QWidget* parent);

    // Seconds, 30..300.
    int value() const;
    // The page has moved the popup to its place first.
    void popup();

public slots:
    void slotSliderValueChanged(int value);
    void slotLineEditRateChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSlider* m_slider = nullptr;
    QLineEdit* m_edit = nullptr;
};
