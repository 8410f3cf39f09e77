/*
 * Plays a device's live, recorded and cloud streams through the base media player, and handles
 * downloads and exports. The service paths create a data source, give it the open command and
 * start the engine. When m_mediaEncrypt is set, they also submit an encryption check and open the
 * stream without waiting for the answer. The media thread polls that answer in CheckStep, which
 * ends the check, moves on to a user check, or fails and stops the player. The caller's thread and
 * the media thread share this state through atomics such as m_pendingRequest, m_checkStage and
 * m_checkError.
 */
#include "streamservice/zorvanetserviceplayer.h"

#include <cstdio>
#include <cstring>

#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "streamservice/zorvacloudstoragedatasource.h"
#include "streamservice/zorvanetservicedataout.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"
#include "util/base/kxwtimeutil.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 12;

// Engine replies this player reads besides the base's.
constexpr uint32_t kReplyStop = 4;
// Tested as a mask against the stop reply's value: 3 & 2 is non-zero and counts as outputs
// stopped, while 1 & 2 is zero and does not.
constexpr int64_t kStopOutputsBit = 2;
constexpr int kStageQualityChanged = 11;

// Output formats: the engine's default codec, or the source's video codec kept.
constexpr int32_t kEngineDefaultCodec = -1;
constexpr int32_t kKeepSourceCodec = -2;
constexpr int32_t kContainerMp4 = 2;

// What a failed check request is reported as.
constexpr int kResultPeerRefused = -10;

// One pair in the lookup below. MapErrorCode scans the rows in order and takes the first match, so
// a code listed twice would only ever give its earlier index.
struct ErrorRow {
    int32_t code;
    int32_t index;
};

// The service's UI indexes; -40401 depends on the encryption flags and is handled beside it.
constexpr ErrorRow kServiceErrors[] = {
    {-80732, 47}, {-71101, 29}, {-71102, 29}, {-71103, 29}, {-1025, 29},  {-52409, 34},
    {-1027, 34},  {-52208, 41}, {-52008, 41}, {-52201, 40}, {-52204, 40}, {-52206, 40},
    {-52207, 40}, {-52002, 40}, {-52003, 40}, {-52006, 40}, {-52007, 40}, {-52001, 16},
    {-52004, 16}, {-52005, 16}, {-52202, 16}, {-52203, 16}, {-52205, 16}, {-40209, 16},
    {-20100, 16}, {-20103, 16}, {-20104, 16}, {-20105, 16}, {-20106, 16}, {-20107, 16},
    {-10100, 16}, {-10101, 16}, {-40404, 35}, {-1034, 35},  {-1038, 31},  {-1039, 31},
    {-20651, 19}, {-20571, 10}, {-1029, 10},  {-20509, 45}, {-20505, 11}, {-20506, 11},
    {-20507, 11}, {-20501, 18}, {-20002, 39}, {-20003, 39}, {-20001, 20}, {-20000, 38},
    {-10200, 37}, {-10201, 37}, {-1037, 30},  {-6, 30},     {-1035, 42},  {-1036, 42},
    {-1031, 36},  {-1028, 44},  {-1026, 43},  {-8, 32},     {-7, 33},
};
constexpr int32_t kUnauthorizedPlain = 30;
constexpr int32_t kUnauthorizedEncrypted = 31;

// Null text becomes an empty string. Text that is too long is cut to size - 1 characters and still
// terminated, so size must be the whole field, not its string length.
void copyText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// Both numbers must parse, otherwise the speed stays 1/1. "4/1" gives 4 and 1, while "4" makes
// sscanf return 1 and so leaves 1/1. The locals n and d keep such a half-parsed text from changing
// the outputs.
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

ZorvaNetServicePlayer::ZorvaNetServicePlayer(NetServiceContext* context, KXWMsgQueue* owner,
                                             const char* deviceId, const char* parentId,
                                             int channel, int accessFlags, int mediaEncrypt,
                                             int authEncrypt)
    : m_owner(owner),
      m_accessFlags(accessFlags),
      m_mediaEncrypt(mediaEncrypt),
      m_authEncrypt(authEncrypt),
      m_context(context) {
    m_channel = channel;
    // Program ids start at 1: channel 0 or a negative channel gives 1, and channel 3 gives 4.
    m_programId.store(channel > 0 ? channel + 1 : 1);
    copyText(m_deviceId, sizeof(m_deviceId), deviceId);
    copyText(m_parentId, sizeof(m_parentId), parentId);
}

ZorvaNetServicePlayer::~ZorvaNetServicePlayer() {
    // Run and IsIdle of this class run on the media thread: it stops before this class goes.
    StopAndDestroyEngine();
}

