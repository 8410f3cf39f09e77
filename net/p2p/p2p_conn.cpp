/*
 * Opens a peer-to-peer connection to a device and bridges it to one local client, mostly through
 * callbacks on one event loop. The first pass connects to a control host, finds a STUN server and
 * learns the own public address; the second connects again, sends that candidate and polls until
 * the device is ready. The answer starts the tunnel, which takes over the UDP sockets. State and
 * subState tell the shared callbacks which stage they serve, so they must be set before a resolve
 * or request begins. The slot carries the current step, and a failure breaks the loop.
 */
#include "net/p2p/p2p_conn.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_tunnel.h"
#include "net/p2p/stun.h"
#include "net/p2p/upnp.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_service.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 4;
#define P2P_LOG(...) KXWLogPrint(kLogModule, kLogLevel, __VA_ARGS__)

constexpr int kResolveTimeoutSeconds = 7;
constexpr size_t kReceiveSize = 5120;
constexpr size_t kCandidateSize = 128;
constexpr int kFirstStunIntervalMs = 100;
constexpr int kNatDetectSeconds = 10;
constexpr int kNatCheckMs = 1;
// While the tunnel holds back what the local client sent, its send is retried this often: UDT's
// send buffer (256 KiB) empties in well under a millisecond on a fast path, so a retry every
// 20 ms held the bridge near 12 MB/s. The timer runs only while bytes wait.
constexpr int kRetryMs = 1;
constexpr int kHoldMs = 20;
// How much sooner than the open's timeout the tunnel's punch ends (punchBudget).
constexpr int64_t kPunchEndMarginMs = 1000;
constexpr int kLocalReadSize = 4096;
constexpr char kEndOfHead[] = "\r\n\r\n";

std::atomic<int> g_attempts{0};

}  // namespace

struct p2p_conn {
    // The first pass goes through ResolveControl, Control, ResolveStun and Stun. The second starts
    // at ResolveControl again and goes on to Control, Requested, Polling if the device is not
    // ready at once, and Connected. While the tunnel punches, the state stays at Requested or
    // Polling.
    std::atomic<int> state{kP2pStateResolveControl};
    int subState = kP2pPassStun;
    event_base* base = nullptr;
    p2p_mw_desc* desc = nullptr;
    uint32_t mode = 0;
    p2p_mw_slot* slot = nullptr;
    p2p_tunnel_record tunnel;
    bool tunnelStarted = false;
    bool tunnelConnected = false;
    uint64_t startTick = 0;  // KXWGetTickCount at creation
    bufferevent* control = nullptr;
    bool controlTls = false;
    std::string controlName;  // the host the control connection goes to
    event* controlTimer = nullptr;
    p2p_mw_resolve_req* controlResolve = nullptr;
    std::string sid;
    event* pollTimer = nullptr;
    int primary = -1;
    int second = -1;
    uint32_t socketFlags = 0;
    event* stunEvent = nullptr;
    event* retryTimer = nullptr;
    event* holdTimer = nullptr;
    event* natWaitTimer = nullptr;
    uint64_t natWaitStart = 0;
    p2p_mw_resolve_req* stunResolve = nullptr;
    // Bytes from the tunnel, in order of arrival, that wait while no local client is attached.
    evbuffer* pending = nullptr;
    std::string stunIp;
    int stunPort = 3478;
    int peerNatType = kP2pMwNatUnknown;
    // Holds the given STUN server address during the first pass and the own candidate text, built
    // by finishFirstPass, afterwards.
    std::string candidate;
    int stunInterval = kFirstStunIntervalMs;
    // Shared by the stages in turn: the control host, the STUN server, the control host again and
    // at last the tunnel's peer. Each stage overwrites the one before.
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    bufferevent* local = nullptr;
    int upnpPort = 0;
    upnp_ctx upnp;
    std::string received;
    // Body length the current answer announces; -1 until the length has been found.
    int expectedBody = -1;
    bool firstData = false;
    std::string publicIp;
    int publicPort = 0;
    std::string localIp;
    int localPort = 0;
};

