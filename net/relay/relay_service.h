#pragma once

#include <cstdint>

struct p2p_mw_desc;

// The cloud service requests of the relay connection and the P2P negotiation: small HTTP/1.1
// POSTs with JSON bodies on their own TLS connections to the control hosts of the descriptor,
// and the reduction of their answers to short result texts. No state is kept between calls.

// Request kinds.
constexpr int kRelayRequestStun = 1;       // "requestUrl" of type "stun"
constexpr int kRelayRequestStreamUrl = 8;  // getPreviewUrl / getPlaybackUrl / ...
constexpr int kRelayRequestUrlAgain = 9;   // "/vurn/relay/v1/getUrlAgain"
constexpr int kRelayRequestP2p = 10;       // "requestP2P" through the passthrough service
constexpr int kRelayRequestP2pReady = 14;  // "isP2PReady" through the passthrough service

// The service's code of a stream URL that is not ready yet.
constexpr int kRelayErrorUrlNotReady = -80703;
// The sid written when the service gives an empty one.
constexpr char kRelayNoSid[] = "no-sid-because-cloud-server-not-provided";

// Mode bits of a relay connection that the paths read.
constexpr uint32_t kRelayModeVideo = 0x1;
constexpr uint32_t kRelayModeAudio = 0x2;
constexpr uint32_t kRelayModeQvga = 0x40;
constexpr uint32_t kRelayModeVga = 0x80;
constexpr uint32_t kRelayModeHd = 0x100;
constexpr uint32_t kRelayModeMp2 = 0x1000;
constexpr uint32_t kRelayModeAac = 0x2000;
constexpr uint32_t kRelayModeMixed = 0x10000;
constexpr uint32_t kRelayModePlayback = 0x20000;
constexpr uint32_t kRelayModeTalk = 0x40000;
constexpr uint32_t kRelayModeWebsocket = 0x80000;
constexpr uint32_t kRelayModePrePost = 0x100000;

// Writes the whole request (head and body) of the kind and returns its length, or -1 for an
// absent descriptor or output, a capacity below 1, an unknown kind, a relay version without a
// form for the kind (stream URLs need version 3 or 4), missing P2P words (kind 10 needs four or
// five), or a request or encoded text that does not fit. `argument`: kind 8 the stream-URL path
// with ";" and its resolution number, kind 9 the session id, kind 10 "pubIP pubPort priIP
// priPort [natType]", kind 14 the sid. `extra`: kind 10 the STUN URL.
int relay_build_request(const p2p_mw_desc* desc, int kind, const char* argument, char* output,
                        int capacity, const char* extra);

// Checks a complete answer of the kind and writes its result text: kind 1 "host:port"; kinds 8
// and 9 "cookie url", or the pending session id for -80703; kinds 10 and 14 "wait" (14) or
// "0/sid/" (10) while the device is not ready, else "ready/sid/" then "\n"-led public IP, public
// port, private IP, private port and, when given, NAT type. Returns the text's length, or -1.
// `error` (may be null) gets every numeric "error_code" read (outer, device, or share check);
// `version` (may be null) the device's implementation version when the answer carries one.
int relay_parse_response(const p2p_mw_desc* desc, int kind, const char* response, int length,
                         char* output, int capacity, int* error, int* version);

// The stream-URL path of the descriptor's stream type with ";" and its resolution number
// (preview: 1 for QVGA, 2 for HD without VGA, else 0; other streams 0). Its length, or -1 when
// it does not fit.
int relay_stream_url_path(const p2p_mw_desc* desc, uint32_t mode, char* output, int capacity);

// The path of the relay service: "/relayservice?deviceid=" and the device id, then the stream's
// type, player id, resolution and channel texts. Its length, or -1 when it does not fit.
int relay_service_path(const p2p_mw_desc* desc, uint32_t mode, const char* playerId, char* output,
                       int capacity);
