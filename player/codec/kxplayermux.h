#pragma once

#include <cstdint>

struct MBUFFER;
struct MBUFFERSYS;
struct KXWFile;
struct KXPlayerMsg;
class KXPlayerMsgQueue;
class KXPlayerStreamCache;

// Audio format handed to a muxer (stream information bit 5).
struct KXPlayerMuxAudioFormat {
    int32_t sampleRate;
    int32_t channels;
    int32_t bits;
    int32_t codec;
};

// Results of KXPlayerMux::Process besides 0 (keep going) and 2 (a graceful stop drained).
constexpr int32_t kKXMuxNothingWritten = -64;
constexpr int32_t kKXMuxFileError = -65;
constexpr int32_t kKXMuxNextFile = -69;

// The type word of a graceful stop (message 4 with a non-zero param) to a muxer or to the data
// output that drives one: every stage that fills the muxer's queues has already stopped, so the
// newest frame of each queue is finished and is written too.
constexpr int32_t kKXMuxInputsEnded = 1;

// The engine's muxer plug-in: takes frames from a program's video and audio queues (or first
// from a pre-record stream cache) and produces a container stream. It runs on the write thread,
// which calls Process once per pass, either driven by the data output that owns it (the output
// forwards its commands and reads its progress) or standalone on its own command and reply
// queues. The setters are called by the engine on the media thread before the muxer is started.
//
// States: 0 stopped, 3 started (waiting for its codecs), 1 writing, 6 stopping (stop phase
// 1 draining, 2 drained).
class KXPlayerMux {
public:
    KXPlayerMux() = default;
    virtual ~KXPlayerMux() = default;
    KXPlayerMux(const KXPlayerMux&) = delete;
    KXPlayerMux& operator=(const KXPlayerMux&) = delete;

    virtual int Start();
    // Stops at once; a non-zero flag enters state 0. -64 when nothing was ever written.
    virtual int Stop(int reset);
    virtual int Reset();
    // The file the muxer writes itself (MP4), or null; not owned.
    virtual int SetFile(KXWFile* file);
    // -1 for a codec that is not present.
    virtual int SetCodecs(int32_t audioCodec, int32_t videoCodec);
    // Finishes the current file without stopping (a split).
    virtual int Close();
    // Writes the head of a new file (MP4).
    virtual int WriteHeader();
    // Lets go of pending data: the stream cache is reset.
    virtual int Discard();
    // One bounded step: 0, 2, or a negative code (kKXMux*, -1).
    virtual int Process(int* didWork);
    // The byte ring the muxed stream goes to (not owned).
    virtual int SetOutputBuffer(MBUFFERSYS* ring);
    // The frame queues it reads (not owned; either may be null).
    virtual int SetInputQueues(MBUFFER* video, MBUFFER* audio);
    // 1 once something was written.
    virtual int HasWritten();
    // First time stamp (90 kHz) of a program, 0 when unknown.
    virtual int64_t GetStartTime(int32_t program);
    // Writing allowed; 0 also clears the position and the report times. Tells the stream cache
    // to keep frames (1) or feed through (0).
    virtual int SetEnabled(int32_t enabled);
    virtual int GetMarkSeen();
    // 1 when nothing is waiting to be done.
    virtual int IsIdle();
    virtual int IsTransportStream();
    virtual int IsMP4();
    virtual int SetAudioFormat(const KXPlayerMuxAudioFormat* format);
    // Command and reply queues when it runs standalone (not owned).
    virtual int SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies);
    // The pre-record cache it drains first (not owned).
    virtual int SetStreamCache(KXPlayerStreamCache* cache);
    // Playback speed as a fraction; both must be non-zero to count.
    virtual int SetSpeed(int32_t numerator, int32_t denominator);

    void SetReportProgress(int32_t on) { m_reportProgress = on; }
    // Marks the muxer as owned by a data output: it takes no commands of its own.
    void SetDriven(int32_t driven) { m_driven = driven; }
    // Graceful stop: state 6, stop phase 1. With inputsEnded nothing fills the queues any more:
    // the drain writes every queued frame; otherwise a queue's newest frame, which its producer
    // may still be assembling, stays.
    void RequestStop(int32_t inputsEnded = 0);
    // When the position moved by more than 1 s since the last report (or force): *out = ms since
    // the first frame written; 0 when the report flag is set, else -1. Otherwise -1.
    int GetProgress(int64_t* out, int force);
    // 1 video, else audio: the cache's output queue while the cache delivers, else the live one.
    MBUFFER* GetInputQueue(int32_t index);
    int32_t GetState() const { return m_state; }
    int64_t GetPosition() const { return m_position; }

protected:
    // The base step: the command pump (standalone), the progress event and the deferred reply.
    void PumpCommands();
    // Where the frames come from now: the cache's output queues in pass-through, else the live
    // queues.
    bool CacheDelivering();
    // Pops the finished frame of a stream (0 audio, 1 video) and tells the cache.
    void PopFinished(int32_t stream);
    // The stop phase after a drained graceful stop.
    void EndStop();
    // 1 while a graceful stop drains queues that nothing fills any more.
    int32_t DrainingAll() const { return m_state == 6 && m_inputsEnded ? 1 : 0; }
    // The position after a frame was written. The first one is where progress counts from:
    // a source may start at any time, 0 included.
    void SetPosition(int64_t ms);

    int32_t m_reportProgress = 0;
    int64_t m_lastReport = 0;
    int64_t m_firstReport = 0;
    KXPlayerStreamCache* m_cache = nullptr;
    KXPlayerMsgQueue* m_commands = nullptr;
    KXPlayerMsgQueue* m_replies = nullptr;
    MBUFFER* m_video = nullptr;
    MBUFFER* m_audio = nullptr;
    int32_t m_state = 1;
    int32_t m_stopPhase = 0;
    int32_t m_inputsEnded = 0;
    int32_t m_audioAllowed = 1;
    int64_t m_position = 0;
    int32_t m_positionKnown = 0;
    uint32_t m_stopSequence = 0;
    int32_t m_driven = 0;
    int32_t m_enabled = 0;

private:
    void HandleCommand(KXPlayerMsg* msg);
};
