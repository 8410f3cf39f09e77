#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/p2p_mw_slot.h"

// The relay connection: the middleware's connection module for relay mode. On the slot's event
// loop it asks the cloud control host for a stream URL (polling while the stream is not ready),
// connects to the relay over TLS, sends the stream request of the device's relay version, and
// then moves the stream between the relay and the local client that the stream service
// connects to the bridge. Beside the stream run the relay-control services (heartbeat,
// lifetime, passthrough, kill) and, for talk, the "Speaker" exchange with the local client.

struct relay_conn;

// States.
constexpr int kRelayStateResolveControl = 2;
constexpr int kRelayStateControl = 3;
constexpr int kRelayStateResolveRelay = 6;
constexpr int kRelayStateStream = 7;
constexpr int kRelayStateTalk = 8;
constexpr int kRelayStateStreaming = 9;
constexpr int kRelayStateUrlSent = 10;
constexpr int kRelayStateUrlPolling = 11;

// Step codes written into the slot's error.
constexpr int kRelayStepNoTlsSession = -2001;
constexpr int kRelayStepNoMemory = -2002;
constexpr int kRelayStepSocket = -2003;
constexpr int kRelayStepControlResolveStart = -2004;
constexpr int kRelayStepRelayResolveStart = -2005;
constexpr int kRelayStepControlUnresolved = -2007;
constexpr int kRelayStepRelayUnresolved = -2008;
constexpr int kRelayStepControlFailedEarly = -2010;
constexpr int kRelayStepControlFailedTls = -2011;
constexpr int kRelayStepRelayClosed = -2012;
constexpr int kRelayStepUrlSent = -2015;
constexpr int kRelayStepUrlRefused = -2016;
constexpr int kRelayStepStreamSent = -2017;
constexpr int kRelayStepTalkSent = -2018;
constexpr int kRelayStepControlConnecting = -2030;
constexpr int kRelayStepControlTls = -2031;
constexpr int kRelayStepRelayConnecting = -2032;
constexpr int kRelayStepControlFailed = -2038;
constexpr int kRelayStepRelayTls = -2044;
constexpr int kRelayStepBuildStream = -2045;
constexpr int kRelayStepBuildTalk = -2046;
constexpr int kRelayStepBuildUrl = -2048;
constexpr int kRelayStepBuildUrlAgain = -2049;

// The local output above which the relay is held back.
constexpr size_t kRelayLocalOutputLimit = 1048576;

// The module's operations, in the table's order.
void* relay_conn_new(const p2p_mw_open_args* args);
int relay_conn_start(void* conn);
int relay_conn_is_ready(void* conn);
int relay_conn_attach(void* conn, int socket);
void relay_conn_free(void* conn);

// The module table entry.
const p2p_mw_module_ops* relay_conn_module();

// Requests of the relay, for the connection and its tests.
// The stream request of the version: 1 and 2 the GET form, 3 multipart, 4 websocket.
std::string relay_conn_stream_request(const relay_conn* conn);
// The talk request: version 3 the multipart form, others the talk form.
std::string relay_conn_talk_request(const relay_conn* conn);
// A relay-control request: `variant` 0 on the relay connection, 1 on the service connection,
// 2 the separate kill socket. Empty when it would exceed 5119 bytes.
std::string relay_ctrl_request(const relay_conn* conn, int variant, const std::string& body);
// The speaker reply of a status (200, 400, 429, 500 or 503), with its terminating NUL.
std::string relay_speaker_reply(int status);
// The reply to the talk verdict of a relay answer (status and body), or empty for none.
std::string relay_talk_verdict_reply(int status, const char* answer);
// The lifetime of a "getPrePostConnectLifetime" answer (1 when absent).
int relay_ctrl_lifetime_of(const char* answer);
// The services posted on the service connection while it exists and the client id is known.
void relay_ctrl_heartbeat(relay_conn* conn);
void relay_ctrl_update_lifetime(relay_conn* conn);
// The state and pre-post state, and the player id and client id (tests).
int relay_conn_state(const relay_conn* conn);
const char* relay_conn_player_id(const relay_conn* conn);
const char* relay_conn_client_id(const relay_conn* conn);
// Tests put a connection into a state to reach paths a handshake cannot (versions 1 and 2).
void relay_conn_set_state_for_test(relay_conn* conn, int state);
