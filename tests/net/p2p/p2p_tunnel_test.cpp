#include "net/p2p/p2p_tunnel.h"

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
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/p2p/udt_lifetime.h"
#include "support/recv_control.h"

namespace {

const std::string kSid = "sid-7f3a9c";

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A non-blocking UDP socket on 127.0.0.1 (port 0: any), and its port.
int udpSocket(uint16_t* port, uint16_t wish = 0) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(wish);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string bytes(const char* text, size_t n) {
    return std::string(text, n);
}

struct ClassifyRow {
    const char* name;
    std::string datagram;
    P2pPunchKind kind;
};

TEST(P2pPunchClassify, Table) {
    // Each row: one received datagram and what the punch handler takes it for.
    std::string handshake(20, '\0');
    handshake[0] = '\x80';
    handshake[19] = '\x04';
    std::string handshakeV5 = handshake;
    handshakeV5[19] = '\x05';
    const std::vector<ClassifyRow> rows = {
        {"request with its NUL", kSid + std::string(1, '\0'), P2pPunchKind::Request},
        {"request without NUL", kSid, P2pPunchKind::Request},
        {"answer: first byte + 1", "tid-7f3a9c" + std::string(1, '\0'), P2pPunchKind::Answer},
        {"built request", p2p_punch_datagram(kSid, false), P2pPunchKind::Request},
        {"built answer", p2p_punch_datagram(kSid, true), P2pPunchKind::Answer},
        {"UDT handshake head", handshake + "rest of it", P2pPunchKind::UdtHandshake},
        {"UDT handshake, 20 bytes", handshake, P2pPunchKind::UdtHandshake},
        {"other UDT version", handshakeV5, P2pPunchKind::Other},
        {"19 bytes of handshake", handshake.substr(0, 19), P2pPunchKind::Other},
        {"first byte + 2", "uid-7f3a9c", P2pPunchKind::Other},
        {"sid prefix", kSid.substr(0, 5), P2pPunchKind::Other},
        {"sid with more text", kSid + "x", P2pPunchKind::Other},
        {"sid, NUL, trailing bytes", kSid + bytes("\0zz", 3), P2pPunchKind::Request},
        {"one zero byte", bytes("\0", 1), P2pPunchKind::Other},
    };
    for (const ClassifyRow& row : rows) {
        EXPECT_EQ(p2p_punch_classify(reinterpret_cast<const uint8_t*>(row.datagram.data()),
                                     row.datagram.size(), kSid),
                  row.kind)
            << row.name;
    }
    // Nothing is a punch datagram of an empty session id, and an empty datagram is nothing.
    EXPECT_EQ(p2p_punch_classify(reinterpret_cast<const uint8_t*>("\0"), 1, ""),
              P2pPunchKind::Other);
    EXPECT_EQ(p2p_punch_classify(reinterpret_cast<const uint8_t*>(""), 0, kSid),
              P2pPunchKind::Other);
}

struct CandidateRow {
    const char* name;
    const char* answer;
    int result;
    const char* publicAddress;  // "ip:port"
    const char* privateAddress;
    const char* thirdAddress;  // empty: none
    int natType;
};

std::string text(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST(P2pCandidateParse, Table) {
    // Each row: a ready answer's result text and the candidate the tunnel gets from it.
    const std::vector<CandidateRow> rows = {
        {"five words", "ready/s1/\n203.0.113.5\n40000\n192.168.1.20\n5000\n3", 0,
         "203.0.113.5:40000", "192.168.1.20:5000", "", 3},
        {"four words count as type 14", "ready/s1/\n203.0.113.5\n40000\n192.168.1.20\n5000", 0,
         "203.0.113.5:40000", "192.168.1.20:5000", "", 14},
        {"equal port texts give a third address", "ready/s/\n198.51.100.7\n6000\n10.0.0.2\n6000\n1",
         0, "198.51.100.7:6000", "10.0.0.2:6000", "198.51.100.7:7000", 1},
        {"third port wraps below 65536", "ready/s/\n198.51.100.7\n64600\n10.0.0.2\n64600\n1", 0,
         "198.51.100.7:64600", "10.0.0.2:64600", "198.51.100.7:49216", 1},
        {"equal numbers, different texts", "ready/s/\n198.51.100.7\n6000\n10.0.0.2\n06000", 0,
         "198.51.100.7:6000", "10.0.0.2:6000", "", 14},
        {"after the last slash", "ready/a/b/c/ 203.0.113.1 1 10.1.1.1 2 0", 0, "203.0.113.1:1",
         "10.1.1.1:2", "", 0},
        {"no slash at all", "203.0.113.1 1 10.1.1.1 2", 0, "203.0.113.1:1", "10.1.1.1:2", "", 14},
        {"three words", "ready/s/\n203.0.113.5\n40000\n192.168.1.20", -1, "", "", "", 0},
        {"empty", "ready/s/", -1, "", "", "", 0},
        {"port out of range", "ready/s/\n203.0.113.5\n65536\n192.168.1.20\n5000", -1, "", "", "",
         0},
        {"port zero", "ready/s/\n203.0.113.5\n0\n192.168.1.20\n5000", -1, "", "", "", 0},
        {"port with letters", "ready/s/\n203.0.113.5\n40k\n192.168.1.20\n5000", -1, "", "", "", 0},
        {"not an address", "ready/s/\nhost.example\n40000\n192.168.1.20\n5000", -1, "", "", "", 0},
        {"NAT type not a number", "ready/s/\n203.0.113.5\n1\n10.0.0.1\n2\nx", -1, "", "", "", 0},
        {"word of 64 characters",
         "ready/s/\n203.0.113.5\n40000\n10.0.0.1\n5000\n"
         "0000000000000000000000000000000000000000000000000000000000000003",
         -1, "", "", "", 0},
    };
    for (const CandidateRow& row : rows) {
        P2pCandidate c;
        ASSERT_EQ(p2p_candidate_parse(row.answer, &c), row.result) << row.name;
        if (row.result != 0) {
            continue;
        }
        EXPECT_EQ(text(c.peerPublic), row.publicAddress) << row.name;
        EXPECT_EQ(text(c.peerPrivate), row.privateAddress) << row.name;
        EXPECT_EQ(c.hasThird, row.thirdAddress[0] != '\0') << row.name;
        if (c.hasThird) {
            EXPECT_EQ(text(c.peerThird), row.thirdAddress) << row.name;
        }
        EXPECT_EQ(c.natType, row.natType) << row.name;
    }
}

TEST(P2pTunnelAddresses, PrivateRangesAndNeighbourPort) {
    // The private ranges decide connection type 1; the neighbour port wraps at 65535.
    struct Row {
        const char* ip;
        bool isPrivate;
    };
    const Row rows[] = {
        {"10.0.0.1", true},       {"10.255.255.255", true}, {"172.16.0.1", true},
        {"172.31.255.254", true}, {"172.32.0.1", false},    {"172.15.255.255", false},
        {"192.168.0.1", true},    {"192.169.0.1", false},   {"127.0.0.1", false},
        {"203.0.113.9", false},   {"11.0.0.1", false},      {"100.64.0.1", false}};
    for (const Row& row : rows) {
        in_addr a{};
        inet_pton(AF_INET, row.ip, &a);
        EXPECT_EQ(p2p_tunnel_is_private(ntohl(a.s_addr)), row.isPrivate) << row.ip;
    }
    EXPECT_EQ(p2p_tunnel_neighbour_port(5000), 6000);
    EXPECT_EQ(p2p_tunnel_neighbour_port(64535), 65535);
    EXPECT_EQ(p2p_tunnel_neighbour_port(64536), 49152);
    EXPECT_EQ(p2p_tunnel_neighbour_port(64600), 49216);
}

// One end of a tunnel on the shared test loop, with what it received and how it ended.
struct End {
    p2p_tunnel_record rec;
    std::string received;
    int connected = 0;
    int failed = 0;
    sockaddr_in connectedPeer{};
    int acceptConnect = 0;  // returned from on connected
};

int onConnected(void* owner, const sockaddr_in* peer) {
    End* end = static_cast<End*>(owner);
    end->connected++;
    end->connectedPeer = *peer;
    return end->acceptConnect;
}

void onFailed(void* owner) {
    static_cast<End*>(owner)->failed++;
}

int onData(void* owner, const uint8_t* data, int length) {
    static_cast<End*>(owner)->received.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

class P2pTunnelLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        UDT::startup();
        m_base = event_base_new();
        ASSERT_NE(m_base, nullptr);
    }
    void TearDown() override {
        p2p_tunnel_stop(&m_client.rec);
        p2p_tunnel_stop(&m_device.rec);
        event_base_free(m_base);
        p2p_udt_cleanup();
    }

    void prepare(End* end, int socket, uint16_t peerPort) {
        end->rec.base = m_base;
        end->rec.owner = end;
        end->rec.onConnected = onConnected;
        end->rec.onFailed = onFailed;
        end->rec.onData = onData;
        end->rec.sid = kSid;
        end->rec.peerPublic = loopback(peerPort);
        end->rec.peerPrivate = loopback(peerPort);
        end->rec.primarySocket = socket;
        end->rec.punchTimeout = 5000;
    }

    // Two ends on loopback, each punching towards the other.
    void preparePair() {
        uint16_t clientPort = 0;
        uint16_t devicePort = 0;
        int clientSocket = udpSocket(&clientPort);
        int deviceSocket = udpSocket(&devicePort);
        ASSERT_GE(clientSocket, 0);
        ASSERT_GE(deviceSocket, 0);
        prepare(&m_client, clientSocket, devicePort);
        prepare(&m_device, deviceSocket, clientPort);
    }

    // Runs the loop until the condition holds or the time is up; the step runs every pass.
    bool runUntil(const std::function<bool()>& done, int timeoutMs,
                  const std::function<void()>& step = nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            event_base_loop(m_base, EVLOOP_NONBLOCK);
            if (step) {
                step();
            }
            usleep(200);
        }
        return true;
    }

