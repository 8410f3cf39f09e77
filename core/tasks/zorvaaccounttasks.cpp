/*
 * Runs the account requests of the client (sign-in, sign-out, passwords, user data, menus,
 * enterprises) as small step machines. OnTaskStart checks what the task needs and names the first
 * step with Finish; OnTaskSendCommand sends that step's request and returns its id;
 * OnTaskGetResponse reads iError and iRval and names the next step, with Finish(-1) as the end.
 * OnTaskStop then posts the result. The tasks share the account context, whose history, current
 * user, menus and enterprises are read or filled between Lock and Unlock. Sign-in sets the
 * signed-in state that several later tasks use to tell a cloud account from a private one.
 */
#include "core/tasks/zorvaaccounttasks.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvapushmanager.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"

namespace {

// Copies the text, cut to the field with its terminator.
template <size_t N>
void copyText(char (&out)[N], const char* text) {
    // At most N - 1 characters are taken, so the terminator has room: ten characters into an
    // 8-byte field leave seven and a terminator at index 7. Null text gives an empty field.
    const size_t length = text != nullptr ? strnlen(text, N - 1) : 0;
    // The empty literal stands in for null because memcpy must not be given a null pointer, even
    // for a length of 0.
    std::memcpy(out, text != nullptr ? text : "", length);
    out[length] = '\0';
}

// Null when there is no context, no cloud connection, or a connection of another class, since
// dynamic_cast yields null for both of the last two. The send steps turn that null into
// ZORVA_EC_FAILED.
KXWCOMMHLZORVACLOUD* cloudComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

// Without an account context the answer is false, so callers take the private branch. The context
// itself must not be null.
bool isCloudSignedIn(ZorvaAppContextInternal* context) {
    ZorvaAccountContext* account = context->GetAccountContext();
    return account != nullptr && account->IsCloudAccount() != 0;
}

// Forgets the saved password and token of a remembered account, so that an automatic sign-in
// does not try them again. Nothing when the account is not remembered.
void forgetSecrets(ZorvaAppContextInternal* context, const char* name, int cloud) {
    // Works on a copy: the entry found belongs to the account context and may be read only under
    // its lock, while the changed record goes back through SaveLoginHistory after the unlock. The
    // heap record is handed over there; it is neither used nor freed here afterwards.
    ZorvaAccountContext* account = context->GetAccountContext();
    if (account == nullptr || name == nullptr || name[0] == '\0') {
        return;
    }
    account->Lock();
    const ZorvaAppLoginHistory_s* entry = account->FindLoginHistory(nullptr, name, cloud);
    ZorvaAppLoginHistory_s* copy =
        entry != nullptr ? new (std::nothrow) ZorvaAppLoginHistory_s(*entry) : nullptr;
    account->Unlock();
    // Null stands for an account that is not remembered as well as for lack of memory; both leave
    // the history as it was.
    if (copy == nullptr) {
        return;
    }
    copy->Password[0] = '\0';
    copy->Token[0] = '\0';
    // The flags go together with the texts: the token sign-in of step 13 looks at AutoLogin before
    // it takes a token.
    copy->SavePassword = 0;
    copy->AutoLogin = 0;
    account->SaveLoginHistory(copy, cloud);
}

// A heap copy of the remembered account, or a new zero-filled record; null when out of memory.
ZorvaAppLoginHistory_s* historyCopy(ZorvaAccountContext* account, const char* name, int cloud) {
    // Starting from the stored entry keeps the fields a caller does not set, such as
    // AuthorityUpdateTime. The lookup and the copy share one lock, so the entry cannot change
    // between them. Callers fill the copy and pass it to SaveLoginHistory without freeing it.
    account->Lock();
    const ZorvaAppLoginHistory_s* entry = account->FindLoginHistory(nullptr, name, cloud);
    ZorvaAppLoginHistory_s* copy = entry != nullptr ? new (std::nothrow)
                                                          ZorvaAppLoginHistory_s(*entry)
                                                    : new (std::nothrow) ZorvaAppLoginHistory_s{};
    account->Unlock();
    return copy;
}

// The ordinary result of the account tasks: "操作成功", "操作失败", network trouble.
void postPlain(ZorvaBaseTask* task) {
    // Both values are -1 because a plain result carries none.
    task->PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                              ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}

}  // namespace

// ---- sign-in ----

ZorvaAppLoginTask::ZorvaAppLoginTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                     int cloud)
    : ZorvaSimpleBaseExecutorTask(requestId, context), bCloud(cloud != 0 ? 1 : 0) {}

// The channel follows the task's own bCloud, fixed in the constructor, and not the account's
// signed-in state, which this task sets only after the server has accepted the login.
KXWCOMMHLZORVA* ZorvaAppLoginTask::comm() {
    return bCloud ? pAppContext->GetZorvaCloudComm() : pAppContext->GetPrivateComm();
}

