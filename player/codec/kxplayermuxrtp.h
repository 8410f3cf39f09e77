#pragma once

#include "player/codec/kxplayermux.h"
#include "player/container/kx_rtp_framed.h"

// Framed RTP ('$' units, interleaved) into the output ring, over the framed-RTP packer: what a
// device's intercom or a stream-service session takes.
class KXPlayerMuxRTP : public KXPlayerMux {
public:
    KXPlayerMuxRTP();

    int Start() override;
    int Stop(int reset) override;
    int SetCodecs(int32_t audioCodec, int32_t videoCodec) override;
    int Process(int* didWork) override;
    int SetOutputBuffer(MBUFFERSYS* ring) override;
    int SetInputQueues(MBUFFER* video, MBUFFER* audio) override;
    int HasWritten() override;
    int IsIdle() override;

private:
    // Nothing was packed although the program was to carry video.
    bool NothingWritten() const;

    KXRtpPackContext m_pack{};
    int32_t m_codecsKnown = 0;
};
