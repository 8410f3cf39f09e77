#pragma once

#include <QRgb>

// How a download row shows its status: the status text's key (null for a failure, whose row
// shows its own reason), the text colour, the control button's image and its tooltip key.
// Succeeded rows (3) are drawn in their own layout; any other status shows no text and no image.
struct ZorvaVideoDownloadStatusLook {
    int status;
    const char* textKey;
    QRgb color;
    const char* controlImage;
    const char* tooltipKey;
};

inline constexpr ZorvaVideoDownloadStatusLook kZorvaVideoDownloadStatusLooks[] = {
    {1, "VIDEO_DOWNLOAD_STATUS_WAIT", qRgb(153, 153, 153),
     ":/ZorvaUtility/Resources/Common/stop_normal.png", "VIDEO_DOWNLOAD_STATUS_WAIT"},
    {2, "VIDEO_DOWNLOAD_STATUS_DOWNLOADING", qRgb(0x17, 0x85, 0xE6),
     ":/ZorvaUtility/Resources/Common/stop_normal.png", "VIDEO_DOWNLOAD_TOOLTIP_STOP"},
    {4, "VIDEO_DOWNLOAD_STATUS_STOP", qRgb(153, 153, 153),
     ":/ZorvaUtility/Resources/Common/download_normal.png", "VIDEO_DOWNLOAD_TOOLTIP_DOWNLOAD"},
    {5, nullptr, qRgb(255, 59, 48), ":/ZorvaUtility/Resources/Common/refresh_nor.png",
     "VIDEO_DOWNLOAD_RETRTY"},
};

// The look of a status, null for one that shows nothing.
inline const ZorvaVideoDownloadStatusLook* zorvaVideoDownloadStatusLook(int status) {
    for (const ZorvaVideoDownloadStatusLook& look : kZorvaVideoDownloadStatusLooks) {
        if (look.status == status) {
            return &look;
        }
    }
    return nullptr;
}
