#include "net/p2p/p2p_tunnel.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/p2p/udt_congestion.h"
#include "net/p2p/udt_lifetime.h"
#include "net/quic/quic_endpoint.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 4;
#define TUNNEL_LOG(...) KXWLogPrint(kLogModule, kLogLevel, __VA_ARGS__)

constexpr int kCandidateA = 0;
constexpr int kCandidateB = 1;

constexpr int kStateIdle = 0;
constexpr int kStatePunching = 1;
constexpr int kStateRequestSeen = 2;
constexpr int kStateTransport = 3;
constexpr int kStateConnected = 4;

constexpr int kResultRunning = 0;
constexpr int kResultConnected = 1;
constexpr int kResultGivenUp = -1;

constexpr int kDefaultPunchTimeoutMs = 10000;
constexpr int kReceiveSize = 511;
constexpr int kFirstSendTtl = 5;
constexpr int kFirstSendCopies = 3;
constexpr int kSprayFromCount = 4;  // the counted send from which requests go to 4 more ports
constexpr int kSprayCopies = 4;
// UDT reads its UDP socket on threads of its own, so the loop learns of arrived data only by
// polling. An idle tunnel polls every 10 ms; while data flows it polls every millisecond and
// each poll takes everything UDT holds, since the peer stops sending once UDT's receive buffer
// (256 KiB) is full: 10 ms polls of at most 7 blocks held the tunnel near 11 MB/s.
constexpr int kTransportPollMs = 10;
constexpr int kBusyPollMs = 1;
constexpr int kPerfIntervalMs = 2000;
constexpr int kReceiveBlock = 16384;
// More blocks than UDT's receive buffer holds, so one poll empties it.
constexpr int kReceivesPerPoll = 24;
constexpr int kSendPiece = 4096;
constexpr size_t kQuicQueueLimit = 1 << 20;  // bytes on the QUIC stream not yet acknowledged
constexpr int kUdtPacketBytes = 1420;
// At an 80 ms round trip, 64 KiB in flight held the tunnel below 800 KB/s before any loss; the
// send limit and UDT's send buffer follow the window of the congestion control.
constexpr int kUdtSendLimit = 262144;

constexpr int kUdtWouldBlock = 6001;
constexpr int kUdtNoData = 6002;

// The start of a UDT version-4 handshake: a control packet of type 0 ... version 4.
constexpr uint8_t kUdtHandshakeHead[20] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0, 0, 0, 0, 0, 0, 0, 0, 0x04};

struct Candidate {
    p2p_tunnel_record* rec = nullptr;
    int index = 0;
    event* ev = nullptr;
    int state = kStateIdle;
    bool sentOnce = false;
    int sendCount = 0;
    const char* name = "";
    sockaddr_in peer{};
    int result = kResultRunning;
    UDTSOCKET udt = UDT::INVALID_SOCK;
    // UDT closes the UDP socket it was bound to, so nobody else may close it afterwards.
    bool udpTaken = false;
    // The version-4 transport: a QUIC endpoint on the candidate's socket, or null.
    quic_endpoint* quic = nullptr;
    // The interval of the transport poll now set (UDT).
    int pollMs = kTransportPollMs;
};

}  // namespace

struct p2p_tunnel_state {
    Candidate cand[2];
    evbuffer* out = nullptr;
    event* deadline = nullptr;
    int deadlineCount = 0;
    uint64_t lastPerfTime = 0;
    bool failedReported = false;
};

