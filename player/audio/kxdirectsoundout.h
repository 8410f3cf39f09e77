#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "util/base/kxwmutex.h"
#include "util/queue/kxqueue.h"

namespace platform {
class SoundOutBuffer;
}
class KXPlayerFrameQueue;

// One span written into the output buffer.
struct KXDIRECTSOUND_BUFFER_FRAME {
    uint32_t offset;
    uint32_t length;
    uint32_t silence;  // 1: silence written because no frame was ready
    int64_t pts;       // -1: none
    int32_t clockRate;
};

// Plays one program's decoded sound. A fill thread keeps a looping buffer of four blocks filled,
// one block per notification, with the ready frames of the audio render queue or, when none is
// ready, with silence; the records of what went where give the playing position that the
// render engine's A/V sync uses as its clock.
//
// Threads: the render component's thread calls everything public; the fill thread is the
// consumer of the source queue and shares the written-block records under m_lock.
class KXDirectSoundOut {
public:
    KXDirectSoundOut();
    // The owner calls Stop first.
    ~KXDirectSoundOut();
    KXDirectSoundOut(const KXDirectSoundOut&) = delete;
    KXDirectSoundOut& operator=(const KXDirectSoundOut&) = delete;

    // Opens the default sound device: 0, or -1. The window plays no part here.
    int Open(void* window);
    void SetSourceQueue(KXPlayerFrameQueue* queue);
    // 0 for an unchanged format; else the output is stopped and a new buffer made: 0, or -1
    // when no buffer can be made (nothing plays until a later format change succeeds).
    int SetFormat(int32_t rate, int32_t channels, int32_t bits);
    // Whether the last format change made a buffer: without one Start plays nothing and the
    // frames of the source queue stay where they are.
    bool HasBuffer() const { return m_buffer != nullptr; }
    int Start();
    // 0, or -1 when not running.
    int Stop();
    // True when stopped or once only silence is left queued (the output is then stopped).
    bool StopWhenDrained();
    // Linear volume; 0, or -1 without a buffer.
    int SetVolume(double volume);
    int64_t GetPlayingPts();
    int32_t GetQueuedMs();
    int32_t GetQueuedBytes();
    int64_t GetStartTick() const { return m_startTick.load(); }

    uint32_t GetBlockSize() const { return m_block; }
    // The attenuation last given to the buffer (hundredths of a dB), for the checks.
    static int32_t VolumeToAttenuation(double volume);

private:
    friend struct KXDirectSoundOutProbe;

    int CreateBuffer();
    void ThreadProc();
    void FillBlock();
    void StopThread();
    int32_t BlockAlign() const { return m_bits / 8 * m_channels; }
    // Bytes of sound as ticks of `clockRate`.
    int64_t BytesToTicks(int64_t bytes, int32_t clockRate) const;

    int32_t m_rate = 0;
    int32_t m_channels = 0;
    int32_t m_bits = 0;
    bool m_opened = false;
    std::unique_ptr<platform::SoundOutBuffer> m_buffer;
    // Moved by the fill thread, read by the queries.
    std::atomic<uint32_t> m_writeCursor{0};
    uint32_t m_block = 0;
    int32_t m_notificationCount = 0;
    int32_t m_freeBytes = 0;
    std::thread m_thread;
    KXPlayerFrameQueue* m_source = nullptr;
    std::atomic<int32_t> m_running{0};
    std::atomic<int32_t> m_sourceFinished{0};
    KXQueue<KXDIRECTSOUND_BUFFER_FRAME> m_written{10};
    KXWMutex m_lock = nullptr;
    std::atomic<int64_t> m_startTick{-1};
    double m_volume = -1.0;
};
