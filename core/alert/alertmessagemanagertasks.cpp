// The manager's part in the life of the message tasks: start, stop, refresh, and the request
// operations that build and submit the short tasks.

#include <new>
#include <string>
#include <vector>

#include "core/alert/alertmessagemanager.h"
#include "core/alert/alertmessageoperationtasks.h"
#include "core/alert/alertsubscriptiontasks.h"
#include "core/alert/pullalertmessagestask.h"
#include "core/alert/queryalertmessagepbtask.h"
#include "core/alert/queryservicemessagetask.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvaprojectlistcache.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwexecutor.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;
// How long a stop waits for its cancelled task to leave the executor. A task's pass is short, so
// this is only reached by one stuck inside a call; the stop then goes on without it.
constexpr int kTaskGoneWaitMs = 5000;

}  // namespace

// Takes over the task: without a context it is deleted here, so a caller must not touch it after
// the call and has to fill in its fields beforehand. A null task or a missing context gives -1;
// otherwise the result is that of the executor submission.
int AlertMessageManager::submitTask(KXTHREADTASK* task) {
    if (task == nullptr) {
        return -1;
    }
    if (context_ == nullptr) {
        delete task;
        return -1;
    }
    return context_->SubmitExecutorTask(task, 1, 1);
}

// Cancels the task, then polls until the executor reports its id gone. The value returned is the
// cancel's own result even when the wait is skipped or runs out, so it does not tell a caller that
// the task has left. Without an executor nothing is cancelled and the result is -1. Call it
// without tasksLock_ held.
int AlertMessageManager::cancelAndWait(KXTHREADTASK* task, uint32_t requestId) {
    KXEXECUTORTHREAD* executor = context_ != nullptr ? context_->GetExecutor() : nullptr;
    if (executor == nullptr) {
        return -1;
    }
    const int result = executor->CancelTaskObject(task, 1);
    // The cancelled task leaves on the executor's next pass, which never comes while the caller
    // is that pass (the manager may be deleted by a release the executor runs): no wait there.
    if (context_->IsExecutorThread()) {
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager:: task %u cancelled from the executor thread, not "
                    "waited for\n",
                    requestId);
        return result;
    }
    // The cancelled task runs its stop on the executor thread and forgets itself there (which
    // takes tasksLock_): the wait must not hold that lock.
    const uint64_t end = KXWGetTickCount() + kTaskGoneWaitMs;
    // The poll goes by request id because the task object may no longer exist once it is
    // cancelled. The deadline is looked at only after a poll that still found the task: with a
    // start at tick 12000, the loop gives up at the first such poll at tick 17000 or later.
    while (executor->WaitTaskGone(requestId, 1, 0) != 0) {
        if (KXWGetTickCount() >= end) {
            KXWLogPrint(kLog, 2,
                        "AlertMessageManager:: task %u still running after %d ms, not waited "
                        "for\n",
                        requestId, kTaskGoneWaitMs);
            break;
        }
        KXWSleep(1);
    }
    return result;
}

// Empties the slot that holds this task and zeroes the id that goes with it. The pointer is only
// compared, not followed, so a task may pass itself while being destroyed. The lock has to be
// recursive: a task refused inside startTask() is destroyed on the thread that already holds it.
void AlertMessageManager::forgetTask(const void* task) {
    std::lock_guard<std::recursive_mutex> guard(tasksLock_);
    // Empty slots are null too, so a null argument would match them. With no pull task but a live
    // cloud alert task, it would zero the uiAlertTaskID that the live task is still cancelled by.
    if (task == nullptr) {
        return;
    }
    if (task == pPullAlertMsgTask) {
        pPullAlertMsgTask = nullptr;
        uiAlertTaskID = 0;
    }
    // The pull task and this one share uiAlertTaskID, while the service task has an id of its own,
    // which lets the two cloud tasks be cancelled separately.
    if (task == pPBQueryMsgTask) {
        pPBQueryMsgTask = nullptr;
        uiAlertTaskID = 0;
    }
    if (task == pQueryServiceMsgTask) {
        pQueryServiceMsgTask = nullptr;
        uiServiceTaskID = 0;
    }
}

// Picks the tasks by account kind and records the choice in bCloudMode, which
// stopTaskForLoginKind() reads later.
int AlertMessageManager::startTaskForLoginKind() {
    if (isCloudAccount()) {
        bCloudMode = true;
        return startTaskPB();
    }
    bCloudMode = false;
    return startTask();
}

