#pragma once

#include <cstdint>

#include "comm/engine/kxwcommhl.h"
#include "util/container/kxarraylist.h"

struct KXWIdGenerator;
struct KXWMsgQueue;

// The comm of every command of the player protocol, as it travels inside "params".
constexpr const char* ZORVANETSERVICE_COMM = "playerPrototol";
// Time a command waits for its reply.
constexpr int ZORVANETSERVICE_COMMAND_TIMEOUT_MS = 20000;
// The in-memory transport with the {"type","seq","params"} frame; serial.
constexpr int ZORVANETSERVICE_PROTOCOL = KXWCOMM_PROTOCOL_SYSBUFFER | KXWCOMM_PROTOCOL_SEQ_ENVELOPE;

// Engine codec ids the av_config reader maps the device's codec names to.
constexpr int ZORVANETSERVICE_CODEC_H264 = 100;
constexpr int ZORVANETSERVICE_CODEC_H265 = 101;
constexpr int ZORVANETSERVICE_CODEC_AAC = 200;
constexpr int ZORVANETSERVICE_CODEC_G711A = 210;
constexpr int ZORVANETSERVICE_CODEC_G711U = 211;
constexpr int ZORVANETSERVICE_CODEC_G726 = 231;

// Indexes of the notification event types and stream_finish reasons, as the schema lists them.
enum ZorvaNetServiceEventType {
    NETSERVICE_NOTIFY_STREAM_STATUS = 0,
    NETSERVICE_NOTIFY_CHANNEL_STREAM_STATUS = 1,
    NETSERVICE_NOTIFY_STREAM_SEQUENCE = 2,
    NETSERVICE_NOTIFY_CHANNEL_PREVIEW_PARAMS = 3,
    NETSERVICE_NOTIFY_INTERNAL_ERROR = 4,
    NETSERVICE_NOTIFY_STREAM_FINISH = 5,
    NETSERVICE_NOTIFY_CHANNEL_LENS_MASK_INFO = 6,
    NETSERVICE_NOTIFY_CHANNEL_SMART_CODEC_INFO = 7,
    NETSERVICE_NOTIFY_CHANNEL_PASSENGER_FLOW_INFO = 8,
    NETSERVICE_NOTIFY_CHANNEL_MOTOR_STATUS = 9,
    NETSERVICE_NOTIFY_DETECTION_REGION = 10,
};
enum ZorvaNetServiceFinishReason {
    NETSERVICE_REASON_FINISH = 0,
    NETSERVICE_REASON_SHARE_FINISH = 1,
    NETSERVICE_REASON_PERMISSION_DENY = 2,
    NETSERVICE_REASON_CHANNEL_OFFLINE = 3,
    NETSERVICE_REASON_CHANNEL_INVALID = 4,
    NETSERVICE_REASON_INTERNAL_ERROR = 5,
    NETSERVICE_REASON_PASSWORD_CHANGED = 6,
    NETSERVICE_REASON_MEDIA_ENCRYPT_CHANGED = 7,
    NETSERVICE_REASON_RELAY_LIFETIME_EXPIRED = 8,
    NETSERVICE_REASON_CHANNEL_BUSY = 9,
    NETSERVICE_REASON_CHANNEL_TALK_BUSY = 10,
};
// Index of "finished" among the stream statuses.
constexpr int NETSERVICE_STATUS_FINISHED = 0;

// One stream of a start reply's av_config list.
struct ZORVANETSERVICEAVCONFIG {
    int32_t iChannel;
    int32_t iVideoCodec;
    int32_t iAudioCodec;
    int32_t iSampleRate;  // index into the schema's sampling-rate list
    int32_t iBitWidth;
    int32_t iChannels;
};

// The interleaved ids of one channel's streams on a multitrans link.
struct ZORVANETSERVICEINTERLEAVEDID {
    int32_t iChannel;
    int32_t iFirst;
    int32_t iLast;
};

// One share entry sent with a start request (the share id and its sequence number).
constexpr int ZORVANETSERVICE_SHARE_ID_SIZE = 129;
struct ZorvaNetServiceShareInfo {
    char szShareId[ZORVANETSERVICE_SHARE_ID_SIZE];
    int32_t iSeqNum;
};

// The lists a notification fills (ParseNotification). Any pointer may be null: that list is not
// read. Every array holds at least the count the caller passes in.
struct ZorvaNetServiceNotifyLists {
    int32_t* channels = nullptr;
    int32_t* resolutions = nullptr;
    int32_t* status = nullptr;
    int32_t* enabled = nullptr;
    int32_t* direction = nullptr;
    int64_t* in = nullptr;
    int64_t* out = nullptr;
    int64_t* timestamp = nullptr;
    int32_t* type = nullptr;
    int32_t* x = nullptr;
    int32_t* y = nullptr;
    int32_t* width = nullptr;
    int32_t* height = nullptr;
};

