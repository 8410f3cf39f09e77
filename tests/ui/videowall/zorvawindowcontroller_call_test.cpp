// The voice-call settings of a wall window: the talk sample rate from the window's program and
// the device's talk rates, and the call mode from the preview record or the device (stored rows
// read back with sqlite3).
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "player/engine/kxplayermsg.h"
#include "util/container/kxwbytebuffer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using walltest::PlayerRegistry;
using walltest::TestWall;
using walltest::WallWorld;

class WallCallTest : public testing::Test {
protected:
    void SetUp() override {
        world.config->previewAutoSave = 1;
        wall = std::make_unique<TestWall>(1, &registry);
        world.attach(wall.get());
        const uint visible[] = {0};
        wall->SetVisibleWindows(visible, 1, -1);
    }
    void TearDown() override { wall.reset(); }
    // Places the device into window 0, which opens a player there.
    void place(const char* id) {
        world.addTreeDevice(id);
        ZorvaWindowConfig req;
        walltest::request(&req, id);
        ASSERT_EQ(0u, wall->OpenDevice(req, 0, true));
        ASSERT_NE(nullptr, wall->fake(0));
    }
    // Placing a device caches a record of it: the window's record then names a device that is
    // not cached, while the player stays.
    void forget() { world.config->preview.Windows.Items[0].SetDeviceID("not-cached"); }
    // Caches the device with its talk rates (none for an empty list).
    void cache(const char* id, std::vector<int> rates, int callMode = 0) {
        world.addRecord(id, [&](IPCDevice& d) {
            d.AudioConfig.SampleRateCount = static_cast<int32_t>(rates.size());
            for (size_t i = 0; i < rates.size(); ++i) {
                d.AudioConfig.SampleRates[i] = rates[i];
            }
            d.SetCallMode(callMode);
        });
    }

    WallWorld world;
    PlayerRegistry registry;
    std::unique_ptr<TestWall> wall;
};

TEST_F(WallCallTest, TalkSampleRate) {
    struct Case {
        const char* name;
        bool cached;
        std::vector<int> rates;
        int programRate;  // 0: the program's format is not known
        int expected;
    };
    const Case cases[] = {
        {"8 kHz talk only, 16 kHz stream", true, {8000}, 16000, 8000},
        {"no talk rates, 8 kHz stream", true, {}, 8000, 16000},
        {"no talk rates, format unknown", true, {}, 0, 16000},
        {"48 kHz talk only", true, {48000}, 16000, 48000},
        {"both, 8 kHz stream", true, {16000, 8000}, 8000, 8000},
        {"both, 16 kHz stream", true, {16000, 8000}, 16000, 16000},
        {"both, 44.1 kHz stream", true, {8000, 16000}, 44100, 16000},
        {"not cached, 8 kHz stream", false, {}, 8000, 8000},
        {"not cached, 48 kHz stream", false, {}, 48000, 16000},
        {"not cached, format unknown", false, {}, 0, 16000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "dev-" + std::to_string(n++);
        if (c.cached) {
            cache(id.c_str(), c.rates);
        }
        place(id.c_str());
        if (!c.cached) {
            forget();
        }
        if (c.programRate != 0) {
            wall->fake(0)->setAudioRate(c.programRate);
        }
        EXPECT_EQ(c.expected, wall->GetTalkSampleRate(0));
    }
}

TEST_F(WallCallTest, TalkSampleRateWithoutPlayer) {
    // A window without a device, and one that holds a device but is not opened.
    EXPECT_EQ(16000, wall->GetTalkSampleRate(5));
    EXPECT_EQ(16000, wall->GetTalkSampleRate(64));
    cache("narrow", {8000});
    world.assign(&world.config->preview, 3, "narrow");
    EXPECT_EQ(nullptr, wall->GetWindowPlayer(3));
    EXPECT_EQ(8000, wall->GetTalkSampleRate(3));
}

TEST_F(WallCallTest, CallModeFromRecordOrDevice) {
    // Never stored: the device's mode; not cached: -1.
    cache("loose", {}, 1);
    place("loose");
    EXPECT_EQ(-1, world.config->preview.Windows.Items[0].CallMode);
    EXPECT_EQ(1, wall->GetWindowCallMode(0));
    ASSERT_EQ(0, world.devices->SetDeviceCallMode("loose", 0));
    EXPECT_EQ(0, wall->GetWindowCallMode(0));
    ASSERT_EQ(0, world.devices->SetDeviceCallMode("loose", 1));
    forget();
    EXPECT_EQ(-1, wall->GetWindowCallMode(0));
    world.config->preview.Windows.Items[0].SetDeviceID("loose");
    // A stored mode wins over the device's.
    world.config->preview.Windows.Items[0].CallMode = 0;
    EXPECT_EQ(0, wall->GetWindowCallMode(0));
    EXPECT_EQ(-1, wall->GetWindowCallMode(64));
}

TEST_F(WallCallTest, SetWindowCallModeStoresRecordRowAndDevice) {
    cache("talker", {}, 0);
    place("talker");
    EXPECT_EQ(0, wall->GetWindowCallMode(0));
    EXPECT_EQ(0, wall->SetWindowCallMode(0, 1));
    EXPECT_EQ(1, world.config->preview.Windows.Items[0].CallMode);
    EXPECT_EQ(1, world.devices->GetAudioCapability("talker"));
    EXPECT_EQ((std::vector<std::string>{"1"}),
              world.rows("SELECT CallMode FROM PreviewWindowInfo WHERE WindowIndex = 0"));
    EXPECT_EQ(1, wall->GetWindowCallMode(0));
    EXPECT_EQ(0, wall->SetWindowCallMode(0, 0));
    EXPECT_EQ(0, world.devices->GetAudioCapability("talker"));
    EXPECT_EQ((std::vector<std::string>{"0"}),
              world.rows("SELECT CallMode FROM PreviewWindowInfo WHERE WindowIndex = 0"));
    EXPECT_EQ(-1, wall->SetWindowCallMode(64, 1));
}

// A full-duplex window's talk volume goes to its player's program as a fraction; a half-duplex
// window's player is asked nothing.
TEST_F(WallCallTest, TalkVolumeOnlyInFullDuplex) {
    constexpr uint32_t kRenderVolume = 0x040E0042;
    cache("talker", {}, 0);
    place("talker");
    walltest::FakePlayer* player = wall->fake(0);
    player->takeCommands();
    EXPECT_EQ(0, wall->SetTalkVolume(0, 50));
    EXPECT_TRUE(player->takeCommands().empty());

    ASSERT_EQ(0, wall->SetWindowCallMode(0, 1));
    EXPECT_EQ(0, wall->SetTalkVolume(0, 50));
    std::vector<KXPlayerMsg> volumes;
    for (const KXPlayerMsg& m : player->takeCommands()) {
        if (m.id == kRenderVolume) {
            volumes.push_back(m);
        }
    }
    ASSERT_EQ(1u, volumes.size());
    KXPlayerMsg msg = volumes[0];
    EXPECT_EQ(5, msg.param);
    KXWByteBuffer payload;
    KXPlayerMsgReadPayload(&msg, &payload);
    EXPECT_EQ(static_cast<uint32_t>(player->GetProgramId()), KXWByteBufferGetU32BE(&payload));
    EXPECT_DOUBLE_EQ(0.5, KXWByteBufferGetDouble(&payload));

    // Full duplex without a player in the window.
    world.assign(&world.config->preview, 3, "talker");
    world.config->preview.Windows.Items[3].CallMode = 1;
    EXPECT_EQ(-1, wall->SetTalkVolume(3, 50));
}

}  // namespace
