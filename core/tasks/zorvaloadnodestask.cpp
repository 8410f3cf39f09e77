/*
 * Fills the tree of nodes from server replies and stored copies, either as a whole walk (mode 0)
 * or for one node (mode 1 children, mode 2 devices). The send side picks a node into pCurrentNode
 * and asks for it; the response side reads the reply into that same node and names the next step
 * through Finish, where -1 ends the load. In mode 0 the steps run project, root, optional saved
 * path, then level by level, and ids appended by QueueNode are served between the walk's own
 * nodes. The device step is shared by these stages, so iStageStep keeps the stage to return to,
 * while bResend keeps the node for a repeated request. Only the queue and its accepting flag are
 * guarded by queueLock_.
 */
#include "core/tasks/zorvaloadnodestask.h"

#include <cstdio>
#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/container/kxtreenode.h"

namespace {

// Levels of the cursor; the walk never opens a node deeper than this.
constexpr int kLevels = 4;

}  // namespace

ZorvaLoadNodesTask::ZorvaLoadNodesTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// The follow-up is submitted only when this task is destroyed. Ownership passes to the submit;
// without a context no executor can take it, so it is deleted here.
ZorvaLoadNodesTask::~ZorvaLoadNodesTask() {
    KXTHREADTASK* next = pFollowUpTask;
    pFollowUpTask = nullptr;
    if (next != nullptr) {
        // The executor frees a finished task's slot under its task lock but runs the destructor
        // with no lock held, so the follow-up takes the lock like any submit; a refused
        // follow-up is deleted by the submit.
        if (pAppContext == nullptr) {
            delete next;
        } else if (pAppContext->SubmitExecutorTask(next, 1, 1) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to submit the follow-up load\n");
        }
    }
}

// Returns 0 when the id was taken, which promises the caller an answer unless the load is
// cancelled, and -1 when it was refused. Only the whole walk (mode 0) has a queue. Duplicates are
// accepted: a second entry that finds its node already loaded is answered without a request.
int ZorvaLoadNodesTask::QueueNode(const char* id) {
    if (id == nullptr || id[0] == '\0' || iMode != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(queueLock_);
    if (!accepting_) {
        return -1;
    }
    nodeQueue_.emplace_back(id, strnlen(id, ZORVA_TREE_ID_SIZE - 1));
    return 0;
}

// Takes ownership of the task and deletes the one held before, so the argument must not be the
// task already held. Null just drops the follow-up.
void ZorvaLoadNodesTask::SetFollowUpTask(KXTHREADTASK* task) {
    delete pFollowUpTask;
    pFollowUpTask = task;
}

KXWMsgQueue* ZorvaLoadNodesTask::ReplyQueue() {
    return pAppContext != nullptr ? pAppContext->GetCommQueue(1) : nullptr;
}

void ZorvaLoadNodesTask::PostKind(int kind, const char* text) {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_TEXT, kind, -1, text);
}

// The queued test comes first because a queued node can be served during the saved path as well as
// the level walk. The stage is read from iStageStep, not the current step, since the device step
// belongs to either stage.
int ZorvaLoadNodesTask::WalkKind() const {
    if (bServingQueuedNode) {
        return ZORVA_LOAD_KIND_QUEUED;
    }
    return iStageStep == ZORVA_LOAD_STEP_SAVED_PATH ? ZORVA_LOAD_KIND_PATH : ZORVA_LOAD_KIND_WALK;
}

// ---- start and stop ----

