#pragma once

#include <cstdint>
#include <cstring>

#include "player/engine/kxplayerformats.h"
#include "player/engine/kxplayermsg.h"

struct MBUFFER;
struct MBUFFERSYS;
struct KXWFile;

// Base of the demultiplexers. The read thread steps them; the engine's marker-wait timer asks
// the render-side one whether it still waits for a marker. Called on the read thread under its
// lock, or by the engine while it holds that lock.
//
// A queue-driven demultiplexer takes the engine's commands through the base pump (Process of
// this class, which every subclass but the MP4 one calls first) and posts its replies and
// announcements on the reply queue. A standalone demultiplexer (the MP4 one the source reader
// attaches, the multi-source's inner ones) is driven by its owner through the operations below;
// it prepares announcements in its message slot and returns 3 from Process for the owner to post
// them.
//
// A reply the reply queue cannot take is kept and put again on later passes, before any new
// command is taken: a lost acknowledgement (a drained stop above all) would leave the engine's
// command current for ever.
class KXPlayerDemux {
public:
    // Commands of the base pump.
    static constexpr uint32_t kCmdStart = 3;
    static constexpr uint32_t kCmdStop = 4;
    static constexpr uint32_t kCmdPause = 6;
    static constexpr uint32_t kCmdAckMediaInfo = 14;
    static constexpr uint32_t kCmdAckProgramList = 15;
    static constexpr uint32_t kCmdReset = 17;
    static constexpr uint32_t kCmdTimestampGap = 33;
    static constexpr uint32_t kCmdEnableProgram = 42;
    // Announcements.
    static constexpr uint32_t kMsgNotice = 13;
    static constexpr uint32_t kMsgMediaInfo = 14;
    static constexpr uint32_t kMsgProgramList = 15;
    static constexpr uint32_t kMsgNoticeData = 16;
    static constexpr uint32_t kMsgDrainedStop = 4;
    // States.
    static constexpr int32_t kStateStopped = 0;
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStatePaused = 2;
    static constexpr int32_t kStateOpening = 3;
    static constexpr int32_t kStateBetween = 9;
    static constexpr int32_t kStateMediaInfoPosted = 10;
    static constexpr int32_t kStateMediaInfoAcked = 11;
    static constexpr int32_t kStateProgramListPosted = 12;

    KXPlayerDemux() { std::memset(&m_message, 0, sizeof(m_message)); }
    virtual ~KXPlayerDemux() = default;
    KXPlayerDemux(const KXPlayerDemux&) = delete;
    KXPlayerDemux& operator=(const KXPlayerDemux&) = delete;

    // One bounded step; sets *didWork when it wants to be called again at once. The base runs
    // the command pump; subclasses call it first.
    virtual int Process(int* didWork);
    // Nonzero when nothing is waiting to be done.
    virtual int IsIdle();
    // Nonzero while a start at a position waits for the segment marker.
    virtual int IsWaitingForMarker() { return 0; }
    virtual void StopWaitingForMarker() {}

    virtual int SetTimestampGap(int32_t /*enabled*/, int32_t /*milliseconds*/) { return 0; }
    // 1: the owner drives the demultiplexer and its command pump takes nothing.
    virtual int SetStandalone(int32_t flag) {
        m_standalone = flag;
        return 0;
    }
    // The open file of a file source (the MP4 demultiplexer reads through its ring instead).
    virtual int Open(KXWFile* /*file*/) { return 0; }
    virtual int Start() {
        m_state = kStateRunning;
        return 0;
    }
    virtual int Stop() {
        m_state = kStateStopped;
        return 0;
    }
    // No more input will come: what is buffered is converted, then the drain ends.
    virtual int EndOfInput() {
        m_endOfInput = 1;
        m_drainState = 1;
        return 0;
    }
    // Empties the input and parser state; value != -1 is a seek target.
    virtual int Reset(int32_t /*flag*/, int64_t /*value*/) { return 0; }
    virtual int64_t GetMarkerTime() { return 0; }
    virtual int ClearBuffers() { return 0; }
    virtual int Pause() {
        m_state = kStatePaused;
        return 0;
    }
    virtual int SelectPrograms(const int32_t* /*numbers*/, int32_t /*count*/) { return 0; }
    // The byte ring to read from (not owned).
    virtual int SetInput(MBUFFERSYS* /*ring*/) { return 0; }
    // The program's frame queues (program -1: the first one; not owned).
    virtual int SetProgramQueues(int32_t /*program*/, MBUFFER* /*video*/, MBUFFER* /*audio*/) {
        return 0;
    }
    // The queues of the program at that index; the outputs stay unchanged when there are none.
    virtual int GetProgramQueues(int32_t /*index*/, MBUFFER** /*video*/, MBUFFER** /*audio*/) {
        return 0;
    }
    virtual int HasOutputs() { return 1; }
    // The byte offset of the position in seconds; a negative position asks for the offset the
    // demultiplexer needs next.
    virtual int64_t SeekToTime(int32_t /*seconds*/) { return 0; }
    // 1 once positions can be converted to byte offsets.
    virtual int IsSeekable() { return 0; }
    virtual int IsStopped() { return m_state == kStateStopped ? 1 : 0; }
    virtual int SetRebase(int32_t /*flag*/) { return 0; }
    virtual int64_t GetBufferedBitrate() { return 0; }

