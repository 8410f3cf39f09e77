/*
 * Finds devices and regions by id through the two maps, and on destruction drops the maps'
 * borrowed pointers before the nodes they point to are deleted.
 */
#include "core/store/zorvaregiontree.h"

ZorvaRegionTree::~ZorvaRegionTree() {
    deviceMap.clear();
    regionMap.clear();
    rootRegions.Clear();
}

ZorvaRegionDevice* ZorvaRegionTree::FindDevice(const char* deviceId) const {
    if (deviceId == nullptr) {
        return nullptr;
    }
    auto found = deviceMap.find(deviceId);
    return found == deviceMap.end() ? nullptr : found->second;
}

ZorvaRegion* ZorvaRegionTree::FindRegion(const char* regionId) const {
    if (regionId == nullptr) {
        return nullptr;
    }
    auto found = regionMap.find(regionId);
    return found == regionMap.end() ? nullptr : found->second;
}
