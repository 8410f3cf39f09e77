/*
 * Runs one picture job at a time on the media engine: open a URL or data source, capture one
 * picture into a file or a caller's frame slot, stop. The job is set up on the caller's thread,
 * and the media thread then steps it through Run and the event handler. Two shared atomics steer
 * it: the ready flag is 0 while a job runs, and the limit stage goes from 0 (running) to 1 (stop
 * posted, grace time running) to 2 (given up). The time left in the current stage bounds the
 * thread's wait, so a silent engine cannot hold up the deadlines.
 */
#include "player/kxthumbnailgenerator.h"

#include <algorithm>
#include <cstring>

#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 5;
constexpr uint32_t kPictureCapture = 0x040E0043;
// After its stop the engine gets this long to end the program; then the job ends without it and
// the media thread stops (a render side stopped without a display, or an input that does not
// close, may never answer the stop). Once the picture is there the caller has its result, so
// it waits less than after the job limit.
constexpr int64_t kStopGraceMs = 3000;
constexpr int64_t kDeliveredGraceMs = 500;

}  // namespace

KXThumbnailGenerator::KXThumbnailGenerator() = default;

KXThumbnailGenerator::~KXThumbnailGenerator() = default;

// Matches are case-sensitive and count anywhere in the name, so the order of the tests decides:
// "a.ts.mp4" gives 1, not 2.
int KXThumbnailGenerator::GetMediaType(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    if (std::strstr(name, ".mpg") != nullptr || std::strstr(name, ".ts") != nullptr) {
        return 1;
    }
    if (std::strstr(name, ".mp4") != nullptr) {
        return 2;
    }
    if (std::strstr(name, ".a") != nullptr || std::strstr(name, ".v") != nullptr) {
        return 3;
    }
    return 0;
}

int KXThumbnailGenerator::GenerateFromURL(const char* url, const char* jpegPath) {
    return Generate(url, nullptr, jpegPath, nullptr);
}

int KXThumbnailGenerator::GenerateFromURLToPicture(const char* url, KXPlayerFrameSlot* picture) {
    return Generate(url, nullptr, nullptr, picture);
}

int KXThumbnailGenerator::GenerateFromSource(KXPlayerDataSource* source, const char* jpegPath) {
    return Generate(nullptr, source, jpegPath, nullptr);
}

int KXThumbnailGenerator::GenerateFromSourceToPicture(KXPlayerDataSource* source,
                                                      KXPlayerFrameSlot* picture) {
    return Generate(nullptr, source, nullptr, picture);
}

int KXThumbnailGenerator::Generate(const char* url, KXPlayerDataSource* source,
                                   const char* jpegPath, KXPlayerFrameSlot* picture) {
    int32_t ready = 1;
    // Claims the generator in one atomic step. A call during a running job also returns 0 but
    // posts nothing and does not take over the source.
    if (!m_ready.compare_exchange_strong(ready, 0)) {
        return 0;
    }
    // The stage and ticks must be reset before the media thread starts, because its first Run
    // already reads them.
    m_limitStage.store(0);
    m_jobStart.store(KXWGetTickCount());
    m_stopTick.store(0);
    KXPlayerCondThread::Start();
    CreateOutputStage(0);
    if (source != nullptr) {
        SetDataSource(source, 0);
    } else {
        SetDecodeMode(1);
        OpenURL(url, 0);
    }
    if (picture != nullptr) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kPictureCapture, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0,
                        0);
        KXWByteBuffer payload;
        KXPlayerMsgBeginPayload(&msg, &payload);
        // Program -1, then the slot's address as 64 bits. Only the address travels, so the slot
        // must outlive the job.
        KXWByteBufferPutU32BE(0xFFFFFFFFu, &payload);
        KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(picture), &payload);
        KXPlayerMsgEndPayload(&msg, &payload);
        PostMessage(&msg);
    } else {
        Snapshot(-1, jpegPath, 0, 0);
    }
    Start(-1, 0, -1, 0, 0);
    return 0;
}

int KXThumbnailGenerator::OnPlayerEvent(uint32_t code, int32_t program) {
    if (code == kKXEventSnapshot || code == kKXEventPicture) {
        Stop(-1, 0);
        int32_t running = 0;
        // Only the first delivery starts the short grace time; after the job limit has struck, the
        // stage is already 1 and the longer grace keeps running.
        if (m_limitStage.compare_exchange_strong(running, 1)) {
            m_graceMs.store(kDeliveredGraceMs);
            m_stopTick.store(KXWGetTickCount());
        }
    }
    if (code == kKXEventPlayerStatus && GetPlayerStatus() == kKXPlayerIdle) {
        // Set before the base class raises the event, so the callback already finds the generator
        // ready.
        m_ready.store(1);
    }
    return KXMediaPlayer::OnPlayerEvent(code, program);
}

// Returns -1 when no deadline applies and 0 once one has passed. With a limit of 10000 ms, 4000 ms
// into the job leaves 6000. A limit of 0 or less disables only the job limit; the grace time after
// a stop still counts.
int64_t KXThumbnailGenerator::JobTimeLeft() const {
    const int64_t limit = m_jobLimitMs.load();
    if (m_ready.load() != 0 || m_limitStage.load() == 2 ||
        (limit <= 0 && m_limitStage.load() == 0)) {
        return -1;
    }
    const uint64_t now = KXWGetTickCount();
    if (m_limitStage.load() == 0) {
        return std::max<int64_t>(0, limit - static_cast<int64_t>(now - m_jobStart.load()));
    }
    return std::max<int64_t>(0, m_graceMs.load() - static_cast<int64_t>(now - m_stopTick.load()));
}

int KXThumbnailGenerator::Run(int* didWork) {
    const int result = KXMediaPlayer::Run(didWork);
    if (JobTimeLeft() != 0) {
        return result;
    }
    if (m_limitStage.load() == 0) {
        // The input stays open without a picture: the job ends without one.
        m_limitStage.store(1);
        m_graceMs.store(kStopGraceMs);
        m_stopTick.store(KXWGetTickCount());
        KXWLogPrint(kLogModule, 2, "ThumbnailGenerator(%p): no picture within %lld ms, stopped\n",
                    static_cast<void*>(this), static_cast<long long>(m_jobLimitMs.load()));
        Stop(-1, 0);
    } else if (m_limitStage.load() == 1) {
        // The engine did not end the program either: the job is over for the caller anyway.
        m_limitStage.store(2);
        KXWLogPrint(kLogModule, 3, "ThumbnailGenerator(%p): the stop did not end the job\n",
                    static_cast<void*>(this));
        m_ready.store(1);
        // The base class's Stop ends the thread loop, unlike the two-argument Stop, which posts an
        // engine command. Stage 2 makes the time left -1, so this branch runs once per job.
        KXPlayerCondThread::Stop();
    }
    return result;
}

int64_t KXThumbnailGenerator::GetWaitTimeout() {
    const int64_t base = KXMediaPlayer::GetWaitTimeout();
    const int64_t left = JobTimeLeft();
    if (left < 0) {
        return base;
    }
    // A negative base sets no bound, so the time left replaces it; otherwise the shorter wins, as
    // 50 does over a base of 200.
    return base < 0 ? left : std::min(base, left);
}
