/*
 * Runs a fixed table of tunnel slots, each with its own libevent loop, a loopback listener and a
 * control connection from the slot to that listener. Allocation builds these; an open then creates
 * a module instance, starts a detached loop thread and polls until the module is ready, and its
 * result is the listener's port. Later connections to that port are handed to the module.
 * Eight-byte messages on the control connection stop the loop. The reference count tells which
 * thread frees the instance and when the slot may be opened again or destroyed.
 */
#include "net/p2p/p2p_mw_slot.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/p2p/p2p_conn.h"
#include "net/p2p/p2p_mw_random.h"
#include "net/relay/relay_conn.h"
#include "platform/clock.h"
#include "util/base/kxwclock.h"

// The count reads: 0 idle, 1 held by an open call or by the loop thread, 2 held by both, -1 being
// closed. The generation is 1 after allocation and grows by one with each open, so the first open
// runs as 2.
struct p2p_mw_slot {
    int index = 0;
    std::atomic<uint32_t> generation{0};  // 0 free; written under the slot lock
    int32_t refs = 0;                     // under the slot lock
    struct event_base* base = nullptr;
    int controlSocket = -1;  // the connecting end of the control connection
    struct bufferevent* control = nullptr;
    struct bufferevent* acceptedControl = nullptr;
    struct evconnlistener* listener = nullptr;
    int bridgePort = 0;
    sockaddr_in controlLocal{};  // the local end of the control connection's connecting socket
    p2p_mw_desc desc;
    // A copy, so a module override set later does not change the functions a live instance is used
    // with.
    p2p_mw_module_ops ops{};
    void* instance = nullptr;
    // These three are atomic because the getters read them without holding a lock.
    std::atomic<int32_t> channel{0};
    std::atomic<int32_t> error{0};
    std::atomic<int32_t> suberror{0};
    p2p_mw_stats stats{};
    uint8_t counters[16] = {};
};

namespace {

// The slot lock guards the table, every reference count and every generation; the counter
// lock guards the tunnel counters and the middleware's own writes and copies of statistics.
std::mutex g_slotLock;
std::mutex g_counterLock;
p2p_mw_slot* g_slots = nullptr;

// The module table: relay for mode 0x10, P2P otherwise.
const p2p_mw_module_ops* moduleTableEntry(int kind) {
    return kind == kP2pMwModuleRelay ? relay_conn_module() : p2p_conn_module();
}
// Indexed by module kind; null means that the real table entry is used.
std::atomic<const p2p_mw_module_ops*> g_moduleOverride[2] = {{nullptr}, {nullptr}};
std::atomic<void (*)(int)> g_sleep{nullptr};
std::atomic<void (*)(int)> g_bridgeHook{nullptr};

constexpr int kBridgePortTries = 100;
constexpr int kWaitStepMs = 50;

// The slot at an index, or null; the caller holds the slot lock.
p2p_mw_slot* slotAtLocked(int index) {
    if (g_slots == nullptr || index < 0 || index >= kP2pMwSlotCount) {
        return nullptr;
    }
    return &g_slots[index];
}

// The lock is released on return, so the caller relies on the table staying allocated while it
// uses the pointer.
p2p_mw_slot* slotAt(int index) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    return slotAtLocked(index);
}

// Makes the code negative whatever its sign: 5 and -5 both give -5. INT_MIN has no positive
// counterpart and is returned as it is.
int32_t negAbs(int code) {
    return code == INT_MIN ? INT_MIN : -(code < 0 ? -code : code);
}

// Only overwrites the fields and releases nothing, so it is for a slot whose resources are already
// gone. The index and the generation stay as they are. The caller holds the slot lock.
void resetSlot(p2p_mw_slot* slot) {
    slot->refs = 0;
    slot->base = nullptr;
    slot->controlSocket = -1;
    slot->control = nullptr;
    slot->acceptedControl = nullptr;
    slot->listener = nullptr;
    slot->bridgePort = 0;
    slot->controlLocal = sockaddr_in{};
    slot->desc = p2p_mw_desc{};
    slot->ops = p2p_mw_module_ops{};
    slot->instance = nullptr;
    slot->channel.store(0);
    slot->error.store(0);
    slot->suberror.store(0);
    // Taken inside the slot lock. The reverse nesting must not be introduced, or two threads could
    // wait for each other.
    std::lock_guard<std::mutex> guard(g_counterLock);
    slot->stats = p2p_mw_stats{};
    std::memset(slot->counters, 0, sizeof(slot->counters));
}