namespace {

// Called at the start of a stage as well as on failure, so the slot names the stage reached even
// when the open runs out of time. The default sub clears an older suberror.
void setStep(p2p_conn* c, int code, int sub = 0) {
    p2p_mw_slot_set_error(c->slot, code);
    p2p_mw_slot_set_suberror(c->slot, sub);
}

// Every failure ends the loop; the slot's step code tells where.
void end(p2p_conn* c, int code, int sub = 0) {
    // Code 0 keeps the step already in the slot. The call only asks the loop to stop and frees
    // nothing, so callers have to return without further work.
    if (code != 0) {
        setStep(c, code, sub);
    }
    event_base_loopbreak(c->base);
}

p2p_mw_stats* stats(p2p_conn* c) {
    return p2p_mw_slot_stats(c->slot);
}

int64_t now() {
    return static_cast<int64_t>(KXWGetTickCount());
}

void stopTimer(event* timer) {
    if (timer != nullptr) {
        event_del(timer);
    }
}

void freeEvent(event** ev) {
    if (*ev != nullptr) {
        event_free(*ev);
        *ev = nullptr;
    }
}

void closeSocket(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Splits the milliseconds for timeval: 1500 becomes 1 second and 500000 microseconds. Adding a
// pending event again restarts its wait.
void addMs(event* ev, int ms) {
    const timeval t{ms / 1000, (ms % 1000) * 1000};
    event_add(ev, &t);
}

void storeTunnelCounters(p2p_conn* c) {
    uint8_t counters[16];
    std::memcpy(counters, &c->tunnel.counters[0], 8);
    std::memcpy(counters + 8, &c->tunnel.counters[1], 8);
    p2p_mw_slot_set_counters(c->slot, counters);
}

// ---- resolution ----

void startControl(p2p_conn* c);
void useStunHost(p2p_conn* c, const std::string& host);
void startStun(p2p_conn* c);

bool inControlPhase(const p2p_conn* c) {
    return c->state.load() == kP2pStateResolveControl;
}

// Serves both kinds of host: the state tells a control address from a STUN address, and the
// matching next stage starts from here. In the first pass, an answer that comes in another state
// is ignored.
void onResolved(const addrinfo* entry, void* owner) {
    auto* c = static_cast<p2p_conn*>(owner);
    const int state = c->state.load();
    if (state != kP2pStateResolveControl && state != kP2pStateResolveStun &&
        c->subState != kP2pPassRequest) {
        return;
    }
    const bool control = state == kP2pStateResolveControl;
    if (entry == nullptr || entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(c->address)) {
        end(c, control || c->subState == kP2pPassRequest ? kP2pStepControlUnresolved
                                                         : kP2pStepUnresolved);
        return;
    }
    std::memcpy(&c->address, entry->ai_addr, entry->ai_addrlen);
    c->addressLength = static_cast<socklen_t>(entry->ai_addrlen);
    if (entry->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (p2p_mw_stats* s = stats(c)) {
            (control ? s->controlIp : s->stunIp) = ntohl(in->sin_addr.s_addr);
        }
    }
    if (control) {
        c->state = kP2pStateControl;
        startControl(c);
        return;
    }
    if (state == kP2pStateResolveStun) {
        c->state = kP2pStateStun;
        startStun(c);
    }
}

// Resolves "host[:port]" (a scheme skipped); the default port is 443 for the control hosts and
// 3478 for the STUN server.
void resolveHost(p2p_conn* c, const std::string& hostText, p2p_mw_resolve_req** slot) {
    // Of "name:8443" the host is "name" and the port "8443". Without a colon the state picks the
    // default port, so it has to be set before the call. The host is cut at 127 characters and the
    // port at 63.
    const std::string text = p2p_mw_skip_scheme(hostText.c_str());
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon).substr(0, 127);
    std::string port;
    if (colon != std::string::npos) {
        port = text.substr(colon + 1).substr(0, 63);
    } else {
        port = c->state.load() == kP2pStateResolveControl ? "443" : "3478";
    }
    if (inControlPhase(c)) {
        // startTls opens its session for this name; c->address keeps only the numeric address.
        c->controlName = host;
    }
    // In the second pass the slot still holds the finished request of the first one, which is
    // released before it is replaced.
    if (*slot != nullptr) {
        p2p_mw_resolve_release(*slot);
    }
    *slot = p2p_mw_resolve_async(c->base, host.c_str(), port.c_str(), kResolveTimeoutSeconds,
                                 onResolved, c);
    if (*slot == nullptr) {
        const int state = c->state.load();
        end(c, state == kP2pStateResolveControl || c->subState == kP2pPassRequest
                   ? kP2pStepControlResolveStart
                   : kP2pStepResolveStart);
    }
}

// ---- the control connection ----

void closeControl(p2p_conn* c) {
    stopTimer(c->controlTimer);
    stopTimer(c->pollTimer);
    if (c->control == nullptr) {
        return;
    }
    // The plain stage does not own its socket (the TLS stage takes it over).
    const evutil_socket_t fd = c->controlTls ? -1 : bufferevent_getfd(c->control);
    // Freeing closes the socket of the TLS stage, made with BEV_OPT_CLOSE_ON_FREE. The plain stage
    // is made without options, so its socket is closed by hand afterwards.
    bufferevent_free(c->control);
    c->control = nullptr;
    c->controlTls = false;
    if (fd >= 0) {
        evutil_closesocket(fd);
    }
}

bool sendRequest(p2p_conn* c, int kind, const char* argument, const char* extra, int buildCode) {
    char request[kReceiveSize];
    const int n = relay_build_request(c->desc, kind, argument, request, sizeof(request), extra);
    if (n < 0) {
        end(c, buildCode);
        return false;
    }
    // Each request starts a new answer: leftovers of the last one would spoil the length check in
    // onControlRead.
    c->received.clear();
    c->expectedBody = -1;
    if (c->control == nullptr ||
        bufferevent_write(c->control, request, static_cast<size_t>(n)) != 0) {
        end(c, kP2pStepSocket);
        return false;
    }
    return true;
}

// Runs every second from the first "0/" answer until deviceReady or closeControl stops the timer.
void onPoll(evutil_socket_t, short, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    sendRequest(c, kRelayRequestP2pReady, c->sid.c_str(), nullptr, kP2pStepBuildReady);
}

int onTunnelConnected(void* owner, const sockaddr_in* peer);
void onTunnelFailed(void* owner);
int onTunnelData(void* owner, const uint8_t* bytes, int length);

// The tunnel's punch timeout. The descriptor's punch timeout is also the bound that the
// middleware's open puts on the whole connection from its start (the pipe manager gives both the
// same value), so the tunnel gets what is left of it, a little short of the open's end: a punch
// that never succeeds then ends with the tunnel's "never connected" (on failed, -2028), not with
// the open's timeout on the step of the tunnel's start (-2027, which the pipe manager takes for
// a failure worth another P2P try). 0 or less keeps the tunnel's default.
int punchBudget(const p2p_conn* c) {
    const int timeout = c->desc->punchTimeout;
    if (timeout <= 0) {
        return timeout;
    }
    const int64_t spent = static_cast<int64_t>(KXWGetTickCount() - c->startTick);
    // With a timeout of 15000 and 2000 ms spent, 12000 remain. With 14500 spent the result would
    // be -500 and is raised to 1, because 0 or less would select the tunnel's default.
    return static_cast<int>(std::max<int64_t>(timeout - spent - kPunchEndMarginMs, 1));
}

void deviceReady(p2p_conn* c, const std::string& text, int version) {
    // "<ready>/<sid>/<candidate words>"
    const size_t first = text.find('/');
    // Of "1/abc/words" the slashes at 1 and 5 give the sid "abc". With fewer than two slashes the
    // sid from the polling stage stays.
    const size_t last = text.rfind('/');
    if (first != std::string::npos && last > first) {
        c->sid = text.substr(first + 1, last - first - 1);
    }
    stopTimer(c->pollTimer);
    if (p2p_mw_stats* s = stats(c)) {
        s->phase = 3;
        std::snprintf(s->sessionId, sizeof(s->sessionId), "%s", c->sid.c_str());
        s->readyTime = now();
        // Only the answer to the P2P request itself sets the version, and only when it is not
        // zero; answers to polls leave it alone.
        if (c->state.load() == kP2pStateRequested && version != 0) {
            s->deviceVersion = version;
        }
    }
    P2pCandidate peer;
    if (c->sid.empty() || p2p_candidate_parse(text.c_str(), &peer) != 0) {
        end(c, kP2pStepReadyRefused);
        return;
    }
    // Everything the tunnel needs is in the record before p2p_tunnel_start. The callbacks get c
    // back as owner, so the tunnel has to be stopped before c is deleted.
    p2p_tunnel_record& rec = c->tunnel;
    rec.base = c->base;
    rec.owner = c;
    rec.onConnected = onTunnelConnected;
    rec.onFailed = onTunnelFailed;
    rec.onData = onTunnelData;
    rec.sid = c->sid;
    rec.socketFlags = c->socketFlags;
    p2p_candidate_apply(peer, &rec);
    rec.primarySocket = c->primary;
    rec.secondSocket = c->second;
    rec.punchTimeout = punchBudget(c);
    rec.version4 = c->desc->relayVersion >= 4 ? 1 : 0;
    rec.upnpPort = c->upnpPort;
    c->peerNatType = peer.natType;
    if (p2p_mw_stats* s = stats(c)) {
        s->peerNatType = peer.natType;
        const uint32_t ownPublic = ntohl(inet_addr(c->publicIp.c_str()));
        // Bit 0x1 marks a device behind the same public address, 0x2 (finishFirstPass) a router
        // whose external address matched, and 0x4 a tunnel record with socket flags.
        if (ntohl(peer.peerPublic.sin_addr.s_addr) == ownPublic) {
            s->flags |= 0x1;
        }
        if (rec.socketFlags != 0) {
            s->flags |= 0x4;
        }
        s->tunnelStartTime = now();
    }
    const int nat = peer.natType;
    nat_cache_store(c->desc->deviceId.c_str(), kNatCacheKindNatType, &nat, sizeof(nat));
    if (p2p_tunnel_start(&rec) != 0) {
        end(c, kP2pStepReadyRefused);
        return;
    }
    // The tunnel owns the sockets from here.
    c->tunnelStarted = true;
    // Without the reset p2p_conn_free would close descriptors that the tunnel already owns. If the
    // start failed, they still belong to c and are closed there.
    c->primary = -1;
    c->second = -1;
    setStep(c, kP2pStepTunnel);
    if (p2p_tunnel_punch(&rec) != 0) {
        if (p2p_mw_stats* s = stats(c)) {
            s->tunnelResultTime = now();
        }
        end(c, 0);
        return;
    }
    closeControl(c);
}

// Takes one complete answer. The state says which request it belongs to, and so how it is parsed
// and which step a refusal leaves in the slot, with the parser's code as suberror.
void onControlAnswer(p2p_conn* c) {
    const int state = c->state.load();
    int kind = 0;
    int refused = 0;
    if (state == kP2pStateControl) {
        kind = kRelayRequestStun;
        refused = kP2pStepStunRefused;
    } else if (state == kP2pStateRequested) {
        kind = kRelayRequestP2p;
        refused = kP2pStepP2pRefused;
    } else if (state == kP2pStatePolling) {
        kind = kRelayRequestP2pReady;
        refused = kP2pStepReadyRefused;
    } else {
        end(c, 0);
        return;
    }
    char result[kReceiveSize];
    int code = 0;
    int version = 0;
    const int n = relay_parse_response(c->desc, kind, c->received.data(),
                                       static_cast<int>(c->received.size()), result, sizeof(result),
                                       &code, &version);
    c->received.clear();
    c->expectedBody = -1;
    if (n < 0) {
        end(c, refused, code);
        return;
    }
    const std::string text(result, static_cast<size_t>(n));
    if (kind == kRelayRequestStun) {
        useStunHost(c, text);
        return;
    }
    if (text == "wait") {
        return;  // the poll timer keeps asking
    }
    // "0/abc/" leads to polling: the last slash is at 5, so the sid is the 3 characters from
    // position 2. In "0/abc" the last slash is at 1 and the sid becomes empty.
    if (text.compare(0, 2, "0/") == 0) {
        const size_t last = text.rfind('/');
        c->sid = text.substr(2, last > 2 ? last - 2 : 0);
        addMs(c->pollTimer, 1000);
        // The state goes first, because onControlAnswer uses it to match the answer. The step
        // follows only after a good send, so that the code of a failed one is kept.
        c->state = kP2pStatePolling;
        if (sendRequest(c, kRelayRequestP2pReady, c->sid.c_str(), nullptr, kP2pStepBuildReady)) {
            setStep(c, kP2pStepPolling);
        }
        return;
    }
    deviceReady(c, text, version);
}

void onControlRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    // The stored bytes never exceed 5119, as anything longer is refused below, so the subtraction
    // cannot wrap.
    const size_t room = kReceiveSize - 1 - c->received.size();
    const size_t length = evbuffer_get_length(input);
    if (length > room) {
        // Longer than the answer buffer: a refused answer, never an overflow.
        evbuffer_drain(input, length);
        const int state = c->state.load();
        end(c, state == kP2pStateControl     ? kP2pStepStunRefused
               : state == kP2pStateRequested ? kP2pStepP2pRefused
                                             : kP2pStepReadyRefused);
        return;
    }
    std::string chunk(length, '\0');
    evbuffer_remove(input, &chunk[0], length);
    c->received += chunk;
    if (c->expectedBody < 0) {
        c->expectedBody = p2p_mw_content_length(c->received.c_str());
    }
    // The answer is whole when the bytes after the blank line reach the length: with the blank
    // line found at 96 and a length of 20, that takes 96 + 4 + 20 = 120 bytes. Until then the
    // callback waits for more.
    const size_t blank = c->received.find(kEndOfHead);
    if (c->expectedBody < 0 || blank == std::string::npos ||
        c->received.size() - blank - 4 < static_cast<size_t>(c->expectedBody)) {
        return;
    }
    onControlAnswer(c);
}

