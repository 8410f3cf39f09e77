#pragma once

#include <cstdint>

#include "net/p2p/p2p_mw_types.h"
#include "net/relay/p2p_mw_desc.h"

struct event_base;

// The middleware's slot table: 256 slots, each one connection with its own libevent loop, a
// local bridge (a listener on 127.0.0.1) and a connection module that does the work on the
// loop. See README.md for the reference counts and the three threads that touch a slot.

constexpr int kP2pMwSlotCount = 256;
constexpr int kP2pMwBridgePortBase = 25175;

// Mode flags of an open.
constexpr uint32_t kP2pMwModeVideo = 0x1;
constexpr uint32_t kP2pMwModeAudio = 0x2;
constexpr uint32_t kP2pMwModeRelay = 0x10;
constexpr uint32_t kP2pMwModeP2p = 0x20;
constexpr uint32_t kP2pMwModeQvga = 0x40;
constexpr uint32_t kP2pMwModeVga = 0x80;
constexpr uint32_t kP2pMwModeHd = 0x100;
constexpr uint32_t kP2pMwModeMp2 = 0x1000;
constexpr uint32_t kP2pMwModeAac = 0x2000;
constexpr uint32_t kP2pMwModeMixed = 0x10000;
constexpr uint32_t kP2pMwModeSdPlayback = 0x20000;
constexpr uint32_t kP2pMwModeTalk = 0x40000;
constexpr uint32_t kP2pMwModeRelayV4 = 0x80000;
constexpr uint32_t kP2pMwModePrePost = 0x100000;

// Step code of a refused connect text.
constexpr int32_t kP2pMwErrorConnectText = -2001;

struct p2p_mw_slot;

// What a module's new operation gets.
struct p2p_mw_open_args {
    struct event_base* base;
    p2p_mw_desc* desc;
    uint32_t mode;
    p2p_mw_slot* slot;
};

// A connection module: five operations, all called on the slot's loop thread except new and
// start (the opener's thread, before the loop runs) and is_ready (polled by the opener while
// the loop runs, so it must read only what is safe across threads). A module ends its
// connection by breaking the loop (event_base_loopbreak).
struct p2p_mw_module_ops {
    void* (*create)(const p2p_mw_open_args* args);  // the instance, or null
    int (*start)(void* instance);                   // 0 or more on success
    int (*is_ready)(void* instance);                // non-zero once it can serve the bridge
    int (*attach)(void* instance, int socket);      // 0 when it takes the accepted socket
    void (*destroy)(void* instance);
};

// Entries of the module table.
constexpr int kP2pMwModuleRelay = 0;  // mode flag 0x10
constexpr int kP2pMwModuleP2p = 1;    // otherwise
// The module for an entry: the override when one is installed, else the table's entry (null
// until the relay and P2P modules are built in).
const p2p_mw_module_ops* p2p_mw_module(int kind);
// Tests install a scripted module here (null: the table's entry again).
void p2p_mw_override_module_for_test(int kind, const p2p_mw_module_ops* ops);
// Replaces the middleware's 50 ms waits (null: the real sleep). Tests count them.
void p2p_mw_set_sleep_for_test(void (*sleep)(int ms));
void p2p_mw_sleep(int ms);
// Called with the bridge port after the bridge listens and before the slot connects its control
// connection (null: nothing). Tests connect a local program there, so that it is accepted
// first.
void p2p_mw_set_bridge_hook_for_test(void (*hook)(int port));

// The slot table's life (the initialisation and clean-up of p2p_mw.h call these).
bool p2p_mw_slots_exist();
int p2p_mw_slots_create();
// -1 while any slot is in use (nothing changes); else destroys the idle slots and the table.
int p2p_mw_slots_free();

// A new loop for a slot. Its timers read the system's monotonic clock: by default libevent reads
// the coarse one, which advances in scheduler ticks (4 ms on a 250 Hz kernel), and the
// connection's 1 ms timers (the bridge's retry of a held send, the tunnel's poll while data
// flows) then fired after 2 to 5 ms.
struct event_base* p2p_mw_slot_new_base();

p2p_mw_slot* p2p_mw_slot_alloc();
int p2p_mw_slot_index(const p2p_mw_slot* slot);
p2p_mw_desc* p2p_mw_slot_desc(p2p_mw_slot* slot);
int p2p_mw_slot_bridge_port(int index);
int p2p_mw_open(int index, const char* text, int timeoutMs, uint32_t mode);
void p2p_mw_slot_wake(int index);
int p2p_mw_slot_try_close(int index);
void p2p_mw_slot_destroy(p2p_mw_slot* slot);
int p2p_mw_slot_snapshot(p2p_mw_handle* handle);
int p2p_mw_slot_in_use(int index);
int p2p_mw_slot_get_channel(int index);
int p2p_mw_slot_get_error(int index);
int p2p_mw_slot_get_suberror(int index);
p2p_mw_stats* p2p_mw_slot_stats(int index);
p2p_mw_stats* p2p_mw_slot_stats(p2p_mw_slot* slot);
// Copies the slot's statistics into `out` under the statistics lock: 0, or -1.
int p2p_mw_slot_copy_stats(int index, p2p_mw_stats* out);
void p2p_mw_slot_set_channel(p2p_mw_slot* slot, int value);
void p2p_mw_slot_set_error(p2p_mw_slot* slot, int code);
void p2p_mw_slot_set_suberror(p2p_mw_slot* slot, int code);
void p2p_mw_slot_set_counters(p2p_mw_slot* slot, const uint8_t counters[16]);
// The current generation of the slot (0 when free).
uint32_t p2p_mw_slot_generation(int index);
// Sends a wake-up that names `generation` (tests: a wake-up meant for an earlier open).
void p2p_mw_slot_wake_generation(int index, uint32_t generation);
// Adds to the reference count under the slot lock (tests: a slot kept busy).
void p2p_mw_slot_add_ref_for_test(int index, int delta);
