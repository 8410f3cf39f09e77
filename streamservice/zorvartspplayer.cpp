/*
 * Plays a device's live view or recording over RTSP, or saves a clip to a file, through a session
 * that the management server hands out. AddChannel asks for the session, SessionStep takes the
 * reply on the media thread, RequestUrl asks for the stream URL, and OpenRtsp hands that URL to
 * the engine. m_pendingRequest holds the id of the request in flight and m_stage says how to read
 * its reply. Suspend, resume, seek and speed wait in m_commands until no request is pending.
 * Stopping is asynchronous: OnProgramEvent sees the last part end, destroys the engine, and then
 * reopens the same URL, opens a new session or ends the thread.
 */
#include "streamservice/zorvartspplayer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "comm/server/kxwcommhlzorva.h"
#include "streamservice/zorvaplayerdataout.h"
#include "player/engine/kxplayerengine.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kCommandSlots = 32;
constexpr int kCommandPayload = 512;

constexpr uint32_t kReplyNotification = 16;
constexpr int32_t kNotifyRestart = 27;
constexpr int32_t kNotifyReady = 28;

constexpr int32_t kEngineDefaultCodec = -1;
constexpr int32_t kKeepSourceCodec = -2;
constexpr int32_t kContainerMp4 = 2;
// The player error of a stream that ended: the play information shows it finished.
constexpr int32_t kStreamEnded = 2;
// ReadUrlReply's own result for a playback entry that says "not ready"; SessionStep treats it like
// the same code in the reply message.
constexpr int kUrlNotReadyRead = -7;
constexpr int kFastRetryMs = 100;
constexpr int kSlowRetryMs = 500;
// Timer key of the URL retry. Key 0 is the automatic snapshot timer, and CaptureSnapshot tells the
// two apart by this key.
constexpr int kUrlTimer = 1;
// Room for a URL reply longer than the session area, so that a long one is refused whole.
constexpr size_t kUrlReplySize = 512;

struct ErrorRow {
    int32_t code;
    int32_t index;
};
// MapErrorCode searches these rows before it asks the base class. Codes may share an index: -52405
// and -8 both give 32.
constexpr ErrorRow kRtspErrors[] = {
    {-81504, 24}, {-80707, 12}, {-80705, 21}, {-80704, 7}, {-80703, 6}, {-80702, 5},
    {-80701, 3},  {-52405, 32}, {-8, 32},     {-201, 4},   {-200, 2},
};

// Cuts a text that is too long and turns null into an empty string. Use copyPart where a shortened
// value would be wrong.
void copyText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// Refuses instead of cutting, and leaves the field untouched when it does. The terminator counts:
// a 64-byte field takes at most 63 characters.
bool copyPart(char* field, size_t size, const char* begin, size_t length) {
    if (length + 1 > size) {
        return false;
    }
    std::memcpy(field, begin, length);
    field[length] = '\0';
    return true;
}

// Takes both numbers or neither, so "4/1" gives 4 and 1 while "4", an empty text or null gives
// 1/1. A zero denominator passes through, so a caller must check it before dividing.
void parseSpeed(const char* text, int* numerator, int* denominator) {
    *numerator = 1;
    *denominator = 1;
    int n = 0;
    int d = 0;
    if (text != nullptr && text[0] != '\0' && std::sscanf(text, "%d/%d", &n, &d) == 2) {
        *numerator = n;
        *denominator = d;
    }
}

}  // namespace

int ZorvaSplitRtspUrl(const char* url, char* user, size_t userSize, char* password,
                      size_t passwordSize, char* kept, size_t keptSize) {
    static constexpr char kScheme[] = "rtsp://";
    constexpr size_t kSchemeLength = sizeof(kScheme) - 1;
    if (url == nullptr || strncasecmp(url, kScheme, kSchemeLength) != 0) {
        return 1;
    }
    const char* authority = url + kSchemeLength;
    // The host part ends at the first slash, question mark or hash, so an '@' in the path or query
    // is not mistaken for the end of the credentials.
    const size_t authorityLength = std::strcspn(authority, "/?#");
    const char* at = nullptr;
    // The loop runs on to the last '@', which lets a password contain one.
    for (size_t i = 0; i < authorityLength; ++i) {
        if (authority[i] == '@') {
            at = authority + i;
        }
    }
    bool fits = true;
    if (at == nullptr) {
        fits = copyPart(kept, keptSize, url, std::strlen(url)) && copyPart(user, userSize, "", 0) &&
               copyPart(password, passwordSize, "", 0);
    } else {
        const char* rest = at + 1;
        const size_t restLength = std::strlen(rest);
        // Room is needed for the 7 characters of the scheme, the rest and the terminator:
        // "cam/live" has 8 characters and needs 16 bytes.
        fits = restLength + kSchemeLength + 1 <= keptSize;
        if (fits) {
            std::memcpy(kept, kScheme, kSchemeLength);
            std::memcpy(kept + kSchemeLength, rest, restLength + 1);
        }
        // The first colon ends the user name; later ones belong to the password. The search stops
        // at the '@', so the colon before a port is not found.
        const char* colon = static_cast<const char*>(
            std::memchr(authority, ':', static_cast<size_t>(at - authority)));
        if (colon != nullptr) {
            fits = fits &&
                   copyPart(user, userSize, authority, static_cast<size_t>(colon - authority)) &&
                   copyPart(password, passwordSize, colon + 1, static_cast<size_t>(at - colon - 1));
        } else {
            fits =
                fits && copyPart(user, userSize, "", 0) && copyPart(password, passwordSize, "", 0);
        }
    }
    if (!fits) {
        // Nothing half-copied survives, a password least of all.
        std::memset(user, 0, userSize);
        std::memset(password, 0, passwordSize);
        std::memset(kept, 0, keptSize);
        return ZORVA_RTSP_ERROR_NO_URL;
    }
    return 0;
}