void ZorvaLoadNodesTask::OnTaskStart() {
    if (iMode == 0) {
        iStep = ZORVA_LOAD_STEP_SELECT_PROJECT;
        // The walk rebuilds the tree from its roots, so the old nodes go before the first request
        // is sent.
        BindRootList();
        ClearNodes();
        SetTimeout(60);
        return;
    }
    {
        // A single-node load has no queue: whatever was appended is refused from now on.
        std::lock_guard<std::mutex> guard(queueLock_);
        accepting_ = false;
    }
    iStep = iMode == 1 ? ZORVA_LOAD_STEP_LEVEL_WALK : ZORVA_LOAD_STEP_DEVICES;
    pCurrentNode = FindNode(pcNodeID);
    if (pCurrentNode == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "node not found\n");
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    // A node already loaded ends as a success with no request; OnTaskStop still posts the end
    // message with its id.
    if (iMode == 1 && IsNodeLoaded(pCurrentNode)) {
        iError = 0;
        Finish(-1);
        return;
    }
    if (iMode == 2) {
        // The flag is down only while the devices are being loaded; OnTaskStop raises it again.
        SetNodeLoaded(pCurrentNode, 0);
    }
}

void ZorvaLoadNodesTask::OnTaskStop() {
    std::deque<std::string> left;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        // Refusing new ids and taking the remaining ones happen under one lock, so an id is either
        // refused by QueueNode or found in `left`; none can slip in between and go unanswered. The
        // answers are then posted with the lock released.
        accepting_ = false;
        left.swap(nodeQueue_);
        servedQueueId_.clear();
    }
    // An entry appended after the walk last looked at its queue (or left when the walk ended
    // early) was taken, and its caller waits for the node's answer: it gets one, before the end.
    // A cancelled load answers nothing more: its -13 ends every request it held.
    if (iError != ZORVA_EC_CANCELED) {
        for (const std::string& id : left) {
            KXTreeNode* node = FindNode(id.c_str());
            answerQueuedNode(id.c_str(), node != nullptr && IsNodeLoaded(node));
        }
    }
    if (iMode == 2 && pCurrentNode != nullptr) {
        // Done whatever the result, so a failed device load does not leave the node marked as not
        // loaded.
        SetNodeLoaded(pCurrentNode, 1);
    }
    // BaseFinishNode clears the error of each failed node so that the walk can go on; this flag
    // carries the failure over to the end result.
    if (bPartialFailure) {
        iError = ZORVA_EC_PARTIAL_FAILURE;
    }
    StoreNodes();
    PostKind(ZORVA_LOAD_KIND_END, iMode != 0 ? pcNodeID : nullptr);
}

// ---- sending ----

