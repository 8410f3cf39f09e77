/*
 * Runs picture requests over a connection to a peer device and checks both what arrives there and
 * what is read back. The fixture starts the peer with a reply file written beforehand; the test
 * then logs in and sends a scene set, an encoding set and a get. Each step waits for its result
 * before it looks at the last request the peer recorded, since that request is only certain to be
 * there once the answer has come.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/test_env.h"

namespace {

using commtest::sameJson;
using devicepeer::DevicePeer;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// The encodings the python device answers a get of "video" with.
std::string writeVideoReplies() {
    // Writes the replies into a fresh temporary directory and returns the path for the peer. The
    // "%2A" in the resolutions is an encoded "*", and the two codec words differ in case, so the
    // readers have to decode the one and accept both forms of the other.
    const std::string dir = testenv::makeTempDir("picturereplies");
    const std::string path = dir + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(R"({"video":{"main":{"encode_type":"H265","resolution":"2560%2A1440",
        "bitrate_type":"VBR","frame_rate":"20","bitrate":"6144","quality":"5",
        "smart_codec":"on"},"minor":{"encode_type":"h264","resolution":"640%2A360",
        "bitrate_type":"CBR","frame_rate":"15","bitrate":"512","quality":"2"}}})",
               file);
    std::fclose(file);
    return path;
}

// Picture builders and readers against the python device and recorder.
class IpcPicturePeerTest : public devicepeer::DevicePeerTest {
protected:
    // The file is written while the argument of the base constructor is evaluated, so it exists
    // before the base class sees its path.
    IpcPicturePeerTest() : DevicePeerTest(writeVideoReplies()) {}
};

TEST_F(IpcPicturePeerTest, RecorderChannelSettingsAndStreamEncodings) {
    IpcClient ipc(peer_.port(), false);
    // Has to come first: the request path checked below carries the session token "stok1".
    login(ipc);
    // The scene settings of recorder channel 2 go to the recorder itself, not wrapped.
    KXWImageSettings_s settings{};
    settings.luma = 60;
    settings.contrast = 50;
    settings.saturation = 40;
    settings.sharpness = 30;
    // Set on purpose although it must not arrive. Through a recorder only the four levels above
    // are sent.
    settings.exp_type = 1;
    const int scene =
        ipc.client->SetImageSettings(&settings, &ipc.queue, channelRoute(2, 1), 1, 1, 1, 1);
    ASSERT_GE(scene, 0);
    EXPECT_EQ(waitResult(ipc, scene).iParam1, 0);
    auto request = peer_.requests().back();
    EXPECT_EQ(request.first, "/stok=stok1/ds");
    EXPECT_TRUE(sameJson(request.second, R"({"method":"set","image":{"chn2_day":
        {"luma":"60","contrast":"50","saturation":"40","sharpness":"30"}}})"))
        << request.second;

    // A recorder channel's encoding through the recorder arrives as "forward".
    KXWVideoEncode_s mainStream{};
    mainStream.encode_type = 2;
    mainStream.bitrate = 2048;
    mainStream.frame_rate = 25;
    mainStream.quality = 3;
    std::strcpy(mainStream.resolution, "1920*1080");
    std::strcpy(mainStream.bitrate_type, "CBR");
    // A copy, so the minor stream differs only in codec and bitrate. Code 2 arrives as "H265" and
    // code 1 as "H264".
    KXWVideoEncode_s minorStream = mainStream;
    minorStream.encode_type = 1;
    minorStream.bitrate = 256;
    const int encode =
        ipc.client->SetVideoEncode(&mainStream, &minorStream, channelRoute(3, 1), 0, &ipc.queue);
    ASSERT_GE(encode, 0);
    EXPECT_EQ(waitResult(ipc, encode).iParam1, 0);
    request = peer_.requests().back();
    // The channel travels in the outer envelope as the text "3". The sections inside "content"
    // therefore keep their plain names, without a "chn3_" prefix.
    EXPECT_EQ(member(request.second, {"method"}), "\"forward\"") << request.second;
    EXPECT_EQ(member(request.second, {"channel"}), "\"3\"");
    EXPECT_TRUE(sameJson(member(request.second, {"content"}),
                         R"({"method":"set","video":{"main":{"encode_type":"H265",
                             "frame_rate":"25","bitrate":"2048","bitrate_type":"CBR",
                             "resolution":"1920%2a1080","quality":"3"},"minor":{
                             "encode_type":"H264","frame_rate":"25","bitrate":"256",
                             "bitrate_type":"CBR","resolution":"1920%2a1080","quality":"3"}}})"))
        << request.second;

    // A get of both streams is answered from the device's replies and read back.
    const int get =
        ipc.client->SendRequest(KXWIPC_KIND_GET, "main minor", 15000, "video", &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_GE(get, 0);
    EXPECT_EQ(waitResult(ipc, get).iParam1, 0);
    // The two section names in the descriptor "main minor" arrive as one array of names.
    EXPECT_TRUE(sameJson(peer_.requests().back().second,
                         R"({"method":"get","video":{"name":["main","minor"]}})"));
    KXWVideoEncode_s readMain{};
    KXWVideoEncode_s readMinor{};
    const KXWIPCRoute_s direct = KXWDirectRoute();
    EXPECT_EQ(ipc.client->OnGetVideoEncode(get, &readMain, &readMinor, &direct), 0);
    // The reply holds only text, and the reader turns it into codes and numbers: "H265" becomes 2,
    // "6144" becomes 6144, "on" becomes 1.
    EXPECT_EQ(readMain.encode_type, 2);
    EXPECT_STREQ(readMain.resolution, "2560*1440");
    EXPECT_EQ(readMain.bitrate, 6144);
    EXPECT_EQ(readMain.frame_rate, 20);
    EXPECT_EQ(readMain.smart_codec, 1);
    EXPECT_EQ(readMinor.encode_type, 1);
    EXPECT_STREQ(readMinor.bitrate_type, "CBR");
    EXPECT_EQ(readMinor.bitrate, 512);
}

}  // namespace
