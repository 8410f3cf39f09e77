/*
 * Drives a media player without its media thread in most tests: a reply is put on the engine's
 * reply queue, one Run call on the test thread handles it, and the test compares the getters, the
 * events that reached the callback and the commands left on the command queue. Events, commands
 * and log lines pile up in shared lists, so a test drains or clears them before the step it wants
 * to judge. A second fixture adds scripted workers and a fake source reader, so that commands
 * travel through the engine and come back as replies over several Run passes.
 */
#include "player/kxmediaplayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "player_fakes.h"
#include "util/base/kxwlog.h"

namespace {

using Events = std::vector<std::pair<uint32_t, int32_t>>;
using Payload = std::function<void(KXWByteBuffer*)>;

// Global because the debug output handler is a plain function pointer with no room for user data.
// Tests clear it just before the step they check, or a line logged earlier could satisfy
// logContains.
std::vector<std::string> gLogLines;
// Stores a copy of the text, so the caller's buffer need not outlive the call.
void captureLog(const char* text) {
    gLogLines.emplace_back(text);
}

// Matches a part of a line, so whatever the logger puts around the message does not matter. One
// hit in any line captured since the last clear is enough.
bool logContains(const std::string& text) {
    for (const std::string& line : gLogLines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A player whose replies the test feeds by hand: Run is called on the test thread, so every
// event arrives there in order.
class TestPlayer : public KXMediaPlayer {
public:
    // Keeps the ids in the order they were handled. The base class version is not called. Tests
    // use the list to tell replies that are passed on from those that are not, and runUntil
    // watches it grow.
    void OnEngineReply(const KXPlayerMsg& reply) override { engineReplies.push_back(reply.id); }
    std::vector<uint32_t> engineReplies;
};

// Gives each test a fresh player whose log lines and events are captured. No thread is started
// here, so a test decides itself when Run is called.
class KxMediaPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        KXWLogReset();
        KXWLogSetDebuggerOutput();
        gLogLines.clear();
        // The handler goes in before the player is built, so lines logged during construction are
        // captured too.
        platform::setDebugOutputHandler(captureLog);
        player_ = std::make_unique<TestPlayer>();
        player_->SetEventCallback(fakes::EventLog::Callback);
        player_->SetCallbackUserData(&events_);
    }
    void TearDown() override {
        // The player goes first, while the log handler and events_ still exist for anything its
        // destructor reports. Resetting twice is harmless, which matters for the test that already
        // dropped its player.
        player_.reset();
        KXWLogSetOutput(KXW_LOG_STDOUT);
        KXWLogReset();
        platform::setDebugOutputHandler(nullptr);
    }

    // Puts a reply on the engine's reply queue and lets the player handle it: Run's result.
    int feed(uint32_t id, int32_t param, int32_t type, int64_t value, const Payload& payload = {}) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, 0, param, type, value);
        // Without a payload function the message is queued with just its header values, as for
        // reply 30 or a close reply.
        if (payload) {
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&msg, &out);
            payload(&out);
            EXPECT_EQ(KXPlayerMsgEndPayload(&msg, &out), 0);
        }
        // The reply must fit the queue, and the single Run below must handle it: the callers check
        // state and events right after feed returns.
        EXPECT_EQ(player_->GetEngine()->GetReplyQueue()->Put(&msg), 0);
        int didWork = 0;
        return player_->Run(&didWork);
    }
    // Empties the engine's command queue into copies, oldest first. A second call therefore
    // returns just what was posted in between, and the queue has its full room again.
    std::vector<KXPlayerMsg> commands() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (player_->GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    // Builds the 20 byte body of a start reply: two 64-bit times and a 32-bit program id,
    // big-endian. A value of -1 goes out as all one bits. The values are captured by copy, so the
    // function can be used after this call has returned.
    static Payload startPayload(int64_t start, int64_t end, int32_t program) {
        return [=](KXWByteBuffer* out) {
            KXWByteBufferPutU64BE(static_cast<uint64_t>(start), out);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(end), out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(program), out);
        };
    }

    // Declared before player_ and so destroyed after it, because the player holds a pointer to it
    // as callback user data.
    fakes::EventLog events_;
    std::unique_ptr<TestPlayer> player_;
};

TEST_F(KxMediaPlayerTest, ConstructionState) {
    // A new player has its engine and empty tables; the media thread is not running.
    EXPECT_NE(player_->GetEngine(), nullptr);
    EXPECT_EQ(player_->IsRunning(), 0);
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerIdle);
    EXPECT_EQ(player_->GetReportedSeconds(), -1);
    EXPECT_EQ(player_->GetPictureResult(), -1);
    EXPECT_EQ(player_->GetPicture(), nullptr);
    EXPECT_EQ(player_->IsStopped(), 1);
    EXPECT_EQ(player_->GetWindowCount(), 0);
    EXPECT_EQ(player_->FirstPresentProgram(), -1);
    // The constructor already made an engine, so a second one is refused. After DestroyEngine the
    // same call succeeds with 0.
    EXPECT_EQ(player_->CreateEngine(), -1);
    EXPECT_EQ(player_->GetEngineState(), 0);
    EXPECT_EQ(player_->IsIdle(), 1);
    EXPECT_EQ(player_->GetWaitTimeout(), -1);
    char name[64];
    player_->GetThreadName(name, sizeof(name));
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test. The address that follows differs from run to run and is left out.
    EXPECT_EQ(std::string(name).rfind("mediaThread[0x", 0), 0u);
}

TEST_F(KxMediaPlayerTest, StartReplyForAllProgramsRaisesPlayerStatusOnly) {
    // Start done for program -1: player status 2 and event 1 only.
    EXPECT_EQ(feed(3, 0, kKXPartInput | kKXPartRender, 0, startPayload(-1, -1, -1)), 0);
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerStarted);
    EXPECT_EQ(events_.take(), (Events{{1, -1}}));
}

TEST_F(KxMediaPlayerTest, StartReplyForAProgramRaisesPlayStateThenProgramStatus) {
    // Start done for program 3: status 2, play state 4, events 10 then 2 for program 3.
    EXPECT_EQ(feed(3, 0, kKXPartRender, 0, startPayload(-1, -1, 3)), 0);
    EXPECT_EQ(player_->GetProgramStatus(3), kKXProgramPlaying);
    EXPECT_EQ(player_->GetPlayState(), kKXPlayPlaying);
    // A start reply that names a program leaves the player-wide status alone; the reply for
    // program -1 in the test above is what moved it to started.
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerIdle);
    EXPECT_EQ(events_.take(), (Events{{10, 3}, {2, 3}}));
    // A failed start changes nothing.
    feed(3, -5, kKXPartRender, 0, startPayload(-1, -1, 4));
    EXPECT_TRUE(events_.take().empty());
    // An output start marks the outputs running and the program's entry changed.
    player_->SetOutputURL(6, "file:///rec/6.ts");
    feed(3, 0, kKXPartOutputs, 0, startPayload(-1, -1, 6));
    // The part flags choose what a successful start touches: with kKXPartOutputs the output state
    // changes and event 3 is raised, but neither event 10 nor event 2 as for kKXPartRender.
    EXPECT_EQ(player_->GetOutputStateAll(), 1);
    EXPECT_EQ(player_->GetOutputState(6), 1);
    EXPECT_EQ(events_.take(), (Events{{3, 6}}));
}

