// The date inputs offscreen, with "today" fixed at 2021-02-15 12:00 in Asia/Shanghai.
#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "ui/kit/kxcalendarbutton.h"
#include "ui/kit/kxcalendardialog.h"
#include "ui/kit/kxdateedit.h"
#include "ui/kit/kxdateselectwidget.h"
#include "tests/ui/client_resources.h"

namespace {

// Stands in for the wall clock. The value is in milliseconds, and the fixture's Asia/Shanghai
// zone, eight hours ahead of UTC, turns it into 12:00 on 15 February 2021, the "today" that the
// tests expect.
int64_t fixedNow() {
    return 1613361600000LL;  // 2021-02-15 04:00 UTC
}

// Gives each test the same clock and zone. GoogleTest builds a new fixture per test, so zone_ is
// set before SetUp runs and lasts until after TearDown; the clock source is installed before the
// test body creates its widget.
class KitDateInputsTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        platform::setWallClockSource(fixedNow);
    }
    // Drops the pointer to fixedNow so that the fixed time does not carry over into tests that run
    // later in the same process.
    void TearDown() override { platform::setWallClockSource(nullptr); }

    // Searches the widget's children, nested ones included, by object name. ASSERT_ macros need a
    // void function, so a missing field is recorded with its name by EXPECT_NE and the caller
    // still gets the null pointer.
    static QLineEdit* field(QWidget* widget, const char* name) {
        auto* edit = widget->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    // Types a complete entry into a field and leaves it, as a user would.
    static void enter(QWidget* widget, const char* name, const QString& text) {
        QLineEdit* edit = field(widget, name);
        edit->setFocus();
        // Selecting the old text makes the typed keys replace it; otherwise "03" would be added to
        // what the field already holds.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Key clicks alone neither press Return nor move the focus, so the signal that ends an
        // entry is emitted by hand.
        emit edit->editingFinished();
    }

    testenv::ScopedTimeZone zone_{"Asia/Shanghai"};
};

TEST_F(KitDateInputsTest, SelectWidgetValidatesTypedDates) {
    KXDateSelectWidget widget(nullptr);
    widget.show();
    // Qt gives keyboard focus to a field only while its window is active, and the focus calls
    // below depend on that.
    QApplication::setActiveWindow(&widget);
    EXPECT_EQ(widget.selectedDate(), QDate(2021, 2, 15));

    // A typed date after today, month 13, 31 April and 29 February 2021 reset all to today.
    struct Row {
        const char* what;
        QDate start;
        const char* field;
        const char* text;
    };
    // Every start date is valid and differs from today, so a reset is visible. In the first row,
    // month 03 turns 2021-01-20 into 2021-03-20, which is past 2021-02-15.
    const Row resets[] = {
        {"after today", QDate(2021, 1, 20), "etMonth", "03"},
        {"month 13", QDate(2020, 5, 10), "etMonth", "13"},
        {"31 April", QDate(2020, 4, 10), "etDay", "31"},
        {"29 February 2021", QDate(2021, 2, 10), "etDay", "29"},
    };
    for (const Row& row : resets) {
        widget.setDate(row.start.year(), row.start.month(), row.start.day());
        enter(&widget, row.field, QString::fromLatin1(row.text));
        EXPECT_EQ(widget.selectedDate(), QDate(2021, 2, 15)) << row.what;
        EXPECT_EQ(field(&widget, "etYear")->text(), QStringLiteral("2021")) << row.what;
        EXPECT_EQ(field(&widget, "etDay")->text(), QStringLiteral("15")) << row.what;
    }
    // 1999 with a valid month and day stores 2000.
    widget.setDate(2005, 3, 4);
    // Unlike the rows above, a year that is too low is raised to 2000 while 4 March is kept;
    // nothing falls back to today.
    enter(&widget, "etYear", QStringLiteral("1999"));
    EXPECT_EQ(widget.selectedDate(), QDate(2000, 3, 4));
    EXPECT_EQ(field(&widget, "etYear")->text(), QStringLiteral("2000"));
}

