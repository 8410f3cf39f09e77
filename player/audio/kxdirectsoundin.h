#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "player/audio/kxdirectsoundindata.h"

namespace platform {
class SoundInBuffer;
}

// Records the microphone for two-way talk: a looping capture buffer of eight chunks, and a
// capture thread that hands every whole chunk to the delegate in order.
//
// Threads: the owner calls the operations; the delegate runs on the capture thread (and on the
// caller's thread for what Stop delivers last).
class KXDirectSoundIn {
public:
    KXDirectSoundIn();
    explicit KXDirectSoundIn(KXDirectSoundInData* delegate);
    ~KXDirectSoundIn();
    KXDirectSoundIn(const KXDirectSoundIn&) = delete;
    KXDirectSoundIn& operator=(const KXDirectSoundIn&) = delete;

    // -1 for a null delegate or when no capture device opens; else 0.
    int Open(KXDirectSoundInData* delegate);
    void SetDelegate(KXDirectSoundInData* delegate) { m_delegate = delegate; }
    // Each value > 0 replaces the current one.
    void SetFormat(int32_t channels, int32_t rate, int32_t bits);
    // Always -1 (callers do not test it); a running capture is left as it is.
    int Start();
    // 0, or -1 when not running.
    int Stop();
    // 1 when the default capture device can be opened, else 0.
    static int IsCaptureDeviceAvailable();

    uint32_t GetChunkSize() const { return m_alignedChunk != 0 ? m_alignedChunk : m_chunk; }

private:
    int OpenDevice();
    int CreateCaptureBuffer();
    void CaptureThread();
    // -1 on a capture error.
    int DeliverAvailable();
    void Derive();

    std::thread m_thread;
    std::unique_ptr<platform::SoundInBuffer> m_capture;
    bool m_deviceOpen = false;
    int32_t m_channels = 1;
    int32_t m_rate = 16000;
    int32_t m_bits = 16;
    int32_t m_blockAlign = 2;
    uint32_t m_chunk = 2048;
    uint32_t m_bufferSize = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_alignedChunk = 0;
    KXDirectSoundInData* m_delegate = nullptr;
    std::atomic<uint32_t> m_running{0};
};