    event_base* m_base = nullptr;
    End m_client;
    End m_device;
};

// Feeds `data` into one end as fast as the tunnel takes it.
struct Feeder {
    p2p_tunnel_record* rec;
    const std::string* data;
    size_t offset = 0;
    bool failed = false;
    void step() {
        int pending = p2p_tunnel_send(rec, nullptr, 0);
        while (pending == 0 && offset < data->size()) {
            size_t n = std::min<size_t>(4096, data->size() - offset);
            pending =
                p2p_tunnel_send(rec, reinterpret_cast<const uint8_t*>(data->data()) + offset, n);
            offset += n;
        }
        failed = failed || pending < 0;
    }
    bool done() const { return offset == data->size() && !failed; }
};

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen());
    }
    return out;
}

TEST_F(P2pTunnelLoopback, PunchConnectAndCarryBothWaysByteExact) {
    // Both ends punch, connect UDT on the punched sockets and carry 2 MB each way unchanged.
    preparePair();
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_start(&m_device.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_device.rec), 0);
    ASSERT_TRUE(runUntil([&] { return m_client.connected && m_device.connected; }, 15000));
    EXPECT_EQ(text(m_client.connectedPeer), text(m_client.rec.peerPublic));
    // Loopback is not a private range and the port is the public one: type 0.
    EXPECT_EQ(m_client.rec.connectionType, 0);
    EXPECT_EQ(m_client.rec.peerPort, ntohs(m_client.rec.peerPublic.sin_port));
    EXPECT_GT(m_client.rec.lastAnswerTime, 0u);

    const std::string up = randomBytes(2 << 20, 1);
    const std::string down = randomBytes(2 << 20, 2);
    Feeder toDevice{&m_client.rec, &up};
    Feeder toClient{&m_device.rec, &down};
    ASSERT_TRUE(runUntil(
        [&] {
            return m_device.received.size() >= up.size() && m_client.received.size() >= down.size();
        },
        60000,
        [&] {
            toDevice.step();
            toClient.step();
        }));
    EXPECT_FALSE(toDevice.failed || toClient.failed);
    EXPECT_TRUE(m_device.received == up);
    EXPECT_TRUE(m_client.received == down);
    EXPECT_EQ(m_client.rec.counters[1], up.size());
    EXPECT_EQ(m_client.rec.counters[0], down.size());
    EXPECT_EQ(m_client.failed + m_device.failed, 0);

    // The device's end goes away: the client's only candidate gives up and reports failure.
    p2p_tunnel_stop(&m_device.rec);
    ASSERT_TRUE(runUntil([&] { return m_client.failed == 1; }, 20000));
}