// The protocol client of the device's media service inside a multitrans session (and of the
// intercom). It owns no socket: requests go as text into the request ring that its owner sends,
// replies and notifications come back through the reply and push rings that the owner fills.
// The owner steps the engine (ExecuteMethods, ExecutePush) on its own thread; the context is not
// registered with the comm executor.
//
// Builders return the request's comm id, or the negative store result (nothing is sent).
// Readers read the reply of comm id `id`; each value can be read once.
class ZORVANETSERVICECOMMHL : public KXWCOMMHL {
public:
    // Binds a new context to the schema (no address, port -1) with the in-memory transport;
    // every command's result goes to `receiver` as (comm id, transport status, device code).
    ZORVANETSERVICECOMMHL(const CommConfig* schema, KXWMsgQueue* receiver);
    ~ZORVANETSERVICECOMMHL() override;

    // ---- transport set-up ----
    int SetBuffers(const KXWStreamLink* record);
    int SetIdSource(KXWIdGenerator* generator);
    int SetPushQueue(KXWMsgQueue* queue);

    // ---- builders ----
    int Preview(const int32_t* channels, const int32_t* resolutions, const int32_t* audio,
                int count, const ZorvaNetServiceShareInfo* shareInfo, int shareCount);
    int Playback(const int32_t* channels, int count, int clientId, const uint32_t* values,
                 int valueCount, int64_t start, const char* scale, int byEventType,
                 const ZorvaNetServiceShareInfo* shareInfo, int shareCount);
    int Download(const int32_t* channels, int count, int clientId, const uint32_t* eventTypes,
                 int eventCount, int64_t start, int64_t end, int mediaType, int interval,
                 const char* fileId, const char* range, const ZorvaNetServiceShareInfo* shareInfo,
                 int shareCount);
    int Play(int64_t start, int64_t end, int num, int den);
    int ChangeResolutions(const int32_t* channels, const int32_t* resolutions, int count);
    int PreviewAddChannels(const int32_t* channels, const int32_t* resolutions, int count);
    int PlaybackAddChannels(const int32_t* channels, int count);
    int RemoveChannels(const int32_t* channels, int count);
    int Stop();
    int Talk(int mode, int channel, const ZorvaNetServiceShareInfo* shareInfo, int shareCount);
    int Panorama(const int32_t* channels, int count);
    int Photo(int channel, const char* path);
    int MultitransConnect(const char* sessionId);
    int UploadGreeter(int id, int typeFlags);
    int UploadFacePhoto(int type);
    int UploadUserAudio(int id);
    int PushEventType(int eventType);

    // ---- readers ----
    int ParseSessionId(int* out, int id);
    // The int "id" of group "upload" (the greeter's file id).
    int ParseId(int* out, int id);
    int ParseAvConfig(KXArrayList<ZORVANETSERVICEAVCONFIG>* list, int id);
    int ParseInterleaved(KXArrayList<ZORVANETSERVICEINTERLEAVEDID>* list, int id);
    // Reads event_type into *eventType and the event's lists (a detection_region also fills
    // the timestamp list, which its notice carries). `*count` is the capacity of the
    // given arrays on entry; on return it holds the entries read, never more than that capacity
    // (a device's count beyond it is cut). For internal_error and stream_finish it stays as
    // given and the single value goes to errorCode or reason. The result is that of reading
    // event_type.
    int ParseNotification(int id, int* eventType, int* count,
                          const ZorvaNetServiceNotifyLists& lists, int* errorCode, int* reason);
    // The channels_offline and channels_invalid lists; `*offlineCount` and `*invalidCount` are
    // the capacities on entry and the counts read on return. The OR of the list reads.
    int ParseChannelErrors(int32_t* offline, int* offlineCount, int32_t* invalid, int* invalidCount,
                           int id);

    KXWMsgQueue* GetReceiver() const { return pReceiver; }

private:
    int submit(int kind, const char* descriptor, int commId);
    int setShareInfo(int commId, const ZorvaNetServiceShareInfo* shareInfo, int shareCount,
                     int* result);
    int readIntList(int32_t* out, int count, const char* key, int id);
    int readLongTextList(int64_t* out, int count, const char* key, int id);

    KXWMsgQueue* pReceiver = nullptr;  // not owned
};
