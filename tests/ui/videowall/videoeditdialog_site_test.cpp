// The clip edit dialog on the real core, signed in to the simulated site, on an X server with a
// window manager, built the way the playback page builds it: today's recordings of a site camera
// searched through the core, the camera playing in the focused playback window from a moment
// inside a recording, the dialog opened on that window with the camera's row. Driven with
// xdotool as a user drives it: the dialog's own cell plays the site's recording over RTSP; the
// play button pauses it and plays on; the end handle dragged with the mouse shortens the clip and
// its shown duration; the download button, with the folder dialog answered, fills the download
// record with the camera and the chosen span.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "ui/support/realcoresuite.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videoeditdialog.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

constexpr int kRowMiddle = KXTimelineWidget::kRowHeight / 2;
// The demo site's H.264 camera with two recordings today (08:00:00-09:30:00 and later ones).
constexpr char kCamera[] = "1000000000000001";
// The recordings' size rate the site reports (bytes a second).
constexpr qint64 kSiteBytesPerSecond = 75000;

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// Local midnight of today.
qint64 todayMidnight() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<qint64>(mktime(&local));
}

// Today's "HH:MM:SS" as seconds since 1970.
qint64 todayAt(const std::string& clock) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = std::stoi(clock.substr(0, 2));
    local.tm_min = std::stoi(clock.substr(3, 2));
    local.tm_sec = std::stoi(clock.substr(6, 2));
    local.tm_isdst = -1;
    return static_cast<qint64>(mktime(&local));
}