// What UDT holds for the reader is delivered by one poll of the transport: the peer stops
// sending once UDT's receive buffer is full, so a poll that takes only part of it caps the
// tunnel's rate at that part per poll. The device's end runs on a loop of its own, held still
// while the bytes arrive.
TEST_F(P2pTunnelLoopback, OnePollDeliversEverythingReceived) {
    preparePair();
    event_base* deviceBase = event_base_new();
    ASSERT_NE(deviceBase, nullptr);
    m_device.rec.base = deviceBase;
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_start(&m_device.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_device.rec), 0);
    const bool connected = runUntil([&] { return m_client.connected && m_device.connected; }, 15000,
                                    [&] { event_base_loop(deviceBase, EVLOOP_NONBLOCK); });
    ASSERT_TRUE(connected) << "the pair did not connect";
    // Less than UDT's send and receive buffers (256 KiB each), more than 7 blocks of 16 KiB.
    const std::string bytes = randomBytes(200 * 1024, 3);
    ASSERT_EQ(p2p_tunnel_send(&m_client.rec, reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size()),
              0);
    // The tunnel hands UDT pieces of 4 KiB, and UDT makes three packets of each (its payload
    // is 1376 bytes): all is there once the device's UDT holds three packets a piece.
    const int packets = static_cast<int>(bytes.size() / 4096) * 3;
    const bool arrived =
        runUntil([&] { return p2p_tunnel_waiting_for_test(&m_device.rec) >= packets; }, 20000,
                 [&] { p2p_tunnel_send(&m_client.rec, nullptr, 0); });
    ASSERT_TRUE(arrived) << "UDT at the device holds " << p2p_tunnel_waiting_for_test(&m_device.rec)
                         << " of " << packets << " packets";
    EXPECT_TRUE(m_device.received.empty());
    // One pass of the device's loop: its transport poll (on the timer or the socket) runs once.
    event_base_loop(deviceBase, EVLOOP_ONCE);
    EXPECT_EQ(m_device.received.size(), bytes.size()) << "one poll delivered only part";
    EXPECT_TRUE(m_device.received == bytes.substr(0, m_device.received.size()));
    EXPECT_EQ(p2p_tunnel_waiting_for_test(&m_device.rec), 0);
    p2p_tunnel_stop(&m_device.rec);
    event_base_free(deviceBase);
}

