// The voice call of a wall window: the talk player and its commands, push-to-talk, the echo
// coupling of a full-duplex call, the talk events and their signals, the captured blocks in the
// talk frame queue (also from SDL's disk driver reading a sox file), and the wall's rules that
// move or end a call.
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "platform/clock.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "util/container/kxwbytebuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using walltest::FakePlayer;
using walltest::PlayerRegistry;
using walltest::TestWall;
using walltest::WallWorld;

constexpr uint32_t kRenderAudioOption = 0x040E0046;
constexpr uint32_t kEncodeAudioOption = 0x800E0045;
constexpr int kQueueOption = 3;
constexpr int kSpectralOption = 4;
constexpr int kNoiseOption = 8;

// One audio option command as it went to a player's engine.
struct AudioOption {
    bool renderSide;
    int option;
    uint32_t program;
    uint32_t value;
    uint64_t queue;  // the queue options only
    bool operator==(const AudioOption& o) const {
        return renderSide == o.renderSide && option == o.option && program == o.program &&
               value == o.value && queue == o.queue;
    }
};

std::ostream& operator<<(std::ostream& out, const AudioOption& o) {
    return out << (o.renderSide ? "render" : "encode") << " option " << o.option << " program "
               << o.program << " value " << o.value << " queue " << o.queue;
}

std::vector<AudioOption> audioOptions(FakePlayer* player) {
    std::vector<AudioOption> out;
    for (KXPlayerMsg msg : player->takeCommands()) {
        if (msg.id != kRenderAudioOption && msg.id != kEncodeAudioOption) {
            continue;
        }
        KXWByteBuffer payload;
        KXPlayerMsgReadPayload(&msg, &payload);
        AudioOption o{msg.id == kRenderAudioOption, msg.param, 0, 0, 0};
        o.program = KXWByteBufferGetU32BE(&payload);
        o.value = KXWByteBufferGetU32BE(&payload);
        if (o.option == kQueueOption) {
            o.queue = KXWByteBufferGetU64BE(&payload);
        }
        out.push_back(o);
    }
    return out;
}

bool hasTalkAudio(FakePlayer* player, int subCommand) {
    for (const KXPlayerMsg& msg : player->takeCommands()) {
        if (msg.id == ZORVA_PLAYER_MSG_TALK_AUDIO && msg.param == subCommand) {
            return true;
        }
    }
    return false;
}

// One signal of a call, as text.
struct SignalLog {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return lines.size();
    }
};

int64_t g_tick = 0;
int64_t injectedTick() {
    return g_tick;
}

