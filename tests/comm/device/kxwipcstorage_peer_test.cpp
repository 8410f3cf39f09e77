/*
 * Drives storage and search calls over a real connection to a test peer and checks both ends. Each
 * test sends a request, waits for the result filed under its id, and compares the body the peer
 * last received. The disk test then also reads the answer back through the client, with disks that
 * come from a file written before the peer fixture is built.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/device_peer_fixture.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "support/test_env.h"

namespace {

using commtest::sameJson;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// Four local disks, answered to every request that names module "harddisk_manage".
std::string diskReplies() {
    const std::string path = testenv::makeTempDir("diskreplies") + "/replies";
    std::string list;
    // Disk i gets section hd_info_i, uuid ui and the i-th letter: 1 is sda with u1, 4 is sdd with
    // u4.
    for (int i = 1; i <= 4; ++i) {
        list += (i > 1 ? "," : "") + std::string(R"({"hd_info_)") + std::to_string(i) +
                R"(":{"disk_name":"sd)" + std::string(1, static_cast<char>('a' + i - 1)) +
                R"(","rw_attr":"rw","free_space":"10G","total_space":"64G","status":"normal",)"
                R"("type":"local","uuid":"u)" +
                std::to_string(i) + R"("}})";
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs((R"({"harddisk_manage":{"hd_info":[)" + list + "]}}").c_str(), file);
    // Closing flushes the text to disk, so the whole reply is there before the path is handed on.
    std::fclose(file);
    return path;
}

// Storage and search requests against the python device, recorder and relay.
class IpcStoragePeerTest : public devicepeer::DevicePeerTest {
protected:
    // The argument is evaluated before the base constructor runs, so the replies file already
    // exists when the base receives its path.
    IpcStoragePeerTest() : DevicePeerTest(diskReplies()) {}
};

TEST_F(IpcStoragePeerTest, LoopThroughTheRecorderAndDisksFromTheDevice) {
    IpcClient ipc(peer_.port(), false);
    login(ipc);
    // The card loop of channel 3 travels inside the recorder's "forward".
    const int loop = ipc.client->SetStorageLoop(1, 0, 1, &ipc.queue, channelRoute(3, 1));
    ASSERT_GE(loop, 0);
    EXPECT_EQ(waitResult(ipc, loop).iParam1, 0);
    EXPECT_TRUE(sameJson(lastBody(), R"({"method":"forward","destination":"ipc","channel":"3",
                             "content":{"method":"set","sd_manage":{"sd":{"loop":"on"}}}})"))
        << lastBody();

    // The disk list, asked for as a table and answered from the replies file, into room for 3.
    const int get =
        ipc.client->SendRequest(KXWIPC_KIND_GET, "hd_info", 5000, "harddisk_manage", &ipc.queue, -1,
                                channelRoute(-1, 0), nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_GE(get, 0);
    EXPECT_EQ(waitResult(ipc, get).iParam1, 0);
    EXPECT_TRUE(sameJson(lastBody(), R"({"method":"get","harddisk_manage":{"table":["hd_info"]}})"))
        << lastBody();
    // Room for three while the reply lists four: the reader must stop at sdc and report 3, leaving
    // sdd out.
    KXWHardDiskInfo_s disks[3] = {};
    int32_t count = -1;
    EXPECT_EQ(ipc.client->OnGetHardDiskList(get, disks, 3, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(disks[0].disk_name, "sda");
    EXPECT_STREQ(disks[2].disk_name, "sdc");
    EXPECT_STREQ(disks[2].uuid, "u3");
    // The reply has no id member; 3 agrees with the number in the section name hd_info_3.
    EXPECT_EQ(disks[2].id, 3);
}

TEST_F(IpcStoragePeerTest, RecorderSearchThroughTheRelay) {
    IpcClient ipc(peer_.port(), true);
    // This test does not call login; token and logged-in state are set by hand before the search.
    ipc.forward->SetToken("cloudtok");
    ipc.forward->SetLoggedIn(1);
    ipc.client->SetDeviceID("dev-7");
    int outer = -1;
    // 1704147200 is 22:13:20 on 1 January 2024 in UTC, yet the body must say 20240102, so the date
    // is taken in a zone ahead of UTC; at UTC+8 it is 06:13:20 on the 2nd.
    const int id = ipc.client->SearchVideoUtility(5, 1704147200, 2, 0, 20, &ipc.queue,
                                                  channelRoute(-1, 0, 1), &outer);
    ASSERT_GE(id, 0);
    EXPECT_GE(outer, 0);
    // The wrapping request has an id of its own. The caller waits on the returned one, not on
    // outer.
    EXPECT_NE(outer, id);
    const KXWMsg result = waitResult(ipc, id);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    const std::string body = lastBody();
    EXPECT_EQ(member(body, {"method"}), "\"passthrough\"");
    EXPECT_TRUE(sameJson(member(body, {"params", "param"}),
                         R"({"method":"do","playback":{"search_video_utility":{"id":"5",
                             "date":"20240102","channel":"2","start_index":"0",
                             "end_index":"20"}}})"))
        << body;
}

}  // namespace
