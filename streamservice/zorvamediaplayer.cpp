/*
 * Drives one media player: picks its work mode, prepares recording and talk output, turns engine
 * state into the values a window shows, and runs a few keyed timers from the media thread's loop.
 * Setters for the channel, end time and client id only store values, which the posting methods
 * later pack into engine messages. Engine replies update the program number and talk level, kept
 * as atomics so that the status query can read them. The timer slots and the snapshot path share
 * one lock. Changing the event types of a running stream needs a fixed order: stop, wait for the
 * idle status, join, then open again.
 */
#include "streamservice/zorvamediaplayer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/engine/kxplayerengine.h"
#include "player/io/kxplayerdataout.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 12;
// The timers are examined in passes more than 9 ms apart.
constexpr int64_t kTimerPassMs = 10;

// Engine replies the player reads.
constexpr uint32_t kReplyProgramList = 15;
// A reply with this id carries its kind in param, one of the two values below, and a 32-bit
// big-endian value in the payload.
constexpr uint32_t kReplyNotification = 16;
constexpr int32_t kNotifyProgramPlaying = 4;
constexpr int32_t kNotifyTalkLevel = 6;

// The talk format when the caller gives none: G.711 mu-law, 16 kHz, mono, 16 bits.
constexpr KXPlayerAudioFormat kDefaultTalkFormat{211, 16000, 1, 16};
// Output formats of a recording: the engine's default audio codec, the source's video codec.
constexpr int32_t kEngineDefaultCodec = -1;
constexpr int32_t kKeepSourceCodec = -2;
constexpr int32_t kContainerMp4 = 2;

// Both requests go out under one message id, ZORVA_PLAYER_MSG_TALK_AUDIO; this value alone tells
// start from stop.
constexpr int32_t kTalkAudioStart = 1;
constexpr int32_t kTalkAudioStop = 2;

struct ErrorIndex {
    int32_t code;
    int32_t index;
};

// The UI status index of each error code the windows name; every other code gives 1. Code 2
// depends on the mode and is handled beside the table.
constexpr ErrorIndex kErrorIndexes[] = {
    {-3, 0},      {-7, 24},     {-1040, 48},  {-1041, 49},  {-1042, 50},  {-1043, 51},
    {-1044, 52},  {-1045, 53},  {-1046, 55},  {-1047, 56},  {-1048, 57},  {-1049, 58},
    {-1050, 59},  {-1051, 60},  {-1052, 61},  {-1055, 62},  {-1056, 26},  {-20501, 10},
    {-20573, 10}, {-52413, 10}, {-80327, 10}, {-52405, 29}, {-52407, 29}, {-52411, 26},
    {-52412, 27}, {-80301, 18}, {-80302, 18}, {-80379, 25}, {-80391, 28}, {-80420, 9},
    {-80730, 46}, {-80731, 19}, {-82402, 19}, {-81636, 17}, {-81638, 16}, {-82400, 16},
    {-82401, 20}, {-82427, 22},
};
constexpr int32_t kUnlistedIndex = 1;

// Progress in percent of the play states 1-9 (state 1 goes by the stage instead).
constexpr float kProgressByPlayState[] = {0, 0, 73, 96, 100, 0, 5, 32, 73, 96};
// Indexed by the stage 1-3; entry 0 only fills the place, since a stage outside that range gives 0
// without a lookup.
constexpr float kProgressByStage[] = {0, 9, 32, 76};

// Cuts a text that is too long and still ends it with a zero byte; null becomes an empty text.
// Going through "%s" keeps percent signs in the text literal.
void copyText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// "%d/%d"; 1/1 for an empty or unreadable text.
void parseSpeed(const char* text, int* numerator, int* denominator) {
    *numerator = 1;
    *denominator = 1;
    // Read into temporaries so that a half-readable text changes nothing: "3/" fills n but sscanf
    // returns 1, and the result stays 1/1, while "1/8" gives 1 and 8.
    int n = 0;
    int d = 0;
    if (text != nullptr && text[0] != '\0' && std::sscanf(text, "%d/%d", &n, &d) == 2) {
        *numerator = n;
        *denominator = d;
    }
}

}  // namespace

