// The wall controller's album file names for captures without a path, its numbered command
// interface, the cellular-data notice, the bulk variants, the auto-snapshot folder, the optional
// hooks and the further getters, with players that record what they are asked.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/album/zorvalocalalbum.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "streamservice/zorvartspplayer.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "support/gui_stall_detector.h"

#include <QSignalSpy>
#include <QVariant>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using walltest::FakePlayer;
using walltest::PlayerRegistry;
using walltest::TestWall;
using walltest::WallWorld;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Big-endian words as the command data carries them.
std::vector<uint8_t> words(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        const auto u = static_cast<uint32_t>(v);
        out.insert(out.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
    }
    return out;
}

// What the hooks saw, with the user data they got.
struct HookLog {
    std::atomic<int> notices{0};
    std::atomic<int64_t> trafficBytes{0};
    std::atomic<int> traffics{0};
    std::atomic<int> statuses{0};
    std::atomic<int> lastStatusCode{-1};
    std::atomic<int> streams{0};
    std::atomic<int> lastStreamEvent{-1};
    std::atomic<uint> lastStreamWindow{99};
    std::atomic<int64_t> lastStreamValue{0};
    std::atomic<int> records{0};
    std::atomic<int> lastRecordCode{-1};
    std::atomic<void*> userData{nullptr};
};

void onNotice(void* user) {
    auto* log = static_cast<HookLog*>(user);
    log->userData.store(user);
    ++log->notices;
}
void onTraffic(int64_t bytes, void* user) {
    auto* log = static_cast<HookLog*>(user);
    log->userData.store(user);
    log->trafficBytes += bytes;
    ++log->traffics;
}
void onStatus(uint, int code, bool, void* user) {
    auto* log = static_cast<HookLog*>(user);
    log->userData.store(user);
    log->lastStatusCode.store(code);
    ++log->statuses;
}
void onStream(uint window, int event, int64_t value, void* user) {
    auto* log = static_cast<HookLog*>(user);
    log->userData.store(user);
    log->lastStreamWindow.store(window);
    log->lastStreamValue.store(value);
    log->lastStreamEvent.store(event);
    ++log->streams;
}
void onRecord(uint, int code, void* user) {
    auto* log = static_cast<HookLog*>(user);
    log->userData.store(user);
    log->lastRecordCode.store(code);
    ++log->records;
}

// A player that keeps the stream callbacks the controller hands it.
class StreamPlayer : public FakePlayer {
public:
    using FakePlayer::FakePlayer;
    int SetStreamCallbacks(void* first, void* second) override {
        handedCallback = first;
        handedUserData = second;
        return 0;
    }
    void* handedCallback = nullptr;
    void* handedUserData = nullptr;
};

// Window players are fakes, or real RTSP players (without a management client, so they open
// nothing) where a test needs the player type that reports stream events.
class StreamWall : private walltest::SettleAfterWall, public ZorvaWindowController {
public:
    StreamWall(int mode, PlayerRegistry* registry)
        : ZorvaWindowController(mode), m_registry(registry) {}
    StreamPlayer* fake(uint window) { return dynamic_cast<StreamPlayer*>(GetWindowPlayer(window)); }
    bool realRtsp = false;

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char*) override {
        if (realRtsp) {
            return new ZorvaRTSPPlayer(deviceId, nullptr, nullptr);
        }
        return new StreamPlayer(deviceId, choice, m_registry);
    }

private:
    PlayerRegistry* m_registry;
};

class WallOpsTest : public testing::Test {
protected:
    void SetUp() override {
        albumRoot = world.dir + "/media";
        ASSERT_EQ(0, album.SetRootPath(albumRoot.c_str()));
    }
    void make(int mode) {
        wall = std::make_unique<StreamWall>(mode, &registry);
        world.attach(wall.get());
        wall->SetLocalAlbum(&album);
    }
    ZorvaWindowConfig* wallConfig() {
        return wall->GetMode() == 2 ? &world.config->playback : &world.config->preview;
    }
    void show(std::vector<uint> windows) {
        wall->SetVisibleWindows(windows.data(), static_cast<uint>(windows.size()), -1);
    }
    // Window 0 and 2 assigned, visible, with players; window 1 assigned but not shown.
    void threeWindows(int mode) {
        make(mode);
        for (const char* id : {"cam", "cam-b", "cam-c"}) {
            if (world.devices->FindRegionDevice(id, 1) == nullptr) {
                world.addTreeDevice(id);
            }
        }
        world.assign(wallConfig(), 0, "cam");
        world.assign(wallConfig(), 1, "cam-b");
        world.assign(wallConfig(), 2, "cam-c");
        show({0, 2});
        ASSERT_NE(nullptr, wall->fake(0));
        ASSERT_NE(nullptr, wall->fake(2));
        ASSERT_EQ(nullptr, wall->fake(1));
        wall->fake(0)->takeCommands();
        wall->fake(2)->takeCommands();
    }
    void TearDown() override { wall.reset(); }

