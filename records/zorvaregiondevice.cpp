#include "records/zorvaregiondevice.h"

#include <cjson/cJSON.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "util/base/kxwstring.h"
#include "util/store/kxjson.h"

namespace {

constexpr char kMultitrans[] = "multitrans";
constexpr char kPipeVersion2[] = "2.0";
constexpr char kCloudStorageMinimum[] = "1.0";

// A fixed-width field as a text, never read past its width.
std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

template <size_t N>
void copyField(char (&field)[N], const char* text) {
    const size_t length = text == nullptr ? 0 : strnlen(text, N - 1);
    if (length > 0) {
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
}

// A stored count used as an index bound: never below 0 nor past the array.
int validCount(int32_t count, int limit) {
    return count < 0 ? 0 : (count > limit ? limit : count);
}

int checkVersionList(const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE], int32_t count,
                     const char* version) {
    if (version == nullptr) {
        return -1;
    }
    bool equal = false;
    for (int i = 0; i < validCount(count, ZORVA_REGION_DEVICE_VERSIONS); ++i) {
        const std::string entry = fieldText(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE);
        const int order = KXWCompareVersions(entry.c_str(), version);
        if (order > 0) {
            return 1;
        }
        if (order == 0) {
            equal = true;
        }
    }
    return equal ? 0 : -1;
}

void writeVersions(KXJsonWriter& writer, const char* name,
                   const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    writer.BeginArray(name);
    for (int i = 0; i < ZORVA_REGION_DEVICE_VERSIONS; ++i) {
        cJSON* item =
            cJSON_CreateString(fieldText(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE).c_str());
        if (item != nullptr && !cJSON_AddItemToArray(writer.cursor(), item)) {
            cJSON_Delete(item);
        }
    }
    writer.End();
}

void writeVersionsText(KXJsonTextWriter& writer, const char* name,
                       const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    writer.BeginArray(name);
    for (int i = 0; i < ZORVA_REGION_DEVICE_VERSIONS; ++i) {
        writer.AddString(nullptr, list[i], strnlen(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE));
    }
    writer.EndArray();
}

// Fills slots in order from the string items of the array; other items are skipped.
void readVersions(const cJSON* array, char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    if (!cJSON_IsArray(array)) {
        return;
    }
    int slot = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (slot >= ZORVA_REGION_DEVICE_VERSIONS) {
            break;
        }
        if (cJSON_IsString(item) && item->valuestring != nullptr) {
            const size_t length = strnlen(item->valuestring, ZORVA_REGION_DEVICE_VERSION_SIZE - 1);
            std::memcpy(list[slot], item->valuestring, length);
            list[slot][length] = '\0';
            ++slot;
        }
    }
}

void readExStreams(const cJSON* array, int32_t (&streams)[ZORVA_REGION_DEVICE_EXSTREAMS]) {
    if (!cJSON_IsArray(array)) {
        return;
    }
    int slot = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (slot >= ZORVA_REGION_DEVICE_EXSTREAMS) {
            break;
        }
        if (cJSON_IsNumber(item)) {
            streams[slot++] = item->valueint;
        }
    }
}

// The members of the JSON form, in the order ToJson writes them.
enum DeviceMember : size_t {
    kDeviceId,
    kParentId,
    kDeviceName,
    kDeviceType,
    kChannelId,
    kPermission,
    kDeviceStatus,
    kMediaEncrypt,
    kAuthEncrypt,
    kMsgPush,
    kPlayback,
    kPreview,
    kDownloadType,
    kExStreams,
    kExStreamsNum,
    kStreamVersions,
    kStreamVersionNum,
    kRelayVersions,
    kRelayVersionNum,
    kP2PVersions,
    kP2PVersionNum,
    kStorageList,
    kMediaEncryptEnable,
    kUsername,
    kPassword,
    kDeviceMembers
};
constexpr const char* kDeviceMemberNames[kDeviceMembers] = {
    "pcDeviceID",
    "pcParentID",
    "pcDeviceName",
    "pcDeviceType",
    "iChannelID",
    "iPermission",
    "iDeviceStatus",
    "bMediaEncrypt",
    "bAuthEncrypt",
    "bMsgPush",
    "iPlayback",
    "iPreview",
    "iDownloadType",
    "piExStreams",
    "iExStreamsNum",
    "ppcStreamSupportVersion",
    "iStreamSupportVersionNum",
    "ppcRelaySupportVersion",
    "iRelaySupportVersionNum",
    "ppcP2PSupportVersion",
    "iP2PSupportVersionNum",
    "storageList",
    "bMediaEncryptEnable",
    "pcUsername",
    "pcPassword",
};
enum StorageMember : size_t { kStorageType, kStorageId, kStorageName, kProtocol, kStorageMembers };
constexpr const char* kStorageMemberNames[kStorageMembers] = {"iStorageType", "pcStorageId",
                                                              "pcStorageName", "pcProtocol"};

