// The calendar popup offscreen, with "today" fixed at 2021-02-15 12:00 in Asia/Shanghai.
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "ui/kit/kxcalendarbutton.h"
#include "ui/kit/kxcalendardialog.h"
#include "ui/kit/kxloadingbutton.h"
#include "tests/ui/client_resources.h"

namespace {

// 2021-02-15 04:00 UTC, noon in Shanghai.
int64_t fixedNow() {
    // Milliseconds since the Unix epoch: 1613361600 s is 04:00 UTC, and the eight hours of
    // Shanghai's offset make it 12:00 on the 15th.
    return 1613361600000LL;
}

// Says yes to every day and counts the questions.
class RecordingDelegate : public IKXCalendarDelegate {
public:
    bool queryRecordDays(int year, int month, int day) override {
        (void)year;
        (void)month;
        (void)day;
        // Counting the questions lets a test see how often a day page was filled: one pass over
        // February 2021 adds 28.
        ++calls;
        return true;
    }
    int calls = 0;
};

class KitCalendarTest : public testing::Test {
protected:
    // Runs before each test body builds its dialog, so the dialog finds the resources loaded and
    // the clock already fixed.
    void SetUp() override {
        initClientResources();
        platform::setWallClockSource(fixedNow);
    }
    // Takes fixedNow out again so that later tests in the same process do not inherit the fixed
    // clock.
    void TearDown() override { platform::setWallClockSource(nullptr); }

