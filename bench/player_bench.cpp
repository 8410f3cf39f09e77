// The media engine's spine: what idle players cost and how long a command takes to come back.
//
// Idle: 64 players with their media threads and a render-engine thread each, after set-up and a
// first command round, measured as process CPU time over one second of wall time.
// Round trip: a command posted on the caller's thread until the callback has seen its event,
// once answered by the engine itself (on the media thread) and once routed through the render
// engine's thread and back.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/kxmediaplayer.h"
#include "util/base/kxwclock.h"

namespace {

// Acknowledges every render command the way the render engine does: the message itself goes
// back on the render replies.
class EchoRenderEngine : public KXPlayerRenderEngine {
public:
    explicit EchoRenderEngine(KXPlayerEngine* engine)
        : worker_(this),
          commands_(engine->Queue(KXPlayerEngineQueue::RenderCommands)),
          replies_(engine->Queue(KXPlayerEngineQueue::RenderReplies)) {
        commands_->SetEvents(worker_.GetWakeEvent(), nullptr);
    }
    ~EchoRenderEngine() override { commands_->SetEvents(nullptr, nullptr); }
    int Start() override { return worker_.Start(); }
    int Stop() override { return worker_.Stop(); }
    int Join() override { return worker_.Join(); }
    int Step() override { return 0; }
    int IsIdle() override { return commands_->IsEmpty(); }
    void SetTranscodeDriven(int) override {}
    void SetRenderAdapter(KXPlayerRenderAdapter*) override {}
    KXWEvent* GetWakeEvent() override { return worker_.GetWakeEvent(); }

private:
    class Worker : public KXPlayerCondThread {
    public:
        explicit Worker(EchoRenderEngine* owner) : owner_(owner) {}
        int Run(int* didWork) override {
            KXPlayerMsg msg;
            if (owner_->commands_->Take(&msg) == 0) {
                owner_->replies_->Put(&msg);
                *didWork = 1;
            }
            return 0;
        }
        int IsIdle() override { return owner_->commands_->IsEmpty(); }

    private:
        EchoRenderEngine* owner_;
    };
    Worker worker_;
    KXPlayerMsgQueue* commands_;
    KXPlayerMsgQueue* replies_;
};

// Answers a close-program command at once with its reply; makes the echoing render engine.
class AnsweringHandler : public KXPlayerCommandHandler {
public:
    void HandleCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) override {
        if (msg.id == 5) {
            engine->GetReplyQueue()->Post(5, msg.arg, 0, msg.type, 0);
        }
    }
    void HandleWorkerMessage(KXPlayerEngine*, int, int32_t, const KXPlayerMsg&) override {}
    void StepCommand(KXPlayerEngine*, int*) override {}
    void EnterStopChain(KXPlayerEngine*, int32_t, int32_t, int32_t) override {}
    int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) override {
        if (kind == 0 && engine->GetRenderEngine() == nullptr) {
            auto* render = new EchoRenderEngine(engine);
            engine->SetRenderEngine(render);
            render->Start();
        }
        return 0;
    }
    void SetCompositionMode(KXPlayerEngine*, int32_t, int32_t, int32_t) override {}
    void CloseOutputs(KXPlayerEngine*, int32_t) override {}
    void ResetPrograms(KXPlayerEngine*) override {}
};

// Counts events and lets the caller wait for the next one.
struct EventWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t seen = 0;

    static int Callback(unsigned code, unsigned, KXMediaPlayer*, void* userData) {
        auto* waiter = static_cast<EventWaiter*>(userData);
        if (code == kKXEventProgramStatus || code == kKXEventVolumeApplied) {
            std::lock_guard<std::mutex> guard(waiter->mutex);
            ++waiter->seen;
            waiter->changed.notify_one();
        }
        return 0;
    }
    void waitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return seen >= count; });
    }
};

std::unique_ptr<KXMediaPlayer> makePlayer(EventWaiter* waiter) {
    auto player = std::make_unique<KXMediaPlayer>();
    player->SetCommandHandler(std::make_unique<AnsweringHandler>());
    player->SetEventCallback(EventWaiter::Callback);
    player->SetCallbackUserData(waiter);
    player->CreateOutputStage(0);
    player->Start();
    return player;
}

void stopPlayer(KXMediaPlayer* player) {
    player->KXPlayerCondThread::Stop();
    player->Join();
}

void BM_IdlePlayersCpu(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<EventWaiter> waiters(static_cast<size_t>(count));
    std::vector<std::unique_ptr<KXMediaPlayer>> players;
    for (int i = 0; i < count; ++i) {
        players.push_back(makePlayer(&waiters[static_cast<size_t>(i)]));
        // One round of each kind, so both threads of the player have run before they idle.
        players.back()->CloseProgram(1);
        players.back()->SetVolume(1, 1.0f);
        waiters[static_cast<size_t>(i)].waitFor(2);
    }
    double cpuMsPerSecond = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const uint64_t wallStart = KXWGetTickCount();
        KXWSleep(1000);
        const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const double wallMs = static_cast<double>(KXWGetTickCount() - wallStart);
        cpuMsPerSecond = cpuMs * 1000.0 / wallMs;
        state.SetIterationTime(wallMs / 1000.0);
    }
    state.counters["threads"] = count * 2;
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
    state.counters["cpu_percent"] = cpuMsPerSecond / 10.0;
    for (auto& player : players) {
        stopPlayer(player.get());
    }
}
BENCHMARK(BM_IdlePlayersCpu)
    ->Arg(64)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A command answered by the engine on the media thread: post, wake, engine pass, reply, event.
void BM_CommandRoundTrip(benchmark::State& state) {
    EventWaiter waiter;
    auto player = makePlayer(&waiter);
    uint64_t expected = 0;
    for (auto _ : state) {
        player->CloseProgram(1);
        waiter.waitFor(++expected);
    }
    stopPlayer(player.get());
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A render command: routed to the render engine's thread, acknowledged, routed back to the player.
void BM_RenderCommandRoundTrip(benchmark::State& state) {
    EventWaiter waiter;
    auto player = makePlayer(&waiter);
    uint64_t expected = 0;
    for (auto _ : state) {
        player->SetVolume(1, 0.5f);
        waiter.waitFor(++expected);
    }
    stopPlayer(player.get());
}
BENCHMARK(BM_RenderCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