    WallWorld world;
    PlayerRegistry registry;
    ZorvaLocalAlbum album;
    std::string albumRoot;
    std::unique_ptr<StreamWall> wall;
};

// Without a path a snapshot goes to the album's pictures under the device's name ("Preview" or
// "Playback" by mode), options 1 and 5 to the preset pictures, a recording to an MP4 of the
// album as a file URL; the option travels as the snapshot time.
TEST_F(WallOpsTest, CapturePathsWithoutAPath) {
    struct Case {
        int mode;
        int option;
        bool preset;
        const char* prefix;
    };
    const Case cases[] = {{1, 0, false, "Preview name-cam "},
                          {1, 1, true, ""},
                          {1, 5, true, ""},
                          {1, 3, false, "Preview name-cam "},
                          {2, 0, false, "Playback name-cam "}};
    char presetFolder[300] = {};
    ASSERT_EQ(0, album.GetPresetFolder(presetFolder));
    world.addTreeDevice("cam");
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " option " + std::to_string(c.option));
        make(c.mode);
        world.assign(wallConfig(), 0, "cam");
        show({0});
        StreamPlayer* player = wall->fake(0);
        ASSERT_NE(nullptr, player);
        ASSERT_EQ(0, wall->TakeSnapshot(0, c.option, nullptr));
        const int program = player->GetProgramId();
        char path[512] = {};
        ASSERT_TRUE(player->GetSnapshotPath(program, path, sizeof(path)));
        EXPECT_EQ(c.option, player->GetSnapshotTime(program));
        const std::string got(path);
        const std::string folder =
            c.preset ? std::string(presetFolder) : albumRoot + "/Picture/" + c.prefix;
        EXPECT_TRUE(startsWith(got, folder)) << got << " not under " << folder;
        EXPECT_TRUE(endsWith(got, ".jpg")) << got;

        ASSERT_EQ(0, wall->StartRecord(0, nullptr));
        char url[512] = {};
        ASSERT_TRUE(player->GetOutputURL(program, url, sizeof(url)));
        const std::string video = std::string("file://") + albumRoot + "/Video/" +
                                  (c.mode == 2 ? "Playback" : "Preview") + " name-cam ";
        EXPECT_TRUE(startsWith(url, video)) << url;
        EXPECT_TRUE(endsWith(url, ".mp4")) << url;
        // Each case's wall ends by itself, as the client's does once.
        const testenv::ProductCall end("ZorvaWindowController::~ZorvaWindowController");
        wall.reset();
    }
}

// A path the album refuses (root too long for the file name) or no album: -1 and the player is
// asked nothing.
TEST_F(WallOpsTest, RefusedCapturePathTakesNothing) {
    world.addTreeDevice("cam");
    make(1);
    world.assign(wallConfig(), 0, "cam");
    show({0});
    StreamPlayer* player = wall->fake(0);
    ASSERT_NE(nullptr, player);
    player->takeCommands();
    const std::string longRoot = world.dir + "/" + std::string(250 - world.dir.size(), 'r');
    ASSERT_EQ(0, album.SetRootPath(longRoot.c_str()));
    EXPECT_EQ(-1, wall->TakeSnapshot(0, 0, nullptr));
    EXPECT_EQ(-1, wall->StartRecord(0, ""));
    EXPECT_TRUE(player->takeCommands().empty());
    wall->SetLocalAlbum(nullptr);
    EXPECT_EQ(-1, wall->TakeSnapshot(0, 1, nullptr));
    EXPECT_EQ(-1, wall->StartRecord(0, nullptr));
    EXPECT_TRUE(player->takeCommands().empty());
    ASSERT_EQ(0, album.SetRootPath(albumRoot.c_str()));
}

