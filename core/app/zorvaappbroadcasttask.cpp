/*
 * Turns peer codes that end a session into broadcasts for the application. CheckSessionError looks
 * the code up in a table, wipes the stored credentials under the account lock, ends the login and
 * calls PostBroadcast. That builds a ZorvaAppBroadcastTask and either runs it at once or hands it
 * to the handler thread, where Execute puts the message on app queue 0.
 */
#include "core/app/zorvaappbroadcasttask.h"

#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "records/zorvaresultmessage.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwlog.h"

namespace {

// Log module of the broadcast's failure line.
constexpr int kBroadcastLogModule = 6;

// Peer codes that end the session, with the broadcast each sends.
struct SessionEnd {
    int peerCode;
    int broadcast;
};
// Codes missing here do not end the session. Each peer code appears once, so the order of the rows
// does not matter.
constexpr SessionEnd kSessionEnds[] = {
    {-82402, ZORVA_BROADCAST_LOGIN_EXPIRED},
    {-80144, ZORVA_BROADCAST_RIGHTS_CHANGED},
    {-80136, ZORVA_BROADCAST_OUTSIDE_LOGIN_TIME},
    {-80125, ZORVA_BROADCAST_TOO_MANY_SESSIONS},
};

}  // namespace

ZorvaAppBroadcastTask::ZorvaAppBroadcastTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context) {}

int ZorvaAppBroadcastTask::Execute() {
    // Done before the message is queued, so that a reader of the broadcast already finds the
    // private login ended.
    if (iCode == ZORVA_BROADCAST_LOGIN_EXPIRED && pAppContext != nullptr &&
        pAppContext->GetAccountContext() != nullptr) {
        pAppContext->GetAccountContext()->SetPrivateLogin(0, nullptr);
    }
    ZorvaResultMessage message{};
    message.msg.iID = static_cast<int32_t>(KXWIdGeneratorNext(ZorvaBroadcastIdGenerator()));
    message.msg.iParam0 = iCode;
    message.msg.iParam1 = iValue;
    message.msg.llParam = llValue;
    KXWMsgQueue* queue = pAppContext != nullptr ? pAppContext->GetAppQueue(0) : nullptr;
    if (queue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, queue) != 0) {
        KXWLogPrint(kBroadcastLogModule, 2, "Failed to send broadcast message\n");
        return -1;
    }
    return 0;
}

int ZorvaAppContextInternal::PostBroadcast(int code, int value, int runNow, int64_t value64) {
    uint32_t requestId = 0;
    auto* task = new (std::nothrow) ZorvaAppBroadcastTask(&requestId, this);
    if (task == nullptr) {
        return -1;
    }
    task->iCode = code;
    task->iValue = value;
    task->llValue = value64;
    // An immediate run happens on the caller's thread and the task is deleted here; otherwise the
    // submit takes it over and the result only tells whether it was accepted.
    if (runNow) {
        const int result = task->Execute();
        delete task;
        return result;
    }
    return SubmitHandlerTask(task, 1);
}

bool ZorvaAppSessionCheck::IsCloudAccount() {
    ZorvaAccountContext* account = context_->GetAccountContext();
    return account != nullptr && account->IsCloudAccount() != 0;
}

int ZorvaAppSessionCheck::CheckSessionError(int peerCode) {
    const SessionEnd* end = nullptr;
    for (const SessionEnd& row : kSessionEnds) {
        if (row.peerCode == peerCode) {
            end = &row;
            break;
        }
    }
    ZorvaAccountContext* account = context_->GetAccountContext();
    if (end == nullptr || account == nullptr || account->IsLoggedIn() == 0) {
        return 0;
    }
    const int cloud = account->IsCloudAccount() != 0 ? 1 : 0;
    KXWCOMMHLZORVA* comm = context_->GetPlatformComm();
    // Stays empty without a platform link. Then no history entry is looked up and no login is
    // ended, but the broadcast still goes out.
    char user[KXWCOMM_TEXT_SIZE] = {};
    if (comm != nullptr) {
        comm->GetUserName(user);
    }
    // The entry is changed under the account lock, and a copy of it goes to the save: the entry
    // itself may be deleted by another thread once the lock is let go.
    ZorvaAppLoginHistory_s* saved = nullptr;
    account->Lock();
    ZorvaAppLoginHistory_s* entry =
        user[0] != '\0' ? account->FindLoginHistory(nullptr, user, cloud) : nullptr;
    if (entry != nullptr) {
        std::memset(entry->Password, 0, sizeof(entry->Password));
        std::memset(entry->Token, 0, sizeof(entry->Token));
        entry->SavePassword = 0;
        entry->AutoLogin = 0;
        saved = new (std::nothrow) ZorvaAppLoginHistory_s(*entry);
    }
    account->Unlock();
    // The lock is released, so entry serves only as a found flag from here on and must not be
    // dereferenced.
    if (entry != nullptr) {
        if (cloud) {
            account->SetCloudLogin(0, nullptr, 0);
        } else {
            account->SetPrivateLogin(0, nullptr);
        }
        if (saved != nullptr) {
            account->SaveLoginHistory(saved, cloud);
        }
    }
    int value = 0;
    // Only this cause carries a value: -80125 sends code 7 with the client limit, while -82402
    // sends code 1 with 0.
    if (end->broadcast == ZORVA_BROADCAST_TOO_MANY_SESSIONS && comm != nullptr) {
        comm->GetClientLimit(&value);
    }
    context_->PostBroadcast(end->broadcast, value, 0, 0);
    return 1;
}
