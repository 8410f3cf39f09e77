#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/quic/quic_conn.h"

// The QUIC side of a version-4 P2P tunnel: one client connection with one bidirectional
// stream on a UDP socket the tunnel has punched. The tunnel steps it from its event loop (when
// the socket is readable and every 10 ms); the endpoint does every socket read and write
// itself, keeps the NAT binding open with a one-byte datagram after 1 s without sending, and
// gives up after 20 s without hearing from the peer. No lock: one loop thread per endpoint.

constexpr size_t QUIC_ENDPOINT_BATCH = 16;
constexpr int64_t QUIC_ENDPOINT_KEEPALIVE_MS = 1000;
constexpr int64_t QUIC_ENDPOINT_SILENCE_MS = 20000;
constexpr size_t QUIC_ENDPOINT_RECV_BUFFER = 16384;

// Receives the stream's bytes in order; non-zero refuses them (the step then fails).
using quic_endpoint_receive_cb = int (*)(void* user_data, const uint8_t* bytes, uint32_t len);

struct quic_endpoint {
    int socket;
    sockaddr_in peer;  // the address every datagram goes to
    void* user_data;
    quic_endpoint_receive_cb on_receive;
    int64_t stream_id;  // -1 until connect succeeds
    quicly_conn_t* conn;
    quicly_stream_t* stream;  // the latest lookup
    quicly_context_t ctx;
    int64_t clock;  // the context's clock cache
    struct {
        quicly_datagram_t* packets[QUIC_ENDPOINT_BATCH];
        size_t count;
        size_t next;
    } batch;
    int64_t last_send;
    int64_t last_receive;
    // Set once the kernel refused to split one write into equal datagrams (no checksum offload on
    // the route, an old kernel): from then on every datagram goes out with its own sendto.
    bool segmentation_refused;
};

// A new endpoint on the process-wide TLS client context, or null without memory.
quic_endpoint* quic_endpoint_create(int socket, void* user_data, quic_endpoint_receive_cb cb);
void quic_endpoint_set_socket(int socket, quic_endpoint* endpoint);
void quic_endpoint_set_peer(const sockaddr_in* peer, quic_endpoint* endpoint);
// Starts the client connection and opens the tunnel stream. 0 or -1.
int quic_endpoint_connect(const char* server_name, quic_endpoint* endpoint);
// Sends what QUIC has, receives at most one datagram, checks liveness. 0, or -1: give it up.
int quic_endpoint_step(quic_endpoint* endpoint);
// Non-zero once the 1-RTT keys are in (call after a successful step).
int quic_endpoint_is_connected(const quic_endpoint* endpoint);
// Queues all the bytes on the tunnel stream: the length, or -1.
int quic_endpoint_send(const void* bytes, size_t len, quic_endpoint* endpoint);
// Bytes queued on the tunnel stream and not yet acknowledged (0 without a stream).
size_t quic_endpoint_queued(const quic_endpoint* endpoint);
// Frees the endpoint and its connection (no CONNECTION_CLOSE is sent) and clears *endpoint.
void quic_endpoint_destroy(quic_endpoint** endpoint);

// The process-wide TLS client context the endpoints share.
tls_context* quic_endpoint_tls_context();
