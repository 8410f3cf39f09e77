// The wall controller while the stream service has stalled: players whose stop does not return
// until the test lets them. Closing 16 playing cells, replacing a window's player and deleting
// the controller all return at once; the old players are kept until they end, then deleted,
// and none of their later events reaches a window or the deleted controller.
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using walltest::FakePlayer;
using walltest::PlayerRegistry;
using walltest::WallWorld;

constexpr uint kCells = 16;

class StalledPlayer : public FakePlayer {
public:
    StalledPlayer(const char* id, const ZorvaPlayerChoice& choice, PlayerRegistry* registry,
                  walltest::Stall* stall)
        : FakePlayer(id, choice, registry), m_stall(stall) {}
    int Stop(int32_t program, int32_t keepOutput) override {
        m_stall->wait();
        return FakePlayer::Stop(program, keepOutput);
    }

private:
    walltest::Stall* m_stall;
};

// Not a TestWall: its destruction must not wait for the reaper either.
class StallWall : public ZorvaWindowController {
public:
    StallWall(PlayerRegistry* registry, walltest::Stall* stall)
        : ZorvaWindowController(1), m_registry(registry), m_stall(stall) {}
    FakePlayer* fake(uint window) { return static_cast<FakePlayer*>(GetWindowPlayer(window)); }

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char*) override {
        return new StalledPlayer(deviceId, choice, m_registry, m_stall);
    }

private:
    PlayerRegistry* m_registry;
    walltest::Stall* m_stall;
};

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class WallStallTest : public testing::Test {
protected:
    void SetUp() override {
        wall = std::make_unique<StallWall>(&registry, &stall);
        world.attach(wall.get());
        std::vector<uint> all;
        for (uint w = 0; w < kCells; ++w) {
            const std::string id = "cam-" + std::to_string(w);
            world.addTreeDevice(id.c_str());
            world.assign(&world.config->preview, static_cast<int>(w), id.c_str());
            all.push_back(w);
        }
        wall->SetVisibleWindows(all.data(), kCells, -1);
        ASSERT_EQ(kCells, registry.made.size());
        // Every cell plays and reports, as a live wall's players do.
        for (uint w = 0; w < kCells; ++w) {
            ASSERT_NE(nullptr, wall->fake(w));
            wall->fake(w)->emitFromThread({2}, 0);
        }
        QObject::connect(
            wall.get(), &ZorvaWindowController::signalWindowStatus, wall.get(),
            [this](uint, int, int, int) { ++statuses; }, Qt::DirectConnection);
    }
    void TearDown() override {
        stall.release();
        wall.reset();
        walltest::settlePlayers();
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_TRUE(registry.live.empty()) << registry.live.size() << " players never deleted";
    }
    // The old players are kept while they may still run, and their events reach nobody.
    void expectKeptAndSilent(size_t kept) {
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            EXPECT_EQ(0, registry.deleted) << "a player was deleted while its stop still hung";
        }
        EXPECT_GE(ZorvaPlayerReaper::Shared().Pending(), static_cast<int>(kept));
        const int before = statuses.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(before, statuses.load()) << "an event of a handed-off player reached a window";
    }

    WallWorld world;
    PlayerRegistry registry;
    walltest::Stall stall;
    std::unique_ptr<StallWall> wall;
    std::atomic<int> statuses{0};
};

TEST_F(WallStallTest, ClosingSixteenPlayingCellsReturnsAtOnce) {
    const auto start = Clock::now();
    wall->CloseAllWindows(0);
    const long long took = msSince(start);
    EXPECT_LT(took, 200) << "closing 16 cells held the GUI thread for " << took << " ms";
    for (uint w = 0; w < kCells; ++w) {
        EXPECT_EQ(nullptr, wall->GetWindowPlayer(w)) << w;
    }
    expectKeptAndSilent(kCells);

    stall.release();
    walltest::settlePlayers();
    std::lock_guard<std::mutex> guard(registry.lock);
    EXPECT_EQ(static_cast<int>(kCells), registry.deleted);
}

TEST_F(WallStallTest, ReplacingAPlayerStartsTheNewOneAtOnce) {
    FakePlayer* old = wall->fake(3);
    const auto start = Clock::now();
    ASSERT_EQ(0, wall->RecreateWindowPlayer(3, 1));
    const long long took = msSince(start);
    EXPECT_LT(took, 200) << "a new player for window 3 waited " << took << " ms for the old one";
    ASSERT_NE(nullptr, wall->fake(3));
    EXPECT_NE(old, wall->fake(3));
    EXPECT_EQ(1, wall->fake(3)->count("StartPreview 1")) << "the new player is started";
    // The new player's own events still reach the window.
    wall->fake(3)->emitFromThread({2}, 1);
    wall->fake(3)->stopEmitter();
    EXPECT_GT(statuses.load(), 0);
}

// The controller goes while its players hang and still report: nothing waits, and ASan finds
// no event reaching the freed controller.
TEST_F(WallStallTest, DeletingTheControllerReturnsAtOnce) {
    const auto start = Clock::now();
    wall.reset();
    const long long took = msSince(start);
    EXPECT_LT(took, 200) << "deleting the controller waited " << took << " ms for its players";
    expectKeptAndSilent(kCells);
}

}  // namespace
