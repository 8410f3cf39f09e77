/*
 * Plays an RTSP session by translating between the player's source states and the client's own
 * state machine. In a normal step Process first turns the state into a client call, then steps the
 * client once, then turns its result into a new state, a message or a return code. Once the stream
 * is described, the source creates a frame queue per track and hands the queues to the client as
 * sinks, and MoveFrames empties them while the source is running. The message slot holds one
 * message at a time, so the stream information and the program list go out on successive steps.
 */
#include "player/io/kxplayerdatasourcertsp.h"

#include <cstring>

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtsp/kxrtspclient.h"
#include "util/base/kxwlog.h"
#include "util/net/kxtcpclient.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kLogModule = 5;
constexpr int32_t kBothTracks = 3;
// Event types and sub-commands the source posts through its message slot.
constexpr uint32_t kEventEnd = 13;
constexpr uint32_t kEventStreamInfo = 14;
constexpr uint32_t kEventProgramList = 15;
constexpr uint32_t kEventNotice = 16;
constexpr int32_t kNoticePlaying = 28;
constexpr int32_t kEndNormal = 1;
constexpr int32_t kEndPeerClosed = 3;
// Presence bits of the stream information.
constexpr int32_t kInfoCodecs = 0x2;
constexpr int32_t kInfoTracks = 0x8;
constexpr int32_t kInfoAudio = 0x20;
constexpr int32_t kInfoProgram = 0x80;
constexpr int32_t kProgramId = 1;

// The reset with 1 comes right before the queue is destroyed; the flushes elsewhere pass 0 and go
// on using the queue.
void freeQueue(std::unique_ptr<MBUFFER>* queue) {
    if (*queue) {
        MBUFFERReset(1, queue->get());
        queue->reset();
    }
}

// Gives null when the buffer cannot be set up; the code that uses the queues checks for null
// before resetting them.
std::unique_ptr<MBUFFER> makeQueue(int32_t bytes) {
    auto queue = std::make_unique<MBUFFER>();
    if (MBUFFERInit(nullptr, bytes, queue.get()) != 0) {
        return nullptr;
    }
    return queue;
}

}  // namespace

KXPlayerDataSourceRTSP::KXPlayerDataSourceRTSP(const char* address) {
    SetUrl(address);
    sourceKind = kKXSourceKindRtsp;
    mediaType = kKXMediaRtpFrames;
    // The client is given a plain pointer to the executor, so the executor has to exist first.
    m_executor = std::make_unique<RTPEXECUTOR>(1);
    m_client = std::make_unique<KX_RTSPCLIENT>(url, m_executor.get());
    m_client->SetMediaMask(kBothTracks);
    m_client->SetTransportTcp(1);
}

KXPlayerDataSourceRTSP::~KXPlayerDataSourceRTSP() {
    // The executor is stopped and joined before anything is destroyed, so that no work of its own
    // still reaches the client or the queues. The queues go after the client, which may still hold
    // them as frame sinks.
    m_executor->Stop();
    m_executor->Join();
    // The client unregisters its receiver from the executor, so it goes before the executor.
    m_client.reset();
    freeQueue(&m_video);
    freeQueue(&m_audio);
    m_executor.reset();
}

void KXPlayerDataSourceRTSP::SetCredentials(const char* user, const char* password) {
    KXPlayerCopyBounded(m_user, sizeof(m_user), user);
    KXPlayerCopyBounded(m_password, sizeof(m_password), password);
}

// A zero in either argument keeps the previous speed, so a caller can change the state without
// giving a speed.
int KXPlayerDataSourceRTSP::SetSpeed(int32_t numerator, int32_t denominator, int32_t keepState) {
    if (numerator != 0 && denominator != 0) {
        speedNumerator = numerator;
        speedDenominator = denominator;
    }
    if (keepState == 0) {
        state = KX_SOURCE_SPEED;
    }
    return 0;
}

// m_rtspControl decides whether pause and seek are passed on as client commands. m_endTime is
// compared with the client's current UTC in ActOnClient, and a negative value means no end is set.
int KXPlayerDataSourceRTSP::HandleMessage(const KXPlayerMsg* msg) {
    if (msg->id == kKXRtspControlMessage) {
        m_rtspControl = msg->param;
    } else if (msg->id == kKXRtspEndTimeMessage) {
        m_endTime = msg->value;
    }
    return 0;
}

int64_t KXPlayerDataSourceRTSP::GetReceivedBytes(int32_t /*unused*/) {
    return m_client->GetReceivedBytes();
}

int KXPlayerDataSourceRTSP::GetAudioFormat(KXPlayerAudioFormat* format) {
    format->sampleRate = m_client->GetAudioSampleRate();
    format->channels = 1;
    format->bitsPerSample = 16;
    format->codec = m_client->GetAudioCodec();
    return 0;
}

