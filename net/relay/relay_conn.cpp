/*
 * Carries one stream or talk session between a local socket and a cloud relay as callbacks on one
 * libevent loop. The control host is resolved and asked for a stream URL, which yields the relay's
 * host, path and cookie; the relay is then resolved, upgraded to TLS and sent the request. Its
 * answer leads to streaming, retry, redirect or a new start at control. Callbacks choose their
 * work by the connection's state, so it is set before the step that reads it. Control and relay
 * failures record a step code and break the loop; relay_conn_free then sends closing messages.
 */
#include "net/relay/relay_conn.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_service.h"
#include "util/crypto/kxwbase64.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr int kResolveTimeoutSeconds = 7;
// Bounds the requests built in a buffer, the service requests and the peeked answer heads. A
// control answer may hold one byte less, 5119 in total.
constexpr size_t kReceiveSize = 5120;
// How far into a buffer the marker searches look, and the largest piece in which local data is
// taken when the session is not talk.
constexpr size_t kLookSize = 4096;
// Compared after counting, so answers 1 to 4 lead to another attempt and the fifth goes back to
// the control host.
constexpr int kRetryLimit = 5;
constexpr int kServiceReconnectLimit = 5;
constexpr int kKillTimeoutMs = 3000;
// Follows the blank line of the talk request, so the first body bytes the relay reads are
// themselves an HTTP head. The length is the largest signed 64-bit value, since the audio that
// follows has no known end.
constexpr char kTalkTail[] = "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n";
constexpr char kEndOfHead[] = "\r\n\r\n";

// Shared by the connections of the process; the atomic increment gives two connections made at the
// same moment different player ids.
std::atomic<int> g_playerCounter{0};

}  // namespace

// Everything one connection owns or borrows. It owns its bufferevents, timers and resolve
// requests, while base, desc and slot belong to the caller and are not freed here. The two atomics
// are the fields relay_conn_is_ready looks at; the others have no lock and rely on one thread at a
// time.
struct relay_conn {
    std::atomic<int> state{kRelayStateResolveControl};
    int subState = 0;
    event_base* base = nullptr;
    p2p_mw_desc* desc = nullptr;
    uint32_t mode = 0;
    p2p_mw_slot* slot = nullptr;
    // Null when closed. While controlTls is false this is the plain stage, whose socket must be
    // closed by hand, so the pointer and the flag have to change together.
    bufferevent* control = nullptr;
    bool controlTls = false;
    event* controlTimer = nullptr;
    std::string clientId;
    timeval serviceTimeout{25, 0};
    bufferevent* service = nullptr;
    bool serviceTls = false;
    int retryCount = 0;
    int serviceReconnects = 0;
    std::string sessionId;  // "X-Client-SessionID": nothing sets it
    bufferevent* relay = nullptr;
    bool relayTls = false;
    bufferevent* local = nullptr;
    p2p_mw_resolve_req* controlResolve = nullptr;
    p2p_mw_resolve_req* relayResolve = nullptr;
    // Holds the latest resolution: first the control host's address, later the relay's. Retries,
    // the service connection and the talk teardown reuse it without resolving again.
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::string relayTlsHost;
    std::string relayHost;
    // Set from a redirect's "X-Redirect-Cookie" and sent by the version 1 and 2 requests; versions
    // 3 and 4 send streamCookie, which comes with the stream URL.
    std::string cookie;
    std::string streamCookie;
    std::string pendingSession;
    std::string relayPath;
    std::string playerId;
    std::string websocketKey;
    int redirectCount = 0;
    event* talkTimer = nullptr;
    int speakerReplied = 0;
    event* urlPollTimer = nullptr;
    std::string received;
    // Content-Length of the control answer being collected, or negative while it is not known yet.
    int expectedBody = -1;
    // Nonzero once the stream is really wanted: a pre-post connection then skips its lifetime
    // queries and sends the stream request as soon as TLS is up.
    int streamRequested = 0;
    event* lifetimeQueryTimer = nullptr;
    event* lifetimeTimer = nullptr;
    // 0 before the relay's TLS is up, 1 while a pre-post connection is up, 2 once the relay has
    // dropped it and the connection starts over. Values above 0 already count as ready.
    std::atomic<int> prePostState{0};
    bool firstDataStamped = false;
    // Set once the head of the websocket upgrade has been dealt with, so later stream bytes that
    // happen to look like it are left alone.
    bool upgradeStripped = false;
    bool relayEnded = false;  // the relay's stream ended; the local client gets the rest
    event* retryTimer = nullptr;
    event* holdTimer = nullptr;
};

