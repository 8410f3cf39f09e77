#include "player/audio/kxdirectsoundout.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/soundout.h"
#include "player/codec/kxplayercodec.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// Reaches the output's private state for the checks that need a given cursor or free count.
struct KXDirectSoundOutProbe {
    static platform::SoundOutBuffer* buffer(KXDirectSoundOut& o) { return o.m_buffer.get(); }
    static int32_t& freeBytes(KXDirectSoundOut& o) { return o.m_freeBytes; }
    static void setWriteCursor(KXDirectSoundOut& o, uint32_t c) { o.m_writeCursor.store(c); }
    static void fill(KXDirectSoundOut& o) { o.FillBlock(); }
    static KXQueue<KXDIRECTSOUND_BUFFER_FRAME>& records(KXDirectSoundOut& o) { return o.m_written; }
};

namespace {

using Probe = KXDirectSoundOutProbe;

class KxDirectSoundOutTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = soundfix::useDiskDriver("soundout"); }
    std::string outFile() const { return dir_ + "/out_raw"; }

    // Commits one 16-bit frame whose every sample is `value`, and marks it ready.
    static bool pushFrame(KXPlayerFrameQueue* queue, int32_t samples, int32_t channels,
                          int32_t rate, int16_t value, int64_t pts) {
        KXPlayerFrameSlot* slot = queue->Reserve(0);
        if (slot == nullptr || slot->frame == nullptr) {
            return false;
        }
        AVFrame* frame = slot->frame;
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_S16;
        frame->nb_samples = samples;
        av_channel_layout_default(&frame->ch_layout, channels);
        if (av_frame_get_buffer(frame, 0) < 0) {
            return false;
        }
        auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int32_t i = 0; i < samples * channels; ++i) {
            data[i] = value;
        }
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->format = KX_PLAYER_SAMPLEFMT_S16;
        slot->pts = pts;
        slot->clockRate = 1000;
        slot->sampleRate = rate;
        slot->bitsPerSample = 16;
        slot->channels = channels;
        slot->samples = samples;
        slot->mark = 1;
        return queue->Commit() == 0;
    }

    std::string dir_;
};

TEST_F(KxDirectSoundOutTest, BlockIsOneHundredMillisecondsOfOneChannel) {
    // 16-bit mono 8 kHz: block 1,600 and buffer 6,400; 16-bit stereo 48 kHz: block 9,600.
    struct Case {
        int32_t rate, channels;
        uint32_t block;
    };
    for (const Case& c : {Case{8000, 1, 1600}, Case{48000, 2, 9600}}) {
        KXDirectSoundOut out;
        ASSERT_EQ(out.Open(nullptr), 0);
        ASSERT_EQ(out.SetFormat(c.rate, c.channels, 16), 0);
        EXPECT_EQ(out.GetBlockSize(), c.block);
        ASSERT_NE(Probe::buffer(out), nullptr);
        EXPECT_EQ(Probe::buffer(out)->size(), 4 * c.block);
    }
}

TEST_F(KxDirectSoundOutTest, PlaysFramesInOrderWithSilenceBetween) {
    // The device file holds each frame's samples in order, and silence where none was ready.
    KXPlayerFrameQueue queue(10, 0);
    auto output = std::make_unique<KXDirectSoundOut>();
    KXDirectSoundOut& out = *output;
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pushFrame(&queue, 400, 1, 8000, static_cast<int16_t>(1000 + i), i * 50));
    }
    ASSERT_EQ(out.Start(), 0);
    ASSERT_TRUE(testenv::eventually([&] { return queue.Count() == 0; }, 10000));
    // Later frames come after a gap of silence.
    KXWSleep(400);
    ASSERT_TRUE(pushFrame(&queue, 400, 1, 8000, 2000, 1000));
    // Draining marks the source finished: only what was taken by then plays.
    ASSERT_TRUE(testenv::eventually([&] { return queue.Count() == 0; }, 10000));
    ASSERT_TRUE(testenv::eventually([&] { return out.StopWhenDrained(); }, 10000));
    output.reset();  // closes the device, which flushes its file
    const std::string bytes = testenv::readFile(outFile());
    ASSERT_GT(bytes.size(), 0u);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // Runs of equal samples: value and length.
    std::vector<std::pair<int16_t, size_t>> runs;
    for (int16_t s : samples) {
        if (runs.empty() || runs.back().first != s) {
            runs.push_back({s, 0});
        }
        ++runs.back().second;
    }
    std::vector<std::pair<int16_t, size_t>> sound;
    for (const auto& run : runs) {
        if (run.first != 0) {
            sound.push_back(run);
        }
    }
    ASSERT_EQ(sound.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sound[i].first, 1000 + i);
        EXPECT_EQ(sound[i].second, 400u);
    }
    EXPECT_EQ(sound[4].first, 2000);
    // Silence before the late frame.
    size_t at = 0;
    for (; at < runs.size() && runs[at].first != 2000; ++at) {
    }
    ASSERT_GT(at, 0u);
    EXPECT_EQ(runs[at - 1].first, 0);
    EXPECT_GE(runs[at - 1].second, 800u);
}

