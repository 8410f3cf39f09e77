#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/engine/kxplayerframequeue.h"
#include "player/kxmediaplayer.h"
#include "util/base/kxwmutex.h"

class KXPlayerDataOut;
class ZorvaCloudStorageDelegateBase;

// What a player does (GetMode).
constexpr int ZORVA_PLAYER_MODE_PREVIEW = 1;
constexpr int ZORVA_PLAYER_MODE_PLAYBACK = 2;
constexpr int ZORVA_PLAYER_MODE_TALK = 3;
constexpr int ZORVA_PLAYER_MODE_DOWNLOAD = 4;
constexpr int ZORVA_PLAYER_MODE_CLOUD = 16;
constexpr int ZORVA_PLAYER_MODE_CLOUD_SOURCE32 = 32;

// Connection stages the subclasses set (they drive the progress of GetPlayInfo).
constexpr int ZORVA_PLAYER_STAGE_COMMANDS_POSTED = 3;
constexpr int ZORVA_PLAYER_STAGE_QUALITY_WAIT = 4;

// Result of operations a class does not support.
constexpr int ZORVA_PLAYER_NOT_SUPPORTED = -14;

constexpr int ZORVA_PLAYER_TEXT_SIZE = 64;
constexpr int ZORVA_PLAYER_PATH_SIZE = 512;
constexpr int ZORVA_PLAYER_MAX_EVENT_TYPES = 32;
constexpr int ZORVA_PLAYER_CLOUD_EVENT_TYPES = 20;
constexpr int ZORVA_PLAYER_TIMERS = 2;
// The talk frame queue: 20 slots of 2,048 bytes.
constexpr int ZORVA_PLAYER_TALK_SLOTS = 20;
constexpr int ZORVA_PLAYER_TALK_FRAME_BYTES = 2048;
// Engine message 21's heap block: program id at 0, end time at 1,024.
constexpr int ZORVA_PLAYER_END_TIME_BLOCK = 3072;
constexpr int ZORVA_PLAYER_END_TIME_OFFSET = 1024;

// Engine messages this class posts.
constexpr uint32_t ZORVA_PLAYER_MSG_END_TIMES = 21;
constexpr uint32_t ZORVA_PLAYER_MSG_PLAYBACK_OPEN = 24;
constexpr uint32_t ZORVA_PLAYER_MSG_TALK_AUDIO = 0x800e0041;

// The play information a window shows, filled by GetPlayInfo.
struct ZorvaPlayInfo {
    int32_t state;             // 1 opening, 2 playing, 3 stopped, 4 finished, 5 failed, 6 closed
    int32_t errorIndex;        // state 5: MapErrorCode(errorCode)
    int32_t errorCode;         // state 5: the player's raw error
    int32_t outputState;       // 1 while a recording or download output runs
    int32_t outputErrorIndex;  // 0 none, 1-5 for -64..-68, 6 any other
    int32_t snapshotState;
    int32_t snapshotResult;
    int32_t quality;
    int32_t volume;  // program volume x 10 (the saved one while muted)
    int32_t talkLevel;
    int32_t programPresent;
    int64_t snapshotTime;
    int64_t currentTime;  // play position: wall-clock seconds of the picture shown
    int64_t startTime;    // start position in seconds
    float progress;       // connection progress in percent
    char snapshotPath[ZORVA_PLAYER_PATH_SIZE];
    char outputURL[ZORVA_PLAYER_PATH_SIZE];
    int64_t traffic[2];  // bytes read in total, bytes since the previous report
};

// The player every window, download and talk holds for one device: one set of stream
// operations over the engine's KXMediaPlayer. The subclasses (the multitrans service player and
// the management-server RTSP player) implement how the stream reaches the device.
//
// Threads: operations are called on the owner's thread; Run, GetWaitTimeout, OnEngineReply and
// CaptureSnapshot run on the media thread. The fields both sides touch (mode, stage, quality,
// talk level) are atomics; the timer table and the auto-snapshot path have a lock of their own,
// never held while a snapshot is posted.
class ZorvaMediaPlayer : public KXMediaPlayer {
public:
    ZorvaMediaPlayer();
    // A window closed mid-stream deletes a playing player: StopAndDestroyEngine, then the talk
    // frame queue goes. Not to be called on the player's own media thread (its callback).
    ~ZorvaMediaPlayer() override;

