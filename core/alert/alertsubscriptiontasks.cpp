/*
 * Sends the cloud requests that set, delete and read message subscriptions, plus the one for cost
 * details, and stores what the reading ones return in the alert message manager. Each class fills
 * the same frame: OnTaskSendCommand starts a request and returns its comm id or -1,
 * OnTaskGetResponse handles the reply, and the shared OnTaskStop posts the result. The public
 * fields carry the request parameters, so a creator has to set them before the task runs.
 * Finish(-1) ends a task; the paged device query alone also uses Finish(0), to send once more.
 */
#include "core/alert/alertsubscriptiontasks.h"

#include <string>
#include <utility>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/alert/alertmessagemanager.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaalertmessagedao.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;

// Builds log text only: {1, 5} gives " [ 1 5 ]" and an empty list gives " [ ]".
std::string typesText(const std::vector<int32_t>& types) {
    std::string text = " [";
    for (int32_t t : types) {
        text += " " + std::to_string(t);
    }
    return text + " ]";
}

}  // namespace

// A null manager is only logged and the task still runs, which is why the reply handlers test
// pAlertMsgManager before they store anything. The name is kept as a bare pointer and must outlive
// the task; the constructors here pass string literals.
AlertSubscriptionBaseTask::AlertSubscriptionBaseTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context,
                                                     const char* name, AlertMessageManager* manager)
    : ZorvaSimpleBaseExecutorTask(requestId, context), name_(name), pAlertMsgManager(manager) {
    if (pAlertMsgManager == nullptr) {
        KXWLogPrint(kLog, 2, "%s ctor: this->pAlertMsgManager is nullpter!", name_);
    }
}

void AlertSubscriptionBaseTask::OnTaskStart() {
    KXWLogPrint(kLog, 3, "%sExecutor OnTaskStart() invoked !", name_);
}

// The reply handlers leave a failed iError in place, so the text that PostAlertTaskResult picks
// from it still tells success from failure.
void AlertSubscriptionBaseTask::OnTaskStop() {
    KXWLogPrint(kLog, 2, "%s OnTaskStop() called ...", name_);
    PostAlertTaskResult(this);
}

// ---------------------------------------------------------------------------------------------

AlertMessageSubscriptionTask::AlertMessageSubscriptionTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context)
    : AlertSubscriptionBaseTask(requestId, context, "AlertMessageSubscriptionTask",
                                AlertMessageManager::getInstance()) {}

// The mode decides which fields count: Single reads devId and subscribeTypes, Batch reads
// containChildProject and the separate ipc and nvr type lists. Both need projectId. Without a
// hosted cloud client the result is -1, the same as for an invalid mode.
int32_t AlertMessageSubscriptionTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (mode == Single) {
        KXWLogPrint(kLog, 3,
                    "AlertMessageSubscriptionTask[SubsMode::Single] Executor OnTaskSendCommand() "
                    "called !");
        return comm != nullptr ? comm->SubscribeMessage(projectId, devId, subscribeTypes,
                                                        pAppContext->GetCommQueue(1))
                               : -1;
    }
    if (mode == Batch) {
        KXWLogPrint(kLog, 3,
                    "AlertMessageSubscriptionTask[SubsMode::Batch] Executor OnTaskSendCommand() "
                    "called !");
        return comm != nullptr
                   ? comm->BatchSubscribeMessage(projectId, containChildProject, ipcSubscribeTypes,
                                                 nvrSubscribeTypes, pAppContext->GetCommQueue(1))
                   : -1;
    }
    // Sending nothing would leave the task waiting for ever in its send state.
    KXWLogPrint(kLog, 3, "AlertMessageSubscriptionTaskExecutor OnTaskSendCommand() invalid MODE !");
    return -1;
}

// Success is only logged: the new types are not written to the manager here. That is the work of
// the tasks that read subscriptions back. Success and failure both end the task.
void AlertMessageSubscriptionTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        KXWLogPrint(kLog, 3,
                    "AlertMessageSubscriptionTaskExecutor OnTaskGetResponse() Subs Succeed !");
    }
    Finish(-1);
}

// ---------------------------------------------------------------------------------------------

DeleteSubscriptionTask::DeleteSubscriptionTask(uint32_t* requestId,
                                               ZorvaAppContextInternal* context)
    : AlertSubscriptionBaseTask(requestId, context, "DeleteSubscriptionTask",
                                AlertMessageManager::getInstance()) {}

// Works like the subscribing task but carries no type lists, so a deletion covers a device
// (Single) or a project, with or without its children (Batch), and cannot be limited to some
// types.
int32_t DeleteSubscriptionTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (mode == Single) {
        return comm != nullptr
                   ? comm->DeleteSubscriptionInfo(projectId, devId, pAppContext->GetCommQueue(1))
                   : -1;
    }
    if (mode == Batch) {
        return comm != nullptr ? comm->BatchDeleteSubscriptionInfo(projectId, containChildProject,
                                                                   pAppContext->GetCommQueue(1))
                               : -1;
    }
    KXWLogPrint(kLog, 3, "DeleteSubscriptionTaskExecutor OnTaskSendCommand() invalid MODE !");
    return -1;
}

