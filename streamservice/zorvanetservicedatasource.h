#pragma once

#include <cstdint>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/zorvanetservice.h"
#include "player/io/kxplayerdatasource.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

class NetServiceContext;

// Stream commands of the player that reach the source (HandleMessage).
constexpr uint32_t ZORVA_SOURCE_MSG_CHANGE_QUALITY = 0x11e0042;
constexpr uint32_t ZORVA_SOURCE_MSG_OPEN_PREVIEW = 0x11e0044;
constexpr uint32_t ZORVA_SOURCE_MSG_OPEN_PLAYBACK = 0x11e0045;
constexpr uint32_t ZORVA_SOURCE_MSG_KEEPALIVE = 0x11e0046;
constexpr uint32_t ZORVA_SOURCE_MSG_OPEN_DOWNLOAD = 0x11e0047;
constexpr uint32_t ZORVA_SOURCE_MSG_OPEN_FILE = 0x11e0050;
// Engine messages a source posts back (after a step that returns 3).
constexpr uint32_t ZORVA_ENGINE_NOTIFY = 16;
constexpr uint32_t ZORVA_ENGINE_CHANNELS = 25;

constexpr int32_t ZORVA_SOURCE_VIDEO_QUEUE_BYTES = 4096000;
constexpr int32_t ZORVA_SOURCE_AUDIO_QUEUE_BYTES = 409600;
constexpr int32_t ZORVA_SOURCE_RECEIVE_BYTES = 385024;
constexpr int ZORVA_CONSUMER_QUEUE_MESSAGES = 32;
constexpr int ZORVA_SOURCE_STATISTICS = 3;

// Connection states a source reports with Process result 8 (in eventValue).
constexpr int32_t ZORVA_SOURCE_CONNECTING = 2;
constexpr int32_t ZORVA_SOURCE_RECEIVING = 3;

// The engine error code of a session error event: the event's parameter and, for -2, the HTTP
// status and sub-code in its payload. `unauthorized` is what a 401 becomes (the source and the
// data out differ there).
int ZorvaNetServiceMapSessionError(int code, const char* payload, int length, int unauthorized);

// Media kind and codec of a content-type notice text: kind 3 with codec 100/101/102 for
// "image/avc", "image/hevc", "image/jpeg"; kind 5 for "video/rtp"; kind 1 (codec -1) else.
void ZorvaNetServiceContentKind(const char* text, int32_t* kind, int32_t* codec);

// Engine event 16's sub-code for a notice kind (value in *value), -1 when it is not forwarded.
int ZorvaNetServiceNoticeSubCode(int kind, int32_t* value);

// Puts one session command (a fresh sequence in iArg) on a command queue; a payload larger than
// a record holds is refused with -1. A queue that refuses it is logged under `owner`.
int ZorvaNetServicePostCommand(KXWMsgQueue* queue, const char* owner, const void* self, int id,
                               int param, int type, int64_t value, const void* payload, int length);

// How long a consumer that is being deleted waits for the context's answer to Detach.
constexpr int ZORVA_CONSUMER_DETACH_LIMIT_MS = 5000;

// A consumer that is being deleted, its stop (and the cancel of a pending registration) already
// posted, waits until the context confirms that no session holds it any more. Its event queue
// loses its wake events first: a late put then signals nothing that goes with the consumer.
// 0 confirmed; -1 not confirmed in ZORVA_CONSUMER_DETACH_LIMIT_MS or not at all (see
// NetServiceContext::Detach): the caller must leave what the session may hold alive (logged
// under `owner`).
int ZorvaNetServiceAwaitDetach(NetServiceContext* context, KXWMsgQueue* eventQueue,
                               const char* owner, const void* self);

// The engine's input for a stream of a multitrans session: it registers a session with the
// context, turns the engine's play controls and the player's stream commands into session
// commands and the session's events into engine events, and moves the bytes the session writes
// into its receive buffer on to the engine's tracks.
//
// Threads: the engine's read thread calls every operation. The "netservice" thread writes the
// receive buffer, the frame queues and the reply queue and reads the command queue; all of them
// lock themselves. The session holds pointers to them until it has answered the stop.
class ZorvaNetServiceDataSource : public KXPlayerDataSource {
public:
    ZorvaNetServiceDataSource(NetServiceContext* context, const char* deviceId,
                              const char* parentId, int mode, int accessFlags);
    // A source that registered a session stops it when deleted, also one deleted before its
    // close reached state 0 (a window closed mid-stream), and waits (bounded) until the context
    // confirms that the session let go of it. Only then do the buffers and queues go; a session
    // that kept them past the limit keeps them, and so does one whose source is deleted on the
    // "netservice" thread, which cannot wait for itself.
    ~ZorvaNetServiceDataSource() override;

