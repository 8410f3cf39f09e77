// The playback page offscreen on the stand-in of the API: the storage modes, the record calendar,
// the service status, the search and its filters, both reply forms, the results in the wall,
// distributed storage, and a page that never stays busy after a failed submit.
#include "playback/playbackpage_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "support/scoped_timezone.h"
#include "ui/devicetree/zorvaplaybackdevice.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtoastdialog.h"

namespace {

using playbackpagetest::kLoginCloud;
using playbackpagetest::kLoginPrivate;
using playbackpagetest::PlaybackPageTest;
using videowalltest::part;

QString key(const char* k) {
    return ZorvaStringConstant::tr(k);
}

std::vector<std::string> deviceIds(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back("cam-" + std::to_string(i));
    }
    return ids;
}

int64_t midnight(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

TEST_F(PlaybackPageTest, TreeOpenedDuringTheSignInLoadFillsWhenItEnds) {
    // The sign-in's load of the project still runs when the page is shown and switched to its
    // device storage: the page's reload does not cancel it. The devices arrive meanwhile; the
    // load's whole-tree message brings them into the page's tree, and the reload follows the
    // load's end.
    api().coreObjects().loginKind = kLoginPrivate;
    manager()->loadRegionList(QStringLiteral("p1"));
    const uint32_t signIn = api().lastRequestId();
    ASSERT_NE(signIn, 0u);
    api().clearCalls();
    showPage();
    QTest::mouseClick(sdRecord, Qt::LeftButton);
    settle();
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").empty());
    addDevices(deviceIds(2));
    post(signIn, 0, 0x1, -1);
    post(signIn, 0, 0x210, -1);
    EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
    treeWidget->setDevicesChecked({QStringLiteral("cam-0"), QStringLiteral("cam-1")}, true);
    EXPECT_EQ(checkedCount(), 2);
}

TEST_F(PlaybackPageTest, StorageLabelFollowsTheLoginAndSwitchesResetTheChoice) {
    // The cloud button's text on show; a mode switch unchecks every device, checks both types,
    // sets the tree mode and asks for one region reload.
    api().coreObjects().loginKind = kLoginCloud;
    showPage();
    EXPECT_EQ(cloudRecord->text(), key("ZORVAAPP_CLOUD_STORAGE"));
    page->hide();
    api().coreObjects().loginKind = kLoginPrivate;
    showPage();
    EXPECT_EQ(cloudRecord->text(), key("ZORVAAPP_DISTRIBUTED_STORAGE"));

    struct Case {
        int login;
        QRadioButton* button;
        int page;
        int treeMode;
    };
    addDevices(deviceIds(2));
    auto* records = part<QStackedWidget>(page.get(), "recordTypeStackedWidget");
    auto* expand = part<QAbstractButton>(page.get(), "btnExpand");
    const Case cases[] = {{kLoginCloud, cloudRecord, 1, 3},
                          {kLoginPrivate, sdRecord, 0, 0},
                          {kLoginPrivate, cloudRecord, 0, 3},
                          {kLoginPrivate, sdRecord, 0, 0}};
    for (const Case& c : cases) {
        api().coreObjects().loginKind = c.login;
        check(deviceIds(1));
        ASSERT_EQ(checkedCount(), 1);
        timing->setChecked(false);
        api().clearCalls();
        QTest::mouseClick(c.button, Qt::LeftButton);
        settle();
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(records->currentIndex(), c.page);
        EXPECT_EQ(records->height(), PlaybackWidget::kRecordAreaHeight);
        EXPECT_EQ(treeWidget->delegate()->treeMode(), c.treeMode);
        EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
        EXPECT_TRUE(timing->isChecked());
        EXPECT_TRUE(motion->isChecked());
        loadTree();
        EXPECT_EQ(checkedCount(), 0);
        const bool cloudList = c.login == kLoginCloud && c.button == cloudRecord;
        EXPECT_EQ(part<QWidget>(page.get(), "recordTypeSel")->isVisibleTo(page.get()), !cloudList);
        if (cloudList) {
            EXPECT_TRUE(expand->isChecked());
            EXPECT_EQ(expand->toolTip(), key("ZORVAAPP_CLOUD_STORAGE_UNFOLD"));
        }
    }
}

TEST_F(PlaybackPageTest, HidingWithResultsPausesAndShowingKeepsThem) {
    // With results shown the players are paused on hide and the search stays on the next show.
    addDevices(deviceIds(1));
    showPage();
    check(deviceIds(1));
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    postSearch(page->searchRequestId(), 0, 0, "cam-0");
    ASSERT_TRUE(page->resultsShown());
    ASSERT_EQ(windowDevice(0), "cam-0");
    // The main window's stack: the page hides while its parent stays.
    QWidget parent;
    parent.resize(1200, 700);
    page->setParent(&parent);
    parent.show();
    page->show();
    settle();
    walltest::FakePlayer* player = wall->fake(0);
    ASSERT_NE(player, nullptr);
    auto stops = [&] {
        const std::vector<std::string> calls = player->calls();
        return std::count(calls.begin(), calls.end(), std::string("StopPlay"));
    };
    const auto stopsBefore = stops();
    page->hide();
    settle();
    EXPECT_EQ(stops(), stopsBefore + 1);
    EXPECT_TRUE(page->resultsShown());
    EXPECT_EQ(windowDevice(0), "cam-0");
    page->show();
    settle();
    EXPECT_TRUE(page->resultsShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 1);
    page->setParent(nullptr);
}

TEST_F(PlaybackPageTest, CalendarAsksTheStorageOfTheModeAndMarksItsDays) {
    // No device: nothing sent. Cloud: the month's event calendar of the first device. Device
    // storage: the year search; marks from the cache or the year results; failure keeps marks.
    addDevices({"cam-a", "cam-b"});
    showPage();
    api().clearCalls();
    emit calendar->signalCalendarMonthChanged(2024, 2);
    EXPECT_EQ(page->calendarRequestId(), 0u);
    EXPECT_TRUE(api().callsOf("ZorvaAppCloudStorageGetEventCalendar").empty());

    check({"cam-a", "cam-b"});
    // A mark of an earlier search, which the month's search clears before it asks again.
    {
        ZorvaPlaybackDataList* years = playback.GetYearResults();
        years->Lock();
        ZorvaPlaybackSection* year = years->FindOrAddSection(
            ZorvaPlaybackID("cam-a", ""), midnight(2024, 1, 1), ZORVA_PLAYBACK_BY_YEAR);
        auto* date = new ZorvaPlaybackDateInfo();
        date->time = midnight(2024, 2, 20);
        year->AddInfo(date);
        years->Unlock();
    }
    ASSERT_TRUE(page->queryRecordDays(2024, 2, 20));
    emit calendar->signalCalendarMonthChanged(2024, 2);
    EXPECT_FALSE(page->queryRecordDays(2024, 2, 20));
    const uint32_t yearRequest = page->calendarRequestId();
    EXPECT_NE(yearRequest, 0u);
    EXPECT_TRUE(api().callsOf("ZorvaAppCloudStorageGetEventCalendar").empty());
    // The year results say 2024-02-14 for cam-b.
    {
        ZorvaPlaybackDataList* years = playback.GetYearResults();
        years->Lock();
        ZorvaPlaybackSection* year = years->FindOrAddSection(
            ZorvaPlaybackID("cam-b", ""), midnight(2024, 1, 1), ZORVA_PLAYBACK_BY_YEAR);
        auto* date = new ZorvaPlaybackDateInfo();
        date->time = midnight(2024, 2, 14);
        year->AddInfo(date);
        years->Unlock();
    }
    post(yearRequest, 0, 0, 0);
    EXPECT_EQ(page->calendarRequestId(), 0u);
    EXPECT_TRUE(page->queryRecordDays(2024, 2, 14));
    EXPECT_FALSE(page->queryRecordDays(2024, 2, 15));

    // Cloud storage (a cloud account): the first checked device and the month's bounds.
    api().coreObjects().loginKind = kLoginCloud;
    QTest::mouseClick(cloudRecord, Qt::LeftButton);
    check({"cam-a"});
    api().clearCalls();
    emit calendar->signalCalendarMonthChanged(2024, 2);
    const auto calls = api().callsOf("ZorvaAppCloudStorageGetEventCalendar");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected = {"cam-a", "20240201", "20240229"};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), calls[0].arguments.end() - 3))
        << calls[0].arguments.size();
    const char* const days[] = {"20240203"};
    ASSERT_GE(cache.SetDays("cam-a", days, 1), 0);
    EXPECT_TRUE(page->queryRecordDays(2024, 2, 3));
    EXPECT_FALSE(page->queryRecordDays(2024, 2, 4));

    // A failed result: a toast, the marks stay.
    const uint32_t cloudRequest = page->calendarRequestId();
    api().storeText(77, -5, 1, "calendar refused");
    post(cloudRequest, -5, 77, 0);
    EXPECT_TRUE(uitest::toastShows(QStringLiteral("calendar refused")));
    EXPECT_EQ(page->calendarRequestId(), 0u);
    EXPECT_TRUE(page->queryRecordDays(2024, 2, 3));
}

