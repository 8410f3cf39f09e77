#include "player/audio/kxplayeraudiopostprocess.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <vector>

#include "player/audio/kxaudioprocesschain.h"
#include "player/engine/kxplayermakers.h"
#include "tests/player/audio/audio_chain_fixtures.h"
#include "tests/player/render_fixtures.h"

namespace {

using renderfix::Harness;
using renderfix::ScriptedDecoder;

// A decoded sound frame as the decoders leave it: an AVFrame buffer of its own.
void putDecoded(KXPlayerFrameQueue* queue, int64_t pts, const std::vector<int16_t>& samples) {
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    ASSERT_NE(slot, nullptr);
    const int32_t bytes = static_cast<int32_t>(samples.size() * 2);
    av_frame_unref(slot->frame);
    slot->frame->buf[0] = av_buffer_alloc(static_cast<size_t>(bytes));
    ASSERT_NE(slot->frame->buf[0], nullptr);
    slot->frame->data[0] = slot->frame->buf[0]->data;
    slot->frame->linesize[0] = bytes;
    std::memcpy(slot->frame->data[0], samples.data(), static_cast<size_t>(bytes));
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->pts = pts;
    slot->clockRate = 8000;
    slot->mark = 0;
    slot->sampleRate = 8000;
    slot->channels = 1;
    slot->bitsPerSample = 16;
    slot->samples = static_cast<int32_t>(samples.size());
    slot->absoluteTime = -1;
    slot->absoluteTimeUnits = 1000000;
    queue->Commit();
}

std::vector<int64_t> queuedPts(KXPlayerFrameQueue* queue) {
    std::vector<int64_t> pts;
    for (KXPlayerFrameSlot* s = queue->Front(); s != nullptr; s = queue->NextSlot(s)) {
        pts.push_back(s->pts);
    }
    return pts;
}

}  // namespace

// The option map: 4, 6, 8, 9 and 10 switch stages 5, 2, 1, 4 and 3; voice detection alone does
// not route the sound through the chain; other ids are ignored.
TEST(KXPlayerAudioPostProcess, OptionsMapToStages) {
    KXPlayerAudioPostProcess post;
    ASSERT_NE(nullptr, post.Chain());
    auto in = audiofix::poolQueue();
    auto out = audiofix::poolQueue();
    post.SetQueues(nullptr, nullptr, in.get(), out.get());
    EXPECT_EQ(0, post.HasAudioOptions());
    EXPECT_EQ(0, post.HasVideoOptions());
    EXPECT_EQ(0, post.SetOption(6, 1));
    EXPECT_EQ(0, post.HasAudioOptions());
    struct Case {
        int32_t option, stage;
    } cases[] = {{4, 5}, {8, 1}, {9, 4}, {10, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, post.SetOption(c.option, 1));
        EXPECT_EQ(1, post.HasAudioOptions());
        KXPlayerFrameQueue* stageIn = nullptr;
        post.Chain()->GetStageQueues(c.stage, &stageIn, nullptr);
        EXPECT_NE(nullptr, stageIn) << c.option;
        EXPECT_EQ(0, post.SetOption(c.option, 0));
        EXPECT_EQ(0, post.HasAudioOptions());
    }
    EXPECT_EQ(0, post.SetOption(7, 1));
    EXPECT_EQ(0, post.HasAudioOptions());
    EXPECT_EQ(0, post.SetParam(1, 1));
    EXPECT_EQ(-1, post.SetParam(5, 1));
    ASSERT_NE(nullptr, post.GetEventQueue());
    EXPECT_EQ(1, post.GetEventQueue()->IsEmpty());
    post.FinishInput();
    post.Step();
    EXPECT_EQ(1, post.IsFinished());
}

// The engine's maker row makes ours; noise suppression on routes the decoded sound through a
// 10-slot queue of the engine's own once the component acknowledged message 31, and the chain
// moves the frames there. The frames still in the decoded queue are neither lost nor reordered,
// and the processed ones come in order.
TEST(KXPlayerAudioPostProcess, NoiseSuppressionOnThenOffWithTheRenderEngine) {
    Harness h;
    h.addProgram(false, true, nullptr, new ScriptedDecoder(true));
    h.play();
    h.step(2);
    uint32_t seed = 21;
    for (int i = 0; i < 8; ++i) {
        putDecoded(&h.audioFrames, i * 160, audiofix::noise(160, &seed, 2000));
    }
    h.post(0x040E0046, 8, 0, Harness::be32({1, 1}));
    h.step(3);
    KXPlayerProgram* program = h.program();
    ASSERT_NE(nullptr, program->postProcess);
    EXPECT_NE(nullptr, dynamic_cast<KXPlayerAudioPostProcess*>(program->postProcess));
    ASSERT_NE(program->audioRender, &h.audioFrames);
    KXPlayerFrameQueue* own = program->audioRender;
    EXPECT_EQ(10, own->SlotCount());
    EXPECT_EQ(1, h.count(h.toComponent, 31, 0));
    h.step(6);
    const std::vector<int64_t> processed = queuedPts(own);
    const std::vector<int64_t> waiting = queuedPts(&h.audioFrames);
    ASSERT_GE(processed.size(), 2u);
    // The suppressor works on 10-ms frames: each decoded frame comes out as two halves, in order.
    for (size_t k = 0; k < processed.size(); ++k) {
        EXPECT_EQ(static_cast<int64_t>(k) * 80, processed[k]) << k;
    }
    const int64_t done = static_cast<int64_t>(processed.size()) * 80;
    ASSERT_FALSE(waiting.empty());
    EXPECT_LE(waiting.front(), done);
    EXPECT_GT(waiting.front() + 160, done);
    for (size_t j = 0; j < waiting.size(); ++j) {
        EXPECT_EQ(waiting.front() + static_cast<int64_t>(j) * 160, waiting[j]) << j;
    }
    EXPECT_EQ(7 * 160, waiting.back());
    for (KXPlayerFrameSlot* s = own->Front(); s != nullptr; s = own->NextSlot(s)) {
        EXPECT_EQ(80, s->samples);
        EXPECT_EQ(8000, s->sampleRate);
    }
}

