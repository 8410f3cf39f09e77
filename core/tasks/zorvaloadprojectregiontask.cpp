/*
 * Loads a tree of projects, regions and devices from the platform, either whole (mode 0) or for
 * one named node (modes 1 and 2). Execute is called again and again; poll gives each link one turn
 * to send, to look for its reply or to pick a node. Links share the pending level lists and the
 * queue of requested nodes, both under pendingLock_, while the tree has its own lock in the device
 * list context. A node's children are asked for first, then its content; after that it is reported
 * and its children join the pending lists. Nodes whose stored copy is current come from the store
 * instead.
 */
#include "core/tasks/zorvaloadprojectregiontask.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "core/tasks/zorvaloadnodestask.h"
#include "core/tasks/zorvaloadregionstask.h"
#include "core/tasks/zorvaregiondevicemaker.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

// kStatePoll is a value of the task's iState, the other three are values of a link's iLinkState. A
// link goes from send to wait and then back to send or to idle.
enum : int32_t { kStatePoll = 16, kLinkSend = 17, kLinkWait = 18, kLinkIdle = 19 };
// The numbers are not the order: a region's statistics come first, then its devices, then the
// storages, because the storage request needs the ids of the devices just received.
enum : int32_t { kStageStatistics = 1, kStageStorages = 2, kStageDevices = 3 };
// A link makes either the single full pass or the preview pass followed by the playback pass. The
// counts pass follows the last region pass of a project when resource info is wanted.
enum : int32_t { kPassPreview = 1, kPassPlayback = 2, kPassAll = 4, kPassCounts = 5 };
// Levels above this are not opened for children; such a node gets its content only.
constexpr int kDeepestOpened = 4;

// Gives null for a null node as well as for a node of another type, so callers may use it as the
// type test.
ZorvaProject* asProject(KXTreeNode* node) {
    return dynamic_cast<ZorvaProject*>(node);
}
ZorvaRegion* asRegion(KXTreeNode* node) {
    return dynamic_cast<ZorvaRegion*>(node);
}

// Whatever is not a project counts as a region, a null node included, so callers test for null
// first.
int32_t nodeKind(KXTreeNode* node) {
    return asProject(node) != nullptr ? ZORVA_NODE_PROJECT : ZORVA_NODE_REGION;
}

// The text returned lies inside the node and is gone once the node is deleted.
const char* nodeId(KXTreeNode* node) {
    if (ZorvaProject* p = asProject(node)) {
        return p->ProjectID;
    }
    if (ZorvaRegion* r = asRegion(node)) {
        return r->RegionID;
    }
    return nullptr;
}

// Takes every id under the node (child projects, regions, sub-regions, their devices) out of
// the context's indexes; the caller holds the tree lock and deletes the children afterwards.
void forgetChildren(ZorvaDeviceListContext* devices, KXTreeNode* node) {
    // Goes down before removing the child itself, because the child's id and lists are still
    // needed. The node passed in keeps its own index entry and its own devices: linkNodeFailed
    // takes those devices out separately.
    for (int32_t i = 0; i < node->GetChildCount(); ++i) {
        KXTreeNode* child = node->children.Get(i);
        forgetChildren(devices, child);
        if (ZorvaProject* p = asProject(child)) {
            devices->RemoveProject(p->ProjectID, 0);
        } else if (ZorvaRegion* r = asRegion(child)) {
            for (int32_t d = 0; d < r->GetDeviceCount(); ++d) {
                // The 0 tells the context not to take the tree lock, which the caller already
                // holds.
                devices->RemoveDevice(r->deviceList.Get(d)->pcDeviceID, 0);
            }
            devices->RemoveRegion(r->RegionID, 0);
        }
    }
}

// Moves the rows out of a list the store filled: the caller takes each one over.
template <typename T>
std::vector<T*> takeRows(KXArrayList<T>* list) {
    std::vector<T*> rows;
    for (int32_t i = 0; i < list->Count(); ++i) {
        rows.push_back(list->Get(i));
    }
    // The rows are used after the list has gone out of scope, so the list must let go of them here
    // without deleting them.
    list->Free(false);
    return rows;
}

}  // namespace

ZorvaLoadProjectRegionTask::ZorvaLoadProjectRegionTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context) {}

ZorvaLoadProjectRegionTask::~ZorvaLoadProjectRegionTask() {
    KXTHREADTASK* next = pFollowUpTask;
    pFollowUpTask = nullptr;
    if (next != nullptr) {
        if (pAppContext == nullptr) {
            // With no context there is no executor to hand the task to, so it is deleted here,
            // where it is still owned.
            delete next;
        } else if (pAppContext->SubmitExecutorTask(next, 1, 1) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to submit the follow-up load\n");
        }
    }
}

void ZorvaLoadProjectRegionTask::SetFollowUpTask(KXTHREADTASK* task) {
    // A follow-up set earlier and not yet submitted is dropped: one task is kept at a time. The
    // task passed in must therefore not be the one already held.
    delete pFollowUpTask;
    pFollowUpTask = task;
}

// A missing context or account counts as not cloud. For a cloud account each node is loaded from
// the server, the selection reply is not read and no first project is selected.
bool ZorvaLoadProjectRegionTask::isCloud() {
    ZorvaAccountContext* account =
        pAppContext != nullptr ? pAppContext->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

// The 1 makes the context take the tree lock itself. A type that is neither project nor region
// finds nothing, which makes AppendRequestedNode refuse it.
KXTreeNode* ZorvaLoadProjectRegionTask::findNode(const char* id, int32_t nodeType) {
    if (nodeType == ZORVA_NODE_PROJECT) {
        return pDeviceListContext->FindProject(id, 1);
    }
    if (nodeType == ZORVA_NODE_REGION) {
        return pDeviceListContext->FindRegion(id, 1);
    }
    return nullptr;
}

int ZorvaLoadProjectRegionTask::AppendRequestedNode(const char* id, int32_t nodeType) {
    // Requests are served by takeNextNode, which runs in mode 0 alone, so a single-node load
    // refuses them. The result is 0 when the node was queued and -1 otherwise.
    if (id == nullptr || id[0] == '\0' || iMode != 0 || pDeviceListContext == nullptr) {
        return -1;
    }
    // Only the id is kept: this thread must not hold on to a node the executor may free.
    if (findNode(id, nodeType) == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(pendingLock_);
    // pendingLevels_ is a list of lists: once sized it keeps its size even when no node waits. It
    // is empty just until the walk knows its starting level, and until then no request is taken.
    // The check and the append share one lock, so stop cannot close the queue between them.
    if (!accepting_ || pendingLevels_.empty()) {
        return -1;
    }
    // The length is bounded by the size of an id field, so a longer text is cut instead of being
    // read to its end.
    requested_.push_back(Requested{std::string(id, strnlen(id, ZORVA_TREE_ID_SIZE - 1)), nodeType});
    return 0;
}

// ---- messages ----

void ZorvaLoadProjectRegionTask::postLinkMessage(ZorvaSingleCommInfo_s& link, int value,
                                                 const char* text) {
    // A node's message carries the link's own result; the task's is put back afterwards.
    const int32_t error = iError;
    const int32_t rval = iRval;
    iError = link.iError;
    iRval = link.iRval;
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_TEXT, value, -1, text);
    iError = error;
    iRval = rval;
}

// Posts an outcome that is not a link's last reply, such as a requested node that is already
// loaded or has left the tree. The code replaces iError for this one message, so it does not reach
// the result that stop posts.
void ZorvaLoadProjectRegionTask::postTaskMessage(int value, const char* text, int32_t code) {
    const int32_t error = iError;
    const int32_t rval = iRval;
    iError = code;
    iRval = 0;
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_TEXT, value, -1, text);
    iError = error;
    iRval = rval;
}

// ---- state machine ----

int ZorvaLoadProjectRegionTask::Execute() {
    // Each call does one small step and returns, 0 to be called again and -1 when the task is
    // over. All links thus advance on one thread without blocking each other.
    switch (iState) {
        case APP_EXECUTOR_TASK_STATE_START:
            start();
            // start may already have ended the load, for example for an unknown project. Without
            // this test the stop would be overwritten and polling would begin.
            if (iState != STATE_STOP) {
                iState = kStatePoll;
            }
            return 0;
        case kStatePoll:
            poll();
            return 0;
        case STATE_STOP:
            stop();
            return -1;
        default:
            // An unknown state goes through stop, so the final message is still posted.
            iState = STATE_STOP;
            return 0;
    }
}

