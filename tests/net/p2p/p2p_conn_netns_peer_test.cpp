// The P2P connection through two NATs, in namespaces of the test: the client behind one
// nftables masquerade with a router's stateful input filter, the device-role peer behind another
// (no port forward: the punch alone opens the way), and between them an "internet"
// namespace with documentation-range addresses only, holding coturn (two addresses) and the
// cloud peer (TLS). Nothing links a namespace to the host's. The test runs the client's side
// from a thread inside the client's namespace and reads the stream through the bridge.

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/upnp.h"
#include "peers/capture.h"
#include "peers/netns.h"
#include "peers/p2p_pattern.h"
#include "peers/process.h"
#include "relay/relay_peer_harness.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"

namespace {

using namespace relaytest;

const char kSid[] = "sid-nat-77";
const char kCloud[] = "192.0.2.1";
const char kStun[] = "192.0.2.10";
const char kStunOther[] = "192.0.2.11";
const char kDeviceLan[] = "192.168.20.2";
const char kDeviceNat[] = "203.0.113.1";
const char kUuid[] = "uuid-netns";

// A home router's rules: masquerade out of `outside`, and the usual stateful filter that drops
// what arrives there unasked. The filter matters for hole punching: a datagram that reaches the
// router before its own host has sent to that peer would otherwise be confirmed as an inbound
// conntrack entry, and the host's next datagram to that peer could not keep its source port
// (the entry holds the tuple), so it would leave from a random port that the peer never hears
// of. Dropped before it is confirmed, it leaves no entry, and the mapping keeps the host's port
// for every destination (a port-restricted cone).
std::string masquerade(const std::string& outside) {
    return "table ip zorvanat {\n"
           "  chain post {\n"
           "    type nat hook postrouting priority 100; policy accept;\n"
           "    oifname \"" +
           outside +
           "\" masquerade\n"
           "  }\n"
           "  chain in {\n"
           "    type filter hook input priority 0; policy accept;\n"
           "    iifname \"" +
           outside +
           "\" ct state established,related accept\n"
           "    iifname \"" +
           outside +
           "\" drop\n"
           "  }\n"
           "}\n";
}

// A value of the cloud's printed request body.
std::string jsonValue(const std::string& body, const char* key) {
    const std::string needle = std::string("\"") + key + "\":";
    const size_t at = body.find(needle);
    if (at == std::string::npos) {
        return "";
    }
    size_t start = at + needle.size();
    while (start < body.size() && body[start] == ' ') {
        ++start;
    }
    if (body[start] == '"') {
        ++start;
        return body.substr(start, body.find('"', start) - start);
    }
    return body.substr(start, body.find_first_of(",}", start) - start);
}

std::string readyAnswer(int port) {
    return jsonReply(std::string(R"({"error_code":0,"result":{"responseData":{"error_code":0,)") +
                     R"("result":{"sid":")" + kSid + R"(","is_ready":1,"pub_ip":")" + kDeviceNat +
                     R"(","pub_port":)" + std::to_string(port) + R"(,"pri_ip":")" + kDeviceLan +
                     R"(","pri_port":)" + std::to_string(port) + R"(,"nat_type":3}}}})");
}

std::string notReady() {
    return jsonReply(std::string(R"({"error_code":0,"result":{"responseData":{"error_code":0,)") +
                     R"("result":{"sid":")" + kSid + R"(","is_ready":0}}}})");
}

Entry bodyEntry(const std::string& method, const std::string& reply) {
    Entry e;
    e.match = "/passthrough";
    e.reply = reply;
    e.bodyMatch = method;
    return e;
}

// Sends `bytes` of stream `seed` into the socket while reading `expect` bytes of stream
// `expectSeed`; true when both went through unchanged.
bool exchange(int fd, uint64_t bytes, uint32_t seed, uint64_t expect, uint32_t expectSeed) {
    std::thread writer([&] {
        uint8_t block[65536];
        for (uint64_t sent = 0; sent < bytes;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), bytes - sent));
            for (size_t i = 0; i < n; ++i) {
                block[i] = peers::p2pPatternByte(sent + i, seed);
            }
            for (size_t done = 0; done < n;) {
                const ssize_t w = send(fd, block + done, n - done, MSG_NOSIGNAL);
                if (w <= 0) {
                    return;
                }
                done += static_cast<size_t>(w);
            }
            sent += n;
        }
    });
    uint64_t got = 0;
    bool same = true;
    uint8_t buffer[65536];
    while (got < expect) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            same = same &&
                   buffer[i] == peers::p2pPatternByte(got + static_cast<uint64_t>(i), expectSeed);
        }
        got += static_cast<uint64_t>(n);
    }
    writer.join();
    return same && got == expect;
}

