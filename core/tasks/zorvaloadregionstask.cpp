/*
 * Loads the region tree of one project from the server, and for kind 0 also each region's devices
 * and their storages. The base task drives the walk through the overrides here: a Send method
 * starts a request, and the matching On method reads the reply by iCommID and may return
 * ZORVA_LOAD_RESEND to have the same node asked again. Two state fields carry a node through its
 * requests, iViewPass for the region queries and iDeviceStage for devices and then storages, and
 * both must be back at their first value before the next node. Kind 0 fills the tree of the device
 * list context, while other kinds fill the project's tree in the project list cache, each under
 * its own lock. Nodes the server need not be asked about are filled from the local store.
 */
#include "core/tasks/zorvaloadregionstask.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "core/tasks/zorvaregiondevicemaker.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

// An unchecked cast, so only nodes that really are ZorvaRegion may come in; null stays null, which
// the callers test for.
ZorvaRegion* asRegion(KXTreeNode* node) {
    return static_cast<ZorvaRegion*>(node);
}

// Ids are kept as decimal text in the tree but the server calls take a number, so "17" becomes 17;
// makeRegion does the reverse.
int regionNumber(const ZorvaRegion* region) {
    return KXWAtoi(region->RegionID);
}

// Deletes a region's children after taking their ids (and their devices') out of the indexes;
// the caller holds the tree lock.
void forgetRegionSubtree(ZorvaDeviceListContext* devices, ZorvaRegion* region) {
    // Goes depth first, so a child's own subtree leaves the indexes before the child does. The
    // region passed in keeps its own id and devices indexed; FinishNode removes those devices
    // itself and calls ClearChildren afterwards.
    for (int32_t i = 0; i < region->GetChildCount(); ++i) {
        ZorvaRegion* child = asRegion(region->children.Get(i));
        if (child == nullptr) {
            continue;
        }
        forgetRegionSubtree(devices, child);
        for (int32_t d = 0; d < child->GetDeviceCount(); ++d) {
            devices->RemoveDevice(child->deviceList.Get(d)->pcDeviceID, 0);
        }
        devices->RemoveRegion(child->RegionID, 0);
    }
}

}  // namespace

ZorvaLoadRegionsTask::ZorvaLoadRegionsTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                           int kind)
    : ZorvaLoadNodesTask(requestId, context), iKind(kind) {
    // Only kind 0 asks for devices; makeRegion also reads this flag to decide whether deeper
    // regions count as loaded.
    bLoadDevices = kind == 0 ? 1 : 0;
    bFollowSavedPath = 0;
    iViewPass = startPass();
}

ZorvaLoadRegionsTask::~ZorvaLoadRegionsTask() = default;

