// The application API: thin functions over the context. Each checks the handle, then forwards;
// request functions build their task, submit it owned (a refused task is deleted by the
// submit) and return the mapped submit code.

#include "core/app/zorvaapp.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/app/zorvaappstarttask.h"
#include "core/app/zorvaapptestservertask.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/app/zorvapushmanager.h"
#include "core/app/zorvaservicedelegates.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "core/tasks/zorvaaccounttasks.h"
#include "records/ipcdevice.h"
#include "records/zorvautils.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxsslcontextstore.h"
#include "util/net/kxwnetutil.h"
#include "util/store/kxwdir.h"

namespace {

// Polls of 1 ms that a waiting start allows its task.
constexpr int kStartPolls = 15000;
// A waiting stop allows its task at least what the clean-up itself may wait, so that a stop
// that reports a time-out never leaves a clean-up that was still going to end in its time.
constexpr int kStopPolls = ZorvaAppContextInternal::kCleanupWaitMs;
// Size of the recording-time text.
constexpr int kRecordingTimeTextSize = 64;
// The longest dotted IPv4 text, four groups of three digits and three dots, has 4 * 3 + 3 = 15
// characters. The terminator is not counted, so the buffer needs 16 bytes.
constexpr int kServerIpChars = 15;
// Room for 64 characters of the root project id and the terminator.
constexpr int kEnterpriseRootSize = 65;

// The contexts left whole at exit because a thread of theirs did not end. Held here so that they
// stay reachable (deliberately kept, not lost) until the process ends.
std::mutex gKeptLock;
// A pointer rather than a vector object: no destructor runs for it at process exit, so the kept
// contexts stay reachable while threads of theirs may still be running.
std::vector<ZorvaAppContextInternal*>* gKeptContexts = nullptr;

// The vector is made on first use, under the lock, because two contexts may be given up at the
// same time. Nothing takes an entry out again.
void keepContext(ZorvaAppContextInternal* context) {
    std::lock_guard<std::mutex> guard(gKeptLock);
    if (gKeptContexts == nullptr) {
        gKeptContexts = new std::vector<ZorvaAppContextInternal*>();
    }
    gKeptContexts->push_back(context);
}

// A handle points at a cell that holds the context, so both levels can be null.
// ZorvaAppDestroyContext empties the cell, and later calls through the same handle then end here
// with null instead of reaching a deleted context.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// Copies a path of fewer than 512 characters; -1 (with the FATAL line) otherwise.
int setPath(char* target, const char* path, const char* name) {
    // The size counts the terminator: 511 characters fit, 512 are refused. A refused path leaves
    // the target as it was, and a null path is logged with the same line as one that is too long.
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(ZORVA_PATH_SIZE)) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: FATAL: %s too long!\n", name);
        return -1;
    }
    std::snprintf(target, ZORVA_PATH_SIZE, "%s", path);
    // The label in the log is chosen by comparing the name with the literal that
    // ZorvaAppSetDataPath passes, so the two texts have to be changed together.
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: datapath: %s:%s\n",
                std::strcmp(name, "app data path") == 0 ? "data_path" : "cache_path", target);
    return 0;
}

// Start or stop: with wait, the task answers on queue 3 and the caller takes its result.
int runLifecycleTask(ZorvaAppContextInternal* context, ZorvaBaseTask* task, uint32_t id, int wait,
                     int polls) {
    // The queue is set before the submit; a task that ran at once would otherwise finish without
    // an answer for the wait below.
    if (wait != 0) {
        task->SetOutQueue(context->GetAppQueue(1));
    }
    // From this call on the task is no longer ours, even when it was refused, so nothing below
    // touches it. That is why the id comes in as its own argument.
    const int code = context->SubmitHandlerTask(task, 1);
    if (code != 0 || wait == 0) {
        return code;
    }
    KXWMsg message;
    std::memset(&message, 0, sizeof(message));
    // Waits for the message that carries this task's id, one poll being 1 ms, so 15000 polls are
    // about 15 s. When it came, its first parameter is the task's result; otherwise the code of
    // the wait is returned.
    const int waited =
        ZorvaUtils::Wait(static_cast<int32_t>(id), polls, &message, context->GetAppQueue(1));
    return waited == 0 ? message.iParam0 : waited;
}

// Any of the eight version entries of a method equal to 1.
bool anyVersion(const int32_t* versions) {
    // Just the value 1 counts as support; other non-zero entries do not.
    for (int i = 0; i < KXWZORVA_MAX_VERSIONS; ++i) {
        if (versions[i] == 1) {
            return true;
        }
    }
    return false;
}

// A context without an account part counts as not signed in to the cloud.
int isCloud(ZorvaAppContextInternal* context) {
    ZorvaAccountContext* account = context->GetAccountContext();
    return account != nullptr && account->IsCloudAccount() != 0 ? 1 : 0;
}

// Calls the function for the preview and then the playback controller and skips a mode that has
// none. The callback is a plain function pointer, so a lambda passed here cannot capture anything;
// what it needs has to travel in the value.
void controllerCall(ZorvaAppContextInternal* context, void (*call)(ZorvaWindowControllerBase*, int),
                    int value) {
    for (int mode : {ZORVA_WINDOW_MODE_PREVIEW, ZORVA_WINDOW_MODE_PLAYBACK}) {
        if (ZorvaWindowControllerBase* controller = context->GetWindowController(mode)) {
            call(controller, value);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle and plumbing

ZorvaAppContext* ZorvaAppCreateContext(ZorvaAppContext* cell) {
    // The cell is the caller's storage and doubles as the handle, so it has to outlive the use of
    // the context. When memory runs out the cell holds null and null is returned.
    if (cell == nullptr) {
        return nullptr;
    }
    *cell = new (std::nothrow) ZorvaAppContextInternal();
    return *cell != nullptr ? cell : nullptr;
}

// The cell is emptied whether the context was deleted or kept, so a second call with the same
// handle just logs. The cell itself stays the caller's.
void ZorvaAppDestroyContext(ZorvaAppContext* handle) {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: App exiting\n");
    if (handle != nullptr && *handle != nullptr) {
        // A thread still inside a call at exit must not keep the process alive, nor find what
        // it uses freed under it: such a context is left whole (its threads logged) and the
        // process goes on ending.
        if ((*handle)->EndThreads()) {
            delete *handle;
        } else {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppContext:: App context kept: a thread did not end\n");
            // Ownership moves from the handle to the kept list, which is why the cell can be
            // emptied next without losing the context.
            keepContext(*handle);
        }
        *handle = nullptr;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: App context destroyed\n");
}

int ZorvaAppStart(ZorvaAppContext* handle, uint32_t* requestId, int wait) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaAppContext:: app req start\n");
    uint32_t id = 0;
    // The id goes into a local first, because the wait needs it even when the caller passed no
    // place for it.
    auto* task = new (std::nothrow) ZorvaAppStartTask(&id, context);
    if (task == nullptr) {
        return -1;
    }
    // Handed out before the submit, so the caller already knows the id when the task's first
    // message arrives.
    if (requestId != nullptr) {
        *requestId = id;
    }
    return runLifecycleTask(context, task, id, wait, kStartPolls);
}

// Takes the same way as ZorvaAppStart, with the longer-lived clean-up limit for its wait. With
// wait 0 the result says just whether the task was accepted, not whether the stop succeeded.
int ZorvaAppStop(ZorvaAppContext* handle, uint32_t* requestId, int wait) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    uint32_t id = 0;
    auto* task = new (std::nothrow) ZorvaAppStopTask(&id, context);
    if (task == nullptr) {
        return -1;
    }
    if (requestId != nullptr) {
        *requestId = id;
    }
    return runLifecycleTask(context, task, id, wait, kStopPolls);
}

// Fails while there is no event flinger, so this has to come after the context has made one. The
// user data pointer is handed on as it is and has to stay valid as long as the callback is
// registered.
int ZorvaAppRegisterMessageCallback(ZorvaAppContext* handle, ZorvaAppMessageCallback callback,
                                    ZorvaAppThreadCallback argument, void* userData) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetEventFlinger() == nullptr) {
        return -1;
    }
    context->GetEventFlinger()->SetLoopCallback(callback, argument, nullptr, userData);
    return 0;
}

