#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemuxsingle.h"

// G.711 A-law: chunks timed in samples at 8,000 Hz, after a codec frame.
class KXPlayerDemuxG711 : public KXPlayerDemuxChunked {
public:
    KXPlayerDemuxG711() : KXPlayerDemuxChunked(0) {}
    explicit KXPlayerDemuxG711(int32_t codec) : KXPlayerDemuxChunked(codec) {}
    void Reopen() override {
        KXPlayerDemuxChunked::Reopen();
        m_codecFrameSent = 0;
        m_delivered = 0;
    }

protected:
    bool Timed() const override { return true; }
};
