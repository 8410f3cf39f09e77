/*
 * Drives a render component through its message queues and checks what it reports and draws. A
 * test posts a set-up, render-mode or display message, waits for the answer and then reads the
 * component's state or the fake display. Render commands and display messages have separate
 * queues, each with its own answer queue. The value of a set-up answer holds the address of the
 * program's display object, or 0 without a window, and tests cast it back to see what reached the
 * display. Windows, aspects and fish-eye records have to be given before the set-up that is
 * expected to pick them up.
 */
#include "player/render/kxrendercomponent.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayerprogram.h"
#include "tests/player/component_fixtures.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/eventually.h"

namespace {

using compfix::Rig;

// Takes the next answer within a few seconds.
bool takeAnswer(KXPlayerMsgQueue* queue, KXPlayerMsg* msg, uint64_t limitMs = 5000) {
    // A result of 0 means that a message was taken out of the queue, so each success uses up one
    // answer. Tests take the answer to one message before posting the next, which keeps the pairs
    // matched.
    return testenv::eventually([&] { return queue->Take(msg) == 0; }, limitMs);
}

// Queues one mono 16-bit frame at 8000 Hz, filled with a constant level. It returns false at once
// when no slot is free, before anything is changed, so callers can simply retry it until the queue
// has room.
bool pushSound(KXPlayerFrameQueue* queue, int32_t samples, int64_t pts) {
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    if (slot == nullptr) {
        return false;
    }
    // Slots are reused, so the frame may still hold the buffer of an earlier sound. Unref releases
    // it and also resets the frame's fields, so format, sample count and layout have to be set
    // after this line and before av_frame_get_buffer, which sizes the new buffer from them.
    av_frame_unref(slot->frame);
    slot->frame->format = AV_SAMPLE_FMT_S16;
    slot->frame->nb_samples = samples;
    av_channel_layout_default(&slot->frame->ch_layout, 1);
    if (av_frame_get_buffer(slot->frame, 0) < 0) {
        return false;
    }
    // S16 is a packed format, so the samples lie in the first data plane.
    auto* data = reinterpret_cast<int16_t*>(slot->frame->data[0]);
    for (int32_t i = 0; i < samples; ++i) {
        data[i] = 3000;
    }
    slot->pts = pts;
    // The pts counts in 1/1000 s. A frame of 800 samples at 8000 Hz lasts 100 ms, so pts values
    // 100 apart make continuous sound.
    slot->clockRate = 1000;
    slot->sampleRate = 8000;
    slot->bitsPerSample = 16;
    slot->channels = 1;
    slot->samples = samples;
    slot->mark = 1;
    // Commit comes after the last field is written, because from then on the consumer may read the
    // slot. The signal follows the commit so that a woken consumer finds the frame.
    queue->Commit();
    queue->SignalConsumer();
    return true;
}

class KxRenderComponentTest : public ::testing::Test {
protected:
    // The driver has to be chosen before a set-up with sound opens an audio device. Running it
    // ahead of every test also lets a test change the output path afterwards.
    void SetUp() override { soundfix::useDiskDriver("component"); }
};

TEST_F(KxRenderComponentTest, FreeWindowsGoToTheFirstProgramsInTurn) {
    // Two windows given with id -1 go to the first two programs; the third has no window and
    // no display, but its sound plays.
    // The queues outlive the component, whose renderers and sound output read them.
    KXPlayerFrameQueue video[3] = {{4, 0}, {4, 0}, {4, 0}};
    KXPlayerFrameQueue audio(10, 0);
    Rig rig;
    int w1 = 0, w2 = 0;
    const int32_t ids[2] = {-1, -1};
    void* handles[2] = {&w1, &w2};
    ASSERT_EQ(rig.component->SetWindows(ids, handles, 2), 0);
    KXPlayerMsg answer;
    for (int32_t program = 1; program <= 3; ++program) {
        // Only program 3 gets a sound queue. The arg, 101 to 103, comes back unchanged in the
        // answer and shows which set-up it belongs to.
        KXPlayerMsg msg = compfix::setUp(program, &video[program - 1],
                                         program == 3 ? &audio : nullptr, 100 + program);
        ASSERT_EQ(rig.commands()->Put(&msg), 0);
        ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
        EXPECT_EQ(answer.id, 15u);
        EXPECT_EQ(answer.arg, static_cast<uint32_t>(100 + program));
        EXPECT_EQ(answer.param, 0);
        EXPECT_EQ(answer.value != 0, program != 3) << "the display object, program " << program;
    }
    EXPECT_EQ(rig.component->GetRendererWindow(1), &w1);
    EXPECT_EQ(rig.component->GetRendererWindow(2), &w2);
    EXPECT_EQ(rig.component->GetRendererWindow(3), nullptr);
    EXPECT_EQ(rig.component->HasDisplay(3), 0);
    ASSERT_EQ(rig.component->HasSoundOutput(3), 1);
    // The sound output takes the program's sound and its clock starts.
    ASSERT_TRUE(pushSound(&audio, 800, 0));
    ASSERT_TRUE(testenv::eventually([&] { return audio.Count() == 0; }, 10000));
    KXPlayerRenderState state;
    // The queue can be empty before the clock's start is visible in the state, so this is polled
    // rather than read once.
    ASSERT_TRUE(testenv::eventually(
        [&] { return rig.component->GetRenderState(3, &state) == 0 && state.audioStartTick > 0; },
        10000));
    // Program 9 was never set up, so there is no state to report.
    EXPECT_EQ(rig.component->GetRenderState(9, &state), -1);
}

TEST_F(KxRenderComponentTest, SoundWithoutABufferIsLetGo) {
    // A device that refuses every buffer (SDL's disk driver into a folder that does not exist):
    // the sound output stays, but three queues' worth of sound frames are taken from the queue
    // as without one, and the clock starts at the first of them.
    setenv("SDL_DISKAUDIOFILE", (testenv::makeTempDir("component") + "/missing/out_raw").c_str(),
           1);
    // Declared before the rig and therefore destroyed after it, since C++ destroys locals in
    // reverse order.
    KXPlayerFrameQueue audio(10, 0);
    Rig rig;
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(1, nullptr, &audio, 1);
    ASSERT_EQ(rig.commands()->Put(&msg), 0);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    ASSERT_EQ(rig.component->HasSoundOutput(1), 1);
    // With room for ten frames, the eleventh push at the latest needs the component to have taken
    // one. Thirty pushes therefore fail if it stops draining the queue while the device refuses
    // its buffers.
    for (int64_t frame = 0; frame < 30; ++frame) {
        ASSERT_TRUE(testenv::eventually([&] { return pushSound(&audio, 800, 100 * frame); }, 5000))
            << "frame " << frame << " found the queue full";
    }
    ASSERT_TRUE(testenv::eventually([&] { return audio.Count() == 0; }, 5000));
    KXPlayerRenderState state;
    ASSERT_EQ(rig.component->GetRenderState(1, &state), 0);
    EXPECT_GT(state.audioStartTick, 0);
    EXPECT_EQ(rig.component->HasSoundOutput(1), 1);
}

TEST_F(KxRenderComponentTest, SecondSetUpKeepsTheRenderer) {
    // A set-up for a program that has a renderer makes nothing new: same display, same window.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    int w1 = 0, w2 = 0;
    // Program 5 has a window under its own id and a free one is offered as well. The last check
    // expects w1, the window given by id, and not the free w2.
    const int32_t ids[2] = {5, -1};
    void* handles[2] = {&w1, &w2};
    rig.component->SetWindows(ids, handles, 2);
    KXPlayerMsg msg = compfix::setUp(5, &video, nullptr, 1);
    KXPlayerMsg first, second;
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &first));
    // A new arg tells the second answer from the first, while an equal value in both shows that
    // the display object is still the same one.
    msg.arg = 2;
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &second));
    EXPECT_EQ(second.arg, 2u);
    EXPECT_NE(first.value, 0);
    EXPECT_EQ(first.value, second.value);
    EXPECT_EQ(rig.component->GetRendererWindow(5), &w1);
}