int AlertMessageManager::stopTaskForLoginKind() {
    // Goes by the mode recorded at the start, not by isCloudAccount(), so the tasks that were
    // started are the ones stopped even if the account kind has changed in between.
    if (bCloudMode) {
        clearCloudData();
        return stopTaskPB();
    }
    return stopTask();
}

// Starts the pull task for the projects in the cache. Returns 0 if a task is already running, and
// -1 if the list can't be read, is empty, or the task can't be created. Callers must not hold
// tasksLock_, since the empty-list path ends in stopTask(), which may wait for a task that needs
// that lock.
int AlertMessageManager::startTask() {
    std::unique_lock<std::recursive_mutex> guard(tasksLock_);
    if (isTaskRunning()) {
        KXWLogPrint(
            kLog, 3,
            "AlertMessageManager::  startTask() Returned becuase TASK already exists !!!\n");
        return 0;
    }
    ZorvaProjectListCache* cache = context_ != nullptr ? context_->GetProjectListCache() : nullptr;
    std::vector<std::string> projects;
    if (cache == nullptr || cache->GetAllProjectIDs(&projects) != 0) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager::  startTask() GetAllProjectIDs(listOfProjIDs) FAILED ! ");
        return -1;
    }
    if (projects.empty()) {
        // stopTask() can wait for a task that takes tasksLock_ on the executor thread to forget
        // itself. Holding the lock here would block that task until the wait ran out after 5000
        // ms.
        guard.unlock();
        stopTask();
        KXWLogPrint(kLog, 2, "AlertMessageManager::  startTask() listOfProjIDs.is empty: \n ");
        return -1;
    }
    KXWLogPrint(kLog, 3, "AlertMessageManager::  startTask() List of projIds to PULL: \n ");
    for (const std::string& id : projects) {
        KXWLogPrint(kLog, 3, "AlertMessageManager:: Project: %s \n", id.c_str());
    }
    // Overwriting a filled slot would lose the pointer that stopTask() cancels by, so the start is
    // refused instead.
    if (pPullAlertMsgTask != nullptr) {
        return -1;
    }
    auto* task = new (std::nothrow) PullAlertMessagesTask(&uiAlertTaskID, context_);
    if (task == nullptr) {
        return -1;
    }
    // The slot is filled before the submission so that the destructor of a refused task finds
    // itself there. Filled afterwards, it would be left pointing at a deleted task.
    pPullAlertMsgTask = task;
    task->setProjectList(projects);
    task->iStart = 0;
    task->iLimit = 100;
    task->mapSortParams["logTime"] = "asc";
    // A refused task is deleted, and its destructor clears the pointer again.
    return submitTask(task);
}

// Drops the local alert messages and cancels the pull task. The messages are cleared even when
// there is no task, in which case the result is -1.
int AlertMessageManager::stopTask() {
    {
        AutoLock lock(this, MessageType::AlertMsg);
        mapAlertMsgs.clear();
    }
    bAlertMsgExtracted = false;
    PullAlertMessagesTask* task = nullptr;
    uint32_t id = 0;
    {
        // Pointer and id are read under one lock so that they belong to the same task, and the
        // lock is released before the wait.
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        task = pPullAlertMsgTask;
        id = uiAlertTaskID;
    }
    if (task == nullptr) {
        return -1;
    }
    const int result = cancelAndWait(task, id);
    {
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        // The task has usually emptied the slot itself by now. The comparison covers one that was
        // not waited for, and leaves alone a new task that another thread may have put there
        // during the wait.
        if (pPullAlertMsgTask == task) {
            pPullAlertMsgTask = nullptr;
            uiAlertTaskID = 0;
        }
    }
    KXWLogPrint(kLog, 3, "AlertMessageManager:: AlertMessageManager::stopTask() iRet = %d  \n",
                result);
    return result;
}