TEST_F(PlaybackPageTest, ArrearsPageDisablesTheQueryAndComesBack) {
    // Status (0, 1) shows the arrears notice for an owner and disables tree and query; (1, 0)
    // restores them.
    showPage();
    auto* area = part<QStackedWidget>(page.get(), "videoAreaStackedWidget");
    auto* warning =
        part<InsufficientBalanceWarningWidget>(page.get(), "insufficientBalanceWarningPage");
    emit manager()->signalGetProjectServiceStatus(0, 1);
    settle();
    EXPECT_EQ(area->currentWidget(), warning);
    EXPECT_FALSE(treeWidget->isTreeEnabled());
    EXPECT_FALSE(part<QWidget>(page.get(), "recordTypeQuery")->isEnabled());
    EXPECT_FALSE(part<QWidget>(page.get(), "recordTypeSel")->isEnabled());
    EXPECT_TRUE(part<QWidget>(warning, "ownProjectWidget")->isVisibleTo(warning));
    emit manager()->signalGetProjectServiceStatus(1, 0);
    settle();
    EXPECT_EQ(area->currentIndex(), 0);
    EXPECT_TRUE(treeWidget->isTreeEnabled());
    EXPECT_TRUE(part<QWidget>(page.get(), "recordTypeQuery")->isEnabled());
    EXPECT_TRUE(part<QWidget>(page.get(), "recordTypeSel")->isEnabled());
}

