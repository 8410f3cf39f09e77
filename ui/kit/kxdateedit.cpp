/*
 * Couples a date edit with a popup calendar and adds a cleared state, which QDateEdit lacks.
 * Clearing hides the inner line edit and sets a flag, while the date edit keeps its old value
 * underneath. Typed and picked dates both leave through signalSelectedDateChanged. Month changes
 * in the popup are passed on, so that the owner can load that month's data and then call
 * refreshCalendar.
 */
#include "ui/kit/kxdateedit.h"

#include <QLineEdit>
#include <QMouseEvent>

#include "ui/kit/kxcalendardialog.h"
#include "ui/kit/ui_kxdateedit.h"

KXDateEdit::KXDateEdit(QWidget* parent) : QWidget(parent), m_ui(new Ui::KXDateEdit) {
    m_ui->setupUi(this);
    m_calendar = new KXCalendarDialog(this);
    connect(m_ui->btnCalendar, &QPushButton::clicked, this,
            &KXDateEdit::slotDateSelectButtonClicked);
    connect(m_ui->dateEditSelected, &QDateEdit::dateChanged, this, &KXDateEdit::slotDateEditChange);
    connect(m_calendar, &KXCalendarDialog::signalDateSelected, this,
            &KXDateEdit::slotCalendarDateSelectedChange);
    connect(m_calendar, &KXCalendarDialog::signalMonthChanged, this,
            &KXDateEdit::slotCalendarMonthChanged);
}

KXDateEdit::~KXDateEdit() {
    delete m_ui;
}

// Finds the editor by the object name Qt gives it inside spin boxes. That name is a Qt internal,
// so callers must cope with null.
QLineEdit* KXDateEdit::innerLineEdit() const {
    return m_ui->dateEditSelected->findChild<QLineEdit*>(QStringLiteral("qt_spinbox_lineedit"));
}

QDate KXDateEdit::date() const {
    return m_cleared ? QDate() : m_ui->dateEditSelected->date();
}

void KXDateEdit::clear() {
    m_cleared = true;
    if (QLineEdit* edit = innerLineEdit()) {
        edit->hide();
    }
}

// Tests isHidden rather than isVisible: it reports the explicit hide made by clear, even while the
// whole form is not on screen.
void KXDateEdit::restoreDateText() {
    QLineEdit* edit = innerLineEdit();
    if (edit != nullptr && edit->isHidden()) {
        m_cleared = false;
        edit->show();
    }
}

void KXDateEdit::setDate(QDate date) {
    // Restored before the new value goes in, so that listeners to the resulting change already get
    // a valid date().
    if (m_cleared) {
        restoreDateText();
    }
    m_ui->dateEditSelected->setDate(date);
}

QDate KXDateEdit::maximumDate() const {
    return m_ui->dateEditSelected->maximumDate();
}

QDate KXDateEdit::minimumDate() const {
    return m_ui->dateEditSelected->minimumDate();
}

void KXDateEdit::setButtonStyleSheet(QString styleSheet) {
    m_ui->btnCalendar->setStyleSheet(styleSheet);
}

void KXDateEdit::setCalendarDelegate(IKXCalendarDelegate* delegate) {
    m_calendar->setDelegate(delegate);
}

void KXDateEdit::refreshCalendar() {
    m_calendar->refresh();
}

void KXDateEdit::slotDateSelectButtonClicked() {
    // When cleared, the calendar opens on today instead of the old date still held by the edit.
    const QDate shown =
        m_cleared ? KXCalendarDialog::currentDate() : m_ui->dateEditSelected->date();
    // Has to come before popup, because the show event draws the month set here.
    m_calendar->setDate(shown.year(), shown.month(), shown.day());
    QDateEdit* edit = m_ui->dateEditSelected;
    m_calendar->move(edit->mapToGlobal(QPoint(8, edit->height())));
    m_calendar->popup();
}

void KXDateEdit::slotCalendarDateSelectedChange() {
    int year = 0;
    int month = 0;
    int day = 0;
    m_calendar->getDate(year, month, day);
    const QDate picked(year, month, day);
    m_ui->dateEditSelected->setDate(picked);
    restoreDateText();
    // Needed besides dateChanged, which stays silent when the picked day equals the value the edit
    // still holds, for example after clear.
    emit signalSelectedDateChanged(picked);
}

void KXDateEdit::slotDateEditChange(QDate date) {
    emit signalSelectedDateChanged(date);
}

void KXDateEdit::slotCalendarMonthChanged(int year, int month) {
    emit signalCalendarMonthChanged(year, month);
}

// While cleared there is no text to edit, so a press that reaches this widget opens the calendar.
void KXDateEdit::mousePressEvent(QMouseEvent* event) {
    if (m_cleared) {
        slotDateSelectButtonClicked();
    }
    QWidget::mousePressEvent(event);
}
