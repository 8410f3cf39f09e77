/*
 * Sends a table of requests to a scripted peer and checks both ends of the exchange: the path and
 * JSON body the peer saw, and the result record the manager queued. The test steps the manager,
 * while the started executor carries the calls to the server. The peer's client replaces the
 * fixture's private comm during the test and has to be swapped out again at the end, because it is
 * a local that is gone before TearDown ends the manager.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/zorva_peer_fixture.h"
#include "pipe/pipe_fixture.h"

// The local source of playback, talk and download requests asks the management server (the
// python3 HTTPS peer) for the multitrans URL through the real comm engine.
namespace {

using pipetest::bigEndianAt;
using pipetest::Device;
using pipetest::request;

class PipeMultitrans : public pipetest::PipeFixture {};

TEST_F(PipeMultitrans, LocalSourceAsksTheManagementServer) {
    // Two replies share the playback path. The one marked with "888" refuses, and just the row for
    // device 888 gets it; the other playback rows get the URL.
    zorvapeer::ServerPeer peer({
        {"/vurn/playback/v1/getMultitransUrl",
         R"({"error_code":-80001})",
         {},
         "\"888\"",
         "reply",
         true},
        {"/vurn/playback/v1/getMultitransUrl",
         R"({"error_code":0,"result":{"rtspUrl":"rtsp://192.0.2.9/pb","serverType":"MEDIASERVER-x"}})",
         {},
         "",
         "reply",
         true},
        {"/vurn/preview/v1/getMultitransUrl",
         R"({"error_code":0,"result":{"rtspUrl":"rtsp://192.0.2.9/live","serverType":"relay"}})",
         {},
         "",
         "reply",
         true},
    });
    ASSERT_TRUE(peer.started());
    zorvapeer::Client server(peer.port());
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(4), 0);
    ASSERT_GE(executor.RegisterComm(server.client->GetComm()), 0);
    ASSERT_EQ(executor.Start(), 0);
    delegate.pPrivateComm = server.client.get();
    delegate.add(Device{1001});
    delegate.add(Device{888});

    // Talk (kind 3) takes the preview path with a client permission and the playback path without
    // one. Download (kind 4) stays on playback although its row has the permission.
    const struct {
        const char* name;
        int64_t device;
        int kind;
        bool permission;
        uint64_t multitransId;
        int result;
        const char* url;
        uint32_t serverType;
        const char* path;
        const char* body;
    } rows[] = {
        {"playback", 1001, 2, false, 0, 0, "rtsp://192.0.2.9/pb", 0,
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"1001"})"},
        {"talk with a client permission", 1001, 3, true, 0, 0, "rtsp://192.0.2.9/live", 1,
         "/vurn/preview/v1/getMultitransUrl", R"({"devId":"1001"})"},
        {"talk without one", 1001, 3, false, 0, 0, "rtsp://192.0.2.9/pb", 0,
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"1001"})"},
        {"download of another id", 1001, 4, true, 777, 0, "rtsp://192.0.2.9/pb", 0,
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"777"})"},
        {"server refusal", 888, 2, false, 0, ZORVA_PIPE_RESULT_LOCAL_FAILED, nullptr, 0,
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"888"})"},
    };
    size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        delegate.permission = row.permission;
        ZORVANETWORKPIPEREQUEST r = request(row.device, row.kind, PIPE_SOURCE_LOCAL);
        // A nonzero id replaces the device id in the body, so 777 is sent for device 1001; 0
        // leaves the device id in place.
        r.llMultitransID = row.multitransId;
        const int id = manager->RequestPipe(&r, 0);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(id, &result, 30000));
        EXPECT_EQ(result.msg.iParam0, row.result);
        EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_LOCAL);
        if (row.url != nullptr) {
            const std::string url = row.url;
            EXPECT_EQ(std::string(result.data), url);
            // The 9 bytes are the terminating zero and two 4-byte numbers: the 19 characters of
            // the playback URL give 28, with the flag at offset 20.
            ASSERT_EQ(result.msg.iDataLen, static_cast<int>(url.size()) + 9);
            // The port position holds the server type flag.
            EXPECT_EQ(bigEndianAt(result, static_cast<int>(url.size()) + 1), row.serverType);
        } else {
            EXPECT_EQ(result.msg.iDataLen, 0);
        }
        const std::vector<zorvapeer::Seen> requests = peer.requests();
        // One more request per row: a repeated or skipped call to the server fails here.
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back().path, row.path);
        EXPECT_TRUE(commtest::sameJson(requests.back().body, row.body)) << requests.back().body;
        ASSERT_EQ(manager->ReleasePipe(id, -1), 0);
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
    }
    // Stopped and joined before the comm is unregistered, so no executor thread is still working
    // on it.
    executor.Stop();
    executor.Join();
    executor.UnregisterComm(server.client->GetComm());
    delegate.pPrivateComm = privateComm.get();
}

}  // namespace
