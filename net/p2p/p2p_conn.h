#pragma once

#include "net/p2p/p2p_mw_slot.h"

// The P2P connection: the middleware's connection module for P2P mode. On the slot's event loop
// it learns the client's public UDP address with STUN, optionally maps that port on the LAN's
// UPnP gateway, asks the device through the cloud's passthrough service to prepare a session,
// polls until the device answers with its candidate addresses, and hands both UDP sockets to the
// tunnel (p2p_tunnel.h), which punches and runs UDT. The stream then flows between the tunnel
// and the local client that the stream service connects to the bridge. See README.md.

struct p2p_conn;

// States.
constexpr int kP2pStateResolveControl = 1;
constexpr int kP2pStateControl = 2;
constexpr int kP2pStateResolveStun = 3;
constexpr int kP2pStateStun = 4;
constexpr int kP2pStateRequested = 5;
constexpr int kP2pStatePolling = 6;
constexpr int kP2pStateConnected = 7;
// Sub-states: the first pass learns the public address, the second asks the device.
constexpr int kP2pPassStun = 0;
constexpr int kP2pPassRequest = 5;

// Step codes written into the slot's error.
constexpr int kP2pStepNoMemory = -2002;
constexpr int kP2pStepSocket = -2003;
constexpr int kP2pStepControlResolveStart = -2004;
constexpr int kP2pStepResolveStart = -2006;
constexpr int kP2pStepControlUnresolved = -2007;
constexpr int kP2pStepUnresolved = -2009;
constexpr int kP2pStepControlFailedEarly = -2010;
constexpr int kP2pStepControlFailedTls = -2011;
constexpr int kP2pStepStunRequest = -2019;
constexpr int kP2pStepStunRefused = -2020;
constexpr int kP2pStepStunProbe = -2021;
constexpr int kP2pStepStunAnswer = -2022;
constexpr int kP2pStepP2pRequest = -2023;
constexpr int kP2pStepP2pRefused = -2024;
constexpr int kP2pStepPolling = -2025;
constexpr int kP2pStepReadyRefused = -2026;
constexpr int kP2pStepTunnel = -2027;
constexpr int kP2pStepNeverConnected = -2028;
constexpr int kP2pStepBroken = -2029;
constexpr int kP2pStepControlConnecting = -2030;
constexpr int kP2pStepControlTls = -2031;
constexpr int kP2pStepBuildStun = -2033;
constexpr int kP2pStepBuildP2p = -2034;
constexpr int kP2pStepBuildReady = -2035;

// The longest wait for the own NAT type before the device is asked with type 14 (the
// detection's own limit).
constexpr int kP2pNatWaitMs = 10000;
// Tunnel data held for a missing or slow local client before the tunnel stops reading.
constexpr size_t kP2pPendingLimit = 524288;
constexpr size_t kP2pLocalOutputLimit = 1048576;

// The module's operations, in the table's order.
void* p2p_conn_new(const p2p_mw_open_args* args);
int p2p_conn_start(void* conn);
int p2p_conn_is_ready(void* conn);
int p2p_conn_attach(void* conn, int socket);
void p2p_conn_free(void* conn);

// The module table entry.
const p2p_mw_module_ops* p2p_conn_module();

// Tests: the state, the tunnel's connection type, and the own candidate text.
int p2p_conn_state(const p2p_conn* conn);
int p2p_conn_connection_type(const p2p_conn* conn);
const char* p2p_conn_candidate(const p2p_conn* conn);
