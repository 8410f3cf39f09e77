/*
 * Carries out platform requests as executor tasks, one class per operation, from uploads and
 * device sync to server, device and tour group lists, region moves and LAN discovery. OnTaskStart
 * checks what the task needs and sets the first step, OnTaskSendCommand issues one asynchronous
 * request, OnTaskGetResponse reads the reply by iCommID and names the next step through Finish,
 * and OnTaskStop posts the result. Finish(-1) ends a task, while a paged list goes round again
 * with Finish(0) after moving its cursor. iError carries the outcome between these phases, so it
 * must be set before a failing task ends. Lists shared through the device list context are touched
 * under their own locks, and pointers into them are looked up again after each reply.
 */
#include "core/tasks/zorvaplatformtasks.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaalarmrecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "core/discovery/discoverresult.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "core/store/zorvaregiontree.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

// The cast gives null when the context's cloud comm is absent or of another class. The tasks test
// that once, at their start, and dereference the result unchecked in the later phases.
KXWCOMMHLZORVACLOUD* cloudComm(ZorvaAppContextInternal* context) {
    return dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm());
}

// Stops the task at its start with -1 when the comm it needs is missing.
bool needComm(ZorvaBaseExecutorTask* task, const void* comm) {
    // Also used for contexts, caches and fresh allocations, not just comms. On true the task is
    // left untouched, so calls can be chained.
    if (comm != nullptr) {
        return true;
    }
    // Both fields are needed: iError makes the posted result a failure, and STATE_STOP keeps the
    // task from going on to send with a null pointer.
    task->iError = ZORVA_EC_FAILED;
    task->iState = STATE_STOP;
    return false;
}

// The shared ending of tasks that report only their outcome: no value and no text goes along, as
// any data has been stored elsewhere by then.
void postPlain(ZorvaBaseTask* task) {
    task->PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                              ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// The most entries asked for per page. The offset advances by what was really received, not by
// this number, so short pages leave no gaps.
constexpr int kListPage = 20;
// Page size for the devices of a tour group, which are paged by order id instead of by offset.
constexpr int kGroupPage = 10;
// Compared as a prefix and without regard to case.
constexpr char kDeviceAccess[] = "device-access";
// The one target region for which a finished move is also carried out in the local tree.
constexpr char kRootRegion[] = "1";

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZorvaPollingTask

void ZorvaPollingTask::PollAgain(int step) {
    // The sum is made in signed 64 bits to match llPollAt, where a negative value means that no
    // pause is running.
    llPollAt = static_cast<int64_t>(KXWGetTickCount()) + ZORVA_PROGRESS_POLL_MS;
    iPollStep = step;
    // No request and no sub-task: the state machine calls OnTaskGetResponse on every pass.
    iStep = step;
    iCommID = ZORVA_NO_COMM_ID;
    iInternalRequestID = 0;
    iState = STATE_GET_RESPONSE;
}

// True means the pass belongs to the pause and the caller must return at once, because iCommID and
// iError then describe no new reply. That includes the pass on which the pause ends: it only
// schedules iPollStep, and the reply to that request comes on a later pass, where this returns
// false.
bool ZorvaPollingTask::Pausing() {
    if (llPollAt < 0) {
        return false;
    }
    if (static_cast<int64_t>(KXWGetTickCount()) < llPollAt) {
        return true;
    }
    // Cleared before the next request goes out, otherwise its reply would be mistaken for another
    // pause.
    llPollAt = -1;
    Finish(iPollStep);
    return true;
}

// ---------------------------------------------------------------------------------------------
// ZorvaUploadToServerTask

ZorvaUploadToServerTask::ZorvaUploadToServerTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context)
    : ZorvaPollingTask(requestId, context) {}

// Step 15 starts the upload and step 16 asks for its progress, repeated until the end value or an
// error.
void ZorvaUploadToServerTask::OnTaskStart() {
    if (needComm(this, pAppContext->GetPlatformComm())) {
        iStep = 15;
    }
}

// The order of the steps matters: the progress query needs szSessionID, which is filled from the
// reply to step 15.
int32_t ZorvaUploadToServerTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (step == 15) {
        return comm->UploadToServer(&request, pAppContext->GetCommQueue(1));
    }
    return comm->GetUploadToServerProcess(szSessionID, pAppContext->GetCommQueue(1));
}

