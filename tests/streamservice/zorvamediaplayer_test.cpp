// The application player on the engine's real message queues: the error table, the play
// information, the timers with an injected tick, the engine messages it builds (golden bytes)
// and the talk output's set-up.

#include "streamservice/zorvamediaplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/player_fakes.h"
#include "stub_player.h"

namespace {

class TestPlayer : public streamtest::StubPlayer {
public:
    // The media thread that StartTalkOut starts must not take the commands the test reads.
    int Run(int* didWork) override { return stepping.load() ? ZorvaMediaPlayer::Run(didWork) : 0; }
    int OpenStream() override { return ++opens; }
    KXPlayerDataOut* CreateDataOut() override { return new fakes::CountingDataOut(&outs); }
    int CaptureSnapshot(int key) override {
        fired.push_back(key);
        return ZorvaMediaPlayer::CaptureSnapshot(key);
    }
    int64_t NowMs() override { return now; }

    void setStage(int stage) { m_stage.store(stage); }
    void setMode(int mode) { m_mode.store(mode); }
    void setSpeedText(const char* text) {
        std::snprintf(m_speedText, sizeof(m_speedText), "%s", text);
    }
    void setPlayback(int clientId, int channel, const char* name, int64_t end) {
        SetOpenArgument(clientId);
        SetChannel(channel);
        std::snprintf(m_playbackName, sizeof(m_playbackName), "%s", name);
        SetEndTime(end);
    }
    void pass(int64_t at) {
        now = at;
        int didWork = 0;
        Run(&didWork);
    }

    std::atomic<bool> stepping{true};
    int64_t now = 1000;
    int opens = 0;
    std::vector<int> fired;
    fakes::Counter outs;
};

class ZorvaMediaPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        player_ = std::make_unique<TestPlayer>();
        player_->SetEventCallback(fakes::EventLog::Callback);
        player_->SetCallbackUserData(&events_);
    }
    void TearDown() override {
        player_->KXPlayerCondThread::Stop();
        player_->Join();
        // Data outs handed over in messages the test took belong to the test now.
        for (KXPlayerDataOut* out : takenOuts_) {
            delete out;
        }
        player_.reset();
    }
    std::vector<KXPlayerMsg> commands() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (player_->GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
            if (msg.id == 9) {
                KXWByteBuffer buffer;
                KXPlayerMsgReadPayload(&msg, &buffer);
                takenOuts_.push_back(reinterpret_cast<KXPlayerDataOut*>(
                    static_cast<uintptr_t>(KXWByteBufferGetU64BE(&buffer))));
            }
            out.push_back(msg);
        }
        return out;
    }
    static std::vector<uint32_t> words(const KXPlayerMsg& msg) {
        std::vector<uint32_t> out;
        for (int i = 0; i + 4 <= msg.length; i += 4) {
            out.push_back((uint32_t{msg.payload[i]} << 24) | (uint32_t{msg.payload[i + 1]} << 16) |
                          (uint32_t{msg.payload[i + 2]} << 8) | msg.payload[i + 3]);
        }
        return out;
    }
    void fillCommandQueue() {
        while (player_->GetEngine()->GetCommandQueue()->Post(99, 0, 0, 0, 0) == 0) {
        }
    }

    fakes::EventLog events_;
    std::unique_ptr<TestPlayer> player_;
    std::vector<KXPlayerDataOut*> takenOuts_;
};

