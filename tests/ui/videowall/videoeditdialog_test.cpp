// The clip edit dialog on the stand-in of the application API, offscreen, over a playback wall
// whose players record what they are asked: the initial clip, the recorded duration of a clip,
// the download step and its refusals, the cell's status for each player state, the play button,
// and the timeline strip's rows keyed by whole device ids.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "support/case_scope.h"
#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "support/appapidouble.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/videowall/videoeditclip.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/videowall/videoeditdialog.h"

namespace {

using uitest::AppApiDouble;
using walltest::FakePlayer;

// Seconds since 1970 of a local time on the test's day.
qint64 at(int h, int m, int s, QDate day = QDate(2023, 3, 26)) {
    return QDateTime(day, QTime(h, m, s)).toSecsSinceEpoch();
}

KXTimelineSection section(qint64 start, qint64 end, qint64 size = 0, int type = 1) {
    KXTimelineSection s;
    s.start = start;
    s.end = end;
    s.size = size;
    s.type = type;
    return s;
}

// Acts on the next modal dialog of type T from inside its own loop; counts the dialogs seen.
template <typename T>
void onNextModal(std::function<void(T*)> act, std::shared_ptr<int> seen = nullptr,
                 int triesLeft = 500) {
    QTimer::singleShot(20, testenv::caseScope(), [act, seen, triesLeft] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            if (seen != nullptr) {
                ++*seen;
            }
            act(dialog);
        } else if (triesLeft > 0) {
            onNextModal<T>(act, seen, triesLeft - 1);
        }
    });
}

// The texts of a dialog's labels.
QStringList labelTexts(QWidget* dialog) {
    QStringList out;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        out << label->text();
    }
    return out;
}

// The dialog's parts, by their object names.
struct Form {
    explicit Form(QWidget* dialog)
        : startDateTimeEdit(videowalltest::part<QDateTimeEdit>(dialog, "startDateTimeEdit")),
          endDataTimeEdit(videowalltest::part<QDateTimeEdit>(dialog, "endDataTimeEdit")),
          limitDateTimeEdit(videowalltest::part<QDateTimeEdit>(dialog, "limitDateTimeEdit")),
          btnDownload(videowalltest::part<QPushButton>(dialog, "btnDownload")),
          btnPlay(videowalltest::part<QCheckBox>(dialog, "btnPlay")),
          videoWidget(videowalltest::part<VideoCellWidget>(dialog, "videoWidget")),
          playTimeWidget(videowalltest::part<PlaybackTimeWidget>(dialog, "playTimeWidget")) {}
    QDateTimeEdit* startDateTimeEdit;
    QDateTimeEdit* endDataTimeEdit;
    QDateTimeEdit* limitDateTimeEdit;
    QPushButton* btnDownload;
    QCheckBox* btnPlay;
    VideoCellWidget* videoWidget;
    PlaybackTimeWidget* playTimeWidget;
};

class VideoEditDialogTest : public testing::Test {
protected:
    static constexpr const char* kDevice = "cam-0123456789abcdef";  // 20 characters

    static void SetUpTestSuite() {
        // A day with the change to summer time: every local conversion is exercised by it.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        videowalltest::initClient();
        ZorvaAppGlobals::instance()->init();
    }

    void SetUp() override {
        AppApiDouble& api = AppApiDouble::instance();
        api.reset();
        api.coreObjects().deviceList = world.devices.get();
        api.coreObjects().playbackWindowConfig = &world.config->playback;
        api.coreObjects().localAlbum = &album;
        world.addTreeDevice(kDevice);
        world.assign(&world.config->playback, 0, kDevice, "nvr-1", at(0, 0, 0));
        wall = std::make_unique<walltest::TestWall>(2, &registry);
        world.attach(wall.get());
        api.coreObjects().playbackWall = wall.get();
        folder = testenv::makeTempDir("clipdownload");
        api.coreObjects().downloadPathStored = true;
        api.coreObjects().downloadPath = folder;
    }
    void TearDown() override {
        dialog.reset();
        wall.reset();
        AppApiDouble::instance().reset();
    }

