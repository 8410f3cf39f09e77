/*
 * Links an RTSP server's sessions to the media engine through message queues. Process hands one
 * waiting server request per call to ServeRequest: a describe request goes to the engine as
 * message 29, and the engine's answer returns through HandleMessage, which stores the session's
 * media info before it queues the reply. An attach request gives the session the output's frame
 * queues and sets m_attached, which ends the trimming of the audio queue in Process. The event
 * given to SetWakeEvent is tied to the server's request queue.
 */
#include "player/io/kxplayerdataoutrtsp.h"

#include <cstring>

#include "bitstream/kx_nal.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "util/net/kxwnetutil.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr uint32_t kMediaInfo = 29;
constexpr uint32_t kSessionEvent = 28;
constexpr int32_t kServerDescribe = 1;
constexpr int32_t kServerAttach = 2;
constexpr int32_t kServerEnded = 3;
constexpr int32_t kServerEvent = 4;

bool validSession(int32_t index) {
    return index >= 0 && index < kRtspServerMaxSessions;
}

}  // namespace

KXPlayerDataOutRTSP::KXPlayerDataOutRTSP(const char* url) : KXPlayerDataOut(url) {
    char host[256] = {};
    char path[512] = {};
    int port = 554;
    // m_port changes only when the URL parses and the port fits 16 bits; a port of 70000 leaves
    // the default 554 in place.
    if (KXWParseRtspUrl(host, sizeof(host), &port, path, sizeof(path), m_url) == 0 && port >= 0 &&
        port <= 65535) {
        m_port = port;
    }
    m_server = std::make_unique<KXRTSPSERVER>(m_port);
}

KXPlayerDataOutRTSP::~KXPlayerDataOutRTSP() {
    // The request queue is reached through the server, so the event has to be detached while the
    // server still exists.
    if (m_wake != nullptr) {
        KXWMsgQueueDetachEvent(m_wake, m_server->GetRequestQueue());
    }
    m_server->Stop();
    m_server.reset();
}

int KXPlayerDataOutRTSP::Open() {
    return m_server->Start() == 0 ? 0 : -1;
}

int KXPlayerDataOutRTSP::Close(int /*resetState*/) {
    m_attached = 0;
    return m_server->Stop() == 0 ? 0 : -1;
}

void KXPlayerDataOutRTSP::SetWakeEvent(KXWEvent* event) {
    m_wake = event;
    KXWMsgQueueSetEvents(event, nullptr, m_server->GetRequestQueue());
}

int KXPlayerDataOutRTSP::HandleMessage(KXPlayerMsg* msg) {
    if (msg->id != kMediaInfo) {
        return 0;
    }
    const int32_t session = msg->param;
    // A payload shorter than the record is dropped before the copy, which would otherwise take in
    // bytes beyond the stated length. The session gets no reply in that case.
    if (!validSession(session) || msg->length < static_cast<int32_t>(sizeof(RTSPMEDIAINFO))) {
        return 0;
    }
    RTSPMEDIAINFO info;
    std::memcpy(static_cast<void*>(&info), msg->payload, sizeof(info));
    // The texts come from another thread's record: they end inside their fields here.
    info.videoEncoding[sizeof(info.videoEncoding) - 1] = 0;
    info.audioEncoding[sizeof(info.audioEncoding) - 1] = 0;
    info.serverAddress[sizeof(info.serverAddress) - 1] = 0;
    info.multicastAddress[sizeof(info.multicastAddress) - 1] = 0;
    m_server->SetSessionMediaInfo(session, &info);
    KXWMsg answer{};
    answer.iID = kServerDescribe;
    answer.iParam0 = session;
    // A description without media is answered 404, not with an empty description.
    answer.iParam1 = msg->type != 0 ? 0 : -1;
    KXWMsgQueuePut(&answer, m_server->GetReplyQueue());
    return 0;
}