TEST_F(PlaybackPageTest, QueryWithoutDeviceOrTypeOnlyToasts) {
    // No device: "PLAYBACK_SELECT_NO_DEVICE"; no type: "PLAYBACK_SELECT_NO_TYPE", on device and
    // distributed storage; nothing is submitted and the page stays idle.
    addDevices({"cam-a"});
    showPage();
    QTest::mouseClick(query, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(key("PLAYBACK_SELECT_NO_DEVICE")));
    uitest::dropToasts();
    for (QRadioButton* storage : {sdRecord, cloudRecord}) {
        QTest::mouseClick(storage, Qt::LeftButton);
        check({"cam-a"});
        timing->setChecked(false);
        motion->setChecked(false);
        api().clearCalls();
        QTest::mouseClick(query, Qt::LeftButton);
        EXPECT_TRUE(uitest::toastShows(key("PLAYBACK_SELECT_NO_TYPE")));
        uitest::dropToasts();
        EXPECT_EQ(page->searchRequestId(), 0);
        EXPECT_TRUE(api().callsOf("ZorvaAppCloudGetEventListOneDay").empty());
        EXPECT_EQ(page->busyCount(), 0);
        EXPECT_TRUE(query->isEnabled());
    }
}

TEST_F(PlaybackPageTest, FilterHelpersFollowTheCheckBoxes) {
    // Motion alone drops the timing bit, or takes motion alone when that empties a first word
    // that was set; weights and distributed section types by their rules.
    struct MaskCase {
        int32_t first;
        int32_t second;
        int32_t filterFirst;
    };
    for (const MaskCase& c : {MaskCase{0x3, 0, 0x2}, MaskCase{0x1, 0, 0x2}, MaskCase{0x1, 4, 0x2},
                              MaskCase{0x0, 4, 0x0}, MaskCase{0x7, 0, 0x6}}) {
        int32_t mask[ZORVA_EVENT_TYPE_WORDS] = {c.first, c.second};
        int32_t filter[ZORVA_EVENT_TYPE_WORDS] = {};
        PlaybackWidget::motionFilter(mask, filter);
        EXPECT_EQ(filter[0], c.filterFirst) << c.first;
        EXPECT_EQ(filter[1], c.second);
    }
    EXPECT_EQ(PlaybackWidget::sectionWeight(5000, 10, 20), 5000);
    EXPECT_EQ(PlaybackWidget::sectionWeight(0, 10, 20), 10 * 65536);
    EXPECT_EQ(PlaybackWidget::sectionWeight(-1, 10, 13), 3 * 65536);
    struct TypeCase {
        uint32_t word;
        bool timingOnly;
        int type;
    };
    for (const TypeCase& c :
         {TypeCase{2, true, 1}, TypeCase{6, true, 1}, TypeCase{1, true, 2}, TypeCase{2, false, 1},
          TypeCase{6, false, 2}, TypeCase{1, false, 2}}) {
        EXPECT_EQ(PlaybackWidget::distributedSectionType(c.word, c.timingOnly), c.type)
            << c.word << " " << c.timingOnly;
    }
}