TEST_F(KxDirectSoundOutTest, LongFrameIsWrittenWholeAndTheFreeCountCatchesUp) {
    // A 3,200-byte frame with 1,600 bytes free is written whole, recorded as two spans of a
    // block each (the second's clock 100 ms on); the fill ends at 0 free.
    KXPlayerFrameQueue queue(10, 0);
    KXDirectSoundOut out;
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    ASSERT_TRUE(pushFrame(&queue, 1600, 1, 8000, 7, 0));
    Probe::setWriteCursor(out, 1600);
    Probe::freeBytes(out) = 1600;
    Probe::fill(out);
    EXPECT_EQ(Probe::freeBytes(out), 0);
    ASSERT_EQ(Probe::records(out).Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Probe::records(out).At(i).offset, 1600u * static_cast<uint32_t>(i + 1));
        EXPECT_EQ(Probe::records(out).At(i).length, 1600u);
        EXPECT_EQ(Probe::records(out).At(i).silence, 0u);
        EXPECT_EQ(Probe::records(out).At(i).pts, 100 * i);
    }
    EXPECT_EQ(queue.Count(), 0);
    // The next fill writes nothing and brings the count back to a block.
    Probe::fill(out);
    EXPECT_EQ(Probe::freeBytes(out), 1600);
    EXPECT_EQ(Probe::records(out).Count(), 2);
}

TEST_F(KxDirectSoundOutTest, LongFramesStillDrain) {
    // 16-bit mono 8 kHz, one block = 1,600 samples: a frame of any length, even one longer than
    // the whole buffer (which is cut to it), plays out and the output then counts as drained.
    for (int32_t samples : {1600, 2400, 2550, 3200, 4800, 6400, 8000}) {
        SCOPED_TRACE(samples);
        KXPlayerFrameQueue queue(10, 0);
        KXDirectSoundOut out;
        ASSERT_EQ(out.Open(nullptr), 0);
        out.SetSourceQueue(&queue);
        ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
        ASSERT_TRUE(pushFrame(&queue, samples, 1, 8000, 5, 0));
        ASSERT_EQ(out.Start(), 0);
        ASSERT_TRUE(testenv::eventually([&] { return queue.Count() == 0; }, 5000));
        EXPECT_TRUE(testenv::eventually([&] { return out.StopWhenDrained(); }, 10000));
        out.Stop();
    }
}

TEST_F(KxDirectSoundOutTest, WithoutFramesTheClockIsUnknown) {
    // With no frame ever, the records are silence of pts -1 and the playing pts is -1.
    KXPlayerFrameQueue queue(10, 0);
    KXDirectSoundOut out;
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    ASSERT_EQ(out.Start(), 0);
    ASSERT_TRUE(testenv::eventually([&] { return out.GetStartTick() >= 0; }, 5000));
    KXWSleep(250);
    EXPECT_EQ(out.GetPlayingPts(), -1);
    EXPECT_GE(out.GetQueuedMs(), 0);
    EXPECT_EQ(out.Stop(), 0);
    EXPECT_EQ(out.Stop(), -1);
}

TEST_F(KxDirectSoundOutTest, SilenceContinuesTheClockOfTheLastFrame) {
    // Silence after a frame carries the frame's pts plus its duration in whole sample frames.
    KXPlayerFrameQueue queue(10, 0);
    KXDirectSoundOut out;
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(48000, 2, 16), 0);
    ASSERT_TRUE(pushFrame(&queue, 4800, 2, 48000, 9, 5000));  // 100 ms of stereo
    Probe::setWriteCursor(out, 0);
    Probe::freeBytes(out) = 19200 + 100;
    Probe::fill(out);
    // The frame is two blocks (50 ms of stereo each), then the silence.
    ASSERT_EQ(Probe::records(out).Count(), 3);
    EXPECT_EQ(Probe::records(out).At(1).pts, 5050);
    EXPECT_EQ(Probe::records(out).At(2).silence, 1u);
    EXPECT_EQ(Probe::records(out).At(2).pts, 5100);
    // The play cursor half-way into the frame reads 50 ms on.
    Probe::buffer(out)->setCurrentPosition(9600);
    EXPECT_EQ(out.GetPlayingPts(), 5050);
}

