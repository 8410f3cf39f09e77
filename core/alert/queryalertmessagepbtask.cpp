/*
 * Pulls alarm messages device by device, first the stored history and then whatever push notices
 * announce. Execute runs one step of a state machine per call: it gets the device list, sends a
 * query, reads the reply, and either sends again or settles into waiting for the push queue. Two
 * flags pick the next query: bNextTarget false continues the last device from its last message,
 * otherwise bPushMode chooses between the next history device and the next notice. The device list
 * comes from a second task, which collects it page by page and passes it over through a shared,
 * locked record. Failed queries do not end the message task; only cancellation does.
 */
#include "core/alert/queryalertmessagepbtask.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "core/store/zorvaalertmessagedao.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;
constexpr int kBroadcastLog = 6;

// Signed, so that an elapsed time can be taken by plain subtraction and compared with a limit.
int64_t nowMs() {
    return static_cast<int64_t>(KXWGetTickCount());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// QueryAlertMessagePBTask

QueryAlertMessagePBTask::QueryAlertMessagePBTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context),
      pAlertMsgManager(AlertMessageManager::getInstance()),
      pZorvaPushManager(ZorvaPushManager::GetInstance()) {
    // One more attempt when the first lookup gave null. The member can still be null afterwards,
    // which is why several methods check it again before use.
    if (pAlertMsgManager == nullptr) {
        pAlertMsgManager = AlertMessageManager::getInstance();
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  NULL pAlertMsgManager, try again ! "
                    "this->pAlertMsgManager: %p \n",
                    static_cast<void*>(pAlertMsgManager));
    }
    if (pZorvaPushManager == nullptr) {
        pZorvaPushManager = ZorvaPushManager::GetInstance();
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  NULL pZorvaPushManager, try again ! "
                    "this->pZorvaPushManager: %p \n",
                    static_cast<void*>(pZorvaPushManager));
    }
    KXWLogPrint(kLog, 2,
                "QueryAlertMessagePBTask::  QueryAlertMessagePBTask constructed ! "
                "this->pAlertMsgManager: %p,  *puiReqID = %lu \n",
                static_cast<void*>(pAlertMsgManager), static_cast<unsigned long>(uiRequestID));
}

QueryAlertMessagePBTask::~QueryAlertMessagePBTask() {
    if (pAlertMsgManager != nullptr) {
        pAlertMsgManager->forgetTask(this);
    }
}

// Only raises a flag and returns at once. The state fields are changed later by
// applyPendingRefresh, at the start of an Execute step, so a caller never moves the state machine
// in the middle of a step.
int QueryAlertMessagePBTask::pullDownToRefreshAllMessages() {
    refreshRequested_ = true;
    return 0;
}

// Turns a requested refresh into a restart of the full history pull. The exchange reads and clears
// the flag in one operation, so several requests made before the next step count as one.
void QueryAlertMessagePBTask::applyPendingRefresh() {
    if (!refreshRequested_.exchange(false)) {
        return;
    }
    // In these states a pull is already under way, so the request is dropped rather than
    // postponed: the flag has been cleared above. A restart therefore happens from the waiting
    // state or from a stop that is not a cancellation.
    switch (iState) {
        case APP_EXECUTOR_TASK_STATE_START:
        case STATE_SEND_COMMAND:
        case STATE_GET_RESPONSE:
        case STATE_REQ_PROJ_DEVICE_LIST:
        case STATE_REQ_PROJ_DEVICE_LIST_WAITING:
            KXWLogPrint(kLog, 2,
                        "QueryAlertMessagePBTask::  pullDownToRefreshAllMessages()::Task is "
                        "pulling messages from Server, just return !\n");
            return;
        default:
            break;
    }
    KXWLogPrint(kLog, 2,
                "QueryAlertMessagePBTask::  pullDownToRefreshAllMessages():: reset Task state to "
                "[APP_EXECUTOR_TASK_STATE_START], Task will pull All history messages from "
                "Server !\n");
    // All three must be set before the restart. A leftover true in bDevListReceived would make the
    // waiting state ignore the new list, bPushMode true would skip the list request, and
    // bNextTarget false would continue the previous device instead of taking a new one.
    bDevListReceived = false;
    bPushMode = false;
    bNextTarget = true;
    iState = APP_EXECUTOR_TASK_STATE_START;
}

