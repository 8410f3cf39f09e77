/*
 * Records from the default capture device into a ring of bytes that a reader empties at its own
 * pace. SDL's callback thread writes at capture_ and raises one flag when it writes over a chosen
 * offset; the reader waits for that flag, asks for the position and locks the bytes up to it.
 * mutex_ guards the cursor, the flag, the offsets and the ring's contents. A new buffer is paused,
 * so nothing arrives until start.
 */
#include "platform/media/soundin.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>

namespace platform {

namespace {

// The caller must have acquired the SoundSystem and must not hold deviceLock, which is taken here.
// The final 0 allows SDL no change of format, so it converts to what was asked and `have` goes
// unread.
SDL_AudioDeviceID openCapture(const SoundFormat& format, SDL_AudioCallback callback, void* user) {
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = 512;
    want.callback = callback;
    want.userdata = user;
    SDL_AudioSpec have{};
    std::lock_guard<std::mutex> guard(SoundSystem::deviceLock());
    return SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
}

void discard(void*, uint8_t*, int) {}

}  // namespace

int SoundInBuffer::captureDeviceAvailable() {
    if (SoundSystem::acquire() != 0) {
        return 0;
    }
    SoundFormat format;
    format.rate = 16000;
    format.channels = 1;
    format.bits = 16;
    const SDL_AudioDeviceID device = openCapture(format, discard, nullptr);
    if (device != 0) {
        // This guard's scope ends before release, which locks the same mutex and would otherwise
        // deadlock.
        std::lock_guard<std::mutex> guard(SoundSystem::deviceLock());
        SDL_CloseAudioDevice(device);
    }
    SoundSystem::release();
    return device != 0 ? 1 : 0;
}

SoundInBuffer::~SoundInBuffer() {
    if (device_ != 0) {
        std::lock_guard<std::mutex> guard(SoundSystem::deviceLock());
        SDL_CloseAudioDevice(device_);
    }
    if (acquired_) {
        SoundSystem::release();
    }
}

std::unique_ptr<SoundInBuffer> SoundInBuffer::create(const SoundFormat& format, uint32_t bytes) {
    if (format.rate <= 0 || format.channels <= 0 || format.channels > 8 ||
        (format.bits != 8 && format.bits != 16) || bytes == 0) {
        return nullptr;
    }
    std::unique_ptr<SoundInBuffer> buffer(new SoundInBuffer());
    if (SoundSystem::acquire() != 0) {
        return nullptr;
    }
    buffer->acquired_ = true;
    buffer->ring_.assign(bytes, 0);
    buffer->device_ = openCapture(format, &SoundInBuffer::callback, buffer.get());
    // The buffer's destructor gives back the acquired SoundSystem; device_ is 0, so there is
    // nothing to close.
    if (buffer->device_ == 0) {
        return nullptr;
    }
    return buffer;
}

void SoundInBuffer::callback(void* self, uint8_t* stream, int length) {
    auto* buffer = static_cast<SoundInBuffer*>(self);
    bool raised = false;
    {
        std::lock_guard<std::mutex> guard(buffer->mutex_);
        const uint32_t size = static_cast<uint32_t>(buffer->ring_.size());
        uint32_t done = 0;
        const uint32_t total = static_cast<uint32_t>(length);
        while (done < total) {
            const uint32_t part = std::min(total - done, size - buffer->capture_);
            std::memcpy(buffer->ring_.data() + buffer->capture_, stream + done, part);
            for (uint32_t position : buffer->positions_) {
                // Distance ahead of the cursor, around the ring: with size 8000, capture_ 7900 and
                // part 100, offset 7950 gives 50 and raises, while offset 0 gives 100 and waits
                // for the next part.
                if ((position + size - buffer->capture_) % size < part) {
                    raised = true;
                }
            }
            buffer->capture_ = (buffer->capture_ + part) % size;
            done += part;
        }
        buffer->raisedFlag_ = buffer->raisedFlag_ || raised;
    }
    if (raised) {
        buffer->raised_.notify_all();
    }
}

int SoundInBuffer::setNotificationPositions(const std::vector<uint32_t>& offsets) {
    for (uint32_t offset : offsets) {
        if (offset >= ring_.size()) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    positions_ = offsets;
    return 0;
}

int SoundInBuffer::waitNotification(int timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!raised_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this] { return raisedFlag_; })) {
        return -2;
    }
    // One flag serves all offsets: passing several before a wait wakes it once, so the reader must
    // go by getCurrentPosition, not by a count of wakes.
    raisedFlag_ = false;
    return 0;
}

int SoundInBuffer::start() {
    SDL_PauseAudioDevice(device_, 0);
    return 0;
}

int SoundInBuffer::stop() {
    SDL_PauseAudioDevice(device_, 1);
    return 0;
}

int SoundInBuffer::getCurrentPosition(uint32_t* read) {
    if (read == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    *read = capture_;
    return 0;
}

int SoundInBuffer::lock(uint32_t offset, uint32_t bytes, const uint8_t** first,
                        uint32_t* firstBytes, const uint8_t** second, uint32_t* secondBytes) {
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    if (offset >= size || bytes == 0 || bytes > size || first == nullptr || firstBytes == nullptr) {
        return -1;
    }
    // Stays held until unlock on the same thread, and the callback waits meanwhile, so keep it
    // short. With size 8000, offset 7000 and bytes 2000, first gets 1000 bytes and second the 1000
    // at the ring's start.
    mutex_.lock();
    *first = ring_.data() + offset;
    *firstBytes = std::min(bytes, size - offset);
    const uint32_t rest = bytes - *firstBytes;
    if (second != nullptr) {
        *second = rest > 0 ? ring_.data() : nullptr;
    }
    if (secondBytes != nullptr) {
        *secondBytes = rest;
    }
    return 0;
}

int SoundInBuffer::unlock() {
    mutex_.unlock();
    return 0;
}

}  // namespace platform