void ZorvaLoadProjectRegionTask::resetLink(ZorvaSingleCommInfo_s& link) {
    // Puts a link at the first pass and the first stage. Bit 1 of iOptions lets it ask for
    // storages; linkNodeFailed clears the bit when the server refuses them.
    link.iViewPass = startPass();
    link.iContentStage = startStage();
    link.iOptions = 1;
}

void ZorvaLoadProjectRegionTask::start() {
    if (pDeviceListContext == nullptr) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    // Modes 1 and 2 work on the one node named by pcNodeID with a single link. They use no pending
    // lists, so the queue for requests is closed at once.
    if (iMode != 0) {
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            accepting_ = false;
        }
        links.assign(1, ZorvaSingleCommInfo_s{});
        ZorvaSingleCommInfo_s& link = links[0];
        resetLink(link);
        // Mode 1 asks for the children and then for the content; mode 2 starts at the content and
        // leaves the children as they are.
        link.iStep = iMode == 1 ? ZORVA_LOAD_STEP_LEVEL_WALK : ZORVA_LOAD_STEP_DEVICES;
        link.pNode = iNodeType == ZORVA_NODE_PROJECT
                         ? static_cast<KXTreeNode*>(pDeviceListContext->FindProject(pcNodeID, 1))
                         : static_cast<KXTreeNode*>(pDeviceListContext->FindRegion(pcNodeID, 1));
        // The lookup above treats each type but project as a region, so the type itself is checked
        // here as well.
        if (link.pNode == nullptr ||
            (iNodeType != ZORVA_NODE_PROJECT && iNodeType != ZORVA_NODE_REGION)) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "node not found\n");
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return;
        }
        int32_t* loaded = asProject(link.pNode) != nullptr ? &asProject(link.pNode)->HasLoaded
                                                           : &asRegion(link.pNode)->HasLoaded;
        // A node that is already loaded ends mode 1 with code 0 and without a request; the end
        // message still goes out from stop.
        if (iMode == 1 && *loaded != 0) {
            iError = 0;
            Finish(-1);
            return;
        }
        // A refresh marks the node as not loaded while it runs. stop sets the mark again however
        // the refresh ended, since the old devices stay in the tree until a new list is committed.
        if (iMode == 2) {
            *loaded = 0;
        }
        return;
    }
    // A whole load starts from an empty tree. The pending lists hold plain pointers to nodes, so
    // they must be emptied together with it or they would point at deleted nodes.
    pDeviceListContext->ClearTree(1);
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pendingLevels_.clear();
        requested_.clear();
    }
    SetTimeout(60);
    // The vector gets its size here and must keep it during the load: poll holds references into
    // it, and sendLinkStep works out a link's index from its address.
    links.assign(ZORVA_LOAD_LINKS, ZorvaSingleCommInfo_s{});
    for (int i = 0; i < ZORVA_LOAD_LINKS; ++i) {
        resetLink(links[i]);
        // Just link 0 opens the tree, by the step set below. The others are meant for the walk and
        // find work once the pending lists fill.
        links[i].iStep = ZORVA_LOAD_STEP_LEVEL_WALK;
    }
    if (bProjectTree) {
        links[0].iStep = ZORVA_LOAD_STEP_ROOT;
        std::lock_guard<std::mutex> guard(pendingLock_);
        // Project levels start at 1 here. With offset 1 a root of level 1 goes to list 1 and a
        // node of level 8 to list 8, the last; deeper nodes join list 8. enqueue does not use list
        // 0.
        pendingLevels_.resize(9);
        iLevelOffset = 1;
        return;
    }
    links[0].iStep = ZORVA_LOAD_STEP_SELECT_PROJECT;
    ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
    if (pcProjectID[0] == '\0' || cache == nullptr) {
        iError = ZORVA_EC_UNKNOWN_PROJECT;
        Finish(-1);
        return;
    }
    // The name is copied while the cache is locked. After Unlock the pointer serves just as the
    // sign of whether the project was found and is not read through again.
    cache->Lock();
    ZorvaProject* cached = cache->FindProject(pcProjectID, 0);
    char name[sizeof(cached->ProjectName)] = "";
    if (cached != nullptr) {
        std::snprintf(name, sizeof(name), "%s", cached->ProjectName);
    }
    cache->Unlock();
    if (cached == nullptr) {
        iError = ZORVA_EC_UNKNOWN_PROJECT;
        Finish(-1);
        return;
    }
    // The current project is changed in the context only when the id differs from the one already
    // set.
    if (std::strncmp(pcProjectID, pDeviceListContext->GetCurrentProject()->projectId,
                     ZORVA_TREE_ID_SIZE) != 0) {
        pAppContext->SetCurrentProjectAndName(pcProjectID, name);
    }
}

void ZorvaLoadProjectRegionTask::goIdle(ZorvaSingleCommInfo_s& link) {
    // pNode is left as it is: stop reads it in mode 2, and takeNextNode clears it before the link
    // picks another node.
    link.iCommID = ZORVA_NO_COMM_ID;
    link.iLinkState = kLinkIdle;
    link.iStep = -1;
}

void ZorvaLoadProjectRegionTask::goStep(ZorvaSingleCommInfo_s& link, int step) {
    // A negative step is how callers say that the link has nothing to go on with.
    if (step < 0) {
        goIdle(link);
        return;
    }
    link.iStep = step;
    link.iLinkState = kLinkSend;
}

void ZorvaLoadProjectRegionTask::poll() {
    // Each link gets one turn per call. The loop also ends when a link has finished the task,
    // because the tree may have been cleared and the links after it must not go on.
    for (size_t i = 0; i < links.size() && iState == kStatePoll; ++i) {
        ZorvaSingleCommInfo_s& link = links[i];
        const int index = static_cast<int>(i);
        switch (link.iLinkState) {
            case kLinkSend:
                iInternalRequestID = 0;
                link.iCommID = sendLinkStep(link);
                // ZORVA_NO_COMM_ID means that nothing was sent and that the send code has already
                // set the link's next state, so it must not be treated as a failed send.
                if (link.iCommID != ZORVA_NO_COMM_ID) {
                    afterSendLink(link, index);
                }
                break;
            case kLinkWait:
                if (link.iCommID == ZORVA_NO_COMM_ID || waitLink(link, index)) {
                    if (iMode == 0) {
                        onLinkResponse(link, index);
                    } else {
                        onLinkResponseSingle(link);
                    }
                }
                break;
            case kLinkIdle:
                // Idle links look for work again in each pass, since a reply to another link or a
                // new request may have brought nodes. In modes 1 and 2 an idle link stays idle,
                // which ends the task.
                if (iMode == 0 && nextLinkNode(link, index) != 0) {
                    afterSendLink(link, index);
                }
                break;
            default:
                link.iLinkState = kLinkIdle;
                link.iError = ZORVA_EC_FAILED;
                break;
        }
    }
    if (iState != kStatePoll) {
        return;
    }
    // One link that still sends or waits keeps the load open, because its reply may bring more
    // nodes. The load ends in the first pass that leaves them all idle.
    for (const ZorvaSingleCommInfo_s& link : links) {
        if (link.iLinkState != kLinkIdle) {
            return;
        }
    }
    Finish(-1);
}

void ZorvaLoadProjectRegionTask::afterSendLink(ZorvaSingleCommInfo_s& link, int index) {
    // Ids of real requests start at 1. Lower values are send errors and are mapped to the task's
    // codes.
    if (link.iCommID < 1) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to send command :%d\n", index);
        link.iError = ZorvaUtils::MapCommError(link.iCommID);
        link.iRval = 0;
        // Without the selected project or the roots there is nothing to walk, so this ends the
        // whole load and not just one node.
        if (link.iStep == ZORVA_LOAD_STEP_SELECT_PROJECT || link.iStep == ZORVA_LOAD_STEP_ROOT) {
            pDeviceListContext->ClearTree(1);
            iError = link.iError;
            Finish(-1);
            goIdle(link);
            return;
        }
        KXTreeNode* node = link.pNode;
        // A node whose request could not go out is reported with the send code, so that no
        // node the caller waits for stays unreported; the load then ends with -11.
        if (iMode == 0 && node != nullptr) {
            linkNodeFailed(link, -1, (link.bFromRequestList ? 2 : 8));
        }
        goIdle(link);
        return;
    }
    link.iLinkState = kLinkWait;
    // The start time belongs to the task and not to the link, so a request sent by any link
    // restarts the clock for all of them.
    ResetStartTime();
}

