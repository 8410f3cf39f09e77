#pragma once

// The QUIC server of the transport's tests, built from the project's own code: a server-side
// connection whose handshake a scripted TLS server speaks, driven in memory beside a client
// connection. A fake clock drives both sides.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/quic/quic_conn.h"
#include "net/quic/quic_frame.h"
#include "net/quic/quic_result.h"
#include "net/quic/quic_stream.h"
#include "net/quic/quic_varint.h"
#include "tls_scripted_server.h"

namespace quictest {

using Bytes = std::vector<uint8_t>;

struct FakeClock : quicly_now_t {
    int64_t t = 1000000;
    FakeClock() {
        cb = [](quicly_now_t* self) { return static_cast<FakeClock*>(self)->t; };
    }
};

// Stream callbacks of the tests: the stream buffer, and a log of the ids opened.
struct StreamLog : quicly_stream_open_t {
    std::vector<int64_t> opened;
    StreamLog() {
        cb = [](quicly_stream_open_t* self, quicly_stream_t* stream) {
            static const quicly_stream_callbacks_t callbacks = {
                quicly_streambuf_destroy,         quicly_streambuf_egress_shift,
                quicly_streambuf_egress_emit,     [](quicly_stream_t*, int) { return 0; },
                quicly_streambuf_ingress_receive, [](quicly_stream_t*, int) { return 0; }};
            static_cast<StreamLog*>(self)->opened.push_back(stream->stream_id);
            if (int ret = quicly_streambuf_create(stream); ret != 0) {
                return ret;
            }
            stream->callbacks = &callbacks;
            return 0;
        };
    }
};

struct CloseLog : quicly_closed_by_peer_t {
    std::vector<int> errors;
    CloseLog() {
        cb = [](quicly_closed_by_peer_t* self, quicly_conn_t*, int err, uint64_t, const char*,
                size_t) { static_cast<CloseLog*>(self)->errors.push_back(err); };
    }
};

// The server's TLS: the scripted server answers the ClientHello, installs the keys of both
// epochs at once and waits for the client's Finished.
class ScriptedHandshake : public quicly_handshake_driver_t {
public:
    tlstest::ScriptedServer tls;
    bool complete = false;
    const uint8_t* resetToken = nullptr;  // given to the client when set

    ScriptedHandshake() {
        handle = &ScriptedHandshake::onHandle;
        is_complete = [](quicly_handshake_driver_t* self, quicly_conn_t*) {
            return static_cast<int>(static_cast<ScriptedHandshake*>(self)->complete);
        };
    }

private:
    std::string in_[4];

    static int onHandle(quicly_handshake_driver_t* self, quicly_conn_t* conn, size_t epoch,
                        const uint8_t* src, size_t len, tls_buffer* sendbuf, size_t offsets[5]) {
        return static_cast<ScriptedHandshake*>(self)->onBytes(conn, epoch, src, len, sendbuf,
                                                              offsets);
    }

    static bool wholeMessage(const std::string& s) {
        if (s.size() < 4) {
            return false;
        }
        const size_t n = (static_cast<uint8_t>(s[1]) << 16) | (static_cast<uint8_t>(s[2]) << 8) |
                         static_cast<uint8_t>(s[3]);
        return s.size() >= 4 + n;
    }

