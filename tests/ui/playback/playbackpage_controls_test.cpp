// The playback page's tool row and the wall's reports, offscreen on the stand-in of the API with a
// wall of recording players: speeds and their popup, mute, the 30-second jump, timeline seeks,
// play times and the end of the day, a cloud record that follows the play time, cell statuses by
// finish reason, recording results, tool enabling by window state and menu rights, focus from the
// tree and the timeline, cell close and retry, visible windows and the fisheye popup.
#include "core/album/zorvalocalalbum.h"
#include "playback/playbackpage_controls_fixture.h"

namespace {

using playbackcontrolstest::ControlsPage;
using playbackcontrolstest::key;
using playbackcontrolstest::midnight;
using playbackcontrolstest::PlaybackControlsTest;
using playbackpagetest::kLoginCloud;
using videowalltest::part;

// Cloud and distributed storage offer the nine fixed speeds, each named by its label and its
// icons by the shortest form of its quotient; a choice reaches every player and the button.
TEST_F(PlaybackControlsTest, CloudStorageOffersTheNineSpeeds) {
    addDevices({"cam-0"});
    showPage();
    QTest::mouseClick(cloudRecord, Qt::LeftButton);
    settle();
    ASSERT_TRUE(cloudRecord->isChecked());
    check({"cam-0"});
    controls->playCloudRecord("cam-0", day() * 1000);
    settle();
    ASSERT_NE(wall->fake(0), nullptr);
    playFocused(0);
    ASSERT_TRUE(speedButton()->isEnabled());
    openSpeeds();
    ASSERT_TRUE(page->speedPopup()->isVisible());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1/16x", "0.0625"}, {"1/8x", "0.125"}, {"1/4x", "0.25"}, {"1/2x", "0.5"}, {"1x", "1"},
        {"2x", "2"},         {"4x", "4"},       {"8x", "8"},      {"16x", "16"}};
    ASSERT_EQ(page->speedOptions().size(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const PlaybackSpeedOption& option = page->speedOptions().at(static_cast<int>(i));
        EXPECT_EQ(option.label.toStdString(), expected[i].first);
        EXPECT_EQ(option.value.toStdString(), expected[i].second);
        const QString row = page->speedPopup()->rowButton(static_cast<int>(i))->styleSheet();
        EXPECT_TRUE(row.contains(
            QStringLiteral(":/ZorvaUtility/Resources/%1speed_active.png").arg(option.value)))
            << row.toStdString();
        EXPECT_EQ(page->speedPopup()->rowButton(static_cast<int>(i))->toolTip(), option.label);
    }
    // The current speed is the checked row.
    EXPECT_TRUE(page->speedPopup()->rowButton(4)->isChecked());
    selectSpeed("1/4x");
    EXPECT_FALSE(page->speedPopup()->isVisible());
    EXPECT_EQ(wall->fake(0)->count("SetSpeed 1/4"), 1);
    EXPECT_EQ(speedButton()->text(), QStringLiteral("1/4x"));
    EXPECT_TRUE(speedButton()->styleSheet().contains(
        QStringLiteral(":/ZorvaUtility/Resources/0.25speed_normal.png")));
}

// Device storage offers the scales every checked device knows, in the first one's order; a
// device outside the cache does not count. After a stop the button shows 1x again and the list
// is built anew.
TEST_F(PlaybackControlsTest, DeviceStorageOffersTheCommonScalesAndAStopResetsThem) {
    addScales("cam-a", {"1/1", "2/1", "4/1", "1/2"});
    addScales("cam-b", {"1/2", "1/1", "4/1"});
    searchDay({"cam-a", "cam-b", "cam-c"}, {"cam-a", "cam-b", "cam-c"});
    dropRecord("cam-c");
    playFocused(0);
    openSpeeds();
    EXPECT_EQ(speedLabels(), (std::vector<std::string>{"1x", "4x", "1/2x"}));
    selectSpeed("4x");
    for (uint w = 0; w < 3; ++w) {
        EXPECT_EQ(wall->fake(w)->count("SetSpeed 4/1"), 1) << w;
    }
    EXPECT_EQ(speedButton()->text(), QStringLiteral("4x"));

    QTest::mouseClick(button("btnStop"), Qt::LeftButton);
    settle();
    EXPECT_EQ(speedButton()->text(), QStringLiteral("1x"));
    const QString style = speedButton()->styleSheet();
    for (const char* state : {"normal", "hover", "press", "disable"}) {
        EXPECT_TRUE(style.contains(
            QStringLiteral(":/ZorvaUtility/Resources/1speed_%1.png").arg(QLatin1String(state))))
            << state;
    }
    EXPECT_FALSE(button("btnPlay")->isChecked());
    EXPECT_FALSE(button("btnZoom")->isChecked());

    // Other devices after the stop: their own list, not the old one.
    addScales("cam-d", {"1/1", "8/1"});
    searchDay({"cam-d"}, {"cam-d"});
    playFocused(0);
    openSpeeds();
    EXPECT_EQ(speedLabels(), (std::vector<std::string>{"1x", "8x"}));
    EXPECT_TRUE(page->speedPopup()->rowButton(0)->isChecked());
}

// The popup is 52 px wide, centred on the speed button with its bottom 9 px above it, and its
// showing and hiding check and uncheck the triangle button.
TEST_F(PlaybackControlsTest, SpeedPopupSitsAboveTheButtonAndDrivesTheTriangle) {
    EXPECT_EQ(page->speedPopup()->width(), PlaybackWidget::kSpeedPopupWidth);
    EXPECT_EQ(page->speedPopup()->height(), PlaybackWidget::kSpeedPopupHeight);
    addScales("cam-a", {"1/1", "2/1", "1/2"});
    searchDay({"cam-a"}, {"cam-a"});
    playFocused(0);
    auto* triangle = button("btnMultiSpeedSel");
    EXPECT_FALSE(triangle->isChecked());
    // Where the button is when the popup is placed.
    const QRect at(speedButton()->mapToGlobal(QPoint(0, 0)), speedButton()->size());
    QTest::mouseClick(triangle, Qt::LeftButton);
    settle();
    KXListSelectDialog* popup = page->speedPopup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(triangle->isChecked());
    const QRect shown = popup->frameGeometry();
    EXPECT_EQ(shown.width(), PlaybackWidget::kSpeedPopupWidth);
    const auto where = [&] {
        QString text;
        QDebug(&text) << popup->pos() << popup->geometry() << shown << at;
        return text.toStdString();
    };
    EXPECT_EQ(shown.x() + shown.width() / 2, at.x() + at.width() / 2) << where();
    EXPECT_EQ(shown.y() + shown.height() + PlaybackWidget::kSpeedPopupGap, at.y()) << where();
    popup->hide();
    settle();
    EXPECT_FALSE(triangle->isChecked());
}

// Mute sets the focused window's volume to 0 and back to 10 (a tenth each for the engine). It is
// possible only at 1x and, for an account under menu rights, only with "audioVoice"; without
// that right a live window is muted at once.
TEST_F(PlaybackControlsTest, MuteOnlyAtNormalSpeedAndWithTheAudioRight) {
    addScales("cam-a", {"1/1", "2/1"});
    searchDay({"cam-a"}, {"cam-a"});
    playFocused(0);
    auto* mute = button("btnMute");
    ASSERT_TRUE(mute->isEnabled());
    EXPECT_FALSE(mute->isChecked());
    volumes(0);
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_EQ(volumes(0), std::vector<double>{0.0});
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_EQ(volumes(0), std::vector<double>{1.0});

    struct Case {
        const char* speed;
        bool restricted;
        bool audioRight;
        bool enabled;
    };
    const Case cases[] = {{"2x", false, false, false},
                          {"1x", false, false, true},
                          {"1x", true, false, false},
                          {"1x", true, true, true},
                          {"2x", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + (c.restricted ? " restricted" : "") +
                     (c.audioRight ? " audio" : ""));
        api().coreObjects().anyClientPermission = c.restricted ? 1 : 0;
        api().coreObjects().userMenus.clear();
        if (c.audioRight) {
            api().coreObjects().userMenus.insert("audioVoice");
        }
        openSpeeds();
        selectSpeed(c.speed);
        EXPECT_EQ(mute->isEnabled(), c.enabled);
        status(0, 2);
        EXPECT_EQ(mute->isEnabled(), c.enabled);
    }
    // Without the right the live window is checked and silenced.
    api().coreObjects().anyClientPermission = 1;
    api().coreObjects().userMenus.clear();
    volumes(0);
    status(0, 2);
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(volumes(0), std::vector<double>{0.0});
}

// The jump seeks every window with a device that has recordings to the focused window's time +
// 30; at 23:59:50 the timeline stays on its day at 23:59:59.
TEST_F(PlaybackControlsTest, ThirtySecondJumpSkipsDevicesWithoutRecordsAndStaysOnTheDay) {
    searchDay({"cam-0", "cam-1", "cam-2"}, {"cam-0", "cam-2"});
    ASSERT_EQ(page->devicesWithoutRecords(), QStringList({"cam-1"}));
    struct Case {
        int64_t at;
        int64_t shown;
    };
    const Case cases[] = {{day() + 3600, day() + 3630}, {day() + 86390, day() + 86399}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at - day());
        script(0, 2, 10, 0, c.at);
        if (grid->focusWindow() != 0) {
            grid->setFocusWindow(0, 0);
        }
        status(0, 2);
        auto* jump = button("btn30sFastForward");
        ASSERT_TRUE(jump->isEnabled());
        const std::string seek = "Seek " + std::to_string(c.at + 30);
        QTest::mouseClick(jump, Qt::LeftButton);
        settle();
        EXPECT_EQ(wall->fake(0)->count(seek), 1);
        EXPECT_EQ(wall->fake(1)->count("Seek"), 0);
        EXPECT_EQ(wall->fake(2)->count(seek), 1);
        EXPECT_EQ(timeline->currentTime(), c.shown);
    }
}