namespace {

int version(const relay_conn* c) {
    return c->desc->relayVersion;
}

bool websocketMode(const relay_conn* c) {
    return (c->mode & kRelayModeWebsocket) != 0;
}

bool talkMode(const relay_conn* c) {
    return (c->mode & kRelayModeTalk) != 0;
}

bool prePostMode(const relay_conn* c) {
    return (c->mode & kRelayModePrePost) != 0;
}

// The code is a kRelayStep value, or the negated HTTP status of a relay answer: a 404.1 answer is
// stored as code -404 with sub 1.
void setStep(relay_conn* c, int code, int sub = 0) {
    p2p_mw_slot_set_error(c->slot, code);
    p2p_mw_slot_set_suberror(c->slot, sub);
}

// Every failure ends the loop; the slot's step code tells where.
void end(relay_conn* c, int code, int sub = 0) {
    // Code 0 stops the loop but keeps the step already stored, for an end that is not a failure.
    if (code != 0) {
        setStep(c, code, sub);
    }
    event_base_loopbreak(c->base);
}

// Deleting an event that is not pending does nothing, so callers need not know whether the timer
// is armed.
void stopTimer(event* timer) {
    if (timer != nullptr) {
        event_del(timer);
    }
}

void freeTimer(event** timer) {
    if (*timer != nullptr) {
        event_free(*timer);
        *timer = nullptr;
    }
}

void freeBufferevent(bufferevent** bev) {
    if (*bev != nullptr) {
        bufferevent_free(*bev);
        *bev = nullptr;
    }
}

// A connection's plain stage does not own its socket (the TLS stage takes it over), so freeing
// it closes the socket by hand.
void freeConnection(bufferevent** bev, bool tls) {
    if (*bev == nullptr) {
        return;
    }
    // The descriptor has to be read before the free. A TLS stage was made with
    // BEV_OPT_CLOSE_ON_FREE and closes its own socket, so -1 keeps it from being closed twice.
    const evutil_socket_t fd = tls ? -1 : bufferevent_getfd(*bev);
    bufferevent_free(*bev);
    *bev = nullptr;
    if (fd >= 0) {
        evutil_closesocket(fd);
    }
}

// A plain socket that will carry TLS: the TLS stage writes to the socket itself, so a teardown
// can still write straight through the session after the loop has ended.
bufferevent* newPlainConnection(event_base* base) {
    // With -1 the socket is created by bufferevent_socket_connect. Without options the free leaves
    // it open, which is what lets upgradeToTls free this stage and keep the connection.
    return bufferevent_socket_new(base, -1, 0);
}

// Moves the connected socket of `plain` into a client-side TLS connection on `ssl`.
bufferevent* upgradeToTls(event_base* base, bufferevent* plain, SSL* ssl) {
    const evutil_socket_t fd = bufferevent_getfd(plain);
    // From here the new stage owns the descriptor and the session. Its callbacks are deferred to
    // the loop, so they do not run from inside the call that triggers them.
    bufferevent* tls = bufferevent_openssl_socket_new(
        base, fd, ssl, BUFFEREVENT_SSL_CONNECTING, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
    if (tls == nullptr) {
        return nullptr;
    }
    // Callbacks go first so that the old stage cannot call into the connection again. On the
    // failure path above, the plain stage is left whole for the caller to free.
    bufferevent_setcb(plain, nullptr, nullptr, nullptr, nullptr);
    bufferevent_free(plain);
    return tls;
}

// The TLS stage of a connection whose socket has just connected: a session for `host` from the
// process's store, set up to read from 12 bytes on. Null with `*failure` set when there is no
// session for the host (kRelayStepNoTlsSession) or the stage cannot be made (kRelayStepSocket).
bufferevent* startTls(relay_conn* c, bufferevent* plain, const char* host, bufferevent_data_cb read,
                      bufferevent_event_cb event, int* failure) {
    SSL* ssl = KXSSLContextStore::Get()->NewSession(host);
    if (ssl == nullptr) {
        *failure = kRelayStepNoTlsSession;
        return nullptr;
    }
    bufferevent* tls = upgradeToTls(c->base, plain, ssl);
    if (tls == nullptr) {
        SSL_free(ssl);
        *failure = kRelayStepSocket;
        return nullptr;
    }
    // The caller must store the returned stage in place of the plain one, which is gone by now,
    // and set the matching TLS flag.
    bufferevent_setcb(tls, read, nullptr, event, c);
    bufferevent_setwatermark(tls, EV_READ, 12, 0);
    bufferevent_enable(tls, EV_READ | EV_WRITE);
    return tls;
}

// The buffered bytes (up to `limit`) as text, without taking them.
std::string peek(evbuffer* input, size_t limit) {
    // Copying leaves the bytes in the buffer, so a head that is still incomplete can be looked at
    // again when more has come.
    const size_t n = std::min(evbuffer_get_length(input), limit);
    std::string out(n, '\0');
    if (n > 0) {
        evbuffer_copyout(input, &out[0], n);
    }
    return out;
}

// An absent header and an empty one both give an empty string. The copy made by relay_header_value
// is freed here, so callers own nothing.
std::string headerValue(const std::string& head, const char* name) {
    char* value = relay_header_value(head.c_str(), name);
    std::string out = value != nullptr ? value : "";
    std::free(value);
    return out;
}

const char* debugInfo(const relay_conn* c) {
    if ((c->mode & kRelayModeAudio) != 0) {
        return "audio";
    }
    return (c->mode & kRelayModeVideo) != 0 ? "video" : "xdio";
}

// A path that cannot be built becomes an empty string, which the request builders pass on as an
// empty request.
std::string servicePath(const relay_conn* c) {
    char path[256];
    const int n = relay_service_path(c->desc, c->mode, c->playerId.c_str(), path, sizeof(path));
    return n < 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

// Used by the version 3 and 4 requests; versions 1 and 2 take p2p_mw_desc_token, which also knows
// the trustee and account tokens.
std::string streamToken(const relay_conn* c) {
    return c->desc->shareFlag ? c->desc->shareToken : c->desc->streamToken;
}

// The websocket protocol wants a new 16-byte nonce, encoded in Base64, in every opening handshake,
// so a key is made per request rather than per connection.
void makeWebsocketKey(relay_conn* c) {
    unsigned char bytes[16];
    for (unsigned char& b : bytes) {
        unsigned char r = 0;
        RAND_bytes(&r, 1);
        b = static_cast<unsigned char>(r % 255);
    }
    char text[64] = {};
    KXWBase64Encode(bytes, static_cast<int>(sizeof(bytes)), text);
    c->websocketKey = text;
}

// ---- forward declarations of the callbacks ----
void startRelay(relay_conn* c);
void startControl(relay_conn* c);
void resolveHost(relay_conn* c, const std::string& hostText);
void restartAtControl(relay_conn* c);
void openService(relay_conn* c);
void handleLifetimeAnswer(relay_conn* c, const std::string& answer, const std::string& type);
void sendLifetimeQuery(relay_conn* c, const char* service);
void sendUrlAgain(relay_conn* c);
void moveRelayToLocal(relay_conn* c, bool ignoreLimit = false);

// False for a null connection as well as for a failed write, so callers can use it without
// checking the pointer first.
bool writeText(bufferevent* bev, const std::string& text) {
    return bev != nullptr && bufferevent_write(bev, text.data(), text.size()) == 0;
}

// ---- resolution ----

void onResolved(const addrinfo* entry, void* owner) {
    auto* c = static_cast<relay_conn*>(owner);
    const int state = c->state.load();
    // A result that arrives after the connection has moved on would overwrite an address in use,
    // so it is dropped. State 0 counts as the control resolution here and in resolveHost.
    if (state != 0 && state != kRelayStateResolveControl && state != kRelayStateResolveRelay) {
        return;
    }
    const bool relay = state == kRelayStateResolveRelay;
    // The length check keeps the copy below inside the sockaddr_storage.
    if (entry == nullptr || entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(c->address)) {
        end(c, relay ? kRelayStepRelayUnresolved : kRelayStepControlUnresolved);
        return;
    }
    std::memcpy(&c->address, entry->ai_addr, entry->ai_addrlen);
    c->addressLength = static_cast<socklen_t>(entry->ai_addrlen);
    // The statistics hold a 32-bit address in host byte order, so an IPv6 result leaves them
    // unchanged.
    if (entry->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        p2p_mw_stats* stats = p2p_mw_slot_stats(c->slot);
        if (stats != nullptr) {
            (relay ? stats->relayIp : stats->controlIp) = ntohl(in->sin_addr.s_addr);
        }
    }
    if (!relay) {
        c->state = kRelayStateControl;
        startControl(c);
        return;
    }
    // Talk over a websocket begins with the upgrade request, whose answer is judged like a
    // stream's. Other talk has its own state, with a two-second wait for the answer.
    c->state = talkMode(c) && !websocketMode(c) ? kRelayStateTalk : kRelayStateStream;
    startRelay(c);
}

// Splits an optional scheme and port off the text: "host:8443" gives "host" and "8443". Without a
// port, control uses 443 and the relay 80. The state picks the default port, the request slot and
// the failure code, so callers set it first.
void resolveHost(relay_conn* c, const std::string& hostText) {
    const std::string text = p2p_mw_skip_scheme(hostText.c_str());
    const size_t colon = text.find(':');
    std::string host = text.substr(0, colon).substr(0, 127);
    std::string port;
    if (colon != std::string::npos) {
        port = text.substr(colon + 1).substr(0, 63);
    } else {
        const int state = c->state.load();
        port = state == 0 || state == kRelayStateResolveControl ? "443" : "80";
    }
    const bool relay = c->state.load() == kRelayStateResolveRelay;
    p2p_mw_resolve_req*& slot = relay ? c->relayResolve : c->controlResolve;
    // An earlier request stays owned after its callback has run, so it is released here before its
    // slot is reused, as after a restart or a redirect.
    if (slot != nullptr) {
        p2p_mw_resolve_release(slot);
    }
    slot = p2p_mw_resolve_async(c->base, host.c_str(), port.c_str(), kResolveTimeoutSeconds,
                                onResolved, c);
    if (slot == nullptr) {
        end(c, relay ? kRelayStepRelayResolveStart : kRelayStepControlResolveStart);
    }
}

// ---- the control connection ----

void closeControl(relay_conn* c) {
    stopTimer(c->controlTimer);
    freeConnection(&c->control, c->controlTls);
    c->controlTls = false;
}

// One TLS connection carries the URL request and the polls after it. The collected answer is
// cleared before each send, so the next answer's length is measured from its own first byte. On
// false the loop has already been told to stop.
bool sendControl(relay_conn* c, int kind, const char* argument) {
    char request[kReceiveSize];
    const int n = relay_build_request(c->desc, kind, argument, request, sizeof(request), nullptr);
    if (n < 0) {
        end(c, kind == kRelayRequestStreamUrl ? kRelayStepBuildUrl : kRelayStepBuildUrlAgain);
        return false;
    }
    c->received.clear();
    c->expectedBody = -1;
    if (bufferevent_write(c->control, request, static_cast<size_t>(n)) != 0) {
        end(c, kRelayStepSocket);
        return false;
    }
    return true;
}

void onUrlPoll(evutil_socket_t, short, void* arg) {
    sendUrlAgain(static_cast<relay_conn*>(arg));
}

void sendUrlAgain(relay_conn* c) {
    // A poll tick has nothing to ask once the control connection has been closed.
    if (c->control == nullptr) {
        return;
    }
    sendControl(c, kRelayRequestUrlAgain, c->pendingSession.c_str());
}

void onControlAnswer(relay_conn* c) {
    const int state = c->state.load();
    // The answer has to be parsed as the kind of request that was sent, and the state tells which
    // one that was.
    const int kind =
        state == kRelayStateUrlPolling ? kRelayRequestUrlAgain : kRelayRequestStreamUrl;
    char result[kReceiveSize];
    int code = 0;
    const int n = relay_parse_response(c->desc, kind, c->received.data(),
                                       static_cast<int>(c->received.size()), result, sizeof(result),
                                       &code, nullptr);
    if (n < 0) {
        end(c, kRelayStepUrlRefused, code);
        return;
    }
    const std::string text(result, static_cast<size_t>(n));
    if (code == kRelayErrorUrlNotReady) {
        // The text of a not-ready answer is the session that the next poll has to name.
        c->pendingSession = text;
        // The first not-ready answer starts a repeating half-second timer and asks again at once.
        // Later ones arm the timer only if onControlRead stopped it while an answer was arriving
        // in pieces.
        if (state == kRelayStateUrlSent) {
            const timeval half{0, 500000};
            event_add(c->urlPollTimer, &half);
            c->state = kRelayStateUrlPolling;
            sendUrlAgain(c);
        } else if (!evtimer_pending(c->urlPollTimer, nullptr)) {
            const timeval half{0, 500000};
            event_add(c->urlPollTimer, &half);
        }
        return;
    }
    if (code != 0) {
        end(c, kRelayStepUrlRefused, code);
        return;
    }
    stopTimer(c->urlPollTimer);
    // The result is a cookie, a space and a URL. From "c1 host:443/live?channel=2" come
    // streamCookie "c1", host "host:443", path "/live?channel=2" and channel 2.
    const size_t space = text.find(' ');
    if (space == std::string::npos) {
        end(c, kRelayStepUrlRefused);
        return;
    }
    c->streamCookie = text.substr(0, space);
    const std::string url = p2p_mw_skip_scheme(text.c_str() + space + 1);
    const size_t slash = url.find('/');
    if (slash == std::string::npos) {
        end(c, kRelayStepUrlRefused);
        return;
    }
    c->relayPath = url.substr(slash);
    const size_t channel = c->relayPath.find("channel=");
    // "channel=" is 8 characters long. When it ends the path, the index falls on the string's
    // terminator, which is not a digit, so the slot's channel stays as it was.
    if (channel != std::string::npos &&
        std::isdigit(static_cast<unsigned char>(c->relayPath[channel + 8]))) {
        p2p_mw_slot_set_channel(c->slot, std::atoi(c->relayPath.c_str() + channel + 8));
    }
    c->relayTlsHost = url.substr(0, slash);
    c->relayHost = c->relayTlsHost;
    // The descriptor now names the relay from the answer, so what is built from it later uses the
    // same host as this connection.
    c->desc->serverAddress = c->relayTlsHost;
    c->desc->tlsServerAddress = c->relayTlsHost;
    // Frees the connection whose read callback is running; url and text are copies, and
    // onControlRead touches nothing of it after this method returns.
    closeControl(c);
    c->state = kRelayStateResolveRelay;
    resolveHost(c, c->relayHost);
}

// Collects one answer over as many reads as it takes, and hands it to onControlAnswer once the
// head and the announced body are both there.
void onControlRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    // With 5000 bytes held there is room for 119 more; a read of 120 is refused. The stored size
    // never passes 5119, so the subtraction cannot wrap.
    const size_t room = kReceiveSize - 1 - c->received.size();
    const size_t length = evbuffer_get_length(input);
    if (length > room) {
        // Longer than the answer buffer: refused as a bad answer, never overflowed.
        evbuffer_drain(input, length);
        end(c, kRelayStepUrlRefused);
        return;
    }
    std::string chunk(length, '\0');
    evbuffer_remove(input, &chunk[0], length);
    const bool first = c->received.empty();
    c->received += chunk;
    // The length header may not have arrived with the first piece, so it is looked for again until
    // it is known.
    if (first || c->expectedBody < 0) {
        c->expectedBody = p2p_mw_content_length(c->received.c_str());
    }
    const size_t blank = c->received.find(kEndOfHead);
    // The 4 bytes are the blank line itself. With the blank line found at 100 and a length of 50,
    // the answer is complete from 154 bytes on.
    if (c->expectedBody < 0 || blank == std::string::npos ||
        c->received.size() - blank - 4 < static_cast<size_t>(c->expectedBody)) {
        stopTimer(c->urlPollTimer);  // an answer is on its way: no new poll meanwhile
        return;
    }
    onControlAnswer(c);
}

void onControlEvent(bufferevent* bev, short events, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    // Connected is reported twice: for the TCP connection, where the TLS stage takes over, and
    // again when the handshake is done. The flag tells the two apart.
    if ((events & BEV_EVENT_CONNECTED) != 0 && !c->controlTls) {
        int failure = 0;
        bufferevent* tls = startTls(c, bev, p2p_mw_skip_scheme(c->desc->controlHostP2p.c_str()),
                                    onControlRead, onControlEvent, &failure);
        if (tls == nullptr) {
            // A control host no entry covers is a failed control connection.
            end(c, failure == kRelayStepNoTlsSession ? kRelayStepControlFailed : failure);
            return;
        }
        c->control = tls;
        c->controlTls = true;
        setStep(c, kRelayStepControlTls);
        return;
    }
    if ((events & BEV_EVENT_CONNECTED) != 0) {
        // The timer covers the TCP connect and the handshake together; from here on it must not
        // reopen the connection.
        stopTimer(c->controlTimer);
        char path[256];
        if (relay_stream_url_path(c->desc, c->mode, path, sizeof(path)) < 0) {
            end(c, kRelayStepBuildUrl);
            return;
        }
        c->state = kRelayStateUrlSent;
        // The step is stored only after a good send, since a failed one has already stored its own
        // code.
        if (sendControl(c, kRelayRequestStreamUrl, path)) {
            setStep(c, kRelayStepUrlSent);
        }
        return;
    }
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        const int state = c->state.load();
        // Being on the TLS stage is not enough for the TLS code: while the state is still
        // kRelayStateControl the handshake has not finished, and its failure counts as a failed
        // connection.
        end(c, c->controlTls && state != kRelayStateControl ? kRelayStepControlFailedTls
               : state == kRelayStateResolveControl         ? kRelayStepControlFailedEarly
                                                            : kRelayStepControlFailed);
    }
}

void onControlTimeout(evutil_socket_t, short, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    closeControl(c);
    startControl(c);  // without limit: the open timeout bounds it
}

// Connects to the address already resolved. It also serves as the retry, so it begins by closing
// what the previous attempt left.
void startControl(relay_conn* c) {
    closeControl(c);
    c->control = newPlainConnection(c->base);
    if (c->control == nullptr) {
        end(c, kRelayStepSocket);
        return;
    }
    bufferevent_setcb(c->control, nullptr, nullptr, onControlEvent, c);
    setStep(c, kRelayStepControlConnecting);
    // At least 1 ms, so a zero or negative setting cannot give an invalid wait. 2500 ms becomes 2
    // s and 500000 microseconds.
    const int timeoutMs = std::max(1, p2p_mw_get_connctrl_timeout());
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    event_add(c->controlTimer, &timeout);
    if (bufferevent_socket_connect(c->control, reinterpret_cast<sockaddr*>(&c->address),
                                   static_cast<int>(c->addressLength)) != 0) {
        end(c, kRelayStepControlFailed);
    }
}

// ---- the relay connection ----

void closeRelay(relay_conn* c) {
    freeConnection(&c->relay, c->relayTls);
    c->relayTls = false;
}

void stopLifetimeTimers(relay_conn* c) {
    stopTimer(c->lifetimeQueryTimer);
    stopTimer(c->lifetimeTimer);
}

// False means the loop is already ending with its own code, so the caller must not store a later
// step over it.
bool sendStreamRequest(relay_conn* c) {
    const std::string request = relay_conn_stream_request(c);
    if (request.empty()) {
        end(c, kRelayStepBuildStream);
        return false;
    }
    if (!writeText(c->relay, request)) {
        end(c, kRelayStepSocket);
        return false;
    }
    return true;
}

// No answer within two seconds counts as accepted: the connection becomes ready, and the relay is
// paused until relay_conn_attach enables it again for the local client.
void onTalkTimer(evutil_socket_t, short, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    if (c->relay != nullptr) {
        bufferevent_disable(c->relay, EV_READ | EV_WRITE);
    }
    c->state = kRelayStateStreaming;
}

// The state is still the one in which the relay answered, so the new connection sends the same
// kind of request to the same address.
void onRetryTimer(evutil_socket_t, short, void* arg) {
    startRelay(static_cast<relay_conn*>(arg));
}

void onHoldTimer(evutil_socket_t, short, void* arg) {
    moveRelayToLocal(static_cast<relay_conn*>(arg));
}

// Judges the first answer of the relay. On success the head is left in the input, because a plain
// stream passes it to the local client as the start of the response, while a websocket's is
// stripped by moveRelayToLocal.
void handleStreamAnswer(relay_conn* c, evbuffer* input) {
    const int state = c->state.load();
    if (state == kRelayStateTalk) {
        stopTimer(c->talkTimer);
    }
    const std::string head = peek(input, kReceiveSize);
    if (head.empty()) {
        end(c, kRelayStepSocket);
        return;
    }
    if (state == kRelayStateStream) {
        const size_t blank = head.find(kEndOfHead);
        if (blank != std::string::npos) {
            const std::string type = headerValue(head.substr(0, blank + 4), "X-Request-Type");
            // Before the stream is requested, the same connection carries the lifetime queries of
            // a pre-post stream. Their answers are told apart by this header and must not be taken
            // for the stream's.
            if (type.find("relaycontrol") != std::string::npos) {
                const std::string answer = head;
                evbuffer_drain(input, head.size());
                handleLifetimeAnswer(c, answer, type);
                return;
            }
        }
        if (!c->firstDataStamped) {
            c->firstDataStamped = true;
            p2p_mw_stats* stats = p2p_mw_slot_stats(c->slot);
            if (stats != nullptr) {
                stats->firstDataTime = static_cast<int64_t>(KXWGetTickCount());
            }
        }
    }
    if (head.find(kEndOfHead) == std::string::npos) {
        // Asks to be called again only when more has come. With 300 bytes buffered the mark
        // becomes 301; left at 12, it would already be met by bytes that are known to be too few.
        bufferevent_setwatermark(c->relay, EV_READ, evbuffer_get_length(input) + 1, 0);
        return;
    }
    bufferevent_setwatermark(c->relay, EV_READ, 12, 0);
    int minor = 0;
    const int status = relay_parse_status(&minor, head.c_str());
    setStep(c, -status, minor);
    const bool websocket = websocketMode(c);
    // A plain stream is accepted with 200 and a websocket with 101; the other one's code counts as
    // a refusal.
    if ((status == 200 && !websocket) || (status == 101 && websocket)) {
        setStep(c, 0);
        c->state = kRelayStateStreaming;
        stopLifetimeTimers(c);
        // A pre-post client may have attached before the stream was requested. The bytes are
        // already buffered and no further read may come for them, so they are moved now.
        if (prePostMode(c) && c->local != nullptr) {
            moveRelayToLocal(c);
        } else if (c->local == nullptr) {
            bufferevent_disable(c->relay, EV_READ);  // until a local client attaches
        }
        // The stream has started, so teardown will end it as a normal stream: relay_conn_free
        // sends closePostStream only while this bit is set.
        c->mode &= ~kRelayModePrePost;
        // The relay names the client in its answer. Without an id no service connection is opened,
        // and the heartbeat and the closing message have nothing to name.
        c->clientId = headerValue(head, "X-Client-Id");
        if (!c->clientId.empty()) {
            openService(c);
        }
        return;
    }
    if (status == 204 || status == 404 || status == 504) {
        ++c->retryCount;
        // Up to four new connections a second apart. The fifth such answer falls through to the
        // restart below, which sets the count back to 0.
        if (c->retryCount < kRetryLimit) {
            closeRelay(c);
            const timeval second{1, 0};
            event_add(c->retryTimer, &second);
            return;
        }
    }
    // 410 is not retried at all: it goes straight to the control host for a new stream URL.
    if (status == 410 || status == 204 || status == 404 || status == 504) {
        restartAtControl(c);
        return;
    }
    if (status == 301) {
        const std::string domain = headerValue(head, "X-Domain");
        const std::string redirectCookie = headerValue(head, "X-Redirect-Cookie");
        closeRelay(c);
        stopLifetimeTimers(c);
        c->relayTlsHost = domain;
        c->relayHost = domain;
        c->cookie = redirectCookie;
        ++c->redirectCount;
        // The new relay should stream at once, even where a pre-post connection would first ask
        // for its lifetime.
        c->streamRequested = 1;
        c->state = kRelayStateResolveRelay;
        resolveHost(c, c->relayHost);
        return;
    }
    end(c, -status, minor);
}

// Talk: the relay's verdict on the local speaker (versions 1 and 2).
void handleTalkVerdict(relay_conn* c, evbuffer* input) {
    const std::string seen = peek(input, kLookSize);
    if (seen.find("audio_play") == std::string::npos) {
        bufferevent_setwatermark(c->relay, EV_READ, evbuffer_get_length(input) + 1, 0);
        return;
    }
    bufferevent_setwatermark(c->relay, EV_READ, 12, 0);
    setStep(c, 0);
    int minor = 0;
    const int status = relay_parse_status(&minor, seen.c_str());
    // Takes the HTTP status and, for 200, the error code in the JSON that follows. An empty reply
    // means there is nothing to tell the client.
    const std::string reply = relay_talk_verdict_reply(status, seen.c_str());
    if (!reply.empty() && c->local != nullptr) {
        writeText(c->local, reply);
    }
    evbuffer_drain(input, evbuffer_get_length(input));
    // Without an earlier reply to the client, the verdict ends the session. The queued reply still
    // goes out, because relay_conn_free writes what is left in the local output.
    if (c->speakerReplied == 0) {
        end(c, 0);
    }
}

// Hands buffered relay bytes to the local client by moving buffer chains rather than copying.
// Without a relay or a client it does nothing and the bytes stay where they are. ignoreLimit is
// for the end of a stream, when nothing more can pile up.
void moveRelayToLocal(relay_conn* c, bool ignoreLimit) {
    if (c->relay == nullptr || c->local == nullptr) {
        return;
    }
    evbuffer* input = bufferevent_get_input(c->relay);
    evbuffer* output = bufferevent_get_output(c->local);
    if (websocketMode(c) && !c->upgradeStripped) {
        const std::string seen = peek(input, kLookSize);
        if (seen.find("HTTP/1.1 101") != std::string::npos) {
            const size_t blank = seen.find(kEndOfHead);
            if (blank == std::string::npos) {
                return;  // the head is not whole yet
            }
            evbuffer_drain(input, blank + 4);
        }
        // Also set when the input does not begin an upgrade, since the head can only stand at the
        // very front of the stream.
        c->upgradeStripped = true;
    }
    if (ignoreLimit) {
        evbuffer_add_buffer(output, input);
        return;
    }
    if (evbuffer_get_length(output) > kRelayLocalOutputLimit) {
        // The local client falls behind: hold the relay back and look again in 20 ms.
        bufferevent_disable(c->relay, EV_READ);
        const timeval wait{0, 20000};
        event_add(c->holdTimer, &wait);
        return;
    }
    evbuffer_add_buffer(output, input);
    // Lifts the pause of a relay that was held back earlier, whether the hold timer or the drained
    // local output brought the call here.
    bufferevent_enable(c->relay, EV_READ);
}

// The local client is told the stream is over by the end of its socket, at once: the loop
// stops after this, and a freed connection's socket would otherwise stay open until the
// middleware frees the loop itself.
void endLocalStream(relay_conn* c) {
    const evutil_socket_t fd = c->local != nullptr ? bufferevent_getfd(c->local) : -1;
    // Only the sending side is closed, so the client can read the queued bytes before it meets the
    // end.
    if (fd >= 0) {
        shutdown(fd, SHUT_WR);
    }
    end(c, kRelayStepRelayClosed);
}

// The relay's stream ended while the local client still has some of it to read: what the relay
// delivered is handed over in full before the connection ends, not dropped with the loop.
void finishStream(relay_conn* c) {
    c->relayEnded = true;
    // A pending look at the output would otherwise move data and enable reading on a relay that
    // has ended.
    stopTimer(c->holdTimer);
    moveRelayToLocal(c, true);
    bufferevent_disable(c->relay, EV_READ | EV_WRITE);
    if (evbuffer_get_length(bufferevent_get_output(c->local)) == 0) {
        endLocalStream(c);
        return;
    }
    // At half the limit the write callback could come with bytes still queued; with 0 it comes
    // when the output is empty, which is what onLocalWritten waits for.
    bufferevent_setwatermark(c->local, EV_WRITE, 0, 0);  // told once all of it is written
}

// Called when the local output has drained to its mark: it resumes a stream that was held back or,
// after the relay's end, closes the client's side once nothing is left.
void onLocalWritten(bufferevent*, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    if (c->relayEnded) {
        if (evbuffer_get_length(bufferevent_get_output(c->local)) == 0) {
            endLocalStream(c);
        }
        return;
    }
    if (c->state.load() == kRelayStateStreaming && c->relay != nullptr && !talkMode(c) &&
        evbuffer_get_length(bufferevent_get_input(c->relay)) > 0) {
        stopTimer(c->holdTimer);
        moveRelayToLocal(c);
    }
}

// Talk from the relay for versions 3 and 4, and the version-4 upgrade head.
void talkFromRelay(relay_conn* c, evbuffer* input) {
    // Version 4 has two heads to remove: the 101 of the upgrade, then the relay's answer to the
    // talk. The second one's blank line triggers the 200 that the local client is waiting for.
    if (version(c) == 4 && c->speakerReplied == 0) {
        if (!c->upgradeStripped) {
            const std::string seen = peek(input, kLookSize);
            if (seen.find("HTTP/1.1 101") != std::string::npos) {
                const size_t blank = seen.find(kEndOfHead);
                if (blank == std::string::npos) {
                    return;
                }
                evbuffer_drain(input, blank + 4);
            }
            c->upgradeStripped = true;
        }
        const std::string seen = peek(input, kReceiveSize - 1);
        if (seen.empty()) {
            end(c, kRelayStepRelayClosed);
            return;
        }
        const size_t blank = seen.find(kEndOfHead);
        if (blank == std::string::npos) {
            const timeval wait{0, 20000};
            event_add(c->holdTimer, &wait);
            return;
        }
        evbuffer_drain(input, blank + 4);
        c->speakerReplied = 1;
        writeText(c->local, relay_speaker_reply(200));
    }
    if (version(c) == 3 && c->speakerReplied == 0) {
        const std::string seen = peek(input, kLookSize);
        // The relay's side of a version 3 talk may open with a request head of its own; the client
        // should get only the body behind it.
        if (seen.find("POST") != std::string::npos) {
            const size_t blank = seen.find(kEndOfHead);
            evbuffer_drain(input, blank == std::string::npos ? seen.size() : blank + 4);
        }
        c->speakerReplied = 1;
    }
    moveRelayToLocal(c);
}

// Sends arriving bytes down one of three paths by state: judging the first answer, talk, or plain
// streaming. relay_conn_attach calls it too, so it must cope with bytes that came before the
// client did.
void onRelayRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    const int state = c->state.load();
    if (state == kRelayStateStream || state == kRelayStateTalk) {
        handleStreamAnswer(c, input);
        return;
    }
    if (state != kRelayStateStreaming) {
        // While a pre-post connection that already has a waiting client is moving to a new relay,
        // leftovers are thrown away instead of ending the session.
        if ((c->mode & kRelayModePrePost) != 0 && c->streamRequested) {
            evbuffer_drain(input, evbuffer_get_length(input));
            return;
        }
        end(c, kRelayStepRelayClosed);
        return;
    }
    if (talkMode(c)) {
        if (version(c) <= 2) {
            handleTalkVerdict(c, input);
        } else {
            talkFromRelay(c, input);
        }
        return;
    }
    moveRelayToLocal(c);
}