TEST_F(PlaybackPageTest, SearchFiltersTheDayAndBuildsRowsFromTheReplies) {
    // Each check box choice sets the day's filter in the context and the rows' shown sections.
    addDevices({"cam-a"});
    showPage();
    selectDay(2024, 2, 10);
    const int64_t day = midnight(2024, 2, 10);
    addRecording("cam-a", day, day + 3600, day + 7200, 1, 4096);
    addRecording("cam-a", day, day + 9000, day + 9600, 2, 0);
    struct Case {
        bool timing;
        bool motion;
        int sections;
    };
    for (const Case& c : {Case{true, true, 2}, Case{false, true, 1}, Case{true, false, 1}}) {
        page->resetSearch(false);
        check({"cam-a"});
        timing->setChecked(c.timing);
        motion->setChecked(c.motion);
        QTest::mouseClick(query, Qt::LeftButton);
        ASSERT_GT(page->searchRequestId(), 0);
        postSearch(page->searchRequestId(), 0, 0, "cam-a");
        KXTimelineDeviceRow row;
        timeline->getRow("cam-a", row);
        ASSERT_EQ(row.sections.size(), c.sections) << c.timing << c.motion;
        EXPECT_EQ(row.toolTip, QStringLiteral("D cam-a"));
        int32_t filter[ZORVA_EVENT_TYPE_WORDS] = {};
        playback.GetDayEventFilter(ZorvaPlaybackID("cam-a", ""), day, filter, 0);
        if (c.timing && c.motion) {
            EXPECT_EQ(filter[0], 3);
            EXPECT_EQ(row.sections[0].size, 4096);
            EXPECT_EQ(row.sections[1].size, 600 * 65536);
        } else {
            EXPECT_EQ(filter[0], c.timing ? 1 : 2);
            EXPECT_EQ(row.sections[0].start, c.timing ? day + 3600 : day + 9000);
        }
    }
}

TEST_F(PlaybackPageTest, ClassicRepliesWaitForEveryDeviceAndFailuresReachTheirCells) {
    // The id stays until the last device answers; a failed device's text shows in its cell only
    // after the queued signal.
    const std::string longId(40, 'x');
    addDevices({"cam-a", longId, "cam-c"});
    showPage();
    offerVer3(false);
    check({"cam-a", longId, "cam-c"});
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(busyShown());
    EXPECT_FALSE(query->isEnabled());
    postSearch(id, 0, 0, "cam-a");
    EXPECT_EQ(page->searchRequestId(), id);
    api().storeText(91, -7, 1, "device offline");
    postSearch(id, -7, 91, longId);
    EXPECT_EQ(page->searchRequestId(), id);
    EXPECT_TRUE(busyShown());
    // The last reply: the page plays, and the error text waits for the queued signal.
    QSignalSpy cells(page.get(), SIGNAL(signalUpdateErrorMsgOnCell()));
    ASSERT_EQ(api().postResult(static_cast<uint32_t>(id), 0, 0, 0, "cam-c"), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return cells.count() == 1;
    }));
    EXPECT_EQ(page->searchRequestId(), 0);
    settle();
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 3);
}

TEST_F(PlaybackPageTest, ClassicReplyOfAnUnknownDeviceUpdatesTheFirstRow) {
    // A reply whose device was not searched still counts as one of the replies and fills the
    // first searched device's row: the search ends after as many replies as devices.
    addDevices({"cam-a", "cam-b"});
    showPage();
    offerVer3(false);
    check({"cam-a", "cam-b"});
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    postSearch(id, 0, 0, "cam-zz");
    EXPECT_EQ(page->searchRequestId(), id);
    ASSERT_EQ(timeline->timeline()->rowCount(), 1);
    KXTimelineDeviceRow row;
    timeline->getRow("cam-a", row);
    EXPECT_EQ(row.deviceId, "cam-a");
    timeline->getRow("cam-zz", row);
    EXPECT_NE(row.deviceId, "cam-zz");
    postSearch(id, 0, 0, "cam-b");
    EXPECT_EQ(page->searchRequestId(), 0);
    settle();
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 2);
}