void onTlsUp(p2p_conn* c) {
    if (c->subState == kP2pPassRequest) {
        setStep(c, kP2pStepP2pRequest);
        c->state = kP2pStateRequested;
        sendRequest(c, kRelayRequestP2p, c->candidate.c_str(), c->stunIp.c_str(), kP2pStepBuildP2p);
        return;
    }
    // A STUN host that is already known saves the request to the control host.
    const std::string remembered = p2p_mw_get_stun_host();
    if (!remembered.empty()) {
        useStunHost(c, remembered);
        return;
    }
    setStep(c, kP2pStepStunRequest);
    sendRequest(c, kRelayRequestStun, "", nullptr, kP2pStepBuildStun);
}

void onControlEvent(bufferevent* bev, short events, void* arg);

// Puts TLS on the connected socket: the new bufferevent gets the descriptor of the plain one,
// which is then freed without closing it. The plain one loses its callbacks first, so that no late
// event of the old stage arrives.
void startTls(p2p_conn* c) {
    SSL* ssl = KXSSLContextStore::Get()->NewSession(c->controlName.c_str());
    if (ssl == nullptr) {
        end(c, kP2pStepControlFailedEarly);
        return;
    }
    const evutil_socket_t fd = bufferevent_getfd(c->control);
    bufferevent* tls =
        bufferevent_openssl_socket_new(c->base, fd, ssl, BUFFEREVENT_SSL_CONNECTING,
                                       BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
    if (tls == nullptr) {
        SSL_free(ssl);
        end(c, kP2pStepSocket);
        return;
    }
    bufferevent_setcb(c->control, nullptr, nullptr, nullptr, nullptr);
    bufferevent_free(c->control);
    c->control = tls;
    c->controlTls = true;
    bufferevent_setcb(tls, onControlRead, nullptr, onControlEvent, c);
    bufferevent_setwatermark(tls, EV_READ, 12, 0);
    bufferevent_enable(tls, EV_READ | EV_WRITE);
    setStep(c, kP2pStepControlTls);
}

// Gets the events of both stages: controlTls says whether a connect is the TCP one or the finished
// handshake, and which failure step applies.
void onControlEvent(bufferevent*, short events, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    if ((events & BEV_EVENT_CONNECTED) != 0 && !c->controlTls) {
        // The timer limits the TCP connect only; left running, it would restart a connection that
        // is already up.
        stopTimer(c->controlTimer);
        if (c->subState == kP2pPassRequest) {
            startTls(c);
            return;
        }
        // The first pass uses the STUN server the connection was given; only without one does
        // it ask the control host.
        const std::string server = p2p_mw_skip_scheme(c->candidate.c_str());
        if (!server.empty()) {
            // The plain connection stays open meanwhile, because startStun takes the local address
            // from it.
            useStunHost(c, server);
            return;
        }
        startTls(c);
        return;
    }
    if ((events & BEV_EVENT_CONNECTED) != 0) {
        onTlsUp(c);
        return;
    }
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        end(c, c->controlTls ? kP2pStepControlFailedTls : kP2pStepControlFailedEarly);
    }
}