// True means that a reply was taken and the link holds its result. False means either that the
// link still waits or that it was set idle after a queue error; the caller does nothing in both
// cases.
bool ZorvaLoadProjectRegionTask::waitLink(ZorvaSingleCommInfo_s& link, int index) {
    if (CheckTimeout() != 0) {
        return false;
    }
    ZorvaResultMessage reply{};
    const int waited = ZorvaUtils::Wait(link.iCommID, 0, &reply.msg, pAppContext->GetCommQueue(1));
    // No reply yet: the link stays in its wait state and is looked at again in the next poll.
    if (waited == -2) {
        return false;
    }
    if (waited != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get rsp, queue access error :%d\n", waited);
        link.iError = waited;
        iError = waited;
        goIdle(link);
        (void)index;
        return false;
    }
    link.iError = ZorvaUtils::MapCommError(reply.msg.iParam0);
    link.iRval = reply.msg.iParam1;
    reply.GetExtraText(pAppContext->GetErrorMessageStash(), link.pcResultText,
                       sizeof(link.pcResultText));
    // The exchange worked but the server refused the request. The link gets a code of its own for
    // this, and iRval keeps the server's value, which linkNodeFailed needs to recognise the
    // refusal of storages.
    if (link.iError == 0 && link.iRval != 0) {
        link.iError = ZORVA_EC_PEER_ERROR;
    }
    // A single-node load ends with its node's code; a whole-tree load keeps node failures to
    // the node's message and its final -11, so a refusal that the link absorbs (storages) or a
    // later success leaves no stale code behind.
    if (iMode != 0) {
        iError = link.iError;
        iRval = link.iRval;
    }
    iCommID = link.iCommID;
    return true;
}

// ---- pending nodes ----

int ZorvaLoadProjectRegionTask::nodeLevel(KXTreeNode* node) {
    // A region's level counts from its project. A region of level 1 in a project of level 2 has
    // level 3 in the tree. The node must be a project or a region; -1 means that the region's
    // project is not in the tree.
    if (ZorvaProject* p = asProject(node)) {
        return p->ProjectLv;
    }
    ZorvaRegion* r = asRegion(node);
    ZorvaProject* project = pDeviceListContext->FindProject(r->ProjectID, 1);
    return project != nullptr ? project->ProjectLv + r->RegionLv : -1;
}

void ZorvaLoadProjectRegionTask::enqueue(KXTreeNode* node) {
    const int level = nodeLevel(node);
    if (level < 0) {
        return;  // a region whose project the tree does not know
    }
    std::lock_guard<std::mutex> guard(pendingLock_);
    if (pendingLevels_.size() < 2) {
        pendingLevels_.resize(2);
    }
    // A node deeper than the last list waits in it: it is still loaded and reported.
    const int last = static_cast<int>(pendingLevels_.size()) - 1;
    // For a selected project of level 3 there are 7 lists and the offset is 3. The project goes to
    // list 3 + 1 - 3 = 1, its first regions, at level 4, to list 2, and a node of level 9 would
    // get 7 and is held to 6. The lower bound of 1 catches a level below the offset.
    const int index = std::max(1, std::min(last, level + 1 - iLevelOffset));
    pendingLevels_[static_cast<size_t>(index)].push_back(node);
}

void ZorvaLoadProjectRegionTask::enqueueChildren(KXTreeNode* node) {
    for (int32_t i = 0; i < node->GetChildCount(); ++i) {
        enqueue(node->children.Get(i));
    }
}

KXTreeNode* ZorvaLoadProjectRegionTask::takeNextNode(ZorvaSingleCommInfo_s& link, int index) {
    link.pNode = nullptr;
    link.bFromRequestList = 0;
    for (;;) {
        KXTreeNode* node = nullptr;
        bool fromRequests = false;
        // The request is moved out under the lock and looked up after it is released, so the tree
        // lock is not taken while pendingLock_ is held.
        Requested request;
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            if (!requested_.empty()) {
                request = std::move(requested_.front());
                requested_.pop_front();
                fromRequests = true;
            }
            // Requests go ahead of the lists, and the lists are searched from the top level down.
            // Nodes near the root are therefore started before deeper ones, and a request gets the
            // next link that looks for work.
            for (size_t k = 0; k < pendingLevels_.size() && node == nullptr && !fromRequests; ++k) {
                if (!pendingLevels_[k].empty()) {
                    node = pendingLevels_[k].front();
                    pendingLevels_[k].pop_front();
                }
            }
        }
        if (fromRequests) {
            // The loader frees nodes only on this thread: the node found stays while it is used.
            node = findNode(request.id.c_str(), request.type);
            if (node == nullptr) {
                // The caller was told its node went into this load: it hears back even though
                // the tree lost the node meanwhile.
                postTaskMessage(2 | request.type, request.id.c_str(), ZORVA_EC_FAILED);
                continue;
            }
        }
        // Both the requests and the level lists are empty, at least for now.
        if (node == nullptr) {
            return nullptr;
        }
        const int32_t loaded =
            asProject(node) != nullptr ? asProject(node)->HasLoaded : asRegion(node)->HasLoaded;
        if (loaded != 0) {
            if (fromRequests) {
                postTaskMessage(2 | nodeKind(node), nodeId(node));
            }
            // A node of a level list that the user's request already loaded was reported
            // then: it is served once.
            continue;
        }
        // The same node can turn up twice, because a request does not take it out of its level
        // list. The link itself is left out of the search, as its own pNode was cleared above.
        bool held = false;
        for (size_t k = 0; k < links.size(); ++k) {
            held = held || (static_cast<int>(k) != index && links[k].pNode == node);
        }
        if (held) {
            continue;  // another link has it: one link per node
        }
        link.pNode = node;
        // Decides the kind in the node's report: 2 for a requested node, 8 for one the walk came
        // to.
        link.bFromRequestList = fromRequests ? 1 : 0;
        return node;
    }
}

// Returns 1 when a send was tried, with its id or error in iCommID for afterSendLink. Returns 0
// when the link was set idle or already has its next step.
int ZorvaLoadProjectRegionTask::nextLinkNode(ZorvaSingleCommInfo_s& link, int index) {
    for (;;) {
        KXTreeNode* node = takeNextNode(link, index);
        if (node == nullptr) {
            goIdle(link);
            return 0;
        }
        const int32_t outOfDate =
            asProject(node) != nullptr ? asProject(node)->outOfDate : asRegion(node)->outOfDate;
        // The stored copy is as new as the server's, so the node and all stored below it are
        // loaded without a request. Just this node is reported and no children are queued, as they
        // are loaded already.
        if (!outOfDate) {
            link.iError = loadStoredSubtree(node);
            link.iRval = 0;
            reportLinkNode(link, false);
            link.pNode = nullptr;
            continue;
        }
        link.bResend = 0;
        link.iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
        // A node of level 4 is still asked for its children. One of level 5 goes straight to its
        // content.
        if (nodeLevel(node) > kDeepestOpened) {
            link.iStep = ZORVA_LOAD_STEP_DEVICES;
            link.iCommID = sendContent(link, index);
        } else {
            link.iStep = ZORVA_LOAD_STEP_LEVEL_WALK;
            link.iCommID = sendLinkStep(link);
        }
        if (link.iCommID == ZORVA_NO_COMM_ID) {
            // Nothing had to be asked (the node ended at once); the link goes on.
            if (link.iLinkState == kLinkSend) {
                return 0;
            }
            continue;
        }
        return 1;
    }
}

// ---- sending ----

