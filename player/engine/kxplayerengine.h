#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "player/engine/kxplayercondthread.h"
#include "player/engine/kxplayerformats.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerptsdelegate.h"
#include "player/engine/kxplayerreadthread.h"
#include "player/engine/kxplayerworkthreads.h"

struct MBUFFER;
struct MBUFFERSYS;
class KXPlayerFrameQueue;
class KXPlayerRenderAdapter;
class KXPlayerRenderEngine;
class KXPlayerDataSource;
class KXPlayerDataOut;
class KXPlayerEngine;

// ---- Routing ----
// The type word of an engine message carries its number in bits 0-16, a reply domain in bits
// 17-19 and a destination set in bits 24-31. A type with none of these bits is for the reader.
constexpr uint32_t kKXPlayerRouteBits = 0xff0e0000u;

// Domains of the queues the engine reads; a reply domain names the queue that receives the
// message (domain d goes where destination bit 23 + d goes).
enum KXPlayerEngineDomain : int {
    kKXDomainRead = 1,
    kKXDomainDataOut = 2,
    kKXDomainRender = 3,
    kKXDomainRenderDemux = 4,
    kKXDomainOutputDemux = 5,
    kKXDomainMuxer = 6,
    kKXDomainCommand = 7,
    kKXDomainEncoder = 8,
    // Not a routing domain: the transcode render replies route as domain 3, but the handler is
    // told apart from the display render engine's replies by this code.
    kKXDomainTranscodeRender = 9,
};

// The fourteen queues the engine owns.
enum class KXPlayerEngineQueue : int {
    ReadReplies,
    ReadCommands,
    RenderDemuxReplies,
    RenderDemuxCommands,
    OutputDemuxReplies,
    OutputDemuxCommands,
    Commands,
    Replies,
    EncoderReplies,
    EncoderCommands,
    RenderReplies,
    RenderCommands,
    TranscodeRenderReplies,
    TranscodeRenderCommands,
};
constexpr int kKXPlayerEngineQueueCount = 14;

// The workers with a single command queue, each remembering the request it waits for.
enum class KXPlayerPendingSlot : int {
    Read,
    ReadStreamSetup,
    RenderDemux,
    OutputDemux,
    RenderEngine,
    TranscodeRender,
    Encoder,
};
constexpr int kKXPlayerPendingSlotCount = 7;

// Done-mask bits of the workers a command addresses.
enum KXPlayerWorkerBit : int32_t {
    kKXWorkerRead = 0x01,
    kKXWorkerRenderDemux = 0x02,
    kKXWorkerOutputDemux = 0x04,
    kKXWorkerRender = 0x08,
    kKXWorkerMuxers = 0x10,
    kKXWorkerDataOuts = 0x20,
    kKXWorkerEncoder = 0x40,
    kKXWorkerTranscodeRender = 0x80,
};

// Timer kinds.
enum KXPlayerTimerKind : int32_t {
    kKXTimerEndOfRange = 1,
    kKXTimerMarkerWait = 2,
    kKXTimerStatistics = 3,
};
enum KXPlayerTimerMode : int32_t {
    kKXTimerPeriodic = 1,
    kKXTimerOneShot = 2,
};
constexpr int kKXPlayerTimerCount = 8;
constexpr int kKXPlayerEndTableSize = 256;

// The command being executed (the engine's state word is its type; 0 idle), or a stop chain set
// aside. The type and the done mask are read by the player's wait on another thread.
struct KXPlayerCommandRecord {
    std::atomic<int32_t> type{0};
    int32_t sequence = 0;
    int32_t step = 0;
    std::atomic<int32_t> doneMask{0};
    int32_t flags = 0;
    int32_t value = 0;
    int64_t first = 0;
    int64_t second = 0;

    KXPlayerCommandRecord() = default;
    KXPlayerCommandRecord(const KXPlayerCommandRecord& other) { *this = other; }
    KXPlayerCommandRecord& operator=(const KXPlayerCommandRecord& other);
    // Back to idle: every field 0.
    void Clear();
};

struct KXPlayerPendingRequest {
    int32_t sequence = 0;
    int32_t type = 0;
};

struct KXPlayerTimer {
    int32_t active = 0;
    int32_t kind = 0;
    int32_t mode = 0;
    uint64_t start = 0;
    uint64_t period = 0;
};