// Builds the name under which the account is remembered, then picks the first step. Account "ann"
// with enterprise code "acme" becomes "ann@acme"; without a code the name is the account itself.
// The login request still sends account and code separately.
void ZorvaAppLoginTask::OnTaskStart() {
    if (szEnterpriseCode[0] != '\0') {
        std::snprintf(szLoginName, sizeof(szLoginName), "%s@%s", szAccount, szEnterpriseCode);
    } else {
        copyText(szLoginName, szAccount);
    }
    // Clears what an earlier private server reported. Step 13 reads the login types from this
    // record, so when the server offers no module spec it must find an empty list and not the old
    // one.
    if (!bCloud) {
        *pAppContext->GetPlatformModuleSpec() = KXWZorvaModuleSpec_s{};
        *pAppContext->GetPlatformSystemVersion() = KXWZorvaSystemVersion_s{};
    }
    // Ending here, before any step runs, lets the steps below use comm() and the account context
    // without checking them again.
    if (comm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    // A cloud sign-in goes 13, 14, 15. A private one goes 11, 12, 13, or 11, 13, 11, 12 when the
    // server answers step 11 only after a login.
    Finish(bCloud ? 13 : 11);
}

// Sends the request of one step. The result is the request's id or an error code; the reply
// arrives on the receiver queue and is handled under the same step number in OnTaskGetResponse.
int32_t ZorvaAppLoginTask::OnTaskSendCommand(int step) {
    KXWMsgQueue* receiver = pAppContext->GetCommQueue(1);
    KXWCOMMHLZORVA* server = comm();
    switch (step) {
        case 11:
            return server->GetModuleSpec(receiver);
        case 12:
            return server->GetSystemVersion(receiver);
        case 13: {
            // A token sign-in needs a cloud task, the bUseToken request and a remembered entry
            // with AutoLogin 1. If any of these is missing, or the stored token is empty, control
            // falls through to the password login below.
            if (bCloud && bUseToken) {
                ZorvaAccountContext* account = pAppContext->GetAccountContext();
                char token[sizeof(ZorvaAppLoginHistory_s::Token)] = {};
                // The token is copied out under the lock because the entry may change or vanish
                // once it is released.
                account->Lock();
                const ZorvaAppLoginHistory_s* entry =
                    account->FindLoginHistory(nullptr, szLoginName, 1);
                if (entry != nullptr && entry->AutoLogin == 1) {
                    copyText(token, entry->Token);
                }
                account->Unlock();
                if (token[0] != '\0') {
                    server->SetToken(token);
                    std::memset(token, 0, sizeof(token));
                    return server->TokenLogin(receiver);
                }
            }
            const KXWZorvaModuleSpec_s* spec = pAppContext->GetPlatformModuleSpec();
            // Type 2 is chosen as soon as the server lists it, otherwise 1. A list of 1 and 2
            // gives 2; a list of 1 alone, or an empty one, gives 1. The second loop bound keeps a
            // count reported by the server from running past the array.
            int loginType = 1;
            for (int i = 0; i < spec->iAppLoginCount && i < KXWZORVA_MAX_VERSIONS; ++i) {
                if (spec->aiAppLogin[i] == 2) {
                    loginType = 2;
                }
            }
            const ZorvaAppIdentity* identity = pAppContext->GetAppIdentity();
            return server->Login(szAccount, szPassword, szEnterpriseCode, identity->szAppType,
                                 identity->szTerminalID, loginType, receiver);
        }
        case 14: {
            // Steps 14 and 15 exist only on the cloud connection, hence the cast instead of
            // comm().
            KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
            return cloud != nullptr ? cloud->GetStunUrl(receiver) : ZORVA_EC_FAILED;
        }
        case 15: {
            KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
            return cloud != nullptr ? cloud->GetBizToken(ZORVA_RELAY_SERVICE_ID, receiver)
                                    : ZORVA_EC_FAILED;
        }
        default:
            return ZORVA_EC_FAILED;
    }
}

// Takes over the reply of a step and chooses the next one. An iError left non-zero at Finish(-1)
// is what OnTaskStop reports, so the branches that tolerate a failure set it back to 0 first.
void ZorvaAppLoginTask::OnTaskGetResponse(int step) {
    constexpr int kNotFound = 404;
    switch (step) {
        case 11:
            if (iError == 0) {
                comm()->OnGetModuleSpec(iCommID, pAppContext->GetPlatformModuleSpec());
                Finish(12);
            } else if (iError == ZORVA_EC_NETWORK && iRval == kNotFound) {
                // A 404 means the server does not offer this request, which is no reason to refuse
                // the sign-in. Before the login the task goes on to step 13; after it the error is
                // cleared so that the finished sign-in is reported as a success.
                if (bSignedIn) {
                    iError = 0;
                    Finish(-1);
                } else {
                    Finish(13);
                }
            } else if (iError == ZORVA_EC_PEER_ERROR && iRval == ZORVA_PEER_SESSION_EXPIRED &&
                       !bSignedIn) {
                // The server wants a session before it tells its module spec. The flag makes
                // onLoginSucceeded come back to step 11, and the !bSignedIn condition above keeps
                // a second such answer from starting another login.
                bLoginBeforeSpec = 1;
                Finish(13);
            } else {
                Finish(-1);
            }
            return;
        case 12:
            if (iError == 0) {
                comm()->OnGetSystemVersion(iCommID, pAppContext->GetPlatformSystemVersion());
                // With bLoginBeforeSpec set, the login already lies behind this step and the task
                // is done; otherwise the login comes next.
                Finish(bLoginBeforeSpec ? -1 : 13);
            } else if (iError == ZORVA_EC_NETWORK && iRval == kNotFound) {
                // After the sign-in the second pass ends here: signing in again would only
                // repeat both requests.
                if (bSignedIn) {
                    iError = 0;
                    Finish(-1);
                } else {
                    Finish(13);
                }
            } else {
                Finish(-1);
            }
            return;
        case 13:
            onLoginReply();
            return;
        case 14: {
            if (iError == 0) {
                char stun[256] = {};
                cloudComm(pAppContext)->OnGetStunUrl(iCommID, stun, sizeof(stun));
                // The result of storing the address replaces iError, so an address the context
                // does not accept counts like a failed request.
                iError = pAppContext->SetStunAddress(stun);
            }
            if (iError == 0) {
                Finish(15);
            } else {
                // A cloud sign-in does not stand without its STUN address. The account was already
                // marked as signed in at step 13, so that mark has to be taken back before the
                // task ends.
                undoSignIn();
                Finish(-1);
            }
            return;
        }
        case 15: {
            if (iError == 0) {
                char token[128] = {};
                // A reply that cannot be read leaves the earlier relay token in place, since
                // SetBizToken is called only on success.
                if (cloudComm(pAppContext)->OnGetBizToken(iCommID, token, sizeof(token)) == 0) {
                    pAppContext->SetBizToken(token);
                }
                std::memset(token, 0, sizeof(token));
            }
            // The relay token is a convenience: the sign-in stands without it.
            iError = 0;
            iRval = 0;
            // The push manager is told last, when nothing can undo the sign-in any more.
            // ZorvaAppLogoutTask makes the matching OnLogout call.
            if (bCloud && pAppContext->GetPushManager() != nullptr) {
                pAppContext->GetPushManager()->OnLogin();
            }
            Finish(-1);
            return;
        }
        default:
            Finish(-1);
    }
}

void ZorvaAppLoginTask::onLoginReply() {
    if (iError != 0) {
        onLoginFailed();
    } else {
        onLoginSucceeded();
    }
}

void ZorvaAppLoginTask::onLoginFailed() {
    // The saved password and token are dropped before anything else, under the same name that
    // onLoginSucceeded stores them with.
    forgetSecrets(pAppContext, szLoginName, bCloud);
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    if (devices != nullptr) {
        // The project id is copied into a local buffer first, so the request does not depend on
        // the device list's current project staying unchanged.
        char projectId[sizeof(devices->GetCurrentProject()->projectId)] = {};
        copyText(projectId, devices->GetCurrentProject()->projectId);
        if (projectId[0] != '\0') {
            // Its answer is not awaited: the sign-in has failed already.
            comm()->SetCurrentProject(projectId, pAppContext->GetCommQueue(1));
        }
    }
    // Reads the details of the refusal, such as the attempts left and the remaining lock time,
    // which OnTaskStop puts into its message. iCommID still names the login request here, because
    // the id of the project request above is not stored.
    comm()->OnLogin(&iRemainInputTimes, &llRemainLockTime, &iStatusCode, &iClientLimit, iCommID);
    Finish(-1);
}

// Turns an accepted login into local state. The order matters: the signed-in mark and the cloud
// switch come first, another user's data is cleared before the device list context is set up, and
// the token is read from the connection before the history record is saved.
void ZorvaAppLoginTask::onLoginSucceeded() {
    ZorvaAccountContext* account = pAppContext->GetAccountContext();
    if (bCloud) {
        // The last argument tells an enterprise login (3) from one without an enterprise code (2).
        account->SetCloudLogin(1, szLoginName, szEnterpriseCode[0] != '\0' ? 3 : 2);
    } else {
        // The private login is recorded under the bare account, while the history uses
        // szLoginName.
        account->SetPrivateLogin(1, szAccount);
    }
    pAppContext->SetIsLoginCloud(bCloud);
    pAppContext->SetCloudLoginOnControllers(bCloud);

    char lastUser[129] = {};
    pAppContext->GetCurrentLoginUsername(lastUser, sizeof(lastUser));
    AlertMessageManager* alerts = pAppContext->GetAlertMessageManager();
    // The same user signing in again keeps the stored data and alerts. For another name both are
    // cleared, and the new name is stored so that the next sign-in compares against it.
    if (std::strcmp(lastUser, szLoginName) != 0) {
        pAppContext->ClearUserData();
        if (alerts != nullptr) {
            alerts->clearDatabase();
        }
        pAppContext->SetCurrentLoginUsername(szLoginName);
    }
    pAppContext->InitDeviceListContext();
    comm()->SetUserName(szLoginName);

    ZorvaAppLoginHistory_s* record = historyCopy(account, szLoginName, bCloud);
    // Without memory for the record the account is merely not remembered; the sign-in goes on.
    if (record != nullptr) {
        copyText(record->Account, szLoginName);
        copyText(record->EnterpriseCode, szEnterpriseCode);
        // What the user chose to remember, and nothing more.
        copyText(record->Password, iSavePassword == 1 ? szPassword : "");
        char token[KXWCOMM_TOKEN_SIZE] = {};
        // Without automatic sign-in the buffer stays empty, and copying it wipes a token
        // remembered from an earlier sign-in.
        if (iAutoLogin == 1) {
            comm()->GetToken(token);
        }
        copyText(record->Token, token);
        std::memset(token, 0, sizeof(token));
        record->SavePassword = iSavePassword;
        record->AutoLogin = iAutoLogin;
        record->AccountIndex = 0;
        account->SaveLoginHistory(record, bCloud);
    }
    account->Lock();
    copyText(account->GetCurrentAccountInfo()->username, szLoginName);
    account->Unlock();
    if (alerts != nullptr) {
        alerts->createTablesForUser(szLoginName);
    }
    comm()->OnLogin(&iRemainInputTimes, &llRemainLockTime, &iStatusCode, &iClientLimit, iCommID);
    // Must be set before a second pass through steps 11 and 12, whose 404 branches use it to end
    // the task instead of logging in again.
    bSignedIn = 1;
    if (bCloud) {
        Finish(14);
    } else {
        // A private sign-in that skipped the spec at first fetches it now; otherwise steps 11 and
        // 12 have already run or the server does not offer them.
        Finish(bLoginBeforeSpec ? 11 : -1);
    }
}

// Takes back only the signed-in mark. The history record, the last user name and the alert tables
// written by onLoginSucceeded stay.
void ZorvaAppLoginTask::undoSignIn() {
    ZorvaAccountContext* account = pAppContext->GetAccountContext();
    if (bCloud) {
        account->SetCloudLogin(0, nullptr, 0);
    } else {
        account->SetPrivateLogin(0, nullptr);
    }
    bSignedIn = 0;
}

// Chooses the most telling message: attempts left, then remaining lock time, then the general
// texts. In these fields -1 means that the server gave no value, and the general text is used
// instead.
void ZorvaAppLoginTask::OnTaskStop() {
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    if (iRval == ZORVA_PEER_WRONG_PASSWORD && iRemainInputTimes != -1) {
        // The message text serves as the format string, so it must take exactly one int here, and
        // three in the lock message below.
        std::snprintf(text, sizeof(text), ZorvaMessageText(ZORVA_TEXT_LOGIN_WRONG_PASSWORD),
                      iRemainInputTimes);
        PostResult(text, ZORVA_RESULT_PLAIN, -1, -1, nullptr);
        return;
    }
    if (iRval == ZORVA_PEER_USER_LOCKED && llRemainLockTime != -1) {
        // The lock time comes in milliseconds. 3725000 gives 3725 seconds, which split into 1
        // hour, 2 minutes and 5 seconds.
        const int64_t seconds = llRemainLockTime / 1000;
        const int64_t hours = seconds / 3600;
        const int64_t minutes = (seconds - hours * 3600) / 60;
        const int64_t rest = seconds - hours * 3600 - minutes * 60;
        std::snprintf(text, sizeof(text), ZorvaMessageText(ZORVA_TEXT_LOGIN_LOCKED),
                      static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(rest));
        PostResult(text, ZORVA_RESULT_PLAIN, -1, -1, nullptr);
        return;
    }
    int kind = ZORVA_RESULT_PLAIN;
    int value = -1;
    int64_t value64 = -1;
    // The status code and client limit are passed on only for a successful sign-in that carried a
    // status; otherwise the result holds no values.
    if (iError == 0 && iStatusCode != -1) {
        kind = ZORVA_RESULT_VALUE_VALUE64;
        value = iStatusCode;
        value64 = iClientLimit;
    }
    PostResultFromStash(ZORVA_TEXT_LOGIN_SUCCESS, ZORVA_TEXT_LOGIN_FAILURE,
                        ZORVA_TEXT_LOGIN_UNREACHABLE, kind, value, value64, nullptr);
}

// ---- sign-out ----

ZorvaAppLogoutTask::ZorvaAppLogoutTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppLogoutTask::OnTaskStart() {
    szUserName[0] = '\0';
    if (pAppContext->GetAccountContext() == nullptr || pAppContext->GetPlatformComm() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaAppLogoutTask::OnTaskSendCommand(int) {
    // The account kind and the user name are noted before the request goes out, because
    // OnTaskGetResponse clears the signed-in state and still needs both to clean up the right
    // account.
    bCloud = isCloudSignedIn(pAppContext) ? 1 : 0;
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    char name[KXWCOMM_TEXT_SIZE] = {};
    comm->GetUserName(name);
    copyText(szUserName, name);
    const int32_t id = comm->Logout(pAppContext->GetCommQueue(1));
    if (id <= 0) {
        // A request that could not go out still signs the user out here.
        iError = ZorvaUtils::MapCommError(id);
        OnTaskGetResponse(1);
        return ZORVA_NO_COMM_ID;
    }
    return id;
}

// Signs out locally whatever iError says; the error only affects the text posted at the end.
void ZorvaAppLogoutTask::OnTaskGetResponse(int) {
    ZorvaAccountContext* account = pAppContext->GetAccountContext();
    if (bCloud) {
        account->SetCloudLogin(0, nullptr, 0);
        if (pAppContext->GetPushManager() != nullptr) {
            pAppContext->GetPushManager()->OnLogout();
        }
    } else {
        account->SetPrivateLogin(0, nullptr);
        *pAppContext->GetPlatformModuleSpec() = KXWZorvaModuleSpec_s{};
        *pAppContext->GetPlatformSystemVersion() = KXWZorvaSystemVersion_s{};
    }
    // Dropping the saved password, token and AutoLogin keeps the next start from signing the user
    // straight back in.
    forgetSecrets(pAppContext, szUserName, bCloud);
    if (bCloud) {
        // Comes after SetCloudLogin(0), so the refresh already sees the account as signed out.
        pAppContext->RefreshPipeDevices();
    }
    Finish(-1);
}

void ZorvaAppLogoutTask::OnTaskStop() {
    postPlain(this);
}

// ---- own password ----

ZorvaAppSetOwnPassword::ZorvaAppSetOwnPassword(uint32_t* requestId,
                                               ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppSetOwnPassword::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaAppSetOwnPassword::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->SetOwnPassword(szAccount, szOldPassword, szNewPassword,
                                                          pAppContext->GetCommQueue(1));
}

// Brings the remembered password in line with the server once the change has gone through; on a
// real failure the history keeps the old one.
void ZorvaAppSetOwnPassword::OnTaskGetResponse(int) {
    // The server ends the session once the password changed: those answers mean it is done.
    const bool done =
        iError == 0 || (iError == ZORVA_EC_PEER_ERROR && (iRval == ZORVA_PEER_SESSION_EXPIRED ||
                                                          iRval == ZORVA_PEER_AUTHORITY_CHANGED));
    if (!done) {
        Finish(-1);
        return;
    }
    const int cloud = isCloudSignedIn(pAppContext) ? 1 : 0;
    ZorvaAccountContext* account = pAppContext->GetAccountContext();
    // For an account not remembered yet this is a zero-filled record, so SavePassword is 0 and the
    // new password is not stored.
    ZorvaAppLoginHistory_s* record = historyCopy(account, szAccount, cloud);
    if (record != nullptr) {
        copyText(record->Account, szAccount);
        // Kept only where the user asked for the password to be remembered.
        copyText(record->Password, record->SavePassword == 1 ? szNewPassword : "");
        account->SaveLoginHistory(record, cloud);
    }
    // An expired session or changed authority counted as done above, so both codes are cleared and
    // the user sees a success.
    iError = 0;
    iRval = 0;
    Finish(-1);
}

void ZorvaAppSetOwnPassword::OnTaskStop() {
    postPlain(this);
}

// ---- cloud password reset ----

ZorvaAppCloudSendResetPasswordVeriCodeTask::ZorvaAppCloudSendResetPasswordVeriCodeTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {
    // Preset for every request of this task, so that the caller need not name the app type.
    copyText(szAppType, ZORVA_RESET_APP_TYPE);
}

void ZorvaAppCloudSendResetPasswordVeriCodeTask::OnTaskStart() {
    Finish(1);
}

int32_t ZorvaAppCloudSendResetPasswordVeriCodeTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    // The cloud connection is checked here and not in OnTaskStart, so a missing one surfaces as a
    // failed request.
    if (cloud == nullptr) {
        return ZORVA_EC_FAILED;
    }
    return cloud->GetResetPasswordVeriCode(szCloudUserName, szAppType,
                                           pAppContext->GetAppIdentity()->szTerminalID,
                                           pAppContext->GetCommQueue(1));
}

void ZorvaAppCloudSendResetPasswordVeriCodeTask::OnTaskGetResponse(int) {
    Finish(-1);
}

void ZorvaAppCloudSendResetPasswordVeriCodeTask::OnTaskStop() {
    // Passes iRval along as the result's value, so the receiver gets the server's own code beside
    // the text. The code check below does the same.
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iRval, -1, nullptr);
}

ZorvaAppCloudCheckResetPasswordVeriCodeTask::ZorvaAppCloudCheckResetPasswordVeriCodeTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppCloudCheckResetPasswordVeriCodeTask::OnTaskStart() {
    Finish(1);
}

int32_t ZorvaAppCloudCheckResetPasswordVeriCodeTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    // Checks the code alone; the password is changed by ZorvaAppCloudResetPasswordTask, which
    // sends the code again.
    return cloud != nullptr ? cloud->CheckResetPasswordVeriCode(szCloudUserName, szVeriCode,
                                                                pAppContext->GetCommQueue(1))
                            : ZORVA_EC_FAILED;
}