int32_t ZorvaLoadProjectRegionTask::sendLinkStep(ZorvaSingleCommInfo_s& link) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    const int index = static_cast<int>(&link - links.data());
    if (comm == nullptr) {
        return ZORVA_EC_FAILED;
    }
    switch (link.iStep) {
        case ZORVA_LOAD_STEP_SELECT_PROJECT:
            return comm->SetCurrentProject(pcProjectID, queue);
        case ZORVA_LOAD_STEP_ROOT:
            return comm->GetRootProjects(queue);
        case ZORVA_LOAD_STEP_LEVEL_WALK: {
            // A link that has just ended a node comes back here without one and takes the next.
            // Unlike nextLinkNode this handles a single node: after one from the store the link
            // goes idle, and the idle branch of poll picks up from there.
            if (iMode == 0 && link.pNode == nullptr) {
                KXTreeNode* node = takeNextNode(link, index);
                if (node == nullptr) {
                    goIdle(link);
                    return ZORVA_NO_COMM_ID;
                }
                const int32_t outOfDate = asProject(node) != nullptr ? asProject(node)->outOfDate
                                                                     : asRegion(node)->outOfDate;
                if (!outOfDate) {
                    link.iError = loadStoredSubtree(node);
                    link.iRval = 0;
                    reportLinkNode(link, false);
                    link.pNode = nullptr;
                    goIdle(link);
                    return ZORVA_NO_COMM_ID;
                }
                link.iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
                if (nodeLevel(node) > kDeepestOpened) {
                    link.iStep = ZORVA_LOAD_STEP_DEVICES;
                    return sendContent(link, index);
                }
            }
            KXTreeNode* node = link.pNode;
            if (node == nullptr) {
                goIdle(link);
                return ZORVA_NO_COMM_ID;
            }
            if (ZorvaProject* p = asProject(node)) {
                KXWLogPrint(ZORVA_LOG_MODULE, 3, "iIndex: %d Get projectID: %s\n", index,
                            p->ProjectID);
                return comm->GetProjectChildren(p->ProjectID, queue);
            }
            ZorvaRegion* r = asRegion(node);
            // The tree keeps region ids as text, written by makeRegion from a number, while these
            // requests take the number.
            const int id = KXWAtoi(r->RegionID);
            if (link.iViewPass == kPassAll) {
                KXWLogPrint(ZORVA_LOG_MODULE, 3, "iIndex: %d Get all regions in regionID: %d\n",
                            index, id);
                return comm->GetRegionChildren(id, queue);
            }
            KXWLogPrint(ZORVA_LOG_MODULE, 3,
                        link.iViewPass == kPassPreview
                            ? "iIndex: %d Get preview regions in regionID: %d\n"
                            : "iIndex: %d Get playback regions in regionID: %d\n",
                        index, id);
            // The filtered request answers for one permission at a time, 0 for preview and 1 for
            // playback. That is why two passes are needed where the full pass needs one.
            return comm->GetRegionChildrenExcludeEmptyWithPermission(
                id, link.iViewPass == kPassPreview ? 0 : 1, queue);
        }
        case ZORVA_LOAD_STEP_DEVICES:
            // An idle link or one without a node has no content to ask for, and sendContent would
            // use the missing node.
            if (link.iLinkState == kLinkIdle || link.pNode == nullptr) {
                return ZORVA_NO_COMM_ID;
            }
            return sendContent(link, index);
        default:
            goIdle(link);
            return ZORVA_NO_COMM_ID;
    }
}

int32_t ZorvaLoadProjectRegionTask::sendContent(ZorvaSingleCommInfo_s& link, int index) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    if (comm == nullptr) {
        return ZORVA_EC_FAILED;
    }
    // A project's content is its top regions, pass by pass, and then the counts. A region's
    // content goes by iContentStage instead.
    if (ZorvaProject* p = asProject(link.pNode)) {
        switch (link.iViewPass) {
            case kPassAll:
                KXWLogPrint(ZORVA_LOG_MODULE, 3, "iIndex: %d Get all regions in root\n", index);
                return comm->GetRootRegions(p->ProjectID, 0, queue);
            case kPassCounts:
                return comm->GetAllResourceInfo(p->ProjectID, 1, queue);
            default:
                KXWLogPrint(ZORVA_LOG_MODULE, 3,
                            link.iViewPass == kPassPreview
                                ? "iIndex: %d Get preview regions in root\n"
                                : "iIndex: %d Get playback regions in root\n",
                            index);
                return comm->GetRootRegionsExcludeEmptyWithPermission(
                    p->ProjectID, 0, link.iViewPass == kPassPreview ? 0 : 1, queue);
        }
    }
    ZorvaRegion* region = asRegion(link.pNode);
    const int id = KXWAtoi(region->RegionID);
    if (link.iContentStage == kStageStatistics) {
        return comm->GetRegionStatistics(region->RegionID, 1, queue);
    }
    if (link.iContentStage == kStageDevices) {
        static const int32_t kPermissions[] = {0, 1, 2};
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "iIndex: %d Get devices in regionID: %d\n", index, id);
        return comm->GetDeviceInRegionWithPermission(id, kPermissions, 3, queue);
    }
    // A refresh gathers its devices in privateDevices, so the tree shows the old ones until
    // commitDeviceList exchanges them.
    KXArrayList<ZorvaRegionDevice>* devices =
        iMode == 2 ? &privateDevices : region->GetDeviceList();
    if ((link.iOptions & 1) != 0 && devices->Count() > 0) {
        // The ids are gathered once per region, before the first batch; later batches go on from
        // iStorageDevIDSent. Devices without permission bit 2 are left out.
        if (link.iStorageDevIDCount == 0 && link.pllStorageDevIDs.empty()) {
            for (int32_t i = 0; i < devices->Count(); ++i) {
                if ((devices->Get(i)->iPermission & 2) != 0) {
                    link.pllStorageDevIDs.push_back(
                        std::strtoll(devices->Get(i)->pcDeviceID, nullptr, 10));
                }
            }
            link.iStorageDevIDCount = static_cast<int32_t>(link.pllStorageDevIDs.size());
            link.iStorageDevIDSent = 0;
        }
        // Storages are asked for in batches. With two full batches and one id more there are three
        // requests, the last for a single device.
        if (link.iStorageDevIDSent < link.iStorageDevIDCount) {
            const int32_t n =
                std::min(ZORVA_STORAGE_BATCH, link.iStorageDevIDCount - link.iStorageDevIDSent);
            KXWLogPrint(ZORVA_LOG_MODULE, 3, "iIndex: %d Get storages of devices in regionID: %d\n",
                        index, id);
            const int32_t sent = comm->GetStoragesById(
                link.pllStorageDevIDs.data() + link.iStorageDevIDSent, n, queue);
            link.iStorageDevIDSent += n;
            return sent;
        }
    }
    // Nothing to ask: the region's content is done.
    link.pllStorageDevIDs.clear();
    link.iStorageDevIDCount = 0;
    link.iStorageDevIDSent = 0;
    link.iError = 0;
    link.iRval = 0;
    // Reached when the region has no devices, when none has permission bit 2, when storages are
    // switched off, or when each batch has been sent.
    region->HasLoaded = 1;
    // An empty list is committed too, so devices that the server no longer lists leave the tree.
    if (iMode == 2) {
        commitDeviceList(region);
    }
    link.iContentStage = startStage();
    // In mode 0 this reports the region, queues its sub-regions and sets the link's next step. The
    // return value below then tells the caller to leave that state alone.
    if (iMode == 0) {
        linkNodeContentDone(link);
    } else {
        goIdle(link);
    }
    return ZORVA_NO_COMM_ID;
}

// ---- replies ----

void ZorvaLoadProjectRegionTask::onLinkResponseSingle(ZorvaSingleCommInfo_s& link) {
    if (link.iError != 0) {
        linkNodeFailed(link, -1, 0);
        goIdle(link);
        return;
    }
    // Runs the one node of modes 1 and 2: children, then content. ZORVA_LOAD_RESEND repeats the
    // step with the pass or stage that the handler has just moved on. Other codes become the
    // result of the task, and the link goes idle.
    if (link.iStep == ZORVA_LOAD_STEP_LEVEL_WALK) {
        const int r = onChildren(link);
        if (r == 0) {
            goStep(link, ZORVA_LOAD_STEP_DEVICES);
        } else if (r != ZORVA_LOAD_RESEND) {
            link.iError = r;
            iError = r;
            linkNodeFailed(link, -1, 0);
        } else {
            goStep(link, ZORVA_LOAD_STEP_LEVEL_WALK);
        }
        return;
    }
    const int r = onContent(link);
    if (r == 0) {
        goIdle(link);
    } else if (r == ZORVA_LOAD_RESEND) {
        goStep(link, ZORVA_LOAD_STEP_DEVICES);
    } else {
        link.iError = r;
        iError = r;
        linkNodeFailed(link, -1, 0);
    }
}

