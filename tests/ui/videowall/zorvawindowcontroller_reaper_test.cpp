// The wall controller while the stream service has stalled: players whose stop does not return,
// or whose threads do not end, until the test lets them. Closing or hiding 16 playing cells,
// showing them again, replacing a window's player and deleting the controller all return at
// once; the old players are kept until they end, then deleted, and none of their later events
// reaches a window or the deleted controller.
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include "tests/support/eventually.h"
#include "tests/support/gui_stall_detector.h"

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
// "At once": far below the stall's 5 s that a wait for the players would take, and above what a
// loaded machine's scheduling adds to a call that waits for nothing.
constexpr long long kAtOnceMs = 1500;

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

// A player whose stop is only asked for, as a real one's is: its media thread winds down on
// its own and ends when the stream service lets it go (the stall), so a join of it waits for
// the stall.
class WindingDownPlayer : public FakePlayer {
public:
    WindingDownPlayer(const char* id, const ZorvaPlayerChoice& choice, PlayerRegistry* registry,
                      walltest::Stall* stall)
        : FakePlayer(id, choice, registry), m_stall(stall) {
        KXPlayerCondThread::Start();
    }
    ~WindingDownPlayer() override {
        // The thread calls this class's Run: it ends before the class goes.
        KXPlayerCondThread::Stop();
        Join();
    }
    int Stop(int32_t program, int32_t keepOutput) override {
        m_stopAsked.store(true);
        return FakePlayer::Stop(program, keepOutput);
    }
    int IsIdle() override { return 0; }
    int Run(int* didWork) override {
        *didWork = 0;
        if (m_stopAsked.load() && m_stall->over()) {
            KXPlayerCondThread::Stop();
        }
        return 0;
    }

private:
    walltest::Stall* m_stall;
    std::atomic<bool> m_stopAsked{false};
};

// Not a TestWall: its destruction must not wait for the reaper either.
class StallWall : public ZorvaWindowController {
public:
    StallWall(PlayerRegistry* registry, walltest::Stall* stall, bool windingDown)
        : ZorvaWindowController(1),
          m_registry(registry),
          m_stall(stall),
          m_windingDown(windingDown) {}
    FakePlayer* fake(uint window) { return static_cast<FakePlayer*>(GetWindowPlayer(window)); }

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char*) override {
        if (m_windingDown) {
            return new WindingDownPlayer(deviceId, choice, m_registry, m_stall);
        }
        return new StalledPlayer(deviceId, choice, m_registry, m_stall);
    }