void ZorvaAppCloudCheckResetPasswordVeriCodeTask::OnTaskGetResponse(int) {
    Finish(-1);
}

void ZorvaAppCloudCheckResetPasswordVeriCodeTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iRval, -1, nullptr);
}

ZorvaAppCloudResetPasswordTask::ZorvaAppCloudResetPasswordTask(uint32_t* requestId,
                                                               ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppCloudResetPasswordTask::OnTaskStart() {
    Finish(1);
}

int32_t ZorvaAppCloudResetPasswordTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVACLOUD* cloud = cloudComm(pAppContext);
    return cloud != nullptr
               ? cloud->ResetBusinessAccountPassword(szUserName, szPassword, iAccountType,
                                                     szVeriCode, pAppContext->GetCommQueue(1))
               : ZORVA_EC_FAILED;
}

void ZorvaAppCloudResetPasswordTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        // After a reset the remembered password is out of date. The 1 selects the cloud history,
        // whichever account is signed in.
        forgetSecrets(pAppContext, szUserName, 1);
    }
    Finish(-1);
}

void ZorvaAppCloudResetPasswordTask::OnTaskStop() {
    // No step needs the password after this point, so the task does not keep it while the result
    // is posted.
    std::memset(szPassword, 0, sizeof(szPassword));
    postPlain(this);
}

