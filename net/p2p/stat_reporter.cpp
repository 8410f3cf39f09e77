/*
 * Queues JSON reports from calling threads and writes them as HTTP POSTs on one event loop thread.
 * stat_report checks and completes a report and puts it into the ring; onTick takes one per tick
 * once the connection is up. The start call resolves the host, onResolved goes on to
 * connectServer, and onEvent marks the connection ready or first wraps its socket in TLS. A lost
 * connection is retried by timer, while a failed setup step breaks the loop; runLoop then frees
 * everything, and the next report starts the reporter anew. The ring is shared under its lock; the
 * connection belongs to the loop thread.
 */
#include "net/p2p/stat_reporter.h"

#include <cjson/cJSON.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_types.h"
#include "net/relay/p2p_mw_desc.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 4;
#define STAT_LOG(...) KXWLogPrint(kLogModule, kLogLevel, __VA_ARGS__)

constexpr size_t kRingWaiting = 15;
// This and the reconnect delay go into the microsecond field of a timeval as ms * 1000 (200 gives
// 200000), so both must stay below 1000.
constexpr int kTickMs = 200;
constexpr int kReconnectMs = 500;
constexpr int kResolveSeconds = 7;
constexpr size_t kHeadSize = 1024;
constexpr size_t kDiscardPiece = 1023;

// The starting thread fills the base, the events and the resolver request before the loop thread
// exists, and releaseAll frees them after the loop. In between, other threads use only the ring,
// the running flag, the thread handle and the write end of the pair.
struct Reporter {
    std::mutex lock;  // guards the ring and the thread handle
    std::deque<std::string> ring;
    std::thread thread;
    // Set before the thread is made and cleared as its last step, so false means that no loop is
    // using the base or the connection.
    std::atomic<bool> running{false};
    event_base* base = nullptr;
    // Stop writes to index 0 and the loop watches index 1: one byte wakes the loop without a
    // libevent call from another thread.
    evutil_socket_t pair[2] = {-1, -1};
    event* stopEvent = nullptr;
    event* timer = nullptr;
    event* reconnectTimer = nullptr;
    std::string hostText;  // as configured: the Host header
    std::string hostName;  // without the port: the TLS name
    std::string port;
    bool ssl = true;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    bool haveAddress = false;
    p2p_mw_resolve_req* resolve = nullptr;
    bufferevent* conn = nullptr;
    bool tls = false;
    bool up = false;  // connected, and with TLS the handshake done
};

Reporter& reporter() {
    static Reporter r;
    return r;
}

// Start and stop run one at a time.
std::mutex& startLock() {
    // The loop thread must not take this lock, because stop holds it while it waits for that
    // thread to end.
    static std::mutex m;
    return m;
}

// Ends the loop once the running callback returns, and with it the reporter: runLoop then releases
// everything and clears the running flag.
void stopLoop(Reporter& r) {
    event_base_loopbreak(r.base);
}

// Without a connection this only clears the up flag, so connectServer and releaseAll can call it
// at any stage. The descriptor is read before the free because the bufferevent is gone afterwards.
void freeConnection(Reporter& r) {
    r.up = false;
    if (r.conn == nullptr) {
        return;
    }
    // The plain stage does not own its socket (the TLS stage takes it over).
    const evutil_socket_t fd = r.tls ? -1 : bufferevent_getfd(r.conn);
    if (r.tls) {
        if (SSL* ssl = bufferevent_openssl_get_ssl(r.conn)) {
            // Makes OpenSSL treat the peer's close notify as received, so that a shutdown does not
            // wait for it.
            SSL_set_shutdown(ssl, SSL_RECEIVED_SHUTDOWN);
        }
    }
    // No callback of a connection that is going away may run again.
    bufferevent_setcb(r.conn, nullptr, nullptr, nullptr, nullptr);
    bufferevent_free(r.conn);
    r.conn = nullptr;
    r.tls = false;
    if (fd >= 0) {
        evutil_closesocket(fd);
    }
}

void connectServer(Reporter& r);

void onRead(bufferevent* bev, void*) {
    // The server's answers are not needed: read and drop them.
    char piece[kDiscardPiece];
    // The read returns 0 once the input buffer is empty. Answers left unread would pile up there
    // for as long as the connection lasts.
    while (bufferevent_read(bev, piece, sizeof(piece)) > 0) {
    }
}