// One request posts several results: the session id once the upload has started, a value for each
// unfinished progress reply, and the closing value from OnTaskStop. The steps run 15, 16, pause,
// 16, pause and so on.
void ZorvaUploadToServerTask::OnTaskGetResponse(int step) {
    if (Pausing()) {
        return;
    }
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (step == 15) {
        // The reply is decoded only when the request itself succeeded, as the second test is
        // skipped on an error.
        if (iError != 0 || comm->OnUploadToServer(iCommID, szSessionID, sizeof(szSessionID)) != 0) {
            // Keeps an error that is already there and fills in the general one when only the
            // decoding failed; without it OnTaskStop would see iError 0.
            iError = iError != 0 ? iError : ZORVA_EC_FAILED;
            Finish(-1);
            return;
        }
        // The cancel request needs the id whole: it goes in the stash when it is longer than
        // the queue's payload.
        PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                            ZORVA_RESULT_VALUE_TEXT, 0, -1, szSessionID);
        // The first progress query follows directly; the pause comes only between queries.
        Finish(16);
        return;
    }
    // Reset for each reply, so a failed query ends the task with 0 and not with the progress of an
    // earlier reply.
    iProcess = 0;
    if (iError != 0) {
        Finish(-1);
        return;
    }
    iError = comm->OnGetUploadToServerProcess(iCommID, &iProcess);
    // A reply without a readable progress would be asked again for ever.
    if (iError != 0 || iProcess >= ZORVA_UPLOAD_PROCESS_END) {
        Finish(-1);
        return;
    }
    // Reached only below the end value. The end value itself is left to OnTaskStop, so it is
    // posted once.
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iProcess, -1, nullptr);
    PollAgain(16);
}

// Gives up the request under way on this side, then lets the base class do its part. It sends no
// cancel request for the upload session; that is the work of ZorvaCancelUploadToServerTask.
int ZorvaUploadToServerTask::Cancel() {
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    // Only a positive id names a request that can be cancelled. The null checks let this run
    // without a context or comm.
    if (iCommID > 0 && comm != nullptr) {
        comm->CancelMethod(iCommID);
    }
    return ZorvaPollingTask::Cancel();
}

void ZorvaUploadToServerTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iProcess, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaCancelUploadToServerTask

ZorvaCancelUploadToServerTask::ZorvaCancelUploadToServerTask(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// The return value can be ignored, since a missing comm has already put the task into its stop
// state and nothing else is prepared here.
void ZorvaCancelUploadToServerTask::OnTaskStart() {
    needComm(this, pAppContext->GetPlatformComm());
}

// szSessionID has to be set before the task runs; it is the text that the upload task posts after
// its first step.
int32_t ZorvaCancelUploadToServerTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->CancelUploadToServer(szSessionID,
                                                                pAppContext->GetCommQueue(1));
}

// Nothing is read from the reply: iError alone tells whether the cancel was accepted.
void ZorvaCancelUploadToServerTask::OnTaskGetResponse(int) {
    Finish(-1);
}

void ZorvaCancelUploadToServerTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaCheckUploadServerAvailableTask

ZorvaCheckUploadServerAvailableTask::ZorvaCheckUploadServerAvailableTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaCheckUploadServerAvailableTask::OnTaskStart() {
    needComm(this, pAppContext->GetPlatformComm());
}

// The address and the login data go out in one request, so one outcome covers both reaching the
// server and logging in to it.
int32_t ZorvaCheckUploadServerAvailableTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->CheckUploadServerAvailable(szUrl, szUserName, szPassword,
                                                                      pAppContext->GetCommQueue(1));
}

void ZorvaCheckUploadServerAvailableTask::OnTaskGetResponse(int) {
    Finish(-1);
}

// Uses its own three texts, so that a timeout is reported as an unreachable server and a refusal
// as a failed login.
void ZorvaCheckUploadServerAvailableTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SERVER_LOGIN_SUCCESS, ZORVA_TEXT_SERVER_LOGIN_FAILURE,
                        ZORVA_TEXT_SERVER_UNREACHABLE, ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaSyncDevInfoTask

ZorvaSyncDevInfoTask::ZorvaSyncDevInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaPollingTask(requestId, context) {}

// Step 13 starts the synchronisation and step 14 asks for its state.
void ZorvaSyncDevInfoTask::OnTaskStart() {
    if (needComm(this, pAppContext->GetPlatformComm())) {
        iStep = 13;
    }
}

int32_t ZorvaSyncDevInfoTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (step == 13) {
        return comm->SyncDevInfo(szProjectID, pAppContext->GetCommQueue(1));
    }
    // The cloud comm asks its own status method (getSyncDevStatus) here.
    return comm->SyncDevInfoStatus(pAppContext->GetCommQueue(1));
}

// A successful start goes straight to step 14; after that, each unfinished state is posted and
// followed by a pause before step 14 runs again.
void ZorvaSyncDevInfoTask::OnTaskGetResponse(int step) {
    if (Pausing()) {
        return;
    }
    if (step == 13) {
        Finish(iError == 0 ? 14 : -1);
        return;
    }
    // Cleared before the error check, so a failed status request does not repeat the percentage of
    // the reply before it.
    iPercent = 0;
    if (iError != 0) {
        Finish(-1);
        return;
    }
    iError = pAppContext->GetPlatformComm()->OnSyncDevInfoStatus(iCommID, &iPercent);
    // Tested after decoding, so an unreadable state ends the polling too. With 99 the value is
    // posted and asked for again; with 100 the task finishes and OnTaskStop posts the 100.
    if (iPercent > 99 || iError != 0) {
        Finish(-1);
        return;
    }
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iPercent, -1, nullptr);
    PollAgain(14);
}

void ZorvaSyncDevInfoTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iPercent, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetStorageListTask

ZorvaGetStorageListTask::ZorvaGetStorageListTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// pResult is supplied from outside and is written when the reply arrives, so it must be set before
// the start and stay valid until then. It is tested only if the comm is there, as needComm has
// otherwise stopped the task already.
void ZorvaGetStorageListTask::OnTaskStart() {
    if (needComm(this, pAppContext->GetPlatformComm()) && pResult == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaGetStorageListTask::OnTaskSendCommand(int) {
    std::vector<int64_t> ids;
    for (const std::string& id : ppcDevIDs) {
        // A text that does not begin with a number becomes 0 and is still sent, so the request has
        // as many ids as ppcDevIDs has entries.
        ids.push_back(std::strtoll(id.c_str(), nullptr, 10));
    }
    // ids is local, so the pointer handed over holds only for the duration of this call.
    return pAppContext->GetPlatformComm()->GetStoragesById(ids.data(), static_cast<int>(ids.size()),
                                                           pAppContext->GetCommQueue(1));
}

void ZorvaGetStorageListTask::OnTaskGetResponse(int) {
    // On an error pResult is left as the caller set it up.
    if (iError == 0) {
        pAppContext->GetPlatformComm()->OnGetStoragesById(iCommID, pResult);
    }
    Finish(-1);
}

void ZorvaGetStorageListTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetRecordUnionDeviceInfoTask

ZorvaGetRecordUnionDeviceInfoTask::ZorvaGetRecordUnionDeviceInfoTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaGetRecordUnionDeviceInfoTask::OnTaskStart() {
    // Goes through the private comm, so the task fails at once where the context has none, even if
    // a platform comm exists.
    if (needComm(this, pAppContext->GetPrivateComm()) && pResult == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaGetRecordUnionDeviceInfoTask::OnTaskSendCommand(int) {
    // The record is named by project and log id together; both must be set before the task runs.
    return pAppContext->GetPrivateComm()->GetRecordUnionDeviceInfo(szProjectID, llLogID,
                                                                   pAppContext->GetCommQueue(1));
}

void ZorvaGetRecordUnionDeviceInfoTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        pAppContext->GetPrivateComm()->OnGetRecordUnionDeviceInfo(iCommID, pResult);
    }
    Finish(-1);
}

void ZorvaGetRecordUnionDeviceInfoTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaPivateGetServerInfoTask

ZorvaPivateGetServerInfoTask::ZorvaPivateGetServerInfoTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaPivateGetServerInfoTask::OnTaskStart() {
    // Same two preconditions as the record lookup: a private comm, and a target for the details
    // that outlives the request.
    if (needComm(this, pAppContext->GetPrivateComm()) && pResult == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaPivateGetServerInfoTask::OnTaskSendCommand(int) {
    return pAppContext->GetPrivateComm()->GetServerDetails(szServerID,
                                                           pAppContext->GetCommQueue(1));
}

void ZorvaPivateGetServerInfoTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        pAppContext->GetPrivateComm()->OnGetServerDetails(iCommID, pResult);
    }
    Finish(-1);
}

void ZorvaPivateGetServerInfoTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaPivateGetServerListTask

ZorvaPivateGetServerListTask::ZorvaPivateGetServerListTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// Each run begins at offset 0, so a task that is started again reads the whole list anew.
void ZorvaPivateGetServerListTask::OnTaskStart() {
    needComm(this, pAppContext->GetPrivateComm());
    iStart = 0;
}

int32_t ZorvaPivateGetServerListTask::OnTaskSendCommand(int) {
    return pAppContext->GetPrivateComm()->GetServerList(iStart, kListPage,
                                                        pAppContext->GetCommQueue(1));
}

// Handles one page and decides whether another is needed. With 45 servers the offsets asked for
// are 0, 20 and 40; after the last five iStart is 45, which is no longer below the total.
void ZorvaPivateGetServerListTask::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    KXArrayList<KXWZorvaServerList_s> servers;
    // Starts at 0, so a reply that gives no total ends the paging.
    int32_t total = 0;
    pAppContext->GetPrivateComm()->OnGetServerList(iCommID, &servers, &total);
    ZORVAONBOARDCONTEXT* onboard = pAppContext->GetOnboardContext();
    for (int32_t i = 0; i < servers.Count(); ++i) {
        const KXWZorvaServerList_s* server = servers.Get(i);
        // The length leaves out the closing zero byte, so just the 13 characters of the prefix
        // count: "Device-Access-2" matches as well. Without an onboard context the pages are still
        // read, but nothing is kept.
        if (onboard != nullptr &&
            strncasecmp(server->szType, kDeviceAccess, sizeof(kDeviceAccess) - 1) == 0) {
            // Called for each match in list order, on every page, because the search does not stop
            // at the first one.
            onboard->SetDeviceAccessServer(server, server->szIp);
        }
    }
    iStart += servers.Count();
    // An empty page would ask for the same page again for ever.
    Finish(iStart < total && servers.Count() > 0 ? 0 : -1);
}

void ZorvaPivateGetServerListTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetProjectServiceStatusTask

ZorvaGetProjectServiceStatusTask::ZorvaGetProjectServiceStatusTask(uint32_t* requestId,
                                                                   ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaGetProjectServiceStatusTask::OnTaskStart() {
    // Asks for the cloud comm in particular: a platform comm of another class does not offer the
    // status request and stops the task.
    needComm(this, cloudComm(pAppContext));
}

int32_t ZorvaGetProjectServiceStatusTask::OnTaskSendCommand(int) {
    return cloudComm(pAppContext)->GetServiceStatus(szProjectID, pAppContext->GetCommQueue(1));
}

void ZorvaGetProjectServiceStatusTask::OnTaskGetResponse(int) {
    cloudComm(pAppContext)->OnGetServiceStatus(iCommID, &iStatus, &iIsOwner);
    Finish(-1);
}

// Both answers travel in one message, the status in the first value and the owner flag in the
// second.
void ZorvaGetProjectServiceStatusTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_VALUE64, iStatus, iIsOwner, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppGetUtilityBrowserPageTask

ZorvaAppGetUtilityBrowserPageTask::ZorvaAppGetUtilityBrowserPageTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppGetUtilityBrowserPageTask::OnTaskStart() {
    needComm(this, pAppContext->GetPlatformComm());
}

int32_t ZorvaAppGetUtilityBrowserPageTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetUtilityBrowserPage(pAppContext->GetCommQueue(1));
}

void ZorvaAppGetUtilityBrowserPageTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        std::vector<std::string> pages;
        pAppContext->GetPlatformComm()->OnGetUtilityBrowserPage(iCommID, &pages);
        // The pages are gathered in a local list and replace the stored one as a whole. An error
        // leaves the earlier list in place, while a good but empty reply empties it.
        pAppContext->GetPlatformModuleSpec()->browserPages = std::move(pages);
    }
    Finish(-1);
}

void ZorvaAppGetUtilityBrowserPageTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaModifyDeviceDetailTask

