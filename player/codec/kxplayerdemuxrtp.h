#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemux.h"
#include "player/container/kx_rtp_framed.h"

// The demultiplexer of the stream service's framed RTP stream: each track of the stream is a
// program (number = track id + 1). Program-information units that add, change or remove tracks
// are announced one message per pass and wait for the engine's acknowledgements.
class KXPlayerDemuxRTP : public KXPlayerDemux {
public:
    KXPlayerDemuxRTP();
    ~KXPlayerDemuxRTP() override = default;

    int Process(int* didWork) override;
    int IsIdle() override;
    int Stop() override;
    int EndOfInput() override;
    int Reset(int32_t flag, int64_t value) override;
    int SelectProgram(int32_t program) override;
    int EnableProgram(int32_t program, int32_t on, MBUFFER* video, MBUFFER* audio) override;
    int ClearProgramSelection() override;
    int SetInput(MBUFFERSYS* ring) override;
    int SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) override;
    int GetProgramInfo(int32_t program, KXPlayerAudioFormat* format) override;

    KXRtpDemuxContext* GetReader() { return &m_reader; }

private:
    void Announce();
    // Posts stream information for the track; 0 or -1.
    int PostTrackInfo(int32_t track);
    // Posts the list of tracks carrying the mark (marks cleared); 1 when there were any.
    int PostMarked(int32_t mark, int32_t param);

    KXRtpDemuxContext m_reader;
    int32_t m_marks[KX_RTPDEMUX_TRACKS];
    int32_t m_newCursor = 0;
    int32_t m_changedCursor = 0;
    int32_t m_unitsPerPass = 100;
};
