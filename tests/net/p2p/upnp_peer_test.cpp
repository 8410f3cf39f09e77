#include "net/p2p/upnp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "peers/netns.h"
#include "peers/process.h"

// miniupnpc's reads of its unterminated receive buffer are the library's (support/asan.supp).
extern "C" const char* __asan_default_options() {
    return "suppressions=" ZORVA_ASAN_SUPPRESSIONS;
}

namespace {

const char kClientAddress[] = "192.168.77.2";
const char kGatewayAddress[] = "192.168.77.1";
const char kExternalAddress[] = "10.0.0.1";
const char kUuid[] = "3f6c2a10-uuid-ours";

// The client's LAN namespace and the NAT namespace beyond it that holds the test's gateway.
// Nothing links either to the host's namespace; the client's default route points at the
// gateway, which is where its SSDP multicast goes.
class UpnpGatewayPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_lab.add("cli"));
        ASSERT_TRUE(m_lab.add("nat"));
        ASSERT_TRUE(m_lab.link("cli", "zu0", "nat", "zg0"));
        ASSERT_TRUE(m_lab.address("cli", "zu0", std::string(kClientAddress) + "/24"));
        ASSERT_TRUE(m_lab.address("nat", "zg0", std::string(kGatewayAddress) + "/24"));
        ASSERT_TRUE(m_lab.route("cli", {"default", "via", kGatewayAddress}));
        char dir[] = "/tmp/zorvaupnpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_calls = m_dir + "/calls";
        // The namespaces are ours, so discovery may go out there.
        unsetenv("ZORVA_UPNP_DISCOVERY");
    }
    void TearDown() override {
        m_gateway.stop();
        setenv("ZORVA_UPNP_DISCOVERY", "off", 1);
        std::string rm = "rm -rf " + m_dir;
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }

    void startGateway(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {
            peers::python(), peers::scriptDir() + "/upnp_gateway_peer.py",
            "--address",     kGatewayAddress,
            "--external-ip", kExternalAddress,
            "--calls",       m_calls};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_gateway.start(m_lab.execArgv("nat", argv)));
        ASSERT_TRUE(m_gateway.waitForOutput("ready", 10000)) << m_gateway.output();
    }

    // Runs `work` on a thread that has entered the client's namespace.
    template <typename Work>
    auto inClient(Work work) {
        return std::async(std::launch::async,
                          [this, work] {
                              if (!m_lab.enter("cli")) {
                                  ADD_FAILURE() << "cannot enter the client namespace";
                              }
                              return work();
                          })
            .get();
    }

    // The recorded SOAP calls, one JSON line each.
    std::vector<std::string> calls(const std::string& action) const {
        std::ifstream in(m_calls);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"action\": \"" + action + "\"") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The gateway faces a private address, so upnpc takes it for not connected: -i goes on.
    std::string upnpcList() {
        const testenv::ProcessResult r = m_lab.run("cli", {"upnpc", "-i", "-l"}, 20000);
        return r.out + r.err;
    }

    peers::NetnsLab m_lab;
    peers::Process m_gateway;
    std::string m_dir;
    std::string m_calls;
};

std::string listed(upnp_mapping* list) {
    std::ostringstream out;
    for (upnp_mapping* m = list; m != nullptr; m = m->next) {
        out << m->externalPort << "->" << m->internalClient << ":" << m->internalPort << " "
            << m->protocol << " " << m->description << "\n";
    }
    return out.str();
}

TEST_F(UpnpGatewayPeer, AnyPortMappingListedAndDeleted) {
    // Discovery finds the gateway, the any-port mapping returns the port the gateway chose,
    // with the client's description, UDP and lease 0; upnpc sees it; deleting removes it.
    startGateway({"--any-port-shift", "7"});
    struct Outcome {
        int discovered = -1;
        std::string external;
        std::string lan;
        int port = -1;
        std::string before;
        std::string after;
    };
    Outcome outcome = inClient([] {
        Outcome o;
        upnp_ctx ctx;
        o.discovered = upnp_discover(&ctx);
        char external[40] = {0};
        if (upnp_get_external_ip(external, &ctx) == 0) {
            o.external = external;
        }
        o.lan = ctx.lanAddress;
        o.port = upnp_add_mapping(&ctx, kUuid, kClientAddress, 40000, 40000, 1);
        upnp_mapping* list = upnp_list_mappings(&ctx);
        o.before = listed(list);
        upnp_free_mappings(list);
        upnp_delete_mapping(&ctx, o.port);
        list = upnp_list_mappings(&ctx);
        o.after = listed(list);
        upnp_free_mappings(list);
        upnp_release(&ctx);
        return o;
    });
    ASSERT_EQ(outcome.discovered, 0) << m_gateway.output();
    EXPECT_EQ(outcome.external, kExternalAddress);
    EXPECT_EQ(outcome.lan, kClientAddress);
    EXPECT_EQ(outcome.port, 40007);
    EXPECT_EQ(outcome.before,
              std::string("40007->") + kClientAddress + ":40000 UDP zorvap2p-" + kUuid + "\n");
    EXPECT_EQ(outcome.after, "");

    auto any = calls("AddAnyPortMapping");
    ASSERT_EQ(any.size(), 1u);
    for (const char* field :
         {"\"NewExternalPort\": \"40000\"", "\"NewInternalPort\": \"40000\"",
          "\"NewProtocol\": \"UDP\"", "\"NewLeaseDuration\": \"0\"", "\"NewRemoteHost\": \"\"",
          "\"NewInternalClient\": \"192.168.77.2\""}) {
        EXPECT_NE(any[0].find(field), std::string::npos) << field << " in " << any[0];
    }
    EXPECT_NE(any[0].find(std::string("zorvap2p-") + kUuid), std::string::npos);
    auto deleted = calls("DeletePortMapping");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_NE(deleted[0].find("\"NewExternalPort\": \"40007\""), std::string::npos);
    EXPECT_NE(deleted[0].find("\"NewProtocol\": \"UDP\""), std::string::npos);
    EXPECT_TRUE(calls("AddPortMapping").empty());
}