    // The focused window 0 plays at `position`; the dialog opens on `day` with the sections.
    void open(qint64 position, QList<KXTimelineSection> sections, QDate day = QDate(2023, 3, 26)) {
        const uint window = 0;
        wall->SetVisibleWindows(&window, 1, position);
        wall->SetFocusWindow(0);
        FakePlayer* windowPlayer = wall->fake(0);
        ASSERT_NE(nullptr, windowPlayer) << "the window has no player";
        ZorvaPlayInfo info{};
        info.state = 2;
        info.currentTime = position;
        windowPlayer->script(info);
        KXTimelineDeviceRow row;
        row.setDeviceId(kDevice);
        row.name = QStringLiteral("cam");
        row.sections = sections;
        dialog = std::make_unique<VideoEditDialog>(day, row);
        form = std::make_unique<Form>(dialog.get());
        ui = form.get();
        player = static_cast<FakePlayer*>(dialog->player());
        ASSERT_NE(nullptr, player);
    }
    qint64 startEdit() const { return ui->startDateTimeEdit->dateTime().toSecsSinceEpoch(); }
    qint64 endEdit() const { return ui->endDataTimeEdit->dateTime().toSecsSinceEpoch(); }
    // Sets the clip as a handle drag on the timeline would.
    void clip(qint64 s, qint64 e) { emit ui->playTimeWidget->signalEditTimeSeekTo(s, e); }
    // Clicks OK of the download step with the folder dialog answering `answer` on `path`.
    void download(int answer, const QString& path, std::shared_ptr<int> folderDialogs = nullptr) {
        onNextModal<PlaybackDownloadModeDialog>(
            [answer, path](PlaybackDownloadModeDialog* d) {
                d->setLocalPath(path);
                d->done(answer);
            },
            folderDialogs);
        QTest::mouseClick(ui->btnDownload, Qt::LeftButton);
    }

    walltest::WallWorld world;
    walltest::PlayerRegistry registry;
    ZorvaLocalAlbum album;
    std::unique_ptr<walltest::TestWall> wall;
    std::unique_ptr<VideoEditDialog> dialog;
    std::unique_ptr<Form> form;
    Form* ui = nullptr;
    FakePlayer* player = nullptr;
    std::string folder;
};

