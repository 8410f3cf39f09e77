#pragma once

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "net/p2p/p2p_mw_slot.h"

// A connection module whose behaviour the test sets: ready at once or never, failing with a
// status after a moment, echoing what an attached bridge socket sends. It counts the instances
// it makes and frees, and notices an instance freed twice.
namespace p2ptest {

struct Script {
    std::atomic<bool> readyAtStart{true};
    std::atomic<int> failStatus{0};  // non-zero: the loop records it and ends after 20 ms
    std::atomic<int> failSub{0};
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> attached{0};
    std::atomic<int> doubleFree{0};
    // The loop the last instance was made on.
    std::atomic<struct event_base*> lastBase{nullptr};
    // What the last instance was opened with (a copy, taken at creation).
    std::mutex descLock;
    p2p_mw_desc lastDesc;
    p2p_mw_desc desc() {
        std::lock_guard<std::mutex> guard(descLock);
        return lastDesc;
    }
};

inline Script& script() {
    static Script s;
    return s;
}

// A second script, for tests that want the relay to behave apart from P2P (kRelayOps).
inline Script& relayScript() {
    static Script s;
    return s;
}

struct Instance {
    Script* s = nullptr;  // the script this instance follows
    p2p_mw_open_args args{};
    std::atomic<bool> ready{false};
    std::atomic<bool> freed{false};
    struct event* failTimer = nullptr;
    std::vector<struct bufferevent*> clients;
};

inline void echo(struct bufferevent* bev, void*) {
    bufferevent_write_buffer(bev, bufferevent_get_input(bev));
}

inline void clientEvent(struct bufferevent* bev, short events, void*) {
    if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
        bufferevent_disable(bev, EV_READ | EV_WRITE);
    }
}

inline void failNow(evutil_socket_t, short, void* arg) {
    auto* inst = static_cast<Instance*>(arg);
    p2p_mw_slot_set_error(inst->args.slot, inst->s->failStatus.load());
    p2p_mw_slot_set_suberror(inst->args.slot, inst->s->failSub.load());
    event_base_loopbreak(inst->args.base);
}

template <Script& (*Which)()>
inline void* createWith(const p2p_mw_open_args* args) {
    auto* inst = new Instance;
    inst->s = &Which();
    inst->args = *args;
    inst->s->lastBase = args->base;
    if (args->desc != nullptr) {
        std::lock_guard<std::mutex> guard(inst->s->descLock);
        inst->s->lastDesc = *args->desc;
    }
    ++inst->s->created;
    return inst;
}

inline int start(void* instance) {
    auto* inst = static_cast<Instance*>(instance);
    if (inst->s->failStatus.load() != 0) {
        inst->failTimer = evtimer_new(inst->args.base, failNow, inst);
        const timeval delay{0, 20 * 1000};
        evtimer_add(inst->failTimer, &delay);
    }
    inst->ready.store(inst->s->readyAtStart.load());
    return 0;
}

inline int isReady(void* instance) {
    return static_cast<Instance*>(instance)->ready.load();
}

inline int attach(void* instance, int socket) {
    auto* inst = static_cast<Instance*>(instance);
    evutil_make_socket_nonblocking(socket);
    struct bufferevent* bev =
        bufferevent_socket_new(inst->args.base, socket, BEV_OPT_CLOSE_ON_FREE);
    bufferevent_setcb(bev, echo, nullptr, clientEvent, inst);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    inst->clients.push_back(bev);
    ++inst->s->attached;
    return 0;
}

inline void destroy(void* instance) {
    auto* inst = static_cast<Instance*>(instance);
    if (inst->freed.exchange(true)) {
        ++inst->s->doubleFree;
        return;
    }
    if (inst->failTimer != nullptr) {
        event_free(inst->failTimer);
    }
    for (struct bufferevent* bev : inst->clients) {
        bufferevent_free(bev);
    }
    ++inst->s->destroyed;
    delete inst;
}

inline const p2p_mw_module_ops kOps = {createWith<script>, start, isReady, attach, destroy};
inline const p2p_mw_module_ops kRelayOps = {createWith<relayScript>, start, isReady, attach,
                                            destroy};

inline void resetScript() {
    for (Script* s : {&script(), &relayScript()}) {
        s->readyAtStart = true;
        s->failStatus = 0;
        s->failSub = 0;
        s->created = 0;
        s->destroyed = 0;
        s->attached = 0;
        s->doubleFree = 0;
        s->lastBase = nullptr;
        std::lock_guard<std::mutex> guard(s->descLock);
        s->lastDesc = p2p_mw_desc{};
    }
}

}  // namespace p2ptest