TEST_F(PlaybackPageTest, FailedDeviceCellShowsItsTextAfterTheQueuedSignal) {
    // A whole 40-character id keys the error map, its window and its row; its cell turns failed
    // only once the queued signal has run, after the windows were placed.
    const std::string longId(40, 'y');
    addDevices({longId});
    showPage();
    check({longId});
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    api().storeText(92, -7, 1, "no storage");
    int statusAtSignal = -1;
    QObject::connect(page.get(), &PlaybackWidget::signalUpdateErrorMsgOnCell, page.get(),
                     [&] { statusAtSignal = grid->cell(0)->status(); });
    postSearch(id, -7, 92, longId);
    EXPECT_EQ(page->searchRequestId(), 0);
    EXPECT_EQ(windowDevice(0), longId);
    EXPECT_NE(statusAtSignal, 4);
    EXPECT_EQ(grid->cell(0)->status(), 4);
    EXPECT_EQ(page->searchErrors().value(QString::fromStdString(longId)),
              QStringLiteral("no storage"));
    KXTimelineDeviceRow row;
    timeline->getRow(longId.c_str(), row);
    EXPECT_EQ(row.deviceId, longId);
}

TEST_F(PlaybackPageTest, Ver3FailedDeviceKeepsTheFormattedCode) {
    // A negative GetDayEvents stores the core's text of that code under the device.
    addDevices({"cam-a"});
    showPage();
    offerVer3(true);
    check({"cam-a"});
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    const int64_t day = midnight(2024, 2, 10);
    {
        // A day section whose state word is an error, as a failed channel of the reply leaves it.
        ZorvaPlaybackDataList* days = playback.GetDayResults();
        days->Lock();
        ZorvaPlaybackSection* section =
            days->FindOrAddSection(ZorvaPlaybackID("cam-a", ""), day, ZORVA_PLAYBACK_BY_DAY);
        section->state = -12;
        days->Unlock();
    }
    postSearch(id, 0, 0);
    KXArrayList<ZorvaPlaybackEventInfo> events;
    const int32_t code = playback.GetDayEvents(&events, ZorvaPlaybackID("cam-a", ""), day);
    ASSERT_LT(code, 0);
    EXPECT_EQ(page->searchErrors().value(QStringLiteral("cam-a")),
              QStringLiteral("error %1").arg(code));
}