// Key -1 marks a free slot, so the slots must be filled before the first timer pass looks at them.
// A lastFire of -1 means the timer has not fired yet.
ZorvaMediaPlayer::ZorvaMediaPlayer() {
    KXWMutexCreate(&m_timerLock);
    for (Timer& t : m_timers) {
        t = Timer{-1, -1, 0, -1};
    }
}

ZorvaMediaPlayer::~ZorvaMediaPlayer() {
    // The engine holds the talk queue as its external queue and detaches it when it goes:
    // it goes first, so it never touches a freed queue.
    StopAndDestroyEngine();
    if (m_talkQueue != nullptr) {
        m_talkQueue->Release();
        m_talkQueue.reset();
    }
    KXWMutexDestroy(&m_timerLock);
}

// The stop request comes first, then the join, and the engine goes last because the media thread
// works with it until it ends. The qualified call names the thread's own Stop, not the player's
// Stop command that ResetEventTypes uses.
void ZorvaMediaPlayer::StopAndDestroyEngine() {
    KXPlayerCondThread::Stop();
    if (m_thread.threadId != 0 && m_thread.threadId == KXWGetCurrentThreadId()) {
        // Deleted from its own callback: the thread cannot wait for itself, and it runs on.
        KXWLogPrint(kLogModule, 1, "ZorvaMediaPlayer(%p): deleted on its own media thread\n",
                    static_cast<void*>(this));
    } else {
        Join();
    }
    KXMediaPlayer::DestroyEngine();
}

// The tick is made signed so that -1 can stand for "not yet" in lastFire and m_lastPassTick, and
// so that differences may go below zero.
int64_t ZorvaMediaPlayer::NowMs() {
    return static_cast<int64_t>(KXWGetTickCount());
}

// ---- Media thread ----

int ZorvaMediaPlayer::Run(int* didWork) {
    // Timers have no thread of their own: they are looked at once per loop round, after the base's
    // work. GetWaitTimeout shortens the sleep between rounds so that a due timer gets its round in
    // time.
    const int result = KXMediaPlayer::Run(didWork);
    TimerPass();
    return result;
}

void ZorvaMediaPlayer::TimerPass() {
    int fire[ZORVA_PLAYER_TIMERS];
    int fireCount = 0;
    {
        KXWMutexGuard guard(&m_timerLock);
        const int64_t now = NowMs();
        // Rounds that follow each other faster than the pass interval leave the timers alone.
        // m_lastPassTick is not moved here, so the time skipped still counts as elapsed in the
        // next full pass.
        if (m_lastPassTick >= 0 && now - m_lastPassTick < kTimerPassMs) {
            return;
        }
        // Before the first pass nothing has elapsed: a delay counts from the first pass on.
        const int64_t elapsed = m_lastPassTick >= 0 ? now - m_lastPassTick : 0;
        for (Timer& t : m_timers) {
            if (t.key == -1) {
                continue;
            }
            // A delay must run out before the interval counts. With delay 25 and passes 10 ms
            // apart, the delay goes 25, 15, 5, -5, and the timer can fire in the pass after that.
            // A lastFire of -1 makes a new timer due at once when the tick count has already
            // reached its interval.
            if (now - t.lastFire >= t.interval && t.delay <= 0) {
                fire[fireCount++] = t.key;
                t.lastFire = now;
            } else if (t.delay > 0) {
                t.delay -= elapsed;
            }
        }
        m_lastPassTick = now;
    }
    // The snapshot is posted without the timer lock: SetTimer may run meanwhile.
    for (int i = 0; i < fireCount; ++i) {
        CaptureSnapshot(fire[i]);
    }
}

