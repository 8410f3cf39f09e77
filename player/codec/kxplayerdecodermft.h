#pragma once

#include <cstdint>
#include <memory>

#include "player/codec/kxplayerdecoder.h"

struct AVFrame;

namespace platform {
class HwDecoderTransform;
class HwDeviceManager;
}  // namespace platform

// The hardware H.264 decoder: a decoder transform of the platform layer (FFmpeg's hardware
// decoding) that decodes into NV12 surfaces of the device it shares with a video-processor
// display. Pictures stay on the device: a frame slot of kind 1 holds the picture, which the
// display shows directly and the snapshot path reads back.
//
// Calling order: Init(100, width, height), SetD3DManager (the display's device manager),
// SelectOutputFormat (the display's accepted surface formats), the SPS and the PPS as two
// packets, then SendPacket/ReceiveFrame per step. A failure in the first three leaves the
// caller to decode in software. Used by one thread (the render engine's).
class KXPlayerDecoderMFT : public KXPlayerDecoder {
public:
    KXPlayerDecoderMFT();
    ~KXPlayerDecoderMFT() override;

    // codec must be 100 (H.264); width and height are the picture size (0: the coded size).
    // 0, or -1 when no transform exists or it refuses the stream.
    virtual int Init(int codec, int width, int height);
    // Ends the transform (the frame queue is emptied first); safe to call more than once.
    virtual int Close();
    // Writes the oldest picture's bytes (NV12, read back from the device) to a file and pops it;
    // 0, or -1.
    virtual int DumpFront(const char* file);

    // 0 when the transform takes the device manager, else -1.
    int SetD3DManager(platform::HwDeviceManager* manager);
    // The first FourCC of `formats` that the transform can give (NV12 only), or 0; without one
    // the device manager is taken back and the input type set again.
    int32_t SelectOutputFormat(const int32_t* formats, int32_t count);

    int Flush() override;
    int EndOfStream() override;
    int SendPacket(const KXPlayerPacket* packet) override;
    int ReceiveFrame() override;

    // State for the owner and the checks.
    uint32_t GetOutputSubtype() const { return m_outputSubtype; }
    int32_t GetFrameWidth() const { return m_frameWidth; }
    int32_t GetFrameHeight() const { return m_frameHeight; }
    int32_t IsDeviceManagerSet() const { return m_deviceManagerSet; }
    bool HasTransform() const { return m_transform != nullptr; }
    // How often an output type was applied (the first time and after each stream change).
    int32_t GetOutputTypeCount() const { return m_outputTypeCount; }

private:
    int SetOutputType(uint32_t subtype);

    uint32_t m_outputSubtype = 0;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    std::unique_ptr<platform::HwDecoderTransform> m_transform;
    int32_t m_deviceManagerSet = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_codecId = 0;
    int32_t m_outputTypeCount = 0;
    AVFrame* m_output = nullptr;
};