// Every row of the base error table, code 2 by mode, and an unlisted code.
TEST_F(ZorvaMediaPlayerTest, MapErrorCodeBaseTable) {
    struct Row {
        int code;
        int index;
    };
    const Row rows[] = {
        {-3, 0},      {2, 8},       {-7, 24},     {-1040, 48},  {-1041, 49},  {-1042, 50},
        {-1043, 51},  {-1044, 52},  {-1045, 53},  {-1046, 55},  {-1047, 56},  {-1048, 57},
        {-1049, 58},  {-1050, 59},  {-1051, 60},  {-1052, 61},  {-1055, 62},  {-1056, 26},
        {-20501, 10}, {-20573, 10}, {-52413, 10}, {-80327, 10}, {-52405, 29}, {-52407, 29},
        {-52411, 26}, {-52412, 27}, {-80301, 18}, {-80302, 18}, {-80379, 25}, {-80391, 28},
        {-80420, 9},  {-80730, 46}, {-80731, 19}, {-82402, 19}, {-81636, 17}, {-81638, 16},
        {-82400, 16}, {-82401, 20}, {-82427, 22}, {-1053, 1},   {-1, 1},      {0, 1},
        {12345, 1},   {-1039, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(player_->MapErrorCode(row.code), row.index) << row.code;
    }
    player_->setMode(ZORVA_PLAYER_MODE_CLOUD);
    EXPECT_EQ(player_->MapErrorCode(2), 54);
    player_->setMode(ZORVA_PLAYER_MODE_CLOUD_SOURCE32);
    EXPECT_EQ(player_->MapErrorCode(2), 8);
}

// The state from program status and player error, with the error filled only when failed.
TEST_F(ZorvaMediaPlayerTest, PlayInfoStateFromProgramStatusAndError) {
    struct Row {
        int programStatus;
        int error;
        int mode;
        int state;
        int errorIndex;
    };
    const Row rows[] = {
        {1, 0, 1, 1, -9},  {2, 0, 1, 2, -9},     {3, 0, 1, 3, -9}, {4, 0, 1, 4, -9},
        {7, 5, 1, 6, -9},  {0, 0, 1, 6, -9},     {0, 2, 2, 4, -9}, {0, 2, 16, 5, 54},
        {0, -7, 1, 5, 24}, {0, -1040, 2, 5, 48}, {0, 99, 1, 5, 1},
    };
    for (const Row& row : rows) {
        player_->setMode(row.mode);
        player_->SetPlayerStatus(0, row.error);
        player_->SetProgramStatus(1, row.programStatus);
        ZorvaPlayInfo info;
        std::memset(&info, 0xA5, sizeof(info));
        info.errorIndex = -9;
        info.errorCode = -9;
        ASSERT_EQ(player_->GetPlayInfo(&info), 0);
        EXPECT_EQ(info.state, row.state) << row.programStatus << "/" << row.error;
        EXPECT_EQ(info.errorIndex, row.errorIndex) << row.programStatus << "/" << row.error;
        EXPECT_EQ(info.errorCode, row.state == 5 ? row.error : -9);
    }
}

// Progress by play state, and by stage in play state 1.
TEST_F(ZorvaMediaPlayerTest, PlayInfoProgress) {
    struct Row {
        int playState;
        int stage;
        float progress;
    };
    const Row rows[] = {
        {1, 1, 9},  {1, 2, 32}, {1, 3, 76},  {1, 4, 0},  {1, 0, 0},
        {2, 0, 73}, {3, 0, 96}, {4, 0, 100}, {5, 0, 0},  {6, 0, 5},
        {7, 0, 32}, {8, 0, 73}, {9, 0, 96},  {10, 0, 0}, {0, 3, 0},
    };
    for (const Row& row : rows) {
        player_->setStage(row.stage);
        player_->SetPlayState(row.playState, 0, 1);
        ZorvaPlayInfo info{};
        player_->GetPlayInfo(&info);
        EXPECT_EQ(info.progress, row.progress) << row.playState << "/" << row.stage;
    }
}

// Output errors -64..-68 give 1..5, 0 gives 0, any other 6; the volume is x 10 truncated and
// the saved one while muted; a null record posts nothing and raises nothing.
TEST_F(ZorvaMediaPlayerTest, PlayInfoOutputErrorVolumeAndNull) {
    const int32_t errors[][2] = {{0, 0},   {-64, 1}, {-65, 2}, {-66, 3}, {-67, 4},
                                 {-68, 5}, {-63, 6}, {-69, 6}, {7, 6}};
    player_->SetOutputURL(1, "file:///media/clip.mp4");
    for (const auto& e : errors) {
        player_->SetOutputFlags(1, e[0]);
        ZorvaPlayInfo info{};
        player_->GetPlayInfo(&info);
        EXPECT_EQ(info.outputErrorIndex, e[1]) << e[0];
    }
    player_->SetVolume(1, 0.75f);
    ZorvaPlayInfo info{};
    player_->GetPlayInfo(&info);
    EXPECT_EQ(info.volume, 7);
    player_->SetMute(1);
    player_->GetPlayInfo(&info);
    EXPECT_EQ(info.volume, 7);
    EXPECT_EQ(player_->GetVolume(1), 0.0f);

    commands();
    events_.take();
    EXPECT_EQ(player_->GetPlayInfo(nullptr), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(events_.take().empty());
}

// Muting twice keeps the first saved volume; unmuting restores it; unmuting again does nothing.
TEST_F(ZorvaMediaPlayerTest, MuteKeepsTheFirstSavedVolume) {
    player_->SetVolume(1, 0.5f);
    EXPECT_EQ(player_->SetMute(1), 0);
    EXPECT_EQ(player_->GetVolume(1), 0.0f);
    EXPECT_EQ(player_->SetMute(1), 0);
    EXPECT_EQ(player_->SetMute(0), 0);
    EXPECT_EQ(player_->GetVolume(1), 0.5f);
    player_->SetVolume(1, 0.25f);
    EXPECT_EQ(player_->SetMute(0), 0);
    EXPECT_EQ(player_->GetVolume(1), 0.25f);
}

// A timer fires on the first pass at least 10 ms after the previous pass, then every interval;
// a delay holds its first firing back; passes closer than 10 ms do nothing.
TEST_F(ZorvaMediaPlayerTest, TimersWithAnInjectedTick) {
    ASSERT_EQ(player_->SetTimer(0, 100, true, 0), 0);
    player_->pass(1000);
    EXPECT_EQ(player_->fired, std::vector<int>({0}));
    player_->pass(1009);
    player_->pass(1090);
    EXPECT_EQ(player_->fired.size(), 1u);
    player_->pass(1099);  // 9 ms after the last pass: skipped, although the interval ran out
    EXPECT_EQ(player_->fired.size(), 1u);
    player_->pass(1100);
    EXPECT_EQ(player_->fired, std::vector<int>({0, 0}));

    // A new timer with delay 0 waits for the next pass at least 10 ms later.
    ASSERT_EQ(player_->SetTimer(1, 1000, true, 0), 0);
    player_->pass(1105);
    EXPECT_EQ(player_->fired.size(), 2u);
    player_->pass(1110);
    EXPECT_EQ(player_->fired, std::vector<int>({0, 0, 1}));

    // A delay of 25 ms is spent by the passes' distances before the timer fires.
    ASSERT_EQ(player_->SetTimer(1, 1000, true, 25), 0);
    player_->pass(1120);  // 25 - 10
    player_->pass(1130);  // 15 - 10
    EXPECT_EQ(player_->fired.size(), 3u);
    player_->pass(1140);  // 5 - 10: spent
    EXPECT_EQ(player_->fired.size(), 3u);
    player_->pass(1150);
    EXPECT_EQ(player_->fired, std::vector<int>({0, 0, 1, 1}));

    EXPECT_EQ(player_->SetTimer(2, 10, true, 0), -1);
    EXPECT_EQ(player_->FindTimer(1), 1);
    EXPECT_EQ(player_->FindTimer(2), -1);
    EXPECT_EQ(player_->KillTimer(7), -1);
    EXPECT_EQ(player_->KillTimer(0), 0);
    EXPECT_EQ(player_->FindTimer(0), -1);
    EXPECT_EQ(player_->SetTimer(2, 10, true, 0), 0);
    EXPECT_EQ(player_->FindTimer(2), 0);
    EXPECT_EQ(player_->ResetTimers(), 0);
    EXPECT_EQ(player_->FindTimer(1), -1);
    EXPECT_EQ(player_->FindTimer(2), -1);
}

// The wait time-out is the nearest timer (a remaining delay counts), 0 once one is due.
TEST_F(ZorvaMediaPlayerTest, WaitTimeoutIsTheNearestTimer) {
    const int64_t engine = player_->KXMediaPlayer::GetWaitTimeout();
    auto expected = [engine](int64_t timers) {
        return engine < 0 ? timers : std::min(engine, timers);
    };
    EXPECT_EQ(player_->GetWaitTimeout(), engine);
    player_->SetTimer(0, 300, true, 0);
    player_->pass(1000);
    player_->now = 1100;
    EXPECT_EQ(player_->GetWaitTimeout(), expected(200));
    player_->SetTimer(1, 1000, true, 40);
    EXPECT_EQ(player_->GetWaitTimeout(), expected(40));
    player_->now = 1301;
    player_->KillTimer(1);
    EXPECT_EQ(player_->GetWaitTimeout(), 0);
}

// A timer that falls due less than 10 ms after the last pass waits for the next pass: the wait
// runs until that pass may come (a wait of 0 made the media thread spin through passes that
// could not fire it), and the timer fires in that pass.
TEST_F(ZorvaMediaPlayerTest, DueTimerWaitsForTheNextPass) {
    // The engine has no timer of its own here: the wait is the player's timers' alone.
    ASSERT_EQ(player_->KXMediaPlayer::GetWaitTimeout(), -1);
    ASSERT_EQ(player_->SetTimer(0, 100, true, 0), 0);
    player_->pass(1000);
    ASSERT_EQ(player_->fired, std::vector<int>({0}));
    player_->pass(1095);
    const struct {
        int64_t now;
        int64_t wait;
    } rows[] = {{1099, 6}, {1100, 5}, {1101, 4}, {1104, 1}};
    for (const auto& row : rows) {
        player_->now = row.now;
        EXPECT_EQ(player_->GetWaitTimeout(), row.wait) << row.now;
    }
    player_->pass(1104);
    EXPECT_EQ(player_->fired.size(), 1u);
    player_->now = 1105;
    EXPECT_EQ(player_->GetWaitTimeout(), 0);
    player_->pass(1105);
    EXPECT_EQ(player_->fired, std::vector<int>({0, 0}));
}

// The auto-snapshot goes to "%s/%s.jpg" and is taken only for key 0 in a work mode with bit 0.
TEST_F(ZorvaMediaPlayerTest, AutoSnapshotOnlyInPreviewWorkMode) {
    player_->PrepareTalk("4711");
    const int n = player_->SetAutoSnapshot(1000, "/media/snaps");
    EXPECT_EQ(std::string(player_->GetAutoSnapshotPath()), "/media/snaps/4711.jpg");
    EXPECT_EQ(n, 21);
    auto snapshots = [&] {
        int count = 0;
        for (const KXPlayerMsg& msg : commands()) {
            const std::string payload(reinterpret_cast<const char*>(msg.payload),
                                      static_cast<size_t>(msg.length));
            if (msg.id == 1 && payload.find("/media/snaps/4711.jpg") != std::string::npos) {
                ++count;
            }
        }
        return count;
    };
    player_->SetWorkMode(2);
    commands();
    player_->CaptureSnapshot(0);
    EXPECT_EQ(snapshots(), 0);
    player_->SetWorkMode(1);
    commands();
    player_->CaptureSnapshot(1);
    EXPECT_EQ(snapshots(), 0);
    player_->CaptureSnapshot(0);
    EXPECT_EQ(snapshots(), 1);
    // Through the timer pass as the media thread runs it.
    player_->SetTimer(0, 500, true, 0);
    player_->pass(5000);
    EXPECT_EQ(snapshots(), 1);
}

// Message 24 with two event types: 52 bytes in the table's order, speed 1/1 for an empty text.
TEST_F(ZorvaMediaPlayerTest, PlaybackOpenGoldenBytes) {
    const int types[] = {3, 0x20};
    player_->ResetEventTypes(types, 2, -1);
    player_->setPlayback(7, 5, "1700000123", 1800000000);
    commands();
    ASSERT_EQ(player_->PostPlaybackOpen(), 0);
    std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 24u);
    const uint8_t golden[] = {
        0, 0, 0, 7,                          // client id
        0, 0, 0, 0, 0,    0,    0,    0,     // 0 (u64)
        0, 0, 0, 0,                          // 0
        0, 0, 0, 2,                          // event type count
        0, 0, 0, 3, 0,    0,    0,    0x20,  // event types
        0, 0, 0, 1,                          // channel count
        0, 0, 0, 5,                          // channel
        0, 0, 0, 1, 0,    0,    0,    1,     // speed 1/1
        0, 0, 0, 0, 0x65, 0x53, 0xF1, 0x7B,  // 1700000123
    };
    ASSERT_EQ(posted[0].length, 52);
    EXPECT_EQ(std::memcmp(posted[0].payload, golden, sizeof(golden)), 0);

    player_->setSpeedText("4/1");
    ASSERT_EQ(player_->PostPlaybackOpen(), 0);
    posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    const std::vector<uint32_t> w = words(posted[0]);
    EXPECT_EQ(w[9], 4u);
    EXPECT_EQ(w[10], 1u);
}

// Message 21 sub-command 1 carries a 3,072-byte block: program id (channel + 1) at byte 0, the
// end time at byte 1,024; when the post fails the player frees it (ASan checks the leak).
TEST_F(ZorvaMediaPlayerTest, EndTimeBlockAndItsFailure) {
    player_->setPlayback(0, 6, "1", 1800000456);
    commands();
    ASSERT_EQ(player_->PostEndTime(), 0);
    std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 21u);
    EXPECT_EQ(posted[0].param, 1);
    ASSERT_EQ(posted[0].length, 8);
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&posted[0], &buffer);
    auto* block =
        reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(KXWByteBufferGetU64BE(&buffer)));
    ASSERT_NE(block, nullptr);
    int32_t program = 0;
    int64_t end = 0;
    std::memcpy(&program, block, sizeof(program));
    std::memcpy(&end, block + 1024, sizeof(end));
    EXPECT_EQ(program, 7);
    EXPECT_EQ(end, 1800000456);
    EXPECT_EQ(block[3071], 0);  // the whole block is there (ASan: no overflow)
    std::free(block);           // as the engine does once it copied the entry

    fillCommandQueue();
    EXPECT_NE(player_->PostEndTime(), 0);
}