// Frees the module instance and the open's connect fields. Called by whichever party the
// reference count names: no other thread touches them then.
void freeInstance(p2p_mw_slot* slot) {
    if (slot->instance != nullptr && slot->ops.destroy != nullptr) {
        slot->ops.destroy(slot->instance);
    }
    slot->instance = nullptr;
    p2p_mw_desc_release_parsed(&slot->desc);
}

// Releases what the slot holds and copes with a half-built one, since unset fields are null.
// lockHeld tells whether the caller already has the slot lock, which is not recursive and would
// deadlock if taken twice.
void destroySlot(p2p_mw_slot* slot, bool lockHeld) {
    int32_t refs;
    if (lockHeld) {
        refs = slot->refs;
    } else {
        std::lock_guard<std::mutex> guard(g_slotLock);
        refs = slot->refs;
    }
    // True for a failed allocation (0) and for a slot marked as closing (-1). The instance goes
    // first, because it was created with the event base freed further down.
    if (refs <= 1) {
        freeInstance(slot);
    }
    p2p_mw_desc_release(&slot->desc);
    if (slot->listener != nullptr) {
        evconnlistener_free(slot->listener);
        slot->listener = nullptr;
    }
    if (slot->acceptedControl != nullptr) {
        bufferevent_free(slot->acceptedControl);
        slot->acceptedControl = nullptr;
    }
    if (slot->control != nullptr) {
        bufferevent_free(slot->control);
        slot->control = nullptr;
    }
    // Only forgotten, not closed: the descriptor belongs to the control bufferevent, which closed
    // it when freed.
    slot->controlSocket = -1;
    // The base goes last, because the listener and both bufferevents are registered with it.
    if (slot->base != nullptr) {
        event_base_free(slot->base);
        slot->base = nullptr;
    }
    // Generation 0 lets p2p_mw_slot_alloc hand the slot out again, so it is stored only after
    // everything else is released.
    if (lockHeld) {
        slot->generation.store(0);
    } else {
        std::lock_guard<std::mutex> guard(g_slotLock);
        slot->generation.store(0);
    }
}

void controlRead(struct bufferevent* bev, void* arg) {
    auto* slot = static_cast<p2p_mw_slot*>(arg);
    struct evbuffer* input = bufferevent_get_input(bev);
    // TCP may deliver a message in pieces, so fewer than 8 bytes stay in the buffer until the rest
    // arrives. Both ends are in this process, so the words need no byte order conversion.
    while (evbuffer_get_length(input) >= 8) {
        uint32_t words[2];
        evbuffer_remove(input, words, sizeof(words));
        // A wake-up names the open it was meant for: one for an earlier open is stale.
        if (words[0] == slot->generation.load()) {
            event_base_loopbreak(slot->base);
        }
    }
}

// Serves both ends of the control connection. Any event other than a successful connect, such as
// end of file or an error, stops the loop, because it could no longer be woken.
void controlEvent(struct bufferevent*, short events, void* arg) {
    auto* slot = static_cast<p2p_mw_slot*>(arg);
    if ((events & BEV_EVENT_CONNECTED) == 0) {
        event_base_loopbreak(slot->base);
    }
}

bool isControlPeer(const p2p_mw_slot* slot, const struct sockaddr* addr, int len) {
    if (addr == nullptr || len < static_cast<int>(sizeof(sockaddr_in)) ||
        addr->sa_family != AF_INET) {
        return false;
    }
    const auto* peer = reinterpret_cast<const sockaddr_in*>(addr);
    // Both sides are in network byte order, so they are compared without conversion.
    return peer->sin_port == slot->controlLocal.sin_port &&
           peer->sin_addr.s_addr == slot->controlLocal.sin_addr.s_addr;
}