struct KXPlayerEndEntry {
    int32_t key = -1;  // program id + 1
    int64_t end = 0;   // seconds
    int32_t done = 0;
};

// One program of the pipeline. Buffers, rings and frame queues are made and freed by the output
// set-up; the spine only keeps the pointers.
struct KXPlayerProgramRecord {
    int32_t id = 0;
    int32_t runState = 0;  // 0 new, 1 started, 2 closed
    MBUFFER* renderVideoPackets = nullptr;
    MBUFFER* renderAudioPackets = nullptr;
    MBUFFER* outputVideoPackets = nullptr;
    MBUFFER* outputAudioPackets = nullptr;
    MBUFFER* encodedVideoPackets = nullptr;
    MBUFFER* encodedAudioPackets = nullptr;
    MBUFFERSYS* outputRing = nullptr;
    KXPlayerFrameQueue* renderVideoFrames = nullptr;
    KXPlayerFrameQueue* renderAudioFrames = nullptr;
    KXPlayerFrameQueue* transcodeVideoFrames = nullptr;
    KXPlayerFrameQueue* transcodeAudioFrames = nullptr;
    int32_t renderAudioCodec = -1;
    int32_t renderVideoCodec = -1;
    int32_t inputAudioCodec = -1;
    int32_t inputVideoCodec = -1;
    int32_t targetAudioCodec = -1;
    int32_t targetVideoCodec = -1;
    uint32_t flags = 0;  // bit 0 render-side streams known, bit 1 the program has an output
    // Written by the render engine's thread, read by the read thread's caches.
    std::atomic<int64_t> renderPosition{0};
    int32_t muxerAcknowledged = 0;
    int32_t dataOutAcknowledged = 0;
    std::unique_ptr<KXPlayerMsgQueue> muxerReplies;
    std::unique_ptr<KXPlayerMsgQueue> muxerCommands;
    std::unique_ptr<KXPlayerMsgQueue> dataOutReplies;
    std::unique_ptr<KXPlayerMsgQueue> dataOutCommands;
    KXPlayerPendingRequest muxerPending;
    KXPlayerPendingRequest dataOutPending;
    int32_t formatPending = 0;
};
constexpr uint32_t kKXProgramStreamsKnown = 0x1;
constexpr uint32_t kKXProgramHasOutput = 0x2;

// The engine's scalar state, touched only on the media thread (or by the player under its lock
// while the engine's pass is excluded).
struct KXPlayerEngineData {
    MBUFFERSYS* renderRing = nullptr;
    MBUFFERSYS* secondRenderRing = nullptr;
    MBUFFERSYS* outputRing = nullptr;
    int32_t renderSlot = -1;
    int32_t outputSlot = -1;
    int32_t sourceContainerCode = 0;
    int32_t unthrottledRead = 0;
    int32_t compositionMode = 0;
    int32_t compositionFirstProgram = -1;
    int32_t compositionProgramCount = 0;
    // The codecs of the last output format (-1 the default, -2 the source's), which an output
    // opened for a program without codecs of its own takes.
    int32_t outputAudioTarget = -1;
    int32_t outputVideoTarget = -1;
    KXPlayerPendingRequest pending[kKXPlayerPendingSlotCount];
    KXWEvent* wakeEvent = nullptr;
    KXPlayerCommandRecord current;
    KXPlayerCommandRecord deferred;
    int32_t stopReason = 0;
    int32_t stopDetail = 0;
    int32_t targetProgram = -1;
    int64_t statisticsBytes = -1;
    int64_t statisticsTick = -1;
    uint64_t lastTimerPass = 0;
    KXPlayerTimer timers[kKXPlayerTimerCount];
    int32_t requestedWorkMode = 2;
    int32_t workMode = 0;
    int32_t outputsStarted = 0;
    int32_t sourcePreDemuxed = 0;
    int32_t sourceFormatPending = 0;
    KXPlayerEndEntry endTable[kKXPlayerEndTableSize];
    int64_t positionChangeClock = 0;
    int64_t reportedPosition = 0;
    int32_t segmentMode = 0;
    int64_t pendingDemuxSeek = -1;
    int32_t restartPending = 0;
    int64_t restartPosition = -1;
    int32_t restartProgram = -1;
    int32_t speedNumerator = 1;
    int32_t speedDenominator = 1;
    int32_t deferredStart = 0;
    int64_t deferredStartPosition = 0;
    int64_t deferredEndPosition = 0;
    KXPlayerMsg deferredStartMessage{};
    // A stop drains the output-side demultiplexer before the stages after it are told: told at
    // once, a muxer could end while the demultiplexer still fills its queues, and the
    // demultiplexer would wait on the full queues for ever.
    int32_t stopAwaitsOutputDemux = 0;
    KXPlayerMsg outputStagesStop{};
    int32_t outputStagesProgram = -1;
    int32_t keepCaches = 0;
    int32_t audioProgramSelector = -2;
};