// The datagrams the kernel dropped on a full receive buffer of the UDP socket bound to
// 127.0.0.1:port (the last column of its line in /proc/net/udp), or -1 when there is no line.
long udpDrops(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof(local), "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string address;
        fields >> slot >> address;
        if (address != local) {
            continue;
        }
        const size_t last = line.find_last_not_of(' ');
        const size_t start = line.find_last_of(' ', last);
        return std::stol(line.substr(start + 1, last - start));
    }
    return -1;
}

// On a fast path a whole window of packets reaches the receiver before its UDT thread has read
// any of them, so the window must fit into the receive buffer of the tunnel's UDP socket
// (131072 bytes, which holds 113 of the tunnel's datagrams). A window of 192 packets overflowed
// it: a fifth of all packets were dropped and sent again, and the transfer stalled on each loss.
TEST_F(P2pTunnelLoopback, OneWayTransferOverflowsNoReceiveBuffer) {
    uint16_t clientPort = 0;
    uint16_t devicePort = 0;
    const int clientSocket = udpSocket(&clientPort);
    const int deviceSocket = udpSocket(&devicePort);
    ASSERT_GE(clientSocket, 0);
    ASSERT_GE(deviceSocket, 0);
    prepare(&m_client, clientSocket, devicePort);
    prepare(&m_device, deviceSocket, clientPort);
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_start(&m_device.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_device.rec), 0);
    ASSERT_TRUE(runUntil([&] { return m_client.connected && m_device.connected; }, 15000));
    const long before = udpDrops(devicePort);
    ASSERT_GE(before, 0) << "no line for port " << devicePort << " in /proc/net/udp";
    const std::string data = randomBytes(16 << 20, 4);
    Feeder toDevice{&m_client.rec, &data};
    ASSERT_TRUE(runUntil([&] { return m_device.received.size() >= data.size(); }, 120000,
                         [&] { toDevice.step(); }))
        << m_device.received.size() << " of " << data.size() << " bytes arrived";
    EXPECT_TRUE(m_device.received == data);
    EXPECT_EQ(udpDrops(devicePort) - before, 0) << "datagrams dropped at the device's socket";
}

