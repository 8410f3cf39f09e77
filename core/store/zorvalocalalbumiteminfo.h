#pragma once

#include <cstdint>

#include "util/container/kxarraylist.h"

// The stored attributes of one local album item (a picture or clip in the media folder) that
// cannot be read back from the file: its source and its fisheye display and calibration
// settings. The fields carry the names of the ZORVALOCALALBUM columns; `Name` (the file name)
// is the key by which rows and items meet.
struct ZorvaLocalAlbumItemInfo {
    char Name[256] = {};
    int32_t CreateTime = 0;
    int64_t Size = 0;
    int32_t Duration = 0;
    int32_t Type = 0;  // 1 picture, 2 video
    char DeviceID[256] = {};
    char StorageID[256] = {};
    int32_t SubType = 0;
    int32_t DisplayMode = 0;
    int32_t SupportDisplayMode = 0x3FF;  // bit n: display mode n
    int32_t InstallStyle = 0;
    int32_t Interval = 0;
    int64_t OSDStartTime = 0;
    int64_t OSDEndTime = 0;
    float InvalidPixelRatio = 0;
    int32_t VideoTypeCircle = 1;
    int32_t CenterCalibration = 1;
    float CircleCenterX = 0;
    float CircleCenterY = 0;
    float Radius = 0;
};

// The album's items; the list owns them.
using ZorvaLocalAlbumItemList = KXArrayList<ZorvaLocalAlbumItemInfo>;