TEST_F(KitDateInputsTest, SelectWidgetReturnClampsIncompleteEntries) {
    KXDateSelectWidget widget(nullptr);
    widget.show();
    QApplication::setActiveWindow(&widget);
    struct Row {
        const char* field;
        const char* text;
        QDate expected;
    };
    // Each row starts from 2005-03-04 and corrects just the edited part: "203" becomes year 2000,
    // and "0" becomes month 1 or day 1.
    const Row rows[] = {
        {"etYear", "203", QDate(2000, 3, 4)},
        {"etMonth", "0", QDate(2005, 1, 4)},
        {"etDay", "0", QDate(2005, 3, 1)},
    };
    for (const Row& row : rows) {
        widget.setDate(2005, 3, 4);
        QLineEdit* edit = field(&widget, row.field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(row.text));
        // A real Return key ends the entry here, where enter() emits editingFinished itself.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(widget.selectedDate(), row.expected) << row.field;
    }
}

TEST_F(KitDateInputsTest, SelectWidgetStepsAndRestores) {
    KXDateSelectWidget widget(nullptr);
    widget.show();
    QApplication::setActiveWindow(&widget);
    QSignalSpy months(&widget, &KXDateSelectWidget::signalCalendarMonthChanged);

    // setDate takes a year later than today, unlike typed entry. 2036 is the upper end for
    // stepping and 2000 the lower, and a step beyond either leaves the year alone.
    widget.setDate(2036, 5, 10);
    field(&widget, "etYear")->setFocus();
    QTest::keyClick(field(&widget, "etYear"), Qt::Key_Up);
    EXPECT_EQ(widget.selectedDate().year(), 2036);
    widget.setDate(2000, 5, 10);
    QTest::keyClick(field(&widget, "etYear"), Qt::Key_Down);
    EXPECT_EQ(widget.selectedDate().year(), 2000);
    // The wheel counts as Up.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event goes to the widget, not to a field. The year field still has the focus, and one
    // notch of 120 moves 2000 to 2001.
    QCoreApplication::sendEvent(&widget, &wheel);
    EXPECT_EQ(widget.selectedDate().year(), 2001);

    widget.setDate(2020, 1, 31);
    field(&widget, "etMonth")->setFocus();
    QTest::keyClick(field(&widget, "etMonth"), Qt::Key_Down);
    // Down in January does not wrap round to December.
    EXPECT_EQ(widget.selectedDate(), QDate(2020, 1, 31));
    // Up on the month leaves day 31: March, then April 31 is no date.
    QTest::keyClick(field(&widget, "etMonth"), Qt::Key_Up);
    QTest::keyClick(field(&widget, "etMonth"), Qt::Key_Up);
    QTest::keyClick(field(&widget, "etMonth"), Qt::Key_Up);
    // Three steps lead from January to April. Stepping neither clamps the day nor resets to today,
    // so selectedDate() can be invalid and callers have to check it.
    EXPECT_FALSE(widget.selectedDate().isValid());
    EXPECT_EQ(field(&widget, "etDay")->text(), QStringLiteral("31"));
    // Up on the last day of a month keeps it.
    widget.setDate(2020, 2, 29);
    field(&widget, "etDay")->setFocus();
    QTest::keyClick(field(&widget, "etDay"), Qt::Key_Up);
    EXPECT_EQ(widget.selectedDate(), QDate(2020, 2, 29));

    // A partial entry is not taken, and leaving the widget restores the field.
    QLineEdit* year = field(&widget, "etYear");
    year->setFocus();
    year->selectAll();
    QTest::keyClicks(year, QStringLiteral("202"));
    field(&widget, "etMonth")->setFocus();
    QEvent leave(QEvent::Leave);
    // No real pointer leaves the widget offscreen, so the Leave event that triggers the restore is
    // sent directly.
    QCoreApplication::sendEvent(&widget, &leave);
    EXPECT_EQ(year->text(), QStringLiteral("2020"));
    // The spy has listened since the start: neither setDate nor stepping reports a calendar month.
    EXPECT_EQ(months.count(), 0);
}

