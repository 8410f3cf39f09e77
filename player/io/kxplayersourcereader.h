#pragma once

#include <cstdint>

#include "player/io/kxplayerdatasource.h"
#include "util/base/kxwmutex.h"

class KXPlayerMsgQueue;
class KXPlayerDemux;
struct MBUFFER;

// Commands the reader takes from its command queue (types below 0x20000).
constexpr uint32_t kKXReaderOpen = 1;
constexpr uint32_t kKXReaderStart = 3;
constexpr uint32_t kKXReaderClose = 4;
constexpr uint32_t kKXReaderPause = 5;
constexpr uint32_t kKXReaderSpeed = 6;
constexpr uint32_t kKXReaderCredentials = 7;
constexpr uint32_t kKXReaderSetSource = 8;
constexpr uint32_t kKXReaderMediaInfoAck = 14;
constexpr uint32_t kKXReaderProgramListAck = 15;
constexpr uint32_t kKXReaderAssignOutputs = 18;
constexpr uint32_t kKXReaderReleaseOutput = 19;
constexpr uint32_t kKXReaderStop = 20;
constexpr uint32_t kKXReaderConfigure = 24;
constexpr uint32_t kKXReaderForward = 25;
constexpr uint32_t kKXReaderLoop = 33;
constexpr uint32_t kKXReaderCommandLimit = 0x20000;
// Events the reader posts to its reply queue.
constexpr uint32_t kKXReaderEventEnd = 13;
constexpr uint32_t kKXReaderEventStreamInfo = 14;
constexpr uint32_t kKXReaderEventText = 16;
constexpr int32_t kKXReaderTextSubCommand = 21;
constexpr uint32_t kKXReaderEventValue = 30;
constexpr uint32_t kKXReaderSourceEvent = 0x40000047;
// The render command that tells the render side to pace a source that ignores speed.
constexpr uint32_t kKXReaderRenderSpeedCommand = 0x0402004e;
// How long a close waits for its source to reach state 0.
constexpr int32_t kKXReaderCloseLimitMs = 3000;

// The engine's owner of one data source, stepped by the read thread under its lock: per pass it
// executes at most one command on the source, steps the source and turns its result into engine
// events, steps the attached random-access demultiplexer and completes a seek that waited for
// it. SetQueues and SetWakeEvent are called by the engine before the read thread takes the
// reader; everything else runs on the read thread (or with its lock held).
class KXPlayerSourceReader {
public:
    KXPlayerSourceReader();
    // Destroys the data source and the demultiplexer the reader holds.
    virtual ~KXPlayerSourceReader();
    KXPlayerSourceReader(const KXPlayerSourceReader&) = delete;
    KXPlayerSourceReader& operator=(const KXPlayerSourceReader&) = delete;

    // Every field to its initial value.
    void Init();
    // One pass: reads from the source and executes source commands. 0.
    virtual int Run(int* didWork);
    // 1 when no command waits and the source and demultiplexer are idle.
    virtual int IsIdle();
    // The source's socket to wait on between passes (see KXPlayerDataSource::GetWaitSocket),
    // -1 while a command waits or a demultiplexer needs its steps.
    virtual int GetWaitSocket();
    // The read thread's wake event, so that data sources can wake it.
    virtual void SetWakeEvent(KXWEvent* event);
    // Bytes received by the source so far; -1 without a source.
    virtual int64_t GetReceivedBytes();
    // The read commands and read replies queues; called once by the engine when it makes the
    // reader, before the read thread takes it.
    virtual void SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies);
    // 1 when the source reports its codecs itself.
    virtual int HasCodecInfo();
    // 1 when the source delivers a raw byte stream that a demultiplexer must split.
    virtual int NeedsDemux();

    // Takes the MP4 demultiplexer (owned from now on) and drives it itself.
    void AttachDemux(KXPlayerDemux* demux);
    // Gives both queues to the demultiplexer, the source's main output and the source.
    void SetProgramQueues(MBUFFER* video, MBUFFER* audio);
    // The source's audio format; 0 (untouched) without a source.
    int GetAudioFormat(KXPlayerAudioFormat* format);
    // The source's media type; -1 without a source.
    int32_t GetMediaType();
    KXPlayerDemux* GetDemux() { return m_demux; }
    // Gives the demultiplexer its input ring, which the reader remembers for ForgetRing.
    void SetDemuxInput(MBUFFERSYS* ring);
    // The engine is about to free the ring: neither the demultiplexer nor the source's outputs
    // may touch it after this, nor may an assignment still queued hand it over again. Called
    // under the read thread's lock.
    void ForgetRing(MBUFFERSYS* ring);
    // The same for a packet queue: the demultiplexer and the source's outputs drop it, and an
    // output left with neither queue nor ring is free again. Called under the read thread's lock.
    void ForgetQueue(MBUFFER* queue);
    KXPlayerDataSource* GetSource() { return m_source; }
    int64_t GetPendingSeek() const { return m_pendingSeek; }

private:
    // Executes a command; fills the reply. false when the command gets no reply and ends the
    // pass (14, 15, 25).
    bool Execute(KXPlayerMsg* msg, KXPlayerMsg* reply);
    int32_t OpenUrl(const KXPlayerMsg* msg);
    int32_t StartCommand(const KXPlayerMsg* msg, KXPlayerMsg* reply);
    int32_t CloseCommand();
    int32_t CredentialsCommand(const KXPlayerMsg* msg);
    int32_t SetSourceCommand(const KXPlayerMsg* msg);
    int32_t AssignOutputs(const KXPlayerMsg* msg, KXPlayerMsg* reply);
    // Whether an assignment names the ring in one of its entries or as its secondary ring.
    static bool AssignmentNames(const KXPlayerMsg& msg, const MBUFFERSYS* ring);
    void ReplaceSource(KXPlayerDataSource* source);
    void StepSource(int* didWork);
    void StepDemux(int* didWork);
    void CompletePendingSeek();
    void EndSource(int code);
    void PostStreamInfo();
    void PostText();
    void PostEnd(int code);
    void DrainEvents();
    void ClearPrimarySlots();
    void Post(const KXPlayerMsg* msg);

    KXPlayerMsgQueue* m_commands = nullptr;
    KXPlayerMsgQueue* m_replies = nullptr;
    KXPlayerDemux* m_demux = nullptr;
    MBUFFERSYS* m_demuxInput = nullptr;
    KXPlayerDataSource* m_source = nullptr;
    int64_t m_pendingSeek = -1;
    KXWEvent* m_wake = nullptr;
    // The end position of a start command of this pass, for a seek completed in the same pass.
    int64_t m_passEndPosition = -1;
    int m_demuxResult = 0;
};

// Whether the reader's source is a raw byte stream that needs a demultiplexer; 0 without one.
inline int kx_player_input_needs_demux(KXPlayerSourceReader* reader) {
    return reader != nullptr ? reader->NeedsDemux() : 0;
}

// The built-in reader, for the engine's maker table.
KXPlayerSourceReader* KXPlayerNewSourceReader();
