/*
 * Sends sound settings and queries over a connection to a peer device and checks two things: the
 * JSON body that arrived there and what the client decodes from the answer. The settings the peer
 * reports are written to a file first, and its path goes to the fixture's base. Each test then
 * logs in, issues one request, waits for the result by its id, and only then looks at the last
 * body, since before that the request may not have arrived.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/test_env.h"

namespace {

using devicepeer::DevicePeer;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The speaker and microphone settings the device reports.
std::string soundReplies() {
    const std::string path = testenv::makeTempDir("soundreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"audio_config":{"speaker":{"mute":"off","volume":"65"},
        "microphone":{"sampling_rate":"16","channels":"1","encode_type":"G711alaw","mute":"on",
        "volume":"30","input_device_type":"Auto","noise_cancelling":"on",
        "echo_cancelling":"off","bitrate":"AAC_32"}}})",
               file);
    std::fclose(file);
    return path;
}

// Sound settings against the python device and recorder: what arrives, and the reply read back.
class IpcSoundPeerTest : public devicepeer::DevicePeerTest {
protected:
    // The path is computed while the base is being initialised, so the replies file is already
    // written and closed when the peer fixture is constructed with it.
    IpcSoundPeerTest() : DevicePeerTest(soundReplies()) {}
};

TEST_F(IpcSoundPeerTest, RecorderChannelMicrophoneGoesAsForward) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    KXWAudioConfig_s mic{};
    mic.encode_type = 1;
    // A value of -1 leaves the member out of the request, so the body carries neither "mute" nor
    // "noise_cancelling". Encode type 1 goes out as the word "G711".
    mic.mute = -1;
    mic.noise_cancelling = -1;
    mic.volume = 45;
    const int id = ipc.client->SetMicrophoneConfig(&mic, 0, &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"method"}), "\"forward\"");
    EXPECT_EQ(member(body, {"channel"}), "\"3\"");
    EXPECT_TRUE(commtest::sameJson(member(body, {"content"}), R"({"method":"set","audio_config":
        {"microphone":{"encode_type":"G711","volume":"45"}}})"))
        << body;
}

TEST_F(IpcSoundPeerTest, DayOfRingSlotsArrivesWhole) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    std::vector<KXWScheduleSlot_s> slots;
    std::string expected = "[";
    for (int i = 0; i < KXW_SCHEDULE_DAY_SLOTS; ++i) {
        // Slot 7, for example, is 07:15 to 07:45 and must arrive as "0715-0745".
        slots.push_back({i, 15, i, 45});
        char slot[16];
        std::snprintf(slot, sizeof(slot), "\"%02d15-%02d45\"", i, i);
        expected += (i > 0 ? "," : "") + std::string(slot);
    }
    expected += "]";
    const int id = ipc.client->SetDoorbellRingSchedule(&slots, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"doorbell_ring", "ring_schedule", "schedule"}), expected) << body;
}

TEST_F(IpcSoundPeerTest, AudioConfigIsReadBack) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    const int id = ipc.client->SendRequest(KXWIPC_KIND_GET, "speaker microphone", 5000,
                                           "audio_config", &ipc.queue, -1, KXWDirectRoute(),
                                           nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    EXPECT_TRUE(commtest::sameJson(
        lastBody(), R"({"method":"get","audio_config":{"name":["speaker","microphone"]}})"))
        << lastBody();
    // The peer reports words and numeric texts, and the reader turns them into integers: "65"
    // becomes 65, "on" 1, "off" 0, "G711alaw" 4, "Auto" 2 and "AAC_32" 1. The sampling rate stays
    // text.
    KXWAudioConfig_s speaker{};
    KXWAudioConfig_s microphone{};
    EXPECT_EQ(ipc.client->OnGetAudioConfig(id, &speaker, &microphone), 0);
    EXPECT_EQ(speaker.volume, 65);
    EXPECT_EQ(speaker.mute, 0);
    EXPECT_STREQ(microphone.sampling_rate, "16");
    EXPECT_EQ(microphone.encode_type, 4);
    EXPECT_EQ(microphone.mute, 1);
    EXPECT_EQ(microphone.volume, 30);
    EXPECT_EQ(microphone.input_device_type, 2);
    EXPECT_EQ(microphone.noise_cancelling, 1);
    EXPECT_EQ(microphone.echo_cancelling, 0);
    EXPECT_EQ(microphone.bitrate, 1);
}

}  // namespace
