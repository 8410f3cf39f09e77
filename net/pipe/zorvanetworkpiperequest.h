#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <cjson/cJSON.h>

struct KXWMsgQueue;

// The pipe request, the pipe result and the pipe manager's operations as the stream service
// sees them. The request travels by value: the session fills it, it is the payload of the
// consumers' registration and start messages, and the pipe manager reads it at the offsets
// below, which both sides must share byte for byte.

// Pipe sources (the result's type and the request's try-type bits).
constexpr int PIPE_SOURCE_RELAY = 0x01;
constexpr int PIPE_SOURCE_P2P = 0x02;
constexpr int PIPE_SOURCE_LOCAL = 0x04;

// Session (stream) kinds of a request.
constexpr int ZORVA_PIPE_KIND_PREVIEW = 1;
constexpr int ZORVA_PIPE_KIND_PLAYBACK = 2;
constexpr int ZORVA_PIPE_KIND_TALK = 3;
constexpr int ZORVA_PIPE_KIND_DOWNLOAD = 4;
constexpr int ZORVA_PIPE_KIND_DEVICE_AUDIO = 5;
constexpr int ZORVA_PIPE_KIND_PANORAMA = 6;
constexpr int ZORVA_PIPE_KIND_UPLOAD = 7;
constexpr int ZORVA_PIPE_KIND_PHOTO = 8;

constexpr int ZORVA_PIPE_CHANNELS = 25;
constexpr int ZORVA_PIPE_TYPES = 32;
constexpr int ZORVA_PIPE_SCALE_SIZE = 16;
constexpr int ZORVA_PIPE_FILE_ID_SIZE = 64;

// Pipe result codes besides 0 (success) and -(status << 20 | sub-status) of a failed attempt.
constexpr int ZORVA_PIPE_RESULT_LOCAL_FAILED = -1;
constexpr int ZORVA_PIPE_RESULT_DELETED = -10;
constexpr int ZORVA_PIPE_RESULT_UNKNOWN_PIPE = -12;
constexpr int ZORVA_PIPE_RESULT_NOT_STARTED = -13;

struct ZORVANETWORKPIPEREQUEST {
    uint64_t ullDeviceID;                     // 0
    int64_t llSecondID;                       // 8: when > 0 it decides who may serve
    uint16_t usType;                          // 16: session kind
    uint8_t ucShare;                          // 18: share list sent with the start
    uint8_t ucTryTypes;                       // 19: PIPE_SOURCE_* bits
    uint8_t ucQuality;                        // 20
    uint8_t ucMediaType;                      // 21
    int16_t sClientID;                        // 22
    char szScale[ZORVA_PIPE_SCALE_SIZE];      // 24: "1/1"
    int64_t llStartTime;                      // 40
    int64_t llEndTime;                        // 48: negative: none
    char szFileID[ZORVA_PIPE_FILE_ID_SIZE];   // 56: file id (download) or path (photo)
    int32_t aiChannels[ZORVA_PIPE_CHANNELS];  // 120
    uint32_t auiTypes[ZORVA_PIPE_TYPES];      // 220: recording (event) types
    int32_t iInterval;                        // 348: negative: none
    uint8_t ucChannelCount;                   // 352
    uint8_t ucTypeCount;                      // 353
    uint8_t ucTalkMode;                       // 354
    uint8_t ucUploadKind;                     // 355: 0 greeter, 1 user audio, 2 face photo
    int32_t iUploadID;                        // 356
    int32_t iUploadTypes;                     // 360
    int32_t iReserved;                        // 364
    cJSON* pShareList;                        // 368: owned by its holder (below)
    cJSON* pShareInfo;                        // 376: array of {"share_id","seq_num"}
    int64_t llMultitransID;                   // 384: 0 means the device id
};