// Talk audio start and stop are 0x800e0041 with sub-commands 1 and 2 and no payload.
TEST_F(ZorvaMediaPlayerTest, TalkAudioStartAndStop) {
    commands();
    EXPECT_EQ(player_->StartTalkAudio(), 0);
    EXPECT_EQ(player_->StopTalkAudio(), 0);
    const std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(posted[i].id, 0x800e0041u);
        EXPECT_EQ(posted[i].param, i + 1);
        EXPECT_EQ(posted[i].length, 0);
    }
}

// Talk output: the data out with options (1, 0, 5, 1) for a version-2 pipe, (1, 0, 1, 1)
// otherwise; the default format {211, 16000, 1, 16}; one talk frame queue of 20 x 2,048 handed
// over as the first external queue; work mode 1, then the talk start (part flags 130).
TEST_F(ZorvaMediaPlayerTest, StartTalkOutSetsUpDataOutFormatAndQueue) {
    player_->stepping = false;
    commands();
    player_->StartTalkOut(2, nullptr, true);
    EXPECT_EQ(player_->GetTalkMode(), 2);
    KXPlayerFrameQueue* queue = player_->GetTalkFrameQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->SlotCount(), 20);
    EXPECT_EQ(queue->FrameBufferSize(), 2048);
    std::vector<KXPlayerMsg> posted = commands();
    std::vector<uint32_t> order;
    for (const KXPlayerMsg& msg : posted) {
        order.push_back(msg.id);
    }
    EXPECT_EQ(order, std::vector<uint32_t>({9, 14, 23, 2, 3}));
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0].type, 5);        // format
    EXPECT_EQ(words(posted[0])[2], 1u);  // option
    EXPECT_EQ(words(posted[0])[3], 0u);  // wait
    EXPECT_EQ(words(posted[0])[4], 1u);  // program
    EXPECT_EQ(words(posted[1]), std::vector<uint32_t>({211, 0xFFFFFFFFu, 1, 16000, 16}));
    EXPECT_EQ(posted[2].type, 1);  // the first external queue only
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&posted[2], &buffer);
    EXPECT_EQ(KXWByteBufferGetU64BE(&buffer),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(queue)));
    EXPECT_EQ(posted[3].param, 1);    // work mode 1
    EXPECT_EQ(posted[4].param, 130);  // talk output start
    EXPECT_EQ(player_->GetPlayerStatus(), 1);
    EXPECT_EQ(player_->GetProgramStatus(1), 1);

    // Again over an older pipe with a format of the caller: the same queue.
    const int format[] = {200, 8000, 2, 16};
    player_->StartTalkOut(0, format, false);
    EXPECT_EQ(player_->GetTalkFrameQueue(), queue);
    posted = commands();
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, 1);
    EXPECT_EQ(words(posted[1]), std::vector<uint32_t>({200, 0xFFFFFFFFu, 2, 8000, 16}));
    EXPECT_EQ(player_->outs.alive(), 2);
}

