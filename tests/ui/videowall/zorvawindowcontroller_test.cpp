// The wall controller with players that record what they are asked: the player choice, the
// stream rights, opening, visibility and focus, placing devices through the window
// configuration (rows read back with sqlite3), the queries, and player events turned into
// signals.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/playback/zorvaplaybackcontext.h"
#include "core/playback/zorvaplaybackid.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "util/base/kxwtimeutil.h"

#include <QList>
#include <QSignalSpy>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using walltest::FakePlayer;
using walltest::PlayerRegistry;
using walltest::range;
using walltest::TestWall;
using walltest::WallWorld;

// The player choice as a table.
TEST(WallPlayerChoiceTest, ChoiceTable) {
    // The channel, mask, media and auth columns are compared only when the expected kind is
    // NetService, so the zeros in the RTSP rows check nothing. The list and callbacks columns are
    // compared in every row.
    struct Case {
        const char* name;
        ZorvaPlayerChoiceInput in;
        ZorvaPlayerKind kind;
        int channel, mask, media, auth;
        bool list, callbacks;
    };
    // Starts each row from a default-constructed input and lets the row change only the fields it
    // is about. The expected values therefore also rest on the defaults of ZorvaPlayerChoiceInput,
    // and a changed default can break rows that never mention the field.
    auto input = [](auto set) {
        ZorvaPlayerChoiceInput in;
        set(in);
        return in;
    };
    const Case cases[] = {
        {"cloud login", input([](ZorvaPlayerChoiceInput& i) {
             // With a cloud login the caller's numbers pass through unchanged: channel 7, mask 2
             // and both encryption words come back as 7, 2, 1, 1. The values differ from one
             // another where they can, so a swapped channel and mask would show.
             i.cloudLogin = true;
             i.channelId = 7;
             i.streamMask = 2;
             i.mediaEncrypt = 1;
             i.authEncrypt = 1;
         }),
         ZorvaPlayerKind::NetService, 7, 2, 1, 1, true, true},
        {"source 32, storage type 4", input([](ZorvaPlayerChoiceInput& i) {
             // The row sets no stream mask and still expects 3, while the channel comes from
             // channelId.
             i.playbackController = true;
             i.playbackSource = 32;
             i.hasTreeEntry = true;
             i.storageType4 = true;
             i.channelId = 3;
         }),
         ZorvaPlayerKind::NetService, 3, 3, 0, 0, true, true},
        {"source 32 without type 4", input([](ZorvaPlayerChoiceInput& i) {
             // Differs from the row above in the missing storageType4, and in a channel that no
             // longer matters. That flag alone decides between the two services for source 32.
             i.playbackController = true;
             i.playbackSource = 32;
             i.hasTreeEntry = true;
         }),
         ZorvaPlayerKind::RTSP, 0, 0, 0, 0, false, false},
        {"talk over the pipe, channel 0", input([](ZorvaPlayerChoiceInput& i) {
             // channelId is 9 but the expected channel is 0, which shows that this route ignores
             // the caller's channel. The tree entry's channel stays at its default here, and the
             // mask is 4.
             i.forTalk = true;
             i.hasTreeEntry = true;
             i.pipeVersion2 = true;
             i.channelId = 9;
         }),
         ZorvaPlayerKind::NetService, 0, 4, 0, 0, false, false},
        {"talk over the pipe, channel 2", input([](ZorvaPlayerChoiceInput& i) {
             // A tree channel of 2 is enough to send the same talk request through RTSP, without a
             // channel list or callbacks.
             i.forTalk = true;
             i.hasTreeEntry = true;
             i.pipeVersion2 = true;
             i.treeChannel = 2;
         }),
         ZorvaPlayerKind::RTSP, 0, 0, 0, 0, false, false},
        {"pipe device, not talk", input([](ZorvaPlayerChoiceInput& i) {
             // The version-2 pipe counts only together with forTalk; an ordinary stream from such
             // a device stays on RTSP.
             i.hasTreeEntry = true;
             i.pipeVersion2 = true;
         }),
         ZorvaPlayerKind::RTSP, 0, 0, 0, 0, false, false},
        {"multitrans playback storage", input([](ZorvaPlayerChoiceInput& i) {
             // Multitrans storage gives the same result as talk over the pipe: channel 0, mask 4,
             // no encryption, no list and no callbacks. Here it needs the playback controller and
             // source 0.
             i.playbackController = true;
             i.playbackSource = 0;
             i.hasTreeEntry = true;
             i.storageMultitrans = true;
         }),
         ZorvaPlayerKind::NetService, 0, 4, 0, 0, false, false},
        {"multitrans on the preview wall", input([](ZorvaPlayerChoiceInput& i) {
             // The storage flag is the same as in the row above, but without playbackController it
             // has no effect.
             i.hasTreeEntry = true;
             i.storageMultitrans = true;
         }),
         ZorvaPlayerKind::RTSP, 0, 0, 0, 0, false, false},
        {"otherwise", ZorvaPlayerChoiceInput{}, ZorvaPlayerKind::RTSP, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        const ZorvaPlayerChoice got = ZorvaChoosePlayer(c.in);
        EXPECT_EQ(c.kind, got.kind) << c.name;
        // An RTSP choice is judged by its kind and the two flags below; its channel, mask and
        // encryption fields are left unchecked.
        if (c.kind == ZorvaPlayerKind::NetService) {
            EXPECT_EQ(c.channel, got.channel) << c.name;
            EXPECT_EQ(c.mask, got.streamMask) << c.name;
            EXPECT_EQ(c.media, got.mediaEncrypt) << c.name;
            EXPECT_EQ(c.auth, got.authEncrypt) << c.name;
        }
        EXPECT_EQ(c.list, got.withChannelList) << c.name;
        EXPECT_EQ(c.callbacks, got.withCallbacks) << c.name;
    }
}

// Shared fixture. A test has to call make() before it touches wall, which is null until then. The
// wall holds a pointer to the registry and is attached to the world, so it must go before both; it
// is declared last for that reason and is also reset in TearDown.
class WallTest : public testing::Test {
protected:
    // Mode 1 is the preview wall and mode 2 the playback wall. A second call in the same test
    // builds the new wall first and then destroys the old one, while the world with its devices
    // and the registry carry on.
    void make(int mode) {
        wall = std::make_unique<TestWall>(mode, &registry);
        world.attach(wall.get());
    }
    // Picks the configuration that belongs to the current wall, so that one test body can run in
    // both modes. Any mode other than 2 gets the preview configuration.
    ZorvaWindowConfig* wallConfig() {
        return wall->GetMode() == 2 ? &world.config->playback : &world.config->preview;
    }
    // Replaces the set of visible windows, it does not add to it. An empty vector is passed on as
    // count 0, whose data pointer may be null, and hides everything.
    void show(std::vector<uint> windows) {
        wall->SetVisibleWindows(windows.data(), static_cast<uint>(windows.size()), -1);
    }
    // Does nothing if a test has already reset the wall itself, as the destructor test does.
    void TearDown() override { wall.reset(); }

    WallWorld world;
    PlayerRegistry registry;
    std::unique_ptr<TestWall> wall;
};

// The factory reads the tree entry: a cloud login takes the device's channel and encryption
// and passes the channel list; a private server's talk to a version-2 pipe device without a
// channel goes through the multitrans service, with a channel through RTSP.
TEST_F(WallTest, FactoryReadsTheTreeEntry) {
    make(1);
    world.addTreeDevice("cloud-cam", [](ZorvaRegionDevice& e) {
        e.iChannelID = 7;
        e.bMediaEncrypt = 1;
    });
    // Builds a callback that turns a tree entry into a version-2 pipe device. The inner lambda
    // captures the channel by value because it runs after pipe2 has returned.
    auto pipe2 = [](int channel) {
        return [channel](ZorvaRegionDevice& e) {
            e.iChannelID = channel;
            for (auto* list :
                 {e.ppcP2PSupportVersion, e.ppcRelaySupportVersion, e.ppcStreamSupportVersion}) {
                // Writes into the first string of each of the three lists, so the entry has to
                // come with that buffer allocated. The counts set to 1 afterwards make exactly
                // this first string count.
                std::strcpy(list[0], "2.0");
            }
            e.iP2PSupportVersionNum = e.iRelaySupportVersionNum = e.iStreamSupportVersionNum = 1;
        };
    };
    world.addTreeDevice("pipe-0", pipe2(0));
    world.addTreeDevice("pipe-2", pipe2(2));

    // The source is set before the channel list on purpose: the ChannelList test below shows a
    // list being refused while the source is 0.
    wall->SetPlaybackSource(1);
    const int channels[3] = {1, 2, 3};
    wall->SetChannelList(channels, 3);
    wall->SetCloudLogin(1);
    // The caller owns the player that CreatePlayer returns, hence the unique_ptr. It belongs to no
    // window. The 3 is the stream mask that reappears in the choice, and the last argument says
    // whether the player is for talk.
    std::unique_ptr<ZorvaMediaPlayer> cloud(wall->CreatePlayer("cloud-cam", 3, "", false));
    auto* fake = static_cast<FakePlayer*>(cloud.get());
    EXPECT_EQ(ZorvaPlayerKind::NetService, fake->choice.kind);
    // Channel 7 and media encryption 1 come from the tree entry, since the call itself names
    // neither.
    EXPECT_EQ(7, fake->choice.channel);
    EXPECT_EQ(3, fake->choice.streamMask);
    EXPECT_EQ(1, fake->choice.mediaEncrypt);
    EXPECT_TRUE(fake->choice.withCallbacks);
    EXPECT_EQ(1, fake->count("SetChannelList 3"));

    wall->SetCloudLogin(0);
    std::unique_ptr<ZorvaMediaPlayer> talk0(wall->CreatePlayer("pipe-0", 3, "", true));
    const ZorvaPlayerChoice& c0 = static_cast<FakePlayer*>(talk0.get())->choice;
    EXPECT_EQ(ZorvaPlayerKind::NetService, c0.kind);
    EXPECT_EQ(0, c0.channel);
    // The call passed mask 3 but this route fixes it at 4, as in the choice table. The encryption
    // words are zero as well.
    EXPECT_EQ(4, c0.streamMask);
    EXPECT_EQ(0, c0.mediaEncrypt);
    EXPECT_EQ(0, c0.authEncrypt);
    // Three channels were given to the wall above, yet a player chosen without a channel list must
    // not receive them.
    EXPECT_EQ(0, static_cast<FakePlayer*>(talk0.get())->count("SetChannelList"));
    std::unique_ptr<ZorvaMediaPlayer> talk2(wall->CreatePlayer("pipe-2", 3, "", true));
    EXPECT_EQ(ZorvaPlayerKind::RTSP, static_cast<FakePlayer*>(talk2.get())->choice.kind);
    // The same device as talk0 with the talk argument off, so the difference in the result comes
    // from that argument alone.
    std::unique_ptr<ZorvaMediaPlayer> plain(wall->CreatePlayer("pipe-0", 3, "", false));
    EXPECT_EQ(ZorvaPlayerKind::RTSP, static_cast<FakePlayer*>(plain.get())->choice.kind);
}

// Rights bits 2 and 4 against the masks 3 (both streams) and 1 (single).
TEST_F(WallTest, StreamMaskFromTheRights) {
    struct Case {
        int rights;
        bool single;
        int mask;
    };
    // Rights bit 4 gives mask bit 1 and rights bit 2 gives mask bit 2, so 6 becomes 3. Asking for
    // a single stream keeps only mask bit 1: rights 2 gives mask 2 normally but 0 when single,
    // while rights 6 goes from 3 to 1.
    const Case cases[] = {{6, false, 3}, {2, false, 2}, {4, false, 1}, {0, false, 0},
                          {6, true, 1},  {2, true, 0},  {4, true, 1},  {0, true, 0}};
    // Runs the table on both walls, because preview and playback each read a rights word of their
    // own.
    for (int mode : {1, 2}) {
        make(mode);
        for (const Case& c : cases) {
            // The world outlives the wall made for mode 1, so the mode is part of the id.
            // Otherwise the second round would find the entries of the first, whose rights words
            // are the other way round.
            const std::string id = "m" + std::to_string(mode) + "r" + std::to_string(c.rights);
            // Each rights value occurs twice in the table, with single off and on, and the second
            // use takes the entry added by the first.
            if (world.devices->FindRegionDevice(id.c_str(), 1) == nullptr) {
                // The word of the other controller gets the complement within 6, for example 4
                // where the tested word is 2. Reading the wrong word would then give a different
                // mask.
                world.addTreeDevice(id.c_str(), [&](ZorvaRegionDevice& e) {
                    // The other controller's rights word says the opposite.
                    (mode == 2 ? e.iPlayback : e.iPreview) = c.rights;
                    (mode == 2 ? e.iPreview : e.iPlayback) = 6 - c.rights;
                });
            }
            world.assign(wallConfig(), 4, id.c_str());
            EXPECT_EQ(c.mask, wall->GetWindowStreamMask(4, c.single))
                << "mode " << mode << " rights " << c.rights << " single " << c.single;
        }
        // A device without a tree entry has no rights word to consult, and the answer is the full
        // mask: 3, or 1 when single.
        world.assign(wallConfig(), 4, "not-in-tree");
        EXPECT_EQ(3, wall->GetWindowStreamMask(4, false));
        EXPECT_EQ(1, wall->GetWindowStreamMask(4, true));
        wallConfig()->Windows.Items[4].Reset();
    }
}

// Follows a preview window from assigned to visible to playing, then checks sound, focus and
// restart. Opening needs both an assigned device and visibility, and the preview right on top.
TEST_F(WallTest, PreviewOpening) {
    make(1);
    world.addTreeDevice("cam-a");
    world.addTreeDevice("cam-b");
    // Permission 6 has bits 2 and 4 but lacks bit 1, which is the one that preview asks for.
    world.addTreeDevice("no-right", [](ZorvaRegionDevice& e) { e.iPermission = 6; });
    world.assign(&world.config->preview, 0, "cam-a");
    world.assign(&world.config->preview, 1, "cam-b");
    world.assign(&world.config->preview, 2, "no-right");
    // The spy has to exist before the windows are shown, because the refusal of window 2 is
    // reported during that call.
    QSignalSpy status(wall.get(), &ZorvaWindowController::signalWindowStatus);

    // Assigned but not visible: no player.
    wall->PlayAllWindows();
    EXPECT_TRUE(registry.made.empty());

    // Visible: players for 0 and 1; window 2 lacks the preview right.
    show({0, 1, 2});
    ASSERT_NE(nullptr, wall->fake(0));
    ASSERT_NE(nullptr, wall->fake(1));
    EXPECT_EQ(nullptr, wall->GetWindowPlayer(2));
    EXPECT_EQ(2u, registry.made.size());
    // Each signal for window 2 overwrites the flag, so the last one reported has to carry state 5
    // and reason 23; an earlier match followed by something else would fail.
    bool refused = false;
    for (const QList<QVariant>& args : status) {
        if (args.at(0).toUInt() == 2) {
            refused = args.at(1).toInt() == 5 && args.at(2).toInt() == 23;
        }
    }
    EXPECT_TRUE(refused);
    // The refusal can also be queried afterwards. The call returns -1 since the window has no
    // player, but it still fills in the state and the reason, so callers must not ignore the info
    // on -1.
    ZorvaPlayInfo info{};
    EXPECT_EQ(-1, wall->GetWindowStatus(2, &info, false));
    EXPECT_EQ(5, info.state);
    EXPECT_EQ(23, info.errorIndex);

    // Each new player: the preview of the stored quality and work mode 1; cached device.
    EXPECT_EQ(1, wall->fake(0)->count("StartPreview 0"));
    EXPECT_EQ(1, wall->fake(0)->GetWorkMode());
    EXPECT_NE(nullptr, world.devices->GetDevice("cam-a", 1, 0));

    // Only the focused window sounds.
    wall->SetFocusWindow(1);
    EXPECT_TRUE(wall->fake(0)->muted());
    EXPECT_FALSE(wall->fake(1)->muted());
    EXPECT_EQ(1u, wall->GetFocusWindow());
    // Moving the focus back proves that the window gaining it is unmuted and the one losing it is
    // muted, in both directions.
    wall->SetFocusWindow(0);
    EXPECT_FALSE(wall->fake(0)->muted());
    EXPECT_TRUE(wall->fake(1)->muted());
    // The focus is also written to the configuration as the selected window.
    EXPECT_EQ(0, world.config->preview.SelectedWindowIndex);

    // A window that has a player is restarted, not made again.
    FakePlayer* first = wall->fake(0);
    // The same pointer and an unchanged count of two players show that PlayWindow reuses what the
    // slot holds. The start time 1234 reaches the player as the restart position.
    wall->PlayWindow(0, 1234);
    EXPECT_EQ(first, wall->fake(0));
    EXPECT_EQ(1, first->count("RestartFrom 1234"));
    EXPECT_EQ(2u, registry.made.size());
}

// With the restriction on and only the sub stream allowed, a new window stores quality 1 and
// starts the sub stream; the row says so.
TEST_F(WallTest, RestrictedToTheSubStream) {
    make(1);
    world.addTreeDevice("cam-a");
    world.assign(&world.config->preview, 3, "cam-a");
    // The restriction and the rights must be in place before the window is shown, because the
    // quality is settled while the player is being opened.
    wall->SetStreamRestricted(1);
    wall->SetStreamRights(0, 1);
    show({3});
    ASSERT_NE(nullptr, wall->fake(3));
    EXPECT_EQ(1, wall->fake(3)->count("StartPreview 1"));
    // The forced quality is written back to the window's record, so the stored setting agrees with
    // the stream that runs.
    EXPECT_EQ(1, world.config->preview.Windows.Items[3].Quality);

    // Neither stream allowed: refused like a missing right.
    wall->SetStreamRights(0, 0);
    // Only the permission query is asked here; what happens to the player already running in
    // window 3 is not checked.
    EXPECT_FALSE(wall->IsWindowPreviewAllowed(3));
}

// Checks which start call a playback window makes for each source: source 0 goes to the recordings
// with event types and a time range, sources 1 and 32 go to cloud storage with just the day.
TEST_F(WallTest, PlaybackOpening) {
    make(2);
    ZorvaPlaybackContext playback;
    wall->SetPlaybackContext(&playback);
    // Start of the chosen day. The recordings below are offsets in seconds from it.
    const int64_t day = KXWMakeTime(2024, 2, 3, 0, 0, 0);
    world.addTreeDevice("cam-p");
    world.addTreeDevice("cam-c");
    world.addTreeDevice("cam-d");
    // Two recordings of types 1 and 3 on the day.
    {
        ZorvaPlaybackDataList* days = playback.GetDayResults();
        // The list stays locked from looking up the section until the last event is added, since
        // the section pointer is used all that time.
        days->Lock();
        ZorvaPlaybackSection* section =
            days->FindOrAddSection(ZorvaPlaybackID("cam-p", "nvr-1"), day, ZORVA_PLAYBACK_BY_DAY);
        // Gives two recordings of 50 seconds, from day + 100 to day + 150 and from day + 500 to
        // day + 550, with a gap between them.
        for (auto [start, type] : {std::pair<int64_t, int>{day + 100, 1}, {day + 500, 3}}) {
            // The event is handed to the section by pointer and must stay alive after this block,
            // so it is not deleted here.
            auto* event = new ZorvaPlaybackEventInfo();
            event->startTime = start;
            event->endTime = start + 50;
            int32_t words[ZORVA_EVENT_TYPE_WORDS] = {};
            // Event types count from 1 and bits from 0: type 1 sets bit 0 (value 1) and type 3
            // sets bit 2 (value 4). This single word covers types 1 to 32.
            words[0] = 1 << (type - 1);
            event->SetTypes(words);
            section->AddInfo(event);
        }
        days->Unlock();
    }
    // Speed and source are set before the window is shown, because the player's start call carries
    // them.
    wall->SetPlaySpeed(2, 1);
    wall->SetPlaybackSource(0);
    // The recorder id and the day must match the section filled above, or the lookup finds no
    // recordings for this window.
    world.assign(&world.config->playback, 0, "cam-p", "nvr-1", day);
    show({0});
    ASSERT_NE(nullptr, wall->fake(0));
    // The day's types as the playback context gives them (a list, or its words for a device
    // that keeps them), the first and last record times and the speed.
    int32_t types[ZORVA_EVENT_TYPE_WORDS] = {};
    // The expected types are asked from the context and not written out, so the test holds for
    // either form the context may answer in. What it checks is that the wall passes them on
    // unchanged.
    const int typeCount =
        playback.GetDayEventTypeMask(ZorvaPlaybackID("cam-p", "nvr-1"), day, types, 1);
    ASSERT_GT(typeCount, 0);
    std::string typeText;
    for (int i = 0; i < typeCount; ++i) {
        // Joins the numbers with commas to match the way the fake player writes them in its call
        // record.
        typeText += (i > 0 ? "," : "") + std::to_string(types[i]);
    }
    // Guards against an empty answer that would make the comparison below pass without any type
    // having been found.
    EXPECT_NE("0", typeText);
    // The range runs from the start of the first recording, day + 100, to the end of the last, 500
    // + 50 = day + 550; the gap between them plays no part. The speed 2 over 1 is recorded as 2/1.
    EXPECT_EQ(1, wall->fake(0)->count("StartPlayback nvr-1 [" + typeText + "] " +
                                      std::to_string(day + 100) + " " + std::to_string(day + 550) +
                                      " 2/1"))
        << ::testing::PrintToString(wall->fake(0)->calls());
    EXPECT_EQ(2, wall->fake(0)->GetWorkMode());

    // Cloud-storage sources.
    for (auto [source, window] : {std::pair<int, uint>{1, 1}, {32, 2}}) {
        // Empties the wall first, so the player looked up after show() was made under the new
        // source and is not left from the round before.
        wall->CloseAllWindows(0);
        wall->SetPlaybackSource(source);
        world.assign(&world.config->playback, static_cast<int>(window), "cam-c", "", day);
        show({window});
        FakePlayer* player = wall->fake(window);
        ASSERT_NE(nullptr, player) << source;
        EXPECT_EQ(1, player->count("SetPlaybackSource " + std::to_string(source)));
        // The speed set before the loop still applies after the windows were closed and the source
        // changed.
        EXPECT_EQ(1, player->count("StartCloudStorage -1 " + std::to_string(day) + " 2/1"))
            << source;
        // The two start routes exclude each other: a cloud-storage window must not also start an
        // ordinary playback.
        EXPECT_EQ(0, player->count("StartPlayback"));
        EXPECT_EQ(2, player->GetWorkMode());
    }
}

// A fisheye device on the playback wall: install style 0 gives view mode 7, no stored style 8.
TEST_F(WallTest, PlaybackFisheyeMode) {
    make(2);
    wall->SetPlaybackSource(1);
    for (const char* id : {"fish-0", "fish-x"}) {
        world.addTreeDevice(id);
        // Both the module flag and a mode flag are set, the same pair that the fisheye row of the
        // capability table uses.
        world.addRecord(id, [](IPCDevice& d) {
            d.GetModuleSpec()->fish_eye = 1;
            d.GetFishEye()->ModeFlags[0] = 1;
        });
    }
    // Only fish-0 gets a stored install style. The stored value is 0, so the code has to tell a
    // stored zero, which gives mode 7, from a missing key, which gives mode 8.
    ASSERT_EQ(0, ZorvaConfigSetInt("/devfish-0/fishEyeIPCInstallStyle", 0, &world.config->store));
    world.assign(&world.config->playback, 0, "fish-0");
    world.assign(&world.config->playback, 1, "fish-x");
    show({0, 1});
    for (auto [window, mode] : {std::pair<uint, int>{0, 7}, {1, 8}}) {
        ASSERT_NE(nullptr, wall->fake(window));
        // Filters the player's queued commands for the render data. Comparing whole vectors
        // demands exactly one such command with the right mode, so a wrong mode corrected later
        // would fail too.
        std::vector<int> modes;
        for (const KXPlayerMsg& m : wall->fake(window)->takeCommands()) {
            if (m.id == walltest::kRenderProgramData) {
                modes.push_back(m.param);
            }
        }
        EXPECT_EQ(std::vector<int>{mode}, modes) << window;
    }
}

TEST_F(WallTest, Visibility) {
    make(1);
    for (const char* id : {"a", "b", "c"}) {
        world.addTreeDevice(id);
    }
    world.assign(&world.config->preview, 0, "a");
    world.assign(&world.config->preview, 1, "b");
    // Window 5 gets a device so that the check at the end means something: it stays without a
    // player because it is not visible, not because it is unassigned.
    world.assign(&world.config->preview, 5, "c");
    show({0, 1});
    ASSERT_EQ(2u, registry.made.size());
    FakePlayer* a = wall->fake(0);
    FakePlayer* b = wall->fake(1);

    // The same set again opens nothing.
    show({0, 1});
    EXPECT_EQ(2u, registry.made.size());
    // Repeating the set must not disturb a stream that is already playing, so no restart is
    // recorded either.
    EXPECT_EQ(0, a->count("RestartFrom"));

    // Hidden: stopped (keeping outputs) and kept.
    show({});
    EXPECT_EQ(1, a->count("Stop -1 1"));
    EXPECT_EQ(1, b->count("Stop -1 1"));
    EXPECT_EQ(a, wall->fake(0));
    EXPECT_EQ(b, wall->fake(1));
    // Hiding is not closing. The players stay in their slots, which is what allows the restart
    // below instead of a new connection object.
    EXPECT_EQ(0, registry.deleted);

    // Shown again: restarted.
    show({0, 1});
    // Position -1 is passed when a window comes back into view, in contrast to the explicit time
    // given through PlayWindow.
    EXPECT_EQ(1, a->count("RestartFrom -1"));

    // The list ends at its first 63: window 5 after it is not meant.
    show({62, 63, 5});
    // Index 63 is itself a member of the set and also ends it. The 62 and 63 before the end are
    // taken, the 5 behind it is dropped.
    EXPECT_TRUE(wall->IsWindowVisible(63));
    EXPECT_FALSE(wall->IsWindowVisible(5));
    EXPECT_EQ(nullptr, wall->GetWindowPlayer(5));
    // Window 0 was visible before and is missing from the new list, so it is hidden: the list
    // replaces the former set.
    EXPECT_FALSE(wall->IsWindowVisible(0));
}

// Walks one full wall through placing, replacing, exchanging, closing and refilling. Each step
// builds on the state that the previous one left, so the order of the blocks matters.
TEST_F(WallTest, PlacingDevices) {
    make(1);
    // Auto save is switched on before any device is placed, since the stored rows are compared
    // after the changes.
    world.config->previewAutoSave = 1;
    // The devices d0 to d63 fill the wall, d64 forces a replacement and d65 later goes into the
    // gap.
    for (int i = 0; i < 66; ++i) {
        world.addTreeDevice(("d" + std::to_string(i)).c_str());
    }
    // Every window is made visible beforehand, so that a placed device opens at once.
    show(range(0, 64));
    QSignalSpy status(wall.get(), &ZorvaWindowController::signalWindowStatus);
    ZorvaWindowConfig req;

    // A new device goes to the first empty window and opens.
    walltest::request(&req, "d0");
    // Passing 64, one past the last window, names no particular window and leaves the choice to
    // the wall. The return value is the window taken.
    EXPECT_EQ(0u, wall->OpenDevice(req, 64, true));
    ASSERT_NE(nullptr, wall->fake(0));
    EXPECT_EQ((std::vector<std::string>{"0|d0"}),
              world.rows("SELECT WindowIndex, DeviceID FROM PreviewWindowInfo"));

    // Already shown: only the focus moves there.
    walltest::request(&req, "d1");
    EXPECT_EQ(1u, wall->OpenDevice(req, 64, true));
    // Moves the focus away from window 1, so that finding it there afterwards must be the work of
    // OpenDevice.
    wall->SetFocusWindow(0);
    const size_t made = registry.made.size();
    walltest::request(&req, "d1");
    EXPECT_EQ(1u, wall->OpenDevice(req, 64, true));
    EXPECT_EQ(made, registry.made.size());
    EXPECT_EQ(1u, wall->GetFocusWindow());

    // Fill the wall, then one more replaces window 0: its player goes, its status is reported.
    for (int i = 2; i < 64; ++i) {
        walltest::request(&req, ("d" + std::to_string(i)).c_str());
        // With windows 0 to i - 1 taken, the first empty one is i, so each device lands on the
        // window of its own number.
        ASSERT_EQ(static_cast<uint>(i), wall->OpenDevice(req, 64, true));
    }
    FakePlayer* old0 = wall->fake(0);
    // Counts and signals are measured from here, so that earlier openings do not blur the result
    // of the replacement.
    const int deletedBefore = registry.deleted;
    status.clear();
    walltest::request(&req, "d64");
    EXPECT_EQ(0u, wall->OpenDevice(req, 64, true));
    // The count of deleted players is read only after settlePlayers, because a replaced player
    // need not be gone by the time OpenDevice returns.
    walltest::settlePlayers();
    EXPECT_EQ(deletedBefore + 1, registry.deleted);
    {
        // The set of live players is read under the registry's lock. The old pointer serves only
        // as a key and must not be dereferenced at this point.
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_EQ(0u, registry.live.count(old0));
    }
    ASSERT_NE(nullptr, wall->fake(0));
    EXPECT_STREQ("d64", wall->GetWindowDeviceID(0));
    ASSERT_FALSE(status.isEmpty());
    // The first signal since the clear has to name window 0, the window whose device was replaced.
    EXPECT_EQ(0u, status.first().at(0).toUInt());

    // Exchange: the players and flags move with the records.
    FakePlayer* p5 = wall->fake(5);
    FakePlayer* p6 = wall->fake(6);
    // The focus starts on window 5 and ends on 6: it follows the device and its player, not the
    // position on the wall.
    wall->SetFocusWindow(5);
    wall->ExchangeWindows(5, 6);
    EXPECT_EQ(p6, wall->fake(5));
    EXPECT_EQ(p5, wall->fake(6));
    EXPECT_EQ(6u, wall->GetFocusWindow());
    EXPECT_STREQ("d5", wall->GetWindowDeviceID(6));

    // Closing with clearStored deletes the row; the player goes.
    const uint seven = 7;
    // The call takes an array and a count, here a single index. The row of window 8 is checked as
    // well, to show that the deletion is limited to the window named.
    wall->CloseWindows(&seven, 1, true);
    EXPECT_EQ(nullptr, wall->GetWindowPlayer(7));
    EXPECT_FALSE(wall->IsWindowAssigned(7));
    EXPECT_TRUE(world.rows("SELECT DeviceID FROM PreviewWindowInfo WHERE WindowIndex = 7").empty());
    EXPECT_EQ(1u,
              world.rows("SELECT DeviceID FROM PreviewWindowInfo WHERE WindowIndex = 8").size());

    // Start -1 fills only the empty window (7) and closes nothing.
    ZorvaWindowConfig many;
    // The request list has to be reset before devices are appended to it.
    many.Reset();
    for (const char* id : {"d65", "d3"}) {
        ZorvaWindowInfo info;
        info.SetDeviceID(id);
        many.Requested.Append(info, 0);
    }
    const int deleted = registry.deleted;
    // d65 takes window 7, the only empty one, while d3 is already on the wall and keeps window 3.
    // Nothing is replaced, so the number of deleted players must stay the same.
    wall->SetWindowDevice(many, -1, true);
    EXPECT_STREQ("d65", wall->GetWindowDeviceID(7));
    EXPECT_STREQ("d3", wall->GetWindowDeviceID(3));
    walltest::settlePlayers();
    EXPECT_EQ(deleted, registry.deleted);
}

// A device that leaves the tree must vanish from its window, the history and the stored rows,
// while the other device keeps its place in all three.
TEST_F(WallTest, RemoveMissingDevices) {
    make(1);
    world.config->previewAutoSave = 1;
    world.addTreeDevice("stays");
    world.addTreeDevice("goes");
    show({0, 1});
    ZorvaWindowConfig req;
    walltest::request(&req, "stays");
    // A window index below 64 puts the device exactly there, unlike the 64 used in PlacingDevices.
    wall->OpenDevice(req, 0, true);
    walltest::request(&req, "goes");
    wall->OpenDevice(req, 1, true);
    ASSERT_NE(nullptr, wall->fake(1));
    // Makes sure the device is in the history first; otherwise the negative result after the
    // removal would prove nothing.
    ASSERT_GE(world.config->preview.FindHistory("goes"), 0);
    // Removing the entry from the tree does not by itself clear the window here; the test calls
    // RemoveMissingDevices for that.
    world.devices->RemoveDevice("goes", 1);
    wall->RemoveMissingDevices();
    EXPECT_FALSE(wall->IsWindowAssigned(1));
    EXPECT_EQ(nullptr, wall->GetWindowPlayer(1));
    EXPECT_TRUE(wall->IsWindowAssigned(0));
    EXPECT_LT(world.config->preview.FindHistory("goes"), 0);
    EXPECT_GE(world.config->preview.FindHistory("stays"), 0);
    EXPECT_EQ((std::vector<std::string>{"0|stays"}),
              world.rows("SELECT WindowIndex, DeviceID FROM PreviewWindowInfo"));
}

TEST_F(WallTest, StatusQueries) {
    make(1);
    ZorvaPlayInfo info{};
    // Window 9 has no device. The call returns -1 and leaves state and reason at zero as long as
    // the network has nothing to report.
    EXPECT_EQ(-1, wall->GetWindowStatus(9, &info, false));
    EXPECT_EQ(0, info.state);
    EXPECT_EQ(0, info.errorIndex);

    struct Case {
        int type, remind, state, reason;
    };
    // For a window without a player the network decides the answer. No connection gives reason 13
    // with state 0. Cellular gives state 5 with reason 14, or 15 once the user has been told, and
    // nothing with the reminder off. Wi-Fi gives nothing even with the reminder on.
    const Case cases[] = {{ZORVA_NETWORK_NONE, ZORVA_REMIND_ON, 0, 13},
                          {ZORVA_NETWORK_CELLULAR, ZORVA_REMIND_ON, 5, 14},
                          {ZORVA_NETWORK_CELLULAR, ZORVA_REMIND_TOLD, 5, 15},
                          {ZORVA_NETWORK_CELLULAR, ZORVA_REMIND_OFF, 0, 0},
                          {ZORVA_NETWORK_WIFI, ZORVA_REMIND_ON, 0, 0}};
    for (const Case& c : cases) {
        world.network->SetConnectionType(c.type);
        world.network->SetRemindState(c.remind);
        // Cleared for every row, so that a reason left by the previous one cannot satisfy the
        // check.
        info = ZorvaPlayInfo{};
        EXPECT_EQ(-1, wall->GetWindowStatus(9, &info, false));
        EXPECT_EQ(c.state, info.state) << c.type << "/" << c.remind;
        EXPECT_EQ(c.reason, info.errorIndex) << c.type << "/" << c.remind;
    }

    // Index 64 and above.
    EXPECT_EQ(-1, wall->GetWindowStatus(64, &info, false));
    EXPECT_FALSE(wall->IsWindowAssigned(64));
    EXPECT_EQ(nullptr, wall->GetWindowDeviceID(64));
    EXPECT_FALSE(wall->IsWindowFishEye(64));
    EXPECT_EQ(-1, wall->SeekWindow(64, 1));
    EXPECT_EQ(-1, wall->StopRecord(64));
    wall->SetFocusWindow(64);
    // The focus accepts 64 and reports it back unchanged, so a caller must not use the result as
    // an index without checking it.
    EXPECT_EQ(64u, wall->GetFocusWindow());
}

// Each capability query against a record with and without the capability; a device that is
// not cached answers false to all.
TEST_F(WallTest, CapabilityTable) {
    make(1);
    using Query = bool (ZorvaWindowController::*)(uint);
    // The callback switches on the one capability in a device record. It is a plain function
    // pointer, so the lambdas in the table must not capture anything; null means that no record
    // setting makes the query true.
    struct Case {
        const char* name;
        Query query;
        void (*with)(IPCDevice&);
    };
    // The flags in the rows are the ones the queries depend on. Three tour queries share a single
    // flag, and the audio word is 3 for two-way audio but 1 for the speaker.
    const Case cases[] = {
        {"two-way audio", &ZorvaWindowController::IsWindowTwoWayAudioSupported,
         [](IPCDevice& d) { d.GetModuleSpec()->audio = 3; }},
        {"speaker", &ZorvaWindowController::HasWindowSpeaker,
         [](IPCDevice& d) { d.GetModuleSpec()->audio = 1; }},
        {"full duplex", &ZorvaWindowController::IsWindowFullDuplexTalkSupported,
         [](IPCDevice& d) { d.GetAudioConfig()->Aec = 1; }},
        {"fisheye", &ZorvaWindowController::IsWindowFishEye,
         [](IPCDevice& d) {
             d.GetModuleSpec()->fish_eye = 1;
             d.GetFishEye()->ModeFlags[1] = 1;
         }},
        {"download", &ZorvaWindowController::IsWindowDownloadAllowed,
         [](IPCDevice& d) { d.GetModuleSpec()->download = 1; }},
        {"ptz", &ZorvaWindowController::IsWindowPtzSupported,
         [](IPCDevice& d) { d.GetModuleSpec()->ptz = 1; }},
        {"motor", &ZorvaWindowController::IsWindowMotorControllable,
         [](IPCDevice& d) { d.GetModuleSpec()->motor = 1; }},
        {"preset", &ZorvaWindowController::IsWindowPresetSupported,
         [](IPCDevice& d) { d.GetPtzCapability()->preset_supported = 1; }},
        {"tour", &ZorvaWindowController::IsWindowTourSupported,
         [](IPCDevice& d) { d.GetPtzCapability()->tour_supported = 1; }},
        {"tour capability", &ZorvaWindowController::GetWindowTourCapability,
         [](IPCDevice& d) { d.GetPtzCapability()->tour_supported = 1; }},
        {"tour list", &ZorvaWindowController::GetWindowTourListCapability,
         [](IPCDevice& d) { d.GetPtzCapability()->tour_supported = 1; }},
        {"park", &ZorvaWindowController::IsWindowParkSupported,
         [](IPCDevice& d) { d.GetPtzCapability()->park_supported = 1; }},
        {"reset by home position", &ZorvaWindowController::IsWindowResetSupported,
         [](IPCDevice& d) {
             // Reset has three rows because there are three ways to it: a PTZ device with a home
             // position, a PTZ device with calibration, and a device without the PTZ flag whose
             // motor can calibrate.
             d.GetModuleSpec()->ptz = 1;
             d.GetPtzCapability()->home_position_mode = 1;
         }},
        {"reset by PTZ calibration", &ZorvaWindowController::IsWindowResetSupported,
         [](IPCDevice& d) {
             d.GetModuleSpec()->ptz = 1;
             d.GetPtzCapability()->calibrate_supported = 1;
         }},
        {"reset by motor calibration", &ZorvaWindowController::IsWindowResetSupported,
         [](IPCDevice& d) { d.GetMotorCapability()->calibrate = 1; }},
        {"playback scale", &ZorvaWindowController::IsWindowPlaybackScaleSupported,
         [](IPCDevice& d) { d.GetModuleSpec()->playback_scale = 1; }},
        {"zoom", &ZorvaWindowController::IsWindowZoomSupported,
         [](IPCDevice& d) {
             // Zoom is tested with the motor flag together with a non-zero second value in the
             // position zoom range.
             d.GetModuleSpec()->motor = 1;
             d.GetPtzCapability()->position_zoom_range[1] = 4.0f;
         }},
        {"device link", &ZorvaWindowController::HasWindowDeviceLink, nullptr},
    };
    // Numbering the ids gives each row its own three devices, so that a capability set for one row
    // cannot leak into the next.
    int n = 0;
    for (const Case& c : cases) {
        const std::string with = "with-" + std::to_string(n);
        const std::string without = "without-" + std::to_string(n);
        const std::string absent = "absent-" + std::to_string(n);
        ++n;
        // The three devices are all in the tree. The absent one therefore differs only in having
        // no cached record, which separates that case from an unknown device.
        for (const std::string& id : {with, without, absent}) {
            world.addTreeDevice(id.c_str());
        }
        if (c.with != nullptr) {
            world.addRecord(with.c_str(), c.with);
        }
        world.addRecord(without.c_str(), [](IPCDevice&) {});
        world.assign(&world.config->preview, 10, with.c_str());
        // For the row with a null callback no record is added to this device either, so the
        // expected answer is false in all three checks.
        EXPECT_EQ(c.with != nullptr, (wall.get()->*c.query)(10)) << c.name << " with";
        world.assign(&world.config->preview, 10, without.c_str());
        EXPECT_FALSE((wall.get()->*c.query)(10)) << c.name << " without";
        world.assign(&world.config->preview, 10, absent.c_str());
        EXPECT_FALSE((wall.get()->*c.query)(10)) << c.name << " not cached";
    }

    // The PTZ and motor answers also need bit 4 of the entry's permission.
    world.addTreeDevice("ptz-no-right", [](ZorvaRegionDevice& e) { e.iPermission = 3; });
    // Both capabilities are present, so the false answers can only come from the permission: 3 is
    // bits 1 and 2, without bit 4.
    world.addRecord("ptz-no-right", [](IPCDevice& d) {
        d.GetModuleSpec()->ptz = 1;
        d.GetModuleSpec()->motor = 1;
    });
    world.assign(&world.config->preview, 10, "ptz-no-right");
    EXPECT_FALSE(wall->IsWindowPtzSupported(10));
    EXPECT_FALSE(wall->IsWindowMotorControllable(10));

    // Reset asks the capability of the device's own kind: a PTZ device's motor calibration flag
    // and a motor device's PTZ flags do not count.
    world.addTreeDevice("ptz-motor-calibrate");
    // With the PTZ flag set only the PTZ flags are asked, and neither the home position nor PTZ
    // calibration is set here.
    world.addRecord("ptz-motor-calibrate", [](IPCDevice& d) {
        d.GetModuleSpec()->ptz = 1;
        d.GetMotorCapability()->calibrate = 1;
    });
    world.assign(&world.config->preview, 10, "ptz-motor-calibrate");
    EXPECT_FALSE(wall->IsWindowResetSupported(10));
    world.addTreeDevice("motor-ptz-home");
    world.addRecord("motor-ptz-home", [](IPCDevice& d) {
        // The mirror case: the PTZ flag is off, so the home position and PTZ calibration are
        // ignored and the motor's calibration, which is missing, decides.
        d.GetPtzCapability()->home_position_mode = 2;
        d.GetPtzCapability()->calibrate_supported = 1;
    });
    world.assign(&world.config->preview, 10, "motor-ptz-home");
    EXPECT_FALSE(wall->IsWindowResetSupported(10));

    // With a cloud login, a recorder's channel offers no two-way audio.
    world.addTreeDevice("channel");
    world.addRecord("channel", [](IPCDevice& d) {
        d.GetModuleSpec()->audio = 3;
        // The parent id is what makes this device a recorder's channel.
        d.SetParentID("nvr-1");
    });
    world.assign(&world.config->preview, 10, "channel");
    // Asked before the login changes, on the same window and record, so that the cloud login is
    // the only difference between the two answers.
    const bool privateAnswer = wall->IsWindowTwoWayAudioSupported(10);
    wall->SetCloudLogin(1);
    EXPECT_TRUE(privateAnswer);
    EXPECT_FALSE(wall->IsWindowTwoWayAudioSupported(10));
}

// Codes 2-6 raised on a player's own thread become the signals with the play-info fields; 12
// adds its bytes to the traffic; the others emit nothing.
TEST_F(WallTest, PlayerEventsBecomeSignals) {
    make(1);
    world.addTreeDevice("cam");
    world.assign(&world.config->preview, 4, "cam");
    show({4});
    FakePlayer* player = wall->fake(4);
    ASSERT_NE(nullptr, player);
    // Gives each field a recognisable value, so a signal that picks the wrong field shows up in
    // the text. The status signal, for instance, must read state 2, reason 0 and code -7, and the
    // record signal 1 and 3 from the output fields.
    ZorvaPlayInfo scripted{};
    scripted.state = 2;
    scripted.errorIndex = 0;
    scripted.errorCode = -7;
    scripted.outputState = 1;
    scripted.outputErrorIndex = 3;
    std::strcpy(scripted.outputURL, "file:///tmp/rec.mp4");
    scripted.snapshotState = 2;
    scripted.snapshotResult = 0;
    scripted.snapshotTime = 5;
    std::strcpy(scripted.snapshotPath, "/tmp/shot.jpg");
    scripted.currentTime = 1700000000;
    player->script(scripted);
    player->setWritten(42);
    player->setBytesSinceReport(1000);

    // The handlers run on the player's thread, so the list they append to needs a lock.
    std::mutex lock;
    std::vector<std::string> seen;
    auto add = [&](const std::string& s) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(s);
    };
    // Context object for the connections. It is declared after the list and the lock and so is
    // destroyed before them, which cuts the connections while the captured variables still exist;
    // the wall itself lives until TearDown.
    QObject receiver;
    // A direct connection runs the handler on the emitting thread at once. A queued one would wait
    // for an event loop that this test does not run, and the list would stay empty.
    QObject::connect(
        wall.get(), &ZorvaWindowController::signalWindowStatus, &receiver,
        [&](uint w, int s, int r, int e) {
            add("status " + std::to_string(w) + " " + std::to_string(s) + " " + std::to_string(r) +
                " " + std::to_string(e));
        },
        Qt::DirectConnection);
    QObject::connect(
        wall.get(), &ZorvaWindowController::signalRecordStatus, &receiver,
        [&](uint w, int s, int r, QString url) {
            add("record " + std::to_string(w) + " " + std::to_string(s) + " " + std::to_string(r) +
                " " + url.toStdString());
        },
        Qt::DirectConnection);
    QObject::connect(
        wall.get(), &ZorvaWindowController::signalSnapshotStatus, &receiver,
        [&](uint w, int s, int r, qlonglong extra, QString path) {
            add("snapshot " + std::to_string(w) + " " + std::to_string(s) + " " +
                std::to_string(r) + " " + std::to_string(extra) + " " + path.toStdString());
        },
        Qt::DirectConnection);
    QObject::connect(
        wall.get(), &ZorvaWindowController::signalPlayingTime, &receiver,
        [&](uint w, qlonglong t, int s) {
            add("time " + std::to_string(w) + " " + std::to_string(t) + " " + std::to_string(s));
        },
        Qt::DirectConnection);
    QObject::connect(
        wall.get(), &ZorvaWindowController::signalRecordDuration, &receiver,
        [&](uint w, qlonglong d) {
            add("duration " + std::to_string(w) + " " + std::to_string(d));
        },
        Qt::DirectConnection);
    // The network total is compared as a difference from this value, so bytes counted earlier do
    // not matter.
    const int64_t received = world.network->GetReceivedBytes();

    // Raises wanted and unwanted codes in one run. The expected list has five entries in the order
    // of the codes 2 to 6, so 1, 7, 8, 12 and 13 must add nothing to it.
    player->emitFromThread({1, 2, 3, 4, 5, 6, 7, 8, 12, 13}, 1);
    // The emitter has to be stopped before the list is compared, because that comparison reads it
    // without the lock.
    player->stopEmitter();
    EXPECT_EQ((std::vector<std::string>{"status 4 2 0 -7", "record 4 1 3 file:///tmp/rec.mp4",
                                        "snapshot 4 2 0 5 /tmp/shot.jpg", "time 4 1700000000 2",
                                        "duration 4 42"}),
              seen);
    EXPECT_EQ(1000, wall->GetTrafficTotal());
    EXPECT_EQ(received + 1000, world.network->GetReceivedBytes());

    // On a cellular connection the cellular total grows too.
    world.network->SetConnectionType(ZORVA_NETWORK_CELLULAR);
    // The baseline is taken after the switch to cellular. Code 12 then adds the same 1000 bytes to
    // this total.
    const int64_t cellular = world.network->GetCellularBytes();
    player->emitFromThread({12}, 1);
    player->stopEmitter();
    EXPECT_EQ(cellular + 1000, world.network->GetCellularBytes());

    // A player in no slot reports nothing.
    seen.clear();
    // A player made directly through CreatePlayer is not registered in a window, so the wall can
    // find no index to report its events under.
    std::unique_ptr<ZorvaMediaPlayer> stray(wall->CreatePlayer("cam", 3, "", false));
    ZorvaWindowController::OnPlayerEvent(2, 1, stray.get(), wall.get());
    EXPECT_TRUE(seen.empty());
}