// Runs on the loop thread for each connection to the bridge port. The slot's own socket becomes
// the control connection; others go to the module, which owns the descriptor once attach returns
// 0.
void bridgeAccept(struct evconnlistener*, evutil_socket_t fd, struct sockaddr* addr, int len,
                  void* arg) {
    auto* slot = static_cast<p2p_mw_slot*>(arg);
    // Only the slot's own connecting socket may become the control connection: another local
    // program that connects first must not take over the wake and stop channel.
    if (slot->acceptedControl == nullptr && isControlPeer(slot, addr, len)) {
        evutil_make_socket_nonblocking(fd);
        slot->acceptedControl = bufferevent_socket_new(slot->base, fd, BEV_OPT_CLOSE_ON_FREE);
        if (slot->acceptedControl == nullptr) {
            evutil_closesocket(fd);
            // Without its control connection the loop could not be told to stop, so it ends here.
            event_base_loopbreak(slot->base);
            return;
        }
        bufferevent_setcb(slot->acceptedControl, controlRead, nullptr, controlEvent, slot);
        bufferevent_enable(slot->acceptedControl, EV_READ);
        return;
    }
    if (slot->instance != nullptr && slot->ops.is_ready != nullptr &&
        slot->ops.is_ready(slot->instance) != 0 && slot->ops.attach != nullptr &&
        slot->ops.attach(slot->instance, static_cast<int>(fd)) == 0) {
        return;
    }
    evutil_closesocket(fd);
    // A connection that the module is not ready for or refuses ends the whole loop, not just that
    // socket.
    event_base_loopbreak(slot->base);
}

void loopThread(p2p_mw_slot* slot) {
    event_base_dispatch(slot->base);
    bool noOpenWaits;
    {
        std::lock_guard<std::mutex> guard(g_slotLock);
        // A count of 1 is this thread's own reference, so the open call has left and the instance
        // is freed here. With 2 the open call is still polling the instance.
        noOpenWaits = slot->refs <= 1;
    }
    if (noOpenWaits) {
        freeInstance(slot);
    }
    // Dropped only after the instance is freed: a count of 0 lets the next open put a new instance
    // into the slot.
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (slot->refs > 0) {
        --slot->refs;
    }
}

// Callers hold the slot lock, so the send must not block; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE. The result is ignored, so a caller that needs the loop to end has to wake it
// again.
void sendWake(p2p_mw_slot* slot, uint32_t generation) {
    const uint32_t words[2] = {generation, 0};
    if (slot->controlSocket >= 0) {
        ::send(slot->controlSocket, words, sizeof(words), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

}  // namespace

const p2p_mw_module_ops* p2p_mw_module(int kind) {
    // Also guards the array index below, since the kind is used directly as a subscript.
    if (kind != kP2pMwModuleRelay && kind != kP2pMwModuleP2p) {
        return nullptr;
    }
    const p2p_mw_module_ops* ops = g_moduleOverride[kind].load();
    return ops != nullptr ? ops : moduleTableEntry(kind);
}

// Passing null brings the real module back.
void p2p_mw_override_module_for_test(int kind, const p2p_mw_module_ops* ops) {
    if (kind == kP2pMwModuleRelay || kind == kP2pMwModuleP2p) {
        g_moduleOverride[kind].store(ops);
    }
}

void p2p_mw_set_sleep_for_test(void (*sleep)(int ms)) {
    g_sleep.store(sleep);
}

void p2p_mw_set_bridge_hook_for_test(void (*hook)(int port)) {
    g_bridgeHook.store(hook);
}

void p2p_mw_sleep(int ms) {
    void (*sleep)(int) = g_sleep.load();
    if (sleep != nullptr) {
        sleep(ms);
    } else {
        platform::sleepMs(ms);
    }
}

bool p2p_mw_slots_exist() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    return g_slots != nullptr;
}

// A second call keeps the existing table and also returns 0.
int p2p_mw_slots_create() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (g_slots != nullptr) {
        return 0;
    }
    g_slots = new (std::nothrow) p2p_mw_slot[kP2pMwSlotCount];
    if (g_slots == nullptr) {
        return -1;
    }
    for (int i = 0; i < kP2pMwSlotCount; ++i) {
        g_slots[i].index = i;
    }
    return 0;
}

