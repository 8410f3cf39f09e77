/*
 * Plays queued sound frames through a looping buffer of four blocks. Open, SetFormat and Start are
 * needed in that order: SetFormat builds the buffer and Start launches the fill thread, which
 * writes ahead of the play cursor in FillBlock. Each write leaves records of offset, length and
 * pts in m_written, and GetPlayingPts looks up the play cursor there to tell what is being heard.
 * StopThread ends the thread before the buffer or the format changes or one source replaces
 * another, because the thread uses them without a lock.
 */
#include "player/audio/kxdirectsoundout.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/soundout.h"
#include "player/engine/kxplayerframequeue.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"

namespace {

constexpr int kLogModule = 5;

}  // namespace

KXDirectSoundOut::KXDirectSoundOut() {
    KXWMutexCreate(&m_lock);
}

KXDirectSoundOut::~KXDirectSoundOut() {
    StopThread();
    m_buffer.reset();
    if (m_opened) {
        platform::SoundSystem::release();
    }
    KXWMutexDestroy(&m_lock);
}

int KXDirectSoundOut::Open(void* /*window*/) {
    if (m_opened) {
        return 0;
    }
    if (platform::SoundSystem::acquire() != 0) {
        KXWLogPrint(kLogModule, 2, "directsound out direct sound create failed, hr=%ld\n", -1L);
        return -1;
    }
    m_opened = true;
    return 0;
}

void KXDirectSoundOut::SetSourceQueue(KXPlayerFrameQueue* queue) {
    if (queue == m_source) {
        return;
    }
    if (m_source == nullptr) {
        m_source = queue;
        return;
    }
    // The fill thread reads m_source without a lock, so a queue is replaced only while the thread
    // is stopped. Start runs here even if the output was stopped before the call.
    Stop();
    m_source = queue;
    Start();
}

int KXDirectSoundOut::SetFormat(int32_t rate, int32_t channels, int32_t bits) {
    // An unchanged format returns 0 even when it got no buffer the first time; HasBuffer tells the
    // two apart.
    if (rate == m_rate && channels == m_channels && bits == m_bits) {
        return 0;
    }
    KXWLogPrint(kLogModule, 3, "Audio format change, reset, [%d][%d][%d]\n", rate, channels, bits);
    // The thread is not restarted after a format change, so the caller has to call Start again.
    if (m_running.load() != 0) {
        StopThread();
        if (m_buffer != nullptr) {
            m_buffer->stop();
        }
        KXWMutexGuard guard(&m_lock);
        m_written.Clear();
    }
    m_rate = rate;
    m_channels = channels;
    m_bits = bits;
    // This is 100 ms of a single channel: 16 bits at 8000 Hz give 1600 bytes, which last 100 ms in
    // mono and 50 ms in stereo. At 11025 Hz the result is 2205 bytes, not a whole number of 16-bit
    // samples, so CreateBuffer refuses it.
    m_block = rate > 0 && bits > 0
                  ? static_cast<uint32_t>(static_cast<int64_t>(bits) * rate * 100 / 8000)
                  : 0;
    return CreateBuffer();
}

int KXDirectSoundOut::CreateBuffer() {
    m_buffer.reset();
    platform::SoundFormat format;
    format.rate = m_rate;
    format.channels = m_channels;
    format.bits = m_bits;
    // A block that is not a whole number of sample frames (odd rates with many channels) would
    // split a sample between blocks; such formats get no buffer.
    if (!m_opened || m_block == 0 || BlockAlign() <= 0 ||
        m_block % static_cast<uint32_t>(BlockAlign()) != 0) {
        KXWLogPrint(kLogModule, 2, "CreateSoundBuffer failed\n");
        return -1;
    }
    std::unique_ptr<platform::SoundOutBuffer> buffer =
        platform::SoundOutBuffer::create(format, 4 * m_block);
    if (buffer == nullptr) {
        KXWLogPrint(kLogModule, 2, "CreateSoundBuffer failed\n");
        return -1;
    }
    // A volume set before this buffer existed is applied now; the initial -1 means that none was
    // set.
    if (m_volume >= 0) {
        buffer->setVolume(VolumeToAttenuation(m_volume));
    }
    if (buffer->setNotificationPositions({0, m_block, 2 * m_block, 3 * m_block}) != 0) {
        KXWLogPrint(kLogModule, 2, "QueryInterface IID_IDirectSoundNotify failed\n");
        return -1;
    }
    m_buffer = std::move(buffer);
    return 0;
}

