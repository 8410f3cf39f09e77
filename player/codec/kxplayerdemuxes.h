#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemuxsingle.h"

// One elementary stream of a known codec: the whole input becomes one frame, committed (with
// leading parameter sets split off) when the input ends.
class KXPlayerDemuxES : public KXPlayerDemuxSingle {
public:
    KXPlayerDemuxES() : KXPlayerDemuxSingle(0) {}
    explicit KXPlayerDemuxES(int32_t codec) : KXPlayerDemuxSingle(codec) {}
    int Process(int* didWork) override;
    void Reopen() override {
        KXPlayerDemuxSingle::Reopen();
        m_newFrame = 1;
    }

private:
    int32_t m_newFrame = 1;
};