int32_t ZorvaLoadNodesTask::OnTaskSendCommand(int step) {
    if (iMode != 0) {
        if (step == ZORVA_LOAD_STEP_LEVEL_WALK) {
            // The single node is fixed for the whole task, so a resend just repeats the step and
            // needs no bResend.
            if (NeedsServerLoad(pCurrentNode)) {
                return SendGetChildren(pCurrentNode);
            }
            finishStoredNode();
            return ZORVA_NO_COMM_ID;
        }
        if (step == ZORVA_LOAD_STEP_DEVICES) {
            return SendGetNodeDevices(pCurrentNode);
        }
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    return sendModeZero(step);
}

int32_t ZorvaLoadNodesTask::sendModeZero(int step) {
    if (step == ZORVA_LOAD_STEP_SELECT_PROJECT) {
        const int32_t sent = SendSelectProject();
        // Zero means there is no reply to wait for, so the root is requested in this same pass.
        // The step is moved on before sending, so that the reply is handled as the root's.
        if (sent != 0) {
            return sent;
        }
        Finish(ZORVA_LOAD_STEP_ROOT);
        return SendGetRoot();
    }
    if (step == ZORVA_LOAD_STEP_ROOT) {
        return SendGetRoot();
    }
    if (step != ZORVA_LOAD_STEP_SAVED_PATH && step != ZORVA_LOAD_STEP_LEVEL_WALK &&
        step != ZORVA_LOAD_STEP_DEVICES) {
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    if (step == ZORVA_LOAD_STEP_DEVICES) {
        return SendGetNodeDevices(pCurrentNode);
    }
    // The queue first, unless the walk is repeating a request of its own.
    if (!(bResend && !bServingQueuedNode)) {
        if (!(bResend && bServingQueuedNode)) {
            pCurrentNode = nextQueuedNode();
        }
        if (pCurrentNode != nullptr) {
            if (NeedsServerLoad(pCurrentNode)) {
                bServingQueuedNode = 1;
                return SendGetChildren(pCurrentNode);
            }
            bServingQueuedNode = 1;
            finishStoredNode();
            return ZORVA_NO_COMM_ID;
        }
        bServingQueuedNode = 0;
    }
    if (step == ZORVA_LOAD_STEP_SAVED_PATH) {
        iStageStep = ZORVA_LOAD_STEP_SAVED_PATH;
        if (!bResend) {
            // The root reply set the level to -1, so the first path node is handled at level 0. A
            // repeat keeps both level and node.
            ++iCurrentLv;
            pCurrentNode = nextPathNode();
        }
        KXTreeNode* node = pCurrentNode;
        if (node != nullptr && iCurrentLv < kLevels) {
            if (!NeedsServerLoad(node)) {
                finishStoredNode();
                return ZORVA_NO_COMM_ID;
            }
            // Levels 0 to 2 are asked for children. At level 3, the last, only devices are asked
            // for, and without bLoadDevices the path ends there.
            if (iCurrentLv < kLevels - 1) {
                return SendGetChildren(node);
            }
            if (bLoadDevices) {
                Finish(ZORVA_LOAD_STEP_DEVICES);
                return SendGetNodeDevices(node);
            }
        }
        // The saved path is done: the level walk goes on in this same pass.
        iCurrentLv = 0;
        iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
        // Cleared so that the level walk below takes its node from the cursor rather than reusing
        // the path's last one.
        bResend = 0;
        Finish(ZORVA_LOAD_STEP_LEVEL_WALK);
    }
    if (!bResend) {
        // With devices the walk visits levels 0 to 3. Without them it stops after level 2, whose
        // replies already bring in the level 3 nodes, and those would have nothing left to be
        // asked.
        pCurrentNode = getAvailableTargetNode(bLoadDevices ? kLevels : kLevels - 1);
    }
    KXTreeNode* node = pCurrentNode;
    if (node == nullptr) {
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
    if (!NeedsServerLoad(node)) {
        finishStoredNode();
        return ZORVA_NO_COMM_ID;
    }
    if (iCurrentLv >= kLevels - 1) {
        // The step changes before the send, so the reply arrives as a device reply; iStageStep
        // then leads back to the level walk.
        Finish(ZORVA_LOAD_STEP_DEVICES);
        return SendGetNodeDevices(node);
    }
    return SendGetChildren(node);
}

// ---- responses ----

void ZorvaLoadNodesTask::OnTaskGetResponse(int step) {
    if (iMode != 0) {
        responseSingle(step);
    } else {
        responseModeZero(step);
    }
}

void ZorvaLoadNodesTask::responseSingle(int step) {
    if (iError != 0) {
        // Kind -1 is not used here: outside mode 0 no message is posted per node and the error is
        // kept, so it reaches the end message.
        FinishNode(-1, pCurrentNode, -1);
        return;
    }
    if (step == ZORVA_LOAD_STEP_LEVEL_WALK) {
        const int r = OnGetChildrenResponse(pCurrentNode);
        if (r == 0) {
            Finish(bLoadDevices ? ZORVA_LOAD_STEP_DEVICES : -1);
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(ZORVA_LOAD_STEP_LEVEL_WALK);
        } else {
            iError = r;
            FinishNode(-1, pCurrentNode, -1);
        }
        return;
    }
    if (step == ZORVA_LOAD_STEP_DEVICES) {
        const int r = OnGetNodeDevicesResponse(pCurrentNode);
        if (r == 0) {
            Finish(-1);
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(ZORVA_LOAD_STEP_DEVICES);
        } else {
            iError = r;
            FinishNode(-1, pCurrentNode, -1);
        }
        return;
    }
    Finish(-1);
}

void ZorvaLoadNodesTask::responseModeZero(int step) {
    if (iError != 0) {
        // Without a project or a root there is nothing to walk, so the load ends with its error
        // kept. A failure at a later step costs only the current node, and the walk goes on from
        // its stage.
        if (step == ZORVA_LOAD_STEP_SELECT_PROJECT || step == ZORVA_LOAD_STEP_ROOT) {
            ClearNodes();
            Finish(-1);
            return;
        }
        FinishNode(step == ZORVA_LOAD_STEP_DEVICES ? iStageStep : step, pCurrentNode, WalkKind());
        return;
    }
    if (step == ZORVA_LOAD_STEP_DEVICES) {
        const int r = OnGetNodeDevicesResponse(pCurrentNode);
        if (r == 0) {
            PostKind(WalkKind(), GetNodeID(pCurrentNode));
            Finish(iStageStep);
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(ZORVA_LOAD_STEP_DEVICES);
        } else {
            iError = r;
            FinishNode(iStageStep, pCurrentNode, WalkKind());
        }
        return;
    }
    // Queued nodes come through here in the level walk too, so the level walk branch further down
    // sees only nodes picked by the cursor.
    if (step == ZORVA_LOAD_STEP_SAVED_PATH || bServingQueuedNode) {
        const int r = OnGetChildrenResponse(pCurrentNode);
        bResend = r == ZORVA_LOAD_RESEND;
        if (r == 0) {
            if (bServingQueuedNode) {
                // The entry leaves the queue once the children are in, even if devices follow.
                // bServingQueuedNode stays set, so the device reply is still posted as a queued
                // node's.
                markQueueHeadUsed();
            }
            iStageStep = step;
            if (bLoadDevices) {
                Finish(ZORVA_LOAD_STEP_DEVICES);
            } else {
                Finish(step);
                // A walker that loads no devices has nothing more to ask of this node.
                SetNodeLoaded(pCurrentNode, 1);
                PostKind(bServingQueuedNode ? ZORVA_LOAD_KIND_QUEUED : ZORVA_LOAD_KIND_PATH,
                         GetNodeID(pCurrentNode));
            }
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(step);
        } else {
            iError = r;
            FinishNode(step, pCurrentNode, WalkKind());
        }
        return;
    }
    if (step == ZORVA_LOAD_STEP_SELECT_PROJECT) {
        const int r = OnSelectProjectResponse();
        if (r == 0) {
            Finish(ZORVA_LOAD_STEP_ROOT);
        } else {
            iError = r;
            ClearNodes();
            Finish(-1);
        }
        return;
    }
    if (step == ZORVA_LOAD_STEP_ROOT) {
        const int r = OnGetRootResponse();
        if (r == 0) {
            // The cursor compares its root index with this count; left at 0, the level walk would
            // end before its first node.
            aiLvCount[0] = RootCount();
            if (bFollowSavedPath) {
                iCurrentLv = -1;
                Finish(ZORVA_LOAD_STEP_SAVED_PATH);
            } else {
                Finish(ZORVA_LOAD_STEP_LEVEL_WALK);
            }
            PostKind(ZORVA_LOAD_KIND_ROOT, "root");
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(ZORVA_LOAD_STEP_ROOT);
        } else {
            iError = r;
            ClearNodes();
            Finish(-1);
        }
        return;
    }
    if (step == ZORVA_LOAD_STEP_LEVEL_WALK) {
        const int r = OnGetChildrenResponse(pCurrentNode);
        iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
        bResend = r == ZORVA_LOAD_RESEND;
        if (r == 0) {
            if (bLoadDevices) {
                Finish(ZORVA_LOAD_STEP_DEVICES);
            } else {
                Finish(ZORVA_LOAD_STEP_LEVEL_WALK);
                SetNodeLoaded(pCurrentNode, 1);
                PostKind(ZORVA_LOAD_KIND_WALK, GetNodeID(pCurrentNode));
            }
        } else if (r == ZORVA_LOAD_RESEND) {
            Finish(ZORVA_LOAD_STEP_LEVEL_WALK);
        } else {
            iError = r;
            FinishNode(ZORVA_LOAD_STEP_LEVEL_WALK, pCurrentNode, WalkKind());
        }
        return;
    }
    Finish(-1);
}

void ZorvaLoadNodesTask::FinishNode(int next, KXTreeNode* node, int kind) {
    BaseFinishNode(next, node, kind);
}

// Ends a node that failed. In mode 0 the message is posted before the error is cleared, so it
// carries the node's own error, and the walk then continues at `next` with only bPartialFailure
// set. In the other modes the error stays for OnTaskStop.
void ZorvaLoadNodesTask::BaseFinishNode(int next, KXTreeNode* node, int kind) {
    bResend = 0;
    if (bServingQueuedNode) {
        // A failed node is still not loaded, so an entry left at the head would be picked again on
        // the next pass, and again after each failure.
        markQueueHeadUsed();
    }
    if (iMode == 0) {
        PostKind(kind, node != nullptr ? GetNodeID(node) : nullptr);
    }
    Finish(next);
    if (iMode == 0 && iError != 0 && iError != ZORVA_LOAD_RESEND) {
        iError = 0;
        iRval = 0;
        bPartialFailure = 1;
    }
}

// Serves a node that needs no server request: its children come from the stored copy, and the node
// is announced and marked loaded at once.
void ZorvaLoadNodesTask::finishStoredNode() {
    LoadStoredChildren(pCurrentNode);
    PostKind(WalkKind(), GetNodeID(pCurrentNode));
    SetNodeLoaded(pCurrentNode, 1);
    if (bServingQueuedNode) {
        markQueueHeadUsed();
    }
    // The walk ends at the first node whose stored copy is current: what follows it in walk
    // order is left for later loads.
    Finish(-1);
}

// ---- the queue and the saved path ----

void ZorvaLoadNodesTask::markQueueHeadUsed() {
    std::lock_guard<std::mutex> guard(queueLock_);
    // Marking twice (the children reply, then the node's end) must not drop an entry that was
    // never served.
    if (!servedQueueId_.empty() && !nodeQueue_.empty() && nodeQueue_.front() == servedQueueId_) {
        nodeQueue_.pop_front();
    }
    servedQueueId_.clear();
}

// Returns the first queued node still to be loaded, or null once the queue is empty. The entry
// stays at the head until markQueueHeadUsed, so a load that ends early still finds it in
// OnTaskStop. The lock is released before the tree lookup and before posting.
KXTreeNode* ZorvaLoadNodesTask::nextQueuedNode() {
    for (;;) {
        std::string id;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (nodeQueue_.empty()) {
                return nullptr;
            }
            id = nodeQueue_.front();
            servedQueueId_ = id;
        }
        KXTreeNode* node = FindNode(id.c_str());
        if (node != nullptr && !IsNodeLoaded(node)) {
            return node;
        }
        markQueueHeadUsed();
        // The caller was told its node went into this load, so it hears back even when the
        // tree no longer holds the id.
        answerQueuedNode(id.c_str(), node != nullptr);
    }
}

// PostKind takes no result argument, so the task's error and value are replaced for this one
// message and then restored. The walk's own result is unchanged by the answer.
void ZorvaLoadNodesTask::answerQueuedNode(const char* id, bool loaded) {
    const int32_t error = iError;
    const int32_t rval = iRval;
    iError = loaded ? 0 : ZORVA_EC_FAILED;
    iRval = 0;
    PostKind(ZORVA_LOAD_KIND_QUEUED, id);
    iError = error;
    iRval = rval;
}

// Consumes the saved path, a comma-separated list of ids, from the front and returns the first
// node not yet loaded. With "12,47,90" the first call takes "12" and leaves "47,90"; if node 12 is
// already loaded, it goes straight on to "47". Null ends the path stage.
KXTreeNode* ZorvaLoadNodesTask::nextPathNode() {
    if (!bSavedPathRead) {
        // Set before the read, so a failed read is not tried again.
        bSavedPathRead = 1;
        if (GetSavedPath(&pcSavedPath) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get current path\n");
            pcSavedPath.clear();
            return nullptr;
        }
    }
    while (!pcSavedPath.empty()) {
        std::string id;
        const size_t comma = pcSavedPath.find(',');
        if (comma == std::string::npos) {
            id = pcSavedPath;
            pcSavedPath.clear();
        } else {
            id = pcSavedPath.substr(0, comma);
            pcSavedPath.erase(0, comma + 1);
        }
        KXTreeNode* node = FindNode(id.c_str());
        if (node == nullptr) {
            // The ids after a missing one are dropped too, and the saved region is reset because
            // its path no longer matches the tree.
            pcSavedPath.clear();
            if (pAppContext != nullptr) {
                pAppContext->SetCurrentRegion("", "");
            }
            return nullptr;
        }
        if (!IsNodeLoaded(node)) {
            return node;
        }
    }
    return nullptr;
}

// ---- the level walk ----

KXTreeNode* ZorvaLoadNodesTask::nodeAtCursor() {
    if (aiLvIndex[0] < 0 || aiLvIndex[0] >= aiLvCount[0] || aiLvIndex[0] >= RootCount()) {
        return nullptr;
    }
    KXTreeNode* node = RootAt(aiLvIndex[0]);
    for (int level = 1; level < kLevels && node != nullptr && aiLvIndex[level] >= 0; ++level) {
        aiLvCount[level] = node->GetChildCount();
        if (aiLvIndex[level] >= aiLvCount[level]) {
            // Zero counts make the deeper indexes read as used up, so the caller carries upward at
            // once instead of stepping through a count left by another parent.
            for (int deeper = level + 1; deeper < kLevels; ++deeper) {
                aiLvCount[deeper] = 0;
            }
            return nullptr;
        }
        node = node->children.Get(aiLvIndex[level]);
    }
    return node;
}

// Moves the cursor to the next node not yet loaded, finishing a level across all parents before
// going one deeper. Returns null when maxLevels is reached or a level held no node.
KXTreeNode* ZorvaLoadNodesTask::getAvailableTargetNode(int maxLevels) {
    if (iCurrentLv < 0 || iCurrentLv >= kLevels) {
        return nullptr;
    }
    // Steps past the node returned last time, so a node that failed is not handed out again by
    // this cursor.
    ++aiLvIndex[iCurrentLv];
    for (;;) {
        KXTreeNode* node = nodeAtCursor();
        if (node != nullptr) {
            // Loaded nodes count as well: their children may still need loading, so the next level
            // has to be visited.
            bHasNodeInCurrentLv = 1;
            if (!IsNodeLoaded(node)) {
                return node;
            }
        }
        // Carries like an odometer. At level 1 with two roots and three children under the first,
        // {0, 3} is past the end: index 1 becomes -1, index 0 becomes 1, and the increment below
        // gives {1, 0}, the first child of the second root.
        for (int i = iCurrentLv; i >= 0; --i) {
            if (aiLvIndex[i] < aiLvCount[i]) {
                continue;
            }
            // The current level restarts at -1 because the increment at the end of the loop brings
            // it to 0; the levels above get no such increment and restart at 0.
            aiLvIndex[i] = i == iCurrentLv ? -1 : 0;
            if (i > 0) {
                ++aiLvIndex[i - 1];
                continue;
            }
            KXWLogPrint(ZORVA_LOG_MODULE, 3,
                        "GetAvailableTargetNode iCurrentLv: %d, bHasNodeInCurrentLv: %d\n",
                        iCurrentLv, bHasNodeInCurrentLv);
            // Reached only when the root index itself ran out, which means the whole level has
            // been visited.
            if (iCurrentLv + 1 >= maxLevels || !bHasNodeInCurrentLv) {
                return nullptr;
            }
            ++iCurrentLv;
            for (int upper = 0; upper < iCurrentLv; ++upper) {
                aiLvIndex[upper] = 0;
            }
            bHasNodeInCurrentLv = 0;
        }
        ++aiLvIndex[iCurrentLv];
    }
}