struct Outcome {
    int bridge = 0;
    bool exchanged = false;
};

class P2pThroughNats : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki().made);
        static const bool added = KXSSLContextStore::Get()->AddDomain(
                                      kCloud, testenv::readFile(pki().root.cert).c_str()) == 0;
        ASSERT_TRUE(added);
        p2p_mw_reset_config();
        nat_worker_set_classifier_for_test([](const char*, int) { return 6; });
        m_dir = testenv::makeTempDir("p2pnat");
    }
    void TearDown() override {
        p2p_mw_set_control_host_for_test(nullptr);
        nat_worker_set_classifier_for_test(nullptr);
        setenv("ZORVA_UPNP_DISCOVERY", "off", 1);
        const std::string rm = "rm -rf " + m_dir;
        (void)std::system(rm.c_str());
    }

    // The namespaces. With `upnp` the client's NAT faces the internet with a private address
    // that its UPnP gateway reports, so every gateway reply stays private.
    void build(bool upnp, int lossPercent = 0) {
        const std::string natOutside = upnp ? "10.0.0.1" : "198.51.100.1";
        const std::string inetSide = upnp ? "10.0.0.254" : "198.51.100.254";
        const std::string prefix = upnp ? "/24" : "/24";
        for (const char* ns : {"cli", "natc", "inet", "natd", "dev"}) {
            ASSERT_TRUE(m_lab.add(ns));
        }
        ASSERT_TRUE(m_lab.link("cli", "zc0", "natc", "zn0"));
        ASSERT_TRUE(m_lab.link("natc", "zn1", "inet", "zi0"));
        ASSERT_TRUE(m_lab.link("inet", "zi1", "natd", "zd1"));
        ASSERT_TRUE(m_lab.link("natd", "zd0", "dev", "zv0"));
        ASSERT_TRUE(m_lab.address("cli", "zc0", "192.168.10.2/24"));
        ASSERT_TRUE(m_lab.address("natc", "zn0", "192.168.10.1/24"));
        ASSERT_TRUE(m_lab.address("natc", "zn1", natOutside + prefix));
        ASSERT_TRUE(m_lab.address("inet", "zi0", inetSide + prefix));
        ASSERT_TRUE(m_lab.address("inet", "zi1", "203.0.113.254/24"));
        ASSERT_TRUE(m_lab.address("natd", "zd1", std::string(kDeviceNat) + "/24"));
        ASSERT_TRUE(m_lab.address("natd", "zd0", "192.168.20.1/24"));
        ASSERT_TRUE(m_lab.address("dev", "zv0", std::string(kDeviceLan) + "/24"));
        for (const char* a : {"192.0.2.1/32", "192.0.2.10/32", "192.0.2.11/32"}) {
            ASSERT_TRUE(m_lab.address("inet", "lo", a));
        }
        ASSERT_TRUE(m_lab.route("cli", {"default", "via", "192.168.10.1"}));
        ASSERT_TRUE(m_lab.route("natc", {"default", "via", inetSide}));
        ASSERT_TRUE(m_lab.route("natd", {"default", "via", "203.0.113.254"}));
        ASSERT_TRUE(m_lab.route("dev", {"default", "via", "192.168.20.1"}));
        for (const char* ns : {"natc", "inet", "natd"}) {
            ASSERT_TRUE(m_lab.sysctl(ns, "net.ipv4.ip_forward", "1"));
        }
        ASSERT_TRUE(m_lab.nft("natc", masquerade("zn1")));
        ASSERT_TRUE(m_lab.nft("natd", masquerade("zd1")));

        if (lossPercent > 0) {
            // The kernel has no netem: a random drop of forwarded UDP stands in for loss.
            ASSERT_TRUE(m_lab.nft("inet",
                                  "table ip zorvaloss {\n"
                                  "  chain lossy {\n"
                                  "    type filter hook forward priority 0;\n"
                                  "    meta l4proto udp numgen random mod 100 < " +
                                      std::to_string(lossPercent) +
                                      " drop\n"
                                      "  }\n"
                                      "}\n"));
        }
        ASSERT_TRUE(m_coturn.start(m_lab.execArgv(
            "inet", {"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                     "--log-file=stdout", "--pidfile=" + m_dir + "/turnserver.pid",
                     "--userdb=" + m_dir + "/turndb", std::string("--listening-ip=") + kStun,
                     std::string("--listening-ip=") + kStunOther, "--listening-port=3478",
                     "--alt-listening-port=3479"})));
        ASSERT_TRUE(m_coturn.waitForOutput("IO method (admin thread)", 10000)) << m_coturn.output();
    }

    // The cloud peer in the internet namespace with this script.
    void startCloud(const std::vector<Entry>& script) {
        cJSON* list = cJSON_CreateArray();
        for (const Entry& e : script) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "match", e.match.c_str());
            cJSON_AddStringToObject(item, "reply", e.reply.c_str());
            cJSON_AddStringToObject(item, "body_match", e.bodyMatch.c_str());
            cJSON_AddBoolToObject(item, "repeat", e.repeat);
            cJSON_AddItemToArray(list, item);
        }
        char* text = cJSON_PrintUnformatted(list);
        std::ofstream(m_dir + "/script") << text;
        cJSON_free(text);
        cJSON_Delete(list);
        ASSERT_TRUE(m_cloud.start(m_lab.execArgv(
            "inet", {peers::python(), peers::scriptDir() + "/relay_peer.py", "--cert",
                     pki().otherName.cert, "--key", pki().otherName.key, "--script",
                     m_dir + "/script", "--host", kCloud, "--port", "443"})));
        ASSERT_TRUE(m_cloud.waitForOutput("PORT 443", 10000)) << m_cloud.output();
        p2p_mw_set_control_host_for_test(kCloud);
    }

    // Starts the device-role peer on the device's LAN, sending and expecting `bytes` of the
    // pattern streams (over QUIC with `quic`); true once it announced its port.
    bool startDevice(peers::Process& device, uint64_t bytes, bool quic = false) {
        std::vector<std::string> argv = {ZORVA_P2P_DEVICE_PEER,
                                         "--sid",
                                         kSid,
                                         "--bind",
                                         kDeviceLan,
                                         "--port",
                                         "40400",
                                         "--peer-file",
                                         m_dir + "/peer",
                                         "--send",
                                         std::to_string(bytes),
                                         "--seed",
                                         "13",
                                         "--expect",
                                         std::to_string(bytes),
                                         "--expect-seed",
                                         "11",
                                         "--linger",
                                         "120000"};
        if (quic) {
            argv.push_back("--quic");
            argv.push_back("1");
        }
        return device.start(m_lab.execArgv("dev", argv)) &&
               device.waitForOutput("PORT 40400", 10000);
    }

    // Copies the client's public address from its P2P request to the device's peer file.
    std::thread relayCandidate() {
        return std::thread([this] {
            for (int i = 0; i < 400; ++i) {
                const std::string out = m_cloud.output();
                const size_t at = out.find("request_p2p");
                // The device starts when the cloud tells the client it is ready.
                size_t polls = 0;
                for (size_t p = 0; (p = out.find("is_p2p_ready", p)) != std::string::npos; ++p) {
                    ++polls;
                }
                if (at != std::string::npos && polls >= 2) {
                    // The body is printed as a JSON string: its quotes come escaped.
                    std::string line = out.substr(at, out.find('\n', at) - at);
                    line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
                    std::ofstream(m_dir + "/peer")
                        << jsonValue(line, "pub_ip") << " " << jsonValue(line, "pub_port") << "\n";
                    return;
                }
                usleep(50000);
            }
        });
    }

    p2p_mw_connect_info info(bool upnp) {
        p2p_mw_connect_info i{};
        std::strcpy(i.clientType, "app/1.0");
        std::strcpy(i.accountToken, "ACCOUNT");
        std::strcpy(i.userName, "user@example");
        std::strcpy(i.deviceId, "2002");
        std::strcpy(i.channels, "1");
        i.relayVersion = m_relayVersion;
        i.channelId = 1;
        i.openTimeout = 30000;
        i.punchTimeout = 20000;
        i.clientUuid = kUuid;
        i.clientModel = "Linux";
        i.fileId = "";
        m_stun = std::string(kStun) + ":3478";
        i.serverAddress = m_stun.c_str();
        (void)upnp;
        return i;
    }

    // Runs the client inside its namespace: init, connect, exchange through the bridge, close.
    Outcome runClient(bool upnp, uint64_t bytes, uint64_t expect,
                      const std::function<void()>& beforeClose) {
        return std::async(std::launch::async,
                          [&] {
                              Outcome o;
                              if (!m_lab.enter("cli")) {
                                  return o;
                              }
                              if (upnp) {
                                  unsetenv("ZORVA_UPNP_DISCOVERY");
                              }
                              if (p2p_mw_init(kUuid) != 0) {
                                  return o;
                              }
                              // New slots map ports only once the start-up clean-up has ended.
                              testenv::eventually([] { return upnp_cleanup_done(); }, 15000);
                              p2p_mw_connect_info i = info(upnp);
                              p2p_mw_handle handle{};
                              if (p2p_mw_create(&i, &handle) == 0) {
                                  const int r = p2p_mw_connect(&i, &handle);
                                  o.bridge = r == 0 ? handle.bridgePort : r;
                              }
                              if (o.bridge > 0) {
                                  const int fd = connectBridge(o.bridge);
                                  o.exchanged = fd >= 0 && exchange(fd, bytes, 11, expect, 13);
                                  // The tunnel may still hold the end of what we sent.
                                  beforeClose();
                                  if (fd >= 0) {
                                      close(fd);
                                  }
                              }
                              p2p_mw_close(&handle);
                              p2p_mw_cleanup();
                              return o;
                          })
            .get();
    }

    int m_relayVersion = 3;  // 4: the tunnel runs QUIC
    peers::NetnsLab m_lab;
    peers::Process m_coturn;
    peers::Process m_cloud;
    std::string m_dir;
    std::string m_stun;
};