namespace {

int modeOf(const p2p_tunnel_record* rec) {
    return static_cast<int>(rec->socketFlags & 3u);
}

uint16_t portOf(const sockaddr_in& a) {
    return ntohs(a.sin_port);
}

uint32_t ipOf(const sockaddr_in& a) {
    return ntohl(a.sin_addr.s_addr);
}

// The UDP socket a candidate punches and runs its transport on.
int socketOf(const p2p_tunnel_record* rec, int index) {
    if (index == kCandidateB && (modeOf(rec) == 1 || modeOf(rec) == 3)) {
        return rec->secondSocket;
    }
    return rec->primarySocket;
}

// Where candidate B's datagrams go: the third address in modes 2 and 3, the public one in 1.
const sockaddr_in& pathBDestination(const p2p_tunnel_record* rec) {
    return modeOf(rec) == 1 ? rec->peerPublic : rec->peerThird;
}

void reportFailedWhenBothOut(p2p_tunnel_record* rec) {
    p2p_tunnel_state* st = rec->state;
    if (st->cand[0].result == kResultGivenUp && st->cand[1].result == kResultGivenUp &&
        !st->failedReported) {
        st->failedReported = true;
        TUNNEL_LOG("p2p tunnel: both candidates given up\n");
        if (rec->onFailed != nullptr) {
            rec->onFailed(rec->owner);
        }
    }
}

void giveUp(p2p_tunnel_record* rec, int index) {
    Candidate& c = rec->state->cand[index];
    if (c.result == kResultGivenUp) {
        return;
    }
    c.result = kResultGivenUp;
    if (c.ev != nullptr) {
        event_del(c.ev);
    }
    TUNNEL_LOG("p2p tunnel: %s given up\n", c.name);
    reportFailedWhenBothOut(rec);
}

void closeTransport(Candidate& c) {
    quic_endpoint_destroy(&c.quic);
    if (c.udt != UDT::INVALID_SOCK) {
        p2p_udt_close(c.udt);
        c.udt = UDT::INVALID_SOCK;
    }
}

// The other candidate leaves the race: transport closed, event removed.
void stopCandidate(p2p_tunnel_record* rec, int index) {
    Candidate& c = rec->state->cand[index];
    if (c.ev != nullptr) {
        event_del(c.ev);
    }
    closeTransport(c);
    if (c.result == kResultRunning) {
        c.result = kResultGivenUp;
    }
}

// The candidate of a socket and a peer port, or -1. A candidate chosen after the other one has
// connected is given up at once.
int chooseCandidate(p2p_tunnel_record* rec, int socket, uint16_t port) {
    int mode = modeOf(rec);
    int index = -1;
    if (mode == 1 || mode == 3) {
        if (socket == rec->primarySocket) {
            index = kCandidateA;
        } else if (socket == rec->secondSocket) {
            index = kCandidateB;
        }
    } else if (mode == 2) {
        index = port == portOf(rec->peerThird) ? kCandidateB : kCandidateA;
    } else {
        index = kCandidateA;
    }
    if (index < 0) {
        return -1;
    }
    if (rec->state->cand[1 - index].result == kResultConnected) {
        Candidate& c = rec->state->cand[index];
        if (c.ev != nullptr) {
            event_del(c.ev);
        }
        c.result = kResultGivenUp;
        return -1;
    }
    return index;
}

bool sendFailed() {
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS;
}

int sendDatagram(int socket, const std::string& data, const sockaddr_in& to) {
    ssize_t n = sendto(socket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof(to));
    if (n < 0 && sendFailed()) {
        return -1;
    }
    return 0;
}

int sendProbe(p2p_tunnel_record* rec, bool answer, int socket, const sockaddr_in& to) {
    int index = chooseCandidate(rec, socket, portOf(to));
    if (index < 0) {
        return -1;
    }
    Candidate& c = rec->state->cand[index];
    sockaddr_in dest = answer ? c.peer : to;
    if (dest.sin_port == 0) {
        return -1;  // no peer recorded yet
    }
    std::string data = p2p_punch_datagram(rec->sid, answer);
    int rc = 0;
    if (!answer && rec->peerPrivate.sin_port != 0 &&
        dest.sin_addr.s_addr != rec->peerPrivate.sin_addr.s_addr) {
        for (int i = 0; i < 2; ++i) {
            rc |= sendDatagram(socket, data, rec->peerPrivate);
        }
    }
    if (!c.sentOnce) {
        // A low time-to-live opens our own NAT's mapping without reaching the peer's NAT, which
        // could otherwise take an early datagram as unsolicited and block the port.
        int ttl = 0;
        socklen_t len = sizeof(ttl);
        bool haveTtl = getsockopt(socket, IPPROTO_IP, IP_TTL, &ttl, &len) == 0;
        int low = kFirstSendTtl;
        if (haveTtl) {
            setsockopt(socket, IPPROTO_IP, IP_TTL, &low, sizeof(low));
        }
        for (int i = 0; i < kFirstSendCopies; ++i) {
            rc |= sendDatagram(socket, data, dest);
        }
        if (haveTtl) {
            setsockopt(socket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
        }
        c.sentOnce = true;
        rec->counters[2] += kFirstSendCopies;
    } else {
        rc |= sendDatagram(socket, data, dest);
        ++c.sendCount;
        rec->counters[2] += 1;
        if (!answer && c.sendCount >= kSprayFromCount) {
            // Port-preserving NATs that allocate sequentially often give the device's next
            // mapping a port just above the one it reported.
            bool spray = socket == rec->primarySocket && portOf(dest) == portOf(rec->peerPublic);
            for (int k = 1; k <= kSprayCopies; ++k) {
                sockaddr_in copy = dest;
                if (spray) {
                    copy.sin_port = htons(static_cast<uint16_t>(portOf(dest) + k));
                }
                rc |= sendDatagram(socket, data, copy);
                rec->counters[2] += 1;
            }
        }
    }
    return rc;
}

int connectionTypeOf(const p2p_tunnel_record* rec, int index, const sockaddr_in& peer) {
    if (p2p_tunnel_is_private(ipOf(peer))) {
        return kP2pTunnelTypePrivate;
    }
    if (index == kCandidateB) {
        return kP2pTunnelTypeSecond;
    }
    if (portOf(peer) != portOf(rec->peerPublic)) {
        return kP2pTunnelTypePortChanged;
    }
    if (rec->upnpPort != 0) {
        return kP2pTunnelTypeUpnp;
    }
    return 0;
}

void connectCandidate(p2p_tunnel_record* rec, int index) {
    Candidate& c = rec->state->cand[index];
    c.state = kStateConnected;
    c.result = kResultConnected;
    rec->connectionType = connectionTypeOf(rec, index, c.peer);
    TUNNEL_LOG("p2p tunnel: %s connected, type %d\n", c.name, rec->connectionType);
    int accepted = rec->onConnected != nullptr ? rec->onConnected(rec->owner, &c.peer) : 0;
    if (accepted < 0) {
        giveUp(rec, index);
        return;
    }
    stopCandidate(rec, 1 - index);
}

int udtState(UDTSOCKET u) {
    return static_cast<int>(UDT::getsockstate(u));
}

// ---- QUIC (version 4): the endpoint's stream bytes go to on data like UDT's. ----
int quicReceive(void* user, const uint8_t* bytes, uint32_t length) {
    Candidate& c = *static_cast<Candidate*>(user);
    p2p_tunnel_record* rec = c.rec;
    rec->counters[0] += length;
    if (rec->onData != nullptr && rec->onData(rec->owner, bytes, static_cast<int>(length)) < 0) {
        return -1;
    }
    return 0;
}

void setPollInterval(Candidate& c, int ms) {
    if (c.pollMs == ms || c.ev == nullptr) {
        return;
    }
    const timeval interval{0, ms * 1000};
    if (event_add(c.ev, &interval) == 0) {
        c.pollMs = ms;
    }
}

void transportPoll(evutil_socket_t, short, void* arg) {
    Candidate& c = *static_cast<Candidate*>(arg);
    p2p_tunnel_record* rec = c.rec;
    p2p_tunnel_state* st = rec->state;
    // ---- QUIC (version 4): one endpoint step; its connection makes the candidate's. ----
    if (c.quic != nullptr) {
        if (c.result == kResultGivenUp) {
            return;
        }
        if (quic_endpoint_step(c.quic) != 0) {
            giveUp(rec, c.index);
        } else if (c.state != kStateConnected && quic_endpoint_is_connected(c.quic)) {
            connectCandidate(rec, c.index);
        }
        return;
    }
    if (c.result == kResultGivenUp || c.udt == UDT::INVALID_SOCK) {
        return;
    }
    int state = udtState(c.udt);
    if (c.state != kStateConnected) {
        if (state == CONNECTED) {
            connectCandidate(rec, c.index);
        } else if (state > CONNECTED) {
            giveUp(rec, c.index);  // the rendezvous timed out or was refused
        }
        return;
    }
    bool pendingOut = evbuffer_get_length(st->out) > 0;
    bool received = false;
    if (rec->receiveHeld == 0 && (!pendingOut || state == CONNECTED)) {
        uint64_t now = KXWGetTickCount();
        if (now - st->lastPerfTime >= static_cast<uint64_t>(kPerfIntervalMs)) {
            UDT::TRACEINFO perf;
            if (UDT::perfmon(c.udt, &perf, true) == 0) {
                rec->packetsReceived = perf.pktRecv;
                rec->packetsLost = perf.pktRcvLoss;
                rec->receiveRateMbps = perf.mbpsRecvRate;
            }
            st->lastPerfTime = now;
        }
        uint8_t block[kReceiveBlock];
        for (int i = 0; i < kReceivesPerPoll; ++i) {
            int waiting = 0;
            int size = sizeof(waiting);
            if (UDT::getsockopt(c.udt, 0, UDT_RCVDATA, &waiting, &size) != 0) {
                waiting = 0;
            }
            // What arrived before the peer closed is still delivered, then the candidate ends.
            if (waiting <= 0) {
                if (udtState(c.udt) != CONNECTED) {
                    giveUp(rec, c.index);
                    return;
                }
                break;
            }
            int n = UDT::recv(c.udt, reinterpret_cast<char*>(block), kReceiveBlock, 0);
            if (n == UDT::ERROR) {
                if (UDT::getlasterror_code() == kUdtNoData) {
                    break;
                }
                giveUp(rec, c.index);
                return;
            }
            if (n == 0) {
                giveUp(rec, c.index);
                return;
            }
            rec->counters[0] += static_cast<uint64_t>(n);
            received = true;
            if (rec->onData != nullptr && rec->onData(rec->owner, block, n) < 0) {
                giveUp(rec, c.index);
                return;
            }
            if (c.result == kResultGivenUp) {
                return;
            }
        }
    }
    if (evbuffer_get_length(st->out) > 0 && udtState(c.udt) != CONNECTED) {
        giveUp(rec, c.index);
        return;
    }
    setPollInterval(c, received ? kBusyPollMs : kTransportPollMs);
}

bool setUdtOption(UDTSOCKET u, UDT::SOCKOPT option, const void* value, int size) {
    return UDT::setsockopt(u, 0, option, value, size) == 0;
}

// A UDT socket with the tunnel's options, bound to the punched UDP socket.
UDTSOCKET udtSocketOn(int udp) {
    UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (u == UDT::INVALID_SOCK) {
        return u;
    }
    bool on = true;
    bool off = false;
    int mss = kUdtPacketBytes;
    int udtSend = kUdtSendLimit;
    int udpSend = 32768;
    int udtReceive = 262144;
    int udpReceive = 131072;
    // UDT keeps a copy of the factory.
    CCCFactory<UdtTunnelCongestion> congestion;
    // Sending never blocks the loop either: a full UDT buffer reports would-block and the rest
    // waits in the outgoing buffer for the next retry.
    bool ok = setUdtOption(u, UDT_RENDEZVOUS, &on, sizeof(on)) &&
              setUdtOption(u, UDT_MSS, &mss, sizeof(mss)) &&
              setUdtOption(u, UDT_RCVSYN, &off, sizeof(off)) &&
              setUdtOption(u, UDT_SNDSYN, &off, sizeof(off)) &&
              setUdtOption(u, UDT_CC, &congestion, sizeof(congestion)) &&
              setUdtOption(u, UDT_SNDBUF, &udtSend, sizeof(udtSend)) &&
              setUdtOption(u, UDP_SNDBUF, &udpSend, sizeof(udpSend)) &&
              setUdtOption(u, UDT_RCVBUF, &udtReceive, sizeof(udtReceive)) &&
              setUdtOption(u, UDP_RCVBUF, &udpReceive, sizeof(udpReceive));
    if (ok) {
        int flags = fcntl(udp, F_GETFL);
        ok = flags >= 0 && fcntl(udp, F_SETFL, flags & ~O_NONBLOCK) == 0 && UDT::bind2(u, udp) == 0;
    }
    if (!ok) {
        TUNNEL_LOG("p2p tunnel: UDT socket failed: %s\n", UDT::getlasterror_desc());
        p2p_udt_close(u);
        return UDT::INVALID_SOCK;
    }
    return u;
}

int startTransport(p2p_tunnel_record* rec, int index) {
    p2p_tunnel_state* st = rec->state;
    Candidate& c = st->cand[index];
    int socket = socketOf(rec, index);
    if (modeOf(rec) == 2) {
        // Both candidates share the primary socket, which can carry only one UDT socket.
        stopCandidate(rec, 1 - index);
    }
    event_free(c.ev);
    // ---- QUIC (version 4): level-triggered, since a step takes one datagram at a time. ----
    const short events = c.quic != nullptr ? EV_READ | EV_PERSIST : EV_READ | EV_PERSIST | EV_ET;
    c.ev = event_new(rec->base, socket, events, transportPoll, &c);
    c.pollMs = kTransportPollMs;
    timeval poll{0, kTransportPollMs * 1000};
    if (c.ev == nullptr || event_add(c.ev, &poll) != 0) {
        return -1;
    }
    if (c.quic != nullptr) {
        const int flags = fcntl(socket, F_GETFL);
        if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
            return -1;
        }
        quic_endpoint_set_socket(socket, c.quic);
        quic_endpoint_set_peer(&c.peer, c.quic);
        return quic_endpoint_connect("quicly_host", c.quic);
    }
    c.udt = udtSocketOn(socket);
    if (c.udt == UDT::INVALID_SOCK) {
        return -1;
    }
    c.udpTaken = true;
    if (UDT::connect(c.udt, reinterpret_cast<const sockaddr*>(&c.peer), sizeof(c.peer)) ==
        UDT::ERROR) {
        TUNNEL_LOG("p2p tunnel: UDT connect failed: %s\n", UDT::getlasterror_desc());
        return -1;
    }
    return 0;
}

bool ignorableReceiveError() {
    // Linux reports an ICMP port-unreachable of an earlier send on the next receive.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == ENETRESET ||
           errno == ECONNRESET || errno == ECONNREFUSED;
}

void punchTimeout(p2p_tunnel_record* rec, int index) {
    p2p_tunnel_state* st = rec->state;
    if (index == kCandidateA) {
        bool request = st->cand[kCandidateA].state == kStatePunching;
        sendProbe(rec, !request, rec->primarySocket, rec->peerPublic);
        return;
    }
    int follow = modeOf(rec) == 2 ? kCandidateA : kCandidateB;
    bool request = st->cand[follow].state == kStatePunching;
    sendProbe(rec, !request, socketOf(rec, kCandidateB), pathBDestination(rec));
}

void handleAnswer(p2p_tunnel_record* rec, int index, int socket, const sockaddr_in& from) {
    Candidate& c = rec->state->cand[index];
    if (c.state == kStatePunching) {
        c.peer = from;
    } else if (c.state == kStateRequestSeen) {
        if (p2p_tunnel_is_private(ipOf(c.peer)) && from.sin_addr.s_addr != c.peer.sin_addr.s_addr) {
            return;
        }
        c.peer = from;
    } else {
        return;
    }
    rec->peerIp = ipOf(c.peer);
    rec->peerPort = portOf(c.peer);
    rec->lastAnswerTime = KXWGetTickCount();
    if (rec->state->deadline != nullptr) {
        event_del(rec->state->deadline);
    }
    for (int i = 0; i < 3; ++i) {
        sendProbe(rec, true, socket, c.peer);
    }
    c.state = kStateTransport;
    if (startTransport(rec, index) != 0) {
        if (modeOf(rec) != 2) {
            closeTransport(c);
        }
        quic_endpoint_destroy(&c.quic);
        giveUp(rec, index);
    }
}

void punchHandler(evutil_socket_t fd, short what, void* arg) {
    Candidate& self = *static_cast<Candidate*>(arg);
    p2p_tunnel_record* rec = self.rec;
    if (what & EV_TIMEOUT) {
        punchTimeout(rec, self.index);
        return;
    }
    uint8_t buf[kReceiveSize];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
        if (!ignorableReceiveError()) {
            giveUp(rec, self.index);
        }
        return;
    }
    if (from.sin_family != AF_INET) {
        return;
    }
    int index = chooseCandidate(rec, fd, portOf(from));
    if (index < 0) {
        return;
    }
    int mode = modeOf(rec);
    if ((mode == 1 || mode == 3) && fd == rec->secondSocket) {
        uint16_t expected = mode == 1 ? portOf(rec->peerPublic) : portOf(rec->peerThird);
        if (portOf(from) != expected) {
            return;
        }
    }
    Candidate& c = rec->state->cand[index];
    switch (p2p_punch_classify(buf, static_cast<size_t>(n), rec->sid)) {
        case P2pPunchKind::Request:
            if (c.state == kStatePunching ||
                (c.state == kStateRequestSeen && p2p_tunnel_is_private(ipOf(from)))) {
                c.state = kStateRequestSeen;
                c.peer = from;
                rec->lastRequestTime = KXWGetTickCount();
            }
            if (c.state == kStateRequestSeen) {
                sendProbe(rec, true, fd, c.peer);
            }
            break;
        case P2pPunchKind::Answer:
        case P2pPunchKind::UdtHandshake:
            handleAnswer(rec, index, fd, from);
            break;
        case P2pPunchKind::Other:
            break;
    }
}