TEST_F(KxMediaPlayerTest, StartedWithDataSilencesTimeReportsUntilAStartTime) {
    // While started with data, time reports raise no event 5 until a start reply with a start time.
    player_->StartWithData(0, 1000, 1, 1, reinterpret_cast<const uint8_t*>("xy"), 2);
    auto timeReport = [&](int64_t shown, int64_t position) {
        feed(16, 1, 0, 0, [=](KXWByteBuffer* out) {
            KXWByteBufferPutU64BE(static_cast<uint64_t>(shown), out);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(position), out);
        });
    };
    // Both times arrive in milliseconds and are cut, not rounded, to seconds: 1700000000999 gives
    // 1700000000 and 61999 gives 61. The values are stored even while the event is held back.
    timeReport(1700000000999, 61999);
    EXPECT_EQ(player_->GetStartTime(), 1700000000);
    EXPECT_EQ(player_->GetEndTime(), 61);
    EXPECT_EQ(events_.count(5), 0u);
    // A start time of 0 counts as a start time; -1 is the value for none. This reply therefore
    // lets event 5 through again.
    feed(3, 0, kKXPartInput, 0, startPayload(0, -1, -1));
    // Drops the event of the start reply itself, so the next comparison sees the time report
    // alone.
    events_.take();
    timeReport(5000, 7000);
    EXPECT_EQ(events_.take(), (Events{{5, -1}}));
    EXPECT_EQ(player_->GetEndTime(), 7);
    // Ignored once the player is closed.
    feed(5, 0, -1, 0);
    events_.take();
    timeReport(9000, 9000);
    EXPECT_EQ(player_->GetEndTime(), 7);
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(KxMediaPlayerTest, SnapshotForAllProgramsMovesToTheReportingProgram) {
    // A snapshot recorded for -1 moves to program 7 when program 7 reports it.
    ASSERT_EQ(player_->Snapshot(-1, "/shots/all.jpg", 1234, 0), 0);
    // State 1 means the picture is still awaited, and the result stays -1 until a reply brings
    // one.
    EXPECT_EQ(player_->GetSnapshotState(-1), 1);
    EXPECT_EQ(player_->GetSnapshotResult(-1), -1);
    // The body carries the program, the result and the path, while the time travels in the
    // message's value. The reported path replaces the requested one, so /shots/all.jpg becomes
    // /shots/seven.jpg.
    feed(16, 5, 0, 777, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(7, out);
        KXWByteBufferPutU32BE(0, out);
        KXWByteBufferPutCString("/shots/seven.jpg", out);
    });
    char path[512];
    ASSERT_TRUE(player_->GetSnapshotPath(7, path, sizeof(path)));
    EXPECT_STREQ(path, "/shots/seven.jpg");
    EXPECT_EQ(player_->GetSnapshotState(7), 0);
    EXPECT_EQ(player_->GetSnapshotResult(7), 0);
    EXPECT_EQ(player_->GetSnapshotTime(7), 777);
    // The -1 entry is gone: the first entry is now program 7's.
    EXPECT_EQ(player_->GetSnapshotTime(-1), 777);
    EXPECT_EQ(events_.take(), (Events{{4, 7}}));
    // Program 8 has no entry: reading its path gives false and setting one is refused with -1.
    // Program 7 has one, so its result can be overwritten.
    EXPECT_FALSE(player_->GetSnapshotPath(8, path, sizeof(path)));
    EXPECT_EQ(player_->SetSnapshotPath("/x", 8), -1);
    EXPECT_EQ(player_->SetSnapshotResult(3, 7), 0);
    EXPECT_EQ(player_->GetSnapshotResult(7), 3);
}

TEST_F(KxMediaPlayerTest, SnapshotPathsAreKeptPerProgram) {
    // Snapshot entries are per program; a failed open reply finishes only its program's entry.
    ASSERT_EQ(player_->Snapshot(1, "/a/1.jpg", 10, 0), 0);
    ASSERT_EQ(player_->Snapshot(2, "/a/2.jpg", 20, 0), 0);
    const std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    // The request travels in the header: 4 marks a snapshot, type is the program and value the
    // time. The payload is the path, read here as a C string, so it has to end in a zero byte.
    EXPECT_EQ(posted[0].param, 4);
    EXPECT_EQ(posted[0].type, 1);
    EXPECT_EQ(posted[0].value, 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(posted[1].payload), "/a/2.jpg");
    // An open reply names its program in type. With the snapshot flag and the error -3 it closes
    // entry 2 (state 0, result -3) and raises event 4, while entry 1 goes on waiting.
    feed(1, -3, kKXPartSnapshot, 2);
    EXPECT_EQ(events_.take(), (Events{{4, 2}}));
    char path[512];
    ASSERT_TRUE(player_->GetSnapshotPath(1, path, sizeof(path)));
    EXPECT_STREQ(path, "/a/1.jpg");
    EXPECT_EQ(player_->GetSnapshotState(1), 1);
    EXPECT_EQ(player_->GetSnapshotResult(2), -3);
    EXPECT_EQ(player_->GetSnapshotState(2), 0);
    // An open reply without the snapshot flag or with success is only passed on.
    feed(1, -3, kKXPartInput, 1);
    feed(1, 0, kKXPartSnapshot, 1);
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(player_->GetSnapshotState(1), 1);
}