TEST_F(P2pThroughNats, PunchAndCarryBothWaysThroughTwoMasquerades) {
    // Negotiation, punch and UDT through both NATs; 50 MB each way byte-exact through the bridge;
    // the connection type is not "private" (1) through the NATs.
    constexpr uint64_t kBytes = 50ull << 20;
    build(false);
    startCloud({bodyEntry("request_p2p", notReady()), bodyEntry("is_p2p_ready", notReady()),
                bodyEntry("is_p2p_ready", readyAnswer(40400))});
    peers::Process device;
    ASSERT_TRUE(startDevice(device, kBytes)) << device.output();
    std::thread relay = relayCandidate();
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    const Outcome o =
        runClient(false, kBytes, kBytes, [&] { device.waitForOutput("DONE", 30000); });
    KXWLogSetModule(0, 12);
    relay.join();
    ASSERT_GT(o.bridge, 0) << o.bridge << "\n"
                           << device.output() << "\n"
                           << log.text() << "\n"
                           << m_cloud.output() << "\n"
                           << testenv::readFile(m_dir + "/peer");
    EXPECT_TRUE(o.exchanged);
    EXPECT_TRUE(device.waitForOutput("pattern-ok", 10000)) << device.output();
    EXPECT_NE(device.output().find("CONNECTED 198.51.100.1:"), std::string::npos)
        << device.output();
    EXPECT_NE(log.text().find("base fd connected, type"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("connected, type 1\n"), std::string::npos) << log.text();
}

TEST_F(P2pThroughNats, VersionFourCarriesTheStreamOverQuic) {
    // Relay version 4: the tunnel runs QUIC to the device-role peer's QUIC server through both
    // NATs, 4 MB each way byte-exact; on the internet link tshark sees long-header datagrams of
    // version FF 00 00 12.
    constexpr uint64_t kBytes = 4ull << 20;
    m_relayVersion = 4;
    build(false);
    startCloud({bodyEntry("request_p2p", notReady()), bodyEntry("is_p2p_ready", notReady()),
                bodyEntry("is_p2p_ready", readyAnswer(40400))});
    const std::string pcap = m_dir + "/quic.pcap";
    // The marks go out of zi1 to the device's NAT, whose filter drops them.
    peers::PacketCapture capture(&m_lab, "inet", kDeviceNat);
    ASSERT_TRUE(capture.start("zi1", "udp", pcap)) << capture.output();
    peers::Process device;
    ASSERT_TRUE(startDevice(device, kBytes, true)) << device.output();
    std::thread relay = relayCandidate();
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    const Outcome o =
        runClient(false, kBytes, kBytes, [&] { device.waitForOutput("DONE", 60000); });
    KXWLogSetModule(0, 12);
    relay.join();
    ASSERT_TRUE(capture.stop()) << capture.output();
    ASSERT_GT(o.bridge, 0) << o.bridge << "\n" << device.output() << "\n" << log.text();
    EXPECT_TRUE(o.exchanged);
    EXPECT_TRUE(device.waitForOutput("pattern-ok", 10000)) << device.output();
    EXPECT_NE(device.output().find("CONNECTED 198.51.100.1:"), std::string::npos)
        << device.output();

    const testenv::ProcessResult read = testenv::runProcess(
        {"tshark", "-n", "-r", pcap, "-T", "fields", "-e", "udp.payload"}, {}, 60000);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    size_t longHeaders = 0;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        line.erase(std::remove(line.begin(), line.end(), ':'), line.end());
        if (line.size() >= 10 && std::strchr("cdefCDEF", line[0]) != nullptr &&
            (line.compare(2, 8, "ff000012") == 0 || line.compare(2, 8, "FF000012") == 0)) {
            ++longHeaders;
        }
    }
    EXPECT_GE(longHeaders, 2u) << read.out.substr(0, 2000);
}