void deadlineFired(evutil_socket_t, short, void* arg) {
    // No answer came within the punch timeout (the first one deletes this timer): the punch
    // ends here, so that the owner hears that the tunnel never connected (on failed) instead of
    // running into its own open timeout with nothing said.
    auto* st = static_cast<p2p_tunnel_state*>(arg);
    st->deadlineCount++;
    p2p_tunnel_record* rec = st->cand[kCandidateA].rec;
    if (rec == nullptr) {
        return;
    }
    // Both are marked before anyone is told: on failed may stop the tunnel and free its state.
    for (Candidate& c : st->cand) {
        if (c.result != kResultGivenUp && c.state < kStateTransport) {
            c.result = kResultGivenUp;
            if (c.ev != nullptr) {
                event_del(c.ev);
            }
            TUNNEL_LOG("p2p tunnel: %s had no answer within the punch timeout\n", c.name);
        }
    }
    reportFailedWhenBothOut(rec);
}

bool sameText(const uint8_t* data, size_t length, const std::string& sid, uint8_t first) {
    if (length < sid.size() || data[0] != first) {
        return false;
    }
    if (std::memcmp(data + 1, sid.data() + 1, sid.size() - 1) != 0) {
        return false;
    }
    return length == sid.size() || data[sid.size()] == 0;
}

