/*
 * Plays a ring of bytes through SDL and tells a waiting thread when the play cursor passes chosen
 * offsets. A process-wide count starts SDL with the first user and quits it after the last. For
 * each buffer, SDL's thread runs render, which copies from play_, scales by the gain and sets bits
 * in pending_; waitNotification takes those bits off one at a time. The writer fills the ring
 * between lock and unlock. mutex_ guards the ring, cursor, bits and gain, while gSdlLock covers
 * starting, quitting, opening and closing.
 */
#include "platform/media/soundout.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Not recursive: acquire and release take it, so neither may be called while deviceLock is held.
std::mutex gSdlLock;
int gUsers = 0;  // guarded by gSdlLock

// True when `position` lies in the `length` bytes after `from` in a ring of `size`.
bool passes(uint32_t from, uint32_t length, uint32_t position, uint32_t size) {
    // Adding size first keeps the unsigned difference from going below zero. With size 1000, from
    // 900 and length 100, position 950 is at distance 50 and passes; position 0 is at 100 and
    // belongs to the next part.
    const uint32_t distance = (position + size - from) % size;
    return distance < length;
}

}  // namespace

int SoundSystem::acquire() {
    std::lock_guard<std::mutex> guard(gSdlLock);
    // SDL would turn SIGINT and SIGTERM into a quit event of its own, which nothing here
    // reads: the client would no longer end on either. It handles both itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A failed start leaves gUsers as it was, so only a successful acquire is paired with a
    // release.
    if (gUsers == 0 && SDL_Init(SDL_INIT_AUDIO) != 0) {
        // SDL keeps what a failed start set up until it is told to quit.
        SDL_Quit();
        return -1;
    }
    ++gUsers;
    return 0;
}

void SoundSystem::release() {
    std::lock_guard<std::mutex> guard(gSdlLock);
    // The last user shuts SDL down entirely, so that it frees its driver state; the next user
    // starts it again (and reads the driver settings afresh).
    if (gUsers > 0 && --gUsers == 0) {
        SDL_Quit();
    }
}

std::mutex& SoundSystem::deviceLock() {
    return gSdlLock;
}

void SoundSystem::endThread() {
    SDL_TLSCleanup();
}

// The device closes first, which ends the callbacks that use this object; only then may SDL be
// released.
SoundOutBuffer::~SoundOutBuffer() {
    if (device_ != 0) {
        std::lock_guard<std::mutex> guard(gSdlLock);
        SDL_CloseAudioDevice(device_);
    }
    if (acquired_) {
        SoundSystem::release();
    }
}

