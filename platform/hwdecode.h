#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVBufferRef;
struct AVFrame;

namespace platform {

// The hardware decoder transform: FFmpeg's hardware decoding stands for the system's decoder
// transforms. A transform takes compressed packets and gives device pictures (NV12 surfaces of a
// decoding device) that a HwSample holds. Which device types exist is the decoder's own answer
// (the device-context configurations FFmpeg's decoder of that codec offers), filtered by the
// decode setting; a type whose device does not open offers no transform, so a machine without a
// decoding device enumerates none and callers decode in software.
//
// Threads: a transform is used by one thread; the device manager may be shared with a display
// on another thread and serialises their use of the device.

// Results of the transform calls.
constexpr int kHwOk = 0;
constexpr int kHwFailed = -1;
constexpr int kHwNotAccepting = -2;   // hand out pictures before more input
constexpr int kHwNeedMoreInput = -3;  // no picture until more input (or drained)
constexpr int kHwStreamChange = -4;   // the output changed: set the output type again
constexpr int kHwNewDevice = -5;      // the manager's device was replaced: open a new handle

// Surface formats as FourCC codes.
constexpr uint32_t hwFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kHwFormatNV12 = hwFourCC('N', 'V', '1', '2');

// The device shared by a decoder and a display: a reference to an FFmpeg device, the lock that
// serialises its users, and handles that learn when the device was replaced.
class HwDeviceManager {
public:
    // Takes a new reference to `device` (may be null).
    explicit HwDeviceManager(AVBufferRef* device);
    ~HwDeviceManager();
    HwDeviceManager(const HwDeviceManager&) = delete;
    HwDeviceManager& operator=(const HwDeviceManager&) = delete;

    // Replaces the device; handles opened before see kHwNewDevice. 0, or -1.
    int resetDevice(AVBufferRef* device);
    // A new handle (> 0).
    int openDeviceHandle();
    // kHwOk, kHwNewDevice for a handle opened before the device was replaced, or kHwFailed.
    int testDevice(int handle) const;
    // Locks the device for the handle's owner and gives a new reference to it (null without a
    // device; the caller unrefs); kHwOk, kHwNewDevice or kHwFailed. With block false a device in
    // use fails.
    int lockDevice(int handle, bool block, AVBufferRef** device);
    int unlockDevice(int handle);
    int closeDeviceHandle(int handle);
    // The device without a lock or reference (for the owner's own calls).
    AVBufferRef* device() const { return device_; }
    int32_t deviceType() const;

private:
    mutable std::mutex stateLock_;
    std::timed_mutex deviceLock_;
    AVBufferRef* device_ = nullptr;
    int nextHandle_ = 1;
    int generation_ = 0;
    std::vector<std::pair<int, int>> handles_;  // handle, generation it was opened at
};

// One enumerated transform: a device type (FFmpeg's AVHWDeviceType) and the device to open.
struct HwTransformClass {
    int32_t deviceType = 0;
    std::string device;  // empty: the type's default device
};

class HwDecoderTransform {
public:
    virtual ~HwDecoderTransform() = default;

    // The compressed input (an FFmpeg AVCodecID); setting it again restarts decoding.
    virtual int setInputType(int32_t codecId) = 0;
    // Keeps decoding latency low (no reordering delay); the result may be ignored.
    virtual int setLowLatency(bool on) = 0;
    // 1 when the transform can decode into a shared device manager's surfaces.
    virtual int deviceAware() const = 0;
    // The manager whose device the pictures are made on; null takes it back.
    virtual int setDeviceManager(HwDeviceManager* manager) = 0;
    // The index-th output format offered (a FourCC): kHwOk, or kHwFailed past the end.
    virtual int getOutputAvailableType(int32_t index, uint32_t* fourCC) = 0;
    virtual int setOutputType(uint32_t fourCC) = 0;
    // The coded (aligned) picture size of the current output; 0 x 0 before the first picture.
    virtual int getOutputFrameSize(int32_t* width, int32_t* height) = 0;
    // kHwOk, kHwNotAccepting (the packet was not taken) or kHwFailed.
    virtual int processInput(const uint8_t* data, int32_t size, int64_t pts) = 0;
    // A device picture moved into `picture` (kHwOk), kHwNeedMoreInput, kHwStreamChange or
    // kHwFailed.
    virtual int processOutput(AVFrame* picture) = 0;
    virtual int flush() = 0;
    // No more input: the pictures held come out, then kHwNeedMoreInput.
    virtual int drain() = 0;
    virtual int endStreaming() = 0;
};

// The decode setting: "auto" (every device type the decoder offers), "vaapi" or
// "vaapi:<render node>", "vdpau", or "none" (never open a device). 0, or -1 for another text.
int hwSetDecodeSetting(const char* setting);
std::string hwDecodeSetting();

// The transforms that decode `codecId` on a device that opens now, in the decoder's order; the
// count, or -1 for a codec without a decoder. When none is found, hwLastDecodeError tells why.
int hwEnumDecoderTransforms(int32_t codecId, std::vector<HwTransformClass>* classes);
// Makes an enumerated transform; null on failure (hwLastDecodeError tells why).
std::unique_ptr<HwDecoderTransform> hwCreateDecoderTransform(const HwTransformClass& cls);
// Why the last enumeration or creation on this thread found or made nothing.
std::string hwLastDecodeError();

// Tests replace the enumeration and creation (a back-end of their own); null restores FFmpeg's.
struct HwTransformBackend {
    int (*enumerate)(int32_t codecId, std::vector<HwTransformClass>* classes);
    std::unique_ptr<HwDecoderTransform> (*create)(const HwTransformClass& cls);
};
const HwTransformBackend* hwSetTransformBackend(const HwTransformBackend* backend);

// Device types the decoder of `codecId` can decode with through a device context, in its
// order (FFmpeg AVHWDeviceType values).
std::vector<int32_t> hwDecoderDeviceTypes(int32_t codecId);

}  // namespace platform
