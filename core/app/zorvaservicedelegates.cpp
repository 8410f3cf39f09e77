/*
 * Each delegate method follows the same path: check the arguments and the pointer it needs, take
 * one lock where shared device data is touched, find, copy or write, unlock, and turn the outcome
 * into a small code. The pipe and stream-service delegates work straight on the device list
 * context, under its tree lock or its device lock and not both at once. The cloud-storage delegate
 * holds no data but its context, and forwards each call to the object the context hands out at
 * that moment. The pointers may be null, in which case the calls answer with an error code, null,
 * false or 0.
 */
#include "core/app/zorvaservicedelegates.h"

#include <cstdio>
#include <string>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"

namespace {

// Kept apart from -1 so that a caller of the pipe delegate can tell a missing device list from a
// missing device or a null argument.
constexpr int kNoDeviceList = -29;

// Copies the tree entry of the id under the tree lock: 0, or -1 when there is none.
int copyEntry(ZorvaDeviceListContext* devices, const char* deviceId, ZorvaRegionDevice* out) {
    // Tested before the lock is taken, so this early return has nothing to unlock. The devices
    // pointer is not tested here; callers must do that.
    if (deviceId == nullptr || out == nullptr) {
        return -1;
    }
    devices->LockTree();
    // The entry still belongs to the tree, so the copy has to be finished before UnlockTree; after
    // that the pointer must not be followed.
    const ZorvaRegionDevice* entry = devices->FindRegionDevice(deviceId, 0);
    const int code = entry != nullptr ? ZorvaRegionDevice::CopyTo(entry, out) : -1;
    devices->UnlockTree();
    // A missing entry and a failed copy both end up as -1.
    return code == 0 ? 0 : -1;
}

}  // namespace

int ZorvaPipeManagerDelegate::GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) {
    return pDeviceListContext != nullptr ? copyEntry(pDeviceListContext, deviceId, out)
                                         : kNoDeviceList;
}

int ZorvaPipeManagerDelegate::GetDeviceRecord(const char* deviceId, IPCDevice* out) {
    // This test comes first, so without a device list the answer is -29 even when the arguments
    // are null as well.
    if (pDeviceListContext == nullptr) {
        return kNoDeviceList;
    }
    if (deviceId == nullptr || out == nullptr) {
        return -1;
    }
    pDeviceListContext->LockDevices();
    const IPCDevice* device = pDeviceListContext->GetDevice(deviceId, 0, 1);
    const int code = device != nullptr ? IPCDevice::CopyTo(device, out) : -1;
    pDeviceListContext->UnlockDevices();
    return code == 0 ? 0 : -1;
}

// A missing cache is not an error: the result is 0 with a count of 0. The same holds for a maximum
// of 0 or less, as the loop then does not start.
int ZorvaPipeManagerDelegate::GetDeviceList(IPCDevice* devices, int* count, int maximum) {
    if (pDeviceListContext == nullptr) {
        return kNoDeviceList;
    }
    if (devices == nullptr || count == nullptr) {
        return -1;
    }
    int copied = 0;
    pDeviceListContext->LockDevices();
    if (ZorvaDeviceCache* cache = pDeviceListContext->GetDeviceCache()) {
        ZorvaDeviceCache::Iterator it;
        cache->GetIterator(&it);
        // The limit is tested before the iterator is asked, so no record is drawn that has no slot
        // left.
        while (copied < maximum && it.HasNext()) {
            const IPCDevice* device = it.Next();
            // The index moves on only after a good copy. With records A, B, C and a failing copy
            // of B, A lands in slot 0, C reuses slot 1, and the count is 2.
            if (device != nullptr && IPCDevice::CopyTo(device, &devices[copied]) == 0) {
                ++copied;
            }
        }
    }
    pDeviceListContext->UnlockDevices();
    *count = copied;
    return 0;
}

bool ZorvaPipeManagerDelegate::HasAnyClientPermission() {
    if (pModuleSpec == nullptr) {
        return false;
    }
    for (int32_t flag : pModuleSpec->aiClientPermissions) {
        // Only the exact value 1 grants the permission; another non-zero flag does not count.
        if (flag == 1) {
            return true;
        }
    }
    return false;
}

int ZorvaNetServiceDelegate::GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) {
    // Here a missing device list gives -1, not the -29 of the pipe delegate, so this caller cannot
    // tell it from an unknown device.
    return pDeviceListContext != nullptr ? copyEntry(pDeviceListContext, deviceId, out) : -1;
}

int ZorvaNetServiceDelegate::SetAuthenticationCompleted(const char* deviceId, int value) {
    if (deviceId == nullptr || pAppConfig == nullptr) {
        return -1;
    }
    const std::string key = std::string("/dev") + deviceId + "/IsAuthenticationCompleted";
    ZorvaConfigSetInt(key.c_str(), value, &pAppConfig->store);
    return 0;
}