std::string textOf(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// The seconds of [from, to) that the (disjoint) recordings hold.
qint64 recordedIn(const std::vector<std::pair<qint64, qint64>>& spans, qint64 from, qint64 to) {
    qint64 total = 0;
    for (const auto& span : spans) {
        total += std::max<qint64>(0, std::min(to, span.second) - std::max(from, span.first));
    }
    return total;
}

// The site's recordings show a ball on black: a picture over the whole video area is mostly
// dark, where the cell's loading page is light grey and a picture squeezed into a corner leaves
// the rest of the area unpainted.
bool showsPicture(const QImage& image) {
    return testenv::darkShare(image) > 0.5;
}

class VideoEditDialogSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() {
        RealCoreSuite::SetUpTestSuite();
    }
    void TearDown() override {
        dialog.reset();
        if (ZorvaWindowController* wall = this->wall()) {
            const uint window = 0;
            wall->CloseWindows(&window, 1, true);
            wall->SetVisibleWindows(nullptr, 0, -1);
        }
        site.reset();
        RealCoreSuite::TearDown();
    }

    static ZorvaWindowController* wall() {
        return ZorvaAppGlobals::instance()->playbackController();
    }

    // Runs the request until its bus message that ends it: that message's code.
    int finished(uint32_t id) {
        int code = 1;
        pumpUntil([&] {
            KXWMsgRecord record{};
            while (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) ==
                   0) {
                if (record.msg.iParam1 == 16 || record.msg.iParam0 != 0) {
                    code = record.msg.iParam0;
                    return true;
                }
            }
            return false;
        });
        return code;
    }

    // The video area of the dialog's cell, cut from the screen.
    QImage cellPicture() {
        auto* cell = dialog->findChild<VideoCellWidget*>(QStringLiteral("videoWidget"));
        auto* video = cell->findChild<QWidget*>(QStringLiteral("videoViewWidget"));
        const QRect rect(video->mapToGlobal(QPoint()), video->size());
        return testenv::grabScreen().copy(rect);
    }
    // Two pictures of the cell a second apart that differ and show video; a stream may take a
    // while to show its first pictures on a loaded machine, so the pair is taken again for up to
    // 30 s. The screen is kept under the tag.
    bool moving(const QString& tag) {
        QElapsedTimer clock;
        clock.start();
        QImage first;
        QImage second;
        do {
            first = cellPicture();
            QTest::qWait(1000);
            second = cellPicture();
        } while (!(first != second && showsPicture(first) && showsPicture(second)) &&
                 clock.elapsed() < 30000);
        EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), tag).isEmpty());
        return first != second && showsPicture(first) && showsPicture(second);
    }
    // Signs in to the site, searches today's recordings of the camera, plays it in the focused
    // playback window from 40 minutes into its first recording, and opens the dialog on that
    // window with the camera's row.
    void openOnTheSite() {
        site = std::make_unique<uitest::SimulatedSiteServer>();
        ASSERT_TRUE(site->ready()) << site->site().output();
        ASSERT_EQ(signIn(site->site().account(), site->site().password()), 0);
        ASSERT_NE(nullptr, wall());

        // The camera's name and its first recording of today, from the site's file.
        const cJSON* device = nullptr;
        cJSON_ArrayForEach(device,
                           cJSON_GetObjectItemCaseSensitive(site->site().content(), "devices")) {
            if (textOf(device, "id") == kCamera) {
                cameraName = textOf(device, "name");
            }
        }
        ASSERT_FALSE(cameraName.empty());
        const cJSON* recording = nullptr;
        cJSON_ArrayForEach(recording,
                           cJSON_GetObjectItemCaseSensitive(site->site().content(), "recordings")) {
            const cJSON* daysBefore = cJSON_GetObjectItemCaseSensitive(recording, "day");
            const qint64 start = todayAt(textOf(recording, "start"));
            if (textOf(recording, "device") != kCamera || !cJSON_IsNumber(daysBefore) ||
                daysBefore->valueint != 0) {
                continue;
            }
            spans.emplace_back(start, todayAt(textOf(recording, "end")));
            if (recordingStart == 0 || start < recordingStart) {
                recordingStart = start;
                recordingEnd = todayAt(textOf(recording, "end"));
            }
        }
        ASSERT_GT(recordingEnd - recordingStart, 3600) << "a recording of over an hour today";

        // The project's regions and cameras, as the device panel loads them: the names come from
        // there.
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppLoadProjects(context(), &id, 0));
        ASSERT_EQ(0, finished(id));
        const std::string project =
            textOf(cJSON_GetObjectItemCaseSensitive(site->site().content(), "project"), "id");
        ASSERT_EQ(0, ZorvaAppLoadRegionTree(context(), &id, project.c_str(), 0, 0));
        ASSERT_EQ(0, finished(id));

        // Today's recordings of the camera, as the playback page searches them. The site keeps each
        // camera's recordings on the camera itself: its storage id is its own.
        day = todayMidnight();
        ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context());
        ASSERT_NE(nullptr, playback);
        const ZorvaPlaybackID channel(kCamera, kCamera);
        KXWMsgQueue results{};
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 256, 512, &results));
        int32_t search = 0;
        ASSERT_EQ(0, playback->RequestSearch(&search, &channel, 1, day, 1, &results));
        bool searched = false;
        pumpUntil([&] {
            KXWMsgRecord record{};
            while (KXWMsgQueueFindById(search, &record.msg, 1, &results) == 0) {
                EXPECT_EQ(0, record.msg.iParam0);
                searched = true;
            }
            return searched;
        });
        KXWMsgQueueDestroy(&results);
        ASSERT_TRUE(searched);
        KXArrayList<ZorvaPlaybackEventInfo> events;
        playback->GetDayEvents(&events, channel, day);
        KXTimelineDeviceRow row;
        row.setDeviceId(kCamera);
        row.name = QString::fromStdString(cameraName);
        bool found = false;
        for (int32_t i = 0; i < events.Count(); ++i) {
            const ZorvaPlaybackEventInfo* event = events.Get(i);
            KXTimelineSection section;
            section.start = event->startTime;
            section.end = event->endTime;
            section.type = 1;
            section.size = event->size;
            row.sections << section;
            found = found || (event->startTime == recordingStart && event->endTime == recordingEnd);
        }
        ASSERT_TRUE(found) << events.Count() << " recordings found";

        // The camera in the focused playback window, playing from 40 minutes into the recording.
        wall()->SetPlaybackSource(0);
        ZorvaWindowConfig request;
        ZorvaWindowInfo info;
        info.SetDeviceID(kCamera);
        std::snprintf(info.SecondID, sizeof(info.SecondID), "%s", kCamera);
        info.Value = day;
        request.Requested.Append(info, 0);
        ASSERT_EQ(0u, wall()->OpenDevice(request, 0, false));
        const uint window = 0;
        wall()->SetVisibleWindows(&window, 1, recordingStart + 2400);
        wall()->SetFocusWindow(0);
        ASSERT_TRUE(uidrive::waitUntil(
            [&] {
                // Playing, and the first picture's time has come.
                ZorvaPlayInfo status{};
                return wall()->GetWindowStatus(0, &status, false) == 0 && status.state == 2 &&
                       status.currentTime > 0;
            },
            60000))
            <<
            [&] {
                ZorvaPlayInfo status{};
                wall()->GetWindowStatus(0, &status, false);
                ZorvaMediaPlayer* player = wall()->GetWindowPlayer(0);
                return "window state " + std::to_string(status.state) + " at " +
                       std::to_string(status.currentTime) + ", shown " +
                       std::to_string(player ? player->KXMediaPlayer::GetStartTime() : -1) +
                       ", recording from " + std::to_string(recordingStart) + "\n";
            }()
            << site->site().requestLogText();

        // The dialog on that window: its cell plays the recording through a player of its own.
        dialog = std::make_unique<VideoEditDialog>(QDateTime::fromSecsSinceEpoch(day).date(), row);
        position = dialog->position();
        // The dialog opens where the window's picture stands: 40 minutes into the recording and
        // on, by the recording time the site's stream carries.
        EXPECT_GE(position, recordingStart + 2400);
        EXPECT_LE(position, recordingStart + 2400 + 300);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
        ASSERT_TRUE(uidrive::settleAt(dialog.get(), QPoint(40, 40)));
        dialog->activateWindow();
        cell = dialog->findChild<VideoCellWidget*>(QStringLiteral("videoWidget"));
        playButton = dialog->findChild<QCheckBox*>(QStringLiteral("btnPlay"));
        duration = dialog->findChild<QDateTimeEdit*>(QStringLiteral("limitDateTimeEdit"));
        start = dialog->findChild<QDateTimeEdit*>(QStringLiteral("startDateTimeEdit"));
        end = dialog->findChild<QDateTimeEdit*>(QStringLiteral("endDataTimeEdit"));
        download = dialog->findChild<QPushButton*>(QStringLiteral("btnDownload"));
        strip = dialog->findChild<PlaybackTimeWidget*>(QStringLiteral("playTimeWidget"));
        ASSERT_TRUE(cell && playButton && duration && start && end && download && strip);
        // The strip shows an hour around the position, the end handle out of sight: the wheel zooms
        // out to the whole day. A click 40 minutes into the recording then seeks the cell's player
        // there.
        timeline = strip->timeline();
        bar = strip->horizontalBar();
        const QPoint overStrip = timeline->mapToGlobal(QPoint(
            KXTimelineWidget::kLabelWidth + (timeline->width() - KXTimelineWidget::kLabelWidth) / 2,
            KXTimelineWidget::kRowHeight / 2));
        uidrive::xdotool(
            {"mousemove", QString::number(overStrip.x()), QString::number(overStrip.y())});
        QTest::qWait(200);
        for (int round = 0; round < 5 && bar->maximum() > 0; ++round) {
            uidrive::xdotool({"click", "--repeat", "10", "--delay", "40", "5"});
            uidrive::waitUntil([&] { return bar->maximum() == 0; }, 2000);
        }
        ASSERT_EQ(0, bar->maximum());
        const int y = kRowMiddle;
        const qint64 seekTo = recordingStart + 2400;
        const int seekX = qRound(timeline->timeToX(seekTo));
        const QPoint seekPoint = timeline->mapToGlobal(QPoint(seekX, y));
        uidrive::xdotool(
            {"mousemove", QString::number(seekPoint.x()), QString::number(seekPoint.y())});
        QTest::qWait(100);
        uidrive::xdotool({"click", "1"});
        // The seek reaches the site as the session's new start.
        pixel = 86400 / bar->pageStep() + 1;
        EXPECT_TRUE(uidrive::waitUntil(
            [&] {
                for (const std::shared_ptr<cJSON>& entry : site->site().requests()) {
                    const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
                    const cJSON* time = cJSON_GetObjectItemCaseSensitive(body, "startTime");
                    if (textOf(entry.get(), "method") == "setPlaybackCfg" && cJSON_IsNumber(time) &&
                        std::llabs(static_cast<qint64>(time->valuedouble) - seekTo) <= 2 * pixel) {
                        return true;
                    }
                }
                return false;
            },
            20000))
            << site->site().requestLogText();
    }

    // The player's state, or -1 without a player.
    int playerState() {
        ZorvaMediaPlayer* player = dialog->player();
        if (player == nullptr) {
            return -1;
        }
        ZorvaPlayInfo info{};
        player->GetPlayInfo(&info);
        return info.state;
    }

    std::string cameraName;
    qint64 recordingStart = 0;
    qint64 recordingEnd = 0;
    std::vector<std::pair<qint64, qint64>> spans;
    qint64 day = 0;
    qint64 position = 0;
    qint64 pixel = 1;
    VideoCellWidget* cell = nullptr;
    QCheckBox* playButton = nullptr;
    QDateTimeEdit* duration = nullptr;
    QDateTimeEdit* start = nullptr;
    QDateTimeEdit* end = nullptr;
    QPushButton* download = nullptr;
    PlaybackTimeWidget* strip = nullptr;
    KXTimelineWidget* timeline = nullptr;
    QScrollBar* bar = nullptr;
    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<VideoEditDialog> dialog;
};

