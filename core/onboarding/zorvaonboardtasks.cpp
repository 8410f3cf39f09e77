/*
 * Runs onboarding jobs as step-driven tasks: batch binds, a single bind by code, a device's move
 * to a project and region, two status look-ups, and the address set-up on the device itself. For
 * each step the send handler issues a request or starts a sub-task and waits for it. The reply
 * handler then reads the answer and calls Finish with the next step, or with -1 to end. The
 * outcome travels between these calls in iError, and the stop handler posts the result. The
 * look-ups also write what they read into the shared onboarding context.
 */
#include "core/onboarding/zorvaonboardtasks.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/app/zorvamessagetexts.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// Steps of the project-and-region move.
constexpr int kStepLoadDevice = 10;
// A cloud account passes through this step twice, so the order is 10, 11, 12, 11, 13; any other
// account goes 10, 12, 13.
constexpr int kStepSetProject = 11;
constexpr int kStepMoveToProject = 12;
constexpr int kStepMoveToRegion = 13;
// Steps of the address task.
constexpr int kStepLogin = 10;
// Must stay one above kStepLogin, as kStepBasicInfo must stay one above kStepVurnInfo: the reply
// handler goes on with step + 1, from 10 to 11 and from 12 to 13.
constexpr int kStepModuleSpec = 11;
constexpr int kStepVurnInfo = 12;
constexpr int kStepBasicInfo = 13;
// The one step of the single-request tasks.
constexpr int kStepRequest = 1;

constexpr int kDeviceTypeTextSize = 400;

// Null when there is no context or when the cloud comm is absent or of another class, since the
// dynamic_cast then yields null. Callers have to check before each use.
KXWCOMMHLZORVACLOUD* cloudComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

// One progress message of a batch on the app out-queue: the entry's result and its index.
void postProgress(ZorvaAppContextInternal* context, uint32_t requestId, int32_t result,
                  int32_t index) {
    KXWMsgQueue* queue = context != nullptr ? context->GetAppQueue(0) : nullptr;
    ZorvaResultMessage message{};
    message.msg.iID = static_cast<int32_t>(requestId);
    message.msg.iParam0 = result;
    message.msg.llParam = index;
    // A missing queue and a failed put end the same way, with a log line only: lost progress
    // changes neither the entry's result nor the course of the batch.
    if (queue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, queue) != 0) {
        KXWLogPrint(kLogModule, 2, "Onboarding:: batch progress %d not posted\n", index);
    }
}

// After one entry of a batch: posts its progress, then goes on with the next entry (one
// entry's failure does not stop the batch) or ends the batch.
void finishBatchEntry(ZorvaOnboardTask* task, int32_t* index, int32_t count) {
    // Has to come before the lines below, which advance the index and clear iError; posted later,
    // the message would carry the next index and a success code.
    postProgress(task->pAppContext, task->uiRequestID, task->iError, *index);
    // With a count of 3, indexes 0 and 1 go on to the next entry and index 2 ends the batch.
    if (*index < count - 1) {
        ++*index;
        // The next entry starts without the error of this one, which would otherwise be reported
        // again as its own.
        task->iError = ZORVA_EC_OK;
        task->iRval = 0;
        // The batch tasks ignore the step number, so 0 merely asks for another send; the raised
        // index is what selects the next entry.
        task->Finish(0);
        return;
    }
    // iError is left as it is, so the batch ends with the last entry's result. Failures of earlier
    // entries are seen only in their progress messages.
    task->Finish(-1);
}