TEST_F(P2pTunnelLoopback, RefusedConnectGivesTheCandidateUp) {
    // An owner that refuses the connected path makes the tunnel give it up and fail.
    preparePair();
    m_client.acceptConnect = -1;
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_start(&m_device.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_device.rec), 0);
    ASSERT_TRUE(runUntil([&] { return m_client.failed == 1; }, 15000));
    EXPECT_EQ(m_client.connected, 1);
    EXPECT_EQ(p2p_tunnel_send(&m_client.rec, reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST_F(P2pTunnelLoopback, PeerStartingUdtWithoutPunchAnswerStillConnects) {
    // A device that starts UDT at once: its handshake counts as the punch answer.
    uint16_t clientPort = 0;
    uint16_t devicePort = 0;
    int clientSocket = udpSocket(&clientPort);
    int deviceSocket = udpSocket(&devicePort);
    ASSERT_GE(clientSocket, 0);
    prepare(&m_client, clientSocket, devicePort);
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);

    UDTSOCKET device = UDT::socket(AF_INET, SOCK_STREAM, 0);
    bool on = true;
    bool off = false;
    ASSERT_EQ(UDT::setsockopt(device, 0, UDT_RENDEZVOUS, &on, sizeof(on)), 0);
    ASSERT_EQ(UDT::setsockopt(device, 0, UDT_RCVSYN, &off, sizeof(off)), 0);
    fcntl(deviceSocket, F_SETFL, fcntl(deviceSocket, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(UDT::bind2(device, deviceSocket), 0);
    sockaddr_in client = loopback(clientPort);
    ASSERT_NE(UDT::connect(device, reinterpret_cast<sockaddr*>(&client), sizeof(client)),
              UDT::ERROR);
    ASSERT_TRUE(runUntil([&] { return m_client.connected == 1; }, 15000));
    // Each side of a rendezvous completes on its own: the device's may still be finishing.
    ASSERT_TRUE(runUntil([&] { return UDT::getsockstate(device) == CONNECTED; }, 5000));
    const char message[] = "hello over UDT";
    int sent = UDT::send(device, message, sizeof(message), 0);
    EXPECT_EQ(sent, static_cast<int>(sizeof(message)));
    ASSERT_TRUE(runUntil([&] { return m_client.received.size() >= sizeof(message); }, 5000));
    EXPECT_EQ(m_client.received, std::string(message, sizeof(message)));
    p2p_udt_close(device);
}

TEST_F(P2pTunnelLoopback, ConnectingSocketIsClosedOnlyOnceItsHandshakeHasSettled) {
    // A rendezvous towards a silent port stays connecting: its close waits (the library would
    // otherwise complete a late handshake on a socket it has already dropped), then it is closed
    // and freed before the library's end.
    uint16_t port = 0;
    uint16_t silent = 0;
    const int fd = udpSocket(&port);
    const int quiet = udpSocket(&silent);
    ASSERT_GE(fd, 0);
    ASSERT_GE(quiet, 0);
    UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    bool on = true;
    bool off = false;
    ASSERT_EQ(UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof(on)), 0);
    ASSERT_EQ(UDT::setsockopt(u, 0, UDT_RCVSYN, &off, sizeof(off)), 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(UDT::bind2(u, fd), 0);
    sockaddr_in peer = loopback(silent);
    ASSERT_NE(UDT::connect(u, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)), UDT::ERROR);
    ASSERT_EQ(UDT::getsockstate(u), CONNECTING);
    p2p_udt_close(u);
    EXPECT_EQ(UDT::getsockstate(u), CONNECTING);
    EXPECT_FALSE(p2p_udt_wait_released(500));
    EXPECT_TRUE(p2p_udt_wait_released(8000));
    EXPECT_EQ(UDT::getsockstate(u), NONEXIST);
    close(quiet);
}

TEST_F(P2pTunnelLoopback, StartRefusals) {
    // A record without loop, socket or session id is refused with nothing allocated.
    uint16_t port = 0;
    int fd = udpSocket(&port);
    ASSERT_GE(fd, 0);
    prepare(&m_client, fd, 9);
    struct Row {
        const char* name;
        std::function<void(p2p_tunnel_record&)> change;
    };
    const std::vector<Row> rows = {
        {"no loop", [](p2p_tunnel_record& r) { r.base = nullptr; }},
        {"no primary socket", [](p2p_tunnel_record& r) { r.primarySocket = -1; }},
        {"no session id", [](p2p_tunnel_record& r) { r.sid.clear(); }},
        {"mode 1 without second socket", [](p2p_tunnel_record& r) { r.socketFlags = 1; }},
    };
    for (const Row& row : rows) {
        p2p_tunnel_record copy = m_client.rec;
        row.change(copy);
        EXPECT_EQ(p2p_tunnel_start(&copy), -1) << row.name;
        EXPECT_EQ(copy.state, nullptr) << row.name;
    }
    // The socket still belongs to the caller after the refusals.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);
    EXPECT_EQ(p2p_tunnel_send(&m_client.rec, nullptr, 0), -1);
    EXPECT_EQ(p2p_tunnel_punch(&m_client.rec), -1);
}

// A UDP socket that reports the time-to-live of every datagram it receives.
struct TtlReceiver {
    int fd = -1;
    uint16_t port = 0;
    bool open(uint16_t wish) {
        fd = udpSocket(&port, wish);
        int on = 1;
        return fd >= 0 && setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)) == 0;
    }
    ~TtlReceiver() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // Every waiting datagram as (payload, ttl).
    std::vector<std::pair<std::string, int>> drain() {
        std::vector<std::pair<std::string, int>> out;
        for (;;) {
            char buf[600];
            int ttl = -1;
            bool found = false;
            const ssize_t n = testenv::recvWithControl(fd, buf, sizeof(buf), IPPROTO_IP, IP_TTL,
                                                       &ttl, sizeof(ttl), &found);
            if (n < 0) {
                return out;
            }
            out.emplace_back(std::string(buf, static_cast<size_t>(n)), ttl);
        }
    }
};