int KXDirectSoundOut::Start() {
    // Without a buffer (none made yet, or the last one failed) nothing plays.
    if (m_buffer == nullptr) {
        return 0;
    }
    if (!m_buffer->isPlaying()) {
        m_buffer->setCurrentPosition(0);
        m_buffer->play();
        uint8_t* first = nullptr;
        uint8_t* second = nullptr;
        uint32_t firstBytes = 0, secondBytes = 0;
        if (m_buffer->lock(0, m_buffer->size(), &first, &firstBytes, &second, &secondBytes) == 0) {
            // The silent value of unsigned 8-bit sound is the midpoint 0x80, not zero.
            std::memset(first, m_bits == 8 ? 0x80 : 0, firstBytes);
            m_buffer->unlock();
        }
        // Playback begins in block 0, which stays silent, so the first write goes to block 1 and
        // has one block of room.
        m_writeCursor = m_block;
        m_freeBytes = static_cast<int32_t>(m_block);
        m_notificationCount = 2;
    }
    if (m_running.load() == 0) {
        m_running.store(1);
        m_thread = std::thread([this] { ThreadProc(); });
    }
    return 0;
}

void KXDirectSoundOut::StopThread() {
    m_running.store(0);
    if (m_thread.joinable()) {
        if (m_buffer != nullptr) {
            // m_running is cleared first: the thread waits without a time limit, and the
            // interrupted wait must find the flag down when it returns.
            m_buffer->interrupt();
        }
        m_thread.join();
    }
}

int KXDirectSoundOut::Stop() {
    if (m_running.load() == 0) {
        return -1;
    }
    StopThread();
    if (m_buffer != nullptr) {
        m_buffer->stop();
    }
    KXWMutexGuard guard(&m_lock);
    m_written.Clear();
    return 0;
}

// Meant to be called repeatedly: the first call makes FillBlock stop taking frames and write
// silence, and later calls return false until the last record of real sound has been retired.
// Frames still in the source queue are not played.
bool KXDirectSoundOut::StopWhenDrained() {
    if (m_running.load() == 0) {
        return true;
    }
    m_sourceFinished.store(1);
    {
        KXWMutexGuard guard(&m_lock);
        for (int32_t i = 0; i < m_written.Count(); ++i) {
            if (m_written.At(i).silence == 0) {
                return false;
            }
        }
    }
    // Stop joins the fill thread, which takes m_lock in FillBlock, so the lock above must be
    // released before this call.
    Stop();
    m_sourceFinished.store(0);
    return true;
}

// A volume of 1.0 gives 0, 0.5 gives -602 and 0.1 gives -2000. Louder than 1.0 is held at 0, and
// the negated test sends NaN to the lower limit as well as zero and below.
int32_t KXDirectSoundOut::VolumeToAttenuation(double volume) {
    if (!(volume > 0)) {
        return -10000;
    }
    const double attenuation = 2000.0 * std::log10(volume);
    if (attenuation < -10000) {
        return -10000;
    }
    return attenuation > 0 ? 0 : static_cast<int32_t>(attenuation);
}

int KXDirectSoundOut::SetVolume(double volume) {
    m_volume = volume;
    if (m_buffer == nullptr) {
        return -1;
    }
    if (m_buffer->setVolume(VolumeToAttenuation(volume)) != 0) {
        KXWLogPrint(kLogModule, 2, "KXDirectSoundOut::SetVolume failed hr = 0x%x\n", 0x80004005u);
        return -1;
    }
    return 0;
}

