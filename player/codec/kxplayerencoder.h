#pragma once

#include <cstdint>

struct AVPacket;
struct KXPlayerFrameSlot;

// Encoder settings as message 28 carries them: 32 bytes of big-endian words, the first two not
// read. A value <= 0 leaves the setting unchanged.
struct KXPlayerEncodeParams {
    int32_t reserved[2];
    int32_t gopSize;
    int32_t width;
    int32_t height;
    int32_t bitRate;
    int32_t sampleRate;
    int32_t channels;
};
static_assert(sizeof(KXPlayerEncodeParams) == 32, "the settings travel as a 32-byte block");

// One encoded packet. The AVPacket belongs to the record's holder: it is reused by the next
// receive into the same record and freed with KXPlayerEncodedPacketFree.
struct KXPlayerEncodedPacket {
    uint8_t* data;
    int32_t size;
    int64_t pts;
    int32_t key;  // bit 0 of the packet's flags
    AVPacket* packet;
};
// Frees the record's AVPacket and empties the record.
void KXPlayerEncodedPacketFree(KXPlayerEncodedPacket* packet);

// The encoder interface of the encode pipeline. The base answers every operation as an encoder
// that takes everything and produces nothing. Used on one thread (the transcode thread).
//
// Results: SendFrame 0 taken, 2 end of stream, -11 full (receive first), -1 failure;
// ReceivePacket 0 a packet, 2 end of stream, -1 nothing (also while the encoder wants input);
// SendEndOfStream 0, -11 or -1.
class KXPlayerEncoder {
public:
    KXPlayerEncoder() = default;
    virtual ~KXPlayerEncoder() = default;
    KXPlayerEncoder(const KXPlayerEncoder&) = delete;
    KXPlayerEncoder& operator=(const KXPlayerEncoder&) = delete;

    // Copies the codec configuration (the parameter sets) into the buffer: its length, -1 when
    // there is none.
    virtual int GetExtraData(uint8_t* buffer);
    virtual int SetParams(const KXPlayerEncodeParams* params);
    virtual int GetParams(KXPlayerEncodeParams* params);
    virtual int Flush();
    virtual int SendEndOfStream();
    virtual int SendFrame(KXPlayerFrameSlot* slot);
    virtual int ReceivePacket(KXPlayerEncodedPacket* packet);

    // Bit 0: end of stream was sent.
    int32_t GetFlags() const { return m_flags; }

protected:
    int32_t m_flags = 0;
};
