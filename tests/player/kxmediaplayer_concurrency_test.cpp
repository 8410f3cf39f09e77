#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "player/codec/kxplayerencodepipeline.h"
#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerframequeue.h"
#include "player_fakes.h"
#include "util/base/kxwclock.h"
#include "support/eventually.h"

namespace {

using testenv::eventually;

// One player's whole life on a caller thread: set-up, media thread, a start that the fake handler
// answers, events back on the callback, then stop, join and destroy.
void playerLife(int index, std::atomic<int>* completed, fakes::Counter* sources) {
    fakes::HandlerLog log;
    log.startReplies = true;
    fakes::EventLog events;
    auto player = std::make_unique<KXMediaPlayer>();
    player->SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log));
    player->SetEventCallback(fakes::EventLog::Callback);
    player->SetCallbackUserData(&events);
    player->SetWorkMode(2);
    player->CreateOutputStage(0);
    // Every other player hands over a data source that is still queued when it is destroyed.
    if (index % 2 == 0) {
        player->SetDataSource(new fakes::CountingDataSource(sources), 0);
    }
    ASSERT_EQ(player->Start(), 0);
    ASSERT_EQ(player->Start(index % 3 == 0 ? -1 : index, 0, -1, 1, 1), 0);
    ASSERT_TRUE(eventually([&] { return events.count(index % 3 == 0 ? 1 : 2) > 0; }));
    player->SetVolume(index % 3 == 0 ? 0 : index, 0.5f);
    // The echoing render engine acknowledges the volume; it comes back as event 7.
    ASSERT_TRUE(eventually([&] { return events.count(7) > 0; }));
    player->KXPlayerCondThread::Stop();
    ASSERT_EQ(player->Join(), 0);
    if (index % 2 == 0) {
        player->SetDataSource(new fakes::CountingDataSource(sources), 0);
    }
    player.reset();
    EXPECT_EQ(log.renderEngines.alive(), 0);
    ++*completed;
}

TEST(KxMediaPlayerConcurrencyTest, SixtyFourPlayersFromFourThreads) {
    // 64 players made, driven and destroyed from 4 threads join all threads and free all objects.
    std::atomic<int> completed{0};
    fakes::Counter sources;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &completed, &sources] {
            for (int i = 0; i < 16; ++i) {
                playerLife(t * 16 + i, &completed, &sources);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(completed.load(), 64);
    EXPECT_GT(sources.made.load(), 0);
    EXPECT_EQ(sources.alive(), 0);
}

TEST(KxMediaPlayerConcurrencyTest, CallersPostWhileTheMediaThreadRuns) {
    // Commands posted from 4 caller threads reach the handler once each and come back as events.
    fakes::HandlerLog log;
    log.replyToCommands = true;
    fakes::EventLog events;
    KXMediaPlayer player;
    player.SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log));
    player.SetEventCallback(fakes::EventLog::Callback);
    player.SetCallbackUserData(&events);
    ASSERT_EQ(player.Start(), 0);
    std::atomic<int> posted{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&player, &posted, t] {
            for (int i = 0; i < 200; ++i) {
                while (player.CloseProgram(t * 1000 + i) == -2) {
                    KXWSleep(1);  // the queue is full: the engine takes one per pass
                }
                ++posted;
                player.GetProgramStatus(t * 1000 + i);
                player.GetOutputState(-1);
                player.IsIdle();
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(eventually([&] { return log.commandTypes().size() == 800u; }));
    // Every command was answered with a close reply, which the player turned into event 2.
    ASSERT_TRUE(eventually([&] { return events.count(2) == 800u; }));
    player.KXPlayerCondThread::Stop();
    EXPECT_EQ(player.Join(), 0);
    EXPECT_EQ(posted.load(), 800);
}

TEST(KxMediaPlayerConcurrencyTest, DestroyEngineWhileTheMediaThreadRuns) {
    // The engine can be destroyed and made again while the media thread keeps passing.
    fakes::HandlerLog log;
    KXMediaPlayer player;
    player.SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log));
    ASSERT_EQ(player.Start(), 0);
    for (int i = 0; i < 50; ++i) {
        player.SetRenderEnable(1);
        player.DestroyEngine();
        ASSERT_EQ(player.CreateEngine(), 0);
        player.SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log));
    }
    player.KXPlayerCondThread::Stop();
    EXPECT_EQ(player.Join(), 0);
}

