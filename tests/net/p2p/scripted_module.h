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
};

inline Script& script() {
    static Script s;
    return s;
}

struct Instance {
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
    p2p_mw_slot_set_error(inst->args.slot, script().failStatus.load());
    p2p_mw_slot_set_suberror(inst->args.slot, script().failSub.load());
    event_base_loopbreak(inst->args.base);
}

inline void* create(const p2p_mw_open_args* args) {
    auto* inst = new Instance;
    inst->args = *args;
    ++script().created;
    return inst;
}

inline int start(void* instance) {
    auto* inst = static_cast<Instance*>(instance);
    if (script().failStatus.load() != 0) {
        inst->failTimer = evtimer_new(inst->args.base, failNow, inst);
        const timeval delay{0, 20 * 1000};
        evtimer_add(inst->failTimer, &delay);
    }
    inst->ready.store(script().readyAtStart.load());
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
    ++script().attached;
    return 0;
}

inline void destroy(void* instance) {
    auto* inst = static_cast<Instance*>(instance);
    if (inst->freed.exchange(true)) {
        ++script().doubleFree;
        return;
    }
    if (inst->failTimer != nullptr) {
        event_free(inst->failTimer);
    }
    for (struct bufferevent* bev : inst->clients) {
        bufferevent_free(bev);
    }
    ++script().destroyed;
    delete inst;
}

inline const p2p_mw_module_ops kOps = {create, start, isReady, attach, destroy};

inline void resetScript() {
    Script& s = script();
    s.readyAtStart = true;
    s.failStatus = 0;
    s.failSub = 0;
    s.created = 0;
    s.destroyed = 0;
    s.attached = 0;
    s.doubleFree = 0;
}

}  // namespace p2ptest