int ZorvaAppRegisterFlingerCallbacks(ZorvaAppContext* handle, ZorvaAppThreadCallback enter,
                                     void (*message)(int, KXWMsg*, void*),
                                     ZorvaAppThreadCallback exit) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetEventFlinger() == nullptr) {
        return -1;
    }
    // The order changes here: this API takes enter, message, exit, whereas the flinger wants the
    // message callback first. Enter and exit have the same type, so swapping those two would still
    // compile.
    context->GetEventFlinger()->SetCallbacks(message, enter, exit, nullptr);
    return 0;
}

// The path is written straight into the context's buffer, so a pointer returned earlier by
// ZorvaAppGetDataPath shows the new text at once. No lock is taken, so set it before other threads
// read it.
int ZorvaAppSetDataPath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? setPath(context->GetDataPath(), path, "app data path") : -1;
}

int ZorvaAppSetCachePath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? setPath(context->GetCachePath(), path, "cache path") : -1;
}

// Goes through the context instead of setPath, because the media folder of the local album follows
// this path.
int ZorvaAppSetExternalDataPath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetExternalDataPath(path) : -1;
}

// Returns the context's own buffer: the caller must not free it, nor use it after the context is
// destroyed.
const char* ZorvaAppGetDataPath(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetDataPath() : nullptr;
}

const char* ZorvaAppGetExternalDataPath(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetExternalDataPath() : nullptr;
}

int ZorvaAppSetAppInfo(ZorvaAppContext* handle, const char* model, const char* osVersion,
                       const char* osBuild, const char* appName, const char* appVersion,
                       const char* versionCode, const char* terminalId, const char* deviceId,
                       const char* appType) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetAppInfo(model, osVersion, osBuild, appName, appVersion,
                                                    versionCode, terminalId, deviceId, appType)
                              : -1;
}

int ZorvaAppSetNetworkType(ZorvaAppContext* handle, int type, int subtype) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    ZorvaNetworkContext* network = context->GetNetworkContext();
    // A context without a network part has nothing to update and counts as success, unlike a
    // missing context.
    if (network == nullptr) {
        return 0;
    }
    // Both values are stored before the cloud query is updated, so the update runs with the new
    // pair and not with one old and one new value.
    network->SetConnectionType(type);
    network->SetCellularGeneration(subtype);
    return context->UpdateCloudQuery();
}

// The handle is checked but not used further: the setting lives in a store shared by the process.
// The result is 0 whatever the store made of the mode, so it does not tell whether the mode was
// accepted.
int ZorvaAppSetSslClientMode(ZorvaAppContext* handle, int mode) {
    if (contextOf(handle) == nullptr) {
        return -1;
    }
    // The store refuses (and logs) 0: verification stays on for the whole process, and a
    // private server that does not verify is reached through a pin for its address.
    KXSSLContextStore::Get()->SetVerifyCertificate(mode);
    return 0;
}

int ZorvaAppResetCommConnections(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->ResetCommConnections() : -1;
}

int ZorvaAppWakePipeManager(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetPipeManager() == nullptr) {
        return -1;
    }
    // This call gives no result, so a missing pipe manager has to be caught above for the caller
    // to learn of it.
    context->OptimizePipes();
    return 0;
}

KXWMsgQueue* ZorvaAppGetCommQueue(ZorvaAppContext* handle, int internal) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Any non-zero value is turned into 1, because the context takes an index here and not a truth
    // value.
    return context != nullptr ? context->GetCommQueue(internal != 0 ? 1 : 0) : nullptr;
}

int ZorvaAppGetCellularRemindState(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetNetworkContext() == nullptr) {
        return -1;
    }
    return context->GetNetworkContext()->GetRemindState();
}

// ---------------------------------------------------------------------------------------------
// Task control

int ZorvaAppCancelExecutorTasks(ZorvaAppContext* handle, const uint32_t* ids, int count) {
    // Executor and handler tasks are cancelled separately, so an id has to go to the side its
    // request was submitted to. The sign-in and account requests at the end are executor tasks.
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->CancelExecutorTasks(ids, count) : -1;
}

// For requests that were submitted as handler tasks, such as start, stop, the server test and the
// certificate probe.
int ZorvaAppCancelHandlerTasks(ZorvaAppContext* handle, const uint32_t* ids, int count) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->CancelHandlerTasks(ids, count) : -1;
}

int ZorvaAppGetStashedMessage(ZorvaAppContext* handle, char* text, int* code, int* type,
                              int stashId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetErrorMessageStash() == nullptr) {
        return -1;
    }
    // The stash takes its outputs in the order code, type, text, while this function has the text
    // first.
    return context->GetErrorMessageStash()->GetMessage(code, type, text, stashId);
}

