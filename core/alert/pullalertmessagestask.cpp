/*
 * Pulls alarm messages from the server, project by project and page by page, merges and saves them
 * through the manager, and then rests before the next round. Execute drives this as a state
 * machine: start, send, get response, vacation, and back to send; only a cancelled task really
 * stops. listOfProjIDs with currListIter gives the order of the projects, mapFinishedProjects
 * tells which are done in this round, and mapLatestMsgTime holds the time each pull starts from.
 * These are guarded by projectLock_, because projects and times can also be set through the public
 * methods. One broadcast at the end of a round announces everything it brought.
 */
#include "core/alert/pullalertmessagestask.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "comm/server/kxwcommhlzorva.h"
#include "core/alert/alertmessagemanager.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaalertmessagedao.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;
constexpr int kBroadcastLog = 6;
constexpr int32_t kPageSize = 100;

int64_t nowMs() {
    return static_cast<int64_t>(KXWGetTickCount());
}

// Holds a count-1 semaphore for a scope.
class Hold {
public:
    // As a count-1 semaphore the lock does not know its owner: a thread that takes it twice waits
    // for itself. So no method here may call another one that locks while it has a Hold.
    explicit Hold(KXWMutex* lock) : lock_(lock) { KXWMutexLock(lock_); }
    ~Hold() { KXWMutexUnlock(lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    // Not owned; the mutex must outlive the scope.
    KXWMutex* lock_;
};

}  // namespace

PullAlertMessagesTask::PullAlertMessagesTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context),
      pAlertMsgManager(AlertMessageManager::getInstance()) {
    if (pAlertMsgManager == nullptr) {
        KXWLogPrint(kLog, 2,
                    "PullAlertMessagesTask:: PullAlertMessagesTask:: ctor: this->pAlertMsgManager "
                    "is nullpter !");
    }
    KXWMutexCreate(&projectLock_);
    // The end iterator stands for "no current project", which currentProjectLocked turns into an
    // empty id.
    currListIter = listOfProjIDs.end();
    mapBoolParams["readMark"] = 0;
    mapBoolParams["containChildProject"] = 0;
}

PullAlertMessagesTask::~PullAlertMessagesTask() {
    // The manager has to drop its pointer to this task before the lock is destroyed, as a later
    // call through that pointer would lock a dead mutex.
    if (pAlertMsgManager != nullptr) {
        pAlertMsgManager->forgetTask(this);
    }
    KXWMutexDestroy(&projectLock_);
}

// Replaces the list and starts a new round with no project done. The latest times are kept:
// emplace adds 0 only for a project not yet known, so projects that stay in the list are not
// pulled from the beginning again.
void PullAlertMessagesTask::setProjectList(const std::vector<std::string>& projectIds) {
    Hold hold(&projectLock_);
    listOfProjIDs.assign(projectIds.begin(), projectIds.end());
    mapFinishedProjects.clear();
    if (!projectIds.empty()) {
        // emplace leaves a projectId that is already set, so a pull under way keeps its project;
        // resetQueryParams later sets it from the list.
        mapStrParams.emplace("projectId", projectIds.front());
    }
    // assign invalidated the old iterator, so it must be set again before the lock is released.
    currListIter = listOfProjIDs.begin();
    for (const std::string& id : projectIds) {
        mapLatestMsgTime.emplace(id, 0);
        mapFinishedProjects.emplace(id, false);
    }
}

// The caller must hold projectLock_, since both the list and the iterator are read.
std::string PullAlertMessagesTask::currentProjectLocked() const {
    return currListIter != listOfProjIDs.end() ? *currListIter : std::string();
}

// Moves a project, or adds it, right behind the current one so that it is pulled next without
// breaking off the running pull. With A B C D and A current, a call for D gives A D B C.
void PullAlertMessagesTask::updateProject(const std::string& projectId) {
    Hold hold(&projectLock_);
    if (listOfProjIDs.empty()) {
        if (!projectId.empty()) {
            listOfProjIDs.push_back(projectId);
            currListIter = listOfProjIDs.begin();
            mapLatestMsgTime.emplace(projectId, 0);
            mapFinishedProjects.emplace(projectId, false);
        }
        return;
    }
    if (currListIter == listOfProjIDs.end()) {
        currListIter = listOfProjIDs.begin();
    }
    auto next = std::next(currListIter);
    // Nothing to move if the project is being pulled already or is next in line.
    if (*currListIter == projectId || (next != listOfProjIDs.end() && *next == projectId)) {
        return;
    }
    const std::string current = *currListIter;
    auto found = listOfProjIDs.begin();
    while (found != listOfProjIDs.end() && *found != projectId) {
        ++found;
    }
    if (found != listOfProjIDs.end()) {
        // Splice keeps every iterator valid, the current one included.
        listOfProjIDs.splice(std::next(currListIter), listOfProjIDs, found);
    } else {
        listOfProjIDs.insert(std::next(currListIter), projectId);
        mapLatestMsgTime.emplace(projectId, 0);
        mapFinishedProjects.emplace(projectId, false);
    }
    // Sets the iterator to the project that was current before the change, so the new neighbour
    // gets its turn when OnTaskGetResponse steps on.
    for (currListIter = listOfProjIDs.begin(); currListIter != listOfProjIDs.end();
         ++currListIter) {
        if (*currListIter == current) {
            break;
        }
    }
}