bool readPort(const char* word, uint16_t* port) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(word, &end, 10);
    if (errno != 0 || end == word || *end != '\0' || value < 1 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool readAddress(const char* ip, const char* portText, sockaddr_in* out) {
    uint16_t port = 0;
    if (!readPort(portText, &port)) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) {
        return false;
    }
    a.sin_port = htons(port);
    *out = a;
    return true;
}

}  // namespace

P2pPunchKind p2p_punch_classify(const uint8_t* data, size_t length, const std::string& sid) {
    if (data == nullptr || length == 0) {
        return P2pPunchKind::Other;
    }
    if (!sid.empty()) {
        uint8_t first = static_cast<uint8_t>(sid[0]);
        if (sameText(data, length, sid, first)) {
            return P2pPunchKind::Request;
        }
        if (sameText(data, length, sid, static_cast<uint8_t>(first + 1))) {
            return P2pPunchKind::Answer;
        }
    }
    if (length >= sizeof(kUdtHandshakeHead) &&
        std::memcmp(data, kUdtHandshakeHead, sizeof(kUdtHandshakeHead)) == 0) {
        return P2pPunchKind::UdtHandshake;
    }
    return P2pPunchKind::Other;
}

std::string p2p_punch_datagram(const std::string& sid, bool answer) {
    std::string data(sid.c_str(), sid.size() + 1);
    if (answer && !sid.empty()) {
        data[0] = static_cast<char>(static_cast<uint8_t>(data[0]) + 1);
    }
    return data;
}