// For each name, the first member of the object that has it (letter case aside), as a look-up
// by name finds it, in one pass over the members instead of one pass per name. The members
// mostly come in the written order, so the name after the last one found is tried first.
template <size_t N>
void findMembers(const cJSON* object, const char* const (&names)[N], const cJSON* (&found)[N]) {
    std::fill(std::begin(found), std::end(found), nullptr);
    size_t next = 0;
    size_t missing = N;
    for (const cJSON* item = object->child; item != nullptr && missing > 0; item = item->next) {
        if (item->string == nullptr) {
            continue;
        }
        size_t match = N;
        if (next < N && strcasecmp(item->string, names[next]) == 0) {
            match = next;
        } else {
            for (size_t i = 0; i < N && match == N; ++i) {
                match = strcasecmp(item->string, names[i]) == 0 ? i : N;
            }
        }
        if (match == N) {
            continue;
        }
        next = match + 1;
        if (found[match] == nullptr) {
            found[match] = item;
            --missing;
        }
    }
}

// A string member cut to the field; anything else leaves the field as it is.
template <size_t N>
void readText(const cJSON* item, char (&field)[N]) {
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        const size_t length = strnlen(item->valuestring, N - 1);
        std::memcpy(field, item->valuestring, length);
        field[length] = '\0';
    }
}

// The member's int value whatever its type (cJSON's saturated int, 0 for a non-number).
void readInt(const cJSON* item, int32_t* out) {
    if (item != nullptr) {
        *out = item->valueint;
    }
}

int maskOf(int32_t bits, int requested) {
    int mask = 0;
    if ((requested & 2) != 0 && (bits & 2) != 0) {
        mask |= 2;
    }
    if ((requested & 1) != 0 && (bits & 4) != 0) {
        mask |= 1;
    }
    return mask;
}

}  // namespace

ZorvaRegionDevice::ZorvaRegionDevice()
    : pcDeviceID(),
      pcParentID(),
      pcDeviceName(),
      pcDeviceType(),
      regionId(),
      projectId(),
      iChannelID(0),
      iPermission(0),
      iDeviceStatus(0),
      bMediaEncrypt(0),
      bAuthEncrypt(0),
      bMsgPush(0),
      iPlayback(0),
      iPreview(0),
      iDownloadType(0),
      cloudStorageVersion(),
      piExStreams(),
      iExStreamsNum(0),
      ppcStreamSupportVersion(),
      iStreamSupportVersionNum(0),
      ppcRelaySupportVersion(),
      iRelaySupportVersionNum(0),
      ppcP2PSupportVersion(),
      iP2PSupportVersionNum(0),
      cloudStorageEnabled(1),
      bMediaEncryptEnable(0),
      pcUsername(),
      pcPassword() {}

