// The application API's requests of the cloud storage's events, the version check and installer
// download, and the remaining management-server requests.

#include <cstdio>
#include <new>
#include <utility>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/tasks/zorvacloudeventtasks.h"
#include "core/tasks/zorvaversiontasks.h"

namespace {

ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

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
    if (task == nullptr) {
        return -1;
    }
    if (!fillTask(task)) {
        delete task;
        return -1;
    }
    return zorvaapi::submitExecutorRequest(context, task);
}

template <typename Task, typename Fill>
int submitSimple(ZorvaAppContext* handle, uint32_t* requestId, Fill&& fillTask) {
    return submitTask<Task>(
        handle,
        [&](ZorvaAppContextInternal* context) {
            return new (std::nothrow) Task(requestId, context);
        },
        std::forward<Fill>(fillTask));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cloud-storage events

int ZorvaAppCloudGetEventCountOfDate(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* deviceId, const char* date) {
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
            task->SetTimeout(ZORVA_CLOUD_EVENT_LIST_TIMEOUT);
            return true;
        });
}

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
            return task->SetTimestamps(timestamps, count) == 0;
        });
}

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
