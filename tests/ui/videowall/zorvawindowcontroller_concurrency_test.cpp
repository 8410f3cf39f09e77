// The wall controller while its 64 players raise events from threads of their own: devices are
// placed, the windows open, focus moves and statuses are read, then every window closes, 200
// times (clean under ThreadSanitizer and AddressSanitizer).
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using walltest::PlayerRegistry;
using walltest::TestWall;
using walltest::WallWorld;

TEST(WallConcurrencyTest, OpenAndCloseWhilePlayersReport) {
    WallWorld world;
    world.config->previewAutoSave = 0;
    for (int i = 0; i < 64; ++i) {
        world.addTreeDevice(("d" + std::to_string(i)).c_str());
    }
    PlayerRegistry registry;
    TestWall wall(1, &registry);
    world.attach(&wall);
    std::atomic<int> emitted{0};
    QObject receiver;
    QObject::connect(
        &wall, &ZorvaWindowController::signalWindowStatus, &receiver,
        [&](uint, int, int, int) { emitted.fetch_add(1); }, Qt::DirectConnection);
    QObject::connect(
        &wall, &ZorvaWindowController::signalPlayingTime, &receiver,
        [&](uint, qlonglong, int) { emitted.fetch_add(1); }, Qt::DirectConnection);
    QObject::connect(
        &wall, &ZorvaWindowController::signalSnapshotStatus, &receiver,
        [&](uint, int, int, qlonglong, QString) { emitted.fetch_add(1); }, Qt::DirectConnection);
    QObject::connect(
        &wall, &ZorvaWindowController::signalRecordDuration, &receiver,
        [&](uint, qlonglong) { emitted.fetch_add(1); }, Qt::DirectConnection);
    const std::vector<uint> all = walltest::range(0, 64);
    wall.SetVisibleWindows(all.data(), 64, -1);

    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        ZorvaWindowConfig request;
        request.Reset();
        for (int i = 0; i < 64; ++i) {
            ZorvaWindowInfo info;
            info.SetDeviceID(("d" + std::to_string(i)).c_str());
            request.Requested.Append(info, 0);
        }
        ASSERT_EQ(0, wall.SetWindowDevice(request, 0, false));
        // The sound follows the focus before the players report: a player's own mute state is
        // not for two threads at once.
        wall.SetFocusWindow(static_cast<uint>(round % 64));
        for (uint w = 0; w < 64; ++w) {
            walltest::FakePlayer* player = wall.fake(w);
            ASSERT_NE(nullptr, player) << round << "/" << w;
            player->setBytesSinceReport(10);
            player->emitFromThread({2, 4, 5, 6, 12}, 0);
        }
        for (uint w = 0; w < 64; w += 7) {
            ZorvaPlayInfo info{};
            wall.GetWindowStatus(w, &info, false);
        }
        if (round % 2 == 0) {
            // Hidden and shown again: stopped, then restarted while nothing emits.
            wall.SetVisibleWindows(nullptr, 0, -1);
            wall.SetVisibleWindows(all.data(), 64, -1);
        }
        wall.CloseAllWindows(round % 2);
        ASSERT_FALSE(wall.HasAnyWindowDevice()) << round;
    }
    EXPECT_EQ(64u * kRounds, registry.made.size());
    walltest::settlePlayers();
    EXPECT_EQ(64 * kRounds, registry.deleted);
    EXPECT_GT(emitted.load(), 0);
    EXPECT_GT(wall.GetTrafficTotal(), 0);
}

// Calls start and end 1000 times while a thread feeds captured blocks and the talk player
// reports from its own thread; every 50th call reaches status 2, so a capture device (SDL's disk
// driver reading a sox file) opens on that thread while the call ends on this one. No block
// reaches a deleted player, and no capture device stays open after the last call.
TEST(WallConcurrencyTest, TalkStartStopWhileCaptureFeeds) {
    const std::string dir = soundfix::useDiskDriver("talkrace");
    const testenv::ProcessResult made = testenv::runProcess(
        {"sox", "-n", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-t", "raw",
         dir + "/in_raw", "synth", "30", "sine", "300", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    WallWorld world;
    world.addTreeDevice("talker");
    world.addRecord("talker", [](IPCDevice& d) { d.SetCallMode(1); });
    PlayerRegistry registry;
    TestWall wall(1, &registry);
    world.attach(&wall);
    const uint shown = 0;
    wall.SetVisibleWindows(&shown, 1, -1);
    ZorvaWindowConfig request;
    walltest::request(&request, "talker");
    ASSERT_EQ(0u, wall.OpenDevice(request, 0, false));
    std::atomic<int> signalled{0};
    QObject receiver;
    QObject::connect(
        &wall, &ZorvaWindowController::signalMicrophoneVolumeStatus, &receiver,
        [&](uint, int, bool) { signalled.fetch_add(1); }, Qt::DirectConnection);

    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread feeder([&] {
        std::vector<uint8_t> block(2048, 3);
        while (!stop.load()) {
            wall.OnAudioData(block.data(), static_cast<uint32_t>(block.size()));
            fed.fetch_add(1);
            std::this_thread::yield();
        }
    });
    constexpr int kRounds = 1000;
    int captured = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(0, wall.StartTalk(0));
        walltest::FakePlayer* talk = nullptr;
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            talk = registry.made.back();
        }
        ASSERT_GT(talk->count("StartTalkOut"), 0) << round;
        ZorvaPlayInfo info{};
        info.state = round % 50 == 0 ? 2 : 1;
        talk->script(info);
        talk->emitFromThread({2, 7}, round % 50 == 0 ? 2 : 0);
        if (round % 50 == 0) {
            if (testenv::eventually([&] { return wall.HasCaptureDevice(); }, 10000)) {
                ++captured;
            }
        }
        wall.StartTalkOnWindow(0);
        wall.StopTalkOnWindow(0);
        ASSERT_EQ(0, wall.StopTalk(0));
        ASSERT_FALSE(wall.IsTalking()) << round;
        ASSERT_FALSE(wall.HasCaptureDevice()) << round;
    }
    stop.store(true);
    feeder.join();
    EXPECT_EQ(kRounds / 50, captured);
    EXPECT_FALSE(wall.HasCaptureDevice());
    EXPECT_EQ(nullptr, wall.GetTalkFrameQueue());
    EXPECT_GT(fed.load(), 0);
    EXPECT_GT(signalled.load(), 0);
    // The window's player and the 1000 talk players, all but the window's deleted.
    EXPECT_EQ(1u + kRounds, registry.made.size());
    walltest::settlePlayers();
    EXPECT_EQ(kRounds, registry.deleted);
}

}  // namespace