TEST_F(KxMediaPlayerTest, WindowTableMerge) {
    // Window merge: one handle twice adds once, ids replace handles, 0 and 257 change nothing.
    int a = 0;
    int b = 0;
    int c = 0;
    void* twice[2] = {&a, &a};
    // Without ids the handle is what identifies an entry, and the entry is stored under id -1, as
    // the component's table shows further down.
    EXPECT_EQ(player_->SetDisplayWindows(nullptr, twice, 2), 0);
    EXPECT_EQ(player_->GetWindowCount(), 1);
    void* many[257] = {};
    // The call returns 0 for a refused count as well, so the result does not tell whether anything
    // was merged; the window count does.
    EXPECT_EQ(player_->SetDisplayWindows(nullptr, many, 0), 0);
    EXPECT_EQ(player_->SetDisplayWindows(nullptr, many, 257), 0);
    EXPECT_EQ(player_->GetWindowCount(), 1);
    const int32_t ids[2] = {5, 6};
    void* pair[2] = {&b, &c};
    player_->SetDisplayWindows(ids, pair, 2);
    EXPECT_EQ(player_->GetWindowCount(), 3);
    void* replaced[1] = {&a};
    // With ids the id identifies the entry. The table was a(-1), b(5), c(6) and becomes a(-1),
    // a(5), c(6): still three entries, although window a is now listed twice.
    player_->SetDisplayWindows(ids, replaced, 1);  // id 5 now shows window a
    EXPECT_EQ(player_->GetWindowCount(), 3);

    fakes::FakeRenderComponent* component = nullptr;
    // Static because the factory is a plain function pointer: the lambda cannot capture a local,
    // yet it has to hand the component it made back to the test.
    static fakes::FakeRenderComponent* made = nullptr;
    KXRenderComponentFactory previous =
        KXRenderComponentSetFactory([](KXPlayerMsgQueue*, KXPlayerMsgQueue*, KXPlayerMsgQueue*,
                                       KXPlayerMsgQueue*) -> KXRenderComponentBase* {
            return made = new fakes::FakeRenderComponent();
        });
    fakes::HandlerLog log;
    player_->SetCommandHandler(std::make_unique<fakes::RecordingHandler>(&log));
    // Set before a render component exists. The player keeps the mode and passes it on when the
    // output stage is created, where it shows up as the single entry in aspects.
    player_->SetScaleMode(5, 2, 1.5);
    ASSERT_EQ(player_->CreateOutputStage(2), 0);
    // The factory is global to the process, so the previous one goes back as soon as the component
    // is made, ahead of the checks that could leave the test early.
    KXRenderComponentSetFactory(previous);
    component = made;
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->windowCount, 3);
    // The component receives the table in the order of insertion, with handles and ids in parallel
    // arrays.
    EXPECT_EQ(component->windowHandles[0], &a);
    EXPECT_EQ(component->windowIds[0], -1);
    EXPECT_EQ(component->windowHandles[1], &a);  // id 5's handle was replaced
    EXPECT_EQ(component->windowIds[1], 5);
    EXPECT_EQ(component->windowIds[2], 6);
    ASSERT_EQ(component->aspects.size(), 1u);
    EXPECT_EQ(component->aspects[0].program, 5);
    EXPECT_EQ(component->aspects[0].mode, 2);
    EXPECT_EQ(component->aspects[0].ratio, 1.5);
    // The cast is unchecked and relies on the engine holding the fake render engine. Its adapter
    // must be the very component the factory made.
    auto* render = static_cast<fakes::EchoRenderEngine*>(player_->GetEngine()->GetRenderEngine());
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->adapter, component);
    EXPECT_EQ(log.stages, std::vector<int32_t>{2});

    // A later merge reaches the component with the whole table.
    int d = 0;
    void* more[1] = {&d};
    player_->SetDisplayWindows(nullptr, more, 1);
    EXPECT_EQ(component->windowCount, 4);
    // Clearing empties the player's own table without telling the component, which keeps the four
    // windows it was last given.
    player_->ClearDisplayWindows();
    EXPECT_EQ(player_->GetWindowCount(), 0);
    EXPECT_EQ(component->windowCount, 4);
    player_.reset();  // the handler's log lives in this scope
    EXPECT_EQ(log.renderEngines.alive(), 0);
}

TEST_F(KxMediaPlayerTest, SingleProgramModeUsesSlotZero) {
    // In work mode 1 every program id reads and writes cache slot 0.
    player_->SetWorkMode(1);
    player_->SetProgramStatus(9, kKXProgramPlaying);
    // The status was written for program 9 and is read for program 4: both land in slot 0. That
    // holds for lookups of ids never used before, even a negative one.
    EXPECT_EQ(player_->GetProgramStatus(4), kKXProgramPlaying);
    EXPECT_EQ(player_->FindProgramSlot(123), 0);
    EXPECT_EQ(player_->FindProgramIndex(-7), 0);
    player_->SetVolume(1, 0.25f);
    EXPECT_EQ(player_->GetVolume(2), 0.25f);
    const std::vector<KXPlayerMsg> posted = commands();
    // The two commands come from SetWorkMode and SetVolume. SetProgramStatus changes the cache and
    // raises events but posts nothing.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].id, 2u);
    EXPECT_EQ(posted[0].param, 1);
    EXPECT_EQ(posted[1].id, 0x040E0042u);
}

TEST_F(KxMediaPlayerTest, ProgramCacheNeverPassesItsSlots) {
    // 256 distinct ids fill the cache; the 257th gets -1 with the log line and touches nothing.
    for (int32_t id = 0; id < kKXPlayerProgramSlots; ++id) {
        // Ids get the lowest free slot, so on an empty cache id 0 lands in slot 0, id 1 in slot 1,
        // and so on. The checks below use the id as the slot number because of this.
        ASSERT_EQ(player_->FindProgramSlot(id), id);
    }
    gLogLines.clear();
    EXPECT_EQ(player_->FindProgramSlot(1000), -1);
    EXPECT_TRUE(logContains("cache program no space, should not be here, 1000"));
    // With no slot for the id, the setters drop the value and the getter answers 0. The loop below
    // proves that no other program's status or volume was overwritten instead.
    player_->SetProgramStatus(1000, kKXProgramClosed);
    player_->SetVolume(1000, 0.5f);
    EXPECT_EQ(player_->GetProgramStatus(1000), 0);
    for (int32_t id = 0; id < kKXPlayerProgramSlots; ++id) {
        EXPECT_EQ(player_->GetProgramStatus(id), kKXProgramNew);
        EXPECT_EQ(player_->GetVolume(id), 1.0f);
    }
    player_->FreeProgramSlot(10);
    // A freed slot is handed out again: id 10 sat in slot 10, so program 1000, refused before, now
    // gets 10.
    EXPECT_EQ(player_->FindProgramSlot(1000), 10);
    player_->ResetProgramCache();
    EXPECT_EQ(player_->FindProgramIndex(1000), -1);
}

TEST_F(KxMediaPlayerTest, LookupsLogUnknownPrograms) {
    // Unknown ids are logged; display values fall back to the first present program.
    gLogLines.clear();
    // FindProgramIndex just looks up and gives -1 for an unknown id, whereas FindProgramSlot takes
    // a free slot for it.
    EXPECT_EQ(player_->FindProgramIndex(42), -1);
    EXPECT_TRUE(logContains("cache program not exist, 42"));
    EXPECT_EQ(player_->IsProgramPresent(42), 0);
    EXPECT_TRUE(logContains("cache program not valid, 42"));
    EXPECT_EQ(player_->GetProgramDisplayValue(42), 0);
    EXPECT_EQ(player_->GetProgramAudioFormat(42), nullptr);
    // Reply 15 changes which programs are present: param 0 adds and param 1 removes. The body is a
    // count followed by that many ids, here 2, 11, 12.
    feed(15, 0, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(2, out);
        KXWByteBufferPutU32BE(11, out);
        KXWByteBufferPutU32BE(12, out);
    });
    EXPECT_EQ(player_->IsProgramPresent(12), 1);
    // The result is an index into the cache, not a program id: 0 is the entry of program 11. With
    // none present it is -1.
    EXPECT_EQ(player_->FirstPresentProgram(), 0);
    feed(34, 88, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(12, out); });
    EXPECT_EQ(player_->GetProgramDisplayValue(12), 88);
    // All one bits read back as program -1, which is sent to the first present entry. So 77 goes
    // to program 11, and program 12 keeps its 88.
    feed(34, 77, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(0xFFFFFFFF, out); });
    EXPECT_EQ(player_->GetProgramDisplayValue(11), 77);   // first present entry is 11's
    EXPECT_EQ(player_->GetProgramDisplayValue(500), 77);  // unknown: the first present one
    // A value of -1 is not stored, so program 12 still answers 88.
    feed(34, -1, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(12, out); });
    EXPECT_EQ(player_->GetProgramDisplayValue(12), 88);
    feed(15, 1, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(11, out);
    });
    EXPECT_EQ(player_->IsProgramPresent(11), 0);
    EXPECT_EQ(player_->IsProgramPresent(12), 1);
    // A count larger than the payload stops at the payload's end.
    feed(15, 0, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(100, out);
        KXWByteBufferPutU32BE(13, out);
    });
    EXPECT_EQ(player_->IsProgramPresent(13), 1);
}