// One userData pointer is passed to all four callbacks. A missing request callback counts as a
// request that failed to start, a missing readSwitch means no user check is needed, and a missing
// userCheckResult is just skipped. CheckStep calls them on the media thread, and requestSwitch can
// also be called on the thread that opens the stream.
int ZorvaNetServicePlayer::SetCallbacks(ZorvaStreamRequestCallback requestSwitch,
                                        ZorvaStreamReadSwitchCallback readSwitch,
                                        ZorvaStreamRequestCallback requestUserCheck,
                                        ZorvaStreamCheckResultCallback userCheckResult,
                                        void* userData) {
    m_requestSwitch = requestSwitch;
    m_readSwitch = readSwitch;
    m_requestUserCheck = requestUserCheck;
    m_userCheckResult = userCheckResult;
    m_callbackData = userData;
    return 0;
}

// ---- Media thread ----

int ZorvaNetServicePlayer::Run(int* didWork) {
    // The base's work comes first, and its result is returned unchanged: the outcome of the check
    // reaches callers through the player's status, not through this return value.
    const int result = ZorvaMediaPlayer::Run(didWork);
    CheckStep();
    return result;
}

int ZorvaNetServicePlayer::IsIdle() {
    // A pending request counts as work. CheckStep polls for the reply rather than being called
    // when it arrives, so an idle thread could leave the answer unread.
    if (m_pendingRequest.load() != 0) {
        return 0;
    }
    return KXMediaPlayer::IsIdle();
}

// Advances the check by at most one reply per pass, then handles a failed stage. The failure block
// sits outside the reply block because StartCheck can also set that stage on the caller's thread,
// with no request pending.
void ZorvaNetServicePlayer::CheckStep() {
    const int32_t pending = m_pendingRequest.load();
    if (pending != 0) {
        KXWMsgRecord record{};
        const int waited = ZorvaUtils::Wait(pending, 0, &record.msg, m_owner);
        // A result of -2 leaves the id in place, so the next pass asks again. Any other result
        // uses up the request.
        if (waited != -2) {
            // Cleared before the reply is handled, because StartCheck and StartUserCheck store a
            // new id in the same field. Clearing it afterwards would lose the follow-up request.
            m_pendingRequest.store(0);
            // A queue that cannot be read counts as a request that failed.
            const int result = waited == 0 ? record.msg.iParam0 : -1;
            const int detail = waited == 0 ? static_cast<int>(record.msg.llParam) : 0;
            const int stage = m_checkStage.load();
            if (stage == ZORVA_CHECK_STAGE_SWITCH) {
                if (result >= 0) {
                    int32_t needUserCheck = 0;
                    const int read = m_readSwitch != nullptr
                                         ? m_readSwitch(m_deviceId, &needUserCheck, m_callbackData)
                                         : 0;
                    // A negative read is itself the error code. Otherwise needUserCheck decides
                    // whether a second request follows or the check ends here.
                    if (read < 0) {
                        CheckFail(read);
                    } else if (needUserCheck != 0) {
                        StartUserCheck();
                    } else {
                        CheckDone(false);
                    }
                } else if (result == kResultPeerRefused && detail == ZORVA_ERROR_UNAUTHORIZED) {
                    // Each unauthorized reply uses up one retry and submits the switch request
                    // again. With m_switchRetries at 2, the third refusal is the one that fails
                    // the check.
                    if (m_switchRetries > 0) {
                        --m_switchRetries;
                        StartCheck();
                    } else {
                        CheckFail(ZORVA_ERROR_UNAUTHORIZED);
                    }
                } else {
                    // For a refused request the useful code is in detail: a result of -10 with
                    // detail -40404 fails with -40404. Other failures, such as -1 for an
                    // unreadable queue, are passed on as they are.
                    CheckFail(result == kResultPeerRefused ? detail : result);
                }
            } else if (stage == ZORVA_CHECK_STAGE_USER) {
                if (result >= 0) {
                    if (m_userCheckResult != nullptr) {
                        m_userCheckResult(m_deviceId, 1, m_callbackData);
                    }
                    CheckDone(true);
                } else if (result == kResultPeerRefused && detail == ZORVA_ERROR_UNAUTHORIZED) {
                    // A refusal here is about the user's credentials, so it is not retried. The
                    // callback is told 0 before the check fails, and the error differs from the
                    // one the switch stage gives.
                    if (m_userCheckResult != nullptr) {
                        m_userCheckResult(m_deviceId, 0, m_callbackData);
                    }
                    CheckFail(ZORVA_ERROR_CREDENTIALS_REFUSED);
                } else {
                    CheckFail(result == kResultPeerRefused ? detail : result);
                }
            }
        }
    }
    if (m_checkStage.load() == ZORVA_CHECK_STAGE_FAILED) {
        // A player that has already stopped gets the event raised directly, which also runs the
        // teardown in OnProgramEvent. m_checking is already 0 in this stage, so that teardown is
        // not held back.
        if (IsStopped() != 0) {
            OnProgramEvent(m_checkError.load(), 0, kKXPartRender, -1);
        } else {
            // The engine's stop, not this class's: that one would clear the check error that
            // the stop's program event reports.
            KXMediaPlayer::Stop(-1, 1);
        }
        // Reset last so that one failure is reported once; a stage left at FAILED would raise it
        // again on the next pass.
        m_checkStage.store(ZORVA_CHECK_STAGE_NONE);
        m_stage.store(0);
    }
}

