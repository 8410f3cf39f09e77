#pragma once

#include <cstddef>
#include <cstdint>

// The UDP device search: one discovery request broadcast from one local IPv4 address to port
// 5001, and the answers of the maker's devices collected into the caller's array of fixed
// 808-byte records. The datagrams carry the layer-2 discovery frames (header and TLV elements,
// see l2discovery.h) but with a checksum of little-endian words. A search state is used by one
// thread at a time.

constexpr int DS_PORT = 5001;
constexpr int DS_REQUEST_LENGTH = 35;
// A receive step reads at most one datagram of this size.
constexpr int DS_MAX_DATAGRAM = 512;

// One answering device; every text is NUL-terminated and unused bytes are zero.
struct ds_record {
    char szMac[18];         // element 5; also the key against duplicates
    char szElement6[33];    // element 6
    char szElement11[9];    // element 11
    int32_t iDevKind;       // element 7, its first value byte taken as signed
    char szIp[16];          // element 8
    char szElement9[65];    // element 9
    char szDevInfo[65];     // element 10 or 14, the later one wins
    char szElement12[9];    // element 12
    char szQRCode[257];     // element 24
    char szElement18[256];  // element 18
    int32_t iElement25;     // element 25, its first value byte taken as signed
    char szElement25[65];   // element 25 from its second value byte on
    char zero801[3];
    int32_t iHttpPort;  // element 19: 2 bytes as u16, else u32, network order; 0 when absent
};

static_assert(sizeof(ds_record) == 808, "search records are handed over as one array");
static_assert(offsetof(ds_record, szElement6) == 18, "");
static_assert(offsetof(ds_record, szElement11) == 51, "");
static_assert(offsetof(ds_record, iDevKind) == 60, "");
static_assert(offsetof(ds_record, szIp) == 64, "");
static_assert(offsetof(ds_record, szElement9) == 80, "");
static_assert(offsetof(ds_record, szDevInfo) == 145, "");
static_assert(offsetof(ds_record, szElement12) == 210, "");
static_assert(offsetof(ds_record, szQRCode) == 219, "");
static_assert(offsetof(ds_record, szElement18) == 476, "");
static_assert(offsetof(ds_record, iElement25) == 732, "");
static_assert(offsetof(ds_record, szElement25) == 736, "");
static_assert(offsetof(ds_record, iHttpPort) == 804, "");

// One search.
struct ds_state {
    int32_t iSocket;      // -1 when closed
    char szLocalIp[16];   // dotted IPv4 text bound to
    int32_t iWaitMode;    // 1 wait with a timeout, 0 non-blocking socket
    int32_t iTimeout;     // seconds
    int32_t iMaxRecords;  // the search ends when this many records are held
    int32_t iCount;       // records held
    ds_record* pRecords;  // the caller's array, room for iMaxRecords
    int32_t iStartTime;   // seconds, time of the broadcast
    int32_t iRemaining;   // seconds left, updated at each receive
};

// Fills the state and opens a UDP socket bound to the local address and port 5001, broadcast
// allowed, non-blocking when the wait mode is 0. 0, or -1 with the socket closed.
int ds_socket_open(const char* localIp, int waitMode, int maxRecords, int timeout,
                   ds_record* records, ds_state* state);
// Broadcasts the request (for one device's MAC text, or every device for null) to
// 255.255.255.255:5001 and starts the search's clock. 0, or -1.
int ds_send_discovery(ds_state* state, const char* mac);
int ds_send_discovery_all(ds_state* state);
// Builds the 35-byte request into `out` (at least DS_REQUEST_LENGTH bytes); its length.
int ds_build_discovery(uint8_t* out, const char* mac);
// One receive into `buffer` (*size bytes; the datagram's length written back). Wait mode 0:
// nothing waiting gives 0 with *size 0, another error -1. Wait mode 1: waits up to `seconds`:
// nothing -2, a failed wait -1. A datagram longer than the buffer -3.
int ds_recv(uint8_t* buffer, int* size, int seconds, ds_state* state);
// One receive step: 1 the search is over (time out or every slot used), -1 a receive error,
// 2 a new record was stored, 0 anything else (nothing came, an invalid, foreign or repeated
// answer).
int ds_recv_response(ds_state* state);
// Stores one received datagram as the receive step does after reading it: 2 a new record, 0
// dropped. The element walk never reads past `length`.
int ds_accept_datagram(ds_state* state, const uint8_t* data, int length);
// Reads the elements of a valid answer into `record` (zeroed first): 0, or -1 when the frame
// is not an answer (too short, bad checksum or magic, a request).
int ds_parse_answer(const uint8_t* data, int length, ds_record* record);
int ds_get_count(const ds_state* state);
// Closes an open socket. 0.
int ds_close(ds_state* state);
// A whole blocking search: at most *count records, the count held written back. The last
// step's result, or -1 when the socket cannot be opened or the request not sent.
int ds_discover(int* count, ds_record* records, const char* localIp, int timeout);
// The ones' complement of the ones' complement sum of little-endian 16-bit words (a last odd
// byte counts as its value times 256).
uint16_t ds_checksum(const void* data, int length);

// The UDP search of a thread (IPCDiscoverAPI::DsProbe) and the table it fills.
struct ds_args {
    char szLocalIp[16];
    int32_t iTimeout;  // seconds
    int32_t iCount;    // in: room of pRecords; out: records found
    ds_record* pRecords;
    int32_t iResult;  // the search's result
};
