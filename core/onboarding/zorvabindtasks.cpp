/*
 * Binds cameras and recorders to a cloud account or a private server and sorts them into a region,
 * as tasks that advance step by step. OnTaskStart picks the first step, OnTaskSendCommand sends
 * that step's request or starts a sub-task, and OnTaskGetResponse reads the reply and names the
 * next step through Finish, where -1 ends the task. OnTaskStop then posts the one result. Values
 * read in one step, such as a MAC, a key or a device ID, wait in the task's members for the next.
 * Longer flows hand over to further tasks through the application context, which awaitSubTask
 * waits for.
 */
#include "core/onboarding/zorvabindtasks.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvamessagetexts.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvautils.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// Steps of the bind by IP.
constexpr int kStepLogin = 10;
constexpr int kStepBasicInfo = 11;
constexpr int kStepBind = 12;
// Steps of the code bind.
constexpr int kStepCodeBind = 10;
constexpr int kStepCodeMove = 11;
// Steps of the private server's discovery and adding.
constexpr int kStepAddList = 10;
constexpr int kStepStartDiscover = 11;
// The discovery task and the adding task number their steps separately: 11 is kStepStartDiscover
// in one and kStepAddResult in the other, so a step number means something only within its own
// task.
constexpr int kStepAddResult = 11;
constexpr int kStepDiscoverResult = 12;
constexpr int kStepAddMove = 12;
constexpr int kStepAdd = 13;
// Steps of the move after a bind.
constexpr int kStepMoveToRegion = 11;
constexpr int kStepReloadRegions = 12;
// The highest number runs first: a full move goes 13, 11, 12, because the device has to be loaded
// before its IDs can be collected for the region.
constexpr int kStepLoadDevice = 13;

// Seconds between two discovery starts: more than this many whole seconds.
constexpr int64_t kDiscoverInterval = 2;
// The discovery result's status while the server is still searching, and the adding result's
// while it is still adding.
constexpr int32_t kDiscoverSearching = 1;
constexpr int32_t kAddingInProgress = 10;
// The mode of a region reload that starts at the node given.
constexpr int kReloadNode = 2;

constexpr int kTextTooOldCamera = 130;
constexpr int kTextTooOldRecorder = 131;
// Compared with iRval, the peer's own return value, and not with iError.
constexpr int kWrongLogin = -40401;

// Atomic, so the source can be replaced while a task on another thread reads the time. Null
// selects KXWGetTickCount.
std::atomic<uint64_t (*)()> g_tick{nullptr};

// Gives null for a missing context and also when the context's cloud link is of another class, so
// callers test a single pointer.
KXWCOMMHLZORVACLOUD* cloudComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

// Works in place. The cast to unsigned char is needed because std::toupper is undefined for
// negative values, which a plain char above 0x7F can be.
void upper(char* text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

}  // namespace

void ZorvaOnboardSetTickSource(uint64_t (*tick)()) {
    g_tick.store(tick);
}

// Whole seconds, rounded down: 1999 ms gives 1. Differences between two readings can therefore be
// off by almost a second, which the poll intervals below have to allow for.
int64_t ZorvaOnboardSeconds() {
    uint64_t (*tick)() = g_tick.load();
    const uint64_t ms = tick != nullptr ? tick() : KXWGetTickCount();
    return static_cast<int64_t>(ms / 1000);
}

// A null text leaves the old content of the buffer in place instead of clearing it. Longer text is
// cut to size - 1 characters and still terminated.
void ZorvaCopyIfGiven(char* out, size_t size, const char* text) {
    if (out != nullptr && size > 0 && text != nullptr) {
        std::snprintf(out, size, "%s", text);
    }
}

// ---------------------------------------------------------------------------------------------
// ZorvaOnboardTask

ZorvaOnboardTask::ZorvaOnboardTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context), szSubTaskText{} {
    // The peers here are devices and the bind services: their refusals are not the session's.
    bSessionCheck = false;
}