bool ZorvaLoadRegionsTask::isCloud() {
    // Without a context or an account the task behaves as for a private server, so the stored copy
    // is used and written.
    ZorvaAccountContext* account =
        pAppContext != nullptr ? pAppContext->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

void ZorvaLoadRegionsTask::OnTaskStart() {
    // Only mode 0 checks the project and may switch the current one; the other modes go straight
    // to the base start.
    if (iMode == 0) {
        if (pcProjectID[0] == '\0') {
            iError = ZORVA_EC_UNKNOWN_PROJECT;
            Finish(-1);
            return;
        }
        // The switch is needed only when another project is current. The name for it comes from
        // the project list cache, so a project the cache doesn't hold ends the task before any
        // request is sent.
        if (std::strncmp(pcProjectID, pDeviceListContext->GetCurrentProject()->projectId,
                         ZORVA_TREE_ID_SIZE) != 0) {
            ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
            if (cache == nullptr) {
                iError = ZORVA_EC_UNKNOWN_PROJECT;
                Finish(-1);
                return;
            }
            cache->Lock();
            ZorvaProject* project = cache->FindProject(pcProjectID, 0);
            if (project == nullptr) {
                cache->Unlock();
                iError = ZORVA_EC_UNKNOWN_PROJECT;
                Finish(-1);
                return;
            }
            // The name is copied while the lock is held because the project belongs to the cache.
            // The switch itself runs after Unlock, so it is not called with the cache lock held.
            // The buffer has the size of the source field, so a name that fits there is not cut.
            char name[sizeof(project->ProjectName)];
            std::snprintf(name, sizeof(name), "%s", project->ProjectName);
            cache->Unlock();
            pAppContext->SetCurrentProjectAndName(pcProjectID, name);
        }
    }
    ZorvaLoadNodesTask::OnTaskStart();
}

// ---- the tree of the kind ----

void ZorvaLoadRegionsTask::BindRootList() {
    // Kind 0 walks the roots of the shared tree, other kinds those of the project's own tree. A
    // missing cache leaves the list null, which RootCount reports as 0 roots.
    if (iKind == 0) {
        rootList_ = pDeviceListContext->GetRootRegions();
        return;
    }
    ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
    rootList_ = cache != nullptr ? cache->GetProjectRegions(pcProjectID) : nullptr;
}

int32_t ZorvaLoadRegionsTask::RootCount() {
    return rootList_ != nullptr ? rootList_->Count() : 0;
}

KXTreeNode* ZorvaLoadRegionsTask::RootAt(int32_t index) {
    return rootList_ != nullptr ? rootList_->Get(index) : nullptr;
}

void ZorvaLoadRegionsTask::ClearNodes() {
    if (iKind == 0) {
        pDeviceListContext->ClearTree(1);
    } else if (ZorvaProjectListCache* cache = pAppContext->GetProjectListCache()) {
        cache->ClearProjectRegions(pcProjectID, 1);
    }
}

KXTreeNode* ZorvaLoadRegionsTask::FindNode(const char* id) {
    // The last argument is 1 because no tree lock is held here; calls made between LockTree and
    // UnlockTree pass 0.
    if (iKind == 0) {
        return pDeviceListContext->FindRegion(id, 1);
    }
    // The all-regions kind keeps its regions in the project list cache, so that is where its
    // nodes are found.
    ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
    if (cache == nullptr || id == nullptr) {
        return nullptr;
    }
    cache->Lock();
    ZorvaProject* project = cache->FindProject(pcProjectID, 0);
    ZorvaRegion* region = project != nullptr ? project->regionTree.FindRegion(id) : nullptr;
    cache->Unlock();
    return region;
}

// Returns whether the tree took ownership of the region; on false the caller still owns it and
// must delete it.
bool ZorvaLoadRegionsTask::addRegion(ZorvaRegion* region, ZorvaRegion* parent) {
    if (iKind == 0) {
        pDeviceListContext->LockTree();
        pDeviceListContext->AddRegion(region, parent, 0);
        // Looking the id up again and comparing pointers detects a duplicate: if region 12 is
        // already in the tree, a second object with id 12 finds the first one and the result is
        // false. Add and lookup share one hold of the lock so that no other thread can change the
        // tree between them.
        const bool taken = pDeviceListContext->FindRegion(region->RegionID, 0) == region;
        pDeviceListContext->UnlockTree();
        return taken;
    }
    ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
    if (cache == nullptr) {
        return false;
    }
    cache->Lock();
    bool taken = false;
    // The same ownership test against the project's tree; a failed add or an unknown project
    // leaves taken at false.
    if (cache->AddRegion(pcProjectID, region, parent, 0) == 0) {
        ZorvaProject* project = cache->FindProject(pcProjectID, 0);
        taken = project != nullptr && project->regionTree.FindRegion(region->RegionID) == region;
    }
    cache->Unlock();
    return taken;
}

int ZorvaLoadRegionsTask::IsNodeLoaded(KXTreeNode* node) {
    return node != nullptr && asRegion(node)->HasLoaded == 1 ? 1 : 0;
}

void ZorvaLoadRegionsTask::SetNodeLoaded(KXTreeNode* node, int loaded) {
    if (node != nullptr) {
        asRegion(node)->HasLoaded = loaded;
    }
}

const char* ZorvaLoadRegionsTask::GetNodeID(KXTreeNode* node) {
    return node != nullptr ? asRegion(node)->RegionID : nullptr;
}

int ZorvaLoadRegionsTask::NeedsServerLoad(KXTreeNode* node) {
    // makeRegion sets outOfDate by comparing the server's update time with the stored row; 0 means
    // the stored copy can serve this region.
    return node != nullptr && asRegion(node)->outOfDate != 0 ? 1 : 0;
}

// ---- requests ----

int32_t ZorvaLoadRegionsTask::SendSelectProject() {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    return comm != nullptr ? comm->SetCurrentProject(pcProjectID, ReplyQueue()) : ZORVA_EC_FAILED;
}

int32_t ZorvaLoadRegionsTask::SendGetRoot() {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (comm == nullptr) {
        return ZORVA_EC_FAILED;
    }
    // The all view needs one request per node. Otherwise a node is asked twice, first for preview
    // (last argument 0), then for playback (1), and onRegions merges the two replies.
    if (iViewPass == ZORVA_VIEW_ALL) {
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "Get all regions in root\n");
        return comm->GetRootRegions(pcProjectID, 0, ReplyQueue());
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                iViewPass == ZORVA_VIEW_PREVIEW ? "Get preview regions in root\n"
                                                : "Get playback regions in root\n");
    return comm->GetRootRegionsExcludeEmptyWithPermission(
        pcProjectID, 0, iViewPass == ZORVA_VIEW_PREVIEW ? 0 : 1, ReplyQueue());
}

