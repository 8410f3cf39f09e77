#pragma once

// The media engine's public contract. Everything outside the engine (stream-service players,
// the local media store, the video wall, the message centre) uses the engine only through a
// KXMediaPlayer or a subclass: it registers a C event callback, posts commands through the
// operations below, and reads the player's tables when an event says something changed.
//
// Threads. Operations are called on any caller thread and return at once: they post one engine
// message (result 0, -2 when the engine's command queue is full, -1 without an engine or when the
// payload does not fit) or read the player's tables. The player's media thread
// ("mediaThread[%p]") steps the engine and turns its replies into table updates and events; the
// event callback runs on it, except for SetPlayerStatus, SetProgramStatus and SetPlayState, which
// raise their events on the caller's thread. No player lock is held while the callback runs, so
// the callback may call any operation (but must not Join the media thread).
//
// Life cycle: construct (the engine is made at once), set the callback, set up stages, windows,
// inputs and outputs, Start() the media thread, Start(program, ...) the engine; end with Stop,
// CloseProgram or the output stops; the player stops its media thread itself once nothing runs.
// The owner then calls Join() and deletes the player.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "player/engine/kxplayercondthread.h"
#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerformats.h"
#include "player/engine/kxplayermsg.h"

class KXMediaPlayer;
class KXRenderComponentBase;

// ---- Event codes (first argument of the callback) ----
enum KXPlayerEventCode : uint32_t {
    kKXEventPlayerStatus = 1,      // GetPlayerStatus, GetPlayerError (program -1)
    kKXEventProgramStatus = 2,     // GetProgramStatus
    kKXEventOutputState = 3,       // GetOutputState, GetOutputFlags, GetOutputURL
    kKXEventSnapshot = 4,          // GetSnapshotResult, GetSnapshotPath, GetSnapshotTime
    kKXEventTimeReport = 5,        // GetStartTime (picture shown), GetEndTime (play position)
    kKXEventWrittenDuration = 6,   // GetWrittenSeconds
    kKXEventVolumeApplied = 7,     // the program id argument carries the reply's value
    kKXEventPicture = 8,           // GetPicture, GetPictureResult
    kKXEventPlayState = 10,        // GetPlayState
    kKXEventReportedSeconds = 11,  // GetReportedSeconds
    kKXEventRateReport = 12,       // GetReceivedBytes, GetBytesSinceReport, GetByteRate
    kKXEventOutputURL = 13,        // GetOutputURL
    kKXEventRenderData = 14,       // render data or audio option 7/13 acknowledged
    kKXEventAudioOption11 = 15,    // audio option 11 acknowledged
    kKXEventOpenFlags = 16,        // GetOpenFlags
    kKXEventDataBlock = 17,        // GetDataBlock
};
// Code 9 is never raised by the engine; subclasses may raise codes of their own.

// ---- Status values ----
enum KXPlayerStatus : int32_t {
    kKXPlayerIdle = 0,
    kKXPlayerRunning = 1,  // set by subclasses and callers
    kKXPlayerStarted = 2,  // started for all programs (2 is not a failure)
    kKXPlayerClosed = 3,
};
enum KXProgramStatus : int32_t {
    kKXProgramNew = 1,
    kKXProgramPlaying = 2,
    kKXProgramClosed = 3,
    kKXProgramFinished = 4,  // end of stream
};
enum KXPlayState : int32_t {
    kKXPlayStopped = 0,
    kKXPlayOpening = 1,
    kKXPlayPlaying = 4,
};
// Part flags of start and stop commands and of their replies.
enum KXPlayerPartFlag : int32_t {
    kKXPartInput = 0x01,
    kKXPartOutputs = 0x02,
    kKXPartRender = 0x04,
    kKXPartSnapshot = 0x04,  // in an open reply: the snapshot flag of command 1
    kKXPartTalkOutput = 0x80,
};

// The event callback: (event code, program id or -1 as unsigned, player, user data). Its result
// is passed back by OnPlayerEvent.
typedef int (*KXPlayerEventCallback)(unsigned code, unsigned program, KXMediaPlayer* player,
                                     void* userData);
typedef int (*KXPlayerAuxCallback)(void* userData);

constexpr int kKXPlayerProgramSlots = 256;
constexpr int kKXPlayerWindowSlots = 256;
constexpr int kKXPlayerUrlSize = 512;
constexpr int kKXPlayerDataBlockSize = 256;