// Serves both stages of a connection. With TLS configured, the first connect event comes from the
// plain bufferevent and starts the handshake; the second comes from the TLS one and sets the up
// flag that lets onTick write. Without TLS the first is enough.
void onEvent(bufferevent* bev, short events, void* arg) {
    Reporter& r = *static_cast<Reporter*>(arg);
    if ((events & BEV_EVENT_CONNECTED) != 0) {
        if (r.tls || !r.ssl) {
            r.up = true;
            return;
        }
        SSL* ssl = KXSSLContextStore::Get()->NewSession(r.hostName.c_str());
        if (ssl == nullptr) {
            STAT_LOG("stat: no TLS session for the statistics host\n");
            stopLoop(r);
            return;
        }
        const evutil_socket_t fd = bufferevent_getfd(bev);
        bufferevent* tls =
            bufferevent_openssl_socket_new(r.base, fd, ssl, BUFFEREVENT_SSL_CONNECTING,
                                           BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
        if (tls == nullptr) {
            SSL_free(ssl);
            stopLoop(r);
            return;
        }
        // The plain bufferevent was made without the close-on-free option, so freeing it leaves
        // the descriptor open for the TLS one that now uses it.
        bufferevent_setcb(r.conn, nullptr, nullptr, nullptr, nullptr);
        bufferevent_free(r.conn);
        r.conn = tls;
        r.tls = true;
        bufferevent_setcb(tls, onRead, nullptr, onEvent, &r);
        bufferevent_enable(tls, EV_READ | EV_WRITE);
        return;
    }
    if ((events & (BEV_EVENT_ERROR | BEV_EVENT_EOF)) != 0) {
        STAT_LOG("stat: connection lost, again in %d ms\n", kReconnectMs);
        // Freed at once, so the ticks until the reconnect timer fires find no connection and leave
        // the ring alone.
        freeConnection(r);
        const timeval later{0, kReconnectMs * 1000};
        event_add(r.reconnectTimer, &later);
    }
}

// Connects to the address resolved at the start; a reconnect does not look the host up again. A
// call that fails at once ends the loop, while a failure reported later reaches onEvent and is
// retried.
void connectServer(Reporter& r) {
    freeConnection(r);
    r.conn = bufferevent_socket_new(r.base, -1, 0);
    if (r.conn == nullptr) {
        stopLoop(r);
        return;
    }
    bufferevent_setcb(r.conn, onRead, nullptr, onEvent, &r);
    bufferevent_enable(r.conn, EV_READ | EV_WRITE);
    if (bufferevent_socket_connect(r.conn, reinterpret_cast<sockaddr*>(&r.address),
                                   static_cast<int>(r.addressLength)) != 0) {
        STAT_LOG("stat: connect failed\n");
        stopLoop(r);
    }
}

void onReconnect(evutil_socket_t, short, void* arg) {
    connectServer(*static_cast<Reporter*>(arg));
}

void onResolved(const addrinfo* entry, void* arg) {
    Reporter& r = *static_cast<Reporter*>(arg);
    if (entry == nullptr || entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(r.address)) {
        STAT_LOG("stat: statistics host not resolved\n");
        stopLoop(r);
        return;
    }
    // Copied because later reconnects need the address long after this callback.
    std::memcpy(&r.address, entry->ai_addr, entry->ai_addrlen);
    r.addressLength = static_cast<socklen_t>(entry->ai_addrlen);
    r.haveAddress = true;
    connectServer(r);
}

// The lock is held only while a report is taken out, so stat_report never waits for the formatting
// or writing. A report is done once it is handed to the bufferevent: no answer is awaited, and it
// is not queued again if the connection is lost afterwards.
void onTick(evutil_socket_t, short, void* arg) {
    Reporter& r = *static_cast<Reporter*>(arg);
    if (r.conn == nullptr || !r.up) {
        return;
    }
    std::string report;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.ring.empty()) {
            return;
        }
        report = std::move(r.ring.front());
        r.ring.pop_front();
    }
    char head[kHeadSize];
    const int n = std::snprintf(
        head, sizeof(head),
        "POST /stat HTTP/1.1\r\nUser-Agent: P2P-Midware/%s\r\nHost: %s\r\nConnection: "
        "keep-alive\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
        "%d\r\nX-Token: %s\r\n\r\n",
        p2p_mw_get_client_type().c_str(), r.hostText.c_str(), static_cast<int>(report.size()),
        p2p_mw_get_token().c_str());
    // snprintf returns the length that the whole head needs, so 1024 or more means the head was
    // cut: 1023 characters and the NUL are the most that fit.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(head)) {
        // Back into the ring (dropped when it is full): the head will not fit next time either,
        // but the order of the others stays.
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.ring.size() < kRingWaiting) {
            r.ring.push_back(std::move(report));
        }
        return;
    }
    // bufferevent_write copies into the output buffer, so the head and the report may go away
    // right after.
    bufferevent_write(r.conn, head, static_cast<size_t>(n));
    bufferevent_write(r.conn, report.data(), report.size());
    std::memset(head, 0, sizeof(head));  // the token goes no further than the socket
}