int64_t KXDirectSoundOut::BytesToTicks(int64_t bytes, int32_t clockRate) const {
    // Whole sample frames: the byte count of every channel together, not of one.
    if (BlockAlign() <= 0 || m_rate <= 0) {
        return 0;
    }
    // 16-bit stereo at 48000 Hz: 19200 bytes are 4800 sample frames, or 9000 ticks of a 90000
    // clock.
    return bytes / BlockAlign() * clockRate / m_rate;
}

int64_t KXDirectSoundOut::GetPlayingPts() {
    if (m_buffer == nullptr) {
        return -1;
    }
    uint32_t play = 0, write = 0;
    m_buffer->getCurrentPosition(&play, &write);
    const uint32_t size = m_buffer->size();
    KXWMutexGuard guard(&m_lock);
    for (int32_t i = 0; i < m_written.Count(); ++i) {
        const KXDIRECTSOUND_BUFFER_FRAME& record = m_written.At(i);
        // Distance from the start of the record to the play cursor, across the wrap: with size
        // 6400, offset 5600 and play 100 it is 900, inside a record of 1600.
        const uint32_t into = (play + size - record.offset) % size;
        if (into > record.length) {
            continue;
        }
        // During silence the time is returned without advancing, so the clock stands still until
        // sound plays again.
        if (record.silence != 0 || record.pts < 0) {
            return record.pts;
        }
        return record.pts + BytesToTicks(into, record.clockRate);
    }
    return -1;
}

int32_t KXDirectSoundOut::GetQueuedBytes() {
    if (m_buffer == nullptr) {
        return -1;
    }
    uint32_t play = 0, write = 0;
    m_buffer->getCurrentPosition(&play, &write);
    const uint32_t size = 4 * m_block;
    return static_cast<int32_t>((m_writeCursor + size - play) % size);
}

int32_t KXDirectSoundOut::GetQueuedMs() {
    const int32_t bytes = GetQueuedBytes();
    if (bytes < 0) {
        return -1;
    }
    return static_cast<int32_t>(BytesToTicks(bytes, 1000));
}

void KXDirectSoundOut::ThreadProc() {
    KXWThreadSetName("KXDirectSoundOut");
    FillBlock();
    while (m_running.load() != 0) {
        const int signalled = m_buffer->waitNotification(-1);
        if (signalled >= 0 && m_running.load() != 0) {
            FillBlock();
        }
    }
    platform::SoundSystem::endThread();
}