bool p2p_tunnel_is_private(uint32_t ip) {
    return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) ||
           (ip >> 16) == ((192u << 8) | 168u);
}

int p2p_tunnel_neighbour_port(int port) {
    return port + 1000 > 65535 ? port - 15384 : port + 1000;
}

int p2p_candidate_parse(const char* answer, P2pCandidate* out) {
    if (answer == nullptr || out == nullptr) {
        return -1;
    }
    const char* slash = std::strrchr(answer, '/');
    const char* text = slash != nullptr ? slash + 1 : answer;
    constexpr size_t kWordSize = 64;
    char words[5][kWordSize];
    int count = 0;
    const char* p = text;
    while (*p != '\0' && count < 5) {
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        size_t len = std::strcspn(p, " \n\r\t");
        if (len >= kWordSize) {
            return -1;
        }
        std::memcpy(words[count], p, len);
        words[count][len] = '\0';
        ++count;
        p += len;
    }
    if (count < 4) {
        return -1;
    }
    P2pCandidate c;
    if (!readAddress(words[0], words[1], &c.peerPublic) ||
        !readAddress(words[2], words[3], &c.peerPrivate)) {
        return -1;
    }
    if (count == 5) {
        char* end = nullptr;
        long nat = std::strtol(words[4], &end, 10);
        if (end == words[4] || *end != '\0' || nat < 0 || nat > 255) {
            return -1;
        }
        c.natType = static_cast<int>(nat);
    }
    if (std::strcmp(words[1], words[3]) == 0) {
        c.peerThird = c.peerPublic;
        c.peerThird.sin_port =
            htons(static_cast<uint16_t>(p2p_tunnel_neighbour_port(portOf(c.peerPrivate))));
        c.hasThird = true;
    }
    *out = c;
    return 0;
}

