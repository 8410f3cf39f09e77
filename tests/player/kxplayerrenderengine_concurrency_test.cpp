#include "player/engine/kxplayerrenderengine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/player/render_fixtures.h"
#include "tests/player/scripted_component.h"

namespace {

using renderfix::Harness;
using renderfix::ScriptedDecoder;

// The render engine on its own "Render" thread: the test thread writes packets and posts
// commands, the scripted component's thread takes the pictures and answers; every picture
// arrives once, in order, and a stop ends it all. Run under ThreadSanitizer too.
TEST(KXPlayerRenderEngineThreads, RenderThreadWithComponentThread) {
    platform::setMonotonicClockSource(nullptr);
    KXPlayerMsgQueue commands, replies, a, b;
    for (KXPlayerMsgQueue* q : {&commands, &replies, &a, &b}) {
        q->Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    }
    MBUFFER packets{};
    MBUFFERInit(nullptr, 1 << 20, &packets);
    KXPlayerFrameQueue frames(5, -1);
    {
        KXPlayerRenderEngine engine;
        renderfix::ScriptedComponent component(&a, &b);
        engine.SetCommandQueues(&commands, &replies);
        engine.SetComponentQueues(&a, &b);
        commands.SetEvents(engine.GetWakeEvent(), nullptr);
        a.SetEvents(engine.GetWakeEvent(), nullptr);
        MBUFFERSetCommitEvent(engine.GetWakeEvent(), &packets);
        engine.AttachDisplay();
        engine.SetRenderAdapter(&component);
        ASSERT_EQ(engine.Start(), 0);

        auto post = [&](uint32_t id, int32_t param, int32_t type, std::vector<uint8_t> payload) {
            KXPlayerMsg msg;
            KXPlayerMsgInit(&msg, id, 0, param, type, 0);
            if (!payload.empty()) {
                std::memcpy(msg.payload, payload.data(), payload.size());
            }
            msg.length = static_cast<int32_t>(payload.size());
            while (commands.Put(&msg) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        std::vector<uint8_t> queues = Harness::be32({1});
        Harness::append64(&queues, static_cast<int64_t>(renderfix::address(&packets)));
        Harness::append64(&queues, 0);
        Harness::append64(&queues, static_cast<int64_t>(renderfix::address(&frames)));
        Harness::append64(&queues, 0);
        post(41, 0, 0, queues);
        post(14, 0x2, 1, Harness::be32({-1, 100}));
        std::vector<uint8_t> decoder;
        Harness::append64(&decoder,
                          static_cast<int64_t>(renderfix::address(new ScriptedDecoder(false))));
        post(10, 1, 1, decoder);
        post(15, 0, 0, Harness::be32({1, 1}));
        std::vector<uint8_t> play;
        Harness::append64(&play, -1);
        Harness::append64(&play, 0);
        auto tail = Harness::be32({1, 0, 0});
        play.insert(play.end(), tail.begin(), tail.end());
        post(3, 0, 0, play);

        constexpr int kPackets = 60;
        for (int i = 0; i < kPackets; ++i) {
            MBUFFERFrameInfo info{};
            info.timestamp = i * 900;  // 10 ms apart
            info.timestamp2 = -1;
            if (i == 0)
                info.flags |= 1u << 28;
            const uint8_t byte = 0x55;
            while (MBUFFERWriteWithInfo(&byte, 1, &info, &packets) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int waited = 0; waited < 10000 && component.pictures().size() < kPackets - 1;
             waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto shown = component.pictures();
        ASSERT_EQ(shown.size(), static_cast<size_t>(kPackets - 1));
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].pts, static_cast<int64_t>(i) * 900);
        }
        post(4, 0, 0, {});
        bool stopped = false;
        for (int waited = 0; waited < 5000 && !stopped; waited += 5) {
            KXPlayerMsg msg;
            while (replies.Take(&msg) == 0) {
                stopped = stopped || msg.id == 4;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(stopped);
        engine.Stop();
        engine.Join();
        MBUFFERSetCommitEvent(nullptr, &packets);
    }
    MBUFFERReset(1, &packets);
}

}  // namespace
