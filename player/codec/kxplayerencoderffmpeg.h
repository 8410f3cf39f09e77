#pragma once

#include <cstdint>

#include "player/codec/kxplayerencoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;

// The encoder the client makes: one libavcodec encoder (AAC, G.711 A-law or µ-law, H.264,
// H.265) opened for sound or for pictures. Until an Open succeeds every operation but Open
// answers -1, so frames given to it are dropped one by one.
//
// Sound arrives as 16-bit interleaved samples (or planar float) at any rate and channel count:
// frames whose rate or channels differ from the encoder's are converted first into a buffer
// sized for the converted frame. Sound times are in the frame's clock; the encoder counts in
// samples and the packets come back in the frame's clock.
class KXPlayerEncoderFFMpeg : public KXPlayerEncoder {
public:
    // Room that GetExtraData may fill.
    static constexpr int kExtraDataMax = 4096;

    KXPlayerEncoderFFMpeg();
    ~KXPlayerEncoderFFMpeg() override;

    // (Re)opens for sound: sample rate, channels (default layout) and bit rate. AAC (200) takes
    // planar float, the others 16-bit samples. 0, or -1 when the codec has no encoder or does
    // not open.
    int OpenAudio(int32_t codec, int32_t sampleRate, int32_t channels, int32_t bitRate);
    // (Re)opens for pictures of the engine picture format and size, 25 pictures a second with a
    // key picture every 25, no B pictures, one reference, the parameter sets kept apart (see
    // GetExtraData). 0, or -1.
    int OpenVideo(int32_t codec, int32_t format, int32_t width, int32_t height);

    int GetExtraData(uint8_t* buffer) override;
    int SetParams(const KXPlayerEncodeParams* params) override;
    int GetParams(KXPlayerEncodeParams* params) override;
    int Flush() override;
    int SendEndOfStream() override;
    int SendFrame(KXPlayerFrameSlot* slot) override;
    int ReceivePacket(KXPlayerEncodedPacket* packet) override;

    int32_t GetCodec() const { return m_codec; }
    int IsOpen() const { return m_context != nullptr ? 1 : 0; }
    int32_t GetSampleRate() const;
    int32_t GetChannels() const;

private:
    void Close();
    int Open(int32_t codec);
    int SendAudio(KXPlayerFrameSlot* slot);
    int SendVideo(KXPlayerFrameSlot* slot);

    int32_t m_codec = -1;
    const AVCodec* m_avCodec = nullptr;
    AVCodecContext* m_context = nullptr;
    // The clock of the sound frames' times, from the last frame sent.
    int32_t m_clockRate = 0;
};