void onControlTimeout(evutil_socket_t, short, void* arg) {
    startControl(static_cast<p2p_conn*>(arg));  // without limit: the open timeout bounds it
}

void startControl(p2p_conn* c) {
    // On a retry this drops the attempt that timed out; c->address still holds the control host.
    closeControl(c);
    c->control = bufferevent_socket_new(c->base, -1, 0);
    if (c->control == nullptr) {
        end(c, kP2pStepSocket);
        return;
    }
    bufferevent_setcb(c->control, nullptr, nullptr, onControlEvent, c);
    setStep(c, kP2pStepControlConnecting);
    addMs(c->controlTimer, std::max(1, p2p_mw_get_connctrl_timeout()));
    if (bufferevent_socket_connect(c->control, reinterpret_cast<sockaddr*>(&c->address),
                                   static_cast<int>(c->addressLength)) != 0) {
        end(c, kP2pStepControlFailedEarly);
    }
}

// ---- STUN ----

void useStunHost(p2p_conn* c, const std::string& hostText) {
    setStep(c, kP2pStepUnresolved);
    std::string host = p2p_mw_skip_scheme(hostText.c_str());
    const size_t https = host.find(":443");
    if (https != std::string::npos) {
        host.erase(https);  // a TLS port is no STUN port: the default one is used
    }
    // The host goes into the middleware's configuration as stun_host. If the JSON text cannot be
    // made, the connection goes on without storing it.
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "stun_host", host.c_str());
    char* json = cJSON_PrintUnformatted(root);
    if (json != nullptr) {
        p2p_mw_set_config(json);
        cJSON_free(json);
    }
    cJSON_Delete(root);
    c->stunInterval = kFirstStunIntervalMs;
    // Set before resolveHost, which takes 3478 as the default port only outside the control phase.
    c->state = kP2pStateResolveStun;
    resolveHost(c, host, &c->stunResolve);
}

