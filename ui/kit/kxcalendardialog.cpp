/*
 * Runs a three-page date popup over a fixed set of cells that are created once and relabelled on
 * each redraw. The shown date drives what the pages display and what getDate returns, while the
 * selected date only decides which cell is highlighted. Navigation slots change the shown date and
 * redraw a page; the limits lie in the enabled state of the buttons and cells, which the update
 * methods compute. When a month is announced, the owner fetches its data and calls refresh, which
 * asks the delegate again for the dots. A picked day is announced by a signal without arguments,
 * so the owner reads it through getDate.
 */
#include "ui/kit/kxcalendardialog.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QEvent>

#include "platform/clock.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxcalendarbutton.h"
#include "ui/kit/ui_kxcalendardialog.h"

KXCalendarDialog::KXCalendarDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::KXCalendarDialog) {
    // Must be set before initCalendarButtons, which copies it into the shown and selected dates.
    m_today = currentDate();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_monthGroup = new QButtonGroup(this);

    connect(m_ui->btnPreMonth, &QPushButton::clicked, this,
            &KXCalendarDialog::slotPreMonthButtonClick);
    connect(m_ui->btnNextMonth, &QPushButton::clicked, this,
            &KXCalendarDialog::slotNextMonthButtonClick);
    connect(m_ui->btnToday, &QPushButton::clicked, this, &KXCalendarDialog::slotTodayButtonClick);
    connect(m_ui->btnChangeToMonth, &QPushButton::clicked, this,
            &KXCalendarDialog::slotChangeToMonthButtonClick);
    connect(m_ui->btnPreYearWithMon, &QPushButton::clicked, this,
            &KXCalendarDialog::slotPreYearButtonClick);
    connect(m_ui->btnPreYear, &QPushButton::clicked, this,
            &KXCalendarDialog::slotPreYearButtonClick);
    connect(m_ui->btnNextYearWithMon, &QPushButton::clicked, this,
            &KXCalendarDialog::slotNextYearButtonClick);
    connect(m_ui->btnNextYear, &QPushButton::clicked, this,
            &KXCalendarDialog::slotNextYearButtonClick);
    connect(m_ui->btnYear, &QPushButton::clicked, this, &KXCalendarDialog::slotTenYearButtonClick);
    connect(m_ui->btnPreTenYear, &QPushButton::clicked, this,
            &KXCalendarDialog::slotPreTenYearButtonClick);
    connect(m_ui->btnNextTenYear, &QPushButton::clicked, this,
            &KXCalendarDialog::slotNextTenYearButtonClick);
    initCalendarButtons();
}

// Frees only the struct of pointers; the widgets it points to are children of the dialog and go
// with it.
KXCalendarDialog::~KXCalendarDialog() {
    delete m_ui;
}

QDate KXCalendarDialog::currentDate() {
    return QDateTime::fromMSecsSinceEpoch(platform::wallClockMs(), Qt::LocalTime).date();
}

// Creates the cells in index order, which the update methods rely on to find a cell by its
// position. Their texts and states are left empty here and filled when a page is drawn.
void KXCalendarDialog::initCalendarButtons() {
    m_ui->stackedWidget->setCurrentIndex(0);
    m_showYear = m_selectYear = m_today.year();
    m_showMonth = m_selectMonth = m_today.month();
    m_showDay = m_selectDay = m_today.day();
    m_ui->btnNextMonth->setEnabled(false);
    for (int i = 0; i < kDayCells; ++i) {
        auto* cell = new KXCalendarButton(m_ui->widgetEveryday);
        cell->setFixedSize(24, 24);
        cell->setCursor(Qt::PointingHandCursor);
        // Six rows of seven: cell 9 lands in row 1, column 2.
        m_ui->gridLayoutDays->addWidget(cell, i / 7, i % 7);
        connect(cell, &QPushButton::clicked, this, &KXCalendarDialog::slotDayButtonClick);
        m_dayCells.append(cell);
    }
    for (int j = 0; j < kMonthCells; ++j) {
        auto* cell = new KXCalendarButton(m_ui->widgetEverymonth);
        cell->setFixedSize(42, 48);
        cell->setCursor(Qt::PointingHandCursor);
        m_ui->gridLayoutMonths->addWidget(cell, j / 4, j % 4);
        // The id is the month minus one. Months report through the group's id because their text
        // carries a month word, whereas days and years are read back from their plain number text.
        m_monthGroup->addButton(cell, j);
        m_monthCells.append(cell);
    }
    connect(m_monthGroup, &QButtonGroup::idClicked, this, &KXCalendarDialog::slotMonthButtonClick);
    for (int j = 0; j < kYearCells; ++j) {
        auto* cell = new KXCalendarButton(m_ui->widgetEveryyear);
        cell->setFixedSize(42, 42);
        cell->setCursor(Qt::PointingHandCursor);
        m_ui->gridLayoutYears->addWidget(cell, j / 4, j % 4);
        connect(cell, &QPushButton::clicked, this, &KXCalendarDialog::slotYearButtonClick);
        m_yearCells.append(cell);
    }
}