// Gives the shortest of the base's wait and the timers' remaining times; a negative base value
// counts as no deadline. Example: last pass at 1000, now 1004, a timer due since 1000: the
// remaining time is -4, the gate is 6, so the wait is 6 ms.
int64_t ZorvaMediaPlayer::GetWaitTimeout() {
    int64_t best = KXMediaPlayer::GetWaitTimeout();
    KXWMutexGuard guard(&m_timerLock);
    const int64_t now = NowMs();
    // Timers fire only in a timer pass, at most one every 10 ms: a due timer waits for the next
    // pass, and a wait of 0 before it would only spin the media thread.
    const int64_t gate = m_lastPassTick >= 0 ? m_lastPassTick + kTimerPassMs - now : 0;
    for (const Timer& t : m_timers) {
        if (t.key == -1) {
            continue;
        }
        const int64_t remaining =
            std::max(t.delay > 0 ? t.delay : t.lastFire + t.interval - now, gate);
        if (remaining <= 0) {
            return 0;
        }
        if (best < 0 || remaining < best) {
            best = remaining;
        }
    }
    return best;
}

void ZorvaMediaPlayer::OnEngineReply(const KXPlayerMsg& reply) {
    KXMediaPlayer::OnEngineReply(reply);
    // The payload reader takes a pointer it may write through, while the reply is const, so it
    // gets a copy.
    KXPlayerMsg copy = reply;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    if (reply.id == kReplyProgramList) {
        if (reply.param != 0) {
            return;
        }
        // The first 32-bit value is read only to step over it; the program number is the second.
        KXWByteBufferGetU32BE(&buffer);
        const uint32_t program = KXWByteBufferGetU32BE(&buffer);
        // A payload too short for both values leaves the program number as it was instead of
        // storing a partly read one.
        if (KXWByteBufferOverrun(&buffer) == 0) {
            m_programId.store(static_cast<int32_t>(program));
        }
        return;
    }
    if (reply.id != kReplyNotification) {
        return;
    }
    const uint32_t value = KXWByteBufferGetU32BE(&buffer);
    if (KXWByteBufferOverrun(&buffer) != 0) {
        return;
    }
    if (reply.param == kNotifyProgramPlaying) {
        ReapplyVolume(static_cast<int32_t>(value));
    } else if (reply.param == kNotifyTalkLevel) {
        // Stored before the event is raised, so a handler that asks GetPlayInfo already finds the
        // new level.
        m_talkLevel.store(static_cast<int32_t>(value));
        OnPlayerEvent(kKXEventVolumeApplied, m_programId.load());
    }
}

// Only timer key 0 takes a snapshot, and only when bit 0 of the work mode is set. SetMode sets
// that bit for preview and talk (1) but not for playback or download (2); any other key fires
// without effect here.
int ZorvaMediaPlayer::CaptureSnapshot(int key) {
    if (key != 0 || (GetWorkMode() & 1) == 0) {
        return 0;
    }
    // The owner may set a new path while the media thread takes the snapshot.
    char path[ZORVA_PLAYER_PATH_SIZE];
    {
        KXWMutexGuard guard(&m_timerLock);
        std::memcpy(path, m_autoSnapshotPath, sizeof(path));
    }
    return Snapshot(m_programId.load(), path, 0, 2);
}

// ---- Stream operations implemented here ----

int ZorvaMediaPlayer::SetStreamCallbacks(void* /*first*/, void* /*second*/) {
    return 0;
}

