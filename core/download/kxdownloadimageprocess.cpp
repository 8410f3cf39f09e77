/*
 * Runs one snapshot, picture capture or transcode on the media player and turns the player's
 * events into a done flag and a success flag that can be polled. A start method stores a mode and
 * a handler, prepares the output and then starts the engine; both values must be in place by then,
 * because they decide how later events are read. Events come in through the static callback and
 * reach Handle, which works out from the handler, the mode and the player's results whether the
 * job has ended. The start methods return 0 in every case, so the outcome has to be read from the
 * flags. Stop ends the engine's job first and the thread after it.
 */
#include "core/download/kxdownloadimageprocess.h"

#include <cstdio>
#include <cstring>

#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdatasource.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr uint32_t kPictureCapture = 0x040E0043;
// The engine's worker event that carries a 32-bit value (a data source's report).
constexpr uint32_t kWorkerEvent = 16;
constexpr int32_t kValueReport = 21;
// Polls of 1 ms that Stop waits for the engine to end the job; a stop it never answers still
// lets the owner go on.
constexpr int32_t kStopPolls = 5000;

}  // namespace

KXDownloadImageProcess::KXDownloadImageProcess() {
    SetEventCallback(&KXDownloadImageProcess::OnEvent);
    SetCallbackUserData(this);
}

// Joining here, not in a base destructor, means the thread has ended while this class's own
// members still exist.
KXDownloadImageProcess::~KXDownloadImageProcess() {
    KXPlayerCondThread::Stop();
    KXPlayerCondThread::Join();
}

int KXDownloadImageProcess::SnapshotFromSource(KXPlayerDataSource* source,
                                               const char* picturePath) {
    m_mode.store(0);
    m_handler.store(kSnapshotSource);
    m_started.store(1);
    CreateOutputStage(0);
    // The engine owns the source once the post went through; a refused one stays ours.
    if (SetDataSource(source, 0) != 0) {
        delete source;
    }
    Snapshot(-1, picturePath, 0, 0);
    KXMediaPlayer::Start(-1, 0, -1, 0, 0);
    return 0;
}

// Takes no source, so it works with what the player already has.
int KXDownloadImageProcess::SnapshotCurrent(const char* picturePath) {
    m_mode.store(0);
    m_handler.store(kSnapshotCurrent);
    m_started.store(1);
    CreateOutputStage(0);
    Snapshot(-1, picturePath, 0, 0);
    KXMediaPlayer::Start(-1, 0, -1, 0, 0);
    return 0;
}

// Uses the transcode handler with mode 0, so the job ends on the picture event or when the player
// goes idle, whichever comes first.
int KXDownloadImageProcess::CapturePicture(void* picture) {
    m_mode.store(0);
    SetWorkMode(2);
    CreateOutputStage(0);
    m_handler.store(kTranscode);
    m_started.store(1);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kPictureCapture, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
    KXWByteBuffer payload;
    KXPlayerMsgBeginPayload(&msg, &payload);
    KXWByteBufferPutU32BE(0xFFFFFFFFu, &payload);
    // Only the address travels, widened to 64 bits; the picture's contents are not copied into the
    // message.
    KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(picture), &payload);
    KXPlayerMsgEndPayload(&msg, &payload);
    PostMessage(&msg);
    KXMediaPlayer::Start(-1, 0, -1, 0, 0);
    return 0;
}

int KXDownloadImageProcess::TranscodeSource(KXPlayerDataSource* source, const char* outputPath,
                                            int32_t sourceOption, int32_t outputFormat,
                                            int64_t startMs, int64_t endMs, int32_t audioFormat,
                                            int32_t videoFormat) {
    // Mode 1 makes Handle wait for the output state to reach 0; an idle player alone does not end
    // the job.
    m_mode.store(1);
    std::snprintf(m_outputUrl, sizeof(m_outputUrl), "file://%s",
                  outputPath != nullptr ? outputPath : "");
    SetUnthrottledRead(1);
    SetWorkMode(2);
    m_handler.store(kTranscode);
    m_started.store(1);
    if (source != nullptr && SetDataSource(source, sourceOption) != 0) {
        delete source;
    }
    // -1 for both formats leaves the output format untouched. If just one is given, the other is
    // still passed on as -1.
    if (audioFormat != -1 || videoFormat != -1) {
        KXPlayerAudioFormat audio{audioFormat, 0, 0, 0};
        KXPlayerVideoFormat video{videoFormat, 0, 0};
        SetOutputFormat(&audio, &video);
    }
    StartTranscode(m_outputUrl, outputFormat, startMs, endMs);
    return 0;
}

