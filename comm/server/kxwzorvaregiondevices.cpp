// The devices of a region, with or without the user's permissions and the devices' streaming
// capabilities, and every device of a project tree that the user may use.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::isEmpty;
using zorvareply::kResultList;

constexpr const char* kCapability = "previewCapabilityVo";
// A capability word is read into a cleared buffer of this size and matched exactly.
constexpr size_t kWordSize = 256;
// Each text of the project-tree device list is read into a buffer of this many characters.
constexpr size_t kTreeTextSize = 129;

// Appends a new record, deleting it when the list refuses it.
int appendDevice(KXArrayList<KXWZorvaDevice_s>* devices, KXWZorvaDevice_s* device) {
    if (devices->Add(device) != 0) {
        delete device;
        return -1;
    }
    return 0;
}

// The versions of one kind into the device's table (at most 8; the rest are ignored). An
// element that cannot be read takes no row.
void readVersions(ZorvaReplyReader& r, int i, const char* key, char (*table)[KXWZORVA_VERSION_SIZE],
                  int32_t* count) {
    const int elements = r.countAt(i, key, kCapability);
    int kept = 0;
    for (int j = 0; j < elements && kept < KXWZORVA_MAX_VERSIONS; ++j) {
        if (r.text(table[kept], KXWZORVA_VERSION_SIZE, key, kCapability, i, j) == 0) {
            ++kept;
        }
    }
    *count = kept;
}

// The bit set of a word list: each element that equals a word of the table adds its bit.
uint32_t readWordBits(ZorvaReplyReader& r, int i, const char* key, uint32_t (*bitOf)(const char*)) {
    const int count = r.countAt(i, key, kCapability);
    uint32_t bits = 0;
    for (int j = 0; j < count; ++j) {
        char word[kWordSize] = {};
        if (r.text(word, sizeof(word), key, kCapability, i, j) == 0) {
            bits |= bitOf(word);
        }
    }
    return bits;
}

}  // namespace

int KXWCOMMHLZORVA::GetDeviceInRegion(int regionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, regionId, "regionId", "getDeviceInRegion");
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceInRegion", "regionId ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetDeviceInRegion(int commId, KXArrayList<KXWZorvaDevice_s>* devices) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceInRegion");
    const int count = r.count("devInfoId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDevice_s();
        rc |= r.text(device->szDevId, "devInfoId", kResultList, i);
        rc |= r.text(device->szDeviceName, "devName", kResultList, i);
        rc |= r.text(device->szParentId, "parentId", kResultList, i);
        rc |= appendDevice(devices, device);
    }
    return rc;
}

int KXWCOMMHLZORVA::GetDeviceInRegionWithPermission(int regionId, const int32_t* permissionList,
                                                    int count, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && permissionList == nullptr)) {
        return -1;
    }
    const char* m = "getDeviceInRegionWithPermission";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, regionId, "regionId", m);
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, permissionList[i], i, "permissionList", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceInRegionWithPermission", "regionId permissionList ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetDeviceInRegionWithPermission(int commId,
                                                      KXArrayList<KXWZorvaDevice_s>* devices) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceInRegionWithPermission");
    const char* g = kResultList;
    const int count = r.count("devId", g);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDevice_s();
        rc |= r.text(device->szDevId, "devId", g, i);
        rc |= r.text(device->szDeviceName, "devName", g, i);
        rc |= r.i32(&device->iStatus, "deviceStatus", g, i);
        r.i32(&device->iChannel, "channel", g, i);
        rc |= r.text(device->szParentId, "parentId", g, i);

        // Codes beyond the record's 32 are dropped, with one log line for the entry. Every
        // element of the list is counted, so one that cannot be read fails the entry's result
        // without hiding the codes after it; it takes no place among the codes.
        const int permissions =
            KXWZorvaClampCount(r.countAt(i, "permissionList", g), KXWZORVA_MAX_PERMISSIONS,
                               "device has too many permissions\n");
        device->iPermissionCount = 0;
        for (int j = 0; j < permissions; ++j) {
            int32_t code = 0;
            const int read = r.i32At(&code, "permissionList", g, i, j);
            rc |= read;
            if (read == 0) {
                KXWZorvaDeviceAddPermission(device, code);
            }
        }

        r.i32(&device->iMediaEncrypt, "mediaEncrypt", kCapability, i);
        r.i32(&device->iAuthEncrypt, "authEncrypt", kCapability, i);
        r.i32(&device->iMsgPush, "msgPush", kCapability, i);
        r.text(device->szCloudStorageVersion, "cloudStorageVersion", g, i);
        readVersions(r, i, "streamingSupportVersions", device->aszStreamingVersions,
                     &device->iStreamingVersionCount);
        readVersions(r, i, "relaySupportVersions", device->aszRelayVersions,
                     &device->iRelayVersionCount);
        readVersions(r, i, "p2pSupportVersions", device->aszP2pVersions, &device->iP2pVersionCount);
        device->uDownloadKinds = readWordBits(r, i, "download", KXWZorvaDownloadKindBit);
        device->uPlaybackWays = readWordBits(r, i, "playback", KXWZorvaPlaybackWayBit);
        device->uPreviewWays = readWordBits(r, i, "preview", KXWZorvaPreviewWayBit);

        // An element that cannot be read is no stream kind (a zero would be "thirdStream").
        const int exstreams = r.countAt(i, "exstreams", kCapability);
        int32_t kinds[KXWZORVA_MAX_EXSTREAMS] = {};
        int kindCount = 0;
        for (int j = 0; j < exstreams; ++j) {
            int32_t kind = 0;
            if (r.i32At(&kind, "exstreams", kCapability, i, j) != 0) {
                continue;
            }
            if (kindCount < KXWZORVA_MAX_EXSTREAMS) {
                kinds[kindCount] = kind;
            }
            ++kindCount;
        }
        KXWZorvaDeviceSetExstreams(device, kinds, kindCount);
        rc |= appendDevice(devices, device);
    }
    return rc;
}

int KXWCOMMHLZORVA::GetAllDeviceInfoWithPermission(const char* rootProjectId,
                                                   const char* permissionType, int64_t start,
                                                   int limit, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || isEmpty(rootProjectId) || isEmpty(permissionType) || start < 0) {
        return -1;
    }
    const char* m = "getAllDeviceInfoWithPermission";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetLongValue(commId, start, "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    rc |= comm->SetStringValueInGroup(commId, permissionType, "permissionType", "filterAnd", m);
    rc |= comm->SetStringValueInGroup(commId, rootProjectId, "rootProjectId", "filterAnd", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetAllDeviceInfoWithPermission",
                  "start limit filterAnd ( permissionType rootProjectId )", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetAllDeviceInfoWithPermission(
    int commId, std::vector<std::pair<std::string, std::string>>* devices) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAllDeviceInfoWithPermission");
    const int count = r.count("devId", "list");
    for (int i = 0; i < count; ++i) {
        char projectId[kTreeTextSize] = {};
        char devId[kTreeTextSize] = {};
        r.text(projectId, "projectId", "list", i);
        r.text(devId, "devId", "list", i);
        devices->emplace_back(projectId, devId);
    }
    return 0;
}
