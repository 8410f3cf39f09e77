/*
 * Builds a small popup in which a slider and a number field show the same number of seconds, and
 * keeps the two in step. Each control's change signal runs a slot that updates the other; the
 * slider slot leaves the text alone when the text already stands for the slider's value, which
 * ends the loop and spares half-typed numbers. The slider is the real store, and value() reads it.
 * Losing the activation hides the popup, and hideEvent then turns an unfinished entry into a valid
 * number.
 */
#include "ui/preview/previewtourroundratewidget.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QSlider>
#include <QVBoxLayout>

PreviewTourRoundRateWidget::PreviewTourRoundRateWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewTourRoundRateWidget"));
    setWindowTitle(QStringLiteral("PreviewLoopTimeWidget"));
    setFixedSize(202, 82);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("verticalWidget"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QStringLiteral("#verticalWidget{background:#FFFFFF;border:1px solid #CCCCCC;}"));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* title = new QWidget(frame);
    title->setObjectName(QStringLiteral("titleWidget"));
    title->setFixedSize(200, 28);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("轮巡时间间隔（秒）"), title);
    label->setObjectName(QStringLiteral("labelTitle"));
    label->setMinimumSize(108, 28);
    label->setStyleSheet(QStringLiteral("color:#333333;font-size:12px;"));
    titleRow->addWidget(label);
    titleRow->addStretch();
    column->addWidget(title);

    auto* line = new QFrame(frame);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#E6E6E6;border:none;"));
    column->addWidget(line);

    auto* control = new QWidget(frame);
    control->setObjectName(QStringLiteral("controlWidget"));
    control->setFixedSize(200, 47);
    auto* controlRow = new QHBoxLayout(control);
    // The row is filled exactly: 12 + 138 + 8 + 30 + 12 = 200, so widening one control means
    // narrowing another.
    controlRow->setContentsMargins(12, 0, 12, 0);
    controlRow->setSpacing(8);
    m_slider = new QSlider(Qt::Horizontal, control);
    m_slider->setObjectName(QStringLiteral("rateSlider"));
    m_slider->setFixedSize(138, 20);
    m_slider->setRange(kMinimumSeconds, kMaximumSeconds);
    m_slider->setValue(kMinimumSeconds);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal{height:6px;background:#CCCCCC;border-radius:3px;}"
        "QSlider::sub-page:horizontal{background:#1888ff;border-radius:3px;}"
        "QSlider::handle:horizontal{width:12px;margin:-3px 0;border-radius:6px;"
        "background:#FFFFFF;border:1px solid #1888ff;}"));
    m_edit = new QLineEdit(QString::number(kMinimumSeconds), control);
    m_edit->setObjectName(QStringLiteral("lineEditRate"));
    m_edit->setFixedSize(30, 24);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setStyleSheet(QStringLiteral("border:1px solid #CCCCCC;color:#333333;font-size:12px;"));
    controlRow->addWidget(m_slider);
    controlRow->addWidget(m_edit);
    column->addWidget(control);

    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Accepts 30 to 99, 100 to 299 and 300. A prefix such as "5" or "12" can still be typed, since
    // it may grow into a match, while "301" is refused at the last key. Unfinished prefixes are
    // therefore normal input for the slots and for hideEvent.
    m_edit->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("(300|[1-2][0-9][0-9]|[3-9][0-9])")), m_edit));
    connect(m_slider, &QSlider::valueChanged, this,
            &PreviewTourRoundRateWidget::slotSliderValueChanged);
    connect(m_edit, &QLineEdit::textChanged, this,
            &PreviewTourRoundRateWidget::slotLineEditRateChanged);
}

int PreviewTourRoundRateWidget::value() const {
    return m_slider->value();
}

// The activation matters beyond the focus: the popup closes on WindowDeactivate, which a window
// that was never active does not get.
void PreviewTourRoundRateWidget::popup() {
    show();
    raise();
    activateWindow();
}

// Dragging to 120 while the field says "45" writes "120"; the text slot then sets the slider to
// 120 again, which is no change and emits nothing. Typing "5" with the slider at 90 moves it to
// 30, and since "5" also bounds to 30 the text is kept.
void PreviewTourRoundRateWidget::slotSliderValueChanged(int value) {
    // While the user types a short prefix ("5", or nothing yet) the slider sits at 30; writing
    // its value back then would replace what is being typed.
    bool ok = false;
    const int typed = m_edit->text().toInt(&ok, 10);
    if (qBound(kMinimumSeconds, ok ? typed : 0, kMaximumSeconds) == value) {
        return;
    }
    m_edit->setText(QString::number(value));
}

void PreviewTourRoundRateWidget::slotLineEditRateChanged(const QString& text) {
    bool ok = false;
    const int typed = text.toInt(&ok, 10);
    // The slider holds anything below 30 (an empty or partly typed text too) at 30.
    m_slider->setValue(ok ? typed : 0);
}

bool PreviewTourRoundRateWidget::event(QEvent* event) {
    // A click anywhere else takes the activation away: the popup closes like a menu.
    if (event->type() == QEvent::WindowDeactivate) {
        hide();
    }
    return QWidget::event(event);
}

// Brings the field back in line with the slider: a leftover "12" or an empty field becomes "30",
// where the slider already stands. value() is therefore the same before and after this step, and a
// filter that reads it on the Hide event, ahead of this handler, gets the right number.
void PreviewTourRoundRateWidget::hideEvent(QHideEvent* event) {
    bool ok = false;
    const int typed = m_edit->text().toInt(&ok, 10);
    if (!ok || typed < kMinimumSeconds) {
        m_edit->setText(QString::number(kMinimumSeconds));
    } else if (typed > kMaximumSeconds) {
        m_edit->setText(QString::number(kMaximumSeconds));
    }
    QWidget::hideEvent(event);
}

void PreviewTourRoundRateWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
