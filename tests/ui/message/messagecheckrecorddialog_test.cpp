// The alarm recording player offscreen, on the stand-in of the application API: its reset, the
// search day under two zones, the chain from device information to playback, the search answer,
// the player's states on the cell and the controls, play, seek, volume, the cell's buttons and
// both choosers.
#include "tests/ui/message/messagecheckrecord_fixture.h"

#include <QDateTime>
#include <QTest>
#include <QScreen>
#include <QTimeZone>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/engine/kxplayermsg.h"
#include "tests/support/scoped_timezone.h"
#include "tests/ui/support/toasts.h"
#include "ui/account/zorvastringconstant.h"

namespace {

using alarmtest::AlarmDialogTest;
using alarmtest::AlarmPlayer;
using uitest::AppApiDouble;

constexpr uint32_t kDisplayCommand = 34;
constexpr uint32_t kRenderVolume = 0x040E0042;
constexpr uint32_t kRenderDecodeMode = 0x040E0049;

qint64 localTime(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch();
}

int commandsOf(AlarmPlayer* player, uint32_t id, int param = -1) {
    int n = 0;
    for (const KXPlayerMsg& msg : player->takeCommands()) {
        n += msg.id == id && (param < 0 || msg.param == param) ? 1 : 0;
    }
    return n;
}

// StartPlay calls, without StartPlayback ones.
int startPlays(AlarmPlayer* player) {
    return player->count("StartPlay") - player->count("StartPlayback");
}

std::vector<std::string> streamCalls(AlarmPlayer* player) {
    std::vector<std::string> out;
    for (const std::string& call : player->calls()) {
        if (call.rfind("StartPlayback", 0) == 0 || call.rfind("Seek", 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

// A fresh load shows an empty window on the loading overlay; an earlier search's late answer is
// dropped, and linked devices are asked for only for a message with a recording.
TEST_F(AlarmDialogTest, LoadResetsControlsAndDropsEarlierSearch) {
    const qint64 alarm = localTime(2024, 1, 2, 12, 0);
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 55,
                            QString::fromLatin1(kProject));
    EXPECT_EQ(QStringLiteral("00:00/05:00"), ui->labelDuration->text());
    EXPECT_FALSE(ui->btnPlay->isEnabled());
    EXPECT_FALSE(ui->btnPlay->isChecked());
    EXPECT_EQ(10, ui->volumeSlider->value());
    EXPECT_FALSE(ui->btnMute->isChecked());
    EXPECT_EQ(VideoCellWidget::StatusLoading, ui->videoWidget->status());
    EXPECT_TRUE(AppApiDouble::instance().callsOf("ZorvaAppGetRecordUnionDeviceInfo").empty());
    const int first = playback.lastId();
    AlarmPlayer* firstPlayer = current();
    ASSERT_NE(nullptr, firstPlayer);

    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 600);
    dialog->loadAlarmRecord(alarm + 60, QString::fromLatin1(kDevice), true, 56,
                            QString::fromLatin1(kProject));
    const auto asked = AppApiDouble::instance().callsOf("ZorvaAppGetRecordUnionDeviceInfo");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(kProject, asked[0].arguments[0]);
    EXPECT_EQ("56", asked[0].arguments[1]);
    walltest::settlePlayers();
    EXPECT_EQ(1, registry.deleted) << "the first player is released";
    ASSERT_NE(first, playback.lastId());

    answer(static_cast<uint32_t>(first), 0);
    EXPECT_EQ(0, current()->count("StartPlayback")) << "the first search's answer is dropped";
    EXPECT_EQ(VideoCellWidget::StatusLoading, ui->videoWidget->status());
    answer(static_cast<uint32_t>(playback.lastId()), 0);
    EXPECT_EQ(1, current()->count("StartPlayback"));
}

// The search day is the local midnight of the alarm's date on the UTC+8 calendar, which the
// server's "searchDay" names; west of UTC+8 the recording around the alarm is still found.
TEST_F(AlarmDialogTest, SearchDayFollowsTheServersCalendar) {
    struct Case {
        const char* zone;
        int alarmDay;     // 2024-01-dd 20:00 local
        int expectedDay;  // 2024-01-dd 00:00 local
        const char* searchDay;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 2, 2, "20240102"},
        {"America/New_York", 2, 3, "20240103"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        testenv::ScopedTimeZone zone(c.zone);
        const qint64 alarm = localTime(2024, 1, c.alarmDay, 20, 0);
        playback.GetDayResults()->Lock();
        playback.GetDayResults()->Clear();
        playback.GetDayResults()->Unlock();
        playback.addRecording(kDevice, "2001", alarm, alarm - 120, alarm + 600);
        loadAndAnswer(alarm);
        EXPECT_EQ(localTime(2024, 1, c.expectedDay, 0, 0), dialog->searchDay());
        EXPECT_EQ(dialog->searchDay(), playback.lastDay()) << "the day the search asks for";
        const QString serverDay =
            QDateTime::fromSecsSinceEpoch(dialog->searchDay(), QTimeZone(8 * 3600))
                .toString(QStringLiteral("yyyyMMdd"));
        EXPECT_EQ(QString::fromLatin1(c.searchDay), serverDay);
        EXPECT_EQ(1, current()->count("StartPlayback")) << "the recording is found";
        EXPECT_EQ(1, current()->count("Seek " + std::to_string(alarm - 10)));
    }
}

// Device information: a cached, loaded record asks nothing; otherwise it is loaded, and a failed
// load shows the error toast and closes the dialog with 1.
TEST_F(AlarmDialogTest, DeviceInformationStep) {
    AppApiDouble& api = AppApiDouble::instance();
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QString::fromLatin1(kDevice), false, 0,
                            QString());
    EXPECT_TRUE(api.callsOf("ZorvaAppLoadDeviceInfo").empty());
    EXPECT_NE(nullptr, current());

    // Not cached: loaded first, and the chain goes on after a good answer.
    world.addTreeDevice("1002", [](ZorvaRegionDevice& e) { addStorage(&e, 1, "2101", "n"); });
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QStringLiteral("1002"), false, 0,
                            QString());
    auto loads = api.callsOf("ZorvaAppLoadDeviceInfo");
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ("1002", loads[0].arguments[0]);
    EXPECT_EQ(nullptr, current());
    answer(api.lastRequestId(), 0);
    ASSERT_NE(nullptr, current());
    EXPECT_EQ("2101", std::string(dialog->storageId().constData()));

    // A failed load: toast and done(1).
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QStringLiteral("1002"), false, 0,
                            QString());
    dialog->setResult(0);
    answer(api.lastRequestId(), -5);
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD")));
    EXPECT_EQ(1, dialog->result());
    uitest::dropToasts();

