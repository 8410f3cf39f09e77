/*
 * Keeps one date as three plain numbers and mirrors them in three line edits and a calendar popup.
 * A finished edit is checked together with the other two fields, then stored and written out
 * again, while Return takes over all three fields at once. The popup gets the numbers just before
 * it opens and hands its choice back by signal. The stored numbers are the master copy, so a path
 * that changes them also has to rewrite the field text.
 */
#include "ui/kit/kxdateselectwidget.h"

#include <QKeyEvent>
#include <QRegExp>
#include <QRegExpValidator>
#include <QWheelEvent>

#include <algorithm>

#include "ui/kit/ui_kxdateselectwidget.h"

KXDateSelectWidget::KXDateSelectWidget(QWidget* parent)
    : QWidget(parent), m_ui(new Ui::KXDateSelectWidget), m_calendar(nullptr) {
    m_ui->setupUi(this);
    // With a validator set, QLineEdit emits editingFinished only for acceptable text, so a year
    // reaches fieldEdited only with four digits, and a month or day only with two, such as 04.
    m_ui->etYear->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("^[0-9][0-9][0-9][0-9]$")), m_ui->etYear));
    m_ui->etMonth->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("^[0-9][0-9]$")), m_ui->etMonth));
    m_ui->etDay->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("^[0-9][0-9]$")), m_ui->etDay));
    connect(m_ui->btnSelectDate, &QPushButton::clicked, this,
            &KXDateSelectWidget::slotDateSelectButtonClicked);
    connect(&m_calendar, &KXCalendarDialog::signalDateSelected, this,
            &KXDateSelectWidget::slotCalendarDateSelected);
    connect(&m_calendar, &KXCalendarDialog::signalMonthChanged, this,
            &KXDateSelectWidget::slotCalendarMonthChanged);
    connect(m_ui->etYear, &QLineEdit::editingFinished, this,
            &KXDateSelectWidget::slotYearLineEditTextChanged);
    connect(m_ui->etMonth, &QLineEdit::editingFinished, this,
            &KXDateSelectWidget::slotMonthLineEditTextChanged);
    connect(m_ui->etDay, &QLineEdit::editingFinished, this,
            &KXDateSelectWidget::slotDayLineEditTextChanged);
    const QDate today = KXCalendarDialog::currentDate();
    m_year = today.year();
    m_month = today.month();
    m_day = today.day();
    refreshFields();
}

KXDateSelectWidget::~KXDateSelectWidget() {
    // QWidget's destructor hides the widget, which takes the focus from a field; that field's
    // editingFinished must not reach this object once its own part is gone.
    for (QLineEdit* edit : {m_ui->etYear, m_ui->etMonth, m_ui->etDay}) {
        disconnect(edit, nullptr, this, nullptr);
    }
    // This frees only the struct of pointers. The fields are children of this widget and live
    // until QWidget's destructor runs, and the loop above needs the struct to reach them.
    delete m_ui;
}

QLineEdit* KXDateSelectWidget::fieldEdit(Field field) const {
    switch (field) {
        case kYear:
            return m_ui->etYear;
        case kMonth:
            return m_ui->etMonth;
        default:
            return m_ui->etDay;
    }
}

void KXDateSelectWidget::setDate(int year, int month, int day) {
    m_year = year;
    m_month = month;
    m_day = day;
    refreshFields();
}

void KXDateSelectWidget::setCalendarDelegate(IKXCalendarDelegate* delegate) {
    m_calendar.setDelegate(delegate);
}

void KXDateSelectWidget::refreshCalendar() {
    m_calendar.refresh();
}

void KXDateSelectWidget::refreshFields() {
    // setText does not emit editingFinished, so writing the fields cannot lead back into
    // fieldEdited.
    m_ui->etYear->setText(QString::number(m_year));
    m_ui->etMonth->setText(QString::number(m_month));
    m_ui->etDay->setText(QString::number(m_day));
}

void KXDateSelectWidget::slotDateSelectButtonClicked() {
    m_calendar.setDate(m_year, m_month, m_day);
    m_calendar.move(m_ui->etYear->mapToGlobal(QPoint(0, 0)) + QPoint(-8, 16));
    m_calendar.popup();
}

void KXDateSelectWidget::slotCalendarDateSelected() {
    m_calendar.getDate(m_year, m_month, m_day);
    refreshFields();
}

void KXDateSelectWidget::slotCalendarMonthChanged(int year, int month) {
    emit signalCalendarMonthChanged(year, month);
}