int ZorvaAppFormatErrorText(ZorvaAppContext* handle, char* text, int peerCode) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || text == nullptr) {
        return -1;
    }
    // The code is fixed to the peer error, with the peer's own code as detail and the general
    // texts for success, failure and time-out. The buffer's size is not passed on, so the caller
    // has to provide enough room.
    context->FormatErrorText(text, ZORVA_EC_PEER_ERROR, peerCode, ZORVA_TEXT_SUCCESS,
                             ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Account and sign-in

ZorvaAccountContext* ZorvaAppGetAccountContext(ZorvaAppContext* handle) {
    // The account functions below start from here, so a null handle and a context without an
    // account part look the same to them: null.
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetAccountContext() : nullptr;
}

// The copies are appended, so a list that already holds records keeps them; pass an empty one to
// get the history alone. Later changes to the history do not reach the copies.
int ZorvaAppGetLoginHistoryList(ZorvaAppContext* handle, KXArrayList<ZorvaAppLoginHistory_s>* out,
                                int cloud) {
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(handle);
    return account != nullptr ? account->CopyHistory(out, cloud) : -1;
}

// An account that is not in the chosen history gives 0 as well, so deleting twice is no error. -1
// without an account context.
int ZorvaAppDeleteAccount(ZorvaAppContext* handle, const char* account, int cloud) {
    ZorvaAccountContext* accounts = ZorvaAppGetAccountContext(handle);
    return accounts != nullptr ? accounts->DeleteAccount(account, cloud) : -1;
}

// Both texts have to match the same entry. With ZorvaAppDeleteAccount the first entry of that
// account name would be picked, whichever enterprise it belongs to.
int ZorvaAppDeleteCloudAccount(ZorvaAppContext* handle, const char* account,
                               const char* enterpriseCode) {
    ZorvaAccountContext* accounts = ZorvaAppGetAccountContext(handle);
    return accounts != nullptr ? accounts->DeleteCloudAccount(account, enterpriseCode) : -1;
}

// Returns 0 and not -1 without a context, so the result can be used directly as a truth value.
int ZorvaAppIsLoggedIn(ZorvaAppContext* handle) {
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(handle);
    return account != nullptr ? account->IsLoggedIn() : 0;
}

int ZorvaAppIsCloudAccount(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? isCloud(context) : 0;
}

int ZorvaAppGetLoginKind(ZorvaAppContext* handle) {
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(handle);
    return account != nullptr ? account->GetLoginKind() : 0;
}

// Unlike ZorvaAppIsLoggedIn or ZorvaAppHasMenuAuthority this gives -1 without a context, which is
// non-zero: a caller should not use the result as a plain truth value.
int ZorvaAppHasUserMenu(ZorvaAppContext* handle, const char* name) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->HasUserMenu(name) : -1;
}

int ZorvaAppHasMenuAuthority(ZorvaAppContext* handle, int mask) {
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(handle);
    if (account == nullptr) {
        return 0;
    }
    const int32_t bits = account->GetMenuAuthority();
    // The bits start at -1, which has every bit set, so without the sign test any mask would match
    // before the authority is known. With bits 6, mask 4 gives 1 and mask 1 gives 0. For a mask of
    // several bits one match is enough.
    return bits >= 0 && (bits & mask) != 0 ? 1 : 0;
}

int ZorvaAppHasAnyClientPermission(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr && context->HasAnyClientPermission() ? 1 : 0;
}

int ZorvaAppSupportsDeviceGroupList(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return 0;
    }
    // A cloud account has the list whatever the module spec says; for a private server one
    // supporting version entry decides.
    return isCloud(context) || anyVersion(context->GetPlatformModuleSpec()->aiDeviceGroupList);
}

// The reverse of the device group rule: a cloud account is refused before the module spec is
// looked at.
int ZorvaAppSupportsBrowserPage(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || isCloud(context)) {
        return 0;
    }
    return anyVersion(context->GetPlatformModuleSpec()->aiBrowserPage) ? 1 : 0;
}

int ZorvaAppSupportsProjectLogRead(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return 0;
    }
    return isCloud(context) || anyVersion(context->GetPlatformModuleSpec()->aiSetLogReadForProject);
}

// Appends copies of the page names without emptying the list first, so a second call with the same
// vector doubles them.
int ZorvaAppGetPlatformMenuList(ZorvaAppContext* handle, std::vector<std::string>* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr) {
        return -1;
    }
    const std::vector<std::string>& pages = context->GetPlatformModuleSpec()->browserPages;
    out->insert(out->end(), pages.begin(), pages.end());
    return 0;
}

int ZorvaAppSetCurrentEnterprise(ZorvaAppContext* handle, int32_t id, int store) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // An absent key has nothing to compare with: that counts as a change, so a selection of an
    // unknown enterprise never survives. The key's helper leaves the value of an absent key as
    // it was, so two reads from different start values tell absent from present.
    int32_t low = INT32_MIN;
    // With 7 stored, both reads give 7 and the key counts as present. With no key the two
    // variables keep INT32_MIN and INT32_MAX, differ, and show it as absent.
    int32_t high = INT32_MAX;
    const bool read =
        context->GetCurrentEnterpriseID(&low) == 0 && context->GetCurrentEnterpriseID(&high) == 0;
    const bool present = read && low == high;
    const int32_t stored = low;
    // A read that failed counts as a change too. The comparison has to come before the new id is
    // stored below, or it would find the new id equal to itself and leave the old selection in
    // place.
    if (!present || stored != id) {
        context->ClearCurrentSelection();
    }
    // Without store the key keeps its old value while the id in memory changes. A later call with
    // the same id then still differs from the key and clears the selection again.
    if (store != 0) {
        context->SetCurrentEnterpriseID(id);
    }
    ZorvaAccountContext* account = context->GetAccountContext();
    if (account == nullptr) {
        return 0;
    }
    // Has to come before FindCurrentEnterprise, which searches the list by exactly this id; in the
    // other order the cloud client would get the root project of the previous enterprise.
    account->SetCurrentEnterpriseID(id);
    KXWCOMMHLZORVA* cloud = context->GetZorvaCloudComm();
    if (cloud == nullptr) {
        return 0;
    }
    // A copy of the entry: an enterprise-list reply may free the list's entries meanwhile.
    KXWZorvaEnterprise_s current{};
    // When the list was not loaded yet or has no such entry, the cloud client keeps its former
    // values and the call still returns 0.
    if (account->FindCurrentEnterprise(&current) == 0) {
        char root[kEnterpriseRootSize] = {};
        // The precision limits the read to the size of the field, so a field filled to its end
        // without a terminator is not read past. The text is cut to 64 characters.
        std::snprintf(root, sizeof(root), "%.*s", static_cast<int>(sizeof(current.szRootProjectId)),
                      current.szRootProjectId);
        cloud->SetUserName(root);
        // The hosted client sends its own root-project field as "projectId" in the project,
        // account and group requests; without it they are refused before they go out.
        KXWCommHLZorvaCloudSetHostName(dynamic_cast<KXWCOMMHLZORVACLOUD*>(cloud), root);
    }
    return 0;
}

int ZorvaAppGetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t* id) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentEnterpriseID(id) : -1;
}

// Hands the id to the context's setter and does no more. Clearing the selection, the id in the
// account context and the cloud client's root project are dealt with in
// ZorvaAppSetCurrentEnterprise.
int ZorvaAppSetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t id) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetCurrentEnterpriseID(id) : -1;
}

// The size comes before the buffer here, but after it in the context's method. The project getters
// below turn the order round in the same way.
int ZorvaAppGetCurrentEnterpriseName(ZorvaAppContext* handle, int size, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentEnterpriseName(out, size) : -1;
}

int ZorvaAppSetCurrentEnterpriseName(ZorvaAppContext* handle, const char* name) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetCurrentEnterpriseName(name) : -1;
}

int ZorvaAppGetIsLoginCloud(ZorvaAppContext* handle, int32_t* value) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetIsLoginCloud(value) : -1;
}

// Value and account change places on the way to the context, here and in the setter below.
int ZorvaAppGetBiometricLogin(ZorvaAppContext* handle, int32_t* value, const char* account) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetBiometricLogin(account, value) : -1;
}

int ZorvaAppSetBiometricLogin(ZorvaAppContext* handle, int32_t value, const char* account) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetBiometricLogin(account, value) : -1;
}

int ZorvaAppSetServerAddress(ZorvaAppContext* handle, const char* address, int port) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || address == nullptr) {
        return -1;
    }
    // The comm is switched before the old address is looked at, so it gets the new one even if
    // storing it fails further down. Without a private comm the address is just stored.
    if (KXWCOMMHLZORVA* comm = context->GetPrivateComm()) {
        comm->SetServerAddress(address, port, KXWGetBuiltinSecret(KXW_SETTING_TLS_DOMAIN_RELAY));
    }
    // Starts empty because the getter leaves it alone when the key is absent; the empty text is
    // what marks a first server below.
    char stored[ZORVA_CONFIG_TEXT_SIZE] = {};
    int32_t storedPort = 0;
    // Absent keys read as success with the empty values: a first server counts as a change
    // only when something was stored before.
    if (context->GetServerAddress(stored, &storedPort) == 0 && stored[0] != '\0' &&
        (storedPort != port || std::strcmp(stored, address) != 0)) {
        // The user data and covers belong to the server used so far. They go before the new
        // address is stored: once it is, the next call would see no change and leave them behind.
        // A different port on the same host is enough, for example 443 after 80.
        context->ClearUserData();
        ZorvaAppDeleteCoverFolder(handle);
    }
    return context->SetServerAddress(address, port);
}

// The buffer is input as well as output: the text it holds on entry comes back when no address is
// stored, so the caller has to put a terminated text, empty or a default, in it first.
int ZorvaAppGetServerAddress(ZorvaAppContext* handle, char* out, int size, int32_t* port) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr || port == nullptr || size <= 0) {
        return -1;
    }
    // The context's getter is not told a size, so it gets a buffer of the full configuration size;
    // the result is then cut to what the caller has room for.
    char address[ZORVA_CONFIG_TEXT_SIZE];
    std::snprintf(address, sizeof(address), "%s", out);
    const int code = context->GetServerAddress(address, port);
    // Written back whatever the code is, so on failure the caller still finds a terminated text.
    std::snprintf(out, size, "%s", address);
    return code;
}

// Looks at the length alone and accepts any text of up to 15 characters; the form of an address is
// tested by ZorvaAppCheckIPv4Text. A refused text leaves the stored one unchanged.
int ZorvaAppSetServerIp(ZorvaAppContext* handle, const char* address) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    if (address == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: FATAL:ip address is null\n");
        return -1;
    }
    if (std::strlen(address) > static_cast<size_t>(kServerIpChars)) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppContext:: FATAL:ip address too long!\n");
        return -1;
    }
    // The context's buffer has to hold 16 bytes, the 15 characters and the terminator.
    std::snprintf(context->GetServerIpText(), kServerIpChars + 1, "%s", address);
    return 0;
}

int ZorvaAppIsStopped(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->IsStopped() : -1;
}

int ZorvaAppGetAgreementUrl(ZorvaAppContext* handle, char* out) {
    if (contextOf(handle) == nullptr || out == nullptr) {
        return -1;
    }
    // No size is passed in, so the caller's buffer has to hold ZORVA_PATH_SIZE bytes; a longer
    // setting is cut. The same goes for the privacy agreement below.
    std::snprintf(out, ZORVA_PATH_SIZE, "%s", KXWGetBuiltinSecret(KXW_SETTING_AGREEMENT_URL));
    return 0;
}

int ZorvaAppGetPrivacyAgreementUrl(ZorvaAppContext* handle, char* out) {
    if (contextOf(handle) == nullptr || out == nullptr) {
        return -1;
    }
    std::snprintf(out, ZORVA_PATH_SIZE, "%s",
                  KXWGetBuiltinSecret(KXW_SETTING_PRIVACY_AGREEMENT_URL));
    return 0;
}

// This and the three variants below differ in the context method that receives the value; comm,
// group and key are passed through alike. The size of the error text is not passed, so the caller
// has to know how much room it needs.
int ZorvaAppSanityCheck(ZorvaAppContext* handle, const char* value, const char* comm,
                        const char* group, const char* key, char* errorText) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SanityCheck(value, comm, group, key, errorText) : -1;
}

int ZorvaAppSanityCheckPrivate(ZorvaAppContext* handle, const char* value, const char* comm,
                               const char* group, const char* key, char* errorText) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SanityCheckPrivate(value, comm, group, key, errorText)
                              : -1;
}

int ZorvaAppSanityCheckCloudAccount(ZorvaAppContext* handle, const char* value, const char* comm,
                                    const char* group, const char* key, char* errorText) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SanityCheckCloudAccount(value, comm, group, key, errorText)
                              : -1;
}

int ZorvaAppSanityCheckDevice(ZorvaAppContext* handle, const char* value, const char* comm,
                              const char* group, const char* key, char* errorText) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SanityCheckDevice(value, comm, group, key, errorText) : -1;
}