void onRelayEvent(bufferevent* bev, short events, void* arg);

// Serves the first connection, the one after a redirect and the one-second retry; closing first
// means there is never more than one relay connection.
void startRelay(relay_conn* c) {
    closeRelay(c);
    c->relay = newPlainConnection(c->base);
    if (c->relay == nullptr) {
        end(c, kRelayStepSocket);
        return;
    }
    bufferevent_setcb(c->relay, onRelayRead, nullptr, onRelayEvent, c);
    setStep(c, kRelayStepRelayConnecting);
    if (bufferevent_socket_connect(c->relay, reinterpret_cast<sockaddr*>(&c->address),
                                   static_cast<int>(c->addressLength)) != 0) {
        end(c, kRelayStepRelayClosed);
    }
}

void onRelayTlsUp(relay_conn* c) {
    // From here relay_conn_is_ready answers yes, so a local client can attach before the stream
    // itself has been requested.
    if (prePostMode(c)) {
        c->prePostState = 1;
    }
    const int state = c->state.load();
    // No client has asked yet, so the connection is kept warm: its lifetime is requested now and
    // its state queried every 30 seconds. The client's first bytes send the stream request later,
    // in onLocalRead.
    if (state == kRelayStateStream && prePostMode(c) && !c->streamRequested) {
        const timeval thirty{30, 0};
        event_add(c->lifetimeQueryTimer, &thirty);
        stopTimer(c->lifetimeTimer);
        sendLifetimeQuery(c, "getPrePostConnectLifetime");
        return;
    }
    if (state == kRelayStateStream) {
        if (sendStreamRequest(c)) {
            setStep(c, kRelayStepStreamSent);
        }
        return;
    }
    if (state == kRelayStateTalk) {
        const std::string request = relay_conn_talk_request(c);
        if (request.empty()) {
            end(c, kRelayStepBuildTalk);
            return;
        }
        if (!writeText(c->relay, request)) {
            end(c, kRelayStepSocket);
            return;
        }
        setStep(c, kRelayStepTalkSent);
        const timeval two{2, 0};
        // If the relay stays silent for these two seconds, onTalkTimer treats the talk as
        // accepted.
        event_add(c->talkTimer, &two);
        return;
    }
    end(c, kRelayStepRelayClosed);
}