// The initial clip: one hour from the window's position, cut at 23:59:59, and a position outside
// the given day clamped into it.
TEST_F(VideoEditDialogTest, InitialClipIsOneHourInsideTheDay) {
    struct Case {
        const char* what;
        qint64 position;
        qint64 start;
        qint64 end;
    };
    const Case cases[] = {
        {"morning", at(9, 15, 0), at(9, 15, 0), at(10, 15, 0)},
        // 02:00-03:00 does not exist on this day: one hour later is 03:30 on the wall clock.
        {"across the clock change", at(1, 30, 0), at(1, 30, 0), at(1, 30, 0) + 3600},
        {"last hour", at(23, 20, 0), at(23, 20, 0), at(23, 59, 59)},
        {"day before", at(12, 0, 0, QDate(2023, 3, 25)), at(0, 0, 0), at(1, 0, 0)},
        {"day after", at(8, 0, 0, QDate(2023, 3, 27)), at(23, 59, 59), at(23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.position, {});
        EXPECT_EQ(c.start, dialog->position());
        EXPECT_EQ(c.start, startEdit());
        EXPECT_EQ(c.end, endEdit());
        EXPECT_EQ(c.start, ui->playTimeWidget->timeline()->editStart());
        EXPECT_EQ(c.end, ui->playTimeWidget->timeline()->editEnd());
        dialog.reset();
    }
}

// The three time boxes show their whole text: the widest times of day and the longest
// duration fit inside their boxes.
TEST_F(VideoEditDialogTest, TimeBoxesShowTheirWholeText) {
    const qint64 t = at(20, 58, 0);
    open(t, {section(t, t + 3600)});
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    ui->startDateTimeEdit->setDateTime(QDateTime::fromSecsSinceEpoch(at(20, 58, 0)));
    ui->endDataTimeEdit->setDateTime(QDateTime::fromSecsSinceEpoch(at(21, 58, 0)));
    for (QDateTimeEdit* edit :
         {ui->startDateTimeEdit, ui->endDataTimeEdit, ui->limitDateTimeEdit}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        QLineEdit* line = edit->findChild<QLineEdit*>();
        ASSERT_NE(nullptr, line);
        const QString text = line->text();
        EXPECT_EQ(8, text.size()) << text.toStdString();
        // The line edit keeps 2 px on each side of its text.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(text) + 4, line->contentsRect().width())
            << text.toStdString() << " in a box of " << line->width();
    }
}

// Only recorded seconds count; overlapping sections count once; the limit is 3600 s inclusive,
// above it the duration turns red; no recorded second disables the button and shows 00:00:00.
TEST_F(VideoEditDialogTest, ClipDurationCountsRecordedSecondsOnly) {
    struct Case {
        const char* what;
        QList<KXTimelineSection> sections;
        qint64 s;
        qint64 e;
        qint64 duration;
        bool enabled;
        bool red;
    };
    const qint64 t = at(10, 0, 0);
    const Case cases[] = {
        {"two hours, 50 minutes recorded",
         {section(t, t + 1200), section(t + 3000, t + 4200), section(t + 6000, t + 6600)},
         t,
         t + 7200,
         3000,
         true,
         false},
        {"overlaps count once",
         {section(t, t + 1800), section(t + 600, t + 2400), section(t + 2400, t + 2500)},
         t,
         t + 3600,
         2500,
         true,
         false},
        {"cut at both ends",
         {section(t - 500, t + 100), section(t + 3500, t + 9000)},
         t,
         t + 3600,
         200,
         true,
         false},
        {"exactly an hour", {section(t - 10, t + 3700)}, t, t + 3600, 3600, true, false},
        {"one second over",
         {section(t, t + 1800), section(t + 1800, t + 3601)},
         t,
         t + 4000,
         3601,
         true,
         true},
        {"nothing recorded", {section(t + 5000, t + 6000)}, t, t + 3600, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(at(9, 0, 0), c.sections);
        clip(c.e, c.s);  // a start handle dragged past the end: the start edit gets the earlier
        EXPECT_EQ(c.s, startEdit());
        EXPECT_EQ(c.e, endEdit());
        EXPECT_EQ(c.duration, dialog->clipDuration());
        EXPECT_EQ(QTime(int(c.duration / 3600), int(c.duration % 3600 / 60), int(c.duration % 60)),
                  ui->limitDateTimeEdit->time());
        EXPECT_EQ(c.enabled, ui->btnDownload->isEnabled());
        EXPECT_EQ(c.red, ui->limitDateTimeEdit->styleSheet().contains("#EB5E54"));
        dialog.reset();
    }
}

// Typing into the time edits moves the timeline's handles and recounts the clip.
TEST_F(VideoEditDialogTest, TimeEditsMoveTheHandles) {
    const qint64 t = at(10, 0, 0);
    open(t, {section(t, t + 7200)});
    ui->endDataTimeEdit->setDateTime(QDateTime::fromSecsSinceEpoch(t + 1800));
    EXPECT_EQ(t + 1800, ui->playTimeWidget->timeline()->editEnd());
    EXPECT_EQ(1800, dialog->clipDuration());
    EXPECT_EQ(t + 1800, ui->startDateTimeEdit->maximumDateTime().toSecsSinceEpoch());
    ui->startDateTimeEdit->setDateTime(QDateTime::fromSecsSinceEpoch(t + 600));
    EXPECT_EQ(t + 600, ui->playTimeWidget->timeline()->editStart());
    EXPECT_EQ(1200, dialog->clipDuration());
    EXPECT_EQ(t + 600, ui->endDataTimeEdit->minimumDateTime().toSecsSinceEpoch());
}

// The download step fills the record from the row: size and seconds by the share of each
// section inside the clip, the end cut back to the last recorded second and the file name
// carrying that end (not the chosen one, past the recording), mode 1, the player stopped and
// joined first, result 1; a second clip to the same name gets "(1)".
TEST_F(VideoEditDialogTest, DownloadFillsTheRecord) {
    const qint64 t = at(10, 0, 0);
    const QList<KXTimelineSection> sections = {
        section(t - 600, t + 600, 1200000),         // half inside
        section(t + 1000, t + 1400, 400000),        // whole
        section(t + 1500, t + 1500, 999),           // empty: no share
        section(t + 2000, t + 2100, 3000000000LL),  // whole, a size beyond 32 bits
    };
    std::string firstPath;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        open(t, sections);
        clip(t, t + 3000);
        download(1, QString::fromStdString(folder));
        ASSERT_TRUE(uidrive::waitUntil([&] { return dialog->result() == 1; }, 10000));
        const ZorvaDownloadItem_s& item = dialog->downloadItem;
        EXPECT_STREQ(kDevice, item.DeviceID);
        EXPECT_STREQ("nvr-1", item.StorageID);
        EXPECT_EQ(t, item.StartTime);
        EXPECT_EQ(t + 2100, item.EndTime);
        EXPECT_EQ(600000 + 400000 + 3000000000LL, item.DownloadSize);
        EXPECT_EQ(600 + 400 + 100, item.CloudEvent.iDuration);
        EXPECT_EQ(1, item.DownloadMode);
        EXPECT_EQ(0, item.Status);
        const std::string path = item.FilePath;
        EXPECT_EQ(0u, path.rfind(folder + "/", 0)) << path;
        const QString stamp = QDateTime::fromSecsSinceEpoch(t).toString("yyyyMMddHHmmss") + "-" +
                              QDateTime::fromSecsSinceEpoch(t + 2100).toString("yyyyMMddHHmmss");
        EXPECT_NE(std::string::npos, path.find(stamp.toStdString())) << path;
        if (round == 0) {
            firstPath = path;
            EXPECT_EQ(".mp4", path.substr(path.size() - 4));
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else {
            EXPECT_EQ(firstPath.substr(0, firstPath.size() - 4) + "(1).mp4", path);
        }
        // The player is handed off as the dialog closes, then stopped, joined and deleted.
        walltest::settlePlayers();
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            EXPECT_EQ(0u, registry.live.count(player)) << "the dialog's player still lives";
        }
        player = nullptr;
        EXPECT_EQ(folder, AppApiDouble::instance().coreObjects().downloadPath);
        dialog.reset();
    }
}

// The day's recordings of the window's channel in the playback context: their type list goes
// into the record, its OR into the file name, and playback starts over the day's first and last
// recorded seconds.
TEST_F(VideoEditDialogTest, DayTypesReachTheRecordAndTheName) {
    ZorvaAppContextInternal core;
    core.SetAccountContext(std::make_unique<ZorvaAccountContext>());
    ASSERT_EQ(0, core.SetupPlaybackContext());
    ZorvaPlaybackContext* playback = core.GetPlaybackContext();
    AppApiDouble::instance().coreObjects().playbackContext = playback;
    const qint64 t = at(10, 0, 0);
    const ZorvaPlaybackID id(kDevice, "nvr-1");
    ZorvaPlaybackDataList* days = playback->GetDayResults();
    days->Lock();
    ZorvaPlaybackSection* day = days->FindOrAddSection(id, at(0, 0, 0), ZORVA_PLAYBACK_BY_DAY);
    // Types 2 and 5 in one recording, 3 in the other.
    const int32_t typesA[ZORVA_EVENT_TYPE_WORDS] = {0x12};
    const int32_t typesB[ZORVA_EVENT_TYPE_WORDS] = {0x04};
    for (const auto& r : {std::make_pair(t, typesA), std::make_pair(t + 900, typesB)}) {
        auto* event = new ZorvaPlaybackEventInfo();
        event->startTime = r.first;
        event->endTime = r.first + 600;
        event->SetTypes(r.second);
        day->AddInfo(event);
    }
    days->Unlock();
    int32_t expected[ZORVA_EVENT_TYPE_WORDS] = {};
    const int count = playback->GetDayEventTypeMask(id, at(0, 0, 0), expected, 1);
    ASSERT_GT(count, 0);
    int number = 0;
    for (int32_t type : expected) {
        number |= type;
    }
    ASSERT_NE(0, number);

    open(t, {section(t, t + 600), section(t + 900, t + 1500)});
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventCellResized);
    std::string types;
    for (int i = 0; i < count; ++i) {
        types += (i > 0 ? "," : "") + std::to_string(expected[i]);
    }
    const std::vector<std::string> calls = player->calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "StartPlayback nvr-1 [" + types + "] " + std::to_string(t) +
                                         " " + std::to_string(t + 1500) + " 1/1"));

    download(1, QString::fromStdString(folder));
    ASSERT_TRUE(uidrive::waitUntil([&] { return dialog->result() == 1; }, 10000));
    EXPECT_EQ(count, dialog->downloadItem.EventNum);
    EXPECT_EQ(0, std::memcmp(expected, dialog->downloadItem.EventTypes, sizeof(expected)));
    const std::string path = dialog->downloadItem.FilePath;
    EXPECT_NE(std::string::npos, path.find("_" + std::to_string(number) + ".mp4")) << path;
    dialog.reset();
    AppApiDouble::instance().coreObjects().playbackContext = nullptr;
    core.CleanupPlaybackContext();
}