TEST_F(PlaybackPageTest, Ver3ReplyFillsEveryRowAndThreeDevicesPlay) {
    // One message answers for all; three devices get layout 4 compacted, source 0 and windows
    // 0-2 with (video id, storage id, day start).
    addDevices(deviceIds(3));
    showPage();
    offerVer3(true);
    check(deviceIds(3));
    selectDay(2024, 2, 10);
    const int64_t day = midnight(2024, 2, 10);
    addRecording("cam-1", day, day + 60, day + 120, 1);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    postSearch(id, 0, 0);
    EXPECT_EQ(page->searchRequestId(), 0);
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 3);
    EXPECT_EQ(page->devicesWithoutRecords(), QStringList({"cam-0", "cam-2"}));
    EXPECT_EQ(wall->GetPlaybackSource(), PlaybackWidget::kSourceDevice);
    EXPECT_EQ(grid->windowCount(), 4);
    // Each window holds the device's video id, the storage id the panel gives for it, the day's
    // start and no attached data.
    std::map<std::string, std::string> storages;
    KXArrayList<ZorvaPlaybackDevice_s>* checked = treeWidget->getCheckedPlaybackDevices();
    for (int i = 0; i < checked->GetCount(); ++i) {
        storages[checked->Get(i)->DeviceID] = checked->Get(i)->StorageID;
    }
    for (int w = 0; w < 3; ++w) {
        const std::string device = "cam-" + std::to_string(w);
        EXPECT_EQ(windowDevice(w), device);
        ASSERT_EQ(storages.count(device), 1u) << device;
        EXPECT_STREQ(playbackWindow(w).SecondID, storages[device].c_str()) << w;
        EXPECT_EQ(playbackWindow(w).Value, day) << w;
        EXPECT_EQ(playbackWindow(w).DataLength, -1) << w;
    }
    EXPECT_EQ(windowDevice(3), "");
    EXPECT_TRUE(page->resultsShown());
    EXPECT_FALSE(query->isEnabled());
    // The stop path frees the windows and the query.
    QTest::mouseClick(part<QAbstractButton>(page.get(), "btnStop"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(page->resultsShown());
    EXPECT_EQ(windowDevice(0), "");
    EXPECT_TRUE(query->isEnabled());
    EXPECT_EQ(timeline->timeline()->rowCount(), 0);
}

TEST_F(PlaybackPageTest, DistributedDaySpansItsLocalHoursAndPlaysFromTheDayStart) {
    // 2024-03-31 in Berlin has 23 hours; a record from before midnight plays from the day start
    // on source 32; one type only passes its filter; no record toasts and stops.
    testenv::ScopedTimeZone zone("Europe/Berlin");
    addDevices({"cam-a"});
    showPage();
    QTest::mouseClick(cloudRecord, Qt::LeftButton);
    check({"cam-a"});
    selectDay(2024, 3, 31);
    const int64_t start = midnight(2024, 3, 31) * 1000;
    const int64_t next = midnight(2024, 4, 1) * 1000;
    ASSERT_EQ(next - start, 23 * 3600 * 1000);

    struct Case {
        bool timing;
        bool motion;
        bool record;
    };
    const Case cases[] = {{true, true, false}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        page->resetSearch(false);
        check({"cam-a"});
        timing->setChecked(c.timing);
        motion->setChecked(c.motion);
        api().clearCalls();
        QTest::mouseClick(query, Qt::LeftButton);
        const auto calls = api().callsOf("ZorvaAppCloudGetEventListOneDay");
        ASSERT_EQ(calls.size(), 1u);
        const std::vector<std::string>& a = calls[0].arguments;
        ASSERT_GE(a.size(), 3u);
        EXPECT_EQ(a[a.size() - 3], "cam-a");
        EXPECT_EQ(a[a.size() - 2], std::to_string(start));
        EXPECT_EQ(a[a.size() - 1], std::to_string(next - 1));
        EXPECT_TRUE(busyShown());
        cache.ClearAllEventIndexes(1);
        if (c.record) {
            KXWCloudStorageEvent_s records[2]{};
            records[0].lTimestamp = start - 60000;
            records[0].iDuration = 120000;
            records[0].uEventType = 2;
            records[1].lTimestamp = start + 3600000;
            records[1].iDuration = 60000;
            records[1].lFileSize = 777;
            records[1].uEventType = 6;
            ASSERT_EQ(0, cache.AddEventIndexes("cam-a", records, 2, 0, 0));
        }
        post(page->distributedRequestId(), 0, 0, 0);
        EXPECT_FALSE(busyShown());
        if (!c.record) {
            EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_CLOUD_STORAGE_NO_RECORD_TODAY")));
            uitest::dropToasts();
            EXPECT_FALSE(page->resultsShown());
            EXPECT_TRUE(query->isEnabled());
            continue;
        }
        EXPECT_TRUE(page->resultsShown());
        EXPECT_EQ(wall->GetPlaybackSource(), PlaybackWidget::kSourceDistributed);
        EXPECT_EQ(windowDevice(0), "cam-a");
        EXPECT_EQ(playbackWindow(0).Value, start);
        KXTimelineDeviceRow row;
        timeline->getRow("cam-a", row);
        ASSERT_EQ(row.sections.size(), 2);
        // Neither type alone: an event word of motion alone is drawn as type 1.
        EXPECT_EQ(row.sections[0].type, 1);
        EXPECT_EQ(row.sections[1].type, 2);
        EXPECT_EQ(row.sections[1].size, 777);
        // The player of the opened window plays the distributed source.
        EXPECT_TRUE(testenv::eventually([&] {
            QCoreApplication::processEvents();
            walltest::FakePlayer* player = wall->fake(0);
            if (player == nullptr) {
                return false;
            }
            const std::vector<std::string> calls = player->calls();
            return std::count(calls.begin(), calls.end(), "SetPlaybackSource 32") > 0;
        }));
    }
}

TEST_F(PlaybackPageTest, FailedSubmitLeavesThePageIdle) {
    // Each of the three requests that wait under the busy dialog, refused at its submit: no busy
    // dialog, the query enabled, no stored id and one error toast of the code. The device search
    // is refused by the real context (-1: 1970-01-01 starts before the epoch east of UTC).
    testenv::ScopedTimeZone zone("Asia/Tokyo");
    addDevices({"cam-a"});
    struct Case {
        const char* name;
        int login;
        bool cloud;
        const char* scripted;  // the refused call of the stand-in, or none for the search
        int code;
        QDate day;
    };
    const Case cases[] = {
        {"device search", kLoginPrivate, false, nullptr, -1, QDate(1970, 1, 1)},
        {"cloud service check", kLoginCloud, true, "ZorvaAppGetCloudStorage", -3,
         QDate(2024, 2, 10)},
        {"distributed event list", kLoginPrivate, true, "ZorvaAppCloudGetEventListOneDay", -4,
         QDate(2024, 2, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api().coreObjects().loginKind = c.login;
        showPage();
        QTest::mouseClick(c.cloud ? cloudRecord : sdRecord, Qt::LeftButton);
        check({"cam-a"});
        selectDay(c.day.year(), c.day.month(), c.day.day());
        ASSERT_EQ(calendar->selectedDate(), c.day);
        if (c.scripted != nullptr) {
            api().scriptSubmit(c.scripted, c.code);
        }
        api().clearCalls();
        QTest::mouseClick(query, Qt::LeftButton);
        settle();
        if (c.scripted != nullptr) {
            EXPECT_EQ(api().callsOf(c.scripted).size(), 1u);
        }
        EXPECT_EQ(page->searchRequestId(), 0);
        EXPECT_EQ(page->serviceRequestId(), 0u);
        EXPECT_EQ(page->distributedRequestId(), 0u);
        EXPECT_EQ(page->busyCount(), 0);
        EXPECT_FALSE(busyShown());
        EXPECT_TRUE(query->isEnabled());
        EXPECT_TRUE(page->isEnabled());
        const auto formatted = api().callsOf("ZorvaAppFormatErrorText");
        ASSERT_EQ(formatted.size(), 1u);
        EXPECT_EQ(formatted[0].arguments.back(), std::to_string(c.code));
        EXPECT_TRUE(uitest::toastShows(QStringLiteral("error %1").arg(c.code)));
        EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
        uitest::dropToasts();
        page->hide();
        settle();
    }
}

TEST_F(PlaybackPageTest, TwoPendingRequestsKeepTheBusyDialogUntilBoth) {
    // A device search and a distributed search pending: the first answer leaves the dialog, a
    // failed calendar submit meanwhile changes nothing, the second ends it.
    addDevices({"cam-a"});
    showPage();
    check({"cam-a"});
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t search = page->searchRequestId();
    ASSERT_GT(search, 0);
    cloudRecord->blockSignals(true);
    cloudRecord->setChecked(true);
    cloudRecord->blockSignals(false);
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "slotSearchRecord"));
    const uint32_t distributed = page->distributedRequestId();
    ASSERT_NE(distributed, 0u);
    EXPECT_EQ(page->busyCount(), 2);
    api().scriptSubmit("ZorvaAppCloudStorageGetEventCalendar", -3);
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "slotCalendarMonthChanged", Q_ARG(int, 2024),
                                          Q_ARG(int, 2)));
    EXPECT_EQ(page->calendarRequestId(), 0u);
    postSearch(search, 0, 0, "cam-a");
    EXPECT_EQ(page->busyCount(), 1);
    EXPECT_TRUE(busyShown());
    EXPECT_FALSE(page->isEnabled());
    post(distributed, 0, 0, 0);
    EXPECT_EQ(page->busyCount(), 0);
    EXPECT_FALSE(busyShown());
    EXPECT_TRUE(page->isEnabled());
}

TEST_F(PlaybackPageTest, SeventeenCheckedDevicesSearchSixteenAndFinish) {
    // However many the tree hands over, 16 are searched and 16 replies end the search.
    addDevices(deviceIds(17));
    showPage();
    offerVer3(false);
    check(deviceIds(17));
    selectDay(2024, 2, 10);
    QTest::mouseClick(query, Qt::LeftButton);
    const int32_t id = page->searchRequestId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(page->searchCount(), 16);
    for (int i = 0; i < 16; ++i) {
        postSearch(id, 0, 0, page->searchIds()[i].videoDevId);
    }
    EXPECT_EQ(page->searchRequestId(), 0);
    EXPECT_FALSE(busyShown());
    EXPECT_EQ(timeline->timeline()->rowCount(), 16);
}

}  // namespace