    // A load that cannot be submitted ends the same way.
    api.scriptSubmit("ZorvaAppLoadDeviceInfo", -1);
    dialog->setResult(0);
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QStringLiteral("1002"), false, 0,
                            QString());
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD")));
    EXPECT_EQ(1, dialog->result());
    uitest::dropToasts();
}

// Storages: the tree's list asks nothing; a device outside the tree asks the server with its id
// as a number, an id that is no decimal number asks nothing and fails, type 4 is left out, the
// chooser's first row is selected, and a list without usable storage fails with the default text.
TEST_F(AlarmDialogTest, StorageStep) {
    AppApiDouble& api = AppApiDouble::instance();
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 0, QString());
    EXPECT_TRUE(api.callsOf("ZorvaAppGetStorageList").empty());
    SelectStoragePositionDialog* chooser = dialog->storageChooser();
    ASSERT_NE(nullptr, chooser);
    auto* rows = chooser->findChild<QListWidget*>();
    ASSERT_NE(nullptr, rows);
    ASSERT_EQ(2, rows->count()) << "the type-4 storage is left out";
    EXPECT_TRUE(rows->item(0)->isSelected());
    EXPECT_EQ("2001", std::string(dialog->storageId().constData()));

    // Outside the tree: the server's list, with the id read as a number.
    const char* outside = "123456789012345";
    world.addRecord(outside, [](IPCDevice& r) { r.DeviceInfoLoaded = 1; });
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(outside), false, 0, QString());
    auto asked = api.callsOf("ZorvaAppGetStorageList");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("[123456789012345]", asked[0].arguments[0]);
    EXPECT_EQ("1", asked[0].arguments[1]);
    auto* lists =
        alarmtest::recordedPointer<KXArrayList<KXWZorvaStorages_s>>(asked[0].arguments[2]);
    auto* storages = new KXWZorvaStorages_s();
    storages->devId = 123456789012345LL;
    for (auto s : {std::make_pair(4, 9001LL), std::make_pair(2, 9000000000002LL)}) {
        auto* storage = new KXWZorvaStorage_s();
        std::memset(storage, 0, sizeof(*storage));
        storage->storageType = s.first;
        storage->storageDevId = s.second;
        std::snprintf(storage->storageDevName, sizeof(storage->storageDevName), "st");
        storages->storages.Add(storage);
    }
    lists->Add(storages);
    answer(api.lastRequestId(), 0);
    ASSERT_NE(nullptr, current());
    EXPECT_EQ("9000000000002", std::string(dialog->storageId().constData()));
    ASSERT_FALSE(wall->made().empty());
    EXPECT_EQ(std::string(outside), wall->made().back().deviceId);

    struct Case {
        const char* what;
        const char* id;
        bool asks;
    };
    const Case failing[] = {
        {"not a number", "ab12", false},
        {"digits then letters", "12ab", false},
        {"a sign", "-12", false},
        {"empty answer", "777", true},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.what);
        api.clearCalls();
        world.addRecord(c.id, [](IPCDevice& r) { r.DeviceInfoLoaded = 1; });
        dialog->loadAlarmRecord(alarm, QString::fromLatin1(c.id), false, 0, QString());
        EXPECT_EQ(c.asks ? 1u : 0u, api.callsOf("ZorvaAppGetStorageList").size());
        if (c.asks) {
            answer(api.lastRequestId(), 0);
        }
        EXPECT_EQ(VideoCellWidget::StatusFailed, ui->videoWidget->status());
        EXPECT_EQ(ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD"),
                  alarmtest::cellMessage(ui->videoWidget));
        EXPECT_EQ(nullptr, current());
    }

    // A tree entry whose storages are all of type 4.
    world.addTreeDevice("1003", [](ZorvaRegionDevice& e) { addStorage(&e, 4, "2201", "c"); });
    world.addRecord("1003", [](IPCDevice& r) { r.DeviceInfoLoaded = 1; });
    dialog->loadAlarmRecord(alarm, QStringLiteral("1003"), false, 0, QString());
    EXPECT_EQ(VideoCellWidget::StatusFailed, ui->videoWidget->status());
    EXPECT_EQ(nullptr, current());
}