ZorvaRTSPPlayer::ZorvaRTSPPlayer(const char* deviceId, KXWCOMMHLZORVA* comm,
                                 KXWMsgQueue* replyQueue)
    : m_comm(comm), m_replyQueue(replyQueue) {
    copyText(m_deviceId, sizeof(m_deviceId), deviceId);
    m_programId.store(1);
    // The queue is tied to the wake event so that a queued command can rouse a media thread that
    // waits with nothing to do.
    KXWMsgQueueInit(1, 0, kCommandSlots, kCommandPayload, &m_commands);
    KXWMsgQueueSetEvents(GetWakeEvent(), nullptr, &m_commands);
}

ZorvaRTSPPlayer::~ZorvaRTSPPlayer() {
    {
        // Cleared before the engine stops; otherwise the stop could reach OnProgramEvent as a
        // quality change and open a new session during destruction.
        std::lock_guard<std::mutex> guard(m_requalityLock);
        m_requality = false;
    }
    // The media thread runs this class's steps: it stops before the queue goes.
    StopAndDestroyEngine();
    // The event is detached while the queue still exists; the two calls cannot change places.
    KXWMsgQueueDetachEvent(GetWakeEvent(), &m_commands);
    KXWMsgQueueDestroy(&m_commands);
    std::memset(m_rtspPassword, 0, sizeof(m_rtspPassword));
}

int ZorvaRTSPPlayer::SetStreamCallbacks(void* first, void* second) {
    // `first` must be a function of type ZorvaRTSPCommandFailedCallback and `second` is handed
    // back to it as user data. SessionStep calls it on the media thread.
    m_failCallback = reinterpret_cast<ZorvaRTSPCommandFailedCallback>(first);
    m_failUserData = second;
    return 0;
}

// ---- Media thread ----

int ZorvaRTSPPlayer::Run(int* didWork) {
    // The base class takes its turn first, then the session moves on by one step. A session
    // failure does not change the result returned here; it goes through m_stage and SetError.
    const int result = ZorvaMediaPlayer::Run(didWork);
    SessionStep();
    return result;
}

// A request in flight or a queued command keeps the thread busy, because SessionStep looks for a
// reply once per turn and does not block on it.
int ZorvaRTSPPlayer::IsIdle() {
    if (m_pendingRequest.load() > 0) {
        return 0;
    }
    if (KXWMsgQueueCount(&m_commands) > 0) {
        return 0;
    }
    return KXMediaPlayer::IsIdle();
}