// Per-program state of the player. Fields are atomics: the media thread writes them while caller
// threads read; slots are allocated under the player's table lock.
struct KXPlayerProgramCacheEntry {
    std::atomic<int32_t> present{0};
    std::atomic<int32_t> programId{-2};  // -2 = free
    std::atomic<int32_t> status{kKXProgramNew};
    std::atomic<int32_t> displayValue{0};
    std::atomic<float> volume{1.0f};
    int32_t reserved = 0;
    std::atomic<int32_t> sampleRate{0};
    std::atomic<int32_t> channels{0};
    std::atomic<int32_t> sampleFormat{0};
};

class KXMediaPlayer : public KXPlayerCondThread {
public:
    KXMediaPlayer();
    // Destroys the engine and the render component; the media thread must have been stopped and
    // joined.
    ~KXMediaPlayer() override;

    // ---- Media thread ----
    // Start() / Stop() / Join() of the base run the media thread; the overloads with arguments
    // below are engine commands.
    using KXPlayerCondThread::Start;
    using KXPlayerCondThread::Stop;
    // Steps the engine and handles one reply: 0, or 2 after a command-chain end (reply 13).
    int Run(int* didWork) override;
    // 1 when the engine exists, no reply waits and the engine is idle.
    int IsIdle() override;
    int GetThreadName(char* buffer, int size) override;
    int64_t GetWaitTimeout() override;