TEST(KxMediaPlayerConcurrencyTest, QueuePutWakesAWaitingConsumer) {
    // A consumer that waits on the put event under its idle test never misses a message.
    KXPlayerMsgQueue queue;
    queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    KXWEvent event;
    KXWEventCreate(&event);
    queue.SetEvents(&event, nullptr);
    std::atomic<int> received{0};
    std::thread consumer([&] {
        while (received.load() < 1000) {
            KXPlayerMsg msg;
            if (queue.Take(&msg) == 0) {
                ++received;
                continue;
            }
            KXWEventLock(&event);
            if (queue.IsEmpty()) {
                KXWEventWait(&event);
            }
            KXWEventUnlock(&event);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        while (queue.Post(1, static_cast<uint32_t>(i), 0, 0, 0) == -2) {
            KXWSleep(0);
        }
    }
    consumer.join();
    EXPECT_EQ(received.load(), 1000);
    queue.Destroy();
    KXWEventDestroy(&event);
}

// An encode pipeline that reads the given frame queues: each step takes every frame waiting, and
// it is idle (so the transcode thread sleeps without a time-out) while they are empty.
class QueueReadingPipeline : public KXPlayerEncodePipeline {
public:
    void Read(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video) {
        audio_.store(audio);
        video_.store(video);
    }
    int Step() override {
        ++steps;
        for (KXPlayerFrameQueue* queue : {audio_.load(), video_.load()}) {
            while (queue != nullptr && queue->PopFront() == 0) {
            }
        }
        return 0;
    }
    int IsIdle() override {
        for (KXPlayerFrameQueue* queue : {audio_.load(), video_.load()}) {
            if (queue != nullptr && queue->Count() > 0) {
                return 0;
            }
        }
        return 1;
    }
    int GetInputQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video) override {
        *audio = audio_.load();
        *video = video_.load();
        return 0;
    }
    void GetMediaInfo(RTSPMEDIAINFO* info) override { *info = RTSPMEDIAINFO{}; }
    std::atomic<int> steps{0};

private:
    std::atomic<KXPlayerFrameQueue*> audio_{nullptr};
    std::atomic<KXPlayerFrameQueue*> video_{nullptr};
};

// Puts one frame into the queue as a producer does: commit, then signal the consumer.
void putFrame(KXPlayerFrameQueue* queue) {
    ASSERT_NE(queue->Reserve(0), nullptr);
    ASSERT_EQ(queue->Commit(), 0);
    queue->SignalConsumer();
}

// Waits until the pipeline's step count has stayed the same for a while: the thread sleeps.
int settledSteps(const QueueReadingPipeline& pipeline) {
    int steps = pipeline.steps.load();
    for (;;) {
        KXWSleep(100);
        const int now = pipeline.steps.load();
        if (now == steps) {
            return now;
        }
        steps = now;
    }
}

TEST(KxMediaPlayerConcurrencyTest, HandedInFrameQueuesWakeTheTranscodeThread) {
    // A frame put into a handed-in queue wakes the sleeping transcode thread; a queue that was
    // replaced or taken back no longer signals it, nor anything once the player is gone.
    KXPlayerFrameQueue audio(5, 0), video(5, 0), audio2(5, 0), video2(5, 0);
    auto player = std::make_unique<KXMediaPlayer>();
    ASSERT_NE(player->GetEngine(), nullptr);
    auto* pipeline = new QueueReadingPipeline();
    pipeline->Read(&audio, &video);
    player->GetEngine()->GetTranscodeThread().AttachEncoder(pipeline);
    ASSERT_EQ(player->SetExternalFrameQueues(&audio, &video), 0);
    for (KXPlayerFrameQueue* queue : {&audio, &video}) {
        settledSteps(*pipeline);
        putFrame(queue);
        EXPECT_TRUE(eventually([&] { return queue->Count() == 0; }, 5000));
    }

    // Replaced: the new queues wake the thread, the old ones no longer do.
    ASSERT_EQ(player->SetExternalFrameQueues(&audio2, &video2), 0);
    pipeline->Read(&audio2, &video2);
    settledSteps(*pipeline);
    putFrame(&video2);
    EXPECT_TRUE(eventually([&] { return video2.Count() == 0; }, 5000));
    for (KXPlayerFrameQueue* old : {&audio, &video}) {
        const int before = settledSteps(*pipeline);
        putFrame(old);
        KXWSleep(300);
        EXPECT_EQ(pipeline->steps.load(), before);
        old->Clear();
    }

    // Taken back: nothing signals the thread any more.
    ASSERT_EQ(player->SetExternalFrameQueues(nullptr, nullptr), 0);
    const int before = settledSteps(*pipeline);
    putFrame(&audio2);
    KXWSleep(300);
    EXPECT_EQ(pipeline->steps.load(), before);
    audio2.Clear();

    // Destroyed with queues handed in: signalling them afterwards touches no freed event.
    ASSERT_EQ(player->SetExternalFrameQueues(&audio2, &video2), 0);
    player.reset();
    putFrame(&audio2);
    putFrame(&video2);
}

}  // namespace