// Asks the push manager to treat the device as if news had come for it, and returns 0 when that is
// accepted, otherwise -1. No query is sent here.
int QueryAlertMessagePBTask::pullDownToRefreshMessagesForDevice(const std::string& projectId,
                                                                const std::string& deviceId) {
    if (pZorvaPushManager == nullptr) {
        pZorvaPushManager = ZorvaPushManager::GetInstance();
    }
    int64_t logId = 0;
    int64_t logTime = 0;
    getDeviceParams(projectId, deviceId, &logId, &logTime);
    // One past the newest known log time. A device known up to 5000 gives 5001, an unknown one
    // gives 1; either passes the staleness test in OnTaskSendCommand as long as the known time has
    // not moved beyond it.
    const int64_t time = logTime + 1;
    if (pZorvaPushManager != nullptr &&
        pZorvaPushManager->pullDownToUpdateMessage(projectId, deviceId, time)) {
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  pullDownToRefreshMessagesForDevice()::"
                    "pZorvaPushManager->pullDownToUpdateMessage() succeed ! Params:[projectID: "
                    "%s, deviceID: %s, llTime: %lld]\n",
                    projectId.c_str(), deviceId.c_str(), static_cast<long long>(time));
        return 0;
    }
    KXWLogPrint(kLog, 2,
                "QueryAlertMessagePBTask::  pullDownToRefreshMessagesForDevice()::"
                "pZorvaPushManager->pullDownToUpdateMessage() Failed ! Params:[projectID: %s, "
                "deviceID: %s, llTime: %lld]\n",
                projectId.c_str(), deviceId.c_str(), static_cast<long long>(time));
    return -1;
}

// Replaces the history work list and makes sure each listed device has a position entry. It runs
// before updateProjectDeviceParamsInfo, which hands that same map to the manager.
void QueryAlertMessagePBTask::setProjectInfoForHistoryMsg(const ProjectDevicesMap& devices) {
    projectDevicesInfo = devices;
    std::string text;
    for (const auto& [project, ids] : devices) {
        text += "\n" + project + ": [";
        auto& positions = mapDeviceParams[project];
        for (const std::string& id : ids) {
            // emplace leaves an existing entry alone, so a device that was pulled before keeps its
            // position; only a new device gets the default one.
            positions.emplace(id, DeviceParamsInfo{});
            text += id + "  ";
        }
        text += "]";
    }
    KXWLogPrint(kLog, 2,
                "QueryAlertMessagePBTask::  setProjectInfoForHistoryMsg() :: projInfo to pull "
                "history messages: \n %s",
                text.c_str());
}

// Lets the manager work on the whole position map. Called before queries are chosen and again when
// a pull ends, because the start of a query and the staleness test for notices both rely on these
// positions.
void QueryAlertMessagePBTask::updateProjectDeviceParamsInfo() {
    if (pAlertMsgManager == nullptr) {
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::updateProjectDeviceParamsInfo() pAlertMsgManager is "
                    "NULL!\n");
        return;
    }
    pAlertMsgManager->collectDeviceParamsInfo(mapDeviceParams);
}

void QueryAlertMessagePBTask::updateSpecifiedProjectDeviceParamsInfo(const std::string& projectId,
                                                                     const std::string& deviceId) {
    if (pAlertMsgManager == nullptr) {
        KXWLogPrint(kLog, 2,
                    " QueryAlertMessagePBTask::updateSpecifiedProjectDeviceParamsInfo(params) "
                    "pAlertMsgManager is NULL !\n");
        return;
    }
    pAlertMsgManager->collectSpecifiedDeviceParamsInfo(mapDeviceParams, projectId, deviceId);
}

