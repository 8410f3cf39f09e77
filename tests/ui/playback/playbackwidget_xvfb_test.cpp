// The playback page under Xvfb with openbox: the storage radio buttons and the query button
// clicked with xdotool, the page hidden and shown again inside its parent, and a screenshot of
// each state (calendar marks, a search with two rows and two windows, the cloud-storage layout,
// the arrears page and the busy overlay).
#include "playback/playbackpage_fixture.h"

#include <QTest>
#include <QTreeView>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxcalendardialog.h"

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtimelinewidget.h"

namespace {

using playbackpagetest::kLoginCloud;
using playbackpagetest::PlaybackPageTest;
using videowalltest::part;

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

int64_t midnight(const QDate& date) {
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

void shot(QWidget* widget, const char* tag) {
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(widget), QString::fromLatin1(tag)).isEmpty())
        << tag;
}

TEST_F(PlaybackPageTest, PageStatesOnScreen) {
    // The page inside a parent, as in the main window's stack.
    QWidget parent;
    parent.resize(1180, 680);
    page->setParent(&parent);
    page->move(0, 0);
    parent.show();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 10000));
    settle();

    // Device storage: two cameras checked, days of this month marked in the year results.
    const QDate today = QDate::currentDate();
    addDevices({"cam-front", "cam-back"});
    check({"cam-front", "cam-back"});
    treeWidget->treeView()->expandAll();
    // The calendar opened with its button; the month's search clears the year results, and its
    // answer has filled them.
    auto* dateButton = calendar->findChild<QAbstractButton*>();
    ASSERT_NE(dateButton, nullptr);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(dateButton); },
                                    [&] { return calendar->calendar()->isVisible(); }));
    emit calendar->signalCalendarMonthChanged(today.year(), today.month());
    {
        ZorvaPlaybackDataList* years = playback.GetYearResults();
        years->Lock();
        ZorvaPlaybackSection* year =
            years->FindOrAddSection(ZorvaPlaybackID("cam-front", ""),
                                    midnight(QDate(today.year(), 1, 1)), ZORVA_PLAYBACK_BY_YEAR);
        for (int d : {1, 2, 3}) {
            auto* date = new ZorvaPlaybackDateInfo();
            date->time = midnight(QDate(today.year(), today.month(), d));
            year->AddInfo(date);
        }
        years->Unlock();
    }
    post(page->calendarRequestId(), 0, 0, 0);
    EXPECT_TRUE(page->queryRecordDays(today.year(), today.month(), 2));
    EXPECT_FALSE(page->queryRecordDays(today.year(), today.month(), 5));
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("device_storage_calendar_marks"))
            .isEmpty());
    calendar->calendar()->hide();
    settle();

    // The query clicked: the busy overlay over the page while the search waits.
    const QDate day(today.year(), today.month(), 2);
    selectDay(day.year(), day.month(), day.day());
    const int64_t start = midnight(day);
    addRecording("cam-front", start, start + 3600, start + 4 * 3600, 1, 0);
    addRecording("cam-front", start, start + 6 * 3600, start + 7 * 3600, 2, 0);
    addRecording("cam-back", start, start + 2 * 3600, start + 9 * 3600, 1, 0);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(query); },
                                    [&] { return page->searchRequestId() > 0; }));
    ASSERT_TRUE(busyShown());
    // The overlay is a window of its own above the page: the screen shows both.
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("busy_overlay")).isEmpty());
    const int32_t id = page->searchRequestId();
    postSearch(id, 0, 0, "cam-front");
    postSearch(id, 0, 0, "cam-back");
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 2);
    EXPECT_EQ(windowDevice(0), "cam-front");
    EXPECT_EQ(windowDevice(1), "cam-back");
    settle();
    shot(page.get(), "search_two_rows_two_windows");

    // Hidden inside its visible parent with results: paused, and back without a reset.
    page->hide();
    settle();
    page->show();
    settle();
    EXPECT_TRUE(page->resultsShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 2);

    // Cloud storage of a cloud account, chosen with a click on its radio button.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(part<QWidget>(page.get(), "btnStop")); },
                                    [&] { return !page->resultsShown(); }));
    api().coreObjects().loginKind = kLoginCloud;
    // Shown again for the cloud account: the radio button's text follows the login.
    page->hide();
    page->show();
    settle();
    EXPECT_EQ(cloudRecord->text(), ZorvaStringConstant::tr("ZORVAAPP_CLOUD_STORAGE"));
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(cloudRecord); },
                                    [&] { return cloudRecord->isChecked(); }));
    settle();
    auto* records = part<QStackedWidget>(page.get(), "recordTypeStackedWidget");
    EXPECT_EQ(records->currentIndex(), 1);
    EXPECT_EQ(records->height(), PlaybackWidget::kRecordAreaHeight);
    shot(page.get(), "cloud_storage_layout");

    // The arrears page.
    emit manager()->signalGetProjectServiceStatus(0, 1);
    settle();
    QTest::qWait(200);
    shot(page.get(), "arrears_page");
    page->setParent(nullptr);
}

}  // namespace
