/*
 * Looks after a region's own devices: an add first scans the whole list for the id and refuses one
 * that is already there.
 */
#include "core/store/zorvaregion.h"

#include <cstring>

ZorvaRegion::ZorvaRegion()
    : RegionOrder(0),
      RegionLv(0),
      SysType(0),
      HasLoaded(0),
      HasChildren(0),
      Permission(0),
      RegionID(),
      ProjectID(),
      RegionName(),
      TotalMonitorNum(0),
      OnlineMonitorNum(0),
      UpdateTime(0),
      outOfDate(0) {}

int ZorvaRegion::AddDevice(ZorvaRegionDevice* entry) {
    if (entry == nullptr || HasDevice(entry->pcDeviceID) != 0) {
        return -1;
    }
    return deviceList.Insert(-1, entry);
}

int ZorvaRegion::HasDevice(const char* deviceId) const {
    if (deviceId == nullptr || deviceId[0] == '\0') {
        return 0;
    }
    const size_t length = strnlen(deviceId, ZORVA_TREE_ID_SIZE);
    for (int32_t i = 0; i < deviceList.count; ++i) {
        const char* listed = deviceList.items[i]->pcDeviceID;
        // Lengths are compared first, so "12" does not match "123" on its first two bytes. Both
        // reads stop at ZORVA_TREE_ID_SIZE bytes even when no terminator is found.
        if (strnlen(listed, ZORVA_TREE_ID_SIZE) == length &&
            std::memcmp(listed, deviceId, length) == 0) {
            return 1;
        }
    }
    return 0;
}

int ZorvaRegion::ClearDevices() {
    deviceList.Clear();
    return 0;
}