// As with subscribing, the manager's stored subscriptions are left as they are.
void DeleteSubscriptionTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        KXWLogPrint(kLog, 3, "DeleteSubscriptionTaskExecutor OnTaskGetResponse() Subs Succeed !");
    }
    Finish(-1);
}

// ---------------------------------------------------------------------------------------------

GetProjectSubscriptionTypeTasks::GetProjectSubscriptionTypeTasks(uint32_t* requestId,
                                                                 ZorvaAppContextInternal* context)
    : AlertSubscriptionBaseTask(requestId, context, "GetProjectSubscriptionTypeTasks",
                                AlertMessageManager::getInstance()) {}

int32_t GetProjectSubscriptionTypeTasks::OnTaskSendCommand(int) {
    KXWLogPrint(kLog, 3,
                "GetProjectSubscriptionTypeTasks OnTaskSendCommand() Req Params: [ProjID: %s]\n",
                projectId.c_str());
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    return comm != nullptr
               ? comm->GetProjectSubscriptionInfo(projectId, pAppContext->GetCommQueue(1))
               : -1;
}

// Looks the client up again instead of keeping it from the send, so a client that is gone by now
// gives null and the reply is skipped. The task ends in every case.
void GetProjectSubscriptionTypeTasks::OnTaskGetResponse(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (iError == 0 && comm != nullptr && pAlertMsgManager != nullptr) {
        KXWProjectSubscription_s reply;
        // The reserve calls only save reallocations; they put no limit on the number of types.
        reply.ipcSubscribeTypes.reserve(10);
        reply.nvrSubscribeTypes.reserve(10);
        comm->OnGetProjectSubscriptionInfo(iCommID, &reply);
        ProjectSubscriptionTypes types;
        // The reply is a local that is not used again, so its lists can be moved. Both lists go to
        // the manager in one call, as one set for the project.
        types.ipcSubscribeTypes = std::move(reply.ipcSubscribeTypes);
        types.nvrSubscribeTypes = std::move(reply.nvrSubscribeTypes);
        pAlertMsgManager->setProjectSubscribeTypes(types);
    }
    Finish(-1);
}

// ---------------------------------------------------------------------------------------------

GetMessageSubscriptionTypeTasks::GetMessageSubscriptionTypeTasks(uint32_t* requestId,
                                                                 ZorvaAppContextInternal* context)
    : AlertSubscriptionBaseTask(requestId, context, "GetMessageSubscriptionTypeTasks",
                                AlertMessageManager::getInstance()) {}

// Runs once for each page. The fields stay the same between pages except start, which
// OnTaskGetResponse moves on; the first request carries "-1" unless the creator set something
// else.
int32_t GetMessageSubscriptionTypeTasks::OnTaskSendCommand(int) {
    KXWLogPrint(kLog, 3,
                "GetMessageSubscriptionTypeTasks OnTaskSendCommand() Request Params: [ProjID: %s, "
                "iLimit: %d, containChildProj: %d, start: %s]\n",
                projectId.c_str(), iLimit, containChildProject, start.c_str());
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    const int32_t commId = comm != nullptr ? comm->GetDeviceSubscriptionInfo(
                                                 projectId, start, iLimit, containChildProject,
                                                 pAppContext->GetCommQueue(1))
                                           : -1;
    KXWLogPrint(kLog, 3, "GetMessageSubscriptionTypeTasks OnTaskSendCommand(): iCommID: %d \n",
                commId);
    return commId;
}

