#include "player/audio/kxaudioprocesschain.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/player/audio/audio_chain_fixtures.h"

namespace {

using audiofix::Frame;
using audiofix::poolQueue;
using audiofix::pop;
using audiofix::push;

std::vector<int16_t> ramp(int n, int start) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>((start + i) % 30000);
    }
    return v;
}

// Runs passes until the chain has nothing to do or `passes` ran.
void run(KXAudioProcessChain* chain, int passes = 200) {
    for (int i = 0; i < passes; ++i) {
        chain->Process();
    }
}

}  // namespace

// With no stage on the chain moves nothing; after the end of input it finishes at the next pass
// that finds a frame, and at once when a queue is missing.
TEST(KXAudioProcessChain, NoStageMovesNothing) {
    auto in = poolQueue();
    auto out = poolQueue();
    KXAudioProcessChain chain;
    ASSERT_EQ(0, chain.IsReady());
    chain.SetQueues(in.get(), out.get(), nullptr);
    ASSERT_TRUE(push(in.get(), ramp(160, 0), 8000, 0));
    run(&chain, 5);
    EXPECT_EQ(1, in->Count());
    EXPECT_EQ(0, out->Count());
    EXPECT_EQ(1, chain.IsIdle());
    chain.FinishInput();
    EXPECT_EQ(1, chain.State());
    chain.Process();
    EXPECT_EQ(1, chain.IsFinished());

    KXAudioProcessChain lonely;
    lonely.FinishInput();
    lonely.Process();
    EXPECT_EQ(1, lonely.IsFinished());
    EXPECT_EQ(-1, lonely.EnableStage(6, 1));
    const int32_t one = 1;
    EXPECT_EQ(-1, lonely.SetParam(3, &one));
    EXPECT_EQ(0, lonely.SetParam(2, &one));
}

// One stage links input -> stage -> output; a second adds exactly one 20-slot queue with a
// 20,480-byte pool between them; switching both off frees it (AddressSanitizer: once).
TEST(KXAudioProcessChain, LinkingMakesOneQueuePerJoin) {
    auto in = poolQueue();
    auto out = poolQueue();
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), nullptr);
    ASSERT_EQ(0, chain.EnableStage(3, 1));
    KXPlayerFrameQueue *a = nullptr, *b = nullptr;
    chain.GetStageQueues(3, &a, &b);
    EXPECT_EQ(in.get(), a);
    EXPECT_EQ(out.get(), b);
    ASSERT_EQ(0, chain.EnableStage(4, 1));
    KXPlayerFrameQueue *c = nullptr, *d = nullptr;
    chain.GetStageQueues(3, &a, &b);
    chain.GetStageQueues(4, &c, &d);
    EXPECT_EQ(in.get(), a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(out.get(), b);
    EXPECT_EQ(b, c);
    EXPECT_EQ(out.get(), d);
    EXPECT_EQ(20, b->SlotCount());
    EXPECT_EQ(nullptr, b->Reserve(20480)) << "the pool holds 20,480 bytes";
    EXPECT_NE(nullptr, b->Reserve(20478));
    // A stage in the middle takes the queue in front of it and gets a new one behind.
    ASSERT_EQ(0, chain.EnableStage(2, 1));
    chain.GetStageQueues(2, &a, &b);
    KXPlayerFrameQueue* middle = b;
    chain.GetStageQueues(3, &c, &d);
    EXPECT_EQ(in.get(), a);
    EXPECT_EQ(middle, c);
    ASSERT_EQ(0, chain.EnableStage(2, 0));
    ASSERT_EQ(0, chain.EnableStage(3, 0));
    chain.GetStageQueues(4, &c, &d);
    EXPECT_EQ(in.get(), c);
    EXPECT_EQ(out.get(), d);
    ASSERT_EQ(0, chain.EnableStage(4, 0));
    chain.GetStageQueues(4, &c, &d);
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(nullptr, d);
}

