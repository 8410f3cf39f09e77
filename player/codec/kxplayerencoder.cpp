/*
 * Holds the neutral defaults that an encoder inherits for whatever it does not override, plus the
 * release of a packet record.
 */
#include "player/codec/kxplayerencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

void KXPlayerEncodedPacketFree(KXPlayerEncodedPacket* packet) {
    if (packet == nullptr) {
        return;
    }
    // Also nulls the pointer, so a second free does no harm and a later receive can allocate anew.
    av_packet_free(&packet->packet);
    packet->data = nullptr;
    packet->size = 0;
    packet->pts = 0;
    packet->key = 0;
}

int KXPlayerEncoder::GetExtraData(uint8_t* /*buffer*/) {
    return -1;
}

int KXPlayerEncoder::SetParams(const KXPlayerEncodeParams* /*params*/) {
    return 0;
}

int KXPlayerEncoder::GetParams(KXPlayerEncodeParams* /*params*/) {
    return 0;
}

int KXPlayerEncoder::Flush() {
    return 0;
}

int KXPlayerEncoder::SendEndOfStream() {
    return 0;
}

int KXPlayerEncoder::SendFrame(KXPlayerFrameSlot* /*slot*/) {
    return 0;
}

int KXPlayerEncoder::ReceivePacket(KXPlayerEncodedPacket* /*packet*/) {
    return 0;
}
