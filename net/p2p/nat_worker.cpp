/*
 * Runs slow NAT classifications on one detached thread and keeps a small table of NAT types by
 * key. A request goes into a ring under the worker's lock, and a byte on a socket pair wakes the
 * thread, which classifies without holding the lock and calls back itself. The first request
 * starts the thread if none runs. Stopping closes the requesters' end and waits until the running
 * flag is cleared. The cache shares nothing with the worker: it has its own lock and works only
 * after its init call.
 */
#include "net/p2p/nat_worker.h"

#include <event2/util.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/p2p/stun.h"
#include "platform/clock.h"
#include "util/base/kxwclock.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kRingSize = 20;
constexpr size_t kMaxServerText = 128;

struct NatRequest {
    std::string server;
    int verbose = 0;
    uint64_t deadlineMs = 0;
    nat_worker_cb callback = nullptr;
    void* user = nullptr;
};

// The lock guards the ring, both indices and the socket numbers. The two atomics are also read
// without it, so a look at running can be outdated once the lock is taken.
struct Worker {
    std::mutex lock;
    NatRequest ring[kRingSize];
    // Equal indices mean an empty ring, so one slot stays unused to tell full from empty: with
    // head 0 and tail 19 the next tail would be 0, and the request is refused with 19 waiting.
    int head = 0;
    int tail = 0;
    int wakeSend = -1;     // the requesters' end
    int wakeReceive = -1;  // the worker's end
    std::atomic<bool> running{false};
    std::atomic<int (*)(const char*, int)> classifier{nullptr};
};

Worker& worker() {
    static Worker w;
    return w;
}

int classify(const char* server, int verbose) {
    int (*fn)(const char*, int) = worker().classifier.load();
    return fn != nullptr ? fn(server, verbose) : stun_detect_nat_type(server, verbose);
}

void workerThread(int wakeReceive) {
    Worker& w = worker();
    // Each round drains the wake bytes, then looks at the ring, then sleeps. A request queued
    // after the drain leaves its byte in the socket, so select returns at once and no wake is
    // lost.
    for (;;) {
        bool ended = false;
        char drain[32];
        for (;;) {
            const ssize_t got = ::recv(wakeReceive, drain, sizeof(drain), 0);
            if (got > 0) {
                continue;
            }
            // Zero is the end of the stream after a stop; errno has a meaning only when recv
            // returned -1, where a retry error says that the socket is empty for now.
            if (got == 0 || !KXWIsSocketRetryError(errno)) {
                ended = true;
            }
            break;
        }
        // The end goes before the ring: requests still queued at a stop are not run and get no
        // callback.
        if (ended) {
            break;
        }
        NatRequest request;
        bool have = false;
        {
            std::lock_guard<std::mutex> guard(w.lock);
            if (w.head != w.tail) {
                request = w.ring[w.head];
                w.ring[w.head] = NatRequest{};
                w.head = (w.head + 1) % kRingSize;
                have = true;
            }
        }
        if (have) {
            const int code = classify(request.server.c_str(), request.verbose);
            // A result that comes after its deadline is no longer wanted.
            if (KXWGetTickCount() < request.deadlineMs && request.callback != nullptr) {
                request.callback(code, request.user);
            }
            // Back to the drain, not to select: one drain may have swallowed the bytes of several
            // requests, so the ring has to be empty before the thread sleeps.
            continue;
        }
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(wakeReceive, &readSet);
        if (::select(wakeReceive + 1, &readSet, nullptr, nullptr, nullptr) < 0 && errno != EINTR) {
            break;
        }
    }
    ::close(wakeReceive);
    w.running.store(false);
}

}  // namespace

int nat_worker_start() {
    KXWSocketStartup();
    Worker& w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.running.load()) {
        return -1;
    }
    evutil_socket_t pair[2] = {-1, -1};
    if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return -1;
    }
    ::shutdown(pair[0], SHUT_RD);
    ::shutdown(pair[1], SHUT_WR);
    evutil_make_socket_nonblocking(pair[0]);
    evutil_make_socket_nonblocking(pair[1]);
    // A program the process starts later must not inherit the pair.
    evutil_make_socket_closeonexec(pair[0]);
    evutil_make_socket_closeonexec(pair[1]);
    for (NatRequest& r : w.ring) {
        r = NatRequest{};
    }
    w.head = w.tail = 0;
    // Set before the thread exists, since the thread clears it at its end; setting it afterwards
    // could overwrite that.
    w.running.store(true);
    try {
        std::thread(workerThread, static_cast<int>(pair[1])).detach();
    } catch (...) {
        w.running.store(false);
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    w.wakeSend = pair[0];
    w.wakeReceive = pair[1];
    return 0;
}

bool nat_worker_running() {
    return worker().running.load();
}

void nat_worker_set_classifier_for_test(int (*classifier)(const char*, int)) {
    worker().classifier.store(classifier);
}