void onStop(evutil_socket_t, short, void* arg) {
    stopLoop(*static_cast<Reporter*>(arg));
}

// Runs on the loop thread after dispatch has returned, or on the starting thread when a start step
// failed and no loop thread exists. The base goes last because the events, the connection and the
// resolver request were made on it. Reports still waiting are dropped.
void releaseAll(Reporter& r) {
    for (event** ev : {&r.stopEvent, &r.timer, &r.reconnectTimer}) {
        if (*ev != nullptr) {
            event_free(*ev);
            *ev = nullptr;
        }
    }
    freeConnection(r);
    if (r.resolve != nullptr) {
        p2p_mw_resolve_release(r.resolve);
        r.resolve = nullptr;
    }
    if (r.base != nullptr) {
        // A connection with deferred callbacks is only finished by one more turn of the loop;
        // freeing the base without it leaves the connection and its TLS session behind.
        event_base_loop(r.base, EVLOOP_NONBLOCK);
        event_base_free(r.base);
        r.base = nullptr;
    }
    r.haveAddress = false;
    std::lock_guard<std::mutex> guard(r.lock);
    r.ring.clear();
}

// The stop pair outlives the loop: a stop may write to it while the loop ends by itself.
void closePair(Reporter& r) {
    for (evutil_socket_t& fd : r.pair) {
        if (fd >= 0) {
            evutil_closesocket(fd);
            fd = -1;
        }
    }
}

void runLoop(Reporter* r) {
    event_base_dispatch(r->base);
    releaseAll(*r);
    r->running.store(false);
}

}  // namespace

int stat_reporter_start() {
    Reporter& r = reporter();
    std::lock_guard<std::mutex> startGuard(startLock());
    if (r.running.load()) {
        return 0;
    }
    // A loop that ended by itself leaves its thread unjoined, and assigning over a joinable
    // std::thread terminates the process.
    if (r.thread.joinable()) {
        r.thread.join();
    }
    closePair(r);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.ring.clear();
    }
    r.hostText = p2p_mw_get_stat_host();
    if (r.hostText.empty()) {
        return -1;
    }
    char host[128] = {0};
    char port[64] = {0};
    r.ssl = p2p_mw_get_stat_ssl() != 0;
    // "stats:8443" gives "stats" and "8443". "stats" alone gives one match and an empty port,
    // which becomes 443 or 80 below. A text that starts with a colon matches nothing and fails.
    if (std::sscanf(r.hostText.c_str(), "%127[^:]%*c%63s", host, port) < 1) {
        return -1;
    }
    r.hostName = host;
    r.port = port[0] != '\0' ? port : (r.ssl ? "443" : "80");
    r.base = event_base_new();
    bool ok = r.base != nullptr && evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, r.pair) == 0;
    if (ok) {
        shutdown(r.pair[0], SHUT_RD);
        shutdown(r.pair[1], SHUT_WR);
        evutil_make_socket_nonblocking(r.pair[0]);
        evutil_make_socket_nonblocking(r.pair[1]);
        // A program the process starts later must not inherit the pair.
        evutil_make_socket_closeonexec(r.pair[0]);
        evutil_make_socket_closeonexec(r.pair[1]);
        r.stopEvent = event_new(r.base, r.pair[1], EV_READ | EV_PERSIST, onStop, &r);
        r.timer = event_new(r.base, -1, EV_PERSIST, onTick, &r);
        r.reconnectTimer = evtimer_new(r.base, onReconnect, &r);
        const timeval tick{0, kTickMs * 1000};
        ok = r.stopEvent != nullptr && r.timer != nullptr && r.reconnectTimer != nullptr &&
             event_add(r.stopEvent, nullptr) == 0 && event_add(r.timer, &tick) == 0;
    }
    if (ok) {
        r.resolve = p2p_mw_resolve_async(r.base, r.hostName.c_str(), r.port.c_str(),
                                         kResolveSeconds, onResolved, &r);
        ok = r.resolve != nullptr;
    }
    if (!ok) {
        releaseAll(r);
        closePair(r);
        return -1;
    }
    // Set before the thread exists: a loop that ended at once could otherwise clear the flag
    // first, and the late true would keep stop waiting for ever.
    r.running.store(true);
    r.thread = std::thread(runLoop, &r);
    return 0;
}