TEST_F(P2pThroughNats, TwoPercentLossOnTheInternetLinksStaysByteExact) {
    // 2 % of the UDP datagrams crossing the internet namespace are dropped: 10 MB each way still
    // arrive unchanged.
    constexpr uint64_t kBytes = 10ull << 20;
    build(false, 2);
    startCloud({bodyEntry("request_p2p", notReady()), bodyEntry("is_p2p_ready", notReady()),
                bodyEntry("is_p2p_ready", readyAnswer(40400))});
    peers::Process device;
    ASSERT_TRUE(startDevice(device, kBytes)) << device.output();
    std::thread relay = relayCandidate();
    const Outcome o =
        runClient(false, kBytes, kBytes, [&] { device.waitForOutput("DONE", 60000); });
    relay.join();
    ASSERT_GT(o.bridge, 0) << o.bridge << "\n" << device.output();
    EXPECT_TRUE(o.exchanged);
    EXPECT_TRUE(device.waitForOutput("pattern-ok", 10000)) << device.output();
}

TEST_F(P2pThroughNats, BothEndsOnOneLanConnectAsPrivate) {
    // The device sits on the client's LAN and the cloud names its LAN address: the punch
    // requests meet there and the connection type is 1.
    build(false);
    ASSERT_TRUE(m_lab.address("cli", "zc0", "192.168.10.3/24"));
    startCloud({bodyEntry("request_p2p", notReady()), bodyEntry("is_p2p_ready", notReady()),
                bodyEntry("is_p2p_ready",
                          jsonReply(std::string(R"({"error_code":0,"result":{"responseData":)") +
                                    R"({"error_code":0,"result":{"sid":")" + kSid +
                                    R"(","is_ready":1,"pub_ip":"192.168.10.3","pub_port":40400,)"
                                    R"("pri_ip":"192.168.10.3","pri_port":40400}}}})"))});
    peers::Process device;
    ASSERT_TRUE(device.start(m_lab.execArgv(
        "cli", {ZORVA_P2P_DEVICE_PEER, "--sid", kSid, "--bind", "192.168.10.3", "--port", "40400",
                "--peer-file", m_dir + "/peer", "--linger", "120000"})));
    ASSERT_TRUE(device.waitForOutput("PORT 40400", 10000)) << device.output();
    std::thread relay = relayCandidate();
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    // The client's side of the rendezvous can end before the device's: closing at once would
    // leave the device's handshake unanswered.
    const Outcome o = runClient(false, 0, 0, [&] { device.waitForOutput("CONNECTED", 15000); });
    KXWLogSetModule(0, 12);
    relay.join();
    ASSERT_GT(o.bridge, 0) << o.bridge << "\n" << device.output() << "\n" << log.text();
    EXPECT_NE(log.text().find("base fd connected, type 1\n"), std::string::npos) << log.text();
    EXPECT_NE(device.output().find("CONNECTED 192.168.10.2:"), std::string::npos)
        << device.output();
}
}  // namespace

