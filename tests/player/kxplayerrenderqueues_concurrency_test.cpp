// The engine frees a program's render queues when it resets its programs; the render engine's
// own thread must have let go of them by then, whatever its commands have done since its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output_setup_fakes.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayeroutputsetup.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player_fakes.h"

namespace {

using Q = KXPlayerEngineQueue;
using OutSetup = KXPlayerEngineOutputSetup;

// A real render engine whose thread can be held at the start of a pass, before it has looked
// at any program; each idle test it completes records what program 1 then holds.
class HeldRender : public KXPlayerRenderEngine {
public:
    int Step() override {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_hold) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_hold; });
                m_held = false;
            }
        }
        return KXPlayerRenderEngine::Step();
    }
    int IsIdle() override {
        const int idle = KXPlayerRenderEngine::IsIdle();
        KXPlayerProgram* program = FindProgram(1);
        std::lock_guard<std::mutex> lock(m_lock);
        m_active = program != nullptr && program->active;
        m_packets = program != nullptr ? program->videoPackets : nullptr;
        m_frames = program != nullptr ? program->videoDecoded : nullptr;
        ++m_idleTests;
        m_changed.notify_all();
        return idle;
    }

    void Hold() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    // Holds the render thread at the start of its next pass. A pass already under way may take
    // the wake-up, so the thread is woken until it is held. Generous bound: the render thread may
    // wait long on a loaded machine.
    bool HoldNextPass(KXPlayerMsgQueue* commands) {
        Hold();
        KXPlayerMsg nothing;
        KXPlayerMsgInit(&nothing, 0, 0, 0, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_held && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            commands->Put(&nothing);  // a full queue keeps the thread from sleeping anyway
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_held; });
        }
        return m_held;
    }
    int64_t IdleTests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_idleTests;
    }
    bool WaitIdleTestAfter(int64_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return m_idleTests > count; });
    }
    struct Seen {
        bool active;
        const void* packets;
        const void* frames;
    };
    Seen Program1() {
        std::lock_guard<std::mutex> lock(m_lock);
        return {m_active, m_packets, m_frames};
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_held = false;
    bool m_active = false;
    const void* m_packets = nullptr;
    const void* m_frames = nullptr;
    int64_t m_idleTests = 0;
};

HeldRender* gRender = nullptr;
KXPlayerRenderEngine* makeHeldRender() {
    gRender = new HeldRender();
    return gRender;
}
fakes::Counter gReaders;
KXPlayerSourceReader* makeReader() {
    return new fakes::FakeSourceReader(&gReaders);
}
const KXPlayerMakers kMakers = {
    &makeReader,     &setupfakes::makeDemux,   &setupfakes::makeMux,   &setupfakes::makeDataOut,
    &makeHeldRender, &setupfakes::makeEncoder, &setupfakes::makeCache, nullptr,
    nullptr};

KXPlayerMsg programList(int32_t program) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 15, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU32BE(1, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    return msg;
}