class WallTalkTest : public testing::Test {
protected:
    void SetUp() override {
        // The capture device reads the sox file through SDL's disk driver.
        soundDir = soundfix::useDiskDriver("talk");
        world.config->previewAutoSave = 1;
        wall = std::make_unique<TestWall>(1, &registry);
        world.attach(wall.get());
        const uint visible[] = {0, 1};
        wall->SetVisibleWindows(visible, 2, -1);
        QObject::connect(
            wall.get(), &ZorvaWindowController::signalMicrophoneStatus, &receiver,
            [this](uint w, bool full, int status, int reason, int code) {
                heard.add("status " + std::to_string(w) + " " + std::to_string(full) + " " +
                          std::to_string(status) + " " + std::to_string(reason) + " " +
                          std::to_string(code));
            },
            Qt::DirectConnection);
        QObject::connect(
            wall.get(), &ZorvaWindowController::signalMicrophoneVolumeStatus, &receiver,
            [this](uint w, int volume, bool full) {
                heard.add("volume " + std::to_string(w) + " " + std::to_string(volume) + " " +
                          std::to_string(full));
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        wall.reset();
        platform::setMonotonicClockSource(nullptr);
    }
    // Caches the device with its talk rates and call mode, then places it into the window.
    void place(uint window, const char* id, std::vector<int> rates, int callMode) {
        world.addRecord(id, [&](IPCDevice& d) {
            d.AudioConfig.SampleRateCount = static_cast<int32_t>(rates.size());
            for (size_t i = 0; i < rates.size(); ++i) {
                d.AudioConfig.SampleRates[i] = rates[i];
            }
            d.SetCallMode(callMode);
        });
        world.addTreeDevice(id);
        ZorvaWindowConfig req;
        walltest::request(&req, id);
        ASSERT_EQ(window, wall->OpenDevice(req, window, true));
        ASSERT_NE(nullptr, wall->fake(window));
    }
    // The talk player: the last player still alive that started a talk output. A call's end
    // hands it to the reaper: the checks for its deletion settle the reaper first.
    FakePlayer* talkPlayer() {
        std::lock_guard<std::mutex> guard(registry.lock);
        for (auto it = registry.made.rbegin(); it != registry.made.rend(); ++it) {
            if (registry.live.count(*it) != 0 && (*it)->count("StartTalkOut") > 0) {
                return *it;
            }
        }
        return nullptr;
    }
    int talkPlayersMade() {
        std::lock_guard<std::mutex> guard(registry.lock);
        int n = 0;
        for (FakePlayer* p : registry.made) {
            n += p->count("StartTalkOut") > 0 ? 1 : 0;
        }
        return n;
    }
    // A raw 16-bit mono sine at `rate` Hz as the capture device's input.
    std::string makeInput(int rate, double seconds) {
        const std::string path = soundDir + "/in_raw";
        const testenv::ProcessResult made = testenv::runProcess(
            {"sox", "-n", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1", "-t",
             "raw", path, "synth", std::to_string(seconds), "sine", "440", "vol", "0.5"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return testenv::readFile(path);
    }

    std::string soundDir;
    WallWorld world;
    PlayerRegistry registry;
    std::unique_ptr<TestWall> wall;
    QObject receiver;
    SignalLog heard;
};

// The call's format: the default from the device's talk rates, or the caller's; the talk mode of
// the device goes along. A second call reuses the talk player with the other window's device.
TEST_F(WallTalkTest, StartTalkFormatAndReuse) {
    place(0, "narrow", {8000}, 0);
    place(1, "wide", {}, 0);
    wall->fake(0)->setAudioRate(16000);
    EXPECT_FALSE(wall->IsTalking());
    EXPECT_EQ(ZORVA_WALL_NO_WINDOW, wall->GetTalkWindow());
    ASSERT_EQ(0, wall->StartTalk(0));
    EXPECT_TRUE(wall->IsTalking());
    EXPECT_EQ(0u, wall->GetTalkWindow());
    FakePlayer* talk = talkPlayer();
    ASSERT_NE(nullptr, talk);
    EXPECT_TRUE(talk->choice.kind == ZorvaPlayerKind::RTSP);
    EXPECT_EQ((std::vector<std::string>{"StartTalkOut 0 210 8000 1 16"}), talk->calls());
    EXPECT_NE(nullptr, wall->GetTalkFrameQueue());
    EXPECT_EQ(talk->GetTalkFrameQueue(), wall->GetTalkFrameQueue());

    ASSERT_EQ(0, wall->StartTalk(1));
    EXPECT_EQ(talk, talkPlayer());
    EXPECT_EQ(1, talkPlayersMade());
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE] = {};
    talk->GetDeviceId(id);
    EXPECT_STREQ("wide", id);
    EXPECT_EQ(1, talk->count("StartTalkOut 0 211 16000 1 16"));
    EXPECT_EQ(1u, wall->GetTalkWindow());

    const ZorvaTalkFormat own{210, 48000, 1, 16};
    ASSERT_EQ(0, wall->StartTalk(1, &own));
    EXPECT_EQ(1, talk->count("StartTalkOut 0 210 48000 1 16"));

    EXPECT_EQ(0, wall->StopTalk(1));
    EXPECT_FALSE(wall->IsTalking());
    EXPECT_EQ(nullptr, wall->GetTalkFrameQueue());
    EXPECT_EQ(ZORVA_WALL_NO_WINDOW, wall->GetTalkWindow());
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
    EXPECT_EQ(-1, wall->StartTalk(64));
}

// Full duplex (never stored, a device that reported talk) couples the window's sound to the
// talk player with four commands and keeps the sound on while the user talks; half duplex sends
// none and mutes the window meanwhile. Suspended, a full-duplex call is not coupled; the
// suspension switches a running call's coupling off and back on, and the call's end switches
// the window's off.
TEST_F(WallTalkTest, CallModeDecidesEchoAndMute) {
    EXPECT_EQ(-1, wall->StartTalkOnWindow(0));
    EXPECT_EQ(-1, wall->StopTalkOnWindow(0));

    place(0, "full", {}, 1);
    place(1, "half", {}, 0);
    FakePlayer* full = wall->fake(0);
    FakePlayer* half = wall->fake(1);
    full->takeCommands();
    half->takeCommands();
    const uint32_t program = static_cast<uint32_t>(full->GetProgramId());

    ASSERT_EQ(0, wall->StartTalk(0));
    FakePlayer* talk = talkPlayer();
    ASSERT_NE(nullptr, talk);
    const std::vector<AudioOption> talkSide = audioOptions(talk);
    const std::vector<AudioOption> windowSide = audioOptions(full);
    ASSERT_EQ(4u, talkSide.size());
    const uint64_t queue = talkSide[1].queue;
    EXPECT_NE(0u, queue);
    const std::vector<AudioOption> talkOn = {
        {true, kQueueOption, 0, 1, 0},
        {false, kQueueOption, 0, 1, queue},
        {false, kSpectralOption, 0, 1, 0},
        {false, kNoiseOption, 0, 1, 0},
    };
    EXPECT_EQ(talkOn, talkSide);
    const std::vector<AudioOption> windowOn = {
        {true, kQueueOption, program, 1, queue},
        {false, kQueueOption, program, 1, 0},
    };
    EXPECT_EQ(windowOn, windowSide);

    // The focus went on to the last placed window; the full-duplex window plays its sound.
    full->SetMute(0);
    EXPECT_EQ(0, wall->StartTalkOnWindow(0));
    EXPECT_FALSE(full->muted());
    EXPECT_TRUE(hasTalkAudio(talk, 1));
    EXPECT_EQ(0, wall->StopTalkOnWindow(0));
    EXPECT_FALSE(full->muted());
    EXPECT_TRUE(hasTalkAudio(talk, 2));

    // Suspended on the talk window: the same commands switched off; resumed: on again.
    wall->SuspendFullDuplex(0);
    EXPECT_TRUE(wall->IsFullDuplexSuspended());
    const std::vector<AudioOption> talkOff = {
        {true, kQueueOption, 0, 0, 0},
        {false, kQueueOption, 0, 0, 0},
        {false, kSpectralOption, 0, 0, 0},
        {false, kNoiseOption, 0, 0, 0},
    };
    const std::vector<AudioOption> windowOff = {
        {true, kQueueOption, program, 0, 0},
        {false, kQueueOption, program, 0, 0},
    };
    EXPECT_EQ(talkOff, audioOptions(talk));
    EXPECT_EQ(windowOff, audioOptions(full));
    wall->ResumeFullDuplex(0);
    EXPECT_FALSE(wall->IsFullDuplexSuspended());
    EXPECT_EQ(talkOn, audioOptions(talk));
    EXPECT_EQ(windowOn, audioOptions(full));

    // The call's end switches the window's reference off.
    ASSERT_EQ(0, wall->StopTalk(0));
    EXPECT_EQ(windowOff, audioOptions(full));

    // With full duplex suspended a new call is not coupled.
    wall->SuspendFullDuplex(5);
    ASSERT_EQ(0, wall->StartTalk(0));
    EXPECT_TRUE(audioOptions(talkPlayer()).empty());
    EXPECT_TRUE(audioOptions(full).empty());
    ASSERT_EQ(0, wall->StopTalk(0));
    wall->ResumeFullDuplex(5);

    // Half duplex: nothing coupled, the window is muted while the user talks.
    ASSERT_EQ(0, wall->StartTalk(1));
    talk = talkPlayer();
    EXPECT_TRUE(audioOptions(talk).empty());
    EXPECT_TRUE(audioOptions(half).empty());
    half->SetMute(0);
    EXPECT_EQ(0, wall->StartTalkOnWindow(1));
    EXPECT_TRUE(half->muted());
    EXPECT_TRUE(hasTalkAudio(talk, 1));
    EXPECT_EQ(0, wall->StopTalkOnWindow(1));
    EXPECT_FALSE(half->muted());
    EXPECT_TRUE(hasTalkAudio(talk, 2));
    // Suspending a half-duplex call touches nothing.
    wall->SuspendFullDuplex(1);
    EXPECT_TRUE(audioOptions(talk).empty());
    ASSERT_EQ(0, wall->StopTalk(1));
    EXPECT_TRUE(audioOptions(half).empty());
}

// Talk event 2 gives the call's status and then its level; event 7 the level alone. The level
// is the talk player's own, the full-duplex flag the window's call mode. Status 2 opens the
// capture device; events of another player change nothing.
TEST_F(WallTalkTest, TalkEventsSignalsAndCapture) {
    makeInput(16000, 1.0);
    place(0, "full", {}, 1);
    ASSERT_EQ(0, wall->StartTalk(0));
    FakePlayer* talk = talkPlayer();
    ASSERT_NE(nullptr, talk);
    heard.take();

    ZorvaPlayInfo info{};
    info.state = 5;
    info.errorIndex = 1;
    info.errorCode = -5;
    info.talkLevel = 37;
    talk->script(info);
    talk->emitFromThread({2, 7, 3}, 1);
    ASSERT_TRUE(testenv::eventually([&] { return heard.size() >= 3; }, 10000));
    talk->stopEmitter();
    EXPECT_EQ((std::vector<std::string>{"status 0 1 5 1 -5", "volume 0 37 1", "volume 0 37 1"}),
              heard.take());
    EXPECT_FALSE(wall->HasCaptureDevice());

    // Another player's event through the talk callback: nothing.
    ZorvaWindowController::OnTalkPlayerEvent(2, 1, wall->fake(0), wall.get());
    EXPECT_TRUE(heard.take().empty());

    info.state = 2;
    info.talkLevel = 12;
    talk->script(info);
    talk->emitFromThread({2}, 1);
    ASSERT_TRUE(testenv::eventually([&] { return wall->HasCaptureDevice(); }, 10000));
    talk->stopEmitter();
    EXPECT_EQ((std::vector<std::string>{"status 0 1 2 1 -5", "volume 0 12 1"}), heard.take());
    // The capture runs at the call's rate, mono, 16 bits: its blocks reach the talk queue.
    KXPlayerFrameQueue* queue = wall->GetTalkFrameQueue();
    ASSERT_NE(nullptr, queue);
    ASSERT_TRUE(testenv::eventually([&] { return queue->Count() > 0; }, 10000));

    ASSERT_EQ(0, wall->StopTalk(0));
    EXPECT_FALSE(wall->HasCaptureDevice());
    EXPECT_FALSE(wall->IsTalking());
}

// A captured block becomes one S16 frame in the talk queue: 2,048 bytes at 16 kHz are 1,024
// samples that began 64 ms before the tick, stamped in microseconds. A full queue drops blocks.
TEST_F(WallTalkTest, CapturedBlockFrame) {
    place(0, "wide", {16000}, 0);
    std::vector<uint8_t> block(2048);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7);
    }
    // Before a call the block goes nowhere.
    wall->OnAudioData(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_EQ(0, wall->StartTalk(0));
    KXPlayerFrameQueue* queue = wall->GetTalkFrameQueue();
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(0, queue->Count());

    g_tick = 5000000;
    platform::setMonotonicClockSource(&injectedTick);
    wall->OnAudioData(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_EQ(1, queue->Count());
    KXPlayerFrameSlot* slot = queue->Front();
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(20, slot->format);
    EXPECT_EQ(1, slot->channels);
    EXPECT_EQ(16000, slot->sampleRate);
    EXPECT_EQ(16, slot->bitsPerSample);
    EXPECT_EQ(1024, slot->samples);
    EXPECT_EQ(1000000, slot->clockRate);
    EXPECT_EQ((g_tick - 64) * 1000, slot->pts);
    ASSERT_NE(nullptr, slot->frame);
    EXPECT_EQ(2048, slot->frame->linesize[0]);
    EXPECT_EQ(0, std::memcmp(slot->frame->data[0], block.data(), block.size()));

    // Nobody reads the queue here: its ring of 20 holds 19 frames, and the blocks after that
    // are dropped, not written over the frames already queued.
    for (int i = 1; i <= 30; ++i) {
        block[0] = static_cast<uint8_t>(i);
        wall->OnAudioData(block.data(), static_cast<uint32_t>(block.size()));
    }
    EXPECT_EQ(queue->SlotCount() - 1, queue->Count());
    EXPECT_EQ(0, queue->Front()->frame->data[0][0]);
    EXPECT_EQ(18, queue->Back()->frame->data[0][0]);

    // A block larger than a slot is dropped rather than cut.
    queue->Clear();
    std::vector<uint8_t> large(4096, 1);
    wall->OnAudioData(large.data(), static_cast<uint32_t>(large.size()));
    EXPECT_EQ(0, queue->Count());
    ASSERT_EQ(0, wall->StopTalk(0));
}

// Real capture: SDL's disk driver reads a sox sine file, and the talk queue receives its bytes
// unchanged and in order, then silence.
TEST_F(WallTalkTest, DiskDriverCaptureReachesTalkQueue) {
    const std::string input = makeInput(16000, 1.0);
    ASSERT_EQ(32000u, input.size());
    place(0, "wide", {16000}, 0);
    ASSERT_EQ(0, wall->StartTalk(0));
    FakePlayer* talk = talkPlayer();
    ASSERT_NE(nullptr, talk);
    KXPlayerFrameQueue* queue = wall->GetTalkFrameQueue();
    ASSERT_NE(nullptr, queue);
    ZorvaPlayInfo info{};
    info.state = 2;
    talk->script(info);
    talk->emitFromThread({2}, 1);

    std::string received;
    bool framesRight = true;
    // The file and two more blocks after it.
    const size_t wanted = input.size() + 2 * 2048;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            while (KXPlayerFrameSlot* slot = queue->Front()) {
                framesRight = framesRight && slot->format == 20 && slot->channels == 1 &&
                              slot->sampleRate == 16000 && slot->bitsPerSample == 16 &&
                              slot->samples == 1024 && slot->clockRate == 1000000;
                received.append(reinterpret_cast<const char*>(slot->frame->data[0]),
                                static_cast<size_t>(slot->frame->linesize[0]));
                queue->PopFront();
            }
            return received.size() >= wanted;
        },
        20000));
    talk->stopEmitter();
    EXPECT_TRUE(framesRight);
    EXPECT_TRUE(received.compare(0, input.size(), input) == 0);
    EXPECT_EQ(std::string(received.size() - input.size(), '\0'), received.substr(input.size()));
    ASSERT_EQ(0, wall->StopTalk(0));
    EXPECT_FALSE(wall->HasCaptureDevice());
}

