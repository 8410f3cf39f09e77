#pragma once

#include <cstdint>

class KX_HTTPCLIENT;
class KXWCOMMUNICATION;
struct KXWMsgQueue;
struct MBUFFERSYS;

constexpr int KXWCOMM_METHOD_TYPE_COMMAND = 0;
constexpr int KXWCOMM_METHOD_TYPE_GET = 1;
constexpr int KXWCOMM_METHOD_TYPE_PUT_FILE = 2;
constexpr int KXWCOMM_METHOD_TYPE_POST_FILE = 3;

constexpr int KXWCOMM_METHOD_STATUS_IDLE = 0;
constexpr int KXWCOMM_METHOD_STATUS_SUBMITTED = 1;
constexpr int KXWCOMM_METHOD_STATUS_EXECUTING = 2;
constexpr int KXWCOMM_METHOD_STATUS_FINISHED = 3;

constexpr int KXWCOMM_EXECUTE_STATE_CREATE_JSON = 1;
constexpr int KXWCOMM_EXECUTE_STATE_SEND = 2;
constexpr int KXWCOMM_EXECUTE_STATE_RECEIVE = 3;
constexpr int KXWCOMM_EXECUTE_STATE_PARSE = 4;
constexpr int KXWCOMM_EXECUTE_STATE_DONE = 5;

// Modules one request may name. The largest device request, the push plan with every
// detection's notify list, names 21; a little room above it keeps the next kind sendable.
constexpr int KXWCOMM_METHOD_MAX_COMMS = 24;
constexpr int KXWCOMM_PARSE_MAX_ENTRIES = 64;
// Key positions of one module's part. The device's capability section alone has 104 keys and a
// part may name several wide sections; a key beyond the room would be left out of the request,
// so the room is well above the widest section of any schema.
constexpr int KXWCOMM_PARSE_MAX_SUBKEYS = 256;
constexpr int KXWCOMM_PARSE_MAX_INSTANCES = 256;
constexpr int KXWCOMM_METHOD_BLOCK_SLOTS = 128;
constexpr int KXWCOMM_METHOD_BLOCK_SECONDS = 60;
constexpr int KXWCOMM_PEER_IP_SIZE = 48;
constexpr int KXWCOMM_URL_SIZE = 288;
constexpr int KXWCOMM_URL_PATH_SIZE = 64;
constexpr int KXWCOMM_SHARE_ID_SIZE = 64;
// Longest descriptor text analysed, and the longest part of one comm.
constexpr int KXWCOMM_DESCRIPTOR_MAX = 2559;
constexpr int KXWCOMM_PREFIXED_DESCRIPTOR_MAX = 511;

// The analysis of one comm's part of a descriptor. An entry is a top-level key (first subkey
// position -1) or a group whose keys are subkey positions first..last (empty when last < first).
struct MethodParse {
    int32_t iEntryCount;
    int32_t aiEntry[KXWCOMM_PARSE_MAX_ENTRIES];
    int32_t aiFirstSubkey[KXWCOMM_PARSE_MAX_ENTRIES];
    int32_t aiLastSubkey[KXWCOMM_PARSE_MAX_ENTRIES];
    // 1 where a group's keys were implied (a group alone or with empty parentheses), not named.
    int32_t aiImpliedKeys[KXWCOMM_PARSE_MAX_ENTRIES];
    int32_t iSubkeyCount;
    int32_t aiSubkey[KXWCOMM_PARSE_MAX_SUBKEYS];
    // Instance numbers of a delete, ended by -1.
    int32_t aiInstances[KXWCOMM_PARSE_MAX_INSTANCES + 1];
};

// One slot of the method queue. Plain data: a prepared method may be allocated zero-filled with
// the C allocator; its out-of-line parts are released with CommMethodRelease before free().
struct CommMethod {
    int32_t iType;
    char szPeerIP[KXWCOMM_PEER_IP_SIZE];
    char* pcURL;  // types 1-3 only (heap, at most 287 characters)
    char szURLPath[KXWCOMM_URL_PATH_SIZE];
    char szShareId[KXWCOMM_SHARE_ID_SIZE];
    int32_t iBodyRingFlag;
    MBUFFERSYS* pRing;
    int32_t iKind;
    int32_t iMainCommIdx;
    int32_t iCommCount;
    int32_t aiCommIdx[KXWCOMM_METHOD_MAX_COMMS];
    int32_t iCommID;  // -1 free
    int32_t iTimeout;
    int32_t iStatus;
    KX_HTTPCLIENT* pHttpClient;
    int32_t iSeq;
    MethodParse* pParse;  // iCommCount entries used; allocated when a descriptor is analysed
    int32_t iParseCapacity;
    int32_t iErrorCode;
    int32_t iExecuteState;
    char* pcResponse;
    KXWMsgQueue* pReceiver;
    KXWCOMMUNICATION* pForwardComm;
    CommMethod* pPreparedMethod;
    int32_t iPush;
    int32_t iCancel;
    int32_t iTrustee;
    int32_t iAnonymous;
};

// Frees the out-of-line parts (analysis, URL) of a method; the method itself stays.
void CommMethodRelease(CommMethod* method);

struct MethodOption {
    int32_t iType;
    int32_t iKind;
    const char* pcCommName;
    const char* pcDescriptor;  // or the URL of types 1-3
    const char* pcURLPath;
    const char* pcShareId;
    int32_t iBodyRingFlag;
    MBUFFERSYS* pRing;
    int32_t iTimeout;
    int32_t iCommID;
    KXWMsgQueue* pReceiver;
    KXWCOMMUNICATION* pForwardComm;
    CommMethod* pPreparedMethod;
    int32_t iPush;
    int32_t iTrustee;
    int32_t iAnonymous;
};

struct MethodQueueBlock {
    int64_t iExpiry;
    CommMethod methods[KXWCOMM_METHOD_BLOCK_SLOTS];
    MethodQueueBlock* pNext;
};