int PullAlertMessagesTask::updateLastestMsgTime(const std::string& projectId, int64_t time) {
    Hold hold(&projectLock_);
    const auto found = mapLatestMsgTime.find(projectId);
    if (found == mapLatestMsgTime.end()) {
        KXWLogPrint(kLog, 3,
                    "PullAlertMessagesTask::updateLastestMsgTime() NOT found project ID !");
        return -1;
    }
    // The time only ever moves forward, so an older message cannot make the next pull reach
    // further back.
    if (time > found->second) {
        found->second = time;
    }
    return 0;
}

// Raises many times under one lock. Projects this task does not know are skipped without an error,
// where updateLastestMsgTime returns -1.
int PullAlertMessagesTask::raiseLatestMsgTimes(const std::map<std::string, int64_t>& times) {
    Hold hold(&projectLock_);
    for (const auto& [project, time] : times) {
        const auto found = mapLatestMsgTime.find(project);
        if (found != mapLatestMsgTime.end() && time > found->second) {
            found->second = time;
        }
    }
    return 0;
}

// One call does one step and returns at once, so the task never blocks its executor while it waits
// for a reply or rests. Only OnTaskStop can give a result other than 0.
int PullAlertMessagesTask::Execute() {
    switch (iState) {
        case APP_EXECUTOR_TASK_STATE_START: {
            const int r = OnTaskStart();
            llTimeMarkMs = nowMs();
            iState = r == 0 ? STATE_SEND_COMMAND : STATE_STOP;
            return 0;
        }
        case STATE_SEND_COMMAND:
            // Both ids are cleared first so that AlertReplyArrived cannot take an id of the
            // previous request for this one. If the send returns ZORVA_NO_COMM_ID, the state stays
            // and the next call sends again.
            iInternalRequestID = 0;
            iCommID = ZORVA_NO_COMM_ID;
            iCommID = OnTaskSendCommand();
            if (iCommID != ZORVA_NO_COMM_ID) {
                AfterSend(STATE_GET_RESPONSE);
            }
            return 0;
        case STATE_GET_RESPONSE:
            if (AlertReplyArrived(this)) {
                OnTaskGetResponse();
            }
            return 0;
        case STATE_VACATION: {
            const int64_t now = nowMs();
            const int64_t diff = now - llTimeMarkMs;
            // The rest is measured from llTimeMarkMs, which changeStateToVacation sets, so it
            // counts from the end of a round and not from its start.
            if (diff < kVacationMs) {
                return 0;
            }
            llTimeMarkMs = now;
            KXWLogPrint(kLog, 3,
                        "PullAlertMessagesTask::  Changed state from VACATION to SEND_COMMAND "
                        "!Updated TimeMarkMilli: %llu, TimeDiff: %llu",
                        static_cast<unsigned long long>(now),
                        static_cast<unsigned long long>(diff));
            iState = STATE_SEND_COMMAND;
            return 0;
        }
        case STATE_STOP:
            return OnTaskStop();
        default:
            // An unknown state becomes a failure; OnTaskStop then turns it into a rest and a new
            // round.
            iState = STATE_STOP;
            iError = ZORVA_EC_FAILED;
            KXWLogPrint(kLog, 3, "PullAlertMessagesTask::  Execute() jumps to case default !");
            return 0;
    }
}

int PullAlertMessagesTask::OnTaskStart() {
    // The flag lives in the manager, so stored messages are loaded once even if another pull task
    // is started later.
    if (pAlertMsgManager != nullptr && !pAlertMsgManager->bAlertMsgExtracted) {
        std::vector<AlertMessage> stored;
        pAlertMsgManager->loadStoredMessages(stored);
        KXWLogPrint(kLog, 3,
                    "PullAlertMessagesTask:: Executor OnTaskStart(): get messages from "
                    "Database: \n");
        // The smallest time goes out with the broadcast. With nothing stored it stays INT64_MAX
        // and the count is 0.
        int64_t oldest = INT64_MAX;
        for (const AlertMessage& m : stored) {
            oldest = std::min(oldest, m.MessageTime);
        }
        pAlertMsgManager->mergeAlertMessages(stored);
        pAlertMsgManager->syncPullTaskMsgTimes();
        pAlertMsgManager->bAlertMsgExtracted = true;
        if (PutAlertBroadcast(pAppContext, ALERT_EVENT_STORED_ALARMS_LOADED,
                              static_cast<int32_t>(stored.size()), oldest, nullptr) != 0) {
            KXWLogPrint(kBroadcastLog, 2, "Failed to send broadcast message\n");
        }
    }
    KXWLogPrint(kLog, 3, "PullAlertMessagesTask:: Executor OnTaskStart(): reqID= %u, commID= %d\n",
                uiRequestID, iCommID);
    return 0;
}