void KXPlayerDataOutRTSP::ServeRequest() {
    KXWMsgRecord request{};
    if (KXWMsgQueueTake(&request.msg, m_server->GetRequestQueue()) != 0) {
        return;
    }
    const int32_t session = request.msg.iParam0;
    switch (request.msg.iID) {
        case kServerDescribe: {
            KXPlayerMsg out;
            KXPlayerMsgInit(&out, kMediaInfo, static_cast<uint32_t>(KXPlayerNextSequence()),
                            session, 0, 0);
            // A length outside 0 to kKXPlayerMsgPayloadMax becomes 0: the message still goes out,
            // but with an empty payload instead of a cut one.
            int32_t length = request.msg.iDataLen;
            if (length < 0 || length > kKXPlayerMsgPayloadMax) {
                length = 0;
            }
            std::memcpy(out.payload, request.data, static_cast<size_t>(length));
            out.length = length;
            if (m_replies != nullptr) {
                m_replies->Put(&out);
            }
            break;
        }
        case kServerAttach:
            if (validSession(session) && m_server->SetSessionFrameSources(
                                             session, request.msg.iParam1, m_audio, m_video) == 0) {
                m_attached = 1;
                // The session waits for its own request back, its index kept.
                KXWMsgQueuePut(&request.msg, m_server->GetReplyQueue());
            }
            break;
        case kServerEnded:
            if (validSession(session)) {
                m_server->CloseSession(session);
            }
            m_attached = 0;
            break;
        case kServerEvent: {
            KXPlayerMsg out;
            KXPlayerMsgInit(&out, kSessionEvent, static_cast<uint32_t>(request.msg.iArg), session,
                            request.msg.iParam1, request.msg.llParam);
            int32_t length = request.msg.iDataLen;
            if (length < 0 || length > kKXPlayerMsgPayloadMax) {
                length = 0;
            }
            std::memcpy(out.payload, request.data, static_cast<size_t>(length));
            out.length = length;
            if (m_replies != nullptr) {
                m_replies->Put(&out);
            }
            break;
        }
        default:
            break;
    }
}

int KXPlayerDataOutRTSP::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    // Until a session is attached, audio is discarded one frame per call and the newest stays, so
    // a queue of 5 needs four calls to come down to 1.
    if (!m_attached && m_audio != nullptr && MBUFFERCount(m_audio) > 1) {
        MBUFFERPop(m_audio);
    }
    if (KXWMsgQueueIsEmpty(1, m_server->GetRequestQueue()) == 0) {
        if (didWork != nullptr) {
            *didWork = 1;
        }
        ServeRequest();
    }
    return 0;
}

// Has to answer 0 while a request waits for Process; a 1 would tell the caller that there is
// nothing to do.
int KXPlayerDataOutRTSP::IsIdle() {
    if (KXPlayerDataOut::IsIdle() == 0) {
        return 0;
    }
    if (!m_attached && ((m_video != nullptr && MBUFFERCount(m_video) > 1) ||
                        (m_audio != nullptr && MBUFFERCount(m_audio) > 1))) {
        return 0;
    }
    return KXWMsgQueueIsEmpty(1, m_server->GetRequestQueue()) != 0 ? 1 : 0;
}

int KXPlayerDataOutRTSP::ReadParameterSets() {
    if (m_video == nullptr || MBUFFERCount(m_video) == 0) {
        return -1;
    }
    const uint8_t* data = MBUFFERFrontData(m_video);
    const int32_t size = MBUFFERFrontSize(m_video);
    int32_t offset = 0;
    const int32_t type = kx_h264_next_nal_type(data, &offset, size);
    // Types 7 and 8 are the H.264 SPS and PPS. A frame that starts with another unit is not
    // stored, yet it is still popped below.
    if ((type == 7 || type == 8) && offset >= 0 && offset < size) {
        // The unit runs to the next start code or the frame's end.
        int32_t end = size;
        for (int32_t i = offset + 1; i + 2 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                // A four-byte start code has an extra zero ahead of the three-byte pattern, which
                // must not count as part of the unit: with offset 5 and 00 00 00 01 at bytes 15 to
                // 18, the match is at i = 16 and end becomes 15, a unit of 10 bytes.
                end = i > offset + 1 && data[i - 1] == 0 ? i - 1 : i;
                break;
            }
        }
        if (m_media.AddParamSet(data + offset, end - offset) == 0) {
            // The flags add up over calls: 1 after an SPS, 2 after a PPS, 3 once both are stored.
            m_paramSetFlags |= type == 7 ? 1 : 2;
        }
    }
    // data points into the front frame, so the pop has to wait until AddParamSet is done with it.
    MBUFFERPop(m_video);
    KXWSleep(1);
    return 0;
}

int KXPlayerDataOutRTSP::AttachSession(int32_t session, MBUFFER* video, MBUFFER* audio) {
    if (!validSession(session)) {
        return -1;
    }
    return m_server->SetSessionFrameSources(session, 3, audio, video) == 0 ? 0 : -1;
}

int KXPlayerDataOutRTSP::SetMediaRecord(const RTSPMEDIAINFO* info) {
    if (info == nullptr) {
        return -1;
    }
    m_media = *info;
    return 0;
}

int KXPlayerDataOutRTSP::PostSessionEvent(const uint8_t* payload32) {
    if (m_replies == nullptr || payload32 == nullptr) {
        return -1;
    }
    KXPlayerMsg event;
    KXPlayerMsgInit(&event, kSessionEvent, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 2, 0);
    std::memcpy(event.payload, payload32, 32);
    event.length = 32;
    return m_replies->Put(&event);
}
