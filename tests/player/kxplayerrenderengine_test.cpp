#include "player/engine/kxplayerrenderengine.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <memory>

#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerpostprocess.h"
#include "player/render/kxvideostitcher.h"
#include "tests/player/render_fixtures.h"

namespace {

using renderfix::Harness;
using renderfix::payloadI32;
using renderfix::payloadI64At;
using renderfix::putPacket;
using renderfix::ScriptedDecoder;

constexpr int64_t kFrame = 3600;  // 40 ms at 90 kHz

// ---- commands -----------------------------------------------------------------------------------

// A stop that arrives while a set-up waits for the component is taken before the commands
// queued ahead of it and replaces the set-up: the set-up is never echoed, the stop is answered.
TEST(KXPlayerRenderEngineCommands, StopOvertakesAPendingSetup) {
    Harness h;
    h.componentAnswers = false;
    h.post(15, 0, 0, Harness::be32({1, 1}), 40);
    h.step();
    ASSERT_EQ(h.engine.Operation(), 2);
    h.post(5, 0, 0, {}, 41);
    h.post(4, 0, 9, {}, 42);
    h.step();
    EXPECT_EQ(h.engine.Operation(), 3);
    EXPECT_EQ(h.commands.Count(), 1) << "the pause stays queued";
    EXPECT_EQ(h.renderModes(-1, 4), 1);
    h.answerHeld();
    h.componentAnswers = true;
    h.step(3);
    ASSERT_EQ(h.count(h.fromEngine, 4, 0), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        EXPECT_NE(m.id, 15u) << "the replaced set-up is not echoed";
        if (m.id == 4) {
            EXPECT_EQ(m.arg, 42u);
            EXPECT_EQ(m.type, 9);
        }
    }
}

// A pause during a draining stop sets the stop aside: play with position -1 continues the drain
// to its reply 4, play with 0 restarts playback and the stop is forgotten. A play posts
// 27 {-1, 2} at once, without waiting for it.
TEST(KXPlayerRenderEngineCommands, PauseDuringDrainThenPlay) {
    const struct {
        int64_t position;
        int stopReplies;
        int32_t state;
    } cases[] = {{-1, 1, 0}, {0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        Harness h;
        h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
        std::vector<uint8_t> play;
        Harness::append64(&play, 0);
        Harness::append64(&play, 0);
        auto tail = Harness::be32({1, 0, 0});
        play.insert(play.end(), tail.begin(), tail.end());
        h.post(3, 0, 0, play, 50);
        h.step(2);
        EXPECT_EQ(h.renderModes(-1, 2), 1);
        EXPECT_EQ(h.engine.Operation(), -1) << "play waits for nothing";
        h.componentAnswers = false;
        h.post(4, 1, 3, {}, 51);
        h.step(3);
        ASSERT_EQ(h.engine.RenderState(), 6);
        ASSERT_EQ(h.renderModes(-1, 5), 1);
        h.post(5, 0, 0, {}, 52);
        h.step();
        EXPECT_EQ(h.engine.RenderState(), 2);
        std::vector<uint8_t> resume;
        Harness::append64(&resume, c.position);
        Harness::append64(&resume, 0);
        resume.insert(resume.end(), tail.begin(), tail.end());
        h.post(3, 0, 0, resume, 53);
        h.step();
        h.componentAnswers = true;
        h.answerHeld();
        h.step(4);
        EXPECT_EQ(h.count(h.fromEngine, 4, 0), c.stopReplies);
        EXPECT_EQ(h.engine.RenderState(), c.state);
    }
}

class CountingPostProcess : public KXPlayerPostProcess {
public:
    static int made;
    CountingPostProcess() { ++made; }
    int SetOption(int32_t, int32_t value) override {
        audio = value;
        return 0;
    }
    int SetParam(int32_t, int32_t) override { return 0; }
    int SetQueues(KXPlayerFrameQueue*, KXPlayerFrameQueue*, KXPlayerFrameQueue* in,
                  KXPlayerFrameQueue* out) override {
        audioIn = in;
        audioOut = out;
        return 0;
    }
    int Step() override { return 0; }
    int HasAudioOptions() override { return audio != 0; }
    int HasVideoOptions() override { return 0; }
    int IsIdle() override { return 1; }
    int IsFinished() override { return 1; }
    int FinishInput() override { return 0; }
    KXPlayerMsgQueue* GetEventQueue() override { return nullptr; }
    int audio = 0;
    KXPlayerFrameQueue* audioIn = nullptr;
    KXPlayerFrameQueue* audioOut = nullptr;
};
int CountingPostProcess::made = 0;

KXPlayerPostProcess* makePostProcess() {
    return new CountingPostProcess();
}

// Audio options 4/6/8/9 set to 0 for a program without post-process make none and answer
// nothing; option 10 goes to the component, whose answer is passed on. Switching an option on
// routes the sound through a queue of the post-process's own once the component agreed (31).
TEST(KXPlayerRenderEngineCommands, AudioOptions) {
    struct MakersGuard {
        KXPlayerMakers makers = KXPlayerGetMakers();
        MakersGuard() {
            makers.postProcess = makePostProcess;
            KXPlayerSetMakers(&makers);
        }
        ~MakersGuard() { KXPlayerSetMakers(nullptr); }
    } guard;
    CountingPostProcess::made = 0;
    Harness h;
    h.addProgram(false, true, nullptr, new ScriptedDecoder(true));
    const size_t sentBefore = h.toComponent.size();
    const size_t repliesBefore = h.fromEngine.size();
    for (int32_t option : {4, 6, 8, 9}) {
        h.post(0x040E0046, option, 0, Harness::be32({1, 0}));
    }
    h.step(4);
    EXPECT_EQ(CountingPostProcess::made, 0);
    EXPECT_EQ(h.toComponent.size(), sentBefore);
    EXPECT_EQ(h.fromEngine.size(), repliesBefore);

    h.post(0x040E0046, 10, 0, Harness::be32({1, 1}), 60);
    h.step(2);
    ASSERT_EQ(h.toComponent.size(), sentBefore + 1);
    EXPECT_EQ(h.toComponent.back().id, 0x040E0046u);
    EXPECT_EQ(h.toComponent.back().param, 10);
    EXPECT_EQ(h.count(h.fromEngine, 0x040E0046, 0), 1) << "the component's answer is passed on";
    EXPECT_EQ(h.engine.Operation(), -1);

    h.post(0x040E0046, 8, 0, Harness::be32({1, 1}));
    h.step(3);
    EXPECT_EQ(CountingPostProcess::made, 1);
    ASSERT_EQ(h.toComponent.back().id, 31u);
    auto* post = static_cast<CountingPostProcess*>(h.program()->postProcess);
    EXPECT_EQ(post->audioIn, &h.audioFrames);
    ASSERT_NE(post->audioOut, nullptr);
    EXPECT_NE(post->audioOut, &h.audioFrames);
    EXPECT_EQ(payloadI64At(h.toComponent.back(), 12),
              static_cast<int64_t>(renderfix::address(post->audioOut)));

    h.post(0x040E0046, 8, 0, Harness::be32({1, 0}));
    h.step(3);
    EXPECT_EQ(post->audioOut, &h.audioFrames) << "back to the decoded queue";
    EXPECT_EQ(h.program()->audioRender, &h.audioFrames);
}

// 0x040E0049 with the current decode mode keeps the video decoder; another mode deletes it and
// clears the parameter sets, so the next sets make a new one.
TEST(KXPlayerRenderEngineCommands, DecodeModeChangeDropsVideoDecoders) {
    Harness h;
    int destroyed = 0;
    h.addProgram(true, false, new ScriptedDecoder(false, &destroyed), nullptr);
    h.program()->paramSets.spsLength = 10;
    h.post(0x040E0049, 0);
    h.step();
    EXPECT_EQ(destroyed, 0);
    EXPECT_NE(h.program()->videoDecoder, nullptr);
    h.post(0x040E0049, 1);
    h.step();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(h.program()->videoDecoder, nullptr);
    EXPECT_EQ(h.program()->paramSets.spsLength, 0);
    EXPECT_EQ(h.program()->decodeMode, 1);
}

// Commands the render engine does not know are echoed unchanged.
TEST(KXPlayerRenderEngineCommands, UnknownIdsAreEchoed) {
    Harness h;
    for (uint32_t id : {99u, 0x12345u, 0x040E0077u}) {
        h.post(id, 7, 8, Harness::be32({1, 2}), 1234);
        h.step();
        ASSERT_FALSE(h.fromEngine.empty());
        const KXPlayerMsg& echo = h.fromEngine.back();
        EXPECT_EQ(echo.id, id);
        EXPECT_EQ(echo.arg, 1234u);
        EXPECT_EQ(echo.param, 7);
        EXPECT_EQ(echo.type, 8);
        EXPECT_EQ(echo.length, 8);
    }
}

// A play and a pause carry the engine's part flags in their param; their answer carries the
// result 0, which the engine waits for before the start, or the closing of a program, is done.
TEST(KXPlayerRenderEngineCommands, PlayAndPauseAreAnsweredWithSuccess) {
    std::vector<uint8_t> play;
    Harness::append64(&play, -1);
    Harness::append64(&play, -1);
    auto tail = Harness::be32({-1, 1, 1});
    play.insert(play.end(), tail.begin(), tail.end());
    const struct {
        uint32_t id;
        std::vector<uint8_t> payload;
    } cases[] = {{3, play}, {5, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Harness h;
        h.post(c.id, 5, 0, c.payload, 77);
        h.step();
        int answers = 0;
        for (const KXPlayerMsg& m : h.fromEngine) {
            if (m.id == c.id && m.arg == 77u) {
                ++answers;
                EXPECT_EQ(m.param, 0);
            }
        }
        EXPECT_EQ(answers, 1);
    }
}

class FakeStitcher : public KXVideoStitcher {
public:
    static FakeStitcher* last;
    FakeStitcher() { last = this; }
    int SetQueues(KXPlayerFrameQueue* const* in, int32_t count, KXPlayerFrameQueue* out) override {
        inputs.assign(in, in + count);
        output = out;
        return 0;
    }
    int IsBlocked() override { return 1; }
    int IsWaiting() override { return 1; }
    int MarkInputFinished(int32_t) override { return 0; }
    int SetDraining(int32_t) override { return 0; }
    int Process() override { return processResult; }
    std::vector<KXPlayerFrameQueue*> inputs;
    KXPlayerFrameQueue* output = nullptr;
    int processResult = 0;
};
FakeStitcher* FakeStitcher::last = nullptr;

KXVideoStitcher* makeStitcher(int32_t) {
    return new FakeStitcher();
}

// The transcode render engine's stitcher gets the programs' picture queues in ascending program
// order once all its inputs exist; a stitcher failure outside a draining stop stops the engine
// and posts 13 {-1}. Without a maker no stitcher is made.
TEST(KXPlayerRenderEngineCommands, StitcherInputsAndFailure) {
    KXPlayerFrameQueue output(5, -1);
    {
        struct NoStitcherGuard {
            KXPlayerMakers makers = KXPlayerGetMakers();
            NoStitcherGuard() {
                makers.videoStitcher = nullptr;
                KXPlayerSetMakers(&makers);
            }
            ~NoStitcherGuard() { KXPlayerSetMakers(nullptr); }
        } noMaker;
        Harness none(false);
        EXPECT_EQ(none.engine.AttachStitcher(2, &output), -1);
    }

    struct MakersGuard {
        KXPlayerMakers makers = KXPlayerGetMakers();
        MakersGuard() {
            makers.videoStitcher = makeStitcher;
            KXPlayerSetMakers(&makers);
        }
        ~MakersGuard() { KXPlayerSetMakers(nullptr); }
    } guard;
    Harness h(false);
    ASSERT_EQ(h.engine.AttachStitcher(2, &output), 0);
    FakeStitcher* stitcher = FakeStitcher::last;
    KXPlayerFrameQueue five(5, -1), three(5, -1);
    h.engine.SetProgramFrameQueues(5, &five, nullptr);
    EXPECT_TRUE(stitcher->inputs.empty());
    h.engine.SetProgramFrameQueues(3, &three, nullptr);
    EXPECT_EQ(stitcher->inputs, (std::vector<KXPlayerFrameQueue*>{&three, &five}));
    EXPECT_EQ(stitcher->output, &output);
    EXPECT_EQ(h.engine.FindProgram(3)->videoRender, nullptr) << "no render binding";

    h.post(15, 0, 0, Harness::be32({2, 3, 5}));
    h.play();
    h.step(2);
    EXPECT_EQ(h.count(h.fromEngine, 13, -1), 0);
    stitcher->processResult = -1;
    h.step();
    EXPECT_EQ(h.count(h.fromEngine, 13, -1), 1);
    h.step(2);
    EXPECT_EQ(h.engine.RenderState(), 0);
}

// ---- reports -----------------------------------------------------------------------------------

// With the absolute time unchanged, a position 499 ms on posts nothing; 500 ms posts 16/1 with
// {absolute ms, position ms}.
TEST(KXPlayerRenderEngineReports, TimeReportEvery500Ms) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    h.post(0x040E0048, 1);
    std::vector<uint8_t> play(16, 0);
    auto tail = Harness::be32({1, 0, 0});
    play.insert(play.end(), tail.begin(), tail.end());
    play[0] = 0xFF;  // a negative position: no seek
    h.post(3, 0, 0, play);
    h.step(2);
    KXPlayerProgram* p = h.program();
    p->started = 1;
    p->firstPictureReported = 1;
    p->firstVideoPts = 0;
    KXPlayerRenderState& state = h.adapter.state(1);
    state.shownAbsoluteMs = 5000;
    state.shownVideoPts = 90000;
    h.step();
    ASSERT_EQ(h.count(h.fromEngine, 16, 1), 1);
    const struct {
        int64_t positionMs;
        int reports;
    } steps[] = {{1499, 1}, {1500, 2}, {1999, 2}, {2000, 3}};
    for (const auto& s : steps) {
        state.shownVideoPts = s.positionMs * 90;
        h.step();
        EXPECT_EQ(h.count(h.fromEngine, 16, 1), s.reports) << s.positionMs;
    }
    const KXPlayerMsg* last = nullptr;
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 1)
            last = &m;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(payloadI64At(*last, 0), 5000);
    EXPECT_EQ(payloadI64At(*last, 8), 2000);
}

// Starts program 1 on the wall clock with a few decoded pictures.
void startVideo(Harness& h) {
    std::vector<uint8_t> play(16, 0xFF);
    auto tail = Harness::be32({1, 0, 0});
    play.insert(play.end(), tail.begin(), tail.end());
    h.post(3, 0, 0, play);
    putPacket(&h.videoPackets, 0, 0, {28});
    for (int i = 1; i < 4; ++i) {
        putPacket(&h.videoPackets, i * kFrame);
    }
    h.step(6);
}

// The first picture posts 16/4 once per start of the program, the render engine's 0x40000047/1
// only once.
TEST(KXPlayerRenderEngineReports, FirstPictureOncePerStart) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    startVideo(h);
    ASSERT_EQ(h.program()->started, 1);
    h.step(5);
    EXPECT_EQ(h.count(h.fromEngine, 16, 4), 1);
    EXPECT_EQ(h.count(h.fromEngine, 0x40000047, 1), 1);
    h.post(17, 0, 0, {}, 90);
    h.step(4);
    ASSERT_EQ(h.count(h.fromEngine, 17, 0), 1);
    putPacket(&h.videoPackets, 10 * kFrame, 0, {28});
    for (int i = 11; i < 14; ++i) {
        putPacket(&h.videoPackets, i * kFrame);
    }
    h.step(8);
    EXPECT_EQ(h.count(h.fromEngine, 16, 4), 2);
    EXPECT_EQ(h.count(h.fromEngine, 0x40000047, 1), 1);
}