    // ---- KXMediaPlayer's slots ----
    // The base step, then the timer pass.
    int Run(int* didWork) override;
    int IsIdle() override = 0;
    // The engine's wait time-out shortened to the next timer.
    int64_t GetWaitTimeout() override;
    // Program id, volume re-apply and talk level from engine replies.
    void OnEngineReply(const KXPlayerMsg& reply) override;

    // ---- The stream operations ----
    virtual int SetStreamCallbacks(void* first, void* second);
    // Fills the record; null does nothing.
    virtual int GetPlayInfo(ZorvaPlayInfo* info);
    virtual int StartPreview(int quality) = 0;
    virtual int ChangeQuality(int quality) = 0;
    virtual int StartPlayback(const char* name, const int* eventTypes, int count, int64_t start,
                              int64_t end, const char* speed) = 0;
    virtual int StartDownload(const char* name, const char* fileId, const int* eventTypes,
                              int count, int64_t start, int64_t end, const char* outputPath,
                              int keepVideoCodec) = 0;
    // -14 here.
    virtual int StartCloudStorage(ZorvaCloudStorageDelegateBase* delegate, int64_t start,
                                  int64_t endMs, int speedNumerator, int speedDenominator);
    virtual int StartExport(const char* outputUrl, int keepVideoCodec);
    virtual int StopPlay() = 0;
    virtual int StartPlay() = 0;
    virtual int SetSpeed(int numerator, int denominator) = 0;
    virtual int Seek(int64_t time) = 0;
    virtual int RestartFrom(int64_t time) = 0;
    // Talk output: the talk data out, the audio format ({211, 16,000, 1, 16} without one), the
    // talk frame queue, the media thread and the engine's talk start; that command's result.
    virtual int StartTalkOut(int talkMode, const int* audioFormat, bool pipeVersion2);
    virtual int GetProgramId();
    virtual int SetChannelList(const int* eventTypes, int count);
    virtual int CloseStream();
    virtual int SetPlaybackSource(int type);
    // UI status index of an error code (base table; subclasses extend it).
    virtual int MapErrorCode(int code);
    virtual int OpenStream() = 0;
    // A new data out for talk.
    virtual KXPlayerDataOut* CreateDataOut() = 0;
    virtual int GetMaxChannels() = 0;
    virtual int QualityToStream(int quality) = 0;
    virtual int StreamToQuality(int stream) = 0;
    // Timer action: key 0 in a work mode with bit 0 set snapshots into the auto-snapshot path.
    virtual int CaptureSnapshot(int key);

    // ---- Non-virtual operations (0 unless stated) ----
    int GetDeviceId(char* out);
    KXPlayerFrameQueue* GetTalkFrameQueue() { return m_talkQueue.get(); }
    int GetMode() const { return m_mode.load(); }
    int SetMode(int mode);
    int SetOpenArgument(int clientId);
    int SetChannel(int channel);
    int SetEndTime(int64_t endTime);
    // The formatted length of "%s/%s.jpg" (directory, device id).
    int SetAutoSnapshot(int intervalMs, const char* dir);
    // SetVolume's result.
    int SetMute(int on);
    // -1 without an engine.
    int StartRecord(const char* path);
    int PrepareTalk(const char* deviceId);
    int ResetEventTypes(const int* eventTypes, int count, int64_t time);
    int StartTalkAudio();
    int StopTalkAudio();
    int StopTalkOut();
    int ResumeWithData(const char* data, int length);
    int SetFishEyeParams(const int* data, int length);
    int SetFishEyeView(int mode, const char* data, int length);
    int WaitForState(int state, int timeoutMs);
    // -1 when both entries are taken.
    int SetTimer(int key, int64_t intervalMs, bool resetLast, int64_t delayMs);
    // -1 for a key no entry has.
    int KillTimer(int key);
    int ResetTimers();
    // Index of the entry with the key, -1 when none.
    int FindTimer(int key);
    // The start time field (not the engine's start position).
    int64_t GetStartTime() const { return m_startTimeField; }
    int ReopenFrom(int64_t time);
    // Post straight to the engine; both return -1 whatever the post did.
    int PostCommand17();
    int ApplySpeedText();