// A refused folder dialog keeps the clip dialog as it was, and the next attempt starts again
// from the folder dialog with the stored folder.
TEST_F(VideoEditDialogTest, RefusedFolderKeepsTheDialog) {
    const qint64 t = at(10, 0, 0);
    open(t, {section(t, t + 600)});
    dialog->show();
    auto folderDialogs = std::make_shared<int>(0);
    download(0, QStringLiteral("/elsewhere"), folderDialogs);
    ASSERT_TRUE(uidrive::waitUntil([&] { return *folderDialogs == 1; }, 10000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(0, dialog->result());
    EXPECT_EQ('\0', dialog->downloadItem.FilePath[0]);
    EXPECT_EQ(0, player->count("Stop "));
    EXPECT_EQ(folder, AppApiDouble::instance().coreObjects().downloadPath);

    auto shownPath = std::make_shared<QString>();
    const QString chosen = QString::fromStdString(folder);
    onNextModal<PlaybackDownloadModeDialog>([shownPath, chosen](PlaybackDownloadModeDialog* d) {
        *shownPath = d->localPath();
        d->setLocalPath(chosen);
        d->done(1);
    });
    QTest::mouseClick(ui->btnDownload, Qt::LeftButton);
    ASSERT_TRUE(uidrive::waitUntil([&] { return dialog->result() == 1; }, 10000));
    EXPECT_EQ(chosen, *shownPath);
}

// Refusals: an inverted or over-long clip gets the download warning before any folder dialog;
// a folder whose clip name would reach the path limit keeps the dialog with the path warning and
// never hands on an unfilled path.
TEST_F(VideoEditDialogTest, RefusalsKeepTheDialogOpen) {
    const qint64 t = at(10, 0, 0);
    struct Case {
        const char* what;
        qint64 s;
        qint64 e;
        std::string folder;
        const char* textKey;
    };
    const std::string longFolder = folder + "/" + std::string(200, 'f');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(longFolder)));
    const Case cases[] = {
        {"3601 s", t, t + 3601, folder, "VIDEO_DOWNLOAD_WARNING_TEXT"},
        {"path too long", t, t + 600, longFolder, "ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(t, {section(t - 100, t + 5000)});
        dialog->show();
        clip(c.s, c.e);
        AppApiDouble::instance().clearCalls();
        auto warning = std::make_shared<QStringList>();
        auto warnings = std::make_shared<int>(0);
        onNextModal<KXTitleStyleDialog>(
            [warning](KXTitleStyleDialog* d) {
                *warning = labelTexts(d);
                d->done(1);
            },
            warnings);
        const bool refusedAtOnce = std::string(c.textKey) == "VIDEO_DOWNLOAD_WARNING_TEXT";
        if (!refusedAtOnce) {
            download(1, QString::fromStdString(c.folder));
        } else {
            QTest::mouseClick(ui->btnDownload, Qt::LeftButton);
        }
        ASSERT_TRUE(uidrive::waitUntil([&] { return *warnings == 1; }, 10000));
        EXPECT_TRUE(warning->contains(ZorvaStringConstant::tr(c.textKey)))
            << warning->join("|").toStdString();
        // The clip over the limit never reached the folder dialog.
        EXPECT_EQ(refusedAtOnce,
                  AppApiDouble::instance().callsOf("ZorvaAppGetDownloadLocalPath").empty());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(0, dialog->result());
        EXPECT_EQ('\0', dialog->downloadItem.FilePath[0]);
        EXPECT_EQ(0, player->count("Stop "));
        dialog.reset();
    }
}

// Return and Enter follow the download button: with no recorded second nothing starts; with a
// clip they run the download step. Escape closes with 2.
TEST_F(VideoEditDialogTest, KeysFollowTheDownloadButton) {
    const qint64 t = at(10, 0, 0);
    open(t, {section(t + 5000, t + 6000)});
    AppApiDouble::instance().clearCalls();
    // Closes a folder dialog that should not come, so that a fault fails instead of hanging.
    int unexpected = 0;
    {
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [&unexpected] {
            if (auto* d =
                    qobject_cast<PlaybackDownloadModeDialog*>(QApplication::activeModalWidget())) {
                ++unexpected;
                d->done(0);
            }
        });
        guard.start(20);
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(dialog.get(), Qt::Key(key));
        }
    }
    EXPECT_EQ(0, unexpected);
    EXPECT_TRUE(AppApiDouble::instance().callsOf("ZorvaAppGetDownloadLocalPath").empty());
    EXPECT_EQ(0, dialog->result());

    clip(t, t + 5500);
    auto folderDialogs = std::make_shared<int>(0);
    onNextModal<PlaybackDownloadModeDialog>([](PlaybackDownloadModeDialog* d) { d->done(0); },
                                            folderDialogs);
    QTest::keyClick(dialog.get(), Qt::Key_Enter);
    ASSERT_TRUE(uidrive::waitUntil([&] { return *folderDialogs == 1; }, 10000));

    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(2, dialog->result());
}

