#pragma once

#include <atomic>
#include <cstdint>

#include "player/kxmediaplayer.h"

class KXPlayerDataSource;

// A player without a display that turns media into a file for a download job: one snapshot of a
// data source or of what plays, one captured picture, or a transcoded copy of a source. It runs
// one job at a time; the caller polls IsDone and IsSucceeded (set once, from the media thread)
// and then ends the process with Stop, or with the player thread's Stop and Join.
//
// Threads: the job starters and Stop run on the caller's thread; the event handlers and
// OnEngineReply on the media thread. The flags and the captured value are atomics.
class KXDownloadImageProcess : public KXMediaPlayer {
public:
    KXDownloadImageProcess();
    ~KXDownloadImageProcess() override;

    // Job starters; each returns 0.
    // One picture of the source (the player takes it) into `picturePath`, played from the start.
    int SnapshotFromSource(KXPlayerDataSource* source, const char* picturePath);
    // One picture of what the player plays now.
    int SnapshotCurrent(const char* picturePath);
    // The render engine's picture capture into the caller's frame slot.
    int CapturePicture(void* picture);
    // A copy of the source into "file://" + outputPath, unthrottled; formats -1 and -1 keep
    // the source's codecs.
    int TranscodeSource(KXPlayerDataSource* source, const char* outputPath, int32_t sourceOption,
                        int32_t outputFormat, int64_t startMs, int64_t endMs, int32_t audioFormat,
                        int32_t videoFormat);
    // The same over the whole range of what the player was given, with the work mode.
    int TranscodeFile(const char* outputPath, int32_t workMode, int32_t audioFormat,
                      int32_t videoFormat);

    using KXMediaPlayer::Stop;
    // Stops the job's output (a transcode) or every program, waits for the player to stop and
    // ends the media thread.
    int Stop();
    // The snapshot path, else the output URL: 0, or -1 without a buffer (kKXPlayerUrlSize bytes).
    int GetResultPath(char* buffer);
    int32_t GetCapturedValue() const { return m_capturedValue.load(); }
    int IsDone() const { return m_done.load(); }
    int IsSucceeded() const { return m_succeeded.load(); }
    int32_t GetMode() const { return m_mode.load(); }

    void OnEngineReply(const KXPlayerMsg& reply) override;

private:
    enum Handler : int32_t { kNone, kSnapshotSource, kSnapshotCurrent, kTranscode };
    static int OnEvent(unsigned code, unsigned program, KXMediaPlayer* player, void* user);
    void Handle(uint32_t code);
    void End(bool success);

    std::atomic<int32_t> m_mode{0};  // 1 transcode, 0 snapshot
    std::atomic<int32_t> m_capturedValue{0};
    std::atomic<int32_t> m_outputUrlFlag{0};
    std::atomic<int32_t> m_done{0};
    std::atomic<int32_t> m_succeeded{0};
    std::atomic<int32_t> m_handler{kNone};
    std::atomic<int32_t> m_started{0};
    char m_outputUrl[kKXPlayerUrlSize] = {};
};