// Noise suppression switched off while processed sound still waits for the component: the
// component plays it from the post-process's queue first and only then is told to read the
// decoded queue again, which the engine then no longer processes. Every sample comes out once
// and in order, whether the suppressor stopped between two decoded frames or inside one (it
// works on halves of them).
TEST(KXPlayerAudioPostProcess, SwitchingOffLosesAndRepeatsNoSound) {
    for (int onPasses : {2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(onPasses);
        Harness h;
        h.addProgram(false, true, nullptr, new ScriptedDecoder(true));
        h.play();
        h.step(2);
        uint32_t seed = 21;
        for (int i = 0; i < 8; ++i) {
            putDecoded(&h.audioFrames, i * 160, audiofix::noise(160, &seed, 2000));
        }
        h.post(0x040E0046, 8, 0, Harness::be32({1, 1}));
        h.step(onPasses);
        KXPlayerProgram* program = h.program();
        ASSERT_NE(program->audioRender, &h.audioFrames);
        h.post(0x040E0046, 8, 0, Harness::be32({1, 0}));
        // The component plays every frame of the queue that the last message 31 named.
        struct Played {
            int64_t pts;
            int32_t samples;
        };
        std::vector<Played> played;
        KXPlayerFrameQueue* reading = &h.audioFrames;
        size_t seen = 0;
        int64_t end = 0;
        for (int pass = 0; pass < 200 && end < 8 * 160; ++pass) {
            h.step();
            for (; seen < h.toComponent.size(); ++seen) {
                const KXPlayerMsg& m = h.toComponent[seen];
                if (m.id == 31) {
                    reading = reinterpret_cast<KXPlayerFrameQueue*>(
                        static_cast<uintptr_t>(renderfix::payloadI64At(m, 12)));
                }
            }
            for (KXPlayerFrameSlot* s = reading->Front(); s != nullptr; s = reading->Front()) {
                played.push_back(Played{s->pts, s->samples});
                end = s->pts + s->samples;
                reading->PopFront();
            }
        }
        h.step(2);  // the engine takes the component's last acknowledgement
        EXPECT_EQ(2, h.count(h.toComponent, 31, 0));
        EXPECT_EQ(&h.audioFrames, program->audioRender);
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(0, played.front().pts);
        for (size_t k = 1; k < played.size(); ++k) {
            EXPECT_EQ(played[k - 1].pts + played[k - 1].samples, played[k].pts) << k;
        }
        EXPECT_EQ(8 * 160, played.back().pts + played.back().samples);
    }
}

// Voice detection stays on when noise suppression goes off: the detector still passes the sound
// into the post-process's queue, so that queue never empties on its own; the component is still
// told to read the decoded queue again, and the engine drops its own queue.
TEST(KXPlayerAudioPostProcess, SwitchingOffWithVoiceDetectionStillOnSwitchesBack) {
    Harness h;
    h.addProgram(false, true, nullptr, new ScriptedDecoder(true));
    h.play();
    h.step(2);
    uint32_t seed = 5;
    int64_t pts = 0;
    auto decode = [&] {
        while (h.audioFrames.FreeCount() > 1) {
            putDecoded(&h.audioFrames, pts, audiofix::noise(160, &seed, 2000));
            pts += 160;
        }
    };
    h.post(0x040E0046, 6, 0, Harness::be32({1, 1}));
    h.post(0x040E0046, 8, 0, Harness::be32({1, 1}));
    for (int pass = 0; pass < 20; ++pass) {
        decode();
        h.step();
    }
    KXPlayerProgram* program = h.program();
    ASSERT_NE(program->audioRender, &h.audioFrames);
    ASSERT_GT(program->audioRender->Count(), 0);
    h.post(0x040E0046, 8, 0, Harness::be32({1, 0}));
    for (int pass = 0; pass < 100 && program->audioRender != &h.audioFrames; ++pass) {
        decode();
        h.step();
        // The component plays one frame of the engine's own queue per pass, at its own pace.
        if (program->audioRender != &h.audioFrames && program->audioRender->Front() != nullptr) {
            program->audioRender->PopFront();
        }
    }
    EXPECT_EQ(&h.audioFrames, program->audioRender);
    EXPECT_EQ(2, h.count(h.toComponent, 31, 0));
}