void sendBindingRequest(p2p_conn* c) {
    char request[64];
    const int n = stun_encode_binding_request(request, sizeof(request));
    if (n > 0) {
        // The result is not looked at: a request that fails or gets lost is followed by another
        // from the timeout in onStunEvent.
        sendto(c->primary, request, static_cast<size_t>(n), 0,
               reinterpret_cast<const sockaddr*>(&c->address), c->addressLength);
    }
}

// Runs on the worker thread, perhaps after the connection is gone, so it uses no p2p_conn and
// passes the type on through the configuration. Only the low 4 bits count: code 19 is stored as 3.
void onNatType(int code, void*) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "nat_type", code & 15);
    char* json = cJSON_PrintUnformatted(root);
    if (json != nullptr) {
        p2p_mw_set_config(json);
        cJSON_free(json);
    }
    cJSON_Delete(root);
}

void onStunEvent(evutil_socket_t fd, short what, void* arg);

std::string ipText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {0};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

void startStun(p2p_conn* c) {
    setStep(c, kP2pStepStunProbe);
    if (p2p_mw_stats* s = stats(c)) {
        s->stunStartTime = now();
    }
    if (c->address.ss_family != AF_INET) {
        end(c, kP2pStepStunProbe);  // an IPv6 STUN server: no IPv4 candidate to offer
        return;
    }
    closeSocket(&c->primary);
    c->primary = socket(AF_INET, SOCK_DGRAM, 0);
    if (c->primary < 0) {
        end(c, errno);
        return;
    }
    evutil_make_socket_nonblocking(c->primary);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The socket is bound to the local address of the control connection, with a port chosen by
    // the system. Bound to no particular address, getsockname in onStunEvent would report zeros,
    // and the candidate would have no usable local address.
    if (c->control != nullptr) {
        sockaddr_in controlLocal{};
        socklen_t len = sizeof(controlLocal);
        if (getsockname(bufferevent_getfd(c->control), reinterpret_cast<sockaddr*>(&controlLocal),
                        &len) == 0 &&
            controlLocal.sin_family == AF_INET) {
            local.sin_addr = controlLocal.sin_addr;
        }
    }
    if (bind(c->primary, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        end(c, errno);
        return;
    }
    freeEvent(&c->stunEvent);
    c->stunEvent = event_new(c->base, c->primary, EV_READ | EV_PERSIST, onStunEvent, c);
    if (c->stunEvent == nullptr) {
        end(c, kP2pStepSocket);
        return;
    }
    addMs(c->stunEvent, c->stunInterval);
    sendBindingRequest(c);
    const auto* server = reinterpret_cast<const sockaddr_in*>(&c->address);
    c->stunIp = ipText(server->sin_addr.s_addr);
    c->stunPort = ntohs(server->sin_port);
    const std::string detect = c->stunIp + ":" + std::to_string(c->stunPort);
    // The result is not checked: if the request is not queued or gets no answer in time, the wait
    // runs out and the type goes out as unknown.
    nat_worker_request(detect.c_str(), 0, kNatDetectSeconds, onNatType, nullptr);
}

// Own address known: the rest of the first pass once the own NAT type is known or its wait
// has run out.
void finishFirstPass(p2p_conn* c) {
    stopTimer(c->natWaitTimer);
    const int ownNat = p2p_mw_nat_type_known() ? p2p_mw_get_nat_type() : kP2pMwNatUnknown;
    if (c->desc->upnpEnabled != 0 && upnp_discover(&c->upnp) == 0) {
        char external[40] = {0};
        // A mapping is asked for only if the router's external address is the one STUN saw.
        // Otherwise another NAT may lie in between, and the mapped port would not be reachable at
        // publicIp.
        if (upnp_get_external_ip(external, &c->upnp) == 0 && c->publicIp == external) {
            if (p2p_mw_stats* s = stats(c)) {
                s->flags |= 0x2;
            }
            int port = upnp_add_mapping(&c->upnp, c->desc->clientUuid.c_str(), c->localIp.c_str(),
                                        c->localPort, c->publicPort, 1);
            if (port <= 0) {
                port = upnp_add_mapping(&c->upnp, c->desc->clientUuid.c_str(), c->localIp.c_str(),
                                        c->localPort, c->publicPort, 0);
            }
            if (port > 0) {
                // The mapped port replaces the STUN one in the candidate and is kept so that
                // p2p_conn_free can delete the mapping.
                c->upnpPort = port;
                c->publicPort = port;
            }
        }
    }
    // Equal numbers mean that the local port shows unchanged outside, through the NAT itself or
    // the mapping. The second socket is optional: if the neighbour port cannot be bound, the
    // connection goes on with one.
    if (c->publicPort == c->localPort) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, c->localIp.c_str(), &local.sin_addr);
        local.sin_port = htons(static_cast<uint16_t>(p2p_tunnel_neighbour_port(c->localPort)));
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
            evutil_make_socket_nonblocking(fd);
            c->second = fd;
            c->socketFlags |= kP2pTunnelSecondSocket;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    char text[kCandidateSize];
    // Five lines: with public port 40000, local port 5000 and type 3 they are the public address,
    // 40000, the local address, 5000 and 3.
    std::snprintf(text, sizeof(text), "%s\n%d\n%s\n%d\n%d\n", c->publicIp.c_str(), c->publicPort,
                  c->localIp.c_str(), c->localPort, ownNat);
    c->candidate = text;
    if (p2p_mw_stats* s = stats(c)) {
        s->phase = 2;
        s->ownNatType = ownNat;
    }
    // Pass and state are set before resolveHost, where they select port 443, keep controlName and
    // choose the failure code.
    c->subState = kP2pPassRequest;
    c->state = kP2pStateResolveControl;
    closeControl(c);
    setStep(c, kP2pStepControlUnresolved);
    resolveHost(c, c->desc->controlHostP2p, &c->controlResolve);
}