// A decoded sound of another format posts 16/15 {program, rate, channels, bits}; bits 26/27 post
// 16/3 {ended, restarted, program}; bit 22 posts 16/24 {program}.
TEST(KXPlayerRenderEngineReports, FormatAndStreamEvents) {
    Harness h;
    auto* audio = new ScriptedDecoder(true);
    h.addProgram(true, true, new ScriptedDecoder(false), audio);
    h.play();
    for (int i = 0; i < 3; ++i) {
        putPacket(&h.audioPackets, i * 160);
    }
    h.step(4);
    audio->sampleRate = 16000;
    putPacket(&h.audioPackets, 3 * 160);
    h.step(4);
    ASSERT_EQ(h.count(h.fromEngine, 16, 15), 2);
    const KXPlayerMsg* last = nullptr;
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 15)
            last = &m;
    }
    EXPECT_EQ(payloadI32(*last, 0), 1);
    EXPECT_EQ(payloadI32(*last, 1), 16000);
    EXPECT_EQ(payloadI32(*last, 2), 1);
    EXPECT_EQ(payloadI32(*last, 3), 16);

    putPacket(&h.videoPackets, 0, 0, {28, 26});
    putPacket(&h.videoPackets, kFrame, 0, {27});
    putPacket(&h.videoPackets, 2 * kFrame, 0, {22});
    putPacket(&h.videoPackets, 3 * kFrame);
    h.step(4);
    std::vector<std::vector<int32_t>> events;
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 3) {
            events.push_back({payloadI32(m, 0), payloadI32(m, 1), payloadI32(m, 2)});
        }
    }
    EXPECT_EQ(events, (std::vector<std::vector<int32_t>>{{0, 1, 1}, {1, 0, 1}}));
    ASSERT_EQ(h.count(h.fromEngine, 16, 24), 1);
}