// Submits the switch request and holds rendering back until the check ends. Callers go on to open
// the stream whether or not the submission worked. A failed submission is left as a FAILED stage
// for CheckStep to report on the media thread.
void ZorvaNetServicePlayer::StartCheck() {
    uint32_t requestId = 0;
    const int submitted = m_requestSwitch != nullptr
                              ? m_requestSwitch(&requestId, m_deviceId, m_owner, m_callbackData)
                              : -1;
    if (submitted >= 0) {
        m_checking.store(1);
        m_checkStage.store(ZORVA_CHECK_STAGE_SWITCH);
        m_afterUserCheck = 0;
        SetRenderEnable(0);
        // Stored after the stage, because CheckStep reads the id first and the stage second. In
        // the opposite order the media thread could use up the reply while the stage is still
        // NONE, and the check would never finish.
        m_pendingRequest.store(static_cast<int32_t>(requestId));
        SetPlayState(kKXPlayOpening, 1, m_programId.load());
        return;
    }
    m_checking.store(0);
    SetRenderEnable(1);
    // The error goes in before the stage: once the media thread sees FAILED, it reports whatever
    // m_checkError holds.
    m_checkError.store(-1);
    m_checkStage.store(ZORVA_CHECK_STAGE_FAILED);
    KXWLogPrint(kLogModule, 2,
                "MediaPlayer(0x%p): player get media encrypt switch fail to start [%d]\n",
                static_cast<void*>(this), submitted);
}

// Second half of the check, entered from CheckStep on the media thread. On success m_checking and
// the disabled rendering simply carry over from StartCheck; if the request cannot be submitted,
// both are undone here.
void ZorvaNetServicePlayer::StartUserCheck() {
    uint32_t requestId = 0;
    const int submitted = m_requestUserCheck != nullptr
                              ? m_requestUserCheck(&requestId, m_deviceId, m_owner, m_callbackData)
                              : -1;
    if (submitted >= 0) {
        m_checkStage.store(ZORVA_CHECK_STAGE_USER);
        m_afterUserCheck = 1;
        m_pendingRequest.store(static_cast<int32_t>(requestId));
        SetPlayState(kKXPlayOpening, 1, m_programId.load());
        return;
    }
    m_checking.store(0);
    SetRenderEnable(1);
    m_checkError.store(-1);
    m_checkStage.store(ZORVA_CHECK_STAGE_FAILED);
    KXWLogPrint(kLogModule, 2, "MediaPlayer(0x%p): player check user info faild to start [%d]\n",
                static_cast<void*>(this), submitted);
}

// Ends a check that passed. m_checking is cleared first, so later program events may tear the
// engine down again. What follows depends on whether the player stopped while the check was
// running, which can happen because the stream was opened alongside it.
void ZorvaNetServicePlayer::CheckDone(bool afterUserCheck) {
    m_checking.store(0);
    SetRenderEnable(1);
    m_checkStage.store(ZORVA_CHECK_STAGE_NONE);
    m_checkError.store(0);
    const int32_t program = m_programId.load();
    if (IsStopped() == 0) {
        // The stream opened at the start of the check goes on: raise its status again.
        OnPlayerEvent(kKXEventProgramStatus, program);
        return;
    }
    if (afterUserCheck) {
        // The player stopped meanwhile: open again. On the media thread the thread keeps
        // running instead of being stopped and started anew (it cannot join itself).
        ResetTimers();
        Open();
    } else {
        KXMediaPlayer::OnProgramEvent(GetPlayerError(), 0, kKXPartRender, -1);
    }
}

// Only records the failure; CheckStep acts on it later in the same pass. A code of 0 sets the
// stage to NONE, so no failure event is raised for it.
void ZorvaNetServicePlayer::CheckFail(int code) {
    m_checking.store(0);
    SetRenderEnable(1);
    m_checkError.store(code);
    m_checkStage.store(code != 0 ? ZORVA_CHECK_STAGE_FAILED : ZORVA_CHECK_STAGE_NONE);
}

