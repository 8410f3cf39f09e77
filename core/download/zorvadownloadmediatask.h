#pragma once

#include <atomic>
#include <cstdint>

#include "core/download/kxdownloader.h"

class KXMediaPlayer;
class ZorvaAppContextInternal;
class ZorvaDownloadMediaTaskInfo;
class ZorvaMediaPlayer;

// Records a time range of a storage's recording into a local MP4 through an application player:
// the player writes its stream into a "file://" output at the job's temporary path, the job
// follows the player's events, reports progress from the player's counters and, once the file
// is complete, marks its download-list entry finished in the database.
//
// The steps run on the downloader's thread; the player calls the event handler from its media
// thread, which only sets the flags below, read on the next step.
//
// Players: a cloud account, and a storage of a self-hosted management server that speaks the
// multitrans service, play through the stream-service player; other storages of a self-hosted
// server through the server's RTSP relay. A cloud recording plays its one event through a
// queue data source handed to the player and exported into the file.
//
// Media list: a cloud-account download needs the user id that the cloud management server
// returns with the device's media list. Without a known id the job asks for the list before
// it starts the stream; a stream that ends with "too many device accesses" (reason 29) before
// the list arrived asks for it once and restarts. The request is sent and its reply read on
// the job's steps only.
class ZorvaDownloadMediaTask : public KXDOWNLOADTASK {
public:
    ZorvaDownloadMediaTask(ZorvaAppContextInternal* context, const ZorvaDownloadMediaTaskInfo* info,
                           KXWMsgQueue* notifyQueue, KXFileList* cache);
    ~ZorvaDownloadMediaTask() override;

    // The base close; a stopped job that keeps its partial file forgets its end time.
    void Close() override;
    // The mapped code; modes other than "start now" and "wait" also store the result's text.
    void SetError(int32_t code) override;
    // 1 in progress, 0 done, 2 one output file complete, negative on failure.
    int Download(char* tempPath) override;
    // Stops and deletes the player; 0.
    int Cancel() override;
    // 1 for the recording kinds.
    int IsCancelable() override;

    ZorvaMediaPlayer* GetPlayer() const { return m_player; }
    // The user id the stream was last opened for (0 when none was given); readable from any
    // thread that keeps the job alive.
    int32_t GetOpenArgument() const { return m_openArgument.load(); }

private:
    static int onPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                             void* userData);
    void handleEvent(unsigned code);
    ZorvaDownloadMediaTaskInfo* mediaInfo();
    int createPlayer(ZorvaDownloadMediaTaskInfo* info);
    int startStream(ZorvaDownloadMediaTaskInfo* info, char* tempPath);
    int startCloudRecord(ZorvaDownloadMediaTaskInfo* info, const char* output);
    // Sends the media-list request; its id, or negative when it could not go out.
    int requestMediaList(ZorvaDownloadMediaTaskInfo* info);
    // 1 still waiting, 0 the stream (re)started, negative the job fails.
    int pollMediaList(ZorvaDownloadMediaTaskInfo* info, char* tempPath);
    // Restarts the stream once the turned-away run's thread has ended (or after the stop
    // wait): 1 still waiting, 0 restarted, negative the job fails.
    int restartWhenWoundDown();
    // Stores the finish-reason text of `reason` as the job's error text.
    void storeReasonText(ZorvaDownloadMediaTaskInfo* info, int reason, int code);
    int finishStep(ZorvaDownloadMediaTaskInfo* info, char* tempPath);
    void reportProgress(ZorvaDownloadMediaTaskInfo* info);
    // The bytes written so far: the temporary file's size, else the player's read count.
    int64_t writtenBytes() const;
    // Whether the output file (the temporary path, or the player's own after a split) exists
    // and holds bytes.
    bool outputWritten();
    void storeFinishedEntry(ZorvaDownloadMediaTaskInfo* info);
    int putText(const char* text);
    void stopPlayer();

    ZorvaAppContextInternal* m_context;
    ZorvaMediaPlayer* m_player = nullptr;
    std::atomic<int32_t> m_outputComplete{0};
    std::atomic<int32_t> m_finished{0};
    std::atomic<int32_t> m_success{0};
    std::atomic<int32_t> m_outputStarted{0};
    std::atomic<int32_t> m_openArgument{0};
    // Only the job's steps touch the media-list state.
    int32_t m_mediaListRequest = 0;
    // 0 not asked, 1 waiting, 2 received, 3 received and the restart waits for the old run
    int32_t m_mediaListStage = 0;
    uint64_t m_restartSince = 0;
    int32_t m_playerKind = 0;
    bool m_streamStarted = false;
};
