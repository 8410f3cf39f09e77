#include "player/kxmediaplayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "player/engine/kxplayermakers.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/gl_test_widget.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/qt_screenshots.h"
#include "support/gui_stall_detector.h"

// A fisheye clip that ffmpeg makes, played by the whole player into a window that is an OpenGL
// widget with display mode 6: the render component picks the OpenGL display, the widget draws
// the four window planes on the GUI thread, and a stop by the GUI thread never waits for it.
namespace {

constexpr int kSize = 320;
constexpr int32_t kQuadViews = 6;

// Runs the GUI thread's events until the condition holds or the time runs out.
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

// How the program gets its display mode.
enum class ModeRoute {
    kBeforeStart,  // the program's render data, before the program is set up
    kWhilePlaying  // the display-mode option, once the software display shows the program
};

class MediaPlayerOpenGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::allowSoftwareGlStalls();
        gltest::warmUpDrawing();
        dir_ = soundfix::useDiskDriver("opengl");
        // testsrc2 folded into a fisheye circle by ffmpeg's own projection filter.
        ASSERT_FALSE(
            esfix::ffmpegMake(dir_, "fisheye.ts",
                              {"-f",       "lavfi",
                               "-i",       "testsrc2=size=640x320:rate=25",
                               "-vf",      "v360=input=equirect:output=fisheye:w=320:h=320",
                               "-t",       "20",
                               "-c:v",     "libx264",
                               "-preset",  "ultrafast",
                               "-bf",      "0",
                               "-g",       "25",
                               "-pix_fmt", "yuv420p",
                               "-f",       "mpegts"})
                .empty())
            << "ffmpeg could not make the clip";
        widget_.resize(kSize, kSize);
        widget_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget_));
        KXPlayerSetMakers(nullptr);
        KXRenderComponentSetFactory(nullptr);
        player_ = std::make_unique<KXMediaPlayer>();
    }
    void TearDown() override {
        if (player_ != nullptr) {
            stopAndDestroy();
        }
        QCoreApplication::processEvents();
    }

    // Opens the clip into the widget and starts it; the mode goes with the program when asked.
    bool start(int32_t programMode) {
        if (player_->CreateOutputStage(2) != 0) {
            return false;
        }
        const int32_t ids[1] = {-1};
        void* handles[1] = {reinterpret_cast<void*>(static_cast<uintptr_t>(widget_.winId()))};
        player_->SetDisplayWindows(ids, handles, 1);
        if (programMode != 0 && player_->SetProgramRenderData(-1, programMode, nullptr, 0) != 0) {
            return false;
        }
        return player_->OpenURL(("file://" + dir_ + "/fisheye.ts").c_str(), 1) == 0 &&
               player_->Start() == 0 && player_->Start(-1, 0, -1, 1, 1) == 0;
    }

    // The GUI thread stops the player and destroys it, joining its threads, as a window that
    // closes does.
    void stopAndDestroy() {
        player_->Stop(-1, 0);
        player_->KXPlayerCondThread::Stop();
        player_->Join();
        player_.reset();
    }

    std::string dir_;
    gltest::GLTestWidget widget_;
    std::unique_ptr<KXMediaPlayer> player_;
};

class MediaPlayerOpenGLModeTest : public MediaPlayerOpenGLTest,
                                  public ::testing::WithParamInterface<ModeRoute> {};

}  // namespace

// Mode 6 through the player shows four quadrants of the fisheye clip with a cross-shaped gap,
// whether the program brings the mode or the option switches a playing window over; the stop
// ends within 5 s and takes the widget's delegate away.
TEST_P(MediaPlayerOpenGLModeTest, FisheyeClipInFourWindowPlanes) {
    const bool beforeStart = GetParam() == ModeRoute::kBeforeStart;
    ASSERT_TRUE(start(beforeStart ? kQuadViews : 0));
    if (!beforeStart) {
        // The software display serves the window first; the widget has no delegate yet.
        spinUntil([] { return false; }, 1500);
        EXPECT_FALSE(widget_.hasDelegate());
        ASSERT_EQ(player_->SetAudioOption(7, -1, kQuadViews, 1), 0);
    }
    // The GUI thread answers the probe and draws while it waits.
    ASSERT_TRUE(spinUntil([&] { return widget_.released() >= 10; }, 20000))
        << "the widget drew " << widget_.released() << " pictures; delegate "
        << widget_.hasDelegate() << ", probe asked " << widget_.supportQueries();
    int programs = 0;
    widget_.withProgram([&](KXPlayerGLProgram* program) {
        programs = program != nullptr ? program->GetProgramCount() : 0;
    });
    EXPECT_EQ(programs, 4);
    const QImage image = widget_.grabFramebuffer();
    ASSERT_FALSE(image.isNull());
    testenv::saveShot(
        image, beforeStart ? QStringLiteral("mode6_program") : QStringLiteral("mode6_option"));
    const auto dark = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() < 8 && c.green() < 8 && c.blue() < 8;
    };
    int shown = 0;
    for (int q = 0; q < 4; ++q) {
        const int x = (q & 1) ? kSize * 3 / 4 : kSize / 4;
        const int y = (q & 2) ? kSize * 3 / 4 : kSize / 4;
        shown += dark(x, y) ? 0 : 1;
    }
    EXPECT_EQ(shown, 4);
    // The gap between the columns and the one between the rows.
    EXPECT_TRUE(dark(kSize / 2, kSize / 4) || dark(kSize / 2 - 1, kSize / 4));
    EXPECT_TRUE(dark(kSize / 4, kSize / 2) || dark(kSize / 4, kSize / 2 - 1));

    const auto begun = std::chrono::steady_clock::now();
    stopAndDestroy();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_FALSE(widget_.hasDelegate());
}

INSTANTIATE_TEST_SUITE_P(Routes, MediaPlayerOpenGLModeTest,
                         ::testing::Values(ModeRoute::kBeforeStart, ModeRoute::kWhilePlaying),
                         [](const ::testing::TestParamInfo<ModeRoute>& info) {
                             return info.param == ModeRoute::kBeforeStart ? "ProgramMode"
                                                                          : "OptionWhilePlaying";
                         });

// The GUI thread destroys the player while the render thread waits for the GUI thread's OpenGL
// probe: the stop ends within 5 s instead of both waiting for each other.
TEST_F(MediaPlayerOpenGLTest, StopWhileGuiThreadJoins) {
    gltest::probedSupport().store(-1);
    const int queriesBefore = widget_.supportQueries();
    ASSERT_TRUE(start(kQuadViews));
    // No events run on this thread from here on: the probe stays unanswered.
    const auto asked = std::chrono::steady_clock::now();
    while (widget_.supportQueries() == queriesBefore &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(widget_.supportQueries(), queriesBefore) << "the display never asked the widget";
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!done.load()) {
            std::fprintf(stderr, "the stop waited for the GUI thread for 30 s\n");
            std::_Exit(1);
        }
    });
    const auto begun = std::chrono::steady_clock::now();
    stopAndDestroy();
    done.store(true);
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_FALSE(widget_.hasDelegate());
    EXPECT_EQ(gltest::probedSupport().load(), -1) << "the GUI thread ran no probe";
}