// Five consecutive free ports on loopback, bound as TTL receivers.
bool openConsecutive(TtlReceiver (&ports)[5]) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t base = static_cast<uint16_t>(40000 + attempt * 97);
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            if (ports[i].fd >= 0) {
                close(ports[i].fd);
                ports[i].fd = -1;
            }
            ok = ports[i].open(static_cast<uint16_t>(base + i));
        }
        if (ok) {
            return true;
        }
    }
    return false;
}

TEST_F(P2pTunnelLoopback, PunchDatagramsTtlRepeatsAndNeighbourPorts) {
    // The first request goes three times with TTL 5, later ones with the normal TTL; from the
    // fourth counted request on, the peer's public port and the four above it get a copy; a
    // request from the peer is answered with the first byte plus one.
    TtlReceiver ports[5];
    ASSERT_TRUE(openConsecutive(ports));
    uint16_t clientPort = 0;
    int clientSocket = udpSocket(&clientPort);
    ASSERT_GE(clientSocket, 0);
    prepare(&m_client, clientSocket, ports[0].port);
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);

    const std::string request = p2p_punch_datagram(kSid, false);
    auto first = ports[0].drain();
    ASSERT_EQ(first.size(), 4u);  // three at TTL 5 for the first, one for the second request
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].first, request);
        EXPECT_EQ(first[i].second, 5) << i;
    }
    EXPECT_EQ(first[3].first, request);
    EXPECT_EQ(first[3].second, 64);
    EXPECT_TRUE(ports[1].drain().empty());

    // The timeouts send counted requests 2, 3 (public port only), then 4 (with the spray).
    ASSERT_TRUE(runUntil([&] { return m_client.rec.counters[2] >= 3 + 3 + 4; }, 6000));
    auto later = ports[0].drain();
    ASSERT_EQ(later.size(), 3u);
    for (int i = 1; i < 5; ++i) {
        auto copies = ports[i].drain();
        ASSERT_EQ(copies.size(), 1u) << "port +" << i;
        EXPECT_EQ(copies[0].first, request);
        EXPECT_EQ(copies[0].second, 64);
    }

    // The peer's request from its public port: the answer goes back with the first byte + 1.
    sockaddr_in client = loopback(clientPort);
    ASSERT_EQ(sendto(ports[0].fd, request.data(), request.size(), 0,
                     reinterpret_cast<sockaddr*>(&client), sizeof(client)),
              static_cast<ssize_t>(request.size()));
    std::vector<std::pair<std::string, int>> answers;
    ASSERT_TRUE(runUntil(
        [&] {
            auto got = ports[0].drain();
            answers.insert(answers.end(), got.begin(), got.end());
            return !answers.empty();
        },
        3000));
    EXPECT_EQ(answers[0].first, p2p_punch_datagram(kSid, true));
    EXPECT_EQ(static_cast<uint8_t>(answers[0].first[0]), static_cast<uint8_t>(kSid[0] + 1));
    EXPECT_GT(m_client.rec.lastRequestTime, 0u);
}