// The dialog's cell plays the site's recording from the clicked moment: two pictures a second
// apart differ and are not black, and the strip's play mark follows the recording time the
// stream carries; the play button pauses it (the picture stands still) and a second click plays
// on.
TEST_F(VideoEditDialogSiteTest, PlaysPausesAndPlaysOnTheSitesRecording) {
    openOnTheSite();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            return playerState() == 2 && cell->status() == VideoCellWidget::StatusPlaying &&
                   playButton->isChecked();
        },
        60000))
        << "player state " << playerState() << ", cell " << cell->status() << "\n"
        << site->site().requestLogText();
    EXPECT_TRUE(moving(QStringLiteral("videoedit-site-playing")));
    const qint64 seekTo = recordingStart + 2400;
    EXPECT_TRUE(
        uidrive::waitUntil([&] { return strip->currentTime() >= seekTo - 2 * pixel; }, 20000))
        << "the play mark stands at " << strip->currentTime() << ", the seek went to " << seekTo;
    const qint64 mark = strip->currentTime();
    EXPECT_LE(mark, seekTo + 120);
    EXPECT_TRUE(uidrive::waitUntil([&] { return strip->currentTime() >= mark + 2; }, 20000))
        << "the play mark stays at " << mark;

    // The play button pauses: the picture stands still. A second click plays on.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(playButton); },
                                    [&] { return playerState() == 3; }))
        << "player state " << playerState();
    EXPECT_FALSE(playButton->isChecked());
    QTest::qWait(1000);
    const QImage paused = cellPicture();
    QTest::qWait(1000);
    EXPECT_EQ(paused, cellPicture());
    EXPECT_TRUE(showsPicture(paused));
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QStringLiteral("videoedit-site-paused"))
                     .isEmpty());
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(playButton); },
                                    [&] { return playerState() == 2; }))
        << "player state " << playerState();
    EXPECT_TRUE(uidrive::waitUntil([&] { return playButton->isChecked(); }, 10000));
    EXPECT_TRUE(moving(QStringLiteral("videoedit-site-played-on")));
}