// One turn of the session's state machine. With no request pending it sends at most one queued
// command; with one pending it looks for that reply and acts on it by stage. There is one
// m_pendingRequest, so requests go out one after another, and a command queued while the channel
// or URL is awaited stays in the queue.
void ZorvaRTSPPlayer::SessionStep() {
    const int32_t pending = m_pendingRequest.load();
    if (pending <= 0) {
        KXWMsgRecord command{};
        // A command that cannot be sent fails the whole session: the check at the end of this same
        // turn stops the player. A command that the server refuses later is merely reported.
        if (KXWMsgQueueTake(&command.msg, &m_commands) == 0 && SendCommand(command.msg) != 0) {
            m_stage.store(ZORVA_RTSP_STAGE_FAILED);
        }
    } else {
        KXWMsgRecord reply{};
        // Wait, not WaitResult: a transport time-out (-2) must not read as "no reply yet".
        const int waited = ZorvaUtils::Wait(pending, 0, &reply.msg, m_replyQueue);
        // -2 means that the reply has not arrived; everything stays as it is for the next turn.
        // Any other nonzero value is a failed wait, which becomes result -1 with server code 0.
        if (waited != -2) {
            const int serverCode = waited == 0 ? reply.msg.iParam1 : 0;
            int result = waited == 0 ? ZorvaUtils::MapCommError(reply.msg.iParam0) : -1;
            // Folds a refusal by the server into `result`, so the stages below test one value. A
            // delivered reply with server code 5 gives result -10.
            if (result == 0 && serverCode != 0) {
                result = -10;
            }
            m_lastServerCode = serverCode;
            const int stage = m_stage.load();
            if (stage == ZORVA_RTSP_STAGE_ADD) {
                // Starts as the message's code; ReadAddReply replaces it when a playback entry
                // carries an error of its own.
                int addServerCode = serverCode;
                const int read = result == 0 ? ReadAddReply(pending, &addServerCode) : result;
                // Cleared before RequestUrl, which stores the id of the next request here.
                // Clearing it afterwards would lose that id and the URL reply would not be read.
                m_pendingRequest.store(0);
                if (read != 0) {
                    SetError(ZORVA_RTSP_ERROR_NO_CHANNEL, addServerCode);
                    m_stage.store(ZORVA_RTSP_STAGE_FAILED);
                } else {
                    RequestUrl();
                }
            } else if (stage == ZORVA_RTSP_STAGE_URL) {
                const int read = result == 0 ? ReadUrlReply(pending) : result;
                m_pendingRequest.store(0);
                // "Not ready" can arrive as the message's code or inside a playback entry. The
                // early returns below leave the stage at URL with no request pending; the timer
                // then reaches RequestUrl through CaptureSnapshot. Retries up to and including
                // ZORVA_RTSP_FAST_RETRIES come after 100 ms, later ones after 500 ms.
                if (serverCode == ZORVA_RTSP_URL_NOT_READY || read == kUrlNotReadyRead) {
                    ++m_urlRetries;
                    if (m_urlRetries <= ZORVA_RTSP_FAST_RETRIES) {
                        SetTimer(kUrlTimer, kFastRetryMs, true, kFastRetryMs);
                        return;
                    }
                    if (m_urlRetries <= ZORVA_RTSP_MAX_RETRIES) {
                        SetTimer(kUrlTimer, kSlowRetryMs, true, kSlowRetryMs);
                        return;
                    }
                }
                // Reached with an answer or with the retries used up, so no further tick may send
                // another request.
                KillTimer(kUrlTimer);
                if (m_urlRetries > ZORVA_RTSP_MAX_RETRIES) {
                    // Our retry limit, not the server's answer, ends the wait.
                    SetError(ZORVA_RTSP_ERROR_NO_URL, 0);
                    m_stage.store(ZORVA_RTSP_STAGE_FAILED);
                } else if (read != 0 || serverCode != 0 || m_rtspUrl[0] == '\0') {
                    SetError(ZORVA_RTSP_ERROR_NO_URL, serverCode);
                    m_stage.store(ZORVA_RTSP_STAGE_FAILED);
                } else {
                    // Removes what an earlier attempt left, since OnProgramEvent reports a
                    // remaining fault in place of the engine's own result.
                    SetError(0, 0);
                    OpenRtsp();
                }
            } else if (stage == ZORVA_RTSP_STAGE_SUSPEND || stage == ZORVA_RTSP_STAGE_RESUME ||
                       stage == ZORVA_RTSP_STAGE_SPEED || stage == ZORVA_RTSP_STAGE_SEEK) {
                // The four playback commands share this branch. Comparing with
                // ZORVA_RTSP_STAGE_RESUME relies on suspend and resume being numbered below speed
                // and seek. The first entry decides the outcome, since SendCommand names a single
                // playback in each request.
                int read = result;
                if (result == 0) {
                    KXArrayList<KXWZorvaPlaybackOptResp_s> replies;
                    const int parsed = stage <= ZORVA_RTSP_STAGE_RESUME
                                           ? m_comm->OnSuspendPlayback(pending, &replies)
                                           : m_comm->OnSetPlaybackCfg(pending, &replies);
                    read = parsed < 0 || replies.GetCount() < 1 ? -1 : replies.Get(0)->errorCode;
                }
                // Both are cleared before the callback runs, and the next turn can take the next
                // queued command.
                m_pendingRequest.store(0);
                m_stage.store(0);
                if (read != 0) {
                    // The kind given to the callback: 1 suspend, 2 resume, 3 seek, 4 speed. A
                    // refused command leaves the stream and the stage machine running.
                    const int kind = stage == ZORVA_RTSP_STAGE_SUSPEND  ? 1
                                     : stage == ZORVA_RTSP_STAGE_RESUME ? 2
                                     : stage == ZORVA_RTSP_STAGE_SEEK   ? 3
                                                                        : 4;
                    if (m_failCallback != nullptr) {
                        m_failCallback(kind, read, this, m_failUserData);
                    }
                } else if (stage <= ZORVA_RTSP_STAGE_RESUME) {
                    // A suspended playback is shown as closed and a resumed one as started, once
                    // the server has confirmed it. Speed and seek leave the status alone.
                    const int32_t status =
                        stage == ZORVA_RTSP_STAGE_SUSPEND ? kKXPlayerClosed : kKXPlayerStarted;
                    SetPlayerStatus(status, 0);
                    SetProgramStatus(m_programId.load(), status);
                }
            } else {
                // No reply is expected in this stage. Dropping the id matters all the same, as a
                // pending id holds back the command queue.
                m_pendingRequest.store(0);
            }
        }
    }
    // Common exit of the failures, including those AddChannel sets from another thread. Resetting
    // the stage afterwards keeps the stop from being asked for again on each turn.
    if (m_stage.load() == ZORVA_RTSP_STAGE_FAILED) {
        if (IsStopped() == 0) {
            KXMediaPlayer::Stop(-1, 1);
        }
        m_stage.store(0);
    }
}

// The session id is empty while AddChannel builds its request and filled once ReadAddReply has
// stored it, so the same helper serves both the opening and the later requests.
void ZorvaRTSPPlayer::FillPlaybackId(KXWZorvaPlaybackID_s* id) const {
    std::memset(id, 0, sizeof(*id));
    copyText(id->videoDevId, sizeof(id->videoDevId), m_deviceId);
    copyText(id->storageDevId, sizeof(id->storageDevId), m_playbackName);
    copyText(id->sessionId, sizeof(id->sessionId), m_sessionId);
}

