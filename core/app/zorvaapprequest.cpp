/*
 * Takes a request's task to one of the two threads that run tasks, or deletes it when there is no
 * context to take it. The device-first road checks context, id and cache in that order, and only
 * then builds the task and passes it to one of the two plain submits. The cache lock is released
 * once on each path.
 */
#include "core/app/zorvaapprequest.h"

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"

namespace zorvaapi {

int submitExecutorRequest(ZorvaAppContextInternal* context, ZorvaBaseTask* task) {
    if (task == nullptr) {
        return -1;
    }
    if (context == nullptr) {
        delete task;
        return -1;
    }
    return context->SubmitExecutorTask(task, 1, 1);
}

int submitHandlerRequest(ZorvaAppContextInternal* context, ZorvaBaseTask* task) {
    if (task == nullptr) {
        return -1;
    }
    if (context == nullptr) {
        delete task;
        return -1;
    }
    return context->SubmitHandlerTask(task, 1);
}

int submitDeviceFirst(ZorvaAppContextInternal* context, const char* deviceId, DeviceLock lock,
                      bool onHandler, const DeviceTaskBuilder& build) {
    if (context == nullptr) {
        return -1;
    }
    ZorvaDeviceListContext* devices = context->GetDeviceListContext();
    if (devices == nullptr || deviceId == nullptr || deviceId[0] == '\0' || !build) {
        return ZORVA_EC_NO_DEVICE;
    }
    devices->LockDevices();
    const bool cached = devices->GetDevice(deviceId, 0, 0) != nullptr;
    // A missing device unlocks here in either mode; otherwise only kLookUp does, and
    // kHeldAcrossSubmit waits for the unlock after the submit.
    if (!cached || lock == DeviceLock::kLookUp) {
        devices->UnlockDevices();
        if (!cached) {
            return ZORVA_EC_NO_DEVICE;
        }
    }
    ZorvaBaseTask* task = build(deviceId);
    const int code =
        onHandler ? submitHandlerRequest(context, task) : submitExecutorRequest(context, task);
    if (lock == DeviceLock::kHeldAcrossSubmit) {
        devices->UnlockDevices();
    }
    return code;
}

}  // namespace zorvaapi