void p2p_candidate_apply(const P2pCandidate& candidate, p2p_tunnel_record* rec) {
    rec->peerPrivate = candidate.peerPrivate;
    rec->peerPublic = candidate.peerPublic;
    rec->peerThird = candidate.hasThird ? candidate.peerThird : sockaddr_in{};
    if (candidate.hasThird) {
        rec->socketFlags |= kP2pTunnelThirdAddress;
    } else {
        rec->socketFlags &= ~kP2pTunnelThirdAddress;
    }
}

int p2p_tunnel_stop(p2p_tunnel_record* rec) {
    if (rec == nullptr || rec->state == nullptr) {
        return 0;
    }
    p2p_tunnel_state* st = rec->state;
    for (Candidate& c : st->cand) {
        if (c.ev != nullptr) {
            event_free(c.ev);
            c.ev = nullptr;
        }
    }
    bool primaryTaken = st->cand[0].udpTaken || (modeOf(rec) == 2 && st->cand[1].udpTaken);
    bool secondTaken = modeOf(rec) != 2 && st->cand[1].udpTaken;
    closeTransport(st->cand[0]);
    closeTransport(st->cand[1]);
    if (!primaryTaken && rec->primarySocket >= 0) {
        close(rec->primarySocket);
    }
    if (!secondTaken && rec->secondSocket >= 0) {
        close(rec->secondSocket);
    }
    rec->primarySocket = -1;
    rec->secondSocket = -1;
    if (st->out != nullptr) {
        evbuffer_free(st->out);
    }
    if (st->deadline != nullptr) {
        event_free(st->deadline);
    }
    delete st;
    rec->state = nullptr;
    return 0;
}