int nat_worker_request(const char* server, int verbose, int timeoutSeconds, nat_worker_cb callback,
                       void* user) {
    if (server == nullptr || server[0] == '\0' || std::strlen(server) >= kMaxServerText) {
        return -1;
    }
    Worker& w = worker();
    // The start also fails when another requester was quicker, hence the second look at running.
    if (!w.running.load() && nat_worker_start() != 0 && !w.running.load()) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(w.lock);
        const int next = (w.tail + 1) % kRingSize;
        if (next == w.head) {
            return -1;
        }
        NatRequest& r = w.ring[w.tail];
        r.server = server;
        r.verbose = verbose;
        // An absolute time counted from the queuing: 10 seconds at tick 5000 give 15000, so the
        // wait in the ring counts too.
        r.deadlineMs = KXWGetTickCount() + static_cast<uint64_t>(timeoutSeconds) * 1000;
        r.callback = callback;
        r.user = user;
        w.tail = next;
        // Under the lock, so that a stop cannot close the socket in between.
        if (w.wakeSend >= 0) {
            ::send(w.wakeSend, "#", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    return 0;
}

int stun_stop_nat_worker() {
    Worker& w = worker();
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running.load() || w.wakeSend < 0) {
            return -1;
        }
        // The worker reads the end of its socket and leaves its loop. Shut down before the
        // close: the end reaches the worker even if another process holds a copy of the socket.
        ::shutdown(w.wakeSend, SHUT_WR);
        ::close(w.wakeSend);
        w.wakeSend = -1;
        w.wakeReceive = -1;
    }
    // Waits without the lock, which the worker may still need. A running classification is not cut
    // short, and a callback must not call this, because it runs on the thread waited for.
    while (w.running.load()) {
        platform::sleepMs(50);
    }
    return 0;
}

// ---- NAT-type cache ----

namespace {

constexpr int kCacheEntries = 16;
constexpr size_t kMaxKey = 48;

struct CacheEntry {
    char key[kMaxKey] = {};
    int natType = 0;
    bool inUse = false;
    // Clock in the high bits, sequence in the low 20: tick 5 and sequence 3 give 5 * 1048576 + 3 =
    // 5242883. The lowest value is the oldest store; lookups do not renew it.
    uint64_t storedAt = 0;
};

struct Cache {
    std::mutex lock;
    bool enabled = false;
    CacheEntry entries[kCacheEntries];
    int count = 0;
    uint64_t sequence = 0;  // breaks ties between stores within one clock tick
};

Cache& cache() {
    static Cache c;
    return c;
}

bool validKey(const char* key) {
    return key != nullptr && key[0] != '\0' && std::strlen(key) < kMaxKey;
}

}  // namespace

void nat_cache_init() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (CacheEntry& e : c.entries) {
        e = CacheEntry{};
    }
    c.count = 0;
    c.enabled = true;
}

void nat_cache_off() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.enabled = false;
}

int nat_cache_store(const char* key, int kind, const void* value, int size) {
    if (!validKey(key) || kind != kNatCacheKindNatType || value == nullptr || size < 4) {
        return -1;
    }
    int32_t natType;
    std::memcpy(&natType, value, sizeof(natType));
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.enabled) {
        return -1;
    }
    // The slot is chosen in three steps: the entry with the same key, else a free one, else the
    // oldest. The first step keeps a key from appearing twice.
    CacheEntry* target = nullptr;
    for (CacheEntry& e : c.entries) {
        if (e.inUse && std::strcmp(e.key, key) == 0) {
            target = &e;
            break;
        }
    }
    if (target == nullptr) {
        for (CacheEntry& e : c.entries) {
            if (!e.inUse) {
                target = &e;
                ++c.count;
                break;
            }
        }
    }
    if (target == nullptr) {
        target = &c.entries[0];
        for (CacheEntry& e : c.entries) {
            if (e.storedAt < target->storedAt) {
                target = &e;
            }
        }
    }
    std::snprintf(target->key, sizeof(target->key), "%s", key);
    target->natType = natType & 0xF;
    target->inUse = true;
    // The store time orders the entries; a sequence number below the clock keeps that order
    // for stores within the same millisecond.
    target->storedAt = (KXWGetTickCount() << 20) + (++c.sequence & 0xFFFFF);
    return 0;
}

int nat_cache_lookup(const char* key, int kind, void* value, int* size) {
    if (!validKey(key) || kind != kNatCacheKindNatType || value == nullptr || size == nullptr ||
        *size < 4) {
        return -1;
    }
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.enabled) {
        return -1;
    }
    for (const CacheEntry& e : c.entries) {
        if (e.inUse && std::strcmp(e.key, key) == 0) {
            const int32_t natType = e.natType;
            std::memcpy(value, &natType, sizeof(natType));
            *size = 4;
            return 0;
        }
    }
    return -1;
}