    // Engine messages of a playback start (subclasses): 21 sub-command 1 with the heap block,
    // 24 with the playback open record. 0, or the post's failure.
    int PostEndTime();
    int PostPlaybackOpen();

    int GetStage() const { return m_stage.load(); }
    int GetQuality() const { return m_quality.load(); }
    int GetTalkLevel() const { return m_talkLevel.load(); }
    int GetTalkMode() const { return m_talkMode; }
    int GetChannel() const { return m_channel; }
    int GetEventTypeCount() const { return m_eventTypeCount; }
    const int32_t* GetEventTypes() const { return m_eventTypes; }
    int GetPlaybackSource() const { return m_playbackSource; }
    // For set-up code and tests: the path is changed under the timer lock.
    const char* GetAutoSnapshotPath() const { return m_autoSnapshotPath; }

protected:
    // Stops and joins the media thread, then destroys the engine, which deletes its data source
    // and data outs: each of those stops its session and waits (bounded) until the session has
    // let go of its rings and queues. The destructor calls it; a subclass whose own overrides
    // run on the media thread (IsIdle, Run...) calls it first in its own destructor, since the
    // thread must not step a half-destroyed player. A second call finds nothing left to do.
    void StopAndDestroyEngine();

    // Starts the program's output into a caller's target. The engine writes only to "file"
    // addresses while callers give a plain absolute path as often as a full address: a plain
    // absolute path gets "file://" in front, anything else goes on as it is.
    int StartOutputTo(int32_t program, const char* target, int container);
    // The address the engine is given for a caller's output target, by the same rule.
    static std::string OutputAddress(const char* target);
    // Starts the media thread; on the media thread itself (a reopen from its own step) it only
    // keeps it running, since a thread cannot join itself. A thread told to stop earlier is
    // waited for before a new one starts.
    void StartMediaThread();

    struct Timer {
        int64_t interval;
        int64_t lastFire;
        int64_t delay;
        int32_t key;
    };
    // The millisecond tick of the timers (tests replace it).
    virtual int64_t NowMs();
    void TimerPass();

    std::atomic<int32_t> m_mode{0};
    std::atomic<int32_t> m_stage{0};
    char m_deviceId[ZORVA_PLAYER_TEXT_SIZE] = {};
    int32_t m_channel = 0;
    // Set on the GUI thread, read by the play info on the player's own thread.
    std::atomic<int32_t> m_muted{0};
    std::atomic<float> m_savedVolume{0.0f};
    std::atomic<int32_t> m_programId{1};
    std::atomic<int32_t> m_quality{0};
    int32_t m_clientId = 0;
    char m_playbackName[ZORVA_PLAYER_TEXT_SIZE] = {};
    int32_t m_eventTypeCount = 0;
    int32_t m_eventTypes[ZORVA_PLAYER_MAX_EVENT_TYPES] = {};
    int64_t m_startTimeField = -1;
    int64_t m_endTimeField = -1;
    char m_speedText[16] = {};
    int32_t m_talkMode = 0;
    std::unique_ptr<KXPlayerFrameQueue> m_talkQueue;
    std::atomic<int32_t> m_talkLevel{0};
    ZorvaCloudStorageDelegateBase* m_cloudDelegate = nullptr;
    int64_t m_cloudEndMs = 0;
    int32_t m_cloudEventTypeCount = 0;
    int32_t m_cloudEventTypes[ZORVA_PLAYER_CLOUD_EVENT_TYPES] = {};
    int32_t m_playbackSource = 0;
    char m_downloadFileId[ZORVA_PLAYER_TEXT_SIZE] = {};
    char m_outputPath[ZORVA_PLAYER_PATH_SIZE] = {};
    int32_t m_keepVideoCodec = 1;
    int32_t m_autoSnapshotInterval = 0;
    char m_autoSnapshotPath[ZORVA_PLAYER_PATH_SIZE] = {};
    int64_t m_lastPassTick = -1;
    Timer m_timers[ZORVA_PLAYER_TIMERS];
    KXWMutex m_timerLock = nullptr;
};