KXJsonReader& ZorvaRegionDevice::FromJson(KXJsonReader& reader) {
    const cJSON* object = reader.cursor();
    if (!cJSON_IsObject(object)) {
        return reader;
    }
    const cJSON* m[kDeviceMembers];
    findMembers(object, kDeviceMemberNames, m);
    readText(m[kDeviceId], pcDeviceID);
    readText(m[kParentId], pcParentID);
    readText(m[kDeviceName], pcDeviceName);
    readText(m[kDeviceType], pcDeviceType);
    readInt(m[kChannelId], &iChannelID);
    readInt(m[kPermission], &iPermission);
    readInt(m[kDeviceStatus], &iDeviceStatus);
    readInt(m[kMediaEncrypt], &bMediaEncrypt);
    readInt(m[kAuthEncrypt], &bAuthEncrypt);
    readInt(m[kMsgPush], &bMsgPush);
    readInt(m[kPlayback], &iPlayback);
    readInt(m[kPreview], &iPreview);
    readInt(m[kDownloadType], &iDownloadType);
    readInt(m[kExStreamsNum], &iExStreamsNum);
    readInt(m[kStreamVersionNum], &iStreamSupportVersionNum);
    readInt(m[kRelayVersionNum], &iRelaySupportVersionNum);
    readInt(m[kP2PVersionNum], &iP2PSupportVersionNum);
    readInt(m[kMediaEncryptEnable], &bMediaEncryptEnable);
    readText(m[kUsername], pcUsername);
    readText(m[kPassword], pcPassword);
    readExStreams(m[kExStreams], piExStreams);
    readVersions(m[kStreamVersions], ppcStreamSupportVersion);
    readVersions(m[kRelayVersions], ppcRelaySupportVersion);
    readVersions(m[kP2PVersions], ppcP2PSupportVersion);
    const cJSON* storages = m[kStorageList];
    if (!cJSON_IsObject(storages) && !cJSON_IsArray(storages)) {
        return reader;
    }
    for (const cJSON* element = storages->child; element != nullptr; element = element->next) {
        if (!cJSON_IsObject(element)) {
            continue;
        }
        auto* storage = new (std::nothrow) ZorvaStorage_s();
        if (storage == nullptr) {
            continue;
        }
        const cJSON* s[kStorageMembers];
        findMembers(element, kStorageMemberNames, s);
        readInt(s[kStorageType], &storage->iStorageType);
        readText(s[kStorageId], storage->pcStorageId);
        readText(s[kStorageName], storage->pcStorageName);
        readText(s[kProtocol], storage->pcProtocol);
        if (storageList.Insert(-1, storage) != 0) {
            delete storage;
        }
    }
    return reader;
}

KXJsonWriter& ZorvaRegionDevice::ToJson(KXJsonWriter& writer) const {
    writer.AddString("pcDeviceID", fieldText(pcDeviceID).c_str())
        .AddString("pcParentID", fieldText(pcParentID).c_str())
        .AddString("pcDeviceName", fieldText(pcDeviceName).c_str())
        .AddString("pcDeviceType", fieldText(pcDeviceType).c_str())
        .AddInt("iChannelID", iChannelID)
        .AddInt("iPermission", iPermission)
        .AddInt("iDeviceStatus", iDeviceStatus)
        .AddInt("bMediaEncrypt", bMediaEncrypt)
        .AddInt("bAuthEncrypt", bAuthEncrypt)
        .AddInt("bMsgPush", bMsgPush)
        .AddInt("iPlayback", iPlayback)
        .AddInt("iPreview", iPreview)
        .AddInt("iDownloadType", iDownloadType)
        .AddIntArray("piExStreams", piExStreams, sizeof(piExStreams))
        .AddInt("iExStreamsNum", iExStreamsNum);
    writeVersions(writer, "ppcStreamSupportVersion", ppcStreamSupportVersion);
    writer.AddInt("iStreamSupportVersionNum", iStreamSupportVersionNum);
    writeVersions(writer, "ppcRelaySupportVersion", ppcRelaySupportVersion);
    writer.AddInt("iRelaySupportVersionNum", iRelaySupportVersionNum);
    writeVersions(writer, "ppcP2PSupportVersion", ppcP2PSupportVersion);
    writer.AddInt("iP2PSupportVersionNum", iP2PSupportVersionNum);
    writer.BeginObject("storageList");
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        writer.BeginObject("")
            .AddInt("iStorageType", s->iStorageType)
            .AddString("pcStorageId", fieldText(s->pcStorageId).c_str())
            .AddString("pcStorageName", fieldText(s->pcStorageName).c_str())
            .AddString("pcProtocol", fieldText(s->pcProtocol).c_str())
            .End();
    }
    writer.End();
    // The key stays so the stored form keeps its shape; the password itself is never stored.
    return writer.AddInt("bMediaEncryptEnable", bMediaEncryptEnable)
        .AddString("pcUsername", fieldText(pcUsername).c_str())
        .AddString("pcPassword", "");
}

