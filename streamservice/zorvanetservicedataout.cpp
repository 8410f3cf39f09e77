/*
 * Drives one outgoing media session, such as an upload or a talk, between the player and a
 * NetServiceContext. The constructor, SetTalkParameter and HandleMessage fill m_request, and Open
 * only marks the wish to start. Process then registers the session and posts the start command
 * once an input ring exists. Commands leave through m_commands and session events return through
 * m_replyQueue, where ApplyEvent turns them into state changes and player messages. Process must
 * be called repeatedly, as it also sends the stop while closing. The destructor waits for the
 * session to detach before it frees the queues they share.
 */
#include "streamservice/zorvanetservicedataout.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "streamservice/netservicecontext.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kLogModule = 12;
constexpr int32_t kStateClosed = 0;
constexpr int32_t kStateRunning = 1;
constexpr int32_t kStateOpenRequested = 3;
// Only compared here: none of these methods puts m_state into closing.
constexpr int32_t kStateClosing = 6;
// Stored in m_closeStep, not in m_state, so sharing the value 3 with kStateOpenRequested causes no
// clash.
constexpr int32_t kOutputFinished = 3;
constexpr int32_t kSubOutput = 2;
constexpr int32_t kNotifyStarted = 21;
constexpr int32_t kNotifyProgramPlaying = 4;
constexpr int32_t kEndValue = 2;
// Matched against a notice's iParam0; the player is then told kNotifyStarted, so 10 coming in
// becomes 21 going out.
constexpr int kNoticeStarted = 10;

// Null or text without leading digits gives 0. Parsing stops at the first other character, so
// "12ab" gives 12.
uint64_t decimalId(const char* text) {
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

}  // namespace

ZorvaNetServiceDataOut::ZorvaNetServiceDataOut(NetServiceContext* context, const char* deviceId,
                                               const char* parentId, int mode, int accessFlags)
    : m_context(context) {
    std::memset(&m_request, 0, sizeof(m_request));
    m_request.ullDeviceID = decimalId(deviceId);
    m_request.llSecondID = static_cast<int64_t>(decimalId(parentId));
    m_request.usType = static_cast<uint16_t>(mode);
    m_request.ucTryTypes = static_cast<uint8_t>(accessFlags);
    KXWMsgQueueInit(1, 0, ZORVA_CONSUMER_QUEUE_MESSAGES, KXW_MSG_MAX_PAYLOAD, &m_commands);
    KXWMsgQueueInit(1, 0, ZORVA_CONSUMER_QUEUE_MESSAGES, KXW_MSG_MAX_PAYLOAD, &m_replyQueue);
    if (context != nullptr) {
        // A settled session waits for its link and timers only: a command must wake it.
        KXWMsgQueueSetEvents(context->GetWakeEvent(), nullptr, &m_commands);
    }
}

ZorvaNetServiceDataOut::~ZorvaNetServiceDataOut() {
    cJSON_Delete(m_request.pShareList);
    cJSON_Delete(m_request.pShareInfo);
    if (m_registered != 0 && m_context != nullptr) {
        // Stopped whatever it was doing (a session that already let go never reads the stop):
        // an upload is interrupted, not drained, for nobody feeds it any more.
        CloseSession(m_request.usType == ZORVA_PIPE_KIND_UPLOAD ? 0 : 1);
        // A nonzero result leaves both queues and m_queues undestroyed, because the session was
        // given pointers to the queues through the linker.
        if (ZorvaNetServiceAwaitDetach(m_context, &m_replyQueue, "ZorvaNetServiceDataOut", this) !=
            0) {
            return;
        }
    }
    KXWMsgQueueDestroy(&m_commands);
    KXWMsgQueueDestroy(&m_replyQueue);
    delete m_queues;
}

// The linker only lends raw pointers: the ring and both queues must stay valid for as long as the
// session uses them.
ZorvaNetServiceLinker ZorvaNetServiceDataOut::MakeLinker() {
    ZorvaNetServiceLinker linker{};
    linker.pDataRing = m_input;
    linker.pEventQueue = &m_replyQueue;
    linker.pCommandQueue = &m_commands;
    return linker;
}

int ZorvaNetServiceDataOut::SetTalkParameter(int value) {
    m_request.ucTalkMode = static_cast<uint8_t>(value);
    return 0;
}

int ZorvaNetServiceDataOut::Open() {
    m_state = kStateOpenRequested;
    return 0;
}

// For an upload the stop goes out at once with parameter 0, without waiting for the ring to empty.
// m_closing then keeps Process from sending another one. Other kinds get no stop here; theirs
// comes from Process while closing, or from the destructor.
int ZorvaNetServiceDataOut::Close(int resetState) {
    if (resetState != 0) {
        m_state = kStateClosed;
    }
    if (m_request.usType == ZORVA_PIPE_KIND_UPLOAD && m_closing == 0) {
        m_closing = 1;
        CloseSession(0);
    }
    return 0;
}