// The player: the wall's source set to device storage, the tree entry's playback mask (3 without
// an entry), the chosen storage, and the decode mode from the settings.
TEST_F(AlarmDialogTest, PlayerIsCreatedForTheStorage) {
    wall->SetPlaybackSource(32);
    // A cloud sign-in hands the mask on to the player, where the test can read it.
    wall->SetCloudLogin(1);
    treeEntry->iPlayback = 2;  // bit 2 only: mask 2
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QString::fromLatin1(kDevice), false, 0,
                            QString());
    ASSERT_EQ(1u, wall->made().size());
    const alarmtest::AlarmWall::Made made = wall->made()[0];
    EXPECT_EQ(kDevice, made.deviceId);
    EXPECT_EQ(0, made.source);
    EXPECT_EQ(2, made.choice.streamMask);
    EXPECT_EQ(1, commandsOf(current(), kRenderDecodeMode));
    EXPECT_FALSE(AppApiDouble::instance().callsOf("ZorvaAppGetDecodeMode").empty());

    const char* outside = "4242";
    world.addRecord(outside, [](IPCDevice& r) { r.DeviceInfoLoaded = 1; });
    AppApiDouble& api = AppApiDouble::instance();
    dialog->loadAlarmRecord(localTime(2024, 3, 1, 8, 0), QString::fromLatin1(outside), false, 0,
                            QString());
    auto* lists = alarmtest::recordedPointer<KXArrayList<KXWZorvaStorages_s>>(
        api.callsOf("ZorvaAppGetStorageList").back().arguments[2]);
    auto* storages = new KXWZorvaStorages_s();
    auto* storage = new KXWZorvaStorage_s();
    std::memset(storage, 0, sizeof(*storage));
    storage->storageType = 1;
    storage->storageDevId = 77;
    storages->storages.Add(storage);
    lists->Add(storages);
    answer(api.lastRequestId(), 0);
    ASSERT_EQ(2u, wall->made().size());
    EXPECT_EQ(3, wall->made()[1].choice.streamMask) << "no tree entry: mask 3";
}