// A focused window whose player has not yet told its time (a stream still opening, or one that
// never carries it) jumps from the time the timeline shows, never from 0: the other windows stay
// on the day instead of being sent to 00:00:30 of 1970.
TEST_F(PlaybackControlsTest, ThirtySecondJumpFromAWindowWithoutATimeTakesTheTimelines) {
    searchDay({"cam-0", "cam-1"}, {"cam-0", "cam-1"});
    struct Case {
        int64_t focusedTime;  // what the focused window's player reports
        int64_t timeline;     // what the timeline shows before the jump
        int64_t target;
    };
    const Case cases[] = {{0, day() + 5000, day() + 5030},
                          {-1, day() + 7000, day() + 7030},
                          {day() + 4000, day() + 7000, day() + 4030}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focusedTime);
        script(0, 2, 10, 0, c.focusedTime);
        script(1, 2, 10, 0, c.timeline);
        if (grid->focusWindow() != 0) {
            grid->setFocusWindow(0, 0);
        }
        status(0, 2);
        status(1, 2);
        timeline->setCurrentTime(c.timeline, nullptr);
        const int seeksBefore0 = wall->fake(0)->count("Seek");
        const int seeksBefore1 = wall->fake(1)->count("Seek");
        auto* jump = button("btn30sFastForward");
        ASSERT_TRUE(jump->isEnabled());
        QTest::mouseClick(jump, Qt::LeftButton);
        settle();
        const std::string seek = "Seek " + std::to_string(c.target);
        EXPECT_EQ(wall->fake(0)->count("Seek") - seeksBefore0, 1);
        EXPECT_EQ(wall->fake(1)->count("Seek") - seeksBefore1, 1);
        EXPECT_EQ(wall->fake(0)->count(seek), 1) << "window 0 was sought elsewhere";
        EXPECT_EQ(wall->fake(1)->count(seek), 1) << "window 1 was sought elsewhere";
        EXPECT_EQ(timeline->currentTime(), c.target);
    }
}