void onNatWait(evutil_socket_t, short, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    // Checked every millisecond; after kP2pNatWaitMs the pass goes on with an unknown type.
    // finishFirstPass stops the timer.
    if (p2p_mw_nat_type_known() ||
        KXWGetTickCount() - c->natWaitStart >= static_cast<uint64_t>(kP2pNatWaitMs)) {
        finishFirstPass(c);
    }
}

void onStunEvent(evutil_socket_t fd, short what, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    if (c->state.load() != kP2pStateStun) {
        return;
    }
    if ((what & EV_TIMEOUT) != 0) {
        // Without an answer the waits double, 100, 200, 400 ms, with no limit here. The event is
        // added anew because a persistent one would otherwise repeat the old interval.
        c->stunInterval *= 2;
        event_del(c->stunEvent);
        addMs(c->stunEvent, c->stunInterval);
        sendBindingRequest(c);
        return;
    }
    if (p2p_mw_stats* s = stats(c)) {
        s->stunAnswerTime = now();
    }
    char datagram[kReceiveSize];
    const ssize_t n = recv(fd, datagram, sizeof(datagram), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        if (errno == ECONNREFUSED || errno == ECONNRESET) {
            return;  // an ICMP error of an earlier request: the next one may still get through
        }
        end(c, errno);
        return;
    }
    char mapped[64] = {0};
    // STUN binding responses begin with the byte 1, so an empty datagram or a leading 0 is refused
    // before parsing.
    if (n == 0 || datagram[0] == 0 ||
        stun_parse_binding_response(datagram, static_cast<int>(n), mapped, 0) != 0) {
        end(c, kP2pStepStunAnswer);
        return;
    }
    const std::string text = mapped;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        end(c, kP2pStepStunAnswer);
        return;
    }
    c->publicIp = text.substr(0, colon);
    c->publicPort = std::atoi(text.c_str() + colon + 1);
    sockaddr_in own{};
    socklen_t len = sizeof(own);
    getsockname(c->primary, reinterpret_cast<sockaddr*>(&own), &len);
    c->localIp = ipText(own.sin_addr.s_addr);
    c->localPort = ntohs(own.sin_port);
    event_del(c->stunEvent);
    c->state = kP2pStateResolveControl;  // nothing of the first pass answers any more
    c->subState = kP2pPassRequest;
    if (p2p_mw_nat_type_known()) {
        finishFirstPass(c);
        return;
    }
    // The detection runs on its own thread and ends within its limit: a timer looks for its
    // answer, so the loop never blocks.
    c->natWaitStart = KXWGetTickCount();
    freeEvent(&c->natWaitTimer);
    c->natWaitTimer = event_new(c->base, -1, EV_PERSIST, onNatWait, c);
    if (c->natWaitTimer == nullptr) {
        finishFirstPass(c);
        return;
    }
    addMs(c->natWaitTimer, kNatCheckMs);
}

// ---- tunnel callbacks and the local client ----