int KXDownloadImageProcess::TranscodeFile(const char* outputPath, int32_t workMode,
                                          int32_t audioFormat, int32_t videoFormat) {
    m_mode.store(1);
    std::snprintf(m_outputUrl, sizeof(m_outputUrl), "file://%s",
                  outputPath != nullptr ? outputPath : "");
    SetUnthrottledRead(1);
    SetWorkMode(workMode);
    m_handler.store(kTranscode);
    m_started.store(1);
    if (audioFormat != -1 || videoFormat != -1) {
        KXPlayerAudioFormat audio{audioFormat, 0, 0, 0};
        KXPlayerVideoFormat video{videoFormat, 0, 0};
        SetOutputFormat(&audio, &video);
    }
    StartTranscode(m_outputUrl, 0, -1, -1);
    return 0;
}

int KXDownloadImageProcess::Stop() {
    // The exchange lets one call per started job send the engine stop; a repeated call goes
    // straight to ending the thread.
    if (m_started.exchange(0) != 0) {
        if (m_mode.load() == 1) {
            StopTranscode();
        } else {
            KXMediaPlayer::Stop(-1, 0);
        }
        // With 5000 polls of 1 ms, this gives up after roughly five seconds.
        WaitForStatus(GetPlayerStatusWord(), kKXPlayerIdle, kStopPolls);
    }
    KXPlayerCondThread::Stop();
    KXPlayerCondThread::Join();
    return 0;
}

int KXDownloadImageProcess::GetResultPath(char* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    if (!GetSnapshotPath(-1, buffer, kKXPlayerUrlSize) || buffer[0] == '\0') {
        std::snprintf(buffer, kKXPlayerUrlSize, "%s", m_outputUrl);
    }
    return 0;
}

void KXDownloadImageProcess::OnEngineReply(const KXPlayerMsg& reply) {
    KXMediaPlayer::OnEngineReply(reply);
    if (reply.id == kWorkerEvent && reply.param == kValueReport && reply.type == 1 &&
        reply.length >= 4) {
        // Reading the payload needs a non-const message, hence the copy. The length check above
        // guarantees the four bytes read here.
        KXPlayerMsg copy = reply;
        KXWByteBuffer payload;
        KXPlayerMsgReadPayload(&copy, &payload);
        m_capturedValue.store(static_cast<int32_t>(KXWByteBufferGetU32BE(&payload)));
    }
}

int KXDownloadImageProcess::OnEvent(unsigned code, unsigned, KXMediaPlayer*, void* user) {
    static_cast<KXDownloadImageProcess*>(user)->Handle(code);
    return 0;
}

void KXDownloadImageProcess::End(bool success) {
    // The success flag is published before done, so a poller that sees done reads it right.
    m_succeeded.store(success ? 1 : 0);
    m_done.store(1);
}

void KXDownloadImageProcess::Handle(uint32_t code) {
    // The first verdict stands: once done is set, later events cannot change the success flag.
    if (m_done.load() != 0) {
        return;
    }
    const bool stopped = code == kKXEventPlayerStatus && GetPlayerStatus() == kKXPlayerIdle;
    switch (m_handler.load()) {
        case kSnapshotSource:
            if (stopped) {
                End(GetPlayerError() >= 0 && GetSnapshotResult(-1) >= 0);
            } else if (code == kKXEventSnapshot) {
                End(GetSnapshotResult(-1) >= 0);
            }
            break;
        // Unlike the case above, the snapshot event is ignored here and the result is judged only
        // once the player is idle.
        case kSnapshotCurrent:
            if (stopped) {
                End(GetPlayerError() >= 0 && GetSnapshotResult(-1) >= 0);
            }
            break;
        case kTranscode:
            if (stopped && m_mode.load() == 0) {
                End(GetPlayerError() >= 0);
            } else if (code == kKXEventOutputState && m_mode.load() == 1 &&
                       GetOutputState(-1) == 0) {
                End(GetPlayerError() >= 0 && GetOutputFlags(-1) >= 0);
            } else if (code == kKXEventPicture) {
                End(GetPictureResult() >= 0);
            } else if (code == kKXEventOutputURL) {
                // Only notes that the event came; the job goes on.
                m_outputUrlFlag.store(1);
            }
            break;
        default:
            break;
    }
}
