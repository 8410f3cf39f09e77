// The management-server RTSP player with a scripted management client and an injected tick:
// the URL split and its bounds, the add-channel and URL steps with the not-ready retries, the
// engine commands of the open, the session commands and their failures, the deferred seek,
// the error table and the channel's deletion at the stop.

#include "streamservice/zorvartspplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwzorvaschema.h"
#include "player/player_fakes.h"
#include "rtsp_player_fakes.h"
#include "util/container/kxwbytebuffer.h"

namespace {

using rtspfake::Call;
using rtspfake::ScriptedComm;

constexpr uint32_t kOpenCommand = 1;
constexpr uint32_t kCredentialsCommand = 7;
constexpr uint32_t kSourceValueCommand = 0x011e0051;
constexpr uint32_t kSourceValue64Command = 0x011e0052;
constexpr uint32_t kStartRule = 0x040E0053;
constexpr uint32_t kResetTimeBase = 0x040E0054;

class TestRtspPlayer : public ZorvaRTSPPlayer {
public:
    TestRtspPlayer(KXWCOMMHLZORVA* comm, KXWMsgQueue* queue)
        : ZorvaRTSPPlayer("dev-9", comm, queue) {}
    ~TestRtspPlayer() override { StopAndDestroyEngine(); }
    // The test steps the player itself: the media thread a start begins does nothing.
    int Run(int*) override { return 0; }
    int64_t NowMs() override { return now.load(); }
    void pass(int64_t at) {
        now.store(at);
        TimerPass();
        SessionStep();
    }
    std::atomic<int64_t> now{100000};
};

struct Failure {
    int kind;
    int error;
};
void onFailure(int kind, int error, ZorvaRTSPPlayer*, void* data) {
    static_cast<std::vector<Failure>*>(data)->push_back({kind, error});
}

class ZorvaRTSPPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, CommConfigLoadFromText(&schema_, commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        comm_ = std::make_unique<ScriptedComm>(&schema_);
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 64, 64, &replies_));
        player_ = std::make_unique<TestRtspPlayer>(comm_.get(), &replies_);
        comm_->tick = &player_->now;
        player_->SetEventCallback(fakes::EventLog::Callback);
        player_->SetCallbackUserData(&events_);
        player_->SetStreamCallbacks(reinterpret_cast<void*>(&onFailure), &failures_);
    }
    void TearDown() override {
        commands();
        player_.reset();
        comm_.reset();
        KXWMsgQueueDestroy(&replies_);
    }
    // Answers the newest request: transport result and server code.
    void reply(int result, int serverCode) {
        KXWMsg msg{};
        msg.iID = comm_->last().id;
        msg.iParam0 = result;
        msg.iParam1 = serverCode;
        ASSERT_EQ(0, KXWMsgQueuePut(&msg, &replies_));
    }
    std::vector<KXPlayerMsg> commands() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (player_->GetEngine() != nullptr &&
               player_->GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
            if (msg.id == ZORVA_PLAYER_MSG_END_TIMES) {
                KXWByteBuffer buffer;
                KXPlayerMsg copy = msg;
                KXPlayerMsgReadPayload(&copy, &buffer);
                std::free(reinterpret_cast<void*>(
                    static_cast<uintptr_t>(KXWByteBufferGetU64BE(&buffer))));
            }
            out.push_back(msg);
        }
        return out;
    }
    static const KXPlayerMsg* find(const std::vector<KXPlayerMsg>& list, uint32_t id) {
        for (const KXPlayerMsg& m : list) {
            if (m.id == id) {
                return &m;
            }
        }
        return nullptr;
    }
    static std::string text(const KXPlayerMsg& m) {
        return std::string(reinterpret_cast<const char*>(m.payload), m.length);
    }
    // Preview up to the URL request.
    void openToUrl() {
        ASSERT_EQ(0, player_->StartPreview(1));
        ASSERT_EQ(1, comm_->count("addPreviewChn"));
        EXPECT_EQ(1, comm_->last().value) << "the quality is the stream";
        EXPECT_EQ(ZORVA_RTSP_STAGE_ADD, player_->GetStage());
        reply(0, 0);
        player_->pass(player_->now.load() + 10);
        ASSERT_EQ(1, comm_->count("getPreviewUrl"));
        EXPECT_EQ("S1", comm_->last().session);
        EXPECT_EQ(ZORVA_RTSP_STAGE_URL, player_->GetStage());
    }
    // Playback opened and its stream started (program playing).
    void openPlayback() {
        comm_->urlReply = "rtsp://10.0.0.1/pb";
        ASSERT_EQ(0, player_->StartPlayback("st-1", nullptr, 0, 1000, 2000, nullptr));
        ASSERT_EQ(1, comm_->count("addPlaybackChn"));
        EXPECT_EQ("1/1", comm_->last().scale);
        reply(0, 0);
        player_->pass(player_->now.load() + 10);
        ASSERT_EQ(1, comm_->count("getPlaybackUrl"));
        reply(0, 0);
        player_->pass(player_->now.load() + 10);
        ASSERT_EQ(ZORVA_RTSP_STAGE_STREAMING, player_->GetStage());
        player_->SetPlayerStatus(kKXPlayerStarted, 0);
        player_->SetProgramStatus(1, kKXProgramPlaying);
        commands();
    }

    void changeQualityOfASilentCamera(bool closeFirst);

    CommConfig schema_;
    std::unique_ptr<ScriptedComm> comm_;
    KXWMsgQueue replies_{};
    fakes::EventLog events_;
    std::unique_ptr<TestRtspPlayer> player_;
    std::vector<Failure> failures_;
};

