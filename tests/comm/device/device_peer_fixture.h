#pragma once

// The fixture of the device request tests against the python device peer: the peer answering
// from a replies file, the results of comm ids, a login and the last request body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/device/device_peer.h"
#include "comm/device/ipc_fixture.h"
#include "comm/engine/exec_fixture.h"

namespace devicepeer {

class DevicePeerTest : public ::testing::Test {
protected:
    explicit DevicePeerTest(const std::string& repliesPath) : peer_({"--replies", repliesPath}) {}
    void SetUp() override { ASSERT_TRUE(peer_.started()) << "the device peer did not start"; }

    // Runs the client's contexts (and the recorder's forward one) until the comm id has its
    // result; the result message.
    KXWMsg waitResult(ipctest::IpcClient& ipc, int commId) {
        std::vector<KXWCOMMUNICATION*> contexts = {ipc.client->GetComm()};
        if (ipc.forward) {
            contexts.push_back(ipc.forward.get());
        }
        EXPECT_TRUE(commtest::runPasses(
            contexts,
            [&] {
                log_.drain(&ipc.queue);
                return log_.count(commId) > 0;
            },
            60000, 1));
        return log_.first(commId);
    }
    void login(ipctest::IpcClient& ipc) {
        const int id = ipc.client->LoginNoPassword("admin", 1, &ipc.queue, KXWDirectRoute());
        ASSERT_GE(id, 0);
        EXPECT_EQ(waitResult(ipc, id).iParam1, 0);
    }
    // The body of the last request the peer saw.
    std::string lastBody() {
        const auto seen = peer_.requests();
        return seen.empty() ? std::string() : seen.back().second;
    }

    DevicePeer peer_;
    commtest::ResultLog log_;
};

}  // namespace devicepeer
