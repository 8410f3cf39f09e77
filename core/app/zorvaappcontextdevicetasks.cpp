// The device tasks the core starts itself: the alarm-enabled and storage-information reads that
// the settings load waits for, the device-information load, the device user check, and the two
// callbacks of the players' media authentication.

#include <cstdio>
#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/tasks/zorvadeviceexecutortasks.h"
#include "core/tasks/zorvadevicehandlertasks.h"
#include "core/tasks/zorvaloaddeviceinfotask.h"

// Each operation here wraps its request in a heap-allocated task and hands it over as owned, so a
// refused submit deletes the task and the caller gets only the mapped code. The reads run on the
// executor, while the user check and both callbacks run on the handler thread. The callbacks
// bypass StartAppTask because their results go to the queue the player passes in, not to one
// chosen by the internal flag.
int ZorvaAppContextInternal::GetDeviceAlarmEnabled(uint32_t* requestId, const char* deviceId,
                                                   int internal) {
    return StartAppTask(new ZorvaAppDeviceGetDeviceAlarmEnabledTask(requestId, this, deviceId),
                        internal, 0);
}

int ZorvaAppContextInternal::GetSDCardInfo(uint32_t* requestId, const char* deviceId,
                                           int internal) {
    return StartAppTask(new ZorvaAppDeviceGetSDCardInfoTask(requestId, this, deviceId), internal,
                        0);
}

int ZorvaAppContextInternal::LoadDeviceInfo(uint32_t* requestId, const char* deviceId,
                                            int internal) {
    return StartAppTask(new ZorvaLoadDeviceInfoTask(requestId, this, deviceId), internal, 0);
}

// Both texts are copied into the task, cut to its buffers, so the caller's strings need not
// outlive the call. A null one leaves its buffer as the constructor made it.
int ZorvaAppContextInternal::CheckUserInfo(uint32_t* requestId, const char* deviceId,
                                           const char* username, const char* password,
                                           int internal) {
    auto* task = new ZorvaAPPDevCheckUserInfoTask(requestId, deviceId, this);
    if (username != nullptr) {
        std::snprintf(task->pcUsername, sizeof(task->pcUsername), "%s", username);
    }
    if (password != nullptr) {
        std::snprintf(task->pcPassword, sizeof(task->pcPassword), "%s", password);
    }
    // The last argument, 1, picks the handler thread. The task may already be running or deleted
    // when this returns, so everything must be filled in before it.
    return StartAppTask(task, internal, 1);
}

int ZorvaOnGetMediaEncryptSwitch(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                                 void* context) {
    auto* self = static_cast<ZorvaAppContextInternal*>(context);
    if (self == nullptr) {
        return -1;
    }
    auto* task = new ZorvaAppGetMediaEncryptSwitchTask(requestId, deviceId, self);
    // Set before the submit, since the handler thread may run the task at once.
    task->SetOutQueue(outQueue);
    return self->SubmitHandlerTask(task, 1);
}

int ZorvaOnCheckUserInfo(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                         void* context) {
    auto* self = static_cast<ZorvaAppContextInternal*>(context);
    if (self == nullptr) {
        return -1;
    }
    auto* task = new ZorvaAPPDevCheckUserInfoTask(requestId, deviceId, self);
    bool fromTree = false;
    if (ZorvaDeviceListContext* devices = self->GetDeviceListContext()) {
        // The entry belongs to the tree, so its texts are copied out while the lock is held and
        // the pointer is not used after the unlock.
        devices->LockTree();
        if (const ZorvaRegionDevice* entry = devices->FindRegionDevice(deviceId, 0)) {
            std::snprintf(task->pcUsername, sizeof(task->pcUsername), "%s", entry->pcUsername);
            std::snprintf(task->pcPassword, sizeof(task->pcPassword), "%s", entry->pcPassword);
            fromTree = true;
        }
        devices->UnlockTree();
    }
    // Reached without a device list context or without an entry. An entry with empty credentials
    // still counts as found and is used as it is.
    if (!fromTree) {
        // A device without a stored password is checked with an empty one (an absent key
        // leaves the buffer as it is).
        std::snprintf(task->pcUsername, sizeof(task->pcUsername), "admin");
        self->GetDevicePassword(deviceId != nullptr ? deviceId : "", task->pcPassword,
                                sizeof(task->pcPassword));
    }
    task->SetOutQueue(outQueue);
    return self->SubmitHandlerTask(task, 1);
}