// Fills whichever of the two cloud slots is empty. If only the service task is live, just the
// alert task is created, and uiServiceTaskID keeps its value.
int AlertMessageManager::startTaskPB() {
    std::lock_guard<std::recursive_mutex> guard(tasksLock_);
    if (pPBQueryMsgTask != nullptr && pQueryServiceMsgTask != nullptr) {
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager::  startTaskPB() Returned CUZ TASK already exists !\n");
        return 0;
    }
    QueryAlertMessagePBTask* pbTask = nullptr;
    QueryServiceMessageTask* serviceTask = nullptr;
    if (pPBQueryMsgTask == nullptr) {
        uiAlertTaskID = 0;
        pbTask = new (std::nothrow) QueryAlertMessagePBTask(&uiAlertTaskID, context_);
        pPBQueryMsgTask = pbTask;
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager::  startTaskPB() QueryAlertMessagePBTask TASK Created,"
                    "[this->pPBQueryMsgTask addr: %p, TaskID: %lu] \n",
                    static_cast<void*>(pbTask), static_cast<unsigned long>(uiAlertTaskID));
    }
    if (pQueryServiceMsgTask == nullptr) {
        uiServiceTaskID = 0;
        serviceTask = new (std::nothrow) QueryServiceMessageTask(&uiServiceTaskID, context_);
        pQueryServiceMsgTask = serviceTask;
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager::  startTaskPB() QueryServiceMessageTask TASK Created,"
                    "[this->pQueryServiceMsgTask addr: %p, TaskID: %lu] \n",
                    static_cast<void*>(serviceTask), static_cast<unsigned long>(uiServiceTaskID));
    }
    // The local pointers are set only for tasks created in this call, so a task that was already
    // running is not submitted a second time.
    if (pbTask != nullptr) {
        submitTask(pbTask);
    }
    if (serviceTask != nullptr) {
        submitTask(serviceTask);
    }
    return 0;
}

// Stops the two cloud tasks one after the other, so with both stuck the call can take about twice
// 5000 ms. The cancel results are only logged; the return value is 0, also when neither task
// exists.
int AlertMessageManager::stopTaskPB() {
    QueryAlertMessagePBTask* pbTask = nullptr;
    QueryServiceMessageTask* serviceTask = nullptr;
    uint32_t pbId = 0;
    uint32_t serviceId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        pbTask = pPBQueryMsgTask;
        pbId = uiAlertTaskID;
        serviceTask = pQueryServiceMsgTask;
        serviceId = uiServiceTaskID;
    }
    if (pbTask != nullptr) {
        const int result = cancelAndWait(pbTask, pbId);
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        // Clears the slot only if it still holds the task that was cancelled, so a successor
        // started during the wait keeps its pointer and id.
        if (pPBQueryMsgTask == pbTask) {
            pPBQueryMsgTask = nullptr;
            uiAlertTaskID = 0;
        }
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager:: [AlertMessage] AlertMessageManager::stopTaskPB() iRet = "
                    "%d \n",
                    result);
    }
    if (serviceTask != nullptr) {
        const int result = cancelAndWait(serviceTask, serviceId);
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        if (pQueryServiceMsgTask == serviceTask) {
            pQueryServiceMsgTask = nullptr;
            uiServiceTaskID = 0;
        }
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager:: [ServiceMessage] AlertMessageManager::stopTaskPB() iRet "
                    "= %d \n",
                    result);
    }
    return 0;
}

// Asks the running cloud tasks to refresh, or starts the tasks for the account kind if none is
// running. When a task runs but neither cloud slot is filled, it returns 0 without asking
// anything.
int AlertMessageManager::pullDownToRefreshAll() {
    {
        // Held while the tasks are asked: a task that ends waits in its destructor, so the
        // pointers stay good for the call (the calls only raise flags).
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        if (isTaskRunning()) {
            if (pPBQueryMsgTask != nullptr) {
                KXWLogPrint(kLog, 3,
                            "AlertMessageManager:: pullDownToRefreshAll() to Refresh Public Cloud "
                            "Alert Messages !\n");
                pPBQueryMsgTask->pullDownToRefreshAllMessages();
            }
            if (pQueryServiceMsgTask != nullptr) {
                KXWLogPrint(kLog, 3,
                            "AlertMessageManager:: pullDownToRefreshAll() to Refresh Service "
                            "Messages !\n");
                pQueryServiceMsgTask->pullDownToRefreshMessages();
            }
            return 0;
        }
    }
    KXWLogPrint(kLog, 3,
                "AlertMessageManager:: :: Task not Start, pullDownToRefreshAll() is called to "
                "Start TASK !\n");
    // Called outside the locked block on purpose. The lock is recursive, so the unlock in
    // startTask() would undo only its own level, and stopTask() would then wait with the lock
    // still held here.
    return startTaskForLoginKind();
}

int AlertMessageManager::pullDownToRefreshServiceMessages() {
    std::lock_guard<std::recursive_mutex> guard(tasksLock_);
    // Unlike pullDownToRefreshAll(), this does not start a missing task but reports -1.
    if (pQueryServiceMsgTask == nullptr) {
        return -1;
    }
    KXWLogPrint(kLog, 3,
                "AlertMessageManager:: pullDownToRefreshAll() to Refresh Service Messages !\n");
    return pQueryServiceMsgTask->pullDownToRefreshMessages();
}