// The cell and the play button follow the player's state, as the player's events report it.
TEST_F(VideoEditDialogTest, PlayerStateDrivesTheCell) {
    struct Case {
        int state;
        int cell;
        bool checked;
        bool enabled;
    };
    const Case cases[] = {{1, 1, false, false}, {2, 2, true, true},   {3, 3, false, true},
                          {4, 5, false, false}, {5, 4, false, false}, {0, 0, false, false},
                          {6, 0, false, false}};
    const qint64 t = at(10, 0, 0);
    open(t, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ui->videoWidget->setStatus(7, false, QString());
        ZorvaPlayInfo info{};
        info.state = c.state;
        info.errorIndex = 3;
        info.errorCode = -5;
        player->script(info);
        // From the player's own thread, as its events come.
        player->emitFromThread({5}, 1);
        ASSERT_TRUE(uidrive::waitUntil([&] { return ui->videoWidget->status() == c.cell; }, 10000));
        EXPECT_EQ(c.checked, ui->btnPlay->isChecked());
        EXPECT_EQ(c.enabled, ui->btnPlay->isEnabled());
        if (c.state == 5) {
            ZorvaWindowResultText text;
            ZorvaWindowController::GetFinishReasonText(3, -5, &text);
            const QStringList shown = labelTexts(ui->videoWidget);
            EXPECT_TRUE(shown.join("|").contains(QString::fromUtf8(text.text)))
                << shown.join("|").toStdString();
        }
        if (c.state == 1) {
            EXPECT_TRUE(labelTexts(ui->videoWidget).join("|").contains("name-" + QString(kDevice)));
        }
    }
    // A state above 6 leaves the cell as it is.
    ui->videoWidget->setStatus(3, false, QString());
    ZorvaPlayInfo info{};
    info.state = 9;
    player->script(info);
    dialog->slotChannelStatus();
    EXPECT_EQ(3, ui->videoWidget->status());
}