void onRelayEvent(bufferevent* bev, short events, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    if ((events & BEV_EVENT_CONNECTED) != 0 && !c->relayTls) {
        int failure = 0;
        bufferevent* tls =
            startTls(c, bev, c->relayTlsHost.c_str(), onRelayRead, onRelayEvent, &failure);
        if (tls == nullptr) {
            end(c, failure);
            return;
        }
        c->relay = tls;
        c->relayTls = true;
        setStep(c, kRelayStepRelayTls);
        return;
    }
    // A second connected event means the handshake has finished, and the request for the current
    // state can be sent.
    if ((events & BEV_EVENT_CONNECTED) != 0) {
        onRelayTlsUp(c);
        return;
    }
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        if ((events & BEV_EVENT_EOF) != 0 && c->state.load() == kRelayStateTalk) {
            stopTimer(c->talkTimer);
            closeRelay(c);
            c->state = kRelayStateStreaming;
            return;
        }
        // Only an orderly end with a client attached is drained to the client. An error, a talk
        // session or a second end stops the loop directly.
        if ((events & BEV_EVENT_EOF) != 0 && c->state.load() == kRelayStateStreaming &&
            !talkMode(c) && c->local != nullptr && !c->relayEnded) {
            finishStream(c);
            return;
        }
        end(c, kRelayStepRelayClosed);
    }
}