void ZorvaLoadProjectRegionTask::onLinkResponse(ZorvaSingleCommInfo_s& link, int index) {
    (void)index;
    // The step is kept in a copy because the handlers below change the link's own.
    const int step = link.iStep;
    if (link.iError != 0) {
        // A failed selection or root request leaves no tree to walk, so the tree is emptied and
        // the load ends with this error. Other failures cost one node and the walk goes on.
        if (step == ZORVA_LOAD_STEP_SELECT_PROJECT || step == ZORVA_LOAD_STEP_ROOT) {
            pDeviceListContext->ClearTree(1);
            iError = link.iError;
            iRval = link.iRval;
            Finish(-1);
            return;
        }
        // After failed content the link goes back to iStageStep, the walk step, so it takes
        // another node and does not ask for content again.
        linkNodeFailed(link, step == ZORVA_LOAD_STEP_DEVICES ? link.iStageStep : step,
                       link.bFromRequestList ? 2 : 8);
        return;
    }
    switch (step) {
        case ZORVA_LOAD_STEP_SELECT_PROJECT:
            onSelected(link);
            return;
        case ZORVA_LOAD_STEP_ROOT:
            onRoots(link);
            return;
        case ZORVA_LOAD_STEP_LEVEL_WALK: {
            const int r = onChildren(link);
            link.bResend = r == ZORVA_LOAD_RESEND ? 1 : 0;
            link.iStageStep = ZORVA_LOAD_STEP_LEVEL_WALK;
            if (r == 0) {
                goStep(link, ZORVA_LOAD_STEP_DEVICES);
            } else if (r == ZORVA_LOAD_RESEND) {
                goStep(link, ZORVA_LOAD_STEP_LEVEL_WALK);
            } else {
                link.iError = r;
                linkNodeFailed(link, ZORVA_LOAD_STEP_LEVEL_WALK, link.bFromRequestList ? 2 : 8);
            }
            return;
        }
        case ZORVA_LOAD_STEP_DEVICES: {
            const int r = onContent(link);
            if (r == 0) {
                // The children are queued only once the node's own content is in and its report is
                // posted, so a parent's message goes out before those of its children.
                reportLinkNode(link, true);
                link.bResend = 0;
                // Cleared before the step changes: the walk step takes a new pending node only
                // when the link has none.
                link.pNode = nullptr;
                goStep(link, link.iStageStep);
            } else if (r == ZORVA_LOAD_RESEND) {
                goStep(link, ZORVA_LOAD_STEP_DEVICES);
            } else {
                link.iError = r;
                linkNodeFailed(link, link.iStageStep, link.bFromRequestList ? 2 : 8);
            }
            return;
        }
        default:
            goIdle(link);
    }
}

ZorvaProject* ZorvaLoadProjectRegionTask::makeProject(const KXWZorvaProject_s& record) {
    auto* project = new (std::nothrow) ZorvaProject();
    if (project == nullptr) {
        return nullptr;
    }
    project->ProjectOrder = record.iOrder;
    project->ProjectLv = record.iLevel;
    project->HasChildren = record.iHasChildren;
    std::snprintf(project->ProjectID, sizeof(project->ProjectID), "%s", record.szProjectId);
    std::snprintf(project->ProjectName, sizeof(project->ProjectName), "%s", record.szProjectName);
    std::snprintf(project->parentId, sizeof(project->parentId), "%s", record.szParentId);
    project->UpdateTime = record.llUpdateTime;
    // The server must be asked when it is forced, for a cloud account, when the record has no time
    // to compare, or when the whole tree must be reloaded. Only if none of these holds is the
    // store read.
    int outOfDate = bForceServerLoad || isCloud() || !record.iHasUpdateTime ||
                    pDeviceListContext->NeedsTreeReload();
    if (!outOfDate) {
        KXArrayList<ZorvaProject> stored;
        pDeviceListContext->LoadProjectFromDB(&stored, record.szProjectId, bLoadAll);
        const ZorvaProject* row = stored.Get(0);
        // Without a stored row the node is out of date. A row of time 100 is current for a record
        // of time 100 and out of date for one of time 101.
        outOfDate = row == nullptr || row->UpdateTime < record.llUpdateTime;
    }
    project->outOfDate = outOfDate ? 1 : 0;
    return project;
}

ZorvaRegion* ZorvaLoadProjectRegionTask::makeRegion(const KXWZorvaRegion_s& record) {
    // The region belongs to the caller until the tree takes it over. Null means that there was no
    // memory, and callers then skip the record.
    auto* region = new (std::nothrow) ZorvaRegion();
    if (region == nullptr) {
        return nullptr;
    }
    region->RegionOrder = record.iOrder;
    region->RegionLv = record.iLevel;
    region->SysType = record.iSysType;
    region->HasChildren = record.iHasChildren;
    // The number becomes text here because the tree and the store look regions up by text.
    // sendLinkStep turns it back into a number.
    std::snprintf(region->RegionID, sizeof(region->RegionID), "%d", record.iRegionId);
    std::snprintf(region->RegionName, sizeof(region->RegionName), "%s", record.szRegionName);
    std::snprintf(region->ProjectID, sizeof(region->ProjectID), "%s", record.szProjectId);
    region->UpdateTime = record.llUpdateTime;
    // The same rule as for projects: a region is taken from the store only when its stored row is
    // at least as new as the record.
    int outOfDate = bForceServerLoad || isCloud() || !record.iHasUpdateTime ||
                    pDeviceListContext->NeedsTreeReload();
    if (!outOfDate) {
        KXArrayList<ZorvaRegion> stored;
        pDeviceListContext->LoadRegionFromDB(&stored, region->RegionID, bLoadAll);
        const ZorvaRegion* row = stored.Get(0);
        outOfDate = row == nullptr || row->UpdateTime < record.llUpdateTime;
    }
    region->outOfDate = outOfDate ? 1 : 0;
    return region;
}

void ZorvaLoadProjectRegionTask::onSelected(ZorvaSingleCommInfo_s& link) {
    ZorvaProject* node = nullptr;
    KXWZorvaProject_s record{};
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (!isCloud() && comm != nullptr && comm->OnSetCurrentProject(link.iCommID, &record) == 0 &&
        record.szProjectId[0] != '\0') {
        node = makeProject(record);
    }
    if (node == nullptr) {
        // A cloud account, or a reply that cannot be read: the cached project stands in.
        ZorvaProjectListCache* cache = pAppContext->GetProjectListCache();
        node = new (std::nothrow) ZorvaProject();
        // Reached when the server's project is not usable. If only the cache is missing, the new
        // node has no owner yet and is deleted here.
        if (node == nullptr || cache == nullptr) {
            delete node;
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return;
        }
        cache->Lock();
        ZorvaProject* cached = cache->FindProject(pcProjectID, 0);
        if (cached != nullptr) {
            node->ProjectOrder = cached->ProjectOrder;
            node->ProjectLv = cached->ProjectLv;
            node->HasChildren = cached->HasChildren;
            std::memcpy(node->ProjectID, cached->ProjectID, sizeof(node->ProjectID));
            std::memcpy(node->ProjectName, cached->ProjectName, sizeof(node->ProjectName));
            node->UpdateTime = cached->UpdateTime;
            auto* parent = dynamic_cast<ZorvaProject*>(cached->GetParent());
            // The parent's id is filled in only for a project below the top level whose parent in
            // the cache is itself a project.
            if (cached->ProjectLv > 1 && parent != nullptr) {
                std::memcpy(node->parentId, parent->ProjectID, sizeof(node->parentId));
            }
        } else {
            // The cache has lost the project since start looked it up, so the node carries nothing
            // but its id.
            std::snprintf(node->ProjectID, sizeof(node->ProjectID), "%s", pcProjectID);
        }
        cache->Unlock();
        node->outOfDate = 1;
    }
    node->HasLoaded = 0;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        // A project of level 3 gets 10 - 3 = 7 lists, a very deep one at least 2. From here on
        // AppendRequestedNode accepts nodes, as the lists are no longer empty.
        pendingLevels_.resize(static_cast<size_t>(std::max(2, 10 - node->ProjectLv)));
    }
    iLevelOffset = node->ProjectLv;
    pDeviceListContext->AddProject(node, nullptr, 1);
    // The tree may refuse a node, for instance when its id is already known. Finding this very
    // pointer under the id shows that the tree took it over; otherwise it still belongs to this
    // code and must be deleted. The same test follows the other additions to the tree.
    if (pDeviceListContext->FindProject(node->ProjectID, 1) != node) {
        delete node;
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    link.iError = 0;
    link.iRval = 0;
    // The root is announced before its contents arrive, so the caller can show it at once. It is
    // then queued like any other node, and this link takes it in its next step.
    if (node->outOfDate) {
        postTaskMessage(ZORVA_NODE_PROJECT | 1, "root");
        enqueue(node);
        goStep(link, ZORVA_LOAD_STEP_LEVEL_WALK);
        return;
    }
    // The stored copy is current, so the whole tree comes from the store. The message follows the
    // loading, and with nothing queued the link goes idle.
    loadStoredSubtree(node);
    node->HasLoaded = 1;
    postTaskMessage(ZORVA_NODE_PROJECT | 1, "root");
    goIdle(link);
}