void ZorvaNetServicePlayer::OnEngineReply(const KXPlayerMsg& reply) {
    ZorvaMediaPlayer::OnEngineReply(reply);
    if (reply.id == kReplyStop) {
        // Second half of ChangeQuality when a recording was running: the stop reply confirms that
        // the outputs have ended, and only then is the quality command posted. The stage check
        // keeps other stops from posting it.
        if ((reply.value & kStopOutputsBit) != 0 &&
            m_stage.load() == ZORVA_PLAYER_STAGE_QUALITY_WAIT) {
            PostChangeQuality();
            m_stage.store(0);
        }
        return;
    }
    if (reply.id == ZORVA_SOURCE_MSG_CHANGE_QUALITY) {
        if (m_stage.load() == kStageQualityChanged) {
            m_stage.store(0);
        }
        // The stored quality is taken from the reply, so a later ChangeQuality compares against
        // the stream reported here and not just the one last asked for.
        m_quality.store(StreamToQuality(reply.param));
        OnPlayerEvent(kKXEventProgramStatus, m_programId.load());
    }
}

// Records why the input, rendering or outputs ended, then tears the engine down once the player
// has stopped. A negative check error takes precedence over inputResult: with -40404 stored and an
// inputResult of 0, the player's error becomes -40404.
void ZorvaNetServicePlayer::OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                                           int32_t program) {
    const int32_t own = m_programId.load();
    if ((flags & (kKXPartInput | kKXPartRender | kKXPartTalkOutput)) != 0) {
        const int32_t checkError = m_checkError.load();
        SetPlayerStatus(kKXPlayerIdle, checkError < 0 ? checkError : inputResult);
        SetProgramStatus(own, 0);
    }
    if ((flags & kKXPartOutputs) != 0) {
        OnOutputStopped(outputResult, m_exportFlag.load() != 0 ? program : own);
    }
    // No teardown while a check is running, since CheckDone may still reopen the stream or report
    // its result. Clearing m_checkError here keeps an old check failure out of the next session's
    // status.
    if (IsStopped() != 0 && m_checking.load() == 0) {
        m_checkError.store(0);
        m_receivedBytes.store(0);
        m_bytesSinceReport.store(0);
        m_stage.store(0);
        ResetTimers();
        DestroyEngine();
        KXPlayerCondThread::Stop();
    }
}

// Drops a running check before stopping the engine. With the pending id at 0, CheckStep ignores a
// late reply, and with m_checking at 0, OnProgramEvent is free to tear down. The exchange makes
// sure rendering is switched back on only if a check had switched it off.
int ZorvaNetServicePlayer::Stop(int32_t program, int32_t keepOutput) {
    if (m_checking.exchange(0) != 0) {
        SetRenderEnable(1);
    }
    m_pendingRequest.store(0);
    m_checkStage.store(ZORVA_CHECK_STAGE_NONE);
    m_checkError.store(0);
    return KXMediaPlayer::Stop(program, keepOutput);
}

// ---- Stream operations ----

int ZorvaNetServicePlayer::GetPlayInfo(ZorvaPlayInfo* info) {
    const int result = ZorvaMediaPlayer::GetPlayInfo(info);
    // While the check runs, the caller sees an opening player whatever the base reports, with
    // progress 1 in the switch stage and 5 in the user stage.
    if (info != nullptr && m_checking.load() != 0) {
        info->state = kKXPlayOpening;
        const int stage = m_checkStage.load();
        if (stage == ZORVA_CHECK_STAGE_SWITCH) {
            info->progress = 1.0f;
        } else if (stage == ZORVA_CHECK_STAGE_USER) {
            info->progress = 5.0f;
        }
    }
    return result;
}

// The check and the opening run side by side: Open does not wait for the answer, and rendering
// stays off until the check ends.
int ZorvaNetServicePlayer::StartPreview(int quality) {
    m_quality.store(quality);
    SetMode(ZORVA_PLAYER_MODE_PREVIEW);
    if (m_mediaEncrypt != 0) {
        StartCheck();
    }
    const int result = Open();
    KXWEventSignal(GetWakeEvent());
    return result;
}

// Asking for the current quality does nothing. Otherwise the new value is stored first, because
// each path below reads it later: the command after a recording stops, the open command of a
// stopped player, or the command posted at once.
int ZorvaNetServicePlayer::ChangeQuality(int quality) {
    if (quality == m_quality.load()) {
        return 0;
    }
    m_quality.store(quality);
    if (GetOutputStateAll() == 1) {
        // The recording must end before the session changes its stream; the command follows
        // the engine's stop reply.
        m_stage.store(ZORVA_PLAYER_STAGE_QUALITY_WAIT);
        return StopOutput(1, -1);
    }
    if (IsStopped() != 0) {
        return OpenStream();
    }
    PostChangeQuality();
    return 0;
}