std::unique_ptr<SoundOutBuffer> SoundOutBuffer::create(const SoundFormat& format, uint32_t bytes) {
    // The checks run left to right, so blockAlign is at least 1 by the time it divides.
    if (format.rate <= 0 || format.channels <= 0 || format.channels > 8 ||
        (format.bits != 8 && format.bits != 16) || bytes == 0 ||
        bytes % static_cast<uint32_t>(format.blockAlign()) != 0) {
        return nullptr;
    }
    std::unique_ptr<SoundOutBuffer> buffer(new SoundOutBuffer());
    if (SoundSystem::acquire() != 0) {
        return nullptr;
    }
    buffer->acquired_ = true;
    buffer->format_ = format;
    buffer->ring_.assign(bytes, format.bits == 8 ? 0x80 : 0);
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    // About 16 ms per callback keeps the play cursor fine-grained against 50-100 ms blocks.
    uint16_t samples = 64;
    // Doubles up to a sixtieth of a second: 44100 Hz gives a limit of 735 and so 512 samples, 8000
    // Hz a limit of 133 and so 128.
    while (samples < 4096 && samples * 2 <= format.rate / 60) {
        samples = static_cast<uint16_t>(samples * 2);
    }
    want.samples = samples;
    want.callback = &SoundOutBuffer::callback;
    want.userdata = buffer.get();
    SDL_AudioSpec have{};
    {
        std::lock_guard<std::mutex> guard(gSdlLock);
        buffer->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (buffer->device_ == 0) {
        return nullptr;
    }
    return buffer;
}

void SoundOutBuffer::callback(void* self, uint8_t* stream, int length) {
    static_cast<SoundOutBuffer*>(self)->render(stream, static_cast<uint32_t>(length));
}

void SoundOutBuffer::render(uint8_t* stream, uint32_t length) {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint8_t silence = format_.bits == 8 ? 0x80 : 0;
    // The cursor stays put while silence is played, so play resumes where stop left off.
    if (!playing_ || ring_.empty()) {
        std::memset(stream, silence, length);
        return;
    }
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    uint32_t done = 0;
    while (done < length) {
        const uint32_t part = std::min(length - done, size - play_);
        std::memcpy(stream + done, ring_.data() + play_, part);
        for (size_t i = 0; i < positions_.size(); ++i) {
            if (passes(play_, part, positions_[i], size)) {
                pending_ |= 1u << i;
            }
        }
        play_ = (play_ + part) % size;
        done += part;
    }
    // The gain works on the copy in stream, so the ring keeps its full level and a volume change
    // applies from the next callback.
    if (gain_ < 1.0) {
        if (format_.bits == 16) {
            auto* samples = reinterpret_cast<int16_t*>(stream);
            for (uint32_t i = 0; i < length / 2; ++i) {
                samples[i] = static_cast<int16_t>(std::lround(samples[i] * gain_));
            }
        } else {
            for (uint32_t i = 0; i < length; ++i) {
                // Unsigned samples swing around 128: at gain 0.5, 200 becomes 72 * 0.5 + 128 =
                // 164.
                stream[i] = static_cast<uint8_t>(std::lround((stream[i] - 128) * gain_) + 128);
            }
        }
    }
    if (pending_ != 0) {
        // Unlocked first so that the woken thread does not at once block on mutex_.
        guard.unlock();
        raised_.notify_all();
    }
}

int SoundOutBuffer::setNotificationPositions(const std::vector<uint32_t>& offsets) {
    // pending_ has one bit for each offset.
    if (offsets.size() > 32) {
        return -1;
    }
    for (uint32_t offset : offsets) {
        if (offset >= ring_.size()) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    positions_ = offsets;
    pending_ = 0;
    return 0;
}

int SoundOutBuffer::waitNotification(int timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    auto ready = [this] { return pending_ != 0 || interrupted_; };
    if (timeoutMs < 0) {
        raised_.wait(guard, ready);
    } else if (!raised_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
        return -2;
    }
    // An interrupt wins over raised notifications, whose bits stay for the next wait.
    if (interrupted_) {
        interrupted_ = false;
        return -3;
    }
    // The lowest raised index goes first. pending_ is not 0 here, which __builtin_ctz requires:
    // the wait ended and it was not an interrupt.
    const int index = __builtin_ctz(pending_);
    pending_ &= ~(1u << index);
    return index;
}

void SoundOutBuffer::interrupt() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        interrupted_ = true;
    }
    raised_.notify_all();
}

int SoundOutBuffer::play() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        playing_ = true;
    }
    // The flag is set before the device runs, so its first callback already plays from the ring.
    SDL_PauseAudioDevice(device_, 0);
    return 0;
}

int SoundOutBuffer::stop() {
    SDL_PauseAudioDevice(device_, 1);
    std::lock_guard<std::mutex> guard(mutex_);
    playing_ = false;
    return 0;
}

bool SoundOutBuffer::isPlaying() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return playing_;
}

int SoundOutBuffer::setCurrentPosition(uint32_t position) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (position >= ring_.size()) {
        return -1;
    }
    play_ = position;
    return 0;
}

int SoundOutBuffer::getCurrentPosition(uint32_t* play, uint32_t* write) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (play != nullptr) {
        *play = play_;
    }
    if (write != nullptr) {
        *write = play_;
    }
    return 0;
}

int SoundOutBuffer::lock(uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                         uint8_t** second, uint32_t* secondBytes) {
    const uint32_t size = static_cast<uint32_t>(ring_.size());
    if (offset >= size || bytes == 0 || first == nullptr || firstBytes == nullptr) {
        return -1;
    }
    bytes = std::min(bytes, size);
    // Held until unlock: the callback does not read the ring while it is written.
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

int SoundOutBuffer::unlock() {
    mutex_.unlock();
    return 0;
}

int SoundOutBuffer::setVolume(int32_t hundredthsDb) {
    if (hundredthsDb > 0 || hundredthsDb < -10000) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    volume_ = hundredthsDb;
    // -2000 gives 0.1 and -600 about 0.5; the lowest value is made exactly 0 rather than 0.00001.
    gain_ = hundredthsDb <= -10000 ? 0.0 : std::pow(10.0, hundredthsDb / 2000.0);
    return 0;
}

int32_t SoundOutBuffer::volume() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return volume_;
}

}  // namespace platform