int32_t PullAlertMessagesTask::OnTaskSendCommand() {
    const std::string project = mapStrParams["projectId"];
    {
        // Only the lookup needs the lock; the request goes out after it is released. A project
        // without a known time is asked for from 0, that is, from the beginning.
        Hold hold(&projectLock_);
        const auto found = mapLatestMsgTime.find(project);
        mapTimeParams["logTimeGe"] = found != mapLatestMsgTime.end() ? found->second : 0;
    }
    KXWLogPrint(kLog, 3,
                "PullAlertMessagesTask:: PullAlertMessagesTask::OnTaskSendCommand()  pulling "
                "messages for PROJECT: %s !",
                project.c_str());
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    if (comm == nullptr) {
        return -1;
    }
    return comm->CommReqToGetAlertMessages(iStart, iLimit, mapStrParams, mapBoolParams,
                                           mapTimeParams, mapSortParams,
                                           pAppContext->GetCommQueue(1));
}

// Handles one page: store the messages, then ask for the next page, go on to the next unfinished
// project, or end the round.
int PullAlertMessagesTask::OnTaskGetResponse() {
    // An error ends the round through OnTaskStop, which rests and tries again. What earlier pages
    // brought is already merged and saved.
    if (iError != 0) {
        iState = STATE_STOP;
        KXWLogPrint(kLog, 2, " OnTaskGetResponse() jumps to STATE_STOP! iError: %d \n", iError);
        return 0;
    }
    std::vector<AlertMessageData> entries;
    entries.reserve(kPageSize);
    int32_t n = 0;
    int32_t total = 0;
    // The hosted client hides this reader; the private server's form is the base class's.
    if (KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm()) {
        comm->KXWCOMMHLZORVA::OnQueryAlarmLog(&entries, &n, &total, iCommID);
    }
    std::vector<AlertMessage> messages;
    messages.reserve(entries.size());
    for (const AlertMessageData& e : entries) {
        messages.emplace_back(e.iconId, e.logId, e.logTime, e.screenWarningMark, e.readMark,
                              e.videoMark, e.projectId, e.sourceId, e.alarmObj, e.alarmName,
                              e.alarmSourceType, e.systemType, e.triggerSourceType, e.alarmContent);
        const AlertMessage& m = messages.back();
        // The oldest time and the newest message are gathered over all pages and projects of the
        // round, for the one broadcast at its end.
        llMsgStartTime = std::min(llMsgStartTime, m.MessageTime);
        if (m.MessageTime > newestMessage.MessageTime) {
            newestMessage = m;
        }
    }
    if (!messages.empty()) {
        bHasNewMsgs = true;
        iMessageCount += static_cast<int32_t>(messages.size());
        pAlertMsgManager->mergePulledAlertMessages(messages);
        pAlertMsgManager->saveMessages(messages);
    }
    // A full page means there may be more, so the offset moves on for the same project. With
    // iLimit 100, 250 messages are read at offsets 0, 100 and 200, and the third page, with 50,
    // ends the project.
    if (n >= iLimit) {
        iStart += iLimit;
        iError = 0;
        iState = STATE_SEND_COMMAND;
        return 0;
    }
    const std::string project = mapStrParams["projectId"];
    // The manager is told 0 for the project just finished and, further down, 1 for the one that
    // starts. Both calls are made without holding projectLock_.
    pAlertMsgManager->updatePullStateForProject(project, 0);
    bool allDone = true;
    std::string next;
    {
        Hold hold(&projectLock_);
        // Marking and checking happen under one lock, so a change of the project list cannot fall
        // between them.
        mapFinishedProjects[project] = true;
        for (const auto& [id, done] : mapFinishedProjects) {
            allDone = allDone && done;
        }
    }
    KXWLogPrint(kLog, 3,
                "PullAlertMessagesTask::  OnTaskSendCommand()  Finished pulling messages for "
                "PROJECT: %s !",
                project.c_str());
    if (!messages.empty()) {
        updateLastestMsgTime(messages.back().ProjectId, messages.back().MessageTime);
    }
    if (allDone) {
        changeStateToVacation();
    } else {
        Hold hold(&projectLock_);
        if (!listOfProjIDs.empty()) {
            if (currListIter == listOfProjIDs.end()) {
                currListIter = listOfProjIDs.begin();
            }
            // At most one round: an unfinished project exists, as not all are done.
            for (size_t i = 0; i < listOfProjIDs.size(); ++i) {
                // Steps on before testing, as the current project has just been finished, and
                // wraps at the end of the list. With A and B done and C open, starting from A, it
                // passes B and stops at C.
                ++currListIter;
                if (currListIter == listOfProjIDs.end()) {
                    currListIter = listOfProjIDs.begin();
                }
                const auto f = mapFinishedProjects.find(*currListIter);
                // A project without an entry counts as unfinished.
                if (f == mapFinishedProjects.end() || !f->second) {
                    break;
                }
            }
            KXWLogPrint(kLog, 3, "PullAlertMessagesTask::  Find NOT finished project: %s\n",
                        currListIter->c_str());
        }
    }
    // Has to come after the iterator was moved, in either branch, because it copies the current
    // project into the request parameters.
    resetQueryParams();
    if (!allDone) {
        const std::string current = mapStrParams["projectId"];
        pAlertMsgManager->updatePullStateForProject(current, 1);
        KXWLogPrint(kLog, 3,
                    "PullAlertMessagesTask:: PullAlertMessagesTask::OnTaskGetResponse() changed "
                    "to project: %s to pull messages !",
                    current.c_str());
        iState = STATE_SEND_COMMAND;
    }
    return 0;
}