void ZorvaNetServicePlayer::PostChangeQuality() {
    PostHeader(ZORVA_SOURCE_MSG_CHANGE_QUALITY, 0, QualityToStream(m_quality.load()), 0, m_channel);
}

// Saves the request in fields so that OpenStream, Seek and RestartFrom can open it again later. A
// null name keeps the previous one, a null list counts as no event types, and count is limited to
// the array's size.
int ZorvaNetServicePlayer::StartPlayback(const char* name, const int* eventTypes, int count,
                                         int64_t start, int64_t end, const char* speed) {
    if (name != nullptr) {
        copyText(m_playbackName, sizeof(m_playbackName), name);
    }
    count = count < 0
                ? 0
                : (count > ZORVA_PLAYER_MAX_EVENT_TYPES ? ZORVA_PLAYER_MAX_EVENT_TYPES : count);
    if (eventTypes == nullptr) {
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        m_eventTypes[i] = eventTypes[i];
    }
    m_eventTypeCount = count;
    m_startTimeField = start;
    m_endTimeField = end;
    copyText(m_speedText, sizeof(m_speedText),
             speed != nullptr && speed[0] != '\0' ? speed : "1/1");
    // An empty or reversed range is not a failed call: the player goes idle with code 2 and the
    // method returns 0. With start and end both 100, nothing is opened.
    if (start >= end) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    SetMode(ZORVA_PLAYER_MODE_PLAYBACK);
    if (m_mediaEncrypt != 0) {
        StartCheck();
    }
    const int result = Open();
    KXWEventSignal(GetWakeEvent());
    return result;
}

int ZorvaNetServicePlayer::StartDownload(const char* name, const char* fileId,
                                         const int* eventTypes, int count, int64_t start,
                                         int64_t end, const char* outputPath, int keepVideoCodec) {
    // Checked before anything is saved, unlike in StartPlayback, so an empty range leaves the
    // fields of the previous request untouched.
    if (start >= end) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    copyText(m_playbackName, sizeof(m_playbackName), name);
    copyText(m_downloadFileId, sizeof(m_downloadFileId), fileId);
    count = count < 0
                ? 0
                : (count > ZORVA_PLAYER_MAX_EVENT_TYPES ? ZORVA_PLAYER_MAX_EVENT_TYPES : count);
    if (eventTypes == nullptr) {
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        m_eventTypes[i] = eventTypes[i];
    }
    m_eventTypeCount = count;
    m_startTimeField = start;
    m_endTimeField = end;
    copyText(m_outputPath, sizeof(m_outputPath), outputPath);
    m_keepVideoCodec = keepVideoCodec;
    SetMode(ZORVA_PLAYER_MODE_DOWNLOAD);
    if (m_mediaEncrypt != 0) {
        StartCheck();
    }
    const int result = Open();
    KXWEventSignal(GetWakeEvent());
    return result;
}

// Chooses the command from the work mode and player mode. Playback needs only its start time in
// the header, while preview and download carry a payload. Payload fields are written big-endian in
// a fixed order with no tags, so reordering them changes what the receiver reads.
int ZorvaNetServicePlayer::BuildOpenCommand(KXPlayerMsg* msg) {
    if (GetWorkMode() == 2 && m_mode.load() != ZORVA_PLAYER_MODE_DOWNLOAD) {
        KXPlayerMsgInit(msg, ZORVA_SOURCE_MSG_OPEN_PLAYBACK, 0, 0, 0, m_startTimeField);
        return 0;
    }
    KXWByteBuffer buffer;
    if (GetWorkMode() != 2) {
        KXPlayerMsgInit(msg, ZORVA_SOURCE_MSG_OPEN_PREVIEW, 0, 0, 0, 0);
        KXPlayerMsgBeginPayload(msg, &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(QualityToStream(m_quality.load())), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_channel), &buffer);
        return KXPlayerMsgEndPayload(msg, &buffer) != 0 ? -1 : 0;
    }
    KXPlayerMsgInit(msg, ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, 0, 0, 0, 0);
    KXPlayerMsgBeginPayload(msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_clientId), &buffer);
    KXWByteBufferPutU32BE(1, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_channel), &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(m_startTimeField), &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(m_endTimeField), &buffer);
    KXWByteBufferPutU32BE(0, &buffer);
    KXWByteBufferPutU32BE(0xFFFFFFFFu, &buffer);
    KXWByteBufferPutU32BE(1, &buffer);
    const uint8_t emptyFileId = 0;
    KXWByteBufferPutBytesChecked(&emptyFileId, 1, &buffer);
    // The count goes before the entries so the reader knows how many follow: two event types take
    // 4 + 8 = 12 bytes.
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_eventTypeCount), &buffer);
    for (int i = 0; i < m_eventTypeCount; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_eventTypes[i]), &buffer);
    }
    return KXPlayerMsgEndPayload(msg, &buffer) != 0 ? -1 : 0;
}