// Whether the batch still has the entry `index` to bind; else the batch fails here.
bool batchEntryValid(ZorvaOnboardTask* task, int32_t index, int32_t count) {
    // Guards the read of szEntries[index] in the callers. A count of 0 fails at index 0, and a
    // count above ZORVA_BATCH_MAX_ENTRIES binds the entries up to that limit and fails at the
    // first one past it.
    if (index < 0 || index >= count || index >= ZORVA_BATCH_MAX_ENTRIES) {
        task->iError = ZORVA_EC_FAILED;
        // The task is already finished when false is returned, so the caller must send nothing
        // more and return ZORVA_NO_COMM_ID.
        task->Finish(-1);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The batch binds

ZorvaDevBatchBindDeviceByIPTask::ZorvaDevBatchBindDeviceByIPTask(uint32_t* requestId,
                                                                 ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      iPort(0),
      iCount(0),
      szEntries{},
      szUser{},
      szPassword{},
      szProjectID{},
      szRegionID{},
      iIndex(0) {}

// Runs once per entry: iIndex picks the address, while port, user, password, project and region
// are shared by the whole batch.
int32_t ZorvaDevBatchBindDeviceByIPTask::OnTaskSendCommand(int) {
    if (!batchEntryValid(this, iIndex, iCount)) {
        return ZORVA_NO_COMM_ID;
    }
    uint32_t id = 0;
    const int code = pAppContext->BindByIP(&id, szProjectID, szRegionID, szEntries[iIndex], iPort,
                                           szUser, szPassword, 1, 1);
    return awaitSubTask(code, &id);
}

// Reached when the bind sub-task has ended, with its outcome in iError. A failure is not treated
// apart here, because the batch goes on either way.
void ZorvaDevBatchBindDeviceByIPTask::OnTaskGetResponse(int) {
    finishBatchEntry(this, &iIndex, iCount);
}

void ZorvaDevBatchBindDeviceByIPTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

ZorvaDevBatchBindByQRCodeTask::ZorvaDevBatchBindByQRCodeTask(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      iUnused(0),
      iCount(0),
      szEntries{},
      szUser{},
      szPassword{},
      szProjectID{},
      szRegionID{},
      iIndex(0) {}

// The same loop as the batch by IP address, with a code per entry in place of an address and a
// port.
int32_t ZorvaDevBatchBindByQRCodeTask::OnTaskSendCommand(int) {
    if (!batchEntryValid(this, iIndex, iCount)) {
        return ZORVA_NO_COMM_ID;
    }
    uint32_t id = 0;
    const int code = pAppContext->BindByQRCode(&id, szProjectID, szRegionID, szEntries[iIndex],
                                               szUser, szPassword, 1);
    return awaitSubTask(code, &id);
}

void ZorvaDevBatchBindByQRCodeTask::OnTaskGetResponse(int) {
    finishBatchEntry(this, &iIndex, iCount);
}

void ZorvaDevBatchBindByQRCodeTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaPriBindByQRCodeTask

ZorvaPriBindByQRCodeTask::ZorvaPriBindByQRCodeTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      szCode{},
      szProjectID{},
      szRegionID{},
      szUser{},
      szPassword{},
      szInitUser{},
      szInitPassword{},
      szMac{} {}

// The MAC comes from the context's device record, so that record must be filled before this task
// starts. It is copied, and a later Reset of the context does not change the request. Without a
// context the MAC stays empty.
void ZorvaPriBindByQRCodeTask::OnTaskStart() {
    if (ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext()) {
        std::snprintf(szMac, sizeof(szMac), "%s", onboard->GetDevice()->GetMac());
    }
    iStep = kStepRequest;
}

int32_t ZorvaPriBindByQRCodeTask::OnTaskSendCommand(int) {
    KXWLogPrint(kLogModule, 2, "ZorvaOnboardSmartConfigTask:: PriBindByQRCode pcMAC %s.\n", szMac);
    uint32_t id = 0;
    const int code =
        pAppContext->PrivateDiscoverDevice(&id, szProjectID, szRegionID, szUser, szPassword,
                                           szInitUser, szInitPassword, szMac, szCode, 1);
    return awaitSubTask(code, &id);
}

void ZorvaPriBindByQRCodeTask::OnTaskGetResponse(int) {
    // Kept in the task because the text is posted only at the stop. It is taken on success and on
    // failure alike, and cut to the buffer's size.
    std::snprintf(szSubTaskText, sizeof(szSubTaskText), "%s", pcResultText);
    Finish(-1);
}

void ZorvaPriBindByQRCodeTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_TEXT, szSubTaskText);
}

// ---------------------------------------------------------------------------------------------
// ZorvaMoveDeviceUnderProjectAndReigonTask

ZorvaMoveDeviceUnderProjectAndReigonTask::ZorvaMoveDeviceUnderProjectAndReigonTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      szRegionID{},
      szProjectID{},
      szCurrentProjectID{},
      szDeviceID{},
      bRecorder(0),
      bProjectSet(0),
      szCode{} {}

// Loads the project the device was bound under; a cloud account makes it the current project
// before the device is moved out of it.
void ZorvaMoveDeviceUnderProjectAndReigonTask::OnTaskStart() {
    if (ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext()) {
        onboard->GetBindProjectID(szCurrentProjectID);
    }
    iStep = kStepLoadDevice;
}

int32_t ZorvaMoveDeviceUnderProjectAndReigonTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* server = pAppContext->GetPlatformComm();
    switch (step) {
        case kStepLoadDevice: {
            uint32_t id = 0;
            return awaitSubTask(pAppContext->LoadDeviceInfo(&id, szDeviceID, 1), &id);
        }
        // Sends whatever szCurrentProjectID holds: the bind project on the first pass, the target
        // project on the second.
        case kStepSetProject:
            return server != nullptr ? server->SetCurrentProject(szCurrentProjectID, commReceiver())
                                     : -1;
        case kStepMoveToProject:
            // With no target project the move is skipped, and with it the second setting of the
            // current project, which only follows the reply to a move. The region step still runs.
            if (szProjectID[0] == '\0' || projectIds.empty()) {
                Finish(kStepMoveToRegion);
                return ZORVA_NO_COMM_ID;
            }
            return server != nullptr
                       ? server->MoveDeviceListToProject(projectIds, szProjectID, commReceiver())
                       : -1;
        case kStepMoveToRegion:
            return sendMoveToRegion(regionIds, szRegionID);
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaMoveDeviceUnderProjectAndReigonTask::OnTaskGetResponse(int step) {
    // Any failed step ends the task with its error. Steps already done are not undone: a device
    // moved to the project stays there when the region move fails.
    if (iError != ZORVA_EC_OK) {
        Finish(-1);
        return;
    }
    switch (step) {
        case kStepLoadDevice: {
            if (!collectMoveIds(szDeviceID, szCode, &regionIds, &bRecorder)) {
                Finish(-1);
                return;
            }
            // The project move takes just this device's own id, while the region move uses the
            // separate list that collectMoveIds filled.
            projectIds.emplace_back(szDeviceID);
            if (isCloudAccount()) {
                // Marks the first pass through kStepSetProject, whose reply must lead to the
                // project move and not yet to the region.
                bProjectSet = 1;
                Finish(kStepSetProject);
            } else {
                Finish(kStepMoveToProject);
            }
            return;
        }
        case kStepSetProject:
            // The flag tells the two passes apart: 1 goes on to the project move, 0 means the move
            // is done and the region is next. Without the reset after the move, the steps would
            // repeat endlessly.
            Finish(bProjectSet == 1 ? kStepMoveToProject : kStepMoveToRegion);
            return;
        case kStepMoveToProject:
            // Must precede the second kStepSetProject, which reads the project from this field.
            std::snprintf(szCurrentProjectID, sizeof(szCurrentProjectID), "%s", szProjectID);
            if (isCloudAccount()) {
                // The current project is set once more, now to the target.
                bProjectSet = 0;
                Finish(kStepSetProject);
            } else {
                Finish(kStepMoveToRegion);
            }
            return;
        // The reply to the region move lands here and ends the task.
        default:
            Finish(-1);
            return;
    }
}

void ZorvaMoveDeviceUnderProjectAndReigonTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The status look-ups

ZorvaGetDeviceStatusTask::ZorvaGetDeviceStatusTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), szProjectID{}, szCode{}, szRequestCode{} {}

void ZorvaGetDeviceStatusTask::OnTaskStart() {
    // Decides both the request and the matching reader of the reply. Only kind 1 is cut to its
    // 17-character MAC; all other results, -1 included, send the code as it stands, as a bar code.
    m_kind = ZORVAONBOARDCONTEXT::GetCodeKind(szCode);
    if (m_kind == 1) {
        ZORVAONBOARDCONTEXT::GetMacFromQRCode(szRequestCode, szCode);
    } else {
        std::snprintf(szRequestCode, sizeof(szRequestCode), "%s", szCode);
    }
    iStep = kStepRequest;
}

int32_t ZorvaGetDeviceStatusTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    if (cloud == nullptr) {
        return -1;
    }
    // The reply handler makes the same choice by m_kind, so the two must be changed together.
    return m_kind == 1
               ? cloud->GetDeviceStatusByQRCode(szProjectID, szRequestCode, commReceiver())
               : cloud->GetDeviceStatusByBarCode(szProjectID, szRequestCode, commReceiver());
}

void ZorvaGetDeviceStatusTask::OnTaskGetResponse(int) {
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext();
    // After a failed request the context keeps its earlier device state and type.
    if (iError == ZORVA_EC_OK && cloud != nullptr && onboard != nullptr) {
        int32_t online = 0;
        int32_t bindStatus = 0;
        char type[kDeviceTypeTextSize] = {};
        const int read = m_kind == 1 ? cloud->OnGetDeviceStatusByQRCode(
                                           iCommID, &online, &bindStatus, type, sizeof(type))
                                     : cloud->OnGetDeviceStatusByBarCode(
                                           iCommID, &online, &bindStatus, type, sizeof(type));
        // A field the reply lacks stays 0 or empty: what was read is kept.
        (void)read;
        // Also runs after a partial reply, so a field the reply lacks overwrites the record's
        // earlier value with 0.
        onboard->SetDeviceState(online, bindStatus);
        onboard->SetDeviceTypeFromText(type);
    }
    Finish(-1);
}

void ZorvaGetDeviceStatusTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

ZorvaGetDeviceStatusByMacTask::ZorvaGetDeviceStatusByMacTask(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), szMac{} {}

void ZorvaGetDeviceStatusByMacTask::OnTaskStart() {
    iStep = kStepRequest;
}

int32_t ZorvaGetDeviceStatusByMacTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVA* server = pAppContext->GetPlatformComm();
    return server != nullptr ? server->GetDeviceInfoByMac(szMac, commReceiver()) : -1;
}