// Looks up where to resume a device. An unknown project or device yields 0 and 0 and, since find
// is used, adds no entry to the map.
void QueryAlertMessagePBTask::getDeviceParams(const std::string& projectId,
                                              const std::string& deviceId, int64_t* logId,
                                              int64_t* logTime) const {
    *logId = 0;
    *logTime = 0;
    const auto project = mapDeviceParams.find(projectId);
    if (project == mapDeviceParams.end()) {
        return;
    }
    const auto device = project->second.find(deviceId);
    if (device != project->second.end()) {
        *logId = device->second.logId;
        *logTime = device->second.logTime;
    }
}

// Starts the task that collects the device list and returns a negative value when it could not be
// started; Execute then goes on without history. The outputs arrive through handover_, not through
// the return value.
int QueryAlertMessagePBTask::requestProjectDeviceList() {
    std::string root;
    if (FirstProjectId(pAppContext, &root) != 0) {
        return -1;
    }
    // A new record per request: a device-list task of an earlier request never delivers into
    // this one.
    handover_ = std::make_shared<DeviceListHandover>();
    // The new task shares ownership of the record, so the record outlives whichever side lets go
    // of it first. The nothrow form is what makes the null test below meaningful.
    auto* task =
        new (std::nothrow) GetAllProjectDeviceListTask(&uiDevListTaskID, pAppContext, handover_);
    if (task == nullptr) {
        return -1;
    }
    // Set before submission, because the executor may start the task as soon as it has it.
    task->rootProjectId = root;
    return pAppContext->SubmitExecutorTask(task, 1, 1);
}

// Takes the next page's start from the last message of the previous page, including its project
// and device, so paging does not depend on the position map.
void QueryAlertMessagePBTask::continueFromLastMessage() {
    projId = lastMessage.ProjectId;
    devId = lastMessage.DeviceId;
    llStartId = lastMessage.LogId;
    llFromTime = lastMessage.LogTime;
}