// Attaches a new source and starts the engine on it. Rather than waiting for a connection, it
// leaves the player in the opening state, and later replies and events move it on. CheckDone also
// calls it on the media thread.
int ZorvaNetServicePlayer::Open() {
    // A newly created engine is given the current mode again; an engine that already exists is
    // kept as it is.
    if (GetEngine() == nullptr && CreateEngine() == 0) {
        SetMode(m_mode.load());
    }
    const int mode = m_mode.load();
    KXPlayerMsg open;
    if (BuildOpenCommand(&open) != 0) {
        return -1;
    }
    auto* source =
        new ZorvaNetServiceDataSource(m_context, m_deviceId, m_parentId, mode, m_accessFlags);
    // The session's start is built from the source's request at its first step, which the
    // engine's read thread may take before it forwards a queued command: the open command goes
    // into the source before the engine has it (it only fills the request, so the posted copy
    // below finds it done).
    source->HandleMessage(&open);
    // On failure the source still belongs to this method and is deleted here. After success it
    // must not be deleted here, as the player is using it.
    if (SetDataSource(source, 0) != 0) {
        delete source;
        return -1;
    }
    PostMessage(&open);
    const int32_t program = m_programId.load();
    if (GetWorkMode() == 2) {
        // A download is driven by its output file, so it starts through StartOutputTo and not
        // through Start. Playback also posts its end time and open request before it starts.
        if (mode == ZORVA_PLAYER_MODE_DOWNLOAD) {
            KXPlayerAudioFormat audio{kEngineDefaultCodec, 0, 0, 0};
            KXPlayerVideoFormat video{};
            video.codec = m_keepVideoCodec != 0 ? kKeepSourceCodec : kEngineDefaultCodec;
            SetOutputFormat(&audio, &video);
            StartOutputTo(program, m_outputPath, kContainerMp4);
        } else {
            PostEndTime();
            PostPlaybackOpen();
            KXMediaPlayer::Start(-1, 0, -1, 0, 0);
        }
    } else {
        if (m_autoSnapshotInterval > 0) {
            SetTimer(0, m_autoSnapshotInterval, true, 0);
        }
        KXMediaPlayer::Start(-1, 0, -1, 0, 0);
    }
    StartMediaThread();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(program, kKXProgramNew);
    m_stage.store(ZORVA_PLAYER_STAGE_COMMANDS_POSTED);
    SetPlayState(kKXPlayOpening, 1, program);
    return 0;
}

// Units differ: start is in seconds, endMs in milliseconds. The delegate pointer, end and speed
// are kept so that OpenStream can come back here, which means the delegate must outlive later
// seeks and restarts.
int ZorvaNetServicePlayer::StartCloudStorage(ZorvaCloudStorageDelegateBase* delegate, int64_t start,
                                             int64_t endMs, int speedNumerator,
                                             int speedDenominator) {
    if (delegate == nullptr) {
        return -1;
    }
    m_cloudDelegate = delegate;
    m_cloudEndMs = endMs;
    std::snprintf(m_speedText, sizeof(m_speedText), "%d/%d", speedNumerator, speedDenominator);
    auto* source = new ZorvaCloudStorageDataSource(
        delegate, m_deviceId, new ZorvaCloudStorageHTTPReader(delegate, 0), 0, 0);
    // A negative count means no filter was chosen, so none is set on the source. A count of 0 is
    // still passed on as an empty list.
    if (m_cloudEventTypeCount >= 0) {
        source->SetEventTypeFilter(m_cloudEventTypes, m_cloudEventTypeCount);
    }
    const int64_t position = KXMediaPlayer::GetStartTime();
    // The earlier position is used only when the caller gave a negative start and the position
    // falls on the same day as the end.
    if (position > 0 && KXWIsSameDay(position, endMs / 1000, 8) != 0 && start < 0) {
        start = position;
    }
    // A positive start is converted to milliseconds: 1700 seeks to 1700000 with a last argument of
    // 0. A start of 0 or less seeks to endMs with a last argument of 1.
    const int64_t chosenMs =
        SeekCloudSource(source, start > 0 ? start * 1000 : endMs, start < 1 ? 1 : 0);
    const int32_t program = m_programId.load();
    int result = SetDataSource(source, 0);
    if (result != 0) {
        delete source;
        OnProgramEvent(result, 0, kKXPartRender, -1);
        return result;
    }
    const int64_t chosen = chosenMs / 1000;
    // The source may begin later than asked. If 1700 was requested and 1705500 ms was chosen, the
    // start time moves forward to 1705; an earlier or failed result leaves it alone.
    if (chosenMs >= 0 && chosen > start) {
        m_startTime.store(chosen);
    }
    SetPlayState(6, 0, program);
    SetMode(m_playbackSource == ZORVA_PLAYER_MODE_CLOUD_SOURCE32 ? ZORVA_PLAYER_MODE_CLOUD_SOURCE32
                                                                 : ZORVA_PLAYER_MODE_CLOUD);
    // Normal speed is passed to the engine as 0 and 0, so 1/1 and 2/2 are treated alike, as is a
    // denominator below 1. A speed of 4/1 is passed as 4 and 1.
    const bool plain = speedDenominator < 1 || speedNumerator == speedDenominator;
    result =
        KXMediaPlayer::Start(-1, 0, -1, plain ? 0 : speedNumerator, plain ? 0 : speedDenominator);
    if (result == 0) {
        SetPlayerStatus(kKXPlayerRunning, 0);
        SetProgramStatus(program, kKXProgramNew);
        StartMediaThread();
    }
    return result;
}