int ZorvaAppCheckIPv4Text(ZorvaAppContext* handle, const char* text, char* out) {
    if (contextOf(handle) == nullptr) {
        return -1;
    }
    // Just the result 1 counts as valid; anything else falls through to the message.
    if (text != nullptr && KXWIsIPv4Text(text) == 1) {
        return 0;
    }
    if (out != nullptr) {
        // Text 6 is for a missing or empty input, text 7 for one that is there but is no IPv4
        // address. A valid input leaves the buffer untouched.
        ZorvaGetMessageText(out, text != nullptr && text[0] != '\0' ? 7 : 6);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Configuration keys and the current selection

int ZorvaAppGetCurrentProjectID(ZorvaAppContext* handle, int size, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentProjectID(out, size) : -1;
}

int ZorvaAppSetCurrentProjectID(ZorvaAppContext* handle, const char* id) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || id == nullptr) {
        return -1;
    }
    // The windows are closed while the configuration still belongs to the old project, because
    // Load below replaces that configuration.
    controllerCall(
        context, [](ZorvaWindowControllerBase* c, int) { c->CloseAllWindows(0); }, 0);
    context->SetCurrentProjectID(id);
    if (ZorvaAppConfig* config = context->GetAppConfig()) {
        // Load takes no argument, so the new id has to be in the configuration before it runs. An
        // id longer than the field is cut here, while the key above gets it whole.
        std::snprintf(config->currentProjectId, sizeof(config->currentProjectId), "%s", id);
        config->Load();
    }
    // Started again last, so that playing begins with the configuration of the new project. The
    // result is 0 whatever became of the key or the load.
    controllerCall(
        context, [](ZorvaWindowControllerBase* c, int) { c->PlayAllWindows(); }, 0);
    return 0;
}

int ZorvaAppGetCurrentProjectName(ZorvaAppContext* handle, int size, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentProjectName(out, size) : -1;
}

int ZorvaAppSetCurrentProjectName(ZorvaAppContext* handle, const char* name) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetCurrentProjectName(name) : -1;
}

int ZorvaAppGetCurrentProjectPath(ZorvaAppContext* handle, int size, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentProjectPath(out, size) : -1;
}

int ZorvaAppSetCurrentProjectPath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetCurrentProjectPath(path) : -1;
}

int ZorvaAppDeleteCurrentProjectNameAndPath(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->DeleteCurrentProjectNameAndPath() : -1;
}

// No size is passed for the region texts, here and in the path getter below, so the buffer has to
// fit what the context writes.
int ZorvaAppGetCurrentRegionName(ZorvaAppContext* handle, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentRegionName(out) : -1;
}

int ZorvaAppGetCurrentRegionPath(ZorvaAppContext* handle, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCurrentRegionPath(out) : -1;
}

// Path comes first here and name first in the context. Both are plain texts, so a swap would
// compile and store each under the other's key.
int ZorvaAppSetCurrentRegion(ZorvaAppContext* handle, const char* path, const char* name) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetCurrentRegion(name, path) : -1;
}

int ZorvaAppGetDecodeMode(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetDecodeMode() : -1;
}

// A second name for ZorvaAppGetDecodeMode with the same result.
int ZorvaAppReadDecodeMode(ZorvaAppContext* handle) {
    return ZorvaAppGetDecodeMode(handle);
}

int ZorvaAppSetDecodeMode(ZorvaAppContext* handle, int32_t mode) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // The windows of both controllers get the mode at once; the call below then stores it. The
    // result is that of storing and says nothing about the windows.
    controllerCall(
        context, [](ZorvaWindowControllerBase* c, int value) { c->SetDecodeMode(value); }, mode);
    return context->SetDecodeMode(mode);
}

int ZorvaAppSetExternalDataPathKey(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || path == nullptr) {
        return -1;
    }
    // Setting the path moves the local album's media folder with it.
    const int written = context->SetExternalDataPathKey(path);
    // Runs even when storing the key failed, so the path is used in this session anyway. The OR
    // reports a failure of either step.
    const int set = context->SetExternalDataPath(path);
    return written | set;
}

int ZorvaAppGetDownloadSettings(ZorvaAppContext* handle, int32_t* mode, int32_t* toLocal,
                                char* localPath, char* serverPath, char* userName, char* password) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    // The configuration goes last here, after the six outputs. No sizes are passed, so the four
    // text buffers have to fit the configuration's fields. 0 means that a configuration exists.
    ZorvaAppConfigGetDownloadSettings(mode, toLocal, localPath, serverPath, userName, password,
                                      context->GetAppConfig());
    return 0;
}

int ZorvaAppGetDownloadLocalPath(ZorvaAppContext* handle, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    ZorvaAppConfigGetDownloadLocalPath(out, context->GetAppConfig());
    return 0;
}

int ZorvaAppSaveDownloadSettings(ZorvaAppContext* handle, int32_t toLocal, const char* localPath,
                                 const char* serverPath, const char* userName,
                                 const char* password) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    // The result is that of the configuration's own save, unlike the getter above, which returns 0
    // as soon as there is a configuration.
    return context->GetAppConfig()->SaveDownloadSettings(toLocal, localPath, serverPath, userName,
                                                         password);
}

int ZorvaAppSetDownloadLocalPath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    return context->GetAppConfig()->SetDownloadLocalPath(path);
}

int ZorvaAppSetDownloadMode(ZorvaAppContext* handle, int32_t mode) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    return context->GetAppConfig()->SetDownloadMode(mode);
}

int ZorvaAppGetTrayOnClose(ZorvaAppContext* handle, int32_t* value) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetTrayOnClose(value) : -1;
}

int ZorvaAppSetTrayOnClose(ZorvaAppContext* handle, int32_t value) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetTrayOnClose(value) : -1;
}

// No sizes are passed for the three texts, so the buffers have to be as large as the context's
// getter expects.
int ZorvaAppGetVersionDownloadInfo(ZorvaAppContext* handle, int32_t* code, char* name,
                                   char* fileName, char* md5) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetVersionDownloadInfo(code, name, fileName, md5) : -1;
}

int ZorvaAppSetVersionDownloadInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                   const char* fileName, const char* md5) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetVersionDownloadInfo(code, name, fileName, md5) : -1;
}

int ZorvaAppClearVersionDownloadInfo(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->ClearVersionDownloadInfo() : -1;
}

int ZorvaAppGetVersionRemindInfo(ZorvaAppContext* handle, int32_t* code, char* name,
                                 int32_t* remind) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetVersionRemindInfo(code, name, remind) : -1;
}

int ZorvaAppSetVersionRemindInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                 int32_t remind) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetVersionRemindInfo(code, name, remind) : -1;
}

int ZorvaAppSetAuthenticationCompleted(ZorvaAppContext* handle, int32_t value,
                                       const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetAuthenticationCompleted(deviceId, value) : -1;
}

// The getter's code is dropped: 0 comes back for a missing context and for a device whose value it
// did not fill in. A caller that has to tell these apart cannot do so from the result.
int64_t ZorvaAppGetManualAlarmEndTime(ZorvaAppContext* handle, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    int64_t value = 0;
    if (context != nullptr) {
        context->GetManualAlarmEndTime(deviceId, &value);
    }
    return value;
}