int ZorvaMediaPlayer::GetPlayInfo(ZorvaPlayInfo* info) {
    if (info == nullptr) {
        return 0;
    }
    const int32_t program = m_programId.load();
    const int32_t status = GetProgramStatus(program);
    // State 6 is the fallback. Status 1-4 goes through unchanged. Status 0 is split by the player
    // error: none stays 6, code 2 gives 5 in cloud mode and 4 otherwise, and any other code gives
    // 5.
    int32_t state = 6;
    if (status >= 1 && status <= 4) {
        state = status;
    } else if (status == 0) {
        const int32_t error = GetPlayerError();
        if (error == 0) {
            state = 6;
        } else if (error == 2) {
            state = m_mode.load() == ZORVA_PLAYER_MODE_CLOUD ? 5 : 4;
        } else {
            state = 5;
        }
    }
    info->state = state;
    // The two error fields are written only in state 5; in other states the caller's structure
    // keeps what it held, so read them only together with the state.
    if (state == 5) {
        info->errorCode = GetPlayerError();
        info->errorIndex = MapErrorCode(info->errorCode);
    }
    info->outputState = GetOutputState(program);
    const int32_t outputError = GetOutputFlags(program);
    if (outputError == 0) {
        info->outputErrorIndex = 0;
    } else if (outputError <= -64 && outputError >= -68) {
        // Maps -64 to 1 and so on up to -68, which gives 5. Zero means no error, and all other
        // values share 6.
        info->outputErrorIndex = -63 - outputError;
    } else {
        info->outputErrorIndex = 6;
    }
    info->snapshotState = GetSnapshotState(program);
    info->snapshotResult = GetSnapshotResult(program);
    info->quality = m_quality.load();
    // While muted the engine's volume is 0, so the saved one is reported and the window keeps
    // showing the level that unmuting brings back. The float is scaled to whole tenths: 0.5
    // becomes 5.
    const float volume = m_muted.load() != 0 ? m_savedVolume.load() : GetVolume(program);
    info->volume = static_cast<int32_t>(volume * 10.0f);
    info->talkLevel = m_talkLevel.load();
    info->programPresent = IsProgramPresent(program);
    info->snapshotTime = GetSnapshotTime(program);
    // Windows show where the picture stands on the wall clock: the time report's absolute time
    // of the picture shown. The position since the first picture stays 0 unless the engine's
    // relative report mode is on, so it cannot place a window on its day.
    info->currentTime = KXMediaPlayer::GetStartTime();
    info->startTime = KXMediaPlayer::GetStartTime();
    const int32_t playState = GetPlayState();
    if (playState == 1) {
        // Opening is shown in finer steps: stage 2 gives 32 percent, while play state 3 gives 96
        // from the other table.
        const int32_t stage = m_stage.load();
        info->progress = stage >= 1 && stage <= 3 ? kProgressByStage[stage] : 0.0f;
    } else if (playState >= 2 && playState <= 9) {
        info->progress = kProgressByPlayState[playState];
    } else {
        info->progress = 0.0f;
    }
    if (!GetSnapshotPath(-1, info->snapshotPath, sizeof(info->snapshotPath))) {
        info->snapshotPath[0] = '\0';
    }
    if (!GetOutputURL(program, info->outputURL, sizeof(info->outputURL))) {
        info->outputURL[0] = '\0';
    }
    info->traffic[0] = GetReceivedBytes();
    info->traffic[1] = GetBytesSinceReport();
    return 0;
}

// Ignores its arguments and answers with the fixed not-supported code, as StartExport and
// SetChannelList do.
int ZorvaMediaPlayer::StartCloudStorage(ZorvaCloudStorageDelegateBase* /*delegate*/,
                                        int64_t /*start*/, int64_t /*endMs*/,
                                        int /*speedNumerator*/, int /*speedDenominator*/) {
    return ZORVA_PLAYER_NOT_SUPPORTED;
}

int ZorvaMediaPlayer::StartExport(const char* /*outputUrl*/, int /*keepVideoCodec*/) {
    return ZORVA_PLAYER_NOT_SUPPORTED;
}