int p2p_mw_slots_free() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (g_slots == nullptr) {
        return -1;
    }
    // Every slot is checked before any is destroyed, so a refusal because of one busy slot leaves
    // the whole table as it was.
    for (int i = 0; i < kP2pMwSlotCount; ++i) {
        if (g_slots[i].generation.load() != 0 && g_slots[i].refs > 0) {
            return -1;
        }
    }
    // Slots made but never opened (or already ended) go with the table.
    for (int i = 0; i < kP2pMwSlotCount; ++i) {
        if (g_slots[i].generation.load() != 0) {
            // Marks the slot as closing and makes destroySlot free the instance; true is passed
            // because the lock is already held here.
            g_slots[i].refs = -1;
            destroySlot(&g_slots[i], true);
        }
    }
    delete[] g_slots;
    g_slots = nullptr;
    return 0;
}

// The caller owns the returned base. The result is null if the configuration, the flag or the base
// itself fails.
event_base* p2p_mw_slot_new_base() {
    event_config* config = event_config_new();
    if (config == nullptr) {
        return nullptr;
    }
    event_base* base = nullptr;
    if (event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER) == 0) {
        base = event_base_new_with_config(config);
    }
    event_config_free(config);
    return base;
}

// Claims a free slot and gives it a base, a listener and a connecting control socket. No loop runs
// yet: the control connection is accepted only once an open starts the loop thread. Null means no
// table, no free slot or a failed step.
p2p_mw_slot* p2p_mw_slot_alloc() {
    p2p_mw_slot* slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_slotLock);
        if (g_slots == nullptr) {
            return nullptr;
        }
        for (int i = 0; i < kP2pMwSlotCount; ++i) {
            if (g_slots[i].generation.load() == 0) {
                slot = &g_slots[i];
                resetSlot(slot);
                // A non-zero generation claims the slot, so the slower set-up below can run
                // without the lock.
                slot->generation.store(1);
                break;
            }
        }
    }
    if (slot == nullptr) {
        return nullptr;
    }
    slot->base = p2p_mw_slot_new_base();
    if (slot->base == nullptr) {
        destroySlot(slot, false);
        return nullptr;
    }
    sockaddr_in bridge{};
    bridge.sin_family = AF_INET;
    bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bridge port that an earlier bridge closed stays in TIME_WAIT for a minute; without
    // address reuse a busy client (or processes seeded in the same second) ran out of tries.
    // Another listener on the port still refuses the bind.
    for (int t = 0; t < kBridgePortTries && slot->listener == nullptr; ++t) {
        // p2p_mw_rand15 returns at most 32767, so the remainder leaves it unchanged and the ports
        // run from the base to the base plus 32767.
        const int port = kP2pMwBridgePortBase + p2p_mw_rand15() % 40000;
        bridge.sin_port = htons(static_cast<uint16_t>(port));
        slot->listener = evconnlistener_new_bind(
            slot->base, bridgeAccept, slot,
            LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_REUSEABLE, 5,
            reinterpret_cast<sockaddr*>(&bridge), sizeof(bridge));
        if (slot->listener != nullptr) {
            slot->bridgePort = port;
        }
    }
    if (slot->listener == nullptr) {
        destroySlot(slot, false);
        return nullptr;
    }
    // Called while the port is already listening but before the slot connects to it, so a hook can
    // get its own connection in first.
    if (void (*hook)(int) = g_bridgeHook.load()) {
        hook(slot->bridgePort);
    }
    // With -1 the socket is created by the connect call below.
    slot->control = bufferevent_socket_new(slot->base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (slot->control == nullptr) {
        destroySlot(slot, false);
        return nullptr;
    }
    bufferevent_setcb(slot->control, nullptr, nullptr, controlEvent, slot);
    if (bufferevent_socket_connect(slot->control, reinterpret_cast<sockaddr*>(&bridge),
                                   sizeof(bridge)) != 0) {
        destroySlot(slot, false);
        return nullptr;
    }
    slot->controlSocket = bufferevent_getfd(slot->control);
    // The kernel has chosen the local port by now. bridgeAccept compares each peer with this
    // address to recognise the slot's own socket.
    socklen_t len = sizeof(slot->controlLocal);
    if (slot->controlSocket < 0 ||
        ::getsockname(slot->controlSocket, reinterpret_cast<sockaddr*>(&slot->controlLocal),
                      &len) != 0) {
        destroySlot(slot, false);
        return nullptr;
    }
    return slot;
}

