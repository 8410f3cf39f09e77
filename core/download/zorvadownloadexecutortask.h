#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/app/zorvabasetask.h"
#include "core/download/kxdownloader.h"
#include "core/download/zorvadownloaditem.h"

class ZorvaAppContextInternal;

// The job kind of a local recording's thumbnail.
constexpr int32_t ZORVA_DOWNLOAD_KIND_LOCAL_THUMB = 2;

// Executor kinds: which of the application's downloaders a caller wants.
constexpr int ZORVA_DOWNLOADER_CLOUD_THUMBS = 1;
constexpr int ZORVA_DOWNLOADER_DEVICE_RECORDS = 2;
constexpr int ZORVA_DOWNLOADER_ONE_DEVICE = 3;
constexpr int ZORVA_DOWNLOADER_FILES = 5;
constexpr int ZORVA_DOWNLOADER_CLOUD_RECORDS = 6;

// Where an executor kind keeps the id of its executor task and how much its downloader runs.
// A slot index of -1 names the device record's own slot.
struct ZorvaDownloaderLimits {
    int kind;
    int slot;
    int32_t maxRunning;
    int32_t maxTasks;
};
// The row of an executor kind, or null for a kind that has no downloader.
const ZorvaDownloaderLimits* ZorvaFindDownloaderLimits(int kind);

// Makes the application's jobs from their descriptions, by kind: files (12), cloud snapshots
// (8), local thumbnails (2) and storage recordings (3, 5). Every job reports to the application's
// out queue and shares the download cache.
class ZorvaDownloadTaskProvider : public KXDOWNLOADTASKPROVIDER {
public:
    explicit ZorvaDownloadTaskProvider(ZorvaAppContextInternal* context) : m_context(context) {}
    KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info) override;

private:
    ZorvaAppContextInternal* m_context;
};

// One of the application's downloaders, living in the core's executor: every executor pass
// steps it once, so its jobs run on the executor thread. Deleting the task (the executor does so
// after a cancel or a stop) deletes the downloader with every job.
//
// The submit builders run on the caller's thread while it holds the executor's task lock (which
// keeps the executor from deleting the task meanwhile); they only post into the downloader's
// locked input queue.
class ZorvaDownloadExecutorTask : public ZorvaBaseExecutorTask {
public:
    static constexpr int kNameSize = 64;

    // Writes its request id into `slot`.
    ZorvaDownloadExecutorTask(int32_t* slot, ZorvaAppContextInternal* context);
    ~ZorvaDownloadExecutorTask() override;

    // -1 when the name does not fit; 0 (nothing more) when the downloader exists; otherwise
    // makes it with the application's provider and out queue: its result.
    int Setup(const char* name, int32_t maxRunning, int32_t maxTasks);
    // Clears the stop flag and lets the downloader run on the executor's passes; -1 without one.
    int Start();
    int Stop();
    // -1 once stopped (the executor then deletes the task); otherwise one downloader pass, 0.
    int Execute() override;
    // Removes the jobs of the ids: 0 without a downloader, else the removal's result.
    int LoadCancel(const int32_t* ids, int32_t count);

    void SetMaxRunning(int32_t count);
    void SetSubmitFinishId(int32_t id);
    // Null without a downloader.
    KXDOWNLOADTASKLIST* GetTaskList();
    int32_t GetTaskCount();
    int GetTaskInfos(int32_t kind, KXDOWNLOADTASKINFO** infos, int32_t capacity, int32_t* count);
    KXDOWNLOADER* GetDownloader() { return m_downloader.get(); }
    int32_t GetUserValue() const { return m_userValue; }
    void SetUserValue(int32_t value) { m_userValue = value; }

    // Submit builders: each fills one description with a fresh request id (written to `id`)
    // and submits it. 0, or -1 when the downloader refused it.
    int SubmitFile(int32_t* id, const char* url, const char* target, const char* accept,
                   int useCache);
    // A message icon: no cache, Accept "image/png", the TLS host pattern of the platform comm
    // (the built-in main-domain pattern when the comm has none) and the platform token as
    // Cookie, which is never logged.
    int SubmitMessageIcon(int32_t* id, const char* url, const char* target);
    int SubmitCloudThumb(int32_t* id, const char* url, const char* deviceId, int64_t time,
                         int32_t pictureFlag, int32_t spare);
    int SubmitLocalThumb(int32_t* id, const char* path, int32_t option);
    // Recordings of a device (kind 3) and of the cloud (kind 6) from a download entry: 0; -3
    // when the downloader is full; -1 for any other refusal.
    int SubmitDeviceRecord(int32_t* id, const ZorvaDownloadItem_s* item);
    int SubmitCloudRecord(int32_t* id, const ZorvaDownloadItem_s* item);
    // One moment of a device's recording (kind 5): -1 unless the device is cached and speaks
    // protocol kind 0.
    int SubmitDeviceClip(int32_t* id, const char* deviceId, const char* storageId, int64_t time,
                         const char* target);

private:
    int submitOne(KXDOWNLOADTASKINFO* info, int32_t* id);
    int submitRecord(int32_t kind, int32_t* id, const ZorvaDownloadItem_s* item);

    char m_name[kNameSize] = {};
    std::unique_ptr<KXDOWNLOADER> m_downloader;
    std::atomic<int32_t> m_stop{0};
    int32_t m_userValue = 0;
};

// The executor task of an executor kind, made (and started) when its slot names none the
// executor holds. The caller holds the executor's task lock. `code`: 0 with a task; -1 for a
// kind without a downloader; -6 when the device of kind 3 is not cached; 1 when the executor
// refused the new task (the slot is then cleared).
ZorvaDownloadExecutorTask* ZorvaGetDownloadExecutor(ZorvaAppContextInternal* context, int32_t* code,
                                                    int kind, const char* deviceId);
