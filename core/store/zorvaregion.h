#pragma once

#include <cstdint>

#include "records/zorvaregiondevice.h"
#include "util/container/kxarraylist.h"
#include "util/container/kxtreenode.h"

// Parent kinds of a stored region (the ParentType column of the region tables).
constexpr int32_t ZORVA_PARENT_TYPE_PROJECT = 256;
constexpr int32_t ZORVA_PARENT_TYPE_REGION = 512;

// A region node of the project tree: sub-regions hang under it as tree children, its devices
// are in its own list. No lock: the owner of the tree serialises access.
class ZorvaRegion : public KXTreeNode {
public:
    ZorvaRegion();
    ~ZorvaRegion() override = default;  // the device list and the children go with it

    KXArrayList<ZorvaRegionDevice>* GetDeviceList() { return &deviceList; }
    int32_t GetDeviceCount() const { return deviceList.count; }
    // Appends the entry, which the region then owns: 0, or -1 for a null entry or when an entry
    // of the same pcDeviceID is listed (the caller keeps it then).
    int AddDevice(ZorvaRegionDevice* entry);
    // 1 when an entry of that pcDeviceID is listed; 0 for a null or empty id.
    int HasDevice(const char* deviceId) const;
    // Deletes every entry. 0.
    int ClearDevices();

    int32_t RegionOrder;
    int32_t RegionLv;
    int32_t SysType;
    int32_t HasLoaded;    // 1 once the sub-regions and devices are in memory
    int32_t HasChildren;  // the server's flag that sub-regions exist
    int32_t Permission;
    char RegionID[ZORVA_TREE_ID_SIZE];  // decimal text of the server's region id
    char ProjectID[ZORVA_TREE_ID_SIZE];
    char RegionName[128];
    int32_t TotalMonitorNum;
    int32_t OnlineMonitorNum;
    int64_t UpdateTime;
    int32_t outOfDate;  // 1 when the content must be fetched again from the server
    KXArrayList<ZorvaRegionDevice> deviceList;
};
