#pragma once

#include <cstddef>
#include <cstdint>

// The records that the middleware's API shares with its callers: the statistics block of a
// connection and the handle that carries a copy of it.

// The 200-byte statistics block of a middleware connection, as copied into handles and pipe
// results. The offsets marked fixed are read by the pipe manager; the connection modules fill
// the rest.
struct p2p_mw_stats {
    char sessionId[64];          // 0 (fixed): the session id text of the P2P negotiation
    int32_t phase;               // 64: 1 started, 2 own candidate, 3 device ready, 4 connected
    int32_t error;               // 68 (fixed): the composite connect error, or 0
    int32_t attempt;             // 72: process-wide attempt number of the P2P module
    int32_t deviceVersion;       // 76: the device's implementation version
    int64_t startTime;           // 80: ticks (ms)
    int64_t closeTime;           // 88 (fixed): ticks (ms) at close
    int64_t firstDataTime;       // 96: first relay or tunnel data
    int64_t stunStartTime;       // 104
    int64_t stunAnswerTime;      // 112
    int64_t readyTime;           // 120: the device reported ready
    int64_t tunnelStartTime;     // 128
    int64_t tunnelResultTime;    // 136: connected, failed or punching refused
    uint32_t controlIp;          // 144: host-order IPv4 of the control host
    uint32_t relayIp;            // 148: host-order IPv4 of the relay
    uint32_t stunIp;             // 152: host-order IPv4 of the STUN server
    uint32_t flags;              // 156: bit 0 same public IP, bit 1 UPnP gateway, bit 2 extra
    int32_t reserved160;         // 160
    int32_t p2pFailureCount;     // 164 (fixed): written by the pipe manager
    uint8_t tunnelCounters[16];  // 168: the tunnel's counters
    int32_t ownNatType;          // 184 (fixed): 14 unknown
    int32_t peerNatType;         // 188 (fixed): 14 unknown
    int32_t reserved192;         // 192
    int32_t moduleValue;         // 196 (fixed): -1 at every open
};
static_assert(sizeof(p2p_mw_stats) == 200, "the statistics block is 200 bytes");
static_assert(offsetof(p2p_mw_stats, sessionId) == 0, "session id at 0");
static_assert(offsetof(p2p_mw_stats, error) == 68, "error at 68");
static_assert(offsetof(p2p_mw_stats, closeTime) == 88, "close time at 88");
static_assert(offsetof(p2p_mw_stats, p2pFailureCount) == 164, "failure count at 164");
static_assert(offsetof(p2p_mw_stats, ownNatType) == 184, "own NAT type at 184");
static_assert(offsetof(p2p_mw_stats, peerNatType) == 188, "peer NAT type at 188");
static_assert(offsetof(p2p_mw_stats, moduleValue) == 196, "module field at 196");

// One connection as the caller holds it.
struct p2p_mw_handle {
    int32_t tag;         // the connect info's handle tag
    int32_t bridgePort;  // port on 127.0.0.1 of an open connection; -1 after a refused create
    int32_t channel;     // the relay channel value at connect; -1 after a failed connect
    int32_t slot;        // -1 without a slot
    p2p_mw_stats stats;  // copied at connect and at close
};

// The NAT type of a connection not yet classified.
constexpr int32_t kP2pMwNatUnknown = 14;