TEST_F(P2pTunnelLoopback, SilentPeerEndsThePunchAtItsTimeout) {
    // The peer's port takes the punch datagrams and never answers: once the punch timeout has
    // passed without an answer, both candidates give up and the owner hears it once.
    uint16_t silentPort = 0;
    const int silent = udpSocket(&silentPort);
    ASSERT_GE(silent, 0);
    uint16_t clientPort = 0;
    const int clientSocket = udpSocket(&clientPort);
    ASSERT_GE(clientSocket, 0);
    prepare(&m_client, clientSocket, silentPort);
    m_client.rec.punchTimeout = 300;
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    EXPECT_EQ(m_client.failed, 0);
    ASSERT_TRUE(runUntil([&] { return m_client.failed > 0; }, 10000));
    EXPECT_EQ(m_client.connected, 0);
    // Nothing more is sent or reported afterwards.
    const uint64_t sent = m_client.rec.counters[2];
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(m_client.failed, 1);
    EXPECT_EQ(m_client.rec.counters[2], sent);
    close(silent);
}

TEST_F(P2pTunnelLoopback, ConnectionRefusedOnReceiveIsIgnored) {
    // An ICMP port-unreachable from a closed peer port surfaces as ECONNREFUSED on the next
    // receive; the candidate keeps punching instead of giving up.
    uint16_t deadPort = 0;
    int dead = udpSocket(&deadPort);
    ASSERT_GE(dead, 0);
    close(dead);
    uint16_t clientPort = 0;
    int clientSocket = udpSocket(&clientPort);
    ASSERT_GE(clientSocket, 0);
    // A connected UDP socket is where Linux reports the ICMP error on receive.
    sockaddr_in deadAddress = loopback(deadPort);
    ASSERT_EQ(connect(clientSocket, reinterpret_cast<sockaddr*>(&deadAddress), sizeof(deadAddress)),
              0);
    prepare(&m_client, clientSocket, deadPort);
    ASSERT_EQ(p2p_tunnel_start(&m_client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&m_client.rec), 0);
    uint64_t before = m_client.rec.counters[2];
    ASSERT_TRUE(runUntil([&] { return m_client.rec.counters[2] > before + 1; }, 4000));
    EXPECT_EQ(m_client.failed, 0);
}

}  // namespace
