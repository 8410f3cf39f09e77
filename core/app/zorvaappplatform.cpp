// The application API's requests of the cloud storage's events, the version check and installer
// download, and the remaining management-server requests.

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/tasks/zorvacloudeventtasks.h"
#include "core/tasks/zorvaplatformtasks.h"
#include "core/tasks/zorvaversiontasks.h"
#include "util/queue/kxwexecutor.h"

namespace {

// Packs the arguments of each API call into a task object and submits it to the executor; the
// function returns the submit's result, not the answer of the request. Control runs from the
// handle to the context, then to a maker that allocates the task, a filler that sets its fields,
// and the submit. Texts are copied into the task's own fields by the fillers, while result
// pointers are stored as given and must outlive the request. One function asks the context
// directly, and the upload cancel works on the executor before it submits its own task.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// Writes the field in every case: null becomes an empty string, so a missing text and an empty one
// look the same to the task. N comes from the array type, and a text that is too long is cut to N
// - 1 characters, so a 64-byte field keeps 63.
template <size_t N>
void fill(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

// Builds the task on the context of the handle, lets `fillTask` fill it (false: refused, the
// task is deleted and -1 answered) and submits it to the executor.
template <typename Task, typename Make, typename Fill>
int submitTask(ZorvaAppContext* handle, Make&& make, Fill&& fillTask) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    Task* task = make(context);
    // Covers makers that allocate with std::nothrow: when memory runs out the caller gets -1
    // instead of an exception.
    if (task == nullptr) {
        return -1;
    }
    // The filler runs on a finished object and before the executor knows it. That is why this is
    // the one place that may delete the task; after the submit below this function does not touch
    // it.
    if (!fillTask(task)) {
        delete task;
        return -1;
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

// For tasks whose constructor takes just the request id and the context. The caller names the task
// type, and the filler's type is deduced. Tasks that want more constructor arguments go to
// submitTask with a maker of their own.
template <typename Task, typename Fill>
int submitSimple(ZorvaAppContext* handle, uint32_t* requestId, Fill&& fillTask) {
    return submitTask<Task>(
        handle,
        [&](ZorvaAppContextInternal* context) {
            // The lambda captures by reference, which holds because submitTask calls it before
            // returning; it must not be kept for later.
            return new (std::nothrow) Task(requestId, context);
        },
        std::forward<Fill>(fillTask));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cloud-storage events

int ZorvaAppCloudGetEventCountOfDate(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* deviceId, const char* date) {
    // The date travels as text and its format is not checked here. The same holds for both dates
    // of the calendar request below, whose order is not compared either.
    return submitSimple<ZorvaAppCloudGetEventCountOfDateTask>(
        handle, requestId, [&](ZorvaAppCloudGetEventCountOfDateTask* task) {
            fill(task->szDevID, deviceId);
            fill(task->szDate, date);
            return true;
        });
}

int ZorvaAppCloudStorageGetEventCalendar(ZorvaAppContext* handle, uint32_t* requestId,
                                         const char* deviceId, const char* startDate,
                                         const char* endDate) {
    return submitSimple<ZorvaAppCloudStorageGetEventCalendarTask>(
        handle, requestId, [&](ZorvaAppCloudStorageGetEventCalendarTask* task) {
            fill(task->szDevID, deviceId);
            fill(task->szStartDate, startDate);
            fill(task->szEndDate, endDate);
            return true;
        });
}

int ZorvaAppCloudStorageGetEvents(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId, int fromStart) {
    return submitSimple<ZorvaAppCloudStorageGetEventsTask>(
        handle, requestId, [&](ZorvaAppCloudStorageGetEventsTask* task) {
            fill(task->szDevID, deviceId);
            task->bFromStart = fromStart;
            // This request sets its own timeout, and must do so before the submit. The other
            // requests here keep whatever timeout their task starts with.
            task->SetTimeout(ZORVA_CLOUD_EVENT_LIST_TIMEOUT);
            return true;
        });
}

// The device and the day's limits are constructor arguments, so this uses submitTask directly and
// the filler has nothing left to do. The limits are not checked for order here.
int ZorvaAppCloudGetEventListOneDay(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* deviceId, int64_t dayStart, int64_t dayEnd) {
    return submitTask<ZorvaAppGetEventListOneDay>(
        handle,
        [&](ZorvaAppContextInternal* context) {
            return new (std::nothrow)
                ZorvaAppGetEventListOneDay(requestId, context, deviceId, dayStart, dayEnd);
        },
        [](ZorvaAppGetEventListOneDay*) { return true; });
}

int ZorvaAppCloudDeleteEvents(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                              const int64_t* timestamps, int count) {
    return submitSimple<ZorvaAppDeleteCloudEvents>(
        handle, requestId, [&](ZorvaAppDeleteCloudEvents* task) {
            fill(task->szDevID, deviceId);
            // A nonzero result from SetTimestamps makes the filler return false, so the task is
            // deleted and the caller gets -1 with nothing submitted. The list and its count are
            // not checked anywhere else in this function.
            return task->SetTimestamps(timestamps, count) == 0;
        });
}

// Builds no task here; the context's own method makes the request, so the null handle has to be
// refused in this function.
int ZorvaAppGetCloudStorage(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCloudStorage(requestId, deviceId, 0) : -1;
}

// ---------------------------------------------------------------------------------------------
// Version check and installer download

int ZorvaAppCheckAppVersion(ZorvaAppContext* handle, uint32_t* requestId,
                            const char* appPackageName, int currentVersionCode) {
    return submitSimple<ZorvaAppCheckAppVersionTask>(
        handle, requestId, [&](ZorvaAppCheckAppVersionTask* task) {
            fill(task->szAppPackageName, appPackageName);
            task->iCurrentVersionCode = currentVersionCode;
            return true;
        });
}

// The four texts go to the constructor as they are. They do not pass through fill, so a null
// arrives there as null and not as an empty string.
int ZorvaAppNewestVersionDownload(ZorvaAppContext* handle, uint32_t* requestId, const char* url,
                                  const char* targetFolder, const char* tempFolder,
                                  const char* md5) {
    return submitTask<ZorvaNewestVersionDownloadTask>(
        handle,
        [&](ZorvaAppContextInternal* context) {
            return new (std::nothrow) ZorvaNewestVersionDownloadTask(requestId, context, url,
                                                                     targetFolder, tempFolder, md5);
        },
        [](ZorvaNewestVersionDownloadTask*) { return true; });
}

// ---------------------------------------------------------------------------------------------
// Remaining management-server requests

int ZorvaAppUploadToServer(ZorvaAppContext* handle, uint32_t* requestId, const char* videoDevId,
                           const char* storageDevId, const char* storageType, int videoType,
                           int64_t startTime, int64_t endTime, const char* url,
                           const char* username, const char* password, int reserved) {
    return submitSimple<ZorvaUploadToServerTask>(handle, requestId,
                                                 [&](ZorvaUploadToServerTask* task) {
                                                     // All texts are copied into the request inside the
                                                     // task, so the caller may release its strings once
                                                     // the call returns. Neither the video type nor the
                                                     // order of the two times is checked here.
                                                     KXWZorvaUploadToServerReq_s& r = task->request;
                                                     fill(r.videoDevId, videoDevId);
                                                     fill(r.storageDevId, storageDevId);
                                                     fill(r.storageType, storageType);
                                                     r.videoType = videoType;
                                                     r.startTime = startTime;
                                                     r.endTime = endTime;
                                                     fill(r.url, url);
                                                     fill(r.username, username);
                                                     fill(r.password, password);
                                                     task->iReserved = reserved;
                                                     return true;
                                                 });
}

// Works in two steps: first the upload request still known to the local executor is cancelled,
// then a task carrying the session id is submitted. The first step is optional, the second is
// attempted in every case.
int ZorvaAppCancelUploadToServer(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* sessionId, uint32_t uploadRequestId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // A null handle does not return early here; it leaves the executor null, skips the local step
    // and is refused with -1 by the submit below.
    KXEXECUTORTHREAD* executor = context != nullptr ? context->GetExecutor() : nullptr;
    // An upload request id of 0 means there is no local request to cancel, so only the session is
    // dealt with.
    if (uploadRequestId != 0 && executor != nullptr) {
        // The lock spans both the look-up and the cancel. Without it the task could finish and be
        // deleted by the executor's thread between the two calls.
        executor->LockTasks();
        // A request that is no longer found is not an error: the upload's task may have ended
        // already while the session still has to be cancelled.
        if (executor->FindTask(uploadRequestId) != nullptr) {
            executor->CancelTask(uploadRequestId, 0);
        }
        // Released before the submit, so the new task is not handed over while this function holds
        // the lock.
        executor->UnlockTasks();
    }
    // The returned value speaks for this request alone; whether a local upload was found and
    // cancelled is not reported.
    return submitSimple<ZorvaCancelUploadToServerTask>(handle, requestId,
                                                       [&](ZorvaCancelUploadToServerTask* task) {
                                                           fill(task->szSessionID, sessionId);
                                                           return true;
                                                       });
}

int ZorvaAppCheckUploadServerAvailable(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* url, const char* username,
                                       const char* password) {
    return submitSimple<ZorvaCheckUploadServerAvailableTask>(
        handle, requestId, [&](ZorvaCheckUploadServerAvailableTask* task) {
            fill(task->szUrl, url);
            fill(task->szUserName, username);
            fill(task->szPassword, password);
            return true;
        });
}

int ZorvaAppSyncDevInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return submitSimple<ZorvaSyncDevInfoTask>(handle, requestId, [&](ZorvaSyncDevInfoTask* task) {
        fill(task->szProjectID, projectId);
        return true;
    });
}

int ZorvaAppGetStorageList(ZorvaAppContext* handle, uint32_t* requestId,
                           const char* const* deviceIds, int count,
                           KXArrayList<KXWZorvaStorages_s>* result) {
    // An empty list of devices is allowed, even with a null pointer: null with count 0 passes,
    // null with count 3 gives -1. Checking first means no task is built for a refused call.
    if (result == nullptr || count < 0 || (deviceIds == nullptr && count > 0)) {
        return -1;
    }
    return submitSimple<ZorvaGetStorageListTask>(
        handle, requestId, [&](ZorvaGetStorageListTask* task) {
            // The task keeps the caller's pointer and not a copy, so the list must stay alive
            // until the request has ended, not just until this function returns.
            task->pResult = result;
            for (int i = 0; i < count; ++i) {
                // A null id becomes an empty entry instead of being skipped, since building a
                // string from null is undefined. Each id thus gives one entry, in the caller's
                // order.
                task->ppcDevIDs.emplace_back(deviceIds[i] != nullptr ? deviceIds[i] : "");
            }
            return true;
        });
}

int ZorvaAppGetRecordUnionDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, int64_t logId,
                                     KXArrayList<KXWZorvaRecordUnionDevice_s>* result) {
    return submitSimple<ZorvaGetRecordUnionDeviceInfoTask>(
        handle, requestId, [&](ZorvaGetRecordUnionDeviceInfoTask* task) {
            task->pResult = result;
            fill(task->szProjectID, projectId);
            task->llLogID = logId;
            // The null check sits in the filler, so a call without a result list does build a
            // task, which submitTask then deletes before answering -1.
            return result != nullptr;
        });
}

int ZorvaAppPivateGetServerInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* serverId,
                                KXWZorvaServerList_s* result) {
    return submitSimple<ZorvaPivateGetServerInfoTask>(handle, requestId,
                                                      [&](ZorvaPivateGetServerInfoTask* task) {
                                                          // Stored as a bare pointer, so the server list must
                                                          // outlive the request. A null one is refused by the
                                                          // filler's return value below.
                                                          task->pResult = result;
                                                          fill(task->szServerID, serverId);
                                                          return result != nullptr;
                                                      });
}

// The request has no parameters beyond its id, but submitTask still needs a filler; one that
// returns true means "nothing to set, go on".
int ZorvaAppPivateGetServerList(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitSimple<ZorvaPivateGetServerListTask>(
        handle, requestId, [](ZorvaPivateGetServerListTask*) { return true; });
}

int ZorvaAppGetProjectServiceStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* projectId) {
    return submitSimple<ZorvaGetProjectServiceStatusTask>(
        handle, requestId, [&](ZorvaGetProjectServiceStatusTask* task) {
            fill(task->szProjectID, projectId);
            return true;
        });
}