// The search answer: a failure shows the failure overlay, no recording the no-recording one;
// otherwise playback starts with the day's types and bounds and seeks to 10 s before the alarm,
// with the search's user id only on a cloud account; the answer's slot is the version-3 one
// exactly when the server offers version 3 of "searchVideo".
TEST_F(AlarmDialogTest, SearchAnswer) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    loadAndAnswer(alarm, -3);
    EXPECT_EQ(VideoCellWidget::StatusFailed, ui->videoWidget->status());
    EXPECT_EQ(0, current()->count("StartPlayback"));
    EXPECT_EQ(0, current()->GetWindowCount()) << "no display handed over";

    loadAndAnswer(alarm, 0);
    EXPECT_EQ(VideoCellWidget::StatusNoRecord, ui->videoWidget->status());
    EXPECT_EQ(0, current()->count("StartPlayback"));

    playback.addRecording(kDevice, "2001", alarm, alarm - 300, alarm + 100, 0x12);
    playback.addRecording(kDevice, "2001", alarm, alarm + 200, alarm + 900, 0x04);
    const ZorvaPlaybackID id(kDevice, "2001");
    playback.SetSearchVideoUserId(id, 77);
    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind);
        AppApiDouble::instance().coreObjects().loginKind = kind;
        loadAndAnswer(alarm, 0);
        const int64_t day = dialog->searchDay();
        int32_t types[ZORVA_EVENT_TYPE_WORDS] = {};
        const int count = playback.GetDayEventTypeMask(id, day, types, 1);
        std::string list;
        for (int i = 0; i < count; ++i) {
            list += (i > 0 ? "," : "") + std::to_string(types[i]);
        }
        const std::vector<std::string> expected = {
            "StartPlayback 2001 [" + list + "] " +
                std::to_string(playback.GetDayFirstRecordTime(id, day)) + " " +
                std::to_string(playback.GetDayLastRecordTime(id, day)) + " 1/1",
            "Seek " + std::to_string(alarm - 10)};
        EXPECT_EQ(expected, streamCalls(current()));
        EXPECT_EQ(alarm - 300, playback.GetDayFirstRecordTime(id, day));
        EXPECT_EQ(kind == 2 ? 77 : 0, current()->clientId());
        EXPECT_NE(0u, ui->videoWidget->videoWinId());
        EXPECT_EQ(1, current()->GetWindowCount()) << "the cell's video window, once";
    }

    struct SpecCase {
        const char* what;
        std::vector<int> versions;
        bool version3;
    };
    const SpecCase specs[] = {
        {"no module versions from the server", {}, false},
        {"two versions", {1, 3}, false},
        {"third is 3", {1, 2, 3}, true},
        {"third is 2", {1, 3, 2}, false},
    };
    for (const SpecCase& c : specs) {
        SCOPED_TRACE(c.what);
        KXWZorvaModuleSpec_s spec{};
        for (size_t i = 0; i < c.versions.size(); ++i) {
            spec.aiSearchVideo[i] = c.versions[i];
        }
        spec.iSearchVideoCount = static_cast<int32_t>(c.versions.size());
        AppApiDouble::instance().coreObjects().moduleSpec = c.versions.empty() ? nullptr : &spec;
        dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 0, QString());
        KXQtEventBus* bus = ZorvaAppGlobals::instance()->eventBus();
        // A disconnect succeeds only for the slot that was bound.
        const bool v3 = QObject::disconnect(
            bus, SIGNAL(signalMessageResponse(int, int, int, long long)), dialog.get(),
            SLOT(slotSearchRecordResultVer3(int, int, int, long long)));
        const bool v2 = QObject::disconnect(
            bus, SIGNAL(signalMessageResponse(int, int, int, long long)), dialog.get(),
            SLOT(slotSearchRecordResult(int, int, int, long long)));
        EXPECT_EQ(c.version3, v3);
        EXPECT_EQ(!c.version3, v2);
        AppApiDouble::instance().coreObjects().moduleSpec = nullptr;
    }
}

