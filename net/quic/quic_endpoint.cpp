/*
 * Runs one QUIC client connection over a UDP socket that the caller owns. A caller creates the
 * endpoint, sets the peer, connects and then calls the step repeatedly. Outgoing bytes are only
 * queued on the stream by the send call; the step turns them into datagrams, writes them, reads
 * one datagram back and hands its stream bytes to the callback. The batch carries unsent datagrams
 * from one step to the next. The TLS context and the connection-id plaintext are shared by the
 * endpoints of the process; the rest of the state is per endpoint.
 */
#include "net/quic/quic_endpoint.h"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "net/quic/quic_result.h"
#include "net/quic/quic_stream.h"

namespace {

// Every endpoint's connection-id plaintext; its master id counts the connects.
quicly_cid_plaintext_t g_cidPlaintext{};

int tunnelStreamReceive(quicly_stream_t* stream, size_t off, const void* src, size_t len) {
    return quicly_streambuf_ingress_receive(stream, off, src, len);
}
int ignoreStop(quicly_stream_t*, int) {
    return 0;
}

// Filled by position, so the order must match the callback struct. ignoreStop takes two slots: a
// peer that stops or resets the stream gets no reaction here.
const quicly_stream_callbacks_t kTunnelStreamCallbacks = {
    quicly_streambuf_destroy,     quicly_streambuf_egress_shift,
    quicly_streambuf_egress_emit, ignoreStop,
    tunnelStreamReceive,          ignoreStop};

int tunnelStreamOpen(quicly_stream_open_t*, quicly_stream_t* stream) {
    // The buffer comes first: the callbacks work on it, so they are installed only once it exists.
    if (int ret = quicly_streambuf_create(stream); ret != 0) {
        return ret;
    }
    stream->callbacks = &kTunnelStreamCallbacks;
    return 0;
}
quicly_stream_open_t g_streamOpen = {tunnelStreamOpen};

void ignoreClose(quicly_closed_by_peer_t*, quicly_conn_t*, int, uint64_t, const char*, size_t) {}
quicly_closed_by_peer_t g_closedByPeer = {ignoreClose};

bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS;
}

int64_t now(quic_endpoint* e) {
    return quicly_update_clock(&e->ctx);
}

void releaseBatch(quic_endpoint* e) {
    // Goes by the pointers and not by count, which is still 0 after a failed quicly_send. Sent
    // slots are null already, so nothing is freed twice.
    for (size_t i = 0; i < QUIC_ENDPOINT_BATCH; ++i) {
        if (e->batch.packets[i] != nullptr) {
            e->ctx.packet_allocator->free_packet(e->ctx.packet_allocator, e->batch.packets[i]);
            e->batch.packets[i] = nullptr;
        }
    }
    e->batch.count = e->batch.next = 0;
}

bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// 0 sent, 1 would block, -1 failed.
int sendDatagram(quic_endpoint* e, const void* bytes, size_t len) {
    const ssize_t n = sendto(e->socket, bytes, len, 0, reinterpret_cast<const sockaddr*>(&e->peer),
                             sizeof(e->peer));
    // A UDP datagram is taken whole or not at all, so a partial write needs no handling.
    if (n >= 0) {
        return 0;
    }
    return wouldBlock(errno) ? 1 : -1;
}

// How many datagrams from the first can leave in one segmented write: a run of the first one's
// length, of which only the last may be shorter (the kernel cuts the bytes at that length).
size_t segmentRun(quicly_datagram_t* const* d, size_t count) {
    size_t run = 1;
    // Lengths 1200, 1200, 700, 1200 give a run of 3: the 700 may end it, but nothing can follow a
    // shorter one. Lengths 700, 1200 give 1.
    while (run < count && d[run - 1]->len == d[0]->len && d[run]->len <= d[0]->len) {
        ++run;
    }
    return run;
}

// The datagrams in one write that the kernel splits into exactly these datagrams: one system
// call and one trip down the stack instead of one per datagram. 0 sent, 1 would block, 2 the
// kernel does not split writes for this socket, -1 failed.
int sendSegmented(quic_endpoint* e, quicly_datagram_t* const* d, size_t count) {
    iovec parts[QUIC_ENDPOINT_BATCH];
    for (size_t i = 0; i < count; ++i) {
        parts[i].iov_base = d[i]->bytes;
        parts[i].iov_len = d[i]->len;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_name = &e->peer;
    message.msg_namelen = sizeof(e->peer);
    message.msg_iov = parts;
    message.msg_iovlen = count;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* segment = CMSG_FIRSTHDR(&message);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // The segment size is the first datagram's length, which is why segmentRun measures the others
    // against it.
    const auto size = static_cast<uint16_t>(d[0]->len);
    std::memcpy(CMSG_DATA(segment), &size, sizeof(size));
    if (sendmsg(e->socket, &message, 0) >= 0) {
        return 0;
    }
    if (wouldBlock(errno)) {
        return 1;
    }
    // These errors mean that this way of sending was refused, not that the socket is broken, so
    // the caller can still try plain sendto.
    return errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP ? 2 : -1;
}

}  // namespace