// Sets up the data out, format, queue and work mode before the media thread starts, so the thread
// finds them in place. The running status set afterwards is the one StopTalkOut later waits to see
// return to idle. A given audioFormat must hold four ints: codec, sample rate, channels and bits.
int ZorvaMediaPlayer::StartTalkOut(int talkMode, const int* audioFormat, bool pipeVersion2) {
    m_talkMode = talkMode;
    KXPlayerDataOut* out = CreateDataOut();
    if (out != nullptr && SetDataOut(out, 1, 0, pipeVersion2 ? 5 : 1, 1) < 0) {
        KXWLogPrint(kLogModule, 2, "ZorvaMediaPlayer(%p): engine refused the talk data out\n",
                    static_cast<void*>(this));
        // After a refusal the object still belongs to this method and must be freed here. The talk
        // start goes on without it.
        delete out;
    }
    KXPlayerAudioFormat format = kDefaultTalkFormat;
    if (audioFormat != nullptr) {
        format =
            KXPlayerAudioFormat{audioFormat[0], audioFormat[1], audioFormat[2], audioFormat[3]};
    }
    SetOutputFormat(&format, nullptr);
    // The queue is made once and kept for later talks, because the engine holds its address.
    // Clearing it on each start drops frames left over from an earlier talk.
    if (m_talkQueue == nullptr) {
        m_talkQueue = std::make_unique<KXPlayerFrameQueue>(ZORVA_PLAYER_TALK_SLOTS,
                                                           ZORVA_PLAYER_TALK_FRAME_BYTES);
    }
    m_talkQueue->Clear();
    SetExternalFrameQueues(m_talkQueue.get(), nullptr);
    SetWorkMode(1);
    KXPlayerCondThread::Start();
    SetPlayerStatus(kKXPlayerRunning, 0);
    SetProgramStatus(m_programId.load(), kKXProgramNew);
    return StartTalkOutput();
}

int ZorvaMediaPlayer::GetProgramId() {
    return m_programId.load();
}

int ZorvaMediaPlayer::SetChannelList(const int* /*eventTypes*/, int /*count*/) {
    return ZORVA_PLAYER_NOT_SUPPORTED;
}

int ZorvaMediaPlayer::CloseStream() {
    return 0;
}

int ZorvaMediaPlayer::SetPlaybackSource(int type) {
    m_playbackSource = type;
    return 0;
}

// Searches the table in order. Example: -1046 gives 55, and a code not listed gives 1. GetPlayInfo
// asks about code 2 only in cloud mode, where the answer is 54, because in other modes that code
// becomes state 4.
int ZorvaMediaPlayer::MapErrorCode(int code) {
    if (code == 2) {
        return m_mode.load() == ZORVA_PLAYER_MODE_CLOUD ? 54 : 8;
    }
    for (const ErrorIndex& e : kErrorIndexes) {
        if (e.code == code) {
            return e.index;
        }
    }
    return kUnlistedIndex;
}

// ---- Non-virtual operations ----

int ZorvaMediaPlayer::GetDeviceId(char* out) {
    if (out != nullptr) {
        // Copies the whole field whatever the length of the text, so the caller's buffer must be
        // at least as large as m_deviceId.
        std::memcpy(out, m_deviceId, sizeof(m_deviceId));
    }
    return 0;
}

int ZorvaMediaPlayer::SetMode(int mode) {
    m_mode.store(mode);
    int32_t workMode = 0;
    switch (mode) {
        case ZORVA_PLAYER_MODE_PREVIEW:
            workMode = 1;
            break;
        case ZORVA_PLAYER_MODE_PLAYBACK:
        case ZORVA_PLAYER_MODE_CLOUD:
        case ZORVA_PLAYER_MODE_CLOUD_SOURCE32:
            workMode = 2;
            break;
        case ZORVA_PLAYER_MODE_TALK:
            workMode = 1;
            break;
        case ZORVA_PLAYER_MODE_DOWNLOAD:
            workMode = 2;
            break;
        default:
            return 0;
    }
    // Talk and download get no output stages; the preview, playback and cloud modes get stages 0
    // and 2. An unknown mode has already returned above, with m_mode changed but the work mode
    // left alone.
    if (mode != ZORVA_PLAYER_MODE_TALK && mode != ZORVA_PLAYER_MODE_DOWNLOAD) {
        CreateOutputStage(0);
        CreateOutputStage(2);
    }
    SetWorkMode(workMode);
    return 0;
}