int onTunnelConnected(void* owner, const sockaddr_in* peer) {
    auto* c = static_cast<p2p_conn*>(owner);
    c->tunnelConnected = true;
    std::memcpy(&c->address, peer, sizeof(*peer));
    c->addressLength = sizeof(*peer);
    setStep(c, 0);
    if (p2p_mw_stats* s = stats(c)) {
        s->phase = 4;
        s->tunnelResultTime = now();
    }
    storeTunnelCounters(c);
    // Set last, after the step and the statistics, because p2p_conn_is_ready and p2p_conn_attach
    // go by the state alone.
    c->state = kP2pStateConnected;
    return 0;
}

void onTunnelFailed(void* owner) {
    auto* c = static_cast<p2p_conn*>(owner);
    if (p2p_mw_stats* s = stats(c)) {
        s->tunnelResultTime = now();
    }
    storeTunnelCounters(c);
    // The same callback reports a punch that never got through and a tunnel lost later;
    // tunnelConnected tells them apart.
    end(c, c->tunnelConnected ? kP2pStepBroken : kP2pStepNeverConnected);
}

void holdTunnel(p2p_conn* c) {
    c->tunnel.receiveHeld = 1;
    // A pending timer is left alone: adding it again with each block would keep pushing the check
    // back.
    if (!evtimer_pending(c->holdTimer, nullptr)) {
        addMs(c->holdTimer, kHoldMs);
    }
}

int onTunnelData(void* owner, const uint8_t* bytes, int length) {
    auto* c = static_cast<p2p_conn*>(owner);
    if (!c->firstData) {
        c->firstData = true;
        if (p2p_mw_stats* s = stats(c)) {
            s->firstDataTime = now();
        }
    }
    storeTunnelCounters(c);
    if (c->local != nullptr) {
        evbuffer* out = bufferevent_get_output(c->local);
        // Bytes still waiting from before go out first, which keeps the stream in order.
        if (evbuffer_get_length(c->pending) > 0 && evbuffer_add_buffer(out, c->pending) != 0) {
            return -1;
        }
        if (bufferevent_write(c->local, bytes, static_cast<size_t>(length)) != 0) {
            return -1;
        }
        // The limit is no hard cap: the block is already accepted, and the hold concerns only what
        // would come next.
        if (evbuffer_get_length(out) > kP2pLocalOutputLimit) {
            holdTunnel(c);
        }
        return 0;
    }
    if (evbuffer_add(c->pending, bytes, static_cast<size_t>(length)) != 0) {
        return -1;
    }
    if (evbuffer_get_length(c->pending) > kP2pPendingLimit) {
        holdTunnel(c);
    }
    return 0;
}

void onHold(evutil_socket_t, short, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    // Measures the buffer in use now, since the client may have come or gone during the hold.
    // Above the limit it looks again in 20 ms; at or below it the hold ends.
    const size_t held = c->local != nullptr ? evbuffer_get_length(bufferevent_get_output(c->local))
                                            : evbuffer_get_length(c->pending);
    const size_t limit = c->local != nullptr ? kP2pLocalOutputLimit : kP2pPendingLimit;
    if (held > limit) {
        addMs(c->holdTimer, kHoldMs);
        return;
    }
    c->tunnel.receiveHeld = 0;
}

void sendToTunnel(p2p_conn* c, const uint8_t* bytes, size_t length) {
    // Above 0 the tunnel still holds bytes: the client is not read and a retry follows in 1 ms. At
    // 0 reading resumes. Below 0 the loop ends with the step unchanged.
    const int waiting = p2p_tunnel_send(&c->tunnel, bytes, length);
    if (waiting < 0) {
        end(c, 0);
        return;
    }
    if (waiting > 0) {
        // The local client waits until the tunnel has taken what it holds.
        if (c->local != nullptr) {
            bufferevent_disable(c->local, EV_READ);
        }
        if (!evtimer_pending(c->retryTimer, nullptr)) {
            addMs(c->retryTimer, kRetryMs);
        }
    } else if (c->local != nullptr) {
        bufferevent_enable(c->local, EV_READ);
    }
}

void onRetry(evutil_socket_t, short, void* arg) {
    // Brings no new bytes: it only pushes on what the tunnel already holds.
    sendToTunnel(static_cast<p2p_conn*>(arg), nullptr, 0);
}

void onLocalRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    uint8_t block[kLocalReadSize];
    const size_t n = bufferevent_read(bev, block, sizeof(block));
    if (n > 0) {
        sendToTunnel(c, block, n);
    }
}

void onLocalEvent(bufferevent*, short events, void* arg) {
    auto* c = static_cast<p2p_conn*>(arg);
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) == 0) {
        return;
    }
    if (c->desc->relayVersion < 3) {
        end(c, 0);
        return;
    }
    // Later versions keep the tunnel: the stream service may connect again.
    bufferevent_free(c->local);
    // With local null, onTunnelData collects into pending until the next p2p_conn_attach.
    c->local = nullptr;
}

}  // namespace