// Makes the current step wait for a sub-task. It returns ZORVA_NO_COMM_ID on both paths, because
// the answer is matched by iInternalRequestID and not by a comm ID. A start that reports code 0
// but leaves the ID null or 0 counts as failed too and ends the task with ZORVA_EC_FAILED; any
// other code is kept as the error.
int32_t ZorvaOnboardTask::awaitSubTask(int code, const uint32_t* id) {
    if (code != 0 || id == nullptr || *id == 0) {
        KXWLogPrint(kLogModule, 2, "Onboarding:: sub-task of step %d not started: %d\n", iStep,
                    code);
        iError = code != 0 ? code : ZORVA_EC_FAILED;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    iInternalRequestID = static_cast<int32_t>(*id);
    return ZORVA_NO_COMM_ID;
}

KXWMsgQueue* ZorvaOnboardTask::commReceiver() {
    return pAppContext != nullptr ? pAppContext->GetCommQueue(1) : nullptr;
}

// A missing context or account counts as not cloud, so such a task takes the private server's
// branch.
bool ZorvaOnboardTask::isCloudAccount() {
    ZorvaAccountContext* account =
        pAppContext != nullptr ? pAppContext->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

void ZorvaOnboardTask::postStashedResult(int kind, const char* payload) {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT, kind, 0,
                        0, payload);
}

// Appends the IDs to move. A recorder (type 1) is represented by its channels, so one with four
// channels adds four IDs and not its own, while any other device adds itself. The return value
// says only whether the record was found: a recorder without channels returns true with nothing
// added, and sendMoveToRegion then ends the task.
bool ZorvaOnboardTask::collectMoveIds(const char* deviceId, const char* code,
                                      std::vector<std::string>* ids, int32_t* recorder) {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    if (devices == nullptr) {
        return false;
    }
    // The record and its channel list are used only under this lock. The IDs are copied into
    // strings, so they stay valid after it is released.
    devices->LockDevices();
    IPCDevice* record = devices->GetDevice(deviceId, 0, 1);
    if (record != nullptr) {
        *recorder = record->GetType() == 1 ? 1 : 0;
        if (*recorder != 0) {
            IPCChannelList* channels = record->GetChannelList();
            for (int32_t i = 0; i < channels->GetCount(); ++i) {
                ids->emplace_back(channels->Get(i)->GetDeviceID());
            }
        } else {
            // An empty code would clear the QR code the record holds.
            if (code[0] != '\0') {
                record->SetQRCode(code);
            }
            ids->emplace_back(deviceId);
        }
    }
    devices->UnlockDevices();
    return record != nullptr;
}

// With no region or no IDs there is nothing to send: the task ends here, iError stays as it was,
// and the caller's following steps are skipped.
int32_t ZorvaOnboardTask::sendMoveToRegion(const std::vector<std::string>& ids,
                                           const char* regionId) {
    if (regionId[0] == '\0' || ids.empty()) {
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    KXWCOMMHLZORVA* server = pAppContext->GetPlatformComm();
    return server != nullptr ? server->MoveDeviceListToRegion(ids, regionId, commReceiver()) : -1;
}

// ---------------------------------------------------------------------------------------------
// ZorvaBindByIPTask

ZorvaBindByIPTask::ZorvaBindByIPTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      szProjectID{},
      szRegionID{},
      stBind{},
      szBarCode{},
      szBoundDeviceID{},
      szMac{} {}

void ZorvaBindByIPTask::OnTaskStart() {
    iStep = kStepLogin;
}

// Login, basic info, bind. The login attaches the link to the task's own device object, and the
// basic info request then goes out over that same link, so the steps cannot be reordered.
int32_t ZorvaBindByIPTask::OnTaskSendCommand(int step) {
    uint32_t id = 0;
    switch (step) {
        case kStepLogin: {
            IPCAttachInfo_s link{};
            link.LinkKind = 0;
            if (pAppContext->AttachDeviceComm(&device, &stBind, &link) != 0) {
                return -1;
            }
            device.SetProtocolState(0, 0);
            const int code =
                pAppContext->DeviceLogin(&id, &device, stBind.szUser, stBind.szPassword, 1);
            return awaitSubTask(code, &id);
        }
        case kStepBasicInfo: {
            KXWCOMMHLIPC* link = device.GetCommHL();
            return link != nullptr ? link->GetDeviceBasicInfo(commReceiver(), ZorvaOnboardRoute(),
                                                              nullptr, 0, nullptr)
                                   : -1;
        }
        // Needs szBarCode, and for a private server szMac, both filled from the basic info reply.
        // The private call receives the device's user and password twice, once for each of its two
        // credential pairs.
        case kStepBind: {
            const int code =
                isCloudAccount()
                    ? pAppContext->BindByQRCode(&id, szProjectID, szRegionID, szBarCode,
                                                stBind.szUser, stBind.szPassword, 1)
                    : pAppContext->PrivateDiscoverDevice(
                          &id, szProjectID, szRegionID, stBind.szUser, stBind.szPassword,
                          stBind.szUser, stBind.szPassword, szMac, szBarCode, 1);
            return awaitSubTask(code, &id);
        }
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaBindByIPTask::OnTaskGetResponse(int step) {
    switch (step) {
        case kStepLogin:
            // Kept for OnTaskStop, which posts it for a private account. The bind step overwrites
            // it, so the text posted is that of the last sub-task that answered.
            std::snprintf(szSubTaskText, sizeof(szSubTaskText), "%s", pcResultText);
            Finish(iError == ZORVA_EC_OK ? kStepBasicInfo : -1);
            return;
        case kStepBasicInfo: {
            KXWCOMMHLIPC* link = device.GetCommHL();
            auto info = std::make_unique<KXWDeviceBasicInfo_s>();
            // Every way of not getting usable basic info, be it an error reply, a lost link, an
            // unreadable answer or a zero feature word, is reported as a device that is too old,
            // replacing the original error.
            if (iError != ZORVA_EC_OK || link == nullptr ||
                link->OnGetDeviceBasicInfo(iCommID, info.get()) != 0 || info->features == 0) {
                iError = ZORVA_EC_DEVICE_TOO_OLD;
                Finish(-1);
                return;
            }
            ZorvaCopyIfGiven(szBarCode, sizeof(szBarCode), info->barcode);
            // Turns the numeric MAC into the text form the private discovery is given to search
            // for.
            ZorvaUtils::FormatMac(szMac, static_cast<uint64_t>(info->mac));
            Finish(kStepBind);
            return;
        }
        case kStepBind:
            std::snprintf(szSubTaskText, sizeof(szSubTaskText), "%s", pcResultText);
            if (isCloudAccount()) {
                ZorvaCopyIfGiven(szBoundDeviceID, sizeof(szBoundDeviceID), pcResultText);
            }
            Finish(-1);
            return;
        default:
            Finish(-1);
            return;
    }
}

void ZorvaBindByIPTask::OnTaskStop() {
    // Has to start empty: ZorvaBindStopPayload writes nothing for errors other than a wrong login.
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    // Called even when its text goes unused, since it also detaches the device's link. A private
    // account posts the sub-task's text instead, except after a wrong login, where the lock time
    // matters more.
    ZorvaBindStopPayload(this, &device, szBoundDeviceID, text, sizeof(text));
    const bool privateText = !isCloudAccount() && iRval != kWrongLogin;
    ZorvaPostBindResult(this, device.GetType(), privateText ? szSubTaskText : text);
}

// Chooses the payload and releases the link. Success gives the bound text, and a wrong login gives
// the lock time as decimal text, so a lock time of 5 becomes "5", or "0" without a link. The lock
// time is read from the link, so DetachLink must stay last.
void ZorvaBindStopPayload(const ZorvaBaseTask* task, IPCDevice* device, const char* boundText,
                          char* out, size_t size) {
    if (task->iError == ZORVA_EC_OK) {
        std::snprintf(out, size, "%s", boundText);
    } else if (task->iRval == kWrongLogin) {
        int lockTime = 0;
        if (KXWCOMMHLIPC* link = device->GetCommHL()) {
            link->GetLockInfo(nullptr, &lockTime, nullptr);
        }
        std::snprintf(out, size, "%d", lockTime);
    }
    device->DetachLink();
}

// A device that is too old gets its own message, worded for a recorder (type 1) or a camera, and
// returns at once so that only one result is posted. Every other outcome goes through the stashed
// result.
void ZorvaPostBindResult(ZorvaBaseTask* task, int deviceType, const char* payload) {
    if (task->iError == ZORVA_EC_DEVICE_TOO_OLD) {
        char message[ZORVA_MESSAGE_TEXT_MAX] = {};
        ZorvaGetMessageText(message, deviceType == 1 ? kTextTooOldRecorder : kTextTooOldCamera);
        task->PostResult(message, ZORVA_RESULT_TEXT, 0, 0, payload);
        return;
    }
    task->PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                              ZORVA_RESULT_TEXT, 0, 0, payload);
}

// ---------------------------------------------------------------------------------------------
// ZorvaBindByQRCodeTask

ZorvaBindByQRCodeTask::ZorvaBindByQRCodeTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      szProjectID{},
      szCode{},
      szUser{},
      szPassword{},
      szRegionID{},
      szQRMac{},
      szDeviceID{},
      bQRCode(0),
      bMove(1) {}

// Settles once how the code is sent: kind 1 as a QR code, any other kind as a bar code. Both the
// request and the reading of its reply depend on bQRCode, so it must not change in between.
void ZorvaBindByQRCodeTask::OnTaskStart() {
    bQRCode = ZORVAONBOARDCONTEXT::GetCodeKind(szCode) == 1 ? 1 : 0;
    iStep = kStepCodeBind;
}

// Any step other than the move is the bind itself. A QR code is not sent as it is: the MAC is
// extracted from it first and the bind uses that.
int32_t ZorvaBindByQRCodeTask::OnTaskSendCommand(int step) {
    if (step == kStepCodeMove) {
        uint32_t id = 0;
        const int code = pAppContext->MoveDeviceAfterBind(&id, szDeviceID, szRegionID, szCode,
                                                          szPassword, bMove, 1);
        return awaitSubTask(code, &id);
    }
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    if (cloud == nullptr) {
        return -1;
    }
    if (bQRCode != 0) {
        ZORVAONBOARDCONTEXT::GetMacFromQRCode(szQRMac, szCode);
        return cloud->BindByQRCode(szProjectID, szQRMac, szUser, szPassword, commReceiver());
    }
    return cloud->BindByBarCode(szProjectID, szCode, szUser, szPassword, commReceiver());
}

// The reply is decoded by the call that matches the request. szDeviceID is filled only here, and
// both the move step and the posted result use it.
void ZorvaBindByQRCodeTask::OnTaskGetResponse(int step) {
    if (step == kStepCodeMove) {
        Finish(-1);
        return;
    }
    if (iError == ZORVA_EC_OK) {
        KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
        if (cloud != nullptr) {
            if (bQRCode != 0) {
                cloud->OnBindByQRCode(iCommID, szDeviceID, sizeof(szDeviceID));
            } else {
                cloud->OnBindByBarCode(iCommID, szDeviceID, sizeof(szDeviceID));
            }
        }
        if (ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext()) {
            onboard->SetBindProjectID(szProjectID);
        }
        Finish(kStepCodeMove);
        return;
    }
    // The only refusal that lets the task continue; every other error ends it. No device ID is
    // read from this reply.
    if (iRval == ZORVA_PEER_ALREADY_BOUND) {
        // Bound to this account already: nothing to move, the tree is reloaded all the same.
        iError = ZORVA_EC_OK;
        iRval = 0;
        bMove = 0;
        Finish(kStepCodeMove);
        return;
    }
    Finish(-1);
}

void ZorvaBindByQRCodeTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_TEXT, szDeviceID);
}

// ---------------------------------------------------------------------------------------------
// ZorvaPrivateDiscoverDeviceTask

ZorvaPrivateDiscoverDeviceTask::ZorvaPrivateDiscoverDeviceTask(uint32_t* requestId,
                                                               ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      llStartSeconds(ZorvaOnboardSeconds()),
      llLastPoll(0),
      szProjectID{},
      szRegionID{},
      szMac{},
      szUser{},
      szPassword{},
      szInitUser{},
      szInitPassword{},
      szBarCode{},
      szKey{},
      iStatus(1),
      iTotal(0) {}

void ZorvaPrivateDiscoverDeviceTask::OnTaskStart() {
    iStep = kStepStartDiscover;
}

// Runs in a loop: start a discovery, fetch its result, and go back to the start until a device
// matches or the deadline passes. Only the start step checks the deadline, so a result already
// requested is still handled.
int32_t ZorvaPrivateDiscoverDeviceTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* server = pAppContext->GetPrivateComm();
    switch (step) {
        case kStepStartDiscover: {
            const int64_t now = ZorvaOnboardSeconds();
            // Measured from the construction of the task, so time spent waiting to run counts as
            // well.
            if (now - llStartSeconds > ZORVA_PRIVATE_BIND_DEADLINE) {
                iError = ZORVA_EC_TIMEOUT;
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            // The task stays on this step and sends nothing. With the last poll at second 100,
            // second 102 still waits (2 <= 2) and second 103 starts again; because seconds are
            // rounded down, the real pause is between two and three seconds or a little more.
            if (now - llLastPoll <= kDiscoverInterval) {
                return ZORVA_NO_COMM_ID;
            }
            return server != nullptr
                       ? server->StartDeviceDiscover("remote", "video", commReceiver())
                       : -1;
        }
        case kStepDiscoverResult:
            return server != nullptr ? server->GetDeviceDiscoverResult(szKey, commReceiver()) : -1;
        case kStepAdd: {
            uint32_t id = 0;
            const int code = pAppContext->PrivateAddDevice(
                &id, &matchingIds, szProjectID, szRegionID, szUser, szPassword, szInitUser,
                szInitPassword, szKey, szBarCode, 1);
            return awaitSubTask(code, &id);
        }
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaPrivateDiscoverDeviceTask::OnTaskGetResponse(int step) {
    KXWCOMMHLZORVA* server = pAppContext->GetPrivateComm();
    switch (step) {
        case kStepStartDiscover:
            if (iError == ZORVA_EC_OK && server != nullptr) {
                server->OnStartDeviceDiscover(iCommID, szKey, sizeof(szKey));
            }
            // A refused start does not end the search: the error is cleared and the result is
            // requested with whatever key szKey holds from before.
            iError = ZORVA_EC_OK;
            iRval = 0;
            Finish(kStepDiscoverResult);
            return;
        case kStepDiscoverResult: {
            KXArrayList<KXWZorvaDiscoverDevice_s> devices;
            if (iError != ZORVA_EC_OK || server == nullptr ||
                server->OnGetDeviceDiscoverResult(iCommID, &devices, &iStatus, &iTotal) != 0) {
                // No further step: the reply wait runs out (-2).
                return;
            }
            // While the server is still searching the list is ignored, even if it already has
            // entries, and the round is repeated.
            if (iStatus != kDiscoverSearching) {
                // The comparison is exact, so the MAC is upper-cased first: "ab12" is looked up as
                // "AB12". A copy is used, which leaves szMac as the caller gave it.
                char mac[sizeof(szMac)] = {};
                std::snprintf(mac, sizeof(mac), "%s", szMac);
                upper(mac);
                for (int32_t i = 0; i < devices.GetCount(); ++i) {
                    const KXWZorvaDiscoverDevice_s* found = devices.Get(i);
                    if (std::strcmp(found->szMac, mac) == 0) {
                        // All entries with this MAC are collected, since one device may be listed
                        // under several IDs. The list is still empty at the start of every round,
                        // because a single match already leads on to the add step.
                        matchingIds.emplace_back(found->szDevId);
                    }
                }
                if (!matchingIds.empty()) {
                    Finish(kStepAdd);
                    return;
                }
            }
            // Taken when the reply arrives, so the pause counts from the answer and not from the
            // request.
            llLastPoll = ZorvaOnboardSeconds();
            Finish(kStepStartDiscover);
            return;
        }
        default:
            std::snprintf(szSubTaskText, sizeof(szSubTaskText), "%s", pcResultText);
            Finish(-1);
            return;
    }
}

void ZorvaPrivateDiscoverDeviceTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_TEXT, szSubTaskText);
}

// ---------------------------------------------------------------------------------------------
// ZorvaPivateADDDeviceTask

ZorvaPivateADDDeviceTask::ZorvaPivateADDDeviceTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      llStartSeconds(ZorvaOnboardSeconds()),
      llLastPoll(0),
      szRegionID{},
      szProjectID{},
      szUser{},
      szPassword{},
      szInitUser{},
      szInitPassword{},
      szKey{},
      szBarCode{},
      szAddedDeviceID{},
      iStatus(0),
      iSuccessCount(0),
      iFailCount(0),
      bMove(1) {}

void ZorvaPivateADDDeviceTask::OnTaskStart() {
    iStep = kStepAddList;
}

// Adds the list once, then polls for the outcome until success, failure or the deadline, and
// finally hands over to the move.
int32_t ZorvaPivateADDDeviceTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* server = pAppContext->GetPrivateComm();
    switch (step) {
        case kStepAddList:
            return server != nullptr
                       ? server->AddDeviceList(deviceIds, szProjectID, szUser, szPassword,
                                               szInitUser, szInitPassword, szKey, commReceiver())
                       : -1;
        case kStepAddResult: {
            const int64_t now = ZorvaOnboardSeconds();
            if (now - llStartSeconds > ZORVA_PRIVATE_BIND_DEADLINE) {
                iError = ZORVA_EC_TIMEOUT;
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            // At most one poll in each clock second. Replies at 50.9 s and requests at 51.0 s fall
            // in different seconds, so two polls can still be close together.
            if (now == llLastPoll) {
                return ZORVA_NO_COMM_ID;
            }
            return server != nullptr ? server->GetAddingDeviceListResult(szKey, commReceiver())
                                     : -1;
        }
        case kStepAddMove: {
            uint32_t id = 0;
            const int code = pAppContext->MoveDeviceAfterBind(&id, szAddedDeviceID, szRegionID,
                                                              szBarCode, szPassword, bMove, 1);
            return awaitSubTask(code, &id);
        }
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaPivateADDDeviceTask::OnTaskGetResponse(int step) {
    KXWCOMMHLZORVA* server = pAppContext->GetPrivateComm();
    switch (step) {
        case kStepAddList:
            if (iError == ZORVA_EC_OK) {
                Finish(kStepAddResult);
            }
            // An error gets no further step: the reply wait runs out (-2).
            return;
        case kStepAddResult: {
            KXArrayList<KXWZorvaDeviceAddFailList_s> fails;
            KXArrayList<KXWZorvaDeviceAddSuccessList_s> successes;
            if (iError != ZORVA_EC_OK || server == nullptr ||
                server->OnGetAddingDeviceListResult(iCommID, &iStatus, &iSuccessCount, &iFailCount,
                                                    &fails, &successes) != 0) {
                return;
            }
            // Polled again unless a later rule decides; the later rule wins.
            int next = kStepAddResult;
            llLastPoll = ZorvaOnboardSeconds();
            // Only the first added device is taken: its ID goes to the move step and into the
            // posted result.
            if (iSuccessCount > 0 && successes.Get(0) != nullptr) {
                std::snprintf(szAddedDeviceID, sizeof(szAddedDeviceID), "%s",
                              successes.Get(0)->szDevId);
                next = kStepAddMove;
            }
            // Checked after the successes and therefore stronger: with one success and one
            // failure, an ordinary failure code still ends the task with that error. An already
            // added device goes on to the move step with bMove 0, and szAddedDeviceID then holds
            // an ID only if a success supplied one.
            if (iFailCount >= 1 && fails.Get(0) != nullptr) {
                const int32_t code = fails.Get(0)->iErrorCode;
                if (code == ZORVA_PEER_ALREADY_ADDED) {
                    bMove = 0;
                    next = kStepAddMove;
                } else {
                    iError = code;
                    next = -1;
                }
            }
            Finish(next);
            return;
        }
        default:
            Finish(-1);
            return;
    }
}

void ZorvaPivateADDDeviceTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_TEXT, szAddedDeviceID);
}

// ---------------------------------------------------------------------------------------------
// ZorvaMoveDeviceAfterBindSucessTask

ZorvaMoveDeviceAfterBindSucessTask::ZorvaMoveDeviceAfterBindSucessTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      szCode{},
      szPassword{},
      szRegionID{},
      szDeviceID{},
      bMove(1),
      bRecorder(0) {}

// With bMove set the steps are 13, 11, 12: load the device, move it, reload the region. Without it
// only the reload, 12, runs.
void ZorvaMoveDeviceAfterBindSucessTask::OnTaskStart() {
    iStep = bMove != 0 ? kStepLoadDevice : kStepReloadRegions;
}

int32_t ZorvaMoveDeviceAfterBindSucessTask::OnTaskSendCommand(int step) {
    uint32_t id = 0;
    switch (step) {
        case kStepLoadDevice:
            return awaitSubTask(pAppContext->LoadDeviceInfo(&id, szDeviceID, 1), &id);
        case kStepMoveToRegion:
            return sendMoveToRegion(moveIds, szRegionID);
        case kStepReloadRegions:
            // Without a region there is no node to reload from, so the task ends with iError
            // unchanged.
            if (szRegionID[0] == '\0') {
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            return awaitSubTask(pAppContext->LoadRegionsOfProject(&id, szRegionID, kReloadNode, 1),
                                &id);
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaMoveDeviceAfterBindSucessTask::OnTaskGetResponse(int step) {
    // Any failed step ends the task, so the region is not reloaded after a failed move.
    if (iError != ZORVA_EC_OK) {
        Finish(-1);
        return;
    }
    switch (step) {
        case kStepLoadDevice:
            // Possible only after the load, because the IDs and the device type come from the
            // record in the device list.
            Finish(collectMoveIds(szDeviceID, szCode, &moveIds, &bRecorder) ? kStepMoveToRegion
                                                                            : -1);
            return;
        case kStepMoveToRegion:
            Finish(kStepReloadRegions);
            return;
        default:
            Finish(-1);
            return;
    }
}

// Stores the password whatever the outcome of the steps, both in the device record and in the
// region tree entry, so that the two agree. Either one is skipped if it is not found.
void ZorvaMoveDeviceAfterBindSucessTask::OnTaskStop() {
    if (ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext()) {
        devices->LockDevices();
        if (IPCDevice* record = devices->GetDevice(szDeviceID, 0, 0)) {
            record->SetPassword(szPassword);
        }
        // The device lock is released before the tree lock is taken, so this method never holds
        // both and imposes no lock order.
        devices->UnlockDevices();
        devices->LockTree();
        if (ZorvaRegionDevice* entry = devices->FindRegionDevice(szDeviceID, 0)) {
            entry->SetPassword(szPassword);
        }
        devices->UnlockTree();
    }
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}