// Each play state on the cell and the controls; the position from the shown time; at the end of
// the window the replay overlay.
TEST_F(AlarmDialogTest, PlayerStates) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    const qint64 start = alarm - 10;
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    loadAndAnswer(alarm);
    ui->videoWidget->setTipText(QStringLiteral("old tip"));

    struct Case {
        int state;
        int cell;
        bool checked;
        bool enabled;
    };
    const Case cases[] = {
        {1, VideoCellWidget::StatusLoading, false, false},
        {2, VideoCellWidget::StatusPlaying, true, true},
        {3, VideoCellWidget::StatusPaused, false, true},
        {4, VideoCellWidget::StatusNoRecord, false, false},
        {5, VideoCellWidget::StatusFailed, false, false},
        {6, VideoCellWidget::StatusIdle, false, false},
        {0, VideoCellWidget::StatusIdle, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        report(c.state, start + 75);
        EXPECT_EQ(c.cell, ui->videoWidget->status());
        EXPECT_EQ(c.checked, ui->btnPlay->isChecked());
        EXPECT_EQ(c.enabled, ui->btnPlay->isEnabled());
        EXPECT_EQ(c.enabled, ui->playerSlider->isEnabled());
        if (c.state == 2) {
            EXPECT_EQ(75, dialog->position());
            EXPECT_EQ(QStringLiteral("01:15/05:00"), ui->labelDuration->text());
            EXPECT_EQ(75, ui->playerSlider->value());
        }
        if (c.state == 5) {
            EXPECT_EQ(ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD"),
                      alarmtest::cellMessage(ui->videoWidget));
        }
    }

    // Reaching the end stops the player; the halt that follows offers the replay.
    report(2, start + 300);
    EXPECT_EQ(1, current()->count("StopPlay"));
    EXPECT_EQ(300, ui->playerSlider->value());
    EXPECT_EQ(QStringLiteral("05:00/05:00"), ui->labelDuration->text());
    report(3, start + 300);
    EXPECT_EQ(VideoCellWidget::StatusFailed, ui->videoWidget->status());
    EXPECT_EQ(ZorvaStringConstant::tr("MESSAGE_VIDEO_REPLAY"),
              alarmtest::cellMessage(ui->videoWidget));
    EXPECT_FALSE(ui->btnPlay->isChecked());
    EXPECT_FALSE(ui->btnPlay->isEnabled());
    EXPECT_FALSE(ui->playerSlider->isEnabled());
}

// The play button, clicked as a user does: pause, resume from a halt, or seek to the position.
TEST_F(AlarmDialogTest, PlayButton) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    loadAndAnswer(alarm);
    report(2, alarm - 10 + 40);
    QTest::mouseClick(ui->btnPlay, Qt::LeftButton);
    EXPECT_FALSE(ui->btnPlay->isChecked());
    EXPECT_EQ(1, current()->count("StopPlay"));

    report(3, alarm - 10 + 40);
    QTest::mouseClick(ui->btnPlay, Qt::LeftButton);
    EXPECT_EQ(1, startPlays(current()));

    // Checked while the player reports another state: a seek to the window's position.
    report(3, alarm - 10 + 40);
    ZorvaPlayInfo info{};
    info.state = 4;
    current()->script(info);
    const std::string seek = "Seek " + std::to_string(alarm - 10 + 40);
    const int seeks = current()->count(seek);
    QTest::mouseClick(ui->btnPlay, Qt::LeftButton);
    EXPECT_TRUE(ui->btnPlay->isChecked());
    EXPECT_EQ(seeks + 1, current()->count(seek));
    EXPECT_EQ(1, startPlays(current()));
}

// Seeking: a release seeks to the slider's value, a press to the pressed value plus one second;
// the handle stays where the user left it until a second after the release.
TEST_F(AlarmDialogTest, Seeking) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    const qint64 start = alarm - 10;
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    loadAndAnswer(alarm);
    report(2, start + 20);

    emit ui->playerSlider->sliderPressed();
    emit ui->playerSlider->signalKXSliderPress(120);
    EXPECT_EQ(1, current()->count("Seek " + std::to_string(start + 121)));
    ui->playerSlider->setValue(150);
    report(2, start + 30);
    EXPECT_EQ(150, ui->playerSlider->value()) << "held: the handle does not follow";
    emit ui->playerSlider->sliderReleased();
    EXPECT_EQ(1, current()->count("Seek " + std::to_string(start + 150)));
    report(2, start + 31);
    EXPECT_EQ(150, ui->playerSlider->value()) << "still inside the second after the release";
    EXPECT_TRUE(until([&] {
        report(2, start + 32);
        return ui->playerSlider->value() == 32;
    }));

    // A real click on the groove away from the handle: the press path only (value + 1); the
    // slider reports no press or release of its handle.
    const int before = static_cast<int>(current()->calls().size());
    ui->playerSlider->resize(300, 20);
    QTest::mouseClick(ui->playerSlider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    std::vector<std::string> seeks;
    const auto calls = current()->calls();
    for (size_t i = before; i < calls.size(); ++i) {
        if (calls[i].rfind("Seek", 0) == 0) {
            seeks.push_back(calls[i]);
        }
    }
    const int v = ui->playerSlider->value();
    EXPECT_NE(0, v);
    EXPECT_EQ((std::vector<std::string>{"Seek " + std::to_string(start + v + 1)}), seeks);

    // Past the window: the player stops.
    dialog->setPlayPosition(300);
    EXPECT_GE(current()->count("StopPlay"), 1);
}