    // The command and reply queues the demultiplexer serves when it is not standalone.
    virtual int Attach(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
        m_commands = commands;
        m_replies = replies;
        return 0;
    }
    // Selects the one program whose packets go to the queues of program -1 (-1: the first).
    virtual int SelectProgram(int32_t /*program*/) { return 0; }
    // Switches a program's output on (queues given) or off.
    virtual int EnableProgram(int32_t /*program*/, int32_t /*on*/, MBUFFER* /*video*/,
                              MBUFFER* /*audio*/) {
        return 0;
    }
    // Forgets which programs were selected: every program is delivered to its own queues.
    virtual int ClearProgramSelection() { return 0; }
    // Back to its state after creation, keeping its input and queues (a demultiplexer taken over
    // from the source reader).
    virtual int Reinit() { return 0; }
    // The program's audio format; the codec stays -1 (untouched otherwise) while it is unknown.
    // 0, or -1 for an unknown program.
    virtual int GetProgramInfo(int32_t /*program*/, KXPlayerAudioFormat* /*format*/) { return -1; }

    // The acknowledgements of the announcement handshake (commands 14 and 15), also callable by
    // an owner that drives the demultiplexer itself: 10 -> 11 and 12 -> 9, nothing otherwise.
    void AckMediaInfo() {
        if (m_state == kStateMediaInfoPosted) {
            m_state = kStateMediaInfoAcked;
        }
    }
    void AckProgramList() {
        if (m_state == kStateProgramListPosted) {
            m_state = kStateBetween;
        }
    }

    int GetStandalone() const { return m_standalone; }
    int32_t GetState() const { return m_state; }
    int32_t GetDrainState() const { return m_drainState; }
    int32_t GetEndOfInput() const { return m_endOfInput; }
    // Replies waiting for room in the reply queue.
    int32_t GetHeldReplies() const { return m_heldCount; }
    // The announcement prepared for the owner (Process returned 3).
    KXPlayerMsg* GetMessageSlot() { return &m_message; }

protected:
    // Puts a message on the reply queue, keeping it for a later pass when the queue is full. A
    // standalone demultiplexer without a reply queue prepares it in its message slot instead.
    int PostReply(const KXPlayerMsg* msg);
    // Header-only announcement with a fresh sequence number.
    int PostNotice(uint32_t id, int32_t param, int32_t type);
    // A program list (id 15): count, then the numbers, then zeros up to `stride` bytes per entry.
    int PostProgramList(int32_t param, const int32_t* numbers, int32_t count, int32_t stride);
    // Handles one command of the base table and posts its reply, if any.
    int HandleCommand(KXPlayerMsg* command);

    KXPlayerMsgQueue* m_commands = nullptr;
    KXPlayerMsgQueue* m_replies = nullptr;
    int32_t m_addedCursor = -1;
    int32_t m_removedCursor = -1;
    int32_t m_changedCursor = -1;
    int32_t m_listsDone = 0;
    int32_t m_state = kStateRunning;
    int32_t m_endOfInput = 0;
    int32_t m_drainState = 0;
    uint32_t m_pendingStop = 0;
    int32_t m_standalone = 0;
    KXPlayerMsg m_message;

private:
    // Puts held replies again, oldest first; 1 when all went.
    int FlushHeld();

    static constexpr int32_t kHeldMax = 8;
    KXPlayerMsg m_held[kHeldMax];
    int32_t m_heldCount = 0;
};