int ZorvaAppSetManualAlarmEndTime(ZorvaAppContext* handle, int64_t time, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->SetManualAlarmEndTime(deviceId, time) : -1;
}

int ZorvaAppSetPreviewWindowConfig(ZorvaAppContext* handle, const ZorvaWindowConfig* config) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || config == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    // CopyFrom takes the target first. This changes the configuration in memory and makes no call
    // here to save it.
    ZorvaWindowConfig::CopyFrom(&context->GetAppConfig()->preview, config);
    return 0;
}

int ZorvaAppGetPreviewWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPreviewWindowConfig(out) : -1;
}

// Copies straight from the configuration, whereas the preview getter above leaves the work to the
// context. The caller gets a copy, so changing it does not alter the configuration.
int ZorvaAppCopyPlaybackWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr || context->GetAppConfig() == nullptr) {
        return -1;
    }
    ZorvaWindowConfig::CopyFrom(out, &context->GetAppConfig()->playback);
    return 0;
}

// Works on a copy from ZorvaAppGetPreviewWindowConfig, so the live configuration is read once and
// not window by window. 0 also comes back when there is no memory, context or configuration, not
// just when the windows are free.
int ZorvaAppCountUsedPreviewWindows(ZorvaAppContext* handle) {
    ZorvaWindowConfig* copy = new (std::nothrow) ZorvaWindowConfig();
    if (copy == nullptr) {
        return 0;
    }
    int used = 0;
    if (ZorvaAppGetPreviewWindowConfig(handle, copy) == 0) {
        // The second limit keeps the loop inside the array even if the stored count is larger than
        // the number of windows it has room for.
        for (int32_t i = 0; i < copy->Windows.Count && i < ZORVA_WINDOW_COUNT; ++i) {
            used += copy->Windows.Items[i].IsFree() ? 0 : 1;
        }
    }
    delete copy;
    return used;
}

int ZorvaAppGetCoverPath(ZorvaAppContext* handle, char* out, const char* id) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCoverPath(out, id) : -1;
}

// Also called by ZorvaAppSetServerAddress when the server changes, which ignores the result:
// covers that could not be removed do not stop the change.
int ZorvaAppDeleteCoverFolder(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    char folder[ZORVA_PATH_SIZE];
    if (context->GetCoverFolder(folder) != 0) {
        return -1;
    }
    return KXWRemoveDir(folder);
}

int ZorvaAppRemoveFile(ZorvaAppContext* handle, const char* path) {
    if (contextOf(handle) == nullptr || path == nullptr) {
        return -1;
    }
    // The path is used as given and not looked up under the data path. A file that does not exist
    // gives -1 like any other failure.
    return std::remove(path) == 0 ? 0 : -1;
}

int ZorvaAppGetDownloadedInstallerPath(ZorvaAppContext* handle, char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr) {
        return -1;
    }
    // The caller's buffer has to hold ZORVA_PATH_SIZE bytes, as no size is passed in.
    std::snprintf(out, ZORVA_PATH_SIZE, "%s", context->GetInstallerPath());
    return 0;
}

int ZorvaAppSetDownloadedInstallerPath(ZorvaAppContext* handle, const char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // A path that does not fit is refused rather than cut, since a cut path would name another
    // file. 511 characters are the most that fit.
    if (context == nullptr || path == nullptr ||
        std::strlen(path) >= static_cast<size_t>(ZORVA_PATH_SIZE)) {
        return -1;
    }
    std::snprintf(context->GetInstallerPath(), ZORVA_PATH_SIZE, "%s", path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sub-contexts and records

ZorvaDeviceListContext* ZorvaAppGetDeviceListContext(ZorvaAppContext* handle) {
    // Like the getters that follow, this lends a pointer to a part of the context: the caller must
    // not delete it or keep it past ZorvaAppDestroyContext, and null means that the handle or the
    // part is missing.
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetDeviceListContext() : nullptr;
}

ZorvaProjectListCache* ZorvaAppGetProjectListCache(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetProjectListCache() : nullptr;
}

int ZorvaAppGetDiscoveredDevices(ZorvaAppContext* handle, DiscoverResult* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZorvaDeviceListContext* devices =
        context != nullptr ? context->GetDeviceListContext() : nullptr;
    // Covers three cases with one code: no context, no device list and no place for the result.
    if (devices == nullptr || out == nullptr) {
        return -1;
    }
    return devices->GetNotAddedLanDevices(out);
}

AlertMessageManager* ZorvaAppGetAlertMessageManager(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetAlertMessageManager() : nullptr;
}

ZorvaPushManager* ZorvaAppGetPushManager(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPushManager() : nullptr;
}

// A second name for ZorvaAppGetPushManager; both return the same manager, so a text set through
// ZorvaAppSetPushManagerText is seen through either.
ZorvaPushManager* ZorvaAppGetAlertPushManager(ZorvaAppContext* handle) {
    return ZorvaAppGetPushManager(handle);
}

int ZorvaAppSetPushManagerText(ZorvaAppContext* handle, const char* text) {
    ZorvaPushManager* manager = ZorvaAppGetPushManager(handle);
    if (manager == nullptr) {
        return -1;
    }
    manager->SetText(text);
    return 0;
}

ZorvaCloudStorageIndexCache* ZorvaAppGetCloudStorageIndexCache(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCloudStorageIndexCache() : nullptr;
}

ZorvaPlaybackContext* ZorvaAppGetPlaybackContext(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPlaybackContext() : nullptr;
}

// Null until a controller was registered for the preview mode with
// ZorvaAppRegisterWindowController.
ZorvaWindowControllerBase* ZorvaAppGetPreviewWindowController(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetWindowController(ZORVA_WINDOW_MODE_PREVIEW) : nullptr;
}

ZorvaWindowControllerBase* ZorvaAppGetPlaybackWindowController(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetWindowController(ZORVA_WINDOW_MODE_PLAYBACK) : nullptr;
}

// The mode is checked because just these two have a place in the context. The controller is handed
// on unchecked; controllerCall skips a mode whose controller is null.
int ZorvaAppRegisterWindowController(ZorvaAppContext* handle, int mode,
                                     ZorvaWindowControllerBase* controller) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr ||
        (mode != ZORVA_WINDOW_MODE_PREVIEW && mode != ZORVA_WINDOW_MODE_PLAYBACK)) {
        return -1;
    }
    context->RegisterWindowController(mode, controller);
    return 0;
}

ZorvaAppConfig* ZorvaAppGetAppConfig(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetAppConfig() : nullptr;
}

ZorvaCloudStorageDelegateBase* ZorvaAppGetCloudStorageDelegate(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCloudStorageDelegate() : nullptr;
}