int32_t ZorvaLoadRegionsTask::SendGetChildren(KXTreeNode* node) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (comm == nullptr || node == nullptr) {
        return ZORVA_EC_FAILED;
    }
    const int id = regionNumber(asRegion(node));
    if (iViewPass == ZORVA_VIEW_ALL) {
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "Get all regions in regionID: %d\n", id);
        return comm->GetRegionChildren(id, ReplyQueue());
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3,
                iViewPass == ZORVA_VIEW_PREVIEW ? "Get preview regions in regionID: %d\n"
                                                : "Get playback regions in regionID: %d\n",
                id);
    return comm->GetRegionChildrenExcludeEmptyWithPermission(
        id, iViewPass == ZORVA_VIEW_PREVIEW ? 0 : 1, ReplyQueue());
}

// The list and both counters must be reset together: SendGetNodeDevices builds a new list only
// when the count is 0 and the vector is empty, so leftovers would be sent for the next region.
void ZorvaLoadRegionsTask::releaseStorageIds() {
    pllStorageDevIDs.clear();
    pllStorageDevIDs.shrink_to_fit();
    iStorageDevIDCount = 0;
    iStorageDevIDSent = 0;
}

// Called again for the same region until nothing is left to ask: first the device query, then one
// storage query per batch of ids. When no query remains it ends the node itself and returns
// ZORVA_NO_COMM_ID, since no reply will come.
int32_t ZorvaLoadRegionsTask::SendGetNodeDevices(KXTreeNode* node) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    ZorvaRegion* region = asRegion(node);
    if (comm == nullptr || region == nullptr) {
        return ZORVA_EC_FAILED;
    }
    if (iDeviceStage == ZORVA_DEVICE_STAGE_DEVICES) {
        static const int32_t kPermissions[] = {0, 1, 2};
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "Get devices in regionID: %d\n", regionNumber(region));
        return comm->GetDeviceInRegionWithPermission(regionNumber(region), kPermissions, 3,
                                                     ReplyQueue());
    }
    // In mode 2 the fetched devices are still in the private list, and the region shows its old
    // ones until commitDeviceList.
    KXArrayList<ZorvaRegionDevice>* devices =
        iMode == 2 ? &privateDevices : region->GetDeviceList();
    // Bit 1 of iOptions turns storage queries on; FinishNode clears it once the server refuses
    // them to this user.
    if ((iOptions & 1) != 0 && devices->Count() > 0) {
        if (iStorageDevIDCount == 0 && pllStorageDevIDs.empty()) {
            for (int32_t i = 0; i < devices->Count(); ++i) {
                const ZorvaRegionDevice* entry = devices->Get(i);
                // Storages are asked for only where permission bit 2 is set: a device with 3 is
                // included, one with 1 is not. If none qualifies, the count stays 0 and the region
                // is finished below.
                if ((entry->iPermission & 2) != 0) {
                    pllStorageDevIDs.push_back(std::strtoll(entry->pcDeviceID, nullptr, 10));
                }
            }
            iStorageDevIDCount = static_cast<int32_t>(pllStorageDevIDs.size());
            iStorageDevIDSent = 0;
        }
        if (iStorageDevIDSent < iStorageDevIDCount) {
            // The last batch may be shorter. With a batch size of 50, for example, 120 ids would
            // go out as 50, 50 and 20.
            const int32_t n = std::min(ZORVA_STORAGE_BATCH, iStorageDevIDCount - iStorageDevIDSent);
            KXWLogPrint(ZORVA_LOG_MODULE, 3, "Get storages of devices in regionID: %d\n",
                        regionNumber(region));
            const int32_t sent =
                comm->GetStoragesById(pllStorageDevIDs.data() + iStorageDevIDSent, n, ReplyQueue());
            // Moves on before the reply arrives, because onStorages compares this position with
            // the count to decide whether another batch is due.
            iStorageDevIDSent += n;
            return sent;
        }
    }
    // Nothing (more) to ask: the region is done.
    releaseStorageIds();
    iError = 0;
    iRval = 0;
    // Calls the base version directly: this class's own FinishNode would drop the region's
    // children and devices just loaded. Mode 0 continues with iStageStep, the other modes pass -1.
    BaseFinishNode(iMode == 0 ? iStageStep : -1, region, WalkKind());
    if (iMode == 2) {
        commitDeviceList(region);
    }
    SetNodeLoaded(region, 1);
    iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
    return ZORVA_NO_COMM_ID;
}

