// The application API's alert-message requests: each builds one task of the alert messages,
// sets its kind and fields, and hands it to the common road (owned, executor lock).

#include <new>
#include <string>
#include <vector>

#include "core/alert/alertmessagemanager.h"
#include "core/alert/alertmessageoperationtasks.h"
#include "core/alert/alertsubscriptiontasks.h"
#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"

namespace {

// A null handle and a handle that holds no context both come out as null, so callers need one
// check instead of two.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// std::string must not be built from a null pointer, so null becomes an empty string here. After
// this a task cannot tell a null argument from an empty one.
std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

// Builds the task on the handle's context, lets `fill` set it up and submits it: the submit
// code, or -1 without a context or memory.
template <typename Task, typename Fill>
int submitAlertTask(ZorvaAppContext* handle, uint32_t* requestId, Fill&& fill) {
    // The context is resolved before anything is allocated, so a null handle costs nothing and
    // never reaches the task's constructor.
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // The request id pointer goes to the task's constructor, not to the submit call below. The
    // constructor takes just these two arguments, which every Task used with this template has to
    // accept.
    auto* task = new (std::nothrow) Task(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    // Runs once, on the caller's thread and before the submit. The lambdas below may therefore
    // capture their arguments by reference, as nothing of the caller is needed after this line.
    // The fields must be complete here, since a submitted task can be picked up by another thread.
    fill(task);
    // The task is handed over with this call and must not be touched afterwards, whatever code
    // comes back.
    return zorvaapi::submitExecutorRequest(context, task);
}

}  // namespace

// Deletes chosen logs of one device: the Message kind goes with the single devId and the list of
// log ids. An empty list is not stopped here, so the task is submitted all the same.
int ZorvaAppRequestDeleteLogs(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              const char* deviceId, const std::vector<int64_t>& logIds) {
    return submitAlertTask<DeleteLogTask>(handle, requestId, [&](DeleteLogTask* t) {
        t->kind = DeleteLogTask::Message;
        t->projectId = text(projectId);
        t->devId = text(deviceId);
        t->logIds = logIds;
    });
}

// Shares DeleteLogTask with the request above, but the Device kind goes with the list devIds and
// leaves devId and logIds as the task made them. Kind and fields have to be changed together.
int ZorvaAppRequestDeleteLogsForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject) {
    return submitAlertTask<DeleteLogTask>(handle, requestId, [&](DeleteLogTask* t) {
        t->kind = DeleteLogTask::Device;
        t->projectId = text(projectId);
        t->devIds = deviceIds;
        // The cast keeps the low eight bits only: 1 stays 1, but 256 would arrive as 0. Callers
        // should pass 0 or 1.
        t->containChildProject = static_cast<uint8_t>(containChildProject);
    });
}

// Takes the same arguments as the delete request for devices and differs in the task type alone,
// so a mix-up of the two would still compile and would remove logs instead of marking them.
int ZorvaAppRequestSetLogReadForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject) {
    return submitAlertTask<SetLogReadTask>(handle, requestId, [&](SetLogReadTask* t) {
        t->kind = SetLogReadTask::Device;
        t->projectId = text(projectId);
        t->devIds = deviceIds;
        t->containChildProject = static_cast<uint8_t>(containChildProject);
    });
}

// Deletes single messages through AlertMessageDeletionTask, a different task from the log requests
// above. The device goes into compDevId, not devId.
int ZorvaAppRequestDeleteMessages(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* projectId, const char* compDevId,
                                  const std::vector<int64_t>& messageIds) {
    return submitAlertTask<AlertMessageDeletionTask>(
        handle, requestId, [&](AlertMessageDeletionTask* t) {
            t->kind = AlertMessageDeletionTask::Message;
            t->projectId = text(projectId);
            t->compDevId = text(compDevId);
            t->messageIds = messageIds;
        });
}

// The Device kind names whole devices through compDevIds; no message ids are set, so the kind is
// what tells the task which list to use.
int ZorvaAppRequestDeleteMessagesForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId,
                                            const std::vector<std::string>& compDevIds) {
    return submitAlertTask<AlertMessageDeletionTask>(handle, requestId,
                                                     [&](AlertMessageDeletionTask* t) {
                                                         t->kind = AlertMessageDeletionTask::Device;
                                                         t->projectId = text(projectId);
                                                         t->compDevIds = compDevIds;
                                                     });
}

// Marks by device list. The whole-project form of the same task is built in
// ZorvaAppAlertMessageReadStatus, with the Project kind and the child-project flag.
int ZorvaAppRequestMarkDevicesRead(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId,
                                   const std::vector<std::string>& compDevIds) {
    return submitAlertTask<AlertMessageReadStatusTask>(
        handle, requestId, [&](AlertMessageReadStatusTask* t) {
            t->kind = AlertMessageReadStatusTask::Device;
            t->projectId = text(projectId);
            t->compDevIds = compDevIds;
        });
}

