/*
 * Runs short tasks that change the read state of alert, log and service messages or remove them,
 * first through a server request and then in the manager's local lists. The base class drives the
 * sequence: OnTaskSendCommand() sends the request, OnTaskGetResponse() applies the local change if
 * the reply carries no error, and OnTaskStop() posts the result. The derived tasks supply the
 * three steps kindName(), sendRequest() and applyLocalChange(), which all switch on the same kind
 * field. That field and the ids for it must therefore be set before the task is submitted.
 */
#include "core/alert/alertmessageoperationtasks.h"

#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/alert/alertmessagemanager.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaalertmessagedao.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;

// Yields null for a missing context as well, so the callers need only one check before they use
// pAppContext.
KXWCOMMHLZORVA* platformComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetPlatformComm() : nullptr;
}

}  // namespace

AlertOperationTask::AlertOperationTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                       const char* name)
    : ZorvaSimpleBaseExecutorTask(requestId, context),
      name_(name),
      pAlertMsgManager(AlertMessageManager::getInstance()) {
    // A missing manager is only logged here. The task can still send its request, and
    // OnTaskGetResponse() checks the pointer again before the local change.
    if (pAlertMsgManager == nullptr) {
        KXWLogPrint(kLog, 2, "%s::  ctor: this->pAlertMsgManager is NULL !", name_);
    }
}

// Uses kindName() as the gate: a kind without a name is one the task doesn't support, and it ends
// in -1 before anything is sent. The context is checked here too, so the sendRequest() versions
// can rely on it.
int32_t AlertOperationTask::OnTaskSendCommand(int) {
    const char* kind = kindName();
    if (kind == nullptr) {
        KXWLogPrint(kLog, 2, "%s::  OnTaskSendCommand: %s !", name_, "None");
        return -1;
    }
    KXWLogPrint(kLog, 3, "%s::  OnTaskSendCommand: %s !", name_, kind);
    if (pAppContext == nullptr) {
        return -1;
    }
    return sendRequest();
}

// Applies the local change only after a reply without error. Its result is logged but not stored
// in iError, so a failed local change does not turn the server's success into an error. Finish()
// is reached on every path, as the task has nothing more to wait for.
void AlertOperationTask::OnTaskGetResponse(int) {
    // A refused change stays on the server's side only: nothing changes here.
    if (iError == 0) {
        const char* kind = kindName();
        // Guards the applyLocalChange() versions, which use pAlertMsgManager without a check of
        // their own.
        if (kind == nullptr || pAlertMsgManager == nullptr) {
            KXWLogPrint(kLog, 2, "%s::  OnTaskGetResponse: None !", name_);
        } else {
            const int r = applyLocalChange();
            KXWLogPrint(kLog, 3, "%s::  OnTaskGetResponse: %s, iRet = %d \n", name_, kind, r);
        }
    }
    Finish(-1);
}

// Posting the result at the stop, not on the reply, means that a task cancelled before its reply
// came reports as well.
void AlertOperationTask::OnTaskStop() {
    PostAlertTaskResult(this);
}

// ---------------------------------------------------------------------------------------------

AlertMessageReadStatusTask::AlertMessageReadStatusTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context)
    : AlertOperationTask(requestId, context, "AlertMessageReadStatusTask") {}

// Null marks an unsupported kind. A new kind needs a case in all three switches: without one here
// nothing is sent, and without one in applyLocalChange() the server's change is not repeated
// locally.
const char* AlertMessageReadStatusTask::kindName() const {
    switch (kind) {
        case Device:
            return "TaskType::Device";
        case Message:
            return "TaskType::Message";
        case Project:
            return "TaskType::Project";
        default:
            return nullptr;
    }
}

// Each kind reads its own fields: compDevIds for Device, messageIds for Message,
// containChildProject for Project. The projectId goes with all three.
int32_t AlertMessageReadStatusTask::sendRequest() {
    KXWCOMMHLZORVA* comm = platformComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (kind) {
        case Device:
            return comm->CommReqToSetReadForDevices(compDevIds, projectId, queue);
        case Message:
            return comm->CommReqToSetReadForMessages(messageIds, projectId, queue);
        case Project:
            return comm->CommReqToSetReadForProject(projectId, containChildProject, queue);
        default:
            return -1;
    }
}