int64_t ZorvaNetServicePlayer::SeekCloudSource(ZorvaCloudStorageDataSource* source, int64_t timeMs,
                                               int exactStart) {
    return source->Seek(timeMs, exactStart);
}

int ZorvaNetServicePlayer::StartExport(const char* outputUrl, int keepVideoCodec) {
    SetMode(ZORVA_PLAYER_MODE_DOWNLOAD);
    SetPlayerStatus(kKXPlayerRunning, 0);
    // Makes OnProgramEvent report a stopped output under the event's own program id and not under
    // m_programId.
    m_exportFlag.store(1);
    KXPlayerAudioFormat audio{kEngineDefaultCodec, 0, 0, 0};
    KXPlayerVideoFormat video{};
    video.codec = keepVideoCodec != 0 ? kKeepSourceCodec : kEngineDefaultCodec;
    SetOutputFormat(&audio, &video);
    const std::string url = OutputAddress(outputUrl);
    const int result = StartTranscode(outputUrl != nullptr ? url.c_str() : nullptr, 0, -1, -1);
    StartMediaThread();
    return result;
}

int ZorvaNetServicePlayer::StopPlay() {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    return CloseProgram(m_programId.load());
}

int ZorvaNetServicePlayer::StartPlay() {
    return KXMediaPlayer::Start(m_programId.load(), 0, -1, 0, 0);
}

// The speed text is saved whatever the state, so a later Seek or OpenStream picks it up. Playback
// restarts at once only in the started or closed state. A running output is stopped first.
int ZorvaNetServicePlayer::SetSpeed(int numerator, int denominator) {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    std::snprintf(m_speedText, sizeof(m_speedText), "%d/%d", numerator, denominator);
    const int32_t status = GetPlayerStatus();
    if (status == kKXPlayerStarted || status == kKXPlayerClosed) {
        return StartWithData(KXMediaPlayer::GetStartTime(), -1, numerator, denominator, nullptr, 0);
    }
    return 0;
}

// A player that is neither idle nor in status 4 restarts its data at the new time with the saved
// speed. Otherwise the time goes into m_startTimeField, which OpenStream uses to open the stream
// again.
int ZorvaNetServicePlayer::Seek(int64_t time) {
    if (GetOutputStateAll() == 1) {
        StopOutput(0, -1);
    }
    m_startTime.store(time);
    const int32_t status = GetPlayerStatus();
    if (status != kKXPlayerIdle && status != 4) {
        int numerator = 1;
        int denominator = 1;
        parseSpeed(m_speedText, &numerator, &denominator);
        return StartWithData(time, -1, numerator, denominator, nullptr, 0);
    }
    m_startTimeField = time;
    return OpenStream();
}

// A negative time means continuing from the engine's start time if that is above 0, and otherwise
// from the saved field. A player that is still active only has the field updated, for the next
// opening.
int ZorvaNetServicePlayer::RestartFrom(int64_t time) {
    if (time >= 0) {
        m_startTimeField = time;
    } else if (KXMediaPlayer::GetStartTime() > 0) {
        m_startTimeField = KXMediaPlayer::GetStartTime();
    }
    const int32_t status = GetPlayerStatus();
    if (status == kKXPlayerIdle || status == 4) {
        return OpenStream();
    }
    return 0;
}