TEST_F(KxMediaPlayerTest, NotificationsUpdateTablesAndRaiseEvents) {
    // Each notification sub-code stores its values and raises its event.
    feed(16, 2, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU64BE(125999, out); });
    EXPECT_EQ(player_->GetWrittenSeconds(), 125);
    // The order of the fields is fixed: total bytes, bytes since the last report, then the rate as
    // a double.
    feed(16, 7, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU64BE(1 << 20, out);
        KXWByteBufferPutU64BE(4096, out);
        KXWByteBufferPutDouble(2048.5, out);
    });
    EXPECT_EQ(player_->GetReceivedBytes(), 1 << 20);
    EXPECT_EQ(player_->GetBytesSinceReport(), 4096);
    EXPECT_EQ(player_->GetByteRate(), 2048.5);
    feed(16, 8, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU64BE(3000, out); });
    EXPECT_EQ(player_->GetReportedSeconds(), 3);
    feed(16, 18, 0x55, 0);
    EXPECT_EQ(player_->GetOpenFlags(), 0x55);
    // The body is the program, the length and then the bytes. The program shows up in the event
    // and not in the block.
    feed(16, 19, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(9, out);
        KXWByteBufferPutU32BE(3, out);
        KXWByteBufferPutBytes("abc", 3, out);
    });
    uint8_t block[256];
    ASSERT_EQ(player_->GetDataBlock(block, sizeof(block)), 3);
    EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
    feed(16, 21, 0, 0);  // another sub-code: only passed on
    // In order of feeding, sub-codes 2, 7, 8 and 18 give events 6, 12, 11 and 16 for the whole
    // player, and 19 gives event 17 for program 9. Sub-code 21 adds no event, yet the subclass
    // sees all six replies.
    EXPECT_EQ(events_.take(), (Events{{6, -1}, {12, -1}, {11, -1}, {16, -1}, {17, 9}}));
    EXPECT_EQ(player_->engineReplies, (std::vector<uint32_t>{16, 16, 16, 16, 16, 16}));
}

TEST_F(KxMediaPlayerTest, OversizedDataBlockIsCut) {
    // A data block longer than 256 bytes or than its payload is cut, never written past the block.
    std::vector<uint8_t> bytes(400, 0x5A);
    feed(16, 19, 0, 0, [&](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(400, out);
        KXWByteBufferPutBytes(bytes.data(), 400, out);
    });
    uint8_t block[512];
    // Three limits apply to a block, and the smallest wins. Here 400 bytes are announced and sent,
    // so the 256 byte store decides.
    EXPECT_EQ(player_->GetDataBlock(block, sizeof(block)), 256);
    feed(16, 19, 0, 0, [&](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(0x7FFFFFFF, out);
        KXWByteBufferPutBytes("zz", 2, out);
    });
    // The announced length is far beyond the body, which holds two bytes, so 2 is kept. Asking for
    // it with a one byte buffer then returns 1.
    EXPECT_EQ(player_->GetDataBlock(block, sizeof(block)), 2);
    EXPECT_EQ(player_->GetDataBlock(block, 1), 1);
}

TEST_F(KxMediaPlayerTest, StreamEndRestartAndFirstPicture) {
    // 16/3 ends a program (status 4) or restarts a present one; 16/4 marks the first picture.
    feed(16, 3, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(0, out);
        KXWByteBufferPutU32BE(5, out);
    });
    EXPECT_EQ(player_->GetProgramStatus(5), kKXProgramFinished);
    EXPECT_EQ(events_.take(), (Events{{2, 5}}));
    feed(16, 3, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(0, out);
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(5, out);
    });
    EXPECT_TRUE(events_.take().empty());  // not present: no restart
    // Program 5 already has a cache entry with a finished status, but that does not make it
    // present. Only after this reply does the same restart message take effect.
    feed(15, 0, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(5, out);
    });
    feed(16, 3, 0, 0, [](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(0, out);
        KXWByteBufferPutU32BE(1, out);
        KXWByteBufferPutU32BE(5, out);
    });
    EXPECT_EQ(player_->GetProgramStatus(5), kKXProgramPlaying);
    EXPECT_EQ(events_.take(), (Events{{10, 5}, {2, 5}}));
    feed(16, 4, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(0xFFFFFFFF, out); });
    EXPECT_TRUE(events_.take().empty());
    // A first picture needs no earlier reply 15: program 8 was never announced and still goes to
    // playing. For program -1 the message above raised nothing.
    feed(16, 4, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(8, out); });
    EXPECT_EQ(events_.take(), (Events{{10, 8}, {2, 8}}));
    EXPECT_EQ(player_->GetPlayState(), kKXPlayPlaying);
}

TEST_F(KxMediaPlayerTest, AudioFormatAndOutputUrlNotifications) {
    // 16/15 stores the format of a known program only; 16/14 finds the output by URL.
    feed(16, 15, 0, 0, [](KXWByteBuffer* out) {
        for (uint32_t v : {3u, 8000u, 1u, 20u}) {
            KXWByteBufferPutU32BE(v, out);
        }
    });
    EXPECT_EQ(player_->FindProgramIndex(3), -1);  // not allocated by the notification
    // Takes a slot for program 3, so the same message that was dropped above is stored the next
    // time.
    player_->FindProgramSlot(3);
    EXPECT_EQ(player_->GetProgramAudioFormat(3), nullptr);  // known but no format yet
    feed(16, 15, 0, 0, [](KXWByteBuffer* out) {
        for (uint32_t v : {3u, 8000u, 1u, 20u}) {
            KXWByteBufferPutU32BE(v, out);
        }
    });
    const KXPlayerProgramCacheEntry* format = player_->GetProgramAudioFormat(3);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->sampleRate.load(), 8000);
    EXPECT_EQ(format->channels.load(), 1);
    EXPECT_EQ(format->sampleFormat.load(), 20);
    player_->SetOutputURL(4, "rtsp://0.0.0.0:8554/live");
    // The notification carries just a URL. One that matches an entry gives event 13 for that
    // entry's program, here 4. One that matches none is recorded under -1 and gives event 13 for
    // -1.
    feed(16, 14, 0, 0,
         [](KXWByteBuffer* out) { KXWByteBufferPutCString("rtsp://0.0.0.0:8554/live", out); });
    feed(16, 14, 0, 0,
         [](KXWByteBuffer* out) { KXWByteBufferPutCString("file:///other.ts", out); });
    EXPECT_EQ(events_.take(), (Events{{13, 4}, {13, -1}}));
    char url[512];
    ASSERT_TRUE(player_->GetOutputURL(-1, url, sizeof(url)));
    EXPECT_STREQ(url, "file:///other.ts");
    EXPECT_EQ(player_->FindOutputProgram("rtsp://0.0.0.0:8554/live"), 4);
    EXPECT_EQ(player_->FindOutputProgram("none"), -1);
}