ZorvaModifyDeviceDetailTask::ZorvaModifyDeviceDetailTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaModifyDeviceDetailTask::OnTaskStart() {
    // An empty device id is refused here, before anything is sent.
    if (needComm(this, pAppContext->GetPlatformComm()) && szDevID[0] == '\0') {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaModifyDeviceDetailTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->ModifyDeviceDetails(szDevID, szDeviceName,
                                                               pAppContext->GetCommQueue(1));
}

void ZorvaModifyDeviceDetailTask::OnTaskGetResponse(int) {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    // The local name follows only after the server has accepted the change, so a refused name
    // never shows up in the list. A missing list context is no failure, since the rename on the
    // server has already taken place.
    if (iError == 0 && devices != nullptr) {
        devices->SetDeviceName(szDevID, szDeviceName);
    }
    Finish(-1);
}

void ZorvaModifyDeviceDetailTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetTourGroupListTask

ZorvaGetTourGroupListTask::ZorvaGetTourGroupListTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// The second check runs only when the first passed, and the old groups are dropped only when both
// did. As this happens before the request, a request that fails leaves the list empty.
void ZorvaGetTourGroupListTask::OnTaskStart() {
    if (needComm(this, pAppContext->GetPlatformComm()) &&
        needComm(this, pAppContext->GetDeviceListContext())) {
        pAppContext->GetDeviceListContext()->ClearTourGroups(1);
    }
}

int32_t ZorvaGetTourGroupListTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetDeviceGroupList(pAppContext->GetCommQueue(1));
}

void ZorvaGetTourGroupListTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
        // The reply is decoded straight into the shared list, so the lock has to span the whole
        // decoding.
        devices->LockTourGroups();
        pAppContext->GetPlatformComm()->OnGetDeviceGroupList(iCommID, devices->GetTourGroupList());
        devices->UnlockTourGroups();
    }
    Finish(-1);
}

void ZorvaGetTourGroupListTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetTourDeviceInGroupTask

ZorvaGetTourDeviceInGroupTask::ZorvaGetTourDeviceInGroupTask(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// Empties the group's device list so that the pages can build it up from nothing; the group must
// already be in the local list.
void ZorvaGetTourDeviceInGroupTask::OnTaskStart() {
    if (!needComm(this, pAppContext->GetPlatformComm()) ||
        !needComm(this, pAppContext->GetDeviceListContext())) {
        return;
    }
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    devices->LockTourGroups();
    KXWZorvaTourGroup_s* group = devices->FindTourGroup(iGroupID);
    if (group != nullptr) {
        group->devices.Clear();
    }
    devices->UnlockTourGroups();
    // The pointer is only compared with null here. After the unlock it must not be followed, as
    // the group may be gone.
    if (group == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
    // An order id of 0 asks for the first page.
    iOrderID = 0;
}

int32_t ZorvaGetTourDeviceInGroupTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetDeviceListInGroup(iGroupID, iOrderID, kGroupPage,
                                                                pAppContext->GetCommQueue(1));
}

void ZorvaGetTourDeviceInGroupTask::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    int32_t currentOrderId = 0;
    // Remembers the cursor of this request, to tell below whether the page moved it on.
    const int32_t asked = iOrderID;
    devices->LockTourGroups();
    // Found again for this page: the list may have been cleared since the last one.
    KXWZorvaTourGroup_s* group = devices->FindTourGroup(iGroupID);
    if (group != nullptr) {
        pAppContext->GetPlatformComm()->OnGetDeviceListInGroup(iCommID, &group->devices,
                                                               &currentOrderId);
        // The next cursor is worked out from all the devices gathered so far, under the same lock
        // that guards them.
        iOrderID = KXWZorvaTourGroupNextOrderId(group->devices);
    }
    devices->UnlockTourGroups();
    // A group that vanished between two pages ends the task as a failure, because there is no list
    // left to fill.
    if (group == nullptr) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    // Both tests must hold for another page. If a page moves the cursor from 0 to 10 while the
    // server reports 25, the task goes on from 10; if the cursor is still 0 afterwards, it stops,
    // as the same page would be asked for endlessly.
    Finish(iOrderID < currentOrderId && iOrderID > asked ? 0 : -1);
}

// The group id goes along, so the receiver knows whose devices were loaded.
void ZorvaGetTourDeviceInGroupTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE, iGroupID, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaModifyTourGroupTask

ZorvaModifyTourGroupTask::ZorvaModifyTourGroupTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// Mode 2 deletes (step 13), mode 0 adds (step 11) and any other mode updates (step 12). Add and
// update both send what the local list holds under iGroupID, so the group has to be there first; a
// delete needs only the id.
void ZorvaModifyTourGroupTask::OnTaskStart() {
    if (!needComm(this, pAppContext->GetPlatformComm()) ||
        !needComm(this, pAppContext->GetDeviceListContext())) {
        return;
    }
    if (iMode == 2) {
        iStep = 13;
        return;
    }
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    // Everything the request needs is copied into the task under the lock, since the sending
    // happens later without it.
    devices->LockTourGroups();
    const KXWZorvaTourGroup_s* group = devices->FindTourGroup(iGroupID);
    if (group != nullptr) {
        std::snprintf(szGroupName, sizeof(szGroupName), "%s", group->deviceGroupName);
        iScreenCount = group->screenCount;
        iTouringInterval = group->touringInterval;
        iDevCount = group->devices.Count();
        // Rows of 64 zeroed bytes, at least one of them: an empty group thus gets a non-null array
        // with a count of 0, and a null pointer below can only mean that memory ran out or the
        // group was not found.
        pcDevIDs.reset(new (std::nothrow) char[static_cast<size_t>(std::max(iDevCount, 1))][64]());
        // The pointer is part of the loop condition because the allocation may have failed.
        for (int32_t i = 0; pcDevIDs && i < iDevCount; ++i) {
            // A missing entry leaves its row as an empty text, so the rows keep the positions of
            // the list.
            if (const KXWZorvaTourGroupDevice_s* device = group->devices.Get(i)) {
                std::snprintf(pcDevIDs[i], 64, "%s", device->devId);
            }
        }
    }
    devices->UnlockTourGroups();
    if (group == nullptr || !pcDevIDs) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    iStep = iMode == 0 ? 11 : 12;
}

int32_t ZorvaModifyTourGroupTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    switch (step) {
        case 11:
            return comm->AddDeviceGroup(szGroupName, iScreenCount, iTouringInterval, pcDevIDs.get(),
                                        iDevCount, queue);
        case 12:
            return comm->UpdateDeviceGroup(iGroupID, szGroupName, iScreenCount, iTouringInterval,
                                           pcDevIDs.get(), iDevCount, queue);
        default:
            return comm->DeleteDeviceGroup(iGroupID, queue);
    }
}

void ZorvaModifyTourGroupTask::OnTaskGetResponse(int step) {
    // Only an add brings back a new id. It replaces iGroupID, so OnTaskStop reports the id the
    // server assigned.
    if (iError == 0 && step == 11) {
        pAppContext->GetPlatformComm()->OnAddDeviceGroup(iCommID, &iGroupID);
    }
    Finish(-1);
}

