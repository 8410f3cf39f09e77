#pragma once

#include <vector>

#include "records/zorvaregiondevice.h"
#include "core/tasks/zorvaloadnodestask.h"
#include "util/container/kxarraylist.h"

class ZorvaDeviceListContext;
class ZorvaRegion;
struct KXWZorvaDevice_s;
struct KXWZorvaRegion_s;

// Region passes (iViewPass).
enum : int {
    ZORVA_VIEW_PREVIEW = 1,
    ZORVA_VIEW_PLAYBACK = 2,
    ZORVA_VIEW_ALL = 4,
};
// Device stages (iDeviceStage).
enum : int {
    ZORVA_DEVICE_STAGE_STORAGES = 2,
    ZORVA_DEVICE_STAGE_DEVICES = 3,
};
// Device ids per storage query.
constexpr int ZORVA_STORAGE_BATCH = 100;

// The region tree of one project. iKind 0: the preview and playback views, with devices and
// their storages, into the device list context (whose tree becomes the project's); any other
// iKind: every region, without devices, into the project list cache. Mode 2 gathers one region's
// devices in the task's own list and puts them into the tree in one go.
class ZorvaLoadRegionsTask : public ZorvaLoadNodesTask {
public:
    ZorvaLoadRegionsTask(uint32_t* requestId, ZorvaAppContextInternal* context, int kind);
    ~ZorvaLoadRegionsTask() override;

    void OnTaskStart() override;

    char pcProjectID[ZORVA_TREE_ID_SIZE] = {};
    ZorvaDeviceListContext* pDeviceListContext = nullptr;
    int32_t iKind = 0;
    int32_t iDeviceStage = ZORVA_DEVICE_STAGE_DEVICES;
    int32_t iViewPass = ZORVA_VIEW_PREVIEW;
    int32_t iOptions = 1;
    KXArrayList<ZorvaRegionDevice> privateDevices;
    std::vector<int64_t> pllStorageDevIDs;
    int32_t iStorageDevIDCount = 0;
    int32_t iStorageDevIDSent = 0;

protected:
    void FinishNode(int next, KXTreeNode* node, int kind) override;
    int32_t SendSelectProject() override;
    int32_t SendGetRoot() override;
    int OnGetRootResponse() override;
    int32_t SendGetChildren(KXTreeNode* node) override;
    int OnGetChildrenResponse(KXTreeNode* node) override;
    int32_t SendGetNodeDevices(KXTreeNode* node) override;
    int OnGetNodeDevicesResponse(KXTreeNode* node) override;
    void BindRootList() override;
    int32_t RootCount() override;
    KXTreeNode* RootAt(int32_t index) override;
    int IsNodeLoaded(KXTreeNode* node) override;
    void SetNodeLoaded(KXTreeNode* node, int loaded) override;
    KXTreeNode* FindNode(const char* id) override;
    const char* GetNodeID(KXTreeNode* node) override;
    int GetSavedPath(std::string*) override { return -1; }
    void ClearNodes() override;
    int StoreNodes() override;
    int LoadStoredChildren(KXTreeNode* node) override;
    int NeedsServerLoad(KXTreeNode* node) override;

private:
    int startPass() const { return iKind != 0 ? ZORVA_VIEW_ALL : ZORVA_VIEW_PREVIEW; }
    bool isCloud();
    ZorvaRegion* makeRegion(const KXWZorvaRegion_s& record);
    // Puts the region into the tree of the task's kind; true when the tree took it over.
    bool addRegion(ZorvaRegion* region, ZorvaRegion* parent);
    int onRegions(KXTreeNode* parent);
    int onDevices(ZorvaRegion* region);
    int onStorages(ZorvaRegion* region);
    void commitDeviceList(ZorvaRegion* region);
    void releaseStorageIds();
    // The stored sub-regions of the region, each with its devices and its own stored subtree.
    void loadStoredSubtree(ZorvaRegion* parent);
    // The devices of the region's own stored row, for a region served from the store.
    void loadStoredDevices(ZorvaRegion* region);

    KXArrayList<ZorvaRegion>* rootList_ = nullptr;
};