// The way out when the relay no longer knows the stream: a new URL is asked for with fresh counts.
// The state is set before resolveHost, which reads it, and streamRequested makes the next relay
// stream without lifetime queries.
void restartAtControl(relay_conn* c) {
    closeRelay(c);
    stopLifetimeTimers(c);
    c->subState = 4;
    c->redirectCount = 0;
    c->streamRequested = 1;
    c->retryCount = 0;
    c->state = kRelayStateResolveControl;
    resolveHost(c, c->desc->controlHostP2p);
}

// ---- the local client ----

void onLocalEvent(bufferevent*, short events, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        end(c, kRelayStepRelayClosed);
    }
}

void serviceRequestFromLocal(relay_conn* c, const std::string& text);

// What the client's bytes mean depends on state, mode and version: they start a waiting pre-post
// stream, stay buffered until the stream flows, or go on as talk audio or as a command.
void onLocalRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    const int state = c->state.load();
    if (state == kRelayStateStream && (c->mode & kRelayModePrePost) != 0) {
        if (c->prePostState.load() != 1) {
            // The relay is not up yet. The note makes onRelayTlsUp send the stream request itself,
            // so the client does not have to write again.
            c->streamRequested = 1;  // left waiting
            return;
        }
        // The client's request only signals that the stream is wanted; the relay gets one built by
        // sendStreamRequest instead.
        evbuffer_drain(input, evbuffer_get_length(input));
        c->streamRequested = 1;
        stopLifetimeTimers(c);
        if (sendStreamRequest(c)) {
            setStep(c, kRelayStepStreamSent);
        }
        return;
    }
    if (state != kRelayStateStreaming || c->relay == nullptr) {
        return;  // kept until the stream flows
    }
    if (talkMode(c) && c->speakerReplied == 0) {
        // The first bytes of a talk client are its HTTP request. Versions 1 and 2 answer it here
        // with 200 and drop it; later versions cut its head off and send on what follows as audio.
        if (version(c) <= 2) {
            writeText(c->local, relay_speaker_reply(200));
            c->speakerReplied = 1;
            evbuffer_drain(input, evbuffer_get_length(input));
            return;
        }
        const std::string seen = peek(input, kLookSize);
        if (seen.find("POST") != std::string::npos) {
            const size_t blank = seen.find(kEndOfHead);
            evbuffer_drain(input, blank == std::string::npos ? seen.size() : blank + 4);
        }
        c->speakerReplied = 1;
    }
    if (talkMode(c)) {
        // Moves the whole input without copying, leaving it empty for the next read.
        bufferevent_write_buffer(c->relay, input);
        return;
    }
    while (evbuffer_get_length(input) > 0) {
        std::string text(std::min(evbuffer_get_length(input), kLookSize), '\0');
        evbuffer_remove(input, &text[0], text.size());
        // Versions 1 and 2 accept commands only through the service connection. Later ones take
        // them on the relay connection, with the client's POST head removed and just the body
        // sent.
        if (version(c) <= 2) {
            serviceRequestFromLocal(c, text);
            continue;
        }
        if (text.find("POST") != std::string::npos) {
            const size_t blank = text.find(kEndOfHead);
            if (blank != std::string::npos) {
                bufferevent_write(c->relay, text.data() + blank + 4, text.size() - blank - 4);
            }
        } else {
            bufferevent_write(c->relay, text.data(), text.size());
        }
    }
}

// ---- relay-control services ----

void servicePost(relay_conn* c, const std::string& body, bool urgent);

// The body of the lifetime and close services of a pre-post stream.
std::string lifetimeBody(const relay_conn* c, const char* service) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "service", service);
    // The command object belongs to root and is freed with it; the printed text is a separate
    // allocation and needs its own free.
    cJSON* command = cJSON_AddObjectToObject(root, "command");
    cJSON_AddStringToObject(command, "relayRequestUrl", servicePath(c).c_str());
    char* text = cJSON_PrintUnformatted(root);
    const std::string body = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return body;
}

void sendLifetimeQuery(relay_conn* c, const char* service) {
    const std::string request = relay_ctrl_request(c, 0, lifetimeBody(c, service));
    if (!request.empty()) {
        writeText(c->relay, request);
    }
}

void onLifetimeQuery(evutil_socket_t, short, void* arg) {
    sendLifetimeQuery(static_cast<relay_conn*>(arg), "queryPostStreamLifetime");
}

// The lifetime has run out with no client asking for the stream, so the relay is asked for a new
// one.
void onLifetime(evutil_socket_t, short, void* arg) {
    sendLifetimeQuery(static_cast<relay_conn*>(arg), "getPrePostConnectLifetime");
}

void handleLifetimeAnswer(relay_conn* c, const std::string& answer, const std::string& type) {
    int minor = 0;
    const int status = relay_parse_status(&minor, answer.c_str());
    // An answer granting 50 seconds leads to a state query after 30 and a new lifetime request
    // after 50. If the stream has been requested meanwhile, the answer is ignored, as the timers
    // are no longer wanted.
    if (status == 200 && type.find("getPrePostConnectLifetime") != std::string::npos &&
        !c->streamRequested) {
        const timeval lifetime{relay_ctrl_lifetime_of(answer.c_str()), 0};
        event_add(c->lifetimeTimer, &lifetime);
        const timeval thirty{30, 0};
        event_add(c->lifetimeQueryTimer, &thirty);
        return;
    }
    // Either answer means the relay has given up the waiting stream. The connection stays ready
    // for a client while it starts over from the control host.
    if ((status == 404 && type.find("queryPostStreamLifetime") != std::string::npos) ||
        (status == 410 && type.find("getPrePostConnectLifetime") != std::string::npos)) {
        c->prePostState = 2;
        restartAtControl(c);
    }
}