// The split of user, password and URL, and texts that do not fit their fields.
TEST(ZorvaSplitRtspUrl, Cases) {
    struct Row {
        std::string url;
        int result;
        const char* user;
        const char* password;
        const char* kept;
    };
    const std::string host = "rtsp://127.0.0.1:8554/";
    const Row rows[] = {
        {"rtsp://u:p@127.0.0.1:8554/test", 0, "u", "p", "rtsp://127.0.0.1:8554/test"},
        {"RTSP://admin:pa:ss@h/x", 0, "admin", "pa:ss", "rtsp://h/x"},
        {"rtsp://h:554/a@b", 0, "", "", "rtsp://h:554/a@b"},
        {"rtsp://only@h/x", 0, "", "", "rtsp://h/x"},
        {"rtsp://h/x", 0, "", "", "rtsp://h/x"},
        {"http://u:p@h/x", 1, "keep", "keep", "keep"},
        {"rtsp://" + std::string(127, 'u') + ":p@h/x", 0, nullptr, "p", "rtsp://h/x"},
        {"rtsp://" + std::string(128, 'u') + ":p@h/x", ZORVA_RTSP_ERROR_NO_URL, "", "", ""},
        {"rtsp://u:" + std::string(35, 'p') + "@h/x", 0, "u", nullptr, "rtsp://h/x"},
        {"rtsp://u:" + std::string(36, 'p') + "@h/x", ZORVA_RTSP_ERROR_NO_URL, "", "", ""},
        {host + std::string(127 - host.size(), 'x'), 0, "", "", nullptr},
        {host + std::string(128 - host.size(), 'x'), ZORVA_RTSP_ERROR_NO_URL, "", "", ""},
        {"rtsp://u:p@h/" + std::string(118, 'x'), 0, "u", "p", nullptr},
        {"rtsp://u:p@h/" + std::string(119, 'x'), ZORVA_RTSP_ERROR_NO_URL, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        char user[ZORVA_RTSP_USER_SIZE] = "keep";
        char password[ZORVA_RTSP_PASSWORD_SIZE] = "keep";
        char kept[ZORVA_RTSP_URL_SIZE] = "keep";
        EXPECT_EQ(row.result, ZorvaSplitRtspUrl(row.url.c_str(), user, sizeof(user), password,
                                                sizeof(password), kept, sizeof(kept)));
        if (row.user != nullptr) {
            EXPECT_STREQ(row.user, user);
        }
        if (row.password != nullptr) {
            EXPECT_STREQ(row.password, password);
        }
        if (row.kept != nullptr) {
            EXPECT_STREQ(row.kept, kept);
        }
        if (row.result == 0 && row.url.find("/a@b") == std::string::npos) {
            EXPECT_EQ(nullptr, std::strchr(kept, '@')) << "no credentials stay in the URL";
        }
    }
}

// Every row of the player's table, and codes that the base table answers.
TEST_F(ZorvaRTSPPlayerTest, MapErrorCodeTable) {
    struct Row {
        int code;
        int index;
    };
    const Row rows[] = {
        {-81504, 24}, {-80707, 12}, {-80705, 21}, {-80704, 7}, {-80703, 6}, {-80702, 5},
        {-80701, 3},  {-52405, 32}, {-8, 32},     {-201, 4},   {-200, 2},   {-3, 0},
        {-80730, 46}, {-7, 24},     {2, 8},       {-99999, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.index, player_->MapErrorCode(row.code)) << row.code;
    }
}

// The URL reply "rtsp://u:p@127.0.0.1:<port>/test" opens the URL without credentials, hands them
// to the engine's source separately, and sets up the preview; the stop deletes the channel.
TEST_F(ZorvaRTSPPlayerTest, PreviewOpensTheUrlWithoutCredentials) {
    openToUrl();
    comm_->urlReply = "rtsp://u:p@127.0.0.1:8554/test";
    commands();
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(ZORVA_RTSP_STAGE_STREAMING, player_->GetStage());
    EXPECT_STREQ("rtsp://127.0.0.1:8554/test", player_->GetRtspUrl());
    auto list = commands();
    const KXPlayerMsg* open = find(list, kOpenCommand);
    ASSERT_NE(nullptr, open);
    EXPECT_NE(std::string::npos, text(*open).find("rtsp://127.0.0.1:8554/test"));
    EXPECT_EQ(std::string::npos, text(*open).find("u:p"));
    const KXPlayerMsg* credentials = find(list, kCredentialsCommand);
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ(1, credentials->param);
    ASSERT_NE(nullptr, find(list, kSourceValueCommand));
    EXPECT_EQ(0, find(list, kSourceValueCommand)->param);
    ASSERT_NE(nullptr, find(list, kStartRule));
    EXPECT_EQ(1, find(list, kStartRule)->param);
    ASSERT_NE(nullptr, find(list, kResetTimeBase));
    EXPECT_EQ(0, find(list, kResetTimeBase)->param);
    EXPECT_EQ(0, player_->GetError());

    // The engine's end of the stream: the player stops and deletes its server session.
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    EXPECT_EQ(1, comm_->count("delPreviewChn"));
    EXPECT_EQ("S1", comm_->last().session);
    EXPECT_EQ(nullptr, player_->GetEngine());
}

// The server's close of a preview reaches the player as the engine's restart: the stop that
// follows keeps the server session and opens the same URL again, and the player is not
// reported stopped. (A download's close ends the download instead: the RTSP peer test.)
TEST_F(ZorvaRTSPPlayerTest, ServerCloseOfAPreviewReopens) {
    openToUrl();
    comm_->urlReply = "rtsp://127.0.0.1:8554/test";
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(ZORVA_RTSP_STAGE_STREAMING, player_->GetStage());
    commands();
    KXPlayerMsg restart;
    KXPlayerMsgInit(&restart, 16, 0, 27, 0, 0);
    player_->OnEngineReply(restart);
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    const auto list = commands();
    const KXPlayerMsg* open = find(list, kOpenCommand);
    ASSERT_NE(nullptr, open) << "opened again";
    EXPECT_NE(std::string::npos, text(*open).find("rtsp://127.0.0.1:8554/test"));
    EXPECT_EQ(0, comm_->count("delPreviewChn"));
    EXPECT_EQ(ZORVA_RTSP_STAGE_STREAMING, player_->GetStage());
    EXPECT_NE(nullptr, player_->GetEngine());
}

// A URL that does not fit the session area fails the start with -201 and opens nothing.
TEST_F(ZorvaRTSPPlayerTest, OverlongUrlFailsWithNoUrl) {
    openToUrl();
    commands();
    comm_->urlReply = "rtsp://u:" + std::string(40, 'p') + "@127.0.0.1:8554/test";
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(ZORVA_RTSP_ERROR_NO_URL, player_->GetError());
    auto list = commands();
    EXPECT_EQ(nullptr, find(list, kOpenCommand));
    EXPECT_EQ(nullptr, find(list, kCredentialsCommand));
    // The failed stage stops the player.
    EXPECT_NE(nullptr, find(list, 4u));
}

// "Not ready" (-80703): after the first request ten more 100 ms apart, then 110 more 500 ms
// apart; the 121st "not ready" fails with -201 (index 4).
TEST_F(ZorvaRTSPPlayerTest, UrlNotReadyRetriesOnTheTick) {
    openToUrl();
    int answered = 0;
    int64_t t = player_->now.load();
    while (answered < 121 && t < 200000 + 120 * 1000) {
        if (comm_->count("getPreviewUrl") == answered + 1) {
            reply(-10, ZORVA_RTSP_URL_NOT_READY);
            ++answered;
        }
        t += 10;
        player_->pass(t);
    }
    ASSERT_EQ(121, answered);
    ASSERT_EQ(121, comm_->count("getPreviewUrl"));
    std::vector<int64_t> ticks;
    for (const Call& c : comm_->snapshot()) {
        if (c.method == "getPreviewUrl") {
            ticks.push_back(c.tick);
        }
    }
    for (size_t i = 1; i < ticks.size(); ++i) {
        const int64_t gap = ticks[i] - ticks[i - 1];
        const int64_t want = i <= 10 ? 100 : 500;
        EXPECT_GE(gap, want) << i;
        EXPECT_LE(gap, want + 20) << i;
    }
    EXPECT_EQ(ZORVA_RTSP_ERROR_NO_URL, player_->GetError());
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    EXPECT_EQ(ZORVA_RTSP_ERROR_NO_URL, player_->GetPlayerError());
    EXPECT_EQ(4, player_->MapErrorCode(player_->GetPlayerError()));
    // No more requests once it failed.
    player_->pass(t + 5000);
    EXPECT_EQ(121, comm_->count("getPreviewUrl"));
}

// A refused add-channel records the server's code beside -200; the stop reports that code.
TEST_F(ZorvaRTSPPlayerTest, AddChannelRefused) {
    ASSERT_EQ(0, player_->StartPreview(0));
    reply(0, -81504);
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(0, comm_->count("getPreviewUrl"));
    EXPECT_EQ(-81504, player_->GetError());
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    EXPECT_EQ(-81504, player_->GetPlayerError());
    EXPECT_EQ(24, player_->MapErrorCode(player_->GetPlayerError()));
    EXPECT_EQ(0, comm_->count("delPreviewChn")) << "no session was made";
}

// Suspend and resume set statuses 3 and 2; failed suspend, resume, seek and speed commands
// reach the callback with kinds 1-4.
TEST_F(ZorvaRTSPPlayerTest, SessionCommandsAndTheirFailures) {
    openPlayback();
    player_->StopPlay();
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(1, comm_->count("suspendPlayback"));
    EXPECT_EQ(1, comm_->last().value);
    EXPECT_EQ("S1", comm_->last().session);
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(kKXPlayerClosed, player_->GetPlayerStatus());
    EXPECT_EQ(kKXProgramClosed, player_->GetProgramStatus(1));

    player_->StartPlay();
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(2, comm_->count("suspendPlayback"));
    EXPECT_EQ(0, comm_->last().value);
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(kKXPlayerStarted, player_->GetPlayerStatus());
    EXPECT_EQ(kKXProgramPlaying, player_->GetProgramStatus(1));
    EXPECT_TRUE(failures_.empty());

    comm_->optResult = -52405;
    player_->StopPlay();
    player_->pass(player_->now.load() + 10);
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    player_->StartPlay();
    player_->pass(player_->now.load() + 10);
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    player_->Seek(1500);
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(1, comm_->count("setPlaybackCfg"));
    EXPECT_EQ(1500, comm_->last().time);
    EXPECT_EQ("", comm_->last().scale);
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    player_->SetSpeed(2, 1);
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(2, comm_->count("setPlaybackCfg"));
    EXPECT_EQ("2/1", comm_->last().scale);
    reply(-2, 0);
    player_->pass(player_->now.load() + 10);
    for (const Failure& f : failures_) {
        SCOPED_TRACE(testing::Message() << f.kind << " " << f.error);
    }
    ASSERT_EQ(4u, failures_.size()) << (failures_.empty() ? 0 : failures_[0].kind) << " "
                                    << (failures_.size() > 1 ? failures_[1].kind : 0) << " "
                                    << (failures_.size() > 2 ? failures_[2].kind : 0);
    const int kinds[] = {1, 2, 3, 4};
    const int errors[] = {-52405, -52405, -52405, -2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kinds[i], failures_[i].kind) << i;
        EXPECT_EQ(errors[i], failures_[i].error) << i;
    }
}