    int onBytes(quicly_conn_t* conn, size_t epoch, const uint8_t* src, size_t len,
                tls_buffer* sendbuf, size_t offsets[5]) {
        in_[epoch].append(reinterpret_cast<const char*>(src), len);
        if (!wholeMessage(in_[epoch])) {
            return QUICLY_ERROR_HANDSHAKE_IN_PROGRESS;
        }
        if (epoch == QUICLY_EPOCH_HANDSHAKE) {
            complete = tls.acceptClientFlight(in_[epoch]);
            in_[epoch].clear();
            return complete ? 0 : 51;  // decrypt_error
        }
        if (epoch != QUICLY_EPOCH_INITIAL) {
            return 10;
        }
        const std::string hello = in_[0];
        in_[0].clear();
        const tlstest::ParsedClientHello ch = tlstest::parseClientHello(hello);
        const std::string* tp = ch.find(QUICLY_TLS_EXTENSION_TYPE_TRANSPORT_PARAMETERS);
        if (tp == nullptr || tp->size() < 4) {
            return 109;
        }
        quicly_transport_parameters_t peer{};
        const auto* p = reinterpret_cast<const uint8_t*>(tp->data());
        if (decode_transport_parameters(&peer, nullptr, nullptr, 0, p + 4, p + tp->size()) != 0) {
            return 47;
        }
        conn->peer_params = peer;
        // EncryptedExtensions carries the server's parameters.
        tls_buffer params;
        tls_buffer_init(&params, nullptr, 0);
        const uint8_t head[] = {0xff, 0x00, 0x00, 0x12, 4, 0xff, 0x00, 0x00, 0x12};
        tls_buffer_push(&params, head, sizeof(head));
        encode_transport_parameters(&params, 0, &conn->ctx->transport_params, nullptr, resetToken);
        tls.encryptedExtensions =
            tlstest::ext(QUICLY_TLS_EXTENSION_TYPE_TRANSPORT_PARAMETERS,
                         std::string(reinterpret_cast<const char*>(params.base), params.off));
        tls_buffer_dispose(&params);

        const std::string serverHello = tls.onClientHello(hello);
        const tls_cipher_suite* cs = &tls_aes256cbc_sha256;
        if (tls.earlyDataAccepted) {
            if (int ret = quicly_install_traffic_key(conn, cs, 0, 1, tls.clientEarly.data());
                ret != 0) {
                return ret;
            }
        }
        if (int ret = quicly_install_traffic_key(conn, cs, 1, 2, tls.serverHs.data()); ret != 0) {
            return ret;
        }
        if (int ret = quicly_install_traffic_key(conn, cs, 0, 2, tls.clientHs.data()); ret != 0) {
            return ret;
        }
        const std::string flight = tls.flight();
        if (int ret = quicly_install_traffic_key(conn, cs, 0, 3, tls.clientAp.data()); ret != 0) {
            return ret;
        }
        if (int ret = quicly_install_traffic_key(conn, cs, 1, 3, tls.serverAp.data()); ret != 0) {
            return ret;
        }
        tls_buffer_push(sendbuf, serverHello.data(), serverHello.size());
        tls_buffer_push(sendbuf, flight.data(), flight.size());
        offsets[0] = 0;
        offsets[1] = offsets[2] = serverHello.size();
        offsets[3] = offsets[4] = serverHello.size() + flight.size();
        return QUICLY_ERROR_HANDSHAKE_IN_PROGRESS;
    }
};

// One side's context.
struct Side {
    tls_context tls = tls_default_context();
    quicly_context_t ctx = quicly_default_context;
    int64_t cache = 0;
    StreamLog streams;
    CloseLog closes;

    explicit Side(quicly_now_t* clock) {
        quicly_prepare_tls_context(&tls);
        ctx.tls = &tls;
        ctx.stream_open = &streams;
        ctx.closed_by_peer = &closes;
        ctx.now = clock;
        ctx.clock_cache = &cache;
    }
};

// Takes the datagrams a connection has to send.
inline int drain(quicly_conn_t* conn, std::vector<Bytes>* out, size_t budget = 16) {
    std::vector<quicly_datagram_t*> slots(budget);
    size_t n = budget;
    const int ret = quicly_send(conn, slots.data(), &n);
    if (ret != 0) {
        return ret;
    }
    for (size_t i = 0; i < n; ++i) {
        out->emplace_back(slots[i]->bytes, slots[i]->bytes + slots[i]->len);
        conn->ctx->packet_allocator->free_packet(conn->ctx->packet_allocator, slots[i]);
    }
    return 0;
}

// Hands every packet of a datagram to the connection, which removes their protection in place;
// the last result other than 0.
inline int deliverInPlace(quicly_conn_t* conn, uint8_t* datagram, size_t len) {
    int result = 0;
    for (size_t off = 0; off < len;) {
        quicly_decoded_packet_t packet{};
        const size_t n = quicly_decode_packet(nullptr, &packet, datagram + off, len - off);
        if (n == SIZE_MAX || n == 0) {
            break;
        }
        const int ret = quicly_receive(conn, &packet);
        if (ret != 0) {
            result = ret;
        }
        off += n;
    }
    return result;
}

// The same on a copy: the caller's bytes stay as they are.
inline int deliver(quicly_conn_t* conn, Bytes datagram) {
    return deliverInPlace(conn, datagram.data(), datagram.size());
}

const uint8_t kServerAddr[16] = {2, 0, 0x11, 0x5c, 127, 0, 0, 1};
const uint8_t kClientAddr[16] = {2, 0, 0x22, 0xb8, 127, 0, 0, 1};

// A client connection and the test server in memory, with a fake clock.
class Pair {
public:
    FakeClock clock;
    Side clientSide{&clock};
    Side serverSide{&clock};
    ScriptedHandshake serverTls;
    quicly_conn_t* client = nullptr;
    quicly_conn_t* server = nullptr;
    quicly_stream_t* stream = nullptr;  // the client's stream 0