TEST_F(KxDirectSoundOutTest, QueuedTimeCountsSampleFramesNotBytesOfOneChannel) {
    // 150 ms queued reads 150 ms in 16-bit mono at 8 kHz (2,400 bytes ahead) and in 16-bit
    // stereo at 48 kHz (28,800 bytes ahead).
    struct Case {
        int32_t rate, channels;
        uint32_t ahead;
    };
    for (const Case& c : {Case{8000, 1, 2400}, Case{48000, 2, 28800}}) {
        KXDirectSoundOut out;
        ASSERT_EQ(out.Open(nullptr), 0);
        ASSERT_EQ(out.SetFormat(c.rate, c.channels, 16), 0);
        const uint32_t play = 1000 * static_cast<uint32_t>(c.channels);
        ASSERT_EQ(Probe::buffer(out)->setCurrentPosition(play), 0);
        Probe::setWriteCursor(out, (play + c.ahead) % Probe::buffer(out)->size());
        EXPECT_EQ(out.GetQueuedBytes(), static_cast<int32_t>(c.ahead));
        EXPECT_EQ(out.GetQueuedMs(), 150) << c.channels << " channels";
    }
}

TEST_F(KxDirectSoundOutTest, VolumeBecomesHundredthsOfADecibel) {
    // 1.0 -> 0, 0.5 -> -602, 0 and below -> -10000.
    EXPECT_EQ(KXDirectSoundOut::VolumeToAttenuation(1.0), 0);
    EXPECT_EQ(KXDirectSoundOut::VolumeToAttenuation(0.5), -602);
    EXPECT_EQ(KXDirectSoundOut::VolumeToAttenuation(0.0), -10000);
    EXPECT_EQ(KXDirectSoundOut::VolumeToAttenuation(-1.0), -10000);
    KXDirectSoundOut out;
    EXPECT_EQ(out.SetVolume(0.5), -1);  // no buffer yet; kept for the next one
    ASSERT_EQ(out.Open(nullptr), 0);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    EXPECT_EQ(Probe::buffer(out)->volume(), -602);
}

TEST_F(KxDirectSoundOutTest, HalfVolumeHalvesTheSamples) {
    // Samples reach the device scaled by 10^(-602/2000); sox measures the file.
    KXPlayerFrameQueue queue(10, 0);
    auto output = std::make_unique<KXDirectSoundOut>();
    KXDirectSoundOut& out = *output;
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    ASSERT_EQ(out.SetVolume(0.5), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pushFrame(&queue, 800, 1, 8000, 16000, i * 100));
    }
    ASSERT_EQ(out.Start(), 0);
    ASSERT_TRUE(testenv::eventually([&] { return queue.Count() == 0; }, 10000));
    ASSERT_TRUE(testenv::eventually([&] { return out.StopWhenDrained(); }, 10000));
    output.reset();
    const testenv::ProcessResult stat =
        testenv::runProcess({"sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c",
                             "1", outFile(), "-n", "stat"});
    ASSERT_EQ(stat.exitCode, 0) << stat.err;
    const size_t at = stat.err.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stat.err;
    const double maximum = std::stod(stat.err.substr(at + 18));
    EXPECT_NEAR(maximum, 16000 * 0.50003 / 32768.0, 0.001) << stat.err;
}

TEST_F(KxDirectSoundOutTest, StopWhenDrainedWaitsForTheQueuedSound) {
    // False while sound records are queued, true once only silence is left; then stopped.
    KXPlayerFrameQueue queue(10, 0);
    KXDirectSoundOut out;
    EXPECT_TRUE(out.StopWhenDrained());  // not running
    ASSERT_EQ(out.Open(nullptr), 0);
    out.SetSourceQueue(&queue);
    ASSERT_EQ(out.SetFormat(8000, 1, 16), 0);
    ASSERT_TRUE(pushFrame(&queue, 1600, 1, 8000, 5, 0));  // 200 ms
    ASSERT_EQ(out.Start(), 0);
    ASSERT_TRUE(testenv::eventually([&] { return queue.Count() == 0; }, 5000));
    EXPECT_FALSE(out.StopWhenDrained());
    ASSERT_TRUE(testenv::eventually([&] { return out.StopWhenDrained(); }, 10000));
    EXPECT_EQ(out.Stop(), -1);
}

TEST_F(KxDirectSoundOutTest, NoBufferMeansNothingPlays) {
    // After a failed buffer (an unusable format) Start and the queries do nothing.
    KXDirectSoundOut out;
    ASSERT_EQ(out.Open(nullptr), 0);
    EXPECT_EQ(out.SetFormat(8000, 1, 12), -1);
    EXPECT_EQ(out.Start(), 0);
    EXPECT_EQ(out.GetPlayingPts(), -1);
    EXPECT_EQ(out.GetQueuedMs(), -1);
    EXPECT_EQ(out.Stop(), -1);
    EXPECT_EQ(out.SetFormat(8000, 1, 16), 0);
}

}  // namespace
