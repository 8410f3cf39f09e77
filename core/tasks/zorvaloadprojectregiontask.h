#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvabasetask.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvastorage.h"
#include "util/container/kxarraylist.h"

class KXTreeNode;
class ZorvaDeviceListContext;
class ZorvaProject;
class ZorvaRegion;
struct KXWZorvaProject_s;
struct KXWZorvaRegion_s;

// Node kinds of the multi-link loader's messages and requests.
constexpr int32_t ZORVA_NODE_PROJECT = 256;
constexpr int32_t ZORVA_NODE_REGION = 512;
// Links of a whole-tree load.
constexpr int ZORVA_LOAD_LINKS = 5;

// One request slot of the multi-link loader.
struct ZorvaSingleCommInfo_s {
    int32_t iCommID = -1;
    int32_t iLinkState = 17;  // 17 send, 18 waiting, 19 idle
    int32_t iStep = -1;
    int32_t iError = 0;
    int32_t iRval = 0;
    char pcResultText[ZORVA_RESULT_TEXT_SIZE] = {};
    int32_t iViewPass = 1;
    int32_t iContentStage = 3;
    int32_t iOptions = 1;
    int32_t iStorageDevIDCount = 0;
    int32_t iStorageDevIDSent = 0;
    int32_t bFromRequestList = 0;
    int32_t bResend = 0;
    int32_t iStageStep = 14;
    std::vector<int64_t> pllStorageDevIDs;
    KXTreeNode* pNode = nullptr;
};

// The loader of the current project's region tree (or, in project-tree mode, of the whole
// project tree) into the device list context, with up to five requests in flight: each link
// carries one node through its children (preview and playback passes) and its content
// (statistics, devices, storages; a project's root regions and device counts). Pending nodes
// wait in per-level lists, the nodes the user asked for (by id) first. Nodes whose stored copy
// is current come from the store with their subtree and no request.
//
// Threads: the executor thread runs everything but AppendRequestedNode and SetFollowUpTask,
// which the API calls under the executor's task lock; the pending lists have a lock of their
// own for that append, which keeps the node's id only (the executor may free the node first).
// The tree is the device list context's, under its tree lock.
class ZorvaLoadProjectRegionTask : public ZorvaBaseExecutorTask {
public:
    ZorvaLoadProjectRegionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Submits the follow-up task when one is attached (taking the executor's task lock: the
    // executor runs destructors with none held).
    ~ZorvaLoadProjectRegionTask() override;

    int Execute() override;

    // Finds the node (256 project, 512 region) in the device list context and puts it at the
    // head of the loader's work: 0, or -1 when the node is unknown or the load cannot take it
    // (a single-node load, one whose level lists are not made yet, or one that is ending).
    int AppendRequestedNode(const char* nodeId, int32_t nodeType);
    void SetFollowUpTask(KXTHREADTASK* task);

    int32_t iMode = 0;
    char pcNodeID[ZORVA_TREE_ID_SIZE] = {};
    int32_t iNodeType = -1;
    char pcProjectID[ZORVA_TREE_ID_SIZE] = {};
    int32_t bLoadAll = 0;
    int32_t bLoadContent = 1;
    int32_t bProjectTree = 0;
    int32_t bSelectFirstProject = 0;
    int8_t bRegionStatistics = 0;
    int32_t bForceServerLoad = 0;
    ZorvaDeviceListContext* pDeviceListContext = nullptr;
    std::vector<ZorvaSingleCommInfo_s> links;
    int32_t bPartialFailure = 0;
    KXArrayList<ZorvaRegionDevice> privateDevices;
    int32_t iLevelOffset = 0;
    int8_t bResourceInfo = 0;
    int8_t bTimedOut = 0;

private:
    void start();
    void poll();
    void stop();
    int32_t sendLinkStep(ZorvaSingleCommInfo_s& link);
    void afterSendLink(ZorvaSingleCommInfo_s& link, int index);
    bool waitLink(ZorvaSingleCommInfo_s& link, int index);
    int nextLinkNode(ZorvaSingleCommInfo_s& link, int index);
    KXTreeNode* takeNextNode(ZorvaSingleCommInfo_s& link, int index);
    // The project (256) or region (512) of the device list context with the id, or null.
    KXTreeNode* findNode(const char* id, int32_t nodeType);
    void enqueue(KXTreeNode* node);
    void enqueueChildren(KXTreeNode* node);
    int nodeLevel(KXTreeNode* node);
    void onLinkResponse(ZorvaSingleCommInfo_s& link, int index);
    void onLinkResponseSingle(ZorvaSingleCommInfo_s& link);
    int onChildren(ZorvaSingleCommInfo_s& link);
    int32_t sendContent(ZorvaSingleCommInfo_s& link, int index);
    int onContent(ZorvaSingleCommInfo_s& link);
    int onProjectContent(ZorvaSingleCommInfo_s& link, ZorvaProject* project);
    int onRegionContent(ZorvaSingleCommInfo_s& link, ZorvaRegion* region);
    int onRegionList(ZorvaSingleCommInfo_s& link, KXArrayList<KXWZorvaRegion_s>* records,
                     ZorvaProject* project, ZorvaRegion* parent);
    void onSelected(ZorvaSingleCommInfo_s& link);
    void onRoots(ZorvaSingleCommInfo_s& link);
    ZorvaProject* makeProject(const KXWZorvaProject_s& record);
    ZorvaRegion* makeRegion(const KXWZorvaRegion_s& record);
    int loadStoredSubtree(KXTreeNode* node);
    void enterDevices(ZorvaRegion* region);
    void reportLinkNode(ZorvaSingleCommInfo_s& link, bool enqueueChildren);
    void linkNodeContentDone(ZorvaSingleCommInfo_s& link);
    void linkNodeDone(ZorvaSingleCommInfo_s& link, int next, int kind);
    void linkNodeFailed(ZorvaSingleCommInfo_s& link, int next, int kind);
    void commitDeviceList(ZorvaRegion* region);
    void postLinkMessage(ZorvaSingleCommInfo_s& link, int value, const char* text);
    void postTaskMessage(int value, const char* text, int32_t code = 0);
    void resetLink(ZorvaSingleCommInfo_s& link);
    void goIdle(ZorvaSingleCommInfo_s& link);
    void goStep(ZorvaSingleCommInfo_s& link, int step);
    int startPass() const { return bLoadAll ? 4 : 1; }
    int startStage() const { return bRegionStatistics ? 1 : 3; }
    bool isCloud();

    // A node the user asked for, by id: the tree may free the node before a link takes it
    // (a parent whose later pass fails loses its children), so it is looked up when taken.
    struct Requested {
        std::string id;
        int32_t type = 0;
    };

    std::mutex pendingLock_;
    // Level lists of the nodes this task found to load (list 0 stays empty); the user's
    // requests wait in requested_ and come first.
    std::vector<std::deque<KXTreeNode*>> pendingLevels_;
    std::deque<Requested> requested_;
    bool accepting_ = true;
    KXTHREADTASK* pFollowUpTask = nullptr;
};