    Pair() = default;
    ~Pair() {
        quicly_free(client);
        quicly_free(server);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // With a session ticket and the parameters remembered with it, the client may send early.
    int connect(tls_handshake_properties* props = nullptr,
                const quicly_transport_parameters_t* remembered = nullptr) {
        quicly_cid_plaintext_t cid{};
        if (int ret = quicly_connect(&client, &clientSide.ctx, "quicly_host", kServerAddr,
                                     sizeof(kServerAddr), &cid, props, remembered);
            ret != 0) {
            return ret;
        }
        return quicly_open_stream(client, &stream, 0);
    }

    // The server's side of a datagram from the client (accepting the first one).
    int toServer(const Bytes& d) {
        if (server == nullptr) {
            Bytes copy = d;
            quicly_decoded_packet_t packet{};
            const size_t n = quicly_decode_packet(nullptr, &packet, copy.data(), copy.size());
            if (n == SIZE_MAX) {
                return -1;
            }
            int ret = quicly_accept_for_test(&server, &serverSide.ctx, kClientAddr,
                                             sizeof(kClientAddr), &packet, &serverTls);
            if (ret != 0) {
                return ret;
            }
            if (n < copy.size()) {
                ret = deliver(server, Bytes(copy.begin() + n, copy.end()));
            }
            return ret;
        }
        return deliver(server, d);
    }

    // Exchanges datagrams until neither side has anything to send now.
    bool pump(int rounds = 400) {
        for (int i = 0; i < rounds; ++i) {
            std::vector<Bytes> c, s;
            if (drain(client, &c) != 0) {
                return false;
            }
            for (const Bytes& d : c) {
                toServer(d);
            }
            if (server != nullptr && drain(server, &s) != 0) {
                return false;
            }
            for (const Bytes& d : s) {
                deliver(client, d);
            }
            if (c.empty() && s.empty()) {
                return true;
            }
        }
        return false;
    }

    // Connects and lets every delayed ACK go out.
    bool handshake() {
        if (connect() != 0 || !pump()) {
            return false;
        }
        clock.t += 30;
        return pump() && quicly_is_connected(client) && serverTls.complete;
    }

    // A 1-RTT packet from the server with the given payload.
    Bytes serverShort(const Bytes& payload) {
        Bytes d(1 + 2 + payload.size() + 8);
        d[0] = QUICLY_QUIC_BIT | 0x01;
        if (!payload.empty()) {
            std::memcpy(d.data() + 3, payload.data(), payload.size());
        }
        uint8_t* end =
            quicly_finalize_packet(&server->application->cipher.egress, d.data(), 1,
                                   d.data() + 3 + payload.size(), server->egress.packet_number++);
        d.resize(static_cast<size_t>(end - d.data()));
        return d;
    }

    // A Handshake packet from the server with the given payload.
    Bytes serverHandshake(const Bytes& payload) {
        Bytes d(1 + 4 + 1 + 2 + 2 + payload.size() + 8);
        uint8_t* p = d.data();
        *p++ = QUICLY_PACKET_TYPE_HANDSHAKE | 0x01;
        p = quicly_encode32(p, QUICLY_PROTOCOL_VERSION);
        *p++ = 0;  // no connection ids
        p += 2;
        if (!payload.empty()) {
            std::memcpy(p + 2, payload.data(), payload.size());
        }
        uint8_t* end = quicly_finalize_packet(
            &server->handshake->cipher.egress, d.data(), static_cast<size_t>(p - d.data()),
            p + 2 + payload.size(), server->egress.packet_number++);
        d.resize(static_cast<size_t>(end - d.data()));
        return d;
    }

    // Bytes the client has received on its stream 0 (left in place).
    std::string clientReceived() {
        const tls_iovec in = quicly_streambuf_ingress_get(stream);
        return std::string(reinterpret_cast<const char*>(in.base), in.len);
    }
};

inline Bytes streamFrame(uint64_t id, uint64_t offset, size_t len, bool fin, uint8_t fill = 'x') {
    Bytes f(32 + len);
    uint8_t* p = quicly_encode_stream_frame_header(f.data(), id, fin, offset, 1, len);
    std::memset(p, fill, len);
    f.resize(static_cast<size_t>(p - f.data()) + len);
    return f;
}

// A nonblocking UDP socket on 127.0.0.1 and a free port.
inline int udpSocket(sockaddr_in* bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (bound != nullptr) {
        *bound = a;
    }
    return fd;
}

// The test server on a UDP socket: it accepts the first Initial, answers from its connection
// and hands what arrives on stream 0 to a sink (consuming it).
class UdpServer {
public:
    Side side;
    ScriptedHandshake tls;
    quicly_conn_t* conn = nullptr;
    int fd = -1;
    sockaddr_in addr{};
    sockaddr_in client{};
    size_t oneByteDatagrams = 0;
    std::string received;  // stream 0 bytes when keepReceived
    bool keepReceived = true;
    uint64_t receivedCount = 0;
    std::function<void(const uint8_t*, size_t)> sink;

