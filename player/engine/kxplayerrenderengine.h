#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "player/engine/kxplayercondthread.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerprogram.h"
#include "util/base/kxwmutex.h"

struct MBUFFER;
class KXPlayerFrameQueue;
class KXPlayerMsgQueue;
class KXPlayerRenderAdapter;
class KXPlayerRenderPTSDelegate;
class KXVideoStitcher;

// Receives an external master clock for the programs that follow one (sync mode 3).
class KXPlayerRenderAVSyncDelegate {
public:
    virtual ~KXPlayerRenderAVSyncDelegate() = default;
    virtual void OnMasterClock(int64_t pts, int32_t rate) = 0;
};

// The render side of one pipeline: it owns one KXPlayerProgram per program and steps them,
// executes the render commands the engine forwards, and drives the render component through
// queues A (its replies) and B (its commands). The display render engine runs its own thread
// ("Render"); the transcode thread steps a second one without display. See README.md.
//
// Threads: the wiring operations are called by the engine before Start (or before the transcode
// thread is given the engine); afterwards everything arrives through the command queue, and
// only the stepping thread touches the programs, inside a pass (Step, IsIdle, the wait
// time-out) that holds the pass lock. ForgetQueues is the one exception: the engine's thread
// takes the pass lock to make the programs let go of queues it is about to free.
class KXPlayerRenderEngine : public KXPlayerRenderAVSyncDelegate {
public:
    KXPlayerRenderEngine();
    // Frees programs, decoders and queues; the thread must have been stopped and joined.
    ~KXPlayerRenderEngine() override;
    KXPlayerRenderEngine(const KXPlayerRenderEngine&) = delete;
    KXPlayerRenderEngine& operator=(const KXPlayerRenderEngine&) = delete;

    // Starts the "Render" thread once: 0, or -1.
    virtual int Start();
    // Clears running under the wake event's lock and wakes the thread.
    virtual int Stop();
    // Waits for the thread when one was started.
    virtual int Join();
    // One pass; the transcode thread calls it directly.
    virtual int Step();
    virtual int IsIdle();
    // 1: stepped by the transcode thread, never by a thread of its own.
    virtual void SetTranscodeDriven(int on);
    // The render component's clock interface; handed over by the player.
    virtual void SetRenderAdapter(KXPlayerRenderAdapter* adapter);

    virtual int SetCommandQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies);
    // Render-component queues A (the component's replies) and B (its commands).
    virtual int SetComponentQueues(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b);
    virtual int SetRenderPTSDelegate(KXPlayerRenderPTSDelegate* delegate);
    virtual int SetProgramPacketQueues(int32_t program, MBUFFER* video, MBUFFER* audio);
    virtual int SetProgramFrameQueues(int32_t program, KXPlayerFrameQueue* video,
                                      KXPlayerFrameQueue* audio);
    virtual int AttachDisplay();
    virtual int AttachStitcher(int32_t count, KXPlayerFrameQueue* output);
    // The condition the "Render" thread sleeps on; queues that feed it signal this.
    virtual KXWEvent* GetWakeEvent();
    // Called by the engine's thread before it frees a program's render queues (null ones are
    // ignored). The engine owns them, but a stop does not end their use here: an immediate stop
    // is taken ahead of the commands queued before it, so a queue message and a set-up can be
    // carried out after the stop was acknowledged. Every program that holds one of these
    // queues lets go of them as a stop does (decoders and post-process deleted, program
    // reset), and a queue message not yet taken that names one is dropped. Waits for the
    // stepping thread's current pass.
    void ForgetQueues(const MBUFFER* videoPackets, const MBUFFER* audioPackets,
                      const KXPlayerFrameQueue* videoFrames, const KXPlayerFrameQueue* audioFrames);

    void OnMasterClock(int64_t pts, int32_t rate) override;

    // -1: the default program; an unknown id makes a program from the default one.
    KXPlayerProgram* GetProgram(int32_t id);
    // Null when the id is unknown (no program is made).
    KXPlayerProgram* FindProgram(int32_t id);
    // Operations nothing in the client calls.
    // Sync mode of one program (-1: all, and every program made later). Any thread but the
    // stepping one: it waits for the current pass.
    void SetSyncMode(int32_t program, int32_t mode);
    void SetLatencyModeAll(int32_t mode);
    void SetDropAudio(int32_t program, int32_t value);
    void PostDecoderReport(const char* codec, int32_t larger, int32_t smaller);
    void SetMasterClockSink(KXPlayerRenderAVSyncDelegate* sink);
    int WaitForWork();

    // ---- what the programs read and use ----
    KXPlayerMsgQueue* ReplyQueue() { return m_replies; }
    KXPlayerMsgQueue* ComponentQueue() { return m_component; }
    int32_t DisplayAttached() const { return m_displayAttached; }
    int32_t TranscodeDriven() const { return m_transcodeDriven; }
    int32_t RenderState() const { return m_renderState; }
    int32_t RenderEnabled() const { return m_renderEnabled; }
    int32_t Operation() const { return m_operation; }
    int32_t StatisticsOn() const { return m_statisticsOn; }
    const int32_t* StatisticsParams() const { return m_statisticsParams; }
    // Posts to the component queue; with await, the message's (id, arg) becomes the awaited
    // pair and one more reply is expected. 0, or the queue's error.
    int PostToComponent(KXPlayerMsg* msg, int await);
    int32_t ProgramCount() const { return static_cast<int32_t>(m_programs.size()); }