bool waitForReply(KXPlayerMsgQueue* replies, uint32_t id, std::vector<uint32_t>* seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    KXPlayerMsg msg;
    while (std::chrono::steady_clock::now() < deadline) {
        while (replies->Take(&msg) == 0) {
            seen->push_back(msg.id);
            if (msg.id == id) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string join(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) {
        text += (text.empty() ? "" : " ") + std::to_string(id);
    }
    return text.empty() ? "nothing" : text;
}

TEST(KxPlayerRenderQueuesThreads, ResetProgramsFreesNoQueueTheRenderThreadStillHolds) {
    // The program list of program 1 gives it render queues and sends them to the render engine
    // (40, 41, then the list as its set-up); the render thread is held at the start of a pass
    // while the engine resets its programs, as a stop chain's end does. Taken: the render thread
    // carried out the queue message and the set-up before the hold, as it does when they were
    // queued before a stop it took first. Pending: they wait in its queue when the reset comes.
    struct Case {
        const char* name;
        bool takenBeforeReset;
    };
    const Case cases[] = {{"taken", true}, {"pending", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXPlayerSetMakers(&kMakers);
        {
            KXPlayerEngine engine;
            auto owned = std::make_unique<OutSetup>();
            OutSetup* setup = owned.get();
            engine.SetCommandHandler(std::make_unique<KXPlayerEngineCommands>(std::move(owned)));
            KXPlayerMsgQueue component[4];
            for (KXPlayerMsgQueue& queue : component) {
                queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
            }
            engine.SetRenderComponentQueues(&component[0], &component[1], &component[2],
                                            &component[3]);
            auto* reader = new fakes::FakeSourceReader(&gReaders);
            reader->needsDemux = 1;
            engine.GetReadThread().AttachSourceReader(reader);
            setup->CreateOutputStage(&engine, 0);
            ASSERT_NE(gRender, nullptr);
            HeldRender* render = gRender;
            KXPlayerMsgQueue* replies = engine.Queue(Q::RenderReplies);
            std::vector<uint32_t> seen;
            KXPlayerMsg nothing;
            KXPlayerMsgInit(&nothing, 0, 0, 0, 0, 0);

            if (c.takenBeforeReset) {
                setup->OnProgramsRender(&engine, programList(1));
                ASSERT_TRUE(waitForReply(replies, 15, &seen))
                    << "waited for the render engine's answer to the set-up; it answered "
                    << join(seen);
            }
            ASSERT_TRUE(render->HoldNextPass(engine.Queue(Q::RenderCommands)))
                << "waited for the render thread's next pass";
            if (!c.takenBeforeReset) {
                setup->OnProgramsRender(&engine, programList(1));
            }
            KXPlayerProgramRecord* record = engine.FindProgram(1);
            ASSERT_NE(record, nullptr);
            ASSERT_NE(record->renderVideoPackets, nullptr);
            ASSERT_NE(record->renderVideoFrames, nullptr);

            setup->ResetPrograms(&engine);
            EXPECT_EQ(engine.FindProgram(1), nullptr);
            // Held at the start of a pass, the render thread makes no idle test until released.
            int64_t baseline = render->IdleTests();
            render->Release();
            if (!c.takenBeforeReset) {
                // The pass goes on with the commands left in its queue.
                ASSERT_TRUE(waitForReply(replies, 15, &seen))
                    << "waited for the render engine's answer to the set-up; it answered "
                    << join(seen);
                baseline = render->IdleTests();
                ASSERT_EQ(engine.Queue(Q::RenderCommands)->Put(&nothing), 0);
            }
            // That idle test looks at program 1's queues, freed or not.
            ASSERT_TRUE(render->WaitIdleTestAfter(baseline))
                << "waited for the render thread's idle test after the reset; " << baseline
                << " had been made";
            const HeldRender::Seen after = render->Program1();
            EXPECT_EQ(after.packets, nullptr) << "the render thread still holds a freed queue";
            EXPECT_EQ(after.frames, nullptr) << "the render thread still holds a freed queue";
            EXPECT_FALSE(after.active && (after.packets != nullptr || after.frames != nullptr));
        }
        gRender = nullptr;
        KXPlayerSetMakers(nullptr);
    }
}

// A stream announced just before it ends: its program list reaches the render engine (40, 41,
// the set-up 15) and a draining stop follows before the render thread has taken any of them.
// The render thread is held meanwhile, so all four wait in its queue. The stop is taken first,
// but the set-up it overtook is carried out (and answered) before the stop is.
TEST(KxPlayerRenderQueuesThreads, DrainingStopAnswersTheSetupQueuedAheadOfItFirst) {
    KXPlayerSetMakers(&kMakers);
    {
        KXPlayerEngine engine;
        auto owned = std::make_unique<OutSetup>();
        OutSetup* setup = owned.get();
        engine.SetCommandHandler(std::make_unique<KXPlayerEngineCommands>(std::move(owned)));
        KXPlayerMsgQueue component[4];
        for (KXPlayerMsgQueue& queue : component) {
            queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        engine.SetRenderComponentQueues(&component[0], &component[1], &component[2], &component[3]);
        auto* reader = new fakes::FakeSourceReader(&gReaders);
        reader->needsDemux = 1;
        engine.GetReadThread().AttachSourceReader(reader);
        setup->CreateOutputStage(&engine, 0);
        ASSERT_NE(gRender, nullptr);
        HeldRender* render = gRender;
        KXPlayerMsgQueue* commands = engine.Queue(Q::RenderCommands);
        KXPlayerMsgQueue* replies = engine.Queue(Q::RenderReplies);

        ASSERT_TRUE(render->HoldNextPass(commands)) << "waited for the render thread's next pass";
        // The wake-ups the hold needed are empty messages; the held pass takes one of them.
        KXPlayerMsg msg;
        while (replies->Take(&msg) == 0) {
        }
        setup->OnProgramsRender(&engine, programList(1));
        KXPlayerMsg stop;
        KXPlayerMsgInit(&stop, 4, 4321, 1, 0, 0);
        ASSERT_EQ(commands->Put(&stop), 0);
        render->Release();

        std::vector<uint32_t> seen;
        ASSERT_TRUE(waitForReply(replies, 4, &seen))
            << "waited for the render engine's answer to the draining stop; it answered "
            << join(seen);
        bool setupAnswered = false;
        for (uint32_t id : seen) {
            setupAnswered = setupAnswered || id == 15;
        }
        EXPECT_TRUE(setupAnswered) << "the set-up queued ahead of the stop is answered before it; "
                                   << "the render engine answered " << join(seen);
    }
    gRender = nullptr;
    KXPlayerSetMakers(nullptr);
}

}  // namespace
