// The tunnel through a user-space UDP relay of the tests on loopback (2 % loss, 40 ms each way,
// reordering, fixed seed): both ends punch through it, run UDT and carry 10 MB each way
// unchanged, each direction within 80 s. The tunnel's window of 64 packets (88 KB) allows about
// 1.1 MB/s at the 80 ms round trip; with UDT's own rate control and a loss report lost while the
// other direction was busy, 2 MB took 45 s.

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
#include <functional>
#include <string>
#include <tuple>

#include "net/p2p/p2p_tunnel.h"
#include "net/p2p/udt_lifetime.h"
#include "peers/p2p_pattern.h"
#include "peers/process.h"

namespace {

const std::string kSid = "sid-relay-3";

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int udpSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

struct End {
    p2p_tunnel_record rec;
    peers::P2pChecksum received;
    uint32_t expectSeed = 0;
    bool same = true;
    bool connected = false;
    int failed = 0;
    uint64_t sent = 0;
};

int onConnected(void* owner, const sockaddr_in*) {
    static_cast<End*>(owner)->connected = true;
    return 0;
}
void onFailed(void* owner) {
    static_cast<End*>(owner)->failed++;
}
int onData(void* owner, const uint8_t* bytes, int length) {
    End* end = static_cast<End*>(owner);
    for (int i = 0; i < length; ++i) {
        end->same = end->same && bytes[i] == peers::p2pPatternByte(
                                                 end->received.count + static_cast<uint64_t>(i),
                                                 end->expectSeed);
    }
    end->received.add(bytes, static_cast<size_t>(length));
    return 0;
}

// Sends up to `total` bytes of stream `seed` as fast as the tunnel takes them.
void feed(End* end, uint64_t total, uint32_t seed) {
    int pending = p2p_tunnel_send(&end->rec, nullptr, 0);
    uint8_t block[4096];
    while (pending == 0 && end->sent < total) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), total - end->sent));
        for (size_t i = 0; i < n; ++i) {
            block[i] = peers::p2pPatternByte(end->sent + i, seed);
        }
        pending = p2p_tunnel_send(&end->rec, block, n);
        end->sent += n;
    }
}

TEST(P2pTunnelThroughRelay, LossDelayAndReorderingStayByteExact) {
    constexpr uint64_t kBytes = 10ull << 20;
    // Each direction took 10 to 12 s with a window of 192 packets, also beside twice as many
    // busy threads as cores and three more copies of this test, and up to 26 s in a loaded run
    // of the whole suite; with the window of 64 it took 17 to 18 s on a loaded machine. The
    // bound leaves a loaded machine its room, while a tunnel at less than a quarter of its usual
    // rate (2 MB once took 45 s) still fails.
    constexpr auto kBound = std::chrono::seconds(80);
    UDT::startup();
    event_base* base = event_base_new();
    uint16_t clientPort = 0;
    uint16_t devicePort = 0;
    const int clientFd = udpSocket(&clientPort);
    const int deviceFd = udpSocket(&devicePort);
    peers::Process relay;
    ASSERT_TRUE(relay.start({peers::python(), peers::scriptDir() + "/udp_relay_peer.py", "--a-peer",
                             "127.0.0.1:" + std::to_string(clientPort), "--b-peer",
                             "127.0.0.1:" + std::to_string(devicePort), "--loss", "0.02", "--delay",
                             "0.04", "--jitter", "0.01", "--seed", "7"}));
    ASSERT_TRUE(relay.waitForOutput("PORTS ", 10000)) << relay.output();
    const std::string out = relay.output();
    const size_t at = out.find("PORTS ") + 6;
    const uint16_t relayA = static_cast<uint16_t>(std::atoi(out.c_str() + at));
    const uint16_t relayB = static_cast<uint16_t>(std::atoi(out.c_str() + out.find(' ', at) + 1));

    End client;
    End device;
    client.expectSeed = 22;
    device.expectSeed = 21;
    for (auto [end, fd, peer] : {std::tuple<End*, int, uint16_t>{&client, clientFd, relayA},
                                 std::tuple<End*, int, uint16_t>{&device, deviceFd, relayB}}) {
        end->rec.base = base;
        end->rec.owner = end;
        end->rec.onConnected = onConnected;
        end->rec.onFailed = onFailed;
        end->rec.onData = onData;
        end->rec.sid = kSid;
        end->rec.peerPublic = loopback(peer);
        end->rec.peerPrivate = loopback(peer);
        end->rec.primarySocket = fd;
        end->rec.punchTimeout = 20000;
        ASSERT_EQ(p2p_tunnel_start(&end->rec), 0);
    }
    ASSERT_EQ(p2p_tunnel_punch(&client.rec), 0);
    ASSERT_EQ(p2p_tunnel_punch(&device.rec), 0);
    using Clock = std::chrono::steady_clock;
    Clock::time_point started{};
    Clock::duration toDevice{};
    Clock::duration toClient{};
    const auto deadline = Clock::now() + std::chrono::seconds(20) + kBound;
    while ((client.received.count < kBytes || device.received.count < kBytes) &&
           Clock::now() < deadline && client.failed + device.failed == 0) {
        event_base_loop(base, EVLOOP_NONBLOCK);
        if (client.connected && device.connected) {
            if (started == Clock::time_point{}) {
                started = Clock::now();
            }
            feed(&client, kBytes, 21);
            feed(&device, kBytes, 22);
        }
        if (toDevice == Clock::duration{} && device.received.count == kBytes) {
            toDevice = Clock::now() - started;
        }
        if (toClient == Clock::duration{} && client.received.count == kBytes) {
            toClient = Clock::now() - started;
        }
        usleep(500);
    }
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("10 MB client to device in %lld ms, device to client in %lld ms\n",
                static_cast<long long>(ms(toDevice)), static_cast<long long>(ms(toClient)));
    RecordProperty("to_device_ms", std::to_string(ms(toDevice)));
    RecordProperty("to_client_ms", std::to_string(ms(toClient)));
    EXPECT_EQ(client.failed + device.failed, 0);
    EXPECT_EQ(device.received.count, kBytes);
    EXPECT_EQ(client.received.count, kBytes);
    EXPECT_TRUE(client.same);
    EXPECT_TRUE(device.same);
    EXPECT_GT(toDevice.count(), 0);
    EXPECT_LE(toDevice, kBound);
    EXPECT_GT(toClient.count(), 0);
    EXPECT_LE(toClient, kBound);
    p2p_tunnel_stop(&client.rec);
    p2p_tunnel_stop(&device.rec);
    event_base_free(base);
    p2p_udt_cleanup();
}

}  // namespace
