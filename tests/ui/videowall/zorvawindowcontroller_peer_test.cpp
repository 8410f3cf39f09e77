// Real video in the wall: the controller's RTSP players get each device's preview session from
// the management-server peer, whose URL points at GStreamer's RTSP server serving one shared
// H.264 clip; they draw into the cells of the page grid on an X server in the 1-, 4-, 9-, 16-
// and 64-window layouts. Every cell shows moving, non-black pictures; windows that leave the
// page are stopped and keep their players; a snapshot and a recording to given paths are
// checked with ffprobe. When windows leave the page, what their players freed goes back to the
// system once those players have ended (the C library's trim is counted here).
// The comm engine's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/zorva_peer_fixture.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "player/engine/kxplayerprogram.h"
#include "ui/videowall/iwindowcontrollerdelegate.h"

#include <dlfcn.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mutex>

#include "support/qt_screenshots.h"
#include "tests/ui/videowall/preview_site.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using videowalltest::spinUntil;

// The trims asked of the allocator, and whether each came only once the players that must have
// ended first had ended.
struct TrimWatch {
    std::mutex lock;
    std::vector<ZorvaMediaPlayer*> ended;  // kept alive by the test while listed
    int trims = 0;
    int early = 0;
    int arenaCap = 0;  // the last M_ARENA_MAX asked, 0 when none was
};

TrimWatch& trimWatch() {
    static TrimWatch watch;
    return watch;
}

}  // namespace

// The C library's trim, counted, then done.
extern "C" int malloc_trim(size_t pad) {
    {
        TrimWatch& watch = trimWatch();
        std::lock_guard<std::mutex> guard(watch.lock);
        ++watch.trims;
        for (ZorvaMediaPlayer* player : watch.ended) {
            if (player->IsRunning() != 0) {
                ++watch.early;
                break;
            }
        }
    }
    using Trim = int (*)(size_t);
    static const Trim real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return real != nullptr ? real(pad) : 0;
}

// The C library's settings, the arena cap noted, then set.
extern "C" int mallopt(int param, int value) {
    if (param == M_ARENA_MAX) {
        TrimWatch& watch = trimWatch();
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.arenaCap = value;
    }
    using Set = int (*)(int, int);
    static const Set real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "mallopt"));
    return real != nullptr ? real(param, value) : 0;
}

namespace {

double blackShare(const QImage& image) {
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            dark += (c.red() <= 16 && c.green() <= 16 && c.blue() <= 16) ? 1 : 0;
        }
    }
    return image.isNull()
               ? 1.0
               : static_cast<double>(dark) / (static_cast<double>(image.width()) * image.height());
}

using videowalltest::probe;