int p2p_mw_slot_index(const p2p_mw_slot* slot) {
    return slot != nullptr ? slot->index : -1;
}

p2p_mw_desc* p2p_mw_slot_desc(p2p_mw_slot* slot) {
    return slot != nullptr ? &slot->desc : nullptr;
}

int p2p_mw_slot_bridge_port(int index) {
    p2p_mw_slot* slot = slotAt(index);
    return slot != nullptr && slot->generation.load() != 0 ? slot->bridgePort : -1;
}

// Returns the bridge port once the module is ready and its loop runs, otherwise -1. The call
// blocks: first while an earlier connection ends, then while the new module gets ready. The slot
// must have been allocated.
int p2p_mw_open(int index, const char* text, int timeoutMs, uint32_t mode) {
    p2p_mw_slot* slot = slotAt(index);
    if (slot == nullptr || slot->generation.load() == 0) {
        return -1;
    }
    if (text == nullptr) {
        p2p_mw_slot_set_error(slot, kP2pMwErrorConnectText);
        return -1;
    }
    // Counts steps of 50 ms: 4000 ms gives 80. The 64-bit product avoids overflow. Below 100 ms
    // the result is at most 1, so the readiness loop does not run and the open ends with -1.
    const int n = static_cast<int>(static_cast<int64_t>(timeoutMs) * 20 / 1000);

    // Acquire the slot: an earlier connection still running is woken to end.
    const int tries = n / 2 > 0 ? n / 2 : 1;
    bool acquired = false;
    for (int t = 0; t < tries && !acquired; ++t) {
        {
            std::lock_guard<std::mutex> guard(g_slotLock);
            // A negative count means the slot is being closed, so waiting would not help.
            if (slot->refs < 0) {
                return -1;
            }
            if (slot->refs == 0) {
                // The new generation makes wake-ups still queued for an earlier open stale;
                // controlRead drops them.
                slot->generation.store(slot->generation.load() + 1);
                slot->refs = 1;
                acquired = true;
            }
        }
        if (!acquired) {
            p2p_mw_slot_wake(index);
            p2p_mw_sleep(kWaitStepMs);
        }
    }
    if (!acquired) {
        return -1;
    }

    // A fresh record for this open. Cleared only once the slot is ours, so that a connection
    // still running keeps its record until it ends.
    {
        std::lock_guard<std::mutex> guard(g_counterLock);
        slot->stats = p2p_mw_stats{};
        std::memset(slot->counters, 0, sizeof(slot->counters));
        slot->stats.ownNatType = kP2pMwNatUnknown;
        slot->stats.peerNatType = kP2pMwNatUnknown;
        slot->stats.moduleValue = -1;
    }
    slot->channel.store(0);
    slot->error.store(0);
    slot->suberror.store(0);

    // For failures before the loop thread exists. This call holds the only reference, so it frees
    // the instance first and then gives the slot back.
    auto failOwned = [slot]() {
        freeInstance(slot);
        std::lock_guard<std::mutex> guard(g_slotLock);
        --slot->refs;
        return -1;
    };
    if (p2p_mw_parse_connect(&slot->desc, text) != 0) {
        p2p_mw_slot_set_error(slot, kP2pMwErrorConnectText);
        return failOwned();
    }
    const p2p_mw_module_ops* ops =
        p2p_mw_module((mode & kP2pMwModeRelay) != 0 ? kP2pMwModuleRelay : kP2pMwModuleP2p);
    // The attach and destroy functions may be missing; they are tested where they are used.
    if (ops == nullptr || ops->create == nullptr || ops->start == nullptr ||
        ops->is_ready == nullptr) {
        return failOwned();
    }
    slot->ops = *ops;
    const p2p_mw_open_args args{slot->base, &slot->desc, mode, slot};
    slot->instance = slot->ops.create(&args);
    // Only a negative start result is a failure. The instance then exists already, and failOwned
    // destroys it.
    if (slot->instance == nullptr || slot->ops.start(slot->instance) < 0) {
        return failOwned();
    }

    {
        // The loop's reference is taken before its thread starts, so the thread finds it counted
        // however soon it ends.
        std::lock_guard<std::mutex> guard(g_slotLock);
        ++slot->refs;
    }
    try {
        // Nobody joins the thread; the reference count is the only sign that it has finished.
        std::thread(loopThread, slot).detach();
    } catch (const std::system_error& e) {
        p2p_mw_slot_set_error(slot, e.code().value());
        freeInstance(slot);
        std::lock_guard<std::mutex> guard(g_slotLock);
        // Drops both this call's reference and the one meant for the thread that was not started.
        slot->refs -= 2;
        return -1;
    }

    bool ready = false;
    bool running = false;
    int tick = 1;
    for (; tick < n; ++tick) {
        {
            std::lock_guard<std::mutex> guard(g_slotLock);
            running = slot->refs > 1;
        }
        // While the loop runs it holds a reference, so the instance stays ours to ask.
        ready = slot->ops.is_ready(slot->instance) != 0;
        if (running && !ready) {
            p2p_mw_sleep(kWaitStepMs);
            continue;
        }
        // Leaving here keeps tick below n, while running out of time leaves it equal to n. The
        // test below tells the two apart that way.
        break;
    }
    std::lock_guard<std::mutex> guard(g_slotLock);
    running = slot->refs > 1;
    // A module that got ready but whose loop has already ended serves nothing.
    if (tick < n && ready && running) {
        // From here on the loop thread holds the only reference and frees the instance when it
        // ends.
        --slot->refs;
        return slot->bridgePort;
    }
    if (!running) {
        // The loop has ended and left the instance to us.
        freeInstance(slot);
    }
    // After a timeout the loop may still run. It keeps its own reference, and a later open or
    // close of the slot wakes it.
    --slot->refs;
    return -1;
}

