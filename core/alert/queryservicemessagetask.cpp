/*
 * Pulls an account's service messages as a state machine that Execute advances one step per call.
 * The start loads the stored messages and fills the two structures the steps share:
 * rootProjectQueue, the root projects still to pull, and mapRootLogId, the LogId each is pulled
 * from. Sending and receiving then alternate on the front of the queue until a page comes back
 * short, which pops it. With the queue empty the task waits for push notices, and a notice with
 * something new queues its root project again. A failed reply also leads to that wait, while a
 * cancel ends the task.
 */
#include "core/alert/queryservicemessagetask.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/alert/alertmessagemanager.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "core/store/zorvaalertmessagedao.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;

}  // namespace

QueryServiceMessageTask::QueryServiceMessageTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context),
      pAlertMsgManager(AlertMessageManager::getInstance()),
      pZorvaPushManager(ZorvaPushManager::GetInstance()) {
    if (pAlertMsgManager == nullptr) {
        pAlertMsgManager = AlertMessageManager::getInstance();
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask::  NULL MsgManager, try again ! pAlertMsgManager: "
                    "%p\n",
                    static_cast<void*>(pAlertMsgManager));
    }
    if (pZorvaPushManager == nullptr) {
        pZorvaPushManager = ZorvaPushManager::GetInstance();
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask::  NULL PushManager, try again ! pZorvaPushManager: "
                    "%p\n",
                    static_cast<void*>(pZorvaPushManager));
    }
    KXWLogPrint(kLog, 3,
                "QueryServiceMessageTask::  QueryServiceMessageTask constructed ! "
                "pAlertMsgManager: %p, *puiReqID = %lu \n",
                static_cast<void*>(pAlertMsgManager), static_cast<unsigned long>(uiRequestID));
}

QueryServiceMessageTask::~QueryServiceMessageTask() {
    if (pAlertMsgManager != nullptr) {
        pAlertMsgManager->forgetTask(this);
    }
}

// Returns 0 even when the request comes to nothing, since applyPendingRefresh drops it if a pull
// is running on the next pass.
int QueryServiceMessageTask::pullDownToRefreshMessages() {
    refreshRequested_ = true;
    return 0;
}

void QueryServiceMessageTask::applyPendingRefresh() {
    // The flag is read and cleared in one step, so several requests before one pass count as one.
    // It is cleared even when the state below refuses the restart.
    if (!refreshRequested_.exchange(false)) {
        return;
    }
    // The unsigned comparison lets a negative state restart too. States 0, 1 and 2 are refused
    // because a restart would clear the queue under a running pull.
    if (static_cast<uint32_t>(iState) > static_cast<uint32_t>(STATE_GET_RESPONSE)) {
        iState = APP_EXECUTOR_TASK_STATE_START;
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask::  pullDownToRefreshMessages():: reset Task state to "
                    "[TaskState::Start] !\n");
    } else {
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask::  pullDownToRefreshMessages()::Task is pulling "
                    "messages from Server, just return !\n");
    }
}

// With queue false only the positions are refreshed, as after a finished pull. With true each root
// project is also lined up without a check for duplicates, so the queue must not hold it already.
void QueryServiceMessageTask::queueStoredRootProjects(bool queue) {
    if (pAlertMsgManager == nullptr) {
        return;
    }
    std::vector<std::pair<std::string, int64_t>> newest;
    pAlertMsgManager->getNewestServiceLogIds(newest);
    for (const auto& [root, logId] : newest) {
        mapRootLogId[root] = logId;
        if (queue) {
            rootProjectQueue.push_back(root);
        }
    }
}

void QueryServiceMessageTask::queueEnterpriseRootProjects(bool queue) {
    ZorvaAccountContext* account =
        pAppContext != nullptr ? pAppContext->GetAccountContext() : nullptr;
    if (account == nullptr) {
        return;
    }
    // The ids are copied under the lock and worked on after its release, which keeps the hold
    // short.
    std::vector<std::string> roots;
    // The lock is held from the getter to the end of the walk, so the list stays whole.
    account->Lock();
    const KXArrayList<KXWZorvaEnterprise_s>* list = account->GetEnterpriseList();
    if (list != nullptr) {
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            const KXWZorvaEnterprise_s* e = list->Get(i);
            if (e != nullptr) {
                roots.emplace_back(e->szRootProjectId,
                                   strnlen(e->szRootProjectId, sizeof(e->szRootProjectId)));
            }
        }
    }
    account->Unlock();
    for (const std::string& root : roots) {
        // emplace leaves a known root project at its position and reports false, so one that has
        // stored messages, or that two enterprises share, is not queued twice. It stands before
        // the queue test so that position 0 is recorded even when nothing is queued.
        if (!root.empty() && mapRootLogId.emplace(root, 0).second && queue) {
            rootProjectQueue.push_back(root);
        }
    }
}

