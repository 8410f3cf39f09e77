#pragma once

#include <cstdint>

#include "comm/server/kxwcloudstoragerecords.h"
#include "util/container/kxarraylist.h"

// Number of event-type words of a download entry.
constexpr int ZORVA_DOWNLOAD_EVENT_TYPES = 32;
// The status of a finished download.
constexpr int32_t ZORVA_DOWNLOAD_STATUS_FINISHED = 4;

// One recording download: the fields carry the names of the ZORVADOWNLOADLIST columns that
// hold them (TaskId is not stored). Texts are zero-terminated within their widths.
struct ZorvaDownloadItem_s {
    int32_t TaskId;
    char DeviceID[64];
    char StorageID[64];
    int64_t StartTime;
    int64_t EndTime;
    int32_t EventTypes[ZORVA_DOWNLOAD_EVENT_TYPES];
    int32_t EventNum;
    int32_t Status;  // 0 queued, 1 downloading, 2 stopped, 3 out of the limits, 4 finished
    int64_t DownloadSize;
    int64_t DownloadTime;
    char FilePath[260];  // the key
    int32_t DownloadMode;
    int32_t IsCloudRecord;
    // The cloud-storage event of a cloud recording, as the index cache holds it. The list
    // stores six of its fields: lTimestamp (StartTimeStamp), lFileSize (TotalSize), iDuration
    // (Duration), szBaseUrl (BaseUrl), szSnapshotUrl (SnapshotUrl) and szEncryptionKey
    // (EncryptionKey, the id of the media key; the key itself is fetched when needed).
    KXWCloudStorageEvent_s CloudEvent;
};

// The download entries of one account; the list owns them.
using ZorvaDownloadList = KXArrayList<ZorvaDownloadItem_s>;