// Audio format records from the source: a record no decoder could take (found by fuzzing:
// rate x channels x bits overflowing) changes nothing and is popped; a sane one makes the
// decoder for its codec.
TEST(KXPlayerRenderEngineReports, AudioFormatRecords) {
    const struct {
        int32_t rate, channels, bits, codec;
        bool decoder;
    } cases[] = {
        {1701996660, 51394, 16, 210, false},
        {8000, -1, 16, 210, false},
        {8000, 1, 0, 210, false},
        {8000, 1, 16, 210, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Harness h;
        h.addProgram(false, true, nullptr, nullptr, -1);
        h.play();
        const int32_t values[4] = {c.rate, c.channels, c.bits, c.codec};
        std::vector<uint8_t> record(16);
        std::memcpy(record.data(), values, sizeof(values));
        putPacket(&h.audioPackets, -1, 1, {}, 0, record);
        putPacket(&h.audioPackets, 0);
        h.step(2);
        EXPECT_EQ(MBUFFERCount(&h.audioPackets), 1);
        EXPECT_EQ(h.program()->audioDecoder != nullptr, c.decoder);
    }
}

// Parameter sets are read within their own bytes: in a queue that keeps the caller's buffers,
// a unit without a start code is searched to its end and not past it, and ignored; a real SPS
// is stored and read for the picture size.
TEST(KXPlayerRenderEngineReports, ParameterSetsReadWithinTheirBytes) {
    Harness h;
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    MBUFFER external{};
    ASSERT_EQ(MBUFFERInit(nullptr, 0, &external), 0);
    h.program()->SetPacketQueues(&external, nullptr);
    // The SPS of a 64 x 64 clip made by ffmpeg's x264, and a unit of no type at all.
    const std::vector<std::vector<uint8_t>> units = {
        {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0A, 0xDA, 0x10, 0x9B, 0x01, 0x10,
         0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x22, 0x6A},
        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x00}};
    std::vector<std::unique_ptr<uint8_t[]>> exact;
    for (const auto& unit : units) {
        exact.push_back(std::make_unique<uint8_t[]>(unit.size()));
        std::memcpy(exact.back().get(), unit.data(), unit.size());
    }
    for (size_t i : {size_t{1}, size_t{0}}) {
        MBUFFERFrameInfo info{};
        MBUFFERFrameSetType(1, &info);
        info.timestamp = -1;
        ASSERT_EQ(MBUFFERWriteWithInfo(exact[i].get(), static_cast<int32_t>(units[i].size()), &info,
                                       &external),
                  0);
    }
    uint8_t filler = 0;
    MBUFFERFrameInfo media{};
    ASSERT_EQ(MBUFFERWriteWithInfo(&filler, 1, &media, &external), 0);
    h.step();
    EXPECT_EQ(MBUFFERCount(&external), 1);
    EXPECT_EQ(h.program()->paramSets.spsLength, static_cast<int32_t>(units[0].size()));
    EXPECT_EQ(h.program()->paramSets.width, 64);
    EXPECT_EQ(h.program()->paramSets.height, 64);
    h.program()->SetPacketQueues(nullptr, nullptr);
}