// ---- replies ----

ZorvaRegion* ZorvaLoadRegionsTask::makeRegion(const KXWZorvaRegion_s& record) {
    // Returns a region owned by the caller, or null when memory runs out.
    auto* region = new (std::nothrow) ZorvaRegion();
    if (region == nullptr) {
        return nullptr;
    }
    region->RegionOrder = record.iOrder;
    region->RegionLv = record.iLevel;
    region->SysType = record.iSysType;
    region->HasChildren = record.iHasChildren;
    std::snprintf(region->RegionID, sizeof(region->RegionID), "%d", record.iRegionId);
    std::snprintf(region->RegionName, sizeof(region->RegionName), "%s", record.szRegionName);
    std::snprintf(region->ProjectID, sizeof(region->ProjectID), "%s", record.szProjectId);
    region->UpdateTime = record.llUpdateTime;
    // When devices are not loaded, regions made at level 2 or deeper start as loaded. With devices
    // wanted the flag starts at 0 at each level, because the device step still has to run.
    region->HasLoaded = !bLoadDevices && iCurrentLv >= 2 ? 1 : 0;
    // The store is read only if none of these holds: a cloud account, a record without an update
    // time, or a reload demanded for the tree.
    int outOfDate = isCloud() || !record.iHasUpdateTime || pDeviceListContext->NeedsTreeReload();
    if (!outOfDate) {
        KXArrayList<ZorvaRegion> stored;
        pDeviceListContext->LoadRegionFromDB(&stored, region->RegionID, 0);
        const ZorvaRegion* row = stored.Get(0);
        // A stored time of 100 against 120 from the server is out of date, while 100 against 100
        // is current. A region with no stored row is out of date too.
        outOfDate = row == nullptr || row->UpdateTime < record.llUpdateTime;
    }
    region->outOfDate = outOfDate ? 1 : 0;
    return region;
}

int ZorvaLoadRegionsTask::OnGetRootResponse() {
    return onRegions(nullptr);
}

int ZorvaLoadRegionsTask::OnGetChildrenResponse(KXTreeNode* node) {
    if (node == nullptr) {
        return ZORVA_EC_FAILED;
    }
    return onRegions(node);
}