// Service logs are addressed by the root project and log ids, with no device. Marking read and
// deleting use one task type with identical fields.
int ZorvaAppRequestSetServiceLogsRead(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* rootProjectId,
                                      const std::vector<int64_t>& logIds) {
    return submitAlertTask<ServiceLogOperationTask>(handle, requestId,
                                                    [&](ServiceLogOperationTask* t) {
                                                        // The kind is the only difference from the delete
                                                        // request below; the wrong value here would delete
                                                        // the logs.
                                                        t->kind = ServiceLogOperationTask::SetRead;
                                                        t->rootProjectId = text(rootProjectId);
                                                        t->logIds = logIds;
                                                    });
}

// Counterpart of the request above, filling the same two fields under the Delete kind.
int ZorvaAppRequestDeleteServiceLogs(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* rootProjectId,
                                     const std::vector<int64_t>& logIds) {
    return submitAlertTask<ServiceLogOperationTask>(handle, requestId,
                                                    [&](ServiceLogOperationTask* t) {
                                                        t->kind = ServiceLogOperationTask::Delete;
                                                        t->rootProjectId = text(rootProjectId);
                                                        t->logIds = logIds;
                                                    });
}

// This task has a mode where the others have a kind. Single goes with the one devId set below.
int ZorvaAppRequestDeleteDeviceSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId, const char* deviceId) {
    return submitAlertTask<DeleteSubscriptionTask>(handle, requestId,
                                                   [&](DeleteSubscriptionTask* t) {
                                                       t->mode = Single;
                                                       t->projectId = text(projectId);
                                                       t->devId = text(deviceId);
                                                   });
}

// A query with neither kind nor mode: project and device are all that this request sets.
int ZorvaAppRequestDeviceSubscriptionTypes(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* projectId, const char* deviceId) {
    return submitAlertTask<GetSubsTypeForDeviceTasks>(handle, requestId,
                                                      [&](GetSubsTypeForDeviceTasks* t) {
                                                          t->projectId = text(projectId);
                                                          t->devId = text(deviceId);
                                                      });
}

// Does not go through submitAlertTask, because this task's constructor also wants the message
// manager and the cost id. The steps are repeated by hand and must stay in line with the template:
// context check, allocation check, submit.
int ZorvaAppRequestCostDetails(ZorvaAppContext* handle, uint32_t* requestId, const char* costId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    auto* task = new (std::nothrow)
        GetCostDetailsTask(requestId, context, context->GetAlertMessageManager(), text(costId));
    if (task == nullptr) {
        return -1;
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

// Marks a whole project as read with one of two tasks, chosen by the manager's cloud mode:
// SetLogReadTask in cloud mode, AlertMessageReadStatusTask otherwise. Both get the same project
// and child flag, so a field added to one branch probably belongs in the other.
int ZorvaAppAlertMessageReadStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId, int containChildProject) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // A null context gives a null manager and falls through to the second branch, where
    // submitAlertTask answers -1. A context without a manager takes that branch too, but its task
    // is submitted.
    AlertMessageManager* manager = context != nullptr ? context->GetAlertMessageManager() : nullptr;
    if (manager != nullptr && manager->bCloudMode) {
        return submitAlertTask<SetLogReadTask>(handle, requestId, [&](SetLogReadTask* t) {
            t->kind = SetLogReadTask::Project;
            t->projectId = text(projectId);
            t->containChildProject = static_cast<uint8_t>(containChildProject);
        });
    }
    return submitAlertTask<AlertMessageReadStatusTask>(
        handle, requestId, [&](AlertMessageReadStatusTask* t) {
            t->kind = AlertMessageReadStatusTask::Project;
            t->projectId = text(projectId);
            t->containChildProject = static_cast<uint8_t>(containChildProject);
        });
}

// The caller names no project, so the first one is looked up. When that fails the answer is -1 at
// once, with no task built and no result to wait for.
int ZorvaAppGetMessageSubscriptionType(ZorvaAppContext* handle, uint32_t* requestId) {
    std::string projectId;
    if (FirstProjectId(contextOf(handle), &projectId) != 0) {
        return -1;
    }
    // The lambda refers to the local projectId, which is still alive because the fill step
    // finishes before submitAlertTask returns.
    return submitAlertTask<GetMessageSubscriptionTypeTasks>(
        handle, requestId, [&](GetMessageSubscriptionTypeTasks* t) { t->projectId = projectId; });
}

// Sets the subscription types of one device. Single is the same unscoped enumerator that the
// delete request uses, so the two tasks share that name.
int ZorvaAppAlertMessageSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, const char* deviceId,
                                     const std::vector<int32_t>& subscribeTypes) {
    return submitAlertTask<AlertMessageSubscriptionTask>(handle, requestId,
                                                         [&](AlertMessageSubscriptionTask* t) {
                                                             t->mode = Single;
                                                             t->projectId = text(projectId);
                                                             t->devId = text(deviceId);
                                                             t->subscribeTypes = subscribeTypes;
                                                         });
}