// Voice detection passes the sound unchanged: switching it on and off at random while frames of
// odd sizes flow loses, repeats and reorders no sample.
TEST(KXAudioProcessChain, SwitchingPassThroughStageKeepsEverySample) {
    auto in = poolQueue();
    auto out = poolQueue();
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), nullptr);
    std::vector<int16_t> sent;
    std::vector<int16_t> received;
    uint32_t seed = 7;
    int64_t pts = 0;
    for (int round = 0; round < 400; ++round) {
        seed = seed * 1103515245u + 12345u;
        const int size = 37 + static_cast<int>((seed >> 16) % 300);
        std::vector<int16_t> frame = ramp(size, static_cast<int>(sent.size()));
        if (push(in.get(), frame, 8000, pts)) {
            sent.insert(sent.end(), frame.begin(), frame.end());
            pts += size;
        }
        if ((seed >> 10) % 7 == 0) {
            chain.EnableStage(2, static_cast<int32_t>((seed >> 20) & 1));
        }
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            received.insert(received.end(), f.samples.begin(), f.samples.end());
        }
    }
    chain.EnableStage(2, 1);
    chain.FinishInput();
    for (int i = 0; i < 500 && !chain.IsFinished(); ++i) {
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            received.insert(received.end(), f.samples.begin(), f.samples.end());
        }
    }
    EXPECT_EQ(1, chain.IsFinished());
    // What is still in the input (stage off at the end) was never taken.
    Frame f;
    while (pop(in.get(), &f)) {
        received.insert(received.end(), f.samples.begin(), f.samples.end());
    }
    ASSERT_EQ(sent.size(), received.size());
    EXPECT_EQ(sent, received);
}

// Switching stages off while frames wait passes them on unprocessed and in order; at the end of
// input every sample comes out (the flush moves what no stage took).
TEST(KXAudioProcessChain, StagesSwitchedOffPassWaitingFramesInOrder) {
    auto in = poolQueue();
    auto out = poolQueue(20, 200000);
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), nullptr);
    for (int s : {2, 3, 4}) {
        chain.EnableStage(s, 1);
    }
    int64_t sentSamples = 0;
    int64_t receivedSamples = 0;
    int64_t lastPts = -1;
    uint32_t seed = 99;
    int64_t pts = 0;
    for (int round = 0; round < 600; ++round) {
        seed = seed * 1103515245u + 12345u;
        const int size = 100 + static_cast<int>((seed >> 16) % 200);
        if (push(in.get(), ramp(size, round), 8000, pts)) {
            sentSamples += size;
            pts += size;
        }
        if ((seed >> 9) % 11 == 0) {
            chain.EnableStage(2 + static_cast<int>((seed >> 20) % 3),
                              static_cast<int32_t>((seed >> 24) & 1));
        }
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            receivedSamples += static_cast<int64_t>(f.samples.size());
            EXPECT_GT(f.pts, lastPts);
            lastPts = f.pts;
        }
    }
    for (int s : {2, 3, 4}) {
        chain.EnableStage(s, 1);
    }
    chain.FinishInput();
    for (int i = 0; i < 2000 && !chain.IsFinished(); ++i) {
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            receivedSamples += static_cast<int64_t>(f.samples.size());
            EXPECT_GT(f.pts, lastPts);
            lastPts = f.pts;
        }
    }
    EXPECT_EQ(1, chain.IsFinished());
    EXPECT_EQ(sentSamples, receivedSamples);
}

// The working rate: 44,100 Hz with noise suppression runs at 16,000 (10-ms frames of 160),
// voice detection alone at 32,000, the filter and gain alone at 44,100 (the gain controller
// refuses those frames, which go on unprocessed).
TEST(KXAudioProcessChain, WorkingRateFollowsTheStages) {
    struct Case {
        std::vector<int> stages;
        int32_t rate;
        size_t frame;
    } cases[] = {{{1}, 16000, 160}, {{2}, 32000, 960}, {{3, 4}, 44100, 160}, {{5}, 16000, 768}};
    for (const Case& c : cases) {
        auto in = poolQueue();
        auto out = poolQueue();
        KXAudioProcessChain chain;
        chain.SetQueues(in.get(), out.get(), nullptr);
        for (int s : c.stages) {
            chain.EnableStage(s, 1);
        }
        uint32_t seed = 3;
        int64_t pts = 0;
        Frame f;
        bool got = false;
        for (int round = 0; round < 60 && !got; ++round) {
            if (push(in.get(), audiofix::noise(441, &seed, 3000), 44100, pts)) {
                pts += 441;
            }
            chain.Process();
            got = pop(out.get(), &f);
        }
        ASSERT_TRUE(got) << c.rate;
        EXPECT_EQ(c.rate, chain.WorkingRate());
        EXPECT_EQ(c.rate, f.rate);
        EXPECT_EQ(c.frame, f.samples.size());
    }
}

