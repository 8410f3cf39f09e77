/*
 * Turns device and storage records received from the server into the heap objects that the rest of
 * the program holds, keeping no state of its own. Building a device entry copies the record's
 * texts and region ids first, then asks the context for the password and encryption switch under
 * the device id just copied, and last fills in defaults where the record names no versions or
 * ways. Counts taken from the record are clamped before they drive a loop. The makers return null
 * when memory runs out, and otherwise the result belongs to the caller.
 */
#include "core/tasks/zorvaregiondevicemaker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvaregion.h"

namespace {

// Leaves at least one version in the list, so readers need no empty case. A count of 0 or below
// gives a list of one holding the fallback, while a count above the destination's rows is cut to
// them.
void copyVersions(char (&to)[ZORVA_REGION_DEVICE_VERSIONS][ZORVA_REGION_DEVICE_VERSION_SIZE],
                  int32_t* toCount,
                  const char (&from)[KXWZORVA_MAX_VERSIONS][KXWZORVA_VERSION_SIZE],
                  int32_t fromCount, const char* fallback) {
    const int32_t n = std::max(0, std::min<int32_t>(fromCount, ZORVA_REGION_DEVICE_VERSIONS));
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(to[i], sizeof(to[i]), "%s", from[i]);
    }
    *toCount = n;
    if (n == 0) {
        std::snprintf(to[0], sizeof(to[0]), "%s", fallback);
        *toCount = 1;
    }
}

}  // namespace

// Each permission value from 0 to 2 sets the bit of that number, so the values 0 and 2 give 1 | 4
// = 5. Duplicates change nothing, and other values are skipped, which also keeps the shift within
// range.
int32_t ZorvaPermissionBits(const KXWZorvaDevice_s& device) {
    int32_t bits = 0;
    for (int32_t i = 0; i < device.iPermissionCount && i < KXWZORVA_MAX_PERMISSIONS; ++i) {
        if (device.aiPermissions[i] >= 0 && device.aiPermissions[i] <= 2) {
            bits |= 1 << device.aiPermissions[i];
        }
    }
    return bits;
}

ZorvaStorage_s* ZorvaMakeStorage(const KXWZorvaStorage_s& from) {
    auto* storage = new (std::nothrow) ZorvaStorage_s{};
    if (storage == nullptr) {
        return nullptr;
    }
    storage->iStorageType = from.storageType;
    // The numeric id is kept as decimal text; PRId64 gives the right format for a 64-bit value on
    // every platform.
    std::snprintf(storage->pcStorageId, sizeof(storage->pcStorageId), "%" PRId64,
                  from.storageDevId);
    std::snprintf(storage->pcStorageName, sizeof(storage->pcStorageName), "%s",
                  from.storageDevName);
    std::snprintf(storage->pcProtocol, sizeof(storage->pcProtocol), "%s", from.protocol);
    return storage;
}

// Looks both values up by the entry's pcDeviceID, so that must be filled in before the call. With
// a null context the entry keeps what it already had.
void ZorvaApplyDeviceSecrets(ZorvaAppContextInternal* context, ZorvaRegionDevice* entry) {
    if (context == nullptr || entry == nullptr) {
        return;
    }
    char password[64] = "";
    if (context->GetDevicePassword(entry->pcDeviceID, password,
                                   static_cast<int>(sizeof(password))) != 0) {
        // A failed lookup may have left something in the buffer, so the entry gets an empty
        // password instead.
        password[0] = '\0';
    }
    entry->SetPassword(password);
    int32_t enabled = 0;
    if (context->GetAuthenticationEnabled(entry->pcDeviceID, &enabled) != 0) {
        enabled = 0;
    }
    entry->bMediaEncryptEnable = enabled;
}

// The region must not be null, as its ids are read unchecked; the context may be.
ZorvaRegionDevice* ZorvaMakeRegionDevice(ZorvaAppContextInternal* context,
                                         const KXWZorvaDevice_s& device,
                                         const ZorvaRegion* region) {
    auto* entry = new (std::nothrow) ZorvaRegionDevice();
    if (entry == nullptr) {
        return nullptr;
    }
    std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", device.szDevId);
    std::snprintf(entry->pcDeviceName, sizeof(entry->pcDeviceName), "%s", device.szDeviceName);
    std::snprintf(entry->pcParentID, sizeof(entry->pcParentID), "%s", device.szParentId);
    std::snprintf(entry->regionId, sizeof(entry->regionId), "%s", region->RegionID);
    std::snprintf(entry->projectId, sizeof(entry->projectId), "%s", region->ProjectID);
    std::snprintf(entry->pcUsername, sizeof(entry->pcUsername), "%s", "admin");
    ZorvaApplyDeviceSecrets(context, entry);
    // The record counts channels from 1 and the entry from 0: channel 1 becomes 0, and a record
    // with channel 0 gives -1.
    entry->iChannelID = device.iChannel - 1;
    entry->iDeviceStatus = device.iStatus;
    entry->bMediaEncrypt = device.iMediaEncrypt;
    entry->bAuthEncrypt = device.iAuthEncrypt;
    entry->bMsgPush = device.iMsgPush;
    entry->iDownloadType = static_cast<int32_t>(device.uDownloadKinds);
    entry->iPlayback = static_cast<int32_t>(device.uPlaybackWays);
    entry->iPreview = static_cast<int32_t>(device.uPreviewWays);
    entry->iExStreamsNum =
        std::max(0, std::min<int32_t>(device.iExstreamCount, ZORVA_REGION_DEVICE_EXSTREAMS));
    for (int32_t i = 0; i < entry->iExStreamsNum; ++i) {
        entry->piExStreams[i] = device.aiExstreams[i];
    }
    // The precision also bounds how much of the source is read, so a longer version is cut to fit
    // with its terminator.
    std::snprintf(entry->cloudStorageVersion, sizeof(entry->cloudStorageVersion), "%.*s",
                  static_cast<int>(sizeof(entry->cloudStorageVersion) - 1),
                  device.szCloudStorageVersion);
    copyVersions(entry->ppcStreamSupportVersion, &entry->iStreamSupportVersionNum,
                 device.aszStreamingVersions, device.iStreamingVersionCount, "1.0");
    copyVersions(entry->ppcRelaySupportVersion, &entry->iRelaySupportVersionNum,
                 device.aszRelayVersions, device.iRelayVersionCount, "1.3");
    copyVersions(entry->ppcP2PSupportVersion, &entry->iP2PSupportVersionNum, device.aszP2pVersions,
                 device.iP2pVersionCount, "1.1");
    entry->iPermission = ZorvaPermissionBits(device);
    // A device that names no way is reached over P2P and relay.
    if (entry->iPlayback <= 0) {
        entry->iPlayback = 6;
    }
    if (entry->iPreview <= 0) {
        entry->iPreview = 6;
    }
    return entry;
}
