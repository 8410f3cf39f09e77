/*
 * Captures sound into a looping buffer and passes it on in whole chunks. Open takes the device,
 * SetFormat derives the sizes, and Start builds a fresh buffer and launches the thread, which
 * waits for a chunk boundary and then calls DeliverAvailable. m_readOffset marks how far the
 * buffer has been handed over; the thread moves it while running, and Stop moves it once more
 * after joining the thread. A format set during a capture takes effect at the next Start.
 */
#include "player/audio/kxdirectsoundin.h"

#include <vector>

#include "platform/media/soundin.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"

namespace {

constexpr int kLogModule = 5;
constexpr int kChunks = 8;
// The capture thread's wait; it stands where a window-message pump ran.
constexpr int kWaitMs = 100;

}  // namespace

KXDirectSoundIn::KXDirectSoundIn() {
    Derive();
}

KXDirectSoundIn::KXDirectSoundIn(KXDirectSoundInData* delegate) : m_delegate(delegate) {
    Derive();
}

KXDirectSoundIn::~KXDirectSoundIn() {
    Stop();
    // Stop returns early when the thread has already cleared m_running after a capture error, so
    // the thread may still need joining; destroying a joinable std::thread ends the process.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_capture.reset();
    if (m_deviceOpen) {
        platform::SoundSystem::release();
    }
}

void KXDirectSoundIn::Derive() {
    m_blockAlign = m_bits / 8 * m_channels;
    m_chunk = static_cast<uint32_t>(m_channels) * 2048;
}

int KXDirectSoundIn::Open(KXDirectSoundInData* delegate) {
    if (delegate == nullptr) {
        return -1;
    }
    m_delegate = delegate;
    return OpenDevice();
}

int KXDirectSoundIn::OpenDevice() {
    if (!m_deviceOpen) {
        if (platform::SoundSystem::acquire() != 0 ||
            platform::SoundInBuffer::captureDeviceAvailable() == 0) {
            KXWLogPrint(kLogModule, 2, "open device error, [%d]\n", -1);
            return -1;
        }
        m_deviceOpen = true;
    }
    Derive();
    return 0;
}

void KXDirectSoundIn::SetFormat(int32_t channels, int32_t rate, int32_t bits) {
    if (channels > 0) {
        m_channels = channels;
    }
    if (rate > 0) {
        m_rate = rate;
    }
    if (bits > 0) {
        m_bits = bits;
    }
    Derive();
}

int KXDirectSoundIn::IsCaptureDeviceAvailable() {
    return platform::SoundInBuffer::captureDeviceAvailable();
}

int KXDirectSoundIn::CreateCaptureBuffer() {
    m_capture.reset();
    if (!m_deviceOpen || m_blockAlign <= 0) {
        return -1;
    }
    // Rounded down so that no sample frame is split between chunks: 24-bit mono has 3-byte frames,
    // so 2048 becomes 2046 and the buffer 16368 bytes.
    m_alignedChunk = m_chunk - m_chunk % static_cast<uint32_t>(m_blockAlign);
    m_bufferSize = kChunks * m_alignedChunk;
    platform::SoundFormat format;
    format.rate = m_rate;
    format.channels = m_channels;
    format.bits = m_bits;
    std::unique_ptr<platform::SoundInBuffer> capture =
        platform::SoundInBuffer::create(format, m_bufferSize);
    if (capture == nullptr) {
        return -1;
    }
    m_readOffset = 0;
    std::vector<uint32_t> positions;
    // Each position is the last byte of a chunk: 2047, 4095 and so on up to 16383 for chunks of
    // 2048.
    for (int i = 0; i < kChunks; ++i) {
        positions.push_back(static_cast<uint32_t>(i + 1) * m_alignedChunk - 1);
    }
    if (capture->setNotificationPositions(positions) != 0) {
        return -1;
    }
    m_capture = std::move(capture);
    return 0;
}

int KXDirectSoundIn::Start() {
    if (m_running.load() != 0) {
        return -1;
    }
    m_running.store(1);
    // A capture that could not be made keeps running set until Stop, as a started one would.
    if (m_thread.joinable()) {
        m_thread.join();  // a thread that ended on a capture error
    }
    if (CreateCaptureBuffer() == 0) {
        m_capture->start();
        m_thread = std::thread([this] { CaptureThread(); });
    }
    return -1;
}

int KXDirectSoundIn::Stop() {
    if (m_running.load() == 0) {
        return -1;
    }
    m_running.store(0);
    if (m_capture == nullptr) {
        return 0;
    }
    if (m_thread.joinable()) {
        // Joined before the last delivery, so that two threads do not use m_readOffset and the
        // delegate at once. The delegate itself must not call Stop, as a thread cannot join
        // itself.
        m_thread.join();
    }
    m_capture->stop();
    DeliverAvailable();
    return 0;
}

void KXDirectSoundIn::CaptureThread() {
    KXWThreadSetName("KXDirectSoundIn");
    while (m_running.load() != 0) {
        if (m_capture->waitNotification(kWaitMs) != 0) {
            continue;
        }
        if (DeliverAvailable() != 0) {
            KXWLogPrint(kLogModule, 2, "Error handling DirectSound notifications.\n");
            m_running.store(0);
            break;
        }
    }
    platform::SoundSystem::endThread();
}

int KXDirectSoundIn::DeliverAvailable() {
    uint32_t read = 0;
    if (m_capture == nullptr || m_capture->getCurrentPosition(&read) != 0) {
        return -1;
    }
    // Adding the size before the subtraction keeps the distance positive across the wrap: read
    // 1000, offset 14336 and size 16384 give 3048, of which one chunk of 2048 is delivered and
    // 1000 bytes wait.
    const uint32_t available = (read + m_bufferSize - m_readOffset) % m_bufferSize;
    const uint32_t whole = available - available % m_alignedChunk;
    if (whole == 0) {
        return 0;
    }
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
    uint32_t firstBytes = 0, secondBytes = 0;
    if (m_capture->lock(m_readOffset, whole, &first, &firstBytes, &second, &secondBytes) != 0) {
        return -1;
    }
    // The offset and the buffer size are both multiples of the chunk, so the wrap falls between
    // two chunks and neither span ends in a partial one.
    for (uint32_t at = 0; at + m_alignedChunk <= firstBytes; at += m_alignedChunk) {
        if (m_delegate != nullptr) {
            m_delegate->OnAudioData(first + at, m_alignedChunk);
        }
    }
    m_readOffset = (m_readOffset + firstBytes) % m_bufferSize;
    if (second != nullptr && secondBytes > 0) {
        for (uint32_t at = 0; at + m_alignedChunk <= secondBytes; at += m_alignedChunk) {
            if (m_delegate != nullptr) {
                m_delegate->OnAudioData(second + at, m_alignedChunk);
            }
        }
        m_readOffset = (m_readOffset + secondBytes) % m_bufferSize;
    }
    m_capture->unlock();
    return 0;
}