void ZorvaRegionDevice::ToJsonText(KXJsonTextWriter& writer) const {
    writer.BeginObject()
        .AddString("pcDeviceID", pcDeviceID, strnlen(pcDeviceID, sizeof(pcDeviceID)))
        .AddString("pcParentID", pcParentID, strnlen(pcParentID, sizeof(pcParentID)))
        .AddString("pcDeviceName", pcDeviceName, strnlen(pcDeviceName, sizeof(pcDeviceName)))
        .AddString("pcDeviceType", pcDeviceType, strnlen(pcDeviceType, sizeof(pcDeviceType)))
        .AddInt("iChannelID", iChannelID)
        .AddInt("iPermission", iPermission)
        .AddInt("iDeviceStatus", iDeviceStatus)
        .AddInt("bMediaEncrypt", bMediaEncrypt)
        .AddInt("bAuthEncrypt", bAuthEncrypt)
        .AddInt("bMsgPush", bMsgPush)
        .AddInt("iPlayback", iPlayback)
        .AddInt("iPreview", iPreview)
        .AddInt("iDownloadType", iDownloadType)
        .BeginArray("piExStreams");
    for (int32_t stream : piExStreams) {
        writer.AddInt(nullptr, stream);
    }
    writer.EndArray().AddInt("iExStreamsNum", iExStreamsNum);
    writeVersionsText(writer, "ppcStreamSupportVersion", ppcStreamSupportVersion);
    writer.AddInt("iStreamSupportVersionNum", iStreamSupportVersionNum);
    writeVersionsText(writer, "ppcRelaySupportVersion", ppcRelaySupportVersion);
    writer.AddInt("iRelaySupportVersionNum", iRelaySupportVersionNum);
    writeVersionsText(writer, "ppcP2PSupportVersion", ppcP2PSupportVersion);
    writer.AddInt("iP2PSupportVersionNum", iP2PSupportVersionNum);
    writer.BeginObject("storageList");
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        writer.BeginObject("")
            .AddInt("iStorageType", s->iStorageType)
            .AddString("pcStorageId", s->pcStorageId,
                       strnlen(s->pcStorageId, sizeof(s->pcStorageId)))
            .AddString("pcStorageName", s->pcStorageName,
                       strnlen(s->pcStorageName, sizeof(s->pcStorageName)))
            .AddString("pcProtocol", s->pcProtocol, strnlen(s->pcProtocol, sizeof(s->pcProtocol)))
            .EndObject();
    }
    // As in ToJson: the key stays, the password is never stored.
    writer.EndObject()
        .AddInt("bMediaEncryptEnable", bMediaEncryptEnable)
        .AddString("pcUsername", pcUsername, strnlen(pcUsername, sizeof(pcUsername)))
        .AddString("pcPassword", "", 0)
        .EndObject();
}

