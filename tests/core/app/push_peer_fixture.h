#pragma once

// The push service's peers for the core's tests: the cloud-account and hosted services (one
// management-server peer over HTTPS) bound to a context with its stores, the python push peer
// trusted by a pin for its port, the push manager set up for the context, and the alert
// broadcasts the context's flinger saw.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/context_fixture.h"
#include "core/app/zorvapushmanager.h"
#include "peers/process.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "util/net/kxsslcontextstore.h"

namespace pushtest {

using coretest::cloudCerts;
using zorvapeer::Reply;

// Where the cloud-account comm posts its method form: the root with the identity query.
inline constexpr char kAccountPath[] =
    "/?appType=Zorva_Windows&termID=T-1&ospf=Windows%2012&appVer=3.1.0&model=pc";

class PushPeerFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloudCerts().made);
        ASSERT_TRUE(pushPki_.makeSelfSigned("push", "IP:127.0.0.1", &pushCert_));
    }
    void TearDown() override {
        ZorvaPushManager::ReleaseInstance();
        if (pushPort_ != 0) {
            KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", pushPort_);
        }
    }

    // The push peer playing the lines after its login reply, trusted by a pin for its port.
    void startPushPeer(const std::vector<std::string>& lines, int loginStatus = 0,
                       const char* scenario = "lines") {
        const std::string dir = testenv::makeTempDir("pushlines");
        const std::string path = dir + "/frames";
        std::ofstream out(path);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
        out.close();
        ASSERT_TRUE(peers::startPythonPeer(
            &pushPeer_, "push_peer.py",
            {"--cert", pushCert_.cert, "--key", pushCert_.key, "--scenario", scenario, "--lines",
             path, "--login-status", std::to_string(loginStatus), "--lifetime", "60"},
            &pushPort_));
        ASSERT_EQ(
            0, KXSSLContextStore::Get()->PinCertificate(
                   "127.0.0.1", pushPort_, peers::OpensslPki::fingerprint(pushCert_.cert).c_str()));
    }
    // The cloud-account and hosted comms, both on one management-server peer.
    void startServices(const std::vector<Reply>& script) {
        service_ = std::make_unique<zorvapeer::ServerPeer>(script, cloudCerts().service);
        ASSERT_TRUE(service_->started());
        auto hosted = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(hosted.get(), commschema::zorvaCloudSchema(),
                                            commschema::zorvaCloudMessages()));
        c_.context.SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(hosted.get(), "localhost", service_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(hosted));
        auto account = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(account.get(), commschema::cloudAccountSchema(),
                                            commschema::cloudAccountMessages()));
        c_.context.SetCloudComm(
            std::make_unique<KXWCOMMHLCLOUD>(account.get(), "localhost", service_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT, std::move(account));
        ASSERT_EQ(0, c_.context.SetAppInfo("pc", "12", "12", "Zorva", "3.1.0", "310", "T-1",
                                           nullptr, nullptr));
        ASSERT_EQ(0, c_.context.SetupAlertPushContext());
        manager_ = c_.context.GetPushManager();
        ASSERT_NE(nullptr, manager_);
    }
    std::vector<coretest::Broadcast> alerts(size_t count, int waitMs) {
        std::vector<coretest::Broadcast> found;
        testenv::eventually(
            [&] {
                found.clear();
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.queue == ZORVA_QUEUE_ALERT) {
                        found.push_back(b);
                    }
                }
                return found.size() >= count;
            },
            waitMs);
        return found;
    }

    coretest::ContextWithStores c_;
    peers::OpensslPki pushPki_{"corepushpki"};
    peers::CertFiles pushCert_;
    peers::Process pushPeer_;
    int pushPort_ = 0;
    std::unique_ptr<zorvapeer::ServerPeer> service_;
    ZorvaPushManager* manager_ = nullptr;
};

// A push notice of the kind, as the push peer sends it.
inline std::string notice(int id, const char* type, int64_t logId, int64_t logTime,
                          const char* device) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"params":{"title":"T","body":"B","protocolVersion":"1.0","extParameters":{)"
           R"("msgType":")" +
           type + R"(","logId":)" + std::to_string(logId) + R"(,"logTime":)" +
           std::to_string(logTime) +
           R"(,"msgTime":1,"rootProjectId":"root-1","projectId":"p-1","devId":")" + device +
           R"(","devType":"ipc","devName":"Door","readMark":0,"screenWarningMark":0,)"
           R"("videoMark":1,"resources":["r1"],"attachments":{"msgType":2,"msgSubType":5}}}})";
}

}  // namespace pushtest