// ---- current user ----

ZorvaReqCurrentAccountInfoTask::ZorvaReqCurrentAccountInfoTask(uint32_t* requestId,
                                                               ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaReqCurrentAccountInfoTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaReqCurrentAccountInfoTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetCurrentUser(pAppContext->GetCommQueue(1));
}

// Reads the reply into the shared current user and, for a private account, finds out whether its
// rights have changed since the last time noted in the history.
void ZorvaReqCurrentAccountInfoTask::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    ZorvaAccountContext* account = pAppContext->GetAccountContext();
    char name[sizeof(KXWZorvaUser_s::username)] = {};
    int32_t hasTime = 0;
    int64_t time = 0;
    // The reply is written straight into the shared record, so the lock covers both the filling
    // and the copying of the fields needed below.
    account->Lock();
    KXWZorvaUser_s* user = account->GetCurrentAccountInfo();
    pAppContext->GetPlatformComm()->OnGetCurrentUser(user, iCommID);
    copyText(name, user->username);
    hasTime = user->hasAuthorityUpdateTime;
    time = user->authorityUpdateTime;
    account->Unlock();
    // The check is made for private accounts and only on request; in other cases the
    // authority-changed mark keeps its value.
    if (!isCloudSignedIn(pAppContext) && bCheckAuthority) {
        account->Lock();
        const ZorvaAppLoginHistory_s* entry = account->FindLoginHistory(nullptr, name, 0);
        const bool known = entry != nullptr;
        const int64_t stored = known ? entry->AuthorityUpdateTime : 0;
        account->Unlock();
        // An account without history, or a reply without a time, counts as changed. With a stored
        // 100, a reply of 200 gives changed and stores 200; the next reply of 200 gives unchanged.
        // The stored value must therefore be read before it is replaced.
        const bool changed = !known || !hasTime || stored < time;
        // A reply without a time leaves the stored one: the record may still hold the time of
        // an earlier reply, which is not this server's answer.
        if (known && hasTime) {
            account->SetAuthorityUpdateTime(name, time);
        }
        pAppContext->SetAuthorityChanged(changed ? 1 : 0);
    }
    Finish(-1);
}

