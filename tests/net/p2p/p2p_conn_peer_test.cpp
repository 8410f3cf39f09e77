// The P2P connection end to end on loopback through the middleware's API: coturn answers STUN,
// the python3 relay peer plays the cloud's passthrough service over TLS (a test CA registered
// with the TLS store), and the device-role peer (our own tunnel code as a program of its own)
// answers the punch and runs UDT as the other end. The test is the stream service: it talks to
// the device through the bridge.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_conn.h"
#include "net/p2p/p2p_mw.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_slot.h"
#include "net/p2p/stun.h"
#include "tests/net/p2p/coturn_ports.h"
#include "peers/netns.h"
#include "peers/p2p_pattern.h"
#include "peers/process.h"
#include "relay/relay_peer_harness.h"
#include "support/eventually.h"
#include "support/recv_control.h"

namespace {

using namespace relaytest;

const char kSid[] = "sid-e2e-41";

std::string tempDir() {
    char pattern[] = "/tmp/zorvap2pXXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

// coturn answering STUN on 127.0.0.1 and 127.0.0.2 (the second address for the NAT-type
// detection), on a port pair free when it starts. A port taken between the check and coturn's
// bind (by another test's socket) makes it try again on another pair.
class Coturn {
public:
    Coturn() {
        dir_ = tempDir();
        for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
            process_.stop();
            port_ = p2ptest::pickCoturnPortPair();
            started_ = port_ > 0 &&
                       process_.start({"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls",
                                       "--no-dtls", "--log-file=stdout",
                                       "--pidfile=" + dir_ + "/turnserver.pid",
                                       "--userdb=" + dir_ + "/turndb", "--listening-ip=127.0.0.1",
                                       "--listening-ip=127.0.0.2",
                                       "--listening-port=" + std::to_string(port_),
                                       "--alt-listening-port=" + std::to_string(port_ + 1)}) &&
                       answers();
        }
    }
    ~Coturn() {
        process_.stop();
        const std::string rm = "rm -rf " + dir_;
        (void)std::system(rm.c_str());
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string output() const { return process_.output(); }

private:
    bool answers() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char request[64];
        const int n = stun_encode_binding_request(request, sizeof(request));
        bool ok = false;
        for (int i = 0; i < 100 && !ok; ++i) {
            sendto(fd, request, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to));
            pollfd p{fd, POLLIN, 0};
            ok = poll(&p, 1, 100) > 0;
        }
        close(fd);
        return ok;
    }
    peers::Process process_;
    std::string dir_;
    int port_ = 0;
    bool started_ = false;
};

// The device-role peer; its UDP port once it has bound.
class DevicePeer {
public:
    explicit DevicePeer(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {ZORVA_P2P_DEVICE_PEER, "--sid", kSid, "--bind",
                                         "127.0.0.1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (process_.start(argv) && process_.waitForOutput("PORT ", 10000)) {
            const std::string out = process_.output();
            port_ = std::atoi(out.c_str() + out.find("PORT ") + 5);
        }
    }
    int port() const { return port_; }
    peers::Process& process() { return process_; }

private:
    peers::Process process_;
    int port_ = 0;
};

std::string passthrough(const std::string& device) {
    return jsonReply(R"({"error_code":0,"result":{"responseData":{"error_code":0,"result":)" +
                     device + "}}}");
}

std::string readyAnswer(int port, const std::string& priIp = "127.0.0.1") {
    return passthrough(std::string(R"({"dev_imp_version":7,"sid":")") + kSid +
                       R"(","is_ready":1,"pub_ip":"127.0.0.1","pub_port":)" + std::to_string(port) +
                       R"(,"pri_ip":")" + priIp + R"(","pri_port":)" + std::to_string(port) +
                       R"(,"nat_type":3})");
}

std::string requestsOf(const RelayPeer& cloud) {
    std::string all;
    for (const auto& r : cloud.requests()) {
        all += r.first.substr(0, r.first.find("\r\n")) + " | " + r.second + "\n";
    }
    return all;
}

// An answer to the passthrough request whose body names `method`.
Entry bodyEntry(const std::string& method, const std::string& reply) {
    Entry e;
    e.match = "/passthrough";
    e.reply = reply;
    e.bodyMatch = method;
    return e;
}