int p2p_tunnel_start(p2p_tunnel_record* rec) {
    if (rec == nullptr || rec->base == nullptr || rec->primarySocket < 0 || rec->sid.empty()) {
        return -1;
    }
    if (rec->state != nullptr) {
        // A tunnel still there: its transports go, the sockets stay with the record.
        p2p_tunnel_state* old = rec->state;
        for (Candidate& c : old->cand) {
            if (c.ev != nullptr) {
                event_free(c.ev);
            }
            closeTransport(c);
        }
        if (old->out != nullptr) {
            evbuffer_free(old->out);
        }
        if (old->deadline != nullptr) {
            event_free(old->deadline);
        }
        delete old;
        rec->state = nullptr;
    }
    auto* st = new p2p_tunnel_state;
    rec->state = st;
    int mode = modeOf(rec);
    const char* names[2] = {"base fd", "fd on fixed port"};
    for (int i = 0; i < 2; ++i) {
        st->cand[i].rec = rec;
        st->cand[i].index = i;
        st->cand[i].name = names[i];
    }
    bool ok = true;
    st->cand[0].ev =
        event_new(rec->base, rec->primarySocket, EV_READ | EV_PERSIST, punchHandler, &st->cand[0]);
    ok = st->cand[0].ev != nullptr;
    if (mode == 0) {
        st->cand[1].result = kResultGivenUp;
    } else {
        int socketB = socketOf(rec, kCandidateB);
        if (socketB < 0) {
            ok = false;
        } else {
            st->cand[1].ev =
                event_new(rec->base, socketB, EV_READ | EV_PERSIST, punchHandler, &st->cand[1]);
            ok = ok && st->cand[1].ev != nullptr;
        }
    }
    // ---- QUIC (version 4): one endpoint per candidate, on the candidate's socket. ----
    if (rec->version4 != 0) {
        for (Candidate& c : st->cand) {
            c.quic = quic_endpoint_create(socketOf(rec, c.index), &c, quicReceive);
            ok = ok && c.quic != nullptr;
        }
    }
    st->deadline = evtimer_new(rec->base, deadlineFired, st);
    st->out = evbuffer_new();
    if (!ok || st->deadline == nullptr || st->out == nullptr) {
        // Nothing stays allocated and the sockets stay with the caller.
        int primary = rec->primarySocket;
        int second = rec->secondSocket;
        rec->primarySocket = -1;
        rec->secondSocket = -1;
        p2p_tunnel_stop(rec);
        rec->primarySocket = primary;
        rec->secondSocket = second;
        return -1;
    }
    return 0;
}