void ZorvaModifyTourGroupTask::OnTaskStop() {
    // The id rows are of no use after the request and are freed before the mode and the group id
    // are posted.
    pcDevIDs.reset();
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_VALUE_VALUE64, iMode, iGroupID, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetDeviceListTask

ZorvaGetDeviceListTask::ZorvaGetDeviceListTask(uint32_t* requestId,
                                               ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// Collects the project's devices over several pages in pDevices, a list private to the task, so
// the cache never sees a half-loaded one.
void ZorvaGetDeviceListTask::OnTaskStart() {
    if (!needComm(this, pAppContext->GetPlatformComm()) ||
        !needComm(this, pAppContext->GetProjectListCache())) {
        return;
    }
    iStart = 0;
    pDevices.reset(new (std::nothrow) KXArrayList<ZorvaRegionDevice>());
    // Turns a failed allocation into a normal stop with an error.
    needComm(this, pDevices.get());
}

int32_t ZorvaGetDeviceListTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetDeviceList(
        szProjectID, iStart, kListPage, pAppContext->GetCommQueue(1), nullptr, nullptr);
}

// Converts one page of server records into tree entries. Any error drops everything gathered so
// far, and the cache keeps what it had.
void ZorvaGetDeviceListTask::OnTaskGetResponse(int) {
    if (iError != 0) {
        pDevices.reset();
        Finish(-1);
        return;
    }
    KXArrayList<KXWZorvaDevice_s> page;
    int32_t total = 0;
    pAppContext->GetPlatformComm()->OnGetDeviceList(iCommID, &page, &total);
    for (int32_t i = 0; i < page.Count(); ++i) {
        const KXWZorvaDevice_s* device = page.Get(i);
        auto* entry = new (std::nothrow) ZorvaRegionDevice();
        if (entry == nullptr) {
            iError = ZORVA_EC_FAILED;
            pDevices.reset();
            Finish(-1);
            return;
        }
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", device->szDevId);
        std::snprintf(entry->pcDeviceName, sizeof(entry->pcDeviceName), "%s", device->szDeviceName);
        // The tree keeps a short type text: the server's longer one is cut to it.
        const size_t typeLength = strnlen(device->szDeviceType, sizeof(entry->pcDeviceType) - 1);
        std::memcpy(entry->pcDeviceType, device->szDeviceType, typeLength);
        entry->pcDeviceType[typeLength] = '\0';
        entry->iDeviceStatus = device->iStatus;
        // A non-zero result means the list did not take the entry, so it still belongs to this
        // method and must be deleted here.
        if (pDevices->Add(entry) != 0) {
            delete entry;
            iError = ZORVA_EC_FAILED;
            pDevices.reset();
            Finish(-1);
            return;
        }
    }
    // The offset is the number of entries gathered, so with a total of 45 the requests start at 0,
    // 20 and 40. An empty page also ends the loading, and what has arrived by then is stored.
    iStart = pDevices->Count();
    if (iStart < total && page.Count() > 0) {
        Finish(0);
        return;
    }
    // release gives the finished list away, so pDevices is null afterwards and the task no longer
    // frees it.
    pAppContext->GetProjectListCache()->SetDeviceList(szProjectID, pDevices.release(), 1);
    Finish(-1);
}

void ZorvaGetDeviceListTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetNotInRegionDeviceList

ZorvaGetNotInRegionDeviceList::ZorvaGetNotInRegionDeviceList(uint32_t* requestId,
                                                             ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// The project id is copied once, so all pages belong to the same project even if the current one
// changes meanwhile. The tree lock is let go before the lock of the device list is taken, so the
// two are never held together here.
void ZorvaGetNotInRegionDeviceList::OnTaskStart() {
    if (!needComm(this, cloudComm(pAppContext)) ||
        !needComm(this, pAppContext->GetDeviceListContext())) {
        return;
    }
    iStart = 0;
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    devices->LockTree();
    std::snprintf(szProjectID, sizeof(szProjectID), "%s", devices->GetCurrentProject()->projectId);
    devices->UnlockTree();
    devices->LockNotInRegionDevices();
    devices->GetNotInRegionDeviceList()->Clear();
    devices->UnlockNotInRegionDevices();
}

int32_t ZorvaGetNotInRegionDeviceList::OnTaskSendCommand(int) {
    return cloudComm(pAppContext)
        ->GetMonitorList(szProjectID, -1, iStart, kListPage, pAppContext->GetCommQueue(1));
}

// The pages are added directly to the shared list. After an error on a later page the devices of
// the earlier ones therefore stay in it.
void ZorvaGetNotInRegionDeviceList::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    int32_t total = 0;
    devices->LockNotInRegionDevices();
    KXArrayList<KXWZorvaDevice_s>* list = devices->GetNotInRegionDeviceList();
    // Taken under the lock before decoding, to see whether this page added anything.
    const int32_t before = list->Count();
    cloudComm(pAppContext)->OnGetMonitorList(iCommID, list, &total);
    iStart = list->Count();
    devices->UnlockNotInRegionDevices();
    // With a total of 45 and a count going from 20 to 40 the next page starts at 40. If the count
    // stays at 20 the task ends, as offset 20 would only be asked for again.
    Finish(iStart < total && iStart > before ? 0 : -1);
}

void ZorvaGetNotInRegionDeviceList::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaMoveDeviceToRegionTask

ZorvaMoveDeviceToRegionTask::ZorvaMoveDeviceToRegionTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaMoveDeviceToRegionTask::OnTaskStart() {
    needComm(this, pAppContext->GetPlatformComm());
}

int32_t ZorvaMoveDeviceToRegionTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->MoveDeviceListToRegion(vDevIDs, szRegionID,
                                                                  pAppContext->GetCommQueue(1));
}

