#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// The sound output layer: a looping buffer in memory that SDL's audio callback plays from, with
// the play and write cursors, position notifications, a two-part lock and a volume in
// hundredths of a decibel. SDL picks its driver from SDL_AUDIODRIVER (the tests use "disk").

struct SoundFormat {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;  // 8 or 16
    int32_t blockAlign() const { return bits / 8 * channels; }
};

// Opens SDL's audio part for the process; closed again when the last user goes.
class SoundSystem {
public:
    // 0, or -1 when no audio driver can be started.
    static int acquire();
    static void release();
    // Frees what SDL keeps for the calling thread (its error text); threads that called into
    // the sound layer call it before they end.
    static void endThread();
    // SDL's device opening and closing are not safe against each other across threads: every
    // open and close of the layer holds this lock.
    static std::mutex& deviceLock();
};

class SoundOutBuffer {
public:
    ~SoundOutBuffer();
    SoundOutBuffer(const SoundOutBuffer&) = delete;
    SoundOutBuffer& operator=(const SoundOutBuffer&) = delete;

    // A buffer of `bytes` bytes (a multiple of the block align) playing on the default device;
    // null when the device refuses the format.
    static std::unique_ptr<SoundOutBuffer> create(const SoundFormat& format, uint32_t bytes);

    // Offsets whose passing by the play cursor raises the notification of that index.
    int setNotificationPositions(const std::vector<uint32_t>& offsets);
    // Waits for any raised notification, which it clears (auto-reset): its index, -2 on
    // time-out (timeoutMs < 0 waits for ever), -3 when interrupted.
    int waitNotification(int timeoutMs);
    // Ends the current or next wait with -3.
    void interrupt();

    int play();
    int stop();
    bool isPlaying() const;
    int setCurrentPosition(uint32_t position);
    // The play cursor and the cursor before which writing is unsafe (the same here: the device
    // has copied everything before the play cursor).
    int getCurrentPosition(uint32_t* play, uint32_t* write);
    // Locks `bytes` from `offset`: the part up to the end of the buffer and the part that wraps
    // to its start (null and 0 when none). 0, or -1.
    int lock(uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
             uint8_t** second, uint32_t* secondBytes);
    int unlock();
    // Attenuation in hundredths of a dB, -10000 (silence) to 0; applied as gain 10^(v/2000).
    int setVolume(int32_t hundredthsDb);
    int32_t volume() const;
    uint32_t size() const { return static_cast<uint32_t>(ring_.size()); }

private:
    SoundOutBuffer() = default;
    static void callback(void* self, uint8_t* stream, int length);
    void render(uint8_t* stream, uint32_t length);

    uint32_t device_ = 0;
    SoundFormat format_;
    std::vector<uint8_t> ring_;
    mutable std::mutex mutex_;
    std::condition_variable raised_;
    uint32_t play_ = 0;
    bool playing_ = false;
    std::vector<uint32_t> positions_;
    uint32_t pending_ = 0;  // raised notifications, one bit each
    bool interrupted_ = false;
    int32_t volume_ = 0;
    double gain_ = 1.0;
    bool acquired_ = false;
};

}  // namespace platform
