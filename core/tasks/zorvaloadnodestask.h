#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "core/app/zorvabasetask.h"
#include "records/zorvastorage.h"

class KXTreeNode;

// Steps of the tree walkers (iStep).
enum : int {
    ZORVA_LOAD_STEP_SELECT_PROJECT = 11,
    ZORVA_LOAD_STEP_ROOT = 12,
    ZORVA_LOAD_STEP_SAVED_PATH = 13,
    ZORVA_LOAD_STEP_LEVEL_WALK = 14,
    ZORVA_LOAD_STEP_DEVICES = 15,
};

// Values of the per-node messages of a walk (value of a result-0 message, kind 5).
enum : int {
    ZORVA_LOAD_KIND_ROOT = 1,
    ZORVA_LOAD_KIND_QUEUED = 2,
    ZORVA_LOAD_KIND_PATH = 4,
    ZORVA_LOAD_KIND_WALK = 8,
    ZORVA_LOAD_KIND_END = 16,
};

// What a response handler answers the dispatcher: ask the same step again.
constexpr int ZORVA_LOAD_RESEND = -18;
// A whole-tree load ended with some nodes failed; the project to load is unknown.
constexpr int ZORVA_EC_PARTIAL_FAILURE = -11;
constexpr int ZORVA_EC_UNKNOWN_PROJECT = -27;

// A level-by-level walker over a tree of nodes, loading one request at a time on the executor
// thread: the roots, then the saved path, then the levels 0..3 breadth-first, with the nodes the
// user asked for (the queue) served first whenever the walk picks its next node. Each node is
// reported as it arrives (kind 1, 2, 4 or 8) and the end with kind 16.
//
// Threads: everything runs on the executor thread except QueueNode and SetFollowUpTask, which
// the API calls under the executor's task lock (the task cannot be freed meanwhile: its slot is
// emptied under that lock); the queue has a lock of its own so that an append never races the
// walk taking an entry. The follow-up pointer is read only by the destructor, after the slot is
// gone, so no API call can touch it any more.
class ZorvaLoadNodesTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaLoadNodesTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Frees the queue and submits the follow-up task (the executor runs destructors with no
    // lock held, so the submit takes the task lock itself).
    ~ZorvaLoadNodesTask() override;

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    // Appends a node id to the queue of a running mode-0 walk: 0, or -1 for a null or empty id
    // and for a walk that cannot serve it (modes 1 and 2, or a walk already stopping).
    int QueueNode(const char* id);
    // The task to submit when this one is destroyed (taken over).
    void SetFollowUpTask(KXTHREADTASK* task);

    int32_t iMode = 0;
    char pcNodeID[ZORVA_TREE_ID_SIZE] = {};
    int32_t iCurrentLv = 0;
    int32_t bLoadDevices = 0;
    int32_t bFollowSavedPath = 1;
    int32_t iStageStep = 0;
    KXTreeNode* pCurrentNode = nullptr;
    int32_t aiLvIndex[4] = {-1, -1, -1, -1};
    int32_t aiLvCount[4] = {};
    int32_t bHasNodeInCurrentLv = 0;
    int32_t bServingQueuedNode = 0;
    int32_t bResend = 0;
    int32_t bSavedPathRead = 0;
    std::string pcSavedPath;
    int32_t bPartialFailure = 0;

protected:
    // ---- the tree of the subclass ----
    virtual void FinishNode(int next, KXTreeNode* node, int kind);
    virtual int32_t SendSelectProject() { return 0; }
    virtual int OnSelectProjectResponse() { return 0; }
    virtual int32_t SendGetRoot() = 0;
    virtual int OnGetRootResponse() = 0;
    virtual int32_t SendGetChildren(KXTreeNode* node) = 0;
    virtual int OnGetChildrenResponse(KXTreeNode* node) = 0;
    virtual int32_t SendGetNodeDevices(KXTreeNode*) { return 0; }
    virtual int OnGetNodeDevicesResponse(KXTreeNode*) { return 0; }
    virtual void BindRootList() = 0;
    virtual int32_t RootCount() = 0;
    virtual KXTreeNode* RootAt(int32_t index) = 0;
    virtual int IsNodeLoaded(KXTreeNode* node) = 0;
    virtual void SetNodeLoaded(KXTreeNode* node, int loaded) = 0;
    virtual KXTreeNode* FindNode(const char* id) = 0;
    virtual const char* GetNodeID(KXTreeNode* node) = 0;
    // The saved path into `out`: 0, or -1 when the walk has none.
    virtual int GetSavedPath(std::string* out) = 0;
    virtual void ClearNodes() = 0;
    virtual int StoreNodes() { return 0; }
    virtual int LoadStoredChildren(KXTreeNode*) { return 0; }
    virtual int NeedsServerLoad(KXTreeNode*) { return 0; }

    // ---- helpers for the subclasses ----
    // Posts a result-0-kind message with the current code, the value and the node id as text.
    void PostKind(int kind, const char* text);
    // 2 while serving the queue, 4 on the saved path, else 8.
    int WalkKind() const;
    // The base part of FinishNode, for a subclass that ends a node without its own clean-up.
    void BaseFinishNode(int next, KXTreeNode* node, int kind);
    // The platform comm's internal queue.
    KXWMsgQueue* ReplyQueue();

    KXTHREADTASK* pFollowUpTask = nullptr;

private:
    int32_t sendModeZero(int step);
    void responseModeZero(int step);
    void responseSingle(int step);
    void finishStoredNode();
    KXTreeNode* nextQueuedNode();
    // Answers a queue entry with kind 2: 0 when its node is loaded, else a failure.
    void answerQueuedNode(const char* id, bool loaded);
    KXTreeNode* nextPathNode();
    KXTreeNode* getAvailableTargetNode(int maxLevels);
    KXTreeNode* nodeAtCursor();
    void markQueueHeadUsed();

    std::mutex queueLock_;
    std::deque<std::string> nodeQueue_;
    // The id of the queue entry being served, which marking the head used removes (once).
    std::string servedQueueId_;
    bool accepting_ = true;
};
