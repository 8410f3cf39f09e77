#pragma once

// Golden tables of device request builders: each case is sent on the four routes a builder
// meets (the camera itself; channel 3 of a recorder addressed directly; channel 3 through the
// recorder's "forward"; the relay's passthrough) and the request as built is compared with the
// expected JSON canonically, with the queued method's time-out.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comm/device/ipc_fixture.h"
#include "comm/engine/engine_fixture.h"

namespace ipcgolden {

using Builder = std::function<int(ipctest::IpcClient&, KXWIPCRoute_s)>;

// An expected request that stands for "refused on this route, nothing sent".
// An array, not a pointer to a literal: its address is one object in every use.
inline constexpr char kRefused[] = "refused on this route";

struct Case {
    const char* name;
    Builder call;
    int timeout;
    // The request to the camera (route channel -1); null: refused with `refusal`, nothing sent.
    const char* camera;
    // The request on channel 3 addressed directly, and the inner request through the recorder;
    // null: the same as the camera's.
    const char* direct3 = nullptr;
    const char* recorder3 = nullptr;
    int refusal = -1;
};

// Sends one case on one route and compares what is queued: the device context's request (for a
// forward its channel and inner "content"), or the passthrough wrapper's "param".
inline void checkRoute(const Case& c, KXWIPCRoute_s route, const char* expected,
                       const char* routeName) {
    SCOPED_TRACE(routeName);
    ipctest::IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    const int id = c.call(ipc, route);
    KXWCOMMUNICATION* device = ipc.client->GetComm();
    if (expected == nullptr || expected == kRefused) {
        EXPECT_EQ(id, c.refusal);
        EXPECT_EQ(ipctest::IpcClient::queued(device), 0);
        EXPECT_EQ(ipctest::IpcClient::queued(ipc.forward.get()), 0);
        return;
    }
    ASSERT_GE(id, 0);
    if (route.iPassthroughMode == 1) {
        EXPECT_EQ(ipctest::IpcClient::queued(device), 0);
        const int wrapper = ipctest::IpcClient::onlyQueuedId(ipc.forward.get());
        ASSERT_GE(wrapper, 0);
        const std::string text = ipctest::IpcClient::build(ipc.forward.get(), wrapper);
        EXPECT_EQ(ipctest::member(text, {"method"}), "\"passthrough\"");
        EXPECT_TRUE(commtest::sameJson(ipctest::member(text, {"params", "param"}), expected))
            << text;
        return;
    }
    const int queuedId = ipctest::IpcClient::onlyQueuedId(device);
    ASSERT_GE(queuedId, 0);
    CommMethod* method = ipctest::IpcClient::method(device, queuedId);
    ASSERT_NE(method, nullptr);
    const std::string text = ipctest::IpcClient::build(device, queuedId);
    // Builders that ask the recorder itself clear the channel: no forward then.
    if (ipctest::member(text, {"method"}) == "\"forward\"") {
        EXPECT_NE(route.iViaRecorder, 0);
        EXPECT_EQ(ipctest::member(text, {"channel"}), "\"" + std::to_string(route.iChannel) + "\"");
        EXPECT_TRUE(commtest::sameJson(ipctest::member(text, {"content"}), expected)) << text;
        return;
    }
    EXPECT_EQ(queuedId, id);
    EXPECT_EQ(method->iTimeout, c.timeout);
    EXPECT_TRUE(commtest::sameJson(text, expected)) << text;
}

inline void run(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        checkRoute(c, ipctest::channelRoute(-1, 0), c.camera, "camera");
        if (c.camera == nullptr) {
            continue;
        }
        checkRoute(c, ipctest::channelRoute(3, 0), c.direct3 != nullptr ? c.direct3 : c.camera,
                   "channel 3 direct");
        checkRoute(c, ipctest::channelRoute(3, 1), c.recorder3 != nullptr ? c.recorder3 : c.camera,
                   "channel 3 via recorder");
        checkRoute(c, ipctest::channelRoute(-1, 0, 1), c.camera, "passthrough");
    }
}

}  // namespace ipcgolden