class P2pConnPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki().made);
        p2p_mw_reset_config();
        // The detection's own answer is not what these cases check: a fixed one comes at once.
        nat_worker_set_classifier_for_test([](const char*, int) { return 6; });
        ASSERT_EQ(p2p_mw_init("uuid-p2p"), 0);
    }
    void TearDown() override {
        p2p_mw_set_control_host_for_test(nullptr);
        EXPECT_EQ(p2p_mw_cleanup(), 0);
        nat_worker_set_classifier_for_test(nullptr);
    }
    p2p_mw_connect_info info(const std::string& stun) {
        p2p_mw_connect_info i{};
        std::strcpy(i.clientType, "app/1.0");
        std::strcpy(i.accountToken, "ACCOUNT");
        std::strcpy(i.streamToken, "STREAM");
        std::strcpy(i.userName, "user@example");
        std::strcpy(i.deviceId, "1001");
        std::strcpy(i.channels, "1");
        i.relayFlag = 0;
        i.relayVersion = 3;
        i.channelId = 1;
        i.openTimeout = 20000;
        i.punchTimeout = 15000;
        i.clientUuid = "uuid-p2p";
        i.clientModel = "Linux";
        i.fileId = "";
        m_stun = stun;
        i.serverAddress = m_stun.c_str();
        return i;
    }
    void useControl(int port) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        p2p_mw_set_control_host_for_test(host.c_str());
    }
    std::string m_stun;
};

int openP2p(p2p_mw_connect_info* info, p2p_mw_handle* handle) {
    if (p2p_mw_create(info, handle) != 0) {
        return -1;
    }
    const int result = p2p_mw_connect(info, handle);
    return result == 0 ? handle->bridgePort : result;
}

