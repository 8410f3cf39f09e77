#pragma once

#include <cstdint>

#include "util/base/kxwmutex.h"

class KXPlayerMsgQueue;

// The engine's owner of one data source, stepped by the read thread under its lock. These are
// the operations the read thread and the engine's statistics use; the reader itself comes with
// the data sources.
class KXPlayerSourceReader {
public:
    // Destroys the data source and the demultiplexer the reader holds.
    virtual ~KXPlayerSourceReader() = default;
    // One pass: reads from the source and executes source commands.
    virtual int Run(int* didWork) = 0;
    // 1 when no command waits and the source and demultiplexer are idle.
    virtual int IsIdle() = 0;
    // The read thread's wake event, so that data sources can wake it.
    virtual void SetWakeEvent(KXWEvent* event) = 0;
    // Bytes received by the source so far; -1 without a source.
    virtual int64_t GetReceivedBytes() = 0;
    // The read commands and read replies queues; called once by the engine when it makes the
    // reader, before the read thread takes it.
    virtual void SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) = 0;
    // 1 when the source reports its codecs itself.
    virtual int HasCodecInfo() = 0;
    // 1 when the source delivers a raw byte stream that a demultiplexer must split.
    virtual int NeedsDemux() = 0;
};

// Whether the reader's source is a raw byte stream that needs a demultiplexer; 0 without one.
inline int kx_player_input_needs_demux(KXPlayerSourceReader* reader) {
    return reader != nullptr ? reader->NeedsDemux() : 0;
}