int p2p_tunnel_punch(p2p_tunnel_record* rec) {
    if (rec == nullptr || rec->state == nullptr) {
        return -1;
    }
    p2p_tunnel_state* st = rec->state;
    int mode = modeOf(rec);
    if (mode != 0) {
        for (int i = 0; i < 2; ++i) {
            sendProbe(rec, false, socketOf(rec, kCandidateB), pathBDestination(rec));
        }
    }
    for (int i = 0; i < 2; ++i) {
        sendProbe(rec, false, rec->primarySocket, rec->peerPublic);
    }
    timeval second{1, 1};
    int rc = 0;
    for (Candidate& c : st->cand) {
        c.state = kStatePunching;
        if (c.ev != nullptr && c.result == kResultRunning && event_add(c.ev, &second) != 0) {
            rc = -1;
        }
    }
    int timeoutMs = rec->punchTimeout > 0 ? rec->punchTimeout : kDefaultPunchTimeoutMs;
    timeval deadline{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    evtimer_add(st->deadline, &deadline);
    return rc;
}

int p2p_tunnel_send(p2p_tunnel_record* rec, const uint8_t* bytes, size_t length) {
    if (rec == nullptr || rec->state == nullptr) {
        return -1;
    }
    p2p_tunnel_state* st = rec->state;
    Candidate* c = nullptr;
    if (st->cand[0].result > 0) {
        c = &st->cand[0];
    } else if (st->cand[1].result > 0) {
        c = &st->cand[1];
    } else {
        return -1;
    }
    if (c->state != kStateConnected) {
        return 0;
    }
    // ---- QUIC (version 4): the endpoint's stream buffers the pieces, up to a limit so that a
    // fast writer waits here (the caller retries) instead of growing that buffer without end.
    if (c->quic != nullptr) {
        bool queued = false;
        // One piece to the endpoint: the bytes it took, or -1.
        auto handOver = [&](const void* data, size_t size) {
            const int taken = quic_endpoint_send(data, size, c->quic);
            if (taken > 0) {
                rec->counters[1] += static_cast<uint64_t>(taken);
                queued = true;
            }
            return taken;
        };
        char piece[kSendPiece];
        while (evbuffer_get_length(st->out) > 0 &&
               quic_endpoint_queued(c->quic) < kQuicQueueLimit) {
            const ev_ssize_t want = evbuffer_copyout(st->out, piece, sizeof(piece));
            const int taken = handOver(piece, static_cast<size_t>(want));
            if (taken < 0) {
                return -1;
            }
            evbuffer_drain(st->out, static_cast<size_t>(taken));
            if (taken < kSendPiece) {
                break;
            }
        }
        // New bytes with nothing older waiting go to the endpoint in the same pieces straight
        // from the caller; only what the limit holds back is queued. Passing them through the
        // queue copied every byte twice more before the stream's own copy.
        size_t given = 0;
        if (bytes != nullptr && evbuffer_get_length(st->out) == 0) {
            while (given < length && quic_endpoint_queued(c->quic) < kQuicQueueLimit) {
                const size_t size = std::min(length - given, static_cast<size_t>(kSendPiece));
                const int taken = handOver(bytes + given, size);
                if (taken < 0) {
                    return -1;
                }
                if (taken == 0) {
                    break;
                }
                given += static_cast<size_t>(taken);
            }
        }
        if (bytes != nullptr && given < length &&
            evbuffer_add(st->out, bytes + given, length - given) != 0) {
            return -1;
        }
        // The endpoint only sends from its step: run one on this pass of the loop, so that the
        // bytes do not wait for the next poll (up to 10 ms, which a short round trip would feel).
        if (queued && c->ev != nullptr) {
            event_active(c->ev, EV_TIMEOUT, 0);
        }
        return static_cast<int>(evbuffer_get_length(st->out));
    }
    if (bytes != nullptr && length > 0 && evbuffer_add(st->out, bytes, length) != 0) {
        return -1;
    }
    int packets = 0;
    int size = sizeof(packets);
    if (UDT::getsockopt(c->udt, 0, UDT_SNDDATA, &packets, &size) != 0) {
        return -1;
    }
    if (packets * kUdtPacketBytes < kUdtSendLimit) {
        char piece[kSendPiece];
        while (evbuffer_get_length(st->out) > 0) {
            ev_ssize_t want = evbuffer_copyout(st->out, piece, sizeof(piece));
            int sent = UDT::send(c->udt, piece, static_cast<int>(want), 0);
            if (sent == UDT::ERROR) {
                if (UDT::getlasterror_code() == kUdtWouldBlock) {
                    break;
                }
                return -1;
            }
            evbuffer_drain(st->out, static_cast<size_t>(sent));
            rec->counters[1] += static_cast<uint64_t>(sent);
            if (sent < kSendPiece) {
                break;
            }
        }
    }
    return static_cast<int>(evbuffer_get_length(st->out));
}

int p2p_tunnel_waiting_for_test(const p2p_tunnel_record* rec) {
    if (rec == nullptr || rec->state == nullptr) {
        return 0;
    }
    for (const Candidate& c : rec->state->cand) {
        if (c.result > 0 && c.udt != UDT::INVALID_SOCK) {
            int waiting = 0;
            int size = sizeof(waiting);
            return UDT::getsockopt(c.udt, 0, UDT_RCVDATA, &waiting, &size) == 0 ? waiting : 0;
        }
    }
    return 0;
}
