// The context operation that reads cloud-storage service records into the index cache.

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/tasks/zorvacloudeventtasks.h"

int ZorvaAppContextInternal::GetCloudStorage(uint32_t* requestId, const char* deviceId,
                                             int internal) {
    auto* task = new (std::nothrow) ZorvaGetCloudStorageTask(requestId, this);
    if (task == nullptr) {
        return -1;
    }
    std::snprintf(task->szDevID, sizeof(task->szDevID), "%s", deviceId != nullptr ? deviceId : "");
    ZorvaDeviceListContext* devices = GetDeviceListContext();
    if (task->szDevID[0] != '\0' && devices != nullptr) {
        // The tree loaders replace entries on other threads: the entry is read under its lock.
        devices->LockTree();
        const ZorvaRegionDevice* entry = devices->FindRegionDevice(task->szDevID, 0);
        if (entry != nullptr) {
            std::snprintf(task->szProjectID, sizeof(task->szProjectID), "%s", entry->projectId);
            task->iRegionID = static_cast<int32_t>(std::strtol(entry->regionId, nullptr, 10));
        }
        devices->UnlockTree();
    }
    return StartAppTask(task, internal, 0);
}