int ZorvaLoadRegionsTask::onRegions(KXTreeNode* parentNode) {
    ZorvaRegion* parent = asRegion(parentNode);
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXArrayList<KXWZorvaRegion_s> records;
    int rc = ZORVA_EC_FAILED;
    if (comm != nullptr) {
        // The reader must match the request that was sent, so iViewPass may not change between
        // sending and this point.
        if (iViewPass == ZORVA_VIEW_ALL) {
            rc = parent == nullptr ? comm->OnGetRootRegions(iCommID, &records)
                                   : comm->OnGetRegionChildren(iCommID, &records);
        } else {
            rc = parent == nullptr
                     ? comm->OnGetRootRegionsExcludeEmptyWithPermission(iCommID, &records)
                     : comm->OnGetRegionChildrenExcludeEmptyWithPermission(iCommID, &records);
        }
    }
    if (rc != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    parent == nullptr ? "Failed to get root regions\n"
                                      : "Failed to get children regions\n");
        // A failed playback pass must not leave the next node starting with playback, because its
        // regions are created by the preview pass.
        if (iViewPass != ZORVA_VIEW_ALL) {
            iViewPass = ZORVA_VIEW_PREVIEW;
        }
        return ZORVA_EC_FAILED;
    }
    if (iViewPass == ZORVA_VIEW_ALL || iViewPass == ZORVA_VIEW_PREVIEW) {
        for (int32_t i = 0; i < records.Count(); ++i) {
            ZorvaRegion* region = makeRegion(*records.Get(i));
            if (region == nullptr) {
                continue;
            }
            // In the all view roots get permission bits 1, 2 and 4 at once; deeper regions, and
            // those of the preview pass, only gain bit 1 here.
            if (iViewPass == ZORVA_VIEW_ALL && parent == nullptr) {
                region->Permission = 7;
            } else {
                region->Permission |= 1;
            }
            if (!addRegion(region, parent)) {
                delete region;
            }
        }
        if (iViewPass == ZORVA_VIEW_ALL) {
            return 0;
        }
        // The same node is asked again, this time for its playback regions.
        iViewPass = ZORVA_VIEW_PLAYBACK;
        return ZORVA_LOAD_RESEND;
    }
    // Playback pass: merged into what the preview pass made, under one hold of the tree lock.
    pDeviceListContext->LockTree();
    for (int32_t i = 0; i < records.Count(); ++i) {
        char id[ZORVA_TREE_ID_SIZE];
        std::snprintf(id, sizeof(id), "%d", records.Get(i)->iRegionId);
        // A region listed by both passes is found here and ends with bits 1 and 2 set. One that
        // only playback lists is created now and gains bit 2 alone.
        ZorvaRegion* region = pDeviceListContext->FindRegion(id, 0);
        if (region == nullptr) {
            region = makeRegion(*records.Get(i));
            if (region == nullptr) {
                continue;
            }
            pDeviceListContext->AddRegion(region, parent, 0);
            // The ownership test of addRegion, repeated inline because the tree lock is already
            // held and addRegion would take it again.
            if (pDeviceListContext->FindRegion(region->RegionID, 0) != region) {
                delete region;
                continue;
            }
        }
        region->Permission |= 2;
    }
    // The flag from the server is replaced by what both filtered passes really delivered, so a
    // parent whose children were all left out no longer claims to have some.
    if (parent != nullptr) {
        parent->HasChildren = parent->GetChildCount() > 0 ? 1 : 0;
    }
    pDeviceListContext->UnlockTree();
    iViewPass = ZORVA_VIEW_PREVIEW;
    return 0;
}

int ZorvaLoadRegionsTask::OnGetNodeDevicesResponse(KXTreeNode* node) {
    ZorvaRegion* region = asRegion(node);
    if (region == nullptr) {
        return ZORVA_EC_FAILED;
    }
    return iDeviceStage == ZORVA_DEVICE_STAGE_DEVICES ? onDevices(region) : onStorages(region);
}

