#pragma once

// The onboarding tasks against real peers: the device peer (tests/peers/ipc_device_peer.py,
// with its own 1024-bit key) reached directly on loopback as a LAN device, and the
// management-server peer as the private server or the cloud's management service. The context
// has its stores and its onboarding context; the messages of a task come to the test's queue
// (tasks run directly) or to the app queue (API rows).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/device_peer.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "peers/servers.h"
#include "records/ipcdevice.h"
#include "support/test_env.h"

namespace onboardtest {

using platformtest::failed;
using platformtest::ok;
using platformtest::Posted;
using zorvapeer::Reply;

inline constexpr char kUser[] = "admin";

inline std::string manager(const std::string& method) {
    return "/vurn/deviceManager/v1/" + method;
}

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cloud's management schema with the device moves of the self-hosted one added, which the
// hosted schema does not declare.
inline std::string cloudSchemaWithMoves() {
    std::string cloud(commschema::zorvaCloudSchema());
    const std::string server(commschema::zorvaServerSchema());
    const std::string anchor = "setCurrentProject 6\n";
    cloud.insert(cloud.find(anchor) + anchor.size(),
                 "moveDeviceListToProject 6\nmoveDeviceListToRegion 6\n");
    for (const char* method : {"moveDeviceListToProject", "moveDeviceListToRegion"}) {
        const size_t from = server.find(std::string("start comm ") + method + "\n");
        const size_t to = server.find("end comm\n", from);
        cloud += "\n" + server.substr(from, to + 9 - from);
    }
    return cloud;
}

class OnboardPeerTest : public platformtest::PlatformTaskPeerTest {
protected:
    void SetUp() override {
        PlatformTaskPeerTest::SetUp();
        ASSERT_EQ(0, c_.context.SetupOnboardContext());
        c_.context.SetSchemaSource(&schemas_);
        ASSERT_NE(nullptr, c_.context.GetDeviceCommModel());
    }

    // The device peer with its replies (module objects of its gets) and further options.
    void startDevice(const std::string& replies, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--replies", platformWrite(replies)};
        args.insert(args.end(), extra.begin(), extra.end());
        device_ = std::make_unique<devicepeer::DevicePeer>(args);
        ASSERT_TRUE(device_->started());
    }
    // A cloud account whose management comm also knows the device moves.
    void cloudWithMoves(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script, coretest::cloudCerts().service);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), cloudSchemaWithMoves(),
                                            commschema::zorvaCloudMessages()));
        c_.context.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(schema.get(), "localhost", peer_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
        c_.account()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);
    }

    // Gives the record a LAN link to the device peer (as the bind by IP does).
    void attach(IPCDevice* record, const char* password, int type = 0) {
        ZorvaBindRecord_s bind{};
        bind.iPort = device_->port();
        bind.iDeviceType = type;
        std::snprintf(bind.szIP, sizeof(bind.szIP), "127.0.0.1");
        std::snprintf(bind.szUser, sizeof(bind.szUser), "%s", kUser);
        std::snprintf(bind.szPassword, sizeof(bind.szPassword), "%s", password);
        IPCAttachInfo_s link{};
        ASSERT_EQ(0, c_.context.AttachDeviceComm(record, &bind, &link));
    }

    // The results that reached the app queue for the request, once `count` have arrived.
    std::vector<coretest::Broadcast> appMessages(uint32_t id, size_t count = 1,
                                                 int timeoutMs = 60000) {
        std::vector<coretest::Broadcast> mine;
        testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                mine.clear();
                for (const coretest::Broadcast& b : c_.seen) {
                    if (static_cast<uint32_t>(b.id) == id) {
                        mine.push_back(b);
                    }
                }
                return mine.size() >= count;
            },
            timeoutMs);
        EXPECT_GE(mine.size(), count) << "request " << id;
        return mine;
    }
    // Whether a message of the request reached the app queue, waiting up to `waitMs`.
    bool arrived(uint32_t id, int waitMs) {
        return testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (static_cast<uint32_t>(b.id) == id) {
                        return true;
                    }
                }
                return false;
            },
            waitMs);
    }

    // The device's requests whose body names `part`.
    std::vector<std::string> deviceRequests(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& [path, body] : device_->requests()) {
            if (has(body, part)) {
                out.push_back(body);
            }
        }
        return out;
    }

    static std::string platformWrite(const std::string& text) {
        const std::string path = testenv::makeTempDir("onboardreplies") + "/replies";
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
        return path;
    }

    ZORVAONBOARDCONTEXT* onboard() { return c_.context.GetOnboardContext(); }

    ZorvaEmbeddedSchemaSource schemas_;
    std::unique_ptr<devicepeer::DevicePeer> device_;
};

}  // namespace onboardtest