// The move itself is done once the server agrees; what follows adjusts the local tree. That is
// done only for target region "1", where the devices are taken out of the region they came from.
void ZorvaMoveDeviceToRegionTask::OnTaskGetResponse(int) {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    if (iError != 0 || devices == nullptr || std::strcmp(szRegionID, kRootRegion) != 0) {
        Finish(-1);
        return;
    }
    for (const std::string& id : vDevIDs) {
        // The lock is taken per device, which lets other users of the tree in between. For that
        // reason the region and the index entry are looked up afresh each time.
        devices->LockTree();
        ZorvaRegion* source = devices->FindRegion(szFromRegionID, 0);
        ZorvaRegionDevice* indexed = devices->FindRegionDevice(id.c_str(), 0);
        // A device missing from the source region or from the index is passed over without making
        // the task fail.
        if (source != nullptr && indexed != nullptr) {
            KXArrayList<ZorvaRegionDevice>* list = source->GetDeviceList();
            for (int32_t i = 0; i < list->Count(); ++i) {
                ZorvaRegionDevice* entry = list->Get(i);
                if (std::strcmp(entry->pcDeviceID, id.c_str()) != 0) {
                    continue;
                }
                // The index forgets the entry only when it is the one that goes.
                if (entry == indexed) {
                    // Done before the entry leaves the list, while the pointer comparison still
                    // holds. An index entry with the same id that points to another object stays,
                    // as that object remains in the tree.
                    devices->RemoveDevice(id.c_str(), 0);
                }
                list->RemoveAt(i);
                // Leaving at once matters, because removing an entry shifts the ones after it.
                // Only the first entry with this id is removed.
                break;
            }
        }
        devices->UnlockTree();
    }
    Finish(-1);
}

void ZorvaMoveDeviceToRegionTask::OnTaskStop() {
    postPlain(this);
}

// ---------------------------------------------------------------------------------------------
// ZorvaDevDiscoverTask

ZorvaDevDiscoverTask::ZorvaDevDiscoverTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaDevDiscoverTask::OnTaskStart() {
    if (needComm(this, pAppContext->GetPlatformComm())) {
        needComm(this, pAppContext->GetDeviceListContext());
    }
}

// Searches the LAN first and then asks the platform which of the found devices are already added.
int32_t ZorvaDevDiscoverTask::OnTaskSendCommand(int) {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    devices->DiscoverLanDevices();
    std::vector<std::string> macs;
    devices->LockLanDevices();
    const DiscoverResult* slots = devices->GetLanDevices();
    for (int i = 0; slots != nullptr && i < DISCOVER_RESULT_SLOTS; ++i) {
        // The first slot that is not in state 1 or has no MAC ends the list: with states 1, 1, 0,
        // 1 only the first two are sent.
        if (slots[i].iState != 1 || slots[i].szMac[0] == '\0') {
            break;
        }
        // The text is copied, since the slots may change as soon as the lock is released.
        macs.emplace_back(slots[i].szMac);
    }
    devices->UnlockLanDevices();
    // The pointers are taken only when macs is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<const char*> texts;
    for (const std::string& mac : macs) {
        texts.push_back(mac.c_str());
    }
    iMacCount = static_cast<int32_t>(texts.size());
    return pAppContext->GetPlatformComm()->GetAddedStatusByMacList(iMacCount, texts.data(),
                                                                   pAppContext->GetCommQueue(1));
}

void ZorvaDevDiscoverTask::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    // Both arrays start out zeroed: an empty MAC row marks the end of the answer in the loop
    // below, and a flag that was not filled in reads as 0.
    auto macs = std::make_unique<char[][KXWZORVA_MAC_TEXT_SIZE]>(DISCOVER_RESULT_SLOTS);
    std::vector<int32_t> added(DISCOVER_RESULT_SLOTS, 0);
    pAppContext->GetPlatformComm()->OnGetAddedStatusByMacList(iCommID, macs.get(), added.data(),
                                                              DISCOVER_RESULT_SLOTS);
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    devices->LockLanDevices();
    DiscoverResult* slots = devices->GetLanDevices();
    // The slots are matched by MAC and not by position, as they may have changed and the answer
    // need not keep the order of the request. Letter case is ignored, and an answer without a
    // matching slot has no effect.
    for (int i = 0; slots != nullptr && i < DISCOVER_RESULT_SLOTS && macs[i][0] != '\0'; ++i) {
        for (int j = 0; j < DISCOVER_RESULT_SLOTS; ++j) {
            if (slots[j].iState == 1 && strcasecmp(slots[j].szMac, macs[i]) == 0) {
                slots[j].iAdded = added[static_cast<size_t>(i)];
                break;
            }
        }
    }
    devices->UnlockLanDevices();
    Finish(-1);
}

// Discovery has its own texts for success, failure and timeout. The devices and their added flags
// are not in the message; they stay in the LAN slots.
void ZorvaDevDiscoverTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_DISCOVER_SUCCESS, ZORVA_TEXT_DISCOVER_FAILURE,
                        ZORVA_TEXT_DISCOVER_TIMEOUT, ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}