// Turns the device reply into entries, then moves to the storage stage. That happens even for an
// empty region, as SendGetNodeDevices is what finishes the node.
int ZorvaLoadRegionsTask::onDevices(ZorvaRegion* region) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXArrayList<KXWZorvaDevice_s> devices;
    if (comm == nullptr || comm->OnGetDeviceInRegionWithPermission(iCommID, &devices) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get preivew devices in region\n");
        return ZORVA_EC_FAILED;
    }
    for (int32_t i = 0; i < devices.Count(); ++i) {
        const KXWZorvaDevice_s& device = *devices.Get(i);
        // Only devices the user may watch live or play back are listed.
        if ((ZorvaPermissionBits(device) & 3) == 0) {
            // Bits of 4 give 4 & 3 = 0 and are skipped; bits of 6 give 2 and are kept.
            continue;
        }
        ZorvaRegionDevice* entry = ZorvaMakeRegionDevice(pAppContext, device, region);
        if (entry == nullptr) {
            continue;
        }
        // Mode 2 leaves the shown tree alone while loading: entries gather in privateDevices and
        // replace the region's list in commitDeviceList.
        if (iMode == 2) {
            if (privateDevices.Add(entry) != 0) {
                delete entry;
            }
            continue;
        }
        pDeviceListContext->LockTree();
        const int rc = pDeviceListContext->AddDevice(entry, region, 0);
        // A device id already in the tree finds the earlier entry, so this one was not taken over
        // and is deleted.
        const bool taken =
            rc == 0 && pDeviceListContext->FindRegionDevice(entry->pcDeviceID, 0) == entry;
        pDeviceListContext->UnlockTree();
        if (!taken) {
            delete entry;
        }
    }
    iDeviceStage = ZORVA_DEVICE_STAGE_STORAGES;
    return ZORVA_LOAD_RESEND;
}

int ZorvaLoadRegionsTask::onStorages(ZorvaRegion* region) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXArrayList<KXWZorvaStorages_s> results;
    if (comm == nullptr || comm->OnGetStoragesById(iCommID, &results) != 0) {
        // Logged and left not loaded: the walk reports the region and a later load asks again.
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get storages in devices\n");
        releaseStorageIds();
        iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
        return 0;
    }
    for (int32_t i = 0; i < results.Count(); ++i) {
        const KXWZorvaStorages_s* record = results.Get(i);
        char id[32];
        // The reply carries a 64-bit number while entries hold their id as text, so it is printed
        // for the comparison.
        std::snprintf(id, sizeof(id), "%" PRId64, record->devId);
        ZorvaRegionDevice* device = nullptr;
        if (iMode == 2) {
            for (int32_t k = 0; k < privateDevices.Count() && device == nullptr; ++k) {
                if (std::strcmp(privateDevices.Get(k)->pcDeviceID, id) == 0) {
                    device = privateDevices.Get(k);
                }
            }
        } else {
            // The lock stays held past the lookup until the storages are added, so the found
            // device can't be removed meanwhile. The break below leaves only the inner loop and
            // still reaches the unlock.
            pDeviceListContext->LockTree();
            device = pDeviceListContext->FindRegionDevice(id, 0);
        }
        // A device that is no longer listed gives null, and its storages are skipped.
        for (int32_t s = 0; device != nullptr && s < record->storages.Count(); ++s) {
            const KXWZorvaStorage_s* from = record->storages.Get(s);
            ZorvaStorage_s* storage = ZorvaMakeStorage(*from);
            if (storage == nullptr) {
                break;
            }
            if (device->storageList.Add(storage) != 0) {
                delete storage;
            }
        }
        if (iMode != 2) {
            pDeviceListContext->UnlockTree();
        }
    }
    // Runs after every batch, not just the last. Repeating it adds no duplicates, since
    // commitDeviceList rebuilds the whole list from privateDevices.
    if (iMode == 2) {
        commitDeviceList(region);
    }
    if (iStorageDevIDSent < iStorageDevIDCount) {
        iDeviceStage = ZORVA_DEVICE_STAGE_STORAGES;
        return ZORVA_LOAD_RESEND;
    }
    // Set only after the last batch; until then the region counts as not loaded.
    region->HasLoaded = 1;
    releaseStorageIds();
    iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
    return 0;
}

