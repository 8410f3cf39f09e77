#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/soundout.h"

namespace platform {

// The sound capture layer: SDL's capture callback writes into a looping buffer in memory and
// raises one notification when it passes any of the given offsets. SDL_AUDIODRIVER picks the
// driver (the tests read a file through "disk").
class SoundInBuffer {
public:
    ~SoundInBuffer();
    SoundInBuffer(const SoundInBuffer&) = delete;
    SoundInBuffer& operator=(const SoundInBuffer&) = delete;

    // 1 when the default capture device can be opened, else 0.
    static int captureDeviceAvailable();
    // A looping capture buffer of `bytes` bytes on the default capture device; null when it
    // cannot be opened.
    static std::unique_ptr<SoundInBuffer> create(const SoundFormat& format, uint32_t bytes);

    int setNotificationPositions(const std::vector<uint32_t>& offsets);
    // 0 when the notification was raised (and is cleared), -2 on time-out.
    int waitNotification(int timeoutMs);
    int start();
    int stop();
    // The offset up to which captured bytes may be read.
    int getCurrentPosition(uint32_t* read);
    int lock(uint32_t offset, uint32_t bytes, const uint8_t** first, uint32_t* firstBytes,
             const uint8_t** second, uint32_t* secondBytes);
    int unlock();
    uint32_t size() const { return static_cast<uint32_t>(ring_.size()); }

private:
    SoundInBuffer() = default;
    static void callback(void* self, uint8_t* stream, int length);

    uint32_t device_ = 0;
    std::vector<uint8_t> ring_;
    std::mutex mutex_;
    std::condition_variable raised_;
    uint32_t capture_ = 0;
    bool raisedFlag_ = false;
    std::vector<uint32_t> positions_;
    bool acquired_ = false;
};

}  // namespace platform
