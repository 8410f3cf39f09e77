#include "core/tasks/zorvaloadsettingstask.h"

#include <cstdio>
#include <cstring>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/ipcdevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 1;

// What the start of the reading tasks needs of the cached record.
struct SettingsGroups {
    bool storage = false;
    bool alarm = false;
    bool cloudStorage = false;
};

bool isCloudAccount(ZorvaAppContextInternal* context) {
    ZorvaAccountContext* account = context != nullptr ? context->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

}  // namespace

ZorvaLoadSettingsTask::ZorvaLoadSettingsTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                             const char* text1, const char* text2,
                                             const char* deviceId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      auiSubRequestIDs{},
      szAnswer{},
      szText1{},
      szText2{} {
    std::memset(szAnswer, '0', ZORVA_SETTINGS_GROUPS);
    std::snprintf(szText1, sizeof(szText1), "%s", text1 != nullptr ? text1 : "");
    std::snprintf(szText2, sizeof(szText2), "%s", text2 != nullptr ? text2 : "");
}

void ZorvaLoadSettingsTask::OnTaskStart() {
    SetTimeout(kSettingsTimeoutSeconds);
    ZorvaBaseDeviceExecutorTask::OnTaskStart();
}

int ZorvaLoadSettingsTask::Send(int, KXWCOMMHLIPC*, KXWMsgQueue*, const KXWIPCRoute_s&) {
    // Nothing of its own goes to the device: the reading tasks send.
    return ZORVA_NO_COMM_ID;
}

int32_t ZorvaLoadSettingsTask::OnTaskSendCommand(int) {
    SettingsGroups groups;
    const bool cloud = isCloudAccount(pAppContext);
    // The record is read under lock 0, which is let go before the reading tasks are submitted.
    Store([&](IPCDevice* device) {
        const char* parent = device->GetParentID();
        groups.storage =
            device->GetType() != 0 || parent[0] == '\0' || std::strcmp(parent, "0") == 0;
        groups.alarm = device->IsAlarmSoundOrLightSupported() || device->IsMsgAlarmSupported() != 0;
        groups.cloudStorage = cloud && device->IsCloudStorageSupported();
    });
    iError = 0;
    // A reading task that was not submitted never posts: its position stays '0' and it is not
    // waited for.
    auto started = [this](int group, int code) {
        if (code != 0) {
            auiSubRequestIDs[group] = 0;
        }
    };
    // Positions 0, 1 and 2, in this order; the other positions have no group yet.
    if (pAppContext != nullptr) {
        if (groups.storage) {
            started(0, pAppContext->GetSDCardInfo(&auiSubRequestIDs[0], pcDeviceID, 1));
        }
        if (groups.alarm) {
            started(1, pAppContext->GetDeviceAlarmEnabled(&auiSubRequestIDs[1], pcDeviceID, 1));
        }
        if (groups.cloudStorage) {
            started(2, pAppContext->GetCloudStorage(&auiSubRequestIDs[2], pcDeviceID, 1));
        }
    }
    iState = STATE_GET_RESPONSE;
    ResetStartTime();
    return ZORVA_NO_COMM_ID;
}

void ZorvaLoadSettingsTask::OnTaskGetResponse(int) {
    // The framework bounds only a wait for a comm or internal id; this one is bounded here.
    if (CheckTimeout() != 0) {
        return;
    }
    bool outstanding = false;
    KXWMsgQueue* queue = pAppContext != nullptr ? pAppContext->GetAppQueue(1) : nullptr;
    for (int group = 0; group < ZORVA_SETTINGS_GROUPS; ++group) {
        const uint32_t id = auiSubRequestIDs[group];
        if (id == 0) {
            continue;
        }
        outstanding = true;
        ZorvaResultMessage reply{};
        if (ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &reply.msg, queue) != 0) {
            continue;
        }
        auiSubRequestIDs[group] = 0;
        iError |= reply.msg.iParam0;
        KXWLogPrint(kLogModule, 3,
                    "ZorvaLoadSettingsTask::OnTaskGetResponse ZorvaUtilsWaitForResult "
                    "Rst.lParameter:[%d]\n",
                    reply.msg.iParam0);
        // A timeout or a network error carries parameter 0 as well: only a result of 0 counts.
        szAnswer[group] = reply.msg.iParam0 == 0 && reply.msg.llParam == 0 ? '1' : '0';
    }
    if (!outstanding) {
        Finish(-1);
    }
}

void ZorvaLoadSettingsTask::OnTaskStop() {
    view.link.reset();
    iError = 0;
    iRval = 0;
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_TEXT, -1, -1, szAnswer);
}