    // The read thread closes the source: cancels a pending registration and stops the session
    // when connected, else state 0.
    int Close() override;
    int Process(int* didWork) override;
    int HandleMessage(const KXPlayerMsg* msg) override;
    // Engine message 25 reaches the source as Forward, message 24 as Configure.
    int Forward(const KXPlayerMsg* msg) override;
    int Configure(const KXPlayerMsg* msg) override;
    int SetWakeEvent(KXWEvent* event) override;
    int IsIdle() override;
    // The statistics entries are the source's pending events.
    int GetEvent(KXPlayerMsg* msg, int32_t index) override;

    // Engine message 25 (channels to add and remove) as NETSERVICE_CMD_CHANNELS.
    int ChangeChannels(const KXPlayerMsg* msg);
    // Engine message 24 (playback open) into the request.
    int OpenPlayback(const KXPlayerMsg* msg);
    // Statistics report of entry `index`: >= 0 filled, -11 nothing to report, -1 no entry.
    int GetStatistics(KXPlayerMsg* msg, int index);
    // type 1 entry 0 (code 66), 2 entry 1 (65), 8 entry 2 (67); state 3 re-arms an entry in use
    // with a new time and value, 4 clears its counter; -1 for another type.
    int SetStatistics(int type, int state, int64_t value, const char* text);

    const ZORVANETWORKPIPEREQUEST& GetRequest() const { return m_request; }
    KXWMsgQueue* GetCommandQueue() { return &m_commands; }
    KXWMsgQueue* GetReplyQueue() { return &m_replies; }
    MBUFFERSYS* GetReceiveBuffer() { return &m_receive; }
    MBUFFER* GetVideoQueue() { return &m_video; }
    MBUFFER* GetAudioQueue() { return &m_audio; }
    int GetHandle() const { return m_handle; }
    int IsConnected() const { return m_connected; }
    int IsErrorLatched() const { return m_errorLatch; }
    int64_t GetTotalBytes() const { return m_totalBytes; }
    ZorvaNetServiceLinker MakeLinker();

private:
    struct Statistics {
        int32_t state;
        int32_t code;
        int64_t time;
        int64_t value;
        int64_t counter;
        char text[64];
    };

    int SendCommand(int id, int param = 0, int type = 0, int64_t value = 0,
                    const void* payload = nullptr, int length = 0);
    // Applies one event; 1 when it was forwarded (message slot filled), else 0; a media-known
    // or error result goes to *result.
    int ApplyEvent(KXWMsgRecord* event, int* result);
    void WriteQualityMarker();
    // The state word's step; `forwarded` keeps results that would hide the forwarded message.
    int StepState(int forwarded);
    int MoveData(int forwarded);
    void SetSpeedText();

    // What a session holds pointers to, apart from the source: a source whose session did not
    // let go in time leaves this behind instead of freeing it under the session.
    struct SessionBuffers {
        MBUFFER video{};
        MBUFFER audio{};
        MBUFFERSYS receive{};
        KXWMsgQueue commands{};
        KXWMsgQueue replies{};
    };

    int32_t m_errorLatch = 0;
    int32_t m_endResult = 0;
    int m_handle = -1;
    NetServiceContext* m_context;
    ZORVANETWORKPIPEREQUEST m_request;
    Statistics m_stats[ZORVA_SOURCE_STATISTICS];
    SessionBuffers* m_buffers = new SessionBuffers();
    MBUFFER& m_video = m_buffers->video;
    MBUFFER& m_audio = m_buffers->audio;
    MBUFFERSYS& m_receive = m_buffers->receive;
    KXWMsgQueue& m_commands = m_buffers->commands;
    KXWMsgQueue& m_replies = m_buffers->replies;
    // Set once a registration reached the context: a session may hold the buffers from then on.
    int32_t m_registered = 0;
    int32_t m_connected = 0;
    int32_t m_connectionState = 0;
    int64_t m_totalBytes = 0;
    uint8_t m_block[kKXSourceBlockBytes];
};
