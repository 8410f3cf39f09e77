// The alarm recording player on the real core, signed in to the simulated site, on an X server
// with a window manager: an alarm inside a site camera's recording of today is loaded as the
// message centre loads it. The site answers the storage list, the day's search and the playback
// session, and its RTSP server plays the recording: the cell reaches playing, the duration label
// advances, and two pictures of the cell a second apart differ.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcoresuite.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/message/messagecheckrecorddialog.h"
#include "ui/videowall/videocellwidget.h"

namespace {

// The demo site's H.264 camera with recordings today.
constexpr char kCamera[] = "1000000000000001";

std::string textOf(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "";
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

// The site's recordings show a ball on black: a picture over the video area is mostly dark,
// where the cell's loading page is light grey.
bool showsPicture(const QImage& image) {
    return testenv::darkShare(image) > 0.5;
}

class AlarmRecordSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() {
        // The server's days and the site's "today" on one calendar.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        RealCoreSuite::SetUpTestSuite();
    }
    void TearDown() override {
        dialog.reset();
        site.reset();
        RealCoreSuite::TearDown();
    }
    QImage cellPicture() {
        auto* cell = dialog->findChild<VideoCellWidget*>(QStringLiteral("videoWidget"));
        auto* video = cell->findChild<QWidget*>(QStringLiteral("videoViewWidget"));
        // Where the X server has the dialog: the window manager may have placed it after Qt
        // last heard where it is, and a grab at Qt's record of its place shows the desktop.
        const QRect rect(uidrive::serverPointOf(video, QPoint()), video->size());
        return testenv::grabScreen().copy(rect);
    }

    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<MessageCheckRecordDialog> dialog;
};

TEST_F(AlarmRecordSiteTest, AlarmInsideARecordingPlays) {
    site = std::make_unique<uitest::SimulatedSiteServer>();
    ASSERT_TRUE(site->ready()) << site->site().output();
    ASSERT_EQ(signIn(site->site().account(), site->site().password()), 0);

    // The camera's first recording of today, from the site's file; the alarm 10 minutes into it.
    qint64 recordingStart = 0;
    const cJSON* recording = nullptr;
    cJSON_ArrayForEach(recording,
                       cJSON_GetObjectItemCaseSensitive(site->site().content(), "recordings")) {
        const cJSON* daysBefore = cJSON_GetObjectItemCaseSensitive(recording, "day");
        if (textOf(recording, "device") != kCamera || !cJSON_IsNumber(daysBefore) ||
            daysBefore->valueint != 0) {
            continue;
        }
        const qint64 start = todayAt(textOf(recording, "start"));
        if (recordingStart == 0 || start < recordingStart) {
            recordingStart = start;
        }
    }
    ASSERT_GT(recordingStart, 0);
    const qint64 alarm = recordingStart + 600;
    const std::string project =
        textOf(cJSON_GetObjectItemCaseSensitive(site->site().content(), "project"), "id");

    dialog = std::make_unique<MessageCheckRecordDialog>();
    dialog->setMessageTitle(QStringLiteral("Camera"), QStringLiteral("Motion"));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kCamera), false, 0,
                            QString::fromStdString(project));
    auto* cell = dialog->findChild<VideoCellWidget*>(QStringLiteral("videoWidget"));
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("labelDuration"));
    ASSERT_NE(nullptr, cell);
    ASSERT_NE(nullptr, label);

    ASSERT_TRUE(uidrive::waitUntil([&] { return cell->status() == VideoCellWidget::StatusPlaying; },
                                   60000))
        << "cell status " << cell->status() << "\n"
        << site->site().requestLogText();
    EXPECT_EQ(std::string(kCamera), std::string(dialog->storageId().constData()))
        << "the site keeps the camera's recordings on the camera";
    const QString first = label->text();
    EXPECT_TRUE(uidrive::waitUntil([&] { return label->text() != first; }, 30000))
        << first.toStdString();

    // Two pictures a second apart that show video and differ.
    QElapsedTimer clock;
    clock.start();
    QImage a;
    QImage b;
    do {
        a = cellPicture();
        QTest::qWait(1000);
        b = cellPicture();
    } while (!(a != b && showsPicture(a) && showsPicture(b)) && clock.elapsed() < 30000);
    EXPECT_FALSE(testenv::saveShot(a, QStringLiteral("first")).isEmpty());
    EXPECT_FALSE(testenv::saveShot(b, QStringLiteral("second")).isEmpty());
    EXPECT_TRUE(showsPicture(a) && showsPicture(b));
    EXPECT_NE(a, b);
    EXPECT_FALSE(
        testenv::saveShot(
            testenv::grabScreen().copy(QRect(uidrive::serverPointOf(dialog.get(), QPoint()),
                                             dialog->size())),
            "dialog")
            .isEmpty());
}

}  // namespace