TEST_F(KitDateInputsTest, SelectWidgetPopup) {
    KXDateSelectWidget widget(nullptr);
    widget.move(300, 200);
    widget.show();
    QSignalSpy months(&widget, &KXDateSelectWidget::signalCalendarMonthChanged);
    QSignalSpy dates(&widget, &KXDateSelectWidget::signalSelectedDateChanged);
    widget.setDate(2020, 6, 12);
    widget.findChild<QPushButton*>(QStringLiteral("btnSelectDate"))->click();
    KXCalendarDialog* calendar = widget.calendar();
    ASSERT_TRUE(calendar->isVisible());
    // 8 px left of and 16 px below the year field.
    EXPECT_EQ(calendar->pos(),
              field(&widget, "etYear")->mapToGlobal(QPoint(0, 0)) + QPoint(-8, 16));
    // Opening the popup reports the shown year and month once. The count is asserted first because
    // at(0) needs an entry.
    ASSERT_EQ(months.count(), 1);
    EXPECT_EQ(months.at(0).at(0).toInt(), 2020);
    EXPECT_EQ(months.at(0).at(1).toInt(), 6);
    // June 2020 starts on a Monday: the 3rd is cell 3. The pick fills the fields silently.
    calendar->dayCell(3)->click();
    EXPECT_EQ(widget.selectedDate(), QDate(2020, 6, 3));
    EXPECT_EQ(field(&widget, "etDay")->text(), QStringLiteral("3"));
    // Covers the earlier setDate as well as the pick.
    EXPECT_EQ(dates.count(), 0);
    testenv::saveShot(testenv::grabWidget(&widget));
}

TEST_F(KitDateInputsTest, DateEditClearPickAndLimit) {
    KXDateEdit edit(nullptr);
    edit.move(100, 100);
    edit.show();
    QSignalSpy changes(&edit, &KXDateEdit::signalSelectedDateChanged);
    auto* inner = edit.findChild<QDateEdit*>(QStringLiteral("dateEditSelected"));
    ASSERT_NE(inner, nullptr);
    // Never below 2000-01-01.
    EXPECT_EQ(edit.minimumDate(), QDate(2000, 1, 1));
    // Setting the inner editor directly shows that the limit holds there too: the day before the
    // minimum ends up as the minimum.
    inner->setDate(QDate(1999, 12, 31));
    EXPECT_EQ(edit.date(), QDate(2000, 1, 1));

    edit.clear();
    EXPECT_FALSE(edit.date().isValid());
    // This is the object name Qt itself gives the line edit inside a spin box, so the lookup
    // depends on Qt's internals.
    auto* text = inner->findChild<QLineEdit*>(QStringLiteral("qt_spinbox_lineedit"));
    ASSERT_NE(text, nullptr);
    // isHidden() tests for an explicit hide of this widget, whatever the visibility of its
    // parents.
    EXPECT_TRUE(text->isHidden());

    // A click on the cleared edit opens the popup at today.
    changes.clear();
    QTest::mouseClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(50, 12));
    KXCalendarDialog* calendar = edit.calendar();
    ASSERT_TRUE(calendar->isVisible());
    int year = 0;
    int month = 0;
    int day = 0;
    calendar->getDate(year, month, day);
    EXPECT_EQ(QDate(year, month, day), QDate(2021, 2, 15));
    // The popup's corner lies 8 px in from the inner editor's left edge and level with its bottom,
    // in screen coordinates.
    EXPECT_EQ(calendar->pos(), inner->mapToGlobal(QPoint(8, inner->height())));

    // A pick fills the edit, shows the text and reports twice when the date changed.
    calendar->dayCell(3)->click();  // 2021-02-03 (February 2021 starts on a Monday)
    EXPECT_EQ(edit.date(), QDate(2021, 2, 3));
    EXPECT_FALSE(text->isHidden());
    EXPECT_FALSE(edit.isCleared());
    // Both reports carry the same new date, so a listener has to cope with the repeat.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).toDate(), QDate(2021, 2, 3));
    EXPECT_EQ(changes.at(1).at(0).toDate(), QDate(2021, 2, 3));
    testenv::saveShot(testenv::grabWidget(&edit));
}

}  // namespace