tls_context* quic_endpoint_tls_context() {
    static tls_context ctx = tls_default_context();
    return &ctx;
}

quic_endpoint* quic_endpoint_create(int socket, void* user_data, quic_endpoint_receive_cb cb) {
    // The value-initialization matters: a null conn marks an endpoint that is not connected, and
    // null packet slots tell releaseBatch that there is nothing to free.
    auto* e = new (std::nothrow) quic_endpoint{};
    if (e == nullptr) {
        return nullptr;
    }
    e->socket = socket;
    e->user_data = user_data;
    e->on_receive = cb;
    e->stream_id = -1;
    // Copies the defaults by value, so the hooks set below belong to this endpoint alone. The copy
    // must precede them or it would overwrite them. clock_cache points into the endpoint itself,
    // so the struct must stay at its address.
    e->ctx = quicly_default_context;
    e->ctx.tls = quic_endpoint_tls_context();
    quicly_prepare_tls_context(e->ctx.tls);
    e->ctx.stream_open = &g_streamOpen;
    e->ctx.closed_by_peer = &g_closedByPeer;
    e->ctx.clock_cache = &e->clock;
    return e;
}

void quic_endpoint_set_socket(int socket, quic_endpoint* endpoint) {
    endpoint->socket = socket;
}

void quic_endpoint_set_peer(const sockaddr_in* peer, quic_endpoint* endpoint) {
    std::memcpy(&endpoint->peer, peer, sizeof(endpoint->peer));
}

// Needs the peer address to be set already. After a failure the connection may exist without a
// stream; quic_endpoint_destroy releases it.
int quic_endpoint_connect(const char* server_name, quic_endpoint* e) {
    ++g_cidPlaintext.master_id;
    if (quicly_connect(&e->conn, &e->ctx, server_name, &e->peer, sizeof(e->peer), &g_cidPlaintext,
                       nullptr, nullptr) != 0) {
        return -1;
    }
    quicly_stream_t* stream = nullptr;
    if (quicly_open_stream(e->conn, &stream, 0) != 0) {
        return -1;
    }
    e->stream = stream;
    e->stream_id = stream->stream_id;
    // Starts both timers at the connect, so the silence limit also covers a handshake that gets no
    // answer. Connected at 5000, a step at 25000 still passes and one at 25001 fails.
    e->last_receive = now(e);
    e->last_send = e->last_receive;
    return 0;
}