void onServiceEvent(bufferevent* bev, short events, void* arg);

void onServiceRead(bufferevent* bev, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    const std::string seen = peek(input, kReceiveSize);
    if (seen.find(kEndOfHead) == std::string::npos) {
        bufferevent_setwatermark(bev, EV_READ, evbuffer_get_length(input) + 1, 0);
        return;
    }
    bufferevent_setwatermark(bev, EV_READ, 12, 0);
    int minor = 0;
    const int status = relay_parse_status(&minor, seen.c_str());
    // Answers on this connection matter only by their status, so the rest is thrown away before
    // anything else can use or free the connection.
    evbuffer_drain(input, evbuffer_get_length(input));
    if (status == 200) {
        return;
    }
    if (status == 404) {
        freeConnection(&c->service, c->serviceTls);  // the services stop here
        c->serviceTls = false;
        return;
    }
    relay_ctrl_heartbeat(c);
}

// Opens a second TLS connection to the relay's address for service posts. The stream does not
// depend on it, so a failure here just leaves it null and the posts are skipped.
void openService(relay_conn* c) {
    freeConnection(&c->service, c->serviceTls);
    c->serviceTls = false;
    c->service = newPlainConnection(c->base);
    if (c->service == nullptr) {
        return;
    }
    bufferevent_setcb(c->service, nullptr, nullptr, onServiceEvent, c);
    if (bufferevent_socket_connect(c->service, reinterpret_cast<sockaddr*>(&c->address),
                                   static_cast<int>(c->addressLength)) != 0) {
        freeConnection(&c->service, false);
    }
}

void onServiceEvent(bufferevent* bev, short events, void* arg) {
    auto* c = static_cast<relay_conn*>(arg);
    if ((events & BEV_EVENT_CONNECTED) != 0 && !c->serviceTls) {
        int failure = 0;
        bufferevent* tls =
            startTls(c, bev, c->relayTlsHost.c_str(), onServiceRead, onServiceEvent, &failure);
        if (tls == nullptr) {
            freeConnection(&c->service, false);  // the services' failures never end the stream
            return;
        }
        c->service = tls;
        c->serviceTls = true;
        setStep(c, kRelayStepControlTls);
        return;
    }
    if ((events & BEV_EVENT_CONNECTED) != 0) {
        // Sets a read timeout only. 25 seconds without a byte from the relay becomes the signal to
        // send a heartbeat.
        bufferevent_set_timeouts(c->service, &c->serviceTimeout, nullptr);
        c->serviceReconnects = 0;
        return;
    }
    if ((events & BEV_EVENT_TIMEOUT) != 0 && (events & BEV_EVENT_READING) != 0) {
        relay_ctrl_heartbeat(c);
        // libevent switches reading off when its timeout fires; without this the connection would
        // get neither answers nor another heartbeat signal.
        bufferevent_enable(c->service, EV_READ | EV_WRITE);
        bufferevent_set_timeouts(c->service, &c->serviceTimeout, nullptr);
        c->serviceReconnects = 0;
        return;
    }
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        // Counted from 0, this allows six reopenings in a row; the next failure gives the services
        // up. A finished handshake or a heartbeat timeout starts the count again.
        if (c->serviceReconnects <= kServiceReconnectLimit) {
            ++c->serviceReconnects;
            openService(c);
        } else {
            freeConnection(&c->service, c->serviceTls);
            c->serviceTls = false;
        }
    }
}

// A teardown's socket turned blocking, each read and write bounded by the kill timeout.
void boundBlocking(evutil_socket_t fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    const timeval bound{kKillTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
}

// Waits, bounded, until a non-blocking connect on `fd` has ended; whether it connected.
bool awaitConnected(evutil_socket_t fd) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // A failed connect also makes a socket writable, so the pending socket error has to be 0 as
    // well.
    return poll(&p, 1, kKillTimeoutMs) == 1 && (p.revents & POLLOUT) != 0 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// One request over a TLS session of its own on the connected socket, every step bounded; the
// socket stays open for its owner to close.
void sendOverOwnTls(relay_conn* c, evutil_socket_t fd, const std::string& request) {
    boundBlocking(fd);
    SSL* ssl = KXSSLContextStore::Get()->NewSession(c->relayTlsHost.c_str());
    if (ssl == nullptr) {
        return;
    }
    // SSL_free does not close a descriptor set this way, which is what leaves the socket to its
    // owner.
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

// Sends one request on the service connection, or does nothing when that is closed or the request
// is too long. With urgent false the bytes are queued for the loop; with urgent true they are
// written directly, since the loop has ended.
void servicePost(relay_conn* c, const std::string& body, bool urgent) {
    if (c->service == nullptr) {
        return;
    }
    const std::string request = relay_ctrl_request(c, 1, body);
    if (request.empty()) {
        return;
    }
    if (!urgent) {
        writeText(c->service, request);
        return;
    }
    // At teardown the loop no longer runs: flush what waits, then one direct TLS write. A
    // stream closed right after it started may find its service connection still connecting
    // or in its handshake; both are finished here, bounded, so that the relay always hears
    // that the client ended rather than keeping it until its own timeout.
    bufferevent_flush(c->service, EV_WRITE, BEV_FLUSH);
    const evutil_socket_t fd = bufferevent_getfd(c->service);
    if (fd < 0) {
        return;
    }
    if (!c->serviceTls) {
        // Still connecting: a session of its own on the socket, which the connection's free
        // closes afterwards. No new event is made, since no loop would run its callbacks.
        if (awaitConnected(fd)) {
            sendOverOwnTls(c, fd, request);
        }
        return;
    }
    SSL* ssl = bufferevent_openssl_get_ssl(c->service);
    if (ssl != nullptr) {
        // A handshake still under way ends inside this write.
        boundBlocking(fd);
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    }
}

std::string clientIdBody(const char* service, const std::string& clientId) {
    return std::string("{\"service\":\"") + service + "\", \"command\":{\"X-Client-Id\":\"" +
           clientId + "\"}}";
}

// One text can do both: refresh the lifetime and be passed through. A client body {"a":1} is
// placed as it stands after "payload":, so it has to be valid JSON itself.
void serviceRequestFromLocal(relay_conn* c, const std::string& text) {
    if (text.find("updateLifetime") != std::string::npos) {
        relay_ctrl_update_lifetime(c);
    }
    const size_t blank = text.find(kEndOfHead);
    if (text.find("POST") != std::string::npos && blank != std::string::npos &&
        c->service != nullptr && !c->clientId.empty()) {
        const std::string body = "{\"service\":\"passthrough\", \"command\":{\"X-Client-Id\":\"" +
                                 c->clientId + "\"}, \"payload\":" + text.substr(blank + 4) + "}";
        servicePost(c, body, false);
    }
}

// "killDTplayer" on its own TLS connection, bounded by 3 s to connect and 3 s to send. The
// relay's address takes TLS only, as on the relay connection itself, and the request carries
// the connection's token and cookie, which never cross the network in the clear.
void killTalkPlayer(relay_conn* c) {
    // Without a resolved address there is nobody to tell, as when relay_conn_new fails halfway.
    if (c->addressLength == 0) {
        return;
    }
    const std::string body =
        std::string("{\"service\":\"killDTplayer\", \"command\":{\"DTplayerid\":\"") + c->playerId +
        "\"}}";
    const std::string request = relay_ctrl_request(c, 2, body);
    if (request.empty()) {
        return;
    }
    const int fd = socket(c->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&c->address), c->addressLength);
    // A non-blocking connect usually reports EINPROGRESS; the wait in awaitConnected is what holds
    // it to the time limit.
    if (rc == 0 || (errno == EINPROGRESS && awaitConnected(fd))) {
        sendOverOwnTls(c, fd, request);
    }
    close(fd);
}

// Tells the relay to drop a pre-post stream that no client ever started. It needs a finished TLS
// stage, because the request goes out on the relay connection itself.
void closePostStream(relay_conn* c) {
    if (c->relay == nullptr || !c->relayTls) {
        return;
    }
    const std::string request = relay_ctrl_request(c, 0, lifetimeBody(c, "closePostStream"));
    if (request.empty()) {
        return;
    }
    bufferevent_flush(c->relay, EV_WRITE, BEV_FLUSH);
    SSL* ssl = bufferevent_openssl_get_ssl(c->relay);
    if (ssl == nullptr) {
        return;
    }
    // Retried while TLS asks for it, for at most 100 ms on the monotonic clock.
    const uint64_t start = KXWGetTickCount();
    while (KXWGetTickCount() - start < 100) {
        // OpenSSL wants a repeated write to pass the same buffer, so the request is built once,
        // outside the loop.
        const int n = SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        if (n > 0) {
            return;
        }
        const int err = SSL_get_error(ssl, n);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return;
        }
        KXWSleep(1);
    }
}

}  // namespace

// ---- public ----

void relay_ctrl_heartbeat(relay_conn* c) {
    // The id arrives with the relay's stream answer, so before that there is nothing to keep
    // alive.
    if (c->service != nullptr && !c->clientId.empty()) {
        servicePost(c, clientIdBody("heartbeat", c->clientId), false);
    }
}

