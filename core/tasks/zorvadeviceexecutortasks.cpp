/*
 * Runs requests against one device over its KXWCOMMHLIPC link and puts the answers into the
 * device's IPCDevice record. The base class drives each step: OnTaskSendCommand takes a new view
 * of the device and calls Send, and OnTaskGetResponse calls Read if no error is set. Read returns
 * the next step, or -1 to end the task. Send and Read share the view, with its link and capability
 * flags, and iCommID, the id of the request, so Read depends on the Send before it. Tasks that
 * change a setting update the record in Read, not when the request goes out.
 */
#include "core/tasks/zorvadeviceexecutortasks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/ipcdevice.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// Storage information steps.
constexpr int kStepStorageList = 11;
// Step numbers travel from Read through Finish back into Send, so each must differ from -1, which
// ends the task.
constexpr int kStepStorageConfig = 12;
constexpr int kStepVideoEncode = 13;

// Scales an integer speed by 4/7 for the focus and iris motors: 7 gives 4.0, 1 gives about 0.571,
// and a negative speed keeps its sign. The product is formed in int and only the division is done
// in float, so the fraction survives.
float motorVelocity(int32_t speed) {
    return static_cast<float>(speed * 4) / 7.0f;
}

}  // namespace

// Maps a zoom position linearly from the position range onto the multiple range. With positions 0
// to 1 and multiples 1 to 4, position 0.5 gives 1 + 3 * 0.5 / 1 = 2.5. Returns 1 when *ratio was
// written; on 0 it is untouched, so a caller must test the result before using it.
int ZorvaZoomRatioOfPosition(const KXWPTZCapability_s& capability, float position, float* ratio) {
    const float pmin = capability.position_zoom_range[0];
    const float pmax = capability.position_zoom_range[1];
    // A range of equal bounds ((0, 0) when the device gave none) maps nothing: dividing by its
    // width would store a NaN or an infinity.
    if (ratio == nullptr || pmin == pmax) {
        return 0;
    }
    // The position is not clamped: one outside the range is extrapolated along the same line, so
    // with positions 0 to 1 and multiples 1 to 4, position 2 gives 7.
    const float rmin = capability.zoom_multiple_range[0];
    const float rmax = capability.zoom_multiple_range[1];
    *ratio = rmin + (rmax - rmin) * (position - pmin) / (pmax - pmin);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// ZorvaBaseDeviceExecutorTask

ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context,
                                                         const char* deviceId)
    : ZorvaSimpleBaseExecutorTask(requestId, context), pcDeviceID{} {
    // A null id becomes the empty string, and an id longer than the array is cut but still
    // terminated.
    std::snprintf(pcDeviceID, sizeof(pcDeviceID), "%s", deviceId != nullptr ? deviceId : "");
}

void ZorvaBaseDeviceExecutorTask::OnTaskStart() {
    // The empty callback makes this a pure existence check: nothing is written, and a non-zero
    // result ends the task before a request is sent.
    if (Store([](IPCDevice*) {}) != 0) {
        Finish(-1);
    }
}

void ZorvaBaseDeviceExecutorTask::OnTaskStop() {
    // The link is let go before the result is posted, so the task no longer holds it while the
    // receiver handles the outcome.
    view.link.reset();
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}