// Volume: 0 checks mute, unmuting sets 10, and the player hears of it only while playing.
TEST_F(AlarmDialogTest, Volume) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    loadAndAnswer(alarm);
    current()->takeCommands();
    ui->volumeSlider->setValue(40);
    EXPECT_EQ(0, commandsOf(current(), kRenderVolume)) << "not playing";

    report(2, alarm);
    current()->takeCommands();
    ui->volumeSlider->setValue(0);
    EXPECT_TRUE(ui->btnMute->isChecked());
    QTest::mouseClick(ui->btnMute, Qt::LeftButton);
    EXPECT_FALSE(ui->btnMute->isChecked());
    EXPECT_EQ(10, ui->volumeSlider->value());
    QTest::mouseClick(ui->btnMute, Qt::LeftButton);
    EXPECT_EQ(0, ui->volumeSlider->value());
    EXPECT_EQ(3, commandsOf(current(), kRenderVolume));
}

// The cell's events: zoom reset, redraw, and the retry button (again from the device
// information without a player, restart from the slider, or replay from the start).
TEST_F(AlarmDialogTest, CellEvents) {
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    const qint64 start = alarm - 10;
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    loadAndAnswer(alarm);
    current()->takeCommands();
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventVideoViewChanged);
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventRepaint);
    const auto commands = current()->takeCommands();
    std::vector<int> display;
    for (const KXPlayerMsg& msg : commands) {
        if (msg.id == kDisplayCommand) {
            display.push_back(msg.param);
        }
    }
    EXPECT_EQ((std::vector<int>{4, 3}), display);

    report(2, start + 42);
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventRetryClicked);
    EXPECT_EQ(1, current()->count("RestartFrom " + std::to_string(start + 42)));

    report(2, start + 300);
    report(3, start + 300);
    const int seeks = current()->count("Seek " + std::to_string(start));
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventRetryClicked);
    EXPECT_EQ(seeks + 1, current()->count("Seek " + std::to_string(start)));
    EXPECT_EQ(0, dialog->position());
    EXPECT_EQ(QStringLiteral("00:00/05:00"), ui->labelDuration->text());
    EXPECT_EQ(VideoCellWidget::StatusLoading, ui->videoWidget->status());

    // Without a player the chain starts again from the device information.
    world.addRecord("1009", [](IPCDevice&) {});
    dialog->loadAlarmRecord(alarm, QStringLiteral("1009"), false, 0, QString());
    ASSERT_EQ(nullptr, current());
    AppApiDouble::instance().clearCalls();
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventRetryClicked);
    EXPECT_EQ(1u, AppApiDouble::instance().callsOf("ZorvaAppLoadDeviceInfo").size());
}