TEST(WallVideoPeerTest, RealVideoInEveryLayout) {
    videowalltest::initClient();
    ASSERT_TRUE(zorvapeer::certs().made);
    videowalltest::ClipPreviewSite site;
    ASSERT_EQ("", site.start("wallvideo", 240));
    const std::string& dir = site.dir;
    videowalltest::PolledClient& management = *site.management;

    walltest::WallWorld world;
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 980, 630);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        videowalltest::CellHandles delegate(&page);
        ZorvaWindowController wall(1);
        world.attach(&wall);
        wall.SetComm(management.client.client.get(), &management.replies);
        wall.SetDelegate(&delegate);
        // As the play area does: the window statuses reach the cells queued, and a playing cell
        // shows its video area.
        QObject::connect(
            &wall, &ZorvaWindowController::signalWindowStatus, &page,
            [&page](uint window, int status, int, int) {
                const int cellStatus = status == 2   ? VideoCellWidget::StatusPlaying
                                       : status == 1 ? VideoCellWidget::StatusLoading
                                                     : VideoCellWidget::StatusIdle;
                page.setCellStatus(static_cast<int>(window), cellStatus, false, QString());
            },
            Qt::QueuedConnection);
        // And the cells' events as the play area forwards them.
        QObject::connect(&page, &VideoPageWidget::signalWindowCellEvent, &page,
                         [&wall](uint window, VideoCellWidget::VideoCellEvent event) {
                             if (event == VideoCellWidget::EventVideoViewChanged) {
                                 wall.ResetWindowZoom(window);
                             } else if (event == VideoCellWidget::EventRepaint) {
                                 wall.RedrawWindow(window);
                             } else if (event == VideoCellWidget::EventZoomModeOff) {
                                 wall.FitWindowDisplay(window);
                             }
                         });
        for (int w = 0; w < 64; ++w) {
            world.assign(&world.config->preview, w, ("dev-" + std::to_string(w)).c_str());
        }

        std::vector<ZorvaMediaPlayer*> previous(64, nullptr);
        for (int layout : {0, 1, 3, 5, 10, 0}) {
            SCOPED_TRACE("layout " + std::to_string(layout));
            page.setLayoutIndex(layout);
            QCoreApplication::processEvents();
            int windows[64] = {};
            const int count = page.visibleWindows(windows);
            ASSERT_GT(count, 0);
            std::vector<uint> list(windows, windows + count);
            wall.SetVisibleWindows(list.data(), static_cast<uint>(list.size()), -1);

            // The windows that left the page kept their players, which stop on their own
            // threads (the page never waits for them).
            for (uint w = 0; w < 64; ++w) {
                const bool shown = std::find(list.begin(), list.end(), w) != list.end();
                if (!shown && previous[w] != nullptr) {
                    EXPECT_EQ(previous[w], wall.GetWindowPlayer(w)) << w;
                    EXPECT_TRUE(spinUntil(
                        [&] { return previous[w]->GetPlayerStatus() != kKXPlayerStarted; }, 10000))
                        << "window " << w << "'s player still plays after it left the page";
                }
            }
            const int limit = count >= 64 ? 30000 : 10000;
            const bool playing = spinUntil(
                [&] {
                    for (uint w : list) {
                        ZorvaPlayInfo info{};
                        if (wall.GetWindowStatus(w, &info, false) != 0 || info.state != 2) {
                            return false;
                        }
                    }
                    return true;
                },
                limit);
            EXPECT_TRUE(playing) << "not every window reached status 2";
            EXPECT_TRUE(spinUntil(
                [&] {
                    for (uint w : list) {
                        if (page.cell(static_cast<int>(w))->status() !=
                            VideoCellWidget::StatusPlaying) {
                            return false;
                        }
                    }
                    return true;
                },
                5000));
            // Pictures keep arriving: every cell's picture changes. Screenshots follow a first
            // one until each cell has differed from it; 64 sanitized decoders on a loaded
            // machine can hold one picture for over a second (pictures dropped to catch up), so
            // the bound is 10 s (30 s under load), not one second.
            QTest::qWait(1500);
            const QImage first = testenv::grabScreen();
            testenv::saveShot(first, QString("layout%1-a").arg(layout));
            std::vector<QRect> rects;
            for (uint w : list) {
                QWidget* video =
                    page.cell(static_cast<int>(w))->findChild<QWidget*>("videoViewWidget");
                ASSERT_NE(nullptr, video);
                rects.emplace_back(video->mapToGlobal(QPoint()), video->size());
                EXPECT_LT(blackShare(first.copy(rects.back())), 0.5)
                    << "window " << w << " is black";
            }
            // What each window's player had shown and read, for the message of a cell that
            // does not change: a picture time that moves on means pictures were drawn.
            auto played = [&](uint w) {
                ZorvaPlayInfo info{};
                wall.GetWindowStatus(w, &info, false);
                return std::make_pair(info.currentTime, info.traffic[0]);
            };
            std::vector<std::pair<int64_t, int64_t>> playedFirst;
            for (uint w : list) {
                playedFirst.push_back(played(w));
            }
            std::vector<bool> changed(list.size(), false);
            QImage last;
            const int changeLimitMs =
                qEnvironmentVariableIntValue("ZORVA_TEST_LOADED") == 1 ? 30000 : 10000;
            QElapsedTimer looking;
            looking.start();
            while (std::find(changed.begin(), changed.end(), false) != changed.end() &&
                   looking.elapsed() < changeLimitMs) {
                QTest::qWait(500);
                last = testenv::grabScreen();
                for (size_t i = 0; i < list.size(); ++i) {
                    changed[i] = changed[i] || first.copy(rects[i]) != last.copy(rects[i]);
                }
            }
            testenv::saveShot(last, QString("layout%1-b").arg(layout));
            for (size_t i = 0; i < list.size(); ++i) {
                const std::pair<int64_t, int64_t> now = played(list[i]);
                EXPECT_TRUE(changed[i])
                    << "window " << list[i] << " did not change in " << looking.elapsed()
                    << " ms; its picture time went from " << playedFirst[i].first << " to "
                    << now.first << " s and its bytes read from " << playedFirst[i].second << " to "
                    << now.second << "; its video area is " << rects[i].width() << "x"
                    << rects[i].height() << " at " << rects[i].x() << "," << rects[i].y();
            }
            for (uint w : list) {
                previous[w] = wall.GetWindowPlayer(w);
            }
        }

        // A snapshot and a recording of window 0 to given paths.
        const std::string shot = dir + "/shot.jpg";
        ASSERT_EQ(0, wall.TakeSnapshot(0, 0, shot.c_str()));
        EXPECT_TRUE(spinUntil(
            [&] {
                return !probe(shot, {"-show_entries", "stream=width"}).empty();
            },
            10000));
        const std::string shotInfo =
            probe(shot, {"-show_entries", "stream=codec_name,width,height"});
        EXPECT_NE(std::string::npos, shotInfo.find("codec_name=mjpeg")) << shotInfo;
        EXPECT_NE(std::string::npos, shotInfo.find("width=320")) << shotInfo;
        EXPECT_NE(std::string::npos, shotInfo.find("height=180")) << shotInfo;

        const std::string record = dir + "/record.mp4";
        ASSERT_EQ(0, wall.StartRecord(0, ("file://" + record).c_str()));
        QTest::qWait(3000);
        ASSERT_EQ(0, wall.StopRecord(0));
        ZorvaMediaPlayer* player = wall.GetWindowPlayer(0);
        EXPECT_TRUE(spinUntil([&] { return player->GetOutputStateAll() == 0; }, 10000));
        const std::string streams = probe(record, {"-show_entries", "stream=codec_type"});
        EXPECT_EQ("codec_type=video\n", streams);
        wall.CloseAllWindows(0);
    }
}