private:
    PlayerRegistry* m_registry;
    walltest::Stall* m_stall;
    const bool m_windingDown;
};

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class WallStallTest : public testing::Test {
protected:
    // The players' stop itself hangs (false), or only their threads' end does (true).
    virtual bool windingDown() const { return false; }
    void SetUp() override {
        wall = std::make_unique<StallWall>(&registry, &stall, windingDown());
        world.attach(wall.get());
        for (uint w = 0; w < kCells; ++w) {
            const std::string id = "cam-" + std::to_string(w);
            world.addTreeDevice(id.c_str());
            world.assign(&world.config->preview, static_cast<int>(w), id.c_str());
            all.push_back(w);
        }
        wall->SetVisibleWindows(all.data(), kCells, -1);
        ASSERT_EQ(kCells, registry.made.size());
        // Counted from the players' threads: connected before any of them reports.
        QObject::connect(
            wall.get(), &ZorvaWindowController::signalWindowStatus, wall.get(),
            [this](uint, int, int, int) { ++statuses; }, Qt::DirectConnection);
        // Every cell plays and reports, as a live wall's players do.
        for (uint w = 0; w < kCells; ++w) {
            ASSERT_NE(nullptr, wall->fake(w));
            wall->fake(w)->emitFromThread({2}, 0);
        }
    }
    void TearDown() override {
        stall.release();
        {
            // The wall's end judged by itself, apart from the test's code before it.
            const testenv::ProductCall end("ZorvaWindowController::~ZorvaWindowController");
            wall.reset();
        }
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
    std::vector<uint> all;
    std::unique_ptr<StallWall> wall;
    std::atomic<int> statuses{0};
};

TEST_F(WallStallTest, ClosingSixteenPlayingCellsReturnsAtOnce) {
    const auto start = Clock::now();
    wall->CloseAllWindows(0);
    const long long took = msSince(start);
    EXPECT_LT(took, kAtOnceMs) << "closing 16 cells held the GUI thread for " << took << " ms";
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
    EXPECT_LT(took, kAtOnceMs) << "a new player for window 3 waited " << took
                               << " ms for the old one";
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
    EXPECT_LT(took, kAtOnceMs) << "deleting the controller waited " << took
                               << " ms for its players";
    expectKeptAndSilent(kCells);
}

class WallWindDownTest : public WallStallTest {
protected:
    bool windingDown() const override { return true; }
};

// The page hidden while the stream service holds every player's end: the players are told to
// stop and kept in their windows without a wait; shown again before they have ended, each
// window gets a new player at once and the old ones wind down on the reaper.
TEST_F(WallWindDownTest, HidingAndShowingSixteenCellsNeverWaitsForTheirEnd) {
    std::vector<FakePlayer*> before;
    for (uint w = 0; w < kCells; ++w) {
        before.push_back(wall->fake(w));
    }
    auto start = Clock::now();
    wall->SetVisibleWindows(nullptr, 0, -1);
    long long took = msSince(start);
    EXPECT_LT(took, kAtOnceMs) << "hiding 16 cells held the GUI thread for " << took << " ms";
    for (uint w = 0; w < kCells; ++w) {
        EXPECT_EQ(before[w], wall->fake(w)) << "window " << w << " lost its player on hiding";
        EXPECT_EQ(1, before[w]->count("Stop -1 1")) << w;
        EXPECT_NE(0, before[w]->IsRunning()) << "window " << w << "'s player ended already";
    }

    start = Clock::now();
    wall->SetVisibleWindows(all.data(), kCells, -1);
    took = msSince(start);
    EXPECT_LT(took, kAtOnceMs) << "showing 16 cells waited " << took << " ms for their old players";
    for (uint w = 0; w < kCells; ++w) {
        ASSERT_NE(nullptr, wall->fake(w)) << w;
        EXPECT_NE(before[w], wall->fake(w)) << "window " << w << " kept a player still ending";
        EXPECT_EQ(1, wall->fake(w)->count("StartPreview")) << w;
    }
    EXPECT_GE(ZorvaPlayerReaper::Shared().Pending(), static_cast<int>(kCells));

    stall.release();
    walltest::settlePlayers();
    std::lock_guard<std::mutex> guard(registry.lock);
    EXPECT_EQ(static_cast<int>(kCells), registry.deleted);
}

// A stopped player whose thread has ended opens again in its window, as a hidden page's players
// do once shown again.
TEST_F(WallWindDownTest, AStoppedPlayerThatHasEndedIsReopenedInPlace) {
    stall.release();
    FakePlayer* old = wall->fake(5);
    wall->StopWindowPlayer(5);
    ASSERT_TRUE(testenv::eventually([&] { return old->IsRunning() == 0; }, 30000))
        << "the stopped player's thread never ended";
    wall->SetVisibleWindows(nullptr, 0, -1);
    wall->SetVisibleWindows(all.data(), kCells, -1);
    EXPECT_EQ(old, wall->fake(5));
    EXPECT_EQ(1, old->count("RestartFrom -1"));
}

// The core's shut-down, after it stopped every player: the players leave the wall and are
// waited for, so that none of their threads reaches what the core frees next; one that does not
// end in the wait is kept on the reaper and reports to nobody.
TEST_F(WallWindDownTest, ReleasedPlayersHaveEndedWhenTheShutDownGoesOn) {
    // The client calls it once its event loop has ended, with no window left to answer in.
    testenv::allowStall(1000, "the core's shut-down waits for its players by design",
                        "ZorvaWindowController::ReleasePlayers");
    wall->StopAllPlayers();
    std::thread service([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stall.release();
    });
    {
        // Judged by itself: the stop before it and the test's thread are not the wait.
        const testenv::ProductCall release("ZorvaWindowController::ReleasePlayers");
        wall->ReleasePlayers(30000);
    }
    service.join();
    for (uint w = 0; w < kCells; ++w) {
        EXPECT_EQ(nullptr, wall->GetWindowPlayer(w)) << w;
    }
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_EQ(static_cast<int>(kCells), registry.deleted)
            << "players still running when the shut-down went on";
    }
}

TEST_F(WallWindDownTest, APlayerThatDoesNotEndIsLeftReportingToNobody) {
    // The client calls it once its event loop has ended, with no window left to answer in.
    testenv::allowStall(1000, "the core's shut-down waits for its players by design",
                        "ZorvaWindowController::ReleasePlayers");
    wall->StopAllPlayers();
    const auto start = Clock::now();
    {
        const testenv::ProductCall release("ZorvaWindowController::ReleasePlayers");
        wall->ReleasePlayers(300);
    }
    EXPECT_LT(msSince(start), 300 + kAtOnceMs) << "the wait outlasted its bound";
    for (uint w = 0; w < kCells; ++w) {
        EXPECT_EQ(nullptr, wall->GetWindowPlayer(w)) << w;
    }
    expectKeptAndSilent(kCells);
}

}  // namespace
