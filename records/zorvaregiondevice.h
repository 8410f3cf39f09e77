#pragma once

#include <cstdint>

#include "records/zorvastorage.h"
#include "util/container/kxarraylist.h"

class KXJsonReader;
class KXJsonTextWriter;
class KXJsonWriter;

constexpr int ZORVA_REGION_DEVICE_EXSTREAMS = 8;
constexpr int ZORVA_REGION_DEVICE_VERSIONS = 8;
constexpr int ZORVA_REGION_DEVICE_VERSION_SIZE = 16;

// One device entry of a region of the management server's tree, with its capability lists and
// the storages that record it. Its JSON form (ToJson / FromJson) is what the region tables keep
// in their DeviceList column; the region id, the project id, the cloud-storage version and the
// cloud-storage flag are not part of it.
//
// The record takes no lock: its owner (a region, the device list) serialises access.
struct ZorvaRegionDevice {
    ZorvaRegionDevice();
    ~ZorvaRegionDevice() = default;
    // The storage list owns its entries: copy with CopyTo.
    ZorvaRegionDevice(const ZorvaRegionDevice&) = delete;
    ZorvaRegionDevice& operator=(const ZorvaRegionDevice&) = delete;

    // Reads the JSON form from the object at the reader's cursor (the cursor is left where it
    // was): each key present sets its field, texts cut to the field; "piExStreams" fills at most
    // 8 numbers; each version array fills at most 8 slots from its string items (other items
    // are skipped); the counts come from their own keys; every member of "storageList",
    // whatever its name, appends a new storage.
    KXJsonReader& FromJson(KXJsonReader& reader);
    // Writes the JSON form into the object at the writer's cursor, in the stored key order.
    // "pcPassword" is always written empty: a device password never reaches the database.
    KXJsonWriter& ToJson(KXJsonWriter& writer) const;
    // The same form as ToJson, written as text (the object as one value of the writer): what
    // ToJson and an unformatted print give, without building the tree.
    void ToJsonText(KXJsonTextWriter& writer) const;
    // Reads an array of JSON forms exactly as ToJsonText writes them (one after another, no
    // white space, the keys in the written order, the escapes the writer makes), appending a new
    // entry per form, each as FromJson would read it. False, nothing appended, for any other
    // text (an earlier release's, an edited one): the caller then parses it as JSON.
    static bool ReadJsonTextList(const char* text, KXArrayList<ZorvaRegionDevice>* devices);
    // Copies every field into a fresh record and appends a copy of each storage to its list.
    // 0, or -1 for a null argument or when a storage cannot be copied.
    static int CopyTo(const ZorvaRegionDevice* source, ZorvaRegionDevice* destination);
    // Keeps at most 63 characters; null empties it.
    void SetPassword(const char* text);

    // The requested bits (2: bit 2 of iPlayback, 1: bit 4 of iPlayback) that the device offers.
    int GetPlaybackMask(int requested) const;
    // The same on iPreview.
    int GetPreviewMask(int requested) const;
    // 1 when one of the first iExStreamsNum entries of piExStreams is the kind.
    int HasExStream(int kind) const;
    // Scans the valid entries of the list in order comparing dotted version numbers: 1 at the
    // first entry newer than `version`; otherwise 0 when one was equal, else -1.
    int CheckStreamSupportVersion(const char* version) const;
    int CheckRelaySupportVersion(const char* version) const;
    int CheckP2PSupportVersion(const char* version) const;
    // 1 when the P2P, relay and stream lists each are non-empty and accept "2.0".
    int IsPipeVersion2Supported() const;
    // For the device's own id: IsPipeVersion2Supported; for a storage's id: whether the first
    // storage of that id speaks "multitrans". False for an unknown or null id.
    bool IsMultitransSupported(const char* id) const;
    // 1 when the cloud-storage version is at least "1.0" and the cloud-storage flag is set.
    int IsCloudStorageSupported() const;
    // 1 when a storage of the list has iStorageType 4.
    int HasStorageType4() const;

    char pcDeviceID[ZORVA_TREE_ID_SIZE];
    char pcParentID[ZORVA_TREE_ID_SIZE];  // the recorder of a channel
    char pcDeviceName[128];
    char pcDeviceType[20];
    char regionId[ZORVA_TREE_ID_SIZE];   // the region that lists the entry
    char projectId[ZORVA_TREE_ID_SIZE];  // that region's project
    int32_t iChannelID;
    int32_t iPermission;  // bits 1, 2, 4 for the server's permission kinds 0, 1, 2
    int32_t iDeviceStatus;
    int32_t bMediaEncrypt;
    int32_t bAuthEncrypt;
    int32_t bMsgPush;
    int32_t iPlayback;  // source bits 2 and 4, see GetPlaybackMask
    int32_t iPreview;   // the same coding
    int32_t iDownloadType;
    char cloudStorageVersion[ZORVA_REGION_DEVICE_VERSION_SIZE];
    int32_t piExStreams[ZORVA_REGION_DEVICE_EXSTREAMS];
    int32_t iExStreamsNum;
    char ppcStreamSupportVersion[ZORVA_REGION_DEVICE_VERSIONS][ZORVA_REGION_DEVICE_VERSION_SIZE];
    int32_t iStreamSupportVersionNum;
    char ppcRelaySupportVersion[ZORVA_REGION_DEVICE_VERSIONS][ZORVA_REGION_DEVICE_VERSION_SIZE];
    int32_t iRelaySupportVersionNum;
    char ppcP2PSupportVersion[ZORVA_REGION_DEVICE_VERSIONS][ZORVA_REGION_DEVICE_VERSION_SIZE];
    int32_t iP2PSupportVersionNum;
    int32_t cloudStorageEnabled;  // 1 unless cleared; gates IsCloudStorageSupported
    KXArrayList<ZorvaStorage_s> storageList;
    int32_t bMediaEncryptEnable;
    char pcUsername[64];
    char pcPassword[64];
};