// The end handle dragged with the mouse changes the clip and its shown duration; the download
// button, with the folder dialog answered OK, fills the download record with the site's camera
// and the chosen span.
TEST_F(VideoEditDialogSiteTest, DragOfTheEndHandleAndDownloadFillTheRecordWithTheSitesCamera) {
    openOnTheSite();
    ASSERT_FALSE(HasFatalFailure());
    // One hour from the position; only its recorded seconds count.
    EXPECT_EQ(position, start->dateTime().toSecsSinceEpoch());
    EXPECT_EQ(std::min(position + 3600, day + 86399), end->dateTime().toSecsSinceEpoch());
    const qint64 initial = recordedIn(spans, position, end->dateTime().toSecsSinceEpoch());
    EXPECT_EQ(initial, dialog->clipDuration());
    EXPECT_EQ(QTime(0, 0).addSecs(static_cast<int>(initial)), duration->time());
    EXPECT_EQ(initial != 0, download->isEnabled());
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QStringLiteral("videoedit-site-opened"))
                     .isEmpty());

    // The end handle dragged to 20 minutes into the recording: the clip then runs between that
    // moment and the position (the handles swap on release when the end passes the start), and
    // the duration shows the recorded seconds between them.
    const qint64 target = recordingStart + 1200;
    const int y = kRowMiddle;
    const QPoint handle =
        timeline->mapToGlobal(QPoint(qRound(timeline->timeToX(timeline->editEnd())), y));
    const QPoint drop = timeline->mapToGlobal(QPoint(qRound(timeline->timeToX(target)), y));
    uidrive::drag(handle, drop);
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return timeline->dragMode() == 0 && dialog->clipDuration() != initial; }, 10000))
        << "the end handle did not move";
    const qint64 s = start->dateTime().toSecsSinceEpoch();
    const qint64 e = end->dateTime().toSecsSinceEpoch();
    EXPECT_EQ(timeline->editStart(), s);
    EXPECT_EQ(timeline->editEnd(), e);
    ASSERT_LT(s, e);
    const qint64 dropped = s == position ? e : s;
    EXPECT_EQ(position, s == position ? s : e);
    // A pixel of the whole day is a few minutes.
    EXPECT_NEAR(static_cast<double>(target), static_cast<double>(dropped), 3.0 * pixel);
    ASSERT_GT(dropped, recordingStart);
    ASSERT_LT(dropped, recordingEnd);
    const qint64 recorded = recordedIn(spans, s, e);
    EXPECT_GT(recorded, 0);
    EXPECT_EQ(recorded, dialog->clipDuration());
    EXPECT_EQ(QTime(0, 0).addSecs(static_cast<int>(recorded)), duration->time());
    EXPECT_TRUE(download->isEnabled());
    QTest::qWait(300);
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QStringLiteral("videoedit-site-dragged"))
                     .isEmpty());

    // The download button; the folder dialog, answered OK on a folder of the test, runs its own
    // loop, from which a timer presses its OK.
    const std::string folder = testenv::makeTempDir("videoeditsite") + "/clips";
    bool answered = false;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<PlaybackDownloadModeDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        answer.stop();
        modal->setLocalPath(QString::fromStdString(folder));
        auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btnOk"));
        if (ok == nullptr) {
            ADD_FAILURE() << "the folder dialog has no OK button";
            modal->done(0);
        } else {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        answered = true;
    });
    answer.start();
    (void)uidrive::clickUntil([&] { return centreOf(download); }, [&] { return answered; });
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return dialog->result() == VideoEditDialog::kResultDownload; }, 20000));
    answer.stop();
    EXPECT_FALSE(dialog->isVisible());

    const ZorvaDownloadItem_s& item = dialog->downloadItem;
    EXPECT_STREQ(kCamera, item.DeviceID);
    EXPECT_STREQ(kCamera, item.StorageID);
    EXPECT_EQ(s, item.StartTime);
    // The clip ends inside the recording: its last recorded second is its end.
    EXPECT_EQ(e, item.EndTime);
    EXPECT_EQ(1, item.DownloadMode);
    EXPECT_EQ(recorded, item.CloudEvent.iDuration);
    EXPECT_NEAR(static_cast<double>(recorded * kSiteBytesPerSecond),
                static_cast<double>(item.DownloadSize), 2.0);
    // The file is named after the camera and the span, in the chosen folder.
    const std::string path = item.FilePath;
    EXPECT_EQ(0u, path.rfind(folder + "/", 0)) << path;
    const QString span = QDateTime::fromSecsSinceEpoch(s).toString("yyyyMMddHHmmss") + "-" +
                         QDateTime::fromSecsSinceEpoch(e).toString("yyyyMMddHHmmss");
    EXPECT_NE(std::string::npos, path.find(cameraName + "_" + span.toStdString())) << path;
}

}  // namespace
