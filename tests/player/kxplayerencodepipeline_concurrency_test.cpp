#include "player/codec/kxplayerencodepipeline.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "player/engine/kxplayerframequeue.h"
#include "player/io/kxplayerdataout.h"
#include "player/kxmediaplayer.h"
#include "util/container/mbuffersys.h"

// The encode pipeline on the transcode thread of a whole player, as talk-back runs it: a caller
// thread fills the talk frame queue while the media, transcode and write threads run; the output
// receives the encoded bytes and the player the level events.
namespace {

// Counts what the engine writes into its input buffer.
class CountingOut : public KXPlayerDataOut {
public:
    int Open() override {
        m_state = 1;
        return 0;
    }
    int Process(int* didWork) override {
        KXPlayerDataOut::Process(didWork);
        if (m_input != nullptr) {
            const int32_t n = MBUFFERSYSBufferDataSize(m_input);
            if (n > 0) {
                std::vector<uint8_t> chunk(static_cast<size_t>(n));
                MBUFFERSYSBufferRead(chunk.data(), n, m_input);
                total += n;
            }
        }
        return 0;
    }
    std::atomic<int64_t> total{0};
};

class LevelPlayer : public KXMediaPlayer {
public:
    void OnEngineReply(const KXPlayerMsg& reply) override {
        if (reply.id == 16 && reply.param == 6) {
            ++levels;
        }
    }
    std::atomic<int> levels{0};
};

// Two seconds of talk-back through the player's threads: the packed G.711 stream grows by at
// least the sound given, and level events arrive.
TEST(EncodePipelineConcurrencyTest, TalkBackRunsOnThePlayersThreads) {
    auto* out = new CountingOut();
    KXPlayerFrameQueue queue(20, 2048);
    {
        LevelPlayer player;
        ASSERT_EQ(player.SetDataOut(out, 1, 0, 5, 1), 0);
        const KXPlayerAudioFormat format{211, 16000, 1, 16};
        ASSERT_EQ(player.SetOutputFormat(&format, nullptr), 0);
        ASSERT_EQ(player.SetExternalFrameQueues(&queue, nullptr), 0);
        ASSERT_EQ(player.SetWorkMode(1), 0);
        ASSERT_EQ(player.KXPlayerCondThread::Start(), 0);
        ASSERT_EQ(player.StartTalkOutput(), 0);
        int given = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (given < 100 && std::chrono::steady_clock::now() < deadline) {
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            if (slot == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            auto* samples = reinterpret_cast<int16_t*>(slot->frame->data[0]);
            for (int k = 0; k < 320; ++k) {
                samples[k] = static_cast<int16_t>((k % 32) * 500);
            }
            slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
            slot->format = 20;
            slot->pts = 1 + 320 * given;
            slot->clockRate = 16000;
            slot->sampleRate = 16000;
            slot->channels = 1;
            slot->bitsPerSample = 16;
            slot->samples = 320;
            queue.Commit();
            queue.SignalConsumer();
            ++given;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // 100 blocks of 320 samples: 31 whole frames, all but the newest packed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out->total.load() < 30 * 1024 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(out->total.load(), 30 * 1024);
        EXPECT_GE(player.levels.load(), 1);
        player.KXPlayerCondThread::Stop();
        player.Join();
    }
}

}  // namespace