// A recording takes the engine's default audio codec and keeps the source's video codec, into
// an output of the program with container 2. The engine writes only to "file" addresses: a
// plain absolute path, as callers give it, is opened as one, an address goes on unchanged.
// Without an engine it is -1.
TEST_F(ZorvaMediaPlayerTest, StartRecordFormatAndOutput) {
    const struct {
        const char* target;
        const char* url;
    } cases[] = {
        {"/media/rec.mp4", "file:///media/rec.mp4"},
        {"file:///media/rec.mp4", "file:///media/rec.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        commands();
        player_->StartRecord(c.target);
        const std::vector<KXPlayerMsg> posted = commands();
        // The format, the output open, then the engine's own start of the output.
        ASSERT_GE(posted.size(), 2u);
        EXPECT_EQ(posted[0].id, 14u);
        EXPECT_EQ(words(posted[0]), std::vector<uint32_t>({0xFFFFFFFFu, 0xFFFFFFFEu}));
        EXPECT_EQ(posted[1].id, 1u);
        EXPECT_EQ(posted[1].param, 2);  // an output open
        EXPECT_EQ(posted[1].type, 1);   // of program 1
        const std::string text(reinterpret_cast<const char*>(posted[1].payload));
        EXPECT_EQ(text.find(std::string(c.url) + "?format=2"), 0u) << text;
        char url[600] = {};
        ASSERT_TRUE(player_->GetOutputURL(1, url, sizeof(url)));
        EXPECT_STREQ(c.url, url);
    }
    player_->DestroyEngine();
    EXPECT_EQ(player_->StartRecord("file:///media/other.mp4"), -1);
}

// Reopening takes the time given (else keeps the field) and opens the stream only while the
// program has no status; stopping the talk posts the talk stop (part flags 130).
TEST_F(ZorvaMediaPlayerTest, ReopenFromAndStopTalkOut) {
    player_->SetProgramStatus(1, 2);
    EXPECT_EQ(player_->ReopenFrom(700), 0);
    EXPECT_EQ(player_->opens, 0);
    EXPECT_EQ(player_->GetStartTime(), 700);
    player_->SetProgramStatus(1, 0);
    EXPECT_EQ(player_->ReopenFrom(-1), 1);
    EXPECT_EQ(player_->GetStartTime(), 700);

    // The player is idle (status 0) and has no media thread: the stop returns at once.
    commands();
    EXPECT_EQ(player_->StopTalkOut(), 0);
    const std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 4u);
    EXPECT_EQ(posted[0].param, 130);
}