    // The search goes by object name through all descendants, so renaming a button in the dialog
    // fails here at run time, with the name printed, and not at compile time.
    static QPushButton* button(const QObject* parent, const char* name) {
        auto* found = parent->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // As a member it is set before SetUp and outlives TearDown. The date depends on it: at UTC-5
    // the same instant would be 23:00 on the 14th, and every check against day 15 would shift.
    testenv::ScopedTimeZone zone_{"Asia/Shanghai"};
};

TEST_F(KitCalendarTest, DayPageOfFebruary2021) {
    KXCalendarDialog dialog(nullptr);
    EXPECT_EQ(dialog.today(), QDate(2021, 2, 15));
    RecordingDelegate delegate;
    dialog.setDelegate(&delegate);
    dialog.setDate(2021, 2, 10);
    dialog.show();
    // One question for each day of the month, days after today included; setDelegate, setDate and
    // show together cause a single pass.
    EXPECT_EQ(delegate.calls, 28);
    // February 2021 starts on a Monday: cell 0 blank, days 1-28 in cells 1-28, the rest blank.
    EXPECT_TRUE(dialog.dayCell(0)->text().isEmpty());
    EXPECT_FALSE(dialog.dayCell(0)->isEnabled());
    for (int d = 1; d <= 28; ++d) {
        // Index and day number agree because exactly one blank cell precedes the 1st; a month
        // starting on another weekday needs another offset.
        KXCalendarButton* cell = dialog.dayCell(d);
        EXPECT_EQ(cell->text(), QString::number(d));
        // Days after today are disabled and undotted, though the delegate says yes.
        EXPECT_EQ(cell->isEnabled(), d <= 15) << d;
        EXPECT_EQ(cell->isMarked(), d <= 15) << d;
        EXPECT_EQ(cell->isToday(), d == 15) << d;
        EXPECT_EQ(cell->isSelected(), d == 10) << d;
    }
    for (int i = 29; i < KXCalendarDialog::kDayCells; ++i) {
        EXPECT_TRUE(dialog.dayCell(i)->text().isEmpty()) << i;
        EXPECT_FALSE(dialog.dayCell(i)->isEnabled()) << i;
    }
    // Forward would lead to March 2021 or February 2022, both past today's month, while January
    // 2021 is still allowed.
    EXPECT_FALSE(button(&dialog, "btnNextMonth")->isEnabled());
    EXPECT_FALSE(button(&dialog, "btnNextYearWithMon")->isEnabled());
    EXPECT_TRUE(button(&dialog, "btnPreMonth")->isEnabled());
    dialog.refresh();
    // refresh asks about the whole page again and reuses no earlier answer: 28 + 28 = 56.
    EXPECT_EQ(delegate.calls, 56);
}

TEST_F(KitCalendarTest, OtherPagesStopAt2000AndToday) {
    KXCalendarDialog dialog(nullptr);
    // January 2000 is the lower limit: one step back by month or by year would land in 1999.
    dialog.setDate(2000, 1, 5);
    dialog.show();
    EXPECT_FALSE(button(&dialog, "btnPreMonth")->isEnabled());
    EXPECT_FALSE(button(&dialog, "btnPreYearWithMon")->isEnabled());
    EXPECT_TRUE(button(&dialog, "btnNextMonth")->isEnabled());
    // The page numbers are 0 for days, 1 for months and 2 for years; each click here goes one
    // level up.
    button(&dialog, "btnChangeToMonth")->click();
    EXPECT_EQ(dialog.currentPage(), 1);
    EXPECT_FALSE(button(&dialog, "btnPreYear")->isEnabled());
    button(&dialog, "btnYear")->click();
    EXPECT_EQ(dialog.currentPage(), 2);
    EXPECT_FALSE(button(&dialog, "btnPreTenYear")->isEnabled());
    EXPECT_TRUE(button(&dialog, "btnNextTenYear")->isEnabled());
    EXPECT_EQ(button(&dialog, "btnTenYear")->text(), QStringLiteral("2000-2009"));

    // Decade 2020-2029: years after 2021 disabled, 2021 is today's.
    button(&dialog, "btnNextTenYear")->click();
    // Two steps of ten years: 2000 to 2010, then 2010 to 2020.
    button(&dialog, "btnNextTenYear")->click();
    EXPECT_EQ(button(&dialog, "btnTenYear")->text(), QStringLiteral("2020-2029"));
    EXPECT_FALSE(button(&dialog, "btnNextTenYear")->isEnabled());
    // A year cell's index counts from the decade's first year, so cell 1 is 2021 and cell 2 is
    // 2022.
    EXPECT_TRUE(dialog.yearCell(1)->isEnabled());
    EXPECT_TRUE(dialog.yearCell(1)->isToday());
    EXPECT_FALSE(dialog.yearCell(2)->isEnabled());

    // Picking 2021 shows its months: January and February enabled, February blue.
    dialog.yearCell(1)->click();
    EXPECT_EQ(dialog.currentPage(), 1);
    // Month cells count from 0: cell 2 is March, the first month after today's.
    EXPECT_TRUE(dialog.monthCell(0)->isEnabled());
    EXPECT_TRUE(dialog.monthCell(1)->isEnabled());
    EXPECT_FALSE(dialog.monthCell(2)->isEnabled());
    EXPECT_TRUE(dialog.monthCell(1)->isToday());
    // This is a case-sensitive text match, so the style sheet must keep this exact spelling and
    // spacing.
    EXPECT_TRUE(dialog.monthCell(1)->stateStyleSheet().contains(QStringLiteral("color: #1785E6")));
    EXPECT_FALSE(button(&dialog, "btnNextYear")->isEnabled());
}

TEST_F(KitCalendarTest, SignalsLoadingAndHiding) {
    KXCalendarDialog dialog(nullptr);
    RecordingDelegate delegate;
    dialog.setDelegate(&delegate);
    QSignalSpy months(&dialog, &KXCalendarDialog::signalMonthChanged);
    QSignalSpy picks(&dialog, &KXCalendarDialog::signalDateSelected);
    auto* loading = dialog.findChild<KXLoadingButton*>(QStringLiteral("calendarLoading"));
    ASSERT_NE(loading, nullptr);
    dialog.setDate(2020, 6, 1);
    dialog.show();
    // setDate and show together give one signal, and the loading button then turns until refresh
    // is called on the day page.
    ASSERT_EQ(months.count(), 1);
    EXPECT_TRUE(loading->isLoading());
    dialog.refresh();
    EXPECT_FALSE(loading->isLoading());

    // The year arrows change the year without a signal or the loading button.
    months.clear();
    button(&dialog, "btnPreYearWithMon")->click();
    EXPECT_EQ(months.count(), 0);
    EXPECT_FALSE(loading->isLoading());
    int year = 0;
    int month = 0;
    int day = 0;
    dialog.getDate(year, month, day);
    EXPECT_EQ(year, 2019);

    // A month arrow signals and turns the button; refresh on page 1 keeps it turning.
    button(&dialog, "btnNextMonth")->click();
    // The arrow goes from June to July of 2019, which shows that the unsignalled year change was
    // kept. The signal carries the year, then the month counted from 1.
    ASSERT_EQ(months.count(), 1);
    EXPECT_EQ(months.at(0).at(0).toInt(), 2019);
    EXPECT_EQ(months.at(0).at(1).toInt(), 7);
    EXPECT_TRUE(loading->isLoading());
    button(&dialog, "btnChangeToMonth")->click();
    dialog.refresh();
    EXPECT_TRUE(loading->isLoading());
    button(&dialog, "btnYear")->click();
    dialog.refresh();
    EXPECT_TRUE(loading->isLoading());

    // Today: the month signal, then the pick; the popup stays open.
    months.clear();
    // Two separate spies cannot tell which signal came first, so both handlers append to one list.
    // Comparing the whole list also catches a repeated signal.
    QVector<int> order;
    QObject::connect(&dialog, &KXCalendarDialog::signalMonthChanged, [&] { order.append(1); });
    QObject::connect(&dialog, &KXCalendarDialog::signalDateSelected, [&] { order.append(2); });
    // Clicked while the year page is showing, so it must also bring back page 0.
    button(&dialog, "btnToday")->click();
    EXPECT_EQ(order, (QVector<int>{1, 2}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.currentPage(), 0);
    dialog.getDate(year, month, day);
    EXPECT_EQ(QDate(year, month, day), QDate(2021, 2, 15));

    // A picked day hides the popup.
    picks.clear();
    // Cell 3 is the 3rd because the Today click left the dialog on February 2021.
    dialog.dayCell(3)->click();  // 2021-02-03
    EXPECT_EQ(picks.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    dialog.getDate(year, month, day);
    EXPECT_EQ(day, 3);

    // Deactivation hides it without a signal.
    dialog.show();
    // Cleared after show, so that a signal sent by showing is not counted against the
    // deactivation.
    picks.clear();
    months.clear();
    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent delivers before it returns, so the result can be checked at once and no real
    // change of active window is needed.
    QCoreApplication::sendEvent(&dialog, &deactivate);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(picks.count(), 0);
    EXPECT_EQ(months.count(), 0);
}

TEST_F(KitCalendarTest, CellLooks) {
    // Selected: #1785E6 with a white 4x4 dot at ((w - 4) / 2, h - 7); today: blue text.
    KXCalendarDialog dialog(nullptr);
    RecordingDelegate delegate;
    dialog.setDelegate(&delegate);
    // Selecting the 10th leaves today unselected, so the two looks can be checked on separate
    // cells.
    dialog.setDate(2021, 2, 10);
    dialog.show();
    KXCalendarButton* selected = dialog.dayCell(10);
    const QImage shot = testenv::grabWidget(selected);
    testenv::saveShot(shot, QStringLiteral("selected"));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(2, 2), QColor(0x17, 0x85, 0xE6), 2));
    // The added 2 moves from the dot's top left corner to its middle: in a 24 x 24 cell the dot
    // starts at (10, 17) and the sample is (12, 19).
    const QPoint dot((selected->width() - 4) / 2 + 2, selected->height() - 7 + 2);
    EXPECT_TRUE(testenv::hasColorAt(shot, dot, QColor(Qt::white), 40));
    KXCalendarButton* today = dialog.dayCell(15);
    const QImage todayShot = testenv::grabWidget(today);
    testenv::saveShot(todayShot, QStringLiteral("today"));
    // The area stops at row 16, above the dot of a 24 px high cell, so the blue found there comes
    // from the number and not from the dot.
    EXPECT_GT(testenv::colorShare(todayShot, QRect(0, 0, 24, 17), QColor(0x17, 0x85, 0xE6), 60),
              0.0);
    EXPECT_TRUE(testenv::hasColorAt(todayShot, QPoint(1, 1), QColor(Qt::white), 2));
    KXCalendarButton* plain = dialog.dayCell(5);
    const QImage plainShot = testenv::grabWidget(plain);
    const QPoint plainDot((plain->width() - 4) / 2 + 2, plain->height() - 7 + 2);
    // Day 5 is marked but neither selected nor today: its dot is blue, where the selected cell has
    // a white one.
    EXPECT_TRUE(testenv::hasColorAt(plainShot, plainDot, QColor(0x17, 0x85, 0xE6), 40));
    const QImage whole = testenv::grabWidget(&dialog);
    testenv::saveShot(whole);
}

}  // namespace