int KXPlayerDataSourceRTSP::IsIdle() {
    if (m_client->IsIdle() == 0) {
        return 0;
    }
    return KXPlayerDataSource::IsIdle();
}

// A socket is handed out only while the source is running and the session is playing; during
// setup, pause and close the answer is -1.
int KXPlayerDataSourceRTSP::GetWaitSocket() {
    KX_TCPCLIENT* tcp = m_client->GetTcpClient();
    if (state != KX_SOURCE_RUNNING || m_client->GetState() != KX_RTSP_STATE_PLAYING ||
        tcp == nullptr) {
        return -1;
    }
    return tcp->GetSocket();
}

void KXPlayerDataSourceRTSP::FreeQueues() {
    // The receiver must not keep writing into queues that are gone.
    if (m_sinksAttached != 0) {
        m_client->SetFrameSinks(nullptr, nullptr);
        // Clearing the flag lets ActOnClient attach the queues of the next session.
        m_sinksAttached = 0;
    }
    freeQueue(&m_video);
    freeQueue(&m_audio);
}

// With m_started back at 0, the next start calls the client's Start again instead of going
// straight to running.
int KXPlayerDataSourceRTSP::Stopped(int code) {
    FreeQueues();
    m_started = 0;
    state = KX_SOURCE_IDLE;
    return code;
}

// This only fills the message slot; the caller must return kKXSourceMessage for the event to be
// picked up.
void KXPlayerDataSourceRTSP::PostEnd(int32_t subCommand) {
    KXPlayerMsgInit(&message, kEventEnd, KXPlayerNextSequence(), subCommand, 0, 0);
}

void KXPlayerDataSourceRTSP::ActOnState() {
    switch (state) {
        case KX_SOURCE_RUNNING:
            MoveFrames(m_audio.get(), 0);
            MoveFrames(m_video.get(), 1);
            break;
        case KX_SOURCE_START:
            // The start state can last several steps. A pending position is used up first and the
            // state stays at start; the next step then either starts the client or, when m_started
            // is set, switches to running.
            if (startPosition >= 0) {
                if (m_rtspControl != 0) {
                    m_client->Seek(startPosition, 0);
                }
                startPosition = -1;
            } else if (m_started != 0) {
                state = KX_SOURCE_RUNNING;
                m_client->SetOptionsKeepAlive(0);
            } else {
                m_client->Start();
                m_started = 1;
            }
            break;
        case KX_SOURCE_PAUSE:
        case KX_SOURCE_SEEK:
            // With control, the client is paused and a seek's startPosition waits for the start
            // state, which issues the Seek. Without control, a seek drops the queued frames of the
            // old position and gives the client the new time at once, and the later start merely
            // clears startPosition.
            if (m_rtspControl != 0) {
                m_client->Pause();
            } else if (state == KX_SOURCE_SEEK) {
                if (m_video) {
                    MBUFFERReset(0, m_video.get());
                }
                if (m_audio) {
                    MBUFFERReset(0, m_audio.get());
                }
                m_client->SetSeekUtc(startPosition);
            }
            // Keep-alive is switched on for the time the source is halted and off again when the
            // start state moves to running.
            m_client->SetOptionsKeepAlive(1);
            state = KX_SOURCE_HALTED;
            break;
        case KX_SOURCE_CLOSE:
            // The close state lasts until the client reports a result that ends it, so without
            // this flag Stop would be called on each step in between.
            if (m_teardownSent == 0) {
                m_client->Stop();
                m_teardownSent = 1;
            }
            break;
        default:
            break;
    }
}

// With both tracks the presence bits are 0x2, 0x8, 0x20 and 0x80, together 0xAA, and the mask is
// 3. With video alone they are 0x8A and 1. A missing codec is still written, as -1.
void KXPlayerDataSourceRTSP::BuildStreamInfo() {
    const int32_t audio = m_client->GetAudioCodec();
    const int32_t video = m_client->GetVideoCodec();
    int32_t presence = kInfoCodecs | kInfoTracks | kInfoProgram;
    const int32_t mask = (audio != -1 ? 2 : 0) | (video != -1 ? 1 : 0);
    if (audio != -1) {
        presence |= kInfoAudio;
    }
    KXPlayerMsgInit(&message, kEventStreamInfo, KXPlayerNextSequence(), presence, 1, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&message, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audio), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(video), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(mask), &buffer);
    // These three words are in the payload only when kInfoAudio is set, so a reader must test that
    // bit before it looks for the program id.
    if (audio != -1) {
        KXWByteBufferPutU32BE(1, &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_client->GetAudioSampleRate()), &buffer);
        KXWByteBufferPutU32BE(16, &buffer);
    }
    KXWByteBufferPutU32BE(kProgramId, &buffer);
    KXPlayerMsgEndPayload(&message, &buffer);
    audioCodec = audio;
    videoCodec = video;
    if (audio != -1 && !m_audio) {
        m_audio = makeQueue(kKXRtspAudioQueueBytes);
    }
    if (video != -1 && !m_video) {
        m_video = makeQueue(kKXRtspVideoQueueBytes);
    }
}