void p2p_mw_slot_wake(int index) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    p2p_mw_slot* slot = slotAtLocked(index);
    if (slot == nullptr || slot->refs <= 0) {
        return;
    }
    // Sent under the lock: a slot in use is never destroyed meanwhile.
    sendWake(slot, slot->generation.load());
}

// Wakes only the open that the caller names: if the slot has moved from generation 2 to 3, a
// message for 2 is read and dropped. An idle slot is also allowed, as its message waits in the
// socket.
void p2p_mw_slot_wake_generation(int index, uint32_t generation) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    p2p_mw_slot* slot = slotAtLocked(index);
    if (slot == nullptr || slot->generation.load() == 0 || slot->refs < 0) {
        return;
    }
    sendWake(slot, generation);
}

// The result is 0 both for a free slot and for an index outside the table.
uint32_t p2p_mw_slot_generation(int index) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    p2p_mw_slot* slot = slotAtLocked(index);
    return slot != nullptr ? slot->generation.load() : 0;
}

void p2p_mw_slot_add_ref_for_test(int index, int delta) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (p2p_mw_slot* slot = slotAtLocked(index)) {
        slot->refs += delta;
    }
}

// Does not wait. It returns 0 when the slot is closed, already free or being closed by another
// call, and -1 when it is in use; that call only wakes the loop, so the caller has to try again.
int p2p_mw_slot_try_close(int index) {
    p2p_mw_slot* slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_slotLock);
        slot = slotAtLocked(index);
        if (slot == nullptr || slot->generation.load() == 0 || slot->refs < 0) {
            return 0;
        }
        if (slot->refs > 0) {
            slot = nullptr;
        } else {
            // Set under the lock, so that neither an open nor a second close can take the slot
            // while it is being destroyed.
            slot->refs = -1;
        }
    }
    if (slot == nullptr) {
        // Called after the lock is released, because p2p_mw_slot_wake takes it itself.
        p2p_mw_slot_wake(index);
        return -1;
    }
    destroySlot(slot, false);
    return 0;
}