static_assert(sizeof(ZORVANETWORKPIPEREQUEST) == 392, "the pipe request is 392 bytes");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llSecondID) == 8, "second id at 8");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, usType) == 16, "session kind at 16");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucTryTypes) == 19, "try types at 19");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, sClientID) == 22, "client id at 22");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, szScale) == 24, "scale at 24");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llStartTime) == 40, "start time at 40");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llEndTime) == 48, "end time at 48");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, szFileID) == 56, "file id at 56");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, aiChannels) == 120, "channels at 120");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, auiTypes) == 220, "types at 220");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iInterval) == 348, "interval at 348");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucChannelCount) == 352, "counts at 352");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucUploadKind) == 355, "upload kind at 355");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iUploadID) == 356, "upload id at 356");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iUploadTypes) == 360, "upload types at 360");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, pShareList) == 368, "share list at 368");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, pShareInfo) == 376, "share info at 376");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llMultitransID) == 384, "multitrans id at 384");

// The request's JSON belongs to whoever holds the request. The requester frees its own when it
// goes, while a session slot, a posted pipe request or a pipe keeps the request for relay
// restarts and retries long after: each such holder swaps the pointers for its own deep copies
// when it takes the request (the requester's JSON must still be alive at that moment) and frees
// them exactly once when it lets the request go. 0, or -1 when a copy could not be made; the
// request then carries no JSON.
inline int copyPipeRequestJson(ZORVANETWORKPIPEREQUEST* request) {
    cJSON* list =
        request->pShareList != nullptr ? cJSON_Duplicate(request->pShareList, 1) : nullptr;
    cJSON* info =
        request->pShareInfo != nullptr ? cJSON_Duplicate(request->pShareInfo, 1) : nullptr;
    const bool failed = (request->pShareList != nullptr && list == nullptr) ||
                        (request->pShareInfo != nullptr && info == nullptr);
    if (failed) {
        cJSON_Delete(list);
        cJSON_Delete(info);
        list = nullptr;
        info = nullptr;
    }
    request->pShareList = list;
    request->pShareInfo = info;
    return failed ? -1 : 0;
}

// Frees a holder's copies; the request is left without JSON, so a second call does nothing.
inline void freePipeRequestJson(ZORVANETWORKPIPEREQUEST* request) {
    cJSON_Delete(request->pShareList);
    cJSON_Delete(request->pShareInfo);
    request->pShareList = nullptr;
    request->pShareInfo = nullptr;
}

// The pipe result is a queue message (util/queue/kxwmsgqueue.h) on the manager's result queue:
// iID the request id, iParam0 the result code, iParam1 the source, llParam the pipe id. On
// success the payload holds the address text with its NUL, a big-endian 32-bit port (for the
// local source of a playback, talk or download request: the server type, 0 for a media server)
// and a big-endian 32-bit extra value (the relay channel), then for relay and p2p sources the
// connection statistics.
constexpr int ZORVANETWORKPIPERESULT_ADDRESS_SIZE = 128;

// The pipe manager's operations that the stream service calls; the pipe manager task
// implements them, tests put a double in its place. Every operation is called from the
// service's thread and only posts to the manager's own queue.
class ZorvaNetworkPipeManagerBase {
public:
    virtual ~ZorvaNetworkPipeManagerBase() = default;
    // Asks for a pipe: the new request id, or -1 (no try type, or the post failed).
    virtual int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) = 0;
    // Gives the pipe back: which -1 both connections, 1 the relay one, other the p2p one.
    virtual int ReleasePipe(int pipeId, int which) = 0;
    virtual int ClosePipe(int pipeId) = 0;
    virtual int BindPipeSession(int pipeId, int sessionIndex) = 0;
    // The queue the pipe results arrive on.
    virtual KXWMsgQueue* GetResultQueue() = 0;
    virtual int AddReusedPipe(uint64_t deviceId, int streamKind) = 0;
    // The device id as the decimal text every device lookup uses ("%lld"); the buffer.
    static char* FormatDeviceId(ZorvaNetworkPipeManagerBase* manager, uint64_t deviceId,
                                char* buffer, size_t size);
};

inline char* ZorvaNetworkPipeManagerBase::FormatDeviceId(ZorvaNetworkPipeManagerBase* /*manager*/,
                                                         uint64_t deviceId, char* buffer,
                                                         size_t size) {
    if (buffer != nullptr && size > 0) {
        std::snprintf(buffer, size, "%lld", static_cast<long long>(deviceId));
    }
    return buffer;
}