// A data out the engine refuses is deleted, and the talk start goes on.
TEST_F(ZorvaMediaPlayerTest, RefusedTalkDataOutIsDeleted) {
    player_->stepping = false;
    fillCommandQueue();
    player_->StartTalkOut(0, nullptr, false);
    EXPECT_EQ(player_->outs.made.load(), 1);
    EXPECT_EQ(player_->outs.destroyed.load(), 1);
    EXPECT_NE(player_->GetTalkFrameQueue(), nullptr);
}

// The same list changes nothing; a different one reopens; 40 types keep 32; the new start time.
TEST_F(ZorvaMediaPlayerTest, ResetEventTypes) {
    const int two[] = {1, 2};
    EXPECT_EQ(player_->ResetEventTypes(two, 2, 500), 1);
    EXPECT_EQ(player_->GetStartTime(), 500);
    EXPECT_EQ(player_->ResetEventTypes(two, 2, 900), 0);
    EXPECT_EQ(player_->opens, 1);
    EXPECT_EQ(player_->GetStartTime(), 500);
    int forty[40];
    for (int i = 0; i < 40; ++i) {
        forty[i] = 100 + i;
    }
    player_->ResetEventTypes(forty, 40, -1);
    EXPECT_EQ(player_->opens, 2);
    EXPECT_EQ(player_->GetEventTypeCount(), 32);
    EXPECT_EQ(player_->GetEventTypes()[31], 131);
    EXPECT_EQ(player_->GetStartTime(), 500);  // no start position and no time: unchanged
}