// Before any window has told a time the timeline holds one of another day (its own start is
// today's midnight; an earlier search leaves its last time): the jump goes from where the
// focused window's recordings of the searched day begin, never from that other day.
TEST_F(PlaybackControlsTest, ThirtySecondJumpBeforeAnyTimeStaysOnTheSearchedDay) {
    searchDay({"cam-0", "cam-1"}, {"cam-0", "cam-1"});
    // Both recordings begin at 01:00 of the searched day.
    const int64_t target = day() + 3600 + 30;
    struct Case {
        const char* what;
        int64_t timeline;
    };
    const Case cases[] = {{"the timeline's own start",
                           midnight(QDate::currentDate().year(), QDate::currentDate().month(),
                                    QDate::currentDate().day())},
                          {"an earlier search's time", midnight(2024, 3, 5) + 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script(0, 2, 10, 0, 0);
        script(1, 2, 10, 0, 0);
        if (grid->focusWindow() != 0) {
            grid->setFocusWindow(0, 0);
        }
        status(0, 2);
        status(1, 2);
        timeline->setCurrentTime(c.timeline, nullptr);
        const std::string seek = "Seek " + std::to_string(target);
        int seeksBefore[2] = {};
        int targetBefore[2] = {};
        for (uint w = 0; w < 2; ++w) {
            seeksBefore[w] = wall->fake(w)->count("Seek");
            targetBefore[w] = wall->fake(w)->count(seek);
        }
        auto* jump = button("btn30sFastForward");
        ASSERT_TRUE(jump->isEnabled());
        QTest::mouseClick(jump, Qt::LeftButton);
        settle();
        for (uint w = 0; w < 2; ++w) {
            EXPECT_EQ(wall->fake(w)->count("Seek") - seeksBefore[w], 1) << w;
            EXPECT_EQ(wall->fake(w)->count(seek) - targetBefore[w], 1)
                << "window " << w << " was sought off the searched day";
        }
        EXPECT_EQ(timeline->currentTime(), target);
    }
}

// A press on the timeline seeks to the calendar's day at the time of day under the mouse, even
// when the timeline's own time lies on another day.
TEST_F(PlaybackControlsTest, TimelineSeekTargetsTheCalendarDay) {
    searchDay({"cam-0", "cam-1"}, {"cam-0"});
    timeline->setCurrentTime(midnight(2024, 3, 5) + 600, nullptr);
    QSignalSpy sought(timeline, &PlaybackTimeWidget::signalTimelineSeekTo);
    KXTimelineWidget* strip = timeline->timeline();
    QTest::mouseClick(strip, Qt::LeftButton, {},
                      QPoint(strip->width() - strip->rightMargin() - 100, 10));
    settle();
    ASSERT_EQ(sought.count(), 1);
    const QTime timeOfDay =
        QDateTime::fromSecsSinceEpoch(sought.first().first().toLongLong()).time();
    const int64_t target =
        QDateTime(QDate(2024, 2, 10), timeOfDay, Qt::LocalTime).toSecsSinceEpoch();
    EXPECT_EQ(wall->fake(0)->count("Seek " + std::to_string(target)), 1);
    EXPECT_EQ(wall->fake(1)->count("Seek"), 0);
    EXPECT_EQ(timeline->currentTime(), target);
}

// Play times move the marks only while playing or paused, clamped to the day. The day's last
// second stops the player and marks the day's end, so that the status 6 that follows shows the
// device as played out; a status 6 without it is the play-limit notice.
TEST_F(PlaybackControlsTest, PlayTimesMoveTheMarksAndTheDayEndStopsThePlayer) {
    searchDay({"cam-0"}, {"cam-0"});
    struct Case {
        int64_t time;
        int status;
        int64_t shown;  // -1: the mark stays
    };
    const Case cases[] = {{day() + 100, 2, day() + 100}, {day() + 200, 3, day() + 200},
                          {day() + 300, 1, -1},          {day() + 400, 4, -1},
                          {day() - 50, 2, day()},        {day() + 86000, 3, day() + 86000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time - day());
        const qint64 before = timeline->currentTime();
        emit wall->signalPlayingTime(0, c.time, c.status);
        settle();
        EXPECT_EQ(timeline->currentTime(), c.shown < 0 ? before : c.shown);
    }
    // Before the day's last second nothing stops; a time past it shows that second and stops
    // the player.
    EXPECT_FALSE(page->stoppedAtDayEnd());
    EXPECT_EQ(wall->fake(0)->count("Stop "), 0);
    emit wall->signalPlayingTime(0, day() + 90000, 2);
    settle();
    EXPECT_EQ(timeline->currentTime(), day() + 86399);
    EXPECT_TRUE(page->stoppedAtDayEnd());
    EXPECT_EQ(wall->fake(0)->count("Stop "), 1);
    script(0, 6);
    status(0, 6);
    EXPECT_FALSE(page->stoppedAtDayEnd());
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusNoRecord);
    EXPECT_TRUE(
        part<QLabel>(cell(0), "labelDeviceAlias")->text().contains(QStringLiteral("D cam-0")));

    // The account's play limit ran out: status 6 shows the notice with its minutes.
    account.GetCurrentAccountInfo()->previewAllowTime = 5;
    script(0, 2);
    status(0, 2);
    ASSERT_TRUE(controls->playLimitTimer(0)->isActive());
    controls->playLimitTimer(0)->start(1);
    ASSERT_TRUE(testenv::eventually([&] {
        QCoreApplication::processEvents();
        return controls->playLimitFlag(0);
    }));
    script(0, 6);
    status(0, 6);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusFailed);
    EXPECT_EQ(cellText(0), key("ZORVAAPP_PLAYBACK_LIMIT_TIME_OVER").replace("%1", "5"));
}