int QueryServiceMessageTask::Execute() {
    // A cancelled task must not take a refresh, which would send it back to the start instead of
    // letting it end. A task stopped by another error may.
    if (!(iState == STATE_STOP && iError == ZORVA_EC_CANCELED)) {
        applyPendingRefresh();
    }
    switch (iState) {
        case APP_EXECUTOR_TASK_STATE_START:
            OnTaskStart();
            iState = STATE_SEND_COMMAND;
            KXWLogPrint(kLog, 2,
                        "QueryServiceMessageTask::  Execute().[State changed from "
                        "TaskState::Start: to TaskState::SendCommand].\n");
            return 0;
        case STATE_SEND_COMMAND: {
            iInternalRequestID = 0;
            iCommID = ZORVA_NO_COMM_ID;
            const int32_t r = OnTaskSendCommand();
            if (r == kQueueEmpty) {
                iState = STATE_WAIT_FOR_PUSH_NOTICE;
                return 0;
            }
            iCommID = r;
            // Without a comm id the state stays as it is, so the same request is tried again on
            // the next pass.
            if (r != ZORVA_NO_COMM_ID) {
                AfterSend(STATE_GET_RESPONSE);
            }
            return 0;
        }
        case STATE_GET_RESPONSE:
            if (AlertReplyArrived(this)) {
                OnTaskGetResponse();
            }
            return 0;
        case STATE_WAIT_FOR_PUSH_NOTICE:
            waitForPushNotice();
            return 0;
        case STATE_STOP:
            return OnTaskStop();
        default:
            iState = STATE_STOP;
            iError = ZORVA_EC_FAILED;
            return 0;
    }
}

int QueryServiceMessageTask::OnTaskStart() {
    if (pAlertMsgManager != nullptr) {
        pAlertMsgManager->extractServiceMessages();
    }
    rootProjectQueue.clear();
    mapRootLogId.clear();
    llCurrLogId = 0;
    // Stored root projects go first, so that their positions are known when the enterprises are
    // walked. With A stored at 40 and enterprises A and B, the queue becomes A, B with positions
    // 40 and 0; the other way round A would be queued twice.
    queueStoredRootProjects(true);
    queueEnterpriseRootProjects(true);
    KXWLogPrint(kLog, 3, "QueryServiceMessageTask:: Executor OnTaskStart() called \n");
    return 0;
}

int32_t QueryServiceMessageTask::OnTaskSendCommand() {
    if (rootProjectQueue.empty()) {
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask:: Executor OnTaskSendCommand(), Query Service "
                    "Message but rootProject is empty! \n");
        return kQueueEmpty;
    }
    const std::string& root = rootProjectQueue.front();
    // A root project without a position starts at 0. The front stays queued until its last page is
    // in, so every further page comes through here with the position moved on.
    llCurrLogId = mapRootLogId.emplace(root, 0).first->second;
    KXWLogPrint(kLog, 2,
                "QueryServiceMessageTask:: Executor OnTaskSendCommand(), Query Service Message "
                "params: [ RootProjId: %s, LogId: %lld ]! \n",
                root.c_str(), static_cast<long long>(llCurrLogId));
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    return comm->GetServiceMessages(root, limit, llCurrLogId, readMark != 0,
                                    pAppContext->GetCommQueue(1));
}

