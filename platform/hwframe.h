#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
struct AVBufferRef;

namespace platform {

// Pictures held by a hardware decoder. Where a decoding device exists, FFmpeg's hardware
// frames stand for it: a sample holds a device picture and reads it back into memory as NV12.
// Where none exists the device is reported unavailable and callers take the software path.
// A sample also carries plain memory buffers, for decoders that feed it compressed data.
class HwSample {
public:
    HwSample();
    ~HwSample();
    HwSample(const HwSample&) = delete;
    HwSample& operator=(const HwSample&) = delete;

    // Appends a memory buffer of `size` bytes (current length 0); 0, or -1.
    int addBuffer(int32_t size);
    // Current length of the first buffer := 0; 0, or -1 without a buffer.
    int resetFirstLength();
    int32_t bufferCount() const { return static_cast<int32_t>(buffers_.size()); }
    int32_t firstLength() const { return buffers_.empty() ? -1 : buffers_[0].length; }

    // Keeps a new reference to a device picture; 0, or -1 when the frame is not one.
    int attachDeviceFrame(const AVFrame* frame);
    // Copies the device picture into `out` as an NV12 picture in memory; 0, or -1 when the
    // sample holds no device picture or the device cannot read it back.
    int readBack(AVFrame* out) const;

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        int32_t length;
    };
    std::vector<Buffer> buffers_;
    AVFrame* deviceFrame_;
};

// Opens a device that the decoder of `codecId` (an FFmpeg AVCodecID) can decode with, among
// that decoder's own device types and as the decode setting allows (platform/hwdecode.h); null
// when there is none. A device of another kind (a compute or display device the decoder cannot
// use) is never taken. The caller owns the reference (av_buffer_unref).
AVBufferRef* hwOpenDecodeDevice(int32_t codecId);
// True when such a device can be opened for that codec.
bool hwDecodeAvailable(int32_t codecId);

}  // namespace platform