// Sixteen windows play real video, then the page shows one: the fifteen players that left stay
// in their windows, stopped, with their decoders gone, and once they have ended (not before) the
// wall has the allocator give back the memory they freed. The threads' heap arenas are capped
// before the first player starts, so that memory freed by players that ended serves the next.
TEST(WallVideoPeerTest, WindowsThatLeaveThePageGiveTheirMemoryBack) {
    videowalltest::initClient();
    ASSERT_TRUE(zorvapeer::certs().made);
    videowalltest::ClipPreviewSite site;
    ASSERT_EQ("", site.start("wallmemory", 120));
    videowalltest::PolledClient& management = *site.management;

    walltest::WallWorld world;
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 980, 630);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        videowalltest::CellHandles delegate(&page);
        ZorvaWindowController wall(1);
        {
            std::lock_guard<std::mutex> guard(trimWatch().lock);
            EXPECT_GT(trimWatch().arenaCap, 0) << "the heap arenas are not capped";
            EXPECT_LE(trimWatch().arenaCap, 8) << "more heap arenas than eight";
        }
        world.attach(&wall);
        wall.SetComm(management.client.client.get(), &management.replies);
        wall.SetDelegate(&delegate);
        for (int w = 0; w < 16; ++w) {
            world.assign(&world.config->preview, w, ("dev-" + std::to_string(w)).c_str());
        }
        auto show = [&](int layout) {
            page.setLayoutIndex(layout);
            QCoreApplication::processEvents();
            int windows[64] = {};
            const int count = page.visibleWindows(windows);
            std::vector<uint> list(windows, windows + count);
            wall.SetVisibleWindows(list.data(), static_cast<uint>(list.size()), -1);
        };
        show(5);
        ASSERT_TRUE(spinUntil(
            [&] {
                for (uint w = 0; w < 16; ++w) {
                    ZorvaPlayInfo info{};
                    if (wall.GetWindowStatus(w, &info, false) != 0 || info.state != 2) {
                        return false;
                    }
                }
                return true;
            },
            30000))
            << "not every window of 16 played";
        std::vector<ZorvaMediaPlayer*> left;
        for (uint w = 1; w < 16; ++w) {
            left.push_back(wall.GetWindowPlayer(w));
            ASSERT_NE(nullptr, left.back()) << w;
        }
        int trimsBefore = 0;
        {
            std::lock_guard<std::mutex> guard(trimWatch().lock);
            trimWatch().ended = left;
            trimWatch().early = 0;
            trimsBefore = trimWatch().trims;
        }
        show(0);
        const bool trimmed = spinUntil(
            [&] {
                std::lock_guard<std::mutex> guard(trimWatch().lock);
                return trimWatch().trims > trimsBefore;
            },
            20000);
        {
            std::lock_guard<std::mutex> guard(trimWatch().lock);
            EXPECT_TRUE(trimmed)
                << "the memory of the players that left the page was not given back";
            EXPECT_EQ(0, trimWatch().early)
                << "the memory was given back while a player that left still ran";
            trimWatch().ended.clear();
        }
        for (uint w = 1; w < 16; ++w) {
            EXPECT_EQ(left[w - 1], wall.GetWindowPlayer(w)) << w;
            EXPECT_EQ(0, left[w - 1]->IsRunning()) << "window " << w << "'s player still runs";
        }
        // Only window 0's decoder is left.
        EXPECT_TRUE(spinUntil([] { return KXPlayerProgram::OpenVideoDecoders() <= 1; }, 10000))
            << KXPlayerProgram::OpenVideoDecoders() << " video decoders open on one window";
        wall.CloseAllWindows(0);
    }
}

}  // namespace
