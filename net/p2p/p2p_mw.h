#pragma once

#include <cstdint>

#include "net/p2p/p2p_mw_types.h"

struct cJSON;

// The P2P middleware's C-style API. The pipe manager creates a connection from its parameters,
// connects it and then talks to the device through the connection's local bridge, a TCP port on
// 127.0.0.1. Functions return 0 or a positive value on success and -1 on failure; a failed
// connect returns -(status << 20 | sub-code) as recorded by the connection module, -2000 when
// none was recorded and -(2001 << 20) for a refused connect text.
//
// The connect info and the connect JSON carry tokens and the device password: none of them is
// ever written to the log.

struct p2p_mw_connect_info {
    char clientType[64];  // non-empty
    char hardwareAddress[33];
    char accountToken[64];  // non-empty
    char streamToken[64];
    char userName[260];  // non-empty
    char deviceId[65];   // non-empty
    char parentId[65];
    char deviceUser[65];
    char devicePassword[65];  // plain; sent scrambled
    const char* fileId;
    int32_t protocol;
    int32_t resolution;  // 0 HD, 1 VGA
    int32_t relayFlag;   // 1 relay connection, 0 P2P connection
    const char* serverAddress;
    const char* tlsServerAddress;
    const char* keyHost;
    int32_t streamType;  // 0 live preview, 1 playback, 2 talk, 3 download
    int32_t channelId;
    int32_t clientId;
    char channels[64];
    int32_t type;
    int32_t mediaType;
    const char* scale;
    int64_t startTime;
    int64_t endTime;
    int32_t port;
    int32_t handleTag;
    const char* clientUuid;
    const char* clientModel;
    int32_t relayVersion;  // 1 to 4
    int32_t audioMode;
    int32_t shareFlag;
    const char* boundary;
    const cJSON* shareList;  // owned by the caller
    const cJSON* shareInfo;  // owned by the caller
    const char* serviceType;
    const char* headerQuery;
    int32_t openTimeout;   // ms; 0 or less means 20000
    int32_t punchTimeout;  // ms
    int32_t prePostFlag;
    int32_t entrustFlag;
};

// Error of a connect whose open failed with nothing recorded.
constexpr int kP2pMwErrorNoStatus = -2000;

int p2p_mw_create(const p2p_mw_connect_info* info, p2p_mw_handle* handle);
int p2p_mw_connect(const p2p_mw_connect_info* info, p2p_mw_handle* handle);
// Returns when the connection is gone.
void p2p_mw_close(p2p_mw_handle* handle);
int p2p_mw_is_connected(const p2p_mw_handle* handle);
int p2p_mw_init(const char* clientUuid);
// -1 before the initialisation and while a slot is in use.
int p2p_mw_cleanup();
int p2p_mw_new_slot(const char* accountToken, const char* streamToken, const char* userName,
                    const char* clientUuid, const char* clientModel, int streamType, int protocol,
                    int relayVersion, const char* serverAddress, const char* tlsServerAddress,
                    const char* keyHost, const char* boundary, const char* serviceType,
                    int upnpEnabled, const char* headerQuery);

// The mode flags of p2p_mw_connect for a connect info.
uint32_t p2p_mw_mode_flags(const p2p_mw_connect_info* info);
// The connect JSON of p2p_mw_connect (free with cJSON_free), or null.
char* p2p_mw_build_connect_json(const p2p_mw_connect_info* info);

// The host of the cloud control service (a build setting, empty by default: then every connect
// is refused before anything is sent).
const char* p2p_mw_control_host();
// Tests set the host here (null: the build setting again).
void p2p_mw_set_control_host_for_test(const char* host);