void ZorvaReqCurrentAccountInfoTask::OnTaskStop() {
    postPlain(this);
}

// ---- own information ----

namespace {
// Null stays null and so differs from an empty text: a null e-mail or phone means "not given". The
// copy includes the terminator and comes from new[], to be released with delete[] in freeTexts.
char* duplicate(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}
}  // namespace

ZorvaReqModifyCurrentInfoTask::ZorvaReqModifyCurrentInfoTask(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

ZorvaReqModifyCurrentInfoTask::~ZorvaReqModifyCurrentInfoTask() {
    freeTexts();
}

// Setting the pointers to null lets this run again, as it does when the destructor follows
// OnTaskStop.
void ZorvaReqModifyCurrentInfoTask::freeTexts() {
    delete[] pcUserName;
    delete[] pcRealName;
    delete[] pcEmail;
    delete[] pcPhone;
    pcUserName = pcRealName = pcEmail = pcPhone = nullptr;
}

void ZorvaReqModifyCurrentInfoTask::SetTexts(const char* userName, const char* realName,
                                             const char* email, const char* phone) {
    // The old texts are released first, so the arguments must not be the task's own pointers. Call
    // this before the task starts, since OnTaskStart refuses a task without user name and real
    // name.
    freeTexts();
    pcUserName = duplicate(userName);
    pcRealName = duplicate(realName);
    pcEmail = duplicate(email);
    pcPhone = duplicate(phone);
}

void ZorvaReqModifyCurrentInfoTask::OnTaskStart() {
    // User name and real name are required; e-mail and phone may be null. A copy that failed for
    // lack of memory is caught here too, because duplicate returns null for it.
    if (pcUserName == nullptr || pcRealName == nullptr ||
        pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaReqModifyCurrentInfoTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->SetOwnInfo(pcUserName, pcRealName, pcEmail, pcPhone,
                                                      pAppContext->GetCommQueue(1));
}

// Carries the accepted values over into the shared current user, so no new query is needed. Fields
// that were not given keep their old values, and username is left alone.
void ZorvaReqModifyCurrentInfoTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        ZorvaAccountContext* account = pAppContext->GetAccountContext();
        account->Lock();
        KXWZorvaUser_s* user = account->GetCurrentAccountInfo();
        copyText(user->realName, pcRealName);
        if (pcEmail != nullptr) {
            copyText(user->email, pcEmail);
        }
        if (pcPhone != nullptr) {
            copyText(user->phone, pcPhone);
        }
        account->Unlock();
    }
    Finish(-1);
}

