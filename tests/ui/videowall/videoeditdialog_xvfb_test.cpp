// The clip edit dialog on an X server, over a playback wall with recording players on the
// stand-in of the application API: screenshots with fixture rows at 50 recorded minutes of a
// two-hour clip, and at 3601 s with its refusal.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/album/zorvalocalalbum.h"
#include "support/appapidouble.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/qt_screenshots.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/videowall/videoeditdialog.h"

namespace {

using uitest::AppApiDouble;

const QColor kOverLimitRed(0xEB, 0x5E, 0x54);
const QColor kDownloadBlue(0x17, 0x85, 0xE6);

qint64 at(int h, int m, int s) {
    return QDateTime(QDate(2023, 6, 14), QTime(h, m, s)).toSecsSinceEpoch();
}

KXTimelineSection section(qint64 start, qint64 end) {
    KXTimelineSection s;
    s.start = start;
    s.end = end;
    s.type = 1;
    s.size = (end - start) * 250000;
    return s;
}

class VideoEditDialogXvfbTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "Asia/Shanghai", 1);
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
        world.addTreeDevice("cam-1");
        world.assign(&world.config->playback, 0, "cam-1", "nvr-1", at(0, 0, 0));
        wall = std::make_unique<walltest::TestWall>(2, &registry);
        world.attach(wall.get());
        api.coreObjects().playbackWall = wall.get();
        const uint window = 0;
        wall->SetVisibleWindows(&window, 1, at(10, 0, 0));
        wall->SetFocusWindow(0);
        ZorvaPlayInfo info{};
        info.state = 2;
        info.currentTime = at(10, 0, 0);
        ASSERT_NE(nullptr, wall->fake(0));
        wall->fake(0)->script(info);
    }
    void TearDown() override {
        dialog.reset();
        wall.reset();
        AppApiDouble::instance().reset();
    }

    // The dialog shown with a row of sections, the clip set as a handle drag would set it.
    void showWith(const QList<KXTimelineSection>& sections, qint64 s, qint64 e) {
        KXTimelineDeviceRow row;
        row.setDeviceId("cam-1");
        row.name = QStringLiteral("cam-1");
        row.sections = sections;
        dialog = std::make_unique<VideoEditDialog>(QDate(2023, 6, 14), row);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        auto* strip = videowalltest::part<PlaybackTimeWidget>(dialog.get(), "playTimeWidget");
        emit strip->signalEditTimeSeekTo(s, e);
        strip->timeline()->update();
        QTest::qWait(100);
    }
    QDateTimeEdit* durationEdit() {
        return videowalltest::part<QDateTimeEdit>(dialog.get(), "limitDateTimeEdit");
    }

    walltest::WallWorld world;
    walltest::PlayerRegistry registry;
    ZorvaLocalAlbum album;
    std::unique_ptr<walltest::TestWall> wall;
    std::unique_ptr<VideoEditDialog> dialog;
};

// Two hours with 50 recorded minutes: the duration reads 00:50:00 in dark text, the button is
// blue and enabled, and the row's recordings are drawn in the timeline.
TEST_F(VideoEditDialogXvfbTest, FiftyMinutesRecorded) {
    const qint64 t = at(10, 0, 0);
    showWith({section(t, t + 1200), section(t + 3000, t + 4200), section(t + 6000, t + 6600)}, t,
             t + 7200);
    EXPECT_EQ(QTime(0, 50, 0), durationEdit()->time());
    const QImage shot = testenv::grabWidget(dialog.get());
    testenv::saveShot(shot, QStringLiteral("50min"));
    QDateTimeEdit* edit = durationEdit();
    const QRect durationRect(edit->mapTo(dialog.get(), QPoint(0, 0)), edit->size());
    EXPECT_EQ(0.0, testenv::colorShare(shot, durationRect, kOverLimitRed, 8));
    auto* button = videowalltest::part<QPushButton>(dialog.get(), "btnDownload");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(testenv::hasColorAt(
        shot, button->mapTo(dialog.get(), QPoint(4, button->height() / 2)), kDownloadBlue, 4));
    auto* strip = videowalltest::part<PlaybackTimeWidget>(dialog.get(), "playTimeWidget");
    const QRect stripRect(strip->mapTo(dialog.get(), QPoint(0, 0)), strip->size());
    // The recordings lie under the clip's shade, which dims their blue.
    int bluePixels = 0;
    for (int y = stripRect.top(); y <= stripRect.bottom(); ++y) {
        for (int x = stripRect.left(); x <= stripRect.right(); ++x) {
            const QColor c = testenv::colorAt(shot, QPoint(x, y));
            bluePixels += c.blue() - c.red() > 100 ? 1 : 0;
        }
    }
    EXPECT_GT(bluePixels, 1200);
    // Shown, the strip pages one hour at a time around the position.
    QScrollBar* bar = strip->horizontalBar();
    EXPECT_GT(bar->pageStep(), 0);
    EXPECT_EQ(23 * bar->pageStep(), bar->maximum());
}

// 3601 recorded seconds: the duration turns red, and the button brings the warning instead of
// the folder dialog.
TEST_F(VideoEditDialogXvfbTest, RefusedAt3601Seconds) {
    const qint64 t = at(10, 0, 0);
    showWith({section(t, t + 3601)}, t, t + 3700);
    EXPECT_EQ(QTime(1, 0, 1), durationEdit()->time());
    const QImage shot = testenv::grabWidget(dialog.get());
    testenv::saveShot(shot, QStringLiteral("3601s"));
    QDateTimeEdit* edit = durationEdit();
    const QRect durationRect(edit->mapTo(dialog.get(), QPoint(0, 0)), edit->size());
    EXPECT_GT(testenv::colorShare(shot, durationRect, kOverLimitRed, 16), 0.01);

    auto shown = std::make_shared<bool>(false);
    std::function<void()> answer;
    auto tries = std::make_shared<int>(0);
    answer = [shown, tries, &answer] {
        auto* warning = qobject_cast<KXTitleStyleDialog*>(QApplication::activeModalWidget());
        if (warning != nullptr && warning->isVisible()) {
            QTest::qWait(200);
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("3601s-warning"));
            *shown = true;
            warning->done(1);
        } else if (++*tries < 500) {
            QTimer::singleShot(30, answer);
        }
    };
    QTimer::singleShot(30, answer);
    QTest::mouseClick(videowalltest::part<QPushButton>(dialog.get(), "btnDownload"),
                      Qt::LeftButton);
    ASSERT_TRUE(uidrive::waitUntil([&] { return *shown; }, 15000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(AppApiDouble::instance().callsOf("ZorvaAppGetDownloadLocalPath").empty());
}

}  // namespace