    // Raises an event: calls the callback when one is set and returns its result, else 0.
    virtual int OnPlayerEvent(uint32_t code, int32_t program);
    // Called with every reply the media thread takes, after the player's own handling (not after
    // a chain end with param 1). Subclasses read their own replies here.
    virtual void OnEngineReply(const KXPlayerMsg& reply);
    // Polls *value every 1 ms until it equals `wanted`: 0; with count > 0 at most count polls,
    // then logs the engine's state and returns -1.
    virtual int WaitForStatus(const std::atomic<int32_t>* value, int32_t wanted, int32_t count);
    // End of a program part: status and error for input parts, output bookkeeping for outputs;
    // stops the media thread (without joining it) once nothing runs.
    virtual void OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                                int32_t program);
    // Destroys the render component and the engine; the four render-component queues are emptied.
    virtual int DestroyEngine();
    // Stops render (and the outputs with keepOutput while they run) for all programs; the program
    // argument is not used.
    virtual int Stop(int32_t program, int32_t keepOutput);

    // ---- Life cycle and plumbing ----
    // Makes the engine when there is none: 0, or -1 when one exists.
    int CreateEngine();
    int SetEventCallback(KXPlayerEventCallback callback);
    int SetCallbackUserData(void* userData);
    int SetAuxCallback(KXPlayerAuxCallback callback, void* userData);
    KXPlayerEventCallback GetEventCallback() const;
    void* GetCallbackUserData() const;
    // Puts a caller-built message on the engine's command queue.
    int PostMessage(const KXPlayerMsg* msg);
    // 0 render engine, 1 encoder pipeline, 2 display side (also makes the render component and
    // gives it the windows and scale modes): the engine's result, -1 without engine.
    int CreateOutputStage(int32_t stage);
    // Hands an object to the render engine (under the player lock when lock is set): 0, or -1
    // without engine or render engine.
    int SetRenderAdapter(KXPlayerRenderAdapter* adapter, int lock);
    int SetWorkMode(int32_t mode);
    void SetUnthrottledRead(int32_t on);
    void SetEngineProgramParams(int32_t count, int32_t videoTarget, int32_t audioTarget);
    // The program's render frame queues (program < 0: the first program): 0, -1 without engine.
    int GetProgramObjects(int32_t program, KXPlayerFrameQueue** video, KXPlayerFrameQueue** audio);
    // The engine's current command type (0 idle), -1 without engine.
    int32_t GetEngineState();
    KXPlayerMsgQueue* GetRenderComponentQueueA() { return &m_renderQueues[0]; }
    KXPlayerMsgQueue* GetRenderComponentQueueB() { return &m_renderQueues[1]; }
    KXPlayerMsgQueue* GetRenderComponentQueueC() { return &m_renderQueues[2]; }
    KXPlayerMsgQueue* GetRenderComponentQueueD() { return &m_renderQueues[3]; }
    // Installs what gives engine messages their meaning (set-up before the media thread starts).
    int SetCommandHandler(std::unique_ptr<KXPlayerCommandHandler> handler);
    // The engine, for set-up code that follows the engine's threading rules; null without one.
    KXPlayerEngine* GetEngine();

    // ---- Inputs, outputs and transport ----
    int OpenURL(const char* url, int32_t format);
    // Ownership of the object passes to the engine when the post succeeds.
    int SetDataSource(KXPlayerDataSource* source, int32_t flag);
    int SetDataOut(KXPlayerDataOut* out, int32_t option, int32_t wait, int32_t format,
                   int32_t program);
    int SetExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video);
    int SetOutputFormat(const KXPlayerAudioFormat* audio, const KXPlayerVideoFormat* video);
    int OpenOutputURL(int32_t program, const char* url, int32_t format);
    // 0 without posting when the output already runs.
    int StartOutput(int32_t program, const char* url, int32_t format);
    // 0 when nothing had to be stopped.
    int StopOutput(int64_t option, int32_t program);
    // Blocks until the engine has ended everything, then stops and joins the media thread.
    int StopAllOutputs();
    int Start(int32_t program, int32_t keepCaches, int64_t startMs, int32_t speedNumerator,
              int32_t speedDenominator);
    int StartWithData(int64_t startMs, int64_t endMs, int32_t speedNumerator,
                      int32_t speedDenominator, const uint8_t* data, int32_t length);
    int StartTranscode(const char* url, int32_t format, int64_t startMs, int64_t endMs);
    int StopTranscode();
    int StartTalkOutput();
    int StopTalkOutput(int32_t keep);
    int CloseProgram(int32_t program);
    int SetSpeed(int32_t numerator, int32_t denominator);
    int ResetSpeed();
    int SetProgramFilter(int32_t selector);
    int PostCommand10(int32_t a, int32_t b, uint64_t value);
    int PostCommand22(const uint64_t* first, const uint64_t* second);
    int PostCommand28(int32_t value, const uint8_t block[32]);
    int PostCommand33(int32_t loop, int32_t value);
    int SendRenderComponentData(int32_t program, const uint8_t* bytes, int32_t length);
    int SuspendEncodeInput(int32_t mode, int64_t value);

    // ---- Display commands (engine message 34, passed to the render component) ----
    int SetDisplaySourceRect(int32_t program, const double rect[8]);
    int FitDisplay(int32_t program);
    int RedrawDisplay(int32_t program);
    int ResetDisplayZoom(int32_t program);
    int DisplayCommand5(int32_t program, int32_t a, int32_t b, int32_t c);
    int DisplayCommand6(int32_t program, const int32_t values[5]);
    int DisplayCommand7(int32_t program, int32_t a, int32_t b, int32_t c);
    int SetDisplayZoomRect(int32_t program, int32_t action, int32_t x, int32_t y, int32_t kind);
    int ZoomDisplayAt(int32_t program, int32_t x, int32_t y, int32_t factor);
    int SetScaleMode(int32_t windowId, int32_t mode, double ratio);

    // ---- Windows ----
    // Merges the pairs into the window table and gives the render component the whole table; a
    // count outside 1-256 changes nothing. 0.
    int SetDisplayWindows(const int32_t* ids, void* const* handles, int32_t count);
    // Empties the window table; the render component keeps the windows it has.
    int ClearDisplayWindows();
    int GetWindowCount();

    // ---- Render and audio commands ----
    int SetVolume(int32_t program, float volume);
    int ReapplyVolume(int32_t program);
    int SetVolumeUncached(int32_t program, float volume);
    int SetDecodeMode(int32_t mode);
    int SetDecodeModeTranscode(int32_t mode);
    int SetRenderEnable(int32_t flag);
    int SetStartRule(int32_t value);
    int SetResetTimeBase(int32_t value);
    int SetTimeReportMode(int32_t value);
    int SetProgramRenderData(int32_t program, int32_t mode, const uint8_t* data, int32_t length);
    int RequestComponentData(int32_t value);
    int EnableFrameRateStats(int32_t value, const uint8_t block[16]);
    int SetSecondSnapshotPath(int32_t program, const char* path);
    // Option 3 on both sides: the result is the OR of the two puts.
    int SetAudioReferenceQueues(int32_t program, int32_t value, KXPlayerFrameQueue* first,
                                KXPlayerFrameQueue* second);
    // Audio option with one 32-bit value (options 1, 2, 4, 6-11). playbackSide 1 posts to the
    // render engine, 0 to the encode pipeline of the talk and transcode side.
    int SetAudioOption(int32_t option, int32_t program, int32_t value, int32_t playbackSide);
    int SetAudioOption0(int32_t program, int32_t b, int32_t c);
    // Option 5: count records of 60 bytes (at most 8 fit a message).
    int SetAudioOptionRecords(int32_t program, int32_t count, const uint8_t* records);
    int SetAudioOption12(int32_t program, int32_t a, int32_t b, const double values[3],
                         const char* text);
    int SetAudioOption13(int32_t program, int32_t value, const uint8_t* data, int32_t length);
    int SetSpectralSuppression(int32_t program, int32_t value, int32_t playbackSide);
    int SetVoiceDetection(int32_t program, int32_t value);
    int SetNoiseSuppression(int32_t program, int32_t value, int32_t playbackSide);
    int SetAutoGainControl(int32_t program, int32_t value, int32_t playbackSide);
    int SetAudioFilter(int32_t program, int32_t value, int32_t playbackSide);

    // ---- Snapshots and pictures ----
    int Snapshot(int32_t program, const char* path, int64_t time, int32_t option);
    // Program -1 reads the first entry; 0 (or nothing copied) without an entry.
    int32_t GetSnapshotState(int32_t program);
    int32_t GetSnapshotResult(int32_t program);
    int64_t GetSnapshotTime(int32_t program);
    // Copies the path (cut to size); false without an entry.
    bool GetSnapshotPath(int32_t program, char* buffer, int32_t size);
    int SetSnapshotPath(const char* path, int32_t program);
    int SetSnapshotResult(int32_t result, int32_t program);
    void RecordSnapshot(int32_t program, int64_t time, const char* path);
    void* GetPicture() const { return m_picture.load(); }
    int32_t GetPictureResult() const { return m_pictureResult.load(); }

    // ---- Queries and bookkeeping ----
    int32_t GetPlayerStatus() const { return m_status.load(); }
    int32_t GetPlayerError() const { return m_error.load(); }
    const std::atomic<int32_t>* GetPlayerStatusWord() const { return &m_status; }
    int IsStopped() const;
    int32_t GetProgramStatus(int32_t program);
    float GetVolume(int32_t program);
    int32_t GetProgramDisplayValue(int32_t program);
    // The program's audio format (sample rate, channels, sample format) when all three are
    // known, else null; null (logged) for a program not in the cache.
    const KXPlayerProgramCacheEntry* GetProgramAudioFormat(int32_t program);
    int32_t GetOutputState(int32_t program);
    int32_t GetOutputFlags(int32_t program);
    // Copies the URL (cut to size); false without an entry.
    bool GetOutputURL(int32_t program, char* buffer, int32_t size);
    int32_t FindOutputProgram(const char* url);
    int64_t GetStartTime() const { return m_startTime.load(); }
    int64_t GetEndTime() const { return m_endTime.load(); }
    int64_t GetWrittenSeconds() const { return m_writtenSeconds.load(); }
    int64_t GetReportedSeconds() const { return m_reportedSeconds.load(); }
    int64_t GetReceivedBytes() const { return m_receivedBytes.load(); }
    int64_t GetBytesSinceReport() const { return m_bytesSinceReport.load(); }
    double GetByteRate() const { return m_byteRate.load(); }
    int32_t GetOpenFlags() const { return m_openFlags.load(); }
    // Copies the data block into the buffer (at most size bytes): the bytes copied.
    int32_t GetDataBlock(uint8_t* buffer, int32_t size);
    int32_t GetPlayState() const { return m_playState.load(); }
    int32_t GetDecodeMode() const { return m_decodeMode.load(); }
    int32_t GetWorkMode() const { return m_workMode.load(); }
    int32_t GetOutputStateAll() const { return m_outputState.load(); }
    // Stores status and error and raises event 1: the callback's result.
    int SetPlayerStatus(int32_t status, int32_t error);
    int SetProgramStatus(int32_t program, int32_t status);
    void SetPlayState(int32_t state, int32_t raise, int32_t program);
    void SetOutputState(int32_t program, int32_t state);
    void SetOutputFlags(int32_t program, int32_t flags);
    void SetOutputURL(int32_t program, const char* url);
    void ClearPrograms();
    // Cache slot of the program (allocated when new; slot 0 in single-program mode): the index,
    // or -1 when all 256 slots are taken.
    int FindProgramSlot(int32_t program);
    // The same without allocating: -1 when the program is not in the cache.
    int FindProgramIndex(int32_t program);
    int IsProgramPresent(int32_t program);
    // Index of the first present entry, -1 when none.
    int FirstPresentProgram();
    void FreeProgramSlot(int32_t program);
    void ResetProgramCache();
    void OnOutputStopped(int32_t result, int32_t program);