// Hands the project to the running pull task, or starts one. Cloud accounts have no pull task, so
// the call does nothing for them and returns 0.
int AlertMessageManager::addProjectToPull(const std::string& projectId) {
    if (isCloudAccount()) {
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(tasksLock_);
        if (pPullAlertMsgTask != nullptr) {
            pPullAlertMsgTask->updateProject(projectId);
            return 0;
        }
    }
    // The new task takes its projects from the cache, not from projectId, so the cache must
    // already list the project for it to be pulled.
    return startTask();
}

// Passes the newest local message time of each project to the pull task. The ids are copied first
// so that the message lock is released before tasksLock_ is taken, and this method never holds
// both. Without a pull task the result is -1.
int AlertMessageManager::syncPullTaskMsgTimes() {
    std::vector<std::string> projects;
    {
        AutoLock lock(this, MessageType::AlertMsg);
        for (const auto& entry : mapAlertMsgs) {
            projects.push_back(entry.first);
        }
    }
    std::map<std::string, int64_t> times;
    for (const std::string& id : projects) {
        times[id] = maxMessageTimeFor(id);
    }
    std::lock_guard<std::recursive_mutex> guard(tasksLock_);
    if (pPullAlertMsgTask == nullptr) {
        return -1;
    }
    return pPullAlertMsgTask->raiseLatestMsgTimes(times);
}

void AlertMessageManager::getNewestServiceLogIds(
    std::vector<std::pair<std::string, int64_t>>& out) {
    AutoLock lock(this, MessageType::ServiceMsg);
    out.clear();
    for (const auto& [root, set] : mapServiceMsgs) {
        // A root without messages still gets an entry, with id 0. For the others the id is that of
        // the last message in the set's order: a set ending in LogId 42 yields (root, 42).
        out.emplace_back(root, set.empty() ? 0 : set.rbegin()->LogId);
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

int AlertMessageManager::requestSetLogRead(uint32_t* requestId, const std::string& projectId,
                                           const std::string& deviceId,
                                           const std::vector<int64_t>& logIds) {
    auto* task = new (std::nothrow) SetLogReadTask(requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    // The kind decides which fields the task reads: Message uses devId and logIds, whereas Device
    // would use devIds, which is not filled in here.
    task->kind = SetLogReadTask::Message;
    task->projectId = projectId;
    task->devId = deviceId;
    task->logIds = logIds;
    return submitTask(task);
}

int AlertMessageManager::requestMarkMessagesRead(uint32_t* requestId, const std::string& projectId,
                                                 const std::vector<int64_t>& messageIds) {
    auto* task = new (std::nothrow) AlertMessageReadStatusTask(requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    // With this kind the task works from projectId and messageIds alone, so the device list stays
    // unset.
    task->kind = AlertMessageReadStatusTask::Message;
    task->projectId = projectId;
    task->messageIds = messageIds;
    return submitTask(task);
}

int AlertMessageManager::requestDeleteSubscription(uint32_t* requestId,
                                                   const std::string& projectId,
                                                   uint8_t containChildProject) {
    auto* task = new (std::nothrow) DeleteSubscriptionTask(requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    task->mode = Batch;
    task->projectId = projectId;
    task->containChildProject = containChildProject;
    return submitTask(task);
}

int AlertMessageManager::requestProjectSubscriptionTypes(uint32_t* requestId,
                                                         const std::string& projectId) {
    auto* task = new (std::nothrow) GetProjectSubscriptionTypeTasks(requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    task->projectId = projectId;
    return submitTask(task);
}

int AlertMessageManager::requestSubscribe(uint32_t* requestId, const std::string& projectId,
                                          int32_t containChildProject,
                                          const std::vector<int32_t>& ipcSubscribeTypes,
                                          const std::vector<int32_t>& nvrSubscribeTypes) {
    auto* task = new (std::nothrow) AlertMessageSubscriptionTask(requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    // The fields are set before submitTask() because the executor may start the task, or a refusal
    // delete it, before that call returns.
    task->mode = Batch;
    task->projectId = projectId;
    task->containChildProject = containChildProject;
    task->ipcSubscribeTypes = ipcSubscribeTypes;
    task->nvrSubscribeTypes = nvrSubscribeTypes;
    return submitTask(task);
}