// The choosers: another storage replaces the player; a linked device names the dialog and hides
// the linked, previous and next buttons for good; the linked button without a recording mark
// toasts, and before the first answer does nothing.
TEST_F(AlarmDialogTest, Choosers) {
    AppApiDouble& api = AppApiDouble::instance();
    const qint64 alarm = localTime(2024, 3, 1, 8, 0);
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 0, QString());
    QTest::mouseClick(ui->btnCheckUnionRecord, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_NO_UNION_RECORD")));
    uitest::dropToasts();

    // Another storage.
    AlarmPlayer* first = current();
    emit dialog->storageChooser()->signalCurrentStorageChanged(QString(), QStringLiteral("2003"));
    walltest::settlePlayers();
    EXPECT_EQ(1, registry.deleted);
    ASSERT_NE(nullptr, current());
    EXPECT_NE(static_cast<void*>(first), static_cast<void*>(current()));
    EXPECT_EQ("2003", std::string(dialog->storageId().constData()));
    EXPECT_EQ(VideoCellWidget::StatusLoading, ui->videoWidget->status());

    // A message with a recording whose linked devices cannot be read: the button toasts.
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), true, 87,
                            QString::fromLatin1(kProject));
    answer(api.lastRequestId(), -2);
    QTest::mouseClick(ui->btnCheckUnionRecord, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_NO_UNION_RECORD")));
    uitest::dropToasts();
    api.clearCalls();

    // A message with a recording: nothing before the answer, the chooser after it.
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), true, 88,
                            QString::fromLatin1(kProject));
    QTest::mouseClick(ui->btnCheckUnionRecord, Qt::LeftButton);
    EXPECT_FALSE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_NO_UNION_RECORD")));
    EXPECT_EQ(nullptr, dialog->unionChooser());
    const auto asked = api.callsOf("ZorvaAppGetRecordUnionDeviceInfo");
    ASSERT_EQ(1u, asked.size());
    auto* linked =
        alarmtest::recordedPointer<KXArrayList<KXWZorvaRecordUnionDevice_s>>(asked[0].arguments[2]);
    for (auto d : {std::make_pair("3001", "Gate cam"), std::make_pair("3002", "Yard cam")}) {
        auto* device = new KXWZorvaRecordUnionDevice_s();
        std::snprintf(device->unionDevId, sizeof(device->unionDevId), "%s", d.first);
        std::snprintf(device->unionDevName, sizeof(device->unionDevName), "%s", d.second);
        linked->Add(device);
    }
    // The storages come from the tree and the search from the playback context, so the last
    // request id handed out is the linked-device one.
    answer(api.lastRequestId(), 0);
    ASSERT_NE(nullptr, dialog->unionChooser());
    EXPECT_EQ(2, dialog->unionChooser()->findChild<QListWidget*>()->count());

    world.addTreeDevice("3002", [](ZorvaRegionDevice& e) { addStorage(&e, 1, "2301", "n"); });
    world.addRecord("3002", [](IPCDevice& r) { r.DeviceInfoLoaded = 1; });
    emit dialog->unionChooser()->signalCurrentStorageChanged(QString(), QStringLiteral("3002"));
    EXPECT_EQ(QStringLiteral("Yard cam"), ui->labelTitle->text());
    EXPECT_EQ("3002", std::string(dialog->deviceId().constData()));
    EXPECT_EQ("2301", std::string(dialog->storageId().constData()));
    ASSERT_NE(nullptr, current());
    for (QWidget* hidden :
         {static_cast<QWidget*>(ui->btnCheckUnionRecord), static_cast<QWidget*>(ui->btnPrevious),
          static_cast<QWidget*>(ui->btnNext)}) {
        EXPECT_TRUE(hidden->isHidden());
    }
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), true, 89,
                            QString::fromLatin1(kProject));
    dialog->setPrevNextEnabled(true, true);
    EXPECT_TRUE(ui->btnPrevious->isHidden());
    EXPECT_TRUE(ui->btnNext->isHidden());
    EXPECT_TRUE(ui->btnCheckUnionRecord->isHidden());
}

// The title: a long source name is elided within 200 px, the alarm name stays whole, and the
// tooltip holds both.
TEST_F(AlarmDialogTest, TitleElidesOnlyTheSource) {
    const QString source = QString(60, QLatin1Char('W'));
    dialog->setMessageTitle(source, QStringLiteral("Motion"));
    const QString text = ui->labelTitle->text();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" Motion")));
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(ui->labelTitle->font()).horizontalAdvance(text), 200);
    EXPECT_EQ(source + QStringLiteral(" Motion"), ui->labelTitle->toolTip());
    dialog->setMessageTitle(QStringLiteral("Gate"), QStringLiteral("Motion"));
    EXPECT_EQ(QStringLiteral("Gate Motion"), ui->labelTitle->text());
}