void KXDirectSoundOut::FillBlock() {
    if (m_buffer == nullptr) {
        return;
    }
    uint32_t play = 0, write = 0;
    m_buffer->getCurrentPosition(&play, &write);
    const uint32_t size = m_buffer->size();
    KXWMutexLock(&m_lock);
    // Retire the records the play cursor has left behind.
    for (int32_t i = 0; i < m_written.Count(); ++i) {
        const KXDIRECTSOUND_BUFFER_FRAME& record = m_written.At(i);
        const uint32_t end = record.offset + record.length;
        // A record whose end passes the buffer size covers two ranges: offset 5600 and length 1600
        // in 6400 bytes hold a play cursor from 5600 up or up to 800.
        const bool contains = end <= size ? record.offset <= play && play <= end
                                          : play >= record.offset || play <= end % size;
        if (contains) {
            for (int32_t k = 0; k < i; ++k) {
                m_written.Pop();
            }
            break;
        }
    }
    const uint8_t silenceByte = m_bits == 8 ? 0x80 : 0;
    // A frame may be longer than the room left; m_freeBytes then goes negative and the debt is
    // paid by later blocks. With blocks of 1600 and frames of 2048 it ends the first fill at -448
    // and starts the next at 1152.
    while (m_freeBytes > 0) {
        KXPlayerFrameSlot* slot =
            m_source != nullptr && m_sourceFinished.load() == 0 ? m_source->FrontReady() : nullptr;
        uint32_t n = static_cast<uint32_t>(m_freeBytes);
        if (slot != nullptr) {
            n = static_cast<uint32_t>(slot->samples) * static_cast<uint32_t>(slot->channels) *
                static_cast<uint32_t>(slot->bitsPerSample / 8);
            n = std::min(n, size);
        }
        uint8_t* first = nullptr;
        uint8_t* second = nullptr;
        uint32_t firstBytes = 0, secondBytes = 0;
        if (n == 0 ||
            m_buffer->lock(m_writeCursor, n, &first, &firstBytes, &second, &secondBytes) != 0) {
            if (slot != nullptr && n == 0) {
                m_source->PopFront();  // an empty frame: nothing to play
                continue;
            }
            // The frame stays at the front of the queue and is tried again at the next fill.
            break;
        }
        if (first == nullptr || firstBytes == 0) {
            m_buffer->unlock();
            break;
        }
        KXDIRECTSOUND_BUFFER_FRAME record{};
        record.offset = m_writeCursor;
        record.length = firstBytes + secondBytes;
        if (slot != nullptr) {
            const uint8_t* data = slot->frame != nullptr ? slot->frame->data[0] : nullptr;
            if (data != nullptr) {
                std::memcpy(first, data, firstBytes);
                if (secondBytes > 0) {
                    std::memcpy(second, data + firstBytes, secondBytes);
                }
            } else {
                std::memset(first, silenceByte, firstBytes);
                if (secondBytes > 0) {
                    std::memset(second, silenceByte, secondBytes);
                }
            }
            // A frame without data is also recorded as sound, so its time still passes on the
            // clock.
            record.silence = 0;
            record.clockRate = slot->clockRate;
            // Recorded in spans of at most a block: a span longer than about three blocks would
            // hold every notification point, so the play cursor would be found inside it at
            // every fill, it would never retire and the output would never count as drained.
            for (uint32_t done = 0; done < record.length; done += m_block) {
                KXDIRECTSOUND_BUFFER_FRAME piece = record;
                piece.offset = (m_writeCursor + done) % size;
                piece.length = std::min(m_block, record.length - done);
                piece.pts =
                    slot->pts >= 0 ? slot->pts + BytesToTicks(done, slot->clockRate) : slot->pts;
                m_written.Push(piece);
            }
            // Popped only after the copy and the records are done, as both read from the slot.
            m_source->PopFront();
        } else {
            KXWLogPrint(kLogModule, 3, "Not Ready audio frame, fill mute audio data\n");
            std::memset(first, silenceByte, firstBytes);
            if (secondBytes > 0) {
                std::memset(second, silenceByte, secondBytes);
            }
            record.silence = 1;
            record.pts = -1;
            record.clockRate = 0;
            if (m_written.Count() > 0) {
                const KXDIRECTSOUND_BUFFER_FRAME& newest = m_written.Back();
                record.clockRate = newest.clockRate;
                record.pts = newest.pts;
                // Silence after sound takes the time at which that sound ends; silence after
                // silence keeps the same time.
                if (newest.silence == 0 && newest.pts >= 0) {
                    record.pts += BytesToTicks(newest.length, newest.clockRate);
                }
            }
            m_written.Push(record);
        }
        m_freeBytes -= static_cast<int32_t>(n);
        m_writeCursor = (m_writeCursor + firstBytes + secondBytes) % size;
        m_buffer->unlock();
    }
    KXWMutexUnlock(&m_lock);
    m_notificationCount = (m_notificationCount + 1) % 4;
    m_freeBytes += static_cast<int32_t>(m_block);
    // Set once, at the first fill; Stop and a later Start leave it as it is.
    if (m_startTick.load() == -1) {
        m_startTick.store(static_cast<int64_t>(KXWGetTickCount()));
    }
}