void ZorvaReqModifyCurrentInfoTask::OnTaskStop() {
    // The texts are released as soon as the task ends, without waiting for the destructor.
    freeTexts();
    postPlain(this);
}

// ---- registration ----

ZorvaRegisterUserTask::ZorvaRegisterUserTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaRegisterUserTask::OnTaskStart() {
    // Only the connection is checked, because registering does not touch the account context.
    if (pAppContext->GetPlatformComm() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaRegisterUserTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->RegisterUser(&user, pAppContext->GetCommQueue(1));
}

void ZorvaRegisterUserTask::OnTaskGetResponse(int) {
    Finish(-1);
}

void ZorvaRegisterUserTask::OnTaskStop() {
    // The password was needed for the request alone and is cleared before the result goes out.
    std::memset(user.password, 0, sizeof(user.password));
    postPlain(this);
}

// ---- menus and rights ----

ZorvaQueryUserMenuListTask::ZorvaQueryUserMenuListTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaQueryUserMenuListTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(11);
}

// Makes the project current on the server (11) before asking for its menus (12).
int32_t ZorvaQueryUserMenuListTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (step == 11) {
        return comm->SetCurrentProject(szProjectID, pAppContext->GetCommQueue(1));
    }
    return comm->QueryUserMenuList(szProjectID, pAppContext->GetCommQueue(1));
}