int ZorvaRegionDevice::CopyTo(const ZorvaRegionDevice* source, ZorvaRegionDevice* destination) {
    if (source == nullptr || destination == nullptr) {
        return -1;
    }
    if (source == destination) {
        return 0;
    }
    ZorvaRegionDevice& d = *destination;
    const ZorvaRegionDevice& s = *source;
    std::memcpy(d.pcDeviceID, s.pcDeviceID, sizeof(d.pcDeviceID));
    std::memcpy(d.pcParentID, s.pcParentID, sizeof(d.pcParentID));
    std::memcpy(d.pcDeviceName, s.pcDeviceName, sizeof(d.pcDeviceName));
    std::memcpy(d.pcDeviceType, s.pcDeviceType, sizeof(d.pcDeviceType));
    std::memcpy(d.regionId, s.regionId, sizeof(d.regionId));
    std::memcpy(d.projectId, s.projectId, sizeof(d.projectId));
    d.iChannelID = s.iChannelID;
    d.iPermission = s.iPermission;
    d.iDeviceStatus = s.iDeviceStatus;
    d.bMediaEncrypt = s.bMediaEncrypt;
    d.bAuthEncrypt = s.bAuthEncrypt;
    d.bMsgPush = s.bMsgPush;
    d.iPlayback = s.iPlayback;
    d.iPreview = s.iPreview;
    d.iDownloadType = s.iDownloadType;
    std::memcpy(d.cloudStorageVersion, s.cloudStorageVersion, sizeof(d.cloudStorageVersion));
    std::memcpy(d.piExStreams, s.piExStreams, sizeof(d.piExStreams));
    d.iExStreamsNum = s.iExStreamsNum;
    std::memcpy(d.ppcStreamSupportVersion, s.ppcStreamSupportVersion,
                sizeof(d.ppcStreamSupportVersion));
    d.iStreamSupportVersionNum = s.iStreamSupportVersionNum;
    std::memcpy(d.ppcRelaySupportVersion, s.ppcRelaySupportVersion,
                sizeof(d.ppcRelaySupportVersion));
    d.iRelaySupportVersionNum = s.iRelaySupportVersionNum;
    std::memcpy(d.ppcP2PSupportVersion, s.ppcP2PSupportVersion, sizeof(d.ppcP2PSupportVersion));
    d.iP2PSupportVersionNum = s.iP2PSupportVersionNum;
    d.cloudStorageEnabled = s.cloudStorageEnabled;
    d.bMediaEncryptEnable = s.bMediaEncryptEnable;
    std::memcpy(d.pcUsername, s.pcUsername, sizeof(d.pcUsername));
    std::memcpy(d.pcPassword, s.pcPassword, sizeof(d.pcPassword));
    int result = 0;
    for (int32_t i = 0; i < s.storageList.count; ++i) {
        auto* copy = new (std::nothrow) ZorvaStorage_s(*s.storageList.items[i]);
        if (copy == nullptr || d.storageList.Insert(-1, copy) != 0) {
            delete copy;
            result = -1;
        }
    }
    return result;
}

void ZorvaRegionDevice::SetPassword(const char* text) {
    copyField(pcPassword, text);
}

int ZorvaRegionDevice::GetPlaybackMask(int requested) const {
    return maskOf(iPlayback, requested);
}

int ZorvaRegionDevice::GetPreviewMask(int requested) const {
    return maskOf(iPreview, requested);
}

int ZorvaRegionDevice::HasExStream(int kind) const {
    for (int i = 0; i < validCount(iExStreamsNum, ZORVA_REGION_DEVICE_EXSTREAMS); ++i) {
        if (piExStreams[i] == kind) {
            return 1;
        }
    }
    return 0;
}

int ZorvaRegionDevice::CheckStreamSupportVersion(const char* version) const {
    return checkVersionList(ppcStreamSupportVersion, iStreamSupportVersionNum, version);
}

int ZorvaRegionDevice::CheckRelaySupportVersion(const char* version) const {
    return checkVersionList(ppcRelaySupportVersion, iRelaySupportVersionNum, version);
}

int ZorvaRegionDevice::CheckP2PSupportVersion(const char* version) const {
    return checkVersionList(ppcP2PSupportVersion, iP2PSupportVersionNum, version);
}

int ZorvaRegionDevice::IsPipeVersion2Supported() const {
    if (iP2PSupportVersionNum <= 0 || iRelaySupportVersionNum <= 0 ||
        iStreamSupportVersionNum <= 0) {
        return 0;
    }
    return CheckP2PSupportVersion(kPipeVersion2) >= 0 &&
                   CheckRelaySupportVersion(kPipeVersion2) >= 0 &&
                   CheckStreamSupportVersion(kPipeVersion2) >= 0
               ? 1
               : 0;
}

bool ZorvaRegionDevice::IsMultitransSupported(const char* id) const {
    if (id == nullptr) {
        return false;
    }
    if (fieldText(pcDeviceID) == id) {
        return IsPipeVersion2Supported() != 0;
    }
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        if (fieldText(s->pcStorageId) == id) {
            return fieldText(s->pcProtocol) == kMultitrans;
        }
    }
    return false;
}

int ZorvaRegionDevice::IsCloudStorageSupported() const {
    const std::string version = fieldText(cloudStorageVersion);
    return cloudStorageEnabled != 0 &&
                   KXWCompareVersions(version.c_str(), kCloudStorageMinimum) >= 0
               ? 1
               : 0;
}

int ZorvaRegionDevice::HasStorageType4() const {
    for (int32_t i = 0; i < storageList.count; ++i) {
        if (storageList.items[i]->iStorageType == 4) {
            return 1;
        }
    }
    return 0;
}
