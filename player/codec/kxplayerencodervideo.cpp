/*
 * Gives the class its defaulted constructor and destructor, out of line.
 */
#include "player/codec/kxplayerencodervideo.h"

KXPlayerEncoderVideo::KXPlayerEncoderVideo() = default;

KXPlayerEncoderVideo::~KXPlayerEncoderVideo() = default;
