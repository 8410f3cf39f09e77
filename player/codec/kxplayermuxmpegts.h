#pragma once

#include "player/codec/kxplayermux.h"
#include "player/container/kx_ts_mux.h"

// MPEG-TS into the output ring, over the transport-stream writer: one program, access-unit
// delimiters and parameter sets before each key frame, at most 500 packets a pass.
class KXPlayerMuxMPEGTS : public KXPlayerMux {
public:
    KXPlayerMuxMPEGTS();

    int Start() override;
    int Stop(int reset) override;
    int Reset() override;
    int SetCodecs(int32_t audioCodec, int32_t videoCodec) override;
    int Process(int* didWork) override;
    int SetOutputBuffer(MBUFFERSYS* ring) override;
    int SetInputQueues(MBUFFER* video, MBUFFER* audio) override;
    int HasWritten() override;
    int64_t GetStartTime(int32_t program) override;
    int SetEnabled(int32_t enabled) override;
    int GetMarkSeen() override;
    int IsIdle() override;
    int IsTransportStream() override { return 1; }
    int SetAudioFormat(const KXPlayerMuxAudioFormat* format) override;

    // 1 when a demultiplexer fills the queues from a stored source faster than real time (an
    // export): while writing, a stream goes alone only when the other cannot follow, so the
    // interleave does not depend on how far the source is ahead (kx_ts_mux_set_wait_for_both).
    // A stop writes what is queued as before.
    void SetWaitForBoth(int32_t on) { m_waitForBoth = on != 0 ? 1 : 0; }

    // The writer's state, read by tests.
    const KXTSMuxContext& GetContext() const { return m_ts; }

private:
    // Points the writer at the cache's output queues or at the live queues.
    void PointWriter(bool atCache);
    bool AudioOnly() const { return m_streamMask == 1; }

    KXTSMuxContext m_ts{};
    int32_t m_codecsKnown = 0;
    int32_t m_maxPackets = 500;
    int32_t m_waitForBoth = 0;
    int32_t m_streamMask = -1;
    int32_t m_audioTypeSet = 0;
};
