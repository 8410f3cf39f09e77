// Real video from GStreamer's RTSP server through the management-server peer into one window of
// the wall: a snapshot and a recording without a path land in the local album, under its
// picture and video folders, and ffprobe reads them back as a JPEG at the stream's size and an
// MP4 with one video stream.
// The comm engine's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/zorva_peer_fixture.h"
#include "core/album/zorvalocalalbum.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "ui/videowall/iwindowcontrollerdelegate.h"

#include <QCoreApplication>
#include <QTest>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/videowall/preview_site.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using videowalltest::spinUntil;

using videowalltest::probe;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(WallAlbumPeerTest, CapturesWithoutAPathLandInTheAlbum) {
    videowalltest::initClient();
    ASSERT_TRUE(zorvapeer::certs().made);
    videowalltest::ClipPreviewSite site;
    ASSERT_EQ("", site.start("wallalbum", 120));
    const std::string& dir = site.dir;
    videowalltest::PolledClient& management = *site.management;

    const std::string root = dir + "/media";
    ZorvaLocalAlbum album;
    ASSERT_EQ(0, album.SetRootPath(root.c_str()));
    walltest::WallWorld world;
    world.addTreeDevice("dev-0");
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 640, 400);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        videowalltest::CellHandles delegate(&page);
        ZorvaWindowController wall(1);
        world.attach(&wall);
        wall.SetComm(management.client.client.get(), &management.replies);
        wall.SetDelegate(&delegate);
        wall.SetLocalAlbum(&album);
        std::mutex lock;
        QString snapshotUrl;
        // Emitted on the player's media thread.
        QObject::connect(
            &wall, &ZorvaWindowController::signalSnapshotStatus, &page,
            [&](uint window, int, int, qlonglong, QString path) {
                std::lock_guard<std::mutex> guard(lock);
                if (window == 0 && !path.isEmpty()) {
                    snapshotUrl = path;
                }
            },
            Qt::DirectConnection);
        // As the play area does: a playing window's cell shows its video area.
        QObject::connect(
            &wall, &ZorvaWindowController::signalWindowStatus, &page,
            [&page](uint window, int status, int, int) {
                page.setCellStatus(
                    static_cast<int>(window),
                    status == 2 ? VideoCellWidget::StatusPlaying : VideoCellWidget::StatusLoading,
                    false, QString());
            },
            Qt::QueuedConnection);
        world.assign(&world.config->preview, 0, "dev-0");
        page.setLayoutIndex(0);
        QCoreApplication::processEvents();
        const uint shown[1] = {0};
        wall.SetVisibleWindows(shown, 1, -1);
        ASSERT_TRUE(spinUntil(
            [&] {
                ZorvaPlayInfo info{};
                return wall.GetWindowStatus(0, &info, false) == 0 && info.state == 2;
            },
            20000));
        EXPECT_TRUE(spinUntil(
            [&] { return page.cell(0)->status() == VideoCellWidget::StatusPlaying; }, 10000));

        // The first pictures may still be on their way: a snapshot without one is taken again.
        bool written = false;
        for (int attempt = 0; attempt < 4 && !written; ++attempt) {
            {
                std::lock_guard<std::mutex> guard(lock);
                snapshotUrl.clear();
            }
            ASSERT_EQ(0, wall.TakeSnapshot(0, 0, nullptr));
            written = spinUntil(
                [&] {
                    std::lock_guard<std::mutex> guard(lock);
                    return !snapshotUrl.isEmpty() &&
                           !probe(snapshotUrl.toStdString(), {"-show_entries", "stream=width"})
                                .empty();
                },
                8000);
        }
        ASSERT_TRUE(written);
        testenv::saveShot(testenv::grabScreen(), "album-snapshot-taken");
        std::string shot;
        {
            std::lock_guard<std::mutex> guard(lock);
            shot = snapshotUrl.toStdString();
        }
        EXPECT_TRUE(startsWith(shot, root + "/Picture/Preview name-dev-0 ")) << shot;
        const std::string shotInfo =
            probe(shot, {"-show_entries", "stream=codec_name,width,height"});
        EXPECT_NE(std::string::npos, shotInfo.find("codec_name=mjpeg")) << shotInfo;
        EXPECT_NE(std::string::npos, shotInfo.find("width=320")) << shotInfo;
        EXPECT_NE(std::string::npos, shotInfo.find("height=180")) << shotInfo;

        ZorvaMediaPlayer* player = wall.GetWindowPlayer(0);
        ASSERT_EQ(0, wall.StartRecord(0, nullptr));
        char output[512] = {};
        ASSERT_TRUE(player->GetOutputURL(player->GetProgramId(), output, sizeof(output)));
        const std::string recordUrl(output);
        ASSERT_TRUE(startsWith(recordUrl, "file://" + root + "/Video/Preview name-dev-0 "))
            << recordUrl;
        const std::string record = recordUrl.substr(7);
        // Two seconds of video written before the stop.
        EXPECT_TRUE(spinUntil([&] { return player->GetWrittenSeconds() >= 2; }, 20000));
        ASSERT_EQ(0, wall.StopRecord(0));
        EXPECT_TRUE(spinUntil([&] { return player->GetOutputStateAll() == 0; }, 20000));
        EXPECT_EQ("codec_type=video\n", probe(record, {"-show_entries", "stream=codec_type"}));
        wall.CloseAllWindows(0);
    }
}

}  // namespace