// The play button: unchecked pauses, checked in state 3 plays on, otherwise seeks to the start.
TEST_F(VideoEditDialogTest, PlayButton) {
    struct Case {
        bool checked;
        int state;
        std::string call;
    };
    const qint64 t = at(10, 0, 0);
    const Case cases[] = {{false, 2, "StopPlay"},
                          {true, 3, "StartPlay"},
                          {true, 4, "Seek " + std::to_string(t)},
                          {true, 5, "Seek " + std::to_string(t)}};
    open(t, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ZorvaPlayInfo info{};
        info.state = c.state;
        player->script(info);
        ui->btnPlay->setEnabled(true);
        ui->btnPlay->setChecked(!c.checked);
        QTest::mouseClick(ui->btnPlay, Qt::LeftButton, Qt::NoModifier,
                          ui->btnPlay->rect().center());
        ASSERT_EQ(c.checked, ui->btnPlay->isChecked());
        EXPECT_EQ(c.call, player->calls().back());
    }
}

// The first resize of the cell starts playback of the window's storage from the position; the
// retry button restarts from the timeline's current time; a seek of the timeline seeks.
TEST_F(VideoEditDialogTest, CellEventsDriveThePlayer) {
    const qint64 t = at(10, 0, 0);
    open(t, {});
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventCellResized);
    std::vector<std::string> calls = player->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(0u, calls[calls.size() - 2].rfind("StartPlayback nvr-1 ", 0))
        << calls[calls.size() - 2];
    EXPECT_EQ("Seek " + std::to_string(t), calls.back());
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventRetryClicked);
    EXPECT_EQ("RestartFrom " + std::to_string(t), player->calls().back());
    emit ui->playTimeWidget->signalTimelineSeekTo(t + 77);
    EXPECT_EQ("Seek " + std::to_string(t + 77), player->calls().back());
    emit ui->videoWidget->signalCellEvent(VideoCellWidget::EventPressed);
    EXPECT_EQ("Seek " + std::to_string(t + 77), player->calls().back());
}