// Runs one step and returns 0 to be called again; the only other result is the one OnTaskStop
// gives on cancellation.
int QueryAlertMessagePBTask::Execute() {
    // A refresh must not be applied to a cancelled task: it would overwrite STATE_STOP with the
    // start state and the cancellation would be lost.
    if (!(iState == STATE_STOP && iError == ZORVA_EC_CANCELED)) {
        applyPendingRefresh();
    }
    switch (iState) {
        case APP_EXECUTOR_TASK_STATE_START:
            OnTaskStart();
            iState = bPushMode ? static_cast<int32_t>(STATE_SEND_COMMAND)
                               : static_cast<int32_t>(STATE_REQ_PROJ_DEVICE_LIST);
            KXWLogPrint(kLog, 2, "QueryAlertMessagePBTask::  Execute().[iState = %d]..\n", iState);
            return 0;
        case STATE_SEND_COMMAND: {
            iInternalRequestID = 0;
            iCommID = ZORVA_NO_COMM_ID;
            const int32_t r = OnTaskSendCommand();
            // kNoNotice is not a communication id, so it is handled before the result is stored in
            // iCommID.
            if (r == kNoNotice) {
                iState = STATE_WAITING_FOR_PUSH_NOTICE;
                return 0;
            }
            iCommID = r;
            // With ZORVA_NO_COMM_ID nothing was sent and no reply will come. The state is left as
            // it is, so the next step calls OnTaskSendCommand again and looks at the next notice.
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
        case STATE_REQ_PROJ_DEVICE_LIST: {
            bPushMode = false;
            const int r = requestProjectDeviceList();
            // Without a device list there is no history to walk through. The positions are still
            // refreshed, so that notices can be judged, and the task carries on in push mode.
            if (r < 0) {
                updateProjectDeviceParamsInfo();
                bPushMode = true;
                iState = STATE_SEND_COMMAND;
                KXWLogPrint(kLog, 2,
                            "QueryAlertMessagePBTask:: Execute  Change State from "
                            "STATE_REQ_PROJ_DEVICE_LIST -> STATE_SEND_COMMAND [iState = %d]..\n",
                            iState);
            } else {
                llListWaitStart = nowMs();
                iState = STATE_REQ_PROJ_DEVICE_LIST_WAITING;
                KXWLogPrint(kLog, 2,
                            "QueryAlertMessagePBTask:: Execute  Change State from "
                            "STATE_REQ_PROJ_DEVICE_LIST -> STATE_REQ_PROJ_DEVICE_LIST_WAITING"
                            "[iState = %d]..\n",
                            iState);
            }
            return 0;
        }
        case STATE_REQ_PROJ_DEVICE_LIST_WAITING: {
            if (handover_) {
                // The list task fills this record from its own steps, so the flag and the devices
                // are read under the lock. The guard's scope ends before handover_.reset() below,
                // which may destroy the record together with its mutex.
                std::lock_guard<std::mutex> guard(handover_->lock);
                if (handover_->delivered && !bDevListReceived) {
                    setProjectInfoForHistoryMsg(handover_->devices);
                    handover_->devices.clear();
                    bDevListReceived = true;
                }
            }
            // Keeps waiting until the list is here or more than kDeviceListWaitMs has passed.
            // After that the pull goes on without it, so a list task that never delivers cannot
            // hold this one up.
            if (!bDevListReceived && nowMs() - llListWaitStart <= kDeviceListWaitMs) {
                return 0;
            }
            // A list task that is still running keeps its own reference; what it delivers later
            // lands in a record that this task no longer reads.
            handover_.reset();
            updateProjectDeviceParamsInfo();
            // Nothing to walk through means straight to push mode; otherwise history comes first.
            bPushMode = projectDevicesInfo.empty();
            iState = STATE_SEND_COMMAND;
            KXWLogPrint(kLog, 2,
                        "QueryAlertMessagePBTask:: Execute  Change State from "
                        "STATE_REQ_PROJ_DEVICE_LIST_WAITING -> STATE_SEND_COMMAND [iState = "
                        "%d]..\n",
                        iState);
            return 0;
        }
        case STATE_WAITING_FOR_PUSH_NOTICE:
            // Polled once per step; the notice itself is taken out of the queue in
            // OnTaskSendCommand.
            if (pZorvaPushManager != nullptr && !pZorvaPushManager->isPushQueueEmpty()) {
                iState = STATE_SEND_COMMAND;
            }
            return 0;
        case STATE_STOP:
            return OnTaskStop();
        // An unknown state goes through STATE_STOP, where OnTaskStop clears the error and brings
        // the task back to a known state.
        default:
            iState = STATE_STOP;
            iError = ZORVA_EC_FAILED;
            return 0;
    }
}

int QueryAlertMessagePBTask::OnTaskStart() {
    if (pAlertMsgManager != nullptr) {
        pAlertMsgManager->extractAlertMessagePB();
    }
    KXWLogPrint(kLog, 3, "QueryAlertMessagePBTask:: Executor OnTaskStart() called \n");
    return 0;
}

// Chooses the target and start position and sends one query. Returns the request's result,
// kNoNotice when the push queue has nothing, or ZORVA_NO_COMM_ID when this step sends nothing.
int32_t QueryAlertMessagePBTask::OnTaskSendCommand() {
    // Tested before the mode, because the remaining pages of a device must be fetched before
    // another device or notice is taken.
    if (!bNextTarget) {
        continueFromLastMessage();
    } else if (!bPushMode) {
        // Projects without devices are dropped first, since begin() of an empty set must not be
        // dereferenced below.
        while (!projectDevicesInfo.empty() && projectDevicesInfo.begin()->second.empty()) {
            projectDevicesInfo.erase(projectDevicesInfo.begin());
        }
        if (projectDevicesInfo.empty()) {
            KXWLogPrint(kLog, 2,
                        "QueryAlertMessagePBTask:: Executor OnTaskSendCommand(), Query History "
                        "Message but this->projectDevicesInfo.is EMPTY ! \n");
            return ZORVA_NO_COMM_ID;
        }
        auto project = projectDevicesInfo.begin();
        projId = project->first;
        devId = *project->second.begin();
        getDeviceParams(projId, devId, &llStartId, &llFromTime);
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask:: Executor OnTaskSendCommand(), Query History "
                    "Message params: [ ProjID: %s, DevID: %s, StartID: %lld, FromTime: %lld]!\n",
                    projId.c_str(), devId.c_str(), static_cast<long long>(llStartId),
                    static_cast<long long>(llFromTime));
        // The device leaves the work list when its query is sent, not when the reply comes. So a
        // failed query is not repeated for it, and an empty list tells OnTaskGetResponse that the
        // reply in hand belongs to the last device. The ids were copied above, before the erase.
        project->second.erase(project->second.begin());
        if (project->second.empty()) {
            projectDevicesInfo.erase(project);
        }
    } else {
        if (pZorvaPushManager == nullptr) {
            pZorvaPushManager = ZorvaPushManager::GetInstance();
            KXWLogPrint(kLog, 2,
                        "QueryAlertMessagePBTask::  Executor OnTaskSendCommand(), NULL "
                        "pZorvaPushManager, try again ! this->pZorvaPushManager: %p \n",
                        static_cast<void*>(pZorvaPushManager));
        }
        if (pZorvaPushManager == nullptr || pZorvaPushManager->isPushQueueEmpty()) {
            KXWLogPrint(kLog, 2,
                        "QueryAlertMessagePBTask:: Executor OnTaskSendCommand(), Query Push "
                        "Message but pZorvaPushManager->isPushQueueEmpty().return TURE! \n");
            return kNoNotice;
        }
        std::string key;
        int64_t time = 0;
        std::string project;
        std::string device;
        if (pZorvaPushManager->TakeDeviceNotice(&key, &time) &&
            SplitDeviceNoticeKey(key, &project, &device)) {
            int64_t logId = 0;
            int64_t logTime = 0;
            getDeviceParams(project, device, &logId, &logTime);
            // A notice older than the newest known message brings nothing new and is dropped. With
            // a known time of 5000, a notice for 4000 is skipped, while 5000 or 5001 leads to a
            // query.
            if (time < logTime) {
                KXWLogPrint(kLog, 2,
                            "QueryAlertMessagePBTask:: Executor OnTaskSendCommand(), Query Push "
                            "Message but PUSH NOTICE PARAM TIME < CURR DATA TIME! \n");
                return ZORVA_NO_COMM_ID;
            }
            projId = project;
            devId = device;
            // The query starts from the stored position, not from the notice's time, so messages
            // that arrived between the two are covered as well.
            llStartId = logId;
            llFromTime = logTime;
            KXWLogPrint(kLog, 3,
                        "QueryAlertMessagePBTask:: Get Tuple param from PushManagerQueue "
                        "SUCCEED! PARAM [pjID: %s, dvID: %s, llStartId: %lld, llFromTime: %lld "
                        "] \n",
                        projId.c_str(), devId.c_str(), static_cast<long long>(llStartId),
                        static_cast<long long>(llFromTime));
        }
    }
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    return comm->GetAlertMessagePB(projId, devId, limit, llStartId, llFromTime,
                                   pAppContext->GetCommQueue(1));
}