TEST_F(WallTest, ChannelList) {
    make(2);
    world.addTreeDevice("cam");
    // Five more than the 20 channels the wall keeps.
    int channels[25];
    for (int i = 0; i < 25; ++i) {
        channels[i] = i + 1;
    }
    wall->SetPlaybackSource(0);
    // With source 0 the list is refused as a whole and the count stays at zero.
    EXPECT_EQ(-1, wall->SetChannelList(channels, 25));
    EXPECT_EQ(0, wall->GetChannelCount());

    wall->SetPlaybackSource(32);
    world.assign(&world.config->playback, 2, "cam");
    show({2});
    ASSERT_NE(nullptr, wall->fake(2));
    // A list that is too long is cut, not refused: the call returns 0 although only the first 20
    // of 25 are counted, and the open player is handed the shortened list at once.
    EXPECT_EQ(0, wall->SetChannelList(channels, 25));
    EXPECT_EQ(20, wall->GetChannelCount());
    EXPECT_EQ(1, wall->fake(2)->count("SetChannelList 20"));
}

TEST_F(WallTest, SnapshotsAndRecordingsToAPath) {
    make(1);
    world.addTreeDevice("cam");
    world.assign(&world.config->preview, 0, "cam");
    // The device is assigned but the window is not visible yet, so there is no player and the
    // snapshot fails.
    EXPECT_EQ(-1, wall->TakeSnapshot(0, 1, "/tmp/x.jpg"));
    show({0});
    FakePlayer* player = wall->fake(0);
    ASSERT_NE(nullptr, player);
    // Discards the commands left from opening the window, so that the emptiness check below speaks
    // of the refused calls alone.
    player->takeCommands();

    // Without a path: nothing is asked of the player.
    EXPECT_EQ(-1, wall->TakeSnapshot(0, 0, nullptr));
    EXPECT_EQ(-1, wall->StartRecord(0, ""));
    EXPECT_TRUE(player->takeCommands().empty());

    const std::string path = world.dir + "/shot.jpg";
    // The 1 is the snapshot time. It is found again in the player under the current program and as
    // the fourth argument of the signal.
    EXPECT_EQ(0, wall->TakeSnapshot(0, 1, path.c_str()));
    const int program = player->GetProgramId();
    EXPECT_EQ(1, player->GetSnapshotTime(program));
    char recorded[512] = {};
    ASSERT_TRUE(player->GetSnapshotPath(program, recorded, sizeof(recorded)));
    EXPECT_EQ(path, recorded);
    EXPECT_FALSE(player->takeCommands().empty());

    QSignalSpy snapshots(wall.get(), &ZorvaWindowController::signalSnapshotStatus);
    // Raises code 4 by hand on the test's thread, which makes the wall report the path and time
    // the player has just recorded.
    ZorvaWindowController::OnPlayerEvent(4, 1, player, wall.get());
    ASSERT_EQ(1, snapshots.count());
    EXPECT_EQ(1, snapshots.first().at(3).toLongLong());
    EXPECT_EQ(QString::fromStdString(path), snapshots.first().at(4).toString());

    // A recording to the path starts an output; StopRecord stops every output of the player.
    EXPECT_EQ(0, wall->StartRecord(0, (world.dir + "/rec.mp4").c_str()));
    // Besides the check, this empties the queue, so that the command counted below belongs to
    // StopRecord.
    EXPECT_FALSE(player->takeCommands().empty());
    // Marks the output as running first, so that StopRecord has something to stop.
    player->markOutputRunning();
    EXPECT_EQ(0, wall->StopRecord(0));
    const std::vector<KXPlayerMsg> commands = player->takeCommands();
    // Exactly one command is expected, and it addresses the outputs part, so the stream shown in
    // the window is left alone.
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(kKXPartOutputs, commands[0].param);
}