// Repeats locally what the server has accepted, with the same ids that went into the request. The
// final true sets the messages to read.
int AlertMessageReadStatusTask::applyLocalChange() {
    switch (kind) {
        case Device:
            return pAlertMsgManager->markReadStatusForLocalDevices(projectId, compDevIds, true);
        case Message:
            return pAlertMsgManager->markReadStatusForLocalMessages(projectId, messageIds, true);
        case Project:
            return pAlertMsgManager->markReadStatusForLocalProject(projectId, true);
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------------

AlertMessageDeletionTask::AlertMessageDeletionTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : AlertOperationTask(requestId, context, "AlertMessageDeletionTask") {}

// Project has no name here, so a task given that kind stops in OnTaskSendCommand() with -1.
const char* AlertMessageDeletionTask::kindName() const {
    switch (kind) {
        case Device:
            return "TaskType::Device";
        case Message:
            return "TaskType::Message";
        default:
            return nullptr;
    }
}

int32_t AlertMessageDeletionTask::sendRequest() {
    KXWCOMMHLZORVA* comm = platformComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (kind) {
        case Device:
            return comm->CommReqToSetReadForDevices(compDevIds, projectId, queue);
        case Message:
            return comm->CommReqToSetReadForMessages(messageIds, projectId, queue);
        default:
            return -1;
    }
}

// Removing single messages needs compDevId besides their ids, so it must be set for the Message
// kind even though the request does not use it.
int AlertMessageDeletionTask::applyLocalChange() {
    switch (kind) {
        case Device:
            return pAlertMsgManager->deleteLocalMessagesForDevices(projectId, compDevIds);
        case Message:
            return pAlertMsgManager->deleteLocalMessagesById(projectId, compDevId, messageIds);
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------------

SetLogReadTask::SetLogReadTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : DeviceLogOperationTask(requestId, context, "SetLogReadTask") {}

const char* SetLogReadTask::kindName() const {
    switch (kind) {
        case Message:
            return "TaskType::Message";
        case Device:
            return "TaskType::Device";
        case Project:
            return "TaskType::Project";
        default:
            return nullptr;
    }
}

// Goes through the cloud management connection, unlike the alert message tasks above. Message
// takes the single devId with logIds, while Device takes the list devIds; filling the wrong one of
// the two leaves the request without its device.
int32_t SetLogReadTask::sendRequest() {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (kind) {
        case Message:
            return comm->CommReqToSetLogRead(projectId, devId, logIds, queue);
        case Device:
            return comm->CommReqToSetLogReadForDevices(projectId, devIds, containChildProject,
                                                       queue);
        case Project:
            return comm->CommReqToSetLogReadForProject(projectId, containChildProject, queue);
        default:
            return -1;
    }
}

// Works on the PB message lists. With kind Message and logIds {7, 9}, a reply with iError 0 marks
// logs 7 and 9 of the project as read; with any other iError this method is not called and both
// stay as they were.
int SetLogReadTask::applyLocalChange() {
    switch (kind) {
        case Message:
            return pAlertMsgManager->markReadStatusForLocalPBMessages(projectId, logIds, true);
        case Device:
            return pAlertMsgManager->markReadStatusForLocalPBDevices(projectId, devIds, true);
        case Project:
            return pAlertMsgManager->markReadStatusForLocalPBProject(projectId, true);
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------------

DeleteLogTask::DeleteLogTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : DeviceLogOperationTask(requestId, context, "DeleteLogTask") {}

// Only devices and single messages can be deleted; there is no case for a whole project, so such a
// kind is turned down before sending.
const char* DeleteLogTask::kindName() const {
    switch (kind) {
        case Device:
            return "TaskType::Device";
        case Message:
            return "TaskType::Message";
        default:
            return nullptr;
    }
}

// containChildProject counts only for the Device kind. For Message the log ids are sent together
// with the one device in devId.
int32_t DeleteLogTask::sendRequest() {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (kind) {
        case Device:
            return comm->CommReqToDeleteLogForDevices(projectId, devIds, containChildProject,
                                                      queue);
        case Message:
            return comm->CommReqToDeleteLog(projectId, devId, logIds, queue);
        default:
            return -1;
    }
}

// Runs after the server has accepted the deletion, so a refused request leaves the local logs in
// place. The Message kind finds them by project and log id, without devId.
int DeleteLogTask::applyLocalChange() {
    switch (kind) {
        case Device:
            return pAlertMsgManager->deleteLocalPBMessagesForDevices(projectId, devIds);
        case Message:
            return pAlertMsgManager->deleteLocalPBMessagesById(projectId, logIds);
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------------

ServiceLogOperationTask::ServiceLogOperationTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context)
    : AlertOperationTask(requestId, context, "ServiceLogOperationTask") {}

// The kinds here are operations, not scopes: both work on single logs given by logIds, so there is
// no device or project variant.
const char* ServiceLogOperationTask::kindName() const {
    switch (kind) {
        case SetRead:
            return "Operations::SetRead";
        case Delete:
            return "Operations::Delete";
        default:
            return nullptr;
    }
}

// Both operations send the same two fields, rootProjectId and logIds, so the kind alone decides
// between marking and deleting.
int32_t ServiceLogOperationTask::sendRequest() {
    KXWCOMMHLZORVACLOUD* comm = CloudManagementComm(pAppContext);
    if (comm == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (kind) {
        case SetRead:
            return comm->CommReqToSetServiceLogRead(rootProjectId, logIds, queue);
        case Delete:
            return comm->CommReqToDeleteServiceLog(rootProjectId, logIds, queue);
        default:
            return -1;
    }
}

// Logs are looked up under rootProjectId, the same value the request carried, so it must name the
// root project and not one of its children.
int ServiceLogOperationTask::applyLocalChange() {
    switch (kind) {
        case SetRead:
            return pAlertMsgManager->markReadStatusForLocalServiceMessages(rootProjectId, logIds,
                                                                           true);
        case Delete:
            return pAlertMsgManager->deleteLocalServiceMessagesById(rootProjectId, logIds);
        default:
            return -1;
    }
}