// ---- decoding and synchronisation on the fake clock -----------------------------------------

// At 4/1, a source that thins the stream itself is paced at 1x; without one the pictures run
// at 4x, and the first packet counts 2,000 ms until a second pts is known.
TEST(KXPlayerRenderEngineSync, FastPlaybackPacing) {
    for (int handles : {1, 0}) {
        SCOPED_TRACE(handles);
        Harness h;
        h.post(0x0402004E, handles);
        h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
        std::vector<uint8_t> play(16, 0xFF);
        auto tail = Harness::be32({1, 4, 1});
        play.insert(play.end(), tail.begin(), tail.end());
        h.post(3, 0, 0, play);
        putPacket(&h.videoPackets, 0, 0, {28});
        putPacket(&h.videoPackets, kFrame);
        h.step(2);
        EXPECT_EQ(h.program()->videoFrameDuration, handles ? 30 : 2000);
        for (int i = 2; i < 5; ++i) {
            putPacket(&h.videoPackets, i * kFrame);
        }
        h.step(6);
        ASSERT_EQ(h.program()->started, 1);
        const int64_t shownAtStart = h.program()->lastShownVideoPts;
        renderfix::clockMs() += 10;
        h.step();
        const int64_t advanced = h.program()->lastShownVideoPts - shownAtStart;
        EXPECT_EQ(advanced, handles ? 0 : kFrame) << "10 ms of wall time";
        renderfix::clockMs() += 30;
        h.step();
        EXPECT_GE(h.program()->lastShownVideoPts - shownAtStart, kFrame);
    }
}