// Opens a server session of the kind the mode asks for: preview, download or playback. Returns 0
// once the request is accepted, with the reply left to SessionStep. On -1 the stage is already
// FAILED, so the media thread stops the player and the caller need not.
int ZorvaRTSPPlayer::AddChannel() {
    // An old id must not survive a failed request: DeleteChannel takes an empty id to mean that
    // there is nothing to delete.
    std::memset(m_sessionId, 0, sizeof(m_sessionId));
    int id = -1;
    if (m_comm != nullptr) {
        if (!IsPlaybackWork()) {
            id = m_comm->AddPreviewChn(m_deviceId, QualityToStream(m_quality.load()), m_replyQueue);
        } else if (IsDownload()) {
            KXWZorvaDownloadChanReq_s request;
            copyText(request.videoDevId, sizeof(request.videoDevId), m_deviceId);
            copyText(request.storageDevId, sizeof(request.storageDevId), m_playbackName);
            copyText(request.storageType, sizeof(request.storageType), m_downloadFileId);
            for (int i = 0; i < m_eventTypeCount; ++i) {
                request.videoType[i] = m_eventTypes[i];
            }
            request.videoTypeCount = m_eventTypeCount;
            request.startTime = m_startTimeField;
            request.endTime = m_endTimeField;
            id = m_comm->AddDownloadFileChn(&request, m_replyQueue);
        } else {
            KXWZorvaPlaybackAddChanReq_s request;
            auto* entry = new KXWZorvaPlaybackID_s;
            FillPlaybackId(entry);
            request.ids.Add(entry);
            for (int i = 0; i < m_eventTypeCount; ++i) {
                request.videoType[i] = m_eventTypes[i];
            }
            request.videoTypeCount = m_eventTypeCount;
            request.startTime = m_startTimeField;
            request.endTime = m_endTimeField;
            request.sourceType = -1;
            // The last chosen speed goes along, so a playback opened again after a seek or restart
            // keeps it.
            copyText(request.scale, sizeof(request.scale), m_speedText);
            id = m_comm->AddPlaybackChn(&request, m_replyQueue);
        }
    }
    int result = 0;
    if (id > 0) {
        m_pendingRequest.store(id);
        m_stage.store(ZORVA_RTSP_STAGE_ADD);
        SetPlayState(kKXPlayOpening, 1, m_programId.load());
    } else {
        m_stage.store(ZORVA_RTSP_STAGE_FAILED);
        SetError(ZORVA_RTSP_ERROR_NO_CHANNEL, 0);
        result = -1;
    }
    // The media thread may already wait with nothing to do: only a wake makes it take the
    // request's reply, or the failure. A restart opened from another thread hung without it.
    KXWEventSignal(GetWakeEvent());
    return result;
}

// Preview and download replies put the id straight into m_sessionId. A playback reply is a list
// whose first entry counts; an error in that entry is passed on through `serverCode`, which the
// other paths leave untouched.
int ZorvaRTSPPlayer::ReadAddReply(int commId, int* serverCode) {
    if (!IsPlaybackWork()) {
        return m_comm->OnAddPreviewChn(commId, m_sessionId, sizeof(m_sessionId)) < 0 ? -1 : 0;
    }
    if (IsDownload()) {
        return m_comm->OnAddDownloadFileChn(commId, m_sessionId, sizeof(m_sessionId)) < 0 ? -1 : 0;
    }
    KXArrayList<KXWZorvaPlaybackAddChanResp_s> replies;
    if (m_comm->OnAddPlaybackChn(commId, &replies) < 0 || replies.GetCount() < 1) {
        return -1;
    }
    const KXWZorvaPlaybackAddChanResp_s* first = replies.Get(0);
    if (first->errorCode != 0) {
        *serverCode = first->errorCode;
        return -1;
    }
    copyText(m_sessionId, sizeof(m_sessionId), first->sessionId);
    return 0;
}

// Called once the channel is added and again by the URL timer. It uses the session id from the add
// reply, so a retry stays within the same session. On failure it sets the stage to FAILED as well
// as returning -1.
int ZorvaRTSPPlayer::RequestUrl() {
    int id = -1;
    if (m_comm != nullptr) {
        if (!IsPlaybackWork()) {
            id = m_comm->GetPreviewUrl(m_deviceId, m_sessionId, m_replyQueue);
        } else if (IsDownload()) {
            id = m_comm->GetDownLoadUrl(m_deviceId, m_playbackName, m_downloadFileId, m_sessionId,
                                        m_replyQueue);
        } else {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            auto* entry = new KXWZorvaPlaybackID_s;
            FillPlaybackId(entry);
            ids.Add(entry);
            id = m_comm->GetPlaybackUrl(&ids, m_replyQueue);
        }
    }
    if (id > 0) {
        m_pendingRequest.store(id);
        m_stage.store(ZORVA_RTSP_STAGE_URL);
        SetPlayState(kKXPlayOpening, 1, m_programId.load());
        return 0;
    }
    m_stage.store(ZORVA_RTSP_STAGE_FAILED);
    SetError(ZORVA_RTSP_ERROR_NO_URL, 0);
    return -1;
}

int ZorvaRTSPPlayer::ReadUrlReply(int commId) {
    char url[kUrlReplySize] = {};
    if (!IsPlaybackWork()) {
        if (m_comm->OnGetPreviewUrl(commId, url, sizeof(url)) < 0) {
            return -1;
        }
    } else if (IsDownload()) {
        if (m_comm->OnGetDownLoadUrl(commId, url, sizeof(url)) < 0) {
            return -1;
        }
    } else {
        KXArrayList<KXWZorvaPlaybackUrlResp_s> replies;
        if (m_comm->OnGetPlaybackUrl(commId, &replies) < 0 || replies.GetCount() < 1) {
            return -1;
        }
        const KXWZorvaPlaybackUrlResp_s* first = replies.Get(0);
        if (first->errorCode != 0) {
            // The entry's code replaces the one SessionStep took from the message, which is 0
            // whenever this point is reached.
            m_lastServerCode = first->errorCode;
            return first->errorCode == ZORVA_RTSP_URL_NOT_READY ? kUrlNotReadyRead : -1;
        }
        copyText(url, sizeof(url), first->url);
    }
    if (url[0] == '\0') {
        return 0;
    }
    // The server has delivered a URL, so the count starts afresh. Otherwise a URL that came on a
    // late retry would be followed by fewer retries the next time.
    m_urlRetries = 0;
    const int split = ZorvaSplitRtspUrl(url, m_rtspUser, sizeof(m_rtspUser), m_rtspPassword,
                                        sizeof(m_rtspPassword), m_rtspUrl, sizeof(m_rtspUrl));
    std::memset(url, 0, sizeof(url));
    if (split == ZORVA_RTSP_ERROR_NO_URL) {
        // The URL stays out of the message because it can still contain the password.
        KXWLogPrint(kLogModule, 2, "ZorvaRTSPPlayer(%p): the stream URL does not fit\n",
                    static_cast<void*>(this));
        return ZORVA_RTSP_ERROR_NO_URL;
    }
    return 0;
}