// Stores one page of messages and decides what follows: another page of the same device, the next
// history device, or the end of the pull.
int QueryAlertMessagePBTask::OnTaskGetResponse() {
    // Every error goes through STATE_STOP; OnTaskStop tells cancellation from an ordinary failure.
    if (iError != 0) {
        iState = STATE_STOP;
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  OnTaskGetResponse() jumps to STATE_STOP! iError: "
                    "%d\n",
                    iError);
        return 0;
    }
    std::vector<KXWAlarmLogEntry_s> entries;
    entries.reserve(100);
    if (KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext)) {
        comm->OnQueryAlarmLog(iCommID, &entries);
    }
    std::vector<AlertMessagePB> messages(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const KXWAlarmLogEntry_s& e = entries[i];
        messages[i].assign(e.logId, e.logTime, e.msgTime, e.msgType, e.msgSubType,
                           e.screenWarningMark, e.readMark, e.videoMark, e.projectId, e.devId,
                           e.devName, e.devType, e.resources);
        // Keeps the earliest log time since the last broadcast. Times 500, 300 and 400 leave 300;
        // the INT64_MAX set by broadcastNews lets the first entry always win or tie.
        llMsgStartTime = std::min(llMsgStartTime, e.logTime);
    }
    const int32_t n = static_cast<int32_t>(messages.size());
    if (n > 0) {
        bHasNewMsgs = true;
        iMessageCount += n;
        pAlertMsgManager->mergePBMessages(messages);
        pAlertMsgManager->savePBMessages(messages);
        // Taken before the page-size decision, because a full page makes continueFromLastMessage
        // start from this message.
        lastMessage = messages.back();
    }
    // A full page means there may be more. If limit is 100 and 250 messages are due, the pages
    // hold 100, 100 and 50, and the third ends the device; with exactly 200, an empty third page
    // does. bPushMode is cleared even for a device that came from a notice, and is set again below
    // once the work list is found empty.
    if (n >= limit) {
        bPushMode = false;
        bNextTarget = false;
        iError = 0;
        iState = STATE_SEND_COMMAND;
        return 0;
    }
    bNextTarget = true;
    // An empty list here means that the last history device, or a device named by a notice, is
    // finished. Both cases end the pull and lead back to push mode.
    if (projectDevicesInfo.empty()) {
        bPushMode = true;
        updateProjectDeviceParamsInfo();
    }
    // History news is saved up until the last device is done, so one broadcast covers all devices,
    // while in push mode a broadcast follows each finished device that had news.
    if (bPushMode) {
        updateSpecifiedProjectDeviceParamsInfo(projId, devId);
        if (bHasNewMsgs) {
            broadcastNews();
        }
        // Ends this pull, not the task: OnTaskStop moves on to waiting for the next notice.
        iState = STATE_STOP;
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  has pulled history msgs, OnTaskGetResponse() "
                    "jumps to STATE_STOP! \n");
    } else {
        iError = 0;
        iState = STATE_SEND_COMMAND;
        KXWLogPrint(kLog, 2,
                    "QueryAlertMessagePBTask::  continues to pull history msgs, "
                    "OnTaskGetResponse() jumps to STATE_SEND_COMMAND ! \n");
    }
    return 0;
}