// Operations this class does not support, and the small setters.
TEST_F(ZorvaMediaPlayerTest, UnsupportedAndPlainOperations) {
    EXPECT_EQ(player_->StartCloudStorage(nullptr, 0, 0, 1, 1), -14);
    EXPECT_EQ(player_->StartExport("file:///x.mp4", 1), -14);
    EXPECT_EQ(player_->SetChannelList(nullptr, 0), -14);
    EXPECT_EQ(player_->CloseStream(), 0);
    EXPECT_EQ(player_->GetProgramId(), 1);
    EXPECT_EQ(player_->GetStartTime(), -1);
    EXPECT_EQ(player_->GetMode(), 0);
    EXPECT_EQ(player_->SetPlaybackSource(32), 0);
    EXPECT_EQ(player_->GetPlaybackSource(), 32);
    char id[ZORVA_PLAYER_TEXT_SIZE];
    player_->PrepareTalk("abc");
    player_->GetDeviceId(id);
    EXPECT_STREQ(id, "abc");
    EXPECT_EQ(player_->GetDeviceId(nullptr), 0);
    EXPECT_EQ(player_->PostCommand17(), -1);
    EXPECT_EQ(player_->ApplySpeedText(), -1);
}

// Modes 1, 2, 16, 32 set the work mode of the table; 3 and 4 too; others post nothing.
TEST_F(ZorvaMediaPlayerTest, SetModeWorkModes) {
    const int rows[][2] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {16, 2}, {32, 2}};
    for (const auto& row : rows) {
        player_->SetWorkMode(0);
        player_->SetMode(row[0]);
        EXPECT_EQ(player_->GetMode(), row[0]);
        EXPECT_EQ(player_->GetWorkMode(), row[1]) << row[0];
    }
    player_->SetWorkMode(0);
    commands();
    player_->SetMode(7);
    EXPECT_EQ(player_->GetMode(), 7);
    EXPECT_EQ(player_->GetWorkMode(), 0);
    EXPECT_TRUE(commands().empty());
}

// Replies on the media thread: program id from reply 15/0 (not 15/1), the talk level from 16/6
// with event 7 for the program, and a record without its value changes nothing.
TEST_F(ZorvaMediaPlayerTest, EngineRepliesSetProgramAndTalkLevel) {
    auto reply = [&](uint32_t id, int32_t param, std::vector<uint32_t> values) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, 0, param, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        for (uint32_t v : values) {
            KXWByteBufferPutU32BE(v, &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        player_->OnEngineReply(msg);
    };
    reply(15, 1, {0, 9});
    EXPECT_EQ(player_->GetProgramId(), 1);
    reply(15, 0, {0, 9});
    EXPECT_EQ(player_->GetProgramId(), 9);
    reply(15, 0, {0});
    EXPECT_EQ(player_->GetProgramId(), 9);
    events_.take();
    reply(16, 6, {37});
    EXPECT_EQ(player_->GetTalkLevel(), 37);
    const auto raised = events_.take();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], std::make_pair(7u, 9));
    ZorvaPlayInfo info{};
    player_->GetPlayInfo(&info);
    EXPECT_EQ(info.talkLevel, 37);
}

}  // namespace