// Sound at a speed other than 1/1 is dropped without being decoded and never starts.
TEST(KXPlayerRenderEngineSync, AudioAtSpeedIsDropped) {
    Harness h;
    auto* audio = new ScriptedDecoder(true);
    h.addProgram(false, true, nullptr, audio);
    h.play(2, 1);
    for (int i = 0; i < 6; ++i) {
        putPacket(&h.audioPackets, i * 160);
    }
    h.step(6);
    EXPECT_TRUE(audio->sent.empty());
    EXPECT_EQ(MBUFFERCount(&h.audioPackets), 1);
    EXPECT_EQ(h.program()->started, 0);
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    EXPECT_EQ(h.program()->IsReadyToStart(2, state), 0);
}

// A jump of 10.1 s between presented pictures re-synchronises the program (pause sent, not
// started); 9.9 s is presented normally.
TEST(KXPlayerRenderEngineSync, PtsJumpResynchronises) {
    const struct {
        int64_t jumpMs;
        int32_t started;  // still started: no pause was sent
    } cases[] = {{9900, 1}, {10100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jumpMs);
        Harness h;
        h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
        h.play();
        putPacket(&h.videoPackets, 0, 0, {28});
        putPacket(&h.videoPackets, kFrame);
        h.step(4);
        ASSERT_EQ(h.program()->started, 1);
        ASSERT_EQ(h.program()->lastShownVideoPts, 0);
        const int pausesBefore = h.renderModes(1, 2);
        const int64_t jumped = kFrame + c.jumpMs * 90;
        putPacket(&h.videoPackets, jumped);
        putPacket(&h.videoPackets, jumped + kFrame);
        renderfix::clockMs() += c.jumpMs + 300;
        h.step(4);
        EXPECT_EQ(h.renderModes(1, 2) - pausesBefore, c.started ? 0 : 1);
    }
}

// Bit 25 carries the wall time of its packet: the pictures that follow show it advanced by
// their pts. Bit 23 arms a marker at its packet's pts: when that picture is next to show, the
// program pauses and re-synchronises, keeping the absolute time base.
TEST(KXPlayerRenderEngineSync, AbsoluteTimesAndMarkers) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    h.play();
    putPacket(&h.videoPackets, 0, 0, {28, 25}, 1700000000000);
    putPacket(&h.videoPackets, kFrame);
    putPacket(&h.videoPackets, 2 * kFrame, 0, {23});
    putPacket(&h.videoPackets, 3 * kFrame);
    h.step(4);
    std::vector<int64_t> shownTimes;
    for (KXPlayerFrameSlot* slot = h.videoFrames.Front(); slot != nullptr;
         slot = h.videoFrames.NextSlot(slot)) {
        shownTimes.push_back(slot->shownTime);
    }
    EXPECT_EQ(shownTimes, (std::vector<int64_t>{1700000000000, 1700000000040, 1700000000080}));
    ASSERT_EQ(h.program()->started, 1);
    EXPECT_EQ(h.program()->videoMarkerArmed, 1);
    EXPECT_EQ(h.program()->videoMarkerPts, 2 * kFrame);
    const int pauses = h.renderModes(1, 2);
    renderfix::clockMs() += 80;
    h.step(2);
    EXPECT_EQ(h.renderModes(1, 2), pauses + 1);
    EXPECT_EQ(h.program()->videoMarkerArmed, 0);
    EXPECT_EQ(h.program()->absoluteBase, 1700000000000 * 1000) << "kept";

    // A wall time no calendar has is not taken (it would overflow in microseconds).
    Harness far;
    far.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    far.play();
    putPacket(&far.videoPackets, 0, 0, {28, 25}, INT64_MAX);
    putPacket(&far.videoPackets, kFrame);
    far.step(2);
    EXPECT_EQ(far.program()->absoluteBase, -1);
    ASSERT_NE(far.videoFrames.Front(), nullptr);
    EXPECT_EQ(far.videoFrames.Front()->shownTime, -1);
}

// A packet with bit 20 is decoded, but its picture is never queued, and it keeps the program
// from starting.
TEST(KXPlayerRenderEngineSync, SkippedPacketIsDecodedNotShown) {
    Harness h;
    auto* video = new ScriptedDecoder(false);
    h.addProgram(true, false, video, nullptr);
    std::vector<uint8_t> play(16, 0xFF);
    auto tail = Harness::be32({1, 0, 0});
    play.insert(play.end(), tail.begin(), tail.end());
    h.post(3, 0, 0, play);
    putPacket(&h.videoPackets, 0, 0, {28, 20});
    putPacket(&h.videoPackets, kFrame, 0, {20});
    putPacket(&h.videoPackets, 2 * kFrame, 0, {20});
    h.step(6);
    EXPECT_EQ(video->sent, (std::vector<int64_t>{0, kFrame}));
    EXPECT_EQ(h.videoFrames.Count(), 0);
    // A picture that is due does not start the program while the stream skips.
    Harness::putFrame(&h.videoFrames, 5 * kFrame, 90000);
    h.step(3);
    EXPECT_EQ(h.program()->started, 0);
}