// The numbered commands over one list holding a window with a player, an assigned window
// without one, a repeat and index 64: whole-list codes act once, per-window codes reach only the
// listed windows with a player, short data is ignored, unknown codes do nothing.
TEST_F(WallOpsTest, ExecuteWindowCommandTable) {
    struct Case {
        const char* name;
        int code, value, value2;
        qlonglong time;
        std::vector<uint8_t> data;
        const char* call;  // the recorded call on window 0's player, or null
        int calls;         // how often
        bool commands;     // engine commands were posted to window 0's player
        int result;
    };
    const std::vector<uint8_t> three = words({1, 2, 3});
    const std::vector<uint8_t> five = words({1, 2, 3, 4, 5});
    const std::vector<uint8_t> two = words({7, 8});
    auto shortOf = [](std::vector<uint8_t> d) {
        d.pop_back();
        return d;
    };
    const Case cases[] = {
        // Window 0 is listed twice: a list operation meets it twice, the stop of the players
        // and the speed of the whole wall once.
        {"play", 0, 0, 0, 4000, {}, "RestartFrom 4000", 2, false, 0},
        {"stop players", 3, 0, 0, 0, {}, "Stop -1 1", 1, false, 0},
        {"seek", 4, 0, 0, 77, {}, "Seek 77", 2, false, 0},
        {"speed", 34, 2, 1, 0, {}, "SetSpeed 2/1", 1, false, 0},
        {"stop play", 1, 0, 0, 0, {}, "StopPlay", 2, false, 0},
        {"start play", 2, 0, 0, 0, {}, "StartPlay", 2, false, 0},
        {"snapshot", 5, 0, 0, 0, {}, nullptr, 0, true, 0},
        {"quality", 6, 1, 0, 0, {}, "ChangeQuality 1", 2, false, 0},
        {"record", 7, 0, 0, 0, {}, nullptr, 0, true, 0},
        {"fit", 17, 0, 0, 0, {}, nullptr, 0, true, 0},
        {"volume", 18, 50, 0, 0, {}, nullptr, 0, true, 0},
        {"display 3", 22, 0, 0, 0, three, nullptr, 0, true, 0},
        {"display 3 short", 22, 0, 0, 0, shortOf(three), nullptr, 0, false, -1},
        {"display 5", 23, 0, 0, 0, five, nullptr, 0, true, 0},
        {"display 5 short", 23, 0, 0, 0, shortOf(five), nullptr, 0, false, -1},
        {"display 2", 24, 0, 0, 0, two, nullptr, 0, true, 0},
        {"display 2 short", 24, 0, 0, 0, shortOf(two), nullptr, 0, false, -1},
        {"display 2 no data", 24, 0, 0, 0, {}, nullptr, 0, false, -1},
        {"unknown", 99, 0, 0, 0, {}, nullptr, 0, false, -1},
    };
    threeWindows(1);
    StreamPlayer* p0 = wall->fake(0);
    StreamPlayer* p2 = wall->fake(2);
    const std::vector<uint> list{0, 1, 0, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before0 = p0->calls().size();
        const size_t before2 = p2->calls().size();
        p0->takeCommands();
        p2->takeCommands();
        if (c.code == 5 || c.code == 7 || c.code == 8) {
            p0->markOutputRunning();
        }
        const int result = wall->ExecuteWindowCommand(
            list.data(), static_cast<uint>(list.size()), c.code, c.value, c.value2, c.time,
            c.data.empty() ? nullptr : c.data.data(), c.data.size());
        EXPECT_EQ(c.result, result);
        if (c.call != nullptr) {
            const std::vector<std::string> calls = p0->calls();
            int n = 0;
            for (size_t i = before0; i < calls.size(); ++i) {
                n += calls[i] == c.call ? 1 : 0;
            }
            EXPECT_EQ(c.calls, n) << c.call;
        }
        EXPECT_EQ(c.commands, !p0->takeCommands().empty());
        // Window 2 is not listed: only the whole-wall speed reaches it.
        EXPECT_EQ(c.code == 34 ? before2 + 1 : before2, p2->calls().size());
        EXPECT_EQ(nullptr, wall->fake(1));
    }
    // The stop of the list: a StopRecord-like output stop reaches the running output.
    p0->markOutputRunning();
    p0->takeCommands();
    EXPECT_EQ(0, wall->ExecuteWindowCommand(list.data(), 4, 8, 0, 0, 0, nullptr, 0));
    EXPECT_FALSE(p0->takeCommands().empty());
    // Close with clearStored: window 0 and 1 are emptied, window 2 keeps its player.
    const int deleted = registry.deleted;
    EXPECT_EQ(0, wall->ExecuteWindowCommand(list.data(), 4, 33, 1, 0, 0, nullptr, 0));
    walltest::settlePlayers();
    EXPECT_EQ(deleted + 1, registry.deleted);
    EXPECT_FALSE(wall->IsWindowAssigned(0));
    EXPECT_FALSE(wall->IsWindowAssigned(1));
    EXPECT_TRUE(wall->IsWindowAssigned(2));
    EXPECT_NE(nullptr, wall->fake(2));
}