// Looks the device up again for each step, so a task of several steps works with the link and
// capabilities of the moment. Subclasses supply only Send and need no lookup of their own.
int32_t ZorvaBaseDeviceExecutorTask::OnTaskSendCommand(int step) {
    // Cleared first, so that a failed lookup cannot leave the link or flags of the previous step
    // behind.
    view = ZorvaDeviceView{};
    if (ZorvaViewDevice(ZorvaTaskDevices(pAppContext), pcDeviceID, &view) != 0) {
        // The task is finished here with its own error code, so the return value only says that no
        // request is outstanding.
        iError = ZORVA_EC_NO_DEVICE;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    // Send implementations use the link unchecked, and GetCommQueue needs the context; this test
    // guarantees both. Unlike the branch above, it does not finish the task itself but reports the
    // failed send through -1.
    if (!view.link || pAppContext == nullptr) {
        return -1;
    }
    const KXWIPCRoute_s route = ZorvaDeviceRoute(view.parentId, SectionFlag());
    return Send(step, view.link.get(), pAppContext->GetCommQueue(1), route);
}

void ZorvaBaseDeviceExecutorTask::OnTaskGetResponse(int step) {
    // Read is skipped once an error is set, so a failed request never reaches the parsers or the
    // device record, and the task ends.
    const int next = iError == 0 ? Read(step) : -1;
    // iError is tested again because Read may have changed it. A missing device ends the task
    // whatever step Read returned; with another error the returned step still counts.
    Finish(iError == ZORVA_EC_NO_DEVICE ? -1 : next);
}

// Sorts a parser's code into iError and iRval. Success and the missing device keep their own code
// and leave iRval alone; other codes become ZORVA_EC_FAILED, with the detail in iRval. Parsers
// that yield a single number pass it twice: a code of -5, if it is not the missing-device code,
// ends as ZORVA_EC_FAILED with iRval -5.
void ZorvaBaseDeviceExecutorTask::TakeReaderResult(int code, int32_t parameter) {
    if (code == 0 || code == ZORVA_EC_NO_DEVICE) {
        iError = code;
        return;
    }
    iError = ZORVA_EC_FAILED;
    iRval = parameter;
}

// ---------------------------------------------------------------------------------------------
// Lens and configuration

ZorvaAppDevRecoverIPCConfigTask::ZorvaAppDevRecoverIPCConfigTask(uint32_t* requestId,
                                                                 ZorvaAppContextInternal* context,
                                                                 const char* deviceId, int32_t kind)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), iConfigKind(kind) {}

int ZorvaAppDevRecoverIPCConfigTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                          const KXWIPCRoute_s& route) {
    return link->ConfigRecovery(iConfigKind, receiver, route);
}

ZorvaAppDevStartFocusTask::ZorvaAppDevStartFocusTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context,
                                                     const char* deviceId, int32_t speed)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), iSpeed(speed) {}

// Sends only the start of the movement; the stop is a request of its own, sent by
// ZorvaAppDevStopFocusTask.
int ZorvaAppDevStartFocusTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                    const KXWIPCRoute_s& route) {
    return link->StartFocus(motorVelocity(iSpeed), receiver, route);
}

ZorvaAppDevStartIrisTask::ZorvaAppDevStartIrisTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context,
                                                   const char* deviceId, int32_t speed)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), iSpeed(speed) {}

// Uses the same speed scale as focus, so equal speeds give equal velocities on both motors. The
// stop is sent by ZorvaAppDevStopIrisTask.
int ZorvaAppDevStartIrisTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                   const KXWIPCRoute_s& route) {
    return link->StartIris(motorVelocity(iSpeed), receiver, route);
}

int ZorvaAppDevStopFocusTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                   const KXWIPCRoute_s& route) {
    return link->StopFocus(receiver, route);
}

int ZorvaAppDevStopIrisTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                  const KXWIPCRoute_s& route) {
    return link->StopIris(receiver, route);
}

// ---------------------------------------------------------------------------------------------
// Alarms

int ZorvaAppDeviceGetDeviceAlarmEnabledTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                                  const KXWIPCRoute_s& route) {
    return link->GetMsgAlarmInfo(receiver, route);
}

int ZorvaAppDeviceGetDeviceAlarmEnabledTask::Read(int) {
    int32_t parameter = 0;
    // The context's method gets the device id as well as the link and request id, and yields a
    // code plus a separate parameter. The parameter matters only on failure, when TakeReaderResult
    // moves it into iRval.
    const int code =
        pAppContext->PeekDeviceAlarmStatus(&parameter, pcDeviceID, view.link.get(), iCommID);
    TakeReaderResult(code, parameter);
    return -1;
}

int ZorvaAppDeviceReqManualAlarmTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    return link->ManualMsgAlarm(iAction, receiver, route);
}

int ZorvaAppDeviceReqManualAlarmTask::Read(int) {
    // Action 0 starts the alarm, and only its reply is read for a countdown. For other actions the
    // condition stops at the first test, so the parser is not called and iCountdown keeps its
    // value.
    if (iAction == 0 && view.link->OnGetManualAlarmTimer(iCommID, &iCountdown) != 0) {
        KXWLogPrint(kLogModule, 2, "Failed to get countdown of starting manual alarm\n");
        iError = ZORVA_EC_FAILED;
    }
    return -1;
}

