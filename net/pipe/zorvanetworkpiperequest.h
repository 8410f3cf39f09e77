#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;
struct KXWMsgQueue;

// What a stream session asks the pipe manager for, and how it is answered.
//
// A pipe reaches a device by one of three sources: the device's own LAN address (or the
// multitrans URL of the private management server), a hole-punched P2P tunnel, or the cloud
// relay. P2P and relay pipes always show as the middleware's local bridge on 127.0.0.1.

enum PIPE_SOURCE : int32_t {
    PIPE_SOURCE_NONE = 0,
    PIPE_SOURCE_RELAY = 1,
    PIPE_SOURCE_P2P = 2,
    PIPE_SOURCE_LOCAL = 4,
};

// Try-type bits of a request.
constexpr uint8_t PIPE_TRY_RELAY = 0x01;
constexpr uint8_t PIPE_TRY_P2P = 0x02;  // a version-1.1 P2P pipe
constexpr uint8_t PIPE_TRY_LOCAL = 0x04;

// Result codes of ZORVANETWORKPIPERESULT besides 0 and the middleware's failures
// -(status << 20 | sub-code) and -2000.
constexpr int32_t PIPE_RESULT_LOCAL_FAILED = -1;
constexpr int32_t PIPE_RESULT_DELETED = -10;
constexpr int32_t PIPE_RESULT_UNKNOWN_PIPE = -12;
constexpr int32_t PIPE_RESULT_NOT_STARTED = -13;

// The request of a stream session, 392 bytes, filled by the consumer and copied by value into
// the service's messages, its sessions and the pipe manager's pipes. The two JSON pointers stay
// the requester's: they travel by value inside the process and nobody else frees them.
struct ZORVANETWORKPIPEREQUEST {
    int64_t llDeviceId;        // 0
    int64_t llSecondId;        // 8: an alternative key; 0 when none
    uint16_t usKind;           // 16: 1 live, 2 playback, 3 talk, 4 download, 5 device audio,
                               //     6 panorama, 7 upload, 8 photo download
    uint8_t ucShare;           // 18: reached through a share
    uint8_t ucTryTypes;        // 19: PIPE_TRY_* bits
    uint8_t ucQuality;         // 20: 1 asks for HD, any other value for VGA
    uint8_t ucMediaType;       // 21
    int16_t sClientId;         // 22
    char szScale[16];          // 24
    int64_t llStartTime;       // 40
    int64_t llEndTime;         // 48
    char szFileId[64];         // 56
    int32_t aiChannels[25];    // 120
    uint32_t auiTypes[32];     // 220: recording (event) types
    int32_t iInterval;         // 348: download interval; negative: none
    uint8_t ucChannelCount;    // 352
    uint8_t ucTypeCount;       // 353
    uint8_t ucAudioMode;       // 354: talk mode
    uint8_t ucUploadKind;      // 355
    int32_t iUploadId;         // 356
    int32_t iUploadTypes;      // 360
    uint8_t reserved364[4];    // 364
    cJSON* pShareList;         // 368
    cJSON* pShareInfo;         // 376
    uint64_t ullMultitransId;  // 384: the id a local attempt asks the multitrans URL for;
                               //      0 means the device id
};
static_assert(sizeof(ZORVANETWORKPIPEREQUEST) == 392, "the pipe request is 392 bytes");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llSecondId) == 8, "second id at 8");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, usKind) == 16, "kind at 16");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucShare) == 18, "share flag at 18");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucTryTypes) == 19, "try types at 19");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucQuality) == 20, "quality at 20");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucMediaType) == 21, "media type at 21");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, sClientId) == 22, "client id at 22");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, szScale) == 24, "scale at 24");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llStartTime) == 40, "start time at 40");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, llEndTime) == 48, "end time at 48");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, szFileId) == 56, "file id at 56");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, aiChannels) == 120, "channels at 120");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, auiTypes) == 220, "types at 220");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iInterval) == 348, "interval at 348");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucChannelCount) == 352, "channel count at 352");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucTypeCount) == 353, "type count at 353");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucAudioMode) == 354, "audio mode at 354");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ucUploadKind) == 355, "upload kind at 355");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iUploadId) == 356, "upload id at 356");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, iUploadTypes) == 360, "upload types at 360");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, pShareList) == 368, "share list at 368");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, pShareInfo) == 376, "share info at 376");
static_assert(offsetof(ZORVANETWORKPIPEREQUEST, ullMultitransId) == 384, "multitrans id at 384");

// ZORVANETWORKPIPERESULT is a KXWMsg on the manager's result queue:
//   iID      the request id (or pipe id) the result is meant for
//   iParam0  the result code: 0 usable, or one of the failures above
//   iParam1  the PIPE_SOURCE
//   lParam   the id of the pipe that carries it
//   payload  for a result of 0 or more: the address text with its NUL, a big-endian uint32 port
//            (for a local source of kinds 2 to 4: the server type flag, 0 "mediaServer") and a
//            big-endian uint32 extra value (the relay channel); then, for relay and P2P sources
//            whatever the result, the 200-byte statistics block of that connection.
// Results -10 to -13 carry only iID and iParam0.

// The pipe manager as its clients see it. Results for a request arrive on the result queue
// under the id RequestPipe returned.
class ZorvaNetworkPipeManagerBase {
public:
    virtual ~ZorvaNetworkPipeManagerBase() = default;

    // The request id, or -1 when the request has no try type or cannot be queued.
    virtual int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) = 0;
    // which: -1 both connections, 1 the relay connection, other values the P2P connection.
    virtual int ReleasePipe(int pipeId, int which) = 0;
    virtual int ClosePipe(int pipeId) = 0;
    virtual int BindPipeSession(int pipeId, int sessionIndex) = 0;
    // A further P2P pipe for the device, serving the stream kind.
    virtual int AddReusedPipe(int64_t deviceId, int streamKind) = 0;
    virtual KXWMsgQueue* GetResultQueue() = 0;

    // The id as decimal text ("%lld") in a buffer of at least 20 bytes; returns the buffer.
    static char* FormatDeviceId(int64_t deviceId, char* buffer);
};