// The data-borne start (52) acts for the cloud sources 1 and 32 only.
TEST_F(WallOpsTest, StartWithDataOnlyForCloudSources) {
    threeWindows(2);
    const std::vector<uint> list{0};
    const std::vector<uint8_t> data = words({1, 2});
    for (int source : {0, 1, 32, 2}) {
        SCOPED_TRACE(source);
        wall->SetPlaybackSource(source);
        wall->fake(0)->takeCommands();
        wall->ExecuteWindowCommand(list.data(), 1, 52, 0, 0, 0, data.data(), data.size());
        EXPECT_EQ(source == 1 || source == 32, !wall->fake(0)->takeCommands().empty());
    }
}

// The talk commands: 138 with four integers is the caller's format, without data the default;
// 139 ends the call; 140-143 reach push-to-talk and the full-duplex suspension; 43 the talk
// volume of a full-duplex window.
TEST_F(WallOpsTest, TalkCommands) {
    threeWindows(1);
    const std::vector<uint> list{0};
    const std::vector<uint8_t> format = words({210, 8000, 1, 16});
    auto talkPlayer = [&]() -> FakePlayer* {
        for (FakePlayer* p : registry.made) {
            if (p->count("StartTalkOut") > 0 && registry.live.count(p) != 0) {
                return p;
            }
        }
        return nullptr;
    };
    ASSERT_EQ(
        0, wall->ExecuteWindowCommand(list.data(), 1, 138, 0, 0, 0, format.data(), format.size()));
    ASSERT_TRUE(wall->IsTalking());
    FakePlayer* talk = talkPlayer();
    ASSERT_NE(nullptr, talk);
    EXPECT_EQ(1, talk->count("StartTalkOut 0 210 8000 1 16"));
    // Three integers are not a format: ignored.
    const std::vector<uint8_t> shortFormat = words({210, 8000, 1});
    EXPECT_EQ(-1, wall->ExecuteWindowCommand(list.data(), 1, 138, 0, 0, 0, shortFormat.data(),
                                             shortFormat.size()));
    EXPECT_EQ(1, talk->count("StartTalkOut"));
    ASSERT_EQ(0, wall->ExecuteWindowCommand(list.data(), 1, 138, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(1, talk->count("StartTalkOut 0 211 16000 1 16"));

    // Push-to-talk of a half-duplex call mutes the window's player meanwhile.
    wall->SetFocusWindow(0);
    ASSERT_FALSE(wall->fake(0)->muted());
    wall->ExecuteWindowCommand(list.data(), 1, 140, 0, 0, 0, nullptr, 0);
    EXPECT_TRUE(wall->fake(0)->muted());
    wall->ExecuteWindowCommand(list.data(), 1, 141, 0, 0, 0, nullptr, 0);
    EXPECT_FALSE(wall->fake(0)->muted());

    wall->ExecuteWindowCommand(list.data(), 1, 142, 0, 0, 0, nullptr, 0);
    EXPECT_TRUE(wall->IsFullDuplexSuspended());
    wall->ExecuteWindowCommand(list.data(), 1, 143, 0, 0, 0, nullptr, 0);
    EXPECT_FALSE(wall->IsFullDuplexSuspended());

    // The talk volume reaches the player of a full-duplex window only.
    wall->fake(0)->takeCommands();
    wall->ExecuteWindowCommand(list.data(), 1, 43, 40, 0, 0, nullptr, 0);
    EXPECT_TRUE(wall->fake(0)->takeCommands().empty());
    ASSERT_EQ(0, wall->SetWindowCallMode(0, 1));
    wall->ExecuteWindowCommand(list.data(), 1, 43, 40, 0, 0, nullptr, 0);
    EXPECT_FALSE(wall->fake(0)->takeCommands().empty());

    wall->ExecuteWindowCommand(list.data(), 1, 139, 0, 0, 0, nullptr, 0);
    EXPECT_FALSE(wall->IsTalking());
}

// The cellular notice: with a notice hook on a cellular connection in reminder state 2 or 4
// nothing opens, the start is kept, the hook runs once, every listed window is reported; the
// resume reopens from the kept start, the restart likewise; without the hook the wall plays.
TEST_F(WallOpsTest, CellularNotice) {
    for (int state : {ZORVA_REMIND_ON, ZORVA_REMIND_TOLD}) {
        SCOPED_TRACE(state);
        threeWindows(1);
        HookLog log;
        wall->SetStatusUserData(&log);
        world.network->SetConnectionType(ZORVA_NETWORK_CELLULAR);
        world.network->SetRemindState(state);
        // No hook: the wall plays on.
        const std::vector<uint> list{0, 2, 64};
        EXPECT_EQ(0, wall->PlayWindows(list.data(), 3, 5000));
        EXPECT_EQ(1, wall->fake(0)->count("RestartFrom 5000"));

        wall->SetNetworkNoticeCallback(&onNotice);
        QSignalSpy statuses(wall.get(), &ZorvaWindowController::signalWindowStatus);
        const int stopsBefore = wall->fake(0)->count("Stop ");
        EXPECT_EQ(-4, wall->PlayWindows(list.data(), 3, 9000));
        EXPECT_EQ(9000, wall->GetResumeTime());
        EXPECT_EQ(1, log.notices.load());
        EXPECT_EQ(&log, log.userData.load());
        EXPECT_EQ(0, wall->fake(0)->count("RestartFrom 9000"));
        EXPECT_EQ(stopsBefore + 1, wall->fake(0)->count("Stop "));
        EXPECT_GE(wall->fake(2)->count("Stop -1 1"), 1);
        ASSERT_EQ(2, statuses.count());
        EXPECT_EQ(0u, statuses.at(0).at(0).toUInt());
        EXPECT_EQ(2u, statuses.at(1).at(0).toUInt());

        EXPECT_EQ(0, wall->ResumeAfterNetworkNotice());
        EXPECT_EQ(ZORVA_REMIND_RESUMED, world.network->GetRemindState());
        EXPECT_EQ(1, wall->fake(0)->count("RestartFrom 9000"));
        EXPECT_EQ(1, wall->fake(2)->count("RestartFrom 9000"));
        EXPECT_EQ(0, wall->RestartVisibleWindows());
        EXPECT_EQ(ZORVA_REMIND_COUNTING, world.network->GetRemindState());
        EXPECT_EQ(2, wall->fake(0)->count("RestartFrom 9000"));
        EXPECT_EQ(1, log.notices.load());

        // The network changing to a cellular one in state 2 stops every player and tells once.
        world.network->SetRemindState(ZORVA_REMIND_ON);
        const int stops = wall->fake(2)->count("Stop ");
        wall->OnNetworkChanged();
        EXPECT_EQ(2, log.notices.load());
        EXPECT_EQ(stops + 1, wall->fake(2)->count("Stop "));
        // Off cellular nothing is due.
        world.network->SetConnectionType(ZORVA_NETWORK_WIFI);
        wall->OnNetworkChanged();
        EXPECT_EQ(2, log.notices.load());
        wall.reset();
        world.network->SetRemindState(ZORVA_REMIND_COUNTING);
    }
}

// The bulk variants on a list with an empty window and index 64 in it.
TEST_F(WallOpsTest, BulkVariants) {
    threeWindows(1);
    const std::vector<uint> list{0, 5, 64, 2};
    StreamPlayer* p0 = wall->fake(0);
    StreamPlayer* p2 = wall->fake(2);
    EXPECT_EQ(2, wall->SeekAll(list.data(), 4, 123));
    EXPECT_EQ(1, p0->count("Seek 123"));
    EXPECT_EQ(1, p2->count("Seek 123"));
    EXPECT_EQ(2, wall->SetWindowsQuality(list.data(), 4, 1));
    EXPECT_EQ(1, p2->count("ChangeQuality 1"));
    EXPECT_EQ(1, world.config->preview.Windows.Items[2].Quality);
    EXPECT_EQ(2, wall->SetWindowsMute(list.data(), 4, true));
    EXPECT_TRUE(p0->muted());
    EXPECT_EQ(2, wall->SetWindowsMute(list.data(), 4, false));
    EXPECT_FALSE(p2->muted());

    // A new player for window 0 with the quality stored; a free window gets none.
    EXPECT_EQ(-1, wall->RecreateWindowPlayer(5, 1));
    const int deleted = registry.deleted;
    EXPECT_EQ(0, wall->RecreateWindowPlayer(0, 1));
    walltest::settlePlayers();
    EXPECT_EQ(deleted + 1, registry.deleted);
    ASSERT_NE(nullptr, wall->fake(0));
    EXPECT_NE(p0, wall->fake(0));
    EXPECT_EQ(1, wall->fake(0)->count("StartPreview 1"));
    EXPECT_EQ(-1, wall->RecreateWindowPlayer(64, 0));

    // Deleting with clearStored removes the stored rows (read back with sqlite3).
    world.config->previewAutoSave = 1;
    ZorvaWindowConfig request;
    walltest::request(&request, "cam-d");
    world.addTreeDevice("cam-d");
    ASSERT_NE(64, wall->SetWindowDevice(request, 3, true));
    const std::string countSql = "SELECT COUNT(*) FROM PreviewWindowInfo WHERE DeviceID = 'cam-d'";
    const std::vector<std::string> rows = world.rows(countSql);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("1", rows[0]);
    const std::vector<uint> gone{3, 5, 64};
    wall->DeleteWindowPlayers(gone.data(), 3, true);
    EXPECT_FALSE(wall->IsWindowAssigned(3));
    EXPECT_EQ("0", world.rows(countSql).at(0));

    // Forgetting also takes the device out of the preview history.
    wall->ForgetWindowDevices(list.data(), 4);
    EXPECT_FALSE(wall->IsWindowAssigned(0));
    EXPECT_FALSE(wall->IsWindowAssigned(2));
    EXPECT_EQ(nullptr, wall->fake(2));

    // The raw placing changes the configuration only with commit.
    ZorvaWindowConfig raw;
    walltest::request(&raw, "cam-e");
    EXPECT_GE(wall->ApplyWindowConfigRaw(raw, 6, false, false), 0);
    EXPECT_FALSE(wall->IsWindowAssigned(6));
    ZorvaWindowConfig commit;
    walltest::request(&commit, "cam-e");
    EXPECT_GE(wall->ApplyWindowConfigRaw(commit, 6, true, false), 0);
    EXPECT_TRUE(wall->IsWindowAssigned(6));
    EXPECT_EQ(nullptr, wall->fake(6));
}

// Playback: the visible windows get new players from their start; the preview wall does
// nothing.
TEST_F(WallOpsTest, RefreshPlaybackWindows) {
    threeWindows(2);
    StreamPlayer* p0 = wall->fake(0);
    const int deleted = registry.deleted;
    wall->SetPlaybackSource(1);
    wall->RefreshPlaybackWindows();
    walltest::settlePlayers();
    EXPECT_EQ(deleted + 2, registry.deleted);
    ASSERT_NE(nullptr, wall->fake(0));
    EXPECT_NE(p0, wall->fake(0));
    EXPECT_EQ(1, wall->fake(0)->count("StartCloudStorage -1"));
    EXPECT_EQ(nullptr, wall->fake(1));

    wall.reset();
    threeWindows(1);
    StreamPlayer* preview = wall->fake(0);
    wall->RefreshPlaybackWindows();
    EXPECT_EQ(preview, wall->fake(0));
}

// The auto-snapshot folder is made with its parents; a new preview player then snapshots into
// it once a minute; a folder that cannot be made is not kept.
TEST_F(WallOpsTest, AutoSnapshotFolder) {
    make(1);
    world.addTreeDevice("cam");
    const std::string folder = world.dir + "/auto/deep/shots";
    ASSERT_FALSE(std::filesystem::exists(folder));
    ASSERT_EQ(0, wall->SetAutoSnapshotFolder(folder.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Under a plain file no folder can be made.
    const std::string file = world.dir + "/plainfile";
    testenv::writeFile(file, "x");
    EXPECT_EQ(-1, wall->SetAutoSnapshotFolder((file + "/sub").c_str()));
    EXPECT_EQ(-1, wall->SetAutoSnapshotFolder(""));
    EXPECT_EQ(folder, wall->GetAutoSnapshotFolder());

    world.assign(wallConfig(), 0, "cam");
    show({0});
    StreamPlayer* player = wall->fake(0);
    ASSERT_NE(nullptr, player);
    // The player's timer snapshots into "<folder>/<device id>.jpg".
    EXPECT_EQ(folder + "/cam.jpg", std::string(player->GetAutoSnapshotPath()));
}

// The optional hooks: a player's events reach them with the user data, without them nothing is
// called and the signals come; the event helpers emit the signal of their code.
TEST_F(WallOpsTest, OptionalHooksAndEventHelpers) {
    threeWindows(1);
    StreamPlayer* player = wall->fake(0);
    HookLog log;
    QSignalSpy windowStatus(wall.get(), &ZorvaWindowController::signalWindowStatus);
    QSignalSpy records(wall.get(), &ZorvaWindowController::signalRecordStatus);
    QSignalSpy durations(wall.get(), &ZorvaWindowController::signalRecordDuration);

    // Nothing installed: the signals, nothing else.
    player->setBytesSinceReport(1000);
    ZorvaWindowController::OnPlayerEvent(2, 1, player, wall.get());
    ZorvaWindowController::OnPlayerEvent(3, 1, player, wall.get());
    ZorvaWindowController::OnPlayerEvent(12, 1, player, wall.get());
    // Every window player gets a stream callback (of the RTSP player's type) and its data; it
    // passes through the player's event gate, as the events do.
    EXPECT_NE(nullptr, player->handedCallback);
    EXPECT_NE(nullptr, player->handedUserData);
    EXPECT_EQ(1, windowStatus.count());
    EXPECT_EQ(1, records.count());
    EXPECT_EQ(1000, wall->GetTrafficTotal());
    EXPECT_EQ(0, log.statuses + log.records + log.streams + log.traffics);

    wall->SetStatusUserData(&log);
    wall->SetStatusCallback(&onStatus);
    wall->SetRecordEventCallback(&onRecord);
    wall->SetStreamEventCallback(&onStream);
    wall->SetTrafficCallback(&onTraffic);
    ZorvaWindowController::OnPlayerEvent(2, 1, player, wall.get());
    EXPECT_EQ(1, log.statuses.load());
    EXPECT_EQ(2, log.lastStatusCode.load());
    EXPECT_EQ(1, windowStatus.count());  // the hook takes the place of the signals
    ZorvaWindowController::OnPlayerEvent(6, 1, player, wall.get());
    EXPECT_EQ(1, log.records.load());
    EXPECT_EQ(6, log.lastRecordCode.load());
    player->setBytesSinceReport(250);
    ZorvaWindowController::OnPlayerEvent(12, 1, player, wall.get());
    EXPECT_EQ(1, log.traffics.load());
    EXPECT_EQ(250, log.trafficBytes.load());
    EXPECT_EQ(1250, wall->GetTrafficTotal());
    EXPECT_EQ(&log, log.userData.load());

    // The event helpers emit for the window whatever hook is installed for players.
    wall->SetStatusCallback(nullptr);
    wall->SetRecordEventCallback(nullptr);
    wall->OnRecordEvent(2, 3);
    ASSERT_EQ(2, records.count());
    EXPECT_EQ(2u, records.last().at(0).toUInt());
    wall->ReportWindowEvent(2, 6, false);
    ASSERT_EQ(1, durations.count());
    EXPECT_EQ(2u, durations.last().at(0).toUInt());
    wall->ReportWindowEvent(2, 2, false);
    EXPECT_EQ(2u, windowStatus.last().at(0).toUInt());
}

// A relay stream's failed session command reaches the stream-event hook for the window that
// now holds the player, with the hook's user data; a player in no window reaches nothing.
TEST_F(WallOpsTest, FailedStreamCommandOfAnRtspPlayerReachesTheStreamHook) {
    make(2);
    wall->realRtsp = true;
    world.addTreeDevice("cam");
    world.assign(wallConfig(), 3, "cam");
    show({3});
    auto* rtsp = dynamic_cast<ZorvaRTSPPlayer*>(wall->GetWindowPlayer(3));
    ASSERT_NE(nullptr, rtsp);
    HookLog log;
    ZorvaWindowController::OnStreamEvent(3, -5, rtsp, wall.get());
    EXPECT_EQ(0, log.streams.load());  // no hook yet
    wall->SetStatusUserData(&log);
    wall->SetStreamEventCallback(&onStream);
    ZorvaWindowController::OnStreamEvent(3, -5, rtsp, wall.get());
    EXPECT_EQ(1, log.streams.load());
    EXPECT_EQ(3, log.lastStreamEvent.load());
    EXPECT_EQ(3u, log.lastStreamWindow.load());
    EXPECT_EQ(-5, log.lastStreamValue.load());
    EXPECT_EQ(&log, log.userData.load());
    ZorvaRTSPPlayer stranger("other", nullptr, nullptr);
    ZorvaWindowController::OnStreamEvent(1, -1, &stranger, wall.get());
    EXPECT_EQ(1, log.streams.load());
}

// The program state of a window starts again; an end time holds for the window's next playback
// start; the further getters after the change that sets each.
TEST_F(WallOpsTest, WindowHelpersAndGetters) {
    threeWindows(1);
    StreamPlayer* player = wall->fake(0);
    player->markOutputRunning();
    EXPECT_EQ(-1, wall->ClearWindowPrograms(1));
    EXPECT_EQ(0, wall->ClearWindowPrograms(0));
    EXPECT_EQ(0, player->GetOutputStateAll());
    EXPECT_EQ(kKXPlayerIdle, player->GetPlayerStatus());

    EXPECT_EQ(player->GetProgramId(), wall->GetWindowProgramId(0));
    EXPECT_EQ(-1, wall->GetWindowProgramId(1));
    EXPECT_TRUE(wall->IsWindowVisible(2));
    EXPECT_FALSE(wall->IsWindowVisible(1));
    EXPECT_EQ(1, wall->GetMode());
    wall->SetPlaySpeed(4, 3);
    EXPECT_EQ(4, wall->GetSpeedNumerator());
    EXPECT_EQ(3, wall->GetSpeedDenominator());
    EXPECT_FALSE(wall->IsStreamRestricted());
    wall->SetStreamRestricted(1);
    wall->SetStreamRights(0, 1);
    EXPECT_TRUE(wall->IsStreamRestricted());
    EXPECT_FALSE(wall->IsMainStreamAllowed());
    EXPECT_TRUE(wall->IsSubStreamAllowed());
    EXPECT_EQ(nullptr, wall->GetTalkFrameQueue());
    EXPECT_FALSE(wall->IsTalkWindow(0));
    ASSERT_EQ(0, wall->StartTalk(0));
    EXPECT_NE(nullptr, wall->GetTalkFrameQueue());
    EXPECT_TRUE(wall->IsTalkWindow(0));
    wall->StopTalk(0);

    int style = -1;
    EXPECT_EQ(0, wall->GetFishEyeInstallStyle(&style, "fish"));
    EXPECT_EQ(2, style);
    ASSERT_EQ(0, ZorvaConfigSetInt("/devfish/fishEyeIPCInstallStyle", 0, &world.config->store));
    EXPECT_EQ(0, wall->GetFishEyeInstallStyle(&style, "fish"));
    EXPECT_EQ(0, style);
    EXPECT_EQ(-1, wall->GetFishEyeInstallStyle(nullptr, "fish"));

    // Playback from the recordings: the end time set for window 0 holds for its next start.
    wall.reset();
    make(2);
    wall->SetPlaybackSource(0);
    const int64_t day = 1700000000000;
    world.assign(wallConfig(), 0, "cam", "nvr", day);
    EXPECT_EQ(0, wall->SetWindowEndTime(day + 5000, 0));
    EXPECT_EQ(-1, wall->SetWindowEndTime(day, 64));
    show({0});
    ASSERT_NE(nullptr, wall->fake(0));
    const std::vector<std::string> calls = wall->fake(0)->calls();
    bool found = false;
    for (const std::string& c : calls) {
        found = found || (startsWith(c, "StartPlayback nvr") &&
                          c.find(" " + std::to_string(day + 5000) + " ") != std::string::npos);
    }
    EXPECT_TRUE(found);
}

}  // namespace
