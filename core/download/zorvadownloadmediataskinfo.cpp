/*
 * Deep-copies a recording job's description, including the download entry it owns, so that the two
 * objects share no entry.
 */
#include "core/download/zorvadownloadmediataskinfo.h"

#include <cstring>
#include <new>

KXDOWNLOADTASKINFO* ZorvaDownloadMediaTaskInfo::Copy(const KXDOWNLOADTASKINFO* source) {
    const auto* own = dynamic_cast<const ZorvaDownloadMediaTaskInfo*>(source);
    // A source of another type, a null source or the object itself skips this block; the base copy
    // below runs in each case.
    if (own != nullptr && own != this) {
        keepCodec = own->keepCodec;
        std::memcpy(deviceId, own->deviceId, sizeof(deviceId));
        std::memcpy(storageId, own->storageId, sizeof(storageId));
        mode = own->mode;
        startTime = own->startTime;
        endTime = own->endTime;
        duration = own->duration;
        mediaSize = own->mediaSize;
        std::memcpy(eventTypes, own->eventTypes, sizeof(eventTypes));
        eventCount = own->eventCount;
        if (own->entry) {
            if (!entry) {
                // If this allocation fails, entry stays null and the rest is still copied.
                entry.reset(new (std::nothrow) ZorvaDownloadItem_s());
            }
            if (entry) {
                *entry = *own->entry;
            }
        } else {
            entry.reset();
        }
    }
    return KXDOWNLOADTASKINFO::Copy(source);
}
