#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct event_base;

// The tunnel of a P2P connection: on the UDP sockets that the negotiation learnt its public
// address with, it punches both NATs with session-id datagrams towards the device's candidate
// addresses and runs UDT in rendezvous mode on the first path that answers. Bytes then move
// between UDT and the negotiation's callbacks. Everything runs on the connection's event loop;
// UDT's own threads are reached only through its calls. See README.md.

struct p2p_tunnel_state;

// Socket flags of the start record.
constexpr uint32_t kP2pTunnelSecondSocket = 0x1;  // an own second socket is bound
constexpr uint32_t kP2pTunnelThirdAddress = 0x2;  // the peer's third address is valid

// The start record: written by the negotiation, read by the tunnel, which writes the fields
// after `upnpPort`.
struct p2p_tunnel_record {
    struct event_base* base = nullptr;
    void* owner = nullptr;
    // Once, when a candidate connects; a negative return gives that candidate up.
    int (*onConnected)(void* owner, const sockaddr_in* peer) = nullptr;
    // When both candidates have given up.
    void (*onFailed)(void* owner) = nullptr;
    // For every block received; a negative return gives the candidate up.
    int (*onData)(void* owner, const uint8_t* bytes, int length) = nullptr;
    std::string sid;
    sockaddr_in peerPrivate{};
    sockaddr_in peerPublic{};
    sockaddr_in peerThird{};
    int primarySocket = -1;
    int secondSocket = -1;
    int punchTimeout = 0;  // ms; 10000 when 0 or less
    uint32_t socketFlags = 0;
    int version4 = 0;
    // Bytes received from and sent into the tunnel, and punch datagrams sent.
    uint64_t counters[3] = {0, 0, 0};
    int upnpPort = 0;
    // While set, the tunnel leaves received data in UDT (whose flow control then slows the
    // peer): the owner holds it while its own output is too full.
    int receiveHeld = 0;

    // Written by the tunnel.
    p2p_tunnel_state* state = nullptr;
    uint64_t lastRequestTime = 0;  // ticks (ms) of the last accepted punch request
    uint64_t lastAnswerTime = 0;   // ticks (ms) of the last punch answer
    uint32_t peerIp = 0;           // host order
    uint16_t peerPort = 0;
    int connectionType = 0;
    int64_t packetsReceived = 0;  // since the previous reading
    int64_t packetsLost = 0;      // since the previous reading
    double receiveRateMbps = 0;
};

// Connection types.
constexpr int kP2pTunnelTypePrivate = 1;
constexpr int kP2pTunnelTypeUpnp = 2;
constexpr int kP2pTunnelTypeSecond = 4;
constexpr int kP2pTunnelTypePortChanged = 8;

// 0, or -1 for a record without loop, primary socket or session id, or when a piece cannot be
// made (nothing is left allocated). With the version-4 flag the stream runs over QUIC.
int p2p_tunnel_start(p2p_tunnel_record* rec);
// Sends the first punch requests and arms the candidates: 0, or -1.
int p2p_tunnel_punch(p2p_tunnel_record* rec);
// Queues the bytes (none: only retries) and hands what UDT takes: the bytes still waiting, 0
// when all went out or the tunnel is not connected yet, -1 on failure.
int p2p_tunnel_send(p2p_tunnel_record* rec, const uint8_t* bytes, size_t length);
// Frees the state and closes the transports and the sockets the record handed over. The
// callbacks must not call it: the negotiation stops the tunnel when its loop has ended.
int p2p_tunnel_stop(p2p_tunnel_record* rec);
// For tests: the data packets UDT has received on the connected candidate that no poll has
// delivered yet (0 without a connected UDT candidate).
int p2p_tunnel_waiting_for_test(const p2p_tunnel_record* rec);

// What one received datagram is for the punch handler.
enum class P2pPunchKind { Other, Request, Answer, UdtHandshake };
// Classifies a datagram against the session id (no sockets involved).
P2pPunchKind p2p_punch_classify(const uint8_t* data, size_t length, const std::string& sid);
// The datagram of a punch request or answer: the session id with its terminating NUL, the
// first byte increased by one for an answer.
std::string p2p_punch_datagram(const std::string& sid, bool answer);

// Whether a host-order IPv4 address is in 10/8, 172.16/12 or 192.168/16.
bool p2p_tunnel_is_private(uint32_t ip);

// The device's candidate: public IP, public port, private IP, private port and, when given, its
// NAT type, as the words of the text after the last '/' of a ready answer.
struct P2pCandidate {
    sockaddr_in peerPublic{};
    sockaddr_in peerPrivate{};
    sockaddr_in peerThird{};  // zero unless the private and public port texts are equal
    bool hasThird = false;
    int natType = 14;
};
// 0, or -1 for fewer than four words, an address or port that is not one, or a word of 64
// characters or more. A four-word candidate counts as NAT type 14.
int p2p_candidate_parse(const char* answer, P2pCandidate* out);
// Puts the candidate's addresses into the start record, with the third-address flag when it has
// one.
void p2p_candidate_apply(const P2pCandidate& candidate, p2p_tunnel_record* rec);
// The port beside `port` used by the second socket and the third address: port + 1000, or
// port - 15384 when that would exceed 65535.
int p2p_tunnel_neighbour_port(int port);
