#pragma once

#include "player/codec/kxplayerencoder.h"

// An encoder with the base behaviour: it takes every frame and produces nothing.
class KXPlayerEncoderAudio : public KXPlayerEncoder {
public:
    KXPlayerEncoderAudio();
    ~KXPlayerEncoderAudio() override;
};
