#pragma once

// The application API of the downloads: the application's five downloaders, single downloads
// (files into the download cache, cloud event snapshots, message icons, one moment of a
// device's recording) and the recording downloads of the download list. Like every API
// function each takes the handle first and refuses a null one with -1.
//
// Threads: the UI's thread calls them. Those that touch a downloader hold the executor's task
// lock for their whole work, so a downloader is never made twice and the executor never deletes
// one while it is used here; the downloaders' jobs run on the executor thread. Results of the
// jobs arrive on queue 0 as downloader messages under their request ids.

#include <cstdint>

#include "core/app/zorvaapp.h"
#include "core/download/zorvadownloaditem.h"

class ZorvaDownloadExecutorTask;
struct ZorvaCloudSnapshotFlags_s;

// The limits of unfinished recordings the download list holds.
constexpr int ZORVA_DEVICE_RECORD_DOWNLOAD_LIMIT = 500;
constexpr int ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT = 50;
// Too many unfinished downloads.
constexpr int ZORVA_EC_DOWNLOAD_LIMIT = -23;
// The message icon is on the disk already.
constexpr int ZORVA_EC_ICON_EXISTS = -33;

// The downloader of an executor kind (1 cloud snapshots, 2 device recordings, 3 the recordings
// of the device `deviceId`, 5 files, 6 cloud recordings), made when needed. The caller holds the
// executor's task lock while it uses the result. `code`: 0; -1 for another kind; -6 when the
// device is not cached; 1 when the executor refused the new downloader.
ZorvaDownloadExecutorTask* ZorvaAppGetDownloadExecutor(ZorvaAppContext* handle, int32_t* code,
                                                       int kind, const char* deviceId);
// A file into the download cache (key "download_any_file_" + URL), with the Accept value when
// given: the submit's result, or 1 when the downloader could not be made.
int ZorvaAppDownloadFile(ZorvaAppContext* handle, int32_t* id, const char* url, const char* accept);
// The cache path of the URL's file into `path` (ZORVA_PATH_SIZE bytes), held or not: 0 when the
// cache holds it, else -1.
int ZorvaAppGetDownloadedFilePath(ZorvaAppContext* handle, const char* url, char* path);
// The snapshot of one cloud event: the event is looked up in the index cache (alarm list, then
// event list; skipped with skipIndex 1), else among the account's stored unfinished downloads;
// none gives the lookup's negative result and submits nothing.
int ZorvaAppStartCloudClipDownload(ZorvaAppContext* handle, int32_t* id, const char* deviceId,
                                   int64_t time, int skipIndex, int32_t pictureFlag, int32_t spare);
// 0 with the cache path (ZORVA_PATH_SIZE bytes) when the event's snapshot is cached.
int ZorvaAppGetCloudSnapshotPath(ZorvaAppContext* handle, const char* deviceId, int64_t time,
                                 char* path, ZorvaCloudSnapshotFlags_s* flags);
// Cancels the downloaders of device and cloud recordings with all their jobs (under the
// executor's task lock when asked); the next recording download makes new ones. 0.
int ZorvaAppCancelRecordDownloads(ZorvaAppContext* handle, int takeLock);
// One moment of a cached device's recording into `target`: the id of the submit-finish message,
// or a negative code (-1 for a device not cached).
int ZorvaAppStartDeviceClipDownload(ZorvaAppContext* handle, int32_t* id, const char* deviceId,
                                    const char* storageId, int64_t time, const char* target);
// The icon into "<media folder>/MessageIcons/MessageIcon_<id>.png" from the platform's
// "/vurn/logManager/v1/downloadAlarmIcon?id=<id>": the submit's result, -33 when the file
// exists.
int ZorvaAppDownloadMessageIcon(ZorvaAppContext* handle, int32_t* id, int iconId);
// That file's name into `path` (ZORVA_PATH_SIZE bytes): 0, or -1.
int ZorvaAppMakeMessageIconPath(ZorvaAppContext* handle, int iconId, char* path);

// Recording downloads of the signed-in account. The start functions store every entry with
// Status 0 and return the id of a submit-finish message (or a negative code); each entry's
// own messages carry its task id (written to ids[i]). -23 when the stored unfinished entries
// plus the new places pass the limit (nothing is submitted or stored); -1 for an empty list.
int ZorvaAppStartDeviceRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                       ZorvaDownloadList* list);
int ZorvaAppStartCloudRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                      ZorvaDownloadList* list);
// Removes the listed jobs from the downloader of the executor kind (2 or 6) and stores the
// entries, a stored one with Status 2: a submit-finish id, or a negative code.
int ZorvaAppStopDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int kind);
// Optionally stops first (its result), deletes each file ("<album root><FilePath>") when asked,
// then the entries' rows.
int ZorvaAppDeleteDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int deleteFiles,
                            int stopFirst, int kind);
// The stored entries (without finished ones when asked; a stored 0 or 1 reads 2), each
// overwritten by the entry of its running job, plus the jobs' entries not stored, oldest
// DownloadTime first: the code of the last downloader lookup (0 when none was needed).
int ZorvaAppGetDownloadList(ZorvaAppContext* handle, ZorvaDownloadList* out, int withoutFinished);
// 0 when the stored unfinished entries (not counting Status 3) and the new places (a FilePath
// not stored, or stored with Status 3) stay within the limit, else -1.
int ZorvaAppCheckDownloadLimit(ZorvaAppContext* handle, ZorvaDownloadList* stored,
                               ZorvaDownloadList* added, int limit);