TEST_F(KxMediaPlayerTest, RenderAcknowledgementsBecomeEvents) {
    // Render, audio-option, picture, play-state and close replies raise their events and values.
    feed(0x040E0042, 0, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(6, out); });
    // Options 7 and 13 raise event 14, option 11 raises event 15 and option 4 raises nothing, so
    // these four replies leave three events.
    for (int32_t option : {7, 13, 11, 4}) {
        feed(0x040E0046, option, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(2, out); });
    }
    feed(0x800E0045, 11, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU32BE(3, out); });
    feed(0x040E004A, 0, 0, 0);
    int picture = 0;
    // The picture travels as a 64-bit address in the body and the result in param. The address is
    // that of a local int, so the player may hold and return it but not free it.
    feed(0x40060044, -2, 0, 0, [&](KXWByteBuffer* out) {
        KXWByteBufferPutU32BE(4, out);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&picture)), out);
    });
    feed(30, 1, 0, 0);
    // The type field chooses the target: 2 closes that program with event 2, while -1 closes the
    // player itself with event 1.
    feed(5, 0, 2, 0);
    feed(5, 0, -1, 0);
    EXPECT_EQ(events_.take(), (Events{{7, 6},
                                      {14, 2},
                                      {14, 2},
                                      {15, 2},
                                      {15, 3},
                                      {14, -1},
                                      {8, 4},
                                      {10, -1},
                                      {2, 2},
                                      {1, -1}}));
    EXPECT_EQ(player_->GetPicture(), &picture);
    EXPECT_EQ(player_->GetPictureResult(), -2);
    EXPECT_EQ(player_->GetPlayState(), 1);
    EXPECT_EQ(player_->GetProgramStatus(2), kKXProgramClosed);
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerClosed);
}

TEST_F(KxMediaPlayerTest, UnknownRepliesOnlyReachTheSubclass) {
    // A reply of any other id changes nothing and reaches only OnEngineReply.
    feed(77, 1, 2, 3);
    feed(2, 0, 0, 0);
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(player_->engineReplies, (std::vector<uint32_t>{77, 2}));
}

TEST_F(KxMediaPlayerTest, ChainEndRepliesEndThePlayer) {
    // Chain-end replies 13/1 and 13/2 end the player, record the URL and return 2.
    player_->SetPlayerStatus(kKXPlayerStarted, 0);
    events_.take();
    EXPECT_EQ(feed(13, 1, kKXPartInput | kKXPartOutputs, 0,
                   [](KXWByteBuffer* out) { KXWByteBufferPutCString("file:///out.mp4", out); }),
              2);
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerIdle);
    // A 13/1 reply carries no error of its own and leaves the player error at 2. A 13/2 reply
    // brings it in the body: below, -7 becomes the player error and -9 the output flags.
    EXPECT_EQ(player_->GetPlayerError(), 2);
    char url[512];
    ASSERT_TRUE(player_->GetOutputURL(-1, url, sizeof(url)));
    EXPECT_STREQ(url, "file:///out.mp4");
    // The player keeps 13/1 to itself, while 13/2 is also passed to OnEngineReply. Code waiting
    // for the end of a stream therefore has to look at Run's result of 2.
    EXPECT_TRUE(player_->engineReplies.empty());
    // The output table holds the -1 entry, so no event 3 for an empty table.
    EXPECT_EQ(events_.take(), (Events{{1, -1}}));

    EXPECT_EQ(feed(13, 2, kKXPartRender | kKXPartOutputs, 0,
                   [](KXWByteBuffer* out) {
                       KXWByteBufferPutU32BE(static_cast<uint32_t>(-7), out);
                       KXWByteBufferPutU32BE(static_cast<uint32_t>(-9), out);
                       KXWByteBufferPutCString("file:///second.mp4", out);
                   }),
              2);
    EXPECT_EQ(player_->GetPlayerError(), -7);
    EXPECT_EQ(player_->GetOutputFlags(-1), -9);
    ASSERT_TRUE(player_->GetOutputURL(-1, url, sizeof(url)));
    EXPECT_STREQ(url, "file:///second.mp4");
    EXPECT_EQ(player_->engineReplies, std::vector<uint32_t>{13});
}

TEST_F(KxMediaPlayerTest, OutputsStartOnceAndStopOnlyWhenRunning) {
    // StartOutput posts only when the output is not running; StopOutput only when it is.
    ASSERT_EQ(player_->StartOutput(3, "file:///rec/3", 1), 0);
    std::vector<KXPlayerMsg> posted = commands();
    // Starting an output takes two commands in this order: open it with its URL, then start the
    // outputs part. The format is appended to the URL, so format 1 gives ?format=1.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].id, 1u);
    EXPECT_EQ(posted[0].param, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(posted[0].payload), "file:///rec/3?format=1");
    EXPECT_EQ(posted[1].id, 3u);
    EXPECT_EQ(posted[1].param, kKXPartOutputs);
    // Returns 0 although nothing is posted, so success here does not mean that a stop reply will
    // follow.
    EXPECT_EQ(player_->StopOutput(0, 3), 0);
    EXPECT_TRUE(commands().empty());
    // Marks the output running by hand, as no reply arrives in this test. Now StartOutput turns
    // into the call that posts nothing and StopOutput into the one that posts.
    player_->SetOutputState(3, 1);
    EXPECT_EQ(player_->StartOutput(3, "file:///rec/3", 1), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(player_->StopOutput(5, 3), 0);
    posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 4u);
    EXPECT_EQ(posted[0].param, kKXPartOutputs);
    EXPECT_EQ(posted[0].value, 5);
    EXPECT_EQ(player_->StopOutput(0, -1), 0);  // the player's output state is 0
    EXPECT_TRUE(commands().empty());
}

TEST_F(KxMediaPlayerTest, StopFlagsFollowTheOutputState) {
    // Stop(any, 1) while outputs run posts part flags 6, otherwise 4.
    struct Row {
        int32_t outputState;
        int32_t keep;
        int32_t flags;
    };
    // Only the last row, outputs running and keep set, adds the 2 to the 4 and gives 6. Either
    // condition alone leaves 4.
    const Row rows[] = {{0, 0, 4}, {0, 1, 4}, {1, 0, 4}, {1, 1, 6}};
    for (const Row& row : rows) {
        if (row.outputState) {
            // The rows share one player, so its output state is set anew each time: a start reply
            // for the outputs raises it, and ClearPrograms puts it back to 0.
            feed(3, 0, kKXPartOutputs, 0, startPayload(-1, -1, -1));
        } else {
            player_->ClearPrograms();
        }
        ASSERT_EQ(player_->Stop(12, row.keep), 0);
        const std::vector<KXPlayerMsg> posted = commands();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].id, 4u);
        EXPECT_EQ(posted[0].param, row.flags) << row.outputState << "/" << row.keep;
        // Reading the payload takes a pointer to a non-const message, and the list is const.
        KXPlayerMsg copy = posted[0];
        KXWByteBuffer in;
        KXPlayerMsgReadPayload(&copy, &in);
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), 0xFFFFFFFFu);  // all programs
    }
}