int ZorvaMediaPlayer::SetOpenArgument(int clientId) {
    m_clientId = clientId;
    return 0;
}

int ZorvaMediaPlayer::SetChannel(int channel) {
    // Stored as given: PostPlaybackOpen sends this number itself, while PostEndTime sends it plus
    // one as the program number.
    m_channel = channel;
    return 0;
}

int ZorvaMediaPlayer::SetEndTime(int64_t endTime) {
    m_endTimeField = endTime;
    return 0;
}

int ZorvaMediaPlayer::SetAutoSnapshot(int intervalMs, const char* dir) {
    KXWMutexGuard guard(&m_timerLock);
    m_autoSnapshotInterval = intervalMs;
    // The device id is put into the path now, so it must be set before this call; a later id does
    // not change the path. Folder "/data/snap" and id "cam1" give "/data/snap/cam1.jpg". The
    // return value is the full text length, and one not below the field size means the path was
    // cut.
    return std::snprintf(m_autoSnapshotPath, sizeof(m_autoSnapshotPath), "%s/%s.jpg",
                         dir != nullptr ? dir : "", m_deviceId);
}

int ZorvaMediaPlayer::SetMute(int on) {
    // Muting again with the same value must stop here: it would save the volume 0 already in
    // force, and unmuting could not restore the old level.
    if (on == m_muted) {
        return 0;
    }
    const int32_t program = m_programId.load();
    if (on != 0) {
        // Saved before the flag is set, so a GetPlayInfo that sees the player muted does not
        // report an outdated saved volume.
        m_savedVolume = GetVolume(program);
        m_muted = on;
        return SetVolume(program, 0.0f);
    }
    m_muted = 0;
    return SetVolume(program, m_savedVolume);
}

int ZorvaMediaPlayer::StartRecord(const char* path) {
    if (GetEngine() == nullptr) {
        return -1;
    }
    KXPlayerAudioFormat audio{kEngineDefaultCodec, 0, 0, 0};
    KXPlayerVideoFormat video{};
    video.codec = kKeepSourceCodec;
    SetOutputFormat(&audio, &video);
    return StartOutputTo(m_programId.load(), path, kContainerMp4);
}

void ZorvaMediaPlayer::StartMediaThread() {
    // On the media thread itself a join would wait forever, so raising the flag keeps the present
    // loop going instead of starting a new thread.
    if (m_thread.threadId != 0 && m_thread.threadId == KXWGetCurrentThreadId()) {
        m_running.store(1);
        return;
    }
    if (IsRunning() != 0) {
        return;
    }
    // Collects a thread that has ended before a new one takes its place in m_thread.
    Join();
    KXPlayerCondThread::Start();
}

std::string ZorvaMediaPlayer::OutputAddress(const char* target) {
    if (target == nullptr) {
        return std::string();
    }
    return target[0] == '/' ? std::string("file://") + target : std::string(target);
}

int ZorvaMediaPlayer::StartOutputTo(int32_t program, const char* target, int container) {
    if (target == nullptr) {
        // Null is handed on as null, because OutputAddress would turn it into an empty text and
        // the two would no longer differ.
        return StartOutput(program, target, container);
    }
    const std::string url = OutputAddress(target);
    return StartOutput(program, url.c_str(), container);
}

int ZorvaMediaPlayer::PrepareTalk(const char* deviceId) {
    if (GetEngine() == nullptr) {
        CreateEngine();
    }
    if (deviceId != nullptr && std::strncmp(deviceId, m_deviceId, sizeof(m_deviceId)) != 0) {
        copyText(m_deviceId, sizeof(m_deviceId), deviceId);
    }
    return 0;
}