int KXCalendarDialog::currentPage() const {
    return m_ui->stackedWidget->currentIndex();
}

// Moves the shown and selected dates together, so the popup opens on the month that holds the
// highlighted day. Nothing is checked or redrawn here.
void KXCalendarDialog::setDate(int year, int month, int day) {
    m_showYear = m_selectYear = year;
    m_showMonth = m_selectMonth = month;
    m_showDay = m_selectDay = day;
}

void KXCalendarDialog::getDate(int& year, int& month, int& day) const {
    year = m_showYear;
    month = m_showMonth;
    day = m_showDay;
}

// Activation matters beyond focus: the popup hides on WindowDeactivate, which it gets only after
// having been active.
void KXCalendarDialog::popup() {
    show();
    raise();
    activateWindow();
}

void KXCalendarDialog::refresh() {
    if (m_ui->stackedWidget->currentIndex() != 0) {
        return;
    }
    updateDayPage();
    stopLoading();
}

// Does nothing until a delegate is set, so a plain date picker without one never shows the loading
// state.
void KXCalendarDialog::setLoading(bool loading) {
    if (m_delegate != nullptr) {
        m_ui->calendarLoading->setLoading(loading, true, true);
    }
}

void KXCalendarDialog::startLoading() {
    setLoading(true);
}

void KXCalendarDialog::stopLoading() {
    setLoading(false);
}

void KXCalendarDialog::updateDayPage() {
    const QString monthWord = ZorvaStringConstant::tr("ZORVAAPP_MONTH");
    m_ui->btnChangeToMonth->setText(QString::number(m_showYear));
    m_ui->btnMonth->setText(QString::number(m_showMonth) + monthWord);
    const QDate first(m_showYear, m_showMonth, 1);
    // Qt counts Monday as 1 and Sunday as 7, so the remainder puts Sunday in the first column.
    // March 2024 starts on a Friday: offset 5, and its 31 days fill cells 5 to 35. The worst case,
    // offset 6 with 31 days, needs 37 of the 42 cells.
    const int offset = first.dayOfWeek() % 7;
    const int days = first.daysInMonth();
    for (int i = 0; i < kDayCells; ++i) {
        KXCalendarButton* cell = m_dayCells[i];
        if (i < offset || i >= offset + days) {
            cell->reset();
            continue;
        }
        const int d = i - offset + 1;
        const QDate date(m_showYear, m_showMonth, d);
        cell->setText(QString::number(d));
        cell->setToday(date == m_today);
        cell->setSelected(date == QDate(m_selectYear, m_selectMonth, m_selectDay));
        cell->setDayEnabled(date <= m_today);
        if (m_delegate != nullptr) {
            // Asked once for each day of the month on every redraw, up to 31 calls in the GUI
            // thread. Without a delegate the marks are left as they are.
            const bool hasRecords = m_delegate->queryRecordDays(m_showYear, m_showMonth, d);
            cell->setMarked(hasRecords && date <= m_today);
        }
    }
    // Compares first days, so the current month can be reached even when it has barely begun. With
    // today at 15 March 2024, February leads on to 1 March, but March does not lead on to 1 April.
    m_ui->btnNextMonth->setEnabled(first.addMonths(1) <= m_today);
    m_ui->btnPreMonth->setEnabled(m_showYear > kFirstYear ||
                                  (m_showYear == kFirstYear && m_showMonth > 1));
    // The same month a year later must have begun: with today at 15 March 2024, March 2023 may
    // step forward and April 2023 may not.
    m_ui->btnNextYearWithMon->setEnabled(first.addYears(1) <= m_today);
    m_ui->btnPreYearWithMon->setEnabled(m_showYear > kFirstYear);
}

void KXCalendarDialog::updateMonthPage() {
    const QString monthWord = ZorvaStringConstant::tr("ZORVAAPP_MONTH");
    m_ui->btnYear->setText(QString::number(m_showYear));
    for (int m = 1; m <= kMonthCells; ++m) {
        KXCalendarButton* cell = m_monthCells[m - 1];
        cell->setText(QString::number(m) + monthWord);
        cell->setMarked(false);
        // The highlight needs the year as well; otherwise the selected month would light up in
        // every year browsed.
        cell->setSelected(m_selectYear == m_showYear && m == m_selectMonth);
        // Only the current year is split by month: in June, cells 7 to 12 are disabled. Other
        // years are enabled or disabled as a whole.
        if (m_showYear == m_today.year()) {
            cell->setDayEnabled(m <= m_today.month());
            cell->setToday(m == m_today.month());
        } else {
            cell->setDayEnabled(m_showYear <= m_today.year());
            cell->setToday(false);
        }
    }
    m_ui->btnNextYear->setEnabled(m_showYear < m_today.year());
    m_ui->btnPreYear->setEnabled(m_showYear > kFirstYear);
}