// Latency mode 2: the first start needs 30 ms of buffer, every later one 1,000 ms.
TEST(KXPlayerRenderEngineSync, PlaybackStartBuffer) {
    Harness h;
    h.post(2, 2);
    h.addProgram(true, false, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    Harness::putFrame(&h.videoFrames, 0, 90000);
    putPacket(&h.videoPackets, 3 * kFrame);
    putPacket(&h.videoPackets, 4 * kFrame);
    EXPECT_EQ(p->BufferedMs(1, state), 120);
    EXPECT_EQ(p->IsReadyToStart(1, state), 1);
    EXPECT_EQ(p->startBuffer, 1000);
    EXPECT_EQ(p->IsReadyToStart(1, state), 0);
    putPacket(&h.videoPackets, 25 * kFrame);
    putPacket(&h.videoPackets, 26 * kFrame);
    EXPECT_EQ(p->BufferedMs(1, state), 1000);
    EXPECT_EQ(p->IsReadyToStart(1, state), 1);
}

// Audio master: with the sound playing at P (clock A), a picture is released when
// P x 90,000 / A + 4,500 >= its pts, and at most three per step.
TEST(KXPlayerRenderEngineSync, AudioMasterReleasesDuePictures) {
    Harness h;
    h.addProgram(true, true, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    p->started = 1;
    p->audioBasePts = 0;
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    state.playingAudioPts = 8000;  // 1 s at 8 kHz
    const int64_t due = 90000 + 4500;
    Harness::putFrame(&h.videoFrames, due, 90000);
    Harness::putFrame(&h.videoFrames, due + 1, 90000);
    EXPECT_EQ(p->ReleaseVideo(0, state), 1);
    EXPECT_EQ(p->lastShownVideoPts, due);
    EXPECT_EQ(p->ReleaseVideo(0, state), 0);
    state.playingAudioPts = 80000;
    for (int i = 0; i < 2; ++i) {
        Harness::putFrame(&h.videoFrames, due + 2 + i, 90000);
    }
    EXPECT_EQ(p->ReleaseVideo(0, state), 3) << "three frames per step";
    EXPECT_EQ(p->ReleaseVideo(0, state), 0) << "no fourth one queued";
}

// While a stop drains, the pictures follow the sound only while sound is still to come: once the
// sound decoder has drained, a packet it took but never turned into sound no longer holds them,
// and they go on by the wall clock.
TEST(KXPlayerRenderEngineSync, DrainedSoundNoLongerHoldsPictures) {
    const struct {
        bool soundDrained;
        int released;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soundDrained);
        Harness h;
        auto* audio = new ScriptedDecoder(true);
        h.addProgram(true, true, new ScriptedDecoder(false), audio);
        h.post(3, 0, 0, Harness::be32({-1, -1, -1, -1, 1, 0, 0}));
        h.step(2);
        if (!c.soundDrained) {
            audio->receiveResult = KX_DECODER_AGAIN;
        }
        h.componentAnswers = false;
        h.post(4, 1, 3);
        h.step(3);
        ASSERT_EQ(h.engine.RenderState(), 6);
        ASSERT_EQ(audio->DrainState() == KX_DECODER_DRAIN_DONE, c.soundDrained);
        KXPlayerProgram* p = h.program();
        p->started = 1;
        p->audioBasePts = 0;
        p->lastDecodedAudioPts = 0;
        p->lastSentAudioPts = 1600;  // 200 ms at 8 kHz that never became sound
        p->videoBasePts = 0;
        p->startTick = static_cast<uint64_t>(renderfix::clockMs().load() - 200);
        KXPlayerRenderState state;
        std::memset(&state, 0xFF, sizeof(state));
        state.playingAudioPts = 0;
        // Due by the wall clock (100 ms of 200), not by the sound (0 ms + the 50 ms lead).
        Harness::putFrame(&h.videoFrames, 9000, 90000);
        EXPECT_EQ(p->ReleaseVideo(0, state), c.released);
    }
}

// External master: a program in sync mode 3 takes the picture time another program shows as
// its clock and releases pictures by it, with the same 50 ms lead.
TEST(KXPlayerRenderEngineSync, ExternalMasterFollowsAnotherProgram) {
    Harness h;
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    h.engine.SetSyncMode(2, 3);
    KXPlayerProgram* follower = h.engine.GetProgram(2);
    KXPlayerFrameQueue frames(5, -1);
    follower->SetFrameQueues(&frames, nullptr, nullptr, 1);
    follower->active = 1;
    follower->started = 1;
    h.adapter.state(1).shownVideoPts = 90000;
    h.step();
    int64_t masterPts = -1;
    int32_t masterRate = -1;
    follower->GetMasterClock(&masterPts, &masterRate);
    EXPECT_EQ(masterPts, 90000);
    EXPECT_EQ(masterRate, 90000);
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    Harness::putFrame(&frames, 94500, 90000);
    Harness::putFrame(&frames, 94501, 90000);
    EXPECT_EQ(follower->ReleaseVideo(0, state), 1);
    EXPECT_EQ(follower->lastShownVideoPts, 94500);
    follower->active = 0;
}

// Live mode: more than 1,000 ms of buffered video releases everything at once and restarts.
TEST(KXPlayerRenderEngineSync, LiveLatencyBound) {
    Harness h;
    h.post(2, 1);
    h.addProgram(true, false, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    p->started = 1;
    p->videoBasePts = 0;
    p->startTick = static_cast<uint64_t>(renderfix::clockMs().load());
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    Harness::putFrame(&h.videoFrames, 0, 90000);
    Harness::putFrame(&h.videoFrames, kFrame, 90000);
    Harness::putFrame(&h.videoFrames, 2 * kFrame, 90000);
    putPacket(&h.videoPackets, 24 * kFrame);
    putPacket(&h.videoPackets, 25 * kFrame);
    ASSERT_LE(p->BufferedMs(1, state), 1000);
    EXPECT_EQ(p->ReleaseVideo(0, state), 1) << "within the bound: paced";
    putPacket(&h.videoPackets, 27 * kFrame);
    putPacket(&h.videoPackets, 28 * kFrame);
    ASSERT_GT(p->BufferedMs(1, state), 1000);
    EXPECT_EQ(p->ReleaseVideo(0, state), 2);
    EXPECT_EQ(h.videoFrames.FirstUnmarked(), nullptr);
    EXPECT_EQ(p->started, 0);
}

// An audio underrun while video runs inserts a zeroed 16-bit frame of the last frame's size,
// pts = last + rate x duration / 1,000, at the front of the queue.
TEST(KXPlayerRenderEngineSync, AudioUnderrunInsertsSilence) {
    Harness h;
    h.addProgram(true, true, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    p->started = 1;
    p->audioBasePts = 0;
    p->videoBasePts = 0;
    p->lastShownVideoPts = 0;
    p->startTick = static_cast<uint64_t>(renderfix::clockMs().load());
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    state.audioQueuedMs = 0;
    Harness::putFrame(&h.audioFrames, 800, 8000);
    ASSERT_EQ(p->ReleaseAudio(0, state), 1);
    ASSERT_EQ(h.consumeReady(&h.audioFrames), 1);
    Harness::putFrame(&h.audioFrames, 1600, 8000);  // waiting, not yet due
    Harness::putFrame(&h.videoFrames, 0, 90000);
    p->CheckStarvation(state);
    KXPlayerFrameSlot* front = h.audioFrames.Front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->mark, 1);
    EXPECT_EQ(front->pts, 800 + 160);
    EXPECT_EQ(front->samples, 160);
    EXPECT_EQ(front->channels, 1);
    EXPECT_EQ(front->bitsPerSample, 16);
    ASSERT_NE(front->frame, nullptr);
    ASSERT_NE(front->frame->data[0], nullptr);
    for (int i = 0; i < 320; ++i) {
        ASSERT_EQ(front->frame->data[0][i], 0);
    }
    EXPECT_EQ(p->silenceActive, 1);
    EXPECT_EQ(p->started, 1);
    EXPECT_EQ(h.audioFrames.Count(), 2);
}

// Sound running short re-synchronises the program; the stream's wall time is let go only once
// sound has played: sound that has not begun yet, while pictures flow, is waited for with the
// time kept, so that the pictures go on carrying it.
TEST(KXPlayerRenderEngineSync, StarvationKeepsTheWallTimeUntilSoundBegan) {
    struct Case {
        const char* name;
        bool soundPlayed;  // a sound frame played, then sound and pictures ran dry
        bool timeKept;
    };
    for (const Case& c :
         {Case{"sound not begun", false, true}, Case{"sound and pictures ran dry", true, false}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addProgram(true, true, nullptr, nullptr);
        KXPlayerProgram* p = h.program();
        p->audioCodecPacket = KX_PLAYER_CODEC_G711A;
        p->started = 1;
        p->audioBasePts = 0;
        p->videoBasePts = 0;
        p->lastShownVideoPts = 0;
        p->absoluteBase = 1700000000000 * 1000;
        p->absoluteBasePts = 0;
        p->startTick = static_cast<uint64_t>(renderfix::clockMs().load());
        KXPlayerRenderState state;
        std::memset(&state, 0xFF, sizeof(state));
        state.audioQueuedMs = 0;
        if (c.soundPlayed) {
            Harness::putFrame(&h.audioFrames, 0, 8000);
            ASSERT_EQ(p->ReleaseAudio(0, state), 1);
            ASSERT_EQ(h.consumeReady(&h.audioFrames), 1);
            renderfix::clockMs() += 1000;  // the last picture's time is long past
        } else {
            Harness::putFrame(&h.videoFrames, kFrame, 90000);
        }
        p->CheckStarvation(state);
        EXPECT_EQ(p->started, 0) << "re-synchronised";
        EXPECT_EQ(p->absoluteBase, c.timeKept ? 1700000000000 * 1000 : -1);
    }
}

// 21 packets without a picture post 16/29 {program, 1}; the next picture 16/29 {program, 0}.
TEST(KXPlayerRenderEngineSync, StallReport) {
    Harness h;
    auto* video = new ScriptedDecoder(false);
    video->holdOutput = true;
    h.addProgram(true, false, video, nullptr);
    h.play();
    putPacket(&h.videoPackets, 0, 0, {28});
    for (int i = 1; i < 24; ++i) {
        putPacket(&h.videoPackets, i * kFrame);
        h.step();
    }
    ASSERT_EQ(h.count(h.fromEngine, 16, 29), 1);
    video->holdOutput = false;
    video->pending.push_back(23 * kFrame);
    h.step();
    ASSERT_EQ(h.count(h.fromEngine, 16, 29), 2);
    std::vector<std::pair<int32_t, int32_t>> stalls;
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 29)
            stalls.emplace_back(payloadI32(m, 0), payloadI32(m, 1));
    }
    EXPECT_EQ(stalls, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 0}}));
}

