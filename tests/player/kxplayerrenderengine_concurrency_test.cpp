#include "player/engine/kxplayerrenderengine.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The external master clock arrives on the caller's thread while the render thread opens and
// closes programs (set-up command 15 with parameter 0 and 1): the clock walks the programs while
// they come and go, and every set-up is still answered. Run under ThreadSanitizer.
TEST(KXPlayerRenderEngineThreads, MasterClockWhileProgramsOpenAndClose) {
    platform::setMonotonicClockSource(nullptr);
    KXPlayerMsgQueue commands, replies;
    for (KXPlayerMsgQueue* q : {&commands, &replies}) {
        q->Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    }
    KXPlayerRenderEngine engine;
    engine.SetCommandQueues(&commands, &replies);
    commands.SetEvents(engine.GetWakeEvent(), nullptr);
    ASSERT_EQ(engine.Start(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> clocks{0};
    std::thread clock([&] {
        for (int64_t pts = 0; !done.load(); pts += 3600) {
            engine.OnMasterClock(pts, 90000);
            clocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // Posts one set-up for programs 1..3 and waits (bounded) for its echo.
    auto setup = [&](int32_t param) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, 15, 0, param, 0, 0);
        const std::vector<uint8_t> payload = Harness::be32({3, 1, 2, 3});
        std::memcpy(msg.payload, payload.data(), payload.size());
        msg.length = static_cast<int32_t>(payload.size());
        while (commands.Put(&msg) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int waited = 0; waited < 10000; ++waited) {
            KXPlayerMsg reply;
            while (replies.Take(&reply) == 0) {
                if (reply.id == 15) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    constexpr int kRounds = 150;
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        answered += setup(0) ? 1 : 0;
        answered += setup(1) ? 1 : 0;
    }
    done = true;
    clock.join();
    engine.Stop();
    engine.Join();
    EXPECT_EQ(answered, 2 * kRounds);
    EXPECT_GT(clocks.load(), 0);
    EXPECT_EQ(engine.ProgramCount(), 0);
}

// The external master clock arrives on another thread while the render thread releases
// pictures by it. Each pts comes with its own rate and every pair the clock thread gives says
// 2 s, so a picture at 2.04 s (before 2 s plus the 50 ms lead) is due in every round; a pts read
// with the other pair's rate would put the clock at 0.18 s or 22.5 s. Run under
// ThreadSanitizer: the pair is written and read across threads.
TEST(KXPlayerRenderEngineThreads, ExternalMasterClockPairStaysWholeAcrossThreads) {
    Harness h;
    h.addProgram(true, false, nullptr, nullptr);
    h.engine.SetSyncMode(1, 3);
    KXPlayerProgram* p = h.program();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->videoRender, &h.videoFrames);
    p->started = 1;
    h.engine.OnMasterClock(180000, 90000);
    std::atomic<bool> done{false};
    std::atomic<int> clocks{0};
    std::thread clock([&] {
        for (int i = 0; !done.load(); ++i) {
            if (i % 2 == 0) {
                h.engine.OnMasterClock(16000, 8000);
            } else {
                h.engine.OnMasterClock(180000, 90000);
            }
            clocks.fetch_add(1);
        }
    });
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    constexpr int kRounds = 20000;
    constexpr int64_t kPicturePts = 183600;  // 2.04 s at 90 kHz
    int held = 0;
    int rounds = 0;
    // Both threads run at once for every round after the clock thread's first pair.
    while (clocks.load() == 0) {
        std::this_thread::yield();
    }
    for (; rounds < kRounds; ++rounds) {
        Harness::putFrame(&h.videoFrames, kPicturePts, 90000);
        if (p->ReleaseVideo(0, state) != 1) {
            ++held;
        }
        h.videoFrames.PopFront();
    }
    done = true;
    clock.join();
    EXPECT_EQ(held, 0) << "pictures held back in " << rounds << " rounds while the clock thread "
                       << "gave " << clocks.load() << " pairs of 2 s";
    EXPECT_EQ(p->lastShownVideoPts, kPicturePts);
}

// The sync mode changes on another thread while the render passes read it: each change (the
// mode and the clock state it clears) lands between two passes, and the last one stays. Run
// under ThreadSanitizer: the mode and the clock state are read all through a pass.
TEST(KXPlayerRenderEngineThreads, SyncModeChangesBetweenPasses) {
    Harness h;
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step(2);
    KXPlayerProgram* p = h.program();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->videoRender, &h.videoFrames);
    h.engine.OnMasterClock(180000, 90000);
    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    std::thread changer([&] {
        for (int i = 0; !done.load(); ++i) {
            h.engine.SetSyncMode(i % 2 == 0 ? 1 : -1, i % 2 == 0 ? 3 : 1);
            flips.fetch_add(1);
        }
        h.engine.SetSyncMode(1, 3);
    });
    while (flips.load() == 0) {
        std::this_thread::yield();
    }
    constexpr int kRounds = 3000;
    int64_t pts = 0;
    int shown = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Three pictures 40 ms apart are enough buffered for the program to start (again).
        while (h.videoFrames.Count() < 3) {
            Harness::putFrame(&h.videoFrames, pts += 3600, 90000);
        }
        h.step();
        shown += h.consumeReady(&h.videoFrames);
        if (h.videoFrames.Count() == 3) {
            h.videoFrames.PopFront();
        }
    }
    const int during = flips.load();
    done = true;
    changer.join();
    EXPECT_GT(during, 1) << "the changes ran beside the passes";
    EXPECT_GT(shown, 0) << "the passes released pictures";
    EXPECT_EQ(p->syncMode, 3);
    h.step();
    EXPECT_EQ(p->syncMode, 3) << "a pass keeps the mode it was given";
}

// Puts one 160-sample mono frame, every byte `fill`, into a frame queue, unmarked.
void putSound(KXPlayerFrameQueue* queue, int64_t pts, uint8_t fill) {
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->frame, nullptr);
    av_frame_unref(slot->frame);
    slot->frame->format = AV_SAMPLE_FMT_S16;
    slot->frame->nb_samples = 160;
    slot->frame->sample_rate = 8000;
    av_channel_layout_default(&slot->frame->ch_layout, 1);
    ASSERT_EQ(av_frame_get_buffer(slot->frame, 0), 0);
    std::memset(slot->frame->data[0], fill, 320);
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->format = KX_PLAYER_SAMPLEFMT_S16;
    slot->pts = pts;
    slot->clockRate = 8000;
    slot->mark = 0;
    slot->sampleRate = 8000;
    slot->channels = 1;
    slot->bitsPerSample = 16;
    slot->samples = 160;
    queue->Commit();
}

// What a sound output's fill thread took from the queue: the pts and whether the 320 bytes were
// all `fill`.
struct Played {
    int64_t pts;
    int fill;  // the common byte, or -1 when the bytes differ
};

// A sound underrun while frames that are not yet due wait in the queue: the render thread puts
// a silence frame in front of them while a fill thread (as the sound output's does) takes every
// ready frame, copies its samples and pops it. Each round the fill thread must get the played
// frame, the silence, then the two waiting frames, each whole. Run under ThreadSanitizer: the
// silence must not be moved in while the fill thread reads the front.
TEST(KXPlayerRenderEngineThreads, SilenceGoesAheadOfWaitingSoundWhileTheFillThreadReads) {
    Harness h;
    h.addProgram(true, true, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    ASSERT_NE(p, nullptr);
    p->SetLatencyMode(1);
    p->started = 1;
    p->startTick = static_cast<uint64_t>(renderfix::clockMs().load());
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    state.audioQueuedMs = 0;

    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::vector<Played> played;
    std::thread fill([&] {
        uint8_t block[320];
        while (!done.load()) {
            KXPlayerFrameSlot* slot = h.audioFrames.FrontReady();
            if (slot == nullptr) {
                std::this_thread::yield();
                continue;
            }
            const int bytes = slot->samples * slot->channels * (slot->bitsPerSample / 8);
            int common = -1;
            if (bytes == 320 && slot->frame != nullptr && slot->frame->data[0] != nullptr) {
                std::memcpy(block, slot->frame->data[0], sizeof block);
                common = block[0];
                for (uint8_t b : block) {
                    common = b == block[0] ? common : -1;
                }
            }
            played.push_back({slot->pts, common});
            h.audioFrames.PopFront();
            taken.fetch_add(1);
        }
    });
    auto waitTaken = [&](int n) {
        for (int waited = 0; waited < 10000 && taken.load() < n; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return taken.load() >= n;
    };

    constexpr int kRounds = 200;
    constexpr int64_t kStep = 160;  // one frame of 160 samples at 8 kHz
    bool inTime = true;
    for (int round = 0; round < kRounds && inTime; ++round) {
        const int64_t base = round * 4 * kStep;
        const uint8_t fillByte = static_cast<uint8_t>(1 + round % 100);
        putSound(&h.audioFrames, base, fillByte);
        ASSERT_EQ(p->ReleaseAudio(0, state), 1);
        inTime = waitTaken(4 * round + 1);
        // Two frames wait, not yet released; the output has run dry.
        putSound(&h.audioFrames, base + 2 * kStep, static_cast<uint8_t>(fillByte + 100));
        putSound(&h.audioFrames, base + 3 * kStep, static_cast<uint8_t>(fillByte + 100));
        p->CheckStarvation(state);
        ASSERT_EQ(p->silenceActive, 1) << "round " << round;
        EXPECT_EQ(p->ReleaseAudio(0, state), 1);
        EXPECT_EQ(p->ReleaseAudio(0, state), 1);
        inTime = inTime && waitTaken(4 * round + 4);
    }
    done = true;
    fill.join();
    ASSERT_TRUE(inTime);
    ASSERT_EQ(played.size(), static_cast<size_t>(4 * kRounds));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t base = round * 4 * kStep;
        const int fillByte = 1 + round % 100;
        const Played* r = &played[4 * round];
        EXPECT_EQ(r[0].pts, base);
        EXPECT_EQ(r[0].fill, fillByte);
        EXPECT_EQ(r[1].pts, base + kStep) << "the silence comes before the waiting frames";
        EXPECT_EQ(r[1].fill, 0);
        EXPECT_EQ(r[2].pts, base + 2 * kStep);
        EXPECT_EQ(r[2].fill, fillByte + 100);
        EXPECT_EQ(r[3].pts, base + 3 * kStep);
        EXPECT_EQ(r[3].fill, fillByte + 100);
    }
}

}  // namespace