// Changes the event types by closing the stream and opening it again. It joins the media thread,
// so it must be called from another thread. An unchanged list returns early with the stream
// untouched and the time unused.
int ZorvaMediaPlayer::ResetEventTypes(const int* eventTypes, int count, int64_t time) {
    if (count < 0 || (count > 0 && eventTypes == nullptr)) {
        return -1;
    }
    if (count == m_eventTypeCount &&
        std::memcmp(eventTypes, m_eventTypes, sizeof(int32_t) * static_cast<size_t>(count)) == 0) {
        return 0;
    }
    int limit = GetMaxChannels();
    limit = limit < 0
                ? 0
                : (limit > ZORVA_PLAYER_MAX_EVENT_TYPES ? ZORVA_PLAYER_MAX_EVENT_TYPES : limit);
    count = count > limit ? limit : count;
    for (int i = 0; i < count; ++i) {
        m_eventTypes[i] = eventTypes[i];
    }
    m_eventTypeCount = count;
    // Read before the stop, so playback can go on from the picture reached. A time of 0 or more
    // wins; otherwise a known position is used, and with neither the stored start time stays.
    const int64_t position = KXMediaPlayer::GetStartTime();
    if (position > 0) {
        m_startTimeField = time >= 0 ? time : position;
    } else if (time >= 0) {
        m_startTimeField = time;
    }
    if (IsStopped() == 0) {
        Stop(-1, 1);
        WaitForStatus(GetPlayerStatusWord(), kKXPlayerIdle, -1);
        Join();
    }
    const int result = OpenStream();
    KXWEventSignal(GetWakeEvent());
    return result;
}

int ZorvaMediaPlayer::StartTalkAudio() {
    return PostHeader(ZORVA_PLAYER_MSG_TALK_AUDIO, 0, kTalkAudioStart, 0, 0);
}

int ZorvaMediaPlayer::StopTalkAudio() {
    return PostHeader(ZORVA_PLAYER_MSG_TALK_AUDIO, 0, kTalkAudioStop, 0, 0);
}

int ZorvaMediaPlayer::StopTalkOut() {
    const int result = StopTalkOutput(0);
    WaitForStatus(GetPlayerStatusWord(), kKXPlayerIdle, -1);
    Join();
    return result;
}

int ZorvaMediaPlayer::ResumeWithData(const char* data, int length) {
    // Passes the absolute time of the picture shown as the start, so playback resumes where it
    // stands.
    return StartWithData(KXMediaPlayer::GetStartTime(), -1, 1, 1,
                         reinterpret_cast<const uint8_t*>(data), length);
}

int ZorvaMediaPlayer::SetFishEyeParams(const int* data, int length) {
    return SendRenderComponentData(m_programId.load(), reinterpret_cast<const uint8_t*>(data),
                                   length);
}

int ZorvaMediaPlayer::SetFishEyeView(int mode, const char* data, int length) {
    return SetProgramRenderData(m_programId.load(), mode, reinterpret_cast<const uint8_t*>(data),
                                length);
}

int ZorvaMediaPlayer::WaitForState(int state, int timeoutMs) {
    return WaitForStatus(GetPlayerStatusWord(), state, timeoutMs);
}

// Looks for the key first, so setting a timer again changes its slot instead of taking a second
// one. Only then is a free slot used; -1 means all are taken. An existing timer keeps its rhythm
// unless resetLast clears the last firing time.
int ZorvaMediaPlayer::SetTimer(int key, int64_t intervalMs, bool resetLast, int64_t delayMs) {
    KXWMutexGuard guard(&m_timerLock);
    for (Timer& t : m_timers) {
        if (t.key == key) {
            t.interval = intervalMs;
            t.delay = delayMs;
            if (resetLast) {
                t.lastFire = -1;
            }
            return 0;
        }
    }
    for (Timer& t : m_timers) {
        if (t.key < 0) {
            t = Timer{intervalMs, -1, delayMs, key};
            return 0;
        }
    }
    return -1;
}

int ZorvaMediaPlayer::KillTimer(int key) {
    KXWMutexGuard guard(&m_timerLock);
    for (Timer& t : m_timers) {
        // Free slots carry key -1, so without the second test killing -1 would report success on
        // an empty slot.
        if (t.key == key && key != -1) {
            t = Timer{-1, -1, 0, -1};
            return 0;
        }
    }
    return -1;
}

