#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemuxsingle.h"

// MP3: chunks with empty records; the decoder finds the frame headers itself.
class KXPlayerDemuxMP3 : public KXPlayerDemuxChunked {
public:
    KXPlayerDemuxMP3() : KXPlayerDemuxChunked(-1) {}
    explicit KXPlayerDemuxMP3(int32_t codec) : KXPlayerDemuxChunked(codec) {}

protected:
    bool Timed() const override { return false; }
};