// Adds one page to collected_ and then either asks for the next page or hands the whole result to
// the manager. Handing over only at the end keeps a half-read list from replacing a complete one.
void GetMessageSubscriptionTypeTasks::OnTaskGetResponse(int) {
    KXWLogPrint(kLog, 3,
                "GetMessageSubscriptionTypeTasks OnTaskGetResponse() : [iError: %d, "
                "iState: %d ]\n",
                iError, iState);
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    // An error on a later page also drops the pages before it: they exist only in collected_, and
    // the manager keeps what it had.
    if (iError != 0 || comm == nullptr) {
        KXWLogPrint(kLog, 2,
                    "GetMessageSubscriptionTypeTasks OnTaskGetResponse() jumps to STATE_STOP! "
                    "iError: %d \n",
                    iError);
        Finish(-1);
        return;
    }
    std::vector<KXWDeviceSubscription_s> entries;
    entries.reserve(100);
    comm->OnGetAllDeviceSubscriptionInfo(iCommID, &entries);
    for (const KXWDeviceSubscription_s& e : entries) {
        DeviceSubscriptionInfo info{e.devId, e.devName, e.bindingProjectId, e.subscribeTypes};
        // Devices are grouped by the project they are bound to, not by the requested projectId,
        // because child projects may be included. emplace keeps the first entry for a device id,
        // so a device that shows up on two pages is counted once.
        collected_[e.bindingProjectId].emplace(e.devId, std::move(info));
    }
    // A page that is not full is the last one. With iLimit 100, 250 devices come as 100, 100 and
    // 50; exactly 200 need a third request, whose empty reply ends the loop.
    if (static_cast<int32_t>(entries.size()) < iLimit) {
        // Turns the inner maps, keyed by device id to drop repeats, into the shape the manager
        // takes, and logs each device on the way. With no device at all an empty map is handed
        // over.
        DeviceSubscriptionMap handed;
        for (const auto& [project, devices] : collected_) {
            for (const auto& [id, info] : devices) {
                KXWLogPrint(kLog, 3,
                            "GetMessageSubscriptionTypeTasks ProjectID: %s, DevID: %s, DevName: "
                            "%s, SubsTypes: %s  \n",
                            project.c_str(), id.c_str(), info.devName.c_str(),
                            typesText(info.subscribeTypes).c_str());
                handed[project].insert(info);
            }
        }
        if (pAlertMsgManager != nullptr) {
            pAlertMsgManager->setDeviceSubscribeInfo(handed);
        }
        Finish(-1);
        return;
    }
    // The last device of this page is the cursor for the next request. A full page has a last
    // entry only while iLimit is above 0, so a creator must not set it to 0 or less.
    start = entries.back().devId;
    iError = 0;
    // Unlike the -1 elsewhere, 0 keeps the task going, so OnTaskSendCommand runs again with the
    // new start.
    Finish(0);
}

// ---------------------------------------------------------------------------------------------

GetSubsTypeForDeviceTasks::GetSubsTypeForDeviceTasks(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : AlertSubscriptionBaseTask(requestId, context, "GetSubsTypeForDeviceTasks",
                                AlertMessageManager::getInstance()) {}

int32_t GetSubsTypeForDeviceTasks::OnTaskSendCommand(int) {
    KXWLogPrint(kLog, 3,
                "GetSubsTypeForDeviceTasks OnTaskSendCommand() Req Params: [ProjID: %s, DeviceID: "
                "%s]\n",
                projectId.c_str(), devId.c_str());
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    return comm != nullptr
               ? comm->GetSubscriptionInfo(projectId, devId, pAppContext->GetCommQueue(1))
               : -1;
}

// Refreshes a single device through updateDeviceSubscribeInfo, where the paged query hands over a
// whole map.
void GetSubsTypeForDeviceTasks::OnTaskGetResponse(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (iError == 0 && comm != nullptr && pAlertMsgManager != nullptr) {
        // The reply fills in nothing but the types, so both ids are copied from the request and
        // the device name is not set.
        DeviceSubscriptionInfo info;
        info.devId = devId;
        info.bindingProjectId = projectId;
        comm->OnGetSubscriptionInfo(iCommID, &info.subscribeTypes);
        pAlertMsgManager->updateDeviceSubscribeInfo(info);
    }
    Finish(-1);
}

// ---------------------------------------------------------------------------------------------

GetCostDetailsTask::GetCostDetailsTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                       AlertMessageManager* manager, std::string costId_)
    : AlertSubscriptionBaseTask(requestId, context, "GetCostDetailsTask", manager),
      costId(std::move(costId_)) {}

int32_t GetCostDetailsTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    return comm != nullptr ? comm->GetCostDetailInfo(costId, pAppContext->GetCommQueue(1)) : -1;
}

// Copies the comm layer's reply into the manager's own CostDetails type, so readers of the details
// do not depend on the comm structures.
void GetCostDetailsTask::OnTaskGetResponse(int) {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (iError == 0 && comm != nullptr) {
        KXWCostDetail_s reply;
        comm->OnGetCostDetailInfo(iCommID, &reply);
        // The cost id is the key the details are stored under, so a reply for an empty id is read
        // but not kept.
        if (pAlertMsgManager != nullptr && !costId.empty()) {
            CostDetails details;
            details.timestamp = reply.timestamp;
            details.productId = reply.productId;
            details.productName = reply.productName;
            details.payType = reply.payType;
            details.charge = reply.charge;
            // The braces fill CostDeviceEntry by position. All of its members are strings, so a
            // changed order in either place would still compile and put values in the wrong
            // fields.
            for (const KXWCostDevice_s& d : reply.devices) {
                details.deviceList.push_back({d.startTimestamp, d.endTimestamp, d.devId,
                                              d.deviceName, d.ipAddress, d.macAddress, d.regionName,
                                              d.orderId});
            }
            // Under the alarm lock: the message centre reads the details on the GUI thread.
            pAlertMsgManager->setCostDetails(costId, details);
        }
    }
    Finish(-1);
}