int ZorvaMediaPlayer::ResetTimers() {
    KXWMutexGuard guard(&m_timerLock);
    // Frees the slots but leaves m_lastPassTick alone, so the spacing of the passes goes on
    // undisturbed.
    for (Timer& t : m_timers) {
        t = Timer{-1, -1, 0, -1};
    }
    return 0;
}

int ZorvaMediaPlayer::FindTimer(int key) {
    KXWMutexGuard guard(&m_timerLock);
    for (int i = 0; i < ZORVA_PLAYER_TIMERS; ++i) {
        if (m_timers[i].key == key) {
            return i;
        }
    }
    return -1;
}

int ZorvaMediaPlayer::ReopenFrom(int64_t time) {
    // Same choice as in ResetEventTypes: the given time, else the known position, else the stored
    // value. The stream is opened only when the program status is 0; otherwise the new start just
    // waits for a later open.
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

int ZorvaMediaPlayer::PostCommand17() {
    // Both locks are held while m_engine is tested and used, so it cannot be taken away in between
    // by code that holds them. ApplySpeedText takes them in the same order; reversing it in one
    // place could deadlock.
    KXWMutexGuard guard(&m_lock);
    KXWMutexGuard engineGuard(&m_engineLock);
    if (m_engine != nullptr) {
        m_engine->PostRenderFlush();
    }
    return -1;
}

int ZorvaMediaPlayer::ApplySpeedText() {
    int numerator = 1;
    int denominator = 1;
    // Parsed before the locks are taken. An empty or unreadable text posts 1/1, which is normal
    // speed.
    parseSpeed(m_speedText, &numerator, &denominator);
    KXWMutexGuard guard(&m_lock);
    KXWMutexGuard engineGuard(&m_engineLock);
    if (m_engine != nullptr) {
        m_engine->PostRenderSpeed(numerator, denominator);
    }
    return -1;
}

int ZorvaMediaPlayer::PostEndTime() {
    // The engine copies the entry and frees the block with the C library, as it was made.
    auto* block = static_cast<uint8_t*>(std::calloc(1, ZORVA_PLAYER_END_TIME_BLOCK));
    if (block == nullptr) {
        return -1;
    }
    // The block starts as zeros and gets the program number at its start and the end time at its
    // fixed offset, both in the machine's own byte order. Only the block's address travels in the
    // message, as a big-endian 64-bit value.
    const int32_t program = m_channel + 1;
    std::memcpy(block, &program, sizeof(program));
    std::memcpy(block + ZORVA_PLAYER_END_TIME_OFFSET, &m_endTimeField, sizeof(m_endTimeField));
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, ZORVA_PLAYER_MSG_END_TIMES, 0, 1, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)), &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    const int result = PostMessage(&msg);
    // A successful post hands the block to the engine; after a failed one nobody else will free
    // it.
    if (result != 0) {
        std::free(block);
    }
    return result;
}

// The order of the writes is the layout the receiver reads, so fields must not be moved. The event
// type count goes before the list to tell how many values follow.
int ZorvaMediaPlayer::PostPlaybackOpen() {
    int numerator = 1;
    int denominator = 1;
    parseSpeed(m_speedText, &numerator, &denominator);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, ZORVA_PLAYER_MSG_PLAYBACK_OPEN, 0, 0, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_clientId), &buffer);
    KXWByteBufferPutU64BE(0, &buffer);
    KXWByteBufferPutU32BE(0, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_eventTypeCount), &buffer);
    for (int i = 0; i < m_eventTypeCount; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_eventTypes[i]), &buffer);
    }
    KXWByteBufferPutU32BE(1, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_channel), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(numerator), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(denominator), &buffer);
    // The name is sent as a decimal number: "1234" becomes 1234, and a name that does not start
    // with digits becomes 0.
    KXWByteBufferPutU64BE(std::strtoull(m_playbackName, nullptr, 10), &buffer);
    if (KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}