// A noise-suppression frame whose every third sample equals the first comes out silent.
TEST(KXAudioProcessChain, ConstantNoiseFrameComesOutSilent) {
    auto in = poolQueue();
    auto out = poolQueue();
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), nullptr);
    chain.EnableStage(1, 1);
    std::vector<int16_t> frame(80, 1234);
    for (int i = 1; i < 80; i += 3) {
        frame[i] = static_cast<int16_t>(i * 100);  // only every third sample counts
    }
    ASSERT_TRUE(push(in.get(), frame, 8000, 0));
    chain.Process();  // makes the suppressor
    chain.Process();
    Frame f;
    ASSERT_TRUE(pop(out.get(), &f));
    ASSERT_EQ(80u, f.samples.size());
    for (int16_t s : f.samples) {
        EXPECT_EQ(0, s);
    }
}

// Howling suppression in talk mode with an output rate of 8,000 at 16,000 writes 384-sample
// frames at 8,000 Hz from the first frame on.
TEST(KXAudioProcessChain, HowlingStageConvertsToTheOutputRate) {
    auto in = poolQueue();
    auto out = poolQueue();
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), nullptr);
    const int32_t talk = 1;
    chain.SetParam(0, &talk);
    chain.SetOutputRate(8000);
    chain.EnableStage(5, 1);
    uint32_t seed = 5;
    int frames = 0;
    for (int round = 0; round < 40; ++round) {
        push(in.get(), audiofix::noise(320, &seed, 2000), 16000, round * 320);
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            EXPECT_EQ(384u, f.samples.size());
            EXPECT_EQ(8000, f.rate);
            EXPECT_GT(audiofix::rms(f.samples), 100.0);
            ++frames;
        }
    }
    EXPECT_GE(frames, 10);
}

// The fade-in of the howling stage with echo control on: shift 3 for the first 9 (8 kHz) or 19
// (16 kHz) counted frames, shift 2 up to 29 or 59, none after.
TEST(KXAudioProcessChain, FadeShiftTable) {
    struct Case {
        int32_t rate, c;
        int shift;
    } cases[] = {{8000, 0, 0},   {8000, 1, 3},   {8000, 9, 3},   {8000, 10, 2},
                 {8000, 29, 2},  {8000, 30, 0},  {16000, 1, 3},  {16000, 19, 3},
                 {16000, 20, 2}, {16000, 59, 2}, {16000, 60, 0}, {16000, -1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.shift, KXAudioProcessChain::FadeShift(c.rate, c.c)) << c.rate << " " << c.c;
    }
}

// Echo control and howling suppression in talk mode at 16 kHz: the first 19 counted frames come
// out 18 dB down, frames 20-59 12 dB down, later ones at full level.
TEST(KXAudioProcessChain, EchoAndHowlingFadeIn) {
    auto in = poolQueue();
    auto far = poolQueue();
    auto out = poolQueue(20, 200000);
    KXAudioProcessChain chain;
    chain.SetQueues(in.get(), out.get(), far.get());
    const int32_t talk = 1;
    chain.SetParam(0, &talk);
    chain.EnableStage(0, 1);
    chain.EnableStage(5, 1);
    uint32_t seed = 11;
    int64_t nearMs = 1000;
    int64_t farMs = 1000;
    std::vector<double> levels;
    std::vector<int32_t> counters;
    for (int round = 0; round < 4000 && levels.size() < 90; ++round) {
        while (farMs < nearMs + 100 &&
               push(far.get(), std::vector<int16_t>(160, 0), 16000, farMs * 16, farMs)) {
            farMs += 10;
        }
        if (push(in.get(), audiofix::noise(160, &seed, 3000), 16000, nearMs * 16, nearMs)) {
            nearMs += 10;
        }
        chain.Process();
        Frame f;
        while (pop(out.get(), &f)) {
            levels.push_back(audiofix::rms(f.samples));
            counters.push_back(chain.AttenuationCounter());
        }
    }
    ASSERT_GE(levels.size(), 80u);
    EXPECT_EQ(1, counters[0]);
    const double full = levels[75];
    ASSERT_GT(full, 200.0);
    // The first frame starts with the suppressor's 256-sample delay: look inside each stretch.
    for (size_t i = 2; i < 18; ++i) {
        EXPECT_NEAR(levels[i] / full, 1.0 / 8, 0.05) << i;
    }
    for (size_t i = 21; i < 58; ++i) {
        EXPECT_NEAR(levels[i] / full, 1.0 / 4, 0.07) << i;
    }
}