namespace {

// Runs the client behind the UPnP gateway of the test (in the client's NAT namespace, facing the
// internet with the private address 10.0.0.1); the gateway reports `external`. The recorded
// SOAP calls and the capture of the client's log come back.
struct UpnpRun {
    bool exchanged = false;
    int bridge = 0;
    std::string calls;
    std::string log;
};

class P2pThroughNatsUpnp : public P2pThroughNats {
protected:
    UpnpRun run(const std::string& external) {
        UpnpRun r;
        build(true);
        if (HasFatalFailure()) {
            return r;
        }
        startCloud({bodyEntry("request_p2p", notReady()), bodyEntry("is_p2p_ready", notReady()),
                    bodyEntry("is_p2p_ready", readyAnswer(40400))});
        peers::Process gateway;
        EXPECT_TRUE(gateway.start(m_lab.execArgv(
            "natc", {peers::python(), peers::scriptDir() + "/upnp_gateway_peer.py", "--address",
                     "192.168.10.1", "--external-ip", external, "--calls", m_dir + "/calls"})));
        EXPECT_TRUE(gateway.waitForOutput("ready", 10000)) << gateway.output();
        constexpr uint64_t kBytes = 2ull << 20;
        peers::Process device;
        EXPECT_TRUE(startDevice(device, kBytes)) << device.output();
        std::thread relay = relayCandidate();
        testenv::LogCapture log;
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 12);
        const Outcome o =
            runClient(true, kBytes, kBytes, [&] { device.waitForOutput("DONE", 30000); });
        KXWLogSetModule(0, 12);
        relay.join();
        r.exchanged = o.exchanged;
        r.bridge = o.bridge;
        r.calls = testenv::readFile(m_dir + "/calls");
        r.log = log.text();
        return r;
    }
};