// Gives the engine its source: URL first, then credentials, and for playback also the end time and
// the speed. Each locked block takes m_lock before m_engineLock, and that order must stay the
// same. The locks are released before the base-class calls that follow.
void ZorvaRTSPPlayer::PostSourceSetup(bool playbackSide) {
    OpenURL(m_rtspUrl, 0);
    {
        KXWMutexGuard guard(&m_lock);
        KXWMutexGuard engineGuard(&m_engineLock);
        if (m_engine != nullptr) {
            m_engine->PostCredentials(1, m_rtspUser, m_rtspPassword);
            m_engine->PostSourceValue(0);
        }
    }
    if (!playbackSide) {
        return;
    }
    PostEndTime();
    PostPlaybackOpen();
    int numerator = 1;
    int denominator = 1;
    parseSpeed(m_speedText, &numerator, &denominator);
    {
        // The source ends its stream once a picture's second, a step of the speed ahead,
        // reaches the posted end. A download is the user's clip to its last second (the range
        // was already cut to the recording's end): it ends with the first picture past the
        // range, so the posted end lies that step after the range's end. An earlier end would
        // cut off seconds that the user asked for.
        const int64_t step = denominator != 0 ? numerator / denominator : 0;
        KXWMutexGuard guard(&m_lock);
        KXWMutexGuard engineGuard(&m_engineLock);
        if (m_engine != nullptr) {
            // With speed 1/1 and a range ending at 1000, a download posts 1001 and a playback
            // 1000. The step is a whole-number division: "4/1" gives 4, "1/2" gives 0.
            m_engine->PostSourceValue64(IsDownload() ? m_endTimeField + step : m_endTimeField);
        }
    }
    // Named with its base class on purpose: this class's SetSpeed would stop a running output and
    // queue a speed command to the server.
    KXMediaPlayer::SetSpeed(numerator, denominator);
}

int ZorvaRTSPPlayer::OpenRtsp() {
    const int32_t program = m_programId.load();
    // This is the kept form of the URL, from which ZorvaSplitRtspUrl has removed the credentials.
    // The URL as the server sent it does not belong in the log.
    KXWLogPrint(kLogModule, 3, "ZorvaRTSPPlayer(%p): open %s\n", static_cast<void*>(this),
                m_rtspUrl);
    if (!IsPlaybackWork()) {
        PostSourceSetup(false);
        SetSpectralSuppression(program, 1, 1);
        SetNoiseSuppression(program, 1, 1);
        SetStartRule(1);
        SetResetTimeBase(0);
        KXMediaPlayer::Start(-1, 1, -1, 0, 0);
        if (m_autoSnapshotInterval > 0) {
            SetTimer(0, m_autoSnapshotInterval, true, 0);
        }
    } else {
        PostSourceSetup(true);
        SetStartRule(1);
        if (IsDownload()) {
            KXPlayerAudioFormat audio{kEngineDefaultCodec, 0, 0, 0};
            KXPlayerVideoFormat video{};
            // -2 leaves the video in its source codec, -1 lets the engine choose.
            video.codec = m_keepVideoCodec != 0 ? kKeepSourceCodec : kEngineDefaultCodec;
            SetOutputFormat(&audio, &video);
            // A download starts through its file output instead of Start, which the other two
            // modes use.
            StartOutputTo(program, m_outputPath, kContainerMp4);
        } else {
            SetResetTimeBase(0);
            KXMediaPlayer::Start(-1, 1, -1, 0, 0);
        }
    }
    // From here on no request is pending, and SessionStep serves the command queue.
    m_stage.store(ZORVA_RTSP_STAGE_STREAMING);
    SetPlayState(kKXPlayOpening, 1, program);
    return 0;
}

// Connects again with the URL, credentials and server session already held; the server is not
// asked for new ones. OnProgramEvent has just destroyed the engine, so it is created here together
// with output stages 0 and 2.
int ZorvaRTSPPlayer::Reopen() {
    if (GetEngine() == nullptr && CreateEngine() == 0) {
        CreateOutputStage(0);
        CreateOutputStage(2);
    }
    SetWorkMode(IsPlaybackWork() || IsDownload() ? 2 : 1);
    SetStartRule(1);
    SetResetTimeBase(0);
    PostSourceSetup(IsPlaybackWork());
    KXMediaPlayer::Start(-1, 0, -1, 0, 0);
    if (!IsPlaybackWork() && m_autoSnapshotInterval > 0) {
        SetTimer(0, m_autoSnapshotInterval, true, 0);
    }
    return 0;
}