void ZorvaGetDeviceStatusByMacTask::OnTaskGetResponse(int) {
    KXWCOMMHLZORVA* server = pAppContext->GetPlatformComm();
    ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext();
    if (iError == ZORVA_EC_OK && server != nullptr && onboard != nullptr) {
        // make_unique zeroes the record before it is read into. It is freed at the end of this
        // block, so the context must hold its own copy.
        auto info = std::make_unique<KXWZorvaDeviceInfo_s>();
        // A field the reply lacks stays empty: what was read is kept.
        server->OnGetDeviceInfoByMac(iCommID, info.get());
        onboard->SetDeviceInfoByMac(info.get());
    }
    Finish(-1);
}

void ZorvaGetDeviceStatusByMacTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaSetDeviceAddressTask

ZorvaSetDeviceAddressTask::ZorvaSetDeviceAddressTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), stVurn{}, stBind{}, szMac{}, bRelayConfig(0) {}

// Both values are filled by later steps. Clearing them here means that a task ending early posts
// an empty MAC.
void ZorvaSetDeviceAddressTask::OnTaskStart() {
    szMac[0] = '\0';
    bRelayConfig = 0;
    iStep = kStepLogin;
}

int32_t ZorvaSetDeviceAddressTask::OnTaskSendCommand(int step) {
    KXWCOMMHLIPC* link = device.GetCommHL();
    const KXWIPCRoute_s route = ZorvaOnboardRoute();
    switch (step) {
        case kStepLogin: {
            IPCAttachInfo_s info{};
            info.LinkKind = 0;
            // The link must be attached before the login, and the later steps fetch that same link
            // from the device record.
            if (pAppContext->AttachDeviceComm(&device, &stBind, &info) != 0) {
                return -1;
            }
            device.SetProtocolState(0, 0);
            uint32_t id = 0;
            // The login works on this task's own device record through a pointer, so the record
            // has to outlive the sub-task.
            const int code =
                pAppContext->DeviceLogin(&id, &device, stBind.szUser, stBind.szPassword, 1);
            return awaitSubTask(code, &id);
        }
        case kStepModuleSpec:
            return link != nullptr ? link->GetModuleSpec(commReceiver(), route) : -1;
        case kStepVurnInfo: {
            if (link == nullptr) {
                return -1;
            }
            KXWVurnInfo_s info{};
            info.enable = stVurn.enable;
            ZorvaCopyIfGiven(info.server, sizeof(info.server), stVurn.server);
            info.port = stVurn.port;
            std::snprintf(info.mfrs_id, sizeof(info.mfrs_id), "%s", stVurn.mfrs_id);
            ZorvaCopyIfGiven(info.comment, sizeof(info.comment), stVurn.comment);
            // The relay flag comes from the reply to the module spec, which is why that step has
            // to run before this one.
            return link->SetVurnInfo(&info, bRelayConfig != 0 ? 1 : 0, commReceiver(), route);
        }
        case kStepBasicInfo:
            return link != nullptr
                       ? link->GetDeviceBasicInfo(commReceiver(), route, nullptr, 0, nullptr)
                       : -1;
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaSetDeviceAddressTask::OnTaskGetResponse(int step) {
    KXWCOMMHLIPC* link = device.GetCommHL();
    switch (step) {
        case kStepLogin:
        case kStepVurnInfo:
            Finish(iError == ZORVA_EC_OK ? step + 1 : -1);
            return;
        case kStepModuleSpec: {
            auto spec = std::make_unique<KXWModuleSpec_s>();
            if (iError == ZORVA_EC_OK && link != nullptr) {
                // A member the device does not name stays 0: only the flags matter here.
                link->OnGetModuleSpec(iCommID, spec.get(), "module_spec", -1, 1);
            }
            // One of the two flags is enough: vurn 0 with vurn_msg_push 1 passes, 0 with 0 does
            // not. A failed request gets the same code, replacing its own error.
            if (iError != ZORVA_EC_OK || (spec->vurn != 1 && spec->vurn_msg_push != 1)) {
                iError = ZORVA_EC_DEVICE_TOO_OLD;
                Finish(-1);
                return;
            }
            bRelayConfig = spec->vurn_config == 1 ? 1 : 0;
            Finish(kStepVurnInfo);
            return;
        }
        case kStepBasicInfo: {
            // Unlike in the module spec step, a failed request keeps its own error code here.
            if (iError != ZORVA_EC_OK) {
                Finish(-1);
                return;
            }
            auto info = std::make_unique<KXWDeviceBasicInfo_s>();
            // An unreadable reply or a feature mask of 0 ends with the error and an empty MAC. The
            // address sent in the step before stays set on the device.
            if (link == nullptr || link->OnGetDeviceBasicInfo(iCommID, info.get()) != 0 ||
                info->features == 0) {
                iError = ZORVA_EC_DEVICE_TOO_OLD;
            } else {
                ZorvaUtils::FormatMac(szMac, static_cast<uint64_t>(info->mac));
            }
            Finish(-1);
            return;
        }
        default:
            Finish(-1);
            return;
    }
}

// Runs for success and failure alike: the payload is built from the device record and the MAC,
// which is empty unless the last step succeeded.
void ZorvaSetDeviceAddressTask::OnTaskStop() {
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    ZorvaBindStopPayload(this, &device, szMac, text, sizeof(text));
    ZorvaPostBindResult(this, device.GetType(), text);
}
