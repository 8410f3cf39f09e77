#pragma once

#include <cstddef>
#include <cstdint>

#include "util/container/kxarraylist.h"

// The records of the management server's media sessions: live-video channels, thumbnails and
// the two-way audio stream; playback channels and their ids, the storages that record a
// device; the days and recordings that a search finds. Text fields are NUL-terminated
// character arrays of the width given; records that a reader makes start zero-filled, and a
// reader cuts every text to its field and never writes a count past its array.

// Buffers that the live-video readers fill when the caller gives no size.
constexpr size_t KXWZORVA_SESSION_ID_SIZE = 64;
constexpr size_t KXWZORVA_URL_SIZE = 128;
constexpr size_t KXWZORVA_SERVER_TYPE_SIZE = 12;

// ---- live video ----

// One entry of the thumbnail replies.
struct KXWZorvaThumbnailResult_s {
    char devId[68];
    int32_t errorCode;  // 0 success, else the server's code for this device
    char uri[64];       // only from "getThumbnailUri"
};

// The two-way audio stream that the server opened for a device.
struct KXWZorvaBidirectionStream_s {
    int32_t port;
    char connectionId[128];
    char serverUrl[256];
    char token[128];  // a session secret of the media service: never logged
    char protocol[400];
    int32_t channel;
    char deviceType[17];
};

// ---- playback sessions ----

constexpr int KXWZORVA_MAX_VIDEO_TYPES = 32;
constexpr size_t KXWZORVA_SCALE_SIZE = 20;

// One playback id: the video device, the storage device that holds its recordings (empty: not
// sent) and the session the server handed out (empty until then).
struct KXWZorvaPlaybackID_s {
    char videoDevId[64];
    char storageDevId[64];
    char sessionId[64];
};

// Request of "addPlaybackChn".
struct KXWZorvaPlaybackAddChanReq_s {
    KXArrayList<KXWZorvaPlaybackID_s> ids;
    int32_t videoType[KXWZORVA_MAX_VIDEO_TYPES] = {};
    int32_t videoTypeCount = 0;  // used entries of videoType (0-32)
    int64_t startTime = -1;      // seconds since 1970; negative: not sent
    int64_t endTime = -1;
    int32_t sourceType = -1;               // not sent
    char sourceId[64] = {};                // not sent
    char scale[KXWZORVA_SCALE_SIZE] = {};  // "%d/%d"; empty: not sent
};

// Request of "setPlaybackCfg".
struct KXWZorvaPlaybackCfgReq_s {
    KXArrayList<KXWZorvaPlaybackID_s> ids;
    int32_t videoType[KXWZORVA_MAX_VIDEO_TYPES] = {};  // kept by the player; not sent
    int64_t startTime = -1;
    int64_t endTime = -1;
    char scale[KXWZORVA_SCALE_SIZE] = {};
};

struct KXWZorvaPlaybackAddChanResp_s {
    char videoDevId[64];
    int32_t errorCode;
    char sessionId[64];  // only when errorCode is 0, else empty
};

struct KXWZorvaPlaybackUrlResp_s {
    char videoDevId[64];
    int32_t errorCode;
    char url[128];  // only when errorCode is 0, else empty
};

struct KXWZorvaPlaybackOptResp_s {
    char videoDevId[64];
    int32_t errorCode;
};

// The most storages kept for one device; the reader logs what it drops beyond.
constexpr int KXWZORVA_MAX_STORAGES = 32;

// One storage that records a device.
struct KXWZorvaStorage_s {
    int32_t storageType;
    int64_t storageDevId;
    char storageDevName[128];
    char protocol[32];
};

// The storages of one device; owns its storage list.
struct KXWZorvaStorages_s {
    int64_t devId = 0;
    KXArrayList<KXWZorvaStorage_s> storages;
};

// Writes the scale text "%d/%d" of a numerator and a denominator, or empties it when either is
// 0. Returns the length written.
int KXWZorvaFormatScale(char (&scale)[KXWZORVA_SCALE_SIZE], int numerator, int denominator);