// Also right after the loop has ended by itself: the write is then skipped, and only the join and
// the closing of the pair remain.
int stat_reporter_stop() {
    Reporter& r = reporter();
    std::lock_guard<std::mutex> startGuard(startLock());
    if (r.running.load() && r.pair[0] >= 0) {
        const char stop = '#';
        (void)send(r.pair[0], &stop, 1, MSG_NOSIGNAL);
    }
    while (r.running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (r.thread.joinable()) {
        r.thread.join();
    }
    closePair(r);
    return 0;
}

bool stat_reporter_running() {
    return reporter().running.load();
}

// Starts the reporter when it is not running. An "appSession" report is printed anew from its
// parsed tree, so its spacing may change; other reports go out as the caller's exact text.
int stat_report(const char* json) {
    if (json == nullptr || json[0] == '\0') {
        return -1;
    }
    if (!reporter().running.load() && stat_reporter_start() != 0) {
        return -1;
    }
    cJSON* root = cJSON_Parse(json);
    if (root == nullptr) {
        return -1;
    }
    std::string text;
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    if (cJSON_IsString(type) && std::strcmp(type->valuestring, "appSession") == 0) {
        cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
        // cJSON returns null for a lookup in a null parent, so one check after the whole chain is
        // enough.
        const cJSON* basic = cJSON_GetObjectItemCaseSensitive(data, "basic");
        const cJSON* devId = cJSON_GetObjectItemCaseSensitive(basic, "devID");
        cJSON* p2p = cJSON_GetObjectItemCaseSensitive(data, "p2p");
        if (!cJSON_IsObject(data) || !cJSON_IsObject(basic) || !cJSON_IsString(devId) ||
            !cJSON_IsObject(p2p)) {
            cJSON_Delete(root);
            return -1;
        }
        if (!cJSON_HasObjectItem(p2p, "natTypeApp")) {
            const int own = p2p_mw_nat_type_known() ? p2p_mw_get_nat_type() : kP2pMwNatUnknown;
            cJSON_AddNumberToObject(p2p, "natTypeApp", own);
        }
        if (!cJSON_HasObjectItem(p2p, "natTypeDev")) {
            int nat = kP2pMwNatUnknown;
            int size = sizeof(nat);
            if (nat_cache_lookup(devId->valuestring, kNatCacheKindNatType, &nat, &size) != 0) {
                nat = kP2pMwNatUnknown;
            }
            cJSON_AddNumberToObject(p2p, "natTypeDev", nat);
        }
        char* printed = cJSON_PrintUnformatted(root);
        if (printed == nullptr) {
            cJSON_Delete(root);
            return -1;
        }
        text = printed;
        cJSON_free(printed);
    } else {
        text = json;
    }
    cJSON_Delete(root);
    Reporter& r = reporter();
    std::lock_guard<std::mutex> guard(r.lock);
    // A full ring refuses the new report and keeps the older ones.
    if (r.ring.size() >= kRingWaiting) {
        return -1;
    }
    r.ring.push_back(std::move(text));
    return 0;
}