TEST_F(KxRenderComponentTest, StopAfterSoundAnswersWhenEveryRendererStopped) {
    // Render mode 5 for all is answered only once every renderer reached 4; they then go.
    KXPlayerFrameQueue video(4, 0), audio(10, 0);
    Rig rig;
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(1, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    msg = compfix::setUp(2, nullptr, &audio, 2);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    // 200 ms of sound queued in program 2's output.
    ASSERT_TRUE(pushSound(&audio, 1600, 0));
    ASSERT_TRUE(testenv::eventually([&] { return audio.Count() == 0; }, 10000));
    // Program -1 addresses every renderer, and one answer with arg 3 covers them together.
    msg = compfix::renderMode(-1, 5, 3);
    rig.commands()->Put(&msg);
    // Program 1 has no sound to finish and reaches 4 first. Program 2 stays in 5 while its 200 ms
    // play out, so the next two checks have to run within that time.
    ASSERT_TRUE(testenv::eventually([&] { return rig.component->GetRendererState(1) == 4; }));
    EXPECT_EQ(rig.component->GetRendererState(2), 5);
    EXPECT_NE(rig.answers()->Take(&answer), 0) << "answered before the sound played out";
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer, 10000));
    EXPECT_EQ(answer.id, 27u);
    EXPECT_EQ(answer.arg, 3u);
    // State -1 means that the program has no renderer any more.
    EXPECT_EQ(rig.component->GetRendererState(1), -1);
    EXPECT_EQ(rig.component->GetRendererState(2), -1);
}