// What the engine's messages mean: the command catalogue, the command states and worker
// protocol, and the output set-up. The engine core takes messages out of its queues, routes them,
// keeps programs and timers and tears everything down; it hands every unrouted message to the
// handler. All calls come on the media thread, except CreateOutputStage and SetCompositionMode,
// which the player makes on its caller's thread while it holds its lock and the engine's pass is
// excluded. Without a handler, commands are taken and dropped, worker reports are dropped and no
// output stage is made.
class KXPlayerCommandHandler {
public:
    virtual ~KXPlayerCommandHandler() = default;
    // An unrouted message from the command queue.
    virtual void HandleCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    // An unrouted message from a worker's queue: `domain` names the queue it came from;
    // `program` is the owning program for muxer and data-out replies, else -1.
    virtual void HandleWorkerMessage(KXPlayerEngine* engine, int domain, int32_t program,
                                     const KXPlayerMsg& msg) = 0;
    // At most one step of the current command; sets *moreWork when the media thread should pass
    // again at once.
    virtual void StepCommand(KXPlayerEngine* engine, int* moreWork) = 0;
    // The end-of-range watch found the play position past the last segment: a stop was posted
    // to the read thread.
    virtual void EnterStopChain(KXPlayerEngine* engine, int32_t value, int32_t reason,
                                int32_t target) = 0;
    virtual int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) = 0;
    virtual void SetCompositionMode(KXPlayerEngine* engine, int32_t count, int32_t videoTarget,
                                    int32_t audioTarget) = 0;
    // Tear-down: closes the outputs of the program (-1 all) and frees every program's buffers.
    virtual void CloseOutputs(KXPlayerEngine* engine, int32_t program) = 0;
    virtual void ResetPrograms(KXPlayerEngine* engine) = 0;
};

