// The reaper of players that their owners are done with: a player whose stop hangs is taken at
// once, logged by name when it overruns the bound, kept while it may still run and deleted when
// it ends; and the event gate that keeps a handed-off player's events from its owner.

#include "streamservice/zorvaplayerreaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "stub_player.h"
#include "support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A player whose stop does not return until the test lets it, as one whose stream service has
// stopped answering; it counts itself out when deleted.
class HangingPlayer : public streamtest::StubPlayer {
public:
    explicit HangingPlayer(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~HangingPlayer() override { m_deleted->fetch_add(1); }
    int Stop(int32_t program, int32_t keepOutput) override {
        std::unique_lock<std::mutex> guard(lock);
        stopped = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        return ZorvaMediaPlayer::Stop(program, keepOutput);
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    bool released = false;

private:
    std::atomic<int>* m_deleted;
};

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ZorvaPlayerReaper, HangingPlayerIsTakenAtOnceLoggedKeptAndDeletedWhenItEnds) {
    testenv::LogCapture log;
    std::atomic<int> deleted{0};
    auto reaper = std::make_unique<ZorvaPlayerReaper>(100);
    auto* hanging = new HangingPlayer(&deleted);
    auto* quick = new HangingPlayer(&deleted);
    quick->release();

    const auto start = Clock::now();
    reaper->Retire(hanging, "window 3");
    reaper->Retire(quick, "window 4");
    EXPECT_LT(msSince(start), 200) << "handing two players over waited for them";

    // The quick one goes; the hanging one is logged once past the bound and kept.
    ASSERT_FALSE(reaper->WaitIdle(400)) << "a player whose stop hangs was counted as ended";
    EXPECT_EQ(1, deleted.load()) << "only the player that ended is deleted";
    EXPECT_EQ(1, reaper->Pending());
    EXPECT_EQ(1, reaper->Overdue());
    {
        std::lock_guard<std::mutex> guard(hanging->lock);
        EXPECT_TRUE(hanging->stopped) << "the hanging player was not told to stop";
    }

    hanging->release();
    ASSERT_TRUE(reaper->WaitIdle(10000)) << "the released player was not deleted within 10 s";
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(0, reaper->Pending());
    reaper.reset();
    EXPECT_TRUE(log.contains("(window 3) did not end within 100 ms; kept until it does"));
    EXPECT_FALSE(log.contains("(window 4) did not end"));
}

TEST(ZorvaPlayerReaper, KeepIsHeldUntilThePlayerIsDeleted) {
    std::atomic<int> deleted{0};
    ZorvaPlayerReaper reaper(5000);
    auto* player = new HangingPlayer(&deleted);
    auto keep = std::make_shared<int>(7);
    std::weak_ptr<int> watch = keep;
    reaper.Retire(player, "dialog", std::move(keep));
    {
        std::unique_lock<std::mutex> guard(player->lock);
        ASSERT_TRUE(player->changed.wait_for(guard, std::chrono::seconds(10), [player] {
            return player->stopped;
        })) << "the player was not told to stop within 10 s";
    }
    EXPECT_FALSE(watch.expired()) << "let go of while the player runs";
    player->release();
    ASSERT_TRUE(reaper.WaitIdle(10000));
    EXPECT_TRUE(watch.expired()) << "still held after the player was deleted";
    reaper.Retire(nullptr, "none");
    EXPECT_EQ(0, reaper.Pending());
}

struct Owner {
    std::atomic<int> events{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> hold{false};
    static int onEvent(unsigned, unsigned, KXMediaPlayer*, void* owner) {
        auto* self = static_cast<Owner*>(owner);
        self->inside.store(true);
        while (self->hold.load()) {
            std::this_thread::yield();
        }
        self->events.fetch_add(1);
        return 0;
    }
};

TEST(ZorvaPlayerEventGate, ClosedGateDropsEventsAndCloseWaitsForOneInFlight) {
    std::atomic<int> deleted{0};
    HangingPlayer player(&deleted);
    player.release();
    Owner owner;
    auto gate = std::make_shared<ZorvaPlayerEventGate>(&Owner::onEvent, &owner);
    gate->Attach(&player);
    KXPlayerEventCallback callback = player.GetEventCallback();
    ASSERT_NE(nullptr, callback);
    callback(2, 1, &player, player.GetCallbackUserData());
    EXPECT_EQ(1, owner.events.load());

    // An event in flight when the owner closes: the close returns only after it has left.
    owner.inside.store(false);
    owner.hold.store(true);
    std::thread late([&] { callback(3, 1, &player, player.GetCallbackUserData()); });
    while (!owner.inside.load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        gate->Close();
        closed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "the close did not wait for the event in flight";
    owner.hold.store(false);
    late.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(2, owner.events.load());

    callback(4, 1, &player, player.GetCallbackUserData());
    EXPECT_EQ(2, owner.events.load()) << "an event passed a closed gate";
}

// A close from inside the gate's own event (a hook that closes its window) does not wait for
// itself.
TEST(ZorvaPlayerEventGate, CloseFromItsOwnEventReturns) {
    std::atomic<int> deleted{0};
    HangingPlayer player(&deleted);
    player.release();
    struct Self {
        std::shared_ptr<ZorvaPlayerEventGate> gate;
        int events = 0;
    } self;
    self.gate = std::make_shared<ZorvaPlayerEventGate>(
        [](unsigned, unsigned, KXMediaPlayer*, void* data) {
            auto* s = static_cast<Self*>(data);
            ++s->events;
            s->gate->Close();
            return 0;
        },
        &self);
    self.gate->Attach(&player);
    std::thread event([&] {
        player.GetEventCallback()(2, 1, &player, player.GetCallbackUserData());
        player.GetEventCallback()(2, 1, &player, player.GetCallbackUserData());
    });
    event.join();
    EXPECT_EQ(1, self.events);
}

}  // namespace