// Replaces the region's devices with copies of the private list under one hold of the lock, so
// other holders of the lock see either the old list or the new one.
void ZorvaLoadRegionsTask::commitDeviceList(ZorvaRegion* region) {
    pDeviceListContext->LockTree();
    // The index entries go first, while the ids can still be read from the list that ClearDevices
    // empties.
    for (int32_t i = 0; i < region->GetDeviceCount(); ++i) {
        pDeviceListContext->RemoveDevice(region->deviceList.Get(i)->pcDeviceID, 0);
    }
    region->ClearDevices();
    for (int32_t i = 0; i < privateDevices.Count(); ++i) {
        // The tree gets copies and privateDevices keeps its own entries, which a commit after a
        // later batch needs again.
        auto* copy = new (std::nothrow) ZorvaRegionDevice();
        if (copy == nullptr || ZorvaRegionDevice::CopyTo(privateDevices.Get(i), copy) != 0) {
            delete copy;
            continue;
        }
        // The id may still be indexed, for example under another region; without this removal the
        // add would meet a duplicate and the fresh copy would be dropped.
        pDeviceListContext->RemoveDevice(copy->pcDeviceID, 0);
        if (pDeviceListContext->AddDevice(copy, region, 0) != 0 ||
            pDeviceListContext->FindRegionDevice(copy->pcDeviceID, 0) != copy) {
            delete copy;
        }
    }
    pDeviceListContext->UnlockTree();
}

// ---- node end, store ----

void ZorvaLoadRegionsTask::FinishNode(int next, KXTreeNode* node, int kind) {
    // Ends a node by discarding what it had gathered, so that a half-filled region is not taken
    // for a loaded one. The one exception is a refused storage query, where the devices already
    // fetched are kept.
    ZorvaRegion* region = asRegion(node);
    const int step = iStep;
    if (step == ZORVA_LOAD_STEP_DEVICES) {
        if (iDeviceStage == ZORVA_DEVICE_STAGE_STORAGES && iError == ZORVA_EC_PEER_ERROR &&
            iRval == -82401) {
            // The user may not see storages: no more storage queries, the region counts as
            // loaded and nothing is dropped.
            iOptions &= ~1;
            iError = 0;
            iRval = 0;
            iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
            SetNodeLoaded(region, 1);
            if (iMode == 2 && region != nullptr) {
                commitDeviceList(region);
            }
            releaseStorageIds();
            BaseFinishNode(iMode != 0 ? -1 : iStageStep, region, WalkKind());
            return;
        }
        iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
    } else {
        iViewPass = startPass();
    }
    releaseStorageIds();
    // Mode 2 is left out because its devices never reached the tree, and the region keeps the list
    // it had.
    if (iMode != 2 && region != nullptr) {
        if (iKind == 0) {
            pDeviceListContext->LockTree();
            region->HasLoaded = 0;
            // Ids are read from the children and devices themselves, so the indexes must be
            // cleaned before ClearChildren and ClearDevices below.
            forgetRegionSubtree(pDeviceListContext, region);
            for (int32_t d = 0; d < region->GetDeviceCount(); ++d) {
                pDeviceListContext->RemoveDevice(region->deviceList.Get(d)->pcDeviceID, 0);
            }
            region->ClearChildren();
            region->ClearDevices();
            pDeviceListContext->UnlockTree();
        } else if (ZorvaProjectListCache* cache = pAppContext->GetProjectListCache()) {
            cache->Lock();
            region->HasLoaded = 0;
            ZorvaProject* project = cache->FindProject(pcProjectID, 0);
            if (project != nullptr) {
                // The project's tree has its own id map, cleaned here with an explicit stack
                // instead of recursion. The region itself stays in the map; only its descendants
                // are erased.
                std::vector<ZorvaRegion*> stack{region};
                while (!stack.empty()) {
                    ZorvaRegion* at = stack.back();
                    stack.pop_back();
                    for (int32_t i = 0; i < at->GetChildCount(); ++i) {
                        ZorvaRegion* child = asRegion(at->children.Get(i));
                        project->regionTree.regionMap.erase(child->RegionID);
                        stack.push_back(child);
                    }
                }
            }
            // Has to follow the walk, which reads the children through plain pointers.
            region->ClearChildren();
            cache->Unlock();
        }
    }
    BaseFinishNode(next, node, kind);
}

