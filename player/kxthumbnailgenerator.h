#pragma once

#include <atomic>
#include <cstdint>

#include "player/kxmediaplayer.h"

class KXPlayerDataSource;
struct KXPlayerFrameSlot;

// Makes one picture of a media file or stream: a JPEG file (through the player's snapshot) or a
// decoded picture in the caller's frame slot (through the render engine's picture capture). A
// player that runs exactly one job: the input is opened with only the render engine (no
// display), the first picture the engine delivers ends the job, and the media thread ends by
// itself. Used synchronously: construct, Generate, Join, read IsReady and the result
// (GetSnapshotResult(-1) for a file, GetPictureResult for a picture), destroy.
//
// A job whose input stays open without ever giving a picture (a stalled stream) is stopped at
// the job limit (10 s unless set otherwise); its result stays -1. A stop the engine does not
// answer in time (0.5 s once the picture is there, 3 s after the job limit) ends the job anyway,
// so a caller's Join always returns.
//
// Threads: Generate runs on the caller's thread, OnPlayerEvent on the media thread; the ready
// flag and the job clock are atomics written by both.
class KXThumbnailGenerator : public KXMediaPlayer {
public:
    static constexpr int64_t kDefaultJobLimitMs = 10000;

    KXThumbnailGenerator();
    ~KXThumbnailGenerator() override;

    // 1 when no job runs.
    int IsReady() const { return m_ready.load(); }
    // Each starts a job and returns 0; while a job runs they do nothing and return 0.
    int GenerateFromURL(const char* url, const char* jpegPath);
    // The caller's slot receives the picture in its frame; the caller reads format and size
    // from the frame.
    int GenerateFromURLToPicture(const char* url, KXPlayerFrameSlot* picture);
    // The data source passes to the player.
    int GenerateFromSource(KXPlayerDataSource* source, const char* jpegPath);
    int GenerateFromSourceToPicture(KXPlayerDataSource* source, KXPlayerFrameSlot* picture);
    // 1 when the name contains ".mpg" or ".ts", 2 for ".mp4", 3 for ".a" or ".v", else 0; tested
    // in this order anywhere in the name.
    static int GetMediaType(const char* name);

    // The job limit in ms (0 or less: none); read when a job starts and while it runs.
    void SetJobLimit(int64_t ms) { m_jobLimitMs.store(ms); }
    int64_t GetJobLimit() const { return m_jobLimitMs.load(); }

    int OnPlayerEvent(uint32_t code, int32_t program) override;
    // The player's pass, then the job limit.
    int Run(int* didWork) override;
    // Wakes the media thread in time for the job limit.
    int64_t GetWaitTimeout() override;

private:
    int Generate(const char* url, KXPlayerDataSource* source, const char* jpegPath,
                 KXPlayerFrameSlot* picture);
    // Milliseconds the running job has left; -1 without a limit or a job.
    int64_t JobTimeLeft() const;

    std::atomic<int32_t> m_ready{1};
    std::atomic<int64_t> m_jobLimitMs{kDefaultJobLimitMs};
    std::atomic<uint64_t> m_jobStart{0};
    // 0 running, 1 stop posted (picture delivered or job limit passed), 2 the job was ended
    // after the grace time without the engine's answer.
    std::atomic<int32_t> m_limitStage{0};
    std::atomic<uint64_t> m_stopTick{0};
    std::atomic<int64_t> m_graceMs{0};
};