// ---- recording search ----

constexpr int KXWZORVA_MAX_DAY_VIDEOS = 500;
// A year has no more days than this; the reader logs any further dates it drops.
constexpr int KXWZORVA_MAX_YEAR_DAYS = 366;

// One day with recordings: "MMDD" of the year asked for.
struct ZorvaSearchYearDateResult_s {
    char date[64];
};

// The days of one video device.
class ZorvaSearchYearResult : public KXArrayList<ZorvaSearchYearDateResult_s> {
public:
    ~ZorvaSearchYearResult() override = default;
    char videoDevId[192] = {};
};

// One recording.
struct ZorvaSearchVideoResult {
    int64_t startTime;  // seconds since 1970
    int64_t endTime;
    int32_t size;
    int32_t videoTypes[KXWZORVA_MAX_VIDEO_TYPES];  // "searchVideo": every type of the recording
    int32_t videoType;                             // "v3/searchVideo": its single type
    int32_t sourceType;
    char sourceName[128];
    char sourceId[68];
};

// The recordings of one video device on one day ("v3/searchVideo").
struct ZorvaSearchMultiDevVideoResult {
    char videoDevId[64];
    char storageDevId[64];
    char reserved[64];
    int32_t count;  // valid entries of videos (0-500)
    ZorvaSearchVideoResult videos[KXWZORVA_MAX_DAY_VIDEOS];
    int32_t reserved2;
    int32_t errorCode;
};

// The "searchDay" text of a time: "%04d%02d%02d" of the fixed UTC+8 calendar, whatever the
// machine's time zone. `out` holds at least 9 bytes; returns 0, or -1 for a time the calendar
// cannot break down.
int KXWZorvaSearchDayText(char* out, size_t size, int64_t day);

// ---- downloads and uploads to a server ----

// Request of "addDownloadFileChn": the recording a window saves through a download channel.
struct KXWZorvaDownloadChanReq_s {
    char videoDevId[64] = {};
    char storageDevId[64] = {};  // empty: not sent
    char storageType[64] = {};   // empty: not sent
    int32_t videoType[KXWZORVA_MAX_VIDEO_TYPES] = {};  // entries below 0 are not sent
    int32_t videoTypeCount = 0;                         // used entries (0-32)
    int64_t startTime = -1;                             // seconds since 1970; negative: not sent
    int64_t endTime = -1;
};

// Request of "uploadToServer": a recording copied by the server to an outside file server.
// The password is the target's secret: it reaches the log only masked.
struct KXWZorvaUploadToServerReq_s {
    char videoDevId[64] = {};    // each text: empty is not sent
    char storageDevId[64] = {};
    char storageType[64] = {};
    int32_t videoType = -1;      // negative: not sent
    int64_t startTime = -1;
    int64_t endTime = -1;
    char url[128] = {};          // empty: not sent
    char username[128] = {};     // always sent
    char password[64] = {};      // always sent
};

// ---- PTZ, presets and record configuration ----

// One preset of a server-managed camera.
struct KXWZorvaPreset_s {
    int32_t presetId;
    char presetName[276];
};

// One recording plan of the server.
struct KXWZorvaRecordPlan_s {
    int32_t recordPlanId;
    int32_t userDefinedSign;  // 0 or 1
    char planName[128];
};

// The recording configuration of one device: the device from the "list" entry, the
// configuration from the entry's first "expand" row.
struct KXWZorvaRecordCfg_s {
    char devId[64];
    char devName[128];
    char parentId[64];
    char ip[48];
    int32_t storageNum;
    int32_t devStorageType;
    int32_t id;
    int32_t isParent;
    int32_t recordSwitch;
    int32_t streamType;
    int32_t recordPlanId;
    char recordPlanName[128];
    int32_t storageType;
    char storageDevId[64];
    char storageDevName[128];
};