int ZorvaLoadRegionsTask::StoreNodes() {
    // The all-regions kind fills the project list cache, not the tree that the region tables
    // mirror: saving the tree for it would overwrite the project's stored regions with another
    // tree.
    if (isCloud() || iKind != 0) {
        return 0;
    }
    return pDeviceListContext->SaveProjectRegions(pcProjectID);
}

int ZorvaLoadRegionsTask::LoadStoredChildren(KXTreeNode* node) {
    ZorvaRegion* region = asRegion(node);
    if (region == nullptr) {
        return 0;
    }
    // A region whose stored copy is current is not asked for its devices either: without its
    // stored ones it would show, and then be stored, empty.
    loadStoredDevices(region);
    loadStoredSubtree(region);
    return 0;
}

void ZorvaLoadRegionsTask::loadStoredDevices(ZorvaRegion* region) {
    // Devices exist only in the kind 0 tree, and a region that already lists some keeps them.
    if (iKind != 0 || region->GetDeviceCount() > 0) {
        return;
    }
    KXArrayList<ZorvaRegion> stored;
    pDeviceListContext->LoadRegionFromDB(&stored, region->RegionID, 0);
    ZorvaRegion* row = stored.Get(0);
    if (row == nullptr) {
        return;
    }
    KXArrayList<ZorvaRegionDevice>* from = row->GetDeviceList();
    pDeviceListContext->LockTree();
    for (int32_t d = 0; d < from->Count(); ++d) {
        ZorvaRegionDevice* entry = from->Get(d);
        ZorvaApplyDeviceSecrets(pAppContext, entry);
        // Taken over by the region once it lists it; an id already in the tree stays with the
        // row, which deletes it.
        const int32_t before = region->GetDeviceCount();
        if (pDeviceListContext->AddDevice(entry, region, 0) == 0 &&
            region->GetDeviceCount() == before + 1 && region->deviceList.Get(before) == entry) {
            // The slot is emptied so that the stored row, freed at the end of this method, doesn't
            // delete an entry the region now owns. Emptying instead of removing keeps the
            // positions of the remaining entries, which the loop relies on.
            from->items[d] = nullptr;
        }
    }
    pDeviceListContext->UnlockTree();
}

// Rebuilds all levels below the parent from the store, one query per region, by calling itself for
// each row the tree accepts.
void ZorvaLoadRegionsTask::loadStoredSubtree(ZorvaRegion* parent) {
    KXArrayList<ZorvaRegion> stored;
    pDeviceListContext->SelectRegionsByParent(&stored, parent->RegionID, ZORVA_PARENT_TYPE_REGION,
                                              0);
    // The pointers are saved first because the list is emptied next without deleting its rows.
    std::vector<ZorvaRegion*> rows;
    for (int32_t i = 0; i < stored.Count(); ++i) {
        rows.push_back(stored.Get(i));
    }
    stored.Free(false);  // each row is taken over by the tree or deleted below
    for (ZorvaRegion* region : rows) {
        // A stored cycle, or a row that is its own parent, is refused as an id already in the
        // tree and goes no deeper.
        if (!addRegion(region, parent)) {
            delete region;
            continue;
        }
        // Marks the region as current and loaded, so that neither its children nor its devices are
        // requested from the server.
        region->outOfDate = 0;
        region->HasLoaded = 1;
        loadStoredSubtree(region);
        if (iKind == 0) {
            pDeviceListContext->LockTree();
            for (int32_t d = 0; d < region->GetDeviceCount(); ++d) {
                ZorvaRegionDevice* entry = region->deviceList.Get(d);
                // The store never keeps a password: it comes from the configuration, as for a
                // device the server lists.
                ZorvaApplyDeviceSecrets(pAppContext, entry);
                // The devices came with the stored row and are already in the region's list, so no
                // region is passed along with them.
                pDeviceListContext->AddDevice(entry, nullptr, 0);
            }
            pDeviceListContext->UnlockTree();
        }
    }
}