// The per-window operations reach the window's player; without one they answer -1.
TEST_F(WallTest, ForwardedOperations) {
    make(1);
    world.addTreeDevice("cam");
    world.assign(&world.config->preview, 6, "cam");
    struct Case {
        const char* name;
        // Wrapping each operation in a function of the same shape lets the table run twice: before
        // the window has a player, where -1 is expected, and after, where 0 and one recorded call
        // are.
        std::function<int(ZorvaWindowController*, uint)> call;
        const char* recorded;
    };
    const std::vector<Case> cases = {
        {"quality", [](ZorvaWindowController* w, uint i) { return w->SetWindowQuality(i, 1); },
         "ChangeQuality 1"},
        {"seek", [](ZorvaWindowController* w, uint i) { return w->SeekWindow(i, 99); }, "Seek 99"},
        {"start", [](ZorvaWindowController* w, uint i) { return w->StartWindowPlayback(i); },
         "StartPlay"},
        {"stop", [](ZorvaWindowController* w, uint i) { return w->StopWindowPlayback(i); },
         "StopPlay"},
        {"close stream",
         [](ZorvaWindowController* w, uint i) { return w->CloseWindowStream(i, 5, nullptr); },
         "CloseStream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, c.call(wall.get(), 6)) << c.name << " without a player";
    }
    // These operations are checked only for their answer without a player; the table covers the
    // ones whose arrival at the player is checked too.
    EXPECT_EQ(-1, wall->SetWindowVolume(6, 5));
    EXPECT_EQ(-1, wall->ZoomWindowAt(6, 1, 2, 3));
    EXPECT_EQ(-1, wall->SendWindowMouseEvent(6, 1, 2, 3, 4));
    EXPECT_EQ(-1, wall->ResetWindowZoom(6));
    EXPECT_EQ(-1, wall->RedrawWindow(6));
    EXPECT_EQ(-1, wall->FitWindowDisplay(6));

    show({6});
    FakePlayer* player = wall->fake(6);
    ASSERT_NE(nullptr, player);
    for (const Case& c : cases) {
        EXPECT_EQ(0, c.call(wall.get(), 6)) << c.name;
        EXPECT_EQ(1, player->count(c.recorded)) << c.name;
    }
    // A change of quality is kept in the window's record as well as sent to the player.
    EXPECT_EQ(1, world.config->preview.Windows.Items[6].Quality);
    // The wall-wide calls return -1 here even though the player receives them, so that value must
    // not be read as a failure to reach the windows.
    EXPECT_EQ(-1, wall->SetPlaySpeed(4, 1));
    EXPECT_EQ(1, player->count("SetSpeed 4/1"));
    EXPECT_EQ(-1, wall->StartPlaybackAll());
    // The second StartPlay comes from StartPlaybackAll; the first was recorded by the table's
    // start row.
    EXPECT_EQ(2, player->count("StartPlay"));
    wall->SetDecodeMode(3);
    EXPECT_EQ(3, player->GetDecodeMode());
    EXPECT_EQ(3, wall->GetDecodeMode());
    // SaveLayout answers with the layout stored, not with 0 for success.
    EXPECT_EQ(5, wall->SaveLayout(5));
    EXPECT_EQ(5, world.config->preview.LayoutID);
    EXPECT_EQ(5, wall->GetSavedLayout());
    char name[256] = {};
    EXPECT_EQ(0, wall->GetWindowDeviceName(6, name));
    EXPECT_STREQ("name-cam", name);
    // Window 7 has no device, so no name can be given.
    EXPECT_EQ(-1, wall->GetWindowDeviceName(7, name));
    EXPECT_EQ(6, wall->FindWindowByDeviceID("cam"));
    // An unknown id gives 64, one past the last window, and not -1.
    EXPECT_EQ(64, wall->FindWindowByDeviceID("other"));
    EXPECT_TRUE(wall->HasAnyWindowDevice());
}

TEST_F(WallTest, DestructorDeletesThePlayersLeft) {
    make(1);
    world.addTreeDevice("a");
    world.assign(&world.config->preview, 0, "a");
    show({0});
    ASSERT_EQ(1u, registry.made.size());
    // The emitter is not stopped before the wall is destroyed, so the destructor has to cope with
    // a player whose own thread may still be raising events.
    wall->fake(0)->emitFromThread({5}, 0);
    wall.reset();
    // Waits for the deletion before counting, as in PlacingDevices. One player was made and one
    // must be deleted, with nothing left alive.
    walltest::settlePlayers();
    EXPECT_EQ(1, registry.deleted);
    EXPECT_TRUE(registry.live.empty());
}

}  // namespace
