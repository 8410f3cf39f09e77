#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvabasetask.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvastorage.h"
#include "util/container/kxarraylist.h"

class KXWCOMMHLZORVA;
struct KXWZorvaRecordUnionDevice_s;
struct KXWZorvaStorages_s;

// The remaining management-server requests, each an executor task that sends on the platform
// comm (unless said otherwise) with the internal-comm queue as receiver and ends with one
// result message (several for the upload and the synchronisation, which report progress).

// Texts of the result messages (indexes of the core's message table).
constexpr int ZORVA_TEXT_SERVER_LOGIN_SUCCESS = 105;  // "登录成功"
constexpr int ZORVA_TEXT_SERVER_LOGIN_FAILURE = 106;  // "登录失败"
constexpr int ZORVA_TEXT_SERVER_UNREACHABLE = 107;    // "服务器无法连接"
constexpr int ZORVA_TEXT_DISCOVER_SUCCESS = 113;      // "设备发现成功"
constexpr int ZORVA_TEXT_DISCOVER_FAILURE = 114;      // "设备发现失败"
constexpr int ZORVA_TEXT_DISCOVER_TIMEOUT = 115;      // "设备发现超时"

// Milliseconds between two progress polls of an upload or a synchronisation.
constexpr int ZORVA_PROGRESS_POLL_MS = 300;
// The upload's progress value at its end.
constexpr int ZORVA_UPLOAD_PROCESS_END = 1000;

// A task that polls a progress request: between two polls it waits on its own monotonic clock,
// so that the executor goes on running every other task meanwhile.
class ZorvaPollingTask : public ZorvaSimpleBaseExecutorTask {
public:
    using ZorvaSimpleBaseExecutorTask::ZorvaSimpleBaseExecutorTask;

protected:
    // Asks `step` again once the pause has passed.
    void PollAgain(int step);
    // true while the pause runs (the caller returns); false once it has ended and the step is
    // sent again on the next pass.
    bool Pausing();

private:
    int64_t llPollAt = -1;
    int32_t iPollStep = 0;
};

// Upload of a recording to another server: step 15 uploadToServer, whose session id is posted
// first (kind 5, the id as text, whole: it is longer than a queue message's payload and travels
// in the stash), then step 16 getUploadToServerProcess every 300 ms with a progress message
// each time, until 1000; the final message carries the last value.
class ZorvaUploadToServerTask : public ZorvaPollingTask {
public:
    ZorvaUploadToServerTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Withdraws the outstanding request from the platform comm, then the ordinary cancel.
    int Cancel() override;
    void OnTaskStop() override;

    KXWZorvaUploadToServerReq_s request;
    int32_t iReserved = 0;  // given by the caller, not sent
    int32_t iProcess = 0;
    char szSessionID[KXWZORVA_SESSION_ID_SIZE] = {};
};

class ZorvaCancelUploadToServerTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaCancelUploadToServerTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szSessionID[128] = {};
};

class ZorvaCheckUploadServerAvailableTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaCheckUploadServerAvailableTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szUrl[128] = {};
    char szUserName[128] = {};
    char szPassword[40] = {};
};

// Synchronisation of the project's devices: step 13 syncDevInfo, then step 14 the status
// request every 300 ms with a progress message each time, until more than 99 percent.
class ZorvaSyncDevInfoTask : public ZorvaPollingTask {
public:
    ZorvaSyncDevInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iPercent = 0;
    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
};

// The storages of the devices into the caller's list (which must outlive the task).
class ZorvaGetStorageListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetStorageListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    KXArrayList<KXWZorvaStorages_s>* pResult = nullptr;
    std::vector<std::string> ppcDevIDs;
};

// The linked device of an alarm record (private server) into the caller's list.
class ZorvaGetRecordUnionDeviceInfoTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetRecordUnionDeviceInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    KXArrayList<KXWZorvaRecordUnionDevice_s>* pResult = nullptr;
    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
    int64_t llLogID = 0;
};

// One server's details (private server) into the caller's record.
class ZorvaPivateGetServerInfoTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaPivateGetServerInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    KXWZorvaServerList_s* pResult = nullptr;
    char szServerID[ZORVA_TREE_ID_SIZE] = {};
};

// The private server's servers in pages of 20; the last "device-access" server goes to the
// onboarding context.
class ZorvaPivateGetServerListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaPivateGetServerListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iStart = 0;
};

// The cost centre's service status of a project (cloud): kind 3, iParam1 status, llParam
// isOwner.
class ZorvaGetProjectServiceStatusTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetProjectServiceStatusTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
    int32_t iStatus = 0;
    int32_t iIsOwner = 0;
};

// The browser pages into the platform's module-spec record.
class ZorvaAppGetUtilityBrowserPageTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppGetUtilityBrowserPageTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;
};

// Renames a device on the server, then in the tree and the device cache. An empty id ends with
// -1 before anything is sent.
class ZorvaModifyDeviceDetailTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaModifyDeviceDetailTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szDevID[ZORVA_TREE_ID_SIZE] = {};
    char szDeviceName[128] = {};
};

class ZorvaGetTourGroupListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetTourGroupListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;
};

// A group's devices in pages of 10. The group is found again by its id under the tour-group
// lock for every page: the list may have been cleared meanwhile (the task then ends with -1).
class ZorvaGetTourDeviceInGroupTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetTourDeviceInGroupTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Kind 0: iParam1 = the group id.
    void OnTaskStop() override;

    int32_t iOrderID = 0;
    int32_t iGroupID = 0;
};

// Adds (mode 0), updates (1) or deletes (2) a tour group. The group's fields are copied under
// the tour-group lock at the start, so the request never reads a group that was freed.
class ZorvaModifyTourGroupTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaModifyTourGroupTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Kind 3: iParam1 = mode, llParam = group id.
    void OnTaskStop() override;

    int32_t iGroupID = 0;
    int32_t iMode = 0;
    int32_t iDevCount = 0;
    std::unique_ptr<char[][64]> pcDevIDs;

private:
    char szGroupName[36] = {};
    int32_t iScreenCount = 0;
    int32_t iTouringInterval = 0;
};

// A project's devices in pages of 20, handed to the project list cache once all are in.
class ZorvaGetDeviceListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetDeviceListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iStart = 0;
    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
    std::unique_ptr<KXArrayList<ZorvaRegionDevice>> pDevices;
};

// The current project's devices outside regions (cloud), in pages of 20, into the device list
// context's list.
class ZorvaGetNotInRegionDeviceList : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetNotInRegionDeviceList(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iStart = 0;

private:
    char szProjectID[ZORVA_TREE_ID_SIZE] = {};
};

// Moves devices to a region; a move to region "1" also takes them out of the source region of
// the local tree.
class ZorvaMoveDeviceToRegionTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaMoveDeviceToRegionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    std::vector<std::string> vDevIDs;
    char szRegionID[ZORVA_TREE_ID_SIZE] = {};
    char szFromRegionID[ZORVA_TREE_ID_SIZE] = {};
};

// Runs a LAN discovery and asks which of the found devices are added already; each answer is
// written into the discovered entry of that MAC.
class ZorvaDevDiscoverTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaDevDiscoverTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

private:
    int32_t iMacCount = 0;
};