TEST_F(KxRenderComponentTest, MessagesAnsweredWithoutChange) {
    // Volume with param 5, a snapshot and an unknown id are answered with param 0 and change
    // nothing; mode 4 destroys the renderer.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(1, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    // The payload is the program id followed by the volume as a double. All three messages carry
    // it, whether or not their id has a use for it.
    std::vector<uint8_t> volume;
    compfix::putI32(&volume, 1);
    compfix::putDouble(&volume, 0.25);
    for (uint32_t id : {0x040E0042u, 1u, 77u}) {
        msg = compfix::message(id, 40, 5, 0, volume);
        rig.commands()->Put(&msg);
        ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(answer.arg, 40u);
        EXPECT_EQ(answer.param, 0);
        EXPECT_EQ(rig.component->GetRendererState(1), 1);
    }
    msg = compfix::renderMode(1, 4, 41);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    EXPECT_EQ(answer.arg, 41u);
    EXPECT_EQ(rig.component->GetRendererState(1), -1);
}

TEST_F(KxRenderComponentTest, ViewStateOfOneProgramComesBackAsReport) {
    // 0x040E004C for one program answers id 16, param 19 with the program and the view state.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    int w = 0;
    const int32_t ids[1] = {4};
    void* handles[1] = {&w};
    rig.component->SetWindows(ids, handles, 1);
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(4, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    std::vector<uint8_t> program;
    compfix::putI32(&program, 4);
    msg = compfix::message(0x040E004C, 9, 0, 0, program);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    EXPECT_EQ(answer.id, 16u);
    EXPECT_EQ(answer.param, 19);
    EXPECT_EQ(answer.arg, 9u);
    // The report is the four-byte program id followed by seven bytes of view state. The id is
    // big-endian, so program 4 shows up in payload[3], and the view state runs from payload[4] to
    // payload[10].
    ASSERT_EQ(answer.length, 4 + 7);
    EXPECT_EQ(answer.payload[3], 4);
    EXPECT_EQ(answer.payload[4], 1);
    EXPECT_EQ(answer.payload[10], 7);
    // For every program a plain answer.
    program = {0xFF, 0xFF, 0xFF, 0xFF};
    msg = compfix::message(0x040E004C, 10, 0, 0, program);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    // The answer keeps the message's own id instead of the report id 16 seen above.
    EXPECT_EQ(answer.id, 0x040E004Cu);
}

TEST_F(KxRenderComponentTest, FishEyeRecordForEveryProgramWins) {
    // Records stored for -1 and for the program before its set-up: the -1 record is applied;
    // every display message is answered on C.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    int w = 0;
    const int32_t ids[1] = {7};
    void* handles[1] = {&w};
    rig.component->SetWindows(ids, handles, 1);
    KXPlayerMsg answer;
    // The record for -1 is sent first and the one for program 7 last, so a rule by which the
    // latest record wins would fail this test.
    for (int32_t program : {-1, 7}) {
        std::vector<uint8_t> p;
        compfix::putI32(&p, program);
        compfix::putI32(&p, 28);
        for (int i = 0; i < 28; ++i) {
            // The two records differ in every byte: 0xA0 to 0xBB for -1, and 0 to 27 for program
            // 7. The first and last byte are enough to tell which one was applied.
            p.push_back(static_cast<uint8_t>(program == -1 ? 0xA0 + i : i));
        }
        KXPlayerMsg msg = compfix::message(37, 60, 3, 0, p);
        rig.display()->Put(&msg);
        ASSERT_TRUE(takeAnswer(rig.displayAnswers(), &answer));
        EXPECT_EQ(answer.id, 37u);
        EXPECT_EQ(answer.param, 0);
    }
    KXPlayerMsg msg = compfix::setUp(7, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    auto* display = reinterpret_cast<compfix::FakeDisplay*>(answer.value);
    ASSERT_NE(display, nullptr);
    // The component may still be using the display while the test reads it, so its recorded data
    // is read under its mutex.
    std::lock_guard<std::mutex> guard(display->mutex);
    ASSERT_EQ(display->fishEye.size(), 28u);
    EXPECT_EQ(display->fishEye[0], 0xA0);
    EXPECT_EQ(display->fishEye[27], 0xA0 + 27);
}

TEST_F(KxRenderComponentTest, DisplayCommandsAndAspectReachTheDisplay) {
    // Message 34 strips the program id; 38 stores and applies the aspect.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    int w = 0;
    const int32_t ids[1] = {-1};
    void* handles[1] = {&w};
    rig.component->SetWindows(ids, handles, 1);
    // Set before program 2 has a renderer, so it has to be stored and handed over when the display
    // is made.
    rig.component->SetAspect(2, 1, 0);
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(2, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    auto* display = reinterpret_cast<compfix::FakeDisplay*>(answer.value);
    ASSERT_NE(display, nullptr);
    // Four integers make 16 bytes. Without the leading program id 12 remain, which is why the
    // display is expected to record param 9 with length 12.
    std::vector<uint8_t> p;
    compfix::putI32(&p, 2);
    compfix::putI32(&p, 3);
    compfix::putI32(&p, 10);
    compfix::putI32(&p, 20);
    msg = compfix::message(34, 70, 9, 0, p);
    rig.display()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.displayAnswers(), &answer));
    // The aspect payload is program 2, then mode 2 and the ratio 1.5 as a double, recorded by the
    // display as the pair (2.0, 1.5).
    p.clear();
    compfix::putI32(&p, 2);
    compfix::putI32(&p, 2);
    compfix::putDouble(&p, 1.5);
    msg = compfix::message(38, 71, 0, 0, p);
    rig.display()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.displayAnswers(), &answer));
    // Taken after both answers have arrived, so the two messages have been handled by then and the
    // lock does not hold up the component while it works on them.
    std::lock_guard<std::mutex> guard(display->mutex);
    ASSERT_EQ(display->commands.size(), 1u);
    EXPECT_EQ(display->commands[0], std::make_pair(9, 12));
    ASSERT_EQ(display->aspects.size(), 2u);
    EXPECT_EQ(display->aspects[0], std::make_pair(1.0, 0.0));  // given at creation
    EXPECT_EQ(display->aspects[1], std::make_pair(2.0, 1.5));
}