void relay_ctrl_update_lifetime(relay_conn* c) {
    if (c->service != nullptr && !c->clientId.empty()) {
        servicePost(c, clientIdBody("updateLifetime", c->clientId), false);
    }
}

// Builds the request that opens the stream. Versions 1 and 2 use a GET on the service path,
// version 3 a multipart POST and version 4 a websocket upgrade, the last two on the path from the
// stream URL. An empty result, for an unknown version or a missing path, makes sendStreamRequest
// end the connection.
std::string relay_conn_stream_request(const relay_conn* c) {
    const std::string ct = p2p_mw_get_client_type();
    const std::string redirects = std::to_string(c->redirectCount);
    const char* firstPreview = prePostMode(c) ? "true" : "false";
    std::string r;
    switch (version(c)) {
        case 1:
        case 2: {
            const std::string path = servicePath(c);
            if (path.empty()) {
                return {};
            }
            r = "GET " + path + " HTTP/1.1\r\n";
            r += "User-Agent: " + ct + "\r\n";
            r += "Keep-Relay: " + std::to_string(p2p_mw_get_relay_time()) + "\r\n";
            r += "Content-Length: 0\r\nAccept: */*\r\n";
            r += "Host: " + c->relayTlsHost + "\r\n";
            r += "X-token: " + p2p_mw_desc_token(*c->desc) + "\r\n";
            r += "X-Client-Model: " + c->desc->clientModel + "\r\n";
            r += "X-Client-UUID: " + c->desc->clientUuid + "\r\n";
            r += "X-Client-SessionID: " + c->sessionId + "\r\n";
            r += "X-Redirect-Times: " + redirects + "\r\n";
            r += "X-Service-Type: " + c->desc->serviceType + "\r\n";
            r += c->desc->extraHeaders;
            r += std::string("X-PrePostStream-FirstPreview: ") + firstPreview + "\r\n";
            r += "Cookie: " + c->cookie + "\r\n\r\n";
            return r;
        }
        case 3:
            r = "POST " + c->relayPath + " HTTP/1.1\r\n";
            r += "User-Agent: Client=" + ct + "/1.3\r\n";
            r += "Connection: keep-alive\r\nAccept: */*\r\n";
            r += "Host: " + c->relayTlsHost + "\r\n";
            r += "Content-Type: multipart/mixed;boundary=" + c->desc->boundary + "\r\n";
            // A body without a known end: the largest signed 64-bit length keeps the request open
            // while data flows.
            r += "Content-Length: 9223372036854775807\r\n";
            r += "X-token: " + streamToken(c) + "\r\n";
            r += "X-Client-UUID: " + c->desc->clientUuid + "\r\n";
            r += "X-Redirect-Times: " + redirects + "\r\n";
            r += "Cookie: " + c->streamCookie + "\r\n\r\n";
            return r;
        case 4: {
            // Stores a new key in the connection although it is passed as const, so two calls give
            // two different requests.
            makeWebsocketKey(const_cast<relay_conn*>(c));
            r = "GET " + c->relayPath + " HTTP/1.1\r\n";
            r += "User-Agent: Client=" + ct + "/2.0\r\n";
            r += "Content-Length: 0\r\nAccept: */*\r\n";
            r += "Host: " + c->relayTlsHost + "\r\n";
            r += "X-token: " + streamToken(c) + "\r\n";
            r += "Upgrade: websocket\r\nConnection: upgrade\r\n";
            r += "Sec-Websocket-Key: " + c->websocketKey + "\r\n";
            r += "Sec-Websocket-Protocol: rtsp-rtp\r\nSec-Websocket-Version: 13\r\n";
            r += "X-Client-Model: " + c->desc->clientModel + "\r\n";
            r += "X-Client-UUID: " + c->desc->clientUuid + "\r\n";
            if (!c->sessionId.empty()) {
                r += "X-Client-SessionID: " + c->sessionId + "\r\n";
            }
            r += "X-Redirect-Times: " + redirects + "\r\n";
            r += std::string("X-PrePostStream-FirstPreview: ") + firstPreview + "\r\n";
            r += "Cookie: " + c->streamCookie + "\r\n\r\n";
            return r;
        }
        default:
            return {};
    }
}

std::string relay_conn_talk_request(const relay_conn* c) {
    // In version 3 one multipart POST carries both directions, so talk and stream open in the same
    // way.
    if (version(c) == 3) {
        return relay_conn_stream_request(c);
    }
    const std::string path = servicePath(c);
    if (path.empty()) {
        return {};
    }
    std::string r = "POST " + path + " HTTP/1.1\r\n";
    r += "HOST: " + c->relayTlsHost + "\r\n";
    r += "Content-Type: audio/basic\r\n";
    r += "User-Agent: " + p2p_mw_get_client_type() + "\r\n";
    r += "Keep-Relay: " + std::to_string(p2p_mw_get_relay_time()) + "\r\n";
    r += "Content-Length: 9223372036854775807\r\nConnection: close\r\n";
    r += "X-token: " + p2p_mw_desc_token(*c->desc) + "\r\n";
    r += "X-Client-Model: " + c->desc->clientModel + "\r\n";
    r += "X-Client-UUID: " + c->desc->clientUuid + "\r\n";
    r += "X-Client-SessionID: " + c->sessionId + "\r\n";
    r += "X-Need-Response: true\r\n";
    r += "X-Service-Type: " + c->desc->serviceType + "\r\n";
    r += c->desc->extraHeaders;
    r += "Cookie: " + c->cookie + "\r\n\r\n";
    return r + kTalkTail;
}

// Variant 0 goes out on the relay connection, 1 on the service connection and 2 on the one
// killTalkPlayer opens. Variant 1 leaves out the extra headers and sends streamCookie; the others
// send the redirect cookie. A request of 5120 bytes or more comes back empty, and callers then
// send nothing.
std::string relay_ctrl_request(const relay_conn* c, int variant, const std::string& body) {
    std::string r = "POST /relaycontrol?deviceid=" + c->desc->deviceId + " HTTP/1.1\r\n";
    r += "User-Agent: " + p2p_mw_get_client_type() + "\r\n";
    r += "Host: " + c->relayTlsHost + "\r\n";
    r += "Accept: */*\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "Content-Type: application/json; charset=utf-8\r\n";
    if (variant == 1) {
        r += std::string("X-Debug-Info: ") + debugInfo(c) + "\r\n";
    } else if (variant == 2) {
        r += "X-Debug-Info: audio\r\n";
    }
    r += "X-token: " + p2p_mw_desc_token(*c->desc) + "\r\n";
    if (variant != 1) {
        r += c->desc->extraHeaders;
    }
    r += "Cookie: " + (variant == 1 ? c->streamCookie : c->cookie) + "\r\n\r\n";
    r += body;
    return r.size() < kReceiveSize ? r : std::string();
}

std::string relay_speaker_reply(int status) {
    const char* line = nullptr;
    switch (status) {
        case 200:
            line = "HTTP/1.1 200 OK";
            break;
        case 400:
            line = "HTTP/1.1 400 Bad Request";
            break;
        case 429:
            line = "HTTP/1.1 429 Too Many Requests";
            break;
        case 500:
            line = "HTTP/1.1 500 Internel Error";
            break;
        case 503:
            line = "HTTP/1.1 503 Service Unavailable";
            break;
        default:
            return {};
    }
    std::string reply = std::string(line) +
                        "\r\nServer: Speaker\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                        "Content-Type: text/html\r\n\r\n";
    // The terminator becomes part of the string's size, so the local client receives a zero byte
    // after the blank line.
    reply.push_back('\0');
    return reply;
}

std::string relay_talk_verdict_reply(int status, const char* answer) {
    if (status != 200) {
        return relay_speaker_reply(500);
    }
    const std::string text = answer != nullptr ? answer : "";
    const size_t first = text.find(kEndOfHead);
    // The text holds two heads: the relay's answer to the request, then that of the verdict, with
    // the JSON behind the second. Without both there is no verdict yet and no reply.
    const size_t second = first == std::string::npos ? first : text.find(kEndOfHead, first + 4);
    if (second == std::string::npos) {
        return {};
    }
    const size_t brace = text.find('{', second + 4);
    if (brace == std::string::npos) {
        return {};
    }
    cJSON* root = cJSON_Parse(text.c_str() + brace);
    const cJSON* play = cJSON_GetObjectItemCaseSensitive(root, "audio_play");
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(play, "error_code");
    // Read before the tree is deleted, as play and code point into it. cJSON accepts null in these
    // calls, so text that does not parse ends up as no reply.
    const double value = cJSON_IsNumber(code) ? code->valuedouble : 0;
    const bool body = cJSON_IsObject(play);
    cJSON_Delete(root);
    // An error code of 0, or one that is absent or not a number, means the speaker plays and the
    // client needs no further word.
    if (!body || value == 0) {
        return {};
    }
    if (value == -64224) {
        return relay_speaker_reply(503);
    }
    if (value == -64222) {
        return relay_speaker_reply(429);
    }
    if (value == -64221) {
        return relay_speaker_reply(400);
    }
    return relay_speaker_reply(500);
}

