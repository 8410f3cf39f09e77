/*
 * Defines just construction and destruction, leaving the encoder operations to the base.
 */
#include "player/codec/kxplayerencoderaudio.h"

KXPlayerEncoderAudio::KXPlayerEncoderAudio() = default;

KXPlayerEncoderAudio::~KXPlayerEncoderAudio() = default;
