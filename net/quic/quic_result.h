#pragma once

#include <cstdint>

#include "util/base/kxwlog.h"

// Result codes shared by the whole QUIC transport: 0 success; 1..255 a TLS alert (sent as
// CRYPTO_ERROR 0x100 + alert); 0x200 and above the TLS stack's own errors (513 no memory, 514
// handshake in progress); 0x20000 + code a transport error; 0x30000 + code an application
// error; and the transport's own signals at 0xff01..0xff04.

constexpr int QUICLY_ERROR_NO_MEMORY = 0x201;
constexpr int QUICLY_ERROR_HANDSHAKE_IN_PROGRESS = 0x202;

constexpr int QUICLY_TRANSPORT_ERROR_BASE = 0x20000;
constexpr int QUICLY_APPLICATION_ERROR_BASE = 0x30000;

constexpr int QUICLY_TRANSPORT_ERROR_INTERNAL = QUICLY_TRANSPORT_ERROR_BASE + 0x1;
constexpr int QUICLY_TRANSPORT_ERROR_SERVER_BUSY = QUICLY_TRANSPORT_ERROR_BASE + 0x2;
constexpr int QUICLY_TRANSPORT_ERROR_FLOW_CONTROL = QUICLY_TRANSPORT_ERROR_BASE + 0x3;
constexpr int QUICLY_TRANSPORT_ERROR_STREAM_LIMIT = QUICLY_TRANSPORT_ERROR_BASE + 0x4;
constexpr int QUICLY_TRANSPORT_ERROR_STREAM_STATE = QUICLY_TRANSPORT_ERROR_BASE + 0x5;
constexpr int QUICLY_TRANSPORT_ERROR_FINAL_SIZE = QUICLY_TRANSPORT_ERROR_BASE + 0x6;
constexpr int QUICLY_TRANSPORT_ERROR_FRAME_ENCODING = QUICLY_TRANSPORT_ERROR_BASE + 0x7;
constexpr int QUICLY_TRANSPORT_ERROR_TRANSPORT_PARAMETER = QUICLY_TRANSPORT_ERROR_BASE + 0x8;
constexpr int QUICLY_TRANSPORT_ERROR_VERSION_NEGOTIATION = QUICLY_TRANSPORT_ERROR_BASE + 0x9;
constexpr int QUICLY_TRANSPORT_ERROR_PROTOCOL_VIOLATION = QUICLY_TRANSPORT_ERROR_BASE + 0xA;

constexpr int QUIC_ERROR_PACKET_IGNORED = 0xff01;
constexpr int QUIC_ERROR_SENDBUF_FULL = 0xff02;
constexpr int QUIC_ERROR_FREE_CONNECTION = 0xff03;
constexpr int QUIC_ERROR_STATELESS_RESET = 0xff04;

// Diagnostic lines of the transport: level 4 of module 12, like the TLS stack's.
#define QUIC_LOG(format, ...) KXWLogPrint(12, 4, format, ##__VA_ARGS__)
#define QUIC_LOG_AT(format, ...) \
    KXWLogPrint(12, 4, "[%s:%u] " format, __func__, static_cast<unsigned>(__LINE__), ##__VA_ARGS__)