// The destructor hands the dialog's own player off, which is then stopped, joined and deleted.
TEST_F(VideoEditDialogTest, DestructorDeletesThePlayer) {
    open(at(10, 0, 0), {});
    const int before = registry.deleted;
    player->emitFromThread({5}, 0);
    dialog.reset();
    walltest::settlePlayers();
    EXPECT_EQ(before + 1, registry.deleted);
}

// The strip finds a row by its whole 20-character id, apart from a row sharing its first 11.
TEST_F(VideoEditDialogTest, RowsKeepWholeDeviceIds) {
    open(at(10, 0, 0), {section(at(10, 0, 0), at(10, 5, 0))});
    KXTimelineDeviceRow twin;
    twin.setDeviceId("cam-0123456ZZZZZZZZZ");
    twin.sections = {section(at(11, 0, 0), at(11, 1, 0))};
    ui->playTimeWidget->addRow(twin);
    KXTimelineDeviceRow found;
    ui->playTimeWidget->getRow(kDevice, found);
    ASSERT_EQ(1, found.sections.size());
    EXPECT_EQ(at(10, 0, 0), found.sections[0].start);
    ui->playTimeWidget->getRow("cam-0123456ZZZZZZZZZ", found);
    ASSERT_EQ(1, found.sections.size());
    EXPECT_EQ(at(11, 0, 0), found.sections[0].start);
}