TEST_F(KxMediaPlayerTest, DisplayAndAudioCommandLayouts) {
    // Display commands carry their catalogue lengths; audio options pick their side by the flag.
    const double rect[8] = {0, 0, 1, 1, 0, 0, 2, 2};
    const int32_t five[5] = {1, 2, 3, 4, 5};
    player_->SetDisplaySourceRect(1, rect);
    player_->FitDisplay(1);
    player_->RedrawDisplay(1);
    player_->ResetDisplayZoom(1);
    player_->DisplayCommand5(1, 7, 8, 9);
    player_->DisplayCommand6(1, five);
    player_->DisplayCommand7(1, 10, 20, 0);
    player_->SetDisplayZoomRect(1, 2, 30, 40, 1);
    player_->ZoomDisplayAt(1, 5, 6, 2);
    player_->SetScaleMode(3, 1, 16.0 / 9.0);
    std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 10u);
    // A length is not simply the sum of the words put in: the eighth command, read back below, has
    // five words or 20 bytes but is 24 long. Check these numbers when a command's arguments
    // change.
    const int32_t lengths[9] = {512, 4, 4, 4, 24, 24, 16, 24, 16};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(posted[i].id, 34u);
        EXPECT_EQ(posted[i].param, i + 1);
        EXPECT_EQ(posted[i].length, lengths[i]) << i;
        EXPECT_EQ(posted[i].arg, 0u);
        EXPECT_EQ(posted[i].payload[3], 1);  // program 1, big-endian
    }
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&posted[7], &in);
    for (uint32_t v : {1u, 2u, 30u, 40u, 1u}) {
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), v);
    }
    EXPECT_EQ(posted[9].id, 38u);
    EXPECT_EQ(posted[9].length, 16);

    // The last argument picks the command id: 1 gives 0x040E0046 and 0 gives 0x800E0045, with the
    // rest of the call unchanged.
    player_->SetNoiseSuppression(2, 3, 1);
    player_->SetNoiseSuppression(2, 3, 0);
    player_->SetAudioOption0(2, 1, 1);
    int first = 0;
    int second = 0;
    // One call posts two commands, one to each side: the first queue's address goes with
    // 0x040E0046, the second's with 0x800E0045. The addresses of two local ints will do, since
    // nothing runs the commands here.
    EXPECT_EQ(player_->SetAudioReferenceQueues(2, 9, reinterpret_cast<KXPlayerFrameQueue*>(&first),
                                               reinterpret_cast<KXPlayerFrameQueue*>(&second)),
              0);
    const uint8_t records[120] = {};
    player_->SetAudioOptionRecords(2, 2, records);
    // A record takes 60 bytes, so nine need 540. The call is refused before anything is posted,
    // which is why eight commands and not nine are counted below.
    EXPECT_EQ(player_->SetAudioOptionRecords(2, 9, std::vector<uint8_t>(540).data()), -1);
    const double values[3] = {1, 2, 3};
    player_->SetAudioOption12(2, 1, 2, values, "abc");
    player_->SetAudioOption13(2, 4, records, 10);
    posted = commands();
    ASSERT_EQ(posted.size(), 8u);
    EXPECT_EQ(posted[0].id, 0x040E0046u);
    EXPECT_EQ(posted[0].param, 8);
    EXPECT_EQ(posted[1].id, 0x800E0045u);
    KXPlayerMsgReadPayload(&posted[2], &in);
    KXWByteBufferGetU32BE(&in);
    EXPECT_EQ(KXWByteBufferGetU32BE(&in), 3u);  // b | c * 2
    EXPECT_EQ(posted[3].id, 0x040E0046u);
    EXPECT_EQ(posted[3].param, 3);
    EXPECT_EQ(posted[4].id, 0x800E0045u);
    EXPECT_EQ(posted[4].param, 3);
    KXPlayerMsgReadPayload(&posted[4], &in);
    KXWByteBufferGetU32BE(&in);
    KXWByteBufferGetU32BE(&in);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&second)));
    // The length follows from the data: 8 bytes of header plus two records of 60. Likewise the
    // next is the three letters of abc plus 37, and the last its 10 bytes plus 12.
    EXPECT_EQ(posted[5].length, 8 + 120);
    EXPECT_EQ(posted[6].length, 3 + 37);
    EXPECT_EQ(posted[7].length, 10 + 12);
}

TEST_F(KxMediaPlayerTest, VolumeIsCachedPerProgram) {
    // SetVolume caches then posts, ReapplyVolume reposts it, the uncached form posts sub-code 5.
    player_->SetVolume(4, 0.5f);
    player_->SetVolumeUncached(4, 0.1f);
    player_->ReapplyVolume(4);
    EXPECT_EQ(player_->GetVolume(4), 0.5f);
    const std::vector<KXPlayerMsg> posted = commands();
    ASSERT_EQ(posted.size(), 3u);
    const int32_t params[3] = {2, 5, 2};
    // The volume is widened from float to double on its way into the payload. 0.1f widened is not
    // the double 0.1, so the expected value goes through the same cast; 0.5 is exact in both.
    const double volumes[3] = {0.5, static_cast<double>(0.1f), 0.5};
    for (int i = 0; i < 3; ++i) {
        KXPlayerMsg copy = posted[i];
        EXPECT_EQ(copy.id, 0x040E0042u);
        EXPECT_EQ(copy.param, params[i]);
        KXWByteBuffer in;
        KXPlayerMsgReadPayload(&copy, &in);
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), 4u);
        // The third command carries 0.5 and not 0.1, which shows that the uncached call in between
        // left the cache alone.
        EXPECT_EQ(KXWByteBufferGetDouble(&in), volumes[i]);
    }
}

TEST_F(KxMediaPlayerTest, ProgramStatusAndPlayStateFromCallers) {
    // SetProgramStatus sets play state and events; SetPlayerStatus returns the callback's result.
    player_->SetProgramStatus(3, 1);
    EXPECT_EQ(player_->GetPlayState(), kKXPlayOpening);
    player_->SetProgramStatus(3, 2);
    EXPECT_EQ(player_->GetPlayState(), kKXPlayPlaying);
    player_->SetProgramStatus(3, 0);
    EXPECT_EQ(player_->GetPlayState(), kKXPlayStopped);
    player_->SetPlayState(4, 0, 3);
    player_->SetPlayState(1, 1, 3);
    // Statuses 1 and 2 each raise event 10 and then event 2, while status 0 raises event 2 alone.
    // Of the two SetPlayState calls, just the one whose second argument is 1 raises event 10.
    EXPECT_EQ(events_.take(), (Events{{10, 3}, {2, 3}, {10, 3}, {2, 3}, {2, 3}, {10, 3}}));
    player_->SetEventCallback([](unsigned, unsigned, KXMediaPlayer*, void*) { return 42; });
    // The callback's return value comes back to the caller, and the status and error are stored
    // all the same. With no callback set the result is 0.
    EXPECT_EQ(player_->SetPlayerStatus(kKXPlayerRunning, -3), 42);
    EXPECT_EQ(player_->GetPlayerError(), -3);
    EXPECT_EQ(player_->IsStopped(), 0);
    player_->SetEventCallback(nullptr);
    EXPECT_EQ(player_->SetPlayerStatus(kKXPlayerRunning, 0), 0);
}