namespace {

fakes::Counter gConcurrentReaders;
KXPlayerSourceReader* makeConcurrentReader() {
    return new fakes::FakeSourceReader(&gConcurrentReaders);
}
const KXPlayerMakers kConcurrentMakers = {
    &makeConcurrentReader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Counts the replies of one type that reach the player.
class CountingPlayer : public KXMediaPlayer {
public:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        if (reply.id == 6) {
            ++speedReplies;
        }
    }
    std::atomic<int> speedReplies{0};
};

}  // namespace

TEST(KxMediaPlayerConcurrencyTest, EngineCommandsFromSeveralThreadsWhileWorkersAnswer) {
    // The player's own handler on its media thread, workers answering on another thread, speed
    // changes posted from four threads: each is executed once and answered once.
    KXPlayerSetMakers(&kConcurrentMakers);
    fakes::EventLog events;
    CountingPlayer player;
    player.SetEventCallback(fakes::EventLog::Callback);
    player.SetCallbackUserData(&events);
    KXPlayerEngine* engine = player.GetEngine();
    engine->SetRenderEngine(new fakes::PassiveRenderEngine());
    fakes::ScriptedWorkers workers(engine);
    std::atomic<bool> answering{true};
    std::thread answerer([&] {
        while (answering.load()) {
            workers.answer();
            KXWSleep(1);
        }
    });
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(player.OpenURL("file:///media/a.ts", 1), 0);
    ASSERT_EQ(player.Start(-1, 0, -1, 1, 1), 0);
    ASSERT_TRUE(eventually([&] { return player.GetPlayerStatus() == kKXPlayerStarted; }));

    constexpr int kThreads = 4;
    constexpr int kPerThread = 20;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&player, t] {
            for (int i = 0; i < kPerThread; ++i) {
                while (player.SetSpeed(t + 1, i % 2 + 1) == -2) {
                    KXWSleep(1);  // the command queue is full
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(eventually([&] { return player.speedReplies.load() == kThreads * kPerThread; }));
    ASSERT_EQ(player.Stop(-1, 0), 0);
    ASSERT_TRUE(eventually([&] { return player.GetPlayerStatus() == kKXPlayerIdle; }));
    player.KXPlayerCondThread::Stop();
    EXPECT_EQ(player.Join(), 0);
    answering.store(false);
    answerer.join();
    EXPECT_EQ(player.speedReplies.load(), kThreads * kPerThread);
    EXPECT_EQ(engine->GetStateWord()->load(), 0);
    KXPlayerSetMakers(nullptr);
}
