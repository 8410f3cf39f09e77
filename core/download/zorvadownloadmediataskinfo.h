#pragma once

#include <cstdint>
#include <memory>

#include "core/download/kxdownloader.h"
#include "core/download/zorvadownloaditem.h"

// Job kinds of the recordings.
constexpr int32_t ZORVA_DOWNLOAD_KIND_DEVICE_RECORD = 3;
constexpr int32_t ZORVA_DOWNLOAD_KIND_DEVICE_CLIP = 5;
constexpr int32_t ZORVA_DOWNLOAD_KIND_CLOUD_RECORD = 6;

// Start modes of a recording job.
constexpr int32_t ZORVA_DOWNLOAD_MEDIA_START_NOW = 0;
constexpr int32_t ZORVA_DOWNLOAD_MEDIA_WAIT = 3;

// A recording download: a time range of a device's or a storage's recording, or one cloud
// event. The job's own copy of the download entry travels with it, so that the download list
// can show a running job's state and the job can store its finished entry.
class ZorvaDownloadMediaTaskInfo : public KXDOWNLOADTASKINFO {
public:
    // Copies the fields below (the entry duplicated), then the base fields.
    KXDOWNLOADTASKINFO* Copy(const KXDOWNLOADTASKINFO* source) override;

    int32_t keepCodec = 0;  // 1: the source's video codec is kept; 0: re-encoded
    char deviceId[64] = {};
    char storageId[64] = {};  // empty for cloud recordings
    int32_t mode = ZORVA_DOWNLOAD_MEDIA_START_NOW;
    int64_t startTime = -1;
    int64_t endTime = -1;
    int64_t duration = 0;   // divisor of time-based progress
    int64_t mediaSize = 0;  // divisor of byte-based progress (also the base total size)
    int32_t eventTypes[ZORVA_DOWNLOAD_EVENT_TYPES] = {};
    int32_t eventCount = 0;
    std::unique_ptr<ZorvaDownloadItem_s> entry;  // its TaskId is the info's id
};