int ZorvaNetServiceDataOut::HandleMessage(KXPlayerMsg* msg) {
    if (msg == nullptr) {
        return 0;
    }
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(msg, &buffer);
    if (msg->id == ZORVA_OUT_MSG_CHANNEL) {
        // The first word is read only to step over it: payload 00 00 00 07 00 00 00 02 selects
        // channel 2.
        KXWByteBufferGetU32BE(&buffer);
        const uint32_t channel = KXWByteBufferGetU32BE(&buffer);
        if (KXWByteBufferOverrun(&buffer) == 0) {
            m_request.aiChannels[0] = static_cast<int32_t>(channel);
            m_request.ucChannelCount = 1;
        }
    } else if (msg->id == ZORVA_OUT_MSG_UPLOAD) {
        const uint32_t id = KXWByteBufferGetU32BE(&buffer);
        const uint32_t types = KXWByteBufferGetU32BE(&buffer);
        const uint32_t kind = KXWByteBufferGetU32BE(&buffer);
        // Checked after all three reads, so a payload that is too short leaves the earlier upload
        // fields untouched instead of half replaced.
        if (KXWByteBufferOverrun(&buffer) == 0) {
            m_request.iUploadID = static_cast<int32_t>(id);
            m_request.iUploadTypes = static_cast<int32_t>(types);
            m_request.ucUploadKind = static_cast<uint8_t>(kind);
        }
    }
    return 0;
}

// A queued session event counts as work, since only Process takes it out.
int ZorvaNetServiceDataOut::IsIdle() {
    if (KXWMsgQueueIsEmpty(1, &m_replyQueue) == 0) {
        return 0;
    }
    return KXPlayerDataOut::IsIdle();
}

void ZorvaNetServiceDataOut::SetWakeEvent(KXWEvent* event) {
    KXWMsgQueueSetEvents(event, nullptr, &m_replyQueue);
}

int ZorvaNetServiceDataOut::SendCommand(int id, int param, const void* payload, int length) {
    return ZorvaNetServicePostCommand(&m_commands, "ZorvaNetServiceDataOut", this, id, param, 0, 0,
                                      payload, length);
}

// The handle is posted at most once per registration, because it is reset to -1 right after. The
// stop command is sent in either case.
void ZorvaNetServiceDataOut::CloseSession(int param) {
    if (m_handle != -1 && m_context != nullptr) {
        m_context->PostMessage(m_handle);
        m_handle = -1;
    }
    SendCommand(NETSERVICE_CMD_STOP, param);
}

// A message that cannot be queued is logged and dropped; callers are not told and carry on with
// their state change.
void ZorvaNetServiceDataOut::PostToEngine(KXPlayerMsg* msg) {
    if (m_replies == nullptr || m_replies->Put(msg) != 0) {
        KXWLogPrint(kLogModule, 2, "ZorvaNetServiceDataOut(%p): message %u not posted\n",
                    static_cast<void*>(this), msg->id);
    }
}

