/*
 * Keeps a slider and a number box in step: a change in one writes the other, and the exchange ends
 * because Qt sends no change signal for an equal value. m_changed remembers an unannounced change
 * for the box, m_dragging a handle drag for the slider. The event filter covers groove clicks and
 * blocks the wheel.
 */
#include "ui/kit/kxslideredit.h"

#include <QMouseEvent>
#include <QRegExp>
#include <QRegExpValidator>

#include "ui/kit/ui_kxslideredit.h"

KXSliderEdit::KXSliderEdit(QWidget* parent) : QWidget(parent), m_ui(new Ui::KXSliderEdit) {
    m_ui->setupUi(this);
    connect(m_ui->horizontalSlider, &QSlider::valueChanged, this,
            &KXSliderEdit::slotSliderValueChanged);
    connect(m_ui->lineEdit, &QLineEdit::textChanged, this, &KXSliderEdit::slotLineEditRateChanged);
    connect(m_ui->horizontalSlider, &QSlider::sliderMoved, this, &KXSliderEdit::slotSliderMove);
    connect(m_ui->horizontalSlider, &QSlider::sliderReleased, this,
            &KXSliderEdit::slotSliderMoveStop);
    connect(m_ui->lineEdit, &QLineEdit::editingFinished, this, &KXSliderEdit::slotValueChangedStop);
    m_ui->horizontalSlider->installEventFilter(this);
    // The box says where the slider is from the start, before any value was given.
    m_ui->lineEdit->setText(QString::number(m_ui->horizontalSlider->value()));
    // The setText above may have set the flag through its slot; leaving the box unedited must not
    // be announced.
    m_changed = false;
}

KXSliderEdit::~KXSliderEdit() {
    delete m_ui;
}

QSlider* KXSliderEdit::slider() const {
    return m_ui->horizontalSlider;
}

QLineEdit* KXSliderEdit::lineEdit() const {
    return m_ui->lineEdit;
}

void KXSliderEdit::setRange(int min, int max, const QString& pattern) {
    // If the current value falls outside the new range, the slider moves it inside and the box
    // follows through valueChanged.
    m_ui->horizontalSlider->setRange(min, max);
    m_ui->lineEdit->setValidator(
        new QRegExpValidator(QRegExp(pattern, Qt::CaseSensitive), m_ui->lineEdit));
}

// Emits no signalValueChangedStop itself, so showing a value received from elsewhere does not send
// a request back.
void KXSliderEdit::setValue(int value) {
    m_ui->lineEdit->setText(QString::number(value));
    m_ui->horizontalSlider->setValue(value);
}

int KXSliderEdit::value() const {
    return m_ui->horizontalSlider->value();
}

void KXSliderEdit::slotSliderValueChanged(int value) {
    m_changed = true;
    m_ui->lineEdit->setText(QString::number(value));
}

void KXSliderEdit::slotLineEditRateChanged(const QString& text) {
    m_changed = true;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Text that is no number counts as 0, within the slider's limits. Clearing the box while the
    // slider is at 5 in a range of 0 to 100 moves it to 0, and the box then shows "0".
    m_ui->horizontalSlider->setValue(ok ? value : 0);
}

void KXSliderEdit::slotValueChangedStop() {
    if (m_changed) {
        // Cleared before the signal, so that Return followed by a loss of focus announces one edit
        // once.
        m_changed = false;
        emit signalValueChangedStop();
    }
}

void KXSliderEdit::slotSliderMove(int iValue) {
    (void)iValue;
    // sliderMoved comes from the user dragging the handle and not from setValue, so programmatic
    // changes do not count as a drag.
    m_dragging = true;
}

void KXSliderEdit::slotSliderMoveStop() {
    if (m_dragging) {
        m_dragging = false;
        emit signalValueChangedStop();
    }
}

// Runs before the slider handles the event. Wheel events stop here, while a release is passed on,
// so that the slider can still end its own press.
bool KXSliderEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->horizontalSlider) {
        if (event->type() == QEvent::Wheel) {
            return true;
        }
        // A filter also sees mouse events that a disabled widget would ignore, hence the check.
        if (event->type() == QEvent::MouseButtonRelease && isEnabled()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            QSlider* slider = m_ui->horizontalSlider;
            if (mouse->button() == Qt::LeftButton && slider->width() > 0) {
                // At x 50 of a 200 pixel slider with range 0 to 100 the share is 0.25 and the
                // value 25. A release beyond an end is held in range by setValue.
                const double share = static_cast<double>(mouse->pos().x()) / slider->width();
                slider->setValue(static_cast<int>(slider->minimum() +
                                                  share * (slider->maximum() - slider->minimum())));
                // After a drag, sliderReleased follows and slotSliderMoveStop announces the
                // change; emitting here too would announce it twice.
                if (!m_dragging) {
                    emit signalValueChangedStop();
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