NetServiceContext* ZorvaAppGetNetServiceContext(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetNetServiceContext() : nullptr;
}

ZorvaNetworkContext* ZorvaAppGetNetworkContext(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetNetworkContext() : nullptr;
}

KXWCOMMHLZORVA* ZorvaAppGetPlatformComm(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPlatformComm() : nullptr;
}

// The same record that the ZorvaAppSupports functions read, not a copy: what is changed through
// this pointer changes their answers.
KXWZorvaModuleSpec_s* ZorvaAppGetPlatformModuleSpec(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPlatformModuleSpec() : nullptr;
}

ZorvaModuleSpecSection* ZorvaAppGetPlatformModuleSpecPart(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetModuleSpecPreviewPart() : nullptr;
}

ZorvaModuleSpecSection* ZorvaAppGetModuleSpecSection(ZorvaAppContext* handle, const char* name) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetModuleSpecSection(name) : nullptr;
}

KXWZorvaSystemVersion_s* ZorvaAppGetPlatformSystemVersion(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetPlatformSystemVersion() : nullptr;
}

ZorvaNewestVersion* ZorvaAppGetVersionInfo(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetNewestVersion() : nullptr;
}

ZorvaLocalAlbum* ZorvaAppGetLocalAlbum(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetLocalAlbum() : nullptr;
}

int ZorvaAppDeleteLocalAlbum(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->DeleteLocalAlbum() : -1;
}

int ZorvaAppGetPresetImagePath(ZorvaAppContext* handle, char* out, const char* deviceId,
                               int presetId, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Channel and preset id change places on the way. Both are plain ints, so a mix-up would
    // compile and build the path of another image.
    return context != nullptr ? context->GetPresetImagePath(out, deviceId, channel, presetId) : -1;
}

int ZorvaAppDevGetPresetList(ZorvaAppContext* handle, KXArrayList<IPCPRESET_s>* list,
                             const char* deviceId, int withImages, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->DevGetPresetList(list, deviceId, withImages, channel) : -1;
}

int ZorvaAppDevGetPtzPlanList(ZorvaAppContext* handle, KXArrayList<KXWPTZPLAN_s>* list,
                              const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->DevGetPtzPlanList(list, deviceId) : -1;
}

int ZorvaAppTrustServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                   const char* fingerprint) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Pins the fingerprint to this address and port. This is how a private server whose
    // certificate does not verify is reached, as verification itself stays on for the process.
    return context != nullptr ? context->TrustServerCertificate(address, port, fingerprint) : -1;
}

int ZorvaAppGetTrustedServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                        char* fingerprint, int size) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr
               ? context->GetTrustedServerCertificate(address, port, fingerprint, size)
               : -1;
}

// ---------------------------------------------------------------------------------------------
// Requests

int ZorvaAppTestServer(ZorvaAppContext* handle, uint32_t* requestId, const char* address,
                       int port) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || address == nullptr) {
        return -1;
    }
    // The task gets the caller's id pointer directly; unlike start and stop, nothing in this
    // function needs the id afterwards.
    auto* task = new (std::nothrow) ZorvaAppTestServerTask(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    // Copied into the task, so the caller's text may go as soon as this function returns, while
    // the task runs later. An address longer than the field is cut.
    std::snprintf(task->szServerAddress, sizeof(task->szServerAddress), "%s", address);
    task->iPort = port;
    return zorvaapi::submitHandlerRequest(context, task);
}

int ZorvaAppProbeServerCertificate(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* address, int port) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Here an address that does not fit is refused and not cut: a cut one would fetch the
    // certificate of a different host, which could then be pinned by mistake. The size is taken
    // from the task's field without needing a task.
    if (context == nullptr || address == nullptr ||
        std::strlen(address) >= sizeof(ZorvaAppProbeServerCertificateTask::szServerAddress)) {
        return -1;
    }
    auto* task = new (std::nothrow) ZorvaAppProbeServerCertificateTask(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    std::snprintf(task->szServerAddress, sizeof(task->szServerAddress), "%s", address);
    task->iPort = port;
    // After the submit the task must not be touched, whatever the code says: a refused one has
    // already been deleted.
    return zorvaapi::submitHandlerRequest(context, task);
}

int ZorvaAppEstimateRecordingTime(ZorvaAppContext* handle, const char* deviceId, int storageIndex,
                                  char* out) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    ZorvaDeviceListContext* devices = context->GetDeviceListContext();
    // A missing device id is reported with the same code as an unknown device, while -1 is kept
    // for a missing context.
    if (devices == nullptr || deviceId == nullptr || deviceId[0] == '\0') {
        return ZORVA_EC_NO_DEVICE;
    }
    // The record is read under the device-cache lock: it cannot leave the cache meanwhile.
    devices->LockDevices();
    const IPCDevice* device = devices->GetDevice(deviceId, 0, 0);
    // Stays the answer when the cache has no such device; the caller's buffer is then left
    // untouched.
    int code = ZORVA_EC_NO_DEVICE;
    if (device != nullptr) {
        char text[kRecordingTimeTextSize] = {};
        code = device->GetRecordingTimeText(storageIndex, text, sizeof(text));
        if (out != nullptr) {
            // Copies the whole 64 bytes and not just the text, so the caller's buffer has to be
            // that large. It is also written when the device returned an error code.
            std::memcpy(out, text, sizeof(text));
        }
    }
    // No return stands between lock and unlock, so each way through reaches this line. A new early
    // exit above would leave the device cache locked.
    devices->UnlockDevices();
    return code;
}

// ---- sign-in and the signed-in account ----

namespace {

// The array size is deduced from the field, so it cannot be passed wrongly, and a plain pointer as
// target does not compile. Null becomes an empty text and a longer one is cut to N - 1 characters
// without notice.
template <size_t N>
void fill(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

// Builds the task on the context of the handle and submits it to the executor; -1 without a
// context or memory.
template <typename Task, typename Fill>
int submitAccountTask(ZorvaAppContext* handle, uint32_t* requestId, Fill&& fillTask) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    auto* task = new (std::nothrow) Task(requestId, context);
    if (task == nullptr) {
        return -1;
    }
    // The task is filled before the submit, because afterwards the executor may already be running
    // it. The filler has finished when this function returns, so the lambdas below may capture
    // their arguments by reference.
    fillTask(task);
    return zorvaapi::submitExecutorRequest(context, task);
}

// Does by hand what submitAccountTask does, because the login task's constructor takes the cloud
// flag as a third argument.
int submitLogin(ZorvaAppContext* handle, uint32_t* requestId, int cloud, const char* account,
                const char* password, const char* enterpriseCode, int autoLogin, int savePassword,
                int useToken) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    auto* task = new (std::nothrow) ZorvaAppLoginTask(requestId, context, cloud);
    if (task == nullptr) {
        return -1;
    }
    fill(task->szAccount, account);
    fill(task->szPassword, password);
    fill(task->szEnterpriseCode, enterpriseCode);
    task->iAutoLogin = autoLogin;
    task->iSavePassword = savePassword;
    task->bUseToken = useToken;
    // Replaces the task's own timeout, and does so before the submit, so that the task starts with
    // the login limit.
    task->SetTimeout(ZORVA_LOGIN_TIMEOUT);
    return zorvaapi::submitExecutorRequest(context, task);
}

}  // namespace