int quic_endpoint_step(quic_endpoint* e) {
    if (e->conn == nullptr) {
        return -1;
    }
    // 1. A new batch only once the last one has left completely.
    if (e->batch.next >= e->batch.count) {
        size_t count = QUIC_ENDPOINT_BATCH;
        e->batch.count = e->batch.next = 0;
        if (quicly_send(e->conn, e->batch.packets, &count) != 0) {
            return -1;
        }
        e->batch.count = count;
    }
    // 2. Send what the batch holds until the socket is full; runs of full-size datagrams in one
    // segmented write where the kernel takes it.
    while (e->batch.next < e->batch.count) {
        quicly_datagram_t** d = e->batch.packets + e->batch.next;
        const size_t left = e->batch.count - e->batch.next;
        size_t run = e->segmentation_refused ? 1 : segmentRun(d, left);
        // Starts as "not split", so a run of one goes straight to sendDatagram. A refused
        // segmented write takes the same path within this pass: its first datagram goes out alone
        // and the rest follow in later passes.
        int sent = 2;
        if (run > 1) {
            sent = sendSegmented(e, d, run);
            if (sent == 2) {
                e->segmentation_refused = true;
            }
        }
        if (sent == 2) {
            run = 1;
            sent = sendDatagram(e, d[0]->bytes, d[0]->len);
        }
        // A full socket ends only the sending. next has not moved, so the same datagrams are tried
        // again in the next step, while receiving and the liveness checks still run now.
        if (sent == 1) {
            break;
        }
        if (sent < 0) {
            return -1;
        }
        e->last_send = now(e);
        // The packets are freed only after the kernel took them, and the slots are nulled so that
        // releaseBatch skips them.
        for (size_t i = 0; i < run; ++i) {
            e->ctx.packet_allocator->free_packet(e->ctx.packet_allocator, d[i]);
            d[i] = nullptr;
        }
        e->batch.next += run;
    }
    // 3. At most one datagram in.
    // On the stack: endpoints of different tunnels step on different threads. Not cleared: only
    // the bytes the datagram filled are read, and the step runs for every batch it sends.
    uint8_t buf[QUIC_ENDPOINT_RECV_BUFFER];
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    const ssize_t n =
        recvfrom(e->socket, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 && !wouldBlock(errno)) {
        return -1;
    }
    if (n > 0) {
        // 4. Each packet of the datagram.
        bool accepted = false;
        for (size_t off = 0; off < static_cast<size_t>(n);) {
            quicly_decoded_packet_t packet{};
            const size_t plen =
                quicly_decode_packet(e->ctx.cid_encryptor, &packet, buf + off, n - off);
            // Undecodable bytes end the datagram but not the step. A length of 0 would also keep
            // off from advancing and loop forever.
            if (plen == SIZE_MAX || plen == 0) {
                break;
            }
            const int ret = quicly_receive(e->conn, &packet);
            if (ret != 0 && ret != QUIC_ERROR_PACKET_IGNORED) {
                return -1;
            }
            accepted = accepted || ret == 0;
            off += plen;
            // Looked up again after each packet, because processing one can change which streams
            // exist; a pointer kept from before could dangle.
            e->stream = quicly_get_stream(e->conn, e->stream_id);
            if (e->stream == nullptr || e->stream->data == nullptr) {
                return -1;
            }
            const tls_iovec in = quicly_streambuf_ingress_get(e->stream);
            if (in.len != 0) {
                // The bytes are shifted out only after the callback accepted them, so each byte is
                // delivered once.
                if (e->on_receive(e->user_data, in.base, static_cast<uint32_t>(in.len)) != 0) {
                    return -1;
                }
                quicly_streambuf_ingress_shift(e->stream, in.len);
            }
        }
        // 5. Only a packet QUIC took moves the peer; only the peer's datagrams count as life.
        if (accepted && from_len == sizeof(from)) {
            e->peer = from;
        }
        // If the peer moves from port 4000 to 4500, an accepted packet updates the peer first, so
        // this matches and the timer restarts. Had the packet been ignored, the peer would stay at
        // 4000 and the timer would run on. A datagram from the known peer counts even when it
        // holds no QUIC packet, as a one-byte keepalive does.
        if (samePeer(from, e->peer)) {
            e->last_receive = now(e);
        }
    }
    // 6. Liveness.
    const int64_t t = now(e);
    if (t - e->last_receive > QUIC_ENDPOINT_SILENCE_MS) {
        return -1;
    }
    if (t - e->last_send > QUIC_ENDPOINT_KEEPALIVE_MS) {
        static const uint8_t keepalive = 0;
        const int sent = sendDatagram(e, &keepalive, 1);
        if (sent < 0) {
            return -1;
        }
        // When the socket is full, last_send keeps its old value, so the next step tries the
        // keepalive again.
        if (sent == 0) {
            e->last_send = t;
        }
    }
    return 0;
}

int quic_endpoint_is_connected(const quic_endpoint* endpoint) {
    return endpoint->conn != nullptr && quicly_is_connected(endpoint->conn);
}

// Writes nothing to the socket; the bytes leave in a later step. Fails before connect and once the
// stream is gone.
int quic_endpoint_send(const void* bytes, size_t len, quic_endpoint* e) {
    if (e->conn == nullptr) {
        return -1;
    }
    e->stream = quicly_get_stream(e->conn, e->stream_id);
    if (e->stream == nullptr || e->stream->data == nullptr) {
        return -1;
    }
    if (quicly_streambuf_egress_write(e->stream, bytes, len) != 0) {
        return -1;
    }
    return static_cast<int>(len);
}

size_t quic_endpoint_queued(const quic_endpoint* e) {
    if (e->conn == nullptr) {
        return 0;
    }
    // Uses a local pointer because the endpoint is const here; the cached stream is left as it
    // was.
    quicly_stream_t* stream = quicly_get_stream(e->conn, e->stream_id);
    if (stream == nullptr || stream->data == nullptr) {
        return 0;
    }
    // The cast holds because tunnelStreamOpen gives the stream a quicly_streambuf_t as its data.
    return static_cast<quicly_streambuf_t*>(stream->data)->egress.off;
}

void quic_endpoint_destroy(quic_endpoint** endpoint) {
    if (endpoint == nullptr || *endpoint == nullptr) {
        return;
    }
    // The order matters: the batch is freed through the allocator in e->ctx, and the connection
    // was created on that same context, so both must go before the endpoint. The socket is not
    // closed.
    quic_endpoint* e = *endpoint;
    releaseBatch(e);
    if (e->conn != nullptr) {
        quicly_free(e->conn);
    }
    delete e;
    *endpoint = nullptr;
}