TEST_F(KxRenderComponentTest, ShowsReadyPicturesAndKeepsTheClock) {
    // A ready picture is drawn and popped; its pts becomes the shown pts.
    KXPlayerFrameQueue video(4, 0);
    Rig rig;
    int w = 0;
    const int32_t ids[1] = {-1};
    void* handles[1] = {&w};
    rig.component->SetWindows(ids, handles, 1);
    KXPlayerMsg answer;
    KXPlayerMsg msg = compfix::setUp(1, &video, nullptr, 1);
    rig.commands()->Put(&msg);
    ASSERT_TRUE(takeAnswer(rig.answers(), &answer));
    auto* display = reinterpret_cast<compfix::FakeDisplay*>(answer.value);
    KXPlayerFrameSlot* slot = video.Reserve(0);
    slot->pts = 4500;
    slot->width = 16;
    slot->height = 16;
    slot->absoluteTime = 123;
    slot->mark = 1;
    video.Commit();
    video.SignalConsumer();
    // The state is read just once after this wait, so the component has to store the shown pts,
    // time and tick before it pops the picture.
    ASSERT_TRUE(testenv::eventually([&] { return video.Count() == 0; }));
    KXPlayerRenderState state;
    ASSERT_EQ(rig.component->GetRenderState(1, &state), 0);
    EXPECT_EQ(state.shownVideoPts, 4500);
    EXPECT_EQ(state.shownAbsoluteMs, 123);
    EXPECT_GT(state.firstShownTick, 0);
    std::lock_guard<std::mutex> guard(display->mutex);
    // Comparing the whole list also proves that the picture was drawn once and not repeated.
    EXPECT_EQ(display->shown, std::vector<int64_t>{4500});
}

}  // namespace