int ZorvaRTSPPlayer::DeleteChannel() {
    if (m_sessionId[0] == '\0' || m_comm == nullptr) {
        return 0;
    }
    // The reply is not awaited: the session is gone for this player either way.
    if (!IsPlaybackWork()) {
        m_comm->DelPreviewChn(m_deviceId, m_sessionId, m_replyQueue);
    } else if (IsDownload()) {
        m_comm->DeleteDownloadFileChn(m_deviceId, m_playbackName, m_downloadFileId, m_sessionId,
                                      m_replyQueue);
    } else {
        KXArrayList<KXWZorvaPlaybackID_s> ids;
        auto* entry = new KXWZorvaPlaybackID_s;
        FillPlaybackId(entry);
        ids.Add(entry);
        m_comm->DeletePlaybackChn(&ids, m_replyQueue);
    }
    // Cleared after the request is built, because FillPlaybackId copies it. A second call then
    // finds no session and does nothing.
    std::memset(m_sessionId, 0, sizeof(m_sessionId));
    return 0;
}

// Leaves the sending to the media thread, which takes commands in queue order. SendCommand reads
// the kind from iArg. `time` is used by seek and speed, the two numbers by speed.
int ZorvaRTSPPlayer::QueueCommand(int command, int numerator, int denominator, int64_t time) {
    KXWMsg msg{};
    msg.iID = command;
    msg.iArg = command;
    msg.iParam0 = numerator;
    msg.iParam1 = denominator;
    msg.llParam = time;
    return KXWMsgQueuePutNoDrop(&msg, &m_commands);
}

// Sends one queued command and records its id and stage for SessionStep. Returns -1 when there is
// no server link or the request is not accepted; an unknown command is ignored with 0, leaving the
// stage as it was.
int ZorvaRTSPPlayer::SendCommand(const KXWMsg& command) {
    if (m_comm == nullptr) {
        return -1;
    }
    KXArrayList<KXWZorvaPlaybackID_s> ids;
    auto* entry = new KXWZorvaPlaybackID_s;
    FillPlaybackId(entry);
    ids.Add(entry);
    int id = -1;
    int stage = 0;
    switch (command.iArg) {
        case kCommandSuspend:
        case kCommandResume:
            id = m_comm->SuspendPlayback(&ids, command.iArg == kCommandSuspend ? 1 : 0,
                                         m_replyQueue);
            stage = command.iArg == kCommandSuspend ? ZORVA_RTSP_STAGE_SUSPEND
                                                    : ZORVA_RTSP_STAGE_RESUME;
            break;
        case kCommandSeek:
        case kCommandSpeed: {
            KXWZorvaPlaybackCfgReq_s request;
            // The entry passes from `ids` to the request: `ids` lets go of it on the next line, so
            // that two lists do not both hold it.
            request.ids.Add(ids.Get(0));
            ids.Free(false);
            for (int i = 0; i < m_eventTypeCount; ++i) {
                request.videoType[i] = m_eventTypes[i];
            }
            request.startTime = command.llParam;
            // A seek, or a speed with a zero in it, sends the start time without a scale. An
            // accepted speed is also written to m_speedText, which Seek and the next session read.
            if (command.iArg == kCommandSpeed && command.iParam0 != 0 && command.iParam1 != 0) {
                std::snprintf(request.scale, sizeof(request.scale), "%d/%d", command.iParam0,
                              command.iParam1);
                std::snprintf(m_speedText, sizeof(m_speedText), "%d/%d", command.iParam0,
                              command.iParam1);
            }
            id = m_comm->SetPlaybackCfg(&request, m_replyQueue);
            stage = command.iArg == kCommandSeek ? ZORVA_RTSP_STAGE_SEEK : ZORVA_RTSP_STAGE_SPEED;
            break;
        }
        default:
            return 0;
    }
    if (id <= 0) {
        return -1;
    }
    m_pendingRequest.store(id);
    m_stage.store(stage);
    return 0;
}

void ZorvaRTSPPlayer::OnEngineReply(const KXPlayerMsg& reply) {
    ZorvaMediaPlayer::OnEngineReply(reply);
    if (reply.id != kReplyNotification) {
        return;
    }
    if (reply.param == kNotifyRestart) {
        if (IsDownload()) {
            // The server marks a download's end only by closing the connection: it sends no
            // wall-clock time, so the source's end time may never come. The close ends the
            // download as that end time would, with the output drained into the file; opening
            // again would only fetch the clip a second time.
            m_serverEnded.store(1);
        } else {
            // Set before the stop, so that OnProgramEvent finds it when the parts end and reopens
            // instead of closing the session.
            m_restart.store(1);
        }
        KXMediaPlayer::Stop(-1, 1);
    } else if (reply.param == kNotifyReady) {
        // The flag goes up before the deferred seek runs; Seek would otherwise find the engine not
        // ready and put the time off again.
        m_engineReady.store(1);
        // The exchange hands the waiting time out once and leaves -1 for "none". 0 is a valid
        // time, hence the test for >= 0.
        const int64_t deferred = m_deferredSeek.exchange(-1);
        if (deferred >= 0) {
            Seek(deferred);
        }
    }
}

