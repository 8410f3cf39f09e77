/*
 * Builds project, region and device trees for tests by allocating the core's own node types,
 * filling their fields and adding them to a device list context. Calls go from the top down, since
 * a region needs its project and a device needs its region. The returned raw pointers serve as the
 * parents of later calls, and nothing here deletes a node.
 */
#pragma once

// Trees of the core's own node types, held by a real device list context, for the device tree's
// tests and benchmark.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaregion.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvastorage.h"

namespace devicetreetest {

// The array reference lets the compiler deduce N, so a plain pointer is rejected. Longer text is
// cut to N - 1 characters and still terminated: "abcdef" in a char[4] becomes "abc".
template <size_t N>
void put(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

struct Storage {
    int type;
    std::string id;
    std::string name;
};

// Builds nodes into the context's tree (each Add takes the tree lock itself).
class TreeBuilder {
public:
    ZorvaDeviceListContext context;

    ZorvaProject* project(const std::string& id, int order, int level,
                          ZorvaProject* parent = nullptr, bool loaded = true) {
        auto* node = new ZorvaProject;
        put(node->ProjectID, id);
        put(node->ProjectName, "P " + id);
        node->ProjectOrder = order;
        node->ProjectLv = level;
        node->HasLoaded = loaded ? 1 : 0;
        context.AddProject(node, parent, 1);
        return node;
    }

    ZorvaRegion* region(const std::string& id, ZorvaProject* owner, int order, int level,
                        int permission = 3, ZorvaRegion* parent = nullptr, bool loaded = true) {
        auto* node = new ZorvaRegion;
        put(node->RegionID, id);
        put(node->ProjectID, owner->ProjectID);
        put(node->RegionName, "R " + id);
        node->RegionOrder = order;
        node->RegionLv = level;
        node->Permission = permission;
        node->HasLoaded = loaded ? 1 : 0;
        // With a parent given, the owner supplies only the ProjectID and the node hangs under the
        // parent. The two are not checked against each other, so pass the parent's own project.
        if (parent != nullptr) {
            context.AddRegion(node, parent, 1);
        } else {
            context.AddRegionToProject(node, owner, 1);
        }
        return node;
    }

    ZorvaRegionDevice* device(ZorvaRegion* region, const std::string& id, int permission = 3,
                              int status = 1, std::initializer_list<Storage> storages = {}) {
        auto* entry = new ZorvaRegionDevice;
        put(entry->pcDeviceID, id);
        put(entry->pcDeviceName, "D " + id);
        entry->iPermission = permission;
        entry->iDeviceStatus = status;
        // The storages go in before AddDevice, so the device enters the tree complete.
        for (const Storage& s : storages) {
            auto* storage = new ZorvaStorage_s{};
            storage->iStorageType = s.type;
            put(storage->pcStorageId, s.id);
            put(storage->pcStorageName, s.name);
            entry->storageList.Add(storage);
        }
        context.AddDevice(entry, region, 1);
        return entry;
    }

    // Drops the entry at that index of the region's list (and from the context's index).
    void removeDevice(ZorvaRegion* region, int index) {
        ZorvaRegionDevice* entry = region->GetDeviceList()->GetAt(index);
        if (entry != nullptr) {
            // The id is read out of the entry itself, so this runs before RemoveAt takes the entry
            // off the list.
            context.RemoveDevice(entry->pcDeviceID, 1);
            region->GetDeviceList()->RemoveAt(index);
        }
    }
};

}  // namespace devicetreetest