// The exit button closes with 1; previous and next reach their signals.
TEST_F(AlarmDialogTest, ExitPreviousNext) {
    int previous = 0;
    int next = 0;
    QObject::connect(dialog.get(), &MessageCheckRecordDialog::signalBtnPrevClicked,
                     [&] { ++previous; });
    QObject::connect(dialog.get(), &MessageCheckRecordDialog::signalBtnNextClicked,
                     [&] { ++next; });
    dialog->setPrevNextEnabled(true, false);
    QTest::mouseClick(ui->btnPrevious, Qt::LeftButton);
    QTest::mouseClick(ui->btnNext, Qt::LeftButton);
    EXPECT_EQ(1, previous);
    EXPECT_EQ(0, next) << "disabled";
    dialog->setResult(0);
    QTest::mouseClick(ui->btnExit, Qt::LeftButton);
    EXPECT_EQ(1, dialog->result());
}

// Full screen as the dialog asks for it: the cell a frameless window one pixel taller than the
// screen at its origin, the bar a frameless tool window across the screen's bottom with the
// hide timer running; Escape on the cell leaves full screen and unchecks the button.
TEST_F(AlarmDialogTest, FullScreenGeometryAndEscape) {
    dialog->show();
    const QRect screen = dialog->screen()->geometry();
    QTest::mouseClick(ui->btnFullScreen, Qt::LeftButton);
    ASSERT_TRUE(ui->btnFullScreen->isChecked());
    EXPECT_EQ(0x801, static_cast<int>(ui->videoWidget->windowFlags()));
    EXPECT_EQ(QRect(screen.x(), screen.y(), screen.width(), screen.height() + 1),
              ui->videoWidget->geometry());
    EXPECT_EQ(0x80B, static_cast<int>(ui->controlWidget->windowFlags()));
    EXPECT_EQ(QRect(screen.x(), screen.height() - 48, screen.width(), 48),
              ui->controlWidget->geometry());
    EXPECT_TRUE(dialog->isControlTimerActive());

    QTest::keyClick(ui->videoWidget, Qt::Key_Escape);
    EXPECT_FALSE(ui->btnFullScreen->isChecked());
    EXPECT_FALSE(ui->videoWidget->isWindow());
    EXPECT_FALSE(ui->controlWidget->isWindow());
    EXPECT_EQ(0x12, static_cast<int>(ui->videoWidget->windowFlags() & 0xFF));
    EXPECT_FALSE(dialog->isControlTimerActive());
    // Escape outside full screen is the dialog's own again.
    EXPECT_TRUE(dialog->isVisible());
}

// The alarm recording player while the recording server has stalled (its stop does not
// return): moving to the next alarm and closing the dialog mid-play both return at once; each
// old player is kept until its stop comes through, then deleted, and none of its later events
// reaches the dialog or the freed dialog (ASan).
TEST_F(AlarmDialogTest, NextAlarmAndCloseMidPlayWhileTheServerStallsReturnAtOnce) {
    const qint64 alarm = QDateTime(QDate(2024, 5, 1), QTime(9, 0)).toSecsSinceEpoch();
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 600);
    loadAndAnswer(alarm);
    walltest::Stall stall;
    auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<AlarmPlayer*> handed;
    AlarmPlayer* first = current();
    first->stopHook = [&stall] { stall.wait(); };
    first->emitFromThread({5, 2}, 0);
    handed.push_back(first);

    auto start = std::chrono::steady_clock::now();
    dialog->loadAlarmRecord(alarm + 60, QString::fromLatin1(kDevice), false, 0,
                            QString::fromLatin1(kProject));
    auto took = msSince(start);
    // The stall gives up 5 s after it was made: a call that waited for the stop would return
    // only then.
    EXPECT_FALSE(stall.over()) << "the next alarm waited " << took << " ms for the old player";
    if (AlarmPlayer* second = current()) {
        EXPECT_NE(static_cast<void*>(first), static_cast<void*>(second));
        second->stopHook = [&stall] { stall.wait(); };
        second->emitFromThread({5, 2}, 0);
        handed.push_back(second);
    }

    start = std::chrono::steady_clock::now();
    dialog.reset();
    took = msSince(start);
    EXPECT_FALSE(stall.over()) << "closing the dialog waited " << took << " ms for its player";
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        for (AlarmPlayer* p : handed) {
            EXPECT_EQ(1u, registry.live.count(p)) << "deleted while its stop still hung";
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stall.release();
    walltest::settlePlayers();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (AlarmPlayer* p : handed) {
        EXPECT_EQ(0u, registry.live.count(p)) << "not deleted once its stop came through";
    }
}

}  // namespace
