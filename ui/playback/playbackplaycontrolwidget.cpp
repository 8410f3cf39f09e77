/*
 * Builds the progress bar in code and keeps the played second, the total and a flag for a held
 * handle. Progress comes in through the setters, which update the label and the slider together;
 * the user's jumps go out through signalSliderMoved. Slider values are seconds, so its maximum is
 * the recording's length and no conversion is needed. A jump does not change the label here: that
 * follows when the page reports the new second.
 */
#include "ui/playback/playbackplaycontrolwidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QTime>
#include <QToolTip>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxslider.h"

namespace {

// Qt's default time text (HH:mm:ss). A value of a day or more is no time of day: QTime stays
// invalid and its text empty.
QString timeText(int seconds) {
    // For example 3725 gives hour 1, minute 125 / 60 = 2 and second 5, shown as 01:02:05.
    return QTime(seconds / 3600, seconds % 3600 / 60, seconds % 60).toString();
}

// The negative margins let the handle's image reach 3 px above and below the groove.
const char kSliderStyle[] =
    "QSlider{border: none;}\n"
    "QSlider::groove:horizontal{height: 6px; border-radius: 4px; background: #666666; "
    "border: 1px solid #4A708B;}\n"
    "QSlider::sub-page:horizontal{background: #33A0FF; border-radius: 4px;}\n"
    "QSlider::add-page:horizontal{background: #B3B3B3; border-radius: 4px;}\n"
    "QSlider::handle:horizontal{image: url(:/ZorvaUtility/Resources/play_indicator.png); "
    "width: 11px; margin: -3px 0px -3px 0px;}";

}  // namespace

PlaybackPlayControlWidget::PlaybackPlayControlWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlaybackPlayControlWidget"));
    resize(746, 25);
    setFixedHeight(25);
    setStyleSheet(QStringLiteral("\tfont-family: Microsoft YaHei;\n    background: #FFFFFF;"));
    setWindowTitle(QStringLiteral("PlaybackPlayControlWidget"));

    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setStyleSheet(QString());
    horizontalLayout->addWidget(widget);

    auto* horizontalLayout2 = new QHBoxLayout(widget);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(0);
    horizontalLayout2->setContentsMargins(0, 2, 0, 2);
    horizontalLayout2->addItem(new QSpacerItem(12, 18, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_labelTime = new QLabel(widget);
    m_labelTime->setObjectName(QStringLiteral("labelTime"));
    m_labelTime->setFixedSize(115, 20);
    m_labelTime->setStyleSheet(QStringLiteral("QLabel{\n\tfont: 13px;\n\tcolor: #666666;}"));
    // Only a placeholder, like the slider's 200 below: refreshLabel replaces it before the
    // constructor ends.
    m_labelTime->setText(QStringLiteral("00:00:02/00:06:31"));
    horizontalLayout2->addWidget(m_labelTime);
    horizontalLayout2->addItem(new QSpacerItem(8, 18, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_timeSlider = new KXSlider(widget);
    m_timeSlider->setObjectName(QStringLiteral("timeSlider"));
    m_timeSlider->setOrientation(Qt::Horizontal);
    // Without tracking, Qt sends mouse moves only while a button is down, and eventFilter could
    // show no time on plain hovering.
    m_timeSlider->setMouseTracking(true);
    m_timeSlider->setMaximum(3600);
    m_timeSlider->setValue(200);
    m_timeSlider->setStyleSheet(QLatin1String(kSliderStyle));
    horizontalLayout2->addWidget(m_timeSlider);
    horizontalLayout2->addItem(new QSpacerItem(12, 4, QSizePolicy::Fixed, QSizePolicy::Minimum));

    m_timeSlider->setValue(0);
    refreshLabel();
    m_timeSlider->installEventFilter(this);
    connect(m_timeSlider, &QSlider::sliderPressed, this,
            &PlaybackPlayControlWidget::slotSliderPressed);
    connect(m_timeSlider, &QSlider::sliderReleased, this,
            &PlaybackPlayControlWidget::slotSliderReleased);
    connect(m_timeSlider, &KXSlider::signalKXSliderPress, this,
            &PlaybackPlayControlWidget::slotKXSliderPress);
}

void PlaybackPlayControlWidget::reset() {
    // Unlike setCurrentSecond, this also applies while the handle is held.
    m_timeSlider->setValue(0);
    m_currentSecond = 0;
    m_totalSeconds = 0;
    refreshLabel();
}

void PlaybackPlayControlWidget::setTotalSeconds(int seconds) {
    m_totalSeconds = seconds;
    refreshLabel();
    // QSlider pulls its value down to the new maximum when it lies above it.
    m_timeSlider->setMaximum(seconds);
}

void PlaybackPlayControlWidget::setCurrentSecond(int second) {
    if (m_handleHeld) {
        return;
    }
    m_currentSecond = second;
    refreshLabel();
    // No slot is connected to valueChanged, so a progress update does not come back as a jump
    // request.
    m_timeSlider->setValue(second);
}

void PlaybackPlayControlWidget::moveToEnd() {
    if (m_handleHeld) {
        return;
    }
    // Label and slider take the full length even when the last reported second fell short of it,
    // such as 389 of 391.
    m_currentSecond = m_totalSeconds;
    refreshLabel();
    m_timeSlider->setValue(m_totalSeconds);
}

void PlaybackPlayControlWidget::slotSliderPressed() {
    m_handleHeld = true;
}

void PlaybackPlayControlWidget::slotSliderReleased() {
    // Emitted while the flag is still set: a directly connected receiver that calls
    // setCurrentSecond in response is ignored, and the handle stays where the user let go. Updates
    // count again from the next line on.
    emit signalSliderMoved(m_timeSlider->value());
    m_handleHeld = false;
}

// Forwards the value that came with the press and leaves the held flag alone; that flag follows
// sliderPressed and sliderReleased only.
void PlaybackPlayControlWidget::slotKXSliderPress(int iValue) {
    emit signalSliderMoved(iValue);
}

// Only watches the slider's mouse moves to show the time under the pointer; the base class's
// result lets the event go on to the slider.
bool PlaybackPlayControlWidget::eventFilter(QObject* watched, QEvent* event) {
    // The width check keeps the division below from dividing by zero.
    if (watched == m_timeSlider && event->type() == QEvent::MouseMove &&
        m_timeSlider->width() > 0) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The pointer's share of the width, scaled to seconds: x 150 on a slider 600 wide with
        // maximum 3600 gives 0.25 * 3600 = 900, shown as 00:15:00. localPos is floating point, so
        // the share is not cut to 0.
        const int second =
            qRound(move->localPos().x() / m_timeSlider->width() * m_timeSlider->maximum());
        QToolTip::showText(
            move->globalPos(),
            ZorvaStringConstant::tr("ZORVAAPP_CLOUD_STORAGE_PLAY_JUMP_TO") + timeText(second),
            m_timeSlider);
    }
    return QWidget::eventFilter(watched, event);
}

// Uses the stored seconds, not the slider's value, so the label keeps the last reported second
// during a drag.
void PlaybackPlayControlWidget::refreshLabel() {
    m_labelTime->setText(
        QStringLiteral("%1/%2").arg(timeText(m_currentSecond), timeText(m_totalSeconds)));
}