void* p2p_conn_new(const p2p_mw_open_args* args) {
    if (args == nullptr || args->desc == nullptr) {
        return nullptr;
    }
    if (p2p_mw_stats* s = p2p_mw_slot_stats(args->slot)) {
        s->phase = 1;
        s->startTime = now();
        // A number across the whole process, from 1 on, noted before the allocation, so a try that
        // fails there counts as well.
        s->attempt = g_attempts.fetch_add(1) + 1;
    }
    auto* c = new (std::nothrow) p2p_conn;
    if (c == nullptr) {
        p2p_mw_slot_set_error(args->slot, kP2pStepNoMemory);
        return nullptr;
    }
    c->base = args->base;
    c->desc = args->desc;
    c->mode = args->mode;
    c->slot = args->slot;
    c->startTick = KXWGetTickCount();
    c->controlTimer = evtimer_new(c->base, onControlTimeout, c);
    c->pollTimer = event_new(c->base, -1, EV_PERSIST, onPoll, c);
    c->retryTimer = evtimer_new(c->base, onRetry, c);
    c->holdTimer = evtimer_new(c->base, onHold, c);
    c->pending = evbuffer_new();
    // Tested together at the end, since p2p_conn_free copes with members that are still null.
    if (c->controlTimer == nullptr || c->pollTimer == nullptr || c->retryTimer == nullptr ||
        c->holdTimer == nullptr || c->pending == nullptr) {
        p2p_mw_slot_set_error(args->slot, kP2pStepSocket);
        p2p_conn_free(c);
        return nullptr;
    }
    c->candidate = c->desc->serverAddress;
    return c;
}

int p2p_conn_start(void* instance) {
    auto* c = static_cast<p2p_conn*>(instance);
    // The candidate field has room for 127 characters: a longer server address is refused,
    // never cut.
    if (c->candidate.size() >= kCandidateSize) {
        setStep(c, kP2pMwErrorConnectText);
        return -1;
    }
    // The step comes first, because resolveHost writes its own when it cannot start. A return of 0
    // means only that the resolve is under way; the outcome shows in the state and the slot.
    setStep(c, kP2pStepControlUnresolved);
    c->state = kP2pStateResolveControl;
    resolveHost(c, c->desc->controlHost, &c->controlResolve);
    return c->controlResolve != nullptr ? 0 : -1;
}

int p2p_conn_is_ready(void* instance) {
    return static_cast<const p2p_conn*>(instance)->state.load() == kP2pStateConnected ? 1 : 0;
}

int p2p_conn_attach(void* instance, int socket) {
    auto* c = static_cast<p2p_conn*>(instance);
    // The socket belongs to this function from the call on: it is closed here when no tunnel is up
    // or the bufferevent cannot be made, and otherwise by the bufferevent.
    if (c->state.load() != kP2pStateConnected) {
        close(socket);
        return 0;
    }
    if (c->local != nullptr) {
        bufferevent_free(c->local);
        c->local = nullptr;
    }
    evutil_make_socket_nonblocking(socket);
    c->local = bufferevent_socket_new(c->base, socket, BEV_OPT_CLOSE_ON_FREE);
    if (c->local == nullptr) {
        close(socket);
        setStep(c, kP2pStepSocket);
        return -1;
    }
    bufferevent_setcb(c->local, onLocalRead, nullptr, onLocalEvent, c);
    bufferevent_enable(c->local, EV_READ | EV_WRITE);
    // What the device sent while no client was attached moves to the new client, which leaves
    // pending empty.
    if (evbuffer_get_length(c->pending) > 0) {
        bufferevent_write_buffer(c->local, c->pending);
    }
    return 0;
}

void p2p_conn_free(void* instance) {
    auto* c = static_cast<p2p_conn*>(instance);
    if (c == nullptr) {
        return;
    }
    // Has to precede the freeing of the events below, as it stops two of the timers.
    closeControl(c);
    if (c->tunnelStarted) {
        // The tunnel holds the two sockets and callbacks with c as owner, so it is stopped before
        // c goes away.
        p2p_tunnel_stop(&c->tunnel);
    }
    if (c->upnpPort > 0) {
        upnp_delete_mapping(&c->upnp, c->upnpPort);
    }
    upnp_release(&c->upnp);
    if (c->controlResolve != nullptr) {
        // onResolved gets c as its owner, so no request may outlive the connection.
        p2p_mw_resolve_release(c->controlResolve);
    }
    if (c->stunResolve != nullptr) {
        p2p_mw_resolve_release(c->stunResolve);
    }
    closeSocket(&c->primary);
    closeSocket(&c->second);
    if (c->local != nullptr) {
        const evutil_socket_t fd = bufferevent_getfd(c->local);
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);  // the stream service sees the end now, not at the next loop
        }
        bufferevent_free(c->local);
    }
    if (c->pending != nullptr) {
        evbuffer_free(c->pending);
    }
    for (event** ev : {&c->controlTimer, &c->pollTimer, &c->retryTimer, &c->holdTimer,
                       &c->natWaitTimer, &c->stunEvent}) {
        freeEvent(ev);
    }
    delete c;
}

const p2p_mw_module_ops* p2p_conn_module() {
    // Filled by position, so the functions have to stay in the order of the structure's fields.
    static const p2p_mw_module_ops ops = {p2p_conn_new, p2p_conn_start, p2p_conn_is_ready,
                                          p2p_conn_attach, p2p_conn_free};
    return &ops;
}

int p2p_conn_state(const p2p_conn* c) {
    return c->state.load();
}

int p2p_conn_connection_type(const p2p_conn* c) {
    return c->tunnel.connectionType;
}

const char* p2p_conn_candidate(const p2p_conn* c) {
    // The pointer holds until finishFirstPass replaces the text or the connection is freed.
    return c->candidate.c_str();
}