// The wall's rules: an exchange moves the call with the window; closing the talk window ends it.
TEST_F(WallTalkTest, ExchangeMovesAndCloseEndsTheCall) {
    place(0, "a", {}, 0);
    place(1, "b", {}, 0);
    ASSERT_EQ(0, wall->StartTalk(0));
    FakePlayer* talk = talkPlayer();
    wall->ExchangeWindows(0, 1);
    EXPECT_EQ(1u, wall->GetTalkWindow());
    EXPECT_EQ(talk, talkPlayer());
    wall->ExchangeWindows(2, 1);
    EXPECT_EQ(2u, wall->GetTalkWindow());
    wall->ExchangeWindows(2, 1);
    // Closing another window keeps the call.
    wall->CloseWindow(0);
    EXPECT_TRUE(wall->IsTalking());
    wall->CloseWindow(1);
    EXPECT_FALSE(wall->IsTalking());
    EXPECT_EQ(ZORVA_WALL_NO_WINDOW, wall->GetTalkWindow());
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
}

// A new visible set ends a running call when it is empty, or always on the playback wall; a
// call whose talk player has not started (0) or has wound down (6) is left alone.
TEST_F(WallTalkTest, VisibleSetEndsRunningCall) {
    struct Case {
        int mode;
        bool empty;
        int talkState;
        bool ended;
    };
    const Case cases[] = {
        {1, true, 2, true},  {1, true, 1, true},   {1, true, 5, true},  {1, false, 2, false},
        {2, true, 2, true},  {2, false, 2, true},  {1, true, 0, false}, {1, true, 6, false},
        {2, true, 6, false}, {2, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " empty " + std::to_string(c.empty) +
                     " state " + std::to_string(c.talkState));
        TestWall other(c.mode, &registry);
        world.attach(&other);
        const uint shown[] = {0};
        other.SetVisibleWindows(shown, 1, -1);
        ASSERT_EQ(0, other.StartTalk(0));
        FakePlayer* talk = nullptr;
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            talk = registry.made.back();
        }
        ZorvaPlayInfo info{};
        info.state = c.talkState;
        talk->script(info);
        other.SetVisibleWindows(shown, c.empty ? 0 : 1, -1);
        EXPECT_EQ(!c.ended, other.IsTalking());
    }
}

}  // namespace