// A speed change while the player is neither started nor closed sends nothing.
TEST_F(ZorvaRTSPPlayerTest, SpeedOnlyWhenStartedOrClosed) {
    openPlayback();
    player_->SetPlayerStatus(kKXPlayerRunning, 0);
    EXPECT_EQ(kKXPlayerRunning - 2, player_->SetSpeed(4, 1));
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(0, comm_->count("setPlaybackCfg"));
}

// A seek while the stream opens waits for the engine's ready event (16/28), then goes out.
TEST_F(ZorvaRTSPPlayerTest, SeekWhileOpeningWaitsForReady) {
    openPlayback();
    player_->SetProgramStatus(1, kKXProgramNew);
    EXPECT_EQ(0, player_->Seek(1700));
    EXPECT_EQ(1700, player_->GetDeferredSeek());
    player_->pass(player_->now.load() + 10);
    EXPECT_EQ(0, comm_->count("setPlaybackCfg"));
    KXPlayerMsg ready;
    KXPlayerMsgInit(&ready, 16, 0, 28, 0, 0);
    player_->OnEngineReply(ready);
    EXPECT_EQ(-1, player_->GetDeferredSeek());
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(1, comm_->count("setPlaybackCfg"));
    EXPECT_EQ(1700, comm_->last().time);
}