// The 1 selects the cloud sign-in. The texts are copied into the task, so the caller may wipe its
// password buffer right after the call.
int ZorvaAppLoginCloud(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                       const char* password, const char* enterpriseCode, int autoLogin,
                       int savePassword, int useToken) {
    return submitLogin(handle, requestId, 1, account, password, enterpriseCode, autoLogin,
                       savePassword, useToken);
}

// A private sign-in has neither enterprise code nor token: the null becomes an empty text in the
// task, and the token flag is 0.
int ZorvaAppLoginPrivate(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                         const char* password, int autoLogin, int savePassword) {
    return submitLogin(handle, requestId, 0, account, password, nullptr, autoLogin, savePassword,
                       0);
}

// Nothing to fill in, hence the empty lambda. The result tells whether the request was accepted;
// the sign-out itself is done by the task later.
int ZorvaAppLogout(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitAccountTask<ZorvaAppLogoutTask>(handle, requestId, [](ZorvaAppLogoutTask*) {});
}

int ZorvaAppModifyOwnPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                              const char* oldPassword, const char* newPassword) {
    return submitAccountTask<ZorvaAppSetOwnPassword>(handle, requestId,
                                                     [&](ZorvaAppSetOwnPassword* task) {
                                                         // A password longer than its field would be cut here
                                                         // without an error, so lengths have to be checked
                                                         // before the call.
                                                         fill(task->szAccount, account);
                                                         fill(task->szOldPassword, oldPassword);
                                                         fill(task->szNewPassword, newPassword);
                                                     });
}

// The first of three separate requests for a forgotten password: send the code, check it, then set
// the new password. No login state is tested here, since the user cannot sign in at this point.
int ZorvaAppCloudSendResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* cloudUserName) {
    return submitAccountTask<ZorvaAppCloudSendResetPasswordVeriCodeTask>(
        handle, requestId, [&](ZorvaAppCloudSendResetPasswordVeriCodeTask* task) {
            fill(task->szCloudUserName, cloudUserName);
            // The app type is fixed by this layer and not taken from the caller.
            fill(task->szAppType, ZORVA_RESET_APP_TYPE);
        });
}

int ZorvaAppCloudCheckResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* cloudUserName, const char* veriCode) {
    return submitAccountTask<ZorvaAppCloudCheckResetPasswordVeriCodeTask>(
        handle, requestId, [&](ZorvaAppCloudCheckResetPasswordVeriCodeTask* task) {
            fill(task->szCloudUserName, cloudUserName);
            fill(task->szVeriCode, veriCode);
        });
}

// The code is passed once more because the task of the check request is a different object and
// hands nothing on to this one. The account type goes through unchecked.
int ZorvaAppCloudResetPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                               int accountType, const char* newPassword, const char* veriCode) {
    return submitAccountTask<ZorvaAppCloudResetPasswordTask>(
        handle, requestId, [&](ZorvaAppCloudResetPasswordTask* task) {
            fill(task->szUserName, userName);
            task->iAccountType = accountType;
            fill(task->szPassword, newPassword);
            fill(task->szVeriCode, veriCode);
        });
}

// The texts go into a user record inside the task. A null argument arrives there as an empty text,
// so a field left out and one left blank look the same to the task.
int ZorvaAppRegisterUser(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                         const char* password, const char* realName, const char* description,
                         const char* email, const char* phone) {
    return submitAccountTask<ZorvaRegisterUserTask>(handle, requestId,
                                                    [&](ZorvaRegisterUserTask* task) {
                                                        fill(task->user.username, userName);
                                                        fill(task->user.password, password);
                                                        fill(task->user.realName, realName);
                                                        fill(task->user.description, description);
                                                        fill(task->user.email, email);
                                                        fill(task->user.phone, phone);
                                                    });
}

int ZorvaAppReqCurrentAccountInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                  int checkAuthority) {
    return submitAccountTask<ZorvaReqCurrentAccountInfoTask>(
        handle, requestId,
        [&](ZorvaReqCurrentAccountInfoTask* task) { task->bCheckAuthority = checkAuthority; });
}

// Here the texts bypass fill: SetTexts gets the pointers as they came, null included, so the task
// can tell a missing text from an empty one.
int ZorvaAppReqModifyCurrentInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                                 const char* realName, const char* email, const char* phone) {
    return submitAccountTask<ZorvaReqModifyCurrentInfoTask>(
        handle, requestId, [&](ZorvaReqModifyCurrentInfoTask* task) {
            task->SetTexts(userName, realName, email, phone);
        });
}

int ZorvaAppCheckUserMenuAuthority(ZorvaAppContext* handle, uint32_t* requestId, int paramType,
                                   int menuBits) {
    return submitAccountTask<ZorvaCheckUserMenuAuthorityTask>(
        handle, requestId, [&](ZorvaCheckUserMenuAuthorityTask* task) {
            // Both values are set as given, without a range check, before the task starts.
            task->iParamType = paramType;
            task->iPendingMenus = menuBits;
        });
}

// A null project id is accepted and arrives in the task as an empty text.
int ZorvaAppQueryUserMenuList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return submitAccountTask<ZorvaQueryUserMenuListTask>(
        handle, requestId,
        [&](ZorvaQueryUserMenuListTask* task) { fill(task->szProjectID, projectId); });
}

// The reply fills the list in the account context. Until then ZorvaAppSetCurrentEnterprise finds
// no entry for its id and cannot give the cloud client a root project, so this request has to be
// answered first.
int ZorvaAppGetEnterpriseList(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitAccountTask<ZorvaGetEnterpriseListTask>(handle, requestId,
                                                         [](ZorvaGetEnterpriseListTask*) {});
}

// Takes the project from its argument and not from the stored current project, so when the project
// changes the caller has to pass the same id here as to ZorvaAppSetCurrentProjectID.
int ZorvaAppSetCurrentProjectPermission(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId) {
    return submitAccountTask<ZorvaSetCurrentProjectPermissionTask>(
        handle, requestId,
        [&](ZorvaSetCurrentProjectPermissionTask* task) { fill(task->szProjectID, projectId); });
}