void ZorvaLoadProjectRegionTask::onRoots(ZorvaSingleCommInfo_s& link) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXArrayList<KXWZorvaProject_s> records;
    // A reply that cannot be read counts like a failed request: without roots the load cannot go
    // on.
    if (comm == nullptr || comm->OnGetRootProjects(link.iCommID, &records) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get root projects\n");
        pDeviceListContext->ClearTree(1);
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    for (int32_t i = 0; i < records.Count(); ++i) {
        ZorvaProject* project = makeProject(*records.Get(i));
        if (project == nullptr) {
            continue;
        }
        pDeviceListContext->AddProject(project, nullptr, 1);
        if (pDeviceListContext->FindProject(project->ProjectID, 1) != project) {
            delete project;
        }
    }
    goStep(link, ZORVA_LOAD_STEP_LEVEL_WALK);
    postLinkMessage(link, ZORVA_NODE_PROJECT | 1, "root");
    // The roots are read back from the tree and not from the reply, so records that the tree
    // refused are not queued.
    KXArrayList<ZorvaProject>* roots = pDeviceListContext->GetChildProjects();
    for (int32_t i = 0; i < roots->Count(); ++i) {
        enqueue(roots->Get(i));
    }
    if (!isCloud() && bSelectFirstProject && roots->Count() > 0) {
        // The selection's reply is not awaited.
        comm->SetCurrentProject(roots->Get(0)->ProjectID, pAppContext->GetCommQueue(1));
    }
}

int ZorvaLoadProjectRegionTask::onRegionList(ZorvaSingleCommInfo_s& link,
                                             KXArrayList<KXWZorvaRegion_s>* records,
                                             ZorvaProject* project, ZorvaRegion* parent) {
    // Exactly one of project and parent is set, which decides where a region is added. The result
    // tells whether the tree took the region; if not, the caller deletes it.
    auto attach = [&](ZorvaRegion* region, int lock) {
        const int rc = project != nullptr
                           ? pDeviceListContext->AddRegionToProject(region, project, lock)
                           : pDeviceListContext->AddRegion(region, parent, lock);
        (void)rc;
        return pDeviceListContext->FindRegion(region->RegionID, lock) == region;
    };
    if (link.iViewPass == kPassAll || link.iViewPass == kPassPreview) {
        for (int32_t i = 0; i < records->Count(); ++i) {
            ZorvaRegion* region = makeRegion(*records->Get(i));
            if (region == nullptr) {
                continue;
            }
            // In the full pass a project's top regions get 7 and sub-regions 1. In the preview
            // pass each region gets 1, and the playback pass adds its bit later.
            region->Permission = link.iViewPass == kPassAll && project != nullptr ? 7 : 1;
            if (!attach(region, 1)) {
                delete region;
            }
        }
        if (link.iViewPass == kPassPreview) {
            // The same step is sent again, now for playback. This is how one step of a link covers
            // two requests.
            link.iViewPass = kPassPlayback;
            return ZORVA_LOAD_RESEND;
        }
        return 0;
    }
    // The playback pass mostly meets regions that the preview pass has added. A region in both
    // lists ends with permission 1 | 2 = 3, and one found here first is created. The lock is held
    // over search and change, so the calls inside pass 0.
    pDeviceListContext->LockTree();
    for (int32_t i = 0; i < records->Count(); ++i) {
        char id[ZORVA_TREE_ID_SIZE];
        std::snprintf(id, sizeof(id), "%d", records->Get(i)->iRegionId);
        ZorvaRegion* region = pDeviceListContext->FindRegion(id, 0);
        if (region == nullptr) {
            region = makeRegion(*records->Get(i));
            if (region == nullptr) {
                continue;
            }
            if (!attach(region, 0)) {
                delete region;
                continue;
            }
        }
        region->Permission |= 2;
    }
    // The filtered lists leave out empty regions, so the flag from the server's record is replaced
    // by whether any child really arrived.
    if (parent != nullptr) {
        parent->HasChildren = parent->GetChildCount() > 0 ? 1 : 0;
    }
    pDeviceListContext->UnlockTree();
    // The pass goes back to its start, since the region's parent step is over and the link's next
    // node begins with preview.
    link.iViewPass = kPassPreview;
    return 0;
}

int ZorvaLoadProjectRegionTask::onChildren(ZorvaSingleCommInfo_s& link) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    const int index = static_cast<int>(&link - links.data());
    if (comm == nullptr) {
        return ZORVA_EC_FAILED;
    }
    if (ZorvaProject* project = asProject(link.pNode)) {
        KXArrayList<KXWZorvaProject_s> records;
        if (comm->OnGetProjectChildren(link.iCommID, &records) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "iIndex: %d Failed to get children projects\n", index);
            return ZORVA_EC_FAILED;
        }
        for (int32_t i = 0; i < records.Count(); ++i) {
            ZorvaProject* child = makeProject(*records.Get(i));
            if (child == nullptr) {
                continue;
            }
            pDeviceListContext->AddProject(child, project, 1);
            if (pDeviceListContext->FindProject(child->ProjectID, 1) != child) {
                delete child;
            }
        }
        // Set before the project's regions have arrived. If they fail, linkNodeFailed takes the
        // mark back and empties the node.
        project->HasLoaded = 1;
        return 0;
    }
    ZorvaRegion* region = asRegion(link.pNode);
    KXArrayList<KXWZorvaRegion_s> records;
    // The reader must match the request. The pass is still the one used for sending, because it is
    // moved on only after the reply has been read.
    const int rc = link.iViewPass == kPassAll ? comm->OnGetRegionChildren(link.iCommID, &records)
                                              : comm->OnGetRegionChildrenExcludeEmptyWithPermission(
                                                    link.iCommID, &records);
    if (rc != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "iIndex: %d Failed to get children regions\n", index);
        link.iViewPass = startPass();
        return ZORVA_EC_FAILED;
    }
    return onRegionList(link, &records, nullptr, region);
}

int ZorvaLoadProjectRegionTask::onContent(ZorvaSingleCommInfo_s& link) {
    if (ZorvaProject* project = asProject(link.pNode)) {
        return onProjectContent(link, project);
    }
    return onRegionContent(link, asRegion(link.pNode));
}

int ZorvaLoadProjectRegionTask::onProjectContent(ZorvaSingleCommInfo_s& link,
                                                 ZorvaProject* project) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    const int index = static_cast<int>(&link - links.data());
    if (link.iViewPass == kPassCounts) {
        const int rc = comm->OnGetAllResourceInfo(link.iCommID, &project->DevNum,
                                                  &project->OfflineNum, &project->AbnormalNum);
        // The counts are the last pass of a project, so the link is put back to the first pass
        // whether or not the reply could be read.
        link.iViewPass = startPass();
        return rc != 0 ? ZORVA_EC_FAILED : 0;
    }
    KXArrayList<KXWZorvaRegion_s> records;
    const int rc = link.iViewPass == kPassAll
                       ? comm->OnGetRootRegions(link.iCommID, &records)
                       : comm->OnGetRootRegionsExcludeEmptyWithPermission(link.iCommID, &records);
    if (rc != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "iIndex: %d Failed to get root regions\n", index);
        link.iViewPass = startPass();
        return ZORVA_EC_FAILED;
    }
    const int r = onRegionList(link, &records, project, nullptr);
    if (r == ZORVA_LOAD_RESEND) {
        return r;
    }
    // After the last region pass: the device counts when asked for.
    if (bResourceInfo) {
        link.iViewPass = kPassCounts;
        return ZORVA_LOAD_RESEND;
    }
    link.iViewPass = startPass();
    return 0;
}

