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
// A standalone demultiplexer (the MP4 one the source reader attaches) is driven by its owner
// through the operations below; it prepares announcements in its message slot and returns 3
// from Process for the owner to post them.
class KXPlayerDemux {
public:
    KXPlayerDemux() { std::memset(&m_message, 0, sizeof(m_message)); }
    virtual ~KXPlayerDemux() = default;
    // One bounded step; sets *didWork when it moved data.
    virtual int Process(int* didWork) = 0;
    // Nonzero when nothing is waiting to be done.
    virtual int IsIdle() = 0;
    // Nonzero while a start at a position waits for the segment marker.
    virtual int IsWaitingForMarker() { return 0; }
    virtual void StopWaitingForMarker() {}

    // 1: the owner drives the demultiplexer and its command pump takes nothing.
    virtual int SetStandalone(int32_t flag) {
        m_standalone = flag;
        return 0;
    }
    // The open file of a file source (the MP4 demultiplexer reads through its ring instead).
    virtual int Open(KXWFile* /*file*/) { return 0; }
    virtual int Start() {
        m_state = 1;
        return 0;
    }
    virtual int Stop() {
        m_state = 0;
        return 0;
    }
    // Empties the input and parser state; value != -1 is a seek target.
    virtual int Reset(int32_t /*flag*/, int64_t /*value*/) { return 0; }
    // The byte ring to read from (not owned).
    virtual int SetInput(MBUFFERSYS* /*ring*/) { return 0; }
    // The program's frame queues (program -1: the first one; not owned).
    virtual int SetProgramQueues(int32_t /*program*/, MBUFFER* /*video*/, MBUFFER* /*audio*/) {
        return 0;
    }
    // The byte offset of the position in seconds; a negative position asks for the offset the
    // demultiplexer needs next.
    virtual int64_t SeekToTime(int32_t /*seconds*/) { return 0; }
    // 1 once positions can be converted to byte offsets.
    virtual int IsSeekable() { return 0; }
    virtual int IsStopped() { return m_state == 0 ? 1 : 0; }

    // The command and reply queues the demultiplexer serves when it is not standalone.
    virtual int Attach(KXPlayerMsgQueue* /*commands*/, KXPlayerMsgQueue* /*replies*/) { return 0; }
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

    int GetStandalone() const { return m_standalone; }
    // The announcement prepared for the owner (Process returned 3).
    KXPlayerMsg* GetMessageSlot() { return &m_message; }

protected:
    int32_t m_state = 1;
    int32_t m_standalone = 0;
    KXPlayerMsg m_message;
};
