// The multitrans service player on the engine's real command queue, without a session: the
// encryption and user check with scripted callbacks and result messages, the error table, the
// stream commands each start posts, the quality change behind a recording, the cloud event-type
// list and the cloud-storage start.

#include "streamservice/zorvanetserviceplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/cloudstorage/cloudstorage_fakes.h"
#include "streamservice/zorvacloudstoragedatasource.h"
#include "streamservice/zorvanetservicedataout.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "player/player_fakes.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr uint32_t kDataSourceCommand = 8;
constexpr uint32_t kOpenCommand = 1;
constexpr uint32_t kStopCommand = 4;
constexpr uint32_t kRenderEnable = 0x040E005A;

// What the core's callbacks saw and answer.
struct Core {
    std::vector<std::string> calls;
    uint32_t nextId = 0x1000001;
    int switchSubmit = 0;
    int readResult = 0;
    int32_t needUserCheck = 0;
    int userSubmit = 0;
    std::vector<int> results;

    static int requestSwitch(uint32_t* id, const char* device, KXWMsgQueue*, void* data) {
        auto* core = static_cast<Core*>(data);
        core->calls.push_back(std::string("switch:") + device);
        *id = core->nextId++;
        return core->switchSubmit;
    }
    static int readSwitch(const char* device, int32_t* need, void* data) {
        auto* core = static_cast<Core*>(data);
        core->calls.push_back(std::string("read:") + device);
        *need = core->needUserCheck;
        return core->readResult;
    }
    static int requestUser(uint32_t* id, const char* device, KXWMsgQueue*, void* data) {
        auto* core = static_cast<Core*>(data);
        core->calls.push_back(std::string("user:") + device);
        *id = core->nextId++;
        return core->userSubmit;
    }
    static int userResult(const char*, int passed, void* data) {
        static_cast<Core*>(data)->results.push_back(passed);
        return 0;
    }
};

class TestPlayer : public ZorvaNetServicePlayer {
public:
    TestPlayer(KXWMsgQueue* owner, int channel, int mediaEncrypt, int authEncrypt)
        : ZorvaNetServicePlayer(nullptr, owner, "dev-7", "nvr-1", channel, 4, mediaEncrypt,
                                authEncrypt) {}
    ~TestPlayer() override { StopAndDestroyEngine(); }
    // The media thread a start begins must not take the commands the test reads.
    int Run(int*) override { return 0; }
    int64_t SeekCloudSource(ZorvaCloudStorageDataSource*, int64_t timeMs, int exact) override {
        seeks.push_back({timeMs, exact});
        return seekAnswer;
    }
    void check() { CheckStep(); }
    void setOutputRunning() { m_outputState.store(1); }
    void setMode(int mode) { m_mode.store(mode); }
    int cloudTypeCount() const { return m_cloudEventTypeCount; }
    const int32_t* cloudTypes() const { return m_cloudEventTypes; }

    struct SeekCall {
        int64_t timeMs;
        int exact;
    };
    std::vector<SeekCall> seeks;
    int64_t seekAnswer = -1;
};

class ZorvaNetServicePlayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 64, 64, &owner_));
        player_ = makePlayer(2, 1, 0);
    }
    void TearDown() override {
        commands();
        player_.reset();
        for (KXPlayerDataSource* s : sources_) {
            delete s;
        }
        KXWMsgQueueDestroy(&owner_);
    }
    std::unique_ptr<TestPlayer> makePlayer(int channel, int media, int auth) {
        auto p = std::make_unique<TestPlayer>(&owner_, channel, media, auth);
        p->SetEventCallback(fakes::EventLog::Callback);
        p->SetCallbackUserData(&events_);
        p->SetCallbacks(&Core::requestSwitch, &Core::readSwitch, &Core::requestUser,
                        &Core::userResult, &core_);
        return p;
    }
    // Takes every command; data sources handed over in them belong to the test now.
    std::vector<KXPlayerMsg> commands() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (player_->GetEngine() != nullptr &&
               player_->GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
            if (msg.id == kDataSourceCommand) {
                KXWByteBuffer buffer;
                KXPlayerMsg copy = msg;
                KXPlayerMsgReadPayload(&copy, &buffer);
                sources_.push_back(reinterpret_cast<KXPlayerDataSource*>(
                    static_cast<uintptr_t>(KXWByteBufferGetU64BE(&buffer))));
            } else if (msg.id == ZORVA_PLAYER_MSG_END_TIMES) {
                // The engine would free the end-time block it takes.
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
    static int count(const std::vector<KXPlayerMsg>& list, uint32_t id) {
        int n = 0;
        for (const KXPlayerMsg& m : list) {
            n += m.id == id ? 1 : 0;
        }
        return n;
    }
    static const KXPlayerMsg* find(const std::vector<KXPlayerMsg>& list, uint32_t id) {
        for (const KXPlayerMsg& m : list) {
            if (m.id == id) {
                return &m;
            }
        }
        return nullptr;
    }
    // The render-enable values posted, in order.
    static std::vector<int> renderFlags(const std::vector<KXPlayerMsg>& list) {
        std::vector<int> out;
        for (const KXPlayerMsg& m : list) {
            if (m.id == kRenderEnable) {
                out.push_back(m.param);
            }
        }
        return out;
    }
    void answer(uint32_t id, int result, int64_t detail) {
        KXWMsg msg{};
        msg.iID = static_cast<int32_t>(id);
        msg.iParam0 = result;
        msg.llParam = detail;
        ASSERT_EQ(0, KXWMsgQueuePut(&msg, &owner_));
    }

    KXWMsgQueue owner_{};
    Core core_;
    fakes::EventLog events_;
    std::unique_ptr<TestPlayer> player_;
    std::vector<KXPlayerDataSource*> sources_;
};

// A switch request refused with -10/-40401 is asked once more; the second such answer fails
// the check with -40401, which stops the running player. Rendering is off during the check and
// the progress is 1.0 in stage 13.
TEST_F(ZorvaNetServicePlayerTest, SwitchRefusedIsRetriedOnceThenFails) {
    ASSERT_EQ(0, player_->StartPreview(0));
    EXPECT_EQ(ZORVA_CHECK_STAGE_SWITCH, player_->GetCheckStage());
    EXPECT_EQ(1, player_->IsChecking());
    EXPECT_EQ(0, player_->IsIdle());
    auto first = commands();
    EXPECT_EQ(std::vector<int>{0}, renderFlags(first));
    EXPECT_EQ(1, count(first, kDataSourceCommand)) << "the stream opens at the start";
    ZorvaPlayInfo info{};
    player_->GetPlayInfo(&info);
    EXPECT_EQ(1, info.state);
    EXPECT_FLOAT_EQ(1.0f, info.progress);

    // Nothing there yet: the check waits.
    player_->check();
    EXPECT_EQ(ZORVA_CHECK_STAGE_SWITCH, player_->GetCheckStage());

    answer(0x1000001, -10, ZORVA_ERROR_UNAUTHORIZED);
    player_->check();
    EXPECT_EQ(ZORVA_CHECK_STAGE_SWITCH, player_->GetCheckStage());
    EXPECT_EQ(0, player_->GetSwitchRetries());
    EXPECT_EQ((std::vector<std::string>{"switch:dev-7", "switch:dev-7"}), core_.calls);

    answer(0x1000002, -10, ZORVA_ERROR_UNAUTHORIZED);
    player_->check();
    EXPECT_EQ(ZORVA_ERROR_UNAUTHORIZED, player_->GetCheckError());
    EXPECT_EQ(ZORVA_CHECK_STAGE_NONE, player_->GetCheckStage());
    EXPECT_EQ(0, player_->IsChecking());
    auto after = commands();
    EXPECT_EQ(std::vector<int>({0, 1}), renderFlags(after));
    EXPECT_EQ(1, count(after, kStopCommand)) << "a failed check stops a running player";
    // The stop's program event reports the check's error.
    player_->OnProgramEvent(0, 0, kKXPartRender, -1);
    EXPECT_EQ(ZORVA_ERROR_UNAUTHORIZED, player_->GetPlayerError());
    EXPECT_EQ(31, player_->MapErrorCode(player_->GetPlayerError()));
}

// Switch on, user check refused with -40401: the result callback hears 0 and the check fails
// with -1039 (index 31); the progress is 5.0 while the user check runs.
TEST_F(ZorvaNetServicePlayerTest, UserCheckRefusedFailsWithCredentialsRefused) {
    core_.needUserCheck = 1;
    ASSERT_EQ(0, player_->StartPreview(1));
    answer(0x1000001, 0, 0);
    player_->check();
    EXPECT_EQ(ZORVA_CHECK_STAGE_USER, player_->GetCheckStage());
    ZorvaPlayInfo info{};
    player_->GetPlayInfo(&info);
    EXPECT_FLOAT_EQ(5.0f, info.progress);
    EXPECT_EQ((std::vector<std::string>{"switch:dev-7", "read:dev-7", "user:dev-7"}), core_.calls);

    answer(0x1000002, -10, ZORVA_ERROR_UNAUTHORIZED);
    player_->check();
    EXPECT_EQ(std::vector<int>{0}, core_.results);
    EXPECT_EQ(ZORVA_ERROR_CREDENTIALS_REFUSED, player_->GetCheckError());
    EXPECT_EQ(31, player_->MapErrorCode(ZORVA_ERROR_CREDENTIALS_REFUSED));
}

// Failures of each step: the read's own code, another device code, a transport code, and a
// request that cannot be submitted (-1, no stream hold-back left).
TEST_F(ZorvaNetServicePlayerTest, CheckFailureCodes) {
    struct Row {
        const char* what;
        int readResult;
        int result;
        int64_t detail;
        int expected;
    };
    const Row rows[] = {
        {"read refuses", ZORVA_ERROR_CREDENTIALS_REFUSED, 0, 0, ZORVA_ERROR_CREDENTIALS_REFUSED},
        {"device code", 0, -10, -20501, -20501},
        {"transport", 0, -2, 0, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        player_ = makePlayer(0, 1, 0);
        core_ = Core{};
        core_.readResult = row.readResult;
        ASSERT_EQ(0, player_->StartPreview(0));
        answer(0x1000001, row.result, row.detail);
        player_->check();
        EXPECT_EQ(row.expected, player_->GetCheckError());
        commands();
    }
    player_ = makePlayer(0, 1, 0);
    core_ = Core{};
    core_.switchSubmit = -3;
    ASSERT_EQ(0, player_->StartPreview(0));
    EXPECT_EQ(ZORVA_CHECK_STAGE_FAILED, player_->GetCheckStage());
    EXPECT_EQ(-1, player_->GetCheckError());
    EXPECT_EQ(0, player_->IsChecking());
}

// A passed check turns rendering back on; the stream opened at the start is not opened again
// while the player runs, but is when the player stopped meanwhile (after a user check).
TEST_F(ZorvaNetServicePlayerTest, PassedCheckEnablesRenderAndReopensOnlyWhenStopped) {
    ASSERT_EQ(0, player_->StartPreview(0));
    answer(0x1000001, 0, 0);
    player_->check();
    EXPECT_EQ(0, player_->IsChecking());
    auto list = commands();
    EXPECT_EQ(std::vector<int>({0, 1}), renderFlags(list));
    EXPECT_EQ(1, count(list, kDataSourceCommand));

    player_ = makePlayer(0, 1, 0);
    core_ = Core{};
    core_.needUserCheck = 1;
    ASSERT_EQ(0, player_->StartPreview(0));
    answer(0x1000001, 0, 0);
    player_->check();
    player_->SetPlayerStatus(kKXPlayerIdle, 0);  // stopped while the user check ran
    answer(0x1000002, 0, 0);
    player_->check();
    EXPECT_EQ(std::vector<int>{1}, core_.results);
    list = commands();
    EXPECT_EQ(2, count(list, kDataSourceCommand)) << "opened again after the stop";
    EXPECT_EQ(kKXPlayerRunning, player_->GetPlayerStatus());
}

// Without the media-encryption flag no check runs and rendering is never switched.
TEST_F(ZorvaNetServicePlayerTest, NoCheckWithoutMediaEncryption) {
    player_ = makePlayer(0, 0, 1);
    ASSERT_EQ(0, player_->StartPreview(0));
    EXPECT_TRUE(core_.calls.empty());
    auto list = commands();
    EXPECT_TRUE(renderFlags(list).empty());
    const KXPlayerMsg* open = find(list, ZORVA_SOURCE_MSG_OPEN_PREVIEW);
    ASSERT_NE(nullptr, open);
    ASSERT_EQ(8, open->length);
    const uint8_t expected[] = {0, 0, 0, 1, 0, 0, 0, 0};  // quality 0 is stream 1; channel 0
    EXPECT_EQ(0, std::memcmp(expected, open->payload, sizeof(expected)));
}

// Every row of the service's table, -40401 by the encryption flags, and codes that fall through
// to the base table.
TEST_F(ZorvaNetServicePlayerTest, MapErrorCodeTable) {
    struct Row {
        int code;
        int index;
    };
    const Row rows[] = {
        {-80732, 47},
        {-71101, 29},
        {-71102, 29},
        {-71103, 29},
        {-1025, 29},
        {-52409, 34},
        {-1027, 34},
        {-52208, 41},
        {-52008, 41},
        {-52201, 40},
        {-52204, 40},
        {-52206, 40},
        {-52207, 40},
        {-52002, 40},
        {-52003, 40},
        {-52006, 40},
        {-52007, 40},
        {-52001, 16},
        {-52004, 16},
        {-52005, 16},
        {-52202, 16},
        {-52203, 16},
        {-52205, 16},
        {-40209, 16},
        {-20100, 16},
        {-20103, 16},
        {-20104, 16},
        {-20105, 16},
        {-20106, 16},
        {-20107, 16},
        {-10100, 16},
        {-10101, 16},
        {-40404, 35},
        {-1034, 35},
        {-1038, 31},
        {-1039, 31},
        {-20651, 19},
        {-20571, 10},
        {-1029, 10},
        {-20509, 45},
        {-20505, 11},
        {-20506, 11},
        {-20507, 11},
        {-20501, 18},
        {-20002, 39},
        {-20003, 39},
        {-20001, 20},
        {-20000, 38},
        {-10200, 37},
        {-10201, 37},
        {-1037, 30},
        {-6, 30},
        {-1035, 42},
        {-1036, 42},
        {-1031, 36},
        {-1028, 44},
        {-1026, 43},
        {-8, 32},
        {-7, 33},
        // Not in the service table: the base answers.
        {-20102, 1},
        {-3, 0},
        {-52405, 29},
        {-80730, 46},
        {2, 8},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.index, player_->MapErrorCode(row.code)) << row.code;
    }
    struct Flags {
        int media;
        int auth;
        int index;
    };
    for (const Flags& f : {Flags{0, 0, 30}, Flags{1, 0, 31}, Flags{0, 1, 31}, Flags{1, 1, 31}}) {
        auto p = makePlayer(0, f.media, f.auth);
        EXPECT_EQ(f.index, p->MapErrorCode(ZORVA_ERROR_UNAUTHORIZED)) << f.media << f.auth;
    }
}

// A playback or download range with start = end finishes with error 2 and opens nothing.
TEST_F(ZorvaNetServicePlayerTest, EmptyRangeFinishesWithErrorTwo) {
    player_ = makePlayer(0, 0, 0);
    commands();
    EXPECT_EQ(0, player_->StartPlayback("12", nullptr, 0, 500, 500, nullptr));
    EXPECT_EQ(kKXPlayerIdle, player_->GetPlayerStatus());
    EXPECT_EQ(2, player_->GetPlayerError());
    EXPECT_EQ(0, count(commands(), kDataSourceCommand));
    player_->SetPlayerStatus(kKXPlayerRunning, 0);
    EXPECT_EQ(0, player_->StartDownload("12", "f", nullptr, 0, 900, 800, "/x.mp4", 1));
    EXPECT_EQ(2, player_->GetPlayerError());
    EXPECT_EQ(0, count(commands(), kDataSourceCommand));
}

// The engine writes only to "file" addresses: a plain absolute path, as the callers give it, is
// opened as a file address; an address that names its scheme goes on unchanged.
TEST_F(ZorvaNetServicePlayerTest, DownloadTargetBecomesAFileAddress) {
    const struct {
        const char* target;
        const char* url;
    } cases[] = {
        {"/tmp/out.mp4", "file:///tmp/out.mp4"},
        {"file:///tmp/out.mp4", "file:///tmp/out.mp4"},
        {"FILE:///tmp/Out.mp4", "FILE:///tmp/Out.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        player_ = makePlayer(3, 0, 0);
        ASSERT_EQ(0, player_->StartDownload("12", "fid", nullptr, 0, 100, 200, c.target, 1));
        char url[600] = {};
        ASSERT_TRUE(player_->GetOutputURL(player_->GetProgramId(), url, sizeof(url)));
        EXPECT_STREQ(c.url, url);
        bool posted = false;
        for (const KXPlayerMsg& m : commands()) {
            const std::string text(reinterpret_cast<const char*>(m.payload), m.length);
            if (m.id == kOpenCommand && text.find(".mp4?format=2") != std::string::npos) {
                posted = true;
                EXPECT_EQ(0u, text.find(std::string(c.url) + "?format=2")) << text;
            }
        }
        EXPECT_TRUE(posted);
        // An export's transcode target follows the same rule.
        player_ = makePlayer(3, 0, 0);
        player_->StartExport(c.target, 1);
        char exportUrl[600] = {};
        ASSERT_TRUE(player_->GetOutputURL(-1, exportUrl, sizeof(exportUrl)));
        EXPECT_STREQ(c.url, exportUrl);
    }
}

// A download posts the open-download command (exact bytes) and opens an MP4 output (container
// 2) at the path; a playback posts open playback with its start time and starts the programs.
TEST_F(ZorvaNetServicePlayerTest, DownloadAndPlaybackCommands) {
    player_ = makePlayer(3, 0, 0);
    player_->SetOpenArgument(9);
    const int types[] = {5, 6};
    ASSERT_EQ(0, player_->StartDownload("12", "fid", types, 2, 100, 200, "/tmp/out.mp4", 1));
    EXPECT_EQ(ZORVA_PLAYER_MODE_DOWNLOAD, player_->GetMode());
    auto list = commands();
    EXPECT_EQ(1, count(list, kDataSourceCommand));
    const KXPlayerMsg* open = find(list, ZORVA_SOURCE_MSG_OPEN_DOWNLOAD);
    ASSERT_NE(nullptr, open);
    const uint8_t expected[] = {
        0, 0,   0, 9, 0, 0, 0, 1, 0, 0,   0, 3, 0, 0, 0,    0,    0,    0,
        0, 100, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
        0, 0,   0, 1, 0, 0, 0, 0, 2, 0,   0, 0, 5, 0, 0,    0,    6,
    };
    ASSERT_EQ(41 + 4 * 3, open->length);
    EXPECT_EQ(0, std::memcmp(expected, open->payload, sizeof(expected)));
    bool output = false;
    for (const KXPlayerMsg& m : list) {
        if (m.id == kOpenCommand && std::string(reinterpret_cast<const char*>(m.payload), m.length)
                                            .find("/tmp/out.mp4?format=2") != std::string::npos) {
            output = true;
            EXPECT_EQ(4, m.type) << "program id is channel + 1";
        }
    }
    EXPECT_TRUE(output);

    player_ = makePlayer(0, 0, 0);
    ASSERT_EQ(0, player_->StartPlayback("12", nullptr, 0, 100, 200, "2/1"));
    list = commands();
    const KXPlayerMsg* playback = find(list, ZORVA_SOURCE_MSG_OPEN_PLAYBACK);
    ASSERT_NE(nullptr, playback);
    EXPECT_EQ(100, playback->value);
    EXPECT_EQ(1, count(list, ZORVA_PLAYER_MSG_END_TIMES));
    EXPECT_EQ(1, count(list, ZORVA_PLAYER_MSG_PLAYBACK_OPEN));
}

// A quality change while a recording runs stops the output first and posts the change only on
// the stop reply with bit 1; without a recording it is posted at once.
TEST_F(ZorvaNetServicePlayerTest, QualityChangeWaitsForTheRecordingStop) {
    player_ = makePlayer(0, 0, 0);
    ASSERT_EQ(0, player_->StartPreview(0));
    commands();
    player_->setOutputRunning();
    EXPECT_EQ(0, player_->ChangeQuality(0)) << "unchanged quality";
    EXPECT_TRUE(commands().empty());
    player_->ChangeQuality(1);
    auto list = commands();
    EXPECT_EQ(1, count(list, kStopCommand));
    EXPECT_EQ(0, count(list, ZORVA_SOURCE_MSG_CHANGE_QUALITY));
    EXPECT_EQ(ZORVA_PLAYER_STAGE_QUALITY_WAIT, player_->GetStage());

    KXPlayerMsg reply;
    KXPlayerMsgInit(&reply, 4, 0, 0, 0, 1);  // a stop without the outputs bit
    player_->OnEngineReply(reply);
    EXPECT_EQ(0, count(commands(), ZORVA_SOURCE_MSG_CHANGE_QUALITY));
    KXPlayerMsgInit(&reply, 4, 0, 0, 0, 2);
    player_->OnEngineReply(reply);
    list = commands();
    const KXPlayerMsg* change = find(list, ZORVA_SOURCE_MSG_CHANGE_QUALITY);
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(0, change->param) << "quality 1 is stream 0";
    EXPECT_EQ(0, player_->GetStage());

    // The source's answer sets the quality from its stream.
    KXPlayerMsgInit(&reply, ZORVA_SOURCE_MSG_CHANGE_QUALITY, 0, 1, 0, 0);
    player_->OnEngineReply(reply);
    EXPECT_EQ(0, player_->GetQuality());
}

// Program id: channel + 1, 1 for channel 0, and 0 during cloud-storage playback.
TEST_F(ZorvaNetServicePlayerTest, ProgramIdByModeAndChannel) {
    EXPECT_EQ(3, player_->GetProgramId());
    EXPECT_EQ(1, makePlayer(0, 0, 0)->GetProgramId());
    for (int mode : {ZORVA_PLAYER_MODE_CLOUD, ZORVA_PLAYER_MODE_CLOUD_SOURCE32}) {
        player_->setMode(mode);
        EXPECT_EQ(0, player_->GetProgramId()) << mode;
    }
    player_->setMode(ZORVA_PLAYER_MODE_PLAYBACK);
    EXPECT_EQ(3, player_->GetProgramId());
}

// A list of 25 event types keeps 20 (never past the list); only playback source type 32
// reopens the stream.
TEST_F(ZorvaNetServicePlayerTest, ChannelListIsClampedAndReopensOnlyForSource32) {
    player_ = makePlayer(0, 0, 0);
    int types[25];
    for (int i = 0; i < 25; ++i) {
        types[i] = 100 + i;
    }
    EXPECT_EQ(0, player_->SetChannelList(types, 25));
    EXPECT_EQ(20, player_->cloudTypeCount());
    EXPECT_EQ(119, player_->cloudTypes()[19]);
    EXPECT_TRUE(commands().empty());
    player_->SetChannelList(types, -4);
    EXPECT_EQ(0, player_->cloudTypeCount());

    player_->SetPlaybackSource(32);
    player_->StartPlayback("1", nullptr, 0, 100, 200, nullptr);
    commands();
    player_->SetPlayerStatus(kKXPlayerIdle, 0);
    player_->SetChannelList(types, 3);
    EXPECT_EQ(3, player_->cloudTypeCount());
    EXPECT_EQ(1, count(commands(), kDataSourceCommand));
}

// Cloud-storage start: a null delegate is refused; the client is positioned at start x 1000 or
// at the end time with the exact-start flag below 1 s; the mode follows the source type.
TEST_F(ZorvaNetServicePlayerTest, CloudStorageSeekAndMode) {
    player_ = makePlayer(0, 0, 0);
    EXPECT_EQ(-1, player_->StartCloudStorage(nullptr, 10, 20000, 1, 1));
    csfake::Delegate delegate;
    player_->seekAnswer = 50000;
    ASSERT_EQ(0, player_->StartCloudStorage(&delegate, 30, 90000, 1, 1));
    ASSERT_EQ(1u, player_->seeks.size());
    EXPECT_EQ(30000, player_->seeks[0].timeMs);
    EXPECT_EQ(0, player_->seeks[0].exact);
    EXPECT_EQ(ZORVA_PLAYER_MODE_CLOUD, player_->GetMode());
    EXPECT_EQ(50, player_->KXMediaPlayer::GetStartTime()) << "the chosen event's later start";
    EXPECT_EQ(0, player_->GetProgramId());
    EXPECT_EQ(1, count(commands(), kDataSourceCommand));

    player_ = makePlayer(0, 0, 0);
    player_->SetPlaybackSource(32);
    ASSERT_EQ(0, player_->StartCloudStorage(&delegate, 0, 90000, 2, 1));
    ASSERT_EQ(1u, player_->seeks.size());
    EXPECT_EQ(90000, player_->seeks[0].timeMs);
    EXPECT_EQ(1, player_->seeks[0].exact);
    EXPECT_EQ(ZORVA_PLAYER_MODE_CLOUD_SOURCE32, player_->GetMode());
    commands();
}

// The keep-alive carries the channel; the talk data out is made for talk mode 3.
TEST_F(ZorvaNetServicePlayerTest, KeepAliveAndDataOut) {
    commands();
    player_->CloseStream();
    auto list = commands();
    const KXPlayerMsg* keep = find(list, ZORVA_SOURCE_MSG_KEEPALIVE);
    ASSERT_NE(nullptr, keep);
    EXPECT_EQ(2, keep->param);
    std::unique_ptr<KXPlayerDataOut> out(player_->CreateDataOut());
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(ZORVA_PLAYER_MODE_TALK, player_->GetMode());
    auto* service = dynamic_cast<ZorvaNetServiceDataOut*>(out.get());
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(ZORVA_PLAYER_MODE_TALK, service->GetRequest().usType);
    EXPECT_EQ(32, player_->GetMaxChannels());
    EXPECT_EQ(1, player_->QualityToStream(0));
    EXPECT_EQ(0, player_->QualityToStream(1));
    EXPECT_EQ(0, player_->StreamToQuality(1));
    EXPECT_EQ(1, player_->StreamToQuality(0));
}

}  // namespace
