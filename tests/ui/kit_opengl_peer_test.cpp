// End to end on an X server with Mesa's software rasteriser: a camera's H.264 stream from
// GStreamer's RTSP server, played by the whole player through the OpenGL display into the UI
// kit's OpenGL surface.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "peers/process.h"
#include "player/engine/kxplayermakers.h"
#include "player/kxmediaplayer.h"
#include "player/render/kxrendercomponent.h"
#include "support/qt_screenshots.h"
#include "tests/player/gl_fixtures.h"
#include "tests/player/sound_fixtures.h"
#include "support/gui_stall_detector.h"
#include "ui/kit/kxopenglwidget.h"

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
// The four-view mode: the render component serves it with the OpenGL display. The peer sends
// snow, which changes in every picture and is nowhere black.
constexpr int32_t kQuadViews = 6;

bool spinUntil(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Share of the pixels within 16 of black.
double blackShare(const QImage& image) {
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            dark += (c.red() <= 16 && c.green() <= 16 && c.blue() <= 16) ? 1 : 0;
        }
    }
    return static_cast<double>(dark) / (static_cast<double>(image.width()) * image.height());
}

// Pictures only: with sound the pictures follow the sound clock, and the test's file-backed
// sound output plays slower than real time (more so on a loaded machine), which this surface's
// check is not about.
TEST(KitOpenGLPeerTest, RtspStreamPlaysIntoTheSurface) {
    testenv::allowSoftwareGlStalls();
    gltest::warmUpDrawing();
    soundfix::useDiskDriver("glrtsp");
    peers::Process gst;
    ASSERT_TRUE(gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py",
                           "--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                           "--pattern", "snow", "--no-audio"}));
    ASSERT_TRUE(gst.waitForOutput("PORT ", 60000));
    ASSERT_TRUE(gst.waitForOutput("\n", 1000));
    const std::string text = gst.output();
    const int port = std::atoi(text.c_str() + text.find("PORT ") + 5);
    ASSERT_GT(port, 0);

    KXOpenGLWidget widget(nullptr);
    widget.resize(kWidth, kHeight);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    KXPlayerSetMakers(nullptr);
    KXRenderComponentSetFactory(nullptr);
    auto player = std::make_unique<KXMediaPlayer>();
    ASSERT_EQ(player->CreateOutputStage(2), 0);
    const int32_t ids[1] = {-1};
    void* handles[1] = {reinterpret_cast<void*>(static_cast<uintptr_t>(widget.winId()))};
    player->SetDisplayWindows(ids, handles, 1);
    ASSERT_EQ(player->SetProgramRenderData(-1, kQuadViews, nullptr, 0), 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    ASSERT_EQ(player->OpenURL(url.c_str(), 0), 0);
    ASSERT_EQ(player->Start(), 0);
    ASSERT_EQ(player->Start(-1, 0, -1, 1, 1), 0);

    // The GUI thread answers the display's probe and paints while the stream runs.
    ASSERT_TRUE(spinUntil([&] { return widget.hasProgram(); }, 20000)) << "nothing drawn";
    // On a loaded machine the stream can pause for a while, so the checks wait for what they
    // look for: a drawn picture, then a later one that differs from it.
    QImage first;
    spinUntil([&] {
        first = widget.grabFramebuffer();
        return !first.isNull() && blackShare(first) < 0.5;
    }, 20000);
    QImage second;
    const bool changed = spinUntil([&] {
        second = widget.grabFramebuffer();
        return second != first && blackShare(second) < 0.5;
    }, 20000);
    testenv::saveShot(first, QStringLiteral("first"));
    testenv::saveShot(second, QStringLiteral("second"));
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(changed) << "the picture did not change in 20 s";
    EXPECT_LT(blackShare(first), 0.5);
    EXPECT_LT(blackShare(second), 0.5);

    player->Stop(-1, 0);
    player->KXPlayerCondThread::Stop();
    player->Join();
    player.reset();
    QCoreApplication::processEvents();
}

}  // namespace