void ZorvaAppDeviceReqManualAlarmTask::OnTaskStop() {
    view.link.reset();
    // Only a start has a countdown to report; other actions post the plain result of the base. The
    // base resets the link a second time, which does nothing on an empty pointer.
    if (iAction != 0) {
        ZorvaBaseDeviceExecutorTask::OnTaskStop();
        return;
    }
    // Same texts as the base, but the result kind is ZORVA_RESULT_VALUE and iCountdown goes along
    // as its first parameter.
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iCountdown, 0, nullptr);
}

int ZorvaAppDeviceSetDeviceAlarmEnabledTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                                  const KXWIPCRoute_s& route) {
    return link->SetMsgAlarmEnabled(iEnabled, receiver, route);
}

int ZorvaAppDeviceSetDeviceAlarmEnabledTask::Read(int) {
    // Records the value that was requested, not one read back from the reply. After an error Read
    // is not called, so the record keeps its former state.
    Store([this](IPCDevice* device) { device->GetAlarmConfig()->enabled = iEnabled; });
    return -1;
}

int ZorvaAppDeviceSetDeviceAlarmSwitchTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                                 const KXWIPCRoute_s& route) {
    // Decided while sending and kept in a member, so that Read updates the fields that match the
    // request that went out. One of the two alarm types is enough to choose the separate form.
    m_separate = view.soundAlarm || view.lightAlarm;
    if (m_separate) {
        // One switch drives both types, so iValue is passed twice, after the two capability flags.
        // A device with sound but no light, switched on with 1, gets the arguments 1, 0, 1, 1.
        return link->SetMsgAlarmInfo(view.soundAlarm ? 1 : 0, view.lightAlarm ? 1 : 0, iValue,
                                     iValue, receiver, route);
    }
    return link->SetMsgAlarmEnabled(iValue, receiver, route);
}

int ZorvaAppDeviceSetDeviceAlarmSwitchTask::Read(int) {
    Store([this](IPCDevice* device) {
        KXWMsgAlarmInfo_s* alarm = device->GetAlarmConfig();
        // Must follow the same choice as Send: the separate request concerns the sound and light
        // fields, the other one the common enabled field.
        if (m_separate) {
            alarm->sound_alarm_enabled = iValue;
            alarm->light_alarm_enabled = iValue;
        } else {
            alarm->enabled = iValue;
        }
    });
    return -1;
}

int ZorvaAppDeviceSetMsgAlarmSeparateModeTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                                    const KXWIPCRoute_s& route) {
    // Unlike the single alarm switch, sound and light carry their own values here, so one can be
    // on while the other is off.
    return link->SetMsgAlarmInfo(view.soundAlarm ? 1 : 0, view.lightAlarm ? 1 : 0, iSound, iLight,
                                 receiver, route);
}

int ZorvaAppDeviceSetMsgAlarmSeparateModeTask::Read(int) {
    Store([this](IPCDevice* device) {
        device->GetAlarmConfig()->sound_alarm_enabled = iSound;
        device->GetAlarmConfig()->light_alarm_enabled = iLight;
    });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Image switch

int ZorvaAppDeviceGetImageSwitchTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    return link->GetImageSwitch(receiver, route);
}

int ZorvaAppDeviceGetImageSwitchTask::Read(int) {
    KXWImageSwitch_s block{};
    const int parsed = view.link->OnGetImageSwitch(iCommID, &block, -1, view.type);
    // The parser fills a local block, and the record is touched only after it succeeds, so a reply
    // that cannot be parsed leaves the stored switches as they were.
    if (parsed != 0) {
        TakeReaderResult(parsed, parsed);
        return -1;
    }
    Store([&block](IPCDevice* device) { device->SetImageSwitch(&block); });
    return -1;
}

ZorvaAppDeviceSetImageSwitchTask::ZorvaAppDeviceSetImageSwitchTask(uint32_t* requestId,
                                                                   ZorvaAppContextInternal* context,
                                                                   const char* deviceId,
                                                                   const KXWImageSwitch_s* block)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), stImageSwitch{} {
    // With a null block the task keeps the zeroed one from the initializer list.
    if (block != nullptr) {
        stImageSwitch = *block;
    }
}

int ZorvaAppDeviceSetImageSwitchTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    // Without a night vision range the caller's mode is replaced by -1. The change is made in the
    // member itself, so Read later stores the block exactly as it was sent.
    if (!view.nightVisionRange) {
        stImageSwitch.night_vision_mode = -1;
    }
    return link->SetImageSwitch(&stImageSwitch, receiver, route);
}

int ZorvaAppDeviceSetImageSwitchTask::Read(int) {
    Store([this](IPCDevice* device) { device->SetImageSwitch(&stImageSwitch); });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Image options

namespace {

// Shared by the get and set tasks, so a value read from the device and one just written end up in
// the same two places of the record: the settings values and the image option block.
void storeImageValues(IPCDevice* device, const KXWImageSettings_s& settings) {
    // Starts from a copy of the stored values, because only five fields are replaced; a fresh
    // struct would wipe the others.
    IPCImageSettingsValues_s values = *device->GetImageSettings();
    values.backlight = settings.backlight;
    values.wide_dynamic = settings.wide_dynamic;
    values.wd_gain = settings.wd_gain;
    values.smartwtl = settings.smartwtl;
    values.smartwtl_level = settings.smartwtl_level;
    device->SetImageSettings(&values);
    // The whole record too: the image screens read luma, contrast, saturation and sharpness of
    // the scene loaded last from it.
    static_assert(sizeof(IPCImageOption_s) == sizeof(KXWImageSettings_s),
                  "the image option block holds one settings record");
    // The copy is bytewise, so both types must keep the same layout. The assertion catches a
    // difference in size, but not two fields of equal size that change places.
    IPCImageOption_s option{};
    std::memcpy(&option, &settings, sizeof(option));
    device->SetImageOption(&option);
}

}  // namespace

ZorvaAppDeviceGetImageOptionTask::ZorvaAppDeviceGetImageOptionTask(uint32_t* requestId,
                                                                   ZorvaAppContextInternal* context,
                                                                   const char* deviceId,
                                                                   int32_t scene)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), iScene(scene) {}

int ZorvaAppDeviceGetImageOptionTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    return link->GetAreaCompensation(iScene, receiver, route, 0);
}

int ZorvaAppDeviceGetImageOptionTask::Read(int) {
    KXWImageSettings_s settings{};
    // Read is not handed the route that Send used, so one is built again from the same view. The
    // scene is passed as well, since the request was made for that scene.
    const KXWIPCRoute_s route = ZorvaDeviceRoute(view.parentId, view.type);
    const int parsed = view.link->OnGetImageSettings(iCommID, iScene, &settings, &route);
    if (parsed != 0) {
        TakeReaderResult(parsed, parsed);
        return -1;
    }
    // Reached only with a complete parse; on failure the values of the scene loaded before stay in
    // the record.
    Store([&settings](IPCDevice* device) { storeImageValues(device, settings); });
    return -1;
}

ZorvaAppDeviceSetImageOptionTask::ZorvaAppDeviceSetImageOptionTask(
    uint32_t* requestId, ZorvaAppContextInternal* context, const char* deviceId,
    const KXWImageSettings_s* settings, int32_t scene)
    : ZorvaTypedDeviceExecutorTask(requestId, context, deviceId), stSettings{}, iScene(scene) {
    if (settings != nullptr) {
        stSettings = *settings;
    }
}

int ZorvaAppDeviceSetImageOptionTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    // Backlight and the pair of area compensation and wide dynamic exclude each other. A device
    // with separate wide dynamic keeps the pair and has backlight set to -1; another keeps
    // backlight and has both of the pair set to -1.
    if (view.separateWideDynamic) {
        stSettings.backlight = -1;
    } else {
        stSettings.area_compensation = -1;
        stSettings.wide_dynamic = -1;
    }
    if (!view.smartWhiteLight) {
        stSettings.smartwtl = -1;
    }
    // The record keeps no exposure-level or smart-infrared capability: those values go as the
    // caller read them, and a negative one stays out.
    return link->SetImageSettings(&stSettings, receiver, route, iScene, 1, 1, view.lamp ? 1 : 0);
}

int ZorvaAppDeviceSetImageOptionTask::Read(int) {
    // Stores stSettings after Send has adjusted it, so the record receives the block that went to
    // the device rather than the caller's original.
    Store([this](IPCDevice* device) { storeImageValues(device, stSettings); });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Storage

int ZorvaAppDeviceGetHardDiskInfoTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                            const KXWIPCRoute_s& route) {
    return link->GetHardDiskInfo(receiver, route);
}