int ZorvaAppGetUtilityBrowserPage(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitSimple<ZorvaAppGetUtilityBrowserPageTask>(
        handle, requestId, [](ZorvaAppGetUtilityBrowserPageTask*) { return true; });
}

// A null name is sent on as an empty one, so a caller cannot use null to say that the name should
// stay as it is.
int ZorvaAppModifyDeviceDetail(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               const char* deviceName) {
    return submitSimple<ZorvaModifyDeviceDetailTask>(handle, requestId,
                                                     [&](ZorvaModifyDeviceDetailTask* task) {
                                                         fill(task->szDevID, deviceId);
                                                         fill(task->szDeviceName, deviceName);
                                                         return true;
                                                     });
}

int ZorvaAppGetTourGroupList(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitSimple<ZorvaGetTourGroupListTask>(handle, requestId,
                                                   [](ZorvaGetTourGroupListTask*) { return true; });
}

int ZorvaAppGetTourDeviceInGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return submitSimple<ZorvaGetTourDeviceInGroupTask>(handle, requestId,
                                                       [&](ZorvaGetTourDeviceInGroupTask* task) {
                                                           task->iGroupID = groupId;
                                                           return true;
                                                       });
}

namespace {

// Common body of the three public functions below, which differ only in the mode they pass: 0, 1
// or 2. A change to how the task is filled belongs here, so that the three stay alike.
int modifyTourGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId, int mode) {
    return submitSimple<ZorvaModifyTourGroupTask>(handle, requestId,
                                                  [&](ZorvaModifyTourGroupTask* task) {
                                                      task->iGroupID = groupId;
                                                      task->iMode = mode;
                                                      return true;
                                                  });
}

}  // namespace

int ZorvaAppModifyTourGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return modifyTourGroup(handle, requestId, groupId, 0);
}

int ZorvaAppModifyTourGroupMode1(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return modifyTourGroup(handle, requestId, groupId, 1);
}

int ZorvaAppModifyTourGroupMode2(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return modifyTourGroup(handle, requestId, groupId, 2);
}

int ZorvaAppGetDeviceList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return submitSimple<ZorvaGetDeviceListTask>(handle, requestId,
                                                [&](ZorvaGetDeviceListTask* task) {
                                                    fill(task->szProjectID, projectId);
                                                    return true;
                                                });
}

int ZorvaAppGetNotInRegionDeviceList(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitSimple<ZorvaGetNotInRegionDeviceList>(
        handle, requestId, [](ZorvaGetNotInRegionDeviceList*) { return true; });
}

int ZorvaAppMoveDeviceToRegion(ZorvaAppContext* handle, uint32_t* requestId,
                               const char (*deviceIds)[64], int count, const char* regionId,
                               const char* fromRegionId) {
    // Count 0 is accepted, with or without a list, and gives a task without devices. There is no
    // upper limit, because the ids go into a growing list and not into fixed rows as in the batch
    // binds.
    if (count < 0 || (deviceIds == nullptr && count > 0)) {
        return -1;
    }
    return submitSimple<ZorvaMoveDeviceToRegionTask>(
        handle, requestId, [&](ZorvaMoveDeviceToRegionTask* task) {
            for (int i = 0; i < count; ++i) {
                // The length is measured within the row, so an id that fills all 64 bytes without
                // a terminator is taken whole and reading stops there. A shorter id such as "ABC"
                // gives length 3, and the rest of the row is ignored.
                task->vDevIDs.emplace_back(deviceIds[i], strnlen(deviceIds[i], 64));
            }
            fill(task->szRegionID, regionId);
            // A null source region becomes an empty string, so the task cannot tell a region left
            // out from an empty one.
            fill(task->szFromRegionID, fromRegionId);
            return true;
        });
}

// Takes no search parameters: the id and the context are all the task gets. As with the other
// requests without arguments, -1 comes from here only for a missing context or a failed
// allocation; otherwise the submit's result is returned.
int ZorvaAppDevDiscover(ZorvaAppContext* handle, uint32_t* requestId) {
    return submitSimple<ZorvaDevDiscoverTask>(handle, requestId,
                                              [](ZorvaDevDiscoverTask*) { return true; });
}