// Playback with start = end finishes with error 2 and sends nothing; the playback open posts
// the source's end time (the range end).
TEST_F(ZorvaRTSPPlayerTest, PlaybackRangeAndEndTime) {
    EXPECT_EQ(0, player_->StartPlayback("st", nullptr, 0, 500, 500, nullptr));
    EXPECT_EQ(2, player_->GetPlayerError());
    EXPECT_TRUE(comm_->snapshot().empty());

    comm_->urlReply = "rtsp://10.0.0.1/pb";
    ASSERT_EQ(0, player_->StartPlayback("st", nullptr, 0, 1000, 2000, "4/1"));
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    reply(0, 0);
    commands();
    player_->pass(player_->now.load() + 10);
    auto list = commands();
    const KXPlayerMsg* end = find(list, kSourceValue64Command);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(2000, end->value);
    const KXPlayerMsg* speed = find(list, 6u);
    ASSERT_NE(nullptr, speed);
    EXPECT_EQ(4, speed->param);
    EXPECT_EQ(1, speed->type);
    EXPECT_NE(nullptr, find(list, ZORVA_PLAYER_MSG_PLAYBACK_OPEN));
}

// A quality change of a playing preview whose camera has stopped answering: the engine never
// reports the stop. The change returns at once instead of waiting for it; once the stop does
// come through, the old server session goes and a new one opens at the new quality. Closing
// while the change still waits for its stop ends the player instead of reopening it.
void ZorvaRTSPPlayerTest::changeQualityOfASilentCamera(bool closeFirst) {
    openToUrl();
    comm_->urlReply = "rtsp://127.0.0.1:8554/test";
    reply(0, 0);
    player_->pass(player_->now.load() + 10);
    ASSERT_EQ(ZORVA_RTSP_STAGE_STREAMING, player_->GetStage());
    player_->SetPlayerStatus(kKXPlayerStarted, 0);
    commands();

    std::atomic<bool> returned{false};
    std::thread change([&] {
        player_->ChangeQuality(0);
        returned.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    while (!returned.load() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool quick = returned.load();
    EXPECT_TRUE(quick) << "ChangeQuality still waited for the engine's stop after 200 ms";
    if (closeFirst) {
        player_->Stop(-1, 1);
    }
    // The engine's stop arrives at last (and lets a waiting change go on).
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    change.join();
    if (!quick) {
        return;
    }
    EXPECT_EQ(1, comm_->count("delPreviewChn")) << "the old session is deleted";
    if (closeFirst) {
        EXPECT_EQ(1, comm_->count("addPreviewChn")) << "a closed player opens nothing";
        EXPECT_EQ(nullptr, player_->GetEngine());
        EXPECT_EQ(0, player_->IsRunning());
    } else {
        ASSERT_EQ(2, comm_->count("addPreviewChn")) << "a new session is asked for";
        EXPECT_EQ(0, comm_->last().value) << "at the new quality";
        EXPECT_EQ(ZORVA_RTSP_STAGE_ADD, player_->GetStage());
        EXPECT_EQ(0, player_->GetQuality());
    }
}

TEST_F(ZorvaRTSPPlayerTest, QualityChangeOfASilentCameraReopensOnceStopped) {
    changeQualityOfASilentCamera(false);
}

TEST_F(ZorvaRTSPPlayerTest, QualityChangeOfASilentCameraThenCloseOpensNothing) {
    changeQualityOfASilentCamera(true);
}

}  // namespace