// Reposition (6): every program flushed and set to the new speed; the component is paused,
// told to forget its render state (17), and only then the reply 6 goes out.
TEST(KXPlayerRenderEngineCommands, RepositionWaitsForTheComponentTwice) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    putPacket(&h.videoPackets, 0, 0, {28});
    putPacket(&h.videoPackets, kFrame);
    h.componentAnswers = false;
    h.post(6, 2, 1, {}, 33);
    h.step();
    EXPECT_EQ(MBUFFERCount(&h.videoPackets), 0) << "flushed";
    EXPECT_EQ(h.program()->speedNum, 2);
    ASSERT_EQ(h.renderModes(-1, 2), 1);
    h.answerHeld();
    h.step();
    ASSERT_FALSE(h.unanswered.empty());
    EXPECT_EQ(h.unanswered.back().id, 17u);
    EXPECT_EQ(h.count(h.fromEngine, 6, 0), 0);
    h.answerHeld();
    h.step(2);
    ASSERT_EQ(h.count(h.fromEngine, 6, 0), 1);
    EXPECT_EQ(h.fromEngine.back().arg, 33u);
}

// Frame-rate statistics: a second at 10 pictures/s against an SPS rate of 25 and a low-rate
// limit of 50 % counts as low and is reported (0x40000047/4 {10}); the ratio report
// (0x40000047/5) gives low-rate time over time since the start.
TEST(KXPlayerRenderEngineReports, FrameRateStatistics) {
    Harness h;
    const int32_t params[4] = {1000, 1, -1, 50};
    std::vector<uint8_t> raw(16);
    std::memcpy(raw.data(), params, sizeof(params));
    h.post(0x040E0056, 1, 0, raw);
    h.addProgram(true, false, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    p->paramSets.frameRate = 25;
    p->UpdateStatistics();
    p->frameCount = 10;
    renderfix::clockMs() += 1000;
    p->UpdateStatistics();
    EXPECT_EQ(p->measuredRate, 10);
    EXPECT_EQ(p->lowRateMs, 1000);
    p->ReportLowRateRatio();
    h.collectReplies();
    ASSERT_EQ(h.count(h.fromEngine, 0x40000047, 4), 1);
    ASSERT_EQ(h.count(h.fromEngine, 0x40000047, 5), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 0x40000047 && m.param == 4) {
            EXPECT_EQ(payloadI32(m, 0), 10);
        }
        if (m.id == 0x40000047 && m.param == 5) {
            double ratio = 0;
            std::memcpy(&ratio, m.payload, sizeof(ratio));
            EXPECT_DOUBLE_EQ(ratio, 1.0);
        }
    }
}