int ZorvaNetServiceDelegate::SetDeviceStreamState(const char* deviceId, int value) {
    if (deviceId == nullptr || pDeviceListContext == nullptr) {
        return -1;
    }
    pDeviceListContext->LockTree();
    ZorvaRegionDevice* entry = pDeviceListContext->FindRegionDevice(deviceId, 0);
    if (entry != nullptr) {
        // The stream state is kept as the entry's media encryption flag, with the value stored as
        // it came.
        entry->bMediaEncryptEnable = value;
    }
    pDeviceListContext->UnlockTree();
    // The pointer is only compared with null here, as the lock that protects the entry is already
    // released.
    return entry != nullptr ? 0 : -1;
}

int ZorvaNetServiceDelegate::SetDeviceCredentials(const char* deviceId, const char* userName,
                                                  const char* password) {
    if (deviceId == nullptr || pDeviceListContext == nullptr) {
        return -1;
    }
    // Both fields are written under one hold of the lock, so a reader that takes the same lock,
    // such as copyEntry, cannot see a new name beside an old password.
    pDeviceListContext->LockTree();
    ZorvaRegionDevice* entry = pDeviceListContext->FindRegionDevice(deviceId, 0);
    if (entry != nullptr) {
        // 63 characters and the terminator: the fields' size.
        std::snprintf(entry->pcUsername, sizeof(entry->pcUsername), "%s",
                      userName != nullptr ? userName : "");
        // The "%s" format keeps percent signs in the text literal. A null argument clears its
        // field, since a null pointer must not reach "%s".
        std::snprintf(entry->pcPassword, sizeof(entry->pcPassword), "%s",
                      password != nullptr ? password : "");
    }
    pDeviceListContext->UnlockTree();
    return entry != nullptr ? 0 : -1;
}

// The look-ups go to the context's index cache, unchanged.
int ZorvaCloudStorageDelegate::FindIndex(const char* deviceId, int64_t time,
                                         KXWCloudStorageEvent_s* out, int direct,
                                         const int32_t* types, int count) {
    ZorvaCloudStorageIndexCache* cache =
        pContext != nullptr ? pContext->GetCloudStorageIndexCache() : nullptr;
    return cache != nullptr ? cache->FindEventIndex(deviceId, time, out, direct, types, count)
                            : -1;
}

// Nothing is advanced here: the position goes to GetIndexAt as it came.
int ZorvaCloudStorageDelegate::GetNextIndex(const char* deviceId, int position,
                                            KXWCloudStorageEvent_s* event, int direct,
                                            const int32_t* types, int count, const void* log) {
    ZorvaCloudStorageIndexCache* cache =
        pContext != nullptr ? pContext->GetCloudStorageIndexCache() : nullptr;
    return cache != nullptr ? cache->GetIndexAt(deviceId, position, event, direct, types, count,
                                                log)
                            : -1;
}

// Unlike in the other two look-ups the output comes first, both here and in the cache's method.
int ZorvaCloudStorageDelegate::FindIndexByStartTime(KXWCloudStorageEvent_s* out,
                                                    const char* deviceId, int64_t startTime,
                                                    int alarmList, const int32_t* types,
                                                    int count) {
    ZorvaCloudStorageIndexCache* cache =
        pContext != nullptr ? pContext->GetCloudStorageIndexCache() : nullptr;
    return cache != nullptr
               ? cache->FindIndexByStartTime(out, deviceId, startTime, alarmList, types, count)
               : -1;
}

KXWMsgQueue* ZorvaCloudStorageDelegate::GetCommQueue() {
    return pContext != nullptr ? pContext->GetCommQueue(1) : nullptr;
}

// The cast gives null for a missing comm as well as for one of another class, so the caller has a
// single case to test.
KXWCOMMHLZORVACLOUD* ZorvaCloudStorageDelegate::GetZorvaCloudComm() {
    // The hosted comm is made as the hosted client's class (SetupZorvaCloudComm).
    return pContext != nullptr
               ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(pContext->GetZorvaCloudComm())
               : nullptr;
}

KXWCOMMHLZORVA* ZorvaCloudStorageDelegate::GetPlatformComm() {
    return pContext != nullptr ? pContext->GetPlatformComm() : nullptr;
}

int ZorvaCloudStorageDelegate::IsCloudAccount() {
    ZorvaAccountContext* account = pContext != nullptr ? pContext->GetAccountContext() : nullptr;
    // Folds any non-zero answer of the account context to 1.
    return account != nullptr && account->IsCloudAccount() != 0 ? 1 : 0;
}