int ZorvaAppDeviceGetHardDiskInfoTask::Read(int) {
    int32_t parameter = 0;
    const int code =
        pAppContext->PeekHardDiskInfo(&parameter, pcDeviceID, view.link.get(), iCommID);
    // The parameter is looked at only when the code is a failure; on success iRval keeps its
    // value.
    TakeReaderResult(code, parameter);
    return -1;
}

void ZorvaAppDeviceGetSDCardInfoTask::OnTaskStart() {
    ZorvaBaseDeviceExecutorTask::OnTaskStart();
    // The base start may already have ended the task because the device is missing. Without this
    // test, Finish would send a stopped task on to the first step.
    if (iState != STATE_STOP) {
        Finish(kStepStorageList);
    }
}

int ZorvaAppDeviceGetSDCardInfoTask::Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                          const KXWIPCRoute_s& route) {
    switch (step) {
        case kStepStorageList:
            // The storage version picks the request family: hard disk requests above V1, SD
            // requests otherwise. The config step makes the same choice, from the view taken anew
            // for that step.
            return view.storageAboveV1 ? link->GetHardDiskInfo(receiver, route)
                                       : link->GetSdInfo(receiver, route);
        case kStepStorageConfig:
            return view.storageAboveV1 ? link->GetHardDiskConfig(receiver, route)
                                       : link->GetSdConfig(receiver, route);
        case kStepVideoEncode:
            return link->GetVideoEncode(receiver, route, nullptr);
        // An unknown step ends the task here, and the return value says that no request was sent.
        default:
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

int ZorvaAppDeviceGetSDCardInfoTask::Read(int step) {
    int32_t parameter = 0;
    switch (step) {
        case kStepStorageList:
            TakeReaderResult(
                pAppContext->PeekSDCardInfo(&parameter, pcDeviceID, view.link.get(), iCommID),
                parameter);
            // The next step is returned even if the parser failed: ZORVA_EC_FAILED does not keep
            // OnTaskGetResponse from passing 12 to Finish, so the config request still follows.
            // Only a missing device ends the sequence at this point.
            return kStepStorageConfig;
        case kStepStorageConfig:
            TakeReaderResult(pAppContext->PeekStorageLoopStatus(&parameter, pcDeviceID,
                                                                view.link.get(), iCommID),
                             parameter);
            return kStepVideoEncode;
        case kStepVideoEncode: {
            KXWVideoEncode_s mainStream{};
            KXWVideoEncode_s minorStream{};
            const KXWIPCRoute_s route = ZorvaDeviceRoute(view.parentId, -1);
            const int parsed =
                view.link->OnGetVideoEncode(iCommID, &mainStream, &minorStream, &route);
            if (parsed != 0) {
                TakeReaderResult(parsed, parsed);
                return -1;
            }
            // Both streams are parsed first and then stored in one call, so a failed parse cannot
            // replace one stream and leave the other old.
            Store([&](IPCDevice* device) {
                device->SetMainStream(&mainStream);
                device->SetMinorStream(&minorStream);
            });
            return -1;
        }
        default:
            return -1;
    }
}

int ZorvaAppSetStorageLoopStatusTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    // The capability and the device type are handed over as 0 or 1, so the link needs no access to
    // the view.
    return link->SetStorageLoop(iLoop, view.storageAboveV1 ? 1 : 0, view.type == 0 ? 1 : 0,
                                receiver, route);
}

int ZorvaAppSetStorageLoopStatusTask::Read(int) {
    // Keeps the requested loop state, since the reply is not parsed for one.
    Store([this](IPCDevice* device) { device->SetStorageLoopStatus(iLoop); });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// PTZ status and zoom

int ZorvaDevGetPtzStatusTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                   const KXWIPCRoute_s& route) {
    return link->GetPtzStatus(receiver, route);
}

int ZorvaDevGetPtzStatusTask::Read(int) {
    const KXWPTZCapability_s& capability = view.ptzCapability;
    // Zoom is asked of the parser only when the position range has a width, the same condition
    // under which ZorvaZoomRatioOfPosition can convert it.
    const int wantZoom =
        capability.position_zoom_range[0] != capability.position_zoom_range[1] ? 1 : 0;
    // Positions arrive as text. Pan and tilt are needed only as outputs of the parser; zoom alone
    // is used afterwards.
    char pan[KXWIPC_PTZ_POSITION_TEXT_SIZE] = {};
    char tilt[KXWIPC_PTZ_POSITION_TEXT_SIZE] = {};
    char zoom[KXWIPC_PTZ_POSITION_TEXT_SIZE] = {};
    const int parsed = view.link->OnGetPtzStatus(iCommID, wantZoom, pan, tilt, zoom);
    if (parsed != 0) {
        iError = parsed;
        return -1;
    }
    float ratio = 0.0f;
    // A device without a usable zoom range still ends in success, with its stored ratio unchanged.
    // The text is converted by atof, which yields 0 for text that is no number; with positions 0
    // to 1 and multiples 1 to 4 that gives ratio 1.
    if (wantZoom != 0 &&
        ZorvaZoomRatioOfPosition(capability, static_cast<float>(std::atof(zoom)), &ratio) != 0) {
        Store([ratio](IPCDevice* device) { device->SetZoomRatio(ratio); });
    }
    return -1;
}

ZorvaDevSwitchZoomTask::ZorvaDevSwitchZoomTask(uint32_t* requestId,
                                               ZorvaAppContextInternal* context,
                                               const char* deviceId, float ratio)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), fRatio(ratio) {}

int ZorvaDevSwitchZoomTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                 const KXWIPCRoute_s& route) {
    // The capability goes along with the ratio because the zoom ranges differ from device to
    // device. It belongs to the view and is passed by address.
    return link->AbsoluteMove(fRatio, &view.ptzCapability, receiver, route);
}

int ZorvaDevSwitchZoomTask::Read(int) {
    // Stores the ratio that was asked for, not a position reported by the device;
    // ZorvaDevGetPtzStatusTask is the one that derives the ratio from a reported position.
    Store([this](IPCDevice* device) { device->SetZoomRatio(fRatio); });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Audio volumes

int ZorvaGetAudioConfigVolumeTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                        const KXWIPCRoute_s& route) {
    // The flags tell the link which of the two audio parts the device has.
    return link->GetAudioConfig(view.speaker ? 1 : 0, view.microphone ? 1 : 0, receiver, route);
}

int ZorvaGetAudioConfigVolumeTask::Read(int) {
    // Both records start zeroed and both volumes are stored below, so a part that the parser
    // leaves untouched enters the record as volume 0.
    KXWAudioConfig_s speaker{};
    KXWAudioConfig_s microphone{};
    const int parsed = view.link->OnGetAudioConfig(iCommID, &speaker, &microphone);
    if (parsed != 0) {
        TakeReaderResult(parsed, parsed);
        return -1;
    }
    Store([&](IPCDevice* device) {
        device->GetAudioConfig()->MicrophoneVolume = microphone.volume;
        device->GetAudioConfig()->SpeakerVolume = speaker.volume;
    });
    return -1;
}

ZorvaSetMicrophoneVolumeTask::ZorvaSetMicrophoneVolumeTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context,
                                                           const char* deviceId, int32_t volume)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), iVolume(volume) {}

int ZorvaSetMicrophoneVolumeTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    return link->SetMicrophoneVolume(iVolume, receiver, route);
}

int ZorvaSetMicrophoneVolumeTask::Read(int) {
    // Only the microphone field changes; the speaker volume has its own task and stays as it is.
    Store([this](IPCDevice* device) { device->GetAudioConfig()->MicrophoneVolume = iVolume; });
    return -1;
}

ZorvaSetSpeakerVolumeTask::ZorvaSetSpeakerVolumeTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context,
                                                     const char* deviceId, int32_t volume)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), iVolume(volume) {}

int ZorvaSetSpeakerVolumeTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                    const KXWIPCRoute_s& route) {
    return link->SetSpeakerVolume(iVolume, receiver, route);
}

int ZorvaSetSpeakerVolumeTask::Read(int) {
    // Counterpart of the microphone task: the record takes the requested volume once the request
    // has come back without an error.
    Store([this](IPCDevice* device) { device->GetAudioConfig()->SpeakerVolume = iVolume; });
    return -1;
}