// Sends `bytes` of stream `seed` into the bridge while it reads `expect` bytes of stream
// `expectSeed`; true when both went through and what came back is the device's pattern.
bool exchange(int fd, uint64_t bytes, uint32_t seed, uint64_t expect, uint32_t expectSeed) {
    std::thread writer([&] {
        uint8_t block[65536];
        for (uint64_t sent = 0; sent < bytes;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), bytes - sent));
            for (size_t i = 0; i < n; ++i) {
                block[i] = peers::p2pPatternByte(sent + i, seed);
            }
            size_t done = 0;
            while (done < n) {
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

TEST_F(P2pConnPeer, PollsUntilReadyThenCarriesBothWaysByteExact) {
    // Not ready at first: polled every second with the sid, "wait" changes nothing; then the
    // tunnel connects and 8 MB go each way through the bridge unchanged.
    constexpr uint64_t kBytes = 8ull << 20;
    Coturn coturn;
    ASSERT_TRUE(coturn.started()) << coturn.output();
    DevicePeer device({"--send", std::to_string(kBytes), "--seed", "7", "--expect",
                       std::to_string(kBytes), "--expect-seed", "9"});
    ASSERT_GT(device.port(), 0) << device.process().output();
    RelayPeer cloud({
        bodyEntry("request_p2p",
                  passthrough(std::string(R"({"sid":")") + kSid + R"(","is_ready":0})")),
        bodyEntry("is_p2p_ready",
                  passthrough(std::string(R"({"sid":")") + kSid + R"(","is_ready":0})")),
        bodyEntry("is_p2p_ready",
                  passthrough(std::string(R"({"sid":")") + kSid + R"(","is_ready":0})")),
        bodyEntry("is_p2p_ready", readyAnswer(device.port())),
    });
    ASSERT_TRUE(cloud.started());
    useControl(cloud.port());
    p2p_mw_connect_info i = info("127.0.0.1:" + std::to_string(coturn.port()));
    p2p_mw_handle handle{};
    const int port = openP2p(&i, &handle);
    ASSERT_GT(port, 0) << "connect result " << port << "\n"
                       << device.process().output() << requestsOf(cloud);
    EXPECT_EQ(handle.stats.phase, 4);
    EXPECT_STREQ(handle.stats.sessionId, kSid);
    EXPECT_EQ(handle.stats.peerNatType, 3);
    EXPECT_EQ(handle.stats.ownNatType, 6);
    EXPECT_EQ(handle.stats.deviceVersion, 0);  // only the first answer's version counts

    const int fd = connectBridge(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(exchange(fd, kBytes, 9, kBytes, 7));
    ASSERT_TRUE(device.process().waitForOutput("DONE", 30000)) << device.process().output();
    char done[128];
    std::snprintf(done, sizeof(done), "DONE %" PRIu64 " %" PRIu64, kBytes, kBytes);
    EXPECT_NE(device.process().output().find(std::string(done)), std::string::npos)
        << device.process().output();
    EXPECT_NE(device.process().output().find("pattern-ok"), std::string::npos);
    close(fd);
    p2p_mw_close(&handle);

    // The requests: one P2P request with the own candidate and the STUN server's IP, then
    // readiness polls with the sid; the device's NAT type is in the cache.
    EXPECT_EQ(cloud.count("request_p2p"), 1);
    EXPECT_EQ(cloud.count("is_p2p_ready"), 3);
    EXPECT_EQ(cloud.count(std::string("\"sid\":\"") + kSid + "\""), 3);
    // The first poll goes at once, the others a second apart, measured on the cloud's clock.
    const std::vector<double> request = cloud.times("request_p2p");
    const std::vector<double> polls = cloud.times("is_p2p_ready");
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_LT(polls[0] - request[0], 0.5);
    for (size_t k = 1; k < polls.size(); ++k) {
        EXPECT_NEAR(polls[k] - polls[k - 1], 1.0, 0.25) << "poll " << k;
    }
    EXPECT_EQ(cloud.count("\"stun_url\":\"127.0.0.1\""), 1);
    EXPECT_EQ(cloud.count("\"pri_ip\":\"127.0.0.1\""), 1);
    int nat = 0;
    int size = sizeof(nat);
    ASSERT_EQ(nat_cache_lookup("1001", kNatCacheKindNatType, &nat, &size), 0);
    EXPECT_EQ(nat, 3);
}

TEST_F(P2pConnPeer, ThreeWordCandidateEndsWith2026) {
    // A ready answer with an empty private IP leaves three words: the connection ends.
    Coturn coturn;
    ASSERT_TRUE(coturn.started()) << coturn.output();
    RelayPeer cloud({bodyEntry("request_p2p", readyAnswer(40000, ""))});
    ASSERT_TRUE(cloud.started());
    useControl(cloud.port());
    p2p_mw_connect_info i = info("127.0.0.1:" + std::to_string(coturn.port()));
    p2p_mw_handle handle{};
    const int result = openP2p(&i, &handle);
    EXPECT_EQ(result, -((2026 << 20) | 0)) << result;
    p2p_mw_close(&handle);
}

TEST_F(P2pConnPeer, TunnelBrokenAfterConnectingEndsWith2029) {
    // The device goes away after the tunnel connected: the slot records -2029.
    Coturn coturn;
    ASSERT_TRUE(coturn.started()) << coturn.output();
    DevicePeer device({"--linger", "3000"});
    ASSERT_GT(device.port(), 0);
    RelayPeer cloud({bodyEntry("request_p2p", readyAnswer(device.port()))});
    ASSERT_TRUE(cloud.started());
    useControl(cloud.port());
    p2p_mw_connect_info i = info("127.0.0.1:" + std::to_string(coturn.port()));
    p2p_mw_handle handle{};
    ASSERT_GT(openP2p(&i, &handle), 0);
    EXPECT_TRUE(testenv::eventually(
        [&] { return p2p_mw_slot_get_error(handle.slot) == kP2pStepBroken; }, 20000))
        << p2p_mw_slot_get_error(handle.slot);
    p2p_mw_close(&handle);
}

TEST_F(P2pConnPeer, TunnelThatNeverConnectsEndsWith2028) {
    // The device's candidate is a port that takes the punch datagrams and never answers: the
    // tunnel ends its punch before the open times out, and the open reports -2028 (the tunnel
    // never connected), not the step of the tunnel's start (-2027).
    Coturn coturn;
    ASSERT_TRUE(coturn.started()) << coturn.output();
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
    RelayPeer cloud({bodyEntry("request_p2p", readyAnswer(ntohs(a.sin_port)))});
    ASSERT_TRUE(cloud.started());
    useControl(cloud.port());
    p2p_mw_connect_info i = info("127.0.0.1:" + std::to_string(coturn.port()));
    i.openTimeout = 12000;
    i.punchTimeout = 12000;
    p2p_mw_handle handle{};
    const int result = openP2p(&i, &handle);
    EXPECT_EQ(result, -(2028 << 20))
        << "-" << (-result >> 20) << " sub " << (-result & 0xFFFFF) << "\n"
        << requestsOf(cloud);
    p2p_mw_close(&handle);
    close(silent);
}

TEST_F(P2pConnPeer, LongServerAddressIsRefusedUncut) {
    // A STUN server text of 128 characters does not fit the candidate field: refused at start.
    RelayPeer cloud({});
    ASSERT_TRUE(cloud.started());
    useControl(cloud.port());
    p2p_mw_connect_info i = info(std::string(128, 'h'));
    p2p_mw_handle handle{};
    EXPECT_EQ(openP2p(&i, &handle), -(2001 << 20));
    EXPECT_EQ(cloud.count("POST"), 0);

    p2p_mw_close(&handle);
}

}  // namespace

namespace {

TEST_F(P2pConnPeer, SilentStunServerIsAskedAgainWithDoublingWaits) {
    // A STUN server given as "h:443" is asked on port 3478; without an answer the request goes
    // again after 100, 200, 400 and 800 ms until the open times out with -2021. Port 3478 is
    // fixed, so everything runs in a namespace of the test.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("stun"));
    const std::string dir = testenv::makeTempDir("p2pstun");
    std::ofstream(dir + "/script") << "[]";
    peers::Process cloud;
    ASSERT_TRUE(cloud.start(lab.execArgv(
        "stun", {peers::python(), peers::scriptDir() + "/relay_peer.py", "--cert", pki().leaf.cert,
                 "--key", pki().leaf.key, "--script", dir + "/script"})));
    ASSERT_TRUE(cloud.waitForOutput("PORT ", 10000)) << cloud.output();
    const std::string out = cloud.output();
    useControl(std::atoi(out.c_str() + out.find("PORT ") + 5));
    p2p_mw_connect_info i = info("127.0.0.1:443");
    i.openTimeout = 2200;
    std::vector<double> arrivals;  // ms on the system clock
    const int result = std::async(std::launch::async, [&] {
                           if (!lab.enter("stun")) {
                               return 1;
                           }
                           const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                           sockaddr_in a{};
                           a.sin_family = AF_INET;
                           a.sin_port = htons(3478);
                           a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                           if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
                               return 2;
                           }
                           // The kernel's time of each arrival, so that a late wake of this
                           // recorder does not shorten the next gap.
                           const int on = 1;
                           setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
                           std::atomic<bool> done{false};
                           std::thread recorder([&] {
                               while (!done.load()) {
                                   pollfd p{fd, POLLIN, 0};
                                   if (poll(&p, 1, 20) <= 0) {
                                       continue;
                                   }
                                   char buf[600];
                                   timeval t{};
                                   bool stamped = false;
                                   if (testenv::recvWithControl(fd, buf, sizeof(buf), SOL_SOCKET,
                                                                SO_TIMESTAMP, &t, sizeof(t),
                                                                &stamped) <= 0) {
                                       continue;
                                   }
                                   arrivals.push_back(
                                       stamped ? static_cast<double>(t.tv_sec) * 1000.0 +
                                                     static_cast<double>(t.tv_usec) / 1000.0
                                               : std::chrono::duration<double, std::milli>(
                                                     std::chrono::system_clock::now()
                                                         .time_since_epoch())
                                                     .count());
                               }
                           });
                           p2p_mw_handle handle{};
                           const int r = openP2p(&i, &handle);
                           p2p_mw_close(&handle);
                           done.store(true);
                           recorder.join();
                           close(fd);
                           return r;
                       }).get();
    EXPECT_EQ(result, -(2021 << 20));
    ASSERT_GE(arrivals.size(), 5u);
    const int expected[] = {100, 200, 400, 800};
    for (int k = 0; k < 4; ++k) {
        const double gap = arrivals[k + 1] - arrivals[k];
        EXPECT_GE(gap, expected[k] * 9 / 10) << "gap " << k;
        EXPECT_LE(gap, expected[k] * 13 / 10 + 30) << "gap " << k;
    }
}

}  // namespace