// Prepares the first page of the current project and clears the error. It takes projectLock_
// itself, so the caller must not hold it.
void PullAlertMessagesTask::resetQueryParams() {
    iStart = 0;
    iLimit = kPageSize;
    iError = 0;
    Hold hold(&projectLock_);
    mapStrParams["projectId"] = currentProjectLocked();
}

// Closes a round: starts the rest, marks the projects open again, goes back to the head of the
// list and announces what came in. It does not set the request parameters, so both callers run
// resetQueryParams afterwards.
void PullAlertMessagesTask::changeStateToVacation() {
    iState = STATE_VACATION;
    llTimeMarkMs = nowMs();
    std::string current;
    {
        Hold hold(&projectLock_);
        for (auto& entry : mapFinishedProjects) {
            entry.second = false;
        }
        currListIter = listOfProjIDs.begin();
        current = currentProjectLocked();
    }
    KXWLogPrint(kLog, 3,
                "PullAlertMessagesTask::  changeStateToVacation(), Changed state to VACATION !,  "
                "Current Proj Changed to: %s, this->ullTimeMarkMilli: %llu ",
                current.c_str(), static_cast<unsigned long long>(llTimeMarkMs));
    // A round that brought nothing sends no broadcast. After 250 messages from one project and 3
    // from another, a single one goes out with the count 253. A round cut short by an error also
    // announces what it got before that.
    if (bHasNewMsgs) {
        const int64_t newest = newestMessage.MessageId;
        const int put = PutAlertBroadcast(pAppContext, ALERT_EVENT_NEW_ALARMS, iMessageCount,
                                          llMsgStartTime, &newest);
        if (put != 0) {
            KXWLogPrint(kBroadcastLog, 2, "Failed to send broadcast message\n");
        }
        KXWLogPrint(kLog, 3,
                    "PullAlertMessagesTask::  Send Broadcast to UI, iRet: %d, iMessageCount: %d, "
                    "llMsgStartTime: %lld ",
                    put, iMessageCount, static_cast<long long>(llMsgStartTime));
    }
    // The totals are cleared even if the broadcast failed, so the next round counts from 0.
    // INT64_MAX lets the first message set the new minimum.
    newestMessage = AlertMessage();
    bHasNewMsgs = false;
    iMessageCount = 0;
    llMsgStartTime = INT64_MAX;
}

int PullAlertMessagesTask::OnTaskStop() {
    KXWLogPrint(kLog, 2, "PullAlertMessagesTask::  OnTaskStop() called ...");
    // Only a cancel posts a result and returns -1. After any other error the task returns 0 and
    // goes on resting and pulling, so its creator gets no result for a failed round.
    if (iError == ZORVA_EC_CANCELED) {
        KXWLogPrint(kLog, 2,
                    "PullAlertMessagesTask::  [OnTaskStop(), iError == ZORVA_EC_CANCELED, "
                    "PullAlertMessagesTask: 0x%p]...\n",
                    static_cast<void*>(this));
        PostAlertTaskResult(this);
        return -1;
    }
    // The order matters: the first call moves the iterator to the head of the list, and the second
    // takes the project from there and clears iError, so the next round does not start as failed.
    changeStateToVacation();
    resetQueryParams();
    return 0;
}