// Cloud modes report program 0 to callers, although status updates inside this class go on using
// m_programId.
int ZorvaNetServicePlayer::GetProgramId() {
    const int mode = m_mode.load();
    if (mode == ZORVA_PLAYER_MODE_CLOUD || mode == ZORVA_PLAYER_MODE_CLOUD_SOURCE32) {
        return 0;
    }
    return m_programId.load();
}

// Saves the event types that StartCloudStorage sets as its filter. In the SOURCE32 playback source
// the stream is reopened at once; otherwise the list waits for the next cloud start.
int ZorvaNetServicePlayer::SetChannelList(const int* eventTypes, int count) {
    // The list holds 20 entries whatever count the caller gives.
    if (count < 0 || eventTypes == nullptr) {
        count = 0;
    }
    if (count > ZORVA_PLAYER_CLOUD_EVENT_TYPES) {
        count = ZORVA_PLAYER_CLOUD_EVENT_TYPES;
    }
    for (int i = 0; i < count; ++i) {
        m_cloudEventTypes[i] = eventTypes[i];
    }
    m_cloudEventTypeCount = count;
    if (m_playbackSource != ZORVA_PLAYER_MODE_CLOUD_SOURCE32) {
        return 0;
    }
    if (IsStopped() == 0) {
        // The old session must be completely over before OpenStream starts another: the stop is
        // requested, the idle status awaited, and then the media thread joined. This method must
        // therefore not run on the media thread, which cannot join itself.
        Stop(-1, 1);
        WaitForStatus(GetPlayerStatusWord(), kKXPlayerIdle, -1);
        Join();
    }
    const int result = OpenStream();
    KXWEventSignal(GetWakeEvent());
    const int32_t program = m_programId.load();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(program, kKXProgramNew);
    m_stage.store(ZORVA_PLAYER_STAGE_COMMANDS_POSTED);
    SetPlayState(kKXPlayOpening, 1, program);
    return result;
}

// Posts the keepalive message for the channel and nothing more; the engine, the player status and
// the check are left as they are.
int ZorvaNetServicePlayer::CloseStream() {
    return PostHeader(ZORVA_SOURCE_MSG_KEEPALIVE, 0, m_channel, 0, 0);
}

// The unauthorized code is handled before the table because its index depends on the flags: 30
// when both are 0, 31 when either is set. A code missing from the table goes to the base's
// mapping.
int ZorvaNetServicePlayer::MapErrorCode(int code) {
    if (code == ZORVA_ERROR_UNAUTHORIZED) {
        return m_mediaEncrypt == 0 && m_authEncrypt == 0 ? kUnauthorizedPlain
                                                         : kUnauthorizedEncrypted;
    }
    for (const ErrorRow& row : kServiceErrors) {
        if (row.code == code) {
            return row.index;
        }
    }
    return ZorvaMediaPlayer::MapErrorCode(code);
}

// Common way to reopen from the saved fields, used by quality changes, seeks and restarts. The
// empty-range test applies only to work mode 2 outside the cloud modes, since a live stream has no
// range and the cloud path uses its own end time.
int ZorvaNetServicePlayer::OpenStream() {
    ResetTimers();
    const int mode = m_mode.load();
    const bool cloud = mode == ZORVA_PLAYER_MODE_CLOUD || mode == ZORVA_PLAYER_MODE_CLOUD_SOURCE32;
    if (!cloud && GetWorkMode() == 2 && m_startTimeField >= m_endTimeField) {
        SetPlayerStatus(kKXPlayerIdle, 2);
        SetProgramStatus(m_programId.load(), 0);
        return 0;
    }
    if (GetEngine() == nullptr && CreateEngine() == 0) {
        SetMode(mode);
    }
    // Applies the current decode mode again, because the engine may have just been created above.
    SetDecodeMode(GetDecodeMode());
    if (cloud) {
        int numerator = 1;
        int denominator = 1;
        parseSpeed(m_speedText, &numerator, &denominator);
        return StartCloudStorage(m_cloudDelegate, m_startTimeField, m_cloudEndMs, numerator,
                                 denominator);
    }
    if (m_mediaEncrypt != 0) {
        StartCheck();
    }
    const int result = Open();
    KXWEventSignal(GetWakeEvent());
    return result;
}

// Switches the player to talk mode and returns a new output for the same device. No pointer is
// kept here, so the caller must take charge of the object.
KXPlayerDataOut* ZorvaNetServicePlayer::CreateDataOut() {
    m_mode.store(ZORVA_PLAYER_MODE_TALK);
    auto* out = new ZorvaNetServiceDataOut(m_context, m_deviceId, m_parentId,
                                           ZORVA_PLAYER_MODE_TALK, m_accessFlags);
    out->SetTalkParameter(m_talkMode);
    return out;
}
