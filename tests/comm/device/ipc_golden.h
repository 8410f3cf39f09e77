#pragma once

// Golden tables of device request builders: each case is sent on the four routes a builder
// meets (the camera itself; channel 3 of a recorder addressed directly; channel 3 through the
// recorder's "forward"; the relay's passthrough) and the request as built is compared with the
// expected JSON canonically, with the queued method's time-out, the descriptor the builder
// handed to SendRequest and the path the request took (to the device, wrapped in the
// recorder's forward, to the recorder itself, wrapped in the passthrough).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/engine/engine_fixture.h"

namespace ipcgolden {

using Builder = std::function<int(ipctest::IpcClient&, KXWIPCRoute_s)>;

// An expected request that stands for "refused on this route, nothing sent".
// An array, not a pointer to a literal: its address is one object in every use.
inline constexpr char kRefused[] = "refused on this route";

struct Case {
    Case(const char* name, Builder call, int timeout, const char* camera,
         const char* direct3 = nullptr, const char* recorder3 = nullptr, int refusal = -1)
        : name(name),
          call(std::move(call)),
          timeout(timeout),
          camera(camera),
          direct3(direct3),
          recorder3(recorder3),
          refusal(refusal) {}

    // The descriptor the builder hands to SendRequest on the camera's route (and the
    // passthrough's), on channel 3 addressed directly and on channel 3 through the recorder;
    // null: the camera's.
    Case sends(const char* descriptor, const char* onDirect3 = nullptr,
               const char* onRecorder3 = nullptr) const {
        Case c = *this;
        c.descriptor = descriptor;
        c.direct3Descriptor = onDirect3;
        c.recorder3Descriptor = onRecorder3;
        return c;
    }
    // Through the recorder the builder asks the recorder itself instead of having the request
    // wrapped for the channel's device.
    Case toRecorder() const {
        Case c = *this;
        c.recorderItself = true;
        return c;
    }

    const char* name;
    Builder call;
    int timeout;
    // The request to the camera (route channel -1); null: refused with `refusal`, nothing sent.
    const char* camera;
    // The request on channel 3 addressed directly, and the inner request through the recorder;
    // null: the same as the camera's.
    const char* direct3;
    const char* recorder3;
    int refusal;
    const char* descriptor = nullptr;
    const char* direct3Descriptor = nullptr;
    const char* recorder3Descriptor = nullptr;
    bool recorderItself = false;
};

// A device client that keeps the descriptor of the outermost request it is asked to submit (a
// forward or passthrough wrapper submits again from inside).
class DescriptorRecorder : public KXWCOMMHLIPC {
public:
    using KXWCOMMHLIPC::KXWCOMMHLIPC;
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        if (depth_ == 0) {
            descriptors.emplace_back(descriptor != nullptr ? descriptor : "(null)");
        }
        ++depth_;
        const int result = KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver,
                                                     commId, route, inner, shares, shareCount,
                                                     outCommId, toCpe, verificationCode);
        --depth_;
        return result;
    }
    std::vector<std::string> descriptors;

private:
    int depth_ = 0;
};

// Sends one case on one route and compares what is queued: the device context's request (for a
// forward its channel and inner "content"), or the passthrough wrapper's "param".
inline void checkRoute(const Case& c, KXWIPCRoute_s route, const char* expected,
                       const char* descriptor, const char* routeName) {
    SCOPED_TRACE(routeName);
    ipctest::IpcClient ipc;
    auto recording = std::make_unique<DescriptorRecorder>(
        ipc.forward.get(), &ipctest::deviceSchema(), "127.0.0.1", 80, KXWIPC_PROTOCOL);
    DescriptorRecorder* recorder = recording.get();
    ipc.client = std::move(recording);
    ipc.client->GetComm()->SetLogLevel(1);
    ipc.client->GetComm()->SetOutQueue(&ipc.queue);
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
    // Every accepted row states what its builder submits.
    EXPECT_NE(descriptor, nullptr) << "the row names no descriptor";
    ASSERT_EQ(recorder->descriptors.size(), 1u);
    if (descriptor != nullptr) {
        EXPECT_EQ(recorder->descriptors.front(), descriptor);
    }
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
    // Builders that ask the recorder itself clear the channel: no forward then. Which of the
    // two a builder does is the row's to say.
    const bool forwarded = ipctest::member(text, {"method"}) == "\"forward\"";
    if (route.iViaRecorder != 0) {
        EXPECT_EQ(forwarded, !c.recorderItself)
            << (forwarded ? "wrapped for the channel" : "asked of the recorder itself");
    }
    if (forwarded) {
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
        checkRoute(c, ipctest::channelRoute(-1, 0), c.camera, c.descriptor, "camera");
        if (c.camera == nullptr) {
            continue;
        }
        auto own = [&c](const char* descriptor) {
            return descriptor != nullptr ? descriptor : c.descriptor;
        };
        checkRoute(c, ipctest::channelRoute(3, 0), c.direct3 != nullptr ? c.direct3 : c.camera,
                   own(c.direct3Descriptor), "channel 3 direct");
        checkRoute(c, ipctest::channelRoute(3, 1), c.recorder3 != nullptr ? c.recorder3 : c.camera,
                   own(c.recorder3Descriptor), "channel 3 via recorder");
        checkRoute(c, ipctest::channelRoute(-1, 0, 1), c.camera, c.descriptor, "passthrough");
    }
}

}  // namespace ipcgolden
