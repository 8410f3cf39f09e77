#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app/zorvabasetask.h"
#include "records/zorvastorage.h"

class KXWCOMMHLZORVA;

// The executor tasks of the cloud storage's events: the day list of the playback screen (split
// into part tasks that read pages), the alarm pages, the count of a day, the month calendar,
// batch deletion, and the cloud-storage service records of one device or of every project.
// Requests go on the platform comm with the internal-comm queue as receiver; what they read goes
// into the context's cloud-storage index cache, which takes its own lock in each operation.

// Seconds the day list and its parts wait: a slow service must not cut a day short.
constexpr int ZORVA_CLOUD_EVENT_LIST_TIMEOUT = 30000;
// Peer code of a device whose cloud storage the user may not see ("权限不足").
constexpr int ZORVA_PEER_NO_PERMISSION = -82401;
// Timestamps per deleteEvents request.
constexpr int ZORVA_DELETE_EVENTS_BATCH = 100;

class ZorvaAppCloudGetEventCountOfDateTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudGetEventCountOfDateTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Kind 0: iParam1 = the count on success.
    void OnTaskStop() override;

    char szDevID[65] = {};
    char szDate[19] = {};
    int32_t iEventCount = 0;
};

// Step 11 selects the current project (skipped when none is selected: the calendar is then
// asked in whatever project the session has), step 12 asks the month's days and merges them
// into the cache: the cached days of each month the reply names are replaced.
class ZorvaAppCloudStorageGetEventCalendarTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudStorageGetEventCalendarTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szDevID[65] = {};
    char szStartDate[16] = {};
    char szEndDate[16] = {};
};

// One page of alarm events from the device's cursor (or from the start) into its alarm list.
class ZorvaAppCloudStorageGetEventsTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudStorageGetEventsTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szDevID[65] = {};
    int32_t bFromStart = 0;
};

// Deletes the timestamps in batches of 100 on the cloud management comm; the cache forgets only
// those the service deleted. On success llParam = the number of timestamps that failed.
class ZorvaAppDeleteCloudEvents : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppDeleteCloudEvents(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Copies the timestamps; -1 for a negative count, a null array with a count, or no memory.
    int SetTimestamps(const int64_t* timestamps, int count);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szDevID[ZORVA_TREE_ID_SIZE] = {};
    std::unique_ptr<int64_t[]> pllTimestamps;
    int32_t iTotal = 0;
    int32_t iRemaining = 0;
    int32_t iFailedTotal = 0;
    int32_t iBatch = 0;

private:
    void onBatchReply();
};

// One part of a day list: pages of [start, end] appended to the device's event list, asked
// again from the returned cursor while pages come back full.
class ZorvaAppGetEventListByTime : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppGetEventListByTime(uint32_t* requestId, ZorvaAppContextInternal* context,
                               const char* deviceId, int64_t start, int64_t end);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Cancels the outstanding request on the platform comm, then the ordinary cancel.
    int Cancel() override;
    void OnTaskStop() override;

    char szDevID[65] = {};
    // The part's range; named apart from the base's llStartTime, the start of the wait.
    int64_t llRangeStart = 0;
    int64_t llRangeEnd = 0;
    int64_t llCursor = 0;
    int32_t iPageSize = 10;
};

// The day list: empties the device's event list, runs one part per hour (cloud account) or one
// for the day (private server) and sorts the list once every part has reported. A part that
// fails does not stop the others: the result is the OR of the part results.
class ZorvaAppGetEventListOneDay : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppGetEventListOneDay(uint32_t* requestId, ZorvaAppContextInternal* context,
                               const char* deviceId, int64_t dayStart, int64_t dayEnd);
    // Cancels every part still pending.
    ~ZorvaAppGetEventListOneDay() override;
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szDevID[65] = {};
    int64_t llDayStart = 0;
    int64_t llDayEnd = 0;
    int64_t llPartSpan = 0;
    std::unique_ptr<uint32_t[]> puiPartRequestIDs;
    int32_t iPartCount = 0;

private:
    bool bStarted = false;
};

// The cloud-storage service record of a device (with its project and region), or of every device
// of every project in pages of 100, into the cache. For one device the tree entry's
// cloud-storage flag follows the answer (−82401: not allowed, flag 0).
class ZorvaGetCloudStorageTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetCloudStorageTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    // Ids are kept whole, as the tree holds them.
    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
    int32_t iRegionID = 0;
    char szDevID[ZORVA_TREE_ID_SIZE] = {};
    int32_t iStart = 0;
    std::vector<std::string> lsProjectIDs;

private:
    void onDeviceReply();
    void onProjectPage();
};