// The pipeline manager behind one player. It has no thread of its own: the player's media thread
// calls Run once per pass, asks IsIdle before it sleeps and sleeps at most GetWaitTimeout.
// Posting operations may be called from any thread; everything else runs on the media thread or
// under the player's lock (see KXMediaPlayer).
class KXPlayerEngine : public KXPlayerCondThread,
                       public KXPlayerRenderPTSDelegate,
                       public KXPlayerCachePTSDelegate {
public:
    KXPlayerEngine();
    ~KXPlayerEngine() override;

    // One pass: command intake (stops first), one message of each engine-bound queue, one step of
    // the current command, then the timers. Always 0.
    int Run(int* moreWork) override;
    // 1 when every engine-bound queue (render-component queue C excepted) is empty.
    int IsIdle() override;
    // Time until the next timer fires: the later of its due tick and the next timer pass (0 when
    // one is overdue and a pass may run now), -1 without timers.
    int64_t GetWaitTimeout() override;

    void OnRenderPTS(int32_t program, int64_t pts) override;
    int64_t GetRenderPTS(int32_t program) override;

    // ---- Wiring (the player) ----
    KXPlayerMsgQueue* GetCommandQueue() { return Queue(KXPlayerEngineQueue::Commands); }
    KXPlayerMsgQueue* GetReplyQueue() { return Queue(KXPlayerEngineQueue::Replies); }
    // The type of the current command, 0 when idle.
    const std::atomic<int32_t>* GetStateWord() const { return &m_data.current.type; }
    int32_t GetDoneMask() const { return m_data.current.doneMask.load(); }
    void SetRenderComponentQueues(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue* c,
                                  KXPlayerMsgQueue* d);
    // The event the muxer and data-out reply queues made later will signal.
    void SetWakeEvent(KXWEvent* event);
    // The two events of the seven engine-bound queues.
    void AttachWakeEvent(KXWEvent* first, KXWEvent* second);
    void SetUnthrottledRead(int32_t on);
    void SetCommandHandler(std::unique_ptr<KXPlayerCommandHandler> handler);
    KXPlayerCommandHandler* GetCommandHandler() { return m_handler.get(); }

    // ---- Set-up and accessors (the player, under its lock) ----
    int CreateOutputStage(int32_t kind);
    int SetRenderAdapter(KXPlayerRenderAdapter* adapter);
    void SetCompositionMode(int32_t count, int32_t videoTarget, int32_t audioTarget);
    KXPlayerRenderEngine* GetRenderEngine() { return m_renderEngine.get(); }
    // Adopts the display render engine (made by the output set-up).
    void SetRenderEngine(KXPlayerRenderEngine* engine);
    // The program's (the first record's for program < 0) render frame queues / render packet
    // queues; outputs untouched without a record. 0.
    int GetProgramFrameQueues(int32_t program, KXPlayerFrameQueue** video,
                              KXPlayerFrameQueue** audio);
    int GetProgramRenderPackets(int32_t program, MBUFFER** video, MBUFFER** audio);
    int32_t GetProgramRunState(int32_t program);
    int32_t GetProgramCount();
    int GetEncoderQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video);
    KXPlayerProgramRecord* GetFirstProgram();
    KXPlayerProgramRecord* GetOrCreateProgram(int32_t program);
    // 1 when no record has the output flag.
    int HasNoOutputPrograms();
    // Clears every program's muxer and data-out acknowledged flags.
    void ClearAcks();
    // Puts a display reply (type 34) on the reply queue.
    int ForwardDisplayReply(const KXPlayerMsg* msg);

    // ---- Programs ----
    // id >= 0: that record or null. id < 0: the first record whose key is not -1 or that has an
    // output, or null.
    KXPlayerProgramRecord* FindProgram(int32_t id);
    // The record with exactly that key, made when missing.
    KXPlayerProgramRecord* GetProgram(int32_t id);
    // FindProgram(-1), else GetProgram(-1).
    KXPlayerProgramRecord* FirstProgram();
    // Records in key order (the order every pass over all programs uses).
    const std::map<int32_t, std::unique_ptr<KXPlayerProgramRecord>>& Programs() const {
        return m_programs;
    }
    // Removes every record (their queues go with them); the output set-up frees their buffers
    // first.
    void ErasePrograms();
    // Removes the record with that key (its queues go with it); the output set-up frees its
    // buffers first.
    void EraseProgram(int32_t id);
    // Switches caching on in every stream cache of the read thread.
    void EnableCaching() { m_readThread.SetCaching(1); }

    // ---- Timers ----
    // Arms the first free slot of eight; nothing when all are active.
    void AddTimer(int32_t kind, int32_t mode, uint64_t periodMs);
    // The active flag of the first slot of that kind, active or not; 0 when none.
    int IsTimerActive(int32_t kind);
    void RemoveTimer(int32_t kind);
    void OnTimer(int32_t kind);
    // Posts a rate report (reply 16/7) now.
    void ReportStatistics();

    // ---- Messages ----
    // Forwards a routed message to its receivers: true when it was routed (the reader does not
    // process it further, also when no receiver took it).
    bool RouteMessage(const KXPlayerMsg& msg, int domain);
    // Empties every queue but the command and reply queues, through their drop callbacks: the
    // other engine queues, the render-component queues and every program's queues.
    void ClearQueues();
    KXPlayerMsgQueue* Queue(KXPlayerEngineQueue which) {
        return &m_queues[static_cast<int>(which)];
    }
    // Render-component queue 0-3 (A-D), or null.
    KXPlayerMsgQueue* RenderComponentQueue(int index);
    // Makes a program's muxer (data-out) command and reply queues when missing; the command
    // queue wakes the write thread, the reply queue the player (or this engine).
    void MakeMuxerQueues(KXPlayerProgramRecord* record);
    void MakeDataOutQueues(KXPlayerProgramRecord* record);

    // ---- Workers and state ----
    KXPlayerReadThread& GetReadThread() { return m_readThread; }
    KXPlayerWriteThread& GetWriteThread() { return m_writeThread; }
    KXPlayerTranscodeThread& GetTranscodeThread() { return m_transcodeThread; }
    KXPlayerEngineData& Data() { return m_data; }
    KXPlayerPendingRequest& Pending(KXPlayerPendingSlot slot) {
        return m_data.pending[static_cast<int>(slot)];
    }

    // ---- Posting operations (any thread): the put's result, 0, -1 or -2 ----
    int PostOpenURL(const char* url, int32_t format);
    int PostOpenOutput(const char* url, int32_t program, int32_t format, int32_t muxOption);
    int PostSnapshot(const char* path, int32_t program, int64_t time, int32_t option);
    int PostWorkMode(int32_t mode);
    int PostProgramCommand(int32_t flags, int64_t start, int64_t end, int32_t program,
                           int32_t speedNumerator, int32_t speedDenominator, int32_t keepCaches,
                           const uint8_t* data, int32_t length);
    int PostStopCommand(int32_t flags, int32_t value, int64_t value64, int32_t program);
    int PostCloseProgram(int32_t flags, int32_t program);
    int PostCredentials(int32_t value, const char* user, const char* password);
    // A failed put leaves the object with the caller.
    int PostSetDataSource(KXPlayerDataSource* source, int32_t flag);
    int PostSetDataOut(KXPlayerDataOut* out, int32_t option, int32_t wait, int32_t format,
                       int32_t program);
    int PostRenderRequest(uint64_t value, int32_t a, int32_t b);
    int PostQueryProgram(int32_t program);
    int PostOutputFormat(const KXPlayerAudioFormat* audio, const KXPlayerVideoFormat* video);
    int PostEncoderPointers(const uint64_t* first, const uint64_t* second);
    int PostExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video);
    int PostSourceValue(int32_t value);
    int PostSourceValue64(int64_t value);
    int PostRenderSpeed(int32_t numerator, int32_t denominator);
    int PostRenderFlush();
    int PostTranscodeDecodeMode(int32_t mode);
    int PostSourceStop(int32_t value, const char* text);