void ZorvaRTSPPlayer::OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                                     int32_t program) {
    // Events are booked on the player's own program id, whatever program the event names.
    const int32_t own = m_programId.load();
    if ((flags & (kKXPartInput | kKXPartRender | kKXPartTalkOutput)) != 0) {
        int32_t error = inputResult;
        // A session failure explains the stop better than the engine's result, so it wins, and
        // within it the server's code wins over the local one.
        if (m_fault.load() != 0) {
            error = m_faultServerCode.load() != 0 ? m_faultServerCode.load() : m_fault.load();
        } else if (m_serverEnded.load() != 0 && error >= 0) {
            // A download closed by the server counts as finished, but a negative engine error is
            // kept and still reported.
            error = kStreamEnded;
        }
        if (m_restart.load() != 0) {
            // A restart stores its state directly and leaves the program status alone, since this
            // stop is just a step on the way to Reopen.
            m_status.store(kKXPlayerIdle);
            m_error.store(error);
        } else {
            SetPlayerStatus(kKXPlayerIdle, error);
            SetProgramStatus(own, 0);
        }
    }
    if ((flags & kKXPartOutputs) != 0) {
        OnOutputStopped(outputResult, own);
    }
    (void)program;
    // Parts can end in separate events. The teardown below waits for the one after which the whole
    // player is stopped.
    if (IsStopped() == 0) {
        return;
    }
    m_receivedBytes.store(0);
    m_bytesSinceReport.store(0);
    m_urlRetries = 0;
    ResetTimers();
    DestroyEngine();
    m_engineReady.store(0);
    m_serverEnded.store(0);
    // A restart leaves before DeleteChannel because Reopen still needs the server session. The
    // exchange clears the request, so one restart leads to one reopening.
    if (m_restart.exchange(0) != 0) {
        Reopen();
        return;
    }
    DeleteChannel();
    {
        // Flag and decision share the lock with Stop: a stop that comes first cancels the new
        // session, one that comes later finds it opened. The old channel is already deleted, as
        // AddChannel wipes its id.
        std::lock_guard<std::mutex> guard(m_requalityLock);
        if (m_requality && IsRunning() != 0) {
            // The stop of a quality change: the thread runs on into the new session.
            m_requality = false;
            // Runs with m_requalityLock held. The mutex is not recursive, so nothing called from
            // OpenStream may take it, this class's Stop included.
            OpenStream();
            return;
        }
        m_requality = false;
    }
    // The thread ends here, when neither a restart nor a quality change needs it any more.
    KXPlayerCondThread::Stop();
    m_stage.store(0);
}

// ---- Stream operations ----

int ZorvaRTSPPlayer::StartPreview(int quality) {
    // Stored before AddChannel, which picks the stream to ask for from it.
    m_quality.store(quality);
    SetMode(ZORVA_PLAYER_MODE_PREVIEW);
    StartMediaThread();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(m_programId.load(), kKXProgramNew);
    return AddChannel();
}

// The quality is part of the channel request, so changing it needs a new session. A running player
// is stopped and OnProgramEvent opens the new session; a stopped one is opened directly; the
// quality already set does nothing.
int ZorvaRTSPPlayer::ChangeQuality(int quality) {
    if (quality == m_quality.load()) {
        return 0;
    }
    m_quality.store(quality);
    if (IsStopped() == 0) {
        {
            std::lock_guard<std::mutex> guard(m_requalityLock);
            m_requality = true;
        }
        // The base class's Stop, because this class's own clears the m_requality flag just set.
        return KXMediaPlayer::Stop(-1, 1);
    }
    return OpenStream();
}

// A stop asked for from outside also cancels a quality change under way; without that the player
// would start again by itself.
int ZorvaRTSPPlayer::Stop(int32_t program, int32_t keepOutput) {
    {
        std::lock_guard<std::mutex> guard(m_requalityLock);
        m_requality = false;
    }
    return KXMediaPlayer::Stop(program, keepOutput);
}

// Stores the whole request first, so RestartFrom and OpenStream can repeat it later. A range with
// start at or after end finishes at once with code 2, the value of kStreamEnded, and returns 0
// without asking the server.
int ZorvaRTSPPlayer::StartPlayback(const char* name, const int* channels, int count, int64_t start,
                                   int64_t end, const char* speed) {
    m_mode.store(ZORVA_PLAYER_MODE_PLAYBACK);
    copyText(m_playbackName, sizeof(m_playbackName), name);
    // Null channels or a negative count give 0, and 40 gives 32, so the copies into the server
    // requests stay within the same limit.
    count = channels == nullptr || count < 0 ? 0 : (count > 32 ? 32 : count);
    for (int i = 0; i < count; ++i) {
        m_eventTypes[i] = channels[i];
    }
    m_eventTypeCount = count;
    m_startTimeField = start;
    m_endTimeField = end;
    copyText(m_speedText, sizeof(m_speedText),
             speed != nullptr && speed[0] != '\0' ? speed : "1/1");
    if (start >= end) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    SetMode(ZORVA_PLAYER_MODE_PLAYBACK);
    StartMediaThread();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(m_programId.load(), kKXProgramNew);
    return AddChannel();
}

int ZorvaRTSPPlayer::StartDownload(const char* name, const char* fileId, const int* channels,
                                   int count, int64_t start, int64_t end, const char* outputPath,
                                   int keepVideoCodec) {
    // Unlike StartPlayback, this checks the range before storing anything: an empty one leaves the
    // fields of the previous request in place.
    if (start >= end) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    copyText(m_playbackName, sizeof(m_playbackName), name);
    copyText(m_downloadFileId, sizeof(m_downloadFileId), fileId);
    count = channels == nullptr || count < 0 ? 0 : (count > 32 ? 32 : count);
    for (int i = 0; i < count; ++i) {
        m_eventTypes[i] = channels[i];
    }
    m_eventTypeCount = count;
    m_startTimeField = start;
    m_endTimeField = end;
    copyText(m_outputPath, sizeof(m_outputPath), outputPath);
    m_keepVideoCodec = keepVideoCodec;
    m_serverEnded.store(0);
    SetMode(ZORVA_PLAYER_MODE_DOWNLOAD);
    StartMediaThread();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(m_programId.load(), kKXProgramNew);
    return AddChannel();
}