protected:
    struct OutputEntry {
        int32_t state = 0;
        int32_t flags = 0;
        char url[kKXPlayerUrlSize] = {};
    };
    struct SnapshotEntry {
        int32_t state = 0;
        int32_t result = 0;
        int64_t time = 0;
        char path[kKXPlayerUrlSize] = {};
    };
    struct ScaleEntry {
        int32_t mode = 0;
        double ratio = 0.0;
    };

    // Posts under the player lock; -1 without an engine.
    template <typename Poster>
    int PostLocked(Poster poster);
    int PostHeader(uint32_t id, uint32_t arg, int32_t param, int32_t type, int64_t value);
    int PostDisplay(int32_t command, int32_t program, const int32_t* values, int32_t count,
                    int32_t length, bool withTick);
    int PostAudioOption(uint32_t id, int32_t option, int32_t program, int32_t value);
    int HandleReply(const KXPlayerMsg& reply);
    void HandleNotification(const KXPlayerMsg& reply);
    void RaiseProgramPlaying(int32_t program);
    // The entry of the program in a table, made when missing (taking over an entry for -1).
    template <typename Entry>
    Entry& TakeOverEntry(std::map<int32_t, Entry>& table, int32_t program);
    int SlotLocked(int32_t program, bool allocate);
    int FirstPresentLocked() const;

    KXPlayerMsgQueue m_renderQueues[4];
    std::atomic<KXPlayerEventCallback> m_callback{nullptr};
    std::atomic<void*> m_userData{nullptr};
    KXPlayerAuxCallback m_auxCallback = nullptr;
    void* m_auxUserData = nullptr;
    std::atomic<int32_t> m_decodeMode{0};
    std::atomic<int32_t> m_workMode{0};
    std::atomic<int32_t> m_startedWithData{0};
    std::map<int32_t, ScaleEntry> m_scaleTable;
    // The player lock: serialises everything posted to the engine and the engine's creation and
    // destruction; never held while the callback runs.
    KXWMutex m_lock = nullptr;
    // Held by the media thread while it steps the engine, and by callers (inside m_lock) that
    // call the engine directly or replace it.
    KXWMutex m_engineLock = nullptr;
    // Guards the output, snapshot, scale and window tables, the data block and cache-slot
    // allocation. Taken after m_lock, never before it.
    mutable KXWMutex m_tableLock = nullptr;
    KXPlayerEngine* m_engine = nullptr;
    KXPlayerMsgQueue* m_commandQueue = nullptr;
    KXPlayerMsgQueue* m_replyQueue = nullptr;
    std::atomic<int32_t> m_status{kKXPlayerIdle};
    std::atomic<int32_t> m_error{0};
    std::atomic<int32_t> m_outputState{0};
    std::atomic<int32_t> m_outputFlags{0};
    std::map<int32_t, OutputEntry> m_outputs;
    std::map<int32_t, SnapshotEntry> m_snapshots;
    std::atomic<int64_t> m_startTime{0};
    std::atomic<int64_t> m_endTime{0};
    std::atomic<int64_t> m_writtenSeconds{0};
    std::atomic<int64_t> m_reportedSeconds{-1};
    std::atomic<void*> m_picture{nullptr};
    uint8_t m_dataBlock[kKXPlayerDataBlockSize] = {};
    int32_t m_dataBlockLength = 0;
    std::atomic<int32_t> m_pictureResult{-1};
    std::atomic<int32_t> m_playState{kKXPlayStopped};
    std::atomic<int64_t> m_receivedBytes{0};
    std::atomic<int64_t> m_bytesSinceReport{0};
    std::atomic<double> m_byteRate{0.0};
    std::atomic<int32_t> m_openFlags{0};
    KXPlayerProgramCacheEntry m_programs[kKXPlayerProgramSlots];
    std::unique_ptr<KXRenderComponentBase> m_renderComponent;
    void* m_windowHandles[kKXPlayerWindowSlots] = {};
    int32_t m_windowIds[kKXPlayerWindowSlots];
    int32_t m_windowCount = 0;
};