// Does not wait for or stop a running loop, so the caller must make sure that none is using the
// slot's base.
void p2p_mw_slot_destroy(p2p_mw_slot* slot) {
    if (slot != nullptr) {
        destroySlot(slot, false);
    }
}

// More than a read: it stamps the closing time, copies the statistics into the handle and then
// wakes the loop so that the connection ends.
int p2p_mw_slot_snapshot(p2p_mw_handle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    p2p_mw_slot* slot = slotAt(handle->slot);
    if (slot == nullptr) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_counterLock);
        slot->stats.closeTime = static_cast<int64_t>(KXWGetTickCount());
        handle->stats = slot->stats;
    }
    // Done after the counter lock is released, which keeps the two locks from nesting in this
    // order.
    p2p_mw_slot_wake(handle->slot);
    return 0;
}

int p2p_mw_slot_in_use(int index) {
    std::lock_guard<std::mutex> guard(g_slotLock);
    p2p_mw_slot* slot = slotAtLocked(index);
    return slot != nullptr && slot->generation.load() != 0 && slot->refs > 0 ? 1 : 0;
}

// The generation is not checked, so the last value of a closed slot stays readable until the slot
// is allocated again. The two error getters work the same way.
int p2p_mw_slot_get_channel(int index) {
    p2p_mw_slot* slot = slotAt(index);
    return slot != nullptr ? slot->channel.load() : -1;
}

int p2p_mw_slot_get_error(int index) {
    p2p_mw_slot* slot = slotAt(index);
    return slot != nullptr ? slot->error.load() : -1;
}

int p2p_mw_slot_get_suberror(int index) {
    p2p_mw_slot* slot = slotAt(index);
    return slot != nullptr ? slot->suberror.load() : -1;
}

// Gives the live record without a lock. p2p_mw_slot_copy_stats makes its copy under the counter
// lock instead.
p2p_mw_stats* p2p_mw_slot_stats(int index) {
    p2p_mw_slot* slot = slotAt(index);
    return slot != nullptr ? &slot->stats : nullptr;
}

p2p_mw_stats* p2p_mw_slot_stats(p2p_mw_slot* slot) {
    return slot != nullptr ? &slot->stats : nullptr;
}

int p2p_mw_slot_copy_stats(int index, p2p_mw_stats* out) {
    p2p_mw_slot* slot = slotAt(index);
    if (slot == nullptr || out == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_counterLock);
    *out = slot->stats;
    return 0;
}

void p2p_mw_slot_set_channel(p2p_mw_slot* slot, int value) {
    if (slot != nullptr) {
        slot->channel.store(value);
    }
}

void p2p_mw_slot_set_error(p2p_mw_slot* slot, int code) {
    if (slot != nullptr) {
        slot->error.store(negAbs(code));
        // A new error clears the suberror, so a caller that reports both must set the suberror
        // second.
        slot->suberror.store(0);
    }
}

void p2p_mw_slot_set_suberror(p2p_mw_slot* slot, int code) {
    if (slot != nullptr) {
        slot->suberror.store(negAbs(code));
    }
}

void p2p_mw_slot_set_counters(p2p_mw_slot* slot, const uint8_t counters[16]) {
    if (slot != nullptr && counters != nullptr) {
        // One lock spans both copies, so a reader of the statistics does not see half of an update
        // made here.
        std::lock_guard<std::mutex> guard(g_counterLock);
        std::memcpy(slot->counters, counters, sizeof(slot->counters));
        std::memcpy(slot->stats.tunnelCounters, counters, sizeof(slot->stats.tunnelCounters));
    }
}
