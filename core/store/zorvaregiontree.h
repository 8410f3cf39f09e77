#pragma once

#include <map>
#include <string>

#include "records/zorvaregiondevice.h"
#include "core/store/zorvaregion.h"
#include "util/container/kxarraylist.h"

// The regions of one project with lookup maps by id. Embedded in every project node and, with
// more, in the device list context. The maps point into the tree and own nothing; the root
// regions (and through them every sub-region and device list) are owned. No lock: the owner
// serialises access.
struct ZorvaRegionTree {
    ZorvaRegionTree() = default;
    // Empties both maps, then deletes the root regions with everything under them.
    ~ZorvaRegionTree();
    ZorvaRegionTree(const ZorvaRegionTree&) = delete;
    ZorvaRegionTree& operator=(const ZorvaRegionTree&) = delete;

    // The entry of the device id, or null.
    ZorvaRegionDevice* FindDevice(const char* deviceId) const;
    // The region of the id, root or nested, or null.
    ZorvaRegion* FindRegion(const char* regionId) const;

    // The device list context's current project and region; empty in a project node.
    char projectId[ZORVA_TREE_ID_SIZE] = {};
    char projectName[128] = {};
    char regionId[ZORVA_TREE_ID_SIZE] = {};
    char regionName[128] = {};
    KXArrayList<ZorvaRegion> rootRegions;
    // Keys compare byte by byte, the shorter first on equal prefixes.
    std::map<std::string, ZorvaRegionDevice*> deviceMap;
    std::map<std::string, ZorvaRegion*> regionMap;
};