private:
    // Points the handed-in frame queues' consumer event at the transcode thread and clears it
    // on the queues handed in before that are not among them.
    void BindExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video);
    // Routes by the queue's domain; the handler is told `handlerDomain` (the domain, or
    // kKXDomainTranscodeRender).
    void Dispatch(const KXPlayerMsg& msg, int domain, int32_t program, int handlerDomain = 0);
    void PutOnReceiver(int bit, const KXPlayerMsg& msg);
    void IntakeCommand();
    void ServeReadReplies();
    void ServeQueue(KXPlayerEngineQueue which, int domain, int handlerDomain = 0);
    void ServeRenderComponentReplies();
    void ServePrograms();
    void RunTimers();
    void WatchEndOfRange();
    void HandOverRenderRing();

    KXPlayerEngineData m_data;
    KXPlayerMsgQueue m_queues[kKXPlayerEngineQueueCount];
    KXPlayerMsgQueue* m_renderComponentQueues[4] = {nullptr, nullptr, nullptr, nullptr};
    std::map<int32_t, std::unique_ptr<KXPlayerProgramRecord>> m_programs;
    // Guards inserting into and erasing from the map against lookups on the render and read
    // threads (the PTS delegates); the media thread reads without it.
    KXWMutex m_programsLock = nullptr;
    KXPlayerReadThread m_readThread;
    KXPlayerWriteThread m_writeThread;
    KXPlayerTranscodeThread m_transcodeThread;
    // The frame queues last handed in (they stay the caller's): each signals the transcode
    // thread's wake event until it is replaced, taken back or this engine is destroyed.
    KXPlayerFrameQueue* m_externalAudioFrames = nullptr;
    KXPlayerFrameQueue* m_externalVideoFrames = nullptr;
    std::unique_ptr<KXPlayerRenderEngine> m_renderEngine;
    std::unique_ptr<KXPlayerCommandHandler> m_handler;
};

// The drop callback of the engine queues that carry objects: a discarded command 8 destroys its
// data source, a discarded command 9 its data out (the address that begins the payload); other
// messages are dropped as they are.
void kx_player_engine_drop_message(const KXPlayerMsg* msg);