// While a cloud record plays, a play time inside another record makes it current (play states
// and the bar follow); past the end of the last record the bar stands at its end.
TEST_F(PlaybackControlsTest, CloudRecordFollowsThePlayTime) {
    addDevices({"cam-0"});
    showPage();
    auto* view = part<QTreeView>(page.get(), "cloudStorageTreeView");
    auto* model = qobject_cast<PlaybackCloudStorageModel*>(view->model());
    ASSERT_NE(model, nullptr);
    // Three records of 60, 90 and 30 s: two in the first hour's row, one in the next.
    struct Record {
        int row;
        int column;
        int64_t start;
        int duration;
    };
    const Record records[] = {
        {0, 0, day() + 100, 60}, {0, 1, day() + 300, 90}, {1, 0, day() + 3700, 30}};
    model->setColumnCount(3);
    for (const Record& r : records) {
        model->setItemData(r.row, r.column, PlaybackCloudStorageModel::kHasEventRole, true);
        model->setItemData(r.row, r.column, PlaybackCloudStorageModel::kStartMsRole,
                           qlonglong(r.start * 1000));
        model->setItemData(r.row, r.column, PlaybackCloudStorageModel::kDurationRole, r.duration);
        model->setItemData(r.row, r.column, PlaybackCloudStorageModel::kPlayStateRole, 0);
    }
    controls->playCloudRecord("cam-0", records[0].start * 1000);
    settle();
    auto* bar = part<PlaybackPlayControlWidget>(page.get(), "playControlWidget");
    EXPECT_TRUE(bar->isVisibleTo(page.get()));
    auto* slider = part<QSlider>(bar, "timeSlider");
    auto* label = part<QLabel>(bar, "labelTime");
    auto playState = [&](int row, int column) {
        return model->index(row, column).data(PlaybackCloudStorageModel::kPlayStateRole).toInt();
    };
    struct Step {
        int64_t time;
        int row;
        int column;
        QString text;
    };
    const Step steps[] = {{day() + 110, 0, 0, QStringLiteral("00:00:10/00:01:00")},
                          {day() + 330, 0, 1, QStringLiteral("00:00:30/00:01:30")},
                          {day() + 3710, 1, 0, QStringLiteral("00:00:10/00:00:30")},
                          {day() + 3740, 1, 0, QStringLiteral("00:00:30/00:00:30")}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time - day());
        emit wall->signalPlayingTime(0, s.time, 2);
        settle();
        EXPECT_EQ(page->currentCloudRecord(), model->index(s.row, s.column));
        for (const Record& r : records) {
            EXPECT_EQ(playState(r.row, r.column), r.row == s.row && r.column == s.column ? 1 : 0);
        }
        EXPECT_EQ(label->text(), s.text);
    }
    EXPECT_EQ(slider->value(), slider->maximum());
    // The player's pause and play show on the current record.
    script(0, 3);
    status(0, 3);
    EXPECT_EQ(playState(1, 0), 2);
    script(0, 2);
    status(0, 2);
    EXPECT_EQ(playState(1, 0), 1);
}

// A failed window shows its finish reason on the cell: cell status, the reason's text or none,
// and the retry button fixed or following the text's failure flag.
TEST_F(PlaybackControlsTest, FailedWindowsShowTheirReason) {
    searchDay({"cam-0"}, {"cam-0"});
    struct Case {
        int reason;
        int cellStatus;
        QString text;
        int retry;  // -1: the text's failure flag
    };
    const Case cases[] = {
        {8, VideoCellWidget::StatusNoRecord, QString(), -1},
        {29, VideoCellWidget::StatusFailed, QStringLiteral("当前设备访问数过多"), 0},
        {30, VideoCellWidget::StatusPasswordChanged, QString(), -1},
        {31, VideoCellWidget::StatusPasswordNeeded, QString(), -1},
        {54, VideoCellWidget::StatusFailed, QStringLiteral("当天录像已播完"), -1},
        {62, VideoCellWidget::StatusTimeLimit, QStringLiteral("达到播放时长限制"), 1},
        {0, VideoCellWidget::StatusFailed, QStringLiteral("网络超时，断开连接"), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        script(0, 5);
        status(0, 5, c.reason, 0);
        EXPECT_EQ(cell(0)->status(), c.cellStatus);
        if (c.cellStatus == VideoCellWidget::StatusFailed) {
            EXPECT_EQ(cellText(0), c.text);
        }
        const bool retry = c.retry < 0 ? PlaybackWidget::hasPlayStatusText(c.reason, 0) : c.retry;
        EXPECT_EQ(cellRetry(0), retry);
        // The tools of a failed window are off.
        EXPECT_FALSE(button("btnPlay")->isEnabled());
        EXPECT_FALSE(button<QWidget>("multiSpeedWidget")->isEnabled());
    }
    EXPECT_EQ(PlaybackWidget::playStatusText(62, 0), QStringLiteral("达到播放时长限制"));
}

// The other statuses: opening shows the device name, playing starts the play-limit timer,
// pausing stops it, finishing shows the name and the played-out cell; a window without a device
// is idle.
TEST_F(PlaybackControlsTest, OtherStatusesAndWindowsWithoutDevice) {
    account.GetCurrentAccountInfo()->previewAllowTime = 5;
    searchDay({"cam-0"}, {"cam-0"});
    script(0, 1);
    status(0, 1);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusLoading);
    EXPECT_TRUE(
        part<QLabel>(cell(0), "labelDeviceAlias")->text().contains(QStringLiteral("D cam-0")));
    script(0, 2);
    status(0, 2);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusPlaying);
    EXPECT_TRUE(controls->playLimitTimer(0)->isActive());
    EXPECT_EQ(controls->playLimitTimer(0)->interval(), 300000);
    script(0, 3);
    status(0, 3);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusPaused);
    EXPECT_FALSE(controls->playLimitTimer(0)->isActive());
    script(0, 4);
    status(0, 4, 54);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusNoRecord);
    // Window 5 has no device.
    grid->setCellStatus(5, VideoCellWidget::StatusFailed, false, QStringLiteral("old"));
    status(5, 2);
    EXPECT_EQ(cell(5)->status(), VideoCellWidget::StatusIdle);
    EXPECT_TRUE(cellRetry(5));
}

