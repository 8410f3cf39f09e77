/*
 * Brings the media a network session receives to the engine's outputs. Engine calls become
 * commands in one queue, and the session answers through a reply queue and a receive ring. Process
 * takes at most one reply, then runs one step of a state machine that registers the session, sends
 * a pause or seek, or moves a block of bytes. Open messages only fill m_request, so they must come
 * before the start step that hands it over. The session works through pointers to these queues and
 * buffers, so the destructor waits for it to let go before freeing them.
 */
#include "streamservice/zorvanetservicedatasource.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streamservice/netservicecontext.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"

// ApplyEvent copies an event over an engine message and ChangeChannels copies the other way, both
// with one memcpy of the whole struct. With different sizes one of them would run past its object.
static_assert(sizeof(KXWMsgRecord) == sizeof(KXPlayerMsg),
              "session events and engine messages share one 544-byte record");

namespace {

constexpr int kLogModule = 12;
// The session answers a channel change with the ID of the command itself; only the queue it
// arrives in tells the two apart.
constexpr int kEventChannelsDone = NETSERVICE_CMD_CHANNELS;
// Needs its own case in ApplyEvent, since the default branch there forwards unknown IDs to the
// engine.
constexpr int kEventIgnored = 11;
constexpr int kFileIdSize = ZORVA_PIPE_FILE_ID_SIZE;

struct ContentKind {
    const char* text;
    int32_t kind;
    int32_t codec;
};
// Matched by exact, case-sensitive comparison. A codec of -1 means that the text names no codec.
constexpr ContentKind kContentKinds[] = {
    {"image/avc", kKXMediaEs, 100},
    {"image/hevc", kKXMediaEs, 101},
    {"image/jpeg", kKXMediaEs, 102},
    {"video/rtp", kKXMediaRtpFrames, -1},
};

// A value of 0 leaves the type the session sent, any other value replaces it. Kind 10, for
// example, reaches the engine as sub code 21 with type 1.
struct NoticeSubCode {
    int kind;
    int subCode;
    int32_t value;
};
constexpr NoticeSubCode kNoticeSubCodes[] = {
    {1, 11, 0}, {3, 3, 0},  {4, 12, 0},  {5, 13, 0},  {6, 16, 0},
    {7, 17, 0}, {8, 20, 0}, {10, 21, 1}, {11, 25, 0},
};

// The HTTP statuses of a -2 session error.
struct StatusCode {
    uint32_t status;
    int code;
};
// 401 and 503 are not listed because their results are not fixed: one depends on the caller, the
// other on the second payload word.
constexpr StatusCode kStatusCodes[] = {{404, kKXSourceNotFound}, {429, kKXSourceTooManyRequests}};
constexpr uint32_t kStatusUnauthorized = 401;
constexpr uint32_t kStatusUnavailable = 503;

// Two MPEG-TS null packets mark a quality change in a byte stream; four bytes twice mark it in
// a framed RTP stream.
constexpr int kNullPacketSize = 188;
constexpr uint8_t kNullPacketHead[] = {0x47, 0x1F, 0xFF, 0x10, 0xF0};
constexpr uint8_t kRtpQualityMarker[] = {0x40, 0x03, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00};

// Parsing stops at the first character that is not a digit: "12ab" gives 12, and text without
// leading digits gives 0.
uint64_t decimalId(const char* text) {
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

// The NUL-terminated text at the buffer's position (at most `size` - 1 characters kept);
// moves past its NUL, or to the end when there is none.
void readText(KXWByteBuffer* buffer, char* out, int size) {
    int n = 0;
    while (KXWByteBufferRemaining(buffer) > 0) {
        const uint8_t c = KXWByteBufferGetU8(buffer);
        if (c == 0) {
            break;
        }
        // Characters beyond the limit are still read, only not stored, so that the position ends
        // behind the NUL and the next field is read from the right place. With a size of 4,
        // "abcdef" is kept as "abc".
        if (n < size - 1) {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
}

// A new channel or type list replaces the old one whole: no entry of a longer earlier list
// stays behind its count.
void clearLists(ZORVANETWORKPIPEREQUEST* r) {
    std::memset(r->aiChannels, 0, sizeof(r->aiChannels));
    std::memset(r->auiTypes, 0, sizeof(r->auiTypes));
}

}  // namespace

// Only code -2 looks at the payload, which starts with two big-endian words: a status and a sub
// code. Codes from 0 up become kKXSourceFailed, and negative codes without a rule here pass
// through unchanged, so -7 stays -7. The caller chooses through `unauthorized` what a 401 means to
// it.
int ZorvaNetServiceMapSessionError(int code, const char* payload, int length, int unauthorized) {
    if (code == -4) {
        return kKXSourceBroken;
    }
    if (code == -3) {
        return kKXSourceTimeout;
    }
    if (code >= 0) {
        return kKXSourceFailed;
    }
    if (code != -2) {
        return code;
    }
    if (payload == nullptr || length < 8) {
        return kKXSourceFailed;
    }
    KXWByteBuffer buffer;
    KXWByteBufferInit(reinterpret_cast<uint8_t*>(const_cast<char*>(payload)), 0, length, length,
                      &buffer);
    const uint32_t status = KXWByteBufferGetU32BE(&buffer);
    const uint32_t sub = KXWByteBufferGetU32BE(&buffer);
    if (status == kStatusUnauthorized) {
        return unauthorized;
    }
    if (status == kStatusUnavailable) {
        // Sub codes 1 to 7 get results of their own, so 3 gives -1027; 0 or 8 gives
        // kKXSourceUnavailable. The range is tested on the unsigned word, so the cast to int
        // cannot turn a large value negative.
        return sub >= 1 && sub <= 7 ? -1024 - static_cast<int>(sub) : kKXSourceUnavailable;
    }
    for (const StatusCode& s : kStatusCodes) {
        if (s.status == status) {
            return s.code;
        }
    }
    return kKXSourceFailed;
}

// Both outputs are set before the search, so null or unknown text still leaves a defined result,
// kKXMediaTs without a codec. "image/hevc" gives kKXMediaEs and 101.
void ZorvaNetServiceContentKind(const char* text, int32_t* kind, int32_t* codec) {
    *kind = kKXMediaTs;
    *codec = -1;
    for (const ContentKind& c : kContentKinds) {
        if (text != nullptr && std::strcmp(text, c.text) == 0) {
            *kind = c.kind;
            *codec = c.codec;
            return;
        }
    }
}

// For a kind without an entry the result is -1 and *value stays untouched, so the caller has to
// initialise it.
int ZorvaNetServiceNoticeSubCode(int kind, int32_t* value) {
    for (const NoticeSubCode& n : kNoticeSubCodes) {
        if (n.kind == kind) {
            *value = n.value;
            return n.subCode;
        }
    }
    return -1;
}

ZorvaNetServiceDataSource::ZorvaNetServiceDataSource(NetServiceContext* context,
                                                     const char* deviceId, const char* parentId,
                                                     int mode, int accessFlags)
    : m_context(context) {
    // Must come before the fields are filled. It also leaves the share pointers null, which
    // cJSON_Delete accepts in the destructor if nothing was ever set.
    std::memset(&m_request, 0, sizeof(m_request));
    std::memset(m_stats, 0, sizeof(m_stats));
    m_request.ullDeviceID = decimalId(deviceId);
    m_request.llSecondID = static_cast<int64_t>(decimalId(parentId));
    m_request.usType = static_cast<uint16_t>(mode);
    m_request.ucTryTypes = static_cast<uint8_t>(accessFlags);
    mediaType = kKXMediaUnknown;
    if (MBUFFERInit(nullptr, ZORVA_SOURCE_VIDEO_QUEUE_BYTES, &m_video) != 0 ||
        MBUFFERInit(nullptr, ZORVA_SOURCE_AUDIO_QUEUE_BYTES, &m_audio) != 0 ||
        MBUFFERSYSBufferInit(nullptr, 0, 0, ZORVA_SOURCE_RECEIVE_BYTES, &m_receive) != 0) {
        KXWLogPrint(kLogModule, 1, "ZorvaNetServiceDataSource(%p): buffers not allocated\n",
                    static_cast<void*>(this));
    }
    KXWMsgQueueInit(1, 0, ZORVA_CONSUMER_QUEUE_MESSAGES, KXW_MSG_MAX_PAYLOAD, &m_commands);
    KXWMsgQueueInit(1, 0, ZORVA_CONSUMER_QUEUE_MESSAGES, KXW_MSG_MAX_PAYLOAD, &m_replies);
    if (context != nullptr) {
        // A settled session waits for its link and timers only: a command must wake it.
        KXWMsgQueueSetEvents(context->GetWakeEvent(), nullptr, &m_commands);
    }
}

ZorvaNetServiceDataSource::~ZorvaNetServiceDataSource() {
    cJSON_Delete(m_request.pShareList);
    cJSON_Delete(m_request.pShareInfo);
    // m_registered decides here and not m_handle: the handle goes back to -1 as soon as the
    // registration is confirmed, while the session still holds its pointers.
    if (m_registered != 0 && m_context != nullptr) {
        // Stopped whatever it was doing: a session that already let go never reads the stop.
        if (m_handle != -1) {
            m_context->PostMessage(m_handle);
            m_handle = -1;
        }
        SendCommand(NETSERVICE_CMD_STOP, 0);
        if (ZorvaNetServiceAwaitDetach(m_context, &m_replies, "ZorvaNetServiceDataSource", this) !=
            0) {
            // Leaving here skips all the calls that free memory. The session may still write
            // through its pointers, and memory that stays allocated does less harm than writes
            // into freed memory.
            return;
        }
    }
    KXWMsgQueueDestroy(&m_commands);
    KXWMsgQueueDestroy(&m_replies);
    MBUFFERSYSBufferReset(1, &m_receive);
    MBUFFERReset(1, &m_audio);
    MBUFFERReset(1, &m_video);
    delete m_buffers;
}

// The linker holds addresses of this object's members, not copies, so they must stay valid until
// the session has detached. Audio is consumer 0 and video consumer 1, the same numbers MoveData
// passes to MoveFrames.
ZorvaNetServiceLinker ZorvaNetServiceDataSource::MakeLinker() {
    ZorvaNetServiceLinker linker{};
    linker.pDataRing = &m_receive;
    linker.pConsumer0 = &m_audio;
    linker.pConsumer1 = &m_video;
    linker.pEventQueue = &m_replies;
    linker.pCommandQueue = &m_commands;
    return linker;
}

// Returns 0 once the command is queued, -1 for a length out of range, else the queue's own error.
// `owner` and `self` serve only the log line, which lets different consumers share the function.
int ZorvaNetServicePostCommand(KXWMsgQueue* queue, const char* owner, const void* self, int id,
                               int param, int type, int64_t value, const void* payload,
                               int length) {
    if (length < 0 || length > KXW_MSG_MAX_PAYLOAD) {
        return -1;
    }
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iArg = KXPlayerNextSequence();
    record.msg.iParam0 = param;
    record.msg.iParam1 = type;
    record.msg.llParam = value;
    record.msg.iDataLen = length;
    // A command without a payload may pass null, so the pointer is not touched at length 0.
    if (length > 0) {
        std::memcpy(record.data, payload, static_cast<size_t>(length));
    }
    const int result = KXWMsgQueuePut(&record.msg, queue);
    if (result != 0) {
        KXWLogPrint(kLogModule, 2, "%s(%p): command %d not queued (%d)\n", owner, self, id, result);
    }
    return result;
}

// Returns 0 when the caller may free what the session pointed to, and -1 when it has to keep it.
// Detach answers 1 if nothing needs waiting for and 0 if the session will confirm with an event;
// any other answer goes straight to the failure below.
int ZorvaNetServiceAwaitDetach(NetServiceContext* context, KXWMsgQueue* eventQueue,
                               const char* owner, const void* self) {
    // The engine's event is taken off the queue first, so that replies posted during the wait no
    // longer signal it.
    KXWMsgQueueSetEvents(nullptr, nullptr, eventQueue);
    const int asked = context->Detach(eventQueue);
    if (asked == 1) {
        return 0;
    }
    if (asked == 0) {
        // Whatever else the session posted meanwhile goes unread: nobody steps the consumer now.
        const uint64_t begin = KXWGetTickCount();
        KXWMsgRecord event{};
        // It sleeps only when the queue is empty, so a backlog of older events is drained without
        // delay until the detach event turns up. The time limit is checked before each take, so a
        // steady flow of other events cannot prolong the wait.
        while (KXWGetTickCount() - begin < static_cast<uint64_t>(ZORVA_CONSUMER_DETACH_LIMIT_MS)) {
            if (KXWMsgQueueTake(&event.msg, eventQueue) != 0) {
                KXWSleep(1);
            } else if (event.msg.iID == NETSERVICE_EVT_DETACHED) {
                return 0;
            }
        }
    }
    KXWLogPrint(kLogModule, 1, "%s(%p): its session did not let go of it, its buffers stay\n",
                owner, self);
    return -1;
}

int ZorvaNetServiceDataSource::SendCommand(int id, int param, int type, int64_t value,
                                           const void* payload, int length) {
    return ZorvaNetServicePostCommand(&m_commands, "ZorvaNetServiceDataSource", this, id, param,
                                      type, value, payload, length);
}

// Without a connection the source is idle at once. Otherwise this only asks: the state changes
// when the stopped or cancelled event is applied, so Process has to be called until then.
int ZorvaNetServiceDataSource::Close() {
    if (m_connected == 0) {
        state = KX_SOURCE_IDLE;
        return 0;
    }
    // A handle that is still set belongs to a registration whose confirmation has not been applied
    // yet. Resetting it keeps the destructor from posting it a second time.
    if (m_handle != -1 && m_context != nullptr) {
        m_context->PostMessage(m_handle);
        m_handle = -1;
    }
    SendCommand(NETSERVICE_CMD_STOP, 0);
    return 0;
}

int ZorvaNetServiceDataSource::SetWakeEvent(KXWEvent* event) {
    // One event covers both a new reply and new bytes in the receive ring, as Process has work to
    // do in either case.
    KXWMsgQueueSetEvents(event, nullptr, &m_replies);
    MBUFFERSYSBufferSetWriteEvent(event, &m_receive);
    return 0;
}

int ZorvaNetServiceDataSource::IsIdle() {
    // KX_SOURCE_CLOSE never counts as idle, even with an empty ring: one more step must still
    // switch to KX_SOURCE_IDLE and report the end result.
    return KXWMsgQueueIsEmpty(1, &m_replies) != 0 && state != KX_SOURCE_CLOSE &&
                   MBUFFERSYSBufferDataSize(&m_receive) == 0
               ? 1
               : 0;
}

void ZorvaNetServiceDataSource::SetSpeedText() {
    std::snprintf(m_request.szScale, sizeof(m_request.szScale), "%d/%d", speedNumerator,
                  speedDenominator);
}

// ---- Session events ----

void ZorvaNetServiceDataSource::WriteQualityMarker() {
    KXPlayerOutputSlot* main = MainOutput();
    if (main == nullptr || main->ring == nullptr) {
        return;
    }
    // Written only where the whole marker fits: a cut one would break the stream.
    const int32_t room = MBUFFERSYSBufferFreeSize(main->ring);
    // The test covers both packets, 376 bytes, so the marker goes in whole or not at all.
    if (mediaType == kKXMediaTs && room >= 2 * kNullPacketSize) {
        uint8_t packet[kNullPacketSize];
        // The head overwrites the first 5 bytes; the other 183 stay 0xFF as filling.
        std::memset(packet, 0xFF, sizeof(packet));
        std::memcpy(packet, kNullPacketHead, sizeof(kNullPacketHead));
        MBUFFERSYSBufferWrite(packet, sizeof(packet), main->ring);
        MBUFFERSYSBufferWrite(packet, sizeof(packet), main->ring);
    } else if (mediaType == kKXMediaRtpFrames &&
               room >= static_cast<int32_t>(sizeof(kRtpQualityMarker))) {
        MBUFFERSYSBufferWrite(kRtpQualityMarker, sizeof(kRtpQualityMarker), main->ring);
        CopyToOtherOutputs(main, kRtpQualityMarker, sizeof(kRtpQualityMarker));
    }
}

// Returns 1 when `message` has been filled for the engine and 0 when the event was used up here. A
// nonzero *result makes Process return at once, without a step.
int ZorvaNetServiceDataSource::ApplyEvent(KXWMsgRecord* event, int* result) {
    KXWMsg& e = event->msg;
    switch (e.iID) {
        case NETSERVICE_EVT_REGISTERED:
            // The registration is confirmed, so a later Close needs only the stop command and no
            // longer posts the handle.
            m_handle = -1;
            return 0;
        case NETSERVICE_EVT_CANCELLED:
        case NETSERVICE_EVT_STOPPED:
            state = KX_SOURCE_IDLE;
            // With this cleared, the next start registers a new session instead of resuming the
            // old one.
            m_connected = 0;
            return 0;
        case NETSERVICE_EVT_ERROR:
            state = KX_SOURCE_CLOSE;
            // The latch holds back later start steps. m_connected stays set, unlike after a normal
            // end, so Close still sends the session a stop.
            m_errorLatch = 1;
            *result = ZorvaNetServiceMapSessionError(
                e.iParam0, event->data, std::min(e.iDataLen, KXW_MSG_MAX_PAYLOAD), kKXSourceBroken);
            KXWLogPrint(kLogModule, 2, "ZorvaNetServiceDataSource(%p): session error %d -> %d\n",
                        static_cast<void*>(this), e.iParam0, *result);
            return 0;
        case NETSERVICE_EVT_FINISHED:
            state = KX_SOURCE_CLOSE;
            m_connected = 0;
            // The end is only noted here. Bytes still in the receive ring go out first, and
            // MoveData returns this value once the ring is empty; reporting it now would cut off
            // the tail of the stream.
            m_endResult = kKXSourceEnd;
            return 0;
        case NETSERVICE_EVT_NOTICE: {
            if (e.iParam0 == NETSERVICE_NOTICE_CONTENT_TYPE) {
                char text[kFileIdSize + 1];
                // Clamped on both sides: a negative length would become a huge size_t in the
                // memcpy, and one byte must stay free for the NUL, which the payload need not
                // contain.
                const int n = std::max(0, std::min(e.iDataLen, kFileIdSize));
                std::memcpy(text, event->data, static_cast<size_t>(n));
                text[n] = '\0';
                ZorvaNetServiceContentKind(text, &mediaType, &videoCodec);
                *result = kKXSourceMediaKnown;
                return 0;
            }
            int32_t value = 0;
            const int subCode = ZorvaNetServiceNoticeSubCode(e.iParam0, &value);
            // Notices without a sub code are dropped here and never reach the engine.
            if (subCode < 0) {
                return 0;
            }
            // A finished seek is reported by a fresh message without the session's payload. The
            // other notices keep their payload and get a new ID and sub code.
            if (e.iParam0 == NETSERVICE_NOTICE_SEEK_DONE) {
                KXPlayerMsgInit(&message, ZORVA_ENGINE_NOTIFY, 0, subCode, 0, 0);
            } else {
                std::memcpy(&message, event, sizeof(message));
                message.id = ZORVA_ENGINE_NOTIFY;
                message.param = subCode;
                if (value != 0) {
                    message.type = value;
                }
            }
            return 1;
        }
        case NETSERVICE_EVT_QUALITY_CHANGED:
            std::memcpy(&message, event, sizeof(message));
            message.id = ZORVA_SOURCE_MSG_CHANGE_QUALITY;
            message.param = e.iParam0;
            // Written while the event is handled, before the step of the same Process call. The
            // marker thus lands behind the bytes already moved and ahead of those the step moves
            // next.
            WriteQualityMarker();
            return 1;
        case kEventChannelsDone:
            KXPlayerMsgInit(&message, ZORVA_ENGINE_CHANNELS, 0, 0, 0, 0);
            return 1;
        case kEventIgnored:
            return 0;
        case NETSERVICE_EVT_RESTART:
            // Process goes on to StepState in the same call, so unless the error latch is set the
            // new registration follows at once.
            m_connected = 0;
            state = KX_SOURCE_START;
            return 0;
        default:
            std::memcpy(&message, event, sizeof(message));
            return 1;
    }
}

// ---- One step ----

int ZorvaNetServiceDataSource::Process(int* didWork) {
    // Handles one event per call, then one step. A filled message outranks the step's result,
    // which would be lost, so StepState is told about it and puts off any result the engine must
    // see.
    int result = 0;
    int forwarded = 0;
    KXWMsgRecord event{};
    if (KXWMsgQueueTake(&event.msg, &m_replies) == 0) {
        if (didWork != nullptr) {
            *didWork = 1;
        }
        forwarded = ApplyEvent(&event, &result);
        if (result != 0) {
            return result;
        }
    }
    const int stepped = StepState(forwarded);
    return forwarded != 0 ? kKXSourceMessage : stepped;
}

// Pause and seek send their command once and then move to KX_SOURCE_HALTED, which does nothing
// here; without that change each step would send the command again.
int ZorvaNetServiceDataSource::StepState(int forwarded) {
    switch (state) {
        case KX_SOURCE_START:
            // A start waits while a forwarded message holds the slot, so result 8 is not lost.
            if (m_errorLatch != 0 || forwarded != 0) {
                return 0;
            }
            // A session that exists already is resumed, as after a pause; a second registration
            // would hand out the same buffers twice.
            if (m_connected != 0) {
                SendCommand(NETSERVICE_CMD_RESUME);
                state = KX_SOURCE_RUNNING;
                return 0;
            }
            m_connected = 1;
            if (m_context != nullptr) {
                const ZorvaNetServiceLinker linker = MakeLinker();
                m_handle = m_context->RegisterSession(&linker, &m_request);
                // Once set it stays set, even if a later registration fails, because an earlier
                // session may still hold the pointers.
                m_registered = m_registered != 0 || m_handle >= 0 ? 1 : 0;
            }
            m_connectionState = ZORVA_SOURCE_CONNECTING;
            eventValue = m_connectionState;
            // The whole request travels as payload. It must stay within KXW_MSG_MAX_PAYLOAD, or
            // SendCommand refuses it and the session gets no start.
            SendCommand(NETSERVICE_CMD_START, 0, 0, 0, &m_request, sizeof(m_request));
            state = KX_SOURCE_RUNNING;
            return kKXSourceTextAndValue;
        case KX_SOURCE_PAUSE:
            SendCommand(NETSERVICE_CMD_PAUSE);
            state = KX_SOURCE_HALTED;
            return 0;
        case KX_SOURCE_SEEK:
            // Kept in the request as well as sent, so that a session registered again later starts
            // from the new position.
            m_request.llStartTime = startPosition;
            // A speed of 0/0 keeps the speed text the session has.
            if (speedNumerator != 0 && speedDenominator != 0) {
                SetSpeedText();
            }
            // The speed goes out as it is, 0/0 included; only the text in the request is protected
            // from it.
            SendCommand(NETSERVICE_CMD_SEEK, speedNumerator, speedDenominator,
                        m_request.llStartTime);
            state = KX_SOURCE_HALTED;
            return 0;
        case KX_SOURCE_RUNNING:
        case KX_SOURCE_CLOSE:
            return MoveData(forwarded);
        default:
            return 0;
    }
}

// Moves queued frames first, then at most one block of bytes from the receive ring. While the
// state is KX_SOURCE_CLOSE it goes on until the ring is empty.
int ZorvaNetServiceDataSource::MoveData(int forwarded) {
    KXPlayerOutputSlot* main = MainOutput();
    if (main != nullptr && (main->video != nullptr || main->audio != nullptr)) {
        // A single queued frame stays where it is until another one joins it.
        if (MBUFFERCount(&m_video) > 1) {
            MoveFrames(&m_video, 1);
        }
        if (MBUFFERCount(&m_audio) > 1) {
            MoveFrames(&m_audio, 0);
        }
    }
    const int32_t waiting = MBUFFERSYSBufferDataSize(&m_receive);
    if (waiting <= 0) {
        // With a forwarded message the end waits for a later step, since Process would return
        // kKXSourceMessage in its place and the end would go unreported.
        if (state == KX_SOURCE_CLOSE && forwarded == 0) {
            state = KX_SOURCE_IDLE;
            return m_endResult;
        }
        return 0;
    }
    if (main == nullptr || main->ring == nullptr) {
        return 0;
    }
    int32_t room = MBUFFERSYSBufferFreeSize(main->ring);
    const int32_t shared = MainOutputFree();
    // A negative value sets no limit. With 5000 bytes waiting, 3000 free in the ring and 2000 free
    // overall, at most 2000 are moved, or fewer if the block size is smaller.
    if (shared >= 0) {
        room = std::min(room, shared);
    }
    const int32_t n = std::min({waiting, room, kKXSourceBlockBytes});
    if (n <= 0) {
        return 0;
    }
    if (m_connectionState < ZORVA_SOURCE_RECEIVING && state != KX_SOURCE_CLOSE) {
        // The first bytes wait for a step without a forwarded message, so the engine learns
        // that media flows before it gets any.
        if (forwarded != 0) {
            return 0;
        }
        m_connectionState = ZORVA_SOURCE_RECEIVING;
        eventValue = m_connectionState;
        return kKXSourceTextAndValue;
    }
    // Read through the ring's own copy: the session may discard the ring at a seek meanwhile,
    // and a pointer into it would not be safe across that.
    if (MBUFFERSYSBufferRead(m_block, n, &m_receive) != 0) {
        return 0;
    }
    // Only the first two entries count bytes, and only in state 2, which SetStatistics enters with
    // a new state of 3.
    for (int i = 0; i < 2; ++i) {
        if (m_stats[i].state == 2) {
            m_stats[i].counter += n;
        }
    }
    m_totalBytes += n;
    MBUFFERSYSBufferWrite(m_block, n, main->ring);
    CopyToOtherOutputs(main, m_block, n);
    // A negative position means none yet and counts as 0: after -1, a block of 500 bytes gives 500
    // and not 499.
    bytePosition = std::max<int64_t>(bytePosition, 0) + n;
    return 0;
}

// ---- Stream commands ----

int ZorvaNetServiceDataSource::HandleMessage(const KXPlayerMsg* msg) {
    // The open messages only change m_request and take effect when a session is next registered.
    // Quality change and keepalive also send a command, so they reach a running session. IDs
    // without a case return 0.
    if (msg == nullptr) {
        return -1;
    }
    // The payload is read through a copy, which leaves the caller's const message unchanged.
    KXPlayerMsg copy = *msg;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    switch (msg->id) {
        case ZORVA_SOURCE_MSG_CHANGE_QUALITY:
            // Stored as well as sent, so that a session registered later asks for the same
            // quality.
            m_request.ucQuality = static_cast<uint8_t>(msg->param);
            return SendCommand(NETSERVICE_CMD_CHANGE_QUALITY, msg->param);
        case ZORVA_SOURCE_MSG_OPEN_PREVIEW: {
            const uint32_t stream = KXWByteBufferGetU32BE(&buffer);
            const uint32_t channel = KXWByteBufferGetU32BE(&buffer);
            // Checked before anything is assigned, so a payload that is too short leaves the
            // request as it was.
            if (KXWByteBufferOverrun(&buffer) != 0) {
                return -1;
            }
            m_request.ucQuality = static_cast<uint8_t>(stream);
            m_request.aiChannels[0] = static_cast<int32_t>(channel);
            m_request.ucChannelCount = 1;
            return 0;
        }
        case ZORVA_SOURCE_MSG_OPEN_PLAYBACK:
            m_request.llStartTime = msg->value;
            return 0;
        case ZORVA_SOURCE_MSG_KEEPALIVE:
            m_request.aiChannels[0] = msg->param;
            m_request.ucChannelCount = 1;
            return SendCommand(NETSERVICE_CMD_KEEPALIVE);
        case ZORVA_SOURCE_MSG_OPEN_DOWNLOAD: {
            // Decoded into a copy that replaces m_request only at the end, so none of the -1
            // returns leaves a half-changed request.
            ZORVANETWORKPIPEREQUEST r = m_request;
            clearLists(&r);
            r.sClientID = static_cast<int16_t>(KXWByteBufferGetU32BE(&buffer));
            uint32_t channels = KXWByteBufferGetU32BE(&buffer);
            // The count comes from the payload and has to be checked before the loop, which would
            // otherwise write past aiChannels.
            if (channels > ZORVA_PIPE_CHANNELS) {
                return -1;
            }
            for (uint32_t i = 0; i < channels; ++i) {
                r.aiChannels[i] = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            }
            r.ucChannelCount = static_cast<uint8_t>(channels);
            r.llStartTime = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
            r.llEndTime = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
            r.ucMediaType = static_cast<uint8_t>(KXWByteBufferGetU32BE(&buffer));
            r.iInterval = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            std::memset(r.szFileID, 0, sizeof(r.szFileID));
            // The flag word is in the payload only when the media type is not 3. For type 3 the
            // short circuit leaves it unread, and the next word is already the type count.
            if (r.ucMediaType != 3 && KXWByteBufferGetU32BE(&buffer) == 1) {
                readText(&buffer, r.szFileID, sizeof(r.szFileID));
            }
            const uint32_t types = KXWByteBufferGetU32BE(&buffer);
            if (types > ZORVA_PIPE_TYPES) {
                return -1;
            }
            for (uint32_t i = 0; i < types; ++i) {
                r.auiTypes[i] = KXWByteBufferGetU32BE(&buffer);
            }
            r.ucTypeCount = static_cast<uint8_t>(types);
            if (KXWByteBufferOverrun(&buffer) != 0) {
                return -1;
            }
            m_request = r;
            return 0;
        }
        case ZORVA_SOURCE_MSG_OPEN_FILE: {
            const uint32_t client = KXWByteBufferGetU32BE(&buffer);
            const uint32_t channel = KXWByteBufferGetU32BE(&buffer);
            // Covers the two numbers only. The text needs no check, as readText ends at the end of
            // the buffer even without a NUL.
            if (KXWByteBufferOverrun(&buffer) != 0) {
                return -1;
            }
            m_request.sClientID = static_cast<int16_t>(client);
            m_request.aiChannels[0] = static_cast<int32_t>(channel);
            m_request.ucChannelCount = 1;
            readText(&buffer, m_request.szFileID, sizeof(m_request.szFileID));
            return 0;
        }
        default:
            return 0;
    }
}

int ZorvaNetServiceDataSource::Forward(const KXPlayerMsg* msg) {
    return ChangeChannels(msg);
}

int ZorvaNetServiceDataSource::Configure(const KXPlayerMsg* msg) {
    return OpenPlayback(msg);
}

int ZorvaNetServiceDataSource::ChangeChannels(const KXPlayerMsg* msg) {
    // The copy below takes a full 544-byte record whatever the length says, so `msg` must point to
    // a complete message.
    if (msg == nullptr || msg->length < 0 || msg->length > KXW_MSG_MAX_PAYLOAD) {
        return -1;
    }
    KXWMsgRecord record;
    std::memcpy(&record, msg, sizeof(record));
    // Only the ID and the consumed count change. The payload and the engine's other fields go to
    // the session unparsed.
    record.msg.iID = NETSERVICE_CMD_CHANNELS;
    record.msg.iConsumed = 0;
    return KXWMsgQueuePut(&record.msg, &m_commands);
}

int ZorvaNetServiceDataSource::OpenPlayback(const KXPlayerMsg* msg) {
    if (msg == nullptr) {
        return -1;
    }
    KXPlayerMsg copy = *msg;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    // As with a download, a copy is filled and taken over only when everything was read. The order
    // differs, though: here the types come before the channels.
    ZORVANETWORKPIPEREQUEST r = m_request;
    clearLists(&r);
    r.sClientID = static_cast<int16_t>(KXWByteBufferGetU32BE(&buffer));
    // These two fields, 12 bytes together, are not used but must be read to reach the type count.
    KXWByteBufferGetU64BE(&buffer);
    KXWByteBufferGetU32BE(&buffer);
    const uint32_t types = KXWByteBufferGetU32BE(&buffer);
    if (types > ZORVA_PIPE_TYPES) {
        return -1;
    }
    for (uint32_t i = 0; i < types; ++i) {
        r.auiTypes[i] = KXWByteBufferGetU32BE(&buffer);
    }
    r.ucTypeCount = static_cast<uint8_t>(types);
    const uint32_t channels = KXWByteBufferGetU32BE(&buffer);
    if (channels > ZORVA_PIPE_CHANNELS) {
        return -1;
    }
    for (uint32_t i = 0; i < channels; ++i) {
        r.aiChannels[i] = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    }
    r.ucChannelCount = static_cast<uint8_t>(channels);
    const int32_t numerator = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    const int32_t denominator = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    r.llMultitransID = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
    if (KXWByteBufferOverrun(&buffer) != 0) {
        return -1;
    }
    // A numerator of 1 and a denominator of 2 give "1/2". The source's own speed fields stay as
    // they are.
    std::snprintf(r.szScale, sizeof(r.szScale), "%d/%d", numerator, denominator);
    m_request = r;
    return 0;
}

// ---- Statistics ----

int ZorvaNetServiceDataSource::SetStatistics(int type, int newState, int64_t value,
                                             const char* text) {
    // Type 1 uses entry 0 with code 66, type 2 entry 1 with code 65, type 8 entry 2 with code 67.
    // The code later selects the payload layout in GetStatistics.
    int index = -1;
    int32_t code = 0;
    if (type == 1) {
        index = 0;
        code = 66;
    } else if (type == 2) {
        index = 1;
        code = 65;
    } else if (type == 8) {
        index = 2;
        code = 67;
    } else {
        return -1;
    }
    Statistics& e = m_stats[index];
    const int64_t now = static_cast<int64_t>(KXWGetTickCount());
    e.code = code;
    // Starts the counting and is stored as state 2. An entry in state 0 ignores it, though the
    // call still returns 0, so another state has to be set first.
    if (newState == 3) {
        if (e.state != 0) {
            e.time = now;
            e.value = value;
            e.state = 2;
        }
        return 0;
    }
    // Clears the counter but keeps time, value and text.
    if (newState == 4) {
        e.counter = 0;
        e.state = 4;
        return 0;
    }
    e.state = newState;
    e.time = now;
    e.value = value;
    std::snprintf(e.text, sizeof(e.text), "%s", text != nullptr ? text : "");
    return 0;
}

int ZorvaNetServiceDataSource::GetEvent(KXPlayerMsg* msg, int32_t index) {
    return GetStatistics(msg, index);
}

// An entry in state 1 can be fetched at once. In state 2 or 4 it is held back with -11 until the
// source is idle, so that the counter is final. An entry in state 0 has nothing to report and also
// gives -11.
int ZorvaNetServiceDataSource::GetStatistics(KXPlayerMsg* msg, int index) {
    if (msg == nullptr || index < 0 || index >= ZORVA_SOURCE_STATISTICS) {
        return -1;
    }
    Statistics& e = m_stats[index];
    if (e.state == 2 || e.state == 4) {
        if (state != KX_SOURCE_IDLE) {
            return -11;
        }
        // The report then carries the time it was fetched, not the time the entry was set.
        e.time = static_cast<int64_t>(KXWGetTickCount());
    } else if (e.state != 1) {
        return -11;
    }
    msg->param = e.code;
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(msg, &buffer);
    // The order of the fields is what the receiver has to read. Code 66 adds the total bytes, 65
    // starts with the text, and the default layout ends with the connection state.
    switch (e.code) {
        case 66:
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.value), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(m_totalBytes), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.time), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.counter), &buffer);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(state), &buffer);
            break;
        case 65:
            KXWByteBufferPutCString(e.text, &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.value), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.time), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.counter), &buffer);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(state), &buffer);
            break;
        default:
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.value), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.time), &buffer);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(e.counter), &buffer);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(state), &buffer);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(m_connectionState), &buffer);
            break;
    }
    KXPlayerMsgEndPayload(msg, &buffer);
    // Fetching uses the entry up: a second call gives -11 until SetStatistics fills it again.
    e.state = 0;
    e.counter = 0;
    return 0;
}