// Announces the number of messages gathered since the last broadcast, their earliest log time and
// the LogId of the last one received. The counters are then reset whatever the result, so the next
// broadcast counts from zero.
void QueryAlertMessagePBTask::broadcastNews() {
    const int64_t newest = lastMessage.LogId;
    const int put =
        PutAlertBroadcast(pAppContext, ALERT_EVENT_NEW_PB, iMessageCount, llMsgStartTime, &newest);
    if (put != 0) {
        KXWLogPrint(kBroadcastLog, 2,
                    "QueryAlertMessagePBTask:: Failed to send broadcast message\n");
    }
    KXWLogPrint(kLog, 3,
                "QueryAlertMessagePBTask::  Send Broadcast to UI, iRet: %d, iMessageCount: %d, "
                "llMsgStartTime: %lld ",
                put, iMessageCount, static_cast<long long>(llMsgStartTime));
    bHasNewMsgs = false;
    iMessageCount = 0;
    llMsgStartTime = INT64_MAX;
}

// Reached after a finished pull, an error or a cancellation. Only cancellation posts a result and
// returns -1; in the other cases the error is cleared and the task goes on.
int QueryAlertMessagePBTask::OnTaskStop() {
    KXWLogPrint(kLog, 2,
                "QueryAlertMessagePBTask:: OnTaskStop():: [iError = %d, projId: %s, devId: %s, "
                "llStartId: %lld, llFromeTime: %lld, limit: %d] \n",
                iError, projId.c_str(), devId.c_str(), static_cast<long long>(llStartId),
                static_cast<long long>(llFromTime), limit);
    if (iError == ZORVA_EC_CANCELED) {
        PostAlertTaskResult(this);
        return -1;
    }
    iError = 0;
    iRval = 0;
    if (!bPushMode) {
        // A failed history query costs only its own device: the next one is taken as a new target,
        // not as a continuation of the failed one.
        if (!projectDevicesInfo.empty()) {
            bNextTarget = true;
            iState = STATE_SEND_COMMAND;
            return 0;
        }
        bPushMode = true;
    }
    // Refreshed before waiting, so that the next notices are compared with what has been stored by
    // now.
    updateProjectDeviceParamsInfo();
    iState = STATE_WAITING_FOR_PUSH_NOTICE;
    KXWLogPrint(kLog, 2,
                " QueryAlertMessagePBTask::OnTaskStop() ,  Changed state to "
                "STATE_WAITING_FOR_PUSH_NOTICE !\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// GetAllProjectDeviceListTask

GetAllProjectDeviceListTask::GetAllProjectDeviceListTask(
    uint32_t* requestId, ZorvaAppContextInternal* context,
    std::shared_ptr<DeviceListHandover> handover)
    : ZorvaSimpleBaseExecutorTask(requestId, context), handover_(std::move(handover)) {}

void GetAllProjectDeviceListTask::OnTaskStart() {
    KXWLogPrint(kLog, 3, "GetAllProjectDeviceListTask:: Executor OnTaskStart() called \n");
}

// Requests one page of devices beginning at iStart; OnTaskGetResponse advances iStart between
// pages.
int32_t GetAllProjectDeviceListTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    if (comm == nullptr) {
        return -1;
    }
    return comm->GetAllDeviceInfoWithPermission(rootProjectId.c_str(), permissionType.c_str(),
                                                iStart, iLimit, pAppContext->GetCommQueue(1));
}

// Adds one page to the collected devices, grouped by project. An error leaves n at 0, which counts
// as a short page and ends the paging with what has been collected so far.
void GetAllProjectDeviceListTask::OnTaskGetResponse(int) {
    int32_t n = 0;
    if (iError == 0) {
        std::vector<std::pair<std::string, std::string>> devices;
        // Only a starting capacity; the vector grows when a page holds more.
        devices.reserve(static_cast<size_t>(iLimit / 2));
        if (KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm()) {
            comm->OnGetAllDeviceInfoWithPermission(iCommID, &devices);
        }
        for (const auto& [project, device] : devices) {
            collected_[project].insert(device);
        }
        n = static_cast<int32_t>(devices.size());
    }
    // n counts the entries of the reply, not the merged ids, so it can be compared with the page
    // size. With a page size of 50, replies of 50, 50 and 20 move iStart to 50 and 100, and the
    // third one finishes.
    if (n < iLimit) {
        Finish(-1);
        return;
    }
    iStart += n;
    Finish(0);
}

void GetAllProjectDeviceListTask::OnTaskStop() {
    if (handover_) {
        // The list and the flag change under one lock, so the waiting task never sees delivered
        // without the complete list. The flag is set even for an empty list, which spares the
        // other side the full waiting time.
        std::lock_guard<std::mutex> guard(handover_->lock);
        handover_->devices = std::move(collected_);
        handover_->delivered = true;
    } else {
        KXWLogPrint(kLog, 2,
                    "GetAllProjectDeviceListTask:: Executor OnTaskStop():: this->pQueryMessageTask "
                    "is NULL ! \n");
    }
    // A moved-from container is valid but its content is unspecified; this empties it for certain,
    // and also covers the branch where nothing was moved.
    collected_.clear();
    KXWLogPrint(kLog, 2, "GetAllProjectDeviceListTask:: Executor OnTaskStop() called ! \n");
    PostAlertTaskResult(this);
}