// The tip popup shows a non-empty tip at the given point and ignores an empty one.
TEST_F(VideoEditDialogTest, TipPopup) {
    open(at(10, 0, 0), {});
    emit ui->videoWidget->signalCellPopup(QPoint(40, 50), QString());
    EXPECT_FALSE(dialog->tipPopup()->isVisible());
    emit ui->videoWidget->signalCellPopup(QPoint(40, 50), QStringLiteral("a tip"));
    EXPECT_TRUE(dialog->tipPopup()->isVisible());
    EXPECT_EQ(QPoint(40, 50), dialog->tipPopup()->pos());
    EXPECT_TRUE(labelTexts(dialog->tipPopup()).contains("a tip"));
    dialog->tipPopup()->hide();
}

// The download estimate's arithmetic, by itself.
TEST(VideoEditClipTest, DownloadTotals) {
    struct Case {
        const char* what;
        QList<KXTimelineSection> sections;
        qint64 s, e;
        qint64 size;
        qint32 duration;
        qint64 last;
    };
    const Case cases[] = {
        {"none inside", {section(0, 50, 10)}, 100, 200, 0, 0, 100},
        {"end inside a section", {section(150, 250, 1000)}, 100, 200, 500, 50, 200},
        {"section ends inside", {section(50, 150, 1000)}, 100, 200, 500, 50, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const videoedit::DownloadTotals totals = videoedit::downloadTotals(c.sections, c.s, c.e);
        EXPECT_EQ(c.size, totals.size);
        EXPECT_EQ(c.duration, totals.duration);
        EXPECT_EQ(c.last, totals.lastTime);
    }
    EXPECT_DOUBLE_EQ(0.25, VideoEditDialog::overlapRatio(0, 400, 300, 1000));
    EXPECT_DOUBLE_EQ(0.0, VideoEditDialog::overlapRatio(400, 400, 0, 1000));
}

// Closed mid-play while the stream service has stalled (the player's stop does not return):
// the close returns at once, the player is kept until its stop comes through and is deleted
// then, and none of its later events reaches the freed dialog (ASan).
TEST_F(VideoEditDialogTest, ClosedMidPlayWhileTheStreamStallsReturnsAtOnce) {
    open(at(10, 0, 0), {});
    walltest::Stall stall;
    FakePlayer* const handed = player;
    handed->stopHook = [&stall] { stall.wait(); };
    handed->emitFromThread({5, 2}, 0);
    QTest::mouseClick(videowalltest::part<QPushButton>(dialog.get(), "btnExit"), Qt::LeftButton);
    const auto start = std::chrono::steady_clock::now();
    form.reset();
    ui = nullptr;
    dialog.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // The stall gives up 5 s after it was made: a close that waited for the stop would
    // return only then.
    EXPECT_FALSE(stall.over()) << "closing the dialog waited " << took << " ms for its player";
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_EQ(1u, registry.live.count(handed)) << "deleted while its stop still hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stall.release();
    walltest::settlePlayers();
    std::lock_guard<std::mutex> guard(registry.lock);
    EXPECT_EQ(0u, registry.live.count(handed)) << "not deleted once its stop came through";
}

}  // namespace