int KXPlayerDataSourceRTSP::Process(int* didWork) {
    // The client is not stepped here: a result of its own could need the message slot that the
    // program list now occupies.
    if (state == KX_SOURCE_INFO_SENT) {
        KXPlayerMsgInit(&message, kEventProgramList, KXPlayerNextSequence(), 0, 0, 0);
        KXWByteBuffer buffer;
        KXPlayerMsgBeginPayload(&message, &buffer);
        KXWByteBufferPutU32BE(1, &buffer);
        KXWByteBufferPutU32BE(kProgramId, &buffer);
        KXPlayerMsgEndPayload(&message, &buffer);
        state = KX_SOURCE_RUNNING;
        return kKXSourceMessage;
    }
    // The state is acted on before the client is stepped, so that a command given here can be
    // carried out in the same step.
    ActOnState();
    const int result = m_client->ExecuteStateMachine();
    if (result == kRtspResultData && didWork != nullptr) {
        *didWork = 1;
    }
    return ActOnClient(result);
}

int KXPlayerDataSourceRTSP::ActOnClient(int result) {
    switch (result) {
        case kRtspResultPlaying:
            KXPlayerMsgInit(&message, kEventNotice, KXPlayerNextSequence(), kNoticePlaying, 0, 0);
            return kKXSourceMessage;
        case kRtspResultDescribed:
            BuildStreamInfo();
            // This state makes the next Process post the program list and then go on to running.
            state = KX_SOURCE_INFO_SENT;
            return kKXSourceMessage;
        case kRtspResultPeerClosed:
            PostEnd(kEndPeerClosed);
            return kKXSourceMessage;
        case kRtspResultStopped: {
            m_teardownSent = 0;
            // The end of the wanted range was reported already; its teardown ends nothing more.
            const bool reported = m_endReported != 0;
            m_endReported = 0;
            return Stopped(reported ? kKXSourceNothing : kKXSourceEnd);
        }
        case kRtspResultRefused:
            return Stopped(kKXSourceTooManyRequests);
        case kRtspResultUnavailable:
            return Stopped(kKXSourceUnavailable);
        case kRtspResultTimeout:
        case -1:
            // A failure while closing ends the source at once. In other states the error is
            // returned and the source moves to close, so the next step calls Stop and the queues
            // stay until the client's answer arrives.
            if (state == KX_SOURCE_CLOSE) {
                m_teardownSent = 0;
                return Stopped(result == -1 ? kKXSourceFailed : kKXSourceTimeout);
            }
            KXWLogPrint(kLogModule, 2, "DataSourceRTSP(%p): session %s\n", static_cast<void*>(this),
                        result == -1 ? "failed" : "timed out");
            state = KX_SOURCE_CLOSE;
            return result == -1 ? kKXSourceFailed : kKXSourceTimeout;
        case kRtspResultUnauthorized:
            // Passwords stay out of the log; the client answers the challenge on its next step.
            m_client->SetUserInfo(m_user, m_password);
            break;
        default:
            break;
    }
    // The steps that post the stream information and the program list return before this point, so
    // new queues are attached on a later step.
    if (m_sinksAttached == 0 && (m_video || m_audio)) {
        m_client->SetFrameSinks(m_video.get(), m_audio.get());
        m_sinksAttached = 1;
    }
    if (state == KX_SOURCE_RUNNING && m_endTime >= 0) {
        const int64_t now = m_client->GetCurrentUtc();
        // The end is taken one step of play early, since the next one would pass it. At speed 4/1
        // with the end at 100, a current time of 96 already ends the range. The division is whole,
        // so 1/2 gives a step of 0.
        const int64_t step = speedDenominator != 0 ? speedNumerator / speedDenominator : 0;
        if (now >= 0 && now + step >= m_endTime) {
            if (m_video) {
                MBUFFERReset(0, m_video.get());
            }
            if (m_audio) {
                MBUFFERReset(0, m_audio.get());
            }
            m_client->Stop();
            // Stop has been called, so a close that follows must not call it again. m_endReported
            // then turns the client's stopped result into kKXSourceNothing, and clearing m_endTime
            // keeps this branch from running twice.
            m_teardownSent = 1;
            PostEnd(kEndNormal);
            m_endReported = 1;
            m_endTime = -1;
            return kKXSourceMessage;
        }
    }
    return kKXSourceNothing;
}