// Seconds until the lifetime has to be asked for again. No body, broken JSON or a value outside 0
// to 86400 gives 1, so the relay is soon asked again; 45.9 gives 45.
int relay_ctrl_lifetime_of(const char* answer) {
    const std::string text = answer != nullptr ? answer : "";
    const size_t blank = text.find(kEndOfHead);
    const size_t brace = blank == std::string::npos ? blank : text.find('{', blank + 4);
    if (brace == std::string::npos) {
        return 1;
    }
    cJSON* root = cJSON_Parse(text.c_str() + brace);
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(root, "X-PrePostConnect-Lifetime");
    int lifetime = 1;
    if (cJSON_IsNumber(value) && value->valuedouble >= 0 && value->valuedouble <= 86400) {
        lifetime = static_cast<int>(value->valuedouble);
    }
    cJSON_Delete(root);
    return lifetime;
}

// Makes the connection and its timers but starts nothing. On failure the slot gets a step code and
// null is returned, so no half-made connection leaves this method; the descriptor stays with the
// caller either way.
void* relay_conn_new(const p2p_mw_open_args* args) {
    if (args == nullptr || args->desc == nullptr) {
        return nullptr;
    }
    p2p_mw_stats* stats = p2p_mw_slot_stats(args->slot);
    if (stats != nullptr) {
        stats->startTime = static_cast<int64_t>(KXWGetTickCount());
    }
    auto* c = new (std::nothrow) relay_conn;
    if (c == nullptr) {
        p2p_mw_slot_set_error(args->slot, kRelayStepNoMemory);
        return nullptr;
    }
    c->base = args->base;
    c->desc = args->desc;
    c->mode = args->mode;
    c->slot = args->slot;
    // With a client UUID "abc" the first connection becomes "abc0" and the next "abc1", so ending
    // one talk player does not name another.
    c->playerId = c->desc->clientUuid + std::to_string(g_playerCounter.fetch_add(1));
    c->controlTimer = evtimer_new(c->base, onControlTimeout, c);
    // The two persistent timers fire again by themselves, as polls need; the others fire once and
    // are armed anew each time.
    c->urlPollTimer = event_new(c->base, -1, EV_PERSIST, onUrlPoll, c);
    c->talkTimer = evtimer_new(c->base, onTalkTimer, c);
    c->lifetimeQueryTimer = event_new(c->base, -1, EV_PERSIST, onLifetimeQuery, c);
    c->lifetimeTimer = evtimer_new(c->base, onLifetime, c);
    c->retryTimer = evtimer_new(c->base, onRetryTimer, c);
    c->holdTimer = evtimer_new(c->base, onHoldTimer, c);
    if (c->controlTimer == nullptr || c->urlPollTimer == nullptr || c->talkTimer == nullptr ||
        c->lifetimeQueryTimer == nullptr || c->lifetimeTimer == nullptr ||
        c->retryTimer == nullptr || c->holdTimer == nullptr) {
        p2p_mw_slot_set_error(args->slot, kRelayStepSocket);
        // The free copes with timers that were not made and with an address never resolved, so it
        // can clean up from any point here.
        relay_conn_free(c);
        return nullptr;
    }
    return c;
}

// Reports only whether the resolution could be started. Later failures show in the slot's step
// code and in the loop ending.
int relay_conn_start(void* instance) {
    auto* c = static_cast<relay_conn*>(instance);
    c->subState = 4;
    c->state = kRelayStateResolveControl;
    resolveHost(c, c->desc->controlHostP2p);
    return c->controlResolve != nullptr ? 0 : -1;
}

int relay_conn_is_ready(void* instance) {
    const auto* c = static_cast<const relay_conn*>(instance);
    return c->state.load() == kRelayStateStreaming || c->prePostState.load() > 0 ? 1 : 0;
}

// Takes the socket over in every case. When the connection is not ready or already has a client,
// the socket is closed and the result is still 0; only a failure to wrap it gives -1.
int relay_conn_attach(void* instance, int socket) {
    auto* c = static_cast<relay_conn*>(instance);
    if (relay_conn_is_ready(c) == 0 || c->local != nullptr) {
        close(socket);
        return 0;
    }
    evutil_make_socket_nonblocking(socket);
    c->local = bufferevent_socket_new(c->base, socket, BEV_OPT_CLOSE_ON_FREE);
    if (c->local == nullptr) {
        close(socket);
        setStep(c, kRelayStepSocket);
        return -1;
    }
    bufferevent_setcb(c->local, onLocalRead, onLocalWritten, onLocalEvent, c);
    // Told when the local output has drained to half the limit, so a held relay resumes at
    // once rather than on its next 20 ms look.
    bufferevent_setwatermark(c->local, EV_WRITE, kRelayLocalOutputLimit / 2, 0);
    bufferevent_enable(c->local, EV_READ | EV_WRITE);
    if (c->relay != nullptr) {
        bufferevent_enable(c->relay, EV_READ | EV_WRITE);
        // What the relay delivered before the client came takes the data path now: no new
        // data may follow to call it there (a talk verdict, or a stream that has ended).
        if (c->state.load() == kRelayStateStreaming &&
            evbuffer_get_length(bufferevent_get_input(c->relay)) > 0) {
            onRelayRead(c->relay, c);
        }
    }
    return 0;
}

// Meant for after the loop has stopped. The closing messages go first, while their connections are
// still open; then the connections, timers and resolve requests are released, and the local client
// is served last.
void relay_conn_free(void* instance) {
    auto* c = static_cast<relay_conn*>(instance);
    if (c == nullptr) {
        return;
    }
    stopTimer(c->urlPollTimer);
    closeControl(c);
    // Still set only if the stream never started, since a good answer clears the bit.
    if (prePostMode(c)) {
        closePostStream(c);
    }
    if (talkMode(c)) {
        killTalkPlayer(c);
    } else if (c->service != nullptr && !c->clientId.empty()) {
        // Urgent, because a queued message would need a running loop to leave the buffer.
        servicePost(c, clientIdBody("killclient", c->clientId), true);
    }
    stopLifetimeTimers(c);
    freeConnection(&c->service, c->serviceTls);
    if (c->relay != nullptr) {
        SSL* ssl = c->relayTls ? bufferevent_openssl_get_ssl(c->relay) : nullptr;
        if (ssl != nullptr) {
            // Sends the TLS close notice while the socket is still open; the shutdown below then
            // ends both directions before the free.
            SSL_shutdown(ssl);
        }
        const evutil_socket_t fd = bufferevent_getfd(c->relay);
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
        }
        freeConnection(&c->relay, c->relayTls);
    }
    for (event** timer : {&c->controlTimer, &c->urlPollTimer, &c->talkTimer, &c->lifetimeQueryTimer,
                          &c->lifetimeTimer, &c->retryTimer, &c->holdTimer}) {
        freeTimer(timer);
    }
    // After the release the resolver cannot call back with this connection as its owner, which
    // must hold before the delete below.
    if (c->controlResolve != nullptr) {
        p2p_mw_resolve_release(c->controlResolve);
    }
    if (c->relayResolve != nullptr) {
        p2p_mw_resolve_release(c->relayResolve);
    }
    if (c->local != nullptr && bufferevent_getfd(c->local) >= 0) {
        // The loop has stopped: what is still queued for the local client (a last speaker
        // reply) goes out as far as its socket takes it without waiting.
        const evutil_socket_t fd = bufferevent_getfd(c->local);
        // (The buffered socket keeps the start of its output to itself, so it is copied.)
        evbuffer* pending = bufferevent_get_output(c->local);
        const size_t length = evbuffer_get_length(pending);
        const unsigned char* bytes = length > 0 ? evbuffer_pullup(pending, -1) : nullptr;
        for (size_t sent = 0; bytes != nullptr && sent < length;) {
            // MSG_DONTWAIT keeps a slow client from blocking teardown, and MSG_NOSIGNAL turns a
            // closed peer into an error instead of a SIGPIPE that could end the process.
            const ssize_t n = send(fd, bytes + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        // Freeing a buffered socket closes it only when its loop runs again or is freed,
        // which the middleware does later: the stream service must see the end now.
        shutdown(fd, SHUT_RDWR);
    }
    freeBufferevent(&c->local);
    delete c;
}

// The table is static, so the pointer stays valid for the whole process. The entries stand in the
// order of the struct's members: new, start, ready, attach, free.
const p2p_mw_module_ops* relay_conn_module() {
    static const p2p_mw_module_ops ops = {relay_conn_new, relay_conn_start, relay_conn_is_ready,
                                          relay_conn_attach, relay_conn_free};
    return &ops;
}

int relay_conn_state(const relay_conn* c) {
    return c->state.load();
}

const char* relay_conn_player_id(const relay_conn* c) {
    return c->playerId.c_str();
}

// The pointer goes into the connection's own string: it lasts until the connection is freed or a
// new stream answer replaces the id, and the text is empty before the first one.
const char* relay_conn_client_id(const relay_conn* c) {
    return c->clientId.c_str();
}

void relay_conn_set_state_for_test(relay_conn* c, int state) {
    c->state = state;
}
