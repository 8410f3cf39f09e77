// The device's end of a P2P tunnel for the tests, built from our own tunnel code: it binds a UDP
// port, waits for the client's first punch request, punches back to its sender, runs UDT as the
// other end and then sends a pattern stream while it checks what arrives.
//
//     p2p_device_peer --sid SID [--bind IP] [--port N] [--send BYTES] [--seed S]
//                     [--expect BYTES] [--expect-seed S] [--linger MS] [--peer-file PATH]
//                     [--quic 1]
//
// Behind a NAT the client's punch cannot arrive first: with --peer-file it waits instead for
// that file to hold the client's public "IP PORT" (the test copies it from the cloud's request,
// as the cloud would tell the device) and punches towards it.
// It prints "PORT <n>" once bound, "CONNECTED <ip>:<port>" when UDT is up, and "DONE <sent>
// <received> <checksum of received as 16 hex digits>" when it has sent everything and received
// --expect bytes; then it exits after --linger ms (default: when standard input closes).
// With --quic 1 it is the server of a version-4 tunnel instead of a UDT end: it answers the
// punch itself and runs the QUIC server of the transport's tests on the punched socket
// ("CONNECTED" once the client's Finished has arrived).

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/p2p/p2p_tunnel.h"
#include "net/p2p/udt_lifetime.h"
#include "net/quic/quic_stream.h"
#include "peers/p2p_pattern.h"
#include "quic/quic_test_peer.h"
#include "util/base/kxwclock.h"

namespace {

struct Device {
    p2p_tunnel_record rec;
    event_base* base = nullptr;
    bool connected = false;
    uint64_t toSend = 0;
    uint64_t sent = 0;
    uint32_t seed = 1;
    uint64_t expect = 0;
    uint32_t expectSeed = 2;
    bool expectOk = true;
    peers::P2pChecksum received;
    bool done = false;
    int lingerMs = -1;
};

int onConnected(void* owner, const sockaddr_in* peer) {
    auto* d = static_cast<Device*>(owner);
    d->connected = true;
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer->sin_addr, ip, sizeof(ip));
    std::printf("CONNECTED %s:%d\n", ip, ntohs(peer->sin_port));
    std::fflush(stdout);
    return 0;
}

void onFailed(void* owner) {
    auto* d = static_cast<Device*>(owner);
    std::printf("FAILED\n");
    std::fflush(stdout);
    event_base_loopbreak(d->base);
}

int onData(void* owner, const uint8_t* bytes, int length) {
    auto* d = static_cast<Device*>(owner);
    for (int i = 0; i < length; ++i) {
        if (bytes[i] !=
            peers::p2pPatternByte(d->received.count + static_cast<uint64_t>(i), d->expectSeed)) {
            d->expectOk = false;
        }
    }
    d->received.add(bytes, static_cast<size_t>(length));
    return 0;
}

void onTick(evutil_socket_t, short, void* arg) {
    auto* d = static_cast<Device*>(arg);
    if (!d->connected) {
        return;
    }
    int pending = p2p_tunnel_send(&d->rec, nullptr, 0);
    uint8_t block[4096];
    while (pending == 0 && d->sent < d->toSend) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(sizeof(block), d->toSend - d->sent));
        for (size_t i = 0; i < n; ++i) {
            block[i] = peers::p2pPatternByte(d->sent + i, d->seed);
        }
        pending = p2p_tunnel_send(&d->rec, block, n);
        if (pending < 0) {
            break;
        }
        d->sent += n;
    }
    if (!d->done && pending == 0 && d->sent == d->toSend && d->received.count >= d->expect) {
        d->done = true;
        std::printf("DONE %" PRIu64 " %" PRIu64 " %016" PRIx64 " %s\n", d->sent, d->received.count,
                    d->received.value, d->expectOk ? "pattern-ok" : "pattern-bad");
        std::fflush(stdout);
    }
}