TEST_F(UpnpGatewayPeer, FixedPortMappingWhenAnyPortIsRefusedAndUpnpcSeesIt) {
    // A gateway without the any-port action: that call fails, the fixed-port one maps exactly
    // the wished port, and Debian's upnpc lists what we mapped.
    startGateway({"--refuse-any"});
    auto ports = inClient([] {
        upnp_ctx ctx;
        std::vector<int> out;
        out.push_back(upnp_discover(&ctx));
        out.push_back(upnp_add_mapping(&ctx, kUuid, kClientAddress, 41000, 41000, 1));
        out.push_back(upnp_add_mapping(&ctx, kUuid, kClientAddress, 41000, 41000, 0));
        // Deleting port 0 asks nothing of the gateway.
        out.push_back(upnp_delete_mapping(&ctx, 0));
        upnp_release(&ctx);
        return out;
    });
    EXPECT_EQ(ports, (std::vector<int>{0, -1, 41000, 0}));
    EXPECT_EQ(calls("AddAnyPortMapping").size(), 1u);
    EXPECT_EQ(calls("AddPortMapping").size(), 1u);
    EXPECT_TRUE(calls("DeletePortMapping").empty());
    const std::string list = upnpcList();
    EXPECT_NE(list.find("UDP 41000->192.168.77.2:41000"), std::string::npos) << list;
    EXPECT_NE(list.find(std::string("zorvap2p-") + kUuid), std::string::npos) << list;
    EXPECT_NE(list.find("ExternalIPAddress = 10.0.0.1"), std::string::npos) << list;
}

TEST_F(UpnpGatewayPeer, CleanupDeletesExactlyThisClientsMappings) {
    // Mappings of this UUID go, those of another UUID and of a longer description stay.
    const std::string ours = std::string("zorvap2p-") + kUuid;
    startGateway({"--mapping", "50001:192.168.77.2:50001:" + ours, "--mapping",
                  "50002:192.168.77.9:50002:zorvap2p-other-uuid", "--mapping",
                  "50003:192.168.77.2:50003:" + ours, "--mapping",
                  "50004:192.168.77.2:50004:" + ours + "-x"});
    const int deleted = inClient([] { return upnp_cleanup_run(kUuid); });
    EXPECT_EQ(deleted, 2);
    auto removed = calls("DeletePortMapping");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_NE(removed[0].find("\"50001\""), std::string::npos);
    EXPECT_NE(removed[1].find("\"50003\""), std::string::npos);
    const std::string list = upnpcList();
    EXPECT_NE(list.find("50002->192.168.77.9:50002"), std::string::npos) << list;
    EXPECT_NE(list.find("50004->192.168.77.2:50004"), std::string::npos) << list;
    EXPECT_EQ(list.find("50001->"), std::string::npos) << list;
}

TEST_F(UpnpGatewayPeer, NoGatewayMeansNoMapping) {
    // Without a gateway the discovery and the clean-up fail and nothing is mapped.
    auto results = inClient([] {
        upnp_ctx ctx;
        std::vector<int> out;
        out.push_back(upnp_discover(&ctx));
        out.push_back(upnp_add_mapping(&ctx, kUuid, kClientAddress, 42000, 42000, 1));
        out.push_back(upnp_cleanup_run(kUuid));
        char external[40];
        out.push_back(upnp_get_external_ip(external, &ctx));
        return out;
    });
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, -1}));
}

TEST(UpnpDescription, ExactTextAndBounds) {
    // The description is the three texts joined; one that does not fit is refused, not cut.
    char out[80];
    EXPECT_EQ(upnp_description(out, sizeof(out), "abc"), 12);
    EXPECT_STREQ(out, "zorvap2p-abc");
    char small[12];
    EXPECT_EQ(upnp_description(small, sizeof(small), "abc"), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(upnp_description(out, sizeof(out), std::string(71, 'u').c_str()), -1);
}

}  // namespace