void ZorvaQueryUserMenuListTask::OnTaskGetResponse(int step) {
    if (step == 11) {
        // If the project could not be selected, the menus are not asked for and the stored list
        // stays as it is.
        Finish(iError == 0 ? 12 : -1);
        return;
    }
    if (iError == 0) {
        ZorvaAccountContext* account = pAppContext->GetAccountContext();
        account->Lock();
        pAppContext->GetPlatformComm()->OnQueryUserMenuList(iCommID, account->GetMenuList());
        account->Unlock();
        // Runs after the unlock and only once a new menu list has been read.
        pAppContext->ApplyStreamRights();
    }
    Finish(-1);
}

void ZorvaQueryUserMenuListTask::OnTaskStop() {
    postPlain(this);
}

namespace {
// The menu of each bit, lowest first.
struct MenuCheck {
    // The same bit asks for the menu in iPendingMenus and reports it in iAuthorityBits.
    int bit;
    // Must differ for each menu and must not be 11, the step that chooses the next one.
    int step;
    const char* param;
};
// A further menu needs just a row here: choosing, sending and evaluating all loop over this table.
constexpr MenuCheck kMenuChecks[] = {{ZORVA_MENU_QUERY_ALARM_LOG, 12, "queryAlarmLog"},
                                     {ZORVA_MENU_ACCOUNT, 13, "account"},
                                     {ZORVA_MENU_SYSTEM_CONFIG, 14, "systemConfig"}};
}  // namespace