    // Datagrams the caller takes before QUIC sees them (true: taken), such as punch datagrams.
    std::function<bool(const uint8_t*, size_t, const sockaddr_in&)> onOther;

    explicit UdpServer(quicly_now_t* clock) : side(clock) { fd = udpSocket(&addr); }
    // On a socket the caller made (nonblocking); the server closes it.
    UdpServer(quicly_now_t* clock, int socket) : side(clock), fd(socket) {
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~UdpServer() {
        quicly_free(conn);
        ::close(fd);
    }
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    quicly_stream_t* stream() { return conn == nullptr ? nullptr : quicly_get_stream(conn, 0); }

    // Receives what is there, then sends what the connection has. 0, or the failing result.
    int step(int maxDatagrams = 64) {
        uint8_t buf[16384];
        for (int i = 0; i < maxDatagrams; ++i) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n =
                recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) {
                break;
            }
            if (n == 1) {
                ++oneByteDatagrams;
                continue;
            }
            if (onOther && onOther(buf, static_cast<size_t>(n), from)) {
                continue;
            }
            client = from;
            // Straight from the receive buffer: the benchmarks run this server on the tunnel's
            // own thread, and two copies of every datagram on its way in were charged to it.
            const auto len = static_cast<size_t>(n);
            if (conn == nullptr) {
                quicly_decoded_packet_t packet{};
                const size_t first = quicly_decode_packet(nullptr, &packet, buf, len);
                if (first == SIZE_MAX) {
                    continue;
                }
                if (quicly_accept_for_test(&conn, &side.ctx, &from, sizeof(from), &packet, &tls) !=
                    0) {
                    continue;
                }
                // Packets coalesced after the Initial (0-RTT ones) follow it.
                if (first < len) {
                    deliverInPlace(conn, buf + first, len - first);
                }
            } else {
                deliverInPlace(conn, buf, len);
            }
            consume();
        }
        if (conn == nullptr) {
            return 0;
        }
        for (;;) {
            quicly_datagram_t* slots[16];
            size_t count = 16;
            const int ret = quicly_send(conn, slots, &count);
            if (ret != 0) {
                return ret;
            }
            for (size_t i = 0; i < count; ++i) {
                sendto(fd, slots[i]->bytes, slots[i]->len, 0,
                       reinterpret_cast<const sockaddr*>(&client), sizeof(client));
                side.ctx.packet_allocator->free_packet(side.ctx.packet_allocator, slots[i]);
            }
            if (count < 16) {
                return 0;
            }
        }
    }

private:
    void consume() {
        quicly_stream_t* s = stream();
        if (s == nullptr || s->data == nullptr) {
            return;
        }
        const tls_iovec in = quicly_streambuf_ingress_get(s);
        if (in.len == 0) {
            return;
        }
        receivedCount += in.len;
        if (keepReceived) {
            received.append(reinterpret_cast<const char*>(in.base), in.len);
        }
        if (sink) {
            sink(in.base, in.len);
        }
        quicly_streambuf_ingress_shift(s, in.len);
    }
};

}  // namespace quictest
