// The application API's device setting, lens, PTZ and motor requests.

#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/tasks/zorvadeviceexecutortasks.h"
#include "core/tasks/zorvadeviceformattask.h"
#include "core/tasks/zorvadevicehandlertasks.h"
#include "core/tasks/zorvaloadsettingstask.h"

namespace {

// A handle is a pointer to a context pointer, so it can fail in two ways: the handle itself is
// null, or it points at a null context. Both come out as null here, and callers need to test only
// the result before they build a task.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// Builds an executor device task (its constructor takes the request id at once), lets `fill`
// set its values and submits it.
template <typename Task, typename... Args>
int submitDevice(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId, Args... args) {
    // The context is checked before the task is built. As the constructor takes the request id at
    // once, a null handle returns -1 without an id being taken.
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // The trailing arguments follow the device id in the constructor call, in the order the caller
    // gave them. The task pointer is not kept, and nothing here touches the task after this call.
    return zorvaapi::submitExecutorRequest(context,
                                           new Task(requestId, context, deviceId, args...));
}

// Variant for tasks that take their values through fields instead of constructor arguments. The
// request id is again taken by the constructor, so the null check has to come first here too.
template <typename Task, typename Fill>
int submitDeviceFilled(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                       Fill fill) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    auto* task = new Task(requestId, context, deviceId);
    // Runs synchronously between construction and submission. Setting the fields after
    // submitExecutorRequest would be too late, because the task has been handed over by then.
    fill(task);
    return zorvaapi::submitExecutorRequest(context, task);
}

// The road for handler tasks. Their constructors take the device id before the context, the
// reverse of the executor tasks, so a task type written for one helper does not fit the other.
// Submission goes through submitHandlerRequest instead of submitExecutorRequest.
template <typename Task, typename... Args>
int submitHandler(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                  Args... args) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    return zorvaapi::submitHandlerRequest(context, new Task(requestId, deviceId, context, args...));
}

}  // namespace

int ZorvaAppDeviceGetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int scene) {
    // The result of the submission is returned unchanged, as in the other one-line requests below;
    // -1 from this layer itself means that there was no context.
    return submitDevice<ZorvaAppDeviceGetImageOptionTask>(handle, requestId, deviceId, scene);
}

int ZorvaAppDeviceSetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSettings_s* settings, int scene) {
    // Refused before the handle is looked at, so a null settings pointer gives -1 without a task
    // or a request id and never reaches the task's constructor.
    if (settings == nullptr) {
        return -1;
    }
    return submitDevice<ZorvaAppDeviceSetImageOptionTask>(handle, requestId, deviceId, settings,
                                                          scene);
}

int ZorvaAppDeviceGetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId) {
    return submitDevice<ZorvaAppDeviceGetImageSwitchTask>(handle, requestId, deviceId);
}

int ZorvaAppDeviceSetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSwitch_s* block) {
    // Same rule as for the image options: a null block ends the call before a request id is taken.
    if (block == nullptr) {
        return -1;
    }
    return submitDevice<ZorvaAppDeviceSetImageSwitchTask>(handle, requestId, deviceId, block);
}

// The kind is handed on as given; no range is checked at this level.
int ZorvaAppDevRecoverIPCConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int kind) {
    return submitDevice<ZorvaAppDevRecoverIPCConfigTask>(handle, requestId, deviceId, kind);
}

int ZorvaAppDeviceReqManualAlarm(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int action) {
    // The action is captured by value and written into the finished task by submitDeviceFilled,
    // since this task's constructor gets only the request id, the context and the device id.
    return submitDeviceFilled<ZorvaAppDeviceReqManualAlarmTask>(
        handle, requestId, deviceId,
        [action](ZorvaAppDeviceReqManualAlarmTask* task) { task->iAction = action; });
}

int ZorvaAppDeviceSetDeviceAlarmEnabled(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* deviceId, int enabled) {
    // The value is stored as the int it came as and is not reduced to 0 or 1 here.
    return submitDeviceFilled<ZorvaAppDeviceSetDeviceAlarmEnabledTask>(
        handle, requestId, deviceId,
        [enabled](ZorvaAppDeviceSetDeviceAlarmEnabledTask* task) { task->iEnabled = enabled; });
}

int ZorvaAppDeviceSetDeviceAlarmSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* deviceId, int value) {
    return submitDeviceFilled<ZorvaAppDeviceSetDeviceAlarmSwitchTask>(
        handle, requestId, deviceId,
        [value](ZorvaAppDeviceSetDeviceAlarmSwitchTask* task) { task->iValue = value; });
}

int ZorvaAppDeviceSetMsgAlarmSeparateMode(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId, int sound, int light) {
    // Both values go into one task before it is submitted, so sound and light are set by a single
    // request with a single request id. A caller that wants to change one of them still has to
    // pass the other.
    return submitDeviceFilled<ZorvaAppDeviceSetMsgAlarmSeparateModeTask>(
        handle, requestId, deviceId,
        [sound, light](ZorvaAppDeviceSetMsgAlarmSeparateModeTask* task) {
            task->iSound = sound;
            task->iLight = light;
        });
}

// Reads the volumes through an executor task; ZorvaAppGetAudioConfigVolumeByHandler below does so
// through a handler task.
int ZorvaAppGetAudioConfigVolume(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId) {
    return submitDevice<ZorvaGetAudioConfigVolumeTask>(handle, requestId, deviceId);
}

int ZorvaAppSetMicrophoneVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int volume) {
    // The volume is not clamped or checked here, and the same holds for the speaker volume below.
    return submitDevice<ZorvaSetMicrophoneVolumeTask>(handle, requestId, deviceId, volume);
}

int ZorvaAppSetSpeakerVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int volume) {
    return submitDevice<ZorvaSetSpeakerVolumeTask>(handle, requestId, deviceId, volume);
}

int ZorvaAppDeviceGetHardDiskInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId) {
    return submitDevice<ZorvaAppDeviceGetHardDiskInfoTask>(handle, requestId, deviceId);
}

int ZorvaAppGetSDCardInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // This request is built by the context's own method instead of by a helper of this file, so
    // only the null context is dealt with here.
    return context != nullptr ? context->GetSDCardInfo(requestId, deviceId, 0) : -1;
}

int ZorvaAppSetStorageLoopStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int loop) {
    // Follows the same fill-then-submit order as the alarm requests above.
    return submitDeviceFilled<ZorvaAppSetStorageLoopStatusTask>(
        handle, requestId, deviceId,
        [loop](ZorvaAppSetStorageLoopStatusTask* task) { task->iLoop = loop; });
}

// Focus and iris movements are started and stopped by separate requests. The stop calls take no
// speed and no reference to the start request, only the device id.
int ZorvaAppDevStartFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          int speed) {
    return submitDevice<ZorvaAppDevStartFocusTask>(handle, requestId, deviceId, speed);
}

int ZorvaAppDevStartIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                         int speed) {
    return submitDevice<ZorvaAppDevStartIrisTask>(handle, requestId, deviceId, speed);
}

int ZorvaAppDevStopFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitDevice<ZorvaAppDevStopFocusTask>(handle, requestId, deviceId);
}

int ZorvaAppDevStopIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitDevice<ZorvaAppDevStopIrisTask>(handle, requestId, deviceId);
}

int ZorvaAppDevGetPtzStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitDevice<ZorvaDevGetPtzStatusTask>(handle, requestId, deviceId);
}

// The ratio stays a float all the way to the task's constructor; there is no rounding or range
// check on the way.
int ZorvaAppDevSwitchZoom(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          float ratio) {
    return submitDevice<ZorvaDevSwitchZoomTask>(handle, requestId, deviceId, ratio);
}

int ZorvaAppMoveStep(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                     int angle) {
    // The step task takes an angle and a code. A step by angle passes -1 as the code, while the
    // four functions below pass angle 0 and a fixed code. An angle of 90 thus builds the task with
    // (90, -1), and ZorvaAppMoveStepCode9 builds it with (0, 9).
    return submitHandler<ZorvaAPPMoveStepTask>(handle, requestId, deviceId, angle, -1);
}

int ZorvaAppMoveStepCode9(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    // The angle is a fixed 0 here, so the code alone tells this request from those of the three
    // functions that follow.
    return submitHandler<ZorvaAPPMoveStepTask>(handle, requestId, deviceId, 0, 9);
}

int ZorvaAppMoveStepCode10(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitHandler<ZorvaAPPMoveStepTask>(handle, requestId, deviceId, 0, 10);
}

int ZorvaAppMoveStepCode11(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitHandler<ZorvaAPPMoveStepTask>(handle, requestId, deviceId, 0, 11);
}

int ZorvaAppMoveStepCode12(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitHandler<ZorvaAPPMoveStepTask>(handle, requestId, deviceId, 0, 12);
}

// Both offsets travel in one task, x before y, and are passed on unchecked.
int ZorvaAppMoveBy(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId, int x,
                   int y) {
    return submitHandler<ZorvaAPPMoveByTask>(handle, requestId, deviceId, x, y);
}

// Goes the same handler road as the movements it ends and names only the device, not the request
// that started the motor.
int ZorvaAppMotorStop(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitHandler<ZorvaAPPMotorStopTask>(handle, requestId, deviceId);
}

int ZorvaAppManualCalibrate(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return submitHandler<ZorvaAPPManualCalibrateTask>(handle, requestId, deviceId);
}

int ZorvaAppGetAudioConfigVolumeByHandler(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId) {
    return submitHandler<ZorvaAPPGetAudioConfigVolumeTask>(handle, requestId, deviceId);
}

// The volume stands before the request id in this signature, unlike in
// ZorvaAppSetMicrophoneVolume. The call below puts it back behind the device id, where the task's
// constructor expects it.
int ZorvaAppSetMicrophoneVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                         const char* deviceId) {
    return submitHandler<ZorvaAPPSetMicrophoneVolumeTask>(handle, requestId, deviceId, volume);
}

// Has the same parameter order as the microphone variant above, with the volume ahead of the
// request id.
int ZorvaAppSetSpeakerVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                      const char* deviceId) {
    return submitHandler<ZorvaAPPSetSpeakerVolumeTask>(handle, requestId, deviceId, volume);
}

int ZorvaAppCheckUserInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          const char* username, const char* password, int internal) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // The context's method makes the request, and its result is returned as it is. The user name
    // and password are passed on without a null check at this level.
    return context != nullptr
               ? context->CheckUserInfo(requestId, deviceId, username, password, internal)
               : -1;
}

int ZorvaAppDeviceFormatSDCard(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               const char* diskName) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Built by hand instead of with submitDevice because the timeout has to be set between
    // construction and submission.
    auto* task = new ZorvaAppDeviceFormatSDCardTask(requestId, context, deviceId, diskName);
    // A disk takes minutes to format; the task polls well within this bound.
    task->SetTimeout(135);
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppLoadSettings(ZorvaAppContext* handle, uint32_t* requestId, const char* text1,
                         const char* text2, const char* deviceId) {
    // Cannot use submitDevice, which puts the device id directly behind the context: this task
    // takes its two texts first and the device id last.
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    return zorvaapi::submitExecutorRequest(
        context, new ZorvaLoadSettingsTask(requestId, context, text1, text2, deviceId));
}