void KXDateSelectWidget::slotYearLineEditTextChanged() {
    fieldEdited(kYear);
}

void KXDateSelectWidget::slotMonthLineEditTextChanged() {
    fieldEdited(kMonth);
}

void KXDateSelectWidget::slotDayLineEditTextChanged() {
    fieldEdited(kDay);
}

void KXDateSelectWidget::fieldEdited(Field field) {
    const int value = fieldEdit(field)->text().toInt();
    const int stored = field == kYear ? m_year : field == kMonth ? m_month : m_day;
    // editingFinished also comes when a field merely loses the focus. Unchanged text ends here, so
    // a stored 31 April, left by a month step, is not reset just by tabbing through the day.
    if (value == stored) {
        return;
    }
    // The three texts are judged as one date. With 2023, 2 and 28 shown, typing day 30 gives 30
    // February, so all three numbers go to today, not just the day.
    if (!isFieldDateValid()) {
        resetToToday();
        return;
    }
    if (field == kYear) {
        m_year = value;
        // A real date can still lie before the range: 1999 passes the check above and is stored as
        // 2000.
        clampYear();
    } else if (field == kMonth) {
        m_month = value;
        clampMonth();
    } else {
        m_day = value;
        clampDay();
    }
    refreshFields();
}

bool KXDateSelectWidget::isFieldDateValid() const {
    const QDate date(m_ui->etYear->text().toInt(), m_ui->etMonth->text().toInt(),
                     m_ui->etDay->text().toInt());
    return date.isValid() && date <= KXCalendarDialog::currentDate();
}

void KXDateSelectWidget::resetToToday() {
    const QDate today = KXCalendarDialog::currentDate();
    m_year = today.year();
    m_month = today.month();
    m_day = today.day();
    refreshFields();
}

void KXDateSelectWidget::clampYear() {
    m_year = std::max(kFirstYear, std::min(kLastYear, m_year));
}

void KXDateSelectWidget::clampMonth() {
    m_month = std::max(1, std::min(12, m_month));
}

void KXDateSelectWidget::clampDay() {
    // The limit comes from the stored year and month, so readFields clamps those first: day 31 in
    // April becomes 30. If they form no date, the limit is 31.
    const QDate first(m_year, m_month, 1);
    const int days = first.isValid() ? first.daysInMonth() : 31;
    m_day = std::max(1, std::min(days, m_day));
}

void KXDateSelectWidget::readFields() {
    // toInt gives 0 for empty text, which the clamps then lift to 2000, 1 and 1.
    m_year = m_ui->etYear->text().toInt();
    m_month = m_ui->etMonth->text().toInt();
    m_day = m_ui->etDay->text().toInt();
    clampYear();
    clampMonth();
    clampDay();
}

void KXDateSelectWidget::step(int delta) {
    // Steps stop at the ends instead of wrapping, so month 12 plus 1 stays 12. Only a day step is
    // held to the month's length.
    if (m_ui->etYear->hasFocus()) {
        m_year = std::max(kFirstYear, std::min(kLastYear, m_year + delta));
        m_ui->etYear->setText(QString::number(m_year));
    } else if (m_ui->etMonth->hasFocus()) {
        m_month = std::max(1, std::min(12, m_month + delta));
        m_ui->etMonth->setText(QString::number(m_month));
    } else if (m_ui->etDay->hasFocus()) {
        m_day += delta;
        clampDay();
        m_ui->etDay->setText(QString::number(m_day));
    }
}

void KXDateSelectWidget::stepUp() {
    step(1);
}

void KXDateSelectWidget::stepDown() {
    step(-1);
}

void KXDateSelectWidget::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() > 0) {
        stepUp();
    } else {
        stepDown();
    }
}

void KXDateSelectWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            readFields();
            refreshFields();
            m_calendar.setDate(m_year, m_month, m_day);
            m_calendar.refresh();
            // The focus moves last. The field losing it may emit editingFinished, and by now its
            // text equals the stored number, so fieldEdited returns at once.
            m_ui->calendarWidget->setFocus(Qt::OtherFocusReason);
            break;
        case Qt::Key_Up:
            stepUp();
            break;
        case Qt::Key_Down:
            stepDown();
            break;
        default:
            // Swallowed: not passed on to the parent.
            break;
    }
}

void KXDateSelectWidget::leaveEvent(QEvent* event) {
    refreshFields();
    QWidget::leaveEvent(event);
}