// Returns 2 when the session ended by error or by finishing, which makes Process return at once,
// and 0 otherwise.
int ZorvaNetServiceDataOut::ApplyEvent(KXWMsgRecord* event) {
    KXWMsg& e = event->msg;
    KXPlayerMsg msg;
    switch (e.iID) {
        case NETSERVICE_EVT_REGISTERED:
            // With the handle cleared, a later CloseSession sends just the stop command.
            // m_registered stays set, so the destructor still waits for the detach.
            m_handle = -1;
            return 0;
        case NETSERVICE_EVT_CANCELLED:
        case NETSERVICE_EVT_STOPPED:
            m_started = 0;
            m_closeStep = kOutputFinished;
            return 0;
        case NETSERVICE_EVT_ERROR: {
            m_started = 0;
            const int code = ZorvaNetServiceMapSessionError(
                e.iParam0, event->data, std::min(e.iDataLen, KXW_MSG_MAX_PAYLOAD), kKXSourceFailed);
            // While closing, an error serves as the answer to the close and carries
            // m_closeSequence. At other times it is a failure with a fresh sequence number.
            if (m_state == kStateClosing) {
                KXPlayerMsgInit(&msg, ZORVA_OUT_EVT_STOPPED, m_closeSequence, code, 0, 0);
            } else {
                KXWLogPrint(kLogModule, 2, "netservice data out send status error msg to player\n");
                KXPlayerMsgInit(&msg, ZORVA_OUT_EVT_FAILURE,
                                static_cast<uint32_t>(KXPlayerNextSequence()), kSubOutput, code, 0);
            }
            PostToEngine(&msg);
            m_state = kStateClosed;
            return 2;
        }
        case NETSERVICE_EVT_FINISHED:
            m_started = 0;
            // A regular end uses the same message id as a failure, with kEndValue in the place of
            // the mapped error code.
            KXPlayerMsgInit(&msg, ZORVA_OUT_EVT_FAILURE,
                            static_cast<uint32_t>(KXPlayerNextSequence()), kSubOutput, kEndValue,
                            0);
            PostToEngine(&msg);
            m_state = kStateClosed;
            return 2;
        case NETSERVICE_EVT_NOTICE:
            if (e.iParam0 == NETSERVICE_NOTICE_GREETER_FILE_ID) {
                // Copying the record keeps its payload, and only header fields are rewritten. This
                // relies on both structs sharing one layout.
                std::memcpy(&msg, event, sizeof(msg));
                msg.id = ZORVA_OUT_EVT_UPLOAD_FILE_ID;
                msg.param = e.iParam1;
                PostToEngine(&msg);
            } else if (e.iParam0 == kNoticeStarted) {
                std::memcpy(&msg, event, sizeof(msg));
                msg.id = ZORVA_OUT_EVT_NOTIFY;
                msg.param = kNotifyStarted;
                msg.type = 1;
                PostToEngine(&msg);
            }
            return 0;
        case NETSERVICE_EVT_STARTED: {
            std::memcpy(&msg, event, sizeof(msg));
            msg.id = ZORVA_OUT_EVT_NOTIFY;
            msg.param = kNotifyStarted;
            msg.type = 1;
            PostToEngine(&msg);
            KXPlayerMsgInit(&msg, ZORVA_OUT_EVT_NOTIFY,
                            static_cast<uint32_t>(KXPlayerNextSequence()), kNotifyProgramPlaying, 0,
                            0);
            KXWByteBuffer buffer;
            KXPlayerMsgBeginPayload(&msg, &buffer);
            // The payload is the four bytes 00 00 00 01.
            KXWByteBufferPutU32BE(1, &buffer);
            KXPlayerMsgEndPayload(&msg, &buffer);
            PostToEngine(&msg);
            return 0;
        }
        case NETSERVICE_EVT_RESTART:
            m_started = 0;
            // Since 0 is returned, the same Process call goes on to its start check and registers
            // again if the input ring is set.
            m_state = kStateOpenRequested;
            return 0;
        default:
            std::memcpy(&msg, event, sizeof(msg));
            msg.consumed = 0;
            PostToEngine(&msg);
            return 0;
    }
}

int ZorvaNetServiceDataOut::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    KXWMsgRecord event{};
    // At most one event is taken per call, and before the state checks below, so that they see its
    // effect.
    if (KXWMsgQueueTake(&event.msg, &m_replyQueue) == 0) {
        if (didWork != nullptr) {
            *didWork = 1;
        }
        if (ApplyEvent(&event) == 2) {
            return 2;
        }
    }
    if (m_state == kStateOpenRequested && m_started == 0 && m_input != nullptr) {
        // Blocks a second start until an event clears it.
        m_started = 1;
        if (m_context != nullptr) {
            const ZorvaNetServiceLinker linker = MakeLinker();
            m_handle = m_context->RegisterSession(&linker, &m_request);
            // Sticky across restarts: a first handle of 5 sets it to 1, and a later failed
            // registration of -1 keeps it at 1.
            m_registered = m_registered != 0 || m_handle >= 0 ? 1 : 0;
        }
        SendCommand(NETSERVICE_CMD_START, 0, &m_request, sizeof(m_request));
        m_state = kStateRunning;
        // Reports that the start was requested; the session's own confirmation arrives later as
        // NETSERVICE_EVT_STARTED.
        PostEvent(ZORVA_OUT_EVT_STARTED, kSubOutput, 0);
    } else if (m_state == kStateClosing) {
        // Nothing is running, so there is no stop to send and no event to wait for.
        if (m_started == 0) {
            m_closeStep = kOutputFinished;
        } else if (m_closing == 0) {
            // An upload is sent whole: its stop waits until the session has read every byte.
            const bool draining = m_request.usType == ZORVA_PIPE_KIND_UPLOAD &&
                                  m_input != nullptr && MBUFFERSYSBufferDataSize(m_input) > 0;
            // With 4096 bytes left in an upload's ring this call sends nothing, and a later call
            // that finds 0 sends the stop. The close completes when the stopped or cancelled event
            // sets m_closeStep.
            if (!draining) {
                m_closing = 1;
                CloseSession(1);
            }
        }
    }
    return 0;
}
