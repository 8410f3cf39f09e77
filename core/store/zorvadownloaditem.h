#pragma once

#include <cstdint>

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
    // What is kept of the cloud-storage event of a cloud recording.
    int64_t StartTimeStamp;
    int64_t TotalSize;
    int32_t Duration;
    char BaseUrl[256];
    char SnapshotUrl[512];
    char EncryptionKey[64];
};

// The download entries of one account; the list owns them.
using ZorvaDownloadList = KXArrayList<ZorvaDownloadItem_s>;