void onStdin(evutil_socket_t fd, short, void* arg) {
    char buf[64];
    if (read(fd, buf, sizeof(buf)) <= 0) {
        event_base_loopbreak(static_cast<Device*>(arg)->base);
    }
}

void onLinger(evutil_socket_t, short, void* arg) {
    event_base_loopbreak(static_cast<Device*>(arg)->base);
}

// The version-4 device: punch answers and the QUIC server on one socket, until input closes or
// the linger time ends.
int runQuic(Device& d, int fd, const sockaddr_in& client) {
    quictest::UdpServer server(quicly_default_context.now, fd);
    server.keepReceived = false;
    bool quicSeen = false;
    bool answered = false;
    const std::string answer = p2p_punch_datagram(d.rec.sid, true);
    server.onOther = [&](const uint8_t* data, size_t n, const sockaddr_in& from) {
        switch (p2p_punch_classify(data, n, d.rec.sid)) {
            case P2pPunchKind::Request: {
                sendto(fd, answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&from), sizeof(from));
                return true;
            }
            case P2pPunchKind::Answer:
                // The path is open: like the tunnel, answer three times once, so a client that
                // saw our request first (and now only answers) gets its answer and starts QUIC.
                if (!answered && !quicSeen) {
                    answered = true;
                    for (int i = 0; i < 3; ++i) {
                        sendto(fd, answer.data(), answer.size(), 0,
                               reinterpret_cast<const sockaddr*>(&from), sizeof(from));
                    }
                }
                return true;
            default:
                quicSeen = true;
                return false;
        }
    };
    server.sink = [&d](const uint8_t* bytes, size_t n) { onData(&d, bytes, static_cast<int>(n)); };
    const uint64_t started = KXWGetTickCount();
    uint64_t lastPunch = 0;
    bool announced = false;
    for (;;) {
        const uint64_t now = KXWGetTickCount();
        if (d.lingerMs >= 0 && now - started > static_cast<uint64_t>(d.lingerMs)) {
            break;
        }
        pollfd in{0, POLLIN, 0};
        if (d.lingerMs < 0 && poll(&in, 1, 0) > 0) {
            char buf[64];
            if (read(0, buf, sizeof(buf)) <= 0) {
                break;
            }
        }
        // Punch requests every second until the client's QUIC arrives (a punch datagram
        // after that would reach its QUIC endpoint).
        if (!quicSeen && now - lastPunch >= 1000) {
            const std::string request = p2p_punch_datagram(d.rec.sid, false);
            for (int i = 0; i < 2; ++i) {
                sendto(fd, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&client), sizeof(client));
            }
            lastPunch = now;
        }
        if (server.step(256) != 0) {
            std::printf("FAILED\n");
            std::fflush(stdout);
            return 5;
        }
        if (!announced && server.tls.complete) {
            announced = true;
            d.connected = true;
            char ip[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &server.client.sin_addr, ip, sizeof(ip));
            std::printf("CONNECTED %s:%d\n", ip, ntohs(server.client.sin_port));
            std::fflush(stdout);
        }
        quicly_stream_t* s = server.stream();
        if (s != nullptr && s->data != nullptr) {
            uint8_t block[16384];
            auto* sb = static_cast<quicly_streambuf_t*>(s->data);
            while (d.sent < d.toSend && sb->egress.off < (256u << 10)) {
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(sizeof(block), d.toSend - d.sent));
                for (size_t i = 0; i < n; ++i) {
                    block[i] = peers::p2pPatternByte(d.sent + i, d.seed);
                }
                quicly_streambuf_egress_write(s, block, n);
                d.sent += n;
            }
            if (!d.done && d.sent == d.toSend && sb->egress.off == 0 &&
                d.received.count >= d.expect) {
                d.done = true;
                std::printf("DONE %" PRIu64 " %" PRIu64 " %016" PRIx64 " %s\n", d.sent,
                            d.received.count, d.received.value,
                            d.expectOk ? "pattern-ok" : "pattern-bad");
                std::fflush(stdout);
            }
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    std::printf("EXIT\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Device d;
    std::string bindIp = "0.0.0.0";
    std::string peerFile;
    int port = 0;
    bool quic = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--sid") {
            d.rec.sid = value;
        } else if (key == "--bind") {
            bindIp = value;
        } else if (key == "--port") {
            port = std::atoi(value);
        } else if (key == "--send") {
            d.toSend = std::strtoull(value, nullptr, 10);
        } else if (key == "--seed") {
            d.seed = static_cast<uint32_t>(std::atoi(value));
        } else if (key == "--expect") {
            d.expect = std::strtoull(value, nullptr, 10);
        } else if (key == "--expect-seed") {
            d.expectSeed = static_cast<uint32_t>(std::atoi(value));
        } else if (key == "--peer-file") {
            peerFile = value;
        } else if (key == "--linger") {
            d.lingerMs = std::atoi(value);
        } else if (key == "--quic") {
            quic = std::atoi(value) != 0;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, bindIp.c_str(), &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::perror("bind");
        return 2;
    }
    socklen_t len = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    std::printf("PORT %d\n", ntohs(local.sin_port));
    std::fflush(stdout);

    // The client's first punch request tells where the client's NAT maps it.
    sockaddr_in client{};
    for (int waited = 0; !peerFile.empty(); waited += 50) {
        if (waited > 60000) {
            std::printf("NO-PEER\n");
            return 3;
        }
        char ip[64] = {0};
        int peerPort = 0;
        FILE* f = std::fopen(peerFile.c_str(), "r");
        const bool got = f != nullptr && std::fscanf(f, "%63s %d", ip, &peerPort) == 2;
        if (f != nullptr) {
            std::fclose(f);
        }
        if (got && inet_pton(AF_INET, ip, &client.sin_addr) == 1) {
            client.sin_family = AF_INET;
            client.sin_port = htons(static_cast<uint16_t>(peerPort));
            break;
        }
        usleep(50000);
    }
    while (peerFile.empty()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            std::printf("NO-PUNCH\n");
            return 3;
        }
        uint8_t buf[512];
        socklen_t from = sizeof(client);
        const ssize_t n =
            recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&client), &from);
        if (n > 0 &&
            p2p_punch_classify(buf, static_cast<size_t>(n), d.rec.sid) == P2pPunchKind::Request) {
            break;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (quic) {
        return runQuic(d, fd, client);
    }
    UDT::startup();
    d.base = event_base_new();
    d.rec.base = d.base;
    d.rec.owner = &d;
    d.rec.onConnected = onConnected;
    d.rec.onFailed = onFailed;
    d.rec.onData = onData;
    d.rec.peerPublic = client;
    d.rec.peerPrivate = client;
    d.rec.primarySocket = fd;
    d.rec.punchTimeout = 30000;
    if (p2p_tunnel_start(&d.rec) != 0 || p2p_tunnel_punch(&d.rec) != 0) {
        std::printf("START-FAILED\n");
        return 4;
    }
    event* tick = event_new(d.base, -1, EV_PERSIST, onTick, &d);
    const timeval every{0, 2000};
    event_add(tick, &every);
    event* input = event_new(d.base, 0, EV_READ | EV_PERSIST, onStdin, &d);
    event_add(input, nullptr);
    event* linger = nullptr;
    if (d.lingerMs >= 0) {
        linger = evtimer_new(d.base, onLinger, &d);
        const timeval t{d.lingerMs / 1000, (d.lingerMs % 1000) * 1000};
        event_add(linger, &t);
    }
    event_base_dispatch(d.base);
    p2p_tunnel_stop(&d.rec);
    event_free(tick);
    event_free(input);
    if (linger != nullptr) {
        event_free(linger);
    }
    event_base_free(d.base);
    p2p_udt_cleanup();
    std::printf("EXIT\n");
    std::fflush(stdout);
    return 0;
}