private:
    class Worker : public KXPlayerCondThread {
    public:
        explicit Worker(KXPlayerRenderEngine* owner) : m_owner(owner) {}
        int Run(int* didWork) override;
        int IsIdle() override;
        int GetThreadName(char* buffer, int size) override;
        int64_t GetWaitTimeout() override;

    private:
        KXPlayerRenderEngine* m_owner;
    };

    struct DeferredStop {
        int32_t valid;
        int32_t operation, sequence, phase, flags, value, param, renderState;
    };

    int TakeCommand(KXPlayerMsg* msg);
    // The messages that describe a program before it plays (codecs, sides, queues, decoders,
    // set-up): a draining stop presents those queued ahead of it before it ends.
    static bool DescribesProgram(uint32_t id);
    void HandleCommand(KXPlayerMsg* msg);
    void HandleComponentReply(KXPlayerMsg* msg);
    void CompleteOperation();
    void StepPrograms();
    void StepProgram(KXPlayerProgram* program);
    void CheckDrainEnd();
    void StopNow();
    void StartStop(const KXPlayerMsg& msg);
    void Play(KXPlayerMsg* msg);
    void Pause(KXPlayerMsg* msg);
    void Setup(KXPlayerMsg* msg);
    void Reposition(KXPlayerMsg* msg);
    void FlushAll(KXPlayerMsg* msg);
    void AudioOption(KXPlayerMsg* msg);
    void SwapPostProcessQueues(KXPlayerProgram* program);
    // Sound options are off but the program's sound still goes through the post-process's queue.
    bool SwitchBackDue(const KXPlayerProgram* program) const;
    // ...and that queue still holds sound the component has not played, with nothing more
    // flowing into it: the switch back to the decoded queue waits until it has been played.
    bool SwitchBackWaits(const KXPlayerProgram* program) const;
    void ApplyQueueSwap(KXPlayerProgram* program);
    void ReportTime(KXPlayerProgram* program, const KXPlayerRenderState& state);
    void ReleaseRenderQueues(KXPlayerProgram* program);
    void DestroyProgram(KXPlayerProgram* program);
    void Echo(const KXPlayerMsg& msg);
    void Forward(const KXPlayerMsg& msg);
    void Reply(uint32_t id, int32_t param, int32_t type);
    void ReadState(KXPlayerProgram* program, KXPlayerRenderState* state);
    KXPlayerProgram* FirstOrDefault(int32_t id);
    void BeginOperation(int32_t operation, const KXPlayerMsg& msg);
    int PostRenderMode(int32_t program, int32_t mode, int await);

    Worker m_worker;
    // Held by the stepping thread through each pass over the programs, and by ForgetQueues.
    std::mutex m_passLock;
    KXPlayerRenderPTSDelegate* m_ptsDelegate = nullptr;
    int32_t m_threadStarted = 0;
    int32_t m_transcodeDriven = 0;
    KXPlayerMsgQueue* m_commands = nullptr;
    KXPlayerMsgQueue* m_replies = nullptr;
    KXPlayerMsgQueue* m_componentReplies = nullptr;
    KXPlayerMsgQueue* m_component = nullptr;
    std::map<int32_t, std::unique_ptr<KXPlayerProgram>> m_programs;
    std::unique_ptr<KXPlayerProgram> m_defaultProgram;
    std::unique_ptr<KXVideoStitcher> m_stitcher;
    int32_t m_stitcherInputs = 0;
    KXPlayerFrameQueue* m_stitcherOutput = nullptr;
    int32_t m_sourceHandlesSpeed = 1;
    int32_t m_syncMode = 1;
    int64_t m_lastAbsolute = 0;
    int64_t m_lastPosition = 0;
    int32_t m_absoluteReported = 0;
    int32_t m_positionReported = 0;
    int32_t m_latencyMode = 0;
    int32_t m_renderState = 0;
    std::atomic<int32_t> m_displayAttached{0};  // set by the media thread after Start
    int32_t m_renderEnabled = 1;
    int32_t m_timeReportMode = 0;
    KXPlayerMsg m_current{};
    int32_t m_operation = -1;
    int32_t m_opSequence = 0;
    int32_t m_opPhase = 0;
    int32_t m_opFlags = 0;
    int32_t m_opValue = 0;
    int32_t m_opParam = 0;
    int32_t m_repliesReceived = 0;
    int32_t m_repliesExpected = 0;
    KXPlayerMsg m_savedSetup{};
    DeferredStop m_deferred{};
    // Program descriptions that were queued ahead of the draining stop in progress and are not
    // yet taken; the drain does not end while any remain.
    int32_t m_stopBacklog = 0;
    // How many of them were ahead of the stop TakeCommand has just taken.
    int32_t m_aheadOfTakenStop = 0;
    // A draining stop set aside while a set-up queued ahead of it waits for its answer.
    DeferredStop m_heldStop{};
    int32_t m_awaitedType = 0;
    int32_t m_awaitedSequence = 0;
    int32_t m_firstPictureReported = 0;
    int32_t m_startRule = 0;
    int32_t m_clearOnStarvation = 1;
    // Handed over by the player's caller thread while the render thread runs.
    std::atomic<KXPlayerRenderAdapter*> m_adapter{nullptr};
    KXWMutex m_adapterLock = nullptr;
    KXPlayerRenderAVSyncDelegate* m_masterSink = nullptr;
    int32_t m_statisticsOn = 0;
    int32_t m_statisticsParams[4] = {2000, 2, -1, 50};
    int32_t m_setupParam = 0;
};

// The maker row's function: a new render engine.
KXPlayerRenderEngine* KXPlayerNewRenderEngine();
