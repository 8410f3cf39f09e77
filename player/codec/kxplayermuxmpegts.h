#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "player/codec/kxplayermux.h"
#include "player/container/kx_ts_mux.h"
#include "util/container/mbuffer.h"

// MPEG-TS into the output ring, over the transport-stream writer: one program, access-unit
// delimiters and parameter sets before each key frame, at most 500 packets a pass.
class KXPlayerMuxMPEGTS : public KXPlayerMux {
public:
    KXPlayerMuxMPEGTS();
    ~KXPlayerMuxMPEGTS() override;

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

    // 1 when the pictures come through an encoder (a transcode) and the sound does not wait for
    // them: during the encoder's delay the sound runs seconds ahead of the first picture, more
    // than a frame queue holds. The muxer then takes the sound out of its producer's queue, so
    // that the producer (and the pictures behind it) never stops on it, and holds it until the
    // first picture: only the sound before that picture is dropped. What it holds is bounded
    // far beyond any encoder's delay (kHeldSoundFrames, kHeldSoundBytes); beyond that the oldest
    // goes, so a live source still runs in bounded memory.
    void SetHoldSound(int32_t on);

    // The writer's state, read by tests.
    const KXTSMuxContext& GetContext() const { return m_ts; }

private:
    // Points the writer at the cache's output queues or at the live queues.
    void PointWriter(bool atCache);
    // Sound goes through the hold: asked for, a live audio queue, no stream cache.
    bool HoldingSound() const;
    // Moves the finished sound frames out of the live queue into the hold and from the hold
    // into the writer's queue; before the first picture drops the oldest beyond the bound.
    void MoveSound();
    // Empties the hold and the writer's sound queue.
    void ClearHeldSound();
    bool AudioOnly() const { return m_streamMask == 1; }

    KXTSMuxContext m_ts{};
    int32_t m_codecsKnown = 0;
    int32_t m_maxPackets = 500;
    int32_t m_waitForBoth = 0;
    int32_t m_streamMask = -1;
    int32_t m_audioTypeSet = 0;

    struct HeldFrame {
        std::vector<uint8_t> bytes;
        MBUFFERFrameInfo info;
    };
    int32_t m_holdSound = 0;
    std::deque<HeldFrame> m_held;  // oldest first, each newer than every frame in m_heldOut
    size_t m_heldBytes = 0;
    // The writer's sound queue while the sound is held: the oldest held frames, in order.
    std::unique_ptr<MBUFFER> m_heldOut;
    MBUFFER* m_heldSource = nullptr;  // the live queue the held frames came from
};