TEST_F(KxMediaPlayerTest, OutputStoppedClearsEntriesAndRaisesEvents) {
    // OnOutputStopped stops running entries with event 3, also for an empty table.
    player_->OnOutputStopped(-4, 2);
    EXPECT_EQ(events_.take(), (Events{{3, 2}}));
    player_->SetOutputURL(1, "file:///1");
    player_->SetOutputURL(2, "file:///2");
    player_->SetOutputState(1, 1);
    player_->SetOutputState(2, 1);
    events_.take();
    feed(16, 2, 0, 0, [](KXWByteBuffer* out) { KXWByteBufferPutU64BE(9000, out); });
    events_.take();
    // Program -1 stops each running entry in table order, and the written time, 9 seconds from the
    // reply above, goes back to 0.
    player_->OnOutputStopped(-4, -1);
    EXPECT_EQ(events_.take(), (Events{{3, 1}, {3, 2}}));
    EXPECT_EQ(player_->GetOutputFlags(1), -4);
    EXPECT_EQ(player_->GetOutputState(2), 0);
    EXPECT_EQ(player_->GetWrittenSeconds(), 0);
    EXPECT_EQ(player_->GetOutputFlags(-1), -4);  // no program has an output in the engine
    // A second stop raises no event, but its code still replaces the stored one: -4 becomes -5.
    player_->OnOutputStopped(-5, 1);
    EXPECT_TRUE(events_.take().empty());  // already stopped
    EXPECT_EQ(player_->GetOutputFlags(1), -5);
    player_->ClearPrograms();
    EXPECT_EQ(player_->GetOutputFlags(1), 0);
    EXPECT_EQ(player_->GetOutputFlags(-1), 0);
}

TEST_F(KxMediaPlayerTest, EndOfProgramStopsTheMediaThread) {
    // The end of a program stops the media thread once neither outputs nor status run.
    ASSERT_EQ(player_->Start(), 0);
    player_->OnProgramEvent(-2, 0, kKXPartInput, -1);
    EXPECT_EQ(player_->GetPlayerError(), -2);
    EXPECT_EQ(player_->IsRunning(), 0);
    EXPECT_EQ(player_->Join(), 0);
    EXPECT_EQ(player_->Start(-1, 0, -1, 0, 0), 0);
    // The thread has been joined, so nothing takes the command off the queue and the count stays
    // at 1.
    EXPECT_EQ(player_->GetEngine()->GetCommandQueue()->Count(), 1);
    // With an output still running the thread goes on.
    feed(3, 0, kKXPartOutputs, 0, startPayload(-1, -1, -1));
    // Started after the reply has been fed, since feed calls Run on the test thread and must not
    // do so while the media thread is running.
    ASSERT_EQ(player_->Start(), 0);
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    EXPECT_EQ(player_->IsRunning(), 1);
    // The qualified name picks the thread's Stop. The player's own Stop takes arguments, hides
    // this one and posts a command instead of ending the thread.
    player_->KXPlayerCondThread::Stop();
    EXPECT_EQ(player_->Join(), 0);
}

TEST_F(KxMediaPlayerTest, WaitForStatusTimesOutWithTheEngineState) {
    // WaitForStatus gives up after its polls with the log line naming the engine's state.
    player_->SetPlayerStatus(kKXPlayerRunning, 0);
    // Sets the engine's current command by hand, so that the timeout line has known values to
    // print: 3 as iID and 0x2d as iReady.
    player_->GetEngine()->Data().current.type.store(3);
    player_->GetEngine()->Data().current.doneMask.store(0x2d);
    gLogLines.clear();
    EXPECT_EQ(player_->WaitForStatus(player_->GetPlayerStatusWord(), kKXPlayerIdle, 5), -1);
    char expected[256];
    // The text of a pointer printed with %p depends on the platform, so the expected line is built
    // with the same format on the same pointers.
    std::snprintf(expected, sizeof(expected),
                  "MediaPlayer(0x%p): ##### WaitForStatus timeout, iID=[3], iReady=[0x2D], "
                  "[%p][%p]: Data-Demux-DemuxDataout-Rec-Mux-Dataout-Enc",
                  static_cast<void*>(player_.get()), static_cast<void*>(player_.get()),
                  static_cast<void*>(player_->GetEngine()));
    EXPECT_TRUE(logContains(expected)) << expected;
    // The status is already the wanted one, so the wait succeeds with 0.
    EXPECT_EQ(player_->WaitForStatus(player_->GetPlayerStatusWord(), kKXPlayerRunning, 5), 0);
    player_->GetEngine()->Data().current.type.store(0);
}

TEST_F(KxMediaPlayerTest, WithoutEngineNothingIsPosted) {
    // After DestroyEngine every posting operation returns -1 and Run logs and skips.
    fakes::Counter sources;
    player_->DestroyEngine();
    EXPECT_EQ(player_->GetEngine(), nullptr);
    EXPECT_EQ(player_->OpenURL("file:///a.ts", 1), -1);
    EXPECT_EQ(player_->Start(-1, 0, -1, 1, 1), -1);
    EXPECT_EQ(player_->SetVolume(1, 0.5f), -1);
    EXPECT_EQ(player_->Snapshot(1, "/a.jpg", 0, 0), -1);
    EXPECT_EQ(player_->CreateOutputStage(0), -1);
    EXPECT_EQ(player_->SetRenderAdapter(nullptr, 1), -1);
    EXPECT_EQ(player_->GetEngineState(), -1);
    auto* source = new fakes::CountingDataSource(&sources);
    EXPECT_EQ(player_->SetDataSource(source, 0), -1);
    delete source;  // a refused post leaves the object with the caller
    EXPECT_EQ(player_->IsIdle(), 0);
    gLogLines.clear();
    int didWork = 0;
    // A pass without an engine is no error: it returns 0 and leaves a log line. The player can be
    // given an engine again afterwards, and commands then go through as before.
    EXPECT_EQ(player_->Run(&didWork), 0);
    EXPECT_TRUE(logContains("the player engine not exist, skip execute"));
    EXPECT_EQ(player_->CreateEngine(), 0);
    EXPECT_EQ(player_->OpenURL("file:///a.ts", 1), 0);
}

TEST_F(KxMediaPlayerTest, FullCommandQueueIsReported) {
    // The 33rd command without a pass is refused with -2; what the player recorded stays.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(player_->SetRenderEnable(1), 0) << i;
    }
    // The player records the request before it posts, so a refusal does not undo it: the result is
    // -2 while the entry already waits in state 1. The decode mode below behaves the same way.
    EXPECT_EQ(player_->Snapshot(2, "/kept.jpg", 5, 0), -2);
    EXPECT_EQ(player_->GetSnapshotState(2), 1);
    EXPECT_EQ(player_->SetDecodeMode(3), -2);
    EXPECT_EQ(player_->GetDecodeMode(), 3);
}