int ZorvaLoadProjectRegionTask::onRegionContent(ZorvaSingleCommInfo_s& link, ZorvaRegion* region) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    const int index = static_cast<int>(&link - links.data());
    if (link.iContentStage == kStageStatistics) {
        // The stage moves on before the reply is judged. On failure linkNodeFailed puts it back to
        // the first stage, so the next region does not start in the middle.
        link.iContentStage = kStageDevices;
        return comm->OnGetRegionStatistics(link.iCommID, &region->TotalMonitorNum,
                                           &region->OnlineMonitorNum) != 0
                   ? ZORVA_EC_FAILED
                   : ZORVA_LOAD_RESEND;
    }
    if (link.iContentStage == kStageDevices) {
        KXArrayList<KXWZorvaDevice_s> devices;
        if (comm->OnGetDeviceInRegionWithPermission(link.iCommID, &devices) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "iIndex: %d Failed to get preivew devices in region\n",
                        index);
            return ZORVA_EC_FAILED;
        }
        for (int32_t i = 0; i < devices.Count(); ++i) {
            const KXWZorvaDevice_s& device = *devices.Get(i);
            // Devices with neither of the two lowest permission bits are left out of the tree.
            if ((ZorvaPermissionBits(device) & 3) == 0) {
                continue;
            }
            ZorvaRegionDevice* entry = ZorvaMakeRegionDevice(pAppContext, device, region);
            if (entry == nullptr) {
                continue;
            }
            if (iMode == 2) {
                if (privateDevices.Add(entry) != 0) {
                    delete entry;
                }
                continue;
            }
            pDeviceListContext->LockTree();
            // Adding and checking happen under one lock, so no other thread can change the entry
            // for this id in between.
            const bool taken = pDeviceListContext->AddDevice(entry, region, 0) == 0 &&
                               pDeviceListContext->FindRegionDevice(entry->pcDeviceID, 0) == entry;
            pDeviceListContext->UnlockTree();
            if (!taken) {
                delete entry;
            }
        }
        // Asking again lets sendContent decide: it sends the first storage batch, or ends the
        // region at once when there is nothing to ask.
        link.iContentStage = kStageStorages;
        return ZORVA_LOAD_RESEND;
    }
    KXArrayList<KXWZorvaStorages_s> results;
    if (comm->OnGetStoragesById(link.iCommID, &results) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "iIndex: %d Failed to get storages in devices\n", index);
        link.pllStorageDevIDs.clear();
        link.iStorageDevIDCount = 0;
        link.iStorageDevIDSent = 0;
        link.iContentStage = startStage();
        return 0;
    }
    for (int32_t i = 0; i < results.Count(); ++i) {
        const KXWZorvaStorages_s* record = results.Get(i);
        char id[32];
        // Storage replies name the device by number while the lists hold the id as text, so it is
        // written out for comparison.
        std::snprintf(id, sizeof(id), "%" PRId64, record->devId);
        ZorvaRegionDevice* device = nullptr;
        if (iMode == 2) {
            for (int32_t k = 0; k < privateDevices.Count() && device == nullptr; ++k) {
                if (std::strcmp(privateDevices.Get(k)->pcDeviceID, id) == 0) {
                    device = privateDevices.Get(k);
                }
            }
        } else {
            // The lock taken here stays held while the storages are added and is released after
            // the loop, so the device found cannot be removed meanwhile. In mode 2 the devices are
            // private and need no lock.
            pDeviceListContext->LockTree();
            device = pDeviceListContext->FindRegionDevice(id, 0);
        }
        for (int32_t s = 0; device != nullptr && s < record->storages.Count(); ++s) {
            ZorvaStorage_s* storage = ZorvaMakeStorage(*record->storages.Get(s));
            if (storage != nullptr && device->storageList.Add(storage) != 0) {
                delete storage;
            }
        }
        if (iMode != 2) {
            pDeviceListContext->UnlockTree();
        }
    }
    // Each batch of a refresh is committed as it arrives: the region's list is replaced by copies
    // that also hold the storages received so far.
    if (iMode == 2) {
        commitDeviceList(region);
    }
    // Ids are left for another batch, so the stage is kept and sendContent goes on from
    // iStorageDevIDSent.
    if (link.iStorageDevIDSent < link.iStorageDevIDCount) {
        return ZORVA_LOAD_RESEND;
    }
    region->HasLoaded = 1;
    link.pllStorageDevIDs.clear();
    link.iStorageDevIDCount = 0;
    link.iStorageDevIDSent = 0;
    link.iContentStage = startStage();
    return 0;
}

void ZorvaLoadProjectRegionTask::commitDeviceList(ZorvaRegion* region) {
    pDeviceListContext->LockTree();
    // The ids leave the index before ClearDevices removes the entries, or the index would point at
    // deleted devices.
    for (int32_t i = 0; i < region->GetDeviceCount(); ++i) {
        pDeviceListContext->RemoveDevice(region->deviceList.Get(i)->pcDeviceID, 0);
    }
    region->ClearDevices();
    // Copies go into the tree, because privateDevices must stay whole for the next batch, which
    // adds its storages and commits again.
    for (int32_t i = 0; i < privateDevices.Count(); ++i) {
        auto* copy = new (std::nothrow) ZorvaRegionDevice();
        if (copy == nullptr || ZorvaRegionDevice::CopyTo(privateDevices.Get(i), copy) != 0) {
            delete copy;
            continue;
        }
        // The id may still be known from another place in the tree. It is taken out first so that
        // the new copy can be entered under it.
        pDeviceListContext->RemoveDevice(copy->pcDeviceID, 0);
        if (pDeviceListContext->AddDevice(copy, region, 0) != 0 ||
            pDeviceListContext->FindRegionDevice(copy->pcDeviceID, 0) != copy) {
            delete copy;
        }
    }
    pDeviceListContext->UnlockTree();
}

// ---- stored copies ----

