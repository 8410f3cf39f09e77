#pragma once

// The device tasks against two real peers: the management-server peer, which passes every
// platform passthrough on "/vurn/devConfig/v1" to the device peer and returns its answer, and
// the device peer, which answers the inner request from a replies file. The context's private
// comm is the platform comm; cached devices get links over it, as after a tree load.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/device_peer.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/context_fixture.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/ipcdevice.h"
#include "core/store/zorvadevicelistcontext.h"
#include "support/eventually.h"
#include "support/test_env.h"

namespace devicetasks {

using ipctest::member;

// One posted result.
struct Result {
    bool arrived = false;
    int queue = -1;
    int32_t code = 0;
    int32_t value = 0;
    int64_t value64 = 0;
};

inline std::string writeFile(const std::string& text) {
    const std::string path = testenv::makeTempDir("devtaskreplies") + "/replies";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return path;
}

// The self-hosted server's own schema: it declares the device passthrough the tasks send.
inline std::string platformSchema() {
    return std::string(commschema::zorvaServerSchema());
}

class DeviceTaskPeerTest : public testing::Test {
protected:
    // `replies`: what the device answers to its gets, module by module; `script`: replies of the
    // server itself (a scripted reply on the passthrough path answers instead of the device).
    void start(const std::string& replies, const std::vector<zorvapeer::Reply>& script = {},
               const std::vector<std::string>& deviceExtra = {}) {
        ASSERT_TRUE(zorvapeer::certs().made);
        std::vector<std::string> extra = {"--replies", writeFile(replies)};
        extra.insert(extra.end(), deviceExtra.begin(), deviceExtra.end());
        device_ = std::make_unique<devicepeer::DevicePeer>(extra);
        ASSERT_TRUE(device_->started());
        server_ = std::make_unique<zorvapeer::ServerPeer>(
            zorvapeer::ServerPeer::WithArgs{}, script, zorvapeer::certs().good,
            std::vector<std::string>{"--forward", KXWIPC_PASSTHROUGH_PATH,
                                     "http://127.0.0.1:" + std::to_string(device_->port()) + "/"});
        ASSERT_TRUE(server_->started());
        c_.context.SetSchemaSource(&schemas_);
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), platformSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            schema.get(), "127.0.0.1", server_->port(), zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        ASSERT_NE(nullptr, c_.context.GetDeviceCommModel());
    }

    ZorvaDeviceListContext* devices() { return c_.context.GetDeviceListContext(); }

    // Caches a device with a link over the platform comm; `setup` fills the record first.
    void addDevice(const std::string& id, const std::function<void(IPCDevice*)>& setup = {}) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id.c_str());
        if (setup) {
            setup(record);
        }
        attach(record, id);
        ASSERT_EQ(0, devices()->AddDeviceRecord(id.c_str(), record, 1));
    }
    // A new link for the cached device (as a re-attach after a bind does).
    void attach(IPCDevice* record, const std::string& id) {
        IPCAttachInfo_s info{};
        std::snprintf(info.CloudDeviceID, sizeof(info.CloudDeviceID), "%s", id.c_str());
        ASSERT_EQ(0, IPCDevice::AttachComm(record, &info, c_.context.GetPrivateComm(),
                                           c_.context.GetCommExecutor(),
                                           c_.context.GetDeviceCommModel(), nullptr, 0));
        // The platform comm of the test is not signed in, which is when the link would learn
        // its device id.
        record->GetCommHL()->SetDeviceID(id.c_str());
    }
    // Reads the cached record under lock 0.
    void withDevice(const std::string& id, const std::function<void(IPCDevice*)>& read) {
        devices()->LockDevices();
        IPCDevice* device = devices()->GetDevice(id.c_str(), 0, 0);
        if (device != nullptr) {
            read(device);
        }
        devices()->UnlockDevices();
        ASSERT_NE(nullptr, device) << id << " is not cached";
    }

    // The result of the request, once it arrived on queue 0 (or the time ran out).
    Result waitResult(uint32_t id, int timeoutMs = 40000) {
        Result found;
        testenv::eventually(
            [&] {
                found = find(id);
                return found.arrived;
            },
            timeoutMs);
        EXPECT_TRUE(found.arrived) << "no result for request " << id;
        return found;
    }
    int resultCount(uint32_t id) {
        std::lock_guard<std::mutex> guard(c_.lock);
        int count = 0;
        for (const coretest::Broadcast& b : c_.seen) {
            count += static_cast<uint32_t>(b.id) == id ? 1 : 0;
        }
        return count;
    }
    Result find(uint32_t id) {
        std::lock_guard<std::mutex> guard(c_.lock);
        for (const coretest::Broadcast& b : c_.seen) {
            if (static_cast<uint32_t>(b.id) == id) {
                return {true, b.queue, b.code, b.value, b.value64};
            }
        }
        return {};
    }

    // The passthroughs the device peer answered: the whole body, and the inner request.
    std::vector<std::string> passthroughs() {
        std::vector<std::string> out;
        for (const auto& [path, body] : device_->requests()) {
            if (!member(body, {"devId"}).empty()) {
                out.push_back(body);
            }
        }
        return out;
    }
    std::vector<std::string> innerRequests() {
        std::vector<std::string> out;
        for (const std::string& body : passthroughs()) {
            out.push_back(member(body, {"param"}));
        }
        return out;
    }
    std::string lastInner() {
        const auto all = innerRequests();
        return all.empty() ? std::string() : all.back();
    }
    // The platform's own requests (those the server answered itself).
    std::vector<zorvapeer::Seen> serverRequests() { return server_->requests(); }

    coretest::ContextWithStores c_;
    ZorvaAppContextInternal* context_ = &c_.context;
    ZorvaAppContext* handle_ = &context_;
    ZorvaEmbeddedSchemaSource schemas_;
    std::unique_ptr<devicepeer::DevicePeer> device_;
    std::unique_ptr<zorvapeer::ServerPeer> server_;
};

}  // namespace devicetasks