ZorvaCheckUserMenuAuthorityTask::ZorvaCheckUserMenuAuthorityTask(uint32_t* requestId,
                                                                 ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaCheckUserMenuAuthorityTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(11);
}

// Step 11 sends nothing but picks the next menu still pending; the other steps send its check.
// With the bits of rows 12 and 14 set, the path is 11, 12, 11, 14, 11, end.
int32_t ZorvaCheckUserMenuAuthorityTask::OnTaskSendCommand(int step) {
    if (step == 11) {
        for (const MenuCheck& check : kMenuChecks) {
            if ((iPendingMenus & check.bit) != 0) {
                // Cleared before the request goes out, so a failed check is not repeated and the
                // loop comes to an end.
                iPendingMenus &= ~check.bit;
                Finish(check.step);
                return ZORVA_NO_COMM_ID;
            }
        }
        // Reached when no bit of the table is pending. Bits the table does not know are ignored.
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    for (const MenuCheck& check : kMenuChecks) {
        if (check.step == step) {
            return pAppContext->GetPlatformComm()->UserAuthorityCheck(check.param, iParamType,
                                                                      pAppContext->GetCommQueue(1));
        }
    }
    return ZORVA_EC_FAILED;
}

void ZorvaCheckUserMenuAuthorityTask::OnTaskGetResponse(int step) {
    // A failed check leaves its bit unset, which counts as not granted, and the remaining menus
    // are still asked.
    if (iError == 0) {
        int32_t granted = 0;
        pAppContext->GetPlatformComm()->OnUserAuthorityCheck(iCommID, &granted);
        for (const MenuCheck& check : kMenuChecks) {
            if (check.step == step && granted != 0) {
                iAuthorityBits |= check.bit;
            }
        }
    }
    Finish(11);
}

void ZorvaCheckUserMenuAuthorityTask::OnTaskStop() {
    // Checked again because OnTaskStart can end the task for want of this very context. The
    // complete set of bits is handed over, so a menu that was not asked for or not granted arrives
    // as 0.
    if (pAppContext->GetAccountContext() != nullptr) {
        pAppContext->GetAccountContext()->SetMenuAuthority(iAuthorityBits);
    }
    postPlain(this);
}

// ---- enterprises and project permission ----

ZorvaGetEnterpriseListTask::ZorvaGetEnterpriseListTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaGetEnterpriseListTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr || pAppContext->GetAccountContext() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaGetEnterpriseListTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetEnterpriseList(pAppContext->GetCommQueue(1));
}

void ZorvaGetEnterpriseListTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        ZorvaAccountContext* account = pAppContext->GetAccountContext();
        // The reply is read directly into the shared enterprise list, so the lock is held
        // throughout. After a failed request the list stays untouched.
        account->Lock();
        pAppContext->GetPlatformComm()->OnGetEnterpriseList(iCommID, account->GetEnterpriseList());
        account->Unlock();
    }
    Finish(-1);
}

void ZorvaGetEnterpriseListTask::OnTaskStop() {
    postPlain(this);
}

ZorvaSetCurrentProjectPermissionTask::ZorvaSetCurrentProjectPermissionTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaSetCurrentProjectPermissionTask::OnTaskStart() {
    // The account context is not required, since neither the request nor its reply uses it.
    if (pAppContext->GetPlatformComm() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    Finish(1);
}

int32_t ZorvaSetCurrentProjectPermissionTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->SetCurrentProject(szProjectID,
                                                             pAppContext->GetCommQueue(1));
}

void ZorvaSetCurrentProjectPermissionTask::OnTaskGetResponse(int) {
    // The reply carries nothing to store; success or failure reaches the user through postPlain.
    Finish(-1);
}

void ZorvaSetCurrentProjectPermissionTask::OnTaskStop() {
    postPlain(this);
}