namespace {

// A terminated copy of an id, read no further than its array and cut to the target's room.
template <size_t N, size_t M>
void copyId(char (&target)[N], const char (&source)[M]) {
    const size_t length = std::min(strnlen(source, M), N - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

}  // namespace

void ZorvaLoadProjectRegionTask::enterDevices(ZorvaRegion* region) {
    pDeviceListContext->LockTree();
    for (int32_t d = 0; d < region->GetDeviceCount(); ++d) {
        ZorvaRegionDevice* entry = region->deviceList.Get(d);
        if (entry == nullptr) {
            continue;
        }
        // The ids come from the region as it stands in the tree, so a device names the node it
        // really hangs under.
        copyId(entry->regionId, region->RegionID);
        copyId(entry->projectId, region->ProjectID);
        // The store keeps no password: it comes from the configuration.
        ZorvaApplyDeviceSecrets(pAppContext, entry);
        // The device is already in the region's own list, so no region is passed and it is just
        // made known by its id.
        pDeviceListContext->AddDevice(entry, nullptr, 0);
    }
    pDeviceListContext->UnlockTree();
}

int ZorvaLoadProjectRegionTask::loadStoredSubtree(KXTreeNode* node) {
    // Fills a node from the store, going down through child projects, regions and sub-regions. It
    // returns 0 on each path, so the caller's link carries no error. A child is attached before
    // its own children are read, which is what lets the check below stop a cycle.
    if (ZorvaProject* project = asProject(node)) {
        KXArrayList<ZorvaProject> projects;
        pDeviceListContext->SelectProjectsByParent(&projects, project->ProjectID, bLoadAll);
        for (ZorvaProject* child : takeRows(&projects)) {
            pDeviceListContext->AddProject(child, project, 1);
            // A stored cycle, or a row that is its own parent, is refused as a known id and
            // goes no deeper.
            if (pDeviceListContext->FindProject(child->ProjectID, 1) != child) {
                delete child;
                continue;
            }
            // The parent was found current, so what is stored below it is taken as it is, without
            // comparing times again.
            child->outOfDate = 0;
            loadStoredSubtree(child);
        }
        KXArrayList<ZorvaRegion> regions;
        pDeviceListContext->SelectRegionsByParent(&regions, project->ProjectID,
                                                  ZORVA_PARENT_TYPE_PROJECT, bLoadAll);
        for (ZorvaRegion* region : takeRows(&regions)) {
            pDeviceListContext->AddRegionToProject(region, project, 1);
            if (pDeviceListContext->FindRegion(region->RegionID, 1) != region) {
                delete region;
                continue;
            }
            region->outOfDate = 0;
            loadStoredSubtree(region);
        }
        project->HasLoaded = 1;
        return 0;
    }
    ZorvaRegion* region = asRegion(node);
    if (region == nullptr) {
        return 0;
    }
    KXArrayList<ZorvaRegion> subs;
    pDeviceListContext->SelectRegionsByParent(&subs, region->RegionID, ZORVA_PARENT_TYPE_REGION,
                                              bLoadAll);
    for (ZorvaRegion* sub : takeRows(&subs)) {
        pDeviceListContext->AddRegion(sub, region, 1);
        if (pDeviceListContext->FindRegion(sub->RegionID, 1) != sub) {
            delete sub;
            continue;
        }
        sub->outOfDate = 0;
        loadStoredSubtree(sub);
    }
    // A node made from the server's record takes the devices of its stored row.
    KXArrayList<ZorvaRegion> own;
    pDeviceListContext->LoadRegionFromDB(&own, region->RegionID, bLoadAll);
    if (ZorvaRegion* row = own.Get(0)) {
        for (int32_t d = 0; d < row->GetDeviceCount(); ++d) {
            const ZorvaRegionDevice* stored = row->deviceList.Get(d);
            // A region that came from a stored row may already hold its devices; those are not
            // added twice.
            if (region->HasDevice(stored->pcDeviceID)) {
                continue;
            }
            // The stored row belongs to the local list, so its devices are copied and not moved.
            auto* copy = new (std::nothrow) ZorvaRegionDevice();
            if (copy == nullptr || ZorvaRegionDevice::CopyTo(stored, copy) != 0 ||
                region->AddDevice(copy) != 0) {
                delete copy;
            }
        }
    }
    // Called last, when the region's device list is complete: adding to the region alone does not
    // make the devices findable by id.
    enterDevices(region);
    region->HasLoaded = 1;
    return 0;
}

// ---- node ends ----

void ZorvaLoadProjectRegionTask::reportLinkNode(ZorvaSingleCommInfo_s& link, bool children) {
    KXTreeNode* node = link.pNode;
    if (node == nullptr) {
        return;
    }
    // The value joins two parts: 2 or 8 for how the link came to the node, and the project or
    // region kind.
    postLinkMessage(link, (link.bFromRequestList ? 2 : 8) | nodeKind(node), nodeId(node));
    if (children) {
        enqueueChildren(node);
    }
}

void ZorvaLoadProjectRegionTask::linkNodeContentDone(ZorvaSingleCommInfo_s& link) {
    int next = -1;
    // In mode 0 the children are queued and the link returns to the walk. In the other modes next
    // stays -1 and the link goes idle, which ends the task.
    if (iMode == 0 && link.pNode != nullptr) {
        enqueueChildren(link.pNode);
        next = link.iStageStep;
    }
    linkNodeDone(link, next, link.bFromRequestList ? 2 : 8);
}

void ZorvaLoadProjectRegionTask::linkNodeDone(ZorvaSingleCommInfo_s& link, int next, int kind) {
    link.bResend = 0;
    KXTreeNode* node = link.pNode;
    if (iMode == 0) {
        // Remembered for stop, because the link's own error is cleared below so that the next node
        // starts without it.
        if (link.iError == ZORVA_EC_TIMEOUT) {
            bTimedOut = 1;
        }
        // A timed-out node is still reported: the caller waits for every node it was told of.
        postLinkMessage(link, kind | (node != nullptr ? nodeKind(node) : 0),
                        node != nullptr ? nodeId(node) : nullptr);
    }
    // The message above reads the link's node and error, so both are cleared only from here on.
    goStep(link, next);
    if (iMode == 0) {
        link.pNode = nullptr;  // the next step 14 takes the next pending node
    }
    // In a whole load a node's failure does not end the task: it goes out in the node's message
    // and is otherwise kept as a flag that changes the final code.
    if (iMode == 0 && link.iError != 0 && link.iError != ZORVA_LOAD_RESEND) {
        link.iError = 0;
        link.iRval = 0;
        bPartialFailure = 1;
    }
}

void ZorvaLoadProjectRegionTask::linkNodeFailed(ZorvaSingleCommInfo_s& link, int next, int kind) {
    KXTreeNode* node = link.pNode;
    ZorvaRegion* region = asRegion(node);
    if (region != nullptr) {
        // The failed request may have been the playback pass. The next node must start again from
        // the first pass.
        if (link.iStep == ZORVA_LOAD_STEP_ROOT || link.iStep == ZORVA_LOAD_STEP_LEVEL_WALK) {
            link.iViewPass = startPass();
        } else if (link.iStep == ZORVA_LOAD_STEP_DEVICES) {
            if (link.iContentStage == kStageStorages && link.iError == ZORVA_EC_PEER_ERROR &&
                link.iRval == -82401) {
                // The user may not see storages: none are asked for on this link any more and
                // the region counts as loaded with what it has.
                link.iError = 0;
                link.iRval = 0;
                // With the bit gone, sendContent skips the storages for the regions this link
                // handles later. The other links keep their own bit.
                link.iOptions &= ~1;
                link.iContentStage = startStage();
                region->HasLoaded = 1;
                if (iMode == 2) {
                    commitDeviceList(region);
                }
                link.pllStorageDevIDs.clear();
                link.iStorageDevIDCount = 0;
                link.iStorageDevIDSent = 0;
                linkNodeContentDone(link);
                return;
            }
            link.iContentStage = startStage();
        }
    } else if (node != nullptr) {
        link.iViewPass = startPass();
    }
    // A node that failed half way is emptied and marked as not loaded, so partial contents are not
    // taken for complete ones and it can be loaded again. A refresh is left out because its old
    // devices are still whole in the tree.
    if (iMode != 2 && node != nullptr) {
        pDeviceListContext->LockTree();
        // The ids must leave the index before ClearChildren, since they are read from the children
        // themselves.
        forgetChildren(pDeviceListContext, node);
        node->ClearChildren();
        if (ZorvaProject* p = asProject(node)) {
            p->HasLoaded = 0;
        } else {
            region->HasLoaded = 0;
            // forgetChildren covers what lies below the node, so the region's own devices are
            // taken out here.
            for (int32_t d = 0; d < region->GetDeviceCount(); ++d) {
                pDeviceListContext->RemoveDevice(region->deviceList.Get(d)->pcDeviceID, 0);
            }
            region->ClearDevices();
        }
        pDeviceListContext->UnlockTree();
    }
    // The batch state lives in the link and would otherwise be carried into the next region, whose
    // ids would then not be gathered.
    link.pllStorageDevIDs.clear();
    link.iStorageDevIDCount = 0;
    link.iStorageDevIDSent = 0;
    linkNodeDone(link, next, kind);
}

void ZorvaLoadProjectRegionTask::stop() {
    {
        // From here on AppendRequestedNode answers -1, so no caller is told that its node was
        // queued in a load that no longer serves it.
        std::lock_guard<std::mutex> guard(pendingLock_);
        accepting_ = false;
    }
    // Puts back the mark that start cleared for the refresh.
    if (iMode == 2) {
        for (ZorvaSingleCommInfo_s& link : links) {
            if (ZorvaRegion* r = asRegion(link.pNode)) {
                r->HasLoaded = 1;
            } else if (ZorvaProject* p = asProject(link.pNode)) {
                p->HasLoaded = 1;
            }
        }
    }
    // The order sets the priority: a timeout replaces the partial failure, and both replace an
    // earlier code.
    if (bPartialFailure) {
        iError = ZORVA_EC_PARTIAL_FAILURE;
    }
    if (bTimedOut) {
        iError = ZORVA_EC_TIMEOUT;
    }
    if (pDeviceListContext != nullptr) {
        pDeviceListContext->LockTree();
        // The saved rows and their times are what makeProject and makeRegion compare with when a
        // later load decides between store and server.
        pDeviceListContext->SaveTree(bProjectTree, bLoadAll);
        pDeviceListContext->UnlockTree();
    }
    // The end message goes out after the tree is saved. It names the node for a single-node load
    // and carries no id for a whole load.
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_TEXT, iNodeType | ZORVA_LOAD_KIND_END, -1,
                        iMode != 0 ? pcNodeID : nullptr);
}
