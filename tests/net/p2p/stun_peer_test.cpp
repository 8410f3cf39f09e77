#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/stun.h"
#include "tests/net/p2p/coturn_ports.h"
#include "peers/netns.h"
#include "peers/process.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "util/base/kxwlog.h"

namespace {

// A UDP socket bound to ip:port (port 0: any), with a receive timeout; -1 on failure.
int udpSocket(const char* ip, int port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &addr.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

int localPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Sends our Binding Request to ip:port and returns the answer's bytes (empty on none).
std::vector<char> askOnce(int fd, const char* ip, int port) {
    char req[28];
    if (stun_encode_binding_request(req, sizeof(req)) != 28) {
        return {};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &to.sin_addr);
    ::sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char buf[2048];
    const ssize_t got = ::recv(fd, buf, sizeof(buf), 0);
    return got > 0 ? std::vector<char>(buf, buf + got) : std::vector<char>{};
}


// coturn as a STUN server only, on two addresses, its files in a folder of the test.
std::vector<std::string> coturnArgs(const std::string& dir, const std::string& ip1,
                                    const std::string& ip2, int port) {
    return {"turnserver",
            "-n",
            "--stun-only",
            "--no-cli",
            "--no-tls",
            "--no-dtls",
            "--log-file=stdout",
            "--pidfile=" + dir + "/turnserver.pid",
            "--userdb=" + dir + "/turndb",
            "--listening-ip=" + ip1,
            "--listening-ip=" + ip2,
            "--listening-port=" + std::to_string(port),
            "--alt-listening-port=" + std::to_string(port + 1)};
}

std::string tempDir() {
    char pattern[] = "/tmp/zorvastunXXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

// Attribute types of a STUN message, in order.
std::vector<int> attributeTypes(const std::vector<char>& msg) {
    std::vector<int> types;
    size_t at = 20;
    while (at + 4 <= msg.size()) {
        const int type = (static_cast<uint8_t>(msg[at]) << 8) | static_cast<uint8_t>(msg[at + 1]);
        const int len =
            (static_cast<uint8_t>(msg[at + 2]) << 8) | static_cast<uint8_t>(msg[at + 3]);
        types.push_back(type);
        at += 4 + static_cast<size_t>(len);
    }
    return types;
}

TEST(StunCoturnPeer, AnswerParsesAndOpenOnLoopback) {
    // coturn on 127.0.0.1 and 127.0.0.2: its answer parses as the captured row did, and a
    // client without a NAT is classified "Open" (code 0).
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const int port = p2ptest::pickCoturnPortPair();
    ASSERT_GT(port, 0);
    peers::Process coturn;
    ASSERT_TRUE(coturn.start(coturnArgs(dir, "127.0.0.1", "127.0.0.2", port)));
    const int fd = udpSocket("127.0.0.1", 0, 200);
    ASSERT_GE(fd, 0);
    std::vector<char> answer;
    for (int i = 0; i < 50 && answer.empty(); ++i) {
        answer = askOnce(fd, "127.0.0.1", port);
    }
    ASSERT_FALSE(answer.empty()) << coturn.output();
    char mapped[kStunAddressTextSize];
    ASSERT_EQ(
        stun_parse_binding_response(answer.data(), static_cast<int>(answer.size()), mapped, 1), 0);
    EXPECT_EQ(std::string(mapped), "127.0.0.1:" + std::to_string(localPort(fd)));
    // The same attributes as the captured answer kept in the parser's table.
    EXPECT_EQ(attributeTypes(answer), (std::vector<int>{0x0001, 0x0004, 0x0005, 0x8022}));
    ::close(fd);

    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    EXPECT_EQ(stun_detect_nat_type(("127.0.0.1:" + std::to_string(port)).c_str(), 1), 0);
    EXPECT_TRUE(log.contains("Primary: Open")) << log.text();
    EXPECT_TRUE(log.contains("test II = 1")) << log.text();
    KXWLogSetModule(0, 12);
    coturn.stop();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

// Runs `work` on a thread that has entered the namespace first.
template <typename Work>
auto inNamespace(peers::NetnsLab& lab, const std::string& ns, Work work) {
    return std::async(std::launch::async, [&lab, ns, work] {
        if (!lab.enter(ns)) {
            ADD_FAILURE() << "cannot enter namespace " << ns;
        }
        return work();
    });
}

TEST(StunCoturnPeer, PortRestrictedBehindMasquerade) {
    // Client behind an nftables masquerade, coturn on two documentation-range addresses beyond
    // it: independent mapping, port-dependent filter (code 6), ports kept, no hairpin.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("cli"));
    ASSERT_TRUE(lab.add("nat"));
    ASSERT_TRUE(lab.add("srv"));
    ASSERT_TRUE(lab.link("cli", "zc0", "nat", "zn0"));
    ASSERT_TRUE(lab.link("nat", "zn1", "srv", "zs0"));
    ASSERT_TRUE(lab.address("cli", "zc0", "10.88.1.2/24"));
    ASSERT_TRUE(lab.address("nat", "zn0", "10.88.1.1/24"));
    ASSERT_TRUE(lab.address("nat", "zn1", "192.0.2.1/24"));
    ASSERT_TRUE(lab.address("srv", "zs0", "192.0.2.10/24"));
    ASSERT_TRUE(lab.address("srv", "zs0", "192.0.2.11/24"));
    ASSERT_TRUE(lab.route("cli", {"default", "via", "10.88.1.1"}));
    ASSERT_TRUE(lab.sysctl("nat", "net.ipv4.ip_forward", "1"));
    ASSERT_TRUE(lab.nft("nat",
                        "table ip zorvanat {\n"
                        "  chain post {\n"
                        "    type nat hook postrouting priority 100; policy accept;\n"
                        "    oifname \"zn1\" masquerade\n"
                        "  }\n"
                        "}\n"));
    const std::string dir = tempDir();
    peers::Process coturn;
    ASSERT_TRUE(
        coturn.start(lab.execArgv("srv", coturnArgs(dir, "192.0.2.10", "192.0.2.11", 3478))));
    // Wait until coturn answers from inside the client's namespace.
    const bool up = inNamespace(lab, "cli", [] {
                        const int fd = udpSocket("0.0.0.0", 0, 200);
                        bool answered = false;
                        for (int i = 0; i < 50 && !answered && fd >= 0; ++i) {
                            answered = !askOnce(fd, "192.0.2.10", 3478).empty();
                        }
                        if (fd >= 0) {
                            ::close(fd);
                        }
                        return answered;
                    }).get();
    ASSERT_TRUE(up) << coturn.output();

    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    const int code =
        inNamespace(lab, "cli", [] { return stun_detect_nat_type("192.0.2.10:3478", 1); }).get();
    EXPECT_EQ(code, 6) << log.text();
    EXPECT_TRUE(
        log.contains("Independent Mapping, Port Dependent Filter, preserves ports, no "
                     "hairpin"))
        << log.text();
    KXWLogSetModule(0, 12);
    coturn.stop();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

TEST(StunCoturnPeer, ForgedAnswersFromTheLanDecideNothing) {
    // The masquerade lab of the test above (independent mapping, port-dependent filter, code 6),
    // with a stray sender on the NAT box that sees the client's requests and answers them from
    // its own LAN address at once. The NAT box also drops coturn's answers to test I(2), so only
    // the forged ones could answer it. Each row forges one way; the code stays 6. Taken by the
    // first id byte alone, the forged answer to test II would make it 2 (independent filter),
    // and one to test I(2) with another mapped address 8 (dependent mapping).
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("cli"));
    ASSERT_TRUE(lab.add("nat"));
    ASSERT_TRUE(lab.add("srv"));
    ASSERT_TRUE(lab.link("cli", "zc0", "nat", "zn0"));
    ASSERT_TRUE(lab.link("nat", "zn1", "srv", "zs0"));
    ASSERT_TRUE(lab.address("cli", "zc0", "10.88.1.2/24"));
    ASSERT_TRUE(lab.address("nat", "zn0", "10.88.1.1/24"));
    ASSERT_TRUE(lab.address("nat", "zn1", "192.0.2.1/24"));
    ASSERT_TRUE(lab.address("srv", "zs0", "192.0.2.10/24"));
    ASSERT_TRUE(lab.address("srv", "zs0", "192.0.2.11/24"));
    ASSERT_TRUE(lab.route("cli", {"default", "via", "10.88.1.1"}));
    ASSERT_TRUE(lab.sysctl("nat", "net.ipv4.ip_forward", "1"));
    ASSERT_TRUE(lab.nft("nat",
                        "table ip zorvanat {\n"
                        "  chain post {\n"
                        "    type nat hook postrouting priority 100; policy accept;\n"
                        "    oifname \"zn1\" masquerade\n"
                        "  }\n"
                        "  chain forwarded {\n"
                        "    type filter hook forward priority 0; policy accept;\n"
                        "    ip saddr 192.0.2.11 udp sport 3479 drop\n"
                        "  }\n"
                        "}\n"));
    const std::string dir = tempDir();
    peers::Process coturn;
    ASSERT_TRUE(
        coturn.start(lab.execArgv("srv", coturnArgs(dir, "192.0.2.10", "192.0.2.11", 3478))));
    const bool up = inNamespace(lab, "cli", [] {
                        const int fd = udpSocket("0.0.0.0", 0, 200);
                        bool answered = false;
                        for (int i = 0; i < 50 && !answered && fd >= 0; ++i) {
                            answered = !askOnce(fd, "192.0.2.10", 3478).empty();
                        }
                        if (fd >= 0) {
                            ::close(fd);
                        }
                        return answered;
                    }).get();
    ASSERT_TRUE(up) << coturn.output();

    const struct {
        const char* name;
        const char* tests;
        const char* mode;
        const char* source;
    } rows[] = {
        // The test number right, the other 15 id bytes not.
        {"test II and III answers with a wrong id", "2,3", "wrong-id", "10.88.1.1:3478"},
        // The whole id, copied from the request, but not from the address it went to.
        {"test I(2) answer from another sender", "10", "wrong-sender", "10.88.1.1:3479"},
    };
    for (const auto& row : rows) {
        peers::Process spoofer;
        ASSERT_TRUE(spoofer.start(
            lab.execArgv("nat", {peers::python(), peers::scriptDir() + "/stun_spoof_peer.py",
                                 "--interface", "zn0", "--tests", row.tests, "--mode", row.mode,
                                 "--source", row.source, "--mapped", "198.51.100.7:9"})))
            << row.name;
        ASSERT_TRUE(spoofer.waitForOutput("READY", 10000)) << row.name << spoofer.output();
        testenv::LogCapture log;
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 12);
        const int code = inNamespace(lab, "cli", [] {
                             return stun_detect_nat_type("192.0.2.10:3478", 1);
                         }).get();
        KXWLogSetModule(0, 12);
        // The forgeries did reach the client, and did not change its classification.
        EXPECT_NE(spoofer.output().find("FORGED"), std::string::npos)
            << row.name << spoofer.output();
        EXPECT_EQ(code, 6) << row.name << "\n" << log.text();
        spoofer.stop();
    }
    coturn.stop();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

TEST(StunCoturnPeer, SilentServerIsBlockedWithFeedback) {
    // Nobody answers: after seven empty passes code 12, and "3,feedback yo" goes to port 8089.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("quiet"));
    const auto result = inNamespace(lab, "quiet", [] {
                            const int sink = udpSocket("127.0.0.1", kStunFeedbackPort, 3000);
                            const auto started = std::chrono::steady_clock::now();
                            const int code = stun_detect_nat_type("127.0.0.1:3478", 0);
                            const auto took = std::chrono::steady_clock::now() - started;
                            char buf[64] = {};
                            const ssize_t got =
                                sink >= 0 ? ::recv(sink, buf, sizeof(buf) - 1, 0) : -1;
                            if (sink >= 0) {
                                ::close(sink);
                            }
                            return std::make_tuple(code, std::string(buf, got > 0 ? got : 0), took);
                        }).get();
    EXPECT_EQ(std::get<0>(result), 12);
    EXPECT_EQ(std::get<1>(result), "3,feedback yo");
    // Seven passes of 150 ms, besides the 10 ms pauses after each request.
    EXPECT_GE(std::get<2>(result), std::chrono::milliseconds(6 * 150));
    EXPECT_LT(std::get<2>(result), std::chrono::seconds(5));
}

// A pcap file of one UDP datagram from 10.0.0.1:40000 to 10.0.0.2:3478 over Ethernet.
std::string pcapOf(const char* payload, size_t len) {
    std::string out;
    auto put32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(1);
    const size_t frame = 14 + 20 + 8 + len;
    put32(0);
    put32(0);
    put32(static_cast<uint32_t>(frame));
    put32(static_cast<uint32_t>(frame));
    const unsigned char eth[14] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 6, 0x08, 0x00};
    out.append(reinterpret_cast<const char*>(eth), sizeof(eth));
    unsigned char ip[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    const uint16_t total = static_cast<uint16_t>(20 + 8 + len);
    ip[2] = static_cast<unsigned char>(total >> 8);
    ip[3] = static_cast<unsigned char>(total);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) {
        sum += (ip[i] << 8) | ip[i + 1];
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t check = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<unsigned char>(check >> 8);
    ip[11] = static_cast<unsigned char>(check);
    out.append(reinterpret_cast<const char*>(ip), sizeof(ip));
    const uint16_t udpLen = static_cast<uint16_t>(8 + len);
    const unsigned char udp[8] = {0x9c,
                                  0x40,
                                  0x0d,
                                  0x96,
                                  static_cast<unsigned char>(udpLen >> 8),
                                  static_cast<unsigned char>(udpLen),
                                  0,
                                  0};
    out.append(reinterpret_cast<const char*>(udp), sizeof(udp));
    out.append(payload, len);
    return out;
}

TEST(StunTsharkPeer, BindingRequestDecodes) {
    // tshark files our request (no RFC 5389 cookie) under classic STUN: one Binding Request
    // with one CHANGE-REQUEST attribute.
    char req[28];
    ASSERT_EQ(stun_encode_binding_request(req, sizeof(req)), 28);
    const std::string dir = tempDir();
    const std::string path = dir + "/request.pcap";
    std::ofstream(path, std::ios::binary) << pcapOf(req, sizeof(req));
    const testenv::ProcessResult result =
        testenv::runProcess({"tshark", "-n", "-r", path, "-Y", "classicstun", "-V"}, {}, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Binding Request"), std::string::npos) << result.out;
    size_t count = 0;
    for (size_t at = result.out.find("Attribute: CHANGE-REQUEST"); at != std::string::npos;
         at = result.out.find("Attribute: CHANGE-REQUEST", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << result.out;
    EXPECT_NE(result.out.find("Message Length: 0x0008"), std::string::npos) << result.out;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