// An ended recording tells its result: the popup at the tool row's top-right corner, a toast, or
// both; a running one marks the cell and checks the record button.
TEST_F(PlaybackControlsTest, RecordingResultsByReason) {
    searchDay({"cam-0"}, {"cam-0"});
    playFocused(0);
    auto* record = button("btnRecord");
    auto* frame = part<QWidget>(page.get(), "controlMenuFrame");
    QWidget* popup = controls->resultPopup();
    ASSERT_NE(popup, nullptr);
    const std::string file = testenv::makeTempDir("record") + "/clip.mp4";
    struct Case {
        int reason;
        const char* toast;  // null: none
        bool popup;
    };
    const Case cases[] = {{0, nullptr, true},
                          {1, "ZORVAAPP_PLAY_RECORD_TOO_SHORT", false},
                          {2, "ZORVAAPP_PLAY_RECORD_FULL_DISK", false},
                          {3, "ZORVAAPP_PLAY_RECORD_END_WITH_FULL_DISK", true},
                          {4, "ZORVAAPP_PLAY_RECORD_UNSUPPORT_FORMAT", false},
                          {9, "ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        emit wall->signalRecordStatus(0, 1, 0, QString());
        settle();
        EXPECT_TRUE(record->isChecked());
        EXPECT_TRUE(part<QWidget>(cell(0), "recordTimeWidget")->isVisibleTo(cell(0)));
        popup->hide();
        emit wall->signalRecordStatus(0, 0, c.reason, QString::fromStdString("file://" + file));
        settle();
        EXPECT_FALSE(record->isChecked());
        EXPECT_FALSE(part<QWidget>(cell(0), "recordTimeWidget")->isVisibleTo(cell(0)));
        EXPECT_EQ(popup->isVisible(), c.popup);
        if (c.popup) {
            const QPoint corner = frame->mapToGlobal(QPoint(frame->width(), 0));
            EXPECT_EQ(popup->pos(),
                      QPoint(corner.x() - popup->width() - 4, corner.y() - popup->height() - 4));
        }
        if (c.toast != nullptr) {
            EXPECT_TRUE(uitest::toastShows(key(c.toast)));
        }
        uitest::dropToasts();
    }
    // A snapshot shows its picture at the same corner.
    popup->hide();
    emit wall->signalSnapshotStatus(0, 0, 0, 0, QString::fromStdString(file));
    settle();
    EXPECT_TRUE(popup->isVisible());
    popup->hide();
}

// A recording whose player writes no second of video, or stops writing (its output started,
// the pictures stopped reaching it), does not leave the button checked over a file that does
// not grow: within its bound the page ends it and tells the failure. The file of one that wrote
// seconds before it stopped stays in the album and is shown as its result; one that wrote
// nothing leaves none (the player drops it) and nothing more is told. One that keeps writing
// keeps recording.
TEST_F(PlaybackControlsTest, RecordingThatWritesNothingEndsAsAFailure) {
    // An album for the recordings' file names.
    ZorvaLocalAlbum album;
    ASSERT_EQ(0, album.SetRootPath((testenv::makeTempDir("recordwatch") + "/media").c_str()));
    wall->SetLocalAlbum(&album);
    searchDay({"cam-0"}, {"cam-0"});
    playFocused(0);
    auto* record = button("btnRecord");
    QWidget* popup = controls->resultPopup();
    ASSERT_NE(popup, nullptr);
    // The bound shortened to 1 s (five times the reports' spacing, for a loaded machine).
    page->setRecordWatchMs(1000);
    struct Case {
        const char* what;
        std::vector<int> written;  // seconds reported written, one every 200 ms
        bool keeps;                // the recording goes on
        int endResult;             // the player's end report after the stop
        bool popup;                // the result popup shows the file
    };
    const Case cases[] = {{"writes nothing", {}, false, 1, false},
                          {"stops writing", {1, 2}, false, 0, true},
                          {"writes", {1, 2, 3, 4, 5, 6}, true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        popup->hide();
        uitest::dropToasts();
        ASSERT_TRUE(record->isEnabled());
        QTest::mouseClick(record, Qt::LeftButton);
        settle();
        ASSERT_TRUE(record->isChecked());
        emit wall->signalRecordStatus(0, 1, 0, QString());
        settle();
        for (int seconds : c.written) {
            QTest::qWait(200);
            emit wall->signalRecordDuration(0, seconds);
        }
        if (c.keeps) {
            QTest::qWait(100);
            settle();
            EXPECT_TRUE(record->isChecked());
            EXPECT_TRUE(part<QWidget>(cell(0), "recordTimeWidget")->isVisibleTo(cell(0)));
            // Stopped at once, before its bound could pass without a new second.
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            QTest::mouseClick(record, Qt::LeftButton);
            settle();
        } else {
            EXPECT_TRUE(testenv::eventually([&] {
                QCoreApplication::processEvents();
                return !record->isChecked();
            })) << "the button still says it records";
            EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE")));
            EXPECT_FALSE(part<QWidget>(cell(0), "recordTimeWidget")->isVisibleTo(cell(0)));
        }
        // The end the stop brings: a result popup for the file that holds what was written.
        emit wall->signalRecordStatus(0, 0, c.endResult,
                                      QStringLiteral("file:///nowhere/clip.mp4"));
        settle();
        EXPECT_FALSE(record->isChecked());
        EXPECT_EQ(popup->isVisible(), c.popup);
        if (!c.keeps) {
            // The failure stays what the page told: the end result adds no text of its own.
            KXToastDialog* toast = KXToastDialog::instance();
            EXPECT_EQ(toast->queuedCount(), 0);
            EXPECT_TRUE(!toast->isVisible() ||
                        toast->textLabel()->text() == key("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE"));
        }
    }
    popup->hide();
    wall->SetLocalAlbum(nullptr);
}

// A paused player writes nothing, and that is no failure: a recording whose window is paused
// for several times its bound keeps recording, and stopped then it shows its result. Played
// again, the bound starts whole: one that then writes nothing more is ended as failed, and the
// file of the second it wrote before the pause is shown.
TEST_F(PlaybackControlsTest, PausedRecordingIsNoFailure) {
    ZorvaLocalAlbum album;
    ASSERT_EQ(0, album.SetRootPath((testenv::makeTempDir("recordpause") + "/media").c_str()));
    wall->SetLocalAlbum(&album);
    searchDay({"cam-0"}, {"cam-0"});
    playFocused(0);
    auto* record = button("btnRecord");
    auto* play = button("btnPlay");
    QWidget* popup = controls->resultPopup();
    ASSERT_NE(popup, nullptr);
    constexpr int kBoundMs = 1000;
    page->setRecordWatchMs(kBoundMs);
    const QString file = QStringLiteral("file:///nowhere/clip.mp4");
    struct Case {
        const char* what;
        bool playsAgain;  // the window plays again after the pause and writes nothing more
    };
    const Case cases[] = {{"stopped while paused", false}, {"played again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        popup->hide();
        uitest::dropToasts();
        ASSERT_TRUE(play->isChecked());
        ASSERT_TRUE(record->isEnabled());
        QTest::mouseClick(record, Qt::LeftButton);
        settle();
        ASSERT_TRUE(record->isChecked());
        script(0, 2, 10, 1);
        emit wall->signalRecordStatus(0, 1, 0, QString());
        emit wall->signalRecordDuration(0, 1);
        settle();

        // Paused with the play button, as the wall then reports it.
        const int pausesBefore = wall->fake(0)->count("StopPlay");
        QTest::mouseClick(play, Qt::LeftButton);
        settle();
        EXPECT_EQ(wall->fake(0)->count("StopPlay") - pausesBefore, 1);
        script(0, 3, 10, 1);
        status(0, 3);
        // Nothing is written while paused; three bounds pass without a failure.
        QTest::qWait(3 * kBoundMs);
        settle();
        EXPECT_TRUE(record->isChecked()) << "the pause ended the recording";
        EXPECT_FALSE(KXToastDialog::instance()->isVisible());
        EXPECT_TRUE(part<QWidget>(cell(0), "recordTimeWidget")->isVisibleTo(cell(0)));

        if (!c.playsAgain) {
            // Stopped by the user: the normal result.
            QTest::mouseClick(record, Qt::LeftButton);
            settle();
            EXPECT_FALSE(record->isChecked());
        } else {
            const int playsBefore = wall->fake(0)->count("StartPlay");
            QTest::mouseClick(play, Qt::LeftButton);
            settle();
            EXPECT_EQ(wall->fake(0)->count("StartPlay") - playsBefore, 1);
            script(0, 2, 10, 1);
            status(0, 2);
            EXPECT_TRUE(testenv::eventually([&] {
                QCoreApplication::processEvents();
                return !record->isChecked();
            })) << "the bound did not start again when the window played";
            EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE")));
        }
        // The end the stop brings: the file holds the second written before the pause.
        script(0, c.playsAgain ? 2 : 3);
        emit wall->signalRecordStatus(0, 0, 0, file);
        settle();
        EXPECT_FALSE(record->isChecked());
        EXPECT_TRUE(popup->isVisible()) << "the recording's file is not shown";
        if (!c.playsAgain) {
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
            // Playing again for the next case.
            QTest::mouseClick(play, Qt::LeftButton);
            script(0, 2);
            status(0, 2);
        }
    }
    popup->hide();
    wall->SetLocalAlbum(nullptr);
}

// A recording the player refuses to start leaves the button up and says so.
TEST_F(PlaybackControlsTest, RecordingThatCannotStartLeavesTheButtonUp) {
    // No album: no file name, the player is never asked.
    searchDay({"cam-0"}, {"cam-0"});
    playFocused(0);
    auto* record = button("btnRecord");
    uitest::dropToasts();
    ASSERT_TRUE(record->isEnabled());
    QTest::mouseClick(record, Qt::LeftButton);
    settle();
    EXPECT_FALSE(record->isChecked());
    EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE")));
}

// The tools follow the focused window and the rights: play, jump, zoom, speed, mute, snapshot,
// record, edit and stop.
TEST_F(PlaybackControlsTest, ToolsFollowTheFocusedWindowAndTheRights) {
    searchDay({"cam-0", "cam-1", "cam-2", "cam-3"}, {"cam-0", "cam-1", "cam-2", "cam-3"});
    EXPECT_TRUE(button("btnStop")->isEnabled());
    struct Case {
        int state;
        bool play, playChecked, live, speed;
    };
    const Case states[] = {{2, true, true, true, true},
                           {3, true, false, true, false},
                           {1, false, false, false, false},
                           {5, false, false, false, false}};
    for (const Case& c : states) {
        SCOPED_TRACE(c.state);
        script(3, c.state);
        if (grid->focusWindow() != 3) {
            grid->setFocusWindow(3, 0);
        }
        status(3, c.state);
        EXPECT_EQ(button("btnPlay")->isEnabled(), c.play);
        EXPECT_EQ(button("btnPlay")->isChecked(), c.playChecked);
        EXPECT_EQ(button("btn30sFastForward")->isEnabled(), c.live);
        EXPECT_EQ(button("btnZoom")->isEnabled(), c.live);
        EXPECT_EQ(button("btnScreenShot")->isEnabled(), c.live);
        EXPECT_EQ(speedButton()->isEnabled(), c.speed);
        EXPECT_EQ(button("btnMultiSpeedSel")->isEnabled(), c.speed);
        EXPECT_EQ(button<QWidget>("multiSpeedWidget")->isEnabled(), c.live);
        EXPECT_EQ(button("btnRecord")->isEnabled(), c.state == 2);
    }
    // A recording in window 2 keeps the record button of the playing window 3 off; in window 3
    // itself the button is checked and on.
    script(2, 2, 10, 1);
    script(3, 2);
    status(3, 2);
    EXPECT_FALSE(button("btnRecord")->isEnabled());
    script(2, 2);
    script(3, 2, 10, 1);
    status(3, 2);
    EXPECT_TRUE(button("btnRecord")->isChecked());
    EXPECT_TRUE(button("btnRecord")->isEnabled());
    script(3, 2);

    // Rights of an account under permissions.
    struct Rights {
        std::set<std::string> menus;
        bool screenshot, record;
    };
    api().coreObjects().anyClientPermission = 1;
    for (const Rights& r : {Rights{{}, false, false}, Rights{{"screenshot"}, true, false},
                            Rights{{"videoRecord"}, false, true},
                            Rights{{"screenshot", "videoRecord"}, true, true}}) {
        api().coreObjects().userMenus = r.menus;
        status(3, 2);
        EXPECT_EQ(button("btnScreenShot")->isEnabled(), r.screenshot);
        EXPECT_EQ(button("btnRecord")->isEnabled(), r.record);
    }
    api().coreObjects().anyClientPermission = 0;
    api().coreObjects().userMenus.clear();

    // The tools' own actions reach the focused window.
    status(3, 2);
    ASSERT_TRUE(button("btnPlay")->isChecked());
    auto counts = [&](const char* call) {
        std::vector<int> out;
        for (uint w = 0; w < 4; ++w) {
            out.push_back(wall->fake(w)->count(call));
        }
        return out;
    };
    const std::vector<int> stops = counts("StopPlay");
    QTest::mouseClick(button("btnPlay"), Qt::LeftButton);
    const std::vector<int> starts = counts("StartPlay");
    for (uint w = 0; w < 4; ++w) {
        EXPECT_EQ(counts("StopPlay")[w], stops[w] + 1) << w;
    }
    QTest::mouseClick(button("btnPlay"), Qt::LeftButton);
    for (uint w = 0; w < 4; ++w) {
        EXPECT_EQ(counts("StartPlay")[w], starts[w] + 1) << w;
    }
    QTest::mouseClick(button("btnZoom"), Qt::LeftButton);
    EXPECT_TRUE(button("btnZoom")->isChecked());
    EXPECT_TRUE(cellTakesPresses(3));
    QTest::mouseClick(button("btnZoom"), Qt::LeftButton);
    EXPECT_FALSE(cellTakesPresses(3));

    // The clip button: always on device storage for a private login; for a cloud account only
    // with the device's clip flag.
    EXPECT_TRUE(button("btnEdit")->isVisibleTo(page.get()));
    api().coreObjects().loginKind = kLoginCloud;
    api().coreObjects().userMenus = {"screenshot", "videoRecord", "audioVoice"};
    status(3, 2);
    EXPECT_FALSE(button("btnEdit")->isVisibleTo(page.get()));
    changeRecord("cam-3", [](IPCDevice& d) { d.GetModuleSpec()->download = 1; });
    status(3, 2);
    EXPECT_TRUE(button("btnEdit")->isVisibleTo(page.get()));

    // No window left on the first page: stop is off.
    QTest::mouseClick(button("btnStop"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(button("btnStop")->isEnabled());
    EXPECT_FALSE(button("btnPlay")->isEnabled());
}

// Cloud and distributed storage never show the clip button.
TEST_F(PlaybackControlsTest, NoClipButtonOnCloudOrDistributedStorage) {
    addDevices({"cam-0"});
    for (int login : {playbackpagetest::kLoginPrivate, kLoginCloud}) {
        SCOPED_TRACE(login);
        api().coreObjects().loginKind = login;
        showPage();
        QTest::mouseClick(cloudRecord, Qt::LeftButton);
        settle();
        check({"cam-0"});
        controls->playCloudRecord("cam-0", day() * 1000);
        settle();
        playFocused(0);
        EXPECT_FALSE(button("btnEdit")->isVisibleTo(page.get()));
        QTest::mouseClick(sdRecord, Qt::LeftButton);
        settle();
    }
}

// The focus follows the timeline and the tree: the window of the device gets it, the tree and
// the timeline select the device, mute shows a silent window and the speed tools follow play.
TEST_F(PlaybackControlsTest, FocusFollowsTheTimelineAndTheTree) {
    searchDay({"cam-0", "cam-1"}, {"cam-0", "cam-1"});
    script(0, 2, 10);
    script(1, 3, 0);
    status(0, 2);
    status(1, 3);
    KXTimelineWidget* strip = timeline->timeline();
    ASSERT_EQ(strip->rowCount(), 2);
    // The second row's label.
    QTest::mouseClick(strip, Qt::LeftButton, {},
                      QPoint(KXTimelineWidget::kLabelWidth / 2, KXTimelineWidget::kRowHeight + 5));
    settle();
    EXPECT_EQ(grid->focusWindow(), 1);
    EXPECT_EQ(wall->GetFocusWindow(), 1u);
    EXPECT_EQ(strip->selectedRow(), 1);
    EXPECT_EQ(treeWidget->treeView()->currentIndex(),
              treeWidget->model()->findDeviceIndex(QStringLiteral("cam-1")));
    EXPECT_TRUE(button("btnMute")->isChecked());
    EXPECT_FALSE(speedButton()->isEnabled());
    EXPECT_FALSE(button("btnMultiSpeedSel")->isEnabled());

    // The tree's click on the first device.
    emit treeWidget->signalClickDevice(QStringLiteral("cam-0"));
    settle();
    EXPECT_EQ(grid->focusWindow(), 0);
    EXPECT_EQ(strip->selectedRow(), 0);
    EXPECT_EQ(treeWidget->treeView()->currentIndex(),
              treeWidget->model()->findDeviceIndex(QStringLiteral("cam-0")));
    EXPECT_FALSE(button("btnMute")->isChecked());
    EXPECT_TRUE(speedButton()->isEnabled());
}

// A cell's close button closes its window and unchecks its device; the last one returns the
// page to the idle query state at 1x. Its retry button plays the window again.
TEST_F(PlaybackControlsTest, CellCloseAndRetry) {
    addScales("cam-0", {"1/1", "2/1"});
    addScales("cam-1", {"1/1", "2/1"});
    searchDay({"cam-0", "cam-1"}, {"cam-0", "cam-1"});
    playFocused(0);
    openSpeeds();
    selectSpeed("2x");
    ASSERT_EQ(wall->GetSpeedNumerator(), 2);

    // Retry: the window plays again from where the wall keeps it.
    script(1, 5);
    status(1, 5, 0);
    ASSERT_EQ(wall->fake(1)->count("RestartFrom -1"), 0);
    QTest::mouseClick(part<QAbstractButton>(cell(1), "btnRetry"), Qt::LeftButton);
    settle();
    EXPECT_EQ(wall->fake(1)->count("RestartFrom -1"), 1);

    struct Step {
        int window;
        const char* device;
        bool last;
    };
    for (const Step& s : {Step{1, "cam-1", false}, Step{0, "cam-0", true}}) {
        SCOPED_TRACE(s.device);
        cell(s.window)->show();
        QTest::mouseClick(part<QAbstractButton>(cell(s.window), "btnClose"), Qt::LeftButton);
        settle();
        EXPECT_EQ(windowDevice(s.window), "");
        KXTimelineDeviceRow row;
        timeline->getRow(s.device, row);
        EXPECT_FALSE(row.hasDeviceId(s.device));
        EXPECT_EQ(checkedCount(), s.last ? 0 : 1);
        EXPECT_EQ(wall->GetSpeedNumerator(), s.last ? 1 : 2);
        EXPECT_EQ(speedButton()->text(), s.last ? QStringLiteral("1x") : QStringLiteral("2x"));
        EXPECT_EQ(query->isEnabled(), s.last);
        EXPECT_EQ(page->resultsShown(), !s.last);
        EXPECT_EQ(grid->windowCount(), 1);
    }
}

// A shown page opens all 64 windows at the timeline's time, or, while the timeline holds a time
// of another day (no window has told one yet), each from its own start; a hidden one none.
TEST_F(PlaybackControlsTest, VisibleWindowsFollowThePage) {
    searchDay({"cam-0"}, {"cam-0"});
    for (uint w : {0u, 40u, 63u}) {
        EXPECT_TRUE(wall->IsWindowVisible(w)) << w;
    }
    QWidget parent;
    parent.resize(1200, 700);
    page->setParent(&parent);
    parent.show();
    page->show();
    settle();
    const int stops = wall->fake(0)->count("Stop ");
    page->hide();
    settle();
    for (uint w : {0u, 40u, 63u}) {
        EXPECT_FALSE(wall->IsWindowVisible(w)) << w;
    }
    EXPECT_EQ(wall->fake(0)->count("Stop "), stops + 1);
    const QDate today = QDate::currentDate();
    struct Case {
        int64_t timeline;
        int64_t restart;  // -1: the window's own start
    };
    const Case cases[] = {{day() + 5000, day() + 5000},
                          {midnight(today.year(), today.month(), today.day()), -1},
                          {midnight(2024, 3, 5) + 600, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeline - day());
        if (page->isVisible()) {
            page->hide();
            settle();
        }
        timeline->setCurrentTime(c.timeline, nullptr);
        const std::string restart = "RestartFrom " + std::to_string(c.restart);
        const int restartsBefore = wall->fake(0)->count("RestartFrom ");
        const int before = wall->fake(0)->count(restart);
        page->show();
        settle();
        for (uint w : {0u, 40u, 63u}) {
            EXPECT_TRUE(wall->IsWindowVisible(w)) << w;
        }
        EXPECT_EQ(wall->fake(0)->count("RestartFrom ") - restartsBefore, 1);
        EXPECT_EQ(wall->fake(0)->count(restart) - before, 1);
    }
    page->setParent(nullptr);
}

// The fisheye popup that nothing shows: its hide and close are consumed and switch the cells'
// fisheye view off; its mode change is only read.
TEST_F(PlaybackControlsTest, FisheyePopupClosingTurnsFisheyeOff) {
    searchDay({"cam-0"}, {"cam-0"});
    playFocused(0);
    KXFishEyeControlDialog* dialog = page->fishEyeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose);
        dialog->show();
        grid->setFishEyeMode(true);
        ASSERT_TRUE(cellTakesPresses(0));
        if (byClose) {
            dialog->close();
        } else {
            dialog->hide();
        }
        settle();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(cellTakesPresses(0));
    }
    emit dialog->signalFishEyeModeChanged();
}

}  // namespace