TEST_F(KxMediaPlayerTest, TransportCommandLayouts) {
    // Start, transcode, talk, close, speed and filter commands carry their header words.
    player_->Start(5, 1, 2000, 2, 1);
    player_->StartTranscode("file:///t.mp4", 2, 10, 20);
    player_->StopTranscode();
    player_->StartTalkOutput();
    player_->StopTalkOutput(0);
    player_->StopTalkOutput(1);
    player_->CloseProgram(6);
    player_->SetSpeed(4, 1);
    player_->ResetSpeed();
    player_->SetProgramFilter(-1);
    player_->SuspendEncodeInput(2, 99);
    const std::vector<KXPlayerMsg> posted = commands();
    struct Row {
        uint32_t id;
        int32_t param;
        int32_t type;
    };
    // Eleven calls make twelve commands, because StartTranscode posts an open and a start.
    // StopTalkOutput turns its argument round, 0 giving type 1 and 1 giving type 0, and ResetSpeed
    // posts the speed 1.
    const Row rows[] = {{3, 5, 0},    {1, 2, -1},   {3, 3, 0},    {4, 3, 0},
                        {3, 0x82, 0}, {4, 0x82, 1}, {4, 0x82, 0}, {5, 5, 6},
                        {6, 4, 1},    {6, 1, 1},    {39, -1, 0},  {0x800E0041, 2, 0}};
    ASSERT_EQ(posted.size(), sizeof(rows) / sizeof(rows[0]));
    for (size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].id, rows[i].id) << i;
        EXPECT_EQ(posted[i].param, rows[i].param) << i;
        EXPECT_EQ(posted[i].type, rows[i].type) << i;
    }
    KXPlayerMsg start = posted[0];
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&start, &in);
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 2000u);
    // Start takes no end time, so the field goes out as -1, all one bits. The start time of 2000
    // stands before it.
    EXPECT_EQ(KXWByteBufferGetU64BE(&in), 0xFFFFFFFFFFFFFFFFull);
    for (uint32_t v : {5u, 2u, 1u, 1u, 0u}) {
        EXPECT_EQ(KXWByteBufferGetU32BE(&in), v);
    }
    EXPECT_EQ(posted[11].value, 99);
    char url[512];
    // StartTranscode also records its URL as the player's own output, under program -1.
    ASSERT_TRUE(player_->GetOutputURL(-1, url, sizeof(url)));
    EXPECT_STREQ(url, "file:///t.mp4");
}

}  // namespace

namespace {

// Global because the maker below is a plain function without user data.
fakes::Counter gPlayerReaders;
KXPlayerSourceReader* makePlayerReader() {
    return new fakes::FakeSourceReader(&gPlayerReaders);
}
// Static storage keeps the table valid for as long as its pointer is installed, until TearDown
// passes null. Just the source reader is replaced; the other entries are null.
const KXPlayerMakers kPlayerMakers = {&makePlayerReader, nullptr, nullptr, nullptr,
                                      nullptr,           nullptr, nullptr, nullptr, nullptr};

// Reuses the event and log set-up of the first fixture and adds what a command needs to get
// through the engine: a fake source reader, a passive render engine and workers that answer.
class KxMediaPlayerCommandsTest : public KxMediaPlayerTest {
protected:
    void SetUp() override {
        KxMediaPlayerTest::SetUp();
        KXPlayerSetMakers(&kPlayerMakers);
        engine_ = player_->GetEngine();
        engine_->SetRenderEngine(new fakes::PassiveRenderEngine());
        workers_ = std::make_unique<fakes::ScriptedWorkers>(engine_);
    }
    void TearDown() override {
        // The workers hold a pointer to the engine, so they have to go before the base class
        // destroys the player and the engine with it.
        workers_.reset();
        KxMediaPlayerTest::TearDown();
        KXPlayerSetMakers(nullptr);
    }
    // Player passes with the workers answering, until the player handled a reply of that type
    // (a chain's end of stream, which no subclass sees, shows as Run's result 2).
    bool runUntil(uint32_t type) {
        // The bound makes a reply that never comes fail the test instead of hanging it.
        for (int i = 0; i < 60; ++i) {
            // Counts the replies already seen, so that just those of this pass are compared.
            // Without it the second start in the test would match the first start's reply at once.
            const size_t before = player_->engineReplies.size();
            int didWork = 0;
            const int result = player_->Run(&didWork);
            if (type == 13 && result == 2) {
                return true;
            }
            for (size_t n = before; n < player_->engineReplies.size(); ++n) {
                if (player_->engineReplies[n] == type) {
                    return true;
                }
            }
            // The workers answer after the check, so the next pass finds their replies. When the
            // wanted reply has come, the function returns without this step.
            workers_->answer();
        }
        return false;
    }

    // Borrowed from the player and valid as long as the player keeps that engine.
    KXPlayerEngine* engine_ = nullptr;
    std::unique_ptr<fakes::ScriptedWorkers> workers_;
};

}  // namespace

TEST_F(KxMediaPlayerCommandsTest, StartSpeedStopAndEndOfStreamThroughThePlayersOwnHandler) {
    // The player's own handler runs open, start, speed, stop and an end of stream against
    // scripted workers; each reply raises the player's status events in order.
    ASSERT_NE(dynamic_cast<KXPlayerEngineCommands*>(engine_->GetCommandHandler()), nullptr);
    ASSERT_EQ(player_->OpenURL("file:///media/a.ts", 1), 0);
    ASSERT_TRUE(runUntil(1));
    // The open went through the fake maker and left its reader with the read thread.
    EXPECT_EQ(engine_->GetReadThread().HasSourceReader(), 1);
    events_.take();

    ASSERT_EQ(player_->Start(-1, 0, -1, 1, 1), 0);
    ASSERT_TRUE(runUntil(3));
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerStarted);
    EXPECT_EQ(events_.take(), (Events{{1, -1}}));
    EXPECT_EQ(engine_->Data().workMode, 2);

    // Forgets the commands of the open and the start, so the list read below holds just what the
    // speed change sent.
    workers_->clear();
    ASSERT_EQ(player_->SetSpeed(2, 1), 0);
    ASSERT_TRUE(runUntil(6));
    const std::vector<KXPlayerMsg> read = workers_->of(fakes::ScriptedWorkers::Role::Read);
    // A speed change reaches the read thread as two commands, the new speed and then a start.
    // Neither raises an event, and the player stays started.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, 6u);
    EXPECT_EQ(read[0].param, 2);
    EXPECT_EQ(read[1].id, 3u);
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerStarted);

    // The read thread's acknowledged stop makes a last rate report (event 12) first.
    ASSERT_EQ(player_->Stop(-1, 0), 0);
    ASSERT_TRUE(runUntil(4));
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerIdle);
    // A stop that was asked for leaves the error at 0. The end of the stream further down also
    // ends in idle but leaves 2, which is how the two can be told apart.
    EXPECT_EQ(player_->GetPlayerError(), 0);
    EXPECT_EQ(events_.take(), (Events{{12, -1}, {1, -1}}));

    ASSERT_EQ(player_->Start(-1, 0, -1, 1, 1), 0);
    ASSERT_TRUE(runUntil(3));
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerStarted);
    events_.take();
    // Takes the place of the read thread announcing its end of stream: reply 13 with param 1, put
    // on the queue where the engine looks for that thread's replies.
    KXPlayerMsg end;
    KXPlayerMsgInit(&end, 13, 0, 1, 0, 0);
    ASSERT_EQ(engine_->Queue(KXPlayerEngineQueue::ReadReplies)->Put(&end), 0);
    // OnEngineReply never sees this reply, so the wait ends through Run's result of 2.
    ASSERT_TRUE(runUntil(13));
    EXPECT_EQ(player_->GetPlayerStatus(), kKXPlayerIdle);
    EXPECT_EQ(player_->GetPlayerError(), 2);
    EXPECT_EQ(events_.take(), (Events{{12, -1}, {1, -1}}));
    // The engine itself is back in state 0, the value a new player reports.
    EXPECT_EQ(engine_->GetStateWord()->load(), 0);
}
