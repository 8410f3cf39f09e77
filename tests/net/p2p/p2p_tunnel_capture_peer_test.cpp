// The punch datagrams as tshark sees them on the loopback of a namespace of the test: the first
// request three times with TTL 5, later ones with the normal TTL, copies to the four ports above
// the device's public port from the fourth counted request on, and an answer that carries the
// session id with its first byte plus one.

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "net/p2p/p2p_tunnel.h"
#include "net/p2p/udt_lifetime.h"
#include "peers/capture.h"
#include "peers/netns.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

const std::string kSid = "sid-cap-5";

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int udpSocket(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

struct Packet {
    int ttl;
    int source;
    int destination;
    std::string data;  // hex
};

TEST(P2pTunnelCapture, PunchDatagramsOnTheWire) {
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("cap"));
    const std::string dir = testenv::makeTempDir("p2pcap");
    const std::string path = dir + "/punch.pcap";
    peers::PacketCapture capture(&lab, "cap", "127.0.0.1");
    ASSERT_TRUE(capture.start("lo", "udp", path)) << capture.output();

    // The device's public port and the four above it are bound and silent; the client punches.
    const bool ran = std::async(std::launch::async, [&] {
                         if (!lab.enter("cap")) {
                             return false;
                         }
                         std::vector<int> device;
                         for (int i = 0; i < 5; ++i) {
                             device.push_back(udpSocket(static_cast<uint16_t>(41000 + i)));
                         }
                         const int client = udpSocket(42000);
                         UDT::startup();
                         event_base* base = event_base_new();
                         p2p_tunnel_record rec;
                         rec.base = base;
                         rec.sid = kSid;
                         rec.peerPublic = loopback(41000);
                         rec.peerPrivate = loopback(41000);
                         rec.primarySocket = client;
                         bool ok = p2p_tunnel_start(&rec) == 0 && p2p_tunnel_punch(&rec) == 0;
                         const auto until = [&](int ms) {
                             const auto end =
                                 std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                             while (std::chrono::steady_clock::now() < end) {
                                 event_base_loop(base, EVLOOP_NONBLOCK);
                                 usleep(1000);
                             }
                         };
                         until(3300);  // three timeouts: counted requests 2, 3 and 4
                         const std::string request = p2p_punch_datagram(kSid, false);
                         const sockaddr_in to = loopback(42000);
                         ok = ok && sendto(device[0], request.data(), request.size(), 0,
                                           reinterpret_cast<const sockaddr*>(&to),
                                           sizeof(to)) == static_cast<ssize_t>(request.size());
                         until(300);
                         p2p_tunnel_stop(&rec);
                         event_base_free(base);
                         p2p_udt_cleanup();
                         for (int fd : device) {
                             close(fd);
                         }
                         return ok;
                     }).get();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(capture.stop()) << capture.output();

    const testenv::ProcessResult read =
        testenv::runProcess({"tshark", "-n", "-r", path, "-T", "fields", "-e", "ip.ttl", "-e",
                             "udp.srcport", "-e", "udp.dstport", "-e", "data.data"},
                            {}, 60000);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::vector<Packet> fromClient;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        Packet p{};
        char data[256] = {0};
        if (std::sscanf(line.c_str(), "%d %d %d %255s", &p.ttl, &p.source, &p.destination, data) >=
                3 &&
            p.source == 42000) {
            p.data = data;
            fromClient.push_back(p);
        }
    }
    const std::string request = hex(p2p_punch_datagram(kSid, false));
    const std::string answer = hex(p2p_punch_datagram(kSid, true));
    ASSERT_GE(fromClient.size(), 11u) << read.out;
    // The first request three times at TTL 5, then the second punch request at the normal TTL.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fromClient[i].ttl, 5) << i;
        EXPECT_EQ(fromClient[i].destination, 41000);
        EXPECT_EQ(fromClient[i].data, request);
    }
    EXPECT_EQ(fromClient[3].ttl, 64);
    EXPECT_EQ(fromClient[3].destination, 41000);
    // Counted requests 2 and 3 go to the public port only, request 4 also to +1..+4.
    EXPECT_EQ(fromClient[4].destination, 41000);
    EXPECT_EQ(fromClient[5].destination, 41000);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(fromClient[6 + k].destination, 41000 + k) << k;
        EXPECT_EQ(fromClient[6 + k].ttl, 64) << k;
        EXPECT_EQ(fromClient[6 + k].data, request) << k;
    }
    // The device's request is answered once with the first byte plus one.
    int answers = 0;
    for (const Packet& p : fromClient) {
        answers += p.data == answer ? 1 : 0;
    }
    EXPECT_EQ(answers, 1) << read.out;
    EXPECT_EQ(answer.substr(0, 2), "74");  // 's' + 1
    const std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