// Opens a new session from the stored fields, for a quality change, a seek on an ended program or
// RestartFrom. It applies the same empty-range rule as the start methods.
int ZorvaRTSPPlayer::OpenStream() {
    ResetTimers();
    m_serverEnded.store(0);
    if (IsPlaybackWork() && m_startTimeField >= m_endTimeField) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    // OnProgramEvent destroys the engine on each full stop. A new one has to be given the mode
    // again.
    if (GetEngine() == nullptr && CreateEngine() == 0) {
        SetMode(m_mode.load());
    }
    SetDecodeMode(GetDecodeMode());
    StartMediaThread();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(m_programId.load(), kKXProgramNew);
    return AddChannel();
}

// Pauses: the server is told through the queue while the program closes locally at once. The
// server session stays, and StartPlay resumes it.
int ZorvaRTSPPlayer::StopPlay() {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    QueueCommand(kCommandSuspend, 0, 0, 0);
    return CloseProgram(m_programId.load());
}

int ZorvaRTSPPlayer::StartPlay() {
    QueueCommand(kCommandResume, 0, 0, 0);
    return KXMediaPlayer::Start(m_programId.load(), 0, -1, 0, 0);
}

int ZorvaRTSPPlayer::SetSpeed(int numerator, int denominator) {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    // Kept even when nothing is playing, so the next playback session starts at this speed.
    std::snprintf(m_speedText, sizeof(m_speedText), "%d/%d", numerator, denominator);
    const int32_t status = GetPlayerStatus();
    if (status != kKXPlayerStarted && status != kKXPlayerClosed) {
        return status - 2;
    }
    // The same position goes to the server and to the engine, so both carry on from one point at
    // the new speed.
    const int64_t position = KXMediaPlayer::GetStartTime();
    QueueCommand(kCommandSpeed, numerator, denominator, position);
    return StartWithData(position, -1, numerator, denominator, nullptr, 0);
}

// Takes one of three ways: a new program whose engine is not ready keeps the time for later, a
// live or closed one is moved within its session, and any other state opens a new session starting
// at `time`.
int ZorvaRTSPPlayer::Seek(int64_t time) {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    m_startTime.store(time);
    const int32_t status = GetProgramStatus(m_programId.load());
    if (status == kKXProgramNew && m_engineReady.load() == 0) {
        // The engine cannot take a position yet: the seek waits for its ready event.
        m_deferredSeek.store(time);
        return 0;
    }
    if (status != kKXProgramNew && status != kKXProgramPlaying && status != kKXProgramClosed) {
        m_startTimeField = time;
        return OpenStream();
    }
    // The server moves its stream and the engine restarts at the same time, at the speed last set.
    QueueCommand(kCommandSeek, 0, 0, time);
    int numerator = 1;
    int denominator = 1;
    parseSpeed(m_speedText, &numerator, &denominator);
    return StartWithData(time, -1, numerator, denominator, nullptr, 0);
}

// A negative time means "from where it was": the player's start time if positive, else the stored
// start. A program that has not ended keeps running and the new start waits for the next opening.
int ZorvaRTSPPlayer::RestartFrom(int64_t time) {
    if (time >= 0) {
        m_startTimeField = time;
    } else if (KXMediaPlayer::GetStartTime() > 0) {
        m_startTimeField = KXMediaPlayer::GetStartTime();
    }
    if (GetProgramStatus(m_programId.load()) == 0) {
        return OpenStream();
    }
    return 0;
}

int ZorvaRTSPPlayer::MapErrorCode(int code) {
    for (const ErrorRow& row : kRtspErrors) {
        if (row.code == code) {
            return row.index;
        }
    }
    return ZorvaMediaPlayer::MapErrorCode(code);
}

KXPlayerDataOut* ZorvaRTSPPlayer::CreateDataOut() {
    // The talk output keeps plain pointers to the server link and the reply queue, so both must
    // outlive it.
    auto* out = new ZorvaPlayerDataOut(m_comm, m_replyQueue, m_deviceId, 1);
    out->SetTalkMode(m_talkMode);
    return out;
}

int ZorvaRTSPPlayer::CaptureSnapshot(int key) {
    // Timer ticks arrive here by key. The retry timer is stopped before the request goes out, so a
    // further tick cannot send a second one while the first is pending.
    if (key == kUrlTimer) {
        KillTimer(kUrlTimer);
        return RequestUrl();
    }
    return ZorvaMediaPlayer::CaptureSnapshot(key);
}

int ZorvaRTSPPlayer::GetError() const {
    const int32_t fault = m_fault.load();
    const int32_t code = m_faultServerCode.load();
    // With a fault set, the server's code is returned if there is one, else the fault itself.
    // Without a fault the result is 0, whatever server code is stored.
    return fault != 0 && code != 0 ? code : fault;
}

int ZorvaRTSPPlayer::SetError(int error, int serverCode) {
    m_fault.store(error);
    m_faultServerCode.store(serverCode);
    return 0;
}

// Takes the same path as the engine's restart notification: stop everything, then let
// OnProgramEvent call Reopen with the session and URL kept.
int ZorvaRTSPPlayer::RequestRestart() {
    m_restart.store(1);
    return KXMediaPlayer::Stop(-1, 1);
}