int QueryServiceMessageTask::OnTaskGetResponse() {
    // The queue is left alone: the failed root project stays at the front and is pulled first when
    // a notice starts the sending again, unless a refresh rebuilds the queue before that.
    if (iError != 0) {
        iState = STATE_STOP;
        KXWLogPrint(kLog, 2,
                    "QueryServiceMessageTask::  OnTaskGetResponse() jumps to [TaskState::Stop]! "
                    "iError: %d\n",
                    iError);
        return 0;
    }
    std::vector<KXWServiceLogEntry_s> entries;
    entries.reserve(static_cast<size_t>(limit));
    if (KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext)) {
        comm->OnQueryServiceLog(iCommID, &entries);
    }
    std::vector<ServiceMessage> messages(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const KXWServiceLogEntry_s& e = entries[i];
        messages[i].assign(e.logId, e.logTime, e.readMark, e.rootProjectId, e.alarmName,
                           e.logContent, e.msgType, e.subType, e.costId);
        llMsgStartTime = std::min(llMsgStartTime, e.logTime);
    }
    const int32_t n = static_cast<int32_t>(messages.size());
    if (n > 0) {
        bHasNewMsgs = true;
        iMessageCount += n;
        pAlertMsgManager->mergeServiceMessages(messages);
        pAlertMsgManager->saveServiceMessages(messages);
        lastMessage = messages.back();
        mapRootLogId[lastMessage.RootProjectId] = lastMessage.LogId;
        // The queried root project moves on too, whatever root the entries name: otherwise a
        // full page filed under another root would be asked for again and again.
        if (!rootProjectQueue.empty()) {
            mapRootLogId[rootProjectQueue.front()] = lastMessage.LogId;
        }
    }
    // A full page means that more may follow. 250 messages come as 100, 100 and 50, and the third
    // page ends the pull; exactly 200 need a third, empty page to show the end.
    if (n >= limit) {
        iError = 0;
        iState = STATE_SEND_COMMAND;
        return 0;
    }
    // The flag and the counters run over all pages of a root project, so an empty last page still
    // announces the earlier ones: after 100, 100 and 0 the broadcast counts 200. They are reset
    // even if the put failed, so that the next root project starts its own count.
    if (bHasNewMsgs) {
        const int64_t newest = lastMessage.LogId;
        const int put = PutAlertBroadcast(pAppContext, ALERT_EVENT_NEW_SERVICE, iMessageCount,
                                          llMsgStartTime, &newest);
        if (put != 0) {
            KXWLogPrint(kLog, 2, "QueryServiceMessageTask:: Failed to send broadcast message\n");
        }
        KXWLogPrint(kLog, 3,
                    "QueryServiceMessageTask:: Send Broadcast to UI, iRet: %d, iMsgCount: %d, "
                    "llMsgStartTime: %lld ",
                    put, iMessageCount, static_cast<long long>(llMsgStartTime));
        bHasNewMsgs = false;
        iMessageCount = 0;
        llMsgStartTime = INT64_MAX;
    }
    if (!rootProjectQueue.empty()) {
        rootProjectQueue.pop_front();
    }
    if (!rootProjectQueue.empty()) {
        iState = STATE_SEND_COMMAND;
        KXWLogPrint(kLog, 3,
                    "QueryServiceMessageTask::  state jumps from [TaskState::GetResponse] to "
                    "[TaskState::SendCommand]! \n");
    } else {
        // The positions are rebuilt from the stored messages alone. A root project without any
        // drops out of the map, and a later notice for it takes the not-found path, which pulls
        // from 0.
        mapRootLogId.clear();
        llCurrLogId = 0;
        queueStoredRootProjects(false);
        KXWLogPrint(kLog, 3,
                    "QueryServiceMessageTask::  state jumps from [TaskState::GetResponse] to "
                    "[TaskState::WaitForPushNotice]! \n");
        iState = STATE_WAIT_FOR_PUSH_NOTICE;
    }
    return 0;
}

// Handles at most one notice per pass. Once a notice calls for a pull the state changes, so
// further notices stay with the push manager until that pull is over.
void QueryServiceMessageTask::waitForPushNotice() {
    if (pZorvaPushManager == nullptr || pZorvaPushManager->isServiceQueueEmpty()) {
        return;
    }
    std::string root;
    int64_t logId = 0;
    if (!pZorvaPushManager->TakeServiceNotice(&root, &logId)) {
        return;
    }
    KXWLogPrint(kLog, 3,
                "QueryServiceMessageTask:: [TaskState::WaitForPushNotice] Get Tuple param from "
                "PushManagerQueue SUCCEED!PARAM [rootPjId: %s, llStartId: %lld] \n",
                root.c_str(), static_cast<long long>(logId));
    const auto found = mapRootLogId.find(root);
    if (found == mapRootLogId.end()) {
        rootProjectQueue.push_back(root);
        mapRootLogId.emplace(root, 0);
        KXWLogPrint(kLog, 3,
                    "QueryServiceMessageTask::  Not found RootProject in Task Queue  "
                    "[TaskState::WaitForPushNotice] Request params [rootPjId: %s, llStartId: "
                    "%lld] \n",
                    root.c_str(), 0LL);
        iState = STATE_SEND_COMMAND;
        return;
    }
    // With the position at 50, notices 49 and 50 are dropped and 51 is queued. The pull starts
    // from the stored position, not from the notice's LogId, so messages whose notices never came
    // are fetched as well.
    if (logId <= found->second) {
        KXWLogPrint(kLog, 3,
                    "QueryServiceMessageTask:: [TaskState::WaitForPushNotice] Query Push Message "
                    "but PUSH NOTICE PARAM logId < CURR LogId !");
        return;
    }
    rootProjectQueue.push_back(root);
    iState = STATE_SEND_COMMAND;
}

int QueryServiceMessageTask::OnTaskStop() {
    KXWLogPrint(kLog, 2, "QueryServiceMessageTask:: OnTaskStop() called !\n");
    // Only a cancel returns -1. The task is taken off the manager before its result is posted, and
    // the destructor's own forgetTask call follows later.
    if (iError == ZORVA_EC_CANCELED) {
        if (pAlertMsgManager != nullptr) {
            pAlertMsgManager->forgetTask(this);
        }
        PostAlertTaskResult(this);
        return -1;
    }
    // The error has to be cleared, or OnTaskGetResponse could take the next good reply for a
    // failed one.
    iError = 0;
    iState = STATE_WAIT_FOR_PUSH_NOTICE;
    return 0;
}
