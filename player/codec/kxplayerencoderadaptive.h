#pragma once

#include "player/codec/kxplayerencoder.h"

// An encoder with the base behaviour: it takes every frame and produces nothing.
class KXPlayerEncoderAdaptive : public KXPlayerEncoder {
public:
    KXPlayerEncoderAdaptive();
    ~KXPlayerEncoderAdaptive() override;
};
