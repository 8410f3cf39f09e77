/*
 * Adds construction and destruction alone; the encoder operations are inherited unchanged.
 */
#include "player/codec/kxplayerencoderadaptive.h"

KXPlayerEncoderAdaptive::KXPlayerEncoderAdaptive() = default;

KXPlayerEncoderAdaptive::~KXPlayerEncoderAdaptive() = default;
