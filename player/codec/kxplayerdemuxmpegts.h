#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemux.h"
#include "player/container/kx_ts_demux.h"

// The transport-stream demultiplexer: several programs, each delivered into the queues the engine
// attaches to it. New, changed and removed programs are announced one message per pass; in marker
// mode a reset waits for the device's private marker before any media packet is read.
class KXPlayerDemuxMPEGTS : public KXPlayerDemux {
public:
    KXPlayerDemuxMPEGTS();
    ~KXPlayerDemuxMPEGTS() override = default;

    int Process(int* didWork) override;
    int IsIdle() override;
    int SetTimestampGap(int32_t enabled, int32_t milliseconds) override;
    int Stop() override;
    int EndOfInput() override;
    int Reset(int32_t flag, int64_t value) override;
    int64_t GetMarkerTime() override;
    int ClearBuffers() override;
    int SelectPrograms(const int32_t* numbers, int32_t count) override;
    int SelectProgram(int32_t program) override;
    int EnableProgram(int32_t program, int32_t on, MBUFFER* video, MBUFFER* audio) override;
    int ClearProgramSelection() override;
    int SetInput(MBUFFERSYS* ring) override;
    int SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) override;
    int GetProgramQueues(int32_t index, MBUFFER** video, MBUFFER** audio) override;
    int HasOutputs() override;
    int IsWaitingForMarker() override { return m_waitingForMarker; }
    void StopWaitingForMarker() override { m_waitingForMarker = 0; }
    int SetRebase(int32_t flag) override;
    int64_t GetBufferedBitrate() override;

    void SetMarkerMode() { m_markerMode = 1; }
    void SetSeekTarget(int64_t value);
    void SetStepsPerPass(int32_t steps) { m_stepsPerPass = steps; }
    KXTSDemuxContext* GetReader() { return &m_reader; }

    // Program codec id of a transport stream type.
    static int32_t CodecOfStreamType(int32_t type);

private:
    // The slot that carries the program (-1: slot 0); -1 when none does.
    int32_t SlotOf(int32_t program) const;
    void TakeChanges();
    // 1 when the next packet in the ring is a PAT or a PMT.
    bool NextIsTable() const;
    void HandlePrivate();
    // 1 when it posted something.
    int Announce();
    void PostProgramInfo(int32_t slot);
    int PostList(int32_t list, int32_t param);

    KXTSDemuxContext m_reader{};
    int32_t m_markerMode = 0;
    int32_t m_waitingForMarker = 0;
    int32_t m_changes[3][KX_TS_DEMUX_MAX] = {};
    int32_t m_slotKeys[KX_TS_DEMUX_MAX] = {};
    int32_t m_stepsPerPass = 500;
};