// Audio overflow: with more buffered sound than the live bound, one packet is dropped, at most
// one per 10 ms.
TEST(KXPlayerRenderEngineSync, AudioOverflowDropsOldestPacket) {
    Harness h;
    h.post(2, 1);
    h.addProgram(false, true, nullptr, nullptr);
    KXPlayerProgram* p = h.program();
    p->started = 1;
    for (int i = 0; i < 12; ++i) {
        putPacket(&h.audioPackets, i * 1000);  // 125 ms apart at 8 kHz
    }
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    ASSERT_GT(p->BufferedMs(2, state), 1000);
    renderfix::clockMs() += 20;
    p->DropAudioOverflow(state);
    EXPECT_EQ(MBUFFERCount(&h.audioPackets), 11);
    p->DropAudioOverflow(state);
    EXPECT_EQ(MBUFFERCount(&h.audioPackets), 11) << "within 10 ms of the last drop";
    renderfix::clockMs() += 11;
    p->DropAudioOverflow(state);
    EXPECT_EQ(MBUFFERCount(&h.audioPackets), 10);
}

// ---- stop --------------------------------------------------------------------------------------

// A draining stop completes only once the decoders are drained and the component acknowledged
// 27 {-1, 5}; then reply 4 carries the stop's sequence and value.
TEST(KXPlayerRenderEngineStop, DrainingStopWaitsForDecodersAndComponent) {
    Harness h;
    auto* video = new ScriptedDecoder(false);
    h.addProgram(true, false, video, nullptr);
    startVideo(h);
    h.componentAnswers = false;
    video->receiveResult = KX_DECODER_AGAIN;  // holds its last picture back
    video->pending.push_back(4 * kFrame);
    h.post(4, 1, 5, {}, 70);
    h.step(5);
    EXPECT_EQ(h.renderModes(-1, 5), 0) << "decoder not drained";
    EXPECT_EQ(h.count(h.fromEngine, 4, 0), 0);
    video->receiveResult = KX_DECODER_OK;
    for (int i = 0; i < 20 && h.renderModes(-1, 5) == 0; ++i) {
        renderfix::clockMs() += 40;
        h.step();
        h.consumeReady(&h.videoFrames);
    }
    ASSERT_EQ(h.renderModes(-1, 5), 1);
    h.step(3);
    EXPECT_EQ(h.count(h.fromEngine, 4, 0), 0) << "component has not acknowledged";
    h.answerHeld();
    h.step(2);
    ASSERT_EQ(h.count(h.fromEngine, 4, 0), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 4) {
            EXPECT_EQ(m.arg, 70u);
            EXPECT_EQ(m.type, 5);
        }
    }
    EXPECT_EQ(h.engine.RenderState(), 0);
    EXPECT_EQ(h.program()->active, 0);
}

}  // namespace