void KXCalendarDialog::updateYearPage() {
    // Integer division finds the decade: 2024 gives 2000 + 10 * (24 / 10) = 2020, so the page runs
    // from 2020 to 2029, one year for each of the ten cells.
    const int start = kFirstYear + 10 * ((m_showYear - kFirstYear) / 10);
    const int end = start + 9;
    m_ui->btnTenYear->setText(QString::number(start) + QLatin1Char('-') + QString::number(end));
    m_ui->btnPreTenYear->setEnabled(start > kFirstYear);
    m_ui->btnNextTenYear->setEnabled(end < m_today.year());
    for (int y = start; y <= end; ++y) {
        KXCalendarButton* cell = m_yearCells[y - start];
        cell->setSelected(y == m_selectYear);
        cell->setText(QString::number(y));
        cell->setMarked(false);
        cell->setDayEnabled(y <= m_today.year());
        cell->setToday(y == m_today.year());
    }
}

void KXCalendarDialog::monthChanged() {
    updateDayPage();
    startLoading();
    // Emitted last: an owner that calls refresh straight from its slot stops the loading started
    // just above. The other way round, the loading would start after the refresh and keep running.
    emit signalMonthChanged(m_showYear, m_showMonth);
}

// Wraps over the year: from January 2024 it goes to December 2023. The lower limit is not tested
// here but by the button, which updateDayPage disables at January of kFirstYear.
void KXCalendarDialog::slotPreMonthButtonClick() {
    if (--m_showMonth < 1) {
        m_showMonth = 12;
        --m_showYear;
    }
    monthChanged();
}

void KXCalendarDialog::slotNextMonthButtonClick() {
    if (++m_showMonth > 12) {
        m_showMonth = 1;
        ++m_showYear;
    }
    monthChanged();
}

void KXCalendarDialog::slotMonthButtonClick(int id) {
    m_showMonth = id + 1;
    // Back to the day page before the month is announced, because refresh ignores calls while
    // another page is current.
    m_ui->stackedWidget->setCurrentIndex(0);
    monthChanged();
}

void KXCalendarDialog::slotTodayButtonClick() {
    // Read again in case midnight has passed since the popup was shown. Unlike a click on a day,
    // this leaves the popup open.
    m_today = currentDate();
    setDate(m_today.year(), m_today.month(), m_today.day());
    m_ui->stackedWidget->setCurrentIndex(0);
    monthChanged();
    emit signalDateSelected();
}

// Works only as the target of a cell's signal; called directly, sender() is null and nothing
// happens. The cell gives just the day, and the shown year and month complete the date.
void KXCalendarDialog::slotDayButtonClick() {
    auto* cell = qobject_cast<KXCalendarButton*>(sender());
    if (cell == nullptr) {
        return;
    }
    m_showDay = cell->text().toInt();
    // The highlight stays on the old day, since only the shown day was changed; setDate moves it.
    emit signalDateSelected();
    hide();
}

void KXCalendarDialog::slotChangeToMonthButtonClick() {
    m_ui->stackedWidget->setCurrentIndex(1);
    updateMonthPage();
}

// Shared by the year arrows of the day page and the month page; the sender tells which page to
// redraw. Any caller other than btnPreYear gets the day page.
void KXCalendarDialog::slotPreYearButtonClick() {
    --m_showYear;
    if (sender() == m_ui->btnPreYear) {
        updateMonthPage();
    } else {
        updateDayPage();
    }
}

void KXCalendarDialog::slotNextYearButtonClick() {
    ++m_showYear;
    if (sender() == m_ui->btnNextYear) {
        updateMonthPage();
    } else {
        updateDayPage();
    }
}

void KXCalendarDialog::slotTenYearButtonClick() {
    m_ui->stackedWidget->setCurrentIndex(2);
    updateYearPage();
}

// Keeps the last digit of the year, so 2024 becomes 2014 and updateYearPage derives the decade
// 2010 to 2019 from it.
void KXCalendarDialog::slotPreTenYearButtonClick() {
    m_showYear -= 10;
    updateYearPage();
}

void KXCalendarDialog::slotNextTenYearButtonClick() {
    m_showYear += 10;
    updateYearPage();
}

// Picks only the year and goes on to its months; no date is announced until a day is chosen.
void KXCalendarDialog::slotYearButtonClick() {
    auto* cell = qobject_cast<KXCalendarButton*>(sender());
    if (cell == nullptr) {
        return;
    }
    m_showYear = cell->text().toInt();
    m_ui->stackedWidget->setCurrentIndex(1);
    updateMonthPage();
}

// A frameless tool window has no close button, so losing activation, as on a click elsewhere, is
// what dismisses it.
bool KXCalendarDialog::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        hide();
    }
    return QDialog::event(event);
}

// Takes today afresh, since the dialog is kept between uses, and draws the days before the window
// appears. The month is announced last, with the day page current and the loading started, so that
// a refresh made directly from the slot takes effect.
void KXCalendarDialog::showEvent(QShowEvent* event) {
    m_today = currentDate();
    updateDayPage();
    m_ui->stackedWidget->setCurrentIndex(0);
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
    startLoading();
    emit signalMonthChanged(m_showYear, m_showMonth);
}