TEST_F(P2pThroughNatsUpnp, GatewayHoldingThePublicAddressMapsThePortUntilClose) {
    // The gateway's external address is the STUN public one: the candidate's port is mapped
    // with the any-port action (UDP, the client's LAN address and port, lease 0, the client's
    // description), the connection type is 2, and the mapping is deleted at close. The start-up
    // clean-up has listed the gateway's mappings first.
    const UpnpRun r = run("10.0.0.1");
    ASSERT_GT(r.bridge, 0) << r.bridge << "\n" << r.log;
    EXPECT_TRUE(r.exchanged);
    EXPECT_NE(r.log.find("base fd connected, type 2\n"), std::string::npos) << r.log;
    const size_t add = r.calls.find("AddAnyPortMapping");
    ASSERT_NE(add, std::string::npos) << r.calls;
    EXPECT_LT(r.calls.find("GetGenericPortMappingEntry"), add) << r.calls;
    const std::string line = r.calls.substr(add, r.calls.find('\n', add) - add);
    for (const std::string& field : std::vector<std::string>{
             "\"NewInternalClient\": \"192.168.10.2\"", "\"NewProtocol\": \"UDP\"",
             "\"NewLeaseDuration\": \"0\"",
             std::string("\"NewPortMappingDescription\": \"zorvap2p-") + kUuid + "\""}) {
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
    // The internal and the external port are the candidate's (a preserved port: equal).
    const std::string port = jsonValue(line, "NewExternalPort");
    EXPECT_GT(std::atoi(port.c_str()), 0) << line;
    EXPECT_EQ(jsonValue(line, "NewInternalPort"), port);
    EXPECT_EQ(r.calls.find("\"AddPortMapping\""), std::string::npos);
    const size_t del = r.calls.find("DeletePortMapping");
    ASSERT_NE(del, std::string::npos) << r.calls;
    EXPECT_NE(r.calls.find("\"NewExternalPort\": \"" + port + "\"", del), std::string::npos);
}

TEST_F(P2pThroughNatsUpnp, GatewayWithAnotherExternalAddressMapsNothing) {
    // The gateway names an address other than the STUN public one: no mapping, and the
    // connection is not of type 2.
    const UpnpRun r = run("10.9.9.9");
    ASSERT_GT(r.bridge, 0) << r.bridge << "\n" << r.log;
    EXPECT_TRUE(r.exchanged);
    EXPECT_NE(r.calls.find("GetExternalIPAddress"), std::string::npos) << r.calls;
    EXPECT_EQ(r.calls.find("PortMapping\""), std::string::npos) << r.calls;
    EXPECT_EQ(r.calls.find("AddAnyPortMapping"), std::string::npos) << r.calls;
    EXPECT_EQ(r.log.find("connected, type 2\n"), std::string::npos) << r.log;
}

}  // namespace
